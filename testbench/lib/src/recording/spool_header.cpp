/*
 * Serializes a SpoolHeader to bytes and back: a flag byte, the camera text, a keyword count, then
 * for each keyword its name, a one-byte kind tag, the value and its comment. Texts are a 32-bit
 * length followed by their bytes, and numbers are copied in the machine's own layout. Reader walks
 * the bytes with a cursor and checks the remaining length before every read, so a truncated or
 * garbled header decodes to nothing instead of reading past the end.
 */
#include "recording/spool_header.hpp"

#include <cstdint>
#include <cstring>

namespace vistar::server {
namespace {

template <typename Number>
void put(std::string& out, Number value) {
  // Appends the value's raw bytes, e.g. a std::uint32_t of 5 adds four bytes.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, const std::string& text) {
  put(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// Reads what put() and putText() wrote, refusing to read beyond the bytes.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  template <typename Number>
  bool get(Number& value) {
    // at_ never passes the size, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool getText(std::string& text) {
    std::uint32_t size = 0;
    // The stated length is checked against what remains, so a corrupt length such as 4 billion
    // fails instead of allocating or over-reading.
    if (!get(size) || bytes_.size() - at_ < size) return false;
    text.assign(bytes_, at_, size);
    at_ += size;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

bool getValue(Reader& in, KeywordValue& value) {
  std::uint8_t kind = 0;
  if (!in.get(kind)) return false;
  // Tag 0 is read as text, 1 as a 64-bit integer, 2 as a double and 3 as a logical; the encoder
  // writes the variant's index, so these tags must follow KeywordValue's order, and any other tag
  // fails the decode.
  switch (kind) {
    case 0: {
      std::string text;
      if (!in.getText(text)) return false;
      value = text;
      return true;
    }
    case 1: {
      std::int64_t number = 0;
      if (!in.get(number)) return false;
      value = number;
      return true;
    }
    case 2: {
      double number = 0;
      if (!in.get(number)) return false;
      value = number;
      return true;
    }
    case 3: {
      std::uint8_t logical = 0;
      if (!in.get(logical)) return false;
      // Any nonzero byte reads back as true.
      value = logical != 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::string encodeSpoolHeader(const SpoolHeader& header) {
  std::string out;
  put(out, static_cast<std::uint8_t>(header.table ? 1 : 0));
  putText(out, header.camera);
  put(out, static_cast<std::uint32_t>(header.keywords.size()));
  for (const HeaderKeyword& keyword : header.keywords) {
    putText(out, keyword.name);
    // The kind tag is the variant's index; exactly one of the four branches below then writes the
    // value.
    put(out, static_cast<std::uint8_t>(keyword.value.index()));
    if (const auto* text = std::get_if<std::string>(&keyword.value)) putText(out, *text);
    if (const auto* whole = std::get_if<std::int64_t>(&keyword.value)) put(out, *whole);
    if (const auto* real = std::get_if<double>(&keyword.value)) put(out, *real);
    if (const auto* logical = std::get_if<bool>(&keyword.value)) put(out, static_cast<std::uint8_t>(*logical));
    putText(out, keyword.comment);
  }
  return out;
}

std::optional<SpoolHeader> decodeSpoolHeader(const std::string& bytes) {
  Reader in(bytes);
  SpoolHeader header;
  std::uint8_t table = 0;
  std::uint32_t count = 0;
  // E.g. a header with camera "cam" and no keywords is 1 + 4 + 3 + 4 = 12 bytes.
  if (!in.get(table) || !in.getText(header.camera) || !in.get(count)) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    HeaderKeyword keyword;
    if (!in.getText(keyword.name) || !getValue(in, keyword.value) || !in.getText(keyword.comment)) {
      return std::nullopt;
    }
    header.keywords.push_back(std::move(keyword));
  }
  // Bytes left over after the last keyword mean the input was not one encoding, so it is refused
  // as well.
  if (!in.done()) return std::nullopt;
  header.table = table != 0;
  return header;
}

}  // namespace vistar::server
