#include "recording/files/timestamp_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vistar::server {
namespace {

bool findTimestampTable(const FitsInput& file) {
  const int count = file.hduCount();
  for (int number = 1; number <= count; ++number) {
    if (file.moveTo(number) == BINARY_TBL && file.keyText("EXTNAME") == "TIMESTAMPS") return true;
  }
  return false;
}

std::string columnName(const FitsInput& file, int column) {
  const std::string keyword = fmt::format("TTYPE{}", column);
  char value[FLEN_VALUE] = {0};
  int status = 0;
  if (fits_read_key(file.get(), TSTRING, keyword.c_str(), value, nullptr, &status) != 0) {
    return fmt::format("COL{}", column);
  }
  return value;
}

// Reads `count` cells of `column` from row `first` as `type` into `out`; true on success.
// A scalar column is read in one call; a column of vectors one cell (its first element)
// at a time, since a bulk read would run through the elements of the first rows.
template <typename T>
bool readCells(fitsfile* fits, int type, int column, LONGLONG rows, bool scalar, T* out) {
  int status = 0;
  int any_null = 0;
  T null_value{};
  if (scalar) return fits_read_col(fits, type, column, 1, 1, rows, &null_value, out, &any_null, &status) == 0;
  for (LONGLONG row = 1; row <= rows; ++row) {
    if (fits_read_col(fits, type, column, row, 1, 1, &null_value, out + (row - 1), &any_null, &status) != 0) {
      return false;
    }
  }
  return true;
}

void readStrings(fitsfile* fits, int column, LONGLONG rows, long width, TableColumn& out) {
  const auto stride = static_cast<std::size_t>(std::max(width, 1L)) + 1;
  std::vector<char> buffer(static_cast<std::size_t>(rows) * stride, '\0');
  std::vector<char*> cells(static_cast<std::size_t>(rows));
  for (std::size_t row = 0; row < cells.size(); ++row) cells[row] = buffer.data() + row * stride;
  int status = 0;
  int any_null = 0;
  char empty[] = "";
  const bool ok = rows == 0 || fits_read_col(fits, TSTRING, column, 1, 1, rows, empty, cells.data(), &any_null,
                                             &status) == 0;
  out.texts.reserve(cells.size());
  for (char* cell : cells) out.texts.emplace_back(ok ? cell : "");
  out.readable.assign(cells.size(), ok);
}

TableColumn readColumn(const FitsInput& file, int column, LONGLONG rows) {
  TableColumn out;
  out.name = columnName(file, column);
  int type = 0;
  long repeat = 0;
  long width = 0;
  int status = 0;
  const bool described = fits_get_coltype(file.get(), column, &type, &repeat, &width, &status) == 0;
  const auto count = static_cast<std::size_t>(rows);
  const bool scalar = described && type > 0 && repeat == 1;
  if (described && type == TLONGLONG) {
    out.kind = TableColumn::Kind::Integer;
    std::vector<LONGLONG> values(count, 0);
    const bool ok = rows == 0 || readCells(file.get(), TLONGLONG, column, rows, scalar, values.data());
    out.integers.assign(values.begin(), values.end());
    out.readable.assign(count, ok);
  } else if (described && type == TSTRING) {
    out.kind = TableColumn::Kind::Text;
    readStrings(file.get(), column, rows, repeat, out);
  } else {
    out.kind = TableColumn::Kind::Real;
    out.reals.assign(count, 0.0);
    const bool ok = described && (rows == 0 || readCells(file.get(), TDOUBLE, column, rows, scalar, out.reals.data()));
    out.readable.assign(count, ok);
  }
  return out;
}

}  // namespace

std::optional<TimestampTable> readTimestampTable(const FitsInput& file) {
  if (!findTimestampTable(file)) return std::nullopt;
  TimestampTable table;
  int status = 0;
  LONGLONG rows = 0;
  int columns = 0;
  if (fits_get_num_rowsll(file.get(), &rows, &status) != 0) rows = 0;
  status = 0;
  if (fits_get_num_cols(file.get(), &columns, &status) != 0) columns = 0;
  table.rows = rows;
  for (int column = 1; column <= columns; ++column) table.columns.push_back(readColumn(file, column, rows));
  return table;
}

}  // namespace vistar::server
