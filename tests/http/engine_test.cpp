// The engine's own limits, with small values: the connection bound (the oldest idle
// connection makes room), the header and keep-alive timeouts.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "http/engine.hpp"
#include "raw_http.hpp"

using namespace std::chrono_literals;
using vistar::server::http::Answer;
using vistar::server::http::Engine;
using vistar::server::http::EngineLimits;
using vistar::server::http::Plan;
using vistar::server::http::RequestHead;
using vistar::server::http::RequestRules;
using vistar::test::IdleConnection;

namespace {

// Answers every request with "ok".
struct OkRules : RequestRules {
  Plan plan(const RequestHead&) override {
    Plan plan;
    plan.answer = Answer{200, "text/plain", "ok", false};
    return plan;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void start(EngineLimits limits) {
    engine_ = std::make_unique<Engine>(rules_, limits);
    std::string error;
    ASSERT_TRUE(engine_->start("127.0.0.1", 0, error)) << error;
  }
  void TearDown() override {
    if (engine_) engine_->stop();
  }

  OkRules rules_;
  std::unique_ptr<Engine> engine_;
};

const char* const kRequest = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

}  // namespace

TEST_F(EngineTest, AConnectionBeyondTheBoundClosesTheOldestIdleOne) {
  EngineLimits limits;
  limits.max_connections = 4;
  start(limits);
  std::vector<IdleConnection> idle;
  for (int i = 0; i < 4; ++i) {
    idle.emplace_back(engine_->port());
    ASSERT_TRUE(idle.back().connected());
    // Accepted before the next one connects, so the server knows them in this order.
    const std::size_t accepted = idle.size();
    for (int tries = 0; tries < 500 && engine_->peakConnections() < accepted; ++tries) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(engine_->peakConnections(), accepted);
  }
  const std::string answer = vistar::test::rawHttpExchange(engine_->port(), kRequest, false, 2000);
  EXPECT_EQ(vistar::test::statusOf(answer), 200) << answer;
  EXPECT_TRUE(idle[0].closedByServer(2000));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i].closedByServer(100)) << i;
}

TEST_F(EngineTest, SilentAndIdleKeepAliveConnectionsAreClosed) {
  EngineLimits limits;
  limits.header_timeout = 300ms;
  limits.idle_timeout = 600ms;
  start(limits);
  IdleConnection silent(engine_->port());
  ASSERT_TRUE(silent.connected());
  EXPECT_FALSE(silent.closedByServer(100));
  EXPECT_TRUE(silent.closedByServer(3000));

  // A keep-alive connection stays open between requests, then is closed when idle.
  IdleConnection keep_alive(engine_->port());
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(keep_alive.send(request + request));
  bool closed = false;
  const std::string answers = keep_alive.receive(5000, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answers.find("HTTP/1.1 200 OK"), 0u) << answers;
  EXPECT_NE(answers.find("HTTP/1.1 200 OK", 10), std::string::npos) << answers;  // both answered
  EXPECT_EQ(answers.find("Connection: close"), std::string::npos) << answers;
}
