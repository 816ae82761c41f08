/*
 * Test helpers for server programs. TempConfigDir makes a folder unique to the process and
 * instance, writes named files into it and deletes it all on destruction. minimalConfig builds a
 * valid YAML config for a given port with no camera connection, and freePort finds a loopback
 * port.
 */
#pragma once
// Configuration files for server tests, written into a temporary folder.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vistar::test {

class TempConfigDir {
 public:
  // The pid keeps parallel test processes apart; the counter keeps several folders in one process
  // apart.
  TempConfigDir() {
    dir_ = std::filesystem::temp_directory_path() /
           ("vistar_app_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
  }
  // Deletes the folder and everything written to it.
  ~TempConfigDir() { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) const {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(path) << text;
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  // A function-local static counter, shared by every instance.
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
};

// A valid configuration that needs no camera.
inline std::string minimalConfig(int port, const std::string& extra = "") {
  // auto_connect is false, so no camera is opened. extra is appended at top level, after the
  // recording section.
  return "vistar:\n  camera_name: testcam\n  uri: emulator://0\n  timeout: 5\n"
         "adapter:\n  library: libvistar_emulator_adapter.so\n  auto_connect: false\n"
         "http_server:\n  host: 127.0.0.1\n  port: " + std::to_string(port) + "\n"
         "recording:\n  directory: /tmp/vistar_test_recordings\n" + extra;
}

// A loopback port that was free a moment ago.
inline int freePort() {
  // Binding to port 0 lets the kernel choose a port. Closing frees it, so another process may take
  // it before the test binds.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vistar::test
