// The named listeners of control-FIFO and task requests against a stand-in engine: a named
// request's sentences reach the NMEA FIFO (read here through the real FIFO), its fixes log the
// link's error counters when they change, its release frees the name; three names at most, stop
// by name; the CNTIN, measurement and assistance-status lines and the GPS data dump.
#include "GpsHalPlatform.h"
#include "TpMem.h"
#include "TpPeMeasReport.h"
#include "TpPeRqdAsst.h"
#include "TpPe_FixStatus.h"
#include "TpRequest.h"
#include "TpctAdapters.h"
#include "TpctJob.h"
#include "TpctListeners.h"
#include "shell_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The log without the time stamp of each line.
std::string Unstamped(const std::string& log)
{
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        if (line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.')
            line = line.substr(13);
        out += line;
        at = end;
    }
    return out;
}

struct Listeners : testing::Test {
    ScratchDir dir;
    FakeEngine engine;
    TpctJob* job = nullptr;
    int reader = -1;

    void SetUp() override
    {
        TpMemInit(); // the request pool
        job = TpctGetJob();
        memset(job, 0, sizeof *job);
        job->platform = ConsolePlatform(dir);
        TpStrCopy(job->platform->acPortName, sizeof job->platform->acPortName, "null");
        job->engine = &engine;
        job->running = 1;
        TpctEngSettingsDefaults(&job->settings);
        engine.SetUserData(job);
        GpsHalOpen(job->platform);
        // The interactive manager's start: free listeners, the job-wide CNTIN report.
        TpctJobAdapters()[1].Start(nullptr, &engine);
        ASSERT_EQ(mkfifo((dir / "nmea").c_str(), 0666), 0);
        reader = open((dir / "nmea").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
    }
    void TearDown() override
    {
        for (TpctReq& slot : job->slots) {
            if (slot.request != nullptr)
                Release(&slot);
        }
        close(reader);
        GpsHalClose(job->platform);
        memset(job, 0, sizeof *job);
    }
    void Command(const std::string& text)
    {
        const GpsHalEvent event = {GPSHAL_EVT_CTRL_TEXT, text.c_str(), (uint16_t)(text.size() + 1)};
        TpctIrmOnEvent(nullptr, &engine, &event);
    }
    TpctReq* Started(int index) { return &job->slots[index]; }
    void Release(TpctReq* req)
    {
        TpRequest* request = req->request;
        request->ReportRelease();
        TpRequest::Free(request);
    }
    std::string Drain()
    {
        std::string text;
        char buffer[512];
        ssize_t got;
        while ((got = read(reader, buffer, sizeof buffer)) > 0)
            text.append(buffer, (size_t)got);
        return text;
    }
};

} // namespace

TEST_F(Listeners, NamedRequestWritesItsSentencesToTheFifoAndLogsLinkErrors)
{
    StdoutCapture capture;
    Command("$ptpctr,req_pos,fix1,period,1000");
    TpctReq* req = Started(0);
    ASSERT_NE(req->request, nullptr);
    req->request->ReportStatus(0);
    const char gga[] = "$GPGGA,120000.00,4808.220,N,01134.500,E,1,08,0.9,520.0,M,47.0,M,,*5A\r\n";
    req->request->ReportNmea(gga, sizeof gga - 1);
    TpPe_FixStatus fix;
    fix.linkStats.rxCrcErrors = 2;
    fix.linkStats.txPackets = 40;
    fix.linkStats.rxPackets = 90;
    req->request->ReportPosition(&fix);
    req->request->ReportPosition(&fix); // unchanged counters log nothing
    fix.linkStats.rxMalformed = 1;
    req->request->ReportPosition(&fix);
    EXPECT_EQ(Drain(), gga);
    Release(req);
    const std::string log = capture.Take();
    EXPECT_EQ(CountOf(log, "Serial_Errors: RXcrc 2 TX40[0]  RX90[0]\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Serial_Errors: RXmal 1 TX40[0]  RX90[0]\n"), 1u) << log;
    EXPECT_NE(log.find("GpsHalNmeaClose : closed fd="), std::string::npos);
    EXPECT_EQ(TpctListenerFind("fix1"), nullptr) << "the release frees the name";
}

TEST_F(Listeners, ThreeNamesAtMostStopByNameAndLongNamesCut)
{
    StdoutCapture capture;
    Command("$ptpctr,req_pos_single,abcdefghijklmnopqrst,acc,30");
    Command("$ptpctr,req_meas,m2");
    Command("$ptpctr,req_pos_single"); // no name: takes an entry no name reaches
    Command("$ptpctr,req_pos,fourth");
    int started = 0;
    for (const TpctReq& slot : job->slots)
        started += slot.request != nullptr ? 1 : 0;
    EXPECT_EQ(started, 3) << "a fourth named request is not started";
    EXPECT_NE(TpctListenerFind("abcdefghijklmno"), nullptr);
    Command("$ptpctr,stop,abcdefghijklmnopqrst");
    EXPECT_FALSE(engine.Called("StopRequest"));
    Command("$ptpctr,stop,m2");
    EXPECT_TRUE(engine.Called("StopRequest"));
    for (int i = 0; i < 3; ++i)
        Started(i)->request->ReportStatus(0);
    Release(Started(1));
    Command("$ptpctr,req_pos,fourth");
    EXPECT_NE(Started(1)->request, nullptr) << "the freed entry takes the next name";
    EXPECT_NE(TpctListenerFind("fourth"), nullptr);
    const std::string log = capture.Take();
    EXPECT_EQ(CountOf(log, "IRM: req not found"), 1u);
}

TEST_F(Listeners, CntinAndMeasurementLines)
{
    StdoutCapture capture;
    Command("$ptpctr,req_cntin");
    Started(0)->request->ReportCntin(1, 12.34, 5.0); // the request's own result
    Command("$ptpctr,req_meas_single,m1");
    TpRequest* meas = Started(1)->request;
    meas->ReportCntin(1, -20.0, 3.5); // another request's CNTIN: the job-wide line
    meas->ReportCntin(7, 0.0, 0.0);
    meas->ReportCntin(3, 0.0, 0.0);
    TpPeMeasReport report;
    report.count = 3;
    report.entries[0].svIndex = 0;
    report.entries[1].svIndex = 11;
    report.entries[2].svIndex = 31;
    meas->ReportMeasurement(&report);
    const std::string log = capture.Take();
    EXPECT_NE(log.find("\aIRM CNTIN 1 12.3 5.0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\aCNTIN Calibrated -20.0ppb (+/-3.5ppb)\n"), std::string::npos);
    EXPECT_NE(log.find("\aCNTIN Error[7]: \"unknown\"\n"), std::string::npos);
    EXPECT_NE(log.find("\aCNTIN Error[3]: \"No input frequency\"\n"), std::string::npos);
    EXPECT_NE(log.find("TpctIrmMeas(Single) 3 = {1 12 32 }\n"), std::string::npos);
}

TEST_F(Listeners, AssistanceStatusAndDataDump)
{
    StdoutCapture capture;
    TpPeRqdAsst need;
    need.Init();
    for (int sv = 1; sv <= 30; ++sv)
        ASSERT_TRUE(need.list[0].Add(TpPeAidEntry{0, (uint8_t)(sv + 1), 0, 0, 0}));
    ASSERT_TRUE(need.list[1].Add(TpPeAidEntry{0, 5, 0, 0, 0}));
    ASSERT_TRUE(need.list[1].Add(TpPeAidEntry{2, 7, 0, 0, 0}));
    TpctAsstStatusLog(nullptr, &need);
    TpAsstEph eph;
    eph.words[0] = 11; // satellite 12
    eph.words[4] = 2;  // URA
    eph.words[5] = 0;  // health
    const TpctGpsDataItem calls[] = {
        {0, nullptr}, {0x1, &eph}, {0x1, &eph}, {0x1, nullptr}, {0x4, nullptr}, {0x8000, nullptr}};
    for (const TpctGpsDataItem& c : calls)
        TpctGpsDataDump(nullptr, &c);
    const std::string log = Unstamped(capture.Take());
    // 30 two-digit and one-digit numbers: the first line ends just past 80 characters.
    const std::string first
        = "  GPS,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,"
          "26,27,28,29\n";
    EXPECT_EQ(first.size(), 82u);
    EXPECT_NE(log.find("TpBrmAsstResponse()\nBE[30]\n" + first
                  + ",30,31\nALM[2]\n  GPS,5  GLONASS,7\n"
                    "PQY[0]\nCBEE[0]\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("<tplData>\n  <Eph_GPS_Data>\n    <eph id=\"12\" URA=\"2\" health=\"0\" />\n"
                       "    <eph id=\"12\" URA=\"2\" health=\"0\" />\n  </Eph_GPS_Data>\n"
                       "  <TimeData/>\n</tplData>\n"),
        std::string::npos)
        << log;
}
