#include "recording/files/entry_paths.hpp"

#include <map>

#include "paths/path_confinement.hpp"

namespace vistar::server {
namespace {

namespace fs = std::filesystem;

// The path without trailing separators ("a/b/" names the entry "a/b").
fs::path withoutTrailingSeparator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

fs::path absoluteEntry(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(withoutTrailingSeparator(path), error);
  return error ? path : absolute;
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> entryForms(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, fs::path>> forms;
  forms.reserve(paths.size());
  std::map<fs::path, fs::path> folders;  // folder as written -> canonical form
  for (const std::string& path : paths) {
    const fs::path absolute = absoluteEntry(path);
    if (!absolute.has_filename()) {
      forms.emplace_back(path, canonicalForm(absolute));
      continue;
    }
    const fs::path folder = absolute.parent_path();
    auto known = folders.find(folder);
    if (known == folders.end()) known = folders.emplace(folder, canonicalForm(folder)).first;
    forms.emplace_back(path, known->second / absolute.filename());
  }
  return forms;
}

std::optional<fs::path> entryBelow(const fs::path& root, const std::string& requested) {
  if (requested.empty()) return std::nullopt;
  const fs::path canonical_root = canonicalForm(root);
  const fs::path given(requested);
  const fs::path raw = withoutTrailingSeparator(given.is_absolute() ? given : canonical_root / given);
  const fs::path name = raw.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const fs::path entry = canonicalForm(raw.parent_path()) / name;
  if (!isWithin(entry, canonical_root) || entry == canonical_root) return std::nullopt;
  if (!isWithin(canonicalForm(raw), canonical_root)) return std::nullopt;  // a link leading outside
  return entry;
}

}  // namespace vistar::server
