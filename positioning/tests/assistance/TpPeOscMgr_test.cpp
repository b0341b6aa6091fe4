// The oscillator model's NV record and start-up validation: the uncertainty aged by the time
// since the value was stored, the platform's offset and age merged in, and records that must be
// refused.
#include <gtest/gtest.h>

#include <cstdint>

#include "TpPeOscMgr.h"
#include "TpPeTimeManager.h"
#include "nv_lines.h"

namespace {

constexpr uint16_t kWeek = 2300;
constexpr uint32_t kTowMs = 300000000u; // mid-week
constexpr uint32_t kLms = 7000;

TpUtlSlogCodec Record57(int16_t offset, int16_t unc, uint16_t week, uint32_t towMs,
    uint32_t version = TpPeOscMgr::kNvVersion, bool extraByte = false)
{
    TpUtlSlogCodec rec;
    rec.StartRecord(TpPeOscMgr::kNvType, version);
    rec.PutS16(offset);
    rec.PutS16(unc);
    rec.PutS16(2000);
    rec.PutU16(week);
    rec.PutU32(towMs);
    if (extraByte)
        rec.PutU8(0);
    asst_test::NvLines lines;
    rec.WriteRecord(&lines);
    EXPECT_EQ(lines.records.size(), 1u);
    return lines.records.empty() ? TpUtlSlogCodec() : lines.records[0];
}

// Stored week and ms of a model, as its record carries them.
void StoredTime(TpPeOscMgr& osc, uint16_t* week, uint32_t* towMs)
{
    asst_test::NvLines lines;
    osc.Serialize(&lines);
    ASSERT_EQ(lines.records.size(), 1u);
    TpUtlSlogCodec& r = lines.records[0];
    EXPECT_EQ(r.SubType(), TpPeOscMgr::kNvVersion);
    (void)r.GetS16();
    (void)r.GetS16();
    (void)r.GetS16();
    *week = r.GetU16();
    *towMs = r.GetU32();
    EXPECT_TRUE(r.CheckEnd(__LINE__));
}

TEST(TpPeOscMgrTest, StartUpAgesTheStoredUncertainty)
{
    struct Case {
        int16_t storedUnc;
        int64_t elapsedS; // now minus the stored time
        int16_t wantUnc;
    } cases[] = {
        {40, 7200, 98}, {40, 7300, 140}, {90, 7300, 190},
        {40, 302400, 301}, // capped, no weekly term yet
        {40, 302401, 321}, // the first week's 20 ppb
        {40, 302401 + 604800, 341}, {99, 60, 98},
        {100, 60, 301}, // too uncertain to keep: not valid
        {40, -1, 301},  // stored after now: not valid
    };
    for (const Case& c : cases) {
        TpPeTimeManager time(nullptr, 0);
        time.InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
        time.SetCurrentAsicLms(kLms);
        TpPeOscMgr osc(2e-6, &time);
        const int64_t thenMs = static_cast<int64_t>(kWeek) * 604800000 + kTowMs - c.elapsedS * 1000;
        TpUtlSlogCodec rec = Record57(-75, c.storedUnc, static_cast<uint16_t>(thenMs / 604800000),
            static_cast<uint32_t>(thenMs % 604800000));
        ASSERT_TRUE(osc.Deserialize(rec, 0, 0));
        double offset = 0.0;
        double unc = 0.0;
        EXPECT_EQ(osc.GetOscOff(&offset, &unc), 0xFFFFFFFFu) << "not validated before the update";
        osc.Update();
        EXPECT_EQ(osc.UncertaintyPpb(), c.wantUnc) << c.storedUnc << " " << c.elapsedS;
        EXPECT_EQ(osc.OffsetPpb(), -75);
        EXPECT_EQ(osc.GetOscOff(&offset, &unc), kLms);
        // Once validated a second update changes nothing.
        osc.ForceUncertaintyPpb(50);
        osc.Update();
        EXPECT_EQ(osc.UncertaintyPpb(), 50);
    }
    // No stored time, or no GPS time now: at least 301 ppb.
    TpPeTimeManager unknown(nullptr, 0);
    for (TpPeTimeManager* t : {&unknown, static_cast<TpPeTimeManager*>(nullptr)}) {
        TpPeOscMgr osc(2e-6, t);
        TpUtlSlogCodec rec = Record57(10, 40, kWeek, kTowMs);
        ASSERT_TRUE(osc.Deserialize(rec, 0, 0));
        osc.Update();
        EXPECT_EQ(osc.UncertaintyPpb(), 301);
    }
}

TEST(TpPeOscMgrTest, PlatformOffsetAndAgeMergeIntoTheStoredValue)
{
    struct Case {
        uint32_t ageS;
        uint16_t wantWeek;
        uint32_t wantMs;
    } cases[] = {
        {0, kWeek, 100000},                                          // no age: ignored
        {200, kWeek - 1, 604800000 - 100000},                        // back over the week's start
        {604800, kWeek - 1, 100000}, {24192000, kWeek - 40, 100000}, // exactly 40 weeks: applied
        {24192001, kWeek, 100000},                                   // a second more: ignored
    };
    for (const Case& c : cases) {
        TpPeOscMgr osc(2e-6, nullptr);
        TpUtlSlogCodec rec = Record57(-40, 60, kWeek, 100000);
        ASSERT_TRUE(osc.Deserialize(rec, 25, c.ageS));
        EXPECT_EQ(osc.OffsetPpb(), -15);
        EXPECT_EQ(osc.UncertaintyPpb(), 60);
        uint16_t week = 0;
        uint32_t ms = 0;
        StoredTime(osc, &week, &ms);
        EXPECT_EQ(week, c.wantWeek) << c.ageS;
        EXPECT_EQ(ms, c.wantMs) << c.ageS;
        TpPeOscMgr::NvCopy read;
        ASSERT_TRUE(osc.WasReadFromNv(&read));
        EXPECT_EQ(read.offsetPpb, -40);
        EXPECT_EQ(read.week, kWeek);
    }
}

TEST(TpPeOscMgrTest, RefusedRecordsAndTheLock)
{
    TpPeOscMgr osc(2e-6, nullptr);
    TpUtlSlogCodec older = Record57(500, 40, kWeek, 1000, 2);
    EXPECT_FALSE(osc.Deserialize(older, 0, 0));
    TpUtlSlogCodec longer = Record57(500, 40, kWeek, 1000, 3, true);
    EXPECT_FALSE(osc.Deserialize(longer, 0, 0));
    EXPECT_EQ(osc.OffsetPpb(), 0);
    EXPECT_EQ(osc.UncertaintyPpb(), 2000);
    TpPeOscMgr::NvCopy read;
    EXPECT_FALSE(osc.WasReadFromNv(&read));

    osc.SetOscOff(12.4e-9, 30.5e-9);
    EXPECT_EQ(osc.OffsetPpb(), 12);
    EXPECT_EQ(osc.UncertaintyPpb(), 31);
    osc.Lock();
    osc.SetOscOff(99e-9, 99e-9);
    EXPECT_EQ(osc.OffsetPpb(), 12);
    osc.Reset();
    osc.SetOscOff(99e-9, 99e-9);
    EXPECT_EQ(osc.OffsetPpb(), 99) << "a reset unlocks";
}

} // namespace
