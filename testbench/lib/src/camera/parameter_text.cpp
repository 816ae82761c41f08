#include "camera/parameter_text.hpp"

#include <stdexcept>

namespace vistar::server {

namespace dt = nubra::fnd::datatype;
using common::Parameter;
using common::ParameterValue;

Parameter parameterFromText(const std::string& name, const std::string& text) {
  if (text.find('.') != std::string::npos) {
    try {
      return Parameter(name, std::stod(text), dt::Double);
    } catch (const std::exception&) {
      return Parameter(name, ParameterValue(text), dt::String);
    }
  }
  if (text == "true") return Parameter(name, true, dt::Bool);
  if (text == "false") return Parameter(name, false, dt::Bool);
  try {
    return Parameter(name, std::stoi(text), dt::Int32);
  } catch (const std::exception&) {
    return Parameter(name, ParameterValue(text), dt::String);
  }
}

bool isWriteProtectedError(std::string_view what) {
  return what.find("write-protect") != std::string_view::npos ||
         what.find("access-denied") != std::string_view::npos;
}

}  // namespace vistar::server
