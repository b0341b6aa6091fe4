// The byte ring: overruns keep the newest bytes, oversized requests are cut and logged, copies
// leave the data queued, and a read waits for a writer on another thread.
#include "ring_buffer.h"
#include "zjx/testing/log_capture.h"

#include <android/log.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

using android::RingBuffer;
using testing::ElementsAre;
using testing::FieldsAre;

namespace {

constexpr size_t kSize = 40960;

// Bytes numbered from `first`, so that every position of a stream is recognisable.
std::vector<uint8_t> stream(size_t first, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((first + i) * 7 + (first + i) / 251);
    return bytes;
}

class RingBufferTest : public testing::Test {
protected:
    // Writes `counts` consecutive chunks of one stream; returns the whole stream.
    std::vector<uint8_t> writeChunks(const std::vector<size_t>& counts)
    {
        std::vector<uint8_t> all;
        for (size_t count : counts) {
            std::vector<uint8_t> chunk = stream(all.size(), count);
            size_t kept = ring.write(chunk.data(), chunk.size());
            EXPECT_EQ(kept, std::min(count, kSize));
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }

    zjx::testing::LogCapture log;
    RingBuffer ring{kSize};
};

struct OverrunCase {
    const char* name;
    std::vector<size_t> writes;
};

class RingBufferOverrunTest : public RingBufferTest,
                              public testing::WithParamInterface<OverrunCase> { };

// Whatever was written, the ring holds the newest bytes up to its size, and a read starts at the
// oldest of them.
TEST_P(RingBufferOverrunTest, KeepsNewestBytesAndReadsFromOldest)
{
    std::vector<uint8_t> all = writeChunks(GetParam().writes);
    size_t held = std::min(all.size(), kSize);
    ASSERT_EQ(ring.available(), held);

    std::vector<uint8_t> got(held);
    ASSERT_EQ(ring.read(got.data(), got.size()), held);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.end() - static_cast<ptrdiff_t>(held)));
    EXPECT_EQ(ring.available(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Writes, RingBufferOverrunTest,
    testing::Values(OverrunCase{"Fits", {1000, 2000}}, OverrunCase{"ExactlyFull", {kSize}},
        OverrunCase{"NearlyFullThenOverrun", {39000, 3000}},
        OverrunCase{"FilledToTheLastByte", {40000, 960}},
        OverrunCase{"OverrunByOneByte", {40000, 961}}, OverrunCase{"FullThenMore", {kSize, 100}},
        OverrunCase{"OverrunTwiceAroundTheEnd", {30000, 30000, 30000}},
        OverrunCase{"SingleWriteLargerThanRing", {100, kSize + 5000}}),
    [](const testing::TestParamInfo<OverrunCase>& info) { return info.param.name; });

TEST_F(RingBufferTest, OversizedRequestsAreCutToTheRingAndLogged)
{
    std::vector<uint8_t> all = writeChunks({kSize + 9040});
    std::vector<uint8_t> copied(50000, 0xEE);
    EXPECT_EQ(ring.copy(copied.data(), 50000), kSize);
    std::vector<uint8_t> got(50000, 0xEE);
    EXPECT_EQ(ring.read(got.data(), 50000), kSize);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + kSize, all.begin() + 9040));
    EXPECT_EQ(got[kSize], 0xEE) << "nothing stored beyond the ring size";
    EXPECT_EQ(copied, got);

    EXPECT_THAT(log.taken(),
        ElementsAre(FieldsAre(ANDROID_LOG_ERROR, "RingBuffer",
                        "Single write is larger than ring size (50000 > 40960). Only writing last "
                        "portion."),
            FieldsAre(ANDROID_LOG_ERROR, "RingBuffer",
                "Single copy is larger than ring size (50000 > 40960). Truncating copy."),
            FieldsAre(ANDROID_LOG_ERROR, "RingBuffer",
                "Single read is larger than ring size (50000 > 40960). Truncating read.")));
}

TEST_F(RingBufferTest, CopyLeavesTheBytesQueued)
{
    uint8_t none[4];
    EXPECT_EQ(ring.copy(none, sizeof none), 0u) << "an empty ring copies nothing and does not wait";

    // Put the read position near the end so the queued bytes wrap.
    std::vector<uint8_t> all = writeChunks({40000});
    std::vector<uint8_t> sink(39000);
    ring.read(sink.data(), sink.size());
    writeChunks({2000});
    std::vector<uint8_t> queued = stream(39000, 1000);
    std::vector<uint8_t> tail = stream(0, 2000);
    queued.insert(queued.end(), tail.begin(), tail.end());

    std::vector<uint8_t> first(5000), second(5000);
    EXPECT_EQ(ring.copy(first.data(), first.size()), 3000u);
    EXPECT_EQ(ring.copy(second.data(), second.size()), 3000u);
    EXPECT_TRUE(std::equal(queued.begin(), queued.end(), first.begin()));
    EXPECT_EQ(first, second);
    EXPECT_EQ(ring.available(), 3000u);

    std::vector<uint8_t> taken(3000);
    ring.read(taken.data(), taken.size());
    EXPECT_EQ(taken, queued);
}

TEST_F(RingBufferTest, ResetDropsEverything)
{
    writeChunks({kSize, 123});
    ring.reset();
    uint8_t byte;
    EXPECT_EQ(ring.copy(&byte, 1), 0u);
    EXPECT_EQ(ring.write(nullptr, 0), 0u);
    EXPECT_EQ(ring.available(), 0u);

    std::vector<uint8_t> all = writeChunks({10});
    std::vector<uint8_t> got(10);
    ring.read(got.data(), got.size());
    EXPECT_EQ(got, all);
}

// A read for more than is queued waits, takes what arrives chunk by chunk from another thread,
// and returns once all of it is there.
TEST_F(RingBufferTest, BlockingReadIsCompletedByAWriterThread)
{
    std::vector<uint8_t> expected = stream(0, 6000);
    std::vector<uint8_t> got(6000);
    auto reader = std::async(std::launch::async, [&] { return ring.read(got.data(), got.size()); });

    std::promise<void> firstWritten, checked;
    std::thread writer([&] {
        ring.write(expected.data(), 1000);
        firstWritten.set_value();
        checked.get_future().wait();
        for (size_t at = 1000; at < expected.size(); at += 1000)
            ring.write(expected.data() + at, 1000);
    });
    firstWritten.get_future().wait();
    EXPECT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the read returned before its bytes were queued";
    checked.set_value();
    writer.join();

    ASSERT_EQ(reader.get(), 6000u);
    EXPECT_EQ(got, expected);
}

} // namespace
