// Answers counted per status code: the counter itself, and the HTTP front end counting
// every answer it sends (refusals, unknown paths, handler failures, WebSocket upgrades).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "http/answer_counts.hpp"
#include "http_test_fixture.hpp"
#include "raw_http.hpp"
#include "vistar/server/base64.hpp"
#include "ws_client.hpp"

namespace {

using vistar::server::http::AnswerCounts;
using vistar::test::HttpServerTest;
using vistar::test::WsClient;
using Counts = std::vector<std::pair<int, std::uint64_t>>;

// Flattens a snapshot into (status, answers) pairs, so a test can compare it with a plain list in
// one EXPECT_EQ.
Counts entries(const AnswerCounts& counts) {
  Counts result;
  for (const auto& entry : counts.snapshot()) result.emplace_back(entry.status, entry.answers);
  return result;
}

// Codes 100 through 599 are expected under their own number, and 99, 600 and -1 all under 0, so 0
// gets 3. The snapshot is empty before any count and ordered by code.
TEST(AnswerCounts, CountsPerCodeInCodeOrderWithStrangeCodesAsOther) {
  AnswerCounts counts;
  EXPECT_TRUE(counts.snapshot().empty());
  for (const int status : {404, 200, 200, 100, 599, 200, 99, 600, -1, 101}) counts.count(status);
  EXPECT_EQ(entries(counts), (Counts{{0, 3}, {100, 1}, {101, 1}, {200, 3}, {404, 1}, {599, 1}}));
}

// Even iterations count 200 and odd ones 400 + t. That makes 4 * 20000 / 2 = 40000 for 200 and
// 10000 for each of 400 to 403; any increment lost between threads shows up as a smaller number.
TEST(AnswerCounts, ConcurrentCountsAreNotLost) {
  AnswerCounts counts;
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < kEach; ++i) counts.count(i % 2 == 0 ? 200 : 400 + t);
    });
  }
  for (auto& thread : threads) thread.join();
  Counts expected{{200, kThreads * kEach / 2}};
  for (int t = 0; t < kThreads; ++t) expected.emplace_back(400 + t, kEach / 2);
  EXPECT_EQ(entries(counts), expected);
}

class AnsweredRequests : public HttpServerTest {
 protected:
  static constexpr const char* kCredentials = "user:secret";

  // The routes give one answer of each kind: /ok succeeds, /fails throws so the front end answers
  // 500, /text is a raw route, and /ws greets each client it accepts.
  void SetUp() override {
    HttpServerTest::SetUp();
    auto& server = makeServer(std::string(kCredentials));
    server.setRoute("/ok", [](const std::string&) { return std::string("{}"); });
    server.setRoute("/fails", [](const std::string&) -> std::string { throw std::runtime_error("broken"); });
    server.setRawRoute("/text", [](const std::string&) { return std::make_pair(std::string("text/plain"), std::string("hi")); });
    vistar::server::WebSocketHandlers greeter;
    greeter.onOpen = [](const vistar::server::WebSocketPtr& client) { client->sendText("hello"); };
    // With room for one WebSocket, a second upgrade while the first is open is expected to be
    // refused with 503.
    greeter.max_connections = 1;
    server.setWebSocketRoute("/ws", greeter);
    startServer();
  }

  // The Basic credentials are the base64 of kCredentials.
  std::string authorization() const { return "Basic " + vistar::server::base64Encode(kCredentials); }

  // Sends one request and returns its status.
  int request(const std::string& method, const std::string& target, bool with_credentials) {
    // Connection: close asks the server to end the connection after its answer; the blank line
    // appended below ends the headers.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (with_credentials) text += "Authorization: " + authorization() + "\r\n";
    return vistar::test::statusOf(vistar::test::rawHttpExchange(server_->port(), text + "\r\n", false));
  }
};

// /health is expected to need credentials like the other routes. DELETE on the known path /ok gets
// 404, the same as an unknown path.
TEST_F(AnsweredRequests, EveryAnswerIsCountedUnderItsStatus) {
  struct Case {
    const char* method;
    const char* target;
    bool credentials;
    int status;
  };
  const Case cases[] = {
      {"GET", "/ok", true, 200},       {"POST", "/ok", true, 200},      {"GET", "/text", true, 200},
      {"GET", "/health", true, 200},   {"GET", "/ok", false, 401},      {"GET", "/health", false, 401},
      {"GET", "/missing", true, 404},  {"DELETE", "/ok", true, 404},    {"GET", "/fails", true, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request(c.method, c.target, c.credentials), c.status) << c.method << " " << c.target;
  }
  // Nine requests give 4 x 200, 2 x 401, 2 x 404 and 1 x 500, including the 500 from the throwing
  // handler.
  EXPECT_EQ(server_->answerCounts(), (Counts{{200, 4}, {401, 2}, {404, 2}, {500, 1}}));
}

TEST_F(AnsweredRequests, AcceptedUpgradesCountAs101AndRefusedOnesByTheirStatus) {
  WsClient first(server_->port(), "/ws", {{"Authorization", authorization()}});
  ASSERT_TRUE(first.connected()) << first.error();
  // Once the greeting has arrived, the first client holds the only WebSocket slot before the
  // second tries.
  ASSERT_TRUE(first.waitForMessages(1, std::chrono::seconds(10)));  // counted before it is greeted
  WsClient beyond_bound(server_->port(), "/ws", {{"Authorization", authorization()}});
  EXPECT_EQ(beyond_bound.refusedStatus(), 503);
  WsClient unauthorised(server_->port(), "/ws");
  EXPECT_EQ(unauthorised.refusedStatus(), 401);
  // The accepted upgrade is counted as 101 and each refused one by the status it received.
  EXPECT_EQ(server_->answerCounts(), (Counts{{101, 1}, {401, 1}, {503, 1}}));
}

TEST_F(AnsweredRequests, CountsOutliveARestartOfTheFrontEnd) {
  ASSERT_EQ(request("GET", "/ok", true), 200);
  server_->stop();
  startServer();
  ASSERT_EQ(request("GET", "/ok", true), 200);
  // The count is 2, not 1: answers from before stop() are kept across the restart.
  EXPECT_EQ(server_->answerCounts(), (Counts{{200, 2}}));
}

}  // namespace
