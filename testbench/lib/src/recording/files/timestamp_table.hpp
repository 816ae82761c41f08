#pragma once
// Reading the TIMESTAMPS binary table of a FITS file (the per-frame times a cube may
// carry, or any table of that name): column names and every cell, by the column's
// element type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/files/fits_input.hpp"

namespace vistar::server {

// One column, its cells in row order. A 64-bit integer column (cfitsio type TLONGLONG)
// holds integers, a string column (TSTRING) texts, every other column doubles (the
// first element of each cell). `readable[r]` is false for a cell cfitsio could not
// read or convert.
struct TableColumn {
  enum class Kind { Integer, Text, Real };
  std::string name;  // TTYPEn, or "COLn" when the column has none
  Kind kind = Kind::Real;
  std::vector<std::int64_t> integers;
  std::vector<std::string> texts;
  std::vector<double> reals;
  std::vector<bool> readable;
};

struct TimestampTable {
  std::int64_t rows = 0;
  std::vector<TableColumn> columns;
};

// The first binary table HDU whose EXTNAME is exactly "TIMESTAMPS"; nothing when the
// file has none.
std::optional<TimestampTable> readTimestampTable(const FitsInput& file);

}  // namespace vistar::server
