#pragma once
// Reading fields out of request texts without a JSON parser: a field is found by
// searching for its quoted key and reading what follows the next ':'. Every handler
// that reads a request field goes through these functions, so truncated or odd
// bodies are handled the same way everywhere (never an out-of-range read).

#include <string>
#include <string_view>
#include <vector>

namespace vistar::server {

// Where the text of a field ends.
enum class FieldEnd {
  CommaOrBrace,  // before the next ',' after the colon or, when there is none, the next '}'
  Brace,         // before the next '}' after the colon (commas do not end it)
};

// The outcome of a search for one field.
struct FieldText {
  enum class Status {
    found,      // `text` holds the field's text, untrimmed
    missing,    // the quoted key is not in the body
    malformed,  // the key is there, but no ':' or no end follows it (a truncated body)
  };
  Status status = Status::missing;
  std::string text;
};

// Blanks, tabs, carriage returns and line feeds.
inline constexpr std::string_view kBlankChars = " \t\r\n";

// `text` without any of `chars` at either end.
std::string trimChars(std::string_view text, std::string_view chars);

// Finds "\"key\"" (with its quotes) anywhere in `body` and reads the text between the
// next ':' and the end chosen by `end`.
FieldText findField(std::string_view body, std::string_view key, FieldEnd end);

// Finds "\"key\"", then the next '[' and after it the next ']'; the text between the
// brackets. Malformed when either bracket is missing.
FieldText findArrayField(std::string_view body, std::string_view key);

// Every text enclosed in a pair of double quotes, in order: from one quote to the next,
// resuming after the closing quote; an unmatched quote ends the scan. Nothing is
// trimmed and escapes are not interpreted.
std::vector<std::string> quotedTexts(std::string_view text);

// The longest /set name or value accepted (64 KiB).
inline constexpr std::size_t kMaxSetFieldBytes = 65536;

// The fields of a /set body, or the message of the error answer; a name or value longer
// than kMaxSetFieldBytes is an error.
struct SetRequest {
  std::string name;
  std::string value;  // blanks trimmed, one enclosing pair of quotes removed
  std::string error;  // empty when both fields were read
};
SetRequest parseSetRequest(std::string_view body);

// The names of a /reset body, or the message of the error answer.
struct ResetRequest {
  std::vector<std::string> names;
  std::string error;  // empty when the array was read
};
ResetRequest parseResetRequest(std::string_view body);

}  // namespace vistar::server
