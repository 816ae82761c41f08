/*
 * Opens a session's recording folder once as a directory descriptor, then does every file
 * operation through the *at() calls relative to that descriptor, so later operations reach the
 * folder that was opened, whatever its path names by then. open() either makes the directory its
 * own root or resolves it through a ConfinedFolder rooted at the recording root, refusing a
 * directory outside it with EXDEV. publish() gives a finished temporary file its final name: a
 * plain rename for "overwrite", otherwise freeName() followed by renameWithoutReplacing(), retried
 * when the chosen name is taken between the two. pathOf() only joins the given path for messages,
 * while reachableName() lets path-taking libraries reach an entry through the descriptor.
 */
#include "recording/session_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "nubra/fnd/log.hpp"
#include "paths/confined_folder.hpp"
#include "recording/file_naming.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

namespace {

namespace fs = std::filesystem;

// Attempts before giving up when every chosen name is taken by the time of the rename.
constexpr int kNameAttempts = 16;

// Turns an errno value into a failed PublishedFile with no path and the system's text for that
// error.
PublishedFile failed(int error) { return {false, {}, std::strerror(error)}; }

}  // namespace

SessionFolder SessionFolder::open(const std::string& root_text, const std::string& directory_text) {
  SessionFolder folder;
  folder.path_ = directory_text;
  // Both named from the working folder: a relative directory is not taken as relative
  // to a relative root a second time.
  std::error_code root_error, directory_error;
  // An empty root is kept empty so that the test below makes the directory its own root.
  const std::string root = root_text.empty() ? root_text : fs::absolute(root_text, root_error).string();
  const std::string directory = fs::absolute(directory_text, directory_error).string();
  if (root_error || directory_error) {
    folder.error_ = (root_error ? root_error : directory_error).value();
    return folder;
  }
  // Own-root case: no root, or a root equal to the directory after lexical normalization, e.g.
  // "/data/rec/." and "/data/rec/" both become "/data/rec/".
  if (root.empty() || fs::path(root).lexically_normal() == fs::path(directory).lexically_normal()) {
    std::error_code error;
    // The directory is its own root here, so its whole path is created, following links like any
    // path.
    fs::create_directories(directory, error);
    if (error) {
      folder.error_ = error.value();
      return folder;
    }
    // error_ first takes the confinement's open result and is then replaced by the descriptor
    // open's result, so a valid folder ends with what that last open reports.
    const ConfinedFolder own(directory);
    folder.error_ = own.openError();
    if (own.valid()) {
      // An empty name with O_PATH | O_DIRECTORY opens the confined folder itself, as a handle used
      // only as the base of later *at() calls.
      Opened opened = own.open("", O_PATH | O_DIRECTORY);
      folder.error_ = opened.error;
      folder.fd_ = std::move(opened.fd);
    }
    return folder;
  }
  // The recording directory itself is the operator's: made when it is missing.
  std::error_code made;
  // The outcome is not checked here; a root that could not be made shows up as an invalid
  // ConfinedFolder just below.
  fs::create_directories(root, made);
  const ConfinedFolder confined(root);
  if (!confined.valid()) {
    folder.error_ = confined.openError();
    return folder;
  }
  // The directory as a path beneath the root; one that leads outside is refused and reported as
  // EXDEV, the value error() documents for that case.
  const RelativePath inside = confined.relative(directory);
  if (inside.refused()) {
    folder.error_ = EXDEV;
    return folder;
  }
  // Creates each missing folder beneath the root one step at a time and hands back the descriptor
  // of the last one.
  Opened opened = confined.makeFolders(inside.path);
  folder.error_ = opened.error;
  folder.fd_ = std::move(opened.fd);
  return folder;
}

std::string SessionFolder::pathOf(const std::string& name) const { return joinPath(path_, name); }

std::string SessionFolder::reachableName(const std::string& name) const {
  // Built from the descriptor's own name rather than path_, so code that only takes paths opens
  // the entry in the folder this descriptor holds.
  return ConfinedFolder::descriptorName(fd_.get()) + "/" + name;
}

bool SessionFolder::exists(const std::string& name) const {
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW examines the entry itself, so a dangling link still counts as existing and
  // its name is not chosen again.
  return ::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string SessionFolder::freeName(const std::string& name, const std::string& policy) const {
  return chooseFreeName(name, policy, [this](const std::string& candidate) { return exists(candidate); });
}

// The result is ignored: a missing file is not a failure for callers that clean up.
void SessionFolder::discard(const std::string& name) const { ::unlinkat(fd_.get(), name.c_str(), 0); }

int SessionFolder::cut(const std::string& name, long long length) const {
  // O_NOFOLLOW refuses to open, and so to cut, through a link placed under the name.
  const FileDescriptor file(::openat(fd_.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return errno;
  return ::ftruncate(file.get(), static_cast<off_t>(length)) == 0 ? 0 : errno;
}

// renameat() that fails with EEXIST instead of replacing. Falls back to link + unlink on
// file systems without RENAME_NOREPLACE, and to a checked rename on those without hard
// links. Returns 0 or an errno value.
int SessionFolder::renameWithoutReplacing(const std::string& from, const std::string& to) const {
  const int fd = fd_.get();
  // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST in a single step.
  if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only the errors meaning the flag is unsupported fall through; any other, EEXIST included, goes
  // back to the caller unchanged.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A hard link also fails with EEXIST when the target exists; on success the temporary name is
  // unlinked, leaving the file only under its new name.
  if (::linkat(fd, from.c_str(), fd, to.c_str(), 0) == 0) {
    ::unlinkat(fd, from.c_str(), 0);
    return 0;
  }
  // EPERM and the not-supported errors mean the file system has no hard links; the last step
  // checks for the target and then renames.
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  if (exists(to)) return EEXIST;
  return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno;
}

PublishedFile SessionFolder::publish(const std::string& temporaryName, const std::string& wantedName,
                                     const std::string& policy) const {
  const int fd = fd_.get();
  const auto renamedTo = [&](const std::string& name) -> PublishedFile {
    // Plain renameat replaces an existing target; used for "overwrite" and when the policy's name
    // is already taken.
    return ::renameat(fd, temporaryName.c_str(), fd, name.c_str()) == 0 ? PublishedFile{true, pathOf(name), {}}
                                                                         : failed(errno);
  };
  if (policy == "overwrite") return renamedTo(wantedName);
  // Each pass asks the policy again, so a name taken since the previous pass leads to a fresh
  // choice; after kNameAttempts passes that all ended in EEXIST, publishing fails with EEXIST.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = freeName(wantedName, policy);
    // Every numbered name is taken: the policy falls back to replacing the entry.
    if (exists(candidate)) return renamedTo(candidate);
    const int error = renameWithoutReplacing(temporaryName, candidate);
    if (error == 0) return {true, pathOf(candidate), {}};
    if (error != EEXIST) return failed(error);
  }
  return failed(EEXIST);
}

std::string SessionFolder::reportUnpublished(const std::string& temporaryName, const std::string& wantedName,
                                             const std::string& error) const {
  const std::string wanted = pathOf(wantedName);
  // Which of the two messages is logged depends on whether the temporary entry is still in the
  // folder; the returned text is the same either way.
  if (exists(temporaryName)) {
    LOG_ERROR("FitsRecorder: cannot rename '{}' to '{}': {}; the file is kept under its temporary name",
              pathOf(temporaryName), wanted, error);
  } else {
    LOG_ERROR("FitsRecorder: '{}' is lost: {} (its temporary file '{}' is gone)", wanted, error,
              pathOf(temporaryName));
  }
  // E.g. "No space left on device: /data/rec/a.fits".
  return error + ": " + wanted;
}

}  // namespace vistar::server
