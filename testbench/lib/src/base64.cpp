/*
 * Encodes bytes as standard Base64 with '=' padding. A compile-time table maps each 12-bit group
 * to its two output characters, so encodeTriple turns three bytes into four characters with two
 * copies. The main loop handles four triples per step, a second loop finishes whole triples, and
 * one or two leftover bytes are encoded straight from the alphabet. The vector and string
 * overloads forward to the pointer version.
 */
#include "vistar/server/base64.hpp"

#include <array>
#include <cstring>

namespace vistar::server {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two output characters of every 12-bit group, so that three input bytes take two
// table look-ups instead of four.
struct PairTable {
  std::array<char, 2 * 4096> chars{};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      chars[2 * i] = kAlphabet[i >> 6];
      chars[2 * i + 1] = kAlphabet[i & 0x3f];
    }
  }
};
constexpr PairTable kPairs;

inline void putPair(char* dst, std::uint32_t group12) {
  std::memcpy(dst, &kPairs.chars[2 * group12], 2);
}

inline void encodeTriple(const std::uint8_t* src, char* dst) {
  // Example: the bytes M, a, n give 0x4D616E; its high 12 bits 0x4D6 give T and W, its low 12 bits
  // 0x16E give F and u, so the output is TWFu.
  const std::uint32_t triple =
      (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | std::uint32_t{src[2]};
  putPair(dst, triple >> 12);
  putPair(dst + 2, triple & 0xfff);
}

}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  // Empty input and a null pointer both give an empty string, never padding alone.
  if (size == 0 || data == nullptr) return {};
  // The length rounds up to whole groups of four, e.g. 4 bytes give 8 characters; pre-filling with
  // '=' means the padding never has to be written.
  std::string out((size + 2) / 3 * 4, '=');
  char* dst = out.data();
  std::size_t i = 0;
  // Four groups per step keep the loop body long enough to pipeline well.
  for (; i + 12 <= size; i += 12, dst += 16) {
    encodeTriple(data + i, dst);
    encodeTriple(data + i + 3, dst + 4);
    encodeTriple(data + i + 6, dst + 8);
    encodeTriple(data + i + 9, dst + 12);
  }
  for (; i + 3 <= size; i += 3, dst += 4) encodeTriple(data + i, dst);
  const std::size_t rest = size - i;
  if (rest > 0) {
    // With one byte left only two characters are written, leaving "=="; with two bytes left three
    // are written, leaving one '='.
    std::uint32_t triple = std::uint32_t{data[i]} << 16;
    if (rest == 2) triple |= std::uint32_t{data[i + 1]} << 8;
    dst[0] = kAlphabet[(triple >> 18) & 0x3f];
    dst[1] = kAlphabet[(triple >> 12) & 0x3f];
    if (rest == 2) dst[2] = kAlphabet[(triple >> 6) & 0x3f];
  }
  return out;
}

std::string base64Encode(const std::vector<std::uint8_t>& data) {
  return base64Encode(data.data(), data.size());
}

std::string base64Encode(const std::string& data) {
  return base64Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace vistar::server
