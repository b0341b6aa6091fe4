// The filter's caches: satellite states by satellite and epoch (no hit in the first epoch after
// a start or beyond 2 s of the last fix, the oldest epoch's slot reused when full) and the
// atmospheric corrections (near in time, place and direction; a full cache frees its slots
// round robin from slot 1).
#include <gtest/gtest.h>

#include "tppe_kf.h"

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
