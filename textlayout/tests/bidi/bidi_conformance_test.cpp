// The bidi levels and visual order against the Unicode conformance files of Debian's
// unicode-data package. With every local rule off the algorithm must pass every case. With the
// local rules on, a case may differ only through a rule that applies to it: the case is re-run
// with single rules (then pairs, then three) switched off, and the difference counts under the
// first set that makes it agree and whose rules all apply to the case's input (judged from the
// input alone). A difference that needs every rule off, or that only a rule which does not
// apply to the input makes go away, is unexplained and fails.
// The local rules' own cases, with levels and order worked out from each rule's definition,
// come first.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ubidi.h"

using namespace glyphkit;
using namespace glyphkit_tables;

namespace {

const char* kBidiTest = "/usr/share/unicode/BidiTest.txt";
const char* kBidiCharacterTest = "/usr/share/unicode/BidiCharacterTest.txt";

struct Expectation {
    std::vector<int> levels; // -1 for x
    std::vector<int> order;
    int paragraph_level = -1; // -1: not checked
};

bool agrees(const std::vector<uint8_t>& classes, const std::vector<uint16_t>* text,
    BidiParagraph paragraph, const BidiRules& rules, const Expectation& want)
{
    // Scratch reused across the ~900,000 cases.
    static std::vector<uint8_t> levels;
    static std::vector<int32_t> index;
    size_t n = classes.size();
    levels.resize(n);
    index.resize(n);
    int para = 0;
    int highest = bidi_resolve(nullptr, classes.data(), text ? text->data() : nullptr, int32_t(n),
        paragraph, rules, levels.data(), &para);
    if (highest < 0)
        return false;
    if (want.paragraph_level >= 0 && para != want.paragraph_level)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (want.levels[i] >= 0 && want.levels[i] != levels[i])
            return false;
    for (size_t i = 0; i < n; ++i)
        index[i] = int32_t(i);
    bidi_visual_order(levels.data(), int32_t(n), index.data());
    size_t k = 0;
    for (int32_t i : index) {
        if (want.levels[i] < 0)
            continue;
        if (k >= want.order.size() || want.order[k] != i)
            return false;
        ++k;
    }
    return k == want.order.size();
}

BidiRules standard_rules()
{
    BidiRules r;
    r.ellipsis = r.number_groups = r.rtl_without_letters = false;
    r.max_depth = 125;
    return r;
}

// The input of one case, as the local rules see it.
struct Input {
    const std::vector<uint8_t>& classes;
    const std::vector<uint16_t>* text;
    BidiParagraph paragraph;
};

bool is_initiator(uint8_t c)
{
    return c == kLRE || c == kRLE || c == kLRO || c == kRLO || c == kLRI || c == kRLI || c == kFSI;
}

// When each local rule can change anything, judged from the input alone (not from the
// library's code): an ellipsis right after L (or after such an ellipsis); an ON or ES directly
// followed by EN or ES; an R request on text without R or AL letters but with an L; nesting
// that can pass level 61 (each initiator rises by one or two levels, so at least 31 of them).
struct LocalRule {
    const char* name;
    void (*off)(BidiRules&);
    bool (*applies)(const Input&);
};
const LocalRule kLocalRules[] = {
    {"ellipsis after L", [](BidiRules& r) { r.ellipsis = false; },
        [](const Input& in) {
            if (!in.text)
                return false;
            const std::vector<uint16_t>& t = *in.text;
            for (size_t i = 1; i < t.size(); ++i) {
                if (t[i] != 0x2026)
                    continue;
                size_t j = i;
                while (j > 0 && t[j - 1] == 0x2026)
                    --j;
                if (j > 0 && in.classes[j - 1] == kL)
                    return true;
            }
            return false;
        }},
    {"numbers in brackets / plus sign", [](BidiRules& r) { r.number_groups = false; },
        [](const Input& in) {
            const std::vector<uint8_t>& c = in.classes;
            for (size_t i = 0; i + 1 < c.size(); ++i)
                if ((c[i] == kON || c[i] == kES) && (c[i + 1] == kEN || c[i + 1] == kES))
                    return true;
            return false;
        }},
    {"RTL paragraph without RTL letters", [](BidiRules& r) { r.rtl_without_letters = false; },
        [](const Input& in) {
            if (in.paragraph != kParagraphR)
                return false;
            bool l = false;
            for (uint8_t c : in.classes) {
                if (c == kR || c == kAL)
                    return false;
                l |= (c == kL);
            }
            return l;
        }},
    {"deepest level 61", [](BidiRules& r) { r.max_depth = 125; },
        [](const Input& in) {
            int initiators = 0;
            for (uint8_t c : in.classes)
                initiators += is_initiator(c);
            return initiators >= 31;
        }},
};
constexpr int kRuleCount = int(std::size(kLocalRules));

// The sets of local rules to switch off, smallest first; the set of all of them is the standard
// algorithm and explains nothing.
struct RuleSet {
    std::string name;
    BidiRules rules;
    unsigned members;
};
const std::vector<RuleSet>& explaining_sets()
{
    static const std::vector<RuleSet> sets = [] {
        std::vector<RuleSet> out;
        const unsigned all = (1u << kRuleCount) - 1;
        for (int size = 1; size < kRuleCount; ++size)
            for (unsigned m = 1; m < all; ++m) {
                if (__builtin_popcount(m) != size)
                    continue;
                RuleSet set{"", BidiRules(), m};
                for (int r = 0; r < kRuleCount; ++r) {
                    if (!(m & (1u << r)))
                        continue;
                    if (!set.name.empty())
                        set.name += " + ";
                    set.name += kLocalRules[r].name;
                    kLocalRules[r].off(set.rules);
                }
                out.push_back(set);
            }
        return out;
    }();
    return sets;
}

// Tally of one conformance file.
struct Tally {
    long cases = 0, agree = 0, standard_agree = 0;
    std::map<std::string, long> explained;
    std::vector<std::string> unexplained;

    void check(const std::vector<uint8_t>& classes, const std::vector<uint16_t>* text,
        BidiParagraph paragraph, const Expectation& want, const std::string& line, int variant = -1)
    {
        ++cases;
        if (agrees(classes, text, paragraph, standard_rules(), want))
            ++standard_agree;
        if (agrees(classes, text, paragraph, BidiRules(), want)) {
            ++agree;
            return;
        }
        const Input input{classes, text, paragraph};
        std::string misplaced;
        for (const RuleSet& set : explaining_sets()) {
            if (!agrees(classes, text, paragraph, set.rules, want))
                continue;
            bool all_apply = true;
            for (int r = 0; r < kRuleCount; ++r)
                if ((set.members & (1u << r)) && !kLocalRules[r].applies(input))
                    all_apply = false;
            if (all_apply) {
                ++explained[set.name];
                return;
            }
            if (misplaced.empty())
                misplaced = " (agrees without " + set.name + ", which does not apply)";
        }
        std::vector<uint8_t> got(classes.size());
        int para = 0;
        bidi_resolve(nullptr, classes.data(), text ? text->data() : nullptr,
            int32_t(classes.size()), paragraph, BidiRules(), got.data(), &para);
        std::string detail = line;
        if (variant >= 0)
            detail += " [paragraph " + std::to_string(variant) + "]";
        detail += " -> levels";
        for (uint8_t l : got)
            detail += " " + std::to_string(l);
        detail += misplaced;
        if (unexplained.size() < 20)
            unexplained.push_back(detail);
        else
            unexplained.back() = "... and more";
    }

    void report(const char* file)
    {
        long differ = 0;
        for (auto& [name, count] : explained)
            differ += count;
        std::cout << file << ": " << cases << " cases, " << agree << " pass as the standard "
                  << "algorithm states, " << differ << " differ through local rules, "
                  << cases - agree - differ << " unexplained\n";
        for (auto& [name, count] : explained)
            std::cout << "  " << name << ": " << count << "\n";
        std::cout << "  standard algorithm alone (local rules off): " << standard_agree << " of "
                  << cases << "\n";
    }
};

const std::map<std::string, uint8_t>& class_names()
{
    static const std::map<std::string, uint8_t> names = {{"L", kL}, {"R", kR}, {"AL", kAL},
        {"EN", kEN}, {"ES", kES}, {"ET", kET}, {"AN", kAN}, {"CS", kCS}, {"NSM", kNSM}, {"BN", kBN},
        {"B", kB}, {"S", kS}, {"WS", kWS}, {"ON", kON}, {"LRE", kLRE}, {"LRO", kLRO}, {"RLE", kRLE},
        {"RLO", kRLO}, {"PDF", kPDF}, {"LRI", kLRI}, {"RLI", kRLI}, {"FSI", kFSI}, {"PDI", kPDI}};
    return names;
}

std::vector<int> parse_numbers(const std::string& s)
{
    std::vector<int> out;
    std::istringstream in(s);
    std::string tok;
    while (in >> tok)
        out.push_back(tok == "x" ? -1 : std::stoi(tok));
    return out;
}

std::vector<uint8_t> parse_classes(const std::string& s)
{
    std::vector<uint8_t> out;
    std::istringstream in(s);
    std::string name;
    while (in >> name)
        out.push_back(class_names().at(name));
    return out;
}

std::vector<int> repeat(int count, int value) { return std::vector<int>(size_t(count), value); }
std::vector<int> join(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::string repeat_class(int count, const char* name)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::string(name) + " ";
    return out;
}

// Each local rule on small inputs: the levels, paragraph level and visual order worked out by
// hand from the rule's definition, beside those of the standard algorithm; and inputs just
// outside a rule, where both agree.
struct RuleCase {
    const char* what;
    std::string classes;        // class names, or empty when text is given
    std::vector<uint16_t> text; // UTF-16 text, classes from the character tables
    BidiParagraph paragraph;
    int paragraph_level; // with the local rules
    std::vector<int> levels, order;
    int standard_paragraph_level; // standard algorithm
    std::vector<int> standard_levels, standard_order;
};

const std::vector<RuleCase>& rule_cases()
{
    static const std::vector<RuleCase> cases = {
        // "(123)" in Arabic: the brackets join the digits as one number (AN after AL), so the
        // group reads left to right with both brackets; alone the brackets take the R side.
        {"number in brackets", "AL WS ON EN EN EN ON WS AL", {}, kParagraphNeutral, 1,
            {1, 1, 2, 2, 2, 2, 2, 1, 1}, {8, 7, 2, 3, 4, 5, 6, 1, 0}, 1,
            {1, 1, 1, 2, 2, 2, 1, 1, 1}, {8, 7, 6, 3, 4, 5, 2, 1, 0}},
        // A plus sign in front of four digits at the end of the text stays in front of them.
        {"plus sign, four digits", "R WS ES EN EN EN EN", {}, kParagraphR, 1, {1, 1, 2, 2, 2, 2, 2},
            {2, 3, 4, 5, 6, 1, 0}, 1, {1, 1, 1, 2, 2, 2, 2}, {3, 4, 5, 6, 2, 1, 0}},
        // The same group ended by a space instead of the end of the text.
        {"plus sign, group ended by a space", "ES EN EN EN EN WS R", {}, kParagraphR, 1,
            {2, 2, 2, 2, 2, 1, 1}, {6, 5, 0, 1, 2, 3, 4}, 1, {1, 2, 2, 2, 2, 1, 1},
            {6, 5, 1, 2, 3, 4, 0}},
        // Three digits make a group of four characters: too short, the plus sign is left alone.
        {"plus sign, three digits", "R WS ES EN EN EN", {}, kParagraphR, 1, {1, 1, 1, 2, 2, 2},
            {3, 4, 5, 2, 1, 0}, 1, {1, 1, 1, 2, 2, 2}, {3, 4, 5, 2, 1, 0}},
        // A space inside the candidate group ends it before the closing bracket.
        {"bracket group cut by a space", "AL ON EN WS EN ON", {}, kParagraphNeutral, 1,
            {1, 1, 2, 1, 2, 1}, {5, 4, 3, 2, 1, 0}, 1, {1, 1, 2, 1, 2, 1}, {5, 4, 3, 2, 1, 0}},
        // An R request for Latin text without right-to-left letters gives a left-to-right
        // paragraph; the standard algorithm keeps level 1 and raises the Latin to 2.
        {"R paragraph of Latin text", "L WS EN", {}, kParagraphR, 0, {0, 0, 0}, {0, 1, 2}, 1,
            {2, 2, 2}, {0, 1, 2}},
        // Without any letter the request stands.
        {"R paragraph without letters", "EN WS ON", {}, kParagraphR, 1, {2, 1, 1}, {2, 1, 0}, 1,
            {2, 1, 1}, {2, 1, 0}},
        // An ellipsis right after Latin stays with it in a right-to-left paragraph.
        {"ellipsis after Latin", "", {0x05D0, ' ', 'a', 0x2026}, kParagraphR, 1, {1, 1, 2, 2},
            {2, 3, 1, 0}, 1, {1, 1, 2, 1}, {3, 2, 1, 0}},
        // After a right-to-left letter it is an ordinary neutral.
        {"ellipsis after Hebrew", "", {'a', ' ', 0x05D0, 0x2026}, kParagraphR, 1, {2, 1, 1, 1},
            {3, 2, 1, 0}, 1, {2, 1, 1, 1}, {3, 2, 1, 0}},
        // 31 LREs: the 31st would reach 62, beyond the deepest level 61, so it has no effect
        // (the standard algorithm allows 125). Explicit codes take the level before them; at the
        // end of the text they take the paragraph level.
        {"deepest level", repeat_class(31, "LRE") + "L " + repeat_class(31, "PDF"), {}, kParagraphL,
            0, join({repeat(31, 0), {60}, repeat(31, 0)}), {}, 0,
            join({repeat(31, 0), {62}, repeat(31, 0)}), {}},
    };
    return cases;
}

// Levels, paragraph level and visual order of a rule case under a rule set.
void expect_case(const RuleCase& c, const BidiRules& rules, int want_paragraph,
    const std::vector<int>& want_levels, const std::vector<int>& want_order, const char* which)
{
    std::vector<uint8_t> classes
        = c.text.empty() ? parse_classes(c.classes) : std::vector<uint8_t>(c.text.size());
    if (!c.text.empty())
        bidi_classes_of_text(c.text.data(), int32_t(c.text.size()), classes.data());
    std::vector<uint8_t> levels(classes.size(), 0xEE);
    int para = -1;
    ASSERT_GE(bidi_resolve(nullptr, classes.data(), c.text.empty() ? nullptr : c.text.data(),
                  int32_t(classes.size()), c.paragraph, rules, levels.data(), &para),
        0);
    EXPECT_EQ(para, want_paragraph) << c.what << ", " << which;
    EXPECT_EQ(std::vector<int>(levels.begin(), levels.end()), want_levels)
        << c.what << ", " << which;
    std::vector<int32_t> index(classes.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = int32_t(i);
    bidi_visual_order(levels.data(), int32_t(index.size()), index.data());
    std::vector<int> order(index.begin(), index.end());
    if (want_order.empty()) { // long cases: the order follows from the levels alone
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(order[i], int(i)) << c.what;
    } else {
        EXPECT_EQ(order, want_order) << c.what << ", " << which;
    }
}

TEST(BidiLocalRules, LevelsAndOrderFollowEachRulesDefinition)
{
    for (const RuleCase& c : rule_cases()) {
        expect_case(c, BidiRules(), c.paragraph_level, c.levels, c.order, "local rules");
        expect_case(c, standard_rules(), c.standard_paragraph_level, c.standard_levels,
            c.standard_order, "standard algorithm");
    }
}

// The conformance check below accepts a difference only through a rule that applies to the
// input. On the rule cases that differ from the standard algorithm, exactly the rule the case
// is about applies, and switching that one rule off gives the standard result.
TEST(BidiLocalRules, EachDifferenceIsOwnedByTheRuleItIsAbout)
{
    const std::map<std::string, std::string> owner
        = {{"number in brackets", "numbers in brackets / plus sign"},
            {"plus sign, four digits", "numbers in brackets / plus sign"},
            {"plus sign, group ended by a space", "numbers in brackets / plus sign"},
            {"R paragraph of Latin text", "RTL paragraph without RTL letters"},
            {"ellipsis after Latin", "ellipsis after L"}, {"deepest level", "deepest level 61"}};
    for (const RuleCase& c : rule_cases()) {
        bool differs
            = c.levels != c.standard_levels || c.paragraph_level != c.standard_paragraph_level;
        ASSERT_EQ(differs, owner.count(c.what) == 1) << c.what;
        if (!differs)
            continue;
        std::vector<uint8_t> classes
            = c.text.empty() ? parse_classes(c.classes) : std::vector<uint8_t>(c.text.size());
        if (!c.text.empty())
            bidi_classes_of_text(c.text.data(), int32_t(c.text.size()), classes.data());
        const Input input{classes, c.text.empty() ? nullptr : &c.text, c.paragraph};
        for (const LocalRule& rule : kLocalRules) {
            const bool owns = owner.at(c.what) == rule.name;
            EXPECT_EQ(rule.applies(input), owns) << c.what << ": " << rule.name;
            if (!owns)
                continue;
            BidiRules without = BidiRules();
            rule.off(without);
            expect_case(c, without, c.standard_paragraph_level, c.standard_levels, c.standard_order,
                rule.name);
        }
    }
}

// BidiTest.txt holds over 400,000 cases: they are checked in parts, every part reading the
// whole file and checking every kBidiTestParts-th case line, so that no single test runs long
// and the parts can run side by side.
constexpr int kBidiTestParts = 4;
class BidiTestFile : public ::testing::TestWithParam<int> { };

TEST_P(BidiTestFile, Part)
{
    std::ifstream in(kBidiTest);
    ASSERT_TRUE(in) << kBidiTest;
    Tally tally;
    Expectation want;
    std::string line;
    long case_line = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("@Levels:", 0) == 0) {
            want.levels = parse_numbers(line.substr(8));
            continue;
        }
        if (line.rfind("@Reorder:", 0) == 0) {
            want.order = parse_numbers(line.substr(9));
            continue;
        }
        if (line[0] == '@')
            continue;
        if (case_line++ % kBidiTestParts != GetParam())
            continue;
        size_t semi = line.find(';');
        std::vector<uint8_t> classes = parse_classes(line.substr(0, semi));
        ASSERT_EQ(classes.size(), want.levels.size()) << line;
        int bits = std::stoi(line.substr(semi + 1), nullptr, 16);
        const BidiParagraph paragraphs[] = {kParagraphNeutral, kParagraphL, kParagraphR};
        for (int b = 0; b < 3; ++b)
            if (bits & (1 << b))
                tally.check(classes, nullptr, paragraphs[b], want, line, b);
    }
    tally.report("BidiTest.txt");
    EXPECT_GT(case_line, 240000);
    EXPECT_GT(tally.cases, 400000 / kBidiTestParts);
    EXPECT_EQ(tally.standard_agree, tally.cases) << "the standard algorithm must pass every case";
    EXPECT_TRUE(tally.unexplained.empty()) << "first unexplained: " << tally.unexplained.front();
}

INSTANTIATE_TEST_SUITE_P(BidiConformance, BidiTestFile, ::testing::Range(0, kBidiTestParts));

// BidiCharacterTestFile.txt likewise, in two parts.
constexpr int kBidiCharacterTestParts = 2;
class BidiCharacterTestFile : public ::testing::TestWithParam<int> { };

TEST_P(BidiCharacterTestFile, Part)
{
    std::ifstream in(kBidiCharacterTest);
    ASSERT_TRUE(in) << kBidiCharacterTest;
    Tally tally;
    std::string line;
    long case_line = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (case_line++ % kBidiCharacterTestParts != GetParam())
            continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string part;
        while (std::getline(fields, part, ';'))
            f.push_back(part);
        ASSERT_EQ(f.size(), 5u) << line;
        std::vector<uint16_t> text;
        std::istringstream cps(f[0]);
        std::string cp;
        while (cps >> cp) {
            uint32_t c = std::stoul(cp, nullptr, 16);
            if (c >= 0x10000) {
                text.push_back(uint16_t(0xD800 + ((c - 0x10000) >> 10)));
                text.push_back(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                text.push_back(uint16_t(c));
            }
        }
        ASSERT_EQ(text.size(), parse_numbers(f[3]).size()) << "supplementary characters: " << line;
        std::vector<uint8_t> classes(text.size());
        bidi_classes_of_text(text.data(), int32_t(text.size()), classes.data());
        Expectation want;
        want.paragraph_level = std::stoi(f[2]);
        want.levels = parse_numbers(f[3]);
        want.order = parse_numbers(f[4]);
        int dir = std::stoi(f[1]);
        BidiParagraph paragraph = dir == 0 ? kParagraphL
            : dir == 1                     ? kParagraphR
                                           : kParagraphNeutral;
        tally.check(classes, &text, paragraph, want, line);
    }
    tally.report("BidiCharacterTest.txt");
    EXPECT_GT(case_line, 90000);
    EXPECT_GT(tally.cases, 90000 / kBidiCharacterTestParts);
    EXPECT_EQ(tally.standard_agree, tally.cases) << "the standard algorithm must pass every case";
    EXPECT_TRUE(tally.unexplained.empty()) << "first unexplained: " << tally.unexplained.front();
}

INSTANTIATE_TEST_SUITE_P(
    BidiConformance, BidiCharacterTestFile, ::testing::Range(0, kBidiCharacterTestParts));

} // namespace
