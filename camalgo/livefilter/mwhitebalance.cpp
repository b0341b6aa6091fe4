// Automatic colour gains, their temperature and tint, and the white-balance matrix of a
// temperature and tint (camera-profile model: Robertson isotherms, Bradford adaptation).
#include "mwhitebalance.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Converts between white balance as channel gains, as temperature and tint, and as a matrix, in
// both directions through one shared isotherm table. A picture is reduced to gains block by block,
// the gains are taken through a camera matrix to a chromaticity, and the nearest pair of table
// rows gives temperature and tint. The other direction interpolates the same rows to a white point
// and builds a camera matrix from it. Both directions must keep the same table, direction vectors
// and tint scale, or a pair read from a picture would no longer describe the same white.
struct Isotherm {
    double r, u, v, t;
};

// Robertson's isotemperature lines: reciprocal megakelvin, CIE 1960 u, v and the slope.
// clang-format off
const Isotherm kIsotherms[31] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},
    {20, 0.18133, 0.26846, -0.26876},  {30, 0.18208, 0.27119, -0.28539},
    {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},
    {80, 0.18740, 0.28668, -0.40955},  {90, 0.18880, 0.28997, -0.44278},
    {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901},
    {200, 0.21142, 0.32312, -1.0182},  {225, 0.21807, 0.32909, -1.2168},
    {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},
    {350, 0.25591, 0.34951, -2.9641},  {375, 0.26400, 0.35200, -3.5814},
    {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},
    {500, 0.30505, 0.35907, -11.324},  {525, 0.31320, 0.35968, -15.628},
    {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};
// clang-format on

using M3 = double[3][3];

void setScaled(M3 out, const double v[9], double divisor)
{
    // Flat index i is in row order, so i = 5 lands in row 1, column 2.
    for (int i = 0; i < 9; ++i)
        out[i / 3][i % 3] = v[i] / divisor;
}

const double kCamera1[9] = {0.5060328482, -0.2611463794, -0.0792186494, -0.1580364178, 0.3094060526,
    0.0054014416, 0.0116204988, -0.0369723876, 0.2269134774};
const double kCamera1Divisor = 0.16146056256222;
const double kCamera2[9] = {0.50605403, -0.2611049, -0.07925133, -0.15804491, 0.30942992,
    0.00541209, 0.01163984, -0.03699242, 0.22695534};
const double kCamera2Divisor = 0.16149272874599996;
const double kBradford[9]
    = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
// These are the adjugate's elements, not the inverse itself; they become the inverse only after
// setScaled divides them by kBradfordDeterminant.
const double kBradfordInverse[9] = {1.76673355, -0.26322954, 0.28633578, 0.77383355, 0.92787342,
    0.08823211, -0.01526645, 0.07167731, 1.73360713};
const double kBradfordDeterminant = 1.790016463355;
// XYZ with Y = 1 of chromaticity (0.3457, 0.3585): 0.3457 / 0.3585 = 0.9643.
// mwb_GainsToTemperatureTint falls back on the same chromaticity.
const double kD50[3] = {0.9642956764295677, 1.0, 0.8251046025104602};

void mul(const M3 a, const M3 b, M3 out)
{
    // The product is collected in a local first so that out may be one of the operands, as in the
    // call that multiplies ca back into ca.
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = r[i][j];
}

void apply(const M3 a, const double v[3], double out[3])
{
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
    for (int i = 0; i < 3; ++i)
        out[i] = r[i];
}

// Inverse as adjugate over determinant; false (out untouched) when nearly singular.
bool invert(const M3 a, M3 out)
{
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    // A NaN determinant fails this comparison and goes on to fill out with NaN, returning true, so
    // callers with unchecked input must test the result for finiteness.
    if (std::fabs(det) < 0.00000001)
        return false;
    // Elements go straight into out while a is still being read, so out must be a different matrix
    // from a.
    out[0][0] = c00 / det;
    out[1][0] = c01 / det;
    out[2][0] = c02 / det;
    out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    return true;
}

// Unit vector along row i's line, from slope t as (1, t) over its length. du is positive for each
// row, which keeps neighbouring directions consistent when they are blended; at slope -116.45 the
// vector is about (0.009, -1).
void isothermDirection(int i, double& du, double& dv)
{
    const double len = std::sqrt(1.0 + kIsotherms[i].t * kIsotherms[i].t);
    du = 1.0 / len;
    dv = kIsotherms[i].t / len;
}

// The record of neutral light: the identity matrix and full white levels.
void neutralRecord(MIP_WB_MATRIX* result)
{
    // Indices 0, 4 and 8 are the diagonal, which the record's reversed element order maps onto
    // itself.
    for (int k = 0; k < 9; ++k)
        result->lWord[k] = (k % 4 == 0) ? 1024 : 0;
    result->lWord[9] = result->lWord[10] = result->lWord[11] = 255;
}

// The sRGB decoding curve for x in 0 to 1: linear near black, a power above it.
double linearise(double x) { return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

} // namespace

// Builds the matrix by adapting D50 to the chosen white in Bradford space, then setting one camera
// matrix against the inverse of the adapted other. A null argument also returns MOK and leaves the
// result unwritten.
MRESULT SetWBTemperatureTint(const MLong* temperature, const MLong* tint, MIP_WB_MATRIX* result)
{
    if (temperature == nullptr || tint == nullptr || result == nullptr)
        return MOK;
    // The neutral pair bypasses the arithmetic, since the two camera matrices differ slightly and
    // truncation would not guarantee an exact identity.
    if (*temperature == 5000 && *tint == 10) {
        neutralRecord(result);
        return MOK;
    }
    // Chromaticity of the temperature, moved along the isotherm by the tint.
    const double m = 1000000.0 / static_cast<double>(*temperature);
    // Finds the first row whose r exceeds m, kept within 1 to 30 so that row j - 1 exists. 6500 K
    // gives m = 153.8, so j = 13 (r = 175) and f = 0.85, weighting the row at 150. Below about
    // 1667 K, m passes 600 and f turns negative, extrapolating from the last two rows.
    int j = 1;
    while (j < 30 && !(m < kIsotherms[j].r))
        ++j;
    const double f = (kIsotherms[j].r - m) / (kIsotherms[j].r - kIsotherms[j - 1].r);
    double u = f * kIsotherms[j - 1].u + (1 - f) * kIsotherms[j].u;
    double v = f * kIsotherms[j - 1].v + (1 - f) * kIsotherms[j].v;
    double du0, dv0, du1, dv1;
    isothermDirection(j - 1, du0, dv0);
    isothermDirection(j, du1, dv1);
    double du = f * du0 + (1 - f) * du1;
    double dv = f * dv0 + (1 - f) * dv1;
    const double len = std::sqrt(du * du + dv * dv);
    if (len > 0) {
        du /= len;
        dv /= len;
    }
    // A tint of 30 moves the point 0.01 against the isotherm direction; the reverse conversion
    // multiplies by -3000 to match.
    const double shift = static_cast<double>(*tint) * (-1.0 / 3000.0);
    u += shift * du;
    v += shift * dv;
    double x = 1.5 * u / (u - 4 * v + 2);
    double y = v / (u - 4 * v + 2);
    // These limits keep y above zero for the division below and leave z a positive share: x = y =
    // 0.6 is scaled by 0.825 to 0.495 each.
    if (x <= 0.01)
        x = 0.01;
    if (y <= 0.01)
        y = 0.01;
    if (x + y > 0.99) {
        const double s = 0.99 / (x + y);
        x *= s;
        y *= s;
    }
    const double white[3] = {x / y, 1.0, (1 - x - y) / y};

    M3 bradford, bradfordInverse, c1, c2;
    setScaled(bradford, kBradford, 1.0);
    setScaled(bradfordInverse, kBradfordInverse, kBradfordDeterminant);
    setScaled(c1, kCamera1, kCamera1Divisor);
    setScaled(c2, kCamera2, kCamera2Divisor);
    double pw[3], pd[3];
    apply(bradford, white, pw);
    apply(bradford, kD50, pd);
    M3 a = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int k = 0; k < 3; ++k) {
        a[k][k] = pw[k] / pd[k];
        // The floor keeps each cone scale well above zero, so an extreme white cannot make the
        // adaptation singular.
        if (a[k][k] < 0.1)
            a[k][k] = 0.1;
    }
    M3 ca;
    mul(a, bradford, ca);
    // Ends with ca taking D50 to the chosen white: into cone space, scaled by a, and back.
    mul(bradfordInverse, ca, ca);
    M3 t;
    mul(c2, ca, t);
    double n[3];
    apply(t, kD50, n);
    // Dividing by the largest response makes the brightest channel of D50 exactly full level, so w
    // below peaks at about 1.
    const double largest = std::fmax(n[0], std::fmax(n[1], n[2]));
    for (auto& row : t)
        for (double& e : row)
            e /= largest;
    // Stays the identity when t cannot be inverted.
    M3 r = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    M3 tInverse;
    if (invert(t, tInverse))
        mul(c1, tInverse, r);
    double w[3];
    apply(t, kD50, w);
    // 0 K has no reciprocal, so no white point: nothing above is a number then, and the record
    // of neutral light stands in for words that could not be converted.
    bool finite = std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]);
    for (const auto& row : r)
        for (double e : row)
            finite = finite && std::isfinite(e);
    // Must precede the casts, because converting NaN or infinity to an integer is undefined.
    if (!finite) {
        neutralRecord(result);
        return MOK;
    }
    // Word 1 takes element 7, r[2][1]. The cast truncates toward zero, so -307.2 becomes -307.
    for (int k = 0; k < 9; ++k)
        result->lWord[k] = static_cast<MLong>(1024.0 * r[(8 - k) / 3][(8 - k) % 3]);
    for (int k = 0; k < 3; ++k)
        result->lWord[11 - k] = w[k] < 0 ? 0 : static_cast<MLong>(255.0 * w[k]);
    return MOK;
}

// Sums linear channel values over 32 x 32 blocks, averages the blocks that are close to grey, and
// scales each channel up to the brightest average. Gains are therefore at least 1024, and exactly
// 1024 when no block qualifies.
MRESULT MIP_GetAutoColorFormula(const MBITMAP* picture, MLong /*ignored*/, MIP_COLORGAIN* gains)
{
    if (picture == nullptr || gains == nullptr)
        return MERR_INVALID_PARAM;
    MIP_PIXINFO info{};
    if (mbf_GetPixInfo(picture->dwPixelArrayFormat, &info) != MOK || info.dwKind != kLayoutRgb)
        return MERR_UNSUPPORTED;
    // Decoded levels are rounded back to 8 bits, so 128 becomes 55. mwb_ReadRgb yields 0 to 255,
    // which keeps the lookup in range.
    MByte lin[256];
    for (int i = 0; i < 256; ++i)
        lin[i] = static_cast<MByte>(static_cast<int>(255.0 * linearise(i / 255.0) + 0.5));
    // Incomplete blocks at the right and bottom are ignored: a width of 100 gives 3 blocks and
    // drops 4 columns.
    const MLong blocks = picture->lWidth / 32;
    const MLong bands = picture->lHeight / 32;
    std::vector<double> sums(static_cast<size_t>(blocks > 0 ? blocks : 0) * 3);
    double total[3] = {0, 0, 0};
    int64_t count = 0;
    for (MLong band = 0; band < bands && blocks > 0; ++band) {
        // The sums hold one band of blocks and are reused, so they must be cleared for each band.
        std::fill(sums.begin(), sums.end(), 0.0);
        for (MLong row = band * 32; row < band * 32 + 32; ++row) {
            const MByte* line
                = picture->pPlane[0] + static_cast<ptrdiff_t>(row) * picture->lPitch[0];
            for (MLong x = 0; x < blocks * 32; ++x) {
                MLong c[3];
                mwb_ReadRgb(info, line + static_cast<ptrdiff_t>(x) * info.lByteStep[0], c);
                double* s = &sums[static_cast<size_t>(x / 32) * 3];
                for (int k = 0; k < 3; ++k)
                    s[k] += lin[c[k]];
            }
        }
        for (MLong b = 0; b < blocks; ++b) {
            const double* s = &sums[static_cast<size_t>(b) * 3];
            // Red and blue are checked first because they are divisors. Green must then lie
            // strictly between half and twice each of them, which keeps strongly coloured blocks
            // out of the average.
            if (s[0] >= 0.000001 && s[2] >= 0.000001 && s[1] / s[2] > 0.5 && s[1] / s[2] < 2
                && s[1] / s[0] > 0.5 && s[1] / s[0] < 2) {
                for (int k = 0; k < 3; ++k)
                    total[k] += s[k];
                ++count;
            }
        }
    }
    if (count != 0)
        for (double& t : total)
            t /= static_cast<double>(count) * 1024.0;
    // Only when no block was accepted; equal totals then give equal gains instead of a division by
    // zero.
    for (double& t : total)
        if (t == 0)
            t = 1.0;
    const double largest = std::fmax(total[0], std::fmax(total[1], total[2]));
    // Averages 120, 100 and 80 give gains 1024, 1229 and 1536.
    for (int k = 0; k < 3; ++k)
        gains->lGain[k] = static_cast<MLong>(largest / total[k] * 1024.0 + 0.5);
    return MOK;
}

// Undoes the gains to get the camera's response to the light, then locates its chromaticity
// between two isotherms. Both output pointers are written unconditionally and must not be null.
void mwb_GainsToTemperatureTint(const MLong gains[3], MLong* temperature, MLong* tint)
{
    double q[3];
    // A gain of 2048 means a response of 0.5; a zero gain counts as no response rather than being
    // divided by.
    for (int k = 0; k < 3; ++k)
        q[k] = gains[k] != 0 ? 1.0 / (gains[k] / 1024.0) : 0.0;
    M3 c2, c2Inverse;
    setScaled(c2, kCamera2, kCamera2Divisor);
    double x = 0.3457, y = 0.3585;
    if (invert(c2, c2Inverse)) {
        double xyz[3];
        apply(c2Inverse, q, xyz);
        const double s = xyz[0] + xyz[1] + xyz[2];
        if (s > 0) {
            x = xyz[0] / s;
            y = xyz[1] / s;
        }
    }
    const double u = 2 * x / (1.5 - x + 6 * y);
    const double v = 3 * y / (1.5 - x + 6 * y);
    int i = 1;
    double d = 0, previousD = 0;
    for (; i <= 30; ++i) {
        double du, dv;
        isothermDirection(i, du, dv);
        // Signed distance of the point from line i. The search stops at the first row where it is
        // no longer positive, or at the last row, with previousD holding the distance from the row
        // before.
        d = du * (v - kIsotherms[i].v) - dv * (u - kIsotherms[i].u);
        if (d <= 0 || i == 30)
            break;
        previousD = d;
    }
    double f = 0;
    // f weights row i - 1: distances 0.003 and then -0.001 give 0.25, nearer row i. previousD is
    // positive here, so the sum cannot be zero. A stop at row 1, or a point beyond row 30, leaves
    // f at 0 and takes row i itself.
    if (i != 1) {
        const double di = d > 0 ? 0.0 : std::fabs(d);
        f = di / (di + previousD);
    }
    const double t = 1000000.0 / (f * kIsotherms[i - 1].r + (1 - f) * kIsotherms[i].r);
    const double pu = f * kIsotherms[i - 1].u + (1 - f) * kIsotherms[i].u;
    const double pv = f * kIsotherms[i - 1].v + (1 - f) * kIsotherms[i].v;
    double du0, dv0, du1, dv1;
    isothermDirection(i - 1, du0, dv0);
    isothermDirection(i, du1, dv1);
    double du = f * du0 + (1 - f) * du1;
    double dv = f * dv0 + (1 - f) * dv1;
    const double len = std::sqrt(du * du + dv * dv);
    if (len > 0) {
        du /= len;
        dv /= len;
    }
    const double tintValue = -3000.0 * ((u - pu) * du + (v - pv) * dv);
    // Rounds to the nearest 50 K, 5030 becoming 5050, before limiting to 2000 to 12000; the
    // table's ends lie outside that range.
    MLong outT = static_cast<MLong>(t / 50 + 0.5) * 50;
    // The half is added away from zero because the cast truncates, so -7.6 becomes -8.
    MLong outTint = static_cast<MLong>(tintValue > 0 ? tintValue + 0.5 : tintValue - 0.5);
    *temperature = outT < 2000 ? 2000 : (outT > 12000 ? 12000 : outT);
    *tint = outTint < -150 ? -150 : (outTint > 150 ? 150 : outTint);
}

// Reports MOK even when the picture could not be used, so the caller cannot tell a measured
// neutral from the fallback.
MRESULT MIP_GetAutoWBPara(const MBITMAP* picture, MLong* temperature, MLong* tint)
{
    // Without usable gains (no picture, not packed RGB, no memory) the neutral pair is
    // reported: 5000 K and tint 10, the pair that maps to the identity matrix.
    MIP_COLORGAIN gains{{1024, 1024, 1024}};
    if (MIP_GetAutoColorFormula(picture, 0, &gains) != MOK)
        gains = MIP_COLORGAIN{{1024, 1024, 1024}};
    // Locals receive the result because either output pointer may be null, which the conversion
    // does not accept.
    MLong t = 5000, n = 10;
    mwb_GainsToTemperatureTint(gains.lGain, &t, &n);
    if (temperature != nullptr)
        *temperature = t;
    if (tint != nullptr)
        *tint = n;
    return MOK;
}
