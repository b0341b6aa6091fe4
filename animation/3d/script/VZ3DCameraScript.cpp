// The script classes vz3d.camera.Camera and Camera3DDisplay. Camera methods take either kind of
// camera and write the plain (left-eye) matrices; the stereo class's methods of the same names,
// found first on its prototype, write both eyes.
#include <new>

#include "VZ3DCamera.h"
#include "vz3d_classes.h"

// The table's address is what identifies the class in the lookups below. Its size covers the whole
// script object, including the camera that cameraConstruct builds inside it.
const HNObjectOps HNObjectVZ3DCamera_ops
    = {sizeof(HNObjectVZ3DCamera), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps HNObjectVZ3DCamera3DDisplay_ops
    = {sizeof(HNObjectVZ3DCamera3DDisplay), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Accepts both classes and gives the stereo camera as its base part, which lets the plain methods
// work on either. Null for a null object or one of another class.
VZ3DCamera* HNObjectVZ3DCamera_of(HNObject* o)
{
    if (o != nullptr && o->ops == &HNObjectVZ3DCamera_ops)
        return &static_cast<HNObjectVZ3DCamera*>(o)->camera;
    if (o != nullptr && o->ops == &HNObjectVZ3DCamera3DDisplay_ops)
        return &static_cast<HNObjectVZ3DCamera3DDisplay*>(o)->camera;
    return nullptr;
}

// A plain camera gives null here, so the stereo methods leave it alone.
VZ3DCamera3DDisplay* HNObjectVZ3DCamera3DDisplay_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DCamera3DDisplay_ops
        ? &static_cast<HNObjectVZ3DCamera3DDisplay*>(o)->camera
        : nullptr;
}

namespace {

// One constructor serves both script classes; the ops pointer tells which camera to build. A call
// without construct changes nothing. The result is the number of arguments left unpopped, here all
// of them, and the methods below follow the same convention.
int32_t cameraConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (!construct || self == nullptr)
        return count;
    VZ3DCamera* c = nullptr;
    // Constructed in place, in storage that is part of the script object, so there is no separate
    // allocation to free.
    if (self->ops == &HNObjectVZ3DCamera_ops)
        c = ::new (&static_cast<HNObjectVZ3DCamera*>(self)->camera) VZ3DCamera();
    else if (self->ops == &HNObjectVZ3DCamera3DDisplay_ops)
        c = ::new (&static_cast<HNObjectVZ3DCamera3DDisplay*>(self)->camera) VZ3DCamera3DDisplay();
    if (c == nullptr)
        return count;
    c->owner = self;
    // A camera that has had no method called on it still has defined matrices.
    c->view.identity();
    c->projection.identity();
    return count;
}

// The three Vector3 arguments of a look-at; false when one is missing or of another class.
bool popLookAt(HNActionStackFrame* f, YLVector3 out[3])
{
    bool ok = true;
    // Goes on after a wrong argument, so that exactly three are taken off the stack in either
    // case. out[0] receives the first one popped.
    for (int k = 0; k < 3; k++) {
        HNObject* o = HNActionStackFrame_popObject(f);
        if (HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(o))
            out[k] = {v->x, v->y, v->z};
        else
            ok = false;
        // Released only after the coordinates are copied out, since the vector may end with it.
        HNObject_unref(o);
    }
    return ok;
}

// A wrong object or count pops nothing and returns count. With three arguments of which one is not
// a Vector3, all three are consumed and 0 is returned, but the view and the eye keep their old
// values.
template <bool RightHanded>
int32_t lookAt(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera* c = HNObjectVZ3DCamera_of(self);
    if (c == nullptr || count != 3)
        return count;
    YLVector3 v[3];
    if (popLookAt(f, v)) {
        VZ3DCamera_lookAt(c->view, v[0], v[1], v[2], RightHanded);
        // The first vector is the eye position; it is stored beside the matrix so that it can be
        // read without inverting the view.
        c->eye[0] = v[0].x;
        c->eye[1] = v[0].y;
        c->eye[2] = v[0].z;
    }
    return 0;
}

// Same argument handling as lookAt, but the view goes through the stereo camera's own methods. A
// plain camera is turned away before anything is popped.
template <bool RightHanded>
int32_t stereoLookAt(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera3DDisplay* c = HNObjectVZ3DCamera3DDisplay_of(self);
    if (c == nullptr || count != 3)
        return count;
    YLVector3 v[3];
    if (popLookAt(f, v)) {
        if (RightHanded)
            c->viewLookAtRH(v[0], v[1], v[2]);
        else
            c->viewLookAt(v[0], v[1], v[2]);
        c->eye[0] = v[0].x;
        c->eye[1] = v[0].y;
        c->eye[2] = v[0].z;
    }
    return 0;
}

// The array's length sets how many values are popped, so it must match the count the caller has
// checked. The first value popped lands in out[0].
template <int N> void popFloats(HNActionStackFrame* f, float (&out)[N])
{
    for (float& v : out)
        v = HNActionStackFrame_popFloat(f);
}

// 0 perspective, 1 orthographic.
template <int Kind, bool RightHanded>
int32_t offCentre(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera* c = HNObjectVZ3DCamera_of(self);
    // The count is checked before popping, so a call with five or seven arguments leaves the stack
    // and the projection as they were.
    if (c == nullptr || count != 6)
        return count;
    float a[6];
    popFloats(f, a);
    // Kind is fixed for each instantiation, so only one branch can ever run in it. Both take the
    // six values in the same order.
    if (Kind == 0)
        VZ3DCamera_perspective(c->projection, a[0], a[1], a[2], a[3], a[4], a[5], RightHanded);
    else
        VZ3DCamera_ortho(c->projection, a[0], a[1], a[2], a[3], a[4], a[5], RightHanded);
    return 0;
}

// The four-argument form of the perspective; any other count is left unpopped and changes nothing.
template <bool RightHanded>
int32_t fieldOfView(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera* c = HNObjectVZ3DCamera_of(self);
    if (c == nullptr || count != 4)
        return count;
    float a[4];
    popFloats(f, a);
    VZ3DCamera_perspectiveFov(c->projection, a[0], a[1], a[2], a[3], RightHanded);
    return 0;
}

// Requires the stereo class, as the stereo camera's methods take over from the shared projection
// function used by offCentre.
template <bool RightHanded>
int32_t stereoOffCentre(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera3DDisplay* c = HNObjectVZ3DCamera3DDisplay_of(self);
    if (c == nullptr || count != 6)
        return count;
    float a[6];
    popFloats(f, a);
    if (RightHanded)
        c->projectionPerspectiveRH(a[0], a[1], a[2], a[3], a[4], a[5]);
    else
        c->projectionPerspective(a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}

// The four-argument counterpart of stereoOffCentre, with the same refusal of plain cameras and
// other counts.
template <bool RightHanded>
int32_t stereoFieldOfView(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera3DDisplay* c = HNObjectVZ3DCamera3DDisplay_of(self);
    if (c == nullptr || count != 4)
        return count;
    float a[4];
    popFloats(f, a);
    if (RightHanded)
        c->projectionPerspectiveFovRH(a[0], a[1], a[2], a[3]);
    else
        c->projectionPerspectiveFov(a[0], a[1], a[2], a[3]);
    return 0;
}

// Takes one argument and leaves extra ones: with two passed it returns 1. An argument that is not
// a Matrix3D is still consumed, but the matrix stays as it was.
template <bool View>
int32_t setMatrix(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera* c = HNObjectVZ3DCamera_of(self);
    if (c == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    if (VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(o)) {
        YLMatrix4& into = View ? c->view : c->projection;
        // The flag takes precedence over the stored numbers, so m->matrix is not read while it is
        // set.
        if (m->identity)
            into.identity();
        else
            into = m->matrix;
    }
    HNObject_unref(o);
    return count - 1;
}

template <bool Separation>
int32_t stereoGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DCamera3DDisplay* c = HNObjectVZ3DCamera3DDisplay_of(self);
    if (c == nullptr)
        return count;
    // The result pointer may be null, in which case no value is written.
    if (r != nullptr)
        HNValue_setFloat(r, Separation ? c->eyeSeparation : c->focalLength, self->machine);
    return 0;
}

// Only stores the number; no matrix is rebuilt here. Called without an argument it stores 0.
template <bool Separation>
int32_t stereoSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DCamera3DDisplay* c = HNObjectVZ3DCamera3DDisplay_of(self);
    if (c == nullptr)
        return count;
    const float v = count >= 1 ? HNActionStackFrame_popFloat(f) : 0.0f;
    (Separation ? c->eyeSeparation : c->focalLength) = v;
    return count >= 1 ? count - 1 : 0;
}

} // namespace

namespace vz3d {

// Registers the plain class first, because the stereo class is then tied to it. The method and
// property tables end with a null entry, which has to stay last when entries are added.
void addCameraClasses(HNObject* camera)
{
    static const HNClassMethod methods[] = {{"viewLookAt", lookAt<false>},
        {"viewLookAtRH", lookAt<true>}, {"projectionPerspective", offCentre<0, false>},
        {"projectionPerspectiveRH", offCentre<0, true>},
        {"projectionPerspectiveFov", fieldOfView<false>},
        {"projectionPerspectiveFovRH", fieldOfView<true>}, {"projectionOrtho", offCentre<1, false>},
        {"projectionOrthoRH", offCentre<1, true>}, {"setViewMatrix", setMatrix<true>},
        {"setProjectionMatrix", setMatrix<false>}, {nullptr, nullptr}};
    HNObject* base = addClass(
        camera, "Camera", cameraConstruct, &HNObjectVZ3DCamera_ops, methods, nullptr, kNoSlot);
    // Lists only the methods that must write both eyes. projectionOrtho, setViewMatrix and the
    // others not named here come from the base class.
    static const HNClassMethod stereoMethods[] = {{"viewLookAt", stereoLookAt<false>},
        {"viewLookAtRH", stereoLookAt<true>}, {"projectionPerspective", stereoOffCentre<false>},
        {"projectionPerspectiveRH", stereoOffCentre<true>},
        {"projectionPerspectiveFov", stereoFieldOfView<false>},
        {"projectionPerspectiveFovRH", stereoFieldOfView<true>}, {nullptr, nullptr}};
    static const HNClassProperty stereoProperties[]
        = {{"eyeSeparation", stereoGet<true>, stereoSet<true>},
            {"focalLength", stereoGet<false>, stereoSet<false>}, {nullptr, nullptr, nullptr}};
    HNObject* sub = addClass(camera, "Camera3DDisplay", cameraConstruct,
        &HNObjectVZ3DCamera3DDisplay_ops, stereoMethods, stereoProperties, kNoSlot);
    // This link lets a Camera3DDisplay reach the plain methods, and is why HNObjectVZ3DCamera_of
    // has to accept both ops tables.
    inherit(sub, base);
}

} // namespace vz3d
