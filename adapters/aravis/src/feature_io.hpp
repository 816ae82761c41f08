#pragma once
// Reading and writing one parameter through Aravis, as the catalog declares it.

#include <arv.h>

#include "feature_catalog.hpp"
#include "vistar/common/parameter.hpp"

namespace vistar::aravis {

// The parameter's current value with its metadata: type, unit, description and
// enumeration entries from the description; the range, increment, access and the
// entries available now from the camera. Throws std::runtime_error with Aravis's
// message when the camera cannot be read.
common::Parameter readFeature(ArvDevice* device, const CatalogEntry& entry);

// Writes the value (an int, a double, a number as text, an entry name, ...) to the
// camera. Throws std::runtime_error: "access-denied" for a read-only parameter, the
// value's problem when the parameter cannot take it, or the camera's own message
// when the camera refuses it.
void writeFeature(ArvDevice* device, const CatalogEntry& entry, const common::Parameter& parameter);

}  // namespace vistar::aravis
