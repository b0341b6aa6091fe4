#include "isp_scene.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kScale = 40000.0;
constexpr double kFullScale = 1023.0;

// The simulated sensor's colour response: the red and blue gains (8.8) that make a gray
// surface neutral under light of 8500, 8000, ... 2000 K, the module's white-balance
// calibration. Between the points the gains run linearly with the temperature.
constexpr double kNeutralGains[14][2]
    = {{370, 223}, {364, 224}, {356, 226}, {347, 232}, {336, 241}, {323, 254}, {308, 271},
        {292, 293}, {275, 318}, {256, 346}, {235, 379}, {213, 416}, {189, 455}, {163, 500}};

void neutral_gains(uint32_t kelvin, double* red, double* blue)
{
    double k = kelvin > 0 ? double(kelvin) : 5000.0;
    k = std::fmin(8500.0, std::fmax(2000.0, k));
    double pos = (8500.0 - k) / 500.0;
    int i = int(pos);
    if (i >= 13)
        i = 12;
    double f = pos - i;
    *red = (kNeutralGains[i][0] * (1 - f) + kNeutralGains[i + 1][0] * f) / 256.0;
    *blue = (kNeutralGains[i][1] * (1 - f) + kNeutralGains[i + 1][1] * f) / 256.0;
}

// Channel factors {Gr, R, B, Gb} of a colour temperature, luma kept at 1.0.
void colour_factors(uint32_t kelvin, double out[4])
{
    double gain_red, gain_blue;
    neutral_gains(kelvin, &gain_red, &gain_blue);
    double red = 1.0 / gain_red;
    double blue = 1.0 / gain_blue;
    double luma = (77.0 * red + 150.0 + 29.0 * blue) / 256.0;
    out[0] = 1.0 / luma;
    out[1] = red / luma;
    out[2] = blue / luma;
    out[3] = 1.0 / luma;
}

double reflectance(uint32_t column, uint32_t row, const isp_aewb_grid& grid)
{
    double x = grid.hor_count > 1 ? double(column) / (grid.hor_count - 1) : 0.5;
    double y = grid.ver_count > 1 ? double(row) / (grid.ver_count - 1) : 0.5;
    return 0.5 + (x + y) / 2.0;
}

void put16(uint8_t* p, uint32_t value)
{
    uint16_t v = uint16_t(value > 0xFFFF ? 0xFFFF : value);
    memcpy(p, &v, 2);
}

} // namespace

uint32_t isp_scene_points(const isp_aewb_grid& grid)
{
    if (grid.hor_inc == 0 || grid.ver_inc == 0)
        return 0;
    return uint32_t(grid.win_width) * grid.win_height / (uint32_t(grid.hor_inc) * grid.ver_inc);
}

double isp_scene_light(uint32_t exposure_us, int32_t gain_tenths)
{
    return double(exposure_us) * std::pow(2.0, double(gain_tenths) / 10.0);
}

size_t isp_scene_fill_aewb(uint8_t* buffer, size_t size, const isp_aewb_grid& grid,
    double luminance, uint32_t kelvin, uint32_t exposure_us, int32_t gain_tenths,
    const isp_flicker* flicker)
{
    uint32_t points = isp_scene_points(grid);
    uint32_t paxels = uint32_t(grid.hor_count) * grid.ver_count;
    size_t needed = (paxels / 8) * 144 + (paxels % 8 ? 144 : 0);
    if (points == 0 || paxels == 0 || needed > size)
        return 0;
    memset(buffer, 0, needed);
    double factors[4];
    colour_factors(kelvin, factors);
    double light = isp_scene_light(exposure_us, gain_tenths) * luminance / kScale;
    double limit = grid.saturation_limit > 0 ? grid.saturation_limit : kFullScale;
    for (uint32_t n = 0; n < paxels; ++n) {
        uint32_t column = n % grid.hor_count;
        uint32_t row = n / grid.hor_count;
        uint8_t* group = buffer + (n / 8) * 144;
        uint8_t* words = group + (n % 8) * 16;
        double refl = reflectance(column, row, grid);
        if (flicker && flicker->mains_hz > 0) {
            // Mains light pulses at twice the mains frequency; each paxel row is read out
            // later than the one above it, so the pulse shows as bands across the rows.
            double t = (flicker->frame_start_us + row * double(flicker->paxel_row_us)) / 1e6;
            double w = 2.0 * M_PI * 2.0 * flicker->mains_hz;
            double e = exposure_us / 1e6;
            if (flicker->over_exposure && e > 0) // mean of the pulse over [t - e, t]
                refl *= 1.0 + flicker->depth * (std::sin(w * t) - std::sin(w * (t - e))) / (w * e);
            else
                refl *= 1.0 + flicker->depth * std::cos(w * t);
        }
        bool saturated = false;
        for (int c = 0; c < 4; ++c) {
            double level = std::floor(light * refl * factors[c]);
            if (level > kFullScale)
                level = kFullScale;
            saturated |= level >= limit;
            uint32_t sum = uint32_t(level) * points;
            put16(words + 2 * c, sum);
            put16(words + 8 + 2 * c, level >= limit ? 0 : sum);
        }
        put16(group + 128 + (n % 8) * 2, saturated ? 0 : points);
    }
    return needed;
}

double isp_scene_mean_level(
    const isp_aewb_grid& grid, double luminance, uint32_t kelvin, double light, const double* gains)
{
    uint32_t paxels = uint32_t(grid.hor_count) * grid.ver_count;
    if (paxels == 0)
        return 0.0;
    double factors[4];
    colour_factors(kelvin, factors);
    double scaled = light * luminance / kScale;
    double total = 0.0;
    for (uint32_t n = 0; n < paxels; ++n) {
        double refl = reflectance(n % grid.hor_count, n / grid.hor_count, grid);
        double level[4];
        for (int c = 0; c < 4; ++c)
            level[c] = std::fmin(kFullScale, std::floor(scaled * refl * factors[c]))
                * (gains ? gains[c] : 1.0);
        double green = (level[0] + level[3]) / 2.0;
        total += (77.0 * level[1] + 150.0 * green + 29.0 * level[2]) / 256.0;
    }
    return total / paxels;
}

double isp_scene_light_for_level(
    const isp_aewb_grid& grid, double luminance, uint32_t kelvin, double level, const double* gains)
{
    if (luminance <= 0.0)
        return -1.0;
    double low = 0.0, high = 1.0;
    while (isp_scene_mean_level(grid, luminance, kelvin, high, gains) < level) {
        high *= 2.0;
        if (high > 1e12)
            return -1.0;
    }
    for (int i = 0; i < 100; ++i) {
        double mid = (low + high) / 2.0;
        if (isp_scene_mean_level(grid, luminance, kelvin, mid, gains) < level)
            low = mid;
        else
            high = mid;
    }
    return (low + high) / 2.0;
}

void isp_scene_neutral_gains(uint32_t kelvin, double* red, double* blue)
{
    neutral_gains(kelvin, red, blue);
}
