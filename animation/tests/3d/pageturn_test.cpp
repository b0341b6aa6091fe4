// The page-turn node through scripts: its parts for each quality, the straight and slanted
// layouts checked against the geometry of a page rolled around a cylinder (the dragged corner
// follows the drag point, the roll's rows lie on the cylinder, the back shows the texture
// mirrored), the refused layouts, and the page drawn on Mesa's headless GL seen from above.
#include <GLES2/gl2.h>

#include <cmath>

#include "HNBitmapData.h"
#include "HNRasterEGL.h"
#include "VZ3DCamera.h"
#include "VZ3DMaterial.h"
#include "VZ3DMesh.h"
#include "VZ3DRenderNodePageTurn.h"
#include "VZ3DScene.h"
#include "gl_script_fixture.h"
#include "script/script_text.h"

namespace {

using namespace script_text;
using namespace gl_host;

constexpr double kPi = 3.14159265358979323846;

std::string make(const std::string& name, const std::string& package, const std::string& cls,
    const std::vector<std::string>& args = {})
{
    return "push \"" + name + "\"\n" + pushArgs(args) + "push \"vz3d\"\ngetvariable\npush \""
        + package + "\"\ngetmember\npush \"" + cls + "\"\nnewmethod\nsetvariable\n";
}
std::string invoke(
    const std::string& name, const std::string& method, const std::vector<std::string>& args = {})
{
    return call(name, method, args) + "pop\n";
}

class PageTurnTest : public GLScriptTest {
protected:
    VZ3DRenderNodePageTurn* page(const std::string& name)
    {
        VZ3DRenderNodePageTurn* t = HNObjectVZ3DRenderNodePageTurn_of(object(name));
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    static std::vector<float> vertex(const VZ3DMesh* m, uint32_t i)
    {
        return {m->positions[3 * i], m->positions[3 * i + 1], m->positions[3 * i + 2]};
    }
};

void expectNear(const std::vector<float>& want, const std::vector<float>& got, const char* what,
    float tolerance = 1e-3f)
{
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(want[i], got[i], tolerance) << what << " [" << i << "]";
}

TEST_F(PageTurnTest, PartsPerQualityAndDefaults)
{
    EXPECT_EQ(joined(runNow(make("p", "node", "RenderNodePageTurn", {"1"})
                  + make("q", "node", "RenderNodePageTurn", {"7"}) + call("p", "getChildCount", {})
                  + trace + get("p", "rollShadowTransp") + trace + get("p", "topShadowTransp")
                  + trace + get("p", "fadeTopVisible") + trace + get("p", "backPageMappingMode")
                  + trace + call("p", "getTopMaterial", {}) + call("p", "getBottomMaterial", {})
                  + "equals2\ntrace\n" + make("plain", "node", "RenderNode")
                  + call("plain", "setPageRect", {"0", "1", "1", "0"}) + trace
                  + call("p", "setPageRect", {"0", "100", "0", "100"}) + trace
                  + call("p", "setPageRect", {"0", "100", "100", "0"}) + trace)),
        "7|0.30000001|0.80000001|false|0|false|undefined|false|true");
    VZ3DRenderNodePageTurn* p = page("p");
    VZ3DRenderNodePageTurn* q = page("q");
    ASSERT_TRUE(p != nullptr && q != nullptr);
    EXPECT_EQ(22u, p->mesh[1]->vertexCount);
    EXPECT_EQ(20u, p->mesh[1]->faceCount);
    EXPECT_EQ(22u, p->mesh[2]->vertexCount);
    EXPECT_EQ(12u, q->mesh[2]->vertexCount) << "quality 7 counts as 0";
    EXPECT_EQ(100.0f, p->width);
    // Row shading of the roll's second half: I = min(1, 1 - 0.3 (t - 1)^2 + max(0, 0.1 -
    // 4.444444 (0.3 - t)^2)) at t = i / n.
    for (int i = 0; i <= 10; i++) {
        const double t = i / 10.0;
        const double want = std::min(1.0,
            1 - 0.3 * (t - 1) * (t - 1) + std::max(0.0, 0.1 - 4.444444 * (0.3 - t) * (0.3 - t)));
        EXPECT_NEAR(want, p->mesh[2]->colors[8 * i], 1e-5) << "row " << i;
    }
    // The veil shares the top part's meshes; the shadow is translucent; the roll shadow lies
    // one unit below the page.
    EXPECT_EQ(p->mesh[3], p->nodes[7]->mesh);
    EXPECT_EQ(p->mesh[2], p->nodes[8]->mesh);
    EXPECT_EQ(0.99f, p->nodes[4]->material->color[3]);
    EXPECT_EQ(-1.0f, p->nodes[5]->matrix->matrix.m[14]);
    EXPECT_EQ(0, p->nodes[6]->visible);

    // Dropped, the node goes with all its parts (the veil's meshes and the shared materials
    // included), through the collector.
    HNScript_collect(&player->vm);
    const uint32_t withBoth = player->vm.objectCount;
    runNow("push \"q\"\npush 0\nsetvariable\n");
    HNScript_collect(&player->vm);
    EXPECT_EQ(withBoth - 1 - 9 - 6 - 6 - 4 - 1, player->vm.objectCount);
}

// A horizontal drag from the right edge: the straight layout. The fold lies at
// x = 100 - (J + R pi) / 2; the dragged corner lands on the drag point, on top of the roll
// (z = 2R); the roll's rows lie on the cylinder of radius R standing on the fold line, the page
// curling up from the fold and back over it.
TEST_F(PageTurnTest, StraightLayoutRollsThePageAroundTheCylinder)
{
    runNow(make("p", "node", "RenderNodePageTurn", {"0"})
        + invoke("p", "setPageRect", {"0", "100", "100", "0"})
        + set("p", "backPageMappingMode", "push 2\n")
        + invoke("p", "updatePage", {"5", "10", "30", "50", "100", "50"}));
    VZ3DRenderNodePageTurn* p = page("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(joined(runNow(call("p", "getEndPos", {}) + "push \"endPosX\"\ngetmember\ntrace\n"
                  + call("p", "getEndPos", {}) + "push \"endPosY\"\ngetmember\ntrace\n")),
        "30|50");
    const double R = 5, fold = 100 - (70 + R * kPi) / 2;
    EXPECT_EQ(0.0f, p->gx);
    EXPECT_EQ(1.0f, p->gy);
    expectNear({float(fold), 0, 0}, vertex(p->mesh[0], 2), "the flat part ends at the fold");
    expectNear({30, 0, 10}, vertex(p->mesh[3], 0), "the dragged corner");
    expectNear({30, 100, 10}, vertex(p->mesh[3], 4), "the other turned corner");
    const int n = p->segments;
    for (int i = 0; i <= n; i++) {
        const double a = 0.5 * i / n * kPi; // the angle rolled: s / R
        SCOPED_TRACE("row " + std::to_string(i));
        expectNear({float(fold + R * std::sin(a)), 0, float(R * (1 - std::cos(a)))},
            vertex(p->mesh[1], uint32_t(2 * i)), "first half");
        const double b = a + kPi / 2;
        const std::vector<float> second = vertex(p->mesh[2], uint32_t(2 * i + 1));
        if (i < n)
            expectNear({float(fold + R * std::sin(b)), 100, float(R * (1 - std::cos(b)))}, second,
                "second half");
        else
            expectNear({float(fold), 100, 10}, second, "the top of the roll");
    }
    // Texture coordinates from the page point; the back mirrored in u.
    EXPECT_NEAR(fold / 100, p->mesh[0]->texCoords[4], 1e-5);
    EXPECT_NEAR(1 - 1.0, p->mesh[3]->texCoords[0], 1e-5) << "corner (100, 0) mirrored";
    EXPECT_NEAR(1.0, p->mesh[3]->texCoords[1], 1e-5);
    // The roll shadow from the fold to the second half's first row, at alpha 1 - 0.3.
    expectNear({float(fold), 0, 0}, vertex(p->mesh[5], 0), "roll shadow");
    expectNear({float(fold + R * kPi / 2), 100, 0}, vertex(p->mesh[5], 3), "roll shadow end");
    EXPECT_NEAR(0.7f, p->mesh[5]->colors[3], 1e-6);
    EXPECT_EQ(1, p->nodes[5]->visible);
    // The top shadow beside the turned edge, c = 10 wide, dark (1 - 0.8) on the edge.
    expectNear({30, 0, 0.1f}, vertex(p->mesh[4], 0), "top shadow");
    expectNear({20, 0, 0.1f}, vertex(p->mesh[4], 1), "top shadow's clear side");
    EXPECT_NEAR(0.2f, p->mesh[4]->colors[3], 1e-6);
}

// A drag from the bottom right corner up and left: the slanted layout, the corner again on the
// drag point; a drag shorter than R pi shrinks the radius; a fold the page's width limits
// below R pi is refused with the optional message, leaving the layout.
TEST_F(PageTurnTest, SlantedLayoutAndRefusedLayouts)
{
    runNow(make("p", "node", "RenderNodePageTurn", {"2"})
        + invoke("p", "setPageRect", {"0", "100", "100", "0"})
        + invoke("p", "updatePage", {"5", "10", "60", "30", "100", "0"}));
    VZ3DRenderNodePageTurn* p = page("p");
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(0.6f, p->gx, 1e-6);
    EXPECT_NEAR(0.8f, p->gy, 1e-6);
    expectNear({60, 30, 10}, vertex(p->mesh[3], 0), "the dragged corner");
    const double O = (50 + 5 * kPi) / 2;
    expectNear({float(100 - O / 0.8), 0, 0}, vertex(p->mesh[0], 2), "the fold on the bottom edge");
    expectNear({100, float(O / 0.6), 0}, vertex(p->mesh[0], 3), "the fold on the right edge");
    // Every vertex of the roll not yet over the top lies on the cylinder of radius 5 whose axis
    // runs along the fold line at height 5: its distance from the fold in the page (along the
    // turn direction, towards the unturned side) and its height meet d^2 + (z - R)^2 = R^2.
    const double foldX = 100 - O / 0.8; // the fold's point on the bottom edge
    for (int half = 1; half <= 2; half++)
        for (uint32_t i = 0; i < p->mesh[half]->vertexCount; i++) {
            const std::vector<float> v = vertex(p->mesh[half], i);
            if (v[2] > 10 - 1e-3)
                continue; // over the top
            // Signed distance across the fold line (direction (0.6, 0.8)).
            const double d = (v[0] - foldX) * 0.8 - v[1] * 0.6;
            EXPECT_NEAR(5.0, std::hypot(d, v[2] - 5.0), 2e-3) << "mesh " << half << " vertex " << i;
        }
    EXPECT_EQ(uint32_t(p->cornerPoints + 9), p->mesh[4]->vertexCount);
    EXPECT_EQ(uint32_t(p->cornerPoints + 5), p->mesh[4]->faceCount);
    for (const VZ3DMesh* m : p->mesh)
        for (uint32_t i = 0; i < 3 * m->vertexCount; i++)
            ASSERT_TRUE(std::isfinite(m->positions[i])) << i;

    // Shorter than R pi: R = max(0.1, J / pi - 1), the corner still on the drag point (kept 5
    // inside the page: (90, 5), J = sqrt(125)).
    runNow(invoke("p", "updatePage", {"50", "10", "90", "0", "100", "0"}));
    const double r = std::max(0.1, std::sqrt(125.0) / kPi - 1);
    expectNear({90, 5, float(2 * r)}, vertex(p->mesh[3], 0), "a short drag", 2e-3f);

    // A page 10 wide limits the fold below R pi: refused, reported when asked.
    const std::vector<float> before = vertex(p->mesh[0], 2);
    runNow(set("p", "traceDebugMessage", "push true\n")
        + invoke("p", "setPageRect", {"0", "10", "100", "0"})
        + invoke("p", "updatePage", {"4", "10", "-5", "40", "10", "50"}));
    EXPECT_EQ(1u,
        std::count(host.debugLines.begin(), host.debugLines.end(),
            "Error: Radius is too large for the page!"));
    EXPECT_EQ(before, vertex(p->mesh[0], 2));
    // Fewer than six arguments do nothing.
    runNow(invoke("p", "updatePage", {"4", "10", "5", "40", "10"}));
    EXPECT_EQ(before, vertex(p->mesh[0], 2));
}

// Seen from above, the turned page shows the bottom side where it still lies flat, the top
// side (the back) where the turned part lies over it, and nothing where it was lifted away.
TEST_F(PageTurnTest, TheTurnedPageDrawnFromAbove)
{
    ASSERT_TRUE(bringUpSurface());
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    runNow(make("s", "scene", "Scene") + make("cam", "camera", "Camera")
        + set("s", "camera", "push \"cam\"\ngetvariable\n")
        + make("p", "node", "RenderNodePageTurn", {"0"}) + set("p", "visible", "push true\n")
        + invoke("p", "setPageRect", {"0", "100", "100", "0"})
        + invoke("p", "updatePage", {"5", "10", "30", "50", "100", "50"})
        + keep("bottom", call("p", "getBottomMaterial", {}))
        + keep("top", call("p", "getTopMaterial", {}))
        + invoke("bottom", "setColor", {"1", "0", "0", "1"})
        + invoke("top", "setColor", {"0", "0", "1", "1"}) + invoke("s", "addRenderNode", {"p"}));
    VZ3DCamera* c = HNObjectVZ3DCamera_of(object("cam"));
    VZ3DScene* s = HNObjectVZ3DScene_of(object("s"));
    ASSERT_TRUE(c != nullptr && s != nullptr);
    // Looking down the z axis from above the page: z mirrored, so higher parts are nearer.
    c->view.identity();
    c->view.m[10] = -1;
    c->projection.orthoLH(0, 100, 0, 100, -20, 20);
    // Into a BitmapData's texture, which the scene draws with a depth buffer.
    runNow(makeIn("display", "target", "BitmapData", {"64", "48", "false", "0"})
        + invoke("s", "setViewport", {"0", "0", "64", "48"})
        + invoke("s", "renderToBitmapData", {"target"}));
    HNBitmapData* target = HNObjectBitmapData_getBuffer(object("target"));
    ASSERT_NE(target, nullptr);
    const std::vector<uint8_t> got
        = readTexture(target->element.getTextureIDPaddedImage(), GLHost::kWidth, GLHost::kHeight);
    ASSERT_EQ(size_t(GLHost::kWidth * GLHost::kHeight * 4), got.size());
    auto colour = [&](int x, int y) {
        const uint8_t* q = &got[(size_t(y) * GLHost::kWidth + size_t(x)) * 4];
        return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    };
    // Page x to surface columns: x * 64 / 100.
    for (int y = 4; y < GLHost::kHeight - 4; y += 6) {
        for (int x = 2; x <= 11; x++)
            EXPECT_EQ(0xFF0000u, colour(x, y)) << "flat bottom side at " << x << "," << y;
        for (int x = 21; x <= 32; x++)
            EXPECT_EQ(0x0000FFu, colour(x, y)) << "turned top side at " << x << "," << y;
        for (int x = 44; x < GLHost::kWidth; x++)
            EXPECT_EQ(0x000000u, colour(x, y)) << "lifted away at " << x << "," << y;
    }
}

} // namespace

namespace {

// Drags anywhere, radii and shadow widths of any size: every layout the node keeps is finite.
TEST_F(PageTurnTest, AnyDragKeepsAFiniteLayout)
{
    runNow(make("p", "node", "RenderNodePageTurn", {"1"})
        + invoke("p", "setPageRect", {"-50", "150", "80", "-20"}));
    VZ3DRenderNodePageTurn* p = page("p");
    ASSERT_NE(p, nullptr);
    uint32_t state = 12345;
    auto next = [&](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    };
    for (int k = 0; k < 300; k++) {
        const float r = next(0, 60), c = next(0, 30);
        const float dx = next(-300, 300), dy = next(-200, 200);
        const float sx = k % 3 == 0 ? 150 : next(-100, 200), sy = k % 5 == 0 ? -20 : next(-50, 100);
        p->computeCylinderPos(r, c, dx, dy, sx, sy);
        for (const VZ3DMesh* m : p->mesh)
            for (uint32_t i = 0; i < 3 * m->vertexCount; i++)
                ASSERT_TRUE(std::isfinite(m->positions[i]))
                    << "drag " << k << ": " << r << " " << c << " " << dx << " " << dy << " " << sx
                    << " " << sy;
    }
}

} // namespace
