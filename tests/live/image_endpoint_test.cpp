// /image: the polled latest image with change detection.

#include <gtest/gtest.h>

#include "live_view_fixture.hpp"
#include "ws_client.hpp"

using namespace vistar::test;
namespace dt = nubra::fnd::datatype;

namespace {

// 2 x 2 UInt16 frame 41 whose bytes are 41..48.
const char* const kFullReply =
    "{\"status\":\"ok\",\"changed\":true,\"width\":2,\"height\":2,\"frame_id\":41,\"datatype\":\"UInt16\","
    "\"encoding\":\"raw\",\"bytes_per_pixel\":2,\"image\":\"KSorLC0uLzA=\",\"frame_width\":2,\"frame_height\":2,"
    "\"stretch\":\"minmax\",\"binning\":1}";
// The whole reply when the since value equals the latest frame id.
const char* const kUnchanged = "{\"status\":\"ok\",\"changed\":false}";

// Live-view settings plus an automatic connection, which /image needs before it answers with
// frames, as the not-connected test shows.
ServerConfig connectedConfig() {
  ServerConfig config = liveViewConfig();
  config.adapter.auto_connect = true;  // the emulator camera
  return config;
}

class ImageEndpointTest : public LiveViewTest {};

}  // namespace

// The reply is the same before the first frame is published, with or without since.
TEST_F(ImageEndpointTest, AnswersNoFrameBeforeTheFirstImage) {
  startServer(connectedConfig());
  EXPECT_EQ(get("/image"), "{\"status\":\"ok\",\"message\":\"No frame available yet\"}");
  EXPECT_EQ(get("/image?since=0"), "{\"status\":\"ok\",\"message\":\"No frame available yet\"}");
}

TEST_F(ImageEndpointTest, SinceDecidesBetweenUnchangedAndTheFullImage) {
  auto& server = startServer(connectedConfig());
  // waitForLatest polls the publisher so that no request is sent before frame 41 is its latest.
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(waitForLatest(41));

  // These cases pin how since is read: a leading blank decoded from %20 and a + sign are accepted,
  // and reading stops at the first non-digit. A value that is negative, empty, not a number or out
  // of range is never taken as 41, so the full image comes back. Names must match whole and in
  // case, the first since wins, and an encoded = inside another value makes no parameter.
  const struct {
    const char* target;
    const char* reply;
  } cases[] = {
      {"/image", kFullReply},
      {"/image?since=41", kUnchanged},
      {"/image?since=%2041", kUnchanged},   // leading blank
      {"/image?since=%2B41", kUnchanged},   // explicit sign
      {"/image?since=41abc", kUnchanged},   // reading stops at the first non-digit
      {"/image?since=40", kFullReply},
      {"/image?since=-41", kFullReply},
      {"/image?since=abc", kFullReply},
      {"/image?since=", kFullReply},
      {"/image?since=99999999999999999999", kFullReply},  // out of range: ignored
      {"/image?other=1", kFullReply},
      // Only the parameter named "since" counts, wherever it stands among the others.
      {"/image?a=1&since=41", kUnchanged},
      {"/image?since=41&z=1", kUnchanged},
      {"/image?since=41&since=40", kUnchanged},  // the first of equal names
      {"/image?since=40&since=41", kFullReply},
      {"/image?zsince=41", kFullReply},
      {"/image?sincere=41", kFullReply},
      {"/image?Since=41", kFullReply},
      {"/image?x=since%3D41", kFullReply},
      {"/image?x=since=41", kFullReply},
      {"/image?x=1&zsince=41&since=40", kFullReply},
      {"/image?since", kFullReply},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.target), c.reply) << c.target;

  // A POST carries the parameters as a form body.
  const struct {
    const char* body;
    const char* reply;
  } posts[] = {
      {"since=41", kUnchanged},
      {"a=1&since=41", kUnchanged},
      {"since=%2B41", kUnchanged},
      {"zsince=41", kFullReply},
      {"x=since%3D41", kFullReply},
      {"since=40", kFullReply},
      {"", kFullReply},
  };
  for (const auto& c : posts) {
    // The same parameter rules apply as for the query string, read from a form-encoded body; an
    // empty body acts like no since.
    auto res = client().Post("/image", c.body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->body, c.reply) << c.body;
  }
}

// Once frame 42 is latest, since=41 returns the new frame and since=42 returns unchanged.
TEST_F(ImageEndpointTest, FollowsTheNewestPublishedFrame) {
  auto& server = startServer(connectedConfig());
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(waitForLatest(41));
  Access::queueFrames(server, {makeFrame(42, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(waitForLatest(42));
  const std::string reply = get("/image?since=41");
  EXPECT_NE(reply.find("\"changed\":true,"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"frame_id\":42,"), std::string::npos) << reply;
  EXPECT_EQ(get("/image?since=42"), kUnchanged);
}

TEST_F(ImageEndpointTest, AnswersNotConnectedEvenWithALatestImage) {
  // Without auto_connect the camera stays disconnected: the publisher still holds frame 41, yet
  // /image refuses.
  auto& server = startServer(liveViewConfig());  // no camera connected
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(waitForLatest(41));
  EXPECT_EQ(get("/image"), "{\"status\":\"error\",\"message\":\"Not connected\"}");
}

// Every /image answer of one published frame sends the same text, the /stream message
// itself, after its own short head: no copy per request.
TEST_F(ImageEndpointTest, AnswersShareTheStreamMessagesBuffer) {
  auto& server = startServer(connectedConfig());
  WsClient viewer(server.httpPort(), "/stream");
  ASSERT_TRUE(viewer.connected()) << viewer.error();
  // Waiting until the publisher counts the viewer ensures it is registered before frame 41 is
  // queued, so its message 0 is that frame's.
  ASSERT_TRUE(waitUntil([&] { return Access::publisher(server).streamClientCount() == 1; }));
  Access::queueFrames(server, {makeFrame(41, 2, 2, dt::UInt16, 8)});
  ASSERT_TRUE(viewer.waitForMessages(1, std::chrono::seconds(20)));

  // imageAnswer gives the reply in parts: a per-request head, plus a shared string whose text from
  // shared_from onward completes the reply. Both requests here get the same string object.
  const auto first = server.imageAnswer("/image");
  const auto second = server.imageAnswer("/image?since=40");
  ASSERT_TRUE(first.shared);
  EXPECT_EQ(first.shared.get(), second.shared.get());
  EXPECT_EQ(*first.shared, viewer.messages()[0]);
  EXPECT_EQ(first.head + first.shared->substr(first.shared_from), kFullReply);
  EXPECT_EQ(get("/image"), kFullReply);
  // An unchanged reply carries no shared buffer.
  EXPECT_FALSE(server.imageAnswer("/image?since=41").shared);
}
