// The native script API as a host uses it: value words and their types and conversions,
// string descriptors, objects and arrays made and read by the host, and a native class
// registered under a package path that content constructs, calls, reads and writes, with
// private data, a finalizer, a member hook, static members and a subclass calling its
// superclass; movie clips and player services reached by the host.
#include <cstdlib>
#include <fstream>

#include "HNInput.h"
#include "HNView.h"
#include "YLDisplayNodeDynamicText.h"
#include "script_fixture.h"
#include "vzScriptAPI.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// What the host's callbacks saw.
struct Seen {
    // Callbacks append here in the order they run, and the tests compare the whole list, so an
    // extra, absent or reordered call shows up as a failure.
    std::vector<std::string> calls;
    // Raised by counterFinalize alone, so it counts the instances whose finalizer ran and not the
    // ones constructed.
    int32_t finalized = 0;
};
// The callbacks are plain function pointers and can capture nothing, so what they record goes
// through this file-wide object. SetUp replaces it before a test runs, otherwise entries would
// carry over from one test to the next.
Seen gSeen;
// counterAdd is handed no player, yet it needs one to write its result. SetUp stores the fixture's
// player here for it.
HNPlayer* gPlayer = nullptr;

// The private data of one script instance: allocated in counterConstruct, hung on the script
// object, and deleted in counterFinalize.
struct Counter {
    int32_t total;
};

// Runs for a Counter and, through subConstruct's super call, for a Sub too. In both cases self is
// the object content created, so the private data ends up on the instance that the methods later
// receive.
void counterConstruct(void*, _vzObject* self, int32_t count, vzValue* args, vzValue*)
{
    // With no arguments args[0] must not be read, so the total starts at 0. The integer reader
    // does not convert strings, so a text argument would also start it at 0.
    auto* c = new Counter{count > 0 ? vzValue_getInteger(&args[0]) : 0};
    vzObject_setPrivateData(self, c);
    gSeen.calls.push_back("construct " + std::to_string(c->total));
}
// Ends the ownership that counterConstruct began. Deleting a null pointer does nothing, so an
// object without private data passes through, and clearing the slot leaves no dangling pointer on
// self. The count goes up either way.
void counterFinalize(void*, _vzObject* self)
{
    delete static_cast<Counter*>(vzObject_getPrivateData(self));
    vzObject_setPrivateData(self, nullptr);
    ++gSeen.finalized;
}
// Adds the first argument to the total and answers the new total. The call is logged before the
// checks, so a call that is then turned away still leaves its entry in gSeen.
void counterAdd(void* user, _vzObject* self, int32_t count, vzValue* args, vzValue* result)
{
    auto* c = static_cast<Counter*>(vzObject_getPrivateData(self));
    // The class has no superclass: the bound word before the arguments is undefined.
    gSeen.calls.push_back(
        "add " + std::to_string(count) + " bound " + std::to_string(vzValue_getType(&args[-1])));
    // Returning here leaves result as the caller prepared it. Private data is null on an object
    // counterConstruct did not run for, and without an argument there is nothing to add.
    if (c == nullptr || count < 1)
        return;
    c->total += vzValue_getInteger(&args[0]);
    (void)user;
    // The answer is the running total and not the amount added: add(3) on a counter that started
    // at 5 gives 8.
    vzValue_setInteger(result, c->total, gPlayer);
}
// Getter behind the total property. Unlike the method callbacks it is handed the player as core,
// so it has no need of gPlayer. Without private data the result is left untouched.
void counterTotal(void*, _vzObject* self, vzValue* result, HNPlayer* core)
{
    if (auto* c = static_cast<Counter*>(vzObject_getPrivateData(self)))
        vzValue_setInteger(result, c->total, core);
}
// Setter behind total: it overwrites the sum, so a later add continues from the value content
// assigned. A write to an object without private data is dropped.
void counterSetTotal(void*, _vzObject* self, vzValue* value)
{
    if (auto* c = static_cast<Counter*>(vzObject_getPrivateData(self)))
        c->total = vzValue_getInteger(value);
}
// The return value tells whether the hook supplied the member. For magic it fills value and
// returns 1; for another name it returns 0 and leaves value alone, which is why add and total
// still work beside it.
int32_t counterHook(void*, _vzObject*, const char* name, vzValue* value)
{
    if (std::string(name) != "magic")
        return 0;
    *value = HNValue_makeInteger(42);
    // Must go with a filled value: this 1 is what makes content read 42 from a name that is not in
    // the member table.
    return 1;
}
void counterVersion(void*, _vzObject*, int32_t, vzValue*, vzValue* result)
{
    *result = HNValue_makeInteger(3);
}

// The entry with a null name ends the table, which carries no count. Methods use the first
// function slot and properties the getter and setter slots. The static member is called on the
// class itself, so counterVersion needs no instance.
const _vzClassMember kCounterMembers[] = {
    {0, "add", counterAdd, nullptr, nullptr},
    {kVZMemberProperty, "total", nullptr, counterTotal, counterSetTotal},
    {kVZMemberStatic, "version", counterVersion, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const _vzClassInfo kCounter = {"a.b.Counter", nullptr, kCounterMembers, counterConstruct,
    counterFinalize, counterHook, nullptr};

// A subclass whose constructor and add run the superclass's, doubling what add is given.
void subConstruct(void*, _vzObject* self, int32_t count, vzValue* args, vzValue* result)
{
    // Logged before the super call, so the list shows the subclass entry ahead of the superclass's
    // construct entry.
    gSeen.calls.push_back("sub construct");
    // For a class with a superclass the word just before the arguments holds it. A null name asks
    // for the constructor. Passing the same self makes counterConstruct attach its Counter to the
    // subclass instance; without this call add and total would find no private data.
    vzClass_callSuper(vzValue_getObject(&args[-1]), nullptr, self, count, args, result);
}
// Doubles the argument and leaves the adding to the superclass. On a Sub started with 10, add(4)
// passes 8 on and the superclass answers 18, which goes back through the same result pointer.
void subAdd(void*, _vzObject* self, int32_t count, vzValue* args, vzValue* result)
{
    if (count < 1)
        return;
    // Built as a fresh word so that the caller's argument stays unchanged. The super call passes a
    // count of 1, so further arguments are dropped.
    vzValue twice = HNValue_makeInteger(2 * vzValue_getInteger(&args[0]));
    vzClass_callSuper(vzValue_getObject(&args[-1]), "add", self, 1, &twice, result);
}
const _vzClassMember kSubMembers[] = {
    {0, "add", subAdd, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// The superclass is given by its dotted path, so a.b.Counter has to be registered before this one.
// The finalizer slot is null, but a Sub instance still gets counterFinalize from its superclass.
const _vzClassInfo kSub
    = {"a.Sub", "a.b.Counter", kSubMembers, subConstruct, nullptr, nullptr, nullptr};

class NativeAPITest : public ScriptTest {
protected:
    // The base set-up goes first because the lines after it use player. A derived fixture calls
    // this one first in the same way.
    void SetUp() override
    {
        ScriptTest::SetUp();
        gSeen = Seen{};
        gPlayer = player;
        run(""); // a running machine
    }
};

// Covers three things in turn: how a value reads through the plain readers, loose and strict
// comparison, and the bounds of array access.
TEST_F(NativeAPITest, ValueWords)
{
    // One value with the type code, integer and double it must read as. The double also labels a
    // failure message, which is why it is streamed out below.
    struct Case {
        vzValue value;
        int32_t type;
        int32_t integer;
        double number;
    };
    // The integer form holds -1073741824 (minus 2 to the 30th), but 1073741824 is stored as a
    // number. A double with a whole value, 7.0, becomes an integer. Reading a half as an integer
    // rounds upward: 2.5 gives 3 and -2.5 gives -2. A true boolean reads as 0 in both readers.
    const std::vector<Case> cases = {
        {vzCore_newValueUndefined(), kVZTypeUndefined, 0, 0},
        {vzCore_newValueNull(), kVZTypeNull, 0, 0},
        {vzCore_newValueBoolean(player, 1), kVZTypeBoolean, 0, 0},
        {vzCore_newValueInteger(player, -1073741824), kVZTypeInteger, -1073741824, -1073741824.0},
        {vzCore_newValueInteger(player, 1073741824), kVZTypeNumber, 1073741824, 1073741824.0},
        {vzCore_newValueDouble(player, 2.5), kVZTypeNumber, 3, 2.5},
        {vzCore_newValueDouble(player, -2.5), kVZTypeNumber, -2, -2.5},
        {vzCore_newValueDouble(player, 7.0), kVZTypeInteger, 7, 7.0},
        // Strings are not converted by the plain readers.
        {vzCore_newValueString(player, "5"), kVZTypeString, 0, 0},
    };
    // The case is copied because the list is const and the delete call takes a mutable pointer. A
    // word is deleted once, through its copy, and the list is not read again afterwards.
    for (Case c : cases) {
        EXPECT_EQ(vzValue_getType(&c.value), c.type) << c.number;
        EXPECT_EQ(vzValue_getInteger(&c.value), c.integer) << c.number;
        EXPECT_EQ(vzValue_getDouble(&c.value), c.number);
        vzValue_delete(&c.value);
    }
    vzValue five = vzCore_newValueInteger(player, 5);
    vzValue text = vzCore_newValueString(player, "5");
    vzValue big = vzCore_newValueDouble(player, 5.5);
    EXPECT_STREQ(vzValue_getString(&text), "5");
    // The third argument selects strict comparison. With 0 the integer 5 equals the text 5 after
    // conversion; with 1 the differing types make them unequal.
    EXPECT_EQ(vzValue_isEqual(&five, &text, 0, player), 1);
    EXPECT_EQ(vzValue_isEqual(&five, &text, 1, player), 0);
    EXPECT_EQ(vzValue_isEqual(&five, &big, 1, player), 0);
    vzValue copy = vzCore_newValueValue(player, &text);
    // Overwrites the integer with the copied text, so the strict comparison that failed above now
    // succeeds.
    vzValue_setValue(&five, &copy, player);
    EXPECT_EQ(vzValue_isEqual(&five, &text, 1, player), 1);
    // Setting a word to undefined lets go of what it held. The copy was made as a value of its
    // own, so it is cleared separately from text.
    for (vzValue* v : {&five, &text, &big, &copy})
        vzValue_setUndefined(v);

    // Arrays: reads outside the array leave the value alone; the array grows only by length.
    _vzObject* array = vzCore_newArray(player, 2);
    ASSERT_NE(array, nullptr);
    vzValue v = HNValue_makeInteger(9);
    // Index 1 is the last slot of a two-element array. The write to index 2 that follows is
    // ignored and does not append, so the length stays 2.
    vzArray_setValue(array, 1, &v);
    vzArray_setValue(array, 2, &v);
    EXPECT_EQ(vzArray_getLength(array), 2);
    // Starts as null so that a read which wrongly wrote undefined would be noticed: after the two
    // refused reads, at -1 and at 2, the type must still be null.
    vzValue out = vzCore_newValueNull();
    EXPECT_EQ(vzArray_getValue(array, -1, &out), 0);
    EXPECT_EQ(vzArray_getValue(array, 2, &out), 0);
    EXPECT_EQ(vzValue_getType(&out), kVZTypeNull);
    EXPECT_EQ(vzArray_getValue(array, 1, &out), 1);
    EXPECT_EQ(vzValue_getInteger(&out), 9);
    vzArray_setLength(array, 5);
    EXPECT_EQ(vzArray_getLength(array), 5);
    EXPECT_EQ(vzObject_getType(player, array), kVZObjectArray);
    vzObject_unref(array);
}

// Every kind of object the native API tells apart, by type code, class name and its own test;
// a disposed BitmapData is no BitmapData any more.
TEST_F(NativeAPITest, ObjectKinds)
{
    // The calls that return an object here give the host a reference, which the loop at the end
    // drops. The Object function is the exception: it is borrowed from objectClass and goes when
    // that word is cleared.
    _vzObject* global = vzCore_getGlobalObject(player);
    _vzObject* root = vzCore_getRootMovieClip(player);
    _vzObject* plain = vzCore_newObject(player, nullptr, 0, nullptr);
    _vzObject* array = vzCore_newArray(player, 2);
    _vzObject* bitmap = vzCore_newBitmapData(player, 4, 3, 1, 0xFF102030u);
    const YLRect box{0, 0, 2, 2};
    _vzObject* rect = HNS_NewRect(player, &box);
    // A null position makes a point at the origin; GeometryObjectsInPixels reads such a point back
    // as (x=0, y=0).
    _vzObject* point = HNS_NewPoint(player, nullptr);
    vzValue objectClass = vzCore_newValueUndefined();
    ASSERT_EQ(vzObject_getProperty(global, "Object", &objectClass), 1);
    _vzObject* function = vzValue_getObject(&objectClass);
    for (_vzObject* o : {global, root, plain, array, bitmap, rect, point, function})
        ASSERT_NE(o, nullptr);
    // The five flags follow the order of the checks in the loop, and at most one of them is set in
    // a row, so a kind test that accepts a neighbouring kind fails.
    struct Case {
        _vzObject* object;
        int32_t type;
        const char* cls;
        int32_t clip, isArray, isBitmap, isPoint, isRect;
    };
    // Type code and class name do not settle everything: a rectangle and a point both report the
    // plain type and the name Object, as an ordinary object does, and differ just in their own
    // tests. A function has its own type code but still names its class Object.
    const Case cases[] = {
        {global, kVZObjectGlobal, "Object", 0, 0, 0, 0, 0},
        {function, kVZObjectFunction, "Object", 0, 0, 0, 0, 0},
        {root, kVZObjectMovieClip, "MovieClip", 1, 0, 0, 0, 0},
        {array, kVZObjectArray, "Array", 0, 1, 0, 0, 0},
        {bitmap, kVZObjectBitmapData, "BitmapData", 0, 0, 1, 0, 0},
        {plain, kVZObjectPlain, "Object", 0, 0, 0, 0, 0},
        {rect, kVZObjectPlain, "Object", 0, 0, 0, 0, 1},
        {point, kVZObjectPlain, "Object", 0, 0, 0, 1, 0},
    };
    // The trace adds the class name to a failure. Several rows share the name Object, so the
    // compared values are needed to tell those rows apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        EXPECT_EQ(vzObject_getType(player, c.object), c.type);
        EXPECT_STREQ(HNSObject_getClass(c.object), c.cls);
        EXPECT_EQ(HNS_IsObjectMovieClip(c.object), c.clip);
        EXPECT_EQ(HNS_IsObjectArray(c.object), c.isArray);
        EXPECT_EQ(vzObject_isBitmapData(c.object), c.isBitmap);
        EXPECT_EQ(HNS_IsObjectBitmapData(c.object), c.isBitmap);
        EXPECT_EQ(HNS_IsObjectPoint(c.object), c.isPoint);
        EXPECT_EQ(HNS_IsObjectRect(c.object), c.isRect);
    }
    // Disposing ends the bitmap kind but not the object. It still answers queries, now as a plain
    // object, and the host's reference to it still has to be dropped below.
    HNSBitmapData_dispose(bitmap);
    EXPECT_EQ(vzObject_getType(player, bitmap), kVZObjectPlain);
    EXPECT_STREQ(HNSObject_getClass(bitmap), "Object");
    EXPECT_EQ(HNS_IsObjectBitmapData(bitmap), 0);
    // The type query and the kind tests accept a null object and answer plain and 0.
    EXPECT_EQ(vzObject_getType(player, nullptr), kVZObjectPlain);
    EXPECT_EQ(HNS_IsObjectPoint(nullptr) + HNS_IsObjectRect(nullptr), 0);
    vzValue_setUndefined(&objectClass);
    for (_vzObject* o : {point, rect, bitmap, array, plain, root, global})
        vzObject_unref(o);
}

TEST_F(NativeAPITest, StringDescriptors)
{
    _vzString s{};
    // The init form borrows the caller's characters, so owned stays 0 and the literal must outlive
    // the descriptor. Converting to the encoding it already has succeeds without making a copy.
    vzCore_initUTF8String(player, &s, "caf\xC3\xA9");
    EXPECT_EQ(vzCore_convertStringToUTF8(player, &s), 1);
    EXPECT_EQ(s.owned, 0);
    // The set form makes a copy that belongs to the descriptor, hence owned is 1 and the text has
    // to be released with vzCore_freeString.
    ASSERT_EQ(vzCore_setUTF8String(player, &s, "abc"), 1);
    EXPECT_EQ(s.owned, 1);
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(std::string(static_cast<const char*>(s.data)), "abc");
    vzCore_freeString(player, &s);
    EXPECT_EQ(s.kind, kVZStringNone);
    vzCore_initString(player, &s);
    // A descriptor of kind none has no text to convert, so the conversion reports 0 and not an
    // empty string.
    EXPECT_EQ(vzCore_convertStringToUTF8(player, &s), 0);
    // An owned UTF-16 copy becomes an owned UTF-8 buffer and back: U+4E00 is E4 B8 80.
    const char16_t text[] = {u'a', 0x4E00, 0};
    ASSERT_EQ(vzCore_setUTF16String(player, &s, text), 1);
    // The length counts code units without the terminating zero: 2 here. In UTF-8 the same text
    // takes 4 bytes, one for the letter and three for U+4E00, and the conversion back gives 2
    // again.
    EXPECT_EQ(s.length, 2);
    ASSERT_EQ(vzCore_convertStringToUTF8(player, &s), 1);
    EXPECT_EQ(s.kind, kVZStringUTF8);
    EXPECT_EQ(s.owned, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(s.data), s.length), "a\xE4\xB8\x80");
    ASSERT_EQ(vzCore_convertStringToUTF16(player, &s), 1);
    EXPECT_EQ(s.length, 2);
    EXPECT_EQ(static_cast<const char16_t*>(s.data)[1], 0x4E00);
    vzCore_freeString(player, &s);
}

TEST_F(NativeAPITest, HostObjectsAndScriptObjects)
{
    // The stack holds the variable name, then the pair x and 1, then the pair count. initobject
    // takes the count and the pair and leaves the object above the name, which is what setvariable
    // needs.
    runNow("push \"o\", \"x\", 1, 1\ninitobject\nsetvariable\n");
    _vzObject* root = vzCore_getRootMovieClip(player);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(vzObject_getType(player, root), kVZObjectMovieClip);
    vzValue o = vzCore_newValueUndefined();
    ASSERT_EQ(vzObject_getProperty(root, "o", &o), 1);
    // A borrowed pointer: o holds the object, so o is cleared last, after the final use of object.
    _vzObject* object = vzValue_getObject(&o);
    ASSERT_NE(object, nullptr);
    vzValue two = HNValue_makeInteger(2);
    vzObject_setProperty(object, "y", &two);
    EXPECT_EQ(vzObject_hasProperty(object, "y"), 1);
    EXPECT_EQ(vzObject_deleteProperty(object, "x"), 1);
    EXPECT_EQ(vzObject_hasProperty(object, "x"), 0);
    // Starts as null to show that a failed property read overwrites the word with undefined. This
    // differs from vzArray_getValue, which leaves the word alone when the index is outside.
    vzValue missing = vzCore_newValueNull();
    EXPECT_EQ(vzObject_getProperty(object, "x", &missing), 0);
    EXPECT_EQ(vzValue_getType(&missing), kVZTypeUndefined);
    // A script method called by the host.
    runNow("push \"o\"\ngetvariable\npush \"twice\"\nfunction2 - 0 n:1\npush r:1, 2\nmultiply\n"
           "return\nend\nsetmember\n");
    vzValue arg = HNValue_makeInteger(21), result = vzCore_newValueUndefined();
    // The argument arrives in register 1 of the script function, which multiplies it by 2: 21
    // gives 42, returned through result.
    vzObject_callMethod(object, "twice", 1, &arg, &result);
    EXPECT_EQ(vzValue_getInteger(&result), 42);
    // An Array made by the host through the global Array class.
    _vzObject* global = vzCore_getGlobalObject(player);
    vzValue arrayClass = vzCore_newValueUndefined();
    ASSERT_EQ(vzObject_getProperty(global, "Array", &arrayClass), 1);
    vzValue elements[2] = {HNValue_makeInteger(4), HNValue_makeInteger(5)};
    // Two arguments become the elements 4 and 5, so the length is 2. A single number would be
    // taken as the length, as HNSLayer shows.
    _vzObject* made = vzCore_newObject(player, vzValue_getObject(&arrayClass), 2, elements);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(vzArray_getLength(made), 2);
    vzValue first = vzCore_newValueUndefined();
    EXPECT_EQ(vzArray_getValue(made, 0, &first), 1);
    EXPECT_EQ(vzValue_getInteger(&first), 4);
    vzObject_unref(made);
    for (vzValue* v : {&o, &result, &arrayClass})
        vzValue_setUndefined(v);
    vzObject_unref(global);
    vzObject_unref(root);
}

// The class is registered by the host and then driven from content alone. The checks cover what
// the script traced, what the callbacks logged and how often the finalizer ran.
TEST_F(NativeAPITest, ContentUsesANativeClass)
{
    // The superclass is registered first because kSub refers to it by path.
    _vzObject* counter = vzCore_registerClass(player, &kCounter);
    ASSERT_NE(counter, nullptr);
    _vzObject* sub = vzCore_registerClass(player, &kSub);
    ASSERT_NE(sub, nullptr);
    // callmethod takes the name, the object, the argument count and then the arguments, so those
    // are pushed in reverse. For version the class is already on the stack, so stackswap moves the
    // count 0 beneath it. The last lines set c and s to null so that both instances can be
    // finalized before the count is checked.
    const auto lines = runNow(R"(
        push "a"
        getvariable
        push "b"
        getmember
        push "Counter"
        getmember
        pushduplicate
        push 0
        stackswap
        push "version"
        callmethod
        trace
        push "c", 5, 1
        push "a"
        getvariable
        push "b"
        getmember
        push "Counter"
        newmethod
        setvariable
        push 3, 1, "c"
        getvariable
        push "add"
        callmethod
        trace
        push "c"
        getvariable
        push "total"
        getmember
        trace
        push "c"
        getvariable
        push "total", 100
        setmember
        push "c"
        getvariable
        push "total"
        getmember
        trace
        push "c"
        getvariable
        push "magic"
        getmember
        trace
        push 7, 1, "a"
        getvariable
        push "b"
        getmember
        push "Counter"
        callmethod
        trace
        push "s", 10, 1
        push "a"
        getvariable
        push "Sub"
        newmethod
        setvariable
        push 4, 1, "s"
        getvariable
        push "add"
        callmethod
        trace
        push "s"
        getvariable
        push "a"
        getvariable
        push "b"
        getmember
        push "Counter"
        getmember
        instanceof
        trace
        push "c", null
        setvariable
        push "s", null
        setvariable
    )");
    // version; add(3) after 5; total; total set to 100; the hook's magic; a plain call does
    // nothing; the subclass's add(4) adds 8 to 10; it is a Counter.
    EXPECT_EQ(
        lines, (std::vector<std::string>{"3", "8", "8", "100", "42", "undefined", "18", "true"}));
    // The plain call of Counter with 7 adds no construct entry, so the constructor runs for new
    // alone. subAdd logs nothing itself; the last entry is the superclass's add, reached with the
    // one doubled argument.
    EXPECT_EQ(gSeen.calls,
        (std::vector<std::string>{
            "construct 5", "add 1 bound 0", "sub construct", "construct 10", "add 1 bound 0"}));
    // One for c and one for s, whose class has no finalizer of its own.
    EXPECT_EQ(gSeen.finalized, 2);
    vzObject_unref(sub);
    vzObject_unref(counter);
}

// Registering under a dotted path creates the packages on the way and shares those already there.
// A step that holds something other than an object makes the registration fail.
TEST_F(NativeAPITest, PackagePaths)
{
    // The path alone is enough for a class: members, constructor, finalizer and hook may be null,
    // and content still sees a function.
    const _vzClassInfo d = {"a.D", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    _vzObject* c = vzCore_registerClass(player, &kCounter);
    _vzObject* dClass = vzCore_registerClass(player, &d);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(dClass, nullptr);
    // a.b is a plain object made as a step of the first path, while a.D is a class. Finding both
    // under a shows that the second registration kept the existing package.
    EXPECT_EQ(runNow("push \"a\"\ngetvariable\npush \"b\"\ngetmember\ntypeof\ntrace\npush \"a\"\n"
                     "getvariable\npush \"D\"\ngetmember\ntypeof\ntrace\n"),
        (std::vector<std::string>{"object", "function"}));
    // x becomes a number both as a script variable and on the global object, so the path x.C runs
    // into a value that cannot hold a class. The registration answers null, which leaves no
    // reference to drop.
    runNow("push \"x\", 5\nsetvariable\n");
    _vzObject* global = vzCore_getGlobalObject(player);
    vzValue five = HNValue_makeInteger(5);
    vzObject_setProperty(global, "x", &five);
    const _vzClassInfo x = {"x.C", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(vzCore_registerClass(player, &x), nullptr);
    vzObject_unref(global);
    vzObject_unref(dClass);
    vzObject_unref(c);
}

} // namespace

namespace {

TEST_F(NativeAPITest, GeometryObjectsInPixels)
{
    // The fields are the left, top, right and bottom edges, not a size: 1, 2, 11, 22 shows up in
    // script as width 10 and height 20.
    const YLRect box{1, 2, 11, 22};
    const HNPoint corner{-3, 4};
    _vzObject* r = HNS_NewRect(player, &box);
    _vzObject* p = HNS_NewPoint(player, &corner);
    _vzObject* zero = HNS_NewPoint(player, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(zero, nullptr);
    _vzObject* global = vzCore_getGlobalObject(player);
    // Scripts reach the objects by name through the global object. Clearing v ends just this
    // temporary word; the host's own references to r, p and zero last until the end of the test.
    for (auto [name, object] : {std::pair{"r", r}, std::pair{"p", p}, std::pair{"z", zero}}) {
        vzValue v = vzCore_newValueObject(player, object);
        vzObject_setProperty(global, name, &v);
        vzValue_setUndefined(&v);
    }
    // Scripts see the pixels the host gave and change them in twips of their own.
    EXPECT_EQ(runNow(R"(
        push "r"
        getvariable
        push "toString"
        callmethod
        trace
        push "p"
        getvariable
        push "toString"
        callmethod
        trace
        push "z"
        getvariable
        push "toString"
        callmethod
        trace
        push "r"
        getvariable
        push "x", 1.5
        setmember
        push "r"
        getvariable
        push "bottom", -1.5
        setmember
        push "p"
        getvariable
        push "y", 2.99
        setmember
    )"),
        (std::vector<std::string>{"(x=1, y=2, w=10, h=20)", "(x=-3, y=4)", "(x=0, y=0)"}));
    // 30 twips read as 1 pixel, -30 as -1 (toward zero); 59 twips as 2.
    YLRect read{};
    // The left edge set to 1.5 reads as 1 and the bottom set to -1.5 as -1, so fractions are cut
    // toward zero and not rounded down, which would give -2.
    HNSRect_getRect(r, &read);
    EXPECT_EQ((std::vector<int32_t>{read.xmin, read.ymin, read.xmax, read.ymax}),
        (std::vector<int32_t>{1, 2, 11, -1}));
    HNPoint pt{};
    HNSPoint_getPoint(p, &pt);
    EXPECT_EQ(pt.x, -3);
    EXPECT_EQ(pt.y, 2);
    // Writes scale to twips; the wrong class reads zeros and takes no write.
    const YLRect moved{-2, 0, 3, 5};
    HNSRect_setRect(r, &moved);
    HNSRect_setRect(p, &moved);
    // read still holds the edges from the earlier call, so the zeros prove that getRect writes its
    // output for an object of the wrong class too.
    HNSRect_getRect(p, &read);
    EXPECT_EQ((std::vector<int32_t>{read.xmin, read.ymin, read.xmax, read.ymax}),
        (std::vector<int32_t>{0, 0, 0, 0}));
    const HNPoint far{7, -8};
    // The same check for points: the write to r is ignored, and pt, still holding -3 and 2, must
    // come back as zeros.
    HNSPoint_setPoint(p, &far);
    HNSPoint_setPoint(r, &far);
    HNSPoint_getPoint(r, &pt);
    EXPECT_EQ(pt.x, 0);
    EXPECT_EQ(pt.y, 0);
    // Both objects kept their own last write: the edges -2 and 3 give width 5, and the point is 7,
    // -8, untouched by the rectangle written to it.
    EXPECT_EQ(runNow("push \"r\"\ngetvariable\npush \"toString\"\ncallmethod\ntrace\n"
                     "push \"p\"\ngetvariable\npush \"toString\"\ncallmethod\ntrace\n"),
        (std::vector<std::string>{"(x=-2, y=0, w=5, h=5)", "(x=7, y=-8)"}));
    vzObject_unref(global);
    vzObject_unref(zero);
    vzObject_unref(p);
    vzObject_unref(r);
}

TEST_F(NativeAPITest, MovieClipsAndPlayerServices)
{
    _vzObject* root = vzCore_getRootMovieClip(player);
    ASSERT_NE(root, nullptr);
    // A depth of -1 asks for the next free one, so the first clip lands at 0 and the second at 1.
    _vzObject* a = HNSMovieClip_createEmptyMovieClip(root, "a", -1);
    _vzObject* b = HNSMovieClip_createEmptyMovieClip(root, "b", -1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(HNSMovieClip_getDepth(a), 0);
    EXPECT_EQ(HNSMovieClip_getDepth(b), 1);
    EXPECT_EQ(HNSMovieClip_getNextHighestDepth(root), 2);
    // With a second clip the two exchange depths and the last argument plays no part: a ends at 1
    // although 0 was passed. With a null second clip, as in the next call, the depth argument is
    // where the clip moves.
    EXPECT_EQ(HNSMovieClip_swapDepths(a, b, 0), 1);
    EXPECT_EQ(HNSMovieClip_getDepth(a), 1);
    EXPECT_EQ(HNSMovieClip_swapDepths(b, nullptr, 6), 1);
    EXPECT_EQ(HNSMovieClip_getDepth(b), 6);
    EXPECT_EQ(HNSMovieClip_getNextHighestDepth(root), 7);
    // Scripts see what the host made; a removed clip is gone for them.
    EXPECT_EQ(runNow("push \"b\"\ngetvariable\npush \"_name\"\ngetmember\ntrace\n"),
        std::vector<std::string>{"b"});
    // Takes the clip off the display list, but the host's reference keeps the object itself. Its
    // depth then reads 0, not the 1 it had before, and the reference is still dropped below.
    HNSMovieClip_removeMovieClip(a);
    EXPECT_EQ(hn_program_get_by_path(static_cast<HNProgram*>(root), "a"), nullptr);
    EXPECT_EQ(HNSMovieClip_getDepth(a), 0);
    // Objects that are no clips on the display list are refused.
    _vzObject* plain = vzCore_newObject(player, nullptr, 0, nullptr);
    EXPECT_EQ(HNSMovieClip_getDepth(plain), 0);
    EXPECT_EQ(HNSMovieClip_swapDepths(b, plain, 0), 0);
    EXPECT_EQ(HNSMovieClip_createEmptyMovieClip(plain, "c", 0), nullptr);
    for (_vzObject* o : {plain, a, b, root})
        vzObject_unref(o);

    HNCanvas canvas{};
    HNS_GetCanvas(player, &canvas);
    EXPECT_EQ(canvas.width, host.canvasWidth);
    ASSERT_GE(hn_player_key_down(player, 'q'), 0);
    EXPECT_EQ(HNS_GetLastPressedKey(player), 'q');
    EXPECT_EQ(HNS_GetMemoryMgr(player), player->heap);
    // The flag is stored as 1 for a nonzero argument, so 7 is not kept as it is.
    HNS_SetNoDelayLoadMovie(player, 7);
    EXPECT_EQ(player->core->noDelayLoadMovie, 1);
    HNS_SetNoDelayLoadMovie(player, 0);
    EXPECT_EQ(player->core->noDelayLoadMovie, 0);
    zjx::testing::ScratchDir dir("anim-native");
    const std::string path = dir.write("data.bin", "content");
    void* bytes = nullptr;
    int32_t length = 0;
    // The content comes back as a pointer and a length, so the text is built from both and does
    // not rely on a terminator. The buffer belongs to the player and goes back through
    // HNS_FreeFileContent.
    HNS_GetFileContent(player, path.c_str(), &bytes, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), static_cast<size_t>(length)), "content");
    HNS_FreeFileContent(player, bytes);
    // bytes and length still hold the values of the first read, one of them a freed pointer, so
    // the checks prove that a failed read resets both.
    HNS_GetFileContent(player, dir.file("missing").c_str(), &bytes, &length);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0);
}

} // namespace

namespace {

TEST_F(NativeAPITest, TextFieldsMadeByTheHost)
{
    _vzObject* root = vzCore_getRootMovieClip(player);
    ASSERT_NE(root, nullptr);
    // The arguments after the name are depth, x, y, width, height and start text. Position and
    // size are in pixels.
    _vzObject* t = HNSMovieClip_createTextField(root, "t", 3, 10, 20, 100, 30, "Hello");
    ASSERT_NE(t, nullptr);
    auto* field = static_cast<HNProgram*>(t);
    // The display node stores script depths raised by 16384, so depth 3 becomes 16387.
    EXPECT_EQ(field->node->depth, 16384u + 3);
    EXPECT_EQ(runNow("push \"t\"\ngetvariable\npush \"_x\"\ngetmember\ntrace\n"
                     "push \"t\"\ngetvariable\npush \"_y\"\ngetmember\ntrace\n"),
        (std::vector<std::string>{"10", "20"}));
    auto* text = static_cast<YLDisplayNodeDynamicText*>(field->node);
    // Bounds are kept in twips, 20 to the pixel: 100 pixels wide is 2000 and 30 high is 600.
    EXPECT_EQ(text->rich.bounds.xmax - text->rich.bounds.xmin, 2000);
    EXPECT_EQ(text->rich.bounds.ymax - text->rich.bounds.ymin, 600);
    // Hands back a reference that the host has to drop once the text has been compared.
    YLString* shown = text->rich.getText();
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(YLString_text(shown), "Hello");
    YLString_unref(shown);
    YLTextFormat look{};
    // Asks for the look of characters 0 to 5, which is the whole of Hello. The format is finalized
    // after the checks to release what it holds.
    text->rich.getFormat(0, 5, &look);
    EXPECT_EQ(look.color[0], 204);
    EXPECT_EQ(look.color[2], 204);
    EXPECT_EQ(look.size, 20);
    look.finalize();
    // Without a start text the field is empty; a plain object makes no field.
    _vzObject* blank = HNSMovieClip_createTextField(root, "u", 4, 0, 0, 5, 5, nullptr);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(static_cast<YLDisplayNodeDynamicText*>(static_cast<HNProgram*>(blank)->node)
                  ->rich.textLength(),
        0u);
    _vzObject* plain = vzCore_newObject(player, nullptr, 0, nullptr);
    EXPECT_EQ(HNSMovieClip_createTextField(plain, "v", 5, 0, 0, 5, 5, "x"), nullptr);
    for (_vzObject* o : {plain, blank, t, root})
        vzObject_unref(o);
}

// Adds to the native class set-up a host device that records the JavaScript the player asks the
// page to evaluate and can answer through a hook.
class ExternalTest : public NativeAPITest {
protected:
    void SetUp() override
    {
        NativeAPITest::SetUp();
        // The device is switched on before the table is taken, so the table given to the player
        // already reflects it.
        host.enableDevice();
        vzCore_setHAL(player, host.table());
    }
};

TEST_F(ExternalTest, StartupScriptRunsOnceWhenEnabled)
{
    // Before the external interface is enabled the call reports 0 and evaluates nothing. After
    // enabling, the first call reports 1 and the second 0, so the script reaches the page once.
    EXPECT_EQ(hn_player_ei_init_javascript(player), 0);
    EXPECT_TRUE(host.evaluated.empty());
    _vzString id{};
    vzCore_initUTF8String(player, &id, "movie1");
    // Success is 0 here, unlike the string calls above, which return 1.
    ASSERT_EQ(vzCore_enableExternal(player, 1, 1, &id), 0);
    EXPECT_STREQ(YLString_text(player->externalObjectId), "movie1");
    EXPECT_EQ(hn_player_ei_init_javascript(player), 1);
    EXPECT_EQ(hn_player_ei_init_javascript(player), 0);
    ASSERT_EQ(host.evaluated.size(), 1u);
    EXPECT_EQ(host.evaluated[0].first, hn_player_ei_startup_script());
    EXPECT_EQ(host.evaluated[0].second, 1);
    _vzString value{};
    vzCore_initUTF8String(player, &value, "42");
    ASSERT_EQ(vzCore_setExternalReturnValue(player, &value), 0);
    EXPECT_STREQ(YLString_text(player->externalReturn), "42");
    EXPECT_EQ(vzCore_enableExternal(nullptr, 1, 1, nullptr), kHNErrNoPlayer);
}

// The start-up script in a real script engine: page values encoded as the XML forms, and a
// registered callback asking the player with its request.
TEST_F(ExternalTest, StartupScriptEncodesPageValues)
{
    ZJX_REQUIRE_TOOL(node, "node", "nodejs");
    zjx::testing::ScratchDir dir("anim-page");
    // The page defines its own InvokeExternalCallback, which records the request and returns
    // JavaScript source. The generated cb method evaluates that source, so the quoted text arrives
    // as the bare word answer. The request is pushed during the call and therefore comes before
    // the answer in the output.
    const std::string script = dir.write("page.js", std::string(hn_player_ei_startup_script()) + R"(
var out = [];
out.push(__flash__toXML("a<b&\"c'>"));
out.push(__flash__toXML(undefined));
out.push(__flash__toXML(1.5));
out.push(__flash__toXML(null));
out.push(__flash__toXML(true) + __flash__toXML(false));
out.push(__flash__toXML([1, "x"]));
out.push(__flash__toXML({k: 2}));
out.push(__flash__toXML(new Date(5)));
var instance = {InvokeExternalCallback: function (name, request) {
  out.push(name + " " + request);
  return "'answer'";
}};
__flash__addCallback(instance, "cb");
out.push(instance.cb(7, "s"));
console.log(out.join("\n"));
)");
    const std::string output = dir.file("out.txt");
    // The script prints to a file because std::system gives back just a status. The lines are read
    // from there afterwards.
    ASSERT_EQ(std::system((node + " " + script + " > " + output).c_str()), 0);
    std::ifstream in(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines,
        (std::vector<std::string>{"<string>a&lt;b&amp;&quot;c&apos;&gt;</string>", "<undefined/>",
            "<number>1.5</number>", "<null/>", "<true/><false/>",
            "<array><property id=\"0\"><number>1</number></property><property "
            "id=\"1\"><string>x</string></property></array>",
            "<object><property id=\"k\"><number>2</number></property></object>", "<date>5</date>",
            "cb <invoke name=\"cb\" returntype=\"javascript\"><arguments><number>7</number>"
            "<string>s</string></arguments></invoke>",
            "answer"}));
}

TEST_F(ExternalTest, CallbacksRegisteredByContent)
{
    // The class's callbacks as content keeps them (in the global package path): a function
    // under _callbacks, a text under another name, and direct-mode callbacks under _callbacks_d.
    runNow(R"(
        push "_global"
        getvariable
        push "flash", 0, "Object"
        newobject
        setmember
        push "flash"
        getvariable
        push "external", 0, "Object"
        newobject
        setmember
        push "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface", 0, "Object"
        newobject
        setmember
        push "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface"
        getmember
        push "_callbacks"
        push "cb"
        function2 - 0 request:1
          push "got ", r:1
          add2
          return
        end
        push "text", "no", 2
        initobject
        setmember
        push "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface"
        getmember
        push "_callbacks_d"
        push "direct"
        function2 - 0 a:1
          push "direct ", r:1
          add2
          trace
        end
        push 1
        initobject
        setmember
    )");
    _vzString name{}, request{}, result{};
    vzCore_initUTF8String(player, &name, "cb");
    vzCore_initUTF8String(player, &request, "<invoke/>");
    // Looks the name up under _callbacks and answers 1 because the entry is a function. The
    // invocation then passes the request text on undecoded, so the function returns it with got in
    // front.
    EXPECT_EQ(vzCore_haveExternalCallback(player, &name), 1);
    ASSERT_EQ(vzCore_invokeExternalCallback(player, &name, &request, &result), 0);
    ASSERT_EQ(result.kind, kVZStringUTF8);
    EXPECT_EQ(std::string(static_cast<const char*>(result.data), result.length), "got <invoke/>");
    // The result is text made for the caller, so it is freed before the descriptor is used again.
    vzCore_freeString(player, &result);
    vzCore_initUTF8String(player, &name, "text");
    // The entry text exists but holds a string, so it does not count as a callback, and invoking
    // it reports -1.
    EXPECT_EQ(vzCore_haveExternalCallback(player, &name), 0);
    EXPECT_EQ(vzCore_invokeExternalCallback(player, &name, &request, &result), -1);

    // Earlier output is cleared so that traces() returns what the callback below prints and
    // nothing older.
    host.debugLines.clear();
    vzValue arg = vzCore_newValueString(player, "x");
    vzValue out = vzCore_newValueUndefined();
    EXPECT_EQ(vzCore_invokeExternalInterfaceCallback(player, "direct", 1, &arg, &out), 1);
    EXPECT_EQ(traces(), std::vector<std::string>{"direct x"});
    vzValue_setUndefined(&arg);
    // The same through the HNS layer, which also switches the class to direct mode.
    host.debugLines.clear();
    HNS_EnableEICallback(player);
    // The HNS layer takes arguments as an array of entries. The host makes it, fills it and
    // deletes it after the call. A null result pointer is accepted when the answer is not wanted.
    HNSEntry* entries = HNSValue_newArray(1, player);
    HNSValue_setString(&entries[0].value, "y", player);
    HNS_InvokeCallback(player, "direct", 1, entries, nullptr);
    HNSValue_deleteArray(entries);
    EXPECT_EQ(traces(), std::vector<std::string>{"direct y"});
    EXPECT_EQ(runNow("push \"flash\"\ngetvariable\npush \"external\"\ngetmember\npush "
                     "\"ExternalInterface\"\ngetmember\npush \"_directEnabled\"\ngetmember\n"
                     "trace\n"),
        std::vector<std::string>{"true"});
}

// Stands in for the page: it records the argument count and the first argument, and answers 5. The
// reader gives null for a value that is not a string, and the dash takes its place, since a null
// pointer must not be added to a std::string.
void pageCall(void*, _vzObject*, int32_t count, vzValue* args, vzValue* result)
{
    gSeen.calls.push_back("page call " + std::to_string(count) + " "
        + (count > 0 && vzValue_getString(&args[0]) != nullptr ? vzValue_getString(&args[0])
                                                               : "-"));
    *result = HNValue_makeInteger(5);
}

TEST_F(ExternalTest, DirectModeReplacesCall)
{
    // The class the flash package holds; its own call is replaced.
    _vzObject* call = vzCore_replaceExternalInterfaceCall(player, pageCall, 0);
    ASSERT_NE(call, nullptr);
    // Arguments are pushed last to first, so 2 and then f make call("f", 2). The traced 5 comes
    // from pageCall, and _directEnabled shows that replacing call also switched direct mode on.
    const auto lines = runNow(R"(
        push 2, "f", 2, "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface"
        getmember
        push "call"
        callmethod
        trace
        push "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface"
        getmember
        push "_directEnabled"
        getmember
        trace
    )");
    EXPECT_EQ(lines, (std::vector<std::string>{"5", "true"}));
    EXPECT_EQ(gSeen.calls, std::vector<std::string>{"page call 2 f"});
    vzObject_unref(call);
}

// flash.external.ExternalInterface.NAME(ARGS...) left on the stack; ARGS pushed as given.
std::string eiCall(const std::string& name, const std::vector<std::string>& args)
{
    std::string out;
    // Walks the arguments backwards because the first one has to lie on top, just below the count.
    // For call with f and 1 the text pushes 1, then f, then the count 2, then the class and the
    // member name.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        out += "push " + *it + "\n";
    return out + "push " + std::to_string(args.size())
        + "\npush \"flash\"\ngetvariable\npush \"external\"\ngetmember\npush "
          "\"ExternalInterface\"\ngetmember\npush \""
        + name + "\"\ncallmethod\n";
}
// Like eiCall but reads a member without calling it, and leaves the value on the stack for the
// instruction that follows.
std::string eiGet(const std::string& member)
{
    return "push \"flash\"\ngetvariable\npush \"external\"\ngetmember\npush "
           "\"ExternalInterface\"\ngetmember\npush \""
        + member + "\"\ngetmember\n";
}

// A failed ASSERT inside this helper records the failure and leaves the helper alone; the calling
// test goes on.
void enable(HNPlayer* player, const char* id)
{
    _vzString s{};
    vzCore_initUTF8String(player, &s, id);
    ASSERT_EQ(vzCore_enableExternal(player, 1, 1, &s), 0);
}

// Plays the page's SetReturnValue. The text is the XML encoding of a value, and when this runs
// inside onEvaluate the waiting call decodes it as its answer.
void answer(HNPlayer* player, const std::string& text)
{
    _vzString s{};
    vzCore_initUTF8String(player, &s, text.c_str());
    ASSERT_EQ(vzCore_setExternalReturnValue(player, &s), 0);
}

TEST_F(ExternalTest, NativeTextMembersAndAvailability)
{
    // Unescaping knows the five standard entities and leaves an unknown one such as &x; as it
    // stands. With the interface switched off, available is false, _addCallback and _objectID give
    // undefined, and call gives null.
    const auto lines = runNow(eiCall("_jsQuoteString", {"\"a\\\"b\\x0d\\nc\\\\d\""}) + "trace\n"
        + eiCall("_escapeXML", {"\"<a&b>\\\"'\""}) + "trace\n"
        + eiCall("_unescapeXML", {"\"&lt;&gt;&amp;&apos;&quot;&x; null\""}) + "trace\n"
        + eiCall("_unescapeXML", {"\"null\""}) + "trace\n" + eiGet("available") + "trace\n"
        + eiCall("_addCallback", {"\"n\"", "1"}) + "trace\n" + eiCall("_objectID", {}) + "trace\n"
        + eiCall("call", {"\"f\"", "1"}) + "trace\n");
    EXPECT_EQ(lines,
        (std::vector<std::string>{"a\\\"b\\r\\nc\\d", "&lt;a&amp;b&gt;&quot;&apos;",
            "<>&'\"&x; null", "null", "false", "undefined", "undefined", "null"}));
    // Switched off, nothing reached the page.
    EXPECT_TRUE(host.evaluated.empty());
    enable(player, "movie1");
    // The same members once enabled: available and _addCallback turn true, and _objectID gives the
    // id passed to enable.
    EXPECT_EQ(runNow(eiGet("available") + "trace\n" + eiCall("_addCallback", {"\"n\"", "1"})
                  + "trace\n" + eiCall("_objectID", {}) + "trace\n"),
        (std::vector<std::string>{"true", "true", "movie1"}));
    // From script version 9 on, the text "null" unescapes to the empty text.
    EXPECT_EQ(eval(eiCall("_unescapeXML", {"\"null\""})
                      + "push \"[\"\nstackswap\nadd2\npush "
                        "\"]\"\nadd2\n",
                  9),
        "[]");
}

// The members scripts use come on the first lookup, once: a member a script replaced stays.
TEST_F(ExternalTest, ScriptMembersArrivePerLookupOnce)
{
    // All three were added by the lookup itself; no script has defined them. The first two are
    // functions, while _callbacks is an object that holds the registered ones.
    EXPECT_EQ(runNow(eiGet("_toXML") + "typeof\ntrace\n" + eiGet("addCallback") + "typeof\ntrace\n"
                  + eiGet("_callbacks") + "typeof\ntrace\n"),
        (std::vector<std::string>{"function", "function", "object"}));
    runNow("push \"flash\"\ngetvariable\npush \"external\"\ngetmember\npush "
           "\"ExternalInterface\"\ngetmember\npush \"call\", 5\nsetmember\n");
    // The lookup of available gives the members another occasion to be installed. Reading 5 from
    // call afterwards shows that this does not happen a second time.
    EXPECT_EQ(runNow(eiGet("available") + "pop\n" + eiGet("call") + "trace\n"),
        std::vector<std::string>{"5"});
}

TEST_F(ExternalTest, ValuesEncodeAndDecode)
{
    // An object, an array inside it, a string to escape, a boolean and a date.
    const std::string value = R"(
        push "s", "x<&y", "n", 1.5, "b", true
        push 2, 1, 3, 3
        initarray
        push "a"
        stackswap
        push 7, 1, "Date"
        newobject
        push "d"
        stackswap
        push 5
        initobject
    )";
    // Both literals list values from the top of the stack down: 2, 1, 3 with the count 3 becomes
    // the array [3,1,2]. Where a value was built first, stackswap moves its member name beneath
    // it, as initobject expects a name under its value.
    std::string script = "push \"v\"\n" + value + "setvariable\n";
    script += "push \"v\"\ngetvariable\npush 1\npush \"flash\"\ngetvariable\npush \"external\"\n"
              "getmember\npush \"ExternalInterface\"\ngetmember\npush \"_toXML\"\ncallmethod\n"
              "trace\n";
    script += "push \"v\"\ngetvariable\npush 1\npush \"flash\"\ngetvariable\npush \"external\"\n"
              "getmember\npush \"ExternalInterface\"\ngetmember\npush \"_toJS\"\ncallmethod\n"
              "trace\n";
    const auto lines = runNow(script);
    // Asserted and not just expected, because the next checks index both lines.
    ASSERT_EQ(lines.size(), 2u);
    // Members in the script machine's for-in order.
    EXPECT_EQ(lines[0],
        "<object><property id=\"s\"><string>x&lt;&amp;y</string></property><property id=\"n\">"
        "<number>1.5</number></property><property id=\"b\"><true/></property><property "
        "id=\"a\"><array><property id=\"0\"><number>3</number></property><property "
        "id=\"1\"><number>1</number></property><property id=\"2\"><number>2</number></property>"
        "</array></property><property id=\"d\"><date>7</date></property></object>");
    // The JavaScript form needs no XML escaping, so x<&y stays as it is, and the date is written
    // as an expression that builds it again.
    EXPECT_EQ(lines[1], "({s:\"x<&y\",n:1.5,b:true,a:[3,1,2],d:new Date(7)})");
}

// call: the page's JavaScript text as the runtime writes it, its answer decoded; without an id
// the call is written without SetReturnValue.
TEST_F(ExternalTest, CallEvaluatesOnThePageAndDecodesItsAnswer)
{
    enable(player, "movie1");
    std::string seen;
    // The start-up script passes through this hook as well, so a text that does not begin with try
    // is let through unanswered. The answer has to be stored before the hook returns, since call
    // reads it right after the evaluation.
    host.onEvaluate = [&](const std::string& script) {
        if (script.rfind("try", 0) != 0)
            return;
        seen = script;
        answer(player,
            "<object><property id=\"a\"><array><property id=\"0\"><number>1.5</number>"
            "</property></array></property><property id=\"s\"><string>x&amp;y</string></property>"
            "<property id=\"u\"><undefined/></property><property id=\"t\"><date>9</date>"
            "</property></object>");
    };
    // The variable name r is pushed before the call so that it lies beneath the result when
    // setvariable runs. The later lines read the decoded parts, with getTime proving that the date
    // became a real Date.
    const auto lines = runNow("push \"r\"\n" + eiCall("call", {"\"f\"", "\"q\\\"\"", "true", "2"})
        + "setvariable\npush \"r\"\ngetvariable\npush \"a\"\ngetmember\npush 0\ngetmember\ntrace\n"
          "push \"r\"\ngetvariable\npush \"s\"\ngetmember\ntrace\npush \"r\"\ngetvariable\npush "
          "\"u\"\ngetmember\ntypeof\ntrace\npush \"r\"\ngetvariable\npush \"t\"\ngetmember\npush "
          "0\nstackswap\npush \"getTime\"\ncallmethod\ntrace\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"1.5", "x&y", "undefined", "9"}));
    // Arguments are written as JavaScript literals, so the text q" appears quoted and escaped. The
    // catch branch makes sure the player gets an answer, undefined, even when the page function
    // throws.
    EXPECT_EQ(seen,
        "try { movie1.SetReturnValue(__flash__toXML(f(\"q\\\"\",true,2)) ); } catch(e) { "
        "movie1.SetReturnValue(\"<undefined/>\"); }");
    // The start-up script went first, once.
    ASSERT_GE(host.evaluated.size(), 2u);
    EXPECT_EQ(host.evaluated[0].first, hn_player_ei_startup_script());
    // The page answering nothing: null.
    host.onEvaluate = nullptr;
    // With no hook nothing calls SetReturnValue. The null shows that the answer to the earlier
    // call is not used a second time.
    EXPECT_EQ(runNow(eiCall("call", {"\"g\"", "1"}) + "trace\n"), std::vector<std::string>{"null"});
}

// A collection asked for while a script runs waits for the next step: a redraw the host makes
// from inside the script's call to the page would otherwise empty an object only the running
// script holds (in a register).
TEST_F(ExternalTest, ACollectionRequestWaitsWhileAScriptRuns)
{
    enable(player, "movie1");
    // The redraw is made while the script is still inside call, which is the moment when a
    // collection must not run.
    host.onEvaluate = [&](const std::string& script) {
        if (script.rfind("try", 0) == 0)
            (void)hn_player_redraw_all(player);
    };
    // The new object is stored in register 1 and popped, so the register is its sole holder when
    // doGC asks for a collection. Reading v as 5 after the page call shows that the object was not
    // emptied.
    const auto lines = runNow("push 0, \"Object\"\nnewobject\nstoreregister 1\npop\n"
                              "push r:1, \"v\", 5\nsetmember\n"
                              "push 0, \"HNExt\"\ngetvariable\npush \"doGC\"\ncallmethod\npop\n"
        + eiCall("call", {"\"f\""}) + "pop\npush r:1, \"v\"\ngetmember\ntrace\n");
    EXPECT_EQ(lines, std::vector<std::string>{"5"});
    // The request survives the script and is still pending here. The step below carries it out and
    // clears the flag.
    EXPECT_EQ(player->vm.gcRequested, 1);
    host.onEvaluate = nullptr;
    step();
    EXPECT_EQ(player->vm.gcRequested, 0);
}

// A callback the page calls: the request's arguments decoded, the answer as JavaScript text or
// as an encoded element by the request's returntype; the page learns of it by its id.
TEST_F(ExternalTest, AddCallbackAnswersThePageByReturnType)
{
    enable(player, "movie1");
    // The arguments are the name cb, the instance o and the function, pushed in reverse. The
    // function returns a + this.p + b.k, so with x<, the ! of o and k = 2 the answer is x<!2.
    runNow(R"(
        push "o", "p", "!", 1
        initobject
        setvariable
        function2 - 0 a:1 b:2
          push r:1, "this"
          getvariable
          push "p"
          getmember
          add2
          push r:2
          push "k"
          getmember
          add2
          return
        end
        push "o"
        getvariable
        push "cb", 3
        push "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface"
        getmember
        push "addCallback"
        callmethod
        trace
    )");
    EXPECT_EQ(traces(), std::vector<std::string>{"true"});
    // Registering sent two texts: the start-up script first, as it defines __flash__addCallback,
    // then the call that adds cb to the page object with the player's id.
    ASSERT_EQ(host.evaluated.size(), 2u);
    EXPECT_EQ(host.evaluated[0].first, hn_player_ei_startup_script());
    EXPECT_EQ(
        host.evaluated[1], std::make_pair(std::string("__flash__addCallback(movie1, \"cb\");"), 1));
    _vzString name{}, request{}, result{};
    vzCore_initUTF8String(player, &name, "cb");
    EXPECT_EQ(vzCore_haveExternalCallback(player, &name), 1);
    const std::string args = "<arguments><string>x&lt;</string><object><property id=\"k\">"
                             "<number>2</number></property></object></arguments></invoke>";
    for (const auto& [type, expected] :
        {std::pair<std::string, std::string>{"javascript", "\"x<!2\""},
            {"xml", "<string>x&lt;!2</string>"}}) {
        const std::string text = "<invoke name=\"cb\" returntype=\"" + type + "\">" + args;
        // The request descriptor borrows the characters of text, which therefore has to live until
        // the invocation returns.
        vzCore_initUTF8String(player, &request, text.c_str());
        ASSERT_EQ(vzCore_invokeExternalCallback(player, &name, &request, &result), 0) << type;
        EXPECT_EQ(std::string(static_cast<const char*>(result.data), result.length), expected)
            << type;
        // Each pass gets a newly made result, so it is freed before the next one overwrites the
        // descriptor.
        vzCore_freeString(player, &result);
    }
}

// In direct mode addCallback also puts the method, bound to its instance, where the host's
// direct calls find it; without the switch on nothing reaches the page.
TEST_F(ExternalTest, DirectCallbacksRunWithTheirInstance)
{
    // Replacing call is what switches direct mode on, so it has to come before the script runs
    // addCallback.
    _vzObject* call = vzCore_replaceExternalInterfaceCall(player, pageCall, 0);
    ASSERT_NE(call, nullptr);
    const auto lines = runNow(R"(
        push "o", "tag", "T", 1
        initobject
        setvariable
        function2 - 0 a:1
          push "this"
          getvariable
          push "tag"
          getmember
          push r:1
          add2
          trace
        end
        push "o"
        getvariable
        push "d", 3
        push "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface"
        getmember
        push "addCallback"
        callmethod
        trace
    )");
    // Not available (switched off): the answer is the direct-mode variable as the script sees
    // it, which no script defined.
    EXPECT_EQ(lines, std::vector<std::string>{"undefined"});
    EXPECT_TRUE(host.evaluated.empty());
    host.debugLines.clear();
    vzValue arg = vzCore_newValueString(player, "x");
    vzValue out = vzCore_newValueUndefined();
    // The callback prints this.tag in front of its argument. Tx shows that it ran with o as this,
    // although the host passed no instance.
    EXPECT_EQ(vzCore_invokeExternalInterfaceCallback(player, "d", 1, &arg, &out), 1);
    EXPECT_EQ(traces(), std::vector<std::string>{"Tx"});
    vzValue_setUndefined(&arg);
    vzValue_setUndefined(&out);
    vzObject_unref(call);
}

// The JavaScript text of call runs in a real script engine with the start-up script: the page
// function gets the values and its answer comes back in the value encoding.
TEST_F(ExternalTest, CallTextRunsInARealPage)
{
    ZJX_REQUIRE_TOOL(node, "node", "nodejs");
    enable(player, "movie1");
    std::string seen;
    // Keeps the call's text without giving an answer, since the text is to be run in the script
    // engine below.
    host.onEvaluate = [&](const std::string& script) {
        if (script.rfind("try", 0) == 0)
            seen = script;
    };
    // From the top down this is call("f", "s<", [1,2], {k: ...}) with the count 4. The text in k
    // contains a quote and a line break, which have to survive both the JavaScript and the XML
    // encoding.
    runNow(R"(
        push "k", "a\"b\nc", 1
        initobject
        push 2, 1, 2
        initarray
        push "s<", "f", 4
        push "flash"
        getvariable
        push "external"
        getmember
        push "ExternalInterface"
        getmember
        push "call"
        callmethod
        pop
    )");
    ASSERT_FALSE(seen.empty());
    zjx::testing::ScratchDir dir("anim-page-call");
    const std::string script = dir.write("call.js", std::string(hn_player_ei_startup_script()) + R"(
var movie1 = {SetReturnValue: function (v) { console.log(v); }};
function f(s, list, o) { return [s, list.length, list[1], o.k]; }
)" + seen + "\n");
    const std::string output = dir.file("out.txt");
    ASSERT_EQ(std::system((node + " " + script + " > " + output).c_str()), 0);
    std::ifstream in(output);
    // Read as one string and not line by line, because the text in k contains a line break and so
    // the answer spans two lines.
    std::string line(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(line,
        "<array><property id=\"0\"><string>s&lt;</string></property><property id=\"1\"><number>2"
        "</number></property><property id=\"2\"><number>2</number></property><property id=\"3\">"
        "<string>a&quot;b\nc</string></property></array>\n");
}

} // namespace

namespace {

// Adds up its arguments, converting them as a script would. When the function itself is passed
// first it sits in args[0], is counted in count and adds 0 to the sum, so one argument of 7 still
// gives 7.
void hnsAdd(HNPlayer* player, _vzObject*, int32_t count, HNSEntry* args, HNValue* result)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += HNSValue_getInt32(&args[i].value, player);
    gSeen.calls.push_back("add of " + std::to_string(count) + " "
        + (count > 0 && HNValue_isObject(args[0].value)
                    && HNObject_isFunction(HNValue_object(args[0].value))
                ? "with the function"
                : "plain"));
    HNSValue_setInt32(result, sum, player);
}
void hnsConstruct(HNPlayer* player, _vzObject* self, int32_t count, HNSEntry* args, HNValue*)
{
    // A cell made by the host for this one write. The property keeps the value after the cell is
    // deleted, since the script later reads size as 4.
    HNSValue* size
        = HNSValue_newInt32(count > 0 ? HNSValue_getInt32(&args[0].value, player) : 0, player);
    HNSObject_setProperty(self, "size", size);
    HNSValue_delete(size);
}

TEST_F(NativeAPITest, HNSLayer)
{
    HNSValue* five = HNSValue_newString("5", player);
    HNSValue* half = HNSValue_newNumber(1.5, player);
    HNSValue* two = HNSValue_newInt32(2, player);
    // The HNS readers convert as scripts do; integers are numbers here.
    EXPECT_EQ(HNSValue_getType(two), kVZTypeNumber);
    EXPECT_EQ(HNSValue_getInt32(five, player), 5);
    EXPECT_EQ(vzValue_getInteger(five), 0);
    EXPECT_EQ(HNSValue_getNumber(five, player), 5.0);
    // Fixed point with 16 fraction bits: 1.5 times 65536 is 0x18000 and 2 is 0x20000. This reader
    // takes no player and does not convert text, so the string gives 0.
    EXPECT_EQ(HNSValue_getFixed(half), 0x18000);
    EXPECT_EQ(HNSValue_getFixed(two), 0x20000);
    EXPECT_EQ(HNSValue_getFixed(five), 0);
    for (HNSValue* cell : {five, half, two})
        HNSValue_delete(cell);

    _vzObject* global = vzCore_getGlobalObject(player);
    // Defining on the global object lets content use hostAdd and HostThing by their bare names.
    _vzObject* add = HNS_DefineFunction(player, global, "hostAdd", hnsAdd);
    _vzObject* thing = HNS_DefineClass(player, global, "HostThing", hnsConstruct);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(thing, nullptr);
    const auto lines = runNow(R"(
        push 3, 2, 2, "hostAdd"
        callfunction
        trace
        push "t", 4, 1, "HostThing"
        newobject
        setvariable
        push "t"
        getvariable
        push "size"
        getmember
        trace
    )");
    // hostAdd(2, 3) gives 5, and the constructor stored its argument 4 as size.
    EXPECT_EQ(lines, (std::vector<std::string>{"5", "4"}));
    // With the function passed first, the count grows by one.
    HNSFunction_setFlag(add, kVZPassFunction, 1);
    HNSEntry* args = HNSValue_newArray(1, player);
    args[0].value = HNValue_makeInteger(7);
    HNSValue* result = HNSValue_new(player);
    HNSObject_callMethod(global, "hostAdd", 1, args, result);
    EXPECT_EQ(HNSValue_getInt32(result, player), 7);
    EXPECT_EQ(
        gSeen.calls, (std::vector<std::string>{"add of 2 plain", "add of 2 with the function"}));
    // A host-made Array through the class with entries: one number is its length.
    HNSValue* arrayClass = HNSValue_new(player);
    ASSERT_EQ(HNSObject_getProperty(global, "Array", arrayClass), 1);
    // args still holds the single 7 from the call above, so the result is an array of length 7 and
    // not one with a 7 in it. Its last index is 6.
    _vzObject* array = HNS_NewObject(player, HNSValue_getObject(arrayClass, player), 1, args);
    ASSERT_NE(array, nullptr);
    EXPECT_STREQ(HNSObject_getClass(array), "Array");
    EXPECT_EQ(vzArray_getLength(array), 7);
    vzValue nine = HNValue_makeInteger(9);
    vzArray_setValue(array, 6, &nine);
    HNSValue* element = HNSArray_getValue(array, 6);
    EXPECT_EQ(HNSValue_getInt32(element, player), 9);
    // An index past the end still yields a cell, holding undefined, so it is deleted with the
    // others.
    HNSValue* outside = HNSArray_getValue(array, 7);
    EXPECT_EQ(HNSValue_getType(outside), kVZTypeUndefined);
    for (HNSValue* cell : {result, arrayClass, element, outside})
        HNSValue_delete(cell);
    // Deleted after its last use: the same entries served the method call and the new array.
    HNSValue_deleteArray(args);
    for (_vzObject* o : {array, thing, add, global})
        vzObject_unref(o);
}

} // namespace
