// Colour and colour-transform arithmetic of the rasterizer.
#include "HNColor.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// One channel under a transform on a straight colour: mult, then add, clamped.
inline int32_t transformChannel(uint8_t kind, int32_t c, int16_t mult, int16_t add)
{
    // Multipliers have eight fraction bits, 256 being one. With c = 200, mult = 128 and add = 10
    // the result is 100 + 10 = 110.
    if (kind & kHNCxformMult)
        return clamp255(add + ((c * mult) >> 8));
    return clamp255(c + add);
}

// Alpha applies its multiplier first and then adds, like the colour channels.
inline int32_t transformAlpha(uint8_t kind, int32_t a, int16_t mult, int16_t add)
{
    // The result is left unclamped on purpose of its callers: HNCxform_apply clamps it, while
    // HNCxform_applyPremulColor2Array tells a value below 0 from one above 255.
    if (kind & kHNCxformMult)
        return ((a * mult) >> 8) + add;
    return a + add;
}

} // namespace

// reach-kept: colour service; the bitmap decoders sit below the rasteriser and premultiply in their own loops
void HNColor_makePremul(HNColor* colour)
{
    // Colours are taken as straight and alpha itself stays unchanged. Nothing marks the colour as
    // done, so a second call would scale it by alpha again.
    uint32_t a = colour->alpha;
    colour->red = uint8_t(HNColor_premulChannel(colour->red, a));
    colour->green = uint8_t(HNColor_premulChannel(colour->green, a));
    colour->blue = uint8_t(HNColor_premulChannel(colour->blue, a));
}

// Moves from first to second by a 16.16 ratio. Ratios at or beyond either end return an exact copy
// of that end. Results are gathered in a local before out is written, so out may be one of the
// inputs.
void HNColor_interpolate(const HNColor* first, const HNColor* second, int32_t ratio, HNColor* out)
{
    if (ratio <= 0) {
        *out = *first;
        return;
    }
    if (ratio >= 0x10000) {
        *out = *second;
        return;
    }
    // Walks the channels as an array starting at red, which needs red, green, blue and alpha to
    // lie next to each other in that order.
    const uint8_t* a = &first->red;
    const uint8_t* b = &second->red;
    uint8_t result[4];
    for (int i = 0; i < 4; ++i) {
        int64_t diff = int32_t(b[i]) - int32_t(a[i]);
        // Adding 0x8000 rounds to nearest: from 0 to 255 at ratio 0x8000 the result is 128, where
        // truncation would give 127.
        result[i] = uint8_t(a[i] + int32_t((diff * ratio + 0x8000) >> 16));
    }
    *out = HNColor{result[0], result[1], result[2], result[3]};
}

// reach-kept: colour service with no caller in the runtime
void HNColor_interpolatei(const HNColor* first, const HNColor* second, int32_t t, HNColor* out)
{
    // Here t runs from 0 to 255 and is not clamped; a value outside could push a channel past a
    // byte, and the cast would wrap it. From 10 to 20 at t = 128 the sum is 2550 + 1280 = 3830,
    // and 3830 / 255 truncates to 15.
    const uint8_t* a = &first->red;
    const uint8_t* b = &second->red;
    uint8_t result[4];
    for (int i = 0; i < 4; ++i)
        result[i] = uint8_t((a[i] * 255 + t * (int32_t(b[i]) - int32_t(a[i]))) / 255);
    *out = HNColor{result[0], result[1], result[2], result[3]};
}

// Same idea on 16-bit channels, but without the end tests of HNColor_interpolate: a ratio outside
// the range extrapolates, and a negative result wraps in the cast.
void HNColor2_interpolate(
    const HNColor2* first, const HNColor2* second, int32_t ratio, HNColor2* out)
{
    const uint16_t* a = &first->red;
    const uint16_t* b = &second->red;
    uint16_t result[4];
    for (int i = 0; i < 4; ++i)
        result[i] = uint16_t(a[i] + FixMul(int32_t(b[i]) - int32_t(a[i]), ratio));
    *out = HNColor2{result[0], result[1], result[2], result[3]};
}

#if defined(__SSE2__)
namespace {

// HNColor2_blend on two colours at once, one per 64-bit half: each channel's product with
// 256 - alpha fits its 16-bit lane while channels stay below 256, so the 32-bit words of the
// scalar form come out the same. False (nothing stored) when some channel of either operand
// is 256 or more, where the lanes would no longer hold the scalar form's products.
inline bool blendTwo(__m128i src, HNColor2* destination)
{
    // Unaligned loads and stores are used because the arrays promise only the alignment of
    // HNColor2.
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination));
    // After the shift a lane is nonzero exactly when that channel of src or dst is 256 or more, so
    // one comparison covers both operands.
    const __m128i high = _mm_srli_epi16(_mm_or_si128(src, dst), 8);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
    // Lane 3 of each half is the alpha; it is copied over the whole half so that the multiply
    // below scales all four channels by their own colour's alpha.
    __m128i alpha = _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    // The factor lies between 1 and 256, so the largest product is 255 * 256 = 65280 and the low
    // 16 bits hold it whole.
    const __m128i k = _mm_sub_epi16(_mm_set1_epi16(256), alpha);
    // The shift runs over 32-bit words, which drops the low byte of the upper product into bits 8
    // to 15 of the lower channel. The mask after the addition clears it.
    const __m128i scaled = _mm_srli_epi32(_mm_mullo_epi16(dst, k), 8);
    // The mask wraps a channel and does not saturate it. Premultiplied sources, with no channel
    // above alpha, stay within a byte: at alpha 128 a full destination gives 128 + (255 * 128 >>
    // 8) = 255.
    const __m128i out = _mm_and_si128(_mm_add_epi32(src, scaled), _mm_set1_epi32(0x00FF00FF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), out);
    return true;
}

} // namespace
#endif

// Blends each source colour over the destination colour at the same index, two at a time where
// SSE2 is present. When blendTwo refuses a pair it has stored nothing, so the scalar blend still
// finds the old destination.
void HNColor2_mixArray(HNColor2* destination, const HNColor2* source, int32_t count)
{
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= count; i += 2) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        if (!blendTwo(src, destination + i)) {
            destination[i] = HNColor2_blend(source[i], destination[i]);
            destination[i + 1] = HNColor2_blend(source[i + 1], destination[i + 1]);
        }
    }
#endif
    // Takes the odd last colour, or the whole array in a build without SSE2.
    for (; i < count; ++i)
        destination[i] = HNColor2_blend(source[i], destination[i]);
}

// Lays one colour over a run of destinations. It follows the same pair-then-tail scheme as
// HNColor2_mixArray, with the source loaded once into both halves of the register.
void HNColor2_blendOverArray(const HNColor2& source, HNColor2* destination, int32_t count)
{
    int32_t i = 0;
#if defined(__SSE2__)
    uint64_t bits;
    // Copying the bytes reads the colour as one 64-bit value without breaking the aliasing rules;
    // it relies on HNColor2 being eight bytes.
    std::memcpy(&bits, &source, sizeof bits);
    const __m128i src = _mm_set1_epi64x(static_cast<long long>(bits));
    for (; i + 2 <= count; i += 2) {
        if (!blendTwo(src, destination + i)) {
            destination[i] = HNColor2_blend(source, destination[i]);
            destination[i + 1] = HNColor2_blend(source, destination[i + 1]);
        }
    }
#endif
    for (; i < count; ++i)
        destination[i] = HNColor2_blend(source, destination[i]);
}

// The identity: multipliers of 256 stand for one, and kind 0 lets the apply and combine functions
// return early.
void HNCxform_initialize(YLCxform* cx) { *cx = YLCxform{0, 256, 256, 256, 256, 0, 0, 0, 0}; }

// Has to run after a multiplier or addend is changed by hand. The other functions trust kind: with
// it at 0 HNCxform_apply returns the colour as it came, and without kHNCxformMult the multipliers
// are ignored.
void HNCxform_updateType(YLCxform* cx)
{
    bool mult
        = cx->multRed != 256 || cx->multGreen != 256 || cx->multBlue != 256 || cx->multAlpha != 256;
    bool add = cx->addRed != 0 || cx->addGreen != 0 || cx->addBlue != 0 || cx->addAlpha != 0;
    cx->kind = uint8_t((mult ? kHNCxformMult : 0) | (add ? kHNCxformAdd : 0));
}

// Builds the transform that applies inner first and outer second. With inner mult 128, add 20 and
// outer mult 128, add 10 the result is mult 64, add 10 + 10 = 20; a channel of 200 becomes 70
// either way. Clamping happens once at the end, so the results can differ where the inner step
// alone would leave 0 to 255.
void HNCxform_combine(const YLCxform* outer, const YLCxform* inner, YLCxform* out)
{
    if (outer->kind == 0) {
        *out = *inner;
        return;
    }
    if (inner->kind == 0) {
        *out = *outer;
        return;
    }
    // Built in a local, so out may be the same object as outer or inner.
    YLCxform r{};
    auto mult = [](int16_t i, int16_t o) { return int16_t((int32_t(i) * o) >> 8); };
    auto add = [](int16_t oa, int16_t ia, int16_t om) {
        return int16_t(oa + ((int32_t(ia) * om) >> 8));
    };
    r.multRed = mult(inner->multRed, outer->multRed);
    r.multGreen = mult(inner->multGreen, outer->multGreen);
    r.multBlue = mult(inner->multBlue, outer->multBlue);
    r.multAlpha = mult(inner->multAlpha, outer->multAlpha);
    r.addRed = add(outer->addRed, inner->addRed, outer->multRed);
    r.addGreen = add(outer->addGreen, inner->addGreen, outer->multGreen);
    r.addBlue = add(outer->addBlue, inner->addBlue, outer->multBlue);
    r.addAlpha = add(outer->addAlpha, inner->addAlpha, outer->multAlpha);
    // The kinds can't simply be merged, since two transforms may cancel: multipliers 128 and 512
    // combine to 256, which is the identity again.
    HNCxform_updateType(&r);
    *out = r;
}

// Returns the transformed colour packed with red in the lowest byte and alpha in the highest. It
// expects straight channels; HNFillStyle_makeSolid therefore premultiplies only after the
// transform.
uint32_t HNCxform_apply(const YLCxform* cx, const HNColor* colour)
{
    uint32_t packed = colour->red | uint32_t(colour->green) << 8 | uint32_t(colour->blue) << 16
        | uint32_t(colour->alpha) << 24;
    if (cx->kind == 0)
        return packed;
    uint32_t r = uint32_t(transformChannel(cx->kind, colour->red, cx->multRed, cx->addRed));
    uint32_t g = uint32_t(transformChannel(cx->kind, colour->green, cx->multGreen, cx->addGreen));
    uint32_t b = uint32_t(transformChannel(cx->kind, colour->blue, cx->multBlue, cx->addBlue));
    uint32_t a
        = uint32_t(clamp255(transformAlpha(cx->kind, colour->alpha, cx->multAlpha, cx->addAlpha)));
    return r | g << 8 | b << 16 | a << 24;
}

// Passes each colour through the 8-bit form of HNCxform_apply, so channels have to be below 256 on
// entry; higher bits are cut off. With kind 0 the array is not touched at all.
void HNCxform_applyColor2Array(const YLCxform* cx, HNColor2* colours, int32_t count)
{
    if (cx->kind == 0)
        return;
    for (int32_t i = 0; i < count; ++i) {
        HNColor c{uint8_t(colours[i].red), uint8_t(colours[i].green), uint8_t(colours[i].blue),
            uint8_t(colours[i].alpha)};
        uint32_t p = HNCxform_apply(cx, &c);
        colours[i] = HNColor2{uint16_t(p & 0xFF), uint16_t((p >> 8) & 0xFF),
            uint16_t((p >> 16) & 0xFF), uint16_t(p >> 24)};
    }
}

// reach-kept: colour service with no caller in the runtime
void HNCxform_applyPremulColor2Array(const YLCxform* cx, HNColor2* colours, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        HNColor2& e = colours[i];
        int32_t a = e.alpha;
        int32_t rgb[3] = {e.red, e.green, e.blue};
        // Approximates the straight colour with a whole factor: alpha 63 gives 256 / 64 = 4, so a
        // channel of 63 becomes 252. Adding 1 keeps the divisor from being zero, and from alpha
        // 128 upwards the factor is 1.
        if (a < 255) {
            int32_t f = 256 / (a + 1);
            for (int32_t& c : rgb)
                c *= f;
        }
        rgb[0] = transformChannel(cx->kind, rgb[0], cx->multRed, cx->addRed);
        rgb[1] = transformChannel(cx->kind, rgb[1], cx->multGreen, cx->addGreen);
        rgb[2] = transformChannel(cx->kind, rgb[2], cx->multBlue, cx->addBlue);
        int32_t na = transformAlpha(cx->kind, a, cx->multAlpha, cx->addAlpha);
        if (na < 0) {
            e = HNColor2{0, 0, 0, 0};
            continue;
        }
        // At full alpha premultiplying changes nothing, so the transformed channels are stored
        // directly.
        if (na > 255) {
            e = HNColor2{uint16_t(rgb[0]), uint16_t(rgb[1]), uint16_t(rgb[2]), 255};
            continue;
        }
        for (int32_t& c : rgb)
            c = int32_t(HNColor_premulChannel(uint32_t(c), uint32_t(na)));
        e = HNColor2{uint16_t(rgb[0]), uint16_t(rgb[1]), uint16_t(rgb[2]), uint16_t(na)};
    }
}

// Tabulates a transform for HNColorMap_apply. mapKind must be set beforehand, because it decides
// what is stored: the alpha kind needs just one multiplier, kept in entries[0][3]. That byte holds
// the low eight bits, so the multiplier has to be below 256.
void HNColorMap_build(HNColorMap* map, const YLCxform* cx)
{
    if (map->mapKind == kHNColorMapAlpha) {
        map->entries[0][3] = uint8_t(cx->multAlpha);
        return;
    }
    const int16_t mult[4] = {cx->multRed, cx->multGreen, cx->multBlue, cx->multAlpha};
    const int16_t add[4] = {cx->addRed, cx->addGreen, cx->addBlue, cx->addAlpha};
    for (int ch = 0; ch < 4; ++ch) {
        // v starts at the addend and grows by the multiplier, both scaled by 256, so v >> 8 equals
        // what transformChannel computes. With mult 128 and add 10, entry 200 is (2560 + 25600) >>
        // 8 = 110.
        int32_t v = add[ch] * 256;
        for (int i = 0; i < 256; ++i, v += mult[ch])
            map->entries[i][ch] = uint8_t(v < 0 ? 0 : (v > 65535 ? 255 : v >> 8));
    }
    // Keeps fully transparent pixels transparent even when the transform adds alpha. The general
    // case of HNColorMap_apply also depends on it, as it divides by alpha after leaving early on a
    // mapped alpha of 0.
    map->entries[0][3] = 0;
}

void HNColorMap_apply(const HNColorMap* map, HNColor2* colour)
{
    switch (map->mapKind) {
    case kHNColorMapAlpha: {
        uint32_t m = map->entries[0][3];
        // Scales two channels per word. The mask removes the low byte of the upper product, which
        // the shift leaves above the lower channel.
        uint32_t w0 = ((HNColor2_word0(*colour) * m) >> 8) & 0xFFFF00FFu;
        uint32_t w1 = ((HNColor2_word1(*colour) * m) >> 8) & 0xFFFF00FFu;
        *colour = HNColor2_fromWords(w0, w1);
        return;
    }
    case kHNColorMapGeneral: {
        uint32_t a = map->entries[colour->alpha & 0xFF][3];
        if (a == 0) {
            *colour = HNColor2{0, 0, 0, 0};
            return;
        }
        // The tables expect straight values, so the channel is divided by alpha first: alpha 128
        // gives k = 510, and a channel of 64 becomes 32640 >> 8 = 127. The index is capped at 255
        // for channels larger than alpha, and the looked-up value is scaled by (a + 1) / 256 to
        // premultiply it with the new alpha.
        uint32_t k = 65280u / colour->alpha;
        auto ch = [&](uint16_t c, int index) {
            uint32_t i = (k * c) >> 8;
            return uint16_t(((a + 1) * map->entries[i > 255 ? 255 : i][index]) >> 8);
        };
        *colour
            = HNColor2{ch(colour->red, 0), ch(colour->green, 1), ch(colour->blue, 2), uint16_t(a)};
        return;
    }
    // Remaining kinds map each channel on its own with no regard to alpha. The masks keep the
    // index within the 256 entries.
    default:
        *colour
            = HNColor2{map->entries[colour->red & 0xFF][0], map->entries[colour->green & 0xFF][1],
                map->entries[colour->blue & 0xFF][2], map->entries[colour->alpha & 0xFF][3]};
        return;
    }
}

void HNColorMap_applyArray(const HNColorMap* map, HNColor2* colours, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        HNColorMap_apply(map, &colours[i]);
}

void HNVector2_mul(HNVector2* v, int32_t factor)
{
    v->x = FixMul(v->x, factor);
    v->y = FixMul(v->y, factor);
}

void HNVector2_normalize(HNVector2* v)
{
    // A zero vector has no direction and would give a length of zero to divide by, so it is left
    // as it is.
    if (v->x == 0 && v->y == 0)
        return;
    // 32-bit wrap, as the phone's registers add.
    int32_t len
        = YLFixed1_sqrt(int32_t(uint32_t(FixMul(v->x, v->x)) + uint32_t(FixMul(v->y, v->y))));
    v->x = YLFixed1_div(v->x, len);
    v->y = YLFixed1_div(v->y, len);
}

// Computes x = a*x + c*y + tx and y = b*x + d*y + ty, skipping the cross terms when the matrix
// only scales and moves. Both results are held in locals, so out may be the input point.
void HNMatrix_transformPoint(const YLMatrix* m, const HNPoint* point, HNPoint* out)
{
    int32_t x = FixMul(m->a, point->x) + m->tx;
    int32_t y = FixMul(m->d, point->y) + m->ty;
    if (m->c != 0)
        x += FixMul(m->c, point->y);
    if (m->b != 0)
        y += FixMul(m->b, point->x);
    *out = HNPoint{x, y};
}
