// RRLP assistance as a location server would build it from a navigation scenario: the reference
// time of an epoch, the receiver's position as a reference location (ellipsoid point with
// altitude and uncertainty ellipsoid), the broadcast ephemerides as the navigation model and the
// first epoch's Dopplers and code phases as acquisition assistance, in the scaling of the RRLP
// messages. Values for the tests' value trees (lbs_values.h).
#ifndef TP_TESTS_SUPL_RRLP_SCENARIO_VALUES_H
#define TP_TESTS_SUPL_RRLP_SCENARIO_VALUES_H

#include <cmath>

#include "lbs_values.h"
#include "navscen.h"
#include "rrlp_messages.h"
#include "zjx/base/hex.h"

namespace supl_test {

struct Geodetic {
    double lat = 0, lon = 0, height = 0; // degrees, metres
};

// WGS-84 earth-centred to geodetic (Bowring's iteration, millimetre-exact at the surface).
inline Geodetic geodetic_of(const std::array<double, 3>& p)
{
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    double lon = std::atan2(p[1], p[0]);
    double r = std::hypot(p[0], p[1]);
    double lat = std::atan2(p[2], r * (1 - e2));
    double h = 0;
    for (int i = 0; i < 8; ++i) {
        double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
        h = r / std::cos(lat) - n;
        lat = std::atan2(p[2], r * (1 - e2 * n / (n + h)));
    }
    return {lat * 180 / M_PI, lon * 180 / M_PI, h};
}

inline std::array<double, 3> ecef_of(const Geodetic& g)
{
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    double lat = g.lat * M_PI / 180, lon = g.lon * M_PI / 180;
    double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    return {(n + g.height) * std::cos(lat) * std::cos(lon),
        (n + g.height) * std::cos(lat) * std::sin(lon), (n * (1 - e2) + g.height) * std::sin(lat)};
}

inline std::string hex_of(const std::vector<uint8_t>& bytes)
{
    return zjx::hex_encode(bytes, zjx::HexCase::Lower);
}

// The shape of an ellipsoid point with altitude and uncertainty ellipsoid, as the geographical
// shapes define it (sign and 23 bits of latitude, 24 bits of longitude in two's complement).
inline std::vector<uint8_t> shape9(const Geodetic& g, int semi_major, int semi_minor,
    int orientation, int alt_uncertainty, int confidence)
{
    uint32_t lat = static_cast<uint32_t>(std::lround(std::fabs(g.lat) / 90.0 * 8388608.0));
    if (g.lat < 0)
        lat |= 0x800000;
    uint32_t lon = static_cast<uint32_t>(std::lround(g.lon / 360.0 * 16777216.0)) & 0xFFFFFF;
    int alt = static_cast<int>(std::lround(std::fabs(g.height)));
    return {0x90, uint8_t(lat >> 16), uint8_t(lat >> 8), uint8_t(lat), uint8_t(lon >> 16),
        uint8_t(lon >> 8), uint8_t(lon), uint8_t((alt >> 8) | (g.height < 0 ? 0x80 : 0)),
        uint8_t(alt), uint8_t(semi_major), uint8_t(semi_minor), uint8_t(orientation),
        uint8_t(alt_uncertainty), uint8_t(confidence)};
}

// The navigation model element of one ephemeris: satelliteID is the PRN less one, the fields
// are the assistance record's words 3 to 34, which follow the element's own order.
inline Val nav_model_element(const navscen::EphWords& e)
{
    static const char* names[]
        = {"ephemCodeOnL2", "ephemURA", "ephemSVhealth", "ephemIODC", "ephemL2Pflag", "reserved1",
            "reserved2", "reserved3", "reserved4", "ephemTgd", "ephemToc", "ephemAF2", "ephemAF1",
            "ephemAF0", "ephemCrs", "ephemDeltaN", "ephemM0", "ephemCuc", "ephemE", "ephemCus",
            "ephemAPowerHalf", "ephemToe", "ephemFitFlag", "ephemAODA", "ephemCic", "ephemOmegaA0",
            "ephemCis", "ephemI0", "ephemCrc", "ephemW", "ephemOmegaADot", "ephemIDot"};
    std::vector<std::optional<Val>> fields, reserved;
    for (int i = 0; i < 32; ++i) {
        long long w = e.words[static_cast<size_t>(3 + i)];
        std::string name = names[i];
        bool unsigned_field = name == "ephemE" || name == "ephemAPowerHalf" || (i >= 5 && i <= 8);
        if (unsigned_field)
            w = static_cast<uint32_t>(w);
        if (i >= 5 && i <= 8) {
            reserved.push_back(num(name, w));
            if (i == 8)
                fields.push_back(seq("ephemSF1Rsvd", "EphemerisSubframe1Reserved", reserved));
            continue;
        }
        fields.push_back(num(name, w));
    }
    return seq("*", "NavModelElement",
        {num("satelliteID", e.prn - 1),
            choice("satStatus", seq("newSatelliteAndModelUC", "UncompressedEphemeris", fields))});
}

inline Val reference_time(int week, double tow)
{
    return seq("referenceTime", "ReferenceTime",
        {seq("gpsTime", "GPSTime",
             {num("gpsTOW23b", std::lround(tow / 0.08) % 7560000), num("gpsWeek", week % 1024)}),
            std::nullopt, std::nullopt});
}

// Acquisition assistance of an epoch's satellites: Doppler in 2.5 Hz, the code phase in chips
// and whole milliseconds of the range, the search window code 15 (192 chips).
inline Val acquisition(const navscen::Epoch& epoch, size_t count)
{
    std::vector<Val> elements;
    for (size_t i = 0; i < epoch.sats.size() && i < count; ++i) {
        const navscen::SatMeas& s = epoch.sats[i];
        double ms = s.pseudorange / 299792.458;
        double chips = (std::ceil(ms) - ms) * 1023.0;
        elements.push_back(seq("*", "AcquisElement",
            {num("svid", s.prn - 1), num("doppler0", std::lround(s.dopplerHz / 2.5)), std::nullopt,
                num("codePhase", std::lround(chips) % 1023),
                num("intCodePhase", static_cast<long long>(std::floor(ms)) % 20),
                num("gpsBitNumber", static_cast<long long>(std::floor(ms) / 20) % 4),
                num("codePhaseSearchWindow", 15), std::nullopt}));
    }
    return seq("acquisAssist", "AcquisAssist",
        {seq("timeRelation", "TimeRelation",
             {num("gpsTOW", std::lround(epoch.tow / 0.08) % 7560000), std::nullopt}),
            list("acquisList", elements)});
}

inline Val assistance_data(int reference, const Val& header, bool more)
{
    return rrlp_pdu(reference,
        seq("assistanceData", "AssistanceData",
            {std::nullopt, std::nullopt, std::nullopt,
                seq("gps-AssistData", "GPS-AssistData", {header}),
                more ? std::optional<Val>(
                    enumerated("moreAssDataToBeSent", 1, "moreMessagesOnTheWay"))
                     : std::optional<Val>(enumerated("moreAssDataToBeSent", 0, "noMoreMessages")),
                std::nullopt, std::nullopt, std::nullopt}));
}

} // namespace supl_test

#endif
