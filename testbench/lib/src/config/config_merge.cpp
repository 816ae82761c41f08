/*
 * Merges a configuration loaded from an included file into the one being built, field by field.
 * Each helper applies one rule. Strings and lists overwrite when the incoming value is non-empty.
 * Numbers and choice strings overwrite when they differ from a fresh record's value. Booleans
 * change only in one direction. Optionals overwrite when present. Maps gain only keys they lack.
 * Includes are merged in order before the including file's own sections are read, so a later
 * include wins for scalar settings, while the first include to name a map key keeps it.
 */
#include <optional>
#include <string>
#include <vector>

#include "vistar/server/config_loader.hpp"

namespace vistar::server {

namespace {

// A setting counts as "set" in `other` when it differs from what a fresh record holds.
// Settings left at their default therefore never overwrite what an earlier file supplied.

void mergeNonEmpty(std::string& target, const std::string& other) {
  // An empty string counts as unset, so an include can never clear a string that an earlier file
  // set.
  if (!other.empty()) target = other;
}

void mergeNonDefault(std::string& target, const std::string& other, const std::string& fallback) {
  // Both an empty text and the default text leave the target alone. For example, with fallback
  // "a", an incoming "b" replaces the target, but "a" or "" keeps an earlier include's value.
  if (!other.empty() && other != fallback) target = other;
}

template <typename Number>
void mergeNonDefault(Number& target, Number other, Number fallback) {
  // An include cannot set a value back to its default. With a default of 8, an incoming 8 leaves a
  // target of 16 from an earlier file unchanged.
  if (other != fallback) target = other;
}

void mergeNonDefault(std::vector<double>& target, const std::vector<double>& other,
                     const std::vector<double>& fallback) {
  // The list replaces the target only when it differs from the default in length or in any
  // element.
  if (other != fallback) target = other;
}

void mergeTurnedOff(bool& target, bool other) {
  // Merging can only clear this flag. A false in the incoming file wins and a true changes
  // nothing, so once an include clears it, no later include sets it again.
  if (!other) target = false;
}

void mergeTurnedOn(bool& target, bool other) {
  // The mirror rule: merging can only set this flag, and once an include sets it, no later include
  // clears it.
  if (other) target = true;
}

void mergePresent(std::optional<std::string>& target, const std::optional<std::string>& other) {
  // A present value, even an empty string, replaces the target; an absent one leaves it alone.
  if (other) target = other;
}

// Entries already in `target` stay; only new keys are added.
void mergeMissingEntries(StringMap& target, const StringMap& other) {
  // emplace keeps the existing value on a duplicate key. With target {gain: 1} and other {gain: 2,
  // mode: x}, the result is {gain: 1, mode: x}.
  for (const auto& [key, value] : other) target.emplace(key, value);
}

void mergeNonEmptyList(std::vector<std::string>& target, const std::vector<std::string>& other) {
  // A non-empty list replaces the whole target; nothing is appended.
  if (!other.empty()) target = other;
}

void mergeAdapter(AdapterConfig& t, const AdapterConfig& o, const AdapterConfig& d) {
  mergeNonEmpty(t.library, o.library);
  mergeNonEmpty(t.class_name, o.class_name);
  mergeNonDefault(t.factory_symbol, o.factory_symbol, d.factory_symbol);
  mergeNonEmpty(t.profile, o.profile);
  // Earlier includes keep their preconfig and properties entries; the including file's own adapter
  // section later overwrites them entry by entry.
  mergeMissingEntries(t.preconfig, o.preconfig);
  mergeMissingEntries(t.properties, o.properties);
  // auto_connect is taken from the top-level file only.
}

void mergeSetup(SetupConfig& t, const SetupConfig& o) {
  // Setup mixes both flag rules: the first flag can only be cleared by an include, the other two
  // only set.
  mergeTurnedOff(t.auto_adjust_expo_time_rate, o.auto_adjust_expo_time_rate);
  mergeTurnedOn(t.auto_stop_acq_on_par_write, o.auto_stop_acq_on_par_write);
  mergeTurnedOn(t.ignore_write_protected_pars, o.ignore_write_protected_pars);
}

void mergeHttpServer(HttpServerConfig& t, const HttpServerConfig& o, const HttpServerConfig& d) {
  mergeNonDefault(t.host, o.host, d.host);
  mergeNonDefault(t.port, o.port, d.port);
  // basic_auth is optional, so an include that names it replaces earlier credentials even when its
  // value is empty.
  mergePresent(t.basic_auth, o.basic_auth);
  mergeNonEmptyList(t.allowed_origins, o.allowed_origins);
  mergeNonEmptyList(t.allowed_hosts, o.allowed_hosts);
  mergeNonDefault(t.max_buffered_mb, o.max_buffered_mb, d.max_buffered_mb);
}

void mergeWebInterface(WebInterfaceConfig& t, const WebInterfaceConfig& o, const WebInterfaceConfig& d) {
  mergeTurnedOff(t.enabled, o.enabled);
  mergeNonDefault(t.max_image_width, o.max_image_width, d.max_image_width);
  mergeNonDefault(t.max_image_height, o.max_image_height, d.max_image_height);
  mergeNonDefault(t.max_fps, o.max_fps, d.max_fps);
  mergeNonDefault(t.compression, o.compression, d.compression);
  mergeNonDefault(t.quality, o.quality, d.quality);
  mergeNonDefault(t.stretch, o.stretch, d.stretch);
  mergeNonDefault(t.stretch_percentiles, o.stretch_percentiles, d.stretch_percentiles);
}

void mergeStreaming(StreamingConfig& t, const StreamingConfig& o, const StreamingConfig& d) {
  // streaming.enabled can only be switched on by an include, unlike web_interface.enabled above,
  // which can only be switched off.
  mergeTurnedOn(t.enabled, o.enabled);
  mergeNonDefault(t.protocol, o.protocol, d.protocol);
  mergeNonDefault(t.max_viewers, o.max_viewers, d.max_viewers);
}

void mergeAcquisition(AcquisitionConfig& t, const AcquisitionConfig& o, const AcquisitionConfig& d) {
  mergeNonDefault(t.frame_queue_size, o.frame_queue_size, d.frame_queue_size);
  mergeTurnedOff(t.skip_silently, o.skip_silently);
}

void mergeRecording(RecordingConfig& t, const RecordingConfig& o, const RecordingConfig& d) {
  mergeNonEmpty(t.directory, o.directory);
  mergeNonDefault(t.format, o.format, d.format);
  mergeNonDefault(t.compression, o.compression, d.compression);
  mergeNonDefault(t.file_id, o.file_id, d.file_id);
  mergeNonDefault(t.filename_pattern, o.filename_pattern, d.filename_pattern);
  mergeNonDefault(t.nb_of_frames, o.nb_of_frames, d.nb_of_frames);
  mergeNonDefault(t.period, o.period, d.period);
  mergeNonDefault(t.max_size, o.max_size, d.max_size);
  mergeNonDefault(t.max_frames_buffer, o.max_frames_buffer, d.max_frames_buffer);
  mergeNonDefault(t.max_buffer_mb, o.max_buffer_mb, d.max_buffer_mb);
  mergeTurnedOff(t.skip_silently, o.skip_silently);
  mergeNonDefault(t.overwrite_policy, o.overwrite_policy, d.overwrite_policy);
  mergeTurnedOn(t.cube_timestamp_table, o.cube_timestamp_table);
  mergeNonDefault(t.trigger, o.trigger, d.trigger);
  mergeNonDefault(t.delay, o.delay, d.delay);
  mergeNonEmpty(t.start_time, o.start_time);
  mergeNonDefault(t.min_free_space_mb, o.min_free_space_mb, d.min_free_space_mb);
  // The same first-wins rule as mergeMissingEntries, applied to the keyword map.
  for (const auto& [name, value] : o.keywords) t.keywords.emplace(name, value);  // entries already set stay
}

void mergeTelemetry(TelemetryConfig& t, const TelemetryConfig& o, const TelemetryConfig& d) {
  mergeTurnedOff(t.enabled, o.enabled);
  mergeNonDefault(t.sampling_period, o.sampling_period, d.sampling_period);
  mergeTurnedOn(t.disable_during_acquisition, o.disable_during_acquisition);
  mergeTurnedOn(t.disable_during_recording, o.disable_during_recording);
  mergeTurnedOff(t.sample_read_only_pars, o.sample_read_only_pars);
  // A non-empty parameter list from the include replaces the whole list gathered so far.
  mergeNonEmptyList(t.parameters, o.parameters);
  mergeNonDefault(t.history_depth, o.history_depth, d.history_depth);
}

void mergeStatistics(StatisticsConfig& t, const StatisticsConfig& o, const StatisticsConfig& d) {
  mergeTurnedOff(t.enabled, o.enabled);
  mergeNonDefault(t.window_size, o.window_size, d.window_size);
}

void mergeLogging(LoggingConfig& t, const LoggingConfig& o, const LoggingConfig& d) {
  mergeNonDefault(t.level, o.level, d.level);
  mergePresent(t.file, o.file);
  mergeNonDefault(t.rotation, o.rotation, d.rotation);
  mergeNonDefault(t.max_files, o.max_files, d.max_files);
}

void mergeGui(GuiConfig& t, const GuiConfig& o, const GuiConfig& d) {
  mergeTurnedOff(t.start_srv, o.start_srv);
  mergeNonEmpty(t.srv_config, o.srv_config);
  mergeTurnedOff(t.auto_restart, o.auto_restart);
  mergeNonDefault(t.restart_timeout, o.restart_timeout, d.restart_timeout);
  mergeNonDefault(t.log_level, o.log_level, d.log_level);
  mergeNonEmpty(t.log_file, o.log_file);
  mergeNonDefault(t.statistics_poll_period, o.statistics_poll_period, d.statistics_poll_period);
  // Replaced whole here, while readGui later appends the including file's own list to the merged
  // result.
  mergeNonEmptyList(t.primary_parameters, o.primary_parameters);
}

}  // namespace

void mergeConfig(ServerConfig& target, const ServerConfig& other) {
  // A fresh ServerConfig supplies the values each setting is compared against, so changing a
  // record's default changes which values count as set.
  const ServerConfig defaults;
  mergeNonEmpty(target.camera_name, other.camera_name);
  mergeNonEmpty(target.uri, other.uri);
  mergeNonDefault(target.timeout, other.timeout, defaults.timeout);
  mergeAdapter(target.adapter, other.adapter, defaults.adapter);
  // On duplicate set_values keys the earliest file keeps its entry; the including file's own
  // set_values later overwrite it.
  mergeMissingEntries(target.set_values, other.set_values);
  // initial_set_values is not merged: loadConfig takes it from set_values at the end.
  mergeSetup(target.setup, other.setup);
  mergeHttpServer(target.http_server, other.http_server, defaults.http_server);
  mergeWebInterface(target.web_interface, other.web_interface, defaults.web_interface);
  mergeStreaming(target.streaming, other.streaming, defaults.streaming);
  mergeAcquisition(target.acquisition, other.acquisition, defaults.acquisition);
  mergeRecording(target.recording, other.recording, defaults.recording);
  mergeTelemetry(target.telemetry, other.telemetry, defaults.telemetry);
  mergeStatistics(target.statistics, other.statistics, defaults.statistics);
  mergeLogging(target.logging, other.logging, defaults.logging);
  mergeGui(target.gui, other.gui, defaults.gui);
}

}  // namespace vistar::server
