// Serialised script objects and SharedObject: the "HNS" bytes of objects built by scripts
// against hand-written bytes, what the lenient reader and the strict check make of damaged
// input, and shared objects kept in the test host's storage folder, read back by a second
// player, refused when damaged or too large, and kept apart by domain and name.
#include <fstream>
#include <iterator>

#include "script_fixture.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The eight bytes that open serialised data: the magic, version 1 and a count with its low byte
// first. In the expected bytes below, the count is one more than the number of objects written,
// and the root has index 1: a lone object gives header(2), a root with one child header(3).
Bytes header(uint32_t count) { return {'H', 'N', 'S', 1, static_cast<uint8_t>(count), 0, 0, 0}; }
// The left operand is taken by value, so a constant such as `good` keeps its bytes and can start
// several joined inputs.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Helpers that turn script-built objects into bytes and read members back as text. The shared
// object tests build on this class too.
class SerialTest : public ScriptTest {
protected:
    // The object a script left in the root variable.
    HNObject* object(const char* name)
    {
        HNVariable* v = HNVariablePool_findVariable(root()->members, name, false);
        // A missing variable and one that holds no object both give null. The tests use this
        // pointer without unreferencing it, unlike an object from HNObject_serializeLoad, which
        // they must release.
        return v != nullptr && HNValue_isObject(v->value) ? HNValue_object(v->value) : nullptr;
    }
    Bytes save(HNObject* o)
    {
        // The first call has no buffer and just asks for the size; the second fills a buffer of
        // that size and must report the same number. Size 0 means there is nothing to save and
        // gives an empty vector.
        const uint32_t size = HNObject_serializeSave(o, nullptr, 0);
        Bytes out(size);
        if (size != 0)
            EXPECT_EQ(HNObject_serializeSave(o, out.data(), size), size);
        return out;
    }
    // Builds `o` with the script and gives its serialised bytes.
    Bytes saved(const std::string& script)
    {
        run(script);
        HNObject* o = object("o");
        // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and can't
        // stand in a function that returns bytes. The null case is therefore handled again in the
        // return.
        EXPECT_NE(o, nullptr) << script;
        return o != nullptr ? save(o) : Bytes{};
    }
    // Reads a member as text so that tests can compare any type with a string: the integer 5 gives
    // "5", and a member that isn't there gives "undefined". The string and the value are separate
    // holdings, and both are released here.
    std::string member(HNObject* o, const char* name)
    {
        HNValue v = kHNValueUndefined;
        HNObject_getMember(o, name, &v);
        YLString* s = HNValue_getString(v, &player->vm);
        std::string text = s != nullptr ? YLString_text(s) : "<none>";
        if (s != nullptr)
            YLString_unref(s);
        HNValue_free(&v);
        return text;
    }
};

// Compares whole byte strings, so a change in the order of members, in a marker or in a width
// shows up. An object is 5, 0, a class byte, then what belongs to that class; 5, 0xFF and a 16-bit
// index refer back to an object already begun.
TEST_F(SerialTest, KnownBytes)
{
    struct Case {
        const char* what;
        std::string script;
        Bytes expected;
    };
    // Marker 7, then two 32-bit words with the low byte first: a zero word and the integer 5. The
    // number -1.5 below has marker 3 and a similar layout: the low word 0x80000000 is the fraction
    // one half and the high word is -2, so -2 + 0.5 = -1.5.
    const Bytes intFive = {7, 0, 0, 0, 0, 5, 0, 0, 0};
    // The scripts push members in one order and the bytes show the reverse, since initobject takes
    // the last pushed pair first: s, t, n, u become u, n, t, s. Arrays work alike: "x" then 5
    // makes 5 the first element. The date shows 2026 as 0xEA, 0x07 and 250 milliseconds as 0xFA,
    // 0.
    const std::vector<Case> cases = {
        {"integer member", "push \"o\", \"a\", 5, 1\ninitobject\nsetvariable\n",
            header(2) + Bytes{5, 0, 0, 1, 0, 'a', 0} + intFive},
        {"number member", "push \"o\", \"a\", -1.5, 1\ninitobject\nsetvariable\n",
            header(2) + Bytes{5, 0, 0, 1, 0, 'a', 0, 3, 0, 0, 0, 0x80, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"string, boolean, null and undefined members",
            "push \"o\", \"s\", \"hi\", \"t\", true, \"n\", null, \"u\", undefined, 4\n"
            "initobject\nsetvariable\n",
            header(2)
                + Bytes{5, 0, 0, 4, 0, 'u', 0, 0, 'n', 0, 1, 't', 0, 4, 1, 's', 0, 2, 'h', 'i', 0}},
        // The object itself is written once; the member names it by index 1.
        {"cycle",
            "push \"o\", 0\ninitobject\nsetvariable\npush \"o\"\ngetvariable\npush \"a\", \"o\"\n"
            "getvariable\nsetmember\n",
            header(2) + Bytes{5, 0, 0, 1, 0, 'a', 0, 5, 0xFF, 1, 0}},
        // Elements first, then the array's own members.
        {"array with a member",
            "push \"o\", \"x\", 5, 2\ninitarray\nsetvariable\npush \"o\"\ngetvariable\n"
            "push \"y\", true\nsetmember\n",
            header(2) + Bytes{5, 0, 1, 2, 0} + intFive + Bytes{2, 'x', 0, 1, 0, 'y', 0, 4, 1}},
        {"date", "push \"o\", 250, 5, 33, 21, 15, 11, 2026, 7, \"Date\"\nnewobject\nsetvariable\n",
            header(2) + Bytes{5, 0, 4, 0xEA, 0x07, 11, 15, 0, 21, 33, 5, 0xFA, 0, 0, 0, 0, 0}},
        // An XML document is kept as its text form.
        {"xml", "push \"o\", \"<a/>\", 1, \"XML\"\nnewobject\nsetvariable\n",
            header(2) + Bytes{5, 0, 11, 5, 0, '<', 'a', ' ', '/', '>', 0, 0}},
        // Two members naming one object: the second is a back reference.
        {"shared child",
            "push \"c\", 0\ninitobject\nsetvariable\npush \"o\", \"a\", \"c\"\ngetvariable\n"
            "push \"b\", \"c\"\ngetvariable\npush 2\ninitobject\nsetvariable\n",
            header(3) + Bytes{5, 0, 0, 2, 0, 'b', 0, 5, 0, 0, 0, 0, 'a', 0, 5, 0xFF, 2, 0}},
        // Functions are not written; an object holding only functions is nothing to save.
        {"functions only",
            "push \"o\", 0\ninitobject\nsetvariable\npush \"o\"\ngetvariable\npush \"f\"\n"
            "function - \nend\nsetmember\npush \"o\"\ngetvariable\npush \"g\", \"Math\"\n"
            "getvariable\npush \"abs\"\ngetmember\nsetmember\n",
            Bytes{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saved(c.script), c.expected) << c.what;
        // Each script gets a movie of its own, so an `o` left by one case can't be taken for the
        // result of the next.
        hn_player_close(player);
    }
}

TEST_F(SerialTest, ReadBackKeepsValuesSharingAndCycles)
{
    // Builds an object with a number, a string, a reference to itself, a date and an array. The
    // array is pushed as o, 7, so 7 becomes element 0 and the object element 1, which closes a
    // second cycle.
    run(R"(
        push "o", "n", -1.5, "s", "text", 2
        initobject
        setvariable
        push "o"
        getvariable
        push "self", "o"
        getvariable
        setmember
        push "o"
        getvariable
        push "d", 250, 5, 33, 21, 15, 11, 2026, 7, "Date"
        newobject
        setmember
        push "o"
        getvariable
        push "list", "o"
        getvariable
        push 7, 2
        initarray
        setmember
    )");
    const Bytes bytes = save(object("o"));
    // Stops here on empty output, as the steps below need real bytes to load.
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(HNObject_serializeCheck(bytes.data(), static_cast<uint32_t>(bytes.size())));
    HNObject* o = HNObject_serializeLoad(player, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(member(o, "n"), "-1.5");
    EXPECT_EQ(member(o, "s"), "text");
    HNValue self = kHNValueUndefined, list = kHNValueUndefined, date = kHNValueUndefined;
    HNObject_getMember(o, "self", &self);
    HNObject_getMember(o, "list", &list);
    HNObject_getMember(o, "d", &date);
    // Identity, not equal content, is what counts: a back reference has to lead to the very object
    // that was loaded, not to a copy of it.
    EXPECT_TRUE(HNValue_isObject(self) && HNValue_object(self) == o);
    ASSERT_TRUE(HNValue_isObject(list));
    // The ops table tells which class an object has, and the cast to HNObjectArray below relies on
    // it.
    EXPECT_EQ(HNValue_object(list)->ops, &HNObjectArray_ops);
    auto* array = static_cast<HNObjectArray*>(HNValue_object(list));
    ASSERT_EQ(array->length, 2);
    EXPECT_EQ(array->values[0], HNValue_makeInteger(7));
    EXPECT_TRUE(HNValue_isObject(array->values[1]) && HNValue_object(array->values[1]) == o);
    int32_t fields[8] = {};
    ASSERT_TRUE(HNValue_isObject(date) && HNObjectDate_fields(HNValue_object(date), fields));
    EXPECT_EQ((std::vector<int32_t>(fields, fields + 8)),
        (std::vector<int32_t>{2026, 11, 15, 0, 21, 33, 5, 250}));
    // Values fetched with HNObject_getMember belong to the test and are given back before the
    // object itself is taken apart.
    HNValue_free(&self);
    HNValue_free(&list);
    HNValue_free(&date);
    // Dropping the test's own reference would not be enough, since the object's members still
    // refer to it. Unlinking breaks those cycles first, so that the unref can release the object.
    HNObject_unlink(o); // the cycle through "self" and "list"
    HNObject_unref(o);
}

TEST_F(SerialTest, DamagedInputIsRefusedOrReadOnlyAsFarAsItGoes)
{
    // Gives 30 bytes: 8 of header, 5 that open the object, 6 for b with "xy" and 11 for a with 5.
    // The cuts below depend on this layout.
    run("push \"o\", \"a\", 5, \"b\", \"xy\", 2\ninitobject\nsetvariable\n");
    const Bytes good = save(object("o"));
    ASSERT_FALSE(good.empty());
    // Every cut of a whole object fails the strict check; the lenient reader never gets the
    // last member, whose value the cut reaches.
    for (size_t n = 0; n < good.size(); ++n) {
        // The length runs from 0 to one less than the whole, so empty input is tried too and the
        // complete object isn't.
        EXPECT_FALSE(HNObject_serializeCheck(good.data(), static_cast<uint32_t>(n))) << n;
        HNObject* o = HNObject_serializeLoad(player, good.data(), static_cast<uint32_t>(n));
        // Null is a valid answer for a cut that ends too early to make an object, so the members
        // are looked at just when there is one.
        if (o != nullptr) {
            EXPECT_NE(member(o, "a"), "5") << n;
            HNObject_unref(o);
        }
    }
    // The members come last first: b, then a; a cut inside a's value leaves b.
    HNObject* partial
        = HNObject_serializeLoad(player, good.data(), static_cast<uint32_t>(good.size() - 3));
    // With 27 of 30 bytes, the last word of a's value has one byte left, the 5 itself. The reader
    // must drop such a value rather than fill it up, so a reads as undefined below, not as 5.
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(member(partial, "b"), "xy");
    EXPECT_EQ(member(partial, "a"), "undefined");
    HNObject_unref(partial);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each entry breaks one rule and keeps the rest plausible. For instance header(3) claims a
    // second object that the data lacks, the back reference names index 2 when just object 1 has
    // begun, and the array promises 0xFFFF elements but three bytes follow. The bare integer has
    // header(1), the right count for no objects, so the root's type is what fails.
    const std::vector<Case> damaged = {
        {"trailing byte", good + Bytes{0}},
        {"wrong magic", Bytes{'H', 'N', 'X'} + Bytes(good.begin() + 3, good.end())},
        {"wrong version", Bytes{'H', 'N', 'S', 2} + Bytes(good.begin() + 4, good.end())},
        {"count too large", header(3) + Bytes(good.begin() + 8, good.end())},
        {"unknown marker", header(2) + Bytes{5, 0, 0, 1, 0, 'a', 0, 9}},
        {"back reference ahead", header(2) + Bytes{5, 0, 0, 1, 0, 'a', 0, 5, 0xFF, 2, 0}},
        {"root not an object", header(1) + Bytes{7, 0, 0, 0, 0, 5, 0, 0, 0}},
        {"unknown class", header(2) + Bytes{5, 0, 9, 0, 0}},
        {"string without its end", header(2) + Bytes{5, 0, 0, 1, 0, 'a', 0, 2, 'x'}},
        {"array longer than its data", header(2) + Bytes{5, 0, 1, 0xFF, 0xFF, 0, 0, 0}},
    };
    for (const Case& c : damaged)
        EXPECT_FALSE(HNObject_serializeCheck(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())))
            << c.what;
    // Nesting deeper than any writer produces is not followed.
    Bytes deep = header(1000);
    for (int i = 0; i < 1000; ++i)
        deep = deep + Bytes{5, 0, 0, 1, 0, 'a', 0};
    EXPECT_FALSE(HNObject_serializeCheck(deep.data(), static_cast<uint32_t>(deep.size())));
    HNObject* o = HNObject_serializeLoad(player, deep.data(), static_cast<uint32_t>(deep.size()));
    ASSERT_NE(o, nullptr);
    HNObject_unref(o);
}

// ---- shared objects in the host's storage

class SharedObjectTest : public SerialTest {
protected:
    void SetUp() override
    {
        // The base class sets up first; the folder is then in place before a test opens its first
        // movie.
        SerialTest::SetUp();
        host.storageDir = storage.path();
    }
    // Plays the first frame of a movie opened as if from the URL; the traced lines.
    std::vector<std::string> runAt(const std::string& url, const std::string& script)
    {
        // A movie of one frame that holds the script. The file name in the URL matters: game.swf
        // puts "game_" before the names its getLocal calls use.
        swfw::Movie m;
        m.version = 7;
        m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
        m.add(swfw::showFrame()).add(swfw::endTag());
        const swfw::Bytes file = m.file();
        // The host outlives movies and players, so older lines are cleared and the result holds
        // just what this movie traced.
        host.debugLines.clear();
        EXPECT_EQ(hn_player_open_buffer_with_url(
                      player, file.data(), static_cast<uint32_t>(file.size()), false, url.c_str()),
            0);
        step();
        return traces();
    }
    // A new player on the same host: what the first one kept must come from the storage.
    void restart()
    {
        // The old player goes before the new one is made on the same host. Objects it held in
        // memory are gone with it, while the host's folder and its request lists stay.
        hn_player_delete(player);
        player = vzCore_new(4u << 20, &host, host.table());
        ASSERT_NE(player, nullptr);
    }
    bool stored(const std::string& name) const
    {
        // The host keeps a shared object in a file with ".1" after its storage name, so
        // "game_prefs" is looked for as game_prefs.1.
        return std::ifstream(storage.file(name + ".1")).good();
    }
    Bytes storedBytes(const std::string& name) const
    {
        // Binary mode keeps the bytes as they are, so the vector's size is the file's size. A
        // missing file gives an empty vector.
        std::ifstream in(storage.file(name + ".1"), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Script lines that leave SharedObject.getLocal(name) or getLocal(name, path) on the stack.
    // Arguments are pushed last first, so the path comes before the name, and then their number.
    // The name goes between quotes unescaped, so it must not contain a quote itself.
    static std::string getLocal(const std::string& name, const std::string& path = "")
    {
        return path.empty() ? "push \"" + name
                + "\", 1, \"SharedObject\"\ngetvariable\n"
                  "push \"getLocal\"\ncallmethod\n"
                            : "push \"" + path + "\", \"" + name
                + "\", 2, \"SharedObject\"\ngetvariable\npush \"getLocal\"\ncallmethod\n";
    }
    zjx::testing::ScratchDir storage{"anim-shared"};
};

TEST_F(SharedObjectTest, DataWrittenByOneMovieIsReadByTheNextPlayer)
{
    // The first movie keeps a number, a text, a date and a list; flush answers true.
    const auto first = runAt("/sd/games/game.swf", "push \"so\"\n" + getLocal("prefs") + R"(
        setvariable
        push "so"
        getvariable
        push "data"
        getmember
        push "score", 42
        setmember
        push "so"
        getvariable
        push "data"
        getmember
        push "when", 0, 1, "Date"
        newobject
        setmember
        push "so"
        getvariable
        push "data"
        getmember
        push "list", "b", "a", 2
        initarray
        setmember
        push 0, "so"
        getvariable
        push "flush"
        callmethod
        trace
    )");
    EXPECT_EQ(first, std::vector<std::string>{"true"});
    // Checked while the first player still runs, so it is flush that wrote the file and not the
    // closing of the movie.
    EXPECT_TRUE(stored("game_prefs"));
    restart();
    // Another movie of the same name reads it back: the host is asked once per name.
    const auto second = runAt("/sd/other/game.swf",
        getLocal("prefs") + R"(
        push "data"
        getmember
        pushduplicate
        push "score"
        getmember
        trace
        pushduplicate
        push "list"
        getmember
        tostring
        trace
        push "when"
        getmember
        push 0
        stackswap
        push "getTime"
        callmethod
        trace
    )" + getLocal("prefs")
            + "pop\n");
    // The list was pushed as "b", "a" and so reads "a,b"; the date was made from 0 and gives that
    // back from getTime.
    EXPECT_EQ(second, (std::vector<std::string>{"42", "a,b", "0"}));
    // One request from each player. The second movie calls getLocal twice for the same name, and
    // the later call is answered without asking the host.
    EXPECT_EQ(host.loadRequests, (std::vector<std::string>{"game_prefs", "game_prefs"}));
}

TEST_F(SharedObjectTest, SavedWhenThePlayerStopsAndEmptiedWhenNothingIsLeft)
{
    runAt("movie.swf", getLocal("p") + "push \"data\"\ngetmember\npush \"k\", \"v\"\nsetmember\n");
    // The script changes data but doesn't call flush, so nothing is in the folder until the player
    // closes.
    EXPECT_FALSE(stored("movie_p"));
    hn_player_close(player);
    EXPECT_TRUE(stored("movie_p"));
    // getSize gives what saving writes; clear leaves nothing to keep, so the copy goes.
    const auto lines = runAt("movie.swf", "push \"so\"\n" + getLocal("p") + R"(
        setvariable
        push 0, "so"
        getvariable
        push "getSize"
        callmethod
        trace
        push 0, "so"
        getvariable
        push "clear"
        callmethod
        pop
        push 0, "so"
        getvariable
        push "getSize"
        callmethod
        trace
    )");
    // Has to come before the close below, which removes the file whose size is compared here. The
    // second line is the size after clear.
    EXPECT_EQ(
        lines, (std::vector<std::string>{std::to_string(storedBytes("movie_p").size()), "0"}));
    hn_player_close(player);
    EXPECT_FALSE(stored("movie_p"));
    // The host learns that the copy should go through a save request with no bytes.
    ASSERT_FALSE(host.saves.empty());
    EXPECT_TRUE(host.saves.back().bytes.empty());
}

TEST_F(SharedObjectTest, DamagedTruncatedOrOversizedStoredDataIsRefused)
{
    // Lets the player write a valid file first, so the cases below are changes to real stored
    // data.
    runAt("m.swf", getLocal("p") + "push \"data\"\ngetmember\npush \"k\", \"kept\"\nsetmember\n");
    hn_player_close(player);
    const Bytes good = storedBytes("m_p");
    ASSERT_GT(good.size(), 8u);
    Bytes oversized = good;
    // Exactly one byte over the limit, with the valid data still at the front.
    oversized.resize(kHNSharedObjectMaxBytes + 1, 0);
    // The untouched data is the control: it goes through the same writing and reading, so an
    // "undefined" in the other cases comes from the changed bytes and not from the way the test
    // stores them.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"truncated", Bytes(good.begin(), good.end() - 2)},
        {"damaged", Bytes(good.begin(), good.begin() + 12) + Bytes{0x63, 0x63}},
        {"oversized", oversized},
        {"whole", good},
    };
    for (const auto& [what, bytes] : cases) {
        // The stream is a temporary, so it is closed and its bytes are in the file by the end of
        // this statement, before a new player reads it.
        std::ofstream(storage.file("m_p.1"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        // A fresh player has no object for this name in memory and has to take the bytes from the
        // file.
        restart();
        host.saves.clear();
        const auto lines = runAt(
            "m.swf", getLocal("p") + "push \"data\"\ngetmember\npush \"k\"\ngetmember\ntrace\n");
        EXPECT_EQ(
            lines, std::vector<std::string>{std::string(what) == "whole" ? "kept" : "undefined"})
            << what;
        hn_player_close(player);
    }
}

TEST_F(SharedObjectTest, NamesStayInsideTheirDomainAndTheStorage)
{
    struct Case {
        const char* url;
        std::string script;
        const char* storageName; // what the host is asked for, or null when refused
    };
    // The storage name is the domain and "#", then the movie's name and "_", then the given name.
    // A path of "/" leaves out the movie's part, a plain file path has no domain part, the port is
    // dropped and the domain is put in lower case: B.Example gives "b.example#prefs".
    const std::vector<Case> cases = {
        {"/sd/game.swf", getLocal("prefs"), "game_prefs"},
        {"/sd/game.swf", getLocal("prefs", "/"), "prefs"},
        {"http://a.example:8080/x/game.swf", getLocal("prefs"), "a.example#game_prefs"},
        {"http://B.Example/game.swf", getLocal("prefs", "/"), "b.example#prefs"},
        // Another domain's name, paths out of the storage and empty names are refused.
        {"http://b.example/game.swf", getLocal("a.example#game_prefs", "/"), nullptr},
        {"/sd/game.swf", getLocal("../../etc/passwd", "/"), nullptr},
        {"/sd/game.swf", getLocal("dir/prefs"), nullptr},
        {"/sd/game.swf", getLocal("c:prefs"), nullptr},
        {"/sd/game.swf", getLocal(""), nullptr},
        {"/sd/game.swf", getLocal(std::string(300, 'n')), nullptr},
        {"/sd/we#ird.swf", getLocal("prefs"), nullptr},
    };
    for (const Case& c : cases) {
        // Requests pile up across cases, so the list is emptied to show just this one's.
        host.loadRequests.clear();
        const auto lines = runAt(c.url, c.script + "typeof\ntrace\n");
        if (c.storageName != nullptr) {
            EXPECT_EQ(lines, std::vector<std::string>{"object"}) << c.url;
            EXPECT_EQ(host.loadRequests, std::vector<std::string>{c.storageName}) << c.url;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"null"}) << c.url << " " << c.script;
            // A refused name gives the script null and must not reach the host at all, so the
            // check comes before any storage access.
            EXPECT_TRUE(host.loadRequests.empty()) << c.url;
        }
        hn_player_close(player);
    }
}

TEST_F(SharedObjectTest, OneObjectPerStorageName)
{
    // Three comparisons: names a and b give two objects, a twice gives one, and "game_a" with path
    // "/" gives the same object as a, since both end up as the storage name "game_a".
    const auto lines = runAt("/sd/game.swf",
        getLocal("a") + getLocal("b") + "equals2\ntrace\n" + getLocal("a") + getLocal("a")
            + "equals2\ntrace\n" + getLocal("game_a", "/") + getLocal("a") + "equals2\ntrace\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"false", "true", "true"}));
}

TEST_F(SharedObjectTest, RemoveListenerNamesTheWholeStorageName)
{
    // A listener added under "prefs" stays after removeListener("prefs") and goes after
    // removeListener("game_prefs").
    const std::string listener = R"(
        push "heard", 0
        setvariable
        push "l", 0, "Object"
        newobject
        setvariable
        push "l"
        getvariable
        push "onLoaded"
        function - so
          push "heard"
          push "heard"
          getvariable
          increment
          setvariable
        end
        setmember
        push "onLoaded", "l"
        getvariable
        push "prefs", 3, "SharedObject"
        getvariable
        push "addListener"
        callmethod
        pop
    )";
    // Expects the name to be on the stack already, as the single argument; that is why both uses
    // push it just before this text.
    const std::string remove = "push 1, \"SharedObject\"\ngetvariable\npush \"removeListener\"\n"
                               "callmethod\npop\n";
    // The listener is added and the removal tried before getLocal, so whichever listener is left
    // is in place when the object loads.
    runAt("/sd/game.swf", listener + "push \"prefs\"\n" + remove + getLocal("prefs") + "pop\n");
    step();
    EXPECT_EQ(variable("heard"), "1");
    hn_player_close(player);
    runAt(
        "/sd/game.swf", listener + "push \"game_prefs\"\n" + remove + getLocal("prefs") + "pop\n");
    // The same further step as in the first half, so a count of 0 means the listener is gone and
    // not that its call was still to come.
    step();
    EXPECT_EQ(variable("heard"), "0");
}

} // namespace
