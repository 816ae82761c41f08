#pragma once
// Reading the YAML configuration file, with includes, environment expansion and merging.

#include <string>

#include "vistar/server/server_config.hpp"

namespace vistar::server {

// Reads `path`, loading and merging its includes first. `requireSections` is true for
// the top-level file. Throws std::runtime_error on any error.
ServerConfig loadConfig(const std::string& path, bool requireSections, const std::string& baseDir);

// `text` with $NAME, ${NAME} substituted from the environment and $$ turned into $.
std::string expandEnvVars(const std::string& text);

// Copies into `target` every setting of `other` that differs from its default.
void mergeConfig(ServerConfig& target, const ServerConfig& other);

}  // namespace vistar::server
