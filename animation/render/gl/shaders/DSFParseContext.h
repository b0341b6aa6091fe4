// The reader of shader-set text (DSF, an XML form): each Shader element (name, group, the
// stream, scene and material input sections and the GLSL code of its two stages) becomes a
// shader description handed to the dispatcher. Errors inside a shader are reported on the
// host's debug output and reading goes on; only an XML syntax error or missing text makes the
// parse fail, and the shaders completed before it stay added.
#pragma once

#include <cstdint>

#include "ShaderDescription.h"
#include "YLXMLParser.h"

class ShaderDispatch;

// The most elements an array input may declare (the uniform vectors of the largest GL ES 2
// programs); larger sizes are reported and add nothing.
constexpr int32_t kDSFMaxInputSize = 4096;

class DSFParseContext final : public YLXMLParser::ICallback {
public:
    // 0, or -2 to -11 by the XML parser's error (-11 also for no text).
    static int32_t parse(
        const uint8_t* text, uint32_t length, ShaderDispatch* dispatcher, HNPlayer* player);

    enum : int32_t {
        kCategoryNone = 0,
        kCategoryDSF = 1,
        kCategoryShader = 2,
        kCategoryStreamInput = 3,
        kCategorySceneInput = 4,
        kCategoryMaterialInput = 5,
        kCategoryCodeInput = 6,
        kCategoryInput = 7,
    };
    static int32_t matchShaderElementCategory(const YLString* name);

    DSFParseContext(HNPlayer* player, ShaderDispatch* dispatcher);
    ~DSFParseContext() override;

    void startElement(YLString* name, YLString** attributes) override;
    void endElement(YLString* name) override;
    void characters(const uint8_t*, uint32_t) override { }
    void XMLDecl(const uint8_t*, uint32_t) override { }
    void doctypedecl(const uint8_t*, uint32_t) override { }
    void cdataBlock(const uint8_t* text, uint32_t length) override;

private:
    void startShader(YLString** attributes);
    void startCodeInput(YLString** attributes);
    void startInput(YLString** attributes);
    void addInput(ShaderDescription::Input* input, int32_t size);
    void clearShader();

    HNPlayer* player;
    YLMemoryManager* heap;
    ShaderDispatch* dispatcher;
    ShaderVector<ShaderDescription::Input> inputs;
    ShaderDescription::CodeInput* vertexCode = nullptr;
    ShaderDescription::CodeInput* fragmentCode = nullptr;
    YLString* name = nullptr;
    int32_t group = 0;
    int32_t sourceKind = 0;
    int32_t codeKind = 0;
    int32_t binaryFormat = -1;
    int32_t category = kCategoryNone;
};

// Inflates a built-in set through the host's zlib service into a new buffer of exactly the
// plain length from the player's heap; null (reported) otherwise.
uint8_t* unzipShaderData(
    const uint8_t* packed, uint32_t packedLength, uint32_t plainLength, HNPlayer* player);
