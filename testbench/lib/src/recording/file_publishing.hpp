#pragma once
// Gives a completed file its final name: renames the temporary file to the name the
// overwrite policy chooses, never replacing an entry the policy wants kept, even one
// that appeared while the file was being written.

#include <string>

namespace vistar::server {

struct PublishedFile {
  bool ok = false;
  std::string path;   // the final path when ok
  std::string error;  // what failed otherwise
};

// Renames `temporaryPath` to `wantedPath` for the policy "overwrite" (replacing a file
// there); for any other policy to applyOverwritePolicy(wantedPath), without replacing:
// when that name is taken meanwhile, the next free one is chosen. On failure the
// temporary file is left where it is.
PublishedFile publishFile(const std::string& temporaryPath, const std::string& wantedPath,
                          const std::string& policy);

// Removes a temporary file, ignoring a missing one.
void discardFile(const std::string& path);

// A file that could not be renamed to `wantedPath` (`error`): logs whether it is still
// there under its temporary name or lost (its folder gone), truthfully; gives the
// failure's text ("REASON: WANTED").
std::string reportUnpublished(const std::string& temporaryPath, const std::string& wantedPath,
                              const std::string& error);

// Cuts (or extends with zero bytes) the file at `path` to `length` bytes; 0 or the errno
// value of the failure.
int cutFile(const std::string& path, long long length);

}  // namespace vistar::server
