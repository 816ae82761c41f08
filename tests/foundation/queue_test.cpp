#include <gtest/gtest.h>

#include <memory>

#include "capture_logger.hpp"
#include "vistar/common/queue.hpp"

using vistar::common::Queue;

namespace {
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
