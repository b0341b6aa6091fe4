// The material kinds beyond Material on Mesa's headless GL: scenes of one textured quad drawn
// from a pixel camera and read back against colours worked out here from the effects' formulas
// (depth-of-field weight, erosion blend, three-tap blur with bilinear taps, cube-map reflection
// and skybox directions, a content's own shader fed from script members); the blur's passes and
// render state; the scene's drawing into a BitmapData and its cube-map property; and the script
// members of each kind with their clamping, class checks and references.
#include <GLES2/gl2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "HNBitmapData.h"
#include "HNRasterEGL.h"
#include "ShaderDispatch.h"
#include "VZ3DCamera.h"
#include "VZ3DMaterial.h"
#include "VZ3DMesh.h"
#include "VZ3DScene.h"
#include "VZ3DTextureCubeMap.h"
#include "gl_script_fixture.h"
#include "script/script_text.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using namespace script_text;
using namespace gl_host;

constexpr int kW = GLHost::kWidth, kH = GLHost::kHeight;

// Leaves vz3d.PACKAGE on the stack, then pushes the class name.
std::string class3d(const std::string& package, const std::string& cls)
{
    return "push \"vz3d\"\ngetvariable\npush \"" + package + "\"\ngetmember\npush \"" + cls
        + "\"\n";
}
// name = new vz3d.PACKAGE.CLASS(args...)
std::string make(const std::string& name, const std::string& package, const std::string& cls,
    const std::vector<std::string>& args = {})
{
    return "push \"" + name + "\"\n" + pushArgs(args) + class3d(package, cls)
        + "newmethod\nsetvariable\n";
}
std::string invoke(
    const std::string& name, const std::string& method, const std::vector<std::string>& args = {})
{
    return call(name, method, args) + "pop\n";
}
std::string value(const std::string& name) { return "push \"" + name + "\"\ngetvariable\n"; }

struct RGB {
    double r, g, b;
};
uint32_t pack(const RGB& c)
{
    auto byte
        = [](double v) { return uint32_t(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}
RGB mix(const RGB& a, const RGB& b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
RGB of(uint32_t argb)
{
    return {
        double(argb >> 16 & 255) / 255, double(argb >> 8 & 255) / 255, double(argb & 255) / 255};
}

double smoothstep(double e0, double e1, double x)
{
    const double t = std::min(1.0, std::max(0.0, (x - e0) / (e1 - e0)));
    return t * t * (3 - 2 * t);
}

class MaterialKindsTest : public GLScriptTest {
protected:
    void SetUp() override
    {
        GLScriptTest::SetUp();
        ASSERT_TRUE(bringUpSurface());
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        dispatch = static_cast<ShaderDispatch*>(raster()->shaderDispatch);
        ASSERT_NE(dispatch, nullptr);
        resetState();
        host.debugLines.clear();
    }
    void resetState()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, GLHost::get().framebuffer);
        glViewport(0, 0, kW, kH);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_CULL_FACE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    bool reported(const std::string& line) const
    {
        for (const std::string& l : host.debugLines)
            if (l == line)
                return true;
        return false;
    }
    // name = new BitmapData(w, h, false, colour); each pixel then from `at` (0xAARRGGBB).
    HNBitmapData* bitmap(const std::string& name, int w, int h, uint32_t colour,
        const std::function<uint32_t(int, int)>& at = nullptr)
    {
        runNow(makeIn("display", name, "BitmapData",
            {std::to_string(w), std::to_string(h), "false", std::to_string(colour)}));
        HNBitmapData* b = HNObjectBitmapData_getBuffer(object(name));
        EXPECT_NE(b, nullptr) << name;
        if (b != nullptr && at)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    uint8_t* p = b->pixels() + (size_t(y) * size_t(w) + size_t(x)) * 4;
                    const uint32_t c = at(x, y);
                    p[0] = uint8_t(c >> 16);
                    p[1] = uint8_t(c >> 8);
                    p[2] = uint8_t(c);
                    p[3] = uint8_t(c >> 24);
                }
        return b;
    }
    // Scene "s" with camera "cam": view identity, an orthographic projection over
    // (l..r, t..b) downwards and depths -10..100; node "n" with quad mesh "q" wearing `material`.
    VZ3DScene* scene(const std::string& material, float l = 0, float r = float(kW), float t = 0,
        float b = float(kH))
    {
        runNow(make("s", "scene", "Scene") + make("cam", "camera", "Camera")
            + set("s", "camera", value("cam")) + make("q", "mesh", "Mesh")
            + make("n", "node", "RenderNode") + set("n", "visible", "push true\n")
            + set("n", "mesh", value("q")) + set("n", "material", value(material))
            + invoke("s", "addRenderNode", {"n"}));
        VZ3DCamera* c = HNObjectVZ3DCamera_of(object("cam"));
        EXPECT_NE(c, nullptr);
        if (c != nullptr) {
            c->view.identity();
            c->projection.orthoLH(l, r, b, t, -10, 100);
        }
        return HNObjectVZ3DScene_of(object("s"));
    }
    // The quad mesh: corners (x0, y0) to (x1, y1) at depth z, texture coordinates 0..1 from the
    // top left, normals towards the camera when asked.
    void quad(float x0, float y0, float x1, float y1, float z, bool normals)
    {
        VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(object("q"));
        ASSERT_NE(m, nullptr);
        m->setNumberOfVertices(4);
        const float c[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
        for (uint32_t i = 0; i < 4; i++) {
            m->setVertexPosition(i, c[i][0], c[i][1], z);
            m->setVertexUV(i, c[i][2], c[i][3]);
            if (normals)
                m->setVertexNormal(i, 0, 0, -1);
        }
        m->setNumberOfFaces(2);
        (void)m->setFaceVertices(0, 0, 1, 2);
        (void)m->setFaceVertices(1, 0, 2, 3);
    }
    std::string chosen() const
    {
        const ShaderDescription* d = dispatch->currentShader();
        return d != nullptr && d->getNameData() != nullptr ? d->getNameData() : "(none)";
    }
    // Every pixel of the surface within `tolerance` of the colour expected there (0xRRGGBB).
    void expectSurface(const std::function<uint32_t(int, int)>& want, int tolerance = 2)
    {
        const std::vector<uint8_t> got = readSurface();
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const uint8_t* p = &got[(size_t(y) * kW + size_t(x)) * 4];
                const uint32_t w = want(x, y);
                const int e[3] = {int(w >> 16 & 255), int(w >> 8 & 255), int(w & 255)};
                for (int k = 0; k < 3; k++)
                    if (std::abs(int(p[k]) - e[k]) > tolerance) {
                        ADD_FAILURE()
                            << "pixel " << x << "," << y << ": " << int(p[0]) << " " << int(p[1])
                            << " " << int(p[2]) << ", want " << e[0] << " " << e[1] << " " << e[2];
                        return;
                    }
            }
    }
    std::string lines() const
    {
        std::string all;
        for (const std::string& l : host.debugLines)
            all += l + "\n";
        return all;
    }

    ShaderDispatch* dispatch = nullptr;
};

bool inside(int x, int y, int x0, int y0, int x1, int y1)
{
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// ---- depth of field and erosion

// The surface texture mixed towards the second one by smoothstep of the distance from the
// focal plane, over the near range in front of it and the far range behind it.
TEST_F(MaterialKindsTest, DepthOfFieldMixesBySmoothstepOfTheFocalDistance)
{
    bitmap("sharp", 4, 4, 0xFFFF0000u);
    bitmap("blurred", 4, 4, 0xFF0000FFu);
    runNow(make("m", "material", "MaterialDOF") + set("m", "texture", value("sharp"))
        + set("m", "textureSecond", value("blurred")));
    VZ3DScene* s = scene("m");
    ASSERT_NE(s, nullptr);
    auto* m = HNObjectVZ3DMaterial_as<VZ3DMaterialDOF>(object("m"));
    ASSERT_NE(m, nullptr);
    struct Case {
        float focus, nearRange, farRange, z;
    };
    const Case cases[] = {{0.25f, 1, 0.5f, 0.5f}, {1, 2, 1, 0.5f}, {0.5f, 1, 1, 0.5f},
        {-3, 1, 2, 0.5f}, {4, 1, 1, 0.5f}};
    for (const Case& k : cases) {
        SCOPED_TRACE("focus " + std::to_string(k.focus) + " z " + std::to_string(k.z));
        resetState();
        m->focus = k.focus;
        m->distanceNear = k.nearRange;
        m->distanceFar = k.farRange;
        quad(8, 8, 40, 40, k.z, false);
        s->renderGL();
        EXPECT_EQ("vz3d/dof_no_light", chosen()) << lines();
        const double f = double(k.z) - double(k.focus);
        const double w = f < 0 ? smoothstep(0, k.nearRange, -f) : smoothstep(0, k.farRange, f);
        const uint32_t want = pack(mix({1, 0, 0}, {0, 0, 1}, w));
        expectSurface([&](int x, int y) { return inside(x, y, 8, 8, 40, 40) ? want : 0u; });
    }
    // Without its second texture the material draws as the base material.
    runNow(set("m", "textureSecond", "push 5\n"));
    EXPECT_EQ(nullptr, m->textureSecond);
    resetState();
    s->renderGL();
    EXPECT_EQ("vz3d/texture_no_light", chosen());
    expectSurface([&](int x, int y) { return inside(x, y, 8, 8, 40, 40) ? 0xFF0000u : 0u; });
}

// Where the noise is below the factor the second texture shows, fading back to the surface
// texture over blendWidth; factor 1 shows the surface unchanged.
TEST_F(MaterialKindsTest, ErosionDissolvesByTheNoiseMapsRed)
{
    // 4 x 4 noise texels, each drawn over 8 x 8 pixels (nearest sampling).
    const int reds[16]
        = {0, 60, 100, 115, 120, 127, 128, 130, 135, 140, 150, 200, 255, 90, 70, 125};
    bitmap("noise", 4, 4, 0,
        [&](int x, int y) { return 0xFF000000u | uint32_t(reds[y * 4 + x]) << 16 | 0x3377u; });
    bitmap("surface", 4, 4, 0xFFFF0000u);
    bitmap("second", 4, 4, 0xFF0000FFu);
    runNow(make("m", "material", "MaterialErosion") + set("m", "texture", value("surface"))
        + set("m", "textureSecond", value("second")) + set("m", "noiseMap", value("noise"))
        + set("m", "minFilter", "push 1\n") + set("m", "magFilter", "push 1\n")
        + set("m", "factor", "push 0.5\n") + set("m", "blendWidth", "push 0.25\n"));
    VZ3DScene* s = scene("m");
    ASSERT_NE(s, nullptr);
    quad(8, 8, 40, 40, 0.5f, false);
    s->renderGL();
    EXPECT_EQ("vz3d/erosion", chosen()) << lines();
    auto expected = [&](float factor, float width) {
        return [=](int x, int y) -> uint32_t {
            if (!inside(x, y, 8, 8, 40, 40))
                return 0;
            const double n = reds[((y - 8) / 8) * 4 + (x - 8) / 8] / 255.0;
            if (factor >= 1)
                return 0xFF0000u;
            const double b = (double(factor) - n) / (double(width) + 0.0001);
            if (b <= 0)
                return 0x0000FFu;
            return b <= 1 ? pack(mix({1, 0, 0}, {0, 0, 1}, 1 - b)) : 0xFF0000u;
        };
    };
    expectSurface(expected(0.5f, 0.25f), 3);

    // factor 1.5 is stored as 1: the surface texture unchanged.
    EXPECT_EQ(joined(runNow(set("m", "factor", "push 1.5\n") + get("m", "factor") + trace
                  + set("m", "blendWidth", "push -2\n") + get("m", "blendWidth") + trace)),
        "1|0");
    resetState();
    s->renderGL();
    expectSurface(expected(1, 0), 0);

    // factor 0 over red 0 everywhere: b = 0, the second texture.
    bitmap("flat", 4, 4, 0xFF000000u);
    runNow(set("m", "factor", "push 0\n") + set("m", "noiseMap", value("flat")));
    resetState();
    s->renderGL();
    expectSurface([](int x, int y) { return inside(x, y, 8, 8, 40, 40) ? 0x0000FFu : 0u; }, 0);
}

// ---- blur

// The reference: one three-tap pass along x (or y) with bilinear taps at +-1.8333335 texels,
// clamped to the edge, each pass stored in 8 bits.
std::vector<double> blurPass(const std::vector<double>& c, int w, int h, bool alongX)
{
    std::vector<double> out(c.size());
    const double step = 1.83333349;
    auto sample = [&](double pos, int fixed) {
        const int n = alongX ? w : h;
        const double t = pos - 0.0; // texel space, centres at integers
        const int i0 = int(std::floor(t));
        const double f = t - i0;
        auto at = [&](int i) {
            i = std::min(n - 1, std::max(0, i));
            return alongX ? c[size_t(fixed) * size_t(w) + size_t(i)]
                          : c[size_t(i) * size_t(w) + size_t(fixed)];
        };
        return at(i0) * (1 - f) + at(i0 + 1) * f;
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int pos = alongX ? x : y, fixed = alongX ? y : x;
            const double v
                = (sample(pos - step, fixed) + sample(pos, fixed) + sample(pos + step, fixed))
                * 0.333333;
            out[size_t(y) * size_t(w) + size_t(x)] = std::round(v * 255) / 255;
        }
    return out;
}

TEST_F(MaterialKindsTest, BlurMakesItsTextureOnceByHorizontalThenVerticalPasses)
{
    constexpr int w = 16, h = 8;
    // Red marks column 5, green row 2: the horizontal pass spreads the one, the vertical the
    // other.
    bitmap("image", w, h, 0, [](int x, int y) {
        return 0xFF000000u | (x == 5 ? 0xFF0000u : 0) | (y == 2 ? 0x00FF00u : 0) | 0x40u;
    });
    runNow(make("m", "material", "MaterialBlur") + set("m", "texture", value("image")));
    VZ3DScene* s = scene("m");
    ASSERT_NE(s, nullptr);
    auto* m = HNObjectVZ3DMaterial_as<VZ3DMaterialBlur>(object("m"));
    ASSERT_NE(m, nullptr);
    quad(0, 0, float(w), float(h), 0.5f, false);
    auto reference = [&](int passes) {
        std::vector<double> r(w * h), g(w * h), b(w * h, 0x40 / 255.0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                r[size_t(y * w + x)] = x == 5 ? 1 : 0;
                g[size_t(y * w + x)] = y == 2 ? 1 : 0;
            }
        for (int i = 0; i < passes; i++)
            for (auto* c : {&r, &g, &b}) {
                *c = blurPass(*c, w, h, true);
                *c = blurPass(*c, w, h, false);
            }
        return std::vector<std::vector<double>>{r, g, b};
    };
    auto expectTextureA = [&](int passes) {
        SCOPED_TRACE(std::to_string(passes) + " passes");
        const std::vector<uint8_t> got = readTexture(m->textureA, w, h);
        ASSERT_EQ(size_t(w * h * 4), got.size());
        const auto want = reference(passes);
        for (int i = 0; i < w * h; i++)
            for (int k = 0; k < 3; k++) {
                const int e = int(std::lround(want[size_t(k)][size_t(i)] * 255));
                if (std::abs(int(got[size_t(i) * 4 + size_t(k)]) - e) > 3) {
                    ADD_FAILURE() << "texel " << i % w << "," << i / w << " channel " << k << ": "
                                  << int(got[size_t(i) * 4 + size_t(k)]) << ", want " << e;
                    return;
                }
            }
    };

    // scale 0: the copy pass alone, then the node itself.
    EXPECT_EQ(1, m->dirty);
    uint32_t before = dispatch->drawCalls();
    s->renderGL();
    EXPECT_EQ(before + 2, dispatch->drawCalls());
    EXPECT_EQ(0, m->dirty);
    ASSERT_NE(0u, m->textureA);
    expectTextureA(0);
    // The node shows texture A through the base material's shaders.
    EXPECT_EQ("vz3d/texture_no_light", chosen());
    const std::vector<uint8_t> copy = readTexture(m->textureA, w, h);
    expectSurface([&](int x, int y) -> uint32_t {
        if (x >= w || y >= h)
            return 0;
        const uint8_t* p = &copy[size_t(y * w + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    });
    // Afterwards: the saved framebuffer bound, the clear colour (1, 1, 1, 0), the viewport back.
    GLint bound = 0, viewport[4] = {};
    GLfloat clear[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(GLint(GLHost::get().framebuffer), bound);
    EXPECT_EQ((std::vector<float>{1, 1, 1, 0}),
        (std::vector<float>{clear[0], clear[1], clear[2], clear[3]}));
    EXPECT_EQ((std::vector<GLint>{0, 0, kW, kH}),
        (std::vector<GLint>{viewport[0], viewport[1], viewport[2], viewport[3]}));

    // The same scale again makes nothing; 2 makes two pairs of passes, once; -5 stores 0.
    EXPECT_EQ(joined(runNow(set("m", "scale", "push 0\n") + get("m", "scale") + trace)), "0");
    before = dispatch->drawCalls();
    s->renderGL();
    EXPECT_EQ(before + 1, dispatch->drawCalls()) << "not dirty: the node's draw only";
    // The display's scissor (here one pixel) does not clip the passes, and stays.
    runNow(set("m", "scale", "push 2\n"));
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    before = dispatch->drawCalls();
    s->renderGL();
    EXPECT_EQ(GL_TRUE, glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(before + 1 + 4 + 1, dispatch->drawCalls());
    expectTextureA(2);
    host.debugLines.clear();
    before = dispatch->drawCalls();
    s->renderGL();
    EXPECT_EQ(before + 1, dispatch->drawCalls());
    EXPECT_TRUE(host.debugLines.empty()) << lines();
    EXPECT_EQ(joined(runNow(set("m", "scale", "push -5\n") + get("m", "scale") + trace)), "0");
    EXPECT_EQ(1, m->dirty);

    // The runtime's release of render resources takes the render targets; the next draw makes
    // them and the blur again.
    s->renderGL();
    const GLuint old = m->textureA;
    player->core->freeRenderResources(true);
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    EXPECT_EQ(0u, m->textureA);
    EXPECT_EQ(0u, m->framebufferB);
    EXPECT_EQ(GL_FALSE, glIsTexture(old));
    EXPECT_EQ(1, m->dirty);
    s->renderGL();
    ASSERT_NE(0u, m->textureA);
    expectTextureA(0);

    // Its GL objects go with the object.
    const GLuint a = m->textureA, fb = m->framebufferA;
    runNow("push \"n\"\npush 0\nsetvariable\npush \"s\"\npush 0\nsetvariable\npush \"m\"\npush "
           "0\nsetvariable\n");
    HNScript_collect(&player->vm);
    EXPECT_EQ(GL_FALSE, glIsTexture(a));
    EXPECT_EQ(GL_FALSE, glIsFramebuffer(fb));
}

// ---- environment mapping

// Face colours in makeTextureCubeMap's argument order: +Y, -Y, +Z, -Z, -X, +X.
constexpr uint32_t kFaceColours[6]
    = {0xFF204060u, 0xFF402010u, 0xFF10C030u, 0xFFC08020u, 0xFF3030F0u, 0xFFF03030u};

class EnvironmentMappingTest : public MaterialKindsTest {
protected:
    void SetUp() override
    {
        MaterialKindsTest::SetUp();
        std::vector<std::string> faces;
        for (int i = 0; i < 6; i++) {
            faces.push_back("face" + std::to_string(i));
            bitmap(faces.back(), 8, 8, kFaceColours[i]);
        }
        runNow("push \"cube\"\npush 0\n" + class3d("texture", "TextureCubeMap")
            + "newmethod\nsetvariable\n" + invoke("cube", "makeTextureCubeMap", faces));
        ASSERT_NE(HNObjectVZ3DTextureCubeMap_of(object("cube")), nullptr);
    }
};

// The skybox draws the cube map in the direction of each position from the camera and ignores
// the material's colours and texture; a quad ahead on the z axis shows the +Z face.
TEST_F(EnvironmentMappingTest, SkyboxShowsTheFaceAheadAndIgnoresColours)
{
    bitmap("tex", 4, 4, 0xFFFFFF00u);
    // The scene first, then the material that keeps it.
    VZ3DScene* s = scene("nothing", -2, 2, -2, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(
        joined(runNow(set("s", "textureCubeMap", value("cube")) + get("s", "textureCubeMap")
            + value("cube") + "equals2\ntrace\n"
            + make("m", "material", "MaterialMapping", {"s", "true"})
            + invoke("m", "setColor", {"1", "0", "0", "1"}) + set("m", "texture", value("tex"))
            + get("m", "useLight") + trace + set("n", "material", value("m")))),
        "true|false");
    EXPECT_EQ(HNObjectVZ3DTextureCubeMap_of(object("cube")), s->cubeMap);
    quad(-0.5f, -0.5f, 0.5f, 0.5f, 1, true);
    s->renderGL();
    EXPECT_EQ("vz3d/skybox", chosen()) << lines();
    const uint32_t plusZ = kFaceColours[2] & 0xFFFFFFu;
    expectSurface([&](int x, int y) { return inside(x, y, 24, 18, 40, 30) ? plusZ : 0u; });

    // Setting the property to anything else empties it.
    runNow(set("s", "textureCubeMap", "push 3\n"));
    EXPECT_EQ(nullptr, s->cubeMap);
}

// A quad facing the camera on the z axis reflects the view back towards -Z: the reflection
// term alone picks the unlit reflection shader; the environment-mapping kind with a texture
// always hands its base ratio over and adds the texture.
TEST_F(EnvironmentMappingTest, ReflectionsOfTheFaceBehindTheCamera)
{
    bitmap("green", 4, 4, 0xFF00FF00u);
    VZ3DScene* s = scene("nothing", -2, 2, -2, 2);
    ASSERT_NE(s, nullptr);
    runNow(make("m", "material", "MaterialMapping", {"s"})
        + set("m", "ratioReflectColor", "push 0.5\n") + set("n", "material", value("m")));
    quad(-0.5f, -0.5f, 0.5f, 0.5f, 1, true);
    const RGB minusZ = of(kFaceColours[3]), plusZ = of(kFaceColours[2]);

    // Without a cube map on the scene: a plain material (white, the vertex-colour shader).
    s->renderGL();
    EXPECT_EQ("vz3d/vertexColor_no_light", chosen()) << lines();
    expectSurface([&](int x, int y) { return inside(x, y, 24, 18, 40, 30) ? 0xFFFFFFu : 0u; });

    runNow(set("s", "textureCubeMap", value("cube")));
    struct Case {
        const char* what;
        std::string script;
        const char* shader;
        RGB colour;
    };
    const Case cases[] = {
        {"mapping, reflection only", "", "vz3d/envMapping_no_light",
            {minusZ.r * 0.5, minusZ.g * 0.5, minusZ.b * 0.5}},
        {"environment mapping with a texture",
            make("m", "material", "MaterialENVMapping", {"s"}) + set("m", "texture", value("green"))
                + set("m", "ratioBaseColor", "push 0.5\n")
                + set("m", "ratioReflectColor", "push 0.5\n") + set("n", "material", value("m")),
            "vz3d/mapping/USE_BASE_TEXTURE&&USE_REFLECT",
            {minusZ.r * 0.5, 0.5 + minusZ.g * 0.5, minusZ.b * 0.5}},
        {"environment mapping, ratios as they are (zero base ratio)",
            set("m", "ratioBaseColor", "push 0\n"), "vz3d/mapping/USE_BASE_TEXTURE&&USE_REFLECT",
            {minusZ.r * 0.5, minusZ.g * 0.5, minusZ.b * 0.5}},
        // Refraction without bending looks straight through, at the face ahead.
        {"mapping, base texture and refraction, unlit",
            make("m", "material", "MaterialMapping", {"s"}) + set("m", "texture", value("green"))
                + set("m", "ratioBaseColor", "push 0.5\n")
                + set("m", "ratioRefractColor", "push 0.5\n") + set("n", "material", value("m")),
            "vz3d/mapping/USE_BASE_TEXTURE&&USE_REFRACT",
            {plusZ.r * 0.5, 0.5 + plusZ.g * 0.5, plusZ.b * 0.5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        runNow(k.script);
        resetState();
        s->renderGL();
        EXPECT_EQ(k.shader, chosen()) << lines();
        const uint32_t want = pack(k.colour);
        expectSurface([&](int x, int y) { return inside(x, y, 24, 18, 40, 30) ? want : 0u; }, 3);
    }

    // A bump texture needs the mesh's tangent space: refused without it; a flat bump map
    // (normals straight out) then leaves the base texture and reflection as they were.
    bitmap("flatBump", 4, 4, 0xFF8080FFu);
    runNow(make("m", "material", "MaterialMapping", {"s"}) + set("m", "texture", value("green"))
        + set("m", "bumpTexture", value("flatBump")) + set("m", "ratioBaseColor", "push 0.5\n")
        + set("m", "ratioReflectColor", "push 0.5\n") + set("n", "material", value("m")));
    resetState();
    uint32_t drawn = dispatch->drawCalls();
    s->renderGL();
    EXPECT_EQ(drawn, dispatch->drawCalls()) << "no tangents: refused";
    EXPECT_EQ(joined(runNow(call("q", "makeTangentSpace", {}) + trace)), "true");
    resetState();
    drawn = dispatch->drawCalls();
    s->renderGL();
    EXPECT_EQ(drawn + 1, dispatch->drawCalls());
    EXPECT_EQ("vz3d/mapping/USE_BASE_TEXTURE&&USE_BUMP_TEXTURE&&USE_REFLECT", chosen()) << lines();
    const uint32_t bumped = pack({minusZ.r * 0.5, 0.5 + minusZ.g * 0.5, minusZ.b * 0.5});
    expectSurface([&](int x, int y) { return inside(x, y, 24, 18, 40, 30) ? bumped : 0u; }, 3);

    // The cube map needs normals: a mesh without them is not drawn.
    VZ3DMesh* q = HNObjectPV3DMesh_getVZ3DMesh(object("q"));
    ASSERT_NE(q, nullptr);
    runNow(make("bare", "mesh", "Mesh") + set("n", "mesh", value("bare")));
    VZ3DMesh* bare = HNObjectPV3DMesh_getVZ3DMesh(object("bare"));
    bare->setNumberOfVertices(3);
    bare->setVertexPosition(0, -0.5f, -0.5f, 1);
    bare->setVertexPosition(1, 0.5f, -0.5f, 1);
    bare->setVertexPosition(2, 0.5f, 0.5f, 1);
    bare->setNumberOfFaces(1);
    (void)bare->setFaceVertices(0, 0, 1, 2);
    resetState();
    const uint32_t before = dispatch->drawCalls();
    s->renderGL();
    EXPECT_EQ(before, dispatch->drawCalls());
    expectSurface([](int, int) { return 0u; }, 0);
}

// ---- custom shader

// The custom shaders' file also holds "moved", whose matrix and cube map come from members.
TEST_F(EnvironmentMappingTest, CustomShaderTakesItsUniformsFromTheScriptMembers)
{
    const zjx::testing::ScratchDir scratch("material_custom");
    const std::filesystem::path file
        = scratch.write("custom.dsf", R"(<DSF><Shader name="tinted" group="custom"><StreamInput>
<Input name="position" type="vec3" mapto="position"/>
<Input name="texCoord" type="vec2" mapto="texCoord"/></StreamInput><SceneInput>
<Input name="mvp" type="mat4" mapto="modelViewProjectionMatrix"/>
<Input name="mul" type="vec4" mapto="multiplyColor"/></SceneInput><MaterialInput>
<Input name="speed" type="float" mapto="speed"/>
<Input name="tex" type="sampler2D" mapto="tex"/></MaterialInput>
<CodeInput api="GLES" srctype="text" type="vertex"><![CDATA[
attribute vec3 position; attribute vec2 texCoord; uniform mat4 mvp; varying vec2 uv;
void main() { gl_Position = mvp * vec4(position, 1.0); uv = texCoord; }]]></CodeInput>
<CodeInput api="GLES" srctype="text" type="fragment"><![CDATA[
precision mediump float; uniform sampler2D tex; uniform float speed; uniform vec4 mul;
varying vec2 uv;
void main() { gl_FragColor = texture2D(tex, uv) * speed * mul; }]]></CodeInput>
</Shader><Shader name="moved" group="custom"><StreamInput>
<Input name="position" type="vec3" mapto="position"/>
<Input name="texCoord" type="vec2" mapto="texCoord"/></StreamInput><SceneInput>
<Input name="mvp" type="mat4" mapto="modelViewProjectionMatrix"/>
<Input name="mul" type="vec4" mapto="multiplyColor"/></SceneInput><MaterialInput>
<Input name="shift" type="mat4" mapto="shift"/>
<Input name="sky" type="samplerCube" mapto="sky"/></MaterialInput>
<CodeInput api="GLES" srctype="text" type="vertex"><![CDATA[
attribute vec3 position; attribute vec2 texCoord; uniform mat4 mvp; uniform mat4 shift;
varying vec2 uv;
void main() { gl_Position = mvp * shift * vec4(position, 1.0); uv = texCoord; }]]></CodeInput>
<CodeInput api="GLES" srctype="text" type="fragment"><![CDATA[
precision mediump float; uniform samplerCube sky; uniform vec4 mul; varying vec2 uv;
void main() { gl_FragColor = textureCube(sky, vec3(uv * 0.01, 1.0)) * mul; }]]></CodeInput>
</Shader></DSF>)");
    ASSERT_FALSE(file.empty());
    bitmap("green", 4, 4, 0xFF00FF00u);
    runNow(make("m", "material", "MaterialCustom"));
    VZ3DScene* s = scene("m");
    ASSERT_NE(s, nullptr);
    quad(8, 8, 40, 40, 0.5f, false);
    auto* m = HNObjectVZ3DMaterial_as<VZ3DMaterialCustom>(object("m"));
    ASSERT_NE(m, nullptr);

    // No name yet: reported, nothing drawn.
    s->renderGL();
    EXPECT_TRUE(reported("MaterialCustom: No shader name set!")) << lines();

    EXPECT_EQ(joined(runNow(get("m", "shaderName") + trace
                  + set("m", "shaderName", "push \"tinted\"\n") + get("m", "shaderName") + trace
                  + set("m", "shaderXML", "push \"" + file.string() + "\"\n"))),
        "undefined|tinted");
    EXPECT_TRUE(reported("MaterialCustom: Shader XML is " + file.string())) << lines();
    EXPECT_TRUE(reported("MaterialCustom: Successfully added shader to database. " + file.string()))
        << lines();
    runNow(set("m", "speed", "push 0.5\n") + set("m", "tex", value("green"))
        + set("m", "label", "push \"words\"\n") + invoke("m", "setColor", {"1", "1", "1", "1"}));
    resetState();
    s->renderGL();
    EXPECT_EQ("tinted", chosen()) << lines();
    EXPECT_TRUE(reported("Variable label is not a bitmap nor a number!")) << lines();
    expectSurface([](int x, int y) { return inside(x, y, 8, 8, 40, 40) ? 0x008000u : 0u; });

    // A second file is refused even when the first could not be read.
    runNow(set("m", "shaderXML", "push \"" + file.string() + "\"\n"));
    EXPECT_TRUE(reported("In VZ3DMaterialCustom::setShaderXML: shader code already submitted, "
                         "cannot submit twice."))
        << lines();
    runNow(make("other", "material", "MaterialCustom")
        + set("other", "shaderXML", "push \"/nonexistent/none.dsf\"\n"));
    EXPECT_FALSE(
        reported("MaterialCustom: Failed to add shader to database. /nonexistent/none.dsf"));
    runNow(set("other", "shaderXML", "push \"" + file.string() + "\"\n"));
    EXPECT_TRUE(reported("In VZ3DMaterialCustom::setShaderXML: shader code already submitted, "
                         "cannot submit twice."))
        << lines();
    EXPECT_EQ(joined(runNow(get("other", "shaderXML") + trace)), "/nonexistent/none.dsf");

    // A Matrix3D member goes over as a mat4, a TextureCubeMap as a cube sampler: the quad drawn
    // 16 pixels to the right in the +Z face's colour.
    runNow(make("shift", "geom", "Matrix3D") + set("other", "shaderName", "push \"moved\"\n")
        + set("other", "shift", value("shift")) + set("other", "sky", value("cube"))
        + set("n", "material", value("other")));
    VZ3DMatrix3D* shift = HNObjectVZ3DMatrix3D_of(object("shift"));
    ASSERT_NE(shift, nullptr);
    shift->matrix.m[12] = 16;
    shift->identity = 0;
    resetState();
    s->renderGL();
    EXPECT_EQ("moved", chosen()) << lines();
    const uint32_t plusZ = kFaceColours[2] & 0xFFFFFFu;
    expectSurface([&](int x, int y) { return inside(x, y, 24, 8, 56, 40) ? plusZ : 0u; });
}

// ---- script members

// Each kind's members work only on its own class; Material's members on every kind.
TEST_F(MaterialKindsTest, MembersKeepToTheirClassesAndTheirReferences)
{
    bitmap("b", 4, 4, 0xFF000000u);
    EXPECT_EQ(
        joined(runNow(make("dof", "material", "MaterialDOF")
            + make("ero", "material", "MaterialErosion") + make("plain", "material", "Material")
            + make("blur", "material", "MaterialBlur") + set("dof", "focus", "push 3.5\n")
            + get("dof", "focus") + trace + set("dof", "distanceNear", "push -2\n")
            + get("dof", "distanceNear") + trace + set("plain", "focus", "push 3\n")
            + get("plain", "focus") + trace + set("ero", "scale", "push 4\n") + get("blur", "scale")
            + trace + invoke("blur", "setColor", {"1", "0", "0", "0.5"})
            + get("dof", "textureSecond") + trace + get("blur", "useLight") + trace)),
        "3.5|-2|3|0|null|true");
    auto* blur = HNObjectVZ3DMaterial_as<VZ3DMaterialBlur>(object("blur"));
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(0.5f, blur->color[3]) << "Material's setColor works on a blur";
    EXPECT_FALSE(blur->isOpaque());

    // The extra textures hold their BitmapData; a transparent one makes the kind not opaque.
    HNObject* b = object("b");
    const int32_t held = b->refCount;
    runNow(set("dof", "textureSecond", value("b")) + set("ero", "noiseMap", value("b")));
    EXPECT_EQ(held + 2, b->refCount);
    auto* dof = HNObjectVZ3DMaterial_as<VZ3DMaterialDOF>(object("dof"));
    ASSERT_NE(dof, nullptr);
    EXPECT_TRUE(dof->isOpaque());
    runNow(makeIn("display", "clear", "BitmapData", {"4", "4", "true", "0"})
        + set("dof", "textureSecond", value("clear")));
    EXPECT_EQ(held + 1, b->refCount);
    EXPECT_FALSE(dof->isOpaque());
    // makeTexture makes the GL textures of the second texture and the surface texture.
    ASSERT_EQ(1, HNRaster_EGLMakeCurrent(raster()));
    HNBitmapData* second = HNObjectBitmapData_getBuffer(object("clear"));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->hasTexture());
    runNow(invoke("dof", "makeTexture"));
    EXPECT_TRUE(second->hasTexture());
    runNow("push \"ero\"\npush 0\nsetvariable\n");
    HNScript_collect(&player->vm);
    EXPECT_EQ(held, b->refCount) << "the erosion's noise map went with it";

    // The mapping kinds keep a scene argument only; skybox turns the light off.
    runNow(make("s", "scene", "Scene") + make("sky", "material", "MaterialMapping", {"s", "true"})
        + make("odd", "material", "MaterialMapping", {"b", "true"})
        + make("env", "material", "MaterialENVMapping", {"s"}));
    auto* sky = HNObjectVZ3DMaterial_as<VZ3DMaterialMapping>(object("sky"));
    auto* odd = HNObjectVZ3DMaterial_as<VZ3DMaterialMapping>(object("odd"));
    auto* env = HNObjectVZ3DMaterial_as<VZ3DMaterialENVMapping>(object("env"));
    ASSERT_TRUE(sky != nullptr && odd != nullptr && env != nullptr);
    EXPECT_EQ(HNObjectVZ3DScene_of(object("s")), sky->scene);
    EXPECT_EQ(1, sky->skybox);
    EXPECT_EQ(0, sky->useLight);
    EXPECT_EQ(nullptr, odd->scene);
    EXPECT_EQ(1, odd->skybox);
    EXPECT_EQ(HNObjectVZ3DScene_of(object("s")), env->scene);
    EXPECT_EQ(held, b->refCount) << "the refused scene argument was released";
}

// ---- the scene into a BitmapData

TEST_F(MaterialKindsTest, SceneRendersIntoTheBitmapsTexture)
{
    runNow(make("m", "material", "Material") + invoke("m", "setColor", {"0", "0", "1", "1"}));
    VZ3DScene* s = scene("m", 0, 16, 0, 16);
    ASSERT_NE(s, nullptr);
    quad(4, 2, 12, 10, 0.5f, false);
    HNBitmapData* b = bitmap("target", 16, 16, 0xFFFF0000u);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(0u, b->element.getTextureIDPaddedImage());
    // The scene's own viewport, placed by the target's height; a scissor left by the display
    // does not clip it.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    runNow(invoke("s", "setViewport", {"0", "0", "16", "16"})
        + invoke("s", "renderToBitmapData", {"target"}));
    EXPECT_EQ(GL_TRUE, glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);
    const GLuint texture = b->element.getTextureIDPaddedImage();
    ASSERT_NE(0u, texture);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);
    EXPECT_NE(0u, raster()->frameBuffer);
    EXPECT_EQ(kW, player->core->display.canvas.width) << "the canvas size is restored";
    const std::vector<uint8_t> got = readTexture(texture, 16, 16);
    ASSERT_EQ(size_t(16 * 16 * 4), got.size());
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // Texture rows from the bottom of the viewport: row 0 is the scene's bottom row.
            const bool in = inside(x, 15 - y, 4, 2, 12, 10);
            const uint8_t* p = &got[size_t(y * 16 + x) * 4];
            const uint32_t texel
                = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            ASSERT_EQ(in ? 0x0000FFFFu : 0u, texel) << x << "," << y;
        }
    EXPECT_EQ(0xFF, b->pixels()[0]) << "the pixels in memory are unchanged";
    // Anything else is released and draws nothing.
    runNow(invoke("s", "renderToBitmapData", {"m"}));
    EXPECT_TRUE(host.debugLines.empty()) << lines();
}

} // namespace

// ---- stereo scene displays

int gStereoRequests = 0, gStereoProperty = -1;
void countStereoRequest(void*, int32_t property)
{
    ++gStereoRequests;
    gStereoProperty = property;
}

// A stereo camera whose left eye is the pixel camera and whose right eye sees everything
// 16 pixels further left (its projection shifted by 32 / kW in clip space).
VZ3DCamera3DDisplay* pixelEyes(HNObject* o)
{
    VZ3DCamera3DDisplay* c = HNObjectVZ3DCamera3DDisplay_of(o);
    if (c == nullptr)
        return nullptr;
    c->view.identity();
    c->rightView.identity();
    c->projection.orthoLH(0, float(kW), float(kH), 0, -10, 100);
    c->rightProjection = c->projection;
    c->rightProjection.m[12] -= 32.0f / float(kW);
    return c;
}

TEST_F(MaterialKindsTest, StereoScenesTakeStereoCamerasAndDrawEachEye)
{
    // Scene3DDisplay: a plain camera is refused and the scene keeps its camera; a stereo one
    // becomes camera and stereo camera.
    EXPECT_EQ(
        joined(runNow(make("d", "scene", "Scene3DDisplay") + make("plain", "camera", "Camera")
            + make("eyes", "camera", "Camera3DDisplay") + invoke("d", "setCamera", {"plain"})
            + get("d", "camera") + trace + invoke("d", "set3DCamera", {"eyes"}) + get("d", "camera")
            + value("eyes") + "equals2\ntrace\n" + set("d", "camera", value("plain"))
            + get("d", "camera") + value("eyes") + "equals2\ntrace\n")),
        "null|true|true");
    VZ3DScene3DDisplay* d = HNObjectVZ3DScene3DDisplay_of(object("d"));
    ASSERT_NE(d, nullptr);
    VZ3DCamera3DDisplay* eyes = pixelEyes(object("eyes"));
    ASSERT_NE(eyes, nullptr);
    EXPECT_EQ(eyes, d->stereoCamera);
    EXPECT_EQ(static_cast<VZ3DCamera*>(eyes), d->camera);

    // Drawn with the left eye's matrices (the right eye's go to the shader after each draw).
    bitmap("unused", 4, 4, 0);
    runNow(make("red", "material", "Material") + invoke("red", "setColor", {"1", "0", "0", "1"})
        + make("green", "material", "Material") + invoke("green", "setColor", {"0", "1", "0", "1"})
        + make("q", "mesh", "Mesh") + make("a", "node", "RenderNode")
        + set("a", "visible", "push true\n") + set("a", "mesh", value("q"))
        + set("a", "material", value("red")) + invoke("d", "addRenderNode", {"a"}));
    quad(24, 8, 40, 24, 0.5f, false);
    d->renderGL();
    expectSurface([](int x, int y) { return inside(x, y, 24, 8, 40, 24) ? 0xFF0000u : 0u; });
    EXPECT_EQ(GL_FALSE, glIsEnabled(GL_DEPTH_TEST));

    // Scene3DDisplaySeparate: addRenderNode fills the first list, the second-list members
    // address only the second; the first list is drawn for the left eye, the second for the
    // right, and the host is asked for stereo property 0.
    player->host.egl.setProperty = countStereoRequest;
    gStereoRequests = 0;
    EXPECT_EQ(
        joined(runNow(make("sep", "scene", "Scene3DDisplaySeparate")
            + invoke("sep", "setCamera", {"eyes"}) + invoke("sep", "addRenderNode", {"a"})
            + call("sep", "getRenderNodeCount", {}) + trace
            + invoke("sep", "deleteRenderNode", {"a"}) + make("q2", "mesh", "Mesh")
            + make("b", "node", "RenderNode") + set("b", "visible", "push true\n")
            + set("b", "mesh", value("q2")) + set("b", "material", value("green"))
            + invoke("sep", "addRenderNodeSecond", {"b"})
            + invoke("sep", "addRenderNodeSecond", {"red"}) + call("sep", "getRenderNodeCount", {})
            + trace + call("sep", "getRenderNode", {"0"}) + value("b") + "equals2\ntrace\n"
            + call("sep", "getRenderNode", {"1"}) + trace)),
        "0|1|true|null");
    VZ3DScene3DDisplaySeparate* sep = HNObjectVZ3DScene3DDisplaySeparate_of(object("sep"));
    ASSERT_NE(sep, nullptr);
    EXPECT_EQ(1, sep->nodes.count) << "deleteRenderNode never reaches the first list";
    VZ3DMesh* q2 = HNObjectPV3DMesh_getVZ3DMesh(object("q2"));
    ASSERT_NE(q2, nullptr);
    q2->setNumberOfVertices(4);
    const float c[4][2] = {{40, 24}, {56, 24}, {56, 40}, {40, 40}};
    for (uint32_t i = 0; i < 4; i++)
        q2->setVertexPosition(i, c[i][0], c[i][1], 0.5f);
    q2->setNumberOfFaces(2);
    (void)q2->setFaceVertices(0, 0, 1, 2);
    (void)q2->setFaceVertices(1, 0, 2, 3);
    resetState();
    sep->renderGL();
    EXPECT_EQ(1, gStereoRequests);
    EXPECT_EQ(0, gStereoProperty);
    EXPECT_EQ(GL_FALSE, glIsEnabled(GL_DEPTH_TEST));
    expectSurface([](int x, int y) {
        if (inside(x, y, 24, 8, 40, 24))
            return 0xFF0000u;
        return inside(x, y, 24, 24, 40, 40) ? 0x00FF00u : 0u; // 16 pixels left
    });

    // A plain camera through Scene's camera setter clears the stereo camera: the first list is
    // drawn as a plain scene.
    runNow(keep(
        "sceneProto", class3d("scene", "Scene") + "getmember\npush \"prototype\"\ngetmember\n"));
    HNValue setter = kHNValueUndefined;
    ASSERT_NE(object("sceneProto"), nullptr);
    HNObject_getMember(object("sceneProto"), "setCamera", &setter);
    ASSERT_TRUE(HNValue_isNative(setter));
    HNActionStackFrame frame;
    ASSERT_TRUE(HNActionStackFrame_initialize(&frame, &player->vm));
    HNActionStackFrame_pushObject(&frame, object("plain"));
    HNValue ignored = kHNValueUndefined;
    HNValue_native(setter)(object("sep"), 1, &ignored, &frame);
    HNActionStackFrame_finalize(&frame);
    HNValue_free(&setter);
    VZ3DCamera* plain = HNObjectVZ3DCamera_of(object("plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain, sep->camera);
    EXPECT_EQ(nullptr, sep->stereoCamera);
    plain->view.identity();
    plain->projection.orthoLH(0, float(kW), float(kH), 0, -10, 100);
    resetState();
    gStereoRequests = 0;
    sep->renderGL();
    EXPECT_EQ(0, gStereoRequests);
    expectSurface([](int x, int y) { return inside(x, y, 24, 8, 40, 24) ? 0xFF0000u : 0u; });
}

// Through the display: a scene rendered in place of an empty movie clip is drawn by the GL frame,
// its blurred material made inside the frame (under the frame's scissor and framebuffer) and
// shown as the texture the blur made.
TEST_F(MaterialKindsTest, BlurredSceneDrawnByTheDisplaysFrame)
{
    constexpr int w = 16, h = 8;
    bitmap("image", w, h, 0, [](int x, int y) {
        return 0xFF000000u | (x == 5 ? 0xFF0000u : 0) | (y == 2 ? 0x00FF00u : 0);
    });
    runNow(make("m", "material", "MaterialBlur") + set("m", "texture", value("image"))
        + set("m", "scale", "push 1\n"));
    VZ3DScene* s = scene("m");
    ASSERT_NE(s, nullptr);
    quad(8, 8, 8 + float(w), 8 + float(h), 0.5f, false);
    runNow(keep("holder", call("_root", "createEmptyMovieClip", {"\"holder\"", "1"}))
        + set("s", "container", value("holder")) + invoke("s", "render"));
    ASSERT_NE(s->container, nullptr);
    GLHost& host = GLHost::get();
    const int swaps = host.swaps;
    ASSERT_EQ(vzCore_draw(player), 0);
    ASSERT_EQ(swaps + 1, host.swaps);
    EXPECT_EQ(0, player->aborted);
    auto* m = HNObjectVZ3DMaterial_as<VZ3DMaterialBlur>(object("m"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(0, m->dirty);
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    const std::vector<uint8_t> blurred = readTexture(m->textureA, w, h);
    ASSERT_EQ(size_t(w * h * 4), blurred.size());
    const std::vector<uint32_t> shown = shownImage();
    const uint32_t background = shown[0];
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint32_t want = background;
            if (inside(x, y, 8, 8, 8 + w, 8 + h)) {
                const uint8_t* p = &blurred[size_t((y - 8) * w + (x - 8)) * 4];
                want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
            const uint32_t got = shown[size_t(y) * kW + size_t(x)];
            for (int k = 0; k < 24; k += 8)
                ASSERT_LE(std::abs(int(got >> k & 255) - int(want >> k & 255)), 2)
                    << x << "," << y << std::hex << " got 0x" << got << " want 0x" << want;
        }
}

// Content animating its scene: each frame a script moves the node with a new matrix (a
// translation, then a quarter turn about the origin) and asks the scene to render again, and the
// display's next GL frame
// shows the quad where the matrix puts it, worked out here in pixels of the pixel camera.
TEST_F(MaterialKindsTest, ScriptMovesTheSceneFrameByFrame)
{
    runNow(make("red", "material", "Material") + invoke("red", "setColor", {"1", "0", "0", "1"}));
    VZ3DScene* s = scene("red");
    ASSERT_NE(s, nullptr);
    quad(4, 4, 20, 12, 0.5f, false);
    runNow(keep("holder", call("_root", "createEmptyMovieClip", {"\"holder\"", "1"}))
        + set("s", "container", value("holder")) + invoke("s", "render"));
    struct Frame {
        std::string script;
        int x0, y0, x1, y1; // where the quad lands
    } frames[] = {
        {"", 4, 4, 20, 12},
        {make("t", "geom", "Matrix3D") + invoke("t", "appendTranslation", {"10", "6", "0"})
                + set("n", "matrix", value("t")),
            14, 10, 30, 18},
        {make("t", "geom", "Matrix3D") + invoke("t", "appendTranslation", {"30", "20", "0"})
                + set("n", "matrix", value("t")),
            34, 24, 50, 32},
        // A quarter turn about z, then back onto the screen: (x, y) -> (-y, x) + (40, 0).
        {make("t", "geom", "Matrix3D") + make("z", "geom", "Vector3", {"0", "0", "1"})
                + invoke("t", "appendRotation", {"z", "1.5707963267949"})
                + invoke("t", "appendTranslation", {"40", "0", "0"})
                + set("n", "matrix", value("t")),
            28, 4, 36, 20},
    };
    for (const Frame& f : frames) {
        runNow(f.script + invoke("s", "render"));
        ASSERT_EQ(vzCore_draw(player), 0);
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        const std::vector<uint32_t> shown = shownImage();
        const uint32_t background = shown[size_t(kH - 1) * kW + size_t(kW - 1)];
        int wrong = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                // Pixels on the quad's edges may go either way.
                const bool in = inside(x, y, f.x0, f.y0, f.x1, f.y1);
                const bool edge = inside(x, y, f.x0 - 1, f.y0 - 1, f.x1 + 1, f.y1 + 1)
                    && !inside(x, y, f.x0 + 1, f.y0 + 1, f.x1 - 1, f.y1 - 1);
                if (edge)
                    continue;
                const uint32_t want = in ? 0xFF0000u : background;
                if ((shown[size_t(y) * kW + size_t(x)] & 0xFFFFFFu) != want)
                    ++wrong;
            }
        if (wrong != 0) {
            int rx0 = 999, ry0 = 999, rx1 = -1, ry1 = -1;
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++)
                    if ((shown[size_t(y) * kW + size_t(x)] & 0xFFFFFFu) == 0xFF0000u) {
                        rx0 = std::min(rx0, x);
                        ry0 = std::min(ry0, y);
                        rx1 = std::max(rx1, x);
                        ry1 = std::max(ry1, y);
                    }
            ADD_FAILURE() << "red in " << rx0 << "," << ry0 << " .. " << rx1 << "," << ry1;
        }
        EXPECT_EQ(0, wrong) << "quad at " << f.x0 << "," << f.y0 << " .. " << f.x1 << "," << f.y1;
    }
}

// ---- the display's orientation

// The scene's projection goes through the display's orientation: a quarter-turn code of the
// canvas mode turns the output, the mirroring bit mirrors it, a plain mode leaves it.
TEST_F(MaterialKindsTest, TheDisplaysOrientationTurnsAndMirrorsTheSceneOutput)
{
    bitmap("red", 4, 4, 0xFFFF0000u);
    runNow(make("m", "material", "Material") + set("m", "texture", value("red")));
    VZ3DScene* s = scene("m");
    ASSERT_NE(s, nullptr);
    quad(8, 8, 24, 16, 0.5f, false);
    struct Case {
        uint16_t mode;
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {0x000, 8, 8, 24, 16},                     // as the camera sees it
        {0x008, kW - 24, kH - 16, kW - 8, kH - 8}, // turned half round
        {0x00A, 8, kH - 16, 24, kH - 8},           // mirrored top to bottom
        {0x002, kW - 24, 8, kW - 8, 16},           // mirrored and turned half round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        ASSERT_EQ(hn_player_set_canvas_mode(player, c.mode), 0);
        resetState();
        s->renderGL();
        expectSurface(
            [&](int x, int y) { return inside(x, y, c.x0, c.y0, c.x1, c.y1) ? 0xFF0000u : 0u; });
    }
}
