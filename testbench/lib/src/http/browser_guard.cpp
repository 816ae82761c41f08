/*
 * Decides, per request head, whether a browser request may reach the routes. judge checks the Host
 * first, then the Origin and Sec-Fetch-Site, then answers CORS preflights itself. corsHeaders adds
 * matching CORS headers to answers for listed origins.
 */
#include "http/browser_guard.hpp"

namespace vistar::server::http {
namespace {

Answer refusal(const char* body) { return {403, "application/json", body, false}; }

bool isCrossSite(const std::optional<std::string>& sec_fetch_site) {
  // "same-site" counts as foreign here too, so a page on a sibling subdomain also needs an allowed
  // Origin.
  return sec_fetch_site && (*sec_fetch_site == "cross-site" || *sec_fetch_site == "same-site");
}

}  // namespace

BrowserGuard::BrowserGuard(const HttpServerConfig& config)
    : hosts_(config.host, config.allowed_hosts),
      origins_(config.allowed_origins),
      credentials_(config.basic_auth.has_value()) {}

bool BrowserGuard::originAllowed(const RequestHead& head) const {
  return head.origin && origins_.allows(*head.origin, head.host);
}

std::optional<Answer> BrowserGuard::judge(const RequestHead& head) const {
  if (!hosts_.allows(head.host)) return refusal("{\"error\":\"Host not allowed\"}");
  // The second test catches a cross-site request that sends no Origin: originAllowed is false
  // without one, so such a request is refused.
  if ((head.origin && !originAllowed(head)) || (isCrossSite(head.sec_fetch_site) && !originAllowed(head))) {
    return refusal("{\"error\":\"Cross-origin request refused\"}");
  }
  // A preflight carries no credentials: it is answered before they are asked for.
  if (head.method == "OPTIONS" && head.preflight_method && head.origin && origins_.isListed(*head.origin)) {
    Answer preflight{204, "", "", false};
    preflight.headers = {{"Access-Control-Allow-Methods", "GET, POST"},
                         {"Access-Control-Allow-Headers", "Content-Type, Authorization"}};
    return preflight;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> BrowserGuard::corsHeaders(const RequestHead& head) const {
  if (!head.origin || !origins_.isListed(*head.origin)) return {};
  std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", *head.origin},
                                                           {"Vary", "Origin"}};
  // Allow-Credentials is sent only when Basic authentication is configured.
  if (credentials_) headers.emplace_back("Access-Control-Allow-Credentials", "true");
  return headers;
}

}  // namespace vistar::server::http
