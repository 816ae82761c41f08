/*
 * Checks that a StreamManager, whether its config enables streaming or not, refuses start() and
 * never reports streaming, before or after stop().
 */
#include <gtest/gtest.h>

#include "vistar/server/stream_manager.hpp"

using vistar::server::StreamingConfig;
using vistar::server::StreamManager;

TEST(StreamManager, NeverStreamsWhateverItsSettings) {
  for (const bool enabled : {false, true}) {
    StreamingConfig config;
    config.enabled = enabled;
    StreamManager manager(config);
    EXPECT_FALSE(manager.start());
    EXPECT_FALSE(manager.isStreaming());
    manager.stop();
    EXPECT_FALSE(manager.isStreaming());
  }
}
