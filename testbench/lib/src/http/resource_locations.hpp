#pragma once
// Where the server reads the page's folder and the logo from. An installed server finds
// them relative to its own program (<bin>/../share/vistar), wherever the prefix was
// moved; a program run from a build tree uses the source tree.

#include <filesystem>

namespace vistar::server::http {

struct ResourceLocations {
  std::filesystem::path web_dir;
  std::filesystem::path logo_path;
};

// The installed layout under `executable`'s folder joined with `installed_data_dir`
// when its page folder is there, else `source_tree`.
ResourceLocations resourceLocationsFor(const std::filesystem::path& executable,
                                       const std::filesystem::path& installed_data_dir,
                                       const ResourceLocations& source_tree);

// The locations for this process (from /proc/self/exe), found on first use.
const ResourceLocations& resourceLocations();

}  // namespace vistar::server::http
