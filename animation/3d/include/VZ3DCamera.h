// The 3D extension's cameras: the plain camera's view and projection matrices and eye, and the
// stereo camera, whose plain matrices are the left eye's, with the right eye's made from the eye
// separation and focal length; and their script classes vz3d.camera.Camera and
// Camera3DDisplay.
#pragma once

#include "VZ3DScript.h"
#include "YLMatrix4.h"

struct VZ3DCamera : ScriptObjectContainer {
    YLMatrix4 view{};
    YLMatrix4 projection{};
    float eye[3] = {};
};

struct VZ3DCamera3DDisplay : VZ3DCamera {
    float eyeSeparation = 40.0f;
    float focalLength = 1200.0f;
    YLMatrix4 rightView{};
    YLMatrix4 rightProjection{};

    // Each writes both eyes: the frusta sheared by (eyeSeparation / 2) x near / focalLength.
    void projectionPerspective(float l, float r, float b, float t, float n, float f);
    void projectionPerspectiveRH(float l, float r, float b, float t, float n, float f);
    void projectionPerspectiveFov(float fovY, float aspect, float n, float f);
    void projectionPerspectiveFovRH(float fovY, float aspect, float n, float f);
    // The two eyes eyeSeparation apart along the camera's right-hand direction, looking in
    // parallel.
    void viewLookAt(const YLVector3& eye, const YLVector3& at, const YLVector3& up);
    void viewLookAtRH(const YLVector3& eye, const YLVector3& at, const YLVector3& up);
};

// The plain camera's matrices: look-at views (eye, at, up) and projections into m.
void VZ3DCamera_lookAt(
    YLMatrix4& m, const YLVector3& eye, const YLVector3& at, const YLVector3& up, bool rightHanded);
void VZ3DCamera_perspective(
    YLMatrix4& m, float l, float r, float b, float t, float n, float f, bool rightHanded);
void VZ3DCamera_perspectiveFov(
    YLMatrix4& m, float fovY, float aspect, float n, float f, bool rightHanded);
void VZ3DCamera_ortho(
    YLMatrix4& m, float l, float r, float b, float t, float n, float f, bool rightHanded);

struct HNObjectVZ3DCamera : HNObject {
    VZ3DCamera camera;
};
struct HNObjectVZ3DCamera3DDisplay : HNObject {
    VZ3DCamera3DDisplay camera;
};
extern const HNObjectOps HNObjectVZ3DCamera_ops;
extern const HNObjectOps HNObjectVZ3DCamera3DDisplay_ops;

// The camera of a Camera or Camera3DDisplay object, or null; and the stereo camera of a
// Camera3DDisplay object only.
VZ3DCamera* HNObjectVZ3DCamera_of(HNObject* object);
VZ3DCamera3DDisplay* HNObjectVZ3DCamera3DDisplay_of(HNObject* object);

namespace vz3d {
// Camera and Camera3DDisplay in the sub-package "camera", the second's prototype inheriting
// from the first's.
void addCameraClasses(HNObject* camera);
} // namespace vz3d
