#pragma once
// A folder that clients name paths inside (the recording directory, the page's folder),
// kept as a wall built on descriptors rather than on path text. The folder is opened
// once (O_PATH), and everything beneath it is reached with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS relative to it: the kernel itself refuses a
// ".." or a symbolic link that would lead out, however long, looping or swapped the
// path. Changes (unlink, rename, mkdir) are made with the *at calls relative to a
// descriptor of the entry's folder obtained the same way, so nothing is looked up by
// name again after it was checked.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paths/file_descriptor.hpp"
#include "paths/path_text.hpp"

namespace vistar::server {

// True when the kernel resolves paths beneath a folder (openat2, Linux 5.6 and later).
bool beneathResolutionAvailable();

// A descriptor, or the errno of the failure (EXDEV: the path leads outside the folder).
struct Opened {
  FileDescriptor fd;
  int error = 0;
  bool ok() const { return error == 0; }
};

// A client's path taken relative to the folder: its components joined by "/" without
// empty or "." components ("" is the folder itself); `fault` set when the text is
// refused, `outside` when an absolute path does not start with the folder.
struct RelativePath {
  std::string path;
  std::optional<PathTextFault> fault;
  bool outside = false;
  bool refused() const { return fault.has_value() || outside; }
};

// An entry to change: a descriptor of its folder and its own name.
struct EntryInFolder {
  FileDescriptor folder;
  std::string name;
  std::string relative;  // the entry's relative path, for resolving what a link leads to
  int error = 0;         // EXDEV also for the folder itself and names ending in "." or ".."
  bool ok() const { return error == 0; }
};

class ConfinedFolder {
 public:
  // Opens `root` (its own links followed: it is the operator's choice). Check valid().
  explicit ConfinedFolder(const std::filesystem::path& root);

  bool valid() const { return root_.valid(); }
  int openError() const { return open_error_; }
  // The folder's absolute path as the kernel names it (links resolved).
  const std::string& path() const { return kernel_text_; }

  RelativePath relative(std::string_view requested) const;

  // `relative` opened beneath the folder with `flags` (O_CLOEXEC added). A symbolic
  // link at its end whose absolute target lies inside the folder is followed there.
  Opened open(const std::string& relative, int flags) const;
  // The entry `relative` names, for changing it: its folder opened beneath this one.
  EntryInFolder entry(const std::string& relative) const;
  // Creates the folder `relative` with its missing parents, each one beneath this one;
  // the last one opened (O_PATH).
  Opened makeFolders(const std::string& relative) const;

  // True when creating `relative` (missing folders and the file at its end) would stay
  // inside the folder: its existing part resolves beneath it and what is missing has
  // no ".." component.
  bool creationStaysInside(const std::string& relative) const;

  // `name` (one component, no link followed) opened in the folder `folder_fd`.
  static Opened openInFolder(int folder_fd, const std::string& name, int flags);
  // The name by which other code (cfitsio) reaches exactly the file of `fd`.
  static std::string descriptorName(int fd);
  // The absolute path of what `fd` refers to as the kernel names it; `fallback` when
  // that cannot be read.
  static std::string kernelPath(int fd, const std::string& fallback);

 private:
  // The target of `relative` taken relative to the folder, when `relative` is a link
  // with an absolute target inside the folder.
  std::optional<std::string> absoluteLinkInside(const std::string& relative) const;

  FileDescriptor root_;
  int open_error_ = 0;
  std::string configured_text_;  // the root as configured, absolute, without "." or ".."
  std::string kernel_text_;
};

}  // namespace vistar::server
