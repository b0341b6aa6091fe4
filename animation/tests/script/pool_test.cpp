// Variable pools: names per version, growth of the hash table, protected variables, and the
// URL-encoded, multipart and attribute text forms.
#include <string>

#include "HNEmbed.h"
#include "script_fixture.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// Gives each test a fresh pool made on the fixture player's vm, so changes to the vm's version, as
// in the name tests, act on this pool's lookups too.
class PoolTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        pool = HNVariablePool_new(&player->vm);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override
    {
        // The pool was made from the player's vm, so it is released before the base class tears
        // the player down.
        HNVariablePool_unref(pool);
        ScriptTest::TearDown();
    }
    std::string text(const char* name)
    {
        YLString* s = HNVariablePool_getString(pool, name);
        std::string out = s != nullptr ? YLString_text(s) : "<none>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    }
    // Consumes the caller's reference: the string must not be used afterwards. Copying by length
    // keeps any zero bytes in the result, where text() stops at the first one.
    static std::string take(YLString* s)
    {
        std::string out
            = s != nullptr ? std::string(YLString_text(s), YLString_length(s)) : "<null>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    }
    HNVariablePool* pool = nullptr;
};

TEST_F(PoolTest, NamesFollowTheVersionAndTheTableGrows)
{
    // Version 6 matches names without regard to case, so the second assignment overwrites the
    // first variable, which keeps its first spelling "Foo" and now holds "2".
    player->vm.setVersion(6);
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "Foo", "1"));
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "foo", "2"));
    EXPECT_EQ(pool->count, 1);
    EXPECT_STREQ(YLString_text(pool->first->name), "Foo");
    // From version 7 case counts. "foo" no longer matches the stored "Foo" and becomes a second
    // variable, leaving "Foo" at "2".
    player->vm.setVersion(7);
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "foo", "3"));
    EXPECT_EQ(pool->count, 2);
    EXPECT_EQ(text("Foo"), "2");
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(HNVariablePool_assignInt32(pool, ("v" + std::to_string(i)).c_str(), i));
    // Foo, foo and v0 to v6 make nine, one more than eight slots, hence a capacity of 16.
    EXPECT_EQ(pool->count, 9);
    EXPECT_EQ(pool->capacity, 16);
    for (int i = 7; i < 9000; ++i)
        ASSERT_TRUE(HNVariablePool_assignInt32(pool, ("v" + std::to_string(i)).c_str(), i));
    // The pool now holds 9002 variables in 8192 buckets: growth has stopped, so some must share a
    // chain. The lookups below sample ten names, v0 to v8973, to show they are still found.
    EXPECT_EQ(pool->capacity, 8192);
    for (int i = 0; i < 9000; i += 997)
        EXPECT_EQ(text(("v" + std::to_string(i)).c_str()), std::to_string(i));
    // Insertion order survives every doubling.
    EXPECT_STREQ(YLString_text(pool->last->name), "v8999");
    EXPECT_STREQ(YLString_text(pool->first->next->next->name), "v0");
}

// Growing at once for the appends to come leaves the table the appends alone would have built:
// the same size and shift, every chain holding the same variables in the same order, for
// counts on and beside each doubling, from empty and part-filled pools, and past the limit.
TEST_F(PoolTest, ReservedTablesMatchTablesGrownByAppends)
{
    const struct {
        int before, added;
    } cases[] = {
        {0, 0}, {0, 8}, {0, 9}, {0, 16}, {0, 17}, {3, 30}, {8, 1}, {15, 100}, {0, 9000}, {8191, 3}};
    // Writes the table out bucket by bucket. The semicolon closes even an empty bucket, so a
    // variable in the wrong bucket changes the text just as a wrong order within a chain does.
    auto chains = [](HNVariablePool* p) {
        std::string out;
        for (uint32_t b = 0; b < p->capacity; ++b) {
            for (HNVariable* v = p->buckets[b]; v != nullptr; v = v->bucketNext)
                out += std::string(YLString_text(v->name)) + ",";
            out += ";";
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.added));
        HNVariablePool* grown = HNVariablePool_new(&player->vm);
        HNVariablePool* reserved = HNVariablePool_new(&player->vm);
        ASSERT_NE(grown, nullptr);
        ASSERT_NE(reserved, nullptr);
        // Numbering runs on from c.before, so no name repeats: 3 + 30 appends m0 to m2, then m3 to
        // m32. An ASSERT failing in here leaves only the lambda, and the test goes on.
        auto append = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                const std::string name = "m" + std::to_string(i);
                ASSERT_NE(HNVariablePool_newVariable(grown, name.c_str()), nullptr);
                ASSERT_NE(HNVariablePool_newVariable(reserved, name.c_str()), nullptr);
            }
        };
        append(0, c.before);
        HNVariablePool_reserve(reserved, static_cast<uint32_t>(c.added));
        // Taken before the remaining appends, since those could grow the table themselves and hide
        // a reserve that made it too small.
        const uint16_t sized = reserved->capacity;
        append(c.before, c.before + c.added);
        EXPECT_EQ(sized, grown->capacity); // no growth was left to the appends
        EXPECT_EQ(reserved->capacity, grown->capacity);
        EXPECT_EQ(reserved->hashShift, grown->hashShift);
        EXPECT_EQ(chains(reserved), chains(grown));
        HNVariablePool_unref(grown);
        HNVariablePool_unref(reserved);
    }
}

// Stands in as both method and property getter. The checks compare names, flags, chains and
// alpha's value, so its result doesn't matter.
int32_t nativeNothing(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

// Members of native tables are made when a pool is first needed; appends and searches for
// names the tables lack leave them waiting. Each case runs one sequence of steps on a pool
// that defers and on one made at once after every table, and the two must end alike: the
// same variables in the same order, the same chains, and the newest "alpha" found first.
TEST_F(PoolTest, DeferredMembersEndAsMembersMadeAtOnce)
{
    static const HNClassMethod methods[]
        = {{"alpha", nativeNothing}, {"beta", nativeNothing}, {nullptr, nullptr}};
    static const HNClassProperty properties[]
        = {{"gamma", nativeNothing, nullptr}, {nullptr, nullptr, nullptr}};
    // a:NAME appends, M and P defer the method and property tables, f:NAME searches without
    // making, s:NAME searches and makes when missing.
    const char* const cases[] = {"M a:x a:alpha", "a:x M a:y f:zz P a:alpha", "M P a:x f:q f:r a:y",
        "a:x M a:y f:beta a:z",
        "M f:a f:b f:c f:d f:e f:f f:g f:h f:i f:j f:k f:l f:m f:n f:o f:p f:q f:r a:w",
        "M a:v0 a:v1 a:v2 a:v3 a:v4 a:v5 a:v6 a:v7 a:v8 P a:alpha", "M s:gamma s:alpha"};
    auto state = [](HNVariablePool* p) {
        // Makes whatever still waits in the lazy pool; without this its list and count would lack
        // those members and differ from the eager pool's.
        HNVariablePool_materialize(p);
        std::string out;
        for (HNVariable* v = p->first; v != nullptr; v = v->next)
            out += std::string(YLString_text(v->name)) + "/" + std::to_string(v->flags) + " ";
        out += "| " + std::to_string(p->count) + " " + std::to_string(p->capacity) + " |";
        for (uint32_t b = 0; b < p->capacity; ++b) {
            for (HNVariable* v = p->buckets[b]; v != nullptr; v = v->bucketNext)
                out += std::string(YLString_text(v->name)) + ",";
            out += ";";
        }
        // Shows which of two variables named "alpha" is found first. The method's own gives
        // "native"; an appended one gives its step number, so "M a:x a:alpha" ends in alpha=2.
        HNVariable* alpha = HNVariablePool_findVariable(p, "alpha", false);
        out += alpha != nullptr && HNValue_isInteger(alpha->value)
            ? " alpha=" + std::to_string(HNValue_inlineInteger(alpha->value))
            : " alpha native";
        return out;
    };
    player->vm.setVersion(7);
    for (const char* steps : cases) {
        SCOPED_TRACE(steps);
        HNObject* lazy = HNObject_create(nullptr, &player->vm);
        HNObject* eager = HNObject_create(nullptr, &player->vm);
        ASSERT_NE(lazy, nullptr);
        ASSERT_NE(eager, nullptr);
        int32_t n = 0;
        std::string rest = steps;
        while (!rest.empty()) {
            const size_t end = rest.find(' ');
            const std::string step = rest.substr(0, end);
            // After the last step find returns npos; rest is then emptied, which ends the loop.
            rest = end == std::string::npos ? "" : rest.substr(end + 1);
            const std::string name = step.size() > 2 ? step.substr(2) : "";
            for (HNObject* o : {lazy, eager}) {
                if (step == "M")
                    HNObject_addNativeMethods(o, methods);
                else if (step == "P")
                    HNObject_addNativeProperties(o, properties);
                else if (step[0] == 'f')
                    (void)HNVariablePool_findVariable(o->members, name.c_str(), false);
                else if (HNVariable* v = step[0] == 'a'
                             ? HNVariablePool_newVariable(o->members, name.c_str())
                             : HNVariablePool_findVariable(o->members, name.c_str(), true);
                         v != nullptr && step[0] == 'a')
                    HNValue_setInteger(&v->value, n, &player->vm);
                // Only the eager pool is brought up to date after each step. The lazy one decides
                // for itself when its members are needed, up to the call to state().
                if (o == eager)
                    HNVariablePool_materialize(o->members);
            }
            // Counts every step, not just appends, and both objects see the same n, so their
            // values can be compared.
            ++n;
        }
        EXPECT_EQ(state(lazy->members), state(eager->members));
        HNObject_unref(lazy);
        HNObject_unref(eager);
    }
}

TEST_F(PoolTest, ProtectedVariablesNeedForce)
{
    HNVariable* v = HNVariablePool_findVariable(pool, "keep", true);
    // With this flag set, removal without force reports false and leaves the variable in place;
    // force overrides it.
    v->flags |= kHNVariableNotDeletable;
    EXPECT_FALSE(HNVariablePool_removeVariable(pool, "keep", false));
    EXPECT_NE(HNVariablePool_findVariable(pool, "keep", false), nullptr);
    EXPECT_TRUE(HNVariablePool_removeVariable(pool, "keep", true));
    EXPECT_EQ(HNVariablePool_findVariable(pool, "keep", false), nullptr);
    EXPECT_EQ(pool->count, 0);
}

TEST_F(PoolTest, UrlEncodedTextInAndOut)
{
    // A plus sign decodes to a space and %2B to a plus, so "+p%2Bq" reads " p+q". A name without
    // "=" gets empty text.
    HNVariablePool_putUrlencodedString(pool, "a=1&b=x%20y&c&d=+p%2Bq");
    EXPECT_EQ(text("a"), "1");
    EXPECT_EQ(text("b"), "x y");
    EXPECT_EQ(text("c"), "");
    EXPECT_EQ(text("d"), " p+q");
    EXPECT_EQ(HNVariablePool_findVariable(pool, "", false), nullptr);
    // A trailing "&" leaves an empty last piece, which is stored as a variable with an empty name.
    // The check before this shows that the first string made none.
    HNVariablePool_putUrlencodedString(pool, "e=5&");
    EXPECT_NE(HNVariablePool_findVariable(pool, "", false), nullptr);

    HNVariablePool* out = HNVariablePool_new(&player->vm);
    ASSERT_TRUE(HNVariablePool_assignCString(out, "a", "1"));
    ASSERT_TRUE(HNVariablePool_assignCString(out, "b", "x y&z"));
    // The newest variable is written first, so b precedes a. Spaces become "+", and the "&" inside
    // the value becomes %26 so that it can't be read as a separator.
    EXPECT_EQ(take(HNVariablePool_getUrlencodedString(out, player)), "b=x+y%26z&a=1");
    HNVariablePool_unref(out);
    HNVariablePool* empty = HNVariablePool_new(&player->vm);
    EXPECT_EQ(HNVariablePool_getUrlencodedString(empty, player), nullptr);
    HNVariablePool_unref(empty);
}

TEST_F(PoolTest, MultipartBodiesWithHostFiles)
{
    zjx::testing::ScratchDir dir("hn-multipart");
    const std::string path = dir.write("photo.bin", "PIXELS");
    // Files are read inside the player's storage folder only.
    ASSERT_EQ(hn_player_set_file_storage(player, dir.path().c_str()), 0);
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "a", "1"));
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "missing", "file:///nonexistent/none.bin"));
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "up", ("file://" + path).c_str()));
    ASSERT_TRUE(HNVariablePool_assignCString(pool, "b", "2"));
    EXPECT_TRUE(HNVariablePool_hasFile(pool));
    YLString* body = nullptr;
    // The boundary is the return value and the body comes back through the second argument; take()
    // releases both.
    const std::string boundary = take(HNVariablePool_getMultipartString(pool, &body, player));
    const std::string text = take(body);
    ASSERT_EQ(boundary.rfind("FerroWright.", 0), 0u) << boundary;
    // Built from the returned boundary, as only its prefix is known beforehand. Parts follow
    // insertion order, "up" carries just the last piece of its path as filename, and "missing",
    // whose file can't be read, has no part at all.
    const std::string expected = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"photo.bin\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\nPIXELS\r\n--"
        + boundary + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--" + boundary
        + "--\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(host.openFiles, 0);
    // Attributes come in insertion order, each after a space. The cut at 17 characters falls just
    // inside the second value, before the scratch path that varies.
    EXPECT_EQ(
        take(HNVariablePool_makeAttributesString(pool)).substr(0, 17), " a=\"1\" missing=\"f");
}

} // namespace
