// The job: event routing, request slots, job control and the engine state report, the engine
// callbacks (settings, NV, PQY and CBEE sessions), and whole runs of the loop against a
// recording stand-in engine.
#include "GpsHalFiles.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "TpSettings.h"
#include "TpctAdapters.h"
#include "TpctBench.h"
#include "TpctEngCb.h"
#include "TpctJob.h"
#include "shell_test_util.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Records which settings operations the shell calls.
class RecordingSettings : public TpSettings {
public:
    // Entries stand in call order, written as name plus decimal arguments. The tests match them by
    // exact text, so a changed format here must be changed in the expectations too.
    std::vector<std::string> calls;
    void SetFeature(uint32_t number, bool on) override
    {
        calls.push_back("SetFeature(" + std::to_string(number) + "," + (on ? "1" : "0") + ")");
    }
    void SetNullMe() override { calls.push_back("SetNullMe"); }
    void SetPsf(uint32_t word) override { calls.push_back("SetPsf(" + std::to_string(word) + ")"); }
    void SetFarStart(uint8_t enabled, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        calls.push_back("SetFarStart(" + std::to_string(enabled) + ")");
    }
};

// TpctGetJob hands out one record for the whole process, so the fixture wipes it before and after
// each test. Without that, flags such as stopping or abort set by one test would steer the next.
struct JobFixture : testing::Test {
    ScratchDir dir;
    FakeEngine engine;
    TpctJob* job = nullptr;

    void SetUp() override
    {
        job = TpctGetJob();
        memset(job, 0, sizeof *job);
        job->platform = ConsolePlatform(dir);
        // With the port name "null" the settings callback succeeds without a chip. A test that
        // needs the link to fail overwrites this name after SetUp.
        TpStrCopy(job->platform->acPortName, sizeof job->platform->acPortName, "null");
        job->engine = &engine;
        job->running = 1;
        job->nextWakeMs = TPCT_IDLE_WAKE_MS;
        TpctEngSettingsDefaults(&job->settings);
        // Zero is a real setting for a feature word, so the memset above is not enough: every word
        // would read as explicitly set to 0. TPCT_NOT_SET is what makes the settings callback
        // leave a feature alone.
        for (uint32_t& word : job->features)
            word = TPCT_NOT_SET;
        TpctFarStartDefaults(job->farStart);
        engine.SetUserData(job);
        GpsHalOpen(job->platform);
    }
    void TearDown() override
    {
        // The platform has to be closed before the memset below, which wipes the job's pointer to
        // it.
        GpsHalClose(job->platform);
        // The operations table is global to the shell, so the recording one that NvSessions
        // installs is taken out here and cannot reach a later test.
        TpctSetNvImageOps(nullptr);
        memset(job, 0, sizeof *job);
    }
};

} // namespace

TEST_F(JobFixture, ChipBytesReachTheEngineInPiecesOf268)
{
    static const uint8_t bytes[600] = {};
    GpsHalEvent event = {GPSHAL_EVT_ASIC_DATA, bytes, 600};
    TpctDispatch(job, &event);
    // 600 bytes split as 268 + 268 + 64: full pieces first, then the rest, in order.
    EXPECT_EQ(engine.asicPieces, (std::vector<uint32_t>{268, 268, 64}));
    GpsHalEvent tick = {GPSHAL_EVT_TICK, nullptr, 0};
    TpctDispatch(job, &tick);
    EXPECT_TRUE(engine.Called("Tick"));
}

TEST_F(JobFixture, QuitAndAbortWithIdleAndBusyEngine)
{
    // SetUp leaves engineBusy at 0, so there is nothing to stop: the quit clears running at once
    // and makes no Stop call.
    TpctQuit(&engine);
    EXPECT_EQ(job->running, 0);
    EXPECT_FALSE(engine.Called("Stop(0)"));

    // The quit above ended the run, so both flags are put back before the abort is tried on a live
    // job.
    job->running = 1;
    job->stopping = 0;
    EXPECT_EQ(TpctAbort(&engine, 0), 0);
    EXPECT_EQ(job->abort, 1);

    memset(&job->startup, 0, sizeof job->startup);
    job->running = 1;
    job->stopping = 0;
    job->abort = 0;
    job->engineBusy = 1;
    // With a busy engine the abort returns 1 instead of 0 and goes through Stop. Of the mask
    // 0x00070001 only the upper half reaches ignore2, in place, as 0x00070000; the low bit does
    // not show up there.
    EXPECT_EQ(TpctAbort(&engine, 0x00070001), 1);
    EXPECT_TRUE(engine.Called("Stop(1)"));
    EXPECT_EQ(job->startup.ignore2, 0x00070000u);
    TpctTpEngCbOnState(&engine, 0, nullptr, 0);
    EXPECT_EQ(job->running, 0) << "the pending quit ends the job on the stop report";
    EXPECT_EQ(job->exitCode, 0);
    EXPECT_EQ(job->abort, 0) << "only an abort of an idle engine sets the abort flag";
}

TEST_F(JobFixture, StateReportCodes)
{
    job->engineBusy = 1;
    TpctTpEngCbOnState(&engine, 3, nullptr, 0);
    EXPECT_EQ(job->exitCode, 3);
    EXPECT_EQ(job->running, 1) << "BAD_TIME does not end the job";
    // Each report overwrites the exit code, so the 3 kept from the report before is replaced by 0.
    // This report also marks the engine idle.
    TpctTpEngCbOnState(&engine, 0, nullptr, 0);
    EXPECT_EQ(job->exitCode, 0);
    EXPECT_EQ(job->engineBusy, 0);
    // Code 1 ends the run even though the engine is already counted as idle and no quit is
    // pending.
    TpctTpEngCbOnState(&engine, 1, nullptr, 0);
    EXPECT_EQ(job->running, 0);
    EXPECT_STREQ(TpctExitText(1), "COMMUNICATIONS_BREAKDOWN");
    EXPECT_STREQ(TpctExitText(-1), "UNKNOWN");
}

TEST_F(JobFixture, RequestSlots)
{
    TpctReq* req = TpctReqNew(TPCT_REQ_POS_SINGLE, &engine);
    ASSERT_NE(req, nullptr);
    // These are defaults filled in by TpctReqNew for a single position; the test sets neither of
    // them.
    EXPECT_EQ(req->words[0], 50);
    EXPECT_EQ(req->timeout, 30);
    req->request = reinterpret_cast<TpRequest*>(req); // stands for a started engine request
    StdoutCapture capture;
    TpctReqStop(&engine, req);
    // Stopping the same slot twice must be harmless: over both calls there is one StopRequest to
    // the engine and one error line, which comes from the second call.
    TpctReqStop(&engine, req);
    EXPECT_EQ(CountOf(capture.Take(), "ERROR: TpctReqStop - request is already stopped"), 1u);
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "StopRequest"), 1);

    TpctReq record;
    // A failed init returns -1 and leaves the type at 0 instead of TPCT_REQ_FREQ_SCAN, so the
    // record cannot pass for a usable scan request.
    EXPECT_EQ(TpctReqInit(&record, TPCT_REQ_FREQ_SCAN, nullptr), -1);
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(TpctReqStart(&engine, nullptr), -1);
    // A type that start does not know gives -2, which keeps it apart from the -1 for a null
    // record.
    record.type = 77;
    EXPECT_EQ(TpctReqStart(&engine, &record), -2);

    // Once the job is stopping no new slot is handed out, so callers of TpctReqNew must be ready
    // for a null result.
    job->stopping = 1;
    EXPECT_EQ(TpctReqNew(TPCT_REQ_CNTIN, &engine), nullptr);
}

TEST_F(JobFixture, SettingsCallbackAppliesOnlySetFeatureWords)
{
    RecordingSettings settings;
    EXPECT_EQ(TpctTpEngCbOnSettings(&engine, &settings, 0), 0);
    EXPECT_EQ(job->engineBusy, 1);
    // SetUp left every feature word at TPCT_NOT_SET. Both arguments are checked because a call
    // with either value would mean that an unset word had been applied.
    EXPECT_FALSE(engine.Called("EnablePowerSave(1)") || engine.Called("EnablePowerSave(0)"));
    EXPECT_FALSE(engine.Called("SetFlightMode(1)") || engine.Called("SetFlightMode(0)"));
    for (const std::string& call : settings.calls)
        EXPECT_EQ(call.find("SetFeature"), std::string::npos) << call;
    EXPECT_NE(
        std::find(settings.calls.begin(), settings.calls.end(), "SetNullMe"), settings.calls.end());
    EXPECT_NE(std::find(settings.calls.begin(), settings.calls.end(), "SetFarStart(1)"),
        settings.calls.end());

    // The flight mode word 0 reaches the engine as SetFlightMode(1), the opposite value. With the
    // two words set, SetFeature(8,0) must also appear, while the first pass made no SetFeature
    // call at all.
    job->features[TPCT_FEAT_FLIGHT_MODE] = 0;
    job->features[TPCT_FEAT_PQY_UPDATE_CALIBRATION] = 1;
    RecordingSettings second;
    TpctTpEngCbOnSettings(&engine, &second, 0);
    EXPECT_TRUE(engine.Called("SetFlightMode(1)"));
    EXPECT_NE(
        std::find(second.calls.begin(), second.calls.end(), "SetFeature(8,0)"), second.calls.end());
}

TEST_F(JobFixture, SettingsCallbackFailsWhenTheLinkDoesNotOpen)
{
    // A path that does not exist in the scratch directory replaces "null", so opening the link
    // fails. The callback then returns 1 and leaves engineBusy at 0; if it were 1, a later abort
    // would go through Stop for an engine that never started.
    TpStrCopy(
        job->platform->acPortName, sizeof job->platform->acPortName, (dir / "no-tty").c_str());
    RecordingSettings settings;
    StdoutCapture capture;
    EXPECT_EQ(TpctTpEngCbOnSettings(&engine, &settings, 0), 1);
    EXPECT_EQ(job->engineBusy, 0);
    capture.Take();
}

namespace {
// The lambdas in the table below capture nothing and so have no test object to write to; they
// share this list instead. A test clears it before use.
std::vector<std::string> nvCalls;
// The entries are matched to the table's members by position alone. "rtc", "unc" and "posage" have
// the same signature, so swapping them would still compile and only record the wrong name.
const TpctNvImageOps recordingOps = {
    [](TpNvMem*, uint32_t mask, uint32_t) { nvCalls.push_back("ignore " + std::to_string(mask)); },
    [](TpNvMem*, int32_t) { nvCalls.push_back("rtc"); },
    [](TpNvMem*, int32_t, int32_t) { nvCalls.push_back("osc"); },
    [](TpNvMem*, int32_t) { nvCalls.push_back("unc"); },
    [](TpNvMem*, uint8_t) { nvCalls.push_back("posflag"); },
    [](TpNvMem*, int32_t) { nvCalls.push_back("posage"); },
    [](TpNvMem*, const uint8_t*, uint32_t length) {
        nvCalls.push_back("feed " + std::to_string(length));
    },
};

// Keeps just the byte total, so the size of the pieces is left open for this reader.
struct RecordingPqy : TpPePqySink {
    uint32_t total = 0;
    void Feed(const uint8_t*, uint32_t length) override { total += length; }
};

struct RecordingEe : TpPeEeSink {
    bool corrupt = false;
    std::string fed;
    // File offset to ask for in answer to the next piece; 0 asks for nothing and reading simply
    // goes on.
    uint32_t resumeOnce = 0;
    void Feed(const char* piece, uint32_t length, uint32_t* resume) override
    {
        // The piece is kept whole even when a resume offset is returned with it, so fed shows
        // exactly what the reader delivered before it moved.
        fed.append(piece, length);
        *resume = resumeOnce;
        // Used up after one piece, so the pieces after the jump report 0 and the read can run on
        // to the end of the file.
        resumeOnce = 0;
    }
    void SetCorrupt(bool value) override { corrupt = value; }
};
} // namespace

TEST_F(JobFixture, NvSessions)
{
    nvCalls.clear();
    TpctSetNvImageOps(&recordingOps);
    StdoutCapture capture;
    // The second argument is the step of a write session: 0 opens the file, 1 hands over data and
    // 2 closes it.
    TpctTpEngCbOnNvStgWrite(&engine, 0, nullptr, 0);
    // 300 bytes is more than two read pieces and no multiple of their size, so the read below
    // gives 128 + 128 + 44.
    std::string image(300, 'n');
    TpctTpEngCbOnNvStgWrite(&engine, 1, (const uint8_t*)image.data(), (uint32_t)image.size());
    TpctTpEngCbOnNvStgWrite(&engine, 2, nullptr, 0);
    EXPECT_EQ(ReadFile(job->platform->nvPath), image);

    job->startup.NvStorageToIgnore = 0x7;
    TpctTpEngCbOnNvStgRead(&engine, nullptr);
    // The ignore mask has to come before the first feed, and none of the other image operations
    // run when the startup record asks for nothing else.
    EXPECT_EQ(nvCalls, (std::vector<std::string>{"ignore 7", "feed 128", "feed 128", "feed 44"}));
    // The mask serves one read only. It is cleared so that the next read does not drop the same
    // data again.
    EXPECT_EQ(job->startup.NvStorageToIgnore, 0u);

    // A write session whose open fails writes nothing and says so once.
    TpStrCopy(
        job->platform->nvPath, sizeof job->platform->nvPath, (dir / "missing/dir/nv").c_str());
    TpctTpEngCbOnNvStgWrite(&engine, 0, nullptr, 0);
    TpctTpEngCbOnNvStgWrite(&engine, 1, (const uint8_t*)"x", 1);
    TpctTpEngCbOnNvStgWrite(&engine, 2, nullptr, 0);
    std::string log = capture.Take();
    EXPECT_NE(
        log.find("NvStorageToIgnore in TpctTpEngCbOnNvStgRead [00000007]"), std::string::npos);
    // One line for three calls: the failed open reports it, and the data and close steps after it
    // stay silent.
    EXPECT_EQ(CountOf(log, "NvStorage: Couldn't Open file!"), 1u);
}

TEST_F(JobFixture, PqyAndExtendedEphemerisFiles)
{
    WriteFile(job->platform->pqyPath, std::string(10000, 'p'));
    RecordingPqy pqy;
    StdoutCapture capture;
    TpctTpEngCbOnPqyRead(&engine, &pqy);
    EXPECT_EQ(pqy.total, 10000u);

    // The marker's 5 characters plus 295 fill bytes put the second marker at offset 300, the
    // offset the sink asks for below.
    std::string ee = "@^@ee" + std::string(295, 'e') + "@^@ee-after-seek";
    WriteFile(job->platform->eePath, ee);
    RecordingEe sink;
    sink.resumeOnce = 300;
    EXPECT_EQ(EEFileRead(&engine, 0, &sink), 1);
    EXPECT_FALSE(sink.corrupt);
    // The first piece is 256 bytes, then reading goes on at 300, so bytes 256 to 299 are never
    // fed. The resume value counts from the start of the file: added to 256 it would give 556,
    // past the end of these 316 bytes.
    EXPECT_EQ(sink.fed, ee.substr(0, 256) + ee.substr(300));

    WriteFile(job->platform->eePath, "garbage that is no compact line");
    RecordingEe bad;
    // The return value is 1 for a corrupt file as well as for a good one. Only SetCorrupt and the
    // log tell them apart, and nothing is fed.
    EXPECT_EQ(EEFileRead(&engine, 0, &bad), 1);
    EXPECT_TRUE(bad.corrupt);
    EXPECT_TRUE(bad.fed.empty());
    EXPECT_NE(capture.Take().find("EEFileRead: Corrupt entry(s) detected.  Not using EE."),
        std::string::npos);
}

namespace {

// CreateFake is passed as a plain function with no context argument, so the engine and the wanted
// outcome reach it through these two globals. They must be set before GpsRunWith is called.
FakeEngine* runEngine = nullptr;
bool failCreate = false;

// Hands out the test's own local engine, which must therefore outlive the run.
TpEngine* CreateFake(const TpEngineCallbacks&) { return failCreate ? nullptr : runEngine; }

std::string Config(const ScratchDir& dir)
{
    return "<tpgps><hal acPortName=\"null\" bPrintToConsole=\"true\" ctrlPipe=\"" + (dir / "ctrl")
        + "\" acLogDirectory=\"" + (dir / "log") + "\" acNvStoDir=\"" + (dir / "d/")
        + "\" acEEDir=\"" + (dir / "d/") + "\"/></tpgps>";
}

// Writes one control line once the daemon's FIFO exists.
void SendWhenReady(const std::string& path, const std::string& text)
{
    const bool sent = zjx::testing::wait_until(
        [&] {
            // There is no O_CREAT, so the open fails until the daemon has made the FIFO. With
            // O_NONBLOCK it also fails while nobody has it open for reading, where a blocking open
            // would hang; both cases are simply tried again.
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return false;
            EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
            close(fd);
            return true;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(5));
    if (!sent)
        ADD_FAILURE() << "no reader on " << path;
}

} // namespace

TEST(JobRun, ControlTextEndsTheRun)
{
    struct Case {
        const char* line;
        int code;
    } cases[] = {{"$ptpctr,quit", 0}, {"$ptpctr,abort", 4}};
    for (const Case& c : cases) {
        ScratchDir dir;
        FakeEngine engine;
        runEngine = &engine;
        failCreate = false;
        // GpsRunWith keeps this thread until the control line ends the run, so the line has to
        // come from a second thread. That one starts first and polls for the FIFO for up to 5 s.
        std::thread sender(SendWhenReady, dir / "ctrl", std::string(c.line));
        StdoutCapture capture;
        int code = GpsRunWith(Config(dir).c_str(), "", 0, nullptr, CreateFake);
        // The sender must be joined before the iteration ends: destroying a std::thread that is
        // still joinable terminates the process.
        sender.join();
        std::string log = capture.Take();
        EXPECT_EQ(code, c.code) << c.line << "\n" << log;
        EXPECT_TRUE(engine.Called("Destroy"));
        EXPECT_EQ(TpctGetJob()->adapterCount, 7)
            << "the two request managers, the control plane, the LCS server, the places of SUPL "
               "and LBS, and the sensors";
        EXPECT_NE(log.find("IRM: [" + std::string(c.line) + "] CMD"), std::string::npos);
        EXPECT_EQ(access((dir / "ctrl").c_str(), F_OK), -1)
            << "the control FIFO is removed at the end";
    }
}

TEST(JobRun, EngineThatCannotBeCreatedGivesAssert)
{
    ScratchDir dir;
    failCreate = true;
    StdoutCapture capture;
    // No sender thread is needed here: without an engine the run has to return by itself, with
    // code 2.
    EXPECT_EQ(GpsRunWith(Config(dir).c_str(), "", 0, nullptr, CreateFake), 2);
    capture.Take();
    failCreate = false;
}

TEST_F(JobFixture, BenchmarkReportsThroughTheLog)
{
    StdoutCapture capture;
    // A Dhrystone run far below 2 s is refused; the Whetstone part runs anyway.
    EXPECT_EQ(TpctBenchRunWith(job->platform, 1000, 0.05, 0.001), 1);
    std::string log = capture.Take();
    EXPECT_NE(log.find("Runtime < 2 sec. Abort run. Please re-run and enter\n"), std::string::npos);
    // The refused Dhrystone run must not print a rating, since a figure from so short a run would
    // look like a real result.
    EXPECT_EQ(log.find("dhrystones/second"), std::string::npos);
    EXPECT_NE(log.find("Double Precision C/C++ Whetstone Benchmark"), std::string::npos);
    // Module names are padded with blanks to 17 characters, and the trailing blanks are part of
    // the match.
    for (const char* module :
        {"N1 floating point", "N3 if then else  ", "N8 exp,sqrt etc. ", "MWIPS"})
        EXPECT_NE(log.find(module), std::string::npos) << module;
    EXPECT_EQ(log.find("Wrong answer"), std::string::npos);

    // A bench request creates no engine request and succeeds at once.
    TpctReq* req = TpctReqNew(TPCT_REQ_BENCH, &engine);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->type, TPCT_REQ_BENCH);
    EXPECT_TRUE(engine.calls.empty());
}

// The control FIFO's aiding and setting commands: what each hands the engine (or posts to the
// job) and logs, bad pairs applying nothing; clear adds up its flags until the next abort.
TEST_F(JobFixture, ControlCommandsAidAndSetTheEngine)
{
    // Limits shown by the rows: clock uncertainty 2000 is applied, 2001 and 0 are not; cpu medium0
    // and plain medium both give 1, and medium10 equals normal. In flagsRcvd, 1 stands for a good
    // week and 2 for a good tow, so "week,x,tow,5" logs 2.
    struct Case {
        const char* line;
        // An empty list means that the engine must not be touched. "Lat,1,Depth,5" is such a row:
        // its first pair is good, but the pairs are all read before the engine is called, so one
        // bad pair drops the whole command. Values left out get defaults, such as 1000 for unc_ms.
        std::vector<std::string> calls; // the engine calls, in order
        const char* logged;             // a line of the log, or null
    } cases[] = {
        {"$ptpctr,pwm,on", {"EnablePowerSave(1)"}, "IRM: TPCT_IRM_PWM\n"},
        {"$ptpctr,pwm,off", {"EnablePowerSave(0)"}, nullptr},
        {"$ptpctr,pwm,maybe", {}, nullptr},
        {"$ptpctr,pps,0", {"SetPpsSettings(0,0,0)"}, "\aPPS OFF\n"},
        {"$ptpctr,pps,1,20,100", {"SetPpsSettings(1,20,100)"}, "\aPPS ON\n"},
        {"$ptpctr,pps,1,20", {}, nullptr},
        {"$ptpctr,pps,2,1,1", {}, nullptr},
        {"$ptpctr,cpu,low", {"SetCpuUsage(0)"}, "IRM: TPCT_IRM_CPU\n"},
        {"$ptpctr,cpu,medium7", {"SetCpuUsage(7)"}, nullptr},
        {"$ptpctr,cpu,medium0", {"SetCpuUsage(1)"}, nullptr},
        {"$ptpctr,cpu,medium", {"SetCpuUsage(1)"}, nullptr},
        {"$ptpctr,cpu,medium10", {"SetCpuUsage(10)"}, nullptr},
        {"$ptpctr,cpu,normal", {"SetCpuUsage(10)"}, nullptr},
        {"$ptpctr,cpu,high", {}, nullptr},
        {"$ptpctr,ref_time,week,2200,tow,345600000", {"SetAsstTime(2200,345600000,1000)"},
            "IRMSetRefTime:: WN=2200 TOW=345600000 <ignore>1000\n"},
        {"$ptpctr,ref_time,week,2200,tow,5000,unc_ms,20", {"SetAsstTime(2200,5000,20)"},
            "IRMSetRefTime:: WN=2200 TOW=5000 UNC_MS=20\n"},
        {"$ptpctr,ref_time,week,1500", {}, "IRMSetRefTime:: Incorrect formatting flagsRcvd 1\n"},
        {"$ptpctr,ref_time,week,x,tow,5", {}, "IRMSetRefTime:: Incorrect formatting flagsRcvd 2\n"},
        {"$ptpctr,clk_unc_change,unc,2001", {}, nullptr},
        {"$ptpctr,clk_unc_change,unc,2000", {"RefFreqStatus(0,2000,5)"},
            "IRM: TPCT_IRM_CLOCK_UNC_CHANGE\n"},
        {"$ptpctr,clk_unc_change,unc,0", {}, nullptr},
        {"$ptpctr,set_aid,pos,Lat,48.5,Lon,-2.25,HorAcc,30",
            {"SetAsstPos(48.500000,-2.250000,50.0,30.0,3000.0,0)"},
            "IRM: TpctIrmSetAid_pos 48.500000,-2.250000,50.0 [30.0,3000.0] 0 = 1\n"},
        {"$ptpctr,set_aid,pos,Lat,10,AgeSec,30",
            {"SetAsstPos(10.000000,0.000000,50.0,10000.0,3000.0,30)"}, nullptr},
        {"$ptpctr,set_aid,pos,Lat", {},
            "IRM: TpctIrmSetAid_pos illegal parameter \"Lat\" = \"missing\"\n"},
        {"$ptpctr,set_aid,pos,Lat,north", {},
            "IRM: TpctIrmSetAid_pos illegal parameter \"Lat\" = \"north\"\n"},
        {"$ptpctr,set_aid,pos,Lat,1,Depth,5", {},
            "IRM: TpctIrmSetAid_pos unknown parameter \"Depth\" = \"5\"\n"},
        {"$ptpctr,set_aid,freq,offst_ppb,100", {}, nullptr},
        {"$ptpctr,set_aid,freq,unc_ppb,50", {"RefFreqStatus(0,50,5)"},
            "IRM: TpctIrmSetAid_freq +/-50ppb\n"},
        {"$ptpctr,set_aid,freq,offst_ppb,-120,unc_ppb,40,grow_ppb,3", {"RefFreqStatus(-120,40,4)"},
            "IRM: TpctIrmSetAid_freq -120ppb +/- 40ppb\n"},
        {"$ptpctr,set_aid,freq,unc_ppb,5x", {},
            "IRM: TpctIrmSetAid_freq illegal parameter \"unc_ppb\" = \"5x\"\n"},
        {"$ptpctr,set_aid,vel", {}, "IRM: TpctIrmSetAid unknown aiding \"vel\"\n"},
        {"$ptpctr,set_aid", {}, "IRM: TpctIrmSetAid missing aiding \"\"\n"},
        {"$ptpctr,flight_mode,1", {"SetFlightMode(1)"}, "IRM: TPCT_IRM_FLIGHT_MODE,1\n"},
        {"$ptpctr,flight_mode,0", {"SetFlightMode(0)"}, "IRM: TPCT_IRM_FLIGHT_MODE,0\n"},
        {"$ptpctr,flight_mode", {"SetFlightMode(0)"}, "IRM: TPCT_IRM_FLIGHT_MODE,0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // One engine serves all rows, so the calls of the row before are dropped first.
        engine.calls.clear();
        StdoutCapture capture;
        std::string text = c.line;
        // The event points into text and gives its length without the terminator, so text must
        // live until the handler returns.
        GpsHalEvent event = {GPSHAL_EVT_CTRL_TEXT, text.data(), static_cast<uint16_t>(text.size())};
        TpctIrmOnEvent(nullptr, &engine, &event);
        const std::string log = capture.Take();
        // The whole list is compared, so an extra call fails the row just as a missing one does.
        EXPECT_EQ(engine.calls, c.calls);
        if (c.logged != nullptr)
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    }
    // The frequency aid's age and growth stay with the job.
    EXPECT_EQ(job->freqUncGrowthPpb, 3);
}

// clear adds the NV data to drop up until the next abort, which hands them on (the upper half
// of the startup record's second mask when the engine is busy) and starts again from none.
TEST_F(JobFixture, ClearFlagsAddUpUntilTheNextAbort)
{
    auto command = [&](const char* line) {
        std::string text = line;
        GpsHalEvent event = {GPSHAL_EVT_CTRL_TEXT, text.data(), static_cast<uint16_t>(text.size())};
        TpctIrmOnEvent(nullptr, &engine, &event);
    };
    auto busyAbort = [&]() {
        // The startup record is zeroed first, so the returned mask holds only what this one abort
        // put there.
        memset(&job->startup, 0, sizeof job->startup);
        job->running = 1;
        job->stopping = 0;
        job->engineBusy = 1;
        command("$ptpctr,abort");
        return job->startup.ignore2;
    };
    (void)busyAbort(); // whatever an earlier case left
    command("$ptpctr,clear,ignore_pos,true,ignore_nav,yes");
    command("$ptpctr,clear,ignore_osc,true,ignore_rom_alm,TRUE");
    // Bits from both clear commands arrive together. Four names were given, two of them with the
    // exact word "true", and two bits come out: 0x0011 in the upper half is 0x00110000.
    EXPECT_EQ(busyAbort(), 0x00110000u);
    EXPECT_EQ(busyAbort(), 0u) << "the abort used them up";
}

// An outside fix from the control FIFO carries the host's UTC time and no GPS time, so the
// engine takes its time from the UTC fields (a zeroed GPS time would read as week 0, exactly).
TEST_F(JobFixture, OutsideFixCarriesTheHostUtcTime)
{
    char text[] = "$ptpctr,fix_status,lat,10.5,lon,20.25,acc,12";
    // sizeof counts the terminating zero, so 1 is taken off to send the text alone.
    GpsHalEvent event = {GPSHAL_EVT_CTRL_TEXT, text, static_cast<uint16_t>(sizeof text - 1)};
    const time_t before = time(nullptr);
    TpctIrmOnEvent(nullptr, &engine, &event);
    ASSERT_EQ(engine.fixes, 1);
    const TpPe_FixStatus& fix = engine.lastFix;
    EXPECT_DOUBLE_EQ(fix.latitude, 10.5);
    EXPECT_DOUBLE_EQ(fix.longitude, 20.25);
    // All ones marks the GPS time as unknown, so the engine turns to the UTC fields.
    EXPECT_EQ(fix.gpsTime.uncertaintyUs, 0xFFFFFFFFu);
    tm utc = {};
    gmtime_r(&before, &utc);
    // gmtime_r counts years from 1900, while the fix carries the full year.
    EXPECT_EQ(fix.utc.year, utc.tm_year + 1900);
    // In struct tm a month runs from 0 to 11, but the fix counts from 1, so a January passed on
    // unconverted would fail here.
    EXPECT_GE(fix.utc.month, 1);
    EXPECT_LE(fix.utc.month, 12);
}
