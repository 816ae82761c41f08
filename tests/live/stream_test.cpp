// /stream: one message per published frame to every client (text, or binary for
// /stream?format=binary); clients that leave, misbehave or stall are dropped without
// disturbing the others or the publisher.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "live_view_fixture.hpp"
#include "raw_http.hpp"
#include "raw_ws_peer.hpp"
#include "vistar/server/base64.hpp"
#include "vistar/server/sample_binning.hpp"
#include "ws_client.hpp"

using namespace std::chrono_literals;
using namespace vistar::test;
namespace dt = nubra::fnd::datatype;

namespace {

constexpr auto kWait = 20s;  // generous: sanitizer builds are slow

// The expected text message for makeFrame(41, 2, 2, dt::UInt16, 8): 8 bytes of samples at 2 bytes
// per pixel for 4 pixels. The image member holds those 8 bytes in base64, which is ceil(8/3) * 4 =
// 12 characters.
const char* const kRawMessage =
    "{\"status\":\"ok\",\"width\":2,\"height\":2,\"frame_id\":41,\"datatype\":\"UInt16\",\"encoding\":\"raw\","
    "\"bytes_per_pixel\":2,\"image\":\"KSorLC0uLzA=\",\"frame_width\":2,\"frame_height\":2,\"stretch\":\"minmax\","
    "\"binning\":1}";

class StreamTest : public LiveViewTest {
 protected:
  // Connects and closes reach the publisher's client set on the server's own threads. This polls
  // through waitUntil until the count is exactly count, and returns false if it never gets there.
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
  // Waiting for all three to be registered makes sure the frame queued next is published to a set
  // that holds them all.
  ASSERT_TRUE(waitForClients(3));
  EXPECT_EQ(log_->count("WebSocket client connected"), 3u);

  // queueFrames pushes the frame and wakes the publisher, as the capture thread does.
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  for (WsClient* client : {&a, &b, &c}) {
    ASSERT_TRUE(client->waitForMessages(1, kWait));
    EXPECT_EQ(client->messages()[0], kRawMessage);
  }

  // After closing, the client set must shrink to two before frame 42 is queued, so a's removal is
  // checked apart from the next publish.
  a.close();
  ASSERT_TRUE(waitForClients(2));
  EXPECT_TRUE(log_->contains("WebSocket client disconnected"));
  Access::queueFrames(server, {makeFrame(42, 2, 2, dt::UInt16, 8)});
  for (WsClient* client : {&b, &c}) {
    ASSERT_TRUE(client->waitForMessages(2, kWait));
    EXPECT_NE(client->messages()[1].find("\"frame_id\":42,"), std::string::npos);
  }
  // a keeps only its first message; nothing for frame 42 reached it after it closed.
  EXPECT_EQ(a.messages().size(), 1u);

  // Stopping the server is expected to close the remaining clients and leave the publisher with no
  // stream clients.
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
  // 1920 * 1080 samples of 2 bytes each. The message's 640 x 360 is the frame scaled by
  // min(640/1920, 480/1080) = 1/3, while binning stays 1.
  auto frame = makeFrame(5, 1920, 1080, dt::UInt16, 1920u * 1080u * 2u);
  Access::queueFrames(server, {frame});
  ASSERT_TRUE(client.waitForMessages(1, kWait));
  const std::string message = client.messages()[0];
  const std::string head =
      "{\"status\":\"ok\",\"width\":640,\"height\":360,\"frame_id\":5,\"datatype\":\"UInt16\",\"encoding\":\"jpeg\","
      "\"bytes_per_pixel\":2,\"image\":\"/9j/";  // base64 of a JPEG's FF D8 FF
  // The JPEG bytes themselves are not fixed, so only the head, up to the start of the base64
  // image, and the tail after it are compared.
  EXPECT_EQ(message.substr(0, head.size()), head);
  const std::string tail = "\",\"frame_width\":1920,\"frame_height\":1080,\"stretch\":\"minmax\",\"binning\":1}";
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
  // An 800 x 601 frame scaled into the box: 480/601 of 800 is about 638.9, so the expected width
  // is 638, rounded down.
  Access::queueFrames(server, {makeFrame(6, 800, 601, dt::UInt16, 800u * 601u * 2u)});
  ASSERT_TRUE(client.waitForMessages(1, kWait));
  const std::string message = client.messages()[0];
  // rfind with position 0 only matches at the very start, so this checks that the message begins
  // with the prefix.
  EXPECT_EQ(message.rfind("{\"status\":\"ok\",\"width\":638,\"height\":480,\"frame_id\":6,", 0), 0u) << message;
  const std::string tail = "\",\"frame_width\":800,\"frame_height\":601,\"stretch\":\"percentile\",\"binning\":1}";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

TEST_F(StreamTest, ClientMessagesAreOnlyLogged) {
  // The log is captured at debug level before the server starts, so the line with the client's
  // text is recorded.
  log_ = &captureLog(nubra::fnd::kDebug);
  auto& server = startServer(liveViewConfig());
  WsClient client(server.httpPort(), "/stream");
  ASSERT_TRUE(client.connected()) << client.error();
  ASSERT_TRUE(waitForClients(1));
  ASSERT_TRUE(client.send("hello server"));
  // The server has processed the client's text once the log line appears. The frame is queued only
  // after that, so any reply would arrive before it.
  ASSERT_TRUE(waitUntil([&] { return log_->contains("WebSocket message: hello server"); }));
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(client.waitForMessages(1, kWait));
  EXPECT_EQ(client.messages()[0], kRawMessage);  // the first thing it got is the frame, no reply
  // The publish log names the frame id, its size, the raw byte count (2 * 2 * 2 = 8) and how many
  // clients were sent to.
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
  // The length is passed explicitly because the literal contains a zero byte, which a plain
  // C-string constructor would stop at. That is 4 header-like bytes plus 22 characters of text, 26
  // in all.
  ASSERT_TRUE(junk.send(std::string("\xff\xff\x00\x01 not a websocket frame", 26)));

  // 1 MiB frames: each message is about 1.4 MB, far more than a stalled socket holds.
  constexpr int kFrames = 12;
  // Each frame is queued only after good has received the previous one. If the publisher were held
  // up by the stalled or junk peer, the wait here would time out.
  for (int id = 1; id <= kFrames; ++id) {
    Access::queueFrames(server, {makeFrame(id, 1024, 1024, dt::Byte, 1024u * 1024u)});
    ASSERT_TRUE(good.waitForMessages(static_cast<std::size_t>(id), kWait)) << "frame " << id;
    if (id == 2) {
      // At frame 2 this peer takes part of a message and then resets its connection, leaving
      // mid-message.
      vanishing.read(1000);  // part of a message, then gone
      vanishing.resetClose();
    }
  }
  // All 12 frames count as published despite the misbehaving peers.
  EXPECT_EQ(Access::statistics(server).framesPublished(), static_cast<std::uint64_t>(kFrames));
  const auto messages = good.messages();
  for (int id = 1; id <= kFrames; ++id) {
    // good received every frame, in order: message k carries frame_id k.
    EXPECT_NE(messages[id - 1].find("\"frame_id\":" + std::to_string(id) + ","), std::string::npos);
  }
  // The vanished client is gone; when the stalled and junk peers go, so are they.
  EXPECT_TRUE(waitUntil([&] { return Access::publisher(server).streamClientCount() <= 3; }));
  stalled.resetClose();
  junk.resetClose();
  // One more publish after the resets gives the server a chance to notice those peers are gone
  // before the count is checked.
  Access::queueFrames(server, {makeFrame(kFrames + 1, 1024, 1024, dt::Byte, 1024u * 1024u)});
  // kFrames + 1 = 13 messages in all for good.
  ASSERT_TRUE(good.waitForMessages(kFrames + 1, kWait));
  EXPECT_TRUE(waitForClients(1));
}

// A binary message taken apart: the header's length (4 bytes, little-endian), the JSON
// header, the image's bytes.
struct BinaryMessage {
  std::string header;
  std::vector<std::uint8_t> image;
  bool valid = false;
};

BinaryMessage splitBinaryMessage(const std::string& message) {
  BinaryMessage parts;
  // Fewer than 4 bytes cannot hold the length, so the result stays invalid.
  if (message.size() < 4) return parts;
  std::uint32_t length = 0;
  // Bytes are read from index 3 down to 0, each shifting the length left by 8, so byte 0 ends up
  // lowest. For example, bytes 10 00 00 00 give length 16.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<std::uint8_t>(message[static_cast<std::size_t>(i)]);
  // A stated length that runs past the message's end leaves the result invalid rather than reading
  // out of range.
  if (message.size() < 4 + static_cast<std::size_t>(length)) return parts;
  parts.header = message.substr(4, length);
  // The image is everything after the header, which may be empty; the caller checks that
  // separately.
  parts.image.assign(message.begin() + 4 + length, message.end());
  parts.valid = true;
  return parts;
}

// The text message without its "image" member, and that member's value.
std::pair<std::string, std::string> withoutImage(const std::string& text) {
  const std::string key = "\"image\":\"";
  const std::size_t begin = text.find(key);
  // Without an image key the text comes back unchanged, with an empty value.
  if (begin == std::string::npos) return {text, ""};
  // Base64 never contains a double quote, so the first quote after the key closes the value.
  const std::size_t value_end = text.find('"', begin + key.size());
  return {text.substr(0, begin) + text.substr(value_end + 2),  // the closing quote and the comma
          text.substr(begin + key.size(), value_end - begin - key.size())};
}

struct FramingCase {
  const char* name;
  const char* compression;
  std::int32_t box;  // max_image_width and max_image_height
  // The frame is shared, so the same frame can be queued to each case's server.
  DataFramePtr frame;
  const char* header;  // the whole header, when the case states it
};

// A binary client and a text client get the same frame: the binary message's header is
// the text message without "image", and its image bytes are those the text carries in
// base64. Clients of the one kind never receive the other.
TEST_F(StreamTest, BinaryMessagesCarryTheTextMessagesMembersAndTheImageBytes) {
  // The jpeg case states no header because the test only checks how it relates to the text
  // message.
  const FramingCase cases[] = {
      {"raw", "raw", 640, makeFrame(41, 2, 2, dt::UInt16, 8),
       "{\"status\":\"ok\",\"width\":2,\"height\":2,\"frame_id\":41,\"datatype\":\"UInt16\",\"encoding\":\"raw\","
       "\"bytes_per_pixel\":2,\"frame_width\":2,\"frame_height\":2,\"stretch\":\"minmax\",\"binning\":1}"},
      // 5 x 3 into 2 x 2: binned by 3 into 2 x 1.
      {"raw_binned", "raw_binned", 2, makeFrame(7, 5, 3, dt::UInt16, 5u * 3u * 2u),
       "{\"status\":\"ok\",\"width\":2,\"height\":1,\"frame_id\":7,\"datatype\":\"UInt16\",\"encoding\":\"raw\","
       "\"bytes_per_pixel\":2,\"frame_width\":5,\"frame_height\":3,\"stretch\":\"minmax\",\"binning\":3}"},
      {"jpeg", "jpeg", 640, makeFrame(9, 64, 48, dt::UInt16, 64u * 48u * 2u), nullptr},
  };
  for (const auto& c : cases) {
    // Every failure inside this iteration is reported with the case's name.
    SCOPED_TRACE(c.name);
    ServerConfig config = liveViewConfig();
    config.web_interface.compression = c.compression;
    config.web_interface.max_image_width = c.box;
    config.web_interface.max_image_height = c.box;
    auto& server = startServer(config);
    // The query string picks the message form per client: binary on one connection, text on the
    // other, for the same frame.
    WsClient binary(server.httpPort(), "/stream?format=binary");
    WsClient text(server.httpPort(), "/stream?format=text");
    ASSERT_TRUE(binary.connected() && text.connected()) << binary.error() << text.error();
    ASSERT_TRUE(waitForClients(2));
    Access::queueFrames(server, {c.frame});
    ASSERT_TRUE(binary.waitForMessages(1, kWait));
    ASSERT_TRUE(text.waitForMessages(1, kWait));
    // Each client received one message, and only the binary client received it as a binary
    // WebSocket message.
    EXPECT_EQ(binary.binaryMessageCount(), 1u);
    EXPECT_EQ(text.binaryMessageCount(), 0u);

    const BinaryMessage parts = splitBinaryMessage(binary.messages()[0]);
    ASSERT_TRUE(parts.valid);
    // members is the text message with its image member cut out; image_base64 is that member's
    // value.
    const auto [members, image_base64] = withoutImage(text.messages()[0]);
    EXPECT_EQ(parts.header, members);
    if (c.header) {
      EXPECT_EQ(parts.header, c.header);
    }
    // Encoding the binary image bytes must reproduce the text message's base64 exactly.
    EXPECT_EQ(vistar::server::base64Encode(parts.image), image_base64);
    ASSERT_FALSE(parts.image.empty());
    // Each iteration stops and releases its server before the next case starts one from its own
    // config.
    server_->stop();
    server_.reset();
  }
}

// In raw_binned mode the image holds the frame's samples averaged over n x n blocks:
// the same samples as binning the frame itself.
TEST_F(StreamTest, RawBinnedImageHoldsTheFramesBinnedSamples) {
  // 1920 x 1080 into 640 x 480 needs factor 3, as in the binning-factor cases, giving 640 x 360.
  ServerConfig config = liveViewConfig();
  config.web_interface.compression = "raw_binned";
  config.web_interface.max_image_width = 640;
  config.web_interface.max_image_height = 480;
  auto& server = startServer(config);
  WsClient binary(server.httpPort(), "/stream?format=binary");
  ASSERT_TRUE(binary.connected()) << binary.error();
  ASSERT_TRUE(waitForClients(1));
  auto frame = makeFrame(12, 1920, 1080, dt::UInt16, 1920u * 1080u * 2u);
  Access::queueFrames(server, {frame});
  ASSERT_TRUE(binary.waitForMessages(1, kWait));
  const BinaryMessage parts = splitBinaryMessage(binary.messages()[0]);
  ASSERT_TRUE(parts.valid);
  EXPECT_NE(parts.header.find("\"width\":640,\"height\":360,"), std::string::npos) << parts.header;
  EXPECT_NE(parts.header.find("\"binning\":3}"), std::string::npos) << parts.header;
  // The streamed image must equal binSamples applied to the same frame, sample for sample.
  EXPECT_EQ(parts.image, vistar::server::binSamples(*frame, 3).data);
  // The latest image keeps the binned samples: 640 * 360 * 2 = 460800 bytes.
  EXPECT_EQ(Access::publisher(server).latestImageBytes(), 640u * 360u * 2u);
}

struct StreamingOffCase {
  const char* name;
  bool enabled;
  const char* protocol;
};

class StreamingOff : public StreamTest, public ::testing::WithParamInterface<StreamingOffCase> {};

// With streaming disabled, or set to a protocol other than websocket, an upgrade on /stream is
// expected to fail while /image still serves the latest frame.
TEST_P(StreamingOff, HasNoStreamRouteButImageWorks) {
  ServerConfig config = liveViewConfig();
  config.adapter.auto_connect = true;
  config.streaming.enabled = GetParam().enabled;
  config.streaming.protocol = GetParam().protocol;
  auto& server = startServer(config);
  RawWsPeer peer(server.httpPort(), "/stream");
  EXPECT_FALSE(peer.upgraded());
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  // The /image request is made only after frame 41 has become the latest, so its answer cannot
  // describe an older image.
  ASSERT_TRUE(waitForLatest(41));
  EXPECT_NE(get("/image").find("\"frame_id\":41,"), std::string::npos);
  EXPECT_EQ(Access::publisher(server).streamClientCount(), 0u);
}

// The name generator uses each case's name, so the parameterised tests are reported as
// .../Disabled and .../OtherProtocol.
INSTANTIATE_TEST_SUITE_P(Settings, StreamingOff,
                         ::testing::Values(StreamingOffCase{"Disabled", false, "websocket"},
                                           StreamingOffCase{"OtherProtocol", true, "none"}),
                         [](const auto& info) { return std::string(info.param.name); });
