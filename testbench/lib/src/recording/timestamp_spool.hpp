#pragma once
// The rows of a cube's TIMESTAMPS table, kept on disk until the cube is closed: the
// table follows the image in the file, so its rows cannot be written before the last
// frame, and keeping them in memory would make a long session grow without bound.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "vistar/server/data_frame.hpp"

namespace vistar::server {

struct TimestampRow {
  std::int64_t frameId = 0;
  std::int64_t cameraTimestamp = 0;  // as the camera gave it (ns)
  char dateObs[24] = {};             // "YYYY-MM-DDTHH:MM:SS.mmm", UTC, null-terminated
  double mjdObs = 0.0;               // unixTime / 86400 + 40587
  double unixTime = 0.0;             // seconds since 1970-01-01 UTC
  double expTime = 0.0;              // as the camera gave it (us)
};

// The row of `frame` recorded at `when`.
TimestampRow makeTimestampRow(const DataFrame& frame, std::chrono::system_clock::time_point when);

class TimestampSpool {
 public:
  TimestampSpool() = default;
  ~TimestampSpool();
  TimestampSpool(const TimestampSpool&) = delete;
  TimestampSpool& operator=(const TimestampSpool&) = delete;

  // Starts an empty spool in an unnamed file of `directory` (or of the system's
  // temporary directory when the file system cannot make one); nothing ever appears
  // in a directory listing. False when no file can be made.
  bool open(const std::string& directory);
  bool append(const TimestampRow& row);
  // Hands the rows back in order, up to `batchRows` at a time, until `consume` returns
  // false. False when the rows cannot be read back.
  bool forEachBatch(std::size_t batchRows, const std::function<bool(TimestampRow*, std::size_t)>& consume);
  void close();

  long long rows() const { return rows_; }

 private:
  std::FILE* file_ = nullptr;
  long long rows_ = 0;
};

}  // namespace vistar::server
