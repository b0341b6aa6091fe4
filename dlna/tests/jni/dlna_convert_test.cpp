// The in-place repair of device and item names before they become Java strings: the byte length
// stays, and every broken sequence becomes something the platform's modified-UTF-8 reader takes.
#include "dlna_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
        {"Bench\xE3", "Bench "},      // three-byte lead as the last byte
    };
    for (const Case& c : cases) {
        // An exactly sized copy, as the names are: nothing past the terminator may be read.
        std::vector<char> text(c.in.begin(), c.in.end());
        text.push_back('\0');
        text.shrink_to_fit();
        ValidateUtfString(text.data());
        EXPECT_EQ(std::string(text.data()), c.out) << "input of " << c.in.size() << " bytes";
        EXPECT_EQ(std::strlen(text.data()), c.in.size());
    }
    ValidateUtfString(nullptr);
}

} // namespace
