// The WLAN manager through real files: look-ups over both databases, learned positions kept by
// their accuracy, upload marking, scan freshness and requests, received sites streamed into
// the downloaded database, learned access points computed at the end and kept on file, damaged
// files refused or repaired, an interrupted write leaving the previous file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "Lbs1Codec.h"
#include "LbsCipher.h"
#include "LbsFileStore.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "LbsWlanMgr.h"
#include "lbs_messages.h"
#include "lbs_test_platform.h"
#include "zjx/asn1/value_text.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using namespace lbs_test;

std::array<uint8_t, kLbsMacSize> mac_of(int n)
{
    return {0x02, 0x00, 0x5e, 0x10, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

LbsWlanApInfo computed(int n, double lat, double lon, int accuracy)
{
    LbsWlanApInfo info;
    const auto m = mac_of(n);
    std::memcpy(info.mac, m.data(), kLbsMacSize);
    info.rssi = -60;
    info.position.valid = 1;
    info.position.latitude = lat;
    info.position.longitude = lon;
    info.position.altitude = 12;
    if (accuracy >= 0) {
        info.position.flags = kLbsPosAccuracy | kLbsPosAltitude;
        info.position.accuracy = static_cast<uint16_t>(accuracy);
    }
    return info;
}

class LbsWlans : public ::testing::Test {
protected:
    void SetUp() override
    {
        callbacks_.owner = this;
        callbacks_.cbLbsWlanDataReq
            = [](void* o, int code) { static_cast<LbsWlans*>(o)->requests_.push_back(code); };
        now_ms = 1;
    }

    bool logged(const std::string& text) const { return p_.logged(text); }

    // A manager over buffers holding the given numbers of records, loading its files.
    void start(LbsWlanMgr& mgr, size_t learned = 40, size_t downloaded = 8,
        const LbsWlanApComputeOps* compute = nullptr)
    {
        learned_buf_.assign(20 + 28 * learned, 0);
        downloaded_buf_.assign(12 + 20 * downloaded, 0);
        mgr.Reset();
        mgr.Init(&callbacks_, downloaded_buf_.data(), downloaded_buf_.size(), learned_buf_.data(),
            learned_buf_.size(), compute);
    }

    int state_of(LbsWlanMgr& mgr, int n)
    {
        const auto m = mac_of(n);
        const int i = mgr.learned().Find(m.data());
        return i < 0 ? -1 : LbsWlanLearnedDb::StateOf(mgr.learned().RecordAt(i));
    }

    // A response carrying WLAN sites, received through the codec into the manager.
    int receive(LbsWlanMgr* mgr, std::vector<int> aps)
    {
        std::vector<Val> sites;
        for (int n : aps) {
            char hex[13];
            const auto m = mac_of(n);
            snprintf(
                hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
            sites.push_back(seq("*", "Lbs1WlanSite",
                {wlan_ap("ap", hex, -50), position("position", 4194304 + n, 100 + n, 7, 12)}));
        }
        Val body = seq("msLBSADRSP", "Lbs1AdResponse",
            {boolean("more", false),
                seq("neighbours", "Lbs1NeighbourSites",
                    {std::nullopt, std::optional<Val>(list("wlanSites", sites))}),
                std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        Lbs1Context ctx;
        int holder = ctx.tree().add_root(zjx::asn1::field_id("holder"));
        std::string error;
        EXPECT_TRUE(zjx::asn1::parse_value_text(
            ctx.tree(), holder, tree_text(pdu(0, header(false, false), body)), &error))
            << error;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(ctx.Encode("Lbs1Pdu", ctx.tree().first_child(holder), bytes), kLbs1Ok);
        Lbs1SiteSink sink;
        sink.owner = mgr;
        sink.wlan_site = LbsWlanMgr::TakeWlanSiteOp;
        Lbs1Context in;
        in.set_site_sink(&sink);
        int node = -1;
        return in.Decode("Lbs1Pdu", bytes, -1, 0, node);
    }

    static inline uint32_t& now_ms = TestPlatform::now_ms;
    TestPlatform p_{"lbs-wlans"};
    LbsWlanCallbacks callbacks_;
    std::vector<int> requests_;
    std::vector<uint8_t> learned_buf_, downloaded_buf_;
};

TEST_F(LbsWlans, ComputedPositionsReplaceOnlyLessCertainOnes)
{
    auto mgr = std::make_unique<LbsWlanMgr>();
    start(*mgr);
    struct Case {
        const char* what;
        int stored;   // accuracy of the stored record, -1 none (code 255)
        int computed; // accuracy of the new one, -1 not valid
        bool replaced;
    } cases[] = {
        // Code 15 is 10 x (1.1^15 - 1) = 31 m after truncation.
        {"20 m over code 15", 31, 20, true},
        {"31 m over code 15", 31, 31, false},
        {"any accuracy over none", -1, 3000, true},
        {"no accuracy over none", -1, -1, false},
        {"no accuracy over code 15", 31, -1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        ASSERT_EQ(mgr->UpdateWlan(computed(n, 48.1, 11.5, c.stored)), 0);
        const auto m = mac_of(n);
        const int i = mgr->learned().Find(m.data());
        ASSERT_GE(i, 0);
        LbsWlanLearnedRecord r = LbsWlanLearnedRecord::Read(mgr->learned().RecordAt(i));
        EXPECT_EQ(r.code, c.stored < 0 ? 255 : 15);
        r.state = kLbsUploadSent;
        r.Write(mgr->learned().RecordAt(i));
        p_.lines.clear();
        ASSERT_EQ(mgr->UpdateWlan(computed(n, 48.2, 11.6, c.computed)), 0);
        LbsWlanApInfo found;
        ASSERT_TRUE(mgr->FindAp(m.data(), found));
        EXPECT_EQ(found.source, 1u);
        EXPECT_NEAR(found.position.latitude, c.replaced ? 48.2 : 48.1, 1e-5);
        EXPECT_EQ(state_of(*mgr, n), c.replaced ? kLbsUploadNotSent : kLbsUploadSent);
        if (!c.replaced)
            EXPECT_TRUE(logged("DBUnc = " + std::to_string(c.stored < 0 ? INT32_MAX : 31)
                + " < CompUnc " + std::to_string(c.computed)));
    }
    EXPECT_EQ(mgr->learned().Used(), 5u);
}

TEST_F(LbsWlans, TheDownloadedSiteWinsAndAFullLearnedDatabaseRecyclesItsOldest)
{
    auto mgr = std::make_unique<LbsWlanMgr>();
    start(*mgr, 3, 4);
    ASSERT_EQ(mgr->UpdateWlan(computed(1, 10.0, 20.0, 15)), 0);
    ASSERT_EQ(receive(mgr.get(), {1}), kLbs1Ok);
    LbsWlanApInfo info;
    const auto one = mac_of(1);
    ASSERT_TRUE(mgr->FindAp(one.data(), info));
    EXPECT_EQ(info.source, 0u);
    EXPECT_NEAR(info.position.latitude, (4194304 + 1) * 90.0 / 8388608, 1e-6);
    // Learned 2 and 3 fill the database; finding 1 makes it the most recent, so 4 takes 2's
    // record.
    ASSERT_EQ(mgr->UpdateWlan(computed(2, 10.0, 20.0, 15)), 0);
    ASSERT_EQ(mgr->UpdateWlan(computed(3, 10.0, 20.0, 15)), 0);
    ASSERT_GE(mgr->learned().Find(one.data()), 0);
    ASSERT_EQ(mgr->UpdateWlan(computed(4, 10.0, 20.0, 15)), 0);
    EXPECT_EQ(mgr->learned().Used(), 3u);
    EXPECT_EQ(state_of(*mgr, 2), -1);
    EXPECT_EQ(state_of(*mgr, 1), kLbsUploadNotSent);
    const auto unknown = mac_of(99);
    EXPECT_FALSE(mgr->FindAp(unknown.data(), info));
    // The widest uncertainty codes (kilometres) read as the largest accuracy there is.
    const auto four = mac_of(4);
    const int i = mgr->learned().Find(four.data());
    ASSERT_GE(i, 0);
    LbsWlanLearnedRecord r = LbsWlanLearnedRecord::Read(mgr->learned().RecordAt(i));
    for (uint8_t code : {92, 93, 127}) {
        r.code = code;
        r.Write(mgr->learned().RecordAt(i));
        ASSERT_TRUE(mgr->FindAp(four.data(), info));
        EXPECT_EQ(info.position.accuracy, code == 92 ? 64277 : 65535) << int(code);
    }
}

TEST_F(LbsWlans, UploadsMarkRecordsInTheDatabaseOrder)
{
    auto mgr = std::make_unique<LbsWlanMgr>();
    start(*mgr);
    for (int n = 1; n <= 25; ++n)
        ASSERT_EQ(mgr->UpdateWlan(computed(n, 48 + n * 1e-3, 11, 20)), 0);
    mgr->PrepareUpload(10);
    EXPECT_TRUE(logged("Upload wlans 10/25(25)"));
    for (int n = 1; n <= 25; ++n)
        EXPECT_EQ(state_of(*mgr, n), n <= 10 ? kLbsUploadPrepared : kLbsUploadNotSent) << n;
    // (state_of's look-ups moved every record; the order is now 1..25 again.)
    // The encoder takes the prepared ones in turn, oldest first.
    EXPECT_EQ(mgr->PreparedCount(), 10);
    Lbs1Context ctx;
    for (int i = 0; i < 10; ++i) {
        const int site = mgr->UploadElement(i, ctx.tree(), -1);
        ASSERT_GE(site, 0) << i;
        EXPECT_EQ(static_cast<uint8_t>(
                      ctx.tree().at(ctx.tree().find(site, "ap.macAddress")).bytes.back()),
            i + 1);
    }
    EXPECT_EQ(mgr->UploadElement(10, ctx.tree(), -1), -1);
    EXPECT_GE(mgr->UploadElement(3, ctx.tree(), -1), 0); // out of turn: found again
    mgr->FinishUpload(false);
    EXPECT_EQ(mgr->learned().UnsentCount(), 25u);
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(state_of(*mgr, n), kLbsUploadNotSent);
    mgr->PrepareUpload(-1);
    mgr->FinishUpload(true);
    EXPECT_EQ(mgr->learned().UnsentCount(), 0u);
    EXPECT_EQ(mgr->PreparedCount(), 0);
}

TEST_F(LbsWlans, ScansAreFreshForTheirTimeToLiveAndRequestedOnce)
{
    auto mgr = std::make_unique<LbsWlanMgr>();
    start(*mgr);
    LbsWlanScan scan;
    now_ms = 50000;
    mgr->StoreScan(scan);
    EXPECT_FALSE(mgr->HasRecentScan()); // empty: never fresh
    scan.count = 2;
    mgr->StoreScan(scan);
    struct Case {
        uint32_t age;
        bool fresh;
    } cases[] = {{0, true}, {9999, true}, {10000, false}, {4000000000u, false}};
    for (const Case& c : cases) {
        now_ms = 50000 + c.age;
        EXPECT_EQ(mgr->HasRecentScan(), c.fresh) << c.age;
    }
    mgr->SetMaxPositionTtl(20000);
    now_ms = 50000 + 15000;
    EXPECT_TRUE(mgr->HasRecentScan());

    mgr->StartPeriodic();
    mgr->StartPeriodic();
    mgr->RequestOnce();
    mgr->StopPeriodic();
    mgr->StopPeriodic();
    EXPECT_EQ(requests_, (std::vector<int>{3, 0, 4}));
    // Without the callback the flag still follows and nothing is sent.
    LbsWlanCallbacks none;
    mgr->Init(&none, nullptr, 0, nullptr, 0);
    mgr->StartPeriodic();
    EXPECT_TRUE(mgr->periodic());
    EXPECT_TRUE(logged("cbLbsWlanDataReq is NULL"));
    EXPECT_EQ(requests_.size(), 3u);
}

TEST_F(LbsWlans, WithoutDownloadedSitesTheServerPlacesTheScan)
{
    auto mgr = std::make_unique<LbsWlanMgr>();
    learned_buf_.assign(16 + 28 * 4, 0);
    mgr->Init(&callbacks_, nullptr, 0, learned_buf_.data(), learned_buf_.size());
    EXPECT_TRUE(logged("neighborWlans disabled"));
    int asked = 0;
    LbsWlanMgrLinks links;
    links.owner = &asked;
    links.onRequestReferenceLocation = [](void* o) { ++*static_cast<int*>(o); };
    mgr->SetLinks(&links);
    LbsWlanScan scan;
    scan.count = 1;
    mgr->StoreScan(scan); // LbsMode 0
    mgr->SetLbsMode(2);
    mgr->StoreScan(scan);
    scan.count = 0;
    mgr->StoreScan(scan);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(logged("server side WLAN pos req size=1"));
    // A disabled database finds, takes and loads nothing.
    LbsWlanApInfo info;
    const auto m = mac_of(1);
    EXPECT_FALSE(mgr->FindAp(m.data(), info));
    EXPECT_EQ(receive(mgr.get(), {1}), kLbs1OutOfMemory);
    EXPECT_EQ(receive(nullptr, {1}), kLbs1NoManager);
}

TEST_F(LbsWlans, ReceivedSitesReplaceAfterANeighbourRequestAndThenAdd)
{
    auto mgr = std::make_unique<LbsWlanMgr>();
    start(*mgr, 4, 4);
    ASSERT_EQ(receive(mgr.get(), {1, 2}), kLbs1Ok);
    mgr->SetReplaceOnDownload();
    LbsPosition here;
    EXPECT_FALSE(mgr->LoadTile(true, here)); // no tile while the new download is awaited
    ASSERT_EQ(receive(mgr.get(), {11, 12, 13}), kLbs1Ok);
    EXPECT_EQ(mgr->downloaded().Count(), 3u);
    LbsWlanApInfo info;
    const auto one = mac_of(1), twelve = mac_of(12), fifteen = mac_of(15);
    EXPECT_FALSE(mgr->FindAp(one.data(), info));
    ASSERT_TRUE(mgr->FindAp(twelve.data(), info));
    EXPECT_EQ(info.position.altitude, 7);
    // The second response of the exchange adds until the database is full.
    EXPECT_EQ(receive(mgr.get(), {14, 15}), kLbs1OutOfMemory);
    EXPECT_EQ(mgr->downloaded().Count(), 4u);
    EXPECT_FALSE(mgr->FindAp(fifteen.data(), info));
}

// Scans heard at GPS positions are learned; at the end the tracked access points are computed,
// kept and saved, and a new manager finds them in the file.
TEST_F(LbsWlans, LearnedAccessPointsAreComputedAtTheEndAndKeptOnFile)
{
    {
        auto mgr = std::make_unique<LbsWlanMgr>();
        start(*mgr);
        LbsPosition at;
        at.flags = kLbsPosAccuracy;
        at.latitude = 48.1;
        at.longitude = 11.5;
        at.accuracy = 8;
        LbsWlanScan scan;
        scan.count = 2;
        const auto a = mac_of(1), b = mac_of(2);
        std::memcpy(scan.entries[0].mac, a.data(), kLbsMacSize);
        scan.entries[0].rssi = -45;
        std::memcpy(scan.entries[1].mac, b.data(), kLbsMacSize);
        scan.entries[1].rssi = -80;
        now_ms = 1000; // not due yet
        mgr->LearnFromScan(at, scan);
        mgr->StoreScan(scan);
        EXPECT_EQ(mgr->learned().Used(), 0u);
        mgr->Destroy();
    }
    p_.lines.clear();
    auto mgr = std::make_unique<LbsWlanMgr>();
    start(*mgr);
    EXPECT_TRUE(logged("Loading WLAN Learned DB"));
    EXPECT_EQ(mgr->learned().Used(), 2u);
    LbsWlanApInfo info;
    const auto a = mac_of(1);
    ASSERT_TRUE(mgr->FindAp(a.data(), info));
    EXPECT_EQ(info.source, 1u);
    EXPECT_NEAR(info.position.latitude, 48.1, 1e-5);
    // 10^(20/35) = 3.7 m plus the position's 8 m: code of 11 m, read back within its step.
    EXPECT_NEAR(info.position.accuracy, 11, 1.5);
    // The file is enciphered: the MAC address does not stand in it in the clear.
    std::vector<uint8_t> file = read_file(p_.store.PathOf(kLbsDbLearnedWlans, 0));
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(std::search(file.begin(), file.end(), a.begin(), a.end()), file.end());
}

TEST_F(LbsWlans, DamagedFilesAreRefusedOrEmptiedAndAWriteInterruptedKeepsTheOld)
{
    {
        auto mgr = std::make_unique<LbsWlanMgr>();
        start(*mgr);
        for (int n = 1; n <= 4; ++n)
            ASSERT_EQ(mgr->UpdateWlan(computed(n, 48, 11, 20)), 0);
        mgr->Destroy();
    }
    const std::string path = p_.store.PathOf(kLbsDbLearnedWlans, 0);
    const std::vector<uint8_t> good = read_file(path);
    std::vector<uint8_t> clear = good;
    ASSERT_TRUE(LbsDbDecipher(clear.data(), static_cast<int>(clear.size())));
    auto enciphered = [](std::vector<uint8_t> b) {
        EXPECT_TRUE(LbsDbEncipher(b.data(), static_cast<int>(b.size())));
        return b;
    };
    // Records are numbered from 1 after the 20-octet header; four are in use, 5 heads the free
    // list.
    auto at = [](uint16_t record, size_t offset) { return 20 + 28 * (record - 1u) + offset; };
    std::vector<uint8_t> bad_magic = clear, free_links = clear, loop = clear, order = clear;
    bad_magic[0] = 'X';
    free_links[at(5, 16)] = 9;           // a free record whose two links differ
    loop[at(clear[12], 18)] = clear[12]; // the most recent record follows itself
    for (size_t k = 0; k < 6; ++k)       // two records' addresses exchanged
        std::swap(order[at(1, 8 + k)], order[at(4, 8 + k)]);
    struct Damaged {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* logged;
    } table[] = {
        {"another magic", enciphered(bad_magic), "Incorrect WLAN DB magic number"},
        {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 9),
            "Invalid WLAN header"},
        {"a free record's two links differ", enciphered(free_links),
            "Corrupted WLAN Learned DB: idxFree.prevIndex=9, idxFree.nextIndex=6"},
        {"a looping list", enciphered(loop), "Corrupted WLAN Learned DB: idx="},
        {"addresses out of order", enciphered(order),
            "Corrupted WLAN Learned DB: nodes are not in right order"},
        {"garbage", std::vector<uint8_t>(200, 0x5a), "Incorrect WLAN DB magic number"},
    };
    for (const Damaged& d : table) {
        SCOPED_TRACE(d.what);
        write_file(path, d.bytes);
        p_.lines.clear();
        auto mgr = std::make_unique<LbsWlanMgr>();
        start(*mgr);
        EXPECT_TRUE(logged(d.logged));
        EXPECT_EQ(mgr->learned().Used(), 0u); // never a partial database
        EXPECT_TRUE(mgr->learned().Check());
        ASSERT_EQ(mgr->UpdateWlan(computed(50, 48, 11, 20)), 0);
        mgr->PrepareUpload(-1);
        EXPECT_EQ(mgr->learned().UnsentCount(), 1u);
    }
    write_file(path, good);
    {
        LbsFileStore writer(p_.dir.path());
        ASSERT_EQ(writer.Open(kLbsDbLearnedWlans, 0, kLbsFileWrite), 1);
        uint8_t half[20] = {9, 9, 9};
        EXPECT_EQ(writer.Write(kLbsDbLearnedWlans, 0, half, sizeof half), 20);
    }
    EXPECT_EQ(read_file(path), good);
    auto mgr = std::make_unique<LbsWlanMgr>();
    start(*mgr);
    EXPECT_EQ(mgr->learned().Used(), 4u);
}

} // namespace
