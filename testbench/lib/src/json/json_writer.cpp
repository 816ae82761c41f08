/*
 * Builds compact JSON by appending text. JsonObject holds an opening brace and then
 * comma-separated members in call order, and the free functions format booleans, string lists,
 * string maps, doubles and error answers, escaping every string through jsonString.
 */
#include "json/json_writer.hpp"

#include <cmath>
#include <locale>
#include <sstream>

#include <fmt/format.h>

#include "vistar/server/json.hpp"

namespace vistar::server {

JsonObject& JsonObject::raw(std::string_view name, std::string_view json) {
  // body_ is just "{" until the first member, so commas go only between members; str() adds the
  // closing brace.
  if (body_.size() > 1) body_ += ',';
  body_ += jsonString(name);
  body_ += ':';
  body_ += json;
  return *this;
}

JsonObject& JsonObject::text(std::string_view name, std::string_view value) { return raw(name, jsonString(value)); }

JsonObject& JsonObject::boolean(std::string_view name, bool value) { return raw(name, jsonBool(value)); }

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string jsonStringArray(const std::vector<std::string>& values) {
  std::string json = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) json += ',';
    json += jsonString(values[i]);
  }
  return json + "]";
}

std::string jsonStringMap(const std::map<std::string, std::string>& values) {
  JsonObject object;
  for (const auto& [key, value] : values) object.text(key, value);
  return object.str();
}

std::string jsonFixed(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  return fmt::format("{:.{}f}", value, decimals);
}

std::string jsonStreamNumber(double value) {
  if (!std::isfinite(value)) return "null";
  std::ostringstream out;
  // The classic locale keeps the decimal point a '.' whatever the global locale is.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string statusErrorJson(std::string_view message) {
  return JsonObject().text("status", "error").text("message", message).str();
}

}  // namespace vistar::server
