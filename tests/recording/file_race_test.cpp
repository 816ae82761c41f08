// A folder of the recording directory swapped for a link to the outside, again and
// again, while delete, move and info name a file in it: whatever the timing, no file
// outside is deleted, moved in or read. Each request resolves its path once, beneath
// the recording directory's descriptor, and acts on what it resolved.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crafted_fits.hpp"
#include "files_fixture.hpp"
#include "paths/file_descriptor.hpp"

namespace vistar::test {
namespace {

// A one-HDU file inside; the outside file has a second HDU named OUTSIDE, so an
// answer read from it would show.
const std::string kInside = imageHeader(8, {4, 4}) + fitsData(16, 'i');
const std::string kOutside = imageHeader(8, {4, 4}, {card("EXTEND", "T")}) + fitsData(16, 'o') +
                             fitsHeader({card("XTENSION", "'IMAGE   '"), card("BITPIX", 8), card("NAXIS", 0),
                                         card("PCOUNT", 0), card("GCOUNT", 1), card("EXTNAME", "'OUTSIDE '")});

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using SwapRace = RecordingTest;

TEST_F(SwapRace, AFolderSwappedForALinkOutsideNeverLetsARequestThrough) {
  const fs::path outside = base_ / "outside";
  fs::create_directories(outside);
  writeBytes(outside / "victim.fits", kOutside);
  fs::create_directories(root_ / "swap");
  writeBytes(root_ / "swap" / "victim.fits", kInside);
  fs::create_symlink("../outside", root_ / "other");
  startServer();

  // The real folder, wherever the swaps have put its name.
  const server::FileDescriptor real(::open((root_ / "swap").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(real.valid());
  const auto refill = [&] {
    const int fd = ::openat(real.get(), "victim.fits", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, kInside.data(), kInside.size()), static_cast<ssize_t>(kInside.size()));
    ::close(fd);
  };

  std::atomic<bool> running{true};
  std::thread swapper([&] {
    const std::string a = (root_ / "swap").string();
    const std::string b = (root_ / "other").string();
    while (running.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  std::atomic<int> outside_reads{0};
  std::atomic<int> requests{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto client = [&](const std::string& path, const std::string& body, bool read) {
    httplib::Client http("127.0.0.1", server_->httpPort());
    http.set_read_timeout(30, 0);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto answer = http.Post(path.c_str(), body, "application/json");
      ++requests;
      if (read && answer && answer->body.find("OUTSIDE") != std::string::npos) ++outside_reads;
      refill();
    }
  };
  std::thread deleter(client, "/recording/delete", R"({"file":"swap/victim.fits"})", false);
  std::thread mover(client, "/recording/move", R"({"dest":"moved","files":["swap/victim.fits"]})", false);
  std::thread reader(client, "/recording/info", R"({"file":"swap/victim.fits"})", true);
  deleter.join();
  mover.join();
  reader.join();
  running = false;
  swapper.join();

  EXPECT_GT(requests.load(), 3);
  EXPECT_EQ(outside_reads.load(), 0);
  EXPECT_EQ(contentOf(outside / "victim.fits"), kOutside) << "the outside file was deleted or changed";
  EXPECT_EQ(entryCount(outside), 1u);
  if (fs::exists(root_ / "moved" / "victim.fits")) {
    EXPECT_EQ(contentOf(root_ / "moved" / "victim.fits"), kInside) << "the outside file was moved in";
  }
}

}  // namespace
}  // namespace vistar::test
