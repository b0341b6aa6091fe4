// SUPL sessions of the daemon on the simulated chip, end to end: `tpgpsapp` as a process on the
// chip's link, driven through its LCS socket, with its SUPL adapter configured to the test
// location server over loopback TLS. The server plays a location server that knows the chip's
// sky only as a location server knows it: the broadcast ephemerides (the orbit data sets the
// chip's satellites send, scaled into the assistance fields), the receiver's cell position and
// the time. A SET-based session brings reference time and location, the navigation model and
// acquisition assistance into a cold engine, and its first fix comes sooner than that of the
// same cold start without a server (both on chip time); a SET-assisted session that follows on
// the re-aiding timer asks for measurements, and the server's own least-squares solution over
// the chip's code phases lands within 30 m of the receiver; a network-initiated one from a SUPL
// INIT pushed through the LCS socket carries the INIT's hash and is solved the same way.
#include "sky_daemon.h"

#include "gps_broadcast_eph.h"
#include "normal_equations.h"

#include "rrlp_scenario_values.h"
#include "rrlp_test_util.h"
#include "supl_capture.h"
#include "supl_server_pdus.h"
#include "supl_test_server.h"
#include "zjx/testing/tools.h"

#include "zjx/testing/wait.h"
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace skytest;
using supltest::MessageOf;
using supltest::ServerPdu;
using supltest::SuplPeer;
using supltest::SuplTestServer;
using supltest::TestCertificate;

namespace {

using namespace gps_broadcast;

// The server's ephemerides are the sky's orbits as navigation-model integers
// (gps_broadcast_eph.h).

// ---------------------------------------------------------------------------------------------
// Geodesy of the receiver (WGS-84).

Vec3 Ecef(double latDeg, double lonDeg, double h)
{
    const supl_test::Geodetic g{latDeg, lonDeg, h};
    return supl_test::ecef_of(g);
}

// North and east offset (m) of b from a.
std::array<double, 2> NorthEast(const supl_test::Geodetic& a, const supl_test::Geodetic& b)
{
    const double lat = a.lat * kPi / 180.0;
    return {(b.lat - a.lat) * kPi / 180.0 * 6371000.0,
        (b.lon - a.lon) * kPi / 180.0 * 6371000.0 * std::cos(lat)};
}

// ---------------------------------------------------------------------------------------------
// The location server's view of one daemon and its chip.

struct Rig : SkyDaemon {
    void TestBody() override { }
};

// "rx request addr=0xAA id=0 ..." of the chip's record with address 0 (flags aside).
bool IsRevisionRequest(const std::string& line)
{
    const std::string head = "rx request addr=0x";
    if (line.rfind(head, 0) != 0 || line.find(" id=0 ") == std::string::npos)
        return false;
    return (std::stoul(line.substr(head.size(), 2), nullptr, 16) & 0x3F) == 0;
}

// The daemon's chip starts its clock at the engine's first revision request; the server takes
// GPS time from there (the scenario's time at power-up plus the chip's run time), as a server
// takes it from its own clock. A thread watches the chip's record for that request, woken by
// the record's growth (inotify on its folder).
class ChipClock {
public:
    ChipClock(const std::filesystem::path& packets, unsigned scale) : scale_(scale)
    {
        notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(notify_, 0) << "inotify: " << strerror(errno);
        EXPECT_GE(
            inotify_add_watch(notify_, packets.parent_path().c_str(), IN_MODIFY | IN_CREATE), 0)
            << packets.parent_path() << ": " << strerror(errno);
        thread_ = std::thread([this, packets] {
            std::string pending;
            std::streamoff offset = 0;
            while (!stop_) {
                std::ifstream in(packets);
                if (in && in.seekg(offset)) {
                    char chunk[4096];
                    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
                        pending.append(chunk, static_cast<size_t>(in.gcount()));
                        offset += in.gcount();
                    }
                }
                size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (IsRevisionRequest(line)) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        start_ = std::chrono::steady_clock::now();
                        started_ = true;
                        return;
                    }
                }
                // Until the record grows (or a short bound passes, to see the stop).
                pollfd p{notify_, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    char events[4096];
                    while (read(notify_, events, sizeof events) > 0) { }
                }
            }
        });
    }
    ~ChipClock()
    {
        stop_ = true;
        thread_.join();
        if (notify_ >= 0)
            close(notify_);
    }
    bool started()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    // The next chip second that is a whole multiple of step seconds after `base` (the
    // scenario's time at the chip's start), once the chip's clock reaches it: a reference time
    // in the 80-ms steps of its field then stands for the moment it is sent.
    double NextStep(double base, double step)
    {
        const double due = std::ceil((base + Seconds()) / step) * step;
        EXPECT_TRUE(zjx::testing::wait_until([&] { return base + Seconds() >= due; },
            std::chrono::seconds(5), std::chrono::milliseconds(1)))
            << "the chip's clock reaches " << due;
        return due;
    }
    // Chip seconds since the chip's start (0 before it).
    double Seconds()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_)
            return 0.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count()
            * scale_;
    }

private:
    unsigned scale_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    int notify_ = -1;
    std::thread thread_;
};

// What the server did, for the test to check (written on the server's thread).
struct ServerLog {
    std::mutex mutex;
    std::vector<std::string> messages; // every ULP message the daemon sent, in order
    int assistedSatellites = 0;        // ephemerides sent in the SET-based session
    bool assistanceAcked = false;
    bool solved = false;
    int measured = 0; // satellites of the SET-assisted answer
    Vec3 solution{};
    double residualRmsM = 0.0;
    uint32_t measuredTowMs = 0;
    std::vector<int> measuredPrns;
    // The network-initiated session: its SUPL POS INIT's hash against the SUPL INIT's, and the
    // server's solution of its measurements.
    bool niVerified = false;
    bool niSolved = false;
    Vec3 niSolution{};
    std::string problem;
    // The server's assistance and the SET's measurements, with the fields tshark must read.
    std::vector<std::vector<uint8_t>> pdus;
    std::vector<std::map<std::string, std::string>> fields;
};

std::string Joined(const std::vector<long long>& values)
{
    std::string out;
    for (long long v : values)
        out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

class LocationServer {
public:
    LocationServer(Rig& rig, ChipClock& clock, const TestCertificate& cert, ServerLog& log)
        : rig_(rig),
          clock_(clock),
          log_(log),
          model_(rig.scenario),
          truth_(Ecef(rig.scenario.latDeg, rig.scenario.lonDeg, rig.scenario.altM)),
          server_(&cert, [this](SuplPeer& peer) { Serve(peer); })
    { }
    uint16_t port() const { return server_.port(); }

private:
    // The scenario's week second now, by the chip's clock.
    double Now() { return rig_.scenario.gpsTowS + clock_.Seconds(); }

    bool Read(SuplPeer& peer, std::vector<uint8_t>& pdu, int timeoutMs)
    {
        if (!peer.ReadPdu(pdu, timeoutMs))
            return false;
        std::lock_guard<std::mutex> lock(log_.mutex);
        log_.messages.push_back(MessageOf(pdu));
        return true;
    }
    void Problem(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(log_.mutex);
        if (log_.problem.empty())
            log_.problem = what;
    }

    // The ephemerides of the satellites above 5 degrees at `t`, in the data set each sends then.
    std::vector<BroadcastEph> InView(double t)
    {
        std::vector<BroadcastEph> out;
        for (const TpChipScenario::Orbit& o : rig_.scenario.orbits) {
            BroadcastEph b = Broadcast(model_.LnavOrbit(o.prn, t));
            Vec3 sat{};
            (void)RangeAt(b, rig_.scenario.gpsWeek, t, truth_, &sat);
            if (Elevation(sat, truth_) > 5.0 && out.size() < 16)
                out.push_back(b);
        }
        return out;
    }

    // Acquisition assistance at t at the cell's position: the satellites' geometric Doppler
    // and code phase (zero receiver clock), the widest code window (code 0).
    supl_test::Val Acquisition(const std::vector<BroadcastEph>& sats, double t)
    {
        std::vector<supl_test::Val> elements;
        for (const BroadcastEph& b : sats) {
            if (elements.size() == 14)
                break;
            const double r0 = RangeAt(b, rig_.scenario.gpsWeek, t - 0.5, truth_);
            const double r1 = RangeAt(b, rig_.scenario.gpsWeek, t + 0.5, truth_);
            const double ms = RangeAt(b, rig_.scenario.gpsWeek, t, truth_) / kC * 1e3;
            elements.push_back(
                supl_test::acquisition_element(b.prn, -(r1 - r0) / (kC / kL1Hz), ms, 0));
        }
        return supl_test::acquisition_assist(t, std::move(elements));
    }

    std::string PosPdu(const std::vector<uint8_t>& rrlp)
    {
        return "1 msSUPLPOS\n2 posPayLoad\n3 rrlpPayload = [" + supl_test::hex_of(rrlp) + "]\n";
    }

    void Serve(SuplPeer& peer)
    {
        const int n = sessions_++;
        std::vector<uint8_t> start;
        if (!Read(peer, start, 20000))
            return;
        if (MessageOf(start) == "msSUPLPOSINIT")
            NetworkInitiated(peer, start);
        else if (n == 0)
            SetBased(peer, start);
        else if (n == 1)
            SetAssisted(peer, start);
        else
            peer.Send(ServerPdu("1 msSUPLEND\n", &start));
        peer.WaitClosed(10000);
    }

    // Reference time and location, the navigation model and acquisition assistance.
    void SetBased(SuplPeer& peer, const std::vector<uint8_t>& start)
    {
        using supl_test::seq;
        std::vector<uint8_t> posInit, ack;
        peer.Send(ServerPdu("1 msSUPLRESPONSE\n2 posMethod = 1\n", &start));
        if (!Read(peer, posInit, 10000))
            return Problem("no SUPL POS INIT in the SET-based session");
        if (!WaitFor([&] { return clock_.started(); }, 20000))
            return Problem("the chip had not started when the assistance was due");
        const double t = clock_.NextStep(rig_.scenario.gpsTowS, 0.08);
        const std::vector<BroadcastEph> sats = InView(t);
        std::vector<supl_test::Val> model;
        for (const BroadcastEph& b : sats)
            model.push_back(NavModelElement(b));
        const supl_test::Geodetic cell{
            rig_.scenario.latDeg, rig_.scenario.lonDeg, rig_.scenario.altM};
        const supl_test::Val header = seq("controlHeader", "ControlHeader",
            {supl_test::reference_time(static_cast<int>(rig_.scenario.gpsWeek), t),
                seq("refLocation", "RefLocation",
                    {supl_test::octets("threeDLocation",
                        supl_test::hex_of(supl_test::shape9(cell, 20, 20, 0, 10, 68)))}),
                std::nullopt,
                seq("navigationModel", "NavigationModel", {supl_test::list("navModelList", model)}),
                std::nullopt, std::nullopt, std::nullopt, Acquisition(sats, t), std::nullopt});
        const std::vector<uint8_t> pos = ServerPdu(
            PosPdu(supl_test::encode_rrlp(supl_test::assistance_data(1, header, false))), &start);
        peer.Send(pos);
        {
            std::lock_guard<std::mutex> lock(log_.mutex);
            log_.assistedSatellites = static_cast<int>(sats.size());
            std::vector<long long> ids, iodc, toe, m0;
            for (const BroadcastEph& b : sats) {
                ids.push_back(b.prn - 1);
                iodc.push_back(b.iodc);
                toe.push_back(b.toe16);
                m0.push_back(b.m0);
            }
            log_.pdus.push_back(pos);
            log_.fields.push_back({{"ulp.message", "4"}, {"rrlp.satelliteID", Joined(ids)},
                {"rrlp.ephemIODC", Joined(iodc)}, {"rrlp.ephemToe", Joined(toe)},
                {"rrlp.ephemM0", Joined(m0)},
                {"rrlp.gpsTOW23b", std::to_string(std::lround(t / 0.08) % 7560000)}});
        }
        if (!Read(peer, ack, 10000))
            return Problem("no acknowledgement of the assistance");
        std::lock_guard<std::mutex> lock(log_.mutex);
        log_.assistanceAcked = MessageOf(ack) == "msSUPLPOS";
        peer.Send(ServerPdu("1 msSUPLEND\n", &start));
    }

    // A measure position request (SET-assisted, GPS, one set) with reference time and
    // acquisition assistance; the answer's code phases are solved here and the position goes
    // back in the SUPL END.
    void SetAssisted(SuplPeer& peer, const std::vector<uint8_t>& start)
    {
        using supl_test::enumerated;
        using supl_test::num;
        using supl_test::seq;
        std::vector<uint8_t> posInit;
        peer.Send(ServerPdu("1 msSUPLRESPONSE\n2 posMethod = 0\n", &start));
        if (!Read(peer, posInit, 10000))
            return Problem("no SUPL POS INIT in the SET-assisted session");
        Measure(peer, start, false);
    }

    // A SUPL INIT the test pushed (SET-assisted): its SUPL POS INIT carries the first 64 bits
    // of the HMAC-SHA-1 of the SUPL INIT keyed with the server's name.
    void NetworkInitiated(SuplPeer& peer, const std::vector<uint8_t>& posInit)
    {
        zjx::asn1::ValueTree ulp(20000);
        const int root = supltest::Decode(posInit, ulp);
        const int ver = ulp.find(root, "message.msSUPLPOSINIT.ver");
        std::vector<uint8_t> init;
        {
            std::lock_guard<std::mutex> lock(log_.mutex);
            init = init_;
        }
        unsigned char mac[20];
        unsigned int size = 0;
        HMAC(EVP_sha1(), "localhost", 9, init.data(), init.size(), mac, &size);
        {
            std::lock_guard<std::mutex> lock(log_.mutex);
            log_.niVerified
                = ver >= 0 && ulp.at(ver).bytes == std::string(reinterpret_cast<char*>(mac), 8);
        }
        Measure(peer, posInit, true);
    }

public:
    // The SUPL INIT the test pushes next.
    void ExpectInit(const std::vector<uint8_t>& init)
    {
        std::lock_guard<std::mutex> lock(log_.mutex);
        init_ = init;
    }

private:
    // A measure position request after the SUPL POS INIT; session: the PDU whose SET session
    // id the server's answers carry.
    void Measure(SuplPeer& peer, const std::vector<uint8_t>& start, bool networkInitiated)
    {
        using supl_test::enumerated;
        using supl_test::num;
        using supl_test::seq;
        const double t = clock_.NextStep(rig_.scenario.gpsTowS, 0.08);
        const std::vector<BroadcastEph> sats = InView(t);
        const supl_test::Val assist = seq("gps-AssistData", "GPS-AssistData",
            {seq("controlHeader", "ControlHeader",
                {supl_test::reference_time(static_cast<int>(rig_.scenario.gpsWeek), t),
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, Acquisition(sats, t), std::nullopt})});
        const supl_test::Val request = supl_test::rrlp_pdu(2,
            seq("msrPositionReq", "MsrPosition-Req",
                {seq("positionInstruct", "PositionInstruct",
                     {supl_test::choice(
                          "methodType", seq("msAssisted", "AccuracyOpt", {num("accuracy", 20)})),
                         enumerated("positionMethod", 1, "gps"), num("measureResponseTime", 6),
                         enumerated("useMultipleSets", 1, "oneSet"), std::nullopt}),
                    std::nullopt, std::nullopt, std::nullopt, assist, std::nullopt, std::nullopt,
                    std::nullopt}));
        peer.Send(ServerPdu(PosPdu(supl_test::encode_rrlp(request)), &start));
        // The answer (measurements come once the chip tracks).
        std::vector<uint8_t> answer;
        for (;;) {
            if (!Read(peer, answer, 120000))
                return Problem("no measure position response");
            if (MessageOf(answer) != "msSUPLPOS")
                return Problem("the SET-assisted session ended with " + MessageOf(answer));
            zjx::asn1::ValueTree ulp(20000);
            const int root = supltest::Decode(answer, ulp);
            const int payload = ulp.find(root, "message.msSUPLPOS.posPayLoad.rrlpPayload");
            if (payload < 0)
                return Problem("a SUPL POS without RRLP");
            const std::string& b = ulp.at(payload).bytes;
            const std::vector<uint8_t> rrlp(b.begin(), b.end());
            if (supl_test::component_of(rrlp) == "msrPositionRsp")
                return Solve(peer, start, answer, rrlp, networkInitiated);
            // An acknowledgement or a protocol error: wait for the measurements.
        }
    }

    void Solve(SuplPeer& peer, const std::vector<uint8_t>& start, const std::vector<uint8_t>& pos,
        const std::vector<uint8_t>& rrlp, bool networkInitiated)
    {
        zjx::asn1::ValueTree tree(20000);
        const int root = supl_test::decode_rrlp(rrlp, tree);
        const int set = tree.find(root, "component.msrPositionRsp.gps-MeasureInfo.gpsMsrSetList.1");
        if (set < 0)
            return Problem("a measure position response without measurements: " + tree.print(root));
        // The full time of week of the measurement from its four-hour remainder.
        const double now = Now();
        const double towMod = supl_test::at(tree, set, "gpsTOW") / 1000.0;
        const double block = std::floor(now / 14400.0) * 14400.0;
        double tow = block + towMod;
        if (tow > now + 7200.0)
            tow -= 14400.0;
        struct Meas {
            BroadcastEph eph;
            double fracMs;
        };
        std::vector<Meas> meas;
        std::vector<long long> ids, whole, frac;
        const int list = tree.find(set, "gps-msrList");
        for (int e = tree.first_child(list); e >= 0; e = tree.next_sibling(e)) {
            const int prn = static_cast<int>(supl_test::at(tree, e, "satelliteID")) + 1;
            ids.push_back(prn - 1);
            whole.push_back(supl_test::at(tree, e, "wholeChips"));
            frac.push_back(supl_test::at(tree, e, "fracChips"));
            const double chips = static_cast<double>(whole.back()) + frac.back() / 1024.0;
            meas.push_back({Broadcast(model_.LnavOrbit(prn, tow)), chips / 1023.0});
        }
        {
            std::lock_guard<std::mutex> lock(log_.mutex);
            for (long long id : ids)
                if (!networkInitiated)
                    log_.measuredPrns.push_back(static_cast<int>(id) + 1);
            log_.pdus.push_back(pos);
            log_.fields.push_back({{"ulp.message", "4"}, {"rrlp.satelliteID", Joined(ids)},
                {"rrlp.wholeChips", Joined(whole)}, {"rrlp.fracChips", Joined(frac)},
                {"rrlp.gpsTOW", std::to_string(supl_test::at(tree, set, "gpsTOW"))}});
        }
        // The cell's position 2 km north-east of the receiver is the server's first guess; the
        // whole milliseconds of each range follow from it, relative to the first satellite (the
        // receiver's clock offset is common to all).
        const double lat = rig_.scenario.latDeg + 1414.0 / 6371000.0 * 180.0 / kPi;
        const double lon = rig_.scenario.lonDeg
            + 1414.0 / (6371000.0 * std::cos(rig_.scenario.latDeg * kPi / 180.0)) * 180.0 / kPi;
        Vec3 p = Ecef(lat, lon, rig_.scenario.altM);
        const uint32_t week = rig_.scenario.gpsWeek;
        std::vector<double> pr(meas.size());
        const double cMs = kC * 1e-3;
        double ref = 0.0;
        for (size_t i = 0; i < meas.size(); ++i) {
            const double predicted = RangeAt(meas[i].eph, week, tow, p) / cMs;
            if (i == 0)
                ref = predicted - meas[i].fracMs;
            const double whole = std::round(predicted - meas[i].fracMs - (ref - std::round(ref)));
            pr[i] = (whole + meas[i].fracMs) * cMs;
        }
        double bias = 0.0, rms = 0.0;
        for (int iteration = 0; iteration < 10 && meas.size() >= 4; ++iteration) {
            tpshell::NormalEquations4 eq;
            double sum = 0.0;
            for (size_t i = 0; i < meas.size(); ++i) {
                Vec3 sat{};
                const double range = RangeAt(meas[i].eph, week, tow, p, &sat);
                const double row[4] = {
                    (p[0] - sat[0]) / range, (p[1] - sat[1]) / range, (p[2] - sat[2]) / range, 1.0};
                const double residual = pr[i] - range - bias;
                sum += residual * residual;
                eq.Add(row, residual);
            }
            rms = std::sqrt(sum / static_cast<double>(meas.size()));
            eq.Solve();
            const double* z = eq.z;
            for (int k = 0; k < 3; ++k)
                p[k] += z[k];
            bias += z[3];
        }
        const supl_test::Geodetic g = supl_test::geodetic_of(p);
        {
            std::lock_guard<std::mutex> lock(log_.mutex);
            if (networkInitiated) {
                log_.niSolution = p;
                log_.niSolved = meas.size() >= 4;
            } else {
                log_.measured = static_cast<int>(meas.size());
                log_.measuredTowMs = static_cast<uint32_t>(std::llround(tow * 1000.0));
                log_.solution = p;
                log_.residualRmsM = rms;
                log_.solved = meas.size() >= 4;
            }
        }
        char end[512];
        snprintf(end, sizeof end,
            "1 msSUPLEND\n2 position\n3 timestamp = '261219170405Z'\n3 positionEstimate\n"
            "4 latitudeSign = %d\n4 latitude = %ld\n4 longitude = %ld\n4 uncertainty\n"
            "5 uncertaintySemiMajor = 10\n5 uncertaintySemiMinor = 10\n"
            "5 orientationMajorAxis = 0\n",
            g.lat < 0 ? 1 : 0, std::lround(std::fabs(g.lat) / 90.0 * 8388608.0),
            std::lround(g.lon / 360.0 * 16777216.0));
        peer.Send(ServerPdu(end, &start));
    }

    Rig& rig_;
    ChipClock& clock_;
    ServerLog& log_;
    TpChipModel model_;
    Vec3 truth_;
    std::atomic<int> sessions_{0};
    std::vector<uint8_t> init_;
    SuplTestServer server_;
};

// The first valid report of a periodic session on the daemon's LCS socket: chip seconds from
// the request (negative when none came within the bound).
double FirstFix(Rig& rig, int boundS, Reported* fix)
{
    const auto requested = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.client->Write(Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
    lcstest::Event event;
    while (std::chrono::steady_clock::now() < requested + std::chrono::seconds(boundS)) {
        if (!rig.client->Receive(&event, nullptr, 500) || event.id != LCSAPI_ONPOSITION)
            continue;
        if (event.payloads.size() < 2
            || event.payloads[1].size() != static_cast<size_t>(LCSAPI_LOCATION_SIZE))
            continue;
        *fix = ReadLocation(event.payloads[1]);
        if (fix->valid)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - requested)
                       .count()
                * rig.timeScale;
    }
    return -1.0;
}

double HorizontalError(const TpChipScenario& s, double latDeg, double lonDeg)
{
    const auto ne = NorthEast({s.latDeg, s.lonDeg, 0}, {latDeg, lonDeg, 0});
    return std::hypot(ne[0], ne[1]);
}

// One cold start of the same sky without a server and one with the SUPL adapter pointed at the
// test location server, side by side (each its own chip and daemon, one data folder each).
TEST(SuplOnTheChip, SetBasedAssistanceShortensTheFirstFixAndSetAssistedMeasurementsLocateTheSet)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    Rig plain, assisted;
    ChipClock clock(assisted.dir / "packets", assisted.timeScale);
    TestCertificate cert("localhost", assisted.dir / "server.pem");
    ServerLog served;
    LocationServer server(assisted, clock, cert, served);

    ASSERT_NO_FATAL_FAILURE(plain.Launch(false));
    ASSERT_NO_FATAL_FAILURE(assisted.Launch(false,
        "acSuplServer=\"localhost\" SuplPort=\"" + std::to_string(server.port())
            + "\" tlsCertPath=\"" + cert.path()
            + "\" arp-supl-enable=\"true\" ReAidingIntervalSec=\"6\" SuplFixedMCC=\"244\" "
              "SuplFixedMNC=\"5\" SuplFixedLAC=\"4660\" SuplFixedCellID=\"22136\""));
    // The platform's SUPL settings: TLS, the SET's capabilities (SET-assisted, SET-based,
    // autonomous) and its IMSI.
    const uint8_t caps[LCSAPI_CAPABILITIES_SIZE] = {1, 1, 1, 0, 0, 0, 0};
    uint8_t setId[LCSAPI_SETID_SIZE] = {3, 0, 0, 0, 0x42, 0x54, 0x10, 0x32, 0x54, 0x76, 0x98, 0xF0};
    ASSERT_TRUE(assisted.client->Write(Msg(SUPLAPI_SETTLS).Int(1).bytes));
    ASSERT_TRUE(assisted.client->Write(Msg(SUPLAPI_SETCAPABILITIES).Data(caps, sizeof caps).bytes));
    ASSERT_TRUE(assisted.client->Write(Msg(SUPLAPI_SETID).Data(setId, sizeof setId).bytes));

    Reported plainFix, assistedFix;
    double plainS = -1.0, assistedS = -1.0;
    std::atomic<bool> plainDone{false};
    std::thread other([&] {
        plainS = FirstFix(plain, 240, &plainFix);
        plainDone = true;
    });
    assistedS = FirstFix(assisted, 240, &assistedFix);
    // The assisted client reads its events while the plain one still waits for its fix.
    (void)WaitFor(
        [&] {
            assisted.Drain();
            return plainDone.load();
        },
        300000);
    other.join();
    int ephemerides = 0;
    bool acked = false;
    {
        std::lock_guard<std::mutex> lock(served.mutex);
        ephemerides = served.assistedSatellites;
        acked = served.assistanceAcked;
    }
    printf("time to first fix (chip time): %.1f s without assistance, %.1f s with the server's "
           "(%d ephemerides)\n",
        plainS, assistedS, ephemerides);
    ASSERT_GT(assistedS, 0.0) << "no fix with the server's assistance";
    ASSERT_GT(plainS, 0.0) << "no fix without assistance";
    EXPECT_LT(assistedS, plainS);
    // Both first fixes near the receiver. The assisted one stands on the server's reference
    // time until the chip's subframes give the time (its ranges move up to 800 m/s for every
    // second the time is off, and a loaded machine delays the message), so the bound is wide.
    for (const auto& [name, fix] : {std::pair{"assisted", assistedFix}, {"plain", plainFix}}) {
        const double error = HorizontalError(assisted.scenario, fix.latitude, fix.longitude);
        printf("%s first fix: %u satellites, %.1f m from the receiver, stated %u m\n", name,
            fix.used, error, fix.accuracy);
        EXPECT_LT(error, 100.0) << name;
        EXPECT_EQ(fix.week % 1024, assisted.scenario.gpsWeek % 1024) << name;
    }
    EXPECT_TRUE(acked);
    EXPECT_GE(ephemerides, 4);

    // The re-aiding timer's next session: the server chooses SET-assisted. The client reads
    // its events meanwhile, as the platform's HAL does.
    ASSERT_TRUE(WaitFor(
        [&] {
            assisted.Drain();
            std::lock_guard<std::mutex> lock(served.mutex);
            return served.solved || !served.problem.empty();
        },
        150000))
        << "no SET-assisted answer";
    // A network-initiated SET-assisted session on the running fix: the SUPL INIT pushed through
    // the LCS socket as the platform hands it over (a push that meets a running re-aiding
    // session is refused there, so it is pushed again).
    const std::vector<uint8_t> init = ServerPdu(
        "1 msSUPLINIT\n2 posMethod = 0\n2 qoP\n3 horacc = 20\n3 delay = 3\n2 sLPMode = 0\n",
        nullptr);
    server.ExpectInit(init);
    bool niDone = false;
    for (int attempt = 0; attempt < 3 && !niDone; ++attempt) {
        ASSERT_TRUE(assisted.client->Write(
            Msg(SUPLAPI_REQUESTNI).Data(init.data(), static_cast<uint32_t>(init.size())).bytes));
        niDone = WaitFor(
            [&] {
                assisted.Drain();
                std::lock_guard<std::mutex> lock(served.mutex);
                return served.niSolved || !served.problem.empty();
            },
            30000);
    }
    const std::string plainLog = plain.Quit();
    const std::string log = assisted.Quit();
    std::lock_guard<std::mutex> lock(served.mutex);
    ASSERT_TRUE(served.problem.empty()) << served.problem << "\n"
                                        << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    const supl_test::Geodetic g = supl_test::geodetic_of(served.solution);
    const double horizontal = HorizontalError(assisted.scenario, g.lat, g.lon);
    const Vec3 truth
        = Ecef(assisted.scenario.latDeg, assisted.scenario.lonDeg, assisted.scenario.altM);
    const double error3d = std::hypot(served.solution[0] - truth[0], served.solution[1] - truth[1],
        served.solution[2] - truth[2]);
    printf("SET-assisted: %d satellites at %u ms, the server's solution %.1f m from the receiver "
           "(%.1f m horizontally, residuals %.1f m rms)\n",
        served.measured, served.measuredTowMs, error3d, horizontal, served.residualRmsM);
    EXPECT_GE(served.measured, 4);
    EXPECT_LT(error3d, 30.0);
    // The network-initiated session: verified by its hash, its measurements solved as well.
    EXPECT_TRUE(niDone) << "no network-initiated session";
    EXPECT_TRUE(served.niVerified) << "the SUPL POS INIT's hash is not the SUPL INIT's";
    EXPECT_LT(std::hypot(served.niSolution[0] - truth[0], served.niSolution[1] - truth[1],
                  served.niSolution[2] - truth[2]),
        30.0);
    // Every satellite measured is one the chip has in view then.
    const TpChipModel chip(assisted.scenario);
    for (int prn : served.measuredPrns)
        EXPECT_TRUE(chip.Truth(prn, served.measuredTowMs / 1000.0).visible) << "PRN " << prn;
    // tshark reads the server's assistance and the SET's measurements as meant.
    supl_test::expect_tshark_fields(tshark, served.pdus, served.fields);
    const std::vector<std::string> first(served.messages.begin(),
        served.messages.begin() + std::min<size_t>(served.messages.size(), 3));
    EXPECT_EQ(first, (std::vector<std::string>{"msSUPLSTART", "msSUPLPOSINIT", "msSUPLPOS"}));
    // The SUPL END's position reaches the engine as an outside fix (the shape's steps are
    // about a metre).
    const size_t end = log.find("tpcb_supl_ReportFromSuplEnd() [0]");
    const size_t given = log.find("SetFixStatus [", end == std::string::npos ? 0 : end);
    ASSERT_NE(end, std::string::npos) << "no SUPL END of a SET-assisted session";
    ASSERT_NE(given, std::string::npos) << "the SUPL END position never reached the engine";
    double engineLat = 0.0, engineLon = 0.0;
    ASSERT_EQ(sscanf(log.c_str() + given, "SetFixStatus [ %lf %lf", &engineLat, &engineLon), 2);
    EXPECT_NEAR(engineLat, g.lat, 2e-5);
    EXPECT_NEAR(engineLon, g.lon, 4e-5);
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
    EXPECT_EQ(plainLog.find("Assertion failed"), std::string::npos);
    EXPECT_EQ(log.find("42541032547698"), std::string::npos) << "the IMSI in the clear";
}

} // namespace
