#include "raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace vistar::test {
namespace {

// Returns a connected descriptor or -1; the socket is closed when connect fails.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE. A
  // short write counts as failure and is not retried.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

std::string rawHttpHeaders(int port, const std::string& request) {
  const int fd = connectLoopback(port);
  if (fd < 0) return {};
  // Each recv waits at most 2 s, so a server that never finishes its headers cannot hang the test;
  // whatever arrived by then is returned.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string response;
  if (sendAll(fd, request)) {
    char buffer[1024];
    // Stops at the header terminator or after 64 KiB. A 1024-byte chunk may reach past the
    // terminator, so the result can hold the start of the body.
    while (response.find("\r\n\r\n") == std::string::npos && response.size() < 65536) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return response;
}

std::string rawHttpExchange(int port, const std::string& request, bool end_sending, int wait_ms) {
  const int fd = connectLoopback(port);
  if (fd < 0) return {};
  std::string response;
  if (sendAll(fd, request)) {
    // The server then reads end of stream after the request, as with a body that is cut short.
    if (end_sending) ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // A poll time-out or error ends the loop; wait_ms bounds each quiet gap, not the whole
      // exchange.
      if (::poll(&p, 1, wait_ms) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return response;
}

int statusOf(const std::string& response) {
  // The three status digits sit at offsets 9–11: in "HTTP/1.1 401 Unauthorized" they give "401". A
  // reply of fewer than 12 characters, or one that does not start with "HTTP/1.", gives -1.
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return -1;
  return std::atoi(response.substr(9, 3).c_str());
}

std::string bodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  // The +4 skips "\r\n\r\n"; with no terminator the body is empty.
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// fd_ stays -1 when the connection fails, and every method checks it.
IdleConnection::IdleConnection(int port) : fd_(connectLoopback(port)) {}

IdleConnection::~IdleConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool IdleConnection::send(const std::string& bytes) { return fd_ >= 0 && sendAll(fd_, bytes); }

std::string IdleConnection::receive(int wait_ms, bool& closed) {
  std::string received;
  // Only an end of stream or a read error sets closed; a quiet gap of wait_ms leaves it false.
  closed = false;
  char buffer[4096];
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

std::string IdleConnection::receiveUntil(const std::string& marker, int wait_ms) {
  std::string received;
  char buffer[4096];
  while (fd_ >= 0 && received.find(marker) == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

bool IdleConnection::closedByServer(int wait_ms) {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  // A time-out means the connection is still open. If data arrived instead, one byte of it is
  // consumed and false is returned.
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char byte;
  return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace vistar::test
