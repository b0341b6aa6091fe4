// The simulated measurement chip: the model checks and answers what it is sent, and the
// program serves it on a pty with its packet record, cheaply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <android-base/file.h>

#include "FakeLogSink.h"
#include "TpHsm.h"
#include "TpMeCrc8.h"
#include "TpMeMeifParser.h"
#include "TpMePeLink.h"
#include "TpMeas.h"
#include "TpMeSignals.h"
#include "sim_process.h"
#include "tpchip_model.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame from the daemon, built here by hand (the engine's own builder is tested elsewhere).
Bytes DaemonFrame(uint8_t address, uint8_t id, uint8_t seq, const std::vector<uint32_t>& words)
{
    Bytes f = {0xFE, static_cast<uint8_t>(words.size() - 1), 0xFD, address, id, seq};
    for (uint32_t w : words)
        for (int s = 0; s < 32; s += 8)
            f.push_back(static_cast<uint8_t>(w >> s));
    f.push_back(TpMeCrc8::Of(f.data(), f.size()));
    f.push_back(0xFC);
    return f;
}

Bytes Request(uint8_t address, uint8_t id, uint8_t seq)
{
    Bytes f = {0xFF, 0x00, 0xFD, address, id, seq};
    f.push_back(TpMeCrc8::Of(f.data(), f.size()));
    f.push_back(0xFC);
    return f;
}

// Splits a run of chip frames (checking each one's CRC with the engine's table) into
// (address byte, id, words).
struct ChipFrame {
    uint8_t address;
    uint8_t id;
    std::vector<uint32_t> words;
};
std::vector<ChipFrame> Frames(const Bytes& bytes)
{
    std::vector<ChipFrame> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        EXPECT_EQ(bytes[at], 0xFE);
        const size_t words = bytes[at + 1] + 1u;
        const size_t length = 6 + 4 * words + 2;
        if (at + length > bytes.size())
            break;
        EXPECT_EQ(bytes[at + length - 2], TpMeCrc8::Of(bytes.data() + at, length - 2));
        EXPECT_EQ(bytes[at + length - 1], 0xFC);
        ChipFrame f{bytes[at + 3], bytes[at + 4], {}};
        for (size_t i = 0; i < words; ++i) {
            const uint8_t* p = bytes.data() + at + 6 + 4 * i;
            f.words.push_back(
                p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
        }
        out.push_back(f);
        at += length;
    }
    EXPECT_EQ(at, bytes.size()) << "whole frames only";
    return out;
}

// CPU seconds (user + system) a process has used, from /proc/<pid>/stat.
double CpuSeconds(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return -1.0;
    char text[1024] = {};
    const bool read = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!read)
        return -1.0;
    const std::string stat = text;
    // Fields after the command name: state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    long utime = 0, stime = 0;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

} // namespace

TEST(ChipScenario, ReadsEveryKeyAndRefusesBadLines)
{
    TpChipScenario s;
    std::string error;
    ASSERT_TRUE(TpChipReadScenario("# a chip\nchip boot\nrevision 0x2012B1F1  # D\nrom none\n"
                                   "rtc off\nnvram invalid\nheartbeat_unit_ms 250\n"
                                   "boot_config 10 0x210F000D\nreceiver 1.5 2.5 30\n"
                                   "satellites 3 7 11\nrf 16368000 -1020000\n"
                                   "smart_binning yes\nsignal 7 -150.5\n\n",
        &s, &error))
        << error;
    EXPECT_TRUE(s.bootPhase);
    EXPECT_EQ(s.revision, 0x2012B1F1u);
    EXPECT_FALSE(s.hasRom);
    EXPECT_FALSE(s.rtcOn);
    EXPECT_FALSE(s.nvramValid);
    EXPECT_EQ(s.heartbeatUnitMs, 250u);
    EXPECT_EQ(s.bootWord30, 10);
    EXPECT_EQ(s.bootWord32, 0x210F000Du);
    EXPECT_DOUBLE_EQ(s.altM, 30.0);
    EXPECT_EQ(s.almanacPrns, (std::vector<int>{3, 7, 11}));
    EXPECT_DOUBLE_EQ(s.sampleHz, 16368000.0);
    EXPECT_DOUBLE_EQ(s.ifHz, -1020000.0);
    EXPECT_TRUE(s.smartBinning);
    ASSERT_EQ(s.signalDbm.size(), 1u);
    EXPECT_EQ(s.signalDbm[0].first, 7);
    EXPECT_DOUBLE_EQ(s.signalDbm[0].second, -150.5);
    for (const char* bad : {"chip maybe\n", "colour blue\n", "receiver 1 2\n", "revision\n",
             "rf 16368000\n", "signal 7\n", "glonass 7 0 0\n", "glonass -8 0 0\n", "glonass 2 10\n",
             "sbas_iono -1\n", "sbas_iono 8 0.1\n", "sbas_iono 8 0 0 15\n"}) {
        TpChipScenario t;
        EXPECT_FALSE(TpChipReadScenario(std::string("rtc on\n") + bad, &t, &error)) << bad;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

// Reads the chip's frames from fd until one with the id arrives or the deadline passes.
bool AwaitFrame(int fd, uint8_t id, std::chrono::milliseconds limit, Bytes* got)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        got->insert(got->end(), buffer, buffer + n);
        size_t at = 0;
        while (at + 8 <= got->size()) {
            const size_t length = 6 + 4 * ((*got)[at + 1] + 1u) + 2;
            if (at + length > got->size())
                break;
            if ((*got)[at + 4] == id)
                return true;
            at += length;
        }
    }
    return false;
}

// The whole file, or "" when it cannot be read (yet).
std::string ReadAll(const std::string& path)
{
    std::string text;
    return android::base::ReadFileToString(path, &text) ? text : std::string();
}

int ConnectTcp(const std::string& portLine)
{
    const int port = atoi(portLine.substr(portLine.rfind(':') + 1).c_str());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the chip link named in the port file as the daemon does: a TCP connection, or the pty's
// slave in raw mode with whatever the chip sent while it was closed dropped.
int OpenLink(const std::string& portLine)
{
    if (portLine.rfind("tcp:", 0) == 0)
        return ConnectTcp(portLine);
    const int fd = open(portLine.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// A daemon whose engine restarts closes the chip link and opens it again (a new connection, or
// the serial port's path opened again). With --relink the chip stays powered across that: the
// second link is taken, and the chip goes on where it was (packet mode, its heartbeat running
// without being started again) until it is stopped.
TEST(ChipProgram, KeepsItsStateAcrossANewLink)
{
    for (const char* link : {"--tcp", "--pty"}) {
        zjx::testing::ScratchDir dir;
        dir.write("chip.scn", "revision 0x200D87F1\nrom none\n");
        sim_process_options options;
        options.argv = {getenv("TPCHIP_SIM"), link, dir.file("port"), "--scenario",
            dir.file("chip.scn"), "--packets", dir.file("packets"), "--relink"};
        sim_process sim;
        ASSERT_EQ(sim_process_start(options, &sim), 0) << link;
        std::string port;
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                port = ReadAll(dir.file("port"));
                return port.find('\n') != std::string::npos;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(10)))
            << link;
        port.erase(port.find('\n'));

        int fd = OpenLink(port);
        ASSERT_GE(fd, 0) << link;
        Bytes request = Request(0x40, 0, 0);
        const Bytes start = DaemonFrame(0x6F, 2, 0, {1 | (0xFFFF << 8)});
        request.insert(request.end(), start.begin(), start.end());
        ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()))
            << link;
        Bytes first;
        EXPECT_TRUE(AwaitFrame(fd, 0x0B, std::chrono::seconds(5), &first))
            << link << ": no heartbeat";
        close(fd);

        fd = OpenLink(port);
        ASSERT_GE(fd, 0) << link << ": the chip took no second link";
        Bytes second;
        EXPECT_TRUE(AwaitFrame(fd, 0x0B, std::chrono::seconds(5), &second))
            << link << ": the heartbeat did not go on over the new link";
        // Still in packet mode: a request is answered with the revision.
        const Bytes again = Request(0x40, 0, 1);
        ASSERT_EQ(write(fd, again.data(), again.size()), static_cast<ssize_t>(again.size()))
            << link;
        Bytes answer;
        EXPECT_TRUE(AwaitFrame(fd, 0x00, std::chrono::seconds(5), &answer)) << link;
        close(fd);
        kill(sim.pid, SIGTERM);
        sim_process_output output;
        EXPECT_EQ(sim_process_finish(&sim, 5000, &output), 0) << link << output.standard_error;
        const std::string record = ReadAll(dir.file("packets"));
        EXPECT_NE(record.find("frames=1 requests=2"), std::string::npos) << link << record;
        if (std::string(link) == "--tcp") {
            EXPECT_NE(record.find("link closed after"), std::string::npos) << record;
        }
    }
}

TEST(ChipModel, AnswersTheStartUpAndChecksWhatItIsSent)
{
    TpChipScenario s;
    s.revision = 0x200D87F1;
    TpChipModel chip(s);
    Bytes out;
    chip.Feed(Request(0x40, 0, 0).data(), 8, 100, &out);
    std::vector<ChipFrame> got = Frames(out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].address, 0x40);
    EXPECT_EQ(got[0].words, std::vector<uint32_t>{0x200D87F1});
    // Status: change list and four NVRAM words whose CRC byte makes the block valid.
    out.clear();
    const Bytes status = DaemonFrame(0x6F, 58, 0, {0});
    chip.Feed(status.data(), status.size(), 110, &out);
    got = Frames(out);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].id, 0x1F);
    uint8_t block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(got[1 + i / 4].words[0] >> (8 * (i % 4)));
    const uint8_t stored = block[9];
    block[9] = 0;
    EXPECT_EQ(static_cast<uint8_t>(stored ^ TpMeCrc8::Of(block, 16)), 0xED);
    // A wrong CRC and a gap in the sequence are counted; the frames after them still count.
    Bytes broken = DaemonFrame(0x6F, 43, 1, {16});
    broken[broken.size() - 2] ^= 0xFF;
    const Bytes gap = DaemonFrame(0x6F, 43, 5, {16});
    out.clear();
    chip.Feed(broken.data(), broken.size(), 120, &out);
    chip.Feed(gap.data(), gap.size(), 130, &out);
    EXPECT_EQ(chip.GetCounters().crcErrors, 1u);
    EXPECT_EQ(chip.GetCounters().seqErrors, 1u);
    got = Frames(out);
    ASSERT_EQ(got.size(), 1u) << "the capture answers only the good frame";
    EXPECT_EQ(got[0].words.size(), 5u);
    EXPECT_EQ(got[0].words[0], 1u) << "a valid capture";
}

TEST(ChipModel, HeartbeatOnThePeriodItIsGiven)
{
    TpChipModel chip(TpChipScenario{});
    Bytes out;
    chip.Feed(Request(0x40, 0, 0).data(), 8, 0, &out);
    EXPECT_EQ(chip.Tick(500, &out), -1) << "no heartbeat before it is started";
    out.clear();
    const Bytes start = DaemonFrame(0x6F, 2, 0, {1 | (0xFFFF << 8)});
    chip.Feed(start.data(), start.size(), 1000, &out);
    EXPECT_EQ(chip.HeartbeatPeriodMs(), 1000u);
    EXPECT_EQ(chip.Tick(1500, &out), 500);
    EXPECT_TRUE(out.empty());
    chip.Tick(2000, &out);
    chip.Tick(3000, &out);
    std::vector<ChipFrame> beats = Frames(out);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[0].id, 0x0B);
    EXPECT_EQ(beats[1].words[1] - beats[0].words[1], 1000u) << "chip ms one period apart";
    // A new phase puts the heartbeat on it, wherever in the period the command came (the
    // engine keeps its measurement epochs on that grid); a heartbeat the program emits late
    // still carries the chip time it was due at, and the next keeps the grid.
    out.clear();
    const Bytes phase = DaemonFrame(0x6F, 2, 1, {1 | (100 << 8)});
    chip.Feed(phase.data(), phase.size(), 3250, &out);
    EXPECT_EQ(chip.Tick(3260, &out), 840);
    chip.Tick(4100, &out);
    chip.Tick(5180, &out);
    EXPECT_EQ(chip.Tick(5200, &out), 900);
    chip.Tick(6100, &out);
    beats = Frames(out);
    ASSERT_EQ(beats.size(), 3u);
    EXPECT_EQ(beats[0].words[1], 4100u);
    EXPECT_EQ(beats[1].words[1], 5100u);
    EXPECT_EQ(beats[2].words[1], 6100u);
    // Standby stops it and is acknowledged.
    out.clear();
    const Bytes standby = DaemonFrame(0x6F, 27, 2, {0x5A5AC3C3});
    chip.Feed(standby.data(), standby.size(), 6200, &out);
    ASSERT_EQ(Frames(out).size(), 1u);
    EXPECT_EQ(Frames(out)[0].words[0], 1u);
    EXPECT_FALSE(chip.HeartbeatRunning());
}

namespace {

// Reads the chip's boot-phase messages with the engine's own parser.
struct MeifReader : TpHsm {
    TpMeMeifParser* parser = nullptr;
    std::vector<std::vector<uint8_t>> messages;
    MeifReader() : TpHsm(&Initial) { Init(); }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Got);
        return nullptr;
    }
    static TpHsmState Got(TpHsm* me, const TpHsmEvent* e)
    {
        auto* self = static_cast<MeifReader*>(me);
        if (e->sig == AI2AI_MEIF_MESSAGE) {
            const uint8_t* m = self->parser->GetMessage();
            self->messages.emplace_back(m, m + self->parser->GetMessageLength());
            return nullptr;
        }
        return &TpHsm::Top;
    }
};

// What the daemon's side of the message protocol writes.
struct Wire : TpMePeLink {
    Bytes bytes;
    void WriteToChip(const uint8_t* b, uint16_t n) override { bytes.insert(bytes.end(), b, b + n); }
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t) override
    { }
    void SetSignalRanges(const uint8_t*, const uint8_t*) override { }
    void SetChannelCounts(uint16_t, uint16_t) override { }
    void AsicStopped() override { }
    void OnCommBreakdown() override { }
    void OnAsicMismatch() override { }
    void SetSIGMeasuement(const TpMeas&) override { }
};

} // namespace

TEST(ChipModel, BootPhaseChipAnnouncesItselfAndAcknowledgesRecords)
{
    PublishedLog log{0xFF, 0x1};
    TpHsm::FillReservedEvents();
    TpChipScenario s;
    s.bootPhase = true;
    s.bootWord30 = 6;
    s.bootWord32 = 0x0D0025FF;
    TpChipModel chip(s);
    Bytes out;
    const Bytes autobaud(20, 0x80);
    chip.Feed(autobaud.data(), autobaud.size(), 0, &out);
    MeifReader reader;
    TpMeMeifParser parser(&reader, nullptr);
    reader.parser = &parser;
    parser.Receive(out.data(), static_cast<uint32_t>(out.size()));
    ASSERT_EQ(reader.messages.size(), 2u);
    const std::vector<uint8_t>& config = reader.messages[1];
    EXPECT_EQ(config[0], TP_MEIF_CONFIG_VALUES);
    EXPECT_EQ(config[30] | (config[31] << 8), 6);
    EXPECT_EQ(config[32] | (config[33] << 8) | (config[34] << 16) | (config[35] << 24), 0x0D0025FF);
    // A patch record with the right serial is acknowledged; a wrong serial is refused.
    Wire wire;
    TpMeMeifParser daemon(nullptr, &wire);
    EXPECT_EQ(1, daemon.SendPatchMsg(2, 0));
    daemon.SetSerial(7);
    EXPECT_EQ(1, daemon.SendPatchMsg(2, 1));
    out.clear();
    chip.Feed(wire.bytes.data(), wire.bytes.size(), 10, &out);
    reader.messages.clear();
    parser.Receive(out.data(), static_cast<uint32_t>(out.size()));
    ASSERT_EQ(reader.messages.size(), 2u);
    EXPECT_EQ(reader.messages[0][0], TP_MEIF_ACK);
    EXPECT_EQ(reader.messages[0][5], 1) << "acknowledges serial 1";
    EXPECT_EQ(reader.messages[1][0], TP_MEIF_NACK);
    EXPECT_EQ(reader.messages[1][6], 0) << "unexpected serial";
}

TEST(ChipModel, AlmanacSkyIsPlausible)
{
    TpChipScenario s;
    TpChipModel chip(s);
    const std::vector<TpChipSatView> views = chip.VisibleSatellites(s.gpsTowS);
    EXPECT_GE(views.size(), 4u);
    for (const TpChipSatView& v : views) {
        EXPECT_GE(v.elevationDeg, 5.0);
        EXPECT_LE(v.elevationDeg, 90.0);
        EXPECT_LT(std::fabs(v.dopplerHz), 5000.0) << "GPS Dopplers stay within +-5 kHz";
    }
}

TEST(ChipModel, OrbitLinesFlyKeplerianSatellites)
{
    // A circular equatorial orbit placed over a receiver on the equator at longitude 0 at the
    // reference time: straight overhead, at the orbit radius less the earth's radius, with no
    // radial motion (only the receiver clock's drift shows as Doppler). The signal received
    // then left the satellite a transit earlier, a few hundred metres back along its orbit and
    // the earth turned under it meanwhile: overhead within 0.001 degree, radial motion within
    // 0.03 m/s. The orbit line's other satellites are the only sky; bad orbit lines are
    // refused.
    constexpr double kOmegaE = 7.2921151467e-5;
    constexpr double kA = 26559700.0;
    const double toa = 345600.0;
    char text[512];
    snprintf(text, sizeof text,
        "receiver 0 0 0\nclock 0 100\ntime 2200 345600\n"
        "orbit 5 2200 %.1f 0 0 0 %.10f 0 0 %.17g\norbit 9 2200 %.1f 0 0.9599 0 %.10f 1 0 2\n",
        toa, std::sqrt(kA), kOmegaE * toa, toa, std::sqrt(kA));
    TpChipScenario s;
    std::string error;
    ASSERT_TRUE(TpChipReadScenario(text, &s, &error)) << error;
    ASSERT_EQ(s.orbits.size(), 2u);
    TpChipModel chip(s);
    const TpChipSatTruth t = chip.Truth(5, toa);
    EXPECT_NEAR(t.elevationDeg, 90.0, 1e-3);
    // The range carries the zenith troposphere of a standard atmosphere at sea level on the
    // equator: 2.313 m dry and 0.086 m wet.
    EXPECT_NEAR(t.pseudorangeS * 299792458.0, kA - 6378137.0 + 2.40, 0.2);
    EXPECT_NEAR(t.tropoM, 2.40, 0.01);
    EXPECT_NEAR(t.doppler, -100e-9, 1e-10);
    EXPECT_FALSE(chip.Truth(1, toa).visible) << "the built-in sky is gone";
    EXPECT_EQ(chip.LastPrn(), 9);
    for (const char* bad : {"orbit 5 2200 0 0 0 0 0 0 0 0\n", "orbit 40 2200 0 0 0 0 5153 0 0 0\n",
             "orbit 5 2200 0 0\n"}) {
        TpChipScenario u;
        EXPECT_FALSE(TpChipReadScenario(bad, &u, &error)) << bad;
    }
}

TEST(ChipModel, SatelliteTruthHoldsTogether)
{
    // The pseudorange changes by minus the Doppler (both include the clock drift), the code
    // phase is the pseudorange's part below a millisecond, and a satellite below the horizon
    // has no signal.
    TpChipScenario s;
    s.clockBiasNs = 250000.0;
    s.clockDriftPpb = 800.0;
    TpChipModel chip(s);
    int visible = 0;
    for (int prn = 1; prn <= 24; ++prn) {
        const TpChipSatTruth a = chip.Truth(prn, s.gpsTowS);
        const TpChipSatTruth b = chip.Truth(prn, s.gpsTowS + 1.0);
        if (!a.visible) {
            EXPECT_LE(a.signalDbm, -190.0);
            continue;
        }
        ++visible;
        const double rate = b.pseudorangeS - a.pseudorangeS;
        EXPECT_NEAR(rate, -(a.doppler + b.doppler) / 2, 2e-11) << prn;
        EXPECT_NEAR(a.pseudorangeS, 0.07 + 250e-6, 0.02) << prn;
        EXPECT_NEAR(a.codePhaseMs, std::fmod(a.pseudorangeS * 1000.0, 1.0), 1e-12);
        EXPECT_LE(a.signalDbm, -125.0);
        EXPECT_GE(a.signalDbm, -137.0);
    }
    EXPECT_GE(visible, 4);
    // The drift moves every Doppler by the same amount.
    TpChipScenario still = s;
    still.clockDriftPpb = 0.0;
    TpChipModel other(still);
    const TpChipSatTruth x = chip.Truth(3, s.gpsTowS), y = other.Truth(3, s.gpsTowS);
    EXPECT_NEAR(y.doppler - x.doppler, 800e-9, 1e-15);
}

// The world's atmosphere against worked values of its published formulas: Saastamoinen's zenith
// delay of the standard atmosphere (1013.25 hPa, 288.15 K, 50 % humidity at sea level: 2.307 m
// dry at 45 degrees, 0.086 m wet; at 520 m 952.3 hPa and 284.77 K: 2.168 m and 0.050 m at
// 48.137 N; at 3000 m the standard atmosphere's 701.0 hPa), the mapping 1.001 / sqrt(0.002001 + sin^2 el), and the broadcast ionosphere model
// (its 5-ns floor times the obliquity 1 + 16 (0.53 - el)^3, el in semicircles, and at 14:00 local
// time at the pierce point the full amplitude on top).
TEST(ChipAtmosphere, DelaysFollowTheirFormulasWorkedValues)
{
    struct Zenith {
        double latDeg, heightM, dryM, wetM;
    };
    for (const Zenith& z : {Zenith{45.0, 0.0, 2.3070, 0.0860}, Zenith{0.0, 0.0, 2.3131, 0.0862},
             Zenith{48.137, 520.0, 2.1679, 0.0500}, Zenith{45.0, 3000.0, 1.5975, 0.0035}}) {
        const TpChipZenithDelay got = TpChipTropoZenith(z.latDeg, z.heightM);
        EXPECT_NEAR(got.dryM, z.dryM, 0.002) << z.latDeg << " " << z.heightM;
        EXPECT_NEAR(got.wetM, z.wetM, 0.002) << z.latDeg << " " << z.heightM;
    }
    const double sea = TpChipTropoDelayM(45.0, 0.0, 90.0);
    EXPECT_GT(sea, 2.3);
    EXPECT_LT(sea, 2.4);
    struct Mapping {
        double elevationDeg, factor;
    };
    for (const Mapping& m : {Mapping{90.0, 1.0000}, Mapping{30.0, 1.9940}, Mapping{10.0, 5.5823},
             Mapping{5.0, 10.218}, Mapping{0.0, 22.377}, Mapping{-3.0, 22.377}})
        EXPECT_NEAR(TpChipTropoMapping(m.elevationDeg), m.factor, 0.001) << m.elevationDeg;
    EXPECT_NEAR(TpChipTropoDelayM(48.137, 520.0, 5.5) / TpChipTropoDelayM(48.137, 520.0, 90.0),
        TpChipTropoMapping(5.5), 1e-12);

    constexpr double kFloorM = 5e-9 * 299792458.0;
    const std::array<int8_t, 4> none{}, alpha0{{100, 0, 0, 0}};
    // Zenith (obliquity 1.000432) and 5 degrees (3.0267) at any time with no amplitude.
    EXPECT_NEAR(TpChipBroadcastIonoDelayM(none, none, 48.137, 11.575, 90.0, 0.0, 240000.0),
        kFloorM * 1.000432, 1e-4);
    EXPECT_NEAR(TpChipBroadcastIonoDelayM(none, none, 48.137, 11.575, 5.0, 120.0, 240000.0),
        kFloorM * 3.0267, 2e-3);
    // Overhead on the equator at longitude 0, 14:00 at the pierce point: 100 x 2^-30 s more;
    // five hours later (beyond a quarter of the 72000-s shortest period) only the floor.
    const double day = TpChipBroadcastIonoDelayM(alpha0, none, 0.0, 0.0, 90.0, 0.0, 50400.0);
    EXPECT_NEAR(day, (5e-9 + 100.0 * std::ldexp(1.0, -30)) * 1.000432 * 299792458.0, 1e-3);
    EXPECT_NEAR(day, 29.43, 0.01);
    EXPECT_NEAR(TpChipBroadcastIonoDelayM(alpha0, none, 0.0, 0.0, 90.0, 0.0, 50400.0 + 18000.0),
        kFloorM * 1.000432, 1e-4);
}

// The chip's ranges carry the atmosphere: the troposphere of the receiver's height on code and
// carrier alike (its Doppler follows the delay's change; "troposphere off" takes it away), and
// with broadcast ionosphere terms the broadcast model's delay on the code only: the carrier
// runs ahead of the code by twice the delay's change.
TEST(ChipAtmosphere, RangesCarryTheTroposphereAndTheBroadcastIonosphere)
{
    std::string error;
    TpChipScenario dry, off, iono;
    ASSERT_TRUE(TpChipReadScenario("time 2400 345600\n", &dry, &error)) << error;
    ASSERT_TRUE(TpChipReadScenario("time 2400 345600\ntroposphere off\n", &off, &error)) << error;
    ASSERT_TRUE(
        TpChipReadScenario("time 2400 345600\niono 12 8 -64 -64 80 0 -64 0\n", &iono, &error))
        << error;
    EXPECT_TRUE(dry.troposphere);
    EXPECT_FALSE(dry.ionoBroadcast);
    EXPECT_FALSE(off.troposphere);
    EXPECT_TRUE(iono.ionoBroadcast);
    EXPECT_FALSE(TpChipReadScenario("troposphere maybe\n", &off, &error));
    const TpChipModel withTropo(dry), without(off), withIono(iono);
    constexpr double kC = 299792458.0;
    int low = 0;
    for (int step = 0; step < 24 * 4; ++step) {
        const int prn = step % 24 + 1;
        const double t0 = dry.gpsTowS + (step / 24) * 1800.0;
        const TpChipSatTruth a = withTropo.Truth(prn, t0), b = without.Truth(prn, t0);
        if (!a.visible)
            continue;
        SCOPED_TRACE(::testing::Message() << "PRN " << prn << " at " << a.elevationDeg << " deg");
        const double expected = TpChipTropoDelayM(dry.latDeg, dry.altM, a.elevationDeg);
        EXPECT_NEAR((a.pseudorangeS - b.pseudorangeS) * kC, expected, 1e-3);
        EXPECT_NEAR(a.tropoM, expected, 1e-9);
        EXPECT_EQ(b.tropoM, 0.0);
        low += a.elevationDeg < 15.0 ? 1 : 0;
        // Code and carrier agree on the troposphere's change.
        const TpChipSatTruth a1 = withTropo.Truth(prn, t0 + 1.0);
        EXPECT_NEAR(
            (a1.pseudorangeS - a.pseudorangeS) * kC, -(a.doppler + a1.doppler) / 2 * kC, 0.002);
        // The broadcast ionosphere lengthens the code and leaves the carrier behind it.
        const TpChipSatTruth c = withIono.Truth(prn, t0), c1 = withIono.Truth(prn, t0 + 10.0);
        const double ionoM = TpChipBroadcastIonoDelayM(iono.ionoAlpha, iono.ionoBeta, iono.latDeg,
            iono.lonDeg, c.elevationDeg, c.azimuthDeg, t0);
        EXPECT_GT(ionoM, 1.4);
        EXPECT_NEAR(c.ionoM, ionoM, 0.01);
        EXPECT_NEAR((c.pseudorangeS - a.pseudorangeS) * kC, ionoM, 0.01);
        const double codeRate = (c1.pseudorangeS - c.pseudorangeS) * kC / 10.0;
        const double carrierRate = -(c.doppler + c1.doppler) / 2 * kC;
        EXPECT_NEAR(codeRate - carrierRate, 2.0 * (c1.ionoM - c.ionoM) / 10.0, 0.002);
    }
    EXPECT_GE(low, 1) << "a low satellite shows the mapping";
}

// Binning slot 2 by hand: 5 bins, 2 ms coherent, 250 coherent sums a bin (a dwell of 500 ms),
// a frequency step of stepCounts x 256 NCO counts, threshold 7. At a 16.368 MHz sample clock
// 97000 counts are 370 Hz.
constexpr uint32_t kStep = 97000;
Bytes BinSlotFrame(
    uint32_t slot, uint32_t bins, uint32_t stepCounts, uint32_t sums = 250, uint32_t threshold = 7)
{
    std::vector<uint32_t> w(6, 0);
    w[0] = slot << 28;
    w[2] = (bins << 24) | ((2u - 1) << 16) | (sums - 1);
    w[3] = stepCounts * 256;
    w[4] = threshold << 28;
    return DaemonFrame(0x6F, 4, 1, w);
}

struct ChannelReport {
    uint32_t code;
    std::vector<uint32_t> words;
    uint8_t seq = 0;
    uint64_t atMs = 0; // the tick that sent it (RunChip's own reports)
};

std::vector<ChannelReport> RunChip(TpChipModel& chip, uint64_t from, uint64_t to)
{
    std::vector<ChannelReport> got;
    Bytes out;
    std::vector<std::pair<size_t, uint64_t>> ticks; // where each tick's bytes start
    for (uint64_t t = from; t <= to; ++t) {
        ticks.emplace_back(out.size(), t);
        chip.Tick(t, &out);
    }
    for (size_t i = 0; i + 7 < out.size();) {
        uint64_t atMs = from;
        for (const auto& [offset, t] : ticks)
            if (offset <= i)
                atMs = t;
        const size_t words = out[i + 1] + 1u;
        const uint8_t a = out[i + 3] & 0x3F, id = out[i + 4];
        std::vector<uint32_t> w;
        for (size_t k = 0; k < words; ++k)
            w.push_back(out[i + 6 + 4 * k] | (out[i + 7 + 4 * k] << 8) | (out[i + 8 + 4 * k] << 16)
                | (static_cast<uint32_t>(out[i + 9 + 4 * k]) << 24));
        uint32_t code = id == 0xFF ? 0x2200 | (w[0] & 0xFF)
            : a >= 0x20            ? 0x2100u | id
                                   : ((0x80u | static_cast<uint32_t>(words)) << 8) | id;
        if (a != 0x2F)
            got.push_back({code, w, out[i + 5], atMs});
        i += 6 + 4 * words + 2;
    }
    return got;
}

TEST(ChipModel, BinningFindsASatelliteOnlyInsideItsBins)
{
    TpChipScenario s;
    s.sampleHz = 16368000.0;
    s.ifHz = -1020000.0;
    s.smartBinning = true;
    TpChipModel chip(s);
    Bytes out;
    const Bytes slot = BinSlotFrame(2, 5, kStep);
    chip.Feed(slot.data(), slot.size(), 0, &out);
    int prn = 0;
    for (const TpChipSatView& v : chip.VisibleSatellites(s.gpsTowS))
        if (prn == 0 && v.elevationDeg > 30)
            prn = v.prn;
    ASSERT_NE(prn, 0);
    const TpChipSatTruth truth = chip.TruthAtChipMs(prn, 10);
    // A program whose centre sits one bin step above the truth: the truth lies in bin 2 (one
    // step below the centre).
    const uint32_t centre = chip.DopplerToNco(truth.doppler) + kStep;
    const uint32_t w1 = (2u << 28) | (0u << 24) | (static_cast<uint32_t>(prn) << 16);
    const Bytes program = DaemonFrame(0x24, 3, 0, {centre, w1});
    chip.Feed(program.data(), program.size(), 10, &out);
    std::vector<ChannelReport> got = RunChip(chip, 10, 2000);
    ASSERT_EQ(got.size(), 22u);
    int best = -1;
    uint32_t bestSnr = 0;
    // The five bins integrate side by side over the slot's dwell (250 sums of 2 ms): every bin's
    // report, with the dwell's end as its chip time, the end of the bins and the trigger leave
    // together when it ends, 500 ms after the program.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(got[i].atMs, 510u) << i;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].code, 0x211Eu);
        EXPECT_EQ((got[i].words[0] >> 8) & 0xFF, static_cast<uint32_t>(i));
        EXPECT_EQ(got[i].words[1], 510u) << i;
        if ((got[i].words[0] & 0xFF) > bestSnr)
            bestSnr = got[i].words[0] & 0xFF, best = i;
        // The code peak where the code epoch lies at the report's chip time.
        const double halfChips = chip.TruthAtChipMs(prn, 510).codePhaseMs * 2046.0;
        EXPECT_NEAR(got[i].words[2], halfChips, 1.0);
    }
    EXPECT_EQ(best, 2) << "bin 2 lies one step below the centre";
    EXPECT_GE(bestSnr, 20u);
    EXPECT_EQ(got[5].code, 0x8323u);
    EXPECT_EQ(got[6].code, 0x2106u);
    // The zoom stages: SNR, zoomed vector, register window with the truth's carrier word and
    // the code peak in zoom samples (5 per chip, offset 275), twice around two triggers.
    const std::vector<uint32_t> stages
        = {0x210D, 0x8723, 0x890D, 0x2106, 0x2106, 0x210D, 0x8723, 0x890D};
    for (size_t i = 0; i < stages.size(); ++i)
        EXPECT_EQ(got[7 + i].code, stages[i]) << i;
    // Each zoom stage reports the SNR of its own integration (50 sums of 1 ms), as a linear
    // ratio: read as 20 log10 through the strength table's row for 1 ms coherent and less than
    // 100 ms in all (-146, -141, -139, -136, -132, -129, -125 dBm at 7, 15, 20, 25, 30, 35 and
    // 40 dB), it gives the satellite's strength within 1 dB.
    const double zoomDb = 20.0 * std::log10(static_cast<double>(got[7].words[0] & 0xFF));
    const double classDb[7] = {7, 15, 20, 25, 30, 35, 40};
    const double classDbm[7] = {-146, -141, -139, -136, -132, -129, -125};
    double read = classDbm[6];
    for (int k = 0; k < 6; ++k)
        if (zoomDb < classDb[k + 1]) {
            const double f = std::max(0.0, (zoomDb - classDb[k]) / (classDb[k + 1] - classDb[k]));
            read = classDbm[k] + f * (classDbm[k + 1] - classDbm[k]);
            break;
        }
    EXPECT_NEAR(read, chip.TruthAtChipMs(prn, 10 + 500 + 50).signalDbm, 1.0)
        << "zoom SNR " << (got[7].words[0] & 0xFF);
    EXPECT_EQ((got[7].words[0] >> 8) & 0xFF, 0u);
    EXPECT_EQ((got[12].words[0] >> 8) & 0xFF, 1u) << "the second stage's status";
    // The first stage comes 50 ms after the 500-ms dwell that started at 10 ms.
    const TpChipSatTruth atStage = chip.TruthAtChipMs(prn, 10 + 500 + 50);
    EXPECT_EQ(got[9].words[0], chip.DopplerToNco(atStage.doppler));
    EXPECT_NEAR((got[9].words[4] & 0xFFFF) - 275.0, atStage.codePhaseMs * 5115.0, 1.0);
    // The fine stage: the channel restarts just before a code epoch of the signal arrives
    // (seven delays centred on the prompt), then reports the mini vector whose peak is that
    // epoch, energy, fine frequency, bit edges and block power, and ends the stage.
    const std::vector<uint32_t> fine = {0x2106, 0x2100, 0x2102, 0x2103, 0x2104, 0x2105, 0x220B};
    for (size_t i = 0; i < fine.size(); ++i)
        EXPECT_EQ(got[15 + i].code, fine[i]) << i;
    const double restart = (got[15].words[0] - 9) / 16368000.0;
    EXPECT_EQ(got[15].words[1] >> 24, 0x17u) << "seven delays, centred";
    const std::vector<uint32_t>& mini = got[16].words;
    ASSERT_EQ(mini.size(), 7u);
    // The triangle's crossing from its rising taps (0..2) and falling taps (4..6).
    const double slope
        = ((mini[2] - static_cast<double>(mini[0])) - (static_cast<double>(mini[6]) - mini[4]))
        / 4.0;
    const double peak = (static_cast<double>(mini[5]) - mini[1]) / (2.0 * slope);
    const double arrival = restart + peak / 5115000.0;
    const double sent
        = (s.gpsTowS + arrival - chip.Truth(prn, s.gpsTowS + arrival).pseudorangeS) * 1000.0;
    EXPECT_NEAR(sent - std::round(sent), 0.0, 0.1 / 5115.0) << "peak on a code epoch";
    const TpChipSatTruth atFine = chip.Truth(prn, s.gpsTowS + arrival);
    const double ratio
        = got[20].words[1] / (static_cast<double>(got[20].words[2]) - got[20].words[1]);
    EXPECT_NEAR(10.0 * std::log10(ratio) - 140.0, atFine.signalDbm, 0.1);
    EXPECT_LT(std::fabs(static_cast<int32_t>(got[20].words[0]) / 33554.432), 1.0)
        << "within a hertz of the zoom stage's carrier word";

    // The same satellite searched 30 steps (11 kHz) away: every bin is noise and the channel reports no
    // energy; a satellite below the horizon is never found.
    const Bytes far = DaemonFrame(0x24, 3, 0, {centre + 30 * kStep, w1});
    chip.Feed(far.data(), far.size(), 3000, &out);
    got = RunChip(chip, 3000, 5000);
    ASSERT_EQ(got.size(), 7u);
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(got[i].words[0] & 0xFF, 7u);
    EXPECT_EQ(got[6].code, 0x2204u);
    ASSERT_EQ(chip.GetBinRuns().size(), 2u);
    EXPECT_TRUE(chip.GetBinRuns()[0].found);
    EXPECT_FALSE(chip.GetBinRuns()[1].found);
    // The record has a line per search with its outcome, its times and the truth.
    std::vector<std::string> searches;
    for (const std::string& line : chip.TakeRecord())
        if (line.rfind("search ", 0) == 0)
            searches.push_back(line);
    ASSERT_EQ(searches.size(), 2u);
    char truthText[64];
    snprintf(truthText, sizeof truthText, "truth_ppb=%.1f", truth.doppler * 1e9);
    EXPECT_NE(searches[0].find("sv=" + std::to_string(prn) + " class=2 bins=5 found=1 best=2"),
        std::string::npos)
        << searches[0];
    EXPECT_NE(searches[0].find("start_ms=10 end_ms=510"), std::string::npos) << searches[0];
    EXPECT_NE(searches[0].find(truthText), std::string::npos) << searches[0];
    EXPECT_NE(searches[1].find("found=0"), std::string::npos) << searches[1];

    // A QZSS satellite (the alternative code, numbers 20..24 for PRN 193..197) is no GPS
    // satellite of the same number: the scenario has none, so nothing is found, even where a
    // GPS satellite of that number is in view.
    int shared = 0;
    for (const TpChipSatView& v : chip.VisibleSatellites(s.gpsTowS))
        if (shared == 0 && v.prn >= 20 && v.prn <= 24 && v.elevationDeg > 10)
            shared = v.prn;
    ASSERT_NE(shared, 0);
    TpChipModel qzss(s);
    qzss.Feed(slot.data(), slot.size(), 0, &out);
    const uint32_t qzssWord = (2u << 28) | (1u << 23) | (static_cast<uint32_t>(shared) << 16);
    const Bytes qzssProgram = DaemonFrame(
        0x24, 3, 0, {qzss.DopplerToNco(qzss.TruthAtChipMs(shared, 10).doppler), qzssWord});
    qzss.Feed(qzssProgram.data(), qzssProgram.size(), 10, &out);
    RunChip(qzss, 10, 2000);
    ASSERT_EQ(qzss.GetBinRuns().size(), 1u);
    EXPECT_EQ(qzss.GetBinRuns()[0].svId, 173 + shared);
    EXPECT_FALSE(qzss.GetBinRuns()[0].found);

    // Without the engine's radio plan nothing is ever found.
    TpChipScenario noPlan = s;
    noPlan.sampleHz = 0.0;
    TpChipModel blind(noPlan);
    blind.Feed(slot.data(), slot.size(), 0, &out);
    blind.Feed(program.data(), program.size(), 10, &out);
    RunChip(blind, 10, 2000);
    ASSERT_EQ(blind.GetBinRuns().size(), 1u);
    EXPECT_FALSE(blind.GetBinRuns()[0].found);

    // A stop (command 0) on the channel ends a running program: only the kill confirmation
    // follows.
    chip.Feed(program.data(), program.size(), 6000, &out);
    const Bytes stop = DaemonFrame(0x24, 0, 0, {0});
    chip.Feed(stop.data(), stop.size(), 6100, &out);
    got = RunChip(chip, 6100, 9000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 0x2205u);
}

// The engine's FastBin5000 slot (39 bins, 125 sums of 2 ms, threshold 9) with a program
// centred on a satellite's Doppler: bin 0 holds the satellite, and each bin sums its 125 sums
// over the whole 250-ms dwell, so all 39 reports, the end of the bins and the trigger or the
// no-energy report leave together at its end. The statistic of bin 0 is sqrt(125) x C/N0 x
// 2 ms x 2/pi (the power the two-level front end keeps); worked: -140 dBm is C/N0 2511.9 Hz,
// 11.180 x 2511.9 x 0.002 x 0.63662 = 35.76; -145 dBm (794.3 Hz) 11.31; -148 dBm (398.1 Hz)
// 5.67, below the threshold.
TEST(ChipModel, FastBinSlotIntegratesEveryBinOverTheWholeDwell)
{
    struct Case {
        double dbm;
        uint32_t snr;
        bool found;
    } const cases[] = {{-140.0, 36, true}, {-145.0, 11, true}, {-148.0, 6, false}};
    TpChipScenario s;
    s.sampleHz = 16368000.0;
    s.ifHz = -1020000.0;
    int prn = 0;
    for (const TpChipSatView& v : TpChipModel(s).VisibleSatellites(s.gpsTowS))
        if (prn == 0 && v.elevationDeg > 30)
            prn = v.prn;
    ASSERT_NE(prn, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbm);
        s.signalDbm = {{prn, c.dbm}};
        TpChipModel chip(s);
        Bytes out;
        const Bytes slot = BinSlotFrame(4, 39, kStep, 125, 9);
        chip.Feed(slot.data(), slot.size(), 0, &out);
        const uint32_t centre = chip.DopplerToNco(chip.TruthAtChipMs(prn, 10).doppler);
        const Bytes program
            = DaemonFrame(0x24, 3, 0, {centre, (4u << 28) | (static_cast<uint32_t>(prn) << 16)});
        chip.Feed(program.data(), program.size(), 10, &out);
        const std::vector<ChannelReport> got = RunChip(chip, 10, 1500);
        ASSERT_GE(got.size(), 41u);
        for (uint32_t i = 0; i < 41; ++i)
            EXPECT_EQ(got[i].atMs, 260u) << i;
        for (uint32_t i = 0; i < 39; ++i) {
            EXPECT_EQ(got[i].code, 0x2110u) << i;
            EXPECT_EQ((got[i].words[0] >> 8) & 0xFF, i);
        }
        EXPECT_EQ(got[0].words[0] & 0xFF, c.snr);
        EXPECT_EQ(got[39].code, 0x8323u);
        EXPECT_EQ(got[40].code, c.found ? 0x2106u : 0x2204u);
        ASSERT_EQ(chip.GetBinRuns().size(), 1u);
        EXPECT_EQ(chip.GetBinRuns()[0].found, c.found);
    }
}

TEST(ChipModel, HssProgramOnAFoundSbasSatelliteTellsItsSymbolEdge)
{
    // A geostationary SBAS satellite (PRN 124: 5 with the system flag in the program) is found
    // and its fine stage ends. Command 5 then runs the HSS program twice: 2-ms sums started on
    // the found code epoch (start offset 0) and one millisecond later (offset 7). Each run
    // answers 420 ms later with its mini vector (0x2101, packed halves) and its power
    // (0x2105), counting its answers from 0 again after the stage's end report. The run
    // starting on a symbol edge (an even transmit millisecond) holds the satellite's strength,
    // the other half of it.
    TpChipScenario s;
    s.sampleHz = 16368000.0;
    s.ifHz = -1020000.0;
    s.smartBinning = true;
    s.sbas.push_back({124, 15.5});
    TpChipModel chip(s);
    Bytes out;
    const Bytes slot = BinSlotFrame(2, 5, kStep);
    chip.Feed(slot.data(), slot.size(), 0, &out);
    const TpChipSatTruth truth = chip.TruthAtChipMs(124, 10);
    ASSERT_TRUE(truth.visible);
    const uint32_t centre = chip.DopplerToNco(truth.doppler) + kStep;
    const uint32_t w1 = (2u << 28) | (1u << 23) | (5u << 16);
    const Bytes program = DaemonFrame(0x24, 3, 0, {centre, w1});
    chip.Feed(program.data(), program.size(), 10, &out);
    std::vector<ChannelReport> got = RunChip(chip, 10, 2000);
    ASSERT_EQ(got.size(), 22u);
    ASSERT_EQ(chip.GetBinRuns().size(), 1u);
    EXPECT_EQ(chip.GetBinRuns()[0].svId, 124);
    EXPECT_TRUE(chip.GetBinRuns()[0].found);
    ASSERT_EQ(got[15].code, 0x2106u);
    ASSERT_EQ(got[21].code, 0x220Bu);
    // The transmit millisecond of the code epoch the fine stage's restart stands for.
    const double restart = (got[15].words[0] - 9) / 16368000.0;
    double arrival = restart;
    int64_t epochMs = 0;
    for (int i = 0; i < 3; ++i) {
        const double sent = s.gpsTowS + arrival - chip.Truth(124, s.gpsTowS + arrival).pseudorangeS;
        epochMs = static_cast<int64_t>(std::ceil(sent * 1000.0 - 1e-6));
        arrival += (epochMs / 1000.0 - sent);
    }
    std::map<uint32_t, double> ratio; // by start offset
    uint64_t at = 2100;
    for (const uint32_t offset : {0u, 7u}) {
        SCOPED_TRACE(offset);
        const Bytes hss = DaemonFrame(0x24, 5, 0, {6u | (offset << 4) | ((419u - 1) << 18), 129});
        chip.Feed(hss.data(), hss.size(), at, &out);
        got = RunChip(chip, at, at + 600);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].code, 0x2101u);
        EXPECT_EQ(got[1].code, 0x2105u);
        EXPECT_EQ(got[0].seq, 0u);
        EXPECT_NEAR(static_cast<double>(got[0].atMs), at + 420.0, 2.0);
        ASSERT_EQ(got[0].words.size(), 4u);
        // The vector peaks on the prompt (tap 3) of the seven.
        std::vector<double> v;
        for (int j = 0; j < 7; ++j) {
            const uint32_t half = (got[0].words[j / 2] >> (16 * (j % 2))) & 0xFFFF;
            v.push_back(std::ldexp(half >> 5, 21 - static_cast<int>(half & 0x1F)));
        }
        EXPECT_EQ(std::max_element(v.begin(), v.end()) - v.begin(), 3);
        const std::vector<uint32_t>& p = got[1].words;
        ratio[offset] = p[1] / (static_cast<double>(p[2]) - p[1]);
        at += 700;
    }
    const uint32_t onEdge = epochMs % 2 == 0 ? 0u : 7u;
    const uint32_t off = onEdge == 0 ? 7u : 0u;
    EXPECT_NEAR(
        10.0 * std::log10(ratio[onEdge]) - 140.0, chip.TruthAtChipMs(124, at).signalDbm, 0.1);
    EXPECT_NEAR(ratio[onEdge] / ratio[off], 2.0, 0.01);

    // After a GPS satellite's search command 5 finds nothing to run.
    int prn = 0;
    for (const TpChipSatView& v : chip.VisibleSatellites(s.gpsTowS))
        if (prn == 0 && v.elevationDeg > 30)
            prn = v.prn;
    ASSERT_NE(prn, 0);
    const uint32_t gpsCentre = chip.DopplerToNco(chip.TruthAtChipMs(prn, at).doppler);
    const Bytes gps
        = DaemonFrame(0x24, 3, 0, {gpsCentre, (2u << 28) | (static_cast<uint32_t>(prn) << 16)});
    chip.Feed(gps.data(), gps.size(), at, &out);
    ASSERT_FALSE(RunChip(chip, at, at + 2000).empty());
    const Bytes hss = DaemonFrame(0x24, 5, 0, {6u | ((419u - 1) << 18), 129});
    chip.Feed(hss.data(), hss.size(), at + 2001, &out);
    EXPECT_TRUE(RunChip(chip, at + 2001, at + 3000).empty());
}

TEST(ChipModel, BinningFindsAGlonassSatelliteOnItsOwnFrequency)
{
    // A GLONASS satellite on frequency number -3 high over the receiver. A program for that
    // frequency number (GLONASS flag, number in bits 8-15, slot class + 4) centred one step
    // above its carrier word finds it in bin 2, with the code peak in half chips of the
    // 511-chip code and the zoom stages' carrier word on its own carrier; the same program for
    // frequency number -2 finds nothing.
    TpChipScenario s;
    s.sampleHz = 16368000.0;
    s.ifHz = -1020000.0;
    s.smartBinning = true;
    s.glonass.push_back({-3, -20.0, 55.0});
    TpChipModel chip(s);
    Bytes out;
    const Bytes slot = BinSlotFrame(6, 5, kStep);
    chip.Feed(slot.data(), slot.size(), 0, &out);
    const int sv = 59 - 3;
    const double carrier = 1602e6 - 3 * 562.5e3;
    const TpChipSatTruth truth = chip.TruthAtChipMs(sv, 10);
    ASSERT_GT(truth.elevationDeg, 40.0);
    const uint32_t centre = chip.DopplerToNco(truth.doppler, carrier) + kStep;
    auto w1 = [](int k) {
        return (6u << 28) | (static_cast<uint32_t>(static_cast<uint8_t>(k)) << 8) | (1u << 2);
    };
    const Bytes program = DaemonFrame(0x24, 3, 0, {centre, w1(-3)});
    chip.Feed(program.data(), program.size(), 10, &out);
    std::vector<ChannelReport> got = RunChip(chip, 10, 2000);
    ASSERT_EQ(got.size(), 22u);
    int best = -1;
    uint32_t bestSnr = 0;
    for (int i = 0; i < 5; ++i) {
        if ((got[i].words[0] & 0xFF) > bestSnr)
            bestSnr = got[i].words[0] & 0xFF, best = i;
        EXPECT_NEAR(got[i].words[2], truth.codePhaseMs * 1022.0, 1.0);
    }
    EXPECT_EQ(best, 2);
    EXPECT_GE(bestSnr, 20u);
    const TpChipSatTruth atStage = chip.TruthAtChipMs(sv, 10 + 500 + 50);
    EXPECT_EQ(got[9].code, 0x890Du);
    EXPECT_EQ(got[9].words[0], chip.DopplerToNco(atStage.doppler, carrier));
    EXPECT_NEAR((got[9].words[4] & 0xFFFF) - 275.0, atStage.codePhaseMs * 2555.0, 1.0);
    EXPECT_EQ(got[15].code, 0x2106u);
    EXPECT_EQ(got[21].code, 0x220Bu);

    const Bytes other = DaemonFrame(0x24, 3, 0, {centre, w1(-2)});
    chip.Feed(other.data(), other.size(), 3000, &out);
    got = RunChip(chip, 3000, 5000);
    ASSERT_EQ(chip.GetBinRuns().size(), 2u);
    EXPECT_TRUE(chip.GetBinRuns()[0].found);
    EXPECT_EQ(chip.GetBinRuns()[0].svId, sv);
    EXPECT_FALSE(chip.GetBinRuns()[1].found);
}

TEST(ChipProgram, ServesAPtyCheaplyAndWritesItsRecord)
{
    zjx::testing::ScratchDir dir;
    dir.write("chip.scn", "revision 0x200D87F1\nrom none\n");
    sim_process_options options;
    options.argv = {getenv("TPCHIP_SIM"), "--pty", dir.file("port"), "--scenario",
        dir.file("chip.scn"), "--packets", dir.file("packets")};
    sim_process sim;
    ASSERT_EQ(sim_process_start(options, &sim), 0);
    std::string port;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            FILE* f = fopen(dir.file("port").c_str(), "r");
            if (f == nullptr)
                return false;
            char line[128] = {};
            const bool got = fgets(line, sizeof line, f) != nullptr;
            fclose(f);
            port = line;
            return got && port.find('\n') != std::string::npos;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(10)));
    port.erase(port.find('\n'));
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    const double cpuBefore = CpuSeconds(sim.pid);
    Bytes request = Request(0x40, 0, 0);
    const Bytes start = DaemonFrame(0x6F, 2, 0, {1 | (0xFFFF << 8)});
    request.insert(request.end(), start.begin(), start.end());
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // Collect 2.5 s of answers: the revision frame and two heartbeats.
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            uint8_t buffer[256];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
    }
    const double cpuUsed = CpuSeconds(sim.pid) - cpuBefore;
    const std::vector<ChipFrame> frames = Frames(got);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].words[0], 0x200D87F1u);
    EXPECT_EQ(frames[1].id, 0x0B);
    EXPECT_EQ(frames[2].id, 0x0B);
    EXPECT_GE(cpuBefore, 0.0);
    EXPECT_LT(cpuUsed, 0.125) << "well under 5% of one core over 2.5 s of heartbeats";
    close(fd);
    kill(sim.pid, SIGTERM);
    sim_process_output output;
    EXPECT_EQ(sim_process_finish(&sim, 5000, &output), 0);
    FILE* f = fopen(dir.file("packets").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string record;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr)
        record += line;
    fclose(f);
    EXPECT_NE(record.find("rx request addr=0x40 id=0 words=1"), std::string::npos) << record;
    EXPECT_NE(record.find("rx frame addr=0x6f id=2 words=1"), std::string::npos) << record;
    EXPECT_NE(record.find("frames=1 requests=1 crc=0 seq=0 malformed=0"), std::string::npos)
        << record;
}
