#include "vistar/server/config_loader.hpp"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "config/config_sections.hpp"
#include "nubra/fnd/log.hpp"

namespace vistar::server {

namespace {

// Nested includes deeper than this are refused: no sensible configuration needs it, and
// it bounds the recursion even where two paths to one file are not recognised as equal.
constexpr std::size_t kMaxIncludeDepth = 16;

// The files being loaded, from the top-level file down to the current one.
struct IncludeChain {
  std::vector<std::string> paths;       // as given, for messages
  std::vector<std::string> identities;  // normalised, for comparisons
};

std::string fileIdentity(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::absolute(path, error).lexically_normal().string() : canonical.string();
}

std::string describeChain(const std::vector<std::string>& paths, const std::string& last) {
  std::string text;
  for (const auto& path : paths) text += path + " -> ";
  return text + last;
}

// The directory part of `path` including its last separator, or "./".
std::string directoryOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string("./") : path.substr(0, separator + 1);
}

bool isFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// An included file: an absolute name as it is; a relative one next to the including
// file, then in the working directory. The including file's location is one path,
// never a search list (a folder may have ':' in its name). Empty when not found.
std::string findInclude(const std::string& name, const std::string& including_file) {
  if (name.empty()) return {};
  const std::filesystem::path wanted(name);
  if (wanted.is_absolute()) return isFile(wanted) ? name : std::string();
  const std::filesystem::path beside = std::filesystem::path(including_file).parent_path() / wanted;
  if (isFile(beside)) return beside.string();
  return isFile(wanted) ? name : std::string();
}

void checkCanInclude(const IncludeChain& chain, const std::string& found) {
  const std::string identity = fileIdentity(found);
  for (const auto& loaded : chain.identities) {
    if (loaded == identity)
      throw std::runtime_error("Include cycle detected: " + describeChain(chain.paths, found));
  }
  if (chain.paths.size() > kMaxIncludeDepth) {
    throw std::runtime_error("Include chain too deep (more than " + std::to_string(kMaxIncludeDepth) +
                             " levels): " + describeChain(chain.paths, found));
  }
}

ServerConfig loadConfigFile(const std::string& path, bool requireSections, const std::string& baseDir,
                            IncludeChain& chain);

// Loads every file of the "includes" list, in order, and merges it into `config`.
void loadIncludes(const YAML::Node& includes, const std::string& path, const std::string& baseDir,
                  IncludeChain& chain, ServerConfig& config) {
  if (includes.IsNull()) return;
  const auto names = includes.as<std::vector<std::string>>();
  const std::string includeBaseDir = baseDir.empty() ? directoryOf(path) : baseDir;
  for (const auto& name : names) {
    const std::string found = findInclude(name, path);
    if (found.empty())
      throw std::runtime_error("Included config not found: " + name + " (referenced from " + path + ")");
    checkCanInclude(chain, found);
    LOG_DEBUG("Including configuration {} from {}", found, path);
    mergeConfig(config, loadConfigFile(found, false, includeBaseDir, chain));
  }
}

ServerConfig loadConfigFile(const std::string& path, bool requireSections, const std::string& baseDir,
                            IncludeChain& chain) {
  chain.paths.push_back(path);
  chain.identities.push_back(fileIdentity(path));
  ServerConfig config;
  try {
    const YAML::Node root = YAML::LoadFile(path);
    if (const YAML::Node includes = root["includes"]) loadIncludes(includes, path, baseDir, chain, config);
    readConfigSections(root, requireSections, config);
  } catch (const YAML::Exception& e) {
    // Errors of included files arrive here already converted and pass unchanged; an
    // included file names itself, so that the reader knows which file to fix.
    const std::string where = chain.paths.size() > 1 ? path + ": " : "";
    throw std::runtime_error("YAML parsing error: " + where + e.what());
  }
  config.initial_set_values = config.set_values;
  chain.paths.pop_back();
  chain.identities.pop_back();
  return config;
}

}  // namespace

ServerConfig loadConfig(const std::string& path, bool requireSections, const std::string& baseDir) {
  IncludeChain chain;
  return loadConfigFile(path, requireSections, baseDir, chain);
}

}  // namespace vistar::server
