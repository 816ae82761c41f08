#pragma once
// Whether the address the front end listens on lets only this machine in: the start
// warns when anyone else could reach a server that asks for no credentials.

#include <string>

namespace vistar::server::http {

// True for a loopback address (127.0.0.0/8, ::1, ::ffff:127.x.y.z) or "localhost";
// false for any other address, the unspecified ones (0.0.0.0, ::) included.
bool isLoopbackHost(const std::string& host);

}  // namespace vistar::server::http
