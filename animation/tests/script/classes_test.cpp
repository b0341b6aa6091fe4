// The core classes through scripts: Array (with sorting), String, Object, Function, Number,
// Error and AsBroadcaster, against the results the runtime defines.
#include "script_fixture.h"

namespace {

// Calls `method` of the value the first lines leave, with the arguments pushed before.
std::string call(
    const std::string& object, const std::string& method, const std::string& args, int count)
{
    return (args.empty() ? "" : "push " + args + "\n") + "push " + std::to_string(count) + "\n"
        + object + "\npush \"" + method + "\"\ncallmethod\n";
}

std::string array(const std::string& elements, int count)
{
    // Elements are listed last first, as InitArray pops them.
    return "push " + elements + ", " + std::to_string(count) + "\ninitarray";
}

struct Case {
    uint8_t version;
    std::string script;
    const char* expected;
};

TEST_F(ScriptTest, ArrayMethods)
{
    const std::string abc = array("\"c\", \"b\", \"a\"", 3);
    const std::vector<Case> cases = {
        {7, call(abc, "join", "\"-\"", 1), "a-b-c"},
        {7, call(abc, "join", "", 0), "a,b,c"},
        {7, call(abc, "pop", "", 0), "c"},
        {7, call(abc, "shift", "", 0), "a"},
        {7, call(abc, "push", "\"e\", \"d\"", 2), "5"},
        {7, call(abc, "unshift", "\"z\"", 1), "4"},
        {7, call(abc, "reverse", "", 0) + "tostring", "c,b,a"},
        {7, call(abc, "slice", "-1", 1) + "tostring", "c"},
        {7, call(abc, "slice", "2, 0", 2) + "tostring", "a,b"},
        {7, call(abc, "splice", "\"y\", \"x\", 1, 1", 4) + "tostring", "b"},
        {7, array("2, 1", 2) + "\n" + call(abc, "concat", "0", 2) + "tostring", "a,b,c,0,1,2"},
        // Sorting: case-insensitive and descending (the heap sort leaves the equal b and B of
        // the input b, B, a in the order B, b); numeric by integer part, then by text.
        {7, call(array("\"a\", \"B\", \"b\"", 3), "sort", "3", 1) + "tostring", "B,b,a"},
        {7, call(array("1.25, 1.5, 9, 10", 4), "sort", "16", 1) + "tostring", "1.25,1.5,9,10"},
        {7, call(array("1.25, 1.5, 9, 10", 4), "sort", "", 0) + "tostring", "1.25,1.5,10,9"},
        // Options given as text.
        {7, call(array("\"a\", \"B\", \"b\"", 3), "sort", "\"3\"", 1) + "tostring", "B,b,a"},
        {7, array("1, 2", 2) + "\npush \"length\"\ngetmember", "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.script, c.version), c.expected) << c.script;
        hn_player_close(player);
    }
}

// splice refuses an undefined or negative count: no result, the array and the items left as
// they were; a count of 0 only inserts.
TEST_F(ScriptTest, ArraySpliceRefusesAMissingOrNegativeCount)
{
    const std::string x = "push \"x\"\ngetvariable";
    const struct {
        const char* count;
        const char* result;
        const char* after;
    } cases[] = {{"push \"undefined\"\ngetvariable\n", "undefined", "a,b,c"},
        {"push -1\n", "undefined", "a,b,c"}, {"push 0\n", "", "a,y,b,c"},
        {"push 1\n", "b", "a,y,c"}};
    for (const auto& c : cases) {
        const auto lines = run("push \"x\"\n" + array("\"c\", \"b\", \"a\"", 3)
            + "\nsetvariable\npush \"y\"\n" + c.count + "push 1, 3\n" + x
            + "\npush \"splice\"\ncallmethod\ntrace\n" + x + "\ntrace\n");
        EXPECT_EQ(lines, (std::vector<std::string>{c.result, c.after})) << c.count;
        hn_player_close(player);
    }
}

// UNIQUESORT answers 0 at an equal pair and RETURNINDEXEDARRAY the old indexes, both leaving
// the array; sortOn orders objects by their named members, name after name.
TEST_F(ScriptTest, ArraySortOptionsAndSortOn)
{
    const std::string x = "push \"x\"\ngetvariable\n";
    const std::string abc = "push \"x\"\n" + array("\"a\", \"c\", \"b\"", 3) + "\nsetvariable\n";
    const std::string equal = "push \"x\"\n" + array("1, 2, 2", 3) + "\nsetvariable\n";
    // Objects {k, n}: (2, "b"), (1, "z"), (2, "a").
    const std::string objects = "push \"x\", \"k\", 2, \"n\", \"a\", 2\ninitobject\n"
                                "push \"k\", 1, \"n\", \"z\", 2\ninitobject\n"
                                "push \"k\", 2, \"n\", \"b\", 2\ninitobject\npush 3\ninitarray\n"
                                "setvariable\n";
    const std::string names = "push \"n\"\n" + x + "push \"n\"\ngetmember\n";
    auto show = [&](const std::string& what) {
        std::string out;
        for (int i = 0; i < 3; ++i)
            out += x + "push " + std::to_string(i) + "\ngetmember\npush \"" + what
                + "\"\ngetmember\ntrace\n";
        return out;
    };
    const struct {
        std::string script;
        std::vector<std::string> lines;
    } cases[] = {
        {equal + "push 4, 1\n" + x + "push \"sort\"\ncallmethod\ntrace\n" + x + "trace\n",
            {"0", "2,2,1"}},
        {abc + "push 8, 1\n" + x + "push \"sort\"\ncallmethod\ntrace\n" + x + "trace\n",
            {"2,0,1", "b,c,a"}},
        {abc + "push 2, 1\n" + x + "push \"sort\"\ncallmethod\ntrace\n", {"c,b,a"}},
        {objects + "push \"n\", \"k\", 2\ninitarray\npush 1\n" + x
                + "push \"sortOn\"\ncallmethod\npop\n" + show("n"),
            {"z", "a", "b"}},
        {objects + "push 2, \"k\", 2\n" + x + "push \"sortOn\"\ncallmethod\npop\n" + show("k"),
            {"2", "2", "1"}},
        {objects + "push 12, \"k\", 2\n" + x + "push \"sortOn\"\ncallmethod\ntrace\n", {"0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.script), c.lines) << c.script;
        hn_player_close(player);
    }
}

TEST_F(ScriptTest, ArraySortWithACompareFunction)
{
    // Descending by a script function: b - a.
    const auto lines = run(R"(
        function2 byValue 0 a:1 b:2
            push r:2, r:1
            subtract
            return
        end
        push "byValue"
        getvariable
        push 1
        push 7, 30, 4, 3
        initarray
        push "sort"
        callmethod
        tostring
        trace
    )");
    EXPECT_EQ(lines, std::vector<std::string>{"30,7,4"});
}

TEST_F(ScriptTest, StringMethods)
{
    const std::string abcde = "push \"abcde\"";
    const std::vector<Case> cases = {
        {7, call(abcde, "charAt", "1", 1), "b"},
        {7, call(abcde, "charAt", "5", 1), ""},
        {7, call(abcde, "charCodeAt", "", 0), "97"},
        {7, call(abcde, "charCodeAt", "5", 1), "NaN"},
        {7, call(abcde, "indexOf", "\"cd\"", 1), "2"},
        {7, call(abcde, "indexOf", "2, \"a\"", 2), "-1"},
        {7, call(abcde, "lastIndexOf", "\"\"", 1), "5"},
        {7, call(abcde, "substr", "-2", 1), "de"},
        {7, call(abcde, "substr", "2, 1", 2), "bc"},
        {7, call(abcde, "substring", "3, 1", 2), "bc"},
        {7, call(abcde, "substring", "1, 3", 2), "bc"},
        {7, call(abcde, "slice", "-1, 1", 2), "bcd"},
        {7, call(abcde, "toUpperCase", "", 0), "ABCDE"},
        {7, call("push \"a,b,\"", "split", "\",\"", 1) + "push \"length\"\ngetmember", "3"},
        {7, call("push \"a,b,\"", "split", "0, \",\"", 2) + "push \"length\"\ngetmember", "0"},
        {7, call("push \"abc\"", "split", "undefined", 1) + "push \"length\"\ngetmember", "1"},
        {5, call("push \"a--b\"", "split", "\"--\"", 1) + "push \"length\"\ngetmember", "1"},
        {6,
            call("push \"\\xC3\\xA9t\\xC3\\xA9\"", "split", "\"\"", 1)
                + "push \"length\"\ngetmember",
            "3"},
        {7, "push \"abc\", 1, \"String\"\nnewobject\npush \"length\"\ngetmember", "3"},
        {7, "push 66, 65, 2, \"String\"\ngetvariable\npush \"fromCharCode\"\ncallmethod", "AB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.script, c.version), c.expected) << c.script;
        hn_player_close(player);
    }
}

TEST_F(ScriptTest, ObjectsWatchersAndProperties)
{
    // o.watch("v", w) where w(name, old, new) returns new * 10; a property with a getter that
    // reads itself gets undefined inside.
    const auto lines = run(R"(
        push "o", 0
        initobject
        setvariable
        function2 w 0 name:1 old:2 now:3
            push r:3, 10
            multiply
            return
        end
        push "w"
        getvariable
        push "v", 2, "o"
        getvariable
        push "watch"
        callmethod
        pop
        push "o"
        getvariable
        push "v", 4
        setmember
        push "o"
        getvariable
        push "v"
        getmember
        trace
        push "v", 1, "o"
        getvariable
        push "hasOwnProperty"
        callmethod
        trace
        push "toString", 1, "o"
        getvariable
        push "hasOwnProperty"
        callmethod
        trace
        push 0, "o"
        getvariable
        push "toString"
        callmethod
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"40", "true", "false", "[object Object]"}));
}

// "__proto__" is own exactly when the prototype link is set: a clip whose link was cleared
// has no own "__proto__", even with a child of that name (which member lookups find).
TEST_F(ScriptTest, HasOwnPropertyOfProtoReadsOnlyThePrototypeLink)
{
    const auto lines = run(R"(
        push "own", "Object"
        getvariable
        push "prototype"
        getmember
        push "hasOwnProperty"
        getmember
        setvariable
        push 1, "holder", 2, "_root"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        pop
        push 1, "__proto__", 2, "holder"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        pop
        push "__proto__", "holder"
        getvariable
        push 2, "own"
        getvariable
        push "call"
        callmethod
        trace
        push "holder"
        getvariable
        push "__proto__", null
        setmember
        push "__proto__", "holder"
        getvariable
        push 2, "own"
        getvariable
        push "call"
        callmethod
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "false"}));
}

TEST_F(ScriptTest, FunctionCallApplyAndNumbers)
{
    const auto lines = run(R"(
        function2 who 0 a:1 b:2
            push "this"
            getvariable
            push "tag"
            getmember
            push r:1
            add2
            push r:2
            add2
            return
        end
        push "o", "tag", "T", 1
        initobject
        setvariable
        push 2, 1, "o"
        getvariable
        push 3, "who"
        getvariable
        push "call"
        callmethod
        trace
        push 2, 1, 2
        initarray
        push "o"
        getvariable
        push 2, "who"
        getvariable
        push "apply"
        callmethod
        trace
        push 16, 1, 255, 1, "Number"
        newobject
        push "toString"
        callmethod
        trace
        push "boom", 1, "Error"
        newobject
        tostring
        trace
        push 0, "Error"
        newobject
        tostring
        trace
        push "p", "message", "x", 1
        initobject
        setvariable
        push "p"
        getvariable
        push "t", "Error"
        getvariable
        push "prototype"
        getmember
        push "toString"
        getmember
        setmember
        push 0, "p"
        getvariable
        push "t"
        callmethod
        trace
    )");
    // Error's toString on an object that is no Error (one borrowing it) gives undefined.
    EXPECT_EQ(lines, (std::vector<std::string>{"T12", "T12", "ff", "boom", "Error", "undefined"}));
}

TEST_F(ScriptTest, BroadcastersReachTheirListeners)
{
    const auto lines = run(R"(
        push "b", 0
        initobject
        setvariable
        push "b"
        getvariable
        push 1, "AsBroadcaster"
        getvariable
        push "initialize"
        callmethod
        pop
        push "l", 0
        initobject
        setvariable
        push "l"
        getvariable
        push "onPing"
        function2 - 0 x:1
            push r:1
            trace
        end
        setmember
        push "l"
        getvariable
        push 1, "b"
        getvariable
        push "addListener"
        callmethod
        pop
        push "hello", "onPing", 2, "b"
        getvariable
        push "broadcastMessage"
        callmethod
        pop
    )");
    EXPECT_EQ(lines, std::vector<std::string>{"hello"});
}

} // namespace

namespace {

TEST_F(ScriptTest, ACompareFunctionThatChangesTheArrayCannotBreakTheSort)
{
    // The compare function pushes onto the array it sorts (the store grows and moves) and
    // keeps comparing by value.
    const auto lines = run(R"(
        push "a", 5, 1, 4, 2, 3, 5
        initarray
        setvariable
        function2 byValue 0 x:1 y:2
            push 0, 1, "a"
            getvariable
            push "push"
            callmethod
            pop
            push r:1, r:2
            subtract
            return
        end
        push "byValue"
        getvariable
        push 1, "a"
        getvariable
        push "sort"
        callmethod
        pop
        push "done"
        trace
    )");
    EXPECT_EQ(lines, std::vector<std::string>{"done"});
}

} // namespace

namespace {

TEST_F(ScriptTest, BroadcastsCallTheListenersOfTheirMoment)
{
    // Listener x removes itself when called and y is added during the broadcast: the first
    // broadcast calls x only, the second y only. ExtendedEvents makes one broadcaster per
    // name on demand.
    const auto lines = run(R"(
        push "b", 0
        initobject
        setvariable
        push "b"
        getvariable
        push 1, "AsBroadcaster"
        getvariable
        push "initialize"
        callmethod
        pop
        push "y", "onPing"
        function -
            push "y"
            trace
        end
        push 1
        initobject
        setvariable
        push "x", "onPing"
        function -
            push "x"
            trace
            push "x"
            getvariable
            push 1, "b"
            getvariable
            push "removeListener"
            callmethod
            pop
            push "y"
            getvariable
            push 1, "b"
            getvariable
            push "addListener"
            callmethod
            pop
        end
        push 1
        initobject
        setvariable
        push "x"
        getvariable
        push 1, "b"
        getvariable
        push "addListener"
        callmethod
        pop
        push "onPing", 1, "b"
        getvariable
        push "broadcastMessage"
        callmethod
        trace
        push "onPing", 1, "b"
        getvariable
        push "broadcastMessage"
        callmethod
        pop
        push "ExtendedEvents"
        getvariable
        push "onAnything"
        getmember
        push "ExtendedEvents"
        getvariable
        push "onAnything"
        getmember
        strictequals
        trace
        push 16, 1, -0.5, 1, "Number"
        newobject
        push "toString"
        callmethod
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"x", "true", "y", "true", "-1"}));
}

// Every class and singleton entry of the global object is hidden from enumeration, cannot be
// replaced and cannot be deleted; the global functions are hidden too, so a loop over the
// global object finds only the two numbers (the pool hands out its latest entries first).
TEST_F(ScriptTest, GlobalClassEntriesAreFixed)
{
    const std::vector<std::pair<const char*, const char*>> entries
        = {{"Object", "function"}, {"Function", "function"}, {"Array", "function"},
            {"Boolean", "function"}, {"Button", "function"}, {"Date", "function"},
            {"Error", "function"}, {"Key", "object"}, {"ExtendedKey", "object"}, {"Math", "object"},
            {"HNExt", "object"}, {"Mouse", "object"}, {"MovieClip", "function"},
            {"Number", "function"}, {"SharedObject", "function"}, {"Stage", "object"},
            {"String", "function"}, {"System", "object"}, {"XMLSocket", "function"},
            {"flash", "object"}, {"AsBroadcaster", "function"}, {"ExtendedEvents", "object"}};
    const std::string global = "push \"_global\"\ngetvariable\n";
    std::string script;
    std::vector<std::string> expected;
    for (const auto& [name, type] : entries) {
        const std::string n = "push \"" + std::string(name) + "\"\n";
        script += global + n + "push 5\nsetmember\n" + global + n + "delete\npop\n" + global + n
            + "getmember\ntypeof\ntrace\n";
        expected.push_back(type);
    }
    script += global
        + "enumerate2\nnext:\npushduplicate\npush null\nequals2\nif done\ntrace\njump next\n"
          "done:\npop\n";
    expected.insert(expected.end(), {"Infinity", "NaN"});
    EXPECT_EQ(run(script), expected);
}

} // namespace
