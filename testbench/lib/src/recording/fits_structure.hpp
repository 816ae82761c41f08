#pragma once
// The HDUs of a FITS file as its own headers lay them out, read block by block from a
// descriptor without cfitsio, so that a file cut short anywhere (in a header, in the
// data) is measured rather than refused: which HDUs are whole, and where each ends.

#include <cstdint>
#include <optional>
#include <vector>

namespace vistar::server {

inline constexpr std::int64_t kFitsBlock = 2880;

// `bytes` rounded up to whole 2880-byte blocks.
std::int64_t wholeBlocks(std::int64_t bytes);

// One HDU whose header ends with END and whose data lies wholly in the file.
struct HduExtent {
  std::int64_t header_start = 0;
  std::int64_t data_start = 0;
  std::int64_t data_bytes = 0;  // as the header declares them, without the fill
  std::int64_t end() const { return data_start + wholeBlocks(data_bytes); }
};

// What the primary header says, when it ends with END.
struct PrimaryHeader {
  int bitpix = 0;
  std::vector<std::int64_t> axes;  // NAXIS1, NAXIS2, ...
  bool has_nframes = false;        // a cube's NFRAMES (written when it was completed)
};

struct FitsStructure {
  bool is_fits = false;                  // the file starts with a primary header ("SIMPLE  =")
  std::optional<PrimaryHeader> primary;  // nothing when the primary header has no END
  std::int64_t primary_data_start = 0;
  std::vector<HduExtent> complete;       // the whole HDUs from the start, in order
};

// Walks the file `fd` of `file_size` bytes from its first HDU until an HDU is not whole
// (no END, data cut short) or the next one does not start with XTENSION. An empty file
// is FITS with no HDU. False in `ok` when the file cannot be read.
FitsStructure readFitsStructure(int fd, std::int64_t file_size, bool& ok);

}  // namespace vistar::server
