// Shared fix records and NMEA helpers of the sentence tests.
#include "FixTestData.h"

#include "nmea_test_util.h"

#include <cstdio>

void AddSv(TpPe_FixStatus& fix, uint8_t kind, uint8_t number, int16_t elevation, int16_t azimuth,
    int16_t cn0, bool signal)
{
    TpPeFixSv& sv = fix.sv[fix.svCount++];
    sv.constellation = kind;
    sv.number = number;
    static const uint16_t kFirst[4] = {0, 32, 51, 65};
    sv.svId = static_cast<uint16_t>(kFirst[kind & 3] + (kind == TP_GNSS_GLONASS ? 1 : number));
    sv.elevation = elevation;
    sv.azimuth = azimuth;
    sv.cn0 = cn0;
    sv.power = static_cast<int16_t>(cn0 - 174);
    sv.signalPresent = signal ? 1 : 0;
}

TpPe_FixStatus MakeValidFix()
{
    TpPe_FixStatus fix;
    fix.utc = TpPeUtcTime{2026, 12, 16, 12, 34, 56, 780, 0};
    fix.positionValid = 1;
    fix.fixType = 3;
    fix.latitude = 48.125;
    fix.longitude = 11.5;
    fix.altitude = 545.4;
    fix.geoidSeparation = 46.9f;
    fix.estAccuracy = 9.0;
    fix.dop[0] = 1.3;
    fix.dop[1] = 2.1;
    fix.usedSvCount = 8;
    fix.speedValid = 1;
    fix.speedKnots = 22.46;
    fix.courseValid = 1;
    fix.courseDeg = 84.47;
    const uint8_t gps[9] = {2, 4, 5, 9, 12, 17, 24, 25, 29};
    for (int i = 0; i < 9; ++i) {
        AddSv(fix, TP_GNSS_GPS, gps[i], static_cast<int16_t>(10 + 7 * i),
            static_cast<int16_t>(30 * i + 5), static_cast<int16_t>(30 + i));
        if (i < 8)
            fix.usedMask[TP_GNSS_GPS] |= 1u << (gps[i] - 1);
    }
    const uint8_t slots[5] = {1, 7, 8, 15, 22};
    for (int i = 0; i < 5; ++i) {
        AddSv(fix, TP_GNSS_GLONASS, slots[i], static_cast<int16_t>(20 + 5 * i),
            static_cast<int16_t>(40 * i + 10), static_cast<int16_t>(35 + i));
    }
    return fix;
}

std::string CheckedBody(const std::string& s)
{
    if (s.size() < 6 || s[0] != '$')
        return "";
    if (s.compare(s.size() - 2, 2, "\r\n") != 0)
        return "";
    const size_t star = s.size() - 5;
    if (s[star] != '*' || !NmeaChecksumOk(s))
        return "";
    return s.substr(1, star - 1);
}

std::vector<std::string> Fields(const std::string& body)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : body) {
        if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}
