// The 3D extension's vectors, quaternions and matrices: the documented cases, and random inputs
// against numpy computing the same quantities its own way in double precision (rotations of
// points by quaternion products, Rodrigues' formula, the mirror of points, LAPACK's QR, the
// polar decomposition through the SVD, slerp through the quaternion logarithm).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "YLQuaternion.h"
#include "zjx/testing/tools.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Only the upper 3x3 diagonal is replaced; m[15] stays 1 from identity(). So diag(2, 3, 0) is
// still an affine matrix without translation, and only its 3x3 part is singular.
YLMatrix4 diag(float a, float b, float c)
{
    YLMatrix4 m;
    m.identity();
    m.m[0] = a;
    m.m[5] = b;
    m.m[10] = c;
    return m;
}

// The documented cases of the operations.
TEST(Math3D, DocumentedCases)
{
    // A zero vector has no direction, so normalize() must leave it at zero. Dividing by its length
    // would give NaN, which compares unequal to 0 and fails the check.
    YLVector3 zero{0, 0, 0};
    zero.normalize();
    EXPECT_EQ(0.0f, zero.x + zero.y + zero.z);
    YLVector3 v{3, 0, 4};
    v.normalize();
    EXPECT_FLOAT_EQ(0.6f, v.x);
    EXPECT_FLOAT_EQ(0.8f, v.z);

    YLMatrix4 m;
    YLQuaternion{0, 0, 0, 1}.toYLMatrix4(m);
    YLMatrix4 id;
    id.identity();
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(id.m[i], m.m[i]) << i;
    // A quaternion holds half the angle, so the sine and cosine of pi / 4 describe a quarter turn
    // about z. toYLMatrix4 puts -1 in m[1] and 1 in m[4], the transpose of what rotateAxis stores
    // for the same turn. Under mulColumnVec3 a quaternion's matrix therefore turns points the
    // opposite way, which is why the "turn" cases are compared with numpy's conjugate rotation.
    const float h = std::sin(kPi / 4);
    YLQuaternion{0, 0, h, std::cos(kPi / 4)}.toYLMatrix4(m);
    EXPECT_NEAR(-1.0f, m.m[1], 1e-6f);
    EXPECT_NEAR(1.0f, m.m[4], 1e-6f);

    YLQuaternion q{};
    q.fromYLMatrix4(id);
    EXPECT_EQ(0.0f, q.x);
    EXPECT_EQ(1.0f, q.w);
    // The 3x3 diagonal sums to -1 and m[15] adds 1, so 4w^2 is 0 and w cannot serve as a divisor.
    // The result has to come from the diagonal instead: a half turn about x, exactly (1, 0, 0, 0).
    q.fromYLMatrix4(diag(1, -1, -1)); // trace 0: the x branch
    EXPECT_EQ(1.0f, q.x);
    EXPECT_EQ(0.0f, q.y);
    EXPECT_EQ(0.0f, q.z);
    EXPECT_EQ(0.0f, q.w);
    // A unit quaternion with w below zero comes back negated.
    const float n = std::sqrt(0.48f * 0.48f + 0.6f * 0.6f + 0.64f * 0.64f + 0.1f * 0.1f);
    // The four squares sum to 1.01, so n is about 1.005 and w about -0.0995. q and -q give the
    // same matrix, so the sign is lost in toYLMatrix4, and the way back settles on the one with
    // positive w.
    const YLQuaternion unit{0.48f / n, -0.6f / n, 0.64f / n, -0.1f / n};
    unit.toYLMatrix4(m);
    q.fromYLMatrix4(m);
    EXPECT_NEAR(-unit.x, q.x, 1e-5f);
    EXPECT_NEAR(-unit.w, q.w, 1e-5f);

    const YLQuaternion a{0.5f, 0.5f, 0.5f, 0.5f}, minusA{-0.5f, -0.5f, -0.5f, -0.5f};
    // Both calls have a zero angle between their ends, where dividing by its sine would give NaN.
    // In the second the dot product is -1, so the start flips to -a, which equals minusA, and the
    // path stays at -0.5 throughout. The values of t below 0 and above 1 cover extrapolation.
    for (float t : {-0.5f, 0.0f, 0.3f, 1.0f, 2.0f}) {
        q.slerp(a, a, t);
        EXPECT_FLOAT_EQ(0.5f, q.x) << t;
        q.slerp(a, minusA, t);
        EXPECT_FLOAT_EQ(-0.5f, q.w) << t;
    }
    // The dot product with a is 2 * 0.5 * -0.707, about -0.707, so the shorter path needs one end
    // negated. At t = 0 the result shows which end that is: x is -0.5, so it is a and not b.
    const YLQuaternion b{0, 0, -h, -h};
    q.slerp(a, b, 0); // a . b < 0: the path starts at -a
    EXPECT_FLOAT_EQ(-0.5f, q.x);
    q = a;
    q.slerp(q, b, 0.25f); // this may be an argument
    EXPECT_TRUE(std::isfinite(q.x));

    m.rotateAxis(kPi / 2, YLVector3{0, 0, 1});
    YLVector3 p{1, 0, 0}, out{};
    m.mulColumnVec3(&out, &p);
    EXPECT_NEAR(0.0f, out.x, 1e-6f);
    EXPECT_NEAR(1.0f, out.y, 1e-6f);
    // With z = 2 the element z * z * (1 - c) + c becomes 4 * 0.235 + 0.765, about 1.705, where a
    // unit axis would give 1. Callers that want a pure rotation must normalise the axis first, as
    // the random cases below do.
    m.rotateAxis(0.7f, YLVector3{0, 0, 2}); // the axis is not normalised
    const float c = std::cos(0.7f);
    EXPECT_NEAR(c, m.m[0], 1e-6f);
    EXPECT_NEAR(c, m.m[5], 1e-6f);
    EXPECT_NEAR(4 * (1 - c) + c, m.m[10], 1e-6f);

    // The arguments are the plane's unit normal and then a point on it. The plane is y = 2, so y =
    // 5 lies 3 above it and lands at 5 - 2 * 3 = -1, while x and z are kept.
    m.reflection(YLVector3{0, 1, 0}, YLVector3{0, 2, 0});
    p = {1, 5, 1};
    m.mulColumnVec3(&out, &p);
    EXPECT_FLOAT_EQ(1.0f, out.x);
    EXPECT_FLOAT_EQ(-1.0f, out.y);
    EXPECT_FLOAT_EQ(1.0f, out.z);

    YLMatrix4 qm, rm;
    id.QRDecomposition(qm, rm);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(id.m[i], qm.m[i]) << i;
        EXPECT_EQ(id.m[i], rm.m[i]) << i;
    }
    // R's leading diagonal element is kept positive, so the sign of -2 has to move into Q: -1 * 2
    // gives -2 back.
    diag(-2, 1, 1).QRDecomposition(qm, rm);
    EXPECT_FLOAT_EQ(2.0f, rm.m[0]);
    EXPECT_FLOAT_EQ(-1.0f, qm.m[0]);
}

// The quaternion is compared component by component, so -q fails here although it is the same
// rotation; the expected sign is part of the check. f is a pure sign, 1 or -1, and is compared
// exactly.
void expect_parts(const _AffineParts& p, const float t[3], const YLQuaternion& q, const float k[3],
    float f, const char* what)
{
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(t[i], p.t[i], 1e-6f) << what;
        EXPECT_NEAR(k[i], p.k[i], 1e-5f) << what;
    }
    EXPECT_NEAR(q.x, p.q.x, 1e-5f) << what;
    EXPECT_NEAR(q.y, p.q.y, 1e-5f) << what;
    EXPECT_NEAR(q.z, p.q.z, 1e-5f) << what;
    EXPECT_NEAR(q.w, p.q.w, 1e-5f) << what;
    EXPECT_EQ(f, p.f) << what;
}

TEST(Math3D, DecompositionDocumentedCases)
{
    const float none[3] = {0, 0, 0}, ones[3] = {1, 1, 1};
    const YLQuaternion identity{0, 0, 0, 1};
    _AffineParts parts{};
    YLMatrix4 m = diag(1, 1, 1);
    YLMatrixGL_decomposeAffine(m, parts);
    expect_parts(parts, none, identity, ones, 1.0f, "identity");

    m.m[12] = 5;
    m.m[13] = 6;
    m.m[14] = 7;
    YLMatrixGL_decomposeAffine(m, parts);
    const float moved[3] = {5, 6, 7};
    expect_parts(parts, moved, identity, ones, 1.0f, "translation");

    // R diag(2, 1, 1), R the quarter turn about z carrying x to y.
    m = diag(0, 1, 1);
    m.m[1] = 2;
    m.m[4] = -1;
    m.m[5] = 0;
    const YLMatrix4 input = m;
    YLMatrixGL_decomposeAffine(m, parts);
    const float k2[3] = {2, 1, 1};
    const float h = std::sqrt(0.5f);
    // z is negative because toYLMatrix4 stores the transposed turn: -h is what yields a positive
    // m[1] and a negative m[4], as in the input.
    expect_parts(parts, none, YLQuaternion{0, 0, -h, h}, k2, 1.0f, "rotated scale");
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(input.m[i], m.m[i]) << "the input is not changed";

    // The determinant is negative, so f is -1 and the orthogonal factor diag(-1, 1, 1) is negated
    // into the proper rotation diag(1, -1, -1). That is a half turn about x, hence the quaternion
    // (1, 0, 0, 0), and the scales stay positive.
    YLMatrixGL_decomposeAffine(diag(-1, 1, 1), parts);
    expect_parts(parts, none, YLQuaternion{1, 0, 0, 0}, ones, -1.0f, "mirror");

    // With a zero scale the 3x3 part has no inverse and its orthogonal factor is not unique. The
    // expected answer is the identity rotation with the zero kept in k.
    YLMatrixGL_decomposeAffine(diag(2, 3, 0), parts);
    const float k230[3] = {2, 3, 0};
    expect_parts(parts, none, identity, k230, 1.0f, "singular");

    YLMatrix4 zero{};
    zero.m[15] = 1;
    YLMatrixGL_decomposeAffine(zero, parts);
    expect_parts(parts, none, identity, none, 1.0f, "zero");

    YLMatrix4 shear = diag(1, 1, 1);
    shear.m[4] = 1;
    YLMatrixGL_decomposeAffine(shear, parts);
    for (float k : parts.k)
        EXPECT_TRUE(std::isfinite(k));

    // polar_decomp leaves its matrix as it was and reports the determinant of its last pass
    // (of the nearly orthogonal factor).
    YLMatrix4 work = input, q, s;
    // The input's own determinant is 2, so the 1 expected here shows that the value returned
    // belongs to the orthogonal factor. What carries over from the input is the sign, as the
    // mirror below shows with -1.
    EXPECT_NEAR(1.0f, polar_decomp(work, q, s), 1e-5f);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(input.m[i], work.m[i]) << i;
    EXPECT_EQ(0.0f, polar_decomp(zero, q, s));
    // The stretch of a shear is symmetric to the bit, padded with the identity's last row.
    polar_decomp(shear, q, s);
    // The shear's stretch has off-diagonal elements of about 0.447, so this compares real values
    // and not just zeros. The comparison is exact: the two halves must hold the same floats, not
    // merely close ones.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(s.m[4 * r + c], s.m[4 * c + r]) << r << c;
    EXPECT_EQ(1.0f, s.m[15]);
    EXPECT_EQ(0.0f, s.m[12]);
    YLMatrix4 mirror = diag(-1, 1, 1);
    EXPECT_FLOAT_EQ(-1.0f, polar_decomp(mirror, q, s));
}

// numpy's side: each input line names a quantity and gives its inputs; each output line
// gives the expected floats.
const char* const kNumpy = R"PY(
import sys
import numpy as np

def qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw*bx + ax*bw + ay*bz - az*by, aw*by - ax*bz + ay*bw + az*bx,
                     aw*bz + ax*by - ay*bx + az*bw, aw*bw - ax*bx - ay*by - az*bz])

def conj(q):
    return np.array([-q[0], -q[1], -q[2], q[3]])

def turn(q, p):  # q p q*, the rotation of p by the unit quaternion q
    return qmul(qmul(q, np.array([p[0], p[1], p[2], 0.0])), conj(q))[:3]

def qlog(q):
    v, w = q[:3], q[3]
    n = np.linalg.norm(v)
    a = np.arctan2(n, w)
    return np.zeros(3) if n == 0 else v / n * a

def qexp(v):
    a = np.linalg.norm(v)
    return np.array([0, 0, 0, 1.0]) if a == 0 else np.concatenate([v / a * np.sin(a), [np.cos(a)]])

def emit(values):
    print(" ".join("%.9g" % x for x in np.ravel(values)))

for line in sys.stdin:
    f = line.split()
    kind, x = f[0], np.array([float(v) for v in f[1:]], dtype=np.float64)
    if kind == "normalize":
        emit(x / np.linalg.norm(x))
    elif kind == "turn":  # quaternion, point: the point turned by the conjugate rotation
        emit(turn(conj(x[:4]), x[4:7]))
    elif kind == "rotate":  # angle, unit axis: Rodrigues' matrix in storage order
        c, s, k = np.cos(x[0]), np.sin(x[0]), x[1:4]
        K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
        R = np.eye(4)
        R[:3, :3] = c * np.eye(3) + s * K + (1 - c) * np.outer(k, k)
        emit(R.T)
    elif kind == "mirror":  # normal, plane point, point
        n, p, q = x[0:3], x[3:6], x[6:9]
        emit(q - 2 * n * np.dot(n, q - p))
    elif kind == "slerp":  # a, b, t through the logarithm of a* b
        a, b, t = x[0:4], x[4:8], x[8]
        if np.dot(a, b) < 0:
            a = -a
        emit(qmul(a, qexp(t * qlog(qmul(conj(a), b)))))
    elif kind == "qr":  # 16 elements in storage order: R with non-negative diagonal
        A = x.reshape(4, 4).T
        Q, R = np.linalg.qr(A)
        d = np.sign(np.diag(R))
        d[d == 0] = 1
        emit((np.diag(d) @ R).T)
    elif kind == "polar":  # 16 elements: the orthogonal factor in storage order and diag(P)
        A = x.reshape(4, 4).T[:3, :3]
        U, S, Vt = np.linalg.svd(A)
        Q = U @ Vt
        P = Vt.T @ np.diag(S) @ Vt
        Q4 = np.eye(4)
        Q4[:3, :3] = Q
        emit(np.concatenate([Q4.T.ravel(), np.diag(P)]))
)PY";

// One request to numpy with the engine's answer to it. kind selects the script's branch, in holds
// the inputs in the order that branch unpacks them, and got must be flattened in the order the
// branch emits. Changing any of these means changing the script too.
struct Case {
    std::string kind;
    std::vector<float> in;
    std::vector<float> got;
};

// Nine significant digits are enough to restore a float exactly, so numpy starts from the same
// inputs as the engine. The leading space separates the first value from the kind before it.
std::string text(const std::vector<float>& v)
{
    std::ostringstream s;
    s.precision(9);
    for (float x : v)
        s << ' ' << x;
    return s.str();
}

// Each case's expected floats from numpy, in case order; empty when numpy could not run.
std::vector<std::vector<double>> ask_numpy(const std::vector<Case>& cases)
{
    // mkdtemp writes the generated name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/math3d_test.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return {};
    const std::string script = std::string(dir) + "/peer.py", input = std::string(dir) + "/in";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python is started.
    std::ofstream(script) << kNumpy;
    {
        // The enclosing block closes the stream, so the whole input is on disk before the command
        // reads it.
        std::ofstream in(input);
        for (const Case& c : cases)
            in << c.kind << text(c.in) << '\n';
    }
    const std::string out
        = zjx::testing::tool_output("/usr/bin/python3 " + script + " < " + input + " 2>&1");
    // rmdir removes only an empty directory, so both files have to go first.
    unlink(script.c_str());
    unlink(input.c_str());
    rmdir(dir);
    std::vector<std::vector<double>> expected;
    std::istringstream lines(out);
    // One row is kept per output line, even an empty one, because row i is later matched with case
    // i. Reading stops at the first word that is not a number, so a line of error text, merged in
    // by 2>&1, gives a short row.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        std::vector<double> row;
        for (double v; values >> v;)
            row.push_back(v);
        expected.push_back(row);
    }
    if (expected.size() != cases.size())
        ADD_FAILURE() << "numpy said:\n" << out;
    return expected;
}

std::vector<float> elements(const YLMatrix4& m) { return {m.m, m.m + 16}; }

// A rotation matrix from the quaternion pairing, for a uniformly drawn unit quaternion.
YLQuaternion random_unit(std::mt19937& rng)
{
    // Independent normal values have no preferred direction in four dimensions, so dividing by the
    // length spreads the quaternions evenly over the unit sphere. Uniform components would favour
    // the corners of a cube.
    std::normal_distribution<float> g;
    float q[4], n = 0;
    for (float& v : q) {
        v = g(rng);
        n += v * v;
    }
    n = std::sqrt(n);
    return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

// Each pass adds seven cases, one of each kind, so numpy answers 280 lines in a single run after
// the loop. Checks that need no reference, such as multiplying factors back together, are made
// inside the loop.
TEST(Math3D, RandomInputsAgainstNumpy)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-numpy");
    // The fixed seed repeats the same inputs on each run. All draws share this generator, so
    // adding or removing one changes every input after it.
    std::mt19937 rng(20261219);
    std::uniform_real_distribution<float> u(-4, 4), angle(-7, 7), scale(0.25f, 3);
    std::vector<Case> cases;
    for (int i = 0; i < 40; i++) {
        YLVector3 v{u(rng), u(rng), u(rng)};
        // The inputs are copied before normalize() overwrites v in place.
        Case c{"normalize", {v.x, v.y, v.z}, {}};
        v.normalize();
        c.got = {v.x, v.y, v.z};
        cases.push_back(c);

        const YLQuaternion q = random_unit(rng);
        YLMatrix4 m;
        q.toYLMatrix4(m);
        YLVector3 p{u(rng), u(rng), u(rng)}, out{};
        m.mulColumnVec3(&out, &p);
        cases.push_back({"turn", {q.x, q.y, q.z, q.w, p.x, p.y, p.z}, {out.x, out.y, out.z}});

        YLVector3 axis{u(rng), u(rng), u(rng)};
        axis.normalize();
        const float a = angle(rng);
        m.rotateAxis(a, axis);
        cases.push_back({"rotate", {a, axis.x, axis.y, axis.z}, elements(m)});

        YLVector3 n{u(rng), u(rng), u(rng)};
        n.normalize();
        const YLVector3 on{u(rng), u(rng), u(rng)};
        p = {u(rng), u(rng), u(rng)};
        m.reflection(n, on);
        m.mulColumnVec3(&out, &p);
        cases.push_back(
            {"mirror", {n.x, n.y, n.z, on.x, on.y, on.z, p.x, p.y, p.z}, {out.x, out.y, out.z}});

        const YLQuaternion b = random_unit(rng);
        const float t = std::uniform_real_distribution<float>(-0.5f, 1.5f)(rng);
        YLQuaternion s{};
        s.slerp(q, b, t);
        cases.push_back(
            {"slerp", {q.x, q.y, q.z, q.w, b.x, b.y, b.z, b.w, t}, {s.x, s.y, s.z, s.w}});

        YLMatrix4 g;
        for (float& e : g.m)
            e = u(rng);
        YLMatrix4 qm, rm;
        g.QRDecomposition(qm, rm);
        YLMatrix4 back;
        // numpy is asked only for R, so this product is what checks Q. The tolerance comes to
        // 3.2e-4 per element.
        back.mul(&qm, &rm);
        for (int e = 0; e < 16; e++)
            EXPECT_NEAR(g.m[e], back.m[e], 2e-5f * 16) << "q r gives the matrix back, " << e;
        // r's last diagonal element takes whatever sign the three reflections leave.
        std::vector<float> r = elements(rm);
        r[15] = std::fabs(r[15]);
        cases.push_back({"qr", elements(g), r});

        // An affine matrix: a rotation times a scale along the axes (negative ones too), or
        // a general one with shear.
        const YLQuaternion turnBy = random_unit(rng);
        YLMatrix4 rot;
        turnBy.toYLMatrix4(rot);
        // Every third pass makes the x scale negative, which gives a negative determinant and so
        // exercises f = -1.
        YLMatrix4 sc = diag(scale(rng) * (i % 3 == 0 ? -1 : 1), scale(rng), scale(rng));
        YLMatrix4 affine;
        affine.mul(&rot, &sc);
        if (i % 2 == 1)
            for (int e : {4, 8, 9})
                affine.m[e] += u(rng) * 0.25f;
        affine.m[12] = u(rng);
        affine.m[13] = u(rng);
        affine.m[14] = u(rng);
        _AffineParts parts{};
        YLMatrixGL_decomposeAffine(affine, parts);
        YLMatrix4 turned;
        parts.q.toYLMatrix4(turned);
        std::vector<float> got = elements(turned);
        // The loop ends at element 10, the last of the 3x3 part, so m[15] stays 1 as in numpy's
        // padded matrix even when f is -1.
        for (int e = 0; e < 11; e++)
            got[static_cast<size_t>(e)] *= parts.f; // f Q is the orthogonal factor
        got.push_back(parts.k[0]);
        got.push_back(parts.k[1]);
        got.push_back(parts.k[2]);
        cases.push_back({"polar", elements(affine), got});
        // k holds only the diagonal of the stretch. Shear adds off-diagonal terms that the parts
        // do not carry, so only the even passes can be rebuilt from them. For a scale of (-2, 1,
        // 1), f is -1 and k is (2, 1, 1); multiplying k by f undoes the sign already taken out of
        // the rotation.
        if (i % 2 == 0) { // no shear: the parts give the matrix back
            YLMatrix4 k = diag(parts.f * parts.k[0], parts.f * parts.k[1], parts.f * parts.k[2]);
            YLMatrix4 whole;
            whole.mul(&turned, &k);
            for (int e = 0; e < 12; e++)
                EXPECT_NEAR(affine.m[e], whole.m[e], 2e-5f * std::max(1.0f, std::fabs(affine.m[e])))
                    << "recomposed, element " << e;
            // Translation is expected to pass through the decomposition untouched, so it is
            // compared exactly.
            EXPECT_EQ(affine.m[12], parts.t[0]);
            EXPECT_EQ(affine.m[14], parts.t[2]);
        }
    }
    const auto expected = ask_numpy(cases);
    // This must stop the test on a mismatch, since the loop below indexes expected by case number.
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        // Polar factors of a sheared matrix meet numpy's to a few float steps of their size.
        const double tolerance = c.kind == "qr" ? 1e-4 : c.kind == "polar" ? 1e-4 : 2e-5;
        std::vector<double> want = expected[i];
        if (c.kind == "qr" && want.size() == 16)
            want[15] = std::fabs(want[15]);
        ASSERT_EQ(c.got.size(), want.size()) << c.kind << text(c.in);
        for (size_t j = 0; j < want.size(); j++) {
            // The tolerance is absolute up to a magnitude of 1 and relative above it. A "qr"
            // element of 5 may differ by 1e-4 * 5 * 4 = 2e-3.
            const double size = std::max(1.0, std::fabs(want[j]));
            EXPECT_NEAR(want[j], c.got[j], tolerance * size * 4)
                << c.kind << " element " << j << " of" << text(c.in);
        }
    }
}

// Rotations by half a turn have a trace of -1: each of the other three branches of
// fromYLMatrix4 gives them back. Turns close to half a turn (a trace just above 0) come back
// as q when w > 0 and as -q when w < 0, and decompose into matrices that give them back.
TEST(Math3D, HalfTurnsComeBackThroughEveryBranch)
{
    std::mt19937 rng(7);
    // With m[15] included the trace is 4w^2, here from 1e-6 to 0.0144. It is what remains after
    // elements near 1 cancel, so a small w is where float rounding weighs most on the recovered
    // quaternion.
    for (const float w : {5e-4f, -5e-4f, 2e-3f, -2e-3f, 0.02f, -0.04f, 0.06f}) {
        for (int i = 0; i < 20; i++) {
            const YLQuaternion r = random_unit(rng);
            // Scales the vector part to length sqrt(1 - w^2), so q is a unit quaternion with
            // exactly the chosen w.
            const float n = std::sqrt((1 - w * w) / (r.x * r.x + r.y * r.y + r.z * r.z));
            const YLQuaternion q{r.x * n, r.y * n, r.z * n, w};
            YLMatrix4 m;
            q.toYLMatrix4(m);
            YLQuaternion back{};
            back.fromYLMatrix4(m);
            const float sign = w > 0 ? 1.0f : -1.0f;
            EXPECT_NEAR(q.x, sign * back.x, 5e-5f) << w;
            EXPECT_NEAR(q.y, sign * back.y, 5e-5f) << w;
            EXPECT_NEAR(q.z, sign * back.z, 5e-5f) << w;
            EXPECT_NEAR(q.w, sign * back.w, 5e-5f) << w;
            _AffineParts parts{};
            YLMatrixGL_decomposeAffine(m, parts);
            // The matrices are compared here, not the quaternions, because q and -q give the same
            // matrix and either would be a right answer.
            YLMatrix4 again;
            parts.q.toYLMatrix4(again);
            for (int e = 0; e < 11; e++)
                EXPECT_NEAR(m.m[e], again.m[e], 1e-4f) << w << " element " << e;
        }
    }
    // Each axis is dominated by a different component, which makes a different diagonal element
    // the largest. For the first, x^2 is about 0.95 after normalising, so m[0] is about 0.90 while
    // the other two are below -0.9.
    for (const YLVector3 axis :
        {YLVector3{1, 0.1f, 0.2f}, YLVector3{0.1f, 1, 0.2f}, YLVector3{0.1f, 0.2f, 1}}) {
        YLVector3 a = axis;
        a.normalize();
        const YLQuaternion q{a.x, a.y, a.z, 0}; // half a turn about a
        YLMatrix4 m;
        q.toYLMatrix4(m);
        YLQuaternion back{};
        back.fromYLMatrix4(m);
        // With w = 0 there is no sign of w to choose between q and -q, and both are valid. The dot
        // product of the vector parts tells which one came back.
        const float sign = back.x * q.x + back.y * q.y + back.z * q.z >= 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(q.x, sign * back.x, 1e-5f);
        EXPECT_NEAR(q.y, sign * back.y, 1e-5f);
        EXPECT_NEAR(q.z, sign * back.z, 1e-5f);
        EXPECT_NEAR(0.0f, back.w, 1e-5f);
    }
}

} // namespace
