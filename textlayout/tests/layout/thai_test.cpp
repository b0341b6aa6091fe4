// Thai cluster separation on real Thai words (left as they are, apart from the SARA AM
// spelling) and on mark sequences that cannot combine (a separator before the mark).
#include <gtest/gtest.h>

#include <thai/thbrk.h>
#include <thai/thinp.h>
#include <thai/thwchar.h>

#include "glyphkit.h"
#include "test_text.h"

namespace {

std::vector<uint16_t> separate(const std::vector<uint16_t>& in)
{
    std::vector<uint16_t> out(in.size() * 2 + 1, 0xFFFF);
    int n = glyphkit_getthaiword(nullptr, in.data(), int32_t(in.size()), out.data());
    EXPECT_LE(n, int(in.size() * 2));
    out.resize(n);
    return out;
}

struct Case {
    const char* name;
    std::vector<uint16_t> in, want;
    bool libthai_refuses = true; // false where WTT input rules are looser than ours
};

TEST(ThaiClusters, RealWordsAreLeftWhole)
{
    // Well-formed words never get a separator.
    const char* words[] = {"ภาษาไทย", "สวัสดี", "ขอบคุณ", "กรุงเทพมหานคร", "เชียงใหม่", "ประเทศไทย",
        "มหาวิทยาลัย", "คอมพิวเตอร์", "โทรศัพท์", "ภูมิศาสตร์", "พระราชวัง", "ฤๅษี", "ก๊วยเตี๋ยว", "ไม้เอก", "เด็ก",
        "ปั่นจักรยาน", "ธุรกิจ", "อยู่", "ผู้หญิง", "ที่นี่", "ฯลฯ", "ๆ", "พ.ศ. ๒๕๖๙", "จันทร์"};
    for (const char* w : words) {
        std::vector<uint16_t> in = u16(w);
        EXPECT_EQ(separate(in), in) << w;
    }
}

bool is_thai(uint16_t u) { return u >= 0x0E01 && u <= 0x0E5B; }

// libthai's input-sequence check (WTT 2.0, basic level) on two adjacent Thai characters.
bool libthai_accepts(uint16_t before, uint16_t after)
{
    return th_isaccept(th_uni2tis(before), th_uni2tis(after), ISC_BASICCHECK) != 0;
}

TEST(ThaiClusters, TheWordTableIsRealThaiAsLibthaiSeesIt)
{
    // Outside reference: libthai's dictionary splits the words (compounds into their parts)
    // only in front of a base character, never inside a cluster, and its input check accepts
    // every adjacent pair.
    const char* words[] = {"ภาษาไทย", "สวัสดี", "ขอบคุณ", "เชียงใหม่", "มหาวิทยาลัย", "คอมพิวเตอร์",
        "โทรศัพท์", "ก๊วยเตี๋ยว", "ปั่นจักรยาน", "ผู้หญิง", "น้ำ"};
    ThBrk* brk = th_brk_new(nullptr);
    ASSERT_NE(brk, nullptr);
    for (const char* w : words) {
        std::vector<uint16_t> in = u16(w);
        std::vector<thchar_t> tis;
        for (uint16_t u : in)
            tis.push_back(th_uni2tis(u));
        tis.push_back(0);
        int pos[32];
        int breaks = th_brk_find_breaks(brk, tis.data(), pos, 32);
        EXPECT_LE(breaks, 2) << w;
        for (int b = 0; b < breaks; ++b) {
            uint16_t u = in[pos[b]];
            bool base = (u >= 0x0E01 && u <= 0x0E2E) || (u >= 0x0E40 && u <= 0x0E44);
            EXPECT_TRUE(base) << w << " breaks before a mark at " << pos[b];
        }
        for (size_t i = 1; i < in.size(); ++i)
            EXPECT_TRUE(libthai_accepts(in[i - 1], in[i])) << w << " " << i;
    }
    th_brk_delete(brk);
}

TEST(ThaiClusters, SaraAmAfterToneMarkIsSpelledOut)
{
    // water, to do, black, to lead: consonant + tone + SARA AM -> NIKHAHIT, tone, SARA AA.
    const Case cases[] = {
        {"nam", u16("น้ำ"), {0x0E19, 0x0E4D, 0x0E49, 0x0E32}},
        {"tham", u16("ทำ"), u16("ทำ")},
        {"dam", u16("ดำ"), u16("ดำ")},
        {"kham", u16("ค่ำ"), {0x0E04, 0x0E4D, 0x0E48, 0x0E32}},
        {"ko mai ek am", {0x0E01, 0x0E48, 0x0E33}, {0x0E01, 0x0E4D, 0x0E48, 0x0E32}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(separate(c.in), c.want) << c.name;
}

TEST(ThaiClusters, MarksThatCannotCombineGetASeparator)
{
    const uint16_t sep = 0x2002;
    const Case cases[] = {
        {"tone at start", {0x0E48, 0x0E01}, {sep, 0x0E48, 0x0E01}},
        {"tone after Latin", {'a', 0x0E49}, {'a', sep, 0x0E49}},
        {"two vowels above", {0x0E01, 0x0E34, 0x0E35}, {0x0E01, 0x0E34, sep, 0x0E35}},
        {"tone after digit", {0x0E51, 0x0E48}, {0x0E51, sep, 0x0E48}},
        {"two vowels below", {0x0E01, 0x0E38, 0x0E39}, {0x0E01, 0x0E38, sep, 0x0E39}},
        {"two tones", {0x0E01, 0x0E48, 0x0E49}, {0x0E01, 0x0E48, sep, 0x0E49}},
        {"vowel above after SARA A", {0x0E01, 0x0E30, 0x0E34}, {0x0E01, 0x0E30, sep, 0x0E34}},
        {"SARA AM at start", {0x0E33}, {sep, 0x0E33}},
        {"SARA AM after vowel above", {0x0E01, 0x0E34, 0x0E33}, {0x0E01, 0x0E34, sep, 0x0E33},
            false},
        {"PAIYANNOI free standing", {0x0E2F, 0x0E2F}, {0x0E2F, 0x0E2F}},
        {"FONGMAN at start", {0x0E4F}, {0x0E4F}},
        {"THANTHAKHAT after tone", {0x0E01, 0x0E48, 0x0E4C}, {0x0E01, 0x0E48, sep, 0x0E4C}},
        {"NIKHAHIT after tone", {0x0E01, 0x0E48, 0x0E4D}, {0x0E01, 0x0E48, sep, 0x0E4D}},
        {"tone typed after SARA AM", {0x0E19, 0x0E33, 0x0E49}, {0x0E19, 0x0E33, sep, 0x0E49}},
        {"double PHINTHU", {0x0E01, 0x0E3A, 0x0E3A}, {0x0E01, 0x0E3A, sep, 0x0E3A}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(separate(c.in), c.want) << c.name;
        // Where a Thai character precedes the separated mark, libthai refuses the pair too.
        for (size_t i = 1; i + 1 < c.want.size(); ++i) {
            if (c.want[i] == sep && is_thai(c.want[i - 1]) && c.libthai_refuses) {
                EXPECT_FALSE(libthai_accepts(c.want[i - 1], c.want[i + 1])) << c.name;
            }
        }
    }
}

TEST(ThaiClusters, LatinAndEmptyInput)
{
    std::vector<uint16_t> latin = u16("Hello, world \xE2\x80\xA6");
    EXPECT_EQ(separate(latin), latin);
    uint16_t out[2] = {0, 0};
    EXPECT_EQ(glyphkit_getthaiword(nullptr, latin.data(), 0, out), 0);
    EXPECT_EQ(glyphkit_getthaiword(nullptr, nullptr, 3, out), 0);
    // Worst case: every unit a mark that needs a separator fills exactly twice the input.
    std::vector<uint16_t> tones(1000, 0x0E48);
    EXPECT_EQ(separate(tones).size(), 2000u);
}

} // namespace
