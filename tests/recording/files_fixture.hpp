#pragma once
// A folder of files written by real recording sessions, made once per test program by
// a server of its own with the emulator camera (its noise pattern), and copied into
// each test's recording directory:
//   single_*.fits  two one-frame files          night1/       a folder, holding
//   mef_*.fits     a three-frame MEF file         cube_*.fits  a three-plane cube
//   cube_*.fits    a five-plane cube with its                  without a table
//                  TIMESTAMPS table
//   x.FITS         a copy of a one-frame file (not listed: the extension is upper case)
// With helpers to call the file endpoints and to look at their answers.

#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "session_fixture.hpp"
#include "vistar/server/json.hpp"

namespace vistar::test {

// The fixture server's frames: 256 x 192.
inline constexpr int kFrameWidth = 256;
inline constexpr int kFrameHeight = 192;

// The first file of `dir` (not recursive) whose name starts with `prefix`.
inline fs::path firstWithPrefix(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? fs::path() : found.front();
}

// Standard base64 back to bytes (no line breaks).
inline std::vector<std::uint8_t> base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t value = alphabet.find(c);
    if (value == std::string::npos) return {};
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// A grey image decoded from a JPEG.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline GreyImage decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  GreyImage image;
  int components = 0;
  std::uint8_t* data = stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &image.width,
                                             &image.height, &components, 1);
  if (data == nullptr) return {};
  image.pixels.assign(data, data + static_cast<std::size_t>(image.width) * image.height);
  stbi_image_free(data);
  return image;
}

// The text of the string member `name` in a flat JSON answer (escapes left as they
// are); "<absent>" when there is none.
inline std::string stringMember(const std::string& json, const std::string& name) {
  const std::string start = "\"" + name + "\":\"";
  const std::size_t open = json.find(start);
  if (open == std::string::npos) return "<absent>";
  std::size_t pos = open + start.size();
  while (pos < json.size() && json[pos] != '"') pos += json[pos] == '\\' ? 2 : 1;
  return json.substr(open + start.size(), pos - open - start.size());
}

// One entry of a /recording/storage answer.
struct ListedEntry {
  std::string path;  // as JSON text (escaped)
  std::string name;
  long long size = 0;
  std::string type;
  long long planes = 0;
};

inline std::vector<ListedEntry> listedEntries(const std::string& json) {
  static const std::regex entry(
      R"re(\{"path":"((?:[^"\\]|\\.)*)","name":"((?:[^"\\]|\\.)*)","size":(\d+),"type":"([^"]*)","planes":(\d+)\})re");
  std::vector<ListedEntry> entries;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    entries.push_back({m[1].str(), m[2].str(), std::stoll(m[3].str()), m[4].str(), std::stoll(m[5].str())});
  }
  return entries;
}

// A request body with the file field last, so that the textual look-up of the other
// fields never lands inside the file name.
inline std::string fileBody(const fs::path& file, const std::string& other_fields = "") {
  return "{" + other_fields + (other_fields.empty() ? "" : ",") + "\"file\":" + server::jsonString(file.string()) +
         "}";
}

class RecordedFiles : public RecordingTest {
 protected:
  // Records the fixture folder, once per test program.
  static void SetUpTestSuite();

  // The fixture copied into this test's recording directory and a server on it.
  void SetUp() override {
    RecordingTest::SetUp();
    ASSERT_FALSE(fixture_.empty()) << "the recorded fixture folder is missing";
    fs::copy(fixture_, root_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    startServer();
  }

  fs::path single() const { return firstWithPrefix(root_, "single_"); }
  fs::path mef() const { return firstWithPrefix(root_, "mef_"); }
  fs::path cube() const { return firstWithPrefix(root_, "cube_"); }
  fs::path nightCube() const { return firstWithPrefix(root_ / "night1", "cube_"); }

  static inline fs::path fixture_;
};

}  // namespace vistar::test
