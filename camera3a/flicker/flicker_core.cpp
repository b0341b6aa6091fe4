// Flicker detection core: four frames of AEWB statistics taken at the test exposures give row-
// luminance profiles of two frame pairs, whose spectra show banding at 100 Hz (50 Hz mains) or 120
// Hz (60 Hz mains).
#include "flicker_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Stamped into a state by flicker_alg_create; delete, configure and detect turn away a state that
// lacks it.
constexpr uint32_t kMarker = 0xBAABCECAu;

// clang-format off
const int16_t kWindow[FLICKER_ROWS] = {
    2621, 2929, 3840, 5317, 7300, 9708, 12442, 15391, 18433, 21446, 24305, 26894, 29107, 30854,
    32063, 32685, 32694, 32090, 30899, 29167, 26967, 24388, 21535, 18526, 15482, 12529, 9787,
    7368, 5370, 3877, 2948, 2621,
};
// clang-format on

struct SineTable {
    int32_t v[1024 + 256];
    SineTable()
    {
        for (int k = 0; k < 1024 + 256; ++k)
            v[k] = int32_t(32767.0 * std::sin(2.0 * M_PI * (k % 1024) / 1024.0));
        // Exact quarter points.
        v[0] = v[512] = v[1024] = 0;
        v[256] = 32767;
        v[768] = -32767;
    }
};
const SineTable& sine()
{
    static const SineTable table;
    return table;
}

typedef int32_t Frame[FLICKER_ROWS][FLICKER_COLUMNS];
typedef int32_t Profile[FLICKER_ROWS];

} // namespace

int16_t flicker_window[FLICKER_ROWS];

// A to D hold the last four luminance frames, oldest first; P is built from A and B, Q from C and
// D. log2n is 0 until a usable row rate is configured, and 2^log2n must not exceed the 256 entries
// of re, im and S.
struct flicker_alg_state {
    uint32_t marker;
    Frame A, B, C, D;
    Profile P[4];
    Profile Q[4];
    uint32_t log2n, bin100, bin120, bin_width;
    int32_t re[256], im[256];
    uint32_t S[4][256];
    uint32_t scale;
    uint32_t threshold;
};

// Q15 product: 16383 * 1000 >> 15 gives 499. The result holds only if the product fits in a signed
// 32-bit value; with a factor of 16384 the other must stay below 131072 in size.
int32_t flicker_alg_mul_q15(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b)) >> 15;
}

flicker_alg_state* flicker_alg_create()
{
    auto* s = static_cast<flicker_alg_state*>(calloc(1, sizeof(flicker_alg_state)));
    if (s)
        s->marker = kMarker;
    return s;
}

void flicker_alg_delete(flicker_alg_state* s)
{
    if (!s || s->marker != kMarker)
        return;
    memset(s, 0, sizeof(*s));
    free(s);
}

// With row_time in 10 ns units, rate is the number of paxel rows per second. For row_time 1000 and
// window_height 60 it is 1666, n is capped at 256, bin100 = (153 + 5) / 10 = 15 and bin120 = (184
// + 5) / 10 = 18.
int flicker_alg_configure(
    flicker_alg_state* s, uint32_t row_time, uint16_t window_height, uint16_t threshold)
{
    if (!s || s->marker != kMarker)
        return -1;
    s->threshold = threshold;
    uint32_t product = row_time * window_height;
    // A zero row time or window would divide by zero: no rate, as for a slow sensor.
    uint32_t rate = product ? 100000000u / product : 0;
    s->log2n = 0;
    memcpy(flicker_window, kWindow, sizeof(kWindow));
    memset(s->A, 0, sizeof(Frame) * 4);
    // 120 Hz needs at least 240 samples a second. log2n stays 0 on this return, so detect answers
    // FLICKER_NONE.
    if (rate < 240)
        return 1;
    uint32_t n = 2;
    s->log2n = 1;
    // Aims at bins of about 5 Hz or finer. Even a rate of 240 gives n = 64, so the 32 profile rows
    // fit.
    while (n < rate / 5) {
        n *= 2;
        ++s->log2n;
    }
    if (n > 256) {
        n = 256;
        s->log2n = 8;
    }
    s->scale = n / 128 ? n / 128 : 1;
    s->bin_width = (rate * 10) / n;
    s->bin100 = ((n * 1000) / rate + 5) / 10;
    s->bin120 = ((n * 1200) / rate + 5) / 10;
    return 0;
}

// Radix-2 decimation in time: bit-reversed reordering, then log2n butterfly stages. Halving both
// inputs of a butterfly limits growth and adds up to the 1/N scale. The sine table's 1024 steps
// per turn set the limit of 10.
int flicker_alg_fft(int32_t* re, int32_t* im, uint32_t log2n)
{
    if (log2n > 10)
        return -1;
    uint32_t n = 1u << log2n;
    for (uint32_t i = 0, j = 0; i < n; ++i) {
        if (i < j) {
            int32_t t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
        uint32_t bit = n >> 1;
        // Adds one to j with the carry running from the top bit down: 0, 4, 2, 6, 1 and so on for
        // n = 8.
        while (bit && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    const int32_t* sn = sine().v;
    uint32_t log2h = 0;
    for (uint32_t h = 1; h < n; h *= 2, ++log2h) {
        // Turns i into a table index for the angle pi * i / h: for h = 2 and i = 1 it is 1 << 8 =
        // 256, a quarter turn.
        uint32_t u = 9 - log2h;
        for (uint32_t i = 0; i < h; ++i) {
            int32_t wr = sn[(i << u) + 256] >> 1;
            int32_t wi = (-sn[i << u]) >> 1;
            for (uint32_t k = i; k < n; k += 2 * h) {
                uint32_t m = k + h;
                int32_t t1 = flicker_alg_mul_q15(wr, re[m]), t2 = flicker_alg_mul_q15(wi, im[m]);
                int32_t t3 = flicker_alg_mul_q15(wr, im[m]), t4 = flicker_alg_mul_q15(wi, re[m]);
                int32_t a = re[k] >> 1, b = im[k] >> 1;
                re[m] = a - (t1 - t2);
                im[m] = b - (t3 + t4);
                re[k] = a + (t1 - t2);
                im[k] = b + t3 + t4;
            }
        }
    }
    return 0;
}

// out[0] = 1 votes for 100 Hz and out[1] = 1 for 120 Hz; out[2] is then the winning power and
// out[3] the highest power well above the 120 Hz bin. Without a decision all four stay 0.
void flicker_alg_peak_test(const uint32_t* S, uint32_t bin100, uint32_t bin120, uint32_t half,
    uint32_t out[4], uint32_t s, uint32_t t)
{
    out[0] = out[1] = out[2] = out[3] = 0;
    // Bins outside the computed half count as 0: at high row rates bin100 can be 0, and near
    // 240 Hz bin120 reaches the half, where its lower neighbour still carries the peak.
    auto at = [&](uint32_t k) { return k < half ? S[k] : 0u; };
    auto max3 = [&](uint32_t b) {
        uint32_t v = at(b);
        if (b >= 1 && at(b - 1) > v)
            v = at(b - 1);
        if (at(b + 1) > v)
            v = at(b + 1);
        return v;
    };
    uint32_t o = max3(bin100), r = max3(bin120), m = 0;
    for (uint32_t k = bin120 + half / 10; k < half; ++k)
        m = S[k] > m ? S[k] : m;
    if (s == 0)
        return;
    o *= s;
    r *= s;
    m *= s;
    if (o < t && r < t)
        return;
    // The stronger candidate keeps its three-bin maximum. The weaker is read again at its centre
    // bin, so power leaking into its neighbours does not count for it.
    if (r < o)
        r = s * at(bin120);
    else if (r == o)
        return;
    else
        o = s * at(bin100);
    if (o == 0 || r == 0)
        return;
    // Keeps the products below in 32 bits: 0xFFFFFF * 245 still fits. The shift can turn a small
    // power into 0, hence the second zero test before dividing.
    if (o > 0xFFFFFFu || r > 0xFFFFFFu || m > 0xFFFFFFu) {
        o >>= 8;
        r >>= 8;
        m >>= 8;
        if (o == 0 || r == 0)
            return;
    }
    // Powers within about 4.5 percent are a tie: 1000 against 1040 gives 235 and 254, no vote;
    // 1000 against 1050 gives 257 and goes on.
    if ((o * 245) / r <= 256 && (r * 245) / o <= 256)
        return;
    if (o < r) {
        if ((m * 45) / 10 >= r)
            return;
        out[1] = 1;
        out[2] = r;
        out[3] = m;
    } else {
        if ((m * 45) / 10 >= o)
            return;
        out[0] = 1;
        out[2] = o;
        out[3] = m;
    }
}

flicker_result flicker_alg_detect(
    flicker_alg_state* s, const flicker_paxel* px, int32_t pixels_per_paxel, uint8_t last)
{
    if (!s || s->marker != kMarker || !px)
        return FLICKER_INVALID;
    // Oldest first, so that no frame is overwritten before it has moved on.
    memcpy(s->A, s->B, sizeof(Frame));
    memcpy(s->B, s->C, sizeof(Frame));
    memcpy(s->C, s->D, sizeof(Frame));
    for (int r = 0; r < FLICKER_ROWS; ++r)
        for (int c = 0; c < FLICKER_COLUMNS; ++c) {
            const flicker_paxel& p = px[FLICKER_COLUMNS * r + c];
            // The weights sum to 32769, so full-scale R, G and B reach 2147516415 before the
            // shift: too much for int32_t, but within uint32_t.
            s->D[r][c] = int32_t((9798u * p.R + 19235u * p.G + 3736u * p.B) >> 15);
        }
    if (last != 1)
        return FLICKER_PENDING;
    // A zero pixel count or an unconfigured transform cannot give a spectrum.
    if (pixels_per_paxel == 0 || s->log2n == 0)
        return FLICKER_NONE;
    // Scales a frame to the total of its partner, so that their difference shows banding and not a
    // change of brightness. A black frame is left as it is, since its total is the divisor.
    auto normalise = [](Frame& to, const Frame& ref) {
        int64_t st = 0, sr = 0;
        for (int r = 0; r < FLICKER_ROWS; ++r)
            for (int c = 0; c < FLICKER_COLUMNS; ++c) {
                st += to[r][c];
                sr += ref[r][c];
            }
        if (st == 0)
            return;
        for (int r = 0; r < FLICKER_ROWS; ++r)
            for (int c = 0; c < FLICKER_COLUMNS; ++c)
                to[r][c] = int32_t((sr * to[r][c]) / st);
    };
    normalise(s->D, s->C);
    normalise(s->B, s->A);
    // Row differences per pixel in 1/4096 units. Entry 0 sums all 12 columns; entries 1 to 3 take
    // columns 0-3, 4-7 and 8-11.
    auto profiles = [&](const Frame& first, const Frame& second, Profile* out) {
        for (int r = 0; r < FLICKER_ROWS; ++r) {
            int32_t band[4] = {};
            for (int c = 0; c < FLICKER_COLUMNS; ++c) {
                int32_t v
                    = int32_t((int64_t(second[r][c] - first[r][c]) * 4096) / pixels_per_paxel);
                band[0] += v;
                band[1 + c / 4] += v;
            }
            for (int k = 0; k < 4; ++k)
                out[k][r] = band[k];
        }
    };
    profiles(s->A, s->B, s->P);
    profiles(s->C, s->D, s->Q);
    uint32_t half = (1u << s->log2n) / 2;
    uint32_t votes[8][4];
    auto pair = [&](Profile* prof, int slot) {
        for (int k = 0; k < 4; ++k) {
            // The previous transform ran in place, so the padding beyond row 31 must be zeroed
            // again.
            memset(s->re, 0, sizeof(s->re));
            memset(s->im, 0, sizeof(s->im));
            for (int i = 0; i < FLICKER_ROWS; ++i)
                s->re[i] = int32_t((int64_t(prof[k][i]) * flicker_window[i]) >> 15);
            (void)flicker_alg_fft(s->re, s->im, s->log2n);
            for (uint32_t i = 0; i < half; ++i)
                s->S[k][i] = uint32_t(s->re[i]) * uint32_t(s->re[i])
                    + uint32_t(s->im[i]) * uint32_t(s->im[i]);
        }
        // A band sums 4 of the 12 columns, so it is held to a third of the threshold.
        for (int k = 0; k < 4; ++k)
            flicker_alg_peak_test(s->S[k], s->bin100, s->bin120, half, votes[slot + k], s->scale,
                k == 0 ? s->threshold : s->threshold / 3);
    };
    pair(s->P, 0);
    pair(s->Q, 4);
    // Eight tests vote, four for each frame pair; equal counts, including none at all, give
    // FLICKER_NONE.
    uint32_t s50 = 0, s60 = 0;
    for (auto& v : votes) {
        s50 += v[0];
        s60 += v[1];
    }
    if (s50 > s60)
        return FLICKER_50HZ;
    if (s60 > s50)
        return FLICKER_60HZ;
    return FLICKER_NONE;
}
