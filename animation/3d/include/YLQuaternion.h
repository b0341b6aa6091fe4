// The 3D extension's quaternions and the decomposition of affine matrices into translation,
// rotation and scale. The arithmetic is single precision; square roots, sines, cosines and
// inverse cosines are taken in double precision on the widened value and rounded back.
#pragma once

#include "YLMatrix4.h"

// x, y, z and the scalar part w; the identity rotation is (0, 0, 0, 1).
struct YLQuaternion {
    float x, y, z, w;

    // Writes all 16 elements of out. Read in the column-vector convention the matrix turns
    // points by the conjugate rotation (element 1 is 2(xy - zw)); fromYLMatrix4 is its inverse,
    // and every conversion between quaternions and matrices goes through this pair.
    void toYLMatrix4(YLMatrix4& out) const;
    // From the upper-left 3x3 part of m (not normalised; the rest of m is ignored).
    void fromYLMatrix4(const YLMatrix4& m);
    // The spherical interpolation from a to b at t along the shorter path (t is not clamped,
    // the result not renormalised); this may be a or b.
    void slerp(const YLQuaternion& a, const YLQuaternion& b, float t);
};
static_assert(sizeof(YLQuaternion) == 16);

// An affine matrix taken apart: translation t, rotation q, the scale k along x, y and z (the
// diagonal of the stretch factor) and the sign f of the 3x3 part's determinant (1 or -1).
struct _AffineParts {
    float t[3];
    YLQuaternion q;
    float k[3];
    float f;
};
static_assert(sizeof(_AffineParts) == 44);

// Fills every field of parts from m; m is not changed. translation(t) * toYLMatrix4(q) *
// diag(f k, 1) gives m back when its 3x3 part is a rotation times a diagonal scale.
void YLMatrixGL_decomposeAffine(const YLMatrix4& m, _AffineParts& parts);

// The polar decomposition A = Q S of the upper-left 3x3 part A of m (Q orthogonal, S
// symmetric), found by the scaled Newton iteration; q receives Q transposed (element 4r + c is
// Q[r][c]), s receives S, both padded to 4x4 with the identity's last row and column. m is the
// same on return as on entry. Returns the determinant the iteration found, 0 when the part was
// singular.
float polar_decomp(YLMatrix4& m, YLMatrix4& q, YLMatrix4& s);

// The orthogonal factor of a singular 3x3 matrix X whose adjoint transpose is C, into Q (which
// may be X).
void do_rank2(float X[3][3], float C[3][3], float Q[3][3]);
