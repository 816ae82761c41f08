/*
 * Opens files only beneath one root folder, with each lookup done by openat2 with RESOLVE_BENEATH
 * from a descriptor held on that folder. relative first turns a requested text into a path
 * relative to the root. open, entry, makeFolders and creationStaysInside then resolve such paths
 * through openat2Beneath, and open also follows a final absolute link whose target lies in the
 * folder. Both the configured text of the root and the kernel's own name for it are kept, so an
 * absolute request can match either.
 */
#include "paths/confined_folder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vistar::server {
namespace {

namespace fs = std::filesystem;

// RESOLVE_NO_MAGICLINKS also refuses /proc-style links that could jump out of the folder.
constexpr std::uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
// A rename elsewhere during a ".." step makes the kernel ask for a retry.
constexpr int kRetries = 16;
// Absolute links followed one after the other, at most.
constexpr int kAbsoluteLinkHops = 8;

Opened openat2Beneath(int dir_fd, const char* path, int flags, std::uint64_t resolve) {
  struct open_how how {};
  // O_CLOEXEC is always added, so the descriptors are not inherited across exec.
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  Opened opened;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    // openat2 is reached through syscall, passing the size of open_how as the kernel interface
    // asks.
    const long fd = ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
    if (fd >= 0) {
      opened.fd = FileDescriptor(static_cast<int>(fd));
      opened.error = 0;
      return opened;
    }
    opened.error = errno;
    // Only EAGAIN and EINTR are retried; any other errno is returned at once, and after the last
    // retry the last errno is returned.
    if (opened.error != EAGAIN && opened.error != EINTR) break;
  }
  return opened;
}

// The components of `path` without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= lets the text after the last slash count, e.g. "a//./b/" gives {"a", "b"}.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t begin, std::size_t end) {
  std::string text;
  for (std::size_t i = begin; i < end; ++i) {
    if (!text.empty()) text += '/';
    text += parts[i];
  }
  return text;
}

// The rest of `requested` after the components of `prefix`, or nothing.
std::optional<std::string> below(const std::vector<std::string_view>& requested, std::string_view prefix) {
  // e.g. requested {"data", "run", "x"} under the prefix "/data" gives "run/x", the prefix itself
  // gives an empty string, and "/other" gives nothing.
  const std::vector<std::string_view> root = components(prefix);
  if (requested.size() < root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (requested[i] != root[i]) return std::nullopt;
  }
  return joined(requested, root.size(), requested.size());
}

}  // namespace

bool beneathResolutionAvailable() {
  const Opened opened = openat2Beneath(AT_FDCWD, ".", O_PATH, kBeneath);
  // ENOSYS means the kernel has no openat2; any other result, even a failure, shows that the call
  // exists.
  return opened.error != ENOSYS;
}

ConfinedFolder::ConfinedFolder(const fs::path& root) {
  std::error_code error;
  fs::path absolute = fs::absolute(root, error);
  // If the absolute path cannot be formed, the root is used as given.
  if (error) absolute = root;
  configured_text_ = absolute.lexically_normal().string();
  // The descriptor is opened from the path as given; every later lookup goes through it.
  root_ = FileDescriptor(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_.valid()) {
    // The error is kept for open to report, and the kernel name falls back to the configured text.
    open_error_ = errno;
    kernel_text_ = configured_text_;
    return;
  }
  kernel_text_ = kernelPath(root_.get(), configured_text_);
}

RelativePath ConfinedFolder::relative(std::string_view requested) const {
  RelativePath result;
  result.fault = pathTextFault(requested);
  if (result.fault) return result;
  const std::vector<std::string_view> parts = components(requested);
  // A relative request loses only its empty and "." parts; a ".." part stays for the kernel to
  // judge.
  if (requested.empty() || requested.front() != '/') {
    result.path = joined(parts, 0, parts.size());
    return result;
  }
  // The kernel's name is tried first, then the configured one, which differ e.g. when the root is
  // reached through a symlink.
  for (const std::string& prefix : {kernel_text_, configured_text_}) {
    if (const std::optional<std::string> rest = below(parts, prefix)) {
      result.path = *rest;
      return result;
    }
  }
  // An absolute path under neither name is marked outside and keeps an empty path.
  result.outside = true;
  return result;
}

Opened ConfinedFolder::open(const std::string& relative, int flags) const {
  if (!root_.valid()) {
    Opened failed;
    failed.error = open_error_;
    return failed;
  }
  // An empty relative path opens the root itself as ".".
  Opened opened = openat2Beneath(root_.get(), relative.empty() ? "." : relative.c_str(), flags, kBeneath);
  // The kernel refuses every absolute link beneath the folder; one at the end that names
  // a place inside the folder by its absolute path is taken as the relative path it
  // names (a few hops at most), and opened beneath the folder again.
  std::string path = relative;
  // EXDEV is what RESOLVE_BENEATH gives for an absolute link or an escape; the loop stops when no
  // target inside the folder is found.
  for (int hop = 0; opened.error == EXDEV && hop < kAbsoluteLinkHops; ++hop) {
    const std::optional<std::string> inside = absoluteLinkInside(path);
    if (!inside) break;
    path = *inside;
    opened = openat2Beneath(root_.get(), path.empty() ? "." : path.c_str(), flags, kBeneath);
  }
  return opened;
}

std::optional<std::string> ConfinedFolder::absoluteLinkInside(const std::string& relative) const {
  const EntryInFolder link = entry(relative);
  if (!link.ok()) return std::nullopt;
  char target[kMaxPathBytes + 1];
  // readlinkat adds no terminator, so the text is used only up to the returned length.
  const ssize_t length = ::readlinkat(link.folder.get(), link.name.c_str(), target, sizeof target - 1);
  if (length <= 0 || target[0] != '/') return std::nullopt;
  const RelativePath inside = this->relative(std::string_view(target, static_cast<std::size_t>(length)));
  // A refused target gives nothing, and open then returns its EXDEV.
  if (inside.refused()) return std::nullopt;
  return inside.path;
}

EntryInFolder ConfinedFolder::entry(const std::string& relative) const {
  EntryInFolder found;
  const std::vector<std::string_view> parts = components(relative);
  // An empty path, or one ending in "..", names no entry and is reported as EXDEV.
  if (parts.empty() || parts.back() == "..") {
    found.error = EXDEV;
    return found;
  }
  found.name = std::string(parts.back());
  found.relative = joined(parts, 0, parts.size());
  // The parent is opened through open, so it is confined too; the last name is left to
  // openInFolder.
  Opened folder = open(joined(parts, 0, parts.size() - 1), O_PATH | O_DIRECTORY);
  found.error = folder.error;
  found.folder = std::move(folder.fd);
  return found;
}

Opened ConfinedFolder::makeFolders(const std::string& relative) const {
  const std::vector<std::string_view> parts = components(relative);
  Opened current = open("", O_PATH | O_DIRECTORY);
  for (std::size_t i = 0; current.ok() && i < parts.size(); ++i) {
    // A ".." part makes no folder but still takes part in the confined open below.
    if (parts[i] != "..") {
      const std::string name(parts[i]);
      // An existing folder is accepted; the mode 0777 is narrowed by the process umask.
      if (::mkdirat(current.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        current.error = errno;
        current.fd.reset();
        return current;
      }
    }
    current = open(joined(parts, 0, i + 1), O_PATH | O_DIRECTORY);
  }
  return current;
}

bool ConfinedFolder::creationStaysInside(const std::string& relative) const {
  const std::vector<std::string_view> parts = components(relative);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Opened opened = open(joined(parts, 0, i + 1), O_PATH);
    // An escape or a symlink loop along the existing prefix means the creation would leave the
    // folder.
    if (opened.error == EXDEV || opened.error == ELOOP) return false;
    if (opened.error == ENOENT) {
      // From the first missing part on nothing exists to resolve, so only a ".." there could climb
      // back out.
      return std::find(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end(), "..") == parts.end();
    }
  }
  return true;
}

Opened ConfinedFolder::openInFolder(int folder_fd, const std::string& name, int flags) {
  // RESOLVE_NO_SYMLINKS refuses a symlink at the name, so whatever is opened here is the entry
  // itself.
  return openat2Beneath(folder_fd, name.c_str(), flags, kBeneath | RESOLVE_NO_SYMLINKS);
}

std::string ConfinedFolder::descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string ConfinedFolder::kernelPath(int fd, const std::string& fallback) {
  char text[kMaxPathBytes + 1];
  const ssize_t length = ::readlink(descriptorName(fd).c_str(), text, sizeof text - 1);
  // A failed readlink, or a text that is not absolute, gives the fallback.
  if (length <= 0 || text[0] != '/') return fallback;
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace vistar::server
