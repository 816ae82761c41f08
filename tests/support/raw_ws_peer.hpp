#pragma once
// A WebSocket peer on a bare socket, for clients that misbehave: ones that send junk,
// stop reading, or vanish in the middle of a message.

#include <cstddef>
#include <string>

namespace vistar::test {

class RawWsPeer {
 public:
  // Connects to 127.0.0.1:port and upgrades `path`. A receive_buffer above 0 shrinks
  // the socket's receive buffer first, so that a peer that stops reading stalls soon.
  RawWsPeer(int port, const std::string& path, int receive_buffer = 0);
  ~RawWsPeer();
  RawWsPeer(const RawWsPeer&) = delete;
  RawWsPeer& operator=(const RawWsPeer&) = delete;

  bool upgraded() const { return upgraded_; }
  // Reads up to `count` bytes (waiting at most 5 s for each piece); the number read.
  std::size_t read(std::size_t count);
  bool send(const std::string& bytes);
  // Closes with a reset: the server's next write on this connection fails.
  void resetClose();

 private:
  int fd_ = -1;
  bool upgraded_ = false;
};

}  // namespace vistar::test
