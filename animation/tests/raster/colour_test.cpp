// Colour arithmetic against hand-computed values and a per-channel model of the blend.
#include <gtest/gtest.h>

#include <cstring>

#include "HNColor.h"

namespace {

// Builds a transform whose kind agrees with its terms: the kind starts as 0 and
// HNCxform_updateType derives it. A multiplier of 256 stands for one, and add terms are in channel
// units.
YLCxform cxform(
    int16_t mr, int16_t mg, int16_t mb, int16_t ma, int16_t ar, int16_t ag, int16_t ab, int16_t aa)
{
    YLCxform cx{0, mr, mg, mb, ma, ar, ag, ab, aa};
    HNCxform_updateType(&cx);
    return cx;
}

// One 8-bit channel of source over destination, computed without the two-lane trick.
uint16_t blendChannel(uint32_t s, uint32_t d, uint32_t sa)
{
    // The factor is 256 - sa rather than 255 - sa, so a clear source keeps d exactly (d * 256 >>
    // 8) and an opaque one leaves d * 1 >> 8 = 0. With s = sa = 128 and d = 255 the sum is 128 +
    // 127 = 255.
    return (s + ((d * (256 - sa)) >> 8)) & 0xFF;
}

} // namespace

TEST(ColourArithmetic, BlendMatchesPerChannelModel)
{
    // The values sit at both ends and around the half, where truncation and carries between
    // neighbouring channels would show first.
    const uint16_t values[] = {0, 1, 2, 63, 127, 128, 129, 200, 254, 255};
    for (uint16_t sa : values)
        for (uint16_t s : values) {
            // With s <= sa and d <= 255 the sum cannot pass 255, so the mask in blendChannel cuts
            // nothing off here.
            if (s > sa)
                continue; // premultiplied source
            for (uint16_t d : values)
                for (uint16_t da : values) {
                    // The channels get different values, so a result that lands in the wrong
                    // channel does not go unnoticed.
                    HNColor2 src{s, uint16_t(s / 2), 0, sa};
                    HNColor2 dst{d, uint16_t(255 - d), uint16_t(d / 3), da};
                    HNColor2 out = HNColor2_blend(src, dst);
                    ASSERT_EQ(out.red, blendChannel(src.red, dst.red, sa));
                    ASSERT_EQ(out.green, blendChannel(src.green, dst.green, sa));
                    ASSERT_EQ(out.blue, blendChannel(src.blue, dst.blue, sa));
                    // Alpha is blended like a colour channel, with sa as both the source value and
                    // the weight.
                    ASSERT_EQ(out.alpha, blendChannel(sa, dst.alpha, sa));
                }
        }
    // An opaque source replaces; a clear source keeps the destination.
    HNColor2 dst{10, 20, 30, 40};
    // The weight left for the destination is 256 - 255 = 1, and 20 * 1 >> 8 = 0, so green is the
    // source's 2 alone.
    HNColor2 opaque{1, 2, 3, 255};
    EXPECT_EQ(HNColor2_blend(opaque, dst).green, 2);
    HNColor2 clear{0, 0, 0, 0};
    HNColor2 kept = HNColor2_blend(clear, dst);
    EXPECT_EQ(kept.red, 10);
    EXPECT_EQ(kept.alpha, 40);

    // The first argument is the destination and is overwritten in place. Its second colour is
    // clear, so it must end up equal to the source.
    HNColor2 arr[2] = {{10, 20, 30, 40}, {0, 0, 0, 0}};
    HNColor2 src[2] = {{255, 0, 0, 255}, {64, 64, 64, 128}};
    HNColor2_mixArray(arr, src, 2);
    EXPECT_EQ(arr[0].red, 255);
    EXPECT_EQ(arr[0].green, 0);
    EXPECT_EQ(arr[1].red, 64);
    EXPECT_EQ(arr[1].alpha, 128);
}

// The array forms blend two colours at a time where they can: every length and start (odd
// tails, unaligned buffers) gives what the single blend gives colour by colour, also where a
// channel is 256 or more (wider than the lanes of the paired form).
TEST(ColourArithmetic, ArrayBlendsMatchTheSingleBlend)
{
    // A fixed seed makes a failing case repeat on the next run.
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        // Unsigned arithmetic wraps by definition. The low eight bits are dropped below because
        // they repeat with short periods in a generator of this kind.
        seed = seed * 1103515245u + 12345u;
        return uint16_t((seed >> 8) % n);
    };
    auto colour = [&next](bool wide) {
        uint16_t a = next(256);
        // Colours are drawn from 0 to a, which keeps them premultiplied. Braced initialisers are
        // evaluated left to right, so the draws come in the same order with every compiler.
        HNColor2 c{next(uint32_t(a) + 1), next(uint32_t(a) + 1), next(uint32_t(a) + 1), a};
        if (wide) {
            c.red = uint16_t(256 + next(300));
            c.blue = uint16_t(256 + next(300));
        }
        return c;
    };
    // A wideAt of -1 leaves all sources narrow, but dst[0] is still wide, because the destination
    // is compared with wideAt + 1.
    for (int wideAt : {-1, 0, 3, 8})
        for (int start = 0; start < 2; ++start)
            for (int n = 0; n <= 9; ++n) {
                SCOPED_TRACE(testing::Message()
                    << "wide at " << wideAt << ", start " << start << ", length " << n);
                // The furthest index written is 1 + 9 - 1 = 9, so at least two colours past the
                // run remain to reveal a write beyond its end.
                HNColor2 src[12], dst[12], mixed[12], over[12];
                for (int i = 0; i < 12; ++i) {
                    src[i] = colour(i == wideAt);
                    dst[i] = colour(i == wideAt + 1);
                    mixed[i] = over[i] = dst[i];
                }
                HNColor2_mixArray(mixed + start, src + start, n);
                // This form lays the one colour src[start] over the whole run, while mixArray
                // above pairs source and destination by index.
                HNColor2_blendOverArray(src[start], over + start, n);
                for (int i = 0; i < 12; ++i) {
                    const bool inside = i >= start && i < start + n;
                    // Colours outside the run are expected to equal dst, so the comparison also
                    // catches writes before the start or after the end.
                    const HNColor2 a = inside ? HNColor2_blend(src[i], dst[i]) : dst[i];
                    const HNColor2 b = inside ? HNColor2_blend(src[start], dst[i]) : dst[i];
                    ASSERT_EQ(std::memcmp(&mixed[i], &a, sizeof a), 0) << i;
                    ASSERT_EQ(std::memcmp(&over[i], &b, sizeof b), 0) << i;
                }
            }
}

TEST(ColourArithmetic, PremultiplyAndInterpolate)
{
    HNColor c{200, 100, 50, 128};
    HNColor_makePremul(&c);
    EXPECT_EQ(c.red, 100);
    EXPECT_EQ(c.green, 50);
    EXPECT_EQ(c.blue, 25);
    // With alpha 0 the colours must be cleared, since a premultiplied colour may not exceed its
    // alpha.
    HNColor zero{200, 100, 50, 0};
    HNColor_makePremul(&zero);
    EXPECT_EQ(zero.red + zero.green + zero.blue, 0);
    // Full alpha must leave colours exactly as they are, without losing one to truncation.
    HNColor full{200, 100, 50, 255};
    HNColor_makePremul(&full);
    EXPECT_EQ(full.red, 200);

    HNColor black{0, 0, 0, 0}, white{255, 255, 255, 255}, out{};
    // The fraction is 16.16, so 0x8000 is one half. The middle, 127.5, rounds up to 128 in both
    // directions.
    HNColor_interpolate(&black, &white, 0x8000, &out);
    EXPECT_EQ(out.red, 128);
    HNColor_interpolate(&white, &black, 0x8000, &out);
    EXPECT_EQ(out.red, 128);
    // Fractions outside 0 to 1 are held at the ends: -5 gives the first colour and 0x20000 (2.0)
    // the second.
    HNColor_interpolate(&white, &black, -5, &out);
    EXPECT_EQ(out.red, 255);
    HNColor_interpolate(&white, &black, 0x20000, &out);
    EXPECT_EQ(out.red, 0);

    // Integer division: (0 * 255 + 128 * 255) / 255 = 128; (255 * 255 - 1 * 255) / 255 = 254.
    HNColor_interpolatei(&black, &white, 128, &out);
    EXPECT_EQ(out.green, 128);
    HNColor_interpolatei(&white, &black, 1, &out);
    EXPECT_EQ(out.green, 254);

    // 16-bit channels: fixmul of the difference, not clamped.
    HNColor2 a{0, 1000, 300, 0}, b{100, 0, 300, 255}, r{};
    HNColor2_interpolate(&a, &b, 0x4000, &r);
    EXPECT_EQ(r.red, 25);
    EXPECT_EQ(r.green, 750);
    EXPECT_EQ(r.blue, 300);
    EXPECT_EQ(r.alpha, 64); // 255 * 0.25 = 63.75 rounds to 64
}

TEST(ColourTransform, KindCombineAndApply)
{
    // One multiplier a single step below 256 is enough for the multiply flag, and one add term of
    // 1 for the add flag. Identity needs 256 in all multipliers and 0 in all add terms.
    EXPECT_EQ(cxform(256, 256, 256, 255, 0, 0, 0, 0).kind, kHNCxformMult);
    EXPECT_EQ(cxform(256, 256, 256, 256, 1, 0, 0, 0).kind, kHNCxformAdd);
    EXPECT_EQ(cxform(256, 256, 256, 256, 0, 0, 0, 0).kind, kHNCxformIdentity);

    // The inner add passes through the outer multiplier: 20 * 128 / 256 + 10 = 20. The multipliers
    // give 128 * 128 / 256 = 64. Swapping the arguments would give a different add term.
    YLCxform outer = cxform(128, 128, 128, 128, 10, 10, 10, 10);
    YLCxform inner = cxform(128, 128, 128, 128, 20, 20, 20, 20);
    YLCxform both{};
    HNCxform_combine(&outer, &inner, &both);
    EXPECT_EQ(both.multRed, 64);
    EXPECT_EQ(both.addRed, 20);
    EXPECT_EQ(both.kind, kHNCxformMult | kHNCxformAdd);
    // Applying the combination equals applying inner, then outer (away from clamping).
    HNColor c{100, 60, 20, 200};
    // For red, inner gives 100 / 2 + 20 = 70 and outer 70 / 2 + 10 = 45; the combination gives 100
    // * 64 / 256 + 20 = 45 in one go.
    uint32_t once = HNCxform_apply(&both, &c);
    uint32_t step = HNCxform_apply(&inner, &c);
    // The packed result holds red in the low byte, then green, blue and alpha, and is taken apart
    // here to feed the second step.
    HNColor mid{uint8_t(step), uint8_t(step >> 8), uint8_t(step >> 16), uint8_t(step >> 24)};
    EXPECT_EQ(once, HNCxform_apply(&outer, &mid));

    YLCxform identity{};
    HNCxform_initialize(&identity);
    HNCxform_combine(&identity, &inner, &both);
    EXPECT_EQ(both.addRed, 20);

    // Alpha add far below zero gives alpha 0, colours still transformed and clamped.
    YLCxform fade = cxform(256, 512, 256, 256, 10, 0, -300, -300);
    HNColor d{100, 200, 50, 255};
    uint32_t p = HNCxform_apply(&fade, &d);
    EXPECT_EQ(p, 110u | 255u << 8 | 0u << 16 | 0u << 24);
    // Add terms alone.
    YLCxform add = cxform(256, 256, 256, 256, -5, 5, 300, 0);
    EXPECT_EQ(HNCxform_apply(&add, &d), 95u | 205u << 8 | 255u << 16 | 255u << 24);

    HNColor2 arr[1] = {{100, 200, 50, 255}};
    HNCxform_applyColor2Array(&fade, arr, 1);
    EXPECT_EQ(arr[0].red, 110);
    EXPECT_EQ(arr[0].green, 255);
    EXPECT_EQ(arr[0].alpha, 0);
}

TEST(ColourTransform, PremultipliedArray)
{
    // (64, 32, 0, 128): f = 256 / 129 = 1, so colours stay; alpha halves to 64 and the
    // colours are premultiplied again by 65 / 256.
    YLCxform half = cxform(256, 256, 256, 128, 0, 0, 0, 0);
    // The first call has a count of 2, so the third colour stays untouched until the next
    // transform uses it.
    HNColor2 arr[3] = {{64, 32, 0, 128}, {200, 100, 0, 255}, {10, 10, 10, 10}};
    HNCxform_applyPremulColor2Array(&half, arr, 2);
    EXPECT_EQ(arr[0].alpha, 64);
    EXPECT_EQ(arr[0].red, (64 * 65) >> 8);
    EXPECT_EQ(arr[1].alpha, 127);
    // Alpha becomes 255 * 128 >> 8 = 127, so red is scaled by 127 + 1: 200 * 128 >> 8 = 100.
    EXPECT_EQ(arr[1].red, (200 * 128) >> 8);

    // Alpha 10 - 20 is held at 0 and the colours go with it, unlike the straight-colour form
    // above, which keeps them.
    YLCxform gone = cxform(256, 256, 256, 256, 0, 0, 0, -20);
    HNCxform_applyPremulColor2Array(&gone, &arr[2], 1);
    EXPECT_EQ(arr[2].red + arr[2].alpha, 0);

    // Alpha over 255 is held at 255 and keeps the transformed (un-premultiplied) colours:
    // f = 256 / 101 = 2, so 50 becomes 100.
    YLCxform up = cxform(256, 256, 256, 256, 0, 0, 0, 300);
    HNColor2 e{50, 0, 0, 100};
    HNCxform_applyPremulColor2Array(&up, &e, 1);
    EXPECT_EQ(e.alpha, 255);
    EXPECT_EQ(e.red, 100);
}

TEST(ColourMap, BuildAndApply)
{
    HNColorMap map{};
    map.mapKind = kHNColorMapOpaque;
    YLCxform dbl = cxform(512, 256, 256, 256, 0, -10, 0, 0);
    HNColorMap_build(&map, &dbl);
    // An entry is the transform of its own index, clamped to a byte: red reaches 255 from index
    // 128 on, and green stays 0 up to index 10.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(map.entries[i][0], i < 128 ? 2 * i : 255) << i;
        ASSERT_EQ(map.entries[i][1], i <= 10 ? 0 : i - 10) << i;
    }
    EXPECT_EQ(map.entries[0][3], 0);
    EXPECT_EQ(map.entries[255][3], 255);
    HNColor2 c{100, 100, 7, 255};
    HNColorMap_apply(&map, &c);
    EXPECT_EQ(c.red, 200);
    EXPECT_EQ(c.green, 90);
    EXPECT_EQ(c.blue, 7);
    EXPECT_EQ(c.alpha, 255);

    HNColorMap alpha{};
    alpha.mapKind = kHNColorMapAlpha;
    YLCxform halfAlpha = cxform(256, 256, 256, 128, 0, 0, 0, 0);
    HNColorMap_build(&alpha, &halfAlpha);
    // The colours are premultiplied, so a fade must scale them together with alpha: 255 * 128 >> 8
    // = 127 for both blue and alpha.
    HNColor2 arr[2] = {{200, 100, 255, 255}, {0, 0, 0, 0}};
    HNColorMap_applyArray(&alpha, arr, 2);
    EXPECT_EQ(arr[0].red, 100);
    EXPECT_EQ(arr[0].green, 50);
    EXPECT_EQ(arr[0].blue, 127);
    EXPECT_EQ(arr[0].alpha, 127);

    // General: a := entries[A].A; colours un-premultiplied with 65280 / A, mapped, then
    // multiplied by (a + 1) >> 8.
    HNColorMap general{};
    general.mapKind = kHNColorMapGeneral;
    YLCxform redUp = cxform(256, 256, 256, 256, 50, 0, 0, 0);
    HNColorMap_build(&general, &redUp);
    HNColor2 g{64, 64, 0, 128};
    HNColorMap_apply(&general, &g);
    uint32_t k = 65280 / 128;     // 510
    uint32_t idx = (k * 64) >> 8; // 127
    // Red is 129 * 177 >> 8 = 89. Green is 129 * 127 >> 8 = 63, one less than it went in, because
    // both steps truncate.
    EXPECT_EQ(g.red, ((128 + 1) * (idx + 50)) >> 8);
    EXPECT_EQ(g.green, ((128 + 1) * idx) >> 8);
    EXPECT_EQ(g.alpha, 128);
    // Alpha 0 would make 65280 / A a division by zero, so a clear colour must be handled apart and
    // stay clear.
    HNColor2 clear{0, 0, 0, 0};
    HNColorMap_apply(&general, &clear);
    EXPECT_EQ(clear.alpha, 0);
}

TEST(ColourArithmetic, VectorsAndPoints)
{
    // A 3-4-5 triangle gives the unit vector (0.6, 0.8). The tolerance of 2 allows for rounding in
    // 16.16.
    HNVector2 v{3 << 16, 4 << 16};
    HNVector2_normalize(&v);
    EXPECT_NEAR(v.x, 39322, 2); // 0.6
    EXPECT_NEAR(v.y, 52429, 2); // 0.8
    // A zero vector has no direction; it must come back as zero instead of being divided by its
    // length.
    HNVector2 z{0, 0};
    HNVector2_normalize(&z);
    EXPECT_EQ(z.x, 0);
    HNVector2 m{1 << 16, -(3 << 16)};
    HNVector2_mul(&m, 0x8000);
    EXPECT_EQ(m.x, 0x8000);
    EXPECT_EQ(m.y, -(3 << 15));

    // Scale 2, skew: x' = 2x + 0.5y + 100, y' = 0.25x + y - 40.
    YLMatrix mat{2 << 16, 1 << 14, 1 << 15, 1 << 16, 100, -40};
    HNPoint p{400, 80}, out{};
    HNMatrix_transformPoint(&mat, &p, &out);
    EXPECT_EQ(out.x, 800 + 40 + 100);
    EXPECT_EQ(out.y, 100 + 80 - 40);
}
