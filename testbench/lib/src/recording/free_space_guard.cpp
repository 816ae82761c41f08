/*
 * Measures free space with statvfs as f_bavail × f_frsize. freeBytesFor and
 * startRefusalForFreeSpace serve the check before a session starts and look up the folder by its
 * path. FreeSpaceGuard opens the folder once, then asks fstatvfs on that descriptor, throttled by
 * the monotonic time it is given.
 */
#include "recording/free_space_guard.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "nubra/fnd/log.hpp"

namespace vistar::server {
namespace {

// An MB here is 2^20 bytes, so a limit of 100 means 104857600 bytes.
constexpr std::uint64_t kBytesPerMB = 1048576;
constexpr std::int64_t kCheckIntervalNs = 1000000000;

std::uint64_t availableBytes(const struct statvfs& info) {
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace

std::optional<std::uint64_t> freeBytesFor(const std::string& directory) {
  std::filesystem::path existing = directory;
  std::error_code error;
  while (!existing.empty() && !std::filesystem::exists(existing, error)) existing = existing.parent_path();
  // A relative path with no existing parent is measured in the current directory.
  if (existing.empty()) existing = ".";
  struct statvfs info {};
  if (::statvfs(existing.c_str(), &info) != 0) return std::nullopt;
  return availableBytes(info);
}

std::optional<std::string> startRefusalForFreeSpace(const std::string& directory, std::int32_t min_free_mb) {
  if (min_free_mb <= 0) return std::nullopt;
  const std::optional<std::uint64_t> free_bytes = freeBytesFor(directory);
  // Free space that cannot be read does not refuse the start. The limit is multiplied in 64 bits,
  // so a large min_free_mb cannot overflow.
  if (!free_bytes || *free_bytes >= static_cast<std::uint64_t>(min_free_mb) * kBytesPerMB) return std::nullopt;
  return "Not enough free space: " + std::to_string(*free_bytes / kBytesPerMB) + " MB free in " + directory +
         ", recording.min_free_space_mb is " + std::to_string(min_free_mb);
}

FreeSpaceGuard::FreeSpaceGuard(const std::string& directory, std::int32_t min_free_mb)
    : directory_(directory), min_free_mb_(min_free_mb) {
  // With the guard off, or when the open fails, fd_ stays -1 and check always returns nothing.
  if (min_free_mb_ > 0) fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (min_free_mb_ > 0 && fd_ < 0) LOG_WARNING("Recording: cannot watch the free space of {}", directory);
}

FreeSpaceGuard::~FreeSpaceGuard() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FreeSpaceGuard::check(std::int64_t now_ns, bool new_file) {
  if (fd_ < 0) return std::nullopt;
  // The first call and any call for a new file always ask the file system. Otherwise at least
  // kCheckIntervalNs must pass since the last one.
  if (!new_file && checked_once_ && now_ns - last_check_ns_ < kCheckIntervalNs) return std::nullopt;
  checked_once_ = true;
  last_check_ns_ = now_ns;
  struct statvfs info {};
  // A failed fstatvfs counts as enough space. Its time is already recorded, so the next attempt
  // waits a second.
  if (::fstatvfs(fd_, &info) != 0) return std::nullopt;
  if (availableBytes(info) >= static_cast<std::uint64_t>(min_free_mb_) * kBytesPerMB) return std::nullopt;
  return "Recording stopped: free space in " + directory_ + " below " + std::to_string(min_free_mb_) + " MB";
}

}  // namespace vistar::server
