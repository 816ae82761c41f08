/*
 * Checks how mergeConfig combines two ServerConfig records, one rule at a time. Each table pairs a
 * dotted path, used only in trace output, with an accessor lambda, and groups the fields by the
 * merge rule the tests expect. The merged helper starts from two default records and sets one
 * field in each. It then merges the second record into the first and reads that field back, so no
 * other field can affect the result. defaultOf reads a field from a fresh record to get the
 * default that several rules compare against. A ServerConfig field is covered here only if it is
 * listed in the table whose rule it follows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vistar/server/config_loader.hpp"

namespace {

using vistar::server::mergeConfig;
using vistar::server::ServerConfig;
using vistar::server::StringMap;

// Holds the accessor as a plain function pointer, which works because the lambdas the FIELD macro
// builds capture nothing.
template <typename T>
struct Field {
  const char* name;
  T& (*of)(ServerConfig&);
};

// One field of the record: its path for messages and an accessor.
#define FIELD(type, path) \
  Field<type> { #path, [](ServerConfig& c) -> type& { return c.path; } }

// These are strings whose default is empty. A non-empty incoming value replaces the target's
// value, and an empty one leaves it alone.
const std::vector<Field<std::string>> kStringsWithEmptyDefault = {
    FIELD(std::string, camera_name),          FIELD(std::string, uri),
    FIELD(std::string, adapter.library),      FIELD(std::string, adapter.class_name),
    FIELD(std::string, adapter.profile),      FIELD(std::string, recording.directory),
    FIELD(std::string, recording.start_time), FIELD(std::string, gui.srv_config),
    FIELD(std::string, gui.log_file),
};

// These are strings with a default value. An incoming value is copied only when it is neither
// empty nor equal to the field's own default, so restating the default cannot undo an earlier
// setting.
const std::vector<Field<std::string>> kStringsWithDefault = {
    FIELD(std::string, adapter.factory_symbol),
    FIELD(std::string, http_server.host),
    FIELD(std::string, web_interface.compression),
    FIELD(std::string, web_interface.stretch),
    FIELD(std::string, streaming.protocol),
    FIELD(std::string, recording.format),
    FIELD(std::string, recording.compression),
    FIELD(std::string, recording.file_id),
    FIELD(std::string, recording.filename_pattern),
    FIELD(std::string, recording.overwrite_policy),
    FIELD(std::string, recording.trigger),
    FIELD(std::string, logging.level),
    FIELD(std::string, logging.rotation),
    FIELD(std::string, gui.log_level),
};

// These integers are copied whenever the incoming value differs from the field's default. Zero
// counts as a real value unless it is the default.
const std::vector<Field<std::int32_t>> kIntegers = {
    FIELD(std::int32_t, timeout),
    FIELD(std::int32_t, http_server.port),
    FIELD(std::int32_t, http_server.max_buffered_mb),
    FIELD(std::int32_t, web_interface.max_image_width),
    FIELD(std::int32_t, web_interface.max_image_height),
    FIELD(std::int32_t, web_interface.max_fps),
    FIELD(std::int32_t, web_interface.quality),
    FIELD(std::int32_t, recording.nb_of_frames),
    FIELD(std::int32_t, recording.max_size),
    FIELD(std::int32_t, recording.max_frames_buffer),
    FIELD(std::int32_t, recording.max_buffer_mb),
    FIELD(std::int32_t, recording.min_free_space_mb),
    FIELD(std::int32_t, recording.delay),
    FIELD(std::int32_t, acquisition.frame_queue_size),
    FIELD(std::int32_t, telemetry.history_depth),
    FIELD(std::int32_t, statistics.window_size),
    FIELD(std::int32_t, logging.max_files),
    FIELD(std::int32_t, gui.restart_timeout),
};

// These doubles follow the same rule as the integers: the default is ignored and any other value
// replaces the target's value.
const std::vector<Field<double>> kDoubles = {
    FIELD(double, recording.period),
    FIELD(double, telemetry.sampling_period),
    FIELD(double, gui.statistics_poll_period),
};

// For booleans that default to true, only an incoming false is copied. Once either record says
// false, the result is false.
const std::vector<Field<bool>> kBooleansDefaultTrue = {
    FIELD(bool, setup.auto_adjust_expo_time_rate),
    FIELD(bool, web_interface.enabled),
    FIELD(bool, acquisition.skip_silently),
    FIELD(bool, recording.skip_silently),
    FIELD(bool, telemetry.enabled),
    FIELD(bool, telemetry.sample_read_only_pars),
    FIELD(bool, statistics.enabled),
    FIELD(bool, gui.start_srv),
    FIELD(bool, gui.auto_restart),
};

// This is the mirror case: only an incoming true is copied, so a true in either record wins.
const std::vector<Field<bool>> kBooleansDefaultFalse = {
    FIELD(bool, setup.auto_stop_acq_on_par_write),
    FIELD(bool, setup.ignore_write_protected_pars),
    FIELD(bool, streaming.enabled),
    FIELD(bool, recording.cube_timestamp_table),
    FIELD(bool, telemetry.disable_during_acquisition),
    FIELD(bool, telemetry.disable_during_recording),
};

// An optional is copied whenever it holds a value, even an empty string, and is ignored when it is
// nullopt.
const std::vector<Field<std::optional<std::string>>> kOptionalStrings = {
    FIELD(std::optional<std::string>, http_server.basic_auth),
    FIELD(std::optional<std::string>, logging.file),
};

// Maps are unioned. Keys already in the target keep their values, and only keys the target lacks
// are added.
const std::vector<Field<StringMap>> kMaps = {
    FIELD(StringMap, adapter.preconfig),
    FIELD(StringMap, adapter.properties),
    FIELD(StringMap, set_values),
};

// A non-empty incoming list replaces the target's list completely. An empty incoming list leaves
// it untouched.
const std::vector<Field<std::vector<std::string>>> kLists = {
    FIELD(std::vector<std::string>, http_server.allowed_origins),
    FIELD(std::vector<std::string>, http_server.allowed_hosts),
    FIELD(std::vector<std::string>, telemetry.parameters),
    FIELD(std::vector<std::string>, gui.primary_parameters),
};

#undef FIELD

// Merges `other` into `target` and returns the field's value in the result.
template <typename T>
T merged(const Field<T>& field, const T& targetValue, const T& otherValue) {
  // Both records start from defaults, so the only difference the merge can see is the field under
  // test.
  ServerConfig target;
  ServerConfig other;
  field.of(target) = targetValue;
  field.of(other) = otherValue;
  // The result is read back from target, because the merge writes into target.
  mergeConfig(target, other);
  return field.of(target);
}

template <typename T>
T defaultOf(const Field<T>& field) {
  // A freshly constructed record supplies the default value that the default-sensitive rules test
  // against.
  ServerConfig defaults;
  return field.of(defaults);
}

TEST(ConfigMerge, StringsWithEmptyDefaultAreCopiedWhenNotEmpty) {
  for (const auto& field : kStringsWithEmptyDefault) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(merged<std::string>(field, "target", "other"), "other");
    EXPECT_EQ(merged<std::string>(field, "target", ""), "target");
  }
}

TEST(ConfigMerge, StringsWithDefaultAreCopiedWhenNeitherEmptyNorDefault) {
  for (const auto& field : kStringsWithDefault) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(merged<std::string>(field, "target", "other"), "other");
    EXPECT_EQ(merged<std::string>(field, "target", ""), "target");
    // Passing the default itself must not overwrite. For adapter.factory_symbol, merging
    // "CreateAdapter" over "target" leaves "target".
    EXPECT_EQ(merged<std::string>(field, "target", defaultOf(field)), "target");
  }
}

TEST(ConfigMerge, NumbersAreCopiedWhenNotDefault) {
  for (const auto& field : kIntegers) {
    SCOPED_TRACE(field.name);
    const std::int32_t fallback = defaultOf(field);
    // For http_server.port, whose default is 8080, the target is 8081. An incoming 8082 wins,
    // while an incoming 8080 leaves 8081.
    EXPECT_EQ(merged(field, fallback + 1, fallback + 2), fallback + 2);
    EXPECT_EQ(merged(field, fallback + 1, fallback), fallback + 1);
    // Zero must overwrite, so port 0 replaces 8081. If a field's default were 0, the probe would
    // use -1 instead so that it still differs from the default.
    EXPECT_EQ(merged(field, fallback + 1, 0 == fallback ? -1 : 0), 0 == fallback ? -1 : 0);
  }
  for (const auto& field : kDoubles) {
    SCOPED_TRACE(field.name);
    const double fallback = defaultOf(field);
    // Exact equality holds because the expected value is the same sum that was stored.
    EXPECT_EQ(merged(field, fallback + 1.0, fallback + 0.25), fallback + 0.25);
    EXPECT_EQ(merged(field, fallback + 1.0, fallback), fallback + 1.0);
  }
}

TEST(ConfigMerge, BooleansAreCopiedOnlyAwayFromTheirDefault) {
  for (const auto& field : kBooleansDefaultTrue) {
    SCOPED_TRACE(field.name);
    EXPECT_FALSE(merged(field, true, false));
    EXPECT_FALSE(merged(field, false, true)) << "an earlier false stays";
    // Agreeing values stay as they are.
    EXPECT_TRUE(merged(field, true, true));
  }
  for (const auto& field : kBooleansDefaultFalse) {
    SCOPED_TRACE(field.name);
    EXPECT_TRUE(merged(field, false, true));
    EXPECT_TRUE(merged(field, true, false)) << "an earlier true stays";
    // Two falses stay false, so the rule never invents a true.
    EXPECT_FALSE(merged(field, false, false));
  }
}

TEST(ConfigMerge, OptionalStringsAreCopiedWhenPresent) {
  using Opt = std::optional<std::string>;
  for (const auto& field : kOptionalStrings) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(merged<Opt>(field, Opt("target"), Opt("other")), Opt("other"));
    EXPECT_EQ(merged<Opt>(field, Opt("target"), Opt("")), Opt("")) << "present, even empty";
    EXPECT_EQ(merged<Opt>(field, Opt("target"), std::nullopt), Opt("target"));
    // When neither record holds a value, the result stays empty rather than becoming an empty
    // string.
    EXPECT_EQ(merged<Opt>(field, std::nullopt, std::nullopt), std::nullopt);
  }
}

TEST(ConfigMerge, MapsGainOnlyNewKeys) {
  for (const auto& field : kMaps) {
    SCOPED_TRACE(field.name);
    // Key "a" is in both maps and keeps the target's "1". Key "b" is new and is added. Key "c" is
    // only in the target and survives.
    EXPECT_EQ(merged<StringMap>(field, {{"a", "1"}, {"c", "3"}}, {{"a", "9"}, {"b", "2"}}),
              (StringMap{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_EQ(merged<StringMap>(field, {{"a", "1"}}, {}), (StringMap{{"a", "1"}}));
  }
}

TEST(ConfigMerge, ListsAreReplacedWhenNotEmpty) {
  using List = std::vector<std::string>;
  for (const auto& field : kLists) {
    SCOPED_TRACE(field.name);
    // The list is replaced, not appended to, so the result has one element rather than three.
    EXPECT_EQ(merged<List>(field, {"y", "z"}, {"x"}), List{"x"});
    EXPECT_EQ(merged<List>(field, {"y", "z"}, {}), (List{"y", "z"}));
  }
}

TEST(ConfigMerge, StretchPercentilesAreCopiedWhenNotDefault) {
  using Percentiles = std::vector<double>;
  // This field is built inline rather than taken from a table, because its rule differs from
  // kLists.
  const Field<Percentiles> field{"web_interface.stretch_percentiles",
                                 [](ServerConfig& c) -> Percentiles& { return c.web_interface.stretch_percentiles; }};
  // The next check relies on this exact default.
  EXPECT_EQ(defaultOf(field), (Percentiles{0.5, 99.5}));
  EXPECT_EQ(merged<Percentiles>(field, {1, 99}, {2, 98}), (Percentiles{2, 98}));
  EXPECT_EQ(merged<Percentiles>(field, {1, 99}, {0.5, 99.5}), (Percentiles{1, 99})) << "the default never overwrites";
  // Unlike the kLists fields, an empty incoming list does overwrite here.
  EXPECT_EQ(merged<Percentiles>(field, {1, 99}, {}), Percentiles{}) << "an empty list is kept for validation";
}

// These two fields are excluded from merging: an incoming value is ignored in either direction.
TEST(ConfigMerge, AutoConnectAndInitialSetValuesAreNotMerged) {
  ServerConfig target;
  ServerConfig other;
  other.adapter.auto_connect = true;
  other.initial_set_values = {{"Gain", "2"}};
  mergeConfig(target, other);
  EXPECT_FALSE(target.adapter.auto_connect);
  EXPECT_TRUE(target.initial_set_values.empty());

  // The reverse direction also holds: an incoming false does not clear a target's true.
  target.adapter.auto_connect = true;
  other.adapter.auto_connect = false;
  mergeConfig(target, other);
  EXPECT_TRUE(target.adapter.auto_connect);
}

// Merging a default record must change nothing. Each field set here stands for a different rule
// and holds a value away from its default.
TEST(ConfigMerge, MergingADefaultRecordChangesNothing) {
  ServerConfig target;
  target.camera_name = "cam";
  target.http_server.port = 9000;
  target.web_interface.enabled = false;
  target.streaming.enabled = true;
  target.logging.file = "log.txt";
  target.set_values = {{"Gain", "2"}};
  target.telemetry.parameters = {"DeviceTemperature"};
  // The record is copied first so that each field can be compared with its value before the merge.
  const ServerConfig before = target;
  mergeConfig(target, ServerConfig());
  EXPECT_EQ(target.camera_name, before.camera_name);
  EXPECT_EQ(target.http_server.port, before.http_server.port);
  EXPECT_EQ(target.web_interface.enabled, before.web_interface.enabled);
  EXPECT_EQ(target.streaming.enabled, before.streaming.enabled);
  EXPECT_EQ(target.logging.file, before.logging.file);
  EXPECT_EQ(target.set_values, before.set_values);
  EXPECT_EQ(target.telemetry.parameters, before.telemetry.parameters);
}

}  // namespace
