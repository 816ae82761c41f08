#pragma once
// The rows of a cube's TIMESTAMPS table, kept until the cube is closed in a small file
// beside the cube's temporary file (".NAME.fits.part.rows"): the table follows the
// image in the file, so its rows cannot be written before the last frame, and keeping
// them in memory would make a long session grow without bound.
//
// A row is appended with one write() once its plane is on disk, so a killed server
// loses no row, and the file is the cube's journal: its rows are the planes known to be
// complete. It starts with what the session wanted (spool_header.hpp), so that an
// interrupted cube can be completed as its session would have.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "paths/file_descriptor.hpp"
#include "recording/spool_header.hpp"
#include "vistar/server/data_frame.hpp"

namespace vistar::server {

// One row as the spool keeps it (56 bytes: a long session's spool stays small).
struct TimestampRow {
  std::int64_t frameId = 0;
  std::int64_t cameraTimestamp = 0;  // as the camera gave it (ns)
  char dateObs[24] = {};             // "YYYY-MM-DDTHH:MM:SS.mmm", UTC, null-terminated
  std::int64_t receivedUnixNs = 0;   // when the frame was received, ns since 1970-01-01 UTC
  double expTime = 0.0;              // as the camera gave it (us)

  // Seconds since 1970-01-01 UTC.
  double unixTime() const { return static_cast<double>(receivedUnixNs) / 1e9; }
  double mjdObs() const { return unixTime() / 86400.0 + 40587.0; }
};

// The row of `frame` recorded at `when`.
TimestampRow makeTimestampRow(const DataFrame& frame, std::chrono::system_clock::time_point when);

class TimestampSpool {
 public:
  TimestampSpool() = default;
  ~TimestampSpool();
  TimestampSpool(const TimestampSpool&) = delete;
  TimestampSpool& operator=(const TimestampSpool&) = delete;

  // The file kept beside the cube written under `temporaryPath`.
  static std::string pathFor(const std::string& temporaryPath);

  // Starts an empty spool in a new file at `path` (replacing one left there). False
  // (errno set) when it cannot be made.
  bool create(const std::string& path, const SpoolHeader& header);
  // Reads back a spool file left by an interrupted session: its header and its whole
  // rows (a row cut short is not counted). False when it is no spool file.
  bool adopt(FileDescriptor file);

  const SpoolHeader& header() const { return header_; }
  bool append(const TimestampRow& row);
  // Row `index` (from 0), or nothing when it cannot be read.
  std::optional<TimestampRow> row(long long index) const;
  // Hands the first `count` rows back in order, up to `batchRows` at a time, until
  // `consume` returns false. False when the rows cannot be read back.
  bool forEachBatch(long long count, std::size_t batchRows,
                    const std::function<bool(TimestampRow*, std::size_t)>& consume) const;
  // Closes the file; it stays on disk.
  void close();
  // Closes the file and removes the one create() made.
  void discard();

  long long rows() const { return rows_; }

 private:
  FileDescriptor file_;
  std::string path_;  // of the file create() made
  SpoolHeader header_;
  std::int64_t rows_start_ = 0;
  long long rows_ = 0;
};

}  // namespace vistar::server
