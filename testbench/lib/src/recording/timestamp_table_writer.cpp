/*
 * Writes a cube's TIMESTAMPS binary table from its spool and derives the time span its keywords
 * report. writeTimestampTable creates a six-column table sized for the given row count, then
 * writeRows streams the spool's rows in batches, filling one column array per field and writing
 * each column's slice at the running first row. spanOfRows reads only the first and the last of
 * the first `planes` rows.
 */
#include "recording/timestamp_table_writer.hpp"

#include <vector>

#include "nubra/fnd/log.hpp"

namespace vistar::server {
namespace {

// Rows read and written per batch, bounding memory whatever the session's length.
constexpr std::size_t kTableBatchRows = 4096;

std::chrono::system_clock::time_point timeOf(const TimestampRow& row) {
  // Turns the stored nanoseconds since the epoch back into a system_clock time point at that
  // clock's resolution.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(row.receivedUnixNs)));
}

// Column by column in batches of rows; the bytes are those of writing the table cell by
// cell.
void writeRows(fitsfile* file, const TimestampSpool& spool, long long rows, int& status) {
  // Reused across batches; each is resized to the batch's count before filling.
  std::vector<long long> ids, camera_times;
  std::vector<double> mjds, unix_times, exposures;
  std::vector<char*> dates;
  long long first_row = 1;
  const bool read = spool.forEachBatch(rows, kTableBatchRows, [&](TimestampRow* batch, std::size_t count) {
    ids.resize(count);
    camera_times.resize(count);
    mjds.resize(count);
    unix_times.resize(count);
    exposures.resize(count);
    dates.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      ids[i] = batch[i].frameId;
      camera_times[i] = batch[i].cameraTimestamp;
      // The pointers lead into the batch buffer, so they are valid only inside this callback,
      // where they are written.
      dates[i] = batch[i].dateObs;
      mjds[i] = batch[i].mjdObs();
      unix_times[i] = batch[i].unixTime();
      exposures[i] = batch[i].expTime;
    }
    const auto n = static_cast<long long>(count);
    // Columns are numbered from 1 in the order of the names below; first_row advances by each
    // batch's count, e.g. rows 1 and 4097 for the first two batches of 4096.
    fits_write_col(file, TLONGLONG, 1, first_row, 1, n, ids.data(), &status);
    fits_write_col(file, TLONGLONG, 2, first_row, 1, n, camera_times.data(), &status);
    fits_write_col(file, TSTRING, 3, first_row, 1, n, dates.data(), &status);
    fits_write_col(file, TDOUBLE, 4, first_row, 1, n, mjds.data(), &status);
    fits_write_col(file, TDOUBLE, 5, first_row, 1, n, unix_times.data(), &status);
    fits_write_col(file, TDOUBLE, 6, first_row, 1, n, exposures.data(), &status);
    first_row += n;
    // Returning false after a cfitsio error stops the batches early.
    return status == 0;
  });
  // A spool that could not be read back, with no cfitsio error of its own, is reported as
  // READ_ERROR.
  if (!read && status == 0) status = READ_ERROR;
}

}  // namespace

void writeTimestampTable(fitsfile* file, const TimestampSpool& spool, long long rows, int& status) {
  const char* names[] = {"FRAME_ID", "CAMERA_TS", "DATE_OBS", "MJD_OBS", "UNIX_TIME", "EXPTIME"};
  // "23A" holds the 23 characters of dateObs without its terminator; the units follow each
  // column's field.
  const char* forms[] = {"1K", "1K", "23A", "1D", "1D", "1D"};
  const char* units[] = {"", "ns", "", "d", "s", "us"};
  // The row count is given when the table is created, and the columns are filled below.
  fits_create_tbl(file, BINARY_TBL, rows, 6, const_cast<char**>(names), const_cast<char**>(forms),
                  const_cast<char**>(units), "TIMESTAMPS", &status);
  if (status != 0) {
    LOG_ERROR("FitsRecorder: cannot create TIMESTAMPS table (cfitsio status={})", status);
    return;
  }
  writeRows(file, spool, rows, status);
  if (status != 0) {
    LOG_ERROR("FitsRecorder: error writing TIMESTAMPS table (cfitsio status={})", status);
  } else {
    LOG_INFO("FitsRecorder: wrote TIMESTAMPS table ({} rows)", rows);
  }
}

std::optional<CubeSpan> spanOfRows(const TimestampSpool& spool, long long planes) {
  // planes must be between 1 and the spool's row count.
  if (planes < 1 || planes > spool.rows()) return std::nullopt;
  const std::optional<TimestampRow> first = spool.row(0);
  const std::optional<TimestampRow> last = spool.row(planes - 1);
  if (!first || !last) return std::nullopt;
  CubeSpan span;
  span.frames = planes;
  span.first = timeOf(*first);
  span.last = timeOf(*last);
  span.first_exposure_us = first->expTime;
  return span;
}

}  // namespace vistar::server
