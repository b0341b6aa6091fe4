// The AT control plane driven by a modem-side peer on a real sequenced-packet socket: the
// enable commands, +CPOSR documents over several reads and results turned into job requests
// and engine assistance, reports going back as AT+CPOS pieces (joined and read by libxml2), the
// MT-LR notification answered through the LCS client, the delete-aiding order, and a modem that
// stops reading or sends without end.
#include "cplane_modem.h"
#include "cplane_xml_util.h"
#include "lcs_test_client.h"
#include "shell_test_util.h"

#include "GpsHal3GPPAT.h"
#include "GpsHalCntin.h"
#include "GpsHalLcsApi.h"
#include "GpsHalLcsApiProto.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "TpEngineRecords.h"
#include "TpMem.h"
#include "TpPeRqdAsst.h"
#include "TpPeMeasReport.h"
#include "TpPe_FixStatus.h"
#include "TpRequest.h"
#include "TpctJob.h"
#include "VornCPlane.h"

#include "zjx/base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The trailing 0x1A is CTRL-Z, the byte that ends a result. Leave it out and the adapter keeps the
// text buffered and waits for more.
std::string Cposr(const std::string& xml) { return "+CPOSR: " + xml + "\x1A"; }

// One assisted single shot. Uncertainty code 20 means 10 * (1.1^20 - 1) = 57 m, and the response
// time of 16 s less the fixture's guard time of 4 s leaves a timeout of 12 s. The instruction test
// checks both numbers, so a change here has to be carried over there.
const char* const kAssistedInstruction
    = "<?xml version=\"1.0\"?><pos><pos_meas><RRLP_meas><RRLP_pos_instruct><RRLP_method_type>"
      "<ms_assisted><method_accuracy><uncertainty>20</uncertainty></method_accuracy>"
      "</ms_assisted></RRLP_method_type><resp_time_seconds>16</resp_time_seconds>"
      "<mult_sets literal=\"one\"/></RRLP_pos_instruct></RRLP_meas></pos_meas></pos>";

// Puts a recording engine into the in-process job, creates the AT adapter on a socket in a scratch
// directory and plays the part of the daemon's loop. A test calls Start, connects a Modem with
// Connect, feeds it through Deliver and then looks at the job's slots, the engine's recorded calls
// or what the modem received. Nothing moves unless PumpUntil or Drain runs the reactor.
struct CplaneFixture : testing::Test {
    ScratchDir dir;
    AsstRecordingEngine engine;
    TpctJob* job = nullptr;
    GpsHalConfig* platform = nullptr;
    GpsHal3GPPAT* adapter = nullptr;
    std::string socketPath;
    int documents = 0;
    std::vector<int32_t> refFreq; // the stability of each reference-frequency status event

    // Leaves the adapter created and configured but not listening, so a test can still set further
    // keys or bring up the LCS server before it calls Start.
    void SetUp() override
    {
        TpMemInit();
        TpctConnectPlatform();
        job = TpctGetJob();
        // Zeroing leaves every slot with a null request, which SlotOfType and the release loops
        // use to recognise a free slot. It has to come before the platform, engine and settings
        // are filled in.
        memset(job, 0, sizeof *job);
        platform = job->platform = ConsolePlatform(dir);
        job->engine = &engine;
        job->running = 1;
        TpctEngSettingsDefaults(&job->settings);
        engine.SetUserData(job);
        GpsHalClearHandlers();
        tpgps_event_init();
        socketPath = dir / "3gpp.socket";
        adapter = static_cast<GpsHal3GPPAT*>(GpsHal3GPPATCreate());
        GpsHal3GPPATConfigKey(adapter, "cp-socket-path", socketPath.c_str());
        // Taken off the response time of an instruction: 16 s asked becomes a request timeout of
        // 12 s.
        GpsHal3GPPATConfigKey(adapter, "cp-guard-time-sec", "4");
        // A key the adapter does not know; the tests that follow show that setting it does not
        // disturb the others.
        GpsHal3GPPATConfigKey(adapter, "no-such-key", "true");
    }
    void Start()
    {
        GpsHal3GPPATStart(adapter, &engine);
        ASSERT_GE(adapter->listenFd.get(), 0);
    }
    // The adapter goes first, while the event layer still runs and the job that the engine points
    // to as its user data is still filled in.
    void TearDown() override
    {
        GpsHal3GPPATDestroy(adapter, &engine);
        tpgps_event_exit();
        memset(job, 0, sizeof *job);
    }

    // Reactor passes until `done` holds (bounded); control-plane events go to the adapter and
    // LCS events to the LCS server, as the job hands them over.
    template <typename Done> bool PumpUntil(Done done)
    {
        // The condition is tested before each pass, so one that already holds costs no reactor
        // pass. The bound of 100 passes turns a missing event into a failed assertion instead of a
        // hang.
        for (int i = 0; i < 100 && !done(); ++i) {
            tpgps_event_wait(platform, 20);
            while (const GpsHalEvent* event = GpsHalEventTake()) {
                // The handler gets a copy of the event record rather than the queue's own. The
                // copy is shallow: its data pointer still refers to the same bytes.
                GpsHalEvent copy = *event;
                if (copy.type == GPSHAL_EVT_CPLANE) {
                    GpsHal3GPPATOnEvent(adapter, &engine, &copy);
                    // Counts control-plane events handed over, whether or not their text decodes.
                    // A malformed document therefore also counts as one for Deliver.
                    ++documents;
                } else if (copy.type == GPSHAL_EVT_LCS) {
                    GpsHalLcsApiDispatch(platform, &engine, &copy);
                } else if (copy.type == GPSHAL_EVT_REF_FREQ) {
                    // The length is checked before the data is read as a status record. Offset and
                    // flags must be zero each time, so the tests need to compare nothing but the
                    // kind.
                    EXPECT_EQ(copy.length, 20);
                    const auto* status = static_cast<const TpRefFreqStatus*>(copy.data);
                    EXPECT_EQ(status->offsetPpb, 0);
                    EXPECT_EQ(status->flags, 0u);
                    refFreq.push_back(status->kind);
                }
            }
        }
        // The condition is evaluated once more after the loop. One with side effects, such as
        // receiving a message, must remember its success, or this last call would try to receive
        // again and report failure.
        return done();
    }
    // A connected modem that has taken the two enable commands.
    void Connect(Modem& modem)
    {
        ASSERT_GE(modem.fd, 0);
        // The peer's connect can complete in the kernel before the adapter has accepted, so the
        // reactor has to run until the adapter holds the connection.
        ASSERT_TRUE(PumpUntil([&] { return adapter->connFd.get() >= 0; }));
        std::string first, second;
        ASSERT_TRUE(modem.Receive(&first));
        ASSERT_TRUE(modem.Receive(&second));
        // Both commands are taken here, in this order, so that later receives in a test start with
        // the answer they are waiting for.
        EXPECT_EQ(first, "AT+CPOSR=1");
        EXPECT_EQ(second, "AT+CMTLR=1");
    }
    // Reactor passes until the adapter has read everything the modem sent (bounded).
    bool Drain()
    {
        for (int i = 0; i < 100; ++i) {
            pollfd p = {adapter->connFd.get(), POLLIN, 0};
            // The first pass is unconditional, giving the reactor a chance before the socket is
            // judged. After that, poll with a zero timeout returning 0 means that no input is
            // left, and a closed connection counts as drained too.
            if (i > 0 && (adapter->connFd.get() < 0 || poll(&p, 1, 0) == 0))
                return true;
            // Runs exactly one reactor pass. The condition sees pass 0 and says no, the pass runs,
            // then it sees 1 and stops the loop. The counter lives in the lambda, hence mutable.
            PumpUntil([&, pass = 0]() mutable { return pass++ > 0; });
        }
        return false;
    }
    // Sends the bytes and runs the reactor until the adapter read them and that many more
    // documents were handled.
    void Deliver(const Modem& modem, const std::string& bytes, int expected = 1)
    {
        // Taken before sending, because the passes inside Drain may already handle the document.
        int before = documents;
        modem.Send(bytes);
        ASSERT_TRUE(Drain());
        if (expected > 0)
            ASSERT_TRUE(PumpUntil([&] { return documents >= before + expected; }));
        // Catches surplus documents as well as missing ones. With an expected count of 0 this is
        // the whole check: the bytes were read and no document came of them.
        EXPECT_EQ(documents, before + expected);
    }
    // The engine lets a request go, as it does once it has stopped it.
    static void Release(TpctReq* slot)
    {
        // The pointer is kept in a local because it is needed again for Free after the release
        // report has run.
        TpRequest* request = slot->request;
        ASSERT_NE(request, nullptr);
        request->ReportRelease();
        TpRequest::Free(request);
    }
    TpctReq* SlotOfType(int32_t type)
    {
        // A stopped request keeps its slot until it is released, so stopping ones are skipped;
        // otherwise a search could return the request that a newer instruction has just replaced.
        // Returns the first match in slot order, or null.
        for (TpctReq& slot : job->slots)
            if (slot.request != nullptr && slot.type == type && !slot.stopping)
                return &slot;
        return nullptr;
    }
};

TEST_F(CplaneFixture, ModemConnectsAndASecondOneIsTurnedAway)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    StdoutCapture capture;
    Modem second(socketPath);
    std::string message;
    bool closed = false;
    // A receive timeout of 0 keeps the peer from blocking, since the adapter that must close this
    // connection runs on the same thread, inside PumpUntil.
    ASSERT_TRUE(PumpUntil([&] { return closed || second.Receive(&message, &closed, 0); }));
    EXPECT_TRUE(closed);
    EXPECT_NE(capture.Take().find("Shouldn't try to create a second active connection"),
        std::string::npos);
    // The first modem still drives the daemon.
    Deliver(modem, Cposr(kAssistedInstruction));
    EXPECT_NE(SlotOfType(TPCT_REQ_MEAS_SINGLE), nullptr);
    // Closing returns the adapter to listening.
    close(modem.fd);
    // The descriptor number is free again and may be given to the third modem's socket, so this
    // object must not keep it.
    modem.fd = -1;
    ASSERT_TRUE(PumpUntil([&] { return adapter->connFd.get() < 0; }));
    Modem third(socketPath);
    Connect(third);
}

// One instruction and the request it must become. The timeout is compared for single shots and the
// period for periodic requests; the field that does not apply is 0 in the table.
struct InstructionCase {
    const char* name;
    const char* body;
    // Seconds subtracted from the response time. 30 - 4 gives 26, while 16 - 20 gives 0 and not a
    // negative timeout.
    int32_t guard;
    int32_t type;
    int32_t timeout;  // single shots
    int32_t periodMs; // periodic requests
    // Metres, from the uncertainty code K as 10 * (1.1^K - 1). Code 20 gives 57; code 127 would
    // give about 1.8 million and is held at 32767; an instruction without a code gets 50.
    int32_t accuracy;
};

TEST_F(CplaneFixture, PositionInstructionsStartTheRightJobRequests)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    const InstructionCase cases[] = {
        {"assisted single shot", kAssistedInstruction, 4, TPCT_REQ_MEAS_SINGLE, 12, 0, 57},
        {"guard over the response time", kAssistedInstruction, 20, TPCT_REQ_MEAS_SINGLE, 0, 0, 57},
        {"based periodic, no period",
            "<pos><pos_meas><RRLP_meas><RRLP_pos_instruct><RRLP_method_type><ms_based>"
            "</ms_based></RRLP_method_type></RRLP_pos_instruct></RRLP_meas></pos_meas></pos>",
            4, TPCT_REQ_POS_PERIODIC, 0, 1000, 50},
        {"based single shot, wide accuracy",
            "<pos><pos_meas><RRLP_meas><RRLP_pos_instruct><RRLP_method_type><ms_based>"
            "<method_accuracy><uncertainty>127</uncertainty></method_accuracy></ms_based>"
            "</RRLP_method_type><resp_time_seconds>30</resp_time_seconds></RRLP_pos_instruct>"
            "</RRLP_meas></pos_meas></pos>",
            4, TPCT_REQ_POS_SINGLE, 26, 0, 32767},
        {"assisted periodic every 8 s",
            "<pos><pos_meas><RRC_meas><rep_quant><RRC_method_type literal=\"ue_assisted\"/>"
            "</rep_quant><rep_crit><period_rep_crit rep_amount=\"ra-Infinity\" "
            "rep_interval_long=\"ril8\"/></rep_crit></RRC_meas></pos_meas></pos>",
            4, TPCT_REQ_MEAS_PERIODIC, 0, 8000, 50},
    };
    TpctReq* previous = nullptr;
    for (const InstructionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set straight on the running sender, so the cases can differ in guard time over one
        // connection.
        adapter->sender->guardTimeSec = c.guard;
        // Cleared for each case, so a StopRequest found below was caused by this instruction and
        // not by an earlier one.
        engine.calls.clear();
        Deliver(modem, Cposr(c.body));
        // Each instruction stops the request of the one before.
        if (previous != nullptr)
            EXPECT_TRUE(engine.Called("StopRequest"));
        TpctReq* req = SlotOfType(c.type);
        ASSERT_NE(req, nullptr);
        if (c.type == TPCT_REQ_MEAS_SINGLE || c.type == TPCT_REQ_POS_SINGLE) {
            EXPECT_EQ(req->timeout, c.timeout);
            EXPECT_EQ(req->words[0], c.accuracy);
        } else {
            EXPECT_EQ(req->words[0], c.periodMs);
            // The position of the accuracy depends on the request type: word 0 for single shots,
            // word 2 for periodic positions and word 1 for periodic measurements. Word 0 of a
            // periodic request is the period.
            EXPECT_EQ(req->words[c.type == TPCT_REQ_POS_PERIODIC ? 2 : 1], c.accuracy);
        }
        // Besides the positioning request, each instruction opens a query for the assistance the
        // engine needs.
        EXPECT_NE(SlotOfType(TPCT_REQ_RQD_ASST), nullptr);
        // The engine lets the stopped requests and the answered query go.
        for (TpctReq& slot : job->slots)
            if (slot.request != nullptr && (slot.stopping || slot.type == TPCT_REQ_RQD_ASST))
                Release(&slot);
        // This request stays active on purpose: the next instruction has to find it running and
        // stop it.
        previous = req;
    }
}

TEST_F(CplaneFixture, FixGoesBackAsALocationDocumentAndNoFixAsTheErrorDocument)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    Deliver(modem,
        Cposr("<pos><pos_meas><RRLP_meas><RRLP_pos_instruct><RRLP_method_type><ms_based>"
              "</ms_based></RRLP_method_type><resp_time_seconds>30</resp_time_seconds>"
              "</RRLP_pos_instruct></RRLP_meas></pos_meas></pos>"));
    TpctReq* req = SlotOfType(TPCT_REQ_POS_SINGLE);
    ASSERT_NE(req, nullptr);

    // South latitude, negative height and fractional values are chosen so that sign flags and
    // truncation both show in the document.
    TpPe_FixStatus fix = {};
    fix.positionValid = 1;
    fix.latitude = -33.8568;
    fix.longitude = 151.2153;
    fix.height = -12.7;
    fix.estAccuracy = 10.9;
    fix.accuracy3 = 13.2;
    fix.gpsTime.towMs = 302400500;
    req->request->ReportPosition(&fix);
    XmlDoc doc(ReceiveCposDocument(modem));
    ASSERT_NE(doc.doc, nullptr);
    const std::string shape
        = "/pos/location/location_parameters/shape_data/ellipsoid_point_alt_uncertellipse/";
    // The sign travels apart from the magnitude, and 1 in this element stands for south. The
    // positive 45 degrees in the assistance test arrives with 0.
    EXPECT_EQ(doc.Get(shape + "coordinate/latitude/north"), "1");
    // Latitude is sent in units of 90 / 2^23 degrees and cut to a whole number: 33.8568 becomes
    // 3155682.
    EXPECT_EQ(std::stol(doc.Get(shape + "coordinate/latitude/degrees")),
        (long)(33.8568 * 8388608.0 / 90.0));
    // Longitude is sent in units of 360 / 2^24 degrees. 151.2153 scales to 7047143.75 and must
    // come out as 7047143, so rounding instead of truncating would fail here.
    EXPECT_EQ(
        std::stol(doc.Get(shape + "coordinate/longitude")), (long)(151.2153 * 16777216.0 / 360.0));
    // As with latitude, 1 marks the negative side, here below the surface; the height of -12.7 m
    // then goes out as 12.
    EXPECT_EQ(doc.Get(shape + "altitude/height_above_surface"), "1");
    EXPECT_EQ(doc.Get(shape + "altitude/height"), "12");
    // The code is the largest K whose 10 * (1.1^K - 1) does not exceed the radius. K = 7 gives 9.5
    // m and K = 8 gives 11.4 m, so 10 m becomes 7.
    EXPECT_EQ(doc.Get(shape + "uncert_semi_major"), "7"); // 10 m
    EXPECT_EQ(doc.Get(shape + "uncert_semi_minor"), "7");
    EXPECT_EQ(doc.Get(shape + "orient_major"), "0.000000");
    EXPECT_EQ(doc.Get(shape + "confidence"), "67.000000");
    // Altitude has its own scale, 45 * (1.025^K - 1). K = 10 gives 12.6 m and K = 11 gives 14.0 m,
    // so 13 m becomes 10.
    EXPECT_EQ(doc.Get(shape + "uncert_alt"), "10"); // 13 m
    EXPECT_EQ(doc.Get("/pos/location/time_of_fix"), "302400500");

    // A zeroed status has positionValid 0. The request is still open after its first report, so
    // the same one can carry the failure.
    TpPe_FixStatus none = {};
    req->request->ReportPosition(&none);
    std::string piece;
    ASSERT_TRUE(modem.Receive(&piece));
    EXPECT_EQ(piece, std::string("AT+CPOS\r") + GPSHAL_3GPPAT_ERROR_DOCUMENT + "\x1A");
    XmlDoc error(GPSHAL_3GPPAT_ERROR_DOCUMENT);
    EXPECT_EQ(error.Get("/pos/pos_err/err_reason/@literal"), "not_enough_gps_satellites");

    // A measurement report without satellites gets the same answer.
    Release(req);
    Deliver(modem, Cposr(kAssistedInstruction));
    TpctReq* meas = SlotOfType(TPCT_REQ_MEAS_SINGLE);
    ASSERT_NE(meas, nullptr);
    meas->request->ReportMeasurement(nullptr);
    ASSERT_TRUE(modem.Receive(&piece));
    EXPECT_EQ(piece, std::string("AT+CPOS\r") + GPSHAL_3GPPAT_ERROR_DOCUMENT + "\x1A");

    // The engine's report goes out field by field (satellites counted from 0).
    TpPeMeasReport report;
    report.towMs = 302400500;
    report.count = 2;
    report.entries[0] = {.svIndex = 6,
        .cn0 = 40,
        .doppler = -15754,
        .wholeChips = 767,
        .fracChips = 256,
        .multipath = 2,
        .rmsIndex = 21};
    report.entries[1] = {.svIndex = 22,
        .cn0 = 29,
        .doppler = 7877,
        .wholeChips = 0,
        .fracChips = 1023,
        .multipath = 0,
        .rmsIndex = 63};
    meas->request->ReportMeasurement(&report);
    ASSERT_TRUE(modem.Receive(&piece));
    ASSERT_EQ(piece.rfind("AT+CPOS\r", 0), 0u) << piece;
    // Strips the framing: the 8 bytes of "AT+CPOS" with its carriage return in front and the
    // single CTRL-Z at the end, 9 bytes in all.
    XmlDoc got(piece.substr(8, piece.size() - 9));
    EXPECT_EQ(got.Get("/pos/GPS_meas/ref_time_only/tow_msec"), "302400500");
    const std::string first = "/pos/GPS_meas/meas_params[1]/";
    EXPECT_EQ(got.Get(first + "sat_id"), "6");
    EXPECT_EQ(got.Get(first + "carr2_noise"), "40");
    EXPECT_EQ(got.Get(first + "dopl"), "-15754");
    EXPECT_EQ(got.Get(first + "whole_chips"), "767");
    EXPECT_EQ(got.Get(first + "fract_chips"), "256");
    EXPECT_EQ(got.Get(first + "multi_path"), "medium");
    EXPECT_EQ(got.Get(first + "psr_rms_err"), "21");
    const std::string second = "/pos/GPS_meas/meas_params[2]/";
    EXPECT_EQ(got.Get(second + "sat_id"), "22");
    EXPECT_EQ(got.Get(second + "fract_chips"), "1023");
    EXPECT_EQ(got.Get(second + "psr_rms_err"), "63");
}

TEST_F(CplaneFixture, AssistanceNeedIsAskedForWithoutAlmanacOrAcquisitionForUeBased)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    Deliver(modem,
        Cposr("<pos><pos_meas><RRLP_meas><RRLP_pos_instruct><RRLP_method_type><ms_based>"
              "</ms_based></RRLP_method_type></RRLP_pos_instruct></RRLP_meas></pos_meas></pos>"));
    TpctReq* query = SlotOfType(TPCT_REQ_RQD_ASST);
    ASSERT_NE(query, nullptr);
    TpPeRqdAsst need;
    need.Init();
    // Sets the five lowest need flags. The document nevertheless has to say false for acquisition
    // assistance and almanac, because the instruction was a UE-based one.
    need.flags = 0x1F;
    need.newestWeek = 2100;
    need.newestToe = 90;
    // Indexed by satellite number less one, so this belongs to satellite 7 and entry 19 to
    // satellite 20. The document uses the same zero-based ids.
    need.iode[6] = 44;
    need.iode[19] = 211;
    TpPeAidEntry gps;
    gps.gnss = 0;
    gps.sv = 7;
    ASSERT_TRUE(need.list[0].Add(gps));
    // Placed between two GPS entries: it must be left out of the GPS request without ending the
    // walk over the list, hence the count of 2 below.
    TpPeAidEntry glonass;
    glonass.gnss = 2;
    glonass.sv = 3;
    ASSERT_TRUE(need.list[0].Add(glonass));
    gps.sv = 20;
    ASSERT_TRUE(need.list[0].Add(gps));
    query->request->ReportAsstNeed(&need);
    XmlDoc doc(ReceiveCposDocument(modem));
    ASSERT_NE(doc.doc, nullptr);
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/@ref_time_req"), "true");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/@ref_loc_req"), "true");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/@nav_model_req"), "true");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/@aqu_assist_req"), "false");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/@alm_req"), "false");
    EXPECT_EQ(doc.Count("/pos/GPS_assist_req/nav_addl_data/addl_req_sat"), 2);
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/nav_addl_data/GPS_week"), "2100");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/nav_addl_data/addl_req_sat[1]/sat_id"), "6");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/nav_addl_data/addl_req_sat[1]/iode"), "44");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/nav_addl_data/addl_req_sat[2]/sat_id"), "19");
    EXPECT_EQ(doc.Get("/pos/GPS_assist_req/nav_addl_data/addl_req_sat[2]/iode"), "211");
}

// Builds one document with each kind of assistance the test follows into the engine. Latitude
// 4194304 is 2^22 and longitude 2097152 is 2^21, which both scale back to 45 degrees. Among the
// satellites are two that must be refused, and the position has no uncertainty.
std::string AssistDocument()
{
    std::string xml = "<?xml version=\"1.0\"?><pos><assist_data><GPS_assist>"
                      "<ref_time><GPS_time><GPS_TOW_msec>345600000</GPS_TOW_msec>"
                      "<GPS_week>1890</GPS_week></GPS_time></ref_time>"
                      "<location_parameters><shape_data><ellipsoid_point_alt><coordinate>"
                      "<latitude><north>0</north><degrees>4194304</degrees></latitude>"
                      "<longitude>2097152</longitude></coordinate><altitude>"
                      "<height_above_surface>0</height_above_surface><height>300</height>"
                      "</altitude></ellipsoid_point_alt></shape_data></location_parameters>"
                      "<nav_model_elem><sat_id>11</sat_id><sat_status literal=\"NS_NN-U\"/>"
                      "<ephem_and_clock><l2_code>1</l2_code><iodc>300</iodc><af0>-1000</af0>"
                      "<toe>3600</toe><idot>-7</idot></ephem_and_clock></nav_model_elem>"
                      "<nav_model_elem><sat_id>64</sat_id><sat_status literal=\"NS_NN-U\"/>"
                      "</nav_model_elem>"
                      "<nav_model_elem><sat_id>12</sat_id><sat_status literal=\"REVD\"/>"
                      "</nav_model_elem><acqu_assist><tow_msec>345600500</tow_msec>";
    // Each value is a multiple of the index, so a mixed-up satellite or field shows: number 13
    // must arrive with Doppler -1300, code phase 130 and elevation 26.
    for (int i = 0; i < 20; ++i)
        xml += "<sat_info><sat_id>" + std::to_string(i) + "</sat_id><dopl0>"
            + std::to_string(-100 * i) + "</dopl0><code_ph>" + std::to_string(10 * i)
            + "</code_ph><az_el><az>" + std::to_string(i) + "</az><elev>" + std::to_string(2 * i)
            + "</elev></az_el></sat_info>";
    xml += "</acqu_assist><almanac><wna>7</wna><alm_elem><sat_id>3</sat_id></alm_elem><alm_elem>"
           "<sat_id>4</sat_id></alm_elem></almanac></GPS_assist></assist_data></pos>";
    return xml;
}

TEST_F(CplaneFixture, AssistanceSplitOverResultsAndReadsReachesTheEngineOnce)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    std::string xml = AssistDocument();
    // Makes each half longer than 1000 bytes, so the read boundary at 700 below falls inside the
    // first result.
    ASSERT_GT(xml.size(), 2000u);
    const size_t cut = xml.size() / 2;
    std::string first = "+CPOSR: " + xml.substr(0, cut) + "\x1A";
    std::string second = "+CPOSR: " + xml.substr(cut) + "\x1A";
    StdoutCapture capture;
    // The first result arrives in two reads: nothing happens until its CTRL-Z.
    Deliver(modem, first.substr(0, 700), 0);
    Deliver(modem, first.substr(700), 0);
    // The first result is complete but the document is not, so the adapter has to hold the text
    // and note that more results are to follow.
    EXPECT_GT(adapter->pendingCposr, 0);
    Deliver(modem, second, 1);
    EXPECT_EQ(adapter->length, 0);
    std::string log = capture.Take();

    ASSERT_EQ(engine.times.size(), 1u);
    EXPECT_EQ(engine.times[0].towMs, 345600000u);
    EXPECT_EQ(engine.times[0].week, 1890);
    ASSERT_EQ(engine.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(engine.positions[0].latitude, 45.0);
    EXPECT_DOUBLE_EQ(engine.positions[0].longitude, 45.0);
    EXPECT_DOUBLE_EQ(engine.positions[0].altitude, 300.0);
    // With no uncertainty in the document, the engine is told 65535 horizontally and 32767
    // vertically instead of 0, which would claim an exact position.
    EXPECT_DOUBLE_EQ(engine.positions[0].horizontalUnc, 65535.0);
    EXPECT_DOUBLE_EQ(engine.positions[0].verticalUnc, 32767.0);
    // Satellite 64 and the reserved status are refused; satellite 11 goes in engine words.
    ASSERT_EQ(engine.ephemerides.size(), 1u);
    const int32_t* w = engine.ephemerides[0].words;
    // The id goes over unchanged, without the shift by one seen in the assistance request.
    EXPECT_EQ(w[0], 11);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0);
    EXPECT_EQ(w[3], 1);      // code on L2
    EXPECT_EQ(w[6], 300);    // IODC
    EXPECT_EQ(w[16], -1000); // a_f0
    EXPECT_EQ(w[24], 3600);  // Toe
    EXPECT_EQ(w[34], -7);    // IDOT
    EXPECT_NE(log.find("SatID:64 out of the limits"), std::string::npos);
    EXPECT_NE(log.find("SatStatusType not allowed:4"), std::string::npos);
    // Twenty acquisition satellites arrive, fourteen go in.
    ASSERT_EQ(engine.acquisitions.size(), 1u);
    const TpAsstAcq& acq = engine.acquisitions[0];
    EXPECT_EQ(acq.count, 14);
    EXPECT_EQ(acq.towMs, 345600500u);
    // Index 13 is the last one kept, which shows that the first fourteen stay in their order and
    // the surplus is cut from the end.
    EXPECT_EQ(acq.sats[13].satellite, 13);
    EXPECT_EQ(acq.sats[13].doppler, -1300);
    EXPECT_EQ(acq.sats[13].codePhase, 130);
    EXPECT_EQ(acq.sats[13].hasAngles, 1);
    EXPECT_EQ(acq.sats[13].elevation, 26);
    EXPECT_EQ(acq.sats[13].hasExtraDoppler, 0);
    EXPECT_NE(log.find("more SVs for tow assistance than the maximum allowed (sent: 20, mas: 14)"),
        std::string::npos);
    ASSERT_EQ(engine.almanacs.size(), 2u);
    EXPECT_EQ(engine.almanacs[1].satellite, 4);
    // The week is given once, ahead of the elements, and has to be applied to each; the second
    // element proves that it carries over.
    EXPECT_EQ(engine.almanacs[1].week, 7);
}

TEST_F(CplaneFixture, FramingEdges)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    // ESC cancels a partial document and what came before it.
    Deliver(modem, "+CPOSR: <?xml version=\"1.0\"?><pos><pos_meas>\x1B", 0);
    EXPECT_EQ(adapter->length, 0);
    EXPECT_EQ(adapter->pendingCposr, 0);
    // Bytes before a "+" that starts no registered result go; the result that follows stays.
    Deliver(modem, "OK\r\nnoise" + Cposr(kAssistedInstruction));
    EXPECT_NE(SlotOfType(TPCT_REQ_MEAS_SINGLE), nullptr);
    // A notification without its carriage return waits for it.
    Deliver(modem, "+CMTLR: 17, 0, 1, ", 0);
    EXPECT_GT(adapter->length, 0);
    // The text already names handle 17, but nothing may be taken from it before the line is
    // complete.
    EXPECT_NE(adapter->mtlrHandleId, 17);
    Deliver(modem, ",\r", 0);
    EXPECT_EQ(adapter->mtlrHandleId, 17);
    EXPECT_EQ(adapter->length, 0);
    // A bad document is dropped with the reader's reason; the next one still works.
    testing::internal::CaptureStderr();
    // The expected count stays 1: the framing is intact, so the document reaches the adapter as an
    // event and fails in the XML reader.
    Deliver(modem, Cposr("<pos><unclosed></pos>"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error decoding"), std::string::npos);
    Deliver(modem, Cposr("<pos><pos_meas><meas_abort/></pos_meas></pos>"));
}

TEST_F(CplaneFixture, ModemTextWithoutEndIsBoundedAndDropped)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    StdoutCapture capture;
    // 13 bytes of start and 987 of filler make 1000 bytes a message, with neither a closing tag
    // nor a CTRL-Z.
    std::string chunk = "+CPOSR: <pos>" + std::string(987, 'a');
    for (int sent = 0; sent < GPSHAL_3GPPAT_MAX_BUFFER + 4000; sent += (int)chunk.size()) {
        modem.Send(chunk);
        ASSERT_TRUE(Drain());
        // Checked after each message, so the buffer may not pass the limit even for a moment while
        // it grows.
        ASSERT_LE(adapter->capacity, GPSHAL_3GPPAT_MAX_BUFFER);
    }
    EXPECT_NE(capture.Take().find("without an end, dropped"), std::string::npos);
    // The rest of the oversized result goes up to its end; the next document is read.
    Deliver(modem, std::string(500, 'a') + "</pos>\x1A", 0);
    EXPECT_EQ(adapter->length, 0);
    Deliver(modem, Cposr(kAssistedInstruction));
    EXPECT_NE(SlotOfType(TPCT_REQ_MEAS_SINGLE), nullptr);
}

TEST_F(CplaneFixture, LongDocumentGoesOutInPiecesAndAStalledModemCostsABoundedWait)
{
    Start();
    Modem modem(socketPath);
    Connect(modem);
    // 5 + 2995 = 3000 bytes of text.
    std::string doc = "<?xml" + std::string(2995, 'x');
    // The return value counts the bytes of the document accepted, not the framing added to each
    // piece.
    EXPECT_EQ(at_3gpp_send(adapter->sender, doc.c_str(), (int)doc.size()), 3000);
    std::vector<size_t> sizes;
    std::string piece;
    std::string joined;
    for (int i = 0; i < 3 && modem.Receive(&piece); ++i) {
        // Each piece carries 9 bytes of framing, which leaves 1005, 1005 and 990 bytes of text,
        // together the 3000 sent.
        sizes.push_back(piece.size() - 9);
        joined += piece.substr(8, piece.size() - 9);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1005, 1005, 990}));
    EXPECT_EQ(joined, doc);

    // The modem stops reading: the socket fills, then each document waits at most the stall
    // limit once and is dropped; later ones do not wait.
    StdoutCapture capture;
    auto start = std::chrono::steady_clock::now();
    int sends = 0;
    // How many documents fit into the socket depends on the system's buffer sizes, so the loop
    // ends on the stalled flag and 5000 is just a bound.
    while (sends < 5000) {
        (void)at_3gpp_send(adapter->sender, doc.c_str(), (int)doc.size());
        ++sends;
        if (adapter->stalled)
            break;
    }
    ASSERT_TRUE(adapter->stalled);
    auto quick = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_LT(at_3gpp_send(adapter->sender, doc.c_str(), (int)doc.size()), 3000);
    auto end = std::chrono::steady_clock::now();
    EXPECT_LT(end - start, std::chrono::seconds(5));
    // Twenty sends within half a second altogether: once the modem is known to be stalled, a send
    // must not wait for the stall limit again.
    EXPECT_LT(end - quick, std::chrono::milliseconds(500));
    EXPECT_NE(capture.Take().find("the modem does not read, AT text dropped"), std::string::npos);
    // Once the modem reads again, texts go out.
    std::string drained;
    // Empties the socket without waiting, so that there is room for the next text.
    while (modem.Receive(&drained, nullptr, 0)) { }
    EXPECT_EQ(at_3gpp_send(adapter->sender, "AT+CGED=0\r", 10), 10);
    // Checked after a send has gone through, as that send is what shows the adapter that the modem
    // reads again.
    EXPECT_FALSE(adapter->stalled);
}

TEST_F(CplaneFixture, MtlrNotificationIsVerifiedThroughTheLcsClientAndAnswered)
{
    EXPECT_EQ(GpsHalLcsApiConfigKey(platform, "lcsApiSockName", (dir / "gps.sock").c_str()), 1);
    // Android's init hands sockets to services through variables of this form. An inherited one
    // must not take the place of the path configured above.
    unsetenv("ANDROID_SOCKET_gps");
    ASSERT_EQ(GpsHalLcsApiStart(platform), 0);
    Start();
    lcstest::Client hal(dir / "gps.sock");
    // The LCS client has to be connected before the notification arrives, since the verification
    // request goes out through it.
    ASSERT_TRUE(PumpUntil([] { return GpsHalLcsApiClientFd() >= 0; }));
    Modem modem(socketPath);
    Connect(modem);
    // Client name "Hi" as packed septets: 'H' 0x48, 'i' 0x69 -> 0xC8 0x34.
    Deliver(modem, std::string("+CMTLR: 5, 1, 0, \"svc\", \xC8\x34\r"), 0);
    EXPECT_EQ(adapter->mtlrHandleId, 5);
    lcstest::Event event;
    ASSERT_TRUE(hal.Receive(&event));
    ASSERT_EQ(event.id, LCSAPI_REQNOTIFVERIF);
    ASSERT_EQ(event.payloads.size(), 2u);
    const lcstest::Bytes& n = event.payloads[1];
    ASSERT_EQ(n.size(), (size_t)LCSAPI_NOTIFICATION_SIZE);
    EXPECT_EQ(n[0], 2); // verification, allowed when unanswered
    EXPECT_EQ(n[4], 2); // encoding
    // Length first, text two bytes later: 3 at offset 8 with "svc" from offset 10, and likewise
    // the client name at 64 and 66.
    EXPECT_EQ(n[8], 3); // requestor id without its quotes
    EXPECT_EQ(std::string(n.begin() + 10, n.begin() + 13), "svc");
    // The septets come back as 0xC8 & 0x7F = 0x48, 'H', and (0x34 << 1) | (0xC8 >> 7) = 0x69, 'i'.
    EXPECT_EQ(n[64], 2); // client name unpacked
    EXPECT_EQ(std::string(n.begin() + 66, n.begin() + 68), "Hi");
    // The user allows it: the modem is told 0 (location allowed) for handle 5.
    hal.Send(lcstest::Msg(SUPLAPI_VERIFICATION_RESPONSE).Int(event.values[0]).Int(1));
    std::string answer;
    // Remembers the success, because PumpUntil calls the condition again after it has held and
    // there is no second message to receive.
    bool answered = false;
    ASSERT_TRUE(
        PumpUntil([&] { return answered = answered || modem.Receive(&answer, nullptr, 0); }));
    EXPECT_EQ(answer, "AT+CMTLRA=0,5");
    GpsHalLcsApiStop(platform);
}

TEST_F(CplaneFixture, DeleteAidingOrderStopsTheEngineAndRemovesThePqyFiles)
{
    GpsHalLcsApiSetPqyStatusPath((dir / "pqyStatus.txt").c_str());
    TpStrCopy(platform->pqyFileName, sizeof platform->pqyFileName, "pqy.bin");
    std::filesystem::create_directories(dir / "data");
    // The platform holds just the file name; the order has to find the file in the data directory
    // under the scratch directory.
    WriteFile(dir / "data/pqy.bin", "pqy");
    WriteFile(dir / "pqyStatus.txt", "status");
    Start();
    Modem modem(socketPath);
    Connect(modem);
    Deliver(modem, "+CRESET : 0\r", 0);
    // An order with value 0 must change nothing. Without this half, an adapter that reset on any
    // +CRESET would pass.
    EXPECT_FALSE(engine.Called("Stop(0)"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data/pqy.bin"));
    Deliver(modem, "+CRESET : 1\r", 0);
    EXPECT_TRUE(engine.Called("Stop(0)"));
    EXPECT_FALSE(std::filesystem::exists(dir / "data/pqy.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pqyStatus.txt"));
    EXPECT_EQ(job->startup.NvStorageToIgnore, 0x6Fu);
    EXPECT_EQ(adapter->length, 0);
}

TEST_F(CplaneFixture, KeepAliveHoldsAPeriodicRequestUntilTwentySecondsAfterTheLastReport)
{
    // These keys are set before Start, on top of those from SetUp.
    GpsHal3GPPATConfigKey(adapter, "TISEnabled", "true");
    GpsHal3GPPATConfigKey(adapter, "TISWarmStandby", "true");
    GpsHal3GPPATConfigKey(adapter, "cp-force-coldstart", "true");
    Start();
    Modem modem(socketPath);
    Connect(modem);
    Deliver(modem, Cposr(kAssistedInstruction));
    // The forced cold start is already in the startup settings once the first instruction has been
    // handled.
    EXPECT_EQ(job->startup.NvStorageToIgnore, 7u);
    TpctReq* standby = TpctReqFind(VORN_CP_WARM_STANDBY_OWNER, &engine);
    ASSERT_NE(standby, nullptr);
    EXPECT_EQ(standby->words[0], 1000);
    EXPECT_EQ(standby->words[1], 400);
    TpctReq* meas = SlotOfType(TPCT_REQ_MEAS_SINGLE);
    ASSERT_NE(meas, nullptr);
    // An empty report is enough: the keep-alive hangs on a report being made, not on satellites in
    // it.
    meas->request->ReportMeasurement(nullptr);
    // The report starts the keep-alive request and its timer and ends the warm standby.
    TpctReq* keep = TpctReqFind(VORN_CP_KEEPALIVE_OWNER, &engine);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->type, TPCT_REQ_POS_PERIODIC);
    EXPECT_EQ(keep->words[0], 1000);
    // For a periodic position request word 2 is the accuracy, as in the instruction test.
    EXPECT_EQ(keep->words[2], 100);
    TpctReq* timer = TpctReqFind(VORN_CP_KEEPALIVE_TIMER_OWNER, &engine);
    ASSERT_NE(timer, nullptr);
    // Milliseconds, the twenty seconds for which the keep-alive outlasts the last report.
    EXPECT_EQ(timer->words[0], 20000);
    EXPECT_TRUE(standby->stopping);
    // A second report restarts the timer and keeps the same periodic request.
    meas->request->ReportMeasurement(nullptr);
    EXPECT_TRUE(timer->stopping);
    // Lets the stopped timer go before the search by owner, so that the search is for the new
    // timer.
    Release(timer);
    TpctReq* second = TpctReqFind(VORN_CP_KEEPALIVE_TIMER_OWNER, &engine);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->stopping);
    // Comparing the slot itself shows that the request was kept, not stopped and started again
    // with equal values.
    EXPECT_EQ(TpctReqFind(VORN_CP_KEEPALIVE_OWNER, &engine), keep);
    EXPECT_FALSE(keep->stopping);
    // Its expiry stops the periodic request.
    second->request->ReportTimer();
    EXPECT_TRUE(keep->stopping);
}

} // namespace

// The CNTIN session over the modem's AT port: the commands the modem gets, and the stability
// the engine is told from the registration reports (1 good and stable, 2 unstable).
TEST_F(CplaneFixture, CntinCommandsAndRegistrationReportsBecomeReferenceStatus)
{
    // Without the control-plane adapter's sender there is no AT channel.
    EXPECT_EQ(GpsHalRefFreqOn(platform), 0);
    EXPECT_EQ(GpsHalPlatfRefFreqOpen(platform), 0);
    Start();
    Modem modem(socketPath);
    // A fatal assertion inside Connect returns from Connect alone; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(Connect(modem));
    auto expectCommands = [&](std::vector<std::string> want) {
        for (const std::string& w : want) {
            std::string got;
            ASSERT_TRUE(modem.Receive(&got)) << "waiting for " << w;
            EXPECT_EQ(got, w);
        }
    };
    // The number given is the running total of status events, not the increase. Waiting stops as
    // soon as it is reached, and the equality after it catches events that should not have been
    // sent.
    auto report = [&](const std::string& text, size_t events) {
        modem.Send(text);
        ASSERT_TRUE(Drain());
        ASSERT_TRUE(PumpUntil([&] { return refFreq.size() >= events; })) << text;
        EXPECT_EQ(refFreq.size(), events) << text;
    };
    EXPECT_EQ(GpsHalPlatfRefFreqOpen(platform), 1);
    expectCommands({"AT+CCLOCK=1\r"});
    EXPECT_EQ(GpsHalRefFreqOn(platform), 1);
    expectCommands({"AT+CREG=2\r", "AT+CREG?\r"});

    // Registered: good and stable, one event.
    report("+CREG: 2,1\r", 1);
    EXPECT_EQ(refFreq.back(), GPSHAL_CNTIN_STABLE);
    // Searching while nothing was asked: unstable, silently; the answer to the next query
    // (whatever it says) tells it.
    report("+CREG: 2,2\r", 1);
    // The state has changed although no event went out, so the two have to be checked separately.
    EXPECT_EQ(GpsHalRefFreqState(), GPSHAL_CNTIN_UNSTABLE);
    EXPECT_EQ(GpsHalRefFreqQuery(platform), 1);
    expectCommands({"AT+CREG?\r"});
    report("+CREG: 2,1\r", 2);
    EXPECT_EQ(refFreq.back(), GPSHAL_CNTIN_UNSTABLE);

    // A new session starts unknown: statuses 1 (home), 3 and 5 (roaming) count as good; 0, 4
    // and a report too short for a status (warned about) keep the query waiting.
    struct Case {
        const char* text;
        bool good;
    } cases[] = {{"+CREG: 2,3\r", true}, {"+CREG: 2,5\r", true}, {"+CREG: 2,0\r", false},
        {"+CREG: 2,4\r", false}, {"+CREG: 2\r", false}};
    for (const Case& c : cases) {
        StdoutCapture capture;
        EXPECT_EQ(GpsHalRefFreqOn(platform), 1);
        expectCommands({"AT+CREG=2\r", "AT+CREG?\r"});
        // Taken after the session is restarted, so the count covers just what this case's report
        // brings.
        const size_t before = refFreq.size();
        report(c.text, before + (c.good ? 1 : 0));
        if (c.good)
            EXPECT_EQ(refFreq.back(), GPSHAL_CNTIN_STABLE) << c.text;
        else
            EXPECT_EQ(GpsHalRefFreqState(), GPSHAL_CNTIN_UNKNOWN) << c.text;
        const std::string log = capture.Take();
        // The length picks out the one report without a status: "+CREG: 2" with its carriage
        // return has 9 characters and the others have 11. That one must log the warning, and the
        // others must not.
        EXPECT_EQ(log.find("WARNING: ASSERT failure") != std::string::npos,
            std::string(c.text).size() <= 10)
            << c.text << log;
    }

    // Off, then the platform's stop: each command once.
    EXPECT_EQ(GpsHalRefFreqOff(platform), 1);
    // Both commands are already there before the close below, so the close has nothing left to
    // switch off.
    expectCommands({"AT+CREG=0\r", "AT+CCLOCK=0\r"});
    GpsHalPlatfRefFreqClose(platform);
    std::string extra;
    // Waits a little for a message that must not come; a repeated command from the close would
    // show up here.
    EXPECT_FALSE(modem.Receive(&extra, nullptr, 100)) << extra;
}
