// Geodesy and small dense matrices of the navigation solution: WGS-84 geodetic and earth-centred
// coordinates, local north-east-down differences and displacements, great-circle angles, the
// broadcast ionosphere and a troposphere model, and fixed-size matrices (at most 4 by 4 and 12
// by 12) with the products and the Cholesky solver the filters need. Nothing here allocates.
#pragma once

#include <cstdint>

struct TpLla {
    double lat = 0.0; // degrees, north positive
    double lon = 0.0; // degrees, east positive
    double hgt = 0.0; // metres above the ellipsoid
};

struct TpEcef {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// North, east and down, metres.
struct TpNed {
    double n = 0.0;
    double e = 0.0;
    double d = 0.0;
};

// Up to 4 by 4, row-major, indices one-based.
struct TpMatrix {
    double m[16] = {};
    int16_t rows = 0;
    int16_t cols = 0;

    void Clear() { rows = cols = 0; }
    void SetRow3(double a, double b, double c);
    void Set3x3(double a11, double a12, double a13, double a21, double a22, double a23, double a31,
        double a32, double a33);
    void Copy(const TpMatrix& src);
    void Transpose(const TpMatrix& src);
    double& At(int i, int j);
    double At(int i, int j) const;
    double& AtIndex(int k);
    void DivScalar(const TpMatrix& src, double s);
    void Mul(const TpMatrix& a, const TpMatrix& b);
    void Sub(const TpMatrix& a, const TpMatrix& b);
};

// Up to 12 by 12, row stride 12, indices zero-based through At().
struct TpMatrix12 {
    double m[144] = {};
    int16_t rows = 0;
    int16_t cols = 0;

    double& At(int i, int j) { return m[i * 12 + j]; }
    double At(int i, int j) const { return m[i * 12 + j]; }
    void SetSizeZero(int r, int c);
    void Resize(int r, int c);
    void SetSize(int r, int c);
    [[nodiscard]] int AddRow();
    void Zero();
    void Clear();
    void Copy(const TpMatrix12& src);
    void Transpose(const TpMatrix12& src);
    void DivScalar(const TpMatrix12& src, const TpMatrix12& s);
    void Mul(const TpMatrix12& a, const TpMatrix12& b);
    void Add(const TpMatrix12& a, const TpMatrix12& b);
    // In-place factor of the leading n by n block; 1, or 0 when not positive definite.
    [[nodiscard]] int Cholesky(int n, double* diag);
    // Solves this . x = b for a square matrix (factored in place); 1, or 0.
    [[nodiscard]] int CholeskySolve(const double* b, double* x);
};

struct TpVector12 {
    double v[12] = {};
    int16_t count = 0;

    void SetCount(int n)
    {
        count = static_cast<int16_t>(n);
        for (double& e : v)
            e = 0.0;
    }
};

constexpr double TP_PI = 3.14159265358979;
constexpr double TP_DEG2RAD = 0.017453292519943278;
constexpr double TP_RAD2DEG = 57.29577951308238;
constexpr double TP_LIGHT = 299792458.0;
constexpr double TP_LIGHT_MS = 299792.458;

void TpLlaToEcef(TpEcef& out, const TpLla& in);
// 1, or 0 on the polar axis (x = y = 0) with the output untouched.
[[nodiscard]] int TpEcefToLla(const TpEcef& in, TpLla& out);
void TpGeoRotation(TpMatrix& out, double latDeg, double lonDeg);
void TpGeoDelta(TpNed& out, const TpLla& a, const TpLla& b, bool exact);
void TpGeoOffsetLla(TpLla& out, const TpLla& p, const TpNed& d);
double TpGeoDistance(const TpLla& a, const TpLla& b);
double TpGeoHorizontalDistance(const TpLla& a, const TpLla& b);
double TpGeoHorizontalDistSq(const TpLla& a, const TpLla& b);
void TpGeoGreatCircle(const TpLla& a, const TpLla& b, double* angle, double* bearing);
// x - n.y with n = x/y rounded by mode: 3 floor, 4 ceiling, 2 toward zero, else nearest.
double TpDivRound(double x, double y, int mode);
double TpHypot(double a, double b);
// Broadcast ionosphere delay (m, L1); alpha/beta null for the built-in coefficients.
double TpKlobucharDelay(uint16_t week, uint32_t msOfWeek, double latDeg, double lonDeg,
    double azDeg, double elDeg, const float* alpha, const float* beta);
double TpTropoDelay(double elDeg, double heightM);
