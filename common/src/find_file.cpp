/*
 * Resolves a file name to an existing regular file, trying each entry of a ':'-separated search
 * path before the working directory.
 */
#include "vistar/common/find_file.hpp"

#include <filesystem>
#include <sstream>
#include <system_error>

namespace vistar::common {
namespace fs = std::filesystem;

namespace {
bool isFile(const fs::path& p) {
  // The error_code form keeps is_regular_file from throwing, so an unreadable or missing path just
  // counts as not a file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
}  // namespace

std::string FindFile(const std::string& name, const std::string& path) {
  if (name.empty()) return {};
  const fs::path wanted(name);
  if (wanted.is_absolute()) return isFile(wanted) ? name : std::string();

  std::istringstream entries(path);
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    if (entry.empty()) continue;
    fs::path dir(entry);
    // An entry such as "/opt/app/bin/tool" that is itself a file is searched as "/opt/app/bin".
    if (isFile(dir)) dir = dir.parent_path();
    const fs::path candidate = dir / wanted;
    if (isFile(candidate)) return candidate.string();
  }
  return isFile(wanted) ? name : std::string();
}

}  // namespace vistar::common
