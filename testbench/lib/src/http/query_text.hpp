#pragma once

#include <optional>
#include <string>

namespace vistar::server::http {

// The text a GET handler receives: the path, then, when the query holds parameters,
// "?" and "name=value" pairs joined by "&", URL-decoded ("+" is a space), sorted by
// name with equal names in request order. A parameter without "=" gets an empty value.
std::string getHandlerText(const std::string& path, const char* query_string);

// The value of the first parameter named exactly `name` in such a handler text; nothing
// when it has none. Names and values are decoded in that text, so a "&" or "=" that a
// client escaped inside another parameter reads as a separator there.
std::optional<std::string> handlerTextParameter(const std::string& text, const std::string& name);

// The same for a form body ("name=value" items joined by "&", percent-encoded), the
// name and value decoded.
std::optional<std::string> formParameter(const std::string& body, const std::string& name);

// Percent-decoding of a query component; "+" becomes a space; bad escapes stay as typed.
std::string urlDecode(const std::string& text);

}  // namespace vistar::server::http
