#pragma once
// The free-space guard of a recording session: the file system of the session's folder
// must keep recording.min_free_space_mb free. Checked at a start (refused below the
// limit) and during the session at least once a second and before each new file; below
// the limit the session ends like a reached limit. The folder is held by a descriptor,
// so the check follows the folder itself, not its name.

#include <cstdint>
#include <optional>
#include <string>

namespace vistar::server {

// Bytes available to an unprivileged writer on the file system of `directory`, or of
// its nearest existing parent when it does not exist yet; nothing when none can be read.
std::optional<std::uint64_t> freeBytesFor(const std::string& directory);

// The refusal of a start, or nothing when `directory` has at least `min_free_mb` MB free
// (0: no limit): "Not enough free space: N MB free in DIR, recording.min_free_space_mb is M".
std::optional<std::string> startRefusalForFreeSpace(const std::string& directory, std::int32_t min_free_mb);

class FreeSpaceGuard {
 public:
  // Opens `directory` (which exists by now); `min_free_mb` of 0 or less turns the guard off.
  FreeSpaceGuard(const std::string& directory, std::int32_t min_free_mb);
  ~FreeSpaceGuard();
  FreeSpaceGuard(const FreeSpaceGuard&) = delete;
  FreeSpaceGuard& operator=(const FreeSpaceGuard&) = delete;

  // Why the session must end ("Recording stopped: free space in DIR below M MB"), or
  // nothing. `now_ns` is monotonic; unless `new_file`, the file system is asked at most
  // once a second.
  std::optional<std::string> check(std::int64_t now_ns, bool new_file);

 private:
  const std::string directory_;
  const std::int32_t min_free_mb_;
  int fd_ = -1;
  std::int64_t last_check_ns_ = 0;
  bool checked_once_ = false;
};

}  // namespace vistar::server
