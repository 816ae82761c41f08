/*
 * Tests of FramePool: acquire() copies the given bytes into a DataFrame record, and releasing the
 * last pointer returns the record to the pool while fewer than its limit are idle. A reused record
 * keeps its pixel storage but has its other fields reset, storage far larger than needed is not
 * kept, records may outlive their pool, and records may be released on other threads while new
 * ones are taken.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/frame_pool.hpp"

namespace {

using vistar::server::DataFramePtr;
using vistar::server::FramePool;

std::vector<unsigned char> bytes(std::size_t count, unsigned char value) { return std::vector<unsigned char>(count, value); }

TEST(FramePool, RecordsComeBackForReuseWithOnlyTheirStorageKept) {
  FramePool pool(2);
  const auto first_bytes = bytes(4096, 1);
  DataFramePtr first = pool.acquire(first_bytes.data(), first_bytes.size());
  first->frame_id = 42;
  first->metadata["Gain"] = 1.5;
  // The record and buffer addresses are kept to show that the next acquire hands back the same
  // ones.
  const unsigned char* storage = first->data.data();
  const vistar::server::DataFrame* record = first.get();
  first.reset();
  EXPECT_EQ(pool.idleCount(), 1u);

  const auto second_bytes = bytes(1000, 9);
  DataFramePtr second = pool.acquire(second_bytes.data(), second_bytes.size());
  EXPECT_EQ(second.get(), record);
  EXPECT_EQ(second->data.data(), storage) << "the pixel storage is reused";
  EXPECT_EQ(second->data, second_bytes);
  // The id and metadata set on the first use are cleared on reuse.
  EXPECT_EQ(second->frame_id, 0);
  EXPECT_TRUE(second->metadata.empty());
  EXPECT_EQ(pool.idleCount(), 0u);
}

TEST(FramePool, KeepsAtMostItsLimitOfIdleRecords) {
  FramePool pool(2);
  const auto data = bytes(16, 3);
  std::vector<DataFramePtr> held;
  for (int i = 0; i < 5; ++i) held.push_back(pool.acquire(data.data(), data.size()));
  held.clear();
  // Five records were released but the limit of two keeps only two idle.
  EXPECT_EQ(pool.idleCount(), 2u);
  FramePool none(0);
  // With a limit of 0 a released record is freed, never kept.
  none.acquire(data.data(), data.size()).reset();
  EXPECT_EQ(none.idleCount(), 0u);
}

TEST(FramePool, OversizedStorageIsGivenBack) {
  FramePool pool(1);
  // 8 MiB, whose storage must not be kept for later small frames.
  const auto large = bytes(8u << 20, 5);
  pool.acquire(large.data(), large.size()).reset();
  const auto small = bytes(100, 6);
  DataFramePtr frame = pool.acquire(small.data(), small.size());
  EXPECT_EQ(frame->data, small);
  // A capacity below 8 MiB shows the large buffer was not reused for the 100-byte frame.
  EXPECT_LT(frame->data.capacity(), large.size());
  // A null pointer with length 0 gives an empty data vector.
  const DataFramePtr empty = pool.acquire(nullptr, 0);
  EXPECT_TRUE(empty->data.empty());
}

TEST(FramePool, RecordsMayOutliveThePool) {
  DataFramePtr survivor;
  {
    FramePool pool(4);
    const auto data = bytes(64, 8);
    survivor = pool.acquire(data.data(), data.size());
    pool.acquire(data.data(), data.size()).reset();
  }
  EXPECT_EQ(survivor->data.size(), 64u);
  survivor.reset();  // freed, not returned to a pool that is gone
}

TEST(FramePool, RecordsReturnFromOtherThreadsWhileNewOnesAreTaken) {
  FramePool pool(4);
  const auto data = bytes(256, 2);
  std::atomic<int> checked{0};
  std::vector<std::thread> consumers;
  std::vector<DataFramePtr> batch;
  // 200 records taken in batches of four; each batch is released on its own thread while the main
  // thread keeps taking records.
  for (int round = 0; round < 200; ++round) {
    batch.push_back(pool.acquire(data.data(), data.size()));
    if (batch.size() == 4) {
      consumers.emplace_back([frames = std::move(batch), &checked]() mutable {
        for (const DataFramePtr& frame : frames) checked += frame->data == std::vector<unsigned char>(256, 2) ? 1 : 0;
        frames.clear();  // back to the pool, while the main thread takes new records
      });
      batch.clear();
    }
  }
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(checked.load(), 200);
  // However the returns interleave, no more than the limit of four stays idle.
  EXPECT_LE(pool.idleCount(), 4u);
}

}  // namespace
