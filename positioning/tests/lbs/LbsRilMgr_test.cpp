// The cell manager and its databases through real files: learned cells kept, looked up,
// merged, recycled and uploaded as the rules say; files written enciphered, read back whole,
// damaged ones refused or repaired (never read beyond them), an interrupted write leaving the
// previous file; received cell sites streamed into the downloaded database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Lbs1Codec.h"
#include "LbsCipher.h"
#include "LbsFileStore.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "LbsRilMgr.h"
#include "lbs_messages.h"
#include "lbs_test_platform.h"
#include "zjx/asn1/value_text.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using namespace lbs_test;

// A platform of files in a scratch folder, a millisecond clock the test sets and the log.
class LbsCells : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LbsParseKey("0f1e2d3c4b5a69788796a5b4c3d2e1f0", key_));
        TpLbsSetKeys(&key_, &key_);
        store_.Bind(os_);
        os_.cbLbsOsGetMsTime = [](void*) { return now_ms; };
        LbsSetOsCallbacks(&os_);
        sink_.owner = this;
        sink_.write = [](void* o, int, const char* line) {
            static_cast<LbsCells*>(o)->lines_.emplace_back(line);
        };
        LbsSetLogSink(&sink_);
        now_ms = 1;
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

    // A manager over buffers of the given sizes, loading its files.
    void start(LbsRilMgr& mgr, size_t learned = 36 * 8 + 16, size_t downloaded = 32 * 8 + 12)
    {
        learned_buf_.assign(learned, 0);
        downloaded_buf_.assign(downloaded, 0);
        mgr.Reset();
        mgr.Init([](void* o, int kind) { static_cast<LbsCells*>(o)->requests_.push_back(kind); },
            this, downloaded_buf_.data(), downloaded_buf_.size(), learned_buf_.data(),
            learned_buf_.size());
    }

    static LbsRilCell gsm(uint16_t ci, double lat = 48.0, double lon = 11.0)
    {
        LbsRilCell c;
        c.kind = kLbsCellGsm;
        c.presence = 3;
        c.mcc = 262;
        c.mnc = 1;
        c.lac = 40;
        c.ci = ci;
        c.arfcn = 100;
        c.bsic = 7;
        c.has_level = true;
        c.level = 30;
        c.latitude = lat;
        c.longitude = lon;
        c.gps_week = 1600;
        c.tow_s = 3600;
        return c;
    }

    std::vector<int> learned_cis(LbsRilMgr& mgr)
    {
        std::vector<int> cis;
        LbsDbList& db = mgr.learned();
        for (int i = db.Newest(); i >= 0 && cis.size() <= db.Count(); i = db.Older(i))
            cis.push_back(static_cast<int>(LbsLearnedCell::Read(db.RecordAt(i)).identity >> 16));
        return cis;
    }

    static inline uint32_t now_ms = 1;
    zjx::testing::ScratchDir dir_{"lbs-cells"};
    LbsFileStore store_{dir_.path()};
    LbsOsCallbacks os_;
    LbsLogSink sink_;
    LbsKey key_;
    std::vector<std::string> lines_;
    std::vector<int> requests_;
    std::vector<uint8_t> learned_buf_, downloaded_buf_;
};

TEST_F(LbsCells, ServingCellAndRadioRequests)
{
    LbsRilMgr mgr;
    start(mgr);
    LbsRilCell cell = gsm(5);
    cell.mcc = 999;
    now_ms = 50000;
    EXPECT_EQ(mgr.SetCellId(cell), 1);
    EXPECT_TRUE(logged("SetCellId GSM(999, 1, 40, 5)"));
    now_ms = 50000 + 9999;
    EXPECT_TRUE(mgr.HasRecentCell());
    LbsRilCell bad = cell;
    bad.mcc = 1000;
    EXPECT_EQ(mgr.SetCellId(bad), 0);
    EXPECT_TRUE(mgr.HasRecentCell()); // the previous cell stays
    now_ms = 50000 + 10000;
    EXPECT_FALSE(mgr.HasRecentCell());
    LbsRilCell wcdma;
    wcdma.kind = kLbsCellWcdma;
    wcdma.mcc = 1;
    wcdma.ucid = 268435456;
    EXPECT_EQ(mgr.SetCellId(wcdma), 0);
    wcdma.ucid = 268435455;
    wcdma.mcc = 0;
    EXPECT_EQ(mgr.SetCellId(wcdma), 1);
    EXPECT_FALSE(mgr.HasRecentCell()); // country code 0 is never recent
    LbsRilCell other;
    other.kind = 3;
    EXPECT_EQ(mgr.SetCellId(other), 0);

    mgr.StopPeriodic();
    mgr.StartPeriodic();
    mgr.StartPeriodic();
    mgr.RequestOnce();
    mgr.StopPeriodic();
    EXPECT_EQ(requests_, (std::vector<int>{3, 0, 4}));
    LbsRilMgr unbound;
    unbound.RequestOnce();
    EXPECT_TRUE(logged("cbLbsRilDataReq is NULL"));
    EXPECT_EQ(LbsPosDistance(100, 200, 90, 230), 40);
}

TEST_F(LbsCells, LearnedCellsAreMergedAveragedAndRecycled)
{
    LbsRilMgr mgr;
    start(mgr, 36 * 3 + 16); // room for three cells
    LbsRilCell a = gsm(1);
    a.level = 63;
    ASSERT_EQ(mgr.AddCell(a), 0);
    LbsLearnedCell r = LbsLearnedCell::Read(mgr.learned().RecordAt(0));
    EXPECT_EQ(r.code, 40); // RX level 63: 422 m
    EXPECT_EQ(r.samples, 0);
    EXPECT_EQ(r.time, (1600u % 1024) << 20 | 3600u);

    // The same cell a few steps away: only the time and the count change.
    LbsRilCell near = a;
    near.latitude += 40 * 90.0 / 8388608;
    near.tow_s = 3700;
    ASSERT_EQ(mgr.AddCell(near), 0);
    r = LbsLearnedCell::Read(mgr.learned().RecordAt(0));
    EXPECT_EQ(r.samples, 2);
    EXPECT_EQ(r.latitude, static_cast<int32_t>(48.0 * 8388608 / 90 + 0.5));
    EXPECT_EQ(r.time & 0xfffff, 3700u);
    mgr.PrepareUpload();
    EXPECT_EQ(LbsLearnedCell::Read(mgr.learned().RecordAt(0)).upload_state(), 1);

    // Moved: the position becomes the running average and the cell waits for upload again.
    LbsRilCell moved = a;
    moved.latitude = 48.01;
    ASSERT_EQ(mgr.AddCell(moved), 0);
    r = LbsLearnedCell::Read(mgr.learned().RecordAt(0));
    int32_t old_lat = static_cast<int32_t>(48.0 * 8388608 / 90 + 0.5);
    int32_t new_lat = static_cast<int32_t>(48.01 * 8388608 / 90 + 0.5);
    EXPECT_EQ(r.samples, 3);
    EXPECT_EQ(r.latitude, (old_lat * 2 + new_lat) / 3);
    EXPECT_EQ(r.upload_state(), 0);

    // A stronger sighting refills the record.
    LbsRilCell strong = a;
    strong.level = 64 - 1;
    strong.latitude = 47.0;
    LbsRilCell stronger = strong;
    stronger.level = 10; // weaker: merged
    ASSERT_EQ(mgr.AddCell(stronger), 0);
    EXPECT_EQ(LbsLearnedCell::Read(mgr.learned().RecordAt(0)).samples, 4);

    ASSERT_EQ(mgr.AddCell(gsm(2)), 0);
    ASSERT_EQ(mgr.AddCell(gsm(3)), 0);
    EXPECT_EQ(learned_cis(mgr), (std::vector<int>{3, 2, 1}));
    // Cell 1 looked up becomes the most recent and survives; cell 2 is recycled for cell 4.
    LbsRilCell found;
    ASSERT_TRUE(mgr.QueryLearnedCell(gsm(1), &found));
    EXPECT_EQ(found.ci, 1);
    EXPECT_EQ(found.arfcn, 100);
    EXPECT_EQ(found.bsic, 7);
    ASSERT_EQ(mgr.AddCell(gsm(4)), 0);
    EXPECT_EQ(learned_cis(mgr), (std::vector<int>{4, 1, 3}));
    EXPECT_FALSE(mgr.QueryLearnedCell(gsm(2), nullptr));

    // Cells known only by their radio identity match by channel and code, but not 20000
    // steps away.
    LbsRilCell radio_only = gsm(9);
    radio_only.mcc = 0;
    ASSERT_EQ(mgr.AddCell(radio_only), 0);
    LbsRilCell same_radio = gsm(77);
    same_radio.mcc = 0;
    EXPECT_TRUE(mgr.QueryLearnedCell(same_radio, nullptr));
    same_radio.latitude += 20000 * 90.0 / 8388608;
    EXPECT_FALSE(mgr.QueryLearnedCell(same_radio, nullptr));
    LbsRilCell unknown;
    unknown.kind = 7;
    EXPECT_EQ(mgr.AddCell(unknown), -2);
}

TEST_F(LbsCells, UploadsCarryEveryWaitingCell)
{
    LbsRilMgr mgr;
    start(mgr, 36 * 12 + 16);
    for (uint16_t ci = 1; ci <= 4; ++ci)
        ASSERT_EQ(mgr.AddCell(gsm(ci)), 0);
    mgr.PrepareUpload(); // four prepared
    for (uint16_t ci = 5; ci <= 10; ++ci)
        ASSERT_EQ(mgr.AddCell(gsm(ci)), 0); // six not sent
    EXPECT_EQ(mgr.CountWaiting(), 10u);
    mgr.PrepareUpload();
    EXPECT_TRUE(logged("Upload cells 10 / 10"));

    // The encoder writes the list from the manager, most recent first, one record at a time.
    EXPECT_EQ(mgr.PreparedCount(), 10);
    Lbs1Context ctx(40); // room for the list and one record, not for ten
    Lbs1UploadSources sources;
    sources.cells.owner = &mgr;
    sources.cells.count = [](void* o) { return static_cast<LbsRilMgr*>(o)->PreparedCount(); };
    sources.cells.element = [](void* o, int i, zjx::asn1::ValueTree& t, int parent) {
        return static_cast<LbsRilMgr*>(o)->UploadElement(i, t, parent);
    };
    ctx.set_upload_sources(&sources);
    int list = ctx.tree().add_root(zjx::asn1::field_id("cellArray"));
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ctx.Encode("Lbs1LearnedCellList", list, bytes), kLbs1Ok) << ctx.error().text;
    ctx.set_upload_sources(nullptr);
    Lbs1Context big;
    int back = -1;
    ASSERT_EQ(big.Decode("Lbs1LearnedCellList", bytes, -1, 0, back), kLbs1Ok);
    EXPECT_EQ(big.tree().child_count(back), 10);
    int ci = 10;
    for (int c = big.tree().first_child(back); c >= 0; c = big.tree().next_sibling(c))
        EXPECT_EQ(big.tree().at(big.tree().find(c, "cellInfo.gsmCell.refCI")).value, ci--);

    mgr.FinishUpload(false);
    EXPECT_EQ(mgr.CountWaiting(), 10u);
    mgr.PrepareUpload();
    mgr.FinishUpload(true);
    EXPECT_EQ(mgr.CountWaiting(), 0u);
    EXPECT_EQ(mgr.PreparedCount(), 0);
    EXPECT_EQ(mgr.UploadElement(0, ctx.tree(), -1), -1);
}

TEST_F(LbsCells, DatabasesAreSavedEncipheredAndReadBack)
{
    {
        LbsRilMgr mgr;
        start(mgr);
        for (uint16_t ci = 1; ci <= 5; ++ci)
            ASSERT_EQ(mgr.AddCell(gsm(ci)), 0);
        ASSERT_TRUE(mgr.QueryLearnedCell(gsm(2), nullptr));
        mgr.Destroy();
    }
    std::vector<uint8_t> file = read_file(store_.PathOf(kLbsDbLearnedCells, 0));
    ASSERT_EQ(file.size(), 16u + 5 * 36);
    EXPECT_NE(std::memcmp(file.data(), "VORNLBS", 7), 0); // enciphered
    std::vector<uint8_t> clear = file;
    ASSERT_TRUE(LbsDbDecipher(clear.data(), static_cast<int>(clear.size())));
    EXPECT_EQ(std::memcmp(clear.data(), "VORNLBS\x02", 8), 0);
    EXPECT_EQ(clear[8], 5);

    LbsRilMgr again;
    start(again);
    EXPECT_EQ(learned_cis(again), (std::vector<int>{2, 5, 4, 3, 1}));
}

TEST_F(LbsCells, DamagedFilesAreRefusedOrRepaired)
{
    {
        LbsRilMgr mgr;
        start(mgr);
        for (uint16_t ci = 1; ci <= 6; ++ci)
            ASSERT_EQ(mgr.AddCell(gsm(ci)), 0);
        mgr.Destroy();
    }
    const std::string path = store_.PathOf(kLbsDbLearnedCells, 0);
    std::vector<uint8_t> good = read_file(path);
    std::vector<uint8_t> clear = good;
    ASSERT_TRUE(LbsDbDecipher(clear.data(), static_cast<int>(clear.size())));
    auto enciphered = [](std::vector<uint8_t> b) {
        EXPECT_TRUE(LbsDbEncipher(b.data(), static_cast<int>(b.size())));
        return b;
    };
    auto changed = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = clear;
        b[at] = v;
        return enciphered(b);
    };
    std::vector<uint8_t> claims_more = clear;
    claims_more[8] = 100;
    std::vector<uint8_t> cut_record(clear.begin(), clear.end() - 20);
    std::vector<uint8_t> looped = clear;
    looped[16 + 36 * 2] = 4; // record 2's older link points at a newer record
    struct Damaged {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t count;
        const char* line;
    } table[] = {
        {"another magic", changed(0, 'X'), 0, "Incorrect LBS DB magic number"},
        {"another version", changed(7, 1), 0, "Incorrect LBS DB version number 1 vs. 2"},
        {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 10), 0,
            "Invalid LBS header"},
        {"more records claimed", enciphered(claims_more), 6,
            "Mismatched record count 6 != 100(exp) "},
        {"a record cut short", enciphered(cut_record), 5, "Mismatched record count 5 != 6(exp) "},
        {"a looping chain", enciphered(looped), 6, "LBS: list links damaged, rebuilt"},
        {"a damaged tail", changed(14, 0x7f), 6, "LBS: list links damaged, rebuilt"},
        {"garbage", std::vector<uint8_t>(300, 0xa5), 0, "Incorrect LBS DB magic number"},
    };
    for (const Damaged& d : table) {
        SCOPED_TRACE(d.what);
        write_file(path, d.bytes);
        lines_.clear();
        LbsRilMgr mgr;
        start(mgr);
        EXPECT_TRUE(logged(d.line)) << (lines_.empty() ? "" : lines_.back());
        EXPECT_EQ(mgr.learned().Count(), d.count);
        // Whatever was kept forms one chain over every record, and the manager still learns.
        EXPECT_EQ(learned_cis(mgr).size(), d.count);
        EXPECT_EQ(mgr.AddCell(gsm(50)), 0);
        EXPECT_EQ(mgr.CountWaiting(), d.count + 1);
    }
}

TEST_F(LbsCells, AnInterruptedWriteLeavesThePreviousFile)
{
    {
        LbsRilMgr mgr;
        start(mgr);
        ASSERT_EQ(mgr.AddCell(gsm(1)), 0);
        mgr.Destroy();
    }
    const std::string path = store_.PathOf(kLbsDbLearnedCells, 0);
    std::vector<uint8_t> before = read_file(path);
    {
        // The writer stops halfway (the process ends before the file is closed).
        LbsFileStore writer(dir_.path());
        ASSERT_EQ(writer.Open(kLbsDbLearnedCells, 0, kLbsFileWrite), 1);
        uint8_t half[30] = {1, 2, 3};
        EXPECT_EQ(writer.Write(kLbsDbLearnedCells, 0, half, sizeof half), 30);
    }
    EXPECT_EQ(read_file(path), before);
    // A disk that fills up during the write fails the save and keeps the old file (the new
    // file is written where the disk is full).
    ASSERT_EQ(::symlink("/dev/full", (path + ".new").c_str()), 0);
    LbsRilMgr mgr;
    start(mgr);
    ASSERT_EQ(mgr.AddCell(gsm(2)), 0);
    EXPECT_EQ(mgr.learned().Save(0), -6);
    EXPECT_TRUE(logged("Write LBS failed"));
    // The buffer was deciphered again after the failed write: the records still read.
    EXPECT_EQ(learned_cis(mgr), (std::vector<int>{2, 1}));
    LbsRilMgr reread; // (takes the test's buffers over from mgr)
    start(reread);
    EXPECT_EQ(learned_cis(reread), (std::vector<int>{1}));
}

TEST_F(LbsCells, ReceivedCellSitesFillTheDownloadedDatabase)
{
    LbsRilMgr mgr;
    start(mgr, 36 * 8 + 16, 32 * 4 + 12); // room for four sites
    Lbs1SiteSink sink;
    sink.owner = &mgr;
    sink.cell_site = LbsRilMgr::TakeCellSiteOp;
    int32_t site_lat = 4194304;
    auto response = [&site_lat](std::vector<int> cis) {
        std::vector<Val> sites;
        for (int ci : cis)
            sites.push_back(choice("*",
                seq("gsmCellSite", "Lbs1GsmCellSite",
                    {seq("cellRef", "Lbs1GsmCellRef",
                         {seq("cellId", "Lbs1GsmCellId",
                              {num("refMCC", 262), num("refMNC", 2), num("refLAC", 7),
                                  num("refCI", ci)}),
                             seq("radioId", "Lbs1GsmRadioId",
                                 {num("aRFCN", 1023), num("bSIC", 63)})}),
                        seq("siteInfo", "Lbs1GsmSiteInfo",
                            {std::nullopt, num("rxLev", 20), num("txPower", -10)}),
                        position("position", site_lat, -100, -5, 9)})));
        return pdu(0, header(false, false),
            seq("msLBSADRSP", "Lbs1AdResponse",
                {boolean("more", false),
                    seq("neighbours", "Lbs1NeighbourSites",
                        {list("cellSites", sites), std::nullopt}),
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    };
    auto receive = [&](std::vector<int> cis) {
        Lbs1Context ctx;
        int holder = ctx.tree().add_root(zjx::asn1::field_id("holder"));
        std::string error;
        EXPECT_TRUE(
            zjx::asn1::parse_value_text(ctx.tree(), holder, tree_text(response(cis)), &error));
        std::vector<uint8_t> bytes;
        EXPECT_EQ(ctx.Encode("Lbs1Pdu", ctx.tree().first_child(holder), bytes), kLbs1Ok);
        Lbs1Context in;
        in.set_site_sink(&sink);
        int node = -1;
        return in.Decode("Lbs1Pdu", bytes, -1, 0, node);
    };
    ASSERT_EQ(receive({1, 2}), kLbs1Ok);
    mgr.SetReplaceOnDownload();
    ASSERT_EQ(receive({11, 12, 13}), kLbs1Ok);
    ASSERT_EQ(mgr.downloaded().Count(), 3u);
    LbsDownloadedCell d = LbsDownloadedCell::Read(mgr.downloaded().RecordAt(0));
    EXPECT_EQ(d.identity, 7u | (11u << 16));
    EXPECT_EQ(d.radio, 1023 + 63 * 1024);
    EXPECT_EQ(d.latitude, 4194304);
    EXPECT_EQ(d.altitude, -5);
    EXPECT_EQ(d.code, 9);
    EXPECT_EQ(d.bytes26[0], 20);
    EXPECT_EQ(d.bytes26[1], static_cast<uint8_t>(-10));
    // A second response of the same exchange adds; a full database stops the stream.
    EXPECT_EQ(receive({14, 15}), kLbs1OutOfMemory);
    EXPECT_EQ(mgr.downloaded().Count(), 4u);
    EXPECT_EQ(LbsDownloadedCell::Read(mgr.downloaded().RecordAt(3)).identity >> 16, 14u);

    // The downloaded cells' area: within 3000 m of the first site (45 degrees north), or more
    // than 3000 m nearer than the last one.
    const double km_deg = 1000 / 111195.0;
    EXPECT_FALSE(mgr.OutOfCellRange(45 + 2.9 * km_deg, 0));
    EXPECT_TRUE(mgr.OutOfCellRange(45 + 3.1 * km_deg, 0));
    EXPECT_TRUE(mgr.OutOfCellRange(0, 0));
    EXPECT_TRUE(std::any_of(lines_.begin(), lines_.end(),
        [](const std::string& l) { return l.rfind("CELL out of range(true) d1=0 d2=", 0) == 0; }));
    mgr.SetReplaceOnDownload();
    site_lat = 4194304 + static_cast<int32_t>(10 * km_deg * 8388608 / 90); // 10 km north
    ASSERT_EQ(receive({21}), kLbs1Ok);
    site_lat = 4194304;
    ASSERT_EQ(receive({22}), kLbs1Ok); // the last one back at 45 degrees: d1 = 10 km
    EXPECT_FALSE(mgr.OutOfCellRange(45 + 3.1 * km_deg, 0)); // 6.9 km from the first
    EXPECT_TRUE(mgr.OutOfCellRange(45 + 2.9 * km_deg, 0));  // 7.1 km
}

} // namespace
