/*
 * Validates Host headers. hostName strips blanks and an optional numeric port and lowercases the
 * rest, and HostCheck compares the result against a name list built once at construction from
 * "localhost", the machine's name, the extra names and the listening host. Any IP address literal
 * passes without consulting the list.
 */
#include "http/host_check.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vistar::server::http {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isPort(std::string_view text) {
  // Only the shape is checked, one to five ASCII digits; the numeric value is not compared with
  // anything.
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isIpLiteral(const std::string& name) {
  // Sixteen bytes hold either family's address; only the return value matters, the parsed bytes
  // are discarded.
  std::array<unsigned char, 16> address{};
  return ::inet_pton(AF_INET, name.c_str(), address.data()) == 1 ||
         ::inet_pton(AF_INET6, name.c_str(), address.data()) == 1;
}

std::string machineName() {
  std::array<char, 256> name{};
  // One byte is held back so the zeroed array keeps a terminating null even if gethostname
  // truncates without one.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return lowercase(name.data());
}

}  // namespace

std::string hostName(std::string_view header) {
  while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
  if (header.empty()) return {};
  if (header.front() == '[') {  // an IPv6 literal, maybe with a port
    const auto close = header.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = header.substr(close + 1);
    // After ']' only nothing or ':' with a port may follow: "[::1]:8080" gives "::1", "[::1]x"
    // gives an empty name.
    if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1)))) return {};
    return lowercase(header.substr(1, close - 1));
  }
  // The first colon splits off the port, so an unbracketed "::1" gives port text ":1", which
  // isPort refuses, and the result is empty.
  const auto colon = header.find(':');
  if (colon != std::string_view::npos) {
    if (!isPort(header.substr(colon + 1))) return {};
    header = header.substr(0, colon);
  }
  // Path, query, fragment, user-info separators, spaces and backslashes mean the text is not a
  // bare host.
  if (header.find_first_of("/?#@ \\") != std::string_view::npos) return {};
  return lowercase(header);
}

HostCheck::HostCheck(const std::string& listening_host, const std::vector<std::string>& allowed_hosts) {
  names_.push_back("localhost");
  if (std::string name = machineName(); !name.empty()) names_.push_back(std::move(name));
  for (const std::string& host : allowed_hosts) names_.push_back(lowercase(host));
  names_.push_back(lowercase(listening_host));
}

bool HostCheck::allows(std::string_view host_header) const {
  const std::string name = hostName(host_header);
  if (name.empty()) return false;
  if (isIpLiteral(name)) return true;
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace vistar::server::http
