#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "http_test_fixture.hpp"
#include "raw_http.hpp"
#include "ws_client.hpp"

using namespace std::chrono_literals;
using vistar::server::WebSocketHandlers;
using vistar::server::WebSocketPtr;
using vistar::test::HttpServerTest;
using vistar::test::WsClient;

namespace {

// A route that echoes messages and remembers its open clients.
struct EchoRoute {
  std::mutex mutex;
  std::set<WebSocketPtr> clients;
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

  WebSocketHandlers handlers() {
    WebSocketHandlers h;
    h.onOpen = [this](const WebSocketPtr& c) {
      std::lock_guard<std::mutex> lock(mutex);
      clients.insert(c);
      ++opened;
    };
    h.onMessage = [](const WebSocketPtr& c, const std::string& text) { c->sendText("echo:" + text); };
    h.onClose = [this](const WebSocketPtr& c) {
      std::lock_guard<std::mutex> lock(mutex);
      clients.erase(c);
      ++closed;
    };
    return h;
  }

  std::set<WebSocketPtr> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return clients;
  }
};

bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

std::string upgradeRequest(const std::string& path, const std::string& extra_headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra_headers + "\r\n";
}

// The route outlives the server, which calls its close handler while stopping.
class WebSocketTest : public HttpServerTest {
 protected:
  EchoRoute route;
};

}  // namespace

TEST_F(WebSocketTest, RouteEchoesAndBroadcasts) {
  makeServer().setWebSocketRoute("/stream", route.handlers());
  startServer();

  WsClient a(server_->port(), "/stream");
  WsClient b(server_->port(), "/stream");
  ASSERT_TRUE(a.connected()) << a.error();
  ASSERT_TRUE(b.connected()) << b.error();
  ASSERT_TRUE(waitFor([&] { return route.opened == 2; }));

  ASSERT_TRUE(a.send("ping"));
  ASSERT_TRUE(a.waitForMessages(1, 2s));
  EXPECT_EQ(a.messages()[0], "echo:ping");

  for (const auto& client : route.snapshot()) EXPECT_TRUE(client->sendText("frame 1"));
  EXPECT_TRUE(b.waitForMessages(1, 2s));
  EXPECT_EQ(b.messages().back(), "frame 1");

  // One client leaves: its connection object reports closed, the other still receives.
  auto before = route.snapshot();
  a.close();
  ASSERT_TRUE(waitFor([&] { return route.closed == 1; }));
  for (const auto& client : before) {
    const bool delivered = client->sendText("frame 2");
    EXPECT_EQ(delivered, client->isOpen());
  }
  EXPECT_TRUE(b.waitForMessages(2, 2s));
  EXPECT_EQ(route.snapshot().size(), 1u);
}

TEST_F(WebSocketTest, JunkAndFloodsDoNotDisturbOthers) {
  makeServer().setWebSocketRoute("/stream", route.handlers());
  startServer();
  WsClient flooder(server_->port(), "/stream");
  WsClient quiet(server_->port(), "/stream");
  ASSERT_TRUE(flooder.connected() && quiet.connected());
  for (int i = 0; i < 500; ++i) flooder.send(std::string("\xff\xfe junk ", 8) + std::to_string(i));
  ASSERT_TRUE(quiet.send("hello"));
  ASSERT_TRUE(quiet.waitForMessages(1, 5s));
  EXPECT_EQ(quiet.messages()[0], "echo:hello");
  EXPECT_TRUE(flooder.waitForMessages(500, 10s));
}

TEST_F(WebSocketTest, StoppingTheServerClosesThem) {
  makeServer().setWebSocketRoute("/stream", route.handlers());
  startServer();
  WsClient a(server_->port(), "/stream");
  ASSERT_TRUE(a.connected());
  ASSERT_TRUE(waitFor([&] { return route.opened == 1; }));
  auto held = route.snapshot();
  server_->stop();
  EXPECT_TRUE(a.waitForClose(5s));
  EXPECT_EQ(route.closed, 1);
  for (const auto& client : held) EXPECT_FALSE(client->sendText("late"));  // no use after free
}

TEST_F(WebSocketTest, UpgradeNeedsCredentialsWhenSet) {
  makeServer(std::string("op:pw")).setWebSocketRoute("/stream", route.handlers());
  startServer();
  const int port = server_->port();
  using vistar::test::rawHttpHeaders;
  using vistar::test::statusOf;
  EXPECT_NE(statusOf(rawHttpHeaders(port, upgradeRequest("/stream"))), 101);
  EXPECT_NE(statusOf(rawHttpHeaders(port, upgradeRequest("/stream", "Authorization: Basic b3A6cHg=\r\n"))), 101);
  EXPECT_EQ(statusOf(rawHttpHeaders(port, upgradeRequest("/stream", "Authorization: Basic b3A6cHc=\r\n"))), 101);
  EXPECT_TRUE(waitFor([&] { return route.opened == 1; }));  // only the authorised upgrade opened
}

TEST_F(WebSocketTest, UpgradeOnAnUnknownPathIsRefused) {
  makeServer().setWebSocketRoute("/stream", route.handlers());
  startServer();
  EXPECT_NE(vistar::test::statusOf(vistar::test::rawHttpHeaders(server_->port(), upgradeRequest("/other"))), 101);
  EXPECT_EQ(route.opened, 0);
}
