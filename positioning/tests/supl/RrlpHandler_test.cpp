// The RRLP exchange against its outside references: assistance a server builds from a
// navigation scenario reaches the engine's ephemeris manager and puts every satellite on the
// scenario's orbit; the answers are read back by tshark's RRLP dissector field by field; the
// geographical shapes follow their published layout; the state table of the exchange with its
// answers and lines; what a SET must not receive is refused with a protocol error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "RrlpConv.h"
#include "RrlpStates.h"
#include "asst_fixture.h"
#include "rrlp_messages.h"
#include "rrlp_scenario_values.h"
#include "rrlp_test_util.h"
#include "supl_capture.h"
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
        return measure_request(reference, method,
            extended ? std::optional<Val>(extended_reference(17, 200000)) : std::nullopt);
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

    for (const auto& p : pdus)
        ASSERT_FALSE(p.empty());
    for (auto& p : pdus)
        p = in_supl_pos(p);
    for (auto& w : wanted)
        w["ulp.message"] = "4";
    expect_tshark_fields(tshark, pdus, wanted);
}

} // namespace

namespace {

TpSuplGpsMeasurements one_satellite()
{
    TpSuplGpsMeasurements m = {};
    m.setCount = 1;
    m.sets[0].count = 1;
    m.sets[0].elements[0] = {4, 40, 100, 500, 10, 1, 7};
    return m;
}

// The method a request's MethodType and the SET's capabilities select, the fix the daemon is
// asked for, and the locationError of a method the SET lacks.
TEST(RrlpExchange, TheMethodFollowsTheRequestAndTheCapabilities)
{
    struct Case {
        const char* name;
        Val method;
        bool assisted, based;
        const TpRrlpState* state;
        int fix_method; // 0: no fix, answered with locationError 7
        int accuracy;   // -1: none given
    };
    const Case cases[] = {
        {"msAssisted with accuracy", seq("msAssisted", "AccuracyOpt", {num("accuracy", 10)}), true,
            false, &TpRrlpStateInPositionUEA, 1, 10},
        {"msAssisted without", seq("msAssisted", "AccuracyOpt", {std::nullopt}), true, true,
            &TpRrlpStateInPositionUEA, 1, -1},
        {"msAssisted, SET-based only", seq("msAssisted", "AccuracyOpt", {std::nullopt}), false,
            true, &TpRrlpStateReady, 0, -1},
        {"msBased", num("msBased", 127), false, true, &TpRrlpStateInPositionUEB, 2, 127},
        {"msBased, assisted only", num("msBased", 3), true, false, &TpRrlpStateReady, 0, -1},
        {"msBasedPref, both", num("msBasedPref", 4), true, true, &TpRrlpStateInPositionUEB, 2, 4},
        {"msBasedPref, assisted only", num("msBasedPref", 4), true, false,
            &TpRrlpStateInPositionUEA, 1, 4},
        {"msAssistedPref, based only", num("msAssistedPref", 9), false, true,
            &TpRrlpStateInPositionUEB, 2, 9},
        {"msAssistedPref, neither", num("msAssistedPref", 9), false, false, &TpRrlpStateReady, 0,
            -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRrlp rrlp;
        rrlp.ms_assisted = c.assisted;
        rrlp.ms_based = c.based;
        rrlp.Take(measure_request(3, c.method));
        EXPECT_EQ(rrlp.State(), c.state);
        if (c.fix_method == 0) {
            EXPECT_TRUE(rrlp.instructs.empty());
            EXPECT_EQ(location_error_of(rrlp.Answer()), 7);
            EXPECT_TRUE(rrlp.Logged("6 RRLP PDU: LocationError"));
            continue;
        }
        EXPECT_EQ(rrlp.EncodedLength(), 0u); // the fix is started, the answer comes with it
        ASSERT_EQ(rrlp.instructs.size(), 1u);
        const TpSuplPosInstruct& in = rrlp.instructs[0];
        EXPECT_EQ(in.method, static_cast<uint32_t>(c.fix_method));
        EXPECT_EQ((in.flags & 2) != 0, c.accuracy >= 0);
        if (c.accuracy >= 0)
            EXPECT_EQ(in.accuracy, c.accuracy);
        EXPECT_EQ(in.positionMethod, 2u);
        EXPECT_EQ(in.measureResponseTime, 6);
        EXPECT_EQ(in.useMultipleSets, 0u);
        EXPECT_EQ(in.flags & 1, 0);
    }
    // The environment: badArea and notBadArea as they are, any other value 2.
    const std::pair<Val, uint32_t> environments[]
        = {{enumerated("environmentCharacter", 0, "badArea"), 0},
            {enumerated("environmentCharacter", 1, "notBadArea"), 1},
            {enumerated("environmentCharacter", 2, "mixedArea"), 2}};
    for (const auto& [environment, mapped] : environments) {
        RecordingRrlp rrlp;
        rrlp.Take(encode_rrlp(rrlp_pdu(1,
            seq("msrPositionReq", "MsrPosition-Req",
                {position_instruct(num("msBased", 1), environment), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}))));
        ASSERT_EQ(rrlp.instructs.size(), 1u);
        EXPECT_EQ(rrlp.instructs[0].flags & 1, 1);
        EXPECT_EQ(rrlp.instructs[0].environmentCharacter, mapped);
    }
}

// A request repeated with the same reference is ignored; one that differs in its extended
// reference is a new one; once answered, the same number starts a new exchange.
TEST(RrlpExchange, RepeatedRequestsAreIgnoredUntilAnswered)
{
    RecordingRrlp rrlp;
    Val assisted = seq("msAssisted", "AccuracyOpt", {std::nullopt});
    // The first request after a reset may carry number 0 without extension: it is answered.
    rrlp.Take(measure_request(0, assisted));
    EXPECT_EQ(rrlp.instructs.size(), 1u);
    EXPECT_FALSE(rrlp.Logged("4 Second request with same ref. number ignored"));
    rrlp.Take(measure_request(0, assisted));
    EXPECT_EQ(rrlp.instructs.size(), 1u);
    EXPECT_TRUE(rrlp.Logged("4 Second request with same ref. number ignored"));
    EXPECT_EQ(rrlp.State(), &TpRrlpStateInPositionUEA);
    EXPECT_EQ(rrlp.EncodedLength(), 0u);
    // The same number with an extended reference is another request.
    rrlp.log.clear();
    rrlp.Take(measure_request(0, assisted, extended_reference(1, 99)));
    EXPECT_EQ(rrlp.instructs.size(), 2u);
    EXPECT_TRUE(rrlp.Logged("6 MPR RN = 0"));
    rrlp.Take(measure_request(0, assisted, extended_reference(1, 99)));
    EXPECT_EQ(rrlp.instructs.size(), 2u);
    rrlp.Take(measure_request(0, assisted, extended_reference(1, 100)));
    EXPECT_EQ(rrlp.instructs.size(), 3u);
    // Answered: the next request with the same reference is served.
    TpSuplGpsMeasurements m = one_satellite();
    rrlp.OnReportGpsMeasurements(&m);
    EXPECT_EQ(component_of(rrlp.Answer()), "msrPositionRsp");
    EXPECT_TRUE(rrlp.IsReady());
    rrlp.Take(measure_request(0, assisted, extended_reference(1, 100)));
    EXPECT_EQ(rrlp.instructs.size(), 4u);
    // Answered with a wish for assistance: the same request again is served too.
    TpSuplAsstRequest want = {};
    want.almanacRequested = 1;
    rrlp.OnRequestAssistanceData(&want);
    EXPECT_EQ(location_error_of(rrlp.Answer()), 6);
    rrlp.Take(measure_request(0, assisted, extended_reference(1, 100)));
    EXPECT_EQ(rrlp.instructs.size(), 5u);
    // A reset forgets the last reference as well.
    rrlp.ResetExchange(rrlp.out, sizeof rrlp.out);
    rrlp.Take(measure_request(0, assisted, extended_reference(1, 100)));
    EXPECT_EQ(rrlp.instructs.size(), 6u);
}

// Assistance: every component of a control header handed out once, in the order of the
// operations; acknowledged; more expected when announced or when the session expects it.
TEST(RrlpExchange, AssistanceIsDeliveredOnceInOrderAndAcknowledged)
{
    struct Case {
        const char* name;
        bool more, network_initiated, assisted_session;
        const TpRrlpState* state;
    };
    const Case cases[] = {
        {"more announced", true, false, false, &TpRrlpStateWait4More},
        {"last of a SET-initiated MS-based session", false, false, false, &TpRrlpStateReady},
        {"network-initiated", false, true, false, &TpRrlpStateWait4More},
        {"MS-assisted session", false, false, true, &TpRrlpStateWait4More},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRrlp rrlp;
        rrlp.network_initiated = c.network_initiated;
        rrlp.assisted_session = c.assisted_session;
        rrlp.Take(encode_rrlp(assistance_data(2, control_header(2), c.more)));
        EXPECT_EQ(rrlp.State(), c.state);
        EXPECT_EQ(component_of(rrlp.Answer()), "assistanceDataAck");
        EXPECT_TRUE(rrlp.Logged("6 RRLP PDU: Acknowledgement"));
        std::vector<std::string> order{"RefTime", "RefLocation", "Acquisition", "Almanac",
            "NavModel", "Iono", "Utc", "Dgps", "Rti"}; // ready before and after: no entry
        EXPECT_EQ(rrlp.calls, order);
    }
    // The records hold the fields of the message (rrlp_messages.h: the edge values).
    RecordingRrlp rrlp;
    rrlp.Take(encode_rrlp(assistance_data(2, control_header(2), false)));
    ASSERT_EQ(rrlp.ref_time.size(), 1u);
    const TpSuplRefTime& t = rrlp.ref_time[0];
    EXPECT_EQ(t.gpsTOW23b, 7559999u);
    EXPECT_EQ(t.gpsWeek, 1023);
    EXPECT_EQ(t.flags, 3);
    EXPECT_EQ(t.gsmTime.frameNumber, 2097151u);
    EXPECT_EQ(t.gsmTime.bitNumber, 156);
    EXPECT_EQ(t.towAssistCount, 12u);
    EXPECT_EQ(t.towAssist[0].tlmWord, 16383);
    EXPECT_EQ(t.towAssist[11].alert, 0);
    const TpSuplRefLocation& l = rrlp.ref_location[0];
    EXPECT_EQ(l.flags, 7); // 9040000080000003e80a0b2d1443: shape 9
    EXPECT_DOUBLE_EQ(l.latitude, 45.0);
    EXPECT_DOUBLE_EQ(l.longitude, -180.0);
    EXPECT_EQ(l.altitude, 1000);
    EXPECT_EQ(l.semiMajor, 10);
    EXPECT_EQ(l.semiMinor, 11);
    EXPECT_EQ(l.orientation, 45);
    EXPECT_EQ(l.altUncertainty, 20);
    EXPECT_EQ(l.confidence, 67);
    const TpSuplAcquisAssist& a = rrlp.acquisition[0];
    EXPECT_EQ(a.flags, 1);
    EXPECT_EQ(a.gsmTime.bcchCarrier, 1023);
    ASSERT_EQ(a.count, 2u);
    EXPECT_EQ(a.elements[0].flags, 3);
    EXPECT_EQ(a.elements[0].doppler0, -2048);
    EXPECT_EQ(a.elements[0].doppler1, 63);
    EXPECT_EQ(a.elements[0].dopplerUncertainty, 7);
    EXPECT_EQ(a.elements[0].azimuth, 31);
    EXPECT_EQ(a.elements[1].flags, 0);
    EXPECT_EQ(a.elements[1].doppler0, 2047);
    const TpSuplAlmanac& alm = rrlp.almanac[0];
    EXPECT_EQ(alm.alamanacWNa, 255);
    ASSERT_EQ(alm.count, 2u);
    EXPECT_EQ(alm.elements[0].almanacAF1, -1024);
    EXPECT_EQ(alm.elements[1].almanacAPowerHalf, 16777215u);
    EXPECT_EQ(alm.elements[1].almanacM0, 8388607);
    const TpSuplNavModel& nav = rrlp.nav_model[0];
    ASSERT_EQ(nav.count, 3u);
    EXPECT_EQ(nav.elements[0].satStatus, 1u);
    EXPECT_EQ(nav.elements[0].ephemeris.ephemM0, -2147483647 - 1);
    EXPECT_EQ(nav.elements[0].ephemeris.ephemSF1Rsvd[2], 1u);
    EXPECT_EQ(nav.elements[1].satStatus, 2u);
    EXPECT_EQ(nav.elements[2].satStatus, 3u);
    EXPECT_EQ(nav.elements[2].ephemeris.ephemE, 4294967295u);
    EXPECT_EQ(nav.elements[2].ephemeris.ephemAPowerHalf, 4294967295u);
    EXPECT_EQ(nav.elements[2].ephemeris.ephemIDot, 8191);
    EXPECT_EQ(nav.elements[2].ephemeris.ephemOmegaADot, 8388607);
    EXPECT_EQ(rrlp.iono[0].alfa0, -128);
    EXPECT_EQ(rrlp.iono[0].alfa3, -1);
    EXPECT_EQ(rrlp.iono[0].beta1, -128);
    EXPECT_EQ(rrlp.utc[0].utcA1, -8388608);
    EXPECT_EQ(rrlp.utc[0].utcDeltaTls, -128);
    const TpSuplDgpsCorrections& dg = rrlp.dgps[0];
    EXPECT_EQ(dg.gpsTOW, 604799u);
    ASSERT_EQ(dg.count, 1u);
    EXPECT_EQ(dg.elements[0].pseudoRangeCor, -2047);
    EXPECT_EQ(dg.elements[0].deltaRangeRateCor3, -7);
    ASSERT_EQ(rrlp.rti[0].count, 16u);
    EXPECT_EQ(rrlp.rti[0].badSatellites[15], 63);

    // Every list at its longest fits the decoder's tree.
    {
        Val full = control_header(64);
        for (Val& component : full.kids) {
            auto grow = [](Val& list, size_t n) {
                while (list.kids.size() < n)
                    list.kids.push_back(list.kids.back());
            };
            if (component.name == "navigationModel")
                grow(component.kids[0], 16);
            if (component.name == "dgpsCorrections")
                grow(component.kids[2], 16);
            if (component.name == "acquisAssist")
                grow(component.kids[1], 16);
        }
        RecordingRrlp big;
        big.Take(encode_rrlp(assistance_data(3, full, false)));
        EXPECT_EQ(component_of(big.Answer()), "assistanceDataAck");
        ASSERT_EQ(big.nav_model.size(), 1u);
        EXPECT_EQ(big.nav_model[0].count, 16u);
        EXPECT_EQ(big.almanac[0].count, 64u);
        EXPECT_EQ(big.acquisition[0].count, 16u);
        EXPECT_EQ(big.dgps[0].count, 16u);
        EXPECT_EQ(big.ref_time[0].towAssistCount, 12u);
        EXPECT_EQ(big.rti[0].count, 16u);
    }

    // A request carrying assistance hands it out before the fix is asked for.
    RecordingRrlp r;
    r.Take(measure_request(1, num("msBased", 1), std::nullopt,
        seq("gps-AssistData", "GPS-AssistData", {control_header(1)})));
    ASSERT_EQ(r.calls.size(), 10u);
    EXPECT_EQ(r.calls.front(), "RefTime");
    EXPECT_EQ(r.calls.back(), "StartPositioning");
}

// Reports from the daemon: answered in the state that waits for them; out of place they end
// the exchange with their line and no answer.
TEST(RrlpExchange, ReportsAreAnsweredOnlyWhereAwaited)
{
    enum Report { Measurements, NoMeasurements, EmptyLaterSet, Location, NoLocation, Assistance };
    struct Case {
        const char* name;
        std::optional<Val> method; // the open request, none: ready
        Report report;
        std::string answer; // component, "" for none
        long long error;    // locErrorReason, -1 none
        std::string line;
    };
    Val assisted = seq("msAssisted", "AccuracyOpt", {std::nullopt});
    const Case cases[] = {
        {"measurements in UEA", assisted, Measurements, "msrPositionRsp", -1000000,
            "6 RRLP PDU: ReportMeasurements"},
        {"no satellite in UEA", assisted, NoMeasurements, "msrPositionRsp", 2,
            "6 RRLP PDU: LocationError"},
        // A later set without satellites cannot be sent; the others are.
        {"an empty later set in UEA", assisted, EmptyLaterSet, "msrPositionRsp", -1000000,
            "6 RRLP PDU: ReportMeasurements"},
        {"location in UEB", num("msBased", 1), Location, "msrPositionRsp", -1000000,
            "6 RRLP PDU: ReportPosition"},
        {"no location in UEB", num("msBased", 1), NoLocation, "msrPositionRsp", 2,
            "6 RRLP PDU: LocationError"},
        {"assistance wanted in UEB", num("msBased", 1), Assistance, "msrPositionRsp", 6,
            "6 RRLP PDU: RequestMissingAssistanceData"},
        {"location in UEA", assisted, Location, "", -1,
            "4 Unexpected message OnReportLocationInfo in TpRrlpStateInPositionUEA state"},
        {"measurements in UEB", num("msBased", 1), Measurements, "", -1,
            "4 Unexpected message OnReportGpsMeasurements in TpRrlpStateInPositionUEB state"},
        {"measurements when ready", std::nullopt, Measurements, "", -1,
            "4 Unexpected message OnReportGpsMeasurements in TpRrlpStateReady state"},
        {"assistance wanted when ready", std::nullopt, Assistance, "", -1,
            "4 Unexpected message OnRequestAssistanceData in TpRrlpStateReady state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRrlp rrlp;
        if (c.method)
            rrlp.Take(measure_request(4, *c.method));
        TpSuplGpsMeasurements m = one_satellite();
        TpSuplGpsMeasurements none = {};
        none.setCount = 1;
        TpSuplLocationReport fix = {};
        TpSuplAsstRequest want = {};
        want.referenceTimeRequested = 1;
        switch (c.report) {
        case Measurements:
            rrlp.OnReportGpsMeasurements(&m);
            break;
        case NoMeasurements:
            rrlp.OnReportGpsMeasurements(&none);
            break;
        case EmptyLaterSet: {
            TpSuplGpsMeasurements two = one_satellite();
            two.setCount = 3;
            two.sets[2] = two.sets[0];
            rrlp.OnReportGpsMeasurements(&two);
            ValueTree tree(5000);
            int root = decode_rrlp(rrlp.Answer(), tree);
            EXPECT_EQ(tree.child_count(tree.find(
                          root, "component.msrPositionRsp.gps-MeasureInfo.gpsMsrSetList")),
                2);
            break;
        }
        case Location:
            rrlp.OnReportLocationInfo(&fix);
            break;
        case NoLocation:
            rrlp.OnReportLocationInfo(nullptr);
            break;
        case Assistance:
            rrlp.OnRequestAssistanceData(&want);
            break;
        }
        EXPECT_TRUE(rrlp.IsReady());
        EXPECT_EQ(component_of(rrlp.Answer()), c.answer);
        if (!c.answer.empty())
            EXPECT_EQ(location_error_of(rrlp.Answer()), c.error);
        EXPECT_TRUE(rrlp.Logged(c.line));
    }
}

// What a SET must not be sent, or cannot read, is answered with protocolError incorrectData
// and reference 0; a protocol error from the server closes the exchange without an answer.
TEST(RrlpExchange, RefusedPdusGetAProtocolError)
{
    std::vector<uint8_t> good = encode_rrlp(assistance_data(5, control_header(1), false));
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        {"garbage", {0xff, 0xff, 0xff}},
        {"truncated", truncated},
        {"a SET's response", encode_rrlp(rrlp_cases()[2].value)},
        {"an acknowledgement", encode_rrlp(rrlp_pdu(5, null("assistanceDataAck")))},
    };
    for (const auto& [name, pdu] : refused) {
        SCOPED_TRACE(name);
        RecordingRrlp rrlp;
        rrlp.Take(measure_request(3, num("msBased", 1)));
        rrlp.Take(pdu);
        EXPECT_TRUE(rrlp.IsReady());
        ValueTree tree(100);
        int root = decode_rrlp(rrlp.Answer(), tree);
        EXPECT_EQ(at(tree, root, "referenceNumber"), 0);
        EXPECT_EQ(at(tree, root, "component.protocolError.errorCause"), 2);
        EXPECT_TRUE(rrlp.Logged("6 RRLP PDU: ProtocolError"));
        EXPECT_EQ(rrlp.calls, (std::vector<std::string>{"StartPositioning", "Ready"}));
    }
    RecordingRrlp rrlp;
    rrlp.Take(measure_request(3, num("msBased", 1)));
    rrlp.Take(encode_rrlp(rrlp_cases()[7].value)); // protocolError incorrectData
    EXPECT_TRUE(rrlp.IsReady());
    EXPECT_EQ(rrlp.EncodedLength(), 0u);
    EXPECT_TRUE(rrlp.Logged("6 TpRrlpStateInPositionUEB      : ProtocolError(2)"));
    rrlp.OnPdu(nullptr, 4);
    EXPECT_EQ(rrlp.EncodedLength(), 0u);
    // An answer that does not fit the output is not sent.
    rrlp.ResetExchange(rrlp.out, 2);
    rrlp.Take(measure_request(3, num("msBased", 1)));
    TpSuplLocationReport fix = {};
    rrlp.OnReportLocationInfo(&fix);
    EXPECT_EQ(rrlp.EncodedLength(), 0u);
    EXPECT_TRUE(rrlp.Logged("3 RRLP: encoding PDU failed"));
    EXPECT_TRUE(rrlp.IsReady());
    // Log lines are cut after 150 characters.
    rrlp.log.clear();
    rrlp.Log(5, "%s\n", std::string(200, 'x').c_str());
    EXPECT_EQ(rrlp.log,
        (std::vector<std::string>{"5 " + std::string(150, 'x'), "5 " + std::string(50, 'x')}));
}

// The geographical shapes both ways, the altitude-uncertainty code and the requested-GPS-data
// octets, against the published layouts worked by hand.
TEST(RrlpConversions, ShapesCodesAndRequestedData)
{
    struct Shape {
        const char* hex;
        uint8_t flags;
        double lat, lon;
        int major, minor, orientation, confidence, altitude, alt_uncertainty;
    };
    const Shape shapes[] = {
        {"00400000400000", 0, 45.0, 90.0, 0, 0, 0, 0, 0, 0},
        {"10c00000c0000085", 1, -45.0, -90.0, 5, 5, 0, 0, 0, 0},
        {"307fffff7fffff0a0b2d43", 3, 90.0 * 8388607 / 8388608, 360.0 * 8388607 / 16777216, 10, 11,
            45, 67, 0, 0},
        {"80000000000000ffff", 4, 0.0, 0.0, 0, 0, 0, 0, -32767, 0},
        {"9040000080000003e80a0b2d1443", 7, 45.0, -180.0, 10, 11, 45, 67, 1000, 20},
        {"2040000040000005", 0, 0, 0, 0, 0, 0, 0, 0, 0}, // shape 2 is not read
        {"a0400000400000", 0, 0, 0, 0, 0, 0, 0, 0, 0},   // nor 10
        {"3040000040000005", 0, 0, 0, 0, 0, 0, 0, 0, 0}, // too short for its shape
        {"904000004000", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.hex);
        std::vector<uint8_t> octets;
        for (size_t i = 0; i + 1 < std::strlen(s.hex); i += 2)
            octets.push_back(
                static_cast<uint8_t>(std::stoi(std::string(s.hex + i, 2), nullptr, 16)));
        TpSuplRefLocation l;
        TpRrlpConv::GeoToPosition(octets.data(), octets.size(), l);
        EXPECT_EQ(l.flags, s.flags);
        EXPECT_DOUBLE_EQ(l.latitude, s.lat);
        EXPECT_DOUBLE_EQ(l.longitude, s.lon);
        EXPECT_EQ(l.semiMajor, s.major);
        EXPECT_EQ(l.semiMinor, s.minor);
        EXPECT_EQ(l.orientation, s.orientation);
        EXPECT_EQ(l.confidence, s.confidence);
        EXPECT_EQ(l.altitude, s.altitude);
        EXPECT_EQ(l.altUncertainty, s.alt_uncertainty);
    }

    struct Report {
        uint8_t flags;
        double lat, lon;
        int altitude;
        bool has_alt_uncertainty;
        const char* hex;
    };
    const Report reports[] = {
        {0, -45.0, 90.0, 0, false, "00c00000400000"},
        // Uncertainty only: shape 3 with the default confidence.
        {1, 10.0, -0.2, 0, false, "300e38e4ffdb980c0a5a43"},
        {3, 10.0, -0.2, 0, false, "300e38e4ffdb980c0a5a32"},
        // Altitude alone is no shape of ours: the point.
        {4, 0.0, 0.0, 50, false, "00000000000000"},
        // Uncertainty and altitude: shape 9, the altitude uncertainty given or derived (code 12
        // for semi-major 12: 1.5 x 45 x (1.025^12 - 1) = 23.2 m, code 17), latitude 90 held to
        // its 23 bits.
        {5, 90.0, 180.0, 300, true, "907fffff800000012c0c0a5a0743"},
        {5, 90.0, 180.0, 300, false, "907fffff800000012c0c0a5a1143"},
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(r.hex);
        TpSuplLocationReport in = {};
        in.position.flags = r.flags;
        in.position.latitude = r.lat;
        in.position.longitude = r.lon;
        in.position.altitude = static_cast<int16_t>(r.altitude);
        in.position.semiMajor = 12;
        in.position.semiMinor = 10;
        in.position.orientation = 90;
        in.position.confidence = 50;
        in.position.altUncertainty = 7;
        in.hasAltUncertainty = r.has_alt_uncertainty;
        uint8_t out[14];
        size_t n = TpRrlpConv::PositionToGeo(in, out);
        EXPECT_EQ(hex_of({out, out + n}), r.hex);
    }

    // h = 45 x (1.025^k - 1) gives code k; 0 m and below give 0, beyond 127 stays 127.
    EXPECT_EQ(TpRrlpConv::AltitudeUncertaintyCode(0.0), 0);
    EXPECT_EQ(TpRrlpConv::AltitudeUncertaintyCode(-100.0), 0);
    EXPECT_EQ(TpRrlpConv::AltitudeUncertaintyCode(45.0 * (std::pow(1.025, 40) - 1)), 40);
    EXPECT_EQ(TpRrlpConv::AltitudeUncertaintyCode(990.5), 127);
    EXPECT_EQ(TpRrlpConv::AltitudeUncertaintyCode(1e9), 127);

    struct Wanted {
        const char* name;
        TpSuplAsstRequest request;
        const char* hex;
    };
    TpSuplAsstRequest all = {};
    all.almanacRequested = all.utcModelRequested = all.ionosphericModelRequested = 1;
    all.dgpsCorrectionsRequested = all.referenceLocationRequested = 1;
    all.referenceTimeRequested = all.acquisitionAssistanceRequested = 1;
    all.realTimeIntegrityRequested = 1;
    TpSuplAsstRequest nav_bare = {};
    nav_bare.navigationModelRequested = 1;
    TpSuplAsstRequest nav_two = {};
    nav_two.flags = 1;
    nav_two.almanacRequested = nav_two.navigationModelRequested = 1;
    nav_two.navModel = {1, 1023, 167, 31, 10, 2, {{1, 2}, {64, 3}}};
    TpSuplAsstRequest nav_many = nav_two;
    nav_many.navModel.satCount = 31;
    const Wanted wanted[] = {
        {"everything but the navigation model", all, "f700"},
        {"navigation model without its data", nav_bare, "080000000000"},
        {"almanac and navigation model with two satellites", nav_two, "0900c0ffa7fa01020003"},
    };
    for (const Wanted& w : wanted) {
        SCOPED_TRACE(w.name);
        uint8_t out[40];
        size_t n = TpRrlpConv::GpsAssistanceData(w.request, out);
        EXPECT_EQ(hex_of({out, out + n}), w.hex);
    }
    uint8_t out[40];
    EXPECT_EQ(TpRrlpConv::GpsAssistanceData(nav_many, out), 40u); // 17 satellites fill it
}

} // namespace
