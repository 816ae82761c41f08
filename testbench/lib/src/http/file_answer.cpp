#include "http/file_answer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace vistar::server::http {

namespace {

Answer notFound() { return {404, "", "", false}; }

// The entity tag of a file's present state: its modification time and size, as a
// change to the file changes one or the other.
std::string entityTag(const struct stat& status) {
  const std::int64_t mtime_ns =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return fmt::format("\"{:x}-{:x}\"", mtime_ns, static_cast<std::int64_t>(status.st_size));
}

// An HTTP date (IMF-fixdate). The C library's names of days and months are English in
// the "C" locale, the only one this process uses.
std::string httpDate(std::time_t seconds) {
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, length);
}

// The seconds since the epoch of an HTTP date in any of its three forms; nothing when
// `text` is none of them.
std::optional<std::time_t> parseHttpDate(const std::string& text) {
  for (const char* form : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm utc {};
    const char* end = strptime(text.c_str(), form, &utc);
    if (end != nullptr && *end == '\0') return timegm(&utc);
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when the list of entity tags `header` holds `tag` or is "*"; a weak tag
// ("W/...") matches its strong form, as the comparison for If-None-Match is weak.
bool tagListMatches(std::string_view header, const std::string& tag) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = trimmed(header.substr(0, comma));
    if (item == "*") return true;
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// True when the client's copy is the file as it is now. If-None-Match, when present,
// decides alone; a date the server cannot read makes the copy stale.
bool copyIsCurrent(const CacheConditions& conditions, const std::string& tag, std::time_t modified) {
  if (conditions.if_none_match) return tagListMatches(*conditions.if_none_match, tag);
  if (!conditions.if_modified_since) return false;
  const auto since = parseHttpDate(*conditions.if_modified_since);
  return since && modified <= *since;
}

bool readWhole(int fd, std::size_t size, std::string& bytes) {
  bytes.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // shortened since it was measured
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return true;
}

}  // namespace

Answer fileAnswer(const std::filesystem::path& file, const std::string& content_type,
                  const CacheConditions& conditions) {
  // Non-blocking, so that a named pipe put in place of a file does not hold the worker.
  return fileAnswer(FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)),
                    content_type, conditions);
}

Answer fileAnswer(const FileDescriptor& fd, const std::string& content_type, const CacheConditions& conditions) {
  if (!fd.valid()) return notFound();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return notFound();

  const std::string tag = entityTag(status);
  Answer answer{200, content_type, {}, false};
  answer.headers = {{"ETag", tag}, {"Last-Modified", httpDate(status.st_mtim.tv_sec)}, {"Cache-Control", "no-cache"}};
  if (copyIsCurrent(conditions, tag, status.st_mtim.tv_sec)) {
    answer.status = 304;
    answer.content_type.clear();
    return answer;
  }
  if (!readWhole(fd.get(), static_cast<std::size_t>(status.st_size), answer.body)) {
    return {500, "text/plain", "Error: the file could not be read", false};
  }
  return answer;
}

}  // namespace vistar::server::http
