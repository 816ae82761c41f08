/*
 * Keeps a copy of the streaming configuration; start and isStreaming report false, and stop does
 * nothing.
 */
#include "vistar/server/stream_manager.hpp"

namespace vistar::server {

StreamManager::StreamManager(const StreamingConfig& config) : config_(config) {}

bool StreamManager::start() { return false; }

void StreamManager::stop() {}

bool StreamManager::isStreaming() const { return false; }

}  // namespace vistar::server
