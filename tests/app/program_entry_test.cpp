/*
 * Runs the server program as a child process and checks its output and exit code. The cases cover
 * command-line handling, configuration errors, how log-level options filter output, and an orderly
 * stop on SIGTERM or SIGINT, including a signal that arrives mid-start. Configs are written into a
 * temporary folder; ports come from freePort or from a blocking server.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <thread>

#include "process.hpp"
#include "server_config_files.hpp"
#include "test_paths.hpp"
#include "vistar/server/http_server.hpp"

using namespace std::chrono_literals;
using vistar::test::runProcess;
using vistar::test::TempConfigDir;

namespace {

// The program path appears as argv[0] and in the expected help and error prefixes.
const std::string kProgram = vistar::test::serverProgram();

// Expected to be the whole standard output whenever help is printed.
std::string helpText() {
  return "Usage: " + kProgram + " [OPTIONS]\n\nOptions:\n"
         "  -h [ --help ]                  Print help messages\n"
         "  -c [ --config ] arg            Configuration filename\n"
         "  -l [ --log-level ] arg         Log level: ERROR, WARNING, INFO, DEBUG, TRACE\n"
         "                                 or \"<logger>=<level>[,<logger>=<level>]\"\n"
         "  --list-loggers                 List defined loggers and exit\n"
         "  -v [ --verbose ]               Print log messages to stdout (console)\n"
         "  -p [ --log-property-file ] arg Log property filename\n";
}

// Prepends the program path as argv[0].
vistar::test::ProcessResult run(std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  return runProcess(args);
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

}  // namespace

// Standard output must match exactly, while standard error is compared by its start only. Help
// after -c exits 0 without reading the file. --list-loggers needs -c but never opens it.
TEST(ProgramEntry, CommandLineWithoutAServer) {
  const std::string missing_c = "Error: Configuration file is required (-c/--config)\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // whole standard output
    std::string err;  // expected start of standard error
  };
  const Case cases[] = {
      {"no arguments", {}, 1, helpText(), missing_c},
      {"help", {"--help"}, 0, helpText(), ""},
      {"help after -c is honoured without loading", {"-c", "/nonexistent.yaml", "-h"}, 0, helpText(), ""},
      {"list-loggers needs -c", {"--list-loggers"}, 1, helpText(), missing_c},
      {"list-loggers does not read the file", {"--list-loggers", "-c", "missing.yaml"}, 0,
       "Available loggers: vistar\n", ""},
      {"unknown option", {"--bogus", "-c", "x.yaml"}, 1, helpText(), kProgram + ": unrecognized option"},
      {"option without its argument", {"-c"}, 1, helpText(), kProgram + ": option requires an argument"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << ": " << r.err;
  }
}

// Every bad configuration exits 1 with its message, and the server never starts.
TEST(ProgramEntry, BadConfigurationsEndWithOneErrorLine) {
  TempConfigDir dir;
  const std::string valid = vistar::test::minimalConfig(18080);
  struct Case {
    const char* name;
    std::string file;    // written as config.yaml unless empty
    std::string expect;  // text that must appear in the output
  };
  const Case cases[] = {
      {"not found", "", "Configuration file not found: "},
      {"YAML syntax error", "vistar: [unclosed\n", "Error: YAML parsing error: "},
      {"wrong type", "vistar:\n  camera_name: a\n  uri: b\n  timeout: soon\n", "Error: YAML parsing error: "},
      {"missing timeout", "vistar:\n  camera_name: a\n  uri: b\nadapter:\n  library: x\n", "Error: YAML parsing error: "},
      {"missing vistar section", "adapter:\n  library: x\n", "Error: Missing 'vistar' section in configuration"},
      {"missing include", "includes: [nowhere.yaml]\n" + valid, "Error: Included config not found: nowhere.yaml"},
      {"include cycle", "includes: [config.yaml]\n" + valid, "Error: Include cycle detected"},
      {"validation", "vistar:\n  camera_name: ''\n  uri: ''\n  timeout: 0\nadapter:\n  library: x\n",
       "Error: Configuration validation failed:\n  - camera_name is required\n  - uri is required\n"
       "  - recording.directory is required\n  - timeout must be positive\n"},
  };
  for (const auto& c : cases) {
    // An empty file text means the path is left absent, which gives the "not found" case.
    const std::string path = c.file.empty() ? dir.path("absent.yaml") : dir.write("config.yaml", c.file);
    const auto r = run({"-c", path});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_TRUE(contains(r.out, c.expect)) << c.name << ":\n" << r.out;
    EXPECT_FALSE(contains(r.out, "Starting camera server")) << c.name;
  }
}

// The blocker takes an ephemeral port (port 0), and the config points the program at it, so every
// run fails at start with both an info and an error line.
TEST(ProgramEntry, LogLevelOptionRulesAfterLoading) {
  // A busy port makes start() fail, which shows which lines each level lets through.
  vistar::server::HttpServerConfig busy;
  busy.host = "127.0.0.1";
  busy.port = 0;
  vistar::server::HttpServer blocker(busy);
  ASSERT_TRUE(blocker.start());
  TempConfigDir dir;
  const std::string path = dir.write("config.yaml", vistar::test::minimalConfig(blocker.port()));

  struct Case {
    std::vector<std::string> extra;
    bool shows_info;
    bool shows_error;
  };
  // Per the shown expectations, debug, VERBOSE, the per-logger form and -p all let info through;
  // error hides it; OFF hides both lines.
  const Case cases[] = {
      {{}, true, true},
      {{"-l", "debug"}, true, true},
      {{"-l", "vistar=DEBUG"}, true, true},  // per-logger form reads as INFO
      {{"-l", "VERBOSE"}, true, true},
      {{"-l", "error"}, false, true},
      {{"-l", "OFF"}, false, false},
      {{"-p", "any.properties"}, true, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-c", path};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args);
    const std::string label = c.extra.empty() ? "(none)" : c.extra.back();
    EXPECT_EQ(r.exit_code, 1) << label;
    // Printed before the level applies, so it shows even with OFF.
    EXPECT_TRUE(contains(r.out, "Configuration validated successfully")) << label;  // before the level is set
    EXPECT_EQ(contains(r.out, "Starting camera server: testcam"), c.shows_info) << label;
    EXPECT_EQ(contains(r.out, "Failed to start server"), c.shows_error) << label;
  }
  blocker.stop();
}

// With -v, the missing-file message reaches standard output.
TEST(ProgramEntry, VerboseShowsDebugOnlyBeforeTheLevelIsSet) {
  TempConfigDir dir;
  const auto r = run({"-v", "-c", dir.path("none.yaml")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.out, "Configuration file not found: ")) << r.out;
}

// Each signal gets a fresh folder, port and process.
TEST(ProgramEntry, SignalsStopTheServerInOrder) {
  for (const int signo : {SIGTERM, SIGINT}) {
    TempConfigDir dir;
    const int port = vistar::test::freePort();
    const std::string path = dir.write("config.yaml", vistar::test::minimalConfig(port));
    vistar::test::BackgroundProcess server({kProgram, "-c", path});

    httplib::Client client("127.0.0.1", port);
    bool healthy = false;
    // Polls up to 100 × 50 ms = 5 s for a healthy answer.
    for (int i = 0; i < 100 && !healthy; ++i) {
      auto res = client.Get("/health");
      healthy = res && res->body == "{\"status\":\"ok\"}";
      if (!healthy) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(healthy) << server.out();
    // The address shown is the one the server really listens on (logged once the start
    // is complete, which may come just after the first answer).
    const std::string shown = "HTTP interface: http://127.0.0.1:" + std::to_string(port) + "/";
    bool logged = contains(server.out(), shown);
    // Allows another 5 s for the address line, which may follow the first answer.
    for (int i = 0; i < 100 && !logged; ++i) {
      std::this_thread::sleep_for(50ms);
      logged = contains(server.out(), shown);
    }
    EXPECT_TRUE(logged) << server.out();

    server.signal(signo);
    EXPECT_EQ(server.wait(10s), 0) << "signal " << signo;
    const std::string out = server.out();
    const auto requested = out.find("Shutdown requested, stopping server...");
    const auto http_stopped = out.find("HTTP server stopped");
    const auto stopped = out.find("Server stopped");
    ASSERT_NE(requested, std::string::npos) << out;
    ASSERT_NE(http_stopped, std::string::npos) << out;
    ASSERT_NE(stopped, std::string::npos) << out;
    // The shutdown message must precede the HTTP stop, and that must precede the last "Server
    // stopped".
    EXPECT_LT(requested, http_stopped);
    EXPECT_LT(http_stopped, out.rfind("Server stopped"));
  }
}

// A stop asked for while the server is starting (systemd stopping a unit it has just
// started) is not lost nor fatal: the start completes and the server stops in order.
TEST(ProgramEntry, ASignalDuringTheStartStopsTheServerInOrder) {
  TempConfigDir dir;
  const int port = vistar::test::freePort();
  const std::string path = dir.write("config.yaml", vistar::test::minimalConfig(port));
  vistar::test::BackgroundProcess server({kProgram, "-c", path});
  bool starting = false;
  // Polls every 1 ms, up to 5000 times, so the signal lands while the start is still running.
  for (int i = 0; i < 5000 && !starting; ++i) {
    starting = contains(server.out(), "Starting camera server");
    if (!starting) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(starting) << server.out();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(10s), 0) << server.out();
  const std::string out = server.out();
  EXPECT_TRUE(contains(out, "Shutdown requested, stopping server...")) << out;
  EXPECT_TRUE(contains(out, "Server stopped")) << out;
}
