#pragma once
// File names of a recording: UTC time texts, pattern expansion, the overwrite policy
// (declared in the public header) and the temporary name a file is written under.

#include <chrono>
#include <functional>
#include <string>

namespace vistar::server {

// `when` in UTC with the strftime `format`, then "." and the milliseconds (truncated,
// three digits).
std::string utcTextWithMillis(std::chrono::system_clock::time_point when, const char* format);

// "YYYY-MM-DDTHH:MM:SS.mmm" of `when`, the form of DATE-OBS values.
std::string isoTimestampAt(std::chrono::system_clock::time_point when);

// `path`, or the first free "stem_NNN.ext" beside it when `taken(path)` and the policy
// keeps existing files (applyOverwritePolicy with another notion of an existing entry).
std::string chooseFreeName(const std::string& path, const std::string& policy,
                           const std::function<bool(const std::string&)>& taken);

// `directory` joined with `name` (an absolute name replaces the directory).
std::string joinPath(const std::string& directory, const std::string& name);

// Where a file meant for `finalPath` is written until it is complete: the same
// directory, the name with a leading "." and a ".part" suffix, so that it never looks
// like a FITS file to a directory listing.
std::string temporaryPathFor(const std::string& finalPath);

}  // namespace vistar::server
