/*
 * Turns a write endpoint's value text into a typed parameter by trying the two boolean words, then
 * the shared number parser, and falling back to a String. It also spots write-protection errors by
 * searching the adapter's message for two substrings.
 */
#include "camera/parameter_text.hpp"

#include "vistar/common/number_text.hpp"

namespace vistar::server {

namespace dt = nubra::fnd::datatype;
using common::Parameter;
using common::ParameterValue;

Parameter parameterFromText(const std::string& name, const std::string& text) {
  if (text == "true") return Parameter(name, true, dt::Bool);
  if (text == "false") return Parameter(name, false, dt::Bool);
  const auto number = common::ParseNumberText(text);
  if (!number) return Parameter(name, ParameterValue(text), dt::String);
  // The parsed variant holds an int or a double; an int becomes Int32, and every other parse falls
  // through to the Double below.
  if (const int* integer = std::get_if<int>(&*number)) return Parameter(name, *integer, dt::Int32);
  return Parameter(name, std::get<double>(*number), dt::Double);
}

bool isWriteProtectedError(std::string_view what) {
  return what.find("write-protect") != std::string_view::npos ||
         what.find("access-denied") != std::string_view::npos;
}

}  // namespace vistar::server
