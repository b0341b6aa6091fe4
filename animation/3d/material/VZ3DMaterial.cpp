// The base material: its colours handed to the "vz3d" shader group (the lit colours, or only
// the multiply colour when it matters), its surface texture with the texture matrix and the
// texture parameters, and its opacity.
#include "VZ3DMaterial.h"

#include <GLES2/gl2.h>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNGLBitmap.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "ShaderDispatch.h"

namespace {

ShaderDispatch* dispatcherOf(HNPlayer* player, HNRaster** raster = nullptr)
{
    HNCore* core = player != nullptr ? player->core : nullptr;
    HNRaster* r = core != nullptr ? core->display.raster : nullptr;
    // The raster is handed out even when it is null or has no dispatcher.
    if (raster != nullptr)
        *raster = r;
    return r != nullptr ? static_cast<ShaderDispatch*>(r->shaderDispatch) : nullptr;
}

} // namespace

bool VZ3DMaterial::isOpaque() const
{
    // Alpha has to be exactly 1; any other value makes the material non-opaque whatever its
    // texture.
    if (color[3] != 1.0f)
        return false;
    if (texture == nullptr)
        return true;
    // Only these two bitmap types count as opaque. It is the type that decides; the pixels are not
    // examined.
    return texture->type() == kHNBitmapTypeRaw565 || texture->type() == kHNBitmapTypeOpaque32;
}

void VZ3DMaterial::setTextureParameter(uint32_t target, uint32_t name) const
{
    // This goes through the material's own player, not the one handed to setMaterialGL, so the
    // member has to be set for textures to be sent. A name of 0 means no texture.
    ShaderDispatch* shaders = dispatcherOf(player);
    if (name == 0 || shaders == nullptr)
        return;
    const GLenum min = minFilter == 0 ? GL_LINEAR : GL_NEAREST;
    const GLenum mag = magFilter == 0 ? GL_LINEAR : GL_NEAREST;
    // 0 clamps, 1 repeats, and every other value mirrors.
    const GLenum wrap = wrapMode == 0 ? GL_CLAMP_TO_EDGE
        : wrapMode == 1               ? GL_REPEAT
                                      : GL_MIRRORED_REPEAT;
    if (target == GL_TEXTURE_CUBE_MAP)
        shaders->sendChannelTexture(kChannelTextureCube, kTypeSamplerCube, name, min, mag, wrap);
    else
        shaders->sendChannelTexture(kChannelTexture, kTypeSampler2D, name, min, mag, wrap);
}

void VZ3DMaterial::setMaterialGL(HNPlayer* p, uint8_t lit, uint8_t vertexColours)
{
    HNRaster* raster = nullptr;
    ShaderDispatch* shaders = dispatcherOf(p, &raster);
    if (shaders == nullptr)
        return;
    shaders->setGroup(kGroupVz3d);
    if (lit == 1) {
        // The exponent is raised to at least 1 in a local copy, so 0.25 is sent as 1 while the
        // member keeps its value.
        const float exponent = specularExponent < 1.0f ? 1.0f : specularExponent;
        shaders->sendChannelUniform(kChannelDiffuseColor, kTypeVec4, diffuse);
        shaders->sendChannelUniform(kChannelSpecularColor, kTypeVec4, specular);
        shaders->sendChannelUniform(kChannelAmbientColor, kTypeVec4, ambient);
        shaders->sendChannelUniform(kChannelEmissiveColor, kTypeVec4, emissive);
        shaders->sendChannelUniform(kChannelSpecularExponent, kTypeFloat, &exponent);
        // An unlit material in plain opaque white sends no colour at all, unless vertex colours
        // are in use. A colour of (1, 1, 1, 0.5) is sent because of its alpha.
        shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, color);
    } else if (vertexColours != 0 || color[0] != 1.0f || color[1] != 1.0f || color[2] != 1.0f
        || color[3] != 1.0f) {
        shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, color);
    }
    if (texture != nullptr) {
        (void)HNGLBitmap_decodeGLPadded(&texture->element, raster);
        // Decoding comes first so that the texture exists when its name is asked for; a name of 0
        // afterwards skips both the matrix and the texture.
        const uint32_t name = texture->element.getTextureIDPaddedImage();
        if (name != 0) {
            // A diagonal 2x2 matrix that scales the coordinates down to the part of the padded
            // texture the image fills: with a scale of 0.75, a U of 1 samples at 0.75.
            const float matrix[4]
                = {texture->element.textureScaleU, 0, 0, texture->element.textureScaleV};
            shaders->sendChannelUniform(kChannelTextureMatrix, kTypeMat2, matrix);
            setTextureParameter(GL_TEXTURE_2D, name);
        }
    }
}

void VZ3DMaterial::releaseMaterialGL(HNPlayer*) { }
