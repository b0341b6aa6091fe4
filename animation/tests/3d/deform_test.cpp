// The deformable mesh through scripts: the grid, sticks and surface that enableDeform builds,
// the flat sheet's surface against the bilinear spread of its corners, forces and the z limit,
// the grab's rules, and a run of pinned, pushed and dragged steps against numpy stepping the
// same cloth in float32 and blending its surface with binomial coefficients of its own.
#include <cmath>
#include <sstream>

#include "VZ3DDeformMesh.h"
#include "VZ3DScript.h"
#include "script/script_fixture.h"
#include "script/script_text.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using namespace script_text;

std::string make(const std::string& name, const std::string& cls)
{
    const std::string package = cls == "Vector3" ? "geom" : "mesh";
    return "push \"" + name + "\"\npush 0\npush \"vz3d\"\ngetvariable\npush \"" + package
        + "\"\ngetmember\npush \"" + cls + "\"\nnewmethod\nsetvariable\n";
}
std::string invoke(
    const std::string& name, const std::string& method, std::vector<std::string> args = {})
{
    return call(name, method, args) + "pop\n";
}

// The sheet of the worked example: 200 x 100 in 4 x 2 cells, an 11 x 11 surface.
const std::vector<std::string> kSheet = {"200", "100", "4", "2", "10", "10", "3", "0.5"};

class DeformMeshTest : public ScriptTest {
protected:
    HNObject* object(const char* name)
    {
        HNVariable* v = root() != nullptr
            ? HNVariablePool_findVariable(root()->members, name, false)
            : nullptr;
        return v != nullptr && HNValue_isObject(v->value) ? HNValue_object(v->value) : nullptr;
    }
    VZ3DDeformMesh* deform(const char* name)
    {
        VZ3DDeformMesh* d = HNObjectPV3DDeformMesh_getVZ3DDeformMesh(object(name));
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // A DeformMesh `name` with room for the 121 surface points (the position array is made by
    // the first position given), deformed as the example.
    std::string sheet(const char* name)
    {
        return make(name, "DeformMesh") + invoke(name, "setNumberOfVertices", {"121"})
            + invoke(name, "setVertexPosition", {"0", "0", "0", "0"})
            + invoke(name, "enableDeform", kSheet);
    }
};

TEST_F(DeformMeshTest, EnableBuildsTheGridSticksAndSurface)
{
    run(sheet("d") + make("plain", "DeformMesh") + make("m", "Mesh") + make("v", "Vector3")
        + invoke("d", "getControlVertex", {"14", "v"}));
    VZ3DDeformMesh* d = deform("d");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(1, d->deformEnabled);
    const VZ3DDeformMesh_ParticleSystem& ps = d->particles;
    ASSERT_EQ(15, ps.particleCount);
    EXPECT_EQ(2 * 4 * 4 + 2 + 4, ps.constraintCount);
    EXPECT_EQ(15, d->input.controlVertexCount);
    EXPECT_EQ(11, d->surfaceRows);
    EXPECT_EQ(11, d->surfaceColumns);
    for (int i = 0; i <= 2; i++)
        for (int j = 0; j <= 4; j++) {
            const float* p = ps.positions + (i * 5 + j) * 3;
            EXPECT_EQ(-100 + 50 * j, p[0]);
            EXPECT_EQ(-50 + 50 * i, p[1]);
            EXPECT_EQ(0, p[2]);
        }
    // The sticks of the first cell, of the last column and of the last row.
    auto stick = [&](int n) {
        const VZ3DDeformMesh_Constraint& c = ps.constraints[n];
        return std::vector<float>{float(c.a), float(c.b), c.rest};
    };
    const float diagonal = std::sqrt(50.0f * 50.0f + 50.0f * 50.0f);
    EXPECT_EQ((std::vector<float>{0, 1, 50}), stick(0));
    EXPECT_EQ((std::vector<float>{0, 5, 50}), stick(1));
    EXPECT_EQ((std::vector<float>{0, 6, diagonal}), stick(2));
    EXPECT_EQ((std::vector<float>{1, 5, diagonal}), stick(3));
    EXPECT_EQ((std::vector<float>{4, 9, 50}), stick(16)) << "last column: the vertical only";
    EXPECT_EQ((std::vector<float>{10, 11, 50}), stick(34)) << "last row: the horizontal only";
    EXPECT_EQ(2, ps.weakConstraintCount);
    EXPECT_EQ(5, ps.weak[0].a);
    EXPECT_EQ(9, ps.weak[0].b);
    EXPECT_EQ(200, ps.weak[0].rest);
    EXPECT_EQ(2, ps.weak[1].a);
    EXPECT_EQ(12, ps.weak[1].b);
    EXPECT_EQ(100, ps.weak[1].rest);
    HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(object("v"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((std::vector<float>{100, 50, 0}), (std::vector<float>{v->x, v->y, v->z}));
    EXPECT_EQ(0, deform("plain")->deformEnabled);
    EXPECT_EQ(0, deform("plain")->boxMin[0]) << "unlike Mesh, the box stays at zero";
    EXPECT_EQ(nullptr, HNObjectPV3DDeformMesh_getVZ3DDeformMesh(object("m")));

    // Mesh methods through the inherited prototype; deform methods on a Mesh do nothing.
    EXPECT_EQ(joined(runNow(call("d", "getNumberOfVertices", {}) + trace
                  + call("m", "enableDeform", kSheet) + trace + get("m", "physicsOperation")
                  + "typeof\n" + trace)),
        "121|undefined|undefined");

    // A second enableDeform keeps the grid; disableDeform frees it, and a new one takes hold.
    runNow(invoke("d", "enableDeform", {"20", "20", "1", "1", "1", "1", "1", "1"}));
    EXPECT_EQ(15, d->particles.particleCount);
    runNow(invoke("d", "disableDeform")
        + invoke("d", "enableDeform", {"20", "20", "1", "1", "1", "1", "1", "1"}));
    EXPECT_EQ(4, d->particles.particleCount);
    EXPECT_EQ(-10, d->particles.positions[0]);
}

// Grids that would divide by zero, or hold more points than a mesh can, leave deform off; so do
// missing arguments (they count as 0). Out-of-range control vertices are ignored, also while
// off, and a mesh with too few vertices for the surface keeps its positions.
TEST_F(DeformMeshTest, UnusableArgumentsLeaveDeformOff)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"no cell rows", {"200", "100", "4", "0", "10", "10", "3", "0.5"}},
        {"a single surface column", {"200", "100", "4", "2", "0", "10", "3", "0.5"}},
        {"too many particles", {"200", "100", "1000", "1000", "10", "10", "3", "0.5"}},
        {"too many surface points", {"200", "100", "4", "2", "1000", "1000", "3", "0.5"}},
        {"three arguments", {"200", "100", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(make("d", "DeformMesh") + invoke("d", "enableDeform", c.args)
            + invoke("d", "setFixUpControlVertex", {"0", "1", "2", "3"})
            + invoke("d", "physicsOperation"));
        VZ3DDeformMesh* d = deform("d");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(0, d->deformEnabled);
        EXPECT_EQ(nullptr, d->particles.positions);
        EXPECT_EQ(nullptr, d->input.fixUps);
    }
    run(make("d", "DeformMesh") + invoke("d", "setNumberOfVertices", {"120"})
        + invoke("d", "setVertexPosition", {"119", "7", "8", "9"})
        + invoke("d", "enableDeform", kSheet)
        + invoke("d", "setFixUpControlVertex", {"15", "1", "2", "3"})
        + invoke("d", "setForceControlVertex", {"15", "1", "2", "3"})
        + invoke("d", "setForceControlVertex", {"14", "0", "0", "-1", "5"})
        + invoke("d", "physicsOperation"));
    VZ3DDeformMesh* d = deform("d");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(1, d->deformEnabled);
    EXPECT_EQ(9, d->positions[119 * 3 + 2]) << "no room for 121 points: nothing written";
    for (int i = 0; i < 45; i++) {
        EXPECT_EQ(kVZ3DDeformNone, d->input.fixUps[i]) << i;
        EXPECT_EQ(0, d->input.forces[i]) << i << ": five arguments are not four";
    }
}

// Without forces the flat sheet stays and its surface is the bilinear spread of the corners
// (Bernstein blends reproduce straight lines); a force down moves the free sheet by the force
// times the squared time step, a force up is held at z = 0 by the limit.
TEST_F(DeformMeshTest, FlatSheetForcesAndTheZLimit)
{
    run(sheet("d"));
    VZ3DDeformMesh* d = deform("d");
    ASSERT_NE(d, nullptr);
    d->positionsDirty = 0;
    runNow(invoke("d", "physicsOperation"));
    EXPECT_EQ(1, d->positionsDirty);
    for (int r = 0; r < 11; r++)
        for (int c = 0; c < 11; c++) {
            const float* p = d->positions + (r * 11 + c) * 3;
            EXPECT_NEAR(-100 + 20 * c, p[0], 1e-3) << r << "," << c;
            EXPECT_NEAR(-50 + 10 * r, p[1], 1e-3) << r << "," << c;
            EXPECT_EQ(0, p[2]);
        }
    std::string down, up;
    for (int i = 0; i < 15; i++) {
        down += invoke("d", "setForceControlVertex", {std::to_string(i), "0", "0", "-1"});
        up += invoke("u", "setForceControlVertex", {std::to_string(i), "0", "0", "1"});
    }
    runNow(down + invoke("d", "physicsOperation"));
    for (int i = 0; i < 15; i++)
        EXPECT_FLOAT_EQ(-0.015625f, d->particles.positions[i * 3 + 2]) << i;
    EXPECT_FLOAT_EQ(-0.015625f, d->positions[60 * 3 + 2]);
    run(sheet("u"));
    d = deform("u");
    ASSERT_NE(d, nullptr);
    runNow(up + invoke("u", "physicsOperation") + invoke("u", "physicsOperation"));
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(0, d->particles.positions[i * 3 + 2]) << i;
}

// A grid of 40 cells across blends with binomial coefficients up to C(40, 20): the flat sheet's
// surface is still the bilinear spread of its corners (a factorial of 40 is past the range of a
// float, so the coefficients are built a factor at a time).
TEST_F(DeformMeshTest, WideGridsBlendTheirSurface)
{
    run(make("w", "DeformMesh") + invoke("w", "setNumberOfVertices", {"10"})
        + invoke("w", "setVertexPosition", {"0", "0", "0", "0"})
        + invoke("w", "enableDeform", {"400", "100", "40", "1", "4", "1", "3", "0.5"})
        + invoke("w", "physicsOperation"));
    VZ3DDeformMesh* d = deform("w");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(1, d->deformEnabled);
    ASSERT_EQ(82, d->particles.particleCount);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 5; c++) {
            const float* p = d->positions + (r * 5 + c) * 3;
            EXPECT_NEAR(-200 + 100 * c, p[0], 1e-2) << r << "," << c;
            EXPECT_NEAR(-50 + 100 * r, p[1], 1e-2) << r << "," << c;
            EXPECT_EQ(0, p[2]) << r << "," << c;
        }
    // C(40, 20) / 2^40, the middle weight at the middle of the curve.
    EXPECT_NEAR(137846528820.0 / 1099511627776.0, VZ3DDeformMesh_bsBezierBlend(20, 0.5f, 40), 1e-6);
}

// The grab takes the four particles within a cell of its point, or none; a held grab ignores a
// new make, a release lets the next make take hold; a missed grab is tried again by each move.
TEST_F(DeformMeshTest, GrabRules)
{
    run(sheet("d") + invoke("d", "makeConstraint", {"500", "500"}));
    VZ3DDeformMesh* d = deform("d");
    ASSERT_NE(d, nullptr);
    VZ3DDeformMesh_ParticleSystem& ps = d->particles;
    EXPECT_EQ(kVZ3DDeformNone, ps.grabX) << "outside the sheet: nothing grabbed";
    runNow(invoke("d", "moveConstraint", {"90", "40"}));
    ASSERT_EQ(90, ps.grabX) << "the move made a new attempt";
    const int held[4] = {8, 9, 13, 14};
    for (int s = 0; s < 4; s++) {
        EXPECT_EQ(held[s], ps.grab[s].particle);
        const float* p = ps.positions + held[s] * 3;
        EXPECT_FLOAT_EQ(std::hypot(90 - p[0], 40 - p[1]), ps.grab[s].rest);
    }
    runNow(invoke("d", "makeConstraint", {"-90", "-40"})
        + invoke("d", "moveConstraint", {"95", "45"}));
    EXPECT_EQ(95, ps.grabX) << "a second make changes nothing; the move drags";
    EXPECT_EQ(45, ps.grabY);
    EXPECT_EQ(8, ps.grab[0].particle);
    runNow(invoke("d", "releaseConstraint") + invoke("d", "makeConstraint", {"-90", "-40"}));
    EXPECT_EQ(-90, ps.grabX);
    EXPECT_EQ(0, ps.grab[0].particle);
    EXPECT_EQ(6, ps.grab[3].particle);
    // A point one cell from only one particle: the grab is dropped.
    runNow(invoke("d", "releaseConstraint") + invoke("d", "makeConstraint", {"100", "50"}));
    EXPECT_EQ(kVZ3DDeformNone, ps.grabX);
    EXPECT_EQ(14, ps.grab[0].particle);
    EXPECT_EQ(kVZ3DDeformNoParticle, ps.grab[1].particle);
}

// numpy steps the same cloth: float32 Verlet and relaxation, then the surface from Bernstein
// polynomials in double precision. Input: the sheet, then one line per operation.
const char* kNumpy = R"PY(
import sys, math
import numpy as np
f = np.float32
NONE = f(32767.0)
lines = sys.stdin.read().split('\n')
W, H, C, R, d, e, it = map(int, lines[0].split()[:7]); k = f(lines[0].split()[7])
n = (R + 1) * (C + 1)
x0, y0, x1, y1 = f(-(W // 2)), f(-(H // 2)), f(W - W // 2), f(H - H // 2)
dx, dy = (x1 - x0) / f(C), (y1 - y0) / f(R)
diag = np.sqrt(dx * dx + dy * dy)
P = np.zeros((n, 3), np.float32)
for i in range(R + 1):
    for j in range(C + 1):
        P[i * (C + 1) + j] = (x0 + f(j) * dx, y0 + f(i) * dy, 0)
Q = P.copy()
sticks = []
for i in range(R + 1):
    for j in range(C + 1):
        q = i * (C + 1) + j
        if i < R and j < C:
            sticks += [(q, q + 1, dx), (q, q + C + 1, dy), (q, q + C + 2, diag), (q + 1, q + C + 1, diag)]
        elif i < R:
            sticks.append((q, q + C + 1, dy))
        elif j < C:
            sticks.append((q, q + 1, dx))
mid = R // 2 * (C + 1)
weak = [(mid, mid + C, f(C) * dx), (C // 2, R * (C + 1) + C // 2, f(R) * dy)]
pins = np.full((n, 3), NONE, np.float32)
forces = np.zeros((n, 3), np.float32)
grab = None
slots = [None] * 4
def relax(a, b, rest, share):
    D = P[b] - P[a]
    L = np.sqrt(np.sum(D.astype(np.float64) ** 2))
    s = f((L - rest) / L * share)
    P[a] += D * s
    P[b] -= D * s
def make(x, y):
    global grab
    if grab is not None:
        return
    grab = (x, y)
    m = 0
    for i in range(n):
        if m < 4 and x - dx < P[i][0] < x + dx and y - dy < P[i][1] < y + dy:
            slots[m] = (i, math.hypot(x - P[i][0], y - P[i][1])); m += 1
    if any(s is None for s in slots):
        grab = None
for line in lines[1:]:
    w = line.split()
    if not w:
        continue
    if w[0] == 'pin':
        pins[int(w[1])] = [f(v) for v in w[2:5]]
    elif w[0] == 'force':
        forces[int(w[1])] = [f(v) for v in w[2:5]]
    elif w[0] == 'make':
        make(f(w[1]), f(w[2]))
    elif w[0] == 'move':
        if grab is None:
            make(f(w[1]), f(w[2]))
        else:
            grab = (f(w[1]), f(w[2]))
    elif w[0] == 'step':
        new = P + (P - Q) + forces * f(0.015625)
        Q = P; P = new.astype(np.float32)
        for _ in range(it):
            for a, b, rest in sticks:
                relax(a, b, rest, k)
            for a, b, rest in weak:
                relax(a, b, rest, f(0.125))
            if grab is not None:
                for i, rest in slots:
                    ex, ey = P[i][0] - grab[0], P[i][1] - grab[1]
                    L = math.hypot(ex, ey)
                    s = f((L - rest) / L * 0.5)
                    P[i][0] -= ex * s; P[i][1] -= ey * s
            fixed = pins != NONE
            P[fixed] = pins[fixed]; Q[fixed] = pins[fixed]
        P[:, 2] = np.minimum(P[:, 2], 0)
def bern(q, t, m):
    return math.comb(m, q) * t ** q * (1 - t) ** (m - q)
for p in P:
    print(' '.join(repr(float(v)) for v in p))
Pd = P.astype(np.float64)
for r in range(e + 1):
    for c in range(d + 1):
        s = np.zeros(3)
        for a in range(R + 1):
            for b in range(C + 1):
                s += bern(a, r / e, R) * bern(b, c / d, C) * Pd[a * (C + 1) + b]
        print(' '.join(repr(float(v)) for v in s))
)PY";

std::vector<std::vector<double>> askNumpy(const std::string& input)
{
    const zjx::testing::ScratchDir dir("deform_test");
    const std::string script = dir.write("peer.py", kNumpy), in = dir.write("in", input);
    const std::string out
        = zjx::testing::tool_output("/usr/bin/python3 " + script + " < " + in + " 2>&1");
    std::vector<std::vector<double>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        std::vector<double> row;
        for (double v; values >> v;)
            row.push_back(v);
        if (row.size() != 3) {
            ADD_FAILURE() << "numpy said:\n" << out;
            return {};
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(DeformMeshTest, PinnedPushedAndDraggedStepsMatchNumpy)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-numpy");
    std::string script = sheet("d");
    std::string peer;
    for (const std::string& a : kSheet)
        peer += a + " ";
    peer += "\n";
    auto op = [&](const std::string& method, const std::string& word,
                  const std::vector<std::string>& args) {
        script += invoke("d", method, args);
        peer += word;
        for (const std::string& a : args)
            peer += " " + a;
        peer += "\n";
    };
    op("setFixUpControlVertex", "pin", {"0", "-100", "-50", "0"});
    op("setFixUpControlVertex", "pin", {"4", "32767", "-50", "32767"});
    for (int i = 5; i < 15; i++)
        op("setForceControlVertex", "force", {std::to_string(i), "0.5", "-2", std::to_string(-i)});
    op("makeConstraint", "make", {"90", "40"});
    for (int s = 0; s < 12; s++) {
        op("moveConstraint", "move", {std::to_string(90 + 4 * s), std::to_string(40 + 3 * s)});
        op("physicsOperation", "step", {});
    }
    run(script);
    VZ3DDeformMesh* d = deform("d");
    ASSERT_NE(d, nullptr);
    const auto want = askNumpy(peer);
    ASSERT_EQ(size_t(15 + 121), want.size());
    const float* p = d->particles.positions;
    for (int i = 0; i < 15; i++)
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(want[size_t(i)][size_t(a)], p[i * 3 + a], 2e-3) << "particle " << i;
    EXPECT_EQ(-100, p[0]) << "the pinned corner stays";
    EXPECT_EQ(-50, p[1]);
    EXPECT_EQ(-50, p[4 * 3 + 1]) << "a pinned y alone";
    EXPECT_GT(p[14 * 3], 100) << "the dragged corner followed the grab";
    for (int i = 0; i < 121; i++)
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(want[size_t(15 + i)][size_t(a)], d->positions[i * 3 + a], 2e-3)
                << "surface point " << i;
}

} // namespace
