/*
 * Expands environment references in configuration text: expandEnvVars replaces "${NAME}" and
 * "$NAME" with the variable's value and turns "$$" into a single "$". isNameChar decides where a
 * bare name ends.
 */
#include <cstdlib>
#include <string>

#include "vistar/server/config_loader.hpp"

namespace vistar::server {

namespace {

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Left-to-right scan. An inserted value is never scanned again, so a value holding
// "$" stays as it is; unknown variables and malformed references are left untouched.
std::string expandEnvVars(const std::string& text) {
  std::string result = text;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dollar = result.find('$', pos);
    // A trailing lone "$" ends the scan and stays as written.
    if (dollar == std::string::npos || dollar + 1 >= result.size()) break;

    const char next = result[dollar + 1];
    if (next == '{') {
      const std::size_t close = result.find('}', dollar + 2);
      if (close == std::string::npos || dollar + 2 >= result.size()) {
        pos = dollar + 1;
        continue;
      }
      // Example: with HOME=/home/u, "${HOME}/x" becomes "/home/u/x", and scanning resumes just
      // after the inserted value.
      const std::string name = result.substr(dollar + 2, close - dollar - 2);
      if (const char* value = std::getenv(name.c_str())) {
        const std::string replacement(value);
        result.replace(dollar, close - dollar + 1, replacement);
        pos = dollar + replacement.size();
      } else {
        pos = close + 1;
      }
    } else if (next == '$') {
      // One "$" of the pair is kept, and pos skips past it so it cannot start a reference:
      // "$$HOME" becomes "$HOME" and is not expanded.
      result.erase(dollar, 1);
      pos = dollar + 1;
    } else {
      std::size_t end = dollar + 1;
      while (end < result.size() && isNameChar(result[end])) ++end;
      // A "$" followed by a non-name character, as in "$-", is kept and skipped.
      if (end == dollar + 1) {
        pos = dollar + 1;
        continue;
      }
      const std::string name = result.substr(dollar + 1, end - dollar - 1);
      if (const char* value = std::getenv(name.c_str())) {
        const std::string replacement(value);
        result.replace(dollar, end - dollar, replacement);
        pos = dollar + replacement.size();
      } else {
        pos = end;
      }
    }
  }
  return result;
}

}  // namespace vistar::server
