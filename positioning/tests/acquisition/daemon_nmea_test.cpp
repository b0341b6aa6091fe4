// The NMEA output of the daemon on the simulated chip, read from the configured NMEA FIFO as a
// reader on the phone reads it: the request of a configured job gets its sentences there.
// The fixes are checked against the scenario's receiver, the sky view of the GSV sentences
// against the simulated sky (elevation, azimuth and signal of every satellite the simulator
// flies), and the RMC date against the scenario's GPS time.
#include "sky_daemon.h"

#include "nmea_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kValidRmc = 40;

std::vector<std::string> Fields(const std::string& sentence)
{
    std::vector<std::string> fields;
    const size_t star = sentence.find('*');
    const std::string body = sentence.substr(0, star);
    size_t at = 0;
    for (;;) {
        const size_t comma = body.find(',', at);
        fields.push_back(
            body.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return fields;
}

double Degrees(const std::string& value, const std::string& hemisphere)
{
    const double v = std::atof(value.c_str());
    const double d = std::floor(v / 100.0) + std::fmod(v, 100.0) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -d : d;
}

// The UTC date (ddmmyy) of a GPS week and second, with the leap seconds of 2011.
std::string UtcDate(uint32_t week, double towS)
{
    const time_t t
        = 315964800 + static_cast<time_t>(week) * 604800 + static_cast<time_t>(towS) - 15;
    tm utc = {};
    gmtime_r(&t, &utc);
    char text[16];
    snprintf(text, sizeof text, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    return text;
}

struct NmeaDaemon : SkyDaemon {
    int reader = -1;
    std::string pending;
    NmeaDaemon()
    {
        timeScale = 4;
        // A configured job: the receiver's place within 100 m and the full GPS week of the
        // scenario as its assistance, then fixes every second.
        char asst[256];
        snprintf(asst, sizeof asst,
            "<pos Lat=\"%.6f\" Lon=\"%.6f\" Alt=\"%.1f\" HorAcc=\"100.0\" VerAcc=\"100.0\" "
            "AgeSec=\"0\"/>",
            scenario.latDeg, scenario.lonDeg, scenario.altM);
        jobName = "nmea";
        jobXml = "<job id=\"nmea\" repeat=\"1\"><task id=\"fixes\" repeat=\"1\"><asst>"
            + std::string(asst) + "<gps_time WeekNum=\"" + std::to_string(scenario.gpsWeek)
            + "\" TowMs=\"@TOW_MS@\"/></asst><req_pos period=\"1000\" fixcount=\"300\"/>"
              "</task></job>\n";
    }
    ~NmeaDaemon() override
    {
        if (reader >= 0)
            close(reader);
    }
    // The sentences read so far (whole lines only).
    std::vector<std::string> Read(int waitMs)
    {
        pollfd p = {reader, POLLIN, 0};
        (void)poll(&p, 1, waitMs);
        char buffer[4096];
        ssize_t got;
        while ((got = read(reader, buffer, sizeof buffer)) > 0)
            pending.append(buffer, static_cast<size_t>(got));
        std::vector<std::string> lines;
        size_t end;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            lines.push_back(pending.substr(0, end + 2));
            pending.erase(0, end + 2);
        }
        return lines;
    }
};

} // namespace

TEST_F(NmeaDaemon, JobRequestsSentencesReachTheFifoWithTheTrueFixSkyAndDate)
{
    ASSERT_EQ(mkfifo((dir / "nmea").c_str(), 0666), 0);
    reader = open((dir / "nmea").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_NO_FATAL_FAILURE(Launch(false));

    // Until kValidRmc valid RMC with a GSV series after the last one.
    int validRmc = 0;
    bool done = false;
    std::vector<std::string> all, series;
    std::string rmcDate, lastRmcTime;
    std::set<std::string> dates;
    double lat = 0.0, lon = 0.0;
    int quality = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A burst is GGA, the GSV series, GSA, RMC: the series belongs to the GGA before it.
    std::string ggaTime;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : Read(500)) {
            if (done)
                break;
            all.push_back(line);
            EXPECT_TRUE(NmeaChecksumOk(line)) << line;
            const std::vector<std::string> f = Fields(line);
            if (f[0] == "$GPGGA" && f.size() > 9 && std::atoi(f[6].c_str()) > 0) {
                quality = std::atoi(f[6].c_str());
                lat = Degrees(f[2], f[3]);
                lon = Degrees(f[4], f[5]);
                ggaTime = f[1];
                series.clear();
            } else if (f[0] == "$GPRMC" && f.size() > 9 && f[2] == "A") {
                ++validRmc;
                rmcDate = f[9];
                dates.insert(f[9]);
            } else if (f[0] == "$GPGSV" && validRmc >= kValidRmc && !ggaTime.empty()) {
                series.push_back(line);
                lastRmcTime = ggaTime;
                done = f.size() > 2 && f[1] == f[2]; // the last sentence of the series
            }
        }
    }
    const std::string log = [&] {
        if (done)
            return std::string();
        const std::string text = Quit();
        return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }();
    ASSERT_TRUE(done) << all.size() << " sentences on the FIFO, " << validRmc
                      << " valid RMC; the log ends:\n"
                      << log;

    // The fix: the receiver of the scenario (the chip's ranges leave it within tens of metres).
    EXPECT_GE(quality, 1);
    const double north = (lat - scenario.latDeg) * kPi / 180.0 * 6371000.0;
    const double east = (lon - scenario.lonDeg) * kPi / 180.0 * 6371000.0
        * std::cos(scenario.latDeg * kPi / 180.0);
    EXPECT_LT(std::hypot(north, east), 60.0) << lat << " " << lon;

    // The date of the assistance's full week 1653 (2011), not of a week 1024 later.
    const double towS = scenario.gpsTowS; // the run lasts minutes at most: the same day
    EXPECT_EQ(rmcDate, UtcDate(scenario.gpsWeek, towS));
    EXPECT_EQ(dates.size(), 1u) << "every valid RMC carries the one date";

    // The sky: every satellite of the GSV series at the simulator's elevation and azimuth of
    // the RMC's time, its C/N0 within NMEA's 00..99 and near the simulated signal.
    const int hh = std::atoi(lastRmcTime.substr(0, 2).c_str());
    const int mm = std::atoi(lastRmcTime.substr(2, 2).c_str());
    const double ss = std::atof(lastRmcTime.substr(4).c_str());
    const double secondOfDay = hh * 3600.0 + mm * 60.0 + ss + 15.0; // back to GPS time
    const double fixTowS = std::floor(scenario.gpsTowS / 86400.0) * 86400.0 + secondOfDay;
    TpChipModel chip(scenario);
    std::map<int, TpChipSatView> sky;
    for (const TpChipSatView& v : chip.VisibleSatellites(fixTowS))
        sky[v.prn] = v;
    ASSERT_GE(sky.size(), 4u);
    // Satellites the engine searches below the horizon may be listed too, without a signal.
    int listed = 0, withSignal = 0;
    for (const std::string& line : series) {
        const std::vector<std::string> f = Fields(line);
        for (size_t i = 4; i + 2 < f.size(); i += 4) {
            const int prn = std::atoi(f[i].c_str());
            const std::string cn0 = i + 3 < f.size() ? f[i + 3] : "";
            if (sky.count(prn) == 0) {
                EXPECT_LT(chip.Truth(prn, fixTowS).elevationDeg, 5.0) << "PRN " << prn;
                EXPECT_EQ(cn0, "") << "PRN " << prn << " below the horizon heard: " << line;
                continue;
            }
            ++listed;
            const TpChipSatView& truth = sky[prn];
            EXPECT_NEAR(std::atof(f[i + 1].c_str()), truth.elevationDeg, 2.0)
                << "PRN " << prn << ": " << line;
            double dAz = std::fabs(std::atof(f[i + 2].c_str()) - truth.azimuthDeg);
            dAz = std::min(dAz, 360.0 - dAz);
            EXPECT_LT(dAz, 2.0) << "PRN " << prn << " azimuth truth " << truth.azimuthDeg << ": "
                                << line;
            if (cn0.empty())
                continue;
            ++withSignal;
            const int value = std::atoi(cn0.c_str());
            EXPECT_LE(value, 99) << line;
            const double trueCn0 = chip.Truth(prn, fixTowS).signalDbm + 174.0;
            EXPECT_NEAR(value, trueCn0 - 4.0, 4.0) << "PRN " << prn << ": " << line;
        }
    }
    std::string said;
    for (const std::string& line : series)
        said += line;
    EXPECT_EQ(listed, static_cast<int>(sky.size())) << "every satellite in the sky is listed:\n"
                                                    << said;
    EXPECT_GE(withSignal, 4);
    const std::string text = Quit();
    EXPECT_EQ(text.find("Request listener could not be created"), std::string::npos);
}
