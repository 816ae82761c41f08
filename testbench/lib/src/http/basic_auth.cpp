/*
 * Checks HTTP Basic credentials by comparing the token after the "Basic " scheme with the base64
 * of the configured "user:password".
 */
#include "http/basic_auth.hpp"

#include <strings.h>

#include "vistar/server/base64.hpp"

namespace vistar::server::http {
namespace {

// The loop always runs over the longer length and only ORs byte differences, so "abc" against
// "abd" or "xbc" takes the same steps; a length mismatch alone already sets diff to 1.
bool constantTimeEquals(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

BasicAuth::BasicAuth(const std::optional<std::string>& user_password) {
  // An absent or empty setting leaves expected_token_ empty, which makes required() false and lets
  // every request in.
  if (user_password && !user_password->empty()) expected_token_ = base64Encode(*user_password);
}

bool BasicAuth::accepts(const char* authorization_header) const {
  if (!required()) return true;
  if (authorization_header == nullptr) return false;
  std::string header(authorization_header);
  const std::string scheme = "basic ";
  // The scheme match ignores case, so "basic", "Basic" and "BASIC" are all accepted.
  if (header.size() < scheme.size() || strncasecmp(header.c_str(), scheme.c_str(), scheme.size()) != 0)
    return false;
  std::string token = header.substr(scheme.size());
  const auto first = token.find_first_not_of(' ');
  const auto last = token.find_last_not_of(' ');
  // Spaces around the token are trimmed; a token of spaces only becomes empty and fails against
  // the non-empty expected token.
  token = first == std::string::npos ? std::string() : token.substr(first, last - first + 1);
  return constantTimeEquals(token, expected_token_);
}

}  // namespace vistar::server::http
