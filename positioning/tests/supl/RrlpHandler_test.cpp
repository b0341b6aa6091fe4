// The RRLP exchange against its outside references: assistance a server builds from a
// navigation scenario reaches the engine's ephemeris manager and puts every satellite on the
// scenario's orbit; the answers are read back by tshark's RRLP dissector field by field; the
// geographical shapes follow their published layout; the state table of the exchange with its
// answers and lines; what a SET must not receive is refused with a protocol error.
#include <gtest/gtest.h>

#include <cmath>

#include "RrlpConv.h"
#include "RrlpStates.h"
#include "asst_fixture.h"
#include "rrlp_messages.h"
#include "rrlp_scenario_values.h"
#include "rrlp_test_util.h"
#include "zjx/testing/tools.h"

namespace {

using namespace supl_test;
using zjx::asn1::ValueTree;

// The engine's assistance form of a navigation model element: the satellite index, two spare
// words, then the broadcast fields in the order of the record.
TpAsstEph asst_eph_of(const TpSuplNavModelElement& m)
{
    const TpSuplEphemeris& e = m.ephemeris;
    const int32_t fields[32] = {e.ephemCodeOnL2, e.ephemURA, e.ephemSVhealth, e.ephemIODC,
        e.ephemL2Pflag, int32_t(e.ephemSF1Rsvd[0]), int32_t(e.ephemSF1Rsvd[1]),
        int32_t(e.ephemSF1Rsvd[2]), int32_t(e.ephemSF1Rsvd[3]), e.ephemTgd, e.ephemToc, e.ephemAF2,
        e.ephemAF1, e.ephemAF0, e.ephemCrs, e.ephemDeltaN, e.ephemM0, e.ephemCuc, int32_t(e.ephemE),
        e.ephemCus, int32_t(e.ephemAPowerHalf), e.ephemToe, e.ephemFitFlag, e.ephemAODA, e.ephemCic,
        e.ephemOmegaA0, e.ephemCis, e.ephemI0, e.ephemCrc, e.ephemW, e.ephemOmegaADot, e.ephemIDot};
    TpAsstEph a;
    a.words[0] = m.satelliteID;
    for (int i = 0; i < 32; ++i)
        a.words[3 + i] = fields[i];
    return a;
}

// A SET-initiated MS-based session's assistance: two PDUs (16 ephemerides with reference time,
// location and acquisition assistance, announcing more; then the rest with the ionosphere and
// UTC models), each acknowledged; the satellites of the converted navigation model lie on the
// scenario's orbits at every true transmit time.
TEST(RrlpAssistance, ScenarioAssistanceReachesTheEngineOnTheScenarioOrbits)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 4 --seed 21"));
    const navscen::Scenario& d = s.Data();
    ASSERT_GT(d.ephs.size(), 16u);
    const navscen::Epoch& e0 = d.epochs.front();
    Geodetic truth = geodetic_of(d.rx.front().pos);

    std::vector<Val> first, rest;
    for (const navscen::EphWords& e : d.ephs)
        (first.size() < 16 ? first : rest).push_back(nav_model_element(e));
    Val header1 = seq("controlHeader", "ControlHeader",
        {reference_time(e0.week, e0.tow),
            seq("refLocation", "RefLocation",
                {octets("threeDLocation", hex_of(shape9(truth, 10, 8, 30, 5, 68)))}),
            std::nullopt, seq("navigationModel", "NavigationModel", {list("navModelList", first)}),
            std::nullopt, std::nullopt, std::nullopt, acquisition(e0, 16), std::nullopt});
    const auto& m = d.models;
    Val header2 = seq("controlHeader", "ControlHeader",
        {std::nullopt, std::nullopt, std::nullopt,
            seq("navigationModel", "NavigationModel", {list("navModelList", rest)}),
            seq("ionosphericModel", "IonosphericModel",
                {num("alfa0", m.iono[0]), num("alfa1", m.iono[1]), num("alfa2", m.iono[2]),
                    num("alfa3", m.iono[3]), num("beta0", m.iono[4]), num("beta1", m.iono[5]),
                    num("beta2", m.iono[6]), num("beta3", m.iono[7])}),
            seq("utcModel", "UTCModel",
                {num("utcA1", m.utc[0]), num("utcA0", m.utc[1]), num("utcTot", m.utc[2]),
                    num("utcWNt", m.utc[3]), num("utcDeltaTls", m.utc[4]),
                    num("utcWNlsf", m.utc[5]), num("utcDN", m.utc[6]),
                    num("utcDeltaTlsf", m.utc[7])}),
            std::nullopt, std::nullopt, std::nullopt});

    RecordingRrlp rrlp;
    rrlp.Take(encode_rrlp(assistance_data(1, header1, true)));
    EXPECT_EQ(component_of(rrlp.Answer()), "assistanceDataAck");
    EXPECT_EQ(rrlp.State(), &TpRrlpStateWait4More);
    rrlp.Take(encode_rrlp(assistance_data(2, header2, false)));
    EXPECT_EQ(component_of(rrlp.Answer()), "assistanceDataAck");
    EXPECT_TRUE(rrlp.IsReady()); // the SUPL layer now waits for SUPL END
    EXPECT_EQ(rrlp.calls,
        (std::vector<std::string>{"RefTime", "RefLocation", "Acquisition", "NavModel", "NavModel",
            "Iono", "Utc", "Ready"}));

    // Reference time and location against the scenario's first epoch and receiver.
    ASSERT_EQ(rrlp.ref_time.size(), 1u);
    EXPECT_EQ(rrlp.ref_time[0].gpsWeek, e0.week % 1024);
    EXPECT_NEAR(rrlp.ref_time[0].gpsTOW23b * 0.08, e0.tow, 0.04);
    ASSERT_EQ(rrlp.ref_location.size(), 1u);
    const TpSuplRefLocation& loc = rrlp.ref_location[0];
    EXPECT_EQ(loc.flags, TPSUPL_POS_UNCERTAINTY | TPSUPL_POS_CONFIDENCE | TPSUPL_POS_ALTITUDE);
    std::array<double, 3> at = ecef_of({loc.latitude, loc.longitude, double(loc.altitude)});
    double off = std::hypot(
        at[0] - d.rx.front().pos[0], at[1] - d.rx.front().pos[1], at[2] - d.rx.front().pos[2]);
    EXPECT_LT(off, 3.0); // the shape's steps: 1.2 m of latitude, 2.4 m of longitude, 1 m up
    EXPECT_EQ(loc.semiMajor, 10);
    EXPECT_EQ(loc.semiMinor, 8);
    EXPECT_EQ(loc.orientation, 30);
    EXPECT_EQ(loc.altUncertainty, 5);
    EXPECT_EQ(loc.confidence, 68);

    // Acquisition assistance: each satellite's Doppler within half a step of the scenario's.
    ASSERT_EQ(rrlp.acquisition.size(), 1u);
    const TpSuplAcquisAssist& acq = rrlp.acquisition[0];
    ASSERT_EQ(acq.count, std::min<size_t>(e0.sats.size(), 16));
    for (uint32_t i = 0; i < acq.count; ++i) {
        EXPECT_EQ(acq.elements[i].svid + 1, e0.sats[i].prn);
        EXPECT_NEAR(acq.elements[i].doppler0 * 2.5, e0.sats[i].dopplerHz, 1.25);
        EXPECT_EQ(acq.elements[i].codePhaseSearchWindow, 15);
        EXPECT_EQ(acq.elements[i].flags, 0);
    }
    ASSERT_EQ(rrlp.iono.size(), 1u);
    EXPECT_EQ(rrlp.iono[0].beta3, m.iono[7]);
    ASSERT_EQ(rrlp.utc.size(), 1u);
    EXPECT_EQ(rrlp.utc[0].utcA0, m.utc[1]);
    EXPECT_EQ(rrlp.utc[0].utcDeltaTlsf, m.utc[7]);

    // The navigation model into the engine, then every satellite against the truth.
    ASSERT_EQ(rrlp.nav_model.size(), 2u);
    EXPECT_EQ(rrlp.nav_model[0].count + rrlp.nav_model[1].count, d.ephs.size());
    for (const TpSuplNavModel& model : rrlp.nav_model)
        for (uint32_t i = 0; i < model.count; ++i) {
            EXPECT_EQ(model.elements[i].satStatus, 1u);
            EXPECT_EQ(s.E().asst.SetAsstEph(asst_eph_of(model.elements[i])), 1);
        }
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    size_t checked = 0;
    for (const navscen::SatTruth& t : d.sats) {
        TpPeEphRecord r;
        ASSERT_TRUE(eph.GetEph(static_cast<uint8_t>(t.prn), &r, false)) << t.prn;
        const int toeWeek = t.week - ((t.week - r.week) % 1024 + 1024 + 512) % 1024 + 512;
        const double orbitMs = ((t.week - toeWeek) * 604800.0 + t.tow - r.toe) * 1000.0;
        const double clockMs = ((t.week - toeWeek) * 604800.0 + t.tow - r.toc) * 1000.0;
        TpSatPos p;
        ASSERT_EQ(eph.GetSatPos(static_cast<uint8_t>(t.prn), clockMs, orbitMs, 0.0, &p), 1);
        EXPECT_LT(asst_test::Dist(p, t.pos), 0.01) << "prn " << t.prn;
        EXPECT_NEAR(p.clkBias * 299792458.0, t.clockBias * 299792458.0, 0.01) << "prn " << t.prn;
        ++checked;
    }
    EXPECT_GT(checked, 30u);
}

// The answers of a handler, read by tshark: what each field must show.
TEST(RrlpDissector, TsharkReadsTheAnswersMeant)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    std::vector<std::vector<uint8_t>> pdus;
    std::vector<std::map<std::string, std::string>> wanted;
    auto request = [](int reference, const Val& method, bool extended) {
        return encode_rrlp(rrlp_pdu(reference,
            seq("msrPositionReq", "MsrPosition-Req",
                {seq("positionInstruct", "PositionInstruct",
                     {choice("methodType", method), enumerated("positionMethod", 1, "gps"),
                         num("measureResponseTime", 4), enumerated("useMultipleSets", 1, "oneSet"),
                         std::nullopt}),
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt,
                    extended ? std::optional<Val>(seq("rel5-MsrPosition-Req-extension",
                        "Rel5-MsrPosition-Req-Extension", {extended_reference(17, 200000)}))
                             : std::nullopt})));
    };

    // Measurements: two sets, the first with 16 satellites at their edge values and the time
    // assistance, the second with its reference frame left out; the extended reference echoed.
    RecordingRrlp a;
    a.Take(request(5, seq("msAssisted", "AccuracyOpt", {std::nullopt}), true));
    ASSERT_EQ(a.State(), &TpRrlpStateInPositionUEA);
    TpSuplGpsMeasurements meas = {};
    meas.setCount = 2;
    meas.sets[0].flags = 3;
    meas.sets[0].refFrame = 65535;
    meas.sets[0].gpsTOW = 14399999;
    meas.sets[0].timeAssistance = 99;
    meas.sets[0].count = 16;
    std::string ids, cno, doppler, whole, frac, mpath, rms;
    for (int i = 0; i < 16; ++i) {
        TpSuplGpsMsrElement& e = meas.sets[0].elements[i];
        e = {uint8_t(i * 4 + 3), uint8_t(63 - i), int16_t(i == 0 ? -32768 : 32767 - i * 1000),
            uint16_t(1022 - i), uint16_t(i * 64), uint8_t(i & 3), uint8_t(i * 4)};
        auto join
            = [&](std::string& s, long long v) { s += (s.empty() ? "" : ",") + std::to_string(v); };
        join(ids, e.satelliteID), join(cno, e.cNo), join(doppler, e.doppler);
        join(whole, e.wholeChips), join(frac, e.fracChips), join(mpath, e.mpathIndic);
        join(rms, e.pseuRangeRMSErr);
    }
    meas.sets[1].gpsTOW = 1000;
    meas.sets[1].count = 1;
    meas.sets[1].elements[0] = {0, 20, -5, 0, 1024, 3, 63};
    a.OnReportGpsMeasurements(&meas);
    EXPECT_TRUE(a.IsReady());
    EXPECT_TRUE(a.Logged("6 RRLP PDU: ReportMeasurements"));
    pdus.push_back(a.Answer());
    wanted.push_back({{"rrlp.referenceNumber", "5"}, {"rrlp.component", "1"},
        {"rrlp.satelliteID", ids + ",0"}, {"rrlp.cNo", cno + ",20"},
        {"rrlp.doppler", doppler + ",-5"}, {"rrlp.wholeChips", whole + ",0"},
        {"rrlp.fracChips", frac + ",1024"}, {"rrlp.mpathIndic", mpath + ",3"},
        {"rrlp.pseuRangeRMSErr", rms + ",63"}, {"rrlp.refFrame", "65535"},
        {"rrlp.gpsTOW", "14399999,1000"}, {"rrlp.referenceFrameMSB", "0"}, {"rrlp.deltaTow", "99"},
        {"rrlp.smlc_code", "17"}, {"rrlp.transaction_ID", "200000"}});

    // A position south and west with altitude below the ellipsoid: shape 9 with the altitude
    // uncertainty derived from the semi-major code (code 20: 1.5 x 45 x (1.025^20 - 1) m, 43 m,
    // code 27) and the default confidence. tshark shows the orientation in degrees (twice the
    // code) and the altitude's magnitude; its altitude-direction field reads 0 whatever the bit
    // (Debian's 4.0), so the octets themselves are compared too: 0x80 0x0c is 12 m of depth.
    RecordingRrlp b;
    b.Take(request(6, num("msBased", 20), false));
    ASSERT_EQ(b.State(), &TpRrlpStateInPositionUEB);
    TpSuplLocationReport fix = {};
    fix.refFrame = 300;
    fix.hasGpsTOW = 1;
    fix.gpsTOW = 123456;
    fix.fixType = 1;
    fix.position.flags = TPSUPL_POS_UNCERTAINTY | TPSUPL_POS_ALTITUDE;
    fix.position.latitude = -33.8568;
    fix.position.longitude = -151.2153;
    fix.position.altitude = -12;
    fix.position.semiMajor = 20;
    fix.position.semiMinor = 18;
    fix.position.orientation = 45;
    b.OnReportLocationInfo(&fix);
    pdus.push_back(b.Answer());
    wanted.push_back({{"rrlp.referenceNumber", "6"}, {"rrlp.component", "1"},
        {"rrlp.refFrame", "300"}, {"rrlp.gpsTOW", "123456"}, {"rrlp.fixType", "1"},
        {"gsm_a.gad.location_estimate", "9"}, {"gsm_a.gad.sign_of_latitude", "1"},
        {"gsm_a.gad.deg_of_latitude", std::to_string(std::lround(33.8568 * 8388608 / 90))},
        {"gsm_a.gad.deg_of_longitude",
            std::to_string(long(std::trunc(-151.2153 * 16777216 / 360 + 0.5)))},
        {"gsm_a.gad.altitude", "12"}, {"gsm_a.gad.uncertainty_semi_major", "20"},
        {"gsm_a.gad.uncertainty_semi_minor", "18"}, {"gsm_a.gad.orientation_of_major_axis", "90"},
        {"gsm_a.gad.uncertainty_altitude", "27"}, {"gsm_a.gad.confidence", "67"},
        {"rrlp.smlc_code", ""}, {"rrlp.posEstimate", "90b026e2947819800c14122d1b43"}});

    // Assistance wanted: the requested-GPS-data octets (almanac and navigation model: 0x09, 0;
    // week 722 = 0x2d2 as its two high bits at the top of the third octet and its low eight;
    // toe 100; nSAT 2 and toe limit 3; the two satellites held with their issues).
    RecordingRrlp c;
    c.Take(request(7, num("msBasedPref", 5), false));
    TpSuplAsstRequest want = {};
    want.flags = 1;
    want.almanacRequested = want.navigationModelRequested = 1;
    want.navModel = {1, 722, 100, 2, 3, 2, {{5, 70}, {63, 255}}};
    c.OnRequestAssistanceData(&want);
    EXPECT_TRUE(c.Logged("6 RRLP PDU: RequestMissingAssistanceData"));
    pdus.push_back(c.Answer());
    wanted.push_back({{"rrlp.referenceNumber", "7"}, {"rrlp.locErrorReason", "6"},
        {"rrlp.gpsAssistanceData", "090080d2642305463fff"}});

    // A method the SET lacks, with the extended reference; a protocol error; an acknowledgement.
    RecordingRrlp e;
    e.ms_based = false;
    e.Take(request(3, num("msBased", 1), true));
    pdus.push_back(e.Answer());
    wanted.push_back({{"rrlp.referenceNumber", "3"}, {"rrlp.locErrorReason", "7"},
        {"rrlp.smlc_code", "17"}, {"rrlp.transaction_ID", "200000"}});
    e.Take({0xff, 0xff});
    pdus.push_back(e.Answer());
    wanted.push_back(
        {{"rrlp.referenceNumber", "0"}, {"rrlp.component", "4"}, {"rrlp.errorCause", "2"}});
    e.Take(encode_rrlp(assistance_data(4,
        seq("controlHeader", "ControlHeader",
            {reference_time(1100, 3600), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
        false)));
    pdus.push_back(e.Answer());
    wanted.push_back({{"rrlp.referenceNumber", "4"}, {"rrlp.component", "3"}});

    std::vector<std::string> names{"_ws.malformed", "_ws.expert"};
    for (const auto& w : wanted)
        for (const auto& [field, value] : w)
            if (std::find(names.begin(), names.end(), field) == names.end())
                names.push_back(field);
    for (const auto& p : pdus)
        ASSERT_FALSE(p.empty());
    std::string diagnostics;
    std::vector<std::string> lines = tshark_rrlp(tshark, pdus, names, &diagnostics);
    ASSERT_EQ(lines.size(), pdus.size()) << diagnostics;
    for (size_t i = 0; i < pdus.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i) + ": " + lines[i]);
        std::vector<std::string> got;
        std::istringstream cols(lines[i]);
        for (std::string col; std::getline(cols, col, '\t');)
            got.push_back(col);
        got.resize(names.size());
        EXPECT_EQ(got[0], "");
        EXPECT_EQ(got[1], "");
        for (size_t k = 2; k < names.size(); ++k) {
            auto it = wanted[i].find(names[k]);
            if (it != wanted[i].end())
                EXPECT_EQ(got[k], it->second) << names[k];
        }
    }
}

} // namespace
