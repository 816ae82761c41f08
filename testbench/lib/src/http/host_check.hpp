#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vistar::server::http {

// Which names a request may give in its Host header. A page of another site can point a
// name it controls at this machine's address (DNS rebinding) and then reach the server
// as its "own" origin; such a request names a host the server does not know. Allowed:
// an IP address literal, "localhost", this machine's host name, the configured listening
// host and the configured extra names; any port.
class HostCheck {
 public:
  HostCheck(const std::string& listening_host, const std::vector<std::string>& allowed_hosts);

  bool allows(std::string_view host_header) const;

 private:
  std::vector<std::string> names_;  // lowercased, without port
};

// The host part of a Host header ("[::1]:8080" gives "::1", "Cam:80" gives "cam"),
// lowercased; empty when the text is not a host with an optional port.
std::string hostName(std::string_view host_header);

}  // namespace vistar::server::http
