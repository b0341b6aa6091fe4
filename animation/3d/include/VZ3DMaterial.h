// The 3D extension's materials: which shader of the "vz3d" group draws a render node's mesh and
// with which colours and textures, handed to the player's shader dispatcher once per draw; the
// six kinds beyond the base (environment mapping through the scene's cube map, depth of field,
// erosion, the blurred texture, a content's own shader); and their script classes in
// vz3d.material.
#pragma once

#include <cstdint>
#include <type_traits>

#include "VZ3DScript.h"

struct HNBitmapData;
struct HNPlayer;
struct YLString;
class VZ3DScene;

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
    // Selects the "vz3d" group and hands over the colours: lit, the four lighting colours, the
    // specular exponent raised to `exponentFloor` and the multiply colour; unlit, the multiply
    // colour only when there are vertex colours or it is not white. False without a dispatcher.
    bool setColoursGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours, float exponentFloor);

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

// Environment mapping with the scene's cube map seen from its camera: base texture, bump
// texture, reflection and refraction, or the cube map drawn around the camera (skybox).
class VZ3DMaterialMapping : public VZ3DMaterial {
public:
    void setMaterialGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours) override;
    VZ3DScene* scene = nullptr;          // a reference on its owner
    HNBitmapData* bumpTexture = nullptr; // a reference on its BitmapData object
    float ratioBaseColor = 0, ratioReflectColor = 0, ratioRefractColor = 0, ratioRefract = 0;
    uint8_t skybox = 0;
};

// The base material with the scene's cube map reflected, its ratios handed over as they are.
class VZ3DMaterialENVMapping : public VZ3DMaterial {
public:
    void setMaterialGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours) override;
    VZ3DScene* scene = nullptr;
    float ratioBaseColor = 0, ratioReflectColor = 0;
};

// Depth of field: the surface texture mixed towards its blurred version (textureSecond) by the
// eye-space distance from the focal plane.
class VZ3DMaterialDOF : public VZ3DMaterial {
public:
    bool isOpaque() const override;
    void setMaterialGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours) override;
    HNBitmapData* textureSecond = nullptr;
    float focus = 0, distanceNear = 0, distanceFar = 0;
};

// A dissolve from the surface texture to textureSecond, driven by the noise map's red channel.
class VZ3DMaterialErosion : public VZ3DMaterial {
public:
    bool isOpaque() const override;
    void setMaterialGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours) override;
    HNBitmapData* noiseMap = nullptr;
    HNBitmapData* textureSecond = nullptr;
    float factor = 0, blendWidth = 0;
};

// The surface texture blurred by `passes` horizontal and vertical three-tap passes between two
// render targets of the texture's size, made again only when dirty.
class VZ3DMaterialBlur : public VZ3DMaterial {
public:
    void setMaterialGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours) override;
    void drawQuad(HNPlayer* player, uint32_t texture, float offsetX, float offsetY);
    // Deletes the textures and framebuffers.
    void finalize();
    int32_t passes = 0;
    uint8_t dirty = 1;
    uint32_t savedFramebuffer = 0;
    uint32_t framebufferA = 0, framebufferB = 0;
    uint32_t textureA = 0, textureB = 0; // A ends holding the blurred image
};

// A shader of the content's own, by name, fed from the script object's enumerable members.
class VZ3DMaterialCustom : public VZ3DMaterial {
public:
    void setMaterialGL(HNPlayer* player, uint8_t lit, uint8_t vertexColours) override;
    // Loads the named shader file into the dispatcher, once per material.
    void setShaderXML(YLString* name, HNPlayer* player);
    YLString* shaderName = nullptr; // a string reference each
    YLString* shaderXML = nullptr;
    uint8_t submitted = 0;
};

struct HNObjectVZ3DMaterial : HNObject {
    VZ3DMaterial material;
};
template <class Kind> struct HNObjectVZ3DMaterialOf : HNObject {
    Kind material;
};
using HNObjectVZ3DMaterialMapping = HNObjectVZ3DMaterialOf<VZ3DMaterialMapping>;
using HNObjectVZ3DMaterialENVMapping = HNObjectVZ3DMaterialOf<VZ3DMaterialENVMapping>;
using HNObjectVZ3DMaterialDOF = HNObjectVZ3DMaterialOf<VZ3DMaterialDOF>;
using HNObjectVZ3DMaterialErosion = HNObjectVZ3DMaterialOf<VZ3DMaterialErosion>;
using HNObjectVZ3DMaterialBlur = HNObjectVZ3DMaterialOf<VZ3DMaterialBlur>;
using HNObjectVZ3DMaterialCustom = HNObjectVZ3DMaterialOf<VZ3DMaterialCustom>;

extern const HNObjectOps HNObjectVZ3DMaterial_ops;
extern const HNObjectOps HNObjectVZ3DMaterialMapping_ops;
extern const HNObjectOps HNObjectVZ3DMaterialENVMapping_ops;
extern const HNObjectOps HNObjectVZ3DMaterialDOF_ops;
extern const HNObjectOps HNObjectVZ3DMaterialErosion_ops;
extern const HNObjectOps HNObjectVZ3DMaterialBlur_ops;
extern const HNObjectOps HNObjectVZ3DMaterialCustom_ops;

// The material of an object of any of the seven material classes (or null).
VZ3DMaterial* HNObjectVZ3DMaterial_of(HNObject* object);
// The material of an object of that one class (or null).
template <class Kind> Kind* HNObjectVZ3DMaterial_as(HNObject* object)
{
    const HNObjectOps* ops = nullptr;
    if constexpr (std::is_same_v<Kind, VZ3DMaterialMapping>)
        ops = &HNObjectVZ3DMaterialMapping_ops;
    else if constexpr (std::is_same_v<Kind, VZ3DMaterialENVMapping>)
        ops = &HNObjectVZ3DMaterialENVMapping_ops;
    else if constexpr (std::is_same_v<Kind, VZ3DMaterialDOF>)
        ops = &HNObjectVZ3DMaterialDOF_ops;
    else if constexpr (std::is_same_v<Kind, VZ3DMaterialErosion>)
        ops = &HNObjectVZ3DMaterialErosion_ops;
    else if constexpr (std::is_same_v<Kind, VZ3DMaterialBlur>)
        ops = &HNObjectVZ3DMaterialBlur_ops;
    else
        ops = &HNObjectVZ3DMaterialCustom_ops;
    return object != nullptr && object->ops == ops
        ? &static_cast<HNObjectVZ3DMaterialOf<Kind>*>(object)->material
        : nullptr;
}
// A Material made by native code with the Material prototype the machine keeps, or null.
HNObject* HNObjectVZ3DMaterial_new(HNPlayer* player);

namespace vz3d {
void addMaterialClasses(HNObject* material);
// The six kinds beyond Material, their prototypes inheriting from Material's.
void addMaterialKindClasses(HNObject* material);
} // namespace vz3d
