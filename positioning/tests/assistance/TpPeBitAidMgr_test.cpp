// Bit fields read across word boundaries, and the navigation words predicted for bit aiding
// checked against the words the scenario's satellites transmit.
#include <gtest/gtest.h>

#include <cstdint>

#include "LtsMgr.h"
#include "TpPeBitReader.h"
#include "asst_fixture.h"

namespace {

using asst_test::Scenario;

TEST(TpPeBitReaderTest, FieldsInTransmissionOrderInBothWordModes)
{
    const uint8_t bytes[12]
        = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xED, 0xCB, 0xA9};
    const uint32_t words[3] = {0x12345678u, 0x9ABCDEF0u, 0x0FEDCBA9u};
    struct Step {
        char op; // r read, s signed read, a align, k skip
        uint32_t n;
        int64_t want;
    };
    struct Case {
        const char* name;
        Step steps[6];
        int count;
    };
    const Case cases[] = {
        {"12, 24 and 28 bits across a boundary",
            {{'r', 12, 0x123}, {'r', 24, 0x456789}, {'r', 28, 0xABCDEF0}}, 3},
        {"32 bits straddling two words", {{'r', 4, 0x1}, {'r', 32, 0x23456789}}, 2},
        {"signed fields", {{'s', 4, 1}, {'s', 4, 2}, {'r', 24, 0x345678}, {'s', 4, -7}}, 4},
        {"align after 5 bits goes to the next word", {{'r', 5, 0x2}, {'a', 0, 0}, {'r', 8, 0x9A}},
            3},
        {"align with nothing read skips nothing", {{'a', 0, 0}, {'r', 8, 0x12}}, 2},
        {"align after a whole word keeps the next",
            {{'r', 32, 0x12345678}, {'a', 0, 0}, {'r', 8, 0x9A}}, 3},
        {"skip from a boundary", {{'k', 40, 0}, {'r', 8, 0xBC}}, 2},
        {"skip whole words", {{'k', 64, 0}, {'r', 4, 0x0}}, 2},
        {"skip after a loaded unread word", {{'r', 0, 0}, {'k', 16, 0}, {'r', 16, 0x5678}}, 3},
        {"zero bits read nothing", {{'r', 0, 0}, {'r', 8, 0x12}}, 2},
    };
    for (uint32_t mode : {TpPeBitReader::kBigEndianBytes, TpPeBitReader::kNativeWords}) {
        for (const Case& c : cases) {
            TpPeBitReader r;
            r.Init(mode == TpPeBitReader::kBigEndianBytes ? static_cast<const void*>(bytes)
                                                          : static_cast<const void*>(words),
                mode);
            for (int i = 0; i < c.count; ++i) {
                const Step& s = c.steps[i];
                if (s.op == 'r') {
                    EXPECT_EQ(r.Read(s.n), static_cast<uint32_t>(s.want))
                        << c.name << " mode " << mode << " step " << i;
                } else if (s.op == 's') {
                    EXPECT_EQ(r.ReadSigned(s.n), static_cast<int32_t>(s.want))
                        << c.name << " mode " << mode << " step " << i;
                } else if (s.op == 'a') {
                    r.Align();
                } else {
                    r.Skip(s.n);
                }
            }
        }
    }
}

TEST(TpPeBitAidMgrTest, AssistanceEntriesReplaceTheRecordsAndUnknownsHaveDefaults)
{
    TpPeBitAidMgr m;
    LtsBitAid old;
    old.tlmMessage = 0x1234;
    m.SetBitAid(9, old);
    const TpPeBitAidEntry in[] = {{4, 0x2ABC, 1, 0, 3}, {40, 0x1111, 0, 0, 0}, {31, 7, 0, 1, 2}};
    EXPECT_EQ(m.SetBitAid(3, in), 1);
    EXPECT_FALSE(m.HasRecord(9)); // earlier records are gone
    struct Want {
        uint8_t sv;
        bool has;
        uint16_t tlm;
        uint8_t as, alert, reserved;
    };
    const Want wants[] = {
        {5, true, 0x2ABC, 1, 0, 3}, {32, true, 7, 0, 1, 2},
        {9, false, 0x4000, 2, 2, 4}, // neither the old record nor index 40 wrapped onto it
    };
    for (const Want& w : wants) {
        EXPECT_EQ(m.HasRecord(w.sv), w.has) << int(w.sv);
        EXPECT_EQ(m.GetTlmMessage(w.sv), w.tlm) << int(w.sv);
        EXPECT_EQ(m.GetAntiSpoofFlag(w.sv), w.as) << int(w.sv);
        EXPECT_EQ(m.GetAlertFlag(w.sv), w.alert) << int(w.sv);
        EXPECT_EQ(m.GetTlmReservedBits(w.sv), w.reserved) << int(w.sv);
    }
}

// The scenario's satellite with its first complete frame decoded and its TLM and HOW values as
// the bit aid.
struct Sky {
    Scenario s;
    int prn = 0;
    int frameSow = 0; // start of that frame's subframe 1
    bool Make()
    {
        if (!s.Make("--duration 40 --seed 43"))
            return false;
        prn = s.Data().ephs.front().prn;
        TpPeSubFrmMeas frame[3];
        if (!s.FrameOf(prn, frame))
            return false;
        for (const auto& m : frame)
            s.E().asst.SetSubFrame(m);
        frameSow = static_cast<int>(frame[0].towSec);
        for (const auto& f : s.Data().subframes) {
            if (f.prn == prn && f.sow == frameSow) {
                const uint32_t tlm = f.DataWord(0), how = f.DataWord(1);
                TpPeBitAidEntry e;
                e.svIndex = static_cast<uint8_t>(prn - 1);
                e.tlmMessage = static_cast<uint16_t>((tlm >> 8) & 0x3FFFu);
                e.tlmReserved = static_cast<uint8_t>((tlm >> 6) & 3u);
                e.alert = static_cast<uint8_t>((how >> 12) & 1u);
                e.antiSpoof = static_cast<uint8_t>((how >> 11) & 1u);
                return s.E().asst.BitAid().SetBitAid(1, &e) == 1;
            }
        }
        return false;
    }
    // The transmitted word k (0-based) counted from word 1 of the subframe at sow.
    bool OnAir(int sow, int k, uint32_t* word) const
    {
        const int at = sow + (k / 10) * 6;
        for (const auto& f : s.Data().subframes) {
            if (f.prn == prn && f.sow == at) {
                *word = f.words[static_cast<size_t>(k % 10)];
                return true;
            }
        }
        return false;
    }
};

TEST(TpPeBitAidMgrTest, PredictedWordsAreTheTransmittedOnesWithParity)
{
    Sky sky;
    ASSERT_TRUE(sky.Make());
    const TpPeBitAidMgr& m = sky.s.E().asst.BitAid();
    // From the start of subframe 1, and from a time inside word 6: the prediction starts at that
    // word, whose parity chain only begins with the next TLM.
    for (int firstWord : {0, 5}) {
        const uint32_t t = static_cast<uint32_t>(sky.frameSow) * 1000u
            + static_cast<uint32_t>(firstWord) * 600u + (firstWord ? 250u : 0u);
        TpPePredBits out[2];
        int count = -1;
        m.BuildBitAid(t, out, 2, &count);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(out[0].svId, sky.prn);
        EXPECT_EQ(out[0].wordCount, 20);
        EXPECT_EQ(out[0].startMs, t - t % 600u);
        for (int i = 0; i < 20; ++i) {
            const int k = firstWord + i;
            uint32_t sent = 0;
            ASSERT_TRUE(sky.OnAir(sky.frameSow, k, &sent));
            const uint32_t got = out[0].words[i];
            if (firstWord > 0 && k < 10) {
                // Before the first TLM: the data without parity, as decoded from the air.
                uint32_t prev = 0;
                ASSERT_TRUE(sky.OnAir(sky.frameSow, k - 1, &prev));
                const uint32_t data = (prev & 1u) ? sent ^ 0x3FFFFFC0u : sent;
                // Word 10's last two data bits only balance a parity that is not predicted.
                const uint32_t mask = k == 9 ? 0x3FFFFF00u : 0x3FFFFFC0u;
                EXPECT_EQ(got, 0x40000000u | (data & mask)) << "word " << k;
            } else {
                EXPECT_EQ(got, sent) << "first " << firstWord << " word " << k << std::hex
                                     << " got " << got << " sent " << sent;
            }
        }
    }
}

TEST(TpPeBitAidMgrTest, UnknownWordsBreakTheParityChainUntilTheNextStart)
{
    Sky sky;
    ASSERT_TRUE(sky.Make());
    TpPeBitAidMgr& m = sky.s.E().asst.BitAid();
    // A record whose TLM is unknown: the TLM is unknown and the HOW cannot get its parity; the
    // chain starts again at word 3.
    TpPeBitAidEntry e;
    e.svIndex = static_cast<uint8_t>(sky.prn - 1);
    e.tlmMessage = 0x4000;
    e.alert = 0;
    e.antiSpoof = 1;
    ASSERT_EQ(m.SetBitAid(1, &e), 1);
    const uint32_t t = static_cast<uint32_t>(sky.frameSow) * 1000u;
    TpPePredBits out[1];
    int count = 0;
    m.BuildBitAid(t, out, 1, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].words[0], 0xC0000000u);
    EXPECT_EQ(out[0].words[1] & 0xC000003Fu, 0x40000000u);
    EXPECT_EQ((out[0].words[1] >> 13) & 0x1FFFFu, static_cast<uint32_t>(sky.frameSow / 6 + 1));
    for (int k = 2; k < 10; ++k) {
        uint32_t sent = 0;
        ASSERT_TRUE(sky.OnAir(sky.frameSow, k, &sent));
        if (k == 2) {
            // The HOW that went out ended in 00, as the predicted chain assumes.
            EXPECT_EQ(out[0].words[k], sent) << "word " << k;
        }
        EXPECT_EQ(out[0].words[k] & 0xC0000000u, 0u) << "word " << k;
    }
    // Subframes 4 and 5 outside the stored pages are unknown: nothing without an almanac.
    const uint32_t t4 = t + 18000u;
    m.BuildBitAid(t4, out, 1, &count);
    ASSERT_EQ(count, 1);
    for (int k = 2; k < 10; ++k)
        EXPECT_EQ(out[0].words[k], 0xC0000000u) << "word " << k;
}

TEST(TpPeBitAidMgrTest, PositionWrapsAtTheEndOfTheFramesAndTheWeekAndNeedsTheTime)
{
    TpPeTimeManager time(nullptr, 0);
    TpPeBitAidMgr m;
    m.Bind(&time, nullptr, nullptr, nullptr, nullptr);
    LtsBitAid a;
    a.tlmMessage = 0x155;
    a.tlmFlags = 0;
    a.alert = 0;
    a.antiSpoof = 1;
    m.SetBitAid(3, a);
    TpPePredBits out[1];
    int count = -1;
    m.BuildBitAid(749400u, out, 1, &count);
    EXPECT_EQ(count, 0); // no GPS time yet
    time.InitializeWithGpsTime(1000, 2000, 0, 10);
    struct Case {
        uint32_t t;
        uint32_t how; // count in the HOW of the subframe after the first word
        uint32_t id;
    };
    // The last word of subframe 5 of page 25, then of the week's last subframe.
    for (const Case& c :
        {Case{749400u, 126u, 1u}, Case{604799400u, 1u, 1u}, Case{604799999u, 1u, 1u}}) {
        m.BuildBitAid(c.t, out, 1, &count);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(out[0].startMs, c.t - c.t % 600u);
        EXPECT_EQ(out[0].words[0], 0xC0000000u); // word 10 from no almanac
        const uint32_t tlm = out[0].words[1];
        EXPECT_EQ(tlm >> 22, 0x8Bu);
        EXPECT_EQ((tlm >> 8) & 0x3FFFu, 0x155u);
        const uint32_t how = (tlm & 1u) ? out[0].words[2] ^ 0x3FFFFFC0u : out[0].words[2];
        EXPECT_EQ(how >> 13, c.how) << c.t;
        EXPECT_EQ((how >> 8) & 7u, c.id) << c.t;
        EXPECT_EQ((how >> 11) & 3u, 1u) << c.t; // alert 0, anti-spoof 1
        EXPECT_EQ(how & 3u, 0u) << c.t;         // ends in 00 for the word after it
        const uint32_t nextHow
            = (out[0].words[11] & 1u) ? out[0].words[12] ^ 0x3FFFFFC0u : out[0].words[12];
        EXPECT_EQ(nextHow >> 13, c.how + 1u) << c.t;
        EXPECT_EQ((nextHow >> 8) & 7u, c.id + 1u) << c.t;
    }
}

} // namespace
