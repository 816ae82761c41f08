#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/engine.hpp"
#include "http/host_check.hpp"
#include "http/origin_check.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server::http {

// Keeps browsers out unless invited: a request naming a foreign host (DNS rebinding), a
// foreign Origin, or a cross-site request (Sec-Fetch-Site) whose Origin is not allowed
// is refused, GET included, since every JSON route acts on GET. Programs that send no
// Origin and no Sec-Fetch headers are not affected. Origins of the configured list get
// CORS: preflights are answered and their answers may be read by their pages.
class BrowserGuard {
 public:
  explicit BrowserGuard(const HttpServerConfig& config);

  // The answer for a request the guard refuses or answers itself (a preflight); empty
  // when the request goes on to the routes.
  std::optional<Answer> judge(const RequestHead& head) const;
  // The CORS headers every answer to this request carries (none for most requests).
  std::vector<std::pair<std::string, std::string>> corsHeaders(const RequestHead& head) const;

 private:
  bool originAllowed(const RequestHead& head) const;

  HostCheck hosts_;
  OriginCheck origins_;
  bool credentials_;  // authentication is on: CORS answers allow credentials
};

}  // namespace vistar::server::http
