/*
 * Reads the sections of one parsed YAML file into a ServerConfig that may already hold values
 * merged from includes. Each reader writes only keys present in the file, so absent keys keep
 * earlier or default values. Maps are overwritten entry by entry, and the GUI's primary parameter
 * list is appended. Only the vistar and adapter sections can be required; the rest are read when
 * present. Conversion failures come out as yaml-cpp exceptions, while missing required parts, an
 * unset credential variable and bad keyword values throw std::runtime_error.
 */
#include "config/config_sections.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording/header_keywords.hpp"
#include "vistar/common/number_text.hpp"
#include "vistar/server/config_loader.hpp"

namespace vistar::server {

namespace {

// The key's value as a string when the key is present in the section.
std::optional<std::string> parseOptionalString(const YAML::Node& section, const char* key) {
  // A present key counts here even when it has no value; what its conversion gives is left to
  // yaml-cpp.
  if (const YAML::Node value = section[key]) return value.as<std::string>();
  return std::nullopt;
}

// Replaces `field` with the key's value, converted to the field's type, when present.
template <typename T>
void readIfPresent(const YAML::Node& section, const char* key, T& field) {
  // A value of the wrong kind, such as port: abc for an integer field, throws from yaml-cpp. The
  // field stays unchanged only when the key is absent.
  if (const YAML::Node value = section[key]) field = value.as<T>();
}

// An empty entry ("key:" with nothing after it) counts as an empty mapping or list;
// anything that is not a mapping (or a list) of scalars fails yaml-cpp's conversion.
StringMap readStringMap(const YAML::Node& node) {
  if (node.IsNull()) return {};
  return node.as<StringMap>();
}

std::vector<std::string> readStringList(const YAML::Node& node) {
  if (node.IsNull()) return {};
  return node.as<std::vector<std::string>>();
}

// basic_auth may take the credentials from the environment ("${VISTAR_BASIC_AUTH}"), so
// that they stay out of the configuration file. A variable that is not set would leave
// its reference in place as the password: that is an error, named without the secret.
std::string expandCredentials(const std::string& text) {
  // This loop only checks; expandEnvVars does the substitution. For "user:${PW}", i stops at the
  // '$' at 5, close is 9, and name becomes substr(7, 2) = "PW", which must be set in the
  // environment.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '$') continue;
    // Skipping the second '$' keeps "$${X}" from being checked as a reference.
    if (text[i + 1] == '$') {  // "$$" stands for "$"
      ++i;
      continue;
    }
    const std::size_t close = text.find('}', i + 2);
    // A '$' that is not followed by '{', or that has no later '}', is not a reference and is not
    // checked.
    if (text[i + 1] != '{' || close == std::string::npos) continue;
    const std::string name = text.substr(i + 2, close - i - 2);
    if (std::getenv(name.c_str()) == nullptr) {
      throw std::runtime_error("http_server.basic_auth: the environment variable " + name + " is not set");
    }
    // Scanning resumes after the closing brace, so text inside one reference is not scanned again.
    i = close;
  }
  return expandEnvVars(text);
}

void overwriteEntries(StringMap& target, const YAML::Node& node) {
  // insert_or_assign lets the file's own entries replace same-named entries from includes, the
  // opposite of mergeConfig, which keeps the first.
  for (auto& [key, value] : readStringMap(node)) target.insert_or_assign(key, std::move(value));
}

void readVistar(const YAML::Node& root, bool requireSections, ServerConfig& config) {
  const YAML::Node section = root["vistar"];
  // Without the section nothing is read and included values stay. Includes are always loaded with
  // requireSections false, so only a load with requireSections true turns a missing section into
  // an error.
  if (!section) {
    if (requireSections) throw std::runtime_error("Missing 'vistar' section in configuration");
    return;
  }
  // Once the section exists, all three keys are mandatory; a missing one fails yaml-cpp's
  // conversion rather than keeping an earlier value.
  config.camera_name = section["camera_name"].as<std::string>();
  config.uri = section["uri"].as<std::string>();
  config.timeout = section["timeout"].as<std::int32_t>();
}

void readAdapter(const YAML::Node& root, bool requireSections, AdapterConfig& adapter) {
  const YAML::Node section = root["adapter"];
  if (!section) {
    if (requireSections) throw std::runtime_error("Missing 'adapter' section in configuration");
    return;
  }
  // library is required only when sections are required, so an included file's adapter section may
  // leave it out.
  if (const YAML::Node library = section["library"]) {
    adapter.library = library.as<std::string>();
  } else if (requireSections) {
    throw std::runtime_error("Missing 'adapter.library' in configuration");
  }
  readIfPresent(section, "class", adapter.class_name);
  readIfPresent(section, "factory_symbol", adapter.factory_symbol);
  readIfPresent(section, "auto_connect", adapter.auto_connect);
  // Of the adapter strings, only profile gets environment expansion; class and factory_symbol are
  // taken as written.
  if (const auto profile = parseOptionalString(section, "profile")) adapter.profile = expandEnvVars(*profile);
  if (const YAML::Node preconfig = section["preconfig"]) overwriteEntries(adapter.preconfig, preconfig);
  if (const YAML::Node properties = section["properties"]) overwriteEntries(adapter.properties, properties);
}

void readHttpServer(const YAML::Node& section, HttpServerConfig& http) {
  readIfPresent(section, "host", http.host);
  readIfPresent(section, "port", http.port);
  // Credentials are checked and expanded while loading, so an unset variable stops the load.
  if (auto auth = parseOptionalString(section, "basic_auth")) http.basic_auth = expandCredentials(*auth);
  if (const YAML::Node origins = section["allowed_origins"]) http.allowed_origins = readStringList(origins);
  if (const YAML::Node hosts = section["allowed_hosts"]) http.allowed_hosts = readStringList(hosts);
  readIfPresent(section, "max_buffered_mb", http.max_buffered_mb);
}

void readWebInterface(const YAML::Node& section, WebInterfaceConfig& web) {
  readIfPresent(section, "enabled", web.enabled);
  readIfPresent(section, "max_image_width", web.max_image_width);
  readIfPresent(section, "max_image_height", web.max_image_height);
  readIfPresent(section, "max_fps", web.max_fps);
  readIfPresent(section, "compression", web.compression);
  readIfPresent(section, "quality", web.quality);
  readIfPresent(section, "stretch", web.stretch);
  readIfPresent(section, "stretch_percentiles", web.stretch_percentiles);
}

void readStreaming(const YAML::Node& section, StreamingConfig& streaming) {
  readIfPresent(section, "enabled", streaming.enabled);
  readIfPresent(section, "protocol", streaming.protocol);
  readIfPresent(section, "max_viewers", streaming.max_viewers);
}

// A plain scalar is a logical (true or false, as YAML 1.2 writes them: a filter named
// "Y" stays a text), a whole number, a real or else a text; a quoted one is always a
// text. A whole number beyond 64 bits is a real.
KeywordValue keywordValueOf(const std::string& name, const YAML::Node& node) {
  // Lists and maps are refused here, with the keyword's name in the message.
  if (!node.IsScalar()) {
    throw std::runtime_error("recording.keywords: the value of '" + name + "' is a text, a number, true or false");
  }
  const std::string& text = node.Scalar();
  // A plain scalar carries the tag "?", so any other tag means quoted text; '42' in quotes stays
  // the text 42.
  if (node.Tag() != "?") return KeywordValue(text);  // quoted
  // Only these three spellings of each word count, so yes, on or Y remain texts.
  for (const char* word : {"true", "True", "TRUE"}) {
    if (text == word) return KeywordValue(true);
  }
  for (const char* word : {"false", "False", "FALSE"}) {
    if (text == word) return KeywordValue(false);
  }
  // Text that ParseNumberText accepts becomes a number through numberKeywordValue; anything it
  // rejects stays a text.
  return common::ParseNumberText(text) ? numberKeywordValue(text) : KeywordValue(text);
}

// Entries of the file replace those of the same name; the rules for names and values
// are checked by validateConfig.
void overwriteKeywords(KeywordMap& keywords, const YAML::Node& node) {
  // An empty "keywords:" entry changes nothing.
  if (node.IsNull()) return;
  if (!node.IsMap()) throw std::runtime_error("recording.keywords must map keyword names to values");
  for (const auto& entry : node) {
    const std::string name = entry.first.as<std::string>();
    // A same-named keyword from an include is replaced by this file's value.
    keywords.insert_or_assign(name, keywordValueOf(name, entry.second));
  }
}

void readRecording(const YAML::Node& section, RecordingConfig& rec) {
  if (const auto directory = parseOptionalString(section, "directory"))
    rec.directory = expandEnvVars(*directory);
  readIfPresent(section, "format", rec.format);
  readIfPresent(section, "compression", rec.compression);
  readIfPresent(section, "file_id", rec.file_id);
  readIfPresent(section, "filename_pattern", rec.filename_pattern);
  readIfPresent(section, "nb_of_frames", rec.nb_of_frames);
  readIfPresent(section, "period", rec.period);
  readIfPresent(section, "max_size", rec.max_size);
  readIfPresent(section, "max_frames_buffer", rec.max_frames_buffer);
  readIfPresent(section, "max_buffer_mb", rec.max_buffer_mb);
  readIfPresent(section, "skip_silently", rec.skip_silently);
  readIfPresent(section, "overwrite_policy", rec.overwrite_policy);
  readIfPresent(section, "cube_timestamp_table", rec.cube_timestamp_table);
  readIfPresent(section, "trigger", rec.trigger);
  readIfPresent(section, "delay", rec.delay);
  readIfPresent(section, "start_time", rec.start_time);
  readIfPresent(section, "min_free_space_mb", rec.min_free_space_mb);
  // Keywords are merged into those from includes rather than replacing the whole map.
  if (const YAML::Node keywords = section["keywords"]) overwriteKeywords(rec.keywords, keywords);
}

void readLogging(const YAML::Node& section, LoggingConfig& logging) {
  readIfPresent(section, "level", logging.level);
  // The optional is assigned whole, so a present key replaces any file name an include set.
  if (auto file = parseOptionalString(section, "file")) logging.file = std::move(file);
  readIfPresent(section, "rotation", logging.rotation);
  readIfPresent(section, "max_files", logging.max_files);
}

void readSetup(const YAML::Node& section, SetupConfig& setup) {
  readIfPresent(section, "auto_adjust_expo_time_rate", setup.auto_adjust_expo_time_rate);
  readIfPresent(section, "auto_stop_acq_on_par_write", setup.auto_stop_acq_on_par_write);
  readIfPresent(section, "ignore_write_protected_pars", setup.ignore_write_protected_pars);
}

void readAcquisition(const YAML::Node& section, AcquisitionConfig& acquisition) {
  readIfPresent(section, "frame_queue_size", acquisition.frame_queue_size);
  readIfPresent(section, "skip_silently", acquisition.skip_silently);
}

void readTelemetry(const YAML::Node& section, TelemetryConfig& telemetry) {
  readIfPresent(section, "enabled", telemetry.enabled);
  readIfPresent(section, "disable_during_acquisition", telemetry.disable_during_acquisition);
  readIfPresent(section, "disable_during_recording", telemetry.disable_during_recording);
  readIfPresent(section, "sample_read_only_pars", telemetry.sample_read_only_pars);
  readIfPresent(section, "sampling_period", telemetry.sampling_period);
  if (const YAML::Node parameters = section["parameters"]) telemetry.parameters = readStringList(parameters);
  readIfPresent(section, "history_depth", telemetry.history_depth);
}

void readStatistics(const YAML::Node& section, StatisticsConfig& statistics) {
  readIfPresent(section, "enabled", statistics.enabled);
  readIfPresent(section, "window_size", statistics.window_size);
}

void readGui(const YAML::Node& section, GuiConfig& gui) {
  readIfPresent(section, "start_srv", gui.start_srv);
  readIfPresent(section, "auto_restart", gui.auto_restart);
  readIfPresent(section, "srv_config", gui.srv_config);
  readIfPresent(section, "log_level", gui.log_level);
  // log_file is a plain string, so an explicitly empty value here replaces an earlier one,
  // although mergeConfig would ignore it.
  if (auto logFile = parseOptionalString(section, "log_file")) gui.log_file = std::move(*logFile);
  readIfPresent(section, "restart_timeout", gui.restart_timeout);
  readIfPresent(section, "statistics_poll_period", gui.statistics_poll_period);
  // An include listing [A] followed by this file listing [B] gives [A, B].
  if (const YAML::Node primary = section["primary_parameters"]) {
    // Appended: the list may already hold entries from included files.
    for (auto& name : readStringList(primary)) gui.primary_parameters.push_back(std::move(name));
  }
}

// Runs `read` on the section `name` of `root` when the file has it.
template <typename Field, typename Reader>
void readOptionalSection(const YAML::Node& root, const char* name, Field& field, Reader read) {
  // Sections are checked only for presence; a section written with no body is still passed to its
  // reader.
  if (const YAML::Node section = root[name]) read(section, field);
}

}  // namespace

void readConfigSections(const YAML::Node& root, bool requireSections, ServerConfig& config) {
  // vistar and adapter come first and are the only sections that honour requireSections.
  readVistar(root, requireSections, config);
  readAdapter(root, requireSections, config.adapter);
  // set_values are overwritten entry by entry on top of those from includes; entries the file does
  // not name stay.
  if (const YAML::Node setValues = root["set_values"]) overwriteEntries(config.set_values, setValues);
  readOptionalSection(root, "http_server", config.http_server, readHttpServer);
  readOptionalSection(root, "web_interface", config.web_interface, readWebInterface);
  readOptionalSection(root, "streaming", config.streaming, readStreaming);
  readOptionalSection(root, "recording", config.recording, readRecording);
  readOptionalSection(root, "logging", config.logging, readLogging);
  readOptionalSection(root, "setup", config.setup, readSetup);
  readOptionalSection(root, "acquisition", config.acquisition, readAcquisition);
  readOptionalSection(root, "telemetry", config.telemetry, readTelemetry);
  readOptionalSection(root, "statistics", config.statistics, readStatistics);
  readOptionalSection(root, "gui", config.gui, readGui);
}

}  // namespace vistar::server
