#include "vistar/server/base64.hpp"

namespace vistar::server {

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((size + 2) / 3 * 4, '=');
  char* dst = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t triple = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *dst++ = kAlphabet[(triple >> 18) & 0x3f];
    *dst++ = kAlphabet[(triple >> 12) & 0x3f];
    *dst++ = kAlphabet[(triple >> 6) & 0x3f];
    *dst++ = kAlphabet[triple & 0x3f];
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    std::uint32_t triple = std::uint32_t{data[i]} << 16;
    if (rest == 2) triple |= std::uint32_t{data[i + 1]} << 8;
    dst[0] = kAlphabet[(triple >> 18) & 0x3f];
    dst[1] = kAlphabet[(triple >> 12) & 0x3f];
    if (rest == 2) dst[2] = kAlphabet[(triple >> 6) & 0x3f];
  }
  return out;
}

std::string base64Encode(const std::string& data) {
  return base64Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace vistar::server
