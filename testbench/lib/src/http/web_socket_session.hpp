#pragma once
// The engine's WebSocket connections: a connection whose upgrade a route accepted,
// carried on the I/O threads, with the handle the route's callbacks send through.

#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "http/engine_core.hpp"

namespace vistar::server::http::detail {

// Takes over `socket` for `route`: registers the connection, answers the upgrade
// `request` and runs the route's callbacks until the connection ends. The route's place
// for this connection is already taken (route.open counts it).
// `slot` is the connection's place under the engine's bound.
void startWebSocketSession(Core& core, tcp::socket&& socket, ConnectionSlot slot, WebSocketRoute& route,
                           std::string remote,
                           boost::beast::http::request<boost::beast::http::empty_body> request);

}  // namespace vistar::server::http::detail
