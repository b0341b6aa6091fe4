// The daemon as a process, through its real interfaces: command line and exit status, pid file,
// the configuration file, the control FIFO, signals, chip power line files and a simulated
// chip on a TCP link.
#include "lcs_test_client.h"
#include "nmea_test_util.h"
#include "GpsHalLcsApiProto.h"
#include "cplane_modem.h"
#include "cplane_xml_util.h"
#include "daemon_fixture.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tpshell;

TEST_F(DaemonFixture, CommandLine)
{
    int code = 0;
    sim_process_output output = Run({"-c", "-h", "-x"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(
        output.standard_error.find("tpgpsapp [-d] [-c] [config_file] [job_name] [-p pidfile]\n"),
        std::string::npos);
    EXPECT_NE(output.standard_error.find("by default it'll be /var/run/tpgpsapp.pid\n"),
        std::string::npos);

    output = Run({"-x"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.standard_error.find("\t-c: It'll be run in a console\n"), std::string::npos);
    EXPECT_EQ(output.standard_error.find("Starting GpsRun"), std::string::npos);
}

TEST_F(DaemonFixture, MissingConfigurationFile)
{
    int code = 0;
    std::string missing = dir / "missing.xml";
    sim_process_output output = Run({"-c", missing}, &code);
    EXPECT_EQ(code, 255);
    EXPECT_NE(
        output.standard_error.find("Starting GpsRun to run [] job from [" + missing + "] file\n"),
        std::string::npos);
    EXPECT_NE(output.standard_error.find(
                  "GPS " + missing + " opening conf file: No such file or directory"),
        std::string::npos)
        << output.standard_error;
    EXPECT_NE(output.standard_error.find("GpsRun exit code -1: UNKNOWN\n"), std::string::npos);
}

TEST_F(DaemonFixture, ConsoleRunEndsOnQuitAndOnSignals)
{
    // A configuration larger than the first read buffer, with a comment to pad it.
    WriteFile(dir / "tp.xml", Config("", "<!-- " + std::string(5000, '-') + " -->\n"));
    struct Ending {
        const char* how;
    } endings[] = {{"fifo"}, {"SIGTERM"}, {"SIGINT"}};
    for (const Ending& ending : endings) {
        sim_process process = Start({"-c", "-p", dir / "pid", dir / "tp.xml"});
        ASSERT_TRUE(WaitFor([&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }));
        if (std::string(ending.how) == "fifo")
            ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
        else
            kill(process.pid, std::string(ending.how) == "SIGTERM" ? SIGTERM : SIGINT);
        sim_process_output output;
        int code = sim_process_finish(&process, 10000, &output);
        EXPECT_EQ(code, 0) << ending.how << output.standard_error;
        EXPECT_FALSE(output.timed_out);
        EXPECT_NE(output.standard_error.find("GpsRun exit code 0: ok\n"), std::string::npos)
            << ending.how;
        EXPECT_NE(output.standard_output.find("IRM: TPCT_IRM_CMD_QUIT"), std::string::npos)
            << output.standard_output;
        EXPECT_EQ(access((dir / "pid").c_str(), F_OK), -1) << "no pid file in console mode";
        EXPECT_EQ(access((dir / "ctrl").c_str(), F_OK), -1);
    }
}

TEST_F(DaemonFixture, ConfiguredJobRunsItsTasksAndEndsTheDaemon)
{
    // Two tasks: the first twice, each run one single shot that times out after a second (no
    // chip); the second with a GPS time aid first. Named on the command line, the job runs
    // without any outside command and ends the daemon when its list is done.
    WriteFile(dir / "tp.xml",
        Config("",
            "<tpl LogPriMask=\"LOG_INFO\" LogFacMask=\"LOG_DEFAULT\"/>\n"
            "<job id=\"batch\"><task id=\"one\" repeat=\"2\">"
            "<req_pos_single timeout=\"1\" acc=\"50\"/></task>"
            "<task id=\"two\"><asst><gps_time WeekNum=\"2200\" TowMs=\"345600000\"/></asst>"
            "<req_pos_single timeout=\"1\" acc=\"50\"/></task></job>\n"));
    int code = -1;
    sim_process_output output = Run({"-c", dir / "tp.xml", "batch"}, &code, 30000);
    EXPECT_EQ(code, 0) << output.standard_error;
    EXPECT_FALSE(output.timed_out) << "the job ends the daemon by itself";
    const std::string& log = output.standard_output;
    const size_t first = log.find("---TASK---<batch-one>---TASK---|1 of 2|");
    const size_t second = log.find("---TASK---<batch-one>---TASK---|2 of 2|");
    const size_t third = log.find("---TASK---<batch-two>---TASK---|1 of 1|");
    ASSERT_NE(first, std::string::npos) << log.substr(0, 4000);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    const size_t aid = log.find("XML: <gps_time WeekNum=\"2200\", TowMs=\"345600000\"/>");
    EXPECT_NE(aid, std::string::npos);
    EXPECT_LT(third, aid);
    // Each task's request ended before the next task began.
    EXPECT_EQ(CountOf(log.substr(0, second), "AddNewRequest("), 1u);
    EXPECT_EQ(CountOf(log, "AddNewRequest("), 3u);
}

TEST_F(DaemonFixture, DaemonModeWritesAndRemovesThePidFile)
{
    WriteFile(dir / "tp.xml", Config());
    std::string pidFile = dir / "tp.pid";
    sim_process parent = Start({"-c", "-d", "-p", pidFile, dir / "tp.xml"});
    ASSERT_TRUE(WaitFor([&] { return ReadFile(pidFile).find('\n') != std::string::npos; }));
    pid_t child = (pid_t)atoi(ReadFile(pidFile).c_str());
    EXPECT_GT(child, 0);
    EXPECT_NE(child, parent.pid);
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,abort"));
    sim_process_output output;
    int code = sim_process_finish(
        &parent, 10000, &output); // collects until the child closes its output too
    EXPECT_EQ(code, 0) << "the parent exits at once with status 0";
    EXPECT_NE(output.standard_error.find(
                  "PID " + std::to_string(child) + " file [" + pidFile + "] created\n"),
        std::string::npos);
    EXPECT_NE(output.standard_error.find("GpsRun exit code 4: ABORT\n"), std::string::npos)
        << output.standard_error;
    EXPECT_TRUE(WaitFor([&] { return access(pidFile.c_str(), F_OK) == -1; }));
}

TEST_F(DaemonFixture, BadConfigurationIsReportedAndTheJobStillRuns)
{
    // The job's task keeps its good periodic request running (the bad one is dropped); without
    // warm standby the quit that stops it ends the daemon at once.
    WriteFile(dir / "tp.xml",
        Config("lBaudRate=\"fast\" unknownHalKey=\"1\"",
            "<tpl PadNum=3/>\n<job id=\"j\"><task id=\"t\"><req_pos period=\"1000\" acc=\"50\"/>"
            "<req_pos acc=x/></task></job>\n"
            "<tpl RfAtt=\"TP_RF_ATT_3DB\"/>\n"
            "<tpl WarmStandbyTimeout1Seconds=\"0\" WarmStandbyTimeout2Seconds=\"0\"/>\n"));
    sim_process process = Start({"-c", dir / "tp.xml", "j"});
    ASSERT_TRUE(WaitFor([&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }));
    ASSERT_TRUE(SendControl(dir / "ctrl", "\x01\xff garbage \x02"));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,nonsense"));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    EXPECT_EQ(sim_process_finish(&process, 10000, &output), 0);
    const std::string& text = output.standard_output;
    EXPECT_NE(text.find("E=-3 in file XML CFG line(2)"), std::string::npos) << text;
    EXPECT_NE(text.find("token parameter fast failed"), std::string::npos);
    EXPECT_NE(text.find("E=-5 in file XML CFG line(3)"), std::string::npos);
    EXPECT_NE(text.find("E=-5 in file XML CFG line(4)"), std::string::npos);
    EXPECT_NE(text.find("TaskReq missed attrib value"), std::string::npos);
    EXPECT_GE(CountOf(text, "IRM: Unknown cmd"), 2u);
}

TEST_F(DaemonFixture, ChipPowerAndALinkThatCloses)
{
    // The chip peer hangs up as soon as the daemon connects.
    sim_process_options simOptions;
    simOptions.argv
        = {Env("TPCHIP_SIM"), "--tcp", dir / "port", "--record", dir / "rx", "--hangup-after", "0"};
    sim_process chip;
    ASSERT_EQ(sim_process_start(simOptions, &chip), 0);
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir / "port").empty(); }));
    std::string port = ReadFile(dir / "port");
    port.erase(port.find('\n'));

    WriteFile(dir / "standby", "0\n");
    WriteFile(dir / "reset", "0\n");
    std::string hal
        = "gpioNStdbyPath=\"" + (dir / "standby") + "\" gpioNResetPath=\"" + (dir / "reset") + "\"";
    std::string config = Config(hal);
    config.replace(config.find("acPortName=\"null\""), strlen("acPortName=\"null\""),
        "acPortName=\"" + port + "\"");
    WriteFile(dir / "tp.xml", config);

    sim_process process = Start({"-c", dir / "tp.xml"});
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "reset") == "1\n"; }))
        << "reset released when the job opens";
    EXPECT_EQ(ReadFile(dir / "standby"), "0\n") << "no power before the engine starts";
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_pos_single,fix1,acc,30,timeout,5"));
    EXPECT_TRUE(WaitFor([&] { return ReadFile(dir / "standby") == "1\n"; }))
        << "powered with the engine's start";
    sim_process_output chipOutput;
    EXPECT_EQ(sim_process_finish(&chip, 5000, &chipOutput), 0);
    EXPECT_NE(chipOutput.standard_error.find("hanging up"), std::string::npos);

    // The daemon survives the hang-up (the engine's own chip watchdog, which ends such a job,
    // is checked in-process with fast protocol time); an abort ends it at once, chip powered off.
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,abort"));
    sim_process_output output;
    sim_process_finish(&process, 5000, &output);
    EXPECT_FALSE(output.timed_out) << output.standard_error << output.standard_output;
    EXPECT_NE(output.standard_error.find("CTRL: $ptpctr,req_pos_single"), std::string::npos);
    EXPECT_NE(output.standard_error.find("GpsRun exit code 4: ABORT"), std::string::npos)
        << output.standard_error;
    EXPECT_EQ(ReadFile(dir / "standby"), "0\n") << "the chip is powered down at the end";
}

// The aiding and setting commands of the control FIFO reach the running daemon's engine, which
// logs what it was given; none of them is turned away as not available.
TEST_F(DaemonFixture, ControlFifoAidingAndSettingCommandsReachTheEngine)
{
    WriteFile(
        dir / "tp.xml", Config("", "<tpl LogPriMask=\"LOG_INFO\" LogFacMask=\"LOG_TPLAPI\"/>\n"));
    sim_process process = Start({"-c", dir / "tp.xml"});
    ASSERT_TRUE(WaitFor([&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }));
    for (const char* line : {"$ptpctr,ref_time,week,2200,tow,345600000,unc_ms,20",
             "$ptpctr,set_aid,pos,Lat,48.5,Lon,-2.25,Alt,120,HorAcc,30",
             "$ptpctr,set_aid,freq,offst_ppb,-120,unc_ppb,40", "$ptpctr,clk_unc_change,unc,500",
             "$ptpctr,pps,1,20,100", "$ptpctr,cpu,medium7", "$ptpctr,pwm,on",
             "$ptpctr,flight_mode,1", "$ptpctr,clear,ignore_pos,true",
             "$ptpctr,startup,ignore_time,true,rtc_error_ms,30"})
        ASSERT_TRUE(SendControl(dir / "ctrl", line));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    int code = sim_process_finish(&process, 10000, &output);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(code, 0) << output.standard_error;
    const std::string& log = output.standard_output;
    for (const char* text :
        {"IRMSetRefTime:: WN=2200 TOW=345600000 UNC_MS=20", "TpEngine::SetAsstTime(2200, 345600000",
            "IRM: TpctIrmSetAid_pos 48.500000,-2.250000,120.0 [30.0,3000.0] 0 = 1",
            "IRM: TpctIrmSetAid_freq -120ppb +/- 40ppb", "\aPPS ON", "IRM: TPCT_IRM_FLIGHT_MODE,1"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
}

// The request commands of the control FIFO that query the engine or arm it: each takes a
// request slot and starts it; what the engine answers goes to the log.
TEST_F(DaemonFixture, ControlFifoQueryCommandsStartTheirRequests)
{
    WriteFile(
        dir / "tp.xml", Config("", "<tpl LogPriMask=\"LOG_INFO\" LogFacMask=\"LOG_TPLAPI\"/>\n"));
    sim_process process = Start({"-c", dir / "tp.xml"});
    ASSERT_TRUE(WaitFor([&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }));
    for (const char* line :
        {"$ptpctr,req_aid,aid1", "$ptpctr,req_gps_data", "$ptpctr,req_gps_data,alm",
            "$ptpctr,factory,f1,prn,5,TP_FACT_TEST_ITEMS,TP_FACT_TEST_CN0,avg_int_sec,2",
            "$ptpctr,req_arm_syncin,timeout,5", "$ptpctr,stop,f1", "$ptpctr,stop,aid9"})
        ASSERT_TRUE(SendControl(dir / "ctrl", line));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    int code = sim_process_finish(&process, 10000, &output);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(code, 0) << output.standard_error;
    const std::string& log = output.standard_output;
    // The engine's own log of what it was asked: each request's type and its data.
    for (const char* text : {"StartRequest TP_REQ_QUERY_RQD_ASST_DATA", "TpBrmAsstResponse()",
             "StartRequest TP_REQ_QUERY_GPS_DATA", "data=0x3f", "data=0x1c2",
             "IRM: TpctIrmStartFactory", "IRM: prn=5,duration_sec=-1,avg_int_sec=2,mode=1,items=1",
             "StartRequest TP_REQ_FACTORY_TEST", "PRN=5(59) items=1 mode=1",
             "StartRequest TP_REQ_QUERY_SYNCIN", "terminate request TP_REQ_FACTORY_TEST",
             "IRM: req not found"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
}

TEST_F(DaemonFixture, FixStatusCommandHandsTheTestFixToTheEngine)
{
    WriteFile(
        dir / "tp.xml", Config("", "<tpl LogPriMask=\"LOG_INFO\" LogFacMask=\"LOG_TPLAPI\"/>\n"));
    sim_process process = Start({"-c", dir / "tp.xml"});
    ASSERT_TRUE(WaitFor([&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,fix_status"));
    // Values out of range or not numbers leave the test fix's fields; good ones replace them.
    ASSERT_TRUE(
        SendControl(dir / "ctrl", "$ptpctr,fix_status,lat,95,lon,nan,alt,1e999,acc,-3,hgt,x"));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,fix_status,lat,-45.5,lon,179.25,alt,-12.5,acc"));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    int code = sim_process_finish(&process, 10000, &output);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(code, 0) << output.standard_error;
    EXPECT_NE(output.standard_output.find("IRM: TPCT_IRM_SET_FIX_STATUS"), std::string::npos)
        << output.standard_output;
    EXPECT_EQ(
        CountOf(output.standard_output, "SetFixStatus [  33.700000 -122.200000 12345.200000 ]"),
        2u);
    EXPECT_EQ(
        CountOf(output.standard_output, "SetFixStatus [  -45.500000 179.250000 -12.500000 ]"), 1u);
    // Handing the fix over loads the engine (its start reaches the platform's status listeners)
    // and the job still ends in order.
    EXPECT_NE(output.standard_output.find("(lcsapi_ongpsstatus) 1"), std::string::npos)
        << output.standard_output;
    EXPECT_NE(output.standard_error.find("GpsRun exit code 0: ok"), std::string::npos);
}

namespace {

// An event's first value and its last non-empty payload (the sentence or the position).
int32_t Value(const lcstest::Event& event) { return event.values.empty() ? 0 : event.values[0]; }

std::string Payload(const lcstest::Event& event)
{
    std::string text;
    for (const lcstest::Bytes& payload : event.payloads)
        if (!payload.empty())
            text.assign(payload.begin(), payload.end());
    return text;
}

} // namespace

// The whole road of a fix: the HAL asks for a single fix on the LCS socket, an outside fix goes
// into the running engine through the control FIFO, and the request answers the HAL with the
// engine's NMEA burst and the position, then releases itself.
TEST_F(DaemonFixture, LcsClientGetsAnOutsideFixThroughTheEngine)
{
    ZJX_REQUIRE_TOOL(gpsdecode, "gpsdecode", "gpsd-clients");
    const std::string sock = dir / "gps.sock";
    WriteFile(dir / "tp.xml",
        Config("lcsApiSockName=\"" + sock + "\"",
            "<tpl LogPriMask=\"LOG_INFO\" LogFacMask=\"LOG_TPLAPI|LOG_NMEA\"/>\n"));
    sim_process process = Start({"-c", dir / "tp.xml"});
    // The socket file appears at bind, a moment before the daemon listens on it.
    std::unique_ptr<lcstest::Client> connected;
    ASSERT_TRUE(WaitFor([&] {
        connected = std::make_unique<lcstest::Client>(sock);
        return connected->fd >= 0;
    })) << "the daemon never accepted a connection";
    lcstest::Client& client = *connected;
    uint8_t version[LCSAPI_VERSION_SIZE];
    LcsApiVersionWrite(LCSAPI_SERVER_VERSION, version);
    ASSERT_TRUE(client.Write(lcstest::Msg(LCSAPI_INIT).Data(version, sizeof version).bytes));
    ASSERT_TRUE(client.Write(lcstest::Msg(LCSAPI_SINGLE).Int(7).Int(30).Int(50).bytes));
    lcstest::Event event;
    do
        ASSERT_TRUE(client.Receive(&event, nullptr, 5000)) << "no start report";
    while (event.id != LCSAPI_ONSTART);
    EXPECT_EQ(Value(event), 7);

    // The fixed test fix (1234.1 m) misses the 50 m the request asks for and is not reported;
    // the fix after it (12 m) answers the request.
    // A fix that comes before the engine has taken the request up (a moment after the start
    // report) answers nothing, so the good fix is handed over again until a position comes.
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,fix_status"));
    std::vector<std::string> nmea;
    std::string location;
    for (int attempt = 0; attempt < 20 && location.empty(); ++attempt) {
        ASSERT_TRUE(SendControl(dir / "ctrl",
            "$ptpctr,fix_status,lat,-33.8568,lon,151.2153,alt,20,acc,12,spd,2,crs,45"));
        while (location.empty() && client.Receive(&event, nullptr, 250)) {
            if (event.id == LCSAPI_ONNMEA) {
                std::string text = Payload(event);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                    text.pop_back();
                nmea.push_back(text);
            } else if (event.id == LCSAPI_ONPOSITION) {
                location = Payload(event);
            }
        }
    }
    if (location.size() != (size_t)LCSAPI_LOCATION_SIZE) {
        SendControl(dir / "ctrl", "$ptpctr,quit");
        sim_process_output output;
        sim_process_finish(&process, 5000, &output);
        FAIL() << "no position for the request; the daemon wrote:\n" << output.standard_output;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(location.data());
    EXPECT_NE(bytes[1], 0) << "a valid position";
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(bytes + 32), -33.8568);
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(bytes + 40), 151.2153);

    std::string burst;
    for (const std::string& sentence : nmea) {
        EXPECT_TRUE(NmeaChecksumOk(sentence)) << sentence;
        burst += sentence + "\r\n";
    }
    auto position = [&](const char* head) { return burst.find(head); };
    ASSERT_NE(position("$GPGGA,"), std::string::npos) << burst;
    ASSERT_NE(position("$GPRMC,"), std::string::npos) << burst;
    EXPECT_LT(position("$GPGGA,"), position("$GPGSA,")) << "burst order";
    EXPECT_LT(position("$GPGSA,"), position("$GPRMC,"));
    EXPECT_NE(burst.find(",3351.40"), std::string::npos) << burst;
    EXPECT_NE(burst.find(",S,15112.918000,E,"), std::string::npos) << burst;
    EXPECT_EQ(burst.find("3342.000000,N"), std::string::npos) << "the refused test fix stays out";
    EXPECT_NE(burst.find("$PTPOR,"), std::string::npos);

    // gpsd's decoder takes every sentence as it came over the socket.
    {
        WriteFile(dir / "fix.nmea", burst);
        std::string log;
        RunGpsdecode(gpsdecode, dir / "fix.nmea", &log);
        EXPECT_EQ(log.find("bad checksum"), std::string::npos) << log;
        EXPECT_EQ(CountOf(log, "<= GPS: $"), nmea.size()) << log;
    }

    // The answered single shot releases itself (the two release events), and the job ends at once.
    for (int copy = 0; copy < 2; ++copy) {
        do
            ASSERT_TRUE(client.Receive(&event, nullptr, 5000)) << "release " << copy;
        while (event.id != LCSAPI_ONSTOP);
        EXPECT_EQ(Value(event), 7);
    }
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    EXPECT_EQ(sim_process_finish(&process, 5000, &output), 0) << output.standard_error;
    EXPECT_FALSE(output.timed_out);
    EXPECT_NE(output.standard_error.find("GpsRun exit code 0: ok"), std::string::npos);
}

TEST_F(DaemonFixture, ModemPositionRequestIsAnsweredWithALocationDocument)
{
    const std::string sock = dir / "3gpp.socket";
    WriteFile(dir / "tp.xml",
        Config("cp-socket-path=\"" + sock + "\" cp-guard-time-sec=\"2\"",
            "<tpl LogPriMask=\"LOG_INFO\" LogFacMask=\"LOG_TPLAPI\"/>\n"));
    sim_process process = Start({"-c", dir / "tp.xml"});
    std::unique_ptr<Modem> connected;
    ASSERT_TRUE(WaitFor([&] {
        connected = std::make_unique<Modem>(sock);
        return connected->fd >= 0;
    })) << "the daemon never listened on its control-plane socket";
    Modem& modem = *connected;
    std::string command;
    ASSERT_TRUE(modem.Receive(&command, nullptr, 5000));
    EXPECT_EQ(command, "AT+CPOSR=1");
    ASSERT_TRUE(modem.Receive(&command, nullptr, 5000));
    EXPECT_EQ(command, "AT+CMTLR=1");
    modem.Send("+CPOSR: <?xml version=\"1.0\"?><pos><pos_meas><RRLP_meas><RRLP_pos_instruct>"
               "<RRLP_method_type><ms_based><method_accuracy><uncertainty>20</uncertainty>"
               "</method_accuracy></ms_based></RRLP_method_type><resp_time_seconds>30"
               "</resp_time_seconds></RRLP_pos_instruct></RRLP_meas></pos_meas></pos>\x1A");

    // The outside fix is handed over until the request, once the engine has taken it up,
    // answers with a location (an assistance request may come first).
    std::string location;
    for (int attempt = 0; attempt < 20 && location.empty(); ++attempt) {
        ASSERT_TRUE(SendControl(
            dir / "ctrl", "$ptpctr,fix_status,lat,-33.8568,lon,151.2153,hgt,25,acc,12"));
        for (std::string doc; location.empty() && !(doc = ReceiveCposDocument(modem, 250)).empty();)
            if (doc.find("<location>") != std::string::npos)
                location = doc;
    }
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    sim_process_finish(&process, 5000, &output);
    ASSERT_FALSE(location.empty()) << "no location document; the daemon wrote:\n"
                                   << output.standard_output;
    XmlDoc doc(location);
    ASSERT_NE(doc.doc, nullptr) << location;
    const std::string shape
        = "/pos/location/location_parameters/shape_data/ellipsoid_point_alt_uncertellipse/";
    EXPECT_EQ(doc.Get(shape + "coordinate/latitude/north"), "1");
    EXPECT_EQ(std::stol(doc.Get(shape + "coordinate/latitude/degrees")),
        (long)(33.8568 * 8388608.0 / 90.0));
    EXPECT_EQ(
        std::stol(doc.Get(shape + "coordinate/longitude")), (long)(151.2153 * 16777216.0 / 360.0));
    EXPECT_EQ(doc.Get(shape + "altitude/height_above_surface"), "0");
    EXPECT_EQ(doc.Get(shape + "altitude/height"), "25");
    // 12 m: int(ln(1 + 12/10) / ln 1.1 + 0.5) = 8.
    EXPECT_EQ(doc.Get(shape + "uncert_semi_major"), "8");
    EXPECT_EQ(doc.Get(shape + "confidence"), "67.000000");
    EXPECT_NE(output.standard_output.find("CP_I: VornCPlaneFixRequest: pos_method = 3"),
        std::string::npos);
}
