// The 3D extension's materials: which shader of the "vz3d" group draws a render node's mesh and
// with which colours and textures, handed to the player's shader dispatcher once per draw; and
// the script class vz3d.material.Material.
#pragma once

#include <cstdint>

#include "VZ3DScript.h"

struct HNBitmapData;
struct HNPlayer;

class VZ3DMaterial : public ScriptObjectContainer {
public:
    // Whether nodes wearing the material can be drawn without blending.
    virtual bool isOpaque() const;
    // Prepares the dispatcher for the next draw: lit when the node is drawn in the lit pass with
    // lights, vertexColours when the mesh has per-vertex colours.
    virtual void setMaterialGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours);
    virtual void releaseMaterialGL(HNPlayer* player);

    // Hands a texture to the dispatcher (channel "texture", or "textureCube" for a cube-map
    // target) with the material's filters and wrap mode; nothing for texture 0.
    void setTextureParameter(uint32_t target, uint32_t texture) const;

    HNBitmapData* texture = nullptr; // one reference on its BitmapData object
    int32_t minFilter = 0;           // 0 linear, else nearest
    int32_t magFilter = 0;
    int32_t wrapMode = 0; // 0 clamp, 1 repeat, else mirrored repeat
    float color[4] = {1, 1, 1, 1};
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    float specular[4] = {0, 0, 0, 0};
    float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    float emissive[4] = {0, 0, 0, 1};
    float specularExponent = 0.0f;
    float reflectionAlpha = 0.5f;
    uint8_t useLight = 1;
    HNPlayer* player = nullptr;
};

struct HNObjectVZ3DMaterial : HNObject {
    VZ3DMaterial material;
};
extern const HNObjectOps HNObjectVZ3DMaterial_ops;

// The material of a Material object (or null).
VZ3DMaterial* HNObjectVZ3DMaterial_of(HNObject* object);
// A Material made by native code with the Material prototype the machine keeps, or null.
HNObject* HNObjectVZ3DMaterial_new(HNPlayer* player);

namespace vz3d {
void addMaterialClasses(HNObject* material);
} // namespace vz3d
