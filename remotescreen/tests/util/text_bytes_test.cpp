// Big-endian fields and UTF-8/UTF-16 conversion, checked against byte strings written by hand
// from the encodings' definitions.
#include "rvq_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RvqBytes, FieldsAreBigEndianAndReadUnsigned)
{
    uint8_t packet[7];
    uint8_t* at = rvq_put8(packet, 0x16);
    at = rvq_put16(at, 0x001D);
    at = rvq_put32(at, 0xCAFEF00D);
    EXPECT_EQ(at, packet + 7);
    const uint8_t expected[] = {0x16, 0x00, 0x1D, 0xCA, 0xFE, 0xF0, 0x0D};
    EXPECT_EQ(0, memcmp(packet, expected, 7));
    const uint8_t signed_looking[] = {0x12, 0xFF, 0xFF, 0x80, 0x00, 0x01};
    uint16_t word = 0;
    uint32_t dword = 0;
    const uint8_t* next = rvq_get16(signed_looking, &word);
    EXPECT_EQ(word, 0x12FF);
    rvq_get32(next, &dword);
    EXPECT_EQ(dword, 0xFF800001u);
}

struct Utf8Case {
    const char* name;
    std::vector<uint8_t> input;
    int32_t capacity;
    int32_t result;
    std::vector<uint16_t> units;
};

TEST(RvqText, Utf8ToUtf16)
{
    const Utf8Case cases[] = {
        {"ascii, two- and three-byte forms", {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 8, 3,
            {0x41, 0xE9, 0x20AC}},
        {"sequence cut by the end of the source", {'A', 0xE2, 0x82}, 8, 1, {0x41}},
        {"target full", {'a', 'b', 'c'}, 2, 2, {'a', 'b'}},
        {"continuation byte as lead", {'a', 0x80}, 8, -1, {'a'}},
        {"four-byte lead", {0xF0, 0x9F, 0x98, 0x80}, 8, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> out(8, 0xEEEE);
        int32_t n = rvq_conv_utf8_to_utf16(
            c.input.data(), static_cast<int32_t>(c.input.size()), out.data(), c.capacity);
        EXPECT_EQ(n, c.result);
        for (size_t i = 0; i < c.units.size(); i++) {
            EXPECT_EQ(out[i], c.units[i]);
        }
    }
}

TEST(RvqText, Utf16ToUtf8StopsBeforeAUnitThatDoesNotFit)
{
    const uint16_t text[] = {0x41, 0xE9, 0x0800, 0xD83D};
    uint8_t out[16] = {};
    EXPECT_EQ(rvq_conv_utf16_to_utf8(text, 4, out, 16), 1 + 2 + 3 + 3);
    const uint8_t expected[] = {0x41, 0xC3, 0xA9, 0xE0, 0xA0, 0x80, 0xED, 0xA0, 0xBD};
    EXPECT_EQ(0, memcmp(out, expected, sizeof(expected)));
    // 0x0800 needs three bytes; only two are left after "A" and U+00E9.
    EXPECT_EQ(rvq_conv_utf16_to_utf8(text, 4, out, 5), 3);
}

TEST(RvqText, StringHelpers)
{
    uint16_t text[16];
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    const uint16_t ba[] = {'b', 'a', 0};
    RVQ_Str_Copy(text, abc);
    RVQ_Str_Cat(text, ba);
    RVQ_Str_AppendChar(text, 'z');
    EXPECT_EQ(RVQ_Str_Len(text), 6);
    EXPECT_EQ(RVQ_Str_SearchChar(text, 'b'), text + 1);
    EXPECT_EQ(RVQ_Str_SearchCharReverse(text, 'b'), text + 3);
    EXPECT_EQ(RVQ_Str_SearchChar(text, 'q'), nullptr);
    EXPECT_EQ(RVQ_Str_SearchChar(text, 0), nullptr);
    EXPECT_EQ(text[6], 0);
}

} // namespace
