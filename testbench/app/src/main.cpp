// vistarServer: runs one camera server until SIGINT or SIGTERM.

#include <getopt.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "nubra/fnd/log.hpp"
#include "vistar/common/find_file.hpp"
#include "vistar/server/browser_address.hpp"
#include "vistar/server/camera_server.hpp"
#include "vistar/server/config_loader.hpp"

namespace {

// Written only by the signal handler and polled by the main loop; atomic so the handler's store is
// seen by the loop.
std::atomic<bool> g_shutdown{false};

// Stores the flag and does nothing else, keeping the handler to work that is allowed inside a
// signal handler.
void handle_signal(int) { g_shutdown.exchange(true); }

void printHelp(const char* program) {
  std::cout << "Usage: " << program << " [OPTIONS]\n"
            << "\nOptions:\n"
            << "  -h [ --help ]                  Print help messages\n"
            << "  -c [ --config ] arg            Configuration filename\n"
            << "  -l [ --log-level ] arg         Log level: ERROR, WARNING, INFO, DEBUG, TRACE\n"
            << "                                 or \"<logger>=<level>[,<logger>=<level>]\"\n"
            << "  --list-loggers                 List defined loggers and exit\n"
            << "  -v [ --verbose ]               Print log messages to stdout (console)\n"
            << "  -p [ --log-property-file ] arg Log property filename\n";
  std::cout.flush();
}

// Case-insensitive, so "warn" and "Warning" both give kWarning. Any other text, including the
// "<logger>=<level>" form shown in the help, falls back to kInfo without a warning.
int levelFromText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text == "TRACE") return nubra::fnd::kTrace;
  if (text == "DEBUG") return nubra::fnd::kDebug;
  if (text == "INFO") return nubra::fnd::kInfo;
  if (text == "WARNING" || text == "WARN") return nubra::fnd::kWarning;
  if (text == "ERROR") return nubra::fnd::kError;
  if (text == "OFF") return nubra::fnd::kOff;
  return nubra::fnd::kInfo;
}

// Sleeps 200 ms; an interrupted sleep goes on with the time left.
void sleepStep() {
  // 200 ms bounds how long a stop request waits before the loop notices the flag.
  timespec request{0, 200000000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string config_path;
  std::string log_level;
  std::string log_property_file;  // accepted, not used
  bool list_loggers = false;
  bool verbose = false;

  // Above any char value, so --list-loggers, which has no short form, cannot collide with a short
  // option's code.
  enum { kListLoggers = 1000 };
  const option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"config", required_argument, nullptr, 'c'},
      {"log-level", required_argument, nullptr, 'l'},
      {"list-loggers", no_argument, nullptr, kListLoggers},
      {"verbose", no_argument, nullptr, 'v'},
      {"log-property-file", required_argument, nullptr, 'p'},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  // A repeated -c, -l or -p keeps the last value given.
  while ((opt = getopt_long(argc, argv, "hc:l:vp:", long_options, nullptr)) != -1) {
    switch (opt) {
      case 'h':
        printHelp(argv[0]);
        return 0;
      case 'c': config_path = optarg; break;
      case 'l': log_level = optarg; break;
      case 'v': verbose = true; break;
      case 'p': log_property_file = optarg; break;
      case kListLoggers: list_loggers = true; break;
      // getopt_long returns '?' for an unknown option or a missing argument, after printing its
      // own message.
      default:
        printHelp(argv[0]);
        return 1;
    }
  }

  // Checked before --list-loggers is honoured, so listing loggers also needs -c.
  if (config_path.empty()) {
    std::cerr << "Error: Configuration file is required (-c/--config)\n";
    printHelp(argv[0]);
    return 1;
  }

  try {
    if (list_loggers) {
      std::cout << "Available loggers: vistar\n";
      return 0;
    }
    nubra::fnd::InstallLogger(nubra::fnd::MakeStdoutLogger());
    if (verbose) nubra::fnd::Log().level = nubra::fnd::kDebug;

    // An empty result means the file was not found.
    const std::string found = vistar::common::FindFile(config_path, "");
    if (found.empty()) {
      LOG_ERROR("Configuration file not found: {}", config_path);
      return 1;
    }
    LOG_INFO("Loading configuration from: {}", found);
    // An exception from loading or validating ends in the catch below with exit code 1.
    auto config = std::make_unique<vistar::server::ServerConfig>(vistar::server::loadConfig(found, true, ""));
    vistar::server::validateConfig(*config);
    LOG_INFO("Configuration validated successfully");

    // The command-line level overrides the configured one and is applied after validation, so
    // validateConfig never sees it.
    if (!log_level.empty()) config->logging.level = log_level;
    nubra::fnd::Log().level = levelFromText(config->logging.level);

    // Caught from here on: a stop asked for while the server starts is carried out, in
    // order, as soon as the start is complete.
    std::signal(SIGINT, handle_signal);
    std::signal(SIGTERM, handle_signal);
    LOG_INFO("Starting camera server: {}", config->camera_name);
    auto server = std::make_unique<vistar::server::CameraServer>(*config);
    if (!server->start()) {
      LOG_ERROR("Failed to start server");
      return 1;
    }
    LOG_INFO("Server started successfully");
    // The port really bound and a host a browser can reach (not a wildcard).
    LOG_INFO("HTTP interface: {} (open it in a browser)",
             vistar::server::browserAddress(config->http_server.host, server->httpPort()));

    LOG_INFO("Press Ctrl+C (or send SIGTERM) to stop...");
    while (!g_shutdown.load()) sleepStep();

    LOG_INFO("Shutdown requested, stopping server...");
    // Stopped explicitly, and before the server object is destroyed on return.
    server->stop();
    LOG_INFO("Server stopped");
    return 0;
  } catch (const std::exception& e) {
    LOG_ERROR("Error: {}", e.what());
    return 1;
  }
}
