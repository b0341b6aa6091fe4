// The filter's caches: satellite states by satellite and epoch (no hit in the first epoch after
// a start or beyond 2 s of the last fix, the oldest epoch's slot reused when full) and the
// atmospheric corrections (near in time, place and direction; a full cache frees its slots
// round robin from slot 1), and the ionosphere they take: the SBAS grid's delay one new
// direction per update, else the broadcast model.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "TpPeAsstMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeTimeManager.h"
#include "TpPeWaasMgr.h"
#include "tppe_kf.h"
#include "tppe_matrix.h"

TEST(KfCache, SatelliteStates)
{
    TpPeKfSatPosCache c;
    TpPeKfSatState s;
    s.pos[0] = 1.0;
    c.Store(5, 10000, s);
    TpPeKfSatState out;
    EXPECT_TRUE(c.Find(5, 10000, 9000, false, &out));
    EXPECT_EQ(out.pos[0], 1.0);
    EXPECT_FALSE(c.Find(5, 10000, 9000, true, &out)); // first epoch after a start
    EXPECT_FALSE(c.Find(5, 10000, 10000 - 2001, false, &out));
    EXPECT_TRUE(c.Find(5, 10000, 10000 - 2000, false, &out));
    EXPECT_FALSE(c.Find(5, 10001, 9000, false, &out)); // another epoch
    EXPECT_FALSE(c.Find(6, 10000, 9000, false, &out)); // never stored

    TpPeKfSatPosCache full;
    for (uint16_t id = 1; id <= 28; ++id)
        full.Store(id, id <= 2 ? 100u : 100u + id, s); // satellites 1 and 2 share the oldest
    full.Store(29, 500, s);
    EXPECT_FALSE(full.Find(1, 100, 100, false, &out)); // the first of the oldest made room
    EXPECT_TRUE(full.Find(2, 100, 100, false, &out));
    EXPECT_TRUE(full.Find(29, 500, 500, false, &out));
    EXPECT_EQ(full.slotOf[29], 0);
}

TEST(KfCache, AtmosphericCorrections)
{
    CachedAtmosDelays c;
    const TpLla at{45.0, 7.0, 300.0};
    TpPeAtmoCorr r;
    r.kinds.Set(1);
    r.ionoBroadcast = 4.0;
    EXPECT_EQ(c.Store(1000, at, 100.0, 30.0, r), 0);
    // Same direction within 5 degrees of azimuth and 3 of elevation, near in place and time.
    EXPECT_TRUE(c.Lookup(1000 + 599999, TpLla{45.05, 7.05, 900.0}, 104.6, 32.6).kinds.IsSet(1));
    EXPECT_FALSE(c.Lookup(1000 + 600000, at, 100.0, 30.0).kinds.IsSet(1));
    EXPECT_FALSE(c.Lookup(1000, TpLla{45.1, 7.0, 300.0}, 100.0, 30.0).kinds.IsSet(1));
    EXPECT_FALSE(c.Lookup(1000, at, 106.0, 30.0).kinds.IsSet(1));
    EXPECT_FALSE(c.Lookup(1000, at, 100.0, 33.6).kinds.IsSet(1));

    // Fill all sixteen slots near one another; further stores free slot 1, 2, ... 15, then 0.
    CachedAtmosDelays f;
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(f.Store(1000, at, i * 20.0, 30.0, r), i);
    EXPECT_EQ(f.m_validity, 0xFFFF);
    for (int k = 1; k <= 16; ++k)
        EXPECT_EQ(f.Store(1000, at, 0.0, 80.0, r), k % 16) << k;
    // A kind taken away everywhere (a new broadcast model).
    f.InvalidateKind(1);
    EXPECT_FALSE(f.Lookup(1000, at, 20.0, 30.0).kinds.IsSet(1));
}

// The SBAS grid's delay is taken for one new direction per filter update (the refresh byte),
// the other directions wait for the next update; what was taken stays in the cache. Without a
// grid the broadcast model serves every direction, as before.
TEST(KfCache, SbasGridDelayOneNewDirectionPerUpdate)
{
    constexpr uint32_t kLms = 400000;
    constexpr uint16_t kWeek = 2449;
    constexpr uint32_t kTowMs = 2u * 86400000u + 3600000u;
    TpPeTimeManager time{nullptr, 0};
    time.InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
    TpPeKfSatPosLink link(&time);
    TpPeKF kf(&time, &link);
    const float alpha[4] = {1.118e-8f, 7.451e-9f, -5.96e-8f, -5.96e-8f};
    const float beta[4] = {88064.0f, 16384.0f, -131072.0f, -262144.0f};
    link.SetIono(alpha, beta);
    TpPeKfPrediction p;
    p.lla = TpLla{35.0, 10.0, 120.0};
    auto broadcast = [&](double az, double el) {
        return TpKlobucharDelay(kWeek, kTowMs, 35.0, 10.0, az, el, alpha, beta)
            + TpTropoDelay(el, 120.0);
    };
    EXPECT_NEAR(kf.GetAtmoCorrections(kLms, p, 45.0, 60.0), broadcast(45.0, 60.0), 1e-6);
    EXPECT_NEAR(kf.GetAtmoCorrections(kLms, p, 200.0, 30.0), broadcast(200.0, 30.0), 1e-6);

    // A grid of one constant vertical delay (bands 4 and 5, every point, 10 m).
    TpPeWaasMgr& waas = link.Asst()->Waas();
    waas.SetIonoGridOrigin(35.0, 10.0);
    constexpr int kVertical = 80; // 0.125 m units
    auto message = [](uint8_t type, auto fill) {
        std::array<uint8_t, 32> b{};
        auto put = [&](uint32_t first, uint32_t width, uint32_t v) {
            for (uint32_t i = 0; i < width; ++i)
                if ((v >> (width - 1 - i)) & 1u)
                    b[(first + i) / 8] |= static_cast<uint8_t>(0x80u >> ((first + i) % 8));
        };
        put(0, 8, 0x53);
        put(8, 6, type);
        fill(put);
        return b;
    };
    for (uint32_t band : {4u, 5u}) {
        const auto mask = message(18, [&](auto put) {
            put(18, 4, band);
            put(22, 2, 1);
            for (uint32_t i = 0; i < 201; ++i)
                put(24 + i, 1, 1);
        });
        (void)waas.ProcessMessage(40, 18, mask.data(), kLms);
        for (uint32_t block = 0; block < 14; ++block) {
            const auto delays = message(26, [&](auto put) {
                put(14, 4, band);
                put(18, 4, block);
                for (uint32_t i = 0; i < 15; ++i) {
                    put(22 + 13 * i, 9, kVertical);
                    put(22 + 13 * i + 9, 4, 3);
                }
                put(217, 2, 1);
            });
            (void)waas.ProcessMessage(40, 26, delays.data(), kLms);
        }
    }
    auto sbas = [](double el) {
        const double c = 0.9479796 * std::cos(el * 3.14159265358979323846 / 180.0);
        return kVertical * 0.125 / std::sqrt(1.0 - c * c);
    };
    // Directions already corrected keep their broadcast delay from the cache; a new direction
    // takes the grid's and clears the byte, so the next new one gets no ionosphere at all.
    const uint32_t t = kLms + 1000;
    EXPECT_NEAR(kf.GetAtmoCorrections(t, p, 45.0, 60.0), broadcast(45.0, 60.0), 1e-6);
    EXPECT_NEAR(
        kf.GetAtmoCorrections(t, p, 120.0, 50.0), sbas(50.0) + TpTropoDelay(50.0, 120.0), 1e-4);
    EXPECT_EQ(waas.IonoRefresh(), 0);
    EXPECT_NEAR(kf.GetAtmoCorrections(t, p, 300.0, 40.0), TpTropoDelay(40.0, 120.0), 1e-9);
    EXPECT_NEAR(
        kf.GetAtmoCorrections(t, p, 120.0, 50.0), sbas(50.0) + TpTropoDelay(50.0, 120.0), 1e-4);

    // The end of an update (here one that fails on a satellite without a position) sets the
    // byte again.
    TpPeKfMsmt m;
    m.kind = TP_KF_MSMT_PR;
    m.svId = 7;
    kf.SequentialSKF(&m, 1);
    EXPECT_EQ(waas.IonoRefresh(), 1);
    EXPECT_NEAR(
        kf.GetAtmoCorrections(t, p, 300.0, 40.0), sbas(40.0) + TpTropoDelay(40.0, 120.0), 1e-4);
}
