// Many clients driving the same server at once: every answer is well formed and the
// server stays consistent. Run under ThreadSanitizer to check the locking.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.hpp"

namespace vistar::test {
namespace {

using ConcurrentRequests = ServerTest;

// Four clients send fifteen POSTs each from the shared request list at the same time. With a 200
// Hz frame rate and auto_stop_acq_on_par_write set, /set and /reset can land while another client
// has just started, stopped, connected or disconnected, so parameter writes race with every state
// change.
TEST_F(ConcurrentRequests, ConnectionAcquisitionAndWritesInterleaveSafely) {
  log_ = &captureLog(nubra::fnd::kWarning);
  config_.set_values["AcquisitionFrameRate"] = "200";
  config_.setup.auto_stop_acq_on_par_write = true;
  config_.initial_set_values = {{"Gain", "1"}};
  startServer();
  connectCamera();

  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/acquisition/start", ""},
      {"/set", R"({"name":"Gain","value":2})"},
      {"/statistics/current", ""},
      {"/acquisition/stop", ""},
      {"/config", ""},
      {"/disconnect", ""},
      {"/connect", ""},
      {"/reset", R"({"names":["Gain"]})"},
      {"/status", ""},
      {"/reset_roi", ""},
      {"/params", ""},
  };
  constexpr int kClients = 4;
  constexpr int kRounds = 15;
  // Atomic because every client thread increments it. A request counts once if it got no answer, a
  // status other than 200, an empty body, or a body not wrapped in braces.
  std::atomic<int> malformed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server_->httpPort());
      // A long read timeout keeps a slow answer from being counted as missing.
      client.set_read_timeout(30, 0);
      for (int round = 0; round < kRounds; ++round) {
        // Each client starts at its own offset into the 11 requests: client c sends entry (3c +
        // round) mod 11. Client 0 opens with /acquisition/start, client 1 with /acquisition/stop
        // (index 3) and client 3 with /reset_roi (index 9), so the threads issue different
        // requests at the same moment.
        const auto& [path, body] = requests[static_cast<std::size_t>(c * 3 + round) % requests.size()];
        auto response = client.Post(path.c_str(), body, "application/json");
        if (!response || response->status != 200 || response->body.empty() || response->body.front() != '{' ||
            response->body.back() != '}') {
          ++malformed;
        }
      }
    });
  }
  // Every client is joined before the counter is read, so the check sees all increments.
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(malformed.load(), 0);

  // The server still works as a whole.
  EXPECT_NE(post("/connect").find(R"("connected":true)"), std::string::npos);
  startAcquisition();
  const double frames = framesTotal();
  // frames == frames is false only for NaN. A NaN from framesTotal falls back to 0, giving a wait
  // for 3 frames; otherwise the wait is for three more than already counted.
  EXPECT_TRUE(waitForFrames((frames == frames ? frames : 0) + 3));
  EXPECT_EQ(post("/acquisition/stop"), R"({"status":"ok","state":"idle","message":"Acquisition stopped"})");
}

// The test thread stops the server while capture runs at 200 Hz and a second thread keeps sending
// /set and /statistics requests, so shutdown overlaps handlers that are still in flight.
TEST_F(ConcurrentRequests, ServerStopsWhileAcquiringAndServingRequests) {
  log_ = &captureLog(nubra::fnd::kWarning);
  config_.set_values["AcquisitionFrameRate"] = "200";
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(waitForFrames(3));

  std::atomic<bool> done{false};
  std::thread poller([&] {
    httplib::Client client("127.0.0.1", server_->httpPort());
    // A one-second connect timeout keeps each request from blocking long once the server is gone,
    // so the loop soon comes back to the done check.
    client.set_connection_timeout(1, 0);
    while (!done.load()) {
      client.Post("/set", R"({"name":"Gain","value":1})", "application/json");
      client.Get("/statistics/current");
    }
  });
  // Lets the poller get requests in flight before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server_->stop();
  // done is set only after stop returns, so requests keep arriving during the whole shutdown.
  // Their answers are never checked.
  done.store(true);
  poller.join();
  EXPECT_FALSE(server_->isRunning());
}

}  // namespace
}  // namespace vistar::test
