#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vistar::server::http {

// Which web origins may send requests. A browser names the page that makes a request
// in its Origin header; a page of another site must not drive the camera through the
// operator's browser (a text/plain POST needs no preflight, and the browser adds saved
// credentials). Allowed: the server's own origin, i.e. the scheme (http or https, for
// a server behind a TLS proxy) with the host and port of the Host header, and the
// configured extra origins. Requests without an Origin header are not judged here.
class OriginCheck {
 public:
  explicit OriginCheck(const std::vector<std::string>& allowed_origins);

  bool allows(std::string_view origin, std::string_view host) const;
  // True for an origin of the configured list (these are offered CORS: the server's
  // own page needs none).
  bool isListed(std::string_view origin) const;

 private:
  std::vector<std::string> allowed_;  // normalised
};

// "SCHEME://HOST[:PORT]" lowercased, without a trailing "/" and without the scheme's
// default port; empty when the text is not such an origin ("null", a path, no scheme).
std::string normaliseOrigin(std::string_view origin);

}  // namespace vistar::server::http
