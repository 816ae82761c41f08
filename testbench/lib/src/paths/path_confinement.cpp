/*
 * Turns a client-given path into a weakly canonical absolute path and accepts it only when it
 * begins, component by component, with the canonical root. A relative request is joined to the
 * canonical root first, and both sides pass through canonicalForm so they are normalised the same
 * way.
 */
#include "paths/path_confinement.hpp"

#include <algorithm>
#include <system_error>

namespace vistar::server {

namespace fs = std::filesystem;

fs::path canonicalForm(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  // When the filesystem cannot be consulted, only the lexical folding of "." and ".." remains, so
  // symbolic links in the path are then not resolved.
  if (error) canonical = absolute.lexically_normal();
  // "/a/b/" has an empty last component; compare "/a/b".
  if (!canonical.has_filename() && canonical.has_parent_path() && canonical != canonical.root_path()) {
    canonical = canonical.parent_path();
  }
  return canonical;
}

bool isWithin(const fs::path& path, const fs::path& root) {
  // The path is walked by whole components, so a path shorter than the root stops at its own end
  // with root components still unmatched, and a parent of the root is refused.
  const auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return mismatch.first == root.end();
}

std::optional<fs::path> pathInside(const fs::path& root, const std::string& requested) {
  if (requested.empty()) return std::nullopt;
  const fs::path canonical_root = canonicalForm(root);
  const fs::path given(requested);
  const fs::path candidate = canonicalForm(given.is_absolute() ? given : canonical_root / given);
  if (!isWithin(candidate, canonical_root)) return std::nullopt;
  return candidate;
}

}  // namespace vistar::server
