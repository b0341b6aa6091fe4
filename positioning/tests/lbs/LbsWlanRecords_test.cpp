// The WLAN database records: their byte layouts on known octets, the handles' keys and links,
// and the conversions to and from access-point information and LBS1 WLAN sites, including a
// learned access point sent as a site and stored from it as a downloaded one.
#include <gtest/gtest.h>

#include <cstring>

#include "Lbs1Codec.h"
#include "LbsGeo.h"
#include "LbsWlanRecords.h"

namespace {

// The six octets differ from one another, so a swapped or shifted address shows in the
// comparisons.
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(LbsWlanRecords, LayoutsAreTheirOctets)
{
    LbsWlanDownloadedRecord d;
    // Negative and multi-octet values make sign and octet order visible: -2 must come out as fe ff
    // ff ff, 0x01020304 as 04 03 02 01, and the altitude -3 as the two octets fd ff.
    d.latitude = -2;
    d.longitude = 0x01020304;
    d.altitude = -3;
    std::memcpy(d.mac, kMac, 6);
    d.code = 25;
    uint8_t bytes[kLbsWlanDownloadedRecordSize];
    // Filled with a value that is not expected anywhere, so the three zeros at the end must come
    // from Write and not from the buffer.
    std::memset(bytes, 0xee, sizeof bytes);
    d.Write(bytes);
    const uint8_t want_d[20] = {0xfe, 0xff, 0xff, 0xff, 0x04, 0x03, 0x02, 0x01, 0xfd, 0xff, 0x02,
        0x11, 0x22, 0x33, 0x44, 0x55, 25, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, want_d, 20), 0);
    LbsWlanDownloadedRecord back = LbsWlanDownloadedRecord::Read(bytes);
    EXPECT_EQ(back.latitude, -2);
    EXPECT_EQ(back.altitude, -3);
    EXPECT_EQ(back.code, 25);

    LbsWlanLearnedRecord l;
    l.latitude = 7;
    l.longitude = -7;
    std::memcpy(l.mac, kMac, 6);
    l.altitude = 300;
    l.toward_lru = 5;
    l.toward_mru = -1;
    l.code = kLbsNoUncertainty;
    l.state = 2;
    uint8_t lb[kLbsWlanLearnedRecordSize];
    l.Write(lb);
    // The address stands at octet 8 here, before the altitude (300 = 0x012c, so 2c 01), while a
    // downloaded record has it at 10, after the altitude. The two links follow at 16 and 18, the
    // code is at 25 and the state at 26.
    const uint8_t want_l[28] = {7, 0, 0, 0, 0xf9, 0xff, 0xff, 0xff, 0x02, 0x11, 0x22, 0x33, 0x44,
        0x55, 0x2c, 0x01, 5, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 255, 2, 0};
    EXPECT_EQ(std::memcmp(lb, want_l, 28), 0);
    EXPECT_EQ(LbsWlanLearnedRecord::Read(lb).toward_lru, 5);
}

TEST(LbsWlanRecords, HandlesCompareKeysAndKeepLinks)
{
    uint8_t records[3][kLbsWlanDownloadedRecordSize] = {};
    uint8_t a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 2, 3, 4, 5, 7};
    // Octet 10 is where the address starts: two coordinates of four octets and an altitude of two
    // come before it.
    std::memcpy(records[0] + 10, a, 6);
    std::memcpy(records[1] + 10, b, 6);
    LbsWlanDownloadedHandle first, second, unbound;
    ASSERT_EQ(first.Bind(records[0], 0), 0);
    ASSERT_EQ(second.Bind(records[1], 1), 0);
    EXPECT_EQ(unbound.Bind(nullptr), -2);
    EXPECT_LT(first.KeyOrder(&second), 0); // only the last octet differs
    EXPECT_GT(second.KeyOrder(&first), 0);
    EXPECT_EQ(first.KeyOrder(&unbound), -1);
    EXPECT_EQ(first.KeyOrder(nullptr), -1);
    EXPECT_FALSE(first.SameKey(&unbound));
    uint8_t scratch[kLbsWlanDownloadedRecordSize] = {};
    // Built from scratch memory and an address, a handle compares like one bound to a stored
    // record, which gives a search key without a database entry.
    LbsWlanDownloadedHandle keyed(scratch, b);
    EXPECT_TRUE(keyed.SameKey(&second));
    EXPECT_EQ(keyed.Size(), 20u);
    LbsWlanDownloadedHandle third;
    ASSERT_EQ(third.Bind(records[2], 2), 0);
    third.Copy(&first);
    EXPECT_TRUE(third.SameKey(&first));
    // Take makes the handle refer to the other's record and index, so third now points at
    // records[1] and no longer at records[2].
    third.Take(&second);
    EXPECT_EQ(third.record(), records[1]);
    EXPECT_EQ(third.index(), 1);

    uint8_t learned[kLbsWlanLearnedRecordSize] = {};
    LbsWlanLearnedHandle l;
    ASSERT_EQ(l.Bind(learned, 0), 0);
    l.SetTowardLru(12);
    l.SetTowardMru(-1);
    EXPECT_EQ(l.TowardLru(), 12);
    EXPECT_EQ(l.TowardMru(), -1);
    // Without a record the link reads as 0, not as the -1 that was stored as a link above.
    EXPECT_EQ(LbsWlanLearnedHandle().TowardLru(), 0);
    uint8_t learned_scratch[kLbsWlanLearnedRecordSize] = {};
    // The address is written after l was bound to this memory. The match below holds only because
    // the handle reads the record in place and keeps no earlier copy of the key.
    std::memcpy(learned + 8, kMac, 6);
    LbsWlanLearnedHandle lk(learned_scratch, kMac);
    EXPECT_TRUE(lk.SameKey(&l));
    EXPECT_FALSE(lk.SameKey(&first)); // a record of the other database
}

TEST(LbsWlanRecords, InformationConversions)
{
    EXPECT_EQ(LbsUncertaintyCode(0), 0);
    EXPECT_EQ(LbsUncertaintyCode(10 * (1.1 - 1)), 1);
    // Code k stands for 10 * (1.1^k - 1): 25 gives 98.3 and 26 gives 109.2, so 100 falls to the
    // lower code. Large values stop at 127.
    EXPECT_EQ(LbsUncertaintyCode(100), 25);
    EXPECT_EQ(LbsUncertaintyCode(1e9), 127);

    uint8_t record[kLbsWlanLearnedRecordSize];
    // The fill tells written octets from skipped ones: the state must turn into 0, while the
    // reserved octets must still hold 0x5a.
    std::memset(record, 0x5a, sizeof record);
    LbsWlanLearnedHandle h;
    ASSERT_EQ(h.Bind(record), 0);
    LbsWlanApInfo info;
    std::memcpy(info.mac, kMac, 6);
    info.position.latitude = 45;
    info.position.longitude = -45;
    info.position.altitude = -12;
    info.position.flags = kLbsPosAccuracy;
    info.position.accuracy = 100;
    h.FillFromInfo(info);
    LbsWlanLearnedRecord r = LbsWlanLearnedRecord::Read(record);
    // A latitude step is 90 / 2^23 degrees, so 45 degrees are 4194304 steps. A longitude step is
    // 360 / 2^24 degrees, twice as large, so the same angle gives half the number.
    EXPECT_EQ(r.latitude, 4194304);
    EXPECT_EQ(r.longitude, -2097151); // -2097152 + 0.5, truncated toward zero
    EXPECT_EQ(r.altitude, -12);
    EXPECT_EQ(r.code, 25);
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.reserved[0], 0x5a); // untouched
    info.position.latitude = -45;
    // The accuracy field still holds 100. Only the flag decides whether it is used, so the record
    // must get the code for no uncertainty.
    info.position.flags = 0;
    h.FillFromInfo(info);
    r = LbsWlanLearnedRecord::Read(record);
    EXPECT_EQ(r.latitude, -4194303);
    EXPECT_EQ(r.code, kLbsNoUncertainty);

    LbsWlanApInfo out;
    out.rssi = -40;
    LbsWlanLearnedToInfo(h, out);
    EXPECT_EQ(std::memcmp(out.mac, kMac, 6), 0);
    EXPECT_EQ(out.position.valid, 1);
    // The way back does not return exactly -45: adding 0.5 and truncating moved the negative value
    // one step toward zero, and that step stays lost.
    EXPECT_DOUBLE_EQ(out.position.latitude, -4194303 * 90.0 / 8388608);
    EXPECT_FALSE(out.position.flags & kLbsPosAccuracy);
    EXPECT_EQ(out.rssi, -40); // left as it was

    uint8_t site[kLbsWlanDownloadedRecordSize] = {};
    LbsWlanDownloadedHandle d;
    ASSERT_EQ(d.Bind(site), 0);
    LbsWlanDownloadedRecord dr;
    // Half of 2^23 steps, which is 45 degrees.
    dr.latitude = 1 << 22;
    dr.code = 25;
    dr.Write(site);
    LbsWlanApInfo from_site;
    from_site.rssi = -40;
    LbsWlanSiteToInfo(d, from_site);
    EXPECT_EQ(from_site.rssi, 0); // cleared first
    EXPECT_DOUBLE_EQ(from_site.position.latitude, 45);
    EXPECT_TRUE(from_site.position.flags & kLbsPosAccuracy);
    EXPECT_EQ(from_site.position.accuracy, 98); // 10 * (1.1^25 - 1) = 98.3
    // An unbound handle still clears the information: the latitude of 45 from the call before must
    // not survive.
    LbsWlanSiteToInfo(LbsWlanDownloadedHandle(), from_site);
    EXPECT_EQ(from_site.position.latitude, 0);
}

TEST(LbsWlanRecords, ALearnedAccessPointTravelsAsASiteIntoTheDownloadedDatabase)
{
    // 127 is the largest uncertainty code a site can carry; kLbsNoUncertainty (255) stands for
    // none. The second must travel as an absent field and come back as 255, not as 0.
    for (uint8_t code : {uint8_t{127}, kLbsNoUncertainty}) {
        SCOPED_TRACE(code);
        LbsWlanLearnedRecord r;
        // The ends of the ranges, -2^23 and 2^23 - 1 for the coordinates and the lowest 16-bit
        // altitude, would expose a lost sign or a field one bit too narrow.
        r.latitude = -8388608;
        r.longitude = 8388607;
        r.altitude = -32768;
        std::memcpy(r.mac, kMac, 6);
        r.code = code;
        uint8_t learned[kLbsWlanLearnedRecordSize];
        r.Write(learned);
        LbsWlanLearnedHandle from;
        ASSERT_EQ(from.Bind(learned), 0);

        Lbs1Context ctx;
        int site = ctx.tree().add_root(zjx::asn1::field_id("site"));
        ASSERT_TRUE(LbsWlanLearnedToLbs1(from, ctx.tree(), site));
        EXPECT_EQ(ctx.tree().find(site, "position.uncertainty") >= 0, code < 128);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(ctx.Encode("Lbs1WlanSite", site, bytes), kLbs1Ok) << ctx.error().text;
        int back = -1;
        // The records below are filled from back, the node Decode reports, so their values have
        // passed through the encoded octets.
        ASSERT_EQ(ctx.Decode("Lbs1WlanSite", bytes, -1, zjx::asn1::field_id("v"), back), kLbs1Ok);

        uint8_t downloaded[kLbsWlanDownloadedRecordSize] = {};
        LbsWlanDownloadedHandle to;
        ASSERT_EQ(to.Bind(downloaded), 0);
        ASSERT_TRUE(to.FillFromLbs1(ctx.tree(), back));
        LbsWlanDownloadedRecord d = LbsWlanDownloadedRecord::Read(downloaded);
        EXPECT_EQ(d.latitude, -8388608);
        EXPECT_EQ(d.longitude, 8388607);
        EXPECT_EQ(d.altitude, -32768);
        EXPECT_EQ(std::memcmp(d.mac, kMac, 6), 0);
        EXPECT_EQ(d.code, code);

        uint8_t relearned[kLbsWlanLearnedRecordSize] = {};
        relearned[26] = 1; // the upload state stays
        LbsWlanLearnedHandle again;
        ASSERT_EQ(again.Bind(relearned), 0);
        ASSERT_TRUE(again.FillFromLbs1(ctx.tree(), back));
        // The first 16 octets are the coordinates, address and altitude. The links start at octet
        // 16 and belong to the database's own order, not to the site, so they are not compared.
        EXPECT_EQ(std::memcmp(relearned, learned, 16), 0);
        EXPECT_EQ(relearned[25], code);
        EXPECT_EQ(relearned[26], 1);
    }
    // Not a site: refused, the record untouched.
    Lbs1Context ctx;
    int empty = ctx.tree().add_root(zjx::asn1::field_id("site"));
    uint8_t record[kLbsWlanDownloadedRecordSize] = {9};
    LbsWlanDownloadedHandle to;
    ASSERT_EQ(to.Bind(record), 0);
    EXPECT_FALSE(to.FillFromLbs1(ctx.tree(), empty));
    EXPECT_EQ(record[0], 9);
}

} // namespace
