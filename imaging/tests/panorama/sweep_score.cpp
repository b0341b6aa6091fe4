// The heavy loops of the sweep scores (sweep_score.h), built optimised with the sweep renderer.
#include "sweep_score.h"

#include <algorithm>
#include <cmath>

namespace sweepscore {

// Samples each step-th row and column of the middle three quarters. ox must not be negative, since
// the plain % would then give a negative column.
double mse_at(const Grey& pano, const Grey& truth, int ox, int oy, int step)
{
    double sum = 0;
    long n = 0;
    for (int y = pano.h / 8; y < pano.h * 7 / 8; y += step) {
        const int ty = y + oy;
        if (ty < 0 || ty >= truth.h)
            continue;
        for (int x = 0; x < pano.w; x += step) {
            const double d = pano.at(x, y) - truth.at((x + ox) % truth.w, ty);
            sum += d * d;
            ++n;
        }
    }
    // With no row in common the result is 1e9, above the 65025 that 8-bit samples can reach, so a
    // real match wins.
    return n > 0 ? sum / double(n) : 1e9;
}

Place best_place(const Grey& pano, const Grey& truth)
{
    double best = 1e18;
    int bx = 0, by = 0;
    for (int oy = -32; oy <= 32; oy += 8)
        for (int ox = 0; ox < truth.w; ox += 8) {
            // Rows are tried about the centred position: heights 480 and 400 give 8 to 72.
            const double e = mse_at(pano, truth, ox, oy + (truth.h - pano.h) / 2, 16);
            if (e < best)
                best = e, bx = ox, by = oy + (truth.h - pano.h) / 2;
        }
    for (int oy = by - 8; oy <= by + 8; oy += 2)
        for (int ox = std::max(0, bx - 8); ox <= bx + 8; ox += 2) {
            const double e = mse_at(pano, truth, ox, oy, 4);
            if (e < best)
                best = e, bx = ox, by = oy;
        }
    // Errors sampled at step 2 don't compare with those at step 4; a lower leftover would shut out
    // the finer places.
    best = 1e18;
    for (int oy = by - 2; oy <= by + 2; ++oy)
        for (int ox = std::max(0, bx - 2); ox <= bx + 2; ++ox) {
            const double e = mse_at(pano, truth, ox, oy, 2);
            if (e < best)
                best = e, bx = ox, by = oy;
        }
    return Place{bx, by, 10 * std::log10(255.0 * 255.0 / mse_at(pano, truth, bx, by, 1))};
}

// Lowest error of one strip of columns near the place. Only the horizontal part of the winning
// offset goes to shift; with nothing sampled the result stays 1e18.
double window_mse(
    const Grey& pano, const Grey& truth, const Place& at, int x0, int width, int* shift)
{
    double best = 1e18;
    *shift = 0;
    for (int oy = -2; oy <= 2; ++oy)
        for (int ox = -10; ox <= 10; ++ox) {
            double se = 0;
            long n = 0;
            for (int y = pano.h / 8; y < pano.h * 7 / 8; y += 3) {
                const int ty = y + at.y + oy;
                if (ty < 0 || ty >= truth.h)
                    continue;
                for (int x = x0; x < x0 + width && x < pano.w; x += 3) {
                    // The sum can be negative here, so it wraps twice: -7 in a width of 2000
                    // becomes 1993.
                    const double d = pano.at(x, y)
                        - truth.at(((x + at.x + ox) % truth.w + truth.w) % truth.w, ty);
                    se += d * d;
                    ++n;
                }
            }
            if (n > 0 && se / double(n) < best)
                best = se / double(n), *shift = ox;
        }
    return best;
}

} // namespace sweepscore
