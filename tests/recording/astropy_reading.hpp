#pragma once
// astropy's reading of a recorded file through read_fits.py (the test target defines
// SYSTEM_PYTHON3).

#include <filesystem>
#include <string>

#include "process.hpp"
#include "test_paths.hpp"

namespace vistar::test {

struct AstropyReading {
  bool ok = false;       // astropy read every HDU
  std::size_t rows = 0;  // TIMESTAMPS rows
  std::string report;
};

inline AstropyReading readWithAstropy(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  const ProcessResult result = runProcess(
      {SYSTEM_PYTHON3, sourcePath("tests/recording/read_fits.py"), file.string(), scratch.string()});
  AstropyReading reading{result.exit_code == 0, 0, result.out + result.err};
  std::size_t at = 0;
  while ((at = result.out.find("\nROW\t", at)) != std::string::npos) {
    ++reading.rows;
    ++at;
  }
  std::filesystem::remove_all(scratch);
  return reading;
}

}  // namespace vistar::test
