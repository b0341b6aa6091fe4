// The camera of the script 3D scenes: a record kept as the private data of a script camera
// object, read from the object's properties (after its "transform" method has run), and the
// view and perspective projection matrices built from it for a viewport.
#pragma once

#include <cstdint>

#include "YLMatrix4.h"

struct HNObject;

struct PV3DCameraObject {
    float position[3];
    float rotation[3]; // degrees
    float focus;
    float zoom;
    YLMatrix4 view;
    YLMatrix4 projection;
    uint8_t projectionGiven; // the projection came from the object's "projectionMatrix"
};

// Refreshes (making it on first use) the camera record of the script object and answers it;
// null when the record cannot be had (out of memory: the player stopped with -13).
PV3DCameraObject* CameraObject3D_readHNObject(HNObject* camera);
// View := Rx(rotation x) Ry(-rotation y) T(-position); the perspective projection around the
// projection centre (pixels) of a viewport of width x height pixels. Nothing at all when the
// projection came from the object.
void PV3DCameraObject_setMatrix(
    PV3DCameraObject* camera, float centreX, float centreY, float width, float height);
// The object's finalizer: frees the record and clears the private data.
void CameraObject3D_finalize(void* user, HNObject* camera);
