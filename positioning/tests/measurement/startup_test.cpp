// Whole chip start-ups in this process: the chip-control object against the simulated chip's
// model, with the framework clock driven by the test. Every kind of chip the start-up knows
// (packet-mode chips with and without a processor patch, chips that boot in the message
// protocol, the radio calibration) must end in start-up complete with no frame or sequence
// error on either side; a silent chip, a chip of the wrong type and a chip that stops its
// heartbeat must end the job; standby must reach the position engine before and after
// completion, and a second start must work.
#include <gtest/gtest.h>

#include "TpHsmEventPump.h"
#include "TpMarloCtrl.h"
#include "TpMeAidRecords.h"
#include "TpUtlSlogCodec.h"
#include "link_fixture.h"

namespace {

struct PeRecorder : TpMePeLink {
    std::vector<uint8_t> toChip;
    int started = 0;
    int stopped = 0;
    int breakdowns = 0;
    int mismatches = 0;
    int measSets = 0;
    uint8_t timeValid = 0;
    uint16_t fullChannels = 0;
    std::vector<std::pair<int, int>> ranges;

    void WriteToChip(const uint8_t* b, uint16_t n) override
    {
        toChip.insert(toChip.end(), b, b + n);
    }
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t valid) override
    {
        ++started;
        timeValid = valid;
    }
    void SetSignalRanges(const uint8_t* first, const uint8_t* last) override
    {
        ranges.clear();
        for (int i = 0; first[i] != 0; ++i)
            ranges.emplace_back(first[i], last[i]);
    }
    void SetChannelCounts(uint16_t full, uint16_t) override { fullChannels = full; }
    void AsicStopped() override { ++stopped; }
    void OnCommBreakdown() override { ++breakdowns; }
    void OnAsicMismatch() override { ++mismatches; }
    void SetSIGMeasuement(const TpMeas&) override { ++measSets; }
};

struct Bench {
    PublishedLog log{0xFF, 0x1};
    TpHsmEventPump pump;
    PeRecorder pe;
    TpChipModel chip;
    TpMarloCtrl* ctrl = nullptr;
    bool mute = false;

    Bench(const TpChipScenario& scenario, int32_t rfType, uint32_t refHz) : chip(scenario)
    {
        log.sink.msStep = 1; // busy waits of the radio calibration see time pass
        ctrl = TpMarloCtrl::Create(&pump, &pe, 0, 0, 0, 0);
        ctrl->SetRefClockParams(refHz, 0, 0);
        ctrl->SetEcpuRefClockParams(refHz);
        ctrl->SetRfType(rfType);
    }
    ~Bench() { TpMarloCtrl::Destroy(nullptr); }

    // Runs the engine and the chip for ms milliseconds of framework time.
    void Run(uint32_t ms)
    {
        const uint32_t end = log.sink.ms + ms;
        while (log.sink.ms < end) {
            ++log.sink.ms;
            TpLog::ReadClockMs();
            std::vector<uint8_t> back;
            if (!pe.toChip.empty()) {
                std::vector<uint8_t> bytes;
                bytes.swap(pe.toChip);
                chip.Feed(bytes.data(), bytes.size(), log.sink.ms, &back);
            }
            chip.Tick(log.sink.ms, &back);
            if (!mute && !back.empty())
                ctrl->OnChipData(back.data(), static_cast<uint32_t>(back.size()));
            pump.Run();
        }
    }
    void ExpectCleanLink()
    {
        const TpChipModel::Counters& c = chip.GetCounters();
        EXPECT_EQ(c.crcErrors, 0u);
        EXPECT_EQ(c.seqErrors, 0u);
        EXPECT_EQ(c.malformed, 0u);
        const TpMeLinkReport& r = ctrl->AcqMgr().Stats()->Report();
        EXPECT_EQ(r.rxCrcErrors, 0u);
        EXPECT_EQ(r.rxSeqErrors, 0u);
        EXPECT_EQ(r.malformed, 0u);
    }
};

struct ChipKind {
    const char* name;
    int32_t rfType;
    uint32_t refHz;
    bool boot;
    uint32_t revision;
    uint32_t rom; // 0: no processor patch
    uint16_t word30;
    uint32_t word32;
    uint32_t patchBytes; // bytes of processor patch the chip must have received
};

const ChipKind kKinds[] = {
    {"processor patch of ROM type 1", 1, 10000000, false, 0x200D87F1, 0x4240C4C1, 0, 0, 815},
    {"processor patch of ROM type 2", 1, 10000000, false, 0x200D87F1, 0xD041CC64, 0, 0, 772},
    {"processor patch of ROM type 3", 1, 10000000, false, 0x200D87F1, 0x8B434CE8, 0, 0, 3},
    {"radio calibration and ROM type 4", 9, 26000000, false, 0x201087F1, 0x4E42BAE3, 0, 0, 303},
    {"no patch, packet mode", 4, 16800000, false, 0x200E87F1, 0, 0, 0, 0},
    {"boot phase, second variant", 13, 16800000, true, 0x2012B1F1, 0, 6, 0x09001181, 0},
    {"boot phase, first variant", 13, 16800000, true, 0x2012B1F1, 0, 10, 0x210F000D, 0},
    {"boot phase, fourth variant", 13, 16800000, true, 0x2012B1F1, 0, 0, 0, 0},
    {"patched chip found by its revision frame", 18, 26000000, false, 0x2016F1F1, 0, 0, 0, 0},
};

TpChipScenario ScenarioOf(const ChipKind& k)
{
    TpChipScenario s;
    s.bootPhase = k.boot;
    s.revision = k.revision;
    s.hasRom = k.rom != 0;
    s.romChecksum = k.rom;
    s.bootWord30 = k.word30;
    s.bootWord32 = k.word32;
    return s;
}

} // namespace

class ChipStartup : public testing::TestWithParam<int> { };

TEST_P(ChipStartup, CompletesOverACleanLinkAndHeartbeats)
{
    const ChipKind& kind = kKinds[GetParam()];
    SCOPED_TRACE(kind.name);
    Bench bench(ScenarioOf(kind), kind.rfType, kind.refHz);
    bench.ctrl->TurnAsicOn();
    bench.Run(4000);
    EXPECT_EQ(bench.pe.started, 1);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    EXPECT_EQ(bench.pe.mismatches, 0);
    EXPECT_GE(bench.chip.GetCounters().patchBytes, kind.patchBytes);
    EXPECT_TRUE(bench.chip.HeartbeatRunning());
    EXPECT_EQ(bench.pe.timeValid, 1) << "the reference time was captured";
    ASSERT_FALSE(bench.pe.ranges.empty());
    EXPECT_EQ(bench.pe.ranges[0], std::make_pair(1, 32));
    EXPECT_GE(bench.pe.fullChannels, 9);
    bench.ExpectCleanLink();
    // The heartbeat keeps the watchdog quiet and clocks an epoch each second.
    const int sets = bench.pe.measSets;
    bench.Run(25000);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    EXPECT_GE(bench.pe.measSets - sets, 20);
    EXPECT_TRUE(bench.log.sink.asserts.empty()) << bench.log.sink.asserts[0];
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChipStartup, testing::Range(0, 9));

// The millisecond status the search objects ask the manager for: true while the first fix is
// awaited and for 60 s after it, then false.
TEST(ChipControl, MillisecondStatusHoldsUntilAMinuteAfterTheFirstFix)
{
    const ChipKind& kind = kKinds[4];
    Bench bench(ScenarioOf(kind), kind.rfType, kind.refHz);
    bench.ctrl->TurnAsicOn();
    bench.Run(4000);
    ASSERT_EQ(bench.pe.started, 1);
    const TpMeSrchObjHost& host = bench.ctrl->AcqMgr();
    EXPECT_TRUE(host.GetMsecStatus()) << "the first fix is awaited";
    bench.ctrl->Set1HzPhaseMs(bench.ctrl->AcqMgr().CurrentChipLms());
    bench.Run(50000);
    EXPECT_TRUE(host.GetMsecStatus()) << "50 s after the first fix";
    bench.Run(12000);
    EXPECT_FALSE(host.GetMsecStatus()) << "62 s after the first fix";
    EXPECT_TRUE(bench.log.sink.asserts.empty()) << bench.log.sink.asserts[0];
}

TEST(ChipStartupFailures, SilentChipBreaksDownAfterTheResetWait)
{
    TpChipScenario silent;
    silent.silent = true;
    Bench bench(silent, 4, 16800000);
    bench.ctrl->TurnAsicOn();
    bench.Run(1400);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    bench.Run(300);
    EXPECT_EQ(bench.pe.breakdowns, 1);
    EXPECT_EQ(bench.pe.started, 0);
    EXPECT_NE(bench.log.sink.Joined().find("Communication breakdown!!!"), std::string::npos);
}

TEST(ChipStartupFailures, ChipOfAnotherTypeAborts)
{
    TpChipScenario other;
    other.revision = 0x2012B1F1; // a D revision on an RF type that takes B only
    other.hasRom = false;
    Bench bench(other, 4, 16800000);
    bench.ctrl->TurnAsicOn();
    bench.Run(1000);
    EXPECT_EQ(bench.pe.mismatches, 1);
    EXPECT_EQ(bench.pe.started, 0);
    EXPECT_NE(bench.log.sink.Joined().find("Asic mismatch!!!"), std::string::npos);
}

TEST(ChipStartupFailures, HeartbeatSilenceTripsTheWatchdog)
{
    Bench bench(ScenarioOf(kKinds[4]), kKinds[4].rfType, kKinds[4].refHz);
    bench.ctrl->TurnAsicOn();
    bench.Run(3000);
    ASSERT_EQ(bench.pe.started, 1);
    bench.mute = true;
    bench.Run(19000);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    bench.Run(2000);
    EXPECT_EQ(bench.pe.breakdowns, 1);
}

TEST(ChipStandby, BeforeAndAfterStartupAndASecondStart)
{
    for (int kind : {0, 4}) { // standby by request frame, and by packet 27
        Bench bench(ScenarioOf(kKinds[kind]), kKinds[kind].rfType, kKinds[kind].refHz);
        bench.ctrl->TurnAsicOn();
        bench.Run(50);
        bench.ctrl->AsicToStandby();
        bench.Run(10);
        EXPECT_EQ(bench.pe.stopped, 1) << "standby during the start-up stops it at once";
        bench.Run(3000);
        EXPECT_EQ(bench.pe.started, 0);
        EXPECT_EQ(bench.pe.breakdowns, 0);

        bench.ctrl->TurnAsicOn();
        bench.Run(4000);
        ASSERT_EQ(bench.pe.started, 1) << kKinds[kind].name;
        bench.ctrl->AsicToStandby();
        bench.Run(100);
        EXPECT_EQ(bench.pe.stopped, 2);
        EXPECT_FALSE(bench.chip.HeartbeatRunning());
        bench.Run(5000);
        EXPECT_EQ(bench.pe.breakdowns, 0) << "no watchdog once stopped";

        bench.ctrl->TurnAsicOn();
        bench.Run(4000);
        EXPECT_EQ(bench.pe.started, 2) << "a second start from reset";
        bench.ExpectCleanLink();
    }
}

namespace {
size_t CountLines(const std::vector<std::string>& lines, const char* text)
{
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

TEST(ChipPps, AidingIsSentOnceAndCapturesAreCorrectedWithHoldOff)
{
    Bench bench(ScenarioOf(kKinds[4]), kKinds[4].rfType, kKinds[4].refHz);
    bench.ctrl->TurnAsicOn();
    bench.Run(3000);
    ASSERT_EQ(bench.pe.started, 1);
    TpMeAcqMgr& acq = bench.ctrl->AcqMgr();
    bench.chip.TakeRecord();
    const double now = acq.GetChipTimeS() * 1000.0;
    bench.ctrl->SetPpsAiding(true, now, 0.0, 1000.0);
    bench.ctrl->SetPpsAiding(true, now + 1000.0, 0.0, 1000.0);
    bench.Run(5);
    std::vector<std::string> sent = bench.chip.TakeRecord();
    EXPECT_EQ(CountLines(sent, "id=31 words=1"), 1u) << "the period, once";
    EXPECT_EQ(CountLines(sent, "id=28 words=2"), 2u) << "pulse stopped, then programmed";
    // Captures of the pulse: 250 ms late is corrected by 100 ms (the rest stays 150 ms late);
    // the next three captures are left alone, the fourth is corrected again.
    const double clock = bench.ctrl->Cfg().m_dSampleClkHz;
    std::vector<uint32_t> words(1);
    TpMeRspPckt capture;
    std::vector<int64_t> corrections;
    for (int i = 0; i < 5; ++i) {
        const double t = acq.GetPpsExpected() + (i == 0 ? 250.0 : 150.0);
        words[0] = static_cast<uint32_t>(
            static_cast<int64_t>((t / 1000.0 - acq.GetChipTimeS()) * clock) - 1);
        capture.Set(0x421C, 1, 0, words.data());
        acq.ProcessPpsCapture(capture);
        bench.Run(2);
        corrections.push_back(
            static_cast<int64_t>(CountLines(bench.chip.TakeRecord(), "id=31 words=2")));
    }
    EXPECT_EQ(corrections, (std::vector<int64_t>{1, 0, 0, 0, 1}));
    EXPECT_TRUE(bench.log.sink.asserts.empty());
}

TEST(ChipNvram, BlockWrittenByTheEngineIsValidUnlessInverted)
{
    Bench bench(ScenarioOf(kKinds[4]), kKinds[4].rfType, kKinds[4].refHz);
    bench.ctrl->SetRtc(123456, 0xCAFE, 7, 20, 0);
    EXPECT_TRUE(bench.ctrl->Cfg().IsNvramValid());
    EXPECT_NEAR(bench.ctrl->Cfg().GetNvramTime(), 123.456, 1.0 / 4096);
    bench.ctrl->SetRtc(123456, 0xCAFE, 7, 20, 1);
    EXPECT_FALSE(bench.ctrl->Cfg().IsNvramValid());
}

TEST(MeRecords, SatelliteAidSetDefaultsAndCopies)
{
    TpMeSatAidSet a;
    EXPECT_DOUBLE_EQ(a.gpsTimeUncS, 604800.0);
    EXPECT_DOUBLE_EQ(a.glnsTimeUncS, 86400.0);
    EXPECT_EQ(a.aid[5].source, 4u);
    a.aid[3].svId = 17;
    a.aid[3].signals.Set(2);
    a.refTimeMs = 99;
    TpMeSatAidSet b;
    b.Assign(a);
    EXPECT_EQ(b.list, b.aid) << "a copy points at its own array";
    EXPECT_EQ(b.list[3].svId, 17);
    EXPECT_TRUE(b.aid[3].signals.IsSet(2));
    TpMeSatAidSet c(a);
    EXPECT_EQ(c.list, c.aid);
    b.aid[3].Init();
    EXPECT_EQ(b.aid[3].svId, 0);
    EXPECT_FALSE(b.aid[3].signals.IsSet(2));
}

TEST(ChipControl, SettingsAidAndCreation)
{
    Bench bench(ScenarioOf(kKinds[4]), kKinds[4].rfType, kKinds[4].refHz);
    TpMarloCtrl* ctrl = bench.ctrl;
    EXPECT_EQ(TpMarloCtrl::Create(&bench.pump, &bench.pe, 0, 0, 0, 0), ctrl) << "built once";
    bench.log.sink.lines.clear();
    ctrl->SetRfType(15);
    EXPECT_EQ(ctrl->Cfg().m_ulRfType, 0u);
    EXPECT_EQ(ctrl->Cfg().m_bExtLna, 0);
    EXPECT_NE(bench.log.sink.Joined().find("SetRfType(TP_RF_UNKNOWN_ARG)"), std::string::npos);
    ctrl->SetRfType(6); // chip code 7 with the external LNA
    EXPECT_EQ(ctrl->Cfg().m_ulRfType, 7u);
    EXPECT_EQ(ctrl->Cfg().m_bExtLna, 1);
    ctrl->SetBlankingConfig(3, 1);
    EXPECT_EQ(ctrl->Cfg().m_bBlankA, 2);
    EXPECT_EQ(ctrl->Cfg().m_bBlankB, 1);
    EXPECT_EQ(ctrl->Cfg().m_bBlankC, 2);
    EXPECT_EQ(ctrl->Cfg().m_bBlankPol, 0);
    bench.log.sink.lines.clear();
    ctrl->DataBurstCtrl(false, 1, 2); // already off
    EXPECT_EQ(bench.log.sink.Joined().find("DataBurstCtrl"), std::string::npos);
    ctrl->DataBurstCtrl(true, 1, 2); // chip code 7 has no data burst
    EXPECT_NE(bench.log.sink.Joined().find("Data Burst Is not supported with this Asic"),
        std::string::npos);

    TpMeSatAidSet aid;
    aid.aid[0].svId = 7;
    aid.aid[0].signals.Set(1);
    aid.aid[0].signals.Set(5);
    aid.aid[0].doppler = 2e-6;
    bench.log.log.SetFacilityMask(0xFFFFFFFFu);
    bench.log.sink.lines.clear();
    ctrl->SetSatAiding(aid);
    const std::string lines = bench.log.sink.Joined();
    EXPECT_NE(lines.find("SATAID: <07[0.000000 0.000000|2000.000000 0.000000|CbtdRae]>"),
        std::string::npos)
        << lines;
    EXPECT_EQ(ctrl->GetSatAid().list[0].svId, 7);
    // The set reaches the satellite aid manager, which carries the aid to other times.
    EXPECT_FALSE(ctrl->SatAidMgr().GetAidedSet().IsSet(7)) << "flag 4 is missing";
    const TpMeSatAid* later = ctrl->SatAidMgr().GetSatAid(7, 1000.0);
    ASSERT_NE(later, nullptr);
    EXPECT_NEAR(later->rxTimeOffsetS, 2e-6, 1e-18);
}

// A configuration record's on times (version 2: after the four flag bytes, one per interval
// class) are the radio's on time in power save: the on time of a heartbeat interval is the
// class's, at most the interval.
TEST(ChipControl, ConfigurationRecordOnTimesAreThePowerSaveOnTimes)
{
    struct Line : TpUtlSlogOutput {
        std::string text;
        void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
        {
            text.assign(reinterpret_cast<const char*>(bytes), length);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
        }
    } line;
    TpUtlSlogCodec record;
    record.StartRecord(21, 1);
    for (uint8_t v : {uint8_t{2}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0}})
        record.PutU8(v); // version 2, then the four flag bytes
    for (uint16_t ms : {uint16_t{150}, uint16_t{250}, uint16_t{400}, uint16_t{700}})
        record.PutU16(ms);
    record.WriteRecord(&line);
    ASSERT_FALSE(line.text.empty());

    Bench bench(ScenarioOf(kKinds[4]), kKinds[4].rfType, kKinds[4].refHz);
    bench.ctrl->SetConfigParameters(line.text.c_str());
    const struct {
        uint16_t intervalMs;
        uint32_t onMs;
    } cases[] = {{1000, 150}, {1999, 150}, {2000, 250}, {5000, 400}, {9999, 400}, {10000, 700},
        {30000, 700}, {120, 120}};
    for (const auto& c : cases) {
        bench.ctrl->AcqMgr().SetMeasConfig(c.intervalMs);
        EXPECT_EQ(bench.ctrl->AcqMgr().GetPowerSaveOnTime(), c.onMs) << c.intervalMs;
    }
}

TEST(ChipStartupFailures, ChipThatNeverReportsItsRomTimesOut)
{
    TpChipScenario noRom;
    noRom.hasRom = false; // a chip with a processor patch that never answers the ROM request
    Bench bench(noRom, 1, 10000000);
    bench.ctrl->TurnAsicOn();
    bench.Run(1500);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    bench.Run(1500);
    EXPECT_EQ(bench.pe.breakdowns, 1);
    EXPECT_EQ(bench.pe.started, 0);
    EXPECT_NE(bench.log.sink.Joined().find("Communication breakdown!!!"), std::string::npos);
}

TEST(ChipRadio, CalibrationValuesAreClamped)
{
    Bench bench(ScenarioOf(kKinds[3]), kKinds[3].rfType, kKinds[3].refHz);
    TpMeAcqMgrAsicInit* init = bench.ctrl->AcqMgr().AsicInit();
    // A huge first readback drives RCcal below 0, two close readbacks drive Rcal above 31.
    init->SetReadbacks(60000, 60001);
    init->ComputeRadioCal();
    EXPECT_EQ(init->GetRCcal(), 0);
    EXPECT_EQ(init->GetRcal(), 31);
    // A tiny first readback drives RCcal above 15; readbacks far apart drive Rcal below 0.
    init->SetReadbacks(1, 65535);
    init->ComputeRadioCal();
    EXPECT_EQ(init->GetRCcal(), 15);
    EXPECT_EQ(init->GetRcal(), 0);
}

TEST(ChipProgramming, RegisterSetsByRfType)
{
    Bench bench(ScenarioOf(kKinds[0]), 3, 10000000); // chip code 4 first, set below
    TpMeAcqMgrAsicInit* init = bench.ctrl->AcqMgr().AsicInit();
    TpMeAsicCfg& cfg = bench.ctrl->Cfg();
    bench.ctrl->AcqMgr().Router()->Enable();
    auto sent = [&] {
        std::vector<uint8_t> out;
        bench.chip.Feed(bench.pe.toChip.data(), bench.pe.toChip.size(), 1, &out);
        bench.pe.toChip.clear();
        return bench.chip.TakeRecord();
    };
    // Chip code 3: twelve end-of-program packets, channels 0..11 in order, before the clock
    // switch (packet 26) of stage E.
    cfg.SetRfType(3, false);
    init->ContinueStartupPackets();
    std::vector<std::string> lines = sent();
    std::vector<std::string> ends;
    size_t clockSwitch = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("id=26 ") != std::string::npos && clockSwitch == lines.size())
            clockSwitch = i;
        if (lines[i].find(" id=0 words=1 [00000000]") != std::string::npos
            && lines[i].find("addr=0x6") != std::string::npos)
            ends.push_back(lines[i].substr(0, lines[i].find(" id")));
    }
    ASSERT_EQ(ends.size(), 12u);
    EXPECT_EQ(ends.front(), "rx frame addr=0x61");
    EXPECT_EQ(ends.back(), "rx frame addr=0x6c");
    EXPECT_EQ(CountLines(lines, "id=14 words=5"), 8u) << "eight RF front-end rows";
    ASSERT_LT(clockSwitch, lines.size());
    EXPECT_EQ(CountLines(std::vector<std::string>(lines.begin(), lines.begin() + clockSwitch),
                  " id=0 words=1 [00000000]"),
        12u)
        << "all before stage E";
    // The CW test register set: none for chip code 2, three rows for code 3, six and the
    // antenna packet for code 7.
    cfg.SetRfType(2, false);
    init->ProgramRfFrontEndCwTest();
    EXPECT_TRUE(sent().empty());
    cfg.SetRfType(3, false);
    init->ProgramRfFrontEndCwTest();
    EXPECT_EQ(CountLines(sent(), "id=14 words=5"), 3u);
    cfg.SetRefFreq(26000000);
    cfg.SetRfType(7, false);
    init->ProgramRfFrontEndCwTest();
    lines = sent();
    EXPECT_EQ(CountLines(lines, "id=14 words=5"), 6u);
    EXPECT_EQ(CountLines(lines, "id=56 words=4"), 1u);
    // Chip code 0 has no RF front end to program.
    cfg.SetRfType(0, false);
    init->ProgramRfFrontEnd();
    EXPECT_TRUE(sent().empty());
}

namespace {
struct WireFrame {
    uint8_t address;
    uint8_t id;
    std::vector<uint32_t> words;
};

// Takes the engine's bytes apart into frames by the frame layout, checking each end byte and
// CRC with the simulated chip's bitwise CRC.
std::vector<WireFrame> SplitFrames(const std::vector<uint8_t>& b)
{
    std::vector<WireFrame> out;
    size_t at = 0;
    while (at + 8 <= b.size()) {
        EXPECT_EQ(b[at], 0xFE);
        EXPECT_EQ(b[at + 2], 0xFD);
        const size_t words = b[at + 1] + 1u;
        const size_t size = 6 + 4 * words + 2;
        if (at + size > b.size()) {
            ADD_FAILURE() << "frame cut at byte " << at;
            break;
        }
        EXPECT_EQ(b[at + size - 2], TpChipModel::Crc8(b.data() + at, size - 2));
        EXPECT_EQ(b[at + size - 1], 0xFC);
        WireFrame f{b[at + 3], b[at + 4], {}};
        for (size_t i = 0; i < words; ++i) {
            const uint8_t* w = b.data() + at + 6 + 4 * i;
            f.words.push_back(
                w[0] | (w[1] << 8) | (w[2] << 16) | (static_cast<uint32_t>(w[3]) << 24));
        }
        out.push_back(f);
        at += size;
    }
    return out;
}
} // namespace

// The RF front-end rows on the wire: word 0 holds the group id in bits 8-15 and the row index
// in bits 0-2, words 1-3 the register entries, word 4 the two limits. An entry is taken apart
// into its register number (bits 24-28) and its three value bytes (bits 16-23, 8-15, 0-7), and
// these go to bits 24-28, 16-23, 0-7 and 8-15 of the word: entry 0x02070E05 is sent as
// 0x0207050E. Worked by hand for chip code 4, rows 0 and 7, and the antenna words after the
// second set of chip code 7 (bit 0 of each is the flag: the inverse of the second antenna in the
// normal set, 0 in the CW test set).
TEST(ChipProgramming, RfFrontEndRowsOnTheWire)
{
    Bench bench(ScenarioOf(kKinds[0]), 3, 10000000);
    TpMeAcqMgrAsicInit* init = bench.ctrl->AcqMgr().AsicInit();
    TpMeAsicCfg& cfg = bench.ctrl->Cfg();
    auto take = [&] {
        std::vector<WireFrame> frames = SplitFrames(bench.pe.toChip);
        bench.pe.toChip.clear();
        return frames;
    };
    cfg.SetRfType(4, false);
    bench.pe.toChip.clear();
    init->ProgramRfFrontEnd();
    std::vector<WireFrame> rows = take();
    ASSERT_EQ(rows.size(), 8u);
    for (const WireFrame& f : rows) {
        EXPECT_EQ(f.address, 0x6F);
        EXPECT_EQ(f.id, 14);
    }
    EXPECT_EQ(rows[0].words,
        (std::vector<uint32_t>{0x00000100, 0x0207050E, 0x0207050E, 0x000B050C, 0x02580050}));
    EXPECT_EQ(rows[7].words,
        (std::vector<uint32_t>{0x00005007, 0x05070C12, 0x050716FF, 0x020B050C, 0x027E000C}));

    cfg.SetRefFreq(26000000);
    cfg.SetRfType(7, false);
    struct AntennaCase {
        bool cwTest;
        uint8_t secondAntenna;
        std::vector<uint32_t> words;
    };
    const AntennaCase cases[] = {
        {false, 0, {0x00704051, 0x00B04031, 0x00A04041, 0x00FA4021}},
        {false, 1, {0x00704050, 0x00B04030, 0x00A04040, 0x00FA4020}},
        {true, 0, {0x00054050, 0x00054030, 0x000A4040, 0x000A4020}},
    };
    for (const AntennaCase& c : cases) {
        SCOPED_TRACE(c.cwTest ? "CW test set" : "normal set");
        cfg.m_bSecondAntenna = c.secondAntenna;
        if (c.cwTest)
            init->ProgramRfFrontEndCwTest();
        else
            init->ProgramRfFrontEnd();
        std::vector<WireFrame> frames = take();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().id, 56);
        EXPECT_EQ(frames.back().words, c.words);
    }
    EXPECT_TRUE(bench.log.sink.asserts.empty()) << bench.log.sink.asserts[0];
}

// A boot-phase chip whose configuration values carry word 30 = 6 with word 32 = 0 is none of
// the four known variants (the fourth has both words 0): no patch goes out, the start-up says
// the version is unknown and never completes.
TEST(ChipStartupFailures, BootChipOfAnUnknownVariantGetsNoPatch)
{
    ChipKind unknown = kKinds[5];
    unknown.word30 = 6;
    unknown.word32 = 0;
    Bench bench(ScenarioOf(unknown), unknown.rfType, unknown.refHz);
    bench.ctrl->TurnAsicOn();
    bench.Run(4000);
    EXPECT_EQ(bench.pe.started, 0);
    const std::string lines = bench.log.sink.Joined();
    EXPECT_NE(lines.find("version number unknown"), std::string::npos);
    EXPECT_EQ(lines.find("SendPatchMsg("), std::string::npos);
}
