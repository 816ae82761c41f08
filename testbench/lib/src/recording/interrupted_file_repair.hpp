#pragma once
// Completing the temporary file of an interrupted recording in place, from what its own
// headers (and, for a cube, the rows kept beside it) say is whole:
// - one image HDU per frame (one file per frame, "fits:mef"): the file is cut after its
//   last whole HDU;
// - a cube (a primary image with three axes): cut after its last complete plane, a
//   plane counting as complete when its bytes are in the file and its row was kept
//   (the row is written once the plane is on disk); then NAXIS3, the cube's keywords
//   and, when its session wanted it, the TIMESTAMPS table of exactly those planes. A
//   cube without its rows keeps the planes whose bytes are there, without a table.

#include <cstdint>
#include <string>

#include "recording/fits_structure.hpp"
#include "recording/timestamp_spool.hpp"

namespace vistar::server {

struct FileRepair {
  enum class Outcome { Recovered, Empty, Failed };
  Outcome outcome = Outcome::Failed;
  long long frames = 0;  // frames the completed file holds
  std::string reason;    // why it failed
};

// Repairs the FITS file `fd` (open for reading and writing, `structure` read from it);
// `rows` is the cube's spool, or null. Empty when no frame is whole (the file is left
// as it was).
FileRepair repairInterruptedFile(int fd, const FitsStructure& structure, TimestampSpool* rows);

}  // namespace vistar::server
