// The small 3D mathematics of the GL renderer: the column-major 4x4 float matrix (points are
// column vectors, the translation at indices 12, 13, 14) with its product, point transform,
// rotation about Z and left-handed orthographic projection; a loose bounding sphere of points;
// the eight corners of a box and the pixel rectangle its projection covers; angles in degrees
// as the renderer normalises them.
#pragma once

#include <cstdint>

#include "YLGeometry.h"

struct YLVector3 {
    float x, y, z;

    // Scales the vector to length 1; a zero vector stays as it is. (The 3D extension's
    // operations on these types, animation/3d, define this and the ones marked below.)
    void normalize();
};

struct YLAABB {
    float minX, minY, minZ;
    float maxX, maxY, maxZ;
};

struct YLMatrix4 {
    float m[16];

    // this := a * b, every term computed before any is stored (this may be a or b); nothing
    // when a or b is null.
    void mul(const YLMatrix4* a, const YLMatrix4* b);
    // out := (M (in, 1)).xyz without the division by w (out may be in); nothing for nulls.
    void mulColumnVec3(YLVector3* out, const YLVector3* in) const;
    // A rotation about Z by the angle in degrees.
    void rotatez(float degrees);
    // The left-handed off-centre orthographic projection, depth to 0..1.
    void orthoLH(float left, float right, float bottom, float top, float nearZ, float farZ);
    void identity();

    // The 3D extension's operations (animation/3d). The rotation by the angle in radians about
    // the axis, which is not normalised (right-handed in the column-vector convention).
    void rotateAxis(float angle, const YLVector3& axis);
    // The mirror transform in the plane through p with the unit normal n.
    void reflection(const YLVector3& n, const YLVector3& p);
    // this = q * r, q orthogonal (a product of Householder reflections) and r upper triangular
    // with a non-negative diagonal in its first three places; this is not changed.
    void QRDecomposition(YLMatrix4& q, YLMatrix4& r) const;
};
static_assert(sizeof(YLMatrix4) == 64);

struct VZGLSphere {
    float x, y, z, radius;
};

struct VZGLBox {
    YLVector3 corners[8];
};

// An angle in degrees brought into 0..360 and turned into radians (single precision); a
// non-finite angle counts as 0.
float YLMatrix4_radians(float degrees);
// Sine and cosine of radians, computed in double precision and rounded to float.
void YLMatrix4_sinCos(float radians, float* sine, float* cosine);

// The centre of the points' extent and the distance to the farthest point; `stride` bytes
// between the starts of consecutive points (3 floats each).
void VZGLSphere_calcLoose(VZGLSphere* sphere, const float* points, int32_t count, int32_t stride);
// Corners in the order (min, min, min), (max, min, min), (min, max, min), (min, min, max),
// (max, max, min), (max, min, max), (min, max, max), (max, max, max).
void VZGLBox_getBounding(VZGLBox* box, const YLAABB* bounds);
// The pixel rectangle (y downwards) covered by the corners through m1, m2 and m3 in turn (each
// followed by the division by w unless w is 0), clamped to the viewport, whose size in twips
// is the view rectangle's xmax and ymax.
void VZGLBox_projection(const VZGLBox* box, const YLMatrix4* m1, const YLMatrix4* m2,
    const YLMatrix4* m3, const YLRect* view, YLRect* out);
