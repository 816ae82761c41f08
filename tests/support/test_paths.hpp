#pragma once
// The programs, plug-ins and source files the tests run or read. Their absolute paths
// are compiled into test_paths.cpp alone: every other test source then compiles to the
// same object in any clone, and a compiler cache shares it between clones.

#include <string>

namespace vistar::test {

const char* emulatorPlugin();        // the emulator camera
const char* scriptedCameraPlugin();  // the scripted test camera (tests/camera/plugins)
const char* noFactoryPlugin();       // a plug-in without its factory function
const char* nullFactoryPlugin();     // a plug-in whose factory returns nullptr
const char* aravisPlugin();          // empty where the Aravis plug-in is not built
const char* serverProgram();         // vistarServer

// `relative` (such as "server/web") in the source tree.
std::string sourcePath(const std::string& relative);

}  // namespace vistar::test
