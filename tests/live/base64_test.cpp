/*
 * Checks the base64 encoder three ways: against known vectors, against a slow bit-by-bit reference
 * for every length up to 64 and for all byte values, and that base64Append writes after existing
 * text. The string, byte-vector and pointer-plus-length forms must agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vistar/server/base64.hpp"

namespace {

using vistar::server::base64Append;
using vistar::server::base64Encode;
using Bytes = std::vector<std::uint8_t>;

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(base64Encode(in), out) << in;
    // The vector form must give the same text as the string form for the same bytes.
    EXPECT_EQ(base64Encode(Bytes(in.begin(), in.end())), out) << in;
  }
  const std::uint8_t high[] = {0xff, 0xfe, 0xfd};
  EXPECT_EQ(base64Encode(high, 3), "//79");
  EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(base64Encode(Bytes{0, 0, 0, 0}), "AAAAAA==");
  // A null pointer with length zero gives empty text.
  EXPECT_EQ(base64Encode(nullptr, 0), "");
}

// Six bits at a time, straight from the definition, as the oracle for long inputs.
std::string referenceBase64(const Bytes& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const std::size_t bits = in.size() * 8;
  // Reads the input most significant bit first, six bits at a time; bits past the end count as
  // zero, so one byte gives two characters and then padding.
  for (std::size_t bit = 0; bit < bits; bit += 6) {
    int value = 0;
    for (std::size_t k = bit; k < bit + 6; ++k) {
      // For "f" (0x66) the first six bits are 011001, 25, which is 'Z', as in the "Zg==" vector.
      const int b = k < bits ? (in[k / 8] >> (7 - k % 8)) & 1 : 0;
      value = value * 2 + b;
    }
    out += alphabet[value];
  }
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64, EveryLengthAndByteValueMatchesTheDefinition) {
  // Fixed seeds make the random inputs the same on every run.
  std::mt19937 rng(7);
  // Lengths around the encoder's 12-byte steps and its 1- and 2-byte tails.
  for (std::size_t length = 0; length <= 64; ++length) {
    Bytes in(length);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(base64Encode(in), referenceBase64(in)) << "length " << length;
  }
  Bytes all(256 * 3);
  // 768 bytes, a multiple of three, so no padding; i * 7 + i / 256 covers every byte value.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  const std::string text = base64Encode(all);
  EXPECT_EQ(text, referenceBase64(all));
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);  // no line breaks, no padding for a multiple of three
}

TEST(Base64, AppendKeepsWhatTheTextHeldAndEncodesBehindIt) {
  std::mt19937 rng(11);
  for (std::size_t length : {0u, 1u, 2u, 3u, 47u, 1000u}) {
    Bytes in(length);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    std::string text = "{\"image\":\"";
    // The prefix must stay intact with the encoding directly behind it.
    base64Append(text, in.data(), in.size());
    EXPECT_EQ(text, "{\"image\":\"" + referenceBase64(in)) << "length " << length;
  }
}

}  // namespace
