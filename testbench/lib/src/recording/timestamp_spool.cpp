#include "recording/timestamp_spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "recording/file_naming.hpp"

namespace vistar::server {

namespace {

// The file's header: magic, row size, flags, camera name length; the name follows.
constexpr char kMagic[8] = {'V', 'S', 'T', 'R', 'O', 'W', 'S', '1'};
constexpr std::size_t kFixedHeader = 16;
constexpr std::uint16_t kTableFlag = 1;
constexpr std::size_t kMaxCamera = 4096;

bool writeAll(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(fd, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool readAll(int fd, void* bytes, std::size_t size, std::int64_t offset) {
  return ::pread(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

}  // namespace

TimestampRow makeTimestampRow(const DataFrame& frame, std::chrono::system_clock::time_point when) {
  TimestampRow row;
  row.frameId = frame.frame_id;
  row.cameraTimestamp = frame.camera_timestamp;
  const std::string date_obs = isoTimestampAt(when);
  std::strncpy(row.dateObs, date_obs.c_str(), sizeof row.dateObs - 1);
  row.receivedUnixNs = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  row.expTime = frame.expo_time;
  return row;
}

TimestampSpool::~TimestampSpool() { close(); }

std::string TimestampSpool::pathFor(const std::string& temporaryPath) { return temporaryPath + ".rows"; }

bool TimestampSpool::create(const std::string& path, const SpoolHeader& header) {
  close();
  file_ = FileDescriptor(::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_APPEND | O_CLOEXEC, 0644));
  if (!file_.valid()) return false;
  path_ = path;
  header_ = header;
  const std::string camera = header.camera.substr(0, kMaxCamera);
  char fixed[kFixedHeader] = {};
  std::memcpy(fixed, kMagic, sizeof kMagic);
  const auto row_bytes = static_cast<std::uint32_t>(sizeof(TimestampRow));
  const std::uint16_t flags = header.table ? kTableFlag : 0;
  const auto camera_bytes = static_cast<std::uint16_t>(camera.size());
  std::memcpy(fixed + 8, &row_bytes, 4);
  std::memcpy(fixed + 12, &flags, 2);
  std::memcpy(fixed + 14, &camera_bytes, 2);
  rows_start_ = static_cast<std::int64_t>(kFixedHeader + camera.size());
  if (!writeAll(file_.get(), fixed, sizeof fixed) || !writeAll(file_.get(), camera.data(), camera.size())) {
    const int saved = errno;
    discard();
    errno = saved;
    return false;
  }
  return true;
}

bool TimestampSpool::adopt(FileDescriptor file) {
  close();
  char fixed[kFixedHeader];
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !readAll(file.get(), fixed, sizeof fixed, 0) ||
      std::memcmp(fixed, kMagic, sizeof kMagic) != 0) {
    return false;
  }
  std::uint32_t row_bytes = 0;
  std::uint16_t flags = 0;
  std::uint16_t camera_bytes = 0;
  std::memcpy(&row_bytes, fixed + 8, 4);
  std::memcpy(&flags, fixed + 12, 2);
  std::memcpy(&camera_bytes, fixed + 14, 2);
  std::string camera(camera_bytes, '\0');
  const auto start = static_cast<std::int64_t>(kFixedHeader + camera_bytes);
  if (row_bytes != sizeof(TimestampRow) || info.st_size < start ||
      !readAll(file.get(), camera.data(), camera.size(), kFixedHeader)) {
    return false;
  }
  file_ = std::move(file);
  header_ = SpoolHeader{(flags & kTableFlag) != 0, camera};
  rows_start_ = start;
  rows_ = (info.st_size - start) / static_cast<std::int64_t>(sizeof(TimestampRow));
  return true;
}

bool TimestampSpool::append(const TimestampRow& row) {
  if (!file_.valid() || !writeAll(file_.get(), &row, sizeof row)) return false;
  ++rows_;
  return true;
}

std::optional<TimestampRow> TimestampSpool::row(long long index) const {
  TimestampRow row;
  if (index < 0 || index >= rows_ ||
      !readAll(file_.get(), &row, sizeof row, rows_start_ + index * static_cast<std::int64_t>(sizeof row))) {
    return std::nullopt;
  }
  row.dateObs[sizeof row.dateObs - 1] = '\0';
  return row;
}

bool TimestampSpool::forEachBatch(long long count, std::size_t batchRows,
                                  const std::function<bool(TimestampRow*, std::size_t)>& consume) const {
  if (!file_.valid() || count > rows_) return false;
  std::vector<TimestampRow> batch(batchRows);
  std::int64_t offset = rows_start_;
  long long left = count;
  while (left > 0) {
    const std::size_t wanted = left < static_cast<long long>(batchRows) ? static_cast<std::size_t>(left) : batchRows;
    if (!readAll(file_.get(), batch.data(), wanted * sizeof(TimestampRow), offset)) return false;
    for (std::size_t i = 0; i < wanted; ++i) batch[i].dateObs[sizeof batch[i].dateObs - 1] = '\0';
    if (!consume(batch.data(), wanted)) return true;
    offset += static_cast<std::int64_t>(wanted * sizeof(TimestampRow));
    left -= static_cast<long long>(wanted);
  }
  return true;
}

void TimestampSpool::close() {
  file_.reset();
  path_.clear();
  rows_ = 0;
}

void TimestampSpool::discard() {
  const std::string path = path_;
  close();
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace vistar::server
