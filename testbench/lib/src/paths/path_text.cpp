/*
 * Checks client path text before any lookup: control bytes first, then total length, then the
 * length of each slash-separated piece. It also finds ".." pieces and maps faults to answer
 * messages.
 */
#include "paths/path_text.hpp"

namespace vistar::server {

std::optional<PathTextFault> pathTextFault(std::string_view path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return PathTextFault::Invalid;
  }
  if (path.size() > kMaxPathBytes) return PathTextFault::TooLong;
  std::size_t start = 0;
  // The <= bound also measures the piece after the last slash. For "a/", start moves 0 to 2, the
  // empty last piece is checked, then start becomes 3 and the loop ends.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash - start > kMaxNameBytes) return PathTextFault::TooLong;
    start = slash + 1;
  }
  return std::nullopt;
}

bool hasParentComponent(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Only a piece that is exactly ".." counts, so "..a" and "a.." do not.
    if (path.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

const char* pathTextMessage(PathTextFault fault) {
  return fault == PathTextFault::Invalid ? "Invalid path" : "Path too long";
}

}  // namespace vistar::server
