// Cube maps on Mesa's headless GL: six script bitmaps made into one cube-map texture, each face
// read back through a framebuffer against the bitmap the face table puts there; the retry of
// faces that cannot be uploaded, the faces of other sizes than face 1's, the render-resource
// release and the replacement of faces; and calls with the wrong arguments, which change nothing.
#include <GLES2/gl2.h>

#include <deque>

#include "HNBitmapData.h"
#include "HNRasterEGL.h"
#include "VZ3DTextureCubeMap.h"
#include "gl_host.h"
#include "script/script_text.h"

namespace {

using namespace script_text;
using namespace gl_host;

// Where each argument of makeTextureCubeMap lands.
constexpr GLenum kTargets[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
    GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
    GL_TEXTURE_CUBE_MAP_POSITIVE_X};

// A colour of its own for each face, 0xAARRGGBB.
uint32_t faceColour(int i)
{
    return 0xFF000000u | uint32_t(40 * (i + 1)) << 16 | uint32_t(i) << 8 | 7u;
}

std::string invoke(
    const std::string& name, const std::string& method, const std::vector<std::string>& args)
{
    return call(name, method, args) + "pop\n";
}

const std::vector<std::string> kFaces = {"f1", "f2", "f3", "f4", "f5", "f6"};

class CubeMapTest : public GLDisplayTest {
protected:
    void SetUp() override
    {
        GLDisplayTest::SetUp();
        ASSERT_TRUE(bringUpSurface());
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    }
    std::vector<std::string> runNow(const std::string& script)
    {
        const swfw::Bytes& block = blocks.emplace_back(swfw::actions(script));
        const HNActionRecord record{block.data(), static_cast<uint32_t>(block.size()), nullptr};
        HNScript_runBlock(&record, main()->mainProgram(), player);
        return {};
    }
    HNObject* object(const std::string& name)
    {
        HNVariable* v
            = HNVariablePool_findVariable(main()->mainProgram()->members, name.c_str(), false);
        return v != nullptr && HNValue_isObject(v->value) ? HNValue_object(v->value) : nullptr;
    }
    // name = new BitmapData(w, h, true, colour) with a white texel at (1, 2).
    std::string bitmap(const std::string& name, int w, int h, uint32_t colour)
    {
        return makeIn("display", name, "BitmapData",
                   {std::to_string(w), std::to_string(h), "true", std::to_string(colour)})
            + call(name, "setPixel32", {"1", "2", std::to_string(0xFFFFFFFFu)}) + "pop\n";
    }
    std::string faces(int size = 64)
    {
        std::string s;
        for (int i = 0; i < 6; i++)
            s += bitmap(kFaces[size_t(i)], size, size, faceColour(i));
        return s;
    }
    std::string cubeMap(const std::string& name)
    {
        return "push \"" + name
            + "\"\npush 0\npush \"vz3d\"\ngetvariable\npush \"texture\"\ngetmember\npush "
              "\"TextureCubeMap\"\nnewmethod\nsetvariable\n";
    }
    VZ3DTextureCubeMap* native(const std::string& name)
    {
        VZ3DTextureCubeMap* c = HNObjectVZ3DTextureCubeMap_of(object(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Bytes R, G, B, A of one face of a cube map (rows from its first).
    static std::vector<uint8_t> readFace(GLuint texture, GLenum target, int size)
    {
        return readTexture(texture, size, size, target);
    }
    // Every face of the texture shows the colour of the argument the table puts there, with
    // the white texel at (1, 2) when `marked`.
    void expectFaces(GLuint texture, int size, const uint32_t colours[6], bool marked = true)
    {
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE("argument " + std::to_string(i + 1));
            const std::vector<uint8_t> got = readFace(texture, kTargets[i], size);
            ASSERT_EQ(size_t(size) * size_t(size) * 4, got.size());
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++) {
                    const uint8_t* p = &got[(size_t(y) * size_t(size) + size_t(x)) * 4];
                    const uint32_t want = marked && x == 1 && y == 2 ? 0xFFFFFFFFu : colours[i];
                    const uint32_t texel
                        = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    if (texel != want) {
                        ADD_FAILURE() << std::hex << "texel " << std::dec << x << "," << y
                                      << std::hex << ": 0x" << texel << ", want 0x" << want;
                        return;
                    }
                }
        }
    }
    std::deque<swfw::Bytes> blocks;
};

TEST_F(CubeMapTest, SixFacesMakeOneCubeMapOnTheFaceTable)
{
    runNow(faces() + bitmap("spare", 8, 8, 0) + cubeMap("c") + cubeMap("never")
        + invoke("c", "makeTextureCubeMap", kFaces));
    VZ3DTextureCubeMap* c = native("c");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(0u, c->texture);
    EXPECT_EQ(GL_TRUE, glIsTexture(c->texture));
    uint32_t colours[6];
    for (int i = 0; i < 6; i++)
        colours[i] = faceColour(i);
    expectFaces(c->texture, 64, colours);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(HNObjectBitmapData_getBuffer(object(kFaces[size_t(i)])), c->faces[i]);
        EXPECT_EQ(nullptr, c->faces[i]->element.pixels.decoded.decodedData)
            << "upload pixels are gone after the upload";
        EXPECT_EQ(object("spare")->refCount + 1, object(kFaces[size_t(i)])->refCount)
            << "one reference more than a bitmap held by its variable alone";
    }
    const uint32_t name = c->texture;
    EXPECT_TRUE(c->isValid(player));
    EXPECT_EQ(name, c->texture) << "a second test does no work";
    EXPECT_EQ(nullptr, c->faces[0]->element.pixels.decoded.decodedData);

    VZ3DTextureCubeMap* never = native("never");
    ASSERT_NE(never, nullptr);
    EXPECT_FALSE(never->isValid(player)) << "no faces: not valid";
    EXPECT_EQ(0u, never->texture);

    // The runtime frees render resources: the faces stay and the next test makes it again.
    c->releaseTexture();
    EXPECT_EQ(0u, c->texture);
    EXPECT_EQ(GL_FALSE, glIsTexture(name));
    ASSERT_TRUE(c->isValid(player));
    expectFaces(c->texture, 64, colours);

    // New faces replace the old ones: the old texture goes first and the references with it.
    const uint32_t old = c->texture;
    std::string others;
    for (int i = 0; i < 6; i++)
        others += bitmap("g" + std::to_string(i), 8, 8, faceColour(5 - i));
    runNow(others + invoke("c", "makeTextureCubeMap", {"g0", "g1", "g2", "g3", "g4", "g5"}));
    ASSERT_NE(0u, c->texture);
    EXPECT_EQ(GL_FALSE, glIsTexture(old) && old != c->texture);
    EXPECT_EQ(object("spare")->refCount, object("f1")->refCount)
        << "the old face's reference was dropped";
    uint32_t reversed[6];
    for (int i = 0; i < 6; i++)
        reversed[i] = faceColour(5 - i);
    expectFaces(c->texture, 8, reversed);
}

// Five RGBA faces and one RGB565 face make no texture, tried again at each test; faces of another
// size than face 1's are uploaded at face 1's size (the rest of them zeros); non-square faces
// are refused by GL, which leaves no texture.
TEST_F(CubeMapTest, FacesThatCannotBeUploaded)
{
    runNow(faces() + cubeMap("mixed") + bitmap("small", 32, 32, faceColour(2)) + cubeMap("sizes")
        + invoke("sizes", "makeTextureCubeMap", {"f1", "f2", "small", "f4", "f5", "f6"})
        + bitmap("w1", 16, 8, faceColour(0)) + cubeMap("flat") + cubeMap("same"));
    HNBitmapData* f6 = HNObjectBitmapData_getBuffer(object("f6"));
    ASSERT_NE(f6, nullptr);
    ASSERT_TRUE(f6->initialize(64, 64, 0xFF102030u, kHNBitmapTypeRaw565, player));
    runNow(invoke("mixed", "makeTextureCubeMap", kFaces));
    VZ3DTextureCubeMap* mixed = native("mixed");
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(0u, mixed->texture);
    EXPECT_EQ(f6, mixed->faces[5]) << "the faces are kept";
    EXPECT_FALSE(mixed->isValid(player));
    for (HNBitmapData* f : mixed->faces)
        EXPECT_EQ(nullptr, f->element.pixels.decoded.decodedData) << "freed after each try";
    // Six RGB565 faces: one RGB texture.
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(
            mixed->faces[i]->initialize(64, 64, faceColour(i), kHNBitmapTypeRaw565, player));
    ASSERT_TRUE(mixed->isValid(player)) << "tried again, now with one pixel format";
    uint32_t rounded[6];
    for (int i = 0; i < 6; i++) {
        const uint32_t c = i == 5 ? 0xFF102030u : faceColour(i);
        const uint16_t w = HNBitmapData_to565(c);
        auto expand = [](uint32_t v, int bits) {
            return (v * 255 + (1u << bits) / 2 - 1) / ((1u << bits) - 1);
        };
        rounded[i] = 0xFF000000u | expand(w >> 11, 5) << 16 | expand(w >> 5 & 63, 6) << 8
            | expand(w & 31, 5);
    }
    for (int i = 0; i < 6; i++) {
        const std::vector<uint8_t> got = readFace(mixed->texture, kTargets[i], 64);
        ASSERT_FALSE(got.empty());
        const uint32_t texel
            = 0xFF000000u | uint32_t(got[0]) << 16 | uint32_t(got[1]) << 8 | got[2];
        EXPECT_NEAR(double(rounded[i] >> 16 & 255), double(texel >> 16 & 255), 1) << i;
        EXPECT_NEAR(double(rounded[i] >> 8 & 255), double(texel >> 8 & 255), 1) << i;
        EXPECT_NEAR(double(rounded[i] & 255), double(texel & 255), 1) << i;
    }

    // One RGB565 bitmap on all six faces: its upload pixels serve every face.
    runNow(invoke("same", "makeTextureCubeMap", {"f6", "f6", "f6", "f6", "f6", "f6"}));
    VZ3DTextureCubeMap* same = native("same");
    ASSERT_NE(same, nullptr);
    ASSERT_NE(0u, same->texture);
    for (int i = 0; i < 6; i++) {
        const std::vector<uint8_t> got = readFace(same->texture, kTargets[i], 64);
        ASSERT_FALSE(got.empty());
        int wrong = 0;
        for (size_t p = 0; p < got.size(); p += 4)
            wrong += std::abs(int(got[p]) - int(rounded[5] >> 16 & 255)) > 1
                || std::abs(int(got[p + 1]) - int(rounded[5] >> 8 & 255)) > 1
                || std::abs(int(got[p + 2]) - int(rounded[5] & 255)) > 1;
        EXPECT_EQ(0, wrong) << "face " << i;
    }

    VZ3DTextureCubeMap* sizes = native("sizes");
    ASSERT_NE(sizes, nullptr);
    ASSERT_NE(0u, sizes->texture);
    const std::vector<uint8_t> third = readFace(sizes->texture, kTargets[2], 64);
    ASSERT_FALSE(third.empty());
    auto texel = [&](int x, int y) {
        const uint8_t* p = &third[(size_t(y) * 64 + size_t(x)) * 4];
        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(faceColour(2), texel(31, 31)) << "the small face in the corner";
    EXPECT_EQ(0xFFFFFFFFu, texel(1, 2));
    EXPECT_EQ(0u, texel(32, 0)) << "beyond it: zeros, not bytes past the face";
    EXPECT_EQ(0u, texel(0, 63));

    runNow(invoke("flat", "makeTextureCubeMap", {"w1", "w1", "w1", "w1", "w1", "w1"}));
    VZ3DTextureCubeMap* f = native("flat");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(0u, f->texture) << "GL takes square faces only";
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST_F(CubeMapTest, WrongArgumentsChangeNothing)
{
    runNow(faces() + bitmap("spare", 8, 8, 0) + makeIn("geom", "point", "Point", {"1", "2"})
        + cubeMap("c") + invoke("c", "makeTextureCubeMap", {"f1", "f2", "f3", "f4", "f5"})
        + invoke("c", "makeTextureCubeMap", {"f1", "f2", "f3", "f4", "f5", "f6", "f1"})
        + invoke("c", "makeTextureCubeMap", {"f1", "f2", "f3", "point", "f5", "f6"})
        + cubeMap("other")
        + keep("kind", call("other", "makeTextureCubeMap", kFaces) + "typeof\n"));
    VZ3DTextureCubeMap* c = native("c");
    ASSERT_NE(c, nullptr);
    for (HNBitmapData* f : c->faces)
        EXPECT_EQ(nullptr, f);
    EXPECT_EQ(0u, c->texture);
    for (const std::string& f : kFaces)
        EXPECT_EQ(object("spare")->refCount + 1, object(f)->refCount)
            << f << ": only the cube map that took the faces holds a reference";
    EXPECT_NE(0u, native("other")->texture);
    HNVariable* kind = HNVariablePool_findVariable(main()->mainProgram()->members, "kind", false);
    ASSERT_NE(kind, nullptr);
    YLString* text = HNValue_getString(kind->value, &player->vm);
    EXPECT_STREQ("undefined", YLString_text(text)) << "no result value";
    YLString_unref(text);
}

} // namespace
