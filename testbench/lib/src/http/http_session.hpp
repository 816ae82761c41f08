#pragma once
// The engine's HTTP connections: reading requests, running their handlers on the
// workers and writing the answers, until a connection ends or is upgraded.

#include "http/engine_core.hpp"

namespace vistar::server::http::detail {

// Takes a newly accepted connection: registers it and serves its requests.
void startHttpSession(Core& core, tcp::socket&& socket, ConnectionSlot slot);

}  // namespace vistar::server::http::detail
