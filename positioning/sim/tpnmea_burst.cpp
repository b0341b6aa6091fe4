// Demo helper: builds fix status records for a receiver moving at a steady speed over a
// fixed sky (GPS, SBAS and GLONASS) and prints the engine's NMEA burst for each fix, between
// the request's announcement and its final sentence, as a request's NMEA callback sees it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "TpPeNmeaGen.h"
#include "TpSettings.h"
#include "TpUtlSet.h"

namespace {

void Usage()
{
    fprintf(stderr,
        "usage: tpnmea_burst [--lat DEG] [--lon DEG] [--alt M] [--speed M/S] [--course DEG]\n"
        "                    [--fixes N] [--invalid]\n");
}

bool Print(void*, uint32_t, const char* text, uint16_t length)
{
    fwrite(text, 1, length, stdout);
    return true;
}

void AddSv(TpPe_FixStatus& fix, uint8_t kind, uint8_t number, uint16_t id, int16_t elevation,
    int16_t azimuth, int16_t cn0)
{
    TpPeFixSv& sv = fix.sv[fix.svCount++];
    sv.constellation = kind;
    sv.number = number;
    sv.svId = id;
    sv.elevation = elevation;
    sv.azimuth = azimuth;
    sv.cn0 = cn0;
    sv.power = static_cast<int16_t>(cn0 - 174);
    sv.signalPresent = 1;
}

} // namespace

int main(int argc, char** argv)
{
    double lat = 52.5163;
    double lon = 13.3777;
    double alt = 34.0;
    double speed = 1.4;
    double course = 90.0;
    int fixes = 1;
    bool valid = true;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--lat") == 0 && hasValue)
            lat = atof(argv[++i]);
        else if (strcmp(argv[i], "--lon") == 0 && hasValue)
            lon = atof(argv[++i]);
        else if (strcmp(argv[i], "--alt") == 0 && hasValue)
            alt = atof(argv[++i]);
        else if (strcmp(argv[i], "--speed") == 0 && hasValue)
            speed = atof(argv[++i]);
        else if (strcmp(argv[i], "--course") == 0 && hasValue)
            course = atof(argv[++i]);
        else if (strcmp(argv[i], "--fixes") == 0 && hasValue)
            fixes = atoi(argv[++i]);
        else if (strcmp(argv[i], "--invalid") == 0)
            valid = false;
        else {
            Usage();
            return 2;
        }
    }
    if (fixes < 1 || fixes > 3600 || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) {
        Usage();
        return 2;
    }

    TpSettings settings;
    TpUtlSet inUse;
    for (int id = 1; id <= 65; ++id)
        inUse.Set(id);
    settings.FilterSatSet(inUse);
    TpPeNmeaGen gen(&settings);

    char line[128];
    TpPeNmeaGen::BuildRid(line, 80);
    fputs(line, stdout);

    const time_t start = time(nullptr);
    const double metresPerDegree = 6371000.0 * M_PI / 180.0;
    for (int n = 0; n < fixes; ++n) {
        const time_t t = start + n;
        struct tm utc;
        gmtime_r(&t, &utc);
        TpPe_FixStatus fix;
        fix.utc = TpPeUtcTime{static_cast<int16_t>(utc.tm_year + 1900),
            static_cast<int16_t>(utc.tm_mon + 1), static_cast<int16_t>(utc.tm_mday),
            static_cast<int16_t>(utc.tm_hour), static_cast<int16_t>(utc.tm_min),
            static_cast<int16_t>(utc.tm_sec), 0, 0};
        const double travelled = speed * n;
        const double c = course * M_PI / 180.0;
        fix.positionValid = valid ? 1 : 0;
        fix.fixType = 3;
        fix.latitude = lat + travelled * std::cos(c) / metresPerDegree;
        fix.longitude
            = lon + travelled * std::sin(c) / (metresPerDegree * std::cos(lat * M_PI / 180.0));
        fix.altitude = alt;
        fix.geoidSeparation = 39.5f;
        fix.estAccuracy = 6.0;
        fix.dop[0] = 0.9;
        fix.dop[1] = 1.4;
        fix.speedValid = 1;
        fix.speedKnots = speed * 1.9438445;
        fix.courseValid = 1;
        fix.courseDeg = course;
        fix.usedSvCount = 7;
        const uint8_t gps[6] = {3, 6, 11, 19, 22, 31};
        for (int i = 0; i < 6; ++i) {
            AddSv(fix, 0, gps[i], gps[i], static_cast<int16_t>(15 + 12 * i),
                static_cast<int16_t>(55 * i), static_cast<int16_t>(33 + i));
            fix.usedMask[0] |= 1u << (gps[i] - 1);
        }
        AddSv(fix, 1, 4, 36, 30, 180, 30); // SBAS PRN 123
        fix.usedMask[1] |= 1u << 3;
        AddSv(fix, 2, 10, 55, 40, 300, 36); // GLONASS slot 10
        AddSv(fix, 2, 0, 60, 12, 30, 28);   // slot not known yet
        fix.svCount = 9;
        fix.trackedMask[0] = fix.usedMask[0];
        fix.secondDateTime = TpPeDateTime{};
        gen.RunBurst(fix, TpPeBurstInput{}, 1, Print, nullptr);
    }

    TpPeNmeaGen::BuildFix(static_cast<uint32_t>(fixes) * 1000u + 400u, line, sizeof line);
    fputs(line, stdout);
    TpPeNmeaGen::BuildFin(
        0, 1, static_cast<uint32_t>(fixes), valid ? static_cast<uint32_t>(fixes) : 0, line, 100);
    fputs(line, stdout);
    return 0;
}
