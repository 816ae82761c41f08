#pragma once
// Marks the functions and classes that libvistar_genicam offers to plug-ins; the
// library is built with hidden visibility, so everything else stays internal.

#define VISTAR_GENICAM_EXPORT __attribute__((visibility("default")))
