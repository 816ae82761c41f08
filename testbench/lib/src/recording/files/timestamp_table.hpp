#pragma once
// Reading the TIMESTAMPS binary table of a FITS file (the per-frame times a cube may
// carry, or any table of that name): column names and every cell, by the column's
// element type. Rows are read a chunk at a time and written out as JSON at once, so
// the memory taken is the answer's plus one chunk; the rows the header declares must
// be in the file, and the answer is bounded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/files/fits_input.hpp"

namespace vistar::server {

// The largest rows answer built (256 MiB of JSON).
inline constexpr std::size_t kMaxTableAnswerBytes = std::size_t{256} << 20;

// One column. A 64-bit integer column (cfitsio type TLONGLONG) holds integers, a string
// column (TSTRING) texts, every other column doubles (the first element of each cell).
struct TableColumn {
  enum class Kind { Integer, Text, Real };
  std::string name;  // TTYPEn, or "COLn" when the column has none
  Kind kind = Kind::Real;
  bool described = false;  // false when cfitsio cannot tell the column's type
  bool scalar = false;     // one element per cell
  long width = 0;          // characters of a text cell
};

struct TimestampTable {
  std::int64_t rows = 0;
  std::vector<TableColumn> columns;
};

// The first binary table HDU whose EXTNAME is exactly "TIMESTAMPS", made the current
// HDU; nothing when the file has none.
std::optional<TimestampTable> findTimestampTable(const FitsInput& file);

// The rows of `table` (the current HDU) as a JSON array, "[[V11,V12,...],...]"; a cell
// cfitsio cannot read is null. The error's message instead when the rows are not in
// the file ("File is truncated or corrupt") or the answer would pass `limit` bytes.
struct TableRowsJson {
  std::string json;
  std::string error;
};
TableRowsJson tableRowsJson(const FitsInput& file, const TimestampTable& table,
                            std::size_t limit = kMaxTableAnswerBytes);

}  // namespace vistar::server
