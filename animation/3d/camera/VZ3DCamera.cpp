// Camera matrices: left- and right-handed look-at views, off-centre and field-of-view
// perspectives and orthographic projections (depth n .. f to 0 .. 1), and the stereo camera's
// two eyes.
#include "VZ3DCamera.h"

#include <cmath>
#include <cstring>

#include "math3d_util.h"

using vz3d::dsqrt;

namespace {

YLVector3 sub(const YLVector3& a, const YLVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
YLVector3 add(const YLVector3& a, const YLVector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
YLVector3 cross(const YLVector3& a, const YLVector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(const YLVector3& a, const YLVector3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// Scaled to length 1 when its length is not 0 (the stereo camera's rule; the same as
// YLVector3::normalize).
YLVector3 unit(YLVector3 v)
{
    v.normalize();
    return v;
}

// The view of the basis x, y, z at the eye.
void viewOf(
    YLMatrix4& m, const YLVector3& x, const YLVector3& y, const YLVector3& z, const YLVector3& eye)
{
    std::memset(m.m, 0, sizeof m.m);
    m.m[0] = x.x;
    m.m[4] = x.y;
    m.m[8] = x.z;
    m.m[12] = -dot(x, eye);
    m.m[1] = y.x;
    m.m[5] = y.y;
    m.m[9] = y.z;
    m.m[13] = -dot(y, eye);
    m.m[2] = z.x;
    m.m[6] = z.y;
    m.m[10] = z.z;
    m.m[14] = -dot(z, eye);
    m.m[15] = 1.0f;
}

} // namespace

void VZ3DCamera_lookAt(
    YLMatrix4& m, const YLVector3& eye, const YLVector3& at, const YLVector3& up, bool rightHanded)
{
    const YLVector3 z = unit(rightHanded ? sub(eye, at) : sub(at, eye));
    const YLVector3 x = unit(cross(up, z));
    const YLVector3 y = cross(z, x);
    viewOf(m, x, y, z, eye);
}

void VZ3DCamera_perspective(
    YLMatrix4& m, float l, float r, float b, float t, float n, float f, bool rightHanded)
{
    std::memset(m.m, 0, sizeof m.m);
    m.m[0] = (2.0f * n) / (r - l);
    m.m[5] = (2.0f * n) / (t - b);
    if (rightHanded) {
        m.m[8] = (l + r) / (r - l);
        m.m[9] = (b + t) / (t - b);
        m.m[10] = f / (n - f);
        m.m[11] = -1.0f;
    } else {
        m.m[8] = (l + r) / (l - r);
        m.m[9] = (b + t) / (b - t);
        m.m[10] = f / (f - n);
        m.m[11] = 1.0f;
    }
    m.m[14] = (n * f) / (n - f);
}

void VZ3DCamera_perspectiveFov(
    YLMatrix4& m, float fovY, float aspect, float n, float f, bool rightHanded)
{
    const float ys = static_cast<float>(std::tan(static_cast<double>(fovY * -0.5f + 1.57079637f)));
    std::memset(m.m, 0, sizeof m.m);
    m.m[0] = ys / aspect;
    m.m[5] = ys;
    if (rightHanded) {
        m.m[10] = f / (n - f);
        m.m[11] = -1.0f;
        m.m[14] = (n * f) / (n - f);
    } else {
        m.m[10] = f / (f - n);
        m.m[11] = 1.0f;
        m.m[14] = -(n * f) / (f - n);
    }
}

void VZ3DCamera_ortho(
    YLMatrix4& m, float l, float r, float b, float t, float n, float f, bool rightHanded)
{
    std::memset(m.m, 0, sizeof m.m);
    m.m[0] = 2.0f / (r - l);
    m.m[5] = 2.0f / (t - b);
    m.m[10] = rightHanded ? 1.0f / (n - f) : 1.0f / (f - n);
    m.m[12] = (l + r) / (l - r);
    m.m[13] = (b + t) / (b - t);
    m.m[14] = n / (n - f);
    m.m[15] = 1.0f;
}

void VZ3DCamera3DDisplay::projectionPerspective(
    float l, float r, float b, float t, float n, float f)
{
    const float shift = ((eyeSeparation * 0.5f) * n) / focalLength;
    VZ3DCamera_perspective(projection, l + shift, r + shift, b, t, n, f, false);
    VZ3DCamera_perspective(rightProjection, l - shift, r - shift, b, t, n, f, false);
}

void VZ3DCamera3DDisplay::projectionPerspectiveRH(
    float l, float r, float b, float t, float n, float f)
{
    const float shift = ((eyeSeparation * 0.5f) * n) / focalLength;
    VZ3DCamera_perspective(projection, l + shift, r + shift, b, t, n, f, true);
    VZ3DCamera_perspective(rightProjection, l - shift, r - shift, b, t, n, f, true);
}

void VZ3DCamera3DDisplay::projectionPerspectiveFov(float fovY, float aspect, float n, float f)
{
    const float top
        = static_cast<float>(static_cast<double>(n) * std::tan(static_cast<double>(0.5f * fovY)));
    projectionPerspective(-aspect * top, aspect * top, -top, top, n, f);
}

void VZ3DCamera3DDisplay::projectionPerspectiveFovRH(float fovY, float aspect, float n, float f)
{
    const float top
        = static_cast<float>(static_cast<double>(n) * std::tan(static_cast<double>(0.5f * fovY)));
    projectionPerspectiveRH(-aspect * top, aspect * top, -top, top, n, f);
}

namespace {

void stereoViews(VZ3DCamera3DDisplay& c, const YLVector3& eye, const YLVector3& at,
    const YLVector3& up, bool rightHanded)
{
    const YLVector3 d = sub(at, eye);
    YLVector3 s = rightHanded ? cross(d, up) : cross(up, d);
    const float len = dsqrt(dot(s, s));
    if (len != 0.0f)
        s = {s.x / len, s.y / len, s.z / len};
    const float half = c.eyeSeparation * 0.5f;
    const YLVector3 o{s.x * half, s.y * half, s.z * half};
    for (int k = 0; k < 2; k++) {
        const YLVector3 e = k == 0 ? sub(eye, o) : add(eye, o);
        const YLVector3 a = k == 0 ? sub(at, o) : add(at, o);
        const YLVector3 z = unit(rightHanded ? sub(e, a) : sub(a, e));
        const YLVector3 x = unit(cross(up, z));
        const YLVector3 y = cross(z, x);
        viewOf(k == 0 ? c.view : c.rightView, x, y, z, e);
    }
}

} // namespace

void VZ3DCamera3DDisplay::viewLookAt(const YLVector3& eye, const YLVector3& at, const YLVector3& up)
{
    stereoViews(*this, eye, at, up, false);
}

void VZ3DCamera3DDisplay::viewLookAtRH(
    const YLVector3& eye, const YLVector3& at, const YLVector3& up)
{
    stereoViews(*this, eye, at, up, true);
}
