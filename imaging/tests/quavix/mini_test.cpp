// Configuration file documents: the line classifier on a table of lines, documents parsed
// from real files (window refills, last lines without a line end, overlong lines, entries
// before any category), and the in-memory queries with their size and state rules.
#include "mini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mini_save.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// The tests climb from single lines to whole documents. MGetLineType gets its text directly, while
// the fixture writes real files that MIniStartS parses and Dump flattens into one string for
// comparison. Later tests run queries on the open document, where removed categories and entries
// are hidden by their state and can be revived by a write. Queries and size arguments carry data
// both ways: a call may change the size it was given, so a test sets it again before reuse.
class IniDir : public ::testing::Test {
protected:
    void SetUp() override { dir_ = scratch_.path(); }
    // The stream closes at the end of its statement, so the file is complete before it is parsed.
    // With the default name, each call replaces the previous file.
    std::string Write(const std::string& bytes, const std::string& name = "a.ini")
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    zjx::testing::ScratchDir scratch_{"mini"};
    std::string dir_;
};

// Categories and entries of a document as "[cat]name=value," in list order (absent skipped).
std::string Dump(const MIniDoc* doc)
{
    std::string out;
    for (const MIniCateNode* c = doc->firstCate; c != nullptr; c = c->next) {
        // The comparison relies on the order of the state constants: the removed state and those
        // above it count as absent.
        if (c->state >= MINI_STATE_REMOVED)
            continue;
        out += "[" + std::string(c->name) + "]";
        // A node may have no name. It is passed over here, because building a string from a null
        // pointer is undefined.
        for (const MIniNameNode* e = c->firstEntry; e != nullptr; e = e->next)
            if (e->state < MINI_STATE_REMOVED && e->name != nullptr)
                out += std::string(e->name) + "=" + e->value + ",";
    }
    return out;
}

// The buffer is the target of a read and the source of a write. The size is the room available in
// the first case, and the text with its terminating zero in the second.
MIniQuery StringQuery(const char* category, const char* name, char* buffer, MLong size)
{
    return MIniQuery{
        const_cast<MChar*>(category), const_cast<MChar*>(name), buffer, MINI_VALUE_STRING, size};
}

TEST(MGetLineType, ClassifiesLinesAndDelimitsNamesAndValues)
{
    // Neighbouring rows mark the limits. Blanks may follow the closing bracket but other text may
    // not, a category name runs to the last bracket, and the first '=' ends an entry's name, so "a
    // = b=c" has the value "b=c".
    struct Case {
        const char* line;
        MLong type;
        const char* name;
        const char* value;
    } cases[] = {
        {"[ Camera Set ]\r\n", MINI_LINE_CATEGORY, "Camera Set", ""},
        {"[a]x\r\n", MINI_LINE_INVALID, "", ""},
        {"[a\r\n", MINI_LINE_INVALID, "", ""},
        {"[a] \r\n", MINI_LINE_CATEGORY, "a", ""},
        {"[ \t]\n", MINI_LINE_CATEGORY, "", ""},
        {"[a]b]\n", MINI_LINE_CATEGORY, "a]b", ""},
        {"key = some value  \r\n", MINI_LINE_ENTRY, "key", "some value"},
        {"key=\r\n", MINI_LINE_ENTRY, "key", ""},
        {"a = b=c\n", MINI_LINE_ENTRY, "a", "b=c"},
        {"a = b=\n", MINI_LINE_ENTRY, "a", "b"},
        {"\tx y\t=\tv\r w\r\n", MINI_LINE_ENTRY, "x y", "v\r w"},
        {"=x\r\n", MINI_LINE_INVALID, "", ""},
        {"justaname\r\n", MINI_LINE_INVALID, "", ""},
        {"# note\n", MINI_LINE_COMMENT, "", ""},
        {"*note\n", MINI_LINE_COMMENT, "", ""},
        {"  ;note=1\n", MINI_LINE_COMMENT, "", ""},
        {" \t\r \r\n", MINI_LINE_EMPTY, "", ""},
        {"\n", MINI_LINE_EMPTY, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = std::string(c.line) + "#"; // one byte beyond, as in the window
        MLong length, nf, nl, vf, vl;
        MLong type = MGetLineType(
            text.data(), static_cast<MLong>(text.size()), &length, &nf, &nl, &vf, &vl);
        EXPECT_EQ(type, c.type);
        // The length includes the line end but not the added '#', which shows that the scan stops
        // at the newline although one more byte was offered.
        EXPECT_EQ(length, static_cast<MLong>(strlen(c.line)));
        if (type == MINI_LINE_CATEGORY || type == MINI_LINE_ENTRY) {
            // The positions are the first and last character, both included, hence the + 1. For
            // "key = some value" the name is 0 to 2 and the value 6 to 15. An empty text needs a
            // last position one below the first.
            EXPECT_EQ(std::string(text.data() + nf, static_cast<size_t>(nl - nf + 1)), c.name);
            // A category has no value, so its value positions are not looked at.
            if (type == MINI_LINE_ENTRY) {
                EXPECT_EQ(std::string(text.data() + vf, static_cast<size_t>(vl - vf + 1)), c.value);
            }
        }
    }
    // No line end among the bytes that may be examined: incomplete, length = available.
    MLong length, nf, nl, vf, vl;
    // A carriage return alone does not end a line; without a newline the six bytes remain
    // incomplete.
    EXPECT_EQ(MGetLineType("abc=1\r", 6, &length, &nf, &nl, &vf, &vl), MINI_LINE_INCOMPLETE);
    EXPECT_EQ(length, 6);
}

TEST_F(IniDir, ParsesFilesIntoCategoriesAndEntries)
{
    // With "long=" and its line end this makes a line of 1907 bytes, long but still below the
    // limit tested in the last rows.
    std::string longValue(1900, 'v');
    std::string many;
    std::string manyDump = "[big]";
    for (int i = 0; i < 300; ++i) { // crosses many window refills and node blocks
        many += "k" + std::to_string(i) + " = value" + std::to_string(i) + "\r\n";
        manyDump += "k" + std::to_string(i) + "=value" + std::to_string(i) + ",";
    }
    // Invalid lines are skipped and the document still opens, so "[B] trailing" starts no
    // category. An entry before the first category or an overlong line fails the whole file. At
    // the limit, 2044 letters plus "=" and a newline make 2046 bytes and open, while one letter
    // more makes 2047 and fails.
    struct Case {
        std::string text;
        bool opens;
        std::string dump;
    } cases[] = {
        {"", true, ""},
        {"[A]\r\nx=1\r\n# c\r\n\r\n y = 2 \r\n[B]\r\nz=\r\n", true, "[A]x=1,y=2,[B]z=,"},
        {"[A]\nx=1\n=bad\nname only\n[B] trailing\n", true, "[A]x=1,"},
        {"[A]\r\nx=1", true, "[A]x=1,"},
        {"; head\n\n[A]\nx=1\n[A]\nx=2\n", true, "[A]x=1,[A]x=2,"},
        {"x=1\n[A]\n", false, ""},
        {"# c\nx=1\n[A]\ny=2\n", false, ""},
        {"[A]\nx=" + std::string(3000, 'a') + "\n", false, ""},
        {"[A]\r\nlong=" + longValue + "\r\nnext=1\r\n", true, "[A]long=" + longValue + ",next=1,"},
        {"[big]\r\n" + many, true, manyDump},
        // The last line may hold 2046 bytes with its line end, or without one.
        {"[A]\n" + std::string(2044, 'q') + "=\n", true, "[A]" + std::string(2044, 'q') + "=,"},
        {"[A]\n" + std::string(2045, 'q') + "=", true, "[A]" + std::string(2045, 'q') + "=,"},
        {"[A]\n" + std::string(2045, 'q') + "=\n", false, ""},
        {"[A]\n" + std::string(2046, 'q') + "=", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::string path = Write(c.text);
        MIniDoc* doc = MIniStartS(path.c_str());
        ASSERT_EQ(doc != nullptr, c.opens);
        if (doc != nullptr) {
            EXPECT_EQ(Dump(doc), c.dump);
        }
        // In the rows that must not open, doc is null here, so the close has to accept null.
        MIniEndS(doc);
    }
}

TEST_F(IniDir, MissingFileIsCreatedEmptyAndNullPathFails)
{
    EXPECT_EQ(MIniStartS(nullptr), nullptr);
    std::string path = dir_ + "/new.ini";
    MIniDoc* doc = MIniStartS(path.c_str());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Dump(doc), "");
    MIniEndS(doc);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    // Only the file itself is created when missing; absent directories make the open fail.
    EXPECT_EQ(MIniStartS((dir_ + "/no/such/dir.ini").c_str()), nullptr);
}

TEST_F(IniDir, ReadsByCategoryAndNameIgnoringCaseAndSizes)
{
    // "Camera Set" appears twice in different case with another category between, so a search that
    // stopped at the first match would miss "later".
    std::string path = Write("[default]\nName = ninechars\nnum=300\n[Camera Set]\nNAME=x\n[other]\n"
                             "[camera set]\nlater=2\n");
    MIniDoc* doc = MIniStartS(path.c_str());
    ASSERT_NE(doc, nullptr);
    char buffer[16] = "unchanged";
    // The null category means [default], and the name matches after its blanks are trimmed and its
    // case ignored.
    MIniQuery q = StringQuery(nullptr, " name\t", buffer, 9);
    EXPECT_FALSE(MIniReadS(doc, &q)); // 9 characters do not fit 9 bytes
    EXPECT_EQ(q.valueSize, 9);
    q.valueSize = 10;
    EXPECT_TRUE(MIniReadS(doc, &q));
    // On success the size changes from the room offered, 10, to the text length without the
    // terminating zero, 9.
    EXPECT_EQ(q.valueSize, 9);
    EXPECT_STREQ(buffer, "ninechars");

    q = StringQuery("  camera SET ", "name", buffer, sizeof buffer);
    EXPECT_TRUE(MIniReadS(doc, &q));
    EXPECT_STREQ(buffer, "x");
    q = StringQuery("camera set", "later", buffer, sizeof buffer); // second category searched
    EXPECT_TRUE(MIniReadS(doc, &q));
    q = StringQuery("camera set", "missing", buffer, sizeof buffer);
    EXPECT_FALSE(MIniReadS(doc, &q));

    uint32_t number = 0xAAAAAAAA;
    MIniQuery n{nullptr, const_cast<MChar*>("num"), &number, MINI_VALUE_INT, 1};
    EXPECT_TRUE(MIniReadS(doc, &n));
    EXPECT_EQ(number, 0xAAAAAA2Cu); // only the low byte of 300 (44)
    n.valueSize = 4;
    EXPECT_TRUE(MIniReadS(doc, &n));
    EXPECT_EQ(number, 300u);

    MIniQuery bad = StringQuery(nullptr, "num", buffer, 0);
    EXPECT_FALSE(MIniReadS(doc, &bad));
    bad = StringQuery(nullptr, "num", buffer, 8);
    // The text "300" would fit in 8 bytes, so the refusal comes from the value type alone.
    bad.valueType = 3;
    EXPECT_FALSE(MIniReadS(doc, &bad));
    MIniEndS(doc);
}

TEST_F(IniDir, WritesRemovesAndRevivesInMemory)
{
    std::string path = Write("[A]\nx=1\ny=2\n[B]\nz=3\n");
    MIniDoc* doc = MIniStartS(path.c_str());
    ASSERT_NE(doc, nullptr);
    MLong minus5 = -5;
    // The integer is stored as decimal text in the existing entry, which keeps its own spelling:
    // the dump shows "x=-5", not "X=-5".
    MIniQuery q{const_cast<MChar*>("a"), const_cast<MChar*>("X"), &minus5, MINI_VALUE_INT, 4};
    EXPECT_TRUE(MIniWriteS(doc, &q));
    char longer[] = "a much longer value";
    q = StringQuery("B", "new", longer, sizeof longer);
    EXPECT_TRUE(MIniWriteS(doc, &q));
    // No [default] exists yet, so this write creates it at the end of the list.
    q = StringQuery(nullptr, "d", longer, sizeof longer);
    EXPECT_TRUE(MIniWriteS(doc, &q));
    EXPECT_EQ(
        Dump(doc), "[A]x=-5,y=2,[B]z=3,new=a much longer value,[default]d=a much longer value,");

    // An integer takes only the bytes the caller gives; missing bytes are 0.
    uint32_t bytes = 0xFFFFFFFF;
    // One byte of 0xFF is widened with zeros, not with its sign, so the stored text is "255" and
    // not "-1".
    q = MIniQuery{const_cast<MChar*>("A"), const_cast<MChar*>("y"), &bytes, MINI_VALUE_INT, 1};
    EXPECT_TRUE(MIniWriteS(doc, &q));
    char buffer[32];
    q = StringQuery("A", "y", buffer, sizeof buffer);
    EXPECT_TRUE(MIniReadS(doc, &q));
    EXPECT_STREQ(buffer, "255");

    // Removing a category hides it; writing into it again revives it alone.
    MIniQuery r{const_cast<MChar*>("A"), nullptr, nullptr, 0, 0};
    EXPECT_TRUE(MIniRemoveS(doc, &r));
    EXPECT_EQ(Dump(doc), "[B]z=3,new=a much longer value,[default]d=a much longer value,");
    char one[] = "1";
    // Only x comes back with its category. The entry y was removed along with [A] and stays
    // hidden, so [B] follows directly in the dump.
    q = StringQuery("A", "x", one, sizeof one);
    EXPECT_TRUE(MIniWriteS(doc, &q));
    EXPECT_EQ(Dump(doc).substr(0, 9), "[A]x=1,[B");
    // Reads and writes take a null category as [default], but a removal refuses it. [default]
    // exists at this point, so the refusal is not a failed lookup.
    r = MIniQuery{nullptr, nullptr, nullptr, 0, 0};
    EXPECT_FALSE(MIniRemoveS(doc, &r)); // no default category for removal
    r.category = const_cast<MChar*>("nowhere");
    EXPECT_FALSE(MIniRemoveS(doc, &r));
    r.category = const_cast<MChar*>("B");
    r.name = const_cast<MChar*>("NEW");
    EXPECT_TRUE(MIniRemoveS(doc, &r));
    EXPECT_EQ(Dump(doc), "[A]x=1,[B]z=3,[default]d=a much longer value,");

    // A line that would not fit the window is refused (1 + 2044 + 3 > 2047), one byte less fits.
    std::string fits(2043, 'h');
    q = StringQuery("A", "x", fits.data(), static_cast<MLong>(fits.size() + 1));
    EXPECT_TRUE(MIniWriteS(doc, &q));
    // In the sum above, 1 is the name, 2044 the value, and 3 the '=' with the two line end bytes.
    // The size passed also counts the terminating zero, which is not part of the line.
    std::string huge(2044, 'h');
    q = StringQuery("A", "x", huge.data(), static_cast<MLong>(huge.size() + 1));
    EXPECT_FALSE(MIniWriteS(doc, &q));
    MIniEndS(doc);
}

TEST_F(IniDir, EnumeratesCategoriesWithSizeRetry)
{
    std::string path = Write("[abc]\n[gone]\n[de]\n");
    MIniDoc* doc = MIniStartS(path.c_str());
    ASSERT_NE(doc, nullptr);
    MIniQuery r{const_cast<MChar*>("gone"), nullptr, nullptr, 0, 0};
    ASSERT_TRUE(MIniRemoveS(doc, &r));
    char buffer[8];
    // "abc" needs 4 bytes with its zero, so this first call must fail and report the size to retry
    // with.
    MLong size = 3;
    EXPECT_FALSE(MIniFindFirstCategoryS(doc, buffer, &size));
    EXPECT_EQ(size, 4);
    // The position is kept in the document, and a call that fails for lack of room does not move
    // past the category. The next call therefore returns "abc" itself, using the size just
    // reported.
    EXPECT_TRUE(MIniFindNextCategoryS(doc, buffer, &size));
    EXPECT_STREQ(buffer, "abc");
    size = sizeof buffer;
    EXPECT_TRUE(MIniFindNextCategoryS(doc, buffer, &size));
    EXPECT_STREQ(buffer, "de");
    // This size counts the terminating zero, 3 for "de", unlike the size a string read reports.
    // The removed category between the two was skipped.
    EXPECT_EQ(size, 3);
    size = sizeof buffer;
    EXPECT_FALSE(MIniFindNextCategoryS(doc, buffer, &size));
    // The end of the list also returns false; the emptied buffer marks it.
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(MIniFindFirstCategoryS(doc, nullptr, &size));
    MIniEndS(doc);
}

} // namespace
