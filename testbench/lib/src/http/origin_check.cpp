#include "http/origin_check.hpp"

#include <algorithm>
#include <cctype>

namespace vistar::server::http {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The authority without the scheme's default port ("host:80" with http gives "host").
std::string withoutDefaultPort(std::string authority, std::string_view scheme) {
  // Any scheme other than https is treated as http here, so ":80" is the port dropped for it.
  const std::string_view default_port = scheme == "https" ? ":443" : ":80";
  // Only a suffix equal to the whole ":80" or ":443" is cut, so "host:8080" keeps its port. The
  // strict size test leaves a bare ":80" as it is rather than empty.
  if (authority.size() > default_port.size() &&
      authority.compare(authority.size() - default_port.size(), default_port.size(), default_port) == 0) {
    authority.resize(authority.size() - default_port.size());
  }
  return authority;
}

}  // namespace

std::string normaliseOrigin(std::string_view origin) {
  std::string text = lowercase(trimmed(origin));
  while (!text.empty() && text.back() == '/') text.pop_back();
  const auto colon = text.find("://");
  // No "://", or an empty scheme as in "null" or "://h", makes the origin invalid.
  if (colon == std::string::npos || colon == 0) return {};
  const std::string scheme = text.substr(0, colon);
  const std::string authority = text.substr(colon + 3);
  // An authority that carries a path, query, fragment, user info or space is not a bare origin.
  if (authority.empty() || authority.find_first_of("/?#@ ") != std::string::npos) return {};
  return scheme + "://" + withoutDefaultPort(authority, scheme);
}

OriginCheck::OriginCheck(const std::vector<std::string>& allowed_origins) {
  for (const auto& origin : allowed_origins) {
    std::string normalised = normaliseOrigin(origin);
    if (!normalised.empty()) allowed_.push_back(std::move(normalised));
  }
}

bool OriginCheck::allows(std::string_view origin, std::string_view host) const {
  const std::string normalised = normaliseOrigin(origin);
  if (normalised.empty()) return false;
  const std::string authority = lowercase(trimmed(host));
  // An empty Host header skips the own-origin test, leaving only the configured list.
  if (!authority.empty()) {
    for (const char* scheme : {"http", "https"}) {
      if (normalised == std::string(scheme) + "://" + withoutDefaultPort(authority, scheme)) return true;
    }
  }
  return std::find(allowed_.begin(), allowed_.end(), normalised) != allowed_.end();
}

bool OriginCheck::isListed(std::string_view origin) const {
  const std::string normalised = normaliseOrigin(origin);
  return !normalised.empty() && std::find(allowed_.begin(), allowed_.end(), normalised) != allowed_.end();
}

}  // namespace vistar::server::http
