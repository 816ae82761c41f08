#include "http/web_folder.hpp"

#include <fcntl.h>

#include <map>

#include "paths/confined_folder.hpp"

namespace vistar::server::http {

namespace {

Answer notFound() { return {404, "", "", false}; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded path; nothing for a malformed escape or a NUL byte. A "+" stays
// as it is: it means a space only in a query.
std::optional<std::string> decodedPath(const std::string& encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = hexDigit(encoded[i + 1]);
      const int low = hexDigit(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    decoded += c;
  }
  return decoded;
}

// True when every component of `name` is an ordinary name: not empty (no "//" and no
// trailing "/"), and not starting with "." (neither "." nor "..", nor a hidden file).
bool hasOrdinaryComponents(const std::string& name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string::npos ? name.size() : slash;
    if (end == start || name[start] == '.') return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::optional<std::string> webContentType(const std::filesystem::path& name) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".map", "application/json"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},    {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const auto it = kTypes.find(name.extension().string());
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

Answer webFolderAnswer(const std::filesystem::path& folder, const std::string& encoded_name,
                       const CacheConditions& conditions) {
  const auto name = decodedPath(encoded_name);
  if (!name || !hasOrdinaryComponents(*name)) return notFound();
  const auto type = webContentType(*name);
  if (!type) return notFound();
  // Opened beneath the folder's descriptor: a link inside the folder is followed only
  // when it leads to a file inside the folder too. Non-blocking, so that a named pipe
  // put in place of a file does not hold the worker.
  const Opened file = ConfinedFolder(folder).open(*name, O_RDONLY | O_NONBLOCK);
  if (!file.ok()) return notFound();
  return fileAnswer(file.fd, *type, conditions);
}

}  // namespace vistar::server::http
