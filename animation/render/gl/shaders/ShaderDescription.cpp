// Shader descriptions, their programs, the values of a draw and the search among the shaders
// of a group.
#include "ShaderDescription.h"

#include "ShaderDispatch.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "HNImage.h"
#include "HNPlayer.h"
#include "YLMemoryManager.h"
#include "YLString.h"
#include "vzHAL.h"

// Holds what a shader expects, links its GL program on first use, carries the values of a draw and
// picks the shader that fits them. Values are appended to a ChannelDataPackage; validSummary
// counts them by channel, and shaderSearch compares those counts with the summary setInputList
// made for a description. useProgram_OpenGL links if needed, resolves the input locations and
// activates the program, after which sendData_OpenGL can write values to those locations. Strings
// are shared by reference count, and inputs and channel values hold their own references. The GL
// calls need a current context.
const char kShaderErrorPrefix[] = "Engine Shader Error: ";
const char kShaderXMLErrorPrefix[] = "Engine Shader XML Error: ";
const char kShaderMemoryPrefix[] = "Engine Shader Out Of Memory: ";

namespace {

// The index is the channel number: 1 to 7 are vertex attributes, 8 to 31 uniforms, 32 the channel
// count and 33 the material-specific channel. Moving a name changes what getChannelModifier and
// the 32-entry summaries make of it.
constexpr const char* kChannelNames[] = {"channel_none", "position", "texCoord", "vtxColor",
    "normal", "tangent", "binormal", "pointSize", "viewPosition", "modelViewProjectionMatrix",
    "modelViewMatrix", "modelViewMatrixInverseTransposed", "textureMatrix", "addColor",
    "multiplyColor", "ambientColor", "diffuseColor", "emissiveColor", "specularColor",
    "specularExponent", "lightDirection", "lightPosition", "lightColorAmbient", "lightColorDiffuse",
    "lightColorSpecular", "spotDirection", "spotCutoff", "spotExponent", "lightAttenuation",
    "texture", "textureCube", "textureShadowmap", "channel_num", "channel_material_specific"};
constexpr const char* kTypeNames[]
    = {"type_none", "float", "vec2", "vec3", "vec4", "int", "ivec2", "ivec3", "ivec4", "bool",
        "bvec2", "bvec3", "bvec4", "mat2", "mat3", "mat4", "sampler2D", "samplerCube"};
// Runs parallel to kTypeNames, in bytes: mat3 is nine floats, 36. Samplers have size 0, which
// makes cacheValue refuse them; their state goes in through setTexture.
constexpr int32_t kTypeSizes[] = {0, 4, 8, 12, 16, 4, 8, 12, 16, 4, 8, 12, 16, 16, 36, 64, 0, 0};
constexpr const char* kModifierNames[]
    = {"modifier_none", "attribute", "uniform", "varying", "const_attribute"};
// The order matters beyond numbering, because matchShaderGroup takes the first name that begins
// with the given text.
constexpr const char* kGroupNames[]
    = {"shader_group_none", "flash/solid", "flash/texture", "flash/multitexture", "flash/gradient",
        "flash/blend", "flash/popup", "particle", "vz3d", "shader_group_custom"};

template <size_t N> const char* nameIn(const char* const (&table)[N], int32_t i)
{
    // A number outside the table gives an empty text rather than null, so the result can go
    // straight to a %s.
    return i >= 0 && size_t(i) < N ? table[i] : "";
}

bool sameText(const char* a, uint32_t length, const char* word)
{
    // The given text needs no terminator. Comparing lengths first also keeps memcmp from reading
    // past the end of word.
    return std::strlen(word) == length && std::memcmp(a, word, length) == 0;
}

bool sameString(const YLString* a, const YLString* b)
{
    // Null matches nothing, not even another null, so a value without a material name cannot match
    // an input without one.
    if (a == nullptr || b == nullptr)
        return false;
    const uint32_t n = YLString_length(a);
    return n == YLString_length(b) && std::memcmp(YLString_text(a), YLString_text(b), n) == 0;
}

void dropString(YLString** s)
{
    if (*s != nullptr)
        YLString_unref(*s);
    *s = nullptr;
}

void takeString(YLString** s, YLString* value)
{
    // The new reference comes first: if the slot already holds this same string, dropping it first
    // could free it. A null value just empties the slot.
    if (value != nullptr)
        YLString_ref(value);
    dropString(s);
    *s = value;
}

// Matrix terms as floats of the value area.
void readFloats(const uint8_t* value, float* out, int n) { std::memcpy(out, value, size_t(n) * 4); }

} // namespace

int32_t getChannelModifier(int32_t channel)
{
    // Channel 0, channel 32 and negative numbers belong to no kind and fall through to none, which
    // queryLocations reports as an invalid channel.
    if (channel >= 1 && channel <= 7)
        return kModifierAttribute;
    if ((channel >= 8 && channel <= 31) || channel > 32)
        return kModifierUniform;
    return kModifierNone;
}

int32_t getDataTypeSizeInBytes(int32_t type)
{
    return type >= 0 && type <= kTypeSamplerCube ? kTypeSizes[type] : 0;
}

const char* shaderChannelName(int32_t channel) { return nameIn(kChannelNames, channel); }
const char* shaderModifierName(int32_t modifier) { return nameIn(kModifierNames, modifier); }
// reach-kept: readable group names for inspection (the shader tests read them)
const char* shaderGroupName(int32_t group) { return nameIn(kGroupNames, group); }

int32_t matchShaderInputChannel(const char* text, uint32_t length)
{
    // Stops at 31, so the bookkeeping names "channel_none", "channel_num" and
    // "channel_material_specific" cannot be mapped from text.
    for (int32_t c = 1; c <= 31; ++c)
        if (sameText(text, length, kChannelNames[c]))
            return c;
    return 0;
}

int32_t matchShaderDataType(const char* text, uint32_t length)
{
    for (int32_t t = 1; t <= kTypeSamplerCube; ++t)
        if (sameText(text, length, kTypeNames[t]))
            return t;
    return 0;
}

int32_t matchShaderCodeType(const char* text, uint32_t length)
{
    if (sameText(text, length, "vertex"))
        return kCodeVertex;
    if (sameText(text, length, "fragment"))
        return kCodeFragment;
    return kCodeNone;
}

int32_t matchShaderSrcType(const char* text, uint32_t length)
{
    if (sameText(text, length, "text"))
        return kSrcText;
    if (sameText(text, length, "binary"))
        return kSrcBinary;
    return kSrcNone;
}

// The text may be a shortened name in either case. "flash/t" gives 2, flash/texture, and plain
// "flash" gives 1 because flash/solid comes first. Text longer than a name cannot match that name,
// and text that fits none gives the custom group.
int32_t matchShaderGroup(const char* text, uint32_t length)
{
    for (int32_t g = 1; g <= kGroupCustom; ++g) {
        const char* name = kGroupNames[g];
        if (std::strlen(name) < length)
            continue;
        uint32_t i = 0;
        while (
            i < length && yl_tolower_table[uint8_t(text[i])] == yl_tolower_table[uint8_t(name[i])])
            ++i;
        if (i == length)
            return g;
    }
    return kGroupCustom;
}

int32_t matchShaderGroup(const YLString* text)
{
    return text != nullptr ? matchShaderGroup(YLString_text(text), YLString_length(text))
                           : kGroupCustom;
}

void shaderReport(HNPlayer* player, const char* prefix, const char* format, ...)
{
    if (player == nullptr)
        return;
    char text[512];
    // The prefix is cut to 63 characters so that room remains for the message; vsnprintf then cuts
    // the whole to 511 characters and ends it with a zero.
    const size_t n = std::strlen(prefix) < 64 ? std::strlen(prefix) : 63;
    std::memcpy(text, prefix, n);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + n, sizeof text - n, format, args);
    va_end(args);
    hncb_DebugOut(player, text);
}

// Capacity goes 8, 16, 32 and so on. If growing fails, items and count are unchanged and the
// caller still owns item; on success the references inside item belong to the list. Pointers to
// elements may be stale after a push, as the block can move.
template <typename T> bool ShaderVector<T>::push(const T& item)
{
    if (count == capacity) {
        const uint32_t grown = capacity == 0 ? 8 : capacity * 2;
        void* block = YLMemoryManager::realloc(heap, items, grown * uint32_t(sizeof(T)));
        if (block == nullptr)
            return false;
        items = static_cast<T*>(block);
        capacity = grown;
    }
    items[count++] = item;
    return true;
}

// Frees the array but not what its elements own, so inputs must be released one by one beforehand.
template <typename T> void ShaderVector<T>::release()
{
    if (items != nullptr)
        YLMemoryManager::free(items);
    items = nullptr;
    count = capacity = 0;
}

// The bodies of push and release are in this source file, so other sources can link only to the
// element types instantiated here. A new element type needs its own line.
template struct ShaderVector<int32_t>;
template struct ShaderVector<ShaderDescription::Input>;
// reach-kept: clear() of the dispatcher's shader lists, made with the type; they are never emptied
template struct ShaderVector<ShaderDescription*>;

// --- Inputs ---

bool ShaderDescription::Input::setIdentifier(YLString* text)
{
    takeString(&identifier, text);
    return text != nullptr;
}

// reach-kept: the C-text form; the reader names inputs with runtime strings
bool ShaderDescription::Input::setIdentifier(const char* text, YLMemoryManager* heap)
{
    // The new string's first reference is kept by the input, so none is added. If the string
    // cannot be made, the old name is gone as well and the identifier is null.
    YLString* s = YLString_new(text, heap);
    dropString(&identifier);
    identifier = s;
    return s != nullptr;
}

bool ShaderDescription::Input::setDataType(const char* text, uint32_t length)
{
    // The type is overwritten before the test, so a failed match leaves kTypeNone and not an
    // earlier type.
    dataType = matchShaderDataType(text, length);
    if (dataType != kTypeNone)
        return true;
    shaderReport(player, kShaderErrorPrefix,
        "Could not match string \"%.*s\" with a valid data type.", int(length), text);
    return false;
}

// Accepts a channel only if its kind is the one the section demands. On both failures channel and
// modifier are left as they were, so a fresh input keeps channel none.
bool ShaderDescription::Input::setInputChannel(const char* text, uint32_t length, int32_t demanded)
{
    const int32_t c = matchShaderInputChannel(text, length);
    if (c == kChannelNone) {
        shaderReport(player, kShaderErrorPrefix,
            "Could not match string \"%.*s\" with engine input list.", int(length), text);
        return false;
    }
    if (getChannelModifier(c) != demanded) {
        shaderReport(player, kShaderErrorPrefix,
            "Incorrect modifier \"%s\" specified for input channel \"%.*s\"!",
            shaderModifierName(demanded), int(length), text);
        return false;
    }
    channel = c;
    modifier = demanded;
    return true;
}

void ShaderDescription::Input::setMaterialSpecificChannel(YLString* text)
{
    channel = kChannelMaterialSpecific;
    modifier = kModifierUniform;
    setMaterialSpecificName(text);
}

void ShaderDescription::Input::setMaterialSpecificName(YLString* text)
{
    takeString(&materialName, text);
}

bool ShaderDescription::Input::matchMaterialSpecificChannel(const YLString* text) const
{
    return sameString(materialName, text);
}

// Gives the copy its own string references, so both inputs can be released independently. The
// target must be zeroed or already valid, because takeString drops whatever its slots hold.
void ShaderDescription::Input::assign(const Input& other)
{
    player = other.player;
    takeString(&identifier, other.identifier);
    takeString(&materialName, other.materialName);
    location = other.location;
    dataType = other.dataType;
    channel = other.channel;
    modifier = other.modifier;
    // The remembered value describes what a linked program was last sent, which does not hold for
    // the copy.
    sentValid = 0;
}

// Tells whether the value equals the last one sent, and records it if not. After a false the
// caller has to send it, since the next call with the same bytes will say true. A value larger
// than the store is not recorded and is reported as new each time.
bool ShaderDescription::Input::sameAsSent(int32_t type, const void* bytes, uint32_t length)
{
    if (length > sizeof sent)
        return false;
    if (sentValid && sentType == type && std::memcmp(sent, bytes, length) == 0)
        return true;
    std::memcpy(sent, bytes, length);
    sentType = type;
    sentValid = 1;
    return false;
}

void ShaderDescription::Input::release()
{
    // Both slots become null, so releasing the same input again does nothing.
    dropString(&identifier);
    dropString(&materialName);
}

const char* ShaderDescription::Input::getIdentifierData() const
{
    return identifier != nullptr ? YLString_text(identifier) : nullptr;
}

// --- Code ---

bool ShaderDescription::CodeInput::setSrcCode(HNPlayer* player, YLMemoryManager* heap,
    int32_t source, int32_t format, const uint8_t* bytes, uint32_t length)
{
    // Frees earlier bytes first, so the object can be filled again and a failed call leaves no old
    // code behind.
    freeCode();
    sourceKind = source;
    if (source == kSrcText) {
        // The extra byte holds a terminator that codeLength does not count.
        code = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, length + 1));
        if (code == nullptr)
            return false;
        std::memcpy(code, bytes, length);
        code[length] = 0;
        codeLength = length;
        return true;
    }
    if (source == kSrcBinary) {
        binaryFormat = format;
        uint8_t* decoded = nullptr;
        // The decoder hands back a buffer that this object then owns and freeCode frees; a null
        // buffer means failure.
        codeLength = decodeBase64(reinterpret_cast<const char*>(bytes), length, &decoded, heap);
        code = decoded;
        return code != nullptr;
    }
    shaderReport(player, kShaderErrorPrefix,
        "Invalid source code type %d specified, must be text or binary.", int(source));
    return false;
}

int32_t ShaderDescription::CodeInput::compile_OpenGL(HNPlayer* player)
{
    // An existing shader object is reused, so a second call costs nothing. After a failure shader
    // is 0 again and the next call starts over.
    if (shader != 0)
        return 0;
    GLenum kind = 0;
    if (codeKind == kCodeVertex)
        kind = GL_VERTEX_SHADER;
    else if (codeKind == kCodeFragment)
        kind = GL_FRAGMENT_SHADER;
    else
        shaderReport(player, kShaderErrorPrefix,
            "Invalid shader code type %d specified; must be vertex or fragment only.",
            int(codeKind));
    shader = kind != 0 ? glCreateShader(kind) : 0;
    // glGetError returns errors left by earlier calls too, so this test relies on
    // linkProgram_OpenGL having emptied the error queue.
    if (shader == 0 || glGetError() != GL_NO_ERROR) {
        release_OpenGL();
        return kShaderErrorCreateShader;
    }
    if (sourceKind == kSrcText) {
        // The length is passed explicitly, so GL takes codeLength bytes and does not look for the
        // terminator.
        const char* text = reinterpret_cast<const char*>(code);
        const GLint length = GLint(codeLength);
        glShaderSource(shader, 1, &text, &length);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[256];
            glGetShaderInfoLog(shader, sizeof log, nullptr, log); // read and dropped
            release_OpenGL();
            return kShaderErrorCompile;
        }
    } else if (sourceKind == kSrcBinary) {
        // A binary is not compiled, so there is no compile status to ask for; the GL error is what
        // tells whether the format and data were accepted.
        glShaderBinary(1, &shader, GLenum(binaryFormat), code, GLsizei(codeLength));
        if (glGetError() != GL_NO_ERROR) {
            release_OpenGL();
            return kShaderErrorBinary;
        }
    } else {
        shaderReport(player, kShaderErrorPrefix,
            "Invalid source code type %d specified, must be text or binary.", int(sourceKind));
    }
    return 0;
}

void ShaderDescription::CodeInput::release_OpenGL()
{
    if (shader != 0)
        glDeleteShader(shader);
    shader = 0;
}

void ShaderDescription::CodeInput::freeCode()
{
    // Frees the source bytes and leaves the GL shader object alone; release_OpenGL deals with
    // that.
    if (code != nullptr)
        YLMemoryManager::free(code);
    code = nullptr;
    codeLength = 0;
}

// --- Summaries ---

void ShaderDescription::InputSummary::init(YLMemoryManager* heap)
{
    std::memset(counts, 0, sizeof counts);
    // The callers take this memory from alloc, uncleared, so the lists are built whole here, with
    // the heap their later growth uses. clear would work on garbage in a summary that was not
    // initialized.
    for (auto& list : lists)
        list = ShaderVector<int32_t>{heap};
    materialCount = 0;
}

void ShaderDescription::InputSummary::clear()
{
    std::memset(counts, 0, sizeof counts);
    for (auto& list : lists)
        list.clear();
    materialCount = 0;
}

void ShaderDescription::InputSummary::destroy()
{
    for (auto& list : lists)
        list.release();
}

// Adds to what is there, so the summary must come fresh from init or clear. Inputs on channels 1,
// 29 and 29 give counts[1] = 1, counts[29] = 2 and the index list {1, 2} for channel 29, so
// getMapping(29, 1) returns 2. Material inputs are counted without indices. After a false the
// summary is incomplete.
bool ShaderDescription::InputSummary::setSummary(const Input* inputs, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = inputs[i].channel;
        if (c >= 0 && c < 32) {
            ++counts[c];
            if (!lists[c].push(i))
                return false;
        } else if (c == kChannelMaterialSpecific) {
            ++materialCount;
        }
    }
    return true;
}

// The same count over the values of a draw. The indices refer to positions in entries, so they go
// stale as soon as entries are added or removed.
bool ShaderDescription::InputSummary::setSummary(const ChannelDataPackage* package)
{
    for (int32_t i = 0; i < package->count; ++i) {
        const int32_t c = package->entries[i].channel;
        if (c >= 0 && c < 32) {
            ++counts[c];
            if (!lists[c].push(i))
                return false;
        } else if (c == kChannelMaterialSpecific) {
            ++materialCount;
        }
    }
    return true;
}

int32_t ShaderDescription::InputSummary::getMapping(int32_t channel, int32_t k) const
{
    // Asks for the k-th input or value on a channel, counted from 0; -1 means there is none.
    if (channel < 0 || channel >= 32 || k < 0 || uint32_t(k) >= lists[channel].count)
        return -1;
    return lists[channel].items[k];
}

// Scores how well the sent values fill a shader: 0 is an exact fit, a positive score counts values
// to be filled from defaults, and a negative one counts values the shader does not take or needs
// without a default.
int32_t compareSummary(
    const ShaderDescription::InputSummary* sent, const ShaderDescription::InputSummary* shader)
{
    int32_t result = 0;
    for (int32_t c = 0; c < 32; ++c) {
        int32_t d = shader->counts[c] - sent->counts[c];
        if (d > 0 && !ShaderDispatch::hasDefaultValue(c))
            d = -d;
        // The first misfit discards the positive sum, and from then on misfits alone add up.
        // Differences of 1, -2, 3 and -1, with defaults for the positive ones, give 1, -2, -2 and
        // finally -3.
        if (result >= 0)
            result = d >= 0 ? result + d : d;
        else if (d < 0)
            result += d;
    }
    return result;
}

// --- Descriptions ---

ShaderDescription* ShaderDescription::new_(HNPlayer* player, YLMemoryManager* heap)
{
    // The zeroed memory is the initial state: no program, no code, no inputs and no summary.
    // delete_ can therefore take a description that was only partly filled.
    auto* d = static_cast<ShaderDescription*>(
        YLMemoryManager::allocClear(heap, sizeof(ShaderDescription)));
    if (d == nullptr)
        return nullptr;
    d->player = player;
    d->heap = heap;
    return d;
}

void ShaderDescription::delete_(ShaderDescription* d)
{
    if (d == nullptr)
        return;
    // Goes first because it still walks the inputs and both code objects, which are freed below.
    d->releaseProgram_OpenGL();
    dropString(&d->name);
    for (int32_t i = 0; i < d->inputCount; ++i)
        d->inputs[i].release();
    // inputs points 8 bytes into its block, past the count, so the pointer steps back two 32-bit
    // integers to the address that was allocated.
    if (d->inputs != nullptr)
        YLMemoryManager::free(reinterpret_cast<int32_t*>(d->inputs) - 2);
    for (CodeInput* c : {d->vertexCode, d->fragmentCode})
        if (c != nullptr) {
            c->freeCode();
            YLMemoryManager::free(c);
        }
    if (d->summary != nullptr) {
        d->summary->destroy();
        YLMemoryManager::free(d->summary);
    }
    YLMemoryManager::free(d);
}

void ShaderDescription::setName(YLString* text) { takeString(&name, text); }

const char* ShaderDescription::getNameData() const
{
    return name != nullptr ? YLString_text(name) : nullptr;
}

// Copies the gathered inputs into an array of exact size and summarizes them by channel. False
// means memory ran out; the description is then incomplete and is the caller's to delete.
bool ShaderDescription::setInputList(ShaderVector<Input>* list)
{
    const uint32_t n = list->count;
    bool ok = true;
    if (n > 0) {
        // The element count sits in front of the array (8 bytes keep it aligned).
        auto* block = static_cast<int32_t*>(
            YLMemoryManager::allocClear(heap, 8 + n * uint32_t(sizeof(Input))));
        if (block == nullptr) {
            ok = false;
        } else {
            block[0] = int32_t(n);
            inputs = reinterpret_cast<Input*>(block + 2);
            // assign takes new string references for the array, and it needs the zeroed slots from
            // allocClear because it drops what the target held.
            for (uint32_t i = 0; i < n; ++i)
                inputs[i].assign(list->items[i]);
            inputCount = int32_t(n);
        }
    }
    // The list gives up its own references whether or not the copy worked, so the caller must not
    // release these inputs again.
    for (uint32_t i = 0; i < n; ++i)
        list->items[i].release();
    list->clear();
    if (!ok)
        return false;
    summary = static_cast<InputSummary*>(YLMemoryManager::alloc(heap, sizeof(InputSummary)));
    if (summary == nullptr)
        return false;
    summary->init(heap);
    return summary->setSummary(inputs, inputCount);
}

// Links on first use and is cheap afterwards. On failure the previously active program stays in
// use, and because program is 0 again the next call tries the whole link once more.
int32_t ShaderDescription::useProgram_OpenGL()
{
    const int32_t code = linkProgram_OpenGL();
    if (code != 0) {
        shaderReport(player, kShaderErrorPrefix, "Error while linking shader program \"%s\"!",
            getNameData() != nullptr ? getNameData() : "");
        return code;
    }
    glUseProgram(program);
    return 0;
}

int32_t ShaderDescription::linkProgram_OpenGL()
{
    if (program != 0)
        return 0;
    // Empties the queue of errors left by other GL code, which the checks below and in
    // compile_OpenGL would otherwise take for their own.
    while (glGetError() != GL_NO_ERROR) { }
    if (vertexCode == nullptr || fragmentCode == nullptr)
        return kShaderErrorCodeMissing;
    int32_t code = vertexCode->compile_OpenGL(player);
    if (code != 0)
        return code;
    code = fragmentCode->compile_OpenGL(player);
    if (code != 0) {
        // The vertex shader did compile, but without a program it would stay behind as a GL
        // object, so it is deleted and a retry starts from the beginning.
        vertexCode->release_OpenGL();
        return code;
    }
    program = glCreateProgram();
    if (program == 0 || glGetError() != GL_NO_ERROR) {
        releaseProgram_OpenGL();
        return kShaderErrorCreateProgram;
    }
    glAttachShader(program, vertexCode->shader);
    glAttachShader(program, fragmentCode->shader);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[256];
        glGetProgramInfoLog(program, sizeof log, nullptr, log); // read and dropped
        releaseProgram_OpenGL();
        return kShaderErrorLink;
    }
    // A newly linked program has its uniforms at zero, so values remembered from an earlier one
    // must not cause a send to be skipped.
    for (int32_t i = 0; i < inputCount; ++i)
        inputs[i].forgetSent();
    code = queryLocations();
    if (code != 0) {
        // A program whose inputs do not check out is not kept. Its locations mean nothing once it
        // is deleted, so they return to -1, which sendData_OpenGL refuses.
        releaseProgram_OpenGL();
        resetLocations();
    }
    return code;
}

// Checks the declared inputs against the linked program in both directions: the loop requires a
// location for each declared input, then verifyInputs requires a declared input for the active
// variables. A uniform the GLSL compiler removed as unused has location -1, so declaring it fails
// the shader.
int32_t ShaderDescription::queryLocations()
{
    const char* shaderName = getNameData() != nullptr ? getNameData() : "";
    for (int32_t i = 0; i < inputCount; ++i) {
        Input& in = inputs[i];
        const int32_t kind = getChannelModifier(in.channel);
        const char* id = in.getIdentifierData() != nullptr ? in.getIdentifierData() : "";
        GLint location = -1;
        if (kind == kModifierAttribute)
            location = glGetAttribLocation(program, id);
        else if (kind == kModifierUniform)
            location = glGetUniformLocation(program, id);
        else
            shaderReport(
                player, kShaderErrorPrefix, "Invalid input channel %d specified.", int(in.channel));
        if (location < 0) {
            shaderReport(player, kShaderErrorPrefix,
                "Could not query valid location for input %s, shader %s.", id, shaderName);
            return kShaderErrorInputs;
        }
        // Attribute and uniform locations are numbered separately, so attribute 0 and uniform 0
        // may coexist; just inputs of the same kind are compared.
        for (int32_t j = 0; j < i; ++j)
            if (getChannelModifier(inputs[j].channel) == kind && inputs[j].location == location) {
                shaderReport(player, kShaderErrorPrefix,
                    "Found duplicate input location %d: %s \"%s\"!", int(location),
                    kind == kModifierAttribute ? "attribute" : "uniform", id);
                return kShaderErrorInputs;
            }
        in.location = location;
    }
    if (!verifyInputs(kModifierAttribute) || !verifyInputs(kModifierUniform)) {
        shaderReport(player, kShaderErrorPrefix,
            "Encountered an error while verifying inputs for shader %s.", shaderName);
        return kShaderErrorInputs;
    }
    return 0;
}

bool ShaderDescription::verifyInputs(int32_t kind)
{
    const bool attributes = kind == kModifierAttribute || kind == kModifierConstAttribute;
    GLint active = 0, longest = 0;
    glGetProgramiv(program, attributes ? GL_ACTIVE_ATTRIBUTES : GL_ACTIVE_UNIFORMS, &active);
    glGetProgramiv(program,
        attributes ? GL_ACTIVE_ATTRIBUTE_MAX_LENGTH : GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // GL is told of 32 bytes fewer than were allocated, so the terminator written at text[length]
    // lies inside the buffer even for the longest name.
    const uint32_t capacity = uint32_t(longest > 0 ? longest : 0) + 32;
    auto* text = static_cast<char*>(YLMemoryManager::alloc(heap, capacity));
    if (text == nullptr) {
        shaderReport(player, kShaderMemoryPrefix, "In ShaderDescription::verifyInputs!");
        return false;
    }
    // Locations seen in this pass, as a small set.
    ShaderVector<int32_t> seen{heap};
    bool ok = true;
    for (GLint v = 0; v < active && ok; ++v) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        if (attributes)
            glGetActiveAttrib(
                program, GLuint(v), GLsizei(capacity - 32), &length, &size, &type, text);
        else
            glGetActiveUniform(
                program, GLuint(v), GLsizei(capacity - 32), &length, &size, &type, text);
        text[length] = 0;
        if (attributes && size != 1) {
            shaderReport(player, kShaderErrorPrefix,
                "An attribute's size must be 1, but we got %d instead!", int(size));
            ok = false;
            break;
        }
        // GL reports a uniform array once, under its first element. "lights[0]" with size 3 is cut
        // to "lights", and the loop below looks for "lights[0]", "lights[1]" and "lights[2]" among
        // the inputs, the names addInput produced.
        if (length >= 3 && std::strcmp(text + length - 3, "[0]") == 0)
            text[length - 3] = 0;
        const GLint location
            = attributes ? glGetAttribLocation(program, text) : glGetUniformLocation(program, text);
        char expected[320];
        for (GLint i = 0; i < size && ok; ++i) {
            // Array elements are taken to sit at consecutive locations from the first one; the
            // name comparison below confirms this for each element.
            const int32_t at = location + i;
            for (uint32_t s = 0; s < seen.count; ++s)
                if (seen.items[s] == at) {
                    shaderReport(player, kShaderErrorPrefix,
                        "Found duplicated variable location %d when querying \"%s\"!", int(at),
                        text);
                    ok = false;
                }
            if (!ok || !seen.push(at)) {
                ok = false;
                break;
            }
            if (size > 1)
                std::snprintf(expected, sizeof expected, "%s[%d]", text, int(i));
            else
                std::snprintf(expected, sizeof expected, "%s", text);
            const Input* match = nullptr;
            // Finds the input by location within its kind, then checks the name. Both must agree,
            // so an input that shares a location but has another name does not count as a match.
            for (int32_t k = 0; k < inputCount; ++k) {
                const int32_t inKind = getChannelModifier(inputs[k].channel);
                if ((inKind == kModifierAttribute) == attributes && inputs[k].location == at) {
                    match = &inputs[k];
                    break;
                }
            }
            if (match != nullptr && std::strcmp(match->getIdentifierData(), expected) != 0) {
                shaderReport(player, kShaderErrorPrefix,
                    "Matching input for location %d found, but generated id \"%s\" <--> DSF id "
                    "\"%s\" do not match!",
                    int(at), expected, match->getIdentifierData());
                match = nullptr;
            }
            if (match == nullptr) {
                shaderReport(player, kShaderErrorPrefix,
                    "Could not find matching input for variable \"%s\", location %d", expected,
                    int(at));
                ok = false;
            }
        }
    }
    // Failures inside the loops set ok and leave by break instead of returning, so that the list
    // and the name buffer are freed here on those paths too.
    seen.release();
    YLMemoryManager::free(text);
    return ok;
}

void ShaderDescription::resetLocations()
{
    for (int32_t i = 0; i < inputCount; ++i)
        inputs[i].location = -1;
}

void ShaderDescription::releaseProgram_OpenGL()
{
    for (int32_t i = 0; i < inputCount; ++i)
        inputs[i].forgetSent();
    if (program != 0) {
        // GL postpones deleting a shader while it is attached to a program, so both are detached
        // before they are deleted below.
        for (CodeInput* c : {vertexCode, fragmentCode})
            if (c != nullptr && c->shader != 0)
                glDetachShader(program, c->shader);
        glDeleteProgram(program);
        program = 0;
    }
    // Outside the test on program, because a failed program creation leaves compiled shaders with
    // no program.
    for (CodeInput* c : {vertexCode, fragmentCode})
        if (c != nullptr)
            c->release_OpenGL();
}

// --- Channel data ---

void ChannelData::clear()
{
    // materialName is not touched here; callers that reuse a value have to drop or replace it
    // themselves, as append and copyFrom do.
    channel = kChannelNone;
    modifier = kModifierNone;
    dataType = kTypeNone;
    std::memset(value, 0, sizeof value);
}

void ChannelData::setAttributeArray(
    int32_t c, int32_t components, GLenum type, uint8_t normalise, GLsizei stride, const void* data)
{
    channel = c;
    modifier = kModifierAttribute;
    // For vertex arrays dataType holds the number of components, not a type constant, and goes to
    // glVertexAttribPointer as such.
    dataType = components;
    const uint32_t t = type;
    const int32_t s = stride;
    // Layout of the value area: GL type at byte 0, normalise flag at 4, stride at 8, pointer at
    // 16. sendData_OpenGL reads the same offsets. Just the pointer is stored, so what it refers to
    // must stay in place until the draw.
    std::memcpy(value, &t, 4);
    value[4] = normalise;
    std::memcpy(value + 8, &s, 4);
    std::memcpy(value + 16, &data, sizeof data);
}

// reach-kept: behind the dispatcher's constant attributes, which no drawing path sends
bool ChannelData::setAttributeConstant(HNPlayer* player, int32_t c, int32_t type, const void* v)
{
    channel = c;
    modifier = kModifierConstAttribute;
    dataType = type;
    return cacheValue(player, v, type);
}

bool ChannelData::setUniform(HNPlayer* player, int32_t c, int32_t type, const void* v)
{
    // The channel is set before the value is copied because cacheValue names it in its report. The
    // bytes are copied, so the caller's memory is free for reuse afterwards.
    channel = c;
    modifier = kModifierUniform;
    dataType = type;
    return cacheValue(player, v, type);
}

void ChannelData::setTexture(int32_t c, int32_t type, GLuint texture, GLenum minFilter,
    GLenum magFilter, GLenum wrapS, GLenum wrapT)
{
    channel = c;
    modifier = kModifierUniform;
    dataType = type;
    // Five 32-bit words in the order the sampler case of sendData_OpenGL unpacks them; both places
    // must change together.
    const uint32_t words[5] = {texture, minFilter, magFilter, wrapS, wrapT};
    std::memcpy(value, words, sizeof words);
}

bool ChannelData::setMaterialSpecificName(const char* text, YLMemoryManager* heap)
{
    // The old name goes first, so null text or a failed allocation leaves no name and returns
    // false.
    dropString(&materialName);
    materialName = text != nullptr ? YLString_new(text, heap) : nullptr;
    return materialName != nullptr;
}

bool ChannelData::cacheValue(HNPlayer* player, const void* v, int32_t type)
{
    const int32_t size = getDataTypeSizeInBytes(type);
    // Samplers and unknown types have size 0 and stop here. A null value further down returns
    // false without a report and leaves the stored bytes as they were.
    if (size <= 0) {
        shaderReport(player, kShaderErrorPrefix,
            "Unsupported shader data type %d for caching value in channel %d.", int(type),
            int(channel));
        return false;
    }
    if (uint32_t(size) > kChannelValueBytes) {
        shaderReport(player, kShaderErrorPrefix,
            "Sending values greater than %d bytes for caching is not supported!",
            int(kChannelValueBytes));
        return false;
    }
    if (v == nullptr)
        return false;
    std::memcpy(value, v, size_t(size));
    return true;
}

void ChannelData::copyFrom(const ChannelData& other)
{
    clear();
    YLString* name = other.materialName;
    // The name is shared by adding a reference, so both values own it until one is reused or
    // destroyed.
    takeString(&materialName, name);
    channel = other.channel;
    modifier = other.modifier;
    dataType = other.dataType;
    std::memcpy(value, other.value, sizeof value);
}

// Sends one stored value to a location of the program in use. declared is the type in the shader,
// used for uniforms, while dataType is the type that was stored. A true result means the value was
// processed; unsupported types are reported and still give true.
bool ChannelData::sendData_OpenGL(HNPlayer* player, GLint location, int32_t declared,
    int32_t (*nextUnit)(void*), void* unitOwner, ShaderDescription::Input* input,
    bool arrayOn) const
{
    if (location < 0) {
        shaderReport(player, kShaderErrorPrefix, "Invalid location when sending data to OpenGL.");
        return false;
    }
    const auto* f = reinterpret_cast<const GLfloat*>(value);
    const auto* i = reinterpret_cast<const GLint*>(value);
    switch (modifier) {
    case kModifierUniform:
        // The glUniform call has to fit the shader's type, so it follows declared. When a shorter
        // value was stored in a cleared entry, the rest reads as zero: a vec3 sent to a vec4 gets
        // 0 as its fourth component.
        switch (declared) {
        case kTypeFloat:
            glUniform1fv(location, 1, f);
            break;
        case kTypeVec2:
            glUniform2fv(location, 1, f);
            break;
        case kTypeVec3:
            glUniform3fv(location, 1, f);
            break;
        case kTypeVec4:
            glUniform4fv(location, 1, f);
            break;
        case kTypeInt:
        case kTypeBool:
            glUniform1iv(location, 1, i);
            break;
        case kTypeIVec2:
        case kTypeBVec2:
            glUniform2iv(location, 1, i);
            break;
        case kTypeIVec3:
        case kTypeBVec3:
            glUniform3iv(location, 1, i);
            break;
        case kTypeIVec4:
        case kTypeBVec4:
            glUniform4iv(location, 1, i);
            break;
        case kTypeMat2: {
            // The upper-left 2x2 of a larger matrix sent.
            float m[16];
            readFloats(value, m, dataType == kTypeMat4 ? 16 : dataType == kTypeMat3 ? 9 : 4);
            const int n = dataType == kTypeMat4 ? 4 : dataType == kTypeMat3 ? 3 : 2;
            // Matrices are stored by column, so the second column starts at n: m[4] and m[5] of a
            // mat4, m[3] and m[4] of a mat3.
            const float two[4] = {m[0], m[1], m[n], m[n + 1]};
            glUniformMatrix2fv(location, 1, GL_FALSE, two);
            break;
        }
        case kTypeMat3: {
            float m[16];
            if (dataType == kTypeMat4) {
                readFloats(value, m, 16);
                // Takes the first three terms of the first three columns of four, which skips
                // indices 3 and 7 and leaves out the last column.
                const float three[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
                glUniformMatrix3fv(location, 1, GL_FALSE, three);
            } else {
                glUniformMatrix3fv(location, 1, GL_FALSE, f);
            }
            break;
        }
        case kTypeMat4:
            glUniformMatrix4fv(location, 1, GL_FALSE, f);
            break;
        case kTypeSampler2D:
        case kTypeSamplerCube: {
            // glBindTexture acts on the active texture unit, so nextUnit has to make the unit it
            // returns active. A negative unit means nothing is bound for this input.
            const int32_t unit = nextUnit(unitOwner);
            if (unit < 0)
                break;
            uint32_t words[5];
            std::memcpy(words, value, sizeof words);
            const GLenum target = dataType == kTypeSampler2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
            glBindTexture(target, words[0]);
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(words[1]));
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(words[2]));
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GLint(words[3]));
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GLint(words[4]));
            const GLint u = unit;
            // The unit number is kept in the program, so an unchanged one need not be sent again.
            // The texture binding and its filters are issued above on each call, since they are
            // not part of the program.
            if (input == nullptr || !input->sameAsSent(kTypeSampler2D, &u, sizeof u))
                glUniform1iv(location, 1, &u);
            break;
        }
        default:
            shaderReport(player, kShaderErrorPrefix,
                "Unsupported inputDataType %d for sending uniform data to OpenGL.", int(dataType));
        }
        return true;
    case kModifierConstAttribute:
        // While the array is enabled GL reads the attribute from it and ignores the constant, so
        // it is switched off first.
        glDisableVertexAttribArray(GLuint(location));
        switch (dataType) {
        case kTypeVec2:
        case kTypeIVec2:
        case kTypeBVec2:
            glVertexAttrib2fv(GLuint(location), f);
            break;
        case kTypeVec3:
        case kTypeIVec3:
        case kTypeBVec3:
            glVertexAttrib3fv(GLuint(location), f);
            break;
        case kTypeVec4:
        case kTypeIVec4:
        case kTypeBVec4:
            glVertexAttrib4fv(GLuint(location), f);
            break;
        case kTypeFloat:
        case kTypeInt:
        case kTypeBool:
            glVertexAttrib1fv(GLuint(location), f);
            break;
        default:
            shaderReport(player, kShaderErrorPrefix,
                "Unsupported inputDataType %d for sending constant attribute data to OpenGL.",
                int(dataType));
        }
        return true;
    case kModifierAttribute: {
        uint32_t type = 0;
        int32_t stride = 0;
        const void* data = nullptr;
        std::memcpy(&type, value, 4);
        std::memcpy(&stride, value + 8, 4);
        std::memcpy(&data, value + 16, sizeof data);
        // arrayOn is the caller's word that the array is enabled already. If it were wrong, GL
        // would use the constant attribute value instead of the array.
        if (!arrayOn)
            glEnableVertexAttribArray(GLuint(location));
        glVertexAttribPointer(GLuint(location), dataType, GLenum(type),
            value[4] != 0 ? GL_TRUE : GL_FALSE, stride, data);
        return true;
    }
    default:
        shaderReport(player, kShaderErrorPrefix,
            "Invalid GLSL type modifier %d for sending data to OpenGL.", int(modifier));
        return false;
    }
}

// --- Packages ---

void ChannelDataPackage::reset()
{
    // Old entries are left in place, names included; append cleans an entry when it is used again,
    // and destroy drops whatever names remain.
    count = 0;
    summaryValid = 0;
    std::memset(required, 0, sizeof required);
}

// Hands out the next entry, emptied, for the caller to fill, or null when the package is full. The
// caller has to set the channel before the summary is asked for, because filling the entry
// afterwards does not mark the summary as stale.
ChannelData* ChannelDataPackage::append(HNPlayer* player)
{
    if (count >= kChannelDataCapacity) {
        shaderReport(player, kShaderErrorPrefix,
            "More than %d values sent for one draw; the value is dropped.",
            int(kChannelDataCapacity));
        return nullptr;
    }
    ChannelData* e = &entries[count++];
    // The entry may still hold a name from an earlier draw or from remove, and clear would leave
    // it there.
    dropString(&e->materialName);
    e->clear();
    summaryValid = 0;
    return e;
}

// Builds the summary on first need and reuses it until entries change. After a failed count
// summaryValid stays 0, so the next call clears the partial result and counts again.
const ShaderDescription::InputSummary* ChannelDataPackage::validSummary(YLMemoryManager* heap)
{
    if (summary == nullptr) {
        summary = static_cast<ShaderDescription::InputSummary*>(
            YLMemoryManager::alloc(heap, sizeof(ShaderDescription::InputSummary)));
        if (summary == nullptr)
            return nullptr;
        summary->init(heap);
        summaryValid = 0;
    }
    if (!summaryValid) {
        summary->clear();
        if (!summary->setSummary(this))
            return nullptr;
        summaryValid = 1;
    }
    return summary;
}

// Drops values that would only worsen the fit with a shader: texture coordinates without a
// texture, normals without a light direction or position, and tangents and binormals. A channel
// with an entry in required is kept.
void ChannelDataPackage::prune(YLMemoryManager* heap)
{
    const ShaderDescription::InputSummary* s = validSummary(heap);
    if (s == nullptr)
        return;
    uint8_t filter[32] = {};
    bool any = false;
    auto drop = [&](int32_t c, bool when) {
        if (when && required[c] == 0 && s->counts[c] > 0) {
            filter[c] = 1;
            any = true;
        }
    };
    drop(kChannelTexCoord, s->counts[kChannelTexture] == 0);
    drop(kChannelNormal,
        s->counts[kChannelLightDirection] == 0 && s->counts[kChannelLightPosition] == 0);
    drop(kChannelTangent, true);
    drop(kChannelBinormal, true);
    // Removal waits until the tests are done, because they read the summary that remove makes
    // stale.
    if (any)
        remove(filter);
}

void ChannelDataPackage::remove(const uint8_t* filter)
{
    int32_t i = 0;
    while (i < count) {
        const int32_t c = entries[i].channel;
        if (c >= 0 && c < 32 && filter[c] != 0) {
            // The last entry fills the gap and i stays put, so the moved entry is tested as well.
            // Channels 5, 1, 6 with 5 and 6 filtered become 6, 1 and then 1. The order of entries
            // is not kept.
            if (i != count - 1)
                entries[i].copyFrom(entries[count - 1]);
            --count;
        } else {
            ++i;
        }
    }
    summaryValid = 0;
}

bool ChannelDataPackage::checkRequirements(HNPlayer* player, YLMemoryManager* heap)
{
    const ShaderDescription::InputSummary* s = nullptr;
    for (int32_t c = 0; c < 32; ++c) {
        const int32_t r = required[c];
        if (r < 0) {
            shaderReport(player, kShaderErrorPrefix,
                "Negative number of requirements %d for channel \"%s\"!", int(r),
                shaderChannelName(c));
            return false;
        }
        if (r == 0)
            continue;
        // The summary is fetched at the first required channel, so a package without requirements
        // passes without building one.
        if (s == nullptr && (s = validSummary(heap)) == nullptr)
            return false;
        // The count must match exactly; one value too many fails just as one too few does.
        if (s->counts[c] != r)
            return false;
    }
    return true;
}

void ChannelDataPackage::destroy()
{
    if (summary != nullptr) {
        summary->destroy();
        YLMemoryManager::free(summary);
        summary = nullptr;
    }
    // Walks the whole array, not just count entries, because entries beyond count can still hold
    // names.
    for (ChannelData& e : entries)
        dropString(&e.materialName);
    count = 0;
}

// --- Search ---

bool matchMaterialSpecificInput(
    ChannelDataPackage* material, YLMemoryManager* heap, const ShaderDescription* d)
{
    const ShaderDescription::InputSummary* s = material->validSummary(heap);
    // With equal counts, finding a partner for each sent name below is enough; no second pass over
    // the shader's inputs is made. Two empty sets match.
    if (s == nullptr || d->summary == nullptr || s->materialCount != d->summary->materialCount)
        return false;
    for (int32_t e = 0; e < material->count; ++e) {
        bool found = false;
        for (int32_t i = 0; i < d->inputCount && !found; ++i)
            found = d->inputs[i].channel == kChannelMaterialSpecific
                && d->inputs[i].matchMaterialSpecificChannel(material->entries[e].materialName);
        if (!found)
            return false;
    }
    return true;
}

// Picks the shader that fits the sent values best. A result of 0 or more comes with a usable
// shader; a negative one comes with the nearest misfit, or null if there was no candidate. Scores
// of 2, 0 and -1 choose the second shader and return 0, while -3 and -1 alone return -1 with the
// second.
int32_t shaderSearch(ShaderDescription* const* list, uint32_t count, ChannelDataPackage* channels,
    ChannelDataPackage* material, YLMemoryManager* heap, ShaderDescription** chosen)
{
    *chosen = nullptr;
    const ShaderDescription::InputSummary* sent = channels->validSummary(heap);
    const ShaderDescription::InputSummary* named = material->validSummary(heap);
    if (sent == nullptr || named == nullptr)
        return -128;
    ShaderDescription* best = nullptr;
    // Usable shaders compete for the lowest score, misfits for the one nearest to zero, so the two
    // start from opposite ends. Both comparisons are strict, which lets the earlier shader in the
    // list win a tie.
    int32_t bestScore = 128;
    ShaderDescription* fallback = nullptr;
    int32_t fallbackScore = -128;
    for (uint32_t k = 0; k < count; ++k) {
        ShaderDescription* d = list[k];
        if (d->summary == nullptr)
            continue;
        const int32_t own = d->summary->materialCount;
        // When material values were sent, a shader with another number of them is skipped
        // outright. When none were sent, it stays a candidate and can end up as the fallback.
        if (named->materialCount != 0 && named->materialCount != own)
            continue;
        int32_t s = compareSummary(sent, d->summary);
        if (s >= 0) {
            if (matchMaterialSpecificInput(material, heap, d)) {
                if (s < bestScore) {
                    best = d;
                    bestScore = s;
                }
            } else {
                // The channels fit but the material names do not, so the shader becomes a misfit,
                // scored by the larger of the two material counts: with 2 inputs against 0 values
                // it gets -2.
                s = -(own > material->count ? own : material->count);
            }
        }
        if (s < 0 && s > fallbackScore) {
            fallback = d;
            fallbackScore = s;
        }
    }
    // A usable shader wins over the fallback whatever its score, even when it needs many defaults
    // and the misfit is off by one.
    if (best != nullptr) {
        *chosen = best;
        return bestScore;
    }
    *chosen = fallback;
    return fallbackScore;
}
