// The engine's bounds with small limits: the memory budget shared by request bodies
// and unsent answers, the minimum body rate, the connection bound (never exceeded, the
// connection that received least makes room, idle or not) and the descriptor reserve.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/engine.hpp"
#include "raw_http.hpp"

using namespace std::chrono_literals;
using vistar::server::http::Answer;
using vistar::server::http::connectionBoundUnder;
using vistar::server::http::Engine;
using vistar::server::http::EngineLimits;
using vistar::server::http::Plan;
using vistar::server::http::RequestHead;
using vistar::server::http::RequestRules;
using vistar::test::IdleConnection;
using vistar::test::statusOf;

namespace {

// Reads the body and answers its size; "GET /big" answers `big_answer` bytes.
struct SizeRules : RequestRules {
  Plan plan(const RequestHead& head) override {
    Plan plan;
    plan.kind = Plan::Kind::kRun;
    const bool big = head.target == "/big";
    plan.run = [this, big](const std::string& body) {
      ++runs;
      return Answer{200, "text/plain", big ? std::string(big_answer, 'b') : std::to_string(body.size()), false};
    };
    return plan;
  }
  std::atomic<int> runs{0};
  std::size_t big_answer = 0;
};

class EngineLimitsTest : public ::testing::Test {
 protected:
  void start(EngineLimits limits) {
    engine_ = std::make_unique<Engine>(rules_, limits);
    std::string error;
    ASSERT_TRUE(engine_->start("127.0.0.1", 0, error)) << error;
  }
  void TearDown() override {
    if (engine_) engine_->stop();
  }
  int port() const { return engine_->port(); }

  // A POST whose header announces `length` bytes.
  static std::string postHead(std::size_t length, const std::string& extra = "") {
    return "POST /x HTTP/1.1\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  // Sends a whole request on a new connection; the whole answer (the server closes).
  std::string exchange(const std::string& request) {
    return vistar::test::rawHttpExchange(port(), request, false, 3000);
  }

  SizeRules rules_;
  std::unique_ptr<Engine> engine_;
};

const std::string kGet = "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

}  // namespace

TEST_F(EngineLimitsTest, BodiesBeyondTheMemoryBudgetAreRefusedBeforeTheyAreRead) {
  EngineLimits limits;
  limits.max_buffered_bytes = 100u << 10;
  start(limits);
  // A body larger than the whole budget: refused from its header alone.
  EXPECT_EQ(statusOf(exchange(postHead(150u << 10))), 503);

  // One body of 80 KiB being read holds its bytes in the budget.
  IdleConnection holder(port());
  ASSERT_TRUE(holder.send(postHead(80u << 10, "Expect: 100-continue\r\n")));
  ASSERT_NE(holder.receiveUntil("100 Continue\r\n\r\n", 3000).find("100 Continue"), std::string::npos);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"30 KiB more", postHead(30u << 10) + std::string(30u << 10, 'a'), 503},
      {"a chunk of 30 KiB", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7800\r\n" +
                                std::string(30u << 10, 'a') + "\r\n0\r\n\r\n", 503},
      {"10 KiB more", postHead(10u << 10, "Connection: close\r\n") + std::string(10u << 10, 'a'), 200},
  };
  for (const auto& k : cases) {
    const std::string answer = exchange(k.request);
    EXPECT_EQ(statusOf(answer), k.status) << k.name << "\n" << answer.substr(0, 200);
  }
  // Once the held body is in and handled, its bytes are free again.
  ASSERT_TRUE(holder.send(std::string(80u << 10, 'h')));
  EXPECT_NE(holder.receiveUntil("81920", 3000).find("\r\n\r\n81920"), std::string::npos);
  const std::string again = exchange(postHead(30u << 10, "Connection: close\r\n") + std::string(30u << 10, 'a'));
  EXPECT_EQ(statusOf(again), 200) << again.substr(0, 200);
}

TEST_F(EngineLimitsTest, AHandlerWaitsWhileUnsentAnswersFillTheBudget) {
  EngineLimits limits;
  limits.max_buffered_bytes = 1u << 20;
  rules_.big_answer = 64u << 20;  // more than the socket buffers take
  start(limits);
  IdleConnection slow_reader(port());
  ASSERT_TRUE(slow_reader.send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const std::string first = slow_reader.receiveUntil("bbbb", 3000);  // written, mostly unsent
  ASSERT_NE(first.find("bbbb"), std::string::npos);

  IdleConnection waiting(port());
  ASSERT_TRUE(waiting.send(kGet));
  bool closed = false;
  EXPECT_EQ(waiting.receive(300, closed), "");  // its handler waits for room
  EXPECT_EQ(rules_.runs, 1);

  // Reading the large answer makes room.
  EXPECT_GT(first.size() + slow_reader.receive(3000, closed).size(), 64u << 20);
  EXPECT_TRUE(closed);
  EXPECT_EQ(statusOf(waiting.receive(3000, closed)), 200);
  EXPECT_EQ(rules_.runs, 2);
}

TEST_F(EngineLimitsTest, ABodyBelowTheMinimumRateIsAnswered408) {
  EngineLimits limits;
  limits.body_rate_grace = 300ms;
  limits.min_body_rate = 1024;
  start(limits);
  struct Case {
    const char* name;
    std::size_t per_step;  // bytes sent every 50 ms
    int status;
  };
  const Case cases[] = {
      {"stalled", 0, 408},
      {"trickling 200 bytes/s", 10, 408},
      {"keeping 20 KiB/s", 1000, 200},
  };
  for (const auto& k : cases) {
    IdleConnection client(port());
    ASSERT_TRUE(client.send(postHead(20000, "Connection: close\r\n") + std::string(100, 'a')));
    bool closed = false;
    std::string answer;
    for (std::size_t sent = 100; answer.empty();) {
      const std::size_t step = std::min(k.per_step, 20000 - sent);
      if (step > 0) {
        client.send(std::string(step, 'a'));
        sent += step;
      }
      answer = client.receive(50, closed);
    }
    answer += client.receive(2000, closed);
    EXPECT_EQ(statusOf(answer), k.status) << k.name << "\n" << answer;
    EXPECT_TRUE(closed) << k.name;
  }
}

TEST_F(EngineLimitsTest, AtTheBoundTheConnectionThatReceivedLeastMakesRoom) {
  EngineLimits limits;
  limits.max_connections = 4;
  start(limits);
  // Three clients trickling bodies (not idle), each having sent a different amount,
  // and one idle client: the bound is reached.
  std::vector<IdleConnection> bodies;
  for (const std::size_t sent : {1000, 10, 500}) {
    bodies.emplace_back(port());
    ASSERT_TRUE(bodies.back().send(postHead(100000) + std::string(sent, 'a')));
  }
  IdleConnection idle(port());
  ASSERT_TRUE(idle.connected());
  for (int i = 0; i < 200 && engine_->peakConnections() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(engine_->peakConnections(), 4u);  // all four accepted

  // Each new client gets in and stays (having sent more than any body); the one that
  // received least is closed for it.
  struct Step {
    const char* name;
    IdleConnection* closed;
  };
  const Step steps[] = {
      {"the idle client", &idle},
      {"the body that sent 10 bytes", &bodies[1]},
      {"the body that sent 500 bytes", &bodies[2]},
  };
  std::vector<IdleConnection> clients;
  clients.reserve(3);
  for (const auto& step : steps) {
    clients.emplace_back(port());
    ASSERT_TRUE(clients.back().send("GET /x HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n"));
    const std::string answer = clients.back().receiveUntil("\r\n\r\n0", 3000);
    EXPECT_EQ(statusOf(answer), 200) << step.name << "\n" << answer;
    EXPECT_TRUE(step.closed->closedByServer(2000)) << step.name;
  }
  EXPECT_FALSE(bodies[0].closedByServer(100));
  EXPECT_EQ(engine_->peakConnections(), 4u);
}

// A client that just got in and has not been read yet (it received nothing so far) keeps
// its place against an older one trickling a body: it is answered.
TEST_F(EngineLimitsTest, AClientJustAcceptedKeepsItsPlaceBeforeItsRequestIsRead) {
  EngineLimits limits;
  limits.max_connections = 2;
  start(limits);
  IdleConnection trickling(port());
  ASSERT_TRUE(trickling.send(postHead(100000)));
  // Older than the newcomers' grace, and never idle.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(trickling.send("a"));
    std::this_thread::sleep_for(100ms);
  }
  IdleConnection newcomer(port());
  for (int i = 0; i < 2000 && engine_->peakConnections() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(engine_->peakConnections(), 2u);  // accepted, nothing sent yet
  EXPECT_EQ(statusOf(exchange(kGet)), 200);   // the bound is reached: room is made
  EXPECT_TRUE(trickling.closedByServer(2000));
  ASSERT_TRUE(newcomer.send(kGet));
  EXPECT_EQ(statusOf(newcomer.receiveUntil("\r\n\r\n", 3000)), 200);
}

TEST_F(EngineLimitsTest, TheBoundHoldsUnderABurst) {
  EngineLimits limits;
  limits.max_connections = 8;
  start(limits);
  std::vector<IdleConnection> burst;
  for (int i = 0; i < 60; ++i) burst.emplace_back(port());  // waiting in the listening queue
  const std::string answer = exchange(kGet);
  EXPECT_EQ(statusOf(answer), 200) << answer;
  EXPECT_EQ(engine_->peakConnections(), 8u);
}

TEST(ConnectionBound, LeavesDescriptorsForTheRestOfTheProcess) {
  struct Case {
    std::size_t connections;
    std::uint64_t open_file_limit;
    std::size_t bound;
  };
  const Case cases[] = {
      {1000, 65536, 1000},  // the service's limit
      {1000, 1256, 1000},
      {1000, 1255, 999},
      {1000, 1024, 768},  // a login shell's usual soft limit
      {1000, 257, 1},
      {1000, 256, 1},  // never none at all
      {1000, 0, 1},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(connectionBoundUnder(k.connections, k.open_file_limit), k.bound)
        << k.connections << " connections under a limit of " << k.open_file_limit;
  }
}
