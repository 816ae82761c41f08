/*
 * Checks that a text is one JSON object and lists its top-level members, each with its decoded
 * name, its kind, its JSON text as written and, for strings, its decoded value. A private
 * recursive-descent Reader walks the text with one cursor. readJsonObject drives it: it requires a
 * leading brace, reads the object into a member list, then requires that only blanks remain.
 * Nested objects and arrays are read for syntax alone and their members dropped, with a depth
 * passed down each level and capped at kMaxDepth. jsonKindName turns a kind into a phrase for
 * messages.
 */
#include "json/json_reader.hpp"

#include <cstdint>

namespace vistar::server {
namespace {

// The top object's members are read at depth 1, and each enclosing array or object adds one; value
// fails when it is reached at a depth above this.
constexpr int kMaxDepth = 64;

// A recursive-descent reader over one text; every function leaves `pos` after what it
// read and returns false on a syntax error.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Used after the top object, so that nothing but blanks may follow it.
  bool atEnd() {
    skipBlanks();
    return pos_ == text_.size();
  }
  std::size_t position() const { return pos_; }
  // A view into the original text, which lets a member keep its value's JSON exactly as written.
  std::string_view slice(std::size_t from) const { return text_.substr(from, pos_ - from); }

  // The four white-space characters JSON allows between tokens.
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Blanks are skipped first, so structural characters may have white space before them; on a
  // mismatch pos_ is left after the blanks.
  bool take(char c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Gives '\0' at the end of the text, which value hands to number, and number then rejects.
  char peek() {
    skipBlanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // Any value; its kind and, for a string, its decoded text.
  bool value(JsonKind& kind, std::string& decoded, int depth) {
    if (depth > kMaxDepth) return false;
    // Dispatches on the first non-blank character; anything not listed is tried as a number, so a
    // stray character fails there.
    switch (peek()) {
      case '"':
        kind = JsonKind::String;
        return string(decoded);
      case '{':
        kind = JsonKind::Object;
        return object(nullptr, depth);
      case '[':
        kind = JsonKind::Array;
        return array(depth);
      case 't':
        kind = JsonKind::Boolean;
        return word("true");
      case 'f':
        kind = JsonKind::Boolean;
        return word("false");
      case 'n':
        kind = JsonKind::Null;
        return word("null");
      default:
        kind = JsonKind::Number;
        return number();
    }
  }

  // An object; its members go to `members` when given.
  bool object(std::vector<JsonMember>* members, int depth) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      JsonMember member{};
      // Member names must be strings.
      if (peek() != '"' || !string(member.name) || !take(':')) return false;
      // Blanks are skipped before `start` is taken, so member.json begins at the value's first
      // character; it also ends at the value's last, since every reader stops right after what it
      // read.
      skipBlanks();
      const std::size_t start = pos_;
      std::string decoded;
      if (!value(member.kind, decoded, depth + 1)) return false;
      member.json = std::string(slice(start));
      member.value = member.kind == JsonKind::String ? std::move(decoded) : member.json;
      // For nested objects the list is null: the member is checked and dropped.
      if (members) members->push_back(std::move(member));
    } while (take(','));
    // A trailing comma fails, because the loop then expects another quoted name.
    return take('}');
  }

 private:
  bool array(int depth) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      JsonKind kind;
      std::string ignored;
      if (!value(kind, ignored, depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  bool word(std::string_view w) {
    // Compares from pos_ without skipping blanks; substr stops at the text's end, so a word cut
    // off by the end compares unequal.
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    // JSON's number grammar: an optional minus, then either a lone 0 or a run of digits. For 01
    // only the 0 is read, and the 1 left behind fails the caller's next take.
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    // A point needs at least one digit after it, so 1. fails; .5 and +1 already failed above.
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& out) {
    // Four characters must remain; any non-hex one fails, and 00e9 gives 0xE9.
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hexValue(text_[pos_++]);
      if (v < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  // UTF-8 in one to four bytes by range: 0xE9 becomes 0xC3 0xA9.
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    appendUtf8(out, cp);
    return true;
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // Control characters must be escaped inside JSON strings; bytes from 0x80 up are copied as
      // they stand.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += c;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> readJsonObject(std::string_view text) {
  Reader reader(text);
  std::vector<JsonMember> members;
  // The member list is filled as the object is read, but it is returned only when the text ends
  // after the object.
  if (reader.peek() != '{' || !reader.object(&members, 0) || !reader.atEnd()) return std::nullopt;
  return members;
}

const char* jsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::String: return "a string";
    case JsonKind::Number: return "a number";
    case JsonKind::Boolean: return "a boolean";
    case JsonKind::Null: return "null";
    case JsonKind::Object: return "an object";
    case JsonKind::Array: return "an array";
  }
  // Reached only for a value outside the enumerators.
  return "a value";
}

}  // namespace vistar::server
