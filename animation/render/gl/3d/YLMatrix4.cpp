// 4x4 matrices, bounding spheres and projected boxes of the GL renderer.
#include "YLMatrix4.h"

#include <cmath>
#include <cstring>

// Builds and multiplies column-major matrices, where element 4 * column + row holds a cell and 12
// to 14 hold the translation, and derives bounds from points. The matrix builders overwrite the
// whole object, so transforms are combined through mul rather than by calling one builder after
// another. Angles pass through YLMatrix4_radians and YLMatrix4_sinCos before rotatez stores them.
// Corners laid out by VZGLBox_getBounding can go on to VZGLBox_projection, which takes them
// through three matrices to a clamped pixel rectangle. Nothing is shared between calls except what
// the caller passes in.
void YLMatrix4::identity()
{
    std::memset(m, 0, sizeof m);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Stores a * b, so on a column vector b acts first and a second. A null operand leaves this matrix
// as it was.
void YLMatrix4::mul(const YLMatrix4* a, const YLMatrix4* b)
{
    if (a == nullptr || b == nullptr)
        return;
    // The product is gathered apart because a or b may be this very matrix.
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a->m[4 * k + row] * b->m[4 * c + k];
            r[4 * c + row] = sum;
        }
    std::memcpy(m, r, sizeof m);
}

void YLMatrix4::mulColumnVec3(YLVector3* out, const YLVector3* in) const
{
    if (out == nullptr || in == nullptr)
        return;
    // The copy lets out and in be the same vector.
    const YLVector3 p = *in;
    out->x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    out->y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    out->z = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
}

void YLMatrix4::rotatez(float degrees)
{
    float s, c;
    YLMatrix4_sinCos(YLMatrix4_radians(degrees), &s, &c);
    std::memset(m, 0, sizeof m);
    m[0] = m[5] = c;
    m[1] = s;
    m[4] = -s;
    m[10] = m[15] = 1.0f;
}

// Maps x and y to -1..1 and z to 0..1. With left 0 and right 200, m[0] is 0.01 and m[12] is -1, so
// x = 200 gives 1. Each pair of bounds must differ, since their difference is a divisor.
void YLMatrix4::orthoLH(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    std::memset(m, 0, sizeof m);
    m[0] = 2.0f / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[10] = 1.0f / (farZ - nearZ);
    m[12] = (left + right) / (left - right);
    m[13] = (top + bottom) / (bottom - top);
    m[14] = nearZ / (nearZ - farZ);
    m[15] = 1.0f;
}

float YLMatrix4_radians(float degrees)
{
    // Whole turns come off one at a time; an angle far out (where a float step of 360 would
    // change nothing, or never end) loses them all at once, and one without a value is 0.
    if (!std::isfinite(degrees))
        degrees = 0.0f;
    // fmod keeps the sign, so the loops below still bring a negative remainder up: -370 becomes
    // -10, then 350. Up to this limit they need at most 100 steps.
    if (std::fabs(degrees) > 36000.0f)
        degrees = std::fmod(degrees, 360.0f);
    while (degrees >= 360.0f)
        degrees -= 360.0f;
    while (degrees < 0.0f)
        degrees += 360.0f;
    return degrees * 0.017453292f;
}

void YLMatrix4_sinCos(float radians, float* sine, float* cosine)
{
    *sine = float(std::sin(double(radians)));
    *cosine = float(std::cos(double(radians)));
}

// Centres the sphere on the points' bounding box, then reaches to the farthest point. It can
// exceed the smallest sphere: (0,0,0), (4,0,0), (2,2,0) give centre (2,1,0) and radius 2.24,
// though 2 would do. The stride is in bytes.
void VZGLSphere_calcLoose(VZGLSphere* sphere, const float* points, int32_t count, int32_t stride)
{
    float lo[3] = {1e8f, 1e8f, 1e8f}, hi[3] = {-1e8f, -1e8f, -1e8f};
    auto point = [&](int32_t i) {
        return reinterpret_cast<const float*>(
            reinterpret_cast<const uint8_t*>(points) + size_t(i) * size_t(stride));
    };
    for (int32_t i = 0; i < count; ++i) {
        const float* p = point(i);
        for (int k = 0; k < 3; ++k) {
            if (p[k] < lo[k])
                lo[k] = p[k];
            if (p[k] > hi[k])
                hi[k] = p[k];
        }
    }
    if (count <= 0) {
        *sphere = VZGLSphere{0, 0, 0, 0};
        return;
    }
    sphere->x = (lo[0] + hi[0]) * 0.5f;
    sphere->y = (lo[1] + hi[1]) * 0.5f;
    sphere->z = (lo[2] + hi[2]) * 0.5f;
    float largest = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const float* p = point(i);
        const float dx = p[0] - sphere->x, dy = p[1] - sphere->y, dz = p[2] - sphere->z;
        // Squared distances are compared, so a single root at the end is enough.
        const float d = dx * dx + dy * dy + dz * dz;
        if (d > largest)
            largest = d;
    }
    sphere->radius = float(std::sqrt(double(largest)));
}

// reach-kept: 3D box service; no renderer path culls by boxes
void VZGLBox_getBounding(VZGLBox* box, const YLAABB* b)
{
    const YLVector3 corners[8] = {{b->minX, b->minY, b->minZ}, {b->maxX, b->minY, b->minZ},
        {b->minX, b->maxY, b->minZ}, {b->minX, b->minY, b->maxZ}, {b->maxX, b->maxY, b->minZ},
        {b->maxX, b->minY, b->maxZ}, {b->minX, b->maxY, b->maxZ}, {b->maxX, b->maxY, b->maxZ}};
    std::memcpy(box->corners, corners, sizeof corners);
}

namespace {

void project(const YLMatrix4* m, float* p)
{
    const float x = p[0], y = p[1], z = p[2];
    float o[4];
    for (int r = 0; r < 4; ++r)
        o[r] = m->m[r] * x + m->m[4 + r] * y + m->m[8 + r] * z + m->m[12 + r];
    // A zero w leaves the point undivided.
    if (o[3] != 0.0f) {
        o[0] /= o[3];
        o[1] /= o[3];
        o[2] /= o[3];
    }
    p[0] = o[0];
    p[1] = o[1];
    p[2] = o[2];
}

int32_t clampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// Truncated toward zero, held within 32 bits.
int32_t truncated(float v)
{
    // Written as a negation so that NaN lands here too and becomes 0. Converting an out-of-range
    // float to int is undefined, hence both limits.
    if (!(v > -2147483520.0f))
        return v != v ? 0 : INT32_MIN;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    return int32_t(v);
}

} // namespace

// reach-kept: 3D box service; no renderer path culls by boxes
void VZGLBox_projection(const VZGLBox* box, const YLMatrix4* m1, const YLMatrix4* m2,
    const YLMatrix4* m3, const YLRect* view, YLRect* out)
{
    const float w = float(view->xmax), h = float(view->ymax);
    float minX = 2147418112.0f, minY = 2147418112.0f;
    float maxX = -2147418112.0f, maxY = -2147418112.0f;
    for (const YLVector3& c : box->corners) {
        float p[3] = {c.x, c.y, c.z};
        project(m1, p);
        project(m2, p);
        project(m3, p);
        // Moves -1..1 to 0..2, which is why the divisor below is 40 rather than 20.
        const float sx = p[0] + 1.0f, sy = p[1] + 1.0f;
        minX = sx < minX ? sx : minX;
        maxX = sx > maxX ? sx : maxX;
        minY = sy < minY ? sy : minY;
        maxY = sy > maxY ? sy : maxY;
    }
    const int32_t wp = view->xmax / 20, hp = view->ymax / 20;
    out->xmin = clampTo(truncated(w * minX / 40.0f), wp);
    // The y axis flips, so the top edge comes from the largest y: with ymax 2000 and maxY 1.5,
    // (4000 - 3000) / 40 is row 25 of 100.
    out->ymin = clampTo(truncated((2.0f * h - h * maxY) / 40.0f), hp);
    out->xmax = clampTo(truncated(w * maxX / 40.0f), wp);
    out->ymax = clampTo(truncated((2.0f * h - h * minY) / 40.0f), hp);
}
