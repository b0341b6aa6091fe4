// The shader dispatcher on Mesa's headless GL: every shader of the built-in sets links against
// its inputs, draws pick the shader fitting what they send and draw the expected pixels (read
// back with glReadPixels and compared within a stated tolerance, images written on failure),
// channel defaults, matrices, stereo uploads and culling, shader sets from the host, and the
// failures that must draw nothing.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "DSFParseContext.h"
#include "HNEmbed.h"
#include "HNRasterEGL.h"
#include "ShaderData.h"
#include "ShaderDispatch.h"
#include "VZ3DLight.h"
#include "VZ3DMaterial.h"
#include "VZ3DMesh.h"
#include "VZ3DCamera.h"
#include "VZ3DRenderNode.h"
#include "VZ3DScene.h"
#include "YLString.h"
#include "gl_host.h"
#include "raster/png_io.h"

using namespace gl_host;

namespace {

constexpr int kW = GLHost::kWidth, kH = GLHost::kHeight;

using Image = std::vector<uint8_t>; // R, G, B, A, top row first

// The host's shader sets for the test in progress (empty: the host has none).
std::string gHostSet[2];
int gHostGets = 0, gHostReleases = 0;

int32_t hostShaderData(void*, int32_t kind, const void** buffer, int32_t* length)
{
    ++gHostGets;
    if (kind < 0 || kind > 1 || gHostSet[kind].empty())
        return 0;
    *buffer = gHostSet[kind].data();
    *length = int32_t(gHostSet[kind].size());
    return 1;
}
void hostReleaseShaderData(void*) { ++gHostReleases; }

// The player as the phone's native glue creates it: a 1 MiB heap that grows as needed, here up
// to 8 MiB; the 3D set is inflated into the heap whole and read from there.
constexpr uint32_t kPhoneHeapMaximum = 8u << 20;

class ShaderDispatchTest : public GLDisplayTest {
protected:
    ShaderDispatchTest() { heapMaximum = kPhoneHeapMaximum; }
    void SetUp() override
    {
        GLDisplayTest::SetUp();
        gHostSet[0].clear();
        gHostSet[1].clear();
        gHostGets = gHostReleases = 0;
        player->host.shader.getShaderData = hostShaderData;
        player->host.shader.releaseShaderData = hostReleaseShaderData;
        ASSERT_TRUE(bringUpSurface());
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        dispatch = static_cast<ShaderDispatch*>(raster()->shaderDispatch);
        ASSERT_NE(dispatch, nullptr);
        glViewport(0, 0, kW, kH);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_CULL_FACE);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        pixelProjection();
        clearTo(0, 0, 0);
        host.debugLines.clear();
    }
    void TearDown() override
    {
        if (!textures.empty())
            glDeleteTextures(GLsizei(textures.size()), textures.data());
        GLDisplayTest::TearDown();
    }
    // Surface pixels, y downwards, the view and model matrices identity.
    void pixelProjection()
    {
        YLMatrix4 p;
        p.orthoLH(0, float(kW), float(kH), 0, -1, 100);
        dispatch->setProjectionMatrix(p.m)->clearViewMatrix()->clearModelMatrix();
    }
    static void clearTo(float r, float g, float b)
    {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // A texture of the RGBA bytes given, nearest sampling.
    GLuint texture(int w, int h, const Image& rgba)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        textures.push_back(name);
        return name;
    }
    // The rectangle's corners as a fan, and texture coordinates 0..1 over it.
    struct Quad {
        float positions[12];
        float coordinates[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        Quad(float x0, float y0, float x1, float y1)
            : positions{x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0}
        { }
    };
    void sendQuad(const Quad& q, bool coordinates)
    {
        dispatch->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, q.positions);
        if (coordinates)
            dispatch->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, q.coordinates);
    }
    void sendTexture(GLuint name)
    {
        dispatch->sendChannelTexture(
            kChannelTexture, kTypeSampler2D, name, GL_NEAREST, GL_CLAMP_TO_EDGE);
    }
    std::string chosen() const
    {
        const ShaderDescription* d = dispatch->currentShader();
        return d != nullptr && d->getNameData() != nullptr ? d->getNameData() : "(none)";
    }
    // Draws a fan of four and tells whether a draw call was made.
    bool draw(bool backFacesFirst = false)
    {
        const uint32_t before = dispatch->drawCalls();
        dispatch->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, backFacesFirst);
        return dispatch->drawCalls() != before;
    }
    bool reported(const std::string& line) const
    {
        return std::find(host.debugLines.begin(), host.debugLines.end(), line)
            != host.debugLines.end();
    }
    std::string lines() const
    {
        std::string all;
        for (const std::string& l : host.debugLines)
            all += l + "\n";
        return all;
    }

    // Compares the surface with the expected colour of every pixel: at most `tolerance` apart
    // in any channel, except for at most `share` of the pixels; on failure the surface, the
    // expectation and their difference are written as images.
    void expectSurface(const std::string& what, const std::function<uint32_t(int, int)>& want,
        int tolerance = 2, double share = 0.0)
    {
        const Image gl = readSurface();
        Image expected(gl.size()), difference(gl.size());
        int off = 0, worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t at = (size_t(y) * kW + size_t(x)) * 4;
                const uint32_t w = want(x, y);
                const uint8_t e[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
                int delta = 0;
                for (int k = 0; k < 3; ++k) {
                    delta = std::max(delta, std::abs(int(gl[at + size_t(k)]) - int(e[k])));
                    expected[at + size_t(k)] = e[k];
                }
                for (int k = 0; k < 3; ++k)
                    difference[at + size_t(k)] = uint8_t(std::min(255, delta * 32));
                expected[at + 3] = difference[at + 3] = 255;
                worst = std::max(worst, delta);
                off += delta > tolerance ? 1 : 0;
            }
        const bool fine = off <= int(share * kW * kH);
        EXPECT_TRUE(fine) << what << ": " << off << " pixels more than " << tolerance
                          << " apart (worst " << worst << ")";
        if (!fine) {
            ::mkdir(HN_GOLDEN_OUT, 0755);
            const std::string out = std::string(HN_GOLDEN_OUT) + "/shader_" + what;
            Image opaque = gl;
            for (size_t i = 3; i < opaque.size(); i += 4)
                opaque[i] = 255;
            writePng(out + ".gl.png", kW, kH, opaque);
            writePng(out + ".expected.png", kW, kH, expected);
            writePng(out + ".diff.png", kW, kH, difference);
        }
    }

    ShaderDispatch* dispatch = nullptr;
    std::vector<GLuint> textures;
};

uint32_t rgb(int r, int g, int b)
{
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}
uint32_t pixelOf(const Image& img, int w, int x, int y)
{
    const uint8_t* p = img.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
    return rgb(p[0], p[1], p[2]);
}

// A w x h texture whose colours run across it (opaque).
Image ramp(int w, int h, int seed)
{
    Image img(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
            p[0] = uint8_t((x * 255 / (w - 1) + seed * 40) & 0xFF);
            p[1] = uint8_t((y * 255 / (h - 1) + seed * 90) & 0xFF);
            p[2] = uint8_t((x * 7 + y * 13 + seed * 50) & 0xFF);
            p[3] = 255;
        }
    return img;
}

// A set of one group's shaders given by their inputs; each uses every input it declares.
std::string solidShader(const std::string& name, const std::string& group,
    const std::string& extraStream, const std::string& extraScene, const std::string& extraMaterial,
    const std::string& use)
{
    return "<Shader name=\"" + name + "\" group=\"" + group + "\"><StreamInput>"
        + "<Input name=\"position\" type=\"vec3\" mapto=\"position\"/>" + extraStream
        + "</StreamInput><SceneInput>"
        + "<Input name=\"mvpMat\" type=\"mat4\" mapto=\"modelViewProjectionMatrix\"/>" + extraScene
        + "</SceneInput><MaterialInput>" + extraMaterial + "</MaterialInput>"
        + "<CodeInput api=\"GLES\" srctype=\"text\" type=\"vertex\"><![CDATA["
        + "attribute vec3 position; uniform mat4 mvpMat; " + use
        + " void main() { gl_Position = mvpMat * vec4(position, 1.0) + vec4(0.0, 0.0, "
          "0.000001 * use(), 0.0); }]]></CodeInput>"
        + "<CodeInput api=\"GLES\" srctype=\"text\" type=\"fragment\"><![CDATA["
        + "precision mediump float; void main() { gl_FragColor = vec4(1.0); }]]></CodeInput>"
        + "</Shader>";
}

} // namespace

TEST_F(ShaderDispatchTest, EveryShaderOfTheBuiltInSetsLinksAgainstItsInputs)
{
    for (int32_t group : {kGroupSolid, kGroupVz3d}) {
        dispatch->setGroup(group);
        ASSERT_TRUE(dispatch->loadShaders()) << lines();
        dispatch->resetCurrentShader();
    }
    const uint32_t expected[kGroupCount] = {0, 1, 2, 1, 2, 1, 1, 1, 92, 0};
    for (int32_t g = 0; g < kGroupCount; ++g) {
        ASSERT_EQ(dispatch->shaderCount(g), expected[g]) << shaderGroupName(g);
        for (uint32_t i = 0; i < dispatch->shaderCount(g); ++i) {
            ShaderDescription* d = dispatch->shaderAt(g, i);
            SCOPED_TRACE(d->getNameData());
            EXPECT_EQ(d->group, g);
            EXPECT_EQ(d->useProgram_OpenGL(), 0) << lines();
            EXPECT_NE(d->program, 0u);
        }
    }
    EXPECT_TRUE(host.debugLines.empty()) << lines();
    glUseProgram(0);
}

// The 3D set is inflated whole into the player's heap, read, and the text released: the heap
// grows past its first 1 MiB for the text and the descriptions and gives the text back.
TEST_F(ShaderDispatchTest, TheBuiltIn3DSetLoadsWithinItsMemoryAndTime)
{
    uint32_t usedBefore = 0, usedAfter = 0, total = 0;
    ASSERT_EQ(vzCore_getMemoryUsage(player, &usedBefore, &total), 0);
    host.peakBytes = host.allocatedBytes;
    const uint64_t hostBefore = host.allocatedBytes;
    dispatch->setGroup(kGroupVz3d);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(dispatch->loadShaders()) << lines();
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    ASSERT_EQ(vzCore_getMemoryUsage(player, &usedAfter, &total), 0);
    const uint64_t peak = host.peakBytes - hostBefore;
    RecordProperty("load_ms", std::to_string(ms));
    RecordProperty("peak_growth_bytes", std::to_string(peak));
    RecordProperty("held_bytes", std::to_string(usedAfter - usedBefore));
    std::printf("3D set: %u bytes of text (%u packed), loaded in %.1f ms, heap grown by %llu "
                "bytes at most, %u bytes held by its descriptions\n",
        vz3d_shader_length, vz3d_shader_compressed_length, ms, (unsigned long long)peak,
        usedAfter - usedBefore);
    EXPECT_EQ(dispatch->shaderCount(kGroupVz3d), 92u);
    EXPECT_TRUE(host.debugLines.empty()) << lines();
    // The text (300 KB) comes and goes; the descriptions keep their code and inputs. The whole
    // load fits a heap of 2 MiB.
    EXPECT_LE(peak, uint64_t{1} << 20);
    EXPECT_LT(usedAfter - usedBefore, 1u << 20);
    EXPECT_LT(ms, 2000.0); // under the sanitizers; a few tens of ms without
}

TEST_F(ShaderDispatchTest, DrawsPickTheShaderOfTheirInputsAndDrawItsColours)
{
    const Image a = ramp(8, 8, 0), b = ramp(8, 8, 1);
    const GLuint ta = texture(8, 8, a), tb = texture(8, 8, b);
    // Each case draws one 8 x 8 quad at (16, 8), one texel per pixel where textured, over black.
    const Quad q(16, 8, 24, 16);
    auto inQuad = [](int x, int y) { return x >= 16 && x < 24 && y >= 8 && y < 16; };
    const float mul[4] = {0.5f, 1.0f, 0.25f, 1.0f};
    const float add[4] = {0.2f, -0.1f, 0.0f, 0.0f};
    auto transformed = [&](uint32_t c) {
        auto ch = [&](int shift, int k) {
            return int(std::lround((float((c >> shift) & 0xFF) / 255 * mul[k] + add[k]) * 255));
        };
        return rgb(ch(16, 0), ch(8, 1), ch(0, 2));
    };
    auto product = [](uint32_t x, uint32_t y) {
        auto ch = [&](int s) {
            return int(std::lround(float((x >> s) & 0xFF) * float((y >> s) & 0xFF) / 255));
        };
        return rgb(ch(16), ch(8), ch(0));
    };
    const struct Case {
        const char* what;
        int32_t group;
        std::function<void()> send;
        const char* shader;
        std::function<uint32_t(int, int)> colour; // within the quad, texel coordinates
    } cases[] = {
        {"solid", kGroupSolid,
            [&] {
                const float c[4] = {0.2f, 0.6f, 1.0f, 1.0f};
                sendQuad(q, false);
                dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
            },
            "flash/solid", [](int, int) { return rgb(51, 153, 255); }},
        {"texture", kGroupTexture,
            [&] {
                sendTexture(ta);
                sendQuad(q, true);
            },
            "flash/texture-no_color_transform", [&](int x, int y) { return pixelOf(a, 8, x, y); }},
        {"texture_cxform", kGroupTexture,
            [&] {
                sendTexture(ta);
                sendQuad(q, true);
                dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, mul);
                dispatch->sendChannelUniform(kChannelAddColor, kTypeVec4, add);
            },
            "flash/texture-color_transform",
            [&](int x, int y) { return transformed(pixelOf(a, 8, x, y)); }},
        {"multitexture", kGroupMultiTexture,
            [&] {
                // The second texture read upside down through its own coordinates.
                static const float flipped[8] = {0, 1, 1, 1, 1, 0, 0, 0};
                sendTexture(ta);
                dispatch->sendChannelAttributeArray(
                    kChannelTexCoord, 2, GL_FLOAT, 0, 0, q.coordinates);
                sendTexture(tb);
                dispatch->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, flipped);
                sendQuad(q, false);
            },
            "flash/multitexture",
            [&](int x, int y) { return product(pixelOf(a, 8, x, y), pixelOf(b, 8, x, 7 - y)); }},
        {"blend_weight_1", kGroupBlend,
            [&] {
                const float one = 1.0f;
                sendTexture(tb); // the blend texture comes first
                sendTexture(ta);
                sendQuad(q, true);
                dispatch->sendChannelUniform(
                    kChannelMaterialSpecific, kTypeFloat, "blendWeight", &one);
            },
            "flash_blendTexture (for idle)", [&](int x, int y) { return pixelOf(b, 8, x, y); }},
        {"blend_weight_0", kGroupBlend,
            [&] {
                const float zero = 0.0f;
                sendTexture(tb);
                sendTexture(ta);
                sendQuad(q, true);
                dispatch->sendChannelUniform(
                    kChannelMaterialSpecific, kTypeFloat, "blendWeight", &zero);
            },
            "flash_blendTexture (for idle)", [&](int x, int y) { return pixelOf(a, 8, x, y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearTo(0, 0, 0);
        dispatch->setGroup(c.group);
        c.send();
        ASSERT_TRUE(draw()) << lines();
        EXPECT_EQ(chosen(), c.shader);
        expectSurface(
            c.what, [&](int x, int y) { return inQuad(x, y) ? c.colour(x - 16, y - 8) : 0u; });
    }
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

TEST_F(ShaderDispatchTest, AFocalGradientOfFocusZeroReadsTheRampByRadius)
{
    // A 64-texel ramp of red rising with t; the quad's coordinates run -1..1 across it.
    Image rampPixels(64 * 4);
    for (int i = 0; i < 64; ++i) {
        rampPixels[size_t(i) * 4] = uint8_t(i * 4);
        rampPixels[size_t(i) * 4 + 3] = 255;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rampPixels.data());
    textures.push_back(name);
    Quad q(0, 0, 32, 32);
    const float uv[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    std::copy(uv, uv + 8, q.coordinates);
    const float focus = 0.0f;
    // Without a colour transform the shader that leaves the ramp's texel as it is; with one,
    // the shader that multiplies and adds (red halved, blue added).
    for (bool transformed : {false, true}) {
        SCOPED_TRACE(transformed ? "colour transform" : "no colour transform");
        clearTo(0, 0, 0);
        dispatch->setGroup(kGroupGradient);
        sendTexture(name);
        sendQuad(q, true);
        dispatch->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, "focalPoint", &focus);
        if (transformed) {
            const float mul[4] = {0.5f, 1, 1, 1}, add[4] = {0, 0, 0.5f, 0};
            dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, mul);
            dispatch->sendChannelUniform(kChannelAddColor, kTypeVec4, add);
        }
        ASSERT_TRUE(draw()) << lines();
        EXPECT_EQ(chosen(),
            transformed ? "flash/radial_and_focal_gradient"
                        : "flash/radial_and_focal_gradient-no_color_transform");
        // The pixel centre's distance from the quad's centre, in coordinate units, picks the
        // texel (clamped at the edge); one texel of slack where the distance falls on a texel
        // border.
        expectSurface(
            "gradient",
            [&](int x, int y) {
                if (x >= 32 || y >= 32)
                    return 0u;
                const double u = (x + 0.5) / 16 - 1, v = (y + 0.5) / 16 - 1;
                const int texel = std::min(63, int(std::sqrt(u * u + v * v) * 64));
                return transformed ? rgb(texel * 2, 0, 128) : rgb(texel * 4, 0, 0);
            },
            4, 0.02);
    }
}

TEST_F(ShaderDispatchTest, DefaultsFillTheMatricesAndColoursNotSent)
{
    // The model scales by 2, the view moves by (10, 5): projection x view x model puts the
    // unit square 0..4 at 10..18, 5..13 (model x view would put it at 20..28, 10..18).
    YLMatrix4 model, view;
    model.identity();
    model.m[0] = model.m[5] = 2;
    view.identity();
    view.m[12] = 10;
    view.m[13] = 5;
    dispatch->setModelMatrix(model.m)->setViewMatrix(view.m);
    const Quad q(0, 0, 4, 4);
    dispatch->setGroup(kGroupSolid);
    sendQuad(q, false);
    const float c[4] = {1, 0, 0, 1};
    dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
    ASSERT_TRUE(draw()) << lines();
    expectSurface("default_mvp",
        [](int x, int y) { return x >= 10 && x < 18 && y >= 5 && y < 13 ? 0xFF0000u : 0u; });
    pixelProjection();

    // The texture matrix defaults to identity; a mat4 sent to the mat2 input gives its
    // upper-left 2 x 2, here the swap of u and v: the texture is read transposed.
    clearTo(0, 0, 0);
    const Image a = ramp(8, 8, 2);
    const GLuint ta = texture(8, 8, a);
    const float swap[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float one[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
    dispatch->setGroup(kGroupTexture);
    sendTexture(ta);
    sendQuad(Quad(0, 0, 8, 8), true);
    dispatch->sendChannelUniform(kChannelTextureMatrix, kTypeMat4, swap);
    dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, one);
    dispatch->sendChannelUniform(kChannelAddColor, kTypeVec4, zero);
    ASSERT_TRUE(draw()) << lines();
    EXPECT_EQ(chosen(), "flash/texture-color_transform");
    expectSurface(
        "texture_matrix", [&](int x, int y) { return x < 8 && y < 8 ? pixelOf(a, 8, y, x) : 0u; });
}

TEST_F(ShaderDispatchTest, TheSearchTakesTheShaderLeaningLeastOnDefaults)
{
    // Solid-group shaders by their inputs; the code of each uses every input.
    const std::string uv = "<Input name=\"uv\" type=\"vec2\" mapto=\"texCoord\"/>";
    const std::string tex = "<Input name=\"tex\" type=\"sampler2D\" mapto=\"texture\"/>";
    const std::string mulc = "<Input name=\"mulc\" type=\"vec4\" mapto=\"multiplyColor\"/>";
    const std::string addc = "<Input name=\"addc\" type=\"vec4\" mapto=\"addColor\"/>";
    const std::string focal = "<Input name=\"fp\" type=\"float\" mapto=\"focalPoint\"/>";
    gHostSet[0] = "<DSF>"
        + solidShader("A", "flash/solid", uv, tex, "",
            "attribute vec2 uv; uniform sampler2D tex; float use() { return "
            "texture2D(tex, uv).r; }")
        + solidShader(
            "B", "flash/solid", "", mulc, "", "uniform vec4 mulc; float use() { return mulc.r; }")
        + solidShader(
            "B2", "flash/solid", "", mulc, "", "uniform vec4 mulc; float use() { return mulc.g; }")
        + solidShader("C", "flash/solid", "", mulc + addc, "",
            "uniform vec4 mulc; uniform vec4 addc; float use() { return mulc.r + addc.r; }")
        + solidShader("F", "flash/solid", "", mulc, focal,
            "uniform vec4 mulc; uniform float fp; float use() { return mulc.r + fp; }")
        + "</DSF>";
    const Quad q(0, 0, 4, 4);
    const float c[4] = {1, 1, 1, 1};
    const float f = 0.5f;
    const struct {
        const char* what;
        std::function<void()> send;
        const char* shader; // null: no draw
    } cases[] = {
        // Texture coordinates without a texture are dropped: A lacks its texture (no default),
        // B fills its matrix by default (1), B2 ties with B and comes later.
        {"pruned coordinates",
            [&] {
                sendQuad(q, true);
                dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
            },
            "B"},
        // Nothing but positions: B leans on two defaults, C on three.
        {"positions only", [&] { sendQuad(q, false); }, "B"},
        {"add colour sent",
            [&] {
                sendQuad(q, false);
                dispatch->sendChannelUniform(kChannelAddColor, kTypeVec4, c);
            },
            "C"},
        // A material value: only shaders of that many material inputs with that name.
        {"material value",
            [&] {
                sendQuad(q, false);
                dispatch->sendChannelUniform(
                    kChannelMaterialSpecific, kTypeFloat, "focalPoint", &f);
            },
            "F"},
        {"unknown material name",
            [&] {
                sendQuad(q, false);
                dispatch->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, "focus", &f);
            },
            nullptr},
        // A value that no shader declares leaves every score negative.
        {"undeclared channel",
            [&] {
                sendQuad(q, false);
                dispatch->sendChannelUniform(kChannelLightColorAmbient, kTypeVec4, c);
            },
            nullptr},
        // A required channel sent another number of times.
        {"requirement unmet",
            [&] {
                dispatch->requireChannelInput(kChannelTexCoord);
                sendQuad(q, false);
            },
            nullptr},
        {"requirement met keeps the coordinates",
            [&] {
                dispatch->requireChannelInput(kChannelTexCoord);
                sendQuad(q, true);
                sendTexture(0);
            },
            "A"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        dispatch->setGroup(kGroupSolid);
        k.send();
        const bool drawn = draw();
        EXPECT_EQ(drawn, k.shader != nullptr) << lines();
        if (k.shader != nullptr)
            EXPECT_EQ(chosen(), k.shader);
    }
    // Failed searches say nothing.
    EXPECT_TRUE(host.debugLines.empty()) << lines();
    EXPECT_EQ(gHostGets, 1);
    EXPECT_EQ(gHostReleases, 1);
}

TEST_F(ShaderDispatchTest, CustomShadersAreChosenByNameTheLastOfDuplicatesWinning)
{
    const std::string mulc = "<Input name=\"mulc\" type=\"vec4\" mapto=\"multiplyColor\"/>";
    auto colour = [&](const std::string& name, const char* value) {
        return "<Shader name=\"" + name + "\" group=\"glow\"><StreamInput>"
            + "<Input name=\"position\" type=\"vec3\" mapto=\"position\"/></StreamInput>"
            + "<CodeInput api=\"GLES\" srctype=\"text\" type=\"vertex\"><![CDATA["
            + "attribute vec3 position; void main() { gl_Position = vec4(position, 1.0); }]]>"
            + "</CodeInput><CodeInput api=\"GLES\" srctype=\"text\" type=\"fragment\"><![CDATA["
            + "precision mediump float; void main() { gl_FragColor = " + value + "; }]]>"
            + "</CodeInput></Shader>";
    };
    gHostSet[1] = "<DSF>" + colour("glow", "vec4(1.0, 0.0, 0.0, 1.0)")
        + colour("other", "vec4(0.0, 0.0, 1.0, 1.0)") + colour("glow", "vec4(0.0, 1.0, 0.0, 1.0)")
        + "</DSF>";
    // Positions in clip coordinates: the whole surface.
    const float full[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    YLString* name = YLString_new("glow", player->heap);
    dispatch->setCustom(name);
    YLString_unref(name);
    dispatch->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, full);
    ASSERT_TRUE(draw()) << lines();
    expectSurface("custom", [](int, int) { return 0x00FF00u; });
    // A name no shader has: no draw.
    name = YLString_new("missing", player->heap);
    dispatch->setCustom(name);
    YLString_unref(name);
    dispatch->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, full);
    EXPECT_FALSE(draw());
    // No group and no name: reported.
    EXPECT_FALSE(draw());
    EXPECT_TRUE(reported("Engine Shader Error: No shader specified at the time of executeDraw."))
        << lines();
}

TEST_F(ShaderDispatchTest, ShadersThatDoNotBuildAreReportedAndDrawNothing)
{
    auto one = [](const std::string& name, const std::string& scene, const std::string& vertex,
                   const std::string& fragment) {
        return "<Shader name=\"" + name + "\" group=\"flash/solid\"><StreamInput>"
            + "<Input name=\"position\" type=\"vec3\" mapto=\"position\"/></StreamInput>"
            + "<SceneInput>" + scene + "</SceneInput>"
            + "<CodeInput api=\"GLES\" srctype=\"text\" type=\"vertex\"><![CDATA[" + vertex
            + "]]></CodeInput>"
            + (fragment.empty() ? ""
                                : "<CodeInput api=\"GLES\" srctype=\"text\" type=\"fragment\">"
                                  "<![CDATA["
                        + fragment + "]]></CodeInput>")
            + "</Shader>";
    };
    const std::string vs = "attribute vec3 position; void main() { gl_Position = vec4(position, "
                           "1.0); }";
    const std::string fs = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";
    const std::string colours
        = "<Input name=\"lights\" type=\"vec4\" size=\"3\" mapto=\"lightColorDiffuse\"/>";
    const std::string arrayFs = "precision mediump float; uniform vec4 lights[3]; void main() { "
                                "gl_FragColor = lights[0] + lights[1] + lights[2]; }";
    const struct {
        const char* name;
        std::string set;
        std::vector<std::string> messages;
    } cases[] = {
        {"broken", one("broken", "", vs, "void main() { gl_FragColor = nothing; }"),
            {"Engine Shader Error: Error while linking shader program \"broken\"!"}},
        {"no fragment", one("no fragment", "", vs, ""),
            {"Engine Shader Error: Error while linking shader program \"no fragment\"!"}},
        // A declared input the code does not use has no location.
        {"unused",
            one("unused", "<Input name=\"mulc\" type=\"vec4\" mapto=\"multiplyColor\"/>", vs, fs),
            {"Engine Shader Error: Could not query valid location for input mulc, shader unused.",
                "Engine Shader Error: Error while linking shader program \"unused\"!"}},
        // A uniform the code uses but the file does not declare.
        {"undeclared",
            one("undeclared", "", vs,
                "precision mediump float; uniform vec4 extra; void main() { gl_FragColor = "
                "extra; }"),
            {"Engine Shader Error: Could not find matching input for variable \"extra\", "
             "location 0",
                "Engine Shader Error: Encountered an error while verifying inputs for shader "
                "undeclared."}},
        // An array of three elements verifies against its three inputs and draws.
        {"array", one("array", colours, vs, arrayFs), {}},
    };
    const float full[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gHostSet[0] = "<DSF>" + c.set + "</DSF>";
        dispatch->resetAll();
        dispatch->_init(player);
        host.debugLines.clear();
        const float lights[3][4] = {{0.25f, 0, 0, 1}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}};
        for (int attempt = 0; attempt < 2; ++attempt) {
            clearTo(0, 0, 0);
            dispatch->setGroup(kGroupSolid);
            dispatch->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, full);
            if (c.messages.empty())
                for (const auto& l : lights)
                    dispatch->sendChannelUniform(kChannelLightColorDiffuse, kTypeVec4, l);
            EXPECT_EQ(draw(), c.messages.empty());
        }
        for (const std::string& m : c.messages)
            EXPECT_TRUE(reported(m)) << m << "\nreported:\n" << lines();
        if (c.messages.empty()) {
            EXPECT_TRUE(host.debugLines.empty()) << lines();
            expectSurface("array", [](int, int) { return rgb(64, 128, 255); });
        } else {
            // Still current after the failure: not linked again on the next draw.
            EXPECT_EQ(
                std::count(host.debugLines.begin(), host.debugLines.end(), c.messages.back()), 1);
        }
    }
}

TEST_F(ShaderDispatchTest, BackFacesFirstAndTheRightEyeFollowEachDrawCall)
{
    const Quad q(0, 0, 8, 8);
    const float c[4] = {1, 1, 1, 1};
    dispatch->setGroup(kGroupSolid);
    sendQuad(q, false);
    dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
    const uint32_t before = dispatch->drawCalls();
    dispatch->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, true);
    EXPECT_EQ(dispatch->drawCalls(), before + 2);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CCW);
    glDisable(GL_CULL_FACE);

    // Stereo: right after the draw the program holds the right eye's projection x view x
    // model; the left eye's matrices are back in the dispatcher.
    YLMatrix4 rightView, rightProjection;
    rightView.identity();
    rightView.m[12] = 3;
    rightProjection.identity();
    rightProjection.m[0] = 0.5f;
    const std::vector<float> left(dispatch->viewMatrix(), dispatch->viewMatrix() + 16);
    dispatch->setRightCamera(rightView.m, rightProjection.m);
    dispatch->setGroup(kGroupSolid);
    sendQuad(q, false);
    dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
    ASSERT_TRUE(draw());
    const ShaderDescription* s = dispatch->currentShader();
    ASSERT_NE(s, nullptr);
    float uploaded[16];
    glGetUniformfv(s->program, glGetUniformLocation(s->program, "mvpMat"), uploaded);
    YLMatrix4 expected;
    expected.mul(&rightProjection, &rightView);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(uploaded[i], expected.m[i]) << i;
    EXPECT_EQ(std::vector<float>(dispatch->viewMatrix(), dispatch->viewMatrix() + 16), left);
    dispatch->clearRightCamera();
}

// Within a run the arrays a draw turned on stay on for the next draw, which turns off those its
// shader does not take; the run's end turns off what is left, and the pixels are those of the
// same draws made one by one.
TEST_F(ShaderDispatchTest, ARunKeepsArraysOnlyForTheDrawsThatTakeThem)
{
    const Image a = ramp(8, 8, 0);
    const GLuint ta = texture(8, 8, a);
    const Quad left(0, 0, 8, 8), right(8, 0, 16, 8), below(0, 8, 8, 16);
    const float c[4] = {0.2f, 0.6f, 1.0f, 1.0f};
    auto arraysOn = [] {
        GLint n = 0;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &n);
        std::vector<GLuint> on;
        for (GLint i = 0; i < n; ++i) {
            GLint enabled = 0;
            glGetVertexAttribiv(GLuint(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            if (enabled != 0)
                on.push_back(GLuint(i));
        }
        return on;
    };
    auto location = [&](const char* name) {
        const ShaderDescription* d = dispatch->currentShader();
        return d != nullptr ? GLuint(glGetAttribLocation(d->program, name)) : ~0u;
    };
    dispatch->beginRun();
    dispatch->setGroup(kGroupTexture);
    sendTexture(ta);
    sendQuad(left, true);
    ASSERT_TRUE(draw()) << lines();
    std::vector<GLuint> textured = {location("position"), location("texCoord")};
    std::sort(textured.begin(), textured.end());
    EXPECT_EQ(arraysOn(), textured);
    dispatch->setGroup(kGroupSolid);
    sendQuad(right, false);
    dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
    ASSERT_TRUE(draw()) << lines();
    EXPECT_EQ(arraysOn(), std::vector<GLuint>{location("position")});
    dispatch->setGroup(kGroupTexture);
    sendTexture(ta);
    sendQuad(below, true);
    ASSERT_TRUE(draw()) << lines();
    dispatch->endRun();
    EXPECT_TRUE(arraysOn().empty());
    expectSurface("run", [&](int x, int y) {
        if (x < 8 && y < 16)
            return pixelOf(a, 8, x, y % 8);
        return x < 16 && y < 8 ? rgb(51, 153, 255) : 0u;
    });

    // Outside a run nothing stays on after a draw.
    dispatch->setGroup(kGroupSolid);
    sendQuad(right, false);
    dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, c);
    ASSERT_TRUE(draw()) << lines();
    EXPECT_TRUE(arraysOn().empty());
}

TEST_F(ShaderDispatchTest, HostSetsAreTakenAndFailedLoadsAreTriedAgain)
{
    // A host set that is not XML: reported, no draw, and asked for again at the next draw.
    gHostSet[0] = "<DSF><Shader name=\"x\"";
    const Quad q(0, 0, 8, 8);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        dispatch->setGroup(kGroupSolid);
        sendQuad(q, false);
        EXPECT_FALSE(draw());
        EXPECT_EQ(gHostGets, attempt);
        EXPECT_EQ(gHostReleases, attempt);
    }
    EXPECT_TRUE(reported("Engine Shader Error: Shader loading failed.")) << lines();
    // The host gives nothing: the built-in set; loaded once.
    gHostSet[0].clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        dispatch->setGroup(kGroupSolid);
        sendQuad(q, false);
        EXPECT_TRUE(draw()) << lines();
    }
    EXPECT_EQ(gHostGets, 3);
    EXPECT_EQ(chosen(), "flash/solid");

    // After a reset everything is loaded and linked again.
    dispatch->resetAll();
    EXPECT_EQ(dispatch->shaderCount(kGroupSolid), 0u);
    EXPECT_EQ(dispatch->currentShader(), nullptr);
    dispatch->_init(player);
    pixelProjection();
    dispatch->setGroup(kGroupSolid);
    sendQuad(q, false);
    EXPECT_TRUE(draw());
    EXPECT_EQ(gHostGets, 4);
    EXPECT_EQ(dispatch->shaderCount(kGroupSolid), 1u);
}

TEST_F(ShaderDispatchTest, TheTemporaryTextureBufferFollowsTheConfiguredSize)
{
    // Sized when the context came up: the configured 256 squared, 4 bytes a pixel.
    EXPECT_EQ(raster()->tempTextureBufSize, 256 * 256 * 4);
    ASSERT_NE(raster()->tempTextureBuf, nullptr);
    // A larger size set by the runtime extension grows it through the display's driver; a
    // smaller one keeps the larger buffer.
    raster()->configuredTextureSize = 300;
    driver()->textureSizeChanged();
    EXPECT_EQ(raster()->tempTextureBufSize, 300 * 300 * 4);
    raster()->configuredTextureSize = 64;
    driver()->textureSizeChanged();
    EXPECT_EQ(raster()->tempTextureBufSize, 300 * 300 * 4);
    EXPECT_EQ(player->aborted, 0);
}

TEST_F(ShaderDispatchTest, ALitSurfaceTakesTheLightingShaderOfItsLights)
{
    // One directional light straight onto a quad facing it (its direction, as the lights hand
    // it over, points from the surface towards the light): emissive + light ambient x ambient
    // + light diffuse x diffuse x (N.L = 1); no specular colour. Vertex colour, multiply
    // colour and the matrices come from their defaults.
    const Quad q(0, 0, 8, 8);
    const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float direction[3] = {0, 0, 1};
    const float emissive[4] = {0.1f, 0, 0, 1}, ambient[4] = {1, 1, 1, 1},
                diffuse[4] = {1, 0.5f, 0, 1}, none[4] = {0, 0, 0, 0};
    const float lightAmbient[4] = {0.2f, 0.2f, 0.2f, 1}, lightDiffuse[4] = {0.5f, 0.5f, 0.5f, 1};
    const float exponent = 8;
    dispatch->setGroup(kGroupVz3d);
    sendQuad(q, false);
    dispatch->sendChannelAttributeArray(kChannelNormal, 3, GL_FLOAT, 0, 0, normals);
    dispatch->sendChannelUniform(kChannelLightDirection, kTypeVec3, direction);
    dispatch->sendChannelUniform(kChannelLightColorAmbient, kTypeVec4, lightAmbient);
    dispatch->sendChannelUniform(kChannelLightColorDiffuse, kTypeVec4, lightDiffuse);
    dispatch->sendChannelUniform(kChannelLightColorSpecular, kTypeVec4, none);
    dispatch->sendChannelUniform(kChannelEmissiveColor, kTypeVec4, emissive);
    dispatch->sendChannelUniform(kChannelAmbientColor, kTypeVec4, ambient);
    dispatch->sendChannelUniform(kChannelDiffuseColor, kTypeVec4, diffuse);
    dispatch->sendChannelUniform(kChannelSpecularColor, kTypeVec4, none);
    dispatch->sendChannelUniform(kChannelSpecularExponent, kTypeFloat, &exponent);
    ASSERT_TRUE(draw()) << lines();
    EXPECT_EQ(chosen(), "vz3d/light/DIRECTIONAL_LIGHT&&NUM_LIGHTS=1");
    expectSurface(
        "directional_light", [](int x, int y) { return x < 8 && y < 8 ? rgb(204, 115, 51) : 0u; });
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

// The mapping shaders, one draw per family on an 8 x 8 quad facing the viewer (normal +z, eye
// space = surface pixels). The viewer stands far off along (-0.8, 0, 0.6), so the view vector
// is (0.8, 0, -0.6): reflected about the normal it leaves along +x; refracted with
// ratioRefract 1 it bends by its sine 0.8 towards -N, to (0.16, 0, -0.92), the -z face (without
// the bend it would read +x). One light far off along +z: N.L = 1 on the flat surface.
TEST_F(ShaderDispatchTest, MappingShadersBlendTheirTexturesAndCubeMapAsWorkedOut)
{
    const Quad q(0, 0, 8, 8);
    const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float tangents[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
    const float binormals[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const float viewer[3] = {4 - 800, 4, 600}, light[3] = {4, 4, 1000};
    const float white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
    const float diffuse[4] = {1, 0.5f, 0.25f, 1}, exponent = 4;
    const Image a = ramp(8, 8, 0);
    const GLuint base = texture(8, 8, a);
    // A bump texel tilting the normal halfway to the tangent: (0.71, 0, 0.71) once unpacked.
    const GLuint bump = texture(1, 1, Image{218, 128, 218, 255});
    // Cube faces +x, -x, +y, -y, +z, -z, one colour each.
    const uint8_t faces[6][4] = {{200, 40, 40, 255}, {90, 90, 0, 255}, {0, 90, 90, 255},
        {90, 0, 90, 255}, {40, 200, 40, 255}, {40, 40, 200, 255}};
    GLuint cube = 0;
    glGenTextures(1, &cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    for (int f = 0; f < 6; ++f)
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGBA, 1, 1, 0, GL_RGBA,
            GL_UNSIGNED_BYTE, faces[f]);
    textures.push_back(cube);

    auto material = [&](const char* name, float v) {
        dispatch->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, name, &v);
    };
    auto stream = [&](int32_t channel, const float* v) {
        dispatch->sendChannelAttributeArray(channel, 3, GL_FLOAT, 0, 0, v);
    };
    // Streams the search would otherwise drop (a normal without lights, tangents and
    // binormals always) are asked for, as the 3D extension does for its maps.
    auto cubeMap = [&] {
        dispatch->requireChannelInput(kChannelNormal);
        stream(kChannelNormal, normals);
        dispatch->sendChannelTexture(
            kChannelTextureCube, kTypeSamplerCube, cube, GL_NEAREST, GL_CLAMP_TO_EDGE);
        dispatch->sendChannelUniform(kChannelViewPosition, kTypeVec3, viewer);
    };
    // Light diffuse x diffuse colour only: the lit colour is the blend times (1, 0.5, 0.25).
    auto oneLight = [&] {
        dispatch->sendChannelUniform(kChannelLightDirection, kTypeVec3, light);
        dispatch->sendChannelUniform(kChannelLightColorAmbient, kTypeVec4, none);
        dispatch->sendChannelUniform(kChannelLightColorDiffuse, kTypeVec4, white);
        dispatch->sendChannelUniform(kChannelLightColorSpecular, kTypeVec4, none);
        dispatch->sendChannelUniform(kChannelAmbientColor, kTypeVec4, none);
        dispatch->sendChannelUniform(kChannelDiffuseColor, kTypeVec4, diffuse);
        dispatch->sendChannelUniform(kChannelEmissiveColor, kTypeVec4, none);
        dispatch->sendChannelUniform(kChannelSpecularColor, kTypeVec4, none);
        dispatch->sendChannelUniform(kChannelSpecularExponent, kTypeFloat, &exponent);
    };
    auto scaled = [](uint32_t c, float r, float g, float b) {
        return rgb(int(std::lround(float(c >> 16 & 0xFF) * r)),
            int(std::lround(float(c >> 8 & 0xFF) * g)), int(std::lround(float(c & 0xFF) * b)));
    };
    const struct Case {
        const char* what;
        std::function<void()> send;
        const char* shader;
        std::function<uint32_t(int, int)> colour;
    } cases[] = {
        {"mapping_base",
            [&] {
                sendQuad(q, true);
                sendTexture(base);
                material("ratioBaseColor", 0.5f);
            },
            "vz3d/mapping/USE_BASE_TEXTURE",
            [&](int x, int y) { return scaled(pixelOf(a, 8, x, y), 0.5f, 0.5f, 0.5f); }},
        {"mapping_base_reflect",
            [&] {
                sendQuad(q, true);
                sendTexture(base);
                cubeMap();
                material("ratioBaseColor", 0.5f);
                material("ratioReflectColor", 0.5f);
            },
            "vz3d/mapping/USE_BASE_TEXTURE&&USE_REFLECT",
            [&](int x, int y) {
                const uint32_t t = pixelOf(a, 8, x, y);
                return rgb(int(std::lround(0.5 * (t >> 16 & 0xFF) + 100)),
                    int(std::lround(0.5 * (t >> 8 & 0xFF) + 20)),
                    int(std::lround(0.5 * (t & 0xFF) + 20)));
            }},
        {"mapping_refract",
            [&] {
                sendQuad(q, false);
                cubeMap();
                oneLight();
                material("ratioRefractColor", 1.0f);
                material("ratioRefract", 1.0f);
            },
            "vz3d/mapping/USE_REFRACT&&NUM_LIGHTS=1", [](int, int) { return rgb(40, 20, 50); }},
        {"mapping_bump",
            [&] {
                sendQuad(q, true);
                stream(kChannelNormal, normals);
                dispatch->requireChannelInput(kChannelTangent)
                    ->requireChannelInput(kChannelBinormal);
                stream(kChannelTangent, tangents);
                stream(kChannelBinormal, binormals);
                sendTexture(bump);
                oneLight();
            },
            // N.L = cos 45 degrees: 255 x 0.7071 x (1, 0.5, 0.25).
            "vz3d/mapping/USE_BUMP_TEXTURE&&NUM_LIGHTS=1",
            [](int, int) { return rgb(180, 90, 45); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearTo(0, 0, 0);
        dispatch->setGroup(kGroupVz3d);
        c.send();
        ASSERT_TRUE(draw()) << lines();
        EXPECT_EQ(chosen(), c.shader);
        expectSurface(c.what, [&](int x, int y) { return x < 8 && y < 8 ? c.colour(x, y) : 0u; });
    }
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

// A lit base texture with two lights, the surface moved 500 units away from the eye so that the
// view vector is close to the normal: light 0 adds half the texture by its diffuse colour, light
// 1 adds its specular colour (R.V about 1), the emissive colour adds red.
TEST_F(ShaderDispatchTest, AMappingShaderSumsItsLights)
{
    YLMatrix4 p;
    p.orthoLH(0, float(kW), float(kH), 0, -1000, 1000);
    float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -500, 1};
    dispatch->setProjectionMatrix(p.m)->setModelMatrix(model);
    const Quad q(0, 0, 8, 8);
    const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float light[3] = {4, 4, 1000}, white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
    const float half[4] = {0.5f, 0.5f, 0.5f, 1}, quarter[4] = {0.25f, 0.25f, 0.25f, 1};
    const float emissive[4] = {0.1f, 0, 0, 1}, exponent = 4, ratio = 1;
    const Image a = ramp(8, 8, 2);
    dispatch->setGroup(kGroupVz3d);
    sendQuad(q, true);
    dispatch->sendChannelAttributeArray(kChannelNormal, 3, GL_FLOAT, 0, 0, normals);
    sendTexture(texture(8, 8, a));
    dispatch->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, "ratioBaseColor", &ratio);
    for (int i = 0; i < 2; ++i) {
        dispatch->sendChannelUniform(kChannelLightDirection, kTypeVec3, light);
        dispatch->sendChannelUniform(kChannelLightColorAmbient, kTypeVec4, none);
        dispatch->sendChannelUniform(kChannelLightColorDiffuse, kTypeVec4, i == 0 ? half : none);
        dispatch->sendChannelUniform(
            kChannelLightColorSpecular, kTypeVec4, i == 0 ? none : quarter);
    }
    dispatch->sendChannelUniform(kChannelAmbientColor, kTypeVec4, white);
    dispatch->sendChannelUniform(kChannelDiffuseColor, kTypeVec4, white);
    dispatch->sendChannelUniform(kChannelEmissiveColor, kTypeVec4, emissive);
    dispatch->sendChannelUniform(kChannelSpecularColor, kTypeVec4, white);
    dispatch->sendChannelUniform(kChannelSpecularExponent, kTypeFloat, &exponent);
    ASSERT_TRUE(draw()) << lines();
    EXPECT_EQ(chosen(), "vz3d/mapping/USE_BASE_TEXTURE&&NUM_LIGHTS=2");
    expectSurface("mapping_two_lights", [&](int x, int y) {
        if (x >= 8 || y >= 8)
            return 0u;
        const uint32_t t = pixelOf(a, 8, x, y);
        auto ch = [&](int shift, double extra) {
            return int(std::lround(0.5 * double(t >> shift & 0xFF) + 63.75 + extra));
        };
        return rgb(ch(16, 25.5), ch(8, 0), ch(0, 0));
    });
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

// The 3D extension's meshes draw through the dispatcher: indexed faces with glDrawElements, a
// mesh without indices with glDrawArrays over its vertices, both only with the channels of the
// arrays they have; in buffer-object mode the arrays go to buffer objects and nothing is drawn.
TEST_F(ShaderDispatchTest, MeshesDrawTheirTrianglesAndKeepBufferObjects)
{
    const float red[4] = {1, 0, 0, 1};
    auto quadMesh = [&](float x0, float y0, float x1, float y1, bool indexed) {
        HNObject* o = HNObjectVZ3DMesh_new(player);
        VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(o);
        EXPECT_NE(m, nullptr);
        const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
        if (indexed) {
            m->setNumberOfVertices(4);
            const float four[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            for (uint32_t i = 0; i < 4; i++)
                m->setVertexPosition(i, four[i][0], four[i][1], 0);
            m->setNumberOfFaces(2);
            EXPECT_EQ(1, m->setFaceVertices(0, 0, 1, 2));
            EXPECT_EQ(1, m->setFaceVertices(1, 0, 2, 3));
        } else {
            m->setNumberOfVertices(6);
            for (uint32_t i = 0; i < 6; i++)
                m->setVertexPosition(i, corners[i][0], corners[i][1], 0);
        }
        return o;
    };
    HNObject* indexed = quadMesh(8, 8, 24, 24, true);
    HNObject* plain = quadMesh(40, 16, 56, 32, false);
    const uint32_t before = dispatch->drawCalls();
    for (HNObject* o : {indexed, plain}) {
        dispatch->setGroup(kGroupSolid);
        dispatch->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, red);
        HNObjectPV3DMesh_getVZ3DMesh(o)->renderGL(0);
    }
    EXPECT_EQ(before + 2, dispatch->drawCalls());
    EXPECT_STREQ("flash/solid", chosen().c_str()) << "positions only: the solid shader";
    expectSurface("meshes", [](int x, int y) {
        const bool in
            = (x >= 8 && x < 24 && y >= 8 && y < 24) || (x >= 40 && x < 56 && y >= 16 && y < 32);
        return in ? rgb(255, 0, 0) : rgb(0, 0, 0);
    });

    // Buffer-object mode: the update makes (and refreshes) the buffers, the draw draws nothing,
    // the release deletes them.
    player->config |= 0x20000;
    VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(indexed);
    m->setVertexPosition(0, 9, 9, 0);
    EXPECT_EQ(1, m->updateMeshChange());
    ASSERT_NE(0u, m->positionBuffer);
    ASSERT_NE(0u, m->indexBuffer);
    EXPECT_EQ(GL_TRUE, glIsBuffer(m->positionBuffer));
    EXPECT_EQ(0u, m->normalBuffer) << "no normals, no buffer";
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, m->positionBuffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(4 * 12, size);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m->indexBuffer);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    EXPECT_EQ(2 * 3 * 1, size) << "8-bit indices";
    const uint32_t drawn = dispatch->drawCalls();
    m->renderGL(0);
    EXPECT_EQ(drawn, dispatch->drawCalls());
    const GLuint name = m->positionBuffer;
    m->releaseBufferObject();
    EXPECT_EQ(0u, m->positionBuffer);
    EXPECT_EQ(0u, m->indexBuffer);
    EXPECT_EQ(GL_FALSE, glIsBuffer(name));
    player->config &= ~0x20000u;
    HNObject_unref(indexed);
    HNObject_unref(plain);
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

// Materials choose the 3D set's shader by what they hand over: unlit, a plain material draws
// with the vertex-colour shader in its multiply colour (none handed over while it is white); lit
// by one directional light it draws with that light's shader, its colour the lighting sum
// (emissive + ambient x light ambient + diffuse x light diffuse x N.L; no specular colour).
TEST_F(ShaderDispatchTest, MaterialsPickTheirShaderAndShadeByTheLight)
{
    HNObject* meshObject = HNObjectVZ3DMesh_new(player);
    VZ3DMesh* mesh = HNObjectPV3DMesh_getVZ3DMesh(meshObject);
    ASSERT_NE(mesh, nullptr);
    mesh->setNumberOfVertices(4);
    const float corners[4][2] = {{8, 8}, {40, 8}, {40, 40}, {8, 40}};
    for (uint32_t i = 0; i < 4; i++) {
        mesh->setVertexPosition(i, corners[i][0], corners[i][1], 0);
        mesh->setVertexNormal(i, 0, 0, 1);
    }
    mesh->setNumberOfFaces(2);
    (void)mesh->setFaceVertices(0, 0, 1, 2);
    (void)mesh->setFaceVertices(1, 0, 2, 3);
    HNObject* materialObject = HNObjectVZ3DMaterial_new(player);
    VZ3DMaterial* material = HNObjectVZ3DMaterial_of(materialObject);
    ASSERT_NE(material, nullptr);
    EXPECT_TRUE(material->isOpaque());
    auto inQuad = [](int x, int y) { return x >= 8 && x < 40 && y >= 8 && y < 40; };

    material->setMaterialGL(player, 0, 0);
    pixelProjection();
    mesh->renderGL(0);
    EXPECT_STREQ("vz3d/vertexColor_no_light", chosen().c_str());
    expectSurface("material_unlit",
        [&](int x, int y) { return inQuad(x, y) ? rgb(255, 255, 255) : rgb(0, 0, 0); });

    clearTo(0, 0, 0);
    material->color[1] = material->color[2] = 0.0f; // red
    material->setMaterialGL(player, 0, 0);
    pixelProjection();
    mesh->renderGL(0);
    expectSurface(
        "material_red", [&](int x, int y) { return inQuad(x, y) ? rgb(255, 0, 0) : rgb(0, 0, 0); });
    material->color[1] = material->color[2] = 1.0f;

    clearTo(0, 0, 0);
    VZ3DLight light;
    light.clear(player);
    material->setMaterialGL(player, 1, 0);
    pixelProjection();
    YLMatrix4 identity;
    identity.identity();
    dispatch->setViewMatrix(identity.m)->setModelMatrix(identity.m);
    light.setLight(0, player);
    mesh->renderGL(0);
    EXPECT_STREQ("vz3d/light/DIRECTIONAL_LIGHT&&NUM_LIGHTS=1", chosen().c_str());
    const int grey = int(std::lround(0.8 * 255));
    expectSurface("material_lit",
        [&](int x, int y) { return inQuad(x, y) ? rgb(grey, grey, grey) : rgb(0, 0, 0); });

    // A transparent colour or a texture with alpha makes the material not opaque.
    material->color[3] = 0.5f;
    EXPECT_FALSE(material->isOpaque());
    light.finalize();
    HNObject_unref(materialObject);
    HNObject_unref(meshObject);
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

// Render nodes draw their mesh in their material at their global transform, lit when the pass
// allows it, and mirror their reflection nodes through the stencil: only where their own surface
// was drawn, at the reflection's alpha, leaving the stencil cleared and its test off.
TEST_F(ShaderDispatchTest, RenderNodesDrawAndMirrorThroughTheStencil)
{
    auto quad = [&](float x0, float y0, float x1, float y1) {
        HNObject* o = HNObjectVZ3DMesh_new(player);
        VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(o);
        m->setNumberOfVertices(4);
        const float c[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (uint32_t i = 0; i < 4; i++) {
            m->setVertexPosition(i, c[i][0], c[i][1], 0);
            m->setVertexNormal(i, 0, 0, 1);
        }
        m->setNumberOfFaces(2);
        (void)m->setFaceVertices(0, 0, 1, 2);
        (void)m->setFaceVertices(1, 0, 2, 3);
        return o;
    };
    auto material = [&](float r, float g, float b) {
        HNObject* o = HNObjectVZ3DMaterial_new(player);
        VZ3DMaterial* m = HNObjectVZ3DMaterial_of(o);
        m->color[0] = r;
        m->color[1] = g;
        m->color[2] = b;
        return o;
    };
    auto node = [&](HNObject* mesh, HNObject* mat, float z) {
        HNObject* o = HNObjectVZ3DRenderNode_new(player);
        VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(o);
        n->visible = 1;
        n->mesh = HNObjectPV3DMesh_getVZ3DMesh(mesh); // the node takes the references given
        n->material = HNObjectVZ3DMaterial_of(mat);
        HNObject* m = HNObjectVZ3DMatrix3D_new(player);
        VZ3DMatrix3D* matrix = HNObjectVZ3DMatrix3D_of(m);
        matrix->matrix.m[14] = z;
        matrix->identity = 0;
        n->matrix = matrix;
        return o;
    };
    HNObject* mirrorObject = node(quad(0, 0, 32, 48), material(0, 0, 1), 0.5f);
    HNObject* thingObject = node(quad(16, 8, 48, 24), material(1, 0, 0), 0.25f);
    VZ3DRenderNode* mirror = HNObjectVZ3DRenderNode_of(mirrorObject);
    VZ3DRenderNode* thing = HNObjectVZ3DRenderNode_of(thingObject);
    YLMatrix4 identity, projection;
    identity.identity();
    projection.orthoLH(0, float(kW), float(kH), 0, -1, 100);
    VZ3DRenderArray array;
    array.clear();
    array.initialize(player);
    for (VZ3DRenderNode* n : {mirror, thing})
        n->makeRenderArray(identity, projection, nullptr, array, 0);
    array.finalize();
    dispatch->setProjectionMatrix(projection.m)->setViewMatrix(identity.m);

    // The thing alone, unlit and lit (the light on its material's defaults: 0.8 grey).
    thing->renderGL(false, nullptr, 0);
    auto inThing = [](int x, int y) { return x >= 16 && x < 48 && y >= 8 && y < 24; };
    expectSurface(
        "node", [&](int x, int y) { return inThing(x, y) ? rgb(255, 0, 0) : rgb(0, 0, 0); });
    clearTo(0, 0, 0);
    VZ3DLight light;
    light.clear(player);
    VZ3DLight* lights[1] = {&light};
    thing->material->color[0] = 1;
    thing->material->color[1] = thing->material->color[2] = 1;
    thing->renderGL(true, lights, 1);
    EXPECT_STREQ("vz3d/light/DIRECTIONAL_LIGHT&&NUM_LIGHTS=1", chosen().c_str());
    expectSurface("node_lit",
        [&](int x, int y) { return inThing(x, y) ? rgb(204, 204, 204) : rgb(0, 0, 0); });
    thing->material->color[1] = thing->material->color[2] = 0;

    // The mirror with the thing as its reflection: the reflection shows at half alpha over the
    // mirror where the mirror is, nowhere else.
    clearTo(0, 0, 0);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ASSERT_EQ(1, mirror->addReflectionNode(thing));
    HNObject_ref(thingObject); // the reflection list's reference
    mirror->renderGL(false, nullptr, 0);
    EXPECT_EQ(GL_FALSE, glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(0, raster()->stencilDepth);
    expectSurface("mirror", [&](int x, int y) {
        if (x >= 32)
            return rgb(0, 0, 0);
        return inThing(x, y) ? rgb(128, 0, 128) : rgb(0, 0, 255);
    });
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    light.finalize();
    HNObject_unref(mirrorObject);
    HNObject_unref(thingObject);
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

// A scene draws its nodes from its camera into its viewport: the opaque nodes without blending
// first, then the blended ones over them; afterwards the depth test is off again.
TEST_F(ShaderDispatchTest, ScenesDrawOpaqueNodesThenBlendedOnes)
{
    HNObject* sceneObject = HNObject_newInstance(&HNObjectVZ3DScene_ops, nullptr, &player->vm);
    ASSERT_NE(sceneObject, nullptr);
    VZ3DScene* scene = ::new (&static_cast<HNObjectVZ3DScene*>(sceneObject)->scene) VZ3DScene();
    scene->clear(player);
    scene->owner = sceneObject;
    HNObject* cameraObject = HNObject_newInstance(&HNObjectVZ3DCamera_ops, nullptr, &player->vm);
    VZ3DCamera* camera
        = ::new (&static_cast<HNObjectVZ3DCamera*>(cameraObject)->camera) VZ3DCamera();
    camera->owner = cameraObject;
    camera->view.identity();
    camera->projection.orthoLH(0, float(kW), float(kH), 0, -1, 100);
    scene->camera = camera; // the scene takes this reference
    auto quadNode = [&](float x0, float y0, float x1, float y1, float z, const float(&rgba)[4]) {
        HNObject* meshObject = HNObjectVZ3DMesh_new(player);
        VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(meshObject);
        m->setNumberOfVertices(4);
        const float c[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (uint32_t i = 0; i < 4; i++)
            m->setVertexPosition(i, c[i][0], c[i][1], z);
        m->setNumberOfFaces(2);
        (void)m->setFaceVertices(0, 0, 1, 2);
        (void)m->setFaceVertices(1, 0, 2, 3);
        HNObject* materialObject = HNObjectVZ3DMaterial_new(player);
        VZ3DMaterial* material = HNObjectVZ3DMaterial_of(materialObject);
        std::memcpy(material->color, rgba, sizeof rgba);
        HNObject* o = HNObjectVZ3DRenderNode_new(player);
        VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(o);
        n->visible = 1;
        n->mesh = m;
        n->material = material;
        EXPECT_EQ(1, scene->addRenderNode(n)); // the scene takes the node's reference
        return n;
    };
    const float green[4] = {0, 1, 0, 0.5f}, red[4] = {1, 0, 0, 1};
    quadNode(8, 8, 40, 40, 0.1f, green); // added first, nearer, but blended
    quadNode(24, 16, 56, 32, 0.5f, red);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    scene->renderGL();
    EXPECT_EQ(GL_FALSE, glIsEnabled(GL_DEPTH_TEST));
    auto inGreen = [](int x, int y) { return x >= 8 && x < 40 && y >= 8 && y < 40; };
    auto inRed = [](int x, int y) { return x >= 24 && x < 56 && y >= 16 && y < 32; };
    expectSurface("scene", [&](int x, int y) {
        if (inGreen(x, y))
            return inRed(x, y) ? rgb(128, 128, 0) : rgb(0, 128, 0);
        return inRed(x, y) ? rgb(255, 0, 0) : rgb(0, 0, 0);
    });
    // The viewport: the scene drawn into the top-left quarter only, scaled into it.
    clearTo(0, 0, 0);
    scene->setViewport(0, 0, kW / 2, kH / 2, 0);
    scene->renderGL();
    expectSurface(
        "scene_viewport",
        [&](int x, int y) {
            const int sx = x * 2, sy = y * 2;
            if (x >= kW / 2 || y >= kH / 2)
                return rgb(0, 0, 0);
            if (inGreen(sx, sy))
                return inRed(sx, sy) ? rgb(128, 128, 0) : rgb(0, 128, 0);
            return inRed(sx, sy) ? rgb(255, 0, 0) : rgb(0, 0, 0);
        },
        2, 0.05);
    glViewport(0, 0, kW, kH);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    HNObject_unref(sceneObject);
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}
