/*
 * Tests loadConfig on single files: reading every section and key, defaults when sections are left
 * out, the required sections, wrapping of yaml-cpp errors, environment expansion, and how scalars
 * become strings or booleans. ConfigLoader adds expectErrors, which runs a table of bad files
 * through the loader and compares each message either whole or by its prefix. Tests that set
 * environment variables unset them right after loading. This keeps later tests from seeing those
 * values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config_files.hpp"

namespace {

using vistar::server::loadConfig;
using vistar::server::ServerConfig;
using vistar::server::StringMap;
using vistar::test::kRequiredSections;
using List = std::vector<std::string>;

// prefixOnly is used where the text after the prefix comes from yaml-cpp and is not fixed by these
// tests.
struct ErrorCase {
  const char* name;
  std::string content;
  std::string expected;  // the whole message, or its beginning when `prefixOnly`
  bool prefixOnly;
};

class ConfigLoader : public vistar::test::ConfigFilesTest {
 protected:
  // Writes each case to `fileName` and checks the message of loading it as the top-level file.
  void expectErrors(const std::vector<ErrorCase>& cases, const std::string& fileName) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Every case writes to the same file name and overwrites the previous content; `message`
      // stays empty when nothing is thrown, so such a case fails the comparison.
      write(fileName, c.content);
      std::string message;
      try {
        loadConfig(path(fileName), true, "");
      } catch (const std::runtime_error& e) {
        message = e.what();
      }
      if (c.prefixOnly) {
        // rfind(x, 0) == 0 is a starts-with test, and the size check below it also demands text
        // after the prefix.
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
        EXPECT_GT(message.size(), c.expected.size()) << "yaml-cpp's own message follows";
      } else {
        EXPECT_EQ(message, c.expected);
      }
    }
  }
};

// Holds every key the loader reads plus an unknown section, which must not make loading fail.
// `noise: null` and the two variable references test conversion and expansion.
const char* const kEverySection = R"(
vistar:
  camera_name: Lab camera
  uri: emu://7
  timeout: 25
adapter:
  library: libvistar_emulator_adapter.so
  class: EmulatorAdapter
  factory_symbol: MakeAdapter
  auto_connect: true
  profile: ${VISTAR_T_PROFILE_DIR}/lab.xml
  preconfig:
    PixelFormat: Mono16
    Width: 1024
  properties:
    sensor_width: 4096
    noise: null
set_values:
  ExposureTime: 1500.5
  Gain: 2
  TestPattern: StarField
http_server:
  host: 127.0.0.1
  port: 9090
  basic_auth: "user:secret"
  allowed_hosts: [camera.lab, Camera-2]
  max_buffered_mb: 64
web_interface:
  enabled: false
  max_image_width: 800
  max_image_height: 600
  max_fps: 12
  quality: 70
  compression: jpeg
  stretch: percentile
  stretch_percentiles: [1, 99.9]
streaming:
  enabled: true
  protocol: ws
recording:
  directory: ${VISTAR_T_DATA_DIR}/rec
  format: fits-cube
  compression: rice
  file_id: Lab
  filename_pattern: ${file_id}_${frame_id}.fits
  nb_of_frames: 50
  period: 0.5
  max_size: 2048
  max_frames_buffer: 300
  max_buffer_mb: 512
  min_free_space_mb: 0
  skip_silently: false
  overwrite_policy: overwrite
  cube_timestamp_table: true
  trigger: delayed
  delay: 3
  start_time: "2030-01-02T03:04:05"
logging:
  level: DEBUG
  file: /var/log/vistar.log
  rotation: weekly
  max_files: 3
setup:
  auto_adjust_expo_time_rate: false
  auto_stop_acq_on_par_write: true
  ignore_write_protected_pars: true
acquisition:
  frame_queue_size: 32
  skip_silently: false
telemetry:
  enabled: false
  disable_during_acquisition: true
  disable_during_recording: true
  sample_read_only_pars: false
  sampling_period: 0.25
  parameters: [DeviceTemperature, Gain]
  history_depth: 50
statistics:
  enabled: false
  window_size: 20
gui:
  start_srv: false
  auto_restart: false
  srv_config: srv.yaml
  log_level: WARNING
  log_file: gui.log
  restart_timeout: 9
  statistics_poll_period: 1.5
  primary_parameters: [ExposureTime, Gain]
unknown_section:
  anything: 1
)";

// The variables must exist before load, since expansion happens while loading; they are removed
// right afterwards.
TEST_F(ConfigLoader, ReadsEverySectionAndKey) {
  ::setenv("VISTAR_T_PROFILE_DIR", "/profiles", 1);
  ::setenv("VISTAR_T_DATA_DIR", "/data", 1);
  write("full.yaml", kEverySection);
  const ServerConfig c = load("full.yaml");
  ::unsetenv("VISTAR_T_PROFILE_DIR");
  ::unsetenv("VISTAR_T_DATA_DIR");

  EXPECT_EQ(c.camera_name, "Lab camera");
  EXPECT_EQ(c.uri, "emu://7");
  EXPECT_EQ(c.timeout, 25);

  EXPECT_EQ(c.adapter.library, "libvistar_emulator_adapter.so");
  EXPECT_EQ(c.adapter.class_name, "EmulatorAdapter");
  EXPECT_EQ(c.adapter.factory_symbol, "MakeAdapter");
  EXPECT_TRUE(c.adapter.auto_connect);
  EXPECT_EQ(c.adapter.profile, "/profiles/lab.xml");
  EXPECT_EQ(c.adapter.preconfig, (StringMap{{"PixelFormat", "Mono16"}, {"Width", "1024"}}));
  // `noise: null` comes back as the text "null", and the map is compared in key order.
  EXPECT_EQ(c.adapter.properties, (StringMap{{"noise", "null"}, {"sensor_width", "4096"}}));

  const StringMap setValues{{"ExposureTime", "1500.5"}, {"Gain", "2"}, {"TestPattern", "StarField"}};
  EXPECT_EQ(c.set_values, setValues);
  EXPECT_EQ(c.initial_set_values, setValues);

  EXPECT_EQ(c.http_server.host, "127.0.0.1");
  EXPECT_EQ(c.http_server.port, 9090);
  EXPECT_EQ(c.http_server.basic_auth, std::optional<std::string>("user:secret"));
  EXPECT_EQ(c.http_server.allowed_hosts, (std::vector<std::string>{"camera.lab", "Camera-2"}));
  EXPECT_EQ(c.http_server.max_buffered_mb, 64);

  EXPECT_FALSE(c.web_interface.enabled);
  EXPECT_EQ(c.web_interface.max_image_width, 800);
  EXPECT_EQ(c.web_interface.max_image_height, 600);
  EXPECT_EQ(c.web_interface.max_fps, 12);
  EXPECT_EQ(c.web_interface.quality, 70);
  EXPECT_EQ(c.web_interface.compression, "jpeg");
  EXPECT_EQ(c.web_interface.stretch, "percentile");
  EXPECT_EQ(c.web_interface.stretch_percentiles, (std::vector<double>{1, 99.9}));

  EXPECT_TRUE(c.streaming.enabled);
  EXPECT_EQ(c.streaming.protocol, "ws");

  EXPECT_EQ(c.recording.directory, "/data/rec");
  EXPECT_EQ(c.recording.format, "fits-cube");
  EXPECT_EQ(c.recording.compression, "rice");
  EXPECT_EQ(c.recording.file_id, "Lab");
  // Placeholders of the form ${...} stay literal here, because only the profile and the recording
  // directory are expanded.
  EXPECT_EQ(c.recording.filename_pattern, "${file_id}_${frame_id}.fits") << "not expanded";
  EXPECT_EQ(c.recording.nb_of_frames, 50);
  EXPECT_EQ(c.recording.period, 0.5);
  EXPECT_EQ(c.recording.max_size, 2048);
  EXPECT_EQ(c.recording.max_frames_buffer, 300);
  EXPECT_EQ(c.recording.max_buffer_mb, 512);
  EXPECT_EQ(c.recording.min_free_space_mb, 0);
  EXPECT_FALSE(c.recording.skip_silently);
  EXPECT_EQ(c.recording.overwrite_policy, "overwrite");
  EXPECT_TRUE(c.recording.cube_timestamp_table);
  EXPECT_EQ(c.recording.trigger, "delayed");
  EXPECT_EQ(c.recording.delay, 3);
  EXPECT_EQ(c.recording.start_time, "2030-01-02T03:04:05");

  EXPECT_EQ(c.logging.level, "DEBUG");
  EXPECT_EQ(c.logging.file, std::optional<std::string>("/var/log/vistar.log"));
  EXPECT_EQ(c.logging.rotation, "weekly");
  EXPECT_EQ(c.logging.max_files, 3);

  EXPECT_FALSE(c.setup.auto_adjust_expo_time_rate);
  EXPECT_TRUE(c.setup.auto_stop_acq_on_par_write);
  EXPECT_TRUE(c.setup.ignore_write_protected_pars);

  EXPECT_EQ(c.acquisition.frame_queue_size, 32);
  EXPECT_FALSE(c.acquisition.skip_silently);

  EXPECT_FALSE(c.telemetry.enabled);
  EXPECT_TRUE(c.telemetry.disable_during_acquisition);
  EXPECT_TRUE(c.telemetry.disable_during_recording);
  EXPECT_FALSE(c.telemetry.sample_read_only_pars);
  EXPECT_EQ(c.telemetry.sampling_period, 0.25);
  EXPECT_EQ(c.telemetry.parameters, (List{"DeviceTemperature", "Gain"}));
  EXPECT_EQ(c.telemetry.history_depth, 50);

  EXPECT_FALSE(c.statistics.enabled);
  EXPECT_EQ(c.statistics.window_size, 20);

  EXPECT_FALSE(c.gui.start_srv);
  EXPECT_FALSE(c.gui.auto_restart);
  EXPECT_EQ(c.gui.srv_config, "srv.yaml");
  EXPECT_EQ(c.gui.log_level, "WARNING");
  EXPECT_EQ(c.gui.log_file, "gui.log");
  EXPECT_EQ(c.gui.restart_timeout, 9);
  EXPECT_EQ(c.gui.statistics_poll_period, 1.5);
  EXPECT_EQ(c.gui.primary_parameters, (List{"ExposureTime", "Gain"}));
}

TEST_F(ConfigLoader, OnlyTheRequiredSectionsLeaveTheDefaults) {
  write("minimal.yaml", kRequiredSections);
  const ServerConfig c = load("minimal.yaml");
  // A default-constructed ServerConfig is the reference, so most defaults are not written into the
  // test; the one exception is max_buffered_mb, which is fixed at 256.
  const ServerConfig d;
  EXPECT_EQ(c.camera_name, "cam");
  EXPECT_EQ(c.adapter.library, "libemu.so");
  EXPECT_EQ(c.adapter.factory_symbol, d.adapter.factory_symbol);
  EXPECT_EQ(c.http_server.port, d.http_server.port);
  EXPECT_FALSE(c.http_server.basic_auth);
  EXPECT_TRUE(c.http_server.allowed_hosts.empty());
  EXPECT_EQ(c.http_server.max_buffered_mb, 256);
  EXPECT_FALSE(c.logging.file);
  EXPECT_EQ(c.recording.filename_pattern, d.recording.filename_pattern);
  EXPECT_TRUE(c.set_values.empty());
  EXPECT_TRUE(c.initial_set_values.empty());
}

// Keys with nothing after the colon are YAML null: a null section, map or list counts as empty,
// but the string field log_file becomes the text "null".
TEST_F(ConfigLoader, EmptyEntriesCountAsEmpty) {
  write("empty_entries.yaml", std::string(kRequiredSections) +
                                  "http_server:\n"
                                  "set_values:\n"
                                  "telemetry:\n"
                                  "  parameters:\n"
                                  "gui:\n"
                                  "  primary_parameters:\n"
                                  "  log_file:\n");
  const ServerConfig c = load("empty_entries.yaml");
  EXPECT_EQ(c.http_server.port, 8080);
  EXPECT_TRUE(c.set_values.empty());
  EXPECT_TRUE(c.telemetry.parameters.empty());
  EXPECT_TRUE(c.gui.primary_parameters.empty());
  EXPECT_EQ(c.gui.log_file, "null") << "a null scalar read as a string";
}

// The checks run in the order vistar, adapter, adapter.library, so an empty file or one holding
// only a comment fails at the first of them.
TEST_F(ConfigLoader, MissingRequiredSections) {
  const char* const vistar = "vistar:\n  camera_name: cam\n  uri: emu://0\n  timeout: 10\n";
  expectErrors(
      {
          {"empty file", "", "Missing 'vistar' section in configuration", false},
          {"only a comment", "# nothing\n", "Missing 'vistar' section in configuration", false},
          {"no vistar", "adapter:\n  library: x.so\n", "Missing 'vistar' section in configuration", false},
          {"no adapter", vistar, "Missing 'adapter' section in configuration", false},
          {"no library", std::string(vistar) + "adapter:\n  class: X\n",
           "Missing 'adapter.library' in configuration", false},
      },
      "top.yaml");
}

// With false as the second argument the required sections are not demanded; an empty file yields
// the defaults, such as port 8080.
TEST_F(ConfigLoader, IncludedFilesMayLackEverySection) {
  write("empty.yaml", "");
  write("partial.yaml", "adapter:\n  class: X\nhttp_server:\n  port: 9000\n");
  EXPECT_EQ(loadConfig(path("empty.yaml"), false, "").http_server.port, 8080);
  const ServerConfig c = loadConfig(path("partial.yaml"), false, "");
  EXPECT_EQ(c.adapter.class_name, "X");
  EXPECT_EQ(c.http_server.port, 9000);
}

// The required sections must be in the top file's own text, and getting them through an include
// does not count.
TEST_F(ConfigLoader, TopLevelFileMustHoldTheRequiredSectionsItself) {
  write("base.yaml", kRequiredSections);
  write("no_vistar.yaml", "includes: [base.yaml]\nadapter:\n  library: x.so\n");
  write("no_library.yaml",
        "includes: [base.yaml]\nvistar:\n  camera_name: c\n  uri: u\n  timeout: 1\n"
        "adapter:\n  class: X\n");
  EXPECT_EQ(loadError("no_vistar.yaml"), "Missing 'vistar' section in configuration");
  EXPECT_EQ(loadError("no_library.yaml"), "Missing 'adapter.library' in configuration");
}

// Only the missing-timeout case checks the whole message; the others check the prefix, since the
// rest is worded by yaml-cpp.
TEST_F(ConfigLoader, YamlErrorsAreWrapped) {
  const std::string vistar = "vistar:\n  camera_name: cam\n  uri: emu://0\n";
  const std::string required = kRequiredSections;
  const std::string prefix = "YAML parsing error: ";
  expectErrors(
      {
          {"missing timeout", vistar + "adapter:\n  library: x.so\n",
           prefix + "invalid node; first invalid key: \"timeout\"", false},
          {"missing camera_name", "vistar:\n  uri: u\n  timeout: 1\nadapter:\n  library: x.so\n", prefix,
           true},
          {"timeout not an integer", vistar + "  timeout: soon\nadapter:\n  library: x.so\n", prefix, true},
          {"timeout fractional", vistar + "  timeout: 1.5\nadapter:\n  library: x.so\n", prefix, true},
          {"port out of range", required + "http_server:\n  port: 99999999999\n", prefix, true},
          {"boolean", required + "web_interface:\n  enabled: maybe\n", prefix, true},
          {"double", required + "recording:\n  period: fast\n", prefix, true},
          {"string from a sequence", required + "recording:\n  directory: [a, b]\n", prefix, true},
          {"syntax error", "vistar: [unclosed\n", prefix, true},
          {"bad indentation", "vistar:\n  camera_name: a\n uri: b\n", prefix, true},
          {"section is a scalar", required + "http_server: 5\n", prefix, true},
          {"top level is a scalar", "just text\n", prefix, true},
          {"sequence under set_values", required + "set_values:\n  Gain: [1, 2]\n", prefix, true},
          {"mapping under preconfig", required + "  preconfig:\n    A: {b: 1}\n", prefix, true},
          {"set_values is a sequence", required + "set_values: [a, b]\n", prefix, true},
          {"set_values is a scalar", required + "set_values: Gain\n", prefix, true},
          {"telemetry.parameters is a scalar", required + "telemetry:\n  parameters: Gain\n", prefix, true},
          {"stretch_percentiles is a scalar", required + "web_interface:\n  stretch_percentiles: 5\n", prefix, true},
          {"stretch_percentiles not numbers", required + "web_interface:\n  stretch_percentiles: [low, high]\n",
           prefix, true},
          {"nested list element", required + "gui:\n  primary_parameters: [a, [b]]\n", prefix, true},
          {"includes is a scalar", "includes: base.yaml\n" + required, prefix, true},
      },
      "bad.yaml");
}

// A file that cannot be opened gets the same "YAML parsing error: " prefix, not a message of its
// own.
TEST_F(ConfigLoader, MissingFileIsAYamlError) {
  const std::string message = loadError("does_not_exist.yaml");
  EXPECT_EQ(message.rfind("YAML parsing error: ", 0), 0u) << message;
}

// Scalars keep their written form: "2.50" keeps its trailing zero, true stays text, ~ becomes
// "null" and the quotes are dropped.
TEST_F(ConfigLoader, SetValuesAreStoredAsTextAndCopiedToInitialSetValues) {
  write("values.yaml",
        std::string(kRequiredSections) +
            "set_values:\n  Gain: 2\n  Rate: 2.50\n  Enabled: true\n  Name: \"quoted\"\n  Empty: ~\n");
  const ServerConfig c = load("values.yaml");
  const StringMap expected{
      {"Empty", "null"}, {"Enabled", "true"}, {"Gain", "2"}, {"Name", "quoted"}, {"Rate", "2.50"}};
  EXPECT_EQ(c.set_values, expected);
  EXPECT_EQ(c.initial_set_values, expected);
}

// Only adapter.profile and recording.directory are expanded, in both the $NAME and ${NAME} forms;
// the same references in other fields stay literal.
TEST_F(ConfigLoader, EnvironmentIsExpandedOnlyInProfileAndRecordingDirectory) {
  ::setenv("VISTAR_T_ROOT", "/srv", 1);
  write("env.yaml",
        "vistar:\n  camera_name: $VISTAR_T_ROOT\n  uri: ${VISTAR_T_ROOT}\n  timeout: 1\n"
        "adapter:\n  library: ${VISTAR_T_ROOT}/lib.so\n  profile: ${VISTAR_T_ROOT}/p.xml\n"
        "recording:\n  directory: $VISTAR_T_ROOT/rec\n  start_time: $VISTAR_T_ROOT\n");
  const ServerConfig c = load("env.yaml");
  ::unsetenv("VISTAR_T_ROOT");
  EXPECT_EQ(c.adapter.profile, "/srv/p.xml");
  EXPECT_EQ(c.recording.directory, "/srv/rec");
  EXPECT_EQ(c.camera_name, "$VISTAR_T_ROOT");
  EXPECT_EQ(c.uri, "${VISTAR_T_ROOT}");
  EXPECT_EQ(c.adapter.library, "${VISTAR_T_ROOT}/lib.so");
  EXPECT_EQ(c.recording.start_time, "$VISTAR_T_ROOT");
}

// basic_auth is expanded as well: ${NAME} takes the variable, $$ gives one $, and an unset
// variable is an error that names the key and the variable.
TEST_F(ConfigLoader, CredentialsComeFromTheEnvironmentWhenNamed) {
  ::setenv("VISTAR_T_AUTH", "op:s3cret", 1);
  ::unsetenv("VISTAR_T_NO_AUTH");
  // A case with null `credentials` and a non-null `error` is one whose load must fail.
  const struct {
    const char* name;
    const char* value;  // of http_server.basic_auth in the file
    const char* credentials;
    const char* error;  // the whole message, when loading fails
  } cases[] = {
      {"from the environment", "\"${VISTAR_T_AUTH}\"", "op:s3cret", nullptr},
      {"written in the file", "\"op:pw\"", "op:pw", nullptr},
      {"a dollar written twice", "\"op:pa$$word\"", "op:pa$word", nullptr},
      {"a variable that is not set", "\"${VISTAR_T_NO_AUTH}\"", nullptr,
       "http_server.basic_auth: the environment variable VISTAR_T_NO_AUTH is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values are quoted in the YAML so that ${...} and $$ reach the loader as plain text.
    write("auth.yaml", std::string(kRequiredSections) + "http_server:\n  basic_auth: " + c.value + "\n");
    if (c.error == nullptr) {
      EXPECT_EQ(load("auth.yaml").http_server.basic_auth, std::optional<std::string>(c.credentials));
      continue;
    }
    try {
      load("auth.yaml");
      // This line is reached only when a case that should fail loads without an error.
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  ::unsetenv("VISTAR_T_AUTH");
}

// yes/no, on/off and the capitalised True must all parse as booleans, not as text.
TEST_F(ConfigLoader, BooleanSpellingsOfYaml) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"true", true}, {"false", false}, {"yes", true},  {"no", false},
      {"on", true},   {"off", false},   {"True", true},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    write("bools.yaml", std::string(kRequiredSections) + "streaming:\n  enabled: " + text + "\n");
    EXPECT_EQ(load("bools.yaml").streaming.enabled, value);
  }
}

}  // namespace
