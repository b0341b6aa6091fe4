// Ring buffer over caller memory: partial puts, wrap-around order, the reset of the read
// position on empty, stop-byte takes and moves, and the run-by-run send and receive.
#include "rvq_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string take(rvqbuf* buffer, int32_t n)
{
    std::string out(static_cast<size_t>(n), '\0');
    int32_t got = rvqbuf_get(buffer, reinterpret_cast<uint8_t*>(out.data()), n);
    out.resize(static_cast<size_t>(got < 0 ? 0 : got));
    return out;
}

int32_t put(rvqbuf* buffer, const std::string& text)
{
    return rvqbuf_put(
        buffer, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

TEST(Rvqbuf, PutStoresOnlyWhatFitsAndFullBufferTakesNothing)
{
    uint8_t memory[8];
    rvqbuf buffer;
    rvqbuf_init(&buffer, memory, sizeof(memory));
    EXPECT_EQ(put(&buffer, "abcdefghij"), 8);
    EXPECT_EQ(put(&buffer, "x"), 0);
    EXPECT_EQ(rvqbuf_get_size(&buffer), 8);
    EXPECT_EQ(take(&buffer, 20), "abcdefgh");
    EXPECT_EQ(rvqbuf_put(&buffer, nullptr, 3), -1);
    EXPECT_EQ(rvqbuf_put(nullptr, memory, 3), 3);
}

// A transport's ring before its start has neither memory nor room: bytes offered are lost, and
// nothing is copied to or from the missing memory.
TEST(Rvqbuf, RingWithoutMemoryTakesAndGivesNothing)
{
    rvqbuf buffer{};
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(rvqbuf_put(&buffer, bytes, 3), 0);
    EXPECT_EQ(rvqbuf_get_size(&buffer), 0);
    uint8_t out[3] = {9, 9, 9};
    EXPECT_EQ(rvqbuf_read(&buffer, out, 3), 0);
    EXPECT_EQ(rvqbuf_get(&buffer, out, 3), 0);
    EXPECT_EQ(out[0], 9);
}

TEST(Rvqbuf, WrappedDataComesBackInOrderAndEmptyingRestartsAtZero)
{
    uint8_t memory[8];
    rvqbuf buffer;
    rvqbuf_init(&buffer, memory, sizeof(memory));
    EXPECT_EQ(put(&buffer, "123456"), 6);
    EXPECT_EQ(take(&buffer, 4), "1234");
    EXPECT_EQ(put(&buffer, "abcde"), 5); // wraps round the end
    uint8_t peeked[7];
    ASSERT_EQ(rvqbuf_read(&buffer, peeked, 7), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(peeked), 7), "56abcde");
    EXPECT_EQ(take(&buffer, 7), "56abcde");
    EXPECT_EQ(buffer.read, 0u);
    EXPECT_EQ(put(&buffer, "Z"), 1);
    EXPECT_EQ(memory[0], 'Z');
    EXPECT_EQ(rvqbuf_read(&buffer, nullptr, 1), -1);
}

TEST(Rvqbuf, GetUntilAndMoveUntilLeaveTheStopByte)
{
    uint8_t memory[16];
    uint8_t other_memory[4];
    rvqbuf buffer;
    rvqbuf other;
    rvqbuf_init(&buffer, memory, sizeof(memory));
    rvqbuf_init(&other, other_memory, sizeof(other_memory));
    const uint8_t stops[] = {'\r', '\n'};
    put(&buffer, "AT\r\nOKAYS\n");
    uint8_t line[16];
    EXPECT_EQ(rvqbuf_get_until(&buffer, line, 16, stops, 2), 2);
    EXPECT_EQ(rvqbuf_get(&buffer, nullptr, 2), 2);
    // The target holds 4; the fifth byte moved is lost with the target full.
    EXPECT_EQ(rvqbuf_move_until(&buffer, &other, stops, 2), 5);
    EXPECT_EQ(take(&other, 8), "OKAY");
    EXPECT_EQ(take(&buffer, 8), "\n");
    put(&buffer, "0123456789");
    EXPECT_EQ(rvqbuf_move(&buffer, &other, 3), 3);
    EXPECT_EQ(take(&other, 8), "012");
}

TEST(Rvqbuf, SendAndRecvOfferContiguousRuns)
{
    uint8_t memory[8];
    rvqbuf buffer;
    rvqbuf_init(&buffer, memory, sizeof(memory));
    put(&buffer, "123456");
    take(&buffer, 5);
    put(&buffer, "abcde"); // data "6abcde" from position 5, wrapping after "6ab"
    std::string drained;
    auto sink = [](void* context, uint8_t* run, int32_t length, uint8_t*) -> int32_t {
        auto* out = static_cast<std::string*>(context);
        out->append(reinterpret_cast<char*>(run), static_cast<size_t>(length));
        out->push_back('|');
        return length;
    };
    EXPECT_EQ(rvqbuf_send(&buffer, sink, &drained), 6);
    EXPECT_EQ(drained, "6ab|cde|");
    EXPECT_EQ(rvqbuf_send(&buffer, sink, &drained), 0);
    EXPECT_EQ(rvqbuf_send(&buffer, nullptr, nullptr), -1);

    int calls = 0;
    auto source = [](void* context, uint8_t* run, int32_t length, uint8_t* more) -> int32_t {
        int* n = static_cast<int*>(context);
        for (int32_t i = 0; i < length; i++) {
            run[i] = static_cast<uint8_t>('a' + i);
        }
        if (++*n == 1) {
            *more = 0; // stop after one run
        }
        return length;
    };
    EXPECT_EQ(rvqbuf_recv(&buffer, source, &calls), 8);
    EXPECT_EQ(calls, 1);
    auto failing = [](void*, uint8_t*, int32_t, uint8_t*) -> int32_t { return -1; };
    rvqbuf_reset(&buffer);
    EXPECT_EQ(rvqbuf_recv(&buffer, failing, nullptr), -1);
}

} // namespace
