// The in-place repair of device and item names before they become Java strings: the byte length
// stays, and every broken sequence becomes something the platform's modified-UTF-8 reader takes.
#include "dlna_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ValidateUtfString, RepairsBrokenSequencesKeepingTheLength)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                // valid two-byte sequence stays
        {"\xE3\x81\x82", "\xE3\x81\x82"},              // valid three-byte sequence stays
        {"Bench\xC3", "Bench "},                       // lead cut by the end of the text
        {"\xE3\x81\x41", std::string("\x80\x81\x20")}, // broken third byte
        {"\xE3\x41\x81", std::string("\x80\x20\x81")}, // broken second byte
        {"\xC3x!", std::string("\x80\x20!")},          // two-byte lead without continuation
        {"a\x80"
         "b",
            "a b"},                   // stray continuation
        {"\xF0\x9F\x98\x80", "    "}, // four-byte sequences are not read
        {"\xE3\x81", "  "},           // three-byte lead cut by the end
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        ValidateUtfString(text.data());
        EXPECT_EQ(text, c.out) << "input of " << c.in.size() << " bytes";
        EXPECT_EQ(text.size(), c.in.size());
    }
    ValidateUtfString(nullptr);
}

} // namespace
