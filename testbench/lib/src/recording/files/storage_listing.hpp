#pragma once
// The listing of one folder of the recording directory: its sub-folders first, then its
// FITS files (extension exactly ".fits", ".fit" or ".fts") with their size and layout.
//
// Classifying a file means opening it and walking its HDUs. A FitsClassCache remembers
// the class of each listed file with the file's size, modification time and inode
// number, so a file that has not changed since it was last listed is not opened again.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "paths/confined_folder.hpp"
#include "recording/files/fits_contents.hpp"

namespace vistar::server {

// What tells whether a file changed since it was classified.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp& other) const {
    return size == other.size && modified_ns == other.modified_ns && inode == other.inode;
  }
};

// Classes of listed files by folder and name. Safe for concurrent listings.
class FitsClassCache {
 public:
  struct Entry {
    FileStamp stamp;
    FitsClass fits_class;
  };
  using Folder = std::unordered_map<std::string, Entry>;  // by file name

  // The class cached for `name` in `folder` when it was taken from a file with `stamp`.
  std::optional<FitsClass> find(const std::string& folder, const std::string& name, const FileStamp& stamp) const;
  // Replaces what is cached for `folder` by the files a listing of it just found, so
  // files that went away are forgotten. When the cache would hold more than
  // kMaxEntries files, the other folders are forgotten first.
  void store(const std::string& folder, Folder files);
  std::size_t size() const;

  static constexpr std::size_t kMaxEntries = 200000;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Folder> folders_;
  std::size_t entries_ = 0;
};

struct StorageEntry {
  std::string path;  // the listed folder joined with the name
  std::string name;
  std::uint64_t size = 0;  // 0 for a folder
  std::string type;        // "folder" or a FitsClass type
  std::int64_t planes = 0;
};

// The capacity, free and available bytes of a file system.
struct DiskSpace {
  std::uint64_t capacity = 0;
  std::uint64_t free = 0;
  std::uint64_t available = 0;
};

// The disk space of the file system holding the file of `fd`; nothing when the query
// fails.
std::optional<DiskSpace> diskSpaceOf(int fd);

struct StorageListing {
  int error = 0;       // errno of opening the folder (EXDEV: it leads outside); 0 when listed
  std::string folder;  // the listed folder's absolute path
  std::vector<StorageEntry> entries;
  std::uint64_t total_bytes = 0;  // sum of the file sizes
  std::optional<DiskSpace> space;
};

// Lists the folder `relative` beneath `root`, in the order the folder yields its
// entries: every sub-folder, then every regular FITS file, links followed where they
// stay inside `root`. A link that leads outside is left out; looping and dangling links
// are left out too, logged once per listing. A folder that does not exist or cannot be
// opened lists nothing (`error` tells why). `cache` may be null (every file is then
// opened).
StorageListing listStorage(const ConfinedFolder& root, const std::string& relative, FitsClassCache* cache);

}  // namespace vistar::server
