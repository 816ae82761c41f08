/*
 * Each function returns a string literal built in by a compile-time macro, so the returned
 * pointers are valid for the whole run.
 */
#include "test_paths.hpp"

namespace vistar::test {

const char* emulatorPlugin() { return VISTAR_EMULATOR_PLUGIN; }
const char* scriptedCameraPlugin() { return VISTAR_SCRIPTED_CAMERA_PLUGIN; }
const char* noFactoryPlugin() { return VISTAR_NO_FACTORY_PLUGIN; }
const char* nullFactoryPlugin() { return VISTAR_NULL_FACTORY_PLUGIN; }
const char* aravisPlugin() { return VISTAR_ARAVIS_PLUGIN; }
const char* serverProgram() { return VISTAR_SERVER_PROGRAM; }

// For example, "server/web" becomes the source directory followed by "/server/web".
std::string sourcePath(const std::string& relative) { return std::string(VISTAR_SOURCE_DIR "/") + relative; }

}  // namespace vistar::test
