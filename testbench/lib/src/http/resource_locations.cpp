/*
 * Finds the page folder and the logo once per process. The program's own path, read from
 * /proc/self/exe, is joined with the installed data folder. That installed layout is used only
 * when its web folder exists; otherwise the source-tree paths compiled into the program are used.
 * The result is cached in a function-local static.
 */
#include "http/resource_locations.hpp"

#include <system_error>

#include "nubra/fnd/log.hpp"
#include "resource_paths.hpp"

namespace vistar::server::http {

namespace fs = std::filesystem;

ResourceLocations resourceLocationsFor(const fs::path& executable, const fs::path& installed_data_dir,
                                       const ResourceLocations& source_tree) {
  // An unknown program path arrives as an empty path and goes straight to the source tree.
  if (executable.empty()) return source_tree;
  const fs::path data_dir = (executable.parent_path() / installed_data_dir).lexically_normal();
  std::error_code error;
  // The error_code overload keeps an unreadable path from throwing; such a path counts as absent.
  if (!fs::is_directory(data_dir / "web", error)) return source_tree;
  return {data_dir / "web", data_dir / "image" / "logo.jpg"};
}

namespace {

fs::path ownExecutable() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    LOG_WARNING("The server's own program path is unknown ({}); the page is read from the source tree",
             error.message());
    return {};
  }
  return executable;
}

ResourceLocations findResourceLocations() {
  const ResourceLocations source_tree{VISTAR_SOURCE_WEB_DIR, VISTAR_SOURCE_LOGO_PATH};
  ResourceLocations found = resourceLocationsFor(ownExecutable(), VISTAR_INSTALLED_DATA_DIR, source_tree);
  LOG_INFO("Page files served from {}", found.web_dir.string());
  return found;
}

}  // namespace

const ResourceLocations& resourceLocations() {
  // Initialised once and thread-safely by the language rules, so later calls return the same paths
  // and log nothing.
  static const ResourceLocations locations = findResourceLocations();
  return locations;
}

}  // namespace vistar::server::http
