// Lens-shading tables from calibration: the coarse gain grids of the tuning data are first
// corrected for this camera module from its EEPROM shading spots (sensitivity correction),
// then resampled with separable natural cubic splines onto the CCDC's paxel grid and written
// as tables of 8-bit gains. Integer fixed point throughout; the spline matrices are made once.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fw_tuning.h"
#include "hal_eeprom.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

namespace {

// The largest lens-shading gain table a grid record may ask for (1 MiB).
constexpr uint64_t kMaxLscTableBytes = 1u << 20;

uint32_t g_csvr_level = 7; // module-private: the correction's messages are always logged

// Both work areas carry this value as proof that their prepare step finished. Prepare clears it
// first and sets it last, so after a failed prepare, or on a zeroed area, csvr_apply() and
// lsc2d_generate() refuse to run.
constexpr uint32_t kMarker = 0x4C534332; // "LSC2"
constexpr uint32_t kMaxSpots = 64;
constexpr uint32_t kMaxCells = 17 * 13;
// Bounds the paxels along either axis. It sizes the per-sample arrays of Lsc2dAxis and the
// intermediate rows of Lsc2dWork, so lsc2d_prepare() must reject larger counts before anything is
// written.
constexpr uint32_t kMaxPaxels = 162;

void csvr_log(const char* caller, const char* text)
{
    if (g_csvr_level & ZQT_DBG_ERR)
        zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: FWTUN :: EEPROM :: CORRECT :: %s\n", int(getpid()),
            caller, text);
}

// State handed from csvr_prepare() to csvr_apply(). Ratios belong to spots and corrections to grid
// cells; both are fixed point with 22 fractional bits, so 1 << 22 means unchanged.
struct CsvrWork {
    uint32_t marker;
    uint16_t cols, rows, planes, spots, output_mode;
    uint32_t ratio[4][kMaxSpots];
    uint32_t correction[4][kMaxCells];
};
static_assert(sizeof(CsvrWork) <= TUN_CSVR_WORK_SIZE, "correction work area");

// For each sample the axis stores the knot interval k it lies in and four weights with 14
// fractional bits. The sample is a*y[k] + b*y[k+1] + c*g[k] + d*g[k+1], where g comes from
// curvature().
struct Lsc2dAxis {
    uint16_t knots; // grid values along the axis
    uint16_t count; // samples (paxels) along the axis
    uint16_t interval[kMaxPaxels];
    int16_t a[kMaxPaxels], b[kMaxPaxels], c[kMaxPaxels], d[kMaxPaxels];
};

// The axes are computed once per geometry. The horizontal array holds one channel at a time
// between the two passes: a row per grid row, already resampled to paxel columns.
struct Lsc2dWork {
    uint32_t marker;
    uint16_t line_paxels, table_rows, planes, bayer;
    Lsc2dAxis cols, rows;
    int16_t horizontal[13][kMaxPaxels];
};
static_assert(sizeof(Lsc2dWork) <= TUN_LSC2D_WORK_SIZE, "resampling work area");

// Byte position of red, green of red rows, blue, green of blue rows by Bayer order code.
const uint8_t kBayerPosition[6][4]
    = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 0, 2, 3}, {0, 1, 3, 2}, {2, 3, 1, 0}, {3, 2, 0, 1}};

// Natural cubic spline through n values at unit spacing: s = G y, with the end terms taken from
// their neighbours; M[k][j] = round(32768 G[j][k]).
struct SplineMatrices {
    int16_t m10[10 * 10], m13[13 * 13], m17[17 * 17];
    SplineMatrices()
    {
        build(10, m10);
        build(13, m13);
        build(17, m17);
    }
    static void build(int n, int16_t* out)
    {
        double g[17][17] = {};
        int inner = n - 2;
        for (int k = 0; k < n; ++k) { // column k of G: the response to y = e_k
            double rhs[17] = {}, s[17] = {};
            // The right side is the plain second difference of y, without the usual factor 6. The
            // solution is therefore a sixth of the second derivative, which is just what the cubic
            // weights c and d expect.
            for (int i = 1; i <= inner; ++i)
                rhs[i - 1] = (i - 1 == k ? 1 : 0) - 2.0 * (i == k ? 1 : 0) + (i + 1 == k ? 1 : 0);
            // Tridiagonal solve of 1, 4, 1.
            double cp[17], dp[17];
            // Forward elimination. The pivot m starts at 4, then 3.75, and stays above 3.7, so the
            // division needs no check for zero.
            for (int i = 0; i < inner; ++i) {
                double m = 4.0 - (i ? cp[i - 1] : 0.0);
                cp[i] = 1.0 / m;
                dp[i] = (rhs[i] - (i ? dp[i - 1] : 0.0)) / m;
            }
            for (int i = inner - 1; i >= 0; --i)
                s[i + 1] = dp[i] - (i + 1 < inner ? cp[i] * s[i + 2] : 0.0);
            // The solve covers the inner points only and treats both ends as zero. The end values
            // are filled in afterwards, so they don't influence the inner ones.
            s[0] = s[1];
            s[n - 1] = s[n - 2];
            for (int j = 0; j < n; ++j)
                g[j][k] = s[j];
        }
        // Stored with the input index k as the row, the order in which curvature() reads it. Every
        // entry of G is below 1 in magnitude, so the value scaled by 32768 fits 16 bits.
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                out[k * n + j] = int16_t(std::lround(32768.0 * g[j][k]));
    }
};

// The function-local static is built on the first call, and the language makes that initialisation
// thread-safe. Afterwards the matrices are only read.
const SplineMatrices& matrices()
{
    static const SplineMatrices m;
    return m;
}

// Product of two numbers, one of which has 20 fractional bits; adding 1 << 19 before the shift
// rounds to nearest instead of down.
int64_t q20_mul(int64_t a, int64_t b) { return (a * b + (int64_t(1) << 19)) >> 20; }

// Weights are Q14 fractions for any grid within the sensor; a grid far outside it gives weights
// whose cube and differences wrap, as the phone's fixed-width arithmetic did, instead of
// overflowing (only the low 16 bits are kept).
int32_t cube(int32_t a)
{
    // The square returns to 14 fractional bits before the second multiplication. For a = 8192, one
    // half, sq is 4096 and the result 2048, one eighth.
    const int64_t sq = (int64_t(a) * a + 8192) >> 14;
    return int32_t(int64_t(uint64_t(sq) * uint64_t(int64_t(a)) + 8192) >> 14);
}

int32_t minus(int32_t x, int32_t y) { return int32_t(uint32_t(x) - uint32_t(y)); }

// Scales one channel so that the divisor maps to 65536, capped at 65535. A norm of -1 leaves the
// values alone, 1 divides by the channel's own maximum, and another value is itself the divisor,
// read as unsigned 16 bits. Returns -1 if the divisor is zero, which includes an empty run with
// norm 1.
int normalise(uint32_t* run, uint32_t n, int16_t norm)
{
    if (norm == -1)
        return 0;
    uint32_t d = uint16_t(norm);
    if (norm == 1) {
        d = 0;
        for (uint32_t i = 0; i < n; ++i)
            d = run[i] > d ? run[i] : d;
    }
    if (d == 0)
        return -1; // a channel of zeros cannot be normalised
    // A rounded reciprocal with 31 fractional bits replaces a division per value. With d = 800, r
    // is 2684355; a value of 400 becomes 32768, and 800 comes out as 65536 and is capped to 65535.
    uint32_t r = uint32_t(((uint64_t(1) << 31) + d / 2) / d);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t v = (uint64_t(r) * run[i] + 16384) >> 15;
        run[i] = uint32_t(v > 65535 ? 65535 : v);
    }
    return 0;
}

// The code is the base-2 logarithm of the paxel size, which paxel_count() in the table selection
// undoes with 1 << mode. Sizes not listed are coded as 6, like 64.
uint8_t paxel_code(uint16_t size)
{
    switch (size) {
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    case 32:
        return 5;
    default:
        return 6;
    }
}

// Computes interval and weights for each paxel along one axis. The caller must ensure that n is at
// least 2, because of the divisions by n - 1, and that count is at most kMaxPaxels. Returns 2 if
// the extent is below two pixels.
int prepare_axis(Lsc2dAxis* axis, uint32_t n, uint32_t extent, uint32_t paxel, uint32_t count)
{
    uint32_t half = extent >> 1;
    if (half == 0)
        return 2;
    // Positions are counted in units of two pixels. e is the knot spacing with 14 fractional bits
    // and f its reciprocal with 20. For an extent of 640 and 17 knots, half is 320, e is 327680
    // (20 units) and f is 52429.
    uint32_t e = (half * 16384u + (n - 1) / 2) / (n - 1);
    uint32_t f = uint32_t((uint64_t(n - 1) * (1u << 20) + half / 2) / half);
    axis->knots = uint16_t(n);
    axis->count = uint16_t(count);
    for (uint32_t j = 0; j < count; ++j) {
        uint16_t u = uint16_t(j * (paxel >> 1) + 1);
        // Adding 40 lifts products that the rounding of f leaves just short of a knot. With extent
        // 800 and 17 knots f is 41943; at offset 200 the product is 8388600, 8 below knot 8, and
        // without the addition k would be 7.
        uint32_t k = (f * uint32_t(u - 1) + 40) >> 20;
        if (k > n - 2)
            k = n - 2; // samples past the last knot extrapolate its interval
        // Positions start at 1, hence the 16384 added to both knots. With extent 640, 17 knots and
        // paxel 32, sample 3 has u = 49 and k = 2; a becomes 9830 and b 6554, or 0.6 and 0.4.
        int64_t xk = int64_t(e) * k + 16384, xk1 = int64_t(e) * (k + 1) + 16384;
        int64_t pos = int64_t(u) * 16384;
        int32_t a = int32_t(q20_mul(f, xk1 - pos));
        int32_t b = 0, c = 0, d = 0;
        if (int16_t(a) != 0) {
            b = int32_t(q20_mul(f, pos - xk));
            // The cubic terms a^3 - a and b^3 - b vanish at both ends of the interval, so there
            // the curve passes through the grid values. Halfway, with a = 8192, c is 2048 - 8192 =
            // -6144.
            c = minus(cube(a), a);
            d = minus(cube(b), b);
        } else {
            a = 16384;
        }
        axis->interval[j] = uint16_t(k);
        axis->a[j] = int16_t(a);
        axis->b[j] = int16_t(b);
        axis->c[j] = int16_t(c);
        axis->d[j] = int16_t(d);
    }
    return 0;
}

// Multiplies the precomputed spline matrix by the n grid values. The matrix has 15 fractional
// bits, so the rounded shift by 15 leaves g in the same units as y. y and g must be different
// arrays, since y is read for each output.
void curvature(const int16_t* m, uint32_t n, const int32_t* y, int32_t* g)
{
    for (uint32_t j = 0; j < n; ++j) {
        int64_t sum = 0;
        for (uint32_t k = 0; k < n; ++k)
            sum += int64_t(m[k * n + j]) * y[k];
        g[j] = int32_t((sum + 16384) >> 15);
    }
}

} // namespace

// Returns null for a knot count without a matrix. lsc2d_prepare() accepts just 13 or 17 columns
// and 10 or 13 rows, so lsc2d_generate() gets a matrix for both axes.
const int16_t* lsc2d_spline_matrix(uint32_t n)
{
    const SplineMatrices& m = matrices();
    return n == 10 ? m.m10 : n == 13 ? m.m13 : n == 17 ? m.m17 : nullptr;
}

// Hands the caller a newly allocated array of four values per spot, taken from the EEPROM grid
// nearest in colour temperature. On success the caller must free it; on -1 *spots is not written.
int sensor_profile_prepare(
    hat_handle* hal, const tun_sensor_profile* profile, uint16_t** spots, uint16_t color_temp)
{
    hat_eeprom_shading* shading = nullptr;
    if (!profile || !spots || hai_eeprom_get_sensetivity_array(hal, 0, &shading) != 0 || !shading) {
        csvr_log(__func__, "!!!! eeprom error, lsc table is not corrected");
        return -1;
    }
    uint32_t s = profile->spots;
    // The profile's reference values and weights are indexed by spot, so the EEPROM grid must have
    // exactly as many spots as the profile.
    if (shading->numc == 0 || !shading->grids || s != uint32_t(shading->xsz) * shading->ysz)
        return -1;
    // Eight bytes hold the four 16-bit channels of a spot. At least one element is requested, so
    // that a null result means failure and not a zero-sized allocation.
    auto* out = static_cast<uint16_t*>(calloc(s ? s : 1, 8));
    if (!out) {
        csvr_log(__func__, "!!!! eeprom error, lsc table is not corrected");
        return -1;
    }
    uint32_t best = 0, best_diff = 40000;
    for (uint32_t i = 0; i < shading->numc; ++i) {
        uint32_t t = uint16_t(shading->grids[i].color_temp);
        uint32_t diff = t > color_temp ? t - color_temp : color_temp - t;
        // Strictly smaller, so on a tie the earlier grid stays: with grids at 3000 and 5000 and a
        // request for 4000, the one listed first wins. If none is closer than 40000, grid 0 is
        // used.
        if (diff < best_diff) {
            best = i;
            best_diff = diff;
        }
    }
    const hat_eeprom_shading_grid& grid = shading->grids[best];
    // A grid without spot data leaves the zeros from calloc in place; csvr_prepare() later refuses
    // them, as it can't divide by a zero spot.
    for (uint32_t i = 0; i < s && grid.spots; ++i)
        for (int ch = 0; ch < 4; ++ch)
            out[4 * i + ch] = uint16_t(grid.spots[i][ch]);
    *spots = out;
    return 0;
}

// Turns reference and measured spots into one correction factor per channel and grid cell:
// normalise, divide reference by measurement, then spread the spot ratios over the cells by
// weight. Returns 1 for null input, 2 for too many spots, 4 for too large a grid and 5 for values
// that can't be normalised or divided by.
int csvr_prepare(const tun_csvr_params* p, void* work)
{
    auto* w = static_cast<CsvrWork*>(work);
    if (!p || !w)
        return 1;
    w->marker = 0;
    uint32_t s = p->spot_count;
    if (s > kMaxSpots)
        return 2;
    if (p->cols > 17 || p->rows > 13)
        return 4;
    // The input interleaves four channels per spot; it is split into one run per channel because
    // normalise() scales each channel separately.
    uint32_t ref[4][kMaxSpots], eep[4][kMaxSpots];
    for (uint32_t i = 0; i < s; ++i)
        for (int ch = 0; ch < 4; ++ch) {
            ref[ch][i] = p->ref[4 * i + ch];
            eep[ch][i] = p->spots[4 * i + ch];
        }
    for (int ch = 0; ch < 4; ++ch)
        if (normalise(ref[ch], s, p->ref_norm) != 0 || normalise(eep[ch], s, p->eeprom_norm) != 0)
            return 5;
    // A three-plane grid has a single green plane, so the two green channels are averaged into
    // channel 1. Channel 3 still goes through the ratio loop, and a zero there also fails the
    // call.
    if (p->planes == 3)
        for (uint32_t i = 0; i < s; ++i) {
            ref[1][i] = (ref[1][i] + ref[3][i]) >> 1;
            eep[1][i] = (eep[1][i] + eep[3][i]) >> 1;
        }
    for (int ch = 0; ch < 4; ++ch)
        for (uint32_t i = 0; i < s; ++i) {
            uint32_t q = eep[ch][i];
            if (q == 0)
                return 5; // a spot measured as black cannot be divided by
            // The reciprocal has 31 fractional bits and the shift by 9 leaves 22. A reference of
            // 49152 against a measured 32768 gives r = 65536 and a ratio of 6291456, which is 1.5.
            // Ratios that need more than 32 bits saturate.
            uint32_t r = uint32_t(((uint64_t(1) << 31) + q / 2) / q);
            uint64_t ratio = (uint64_t(ref[ch][i]) * r + 256) >> 9;
            w->ratio[ch][i] = ratio > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ratio);
        }
    uint32_t cells = uint32_t(p->cols) * p->rows;
    int channels = p->planes == 4 ? 4 : 3;
    for (int ch = 0; ch < channels; ++ch)
        for (uint32_t i = 0; i < cells; ++i) {
            __int128 sum = 0;
            // Weights are stored cell by cell, s to a cell, and all channels share them. They have
            // 24 fractional bits, so a single weight of 1 << 24 passes its ratio through
            // unchanged; a negative sum becomes 0.
            for (uint32_t k = 0; k < s; ++k)
                sum += __int128(w->ratio[ch][k]) * p->weights[i * s + k];
            __int128 c = (sum + (1 << 23)) >> 24;
            w->correction[ch][i] = c < 0 ? 0 : c > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(c);
        }
    w->cols = p->cols;
    w->rows = p->rows;
    w->planes = p->planes;
    w->spots = uint16_t(s);
    w->output_mode = p->output_mode;
    w->marker = kMarker;
    return 0;
}

// Multiplies each grid value by its cell's factor, rounds and caps at 65535; 4096 with a factor of
// 1.5 becomes 6144. Each value is read before it is written at the same index, so source and
// destination may be the same array.
int csvr_apply(const uint16_t* source, uint16_t* destination, void* work)
{
    auto* w = static_cast<CsvrWork*>(work);
    if (!w || w->marker != kMarker || !source || !destination)
        return 1;
    if (w->output_mode != 0)
        return 3; // 32-bit corrections do not fit the grid's 16-bit values
    uint32_t cells = uint32_t(w->cols) * w->rows;
    for (uint32_t plane = 0; plane < w->planes && plane < 4; ++plane)
        for (uint32_t i = 0; i < cells; ++i) {
            uint64_t v
                = (uint64_t(source[plane * cells + i]) * w->correction[plane][i] + (1u << 21))
                >> 22;
            destination[plane * cells + i] = uint16_t(v > 65535 ? 65535 : v);
        }
    return 0;
}

// Corrects the grid's entries in place, one after another, and stops at the first failure with -1.
// Entries handled before that stay corrected and later ones keep their original values.
int fw_tun_csvr_apply(
    hat_handle* hal, ts_dtp* list, tun_lsc_grid* grid, const tun_sensor_profile* profile)
{
    if (!hal || !list || !grid || !profile) {
        csvr_log(__func__, "!!!! CSVR error, lsc table is not corrected");
        return -1;
    }
    void* work = calloc(1, TUN_CSVR_WORK_SIZE);
    if (!work) {
        csvr_log(__func__, "!!!! csvr, lsc table is not corrected");
        return -1;
    }
    int result = 0;
    for (uint32_t i = 0; i < grid->count; ++i) {
        tun_lsc_grid_entry& e = grid->entries[i];
        uint16_t* spots = nullptr;
        // The spots are fetched again for each entry because the best EEPROM grid depends on the
        // entry's colour temperature. Each way out of the loop body after this has to free them.
        if (sensor_profile_prepare(hal, profile, &spots, e.color_temp) != 0) {
            result = -1;
            break;
        }
        if (!profile->ref) {
            free(spots);
            result = -1;
            break;
        }
        // The profile must hold four reference values a spot and a weight per spot and cell.
        uint64_t cells = uint64_t(e.cols) * e.rows;
        bool fits = profile->ref_count >= 4u * profile->spots
            && profile->weight_count >= cells * profile->spots && e.planes <= 4;
        if (e.values) {
            tun_csvr_params p{e.cols, e.rows, e.planes, profile->ref, profile->ref_norm, spots,
                profile->eeprom_norm, profile->spots, profile->weights, profile->output_mode};
            if (!fits || csvr_prepare(&p, work) != 0 || csvr_apply(e.values, e.values, work) != 0) {
                csvr_log(__func__, "!!!! csvr, lsc table is not corrected");
                free(spots);
                result = -1;
                break;
            }
        }
        free(spots);
    }
    free(work);
    return result;
}

// Checks the geometry and precomputes both axes, so that lsc2d_generate() needs only the grid
// values. Returns 1 for null input, an unsupported grid or plane count, 2 for too many paxels or
// an extent below two pixels, and 10 for a Bayer code outside 1 to 6.
int lsc2d_prepare(const tun_lsc2d_params* p, void* work)
{
    auto* w = static_cast<Lsc2dWork*>(work);
    if (!p || !w)
        return 1;
    w->marker = 0;
    if ((p->grid_cols != 13 && p->grid_cols != 17) || (p->grid_rows != 10 && p->grid_rows != 13))
        return 1;
    if (p->pax_cols > kMaxPaxels || p->pax_rows > kMaxPaxels)
        return 2;
    if (p->bayer < 1 || p->bayer > 6)
        return 10;
    if (p->planes != 3 && p->planes != 4)
        return 1;
    // The stride is raised to the paxel count if it is smaller, so neighbouring table lines can't
    // overlap.
    w->line_paxels = p->pax_per_line < p->pax_cols ? p->pax_cols : p->pax_per_line;
    w->table_rows = p->table_rows < p->pax_rows ? p->pax_rows : p->table_rows;
    int r = prepare_axis(&w->cols, p->grid_cols, p->width, p->pax_width, p->pax_cols);
    if (r == 0)
        r = prepare_axis(&w->rows, p->grid_rows, p->height, p->pax_height, p->pax_rows);
    if (r != 0)
        return r;
    w->planes = p->planes;
    w->bayer = p->bayer;
    w->marker = kMarker;
    return 0;
}

// Resamples one channel at a time: first each grid row along x into the horizontal array, then
// each paxel column along y into the table. The channel must be finished before the next starts,
// since they share that array. Returns 11 if the work area isn't prepared or a pointer is null.
int lsc2d_generate(const uint16_t* grid, uint8_t* table, void* work)
{
    auto* w = static_cast<Lsc2dWork*>(work);
    if (!w || w->marker != kMarker || !grid || !table)
        return 11;
    const uint32_t nc = w->cols.knots, nr = w->rows.knots;
    const uint32_t cols = w->cols.count, rows = w->rows.count;
    const uint32_t line = uint32_t(w->line_paxels) * 4;
    const int16_t* mc = lsc2d_spline_matrix(nc);
    const int16_t* mr = lsc2d_spline_matrix(nr);
    // With three planes both green channels read plane 1; with four, the second green has its own
    // plane 3.
    const uint32_t plane_of[4] = {0, 1, 2, w->planes == 3 ? 1u : 3u};
    for (uint32_t ch = 0; ch < 4; ++ch) {
        const uint16_t* plane = grid + size_t(plane_of[ch]) * nc * nr;
        const uint32_t position = kBayerPosition[w->bayer - 1][ch];
        for (uint32_t r = 0; r < nr; ++r) {
            int32_t y[17], g[17];
            // Halving brings 16-bit grid values down to at most 32767, so the first pass can be
            // kept in signed 16-bit storage.
            for (uint32_t k = 0; k < nc; ++k)
                y[k] = plane[r * nc + k] >> 1;
            curvature(mc, nc, y, g);
            for (uint32_t j = 0; j < cols; ++j) {
                uint32_t k = w->cols.interval[j];
                int64_t h
                    = (int64_t(w->cols.a[j]) * y[k] + int64_t(w->cols.b[j]) * y[k + 1]
                          + int64_t(w->cols.c[j]) * g[k] + int64_t(w->cols.d[j]) * g[k + 1] + 8192)
                    >> 14;
                w->horizontal[r][j] = int16_t(h < 0 ? 0 : h > 32767 ? 32767 : h);
            }
        }
        for (uint32_t j = 0; j < cols; ++j) {
            int32_t z[13], g[13];
            for (uint32_t r = 0; r < nr; ++r)
                z[r] = w->horizontal[r][j];
            curvature(mr, nr, z, g);
            for (uint32_t i = 0; i < rows; ++i) {
                uint32_t k = w->rows.interval[i];
                int32_t v = int32_t(w->rows.a[i]) * z[k] + int32_t(w->rows.b[i]) * z[k + 1]
                    + int32_t(w->rows.c[i]) * g[k] + int32_t(w->rows.d[i]) * g[k + 1];
                // The sum is half the grid value with 14 more fractional bits. Subtracting 1 << 26
                // removes a grid value of 8192, and each code step is 128 grid units: on a flat
                // grid 8192 gives 0 and 16384 gives 64. Results are clamped to 0 to 255.
                int32_t b = (v + (1 << 19) - (1 << 26)) >> 20;
                table[size_t(i) * line + j * 4 + position] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
            }
        }
    }
    // When lines are longer than the computed paxels, the last paxel is repeated up to the end of
    // the line. The check on cols keeps cols - 1 from wrapping.
    if (w->line_paxels > cols && cols > 0)
        for (uint32_t i = 0; i < rows; ++i)
            for (uint32_t j = cols; j < w->line_paxels; ++j)
                memcpy(
                    table + size_t(i) * line + j * 4, table + size_t(i) * line + (cols - 1) * 4, 4);
    return 0;
}

// Rebuilds one mode's list of tables, which the set then owns. Without a grid record it returns 0
// and leaves the set alone. On a later failure it returns -1 with set->lsc null, because the old
// list has been freed by then.
int tun_lsc_generate(ts_dtp* list, hat_handle* hal, const tun_sensor_profile* profile, void* work,
    tuning_table_set* set, uint32_t camera_mode)
{
    if (!list || !work || !set)
        return -1;
    tun_lsc_grid* grid = nullptr;
    (void)ts_dtp_process_mem_alloc(list, DTP_ALG_TUNING, 1, uint8_t(camera_mode), 0,
        TUN_DTP_LSC_GRID, tun_parse_lsc_grid, &grid);
    if (!grid)
        return 0;
    // The result is ignored on purpose of flow: if the correction fails, tables are still made
    // from the grid as it stands, uncorrected or corrected in part.
    if (profile)
        (void)fw_tun_csvr_apply(hal, list, grid, profile);
    tun_lsc_list_free(set->lsc);
    set->lsc = nullptr;
    auto* l = static_cast<tun_lsc_list*>(calloc(1, sizeof(tun_lsc_list)));
    // Zeroed entries matter: if the loop below stops early, the entries it hasn't reached hold
    // null table pointers when the list is freed.
    if (l)
        l->entries = static_cast<tun_lsc_entry*>(calloc(grid->count, sizeof(tun_lsc_entry)));
    bool ok = l && l->entries;
    // The table must hold every paxel the resampling writes: a line of at least P paxels.
    if (ok && uint32_t(grid->line_offset) < 4u * grid->pax_cols)
        ok = false;
    if (l)
        l->count = ok ? grid->count : 0;
    for (uint32_t i = 0; ok && i < grid->count; ++i) {
        const tun_lsc_grid_entry& g = grid->entries[i];
        tun_lsc_entry& e = l->entries[i];
        e.color_temp = g.color_temp;
        e.ei_low = g.ei_low;
        e.ei_high = g.ei_high;
        tun_lsc_config& c = e.config;
        c.update = 0;
        c.enable = 1;
        c.gain_mode_m = paxel_code(grid->pax_width);
        c.gain_mode_n = paxel_code(grid->pax_height);
        c.gain_format = 5;
        c.offset = grid->line_offset;
        c.width = grid->width;
        c.height = grid->height;
        // The product is formed in 64 bits, so a large line offset can't wrap to a small size and
        // slip past the limit.
        const uint64_t size = uint64_t(uint32_t(grid->line_offset)) * grid->pax_rows;
        // A record whose table would outgrow any image pipe's gain table is refused, not
        // allocated.
        if (size > kMaxLscTableBytes) {
            ok = false;
            break;
        }
        c.size = uint32_t(size);
        // 64 spare bytes follow the table and aren't counted in c.size. Bytes the resampling
        // doesn't write stay zero.
        c.table = static_cast<uint8_t*>(calloc(1, size_t(c.size) + 64));
        if (!c.table) {
            ok = false;
            break;
        }
        if (c.size > l->max_size)
            l->max_size = c.size;
        // A paxel takes four bytes, one per Bayer position, so the line offset is divided by 4:
        // 256 bytes make 64 paxels a line.
        tun_lsc2d_params p{grid->width, grid->height, grid->pax_cols, grid->pax_rows,
            uint16_t(grid->line_offset / 4), grid->pax_rows, grid->pax_width, grid->pax_height,
            g.cols, g.rows, g.planes, grid->bayer};
        if (lsc2d_prepare(&p, work) != 0 || lsc2d_generate(g.values, c.table, work) != 0)
            ok = false;
    }
    tun_lsc_grid_free(grid);
    if (!ok) {
        tun_lsc_list_free(l);
        return -1;
    }
    set->lsc = l;
    return 0;
}

// Mask bits 0, 1 and 2 rebuild the preview, high-quality and high-performance sets. All share one
// sensor profile and one work area, which is prepared anew for each table. A mode that fails
// doesn't stop the others and isn't reported; if no profile is found, tables are built without
// correction.
int tun_lsc_generate_all(tuning_ctx* ctx, ts_dtp* list, uint32_t mode_mask)
{
    if (!ctx || !ctx->hal)
        return 0;
    tun_sensor_profile* profile = nullptr;
    (void)ts_dtp_process_mem_alloc(list, DTP_ALG_TUNING, 1, DTP_RECORD_MODE_ALL, 0,
        TUN_DTP_SENSOR_PROFILE, tun_parse_sensor_profile, &profile);
    void* work = calloc(1, TUN_LSC2D_WORK_SIZE);
    if (!work) {
        tun_sensor_profile_free(profile);
        return -1;
    }
    if (mode_mask & 0x1)
        (void)tun_lsc_generate(
            list, ctx->hal, profile, work, &ctx->preview, DTP_RECORD_MODE_PREVIEW);
    if (mode_mask & 0x2)
        (void)tun_lsc_generate(
            list, ctx->hal, profile, work, &ctx->capture_hq, DTP_RECORD_MODE_CAP_HQ);
    if (mode_mask & 0x4)
        (void)tun_lsc_generate(
            list, ctx->hal, profile, work, &ctx->capture_hp, DTP_RECORD_MODE_CAP_HP);
    free(work);
    tun_sensor_profile_free(profile);
    return 0;
}
