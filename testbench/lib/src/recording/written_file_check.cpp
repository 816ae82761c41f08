/*
 * Confirms that a FITS file written through a session folder holds exactly the expected number of
 * complete HDUs and nothing after them, and when it does not, picks the errno that best explains a
 * short file.
 */
#include "recording/written_file_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "paths/file_descriptor.hpp"

namespace vistar::server {

namespace {

// Room for less than one more block: a write beyond the file's end fails.
int shortFileErrno(int fd) {
  struct statvfs disk {};
  if (::fstatvfs(fd, &disk) != 0) return EIO;
  const auto room = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  // E.g. with no free blocks left the room is 0, less than one FITS block, so a short file is
  // reported as ENOSPC rather than EIO.
  return room < kFitsBlock ? ENOSPC : EIO;
}

}  // namespace

WrittenFile checkWrittenFits(const SessionFolder& folder, const std::string& name, std::size_t hdus) {
  WrittenFile written;
  // Reopened through the descriptor's reachable name; O_NOFOLLOW refuses a link put in its place.
  const FileDescriptor file(::open(folder.reachableName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    written.error = errno != 0 ? errno : EIO;
    return written;
  }
  bool readable = true;
  written.layout = readFitsStructure(file.get(), info.st_size, readable);
  if (!readable) {
    written.error = errno != 0 ? errno : EIO;
    return written;
  }
  const auto& whole = written.layout.complete;
  // The last complete HDU must end exactly at the file's size, so trailing partial data also
  // counts as a short file.
  const bool as_written = whole.size() == hdus && !whole.empty() && whole.back().end() == info.st_size;
  if (!as_written) written.error = shortFileErrno(file.get());
  return written;
}

}  // namespace vistar::server
