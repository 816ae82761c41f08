#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vistar::server {

// Standard base64: RFC 4648 alphabet, '=' padding, no line breaks. Empty input gives "".
std::string base64Encode(const std::uint8_t* data, std::size_t size);
std::string base64Encode(const std::vector<std::uint8_t>& data);
std::string base64Encode(const std::string& data);
// Appends the base64 text of `size` bytes at `data` to `out` (one allocation at most).
void base64Append(std::string& out, const std::uint8_t* data, std::size_t size);

}  // namespace vistar::server
