// Acceptance of the installed positioning daemon: out/bin/tpgpsapp with the installed simulated
// chip (out/sim/tpchip_sim) and the sample configuration of out/share/tpgpsapp, set up as the
// demo does (its paths in a scratch folder, the link on the chip's TCP port). A configured job
// asks for a fix every second; the NMEA FIFO is drained as a phone's reader drains it and the
// same bytes are served to gpsd, whose TPV reports must sit on the simulated receiver and whose
// SKY reports must show the simulated satellites where the simulator flies them. And the one
// command of the group's README (out/sim/tpgps_sim_run: the chip on its built-in default sky
// and the daemon on the sample configuration), its NMEA FIFO read by gpsd itself, against the
// default sky's receiver and satellites as worked out here from their almanac elements.
#include "sim_process.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLat = 48.137, kLon = 11.575, kAlt = 520.0;
constexpr unsigned kTimeScale = 5;

std::string ReadAll(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    fclose(f);
    return text;
}

void WriteAll(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to)
{
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

template <typename P> bool WaitFor(P predicate, int ms)
{
    return zjx::testing::wait_until(
        predicate, std::chrono::milliseconds(ms), std::chrono::milliseconds(10));
}

// A number after `key` in a JSON report line (NaN when absent).
double JsonNumber(const std::string& line, const std::string& key, size_t from = 0)
{
    const std::string k = "\"" + key + "\":";
    const size_t at = line.find(k, from);
    return at == std::string::npos ? NAN : std::atof(line.c_str() + at + k.size());
}

// A string after `key` in a JSON report line (empty when absent).
std::string JsonString(const std::string& line, const std::string& key)
{
    const std::string k = "\"" + key + "\":\"";
    const size_t at = line.find(k);
    if (at == std::string::npos)
        return "";
    const size_t end = line.find('"', at + k.size());
    return end == std::string::npos ? "" : line.substr(at + k.size(), end - at - k.size());
}

// The second of the day of an ISO time "YYYY-MM-DDThh:mm:ss.sssZ" (NaN when it is none).
double SecondOfDay(const std::string& iso)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    if (sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &sec) != 6)
        return NAN;
    return h * 3600.0 + mi * 60.0 + sec;
}

// The engine's factory GPS almanac as orbits of the simulated sky (week 1653, toa 233472 s):
// six planes, PRN 27 absent, PRN 1 and 30 unhealthy (left out of the simulated sky unless asked
// for: the engine still places them from its almanac), PRN 2 with its own elements.
std::string FactorySky(bool withUnhealthy = false)
{
    auto wrap = [](double x) { return x - 2 * kPi * std::floor((x + kPi) / (2 * kPi)); };
    std::string text;
    int n = 0;
    for (int prn = 1; prn <= 32; ++prn) {
        if (prn == 27)
            continue;
        const int plane = n % 6, slot = n / 6;
        double e = 0.004 + 0.0005 * (n % 9), i = 0.9599 + 0.001 * (n % 5), rate = -7.9e-9;
        double root = 5153.6, node = wrap(-2.890937 + plane * kPi / 3), perigee = wrap(0.4 * n);
        double anomaly = wrap(slot * 2 * kPi / 6 + plane * 0.3);
        if (prn == 2) {
            e = 0.0104947, i = 0.939362, rate = -7.8860e-9, root = 5153.5229;
            node = -2.890937, perigee = -2.934032, anomaly = 0.785058;
        }
        ++n;
        if ((prn == 1 || prn == 30) && !withUnhealthy)
            continue;
        char line[256];
        snprintf(line, sizeof line,
            "orbit %d 1653 233472 %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", prn, e, i, rate,
            root, node, perigee, anomaly);
        text += line;
    }
    return text;
}

struct Acceptance : testing::Test {
    std::string dir;
    std::vector<sim_process> running;

    void SetUp() override
    {
        char pattern[] = "/tmp/tpaccept.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        for (sim_process& p : running) {
            kill(p.pid, SIGTERM);
            sim_process_output out;
            sim_process_finish(&p, 5000, &out);
        }
        std::string command = "rm -rf '" + dir + "'";
        (void)system(command.c_str());
    }
    sim_process Start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    {
        sim_process_options options;
        options.argv = argv;
        options.environment = env;
        sim_process p;
        EXPECT_EQ(sim_process_start(options, &p), 0) << argv[0];
        running.push_back(p);
        return p;
    }
    sim_process_output Finish(pid_t pid, int timeoutMs, int* code = nullptr)
    {
        sim_process_output out;
        for (size_t i = 0; i < running.size(); ++i) {
            if (running[i].pid != pid)
                continue;
            const int c = sim_process_finish(&running[i], timeoutMs, &out);
            if (code != nullptr)
                *code = c;
            running.erase(running.begin() + (long)i);
            break;
        }
        return out;
    }
    // The daemon with its console in a file of the scratch folder (a console nobody reads
    // would block it); the shell execs it, so the process is the daemon itself.
    sim_process StartDaemon(const std::string& daemon, const std::vector<std::string>& args,
        const std::string& out, const std::vector<std::string>& env)
    {
        std::vector<std::string> argv
            = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUT_FILE\" 2>&1", daemon};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = env;
        environment.push_back("OUT_FILE=" + dir + "/" + out);
        return Start(argv, environment);
    }
    // gpspipe -w on gpsd's port, its reports into a file, once gpsd answers its watch (gpsd
    // listens a moment after it opened its source).
    bool WatchGpsd(
        const std::string& gpspipe, uint16_t port, const std::string& reports, sim_process* pipe)
    {
        return WaitFor(
            [&] {
                unlink(reports.c_str());
                *pipe = Start({gpspipe, "-w", "-n", "5000", "-o", reports,
                                  "localhost:" + std::to_string(port)},
                    {});
                const bool watching = WaitFor(
                    [&] {
                        return ReadAll(reports).find("\"class\":\"WATCH\"") != std::string::npos;
                    },
                    1000);
                if (!watching) {
                    kill(pipe->pid, SIGTERM);
                    Finish(pipe->pid, 2000);
                }
                return watching;
            },
            5000);
    }
    // Until gpsd has reported three positions and a sky view.
    bool AwaitFixes(const std::string& reports, int ms)
    {
        return WaitFor(
            [&] {
                const std::string r = ReadAll(reports);
                size_t n = 0;
                for (size_t at = r.find("\"lat\":"); at != std::string::npos;
                     at = r.find("\"lat\":", at + 1))
                    ++n;
                return n >= 3 && r.find("\"class\":\"SKY\"") != std::string::npos;
            },
            ms);
    }
    // The chip on its TCP port; the port name the daemon uses.
    std::string StartChip(const std::string& chip, const std::string& name, const std::string& scn)
    {
        WriteAll(dir + "/" + name + ".scn", scn);
        Start({chip, "--tcp", dir + "/" + name + ".port", "--scenario", dir + "/" + name + ".scn",
                  "--packets", dir + "/" + name + ".packets"},
            {"ZJX_TIME_SCALE=" + std::to_string(kTimeScale)});
        EXPECT_TRUE(WaitFor(
            [&] { return ReadAll(dir + "/" + name + ".port").find('\n') != std::string::npos; },
            20000));
        std::string port = ReadAll(dir + "/" + name + ".port");
        return port.substr(0, port.find('\n'));
    }
    // The installed sample configuration, as the demo sets it up: its paths in the scratch
    // folder, the chip link, the front end of the simulated chip and debug logging; a job.
    std::string Config(const std::string& sample, const std::string& port, const std::string& job)
    {
        std::string text = ReadAll(sample);
        EXPECT_NE(text.find("/tmp/tpgps"), std::string::npos) << sample;
        ReplaceAll(&text, "/tmp/tpgps", dir);
        ReplaceAll(&text, "tcp:127.0.0.1:47011", port);
        ReplaceAll(&text, "TP_RF_FE_E1", "TP_RF_FE_B1");
        ReplaceAll(&text, "LOG_INFO", "LOG_DEBUG");
        ReplaceAll(&text, "LOG_TPLAPI|LOG_NMEA", "LOG_DEFAULT");
        ReplaceAll(&text, "gpioDelayMs=\"10\"", "gpioDelayMs=\"0\"");
        const size_t end = text.rfind("</tpgps>");
        text.insert(end, job);
        mkdir((dir + "/gpio").c_str(), 0755);
        WriteAll(dir + "/gpio/standby", "0\n");
        WriteAll(dir + "/gpio/reset", "0\n");
        return text;
    }
};

int ListenLocal(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Local east, north, up of a satellite direction: elevation and azimuth of the simulator's
// sky for the receiver, computed from the almanac elements here on their own.
struct SkyTruth {
    double elevation;
    double azimuth;
};
std::map<int, SkyTruth> TruthSky(const std::string& orbits, double towS)
{
    constexpr double kMu = 3.986005e14, kOmegaE = 7.2921151467e-5, kA = 6378137.0,
                     kE2 = 6.69437999014e-3;
    const double lat = kLat * kPi / 180, lon = kLon * kPi / 180;
    const double nn = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
    const double rx[3] = {(nn + kAlt) * std::cos(lat) * std::cos(lon),
        (nn + kAlt) * std::cos(lat) * std::sin(lon), (nn * (1 - kE2) + kAlt) * std::sin(lat)};
    std::map<int, SkyTruth> sky;
    size_t at = 0;
    while (at < orbits.size()) {
        const size_t end = orbits.find('\n', at);
        const std::string line = orbits.substr(at, end - at);
        at = end + 1;
        int prn = 0;
        unsigned week = 0;
        double toa, e, i, rate, root, node, perigee, m0;
        if (sscanf(line.c_str(), "orbit %d %u %lf %lf %lf %lf %lf %lf %lf %lf", &prn, &week, &toa,
                &e, &i, &rate, &root, &node, &perigee, &m0)
            != 10)
            continue;
        const double tk = towS - toa, a = root * root;
        const double mk = m0 + std::sqrt(kMu / (a * a * a)) * tk;
        double ek = mk;
        for (int k = 0; k < 30; ++k)
            ek = mk + e * std::sin(ek);
        const double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(ek), std::cos(ek) - e);
        const double r = a * (1 - e * std::cos(ek));
        const double x = r * std::cos(nu + perigee), y = r * std::sin(nu + perigee);
        const double om = node + (rate - kOmegaE) * tk - kOmegaE * toa;
        const double p[3] = {x * std::cos(om) - y * std::cos(i) * std::sin(om),
            x * std::sin(om) + y * std::cos(i) * std::cos(om), y * std::sin(i)};
        const double d[3] = {p[0] - rx[0], p[1] - rx[1], p[2] - rx[2]};
        const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
        const double north = -std::sin(lat) * std::cos(lon) * d[0]
            - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
        const double up = std::cos(lat) * std::cos(lon) * d[0]
            + std::cos(lat) * std::sin(lon) * d[1] + std::sin(lat) * d[2];
        const double el = std::atan2(up, std::hypot(east, north)) * 180 / kPi;
        double az = std::atan2(east, north) * 180 / kPi;
        if (az < 0)
            az += 360;
        sky[prn] = {el, az};
    }
    return sky;
}

// gpsd's reports (gpspipe -w) of the simulated sky: every TPV with a position within 60 m of
// the receiver (three at least), and in the last SKY report every satellite above 5 degrees
// within 3 degrees of where the almanac elements put it.
void CheckReports(const std::string& text)
{
    int tpv = 0;
    std::string lastSky;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find("\"class\":\"TPV\"") != std::string::npos
            && line.find("\"lat\":") != std::string::npos && JsonNumber(line, "mode") >= 2) {
            ++tpv;
            const double north = (JsonNumber(line, "lat") - kLat) * kPi / 180 * 6371000.0;
            const double east = (JsonNumber(line, "lon") - kLon) * kPi / 180 * 6371000.0
                * std::cos(kLat * kPi / 180);
            EXPECT_LT(std::hypot(north, east), 60.0) << line;
        } else if (line.find("\"class\":\"SKY\"") != std::string::npos
            && line.find("\"satellites\"") != std::string::npos) {
            lastSky = line;
        }
    }
    EXPECT_GE(tpv, 3) << text;
    ASSERT_FALSE(lastSky.empty()) << text;
    // The GGA time of the last fix is a little past the scenario's start: the sky moves slowly.
    // Every satellite of the almanac, the unhealthy ones too: the engine may list them as
    // searched, with the elevation and azimuth its almanac gives.
    const std::map<int, SkyTruth> truth = TruthSky(FactorySky(true), 240000.0 + 30.0);
    int checked = 0;
    for (size_t at = lastSky.find("{\"PRN\":"); at != std::string::npos;
         at = lastSky.find("{\"PRN\":", at + 1)) {
        const int prn = (int)JsonNumber(lastSky, "PRN", at);
        const double el = JsonNumber(lastSky, "el", at), az = JsonNumber(lastSky, "az", at);
        const auto t = truth.find(prn);
        // Searched without a known place in the sky: the NMEA's empty fields, which gpsd
        // shows as elevation 0, azimuth 0 (or no elevation at all).
        if (std::isnan(el) || (el == 0.0 && az == 0.0))
            continue;
        ASSERT_NE(t, truth.end()) << "PRN " << prn
                                  << " placed in the sky without an almanac: " << lastSky;
        if (t->second.elevation < 5.0)
            continue; // searched below the horizon
        ++checked;
        EXPECT_NEAR(el, t->second.elevation, 3.0) << "PRN " << prn;
        double dAz = std::fabs(az - t->second.azimuth);
        dAz = std::min(dAz, 360.0 - dAz);
        EXPECT_LT(dAz, 3.0) << "PRN " << prn << " az " << az << " truth " << t->second.azimuth;
    }
    EXPECT_GE(checked, 4) << lastSky;
}

} // namespace

TEST_F(Acceptance, FixesAndSkyOfTheNmeaFifoReadByGpsdMatchTheSimulatedReceiver)
{
    ZJX_REQUIRE_INSTALLED(daemon, "bin/tpgpsapp");
    ZJX_REQUIRE_INSTALLED(chip, "sim/tpchip_sim");
    ZJX_REQUIRE_INSTALLED(sample, "share/tpgpsapp/tpconfig.xml");
    ZJX_REQUIRE_TOOL(gpsd, "gpsd", "gpsd");
    ZJX_REQUIRE_TOOL(gpspipe, "gpspipe", "gpsd-clients");

    // 1. The radio plan the daemon programs for this front end, from its debug log (as the
    //    positioning report of the demo reads it): a chip that only starts.
    std::string port = StartChip(chip, "probe", "revision 0x200E87F1\nrom none\n");
    WriteAll(dir + "/probe.xml", Config(sample, port, ""));
    const sim_process probe = StartDaemon(daemon, {"-c", dir + "/probe.xml"}, "probe.out", {});
    ASSERT_TRUE(WaitFor([&] { return access((dir + "/ctrl").c_str(), F_OK) == 0; }, 20000));
    auto control = [&](const std::string& text) {
        return WaitFor(
            [&] {
                const int fd = open((dir + "/ctrl").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                    return false;
                const bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
                close(fd);
                return ok;
            },
            10000);
    };
    ASSERT_TRUE(control("$ptpctr,req_pos_single,plan,acc,50,timeout,10"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadAll(dir + "/probe.packets").find("id=1 words=1 [00007530]")
                != std::string::npos;
        },
        30000));
    ASSERT_TRUE(control("$ptpctr,quit"));
    Finish(probe.pid, 20000);
    const std::string probeLog = ReadAll(dir + "/probe.out");
    for (sim_process& p : running)
        kill(p.pid, SIGTERM);
    while (!running.empty())
        Finish(running.front().pid, 5000);
    const size_t planAt = probeLog.find("m_dIfFreqHz=");
    ASSERT_NE(planAt, std::string::npos) << "no radio plan in the daemon's log";
    const double ifHz = std::atof(probeLog.c_str() + planAt + strlen("m_dIfFreqHz="));
    const size_t ncoAt = probeLog.find("m_lCarrierNco4ZeroDoppler=", planAt);
    ASSERT_NE(ncoAt, std::string::npos);
    const double nco = std::atof(probeLog.c_str() + ncoAt + strlen("m_lCarrierNco4ZeroDoppler="));
    ASSERT_NE(nco, 0.0);
    const double sampleHz = ifHz * 4294967296.0 / nco;
    const double k = 4294967296.0 / sampleHz;
    const double chipIf = ifHz + 1575.42e6 * (std::floor(k * 1e7 + 0.5) / (k * 1e7) - 1.0);

    // 2. The sky and the job: the place within 100 m and the time as assistance, a fix every
    //    second.
    const std::string orbits = FactorySky();
    char head[512];
    snprintf(head, sizeof head,
        "revision 0x200E87F1\nrom none\nreceiver %.3f %.3f %.0f\nclock 0 250.0\nrf %.3f %.6f\n"
        "hs_clock %.6f\ntime 1653 240000.0\n",
        kLat, kLon, kAlt, sampleHz, chipIf, sampleHz);
    unlink((dir + "/ctrl").c_str());
    port = StartChip(chip, "sky", head + orbits);
    const std::string job = "<job id=\"accept\" repeat=\"1\"><task id=\"fixes\" repeat=\"1\"><asst>"
                            "<pos Lat=\"48.137\" Lon=\"11.575\" Alt=\"520.0\" HorAcc=\"100.0\" "
                            "VerAcc=\"100.0\" AgeSec=\"0\"/><gps_time WeekNum=\"1653\" "
                            "TowMs=\"240000000\"/></asst><req_pos period=\"1000\" fixcount=\"300\" "
                            "acc=\"50\"/></task></job>\n";
    WriteAll(dir + "/sky.xml", Config(sample, port, job));
    unlink((dir + "/nmea").c_str()); // the probe's
    ASSERT_EQ(mkfifo((dir + "/nmea").c_str(), 0666), 0);
    const int reader = open((dir + "/nmea").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const sim_process run = StartDaemon(daemon, {"-c", dir + "/sky.xml", "accept"}, "sky.out",
        {"ZJX_TIME_SCALE=" + std::to_string(kTimeScale)});

    // 3. Drain the FIFO until three valid fixes (GGA quality 1) have come.
    std::string nmea;
    int valid = 0;
    WaitFor(
        [&] {
            char buffer[8192];
            ssize_t got;
            while ((got = read(reader, buffer, sizeof buffer)) > 0)
                nmea.append(buffer, (size_t)got);
            valid = 0;
            for (size_t at = nmea.find("$GPGGA"); at != std::string::npos;
                 at = nmea.find("$GPGGA", at + 1)) {
                int commas = 0;
                size_t q = at;
                while (commas < 6 && q < nmea.size())
                    commas += nmea[q++] == ',' ? 1 : 0;
                valid += q < nmea.size() && nmea[q] >= '1' && nmea[q] <= '8' ? 1 : 0;
            }
            return valid >= 3;
        },
        9000);
    close(reader);
    kill(run.pid, SIGTERM);
    ASSERT_GE(valid, 3) << nmea.size() << " bytes of NMEA on the FIFO";

    // 4. The same bytes to gpsd as a TCP source, its reports through gpspipe.
    uint16_t sourcePort = 0, gpsdPort = 0;
    const int source = ListenLocal(&sourcePort);
    const int probePort = ListenLocal(&gpsdPort); // a free port for gpsd's clients
    ASSERT_GE(source, 0);
    ASSERT_GE(probePort, 0);
    close(probePort);
    const sim_process server = Start({gpsd, "-N", "-n", "-b", "-S", std::to_string(gpsdPort),
                                         "tcp://127.0.0.1:" + std::to_string(sourcePort)},
        {});
    pollfd p = {source, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "gpsd did not connect to the source";
    const int link = accept(source, nullptr, nullptr);
    ASSERT_GE(link, 0);
    const std::string reports = dir + "/reports.json";
    sim_process pipe;
    ASSERT_TRUE(WatchGpsd(gpspipe, gpsdPort, reports, &pipe));
    ASSERT_EQ(write(link, nmea.data(), nmea.size()), (ssize_t)nmea.size());
    // Until gpsd has reported the fixes of the bytes (three TPV with a position at least).
    AwaitFixes(reports, 5000);
    kill(pipe.pid, SIGTERM);
    Finish(pipe.pid, 2000);
    close(link);
    close(source);
    kill(server.pid, SIGTERM);
    Finish(server.pid, 3000);

    // 5. TPV on the receiver; SKY satellites where the almanac puts them.
    CheckReports(ReadAll(reports));
}

// The README's one command (out/sim/tpgps_sim_run: the chip on its default sky, the daemon on
// the sample configuration) with gpsd reading its NMEA FIFO itself, as the README shows; the
// script's environment on top of protocol time `scale` times faster. Runs until `enough` holds
// for gpsd's reports (or `ms` of real time pass), then stops gpsd and the script.
struct ReadmeRun {
    bool enough = false;
    std::string reports, console, folder;
    int code = -1;
};

struct ReadmeTools {
    std::string run, gpsd, gpspipe;
};

// In a test body: the installed command, daemon and chip and gpsd's programs as `name`, or the
// test fails saying what is missing.
#define README_TOOLS(name)                                                                         \
    ZJX_REQUIRE_INSTALLED(run_, "sim/tpgps_sim_run");                                              \
    ZJX_REQUIRE_INSTALLED(daemon_, "bin/tpgpsapp");                                                \
    ZJX_REQUIRE_INSTALLED(chip_, "sim/tpchip_sim");                                                \
    ZJX_REQUIRE_TOOL(gpsd_, "gpsd", "gpsd");                                                       \
    ZJX_REQUIRE_TOOL(gpspipe_, "gpspipe", "gpsd-clients");                                         \
    const ReadmeTools name { run_, gpsd_, gpspipe_ }

struct ReadmeAcceptance : Acceptance {
    ReadmeRun Run(const ReadmeTools& tools, const std::string& name, std::vector<std::string> env,
        unsigned scale, const std::function<bool(const std::string&)>& enough, int ms)
    {
        ReadmeRun r;
        const std::string &run = tools.run, &gpsd = tools.gpsd, &gpspipe = tools.gpspipe;
        r.folder = dir + "/" + name;
        env.push_back("ZJX_TIME_SCALE=" + std::to_string(scale));
        const sim_process session = StartDaemon(run, {r.folder}, name + ".out", env);
        const std::string fifo = r.folder + "/nmea";
        struct stat info = {};
        EXPECT_TRUE(
            WaitFor([&] { return stat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode); }, 5000))
            << ReadAll(dir + "/" + name + ".out");
        uint16_t gpsdPort = 0;
        const int probePort = ListenLocal(&gpsdPort); // a free port for gpsd's clients
        EXPECT_GE(probePort, 0);
        close(probePort);
        const sim_process server
            = Start({gpsd, "-N", "-n", "-S", std::to_string(gpsdPort), fifo}, {});
        const std::string reports = dir + "/" + name + ".json";
        sim_process pipe;
        if (WatchGpsd(gpspipe, gpsdPort, reports, &pipe)) {
            r.enough = WaitFor([&] { return enough(ReadAll(reports)); }, ms);
            kill(pipe.pid, SIGTERM);
            Finish(pipe.pid, 2000);
        }
        kill(server.pid, SIGTERM);
        Finish(server.pid, 3000);
        kill(session.pid, SIGTERM);
        Finish(session.pid, 10000, &r.code);
        r.console = ReadAll(dir + "/" + name + ".out");
        r.reports = ReadAll(reports);
        return r;
    }
};

// The report lines of one class, in order.
std::vector<std::string> Reports(const std::string& text, const std::string& cls)
{
    std::vector<std::string> out;
    const std::string tag = "\"class\":\"" + cls + "\"";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        if (text.substr(at, end - at).find(tag) != std::string::npos)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Chip and daemon on protocol time five times faster: gpsd's reports must sit on the default
// sky's receiver with its satellites where their almanac elements put them.
TEST_F(ReadmeAcceptance, TheReadmeCommandOnTheDefaultSkyFeedsGpsdThroughTheNmeaFifo)
{
    README_TOOLS(tools);
    // The first fix comes about 37 s of chip time after the start.
    const ReadmeRun r = Run(
        tools, "tpgps", {"TPGPS_FIXES=300"}, kTimeScale,
        [&](const std::string& reports) {
            size_t n = 0;
            for (size_t at = reports.find("\"lat\":"); at != std::string::npos;
                 at = reports.find("\"lat\":", at + 1))
                ++n;
            return n >= 3 && reports.find("\"class\":\"SKY\"") != std::string::npos;
        },
        9500);
    ASSERT_TRUE(r.enough) << r.console << r.reports;
    // The script stops chip and daemon on SIGTERM and says how the daemon ended.
    EXPECT_NE(r.console.find("GpsRun exit code"), std::string::npos) << r.console;
    EXPECT_NE(ReadAll(r.folder + "/chip.log").find("in view PRN"), std::string::npos);
    CheckReports(r.reports);
}

// What a user of gpsd reads over a cold start of the README's command, through the broadcast
// UTC parameters (page 18 of subframe 4, 530 s after the default sky's start): times that go
// on second by second on the sky's own UTC (GPS time less the 15 leap seconds of 2011, known
// from the date before the page tells them), and no satellite shown at a place the sky does
// not give it (a searched satellite without a position record has no elevation).
TEST_F(ReadmeAcceptance, GpsdTimesNeverGoBackOverAColdStartAndNoSatelliteIsPlacedWhereItIsNot)
{
    README_TOOLS(tools);
    constexpr unsigned kFast = 10;
    // Without assistance the time is unknown until the satellites' data give it; meanwhile GGA
    // and RMC carry their time and date as zeros ("000000.00", "000000"), which gpsd takes for
    // no time at all.
    const ReadmeRun blind = Run(
        tools, "blind", {"TPGPS_FIXES=30", "TPGPS_ASSIST=0"}, kFast,
        [](const std::string& reports) { return Reports(reports, "TPV").size() >= 4; }, 30000);
    ASSERT_TRUE(blind.enough) << blind.console << blind.reports;
    const std::vector<std::string> unknown = Reports(blind.reports, "TPV");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(JsonString(unknown[i], "time"), "") << unknown[i];

    // UTC of the sky's start: GPS 18:40:00 on 2011-09-13 less 15 s.
    constexpr double kStartUtc = 18 * 3600.0 + 40 * 60.0 - 15.0;
    const ReadmeRun r = Run(
        tools, "cold", {"TPGPS_FIXES=650"}, kFast,
        [&](const std::string& reports) {
            const size_t last = reports.rfind("\"class\":\"TPV\"");
            if (last == std::string::npos)
                return false;
            const double t = SecondOfDay(JsonString(reports.substr(last), "time"));
            return t >= kStartUtc + 580.0;
        },
        240000);
    ASSERT_TRUE(r.enough) << r.console
                          << r.reports.substr(
                                 r.reports.size() > 4000 ? r.reports.size() - 4000 : 0);

    // Times: on the sky's day (or, as gpsd reads a date from before its own release, 1024 weeks
    // later: 2031-04-29), from the first fix on (about 37 s into the run: gpsd takes no time
    // from an RMC without a fix) in steps of at most 2 s (gpsd may report an epoch twice), never
    // back, on through the UTC page.
    const std::string orbits = FactorySky(true);
    double first = NAN, previous = NAN;
    int fixes = 0;
    std::string lastTpv;
    for (const std::string& tpv : Reports(r.reports, "TPV")) {
        const std::string iso = JsonString(tpv, "time");
        if (iso.empty())
            continue;
        fixes += JsonNumber(tpv, "mode") >= 2 ? 1 : 0;
        const std::string day = iso.substr(0, 11);
        EXPECT_TRUE(day == "2011-09-13T" || day == "2031-04-29T") << tpv;
        const double t = SecondOfDay(iso);
        if (std::isnan(previous)) {
            first = t;
            // GPS time would read 15 s later (52 s at least).
            EXPECT_NEAR(t, kStartUtc + 40.0, 10.0) << "the first report's time: " << tpv;
        } else {
            EXPECT_GE(t, previous) << lastTpv << "\n" << tpv;
            EXPECT_LE(t - previous, 2.0) << lastTpv << "\n" << tpv;
        }
        previous = t;
        lastTpv = tpv;
    }
    EXPECT_GE(previous - first, 530.0) << "the run ended before the UTC page";
    EXPECT_GE(fixes, 500);

    // Places: every satellite a SKY report places (elevation and azimuth) within 3 degrees of
    // where the almanac puts it at that report's time; none at the placeholder 1/0.
    double at = kStartUtc;
    int placed = 0;
    for (size_t from = 0; from < r.reports.size();) {
        size_t end = r.reports.find('\n', from);
        end = end == std::string::npos ? r.reports.size() : end;
        const std::string line = r.reports.substr(from, end - from);
        from = end + 1;
        if (line.find("\"class\":\"TPV\"") != std::string::npos) {
            const double t = SecondOfDay(JsonString(line, "time"));
            at = std::isnan(t) ? at : t;
            continue;
        }
        if (line.find("\"class\":\"SKY\"") == std::string::npos)
            continue;
        const std::map<int, SkyTruth> truth = TruthSky(orbits, 240000.0 + (at - kStartUtc));
        for (size_t s = line.find("{\"PRN\":"); s != std::string::npos;
             s = line.find("{\"PRN\":", s + 1)) {
            const int prn = (int)JsonNumber(line, "PRN", s);
            const double el = JsonNumber(line, "el", s), az = JsonNumber(line, "az", s);
            const size_t next = line.find("{\"PRN\":", s + 1);
            // Empty fields (no position record) gpsd shows as elevation 0, azimuth 0.
            if (std::isnan(el) || (next != std::string::npos && line.find("\"el\":", s) > next)
                || (el == 0.0 && az == 0.0))
                continue;
            const auto t = truth.find(prn);
            ASSERT_NE(t, truth.end()) << "PRN " << prn << " placed without an almanac: " << line;
            EXPECT_FALSE(el == 1.0 && az == 0.0 && t->second.elevation > 3.0)
                << "PRN " << prn << " at the placeholder: " << line;
            if (t->second.elevation < 5.0)
                continue;
            ++placed;
            EXPECT_NEAR(el, t->second.elevation, 3.0) << "PRN " << prn << ": " << line;
            double dAz = std::fabs(az - t->second.azimuth);
            dAz = std::min(dAz, 360.0 - dAz);
            EXPECT_LT(dAz, 3.0) << "PRN " << prn << ": " << line;
        }
    }
    EXPECT_GT(placed, 1000);
}
