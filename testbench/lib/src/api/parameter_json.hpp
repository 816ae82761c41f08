#pragma once
// One parameter of the /params answer: its value, camera name, type, access and metadata.

#include <string>

#include "vistar/common/parameter.hpp"

namespace vistar::server {

// {"value":...,"camera":...,"type":...,"write_access":...,"allowed":[...]} followed by
// "unit", "min", "max", "increment" and "description" when the metadata has them.
std::string parameterJson(const common::Parameter& parameter);

// "Bool", "Float" (Float and Double), "String", or "Int32" for every other type.
const char* parameterTypeName(nubra::fnd::DataType type);

}  // namespace vistar::server
