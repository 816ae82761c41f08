#pragma once
// The folder a recording session writes into, held by a descriptor from the moment it is
// opened beneath the recording directory. Every file of the session is created, cut,
// renamed and removed relative to that descriptor, never by its path again: a folder
// swapped for a link while the session runs cannot redirect a write outside.
//
// A completed file gets its final name here too: the temporary file is renamed to the
// name the overwrite policy chooses, never replacing an entry the policy wants kept,
// even one that appeared while the file was being written.

#include <string>

#include "paths/file_descriptor.hpp"

namespace vistar::server {

struct PublishedFile {
  bool ok = false;
  std::string path;   // the final path when ok
  std::string error;  // what failed otherwise
};

class SessionFolder {
 public:
  // `directory` opened beneath `root`, its missing folders created one by one beneath
  // it; a `root` that is empty or `directory` itself makes the directory its own root.
  // A missing root is created (the operator's choice: its links followed, missing
  // parents created). Relative names are taken from the working folder. Check valid().
  static SessionFolder open(const std::string& root, const std::string& directory);

  bool valid() const { return fd_.valid(); }
  // Why the folder could not be opened (an errno value; EXDEV: it leads outside).
  int error() const { return error_; }
  // The folder's path as given, for logs and answers.
  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& name) const;
  // The name by which other code (cfitsio) reaches `name` in this very folder.
  std::string reachableName(const std::string& name) const;

  // An entry named `name` exists (a link counts, dangling or not).
  bool exists(const std::string& name) const;
  // `name`, or the name the overwrite policy chooses instead when it is taken.
  std::string freeName(const std::string& name, const std::string& policy) const;
  // Removes a file, ignoring a missing one.
  void discard(const std::string& name) const;
  // Cuts (or extends with zero bytes) the file to `length` bytes; 0 or the errno value.
  int cut(const std::string& name, long long length) const;

  // Renames `temporaryName` to `wantedName` for the policy "overwrite" (replacing a file
  // there); for any other policy to freeName(wantedName), without replacing: when that
  // name is taken meanwhile, the next free one is chosen. On failure the temporary file
  // is left where it is.
  PublishedFile publish(const std::string& temporaryName, const std::string& wantedName,
                        const std::string& policy) const;
  // A file that could not be renamed to `wantedName` (`error`): logs whether it is
  // still there under its temporary name or lost (its folder gone), truthfully; gives
  // the failure's text ("REASON: PATH").
  std::string reportUnpublished(const std::string& temporaryName, const std::string& wantedName,
                                const std::string& error) const;

 private:
  int renameWithoutReplacing(const std::string& from, const std::string& to) const;

  FileDescriptor fd_;
  int error_ = 0;
  std::string path_;
};

}  // namespace vistar::server
