// Requests the front end must answer by its own rules, whatever the client does: bodies
// cut short or too large, unknown methods, foreign web origins, clients that connect
// and send nothing, and an IPv6 listening address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

#include "http_test_fixture.hpp"
#include "raw_http.hpp"

using vistar::test::bodyOf;
using vistar::test::HttpServerTest;
using vistar::test::rawHttpExchange;
using vistar::test::statusOf;

namespace {

// A route that echoes its text and counts its calls.
struct CountingEcho {
  // Atomic so the test body can read the count soundly whichever thread the server calls the
  // handler on.
  std::atomic<int> calls{0};
  // The handler captures this, so the CountingEcho must outlive every server given it; TearDown
  // stops the server before the fixture, and with it echo, is destroyed.
  vistar::server::JsonHandler handler() {
    return [this](const std::string& text) {
      ++calls;
      // Returning the text unchanged lets a test compare the response body with exactly what the
      // handler received.
      return text;
    };
  }
};

// gtest builds a fresh fixture for each test, so echo.calls starts at zero in every test.
class RequestGuardTest : public HttpServerTest {
 protected:
  CountingEcho echo;
};

}  // namespace

TEST_F(RequestGuardTest, BodyCutShortNeverReachesAHandler) {
  makeServer().setRoute("/set", echo.handler());
  startServer();
  struct Case {
    const char* name;
    std::string request;
  };
  // Each request stops short of its declared body: 14 of 100 bytes, no bytes of 10, 3 bytes of a
  // chunk whose hex size 10 means 16, or a valid chunk with no zero-size last chunk.
  const Case cases[] = {
      {"fewer bytes than Content-Length", "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"name\":\"Gain\""},
      {"header only", "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n"},
      {"chunk cut short", "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"},
      {"no last chunk", "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
  };
  for (const auto& k : cases) {
    const std::string response = rawHttpExchange(server_->port(), k.request, true);
    EXPECT_EQ(statusOf(response), 400) << k.name << ": " << response;
  }
  EXPECT_EQ(echo.calls, 0);

  // The same shapes, complete, do reach the handler with exactly the body.
  const std::string chunked = rawHttpExchange(
      server_->port(),
      "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
      false);
  // Chunk sizes are hex, so 5 and 6 give "hello" and " world", joined into the 11-byte body the
  // echo returns.
  EXPECT_EQ(statusOf(chunked), 200);
  EXPECT_EQ(bodyOf(chunked), "hello world");
  EXPECT_EQ(echo.calls, 1);
}

TEST_F(RequestGuardTest, OversizedBodyIsRefusedBeforeItIsSent) {
  makeServer().setRoute("/set", echo.handler());
  startServer();
  // Only the header is sent: the answer must come without the body.
  const std::string gigabyte = "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n";
  // Only the header goes out, so a 413 here can only come from the server judging Content-Length
  // (1073741824, which is 2^30) before reading any body.
  const std::string response = rawHttpExchange(server_->port(), gigabyte, false, 1000);
  EXPECT_EQ(statusOf(response), 413) << response;
  EXPECT_EQ(bodyOf(response), "{\"error\":\"Request body too large\"}");
  // Connection: close tells the client the unread body will not be taken on this connection.
  EXPECT_NE(response.find("Connection: close"), std::string::npos);
  // A client that asks before sending gets the refusal instead of "100 Continue".
  const std::string asking = rawHttpExchange(
      server_->port(), "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 99999999\r\n\r\n", false,
      1000);
  // The interim "100 Continue" is replaced by the final 413, so a waiting client never starts
  // sending the 99999999 bytes.
  EXPECT_EQ(statusOf(asking), 413) << asking;
  EXPECT_EQ(echo.calls, 0);
}

TEST_F(RequestGuardTest, ContinueIsSentBeforeAnAcceptedBody) {
  makeServer().setRoute("/set", echo.handler());
  startServer();
  const std::string response = rawHttpExchange(
      server_->port(),
      "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok",
      false);
  // rfind at position 0 tests for a prefix: the interim 100 response must come first, then the
  // final 200 on the same stream.
  EXPECT_EQ(response.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << response;
  // Skipping past the interim block's blank line, plus its 4 bytes, leaves the final response for
  // bodyOf.
  EXPECT_EQ(bodyOf(response.substr(response.find("\r\n\r\n") + 4)), "ok");
}

TEST_F(RequestGuardTest, UnknownMethodsGet404WithAStatusLineAndNoBody) {
  makeServer().setRoute("/status", echo.handler());
  startServer();
  // Standard methods such as OPTIONS, TRACE and CONNECT are refused the same way as a made-up one,
  // even though /status has a route.
  for (const char* method : {"BREW", "PATCH", "PROPFIND", "OPTIONS", "TRACE", "CONNECT"}) {
    const std::string response = rawHttpExchange(
        server_->port(), std::string(method) + " /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false);
    EXPECT_EQ(statusOf(response), 404) << method << ": " << response;
    // An explicit zero length keeps the empty answer well framed.
    EXPECT_NE(response.find("Content-Length: 0\r\n"), std::string::npos) << method;
    EXPECT_EQ(bodyOf(response), "") << method;
  }
  EXPECT_EQ(echo.calls, 0);
}

TEST_F(RequestGuardTest, ForeignOriginsAreRefused) {
  makeServer(std::nullopt, {"http://ui.example:3000"}).setRoute("/acquisition/start", echo.handler());
  startServer();
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, true},                         // curl, scripts, control software
      {"http://127.0.0.1:" + port, true},           // the server's own page
      {"https://127.0.0.1:" + port, true},          // the same, behind a TLS proxy
      {"http://ui.example:3000", true},             // configured
      {"HTTP://UI.Example:3000/", true},            // the same origin, written differently
      {"http://evil.example", false},
      {"http://127.0.0.1:" + std::to_string(server_->port() + 1), false},  // another port
      {"http://localhost:" + port, false},          // another host name for the same server
      {"http://ui.example:3001", false},
      {"http://ui.example", false},
      {"null", false},                              // sandboxed frames, files
      {"", false},
  };
  // Each allowed case is tried with POST and GET, so the 5 allowed cases add up to 10 handler
  // calls.
  int expected_calls = 0;
  for (const auto& k : cases) {
    const std::string label = k.origin ? "Origin: " + *k.origin : "no Origin";
    httplib::Headers headers;
    if (k.origin) headers.emplace("Origin", *k.origin);
    auto c = client();
    for (const bool post : {true, false}) {
      auto res = post ? c.Post("/acquisition/start", headers, "{}", "text/plain") : c.Get("/acquisition/start", headers);
      ASSERT_TRUE(res) << label;
      if (k.allowed) {
        ++expected_calls;
        EXPECT_EQ(res->status, 200) << label;
      } else {
        EXPECT_EQ(res->status, 403) << label;
        EXPECT_EQ(res->body, "{\"error\":\"Cross-origin request refused\"}") << label;
      }
    }
  }
  EXPECT_EQ(echo.calls, expected_calls);
}

TEST_F(RequestGuardTest, ForeignOriginIsRefusedBeforeCredentialsAreAsked) {
  makeServer(std::string("op:pw")).setRoute("/acquisition/start", echo.handler());
  startServer();
  auto c = client();
  // The 403 must carry no WWW-Authenticate challenge: the origin is judged before credentials are
  // looked at.
  c.set_basic_auth("op", "pw");  // as a browser resends saved credentials
  auto res = c.Post("/acquisition/start", {{"Origin", "http://evil.example"}}, "{}", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(res->has_header("WWW-Authenticate"));
  EXPECT_EQ(echo.calls, 0);
}

TEST_F(RequestGuardTest, IdleConnectionsDoNotStarveRequestsAndAreClosed) {
  makeServer().setRoute("/status", echo.handler());
  startServer();
  std::vector<vistar::test::IdleConnection> idle;
  // 300 connections that never send a byte stay open while the requests below must still be
  // answered.
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(server_->port());
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  auto c = client();
  // Raised to 10 s to leave room for a server busy with the idle connections.
  c.set_read_timeout(10, 0);
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto status = c.Post("/status", "still served", "text/plain");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body, "still served");
  // A connection that never sends a request header is closed after a few seconds.
  EXPECT_TRUE(idle.front().closedByServer(20000));
  EXPECT_TRUE(idle.back().closedByServer(5000));
}

// Built by hand because makeServer always forces the host to 127.0.0.1.
TEST_F(RequestGuardTest, ListensOnAnIPv6Address) {
  vistar::server::HttpServerConfig config;
  config.host = "::1";
  config.port = 0;
  server_ = std::make_unique<vistar::server::HttpServer>(config);
  server_->setRoute("/status", echo.handler());
  startServer();

  // A raw IPv6 socket, since client() always connects to 127.0.0.1.
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The receive timeout keeps the read loop below from hanging if the server never answers or
  // closes.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(server_->port()));
  addr.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /status?v=6 HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string response;
  char buffer[1024];
  // Reads until the server closes the connection, as Connection: close asks, or until an error or
  // the timeout.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(statusOf(response), 200) << response;
  // For a GET the handler's text is the request target including its query, as the echo shows.
  EXPECT_EQ(bodyOf(response), "/status?v=6");
}
