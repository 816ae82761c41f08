#pragma once
// Everything libvistar_genicam offers.

#include "vistar/genicam/node.hpp"
#include "vistar/genicam/node_type.hpp"
#include "vistar/genicam/type_mapping.hpp"
#include "vistar/genicam/xml_parser.hpp"
