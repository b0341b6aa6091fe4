// The support layer's codecs against outside references: RFC 4648's base64 vectors (and
// Python's base64 module for the sextet stream), RFC 1321's MD5 suite, FIPS 180's SHA-1 and
// SHA-256 examples, the Unicode code charts for UTF-8 and UTF-16 (CESU-8 for surrogates taken
// unit by unit).
#include "zjx/base/base64.h"
#include "zjx/base/digest.h"
#include "zjx/base/hex.h"
#include "zjx/base/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::span<const uint8_t> bytes_of(std::string_view s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string text_of(const std::vector<uint8_t>& v, size_t n) { return {v.begin(), v.begin() + n}; }

TEST(Base64, EncodesTheRfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(zjx::base64_encode(bytes_of(plain)), encoded) << plain;
        // Every form decodes a well-formed text to the same bytes.
        for (auto form : {zjx::Base64Form::Groups, zjx::Base64Form::Sextets,
                 zjx::Base64Form::SextetsToFirstOther, zjx::Base64Form::CountedPadding}) {
            std::vector<uint8_t> out(8);
            zjx::Base64Decoded got;
            ASSERT_TRUE(zjx::base64_decode(encoded, out, form, got));
            EXPECT_EQ(text_of(out, got.bytes), plain) << encoded << " form " << int(form);
        }
    }
    const uint8_t all[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(zjx::base64_encode(all), "+/+/");
}

TEST(Base64, EachFormKeepsItsEdgeRules)
{
    using F = zjx::Base64Form;
    struct Case {
        F form;
        const char* text;
        size_t room;
        bool ok;
        std::string bytes;
        size_t consumed;
    };
    const Case cases[] = {
        // Groups: white space passed over, anything else outside the alphabet refused; padding
        // ends the data; only whole groups that fit are taken, the rest stays unread.
        {F::Groups, "Zm9v\r\n Ym\tFy", 8, true, "foobar", 12},
        {F::Groups, "Zm9v*Ymj", 8, false, "", 0},
        {F::Groups, "Zg==Zm9v", 8, true, "f", 4},
        {F::Groups, "Zm9vYg", 8, true, "foo", 4},
        {F::Groups, "Zm9vYmFy", 4, true, "foo", 4},
        {F::Groups, "Zm8=", 1, true, "", 0},
        {F::Groups, "Zm8=", 2, true, "fo", 4},
        {F::Groups, "=Zm9", 8, true, "", 0},
        // Sextets: everything outside the alphabet ("=" too) passed over, a stream of bits
        // (Python: b64decode("ZgZm9v==")); bytes beyond the room are dropped.
        {F::Sextets, "Zg==Zm9v", 8, true,
            std::string("f\x06"
                        "f\xf6",
                4),
            8},
        {F::Sextets, "Zm9v\nYmFy", 2, true, "fo", 9},
        {F::Sextets, "Zm9vY", 8, true, "foo", 5},
        // To the first other character: padding and line breaks end the text.
        {F::SextetsToFirstOther, "Zm9v\nYmFy", 8, true, "foo", 4},
        {F::SextetsToFirstOther, "Zm9vYmE=Zg", 8, true, "fooba", 7},
        {F::SextetsToFirstOther, "Zm9vY", 8, true, "foo", 5},
        // Counted padding: "=" counts for the rest of the text; line breaks change nothing; an
        // incomplete group is dropped.
        {F::CountedPadding, "Zg==Zm9v", 8, true, "ff", 8},
        {F::CountedPadding, "Zm9v\nYmE=", 8, true, "fooba", 9},
        {F::CountedPadding, "Zm9vYg", 8, true, "foo", 6},
        {F::CountedPadding, "Z===", 8, true, "", 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.room);
        zjx::Base64Decoded got;
        ASSERT_EQ(zjx::base64_decode(c.text, out, c.form, got), c.ok) << c.text;
        EXPECT_EQ(text_of(out, got.bytes), c.bytes) << c.text << " form " << int(c.form);
        EXPECT_EQ(got.consumed, c.consumed) << c.text << " form " << int(c.form);
    }
}

TEST(Hex, EncodesAndDecodesBothCases)
{
    const uint8_t bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    EXPECT_EQ(zjx::hex_encode(bytes), "001FA0FF");
    EXPECT_EQ(zjx::hex_encode(bytes, zjx::HexCase::Lower), "001fa0ff");
    uint8_t out[4] = {};
    size_t n = 0;
    ASSERT_TRUE(zjx::hex_decode("001fA0Ff", out, &n));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(bytes, bytes + 4));

    // Odd length, a non-digit, too little room: refused.
    EXPECT_FALSE(zjx::hex_decode("001", out, &n));
    EXPECT_FALSE(zjx::hex_decode("00g1", out, &n));
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(zjx::hex_decode("0011223344", out, &n));
    EXPECT_EQ(zjx::hex_value('g'), -1);
    EXPECT_EQ(zjx::hex_digit(0x1C, zjx::HexCase::Lower), 'c');
}

TEST(Utf, StandardConversionsPairSurrogates)
{
    // U+00E9, U+20AC, U+1F600: 2, 3 and 4 bytes; the last is a surrogate pair.
    const std::string utf8 = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string utf16 = u"\u00E9\u20AC\U0001F600";
    std::u16string converted;
    ASSERT_TRUE(zjx::utf8_to_utf16(utf8, converted));
    EXPECT_EQ(converted, utf16);
    EXPECT_EQ(zjx::utf16_to_utf8(utf16), utf8);
    EXPECT_FALSE(zjx::utf8_to_utf16("a\xFF", converted));
    EXPECT_TRUE(converted.empty());
}

TEST(Utf, BmpConvertersTakeSurrogatesUnitByUnit)
{
    // U+1F600 as its two surrogates, three bytes each (CESU-8), and back.
    const char16_t pair[] = {0xD83D, 0xDE00};
    uint8_t bytes[8];
    zjx::UtfCounts counts = zjx::bmp_utf16_to_utf8(pair, bytes);
    EXPECT_EQ(counts.read, 2u);
    ASSERT_EQ(counts.written, 6u);
    EXPECT_EQ(std::string(bytes, bytes + 6), "\xED\xA0\xBD\xED\xB8\x80");
    char16_t units[4];
    ASSERT_TRUE(zjx::bmp_utf8_to_utf16(std::span<const uint8_t>(bytes, 6), units, counts));
    EXPECT_EQ(counts.written, 2u);
    EXPECT_EQ(std::u16string(units, 2), std::u16string(pair, 2));
}

TEST(Utf, BmpConvertersStopAtTheEdges)
{
    const uint8_t text[] = {'A', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80};
    char16_t units[8];
    zjx::UtfCounts counts;
    // A four-byte lead is refused after what came before it.
    EXPECT_FALSE(zjx::bmp_utf8_to_utf16(text, units, counts));
    EXPECT_EQ(counts.read, 3u);
    EXPECT_EQ(counts.written, 2u);
    EXPECT_EQ(std::u16string(units, 2), u"A\u00E9");
    // Taken leniently, each stray byte is its low seven bits.
    ASSERT_TRUE(zjx::bmp_utf8_to_utf16(text, units, counts, zjx::Utf8Lead::LowBits));
    EXPECT_EQ(std::u16string(units, counts.written),
        (std::u16string{u'A', 0xE9, 0x70, 0x1F, 0x18, 0x00}));
    // A sequence cut by the end of the text stays unread; a full output stops.
    ASSERT_TRUE(zjx::bmp_utf8_to_utf16(std::span<const uint8_t>(text, 2), units, counts));
    EXPECT_EQ(counts.read, 1u);
    ASSERT_TRUE(zjx::bmp_utf8_to_utf16(text, std::span<char16_t>(units, 1), counts));
    EXPECT_EQ(counts.read, 1u);
    EXPECT_EQ(counts.written, 1u);

    // UTF-16 to UTF-8 stops before a unit that does not fit: U+0800 needs three bytes.
    const uint16_t wide[] = {'a', 0x0800};
    uint8_t out[3];
    counts = zjx::bmp_utf16_to_utf8(wide, out);
    EXPECT_EQ(counts.read, 1u);
    EXPECT_EQ(counts.written, 1u);
}

TEST(Utf, BmpConvertersAgreeWithTheStandardOnesOverLongText)
{
    // Longer than the pieces handed to the library at a time, every length of sequence mixed.
    std::u16string wide;
    for (int i = 0; i < 1000; ++i) {
        wide += static_cast<char16_t>(i % 3 == 0 ? 0x41 + i % 26
                : i % 3 == 1                     ? 0x100 + i
                                                 : 0x4E00 + i);
    }
    const std::string narrow = zjx::utf16_to_utf8(wide);
    std::vector<uint8_t> bytes(narrow.size());
    zjx::UtfCounts counts = zjx::bmp_utf16_to_utf8(wide, bytes);
    EXPECT_EQ(counts.read, wide.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + counts.written), narrow);
    std::vector<uint16_t> back(wide.size());
    ASSERT_TRUE(zjx::bmp_utf8_to_utf16(bytes_of(narrow), back, counts));
    EXPECT_EQ(counts.read, narrow.size());
    EXPECT_EQ(std::u16string(back.begin(), back.end()), wide);
}

std::string digest_hex(zjx::DigestKind kind, std::string_view message)
{
    uint8_t out[zjx::kMaxDigestSize];
    if (!zjx::digest(kind, bytes_of(message), out)) {
        return "failed";
    }
    return zjx::hex_encode(
        std::span<const uint8_t>(out, zjx::digest_size(kind)), zjx::HexCase::Lower);
}

TEST(Digest, KnownValuesInOneCallAndInPieces)
{
    using K = zjx::DigestKind;
    const std::string long_message
        = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    const std::string fips448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const struct {
        K kind;
        std::string message;
        const char* hex;
    } known[] = {
        {K::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {K::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {K::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {K::Md5, long_message, "57edf4a22be3c955ac49da2e2107b67a"},
        {K::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {K::Sha1, fips448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {K::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {K::Sha256, fips448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& k : known) {
        EXPECT_EQ(digest_hex(k.kind, k.message), k.hex) << k.message;
        // In pieces of 7, twice over one object: finish starts it again.
        zjx::Digest d(k.kind);
        ASSERT_TRUE(d.ok());
        for (int round = 0; round < 2; ++round) {
            for (size_t at = 0; at < k.message.size(); at += 7) {
                ASSERT_TRUE(
                    d.update(k.message.data() + at, std::min<size_t>(7, k.message.size() - at)));
            }
            uint8_t out[zjx::kMaxDigestSize];
            ASSERT_TRUE(d.finish(out));
            EXPECT_EQ(zjx::hex_encode(std::span<const uint8_t>(out, zjx::digest_size(k.kind)),
                          zjx::HexCase::Lower),
                k.hex);
        }
    }
}

TEST(Digest, RefusesAnOutputTooSmall)
{
    uint8_t out[15];
    EXPECT_FALSE(zjx::digest(zjx::DigestKind::Md5, bytes_of("abc"), out));
    zjx::Digest d(zjx::DigestKind::Sha1);
    EXPECT_FALSE(d.finish(std::span<uint8_t>(out, sizeof(out))));
}

} // namespace
