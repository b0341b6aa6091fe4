// The GPS and QZSS ephemeris manager: the packed record against the assistance words, which
// source wins, subframe assembly from the generator's on-air words (verification, changed
// content, a jump in the orbit), NV record 27 round trips and its older versions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TpPeEphMgr.h"
#include "TpUtlSlogCodec.h"
#include "asst_fixture.h"

namespace {

using asst_test::Scenario;

TEST(TpPeEphMgrTest, PackedRecordKeepsEveryAssistanceWord)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 41"));
    for (const auto& e : s.Data().ephs) {
        const TpAsstEph in = Scenario::AsstOf(e);
        TpPeEphPacked p;
        TpPackAsstEph(static_cast<uint8_t>(e.prn), TP_EPH_SRC_ASSIST, in, &p);
        TpAsstEph out;
        TpUnpackAsstEph(p, &out);
        for (int i = 0; i < TpAsstEph::kWords; ++i) {
            if (i == 2)
                continue; // the spare word is not kept
            EXPECT_EQ(out.words[i], in.words[i]) << "prn " << e.prn << " word " << i;
        }
        TpPeEphRecord r;
        TpDecodeEph(p, 0, &r);
        EXPECT_EQ(r.sv, e.prn);
        EXPECT_EQ(r.toe, in.words[24] * 16);
        EXPECT_EQ(r.iode, in.words[6] & 0xFF);
        EXPECT_EQ(r.sourceKind, TP_EPH_SRC_ASSIST);
        EXPECT_FALSE(r.weekKnown);
    }
    // Field boundaries of the layout: a value at each edge lands on the bits it should.
    TpPeEphPacked p;
    TpEphPut(p, TP_EPHF_SV, 0x3F);
    TpEphPut(p, TP_EPHF_AF0, 0x200001); // 22 bits from bit 76
    TpEphPut(p, TP_EPHF_SPARE, 0x7FF);  // the last 11 bits
    EXPECT_EQ(p.w[0], 0xFC000000u);
    EXPECT_EQ(p.w[2], 0x00080000u); // bit 76 is the 13th bit of word 2
    EXPECT_EQ(p.w[3], 0x40000000u); // bit 97 is the 2nd bit of word 3
    EXPECT_EQ(p.w[17], 0x000007FFu);
    EXPECT_EQ(TpEphGetSigned(p, TP_EPHF_AF0), -0x1FFFFF);
}

TEST(TpPeEphMgrTest, LowerSourceKindWins)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 42"));
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    const int prn = s.Data().epochs[0].sats[0].prn;
    TpAsstEph a;
    for (const auto& e : s.Data().ephs) {
        if (e.prn == prn)
            a = Scenario::AsstOf(e);
    }
    const uint8_t sv = static_cast<uint8_t>(prn);
    TpAsstEph pqy = a;
    pqy.words[1] = 1;
    int32_t kind = 0;

    // PQY first, then assistance replaces it, then a PQY one is refused.
    EXPECT_EQ(eph.SetAsstEph(pqy, TP_EPH_SRC_ASSIST), 1);
    ASSERT_TRUE(eph.GetSourceKind(sv, &kind));
    EXPECT_EQ(kind, TP_EPH_SRC_PQY);
    EXPECT_EQ(eph.SetAsstEph(a, TP_EPH_SRC_ASSIST), 1);
    EXPECT_EQ(eph.SetAsstEph(pqy, TP_EPH_SRC_ASSIST), 0);
    ASSERT_TRUE(eph.GetSourceKind(sv, &kind));
    EXPECT_EQ(kind, TP_EPH_SRC_ASSIST);

    // A broadcast frame of the same satellite on a fresh manager: assistance never replaces it.
    Scenario b;
    ASSERT_TRUE(b.Make("--duration 40 --seed 42"));
    TpPeSubFrmMeas frame[3];
    ASSERT_TRUE(b.FrameOf(prn, frame));
    for (const auto& m : frame)
        b.E().asst.SetSubFrame(m);
    TpPeEphMgr& bc = b.E().asst.GpsEph();
    ASSERT_TRUE(bc.GetSourceKind(sv, &kind));
    EXPECT_EQ(kind, TP_EPH_SRC_BROADCAST);
    EXPECT_EQ(bc.SetAsstEph(a, TP_EPH_SRC_ASSIST), 0);
    EXPECT_EQ(bc.SetAsstEph(pqy, TP_EPH_SRC_ASSIST), 0);
    ASSERT_TRUE(bc.GetSourceKind(sv, &kind));
    EXPECT_EQ(kind, TP_EPH_SRC_BROADCAST);

    // Refused outright: bad health, URA 15, index out of range.
    TpAsstEph bad = a;
    bad.words[5] = 1;
    EXPECT_EQ(bc.SetAsstEph(bad, TP_EPH_SRC_ASSIST), 0);
    bad = a;
    bad.words[4] = 15;
    EXPECT_EQ(bc.SetAsstEph(bad, TP_EPH_SRC_ASSIST), 0);
    bad = a;
    bad.words[0] = 32;
    EXPECT_EQ(bc.SetAsstEph(bad, TP_EPH_SRC_ASSIST), 0);
    // QZSS: only health bit 0x10 counts.
    TpAsstEph q = a;
    q.words[0] = 0;
    q.words[5] = 0x0F;
    EXPECT_EQ(b.E().asst.QzssEph().SetAsstEph(q, TP_EPH_SRC_ASSIST), 1);
    q.words[5] = 0x10;
    q.words[0] = 1;
    EXPECT_EQ(b.E().asst.QzssEph().SetAsstEph(q, TP_EPH_SRC_ASSIST), 0);
}

// Links whose settings carry the PQY error test setting of quality assurance.
struct PqyErrorLinks : TpPeAsstLinks {
    TpPqyErrorSetting setting;
    TpPqyErrorSetting GetPqyErrorSetting() override { return setting; }
};

TEST(TpPeEphMgrTest, PqyErrorTestSettingShiftsTheClockOfItsTwoPqySatellitesOnly)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 42"));
    PqyErrorLinks links;
    TpPeAsstMgr asst(&s.E().time, &links);
    TpPeEphMgr& eph = asst.GpsEph();
    ASSERT_GE(s.Data().ephs.size(), 3u);
    const auto& first = s.Data().ephs[0];
    const auto& second = s.Data().ephs[1];
    const auto& other = s.Data().ephs[2];
    // 13.96 km: 100000 af0 units of 2^-31 s.
    links.setting.sat1 = static_cast<uint16_t>(first.prn);
    links.setting.sat2 = static_cast<uint16_t>(second.prn);
    links.setting.distance = 13960;
    struct Case {
        const char* name;
        int prn;
        int32_t source;
        bool pqy;
        double shiftS;
    };
    const Case cases[] = {
        {"first satellite, PQY", first.prn, TP_EPH_SRC_ASSIST, true, 13960.0 / 299792458.0},
        {"second satellite, PQY", second.prn, TP_EPH_SRC_ASSIST, true, 13960.0 / 299792458.0},
        {"other satellite, PQY", other.prn, TP_EPH_SRC_ASSIST, true, 0.0},
    };
    for (const Case& c : cases) {
        TpAsstEph a;
        for (const auto& e : s.Data().ephs)
            if (e.prn == c.prn)
                a = Scenario::AsstOf(e);
        a.words[1] = c.pqy ? 1 : 0;
        TpPeEphPacked plain;
        TpPackAsstEph(static_cast<uint8_t>(c.prn), TP_EPH_SRC_PQY, a, &plain);
        TpPeEphRecord expected;
        TpDecodeEph(plain, 0, &expected);
        ASSERT_EQ(eph.SetAsstEph(a, c.source), 1) << c.name;
        TpPeEphRecord r;
        ASSERT_TRUE(eph.GetEph(static_cast<uint8_t>(c.prn), &r, true)) << c.name;
        EXPECT_NEAR(r.af0 - expected.af0, c.shiftS, 1e-9) << c.name;
    }
    // The same satellites from assistance (not PQY-derived) keep their clock.
    TpPeAsstMgr plainAsst(&s.E().time, &links);
    const TpAsstEph a = Scenario::AsstOf(first);
    ASSERT_EQ(plainAsst.GpsEph().SetAsstEph(a, TP_EPH_SRC_ASSIST), 1);
    TpPeEphRecord r;
    ASSERT_TRUE(plainAsst.GpsEph().GetEph(static_cast<uint8_t>(first.prn), &r, true));
    TpPeEphPacked p;
    TpPackAsstEph(static_cast<uint8_t>(first.prn), TP_EPH_SRC_ASSIST, a, &p);
    TpPeEphRecord expected;
    TpDecodeEph(p, 0, &expected);
    EXPECT_EQ(r.af0, expected.af0);
}

TEST(TpPeEphMgrTest, BroadcastFrameMatchesTheAssistanceWordsAndIsVerifiedOnItsRepeat)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 43"));
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    for (const auto& e : s.Data().ephs) {
        const uint8_t sv = static_cast<uint8_t>(e.prn);
        TpPeSubFrmMeas frame[3];
        ASSERT_TRUE(s.FrameOf(e.prn, frame));
        for (const auto& m : frame)
            s.E().asst.SetSubFrame(m);
        ASSERT_TRUE(eph.ValidSet().IsSet(sv)) << e.prn;
        EXPECT_TRUE(eph.VerifiedSet().IsClear(sv)) << e.prn;
        TpAsstEph fromFrame;
        int32_t kind = 0;
        ASSERT_EQ(eph.GetAsstEph(sv, &fromFrame, &kind), 1);
        EXPECT_EQ(kind, TP_EPH_SRC_BROADCAST);
        const TpAsstEph want = Scenario::AsstOf(e);
        for (int i = 0; i < TpAsstEph::kWords; ++i) {
            if (i != 2) {
                EXPECT_EQ(fromFrame.words[i], want.words[i]) << e.prn << " word " << i;
            }
        }
        TpPeEphRecord r;
        ASSERT_TRUE(eph.GetEph(sv, &r, false));
        EXPECT_EQ(r.week, e.fullWeek % 1024);
        // Subframe words rebuilt from the record are the ones received.
        for (int sf = 1; sf <= 3; ++sf) {
            for (int w = 3; w <= 10; ++w) {
                uint32_t word = 0;
                ASSERT_EQ(eph.GetSubframeBits(sv, &word, sf, w), 1);
                // Word 10 ends in two bits that only balance the parity: rebuilt as 0.
                const uint32_t mask = w == 10 ? 0xFFFFFCu : 0xFFFFFFu;
                EXPECT_EQ(word >> 6, (frame[sf - 1].words[w - 3] >> 6) & mask)
                    << e.prn << " sf " << sf << " w " << w;
            }
        }
        for (const auto& m : frame)
            s.E().asst.SetSubFrame(m);
        EXPECT_TRUE(eph.VerifiedSet().IsSet(sv)) << e.prn;
    }
}

TEST(TpPeEphMgrTest, StitchedOnAirWordsGiveTheSameEphemeris)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 70 --seed 46"));
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    eph.SetStitching(true);
    const int prn = s.Data().ephs[0].prn;
    const uint8_t sv = static_cast<uint8_t>(prn);
    int fed = 0;
    for (const auto& f : s.Data().subframes) {
        if (f.prn != prn || f.sf > 3)
            continue;
        TpPeSubFrmMeas m;
        m.svId = sv;
        m.subFrame = static_cast<uint8_t>(f.sf);
        m.towSec = static_cast<uint32_t>(f.sow + 6);
        for (int w = 0; w < 8; ++w)
            m.words[w] = f.words[static_cast<size_t>(w + 2)]; // as on air: polarity unresolved
        eph.SetDataSubFrmMeas(m);
        ++fed;
    }
    ASSERT_GE(fed, 6);
    ASSERT_TRUE(eph.ValidSet().IsSet(sv));
    TpAsstEph got;
    ASSERT_EQ(eph.GetAsstEph(sv, &got), 1);
    const TpAsstEph want = Scenario::AsstOf(s.Data().ephs[0]);
    for (int i = 0; i < TpAsstEph::kWords; ++i) {
        if (i != 2) {
            EXPECT_EQ(got.words[i], want.words[i]) << i;
        }
    }
}

TEST(TpPeEphMgrTest, ChangedOrJumpingBroadcastDeletesTheEphemeris)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 44"));
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    const int prn = s.Data().ephs[0].prn;
    const uint8_t sv = static_cast<uint8_t>(prn);
    TpPeSubFrmMeas frame[3];
    ASSERT_TRUE(s.FrameOf(prn, frame));

    // Subframe 1 twice with other af0 but the same IODC: the unverified ephemeris goes.
    for (const auto& m : frame)
        s.E().asst.SetSubFrame(m);
    ASSERT_TRUE(eph.ValidSet().IsSet(sv));
    TpPeSubFrmMeas other = frame[0];
    other.words[7] ^= 0x00000400u; // an af0 bit (parity is not checked here)
    s.E().asst.SetSubFrame(other);
    EXPECT_TRUE(eph.ValidSet().IsClear(sv));
    EXPECT_TRUE(eph.TakeDroppedEphFlag());
    EXPECT_FALSE(eph.TakeDroppedEphFlag());

    // A new issue whose orbit is 40 degrees further along than the stored one, same toe:
    // no continuity mark on the stored one, so the satellite loses its ephemeris.
    Scenario j;
    ASSERT_TRUE(j.Make("--duration 40 --seed 44"));
    for (const auto& m : frame)
        j.E().asst.SetSubFrame(m);
    TpPeEphMgr& e2 = j.E().asst.GpsEph();
    ASSERT_TRUE(e2.ValidSet().IsSet(sv));
    TpPeSubFrmMeas jump[3] = {frame[0], frame[1], frame[2]};
    const uint32_t newIode = ((frame[1].words[0] >> 22) + 1) & 0xFF;
    auto setIode
        = [&](uint32_t& word, uint32_t iode) { word = (word & ~(0xFFu << 22)) | (iode << 22); };
    // IODC low byte (subframe 1 word 8), IODE of subframes 2 and 3.
    setIode(jump[0].words[5], newIode);
    setIode(jump[1].words[0], newIode);
    setIode(jump[2].words[7], newIode);
    // M0's top byte sits in the low 8 data bits of subframe 2 word 4: 29 more there is
    // 29 x 2^-7 semicircles, about 41 degrees.
    jump[1].words[1]
        = (jump[1].words[1] & ~(0xFFu << 6)) | ((((jump[1].words[1] >> 6) + 29u) & 0xFFu) << 6);
    // A new issue is taken once it has been received alike after the change: three times.
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& m : jump)
            j.E().asst.SetSubFrame(m);
    }
    EXPECT_TRUE(e2.ValidSet().IsClear(sv));
}

// Collects the NV lines a manager writes.
class Lines : public TpUtlSlogOutput {
public:
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        text.append(reinterpret_cast<const char*>(bytes), length);
    }
    std::vector<TpUtlSlogCodec> Records() const
    {
        std::vector<TpUtlSlogCodec> out;
        TpUtlSlogDecoder dec;
        size_t start = 0;
        int n = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (TpUtlSlogCodec* r = dec.DecodeLine(line.c_str(), ++n))
                out.push_back(*r);
            start = end + 1;
        }
        return out;
    }
    std::string text;
};

TEST(TpPeEphMgrTest, NvRecordsRoundTripAndOlderVersionsLoad)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 45"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    TpAsstEph q = Scenario::AsstOf(s.Data().ephs[3]);
    q.words[0] = 2;
    ASSERT_EQ(s.E().asst.QzssEph().SetAsstEph(q, TP_EPH_SRC_ASSIST), 1);
    Lines lines;
    s.E().asst.SerializeEph(false, nullptr, &lines);
    const auto records = lines.Records();
    ASSERT_EQ(records.size(), s.Data().ephs.size() + 1);
    const TpUtlSlogCodec& first = records.front();
    EXPECT_EQ(first.Type(), 27u);
    ASSERT_EQ(first.Length(), 1 + 1 + 72);
    EXPECT_EQ(first.Data()[0], 8); // version
    EXPECT_EQ(first.Data()[1], 0); // GPS
    const TpPeEphPacked& p1 = s.E().asst.GpsEph().Packed(1);
    // Word 0 low byte first.
    EXPECT_EQ(first.Data()[2], p1.w[0] & 0xFF);
    EXPECT_EQ(first.Data()[5], p1.w[0] >> 24);

    Scenario t;
    ASSERT_TRUE(t.Make("--duration 1 --seed 45"));
    for (auto r : records)
        t.E().asst.DeserializeEph(r, 0);
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        EXPECT_EQ(
            t.E().asst.GpsEph().ValidSet().IsSet(sv), s.E().asst.GpsEph().ValidSet().IsSet(sv));
        if (s.E().asst.GpsEph().ValidSet().IsSet(sv)) {
            EXPECT_TRUE(t.E().asst.GpsEph().Packed(sv) == s.E().asst.GpsEph().Packed(sv)) << +sv;
        }
    }
    EXPECT_TRUE(t.E().asst.QzssEph().ValidSet().IsSet(3));
    EXPECT_TRUE(t.E().asst.QzssEph().Packed(3) == s.E().asst.QzssEph().Packed(3));
    int32_t secs[32] = {};
    TpUtlSet usable;
    EXPECT_GT(t.E().asst.GpsEph().GetUsableEphSet(&usable, secs), 0);

    // Version 7: a 7-bit satellite field, QZSS as 66..70; everything after moves one bit on.
    const TpPeEphPacked& qp = s.E().asst.QzssEph().Packed(3);
    TpUtlSlogCodec v7;
    v7.StartRecord(27, 7);
    for (int i = 0; i < TpPeEphPacked::kWords; ++i) {
        uint32_t w = qp.w[i] >> 1;
        if (i > 0)
            w |= (qp.w[i - 1] & 1u) << 31;
        if (i == 0)
            w = (w & 0x01FFFFFFu) | (68u << 25);
        v7.PutU32(w);
    }
    Scenario u;
    ASSERT_TRUE(u.Make("--duration 1 --seed 45"));
    TpUtlSlogCodec copy = v7;
    EXPECT_EQ(u.E().asst.GpsEph().Deserialize(copy, 0), 0);
    EXPECT_EQ(u.E().asst.QzssEph().Deserialize(v7, 0), 3);
    TpPeEphPacked got = u.E().asst.QzssEph().Packed(3);
    TpEphPut(got, TP_EPHF_SPARE, TpEphGet(qp, TP_EPHF_SPARE)); // the last bit fell off
    EXPECT_TRUE(got == qp);

    // Refused: an unknown version, satellite 0.
    TpUtlSlogCodec v9;
    v9.StartRecord(27, 9);
    v9.PutU8(0);
    for (int i = 0; i < TpPeEphPacked::kWords; ++i)
        v9.PutU32(0);
    EXPECT_EQ(u.E().asst.GpsEph().Deserialize(v9, 0), 0);
    TpUtlSlogCodec zero;
    zero.StartRecord(27, 8);
    zero.PutU8(0);
    for (int i = 0; i < TpPeEphPacked::kWords; ++i)
        zero.PutU32(0);
    EXPECT_EQ(u.E().asst.GpsEph().Deserialize(zero, 0), 0);
}

} // namespace
