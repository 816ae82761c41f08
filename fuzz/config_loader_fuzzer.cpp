// Fuzzes the configuration loader with arbitrary YAML text: it either gives a
// configuration (which validation then accepts or refuses with a message) or throws a
// std::exception with a message; nothing else (no crash, no other exception).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/silent_logger.hpp"
#include "vistar/server/config_loader.hpp"
#include "vistar/server/server_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    nubra::fnd::InstallLogger(std::make_unique<vistar::fuzz::SilentLogger>());
    return "/dev/shm/vistar_config_fuzz_" + std::to_string(::getpid()) + ".yaml";
  }();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const vistar::server::ServerConfig config = vistar::server::loadConfig(path, true, "");
    vistar::server::validateConfig(config);
  } catch (const std::exception& e) {
    if (std::string(e.what()).empty()) std::abort();  // every refusal says why
  }
  return 0;
}
