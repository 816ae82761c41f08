#pragma once
// Sends a hand-written HTTP request to a loopback port and returns what came back,
// for requests an HTTP client library will not make (odd methods, upgrades).

#include <string>

namespace vistar::test {

// Writes `request` as it is and returns the response's status line and headers.
std::string rawHttpHeaders(int port, const std::string& request);

// The status code of a response text ("HTTP/1.1 401 ..." gives 401), or -1.
int statusOf(const std::string& response);

}  // namespace vistar::test
