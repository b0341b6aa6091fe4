// The 3D extension's cube-map texture: six script bitmaps made into one GL cube map, lazily on
// the first validity test, dropped with the runtime's render resources and made again from the
// faces on the next test; and the script class vz3d.texture.TextureCubeMap that holds one.
#pragma once

#include <cstdint>

#include "VZ3DScript.h"

struct HNBitmapData;
struct HNPlayer;

class VZ3DTextureCubeMap : public ScriptObjectContainer {
public:
    // In the order of makeTextureCubeMap's arguments: +Y, -Y, +Z, -Z, -X, +X. The cube map
    // holds one reference on each face's BitmapData object.
    HNBitmapData* faces[6] = {};
    uint32_t texture = 0;       // GL texture name, 0 = not made
    uint32_t contextSerial = 0; // the raster's context the name was made in

    // Nothing and false when any face is missing; otherwise clear, keep the six faces (their
    // references pass to the cube map) and answer isValid.
    bool makeTextureCubeMap(HNBitmapData* f1, HNBitmapData* f2, HNBitmapData* f3, HNBitmapData* f4,
        HNBitmapData* f5, HNBitmapData* f6, HNPlayer* player);
    // True when the texture exists; otherwise tries to make it from the faces (with the
    // player's GL context current) and tells whether it now exists.
    bool isValid(HNPlayer* player);
    // Deletes the texture and drops the faces.
    void clear();
    // Deletes the texture; the faces stay, so the next isValid makes it again.
    void releaseTexture();
};

struct HNObjectVZ3DTextureCubeMap : HNObject {
    VZ3DTextureCubeMap cubeMap;
};
extern const HNObjectOps HNObjectVZ3DTextureCubeMap_ops;

// The native cube map of a TextureCubeMap script object, or null for any other object.
VZ3DTextureCubeMap* HNObjectVZ3DTextureCubeMap_of(HNObject* object);

namespace vz3d {
// The class TextureCubeMap in the package's sub-package "texture".
void addTextureClasses(HNObject* package);
} // namespace vz3d
