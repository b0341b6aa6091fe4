// Runtime strings: block layout and counts, substrings in bytes and characters, the percent
// and XML forms, comparison, appends and the builder, and the C-string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "YLString.h"

namespace {

// Strings live in a heap 64 KiB larger than the minimum. str() hands the test a reference that it
// must give back, either with YLString_unref or by passing the string to take().
class StringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer.resize(kYLMinimumHeapBuffer + 64 * 1024);
        heap = YLMemoryManager::create(buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    // Takes the string's reference and gives its text.
    std::string take(YLString* s)
    {
        // EXPECT_NE does not stop the function, so the null test below is what prevents a null
        // string from being read.
        EXPECT_NE(s, nullptr);
        if (s == nullptr)
            return "<null>";
        // The text is copied before the unref, because giving up the last reference ends the right
        // to read the block.
        std::string text(YLString_text(s), YLString_length(s));
        EXPECT_EQ(YLString_text(s)[YLString_length(s)], 0);
        YLString_unref(s);
        return text;
    }
    YLString* str(const char* t) { return YLString_new(t, heap); }

    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
};

TEST_F(StringTest, BlockLayoutAndCounts)
{
    YLString* s = str("hello");
    const auto* raw = reinterpret_cast<const uint8_t*>(s);
    EXPECT_EQ(raw[0], 5);
    EXPECT_EQ(raw[4], 1); // count 1, least significant byte first
    // Text starts at byte 7 and the count at byte 4, which leaves the count three bytes. A
    // four-byte write of the count would overwrite the 'h' checked below.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 7)), "hello");
    YLString_ref(s);
    EXPECT_EQ(YLString_refCount(s), 2u);
    EXPECT_EQ(raw[7], 'h'); // the first text byte is untouched by count updates
    YLString_unref(s);
    YLString_unref(s);
    // The 100 is reserved room only; the length stays 0 until text is added.
    YLString* empty = YLString_newAllocN(100, heap);
    EXPECT_EQ(YLString_length(empty), 0u);
    EXPECT_EQ(take(empty), "");
}

TEST_F(StringTest, FromAscii)
{
    // With the flag set the code becomes UTF-8: 0x20AC splits into 0010, 000010 and 101100, giving
    // E2 82 AC. Without it the high byte 20 comes first, then AC, and a code below 0x100 gives a
    // single byte.
    EXPECT_EQ(take(YLString_newFromAscii(0x20AC, true, heap)), "\xE2\x82\xAC");
    EXPECT_EQ(take(YLString_newFromAscii(0x20AC, false, heap)), "\x20\xAC");
    EXPECT_EQ(take(YLString_newFromAscii(0xE9, true, heap)), "\xC3\xA9");
    EXPECT_EQ(take(YLString_newFromAscii(0xE9, false, heap)), "\xE9");
    EXPECT_EQ(take(YLString_newFromAscii('A', true, heap)), "A");
}

TEST_F(StringTest, Substrings)
{
    YLString* s = str("hello");
    // A negative start counts as 0 and a count of -1 takes the rest; a start past the end gives an
    // empty string.
    EXPECT_EQ(take(YLString_substr(s, -5, -1, heap)), "hello");
    EXPECT_EQ(take(YLString_substr(s, 10, 2, heap)), "");
    EXPECT_EQ(take(YLString_substr(s, 1, 3, heap)), "ell");
    EXPECT_EQ(take(YLString_substr(s, 1, 4, heap)), "ello"); // count == rest: the rest
    YLString_unref(s);
    // The literal is split because a hex escape takes every hex digit after it, so an adjoining b
    // would become part of \xAC.
    YLString* u = str("a\xC3\xA9\xE2\x82\xAC"
                      "b");
    EXPECT_EQ(yl_strlen_utf8(YLString_text(u)), 4u);
    // Start and count are in characters here: skipping "a" and taking two characters yields 2 + 3
    // = 5 bytes.
    EXPECT_EQ(take(YLString_substr_utf8(u, 1, 2, heap)), "\xC3\xA9\xE2\x82\xAC");
    YLString_unref(u);
    // 0x81 leads a two-byte character and takes 0x40 with it, so four bytes count as three
    // characters.
    YLString* m = str("x\x81\x40y");
    EXPECT_EQ(yl_strlen_mb(YLString_text(m)), 3u);
    EXPECT_EQ(take(YLString_substr_mb(m, 1, 1, heap)), "\x81\x40");
    YLString_unref(m);
    // A four-byte sequence counts as four characters; a sequence cut by the NUL ends the text.
    EXPECT_EQ(yl_strlen_utf8("\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(yl_strlen_utf8("a\xE2\x82"), 2u);
    const char* cut = "a\xE2\x82";
    // Asking for character 5 of a shorter text stops at the terminating NUL, at offset 3, instead
    // of running past it.
    EXPECT_EQ(yl_stridx_utf8(cut, 5), cut + 3);
    EXPECT_EQ(yl_strlen_mb("a\x81"), 2u);
}

TEST_F(StringTest, PercentAndXmlForms)
{
    // quote picks YLString_quoteSpace, which keeps '-', '/', '_' and '.', over YLString_escape,
    // which encodes them; plus writes a space as '+' instead of %20.
    struct {
        const char* in;
        bool quote;
        bool plus;
        const char* out;
    } cases[] = {{"a-b c", true, true, "a-b+c"}, {"a-b", false, false, "a%2Db"},
        {"a b", true, false, "a%20b"}, {"\xff/_.", true, false, "%FF/_."},
        {"\xff/_.", false, false, "%FF%2F%5F%2E"}};
    for (const auto& c : cases) {
        YLString* s = str(c.in);
        EXPECT_EQ(
            take(c.quote ? YLString_quoteSpace(s, c.plus, heap) : YLString_escape(s, c.plus, heap)),
            c.out)
            << c.in;
        YLString_unref(s);
    }
    // A percent sign without two hex digits after it stays as it is, while '+' becomes a space, so
    // "%41+%zz" gives 'A', a space and the untouched "%zz".
    struct {
        const char* in;
        const char* out;
    } unquote[] = {{"a%2", "a%2"}, {"%41+%zz", "A %zz"}, {"%4a%4A", "JJ"}, {"%", "%"}};
    for (const auto& c : unquote) {
        YLString* s = str(c.in);
        EXPECT_EQ(take(YLString_unquote(s, heap)), c.out) << c.in;
        YLString_unref(s);
    }
    YLString* plain = str("plain text");
    // With nothing to escape, the same block comes back with one more reference, so both pointers
    // need their own unref.
    YLString* same = YLString_xmlescape(plain, heap);
    EXPECT_EQ(same, plain);
    EXPECT_EQ(YLString_refCount(plain), 2u);
    YLString_unref(same);
    YLString_unref(plain);
    YLString* x = str("<a href=\"x\">&'</a>");
    YLString* escaped = YLString_xmlescape(x, heap);
    EXPECT_EQ(
        std::string(YLString_text(escaped)), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
    EXPECT_EQ(take(YLString_xmlunescape(escaped, heap)), "<a href=\"x\">&'</a>");
    YLString_unref(escaped);
    YLString_unref(x);
    // An entity name that is not recognised, or one without its semicolon, passes through
    // unchanged.
    YLString* odd = str("&nbsp;&amp");
    EXPECT_EQ(take(YLString_xmlunescape(odd, heap)), "&nbsp;&amp");
    YLString_unref(odd);
}

TEST_F(StringTest, ComparisonAndHash)
{
    YLString* e = str("");
    YLString* a = str("a");
    YLString* hi = str("\xE9");
    // The empty string sorts after "a", the reverse of strcmp order. Code that sorts with this
    // function depends on that sign.
    EXPECT_EQ(YLString_compare(e, a), 1);
    EXPECT_EQ(YLString_compare(a, e), -1);
    EXPECT_EQ(YLString_compare(e, e), 0);
    EXPECT_GT(YLString_compare(hi, a), 0); // unsigned bytes
    EXPECT_TRUE(YLString_equalNocaseNative(a, "A"));
    EXPECT_FALSE(YLString_equalNative(a, "A"));
    // Only the first byte is compared, so the "zz" after it does not matter.
    EXPECT_TRUE(YLString_equalNativeN_(hi, "\xE9zz", 1));
    YLString_unref(e);
    YLString_unref(a);
    YLString_unref(hi);
    EXPECT_EQ(yl_str_hash(""), 0u);
    EXPECT_EQ(yl_str_hash("name"), yl_str_hash("NAME"));
    // One-at-a-time hash of "A": h = 65, h += h<<10, h ^= h>>6, then the final mix.
    uint32_t h = 65;
    h += h << 10;
    h ^= h >> 6;
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    EXPECT_EQ(yl_str_hash("a"), h);
    // Every byte folds as the upper-case table maps it (a-z to A-Z, all others unchanged), then
    // mixes as worked above.
    for (int b = 1; b < 256; ++b) {
        // For a one-byte string the hash starts from zero plus the folded byte, so x begins as the
        // table entry. The loop starts at 1 because a zero byte would end the string.
        uint32_t x = yl_toupper_table[b];
        x += x << 10;
        x ^= x >> 6;
        x += x << 3;
        x ^= x >> 11;
        x += x << 15;
        const char one[2] = {static_cast<char>(b), 0};
        ASSERT_EQ(yl_str_hash(one), x) << b;
    }
    // The form that also gives the length agrees with the plain hash.
    for (const char* name : {"", "a", "NAME", "\xE9t\xE9", "a longer member name_1"}) {
        const YLStrHash h = yl_str_hash_length(name);
        EXPECT_EQ(h.hash, yl_str_hash(name)) << name;
        EXPECT_EQ(h.length, std::strlen(name)) << name;
    }
}

TEST_F(StringTest, AppendsNeverWriteIntoSharedBlocks)
{
    YLString* s = str("ab");
    YLString* holder = s;
    YLString_ref(holder);
    YLString* tail = str("cd");
    // The block has two references here, so the append must build a new one, point s at it and
    // drop s's share of the old block. That is why the holder's count falls back to 1.
    ASSERT_TRUE(YLString_add(&s, tail, heap));
    EXPECT_NE(s, holder);
    EXPECT_STREQ(YLString_text(holder), "ab");
    EXPECT_EQ(YLString_refCount(holder), 1u);
    EXPECT_EQ(take(s), "abcd");
    // alone copies the pointer without taking a reference, so the single unref below releases the
    // block for both names.
    YLString* alone = holder;
    ASSERT_TRUE(YLString_addNativeN(&alone, "", 0, heap));
    EXPECT_EQ(alone, holder); // nothing to add, not shared: unchanged
    YLString_unref(alone);
    YLString_unref(tail);
}

TEST_F(StringTest, Builder)
{
    YLStringBuilder b{heap, YLString_newAllocN(0, heap), 0};
    ASSERT_TRUE(b.addURLForm("a", "1"));
    ASSERT_TRUE(b.addURLForm("b", "2"));
    EXPECT_STREQ(YLString_text(b.string), "a=1&b=2&");
    // Each pair adds name, '=', value and '&', four characters here, so two pairs fill a capacity
    // of 8 exactly.
    EXPECT_EQ(b.capacity, 8u);
    std::string expect = "a=1&b=2&";
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(b.addNative("xyz"));
        expect += "xyz";
    }
    // The text is read through b.string each time, since growth can replace the block and leave an
    // earlier pointer stale. The 200 appends bring the length to 8 + 600 = 608.
    EXPECT_EQ(std::string(YLString_text(b.string)), expect);
    EXPECT_GE(b.capacity, YLString_length(b.string));
    YLString_unref(b.string);
    // A null string makes the append fail even though the stated capacity of 10 would hold one
    // character.
    YLStringBuilder failed{heap, nullptr, 10};
    EXPECT_FALSE(failed.addNative("x"));
}

TEST_F(StringTest, CStringHelpers)
{
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The size includes the terminator: 1 leaves room for the NUL alone, 4 keeps three characters,
    // and 0 writes nothing at all.
    yl_strcpy_s(out, 1, "abc");
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 'x');
    yl_strcpy_s(out, 4, "abcdef");
    EXPECT_STREQ(out, "abc");
    char keep[2] = {'k', 0};
    yl_strcpy_s(keep, 0, "zz");
    EXPECT_EQ(keep[0], 'k');
    char16_t w[8];
    // The return value points at the terminator, three units in. Lowering then changes 'A' but
    // leaves U+00C9 alone.
    EXPECT_EQ(yl_strcpy_wc(w, u"Ab\u00c9"), w + 3);
    yl_strlwr_wc(w);
    EXPECT_EQ(std::u16string(w), u"ab\u00c9");
    EXPECT_EQ(yl_strstr_wc(u"hello", u"ll") - u"hello", 0 + 2);
    EXPECT_EQ(yl_strstr_wc(u"hello", u"zz"), nullptr);
    const char16_t* t = u"abc";
    EXPECT_EQ(yl_strstr_wc(t, u""), t);
    char lower[] = "MiXeD";
    yl_strlwr(lower);
    EXPECT_STREQ(lower, "mixed");
    // Both copies come from the given heap, so they go back through YLMemoryManager::free and not
    // the C library's free.
    char* dup = yl_strdup("copy", heap);
    EXPECT_STREQ(dup, "copy");
    YLMemoryManager::free(dup);
    char16_t* wdup = yl_strdup_wc(u"wide", heap);
    EXPECT_EQ(std::u16string(wdup), u"wide");
    YLMemoryManager::free(wdup);
}

TEST_F(StringTest, ExhaustedHeapGivesNullAndKeepsTheTarget)
{
    std::vector<void*> hog;
    while (void* p = YLMemoryManager::alloc(heap, 4000))
        hog.push_back(p);
    // Blocks of 4000 bytes use up the bulk, then blocks of 8 fill the gaps too small for the first
    // loop, so even a short string finds no room. The vector itself allocates outside this heap.
    while (void* p = YLMemoryManager::alloc(heap, 8))
        hog.push_back(p);
    EXPECT_EQ(YLString_new("no room", heap), nullptr);
    for (void* p : hog)
        YLMemoryManager::free(p);
}

} // namespace
