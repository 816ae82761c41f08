/*
 * Drives the server's WebSocket routes with real sockets: echo and broadcast, protocol errors and
 * floods, shutdown, credentials, origin checks, the connection bound, slow readers, and plain
 * requests alongside many viewers. EchoRoute supplies the handlers; the server calls them from its
 * own threads, so the client set sits behind a mutex and the counters are atomic. The test body
 * reads them through snapshot() and waitFor(). The open and close handlers can run after the
 * client has already seen its handshake or close, so tests poll the counters rather than reading
 * them once. Each test registers its routes on makeServer() before calling startServer().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "http_test_fixture.hpp"
#include "raw_http.hpp"
#include "raw_ws_peer.hpp"
#include "ws_client.hpp"

using namespace std::chrono_literals;
using vistar::server::WebSocketHandlers;
using vistar::server::WebSocketPtr;
using vistar::test::HttpServerTest;
using vistar::test::WsClient;

namespace {

// A route that echoes messages and remembers its open clients.
struct EchoRoute {
  // Guards clients; onOpen and onClose run on server threads while the test body takes snapshots.
  std::mutex mutex;
  // Erased in onClose, so after a close it lists only the clients still open.
  std::set<WebSocketPtr> clients;
  // Incremented after the insert, so once it reaches n the set already holds those clients.
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

  // The lambdas capture this, which is why the route is a fixture member that outlives the server.
  WebSocketHandlers handlers() {
    WebSocketHandlers h;
    h.onOpen = [this](const WebSocketPtr& c) {
      std::lock_guard<std::mutex> lock(mutex);
      clients.insert(c);
      ++opened;
    };
    // Replies on the same connection from inside the handler; takes no lock because it touches no
    // route state.
    h.onMessage = [](const WebSocketPtr& c, const std::string& text) { c->sendText("echo:" + text); };
    h.onClose = [this](const WebSocketPtr& c) {
      std::lock_guard<std::mutex> lock(mutex);
      clients.erase(c);
      ++closed;
    };
    return h;
  }

  // Returns a copy under the lock so callers can iterate and send without holding the mutex while
  // handlers keep changing the set.
  std::set<WebSocketPtr> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return clients;
  }
};

// Up to 200 polls 10 ms apart, about two seconds, then one last check so the answer reflects the
// state after the final sleep.
bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

// extra_headers must end each of its headers with CRLF; the trailing CRLF here ends the header
// block.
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
  // connected() can be true before onOpen has run, so wait for the count before relying on
  // snapshot().
  ASSERT_TRUE(waitFor([&] { return route.opened == 2; }));

  ASSERT_TRUE(a.send("ping"));
  ASSERT_TRUE(a.waitForMessages(1, 2s));
  EXPECT_EQ(a.messages()[0], "echo:ping");

  // Broadcast from the test thread through the server-side objects, as an application pushes to
  // every viewer.
  for (const auto& client : route.snapshot()) EXPECT_TRUE(client->sendText("frame 1"));
  EXPECT_TRUE(b.waitForMessages(1, 2s));
  EXPECT_EQ(b.messages().back(), "frame 1");

  // One client leaves: its connection object reports closed, the other still receives.
  auto before = route.snapshot();
  a.close();
  // onClose runs on the server some time after the client has closed.
  ASSERT_TRUE(waitFor([&] { return route.closed == 1; }));
  for (const auto& client : before) {
    const bool delivered = client->sendText("frame 2");
    // sendText reports delivery exactly when the object still counts as open: false for a's, true
    // for b's.
    EXPECT_EQ(delivered, client->isOpen());
  }
  EXPECT_TRUE(b.waitForMessages(2, 2s));
  EXPECT_EQ(route.snapshot().size(), 1u);
}

TEST_F(WebSocketTest, JunkAndFloodsDoNotDisturbOthers) {
  makeServer().setWebSocketRoute("/stream", route.handlers());
  startServer();
  WsClient flooder(server_->port(), "/stream");
  WsClient junk(server_->port(), "/stream");
  WsClient quiet(server_->port(), "/stream");
  ASSERT_TRUE(flooder.connected() && junk.connected() && quiet.connected());
  // Text that is not UTF-8 breaks the protocol: that connection is closed, no other.
  junk.send(std::string("\xff\xfe junk", 7));
  // Only this client is closed; the other two keep working below.
  EXPECT_TRUE(junk.waitForClose(5s));
  // Sent back to back with no reads in between; ASSERT stops at the first failed send.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(flooder.send("flood " + std::to_string(i)));
  ASSERT_TRUE(quiet.send("hello"));
  ASSERT_TRUE(quiet.waitForMessages(1, 5s));
  EXPECT_EQ(quiet.messages()[0], "echo:hello");
  // Every message is echoed, so all 500 must come back within the ten seconds.
  ASSERT_TRUE(flooder.waitForMessages(500, 10s));
  const auto echoes = flooder.messages();  // ordered sends are neither lost nor reordered
  for (int i = 0; i < 500; ++i) EXPECT_EQ(echoes[i], "echo:flood " + std::to_string(i));
}

TEST_F(WebSocketTest, StoppingTheServerClosesThem) {
  makeServer().setWebSocketRoute("/stream", route.handlers());
  startServer();
  WsClient a(server_->port(), "/stream");
  ASSERT_TRUE(a.connected());
  ASSERT_TRUE(waitFor([&] { return route.opened == 1; }));
  // Kept past the stop to try sends on objects whose connections the server has ended.
  auto held = route.snapshot();
  // closed is checked below without polling, so the close handler must have run by the time stop()
  // returns and the client sees the close.
  server_->stop();
  EXPECT_TRUE(a.waitForClose(5s));
  EXPECT_EQ(route.closed, 1);
  // A retained object answers false after the server is gone, instead of touching freed server
  // state.
  for (const auto& client : held) EXPECT_FALSE(client->sendText("late"));  // no use after free
}

TEST_F(WebSocketTest, UpgradeNeedsCredentialsWhenSet) {
  // The server requires Basic credentials, given here as "op:pw".
  makeServer(std::string("op:pw")).setWebSocketRoute("/stream", route.handlers());
  startServer();
  const int port = server_->port();
  using vistar::test::rawHttpHeaders;
  using vistar::test::statusOf;
  // No Authorization header, then a Basic header that does not match; both get 401 with a
  // challenge naming the realm.
  for (const char* credentials : {"", "Authorization: Basic b3A6cHg=\r\n"}) {
    const std::string refused = rawHttpHeaders(port, upgradeRequest("/stream", credentials));
    EXPECT_EQ(statusOf(refused), 401) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Vistar\""), std::string::npos) << refused;
  }
  // 101 means the upgrade went through with the matching credentials.
  EXPECT_EQ(statusOf(rawHttpHeaders(port, upgradeRequest("/stream", "Authorization: Basic b3A6cHc=\r\n"))), 101);
  EXPECT_TRUE(waitFor([&] { return route.opened == 1; }));  // only the authorised upgrade opened
}

// The WebSocket route matches its path exactly, and a plain route such as "/status" takes no
// upgrade: each path gets 404 with an empty body.
TEST_F(WebSocketTest, UpgradeOnAPathWithoutWebSocketRouteGets404) {
  auto& server = makeServer();
  server.setWebSocketRoute("/stream", route.handlers());
  server.setRoute("/status", [](const std::string& text) { return text; });
  startServer();
  for (const char* path : {"/other", "/status", "/stream/x", "/"}) {
    const std::string response = vistar::test::rawHttpExchange(server_->port(), upgradeRequest(path), false, 1000);
    EXPECT_EQ(vistar::test::statusOf(response), 404) << path << ": " << response;
    EXPECT_EQ(vistar::test::bodyOf(response), "") << path;
  }
  // No refused handshake reached the open handler.
  EXPECT_EQ(route.opened, 0);
}

TEST_F(WebSocketTest, UpgradeFromAForeignOriginIsRefused) {
  // One foreign origin is allowed; the server's own origin is accepted as well, as the cases show.
  makeServer(std::nullopt, {"http://ui.example:3000"}).setWebSocketRoute("/stream", route.handlers());
  startServer();
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    std::string origin;
    int status;
  };
  // Two refused with 403, two accepted with 101.
  const Case cases[] = {{"http://evil.example", 403}, {"null", 403}, {own, 101}, {"http://ui.example:3000", 101}};
  for (const auto& k : cases) {
    WsClient client(server_->port(), "/stream", {{"Origin", k.origin}});
    if (k.status == 101) {
      EXPECT_TRUE(client.connected()) << k.origin << ": " << client.error();
    } else {
      EXPECT_FALSE(client.connected()) << k.origin;
      EXPECT_EQ(client.refusedStatus(), k.status) << k.origin;
    }
  }
  // Only the two accepted clients reach onOpen.
  EXPECT_TRUE(waitFor([&] { return route.opened == 2; }));
}

TEST_F(WebSocketTest, ViewersBeyondTheBoundAreRefusedWith503) {
  auto handlers = route.handlers();
  // Caps the simultaneous connections on this route; an upgrade beyond it gets 503.
  handlers.max_connections = 2;
  makeServer().setWebSocketRoute("/stream", handlers);
  startServer();
  auto first = std::make_unique<WsClient>(server_->port(), "/stream");
  WsClient second(server_->port(), "/stream");
  ASSERT_TRUE(first->connected() && second.connected());
  WsClient third(server_->port(), "/stream");
  EXPECT_FALSE(third.connected());
  EXPECT_EQ(third.refusedStatus(), 503);
  // The open handler may run just after a client sees its upgrade complete.
  EXPECT_TRUE(waitFor([&] { return route.opened == 2; }));

  // Held in a unique_ptr so it can be destroyed mid-test, which closes its connection.
  first.reset();  // a place comes free
  ASSERT_TRUE(waitFor([&] { return route.closed == 1; }));
  // The place is given back just after the close handler has run: a new viewer gets in
  // once it is.
  std::unique_ptr<WsClient> fourth = std::make_unique<WsClient>(server_->port(), "/stream");
  // A refused client does not retry, so a new one is made every 10 ms, up to 200 times, until the
  // freed place is taken.
  for (int i = 0; i < 200 && !fourth->connected(); ++i) {
    std::this_thread::sleep_for(10ms);
    fourth = std::make_unique<WsClient>(server_->port(), "/stream");
  }
  EXPECT_TRUE(fourth->connected()) << fourth->error();
}

TEST_F(WebSocketTest, ASlowViewerDoesNotSlowAFastOne) {
  makeServer().setWebSocketRoute("/stream", route.handlers());
  startServer();
  // Completes the upgrade but never reads, so whatever the server sends it piles up.
  vistar::test::RawWsPeer stalled(server_->port(), "/stream", 4096);  // never reads
  WsClient fast(server_->port(), "/stream");
  ASSERT_TRUE(stalled.upgraded() && fast.connected());
  ASSERT_TRUE(waitFor([&] { return route.opened == 2; }));

  // As the live view does: every message to every viewer, each keeping only its newest.
  constexpr int kMessages = 20;
  // About 1 MiB per message plus its number, over 20 MiB in all, far more than a stalled socket
  // can absorb.
  constexpr std::size_t kBytes = 1u << 20;
  const auto viewers = route.snapshot();
  for (int i = 1; i <= kMessages; ++i) {
    // One shared, immutable buffer is handed to every viewer instead of a copy each.
    auto message = std::make_shared<const std::string>(std::string(kBytes, 'x') + std::to_string(i));
    // Returns true even for the stalled viewer, so sending never waits on it.
    for (const auto& viewer : viewers) EXPECT_TRUE(viewer->sendLatest(message)) << i;
    // Each message must reach the fast viewer before the next is sent, checked by the number after
    // the x's.
    ASSERT_TRUE(fast.waitForMessages(static_cast<std::size_t>(i), 10s)) << i;
    EXPECT_EQ(fast.messages().back().substr(kBytes), std::to_string(i));
  }
  // The stalled viewer was skipped over rather than queued for: once it reads, it gets
  // far fewer bytes than were sent while it stalled.
  const std::size_t received = stalled.read(kMessages * (kBytes + 16));
  EXPECT_GT(received, 0u);
  // Less than ten messages' worth arrives, so most messages sent during the stall were dropped for
  // this viewer.
  EXPECT_LT(received, static_cast<std::size_t>(kMessages / 2) * kBytes);
}

// 80 viewers and 100 idle connections held open, yet a POST and a GET must still be answered
// within the ten-second read timeout.
TEST_F(WebSocketTest, ViewersAndIdleSocketsDoNotLockOutRequests) {
  auto& server = makeServer();
  server.setWebSocketRoute("/stream", route.handlers());
  server.setRoute("/acquisition/stop", [](const std::string&) { return std::string("{\"status\":\"ok\"}"); });
  startServer();
  std::vector<std::unique_ptr<WsClient>> viewers;
  // ASSERT stops at the first viewer refused and reports its index.
  for (int i = 0; i < 80; ++i) {
    viewers.push_back(std::make_unique<WsClient>(server_->port(), "/stream"));
    ASSERT_TRUE(viewers.back()->connected()) << i << ": " << viewers.back()->error();
  }
  std::vector<vistar::test::IdleConnection> idle;
  // Kept in the vector so they stay open for the rest of the test.
  for (int i = 0; i < 100; ++i) idle.emplace_back(server_->port());
  ASSERT_TRUE(waitFor([&] { return route.opened == 80; }));

  auto c = client();
  c.set_read_timeout(10, 0);
  auto stop = c.Post("/acquisition/stop", "", "text/plain");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->body, "{\"status\":\"ok\"}");
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}
