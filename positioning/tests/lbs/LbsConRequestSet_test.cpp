// The request set: requests it builds equal Erlang's encoding of the intended request, uploads
// split at their limit and resumed after the acknowledgement, responses applied to the
// assistance sink (a recording stand-in), the PQY file and the exchange's end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "Lbs1Codec.h"
#include "LbsCipher.h"
#include "LbsConRequestSet.h"
#include "LbsFileStore.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "lbs_messages.h"
#include "lbs_test_platform.h"
#include "per_reference.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/hex.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using namespace lbs_test;
using zjx::asn1::ValueTree;

// The number goes into the last two octets, high octet first, so numbers up to 65535 give distinct
// addresses: 300 ends in 01 2c.
std::array<uint8_t, kLbsMacSize> mac_of(int n)
{
    return {0x02, 0x00, 0x5e, 0x10, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// The same address as the reference values spell it, so a request built from mac_of(100) can be
// compared with a value naming 02005e100064.
std::string mac_hex(int n)
{
    const auto m = mac_of(n);
    return zjx::hex_encode(std::vector<uint8_t>(m.begin(), m.end()), zjx::HexCase::Lower);
}

// The assistance the engine receives.
struct Recorder {
    std::vector<std::pair<uint16_t, uint32_t>> times;
    std::vector<int> ephemerides; // satellite ids
    // One reference location arrives by two routes: assistLocation fills the first list,
    // offerPosition the second.
    std::vector<LbsLocation> locations, offered;
    // When false, recentPosition reports that there is none and leaves the caller's output
    // untouched.
    bool has_position = true;
    LbsLocation position;
};

// The fixture joins a request set to an engine whose managers work on the fixture's own buffers
// and whose callbacks write into the Recorder. A test marks its wishes on the set, builds a
// request, feeds responses or acknowledgements back and then checks the set's states, the engine
// and the recorder.
class LbsRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is static and outlives a test, so each test starts it anew; ages of cells and
        // scans are counted from here.
        now_ms = 100000;
        // The buffers get their size before Init, which takes their address and length; resizing
        // one later could move its storage.
        learned_cells_.assign(16 + 36 * 80, 0);
        downloaded_cells_.assign(12 + 32 * 8, 0);
        cells_.Init(nullptr, nullptr, downloaded_cells_.data(), downloaded_cells_.size(),
            learned_cells_.data(), learned_cells_.size());
        learned_wlans_.assign(16 + 28 * 200, 0);
        downloaded_wlans_.assign(12 + 20 * 8, 0);
        wlans_->Init(nullptr, downloaded_wlans_.data(), downloaded_wlans_.size(),
            learned_wlans_.data(), learned_wlans_.size());
        // This position returns in the first test as coded steps: 48 x 8388608 / 90 gives 4473924,
        // 11 x 16777216 / 360 gives 512637, and the radius of 100 m solves 1.1^K = 11 at about
        // 25.2, expected as 25.
        rec_.position.valid = 1;
        rec_.position.flags = kLbsLocRadius;
        rec_.position.latitude = 48.0;
        rec_.position.longitude = 11.0;
        rec_.position.radius = 100;
        engine_.cells = &cells_;
        engine_.wlans = wlans_.get();
        // The callbacks capture nothing; each gets this pointer as its first argument and casts it
        // back to the Recorder.
        engine_.owner = &rec_;
        engine_.recentPosition = [](void* o, LbsLocation* out) {
            auto* r = static_cast<Recorder*>(o);
            if (r->has_position)
                *out = r->position;
            return r->has_position;
        };
        engine_.offerPosition = [](void* o, const LbsLocation& l) {
            static_cast<Recorder*>(o)->offered.push_back(l);
        };
        engine_.assistTime = [](void* o, uint16_t week, uint32_t tow) {
            static_cast<Recorder*>(o)->times.emplace_back(week, tow);
        };
        // Of each ephemeris just the satellite id is kept, which is enough to check how many were
        // delivered and in which order.
        engine_.assistEphemeris = [](void* o, const ValueTree& tree, int e) {
            static_cast<Recorder*>(o)->ephemerides.push_back(
                tree.at(tree.find(e, "satelliteID")).value);
        };
        engine_.assistLocation = [](void* o, uint32_t, const LbsLocation& l) {
            static_cast<Recorder*>(o)->locations.push_back(l);
        };
    }
    int count_lines(const std::string& text) const { return p_.count_lines(text); }

    // Both ends are included. A failed assertion in here leaves this helper but not the test that
    // called it.
    void learn_wlans(int from, int to)
    {
        for (int n = from; n <= to; ++n) {
            LbsWlanApInfo info;
            const auto m = mac_of(n);
            std::memcpy(info.mac, m.data(), kLbsMacSize);
            info.position.flags = kLbsPosAccuracy;
            // The degrees are exact multiples of the position steps, so no rounding blurs the
            // comparison: site 3 must come out as latitude 4194307 and longitude 1003.
            info.position.latitude = (4194304 + n) * 90.0 / 8388608;
            info.position.longitude = (1000 + n) * 360.0 / 16777216;
            info.position.altitude = static_cast<int16_t>(n);
            info.position.accuracy = 20;
            ASSERT_EQ(wlans_->UpdateWlan(info), 0);
        }
    }

    // Builds a request of the kind; its encoding as Lbs1Body.
    std::vector<uint8_t> build(int kind, Lbs1Context& ctx, int* body_out = nullptr)
    {
        // The root is the holder BuildMessage fills; its index is what paths such as
        // msLBSADREQ.cellInfo are searched from afterwards.
        const int body = ctx.tree().add_root(zjx::asn1::field_id("body"));
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this
        // function has to return the bytes.
        EXPECT_EQ(set_.BuildMessage(kind, engine_, ctx.tree(), body), 1);
        std::vector<uint8_t> bytes;
        // The upload lists are not in the tree: the encoder draws them from the managers through
        // these sources, so they have to be set before Encode.
        const Lbs1UploadSources uploads = LbsUploadSourcesOf(engine_);
        ctx.set_upload_sources(&uploads);
        EXPECT_EQ(ctx.Encode("Lbs1Body", body, bytes), kLbs1Ok) << ctx.error().text;
        // The sources are a local of this function while the context belongs to the caller, so the
        // pointer is taken back before it would dangle.
        ctx.set_upload_sources(nullptr);
        if (body_out)
            *body_out = body;
        return bytes;
    }

    // A response decoded from its value, applied.
    void respond(const Val& response)
    {
        // The response goes through the encoder in one context and the decoder in a second one, so
        // OnResponse works on a tree as it comes off the wire and not on the one parsed from text.
        Lbs1Context ctx;
        const int holder = ctx.tree().add_root(zjx::asn1::field_id("holder"));
        std::string error;
        ASSERT_TRUE(zjx::asn1::parse_value_text(
            ctx.tree(), holder, tree_text(choice("b", response)), &error))
            << error;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(ctx.Encode("Lbs1Body", ctx.tree().first_child(holder), bytes), kLbs1Ok)
            << ctx.error().text;
        Lbs1Context in;
        int node = -1;
        ASSERT_EQ(in.Decode("Lbs1Body", bytes, -1, 0, node), kLbs1Ok);
        set_.OnResponse(engine_, in.tree(), in.tree().find(node, "msLBSADRSP"));
    }

    // The parts stand in the order of the type's fields, with nullopt for an absent one: after the
    // first slot come the reference location, the reference time, the navigation model and the PQY
    // data.
    static Val response(bool more, std::vector<std::optional<Val>> parts)
    {
        parts.insert(parts.begin(), boolean("more", more));
        return seq("msLBSADRSP", "Lbs1AdResponse", parts);
    }

    static inline uint32_t& now_ms = TestPlatform::now_ms;
    // Declared ahead of the managers and the engine, so it is constructed before them and
    // destroyed after them.
    TestPlatform p_{"lbs-requests"};
    std::vector<uint8_t> learned_cells_, downloaded_cells_, learned_wlans_, downloaded_wlans_;
    LbsRilMgr cells_;
    std::unique_ptr<LbsWlanMgr> wlans_ = std::make_unique<LbsWlanMgr>();
    Recorder rec_;
    LbsConEngine engine_;
    LbsConRequestSet set_;
};

TEST_F(LbsRequests, AFullRequestIsTheIntendedValueByTheReferenceEncoder)
{
    ZJX_REQUIRE_TOOL(escript, "escript", "erlang-asn1");
    LbsRilCell cell;
    cell.kind = kLbsCellGsm;
    cell.mcc = 262;
    cell.mnc = 1;
    cell.lac = 40;
    cell.ci = 7;
    ASSERT_EQ(cells_.SetCellId(cell), 1);
    LbsWlanScan scan;
    scan.count = 2;
    for (int i = 0; i < 2; ++i) {
        const auto m = mac_of(100 + i);
        std::memcpy(scan.entries[i].mac, m.data(), kLbsMacSize);
        scan.entries[i].rssi = static_cast<int8_t>(-50 - 20 * i);
    }
    wlans_->StoreScan(scan);
    learn_wlans(1, 3);
    // The cell and the scan are now 5 s old and still count as recent; the next test ages its cell
    // by 10 s and loses it.
    now_ms += 5000;
    set_.Mark(LbsConRequestSet::RT);
    set_.Mark(LbsConRequestSet::NM);
    set_.MarkPqy(0, 1);
    set_.MarkReferenceLocation(engine_);
    set_.MarkNeighbourCells(200);
    set_.MarkNeighbourWlans(300);
    set_.MarkNeighbourWlans(0); // changes nothing
    // The one known cell is the serving cell, set without a position, so this check finds nothing
    // to upload and UC is still idle at the end.
    set_.CheckCellUpload(engine_);
    set_.CheckWlanUpload(engine_);
    EXPECT_TRUE(set_.CanRequestNow(engine_));
    Lbs1Context ctx;
    const std::vector<uint8_t> ours = build(2, ctx);

    std::vector<Val> uploads, aps;
    // Learned sites carry a position but no signal strength, while the scanned access points below
    // carry a strength and no position. The address numbers 1 to 3 and 100 to 101 keep the two
    // lists apart.
    for (int n = 1; n <= 3; ++n)
        uploads.push_back(seq("*", "Lbs1WlanSite",
            {wlan_ap("ap", mac_hex(n), std::nullopt),
                position("position", 4194304 + n, 1000 + n, n, 12)}));
    aps.push_back(wlan_ap("*", mac_hex(100), -50));
    aps.push_back(wlan_ap("*", mac_hex(101), -70));
    // 48 and 11 degrees in position steps, 100 m as code 25.
    const Val intended = choice("body",
        seq("msLBSADREQ", "Lbs1AdRequest",
            {boolean("referenceLocationRequested", true), boolean("referenceTimeRequested", true),
                choice("cellInfo",
                    seq("gsmCell", "Lbs1GsmCellInfo",
                        {num("refMCC", 262), num("refMNC", 1), num("refLAC", 40), num("refCI", 7),
                            std::nullopt, std::nullopt})),
                seq("neighborsCellsRequest", "Lbs1NeighborsRequest",
                    {position("position", 4473924, 512637, std::nullopt, 25),
                        num("memoryCells", 200), num("memoryWlans", 300), std::nullopt,
                        list("wlanArray", uploads), list("wlanMeasurements", aps)}),
                seq("pqyRequest", "Lbs1PqyRequest",
                    {enumerated("format", 0, "raw"), enumerated("duration", 1, "pqy7days")}),
                seq("navigationModelRequest", "Lbs1NavModelRequestEntry",
                    {enumerated("satSelection", 1, "all"),
                        seq("navModelData", "Lbs1NavModelRequest",
                            {num("gpsWeek", 0), num("gpsToe", 0), num("nSAT", 0),
                                num("toeLimit", 0), std::nullopt})})}));
    std::string failure;
    const std::vector<std::string> theirs = zjx::asn1::testing::erlang_encodings(
        escript, "uper", "LBS1", Lbs1ModuleText(), {{"Lbs1Body", intended.erl}}, failure);
    // Checked first, because theirs.at(0) would throw on an empty result and hide the reason.
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(zjx::hex_encode(ours, zjx::HexCase::Lower), theirs.at(0));

    EXPECT_EQ(count_lines("msLBSADREQ.referenceLocationRequested = 1"), 2);
    // Building alone moves the items to sent; no acknowledgement has arrived yet.
    for (auto item :
        {LbsConRequestSet::RT, LbsConRequestSet::RL, LbsConRequestSet::NM, LbsConRequestSet::PQY,
            LbsConRequestSet::NC, LbsConRequestSet::NW, LbsConRequestSet::UW})
        EXPECT_EQ(set_.state(item), kLbsReqSent) << item;
    EXPECT_EQ(set_.state(LbsConRequestSet::UC), kLbsReqIdle);
    EXPECT_TRUE(wlans_->replace_on_download());
    EXPECT_EQ(engine_.servingCopy.ci, 7);
    // An exact comparison: the copy keeps the position as the engine gave it, where one read back
    // from the coded 4473924 steps would be about 47.999997.
    EXPECT_EQ(engine_.positionCopy.latitude, 48.0);
}

TEST_F(LbsRequests, WithoutARecentMeasurementTheLocationWishIsDropped)
{
    LbsRilCell cell;
    cell.kind = kLbsCellGsm;
    cell.mcc = 262;
    ASSERT_EQ(cells_.SetCellId(cell), 1);
    now_ms += 10000; // the serving cell is too old now
    rec_.has_position = false;
    // Neither a fresh serving cell nor a scan backs this wish, and the neighbour wish has no
    // position to go with, so something is asked but nothing can go out yet.
    set_.MarkReferenceLocation(engine_);
    set_.MarkNeighbourCells(10);
    EXPECT_FALSE(set_.CanRequestNow(engine_));
    EXPECT_TRUE(set_.HasAsked());
    // The reference time needs neither a measurement nor a position, which gives the build below
    // something to send.
    set_.Mark(LbsConRequestSet::RT);
    Lbs1Context ctx;
    int body = -1;
    build(2, ctx, &body);
    const ValueTree& t = ctx.tree();
    // The flag is present with the value 0, whereas absent parts make find return a negative
    // index.
    EXPECT_EQ(t.at(t.find(body, "msLBSADREQ.referenceLocationRequested")).value, 0);
    EXPECT_LT(t.find(body, "msLBSADREQ.cellInfo"), 0);
    EXPECT_LT(t.find(body, "msLBSADREQ.neighborsCellsRequest"), 0);
    EXPECT_EQ(set_.state(LbsConRequestSet::RL), kLbsReqIdle);
    EXPECT_EQ(set_.state(LbsConRequestSet::NC), kLbsReqAsked); // waits for a position
    // A value outside the known states, to show that the summary prints x for it.
    set_.set_state(LbsConRequestSet::UW, 7);
    // Called for the summary line it logs; the result does not matter here.
    set_.IsIdle();
    EXPECT_EQ(
        p_.lines.back(), "LbsConEngine requests: RT=S, RL=I, NM=I, PQY=I, NC=A, NW=I, UC=I, UW=x");
}

TEST_F(LbsRequests, UploadsSplitAtTheirLimitAndResumeAfterTheAcknowledgement)
{
    learn_wlans(1, 120);
    LbsRilCell c;
    c.kind = kLbsCellGsm;
    c.presence = 3;
    c.mcc = 262;
    c.latitude = 48;
    c.longitude = 11;
    // The differing ci makes these fifty separate cells rather than fifty updates of one.
    for (uint16_t ci = 1; ci <= 50; ++ci) {
        c.ci = ci;
        ASSERT_EQ(cells_.AddCell(c), 0);
    }
    set_.CheckCellUpload(engine_);
    set_.CheckWlanUpload(engine_);
    set_.Mark(LbsConRequestSet::RT);
    // The lists as they go out: written into the encoding from the managers.
    // (The WLAN sites a decoder meets go to its site sink, which counts them here.)
    auto listed = [](const std::vector<uint8_t>& bytes, const char* list) {
        // Static, because the sink's callback captures nothing and could not reach an ordinary
        // local; it is reset for each message.
        static int sites;
        sites = 0;
        Lbs1SiteSink sink;
        // Counts the site, then returns 0, on which the decoder goes on to the next one.
        sink.wlan_site = [](void*, const ValueTree&, int) { return ++sites, 0; };
        Lbs1Context back;
        back.set_site_sink(&sink);
        int body = -1;
        EXPECT_EQ(back.Decode("Lbs1Body", bytes, -1, 0, body), kLbs1Ok);
        const int node = back.tree().find(body, list);
        // An absent list gives -1, which keeps it apart from a list that is there but empty.
        if (node < 0)
            return -1;
        return std::string(list).find("wlan") != std::string::npos ? sites
                                                                   : back.tree().child_count(node);
    };
    {
        Lbs1Context ctx;
        const std::vector<uint8_t> bytes = build(2, ctx);
        // The first message takes 50 of the 120 sites and leaves the cells out altogether.
        EXPECT_EQ(listed(bytes, "msLBSADREQ.neighborsCellsRequest.cellArray"), -1);
        EXPECT_EQ(listed(bytes, "msLBSADREQ.neighborsCellsRequest.wlanArray"), 50);
    }
    EXPECT_FALSE(set_.all_sent());
    set_.OnAck(engine_);
    EXPECT_EQ(engine_.status, kLbsExchangeDone);
    // 120 - 50 = 70 sites are left, so the acknowledgement puts the item back to asked instead of
    // idle.
    EXPECT_EQ(set_.state(LbsConRequestSet::UW), kLbsReqAsked);
    EXPECT_EQ(wlans_->learned().UnsentCount(), 70u);
    // The acknowledgement settles the cell upload too; the waiting cells are found again.
    EXPECT_EQ(set_.state(LbsConRequestSet::UC), kLbsReqIdle);
    set_.CheckCellUpload(engine_);
    {
        Lbs1Context ctx;
        const std::vector<uint8_t> bytes = build(3, ctx);
        EXPECT_EQ(listed(bytes, "msLBSADREQ.neighborsCellsRequest.cellArray"), 50);
        EXPECT_EQ(listed(bytes, "msLBSADREQ.neighborsCellsRequest.wlanArray"), 70);
    }
    // The exchange fails: what was prepared waits again.
    set_.EndSession(-6, engine_);
    // Without an acknowledgement nothing counts as delivered: the 70 sites and 50 cells just
    // encoded are still waiting, though the item itself is idle.
    EXPECT_EQ(set_.state(LbsConRequestSet::UW), kLbsReqIdle);
    EXPECT_EQ(wlans_->learned().UnsentCount(), 70u);
    EXPECT_EQ(cells_.CountWaiting(), 50u);
    // The failed exchange left the item idle, so the upload has to be asked for again before the
    // next build.
    set_.CheckWlanUpload(engine_);
    {
        Lbs1Context ctx;
        build(3, ctx);
    }
    set_.OnAck(engine_);
    EXPECT_TRUE(set_.all_sent());
    EXPECT_EQ(wlans_->learned().UnsentCount(), 0u);
    EXPECT_TRUE(set_.IsIdle());
}

TEST_F(LbsRequests, AWideReferenceUncertaintyReachesTheEngineWhole)
{
    // The scan is the recent measurement that keeps the location wish from being dropped, as no
    // cell is set here.
    LbsWlanScan scan;
    scan.count = 1;
    wlans_->StoreScan(scan);
    set_.MarkReferenceLocation(engine_);
    {
        Lbs1Context ctx;
        // The request is built so that the location wish is already sent when the response comes.
        build(2, ctx);
    }
    // Code 127 is about 1800 km (10 (1.1^K - 1) m): the engine's positions hold it in 32 bits.
    respond(response(true,
        {std::nullopt, position("referenceLocation", 4194304, 0, 0, 127), std::nullopt,
            std::nullopt, std::nullopt}));
    // The cast cuts off the fraction. The result is far above 65535, so a 16-bit radius anywhere
    // on the way would show as a wrong number.
    const auto metres = static_cast<uint32_t>(10 * (std::pow(1.1, 127) - 1));
    EXPECT_GT(metres, 1800000u);
    ASSERT_EQ(rec_.locations.size(), 1u);
    EXPECT_EQ(rec_.locations[0].radius, metres);
    ASSERT_EQ(rec_.offered.size(), 1u);
    EXPECT_EQ(rec_.offered[0].radius, metres);
}

TEST_F(LbsRequests, ResponsesReachTheEngineAndThePqyFile)
{
    for (auto item : {LbsConRequestSet::RT, LbsConRequestSet::NM})
        set_.Mark(item);
    set_.MarkPqy(0, 1);
    LbsWlanScan scan;
    scan.count = 1;
    wlans_->StoreScan(scan);
    set_.MarkReferenceLocation(engine_);
    set_.MarkNeighbourWlans(100);
    {
        Lbs1Context ctx;
        build(2, ctx);
    }
    engine_.sendTime = now_ms;
    // The answer comes 400 ms after sending. Half of that is taken as the way back, so the time of
    // week 1000 must reach the engine as 1000 + 200 = 1200.
    now_ms += 400;
    // Numbers the frames upwards from the given first one and announces a total of 4, so two calls
    // with two frames each, starting at 0 and 2, make a whole file.
    auto frames = [](int first, std::vector<std::string> data) {
        std::vector<Val> list_of;
        for (size_t i = 0; i < data.size(); ++i)
            list_of.push_back(seq("*", "Lbs1PqyFrame",
                {num("pqyFrame", first + static_cast<int>(i)), octets("frameData", data[i])}));
        return seq("pqyData", "Lbs1PqyData", {num("pqyTotalFrames", 4), list("frames", list_of)});
    };
    respond(response(true,
        {std::nullopt, position("referenceLocation", 4194304, 0, 120, 20),
            seq("referenceTime", "Lbs1GpsTime", {num("gpsWeek", 1000), num("gpsTowMs", 1000)}),
            nav_model(3), frames(0, {"0102", "0304"})}));
    EXPECT_EQ(rec_.times, (std::vector<std::pair<uint16_t, uint32_t>>{{1000, 1200}}));
    EXPECT_EQ(rec_.ephemerides, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(rec_.locations.size(), 1u);
    EXPECT_DOUBLE_EQ(rec_.locations[0].latitude, 45.0);
    EXPECT_EQ(rec_.locations[0].altitude, 120);
    EXPECT_EQ(rec_.locations[0].radius, 57u); // 10 x (1.1^20 - 1)
    ASSERT_EQ(rec_.offered.size(), 1u);
    // More follows: the unanswered neighbour request stays sent, the exchange runs on.
    EXPECT_EQ(set_.state(LbsConRequestSet::NW), kLbsReqSent);
    EXPECT_EQ(engine_.status, kLbsExchangeRunning);
    EXPECT_EQ(set_.frames_written(), 2u);
    // Frames 2 and 3 complete the four, and with nothing more to follow the exchange ends; the
    // neighbour request that got no answer goes back to idle.
    respond(response(
        false, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, frames(2, {"05", "06"})}));
    EXPECT_EQ(engine_.status, kLbsExchangeDone);
    EXPECT_EQ(set_.state(LbsConRequestSet::NW), kLbsReqIdle);
    EXPECT_EQ(engine_.lastSyncTime, now_ms);
    // The file holds the frames' data end to end, without numbers or lengths between them.
    std::ifstream in(p_.store.PathOf(kLbsPqyFile, 0), std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    // Frames out of order, or none announced, fail the exchange.
    struct Bad {
        // After frames 0 and 1 the next one due is 2, so a second response starting at 0 fails;
        // with nothing written yet the one due is 0, so starting at 1 fails at once.
        const char* what;
        std::vector<std::pair<int, int>> responses; // first frame, frame total
    } bad[] = {{"restarting at 0", {{0, 4}, {0, 4}}}, {"skipping one", {{1, 4}}}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        set_.MarkPqy(0, 1);
        // The exchange before ended as done or as failed, so the status is set back; otherwise the
        // check below could pass on the previous round's result.
        engine_.status = kLbsExchangeRunning;
        Lbs1Context ctx;
        build(2, ctx);
        for (auto [first, total] : b.responses) {
            Val f = frames(first, {"aa", "bb"});
            respond(response(true, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, f}));
            static_cast<void>(total);
        }
        EXPECT_EQ(engine_.status, kLbsExchangeBadPqy);
        // Ends the failed exchange so that the next round can mark and build its request afresh.
        set_.EndSession(3, engine_);
    }
}

} // namespace
