#pragma once
// Reading the sections of one configuration file into the record (its includes aside).

#include <yaml-cpp/yaml.h>

#include "vistar/server/server_config.hpp"

namespace vistar::server {

// Reads every known section of `root` over `config`: keys present in the file replace
// the current values, the three maps keep entries the file does not set, and
// gui.primary_parameters is appended to. Throws std::runtime_error for a missing
// required section when `requireSections` is true, and lets yaml-cpp's exceptions
// (failed conversions, missing required keys) escape to the caller.
void readConfigSections(const YAML::Node& root, bool requireSections, ServerConfig& config);

}  // namespace vistar::server
