// The script camera: its record read from the camera object's properties through the native
// script API, and its view and perspective matrices.
#include "PV3DCamera.h"

#include <cstring>

#include "HNPlayer.h"
#include "HNScript.h"
#include "vzScriptAPI.h"

namespace {

HNPlayer* playerOf(HNObject* o) { return o->machine->player; }

// A number member as a float; anything else (a missing one too) is 0.
float numberOf(HNObject* o, const char* name)
{
    vzValue v = vzCore_newValueUndefined();
    (void)vzObject_getProperty(o, name, &v);
    float out = 0.0f;
    if (vzValue_getType(&v) == kVZTypeNumber)
        out = float(vzValue_getDouble(&v));
    else if (vzValue_getType(&v) == kVZTypeInteger)
        out = float(vzValue_getInteger(&v));
    vzValue_delete(&v);
    return out;
}

// Element i of a script array when it is a number.
bool elementOf(HNObject* array, int32_t i, float* out)
{
    vzValue v = vzCore_newValueUndefined();
    (void)vzArray_getValue(array, i, &v);
    bool found = true;
    if (vzValue_getType(&v) == kVZTypeNumber)
        *out = float(vzValue_getDouble(&v));
    else if (vzValue_getType(&v) == kVZTypeInteger)
        *out = float(vzValue_getInteger(&v));
    else
        found = false;
    vzValue_delete(&v);
    return found;
}

float toDegrees(float radians) { return radians / 3.1415927f * 180.0f; }

// Row-major 3x3 terms into a column-major 4x4 rotation.
YLMatrix4 rotation(const float rows[3][3])
{
    YLMatrix4 r;
    r.identity();
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            r.m[4 * c + row] = rows[row][c];
    return r;
}

} // namespace

PV3DCameraObject* CameraObject3D_readHNObject(HNObject* o)
{
    if (o == nullptr)
        return nullptr;
    auto* camera = static_cast<PV3DCameraObject*>(vzObject_getPrivateData(o));
    // Private data of another kind (a mesh, a host's record) is not a camera.
    if (camera != nullptr && o->hook->hostFinalizer != CameraObject3D_finalize)
        return nullptr;
    if (camera == nullptr) {
        HNPlayer* player = playerOf(o);
        camera = static_cast<PV3DCameraObject*>(vzCore_alloc(player, sizeof(PV3DCameraObject)));
        if (camera == nullptr) {
            hn_player_abort(player, -13);
            return nullptr;
        }
        std::memset(camera, 0, sizeof *camera);
        // A camera whose projection the object gives uses that projection as its whole
        // transform: its view stays the identity.
        camera->view.identity();
        camera->projection.identity();
        vzObject_setPrivateData(o, camera);
        if (vzObject_getPrivateData(o) != camera) {
            vzCore_free(player, camera); // the object takes no private data
            return nullptr;
        }
        vzObject_setFinalizeFunction(o, CameraObject3D_finalize);
    }
    vzValue result = vzCore_newValueUndefined();
    vzObject_callMethod(o, "transform", 0, nullptr, &result);
    vzValue_delete(&result);
    camera->position[0] = numberOf(o, "x");
    camera->position[1] = numberOf(o, "y");
    camera->position[2] = numberOf(o, "z");
    camera->rotation[0] = toDegrees(numberOf(o, "_rotationX"));
    camera->rotation[1] = toDegrees(numberOf(o, "_rotationY"));
    camera->rotation[2] = toDegrees(numberOf(o, "_rotationZ"));
    camera->focus = numberOf(o, "focus");
    camera->zoom = numberOf(o, "zoom");
    camera->projectionGiven = 0;
    vzValue given = vzCore_newValueUndefined();
    (void)vzObject_getProperty(o, "projectionMatrix", &given);
    HNObject* array
        = vzValue_getType(&given) == kVZTypeObject ? vzValue_getObject(&given) : nullptr;
    if (array != nullptr && vzObject_isArray(array)) {
        for (int32_t i = 0; i < 16; ++i)
            (void)elementOf(array, i, &camera->projection.m[i]);
        camera->projectionGiven = 1;
    }
    vzValue_delete(&given);
    return camera;
}

void PV3DCameraObject_setMatrix(PV3DCameraObject* camera, float x, float y, float w, float h)
{
    if (camera == nullptr || camera->projectionGiven)
        return;
    const float f = camera->focus, z = camera->zoom, k = 1.001001f;
    const float hw = w / 2.0f, hh = h / 2.0f;
    const float ox = (x - hw) / hw, oy = (hh - y) / hh;
    float* p = camera->projection.m;
    std::memset(p, 0, 16 * sizeof(float));
    p[0] = 2.0f * f * z / w;
    p[5] = -2.0f * f * z / h;
    p[8] = k * ox;
    p[9] = k * oy;
    p[10] = -k;
    p[11] = k;
    p[12] = f * ox;
    p[13] = f * oy;
    p[14] = -1.0f;
    p[15] = f;

    float sx, cx, sy, cy;
    YLMatrix4_sinCos(YLMatrix4_radians(camera->rotation[0]), &sx, &cx);
    YLMatrix4_sinCos(YLMatrix4_radians(-camera->rotation[1]), &sy, &cy);
    const float rxRows[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const float ryRows[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const YLMatrix4 rx = rotation(rxRows), ry = rotation(ryRows);
    YLMatrix4 t;
    t.identity();
    t.m[12] = -camera->position[0];
    t.m[13] = -camera->position[1];
    t.m[14] = -camera->position[2];
    YLMatrix4 rxy;
    rxy.mul(&rx, &ry);
    camera->view.mul(&rxy, &t);
}

void CameraObject3D_finalize(void*, HNObject* o)
{
    if (o == nullptr)
        return;
    if (void* camera = vzObject_getPrivateData(o)) {
        vzCore_free(playerOf(o), camera);
        vzObject_setPrivateData(o, nullptr);
    }
}
