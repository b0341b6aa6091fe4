// The real-time integrity text: hand-made texts with the masks they must give, enciphered the
// way the sender does (XXTEA over little-endian words under the configured key), and the
// refusals with their codes and lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LbsCipher.h"
#include "RtiStatus.h"
#include "zjx/base/byte_order.h"

namespace {

std::string g_log;

void capture_log(const char* format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof line, format, args);
    g_log += line;
}

const uint32_t kKey[4] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210};

// The text as the sender puts it on the wire, with the two spare bytes the parser writes.
std::vector<char> encipher(const std::string& text)
{
    std::vector<char> out(text.begin(), text.end());
    out.resize(text.size() + 2, 'x');
    int n = static_cast<int>(text.size() / 4);
    if (n > 1) {
        std::vector<uint32_t> w(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            w[static_cast<size_t>(i)]
                = zjx::load_le32(reinterpret_cast<uint8_t*>(out.data()) + 4 * i);
        TpXxtea(w.data(), n, kKey);
        for (int i = 0; i < n; ++i)
            zjx::store_le32(
                reinterpret_cast<uint8_t*>(out.data()) + 4 * i, w[static_cast<size_t>(i)]);
    }
    return out;
}

class RtiStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpRtiSetKey(kKey);
        TpRtiSetLog(capture_log);
        g_log.clear();
    }
    void TearDown() override
    {
        TpRtiSetKey(nullptr);
        TpRtiSetLog(nullptr);
    }
    int parse(const std::string& text, TpRtiStatus& status)
    {
        std::vector<char> wire = encipher(text);
        int rc = TpRtiStatusParse(wire.data(), static_cast<int>(text.size()), &status);
        deciphered.assign(wire.data(), text.size());
        tail = {wire[text.size()], wire[text.size() + 1]};
        return rc;
    }
    std::string deciphered;
    std::vector<char> tail;
};

const std::string kHead = "Version=1\nTimestamp=2026-12-19T18:00:00Z\n";

TEST_F(RtiStatusTest, EveryAttributeGivesItsMaskAndPresence)
{
    TpRtiStatus s;
    ASSERT_EQ(parse(kHead
                      + "BadGpsPRNs=3, 7,12\n\nno equals sign\n=first\nBadQzssPRNs = 193 ,224\r\n"
                        "BadSbasPRNs=120,151\r\nBadGlonassOSNs=1,32",
                  s),
        0)
        << g_log;
    EXPECT_EQ(deciphered.substr(0, kHead.size()), kHead); // deciphered in place
    EXPECT_EQ(tail, (std::vector<char>{0, 0}));
    EXPECT_EQ(s.mask[TpRtiStatus::kGps], (1u << 2) | (1u << 6) | (1u << 11));
    EXPECT_EQ(s.mask[TpRtiStatus::kSbas], 1u | (1u << 31));
    EXPECT_EQ(s.mask[TpRtiStatus::kGlonass], 1u | (1u << 31));
    EXPECT_EQ(s.mask[TpRtiStatus::kQzss], 1u | (1u << 31));
    for (uint32_t p : s.present)
        EXPECT_EQ(p, 0xFFFFFFFFu);
    EXPECT_EQ(g_log, "");

    // An empty list is present with no satellite; an absent one is neither.
    ASSERT_EQ(parse(kHead + "BadGpsPRNs=\n", s), 0);
    EXPECT_EQ(s.present[TpRtiStatus::kGps], 0xFFFFFFFFu);
    EXPECT_EQ(s.mask[TpRtiStatus::kGps], 0u);
    EXPECT_EQ(s.present[TpRtiStatus::kSbas], 0u);
    // A shortened name of the first two lines still names them.
    EXPECT_EQ(parse("Ver=1\nTime=x\nBadGpsPRNs=32", s), 0);
    EXPECT_EQ(s.mask[TpRtiStatus::kGps], 1u << 31);
}

TEST_F(RtiStatusTest, RefusalsStopWithTheirCodeAndLine)
{
    struct Case {
        std::string text;
        int rc;
        std::string line;
    };
    const Case cases[] = {
        {"Version=2\nTimestamp=1\n", -2, "rtiparser: Unsupported version 2\n"},
        {"Timestamp=1\nVersion=1\n", -1, "rtiparser: no Version line\n"},
        {"\nVersion=1\nTimestamp=1\n", -1, "rtiparser: no Version line\n"},
        {"Version=1\nBadGpsPRNs=1\n", -1, "rtiparser: no Timestamp line\n"},
        {"Version=1\n", -1, "rtiparser: no Timestamp line\n"},
        {kHead + "BadSbasPRNs=119\n", -2, "rtiparser: unexpected value in BadSbasPRNs, pos 0\n"},
        {kHead + "BadGpsPRNs=1,33\n", -2, "rtiparser: unexpected value in BadGpsPRNs, pos 2\n"},
        {kHead + "BadQzssPRNs=192\n", -2, "rtiparser: unexpected value in BadQzssPRNs, pos 0\n"},
        {kHead + "BadGlonassOSNs=0\n", -2,
            "rtiparser: unexpected value in BadGlonassOSNs, pos 0\n"},
        {kHead + "BadGpsPRNs=1,,2\n", -1, "rtiparser: not a number in BadGpsPRNs, pos 2\n"},
        {kHead + "BadGpsPRNs=1,x\n", -1, "rtiparser: not a number in BadGpsPRNs, pos 2\n"},
        {kHead + "BadGpsPRNs=99999999999999999999\n", -2,
            "rtiparser: unexpected value in BadGpsPRNs, pos 0\n"},
        {kHead + "BadGalileoPRNs=1,2\n", -1, "rtiparser: Unexpected attribute BadGalileoPRNs\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_log.clear();
        TpRtiStatus s;
        EXPECT_EQ(parse(c.text, s), c.rc);
        EXPECT_EQ(g_log, c.line);
    }
    // What was parsed before the failure stays.
    TpRtiStatus s;
    EXPECT_EQ(parse(kHead + "BadGpsPRNs=5\nBadSbasPRNs=1\n", s), -2);
    EXPECT_EQ(s.mask[TpRtiStatus::kGps], 1u << 4);
}

TEST_F(RtiStatusTest, ShortTextsStayPlainAndNoKeyNoStatus)
{
    // Fewer than two whole words are not enciphered: the text is read as it stands.
    char plain[] = "Ver=1\nxx";
    TpRtiStatus s;
    EXPECT_EQ(TpRtiStatusParse(plain, 6, &s), -1);
    EXPECT_EQ(std::string(plain, 6), "Ver=1\n");
    EXPECT_EQ(g_log, "rtiparser: no Timestamp line\n");
    // The trailing bytes beyond the whole words are plain as well.
    std::string text = kHead + "BadGpsPRNs=4";
    ASSERT_NE(text.size() % 4, 0u);
    std::vector<char> wire = encipher(text);
    EXPECT_EQ(std::string(wire.end() - 2 - static_cast<long>(text.size() % 4), wire.end() - 2),
        text.substr(text.size() - text.size() % 4));
    ASSERT_EQ(TpRtiStatusParse(wire.data(), static_cast<int>(text.size()), &s), 0);
    EXPECT_EQ(s.mask[TpRtiStatus::kGps], 1u << 3);
    // Another key deciphers to nonsense; no key refuses at once.
    const uint32_t other[4] = {1, 2, 3, 4};
    TpRtiSetKey(other);
    wire = encipher(text);
    EXPECT_EQ(TpRtiStatusParse(wire.data(), static_cast<int>(text.size()), &s), -1);
    TpRtiSetKey(nullptr);
    EXPECT_EQ(TpRtiKey(), nullptr);
    g_log.clear();
    wire = encipher(text);
    EXPECT_EQ(TpRtiStatusParse(wire.data(), static_cast<int>(text.size()), &s), -1);
    EXPECT_EQ(g_log, "rtiparser: no key configured\n");
}

} // namespace
