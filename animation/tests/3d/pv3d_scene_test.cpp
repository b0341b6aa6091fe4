// Scenes of the script 3D library: a movie that exports the library's package and defines its
// scene class gets the native scene methods; scenes built by scripts are drawn on Mesa's
// headless GL (flat-coloured triangles against the pixels their projected corners cover,
// painter's order, textures on known texels, the container's alpha), picked by a ray checked
// against a ray-triangle intersection worked here, and the records of meshes and materials
// against the values their properties give.
#include <GLES2/gl2.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <deque>

#include "Deform2D.h"
#include "HNRasterEGL.h"
#include "PV3DMesh.h"
#include "PV3DRenderData.h"
#include "PV3DScene.h"
#include "gl_host.h"
#include "script/script_text.h"

namespace {

using namespace gl_host;
using namespace script_text;

// ---- assembler text that leaves a value on the stack

std::string num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string("push ") + text + "\n";
}
std::string str(const std::string& s) { return "push \"" + s + "\"\n"; }
std::string var(const std::string& name) { return "push \"" + name + "\"\ngetvariable\n"; }
using Members = std::vector<std::pair<std::string, std::string>>;
std::string obj(const Members& members)
{
    std::string out;
    for (const auto& [key, value] : members)
        out += str(key) + value;
    return out + "push " + std::to_string(members.size()) + "\ninitobject\n";
}
std::string arr(const std::vector<std::string>& items)
{
    std::string out;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        out += *it;
    return out + "push " + std::to_string(items.size()) + "\ninitarray\n";
}
std::string assign(const std::string& name, const std::string& value)
{
    return "push \"" + name + "\"\n" + value + "setvariable\n";
}
std::string invoke(
    const std::string& name, const std::string& method, const std::vector<std::string>& args = {})
{
    return call(name, method, args) + "pop\n";
}

// The library's scene class path and the class itself: renderCamera of its own traces the
// camera's name and answers 7.
const std::string kProtoPackage = var("_global") + "push \"org\"\ngetmember\n"
    + "push \"papervision3d\"\ngetmember\npush \"core\"\ngetmember\npush \"proto\"\ngetmember\n";
const std::string kLibrary = var("_global") + "push \"org\"\npush \"papervision3d\"\n"
    + "push \"core\"\npush \"proto\"\npush \"SceneObject3D\"\nfunction -\nend\n"
    + "push 1\ninitobject\npush 1\ninitobject\npush 1\ninitobject\npush 1\ninitobject\n"
    + "setmember\n" + kProtoPackage + "push \"SceneObject3D\"\ngetmember\n"
    + "push \"prototype\"\ngetmember\npush \"renderCamera\"\nfunction - camera\n"
    + "push \"software \"\npush \"camera\"\ngetvariable\npush \"name\"\ngetmember\nadd2\n"
    + "trace\npush 7\nreturn\nend\nsetmember\n";

// The projection of the scenes here: focus 100 and zoom 2, the camera at z -100 (so world z
// is view z - 100), the container at (28, 20) on a 64 x 48 stage.
constexpr double kFocus = 100.0, kZoom = 2.0, kCameraZ = -100.0, kK = 1.001001;
constexpr double kCentreX = 28.0, kCentreY = 20.0;

struct P2 {
    double x, y;
};
// A world point on the surface in pixels (y downwards): a view point (X, Y, Z) lands at
// centre + focus zoom (X, Y) / (k Z + focus).
P2 project(double x, double y, double z)
{
    const double zv = z - kCameraZ;
    const double s = kFocus * kZoom / (kK * zv + kFocus);
    return {kCentreX + x * s, kCentreY + y * s};
}

struct Tri {
    double p[3][3];
    double uv[3][2];
};
std::string face(const Tri& t)
{
    std::vector<std::string> corners, uvs;
    for (int j = 0; j < 3; ++j) {
        corners.push_back(
            obj({{"x", num(t.p[j][0])}, {"y", num(t.p[j][1])}, {"z", num(t.p[j][2])}}));
        uvs.push_back(obj({{"u", num(t.uv[j][0])}, {"v", num(t.uv[j][1])}}));
    }
    return obj({{"vertices", arr(corners)}, {"uv", arr(uvs)}});
}
// A rectangle of two triangles at depth z, texture (0, 0) at (x0, y0) and (1, 1) at (x1, y1).
std::vector<Tri> quad(double x0, double y0, double x1, double y1, double z)
{
    return {Tri{{{x0, y0, z}, {x1, y0, z}, {x0, y1, z}}, {{0, 0}, {1, 0}, {0, 1}}},
        Tri{{{x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, {{1, 0}, {1, 1}, {0, 1}}}};
}
// A display object of the faces with the material (value text), placed at the origin.
std::string displayObject(const std::string& name, const std::vector<Tri>& faces,
    const std::string& material, const Members& extra = {})
{
    std::vector<std::string> list;
    for (const Tri& t : faces)
        list.push_back(face(t));
    Members m = {{"name", str(name)}, {"faces", arr(list)}, {"visible", "push true\n"},
        {"x", num(0)}, {"y", num(0)}, {"z", num(0)}, {"_scaleX", num(1)}, {"_scaleY", num(1)},
        {"_scaleZ", num(1)}, {"_material", material}, {"_container", var("c")}};
    m.insert(m.end(), extra.begin(), extra.end());
    return obj(m);
}
std::string fill(uint32_t rgb, int alpha = 100)
{
    return obj({{"fillAlpha", num(alpha)}, {"fillColor", num(rgb)}});
}
std::string textured(const std::string& bitmap)
{
    return obj({{"bitmap", var(bitmap)}, {"fillAlpha", num(0)}});
}

// A scene "s" over the named root variables, in a container "c" at the projection centre,
// and the camera "cam".
std::string scene(const std::vector<std::string>& objects, int depth = 1)
{
    std::vector<std::string> values;
    for (const std::string& o : objects)
        values.push_back(var(o));
    return assign("s", "push 0\n" + kProtoPackage + "push \"SceneObject3D\"\nnewmethod\n")
        + assign("c",
            num(depth) + "push \"c\"\npush 2\n" + var("_root")
                + "push \"createEmptyMovieClip\"\ncallmethod\n")
        + set("c", "_x", num(kCentreX)) + set("c", "_y", num(kCentreY))
        + set("s", "container", var("c")) + set("s", "objects", arr(values))
        + assign("cam",
            obj({{"name", str("cam")}, {"x", num(0)}, {"y", num(0)}, {"z", num(kCameraZ)},
                {"focus", num(kFocus)}, {"zoom", num(kZoom)}}));
}

class PV3DSceneTest : public PlaybackTest {
protected:
    PV3DSceneTest() { heapMaximum = 8u << 20; }
    void SetUp() override
    {
        PlaybackTest::SetUp();
        GLHost::get() = GLHost{};
        // The package exported and the class defined by the first frame's actions: the
        // methods are replaced once the actions have run.
        swfw::Movie m;
        m.version = 7;
        m.width = GLHost::kWidth * 20;
        m.height = GLHost::kHeight * 20;
        m.add(swfw::exportAssets({{1, "__Packages.org.papervision3d.Papervision3D"}}))
            .add(swfw::tag(12, swfw::doAction(swfw::actions(kLibrary))))
            .add(swfw::showFrame())
            .add(swfw::endTag());
        ASSERT_EQ(open(m.file()), 0);
        ASSERT_EQ(step(0), 0);
        YLDisplay& d = player->core->display;
        d.backgroundRed = d.backgroundGreen = d.backgroundBlue = 0;
    }
    std::vector<std::string> runNow(const std::string& script)
    {
        host.debugLines.clear();
        const swfw::Bytes& block = blocks.emplace_back(swfw::actions(script));
        const HNActionRecord record{block.data(), static_cast<uint32_t>(block.size()), nullptr};
        HNScript_runBlock(&record, main()->mainProgram(), player);
        std::vector<std::string> out;
        for (const std::string& line : host.debugLines)
            if (line.rfind("<Trace> ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }
    HNObject* object(const std::string& name)
    {
        HNVariable* v
            = HNVariablePool_findVariable(main()->mainProgram()->members, name.c_str(), false);
        return v != nullptr && HNValue_isObject(v->value) ? HNValue_object(v->value) : nullptr;
    }
    // The frame drawn on GL, as 0xRRGGBB top row first.
    std::vector<uint32_t> frame()
    {
        const int swaps = GLHost::get().swaps;
        EXPECT_EQ(vzCore_draw(player), 0);
        EXPECT_EQ(GLHost::get().swaps, swaps + 1);
        return shownImage();
    }
    static uint32_t at(const std::vector<uint32_t>& image, double x, double y)
    {
        return image[size_t(int(y)) * GLHost::kWidth + size_t(int(x))];
    }
    std::deque<swfw::Bytes> blocks;
};

// Signed distance of p from the line a-b, positive on the side of c.
double sideDistance(P2 a, P2 b, P2 c, P2 p)
{
    const double ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
    const double dp = (ex * (p.y - a.y) - ey * (p.x - a.x)) / len;
    const double dc = ex * (c.y - a.y) - ey * (c.x - a.x);
    return dc < 0 ? -dp : dp;
}
// How far inside the projected triangle a point lies (negative: outside).
double inside(const std::array<P2, 3>& t, P2 p)
{
    return std::min({sideDistance(t[0], t[1], t[2], p), sideDistance(t[1], t[2], t[0], p),
        sideDistance(t[2], t[0], t[1], p)});
}

TEST_F(PV3DSceneTest, ExportedPackageGetsNativeMethodsAndSoftwareCanvasKeepsTheScriptsOwn)
{
    EXPECT_EQ(joined(runNow(kProtoPackage + "push \"SceneObject3D\"\ngetmember\n"
                  + "push \"prototype\"\ngetmember\npush \"renderCameraOriginal\"\ngetmember\n"
                  + "typeof\ntrace\n")),
        "function");
    // On the software canvas the scene update is the library's own, with its result.
    EXPECT_EQ(
        joined(runNow(scene({}) + call("s", "renderCamera", {"cam"}) + trace)), "software cam|7");
}

TEST_F(PV3DSceneTest, FlatTriangleCoversThePixelsOfItsProjectedCorners)
{
    ASSERT_TRUE(useGLRenderer(player));
    const Tri t{{{-12, -9, 0}, {14, -6, 20}, {-4, 11, -10}}, {}};
    runNow(assign("tri", displayObject("tri", {t}, fill(0xFF0000))) + scene({"tri"})
        + invoke("s", "renderCamera", {"cam"}));
    const std::vector<uint32_t> image = frame();
    std::array<P2, 3> corners;
    for (int j = 0; j < 3; ++j)
        corners[size_t(j)] = project(t.p[j][0], t.p[j][1], t.p[j][2]);
    int in = 0, out = 0;
    for (int y = 0; y < GLHost::kHeight; ++y)
        for (int x = 0; x < GLHost::kWidth; ++x) {
            const double d = inside(corners, P2{x + 0.5, y + 0.5});
            const uint32_t got = at(image, x, y);
            if (d > 0.75) {
                ++in;
                EXPECT_EQ(got, 0xFF0000u) << x << "," << y;
            } else if (d < -0.75) {
                ++out;
                EXPECT_EQ(got, 0x000000u) << x << "," << y;
            }
        }
    EXPECT_GT(in, 100);
    EXPECT_GT(out, 1000);
    PV3DRenderData* data = rootClip()->firstChild->supplement->renderData3D;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->x, float(kCentreX));
    EXPECT_EQ(data->y, float(kCentreY));
    EXPECT_EQ(data->width, 64.0f);
    EXPECT_EQ(data->height, 48.0f);
}

// The scene draws a flat face in its material's fill colour: the faces' corner colours and
// the material's lighting flag are kept in the records, not drawn. A triangle whose corners
// are green, blue and white under a red fill shows red inside its projected corners, with the
// lighting flag on, off and absent.
TEST_F(PV3DSceneTest, FlatFacesShowTheMaterialsColourWhateverTheirCornersAndLighting)
{
    ASSERT_TRUE(useGLRenderer(player));
    const Tri t{{{-12, -9, 0}, {14, -6, 20}, {-4, 11, -10}}, {}};
    std::vector<std::string> corners;
    for (int j = 0; j < 3; ++j)
        corners.push_back(
            obj({{"x", num(t.p[j][0])}, {"y", num(t.p[j][1])}, {"z", num(t.p[j][2])}}));
    const std::string colouredFace = obj({{"vertices", arr(corners)},
        {"colors",
            arr({num(double(0xFF00FF00u)), num(double(0xFF0000FFu)), num(double(0xFFFFFFFFu))})}});
    std::array<P2, 3> projected;
    for (int j = 0; j < 3; ++j)
        projected[size_t(j)] = project(t.p[j][0], t.p[j][1], t.p[j][2]);
    for (const char* lighting : {"push true\n", "push false\n", ""}) {
        Members material = {{"fillColor", num(0xFF0000)}, {"fillAlpha", num(100)}};
        if (*lighting != 0)
            material.push_back({"lighting", lighting});
        Members m = {{"name", str("tri")}, {"faces", arr({colouredFace})},
            {"visible", "push true\n"}, {"x", num(0)}, {"y", num(0)}, {"z", num(0)},
            {"_scaleX", num(1)}, {"_scaleY", num(1)}, {"_scaleZ", num(1)},
            {"_material", obj(material)}, {"_container", var("c")}};
        runNow(assign("tri", obj(m)) + scene({"tri"}) + invoke("s", "renderCamera", {"cam"}));
        const PV3DMeshObject* mesh = PV3DMeshObject_of(object("tri"));
        ASSERT_TRUE(mesh != nullptr && mesh->colours != nullptr) << lighting;
        EXPECT_EQ(mesh->colours[1], 255) << "the first corner is kept green";
        const std::vector<uint32_t> image = frame();
        int in = 0;
        for (int y = 0; y < GLHost::kHeight; ++y)
            for (int x = 0; x < GLHost::kWidth; ++x)
                if (inside(projected, P2{x + 0.5, y + 0.5}) > 0.75) {
                    ++in;
                    ASSERT_EQ(at(image, x, y), 0xFF0000u) << lighting << " at " << x << "," << y;
                }
        EXPECT_GT(in, 100) << lighting;
    }
}

TEST_F(PV3DSceneTest, FartherObjectsAreDrawnFirstAndHiddenOnesNotAtAll)
{
    ASSERT_TRUE(useGLRenderer(player));
    // The near square is listed first: drawn in list order the far one would cover it.
    runNow(assign("near", displayObject("near", quad(-6, -6, 6, 6, 0), fill(0x00FF00)))
        + assign("far", displayObject("far", quad(-14, -10, 2, 2, 50), fill(0x0000FF)))
        + assign("gone", displayObject("gone", quad(-20, -16, 20, 16, -50), fill(0xFFFFFF)))
        + set("gone", "visible", "push undefined\n") + scene({"near", "far", "gone"})
        + invoke("s", "renderCamera", {"cam"}));
    const std::vector<uint32_t> image = frame();
    const P2 overlap = project(-3, -3, 0);
    const P2 farOnly = project(-12, -8, 50);
    const P2 nearOnly = project(4, 4, 0);
    const P2 none = project(-18, 14, 0);
    EXPECT_EQ(at(image, overlap.x, overlap.y), 0x00FF00u);
    EXPECT_EQ(at(image, farOnly.x, farOnly.y), 0x0000FFu);
    EXPECT_EQ(at(image, nearOnly.x, nearOnly.y), 0x00FF00u);
    EXPECT_EQ(at(image, none.x, none.y), 0x000000u) << "an object without visible is hidden";
    const PV3DMeshObject* near = PV3DMeshObject_of(object("near"));
    const PV3DMeshObject* far = PV3DMeshObject_of(object("far"));
    ASSERT_TRUE(near != nullptr && far != nullptr);
    EXPECT_FLOAT_EQ(near->viewCentre.z, 100.0f);
    EXPECT_FLOAT_EQ(far->viewCentre.z, 150.0f);
    EXPECT_EQ(PV3DMeshObject_of(object("gone")), nullptr) << "hidden before its first update";

    // The sort key orders the farther first; keys that are no number come first.
    HNObject* list[2] = {object("near"), object("far")};
    EXPECT_GT(PV3DMeshObject_compareTransformedZ(&list[0], &list[1]), 0);
    EXPECT_LT(PV3DMeshObject_compareTransformedZ(&list[1], &list[0]), 0);
    EXPECT_EQ(PV3DMeshObject_compareTransformedZ(&list[0], &list[0]), 0);
}

TEST_F(PV3DSceneTest, TexturesShowTheirTexelsAndTheContainerAlphaScalesTheFill)
{
    ASSERT_TRUE(useGLRenderer(player));
    runNow(makeIn("display", "bmp", "BitmapData", {"2", "2", "false", "0"})
        + invoke("bmp", "setPixel", {"0", "0", "16711680"})
        + invoke("bmp", "setPixel", {"1", "0", "65280"})
        + invoke("bmp", "setPixel", {"0", "1", "255"})
        + invoke("bmp", "setPixel", {"1", "1", "16776960"})
        + assign("picture", displayObject("picture", quad(-12, -9, 12, 9, 0), textured("bmp")))
        + scene({"picture"}) + invoke("s", "renderCamera", {"cam"}));
    const std::vector<uint32_t> image = frame();
    const struct {
        double x, y;
        uint32_t rgb;
    } texels[] = {{-6, -4.5, 0xFF0000}, {6, -4.5, 0x00FF00}, {-6, 4.5, 0x0000FF},
        {6, 4.5, 0xFFFF00}, {-14, 0, 0x000000}};
    for (const auto& t : texels) {
        const P2 p = project(t.x, t.y, 0);
        EXPECT_EQ(at(image, p.x, p.y), t.rgb) << t.x << "," << t.y;
    }

    // A flat fill at half the container's alpha over black.
    runNow(assign("half", displayObject("half", quad(-12, -9, 12, 9, 0), fill(0xFF0000)))
        + set("s", "objects", arr({var("half")})) + set("c", "_alpha", num(50))
        + invoke("s", "renderCamera", {"cam"}));
    const std::vector<uint32_t> dim = frame();
    const P2 p = project(0, 0, 0);
    const uint32_t got = at(dim, p.x, p.y);
    EXPECT_NEAR(double(got >> 16), 127.5, 1.0);
    EXPECT_EQ(got & 0xFFFFu, 0u);
}

// The ray through a pick point (pixels from the projection centre), in view space: the view
// points that the projection takes to that pixel, X = x (k Z + f) / (f zoom).
struct Ray {
    double o[3], d[3];
};
Ray rayThrough(double x, double y)
{
    const double s = kFocus * kZoom;
    return Ray{{x * kFocus / s, y * kFocus / s, 0}, {x * kK / s, y * kK / s, 1}};
}

// Moller-Trumbore: the ray parameter of the hit, or a negative value.
double mollerTrumbore(const Ray& r, const double a[3], const double b[3], const double c[3])
{
    auto sub = [](const double* p, const double* q, double* out) {
        for (int i = 0; i < 3; ++i)
            out[i] = p[i] - q[i];
    };
    auto cross = [](const double* p, const double* q, double* out) {
        out[0] = p[1] * q[2] - p[2] * q[1];
        out[1] = p[2] * q[0] - p[0] * q[2];
        out[2] = p[0] * q[1] - p[1] * q[0];
    };
    auto dot
        = [](const double* p, const double* q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
    double e1[3], e2[3], h[3], s[3], q[3];
    sub(b, a, e1);
    sub(c, a, e2);
    cross(r.d, e2, h);
    const double det = dot(e1, h);
    if (std::fabs(det) < 1e-9)
        return -1;
    const double inv = 1.0 / det;
    sub(r.o, a, s);
    const double u = inv * dot(s, h);
    if (u < 0 || u > 1)
        return -1;
    cross(s, e1, q);
    const double v = inv * dot(r.d, q);
    if (v < 0 || u + v > 1)
        return -1;
    return inv * dot(e2, q);
}

TEST_F(PV3DSceneTest, PickingFindsTheNearestTexturedMeshAlongTheRay)
{
    ASSERT_TRUE(useGLRenderer(player));
    struct Mesh {
        const char* name;
        std::vector<Tri> faces;
        bool textured;
    };
    const std::vector<Mesh> meshes = {{"left", quad(-10, -10, 0, 10, 0), true},
        {"back", quad(-10, -10, 10, 10, 40), true}, {"flat", quad(-12, -12, 12, 12, -20), false}};
    std::string script = makeIn("display", "bmp", "BitmapData", {"2", "2", "false", "255"});
    std::vector<std::string> names;
    for (const Mesh& m : meshes) {
        script += assign(
            m.name, displayObject(m.name, m.faces, m.textured ? textured("bmp") : fill(0xFF00FF)));
        names.push_back(m.name);
    }
    EXPECT_EQ(
        joined(runNow(script + scene(names) + call("s", "pickMesh", {"cam", "0", "0"}) + trace)),
        "undefined")
        << "a scene never updated picks nothing";
    runNow(invoke("s", "renderCamera", {"cam"}));
    (void)frame(); // the materials are read when drawn

    const int points[][2] = {{-8, 0}, {8, 3}, {-1, -9}, {3, 17}, {40, 0}, {-12, -12}};
    for (const auto& pt : points) {
        // What the ray meets first among the textured meshes, worked here in view space.
        const Ray ray = rayThrough(pt[0], pt[1]);
        double best = 1e30;
        std::string want = "undefined";
        for (const Mesh& m : meshes) {
            if (!m.textured)
                continue;
            for (const Tri& t : m.faces) {
                double v[3][3];
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        v[j][i] = t.p[j][i] - (i == 2 ? kCameraZ : 0.0);
                const double hit = mollerTrumbore(ray, v[0], v[1], v[2]);
                if (hit >= 0 && hit < best) {
                    best = hit;
                    want = m.name;
                }
            }
        }
        const std::string got = joined(
            runNow(call("s", "pickMesh", {"cam", std::to_string(pt[0]), std::to_string(pt[1])})
                + "push \"name\"\ngetmember\ntrace\n"));
        EXPECT_EQ(got, want) << pt[0] << "," << pt[1];
    }
}

TEST_F(PV3DSceneTest, StoppedSceneDrawsNothingAndTheRecordSurvivesCollection)
{
    ASSERT_TRUE(useGLRenderer(player));
    runNow(assign("sq", displayObject("sq", quad(-6, -6, 6, 6, 0), fill(0xFFFFFF))) + scene({"sq"})
        + invoke("s", "renderCamera", {"cam"}));
    const P2 p = project(0, 0, 0);
    EXPECT_EQ(at(frame(), p.x, p.y), 0xFFFFFFu);
    // Only the container's record holds the scene and the camera now; the collector keeps
    // them.
    runNow(assign("s", "push undefined\n") + assign("cam", "push undefined\n")
        + assign("sq", "push undefined\n"));
    HNScript_collect(&player->vm);
    player->core->display.invalidate();
    EXPECT_EQ(at(frame(), p.x, p.y), 0xFFFFFFu);
    PV3DRenderData* data = rootClip()->firstChild->supplement->renderData3D;
    ASSERT_NE(data, nullptr);
    HNValue result = kHNValueUndefined;
    EXPECT_EQ(PV3D_SceneObject3D_stopRender(data->scene, 0, &result, nullptr), 0);
    EXPECT_EQ(rootClip()->firstChild->supplement->renderData3D, nullptr);
    EXPECT_EQ(at(frame(), p.x, p.y), 0x000000u);
}

TEST_F(PV3DSceneTest, MeshAndMaterialRecordsFollowTheirProperties)
{
    const Tri t{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0.25, 0.5}, {0.75, 1}, {0, 0.125}}};
    std::vector<std::string> corners;
    for (int j = 0; j < 3; ++j)
        corners.push_back(
            obj({{"x", num(t.p[j][0])}, {"y", num(t.p[j][1])}, {"z", num(t.p[j][2])}}));
    const std::string colouredFace = obj({{"vertices", arr(corners)},
        {"colors", arr({num(double(0x80FF0000u)), str("no"), num(0x0000FF)})}});
    runNow(assign("plain", obj({{"faces", arr({face(t), num(5)})}}))
        + assign("coloured", obj({{"faces", arr({colouredFace})}}))
        + assign("given",
            obj({{"faces", arr({face(t)})}, {"modelMatrix", arr({num(2), str("x"), num(3)})}}))
        + assign("half", fill(0x336699, 50)) + assign("none", fill(0x336699, 0))
        + assign("flags",
            obj({{"smooth", "push true\n"}, {"oneSide", num(1)}, {"lighting", "push false\n"},
                {"depthTest", num(0)}})));
    for (const char* name : {"plain", "coloured", "given"})
        DisplayObject3D_readHNObjectMesh(object(name));

    const PV3DMeshObject* plain = PV3DMeshObject_of(object("plain"));
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->faceCount, 2);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(plain->vertices[3 * j + i], float(t.p[j][i]));
        EXPECT_EQ(plain->textureCoords[2 * j], float(t.uv[j][0]));
        EXPECT_EQ(plain->textureCoords[2 * j + 1], float(t.uv[j][1]));
    }
    EXPECT_EQ(plain->colours, nullptr) << "no face has colours";
    EXPECT_EQ(plain->secondColours, nullptr);
    EXPECT_EQ(plain->scale[0], 1.0f);

    const PV3DMeshObject* coloured = PV3DMeshObject_of(object("coloured"));
    ASSERT_TRUE(coloured != nullptr && coloured->colours != nullptr);
    const uint8_t want[12] = {255, 0, 0, 128, 255, 255, 255, 255, 0, 0, 255, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(coloured->colours[i], want[i]) << i;

    // modelMatrix: the numbers at their indices, the rest as before.
    PV3DMeshObject* given = PV3DMeshObject_of(object("given"));
    ASSERT_NE(given, nullptr);
    given->modelMatrix.identity();
    given->modelMatrix.m[1] = 7.0f;
    DisplayObject3D_readHNObjectTransform(object("given"));
    EXPECT_EQ(given->modelMatrixGiven, 1);
    EXPECT_EQ(given->modelMatrix.m[0], 2.0f);
    EXPECT_EQ(given->modelMatrix.m[1], 7.0f);
    EXPECT_EQ(given->modelMatrix.m[2], 3.0f);
    EXPECT_EQ(given->modelMatrix.m[15], 1.0f);

    const PV3DMaterialObject* half = MaterialObject3D_readHNObject(object("half"));
    ASSERT_NE(half, nullptr);
    EXPECT_FLOAT_EQ(half->red, 0.2f);
    EXPECT_FLOAT_EQ(half->green, 0.4f);
    EXPECT_FLOAT_EQ(half->blue, 0.6f);
    EXPECT_FLOAT_EQ(half->alpha, 0.5f);
    EXPECT_EQ(half->hasFill, 1);
    EXPECT_EQ(half->lighting, 1);
    EXPECT_EQ(half->depthTest, 1);
    EXPECT_EQ(half->smooth, 0);
    EXPECT_EQ(half->oneSide, 0);
    EXPECT_EQ(half->bitmap, nullptr);
    const PV3DMaterialObject* none = MaterialObject3D_readHNObject(object("none"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->hasFill, 0);
    EXPECT_EQ(none->red + none->green + none->blue + none->alpha, 4.0f);
    const PV3DMaterialObject* flags = MaterialObject3D_readHNObject(object("flags"));
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->smooth, 1);
    EXPECT_EQ(flags->oneSide, 1);
    EXPECT_EQ(flags->lighting, 0);
    EXPECT_EQ(flags->depthTest, 0);

    // Records of one kind are not taken for another.
    EXPECT_EQ(MaterialObject3D_readHNObject(object("plain")), nullptr);
    EXPECT_EQ(PV3DMeshObject_of(object("half")), nullptr);
}

} // namespace

namespace {

TEST_F(PV3DSceneTest, DirtyAreaIsTheScenesRectangleOrTheWholeCanvas)
{
    ASSERT_TRUE(useGLRenderer(player));
    runNow(assign("sq", displayObject("sq", quad(-6, -6, 6, 6, 0), fill(0xFFFFFF))) + scene({"sq"})
        + invoke("s", "renderCamera", {"cam"}));
    (void)frame();
    YLDisplay& d = player->core->display;
    const int32_t s = d.rasterShift();
    const auto covers = [&](const YLRect& r) {
        for (uint8_t i = 0; i < d.dirtyCount; ++i)
            if (d.dirty[i].xmin <= r.xmin && d.dirty[i].ymin <= r.ymin && d.dirty[i].xmax >= r.xmax
                && d.dirty[i].ymax >= r.ymax)
                return true;
        return false;
    };
    ASSERT_EQ(d.dirtyCount, 0);
    runNow(invoke("s", "renderCamera", {"cam"}));
    EXPECT_TRUE(covers(YLRect{0, 0, 64 << s, 48 << s})) << "no rectangle: the whole canvas";
    (void)frame();
    ASSERT_EQ(d.dirtyCount, 0);
    runNow(set("s", "xmin", num(10)) + set("s", "ymin", num(8)) + set("s", "xmax", num(20))
        + set("s", "ymax", num(16)) + invoke("s", "renderCamera", {"cam"}));
    ASSERT_EQ(d.dirtyCount, 1);
    EXPECT_TRUE(covers(YLRect{10 << s, 8 << s, 20 << s, 16 << s}));
    // Widened by two pixels at most.
    EXPECT_GE(d.dirty[0].xmin, 8 << s);
    EXPECT_GE(d.dirty[0].ymin, 6 << s);
    EXPECT_LE(d.dirty[0].xmax, 22 << s);
    EXPECT_LE(d.dirty[0].ymax, 18 << s);
}

// A display object driving the deformation sheet: 2 x 2 cells of 10 x 10 around the
// container's position, sampled on 5 x 5 vertices.
std::string sheet(const std::string& name, int splitW, const Members& extra = {})
{
    std::vector<std::string> in, out;
    for (int i = 0; i < 9; ++i) {
        const double free = 32767;
        in.push_back(i == 0 ? obj({{"x", num(-10)}, {"y", num(-10)}, {"z", num(5)}})
                            : obj({{"x", num(free)}, {"y", num(free)}, {"z", num(free)}}));
        out.push_back(obj({}));
    }
    Members m = {{"m_bDeform", "push true\n"}, {"m_nSplitW", num(splitW)}, {"m_nSplitH", num(2)},
        {"m_width", num(20)}, {"m_height", num(20)}, {"m_nIteration", num(1)},
        {"m_nResolutionW", num(4)}, {"m_nResolutionH", num(4)}, {"m_bz", num(32767)},
        {"m_bzSign", num(1)}, {"m_nMouseState", num(0)}, {"m_inVertex", arr(in)},
        {"m_outVertex", arr(out)}};
    m.insert(m.end(), extra.begin(), extra.end());
    return assign(name, displayObject(name, quad(-10, -10, 10, 10, 0), textured("bmp"), m));
}

TEST_F(PV3DSceneTest, DeformingObjectsDriveTheSheetAndReadItsPointsBack)
{
    ASSERT_TRUE(useGLRenderer(player));
    runNow(makeIn("display", "bmp", "BitmapData", {"4", "4", "false", "16711680"})
        + sheet("none", 0) + sheet("cloth", 2) + scene({"none", "cloth"})
        + invoke("s", "renderCamera", {"cam"}));
    PV3DMeshObject* none = PV3DMeshObject_of(object("none"));
    PV3DMeshObject* cloth = PV3DMeshObject_of(object("cloth"));
    ASSERT_TRUE(none != nullptr && cloth != nullptr);
    EXPECT_EQ(none->deformer, nullptr) << "no cells across: no sheet";
    ASSERT_NE(cloth->deformer, nullptr);
    const Deform2D* d = cloth->deformer;
    EXPECT_EQ(d->particles.particleCount, 9);
    EXPECT_EQ(d->outCols, 5);
    EXPECT_EQ(d->input.zLimit, 32767.0f);
    EXPECT_EQ(d->input.zLimitSide, 1);
    EXPECT_EQ(d->input.pinned[0], -10.0f);
    EXPECT_EQ(d->input.pinned[2], 5.0f);
    EXPECT_EQ(d->input.pinned[3], kDeform2DFree);

    // The grab follows the pointer state, relative to the container's position.
    runNow(set("cloth", "m_nMouseState", num(1)) + set("cloth", "m_dx", num(kCentreX + 3))
        + set("cloth", "m_dy", num(kCentreY + 4)) + invoke("s", "renderCamera", {"cam"}));
    EXPECT_EQ(d->particles.grabX, 3.0f);
    EXPECT_EQ(d->particles.grabY, 4.0f);
    runNow(set("cloth", "m_nMouseState", num(2)) + set("cloth", "m_dx", num(kCentreX + 5))
        + invoke("s", "renderCamera", {"cam"}));
    EXPECT_EQ(d->particles.grabX, 5.0f);
    runNow(set("cloth", "m_nMouseState", num(0)) + invoke("s", "renderCamera", {"cam"}));
    EXPECT_EQ(d->particles.grabX, kDeform2DFree);

    // A drawn frame steps the sheet and writes its particles back: the pinned one where it
    // was pinned.
    (void)frame();
    EXPECT_EQ(
        joined(runNow(get("cloth", "m_outVertex") + "push 0\ngetmember\npush \"x\"\ngetmember\n"
            + trace + get("cloth", "m_outVertex") + "push 0\ngetmember\npush \"z\"\ngetmember\n"
            + trace)),
        "-10|5");
    EXPECT_NE(at(shownImage(), kCentreX, kCentreY), 0x000000u) << "the sheet is drawn";

    // Switched off, the object lets its sheet go.
    runNow(set("cloth", "m_bDeform", "push false\n") + invoke("s", "renderCamera", {"cam"}));
    EXPECT_EQ(cloth->deformer, nullptr);
}

} // namespace

namespace {

// obj.addProperty(name, getter, null) with the getter's body (it returns what it leaves).
std::string getter(const std::string& object, const std::string& name, const std::string& body)
{
    return "push null\nfunction -\n" + body + "return\nend\n" + str(name) + "push 3\n" + var(object)
        + "push \"addProperty\"\ncallmethod\npop\n";
}

TEST_F(PV3DSceneTest, ScriptsThatRemoveTheSceneWhileItIsReadLeaveNothingBehind)
{
    ASSERT_TRUE(useGLRenderer(player));
    const std::string removeAll = "push 0\n" + var("_root") + "push \"c\"\ngetmember\n"
        + "push \"removeMovieClip\"\ncallmethod\npop\npush 0\n" + var("s")
        + "push \"stopRender\"\ncallmethod\npop\n";
    // Read in the frame, before the walk that would have drawn the removed clip.
    runNow(assign("evil", displayObject("evil", quad(-6, -6, 6, 6, 0), fill(0xFF0000)))
        + assign("next", displayObject("next", quad(-3, -3, 3, 3, 10), fill(0x00FF00)))
        + scene({"evil", "next"}, 16384) + invoke("s", "renderCamera", {"cam"})
        + getter("evil", "_material", removeAll + fill(0xFF0000)));
    ASSERT_NE(rootClip()->firstChild, nullptr);
    const P2 p = project(0, 0, 0);
    EXPECT_EQ(at(frame(), p.x, p.y), 0x000000u);
    EXPECT_EQ(rootClip()->firstChild, nullptr);

    // Read in the scene update: the update ends without the record it began with.
    runNow(scene({"evil", "next"}, 16384) + getter("evil", "visible", removeAll + "push true\n")
        + invoke("s", "renderCamera", {"cam"}));
    EXPECT_EQ(rootClip()->firstChild, nullptr);
    player->core->display.invalidate();
    EXPECT_EQ(at(frame(), p.x, p.y), 0x000000u);
    EXPECT_EQ(player->aborted, 0);
}

} // namespace

namespace {

TEST_F(PV3DSceneTest, OneSidedMaterialsHideAndSkipTheFacesTurnedAway)
{
    ASSERT_TRUE(useGLRenderer(player));
    // On the screen (y downwards) "away" runs clockwise and "facing" counter-clockwise.
    const Tri away{{{-14, -8, 0}, {-2, -8, 0}, {-14, 8, 0}}, {{0, 0}, {1, 0}, {0, 1}}};
    const Tri facing{{{2, -8, 0}, {2, 8, 0}, {14, -8, 0}}, {{0, 0}, {0, 1}, {1, 0}}};
    const std::string oneSided
        = obj({{"bitmap", var("bmp")}, {"fillAlpha", num(0)}, {"oneSide", "push true\n"}});
    runNow(makeIn("display", "bmp", "BitmapData", {"2", "2", "false", "65535"})
        + assign("away", displayObject("away", {away}, oneSided))
        + assign("facing", displayObject("facing", {facing}, oneSided)) + scene({"away", "facing"})
        + invoke("s", "renderCamera", {"cam"}));
    const std::vector<uint32_t> image = frame();
    const P2 a = project(-10, -4, 0), f = project(6, -4, 0);
    EXPECT_EQ(at(image, a.x, a.y), 0x000000u);
    EXPECT_EQ(at(image, f.x, f.y), 0x00FFFFu);
    const auto pick = [&](int x, int y) {
        return joined(runNow(call("s", "pickMesh", {"cam", std::to_string(x), std::to_string(y)})
            + "push \"name\"\ngetmember\ntrace\n"));
    };
    EXPECT_EQ(pick(-10, -4), "undefined");
    EXPECT_EQ(pick(6, -4), "facing");
}

} // namespace

namespace {

TEST_F(PV3DSceneTest, DepthTestShowsTheNearerOfTwoCrossingSquaresAtEveryPixel)
{
    GLHost::get().depth = true;
    ASSERT_TRUE(useGLRenderer(player));
    // Both centres at the same depth, so painter's order alone cannot tell them apart: the
    // tilted square is nearer on the left, the flat one on the right.
    const std::vector<Tri> flat = quad(-12, -8, 12, 8, 0);
    const std::vector<Tri> tilted = {Tri{{{-12, -8, -30}, {12, -8, 30}, {-12, 8, -30}}, {}},
        Tri{{{12, -8, 30}, {12, 8, 30}, {-12, 8, -30}}, {}}};
    runNow(assign("flat", displayObject("flat", flat, fill(0xFF0000)))
        + assign("tilted", displayObject("tilted", tilted, fill(0x0000FF)))
        + scene({"flat", "tilted"}) + invoke("s", "renderCamera", {"cam"}));
    const std::vector<uint32_t> image = frame();
    ASSERT_EQ(HNRaster_EGLMakeCurrent(player->core->display.raster), 1);
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    ASSERT_GT(depthBits, 0) << "Mesa's GLES gives no packed depth-stencil buffer (libgl1-mesa-dri)";
    int checked = 0;
    for (int y = 0; y < GLHost::kHeight; ++y)
        for (int x = 0; x < GLHost::kWidth; ++x) {
            // What the ray through the pixel centre meets first, worked here.
            const Ray ray = rayThrough(x + 0.5 - kCentreX, y + 0.5 - kCentreY);
            double best = 1e30, second = 1e30;
            uint32_t want = 0;
            for (const auto& [faces, rgb] :
                {std::pair{&flat, 0xFF0000u}, std::pair{&tilted, 0x0000FFu}}) {
                double nearest = 1e30;
                for (const Tri& t : *faces) {
                    double v[3][3];
                    for (int j = 0; j < 3; ++j)
                        for (int i = 0; i < 3; ++i)
                            v[j][i] = t.p[j][i] - (i == 2 ? kCameraZ : 0.0);
                    const double hit = mollerTrumbore(ray, v[0], v[1], v[2]);
                    if (hit >= 0 && hit < nearest)
                        nearest = hit;
                }
                if (nearest < best) {
                    second = best;
                    best = nearest;
                    want = rgb;
                } else if (nearest < second) {
                    second = nearest;
                }
            }
            // Pixels where both surfaces lie within a unit of each other, or an edge passes
            // near the centre, are left out.
            if (best > 1e29 || second - best < 1.0)
                continue;
            const P2 c{x + 0.5, y + 0.5};
            bool nearEdge = false;
            for (const std::vector<Tri>* faces : {&flat, &tilted})
                for (const Tri& t : *faces) {
                    std::array<P2, 3> corners;
                    for (int j = 0; j < 3; ++j)
                        corners[size_t(j)] = project(t.p[j][0], t.p[j][1], t.p[j][2]);
                    if (std::fabs(inside(corners, c)) < 0.75)
                        nearEdge = true;
                }
            if (nearEdge)
                continue;
            ++checked;
            EXPECT_EQ(at(image, x, y), want) << x << "," << y;
        }
    EXPECT_GT(checked, 150);
}

} // namespace

namespace {

TEST_F(PV3DSceneTest, ModelMatrixTranslatesRotatesAndScalesAsWorkedByHand)
{
    // T(1, 2, 3) Rx(x) Ry(-y) Rz(z) S(2, 3, 4), the rotations given in radians.
    const struct {
        const char* property;
        double point[3];
        double want[3];
    } cases[] = {
        {"_rotationZ", {1, 0, 0}, {1, 4, 3}}, // (2, 0, 0) turned onto y
        {"_rotationX", {0, 1, 0}, {1, 2, 6}}, // (0, 3, 0) turned onto z
        {"_rotationY", {1, 0, 0}, {1, 2, 5}}, // (2, 0, 0) turned onto z by Ry(-90)
        {"none", {1, 1, 1}, {3, 5, 7}},
    };
    for (const auto& c : cases) {
        runNow(assign("o",
            obj({{"faces", arr({face(Tri{})})}, {"x", num(1)}, {"y", num(2)}, {"z", num(3)},
                {"_scaleX", num(2)}, {"_scaleY", num(3)}, {"_scaleZ", num(4)},
                {c.property, num(1.5707963267948966)}})));
        DisplayObject3D_readHNObjectMesh(object("o"));
        DisplayObject3D_readHNObjectTransform(object("o"));
        PV3DMeshObject* mesh = PV3DMeshObject_of(object("o"));
        ASSERT_NE(mesh, nullptr);
        PV3DMeshObject_composeModel(mesh);
        const YLVector3 in{float(c.point[0]), float(c.point[1]), float(c.point[2])};
        YLVector3 out;
        mesh->modelMatrix.mulColumnVec3(&out, &in);
        EXPECT_NEAR(out.x, c.want[0], 1e-5) << c.property;
        EXPECT_NEAR(out.y, c.want[1], 1e-5) << c.property;
        EXPECT_NEAR(out.z, c.want[2], 1e-5) << c.property;
    }
}

} // namespace

namespace {

TEST_F(PV3DSceneTest, FacesAreReadAgainOnlyWhenTheObjectAsks)
{
    ASSERT_TRUE(useGLRenderer(player));
    runNow(assign("sq", displayObject("sq", quad(-6, -6, 6, 6, 0), fill(0xFFFFFF))) + scene({"sq"})
        + invoke("s", "renderCamera", {"cam"}));
    const P2 old = project(0, 0, 0), moved = project(-14, 10, 0);
    std::vector<uint32_t> image = frame();
    EXPECT_EQ(at(image, old.x, old.y), 0xFFFFFFu);
    // New faces without "updateVertex": the mesh keeps what it read.
    std::vector<std::string> faces;
    for (const Tri& t : quad(-18, 6, -10, 14, 0))
        faces.push_back(face(t));
    runNow(set("sq", "faces", arr(faces)) + invoke("s", "renderCamera", {"cam"}));
    image = frame();
    EXPECT_EQ(at(image, old.x, old.y), 0xFFFFFFu);
    EXPECT_EQ(at(image, moved.x, moved.y), 0x000000u);
    // With it the faces and the bounding sphere are read again.
    runNow(set("sq", "updateVertex", num(1)) + invoke("s", "renderCamera", {"cam"}));
    image = frame();
    EXPECT_EQ(at(image, old.x, old.y), 0x000000u);
    EXPECT_EQ(at(image, moved.x, moved.y), 0xFFFFFFu);
    const PV3DMeshObject* mesh = PV3DMeshObject_of(object("sq"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_FLOAT_EQ(mesh->sphere.x, -14.0f);
    EXPECT_FLOAT_EQ(mesh->sphere.y, 10.0f);
    EXPECT_NEAR(mesh->sphere.radius, std::sqrt(32.0), 1e-4);
}

} // namespace
