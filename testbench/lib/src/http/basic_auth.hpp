#pragma once

#include <optional>
#include <string>

namespace vistar::server::http {

// HTTP Basic credentials check. Holds only the encoded secret; never logs it.
class BasicAuth {
 public:
  explicit BasicAuth(const std::optional<std::string>& user_password);

  bool required() const { return !expected_token_.empty(); }
  // True when no credentials are required or the Authorization header matches.
  // The comparison takes the same time wherever the first difference lies.
  bool accepts(const char* authorization_header) const;

 private:
  std::string expected_token_;  // base64 of "user:password"
};

}  // namespace vistar::server::http
