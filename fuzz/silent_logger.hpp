#pragma once
// Fuzz targets run with a logger that drops every line: the inputs are meant to fail.

#include <memory>
#include <string>

#include "nubra/fnd/logger.hpp"

namespace vistar::fuzz {

class SilentLogger : public nubra::fnd::Logger {
 public:
  void Write(int, const std::string&) override {}
  void Write(const std::string&) override {}
};

}  // namespace vistar::fuzz
