/*
 * Connects to loopback, performs the WebSocket upgrade by hand, and records whether a 101 answer
 * came. After that the socket carries only the raw bytes the test writes. read counts incoming
 * bytes and discards them, and resetClose aborts the connection. SO_RCVTIMEO, set in the
 * constructor, limits every blocking recv to 5 s.
 */
#include "raw_ws_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vistar::test {

RawWsPeer::RawWsPeer(int port, const std::string& path, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  // Set before connect, since the receive window the socket offers is settled during the TCP
  // handshake.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval timeout{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor stays open and upgraded_ stays false; the destructor closes it.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!send(request)) return;
  std::string response;
  char c;
  while (response.find("\r\n\r\n") == std::string::npos && response.size() < 8192) {
    if (::recv(fd_, &c, 1, 0) != 1) return;  // byte by byte: nothing past the headers is consumed
    response += c;
  }
  // Only a reply that starts with "HTTP/1.1 101" counts as upgraded.
  upgraded_ = response.rfind("HTTP/1.1 101", 0) == 0;
}

RawWsPeer::~RawWsPeer() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t RawWsPeer::read(std::size_t count) {
  char buffer[65536];
  std::size_t total = 0;
  while (fd_ >= 0 && total < count) {
    // The request size is capped at what is still wanted, so no more than count bytes are taken. A
    // close, an error or a 5 s silence ends the loop early.
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - total), 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

bool RawWsPeer::send(const std::string& bytes) {
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void RawWsPeer::resetClose() {
  if (fd_ < 0) return;
  // Linger on with a zero timeout makes close send a reset instead of a normal shutdown and drop
  // any unsent data.
  linger option{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd_);
  // Later send and read calls, and the destructor, then do nothing.
  fd_ = -1;
}

}  // namespace vistar::test
