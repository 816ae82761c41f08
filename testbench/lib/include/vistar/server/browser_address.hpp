#pragma once
// The address an operator types into a browser to reach a server listening on HOST:PORT.

#include <string>

namespace vistar::server {

// "http://HOST:PORT/": a wildcard host (0.0.0.0, ::) becomes the loopback address of its
// family, since a browser cannot connect to a wildcard; an IPv6 address is bracketed.
std::string browserAddress(const std::string& host, int port);

}  // namespace vistar::server
