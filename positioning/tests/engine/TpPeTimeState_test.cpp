// The time state record: the version 6 byte layout, a round trip through the compact-log text
// lines of the NV image, the defaults of older versions and refusal of damaged records.
#include "TpPeTimeState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"

namespace {

class LineCollector : public TpUtlSlogOutput {
public:
    void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) override
    {
        EXPECT_EQ(phase, 1);
        lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    std::vector<std::string> lines;
};

TpPeTimeState SampleState()
{
    TpPeTimeState s;
    s.uncertaintyUs = 0x01020304;
    s.refLms = 0x11121314;
    s.gpsTowMs = 0x21222324;
    s.gpsWeek = 0x3132;
    s.rtcLow = 0x41424344;
    s.rtcHigh = 0x5152;
    s.glnsTodMs = 0x61626364;
    s.glnsCorrection = 1.5; // 0x3FF8000000000000
    s.glnsPeriod = 0x7172;
    s.glnsDay = 0x0102;
    s.correctionSet = 1;
    s.gpsSet = 1;
    s.glnsSet = 0;
    s.utcOffsetSet = 1;
    s.utcOffsetMs = -2;
    s.sleepSeconds = 0x0A0B0C0D;
    return s;
}

TEST(TpPeTimeState, Version6Bytes)
{
    TpUtlSlogCodec record;
    record.StartRecord(TpPeTimeState::kRecordType, TpPeTimeState::kVersion);
    SampleState().Encode(record);
    const uint8_t want[] = {6,                           // sub-type = version
        0x04, 0x03, 0x02, 0x01, 0x14, 0x13, 0x12, 0x11,  // uncertainty, reference LMS
        0x24, 0x23, 0x22, 0x21, 0x32, 0x31,              // time of week, week
        0x44, 0x43, 0x42, 0x41, 0x52, 0x51,              // RTC low, high
        0x64, 0x63, 0x62, 0x61,                          // GLONASS time of day
        0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                    // correction 1.5
        0x72, 0x71, 0x02, 0x01,                          // period, day
        1, 1, 0, 1,                                      // flags
        0xFE, 0xFF, 0xFF, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A}; // UTC offset -2, sleep seconds
    static_assert(sizeof want == 1 + TpPeTimeState::kVersion6Bytes, "layout size");
    ASSERT_EQ(record.Length(), sizeof want);
    EXPECT_EQ(0, memcmp(record.Data(), want, sizeof want));
}

TEST(TpPeTimeState, NvLinesRoundTrip)
{
    PublishedLog log;
    TpPeTimeManager manager(nullptr, 0);
    manager.InitializeWithGpsTime(5000, 2100, 123456789, 2000000);
    LineCollector out;
    manager.WriteNvTime(&out);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines[0].substr(0, 5), "@^@tr");
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* record = nullptr;
    for (std::string line : out.lines) {
        line.pop_back(); // the line feed
        record = decoder.DecodeLine(line.c_str(), 1);
    }
    ASSERT_NE(record, nullptr);
    TpPeTimeState read;
    ASSERT_TRUE(read.Decode(*record));
    EXPECT_EQ(read, manager.State());
    EXPECT_EQ(read.gpsWeek, 2100);
    EXPECT_EQ(read.gpsTowMs, 123456789u);
    EXPECT_NE(
        log.sink.Joined().find("Write NVRAM Time([2100 123456789],2000000)"), std::string::npos);
}

TEST(TpPeTimeState, ChangedStateIsLoggedOncePerOutermostUpdate)
{
    PublishedLog log;
    TpPeTimeManager manager(nullptr, 0);
    auto records = [&log]() {
        size_t n = 0;
        for (const std::string& line : log.sink.lines)
            n += line.find("@^@tr") != std::string::npos;
        return n;
    };
    const size_t atStart = records();
    manager.InitializeWithGpsTime(5000, 2100, 123456789, 2000000); // nested updates inside
    EXPECT_EQ(records(), atStart + 1);
    manager.InitializeWithGpsTime(6000, 2100, 1, 2000000); // ignored: the state is unchanged
    EXPECT_EQ(records(), atStart + 1);
    manager.SetGlnsCorrection(0.5);
    EXPECT_EQ(records(), atStart + 2);
}

TEST(TpPeTimeState, OlderVersionsGetTheirDefaults)
{
    PublishedLog log;
    // Version 4: no GPS/GLONASS/UTC flags, no UTC offset, no sleep seconds.
    TpUtlSlogCodec v4;
    v4.StartRecord(25, 4);
    v4.PutU32(3000000);  // uncertainty
    v4.PutU32(777);      // reference LMS
    v4.PutU32(1000);     // time of week
    v4.PutU16(2000);     // week
    v4.PutU32(55);       // RTC low
    v4.PutU16(1);        // RTC high
    v4.PutU32(10800000); // GLONASS time of day
    v4.PutDouble(0.25);  // correction
    v4.PutU16(7);        // period
    v4.PutU16(300);      // day
    v4.PutU8(1);         // correction set
    TpPeTimeState s;
    ASSERT_TRUE(s.Decode(v4));
    EXPECT_EQ(s.utcOffsetMs, 15000);
    EXPECT_EQ(s.utcOffsetSet, 0);
    EXPECT_EQ(s.gpsSet, 1); // the uncertainty is known
    EXPECT_EQ(s.glnsSet, 0);
    EXPECT_EQ(s.glnsDay, 300);
    EXPECT_EQ(s.glnsCorrection, 0.25);
    EXPECT_EQ(s.sleepSeconds, 0u);

    // Version 1: an unused word after the uncertainty, no RTC fields.
    TpUtlSlogCodec v1;
    v1.StartRecord(25, 1);
    v1.PutU32(0xFFFFFFFFu);
    v1.PutS32(-9);
    v1.PutU32(1);
    v1.PutU32(2);
    v1.PutU16(3);
    TpPeTimeState old;
    ASSERT_TRUE(old.Decode(v1));
    EXPECT_EQ(old.refLms, 1u);
    EXPECT_EQ(old.gpsWeek, 3);
    EXPECT_EQ(old.rtcLow, 0u);
    EXPECT_EQ(old.rtcHigh, 0xFFFF);
    EXPECT_EQ(old.gpsSet, 0); // uncertainty unknown
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(TpPeTimeState, DamagedRecordsAreRefusedAndLeaveTheStateAlone)
{
    PublishedLog log;
    const TpPeTimeState before = SampleState();
    struct Case {
        uint32_t version;
        int dropBytes;
        int extraBytes;
    };
    const Case cases[] = {{6, 4, 0}, {6, 0, 1}, {5, 1, 0}, {7, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        TpUtlSlogCodec full;
        full.StartRecord(25, 6);
        SampleState().Encode(full);
        for (int i = 0; i < c.extraBytes; ++i)
            full.PutU8(0);
        TpUtlSlogCodec cut;
        cut.StartRecord(25, c.version);
        const int keep = (c.version == 5 ? 44 : full.Length() - 1) - c.dropBytes;
        for (int i = 0; i < keep; ++i)
            cut.PutU8(full.Data()[1 + i]);
        TpPeTimeState s = before;
        const size_t assertsBefore = log.sink.asserts.size();
        EXPECT_FALSE(s.Decode(cut)) << c.version << " " << c.dropBytes << " " << c.extraBytes;
        EXPECT_EQ(s, before);
        EXPECT_GT(log.sink.asserts.size(), assertsBefore);
    }
}

} // namespace
