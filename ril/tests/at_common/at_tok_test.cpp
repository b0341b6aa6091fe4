// The AT response tokenizer on a table of lines: numbers, hex, quoted strings with commas,
// missing fields, lines without a colon, garbage.
#include "at_tok.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a walk over a line: which function, and what it must give.
struct Step {
    enum Kind { Int, Hex, Str, Bool, HasMore } kind;
    int result;
    std::string text; // Str: the token ("<null>" for none)
    int value = 0;    // Int/Hex/Bool: the stored value
};

// One line and the calls to make on it. The steps share one cursor, so each starts where the one
// before left it, and dropping or reordering a step changes what the later ones see. The name
// becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
struct Walk {
    const char* name;
    std::string line;
    int startResult;
    std::vector<Step> steps;
};

std::string show(const char* token) { return token == nullptr ? "<null>" : token; }

class TokenizerWalk : public ::testing::TestWithParam<Walk> { };

TEST_P(TokenizerWalk, GivesEachElementInTurn)
{
    const Walk& walk = GetParam();
    // The tokenizer writes terminators into the line, so it gets a writable copy and the parameter
    // stays intact for the test's messages.
    std::vector<char> line(walk.line.begin(), walk.line.end());
    line.push_back('\0');
    char* cursor = line.data();
    ASSERT_EQ(walk.startResult, at_tok_start(&cursor));
    for (size_t i = 0; i < walk.steps.size(); i++) {
        const Step& step = walk.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.kind) {
        case Step::Int: {
            // A start value that tells "stored 0" from "left alone". A failed number read on a
            // live cursor stores 0, as in Garbage, while a read on a null cursor leaves 12345, as
            // in NoColonLeavesNullCursor.
            int value = 12345;
            EXPECT_EQ(step.result, at_tok_nextint(&cursor, &value));
            EXPECT_EQ(step.value, value);
            break;
        }
        case Step::Hex: {
            int value = 12345;
            EXPECT_EQ(step.result, at_tok_nexthexint(&cursor, &value));
            EXPECT_EQ(step.value, value);
            break;
        }
        case Step::Str: {
            // Not a readable address. The token is looked at only when the step expects success,
            // so a failed call may leave it as it is.
            char* token = reinterpret_cast<char*>(0x1);
            EXPECT_EQ(step.result, at_tok_nextstr(&cursor, &token));
            if (step.result == 0) {
                EXPECT_EQ(step.text, show(token));
            }
            break;
        }
        case Step::Bool: {
            // Neither 0 nor 1, so a failed read shows that it stored nothing: the fields "2" and
            // "x" in Booleans both expect 7.
            char value = 7;
            EXPECT_EQ(step.result, at_tok_nextbool(&cursor, &value));
            EXPECT_EQ(step.value, value);
            break;
        }
        case Step::HasMore:
            EXPECT_EQ(step.result, at_tok_hasmore(&cursor));
            break;
        }
    }
}

// Hex fields may be quoted: "00A3" gives 163 and "1F2B" gives 7979. Past the last closed field a
// string read still succeeds with an empty token, but after an unterminated quote it fails. An
// empty number field returns -1 yet is consumed, so "+CCWA: ,,5" still reaches 5. Decimals clamp
// to the int range; FFFFFFFF and anything larger in hex set all 32 bits, which an int shows as -1.
INSTANTIATE_TEST_SUITE_P(Lines, TokenizerWalk,
    ::testing::Values(Walk{"RegistrationAsStrings", "+CREG: 1,\"00A3\",\"1F2B\"", 0,
                          {{Step::Int, 0, "", 1}, {Step::HasMore, 1, ""}, {Step::Str, 0, "00A3"},
                              {Step::Str, 0, "1F2B"}, {Step::HasMore, 0, ""}, {Step::Str, 0, ""}}},
        Walk{"RegistrationAsHex", "+CREG: 1,\"00A3\",\"1F2B\"", 0,
            {{Step::Int, 0, "", 1}, {Step::Hex, 0, "", 163}, {Step::Hex, 0, "", 7979},
                {Step::Int, -1, "", 0}}},
        Walk{"QuotedCommaStaysInToken", "+COPS: 0,0,\"Net, Inc\",2", 0,
            {{Step::Int, 0, "", 0}, {Step::Int, 0, "", 0}, {Step::Str, 0, "Net, Inc"},
                {Step::Int, 0, "", 2}}},
        Walk{"EmptyFieldsGiveEmptyTokenAndZero", "+CCWA: ,,5", 0,
            {{Step::Str, 0, ""}, {Step::Int, -1, "", 0}, {Step::Int, 0, "", 5}}},
        Walk{"UnterminatedQuoteEndsTheLine", "+CUSD: 1,\"abc", 0,
            {{Step::Int, 0, "", 1}, {Step::Str, 0, "abc"}, {Step::HasMore, 0, ""},
                {Step::Str, -1, ""}}},
        Walk{"NegativeAndBlanks", "+XTEMP:   -12 , 7", 0,
            {{Step::Int, 0, "", -12}, {Step::Int, 0, "", 7}}},
        Walk{"Garbage", "+CSQ: abc,\x01\xff,", 0,
            {{Step::Int, -1, "", 0}, {Step::Hex, -1, "", 0}, {Step::Str, 0, ""},
                {Step::HasMore, 0, ""}}},
        Walk{"NumbersSaturateAt32Bits", "+X: 99999999999,-99999999999,1FFFFFFFF,FFFFFFFF", 0,
            {{Step::Int, 0, "", 2147483647}, {Step::Int, 0, "", -2147483647 - 1},
                {Step::Hex, 0, "", -1}, {Step::Hex, 0, "", -1}}},
        Walk{"Booleans", "+X: 1,0,2,x", 0,
            {{Step::Bool, 0, "", 1}, {Step::Bool, 0, "", 0}, {Step::Bool, -1, "", 7},
                {Step::Bool, -1, "", 7}}},
        Walk{"OverLongFields",
            "+X: " + std::string(5000, '9') + ",\"" + std::string(5000, 'a') + "\",7", 0,
            {{Step::Int, 0, "", 2147483647}, {Step::Str, 0, std::string(5000, 'a')},
                {Step::Int, 0, "", 7}, {Step::HasMore, 0, ""}}},
        Walk{"NoColonLeavesNullCursor", "RING", -1,
            {{Step::HasMore, 0, ""}, {Step::Int, -1, "", 12345}, {Step::Hex, -1, "", 12345},
                {Step::Str, -1, ""}, {Step::Bool, -1, "", 7}}}),
    [](const ::testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

// Covers the helpers that move the cursor without returning a token, and their behaviour at the
// ends of the input.
TEST(Tokenizer, CursorHelpers)
{
    EXPECT_EQ(1, strStartsWith("+CREG: 1", "+CREG:"));
    EXPECT_EQ(1, strStartsWith("anything", ""));
    EXPECT_EQ(0, strStartsWith("+CRE", "+CREG"));

    char text[] = "  \t 12,34";
    char* cursor = text;
    skipWhiteSpace(&cursor);
    EXPECT_STREQ("12,34", cursor);
    at_tok_skip_next_comma(&cursor);
    EXPECT_STREQ("34", cursor);
    // No comma is left in "34", so the cursor stops at the terminator instead of running past it.
    at_tok_skip_next_comma(&cursor);
    EXPECT_STREQ("", cursor);

    // A null cursor is what a failed at_tok_start leaves behind, so the helpers must accept it and
    // keep it null.
    char* none = nullptr;
    skipWhiteSpace(&none);
    at_tok_skip_next_comma(&none);
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(-1, at_tok_start(&none));
    EXPECT_EQ(0, at_tok_hasmore(&none));
}

TEST(Tokenizer, ClientLibraryExtras)
{
    char line[] = "+XGPS: 51.5072,-0.1276,abc";
    char* cursor = line;
    ASSERT_EQ(0, at_tok_start(&cursor));
    double latitude = 0;
    double longitude = 0;
    double none = 42;
    EXPECT_EQ(0, at_tok_nextdouble(&cursor, &latitude));
    EXPECT_DOUBLE_EQ(51.5072, latitude);
    EXPECT_EQ(0, at_tok_nextdouble(&cursor, &longitude));
    EXPECT_DOUBLE_EQ(-0.1276, longitude);
    // "abc" is no number: the call fails and the 42 stays, unlike the integer reads, which store 0
    // on a bad field.
    EXPECT_EQ(-1, at_tok_nextdouble(&cursor, &none));
    EXPECT_DOUBLE_EQ(42, none);
    EXPECT_EQ(-1, at_tok_nextdouble(&cursor, &none));

    char quoted[] = " \"a,b\",c";
    cursor = quoted;
    EXPECT_STREQ("a,b", nextTok(&cursor));
    EXPECT_STREQ("c", nextTok(&cursor));
    // nextTok reports the end with null, so a loop can stop on it.
    EXPECT_EQ(nullptr, nextTok(&cursor));
}

TEST(Tokenizer, TokensAreCutInPlace)
{
    char line[] = "+CMGL: 3,\"REC READ\",,25";
    char* cursor = line;
    ASSERT_EQ(0, at_tok_start(&cursor));
    int index = 0;
    char* status = nullptr;
    ASSERT_EQ(0, at_tok_nextint(&cursor, &index));
    ASSERT_EQ(0, at_tok_nextstr(&cursor, &status));
    // The token points into the line itself, which now ends there.
    EXPECT_GE(status, line);
    // Together with the check above, this bounds the token to the array: nothing is allocated, and
    // the token lives only as long as the line.
    EXPECT_LT(status, line + sizeof(line));
    EXPECT_STREQ("REC READ", status);
    // Reading the index turned the comma after 3 into a terminator, so the line seen from its
    // start is now just "+CMGL: 3". A caller that needs the full text later must copy it before
    // parsing.
    EXPECT_STREQ("+CMGL: 3", line);
}

} // namespace
