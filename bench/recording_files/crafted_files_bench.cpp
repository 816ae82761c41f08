// What hostile files cost the file endpoints' readers: each crafted file (a 2880-byte
// header declaring 16384 x 16384 x 2 floats, a table declaring 10^8 rows in 8.6 KB,
// truncated data, axes whose product overflows) beside an honest file of the same
// kind (a 4096 x 4096 float plane, a table of 200,000 rows), read as /recording/image
// and /recording/timestamps read them. Prints the time of each and the growth of the
// process's peak resident size it caused (ru_maxrss, so the cases run cheapest first).
//
// Files are written to BENCH_SCRATCH_DIR (under the build) unless VISTAR_BENCH_DIR names
// another folder.

#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "paths/confined_folder.hpp"
#include "recording/files/fits_input.hpp"
#include "recording/files/plane_preview.hpp"
#include "recording/files/timestamp_table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vistar::server;

std::string card(const std::string& key, const std::string& value) {
  std::string text = key + std::string(8 - key.size(), ' ') + "= ";
  text += value.front() == '\'' ? value : std::string(20 - value.size(), ' ') + value;
  return text + std::string(80 - text.size(), ' ');
}
std::string card(const std::string& key, long long value) { return card(key, std::to_string(value)); }

std::string header(std::vector<std::string> cards) {
  std::string text;
  for (const std::string& c : cards) text += c;
  text += "END" + std::string(77, ' ');
  return text + std::string((2880 - text.size() % 2880) % 2880, ' ');
}

std::string padded(std::string data) { return data + std::string((2880 - data.size() % 2880) % 2880, '\0'); }

std::string primary(int bitpix, std::vector<long long> axes) {
  std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", bitpix),
                                    card("NAXIS", static_cast<long long>(axes.size()))};
  for (std::size_t i = 0; i < axes.size(); ++i) cards.push_back(card("NAXIS" + std::to_string(i + 1), axes[i]));
  cards.push_back(card("EXTEND", "T"));
  return header(cards);
}

std::string table(long long rows, std::size_t bytes) {
  return header({card("XTENSION", "'BINTABLE'"), card("BITPIX", 8), card("NAXIS", 2), card("NAXIS1", 8),
                 card("NAXIS2", rows), card("PCOUNT", 0), card("GCOUNT", 1), card("TFIELDS", 1),
                 card("TTYPE1", "'FRAME_ID'"), card("TFORM1", "'K       '"), card("EXTNAME", "'TIMESTAMPS'")}) +
         padded(std::string(bytes, '\x01'));
}

long peakKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Case {
  const char* what;
  std::function<void(std::ostream&)> write;  // writes the file in pieces, so the bench holds none of it
  std::function<std::string(const FitsInput&)> read;  // gives the answer's error, empty when read
};

}  // namespace

int main() {
  const char* chosen = std::getenv("VISTAR_BENCH_DIR");
  const fs::path dir = fs::path(chosen != nullptr ? chosen : BENCH_SCRATCH_DIR) / "crafted_files";
  fs::create_directories(dir);
  const auto preview = [](const FitsInput& file) { return previewPlane(file, 1, 0, PreviewStretch{}).error; };
  const auto rows = [](const FitsInput& file) {
    const auto found = findTimestampTable(file);
    return found ? tableRowsJson(file, *found).error : std::string("no table");
  };
  const long long big = 4611686018427387904LL;
  const std::vector<Case> cases = {
      {"16384x16384x2 floats declared in 2880 bytes", [](std::ostream& out) { out << primary(-32, {16384, 16384, 2}); },
       preview},
      {"10^8 rows declared in 8.6 KB", [](std::ostream& out) { out << primary(8, {}) << table(100000000, 5760); }, rows},
      {"100x100 16-bit plane with 2880 bytes of data",
       [](std::ostream& out) { out << primary(16, {100, 100}) << padded(std::string(2880, 'x')); }, preview},
      {"axes of 2^62 each", [big](std::ostream& out) { out << primary(8, {big, big, big}); }, preview},
      {"honest table of 200,000 rows", [](std::ostream& out) { out << primary(8, {}) << table(200000, 1600000); },
       rows},
      {"honest 4096x4096 float plane",
       [](std::ostream& out) {
         out << primary(-32, {4096, 4096});
         const std::string row(4096 * 4, '\x42');  // 4096 rows of 4096 floats (64 MiB), unpadded
         for (int y = 0; y < 4096; ++y) out << row;
       },
       preview},
  };
  std::printf("%-48s %10s %14s  %s\n", "file", "ms", "peak +MiB", "answer");
  for (const Case& c : cases) {
    const fs::path path = dir / "crafted.fits";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      c.write(out);
    }
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    FitsInput file;
    std::string error = "cannot open";
    if (file.open(ConfinedFolder(dir).open("crafted.fits", O_PATH).fd)) error = c.read(file);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-48s %10.1f %14.1f  %s\n", c.what, ms, static_cast<double>(peakKiB() - before) / 1024.0,
                error.empty() ? "ok" : error.c_str());
  }
  fs::remove_all(dir);
  return 0;
}
