// The 3D extension's lights: directional, point and spot lights with their colours,
// attenuation and spot cone, the receiver groups they reach, and what they hand to the lit
// shaders for a draw; and the script class vz3d.light.Light.
#pragma once

#include <cstdint>

#include "VZ3DScript.h"
#include "YLMatrix4.h"
#include "vzExport.h"

struct HNPlayer;
struct YLMemoryManager;

struct VZ3DLightGroup {
    int32_t id;
    VZ3DLightGroup* prev;
    VZ3DLightGroup* next;
};

// The values a light hands over for one draw, in the order it hands them.
struct VZ3DLightValues {
    float ambient[4], diffuse[4], specular[4];
    bool positional;   // point or spot: position and attenuation; else the direction
    float position[3]; // eye space
    bool spot;
    float spotCutoff; // its cosine
    float spotDirection[3];
    float spotExponent;
    float attenuation[3];
    float direction[3]; // directional lights: unit, in eye space
};

struct VZ3DLight : ScriptObjectContainer {
    enum : int32_t { kDirectional = 0, kPoint = 1, kSpot = 2 };

    float position[3] = {0, 0, 1};
    float diffuse[4] = {1, 1, 1, 1};
    float specular[4] = {1, 1, 1, 1};
    float ambient[4] = {0, 0, 0, 1};
    float attenuation[3] = {1, 0, 0};
    float spotDirection[3] = {0, 0, -1};
    float spotCutoff = 180.0f; // degrees
    float spotExponent = 0.0f;
    int32_t type = kDirectional;
    VZ3DLightGroup* head = nullptr;
    VZ3DLightGroup* tail = nullptr;
    int32_t groupCount = 0;
    YLMemoryManager* heap = nullptr;

    // The defaults, the player's heap, and the receiver list {0}.
    void clear(HNPlayer* player);
    void addGroupList(int32_t id);
    void removeGroupList(int32_t id);
    void finalize();
    // What setLight hands over with the view matrix `view`.
    void values(const YLMatrix4& view, VZ3DLightValues& out) const;
    // Hands the light's values to the player's shader dispatcher, with its current view.
    void setLight(int32_t index, HNPlayer* player) const;
};

struct HNObjectVZ3DLight : HNObject {
    VZ3DLight light;
};
extern const HNObjectOps HNObjectVZ3DLight_ops;

VZ3DLight* HNObjectVZ3DLight_of(HNObject* object);
VZ_API void HNObjectVZ3DLight_setLight(HNObject* object, int32_t index, HNPlayer* player);

namespace vz3d {
void addLightClasses(HNObject* light);
} // namespace vz3d
