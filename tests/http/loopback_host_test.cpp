// Which listening addresses count as this machine only (no warning at start without
// credentials) and which let others in.

#include <gtest/gtest.h>

#include "http/loopback_host.hpp"

namespace vistar::server::http {
namespace {

TEST(LoopbackHost, OnlyLoopbackAddressesKeepOthersOut) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},     {"127.1.2.3", true},        {"::1", true},
      {"[::1]", true},         {"::ffff:127.0.0.1", true}, {"localhost", true},
      {"0.0.0.0", false},      {"::", false},              {"[::]", false},
      {"192.168.1.20", false}, {"::ffff:10.0.0.1", false}, {"fe80::1", false},
      {"", false},             {"camera-host", false},     {"128.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace vistar::server::http
