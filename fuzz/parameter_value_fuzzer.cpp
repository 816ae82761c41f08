// Fuzzes the conversion of value texts into parameters: no crash, and a text is a
// number only when the whole of it is one, with the value the text names.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera/parameter_text.hpp"
#include "fuzz/silent_logger.hpp"
#include "vistar/common/number_text.hpp"

namespace dt = nubra::fnd::datatype;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    nubra::fnd::InstallLogger(std::make_unique<vistar::fuzz::SilentLogger>());
    return true;
  }();
  (void)installed;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vistar::common::Parameter parameter = vistar::server::parameterFromText("P", text);
  const auto number = vistar::common::ParseNumberText(text);
  if (parameter.GetType() == dt::Int32 || parameter.GetType() == dt::Double) {
    if (!number) std::abort();
    if (text.find('\0') != std::string::npos) std::abort();
    // The whole text parses to the same value with the C library.
    char* end = nullptr;
    errno = 0;
    const double reference = std::strtod(text.c_str(), &end);
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end != '\0') std::abort();
    const double value = parameter.GetType() == dt::Int32 ? std::get<int>(parameter.value)
                                                          : std::get<double>(parameter.value);
    if (!std::isfinite(value) || value != reference) std::abort();
  } else if (parameter.GetType() == dt::String) {
    if (number) std::abort();
    if (std::get<std::string>(parameter.value) != text) std::abort();
  }
  return 0;
}
