// The 3D extension's precision rule: square roots, sines, cosines and inverse cosines are
// evaluated in double precision on the single-precision argument and rounded back to single
// precision before they are used. Also the products of 3-vectors and the cofactors of a 4 x 4
// matrix, which its inverses are made of.
#pragma once

#include <cmath>

namespace vz3d {

inline float dsqrt(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }
inline float dsin(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
inline float dcos(float v) { return static_cast<float>(std::cos(static_cast<double>(v))); }
inline float dacos(float v) { return static_cast<float>(std::acos(static_cast<double>(v))); }

// The dot and cross products of 3-vectors held as three floats (`out` may be a or b).
inline float dot3(const float* a, const float* b)
{
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}
inline void cross3(const float* a, const float* b, float* out)
{
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// The determinant of the 3 x 3 minor of the 4 x 4 matrix e without row `row` and column `col`
// (e in storage order, element 4c + r).
inline float minor3(const float* e, int row, int col)
{
    int rs[3], cs[3];
    for (int i = 0, k = 0; i < 4; i++)
        if (i != row)
            rs[k++] = i;
    for (int i = 0, k = 0; i < 4; i++)
        if (i != col)
            cs[k++] = i;
    auto at = [&](int r, int c) { return e[4 * cs[c] + rs[r]]; };
    return (at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1))
               - at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)))
        + at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

// The cofactor of row `row`, column `col`: the minor with the sign of its place.
inline float cofactor(const float* e, int row, int col)
{
    return minor3(e, row, col) * (((row + col) & 1) ? -1.0f : 1.0f);
}

} // namespace vz3d
