#pragma once
// Paths of entries that the file endpoints delete or move. Such a request acts on the
// entry itself (a symbolic link is renamed or removed, not what it points to), so the
// entry is named by its folder's canonical form and its own name; it must lie below the
// recording directory, and what it leads to must lie inside it as well.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vistar::server {

// The entry `requested` names (a relative path is taken inside `root`), as its
// canonical folder joined with its own name; nothing when it is empty, is the recording
// directory itself or lies outside it, ends in "." or "..", or leads outside `root`.
std::optional<std::filesystem::path> entryBelow(const std::filesystem::path& root, const std::string& requested);

// Each of `paths` with its entry form: made absolute (relative to the working
// directory), its folder in canonical form and its own name kept, the form in which two
// names of one entry compare equal (and the form entryBelow gives). The canonical form
// of a folder shared by many paths is looked up once.
std::vector<std::pair<std::string, std::filesystem::path>> entryForms(const std::vector<std::string>& paths);

}  // namespace vistar::server
