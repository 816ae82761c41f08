/*
 * Gives entries of the confined recording folder a form built from the kernel's path of their
 * opened folder. Two different spellings of one entry then yield the same string, and a symbolic
 * link whose target escapes the root can be told apart.
 */
#include "recording/files/entry_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

namespace vistar::server {

std::string entryForm(const EntryInFolder& entry) {
  // The folder descriptor's kernel path with no name appended, then the entry's own name.
  return ConfinedFolder::kernelPath(entry.folder.get(), "") + "/" + entry.name;
}

bool linkLeadsOutside(const ConfinedFolder& root, const EntryInFolder& entry) {
  struct stat status {};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The entry is examined without following it, and an entry that cannot be examined counts as not
  // leading outside. EXDEV from the confined open marks a target beyond root.
  return S_ISLNK(status.st_mode) && root.open(entry.relative, O_PATH).error == EXDEV;
}

std::vector<std::pair<std::string, std::string>> entryForms(const ConfinedFolder& root,
                                                            const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> forms;
  forms.reserve(paths.size());
  // Caches the kernel path of each folder, so a folder shared by many paths is opened once.
  std::map<std::string, std::string> folders;  // relative folder -> kernel path
  for (const std::string& path : paths) {
    std::string form;
    const RelativePath relative = root.relative(path);
    if (!relative.refused()) {
      const std::size_t slash = relative.path.rfind('/');
      const std::string folder = slash == std::string::npos ? "" : relative.path.substr(0, slash);
      auto known = folders.find(folder);
      if (known == folders.end()) {
        const Opened opened = root.open(folder, O_PATH | O_DIRECTORY);
        // A folder that fails to open is cached as empty, so it is not retried, and its paths get
        // empty forms.
        known = folders.emplace(folder, opened.ok() ? ConfinedFolder::kernelPath(opened.fd.get(), "") : "").first;
      }
      const std::string name = slash == std::string::npos ? relative.path : relative.path.substr(slash + 1);
      // A path naming the folder itself, or "..", gets an empty form.
      if (!known->second.empty() && !name.empty() && name != "..") form = known->second + "/" + name;
    }
    forms.emplace_back(path, form);
  }
  return forms;
}

}  // namespace vistar::server
