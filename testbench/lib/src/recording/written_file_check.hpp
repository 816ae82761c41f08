#pragma once
// cfitsio does not report a failure of the last writes it buffered (its flush ignores
// the system's answer): on a disk that fills as a file ends, the file is closed "without
// error" and shorter than written. So a file cfitsio closed is measured before it is kept.

#include <cstddef>
#include <string>

#include "recording/fits_structure.hpp"
#include "recording/session_folder.hpp"

namespace vistar::server {

struct WrittenFile {
  int error = 0;          // 0: the file holds the HDUs expected and ends with the last
  FitsStructure layout;   // what the file holds (its whole HDUs)
};

// Measures `name` in `folder`, which should hold `hdus` whole HDUs and nothing after
// them. `error` otherwise: the errno of a failed open or read, else ENOSPC when the file
// system has no room left (the reason a buffered write is lost), EIO when it has.
WrittenFile checkWrittenFits(const SessionFolder& folder, const std::string& name, std::size_t hdus);

}  // namespace vistar::server
