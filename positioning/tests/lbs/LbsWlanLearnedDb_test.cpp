// The learned WLAN database's structures read from its bytes: after insertions in ascending,
// descending and scattered order, updates, deletions and evictions the tree is a left-leaning
// red-black tree in address order (no right-leaning red link, no two reds in a row, one black
// height), every record is in the tree and the recency list or free, and look-ups find what was
// stored; 65535 ascending insertions stay within the depth the loader accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "LbsCipher.h"
#include "LbsWlanLearnedDb.h"
#include "lbs_test_platform.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr size_t kHeader = 20, kRecord = 28;

std::array<uint8_t, 6> mac(uint32_t n)
{
    return {0x02, 0x00, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
        static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

std::vector<uint8_t> record(uint32_t n, int32_t latitude = 0)
{
    std::vector<uint8_t> r(kRecord, 0);
    zjx::store_le32(r.data(), static_cast<uint32_t>(latitude));
    const auto m = mac(n);
    std::memcpy(r.data() + 8, m.data(), 6);
    r[25] = 20;
    return r;
}

// The invariants, read from the image as the file holds it.
struct Walker {
    const uint8_t* b;
    const uint8_t* rec(uint16_t i) const { return b + kHeader + (i - 1u) * kRecord; }
    uint16_t link(uint16_t i, size_t off) const { return zjx::load_le16(rec(i) + off); }
    bool red(uint16_t i) const { return i != 0 && rec(i)[24] == 1; }
    // The black height of the subtree, -1 when an invariant fails; depth the deepest level.
    int Check(uint16_t h, const uint8_t* low, const uint8_t* high, int level, int& depth,
        int& nodes) const
    {
        if (h == 0)
            return 1;
        depth = std::max(depth, level);
        ++nodes;
        const uint8_t* m = rec(h) + 8;
        if ((low && std::memcmp(m, low, 6) <= 0) || (high && std::memcmp(m, high, 6) >= 0))
            return -1;
        const uint16_t l = link(h, 20), r = link(h, 22);
        if (red(r) || (red(h) && red(l)))
            return -1;
        const int hl = Check(l, low, m, level + 1, depth, nodes);
        const int hr = Check(r, m, high, level + 1, depth, nodes);
        if (hl < 0 || hr < 0 || hl != hr)
            return -1;
        return hl + (red(h) ? 0 : 1);
    }
};

class LbsWlanLearned : public ::testing::Test {
protected:
    void Make(size_t records)
    {
        buffer_.assign(kHeader + kRecord * records, 0);
        db_.SetBuffer(buffer_.data(), buffer_.size());
    }
    // The tree's invariants and the three structures' sizes; the used count.
    uint32_t Verify()
    {
        const uint16_t root = db_.root();
        EXPECT_FALSE(Walker{buffer_.data()}.red(root));
        int depth = 0, nodes = 0;
        EXPECT_GT(Walker{buffer_.data()}.Check(root, nullptr, nullptr, 1, depth, nodes), 0);
        EXPECT_EQ(static_cast<uint32_t>(nodes), db_.Used());
        EXPECT_TRUE(db_.Check());
        depth_ = depth;
        return db_.Used();
    }
    lbs_test::TestPlatform p_{"lbs-learned-tree"};
    std::vector<uint8_t> buffer_;
    LbsWlanLearnedDb db_;
    int depth_ = 0;
};

TEST_F(LbsWlanLearned, OrdersOfInsertionDeletionsAndUpdatesKeepTheTreeSound)
{
    Make(600);
    std::vector<uint32_t> keys(500);
    for (uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = i * 7919 % 100003;
    std::mt19937 random(61);
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        db_.Clear();
        std::vector<uint32_t> k = keys;
        if (order == 0)
            std::sort(k.begin(), k.end());
        else if (order == 1)
            std::sort(k.rbegin(), k.rend());
        else
            std::shuffle(k.begin(), k.end(), random);
        for (uint32_t n : k)
            ASSERT_GE(db_.Store(record(n).data()), 0);
        EXPECT_EQ(Verify(), 500u);
        // Every other one goes; the rest are found, the gone are not.
        for (size_t i = 0; i < k.size(); i += 2)
            ASSERT_TRUE(db_.Delete(mac(k[i]).data()));
        EXPECT_FALSE(db_.Delete(mac(k[0]).data()));
        EXPECT_EQ(Verify(), 250u);
        for (size_t i = 0; i < k.size(); ++i)
            EXPECT_EQ(db_.Find(mac(k[i]).data()) >= 0, i % 2 == 1) << k[i];
    }
    // An update keeps the record, takes the new data and makes it the most recent.
    uint32_t some = 0;
    for (uint32_t n : keys)
        if (db_.Find(mac(n).data()) >= 0)
            some = n;
    const int slot = db_.Find(mac(some).data());
    ASSERT_GE(slot, 0);
    const uint32_t used = db_.Used();
    ASSERT_EQ(db_.Store(record(some, 12345).data()), slot);
    EXPECT_EQ(db_.Used(), used);
    EXPECT_EQ(db_.first(), slot + 1);
    EXPECT_EQ(zjx::load_le32(db_.RecordAt(slot)), 12345u);
    Verify();
}

TEST_F(LbsWlanLearned, AFullDatabaseEvictsItsLeastRecentlyUsed)
{
    Make(3);
    for (uint32_t n : {1u, 2u, 3u})
        ASSERT_GE(db_.Store(record(n).data()), 0);
    ASSERT_GE(db_.Find(mac(1).data()), 0); // 2 is now the least recently used
    ASSERT_GE(db_.Store(record(4).data()), 0);
    EXPECT_LT(db_.Find(mac(2).data()), 0);
    for (uint32_t n : {1u, 3u, 4u})
        EXPECT_GE(db_.Find(mac(n).data()), 0) << n;
    EXPECT_EQ(Verify(), 3u);
    // Storing one that is there with the buffer full still gives up the oldest first.
    ASSERT_GE(db_.Store(record(4, 1).data()), 0); // the oldest is 1 (3, then 4, were found last)
    EXPECT_LT(db_.Find(mac(1).data()), 0);
    EXPECT_EQ(Verify(), 2u);
}

TEST_F(LbsWlanLearned, SixtyFiveThousandAscendingRecordsStayWithinTheLoadersDepth)
{
    Make(65535);
    LbsSetLogSink(nullptr); // 65535 insertions log a line each
    for (uint32_t n = 1; n <= 65535; ++n)
        ASSERT_GE(db_.Store(record(n).data()), 0) << n;
    EXPECT_EQ(Verify(), 65535u);
    EXPECT_LE(depth_, 36);
    // The image saved and read back is the same database.
    ASSERT_EQ(db_.Save(0), 0);
    LbsWlanLearnedDb again;
    std::vector<uint8_t> copy(buffer_.size(), 0);
    again.SetBuffer(copy.data(), copy.size());
    ASSERT_EQ(again.Load(0), 0);
    EXPECT_TRUE(again.Check());
    EXPECT_EQ(again.Used(), 65535u);
    for (uint32_t n = 1; n <= 65535; n += 997)
        EXPECT_GE(again.Find(mac(n).data()), 0) << n;
}

// The fuzz target's seed is a file image written by hand from the layout: four records in a
// tree of root 2 (3 red under 4), the recency list 4, 3, 2, 1, the free list 5 to 8.
TEST_F(LbsWlanLearned, AHandWrittenImageLoadsAsItsLayoutSays)
{
    const char* source = std::getenv("ZJX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> image = lbs_test::read_file(
        std::string(source) + "/positioning/tests/lbs/seeds/db/four_learned_wlans");
    ASSERT_EQ(image.size(), kHeader + 8 * kRecord);
    ASSERT_TRUE(LbsDbEncipher(image.data(), static_cast<int>(image.size())));
    lbs_test::write_file(p_.store.PathOf(kLbsDbLearnedWlans, 0), image);
    Make(8);
    ASSERT_EQ(db_.Load(0), 0);
    EXPECT_TRUE(db_.Check());
    EXPECT_EQ(db_.root(), 2);
    EXPECT_EQ(db_.first(), 4);
    EXPECT_EQ(db_.last(), 1);
    EXPECT_EQ(db_.free_head(), 5);
    EXPECT_EQ(Verify(), 4u);
    const uint8_t three[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x03};
    ASSERT_EQ(db_.Find(three), 2); // record 3
    EXPECT_EQ(static_cast<int32_t>(zjx::load_le32(db_.RecordAt(2))), 4194304 + 3);
}

// An image whose list ends link on (the last record's next, or the first's previous, naming a
// record) is damaged: it loads empty rather than being walked past its end (found by the fuzz
// target: the upload's count walked from the last record into the buffer's neighbour).
TEST_F(LbsWlanLearned, AListWhoseEndsLinkOnLoadsEmpty)
{
    const char* source = std::getenv("ZJX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::vector<uint8_t> plain = lbs_test::read_file(
        std::string(source) + "/positioning/tests/lbs/seeds/db/four_learned_wlans");
    ASSERT_EQ(plain.size(), kHeader + 8 * kRecord);
    struct Case {
        uint16_t record;
        size_t offset; // 16 previous, 18 next
        uint16_t value;
    } cases[] = {{1, 18, 200}, {1, 18, 3}, {4, 16, 2}};
    for (const Case& c : cases) {
        std::vector<uint8_t> image = plain;
        zjx::store_le16(image.data() + kHeader + (c.record - 1u) * kRecord + c.offset, c.value);
        ASSERT_TRUE(LbsDbEncipher(image.data(), static_cast<int>(image.size())));
        lbs_test::write_file(p_.store.PathOf(kLbsDbLearnedWlans, 0), image);
        Make(8);
        (void)db_.Load(0);
        EXPECT_EQ(db_.first(), 0) << c.record << " " << c.offset << " " << c.value;
        EXPECT_EQ(db_.Used(), 0u);
        EXPECT_TRUE(db_.Check());
    }
}

} // namespace
