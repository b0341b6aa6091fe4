// Geodesy on the WGS-84 ellipsoid and the small matrices of the navigation solution. The
// constants are the engine's own (some single-precision values used at that precision) so that
// results match the positions the rest of the engine stores.
#include "tppe_matrix.h"

#include <cmath>

#include "TpLog.h"

namespace {

// Axes in metres. kOneMinusE2 is 1 - kE2 and kE2A is kE2 * kA. kA2 and kB2 are the squares of the
// axes rounded to single precision, so kA2 is about 1.6 million below kA * kA; recomputing it in
// double would shift the heights TpEcefToLla returns.
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.0;
constexpr double kE2 = 0.00669438;
constexpr double kOneMinusE2 = 0.99330562;
constexpr double kE2A = 42697.672770059995;
constexpr double kEp2B = 42841.3671875;
constexpr double kA2 = 40680629993472.0;
constexpr double kB2 = 40408298029056.0;
// Radius of the sphere behind the short forms, TpGeoDelta without exact and TpGeoOffsetLla. They
// need the same value, or an offset and the delta measured back from it would disagree.
constexpr double kSphere = 6367426.734;
constexpr double kTwoPi = 6.28318530717958;

void Assert(int line) { TpLog::AssertFailed("tppe_matrix", line); }

} // namespace

// ---- TpMatrix ----

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix::SetRow3(double a, double b, double c)
{
    rows = 1;
    cols = 3;
    m[0] = a;
    m[1] = b;
    m[2] = c;
}

// Takes the elements row by row and spreads them over storage whose rows lie four apart: a21 is
// v[3] and lands in m[4], a33 is v[8] and lands in m[10]. The fourth row and column are not
// written.
void TpMatrix::Set3x3(double a11, double a12, double a13, double a21, double a22, double a23,
    double a31, double a32, double a33)
{
    rows = cols = 3;
    const double v[9] = {a11, a12, a13, a21, a22, a23, a31, a32, a33};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 4 + j] = v[i * 3 + j];
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix::Copy(const TpMatrix& src)
{
    rows = src.rows;
    cols = src.cols;
    for (int i = 0; i < 16; ++i)
        m[i] = src.m[i];
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix::Transpose(const TpMatrix& src)
{
    // The result is written while src is still being read, so src must be a different object.
    Clear();
    rows = src.cols;
    cols = src.rows;
    for (int i = 0; i < src.rows; ++i)
        for (int j = 0; j < src.cols; ++j)
            m[j * 4 + i] = src.m[i * 4 + j];
}

// Indices count from 1: At(2, 3) is m[1 * 4 + 2], or m[6]. An index below 1 asserts and yields the
// first element, so the returned reference stays usable. The upper end is the caller's duty: i and
// j up to 4.
double& TpMatrix::At(int i, int j)
{
    if (i < 1 || j < 1) {
        Assert(934);
        return m[0];
    }
    return m[(i - 1) * 4 + (j - 1)];
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
double TpMatrix::At(int i, int j) const
{
    if (i < 1 || j < 1) {
        Assert(934);
        return 0.0;
    }
    return m[(i - 1) * 4 + (j - 1)];
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
double& TpMatrix::AtIndex(int k)
{
    // Counts from 1 through the storage, not through the used elements: with rows four apart, k =
    // 5 is the start of the second row even in a 3x3 matrix.
    if (k < 1) {
        Assert(915);
        return m[0];
    }
    return m[k - 1];
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix::DivScalar(const TpMatrix& src, double s)
{
    Clear();
    // A zero divisor leaves the matrix as Clear made it, not with its earlier contents.
    if (s == 0.0) {
        Assert(849);
        return;
    }
    rows = src.rows;
    cols = src.cols;
    for (int i = 0; i < 16; ++i)
        m[i] = src.m[i] / s;
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix::Mul(const TpMatrix& a, const TpMatrix& b)
{
    Clear();
    // Sizes that do not fit end with a cleared result, so a caller cannot mistake old contents for
    // a product. Neither operand may be this object, as elements are stored while a and b are
    // still in use.
    if (a.cols != b.rows) {
        Assert(781);
        return;
    }
    rows = a.rows;
    cols = b.cols;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double s = 0.0;
            for (int k = 0; k < a.cols; ++k)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            m[i * 4 + j] = s;
        }
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix::Sub(const TpMatrix& a, const TpMatrix& b)
{
    Clear();
    if (a.rows != b.rows || a.cols != b.cols) {
        Assert(748);
        return;
    }
    rows = a.rows;
    cols = a.cols;
    for (int i = 0; i < 16; ++i)
        m[i] = a.m[i] - b.m[i];
}

// ---- TpMatrix12 ----

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix12::SetSizeZero(int r, int c)
{
    // Unlike Resize, a size outside 1 to 12 is ignored without an assertion; size and contents
    // then stay as they were.
    if (r < 1 || r > 12 || c < 1 || c > 12)
        return;
    rows = static_cast<int16_t>(r);
    cols = static_cast<int16_t>(c);
    Zero();
}

void TpMatrix12::Resize(int r, int c)
{
    if (r < 1 || r > 12 || c < 1 || c > 12) {
        Assert(1249);
        return;
    }
    rows = static_cast<int16_t>(r);
    cols = static_cast<int16_t>(c);
    Zero();
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix12::SetSize(int r, int c)
{
    if (r < 1 || r > 12 || c < 1 || c > 12) {
        Assert(1329);
        return;
    }
    // Changes the size but not the elements, so what the storage already held shows through the
    // new size. Resize is the form that also zeroes.
    rows = static_cast<int16_t>(r);
    cols = static_cast<int16_t>(c);
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
int TpMatrix12::AddRow()
{
    // Grows up to 12 rows; a full matrix asserts and stays at 12. The new row is not zeroed, so
    // the caller fills it.
    if (rows > 11) {
        Assert(1352);
        return rows;
    }
    return ++rows;
}

void TpMatrix12::Zero()
{
    // Clears the whole storage and leaves rows and cols alone.
    for (double& e : m)
        e = 0.0;
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix12::Clear()
{
    rows = cols = 1;
    Zero();
}

void TpMatrix12::Copy(const TpMatrix12& src)
{
    rows = src.rows;
    cols = src.cols;
    for (int i = 0; i < 144; ++i)
        m[i] = src.m[i];
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix12::Transpose(const TpMatrix12& src)
{
    // Zeroing comes before src is read, so transposing a matrix into itself would read zeros. At
    // counts from 0 in this class, unlike in TpMatrix.
    Zero();
    rows = src.cols;
    cols = src.rows;
    for (int i = 0; i < src.rows; ++i)
        for (int j = 0; j < src.cols; ++j)
            At(j, i) = src.At(i, j);
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix12::DivScalar(const TpMatrix12& src, const TpMatrix12& s)
{
    Zero();
    // The divisor is a 1x1 matrix, such as a scalar result of Mul. With another shape the elements
    // are already zero, but rows and cols keep their former values.
    if (s.rows != 1 || s.cols != 1) {
        Assert(1538);
        return;
    }
    rows = src.rows;
    cols = src.cols;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            At(i, j) = src.At(i, j) / s.m[0];
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix12::Mul(const TpMatrix12& a, const TpMatrix12& b)
{
    Zero();
    if (a.cols != b.rows) {
        Assert(1441);
        return;
    }
    rows = a.rows;
    cols = b.cols;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double s = 0.0;
            for (int k = 0; k < a.cols; ++k)
                s += a.At(i, k) * b.At(k, j);
            At(i, j) = s;
        }
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
void TpMatrix12::Add(const TpMatrix12& a, const TpMatrix12& b)
{
    Zero();
    if (a.rows != b.rows || a.cols != b.cols) {
        Assert(1376);
        return;
    }
    rows = a.rows;
    cols = a.cols;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            At(i, j) = a.At(i, j) + b.At(i, j);
}

// Factors a symmetric matrix into L times its transpose, reading the upper triangle and writing L
// below the diagonal. The diagonal of L goes to diag, so the original diagonal and upper triangle
// survive. For {4, 2; 2, 5}: diag[0] = 2, L(1,0) = 2 / 2 = 1, diag[1] = sqrt(5 - 1) = 2.
int TpMatrix12::Cholesky(int n, double* diag)
{
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            double s = At(i, j);
            for (int k = 0; k < i; ++k)
                s -= At(i, k) * At(j, k);
            if (i == j) {
                // Written as a negated comparison so that a NaN fails as well as a zero or
                // negative pivot. The lower triangle may be partly overwritten by then.
                if (!(s > 0.0))
                    return 0;
                diag[i] = std::sqrt(s);
            } else {
                At(j, i) = s / diag[i];
            }
        }
    return 1;
}

// Solves this * x = b and returns 1, or 0 if the matrix is not square or not positive definite.
// The lower triangle is overwritten by the factor. b and x must be separate arrays, because x is
// zeroed before b is read.
int TpMatrix12::CholeskySolve(const double* b, double* x)
{
    if (rows != cols) {
        Assert(1645);
        return 0;
    }
    const int n = rows;
    for (int i = 0; i < n; ++i)
        x[i] = 0.0;
    double diag[12];
    if (Cholesky(n, diag) == 0)
        return 0;
    double y[12];
    // Forward substitution for L * y = b. With the factor of {4, 2; 2, 5} and b = {8, 9}, y is 8 /
    // 2 = 4 and (9 - 1 * 4) / 2 = 2.5.
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k)
            s -= At(i, k) * y[k];
        y[i] = s / diag[i];
    }
    // Back substitution with the transpose of L, hence At(k, i), from the last unknown up.
    // Continuing the example, x[1] = 2.5 / 2 = 1.25 and x[0] = (4 - 1.25) / 2 = 1.375.
    for (int i = n - 1; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < n; ++k)
            s -= At(k, i) * x[k];
        x[i] = s / diag[i];
    }
    return 1;
}

// ---- geodesy ----

void TpLlaToEcef(TpEcef& out, const TpLla& in)
{
    const double phi = in.lat * TP_DEG2RAD;
    const double lam = in.lon * TP_DEG2RAD;
    const double s = std::sin(phi);
    // Radius of curvature in the east-west plane at this latitude; it equals kA on the equator.
    // The z line scales it by kOneMinusE2 because the ellipsoid is flattened along that axis.
    const double n = kA / std::sqrt(1.0 - kE2 * s * s);
    out.x = (n + in.hgt) * std::cos(phi) * std::cos(lam);
    out.y = (n + in.hgt) * std::cos(phi) * std::sin(lam);
    out.z = (kOneMinusE2 * n + in.hgt) * s;
}

int TpEcefToLla(const TpEcef& in, TpLla& out)
{
    // On the polar axis the longitude is undefined and p / cs below would become 0 / 0. out is
    // left untouched, so callers must test the result.
    if (in.x == 0.0 && in.y == 0.0)
        return 0;
    const double p = std::sqrt(in.x * in.x + in.y * in.y);
    const double u = in.z * kA;
    const double v = p * kB;
    const double g = std::sqrt(u * u + v * v);
    // Sine and cosine of the reduced latitude, the start of a closed formula that gives the
    // latitude in one step without iterating.
    const double s = u / g;
    const double c = v / g;
    const double n1 = in.z + kEp2B * s * s * s;
    const double d1 = p - kE2A * c * c * c;
    out.lat = std::atan(n1 / d1) * TP_RAD2DEG;
    const double h1 = std::sqrt(n1 * n1 + d1 * d1);
    const double cs = d1 / h1;
    const double sn = n1 / h1;
    // Distance along the normal less the radius of curvature. On the equator at p = kA this gives
    // about 0.13 m instead of 0, since the root of the rounded kA2 is slightly under kA.
    out.hgt = p / cs - kA2 / std::sqrt(kA2 * cs * cs + kB2 * sn * sn);
    double lon = std::fmod(std::atan2(in.y, in.x), kTwoPi) * TP_RAD2DEG;
    if (lon > 180.0)
        lon -= 360.0;
    out.lon = lon;
    return 1;
}

void TpGeoRotation(TpMatrix& out, double latDeg, double lonDeg)
{
    const double sp = std::sin(latDeg * TP_DEG2RAD);
    const double cp = std::cos(latDeg * TP_DEG2RAD);
    const double sl = std::sin(lonDeg * TP_DEG2RAD);
    const double cl = std::cos(lonDeg * TP_DEG2RAD);
    // The rows are the north, east and down unit vectors in earth-fixed axes. At latitude 0,
    // longitude 0 they are (0, 0, 1), (0, 1, 0) and (-1, 0, 0).
    out.Set3x3(-sp * cl, -sp * sl, cp, -sl, cl, 0.0, -cp * cl, -cp * sl, -sp);
}

// Gives the position of a as seen from b, in metres: n and e are a minus b, and d is positive when
// a is lower. The short form is spherical and suits nearby points; the exact one projects the
// straight line between them on the axes at its midpoint.
void TpGeoDelta(TpNed& out, const TpLla& a, const TpLla& b, bool exact)
{
    if (!exact) {
        const double r = (a.hgt + b.hgt) / 2.0 + kSphere;
        out.n = (a.lat - b.lat) * TP_PI / 180.0 * r;
        double dl = a.lon - b.lon;
        // Takes the short way across the date line: 179.9 less -179.9 is 359.8, which becomes
        // -0.2.
        if (dl < -180.0 || dl > 180.0)
            dl = TpDivRound(dl, 360.0, 1);
        out.e = dl * TP_PI / 180.0 * r * std::cos((a.lat + b.lat) / 2.0 * TP_PI / 180.0);
        out.d = b.hgt - a.hgt;
        return;
    }
    TpEcef ea;
    TpEcef eb;
    TpLlaToEcef(ea, a);
    TpLlaToEcef(eb, b);
    const TpEcef mid{(ea.x + eb.x) / 2.0, (ea.y + eb.y) / 2.0, (ea.z + eb.z) / 2.0};
    TpLla m;
    // These zeros remain if the midpoint lies on the polar axis, where no north or east can be
    // defined.
    out.n = 0.0;
    out.e = 0.0;
    if (TpEcefToLla(mid, m) != 0) {
        TpMatrix r;
        TpGeoRotation(r, m.lat, m.lon);
        const double d[3] = {ea.x - eb.x, ea.y - eb.y, ea.z - eb.z};
        out.n = r.At(1, 1) * d[0] + r.At(1, 2) * d[1] + r.At(1, 3) * d[2];
        out.e = r.At(2, 1) * d[0] + r.At(2, 2) * d[1] + r.At(2, 3) * d[2];
    }
    out.d = b.hgt - a.hgt;
}

void TpGeoOffsetLla(TpLla& out, const TpLla& p, const TpNed& d)
{
    // Metres per degree of latitude at the height of p, about 111132.6 at height 0, so 1111.3 m
    // north adds 0.01 degree. Results are gathered in locals first, so out may be the same object
    // as p.
    const double k = (p.hgt + kSphere) * TP_PI / 180.0;
    double lat = p.lat + d.n / k;
    double lon = p.lon + d.e / (k * std::cos(p.lat * TP_DEG2RAD));
    const double hgt = p.hgt - d.d;
    // A step over a pole stops at the pole; the longitude is not turned to the other side.
    if (lat > 90.0)
        lat = 90.0;
    else if (lat < -90.0)
        lat = -90.0;
    if (lon < -180.0 || lon > 180.0)
        lon = TpDivRound(lon, 360.0, 1);
    out.lat = lat;
    out.lon = lon;
    out.hgt = hgt;
}

double TpGeoDistance(const TpLla& a, const TpLla& b)
{
    TpNed d;
    TpGeoDelta(d, a, b, false);
    return std::sqrt(d.n * d.n + d.e * d.e + d.d * d.d);
}

double TpGeoHorizontalDistance(const TpLla& a, const TpLla& b)
{
    return std::sqrt(TpGeoHorizontalDistSq(a, b));
}

double TpGeoHorizontalDistSq(const TpLla& a, const TpLla& b)
{
    TpNed d;
    TpGeoDelta(d, a, b, false);
    return d.n * d.n + d.e * d.e;
}

void TpGeoGreatCircle(const TpLla& a, const TpLla& b, double* angle, double* bearing)
{
    const double pa = a.lat * TP_DEG2RAD;
    const double pb = b.lat * TP_DEG2RAD;
    const double dl = (a.lon - b.lon) * TP_DEG2RAD;
    double c = std::sin(pa) * std::sin(pb) + std::cos(pa) * std::cos(pb) * std::cos(dl);
    // Rounding can push the cosine just past 1 for nearly equal points, and acos would then give
    // NaN.
    c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
    const double d = std::acos(c);
    *angle = d;
    // Next to a pole the division by cos(pa) loses its meaning, so the bearing is set to due south
    // at the north pole and due north at the south pole.
    if (a.lat > 89.99) {
        *bearing = TP_PI;
    } else if (a.lat < -89.99) {
        *bearing = 0.0;
    } else {
        const double den = std::sin(d) * std::cos(pa);
        // Cosine of the bearing from a to b. acos covers half a circle, so the sign of the
        // longitude difference picks the side: from (0, 0) to (0, 90) it is pi / 2. Equal
        // longitudes take the second branch, so due north comes out as kTwoPi, not 0.
        double q = den != 0.0 ? (std::sin(pb) - std::sin(pa) * std::cos(d)) / den : 1.0;
        q = q > 1.0 ? 1.0 : (q < -1.0 ? -1.0 : q);
        const double cb = std::acos(q);
        *bearing = std::sin((b.lon - a.lon) * TP_DEG2RAD) > 0.0 ? cb : kTwoPi - cb;
    }
}

// Returns the remainder x - n * y, not the quotient; mode picks how n is rounded. The default is
// nearest with halves up: -190 over 360 gives n = -1 and 170, while 180 gives n = 1 and -180.
double TpDivRound(double x, double y, int mode)
{
    const double q = x / y;
    double n = 0.0;
    switch (mode) {
    case 3:
        n = std::floor(q);
        break;
    case 4:
        n = std::ceil(q);
        break;
    case 2:
        n = std::trunc(q);
        break;
    default:
        n = std::floor(q);
        if (q - n >= 0.5)
            n = std::ceil(q);
        break;
    }
    return x - n * y;
}

// reach-kept: the small-matrix set, kept whole; the navigation filters use other forms
double TpHypot(double a, double b) { return std::sqrt(a * a + b * b); }

double TpKlobucharDelay(uint16_t /*week*/, uint32_t msOfWeek, double latDeg, double lonDeg,
    double azDeg, double elDeg, const float* alpha, const float* beta)
{
    static const float kAlpha[4] = {1.211e-8f, 1.49e-8f, -5.96e-8f, -1.192e-7f};
    static const float kBeta[4] = {96260.0f, 81920.0f, -196600.0f, -393200.0f};
    const float* al = alpha != nullptr ? alpha : kAlpha;
    const float* be = beta != nullptr ? beta : kBeta;
    if (azDeg < 0.0)
        azDeg += 360.0;
    const double a = azDeg * TP_DEG2RAD;
    // From here angles are in semicircles, 180 degrees being 1. The floor of 0.1 degree also
    // covers satellites below the horizon.
    const double e = (elDeg < 0.1 ? 0.1 : elDeg) / 180.0;
    const double psi = 0.0137 / (e + 0.11) - 0.022;
    double phiI = latDeg / 180.0 + psi * std::cos(a);
    // Keeps the latitude within about 74.9 degrees, so the cosine dividing the longitude term
    // stays well away from zero.
    if (phiI > 0.416)
        phiI = 0.416;
    else if (phiI < -0.416)
        phiI = -0.416;
    const double lamI = lonDeg / 180.0 + psi * std::sin(a) / std::cos(phiI * TP_PI);
    const double phiM = phiI + 0.064 * std::cos((lamI - 1.617) * TP_PI);
    double t = 43200.0 * lamI + msOfWeek * 0.001;
    // Local time of day in seconds. fmod keeps the sign, so a negative time west of Greenwich
    // needs a day added.
    t = std::fmod(t, 86400.0);
    if (t < 0.0)
        t += 86400.0;
    const double f = 1.0 + 16.0 * std::pow(0.53 - e, 3.0);
    double per = be[0] + be[1] * phiM + be[2] * phiM * phiM + be[3] * phiM * phiM * phiM;
    if (per < 72000.0)
        per = 72000.0;
    double amp = al[0] + al[1] * phiM + al[2] * phiM * phiM + al[3] * phiM * phiM * phiM;
    if (amp < 0.0)
        amp = 0.0;
    const double x = kTwoPi * (t - 50400.0) / per;
    // The daytime cosine bump is a series around 50400 s, 14:00 local time; outside it the
    // constant 5e-9 s remains. f stretches both for low elevations, and TP_LIGHT turns seconds
    // into distance.
    const double tIono = std::fabs(x) < 1.57
        ? f * (5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0))
        : f * 5e-9;
    return tIono * TP_LIGHT;
}

// Multiplies a zenith delay z, set by height, by a slant factor m, set by elevation. At height 0,
// z is 2.464; at 10 degrees m is about 5.57, so the delay is about 13.7. From 100 km up z stays 0.
double TpTropoDelay(double elDeg, double heightM)
{
    float e = static_cast<float>(elDeg);
    if (e < 0.0f)
        e = 0.0f;
    float k = static_cast<float>(heightM / 1000.0);
    if (k < 0.0f)
        k = 0.0f;
    float m = 1.0f;
    if (e >= 90.0f)
        m = 1.0f;
    else if (e <= 9.0f)
        m = 31.869577f - 8.101421f * e + 0.9580525f * e * e - 0.04186994f * e * e * e;
    else if (e <= 20.0f)
        m = 12.05355f - 0.8417584f * e + 0.019328156f * e * e;
    else if (e <= 30.0f)
        m = 6.879824f - 0.27307174f * e + 0.0036755612f * e * e;
    else
        m = 3.3285992f - 0.058354728f * e + 0.0003663317f * e * e;
    float z = 0.0f;
    if (k <= 1.0f)
        z = (302.404f - 324.8f * k + 22.3975f * k * k) * 0.001f + 1.43f + 0.732f;
    else if (k <= 9.0f)
        z = (2283.7805f * std::exp(0.12260742f * (1.0f - k)) - 856.391f) * 0.001f + 0.732f;
    else if (k < 100.0f)
        z = 737.35956f * std::exp(-0.1424f * (k - 9.0f)) * 0.001f;
    return static_cast<double>(z * m);
}
