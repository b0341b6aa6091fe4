// The interpreter and the action operations through short scripts: conversions and
// operators against the values the runtime defines for each content version, control flow,
// variables and paths, functions, exceptions, and the runtime's own actions.
#include <algorithm>
#include <cstdlib>

#include "HNMovieLoad.h"
#include "script_fixture.h"

namespace {

TEST_F(ScriptTest, TracesWhatTheFrameComputes)
{
    EXPECT_EQ(run("push \"a\", 1, 2\nadd2\nstringadd\ntrace\n"), std::vector<std::string>{"a3"});
}

struct Expression {
    uint8_t version;
    const char* script; // leaves one value, which is traced
    const char* expected;
};

// Values the runtime defines for its operators and conversions, per content version.
const Expression kExpressions[] = {
    // Addition: numbers, strings and booleans.
    {7, "push 1, 2\nadd", "3"},
    {7, "push \"1\", 2\nadd2", "12"},
    {7, "push 2, true\nadd2", "3"},
    {4, "push \"2\", \"3\"\nadd", "5"},
    {7, "push 1.5, 2.25\nadd2", "3.75"},
    // Integer conversion of a text: strict from version 5.
    {4, "push \"1.5\", 0\nbitor", "1"},
    {5, "push \"1.5\", 0\nbitor", "0"},
    {7, "push -1.5\ntointeger", "-1"},
    {7, "push 2.5\ntointeger", "2"},
    {7, "push \"abc\"\ntonumber\ntointeger", "0"},
    {7, "push -1.5, 0\nbitor", "-2"},
    // Number texts per version: hexadecimal and octal from version 6, strict from 5.
    {6, "push \"0x1F\"\ntonumber", "31"},
    {5, "push \"0x1F\"\ntonumber", "NaN"},
    {4, "push \"0x1F\"\ntonumber", "0"},
    {6, "push \"010\"\ntonumber", "8"},
    {5, "push \"010\"\ntonumber", "10"},
    {6, "push \"09\"\ntonumber", "9"},
    {6, "push \"0X1F\"\ntonumber", "NaN"},
    {5, "push \" 12\"\ntonumber", "12"},
    {5, "push \"12 \"\ntonumber", "NaN"},
    {4, "push \"12 \"\ntonumber", "12"},
    {5, "push \"\"\ntonumber", "NaN"},
    {4, "push \"\"\ntonumber", "0"},
    {6, "push undefined\ntonumber", "0"},
    {7, "push undefined\ntonumber", "NaN"},
    // Modulo keeps the sign of the dividend; shifts take their count modulo 32.
    {7, "push -7, 3\nmodulo", "-1"},
    {7, "push 7, -3\nmodulo", "1"},
    {7, "push 7, 0\nmodulo", "NaN"},
    {7, "push 1, 33\nbitlshift", "2"},
    {7, "push 1, 32\nbitlshift", "1"},
    {7, "push -8, 1\nbitrshift", "-4"},
    {7, "push -1, 28\nbiturshift", "15"},
    // 32-bit wrap: integer results beyond 31 bits are boxed, not cut.
    {7, "push 1073741823, -1073741824\nsubtract", "2147483647"},
    {7, "push 1073741823\nincrement", "1073741824"},
    {7, "push 2147483647, 1\nbitor", "2147483647"},
    // Comparisons with NaN, undefined and strings.
    {7, "push 0, 0\ndivide\npushduplicate\nequals", "false"},
    {7, "push 0, 0\ndivide\npush 0\nless", "true"},
    {7, "push 0, 0\ndivide\npush 0\nless2", "undefined"},
    {7, "push undefined, 1\nless2", "undefined"},
    {6, "push undefined, 1\nless2", "true"},
    {7, "push \"b\", \"a\"\ngreater", "true"},
    {7, "push \"10\", \"9\"\nless2", "true"},
    {7, "push 10, \"9\"\nless2", "false"},
    // Equality per the runtime's rules.
    {7, "push undefined, null\nequals2", "true"},
    {7, "push \"1\", 1\nequals2", "true"},
    {7, "push true, 1\nequals2", "true"},
    {7, "push true, \"1\"\nequals2", "true"},
    {7, "push undefined, 0\nequals2", "false"},
    {7, "push 1, \"1\"\nstrictequals", "false"},
    {7, "push null, undefined\nstrictequals", "false"},
    {7, "push 2.0, 2\nstrictequals", "true"},
    // Booleans and their texts.
    {6, "push \"0\"\nnot\nnot", "false"},
    {7, "push \"0\"\nnot\nnot", "true"},
    {6, "push \"abc\"\nnot\nnot", "false"},
    {4, "push true\ntostring", "1"},
    {5, "push true\ntostring", "true"},
    {6, "push \"x\", undefined\nstringadd", "x"},
    {7, "push \"x\", undefined\nstringadd", "xundefined"},
    {7, "push 0, 0\ndivide\nnot", "true"},
    // Strings: characters per version, codes.
    {6, "push \"\\xC3\\xA9\"\nstringlength", "1"},
    {5, "push \"\\xC3\\xA9\"\nstringlength", "2"},
    {7, "push \"\"\nchartoascii", "0"},
    {6, "push \"\\xC3\\xA9\"\nchartoascii", "233"},
    {7, "push \"abcdef\", 2, 3\nstringextract", "bcd"},
    {7, "push \"abc\", \"abd\"\nstringless", "true"},
    {7, "push 65\nasciitochar", "A"},
    // typeof.
    {7, "push 1.5\ntypeof", "number"},
    {7, "push null\ntypeof", "null"},
    {7, "push \"Math\"\ngetvariable\ntypeof", "object"},
    {7, "push \"Math\"\ngetvariable\npush \"round\"\ngetmember\ntypeof", "function"},
    {7, "push \"\"\ngetvariable\ntypeof", "movieclip"},
    // Rounding of halves and floors of the fixed-point Math class.
    {7, "push 2.5, 1, \"Math\"\ngetvariable\npush \"round\"\ncallmethod", "3"},
    {7, "push -2.5, 1, \"Math\"\ngetvariable\npush \"round\"\ncallmethod", "-2"},
    {7, "push -2.6, 1, \"Math\"\ngetvariable\npush \"round\"\ncallmethod", "-3"},
    {7, "push -0.5, 1, \"Math\"\ngetvariable\npush \"floor\"\ncallmethod", "-1"},
    {7, "push -0.5, 1, \"Math\"\ngetvariable\npush \"ceil\"\ncallmethod", "0"},
    {7, "push 0, \"Math\"\ngetvariable\npush \"min\"\ncallmethod", "Infinity"},
    // Rounding takes the integer word as it is: +1 past the largest wraps to the NaN word.
    {7, "push \"Infinity\"\ngetvariable\npush 1, \"Math\"\ngetvariable\npush \"ceil\"\ncallmethod",
        "NaN"},
    {7, "push \"Infinity\"\ngetvariable\npush 1, \"Math\"\ngetvariable\npush \"round\"\ncallmethod",
        "NaN"},
    {7, "push \"Infinity\"\ngetvariable\npush 1, \"Math\"\ngetvariable\npush \"floor\"\ncallmethod",
        "2147483647"},
    {7,
        "push \"Number\"\ngetvariable\npush \"NEGATIVE_INFINITY\"\ngetmember\npush 1, "
        "\"Math\"\ngetvariable\npush \"floor\"\ncallmethod",
        "NaN"},
    {7,
        "push \"Number\"\ngetvariable\npush \"NEGATIVE_INFINITY\"\ngetmember\npush 1, "
        "\"Math\"\ngetvariable\npush \"ceil\"\ncallmethod",
        "-2147483647"},
    {7,
        "push \"Number\"\ngetvariable\npush \"NEGATIVE_INFINITY\"\ngetmember\npush 1, "
        "\"Math\"\ngetvariable\npush \"abs\"\ncallmethod",
        "Infinity"},
    {7, "push 0, 0\ndivide\npush 3, 2, \"Math\"\ngetvariable\npush \"max\"\ncallmethod", "3"},
    {7, "push 0, 0\ndivide\npush 3, 2, \"Math\"\ngetvariable\npush \"min\"\ncallmethod", "NaN"},
    {7, "push 9, 1, \"Math\"\ngetvariable\npush \"sqrt\"\ncallmethod", "3"},
    // Without a current target a call finds nothing, not even a global function.
    {7, "settarget \"nowhere\"\npush \"a b\", 1, \"escape\"\ncallfunction\nsettarget \"\"",
        "undefined"},
    // A called name with dots is walked from the global object to a native function.
    {7, "push 3, 7, 2, \"Math.max\"\ncallfunction", "7"},
    {7, "push 0, \"Math.PI\"\ncallfunction", "undefined"},
    {7, "push 0, \"Nothing.max\"\ncallfunction", "undefined"},
    // Global number parsing; parseInt wraps at 32 bits.
    {7, "push \"0x1F\", 1, \"parseInt\"\ncallfunction", "31"},
    {7, "push \"-0x1F\", 1, \"parseInt\"\ncallfunction", "NaN"},
    {7, "push \"012\", 1, \"parseInt\"\ncallfunction", "10"},
    {7, "push \"019\", 1, \"parseInt\"\ncallfunction", "19"},
    {7, "push \"12abc\", 1, \"parseInt\"\ncallfunction", "12"},
    {7, "push 10, \"12abc\", 2, \"parseInt\"\ncallfunction", "NaN"},
    {7, "push \"+5\", 1, \"parseInt\"\ncallfunction", "NaN"},
    {7, "push \" 7\", 1, \"parseInt\"\ncallfunction", "7"},
    {7, "push \"4294967297\", 1, \"parseInt\"\ncallfunction", "1"},
    {7, "push 3.75, 1, \"parseInt\"\ncallfunction", "3.75"},
    {7, "push \"3.5px\", 1, \"parseFloat\"\ncallfunction", "3.5"},
    {6, "push undefined, 1, \"isNaN\"\ncallfunction", "false"},
    {7, "push undefined, 1, \"isNaN\"\ncallfunction", "true"},
    {7, "push \"a b\", 1, \"escape\"\ncallfunction", "a%20b"},
};

TEST_F(ScriptTest, OperatorsAndConversionsGiveTheRuntimesValues)
{
    for (const Expression& e : kExpressions) {
        EXPECT_EQ(eval(e.script, e.version), e.expected)
            << "version " << int{e.version} << ": " << e.script;
        hn_player_close(player);
    }
}

} // namespace

namespace {

TEST_F(ScriptTest, BranchesLoopsAndRegisters)
{
    // sum = 0; for (i = 0; i < 5; i++) sum += i; in registers, traced at the end.
    const auto lines = run(R"(
        push 0
        storeregister 1
        storeregister 2
        pop
    top:
        push r:1, 5
        less2
        not
        if done
        push r:2, r:1
        add2
        storeregister 2
        pop
        push r:1
        increment
        storeregister 1
        pop
        jump top
    done:
        push r:2
        trace
        push "after"
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"10", "after"}));
}

TEST_F(ScriptTest, VariablesByNameAndPath)
{
    const auto lines = run(R"(
        push "score", 5
        setvariable
        push "_root.score"
        getvariable
        trace
        push "/:score"
        getvariable
        trace
        push "_global"
        getvariable
        push "shared", 7
        setmember
        push "shared"
        getvariable
        trace
        push "missing"
        getvariable
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"5", "5", "7", "undefined"}));
    EXPECT_EQ(variable("score"), "5");
}

// Built-in members are there for every way of reaching them, in the order they were defined,
// with members added after them (by script, or by the runtime while it builds the object)
// after them: each object has every flag cleared and is enumerated, which gives its names
// last added first.
TEST_F(ScriptTest, BuiltInMembersKeepTheirPlaceBeforeLaterMembers)
{
    struct Case {
        const char* object; // pushes the object
        std::vector<std::string> order;
    } cases[] = {
        // Color.prototype with one member set by script first.
        {"push \"Color\"\ngetvariable\npush \"prototype\"\ngetmember",
            {"extra", "setTransform", "getTransform", "setRGB", "getRGB"}},
        // The extension object: its methods, then its properties, then the BitmapData helper.
        {"push \"HNExt\"\ngetvariable",
            {"BitmapData", "cacheAsBitmapType", "freeNativeBitmapDataOnPV3D", "getRenderer",
                "command"}},
        // Key: its methods, its property, the key codes, then the phone's keys.
        {"push \"Key\"\ngetvariable",
            {"extra", "SOFT12", "VOLUMEUP", "UP", "ALT", "_listeners", "removeListener",
                "addListener"}},
        // Math: its methods, then its constants.
        {"push \"Math\"\ngetvariable", {"extra", "SQRT2", "E", "tan", "abs"}},
    };
    for (const Case& c : cases) {
        const std::string object = c.object;
        const std::vector<std::string> names
            = run(object + "\npush \"extra\", 1\nsetmember\n" + "push 0, null\n" + object
                + "\npush 3, \"ASSetPropFlags\"\ncallfunction\npop\n" + object + R"(
        enumerate2
    names:
        pushduplicate
        push null
        equals2
        if done
        trace
        jump names
    done:
        pop
    )");
        size_t last = 0;
        for (const std::string& name : c.order) {
            auto it = std::find(names.begin(), names.end(), name);
            ASSERT_NE(it, names.end()) << c.object << ": " << name;
            const size_t at = size_t(it - names.begin());
            EXPECT_GE(at, last) << c.object << ": " << name;
            last = at;
        }
    }
}

// Math's constants are the mathematical ones (as traced, to eight decimals), read-only and not
// deletable.
TEST_F(ScriptTest, MathConstantsAreReadOnlyNumbers)
{
    const struct {
        const char* name;
        double value;
    } constants[] = {{"E", 2.718281828459045}, {"LN2", 0.6931471805599453},
        {"LN10", 2.302585092994046}, {"LOG2E", 1.4426950408889634}, {"LOG10E", 0.4342944819032518},
        {"PI", 3.141592653589793}, {"SQRT1_2", 0.7071067811865476}, {"SQRT2", 1.4142135623730951}};
    std::string script;
    for (const auto& c : constants) {
        const std::string member
            = std::string("push \"Math\"\ngetvariable\npush \"") + c.name + "\"\n";
        script += member + "push 1\nsetmember\n" + member + "delete\npop\n" + member
            + "getmember\ntrace\n";
    }
    const std::vector<std::string> lines = run(script);
    ASSERT_EQ(lines.size(), std::size(constants));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NEAR(std::strtod(lines[i].c_str(), nullptr), constants[i].value, 6e-9)
            << constants[i].name << " reads " << lines[i];
}

TEST_F(ScriptTest, NamesFollowTheVersionsCaseRule)
{
    const char* script = R"(
        push "Foo", 1
        setvariable
        push "foo"
        getvariable
        trace
    )";
    EXPECT_EQ(run(script, 6), std::vector<std::string>{"1"});
    hn_player_close(player);
    EXPECT_EQ(run(script, 7), std::vector<std::string>{"undefined"});
}

TEST_F(ScriptTest, FunctionsCallsAndRecursion)
{
    const auto lines = run(R"(
        function add a b
            push "a"
            getvariable
            push "b"
            getvariable
            add2
            return
        end
        push 4, 3, 2, "add"
        callfunction
        trace
        function2 fact 0 n:1
            push r:1, 2
            less2
            if base
            push r:1, 1
            subtract
            push 1, "fact"
            callfunction
            push r:1
            multiply
            return
        base:
            push 1
            return
        end
        push 10, 1, "fact"
        callfunction
        trace
        function count
            push "arguments"
            getvariable
            push "length"
            getmember
            return
        end
        push "x", "y", "z", 3, "count"
        callfunction
        trace
        push 0, "nothing"
        callfunction
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"7", "3628800", "3", "undefined"}));
}

TEST_F(ScriptTest, ConstructorsPrototypesAndMethods)
{
    // function Point(x) { this.x = x; } Point.prototype.twice = function() { return this.x*2 }
    const auto lines = run(R"(
        function Point x
            push "this"
            getvariable
            push "x", "x"
            getvariable
            setmember
        end
        push "Point"
        getvariable
        push "prototype"
        getmember
        push "twice"
        function - 
            push "this"
            getvariable
            push "x"
            getmember
            push 2
            multiply
            return
        end
        setmember
        push "p", 21, 1, "Point"
        newobject
        setvariable
        push 0, "p"
        getvariable
        push "twice"
        callmethod
        trace
        push "p"
        getvariable
        push "Point"
        getvariable
        instanceof
        trace
        push "p"
        getvariable
        push "__constructor__"
        getmember
        push "Point"
        getvariable
        strictequals
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"42", "true", "true"}));
}

TEST_F(ScriptTest, ExceptionsWithCatchAndFinally)
{
    const auto lines = run(R"(
        try e
            push 0, "Object"
            newobject
            pushduplicate
            push "why", "thrown"
            setmember
            throw
            push "not reached"
            trace
        catch
            push "e"
            getvariable
            push "why"
            getmember
            trace
        end
        try e
            push 5
            throw
            push "numbers are not thrown"
            trace
        catch
            push "caught"
            trace
        end
        try e
            push 0, "Object"
            newobject
            throw
        finally
            push "finally"
            trace
        end
        push "the pending exception stops the block"
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"thrown", "numbers are not thrown", "finally"}));
}

TEST_F(ScriptTest, WithReturnAndEnumeration)
{
    const auto lines = run(R"(
        function inside
            push "o", 1, "Object"
            newobject
            push 0
            pop
            push 0, "Object"
            newobject
            pushduplicate
            push "k", 9
            setmember
            with
                push "k"
                getvariable
                return
            end
            push "not reached"
            return
        end
        push 0, "inside"
        callfunction
        trace
        push "a", 1, "b", 2, 2
        initobject
        enumerate2
    names:
        pushduplicate
        push null
        equals2
        if done
        trace
        jump names
    done:
        pop
        push 1, 2, 3, 3
        initarray
        tostring
        trace
    )");
    // InitObject sets the pairs from the top: b first, so b is enumerated first and
    // pushed below a.
    EXPECT_EQ(lines, (std::vector<std::string>{"9", "a", "b", "3,2,1"}));
}

TEST_F(ScriptTest, ConstantPoolsAndTheRuntimesOwnPush)
{
    const auto lines = run(R"(
        constants "first", "second"
        push c:1, c:0, c:2
        trace
        trace
        trace
        push "o", 0
        initobject
        pushduplicate
        push "x", 12
        setmember
        raw 0xF1 3 0 0x80 0x78 0x00
        trace
        raw 0xF1 7 0 0x07 5 0 0 0 0xFF 0x03
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"undefined", "first", "second", "12", "5"}));
}

} // namespace

namespace {

// A method's super stays among its variables after it returns, so a function it made, and
// which has no super of its own, still reaches it through its scope.
TEST_F(ScriptTest, FunctionsMadeInAMethodSeeItsSuperAfterItReturns)
{
    const auto lines = run(R"(
        function A
        end
        function B
        end
        push "B"
        getvariable
        push "A"
        getvariable
        extends
        push "B"
        getvariable
        push "prototype"
        getmember
        push "maker"
        function -
            function2 - 32
                push "super"
                getvariable
                typeof
                return
            end
            return
        end
        setmember
        push "b", 0, "B"
        newobject
        setvariable
        push "g", 0, "b"
        getvariable
        push "maker"
        callmethod
        setvariable
        push 0, "g"
        callfunction
        trace
    )");
    EXPECT_EQ(lines, std::vector<std::string>{"function"});
}

// Where native code takes an object as text, a toString that gives another object has that
// object's text taken in turn (here the separator of join).
TEST_F(ScriptTest, TextOfAnObjectFollowsToStringThroughObjects)
{
    const auto lines = run(R"(
        push "p", "toString"
        function -
            push "-"
            return
        end
        push 1
        initobject
        setvariable
        push "o", "toString"
        function -
            push "p"
            getvariable
            return
        end
        push 1
        initobject
        setvariable
        push "o"
        getvariable
        push 1
        push 1, 2, 2
        initarray
        push "join"
        callmethod
        trace
    )");
    EXPECT_EQ(lines, std::vector<std::string>{"2-1"});
}

TEST_F(ScriptTest, SuperCallsReachTheSuperclassPrototype)
{
    const auto lines = run(R"(
        function A
        end
        function B
        end
        push "A"
        getvariable
        push "prototype"
        getmember
        push "hello"
        function -
            push "A.hello for "
            push "this"
            getvariable
            push "tag"
            getmember
            add2
            return
        end
        setmember
        push "B"
        getvariable
        push "A"
        getvariable
        extends
        push "B"
        getvariable
        push "prototype"
        getmember
        push "hello"
        function -
            push "B+"
            push 0, "super"
            getvariable
            push "hello"
            callmethod
            add2
            return
        end
        setmember
        push "b", 0, "B"
        newobject
        setvariable
        push "b"
        getvariable
        push "tag", "b"
        setmember
        push 0, "b"
        getvariable
        push "hello"
        callmethod
        trace
        push "b"
        getvariable
        push "A"
        getvariable
        instanceof
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"B+A.hello for b", "true"}));
}

TEST_F(ScriptTest, ClassPathsAndClassFunctionsOfTheRuntimesOwnActions)
{
    const auto lines = run(R"(
        constants "_global", "a", "b", "C"
        push "_global"
        getvariable
        push "a", 0
        initobject
        setmember
        raw 0xF2 11 0 4 0 0 1 0 2 0 3 0 1 0
        trace
        push "C", 1
        setmember
        raw 0xF2 11 0 4 0 0 1 0 2 0 3 0 1 0
        trace
        push "a.b.C"
        getvariable
        trace
        push 0
        initobject
        storeregister 2
        pop
        raw 0xF4 8 0 0x00 0x6D 0x00 0x00 0x00 0x00 0x0A 0x00
        push "in m"
        trace
        push 0, r:2
        push "m"
        callmethod
        pop
        push undefined
        storeregister 2
        pop
        raw 0xF4 8 0 0x00 0x6E 0x00 0x00 0x00 0x00 0x0A 0x00
        push "in n"
        trace
        push "after"
        trace
    )");
    // The second class path finds C and skips the one record of its definition (the trace).
    EXPECT_EQ(lines, (std::vector<std::string>{"C", "1", "in m", "after"}));
}

TEST_F(ScriptTest, PropertiesWithGettersAndSetters)
{
    // o.addProperty("p", get, set): get returns this._p * 2 and reads p itself (undefined
    // inside), set stores the value in _p.
    const auto lines = run(R"(
        push "o", 0
        initobject
        setvariable
        function2 set 0 v:1
            push "this"
            getvariable
            push "_p", r:1
            setmember
        end
        function get
            push "this"
            getvariable
            push "p"
            getmember
            typeof
            trace
            push "this"
            getvariable
            push "_p"
            getmember
            push 2
            multiply
            return
        end
        push "set"
        getvariable
        push "get"
        getvariable
        push "p", 3, "o"
        getvariable
        push "addProperty"
        callmethod
        trace
        push "o"
        getvariable
        push "p", 21
        setmember
        push "o"
        getvariable
        push "p"
        getmember
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "undefined", "42"}));
}

} // namespace

namespace {

TEST_F(ScriptTest, DottedPathsThroughGetterMadeObjects)
{
    // holder.fresh is a property whose getter makes a new object each time; the path
    // holder.fresh.v reads through it, and a local object path sets a member.
    const auto lines = run(R"(
        push "holder", 0
        initobject
        setvariable
        function make
            push "v", 5, 1
            initobject
            return
        end
        push null
        push "make"
        getvariable
        push "fresh", 3, "holder"
        getvariable
        push "addProperty"
        callmethod
        pop
        push "holder.fresh.v"
        getvariable
        trace
        push "holder.plain", 8
        setvariable
        push "holder.plain"
        getvariable
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"5", "8"}));
}

} // namespace

namespace {

TEST_F(ScriptTest, TheUrlPropertyNamesTheMoviesSource)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"\", 15\ngetproperty\ntrace"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const swfw::Bytes file = m.file();
    ASSERT_EQ(hn_player_open_buffer_with_url(player, file.data(),
                  static_cast<uint32_t>(file.size()), false, "http://example.invalid/movies/a.swf"),
        0);
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"http://example.invalid/movies/a.swf"});
}

// The "?" of a movie's URL query is looked for from the eighth character on, past a scheme.
TEST_F(ScriptTest, UrlQueryStartsPastTheEighthCharacter)
{
    run("");
    const struct {
        const char* url;
        const char* name;
        const char* value;
    } cases[] = {
        {"a.swf?z=1", "z", "<none>"},
        {"a.swf?z=1?y=2", "y", "2"},
        {"file:///?x=3", "x", "3"},
    };
    for (const auto& c : cases) {
        HNMovieLoad_readParameters(root(), c.url, 7);
        EXPECT_EQ(variable(c.name), c.value) << c.url;
    }
}

} // namespace

namespace {

// A frame jump finds its frame by number or label, then adds the scene bias to it.
TEST_F(ScriptTest, FrameJumpsAddTheSceneBiasToLabelsAndNumbers)
{
    const struct {
        const char* jump;
        const char* frame; // _currentframe afterwards
    } cases[] = {
        {"push \"L\"\ngotoframe2 2 1", "3"},
        {"push \"l\"\ngotoframe2 0", "2"},
        {"push \"2\"\ngotoframe2 2 2", "4"},
        {"push \"_root:L\"\ngotoframe2 2 2", "4"},
        {"push \"none\"\ngotoframe2 2 1", "1"},
    };
    for (const auto& c : cases) {
        swfw::Movie m;
        m.version = 7;
        m.frameCount = 5;
        m.add(swfw::tag(12,
            swfw::doAction(swfw::actions(
                std::string("stop\n") + c.jump + "\npush \"\", 4\ngetproperty\ntrace\n"))));
        m.add(swfw::showFrame());
        m.add(swfw::tag(43, swfw::frameLabel("L"))).add(swfw::showFrame());
        m.add(swfw::showFrame()).add(swfw::showFrame()).add(swfw::showFrame()).add(swfw::endTag());
        EXPECT_EQ(play(m.file()), std::vector<std::string>{c.frame}) << c.jump;
        hn_player_close(player);
    }
}

TEST_F(ScriptTest, CallRunsAnotherFramesActionsAtOnce)
{
    swfw::Movie m;
    m.version = 7;
    m.frameCount = 2;
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(R"(
        stop
        push "2"
        call
        push "back"
        trace
    )"))));
    m.add(swfw::showFrame());
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"frame two\"\ntrace"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    EXPECT_EQ(play(m.file()), (std::vector<std::string>{"frame two", "back"}));
}

} // namespace
