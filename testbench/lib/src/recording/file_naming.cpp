/*
 * Builds the names of recording files: UTC time texts with milliseconds, pattern expansion of
 * ${camera_name}, ${file_id}, ${timestamp} and ${frame_id}, numbered alternatives under the
 * overwrite policy, and the hidden ".part" name a file is written under. chooseFreeName takes the
 * test for a taken name as a parameter, and applyOverwritePolicy gives it a file-system check.
 */
#include "recording/file_naming.hpp"

#include <ctime>
#include <functional>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

namespace fs = std::filesystem;

namespace {

// After 99999 taken numbered names, the original path is returned.
constexpr int kMaxNumberedNames = 99999;

// Replaces every occurrence of `token` in `text`; the inserted text is not searched
// again. `replacement` is called once per occurrence.
template <typename MakeReplacement>
void replaceEach(std::string& text, const std::string& token, MakeReplacement replacement) {
  std::size_t pos = text.find(token);
  while (pos != std::string::npos) {
    const std::string inserted = replacement();
    text.replace(pos, token.size(), inserted);
    // The search resumes after the inserted text, so a replacement that contains the token is not
    // expanded again.
    pos = text.find(token, pos + inserted.size());
  }
}

bool entryExists(const fs::path& path) {
  std::error_code ec;
  // symlink_status counts a dangling link as taken. A status error reads as not existing.
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string utcTextWithMillis(std::chrono::system_clock::time_point when, const char* format) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // floor rather than truncation, so the milliseconds never go negative: 1.5 s before the epoch
  // gives whole seconds -2 and 500 ms.
  const auto whole_seconds = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - whole_seconds).count();
  const std::time_t seconds_value = static_cast<std::time_t>(whole_seconds.count());
  std::tm utc{};
  gmtime_r(&seconds_value, &utc);
  char text[64];
  // strftime returns 0 when the text does not fit in 64 bytes, which leaves only ".mmm".
  const std::size_t length = std::strftime(text, sizeof text, format, &utc);
  return fmt::format("{}.{:03d}", std::string(text, length), static_cast<int>(millis));
}

std::string isoTimestampAt(std::chrono::system_clock::time_point when) {
  return utcTextWithMillis(when, "%Y-%m-%dT%H:%M:%S");
}

std::string isoTimestamp() { return isoTimestampAt(std::chrono::system_clock::now()); }

std::string expandPattern(const std::string& pattern, const std::string& cameraName, const std::string& fileId,
                          long frameId) {
  std::string name = pattern;
  replaceEach(name, "${camera_name}", [&] { return cameraName; });
  replaceEach(name, "${file_id}", [&] { return fileId; });
  replaceEach(name, "${timestamp}",
              [] { return utcTextWithMillis(std::chrono::system_clock::now(), "%Y-%m-%dT%H-%M-%S"); });
  // The frame id is padded to six digits (42 becomes "000042"); longer ids are not cut.
  replaceEach(name, "${frame_id}", [&] { return fmt::format("{:06d}", frameId); });
  return name;
}

std::string chooseFreeName(const std::string& path, const std::string& policy,
                           const std::function<bool(const std::string&)>& taken) {
  if (policy == "overwrite" || !taken(path)) return path;
  const fs::path original(path);
  const fs::path parent = original.parent_path();
  const std::string stem = original.stem().string();
  const std::string extension = original.extension().string();
  for (int i = 1; i <= kMaxNumberedNames; ++i) {
    // For example, "/d/cube.fits" becomes "/d/cube_001.fits", and at 1000 it becomes
    // "cube_1000.fits".
    const std::string candidate = (parent / fmt::format("{}_{:03d}{}", stem, i, extension)).string();
    if (!taken(candidate)) return candidate;
  }
  // Every numbered name is taken, so the original path comes back.
  return path;
}

std::string applyOverwritePolicy(const std::string& path, const std::string& policy) {
  return chooseFreeName(path, policy, [](const std::string& candidate) { return entryExists(candidate); });
}

std::string joinPath(const std::string& directory, const std::string& name) {
  return (fs::path(directory) / name).string();
}

std::string temporaryPathFor(const std::string& finalPath) {
  const fs::path path(finalPath);
  // For example, "/d/a.fits" becomes "/d/.a.fits.part".
  return (path.parent_path() / ("." + path.filename().string() + ".part")).string();
}

}  // namespace vistar::server
