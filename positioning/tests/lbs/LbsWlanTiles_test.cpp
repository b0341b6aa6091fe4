// The downloaded WLAN database and its tiles through real files: sites stored sorted and found
// by address, tiles saved and chosen again by position or by the access points seen, old,
// dropped and near tiles recycled, and damaged master or tile files costing only what they
// name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "Lbs1Codec.h"
#include "LbsCipher.h"
#include "LbsFileStore.h"
#include "LbsGeo.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "LbsWlanTiles.h"
#include "lbs_messages.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/byte_order.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using namespace lbs_test;

class LbsTiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LbsParseKey("0f1e2d3c4b5a69788796a5b4c3d2e1f0", key_));
        TpLbsSetKeys(&key_, &key_);
        store_.Bind(os_);
        LbsSetOsCallbacks(&os_);
        sink_.owner = this;
        sink_.write = [](void* o, int, const char* line) {
            static_cast<LbsTiles*>(o)->lines_.emplace_back(line);
        };
        LbsSetLogSink(&sink_);
        clock_now = 1000000000;
        buffer_.assign(20 * 64 + 12, 0);
        db_.SetBuffer(buffer_.data(), buffer_.size());
        master_.Init();
        master_.SetClock([] { return clock_now; });
    }
    void TearDown() override
    {
        LbsSetLogSink(nullptr);
        LbsSetOsCallbacks(nullptr);
        TpLbsSetKeys(nullptr, nullptr);
    }

    bool logged(const std::string& text) const
    {
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }

    // Sites whose addresses end in the given octets, spread north of (lat, 0) steps.
    void download(std::vector<int> last_octets, int32_t lat = 0)
    {
        db_.Clear();
        Lbs1Context ctx;
        int i = 0;
        for (int octet : last_octets) {
            char mac[13];
            std::snprintf(mac, sizeof mac, "0a0b0c0d0e%02x", octet);
            Val site = seq("v", "Lbs1WlanSite",
                {wlan_ap("ap", mac, std::nullopt), position("position", lat + 100 * i++, 0)});
            int holder = ctx.tree().add_root(zjx::asn1::field_id("holder"));
            std::string error;
            ASSERT_TRUE(zjx::asn1::parse_value_text(ctx.tree(), holder, tree_text(site), &error));
            ASSERT_EQ(db_.AddSite(ctx.tree(), ctx.tree().first_child(holder)), 0);
        }
    }

    static LbsWlanScanEntry ap(int octet)
    {
        LbsWlanScanEntry e{{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, static_cast<uint8_t>(octet)}, -50};
        return e;
    }

    static inline uint32_t clock_now = 0;
    zjx::testing::ScratchDir dir_{"lbs-tiles"};
    LbsFileStore store_{dir_.path()};
    LbsOsCallbacks os_;
    LbsLogSink sink_;
    LbsKey key_;
    std::vector<std::string> lines_;
    std::vector<uint8_t> buffer_;
    LbsWlanDownloadedDb db_;
    LbsWnmrMaster master_;
};

TEST_F(LbsTiles, SitesAreKeptSortedWithTheirArea)
{
    download({9, 3, 7, 1});
    EXPECT_EQ(db_.centre_latitude(), 0);
    uint32_t range = db_.Range(); // from the first site to the last, in server order
    EXPECT_EQ(range, static_cast<uint32_t>(LbsDistanceFixed(0, 0, 0, 300)));
    LbsWlanScanEntry seven = ap(7), eight = ap(8);
    const uint8_t* found = db_.Find(seven.mac);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(LbsWlanDownloadedRecord::Read(found).latitude, 200);
    EXPECT_EQ(db_.Find(eight.mac), nullptr);
    EXPECT_TRUE(logged("WNMR after sort 4 records"));
    for (int i = 1; i < 4; ++i)
        EXPECT_LT(std::memcmp(db_.RecordAt(i - 1) + 10, db_.RecordAt(i) + 10, 6), 0);
    EXPECT_EQ(db_.Range(), range); // kept after sorting
}

TEST_F(LbsTiles, CoverageLeavesAMarginInsideTheEdge)
{
    // One latitude step near the equator is 1.19 m: 167 steps are 199 m, 168 are 200 m.
    LbsWnmrTile tile{0, 1, 1, 0, 0, 400};
    auto degrees = [](int steps) { return steps * 90.0 / 8388608; };
    EXPECT_TRUE(master_.IsCovered(tile, degrees(167), 0));
    EXPECT_FALSE(master_.IsCovered(tile, degrees(168), 0));
    EXPECT_TRUE(logged("tile id=1 coverage(false) radius=400 distToCenter=200"));
    tile.radius = 2000;                                      // the margin is 300 m
    EXPECT_TRUE(master_.IsCovered(tile, degrees(1425), 0));  // 1698 m
    EXPECT_FALSE(master_.IsCovered(tile, degrees(1426), 0)); // 1700 m
    tile.id = 0;
    EXPECT_FALSE(master_.IsCovered(tile, 0, 0));
}

// The downloaded area: a position is out when it lies less than half the radius (at most
// 300 m) inside the edge; nothing downloaded, no position, or no area after a load is out.
TEST_F(LbsTiles, APositionIsOutOfTheAreaWithinHalfItsRadiusOfTheEdge)
{
    EXPECT_TRUE(db_.OutOfRange(0.001, 0.0)); // nothing downloaded
    download({1, 2, 3, 4, 5});               // 400 steps north: some 477 m
    const double radius_deg = 400 * 90.0 / 8388608;
    EXPECT_FALSE(db_.OutOfRange(0.4 * radius_deg, 0)); // 286 m inside the edge
    EXPECT_TRUE(db_.OutOfRange(0.6 * radius_deg, 0));  // 191 m inside
    EXPECT_TRUE(db_.OutOfRange(0, 0));
    EXPECT_TRUE(logged("out of range - no last known pos"));
    // A tile loaded without its entry's area: every position is out.
    db_.SetArea(0, 0, 0);
    EXPECT_TRUE(db_.OutOfRange(0.1 * radius_deg, 0));
}

TEST_F(LbsTiles, TilesAreSavedAndFoundAgain)
{
    ASSERT_EQ(master_.LoadMaster(&db_), -6); // no master file yet
    download({1, 2, 3}, 0);
    ASSERT_EQ(master_.SaveMaster(), 0);
    EXPECT_TRUE(logged("saved db to empty tile[0]"));
    download({4, 5}, 4000000);
    ASSERT_EQ(master_.SaveMaster(), 0);
    EXPECT_EQ(master_.count(), 2u);
    EXPECT_EQ(master_.current(), 1);

    // A new master and database read the files: the current tile is loaded with its area.
    LbsWnmrMaster again;
    again.Init();
    again.SetClock([] { return clock_now; });
    LbsWlanDownloadedDb db;
    std::vector<uint8_t> buffer(20 * 64 + 12);
    db.SetBuffer(buffer.data(), buffer.size());
    ASSERT_EQ(again.LoadMaster(&db), 0);
    EXPECT_EQ(db.Count(), 2u);
    EXPECT_EQ(db.centre_latitude(), 4000000);
    LbsWlanScanEntry four = ap(4), one = ap(1), two = ap(2), nine = ap(9);
    EXPECT_NE(db.Find(four.mac), nullptr);

    // By position: the first tile's area.
    EXPECT_EQ(again.LoadTileForPosition(0, 0), 0);
    EXPECT_TRUE(logged("not covered - no last known pos"));
    EXPECT_EQ(again.LoadTileForPosition(10 * 90.0 / 8388608, 0), 1); // 12 m from its centre
    EXPECT_EQ(again.current(), 0);
    EXPECT_EQ(db.Count(), 3u);
    // By the access points seen: the second tile knows none of these, the first two.
    LbsWlanScanEntry unknown[] = {one, two, nine};
    EXPECT_EQ(again.loadTileByMeas(unknown, 3), 0); // the current tile is not searched
    EXPECT_EQ(again.current(), 0);
    LbsWlanScanEntry seen[] = {nine, four};
    EXPECT_EQ(again.loadTileByMeas(seen, 2), 1);
    EXPECT_EQ(again.current(), 1);
    EXPECT_TRUE(logged("tile[1] has 1 hits - max"));
    EXPECT_NE(db.Find(four.mac), nullptr);
}

// Tiles placed by hand: id i + 1, saved now, far from the database's centre and each farther
// than the one before.
void place_tiles(LbsWnmrMaster& master, uint32_t n, uint32_t saved)
{
    master.set_count(n);
    for (uint32_t i = 0; i < n; ++i)
        master.tile(static_cast<int>(i))
            = LbsWnmrTile{saved, 3, i + 1, static_cast<int32_t>(100000 + 1000 * i), 0, 500};
}

TEST_F(LbsTiles, OldDroppedNearAndFarthestTilesAreRecycled)
{
    ASSERT_EQ(master_.LoadMaster(&db_), -6);
    download({1, 2, 3});
    place_tiles(master_, 3, clock_now);
    ASSERT_EQ(master_.ChooseTileAndSave(), 0);
    EXPECT_EQ(master_.count(), 4u);
    EXPECT_EQ(master_.tile(3).id, 4u);
    EXPECT_EQ(master_.current(), 3);
    EXPECT_TRUE(std::ifstream(store_.PathOf(kLbsDbDownloadedWlans, 4)).good());

    place_tiles(master_, 199, clock_now);
    lines_.clear();
    ASSERT_EQ(master_.ChooseTileAndSave(), 0);
    EXPECT_EQ(master_.current(), 198);
    EXPECT_EQ(master_.count(), 199u);
    EXPECT_TRUE(logged("Saved db to recycled tile[198]"));

    place_tiles(master_, 5, clock_now - 604800);
    ASSERT_EQ(master_.ChooseTileAndSave(), 0);
    EXPECT_EQ(master_.count(), 6u); // a week old is not too old
    place_tiles(master_, 5, clock_now - 604801);
    ASSERT_EQ(master_.ChooseTileAndSave(), 0);
    EXPECT_EQ(master_.current(), 0);
    EXPECT_EQ(master_.count(), 5u);

    place_tiles(master_, 5, clock_now);
    master_.tile(2).id = 0; // dropped
    ASSERT_EQ(master_.ChooseTileAndSave(), 0);
    EXPECT_EQ(master_.current(), 2);
    EXPECT_EQ(master_.tile(2).id, 3u);
    place_tiles(master_, 5, clock_now);
    master_.tile(3).latitude = db_.centre_latitude() + 5; // 6 m away
    ASSERT_EQ(master_.ChooseTileAndSave(), 0);
    EXPECT_EQ(master_.current(), 3);

    LbsWlanDownloadedDb empty;
    LbsWnmrMaster none;
    none.Init();
    EXPECT_EQ(none.ChooseTileAndSave(), -2);
    EXPECT_EQ(none.SaveMaster(), -2);
}

// The rules at their edges: the 300 m margin cap (a 2000 m tile covers 1699 m, not 1700 m),
// the 9 m of an equal tile (9 m recycles, 10 m does not) and the first of two farthest tiles.
TEST_F(LbsTiles, MarginCapEqualTileAndFarthestTieAtTheirEdges)
{
    // Latitude and longitude steps exactly d metres from the equator's origin.
    auto stepsAt = [](int32_t metres) {
        const int32_t lat0 = static_cast<int32_t>(metres * 8388608.0 / 90 / 111320);
        for (int32_t lat = lat0 + 2; lat >= 0; --lat)
            for (int32_t lon = 0; lon <= lat0 + 2; ++lon)
                if (LbsDistanceFixed(0, 0, lon, lat) == metres)
                    return std::pair<int32_t, int32_t>{lat, lon};
        return std::pair<int32_t, int32_t>{-1, -1};
    };
    auto degrees = [](int32_t steps) { return steps * 90.0 / 8388608; };
    const LbsWnmrTile tile{0, 1, 1, 0, 0, 2000};
    const auto at1699 = stepsAt(1699), at1700 = stepsAt(1700);
    ASSERT_GE(at1699.first, 0);
    ASSERT_GE(at1700.first, 0);
    EXPECT_TRUE(master_.IsCovered(tile, degrees(at1699.first), degrees(at1699.second) * 2));
    EXPECT_FALSE(master_.IsCovered(tile, degrees(at1700.first), degrees(at1700.second) * 2));

    ASSERT_EQ(master_.LoadMaster(&db_), -6);
    download({1, 2, 3});
    const int32_t centre = db_.centre_latitude();
    for (const auto& [metres, recycled] : {std::pair{9, true}, std::pair{10, false}}) {
        place_tiles(master_, 5, clock_now);
        const auto steps = stepsAt(metres);
        ASSERT_GE(steps.first, 0);
        ASSERT_EQ(db_.centre_longitude(), 0);
        master_.tile(2).latitude = centre + steps.first;
        master_.tile(2).longitude = steps.second;
        ASSERT_EQ(master_.ChooseTileAndSave(), 0);
        EXPECT_EQ(master_.current(), recycled ? 2 : 5) << metres << " m";
    }

    // 199 tiles, none recyclable: two at the same greatest distance, the first one goes.
    place_tiles(master_, 199, clock_now);
    for (int i = 0; i < 199; ++i)
        master_.tile(i).latitude = centre + 100000;
    master_.tile(40).latitude = centre + 500000;
    master_.tile(120).latitude = centre - 500000;
    ASSERT_EQ(LbsDistanceFixed(master_.tile(40).longitude, master_.tile(40).latitude,
                  db_.centre_longitude(), centre),
        LbsDistanceFixed(master_.tile(120).longitude, master_.tile(120).latitude,
            db_.centre_longitude(), centre));
    ASSERT_EQ(master_.ChooseTileAndSave(), 0);
    EXPECT_EQ(master_.current(), 40);
}

TEST_F(LbsTiles, DamagedMasterAndTileFilesCostOnlyWhatTheyName)
{
    const std::string path = store_.PathOf(kLbsWnmrMasterFile, 0);
    auto write_master = [&](uint32_t count, int32_t current, size_t entries) {
        std::vector<uint8_t> bytes(12 + entries * 24, 0);
        zjx::store_le32(bytes.data() + 4, count);
        zjx::store_le32(bytes.data() + 8, static_cast<uint32_t>(current));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    };
    write_master(250, -1, 250);
    EXPECT_EQ(master_.LoadMaster(&db_), 0);
    EXPECT_EQ(master_.count(), 200u);
    write_master(3, 0, 2);
    EXPECT_EQ(master_.LoadMaster(&db_), -6);
    EXPECT_TRUE(logged("Invalid master tile info"));
    std::ofstream(path, std::ios::binary | std::ios::trunc).write("short", 5);
    EXPECT_EQ(master_.LoadMaster(&db_), -6);
    EXPECT_TRUE(logged("Invalid master file"));

    // A tile whose file holds another number of sites than its entry says is dropped; one
    // whose file is missing too; the database keeps working.
    master_.Init();
    master_.SetClock([] { return clock_now; });
    ASSERT_EQ(master_.LoadMaster(&db_), -6);
    download({1, 2, 3});
    ASSERT_EQ(master_.SaveMaster(), 0);
    master_.tile(0).records = 4;
    EXPECT_EQ(master_.LoadTile(master_.tile(0)), -6);
    EXPECT_TRUE(logged("loaded tile size 3 != info.size 4, drop tile"));
    EXPECT_EQ(master_.tile(0).id, 0u);
    LbsWnmrTile missing{clock_now, 3, 77, 0, 0, 500};
    EXPECT_EQ(master_.LoadTile(missing), -6);
    EXPECT_EQ(missing.id, 0u);
    download({5});
    ASSERT_EQ(master_.SaveMaster(), 0);
    EXPECT_TRUE(logged("recycled deleted tile[0]"));
}

} // namespace
