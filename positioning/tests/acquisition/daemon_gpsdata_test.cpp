// The GPS data query through the daemon on the simulated chip: after the daemon has fixed on
// the sky, the control FIFO's req_gps_data dumps what the engine knows. The dump must list the
// ephemerides the sky broadcast (satellites in view, the accuracy index and health the chip
// sends), the almanac of every satellite of the sky, the GPS time and the assisted position of
// the scenario, in the order of the data kinds and closed by the end item. The fix status of
// the same run marks the satellites whose broadcast ephemeris the engine holds.
#include "sky_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace skytest;

namespace {

// The lines of the first dump with the given root, each from its first '<' on (the daemon
// log's prefix dropped); empty when the root never opened.
std::vector<std::string> DumpLines(const std::string& log, const std::string& root)
{
    std::vector<std::string> lines;
    const size_t begin = log.find("<" + root + ">");
    if (begin == std::string::npos)
        return lines;
    size_t at = begin;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end;
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        const size_t tag = line.find('<');
        if (tag == std::string::npos)
            continue;
        lines.push_back(line.substr(tag));
        if (lines.back() == "</" + root + ">")
            break;
    }
    return lines;
}

struct GpsDataDaemon : SkyDaemon {
    GpsDataDaemon() { timeScale = 5; }
};

} // namespace

TEST_F(GpsDataDaemon, DataQueryDumpsTheSkysEphemeridesAlmanacsTimeAndPosition)
{
    Reported last;
    ASSERT_NO_FATAL_FAILURE(
        LaunchToFirstFix(true, Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes, &last, 120.0));
    const auto started = std::chrono::steady_clock::now();
    int valid = 1;
    while (valid < 3 && std::chrono::steady_clock::now() - started < std::chrono::seconds(40)) {
        Reported fix;
        if (NextLocation(*client, &fix) && fix.valid) {
            ++valid;
            last = fix;
        }
    }
    ASSERT_GE(valid, 3) << "no fixes on the sky";
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_gps_data"));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_gps_data,alm"));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_aid,aid1"));
    // A few more fixes, so the query meets an assistance report.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    for (int more = 0; more < 4 && std::chrono::steady_clock::now() < until;) {
        Reported fix;
        more += NextLocation(*client, &fix) ? 1 : 0;
    }
    const std::string log = Quit();
    const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);

    // The default selection: the six GPS kinds in mask order, each element closed, then the end.
    const std::vector<std::string> data = DumpLines(log, "tplData");
    ASSERT_FALSE(data.empty()) << tail;
    ASSERT_EQ(data.back(), "</tplData>") << tail;
    std::vector<std::string> elements;
    std::set<int> ephIds;
    std::map<int, std::pair<int, int>> gpsAlm; // id: toa, health
    int week = -1;
    unsigned long towMs = 0, uncUs = 0;
    double lat = 0, lon = 0, alt = 0, he = 0, ve = 0;
    bool pos = false;
    for (const std::string& line : data) {
        int id = 0, ura = 0, health = 0, toa = 0;
        unsigned short w = 0, h16 = 0;
        if (line.size() > 2 && line[1] != '/' && line.find(' ') == std::string::npos) {
            elements.push_back(line);
        } else if (sscanf(line.c_str(), "<eph id=\"%d\" URA=\"%d\" health=\"%d\" />", &id, &ura,
                       &health)
            == 3) {
            EXPECT_TRUE(ephIds.insert(id).second) << "ephemeris of " << id << " twice";
            // The chip broadcasts accuracy index 0 and healthy satellites.
            EXPECT_EQ(ura, 0) << line;
            EXPECT_EQ(health, 0) << line;
        } else if (sscanf(
                       line.c_str(), "<GPS id=\"%d\"  toa=\"%d\" health=\"%hu\"/>", &id, &toa, &h16)
            == 3) {
            gpsAlm[id] = {toa, h16};
        } else if (sscanf(line.c_str(),
                       "<gps_time WeekNum=\"%hu\" TowMs=\"%lu\" UncUsec=\"%lu\" />", &w, &towMs,
                       &uncUs)
            == 3) {
            week = w;
        } else if (sscanf(line.c_str(),
                       "<pos_qual lat=\"%lf\" lon=\"%lf\" alt=\"%lf\" he=\"%lf\" ve=\"%lf\"/>",
                       &lat, &lon, &alt, &he, &ve)
            == 5) {
            pos = true;
        }
    }
    const std::vector<std::string> order = {"<tplData>", "<Eph_GPS_Data>", "<Alm_GPS_Data>",
        "<TimeData>", "<PosQual>", "<IonoData/>", "<UtcData/>"};
    const std::vector<std::string>& opened = elements;
    // Ionosphere and UTC come from the subframe 4 page 18, which this short run may or may
    // not have seen: either kind is an empty element or an open one.
    ASSERT_GE(opened.size(), 7u) << tail;
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(opened[i], order[i]) << i;
    EXPECT_TRUE(opened[5] == "<IonoData/>" || opened[5] == "<IonoData>") << opened[5];
    EXPECT_TRUE(opened[6] == "<UtcData/>" || opened[6] == "<UtcData>") << opened[6];
    for (const char* close : {"</Eph_GPS_Data>", "</Alm_GPS_Data>", "</TimeData>", "</PosQual>"})
        EXPECT_NE(std::find(data.begin(), data.end(), close), data.end()) << close;

    // Ephemerides: satellites the sky has above the horizon, at least the four a fix needs.
    TpChipModel chip(scenario);
    const double fixTow = last.towMs / 1000.0;
    EXPECT_GE(ephIds.size(), 4u);
    for (int id : ephIds)
        EXPECT_TRUE(chip.Truth(id, fixTow).visible)
            << "ephemeris of satellite " << id << ", below the horizon at " << fixTow;

    // Almanac: every satellite the sky flies, healthy, with its orbit's reference time.
    for (const TpChipScenario::Orbit& o : scenario.orbits) {
        const auto found = gpsAlm.find(o.prn);
        ASSERT_NE(found, gpsAlm.end()) << "no almanac of PRN " << o.prn << "\n" << tail;
        EXPECT_EQ(found->second.first, static_cast<int>(o.toaS / 4096)) << "PRN " << o.prn;
        EXPECT_EQ(found->second.second, 0) << "PRN " << o.prn;
    }

    // The time: the sky's week and a time of week from the engine's last measurement (a cycle
    // before the last fix at most) on, uncertainty at least a second.
    EXPECT_EQ(week, static_cast<int>(scenario.gpsWeek));
    EXPECT_GE(towMs + 1000u, last.towMs);
    EXPECT_LT(towMs, last.towMs + 60000u);
    EXPECT_GE(uncUs, 1000000u);
    // The assisted position: the scenario's receiver within the 100 m it was given with.
    ASSERT_TRUE(pos) << tail;
    EXPECT_NEAR(lat, scenario.latDeg, 0.002);
    EXPECT_NEAR(lon, scenario.lonDeg, 0.002);

    // The almanac selection: GPS, SBAS, GLONASS and QZSS almanac elements in that order.
    const std::vector<std::string> alm = DumpLines(log, "tplAlm");
    ASSERT_FALSE(alm.empty()) << tail;
    EXPECT_EQ(alm.back(), "</tplAlm>");
    std::vector<std::string> almElements;
    int gpsItems = 0;
    for (const std::string& line : alm) {
        if (line.rfind("<Alm_", 0) == 0)
            almElements.push_back(line.substr(0, line.find_first_of("/>")));
        gpsItems += line.rfind("<GPS id=", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(almElements,
        (std::vector<std::string>{
            "<Alm_GPS_Data", "<Alm_SBAS_Data", "<Alm_GLONASS_Data", "<Alm_QZSS_Data"}));
    EXPECT_EQ(gpsItems, static_cast<int>(gpsAlm.size()));
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);

    // The fix status of the last burst with signals ($PTPOR SAT: letter and number, C/N0,
    // flags whose bits 4-5 are the satellite's data status): the satellites whose ephemeris
    // the engine holds usable are those the sky broadcasts (status 1, from the broadcast), in
    // view and listed by the dump; satellites not heard have none.
    std::string satLine;
    for (size_t at = log.find("PTPOR,1,SAT"); at != std::string::npos;
         at = log.find("PTPOR,1,SAT", at + 1)) {
        const std::string line = log.substr(at, log.find('*', at) - at);
        if (line.find(",174,") == std::string::npos || line.find(",0") != std::string::npos) {
            bool heard = false;
            for (size_t c = line.find(",G"); c != std::string::npos; c = line.find(",G", c + 1))
                heard = heard || line.compare(c + 5, 5, ",174,") != 0;
            if (heard)
                satLine = line;
        }
    }
    ASSERT_FALSE(satLine.empty()) << tail;
    int withEph = 0;
    for (size_t c = satLine.find(",G"); c != std::string::npos; c = satLine.find(",G", c + 1)) {
        int prn = 0, cn0 = 0;
        unsigned flags = 0;
        ASSERT_EQ(sscanf(satLine.c_str() + c, ",G%d,%d,%x", &prn, &cn0, &flags), 3) << satLine;
        const unsigned status = (flags >> 4) & 3u;
        if (cn0 == 174) {
            EXPECT_EQ(status, 0u) << "PRN " << prn << " not heard: " << satLine;
            continue;
        }
        if (status == 0)
            continue;
        ++withEph;
        EXPECT_EQ(status, 1u) << "PRN " << prn << ": " << satLine;
        EXPECT_TRUE(chip.Truth(prn, fixTow).visible) << "PRN " << prn;
        EXPECT_EQ(ephIds.count(prn), 1u) << "PRN " << prn << " usable but not in the dump";
    }
    EXPECT_GE(withEph, 4) << satLine;

    // The assistance need goes to the job's engine-data callback with every report, and to
    // the required-assistance query while one runs.
    EXPECT_NE(log.find("<tpAid> REQUEST(!req,CB)"), std::string::npos) << tail;
    EXPECT_NE(log.find("<tpAid> REQUEST(REQ,CB)"), std::string::npos) << tail;
}
