/*
 * Reads the binary table named TIMESTAMPS out of a FITS file and renders it as a JSON array of
 * rows. findTimestampTable scans the HDUs, leaves the first match as the current HDU and records
 * each column's name and kind; tableRowsJson must then be called while that HDU is still current.
 * It reads the rows in chunks sized by the table's row width, gets each column's cells for a chunk
 * as JSON texts, stitches them row by row into the answer, and gives up with an error once the
 * text passes the byte limit.
 */
#include "recording/files/timestamp_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/json_writer.hpp"
#include "recording/files/fits_bounds.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {
namespace {

// Rows read at a time: at most this many, and at most this many bytes of table data.
constexpr std::int64_t kChunkRows = 4096;
// 16 << 20 is 16 MiB of table data per chunk.
constexpr std::int64_t kChunkBytes = std::int64_t{16} << 20;

std::string columnName(const FitsInput& file, int column) {
  const std::string keyword = fmt::format("TTYPE{}", column);
  char value[FLEN_VALUE] = {0};
  int status = 0;
  // A column without a readable TTYPEn keyword is named by number, e.g. "COL3".
  if (fits_read_key(file.get(), TSTRING, keyword.c_str(), value, nullptr, &status) != 0) {
    return fmt::format("COL{}", column);
  }
  return value;
}

TableColumn describeColumn(const FitsInput& file, int column) {
  TableColumn out;
  out.name = columnName(file, column);
  int type = 0;
  long repeat = 0;
  long width = 0;
  int status = 0;
  out.described = fits_get_coltype(file.get(), column, &type, &repeat, &width, &status) == 0;
  // cfitsio reports a variable-length array column with a negative type, so only fixed columns of
  // one element are scalar.
  out.scalar = out.described && type > 0 && repeat == 1;
  if (out.described && type == TLONGLONG) out.kind = TableColumn::Kind::Integer;
  if (out.described && type == TSTRING) {
    out.kind = TableColumn::Kind::Text;
    // For a string column cfitsio gives the character count as the repeat; at least 1 is kept so
    // every cell has room.
    out.width = std::max(repeat, 1L);
  }
  return out;
}

// The JSON texts of `rows` cells of one column from row `first`; "null" for every cell
// when the read fails. A scalar column is read in one call; a column of vectors one
// cell (its first element) at a time, since a bulk read would run through the elements
// of the first rows.
template <typename T>
std::vector<std::string> numberCells(fitsfile* fits, int type, int column, LONGLONG first, LONGLONG rows,
                                     bool scalar, std::string (*text)(T)) {
  std::vector<T> values(static_cast<std::size_t>(rows));
  int status = 0;
  int any_null = 0;
  T null_value{};
  bool ok = true;
  if (scalar) {
    ok = fits_read_col(fits, type, column, first, 1, rows, &null_value, values.data(), &any_null, &status) == 0;
  } else {
    for (LONGLONG row = 0; ok && row < rows; ++row) {
      // Only element 1 of each row is read; one failure stops the loop and turns every cell of the
      // call into "null".
      ok = fits_read_col(fits, type, column, first + row, 1, 1, &null_value, &values[static_cast<std::size_t>(row)],
                         &any_null, &status) == 0;
    }
  }
  std::vector<std::string> cells;
  cells.reserve(values.size());
  for (const T value : values) cells.push_back(ok ? text(value) : "null");
  return cells;
}

std::vector<std::string> textCells(fitsfile* fits, int column, LONGLONG first, LONGLONG rows, long width) {
  // One extra byte per cell for the terminating NUL: a width of 8 and 3 rows take 27 bytes.
  const auto stride = static_cast<std::size_t>(width) + 1;
  std::vector<char> buffer(static_cast<std::size_t>(rows) * stride, '\0');
  std::vector<char*> pointers(static_cast<std::size_t>(rows));
  for (std::size_t row = 0; row < pointers.size(); ++row) pointers[row] = buffer.data() + row * stride;
  int status = 0;
  int any_null = 0;
  // The value cfitsio puts in place of an undefined string cell.
  char empty[] = "";
  const bool ok =
      fits_read_col(fits, TSTRING, column, first, 1, rows, empty, pointers.data(), &any_null, &status) == 0;
  std::vector<std::string> cells;
  cells.reserve(pointers.size());
  for (char* cell : pointers) cells.push_back(ok ? jsonString(cell) : "null");
  return cells;
}

std::string integerText(LONGLONG value) { return std::to_string(value); }
std::string realText(double value) { return jsonFixed(value, 6); }

std::vector<std::string> columnCells(const FitsInput& file, const TableColumn& column, int number, LONGLONG first,
                                     LONGLONG rows) {
  // Every cell of an undescribed column is null, so each row still holds one cell per column.
  if (!column.described) return std::vector<std::string>(static_cast<std::size_t>(rows), "null");
  switch (column.kind) {
    case TableColumn::Kind::Integer:
      return numberCells<LONGLONG>(file.get(), TLONGLONG, number, first, rows, column.scalar, integerText);
    case TableColumn::Kind::Text: return textCells(file.get(), number, first, rows, column.width);
    case TableColumn::Kind::Real: break;
  }
  // Real columns, and any kind that reaches past the switch, are read as doubles with six
  // decimals.
  return numberCells<double>(file.get(), TDOUBLE, number, first, rows, column.scalar, realText);
}

}  // namespace

std::optional<TimestampTable> findTimestampTable(const FitsInput& file) {
  const int count = file.hduCount();
  for (int number = 1; number <= count; ++number) {
    // Both the HDU type and the exact EXTNAME must match; moveTo leaves the matching HDU current
    // for the reads below.
    if (file.moveTo(number) != BINARY_TBL || file.keyText("EXTNAME") != "TIMESTAMPS") continue;
    TimestampTable table;
    int status = 0;
    LONGLONG rows = 0;
    int columns = 0;
    if (fits_get_num_rowsll(file.get(), &rows, &status) != 0) rows = 0;
    // A cfitsio call does nothing when the status it gets is already nonzero, so the status is
    // cleared before the next query; a failed count reads as zero.
    status = 0;
    if (fits_get_num_cols(file.get(), &columns, &status) != 0) columns = 0;
    table.rows = rows;
    for (int column = 1; column <= columns; ++column) table.columns.push_back(describeColumn(file, column));
    return table;
  }
  return std::nullopt;
}

TableRowsJson tableRowsJson(const FitsInput& file, const TimestampTable& table, std::size_t limit) {
  TableRowsJson out;
  if (!dataInFile(file)) {
    out.error = kTruncatedFile;
    return out;
  }
  LONGLONG row_bytes = 0;
  int status = 0;
  // NAXIS1 is the width of one row in bytes; without it the row width is taken as 1.
  if (fits_read_key(file.get(), TLONGLONG, "NAXIS1", &row_bytes, nullptr, &status) != 0) row_bytes = 0;
  // Rows per chunk: 24-byte rows give 699,050, clamped to 4096; a 10 MiB row gives 1; a missing
  // width gives the 4096 bound too.
  const std::int64_t chunk_rows = std::clamp<std::int64_t>(kChunkBytes / std::max<LONGLONG>(row_bytes, 1), 1, kChunkRows);
  const std::string too_large = fmt::format("Table too large to answer (over {} MiB)", limit >> 20);

  out.json = "[";
  // cfitsio rows count from 1; with no rows the loop is skipped and the answer is "[]".
  for (std::int64_t first = 1; first <= table.rows; first += chunk_rows) {
    // The last chunk is shorter: 10,000 rows in chunks of 4096 are read as 4096, 4096 and 1808.
    const std::int64_t rows = std::min(chunk_rows, table.rows - first + 1);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(table.columns.size());
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
      cells.push_back(columnCells(file, table.columns[column], static_cast<int>(column) + 1, first, rows));
    }
    for (std::int64_t row = 0; row < rows; ++row) {
      // A comma goes before every row except the table's first, across chunk boundaries as well.
      if (first + row != 1) out.json += ',';
      out.json += '[';
      for (std::size_t column = 0; column < cells.size(); ++column) {
        if (column != 0) out.json += ',';
        out.json += cells[column][static_cast<std::size_t>(row)];
      }
      out.json += ']';
      // The size is checked after each row, so the text may pass the limit by at most one row
      // before it is dropped; shrink_to_fit gives back its memory.
      if (out.json.size() > limit) {
        out.json.clear();
        out.json.shrink_to_fit();
        out.error = too_large;
        return out;
      }
    }
  }
  out.json += ']';
  return out;
}

}  // namespace vistar::server
