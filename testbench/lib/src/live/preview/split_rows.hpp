#pragma once
// Splits a pass over the rows of an image between the calling thread and one helper
// thread, for the large frames where a second core pays for starting a thread.

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>

namespace vistar::server::preview {

// Images with at least this many samples are worth a second thread (a thread costs tens
// of microseconds; a 1-megapixel pass takes about a millisecond).
constexpr std::size_t kSplitFromSamples = std::size_t{1} << 20;

// Calls work(begin, end) over the rows [0, rows): the first half on a helper thread and
// the second on the calling one when `split` is set and the machine has a second core;
// otherwise work(0, rows) on the calling thread. The two halves must write disjoint
// memory. An exception from either half is rethrown here after both have ended.
template <typename Work>
void splitRows(std::size_t rows, bool split, const Work& work) {
  if (!split || rows < 2 || std::thread::hardware_concurrency() < 2) {
    work(std::size_t{0}, rows);
    return;
  }
  const std::size_t half = rows / 2;
  std::exception_ptr helper_failure;
  std::thread helper;
  try {
    helper = std::thread([&] {
      try {
        work(std::size_t{0}, half);
      } catch (...) {
        helper_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {  // no thread to be had: all of it here
    work(std::size_t{0}, rows);
    return;
  }
  std::exception_ptr own_failure;
  try {
    work(half, rows);
  } catch (...) {
    own_failure = std::current_exception();
  }
  helper.join();
  if (own_failure) std::rethrow_exception(own_failure);
  if (helper_failure) std::rethrow_exception(helper_failure);
}

}  // namespace vistar::server::preview
