#pragma once
// Sends a hand-written HTTP request to a loopback port and returns what came back,
// for requests an HTTP client library will not make (odd methods, upgrades, bodies
// cut short).

#include <string>

namespace vistar::test {

// Writes `request` as it is and returns the response's status line and headers.
std::string rawHttpHeaders(int port, const std::string& request);

// Writes `request`; with `end_sending`, then shuts down the sending side (the server
// reads an end of stream). Returns every byte the server sends until it closes the
// connection, or until nothing came for `wait_ms`.
std::string rawHttpExchange(int port, const std::string& request, bool end_sending, int wait_ms = 5000);

// The status code of a response text ("HTTP/1.1 401 ..." gives 401), or -1.
int statusOf(const std::string& response);

// The body of a response text: what follows the blank line after the headers.
std::string bodyOf(const std::string& response);

// A TCP connection to 127.0.0.1:port that sends nothing unless told to; closed when
// destroyed.
class IdleConnection {
 public:
  explicit IdleConnection(int port);
  ~IdleConnection();
  IdleConnection(IdleConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  IdleConnection& operator=(IdleConnection&&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Every byte that arrives until the server closes the connection (`closed` true) or
  // nothing came for `wait_ms` (`closed` false).
  std::string receive(int wait_ms, bool& closed);
  // What arrives until it contains `marker`, the server closes the connection, or
  // nothing came for `wait_ms`.
  std::string receiveUntil(const std::string& marker, int wait_ms);
  // True when the server has closed the connection (a read gives end of stream or an
  // error within `wait_ms`).
  bool closedByServer(int wait_ms);

 private:
  int fd_ = -1;
};

}  // namespace vistar::test
