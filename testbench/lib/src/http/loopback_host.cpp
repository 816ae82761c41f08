/*
 * Tells whether a host names the local machine: "localhost", or an IPv4 or IPv6 loopback literal,
 * bracketed or not.
 */
#include "http/loopback_host.hpp"

#include <boost/asio/ip/address.hpp>

namespace vistar::server::http {

bool isLoopbackHost(const std::string& host) {
  namespace ip = boost::asio::ip;
  if (host == "localhost") return true;
  std::string text = host;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code error;
  const ip::address address = ip::make_address(text, error);
  if (error) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

}  // namespace vistar::server::http
