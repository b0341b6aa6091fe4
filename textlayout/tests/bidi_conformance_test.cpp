// The bidi levels and visual order against the Unicode conformance files of Debian's
// unicode-data package. Every case must agree with the standard algorithm, or differ only
// through one of the library's local rules: each difference is re-run with single rules
// switched off and counted under the rule that explains it; an unexplained one fails.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ubidi.h"

using namespace glyphkit;
using namespace glyphkit_tables;

namespace {

// Two tests each parse one conformance file into class lists plus an Expectation and hand every
// case to a Tally. Tally::check runs the case through agrees several times under different
// BidiRules and files it as agreeing, explained or unexplained. The tests then print the tally and
// require that the standard rules matched every case and that nothing stayed unexplained. A
// missing file fails its test rather than skipping it.
const char *kBidiTest = "/usr/share/unicode/BidiTest.txt";
const char *kBidiCharacterTest = "/usr/share/unicode/BidiCharacterTest.txt";

// Levels are indexed by logical position. The order lists logical positions as they appear from
// left to right and leaves out those whose level is x, so it can be shorter than the levels.
struct Expectation {
  std::vector<int> levels;  // -1 for x
  std::vector<int> order;
  int paragraph_level = -1;  // -1: not checked
};

// The text may be null when a case consists of class names only. want.levels must have at least as
// many entries as classes, since it is indexed by the same positions. The static scratch means
// that two threads must not call this at once.
bool agrees(const std::vector<uint8_t> &classes, const std::vector<uint16_t> *text,
            BidiParagraph paragraph, const BidiRules &rules, const Expectation &want) {
  // Scratch reused across the ~900,000 cases.
  static std::vector<uint8_t> levels;
  static std::vector<int32_t> index;
  size_t n = classes.size();
  levels.resize(n);
  index.resize(n);
  int para = 0;
  int highest = bidi_resolve(nullptr, classes.data(), text ? text->data() : nullptr,
                             int32_t(n), paragraph, rules, levels.data(), &para);
  // A negative result from the resolver counts as a disagreement, so the levels are not looked at.
  if (highest < 0) return false;
  if (want.paragraph_level >= 0 && para != want.paragraph_level) return false;
  for (size_t i = 0; i < n; ++i)
    if (want.levels[i] >= 0 && want.levels[i] != levels[i]) return false;
  // The identity has to be written anew for each case, because the scratch still holds the
  // previous case's permutation.
  for (size_t i = 0; i < n; ++i) index[i] = int32_t(i);
  bidi_visual_order(levels.data(), int32_t(n), index.data());
  size_t k = 0;
  for (int32_t i : index) {
    // Positions marked x take no part in the comparison. If the index reads 2 1 0 and position 0
    // is x, the expected order must be 2 1.
    if (want.levels[i] < 0) continue;
    if (k >= want.order.size() || want.order[k] != i) return false;
    ++k;
  }
  // An expected order with entries left over is a mismatch too.
  return k == want.order.size();
}

BidiRules standard_rules() {
  BidiRules r;
  r.ellipsis = r.number_groups = r.rtl_without_letters = false;
  r.max_depth = 125;
  return r;
}

// Tally of one conformance file.
struct Tally {
  long cases = 0, agree = 0, standard_agree = 0;
  std::map<std::string, long> explained;
  std::vector<std::string> unexplained;

  // The standard rules are counted first, for every case, before any early return. After that the
  // first matching outcome wins, so a case lands under one heading only.
  void check(const std::vector<uint8_t> &classes, const std::vector<uint16_t> *text,
             BidiParagraph paragraph, const Expectation &want, const std::string &line,
             int variant = -1) {
    ++cases;
    if (agrees(classes, text, paragraph, standard_rules(), want)) ++standard_agree;
    if (agrees(classes, text, paragraph, BidiRules(), want)) { ++agree; return; }
    struct Variant { const char *name; BidiRules rules; };
    BidiRules no_numbers, no_ellipsis, no_rtl, deep;
    no_numbers.number_groups = false;
    no_ellipsis.ellipsis = false;
    no_rtl.rtl_without_letters = false;
    deep.max_depth = 125;
    // Each entry is the default rule set with a single rule changed. The last has all of them
    // changed and must stay last, or it would claim cases that one rule explains.
    const Variant variants[] = {{"numbers in brackets / plus sign", no_numbers},
                                {"ellipsis after L", no_ellipsis},
                                {"RTL paragraph without RTL letters", no_rtl},
                                {"deepest level 61", deep},
                                {"several local rules", standard_rules()}};
    for (const Variant &v : variants) {
      if (agrees(classes, text, paragraph, v.rules, want)) { ++explained[v.name]; return; }
    }
    // This point is reached only when the standard rules disagree as well, so the levels printed
    // are theirs and not those of the default rules.
    std::vector<uint8_t> got(classes.size());
    int para = 0;
    bidi_resolve(nullptr, classes.data(), text ? text->data() : nullptr, int32_t(classes.size()),
                 paragraph, standard_rules(), got.data(), &para);
    std::string detail = line;
    if (variant >= 0) detail += " [paragraph " + std::to_string(variant) + "]";
    detail += " -> levels";
    for (uint8_t l : got) detail += " " + std::to_string(l);
    // The list stops at 20 entries, and its first one, quoted when a test fails, is never
    // overwritten.
    if (unexplained.size() < 20) unexplained.push_back(detail);
    else unexplained.back() = "... and more";
  }

  void report(const char *file) {
    // The unexplained number is derived from the counters, not from the capped list, so it stays
    // exact beyond 20.
    long differ = 0;
    for (auto &[name, count] : explained) differ += count;
    std::cout << file << ": " << cases << " cases, " << agree << " pass as the standard "
              << "algorithm states, " << differ << " differ through local rules, "
              << cases - agree - differ << " unexplained\n";
    for (auto &[name, count] : explained) std::cout << "  " << name << ": " << count << "\n";
    std::cout << "  standard algorithm alone (local rules off): " << standard_agree << " of "
              << cases << "\n";
  }
};

// Lookups use at(), so a class name not listed here throws instead of passing as some default
// class.
const std::map<std::string, uint8_t> &class_names() {
  static const std::map<std::string, uint8_t> names = {
      {"L", kL},     {"R", kR},     {"AL", kAL},   {"EN", kEN},   {"ES", kES},   {"ET", kET},
      {"AN", kAN},   {"CS", kCS},   {"NSM", kNSM}, {"BN", kBN},   {"B", kB},     {"S", kS},
      {"WS", kWS},   {"ON", kON},   {"LRE", kLRE}, {"LRO", kLRO}, {"RLE", kRLE}, {"RLO", kRLO},
      {"PDF", kPDF}, {"LRI", kLRI}, {"RLI", kRLI}, {"FSI", kFSI}, {"PDI", kPDI}};
  return names;
}

// "x 0 1" becomes -1, 0, 1, and a blank string gives an empty vector.
std::vector<int> parse_numbers(const std::string &s) {
  std::vector<int> out;
  std::istringstream in(s);
  std::string tok;
  while (in >> tok) out.push_back(tok == "x" ? -1 : std::stoi(tok));
  return out;
}

TEST(BidiConformance, BidiTestFile) {
  std::ifstream in(kBidiTest);
  ASSERT_TRUE(in) << kBidiTest;
  Tally tally;
  // This outlives the loop pass: an @Levels or @Reorder line holds for all the data lines after it
  // until the next one replaces it. The paragraph level stays -1 and is not checked here.
  Expectation want;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@Levels:", 0) == 0) { want.levels = parse_numbers(line.substr(8)); continue; }
    if (line.rfind("@Reorder:", 0) == 0) { want.order = parse_numbers(line.substr(9)); continue; }
    if (line[0] == '@') continue;
    size_t semi = line.find(';');
    std::istringstream types(line.substr(0, semi));
    std::vector<uint8_t> classes;
    std::string name;
    while (types >> name) classes.push_back(class_names().at(name));
    ASSERT_EQ(classes.size(), want.levels.size()) << line;
    int bits = std::stoi(line.substr(semi + 1), nullptr, 16);
    // The order must follow the bits of the mask: 1 is automatic, 2 left-to-right, 4
    // right-to-left. A mask of 3 therefore runs the first two as separate cases.
    const BidiParagraph paragraphs[] = {kParagraphNeutral, kParagraphL, kParagraphR};
    for (int b = 0; b < 3; ++b)
      if (bits & (1 << b))
        tally.check(classes, nullptr, paragraphs[b], want, line, b);
  }
  tally.report("BidiTest.txt");
  // Without a lower bound an empty or truncated file would pass, as 0 equals 0 below.
  EXPECT_GT(tally.cases, 400000);
  EXPECT_EQ(tally.standard_agree, tally.cases) << "the standard algorithm must pass every case";
  // The message is evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(tally.unexplained.empty()) << "first unexplained: " << tally.unexplained.front();
}

TEST(BidiConformance, BidiCharacterTestFile) {
  std::ifstream in(kBidiCharacterTest);
  ASSERT_TRUE(in) << kBidiCharacterTest;
  Tally tally;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string part;
    while (std::getline(fields, part, ';')) f.push_back(part);
    ASSERT_EQ(f.size(), 5u) << line;
    std::vector<uint16_t> text;
    std::istringstream cps(f[0]);
    std::string cp;
    while (cps >> cp) {
      uint32_t c = std::stoul(cp, nullptr, 16);
      // Code points above the BMP become a surrogate pair: 1F600 gives D83D DE00.
      if (c >= 0x10000) {
        text.push_back(uint16_t(0xD800 + ((c - 0x10000) >> 10)));
        text.push_back(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        text.push_back(uint16_t(c));
      }
    }
    // The file has one level per code point, so a surrogate pair would shift every later position.
    // Such a line stops the test here.
    ASSERT_EQ(text.size(), parse_numbers(f[3]).size()) << "supplementary characters: " << line;
    std::vector<uint8_t> classes(text.size());
    bidi_classes_of_text(text.data(), int32_t(text.size()), classes.data());
    Expectation want;
    want.paragraph_level = std::stoi(f[2]);
    want.levels = parse_numbers(f[3]);
    want.order = parse_numbers(f[4]);
    int dir = std::stoi(f[1]);
    // Direction 2, automatic, is what falls through to neutral.
    BidiParagraph paragraph = dir == 0 ? kParagraphL : dir == 1 ? kParagraphR : kParagraphNeutral;
    tally.check(classes, &text, paragraph, want, line);
  }
  tally.report("BidiCharacterTest.txt");
  EXPECT_GT(tally.cases, 90000);
  EXPECT_EQ(tally.standard_agree, tally.cases) << "the standard algorithm must pass every case";
  EXPECT_TRUE(tally.unexplained.empty()) << "first unexplained: " << tally.unexplained.front();
}

}  // namespace
