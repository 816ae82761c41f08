#pragma once
// Confinement of client-given paths to a root directory (the recording directory, the
// page's folder).
// Paths are compared by whole components of their weakly canonical forms (symbolic
// links of the existing part resolved, "." and ".." folded), never by a text prefix:
// "/data/rec2" is not inside "/data/rec".

#include <filesystem>
#include <optional>
#include <string>

namespace vistar::server {

// The weakly canonical absolute form of `path`, without a trailing separator.
std::filesystem::path canonicalForm(const std::filesystem::path& path);

// True when `path` is `root` or lies below it; both already in canonical form.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root);

// `requested` as a canonical path inside `root` (a relative path is taken inside
// root); nothing when it points outside root or is empty.
std::optional<std::filesystem::path> pathInside(const std::filesystem::path& root, const std::string& requested);

}  // namespace vistar::server
