// The math classes of vz3d.geom: Vector3, Quaternion, AABB, Matrix3D and Matrix3DInterpolation.
// Numbers cross as floats (HNValue_getFloat in, HNValue_setFloat out); methods called on another
// class, with too few arguments or with operands of the wrong class change nothing and leave
// their result undefined; every popped object is released before a method returns.
#include <cmath>
#include <cstring>
#include <new>

#include "HNPlayer.h"
#include "VZ3DScript.h"
#include "math3d_util.h"
#include "vz3d_classes.h"

using vz3d::dcos;
using vz3d::dsin;
using vz3d::dsqrt;

// Each of these tables gives the instance size and leaves the six other hooks null. Its address
// also serves as the class tag that the _of functions compare, so every class needs a table of its
// own, even if two would have equal contents.
const HNObjectOps HNObjectVZ3DVector3_ops
    = {sizeof(HNObjectVZ3DVector3), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps HNObjectVZ3DQuaternion_ops
    = {sizeof(HNObjectVZ3DQuaternion), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps HNObjectVZ3DAABB_ops
    = {sizeof(HNObjectVZ3DAABB), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps HNObjectVZ3DMatrix3D_ops
    = {sizeof(HNObjectVZ3DMatrix3D), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps HNObjectVZ3DMatrix3DInterpolation_ops
    = {sizeof(HNObjectVZ3DMatrix3DInterpolation), nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr};

// The cast is allowed only when ops points at exactly this class's table. Null and objects of
// other classes both give nullptr, so callers need a single check for a missing and a mistyped
// argument.
HNObjectVZ3DVector3* HNObjectVZ3DVector3_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DVector3_ops ? static_cast<HNObjectVZ3DVector3*>(o)
                                                              : nullptr;
}
HNObjectVZ3DQuaternion* HNObjectVZ3DQuaternion_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DQuaternion_ops
        ? static_cast<HNObjectVZ3DQuaternion*>(o)
        : nullptr;
}
HNObjectVZ3DAABB* HNObjectVZ3DAABB_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DAABB_ops ? static_cast<HNObjectVZ3DAABB*>(o)
                                                           : nullptr;
}
// Unlike the other _of functions this returns the embedded native matrix, not the script object
// around it. Code that needs the object itself must test ops and cast, as matrixConstruct does.
VZ3DMatrix3D* HNObjectVZ3DMatrix3D_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DMatrix3D_ops
        ? &static_cast<HNObjectVZ3DMatrix3D*>(o)->native
        : nullptr;
}

namespace {

HNObjectVZ3DMatrix3DInterpolation* interpolationOf(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DMatrix3DInterpolation_ops
        ? static_cast<HNObjectVZ3DMatrix3DInterpolation*>(o)
        : nullptr;
}

// The popped object arguments of one call, released when the call ends.
struct Popped {
    // Room for three objects, the number that matrixDecompose pops. pop does not check the bound,
    // so a method that takes more object arguments needs a larger array here.
    HNObject* objects[3] = {};
    int n = 0;
    HNObject* pop(HNActionStackFrame* f)
    {
        // The raw pointer handed back may be used only while this Popped is alive. Methods
        // therefore declare it at function scope and finish all reads and writes of the operands
        // before returning.
        HNObject* o = HNActionStackFrame_popObject(f);
        objects[n++] = o;
        return o;
    }
    ~Popped()
    {
        // Objects are released whatever their class, so the early returns for a wrong operand need
        // no cleanup of their own. A copy of this struct would release the same references a
        // second time, so it must stay a plain local.
        for (int i = 0; i < n; i++)
            HNObject_unref(objects[i]);
    }
};

float popFloat(HNActionStackFrame* f) { return HNActionStackFrame_popFloat(f); }

void setFloat(HNValue* result, float v, HNObject* self)
{
    // A null result is skipped. The machine is taken from self, so self must be a valid object by
    // the time a value is written; callers have already checked its class.
    if (result != nullptr)
        HNValue_setFloat(result, v, self->machine);
}

// A Matrix3D set up as its constructor leaves it.
void clearMatrix(HNObjectVZ3DMatrix3D* m)
{
    ::new (&m->native) VZ3DMatrix3D();
    // These assignments come after the placement new because that starts the native matrix afresh.
    // From here on the rule is that a nonzero identity flag means the elements really are the
    // identity; a zero flag promises nothing about them.
    m->native.owner = m;
    m->native.matrix.identity();
    m->native.identity = 1;
}

void identityParts(_AffineParts& p)
{
    // The initialisers are positional: zero translation t, the unit quaternion q, scale k of one
    // and factor f of 1. They must stay in step with the field order of _AffineParts.
    p = _AffineParts{{0, 0, 0}, YLQuaternion{0, 0, 0, 1}, {1, 1, 1}, 1.0f};
}

// ---- float properties

// The float fields of an object of one class, counted from its first (null on another class).
float* vector3Fields(HNObject* o)
{
    HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(o);
    // Callers index from this address, so x, y and z have to be adjacent floats declared in that
    // order. Reordering them in the class would silently swap the script properties.
    return v != nullptr ? &v->x : nullptr;
}
float* quaternionFields(HNObject* o)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(o);
    // The same layout rule holds here for x, y, z, w, which the property table reads as indices 0
    // to 3.
    return q != nullptr ? &q->x : nullptr;
}
float* aabbFields(HNObject* o)
{
    HNObjectVZ3DAABB* b = HNObjectVZ3DAABB_of(o);
    // The index order is all minimums, then all maximums: xmin 0, ymin 1, zmin 2, xmax 3, ymax 4,
    // zmax 5.
    return b != nullptr ? &b->xmin : nullptr;
}
float* matrixElements(HNObject* o)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(o);
    // Reading elements needs no look at the identity flag, since a flagged matrix also holds the
    // identity's elements.
    return m != nullptr ? m->matrix.m : nullptr;
}

// The default hook of floatSet, for classes that keep no state derived from their fields.
void unchanged(HNObject*) { }
// A matrix written element by element is no longer known to be the identity.
void matrixWritten(HNObject* o) { HNObjectVZ3DMatrix3D_of(o)->identity = 0; }

// The methods here return how many arguments they left on the stack: count if none was popped,
// count - 1 after one pop, 0 when all were taken. A getter pops nothing, so it returns 0 after a
// read only because it expects no arguments.
template <float* (*Fields)(HNObject*), int Field>
int32_t floatGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    if (float* e = Fields(self)) {
        setFloat(r, e[Field], self);
        return 0;
    }
    return count;
}
// Without an argument the field becomes 0; `Written` runs once the field holds its value.
template <float* (*Fields)(HNObject*), int Field, void (*Written)(HNObject*) = unchanged>
int32_t floatSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    float* e = Fields(self);
    if (e == nullptr)
        return count;
    // The class check comes before the pop, so a setter called on another class leaves its
    // argument on the stack and can report it as unconsumed.
    e[Field] = count >= 1 ? popFloat(f) : 0.0f;
    // Written may dereference its object without a check because Fields has just accepted self;
    // matrixWritten relies on this.
    Written(self);
    return count >= 1 ? count - 1 : 0;
}

// ---- Vector3

int32_t vector3Construct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(self);
    if (!construct || v == nullptr)
        return count;
    // Defaults are stored before the argument count is looked at. Only exactly three arguments are
    // taken: with two the vector stays (0, 0, 0) and both remain on the stack.
    v->x = v->y = v->z = 0;
    if (count != 3)
        return count;
    v->x = popFloat(f);
    v->y = popFloat(f);
    v->z = popFloat(f);
    return 0;
}

YLVector3 value(const HNObjectVZ3DVector3* v) { return {v->x, v->y, v->z}; }
void store(HNObjectVZ3DVector3* v, const YLVector3& r)
{
    v->x = r.x;
    v->y = r.y;
    v->z = r.z;
}

// 0 add, 1 subtract, 2 the cross product.
template <int Op>
int32_t vector3Binary(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    // The object called on is only the destination: add stores a + b and does not include the old
    // value of v. With a = (1, 2, 3) and b = (4, 5, 6), v becomes (5, 7, 9) whatever it held
    // before.
    HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(self);
    if (v == nullptr || count != 2)
        return count;
    Popped p;
    HNObjectVZ3DVector3* a = HNObjectVZ3DVector3_of(p.pop(f));
    HNObjectVZ3DVector3* b = HNObjectVZ3DVector3_of(p.pop(f));
    if (a == nullptr || b == nullptr)
        return 0;
    // The whole result is built as a temporary before store writes any field, so v may be the same
    // object as a or b. Writing the cross product field by field would read components that were
    // already replaced.
    if (Op == 0)
        store(v, {a->x + b->x, a->y + b->y, a->z + b->z});
    else if (Op == 1)
        store(v, {a->x - b->x, a->y - b->y, a->z - b->z});
    else
        store(v, {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x});
    return 0;
}

int32_t vector3Dot(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    // Takes the first argument only and reports the others as left over, unlike add, sub and
    // cross, which refuse any count but two.
    HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(self);
    if (v == nullptr || count == 0)
        return count;
    Popped p;
    if (HNObjectVZ3DVector3* o = HNObjectVZ3DVector3_of(p.pop(f)))
        setFloat(r, (v->x * o->x + v->y * o->y) + v->z * o->z, self);
    return count - 1;
}

int32_t vector3Mul(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(self);
    if (v == nullptr || count == 0)
        return count;
    // Scales in place, unlike the two-operand methods, which overwrite their object with a result
    // built from the arguments.
    const float s = popFloat(f);
    v->x *= s;
    v->y *= s;
    v->z *= s;
    return count - 1;
}

int32_t vector3Normalize(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(self)) {
        // Works on a YLVector3 copy so that the library's own normalize decides the result,
        // including the one for a zero vector.
        YLVector3 n = value(v);
        n.normalize();
        store(v, n);
    }
    return count;
}

template <bool Squared>
int32_t vector3Length(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    if (HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(self)) {
        // For (3, 4, 0) the sum is 25, so squaredLength gives 25 and length gives 5. The squared
        // form avoids the square root when lengths are only compared.
        const float sum = (v->x * v->x + v->y * v->y) + v->z * v->z;
        setFloat(r, Squared ? sum : dsqrt(sum), self);
    }
    return count;
}

// ---- Quaternion

int32_t quaternionConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self);
    if (!construct || q == nullptr)
        return count;
    // The default is (0, 0, 0, 1), the quaternion of no rotation, and not all zeros. It stays in
    // place unless exactly four arguments are given.
    q->x = q->y = q->z = 0;
    q->w = 1;
    if (count != 4)
        return count;
    q->x = popFloat(f);
    q->y = popFloat(f);
    q->z = popFloat(f);
    q->w = popFloat(f);
    return 0;
}

YLQuaternion value(const HNObjectVZ3DQuaternion* q) { return {q->x, q->y, q->z, q->w}; }
void store(HNObjectVZ3DQuaternion* q, const YLQuaternion& v)
{
    q->x = v.x;
    q->y = v.y;
    q->z = v.z;
    q->w = v.w;
}

// 0 add, 1 subtract, 2 the Hamilton product.
template <int Op>
int32_t quaternionBinary(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self);
    if (q == nullptr || count != 2)
        return count;
    Popped p;
    HNObjectVZ3DQuaternion* a = HNObjectVZ3DQuaternion_of(p.pop(f));
    HNObjectVZ3DQuaternion* b = HNObjectVZ3DQuaternion_of(p.pop(f));
    if (a == nullptr || b == nullptr)
        return 0;
    // The result is collected in r and stored at the end because q may also be a or b, and each
    // product component reads all the others.
    YLQuaternion r;
    if (Op == 0) {
        r = {a->x + b->x, a->y + b->y, a->z + b->z, a->w + b->w};
    } else if (Op == 1) {
        r = {a->x - b->x, a->y - b->y, a->z - b->z, a->w - b->w};
    } else {
        // The order of operands matters: a = (1, 0, 0, 0) times b = (0, 1, 0, 0) gives z = 1
        // through a->x * b->y, while the swapped product gives z = -1.
        r.x = ((a->w * b->x + b->w * a->x) + a->y * b->z) - a->z * b->y;
        r.y = ((a->w * b->y + b->w * a->y) + a->z * b->x) - a->x * b->z;
        r.z = ((a->w * b->z + b->w * a->z) + a->x * b->y) - a->y * b->x;
        r.w = a->w * b->w - ((a->x * b->x + a->y * b->y) + a->z * b->z);
    }
    store(q, r);
    return 0;
}

int32_t quaternionSlerp(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self);
    if (q == nullptr || count != 3)
        return count;
    Popped p;
    HNObjectVZ3DQuaternion* a = HNObjectVZ3DQuaternion_of(p.pop(f));
    HNObjectVZ3DQuaternion* b = HNObjectVZ3DQuaternion_of(p.pop(f));
    // Popped before the operands are checked, so that returning 0 is right on every path: all
    // three arguments are gone from the stack even when nothing is stored.
    const float t = popFloat(f);
    if (a != nullptr && b != nullptr) {
        YLQuaternion r{};
        r.slerp(value(a), value(b), t);
        store(q, r);
    }
    return 0;
}

int32_t quaternionDot(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self);
    if (q == nullptr || count == 0)
        return count;
    Popped p;
    if (HNObjectVZ3DQuaternion* o = HNObjectVZ3DQuaternion_of(p.pop(f)))
        setFloat(r, ((q->x * o->x + q->y * o->y) + q->z * o->z) + q->w * o->w, self);
    return count - 1;
}

float magnitude(const HNObjectVZ3DQuaternion* q)
{
    return dsqrt(((q->w * q->w + q->x * q->x) + q->y * q->y) + q->z * q->z);
}

int32_t quaternionMagnitude(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    if (HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self))
        setFloat(r, magnitude(q), self);
    return count;
}

int32_t quaternionConjugate(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // Only the vector part changes sign. This is the inverse rotation for a unit quaternion; for
    // any other length the inverse would also need a division by the squared magnitude.
    if (HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self)) {
        q->x = -q->x;
        q->y = -q->y;
        q->z = -q->z;
    }
    return count;
}

int32_t quaternionNormalize(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self);
    if (q == nullptr)
        return count;
    // The length is computed once, before any field changes, so that all four are divided by the
    // same number. An all-zero quaternion has length 0 and is left as it is, which avoids a
    // division by zero.
    const float n = magnitude(q);
    if (n != 0.0f) {
        q->x /= n;
        q->y /= n;
        q->z /= n;
        q->w /= n;
    }
    return count;
}

int32_t quaternionFromAxisAngle(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self);
    if (q == nullptr || count != 2)
        return count;
    Popped p;
    HNObjectVZ3DVector3* axis = HNObjectVZ3DVector3_of(p.pop(f));
    const float angle = popFloat(f);
    if (axis != nullptr) {
        // The axis is normalized in a copy, so the script's vector keeps its length. A unit axis
        // is what makes the result a unit quaternion: sin² of the half angle times 1, plus cos²,
        // is 1.
        YLVector3 a = value(axis);
        a.normalize();
        const float h = angle * 0.5f;
        const float s = dsin(h);
        q->x = s * a.x;
        q->y = s * a.y;
        q->z = s * a.z;
        q->w = dcos(h);
    }
    return 0;
}

template <bool From>
int32_t quaternionMatrix(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(self);
    if (q == nullptr || count == 0)
        return count;
    Popped p;
    if (VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(p.pop(f))) {
        // With From the argument matrix is the source and q receives the rotation. Otherwise q is
        // the source and the argument is written to, which is why its identity flag has to be
        // cleared.
        if (From) {
            YLQuaternion r{};
            r.fromYLMatrix4(m->matrix);
            store(q, r);
        } else {
            value(q).toYLMatrix4(m->matrix);
            m->identity = 0;
        }
    }
    return count - 1;
}

// ---- AABB

int32_t aabbConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    HNObjectVZ3DAABB* b = HNObjectVZ3DAABB_of(self);
    if (construct && b != nullptr) {
        // An inverted box stands for an empty one: each minimum lies above its maximum.
        // aabbIntersect finds it apart from any box of ordinary coordinates, since its xmax of
        // -1e8 is below their xmin.
        b->xmin = b->ymin = b->zmin = 1e8f;
        b->xmax = b->ymax = b->zmax = -1e8f;
    }
    return count;
}

int32_t aabbTransform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DAABB* b = HNObjectVZ3DAABB_of(self);
    if (b == nullptr || count == 0)
        return count;
    Popped p;
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(p.pop(f));
    // An identity matrix would give back the same box, so the work is skipped. The argument has
    // been popped either way, hence count - 1.
    if (m == nullptr || m->identity)
        return count - 1;
    const float* e = m->matrix.m;
    // Both corners are copied first because each output axis depends on all three input axes.
    const float lo[3] = {b->xmin, b->ymin, b->zmin}, hi[3] = {b->xmax, b->ymax, b->zmax};
    float outLo[3], outHi[3];
    for (int i = 0; i < 3; i++) {
        // Each output axis starts at the translation and adds, per input axis, the smaller product
        // to the low end and the larger to the high end. This gives the box around all eight
        // transformed corners without visiting them. With a factor of -2, a translation of 10 and
        // an x range of 1 to 3, the products are -2 and -6, so the range becomes 4 to 8. The
        // bottom row of the matrix is not used.
        float mn = e[12 + i], mx = e[12 + i];
        for (int axis = 0; axis < 3; axis++) {
            const float a = e[4 * axis + i] * lo[axis], c = e[4 * axis + i] * hi[axis];
            mn += a < c ? a : c;
            mx += a > c ? a : c;
        }
        outLo[i] = mn;
        outHi[i] = mx;
    }
    b->xmin = outLo[0];
    b->ymin = outLo[1];
    b->zmin = outLo[2];
    b->xmax = outHi[0];
    b->ymax = outHi[1];
    b->zmax = outHi[2];
    return count - 1;
}

int32_t aabbIntersect(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    HNObjectVZ3DAABB* b = HNObjectVZ3DAABB_of(self);
    if (b == nullptr || count == 0)
        return count;
    Popped p;
    if (HNObjectVZ3DAABB* o = HNObjectVZ3DAABB_of(p.pop(f))) {
        // The boxes are apart if a gap exists on at least one axis. The comparisons are strict, so
        // touching boxes count as intersecting: an xmax of 2 against an xmin of 2 gives true.
        const bool apart = b->xmax < o->xmin || b->xmin > o->xmax || b->ymax < o->ymin
            || b->ymin > o->ymax || b->zmax < o->zmin || b->zmin > o->zmax;
        if (r != nullptr)
            HNValue_setBoolean(r, apart ? 0 : 1);
    }
    return count - 1;
}

// ---- Matrix3D

int32_t matrixConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (construct && self != nullptr && self->ops == &HNObjectVZ3DMatrix3D_ops)
        clearMatrix(static_cast<HNObjectVZ3DMatrix3D*>(self));
    return count;
}

int32_t matrixIdentity(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // A set flag already guarantees identity elements, so there is nothing to rewrite in that
    // case.
    if (VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self))
        if (!m->identity) {
            m->matrix.identity();
            m->identity = 1;
        }
    return count;
}

// append (m applied after this: M = m M) or prepend (M = M m).
template <bool Append>
int32_t matrixCombine(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count == 0)
        return count;
    Popped p;
    VZ3DMatrix3D* o = HNObjectVZ3DMatrix3D_of(p.pop(f));
    // Combining with an identity changes nothing on either side, so m keeps its elements and its
    // flag.
    if (o == nullptr || o->identity)
        return count - 1;
    const YLMatrix4 other = o->matrix; // o may be this object
    // When m is the identity, both orders give just the other matrix. In the branches below
    // m->matrix is the destination and an operand of mul at once, so mul has to go on allowing
    // that.
    if (m->identity)
        m->matrix = other;
    else if (Append)
        m->matrix.mul(&other, &m->matrix);
    else
        m->matrix.mul(&m->matrix, &other);
    m->identity = 0;
    return count - 1;
}

template <bool Append>
int32_t matrixScale(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count != 3)
        return count;
    // Braced initialisers are evaluated left to right, so the pops fill x, y and z in order. The
    // same pops as arguments of a function call would have no fixed order.
    const float s[3] = {popFloat(f), popFloat(f), popFloat(f)};
    float* e = m->matrix.m;
    if (m->identity) {
        m->matrix.identity();
        e[0] = s[0];
        e[5] = s[1];
        e[10] = s[2];
    } else if (Append) {
        // Appending multiplies rows 0 to 2 of all four columns, so the translation is scaled too:
        // an x translation of 5 with a scale of 2 becomes 10.
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 3; r++)
                e[4 * c + r] *= s[r];
    } else {
        // Prepending multiplies columns 0 to 2 and leaves the translation column alone: an x
        // translation of 5 stays 5 under a scale of 2.
        for (int c = 0; c < 3; c++)
            for (int r = 0; r < 4; r++)
                e[4 * c + r] *= s[c];
    }
    m->identity = 0;
    return 0;
}

template <bool Append>
int32_t matrixRotation(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count != 2)
        return count;
    Popped p;
    HNObjectVZ3DVector3* axis = HNObjectVZ3DVector3_of(p.pop(f));
    const float angle = popFloat(f);
    if (axis == nullptr)
        return 0;
    YLMatrix4 rot;
    rot.rotateAxis(angle, value(axis));
    const float* R = rot.m; // R[r][c] is R[4c + r]
    float* e = m->matrix.m;
    if (m->identity) {
        m->matrix = rot;
    } else if (Append) { // rows 0..2 of every column: R M
        for (int c = 0; c < 4; c++) {
            // The three old values of the column are saved first, because each new row needs all
            // of them and the loop overwrites them in place.
            const float c0 = e[4 * c], c1 = e[4 * c + 1], c2 = e[4 * c + 2];
            for (int r = 0; r < 3; r++)
                e[4 * c + r] = (R[r] * c0 + R[4 + r] * c1) + R[8 + r] * c2;
        }
    } else { // columns 0..2: M R
        // Each new column mixes all three old ones, so the first twelve floats are copied before
        // any is written. Column 3 needs no work, as a rotation about the origin does not move it.
        float col[3][4];
        std::memcpy(col, e, sizeof col);
        for (int j = 0; j < 3; j++)
            for (int r = 0; r < 4; r++)
                e[4 * j + r]
                    = (R[4 * j] * col[0][r] + R[4 * j + 1] * col[1][r]) + R[4 * j + 2] * col[2][r];
    }
    m->identity = 0;
    return 0;
}

template <bool Append>
int32_t matrixTranslation(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count != 3)
        return count;
    const float t[3] = {popFloat(f), popFloat(f), popFloat(f)};
    float* e = m->matrix.m;
    if (m->identity) {
        m->matrix.identity();
        e[12] = t[0];
        e[13] = t[1];
        e[14] = t[2];
    } else if (Append) {
        // Adds t times the bottom row. For an affine matrix that row is 0, 0, 0, 1, so only the
        // translation column changes, by t itself; the general form also covers other bottom rows.
        // Row 3 is not written, so its value holds through the inner loop.
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 3; r++)
                e[4 * c + r] += t[r] * e[4 * c + 3];
    } else {
        // The offset passes through the matrix before it is added. With a uniform scale of 2,
        // prepending (3, 0, 0) adds 6 to e[12], whereas appending it adds 3.
        for (int r = 0; r < 4; r++)
            e[12 + r] += (t[0] * e[r] + t[1] * e[4 + r]) + t[2] * e[8 + r];
    }
    m->identity = 0;
    return 0;
}

int32_t matrixInverse(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count == 0)
        return count;
    Popped p;
    VZ3DMatrix3D* o = HNObjectVZ3DMatrix3D_of(p.pop(f));
    if (o == nullptr)
        return count - 1;
    bool ok = true;
    // An identity source is its own inverse, so both the elements and the flag can be set without
    // computing a determinant.
    if (o->identity) {
        m->matrix.identity();
        m->identity = 1;
    } else {
        const YLMatrix4 source = o->matrix; // o may be this object
        const float* e = source.m;
        // The six values are the 2x2 minors of columns 2 and 3, one for each pair of rows: a is
        // rows 2 and 3, b rows 1 and 3, g rows 1 and 2, pp rows 0 and 3, q rows 0 and 2, s rows 0
        // and 1. The determinant then expands down column 0 with alternating signs.
        const float a = e[10] * e[15] - e[11] * e[14], b = e[9] * e[15] - e[11] * e[13];
        const float g = e[9] * e[14] - e[10] * e[13], pp = e[15] * e[8] - e[11] * e[12];
        const float q = e[14] * e[8] - e[10] * e[12], s = e[13] * e[8] - e[9] * e[12];
        const float det = ((((e[5] * a - e[6] * b) + e[7] * g) * e[0]
                               - ((a * e[4] - e[6] * pp) + e[7] * q) * e[1])
                              + ((b * e[4] - e[5] * pp) + e[7] * s) * e[2])
            - ((g * e[4] - e[5] * q) + e[6] * s) * e[3];
        // Cleared for both outcomes. After a failed inversion the elements are the identity but
        // the flag is 0, which is allowed: later calls only take the general path instead of the
        // shortcut.
        m->identity = 0;
        // The limit is absolute, so small scales count as singular too. A uniform scale of 0.1 has
        // determinant 0.001 and is inverted; 0.05 has 0.000125, so m becomes the identity and the
        // script gets false.
        if (std::fabs(static_cast<double>(det)) < 0.0005) {
            m->matrix.identity();
            ok = false;
        } else {
            // The inverse's row r, column c is the cofactor of row c, column r over det.
            for (int row = 0; row < 4; row++)
                for (int col = 0; col < 4; col++)
                    m->matrix.m[4 * col + row] = vz3d::cofactor(e, col, row) / det;
        }
    }
    if (r != nullptr)
        HNValue_setBoolean(r, ok ? 1 : 0);
    return count - 1;
}

int32_t matrixTranspose(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || m->identity)
        return count;
    float* e = m->matrix.m;
    // Elements are stored by column, so the mirror of index 4c + r is 4r + c. These six pairs are
    // the ones off the diagonal; index 6 (row 2, column 1) pairs with 9 (row 1, column 2).
    for (const auto& [i, j] : {std::pair{1, 4}, {2, 8}, {3, 12}, {6, 9}, {7, 13}, {11, 14}}) {
        const float t = e[i];
        e[i] = e[j];
        e[j] = t;
    }
    return count;
}

int32_t matrixDecompose(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count != 3)
        return count;
    Popped p;
    // The three arguments are outputs, popped as scale, rotation, translation. All must have the
    // right class before any is written, so a bad call never leaves a partial result.
    HNObjectVZ3DVector3* scale = HNObjectVZ3DVector3_of(p.pop(f));
    HNObjectVZ3DQuaternion* rotation = HNObjectVZ3DQuaternion_of(p.pop(f));
    HNObjectVZ3DVector3* translation = HNObjectVZ3DVector3_of(p.pop(f));
    if (scale == nullptr || rotation == nullptr || translation == nullptr)
        return 0;
    _AffineParts parts;
    if (m->identity)
        identityParts(parts);
    else
        YLMatrixGL_decomposeAffine(m->matrix, parts);
    // Translation is stored last, so if a script passes one vector for both scale and translation
    // it ends up holding the translation.
    store(scale, {parts.k[0], parts.k[1], parts.k[2]});
    store(rotation, parts.q);
    store(translation, {parts.t[0], parts.t[1], parts.t[2]});
    return 0;
}

int32_t matrixMulVector3(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count != 2)
        return count;
    Popped p;
    HNObjectVZ3DVector3* out = HNObjectVZ3DVector3_of(p.pop(f));
    HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(p.pop(f));
    if (out == nullptr || v == nullptr)
        return 0;
    // The destination is the first argument and the input the second. The input is copied before
    // the store, so both may be the same vector.
    const float x = v->x, y = v->y, z = v->z;
    if (m->identity) {
        store(out, {x, y, z});
        return 0;
    }
    const float* e = m->matrix.m;
    // Treats v as a point with w = 1, so the translation is added. The bottom row is not evaluated
    // and there is no division by w: a projective matrix gives the undivided x, y and z.
    store(out,
        {((x * e[0] + y * e[4]) + z * e[8]) + e[12], ((x * e[1] + y * e[5]) + z * e[9]) + e[13],
            ((x * e[2] + y * e[6]) + z * e[10]) + e[14]});
    return 0;
}

int32_t matrixCopy(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(self);
    if (m == nullptr || count == 0)
        return count;
    Popped p;
    if (VZ3DMatrix3D* o = HNObjectVZ3DMatrix3D_of(p.pop(f))) {
        // Elements and flag are copied together, so a copy of an identity keeps the shortcuts and
        // the two never disagree.
        m->matrix = o->matrix;
        m->identity = o->identity;
    }
    return count - 1;
}

// ---- Matrix3DInterpolation

int32_t interpolationConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (HNObjectVZ3DMatrix3DInterpolation* i = interpolationOf(self); construct && i != nullptr) {
        // With both ends set to the identity, interpolate has valid parts to work with even before
        // setFrom or setTo is called.
        identityParts(i->from);
        identityParts(i->to);
    }
    return count;
}

template <bool From>
int32_t interpolationSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DMatrix3DInterpolation* i = interpolationOf(self);
    if (i == nullptr || count == 0)
        return count;
    Popped p;
    // The matrix is decomposed once, here, and only the parts are kept. Later changes to the
    // script's matrix therefore do not reach the interpolation until setFrom or setTo is called
    // again.
    if (VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(p.pop(f)))
        YLMatrixGL_decomposeAffine(m->matrix, From ? i->from : i->to);
    return count - 1;
}

int32_t interpolationInterpolate(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectVZ3DMatrix3DInterpolation* i = interpolationOf(self);
    if (i == nullptr || count != 2)
        return count;
    // The factor is the first argument and the output matrix the second. It is not clamped here,
    // so values outside 0 to 1 extrapolate the scale and the translation.
    const float t = popFloat(f);
    Popped p;
    VZ3DMatrix3D* out = HNObjectVZ3DMatrix3D_of(p.pop(f));
    if (out == nullptr)
        return 0;
    const _AffineParts &a = i->from, &b = i->to;
    YLMatrix4 result;
    result.identity();
    // Index 5k is the diagonal: 0, 5, 10. Each end's scale is multiplied by its own factor f
    // before blending. With f = 1 on both ends, scales of 1 and 3 at t = 0.25 give 0.75 + 0.75 =
    // 1.5.
    for (int k = 0; k < 3; k++)
        result.m[5 * k] = (a.f * a.k[k]) * (1.0f - t) + t * (b.f * b.k[k]);
    YLQuaternion turn{};
    turn.slerp(a.q, b.q, t);
    YLMatrix4 rotation;
    turn.toYLMatrix4(rotation);
    // Built from the right, as translation times rotation times scale, so a point is scaled first,
    // then turned, then moved. Changing the order of the two mul calls would rotate or scale the
    // translation.
    result.mul(&rotation, &result);
    YLMatrix4 move;
    move.identity();
    for (int k = 0; k < 3; k++)
        move.m[12 + k] = (1.0f - t) * a.t[k] + t * b.t[k];
    result.mul(&move, &result);
    out->matrix = result;
    out->identity = 0;
    return 0;
}

} // namespace

// Creates a vector from native code without going through vector3Construct, so the zero fields are
// set here. If no instance could be made, the null is passed on to the caller.
HNObject* HNObjectVZ3DVector3_new(HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    HNObject* o
        = HNObject_newInstance(&HNObjectVZ3DVector3_ops, vm->prototypes[kHNProtoVz3dVector3], vm);
    if (HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(o))
        v->x = v->y = v->z = 0;
    return o;
}

HNObject* HNObjectVZ3DMatrix3D_new(HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    HNObject* o
        = HNObject_newInstance(&HNObjectVZ3DMatrix3D_ops, vm->prototypes[kHNProtoVz3dMatrix3D], vm);
    // Without this step the native matrix would have no owner, no identity elements and no valid
    // flag, since matrixConstruct is not called on this path.
    if (o != nullptr)
        clearMatrix(static_cast<HNObjectVZ3DMatrix3D*>(o));
    return o;
}

namespace vz3d {

void addGeomClasses(HNObject* geom)
{
    // The method and property tables end with a null entry in place of a length, so new entries
    // must go before it.
    static const HNClassMethod vectorMethods[] = {{"add", vector3Binary<0>},
        {"sub", vector3Binary<1>}, {"dot", vector3Dot}, {"cross", vector3Binary<2>},
        {"mul", vector3Mul}, {"normalize", vector3Normalize}, {"length", vector3Length<false>},
        {"squaredLength", vector3Length<true>}, {nullptr, nullptr}};
// Expands to one property entry: the name with a getter and a setter made for that field index.
// The setter uses the hook that does nothing, so classes with derived state need another macro, as
// the matrix has.
#define VZ3D_FIELD(name, fields, field)                                                            \
    {                                                                                              \
        name, floatGet<fields, field>, floatSet<fields, field>                                     \
    }
    static const HNClassProperty vectorProperties[]
        = {VZ3D_FIELD("x", vector3Fields, 0), VZ3D_FIELD("y", vector3Fields, 1),
            VZ3D_FIELD("z", vector3Fields, 2), {nullptr, nullptr, nullptr}};
    // The slot given here is the one HNObjectVZ3DVector3_new reads its prototype from, so the two
    // must name the same constant. Matrix3D is paired with its own _new function in the same way.
    addClass(geom, "Vector3", vector3Construct, &HNObjectVZ3DVector3_ops, vectorMethods,
        vectorProperties, kHNProtoVz3dVector3);

    // The append and prepend forms share one template each: true multiplies the new transform on
    // the left, false on the right.
    static const HNClassMethod matrixMethods[]
        = {{"identity", matrixIdentity}, {"append", matrixCombine<true>},
            {"appendScale", matrixScale<true>}, {"appendRotation", matrixRotation<true>},
            {"appendTranslation", matrixTranslation<true>}, {"prepend", matrixCombine<false>},
            {"prependScale", matrixScale<false>}, {"prependRotation", matrixRotation<false>},
            {"prependTranslation", matrixTranslation<false>}, {"inverse", matrixInverse},
            {"transpose", matrixTranspose}, {"decomposeAffine", matrixDecompose},
            {"mulVector3", matrixMulVector3}, {"copy", matrixCopy}, {nullptr, nullptr}};
    // "_rc" is element 4(c - 1) + (r - 1).
#define VZ3D_ELEMENT(name, element)                                                                \
    {                                                                                              \
        name, floatGet<matrixElements, element>, floatSet<matrixElements, element, matrixWritten>  \
    }
    // For example "_23" is 4 * 2 + 1 = 9, and the translation sits in "_14", "_24" and "_34",
    // elements 12 to 14. Setting any of these clears the identity flag, even if the value written
    // is the one already there.
    static const HNClassProperty matrixProperties[]
        = {VZ3D_ELEMENT("_11", 0), VZ3D_ELEMENT("_21", 1), VZ3D_ELEMENT("_31", 2),
            VZ3D_ELEMENT("_41", 3), VZ3D_ELEMENT("_12", 4), VZ3D_ELEMENT("_22", 5),
            VZ3D_ELEMENT("_32", 6), VZ3D_ELEMENT("_42", 7), VZ3D_ELEMENT("_13", 8),
            VZ3D_ELEMENT("_23", 9), VZ3D_ELEMENT("_33", 10), VZ3D_ELEMENT("_43", 11),
            VZ3D_ELEMENT("_14", 12), VZ3D_ELEMENT("_24", 13), VZ3D_ELEMENT("_34", 14),
            VZ3D_ELEMENT("_44", 15), {nullptr, nullptr, nullptr}};
#undef VZ3D_ELEMENT
    addClass(geom, "Matrix3D", matrixConstruct, &HNObjectVZ3DMatrix3D_ops, matrixMethods,
        matrixProperties, kHNProtoVz3dMatrix3D);

    static const HNClassMethod interpolationMethods[]
        = {{"setFrom", interpolationSet<true>}, {"setTo", interpolationSet<false>},
            {"interpolate", interpolationInterpolate}, {nullptr, nullptr}};
    // This class has no script properties, and it takes no prototype slot because nothing here
    // creates it from native code. Quaternion and AABB are registered without a slot too.
    addClass(geom, "Matrix3DInterpolation", interpolationConstruct,
        &HNObjectVZ3DMatrix3DInterpolation_ops, interpolationMethods, nullptr, kNoSlot);

    static const HNClassMethod quaternionMethods[] = {{"add", quaternionBinary<0>},
        {"sub", quaternionBinary<1>}, {"mul", quaternionBinary<2>}, {"slerp", quaternionSlerp},
        {"dot", quaternionDot}, {"magnitude", quaternionMagnitude},
        {"conjugate", quaternionConjugate}, {"normalize", quaternionNormalize},
        {"fromAxisAngle", quaternionFromAxisAngle}, {"fromRotationMatrix", quaternionMatrix<true>},
        {"toRotationMatrix", quaternionMatrix<false>}, {nullptr, nullptr}};
    static const HNClassProperty quaternionProperties[] = {VZ3D_FIELD("x", quaternionFields, 0),
        VZ3D_FIELD("y", quaternionFields, 1), VZ3D_FIELD("z", quaternionFields, 2),
        VZ3D_FIELD("w", quaternionFields, 3), {nullptr, nullptr, nullptr}};
    addClass(geom, "Quaternion", quaternionConstruct, &HNObjectVZ3DQuaternion_ops,
        quaternionMethods, quaternionProperties, kNoSlot);

    static const HNClassMethod aabbMethods[]
        = {{"transform", aabbTransform}, {"intersectAABB", aabbIntersect}, {nullptr, nullptr}};
    // The entries alternate minimum and maximum for each axis while the fields are grouped by
    // corner, so the indices run 0, 3, 1, 4, 2, 5 and must not be renumbered in sequence.
    static const HNClassProperty aabbProperties[] = {VZ3D_FIELD("xmin", aabbFields, 0),
        VZ3D_FIELD("xmax", aabbFields, 3), VZ3D_FIELD("ymin", aabbFields, 1),
        VZ3D_FIELD("ymax", aabbFields, 4), VZ3D_FIELD("zmin", aabbFields, 2),
        VZ3D_FIELD("zmax", aabbFields, 5), {nullptr, nullptr, nullptr}};
#undef VZ3D_FIELD
    addClass(
        geom, "AABB", aabbConstruct, &HNObjectVZ3DAABB_ops, aabbMethods, aabbProperties, kNoSlot);
}

} // namespace vz3d
