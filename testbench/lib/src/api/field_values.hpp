#pragma once
// Typed values of request fields, found textually like every request field: the quoted
// key, the first ':' after it, then a string, a list of strings or a decimal integer.
// The recording endpoints read their fields through these functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistar::server {

// The text after the first ':' that follows the first "\"key\"" (with its quotes);
// nothing when the key or the colon is missing.
std::optional<std::string_view> textAfterColon(std::string_view body, std::string_view key);

// A string field as the recording endpoints read it: after the colon, the characters
// between the next double quote and the one after it, taken as they are (no escapes
// interpreted). Empty when the key, the colon or a quote is missing.
std::string rawStringField(std::string_view body, std::string_view key);

// A string field read as a JSON string: from the first double quote after the colon to
// the next double quote that is not escaped, with the escapes decoded (\" \\ \/ \b \f
// \n \r \t and \uXXXX, surrogate pairs included). A name holding quotes or backslashes
// thus comes back as it was sent. Empty when the key, the colon or a quote is missing
// or the string is not closed.
std::string jsonStringField(std::string_view body, std::string_view key);

// The JSON strings of a list field: from the first '[' after the quoted key to the ']'
// that ends the list, each string decoded as jsonStringField does. Empty when the key or
// a bracket is missing; an unterminated string ends the list.
std::vector<std::string> jsonStringListField(std::string_view body, std::string_view key);

// An integer field: the text after the colon converted as a decimal integer (leading
// white space skipped, stopping at the first character that cannot continue it).
// Nothing when the key or colon is missing, no digit follows, or the number does not
// fit 32 bits.
std::optional<std::int32_t> integerField(std::string_view body, std::string_view key);

}  // namespace vistar::server
