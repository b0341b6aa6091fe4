// The material kinds beyond the base: what each hands the "vz3d" shader group besides the base
// material's colours and texture (the scene's cube map and camera eye for the mapping kinds, the
// extra textures and their parameters for depth of field and erosion), the blur's render
// passes between its two targets, and the custom shader fed from the script object's members.
#include <GLES2/gl2.h>

#include <cstdio>

#include "DSFParseContext.h"
#include "HNBitmapData.h"
#include "HNGLBitmap.h"
#include "HNScript.h"
#include "VZ3DCamera.h"
#include "VZ3DMaterial.h"
#include "VZ3DScene.h"
#include "VZ3DTextureCubeMap.h"
#include "YLString.h"
#include "YLTempLocalFileBuffer.h"
#include "material_gl.h"
#include "vzHAL.h"

using vz3d::dispatcherOf;

namespace {

// The GL texture of a bitmap after making sure it exists (0 = none).
uint32_t textureOf(HNBitmapData* bitmap, HNRaster* raster)
{
    // A missing bitmap and a failed one both come out as 0, so callers need a single test.
    if (bitmap == nullptr)
        return 0;
    (void)HNGLBitmap_decodeGLPadded(&bitmap->element, raster);
    return bitmap->element.getTextureIDPaddedImage();
}

bool opaqueKind(const HNBitmapData* b)
{
    // Expects a bitmap; callers rule out null first.
    return b->type() == kHNBitmapTypeRaw565 || b->type() == kHNBitmapTypeOpaque32;
}

void sendFloat(ShaderDispatch* shaders, const char* name, float value)
{
    // The uniform is picked by its name, so the strings passed in have to match those the shader
    // declares.
    shaders->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, name, &value);
}

// The scene's cube map when it has one that is valid (or null).
VZ3DTextureCubeMap* validCubeMap(VZ3DScene* scene, HNPlayer* player)
{
    VZ3DTextureCubeMap* c = scene != nullptr ? scene->cubeMap : nullptr;
    return c != nullptr && c->isValid(player) ? c : nullptr;
}

void sendViewPosition(ShaderDispatch* shaders, const VZ3DScene* scene)
{
    // Without a camera the eye is taken to be at the origin. The scene itself must not be null.
    static const float origin[3] = {0, 0, 0};
    const float* eye = scene->camera != nullptr ? scene->camera->eye : origin;
    shaders->sendChannelUniform(kChannelViewPosition, kTypeVec3, eye);
}

void sendTextureMatrix(ShaderDispatch* shaders, const HNBitmapData* texture)
{
    // The callers run textureOf on the bitmap first, so the scales are read after decoding.
    const float matrix[4] = {texture->element.textureScaleU, 0, 0, texture->element.textureScaleV};
    shaders->sendChannelUniform(kChannelTextureMatrix, kTypeMat2, matrix);
}

void debug(HNPlayer* player, const char* format, const char* text)
{
    char line[512];
    // The format must hold one %s for text. A message too long for the buffer, a long path for
    // instance, is cut short.
    std::snprintf(line, sizeof line, format, text);
    hncb_DebugOut(player, line);
}

// The filters and wrap mode a material hands its textures with.
struct Sampling {
    GLenum min, mag, wrap;
    // The same mapping as VZ3DMaterial::setTextureParameter. The custom material needs it
    // separately because it sends each texture under a name of its own, so a change to one mapping
    // belongs in both.
    explicit Sampling(const VZ3DMaterial& m)
        : min(m.minFilter == 0 ? GL_LINEAR : GL_NEAREST),
          mag(m.magFilter == 0 ? GL_LINEAR : GL_NEAREST),
          wrap(m.wrapMode == 0      ? GL_CLAMP_TO_EDGE
                  : m.wrapMode == 1 ? GL_REPEAT
                                    : GL_MIRRORED_REPEAT)
    { }
};

} // namespace

// ---- environment mapping

void VZ3DMaterialMapping::setMaterialGL(HNPlayer* p, uint8_t lit, uint8_t vertexColours)
{
    HNRaster* raster = nullptr;
    ShaderDispatch* shaders = dispatcherOf(p, &raster);
    // Without a scene there is neither cube map nor camera, so the material is drawn as a base
    // one.
    if (scene == nullptr || shaders == nullptr) {
        VZ3DMaterial::setMaterialGL(p, lit, vertexColours);
        return;
    }
    // A skybox skips the base material altogether: no colours, no surface texture, only the eye
    // and the cube map. With no valid cube map just the eye is sent.
    if (skybox) {
        shaders->setGroup(kGroupVz3d);
        sendViewPosition(shaders, scene);
        if (VZ3DTextureCubeMap* c = validCubeMap(scene, p))
            setTextureParameter(GL_TEXTURE_CUBE_MAP, c->texture);
        return;
    }
    VZ3DMaterial::setMaterialGL(p, lit, vertexColours);
    // The base call above has already decoded the texture, so asking for its name is enough. A
    // ratio of 0 or less is not sent.
    if (texture != nullptr && texture->element.getTextureIDPaddedImage() != 0 && ratioBaseColor > 0)
        sendFloat(shaders, "ratioBaseColor", ratioBaseColor);
    if (const uint32_t bump = textureOf(bumpTexture, raster); bump != 0) {
        // The bump map goes out on the same unnamed channel as the surface texture, so only the
        // order of sending tells them apart; the base call has to come first.
        setTextureParameter(GL_TEXTURE_2D, bump);
        // Tangents and binormals are asked for only when there is a bump map to use them.
        shaders->requireChannelInput(kChannelTangent);
        shaders->requireChannelInput(kChannelBinormal);
    }
    VZ3DTextureCubeMap* cube = validCubeMap(scene, p);
    if (cube == nullptr)
        return;
    if (ratioReflectColor > 0)
        sendFloat(shaders, "ratioReflectColor", ratioReflectColor);
    if (ratioRefractColor > 0) {
        sendFloat(shaders, "ratioRefractColor", ratioRefractColor);
        sendFloat(shaders, "ratioRefract", ratioRefract);
    }
    // What reflection and refraction share is sent once if either is on. With a reflect ratio of
    // 0.3 and a refract ratio of 0, the shader gets ratioReflectColor, the cube map, the eye and
    // the normals, but neither refraction value.
    if (ratioReflectColor > 0 || ratioRefractColor > 0) {
        setTextureParameter(GL_TEXTURE_CUBE_MAP, cube->texture);
        sendViewPosition(shaders, scene);
        shaders->requireChannelInput(kChannelNormal);
    }
}

void VZ3DMaterialENVMapping::setMaterialGL(HNPlayer* p, uint8_t lit, uint8_t vertexColours)
{
    VZ3DMaterial::setMaterialGL(p, lit, vertexColours);
    ShaderDispatch* shaders = dispatcherOf(p);
    if (scene == nullptr || shaders == nullptr)
        return;
    // Unlike VZ3DMaterialMapping, the ratios here are sent whatever their value; only the presence
    // of the texture or cube map decides.
    if (texture != nullptr && texture->element.getTextureIDPaddedImage() != 0)
        sendFloat(shaders, "ratioBaseColor", ratioBaseColor);
    if (VZ3DTextureCubeMap* cube = validCubeMap(scene, p)) {
        sendViewPosition(shaders, scene);
        sendFloat(shaders, "ratioReflectColor", ratioReflectColor);
        setTextureParameter(GL_TEXTURE_CUBE_MAP, cube->texture);
        shaders->requireChannelInput(kChannelNormal);
    }
}

// ---- depth of field and erosion

namespace {

// The kinds with a second texture: not opaque when that texture has alpha.
bool opaqueWith(const HNBitmapData* second, bool base)
{
    // A missing second texture does not count against opacity; the base result still has to be
    // true.
    return (second == nullptr || opaqueKind(second)) && base;
}

} // namespace

bool VZ3DMaterialDOF::isOpaque() const
{
    return opaqueWith(textureSecond, VZ3DMaterial::isOpaque());
}

void VZ3DMaterialDOF::setMaterialGL(HNPlayer* p, uint8_t lit, uint8_t vertexColours)
{
    VZ3DMaterial::setMaterialGL(p, lit, vertexColours);
    HNRaster* raster = nullptr;
    ShaderDispatch* shaders = dispatcherOf(p, &raster);
    // With either texture missing, the material stays what the base call made it.
    if (texture == nullptr || textureSecond == nullptr || shaders == nullptr)
        return;
    // Sent after the base call, so on the shared 2D texture channel it follows the surface
    // texture.
    if (const uint32_t second = textureOf(textureSecond, raster); second != 0)
        setTextureParameter(GL_TEXTURE_2D, second);
    sendFloat(shaders, "focalPlaneDepth", focus);
    sendFloat(shaders, "nearPlaneDepth", distanceNear);
    sendFloat(shaders, "farPlaneDepth", distanceFar);
}

bool VZ3DMaterialErosion::isOpaque() const
{
    return opaqueWith(textureSecond, VZ3DMaterial::isOpaque());
}

void VZ3DMaterialErosion::setMaterialGL(HNPlayer* p, uint8_t lit, uint8_t vertexColours)
{
    VZ3DMaterial::setMaterialGL(p, lit, vertexColours);
    HNRaster* raster = nullptr;
    ShaderDispatch* shaders = dispatcherOf(p, &raster);
    if (textureSecond == nullptr || noiseMap == nullptr || shaders == nullptr)
        return;
    const uint32_t second = textureOf(textureSecond, raster);
    const uint32_t noise = textureOf(noiseMap, raster);
    // Both names are settled before either texture is sent, so if one fails, neither goes out and
    // the base material is left as it was.
    if (second == 0 || noise == 0)
        return;
    // The second texture goes before the noise map; both use the same unnamed channel, so this
    // order must not be exchanged.
    setTextureParameter(GL_TEXTURE_2D, second);
    setTextureParameter(GL_TEXTURE_2D, noise);
    sendFloat(shaders, "factor", factor);
    sendFloat(shaders, "blendWidth", blendWidth);
}

// ---- blur

namespace {

bool bindComplete(GLuint framebuffer)
{
    // The framebuffer stays bound even when it turns out incomplete, so the caller has to bind its
    // own again afterwards.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void clearTarget(int32_t w, int32_t h)
{
    // The viewport set here outlasts the call, and glClear obeys the scissor box; setMaterialGL
    // therefore saves the one and switches off the other. The colour is fully transparent white.
    glViewport(0, 0, w, h);
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

} // namespace

void VZ3DMaterialBlur::drawQuad(HNPlayer* p, uint32_t name, float offsetX, float offsetY)
{
    ShaderDispatch* shaders = dispatcherOf(p);
    if (shaders == nullptr)
        return;
    // Four corners for a triangle strip covering all of clip space, -1 to 1, matched with
    // coordinates 0 to 1, so the whole source texture fills the whole target.
    static const float positions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    static const float coordinates[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    shaders->setGroup(kGroupVz3d);
    shaders->sendChannelAttributeArray(kChannelPosition, 2, GL_FLOAT, 0, 0, positions);
    shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, coordinates);
    // The offsets are in texture coordinates. Both are 0 for the initial copy, and in a blur pass
    // just one is non-zero, which gives the pass its direction.
    sendFloat(shaders, "TexelOffsetX", offsetX);
    sendFloat(shaders, "TexelOffsetY", offsetY);
    shaders->sendChannelTexture(kChannelTexture, kTypeSampler2D, name, GL_LINEAR, GL_CLAMP_TO_EDGE);
    shaders->executeDrawArrays(GL_TRIANGLE_STRIP, 0, 4, false);
}

void VZ3DMaterialBlur::setMaterialGL(HNPlayer* p, uint8_t lit, uint8_t vertexColours)
{
    HNRaster* raster = nullptr;
    ShaderDispatch* shaders = dispatcherOf(p, &raster);
    if (texture == nullptr || shaders == nullptr) {
        VZ3DMaterial::setMaterialGL(p, lit, vertexColours);
        return;
    }
    const uint32_t source = textureOf(texture, raster);
    const int32_t w = texture->width(), h = texture->height();
    // Dividing by the size turns a distance in texels into texture coordinates: a width of 256
    // gives a step of about 0.00716.
    const float stepX = (1.0f / static_cast<float>(w)) * 1.83333349f;
    const float stepY = (1.0f / static_cast<float>(h)) * 1.83333349f;
    // The two targets are made on first use and keep the size the texture had then; a textureA of
    // 0 means there are none, the state finalize goes back to.
    if (textureA == 0) {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        // Held in a member because later calls skip this block but still bind this framebuffer
        // again at the end.
        savedFramebuffer = static_cast<uint32_t>(bound);
        GLuint textures[2] = {0, 0}, framebuffers[2] = {0, 0};
        glGenTextures(2, textures);
        for (GLuint t : textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            // The null pointer reserves storage without filling it; clearTarget gives it its first
            // contents.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // OpenGL ES 2.0 samples a texture whose sides are not powers of two only with clamped
            // edges and without mipmaps, and the bitmap's size may be of that sort.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glGenFramebuffers(2, framebuffers);
        // The names go into the members before the completeness check, so finalize can delete them
        // even when the check fails.
        textureA = textures[0];
        textureB = textures[1];
        framebufferA = framebuffers[0];
        framebufferB = framebuffers[1];
        bool complete = true;
        for (int k = 0; k < 2 && complete; k++) {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[k]);
            glFramebufferTexture2D(
                GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[k], 0);
            complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        }
        if (!complete) {
            // The binding is put back before the base material takes over, or the object would be
            // drawn into a blur target.
            glBindFramebuffer(GL_FRAMEBUFFER, savedFramebuffer);
            VZ3DMaterial::setMaterialGL(p, lit, vertexColours);
            return;
        }
    }
    // The passes run only when something has marked the blur dirty; otherwise the result still in
    // textureA is used again.
    if (dirty) {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // The display's scissor (the area being repainted) must not clip the render targets.
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        // The source is first copied to A without offset, so the passes below never touch the
        // bitmap's own texture.
        if (bindComplete(framebufferA) && source != 0) {
            clearTarget(w, h);
            drawQuad(p, source, 0, 0);
        }
        // Each pass blurs A into B horizontally and B back into A vertically. A target is never
        // its own source, which GL leaves undefined, and the result ends in A for every count;
        // with 0 passes A is the plain copy.
        for (int32_t i = 0; i < passes; i++) {
            if (bindComplete(framebufferB)) {
                clearTarget(w, h);
                drawQuad(p, textureA, stepX, 0);
            }
            if (bindComplete(framebufferA)) {
                clearTarget(w, h);
                drawQuad(p, textureB, 0, stepY);
            }
        }
        dirty = 0;
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
    }
    // Done on every call, dirty or not, and before the colours are set up, so that drawing goes to
    // the framebuffer saved above.
    glBindFramebuffer(GL_FRAMEBUFFER, savedFramebuffer);
    // Unlike the base material's, the exponent is only kept from going negative.
    (void)setColoursGL(p, lit, vertexColours, 0.0f);
    // drawQuad spreads the whole padded source over A, so the image fills the same fraction of A
    // and the source's matrix still fits. Then A takes the place of the surface texture.
    sendTextureMatrix(shaders, texture);
    setTextureParameter(GL_TEXTURE_2D, textureA);
}

void VZ3DMaterialBlur::finalize()
{
    const GLuint textures[2] = {textureA, textureB};
    const GLuint framebuffers[2] = {framebufferA, framebufferB};
    // GL ignores names of 0 when deleting, so a pair can go in one call even if one is missing.
    // The context that made them has to be current.
    if (textureA != 0 || textureB != 0)
        glDeleteTextures(2, textures);
    if (framebufferA != 0 || framebufferB != 0)
        glDeleteFramebuffers(2, framebuffers);
    // Zeroing the names keeps a second finalize from deleting them again and lets setMaterialGL
    // make new targets.
    textureA = textureB = framebufferA = framebufferB = 0;
}

// ---- custom shader

void VZ3DMaterialCustom::setMaterialGL(HNPlayer* p, uint8_t, uint8_t)
{
    HNRaster* raster = nullptr;
    ShaderDispatch* shaders = dispatcherOf(p, &raster);
    if (shaderName == nullptr) {
        hncb_DebugOut(p, "MaterialCustom: No shader name set!");
        return;
    }
    // The owner is the script object whose members become the shader's uniforms; without it there
    // is nothing to feed the shader.
    if (shaders == nullptr || owner == nullptr)
        return;
    // The shader is chosen by name, in place of the "vz3d" group, before its values are sent.
    shaders->setCustom(shaderName);
    shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, color);
    // textureOf gives 0 for a null texture, so inside this branch the texture can be used without
    // another test.
    if (textureOf(texture, raster) != 0) {
        sendTextureMatrix(shaders, texture);
        setTextureParameter(GL_TEXTURE_2D, texture->element.getTextureIDPaddedImage());
    }
    YLVirtualMachine2* vm = owner->machine;
    HNActionStackFrame frame;
    if (vm == nullptr || !HNActionStackFrame_initialize(&frame, vm))
        return;
    const Sampling sampling(*this);
    // Enumeration leaves the member names on the frame's stack, and the loop pops them until it is
    // empty, the last one pushed coming first.
    HNObject_enumerate(owner, &frame);
    while (frame.top > 0) {
        HNValue nameValue = HNActionStackFrame_popValue(&frame);
        YLString* nameString = HNValue_getString(nameValue, vm);
        HNValue_free(&nameValue);
        if (nameString == nullptr)
            continue;
        // The text belongs to nameString, which is why that is released only at the end of the
        // round, after the sends and the message.
        const char* name = YLString_text(nameString);
        HNValue value = kHNValueUndefined;
        (void)HNObject_getMemberWithThis(owner, owner, name, &value, nullptr);
        // The object is borrowed from value, so value has to stay alive until the sends are done.
        HNObject* o = HNValue_isObject(value) ? HNValue_object(value) : nullptr;
        VZ3DTextureCubeMap* cube = HNObjectVZ3DTextureCubeMap_of(o);
        // The kind of value decides the uniform's type: bitmap, cube map, matrix, then number. A
        // member "tint" holding 0.5 becomes a float uniform called "tint".
        if (HNBitmapData* b = o != nullptr ? HNObjectBitmapData_getBuffer(o) : nullptr) {
            if (const uint32_t t = textureOf(b, raster); t != 0)
                shaders->sendChannelTexture(kChannelMaterialSpecific, kTypeSampler2D, name, t,
                    sampling.min, sampling.mag, sampling.wrap);
        } else if (cube != nullptr) {
            // An invalid cube map is passed over without a message, as is a bitmap whose texture
            // name is 0.
            if (cube->isValid(p))
                shaders->sendChannelTexture(kChannelMaterialSpecific, kTypeSamplerCube, name,
                    cube->texture, sampling.min, sampling.mag, sampling.wrap);
        } else if (VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(o)) {
            shaders->sendChannelUniform(kChannelMaterialSpecific, kTypeMat4, name, m->matrix.m);
        } else if (HNValue_isInteger(value) || HNValue_isBoxed(value)) {
            sendFloat(shaders, name, HNValue_getFloat(value, vm));
        } else {
            // Strings and objects of other kinds end up here; they are reported and the loop goes
            // on with the next member.
            debug(p, "Variable %s is not a bitmap nor a number!", name);
        }
        HNValue_free(&value);
        YLString_unref(nameString);
    }
    HNActionStackFrame_finalize(&frame);
}

void VZ3DMaterialCustom::setShaderXML(YLString* name, HNPlayer* p)
{
    // Refused only while an earlier name is held. After a null name shaderXML is null, so the next
    // call goes through although submitted is 1.
    if (shaderXML != nullptr && submitted == 1) {
        hncb_DebugOut(p,
            "In VZ3DMaterialCustom::setShaderXML: shader code already submitted, cannot submit "
            "twice.");
        // This method takes over the caller's reference to name, so on refusal it has to be
        // dropped here; otherwise it is kept in shaderXML.
        if (name != nullptr)
            YLString_unref(name);
        return;
    }
    if (shaderXML != nullptr)
        YLString_unref(shaderXML);
    shaderXML = name;
    const char* path = name != nullptr ? YLString_text(name) : "";
    YLTempLocalFileBuffer file;
    // The null test comes first, so the empty path is used only for the message and is never
    // opened.
    const bool read = name != nullptr && file.open(p, path) != 0;
    debug(p, "MaterialCustom: Shader XML is %s", path);
    if (read) {
        ShaderDispatch* shaders = dispatcherOf(p);
        // The parser reads from the buffer of file, which lives until the method returns. With no
        // dispatcher the status is -11, and like every non-zero status it leads to the failure
        // message.
        const int32_t status
            = shaders != nullptr ? DSFParseContext::parse(file.data, file.size, shaders, p) : -11;
        debug(p,
            status != 0 ? "MaterialCustom: Failed to add shader to database. %s"
                        : "MaterialCustom: Successfully added shader to database. %s",
            path);
    }
    // Set whatever the outcome, so after a failed read or parse a further name is refused as well,
    // as long as this one is held.
    submitted = 1;
}
