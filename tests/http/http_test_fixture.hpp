#pragma once
// Starts an HttpServer on a free loopback port for one test.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "capture_logger.hpp"
#include "vistar/server/http_server.hpp"

namespace vistar::test {

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { captureLog(nubra::fnd::kInfo); }
  void TearDown() override {
    if (server_) server_->stop();
  }

  vistar::server::HttpServer& makeServer(std::optional<std::string> basic_auth = std::nullopt,
                                         std::vector<std::string> allowed_origins = {}) {
    vistar::server::HttpServerConfig config;
    config.basic_auth = std::move(basic_auth);
    config.allowed_origins = std::move(allowed_origins);
    return makeServer(std::move(config));
  }

  // A server with these settings, listening on a free loopback port.
  vistar::server::HttpServer& makeServer(vistar::server::HttpServerConfig config) {
    config.host = "127.0.0.1";
    config.port = 0;  // any free port
    server_ = std::make_unique<vistar::server::HttpServer>(config);
    return *server_;
  }

  void startServer() {
    ASSERT_TRUE(server_->start());
    ASSERT_GT(server_->port(), 0);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(5, 0);
    c.set_url_encode(false);  // send targets exactly as written
    return c;
  }

  std::unique_ptr<vistar::server::HttpServer> server_;
};

}  // namespace vistar::test
