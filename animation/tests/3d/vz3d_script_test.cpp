// The package "vz3d" and its math classes through scripts: the package tree and its flags, the
// configuration switch, the classes' constructors, properties and methods with the numbers they
// give (read back from the objects the scripts leave in the root's variables), and calls on the
// wrong class or with unusable arguments, which change nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "VZ3DCamera.h"
#include "VZ3DLight.h"
#include "VZ3DMaterial.h"
#include "VZ3DRenderNode.h"
#include "VZ3DScene.h"
#include "VZ3DMesh.h"
#include "VZ3DScript.h"
#include "script/script_fixture.h"
#include "script/script_text.h"

namespace {

using namespace script_text;

// Kept as text because the helpers splice their arguments into assembler source. Half of it goes
// into sine and cosine in fromAxisAngle, so the digits given are enough for results compared to
// within 1e-6.
const std::string kPi = "3.14159265358979";
// The same angle for expected values worked out in C++, such as sin(pi / 8) for a half-way slerp.
constexpr float kPiF = 3.14159265358979f;

// Gives the code that leaves two values on the stack, the subpackage object and the class name
// above it. It stops short of reading the class so that the caller can choose what follows:
// newmethod to construct, callmethod to call it plainly, or getmember to reach the class object
// and its constants.
std::string packageClass3d(const std::string& cls)
{
    // Whole names are compared except for cameras, where rfind at position 0 is a prefix test, so
    // "Camera" and "Camera3DDisplay" both lead to "camera". A name that matches nothing falls
    // through to "geom", so a class from a new subpackage needs its own branch here or the lookup
    // goes to the wrong object.
    const std::string package = cls == "Scene" ? "scene"
        : cls == "RenderNode"                  ? "node"
        : cls == "Material"                    ? "material"
        : cls == "Light"                       ? "light"
        : cls == "Mesh"                        ? "mesh"
        : cls.rfind("Camera", 0) == 0          ? "camera"
                                               : "geom";
    // For "Vector3" this reads the variable vz3d, then its member geom, and pushes the text
    // "Vector3" on top, the order in which newmethod and callmethod take object and name.
    return "push \"vz3d\"\ngetvariable\npush \"" + package + "\"\ngetmember\npush \"" + cls
        + "\"\n";
}
// Does the same lookup as packageClass3d, so it is not limited to geometry: make() passes "Mesh",
// "Light" and "Scene" through it too.
std::string geomClass(const std::string& cls) { return packageClass3d(cls); }

// name = new vz3d.geom.CLASS(args...)
std::string make(
    const std::string& name, const std::string& cls, std::vector<std::string> args = {})
{
    // The variable's name is pushed first and lies beneath everything else until the new object
    // lands directly above it, which is the pair setvariable takes. Arguments come before the
    // class reference because newmethod takes the name, the object, the count and then the
    // arguments from the top down.
    return "push \"" + name + "\"\n" + pushArgs(args) + geomClass(cls) + "newmethod\nsetvariable\n";
}

// name.method(args...) with its result dropped.
std::string invoke(
    const std::string& name, const std::string& method, std::vector<std::string> args = {})
{
    // A call leaves one value on the stack even if the method has nothing to return. Without the
    // pop these values would pile up through the long scripts below and could end up beneath a
    // later call as stray operands.
    return call(name, method, args) + "pop\n";
}

// Bridges the two sides of each test: a script builds and changes objects under variable names,
// and these helpers find the same objects from C++ and read their native fields. State lasts from
// one runNow to the next within a test, so later scripts can use the variables of earlier ones.
class Vz3dScriptTest : public ScriptTest {
protected:
    // Returns null if there is no root, no such variable, or the variable holds something other
    // than an object. No reference is added here, so the pointer is good for as long as a script
    // variable or another owner holds the object; a test that outlives that must take its own
    // reference.
    HNObject* object(const char* name)
    {
        HNVariable* v = root() != nullptr
            ? HNVariablePool_findVariable(root()->members, name, false)
            : nullptr;
        return v != nullptr && HNValue_isObject(v->value) ? HNValue_object(v->value) : nullptr;
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. For a null
    // vector it returns an empty list, which expectNear then rejects by its size instead of
    // reading through the pointer.
    std::vector<float> vector(const char* name)
    {
        HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(object(name));
        EXPECT_NE(v, nullptr) << name;
        return v != nullptr ? std::vector<float>{v->x, v->y, v->z} : std::vector<float>{};
    }
    // Components come in the order x, y, z, w, so the identity reads {0, 0, 0, 1} in the
    // expectations.
    std::vector<float> quaternion(const char* name)
    {
        HNObjectVZ3DQuaternion* q = HNObjectVZ3DQuaternion_of(object(name));
        EXPECT_NE(q, nullptr) << name;
        return q != nullptr ? std::vector<float>{q->x, q->y, q->z, q->w} : std::vector<float>{};
    }
    // Hands out the script object's own matrix and not a copy, so the elements and the identity
    // flag read through it are those left by the latest script.
    VZ3DMatrix3D* matrix(const char* name)
    {
        VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(object(name));
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    // Compares element by element within an absolute tolerance. The size check comes first so that
    // the loop cannot index past a shorter result; being an ASSERT in a helper, it leaves this
    // function and the calling test goes on.
    void expectNear(const std::vector<float>& want, const std::vector<float>& got, const char* what,
        float tolerance = 1e-6f)
    {
        ASSERT_EQ(want.size(), got.size()) << what;
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_NEAR(want[i], got[i], tolerance) << what << " [" << i << "]";
    }
};

TEST_F(Vz3dScriptTest, PackageTreeFlagsAndConfiguration)
{
    const std::string vz3d = "push \"vz3d\"\ngetvariable\n";
    const std::string global = vz3d + "push \"Global\"\ngetmember\n";
    const std::string forIn = "enumerate2\nnext:\npushduplicate\npush null\nequals2\nif done"
        + std::to_string(0) + "\ntrace\njump next\ndone0:\npop\n";
    // Lists an object's enumerable names, one trace line each. enumerate2 leaves a null below the
    // names, so the loop copies the top value, compares it with null, and either traces the name
    // away or jumps out and pops the null. The number n goes into the labels because several
    // listings share one script, where equal labels would clash.
    auto listing = [&](const std::string& object, int n) {
        const std::string id = std::to_string(n);
        return object + "enumerate2\nnext" + id + ":\npushduplicate\npush null\nequals2\nif done"
            + id + "\ntrace\njump next" + id + "\ndone" + id + ":\npop\n";
    };
    (void)forIn;
    // The steps follow one another on purpose: the listings come before anything is written, then
    // an overwrite and a delete of "scene" are tried before its type is read, and setConfig comes
    // last so that the host can look at its effect once the script has ended.
    const std::string script = vz3d + "typeof\ntrace\n"
        + listing(vz3d, 1) // nothing: every member has flags 7
        + listing(vz3d + "push \"geom\"\ngetmember\n", 2)
        + listing(geomClass("Vector3") + "getmember\npush \"prototype\"\ngetmember\n", 3)
        + listing(global, 4) // USE_MULTISCENE only
        + vz3d + "push \"scene\"\npush 5\nsetmember\n" + vz3d + "push \"scene\"\ndelete\npop\n"
        + vz3d + "push \"scene\"\ngetmember\ntypeof\ntrace\n" + global
        + "push \"USE_MULTISCENE\"\ngetmember\ntrace\n" + global
        + "push \"USE_MULTISCENE\"\npush 5\nsetmember\n" + global
        + "push \"USE_MULTISCENE\"\ngetmember\ntrace\n"
        // A class called without new makes nothing.
        + "push 3, 2, 1, 3\n" + geomClass("Vector3") + "callmethod\ntypeof\ntrace\n" + "push 1, 1\n"
        + global + "push \"setConfig\"\ncallmethod\npop\n";
    // Six results: vz3d is an object; the first three listings print nothing and the fourth one
    // name; "scene" is still an object after being set to 5 and deleted; USE_MULTISCENE reads 1
    // and then 5, so unlike "scene" it can be written; Vector3 called as a plain function gives
    // undefined.
    EXPECT_EQ(joined(run(script)), "object|USE_MULTISCENE|object|1|5|undefined");
    // Set by the setConfig call at the end of the script, whose "push 1, 1" is the value 1
    // followed by an argument count of 1.
    EXPECT_EQ(1, player->config3D);
    // Two calls in a row: one argument of 6.7, then a count of 0. Had the second call read a
    // missing argument as 0 or undefined, the 6 from the first would be lost.
    runNow("push 6.7, 1\n" + global + "push \"setConfig\"\ncallmethod\npop\npush 0\n" + global
        + "push \"setConfig\"\ncallmethod\npop\n");
    EXPECT_EQ(6, player->config3D) << "integer of the value; no argument changes nothing";
    // The package members the other classes fill are there, in their order.
    EXPECT_EQ(joined(runNow(listing(vz3d, 5) + vz3d + "push \"mesh\"\ngetmember\ntypeof\ntrace\n"
                  + vz3d + "push \"light\"\ngetmember\ntypeof\ntrace\n")),
        "object|object");
}

// The package is made when a script first names it (in any case before version 7), not by
// the machine's other lookups, and the global object lists it where a build at open puts it:
// after the global object's own entries and before the globals scripts add, whether they were
// added before or after it was reached.
TEST_F(Vz3dScriptTest, ThePackageIsMadeWhenNamedAndListedInItsPlace)
{
    const std::string global = "push \"_global\"\ngetvariable\n";
    const std::string addMine = global + "push \"mine\", 1\nsetmember\n";
    // Names the package in capitals to show that the lookup which creates it ignores case in a
    // version 6 movie. Reading the type of geom proves that the tree was built and not just an
    // empty object.
    const std::string reach
        = "push \"VZ3D\"\ngetvariable\npush \"geom\"\ngetmember\ntypeof\ntrace\n";
    // The entries of the global object are normally hidden from enumeration, so ASSetPropFlags is
    // called on it first, with null in place of a list of names. The callfunction operands are
    // pushed last argument first: 0, null, the object, then the count 3.
    const std::string list = "push 0, null\n" + global
        + "push 3, \"ASSetPropFlags\"\ncallfunction\npop\n" + global
        + "enumerate2\nnext:\npushduplicate\npush null\nequals2\nif done\ntrace\njump next\n"
          "done:\npop\n";
    // Repeats two kinds of lookup that must not trigger the build: a name that exists and one that
    // does not. Forty rounds make any object created per lookup show up in the count.
    std::string lookups;
    for (int i = 0; i < 40; ++i)
        lookups += "push \"Math\"\ngetvariable\npop\npush \"nothing\"\ngetvariable\npop\n";
    // One listing for each order of events, kept outside the loop because the player that produced
    // it is closed at the end of its round.
    std::vector<std::vector<std::string>> listings;
    for (const bool reachFirst : {true, false}) {
        SCOPED_TRACE(reachFirst ? "reached first" : "added first");
        // Starts each round with an empty version 6 movie, so the package has not been named yet
        // and "VZ3D" can match in capitals.
        run("", 6);
        // The machine's object count is the witness for the build: it must stay equal through the
        // unrelated lookups and jump once the package is named.
        const uint32_t atOpen = player->vm.objectCount;
        EXPECT_TRUE(runNow(lookups).empty());
        EXPECT_EQ(player->vm.objectCount, atOpen) << "other names leave the package unmade";
        // addMine prints nothing, so in either order the single line "object" comes from reach.
        std::vector<std::string> lines = runNow(reachFirst ? reach + addMine : addMine + reach);
        EXPECT_EQ(lines, std::vector<std::string>{"object"});
        // A lower bound and not an exact count, so that adding a class to the package does not
        // break the test.
        EXPECT_GT(player->vm.objectCount, atOpen + 50);
        listings.push_back(runNow(list));
        hn_player_close(player);
    }
    const auto& names = listings[0];
    // Gives the position of a name, or names.size() if it is absent. The bound checked on
    // at("vz3d") + 1 therefore catches both a missing package and one in last place before names
    // is indexed with it.
    const auto at = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    // Newest first: the script's global, ..., the package, then "Selection", the last entry the
    // global object's own build makes before its extensions add theirs.
    ASSERT_LT(at("vz3d") + 1, static_cast<std::ptrdiff_t>(names.size()));
    EXPECT_EQ(at("mine"), 0);
    EXPECT_EQ(names[at("vz3d") + 1], "Selection") << testing::PrintToString(names);
    // With "mine" added before or after the package was made, the order has to come out the same,
    // so the late build must insert its entry in the middle and not at the newest end.
    EXPECT_EQ(listings[1], listings[0]);
}

// Covers the arithmetic of Vector3. The object a method is called on is the destination:
// sum.add(b, c) stores b + c in sum and leaves b and c alone, which is why the same two operands
// can serve several calls.
TEST_F(Vz3dScriptTest, Vector3)
{
    // "kept" starts with recognisable values and then receives two unusable calls, one with a
    // Quaternion as second operand and one with the second operand missing. If either wrote even
    // one component, the 7, 8, 9 checked below would change.
    run(make("a", "Vector3", {"1", "2"}) + make("b", "Vector3", {"1", "2", "3"})
        + make("c", "Vector3", {"-2", "0.5", "4"}) + make("sum", "Vector3")
        + invoke("sum", "add", {"b", "c"}) + make("diff", "Vector3")
        + invoke("diff", "sub", {"b", "c"}) + make("x", "Vector3")
        + invoke("x", "cross", {"b", "c"}) + make("n", "Vector3", {"3", "0", "4"})
        + invoke("n", "normalize") + make("z", "Vector3") + invoke("z", "normalize")
        + make("big", "Vector3", {"1", "0", "0"}) + invoke("big", "mul", {"1000000"})
        + invoke("big", "mul", {"1000000"}) + make("q", "Quaternion")
        + make("kept", "Vector3", {"7", "8", "9"}) + invoke("kept", "add", {"b", "q"})
        + invoke("kept", "add", {"b"}));
    // The constructor takes all three numbers or none: with two it falls back to zeros and does
    // not give (1, 2, 0).
    expectNear({0, 0, 0}, vector("a"), "two arguments are not three");
    expectNear({1, 2, 3}, vector("b"), "constructed");
    expectNear({-1, 2.5f, 7}, vector("sum"), "add");
    expectNear({3, 1.5f, -1}, vector("diff"), "sub");
    // Spelled out as the cross product formula for (1, 2, 3) and (-2, 0.5, 4), which comes to
    // (6.5, -10, 4.5). Swapped operands would flip each sign.
    expectNear({2 * 4 - 3 * 0.5f, 3 * -2 - 1 * 4, 1 * 0.5f - 2 * -2}, vector("x"), "cross");
    expectNear({0.6f, 0, 0.8f}, vector("n"), "normalize");
    // Dividing by a length of 0 would give NaN, so normalize has to treat the zero vector apart.
    expectNear({0, 0, 0}, vector("z"), "a zero vector stays zero");
    // Compared exactly with the stored float: 1 times 1000000 twice is 1e12 rounded once to a
    // float. The script-side reading of the same component is checked separately below.
    EXPECT_EQ(1e12f, vector("big")[0]);
    expectNear({7, 8, 9}, vector("kept"), "a Quaternion operand or a missing one changes nothing");
    // In order: 1 * -2 + 2 * 0.5 + 3 * 4 = 11; the length 1 after normalising; 1 + 4 + 9 = 14;
    // big.x, which a script reads as Infinity although the field holds 1e12; undefined for a dot
    // product with a Quaternion; and a written component read back.
    EXPECT_EQ(joined(runNow(call("b", "dot", {"c"}) + trace + call("n", "length", {}) + trace
                  + call("b", "squaredLength", {}) + trace + get("big", "x") + trace
                  + call("b", "dot", {"q"}) + trace + set("b", "y", "push 0.5\n") + get("b", "y")
                  + trace)),
        "11|1|14|Infinity|undefined|0.5");
}

// A text becomes a float through a double: the text is read to the nearest double, which is
// then rounded to a float. Both texts lie just off a point halfway between two floats and read
// as that very point in double precision, so the tie goes to the float with an even last bit
// (1, and 1 + 2^-22), not to the float nearest the text (1 + 2^-23 both times).
TEST_F(Vz3dScriptTest, TextReadsAsADoubleRoundedToAFloat)
{
    // The inner quotes make the arguments texts and not number literals, so the conversion under
    // test is the machine's own. The first lies just above 1 + 2^-24, the second just below 1 + 3
    // * 2^-24, and 0.5 is exact as a control.
    run(make("t", "Vector3",
        {"\"1.0000000596046447753906251\"", "\"1.00000017881393432617187499\"", "\"0.5\""}));
    const std::vector<float> t = vector("t");
    // An assertion, since the lines below index the list and it is empty if the object was not
    // found.
    ASSERT_EQ(t.size(), 3u);
    // Exact comparison matters from here on: the right and wrong answers differ by one float step
    // of 2^-23, far less than the tolerance used elsewhere.
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1], 1.0f + 0x1p-22f);
    EXPECT_EQ(t[2], 0.5f);
}

// Covers Quaternion in the same style, with the called object as destination, except that
// toRotationMatrix writes to the Matrix3D passed to it. Several objects feed later steps, so the
// order of the script counts: "quarter" must exist before "half" is interpolated, and "mat" must
// be filled before "back" reads it.
TEST_F(Vz3dScriptTest, Quaternion)
{
    // The starting values are chosen to expose a call that does nothing. "m" begins as four nines,
    // so reading the identity proves that mul wrote it, and "axis" has length 2, so the turns come
    // out right only if fromAxisAngle normalises it.
    run(make("id", "Quaternion") + make("three", "Quaternion", {"1", "2", "3"})
        + make("c", "Quaternion", {"1", "2", "3", "4"}) + invoke("c", "conjugate")
        + make("m", "Quaternion", {"9", "9", "9", "9"}) + invoke("m", "mul", {"id", "id"})
        + make("i", "Quaternion", {"1", "0", "0", "0"})
        + make("j", "Quaternion", {"0", "1", "0", "0"}) + make("k", "Quaternion")
        + invoke("k", "mul", {"i", "j"}) + make("ii", "Quaternion")
        + invoke("ii", "mul", {"i", "i"}) + make("axis", "Vector3", {"0", "0", "2"})
        + make("turn", "Quaternion") + invoke("turn", "fromAxisAngle", {"axis", kPi})
        + make("quarter", "Quaternion")
        + invoke("quarter", "fromAxisAngle", {"axis", "1.5707963267949"})
        + make("half", "Quaternion") + invoke("half", "slerp", {"id", "quarter", "0.5"})
        + make("z", "Quaternion", {"0", "0", "0", "0"}) + invoke("z", "normalize")
        + make("u", "Quaternion", {"0", "3", "0", "4"}) + invoke("u", "normalize")
        + make("mat", "Matrix3D") + invoke("turn", "toRotationMatrix", {"mat"})
        + make("back", "Quaternion") + invoke("back", "fromRotationMatrix", {"mat"})
        + make("wrong", "Quaternion", {"1", "1", "1", "1"})
        + invoke("wrong", "slerp", {"axis", "id", "0.5"}));
    expectNear({0, 0, 0, 1}, quaternion("id"), "default");
    expectNear({0, 0, 0, 1}, quaternion("three"), "three arguments are not four");
    expectNear({-1, -2, -3, 4}, quaternion("c"), "conjugate");
    expectNear({0, 0, 0, 1}, quaternion("m"), "identity times identity");
    expectNear({0, 0, 1, 0}, quaternion("k"), "i j = k");
    expectNear({0, 0, 0, -1}, quaternion("ii"), "i i = -1");
    // An angle a about z gives (0, 0, sin(a / 2), cos(a / 2)). For pi that is (0, 0, 1, 0), and
    // for the quarter turn below both parts are the square root of one half.
    expectNear({0, 0, 1, 0}, quaternion("turn"), "half a turn about z, the axis normalised");
    const float h = std::sqrt(0.5f);
    // Half way from no turn to a quarter turn is a turn of pi / 4, whose half angle is pi / 8. A
    // plain average of the components without normalising would be too short.
    expectNear(
        {0, 0, std::sin(kPiF / 8), std::cos(kPiF / 8)}, quaternion("half"), "slerp half way");
    expectNear({0, 0, h, h}, quaternion("quarter"), "a quarter turn");
    expectNear({0, 0, 0, 0}, quaternion("z"), "a zero quaternion stays zero");
    expectNear({0, 0.6f, 0, 0.8f}, quaternion("u"), "normalize");
    // A Matrix3D carries a flag saying that it is the identity, and other methods skip work when
    // it is set. Writing a rotation into the matrix has to clear it, or the new elements would be
    // ignored later.
    EXPECT_EQ(0, matrix("mat")->identity);
    EXPECT_NEAR(-1.0f, matrix("mat")->matrix.m[0], 1e-6f);
    // A half turn is the awkward case for the way back: w is 0 and the diagonal is -1, -1, 1, so a
    // formula that divides by w cannot be used and the largest diagonal element has to lead.
    expectNear({0, 0, 1, 0}, quaternion("back"), "from the matrix it gave");
    expectNear({1, 1, 1, 1}, quaternion("wrong"), "slerp of a Vector3");
    // The length of (0, 0.6, 0, 0.8) is 1, and c, now conjugated, gives 1 + 4 + 9 + 16 = 30. The
    // extra 1 lies directly beneath the arguments of a slerp called with two, where a third would
    // be; the method must go by the count and not pick it up. The final pop removes it.
    EXPECT_EQ(joined(runNow(call("u", "magnitude", {}) + trace + call("c", "dot", {"c"}) + trace
                  + "push 1\n" + call("wrong", "slerp", {"id", "id"}) + trace + "pop\n")),
        "1|30|undefined");
}

// Covers the bounding box: its empty state, its transform and its overlap test. Bounds are set one
// property at a time because the two-argument constructor call leaves the box in its empty state.
TEST_F(Vz3dScriptTest, AABB)
{
    run(make("box", "AABB", {"1", "2"}) + make("id", "Matrix3D")
        + invoke("box", "transform", {"id"}) + make("b", "AABB") + set("b", "xmax", "push 1\n")
        + set("b", "ymax", "push 2\n") + set("b", "zmax", "push 3\n") + set("b", "xmin", "push 0\n")
        + set("b", "ymin", "push 0\n") + set("b", "zmin", "push 0\n")
        + make("z", "Vector3", {"0", "0", "1"}) + make("r", "Matrix3D")
        + invoke("r", "appendRotation", {"z", "1.5707963267949"})
        + invoke("b", "transform", {"r"}));
    HNObjectVZ3DAABB* box = HNObjectVZ3DAABB_of(object("box"));
    ASSERT_NE(box, nullptr);
    // An empty box has its minimum far above its maximum, so the first point added replaces both.
    // Transforming by a fresh, flagged identity must leave this inverted state as it is.
    EXPECT_EQ(1e8f, box->xmin);
    EXPECT_EQ(-1e8f, box->xmax);
    HNObjectVZ3DAABB* b = HNObjectVZ3DAABB_of(object("b"));
    ASSERT_NE(b, nullptr);
    // The box runs from the origin to (1, 2, 3). A quarter turn about z maps (x, y) to (-y, x), so
    // x now spans -2 to 0, y spans 0 to 1 and z is unchanged. The minimum and maximum have to be
    // found anew, as the turned corners swap roles.
    expectNear({-2, 0, 0, 0, 1, 3}, {b->xmin, b->ymin, b->zmin, b->xmax, b->ymax, b->zmax},
        "the bounds of the turned box", 1e-6f);
    // Three boxes: u from 0 to 1 on each axis, t from 1 to 2, which touches u at the single corner
    // (1, 1, 1), and s, which shares the y and z ranges of u but starts at x = 1.5.
    const std::string boxes = make("u", "AABB") + set("u", "xmin", "push 0\n")
        + set("u", "ymin", "push 0\n") + set("u", "zmin", "push 0\n") + set("u", "xmax", "push 1\n")
        + set("u", "ymax", "push 1\n") + set("u", "zmax", "push 1\n") + make("t", "AABB")
        + set("t", "xmin", "push 1\n") + set("t", "ymin", "push 1\n") + set("t", "zmin", "push 1\n")
        + set("t", "xmax", "push 2\n") + set("t", "ymax", "push 2\n") + set("t", "zmax", "push 2\n")
        + make("s", "AABB") + set("s", "xmin", "push 1.5\n") + set("s", "ymin", "push 0\n")
        + set("s", "zmin", "push 0\n") + set("s", "xmax", "push 2\n") + set("s", "ymax", "push 1\n")
        + set("s", "zmax", "push 1\n");
    // Touching counts as intersecting, hence true for t. A gap on one axis is enough for false, as
    // with s. The Vector3 z is no box and gives undefined, which a script can tell from false.
    EXPECT_EQ(joined(runNow(boxes + call("u", "intersectAABB", {"t"}) + trace
                  + call("u", "intersectAABB", {"s"}) + trace + call("u", "intersectAABB", {"z"})
                  + trace)),
        "true|false|undefined");
}

// Covers Matrix3D: element names, the identity flag, the order in which transforms combine,
// inverse, transpose and decomposition. Points are column vectors and storage goes column by
// column, so _14 is m[12], and append puts the new transform after the existing ones while prepend
// puts it before them.
TEST_F(Vz3dScriptTest, Matrix3D)
{
    // mulVector3 takes the destination first and the source second. Sending the origin through the
    // matrix singles out the translation, since the 3 x 3 part contributes nothing.
    EXPECT_EQ(joined(run(make("m", "Matrix3D") + get("m", "_11") + trace + get("m", "_21") + trace
                  + get("m", "_44") + trace + set("m", "_14", "push 5\n") + make("o", "Vector3")
                  + make("p", "Vector3") + invoke("m", "mulVector3", {"p", "o"}))),
        "1|0|1");
    expectNear({5, 0, 0}, vector("p"), "_14 is the x translation");

    // Writes the 1 that _11 already holds. The flag follows the act of writing and not a
    // comparison of the elements, so a matrix may equal the identity without being flagged as
    // such.
    runNow(make("f", "Matrix3D") + set("f", "_11", "push 1\n"));
    EXPECT_EQ(0, matrix("f")->identity) << "an element setter clears the flag";
    runNow(invoke("f", "identity"));
    EXPECT_EQ(1, matrix("f")->identity);
    // Combining with a flagged identity changes nothing, the flag included.
    runNow(make("fresh", "Matrix3D") + make("keep", "Matrix3D")
        + invoke("keep", "append", {"fresh"}) + invoke("keep", "prepend", {"fresh"}));
    EXPECT_EQ(1, matrix("keep")->identity);

    // The origin is used as the probe because scaling it has no effect: a translation shows up
    // doubled if the scale is applied after it and unchanged if applied before.
    const std::string origin = make("o", "Vector3");
    // For a: 0 + 1 = 1, then times 2 gives 2. For b the translation is prepended last and so acts
    // first, giving 2 again. For c the scale is prepended last, acts on the origin first, and the
    // translation then gives 1.
    runNow(origin + make("a", "Matrix3D") + invoke("a", "appendTranslation", {"1", "0", "0"})
        + invoke("a", "appendScale", {"2", "2", "2"}) + make("pa", "Vector3")
        + invoke("a", "mulVector3", {"pa", "o"}) + make("b", "Matrix3D")
        + invoke("b", "prependScale", {"2", "2", "2"})
        + invoke("b", "prependTranslation", {"1", "0", "0"}) + make("pb", "Vector3")
        + invoke("b", "mulVector3", {"pb", "o"}) + make("c", "Matrix3D")
        + invoke("c", "prependTranslation", {"1", "0", "0"})
        + invoke("c", "prependScale", {"2", "2", "2"}) + make("pc", "Vector3")
        + invoke("c", "mulVector3", {"pc", "o"}));
    expectNear({2, 0, 0}, vector("pa"), "translate then scale, appended");
    expectNear({2, 0, 0}, vector("pb"), "prependTranslation after prependScale");
    expectNear({1, 0, 0}, vector("pc"), "prependScale after prependTranslation");

    // Both operands of the call on "w" have the wrong kind: the number 1 arrives as the axis and
    // the vector x as the angle, because the first argument is the one pushed last before the
    // count 2.
    runNow(make("z", "Vector3", {"0", "0", "1"}) + make("x", "Vector3", {"1", "0", "0"})
        + make("r", "Matrix3D") + invoke("r", "appendRotation", {"z", "1.5707963267949"})
        + make("px", "Vector3") + invoke("r", "mulVector3", {"px", "x"}) + make("g", "Matrix3D")
        + invoke("g", "appendRotation", {"z", "90"}) + make("w", "Matrix3D")
        + "push \"x\"\ngetvariable\npush 1, 2, \"w\"\ngetvariable\npush "
          "\"appendRotation\"\ncallmethod\npop\n"
        // Rotations after and before another transform: R M and M R.
        + make("rm", "Matrix3D") + invoke("rm", "appendTranslation", {"1", "2", "3"})
        + invoke("rm", "appendRotation", {"z", "1.5707963267949"}) + make("mr", "Matrix3D")
        + invoke("mr", "appendTranslation", {"1", "2", "3"})
        + invoke("mr", "prependRotation", {"z", "1.5707963267949"}) + make("pr", "Vector3")
        + invoke("rm", "mulVector3", {"pr", "x"}) + make("pm", "Vector3")
        + invoke("mr", "mulVector3", {"pm", "x"}));
    expectNear({0, 1, 0}, vector("px"), "a quarter turn about z");
    // The cosine of 90 radians is about -0.448, whereas 90 degrees would give 0, so this tells the
    // two units apart.
    EXPECT_NEAR(std::cos(90.0f), matrix("g")->matrix.m[0], 1e-6f) << "90 is taken as radians";
    EXPECT_EQ(1, matrix("w")->identity) << "a non-Vector3 axis changes nothing";
    // The point (1, 0, 0) is first moved to (2, 2, 3) and then turned to (-2, 2, 3). In the next
    // check it is first turned to (0, 1, 0) and then moved to (1, 3, 3).
    expectNear({-2, 2, 3}, vector("pr"), "R T x");
    expectNear({1, 3, 3}, vector("pm"), "T R x");

    // Scaling by 0.01 on each axis gives a determinant of 0.000001, which inverse treats as
    // singular although it is not exactly 0. "i3" starts as a scale by 3 so that a result of
    // identity shows it was overwritten.
    runNow(make("small", "Matrix3D") + invoke("small", "appendScale", {"0.01", "0.01", "0.01"})
        + make("s", "Matrix3D") + invoke("s", "appendScale", {"2", "2", "2"})
        + make("i1", "Matrix3D") + make("i2", "Matrix3D") + make("i3", "Matrix3D")
        + make("fresh", "Matrix3D") + invoke("i3", "appendScale", {"3", "3", "3"}));
    EXPECT_EQ(joined(runNow(call("i1", "inverse", {"small"}) + trace + call("i2", "inverse", {"s"})
                  + trace + call("i3", "inverse", {"fresh"}) + trace)),
        "false|true|true");
    // After a failed inverse the target still reads 1 in its first element but is no longer
    // flagged as the identity, so callers must go by the returned false and not by the flag.
    EXPECT_EQ(0, matrix("i1")->identity);
    EXPECT_EQ(1.0f, matrix("i1")->matrix.m[0]);
    EXPECT_EQ(0.5f, matrix("i2")->matrix.m[0]);
    // m[10] is the z scale and m[15] the corner element: the inverse halves the former and has to
    // leave the latter at 1.
    EXPECT_EQ(0.5f, matrix("i2")->matrix.m[10]);
    EXPECT_EQ(1.0f, matrix("i2")->matrix.m[15]);
    EXPECT_EQ(1, matrix("i3")->identity) << "the inverse of a flagged identity";

    // A general matrix times its inverse is the identity; transpose swaps the elements.
    std::string general = make("gm", "Matrix3D");
    // Listed in storage order, a column at a time, so the translation (4, -2, 1) is in the last
    // four. Zeros in _41, _42 and _43 and a 1 in _44 keep the matrix affine.
    const float values[16] = {2, 1, 0, 0, -1, 3, 0.5f, 0, 0.25f, 0, 1.5f, 0, 4, -2, 1, 1};
    // Paired by index with values: the row digit runs fastest, matching the column-wise storage.
    const char* names[16] = {"_11", "_21", "_31", "_41", "_12", "_22", "_32", "_42", "_13", "_23",
        "_33", "_43", "_14", "_24", "_34", "_44"};
    // std::to_string writes six decimals, which represents these values exactly, so the transpose
    // can be compared with EXPECT_EQ below.
    for (int e = 0; e < 16; e++)
        general += set("gm", names[e], "push " + std::to_string(values[e]) + "\n");
    // The transpose is made on a copy because transpose works in place and gm is still needed for
    // the product with its inverse.
    runNow(general + make("inv", "Matrix3D") + invoke("inv", "inverse", {"gm"})
        + make("t", "Matrix3D") + invoke("t", "copy", {"gm"}) + invoke("t", "transpose"));
    YLMatrix4 product;
    product.mul(&matrix("gm")->matrix, &matrix("inv")->matrix);
    for (int e = 0; e < 16; e++) {
        // Elements 0, 5, 10 and 15 are the diagonal, which e % 5 == 0 picks out.
        EXPECT_NEAR(e % 5 == 0 ? 1.0f : 0.0f, product.m[e], 1e-5f) << e;
        // Swaps row and column in the index: for e = 4, row 0 of column 1, it reads values[1] = 1,
        // the element _21 of gm.
        EXPECT_EQ(values[(e % 4) * 4 + e / 4], matrix("t")->matrix.m[e]) << e;
    }

    // decomposeAffine: a new matrix gives the identity's parts; a turned and scaled one its own.
    runNow(make("d", "Matrix3D") + make("sc", "Vector3", {"9", "9", "9"})
        + make("ro", "Quaternion", {"9", "9", "9", "9"}) + make("tr", "Vector3", {"9", "9", "9"})
        + invoke("d", "decomposeAffine", {"sc", "ro", "tr"}) + make("e", "Matrix3D")
        + invoke("e", "appendScale", {"2", "1", "1"})
        + invoke("e", "appendRotation", {"z", "1.5707963267949"})
        + invoke("e", "appendTranslation", {"5", "6", "7"}) + make("sc2", "Vector3")
        + make("ro2", "Quaternion") + make("tr2", "Vector3")
        + invoke("e", "decomposeAffine", {"sc2", "ro2", "tr2"}));
    // The three targets started as nines, so these values prove that decomposeAffine writes its
    // outputs even for a matrix still flagged as the identity.
    expectNear({1, 1, 1}, vector("sc"), "identity scale");
    expectNear({0, 0, 0, 1}, quaternion("ro"), "identity rotation");
    expectNear({0, 0, 0}, vector("tr"), "identity translation");
    expectNear({2, 1, 1}, vector("sc2"), "scale", 1e-5f);
    const float h = std::sqrt(0.5f);
    // The sign of z is opposite to what fromAxisAngle gives for the same turn, (0, 0, h, h). Code
    // that passes rotations between the two methods has to take this conjugate into account.
    expectNear(
        {0, 0, -h, h}, quaternion("ro2"), "the quarter turn in the quaternion pairing", 1e-5f);
    expectNear({5, 6, 7}, vector("tr2"), "translation");
}

// Covers the record that blends two matrices. setFrom and setTo store the ends and interpolate(t,
// target) writes the mixture, leaving the ends in place so that one record can be asked for
// several values of t, as is done with "j".
TEST_F(Vz3dScriptTest, Matrix3DInterpolation)
{
    // "j" is given an end but no start, which stands for the identity. Its end mirrors x with a
    // scale of -2, so the determinant is negative and the decomposition has to keep that sign for
    // the matrix to come back.
    run(make("from", "Matrix3D") + make("to", "Matrix3D")
        + invoke("to", "appendTranslation", {"10", "0", "0"}) + make("i", "Matrix3DInterpolation")
        + invoke("i", "setFrom", {"from"}) + invoke("i", "setTo", {"to"}) + make("out", "Matrix3D")
        + invoke("i", "interpolate", {"0.5", "out"}) + make("mirror", "Matrix3D")
        + invoke("mirror", "appendScale", {"-2", "1", "1"}) + make("j", "Matrix3DInterpolation")
        + invoke("j", "setTo", {"mirror"}) + make("end", "Matrix3D")
        + invoke("j", "interpolate", {"1", "end"}) + make("start", "Matrix3D")
        + invoke("j", "interpolate", {"0", "start"}));
    const float* out = matrix("out")->matrix.m;
    EXPECT_EQ(0, matrix("out")->identity);
    // Half way between no translation and 10 along x. The loop after it checks that the other
    // columns stay those of the identity.
    EXPECT_FLOAT_EQ(5.0f, out[12]);
    for (int e = 0; e < 12; e++)
        EXPECT_NEAR(e % 5 == 0 ? 1.0f : 0.0f, out[e], 1e-6f) << e;
    // The mirrored end comes back at t = 1, the identity at t = 0 (an unset record).
    for (int e = 0; e < 16; e++) {
        EXPECT_NEAR(matrix("mirror")->matrix.m[e], matrix("end")->matrix.m[e], 1e-5f) << e;
        EXPECT_NEAR(e % 5 == 0 ? 1.0f : 0.0f, matrix("start")->matrix.m[e], 1e-6f) << e;
    }
}

// Covers the index storage of a mesh, whose width depends on the number of vertices. Sizes have to
// be set before faces, because setFaceVertices ignores a face number at or past the current count.
TEST_F(Vz3dScriptTest, MeshSizesIndicesAndBox)
{
    // The first setFaceVertices runs while the mesh has no faces and is ignored. With 256 vertices
    // the highest index is 255, which still fits in a byte; the index 300 does not, and face 2
    // lies past the two faces allotted.
    run(make("m", "Mesh") + make("box", "AABB") + invoke("m", "getAABB", {"box"})
        + invoke("m", "setFaceVertices", {"0", "1", "2", "3"})
        + invoke("m", "setNumberOfVertices", {"256"}) + invoke("m", "setNumberOfFaces", {"2"})
        + invoke("m", "setFaceVertices", {"0", "1", "2", "255"})
        + invoke("m", "setFaceVertices", {"1", "3", "300", "5"})
        + invoke("m", "setFaceVertices", {"2", "7", "7", "7"}));
    HNObjectVZ3DAABB* box = HNObjectVZ3DAABB_of(object("box"));
    ASSERT_NE(box, nullptr);
    // A mesh without positions reports the same inverted, empty box that a new AABB holds.
    EXPECT_EQ(1e8f, box->xmin);
    EXPECT_EQ(-1e8f, box->zmax);
    VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(object("m"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(1u, m->indexWidth) << "256 vertices take 8-bit indices";
    EXPECT_EQ(0x1401u, m->indexType);
    ASSERT_NE(m->indices, nullptr);
    // The indices are stored without a type, so indexWidth decides how they may be read: as bytes
    // here, as 16-bit values after the vertex count grows.
    const uint8_t* narrow = static_cast<const uint8_t*>(m->indices);
    EXPECT_EQ((std::vector<int>{1, 2, 255, 3, 300 & 0xff, 5}),
        (std::vector<int>{narrow[0], narrow[1], narrow[2], narrow[3], narrow[4], narrow[5]}))
        << "stored truncated to the width; a face past the count is ignored";
    // One vertex more makes 256 a possible index, which no longer fits in a byte, so the existing
    // indices have to be converted and not just reinterpreted.
    runNow(invoke("m", "setNumberOfVertices", {"257"}));
    EXPECT_EQ(2u, m->indexWidth);
    EXPECT_EQ(0x1403u, m->indexType);
    // Fetched again from the mesh because changing the width may replace the storage; the earlier
    // byte pointer must not be used from here on.
    const uint16_t* wide = static_cast<const uint16_t*>(m->indices);
    EXPECT_EQ(255, wide[2]) << "widened with the same values";
    // 300 was cut to 300 - 256 = 44 when it was stored in a byte. Widening keeps 44, as the
    // original value is gone.
    EXPECT_EQ(44, wide[4]);
    // The count is limited to 65536, the most vertices that 16-bit indices can address.
    runNow(invoke("m", "setNumberOfVertices", {"70000"}));
    EXPECT_EQ(65536u, m->vertexCount);
    // makeTangentSpace reports false on this mesh, which was given sizes and faces but no
    // positions, normals or texture coordinates. The AABB has no getNumberOfFaces of its own to
    // answer with, hence undefined.
    EXPECT_EQ(joined(runNow(call("m", "getNumberOfVertices", {}) + trace
                  + call("m", "getNumberOfFaces", {}) + trace + call("m", "makeTangentSpace", {})
                  + trace + call("box", "getNumberOfFaces", {}) + trace)),
        "65536|2|false|undefined");
}

// Follows a mesh with real vertices through tangents, bounding volumes, ray tests and transforms.
// The expected box, positions and rays all use the same quad, so its later move by (1, 2, 3) can
// be checked against the earlier figures.
TEST_F(Vz3dScriptTest, MeshPositionsTransformsAndTangents)
{
    // A unit quad in the z = 0 plane facing +z, its texture coordinates its x and y.
    std::string quad = make("m", "Mesh") + invoke("m", "setNumberOfVertices", {"4"})
        + invoke("m", "setNumberOfFaces", {"2"});
    // Counter-clockwise seen from +z, in agreement with the normals given to the vertices.
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
        const std::string n = std::to_string(i), x = std::to_string(corners[i][0]),
                          y = std::to_string(corners[i][1]);
        quad += invoke("m", "setVertexPosition", {n, x, y, "0"})
            + invoke("m", "setVertexUV", {n, x, y})
            + invoke("m", "setVertexNormal", {n, "0", "0", "1"});
    }
    // The two triangles share the diagonal from corner 0 to corner 2 and are wound the same way.
    quad += invoke("m", "setFaceVertices", {"0", "0", "1", "2"})
        + invoke("m", "setFaceVertices", {"1", "0", "2", "3"});
    quad += invoke("m", "setVertexPosition", {"9", "5", "5", "5"}); // past the vertices: ignored
    EXPECT_EQ(joined(run(quad + call("m", "makeTangentSpace", {}) + trace)), "true");
    VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(object("m"));
    ASSERT_NE(m, nullptr);
    // Tangents and binormals are packed three floats to a vertex. Since u grows with x, the
    // tangent is (1, 0, 0), and (0, 0, 1) x (1, 0, 0) gives the binormal (0, 1, 0).
    for (int i = 0; i < 4; i++) {
        expectNear({1, 0, 0}, {m->tangents[3 * i], m->tangents[3 * i + 1], m->tangents[3 * i + 2]},
            "the tangent follows u");
        expectNear({0, 1, 0},
            {m->binormals[3 * i], m->binormals[3 * i + 1], m->binormals[3 * i + 2]},
            "the binormal is n x t");
    }
    // Also shows that the ignored vertex 9 at (5, 5, 5) did not stretch the box.
    expectNear({0, 0, 0, 1, 1, 0},
        {m->boxMin[0], m->boxMin[1], m->boxMin[2], m->boxMax[0], m->boxMax[1], m->boxMax[2]},
        "the box of the positions set");

    // Rays: from above the quad straight down it meets the quad at t = 1; a ray beside it
    // misses the sphere; with a second quad behind the origin the smaller (negative) t wins.
    float t = 0;
    // At (0.25, 0.5) y is greater than x, so the ray passes through the second triangle and the
    // test cannot stop at the first one.
    EXPECT_EQ(1, m->render_intersect(YLVector3{0.25f, 0.5f, 1}, YLVector3{0, 0, -1}, &t));
    EXPECT_FLOAT_EQ(1.0f, t);
    EXPECT_EQ(0, m->render_intersect(YLVector3{5, 5, 1}, YLVector3{0, 0, -1}, &t));
    // Comes from below, along the normal, so faces are hit from their back side as well. From z =
    // -2 with a unit direction the distance is 2.
    EXPECT_EQ(1, m->render_intersect(YLVector3{0.25f, 0.5f, -2}, YLVector3{0, 0, 1}, &t));
    EXPECT_FLOAT_EQ(2.0f, t);

    // transform changes the stored positions, so applying it twice adds up. The flagged identity
    // goes first and must leave everything alone; then one translation gives a total move of
    // exactly (1, 2, 3).
    runNow(make("id", "Matrix3D") + invoke("m", "transform", {"id"}) + make("move", "Matrix3D")
        + invoke("move", "appendTranslation", {"1", "2", "3"})
        + invoke("m", "transform", {"move"}));
    expectNear({1, 2, 3, 2, 3, 3},
        {m->boxMin[0], m->boxMin[1], m->boxMin[2], m->boxMax[0], m->boxMax[1], m->boxMax[2]},
        "the box moved once (the identity-marked matrix left it)");
    // Vertex 1 went from (1, 0, 0) to (2, 2, 3); its floats start at index 3.
    expectNear({2, 2, 3}, {m->positions[3], m->positions[4], m->positions[5]}, "a position moved");
    // The first ray moved along with the quad, from (0.25, 0.5, 1) to (1.25, 2.5, 4). A bounding
    // sphere left at the old place would reject it before a triangle is looked at.
    EXPECT_EQ(1, m->render_intersect(YLVector3{1.25f, 2.5f, 4}, YLVector3{0, 0, -1}, &t))
        << "the sphere follows the moved positions";

    // Reflection plane of a mesh lying in y = 0: the normal is y, the centre the mean.
    runNow(make("flat", "Mesh") + invoke("flat", "setNumberOfVertices", {"3"})
        + invoke("flat", "setVertexPosition", {"0", "0", "0", "0"})
        + invoke("flat", "setVertexPosition", {"1", "3", "0", "1"})
        + invoke("flat", "setVertexPosition", {"2", "0", "0", "2"}));
    VZ3DMesh* flat = HNObjectPV3DMesh_getVZ3DMesh(object("flat"));
    ASSERT_NE(flat, nullptr);
    // Called directly on the native mesh; planeMade records that the normal and centre now hold
    // values.
    flat->makeReflectionPlane();
    EXPECT_EQ(1, flat->planeMade);
    // Absolute values are compared because a plane has two opposite normals and the test accepts
    // either.
    expectNear({0, 1, 0},
        {std::fabs(flat->planeNormal[0]), std::fabs(flat->planeNormal[1]),
            std::fabs(flat->planeNormal[2])},
        "the plane's normal");
    // The mean of the vertices (0, 0, 0), (3, 0, 1) and (0, 0, 2) is (1, 0, 1).
    expectNear(
        {1, 0, 1}, {flat->planeCentre[0], flat->planeCentre[1], flat->planeCentre[2]}, "the mean");
}

// A point through a projection matrix: its normalised device coordinates.
std::vector<float> project(const YLMatrix4& m, float x, float y, float z)
{
    const float* e = m.m;
    // The bottom row of the matrix in column-wise storage. For the perspective matrices below it
    // yields the depth along the view direction, for the orthographic ones 1. There is no check
    // for 0, so callers must not pass a point in the plane of the eye.
    const float w = e[3] * x + e[7] * y + e[11] * z + e[15];
    return {(e[0] * x + e[4] * y + e[8] * z + e[12]) / w,
        (e[1] * x + e[5] * y + e[9] * z + e[13]) / w,
        (e[2] * x + e[6] * y + e[10] * z + e[14]) / w};
}

// Covers the plain camera and its stereo variant, which keeps a second view and projection for the
// right eye. The same camera objects are reused throughout, so a check that "nothing changes"
// refers to the matrices left by the step before it.
TEST_F(Vz3dScriptTest, Cameras)
{
    run(make("c", "Camera") + make("s", "Camera3DDisplay")
        + make("eye", "Vector3", {"0", "0", "-10"}) + make("at", "Vector3")
        + make("up", "Vector3", {"0", "1", "0"}));
    VZ3DCamera* c = HNObjectVZ3DCamera_of(object("c"));
    VZ3DCamera3DDisplay* s = HNObjectVZ3DCamera3DDisplay_of(object("s"));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(s, nullptr);
    // The conversion tests the object's class: a plain camera is not accepted as a stereo one, so
    // the right-eye fields are not read from an object that lacks them.
    EXPECT_EQ(nullptr, HNObjectVZ3DCamera3DDisplay_of(object("c")));
    for (int e = 0; e < 16; e++) {
        EXPECT_EQ(e % 5 == 0 ? 1.0f : 0.0f, c->view.m[e]);
        EXPECT_EQ(e % 5 == 0 ? 1.0f : 0.0f, s->projection.m[e]);
        // The right view starts as all zeros, unlike the left one, so it is unusable until a
        // look-at has been made on the stereo camera.
        EXPECT_EQ(0.0f, s->rightView.m[e]);
    }
    // The stereo defaults are an eye separation of 40 and a focal length of 1200. The plain camera
    // has no such property and gives undefined.
    EXPECT_EQ(joined(runNow(get("s", "eyeSeparation") + trace + get("s", "focalLength") + trace
                  + get("c", "eyeSeparation") + trace)),
        "40|1200|undefined");

    runNow(invoke("c", "viewLookAt", {"eye", "at", "up"}));
    // The eye is at z = -10 and looks along +z, so the axes stay as they are and the world moves
    // by 10 along z. The values are listed row by row for the 3 x 3 part, followed by the
    // translation.
    expectNear({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 10},
        {c->view.m[0], c->view.m[4], c->view.m[8], c->view.m[1], c->view.m[5], c->view.m[9],
            c->view.m[2], c->view.m[6], c->view.m[10], c->view.m[12], c->view.m[13], c->view.m[14]},
        "left-handed look-at");
    EXPECT_EQ(-10.0f, c->eye[2]);
    runNow(invoke("c", "viewLookAtRH", {"eye", "at", "up"}));
    // A right-handed camera looks along its own -z, so x and z both change sign and the origin
    // lands at z = -10, in front of the camera.
    expectNear({-1, 0, 0, 0, 0, -1, -10},
        {c->view.m[0], c->view.m[4], c->view.m[8], c->view.m[2], c->view.m[6], c->view.m[10],
            c->view.m[14]},
        "right-handed look-at");
    // m[0] is -1 from the right-handed look-at. A left-handed look-at that went through would have
    // made it 1, so the check would notice a partial update.
    runNow(invoke("c", "viewLookAt", {"eye", "at", "c"}) + invoke("c", "setViewMatrix", {"eye"}));
    EXPECT_EQ(-1.0f, c->view.m[0]) << "a camera as up, a Vector3 as matrix: nothing changes";

    runNow(invoke("c", "projectionPerspectiveFov", {"1.5707963267949", "1", "1", "100"}));
    // The scale is 1 / tan(pi / 4) = 1. With near 1 and far 100, depth uses 100 / (100 - 1) and
    // -(1 * 100) / (100 - 1), which sends z = 1 to 0 and z = 100 to 1.
    expectNear({1, 1, 100.0f / 99, 1, -100.0f / 99},
        {c->projection.m[0], c->projection.m[5], c->projection.m[10], c->projection.m[11],
            c->projection.m[14]},
        "a quarter-turn field of view", 1e-6f);
    runNow(invoke("c", "projectionOrtho", {"-1", "1", "-1", "1", "0", "1"}));
    for (int e = 0; e < 16; e++)
        EXPECT_EQ(e % 5 == 0 ? 1.0f : 0.0f, c->projection.m[e]) << e;
    // The translation terms are negated sums that come out as -0. EXPECT_EQ takes -0 and 0 as
    // equal, so the sign bit needs a check of its own.
    EXPECT_TRUE(std::signbit(c->projection.m[12]) && std::signbit(c->projection.m[14]));

    // Depth n .. f goes to 0 .. 1, the bounds to -1 .. 1, both hands (right-handed cameras
    // look along -z).
    runNow(invoke("c", "projectionPerspective", {"-2", "3", "-1", "4", "2", "50"}));
    // The bounds apply at the near plane, z = 2, so its lower left corner goes straight to (-1,
    // -1, 0).
    expectNear({-1, -1, 0}, project(c->projection, -2, -1, 2), "the near corner", 1e-5f);
    // The view volume widens in proportion to depth: 50 / 2 = 25 times the near bounds gives x =
    // 75 and y = 100 at the far plane.
    expectNear(
        {1, 1, 1}, project(c->projection, 3 * 25.0f, 4 * 25.0f, 50), "the far corner", 1e-5f);
    runNow(invoke("c", "projectionPerspectiveRH", {"-2", "3", "-1", "4", "2", "50"}));
    expectNear(
        {-1, -1, 0}, project(c->projection, -2, -1, -2), "the near corner, right-handed", 1e-5f);
    expectNear(
        {1, 1, 1}, project(c->projection, 75, 100, -50), "the far corner, right-handed", 1e-5f);
    runNow(invoke("c", "projectionOrthoRH", {"-2", "3", "-1", "4", "2", "50"}));
    // Without perspective the bounds do not widen with depth, so (3, 4) is still the corner at the
    // far plane.
    expectNear({1, 1, 1}, project(c->projection, 3, 4, -50), "orthographic, right-handed", 1e-5f);

    // Stereo: bounds moved by +-(40 / 2) x 1 / 1200; eyes 20 to either side; the two views of
    // a point on the centre line at the focal length meet.
    runNow(make("e0", "Vector3") + make("ahead", "Vector3", {"0", "0", "1"})
        + invoke("s", "projectionPerspective", {"-1", "1", "-1", "1", "1", "5000"})
        + invoke("s", "viewLookAt", {"e0", "ahead", "up"}));
    // The shift of 20 / 1200 = 1/60 moves both side bounds of a frustum 2 wide, so the off-centre
    // term is 2 * (1/60) / 2 = 1/60, with opposite signs for the two eyes.
    EXPECT_NEAR(-1.0f / 60, s->projection.m[8], 1e-7f);
    EXPECT_NEAR(1.0f / 60, s->rightProjection.m[8], 1e-7f);
    // A view matrix moves the world against the eye, so an eye at -20 shows up as a translation of
    // +20.
    EXPECT_NEAR(20.0f, s->view.m[12], 1e-5f) << "the left eye at x = -20";
    EXPECT_NEAR(-20.0f, s->rightView.m[12], 1e-5f);
    EXPECT_EQ(0.0f, s->eye[0]) << "the eye between the eyes";
    // Multiplies projection by view, so the point goes through the view first, and then divides by
    // w.
    auto through
        = [](const YLMatrix4& view, const YLMatrix4& projection, float x, float y, float z) {
              YLMatrix4 both;
              both.mul(&projection, &view);
              return project(both, x, y, z);
          };
    // For the left eye x is 20 after the view, and the off-centre term adds -1200 / 60 = -20,
    // which gives 0. The right eye gets the same with the signs reversed.
    const auto left = through(s->view, s->projection, 0, 0, 1200);
    const auto right = through(s->rightView, s->rightProjection, 0, 0, 1200);
    EXPECT_NEAR(left[0], right[0], 1e-5f) << "the frusta meet at the focal length";
    const auto nearLeft = through(s->view, s->projection, 0, 0, 100);
    const auto nearRight = through(s->rightView, s->rightProjection, 0, 0, 100);
    // At depth 100 the left eye gets (20 - 100 / 60) / 100, about 0.183, and the right eye its
    // negative, a gap of about 0.37.
    EXPECT_GT(nearLeft[0], nearRight[0] + 0.1f) << "nearer points part between the eyes";
    // The second argument is the aspect ratio: 2 halves the horizontal scale to 0.5. The eyes
    // differ sideways and not in height, so the vertical off-centre term stays 0.
    runNow(invoke("s", "projectionPerspectiveFov", {"1.5707963267949", "2", "1", "100"}));
    EXPECT_EQ(0.0f, s->projection.m[9]);
    EXPECT_NEAR(0.5f, s->projection.m[0], 1e-6f);
    // The plain camera's projectionOrtho reaches the stereo camera through the prototype chain
    // and writes the left eye only.
    const YLMatrix4 rightBefore = s->rightProjection;
    runNow(invoke("s", "projectionOrtho", {"-1", "1", "-1", "1", "0", "1"}));
    EXPECT_EQ(1.0f, s->projection.m[0]);
    // Compares the bytes, so even a rewrite that changed a zero's sign in the right eye's matrix
    // would be noticed.
    EXPECT_EQ(0, std::memcmp(rightBefore.m, s->rightProjection.m, sizeof rightBefore.m));
    // The new separation and focal length are set before the projection is built again, which is
    // when they enter its bounds. With near 3 the shift is 5 * 3 / 600 = 0.025.
    runNow(set("s", "eyeSeparation", "push 10\n") + set("s", "focalLength", "push 600\n")
        + invoke("s", "projectionPerspective", {"-1", "1", "-1", "1", "3", "5000"}));
    EXPECT_NEAR(-(10.0f / 2) * 3 / 600, s->projection.m[8], 1e-7f);
}

// Covers receiver groups, then the values a light hands to the renderer for a given view. One
// light object is changed step by step, so each check depends on the position, type and cone set
// before it.
TEST_F(Vz3dScriptTest, Lights)
{
    // The class object itself, needed to read constants such as SPOT that belong to the class and
    // not to a light.
    const std::string lightClass = packageClass3d("Light") + "getmember\n";
    // Group numbers run from 0 to 7. Adding 3 twice lists it once, 8 is out of range, and 0 is
    // there from the start. Removing 3 works while removing 0 has no effect, which takes "0,3,7"
    // to "0,7".
    EXPECT_EQ(
        joined(run(make("l", "Light") + call("l", "getReceiverGroupID", {}) + trace
            + invoke("l", "addReceiverGroupID", {"3"}) + invoke("l", "addReceiverGroupID", {"3"})
            + invoke("l", "addReceiverGroupID", {"8"}) + invoke("l", "addReceiverGroupID", {"0"})
            + invoke("l", "addReceiverGroupID", {"7"}) + call("l", "getReceiverGroupID", {}) + trace
            + invoke("l", "removeReceiverGroupID", {"3"})
            + invoke("l", "removeReceiverGroupID", {"0"}) + call("l", "getReceiverGroupID", {})
            + trace + lightClass + "push \"SPOT\"\ngetmember\ntrace\n" + lightClass
            + "push \"POINT\"\ngetmember\ntrace\n")),
        "0|0,3,7|0,7|2|1");
    VZ3DLight* l = HNObjectVZ3DLight_of(object("l"));
    ASSERT_NE(l, nullptr);
    YLMatrix4 id;
    id.identity();
    VZ3DLightValues v;
    // values() works out the light as seen through the given view matrix and writes it to v; the
    // light keeps its own settings, so it can be asked again with another view.
    l->values(id, v);
    EXPECT_FALSE(v.positional) << "a new light is directional";
    expectNear({0, 0, 1}, {v.direction[0], v.direction[1], v.direction[2]}, "from +z");
    expectNear({1, 1, 1, 1, 0, 0, 0, 1},
        {v.diffuse[0], v.diffuse[1], v.diffuse[2], v.diffuse[3], v.ambient[0], v.ambient[1],
            v.ambient[2], v.ambient[3]},
        "white diffuse, no ambient");

    // For a directional light the position acts as a direction and is normalised, so (0, 0, 10)
    // gives (0, 0, 1). The second call has two arguments and must leave this position alone.
    runNow(invoke("l", "setPosition", {"0", "0", "10"}) + invoke("l", "setPosition", {"1", "1"}));
    l->values(id, v);
    expectNear({0, 0, 1}, {v.direction[0], v.direction[1], v.direction[2]}, "normalised");
    // The inverse transpose of a scale by 2 would shorten the vector to a half, so the result has
    // to be normalised after the transform and not just before it.
    YLMatrix4 scale = id;
    scale.m[0] = scale.m[5] = scale.m[10] = 2;
    l->values(scale, v);
    expectNear(
        {0, 0, 1}, {v.direction[0], v.direction[1], v.direction[2]}, "a unit vector under a scale");
    // Directions turn with the view (the inverse transpose of a rotation is the rotation) and a
    // shear carries them as normals: perpendicular to the sheared plane.
    runNow(invoke("l", "setPosition", {"1", "0", "0"}));
    YLMatrix4 turn;
    turn.rotateAxis(1.5707963f, YLVector3{0, 0, 1});
    l->values(turn, v);
    expectNear({0, 1, 0}, {v.direction[0], v.direction[1], v.direction[2]}, "turned with the view");
    YLMatrix4 shear = id;
    shear.m[4] = 1; // x' = x + y
    l->values(shear, v);
    const float h = std::sqrt(0.5f);
    // The inverse transpose of this shear maps (1, 0, 0) to (1, -1, 0), which is normalised to (h,
    // -h, 0). The plain matrix would have left (1, 0, 0) unchanged.
    expectNear({h, -h, 0}, {v.direction[0], v.direction[1], v.direction[2]},
        "the normal of the sheared plane");
    // A view whose 3 x 3 part has a determinant below 0.0005 in size leaves the direction as
    // it is; from 0.0005 on the inverse transpose of diag(1, 1, z) is diag(1, 1, 1 / z).
    runNow(invoke("l", "setPosition", {"0", "3", "4"}));
    // The values bracket the limit on both sides and with both signs, as the determinant of
    // diag(1, 1, z) is z itself and its absolute value is what counts.
    for (const float z : {0.0001f, 0.0004f, -0.0004f, 0.0006f, -0.0006f}) {
        YLMatrix4 flat = id;
        flat.m[10] = z;
        l->values(flat, v);
        const bool kept = std::fabs(z) < 0.0005f;
        // The stored (0, 3, 4) is (0, 0.6, 0.8) as a unit vector. Dividing its z by 0.0006 gives
        // about 1333, so after normalising the direction points almost entirely along z; a
        // negative z flips it.
        const float ez = 0.8f / z, len = std::sqrt(0.36f + ez * ez);
        const std::vector<float> want = kept ? std::vector<float>{0, 0.6f, 0.8f}
                                             : std::vector<float>{0, 0.6f / len, ez / len};
        expectNear(want, {v.direction[0], v.direction[1], v.direction[2]},
            kept ? "a near-singular view leaves it" : "the inverse transpose");
    }

    // Type 5 is neither POINT nor SPOT, yet the light counts as positional and not as a spot, so
    // an unlisted type behaves like a point light here.
    runNow(invoke("l", "setType", {"5"}) + invoke("l", "setAttenuationLinear", {"0.5"}));
    YLMatrix4 move = id;
    move.m[12] = 1;
    move.m[13] = 2;
    move.m[14] = 3;
    l->values(move, v);
    EXPECT_TRUE(v.positional);
    EXPECT_FALSE(v.spot);
    // A positional light keeps its position as a point: (0, 3, 4) plus the view's translation (1,
    // 2, 3), not normalised. A direction would have ignored the translation.
    expectNear({1, 5, 7}, {v.position[0], v.position[1], v.position[2]}, "eye-space position");
    expectNear({1, 0.5f, 0}, {v.attenuation[0], v.attenuation[1], v.attenuation[2]}, "attenuation");

    runNow(invoke("l", "setType", {"2"}));
    l->values(id, v);
    EXPECT_TRUE(v.spot);
    // values() hands out the cosine of the cone angle and not the angle: cos(180 degrees) = -1,
    // which takes in all directions.
    EXPECT_FLOAT_EQ(-1.0f, v.spotCutoff) << "the default cone, 180 degrees";
    runNow(invoke("l", "setSpotCutoff", {"0.785398163397448"})
        + invoke("l", "setSpotExponent", {"200"})
        + invoke("l", "setSpotDirection", {"0", "2", "0"}));
    l->values(id, v);
    // The script gives the angle in radians and the light stores it in degrees: 0.7853... becomes
    // 45, and the value handed out is its cosine.
    EXPECT_NEAR(45.0f, l->spotCutoff, 1e-5f);
    EXPECT_NEAR(0.70710677f, v.spotCutoff, 1e-7f);
    // The exponent 200 is limited to 128.
    EXPECT_EQ(128.0f, v.spotExponent);
    // The spot direction keeps its length of 2, unlike the direction of a directional light.
    expectNear(
        {0, 2, 0}, {v.spotDirection[0], v.spotDirection[1], v.spotDirection[2]}, "as stored");
}

// name = new flash.display.BitmapData(w, h, transparent)
std::string bitmap(const std::string& name, const std::string& transparent)
{
    // Same stack order as make(), with flash.display in place of a vz3d subpackage. The tests look
    // at transparency alone, so a fixed size of 4 x 4 is enough.
    return "push \"" + name + "\"\n" + pushArgs({"4", "4", transparent})
        + "push \"flash\"\ngetvariable\npush \"display\"\ngetmember\npush "
          "\"BitmapData\"\nnewmethod\n"
          "setvariable\n";
}

// Covers a material's defaults, its setters and its hold on a texture, ending with isOpaque, which
// depends on both the texture and the alpha of the colour and decides the list a node is drawn
// from.
TEST_F(Vz3dScriptTest, Materials)
{
    const std::string cls = packageClass3d("Material") + "getmember\n";
    EXPECT_EQ(
        joined(run(make("m", "Material") + cls + "push \"WRAP_MIRRORED_REPEAT\"\ngetmember\ntrace\n"
            + cls + "push \"FILTER_NEAREST\"\ngetmember\ntrace\n" + get("m", "useLight") + trace
            + get("m", "reflectionAlpha") + trace + get("m", "texture") + trace)),
        "2|1|true|0.5|null");
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(object("m"));
    ASSERT_NE(m, nullptr);
    expectNear({0.8f, 0.8f, 0.8f, 1, 0.2f, 0.2f, 0.2f, 1},
        {m->diffuse[0], m->diffuse[1], m->diffuse[2], m->diffuse[3], m->ambient[0], m->ambient[1],
            m->ambient[2], m->ambient[3]},
        "defaults");
    // Mixes calls that must be ignored, limited or stored as given: setColor needs four numbers,
    // the exponent 500 is cut to 128, and the wrap mode 7 is kept without a range check.
    runNow(invoke("m", "setColor", {"1", "0", "0"}) + invoke("m", "setSpecularExponent", {"500"})
        + set("m", "wrapMode", "push 7\n") + set("m", "minFilter", "push 2\n")
        + invoke("m", "setEmissiveColor", {"0.5", "0.25", "0", "1"}));
    expectNear({1, 1, 1, 1}, {m->color[0], m->color[1], m->color[2], m->color[3]},
        "three arguments change nothing");
    EXPECT_EQ(128.0f, m->specularExponent);
    EXPECT_EQ(7, m->wrapMode);
    EXPECT_EQ(2, m->minFilter);
    expectNear({0.5f, 0.25f, 0, 1},
        {m->emissive[0], m->emissive[1], m->emissive[2], m->emissive[3]}, "emissive");
    // The exponent is limited at the lower end as well, to 0.
    runNow(invoke("m", "setSpecularExponent", {"-3"}));
    EXPECT_EQ(0.0f, m->specularExponent);

    // Textures: an opaque BitmapData keeps the material opaque, a transparent one does not; a
    // number empties the texture and drops the reference.
    runNow(bitmap("opaque", "false") + bitmap("clear", "true")
        + set("m", "texture", "push \"opaque\"\ngetvariable\n"));
    ASSERT_NE(m->texture, nullptr);
    EXPECT_TRUE(m->isOpaque());
    HNObject* opaque = object("opaque");
    // Counted while both the script variable and the material hold the bitmap, so giving the
    // material another texture must lower it by exactly one.
    const int32_t held = opaque->refCount;
    EXPECT_EQ(joined(runNow(set("m", "texture", "push \"clear\"\ngetvariable\n")
                  + get("m", "texture") + "push \"clear\"\ngetvariable\nequals2\ntrace\n")),
        "true");
    // The variable still holds the bitmap, which is why its count may be read after the material
    // let go.
    EXPECT_EQ(held - 1, opaque->refCount) << "the old texture's reference dropped";
    EXPECT_FALSE(m->isOpaque());
    // A value that is not a bitmap clears the texture instead of being ignored, unlike the wrong
    // arguments to setColor.
    runNow(set("m", "texture", "push 5\n"));
    EXPECT_EQ(nullptr, m->texture);
    // No texture is set any more, so the alpha of 0.5 alone is what makes the material count as
    // blended.
    runNow(invoke("m", "setColor", {"1", "1", "1", "0.5"}));
    EXPECT_FALSE(m->isOpaque());
}

// Covers the node tree with its rules for adding and removing, a node's properties, and the
// collection of nodes that refer to each other. The calls form one sequence, and most answers
// depend on the tree left by those before.
TEST_F(Vz3dScriptTest, RenderNodeTrees)
{
    // A node has one parent at a time, so c cannot take b while a holds it. isChild looks through
    // all levels, as c is below b and still counts for a, but deleteChild handles direct children.
    // Even after b has left a, c cannot take it, since b is c's parent. Indexes 1 and -1 are out
    // of range and give null.
    EXPECT_EQ(joined(run(make("a", "RenderNode") + make("b", "RenderNode") + make("c", "RenderNode")
                  + make("m", "Mesh") + call("a", "addChild", {"b"}) + trace
                  + call("c", "addChild", {"b"}) + trace + call("b", "addChild", {"c"}) + trace
                  + call("c", "addChild", {"a"}) + trace + call("a", "addChild", {"a"}) + trace
                  + call("a", "addChild", {"m"}) + trace + call("a", "getChildCount", {}) + trace
                  + call("a", "isChild", {"c"}) + trace + call("c", "isChild", {"a"}) + trace
                  + call("a", "deleteChild", {"c"}) + trace + call("c", "getParent", {})
                  + "push \"b\"\ngetvariable\nequals2\ntrace\n" + call("a", "deleteChild", {"b"})
                  + trace + call("c", "addChild", {"b"}) + trace + call("a", "addChild", {"b"})
                  + trace + call("b", "getParent", {}) + "push \"a\"\ngetvariable\nequals2\ntrace\n"
                  + call("a", "getChild", {"0"}) + "push \"b\"\ngetvariable\nequals2\ntrace\n"
                  + call("a", "getChild", {"1"}) + trace + call("a", "getChild", {"-1"}) + trace)),
        "true|false|true|false|false|false|1|true|false|false|true|true|false|true|true|true|null|"
        "null");
    // a -> b -> c is the tree: c may not take a or b (cycles), a not itself; deleting c from a
    // (not its child) leaves c's parent b; after b left a, a takes it back.
    EXPECT_EQ(joined(runNow(make("n", "RenderNode") + get("n", "lightGroupID") + trace
                  + set("n", "lightGroupID", "push 5\n") + set("n", "lightGroupID", "push 8\n")
                  + set("n", "lightGroupID", "push -1\n") + get("n", "lightGroupID") + trace
                  + get("n", "visible") + trace + set("n", "mesh", "push \"m\"\ngetvariable\n")
                  + get("n", "mesh") + "push \"m\"\ngetvariable\nequals2\ntrace\n"
                  + set("n", "mesh", "push \"a\"\ngetvariable\n") + get("n", "mesh") + trace
                  + make("g", "Matrix3D") + invoke("n", "getGlobalTransform", {"g"})
                  + get("g", "_11") + trace + get("g", "_44") + trace)),
        "0|5|false|true|null|0|0");
    // The node has not been through a render pass, so its global transform is still all zeros, as
    // the two elements traced above show. Copying it clears the flag, or g would wrongly pass for
    // an identity.
    EXPECT_EQ(0, matrix("g")->identity);

    // Two nodes that mirror each other, no longer reachable, go at the next collection.
    runNow(make("p", "RenderNode") + make("q", "RenderNode")
        + invoke("p", "addReflectionNode", {"q"}) + invoke("q", "addReflectionNode", {"p"}));
    HNObject* p = object("p");
    ASSERT_NE(p, nullptr);
    // Keeps p readable after the collection; without this reference the count and the reflections
    // below would be read from freed memory.
    HNObject_ref(p);
    const int32_t before = p->refCount;
    // Overwriting the variables takes away the scripts' references. p then has two owners left,
    // the test and q's reflection list, which plain reference counting cannot resolve for the
    // pair.
    runNow("push \"p\"\npush null\nsetvariable\npush \"q\"\npush null\nsetvariable\n");
    EXPECT_EQ(before - 1, p->refCount);
    HNScript_collect(&player->vm);
    EXPECT_EQ(1, p->refCount) << "the cycle is unlinked: only this test's reference is left";
    // The collector breaks the cycle by emptying the lists, so p is intact but no longer points to
    // q.
    EXPECT_EQ(0, HNObjectVZ3DRenderNode_of(p)->reflections.count);
    // Gives up the test's reference, the last one, and with it p.
    HNObject_unref(p);
}

// The render-array pass: global transforms down the tree, keys in clip space, opaque nodes
// front to back and blended ones back to front; picking through the transforms.
TEST_F(Vz3dScriptTest, RenderArraysAndPicking)
{
    // A triangle around the z axis, shared by the four nodes, so that a ray along the axis passes
    // through each of them. "solid" and "glass" differ in alpha, which sends their nodes to
    // different lists.
    std::string script = make("quad", "Mesh") + invoke("quad", "setNumberOfVertices", {"3"})
        + invoke("quad", "setVertexPosition", {"0", "-1", "-1", "0"})
        + invoke("quad", "setVertexPosition", {"1", "1", "-1", "0"})
        + invoke("quad", "setVertexPosition", {"2", "0", "1", "0"}) + make("solid", "Material")
        + make("glass", "Material") + invoke("glass", "setColor", {"1", "1", "1", "0.5"})
        + make("root", "RenderNode") + set("root", "visible", "push true\n");
    // Depths for n0 to n3. The first two nodes are solid and the last two glass, and neither pair
    // is added in its expected drawing order: solid should come out as n1, n0 and glass as n2, n3.
    const int depths[4] = {5, 2, 9, 7};
    for (int i = 0; i < 4; i++) {
        const std::string n = "n" + std::to_string(i), m = "m" + std::to_string(i);
        script += make(n, "RenderNode") + make(m, "Matrix3D")
            + invoke(m, "appendTranslation", {"0", "0", std::to_string(depths[i])})
            + set(n, "matrix", "push \"" + m + "\"\ngetvariable\n")
            + set(n, "mesh", "push \"quad\"\ngetvariable\n")
            + set(n, "material",
                "push \"" + std::string(i < 2 ? "solid" : "glass") + "\"\ngetvariable\n")
            + set(n, "visible", "push true\n") + invoke("root", "addChild", {n});
    }
    // The root is moved by 100, so depths worked out from the local matrices alone would be off by
    // that much.
    script += make("up", "Matrix3D") + invoke("up", "appendTranslation", {"0", "0", "100"})
        + set("root", "matrix", "push \"up\"\ngetvariable\n");
    run(script);
    // In this test the local name hides the fixture's root(); object() is a member function and
    // still uses the latter.
    VZ3DRenderNode* root = HNObjectVZ3DRenderNode_of(object("root"));
    ASSERT_NE(root, nullptr);
    YLMatrix4 id;
    id.identity();
    // The order has to be the same for each of the three sorting methods, as the nodes lie one
    // behind the other without overlapping in depth.
    for (int method : {0, 1, 2}) {
        VZ3DRenderArray array;
        array.clear();
        array.initialize(player);
        // Walks the tree, stores each node's global transform and files the nodes with a mesh as
        // opaque or blended. It has to run before sort, which orders what it collected; finalize
        // ends each round.
        root->makeRenderArray(id, id, nullptr, array, method);
        array.sort(method);
        // Four entries in total: the root has no mesh and takes part through its transform alone.
        ASSERT_EQ(2, array.opaqueCount);
        ASSERT_EQ(2, array.blendedCount);
        // Turns a node pointer back into its number by looking up n0 to n3, or gives -1, so that a
        // failure shows which node was in the wrong place.
        auto nodeName = [&](VZ3DRenderNode* n) {
            for (int i = 0; i < 4; i++)
                if (n == HNObjectVZ3DRenderNode_of(object(("n" + std::to_string(i)).c_str())))
                    return i;
            return -1;
        };
        EXPECT_EQ(1, nodeName(array.opaque[0])) << "nearest first, method " << method;
        EXPECT_EQ(0, nodeName(array.opaque[1]));
        EXPECT_EQ(2, nodeName(array.blended[0])) << "farthest first, method " << method;
        EXPECT_EQ(3, nodeName(array.blended[1]));
        // The centre is checked for method 0 alone: 100 from the root plus 2 from n1. For the
        // other methods both sides are set to 0 and the check passes trivially.
        EXPECT_NEAR(
            method == 0 ? 102.0f : 0.0f, method == 0 ? array.opaque[0]->centre[2] : 0.0f, 1e-4f);
        array.finalize();
    }
    EXPECT_EQ(102.0f, HNObjectVZ3DRenderNode_of(object("n1"))->global.m[14]) << "parent x local";
    // The parent's transform applies after the child's: a child moved along x under a parent
    // turned a quarter about z ends on the y axis.
    runNow(make("turn", "Matrix3D") + make("zaxis", "Vector3", {"0", "0", "1"})
        + invoke("turn", "appendRotation", {"zaxis", "1.5707963267949"}) + make("along", "Matrix3D")
        + invoke("along", "appendTranslation", {"1", "0", "0"}) + make("parent", "RenderNode")
        + set("parent", "visible", "push true\n")
        + set("parent", "matrix", "push \"turn\"\ngetvariable\n") + make("child", "RenderNode")
        + set("child", "visible", "push true\n")
        + set("child", "matrix", "push \"along\"\ngetvariable\n")
        + invoke("parent", "addChild", {"child"}));
    {
        VZ3DRenderArray array;
        array.clear();
        array.initialize(player);
        // The pass is run for its effect on the nodes; the array is needed as an argument but its
        // contents are not looked at.
        HNObjectVZ3DRenderNode_of(object("parent"))->makeRenderArray(id, id, nullptr, array, 0);
        array.finalize();
        // The child's origin is moved to (1, 0, 0) and then turned by the parent to (0, 1, 0).
        // With the two applied the other way round it would stay on the x axis.
        const float* g = HNObjectVZ3DRenderNode_of(object("child"))->global.m;
        EXPECT_NEAR(0.0f, g[12], 1e-6f);
        EXPECT_NEAR(1.0f, g[13], 1e-6f);
    }

    // A ray down the z axis meets the nearest node; a hidden node is not picked.
    VZ3DRenderNode* hit = nullptr;
    float distance = 1e30f;
    // hit and distance are set anew before each of the two calls, so that the second pick cannot
    // inherit the answer of the first.
    root->intersectMesh(YLVector3{0, 0, 0}, YLVector3{0, 0, 1}, &hit, &distance);
    EXPECT_EQ(HNObjectVZ3DRenderNode_of(object("n1")), hit);
    // The ray starts at 0 with a unit direction, so the distance is the node's global depth, 100 +
    // 2.
    EXPECT_NEAR(102.0f, distance, 1e-3f);
    runNow(set("n1", "visible", "push false\n"));
    hit = nullptr;
    distance = 1e30f;
    root->intersectMesh(YLVector3{0, 0, 0}, YLVector3{0, 0, 1}, &hit, &distance);
    // With n1 hidden the next node along the ray is n0 at 100 + 5; the glass nodes are farther
    // away, at 107 and 109.
    EXPECT_EQ(HNObjectVZ3DRenderNode_of(object("n0")), hit);
    EXPECT_NEAR(105.0f, distance, 1e-3f);
}

// Covers the scene as the owner of lights and nodes, its viewport, the table of lights by group,
// and its link to the display node that shows it. The last part uses two scenes on one clip to
// show which of them is drawn and which are merely listed.
TEST_F(Vz3dScriptTest, SceneListsViewportAndContainer)
{
    std::string script = make("s", "Scene") + make("n", "RenderNode");
    // One light more than a scene takes, so the count traced below has to stop at 4.
    for (int i = 0; i < 5; i++)
        script += make("l" + std::to_string(i), "Light")
            + invoke("s", "addLight", {"l" + std::to_string(i)});
    // The same node is added twice and counted twice, and one delete removes one entry, leaving 1.
    // The setViewport call with three arguments is ignored, so xmax still reads the canvas width.
    script += invoke("s", "addRenderNode", {"n"}) + invoke("s", "addRenderNode", {"n"})
        + call("s", "getRenderNodeCount", {}) + trace + invoke("s", "deleteRenderNode", {"n"})
        + call("s", "getRenderNodeCount", {}) + trace + call("s", "getLightCount", {}) + trace
        + call("s", "getRenderNode", {"-1"}) + trace + call("s", "getRenderNode", {"1"}) + trace
        + call("s", "getLight", {"3"}) + "push \"l3\"\ngetvariable\nequals2\ntrace\n"
        + invoke("s", "setViewport", {"0", "0", "100"}) + get("s", "xmax") + trace
        + invoke("s", "setViewport", {"10", "20", "100", "50"}) + get("s", "xmin") + trace
        + get("s", "ymin") + trace + get("s", "xmax") + trace + get("s", "ymax") + trace
        + set("s", "xmax", "push 300\n") + get("s", "xmax") + trace + get("s", "container") + trace
        + call("s", "pickRenderNode", {"1", "2"}) + trace + packageClass3d("Scene")
        + "getmember\npush \"SORT_BY_BACK\"\ngetmember\ntrace\n";
    // setViewport takes a position and a size, while the properties give edges: 10 + 100 = 110 and
    // 20 + 50 = 70. Setting xmax to 300 is read back as such, and picking in a scene without a
    // container gives undefined.
    EXPECT_EQ(joined(run(script)),
        "2|1|4|null|null|true|" + std::to_string(player->core->display.canvas.width)
            + "|10|20|110|70|300|null|undefined|2");
    VZ3DScene* s = HNObjectVZ3DScene_of(object("s"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((std::vector<int32_t>{10, 20, 100, 50}),
        (std::vector<int32_t>{s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]}))
        << "setting xmax leaves the viewport";
    HNObject* fifth = object("l4");
    // The script variable holds the one reference, so the refused addLight did not keep one.
    EXPECT_EQ(1, fifth->refCount) << "the fifth light is not held";

    // Light groups: a light reaches group 0 and those it was given; at most 8 a group.
    runNow(invoke("l1", "addReceiverGroupID", {"3"}) + invoke("l2", "addReceiverGroupID", {"3"}));
    // Sorts the scene's lights into the receiver groups. It is a snapshot, so it has to be built
    // after the lights' groups are set.
    s->createLightGroupTable();
    // Group 0 holds the four lights of the scene; l4 was refused and does not appear. Group 3
    // holds l1 and l2 in the order they were added.
    EXPECT_EQ(4, s->groupCounts[0]);
    EXPECT_EQ(2, s->groupCounts[3]);
    EXPECT_EQ(HNObjectVZ3DLight_of(object("l1")), s->groups[3][0]);
    s->destroyLightGroupTable();
    // The counts go back to 0, so code that reads the table afterwards finds empty groups and not
    // stale light pointers.
    EXPECT_EQ(0, s->groupCounts[3]);

    // The root clip as container: kept, listed in its supplement, let go when replaced.
    EXPECT_EQ(joined(runNow(set("s", "container", "push \"_root\"\ngetvariable\n")
                  + get("s", "container") + "push \"_root\"\ngetvariable\nequals2\ntrace\n")),
        "true");
    ASSERT_NE(s->container, nullptr);
    ASSERT_NE(s->container->supplement, nullptr);
    // The clip's list is linked through the scene's own member "shown", so a scene has to leave
    // the list before it goes away.
    EXPECT_EQ(&s->shown, s->container->supplement->scenes3D);
    EXPECT_TRUE(s->render());
    // Being named as container puts a scene in the list; it takes a render to make it the one
    // displayed.
    EXPECT_EQ(&s->shown, s->container->supplement->display3D);
    // Saved because s gives up its container below, and the clip has to be examined after that.
    YLDisplayNode* node = s->container;
    runNow(make("t", "Scene") + set("t", "container", "push \"_root\"\ngetvariable\n")
        + invoke("t", "render"));
    VZ3DScene* t = HNObjectVZ3DScene_of(object("t"));
    EXPECT_EQ(&t->shown, node->supplement->display3D)
        << "the second scene's render replaces the first";
    runNow(invoke("s", "stopRender") + set("s", "container", "push 5\n"));
    // s was not the scene on display at that point, t was, so stopRender acts on the clip and not
    // on the caller's own drawing.
    EXPECT_EQ(nullptr, node->supplement->display3D)
        << "stopRender on either detaches the drawn one";
    // A value that is not a clip empties the container, as it does for a material's texture.
    EXPECT_EQ(nullptr, s->container);
    EXPECT_EQ(&t->shown, node->supplement->scenes3D) << "only t names the clip now";
}

} // namespace
