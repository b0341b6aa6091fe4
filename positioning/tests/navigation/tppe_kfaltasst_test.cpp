// Altitude assistance: the geoid grid against EGM96 as proj-data ships it (the rows the engine
// quotes kept as given), the bilinear lookup at nodes, between them and across the date line,
// the geoid cache radius and the altitude above the geoid with its low-altitude areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "tppe_kfaltasst.h"

namespace {

constexpr const char* kEgm96 = "/usr/share/proj/egm96_15.gtx";

// The 15-minute EGM96 grid: big-endian header of four doubles and two 32-bit counts, then the
// heights as big-endian floats, southernmost row first.
class Egm96 {
public:
    bool Load()
    {
        std::ifstream f(kEgm96, std::ios::binary | std::ios::ate);
        if (!f)
            return false;
        bytes_.resize(static_cast<size_t>(f.tellg()));
        f.seekg(0);
        if (!f.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size())))
            return false;
        if (bytes_.size() < 40)
            return false;
        lat0_ = Double(0);
        lon0_ = Double(8);
        step_ = Double(16);
        rows_ = static_cast<int>(Word(32));
        cols_ = static_cast<int>(Word(36));
        return bytes_.size() >= 40 + 4 * static_cast<size_t>(rows_) * cols_;
    }
    double At(int row, int col) const
    {
        const uint32_t w = Word(40 + 4 * (static_cast<size_t>(row) * cols_ + (col % cols_)));
        float v;
        std::memcpy(&v, &w, 4);
        return v;
    }
    // Bilinear on the fine grid.
    double Height(double lat, double lon) const
    {
        const double r = (lat - lat0_) / step_;
        const double c = std::fmod(lon - lon0_ + 720.0, 360.0) / step_;
        const int r0 = static_cast<int>(std::floor(r)), c0 = static_cast<int>(std::floor(c));
        const double fr = r - r0, fc = c - c0;
        return (1 - fr) * ((1 - fc) * At(r0, c0) + fc * At(r0, c0 + 1))
            + fr * ((1 - fc) * At(r0 + 1, c0) + fc * At(r0 + 1, c0 + 1));
    }
    double Node(int lat, int lon) const
    {
        return At(static_cast<int>(std::lround((lat - lat0_) / step_)),
            static_cast<int>(std::lround(std::fmod(lon - lon0_ + 720.0, 360.0) / step_)));
    }

private:
    uint32_t Word(size_t at) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<uint8_t>(bytes_[at + i]);
        return v;
    }
    double Double(size_t at) const
    {
        const uint64_t v = (uint64_t{Word(at)} << 32) | Word(at + 4);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::vector<char> bytes_;
    double lat0_ = 0, lon0_ = 0, step_ = 0;
    int rows_ = 0, cols_ = 0;
};

constexpr int kQuotedEquator[18]
    = {22, 16, 17, 13, 1, -12, -23, -20, -14, -3, 14, 10, -15, -27, -18, 3, 12, 20};

TEST(AltAsstGeoid, GridIsEgm96WithTheQuotedRows)
{
    Egm96 egm;
    ASSERT_TRUE(egm.Load()) << kEgm96 << " unreadable (Debian package proj-data)";
    for (int c = 0; c < 36; ++c) {
        EXPECT_EQ(kTpPeGeoidGrid[0][c], 13);
        EXPECT_EQ(kTpPeGeoidGrid[18][c], -30);
    }
    for (int c = 0; c < 18; ++c)
        EXPECT_EQ(kTpPeGeoidGrid[9][c], kQuotedEquator[c]) << c;
    int lowest = 0;
    for (int r = 1; r < 18; ++r)
        for (int c = 0; c < 36; ++c) {
            const int lat = 90 - 10 * r, lon = -180 + 10 * c;
            lowest = std::min<int>(lowest, kTpPeGeoidGrid[r][c]);
            // A node read back through the lookup is the node's value.
            EXPECT_FLOAT_EQ(
                TpPeAltAsst::GeoidHeight(static_cast<float>(lat), static_cast<float>(lon)),
                kTpPeGeoidGrid[r][c])
                << lat << " " << lon;
            if (r == 9 && (c < 18 || c == 26))
                continue; // quoted as the engine gives them, within 4 m of EGM96
            EXPECT_EQ(kTpPeGeoidGrid[r][c], std::lround(egm.Node(lat, lon))) << lat << " " << lon;
        }
    EXPECT_EQ(lowest, -102);
    EXPECT_EQ(kTpPeGeoidGrid[9][26], -102);
}

TEST(AltAsstGeoid, BilinearBetweenNodesAndAcrossTheDateLine)
{
    const auto g
        = [](int lat, int lon) { return kTpPeGeoidGrid[(90 - lat) / 10][(lon + 180) / 10]; };
    EXPECT_FLOAT_EQ(TpPeAltAsst::GeoidHeight(0.0f, 80.0f), -102.0f);
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(5.0f, 85.0f),
        (g(0, 80) + g(0, 90) + g(10, 80) + g(10, 90)) / 4.0, 1e-4);
    // A quarter of the way east and three quarters north of the cell's south-west corner.
    const double south = g(-40, 20) + 0.25 * (g(-40, 30) - g(-40, 20));
    const double north = g(-30, 20) + 0.25 * (g(-30, 30) - g(-30, 20));
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(-32.5f, 22.5f), south + 0.75 * (north - south), 1e-4);
    EXPECT_FLOAT_EQ(
        TpPeAltAsst::GeoidHeight(10.0f, 185.0f), TpPeAltAsst::GeoidHeight(10.0f, -175.0f));
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(-20.0f, 175.0f), (g(-20, 170) + g(-20, -180)) / 2.0, 1e-4);
    EXPECT_FLOAT_EQ(TpPeAltAsst::GeoidHeight(90.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(TpPeAltAsst::GeoidHeight(-90.0f, 0.0f), 0.0f);
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(89.9f, 0.0f), 0.01 * g(80, 0) + 0.99 * 13, 1e-3);

    // Against EGM96 itself between the nodes: a 10-degree grid follows the broad shape.
    Egm96 egm;
    ASSERT_TRUE(egm.Load()) << kEgm96 << " unreadable (Debian package proj-data)";
    double sum = 0;
    int n = 0;
    uint32_t seed = 7;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double lat = -75.0 + 150.0 * (seed >> 8) / 16777216.0;
        seed = seed * 1664525u + 1013904223u;
        const double lon = -180.0 + 360.0 * (seed >> 8) / 16777216.0;
        const double d = TpPeAltAsst::GeoidHeight(static_cast<float>(lat), static_cast<float>(lon))
            - egm.Height(lat, lon);
        sum += d * d;
        ++n;
    }
    EXPECT_LT(std::sqrt(sum / n), 8.0) << "RMS difference from EGM96, metres";
}

TEST(AltAsstMsl, CacheRadiusAndNegativeAltitudes)
{
    TpPeAltAsst a(0.25f);
    float geoid = 0;
    double alt = 0;
    EXPECT_TRUE(a.MslAltitude(5.0, 85.0, 100.0, &geoid, &alt, false));
    const float first = geoid;
    EXPECT_DOUBLE_EQ(alt, 100.0 - first);
    // 0.2 degree away the cached height serves; 0.3 away it is computed again.
    EXPECT_FALSE(a.MslAltitude(5.2, 85.2, 100.0, &geoid, &alt, false));
    EXPECT_FLOAT_EQ(geoid, first);
    EXPECT_TRUE(a.MslAltitude(5.5, 85.0, 100.0, &geoid, &alt, false));
    EXPECT_FLOAT_EQ(geoid, TpPeAltAsst::GeoidHeight(5.5f, 85.0f));
    EXPECT_NE(geoid, first);
    // Below the geoid outside the low-altitude areas: 0 unless negative values are allowed.
    EXPECT_TRUE(a.MslAltitude(0.0, 80.0, -150.0, &geoid, &alt, false));
    EXPECT_DOUBLE_EQ(alt, 0.0);
    EXPECT_FALSE(a.InArea());
    EXPECT_FALSE(a.MslAltitude(0.0, 80.0, -150.0, &geoid, &alt, true));
    EXPECT_DOUBLE_EQ(alt, -150.0 + 102.0);
    // In the Dead Sea area a negative altitude is real.
    EXPECT_TRUE(a.MslAltitude(31.2, 35.4, 0.0, &geoid, &alt, false));
    EXPECT_TRUE(a.InArea());
    EXPECT_DOUBLE_EQ(alt, -static_cast<double>(geoid));
    EXPECT_LT(alt, 0.0);
    // A zero radius never caches.
    TpPeAltAsst none(0.0f);
    EXPECT_TRUE(none.MslAltitude(5.0, 85.0, 0.0, &geoid, &alt, true));
    EXPECT_TRUE(none.MslAltitude(5.0, 85.0, 0.0, &geoid, &alt, true));
}

} // namespace
