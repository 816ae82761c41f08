#include "vistar/server/browser_address.hpp"

#include <fmt/format.h>

namespace vistar::server {

std::string browserAddress(const std::string& host, int port) {
  std::string shown = host;
  if (shown.empty() || shown == "0.0.0.0") shown = "127.0.0.1";
  if (shown == "::" || shown == "[::]") shown = "::1";
  const bool ipv6 = shown.find(':') != std::string::npos && shown.front() != '[';
  return fmt::format("http://{}:{}/", ipv6 ? "[" + shown + "]" : shown, port);
}

}  // namespace vistar::server
