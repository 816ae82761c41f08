// /stream: one text message per published frame to every client; clients that leave,
// misbehave or stall are dropped without disturbing the others or the publisher.

#include <gtest/gtest.h>

#include "live_view_fixture.hpp"
#include "raw_http.hpp"
#include "raw_ws_peer.hpp"
#include "ws_client.hpp"

using namespace std::chrono_literals;
using namespace vistar::test;
namespace dt = nubra::fnd::datatype;

namespace {

constexpr auto kWait = 20s;  // generous: sanitizer builds are slow

const char* const kRawMessage =
    "{\"status\":\"ok\",\"width\":2,\"height\":2,\"frame_id\":41,\"datatype\":\"UInt16\",\"encoding\":\"raw\","
    "\"bytes_per_pixel\":2,\"image\":\"KSorLC0uLzA=\",\"frame_width\":2,\"frame_height\":2,\"stretch\":\"minmax\"}";

class StreamTest : public LiveViewTest {
 protected:
  bool waitForClients(std::size_t count) {
    return waitUntil([&] { return Access::publisher(*server_).streamClientCount() == count; });
  }
};

}  // namespace

TEST_F(StreamTest, EveryClientGetsEachPublishedFrameAndAClosedOneIsRemoved) {
  auto& server = startServer(liveViewConfig());
  WsClient a(server.httpPort(), "/stream");
  WsClient b(server.httpPort(), "/stream");
  WsClient c(server.httpPort(), "/stream");
  ASSERT_TRUE(a.connected() && b.connected() && c.connected()) << a.error();
  ASSERT_TRUE(waitForClients(3));
  EXPECT_EQ(log_->count("WebSocket client connected"), 3u);

  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  for (WsClient* client : {&a, &b, &c}) {
    ASSERT_TRUE(client->waitForMessages(1, kWait));
    EXPECT_EQ(client->messages()[0], kRawMessage);
  }

  a.close();
  ASSERT_TRUE(waitForClients(2));
  EXPECT_TRUE(log_->contains("WebSocket client disconnected"));
  Access::queueFrames(server, {makeFrame(42, 2, 2, dt::UInt16, 8)});
  for (WsClient* client : {&b, &c}) {
    ASSERT_TRUE(client->waitForMessages(2, kWait));
    EXPECT_NE(client->messages()[1].find("\"frame_id\":42,"), std::string::npos);
  }
  EXPECT_EQ(a.messages().size(), 1u);

  server.stop();
  EXPECT_TRUE(b.waitForClose(kWait));
  EXPECT_TRUE(c.waitForClose(kWait));
  EXPECT_EQ(Access::publisher(server).streamClientCount(), 0u);
}

TEST_F(StreamTest, JpegMessagesCarryTheEncodedSizeAndTheFramesType) {
  ServerConfig config = liveViewConfig();
  config.web_interface.compression = "jpeg";
  auto& server = startServer(config);
  WsClient client(server.httpPort(), "/stream");
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(waitForClients(1));
  auto frame = makeFrame(5, 1920, 1080, dt::UInt16, 1920u * 1080u * 2u);
  Access::queueFrames(server, {frame});
  ASSERT_TRUE(client.waitForMessages(1, kWait));
  const std::string message = client.messages()[0];
  const std::string head =
      "{\"status\":\"ok\",\"width\":640,\"height\":360,\"frame_id\":5,\"datatype\":\"UInt16\",\"encoding\":\"jpeg\","
      "\"bytes_per_pixel\":2,\"image\":\"/9j/";  // base64 of a JPEG's FF D8 FF
  EXPECT_EQ(message.substr(0, head.size()), head);
  const std::string tail = "\",\"frame_width\":1920,\"frame_height\":1080,\"stretch\":\"minmax\"}";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

TEST_F(StreamTest, PercentileStretchIsNamedInTheMessage) {
  ServerConfig config = liveViewConfig();
  config.web_interface.compression = "jpeg";
  config.web_interface.stretch = "percentile";
  auto& server = startServer(config);
  WsClient client(server.httpPort(), "/stream");
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(waitForClients(1));
  Access::queueFrames(server, {makeFrame(6, 800, 601, dt::UInt16, 800u * 601u * 2u)});
  ASSERT_TRUE(client.waitForMessages(1, kWait));
  const std::string message = client.messages()[0];
  EXPECT_EQ(message.rfind("{\"status\":\"ok\",\"width\":638,\"height\":480,\"frame_id\":6,", 0), 0u) << message;
  const std::string tail = "\",\"frame_width\":800,\"frame_height\":601,\"stretch\":\"percentile\"}";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

TEST_F(StreamTest, ClientMessagesAreOnlyLogged) {
  log_ = &captureLog(nubra::fnd::kDebug);
  auto& server = startServer(liveViewConfig());
  WsClient client(server.httpPort(), "/stream");
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(waitForClients(1));
  ASSERT_TRUE(client.send("hello server"));
  ASSERT_TRUE(waitUntil([&] { return log_->contains("WebSocket message: hello server"); }));
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(client.waitForMessages(1, kWait));
  EXPECT_EQ(client.messages()[0], kRawMessage);  // the first thing it got is the frame, no reply
  EXPECT_TRUE(waitUntil([&] { return log_->contains("Published frame_id=41 (2x2, 8 bytes raw) to 1 WS clients"); }));
}

TEST_F(StreamTest, MisbehavingAndStalledClientsDisturbNeitherOthersNorThePublisher) {
  auto& server = startServer(liveViewConfig());
  const int port = server.httpPort();
  WsClient good(port, "/stream");
  RawWsPeer junk(port, "/stream");
  RawWsPeer vanishing(port, "/stream");
  RawWsPeer stalled(port, "/stream", 4096);  // never reads
  ASSERT_TRUE(good.connected() && junk.upgraded() && vanishing.upgraded() && stalled.upgraded());
  ASSERT_TRUE(waitForClients(4));
  ASSERT_TRUE(junk.send(std::string("\xff\xff\x00\x01 not a websocket frame", 26)));

  // 1 MiB frames: each message is about 1.4 MB, far more than a stalled socket holds.
  constexpr int kFrames = 12;
  for (int id = 1; id <= kFrames; ++id) {
    Access::queueFrames(server, {makeFrame(id, 1024, 1024, dt::Byte, 1024u * 1024u)});
    ASSERT_TRUE(good.waitForMessages(static_cast<std::size_t>(id), kWait)) << "frame " << id;
    if (id == 2) {
      vanishing.read(1000);  // part of a message, then gone
      vanishing.resetClose();
    }
  }
  EXPECT_EQ(Access::statistics(server).framesPublished(), static_cast<std::uint64_t>(kFrames));
  const auto messages = good.messages();
  for (int id = 1; id <= kFrames; ++id) {
    EXPECT_NE(messages[id - 1].find("\"frame_id\":" + std::to_string(id) + ","), std::string::npos);
  }
  // The vanished client is gone; when the stalled and junk peers go, so are they.
  EXPECT_TRUE(waitUntil([&] { return Access::publisher(server).streamClientCount() <= 3; }));
  stalled.resetClose();
  junk.resetClose();
  Access::queueFrames(server, {makeFrame(kFrames + 1, 1024, 1024, dt::Byte, 1024u * 1024u)});
  ASSERT_TRUE(good.waitForMessages(kFrames + 1, kWait));
  EXPECT_TRUE(waitForClients(1));
}

struct StreamingOffCase {
  const char* name;
  bool enabled;
  const char* protocol;
};

class StreamingOff : public StreamTest, public ::testing::WithParamInterface<StreamingOffCase> {};

TEST_P(StreamingOff, HasNoStreamRouteButImageWorks) {
  ServerConfig config = liveViewConfig();
  config.adapter.auto_connect = true;
  config.streaming.enabled = GetParam().enabled;
  config.streaming.protocol = GetParam().protocol;
  auto& server = startServer(config);
  RawWsPeer peer(server.httpPort(), "/stream");
  EXPECT_FALSE(peer.upgraded());
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(waitForLatest(41));
  EXPECT_NE(get("/image").find("\"frame_id\":41,"), std::string::npos);
  EXPECT_EQ(Access::publisher(server).streamClientCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, StreamingOff,
                         ::testing::Values(StreamingOffCase{"Disabled", false, "websocket"},
                                           StreamingOffCase{"OtherProtocol", true, "none"}),
                         [](const auto& info) { return std::string(info.param.name); });
