// Fixed-point interpolators: factor 2, 3 and 5 filters and the composite factors made of them.
#include "interpolate.h"

#include <cstring>

namespace {

// Q30 unless marked.
constexpr int32_t c0 = 201822342, c1 = 1210934050, c2 = 807289367;
// The interpolate2 weights balance for a constant input: 2*c0 + c1 and 2*c2 are both 1614578734,
// which equals 2^30 - a1 - a2, so each output settles at the input value. Changing one constant
// alone breaks that.
constexpr int32_t a1 = -521869474, a2 = -18967436;
constexpr int32_t b0 = 13885085, b1 = 277701696, b2 = 83310509, b3 = 208276272;
// Q29 because A[2] is about -2.25, outside the range of -2 to 2 that Q30 leaves in 32 bits. Index
// 0 is padding, so A[k] weights the output k samples back.
constexpr int32_t A[7]
    = {0, 1063869163, -1209237100, 788815280, -320116035, 72713980, -7281948}; // Q29
constexpr int32_t d0 = 9039, d1 = 2277742, d2 = 90387, d3 = 1898118, d4 = 406740, d5 = 1084639;
constexpr int32_t e[6] = {0, 1099207403, 1140203057, 1227265970, 1371395388, 1591053593};
constexpr int32_t f[6] = {0, -284953247, -335626663, -443242341, -621396099, -892908573};

// Sums wrap in 32 bits, as on the phone.
int32_t add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The two outputs have separate second-order recursions: s[2], s[3] keep the last two p values and
// s[4], s[5] the last two q values, newest first.
void interpolate2(int32_t x, int32_t* out, int32_t* s)
{
    int32_t& x1 = s[0];
    int32_t& x2 = s[1];
    int32_t p = add(fxmult(add(x, x2), c0), fxmult(x1, c1));
    int32_t q = fxmult(add(x, x1), c2);
    // x1 and x2 alias the state, so the shift must follow the input sums above and move x1 on
    // before x replaces it.
    x2 = x1;
    x1 = x;
    p = add(p, add(fxmult(a1, s[2]), fxmult(a2, s[3])));
    q = add(q, add(fxmult(a1, s[4]), fxmult(a2, s[5])));
    s[3] = s[2];
    s[5] = s[4];
    s[2] = p;
    s[4] = q;
    out[0] = p;
    out[1] = q;
}

void interpolate3(int32_t x, int32_t* out, int32_t* s)
{
    int32_t* y = s + 1; // y[1..6] = s[2..7], newest first
    int32_t o0 = add(fxmult(add(x, s[1]), b0), fxmult(s[0], b1));
    int32_t o1 = add(fxmult(x, b2), fxmult(s[0], b3));
    int32_t o2 = add(fxmult(x, b3), fxmult(s[0], b2));
    s[1] = s[0];
    s[0] = x;
    for (int k = 1; k <= 6; ++k)
        o0 = add(o0, fxmult29(A[k], y[k]));
    // The feedback runs over outputs, not inputs: o1 needs the finished o0 and o2 needs both, so
    // their order is fixed.
    o1 = add(o1, fxmult29(A[1], o0));
    for (int k = 2; k <= 6; ++k)
        o1 = add(o1, fxmult29(A[k], y[k - 1]));
    o2 = add(o2, add(fxmult29(A[1], o1), fxmult29(A[2], o0)));
    for (int k = 3; k <= 6; ++k)
        o2 = add(o2, fxmult29(A[k], y[k - 2]));
    // Source and target of the history shift overlap, so the new history is gathered here first;
    // the three oldest values drop out.
    int32_t h[6] = {o2, o1, o0, y[1], y[2], y[3]};
    std::memcpy(y + 1, h, sizeof h);
    out[0] = o0;
    out[1] = o1;
    out[2] = o2;
}

// Five second-order sections; u_s[0], u_s[1] at s[5 + 2(s-1)], the ping-pong index at s[15].
int32_t chain5(int32_t v, int32_t* s)
{
    // The five sections share one index: u[i] is the newest value and u[j] the older one, which
    // the result replaces. Flipping s[15] at the end makes that slot the newest for the next call.
    int i = s[15] & 1;
    int j = 1 - i;
    for (int k = 1; k <= 5; ++k) {
        int32_t* u = s + 5 + 2 * (k - 1);
        v = add(v, add(fxmult(u[i], e[k]), fxmult(u[j], f[k])));
        u[j] = v;
    }
    s[15] = j;
    return v;
}

void interpolate5(int32_t x, int32_t* out, int32_t* s)
{
    int32_t x1 = s[0], x2 = s[1];
    int32_t o[5];
    o[0] = add(fxmult(add(x, x2), d0), fxmult(x1, d1));
    o[1] = add(fxmult(x, d2), fxmult(x1, d3));
    o[2] = add(fxmult(x, d4), fxmult(x1, d5));
    o[3] = add(fxmult(x, d5), fxmult(x1, d4));
    o[4] = add(fxmult(x, d3), fxmult(x1, d2));
    // Goes from the top down so that no input is overwritten before it has moved; the state of
    // chain5 starts right behind, at s[5].
    for (int k = 4; k > 0; --k)
        s[k] = s[k - 1];
    s[0] = x;
    for (int k = 0; k < 5; ++k)
        out[k] = chain5(o[k], s);
}

struct Split {
    int first, second;
};

int state_words(int n);

Split split_of(int n)
{
    switch (n) {
    case 4:
        return {2, 2};
    case 6:
        return {3, 2};
    case 8:
        return {2, 4};
    case 9:
        return {3, 3};
    case 10:
        return {5, 2};
    case 12:
        return {4, 3};
    case 15:
        return {5, 3};
    case 16:
        return {2, 8};
    case 18:
        return {9, 2};
    case 20:
        return {10, 2};
    default:
        return {0, 0};
    }
}

// A composite needs the sum of its stages: 20 is 10 and 2, 10 is 5 and 2, hence 16 + 6 + 6 = 28
// words. Pass only factors above 1 that kFilterOf contains, because the recursion ends only at 2,
// 3 and 5.
int state_words(int n)
{
    switch (n) {
    case 2:
        return 6;
    case 3:
        return 8;
    case 5:
        return 16;
    default: {
        Split s = split_of(n);
        return state_words(s.first) + state_words(s.second);
    }
    }
}

void run(int n, int32_t x, int32_t* out, int32_t* state)
{
    switch (n) {
    case 2:
        interpolate2(x, out, state);
        return;
    case 3:
        interpolate3(x, out, state);
        return;
    case 5:
        interpolate5(x, out, state);
        return;
    default:
        break;
    }
    Split s = split_of(n);
    // Factor 20 has the largest first stage, with ten values.
    int32_t first[10];
    run(s.first, x, first, state);
    int32_t* second_state = state + state_words(s.first);
    // The passes share one second-stage state because the first stage's outputs are consecutive
    // samples to it. For factor 6, three values fill out[0..1], out[2..3] and out[4..5].
    for (int i = 0; i < s.first; ++i)
        run(s.second, first[i], out + i * s.second, second_state);
}

// The filter of each factor 2..20 (a factor without one uses the one below or above).
constexpr int kFilterOf[21]
    = {0, 1, 2, 3, 4, 5, 6, 6, 8, 9, 10, 10, 12, 12, 15, 15, 16, 18, 18, 20, 20};

} // namespace

// The shift drops the low bits, which rounds down: fxmult(-1, 1) is -1, while fxmult(1, 1) is 0.
int32_t fxmult(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(a) * b) >> 30);
}

int32_t fxmult29(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(a) * b) >> 29);
}

uint8_t interpolate(int n, int32_t x, int32_t* out, int32_t* state)
{
    if (n < 1 || n > 20 || !out || !state)
        return 2;
    if (n == 1) {
        out[0] = x;
        return 0;
    }
    // The filter used sets the number of samples written: n = 19 runs the filter of 20 and writes
    // 20. Size out by getInterpolateAmount(n), and keep state with one filter, since its layout
    // differs between them.
    run(kFilterOf[n], x, out, state);
    return 0;
}

int getInterpolateAmount(int k)
{
    if (k <= 1)
        return 1;
    if (k >= 19)
        return 20;
    return kFilterOf[k];
}
