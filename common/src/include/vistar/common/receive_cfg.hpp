#pragma once
// The connection settings an adapter receives before it first connects.

#include <chrono>
#include <map>
#include <string>

#include "vistar/common/parameter.hpp"

namespace vistar::common {

struct ReceiveCfg {
  ReceiveCfg(std::string uri, std::map<std::string, ParameterValue> properties,
             std::chrono::duration<double> timeout)
      : uri(std::move(uri)), properties(std::move(properties)), timeout(timeout) {}

  std::string uri;
  std::map<std::string, ParameterValue> properties;
  std::chrono::duration<double> timeout;  // seconds
};

}  // namespace vistar::common
