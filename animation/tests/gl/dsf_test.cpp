// The shader-set reader on a player of the test host, without GL: what each DSF text declares
// (names, groups, inputs with their channels and storage, code), what it reports on the host's
// debug output, and the return codes of texts that are not XML.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "DSFParseContext.h"
#include "ShaderData.h"
#include "ShaderDispatch.h"
#include "YLString.h"
#include "player_fixture.h"

namespace {

// Every test starts with an empty dispatcher on a fresh player. The helpers feed it DSF text and
// look up what the host recorded on its debug output, so a test can check both the shaders built
// and the messages reported.
class DSFReaderTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        dispatch = ShaderDispatch::new_(player->heap);
        ASSERT_NE(dispatch, nullptr);
        dispatch->_init(player);
    }
    // The dispatcher was made on the player's heap, so it has to be released before the base class
    // tears the player down. A test may swap in a new dispatcher, as the error test does for each
    // case; whichever one is current is freed here.
    void TearDown() override
    {
        ShaderDispatch::delete_(dispatch);
        PlayerTest::TearDown();
    }
    // Clears the host's debug lines first, so reported() and lines() speak only of the latest
    // call. Shaders are not cleared: a second call on the same dispatcher adds to those already
    // there. The length is passed apart from the text and leaves out the string's terminator.
    int32_t parse(const std::string& text)
    {
        host.debugLines.clear();
        return DSFParseContext::parse(
            reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), dispatch, player);
    }
    // Compares whole lines, not parts of them, so an expected message must hold the full text with
    // its prefix and closing punctuation.
    bool reported(const std::string& line) const
    {
        for (const std::string& l : host.debugLines)
            if (l == line)
                return true;
        return false;
    }
    std::string lines() const
    {
        std::string all;
        for (const std::string& l : host.debugLines)
            all += l + "\n";
        return all;
    }
    // A null name becomes "(none)", because building a std::string from a null pointer is
    // undefined behaviour.
    static std::string name(const ShaderDescription* d)
    {
        return d->getNameData() != nullptr ? d->getNameData() : "(none)";
    }
    static std::string id(const ShaderDescription::Input& in)
    {
        return in.getIdentifierData() != nullptr ? in.getIdentifierData() : "(none)";
    }
    ShaderDispatch* dispatch = nullptr;
};

// One shader of the given group around the inputs and code given.
std::string shader(const std::string& attributes, const std::string& body)
{
    // The attributes go in as they stand, so the caller writes the quotes and picks the letter
    // case.
    return "<Shader " + attributes + ">" + body + "</Shader>";
}
std::string dsf(const std::string& shaders) { return "<DSF>" + shaders + "</DSF>"; }
// A complete pair of stages for shaders whose code is not the point of the test. Two details are
// relied on elsewhere: the vertex code is 13 characters long, and the fragment code has a space on
// either side of its letter.
const std::string kCode
    = "<CodeInput api=\"GLES\" srctype=\"text\" type=\"vertex\"><![CDATA[void main(){}]]>"
      "</CodeInput>"
      "<CodeInput api=\"GLES\" srctype=\"text\" type=\"fragment\"><![CDATA[ f ]]></CodeInput>";

} // namespace

// The section around an input decides its modifier: stream inputs become attributes, scene and
// material inputs become uniforms. The text also mixes NAME, Group and Name with lower-case
// spellings, so attribute names have to match without regard to case.
TEST_F(DSFReaderTest, ShadersDeclareTheirInputsByTheEnclosingSection)
{
    const std::string text = dsf(shader("NAME=\"s\" Group=\"flash/texture\"",
        "<StreamInput><Input Name=\"position\" type=\"vec3\" mapto=\"position\"/>"
        "<Input name=\"uv\" type=\"vec2\" mapto=\"texCoord\"/></StreamInput>"
        "<SceneInput><Input name=\"mvp\" type=\"mat4\" mapto=\"modelViewProjectionMatrix\"/>"
        "<Input name=\"tex\" type=\"sampler2D\" mapto=\"texture\"/></SceneInput>"
        "<MaterialInput><Input name=\"w\" type=\"float\" mapto=\"blendWeight\"/></MaterialInput>"
            + kCode));
    ASSERT_EQ(parse(text), 0) << lines();
    EXPECT_TRUE(host.debugLines.empty()) << lines();
    ASSERT_EQ(dispatch->shaderCount(kGroupTexture), 1u);
    const ShaderDescription* d = dispatch->shaderAt(kGroupTexture, 0);
    EXPECT_EQ(name(d), "s");
    ASSERT_EQ(d->inputCount, 5);
    // In document order across the three sections, since inputs are appended as they are read. The
    // last one gets the material channel whatever its mapto says.
    const struct {
        const char* id;
        int32_t type, channel, modifier;
    } want[] = {{"position", kTypeVec3, kChannelPosition, kModifierAttribute},
        {"uv", kTypeVec2, kChannelTexCoord, kModifierAttribute},
        {"mvp", kTypeMat4, kChannelModelViewProjectionMatrix, kModifierUniform},
        {"tex", kTypeSampler2D, kChannelTexture, kModifierUniform},
        {"w", kTypeFloat, kChannelMaterialSpecific, kModifierUniform}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(id(d->inputs[i]), want[i].id);
        EXPECT_EQ(d->inputs[i].dataType, want[i].type);
        EXPECT_EQ(d->inputs[i].channel, want[i].channel);
        EXPECT_EQ(d->inputs[i].modifier, want[i].modifier);
    }
    // For a material input the mapto text is no engine channel; it is kept as the material name
    // instead.
    EXPECT_STREQ(YLString_text(d->inputs[4].materialName), "blendWeight");
    // The summary counts inputs per channel, with material inputs in a separate total. Here the
    // four engine channels and one material input make up the five inputs.
    EXPECT_EQ(d->summary->counts[kChannelPosition], 1);
    EXPECT_EQ(d->summary->counts[kChannelTexture], 1);
    EXPECT_EQ(d->summary->materialCount, 1);
    // The code as written, whitespace included.
    ASSERT_NE(d->fragmentCode, nullptr);
    // Built from pointer and length, so the comparison covers exactly the stored three bytes and
    // does not depend on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->fragmentCode->code),
                  d->fragmentCode->codeLength),
        " f ");
    EXPECT_EQ(d->vertexCode->codeKind, kCodeVertex);
}

// The given text may be shorter than a group's name but not longer: "flash/tex" still finds the
// texture group, while "flash/texturex" runs past the name and counts as custom. The empty text is
// a prefix of every name and yields the solid group.
TEST_F(DSFReaderTest, GroupNamesMatchWithoutCaseAndByPrefix)
{
    const struct {
        const char* group;
        int32_t want;
    } cases[] = {{"FLASH/SOLID", kGroupSolid}, {"flash/tex", kGroupTexture}, {"", kGroupSolid},
        {"vz3d", kGroupVz3d}, {"my own", kGroupCustom}, {"flash/texturex", kGroupCustom},
        {"Particle", kGroupParticle}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(matchShaderGroup(c.group, uint32_t(std::strlen(c.group))), c.want);
    }
    // In a file: an unknown group makes a custom shader.
    ASSERT_EQ(parse(dsf(shader("name=\"mine\" group=\"glow\"", kCode))), 0);
    ASSERT_EQ(dispatch->shaderCount(kGroupCustom), 1u);
    EXPECT_EQ(name(dispatch->shaderAt(kGroupCustom, 0)), "mine");
}

// A size of 4 on "light[0]" gives light[0] to light[3], and "one[2]" without a size stays a single
// input under its own name. The name "odd]" is reported, yet still gets its indices appended to
// the whole name. Sizes 0 and 99999999999 declare nothing, which leaves 4 + 1 + 2 = 7 inputs, and
// the parse still returns 0.
TEST_F(DSFReaderTest, ArrayInputsDeclareOneInputPerElement)
{
    ASSERT_EQ(parse(dsf(shader("name=\"a\" group=\"vz3d\"",
                  "<SceneInput><Input name=\"light[0]\" type=\"vec4\" size=\"4\" "
                  "mapto=\"lightColorDiffuse\"/>"
                  "<Input name=\"one[2]\" type=\"vec4\" mapto=\"lightColorAmbient\"/>"
                  "<Input name=\"odd]\" type=\"vec4\" size=\"2\" mapto=\"spotDirection\"/>"
                  "<Input name=\"none\" type=\"vec4\" size=\"0\" mapto=\"spotCutoff\"/>"
                  "<Input name=\"huge\" type=\"vec4\" size=\"99999999999\" "
                  "mapto=\"spotExponent\"/>"
                  "</SceneInput>"
                      + kCode))),
        0);
    const ShaderDescription* d = dispatch->shaderAt(kGroupVz3d, 0);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> ids;
    for (int32_t i = 0; i < d->inputCount; ++i)
        ids.push_back(id(d->inputs[i]));
    EXPECT_EQ(ids,
        (std::vector<std::string>{
            "light[0]", "light[1]", "light[2]", "light[3]", "one[2]", "odd][0]", "odd][1]"}));
    // Each array element counts on its own, so one declaration of size 4 adds 4 to its channel.
    EXPECT_EQ(d->summary->counts[kChannelLightColorDiffuse], 4);
    EXPECT_TRUE(reported(
        "Engine Shader XML Error: Input name ends with ']', but there is no matching '['!"));
    EXPECT_TRUE(
        reported("Engine Shader XML Error: <Input> has size of 0, size must be greater than 0!"));
    // Sizes no program could hold add nothing instead of filling the heap.
    EXPECT_TRUE(
        reported("Engine Shader XML Error: <Input> has size of 2147483647, more than 4096!"))
        << lines();
}

// Mistakes in a shader's content differ from broken XML: they go to the debug output while the
// return code stays 0.
TEST_F(DSFReaderTest, ErrorsInsideAShaderAreReportedAndReadingGoesOn)
{
    // Each body is placed in a shader that already has both code stages. The listed messages must
    // all appear, but their order and any further lines are not checked.
    const struct {
        const char* what;
        std::string body;
        std::vector<std::string> messages;
    } cases[] = {
        {"sampler among the stream inputs",
            "<StreamInput><Input name=\"t\" type=\"sampler2D\" mapto=\"texture\"/></StreamInput>",
            {"Engine Shader Error: Incorrect modifier \"attribute\" specified for input channel "
             "\"texture\"!",
                "Engine Shader XML Error: <Input> has invalid mapping string: \"texture\"!",
                "Engine Shader XML Error: -->Error while processing attribute mapto.",
                "Engine Shader XML Error: <Input> has no mapping!"}},
        {"unknown type and channel",
            "<SceneInput><Input name=\"t\" type=\"vec5\" mapto=\"colour\"/></SceneInput>",
            {"Engine Shader Error: Could not match string \"vec5\" with a valid data type.",
                "Engine Shader Error: Could not match string \"colour\" with engine input list.",
                "Engine Shader XML Error: <Input> has no type!"}},
        {"input outside a section", "<Input name=\"t\" type=\"vec4\" mapto=\"addColor\"/>",
            {"Engine Shader XML Error: Bad element category for input!"}},
        {"second vertex stage",
            "<CodeInput api=\"GLES\" srctype=\"text\" type=\"vertex\"><![CDATA[x]]></CodeInput>",
            {"Engine Shader XML Error: Got duplicate vertex shader code!"}},
        {"bad code attributes",
            "<CodeInput api=\"GL\" srctype=\"source\" type=\"geometry\"><![CDATA[x]]></CodeInput>",
            {"Engine Shader XML Error: <CodeInput> has bad api!",
                "Engine Shader XML Error: <CodeInput> has bad srctype!",
                "Engine Shader XML Error: <CodeInput> has bad type!",
                "Engine Shader XML Error: Invalid shader code type!"}},
        {"binary without a format",
            "<CodeInput api=\"GLES\" srctype=\"binary\" type=\"fragment\"><![CDATA[AAAA]]>"
            "</CodeInput>",
            {"Engine Shader XML Error: <CodeInput> has a binary shader with an invalid binary "
             "format -1!"}},
        {"element names keep their case", "<streaminput/><Bogus/>",
            {"Engine Shader XML Error: Unrecognized Shader XML Element <streaminput>!",
                "Engine Shader XML Error: Unrecognized Shader XML Element <Bogus>!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dispatcher for each case, because shaders pile up in one that is reused and the
        // count of 2 below would fail from the second case on.
        ShaderDispatch::delete_(dispatch);
        dispatch = ShaderDispatch::new_(player->heap);
        dispatch->_init(player);
        // The shared code comes before the case's body, which makes the extra vertex stage in
        // "second vertex stage" the duplicate. The shader named "next" shows that reading went on
        // past the errors.
        ASSERT_EQ(parse(dsf(shader("name=\"x\" group=\"flash/solid\"", kCode + c.body)
                      + shader("name=\"next\" group=\"flash/solid\"", kCode))),
            0);
        for (const std::string& m : c.messages)
            EXPECT_TRUE(reported(m)) << m << "\nreported:\n" << lines();
        // Both shaders are built all the same; the first keeps its first vertex code.
        ASSERT_EQ(dispatch->shaderCount(kGroupSolid), 2u);
        EXPECT_EQ(name(dispatch->shaderAt(kGroupSolid, 1)), "next");
        const ShaderDescription* first = dispatch->shaderAt(kGroupSolid, 0);
        ASSERT_NE(first->vertexCode, nullptr);
        // The length of "void main(){}"; had the duplicate "x" replaced it, this would be 1.
        EXPECT_EQ(first->vertexCode->codeLength, 13u);
    }
}

// Three shaders, each lacking something else: all attributes, the name, the group. Only a missing
// name keeps a shader from being built.
TEST_F(DSFReaderTest, ShadersWithoutNameOrGroupAreReported)
{
    ASSERT_EQ(parse(dsf("<Shader>" + kCode + "</Shader>" + shader("group=\"flash/solid\"", kCode)
                  + shader("name=\"n\"", kCode))),
        0);
    EXPECT_TRUE(reported("Engine Shader XML Error: <Shader> has no attributes!"));
    EXPECT_TRUE(reported("Engine Shader XML Error: <Shader> has no name!"));
    EXPECT_TRUE(reported("Engine Shader XML Error: <Shader> has no group!"));
    // Nameless shaders are not built; the groupless one sits in group 0.
    EXPECT_EQ(dispatch->shaderCount(kGroupSolid), 0u);
    ASSERT_EQ(dispatch->shaderCount(kGroupNone), 1u);
    EXPECT_EQ(name(dispatch->shaderAt(kGroupNone, 0)), "n");
}

// Here the XML itself is broken or absent, and the negative return code tells which way.
TEST_F(DSFReaderTest, TextsThatAreNotXMLGiveTheParsersCode)
{
    const struct {
        std::string text;
        int32_t code;
        const char* message;
    } cases[] = {{"", -11, "Engine Shader XML Error: DSFParseContext::parse received no data."},
        {"<DSF><Shader name=\"a\" group=\"flash/solid\">", -9,
            "Engine Shader XML Error: YLXMLParser::kNoEndTag"},
        {"<DSF></Shader>", -10, "Engine Shader XML Error: YLXMLParser::kNotMatchedEndTag"},
        {"<DSF><!-- open", -5, "Engine Shader XML Error: YLXMLParser::kInvalidComment"},
        {"<DSF><![CDATA[ open", -2, "Engine Shader XML Error: YLXMLParser::kInvalidCDATA"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All cases share one dispatcher. The second leaves a flash/solid shader open, which must
        // add nothing, or the count of 1 at the end would not hold.
        EXPECT_EQ(parse(c.text), c.code) << lines();
        EXPECT_TRUE(reported(c.message)) << lines();
    }
    // Shaders completed before the error stay.
    EXPECT_EQ(
        parse("<DSF>" + shader("name=\"kept\" group=\"flash/solid\"", kCode) + "<Shader>"), -9);
    ASSERT_EQ(dispatch->shaderCount(kGroupSolid), 1u);
}

// Inflates the built-in shader text, reads it like any other DSF text, then checks that wrong
// lengths are refused.
TEST_F(DSFReaderTest, TheBuiltInSetsInflateToTheirStatedLengths)
{
    // The caller owns the returned buffer and gives it back through YLMemoryManager::free; on
    // failure the result is null and there is nothing to free.
    uint8_t* ui = unzipShaderData(
        vzui_shader_data, vzui_shader_compressed_length, vzui_shader_length, player);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(DSFParseContext::parse(ui, vzui_shader_length, dispatch, player), 0);
    // Freed before the shaders are looked at, so the names checked below must not point into this
    // text.
    YLMemoryManager::free(ui);
    // One entry per expected shader, nine in all; the texture and gradient groups appear twice
    // because each has two shaders.
    const int32_t groups[] = {kGroupSolid, kGroupTexture, kGroupTexture, kGroupMultiTexture,
        kGroupGradient, kGroupGradient, kGroupBlend, kGroupPopup, kGroupParticle};
    uint32_t total = 0;
    // Walks the groups by number, so a shader that landed outside this range would be missing from
    // the total.
    for (int32_t g = kGroupSolid; g <= kGroupParticle; ++g)
        total += dispatch->shaderCount(g);
    EXPECT_EQ(total, sizeof groups / sizeof groups[0]);
    // Shaders of a group keep the order in which they were read, which is why fixed indices can be
    // used here.
    EXPECT_EQ(name(dispatch->shaderAt(kGroupTexture, 0)), "flash/texture-no_color_transform");
    EXPECT_EQ(name(dispatch->shaderAt(kGroupTexture, 1)), "flash/texture-color_transform");
    EXPECT_EQ(name(dispatch->shaderAt(kGroupGradient, 0)),
        "flash/radial_and_focal_gradient-no_color_transform");
    EXPECT_EQ(name(dispatch->shaderAt(kGroupGradient, 1)), "flash/radial_and_focal_gradient");
    // A stream that does not come out at exactly the stated length is refused.
    host.debugLines.clear();
    // One byte less room than the text needs; the next call instead cuts the compressed input in
    // half.
    EXPECT_EQ(unzipShaderData(
                  vzui_shader_data, vzui_shader_compressed_length, vzui_shader_length - 1, player),
        nullptr);
    EXPECT_EQ(unzipShaderData(
                  vzui_shader_data, vzui_shader_compressed_length / 2, vzui_shader_length, player),
        nullptr);
    // One matching line is enough, so this holds if either of the two refusals reported it.
    EXPECT_TRUE(reported("Engine Shader Error: Failed to decompress default DSF data."));
}
