#include "vistar/server/base64.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#define VISTAR_BASE64_SSSE3 1
#endif

namespace vistar::server {
namespace {

// Characters are packed into words and stored at once, first character lowest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "base64 word stores assume a little-endian host");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two output characters of every 12-bit group, first character in the low byte,
// so that three input bytes take two table look-ups instead of four.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      const auto first = static_cast<unsigned char>(kAlphabet[i >> 6]);
      const auto second = static_cast<unsigned char>(kAlphabet[i & 0x3f]);
      pairs[i] = static_cast<std::uint16_t>(first | (second << 8));
    }
  }
};
constexpr PairTable kTable;

inline std::uint64_t pair(std::uint64_t group12) { return kTable.pairs[group12 & 0xfff]; }

inline std::uint64_t loadBigEndian64(const std::uint8_t* src) {
  std::uint64_t word;
  std::memcpy(&word, src, sizeof word);
  return __builtin_bswap64(word);
}

// Six input bytes (the top 48 bits of `bits`) into eight characters stored at once.
inline void encodeSix(std::uint64_t bits, char* dst) {
  const std::uint64_t chars = pair(bits >> 52) | (pair(bits >> 40) << 16) |
                              (pair(bits >> 28) << 32) | (pair(bits >> 16) << 48);
  std::memcpy(dst, &chars, sizeof chars);
}

#if VISTAR_BASE64_SSSE3
// Twelve input bytes into sixteen characters per step with SSSE3 byte shuffles; used
// when the processor has SSSE3 (checked once at run time). Returns the bytes consumed.
__attribute__((target("ssse3"))) std::size_t encodeBlocksSsse3(const std::uint8_t* src, std::size_t size,
                                                                 char* dst) {
  // Each group of three bytes a b c becomes the 32-bit lane b a c b: its low half holds
  // "ab" (first and second sextets), its high half "bc" (third and fourth).
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i first_third_mask = _mm_set1_epi32(0x0fc0fc00);
  const __m128i first_third_shift = _mm_set1_epi32(0x04000040);   // high products: >> 10, >> 6
  const __m128i second_fourth_mask = _mm_set1_epi32(0x003f03f0);
  const __m128i second_fourth_shift = _mm_set1_epi32(0x01000010);  // low products: << 4, << 8
  // Sextet to character: the offset to add depends on the range the sextet falls in.
  // Range keys: 13 for 0-25, 0 for 26-51, 1..10 for 52-61, 11 for 62, 12 for 63.
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  // Sixteen bytes are loaded for every twelve encoded.
  for (; i + 16 <= size; i += 12, dst += 16) {
    const __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), spread);
    const __m128i first_third = _mm_mulhi_epu16(_mm_and_si128(in, first_third_mask), first_third_shift);
    const __m128i second_fourth = _mm_mullo_epi16(_mm_and_si128(in, second_fourth_mask), second_fourth_shift);
    const __m128i sextets = _mm_or_si128(first_third, second_fourth);
    __m128i key = _mm_subs_epu8(sextets, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), sextets);
    key = _mm_or_si128(key, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(sextets, _mm_shuffle_epi8(offsets, key));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), chars);
  }
  return i;
}

bool hasSsse3() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return supported;
}
#endif

inline void encodeTriple(const std::uint8_t* src, char* dst) {
  const std::uint32_t triple =
      (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | std::uint32_t{src[2]};
  const auto chars = static_cast<std::uint32_t>(pair(triple >> 12) | (pair(triple) << 16));
  std::memcpy(dst, &chars, sizeof chars);
}

}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  base64Append(out, data, size);
  return out;
}

void base64Append(std::string& out, const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data == nullptr) return;
  const std::size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4, '=');
  char* dst = out.data() + start;
  std::size_t i = 0;
#if VISTAR_BASE64_SSSE3
  if (hasSsse3()) {
    i = encodeBlocksSsse3(data, size, dst);
    dst += i / 3 * 4;
  }
#endif
  // Eight bytes are loaded for every six encoded, so this stops while eight remain.
  for (; i + 8 <= size; i += 6, dst += 8) encodeSix(loadBigEndian64(data + i), dst);
  for (; i + 3 <= size; i += 3, dst += 4) encodeTriple(data + i, dst);
  const std::size_t rest = size - i;
  if (rest > 0) {
    std::uint32_t triple = std::uint32_t{data[i]} << 16;
    if (rest == 2) triple |= std::uint32_t{data[i + 1]} << 8;
    dst[0] = kAlphabet[(triple >> 18) & 0x3f];
    dst[1] = kAlphabet[(triple >> 12) & 0x3f];
    if (rest == 2) dst[2] = kAlphabet[(triple >> 6) & 0x3f];
  }
}

std::string base64Encode(const std::vector<std::uint8_t>& data) {
  return base64Encode(data.data(), data.size());
}

std::string base64Encode(const std::string& data) {
  return base64Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace vistar::server
