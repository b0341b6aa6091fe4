// The cell position algorithm over a cell manager that learned its towers: the Okumura-Hata
// distance against the textbook urban formula, the one- and two-tower means, empty neighbour
// elements, the unknown serving cell, and four towers whose levels follow the model from a
// known device position (the truth computed here).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LbsCellPos.h"
#include "lbs_test_platform.h"

namespace {

constexpr double kDeg = M_PI / 180;

TEST(LbsCellPos, TheHataDistanceInvertsTheUrbanPathLoss)
{
    LbsPosSolverConfig c;
    // Urban Hata at 900 MHz, a 30 m base and a 2 m mobile antenna: the loss at 1 km and 5 km.
    const double lf = std::log10(900.0), lhb = std::log10(30.0);
    const double a = 3.2 * std::pow(std::log10(11.75 * 2), 2) - 4.97;
    for (double km : {1.0, 5.0}) {
        const double loss
            = 69.55 + 26.16 * lf - 13.82 * lhb - a + (44.9 - 6.55 * lhb) * std::log10(km);
        EXPECT_NEAR(LbsHataDistance(c, 900, 30, 2, loss, 1), km * 1000, 1e-6 * km * 1000);
    }
    // More loss, more distance, in the open-area form too.
    EXPECT_LT(LbsHataDistance(c, 900, 0, 2, 110, 0), LbsHataDistance(c, 900, 0, 2, 130, 0));
}

class LbsCellTowers : public ::testing::Test {
protected:
    void SetUp() override
    {
        learned_.assign(16 + 36 * 40, 0);
        downloaded_.assign(12 + 32 * 4, 0);
        cells_.Init(nullptr, nullptr, downloaded_.data(), downloaded_.size(), learned_.data(),
            learned_.size());
        LbsPosSolverReset(solver_);
    }
    // A GSM tower learned at its position.
    void tower(uint16_t ci, uint16_t arfcn, uint8_t bsic, double lat, double lon)
    {
        LbsRilCell c;
        c.kind = kLbsCellGsm;
        c.mcc = 262;
        c.mnc = 1;
        c.lac = 40;
        c.ci = ci;
        c.arfcn = arfcn;
        c.bsic = bsic;
        c.presence = 3;
        c.latitude = lat;
        c.longitude = lon;
        ASSERT_EQ(cells_.AddCell(c), 0);
    }
    LbsCellMeasurements serving(uint16_t ci)
    {
        LbsCellMeasurements m;
        m.servingPresent = true;
        m.serving.kind = kLbsCellGsm;
        m.serving.mcc = 262;
        m.serving.mnc = 1;
        m.serving.lac = 40;
        m.serving.ci = ci;
        return m;
    }
    // A WCDMA tower learned at its position.
    void wcdma_tower(uint32_t ucid, uint16_t psc, double lat, double lon)
    {
        LbsRilCell c;
        c.kind = kLbsCellWcdma;
        c.mcc = 262;
        c.mnc = 2;
        c.ucid = ucid;
        c.uarfcn = 10700;
        c.psc = psc;
        c.presence = 2;
        c.latitude = lat;
        c.longitude = lon;
        ASSERT_EQ(cells_.AddCell(c), 0);
    }
    static LbsCellMeasurements wcdma_serving(uint32_t ucid)
    {
        LbsCellMeasurements m;
        m.servingPresent = true;
        m.serving.kind = kLbsCellWcdma;
        m.serving.mcc = 262;
        m.serving.mnc = 2;
        m.serving.ucid = ucid;
        m.mrlPresent = true;
        m.mrlCount = 1;
        m.mrl[0].flags = 4 | 1;
        m.mrl[0].uarfcnDl = 10700;
        return m;
    }
    // A measured FDD cell of the first frequency; RSCP index 0 is no measurement.
    static void measured(LbsCellMeasurements& m, uint16_t psc, int rscp_index, bool has_rscp = true)
    {
        LbsMrlCell& c = m.mrl[0].cells[m.mrl[0].cellCount++];
        c.mode = 1;
        c.psc = psc;
        c.flags = has_rscp ? 2 : 0;
        c.rscp = static_cast<uint8_t>(rscp_index);
    }
    static void neighbour(LbsCellMeasurements& m, uint16_t arfcn, uint8_t bsic, int rx)
    {
        m.nmrPresent = true;
        m.nmr[m.nmrCount++] = LbsNmrElement{arfcn, bsic, static_cast<uint8_t>(rx)};
    }

    lbs_test::TestPlatform p_{"lbs-cellpos"};
    std::vector<uint8_t> learned_, downloaded_;
    LbsRilMgr cells_;
    LbsPosSolver solver_;
};

TEST_F(LbsCellTowers, FewTowersGiveTheirMeanAndNoneNoPosition)
{
    tower(7, 100, 5, 48.10, 11.50);
    tower(8, 101, 6, 48.12, 11.54);
    LbsPosition r;
    bool unknown = true;
    LbsCellMeasurements m = serving(7);
    neighbour(m, 1023, 0, 0); // an empty element: not counted
    ASSERT_EQ(LbsCellPosition(solver_, cells_, m, r, &unknown), 0);
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(p_.logged("####### DO NOT Add Primary cid to NMR"));
    EXPECT_NEAR(r.latitude, 48.10, 1e-5);
    EXPECT_EQ(r.accuracy, 3000);
    EXPECT_EQ(r.flags & (kLbsPosAccuracy | kLbsPosCellComputed | kLbsPosAltitude),
        kLbsPosAccuracy | kLbsPosCellComputed);
    EXPECT_EQ(r.valid, 1);

    neighbour(m, 101, 6, 30);
    neighbour(m, 555, 3, 20); // a tower the databases do not know
    ASSERT_EQ(LbsCellPosition(solver_, cells_, m, r, &unknown), 0);
    EXPECT_TRUE(p_.logged("NMR: Skip neighbor cell arfcn 555 bsic 3"));
    EXPECT_TRUE(p_.logged("DO NOT Adjust primary 0 cid 458792 to rssi -75 instead of 0."));
    EXPECT_TRUE(p_.logged("0. Got 2G tower (cid 458792 arfcn 100 bsic 5) lon 11.50"));
    EXPECT_TRUE(p_.logged("1. Got 2G tower (cid 524328 arfcn 101 bsic 6) lon 11.54"));
    EXPECT_NEAR(r.latitude, 48.11, 1e-5);
    EXPECT_NEAR(r.longitude, 11.52, 1e-5);
    EXPECT_EQ(r.accuracy, 3000);

    // A serving cell the databases do not know, and no other tower: nothing.
    EXPECT_EQ(LbsCellPosition(solver_, cells_, serving(99), r, &unknown), -6);
    EXPECT_TRUE(unknown);
    EXPECT_TRUE(p_.logged("NMR: Not found primary cell 262-1-40-99"));
}

TEST_F(LbsCellTowers, FourTowersAreSolvedWhereTheirLevelsPoint)
{
    const double lat0 = 48.1000, lon0 = 11.5000; // the device
    const double m_lat = 111200.0, m_lon = 111200.0 * std::cos(lat0 * kDeg);
    struct {
        uint16_t ci, arfcn;
        uint8_t bsic;
        double north, east;
    } towers[] = {{7, 100, 5, 300, 100}, {8, 101, 6, -250, 350}, {9, 102, 7, -200, -300},
        {10, 103, 8, 400, -450}};
    // The open-area model at 900 MHz, no antenna height, 2 m mobile: the loss for a distance.
    const double lf = std::log10(900.0);
    const double a = (1.1 * lf - 0.7) * 2 - (1.56 * lf - 0.8);
    auto loss_at = [&](double m) {
        return 44.9 * std::log10(m / 1000) + 110.34 + 4.78 * lf * lf + 7.83 * lf - a;
    };
    LbsCellMeasurements m = serving(7);
    for (const auto& t : towers) {
        tower(t.ci, t.arfcn, t.bsic, lat0 + t.north / m_lat, lon0 + t.east / m_lon);
        // RX level: 40 dBm sent, the loss taken, 110 dBm offset.
        const int rx
            = static_cast<int>(std::lround(40 - loss_at(std::hypot(t.north, t.east)) + 110));
        neighbour(m, t.arfcn, t.bsic, rx);
    }
    LbsPosition r;
    ASSERT_EQ(LbsCellPosition(solver_, cells_, m, r, nullptr), 0);
    EXPECT_TRUE(p_.logged("Nelder1 res"));
    const double err = std::hypot((r.latitude - lat0) * m_lat, (r.longitude - lon0) * m_lon);
    EXPECT_LT(err, 100.0) << "accuracy " << r.accuracy; // one dB of rounding is 5 % of a distance
    EXPECT_GE(r.accuracy, 186);
    EXPECT_LE(err, r.accuracy);
}

// The same geometry a tenth the size (so that the levels lie within the RSCP range) on a WCDMA
// network: the measured results' scrambling codes name the neighbours, their RSCP indexes
// (dBm + 116) the levels, and the serving cell's own code measures the serving tower.
TEST_F(LbsCellTowers, WcdmaNeighboursOfTheMeasuredResultsAreSolvedToo)
{
    const double lat0 = 48.1000, lon0 = 11.5000; // the device
    const double m_lat = 111200.0, m_lon = 111200.0 * std::cos(lat0 * kDeg);
    struct {
        uint32_t ucid;
        uint16_t psc;
        double north, east;
    } towers[] = {
        {70007, 100, 30, 10}, {70008, 101, -25, 35}, {70009, 102, -20, -30}, {70010, 103, 40, -45}};
    const double lf = std::log10(900.0);
    const double a = (1.1 * lf - 0.7) * 2 - (1.56 * lf - 0.8);
    auto loss_at = [&](double m) {
        return 44.9 * std::log10(m / 1000) + 110.34 + 4.78 * lf * lf + 7.83 * lf - a;
    };
    LbsCellMeasurements m = wcdma_serving(70007);
    measured(m, 300, 40, false); // no RSCP: passed over
    measured(m, 301, 0);         // index 0: no measurement
    measured(m, 302, 50);        // a code the databases do not know
    for (const auto& t : towers) {
        wcdma_tower(t.ucid, t.psc, lat0 + t.north / m_lat, lon0 + t.east / m_lon);
        const int index
            = static_cast<int>(std::lround(40 - loss_at(std::hypot(t.north, t.east)) + 116));
        ASSERT_GE(index, 1);
        measured(m, t.psc, index);
    }
    // A tower with a neighbour's code far from the serving one is not that neighbour.
    wcdma_tower(70011, 104, lat0 + 0.1, lon0);
    measured(m, 104, 30);
    LbsPosition r;
    bool unknown = true;
    ASSERT_EQ(LbsCellPosition(solver_, cells_, m, r, &unknown), 0);
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(p_.logged("MRL: ELMT[0].cellMeasuredResultsList.n = 8"));
    EXPECT_TRUE(p_.logged("MRL: Skip neighbor cell RSCP for psc 300 not present"));
    EXPECT_TRUE(p_.logged("MRL: Skip neighbor cell psc 302"));
    EXPECT_TRUE(p_.logged("MRL: Skip neighbor cell psc 104"));
    EXPECT_TRUE(p_.logged("MRL: FOUND PRIMARY in neighbor cell PSC 100 cid 70007"));
    EXPECT_TRUE(p_.logged("MRL: Got neighbor cell psc 101 cid 70008"));
    EXPECT_TRUE(p_.logged("nMR_NUM = 4*"));
    EXPECT_TRUE(p_.logged("Nelder1 res"));
    const double err = std::hypot((r.latitude - lat0) * m_lat, (r.longitude - lon0) * m_lon);
    EXPECT_LT(err, 10.0) << "accuracy " << r.accuracy;
    EXPECT_EQ(r.accuracy, 186); // a spread of some 50 m: the floor
}

} // namespace
