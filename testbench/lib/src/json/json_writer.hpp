#pragma once
// Building JSON answers by hand: members in a fixed order, no whitespace, every string
// escaped through jsonString, numbers in the formats the endpoints promise.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vistar::server {

// A JSON object written member by member, in the order the calls are made.
class JsonObject {
 public:
  // A member whose value is already JSON text.
  JsonObject& raw(std::string_view name, std::string_view json);
  // A string member (escaped).
  JsonObject& text(std::string_view name, std::string_view value);
  JsonObject& boolean(std::string_view name, bool value);
  template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
  JsonObject& integer(std::string_view name, Integer value) {
    return raw(name, std::to_string(value));
  }
  // The finished object.
  std::string str() const { return body_ + "}"; }

 private:
  std::string body_ = "{";
};

std::string jsonBool(bool value);
// ["a","b"] (each escaped); [] when empty.
std::string jsonStringArray(const std::vector<std::string>& values);
// {"key":"value",...} in key order (keys and values escaped); {} when empty.
std::string jsonStringMap(const std::map<std::string, std::string>& values);

// Fixed notation with `decimals` digits after the point (1.5 with 6 gives 1.500000,
// as std::to_string writes it). JSON has no NaN or infinity: those become null.
std::string jsonFixed(double value, int decimals);
// The default notation of an output stream: six significant digits, exponent form for
// large and small magnitudes (1e-06, 1.23457e+06). Non-finite values become null.
std::string jsonStreamNumber(double value);

// {"status":"error","message":MESSAGE}
std::string statusErrorJson(std::string_view message);

}  // namespace vistar::server
