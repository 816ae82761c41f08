#include "recording/file_publishing.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "nubra/fnd/log.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

namespace {

// Attempts before giving up when every chosen name is taken by the time of the rename.
constexpr int kNameAttempts = 16;

bool entryExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// rename() that fails with EEXIST instead of replacing. Falls back to link + unlink on
// file systems without RENAME_NOREPLACE, and to a checked rename on those without hard
// links. Returns 0 or an errno value.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  if (entryExists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

PublishedFile renamed(const std::string& path) { return {true, path, {}}; }

PublishedFile failed(int error) { return {false, {}, std::strerror(error)}; }

}  // namespace

PublishedFile publishFile(const std::string& temporaryPath, const std::string& wantedPath,
                          const std::string& policy) {
  if (policy == "overwrite") {
    return ::rename(temporaryPath.c_str(), wantedPath.c_str()) == 0 ? renamed(wantedPath) : failed(errno);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = applyOverwritePolicy(wantedPath, policy);
    if (entryExists(candidate)) {
      // Every numbered name is taken: the policy falls back to replacing the entry.
      return ::rename(temporaryPath.c_str(), candidate.c_str()) == 0 ? renamed(candidate) : failed(errno);
    }
    const int error = renameWithoutReplacing(temporaryPath, candidate);
    if (error == 0) return renamed(candidate);
    if (error != EEXIST) return failed(error);
  }
  return failed(EEXIST);
}

void discardFile(const std::string& path) { ::unlink(path.c_str()); }

std::string reportUnpublished(const std::string& temporaryPath, const std::string& wantedPath,
                              const std::string& error) {
  if (entryExists(temporaryPath)) {
    LOG_ERROR("FitsRecorder: cannot rename '{}' to '{}': {}; the file is kept under its temporary name",
              temporaryPath, wantedPath, error);
  } else {
    LOG_ERROR("FitsRecorder: '{}' is lost: {} (its temporary file '{}' is gone)", wantedPath, error, temporaryPath);
  }
  return error + ": " + wantedPath;
}

int cutFile(const std::string& path, long long length) {
  return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0 ? 0 : errno;
}

}  // namespace vistar::server
