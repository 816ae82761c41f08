#include "recording/timestamp_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "recording/file_naming.hpp"

namespace vistar::server {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kMjdOfUnixEpoch = 40587.0;

std::FILE* openUnnamedFile(const std::string& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (std::FILE* file = ::fdopen(fd, "w+b")) return file;
    ::close(fd);
  }
  return std::tmpfile();
}

}  // namespace

TimestampRow makeTimestampRow(const DataFrame& frame, std::chrono::system_clock::time_point when) {
  TimestampRow row;
  row.frameId = frame.frame_id;
  row.cameraTimestamp = frame.camera_timestamp;
  const std::string date_obs = isoTimestampAt(when);
  std::strncpy(row.dateObs, date_obs.c_str(), sizeof row.dateObs - 1);
  row.unixTime =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count()) /
      1e9;
  row.mjdObs = row.unixTime / kSecondsPerDay + kMjdOfUnixEpoch;
  row.expTime = frame.expo_time;
  return row;
}

TimestampSpool::~TimestampSpool() { close(); }

bool TimestampSpool::open(const std::string& directory) {
  close();
  file_ = openUnnamedFile(directory);
  return file_ != nullptr;
}

bool TimestampSpool::append(const TimestampRow& row) {
  if (file_ == nullptr || std::fwrite(&row, sizeof row, 1, file_) != 1) return false;
  ++rows_;
  return true;
}

bool TimestampSpool::forEachBatch(std::size_t batchRows,
                                  const std::function<bool(TimestampRow*, std::size_t)>& consume) {
  if (file_ == nullptr || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  std::vector<TimestampRow> batch(batchRows);
  long long left = rows_;
  while (left > 0) {
    const std::size_t wanted = left < static_cast<long long>(batchRows) ? static_cast<std::size_t>(left) : batchRows;
    if (std::fread(batch.data(), sizeof(TimestampRow), wanted, file_) != wanted) return false;
    if (!consume(batch.data(), wanted)) return true;
    left -= static_cast<long long>(wanted);
  }
  return true;
}

void TimestampSpool::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  rows_ = 0;
}

}  // namespace vistar::server
