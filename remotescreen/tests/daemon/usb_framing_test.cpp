// The USB bridge's framing in both directions, from byte strings of the wire format.
#include "rvqd_usb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Relayed {
    std::vector<Bytes> control;
    std::vector<Bytes> data;
};

size_t parse(const Bytes& input, Relayed* out)
{
    return rvqd_usb_parse(
        input.data(), input.size(),
        [&](const uint8_t* p, size_t n) { out->control.emplace_back(p, p + n); },
        [&](const uint8_t* p, size_t n) { out->data.emplace_back(p, p + n); });
}

TEST(RvqdUsb, PcPacketsAreSplitIntoControlAndData)
{
    struct Case {
        const char* name;
        Bytes input;
        size_t consumed;
        std::vector<Bytes> control;
        std::vector<Bytes> data;
    };
    const Case cases[] = {
        {"two data packets in one read", {0xFE, 0, 5, 'a', 'b', 0xFE, 0, 4, 'c'}, 9, {},
            {{'a', 'b'}, {'c'}}},
        {"data packet not complete", {0xFE, 0, 6, 'a', 'b'}, 0, {}, {}},
        {"control packet A in pieces", {0xF7, 0xFF, 1, 2}, 0, {}, {}},
        {"control packet A then B", {0xF7, 0xFF, 1, 2, 3, 4, 0xFF, 0, 4, 0}, 10,
            {{0xF7, 0xFF, 1, 2, 3, 4}, {0xFF, 0, 4, 0}}, {}},
        {"other FF packet skipped", {0xFF, 0, 4, 1, 0xFE, 0, 3}, 7, {}, {{}}},
        {"unknown id skipped by its length", {0x42, 0, 4, 9, 0xFE, 0, 4, 'z'}, 8, {}, {{'z'}}},
        {"length below 3 drops what is held", {0xFE, 0, 2, 'x', 0xFE, 0, 4, 'y'}, 8, {}, {}},
        {"length beyond the buffer drops what is held", {0xFE, 0x20, 0x01, 'x'}, 4, {}, {}},
        {"two bytes wait", {0xFE, 0}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Relayed out;
        EXPECT_EQ(parse(c.input, &out), c.consumed);
        EXPECT_EQ(out.control, c.control);
        EXPECT_EQ(out.data, c.data);
    }
}

TEST(RvqdUsb, CoreRecordsAreFramedForThePc)
{
    const Bytes records = {0x0D, 0, 3, 0xFF, 0, 4, 0, 0x03, 0, 5};
    std::vector<Bytes> written;
    size_t consumed = rvqd_relay_parse(records.data(), records.size(),
        [&](const uint8_t* p, size_t n) { written.emplace_back(p, p + n); });
    EXPECT_EQ(consumed, 7u); // the third record waits for its last two bytes
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], (Bytes{0xFE, 0, 6, 0x0D, 0, 3}));
    EXPECT_EQ(written[1], (Bytes{0xFF, 0, 4, 0}));

    const Bytes bad = {0x03, 0, 0, 0x0D, 0, 3};
    written.clear();
    EXPECT_EQ(rvqd_relay_parse(bad.data(), bad.size(),
                  [&](const uint8_t* p, size_t n) { written.emplace_back(p, p + n); }),
        bad.size());
    EXPECT_TRUE(written.empty());
}

} // namespace
