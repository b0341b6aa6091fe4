// The simulated chip's SBAS ionospheric grid: the messages its GEOs send about the scenario's
// ionosphere, taken by the engine's SBAS manager, fill the grid around the receiver with the
// field's vertical delays (worked here from the scenario's numbers), and the manager's slant
// delays in the directions of the satellites in view are the delays the chip put on their
// ranges.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "TpPeTimeManager.h"
#include "TpPeWaasMgr.h"
#include "tpchip_model.h"

namespace {

int BitOf(const std::array<uint8_t, 32>& m, int i) { return (m[i / 8] >> (7 - i % 8)) & 1; }

uint32_t Field(const std::array<uint8_t, 32>& m, int first, int width)
{
    uint32_t v = 0;
    for (int i = first; i < first + width; ++i)
        v = (v << 1) | static_cast<uint32_t>(BitOf(m, i));
    return v;
}

// CRC-24Q over the whole 250 bits: zero for a message with its parity.
uint32_t Remainder(const std::array<uint8_t, 32>& m)
{
    uint32_t crc = 0;
    for (int i = 0; i < 250; ++i) {
        crc = (crc << 1) | static_cast<uint32_t>(BitOf(m, i));
        if ((crc & 0x1000000u) != 0)
            crc ^= 0x1864CFBu;
    }
    return crc;
}

constexpr double kLat = 48.137, kLon = 11.575;
constexpr double kVertical = 8.0, kNorth = 0.12, kEast = -0.08;

double TrueVertical(double lat, double lon)
{
    return kVertical + kNorth * (lat - kLat) + kEast * (lon - kLon);
}

TEST(ChipSbasGrid, MessagesFillTheSbasManagersGridWithTheIonosphereOnTheRanges)
{
    TpChipScenario with;
    std::string error;
    ASSERT_TRUE(TpChipReadScenario("sbas 124 -15.5\nsbas_iono 8 0.12 -0.08 4\n", &with, &error))
        << error;
    TpChipScenario without = with;
    without.ionosphere = false;
    const TpChipModel chip(with);
    const TpChipModel plain(without);
    ASSERT_NE(chip.SbasGrid(), nullptr);
    ASSERT_EQ(plain.SbasGrid(), nullptr);

    TpPeTimeManager time{nullptr, 0};
    TpPeWaasMgr waas(&time);
    waas.SetIonoGridOrigin(kLat, kLon);
    const int64_t start = static_cast<int64_t>(with.gpsTowS);
    std::set<uint32_t> types;
    static const uint32_t kPreambles[3] = {0x53, 0x9A, 0xC6};
    for (int64_t s = start; s < start + 40; ++s) {
        const std::array<uint8_t, 32> m = TpChipSbasMessage(124, s, chip.SbasGrid());
        ASSERT_EQ(Remainder(m), 0u) << s;
        ASSERT_EQ(Field(m, 0, 8), kPreambles[s % 3]);
        const uint32_t type = Field(m, 8, 6);
        types.insert(type);
        ASSERT_TRUE(type == 18 || type == 26) << type;
        (void)waas.ProcessMessage(124 - 87, static_cast<uint8_t>(type), m.data(),
            static_cast<uint32_t>(1000 * (s - start)));
    }
    EXPECT_EQ(types.size(), 2u);
    ASSERT_TRUE(waas.IonoGridUsable());

    // Every cell from 25 to 55 degrees north (grid points on every meridian) carries the
    // field's delay in eighths of a metre and the scenario's GIVEI; the cells at 65 degrees on
    // the meridians that have that point as well.
    int monitored = 0;
    for (int row = 0; row < TpPeWaasMgr::kGridCells; ++row)
        for (int column = 0; column < TpPeWaasMgr::kGridCells; ++column) {
            const TpPeIonoCell& c = waas.IonoCell(row, column);
            const double lat = waas.GridOriginLat() + 5.0 * row;
            const double lon = waas.GridOriginLon() + 5.0 * column;
            if (lat <= 55.0)
                EXPECT_NE(c.code, 255) << lat << " " << lon;
            if (c.code == 255)
                continue;
            ++monitored;
            EXPECT_EQ(c.givei, 4) << lat << " " << lon;
            EXPECT_EQ(c.delay, std::lround(TrueVertical(lat, lon) * 8.0)) << lat << " " << lon;
        }
    EXPECT_EQ(monitored, 7 * 10 + 5);

    // The ranges: longer by the slant delay the manager gives for each direction (within the
    // grid's eighth of a metre on the slant).
    int checked = 0;
    for (const TpChipSatView& v : chip.VisibleSatellites(with.gpsTowS)) {
        const double added = (chip.Truth(v.prn, with.gpsTowS).pseudorangeS
                                 - plain.Truth(v.prn, with.gpsTowS).pseudorangeS)
            * 299792458.0;
        double delay = 0.0, variance = 0.0;
        ASSERT_TRUE(waas.GetIonoDelay(v.azimuthDeg, v.elevationDeg, &delay, &variance))
            << "PRN " << v.prn;
        EXPECT_NEAR(added, delay, 0.25) << "PRN " << v.prn << " at " << v.elevationDeg;
        // Never less than the field's vertical delay at the pierce point's latitude range.
        EXPECT_GT(added, kVertical - 25 * kNorth - 25 * std::fabs(kEast));
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

} // namespace
