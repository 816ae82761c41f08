#pragma once
// Reads the frame header of a JPEG file for the tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistar::test {

struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;
};

// The size from the frame header (SOF) of a complete JPEG file: starts with the SOI
// marker, has well-formed segments up to the start of scan, and ends with EOI.
// Nothing, with `error` set, for anything else.
std::optional<JpegHeader> readJpegHeader(const std::vector<std::uint8_t>& jpeg, std::string* error = nullptr);

}  // namespace vistar::test
