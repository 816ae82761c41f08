/*
 * Walks a recording folder tree through descriptors, recovering each hidden ".NAME.part" file and
 * giving it a free final name. recoverBeneath takes the mutex and opens the root. recoverIn lists
 * each folder before touching it, descends into subfolders up to kMaxDepth, recovers part files,
 * and then removes ".part.rows" spools whose part file is gone. recoverFile reads the FITS
 * structure and adopts the matching spool when it opens. It passes both to repairInterruptedFile,
 * then deletes files that hold no frame or renames repaired ones without replacing anything.
 * Failures go through reportOnce, whose set of paths lasts as long as the object.
 */
#include "recording/interrupted_recordings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "nubra/fnd/log.hpp"
#include "paths/confined_folder.hpp"
#include "recording/fits_structure.hpp"
#include "recording/interrupted_file_repair.hpp"
#include "recording/timestamp_spool.hpp"

namespace vistar::server {
namespace {

// Folders nested this deep are not entered, which bounds the recursion.
constexpr int kMaxDepth = 64;
// Gives fallbacks _recovered_001 to _recovered_999; once all are taken, publish ends with EEXIST.
constexpr int kNumberedNames = 999;
const std::string kPartSuffix = ".part";
const std::string kRowsSuffix = ".part.rows";

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ".NAME.part" with a non-empty NAME.
bool isPartName(const std::string& name) {
  // The +1 demands a character between the dot and the suffix: ".x.part" passes, "..part" does
  // not. A ".part.rows" name never ends in ".part".
  return name.size() > kPartSuffix.size() + 1 && name.front() == '.' && endsWith(name, kPartSuffix);
}

bool isRowsName(const std::string& name) {
  // Likewise ".x.part.rows" (12 characters) passes and "..part.rows" does not.
  return name.size() > kRowsSuffix.size() + 1 && name.front() == '.' && endsWith(name, kRowsSuffix);
}

// The entries of a folder (read first, so that renames do not disturb the reading).
std::vector<std::string> namesIn(int folder_fd) {
  std::vector<std::string> names;
  // fdopendir gets a fresh descriptor for "." because closedir closes the one it was given, and
  // folder_fd must stay open for the caller.
  const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or listed yields no names and is skipped without a message.
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

bool entryExists(int folder_fd, const std::string& name) {
  struct stat info {};
  // A symbolic link under that name counts as present, even when its target is missing.
  return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// rename() within a folder that fails with EEXIST instead of replacing; link + unlink on
// file systems without RENAME_NOREPLACE. 0 or an errno value.
int renameWithoutReplacing(int folder_fd, const std::string& from, const std::string& to) {
  if (::renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only errors meaning the flag is unsupported fall back; EEXIST and every other error is
  // returned as it is.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // linkat fails with EEXIST when the target exists, so the fallback never replaces either.
  if (::linkat(folder_fd, from.c_str(), folder_fd, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder_fd, from.c_str(), 0);
  return 0;
}

// The names a recovered file may take, in order of preference.
std::vector<std::string> finalNames(const std::string& part_name) {
  // Example: ".run.fits.part" gives "run.fits", stem "run" and extension ".fits", then the names
  // "run.fits", "run_recovered.fits", "run_recovered_001.fits" through "run_recovered_999.fits".
  const std::string name = part_name.substr(1, part_name.size() - 1 - kPartSuffix.size());
  const std::size_t dot = name.rfind('.');
  // A name with no dot, or only a leading one, has no extension: "x" gives "x_recovered".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::vector<std::string> names = {name, stem + "_recovered" + extension};
  for (int i = 1; i <= kNumberedNames; ++i) names.push_back(fmt::format("{}_recovered_{:03d}{}", stem, i, extension));
  return names;
}

// Renames the part file to its first free final name; that name, or nothing (`error` set).
std::optional<std::string> publish(int folder_fd, const std::string& part_name, int& error) {
  // error starts as EEXIST, so the out-parameter holds an errno even if the loop ends without
  // success.
  error = EEXIST;
  for (const std::string& name : finalNames(part_name)) {
    error = renameWithoutReplacing(folder_fd, part_name, name);
    if (error == 0) return name;
    // The search stops at the first error that is not a taken name.
    if (error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

int InterruptedRecordings::recoverBeneath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A folder that is missing or cannot be opened counts as nothing recovered.
  const FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return 0;
  return recoverIn(root.get(), 0);
}

int InterruptedRecordings::recoverIn(int folder_fd, int depth) {
  // The path is used only in messages; all file work goes through folder_fd.
  const std::string folder_path = ConfinedFolder::kernelPath(folder_fd, "?");
  int recovered = 0;
  std::vector<std::string> rows_files;
  for (const std::string& name : namesIn(folder_fd)) {
    struct stat info {};
    // Entries that vanished since the listing are skipped; symlinks are not followed, so they are
    // neither folders nor regular files here and are ignored.
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // At kMaxDepth, a subfolder fails every branch and is left alone.
    if (S_ISDIR(info.st_mode) && depth < kMaxDepth) {
      const Opened sub = ConfinedFolder::openInFolder(folder_fd, name, O_RDONLY | O_DIRECTORY);
      if (sub.ok()) recovered += recoverIn(sub.fd.get(), depth + 1);
    } else if (S_ISREG(info.st_mode) && isPartName(name)) {
      if (recoverFile(folder_fd, folder_path, name)) ++recovered;
    } else if (S_ISREG(info.st_mode) && isRowsName(name)) {
      rows_files.push_back(name);
    }
  }
  // The rows of a cube that was completed, or whose file is gone, serve nothing more.
  for (const std::string& rows : rows_files) {
    // Dropping the five characters of ".rows" gives the part name. Spools are checked only after
    // every part file here was handled, so rows are kept only while their part file still exists.
    if (!entryExists(folder_fd, rows.substr(0, rows.size() - 5))) ::unlinkat(folder_fd, rows.c_str(), 0);
  }
  return recovered;
}

bool InterruptedRecordings::recoverFile(int folder_fd, const std::string& folder_path, const std::string& name) {
  const std::string path = folder_path + "/" + name;
  // The file is opened read-write because the repair truncates and rewrites it in place.
  const Opened part = ConfinedFolder::openInFolder(folder_fd, name, O_RDWR);
  struct stat info {};
  if (!part.ok() || ::fstat(part.fd.get(), &info) != 0) {
    // When the open failed, errno is not the cause, so the error carried by the Opened result is
    // reported.
    reportOnce(path, std::strerror(part.ok() ? errno : part.error));
    return false;
  }
  // The type is checked again on the opened descriptor, since the entry may have changed after the
  // listing.
  if (!S_ISREG(info.st_mode)) return false;
  bool readable = true;
  const FitsStructure structure = readFitsStructure(part.fd.get(), info.st_size, readable);
  if (!readable) {
    reportOnce(path, std::strerror(errno));
    return false;
  }
  if (!structure.is_fits) {
    reportOnce(path, "it is not a FITS file");
    return false;
  }
  const std::string rows_name = name + ".rows";
  TimestampSpool rows;
  Opened rows_file = ConfinedFolder::openInFolder(folder_fd, rows_name, O_RDONLY);
  // Rows are used only when the spool opens and adopt accepts it; otherwise a cube is repaired
  // from its bytes alone.
  const bool have_rows = rows_file.ok() && rows.adopt(std::move(rows_file.fd));

  const FileRepair repair = repairInterruptedFile(part.fd.get(), structure, have_rows ? &rows : nullptr);
  if (repair.outcome == FileRepair::Outcome::Failed) {
    reportOnce(path, repair.reason);
    return false;
  }
  // A file with no whole frame is deleted along with its rows and does not count as recovered.
  if (repair.outcome == FileRepair::Outcome::Empty) {
    ::unlinkat(folder_fd, name.c_str(), 0);
    ::unlinkat(folder_fd, rows_name.c_str(), 0);
    LOG_WARNING("Removed the interrupted recording {}: it holds no complete frame", path);
    return false;
  }
  int error = 0;
  // If no final name can be taken, the part file and its rows stay for a later pass, and the
  // failure is reported once.
  const std::optional<std::string> final_name = publish(folder_fd, name, error);
  if (!final_name) {
    reportOnce(path, std::string("cannot give it its final name: ") + std::strerror(error));
    return false;
  }
  ::unlinkat(folder_fd, rows_name.c_str(), 0);
  LOG_WARNING("Recovered {} frames of an interrupted recording into {}", repair.frames,
              folder_path + "/" + *final_name);
  return true;
}

void InterruptedRecordings::reportOnce(const std::string& path, const std::string& reason) {
  // insert tells whether the path is new, so each path is logged at most once for this object.
  if (!reported_.insert(path).second) return;
  LOG_WARNING("Cannot recover the interrupted recording {}: {}; it is left as it is", path, reason);
}

}  // namespace vistar::server
