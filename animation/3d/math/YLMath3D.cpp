// Vectors, quaternions and the 3D extension's matrix operations. Elements of a YLMatrix4 are
// in storage order: element 4c + r holds row r, column c, points are column vectors.
#include <cmath>
#include <cstring>

#include "YLQuaternion.h"
#include "math3d_util.h"

using vz3d::dacos;
using vz3d::dcos;
using vz3d::dsin;
using vz3d::dsqrt;

void YLVector3::normalize()
{
    const float len = dsqrt((x * x + y * y) + z * z);
    if (len == 0.0f)
        return;
    x /= len;
    y /= len;
    z /= len;
}

void YLQuaternion::toYLMatrix4(YLMatrix4& out) const
{
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z;
    const float xw = x * w, yw = y * w, zw = z * w;
    auto twice = [](float v) { return v + v; };
    float* e = out.m;
    std::memset(e, 0, sizeof out.m);
    e[0] = (yy + zz) * -2.0f + 1.0f;
    e[1] = twice(xy - zw);
    e[2] = twice(xz + yw);
    e[4] = twice(xy + zw);
    e[5] = (xx + zz) * -2.0f + 1.0f;
    e[6] = twice(yz - xw);
    e[8] = twice(xz - yw);
    e[9] = twice(yz + xw);
    e[10] = (xx + yy) * -2.0f + 1.0f;
    e[15] = 1.0f;
}

void YLQuaternion::fromYLMatrix4(const YLMatrix4& m)
{
    const float* e = m.m;
    const float trace = ((e[0] + 1.0f) + e[5]) + e[10];
    // The trace carries the rounding of four terms near 1 (a few 1e-7): below kTraceExact the
    // square root taken from it would be mostly that rounding, and a turn by nearly half a
    // circle came back as a quaternion far from unit length (elements of its matrix off by up
    // to 2). Such traces take the branch of the largest diagonal element instead, which is
    // exact there, with the sign the trace branch gives (w >= 0).
    constexpr float kTraceExact = 0.01f;
    const bool traceBranch = trace > 1e-8f;
    if (traceBranch && trace > kTraceExact) {
        const float s = dsqrt(trace);
        const float S = s + s;
        x = (e[9] - e[6]) / S;
        y = (e[2] - e[8]) / S;
        z = (e[4] - e[1]) / S;
        w = 0.25f * S;
    } else if (e[0] > e[5] && e[0] > e[10]) {
        const float S = 2.0f * dsqrt(((e[0] + 1.0f) - e[5]) - e[10]);
        x = 0.25f * S;
        y = (e[4] + e[1]) / S;
        z = (e[2] + e[8]) / S;
        w = (e[9] - e[6]) / S;
    } else if (e[5] > e[10]) {
        const float S = 2.0f * dsqrt(((e[5] + 1.0f) - e[0]) - e[10]);
        x = (e[4] + e[1]) / S;
        y = 0.25f * S;
        z = (e[9] + e[6]) / S;
        w = (e[2] - e[8]) / S;
    } else {
        const float S = 2.0f * dsqrt(((e[10] + 1.0f) - e[0]) - e[5]);
        x = (e[2] + e[8]) / S;
        y = (e[9] + e[6]) / S;
        z = 0.25f * S;
        w = (e[4] - e[1]) / S;
    }
    if (traceBranch && trace <= kTraceExact && w < 0.0f) {
        x = -x;
        y = -y;
        z = -z;
        w = -w;
    }
}

void YLQuaternion::slerp(const YLQuaternion& a, const YLQuaternion& b, float t)
{
    YLQuaternion from = a;
    const YLQuaternion to = b;
    float d = ((from.w * to.w + from.x * to.x) + from.y * to.y) + from.z * to.z;
    if (d < 0.0f) {
        d = -d;
        from = YLQuaternion{-from.x, -from.y, -from.z, -from.w};
    }
    float s0, s1;
    if (1.0 - static_cast<double>(d) >= 1e-6) {
        const float omega = dacos(d);
        const float k = 1.0f / dsin(omega);
        s0 = dsin((1.0f - t) * omega) * k;
        s1 = dsin(omega * t) * k;
    } else {
        s0 = 1.0f - t;
        s1 = t;
    }
    x = s0 * from.x + s1 * to.x;
    y = s0 * from.y + s1 * to.y;
    z = s0 * from.z + s1 * to.z;
    w = s0 * from.w + s1 * to.w;
}

void YLMatrix4::rotateAxis(float angle, const YLVector3& axis)
{
    const float c = dcos(angle), s = dsin(angle), k = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    std::memset(m, 0, sizeof m);
    m[0] = x * x * k + c;
    m[1] = s * z + k * y * x;
    m[2] = -y * s + k * z * x;
    m[4] = -z * s + k * x * y;
    m[5] = y * y * k + c;
    m[6] = s * x + k * z * y;
    m[8] = s * y + k * x * z;
    m[9] = -x * s + k * y * z;
    m[10] = z * z * k + c;
    m[15] = 1.0f;
}

void YLMatrix4::reflection(const YLVector3& n, const YLVector3& p)
{
    const float dot = (p.x * n.x + n.y * p.y) + n.z * p.z;
    const float d = dot + dot;
    const float v[3] = {n.x, n.y, n.z};
    std::memset(m, 0, sizeof m);
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            m[4 * c + r] = r == c ? (v[r] * -2.0f) * v[r] + 1.0f : (v[r] * -2.0f) * v[c];
    m[12] = d * n.x;
    m[13] = d * n.y;
    m[14] = d * n.z;
    m[15] = 1.0f;
}

void YLMatrix4::QRDecomposition(YLMatrix4& q, YLMatrix4& r) const
{
    YLMatrix4 w = *this; // this may be q or r
    YLMatrix4 product;
    product.identity();
    for (int k = 0; k < 3; k++) {
        float v[4] = {};
        float aa = 0.0f;
        for (int i = k; i < 4; i++) {
            v[i] = w.m[4 * k + i];
            aa += v[i] * v[i];
        }
        v[k] -= dsqrt(aa);
        float vv = 0.0f;
        for (int i = k; i < 4; i++)
            vv += v[i] * v[i];
        if (vv == 0.0f)
            continue; // the reflection is the identity
        for (int j = k; j < 4; j++) {
            float s = 0.0f;
            for (int i = k; i < 4; i++)
                s += v[i] * w.m[4 * j + i];
            const float f = (2.0f * s) / vv;
            for (int i = k; i < 4; i++)
                w.m[4 * j + i] -= f * v[i];
        }
        YLMatrix4 h;
        h.identity();
        for (int c = k; c < 4; c++)
            for (int i = k; i < 4; i++)
                h.m[4 * c + i] = (i == c ? 1.0f : 0.0f) - (2.0f * v[i] * v[c]) / vv;
        product.mul(&product, &h);
    }
    q = product;
    r = w;
}
