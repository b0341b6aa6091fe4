// Compact records: byte layout of the typed appends, the text-line form, round trips through
// the decoder, and every decoder error with the lines it keeps or drops.
#include "TpUtlSlogCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpUtlSet.h"

namespace {

struct Lines : TpUtlSlogOutput {
    std::vector<std::string> lines;
    void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) override
    {
        EXPECT_EQ(1, phase);
        lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
};

class TpUtlSlogTest : public ::testing::Test {
protected:
    PublishedLog p;
    TpUtlSlogDecoder decoder;
};

TEST_F(TpUtlSlogTest, RecordWrittenAsOneLine)
{
    TpUtlSlogCodec r;
    r.StartRecord(23, 5);
    r.PutU32(1);
    EXPECT_EQ(5, r.Length());
    Lines out;
    r.WriteRecord(&out);
    ASSERT_EQ(1u, out.lines.size());
    EXPECT_EQ("@^@nv08BBBQEAAAA=\n", out.lines[0]);
    // Without an output object the line goes to the log at facility 2, priority 6.
    r.WriteRecord(nullptr);
    EXPECT_EQ("&000000I @^@nv08BBBQEAAAA=\n", p.sink.Joined());
}

TEST_F(TpUtlSlogTest, TypedAppendsAreLittleEndian)
{
    TpUtlSlogCodec r;
    r.StartRecord(1, 0x1FF);
    r.PutS8(-2);
    r.PutU16(0x1234);
    r.PutS32(-2);
    r.PutU64(0x0102030405060708ull);
    r.PutDouble(1.0);
    r.PutBytes("ab", 2);
    TpUtlSet s;
    s.Set(0);
    s.Set(95);
    r.PutSet(s);
    const uint8_t expected[] = {0xFF, 0xFE, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2,
        1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 2, 0, 'a', 'b', 12, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
    ASSERT_EQ(sizeof expected, r.Length());
    EXPECT_EQ(0, memcmp(expected, r.Data(), sizeof expected));
}

TEST_F(TpUtlSlogTest, ChunksOfFiftyFourBytes)
{
    for (int length : {54, 55}) {
        TpUtlSlogCodec r;
        r.StartRecord(27, 0);
        for (int i = 1; i < length; i++)
            r.PutU8(static_cast<uint8_t>(i));
        Lines out;
        r.WriteRecord(&out);
        if (length == 54) {
            ASSERT_EQ(1u, out.lines.size());
            EXPECT_EQ("@^@ef48BB", out.lines[0].substr(0, 9));
            EXPECT_EQ(9u + 72u + 1u, out.lines[0].size());
        } else {
            ASSERT_EQ(2u, out.lines.size());
            EXPECT_EQ("@^@ef48CB", out.lines[0].substr(0, 9));
            EXPECT_EQ("@^@ef04CC", out.lines[1].substr(0, 9));
            EXPECT_EQ(9u + 4u + 1u, out.lines[1].size());
        }
    }
}

TEST_F(TpUtlSlogTest, RoundTripThroughTheDecoder)
{
    TpUtlSlogCodec r;
    r.StartRecord(41, 1);
    for (int i = 0; i < 60; i++)
        r.PutU32(0x01010101u * static_cast<uint32_t>(i));
    r.PutS16(-300);
    r.PutDouble(-123.25);
    r.PutBytes("digest", 6);
    TpUtlSet s;
    s.Set(70);
    r.PutSet(s);
    Lines out;
    r.WriteRecord(&out);
    ASSERT_EQ(272, r.Length());
    ASSERT_EQ(6u, out.lines.size());
    TpUtlSlogCodec* got = nullptr;
    for (size_t i = 0; i < out.lines.size(); i++) {
        std::string line = "prefix " + out.lines[i]; // the marker may appear anywhere
        got = decoder.DecodeLine(line.c_str(), static_cast<int>(100 + i));
        if (i + 1 < out.lines.size()) {
            EXPECT_EQ(nullptr, got);
        }
    }
    ASSERT_NE(nullptr, got);
    EXPECT_FALSE(decoder.HasError());
    EXPECT_EQ(41u, got->Type());
    EXPECT_EQ(1u, got->SubType());
    EXPECT_EQ(105, got->SourceLine());
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(0x01010101u * static_cast<uint32_t>(i), got->GetU32());
    EXPECT_EQ(-300, got->GetS16());
    EXPECT_EQ(-123.25, got->GetDouble());
    char text[8] = {};
    EXPECT_EQ(6, got->GetBytes(text, sizeof text));
    EXPECT_STREQ("digest", text);
    TpUtlSet back;
    EXPECT_TRUE(got->GetSet(back));
    EXPECT_TRUE(back.Equals(s));
    EXPECT_TRUE(got->CheckEnd(105));
    EXPECT_TRUE(p.sink.asserts.empty());
}

TEST_F(TpUtlSlogTest, UnknownTypeIsWrittenAsQuestionMarksAndRejected)
{
    TpUtlSlogCodec r;
    r.StartRecord(67, 0);
    Lines out;
    r.WriteRecord(&out);
    EXPECT_EQ("@^@??04BBAA==\n", out.lines.at(0));
    EXPECT_EQ(nullptr, decoder.DecodeLine(out.lines[0].c_str(), 9));
    EXPECT_STREQ(
        "SLOG entry corrupt on Line Number:9  Error:Error decoding SLOG entry. Unrecognized tag "
        "\"??\".",
        decoder.ErrorText());
    std::string log = p.sink.Joined();
    EXPECT_NE(std::string::npos, log.find("E SLOG entry corrupt on Line Number:9\n"));
    EXPECT_NE(std::string::npos, log.find("E Error decoding SLOG entry. Unrecognized tag"));
}

TEST_F(TpUtlSlogTest, LinesThatAreIgnoredOrBroken)
{
    struct Case {
        const char* line;
        const char* error; // null: no error
    } cases[] = {
        {"no marker here", nullptr},
        {"@^@al08BBBQEAAAA=", nullptr},
        {"@^@", "Error decoding SLOG entry. Line missing entry tag and body."},
        {"@^@nv08B", "Error decoding SLOG entry. Line missing header."},
        {"@^@nv08BBBQEA", "Line missing bytes. Expected 8 bytes but only 4 were found."},
        {"@^@nv08BBBQ*AAAA=", "Error decoding SLOG entry. Error in b64 decode."},
        {"@^@nv08BCBQEAAAA=", "Error decoding SLOG entry. Missing line 1 of 1 lines."},
    };
    for (const Case& c : cases) {
        TpUtlSlogDecoder d;
        EXPECT_EQ(nullptr, d.DecodeLine(c.line, 3)) << c.line;
        if (c.error == nullptr) {
            EXPECT_FALSE(d.HasError()) << c.line;
        } else {
            EXPECT_EQ(std::string("SLOG entry corrupt on Line Number:3  Error:") + c.error,
                d.ErrorText());
        }
        // A good line still decodes afterwards.
        TpUtlSlogCodec* r = d.DecodeLine("@^@nv08BBBQEAAAA=\r\n", 4);
        ASSERT_NE(nullptr, r) << c.line;
        EXPECT_EQ(5u, r->SubType());
        EXPECT_EQ(1u, r->GetU32());
    }
}

TEST_F(TpUtlSlogTest, MissingMiddleLineDropsTheRecordOnly)
{
    TpUtlSlogCodec r;
    r.StartRecord(35, 2);
    for (int i = 1; i < 150; i++)
        r.PutU8(static_cast<uint8_t>(i));
    Lines out;
    r.WriteRecord(&out);
    ASSERT_EQ(3u, out.lines.size());
    EXPECT_EQ(nullptr, decoder.DecodeLine(out.lines[0].c_str(), 1));
    EXPECT_EQ(nullptr, decoder.DecodeLine(out.lines[2].c_str(), 3));
    EXPECT_STREQ(
        "SLOG entry corrupt on Line Number:3  Error:Error decoding SLOG entry. Expected line 2 but "
        "found line 3 of 3 lines.",
        decoder.ErrorText());
    decoder.ClearError();
    TpUtlSlogCodec* got = nullptr;
    for (const std::string& line : out.lines)
        got = decoder.DecodeLine(line.c_str(), 5);
    ASSERT_NE(nullptr, got);
    EXPECT_FALSE(decoder.HasError());
    EXPECT_EQ(150, got->Length());
}

TEST_F(TpUtlSlogTest, NewFirstLineDropsTheRecordInProgress)
{
    TpUtlSlogCodec r;
    r.StartRecord(35, 2);
    for (int i = 1; i < 60; i++)
        r.PutU8(static_cast<uint8_t>(i));
    Lines out;
    r.WriteRecord(&out);
    ASSERT_EQ(2u, out.lines.size());
    decoder.DecodeLine(out.lines[0].c_str(), 1);
    EXPECT_EQ(nullptr, decoder.DecodeLine(out.lines[0].c_str(), 2));
    EXPECT_STREQ(
        "SLOG entry corrupt on Line Number:2  Error:Error decoding SLOG entry. Missing line 1 of 2 "
        "lines",
        decoder.ErrorText());
    EXPECT_NE(nullptr, decoder.DecodeLine(out.lines[1].c_str(), 3)); // the restarted record
}

TEST_F(TpUtlSlogTest, RecordsAboveTheMaximumAreRefused)
{
    TpUtlSlogCodec r;
    r.StartRecord(36, 0);
    std::vector<uint8_t> big(2045, 0x11);
    r.PutBytes(big.data(), static_cast<uint16_t>(big.size()));
    EXPECT_EQ(2048, r.Length());
    r.PutU8(1);
    EXPECT_EQ(2048, r.Length());
    EXPECT_EQ(1u, p.sink.asserts.size());
    r.PutBytes("x", 1);
    EXPECT_EQ(2048, r.Length());
    // A full record takes 38 lines and decodes whole.
    Lines out;
    r.WriteRecord(&out);
    ASSERT_EQ(38u, out.lines.size());
    TpUtlSlogCodec* got = nullptr;
    for (const std::string& line : out.lines)
        got = decoder.DecodeLine(line.c_str(), 1);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(0, memcmp(r.Data(), got->Data(), 2048));
}

TEST_F(TpUtlSlogTest, OversizedLineReportsTheSize)
{
    TpUtlSlogCodec r;
    r.StartRecord(36, 0);
    std::vector<uint8_t> big(2000, 0x22);
    r.PutBytes(big.data(), static_cast<uint16_t>(big.size()));
    Lines out;
    r.WriteRecord(&out);
    // Replay the first 37 lines of the 38, then line 38 carrying a full 54-byte chunk.
    for (size_t i = 0; i + 1 < out.lines.size(); i++)
        decoder.DecodeLine(out.lines[i].c_str(), 1);
    std::string last = out.lines[0];
    last[7] = out.lines.back()[7];
    last[8] = out.lines.back()[8];
    EXPECT_EQ(nullptr, decoder.DecodeLine(last.c_str(), 40));
    EXPECT_STREQ(
        "SLOG entry corrupt on Line Number:40  Error:Error decoding SLOG entry. Entry size is "
        "2052.  Max supported size is 2048.",
        decoder.ErrorText());
}

TEST_F(TpUtlSlogTest, ReadsAreCheckedAgainstTheRecord)
{
    TpUtlSlogCodec r;
    r.StartRecord(23, 0);
    r.PutBytes("abcdef", 6);
    char small[4];
    EXPECT_EQ(0, r.GetBytes(small, sizeof small));
    EXPECT_EQ(1u, p.sink.asserts.size());
    EXPECT_EQ(0u, r.GetU64()); // only 6 bytes left
    EXPECT_EQ(2u, p.sink.asserts.size());
    EXPECT_FALSE(r.CheckEnd(7));
    EXPECT_NE(std::string::npos, p.sink.Joined().find("E SysLogEntry 9 != 3 from 7\n"));

    // A record one field shorter than its reader expects: the last get finds nothing and
    // returns 0 at the record's end, which must not pass for a whole read.
    TpUtlSlogCodec shorter;
    shorter.StartRecord(23, 0);
    shorter.PutU32(7);
    EXPECT_EQ(7u, shorter.GetU32());
    EXPECT_EQ(0u, shorter.GetU32());
    EXPECT_FALSE(shorter.CheckEnd(8));
    TpUtlSlogCodec whole;
    whole.StartRecord(23, 0);
    whole.PutU32(7);
    EXPECT_EQ(7u, whole.GetU32());
    EXPECT_TRUE(whole.CheckEnd(9));
}

TEST_F(TpUtlSlogTest, StoredSetWordsBeyondTheTargetMustBeZero)
{
    uint32_t four[4] = {};
    TpUtlSet wide;
    wide.InitOn(four, 4);
    wide.Set(5);
    TpUtlSlogCodec r;
    r.StartRecord(23, 0);
    r.PutSet(wide);
    wide.Set(100);
    r.PutSet(wide);
    r.PutWord(7);
    r.PutWord(8);
    TpUtlSet narrow;
    EXPECT_TRUE(r.GetSet(narrow));
    EXPECT_TRUE(narrow.IsSet(5));
    EXPECT_TRUE(p.sink.asserts.empty());
    EXPECT_FALSE(r.GetSet(narrow));
    EXPECT_EQ(1u, p.sink.asserts.size());
    TpUtlSet two;
    EXPECT_TRUE(r.GetSet2(two));
    EXPECT_EQ(7u, two.GetWord(0));
    EXPECT_EQ(8u, two.GetWord(1));
    EXPECT_EQ(0u, two.GetWord(2));
}

TEST_F(TpUtlSlogTest, RecordsAreWantedWithAnOutputOrRawDataLogging)
{
    Lines out;
    EXPECT_TRUE(TpUtlSlogCodec::IsWanted(&out));
    EXPECT_TRUE(TpUtlSlogCodec::IsWanted(nullptr));
    p.log.SetPriorityMask(1u << TP_LOG_WARNING);
    EXPECT_FALSE(TpUtlSlogCodec::IsWanted(nullptr));
    p.log.SetPriorityMask(1u << TP_LOG_NOTICE);
    p.log.SetFacilityMask(1u << TP_LOG_FAC_RAWDATA);
    EXPECT_TRUE(TpUtlSlogCodec::IsWanted(nullptr));
    p.log.SetFacilityMask(1u << TP_LOG_FAC_NMEA);
    EXPECT_FALSE(TpUtlSlogCodec::IsWanted(nullptr));
}

} // namespace
