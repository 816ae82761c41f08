#pragma once
// A streaming manager kept for interface compatibility. Live streaming is done by
// the camera server's publisher and its /stream WebSocket route; this class does
// nothing: it never streams.

#include "vistar/server/server_config.hpp"

namespace vistar::server {

class StreamManager {
 public:
  explicit StreamManager(const StreamingConfig& config);

  // Always false: this manager never starts a stream.
  bool start();
  void stop();
  bool isStreaming() const;

 private:
  StreamingConfig config_;
};

}  // namespace vistar::server
