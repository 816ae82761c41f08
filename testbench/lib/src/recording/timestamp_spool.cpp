/*
 * Keeps a cube's TIMESTAMPS rows in a file of fixed-size records after a small header, so rows are
 * appended as planes complete and read back when the table is written. create() writes the fixed
 * header and the encoded SpoolHeader to a new file; adopt() validates and reads an existing one.
 * Both set rows_start_, where row i begins at rows_start_ + i * sizeof(TimestampRow). append()
 * writes at the end through O_APPEND, while row() and forEachBatch() read with pread at computed
 * offsets, so reading never moves the write position.
 */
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

// The file starts with its magic, the row size and the size of the encoded header,
// which follows; then the rows.
constexpr char kMagic[8] = {'V', 'S', 'T', 'R', 'O', 'W', 'S', '2'};
// 8 bytes of magic, 4 of row size and 4 of encoded-header size.
constexpr std::size_t kFixedHeader = 16;
// Bounds the header size taken from a file before anything is allocated for it: 1 MiB.
constexpr std::uint32_t kMaxHeaderBytes = 1u << 20;

bool writeAll(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(fd, at, size);
    // EINTR is retried; a write of zero bytes makes no progress and counts as a failure.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool readAll(int fd, void* bytes, std::size_t size, std::int64_t offset) {
  // A short pread counts as a failure; it is not retried.
  return ::pread(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

}  // namespace

TimestampRow makeTimestampRow(const DataFrame& frame, std::chrono::system_clock::time_point when) {
  TimestampRow row;
  row.frameId = frame.frame_id;
  row.cameraTimestamp = frame.camera_timestamp;
  const std::string date_obs = isoTimestampAt(when);
  // At most 23 characters are copied, so the last byte keeps the zero it was initialized with.
  std::strncpy(row.dateObs, date_obs.c_str(), sizeof row.dateObs - 1);
  row.receivedUnixNs = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  row.expTime = frame.expo_time;
  return row;
}

TimestampSpool::~TimestampSpool() { close(); }

std::string TimestampSpool::pathFor(const std::string& temporaryPath) { return temporaryPath + ".rows"; }

bool TimestampSpool::create(const std::string& path, const SpoolHeader& header) {
  close();
  // O_TRUNC empties a file left under the same name; O_APPEND puts every write at the end, so
  // appended rows follow the header without tracking an offset.
  file_ = FileDescriptor(::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_APPEND | O_CLOEXEC, 0644));
  if (!file_.valid()) return false;
  path_ = path;
  header_ = header;
  const std::string encoded = encodeSpoolHeader(header);
  char fixed[kFixedHeader] = {};
  std::memcpy(fixed, kMagic, sizeof kMagic);
  const auto row_bytes = static_cast<std::uint32_t>(sizeof(TimestampRow));
  const auto header_bytes = static_cast<std::uint32_t>(encoded.size());
  // The row size is stored so that adopt() refuses a file written with a different row layout.
  std::memcpy(fixed + 8, &row_bytes, 4);
  std::memcpy(fixed + 12, &header_bytes, 4);
  // E.g. an encoded header of 40 bytes puts row 0 at offset 56.
  rows_start_ = static_cast<std::int64_t>(kFixedHeader + encoded.size());
  if (!writeAll(file_.get(), fixed, sizeof fixed) || !writeAll(file_.get(), encoded.data(), encoded.size())) {
    const int saved = errno;
    // The partial file is removed; errno is saved around discard() because its unlink may change
    // it.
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
  std::uint32_t header_bytes = 0;
  std::memcpy(&row_bytes, fixed + 8, 4);
  std::memcpy(&header_bytes, fixed + 12, 4);
  const auto start = static_cast<std::int64_t>(kFixedHeader + header_bytes);
  // A file shorter than its own stated header is refused before the header is read.
  if (row_bytes != sizeof(TimestampRow) || header_bytes > kMaxHeaderBytes || info.st_size < start) return false;
  std::string encoded(header_bytes, '\0');
  if (!readAll(file.get(), encoded.data(), encoded.size(), kFixedHeader)) return false;
  std::optional<SpoolHeader> header = decodeSpoolHeader(encoded);
  if (!header) return false;
  file_ = std::move(file);
  header_ = std::move(*header);
  rows_start_ = start;
  // Integer division drops a row cut short, e.g. 3 whole rows plus 20 extra bytes after the header
  // count as 3.
  rows_ = (info.st_size - start) / static_cast<std::int64_t>(sizeof(TimestampRow));
  return true;
}

bool TimestampSpool::append(const TimestampRow& row) {
  // rows_ counts only rows whose whole write succeeded.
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
  // The terminator is forced because the bytes come from the file and might lack it.
  row.dateObs[sizeof row.dateObs - 1] = '\0';
  return row;
}

bool TimestampSpool::forEachBatch(long long count, std::size_t batchRows,
                                  const std::function<bool(TimestampRow*, std::size_t)>& consume) const {
  // Asking for more rows than the spool holds fails before any read.
  if (!file_.valid() || count > rows_) return false;
  std::vector<TimestampRow> batch(batchRows);
  std::int64_t offset = rows_start_;
  long long left = count;
  while (left > 0) {
    const std::size_t wanted = left < static_cast<long long>(batchRows) ? static_cast<std::size_t>(left) : batchRows;
    if (!readAll(file_.get(), batch.data(), wanted * sizeof(TimestampRow), offset)) return false;
    // Each date is terminated, as in row(), before the batch is handed on.
    for (std::size_t i = 0; i < wanted; ++i) batch[i].dateObs[sizeof batch[i].dateObs - 1] = '\0';
    // A consumer that stops early is not a read failure, so true is returned.
    if (!consume(batch.data(), wanted)) return true;
    offset += static_cast<std::int64_t>(wanted * sizeof(TimestampRow));
    left -= static_cast<long long>(wanted);
  }
  return true;
}

void TimestampSpool::close() {
  // header_ and rows_start_ are kept; only the file, its path and the row count are cleared.
  file_.reset();
  path_.clear();
  rows_ = 0;
}

void TimestampSpool::discard() {
  // The path is copied because close() clears it; an adopted spool has no path, so discard() then
  // leaves its file on disk.
  const std::string path = path_;
  close();
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace vistar::server
