// The records behind the shader dispatcher: the words of a shader-set file (input channels,
// data types, storage kinds, groups), one declared shader with its inputs, its two code stages
// and the GL program built from them, one value sent for a draw, the package of the values of
// a draw, the per-channel summaries of inputs and packages, and the search that picks among
// the shaders of a group the one fitting the values sent.
#pragma once

#include <cstdint>

#include <GLES2/gl2.h>

struct HNPlayer;
struct YLMemoryManager;
struct YLString;

// What a value means to the engine (the names are the shader-set file's words).
enum SHADER_INPUT_CHANNEL : int32_t {
    kChannelNone = 0,
    kChannelPosition = 1,
    kChannelTexCoord = 2,
    kChannelVtxColor = 3,
    kChannelNormal = 4,
    kChannelTangent = 5,
    kChannelBinormal = 6,
    kChannelPointSize = 7,
    kChannelViewPosition = 8,
    kChannelModelViewProjectionMatrix = 9,
    kChannelModelViewMatrix = 10,
    kChannelModelViewMatrixInverseTransposed = 11,
    kChannelTextureMatrix = 12,
    kChannelAddColor = 13,
    kChannelMultiplyColor = 14,
    kChannelAmbientColor = 15,
    kChannelDiffuseColor = 16,
    kChannelEmissiveColor = 17,
    kChannelSpecularColor = 18,
    kChannelSpecularExponent = 19,
    kChannelLightDirection = 20,
    kChannelLightPosition = 21,
    kChannelLightColorAmbient = 22,
    kChannelLightColorDiffuse = 23,
    kChannelLightColorSpecular = 24,
    kChannelSpotDirection = 25,
    kChannelSpotCutoff = 26,
    kChannelSpotExponent = 27,
    kChannelLightAttenuation = 28,
    kChannelTexture = 29,
    kChannelTextureCube = 30,
    kChannelTextureShadowmap = 31,
    kChannelNum = 32,
    kChannelMaterialSpecific = 33,
};

// The GLSL type of a value.
enum SHADER_DATA_TYPE : int32_t {
    kTypeNone = 0,
    kTypeFloat = 1,
    kTypeVec2 = 2,
    kTypeVec3 = 3,
    kTypeVec4 = 4,
    kTypeInt = 5,
    kTypeIVec2 = 6,
    kTypeIVec3 = 7,
    kTypeIVec4 = 8,
    kTypeBool = 9,
    kTypeBVec2 = 10,
    kTypeBVec3 = 11,
    kTypeBVec4 = 12,
    kTypeMat2 = 13,
    kTypeMat3 = 14,
    kTypeMat4 = 15,
    kTypeSampler2D = 16,
    kTypeSamplerCube = 17,
};

// The GLSL storage of an input or of a sent value.
enum SHADER_TYPE_MODIFIER : int32_t {
    kModifierNone = 0,
    kModifierAttribute = 1,
    kModifierUniform = 2,
    kModifierVarying = 3,
    kModifierConstAttribute = 4,
};

// What kind of drawing asks for a shader.
enum SHADER_GROUP : int32_t {
    kGroupNone = 0,
    kGroupSolid = 1,
    kGroupTexture = 2,
    kGroupMultiTexture = 3,
    kGroupGradient = 4,
    kGroupBlend = 5,
    kGroupPopup = 6,
    kGroupParticle = 7,
    kGroupVz3d = 8,
    kGroupCustom = 9,
    kGroupCount = 10,
};

enum SHADER_SRC_TYPE : int32_t { kSrcNone = 0, kSrcText = 1, kSrcBinary = 2 };
enum SHADER_CODE_TYPE : int32_t { kCodeNone = 0, kCodeVertex = 1, kCodeFragment = 2 };

// Program building codes.
enum : int32_t {
    kShaderErrorCreateShader = -30000,
    kShaderErrorCreateProgram = -30001,
    kShaderErrorCompile = -30002,
    kShaderErrorBinary = -30009,
    kShaderErrorCodeMissing = -30012,
    kShaderErrorLink = -30013,
    kShaderErrorInputs = -30015,
};

constexpr int32_t kChannelDataCapacity = 128;
constexpr uint32_t kChannelValueBytes = 64;

// Storage kind of a channel: attribute for 1-7, uniform for 8-31 and above 32, none else.
int32_t getChannelModifier(int32_t channel);
int32_t getDataTypeSizeInBytes(int32_t type);
// The file's words of channels 0-33, modifiers 0-4 and groups 0-9 ("" past them).
const char* shaderChannelName(int32_t channel);
const char* shaderModifierName(int32_t modifier);
const char* shaderGroupName(int32_t group);
// Matchers over the file's words (exact; 0 when nothing matches).
int32_t matchShaderInputChannel(const char* text, uint32_t length);
int32_t matchShaderDataType(const char* text, uint32_t length);
int32_t matchShaderCodeType(const char* text, uint32_t length);
int32_t matchShaderSrcType(const char* text, uint32_t length);
// A group by its name or a prefix of it, without regard to case; unknown names give the
// custom group, an empty name the first group.
int32_t matchShaderGroup(const char* text, uint32_t length);
int32_t matchShaderGroup(const YLString* text);

// Writes "prefix" and the formatted text to the host's debug output (nothing without a
// player).
void shaderReport(HNPlayer* player, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
extern const char kShaderErrorPrefix[];    // "Engine Shader Error: "
extern const char kShaderXMLErrorPrefix[]; // "Engine Shader XML Error: "
extern const char kShaderMemoryPrefix[];   // "Engine Shader Out Of Memory: "

// A growable array of plain items on a heap; capacity is kept across clear.
template <typename T> struct ShaderVector {
    YLMemoryManager* heap = nullptr;
    T* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    [[nodiscard]] bool push(const T& item);
    void clear() { count = 0; }
    void release();
};

struct ChannelDataPackage;

struct ShaderDescription {
    struct Input {
        HNPlayer* player;
        YLString* identifier;
        int32_t location;
        int32_t dataType;
        int32_t channel;
        YLString* materialName;
        int32_t modifier;
        // The value the program's uniform at `location` was last given by the dispatcher (a
        // program keeps its uniforms, and only the dispatcher sets them): a draw sending the
        // same bytes again leaves the call out. Cleared when the program is linked or given up.
        uint8_t sentValid;
        int32_t sentType;
        uint8_t sent[kChannelValueBytes];

        // True when `bytes` of the type were the last value sent; else they are kept as it.
        bool sameAsSent(int32_t type, const void* bytes, uint32_t length);
        void forgetSent() { sentValid = 0; }

        bool setIdentifier(YLString* name);
        bool setIdentifier(const char* text, YLMemoryManager* heap);
        // From the type's word; false (reported) for an unknown word.
        bool setDataType(const char* text, uint32_t length);
        // From a channel word and the storage the enclosing section demands (1 or 2); false
        // (reported) for an unknown word or a channel of the other storage.
        bool setInputChannel(const char* text, uint32_t length, int32_t demanded);
        void setMaterialSpecificChannel(YLString* name);
        void setMaterialSpecificName(YLString* name);
        bool matchMaterialSpecificChannel(const YLString* name) const;
        // Copies the fields, one more reference to each string.
        void assign(const Input& other);
        // Drops the strings.
        void release();
        YLString* getIdentifier() const { return identifier; }
        const char* getIdentifierData() const;
        int32_t getDataType() const { return dataType; }
        int32_t getInputChannel() const { return channel; }
    };

    struct CodeInput {
        int32_t sourceKind;
        int32_t codeKind;
        int32_t binaryFormat;
        uint8_t* code;
        uint32_t codeLength;
        GLuint shader;

        // Text copied, binary decoded from Base64; false (reported) for other kinds or
        // without memory.
        bool setSrcCode(HNPlayer* player, YLMemoryManager* heap, int32_t source, int32_t format,
            const uint8_t* bytes, uint32_t length);
        int32_t compile_OpenGL(HNPlayer* player);
        void release_OpenGL();
        void freeCode();
    };

    struct InputSummary {
        int32_t counts[32];
        ShaderVector<int32_t> lists[32];
        int32_t materialCount;

        void init(YLMemoryManager* heap);
        void clear();
        void destroy();
        bool setSummary(const Input* inputs, int32_t count);
        bool setSummary(const ChannelDataPackage* package);
        int32_t getMapping(int32_t channel, int32_t k) const;
    };

    HNPlayer* player;
    YLMemoryManager* heap;
    YLString* name;
    CodeInput* vertexCode;
    CodeInput* fragmentCode;
    GLuint program;
    int32_t group;
    Input* inputs;
    int32_t inputCount;
    InputSummary* summary;

    // A description on the player's heap with no name, code, inputs or program; null without
    // memory.
    static ShaderDescription* new_(HNPlayer* player, YLMemoryManager* heap);
    // Releases the program, the strings, the code and the summary, and frees the record.
    static void delete_(ShaderDescription* description);

    void setName(YLString* text);
    YLString* getName() const { return name; }
    const char* getNameData() const;
    void setGroupID(int32_t id) { group = id; }
    // Takes the inputs by assignment in list order, releases the list's inputs and builds the
    // summary; false without memory.
    bool setInputList(ShaderVector<Input>* list);
    // Links on first use, then makes the program current; the link's code (0 on success).
    int32_t useProgram_OpenGL();
    int32_t linkProgram_OpenGL();
    int32_t queryLocations();
    bool verifyInputs(int32_t kind);
    void resetLocations();
    void releaseProgram_OpenGL();
};

// Sums what defaults fill (>= 0) or the shortfalls and surpluses no default covers (< 0).
int32_t compareSummary(
    const ShaderDescription::InputSummary* sent, const ShaderDescription::InputSummary* shader);

// One value sent for a draw.
struct ChannelData {
    int32_t channel;
    int32_t modifier;
    int32_t dataType; // for an attribute array, its component count
    uint8_t value[kChannelValueBytes];
    YLString* materialName;

    void clear();
    void setAttributeArray(int32_t channel, int32_t components, GLenum type, uint8_t normalise,
        GLsizei stride, const void* data);
    bool setAttributeConstant(HNPlayer* player, int32_t channel, int32_t type, const void* value);
    bool setUniform(HNPlayer* player, int32_t channel, int32_t type, const void* value);
    void setTexture(int32_t channel, int32_t type, GLuint texture, GLenum minFilter,
        GLenum magFilter, GLenum wrapS, GLenum wrapT);
    bool setMaterialSpecificName(const char* text, YLMemoryManager* heap);
    bool cacheValue(HNPlayer* player, const void* value, int32_t type);
    void copyFrom(const ChannelData& other);
    // Uploads the entry to the program in use at the location, as the input declares it.
    // `nextUnit` takes the texture unit of a sampler (-1: none left).
    // With `input`, a sampler's unit number is left unsent when the input holds it already.
    // `arrayOn`: the attribute array at the location is on already.
    bool sendData_OpenGL(HNPlayer* player, GLint location, int32_t declaredType,
        int32_t (*nextUnit)(void*), void* unitOwner, ShaderDescription::Input* input = nullptr,
        bool arrayOn = false) const;
};

struct ChannelDataPackage {
    ChannelData entries[kChannelDataCapacity];
    int32_t count;
    ShaderDescription::InputSummary* summary;
    uint8_t summaryValid;
    int32_t required[32];

    // Empties the package: no entries, summary stale, no requirements.
    void reset();
    // The next free entry (its old name dropped, its fields cleared, the summary stale); null
    // (reported) when the package is full.
    ChannelData* append(HNPlayer* player);
    // The summary, rebuilt when stale; null without memory.
    const ShaderDescription::InputSummary* validSummary(YLMemoryManager* heap);
    // Drops the values no fitting shader would take (texture coordinates without a texture,
    // normals without a light, tangents and binormals) unless required.
    void prune(YLMemoryManager* heap);
    // Removes every entry whose channel the filter (32 flags) marks; the last entry takes the
    // place of a removed one.
    void remove(const uint8_t* filter);
    bool checkRequirements(HNPlayer* player, YLMemoryManager* heap);
    // Frees the summary and drops every name.
    void destroy();
};

bool matchMaterialSpecificInput(
    ChannelDataPackage* material, YLMemoryManager* heap, const ShaderDescription* description);
// Picks among the descriptions (in order) the one fitting the packages: the best score (>= 0,
// fewest defaults, earliest on ties) or the least negative fallback (-128 and none when there
// is nothing to consider).
int32_t shaderSearch(ShaderDescription* const* list, uint32_t count, ChannelDataPackage* channels,
    ChannelDataPackage* material, YLMemoryManager* heap, ShaderDescription** chosen);
