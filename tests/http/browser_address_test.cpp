#include "vistar/server/browser_address.hpp"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
  const char* host;
  int port;
  const char* expected;
};

TEST(BrowserAddress, WildcardsBecomeLoopbackAndIpv6IsBracketed) {
  const AddressCase cases[] = {
      {"127.0.0.1", 8080, "http://127.0.0.1:8080/"},
      {"0.0.0.0", 8080, "http://127.0.0.1:8080/"},
      {"", 9000, "http://127.0.0.1:9000/"},
      {"::", 8081, "http://[::1]:8081/"},
      {"::1", 8082, "http://[::1]:8082/"},
      {"fe80::1", 80, "http://[fe80::1]:80/"},
      {"[::1]", 8083, "http://[::1]:8083/"},
      {"camera-host.lab", 8084, "http://camera-host.lab:8084/"},
      {"192.168.1.20", 1, "http://192.168.1.20:1/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vistar::server::browserAddress(c.host, c.port), c.expected) << c.host;
  }
}

}  // namespace
