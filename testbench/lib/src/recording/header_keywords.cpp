/*
 * Validates the keywords an operator adds before they reach a header, and writes them with
 * cfitsio. keywordRefusal tests the name first (length, characters, then the reserved lists) and
 * the value second, and formats the first reason it finds. keywordsRefusal applies it across a
 * KeywordMap. headerKeywordsOf turns the same map into the list that writeHeaderKeywords writes,
 * picking the cfitsio call by the value's alternative.
 */
#include "recording/header_keywords.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "recording/camera_keywords.hpp"

namespace vistar::server {
namespace {

// The width of a FITS keyword field; keywordOf in the structure reader also reads 8 columns.
constexpr std::size_t kMaxNameLength = 8;
constexpr std::size_t kMaxTextLength = 68;  // between the quotes of a header card
// Longer names are cut in messages, so a refusal stays readable.
constexpr std::size_t kShownNameLength = 40;

// Keywords that shape the file or that the recorder writes itself. BLANK would turn the
// pixels of that value into undefined ones for every reader.
constexpr const char* kStructureNames[] = {"SIMPLE", "BITPIX", "NAXIS", "EXTEND", "BZERO",   "BSCALE",
                                           "END",    "XTENSION", "PCOUNT", "GCOUNT", "TFIELDS", "EXTNAME",
                                           "CHECKSUM", "DATASUM",  "BLANK"};
// Keywords that carry no value: written with one, the card would be malformed.
constexpr const char* kValuelessNames[] = {"COMMENT", "HISTORY", "CONTINUE"};
constexpr const char* kIndexedStructureNames[] = {"NAXIS", "TTYPE", "TFORM", "TUNIT"};  // followed by a number
constexpr const char* kRecorderNames[] = {"DATE-OBS", "DATE-END", "EXPTIME", "CAMERA", "FRAMEID", "DATATYPE",
                                          "NFRAMES"};

// Only upper case is allowed, so "naxis" is refused for its characters before any list is
// consulted.
bool nameCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool among(const std::string& name, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [&](const char* listed) { return name == listed; });
}

// "NAXIS3", "TTYPE12": a listed stem followed by digits only.
bool indexedStructureName(const std::string& name) {
  // For example, "NAXIS3" and "TTYPE12" match, while "NAXISA" does not. A bare "NAXIS" is caught
  // by kStructureNames instead.
  for (const char* stem : kIndexedStructureNames) {
    const std::size_t length = std::strlen(stem);
    if (name.size() > length && name.compare(0, length, stem) == 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(length), name.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

bool cameraKeywordName(const std::string& name) {
  // Keywords that the recorder fills from the camera are reserved as well.
  const auto& sources = cameraKeywordSources();
  return std::any_of(sources.begin(), sources.end(),
                     [&](const CameraKeywordSource& source) { return name == source.keyword; });
}

// The order of the checks decides which single reason is given: "BLANK" is refused as structure,
// and "DATE-OBS" as a recorder keyword.
std::optional<std::string> nameRefusal(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return "a name has 1 to 8 characters";
  if (!std::all_of(name.begin(), name.end(), nameCharacter)) {
    return "a name has only the characters A-Z, 0-9, '-' and '_'";
  }
  if (among(name, std::begin(kStructureNames), std::end(kStructureNames)) || indexedStructureName(name)) {
    return "the name describes the file's structure";
  }
  if (among(name, std::begin(kValuelessNames), std::end(kValuelessNames))) {
    return "the name is a commentary or continuation keyword, which carries no value";
  }
  if (among(name, std::begin(kRecorderNames), std::end(kRecorderNames)) || cameraKeywordName(name)) {
    return "the recorder writes this keyword itself";
  }
  return std::nullopt;
}

std::optional<std::string> valueRefusal(const KeywordValue& value) {
  // Integers and logicals are always accepted. Texts go through textValueRefusal, and reals must
  // be finite, so NaN and infinity are refused.
  if (const auto* text = std::get_if<std::string>(&value)) return textValueRefusal(*text);
  if (const auto* real = std::get_if<double>(&value); real && !std::isfinite(*real)) {
    return "the number is out of range";
  }
  return std::nullopt;
}

// The name as shown in a message: cut to a readable length.
std::string shownName(const std::string& name) {
  // For example, a 50-character name is shown as its first 40 characters followed by "...".
  return name.size() <= kShownNameLength ? name : name.substr(0, kShownNameLength) + "...";
}

void writeHeaderKeyword(fitsfile* file, const HeaderKeyword& keyword, int& status) {
  const char* name = keyword.name.c_str();
  const char* comment = keyword.comment.empty() ? nullptr : keyword.comment.c_str();
  if (const auto* text = std::get_if<std::string>(&keyword.value)) {
    fits_update_key_str(file, name, text->c_str(), comment, &status);
  } else if (const auto* whole = std::get_if<std::int64_t>(&keyword.value)) {
    fits_update_key_lng(file, name, static_cast<LONGLONG>(*whole), comment, &status);
  } else if (const auto* real = std::get_if<double>(&keyword.value)) {
    fits_update_key_dbl(file, name, *real, -15, comment, &status);
  } else {
    // A value that is neither text, integer nor real is written as a logical.
    fits_update_key_log(file, name, std::get<bool>(keyword.value) ? 1 : 0, comment, &status);
  }
}

}  // namespace

std::optional<std::string> textValueRefusal(const std::string& text) {
  // Only 0x20 to 0x7e pass, so a tab or any non-ASCII byte is refused.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) {
    return "a text has only printable ASCII characters";
  }
  // Each quote is written doubled. For example, "it's" has 4 characters but takes 5 on the card.
  const std::size_t written = text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
  if (written > kMaxTextLength) return "a text has at most 68 characters (a quote counts twice)";
  return std::nullopt;
}

std::optional<std::string> keywordRefusal(const std::string& name, const KeywordValue& value) {
  std::optional<std::string> reason = nameRefusal(name);
  // The value is checked only when the name passes, so each refusal carries a single reason.
  if (!reason) reason = valueRefusal(value);
  if (!reason) return std::nullopt;
  return "Invalid keyword '" + shownName(name) + "': " + *reason;
}

KeywordValue numberKeywordValue(const std::string& text) {
  // Text without '.', 'e' or 'E' is first tried as an integer: "12" stays whole, and
  // "99999999999999999999" gives ERANGE and falls through to a real. "1e3" becomes the real 1000,
  // while "1e400" becomes infinity, which valueRefusal later refuses.
  if (text.find_first_of(".eE") == std::string::npos) {
    errno = 0;
    const long long whole = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != ERANGE) return KeywordValue(static_cast<std::int64_t>(whole));
  }
  return KeywordValue(std::strtod(text.c_str(), nullptr));
}

std::string keywordKindRefusal(const std::string& name) {
  return "Invalid keyword '" + shownName(name) + "': a value is a text, a number, true or false";
}

std::optional<std::string> keywordsRefusal(const KeywordMap& keywords) {
  // Stops at the first refusal in the map's order.
  for (const auto& [name, value] : keywords) {
    if (auto refusal = keywordRefusal(name, value)) return refusal;
  }
  return std::nullopt;
}

HeaderKeywords headerKeywordsOf(const KeywordMap& keywords) {
  HeaderKeywords list;
  list.reserve(keywords.size());
  // Operator keywords carry no comment, so none is written for them.
  for (const auto& [name, value] : keywords) list.push_back(HeaderKeyword{name, value, ""});
  return list;
}

int writeHeaderKeywords(fitsfile* file, const HeaderKeywords& keywords, int& status) {
  // Every keyword is attempted. Once status is non-zero, the cfitsio calls that follow do nothing.
  for (const HeaderKeyword& keyword : keywords) writeHeaderKeyword(file, keyword, status);
  return status;
}

}  // namespace vistar::server
