#pragma once
// Entries of the recording directory that the file endpoints change, reached through
// the directory's descriptor wall, and the names under which they are reported.

#include <string>
#include <utility>
#include <vector>

#include "paths/confined_folder.hpp"

namespace vistar::server {

// The entry's absolute path as the kernel names its folder, joined with its own name:
// the form in which two names of one entry compare equal.
std::string entryForm(const EntryInFolder& entry);

// True when `entry` is a symbolic link that leads outside the folder `root`; such an
// entry is neither removed nor moved (it is not part of the recording directory).
bool linkLeadsOutside(const ConfinedFolder& root, const EntryInFolder& entry);

// Each of `paths` with its entry form; a path that does not name an entry inside
// `root` gets an empty form. The folder of many paths is opened once.
std::vector<std::pair<std::string, std::string>> entryForms(const ConfinedFolder& root,
                                                            const std::vector<std::string>& paths);

}  // namespace vistar::server
