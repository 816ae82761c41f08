#include "recording/files/storage_listing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "nubra/fnd/log.hpp"
#include "paths/path_confinement.hpp"

namespace vistar::server {
namespace {

namespace fs = std::filesystem;

bool isFitsName(const fs::path& path) {
  const fs::path extension = path.extension();
  return extension == ".fits" || extension == ".fit" || extension == ".fts";
}

bool isLink(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_symlink(error);  // the type the folder reported; no look-up for other entries
}

// A symbolic link whose target lies outside the recording directory.
bool leadsOutside(const fs::directory_entry& entry, const fs::path& root) {
  return isLink(entry) && !isWithin(canonicalForm(entry.path()), root);
}

void logListingError(const fs::path& folder, const std::string& message) {
  LOG_ERROR("Error listing storage dir '{}': {}", folder.string(), message);
}

}  // namespace

std::optional<FitsClass> FitsClassCache::find(const std::string& folder, const std::string& name,
                                              const FileStamp& stamp) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto files = folders_.find(folder);
  if (files == folders_.end()) return std::nullopt;
  const auto file = files->second.find(name);
  if (file == files->second.end() || !(file->second.stamp == stamp)) return std::nullopt;
  return file->second.fits_class;
}

void FitsClassCache::store(const std::string& folder, Folder files) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto old = folders_.find(folder);
  if (old != folders_.end()) {
    entries_ -= old->second.size();
    folders_.erase(old);
  }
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

StorageListing listStorage(const fs::path& folder, const fs::path& root, FitsClassCache* cache) {
  StorageListing listing;
  std::error_code error;
  fs::directory_iterator iterator(folder, error);
  if (error) return listing;  // missing or unreadable: nothing to list

  std::vector<fs::directory_entry> found;
  for (const fs::directory_iterator end; !error && iterator != end; iterator.increment(error)) {
    found.push_back(*iterator);
  }
  if (error) {
    // Advancing failed: what was read before is listed, as far as the folders go.
    logListingError(folder, error.message());
  }
  const bool complete = !error;

  // Folders first.
  for (const fs::directory_entry& entry : found) {
    if (leadsOutside(entry, root)) continue;
    const bool folder_entry = entry.is_directory(error);
    if (error) {
      if (isLink(entry)) continue;  // a dangling link is neither a folder nor a file
      logListingError(folder, error.message());
      return listing;
    }
    if (!folder_entry) continue;
    const std::string name = entry.path().filename().string();
    listing.entries.push_back(StorageEntry{entry.path().string(), name, 0, "folder", 0});
  }
  if (!complete) return listing;

  // Then the FITS files, classified anew only when they changed since the last listing.
  const std::string folder_key = folder.string();
  FitsClassCache::Folder classified;
  for (const fs::directory_entry& entry : found) {
    const fs::path& path = entry.path();
    if (!isFitsName(path) || leadsOutside(entry, root)) continue;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      const int code = errno;
      if (isLink(entry) && code == ENOENT) continue;
      logListingError(folder, std::error_code(code, std::generic_category()).message() + ": " + path.string());
      break;
    }
    if (!S_ISREG(info.st_mode)) continue;
    const FileStamp stamp{static_cast<std::uint64_t>(info.st_size),
                          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                          static_cast<std::uint64_t>(info.st_ino)};
    const std::string name = path.filename().string();
    std::optional<FitsClass> fits_class = cache ? cache->find(folder_key, name, stamp) : std::nullopt;
    if (!fits_class) fits_class = classifyFits(path.string());
    if (cache) classified.emplace(name, FitsClassCache::Entry{stamp, *fits_class});
    listing.total_bytes += stamp.size;
    listing.entries.push_back(StorageEntry{path.string(), name, stamp.size, fits_class->type, fits_class->planes});
  }
  if (cache) cache->store(folder_key, std::move(classified));
  return listing;
}

}  // namespace vistar::server
