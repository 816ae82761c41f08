/*
 * Lists one folder beneath a confined root: it opens the folder through the root, reads every name
 * through a duplicate descriptor, then makes two passes over the names. The first pass keeps
 * sub-folders and collects entries that could not be resolved. The second keeps regular files with
 * a FITS extension and classifies each one unless the FitsClassCache holds a class under an
 * identical size, modification time and inode. resolveEntry decides in both passes what an entry
 * leads to, following links only through the root. At the end the cache's record for the folder is
 * replaced by the files just seen.
 */
#include "recording/files/storage_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "nubra/fnd/log.hpp"

namespace vistar::server {
namespace {

bool isFitsName(const std::string& name) {
  // std::filesystem takes a lone leading dot as part of the stem, so a file named just ".fits" has
  // no extension and is not listed; the comparison is case-sensitive, so ".FITS" is not listed
  // either.
  const std::filesystem::path extension = std::filesystem::path(name).extension();
  return extension == ".fits" || extension == ".fit" || extension == ".fts";
}

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string joinedPath(const std::string& folder, const std::string& name) {
  // An empty folder means the root itself, so a root-level entry is passed on without a leading
  // slash.
  return folder.empty() ? name : folder + "/" + name;
}

// One entry of the listed folder, with what it leads to.
struct Resolved {
  enum class Kind { Folder, File, Other, Outside, Broken };
  Kind kind = Kind::Other;
  // Stays 0 for every kind other than Broken; Outside carries no errno.
  int error = 0;  // Broken: why
  struct stat status {};
  // Left empty when the entry is not a link and no descriptor was requested, since its status then
  // comes straight from fstatat.
  FileDescriptor fd;  // when asked for and found
};

// Resolves the entry `name` of the folder `folder_fd` (the folder `relative` beneath
// `root`). A link is followed from the root, so that it may lead anywhere inside it
// but nowhere outside; anything else is taken as it is, never through a link.
Resolved resolveEntry(const ConfinedFolder& root, int folder_fd, const std::string& relative, const std::string& name,
                      bool with_fd) {
  Resolved found;
  struct stat own {};
  Opened opened;
  // AT_SYMLINK_NOFOLLOW stats the entry itself; a failure here (the entry vanished) falls through
  // to Broken with that errno.
  if (::fstatat(folder_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    opened.error = errno;
  } else if (S_ISLNK(own.st_mode)) {
    // A link is reopened by its path beneath the root, so it resolves under the root's confinement
    // rules; EXDEV from that open marks a link that escapes.
    opened = root.open(joinedPath(relative, name), O_PATH);
  } else if (!with_fd) {
    // No descriptor is needed, so the entry's own status is used and nothing is opened.
    found.status = own;
  } else {
    opened = ConfinedFolder::openInFolder(folder_fd, name, O_PATH);
  }
  if (opened.error == EXDEV) {
    found.kind = Resolved::Kind::Outside;
    return found;
  }
  // When a descriptor was opened, the status comes from it, so a link's target is described rather
  // than the link; a failed fstat is also Broken, with its errno.
  if (opened.error != 0 || (opened.fd.valid() && ::fstat(opened.fd.get(), &found.status) != 0)) {
    found.kind = Resolved::Kind::Broken;
    found.error = opened.error != 0 ? opened.error : errno;
    return found;
  }
  found.fd = std::move(opened.fd);
  // Anything neither a directory nor a regular file (a device or a socket, say) stays Other and is
  // left out by both passes.
  if (S_ISDIR(found.status.st_mode)) found.kind = Resolved::Kind::Folder;
  if (S_ISREG(found.status.st_mode)) found.kind = Resolved::Kind::File;
  return found;
}

// Entries that could not be resolved (looping or dangling links, entries gone since
// the folder was read): skipped, and told once per listing.
class SkippedEntries {
 public:
  void add(const std::string& name, int error) {
    // Only the first failure's name and text are kept; count_ still counts every one, so three
    // failures log "3 entries skipped" with the first of them.
    if (count_++ == 0) first_ = "'" + name + "': " + errorText(error);
  }
  void log(const std::string& folder) const {
    if (count_ == 0) return;
    LOG_WARNING("Storage dir '{}': {} entries skipped (looping or dangling links, or gone), the first {}", folder,
                count_, first_);
  }

 private:
  std::size_t count_ = 0;
  std::string first_;
};

}  // namespace

std::optional<DiskSpace> diskSpaceOf(int fd) {
  struct statvfs space {};
  // A negative descriptor is answered with nothing, without calling fstatvfs.
  if (fd < 0 || ::fstatvfs(fd, &space) != 0) return std::nullopt;
  // Block counts are in units of f_frsize, e.g. 1000 blocks of 4096 bytes give 4,096,000 bytes.
  const auto unit = static_cast<std::uint64_t>(space.f_frsize);
  return DiskSpace{unit * space.f_blocks, unit * space.f_bfree, unit * space.f_bavail};
}

std::optional<FitsClass> FitsClassCache::find(const std::string& folder, const std::string& name,
                                              const FileStamp& stamp) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto files = folders_.find(folder);
  if (files == folders_.end()) return std::nullopt;
  const auto file = files->second.find(name);
  // A stamp that differs in size, time or inode makes the entry a miss, so the file is classified
  // again.
  if (file == files->second.end() || !(file->second.stamp == stamp)) return std::nullopt;
  return file->second.fits_class;
}

void FitsClassCache::store(const std::string& folder, Folder files) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The folder's old entries are taken off the count first, so relisting the same folder never
  // counts its files twice.
  const auto old = folders_.find(folder);
  if (old != folders_.end()) {
    entries_ -= old->second.size();
    folders_.erase(old);
  }
  // Past the bound every folder is dropped, not just some: with 199,990 cached entries and 20 new
  // files, 200,010 exceeds 200,000, the cache is cleared and ends holding those 20.
  if (entries_ + files.size() > kMaxEntries) {
    folders_.clear();
    entries_ = 0;
  }
  entries_ += files.size();
  folders_.emplace(folder, std::move(files));
}

std::size_t FitsClassCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

StorageListing listStorage(const ConfinedFolder& root, const std::string& relative, FitsClassCache* cache) {
  StorageListing listing;
  Opened folder = root.open(relative, O_RDONLY | O_DIRECTORY);
  listing.error = folder.error;
  // The reported path is taken from the opened descriptor where possible; on failure it is put
  // together as text from the root and the relative path.
  listing.folder = folder.ok() ? ConfinedFolder::kernelPath(folder.fd.get(), root.path())
                               : (relative.empty() ? root.path() : root.path() + "/" + relative);
  if (!folder.ok()) return listing;  // missing or unreadable: nothing to list
  listing.space = diskSpaceOf(folder.fd.get());

  // The names first (the folder's stream reads through its own duplicate).
  std::vector<std::string> names;
  // fdopendir takes over the descriptor and closedir closes it, so the stream gets its own copy
  // and folder.fd stays open for the fstatat calls of both passes.
  const int stream_fd = ::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0);
  DIR* stream = stream_fd < 0 ? nullptr : ::fdopendir(stream_fd);
  if (stream == nullptr) {
    if (stream_fd >= 0) ::close(stream_fd);
    LOG_ERROR("Error listing storage dir '{}': {}", listing.folder, errorText(errno));
    return listing;
  }
  while (true) {
    // readdir returns null both at the end and on an error, so errno is cleared first to tell the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      // Reading failed: what was read before is listed.
      if (errno != 0) LOG_ERROR("Error listing storage dir '{}': {}", listing.folder, errorText(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);

  SkippedEntries skipped;
  // Folders first.
  const int folder_fd = folder.fd.get();
  for (const std::string& name : names) {
    const Resolved found = resolveEntry(root, folder_fd, relative, name, false);
    // Broken entries are counted only in this pass; the FITS pass meets the same names but does
    // not add them, so each is told once.
    if (found.kind == Resolved::Kind::Broken) skipped.add(name, found.error);
    if (found.kind != Resolved::Kind::Folder) continue;
    listing.entries.push_back(StorageEntry{listing.folder + "/" + name, name, 0, "folder", 0});
  }

  // Then the FITS files, classified anew only when they changed since the last listing.
  FitsClassCache::Folder classified;
  for (const std::string& name : names) {
    if (!isFitsName(name)) continue;
    Resolved found = resolveEntry(root, folder_fd, relative, name, true);
    if (found.kind != Resolved::Kind::File) continue;
    const struct stat& info = found.status;
    // Nanoseconds since the epoch: 12 s and 5 ns give 12000000005.
    const FileStamp stamp{static_cast<std::uint64_t>(info.st_size),
                          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                          static_cast<std::uint64_t>(info.st_ino)};
    // Without a cache every FITS file is opened and classified.
    std::optional<FitsClass> fits_class = cache ? cache->find(listing.folder, name, stamp) : std::nullopt;
    if (!fits_class) fits_class = classifyFits(std::move(found.fd));
    // Only files seen in this listing go into the new record, so files that disappeared are
    // dropped by store.
    if (cache) classified.emplace(name, FitsClassCache::Entry{stamp, *fits_class});
    // The total counts only the listed FITS files; folders add nothing.
    listing.total_bytes += stamp.size;
    listing.entries.push_back(
        StorageEntry{listing.folder + "/" + name, name, stamp.size, fits_class->type, fits_class->planes});
  }
  skipped.log(listing.folder);
  if (cache) cache->store(listing.folder, std::move(classified));
  return listing;
}

}  // namespace vistar::server
