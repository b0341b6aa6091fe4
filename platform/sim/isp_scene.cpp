// The light model behind the simulated OMAP3 ISP camera: a scene of a given luminance and colour
// temperature, seen by the sensor through its exposure time and analogue gain, summed by the H3A
// engine into AEWB paxels.
#include "isp_scene.h"

#include <cmath>
#include <cstring>

#include "zjx/base/byte_order.h"

namespace {

// Divides light times luminance to give a level on the 10-bit scale: 10000 us at gain 0 and
// luminance 400 make 10000 * 400 / 40000 = 100 for a paxel of reflectance 1.
constexpr double kScale = 40000.0;
constexpr double kFullScale = 1023.0;

// The simulated sensor's colour response: the red and blue gains (8.8) that make a gray
// surface neutral under light of 8500, 8000, ... 2000 K, the module's white-balance
// calibration. Between the points the gains run linearly with the temperature.
constexpr double kNeutralGains[14][2]
    = {{370, 223}, {364, 224}, {356, 226}, {347, 232}, {336, 241}, {323, 254}, {308, 271},
        {292, 293}, {275, 318}, {256, 346}, {235, 379}, {213, 416}, {189, 455}, {163, 500}};

// Interpolates kNeutralGains and returns plain factors instead of 8.8 numbers. A temperature of 0
// counts as 5000 K, and others are held to the table's 2000-8500 K.
void neutral_gains(uint32_t kelvin, double* red, double* blue)
{
    double k = kelvin > 0 ? double(kelvin) : 5000.0;
    k = std::fmin(8500.0, std::fmax(2000.0, k));
    // Row 0 is 8500 K and each row is 500 K lower. For 5200 K pos is 6.6, so red is (308 * 0.4 +
    // 292 * 0.6) / 256, about 1.166.
    double pos = (8500.0 - k) / 500.0;
    int i = int(pos);
    // At 2000 K pos is exactly 13, the last row, and i + 1 would read past the table. With i = 12
    // the fraction f becomes 1, which selects that last row.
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
    // The sensor's response is the inverse of the gain that neutralises it: a channel needing more
    // gain has received less signal.
    double red = 1.0 / gain_red;
    double blue = 1.0 / gain_blue;
    // The weights 77, 150 and 29 add up to 256, and green is the reference at 1. Dividing by this
    // luma keeps brightness independent of the temperature. At 5000 K the factors are about 1.054
    // for green, 0.924 for red and 0.921 for blue.
    double luma = (77.0 * red + 150.0 + 29.0 * blue) / 256.0;
    out[0] = 1.0 / luma;
    out[1] = red / luma;
    out[2] = blue / luma;
    out[3] = 1.0 / luma;
}

// A diagonal ramp from 0.5 in the top left paxel to 1.5 in the bottom right one, with a mean of 1.
// A grid with a single column or row takes the middle of that axis, which also avoids dividing by
// zero.
double reflectance(uint32_t column, uint32_t row, const isp_aewb_grid& grid)
{
    double x = grid.hor_count > 1 ? double(column) / (grid.hor_count - 1) : 0.5;
    double y = grid.ver_count > 1 ? double(row) / (grid.ver_count - 1) : 0.5;
    return 0.5 + (x + y) / 2.0;
}

// Stores a 16-bit word in host byte order. Larger values stick at 65535 instead of wrapping, where
// 70000 would otherwise read as a dark 4464.
void put16(uint8_t* p, uint32_t value)
{
    uint16_t v = uint16_t(value > 0xFFFF ? 0xFFFF : value);
    memcpy(p, &v, 2);
}

} // namespace

// The number of quads sampled in one paxel: a 64x48 window with steps of 8 and 8 gives 3072 / 64 =
// 48. A zero step yields 0, which isp_scene_fill_aewb takes as a reason to write nothing.
uint32_t isp_scene_points(const isp_aewb_grid& grid)
{
    if (grid.hor_inc == 0 || grid.ver_inc == 0)
        return 0;
    return uint32_t(grid.win_width) * grid.win_height / (uint32_t(grid.hor_inc) * grid.ver_inc);
}

double isp_scene_light(uint32_t exposure_us, int32_t gain_tenths)
{
    // Gain is in tenths of a stop, so 10 more doubles the light: 10000 us at gain 10 equals 20000
    // us at gain 0.
    return double(exposure_us) * std::pow(2.0, double(gain_tenths) / 10.0);
}

size_t isp_scene_fill_aewb(uint8_t* buffer, size_t size, const isp_aewb_grid& grid,
    double luminance, uint32_t kelvin, uint32_t exposure_us, int32_t gain_tenths,
    const isp_flicker* flicker)
{
    uint32_t points = isp_scene_points(grid);
    uint32_t paxels = uint32_t(grid.hor_count) * grid.ver_count;
    // Paxels are stored in groups of eight: 8 * 16 bytes of sums, then 8 * 2 bytes of counts, 144
    // in all. A partial group takes its full space, so 9 paxels need 288 bytes.
    size_t needed = (paxels / 8) * 144 + (paxels % 8 ? 144 : 0);
    if (points == 0 || paxels == 0 || needed > size)
        return 0;
    // Clears the unused slots of a partial last group too, so no old data shows there.
    memset(buffer, 0, needed);
    double factors[4];
    colour_factors(kelvin, factors);
    double light = isp_scene_light(exposure_us, gain_tenths) * luminance / kScale;
    double limit = grid.saturation_limit > 0 ? grid.saturation_limit : kFullScale;
    for (uint32_t n = 0; n < paxels; ++n) {
        uint32_t column = n % grid.hor_count;
        uint32_t row = n / grid.hor_count;
        uint8_t* group = buffer + (n / 8) * 144;
        // Paxel 10 has its sums at 144 + 2 * 16 = 176 and its count at 144 + 128 + 2 * 2 = 276.
        uint8_t* words = group + (n % 8) * 16;
        double refl = reflectance(column, row, grid);
        if (flicker && flicker->mains_hz > 0) {
            // Mains light pulses at twice the mains frequency; each paxel row is read out
            // later than the one above it, so the pulse shows as bands across the rows.
            double t = (flicker->frame_start_us + row * double(flicker->paxel_row_us)) / 1e6;
            // With 50 Hz mains the light pulses 100 times a second. An exposure of 10 ms then
            // spans one whole pulse, the two sines below cancel and the bands vanish; the same
            // holds for multiples of 10 ms.
            double w = 2.0 * M_PI * 2.0 * flicker->mains_hz;
            double e = exposure_us / 1e6;
            if (flicker->over_exposure && e > 0) // mean of the pulse over [t - e, t]
                refl *= 1.0 + flicker->depth * (std::sin(w * t) - std::sin(w * (t - e))) / (w * e);
            else
                refl *= 1.0 + flicker->depth * std::cos(w * t);
        }
        bool saturated = false;
        for (int c = 0; c < 4; ++c) {
            // The level is cut to a whole number and clipped like a sensor sample before it is
            // multiplied by the number of points, so the sums show the same steps and ceiling.
            double level = std::floor(light * refl * factors[c]);
            if (level > kFullScale)
                level = kFullScale;
            saturated |= level >= limit;
            uint32_t sum = uint32_t(level) * points;
            put16(words + 2 * c, sum);
            put16(words + 8 + 2 * c, level >= limit ? 0 : sum);
        }
        // One channel at the limit is enough to make the count 0 for the whole paxel, because
        // every sample in a paxel has the same level here.
        put16(group + 128 + (n % 8) * 2, saturated ? 0 : points);
    }
    return needed;
}

size_t isp_scene_sum_aewb_grbg10(uint8_t* buffer, size_t size, const isp_aewb_grid& grid,
    uint32_t start_x, uint32_t start_y, const uint8_t* raw, uint32_t width, uint32_t height,
    uint32_t pitch)
{
    uint32_t paxels = uint32_t(grid.hor_count) * grid.ver_count;
    size_t needed = (paxels / 8) * 144 + (paxels % 8 ? 144 : 0);
    if (grid.hor_inc == 0 || grid.ver_inc == 0 || paxels == 0 || needed > size)
        return 0;
    memset(buffer, 0, needed);
    // The limit falls back to the top of the 10-bit range, so with no limit set a fully clipped
    // sample still counts as saturated.
    const uint32_t limit = grid.saturation_limit > 0 ? grid.saturation_limit : 1023;
    auto at = [&](uint32_t x, uint32_t y) -> uint32_t {
        const uint8_t* p = raw + size_t(y) * pitch + size_t(x) * 2;
        return uint32_t{zjx::load_le16(p)} & 0x3FF;
    };
    for (uint32_t n = 0; n < paxels; ++n) {
        // Windows lie side by side from the start point. The Gr, R, B, Gb order below needs x and
        // y to be even, so the start, the window size and the steps must be even as well.
        const uint32_t x0 = start_x + (n % grid.hor_count) * grid.win_width;
        const uint32_t y0 = start_y + (n / grid.hor_count) * grid.win_height;
        // The totals are kept in 64 bits and clipped when stored; a narrower sum could wrap and
        // pass for a small one.
        uint64_t all[4] = {}, clear[4] = {};
        uint32_t unsaturated = 0;
        // Each quad also reads row y + 1 and column x + 1, hence the tests against the frame size.
        // A window wholly outside the frame gives zero sums and a zero count.
        for (uint32_t y = y0; y < y0 + grid.win_height && y + 1 < height; y += grid.ver_inc)
            for (uint32_t x = x0; x < x0 + grid.win_width && x + 1 < width; x += grid.hor_inc) {
                // Gr, R, B, Gb of the quad.
                const uint32_t v[4] = {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)};
                // One saturated sample removes the whole quad from clear and from the count. The
                // four clear sums thus cover the same quads, and their ratios keep the colour.
                const bool saturated
                    = v[0] >= limit || v[1] >= limit || v[2] >= limit || v[3] >= limit;
                for (int c = 0; c < 4; ++c) {
                    all[c] += v[c];
                    clear[c] += saturated ? 0 : v[c];
                }
                unsaturated += saturated ? 0 : 1;
            }
        uint8_t* group = buffer + (n / 8) * 144;
        uint8_t* words = group + (n % 8) * 16;
        for (int c = 0; c < 4; ++c) {
            // The clip has to happen before the cast, which would drop the upper half of a 64-bit
            // total.
            put16(words + 2 * c, uint32_t(all[c] > 0xFFFF ? 0xFFFF : all[c]));
            put16(words + 8 + 2 * c, uint32_t(clear[c] > 0xFFFF ? 0xFFFF : clear[c]));
        }
        put16(group + 128 + (n % 8) * 2, unsaturated);
    }
    return needed;
}

// Mean luma that a grid would show for a given light, without flicker. It repeats the paxel model
// of isp_scene_fill_aewb, so the two should change together. gains is ordered Gr, R, B, Gb, and
// null means no gain.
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
        // Clipping comes before the gains, as they can't bring back what the sensor lost. With
        // gains above 1 the result may therefore exceed 1023.
        for (int c = 0; c < 4; ++c)
            level[c] = std::fmin(kFullScale, std::floor(scaled * refl * factors[c]))
                * (gains ? gains[c] : 1.0);
        double green = (level[0] + level[3]) / 2.0;
        total += (77.0 * level[1] + 150.0 * green + 29.0 * level[2]) / 256.0;
    }
    return total / paxels;
}

// Inverts isp_scene_mean_level by search, since clipping and whole-number levels rule out a simple
// formula. It returns -1 when the level can't be reached, and relies on the mean not falling as
// light grows, which holds for gains that aren't negative.
double isp_scene_light_for_level(
    const isp_aewb_grid& grid, double luminance, uint32_t kelvin, double level, const double* gains)
{
    if (luminance <= 0.0)
        return -1.0;
    double low = 0.0, high = 1.0;
    // Doubles high until it reaches the level. Once every paxel is clipped the mean stops growing,
    // and without the bound a level above that ceiling would loop forever.
    while (isp_scene_mean_level(grid, luminance, kelvin, high, gains) < level) {
        high *= 2.0;
        if (high > 1e12)
            return -1.0;
    }
    // For a positive level, low stays below the target and high at or above it. The mean rises in
    // steps, so the search closes in on the light where the step reaching the level begins; 100
    // halvings use up the precision of a double.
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

// ---- Focus model ----------------------------------------------------------------------------

double isp_scene_focus_position(const isp_focus_lens& lens, double distance_cm)
{
    // Anything nearer than 10 cm counts as 10 cm, which is the macro end and also keeps the
    // division away from zero.
    double d = distance_cm < 10.0 ? 10.0 : distance_cm;
    // The position is linear in 1 / distance: 10 cm gives macro, 20 cm the point halfway, and far
    // distances approach infinity.
    return lens.infinity + (lens.macro - lens.infinity) * 10.0 / d;
}

// A bell-shaped curve: 1 in focus, 0.5 at one depth away and 0.2 at two. A depth of zero or less
// is taken as 1, so the division is defined.
double isp_scene_sharpness(double lens_position, double focus_position, double depth)
{
    double x = (lens_position - focus_position) / (depth > 0 ? depth : 1.0);
    return 1.0 / (1.0 + x * x);
}

size_t isp_scene_fill_af(uint8_t* buffer, size_t size, uint32_t paxels, double luminance,
    const double* lens_positions, size_t samples, double focus_position)
{
    size_t fit = size / ISP_SCENE_AF_PAXEL_BYTES;
    // Fills as many whole paxels as the buffer holds. The return value tells the caller how many
    // bytes that was.
    size_t count = paxels < fit ? paxels : fit;
    double sharp1 = 0.0, sharp2 = 0.0;
    // Averages sharpness over the given lens positions, so a lens that moves between them blurs
    // the peak. With no samples both means stay 0 and just the green word is filled.
    for (size_t i = 0; i < samples; ++i) {
        sharp1 += isp_scene_sharpness(lens_positions[i], focus_position, ISP_SCENE_FOCUS_DEPTH);
        // Half the depth makes a narrower peak: one ISP_SCENE_FOCUS_DEPTH off focus, sharp1 is 0.5
        // but sharp2 already 0.2.
        sharp2 += isp_scene_sharpness(lens_positions[i], focus_position, ISP_SCENE_FOCUS_DEPTH / 2);
    }
    if (samples > 0) {
        sharp1 /= double(samples);
        sharp2 /= double(samples);
    }
    // Negative luminance is cut to 0, as converting a negative double to uint32_t is undefined.
    double green = 64.0 * (luminance > 0 ? luminance : 0.0);
    memset(buffer, 0, count * ISP_SCENE_AF_PAXEL_BYTES);
    for (size_t n = 0; n < count; ++n) {
        // Varies the contrast across the paxels from 0.75 to 1.25 around a mean of 1, so they
        // don't all report the same figures.
        double texture = count > 1 ? 0.75 + 0.5 * double(n) / double(count - 1) : 1.0;
        uint8_t* p = buffer + n * ISP_SCENE_AF_PAXEL_BYTES;
        uint32_t words[3] = {uint32_t(green), uint32_t(green * 8.0 * texture * sharp1),
            uint32_t(green * 8.0 * texture * sharp2)};
        memcpy(p, words, sizeof words); // little-endian host, as the ISP's memory
    }
    return count * ISP_SCENE_AF_PAXEL_BYTES;
}

// ---- Module EEPROM ---------------------------------------------------------------------------

void isp_scene_eeprom_default(isp_eeprom_imx072* image, uint16_t infinity, uint16_t macro)
{
    // Also sets blemish_count to 0, so the default module has no blemishes.
    memset(image, 0, sizeof *image);
    // The golden module's sensitivities (R, Gr, Gb, B), those the built-in white-balance tuning
    // is made for: the light model's colours are this module's, so a white balance corrected
    // by the EEPROM's sensitivities still sees the scene's neutral gains.
    const uint16_t wb[4] = {550, 603, 603, 493};
    memcpy(image->wb, wb, sizeof wb);
    image->infinity = infinity;
    image->macro = macro;
    for (int cell = 0; cell < 64; ++cell) {
        // Coordinates are measured from the middle of the 8x8 grid, between the cells. The corners
        // lie at 3.5 on both axes, and 3.5 * 3.5 * 2 is the 24.5 below. Channel 0 thus runs from
        // 257 in the middle to 352 in the corners, channel 3 from 258 to 376.
        double x = (cell % 8) - 3.5, y = (cell / 8) - 3.5;
        double r2 = (x * x + y * y) / 24.5; // 1 at the corners
        for (int c = 0; c < 4; ++c)
            image->shading[cell][c] = uint16_t(256 + r2 * (96 + 8 * c));
    }
    for (int step = 0; step < 8; ++step) {
        image->black[0][step] = uint16_t(64 + 2 * step);
        image->black[1][step] = uint16_t(65 + 2 * step);
        image->black[2][step] = uint16_t(65 + 2 * step);
        image->black[3][step] = uint16_t(64 + 2 * step);
    }
}

// Serialises the image at fixed offsets, so the struct's own layout doesn't matter. out must hold
// ISP_SCENE_IMX072_EEPROM_SIZE bytes, which are cleared first.
void isp_scene_eeprom_bytes(const isp_eeprom_imx072& image, uint8_t* out)
{
    // Writes the low byte first whatever the host's byte order.
    auto put = [out](size_t offset, uint16_t v) {
        out[offset] = uint8_t(v & 0xFF);
        out[offset + 1] = uint8_t(v >> 8);
    };
    memset(out, 0, ISP_SCENE_IMX072_EEPROM_SIZE);
    for (int c = 0; c < 4; ++c)
        put(size_t(2 * c), image.wb[c]);
    put(8, image.infinity);
    put(10, image.macro);
    // 64 cells of 8 bytes fill offsets 12 to 523; the four black tables of 16 bytes follow at 524
    // and end just before the count at 588.
    for (int cell = 0; cell < 64; ++cell)
        for (int c = 0; c < 4; ++c)
            put(size_t(12 + 8 * cell + 2 * c), image.shading[cell][c]);
    for (int t = 0; t < 4; ++t)
        for (int step = 0; step < 8; ++step)
            put(size_t(524 + 16 * t + 2 * step), image.black[t][step]);
    // The cap bounds the loop below, whose last write with 400 entries ends at byte 2189. The
    // stored count is the capped one, so it matches the entries present.
    uint16_t count = image.blemish_count > 400 ? 400 : image.blemish_count;
    put(588, count);
    for (int i = 0; i < count; ++i) {
        put(size_t(590 + 4 * i), image.blemish[i][0]);
        put(size_t(592 + 4 * i), image.blemish[i][1]);
    }
}

// ---- Memory-to-memory resizer -----------------------------------------------------------

namespace {

// One bilinear sample of a plane whose element (x, y) is at base + y x pitch + x x step,
// with x in [x0, x0 + w - 1] and y in [y0, y0 + h - 1].
uint8_t bilinear(const uint8_t* base, uint32_t pitch, uint32_t step, double sx, double sy,
    uint32_t x0, uint32_t y0, uint32_t w, uint32_t h)
{
    // Positions are held inside the crop, so edge pixels repeat and nothing outside it bleeds in.
    // w and h must be at least 1, or w - 1 would wrap.
    double lo_x = x0, hi_x = double(x0 + w - 1), lo_y = y0, hi_y = double(y0 + h - 1);
    sx = sx < lo_x ? lo_x : sx > hi_x ? hi_x : sx;
    sy = sy < lo_y ? lo_y : sy > hi_y ? hi_y : sy;
    uint32_t ix = uint32_t(sx), iy = uint32_t(sy);
    // In the last column or row the neighbour is the sample itself, which avoids reading one past
    // the crop.
    uint32_t jx = ix + 1 > x0 + w - 1 ? ix : ix + 1;
    uint32_t jy = iy + 1 > y0 + h - 1 ? iy : iy + 1;
    double fx = sx - ix, fy = sy - iy;
    auto at = [&](uint32_t x, uint32_t y) {
        return double(base[size_t(y) * pitch + size_t(x) * step]);
    };
    double top = at(ix, iy) * (1 - fx) + at(jx, iy) * fx;
    double bottom = at(ix, jy) * (1 - fx) + at(jx, jy) * fx;
    double v = top * (1 - fy) + bottom * fy;
    return uint8_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v));
}

} // namespace

void isp_scene_resize_422(const uint8_t* in, uint32_t in_pitch, uint32_t left, uint32_t top,
    uint32_t width, uint32_t height, uint8_t* out, uint32_t out_pitch, uint32_t out_width,
    uint32_t out_height, bool uyvy)
{
    // Less than one pixel pair has no chroma to scale, and bilinear needs a crop that isn't empty.
    if (width < 2 || height < 1 || out_width < 2 || out_height < 1)
        return;
    // Byte offsets inside a pixel pair: luma of the first and second pixel, Cb, Cr.
    uint32_t y_at = uyvy ? 1 : 0, u_at = uyvy ? 0 : 1, v_at = uyvy ? 2 : 3;
    double scale_x = double(width) / out_width, scale_y = double(height) / out_height;
    uint32_t pairs = out_width / 2, in_pairs = width / 2;
    double chroma_scale_x = double(in_pairs) / (pairs ? pairs : 1);
    for (uint32_t dy = 0; dy < out_height; ++dy) {
        // Maps pixel centres, hence the two halves. When halving the height, output row 0 lands at
        // 0.5 * 2 - 0.5 = 0.5, an even mix of the first two input rows; without them the picture
        // would shift.
        double sy = (dy + 0.5) * scale_y - 0.5 + top;
        uint8_t* row = out + size_t(dy) * out_pitch;
        for (uint32_t dx = 0; dx < out_width; ++dx) {
            double sx = (dx + 0.5) * scale_x - 0.5 + left;
            row[2 * dx + (uyvy ? 1 : 0)]
                = bilinear(in + y_at, in_pitch, 2, sx, sy, left, top, width, height);
        }
        for (uint32_t p = 0; p < pairs; ++p) {
            // Chroma is scaled on a grid of pairs, so positions and the crop's left edge count in
            // pairs and the byte step is 4. Rows aren't halved in 4:2:2, so sy is shared with the
            // luma.
            double sx = (p + 0.5) * chroma_scale_x - 0.5 + left / 2;
            row[4 * p + u_at]
                = bilinear(in + u_at, in_pitch, 4, sx, sy, left / 2, top, in_pairs, height);
            row[4 * p + v_at]
                = bilinear(in + v_at, in_pitch, 4, sx, sy, left / 2, top, in_pairs, height);
        }
    }
}

void isp_scene_preview_grbg10(const uint8_t* in, uint32_t in_pitch, uint32_t width, uint32_t height,
    uint8_t* out, uint32_t out_pitch, bool uyvy)
{
    // Reads a 10-bit sample and scales it to 8 bits, so 1023 becomes 255.75. That would round to
    // 256 and wrap to 0 without the clamp in byte.
    auto sample = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = in + size_t(y) * in_pitch + size_t(x) * 2;
        return double(zjx::load_le16(p) & 0x3FF) / 4.0;
    };
    auto byte = [](double v) { return uint8_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); };
    uint32_t y_at = uyvy ? 1 : 0, u_at = uyvy ? 0 : 1, v_at = uyvy ? 2 : 3;
    // Walks whole 2x2 quads; an odd last row or column is left untouched in the output.
    for (uint32_t qy = 0; qy + 1 < height; qy += 2) {
        for (uint32_t qx = 0; qx + 1 < width; qx += 2) {
            // The quad is G R over B G, so its two greens lie on the diagonal and are averaged.
            double g = (sample(qx, qy) + sample(qx + 1, qy + 1)) / 2.0;
            double r = sample(qx + 1, qy), b = sample(qx, qy + 1);
            uint8_t luma = byte(0.299 * r + 0.587 * g + 0.114 * b);
            uint8_t cb = byte(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);
            uint8_t cr = byte(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);
            // All four pixels of the quad get one colour, so red and blue need no interpolation
            // from neighbouring quads.
            for (uint32_t row = qy; row < qy + 2; ++row) {
                uint8_t* pair = out + size_t(row) * out_pitch + size_t(qx) * 2;
                pair[y_at] = luma;
                pair[y_at + 2] = luma;
                pair[u_at] = cb;
                pair[v_at] = cr;
            }
        }
    }
}

void isp_scene_test_pattern(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t rgb[3])
{
    // Rounding down to even coordinates gives each 2x2 quad one colour. A raw mosaic or a 4:2:2
    // pair then doesn't straddle two colours at a bar's edge.
    x &= ~1u;
    y &= ~1u;
    if (width == 0 || height == 0) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    if (y < height / 2) {
        // White, yellow, cyan, green, magenta, red, blue, black: bits R G B of the bar.
        static const uint8_t bars[8] = {7, 6, 3, 2, 5, 4, 1, 0};
        // The 64-bit product can't overflow on wide frames. At x = 100 of 640 the index is 800 /
        // 640 = 1, the yellow bar. x must be below width, or the index leaves the table.
        uint8_t bits = bars[uint64_t(x) * 8 / width];
        rgb[0] = (bits & 4) ? 255 : 0;
        rgb[1] = (bits & 2) ? 255 : 0;
        rgb[2] = (bits & 1) ? 255 : 0;
        return;
    }
    // A gray ramp from left to right. As x is even, a 640 wide picture ends at 638 * 255 / 639 =
    // 254, just short of white.
    uint8_t level = uint8_t(width > 1 ? uint64_t(x) * 255 / (width - 1) : 0);
    rgb[0] = rgb[1] = rgb[2] = level;
}

void isp_scene_lit_pattern(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
    const isp_picture_light& light, double raw[3], double developed[3])
{
    uint8_t rgb[3];
    isp_scene_test_pattern(x, y, width, height, rgb);
    double factors[4];
    colour_factors(light.kelvin, factors);
    // Exposure relative to ISP_SCENE_CHART_LEVEL: when the scene's level equals it the factor is 1
    // and the chart keeps its own brightness, apart from the colour of the light.
    const double level = isp_scene_light(light.exposure_us, light.gain_tenths) * light.luminance
        / kScale / ISP_SCENE_CHART_LEVEL;
    // R, G, B of the chart against the words {Gr, R, B, Gb} of the colour and the gains.
    const int word[3] = {1, 0, 2};
    for (int c = 0; c < 3; ++c) {
        // The factor 4 takes the chart from 8 to 10 bits, 255 becoming 1020. Clipping here, before
        // white balance and digital gain, keeps overexposed areas burnt out in the developed
        // picture.
        raw[c] = std::fmin(kFullScale, rgb[c] * 4.0 * level * factors[word[c]]);
        // raw is rounded to a whole sensor count first, so strong gains show the coarse steps of a
        // dark exposure.
        developed[c]
            = std::fmin(255.0, std::round(raw[c]) / 4.0 * light.wb[word[c]] * light.digital_gain);
    }
}

size_t isp_scene_fill_frame(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t pitch,
    uint8_t* buffer, size_t size, const isp_picture_light* light)
{
    constexpr uint32_t kBa10 = 0x30314142, kUyvy = 0x59565955, kYuyv = 0x56595559;
    if (fourcc != kBa10 && fourcc != kUyvy && fourcc != kYuyv)
        return 0;
    // A pitch too small for a row, 0 included, means tightly packed rows; otherwise rows would
    // overlap.
    if (pitch < width * 2)
        pitch = width * 2;
    auto byte = [](double v) { return uint8_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); };
    size_t written = 0;
    for (uint32_t y = 0; y < height; y++) {
        // Stops at the first row that doesn't fit completely, so the buffer ends on a whole row.
        // The final row needs its pixels but not its padding.
        if (size_t(y) * pitch + size_t(width) * 2 > size)
            break;
        uint8_t* line = buffer + size_t(y) * pitch;
        for (uint32_t x = 0; x < width; x += 2) {
            // R, G, B on the 10-bit scale and developed on the 8-bit one.
            double raw[3], rgb[3];
            // The light applies to the two YUV formats. Raw frames show the plain chart even when
            // a light is passed.
            if (light != nullptr && fourcc != kBa10) {
                isp_scene_lit_pattern(x, y, width, height, *light, raw, rgb);
            } else {
                uint8_t chart[3];
                isp_scene_test_pattern(x, y, width, height, chart);
                for (int c = 0; c < 3; ++c) {
                    raw[c] = chart[c] * 4.0;
                    rgb[c] = chart[c];
                }
            }
            if (fourcc == kBa10) {
                // G R on even rows, B G on odd rows.
                double first = (y & 1) ? raw[2] : raw[1], second = (y & 1) ? raw[1] : raw[0];
                // Two neighbouring samples of one row, each stored as 16 bits with the low byte
                // first.
                uint16_t a = uint16_t(std::lround(first)), b = uint16_t(std::lround(second));
                line[x * 2] = uint8_t(a);
                line[x * 2 + 1] = uint8_t(a >> 8);
                // With an odd width the second sample would lie outside the row.
                if (x + 1 < width) {
                    line[x * 2 + 2] = uint8_t(b);
                    line[x * 2 + 3] = uint8_t(b >> 8);
                }
                continue;
            }
            double r = rgb[0], g = rgb[1], b = rgb[2];
            uint8_t luma = byte(0.299 * r + 0.587 * g + 0.114 * b);
            uint8_t cb = byte(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);
            uint8_t cr = byte(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);
            uint8_t* pair = line + size_t(x) * 2;
            if (fourcc == kUyvy) {
                pair[0] = cb, pair[1] = luma, pair[2] = cr, pair[3] = luma;
            } else {
                pair[0] = luma, pair[1] = cb, pair[2] = luma, pair[3] = cr;
            }
        }
        // Counts up to the end of this row's pixels, without padding. It remains 0 if not even the
        // first row fits.
        written = size_t(y) * pitch + size_t(width) * 2;
    }
    return written;
}
