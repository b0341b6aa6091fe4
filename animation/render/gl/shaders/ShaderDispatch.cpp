// The shader dispatcher: shader sets loaded per file on first use, values collected per draw,
// the shader chosen by the values, its program linked on first use, its inputs bound from the
// values or from the channels' defaults, and the draw.
#include "ShaderDispatch.h"

#include <cmath>
#include <cstring>
#include <new>

#include "DSFParseContext.h"
#include "HNPlayer.h"
#include "ShaderData.h"
#include "YLMemoryManager.h"
#include "YLString.h"
#include "vzHAL.h"

namespace {

// Units 0 to 31 can be handed out within one draw; the 33rd request is refused.
constexpr int32_t kMaxTextureUnits = 32;

// The left factor is the transform applied last, so view x model takes a point through model
// first. The callers keep the result in a matrix apart from both factors.
void product(YLMatrix4* out, const YLMatrix4& a, const YLMatrix4& b) { out->mul(&a, &b); }

} // namespace

ShaderDispatch* ShaderDispatch::new_(YLMemoryManager* heap)
{
    void* memory = YLMemoryManager::allocClear(heap, sizeof(ShaderDispatch));
    if (memory == nullptr)
        return nullptr;
    // Placement new on memory from the YL heap: plain delete must not be used on the result.
    // delete_ runs the destructor by hand and then gives the block back.
    auto* d = new (memory) ShaderDispatch();
    d->ownHeap = heap;
    return d;
}

void ShaderDispatch::delete_(ShaderDispatch* dispatch)
{
    if (dispatch == nullptr)
        return;
    dispatch->~ShaderDispatch();
    YLMemoryManager::free(dispatch);
}

ShaderDispatch::ShaderDispatch()
{
    identities();
    channels.reset();
    material.reset();
    resetAll();
}

ShaderDispatch::~ShaderDispatch()
{
    // The descriptions are deleted first, then the two value packages give up their storage.
    resetAll();
    channels.destroy();
    material.destroy();
}

void ShaderDispatch::identities()
{
    model.identity();
    view.identity();
    projection.identity();
    rightView.identity();
    rightProjection.identity();
}

void ShaderDispatch::dropCustom()
{
    // Gives back the reference setCustom took. The pointer is cleared below so that a second call,
    // as from clearState after resetCurrentShader, releases nothing twice.
    if (customName != nullptr)
        YLString_unref(customName);
    customName = nullptr;
}

bool ShaderDispatch::hasDefaultValue(int32_t channel)
{
    // Filled on the first call and only read afterwards. The range test comes before the lookup,
    // so -1 or 32 gives false without touching the table.
    static bool table[32];
    static bool filled = false;
    if (!filled) {
        for (int32_t c : {3, 9, 10, 11, 12, 13, 14})
            table[c] = true;
        filled = true;
    }
    return channel >= 0 && channel < 32 && table[channel];
}

ShaderDispatch* ShaderDispatch::_init(HNPlayer* owner)
{
    if (player != nullptr)
        return this;
    player = owner;
    // A null owner leaves heap null, and addShader then refuses every description. player stays
    // null too, so a later _init with a real player still takes effect.
    heap = owner != nullptr ? owner->heap : nullptr;
    for (auto& list : lists) {
        // The release comes before the heap is replaced, so a list does not carry storage of the
        // old heap under the new one.
        list.release();
        list.heap = heap;
    }
    clearState();
    return this;
}

void ShaderDispatch::clearState()
{
    group = kGroupNone;
    // With both flags clear, the next draw of either shader file loads that file again.
    loaded[0] = loaded[1] = 0;
    rightCamera = 0;
    textureUnits = 0;
    // current points into the lists without owning anything. resetAll has just deleted the
    // descriptions, so the pointer must not outlive them.
    current = nullptr;
    programInUse = false;
    // A context made anew has every array off.
    inRun = false;
    // Only the bookkeeping is cleared and no GL call is made. The draw count and the trust setting
    // are left alone.
    arraysOn = enabledArrays = 0;
    dropCustom();
    identities();
}

void ShaderDispatch::clearLists()
{
    for (auto& list : lists) {
        // The lists own their descriptions, so each one is deleted before the list storage goes.
        // The null heap left behind makes addShader refuse until _init binds a player again.
        for (uint32_t i = 0; i < list.count; ++i)
            ShaderDescription::delete_(list.items[i]);
        list.release();
        list.heap = nullptr;
    }
}

ShaderDispatch* ShaderDispatch::resetAll()
{
    clearLists();
    player = nullptr;
    heap = nullptr;
    clearState();
    return this;
}

int32_t ShaderDispatch::whichShaderFile() const
{
    // The vz3d and custom groups share file 1 and all other values use file 0. That includes
    // kGroupNone, so a draw without a group loads file 0 before it is refused.
    return group == kGroupVz3d || group == kGroupCustom ? 1 : 0;
}

bool ShaderDispatch::loadShaders()
{
    const int32_t f = whichShaderFile();
    if (loaded[f])
        return true;
    if (player == nullptr)
        return false;
    const void* data = nullptr;
    int32_t length = 0;
    // The answer is kept because the release at the end depends on it alone: a host that said yes
    // is released even when its data was empty or did not parse.
    const bool fromHost = hncb_GetShaderData(player, f, &data, &length) != 0;
    int32_t result = -1;
    if (fromHost && data != nullptr && length > 0) {
        result = DSFParseContext::parse(
            static_cast<const uint8_t*>(data), uint32_t(length), this, player);
    } else {
        // Reached when the host declines, and also when it answers with a null pointer or zero
        // length. Host data that fails to parse does not lead here.
        const uint8_t* packed = f == 0 ? vzui_shader_data : vz3d_shader_data;
        const uint32_t packedLength
            = f == 0 ? vzui_shader_compressed_length : vz3d_shader_compressed_length;
        const uint32_t plainLength = f == 0 ? vzui_shader_length : vz3d_shader_length;
        uint8_t* plain = unzipShaderData(packed, packedLength, plainLength, player);
        if (plain != nullptr) {
            result = DSFParseContext::parse(plain, plainLength, this, player);
            // The unpacked bytes live only for the length of the parse.
            YLMemoryManager::free(plain);
        }
    }
    // Zero means parsed. On failure the flag stays clear, so the next draw that needs this file
    // tries to load it again.
    if (result == 0)
        loaded[f] = 1;
    if (fromHost)
        hncb_ReleaseShaderData(player);
    return loaded[f] != 0;
}

bool ShaderDispatch::addShader(ShaderDescription* description)
{
    // Ownership passes in with the call whatever the outcome: after false the pointer is already
    // dead. A null list heap means no player is bound.
    const int32_t g = description->group;
    if (g < 0 || g >= kGroupCount || lists[g].heap == nullptr || !lists[g].push(description)) {
        ShaderDescription::delete_(description);
        return false;
    }
    return true;
}

// reach-kept: inspection of the loaded shader sets (the shader tests read them)
uint32_t ShaderDispatch::shaderCount(int32_t g) const
{
    return g >= 0 && g < kGroupCount ? lists[g].count : 0;
}

// reach-kept: inspection of the loaded shader sets (the shader tests read them)
ShaderDescription* ShaderDispatch::shaderAt(int32_t g, uint32_t index) const
{
    // A group out of range counts as zero shaders, so this one test covers both a bad group and a
    // bad index.
    return index < shaderCount(g) ? lists[g].items[index] : nullptr;
}

ShaderDispatch* ShaderDispatch::setGroup(int32_t g)
{
    // Drops all values sent so far, so it has to come before the send calls. It leaves customName
    // alone, which lets setCustom store the name first and then come here.
    group = g;
    channels.reset();
    material.reset();
    return this;
}

ShaderDispatch* ShaderDispatch::setCustom(YLString* name)
{
    // The new reference is taken before the old one is dropped. If the caller passes the name
    // already held and ours is its last reference, the other order would free it before use.
    if (name != nullptr)
        YLString_ref(name);
    dropCustom();
    customName = name;
    return setGroup(kGroupCustom);
}

ShaderDispatch* ShaderDispatch::requireChannelInput(int32_t channel)
{
    // Channels outside 0 to 31 are ignored, as the required flags cover just the numbered channels
    // and not the named material ones.
    if (channel >= 0 && channel < 32)
        channels.required[channel] = 1;
    return this;
}

ShaderDispatch* ShaderDispatch::sendChannelAttributeArray(int32_t channel, int32_t components,
    GLenum type, uint8_t normalise, GLsizei stride, const void* data)
{
    // When append yields no entry the value is dropped, and the caller sees no difference in the
    // result.
    if (ChannelData* e = channels.append(player))
        e->setAttributeArray(channel, components, type, normalise, stride, data);
    return this;
}

// reach-kept: dispatcher interface; no drawing path sends a constant attribute
ShaderDispatch* ShaderDispatch::sendChannelAttributeConstant(
    int32_t channel, int32_t type, const void* value)
{
    if (ChannelData* e = channels.append(player))
        if (!e->setAttributeConstant(player, channel, type, value))
            --channels.count; // refused values do not count
    return this;
}

ShaderDispatch* ShaderDispatch::sendChannelUniform(int32_t channel, int32_t type, const void* value)
{
    // append has already counted the entry, so a refused value takes the count back by one.
    // Otherwise a half-filled entry would take a place in the channel's order and shift the values
    // after it.
    if (ChannelData* e = channels.append(player))
        if (!e->setUniform(player, channel, type, value))
            --channels.count;
    return this;
}

ShaderDispatch* ShaderDispatch::sendChannelUniform(
    int32_t channel, int32_t type, const char* name, const void* value)
{
    // Named values go to the material package, where sendActualData finds them by name instead of
    // by position. The name is set only after the value was accepted, and failure of either
    // removes the entry.
    if (ChannelData* e = material.append(player))
        if (!e->setUniform(player, channel, type, value) || !e->setMaterialSpecificName(name, heap))
            --material.count;
    return this;
}

ShaderDispatch* ShaderDispatch::sendChannelTexture(
    int32_t channel, int32_t type, GLuint texture, GLenum filter, GLenum wrap)
{
    return sendChannelTexture(channel, type, texture, filter, filter, wrap);
}

ShaderDispatch* ShaderDispatch::sendChannelTexture(
    int32_t channel, int32_t type, GLuint texture, GLenum minFilter, GLenum magFilter, GLenum wrap)
{
    // The one wrap mode is used for both texture directions.
    if (ChannelData* e = channels.append(player))
        e->setTexture(channel, type, texture, minFilter, magFilter, wrap, wrap);
    return this;
}

// reach-kept: dispatcher interface; no drawing path names a material texture
ShaderDispatch* ShaderDispatch::sendChannelTexture(
    int32_t channel, int32_t type, const char* name, GLuint texture, GLenum filter, GLenum wrap)
{
    return sendChannelTexture(channel, type, name, texture, filter, filter, wrap);
}

ShaderDispatch* ShaderDispatch::sendChannelTexture(int32_t channel, int32_t type, const char* name,
    GLuint texture, GLenum minFilter, GLenum magFilter, GLenum wrap)
{
    if (ChannelData* e = material.append(player)) {
        e->setTexture(channel, type, texture, minFilter, magFilter, wrap, wrap);
        // Without its name the entry could never be matched to an input, so it is taken back.
        if (!e->setMaterialSpecificName(name, heap))
            --material.count;
    }
    return this;
}

ShaderDispatch* ShaderDispatch::setModelMatrix(const float* m)
{
    // Copied at once, so the caller's array need not outlive the call. Matrices persist from draw
    // to draw, unlike channel values, until they are set or cleared again.
    std::memcpy(model.m, m, sizeof model.m);
    return this;
}
ShaderDispatch* ShaderDispatch::setViewMatrix(const float* m)
{
    std::memcpy(view.m, m, sizeof view.m);
    return this;
}
ShaderDispatch* ShaderDispatch::setProjectionMatrix(const float* m)
{
    std::memcpy(projection.m, m, sizeof projection.m);
    return this;
}
ShaderDispatch* ShaderDispatch::clearModelMatrix()
{
    model.identity();
    return this;
}
ShaderDispatch* ShaderDispatch::clearViewMatrix()
{
    view.identity();
    return this;
}
// reach-kept: dispatcher interface; no drawing path clears the projection
ShaderDispatch* ShaderDispatch::clearProjectionMatrix()
{
    projection.identity();
    return this;
}

ShaderDispatch* ShaderDispatch::setRightCamera(const float* v, const float* p)
{
    std::memcpy(rightView.m, v, sizeof rightView.m);
    std::memcpy(rightProjection.m, p, sizeof rightProjection.m);
    rightCamera = 1;
    return this;
}

ShaderDispatch* ShaderDispatch::clearRightCamera()
{
    // The two right matrices keep their contents but are ignored while the flag is clear.
    rightCamera = 0;
    return this;
}

ShaderDispatch* ShaderDispatch::swapLeftRightCameras()
{
    // Applying it twice restores the first state, which afterDrawCall relies on. Without a right
    // camera nothing is exchanged, so view and projection cannot pick up stale matrices.
    if (rightCamera) {
        const YLMatrix4 v = view, p = projection;
        view = rightView;
        projection = rightProjection;
        rightView = v;
        rightProjection = p;
    }
    return this;
}

// reach-kept: dispatcher interface; nothing reads the viewport it keeps
ShaderDispatch* ShaderDispatch::setViewport(void* v)
{
    viewport = v;
    return this;
}
// reach-kept: dispatcher interface; nothing reads the viewport it keeps
ShaderDispatch* ShaderDispatch::clearViewport()
{
    viewport = nullptr;
    return this;
}

int32_t ShaderDispatch::useNextTextureUnit_OpenGL(void* self)
{
    // Handed to sendData_OpenGL as a plain function pointer, hence static, with the dispatcher
    // coming back through self.
    auto* d = static_cast<ShaderDispatch*>(self);
    const int32_t unit = d->textureUnits;
    if (unit >= kMaxTextureUnits) {
        // Past the last unit the texture is not bound.
        shaderReport(d->player, kShaderErrorPrefix, "Exceeded maximum number %d of texture units.",
            int(kMaxTextureUnits));
        return -1;
    }
    // Unit 0 is expected to be active when a draw begins, so it needs no switch. A draw with three
    // textures gets units 0, 1 and 2 and calls glActiveTexture for the last two only.
    if (unit > 0)
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    ++d->textureUnits;
    return unit;
}

bool ShaderDispatch::sendDefaultValue(int32_t channel, ShaderDescription::Input& in)
{
    const int32_t declaredType = in.dataType;
    const GLint location = in.location;
    // Without a location there is nothing to feed, and the false makes prepareDraw refuse the
    // draw.
    if (location < 0)
        return false;
    // False when the uniform holds these bytes already (a default, as the channel gives it).
    auto changed = [&](const void* bytes, uint32_t length) {
        // The key keeps defaults apart from sent values, which are compared under their plain data
        // type. For channel 9 it is 0x10009.
        return !in.sameAsSent(kDefaultSent + channel, bytes, length);
    };
    YLMatrix4 vm, pvm;
    switch (channel) {
    case kChannelVtxColor: {
        static const float white[4] = {1, 1, 1, 1};
        // With the array on, GL would read the array and ignore the constant, so it goes off
        // first. The constant is sent every time because it is state of the context, not of the
        // program, and sameAsSent is not consulted.
        glDisableVertexAttribArray(GLuint(location));
        arrayOff(location);
        glVertexAttrib4fv(GLuint(location), white);
        return true;
    }
    case kChannelModelViewProjectionMatrix:
        // Built anew for each draw from the current matrices, so the setters need no dirty flag;
        // the comparison below saves the GL call when the product is unchanged.
        product(&vm, view, model);
        product(&pvm, projection, vm);
        if (changed(pvm.m, sizeof pvm.m))
            glUniformMatrix4fv(location, 1, GL_FALSE, pvm.m);
        return true;
    case kChannelModelViewMatrix:
        product(&vm, view, model);
        if (declaredType == kTypeMat3) {
            const float* m = vm.m;
            // Takes the upper left 3x3 of the column-major matrix. Indexes 3, 7 and 11 are the
            // bottom row and 12 to 15 the translation column, which a direction does not need.
            const float three[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
            if (changed(three, sizeof three))
                glUniformMatrix3fv(location, 1, GL_FALSE, three);
        } else if (declaredType == kTypeMat4) {
            if (changed(vm.m, sizeof vm.m))
                glUniformMatrix4fv(location, 1, GL_FALSE, vm.m);
        }
        return true;
    case kChannelModelViewMatrixInverseTransposed: {
        product(&vm, view, model);
        const float* m = vm.m;
        // N column-major: N[col][row] = m[col * 4 + row].
        const double a = m[0], b = m[4], c = m[8];
        const double d = m[1], e = m[5], f = m[9];
        const double g = m[2], h = m[6], k = m[10];
        // Expansion along the first row, in double to lose less precision than the float elements
        // would.
        const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
        float out[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // Below the threshold the identity set above is sent instead of dividing by almost
        // nothing. A uniform scale of 0.1 has determinant 0.001 and is inverted; 0.05 has 0.000125
        // and gives the identity.
        if (std::fabs(det) >= 0.0005) {
            // The inverse transpose is the cofactor matrix over the determinant; stored
            // column-major, element (row r, col c) at [c * 3 + r].
            const double cof[3][3] = {{e * k - f * h, -(d * k - f * g), d * h - e * g},
                {-(b * k - c * h), a * k - c * g, -(a * h - b * g)},
                {b * f - c * e, -(a * f - c * d), a * e - b * d}};
            // For a scale of 2 along x alone the determinant is 2: the first cofactor is 1 and
            // gives 0.5, the other two on the diagonal are 2 and give 1.
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    out[col * 3 + r] = float(cof[r][col] / det);
        }
        if (changed(out, sizeof out))
            glUniformMatrix3fv(location, 1, GL_FALSE, out);
        return true;
    }
    case kChannelTextureMatrix: {
        static const float identity2[4] = {1, 0, 0, 1};
        if (changed(identity2, sizeof identity2))
            glUniformMatrix2fv(location, 1, GL_FALSE, identity2);
        return true;
    }
    // Zero is the neutral value of a sum, as one is of the product below, so an input nobody fed
    // leaves a colour as it was.
    case kChannelAddColor: {
        static const float zero[4] = {0, 0, 0, 0};
        if (changed(zero, sizeof zero))
            glUniform4fv(location, 1, zero);
        return true;
    }
    case kChannelMultiplyColor: {
        static const float one[4] = {1, 1, 1, 1};
        if (changed(one, sizeof one))
            glUniform4fv(location, 1, one);
        return true;
    }
    default:
        // No default exists for this channel, so a shader that declares it can be drawn only when
        // a value was sent.
        return false;
    }
}

bool ShaderDispatch::sendActualData(bool checkAllUsed, const uint8_t* filter)
{
    ShaderDescription* s = current;
    if (s == nullptr || s->inputCount == 0)
        return true;
    // Maps a channel and a position within it to an entry index. Without it no input can be
    // matched, so the whole send fails.
    const ShaderDescription::InputSummary* sent = channels.validSummary(heap);
    if (sent == nullptr)
        return false;
    uint8_t usedChannels[kChannelDataCapacity] = {};
    uint8_t usedMaterial[kChannelDataCapacity] = {};
    // Counts the inputs met so far per channel. If a shader declares two inputs of channel 5, the
    // first asks for mapping (5, 0) and the second for (5, 1).
    int32_t counters[32] = {};
    bool ok = true;
    for (int32_t i = 0; i < s->inputCount; ++i) {
        ShaderDescription::Input& in = s->inputs[i];
        const int32_t c = in.channel;
        // A filter limits the pass to chosen numbered channels and leaves out all named ones. It
        // drops whole channels, so the counters of those let through still start at 0.
        if (c == kChannelNone || (filter != nullptr && (c >= 32 || filter[c] == 0)))
            continue;
        const ChannelData* entry = nullptr;
        uint8_t* used = nullptr;
        // Named inputs have no default. A missing one marks failure, yet the loop goes on and
        // feeds the remaining inputs.
        if (c > 31) {
            for (int32_t e = 0; e < material.count; ++e)
                if (in.matchMaterialSpecificChannel(material.entries[e].materialName)) {
                    entry = &material.entries[e];
                    used = &usedMaterial[e];
                    break;
                }
            if (entry == nullptr) {
                ok = false;
                continue;
            }
        } else {
            const int32_t k = counters[c]++;
            const int32_t at = sent->getMapping(c, k);
            if (at < 0) {
                if (!sendDefaultValue(c, in))
                    ok = false;
                continue;
            }
            entry = &channels.entries[at];
            used = &usedChannels[at];
        }
        // One entry may feed one input only; a second use marks the send as failed although the
        // value is still sent.
        if (*used)
            ok = false;
        *used = 1;
        bool arrayOn = false;
        // arrayOn tells the send that an earlier draw of the run left this array enabled. Marking
        // the bit in enabledArrays keeps prepareDraw from turning it off as stale. The limit of 32
        // is the width of the masks.
        if (entry->modifier == kModifierAttribute && in.location >= 0 && in.location < 32) {
            arrayOn = (arraysOn >> in.location & 1) != 0;
            enabledArrays |= 1u << in.location;
        }
        if (entry->modifier == kModifierConstAttribute)
            arrayOff(in.location); // the send turns the array off
        // A uniform given the same value as at the last draw keeps it (samplers still bind
        // their texture to the next unit).
        if (entry->modifier == kModifierUniform && in.location >= 0 && in.dataType != kTypeSampler2D
            && in.dataType != kTypeSamplerCube
            && in.sameAsSent(entry->dataType, entry->value, kChannelValueBytes))
            continue;
        // Samplers get here on every draw, since textureUnits starts from 0 each time and their
        // unit has to be handed out again.
        if (!entry->sendData_OpenGL(
                player, in.location, in.dataType, useNextTextureUnit_OpenGL, this, &in, arrayOn))
            ok = false;
    }
    // A sent value no input took means the shader does not fit what the caller meant to draw.
    if (checkAllUsed) {
        for (int32_t e = 0; e < channels.count; ++e)
            ok = ok && usedChannels[e];
        for (int32_t e = 0; e < material.count; ++e)
            ok = ok && usedMaterial[e];
    }
    return ok;
}

void ShaderDispatch::sendRightCameraData()
{
    if (!rightCamera)
        return;
    // Only inputs that depend on the camera are sent again; textures and arrays from the first
    // send stay as they are. The result is ignored, so a failure here does not stop the draw.
    uint8_t filter[32] = {};
    filter[kChannelModelViewProjectionMatrix] = 1;
    filter[kChannelModelViewMatrix] = 1;
    filter[kChannelModelViewMatrixInverseTransposed] = 1;
    (void)sendActualData(false, filter);
}

bool ShaderDispatch::prepareDraw()
{
    // Loading looks at group to pick the file, and the lists searched further down are empty until
    // it has succeeded.
    if (!loadShaders()) {
        shaderReport(player, kShaderErrorPrefix, "Shader loading failed.");
        return false;
    }
    if (group == kGroupNone && customName == nullptr) {
        shaderReport(player, kShaderErrorPrefix, "No shader specified at the time of executeDraw.");
        return false;
    }
    // Protects the indexing of lists below.
    if (group < 0 || group >= kGroupCount)
        return false;
    if (group != kGroupCustom)
        channels.prune(heap);
    if (!channels.checkRequirements(player, heap))
        return false;
    ShaderDescription* chosen = nullptr;
    // Starts negative so that finding nothing is refused. For a custom shader the 32 set below is
    // not negative, and a name that was not found is caught by the null chosen instead.
    int32_t score = -128;
    if (group == kGroupCustom) {
        score = 32;
        // Lengths are compared before the bytes, so "glow" does not match "glow2" and memcmp stays
        // within both strings.
        const uint32_t n = customName != nullptr ? YLString_length(customName) : 0;
        for (uint32_t i = 0; i < lists[group].count; ++i) {
            ShaderDescription* d = lists[group].items[i];
            if (customName != nullptr && d->name != nullptr && YLString_length(d->name) == n
                && std::memcmp(YLString_text(d->name), YLString_text(customName), n) == 0) {
                chosen = d; // the last of duplicates wins
                score = 0;
            }
        }
    } else {
        score = shaderSearch(
            lists[group].items, lists[group].count, &channels, &material, heap, &chosen);
    }
    if (score < 0 || chosen == nullptr)
        return false;
    if (chosen != current) {
        current = chosen;
        // Links the program if this is its first use and makes it current; nonzero means failure.
        if (chosen->useProgram_OpenGL() != 0)
            return false; // current all the same: not linked again until another was in use
    } else if (chosen->program == 0) {
        return false;
    } else if (!programInUse) {
        // Other GL code of the process may have made its own program current meanwhile.
        GLint inUse = 0;
        // Reached when the same shader is drawn again and its program is not known to be in use.
        // The query avoids a needless glUseProgram.
        glGetIntegerv(GL_CURRENT_PROGRAM, &inUse);
        if (GLuint(inUse) != chosen->program)
            glUseProgram(chosen->program);
    }
    // With trust off this stays false, so every repeat of a shader asks GL again. With trust on,
    // the first successful pass here ends the asking.
    programInUse = trustProgram;
    // A custom shader may leave sent values unused; for the other groups a leftover value refuses
    // the draw.
    if (!sendActualData(group != kGroupCustom, nullptr)) {
        shaderReport(player, kShaderErrorPrefix,
            "Error while sending actual data to shader \"%s\".",
            chosen->getNameData() != nullptr ? chosen->getNameData() : "");
        return false;
    }
    // Arrays an earlier draw of the run left on that this one does not take.
    for (uint32_t stale = arraysOn & ~enabledArrays, location = 0; stale != 0;
         ++location, stale >>= 1)
        if (stale & 1)
            glDisableVertexAttribArray(location);
    // With arraysOn 0b111 and enabledArrays 0b011 the loop disables location 2, and 0b011 remains
    // on.
    arraysOn &= enabledArrays;
    return true;
}

void ShaderDispatch::arrayOff(GLint location)
{
    // The check also keeps the shifts within the 32 bits, as shifting by a negative or larger
    // amount is undefined. Clearing both masks stops later steps from disabling the array once
    // more.
    if (location >= 0 && location < 32) {
        arraysOn &= ~(1u << location);
        enabledArrays &= ~(1u << location);
    }
}

void ShaderDispatch::afterDrawCall()
{
    // Counts GL draw calls and not executeDraw calls, so a draw with backFacesFirst adds two.
    ++drawCallCount;
    // The pair of swaps puts the right camera into view and projection just for the send, then
    // restores what the caller set.
    swapLeftRightCameras();
    sendRightCameraData();
    swapLeftRightCameras();
}

void ShaderDispatch::finishDraw()
{
    if (inRun) {
        // Arrays first enabled by this draw join those already on, and the per-draw mask starts
        // empty for the next one.
        arraysOn |= enabledArrays;
        enabledArrays = 0;
        resetCurrentShader();
        return;
    }
    // Shifting empties the mask as it goes: 0b101 disables locations 0 and 2 and ends at zero.
    for (uint32_t location = 0; enabledArrays != 0; ++location, enabledArrays >>= 1)
        if (enabledArrays & 1)
            glDisableVertexAttribArray(location);
    resetCurrentShader();
}

ShaderDispatch* ShaderDispatch::executeDrawArrays(
    GLenum mode, GLint first, GLsizei count, bool backFacesFirst)
{
    if (prepareDraw()) {
        // With GL's default of culling back faces, clockwise as front lets only the far sides
        // through first; the second pass draws the near sides over them, as blending needs. The
        // cull mode itself is not set here, and culling stays enabled afterwards.
        if (backFacesFirst) {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CW);
            glDrawArrays(mode, first, count);
            afterDrawCall();
            glFrontFace(GL_CCW);
        }
        glDrawArrays(mode, first, count);
        afterDrawCall();
    }
    // Also runs after a refused draw, because sendActualData may have enabled arrays and taken
    // texture units before it failed.
    finishDraw();
    return this;
}

ShaderDispatch* ShaderDispatch::executeDrawElements(
    GLenum mode, GLsizei count, GLenum indexType, const void* indices, bool backFacesFirst)
{
    if (prepareDraw()) {
        // Same two passes as in executeDrawArrays. indices goes to GL untouched: an offset when an
        // element array buffer is bound, else a client pointer.
        if (backFacesFirst) {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CW);
            glDrawElements(mode, count, indexType, indices);
            afterDrawCall();
            glFrontFace(GL_CCW);
        }
        glDrawElements(mode, count, indexType, indices);
        afterDrawCall();
    }
    finishDraw();
    return this;
}

ShaderDispatch* ShaderDispatch::trustProgramInUse(bool trust)
{
    trustProgram = trust;
    programInUse = false;
    return this;
}

ShaderDispatch* ShaderDispatch::beginRun()
{
    // Nothing is on yet at this point, since a draw outside a run turns its arrays off again.
    inRun = true;
    return this;
}

ShaderDispatch* ShaderDispatch::endRun()
{
    // An array left enabled would make a later draw by other GL code read through a pointer that
    // may no longer be valid.
    for (uint32_t location = 0; arraysOn != 0; ++location, arraysOn >>= 1)
        if (arraysOn & 1)
            glDisableVertexAttribArray(location);
    inRun = false;
    return this;
}

ShaderDispatch* ShaderDispatch::resetCurrentShader()
{
    // Without a group the next draw is refused until setGroup or setCustom is called, and both of
    // those clear the material values. current stays, so drawing the same shader again needs no
    // new program switch.
    group = kGroupNone;
    dropCustom();
    channels.reset();
    // A single texture used unit 0 without switching, so only two or more leave another unit
    // active. The next draw counts on unit 0.
    if (textureUnits >= 2)
        glActiveTexture(GL_TEXTURE0);
    textureUnits = 0;
    return this;
}
