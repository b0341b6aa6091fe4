// The GL filters of movie clips: the clip's filter fields (set by its script properties) to
// a shader group and its uniforms.
#include "VZGLFilter.h"

#include <GLES2/gl2.h>

#include "HNBitmapData.h"
#include "HNRaster.h"
#include "YLDisplay.h"
#include "YLElementBitmap.h"
#include "shaders/ShaderDispatch.h"
#include "textures/HNGLBitmap.h"

namespace {

// Compared with the clip's float field by exact equality, which works because small whole numbers
// are exact in a float; 4.5 matches neither type.
constexpr float kFilterBlend = 4.0f;
constexpr float kFilterPageTurn = 5.0f;

bool holdsData(const YLElementBitmap* b)
{
    return b->pixels.encodedData != nullptr || b->pixels.decoded.decodedData != nullptr
        || b->textureIDPaddedImage != 0;
}

} // namespace

// Selects the shader group as a side effect and answers which one it set; 0 means no dispatcher
// could be reached and nothing was changed.
int32_t vzglFilter_parseMovieClip(YLDisplayNodeContainer* clip)
{
    YLDisplay* d = clip != nullptr ? clip->display : nullptr;
    HNRaster* raster = d != nullptr ? d->raster : nullptr;
    auto* shaders
        = raster != nullptr ? static_cast<ShaderDispatch*>(raster->shaderDispatch) : nullptr;
    if (shaders == nullptr)
        return 0;
    const float type = clip->glFilterType, power = clip->glFilterPower;
    // Written as a negated comparison so that a NaN power also falls back to plain texturing, as
    // zero and negative powers do.
    if (!(power > 0.0f) || (type != kFilterBlend && type != kFilterPageTurn)) {
        shaders->setGroup(kGroupTexture);
        return kGroupTexture;
    }
    if (type == kFilterBlend) {
        HNBitmapData* buffer = clip->glFilterBlendBitmapData;
        YLElementBitmap* blend = buffer != nullptr ? &buffer->element : nullptr;
        if (blend != nullptr && holdsData(blend))
            (void)HNGLBitmap_decodeGLPadded(blend, raster);
        // The decode result is ignored: the texture name, read after the attempt, alone decides
        // whether blending is possible.
        if (blend == nullptr || blend->getTextureIDPaddedImage() == 0) {
            shaders->setGroup(kGroupTexture);
            return kGroupTexture;
        }
        shaders->setGroup(kGroupBlend)
            ->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, "blendWeight", &power)
            ->sendChannelTexture(kChannelTexture, kTypeSampler2D,
                GLuint(blend->getTextureIDPaddedImage()), raster->bitmapTextureFilter, GL_REPEAT);
        return kGroupBlend;
    }
    // Here power is a selector, not a strength: with an extra parameter of 30, power 1 gives
    // angles 30 and 0, power 2 gives 180 and 30, and any other positive power keeps 180 and 0.
    float left = 180.0f, right = 0.0f;
    if (power == 1.0f)
        left = clip->glFilterExtraParameter;
    else if (power == 2.0f)
        right = clip->glFilterExtraParameter;
    shaders->setGroup(kGroupPopup)
        ->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, "leftPageAngle", &left)
        ->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, "rightPageAngle", &right);
    return kGroupPopup;
}
