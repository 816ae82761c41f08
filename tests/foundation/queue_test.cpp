/*
 * Checks Queue: a bounded queue drops its oldest items when full and counts them, a negative
 * capacity means no bound, and PushReplacingOldest applies its own limit per call while staying
 * consistent under a concurrent consumer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "capture_logger.hpp"
#include "vistar/common/queue.hpp"

using vistar::common::Queue;

namespace {
// Pops until Pop reports the queue empty, returning items in queue order.
std::vector<int> drain(Queue<int>& q) {
  std::vector<int> out;
  int v;
  while (q.Pop(v)) out.push_back(v);
  return out;
}
}  // namespace

TEST(Queue, DropsOldestWhenFull) {
  vistar::test::captureLog(nubra::fnd::kInfo);
  Queue<int> q("frame_queue", 3);
  // With capacity 3, pushing 1 to 5 drops 1 and 2, leaving 3, 4 and 5.
  for (int i = 1; i <= 5; ++i) q.Push(i);
  EXPECT_EQ(q.GetSize(), 3u);
  EXPECT_EQ(q.GetDropCount(), 2);
  EXPECT_EQ(drain(q), (std::vector<int>{3, 4, 5}));
}

TEST(Queue, PopOnEmptyLeavesArgumentAlone) {
  Queue<int> q("q", 2);
  int v = 77;
  EXPECT_FALSE(q.Pop(v));
  EXPECT_EQ(v, 77);
  q.Pop();  // removing from an empty queue is harmless
  EXPECT_EQ(q.GetSize(), 0u);
}

TEST(Queue, NegativeCapacityIsNeverFull) {
  Queue<int> q("q", -1);
  for (int i = 0; i < 1000; ++i) q.Push(i);
  EXPECT_EQ(q.GetSize(), 1000u);
  EXPECT_EQ(q.GetDropCount(), 0);
}

// Capacity zero still keeps one item: pushing 2 displaces 1.
TEST(Queue, ZeroCapacityKeepsTheNewestItem) {
  Queue<int> q("recording_queue", 0);
  q.Push(1);
  q.Push(2);
  EXPECT_EQ(drain(q), std::vector<int>{2});
}

TEST(Queue, ClearReleasesSharedItems) {
  Queue<std::shared_ptr<int>> q("q", 4);
  auto item = std::make_shared<int>(1);
  q.Push(item);
  q.Push(item);
  // One reference is held locally and one by each queued copy.
  EXPECT_EQ(item.use_count(), 3);
  q.Clear();
  EXPECT_EQ(item.use_count(), 1);
  EXPECT_EQ(q.GetSize(), 0u);
}

TEST(Queue, OverflowWarningIsRateLimited) {
  // The first overflow comes within 10 s of construction: counted, not reported.
  auto& log = vistar::test::captureLog(nubra::fnd::kWarning);
  Queue<int> q("q", 1);
  q.Push(1);
  q.Push(2);
  q.Push(3);
  EXPECT_EQ(q.GetDropCount(), 2);
  EXPECT_FALSE(log.contains("Queue full"));
}

TEST(Queue, PushReplacingOldestDropsOnlyWhenTheLimitIsReached) {
  Queue<int> q("q", -1);
  const std::pair<int, bool> pushes[] = {{1, false}, {2, false}, {3, true}, {4, true}};
  // With a limit of 2, pushes 1 and 2 fit, then 3 and 4 each remove the oldest and return true.
  for (const auto& [value, dropped] : pushes) EXPECT_EQ(q.PushReplacingOldest(value, 2), dropped) << value;
  EXPECT_EQ(drain(q), (std::vector<int>{3, 4}));
  // The empty queue takes 5 without a drop; 6 then displaces 5 because the limit is one.
  EXPECT_FALSE(q.PushReplacingOldest(5, 0));  // a limit below one counts as one
  EXPECT_TRUE(q.PushReplacingOldest(6, 0));
  EXPECT_EQ(drain(q), (std::vector<int>{6}));
}

TEST(Queue, ConcurrentPushAndPopAccountForEveryItem) {
  // A producer that checks the size and then drops would count drops for items a
  // consumer had already taken: every item must be either taken, dropped or left.
  for (const std::size_t limit : {1u, 2u}) {
    Queue<int> q("q", -1);
    constexpr int kItems = 200000;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread consumer([&] {
      int v;
      while (!done.load()) {
        if (q.Pop(v)) taken.fetch_add(1);
      }
    });
    int dropped = 0;
    // Each push that returns true removed exactly one older item, so taken, dropped and left must
    // add up to kItems.
    for (int i = 0; i < kItems; ++i) dropped += q.PushReplacingOldest(i, limit) ? 1 : 0;
    done.store(true);
    consumer.join();
    EXPECT_EQ(taken.load() + dropped + static_cast<int>(q.GetSize()), kItems) << "limit " << limit;
    // The limit must hold even while the consumer pops concurrently.
    EXPECT_LE(q.GetSize(), limit);
  }
}
