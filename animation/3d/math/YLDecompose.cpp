// Affine matrices taken apart into translation, rotation and scale through the polar
// decomposition of their 3x3 part: the orthogonal factor by the scaled Newton iteration, the
// singular case by two reflections and a plane rotation. The symmetric stretch is not
// diagonalised; its diagonal is the scale.
#include <cmath>
#include <cstring>

#include "YLQuaternion.h"
#include "math3d_util.h"

using vz3d::cross3;
using vz3d::dot3;
using vz3d::dsqrt;

namespace {

using Mat3 = float[3][3];

// The largest column sum of absolute values; a sum replaces the largest only when greater.
float norm_one(const Mat3 m)
{
    float best = 0.0f;
    for (int c = 0; c < 3; c++) {
        const float sum = (std::fabs(m[0][c]) + std::fabs(m[1][c])) + std::fabs(m[2][c]);
        if (sum > best)
            best = sum;
    }
    return best;
}

// The largest row sum of absolute values.
float norm_inf(const Mat3 m)
{
    float best = 0.0f;
    for (int r = 0; r < 3; r++) {
        const float sum = (std::fabs(m[r][0]) + std::fabs(m[r][1])) + std::fabs(m[r][2]);
        if (sum > best)
            best = sum;
    }
    return best;
}

// k u with u = v, its z moved away from 0 by |v|, and k = sqrt(2 / u.u).
void reflector(const float* v, float* u)
{
    const float s = dsqrt(dot3(v, v));
    u[0] = v[0];
    u[1] = v[1];
    u[2] = v[2] >= 0.0f ? v[2] + s : v[2] - s;
    const float k = dsqrt(2.0f / dot3(u, u));
    u[0] *= k;
    u[1] *= k;
    u[2] *= k;
}

void reflect_columns(Mat3 m, const float* u)
{
    for (int c = 0; c < 3; c++) {
        const float t = (u[0] * m[0][c] + u[1] * m[1][c]) + u[2] * m[2][c];
        for (int r = 0; r < 3; r++)
            m[r][c] -= u[r] * t;
    }
}

void reflect_rows(Mat3 m, const float* u)
{
    for (int r = 0; r < 3; r++) {
        const float t = dot3(u, m[r]);
        for (int c = 0; c < 3; c++)
            m[r][c] -= u[c] * t;
    }
}

} // namespace

void do_rank2(float X[3][3], float C[3][3], float Q[3][3])
{
    // The column of C's entry of greatest magnitude.
    int col = -1;
    float best = 0.0f;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            if (std::fabs(C[r][c]) > best) {
                best = std::fabs(C[r][c]);
                col = c;
            }
    if (col < 0) { // the rows of X span at most a line
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                Q[r][c] = r == c ? 1.0f : 0.0f;
        return;
    }
    float u1[3], u2[3], v[3];
    const float column[3] = {C[0][col], C[1][col], C[2][col]};
    reflector(column, u1);
    reflect_columns(X, u1);
    cross3(X[0], X[1], v);
    reflector(v, u2);
    reflect_rows(X, u2);
    const float w = X[0][0], x = X[0][1], y = X[1][0], z = X[1][1];
    float c, s, d;
    if (w * z > x * y) {
        c = z + w;
        s = y - x;
        d = dsqrt(c * c + s * s);
        c = c / d;
        s = s / d;
        Q[0][0] = Q[1][1] = c;
        Q[0][1] = -s;
        Q[1][0] = s;
    } else {
        c = z - w;
        s = y + x;
        d = dsqrt(c * c + s * s);
        c = c / d;
        s = s / d;
        Q[0][0] = -c;
        Q[1][1] = c;
        Q[0][1] = Q[1][0] = s;
    }
    Q[0][2] = Q[2][0] = Q[1][2] = Q[2][1] = 0.0f;
    Q[2][2] = 1.0f;
    reflect_columns(Q, u1);
    reflect_rows(Q, u2);
}

float polar_decomp(YLMatrix4& m, YLMatrix4& q, YLMatrix4& s)
{
    Mat3 A, X, C, E;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            A[r][c] = m.m[4 * c + r];
            X[r][c] = m.m[4 * r + c]; // the rows of X are the columns of A
        }
    float x1 = norm_one(X), xi = norm_inf(X);
    float det;
    for (;;) {
        cross3(X[1], X[2], C[0]);
        cross3(X[2], X[0], C[1]);
        cross3(X[0], X[1], C[2]);
        det = dot3(X[0], C[0]);
        if (det == 0.0f) {
            do_rank2(X, C, X);
            break;
        }
        const float c1 = norm_one(C), ci = norm_inf(C);
        const float gamma = dsqrt(dsqrt((c1 * ci) / (x1 * xi)) / std::fabs(det));
        const float g1 = gamma * 0.5f;
        const float g2 = 0.5f / (gamma * det);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                const float next = g1 * X[r][c] + g2 * C[r][c];
                E[r][c] = X[r][c] - next;
                X[r][c] = next;
            }
        const float e1 = norm_one(E);
        x1 = norm_one(X);
        xi = norm_inf(X);
        if (!(static_cast<double>(e1) > static_cast<double>(x1) * 1e-6))
            break; // converged (or NaN)
    }
    // Q = X transposed; S = X A, made exactly symmetric.
    Mat3 S;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            S[r][c] = (X[r][0] * A[0][c] + X[r][1] * A[1][c]) + X[r][2] * A[2][c];
    for (int r = 0; r < 3; r++)
        for (int c = r; c < 3; c++) {
            const float mean = 0.5f * (S[r][c] + S[c][r]);
            S[r][c] = S[c][r] = mean;
        }
    q.identity();
    s.identity();
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            q.m[4 * r + c] = X[c][r];
            s.m[4 * r + c] = S[r][c];
        }
    return det;
}

void YLMatrixGL_decomposeAffine(const YLMatrix4& m, _AffineParts& parts)
{
    parts.t[0] = m.m[12];
    parts.t[1] = m.m[13];
    parts.t[2] = m.m[14];
    YLMatrix4 work = m, q, s;
    const float det = polar_decomp(work, q, s);
    if (det < 0.0f) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                q.m[4 * c + r] = -q.m[4 * c + r];
        parts.f = -1.0f;
    } else {
        parts.f = 1.0f;
    }
    YLMatrix4 rotation = q;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            rotation.m[4 * c + r] = q.m[4 * r + c];
    parts.q.fromYLMatrix4(rotation);
    parts.k[0] = s.m[0];
    parts.k[1] = s.m[5];
    parts.k[2] = s.m[10];
}
