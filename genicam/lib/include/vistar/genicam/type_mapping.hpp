#pragma once
// Mapping between GenICam's types and the system's: pixel formats and parameters.

#include "vistar/genicam/node.hpp"
#include "vistar/genicam/parameter_conversion.hpp"
#include "vistar/genicam/pixel_format.hpp"
