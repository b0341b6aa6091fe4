// Whole LBS1 messages through the framing: the worked end message to the octet, an
// enciphered request read back to the same records, every kind of bad frame refused without a
// read past its end, and the cipher with its keys.
#include <gtest/gtest.h>

#include <cstring>

#include "LbsCipher.h"
#include "LbsFraming.h"
#include "LbsLog.h"
#include "lbs_messages.h"
#include "zjx/asn1/value_text.h"

namespace {

using namespace lbs_test;

// Encodes value trees into framed messages, decodes them back, and runs the cipher beneath,
// comparing octets, trees and log lines. The fixture sets the message and database keys before
// each of its tests and withdraws them afterwards; its build turns a message description into a
// tree node, which the encoder frames and the decoder reads into a second node of the same or a
// fresh context. Lines collects what is logged while it lives by installing itself as the log
// sink, so two should not be alive at once.
struct Lines {
    std::vector<std::string> all;
    // The sink holds this object's address, so a Lines must stay where it was made.
    LbsLogSink sink{[](void* owner, int, const char* line) {
                        static_cast<Lines*>(owner)->all.emplace_back(line);
                    },
        this};
    Lines() { LbsSetLogSink(&sink); }
    ~Lines() { LbsSetLogSink(nullptr); }
    bool has(const std::string& text) const
    {
        return std::find(all.begin(), all.end(), text) != all.end();
    }
};

// A key of this test's own; the real ones are settings of the deployment.
class LbsFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LbsParseKey("00112233445566778899aabbccddeeff", message_key_));
        ASSERT_TRUE(LbsParseKey("0f1e2d3c4b5a69788796a5b4c3d2e1f0", database_key_));
        TpLbsSetKeys(&message_key_, &database_key_);
    }
    void TearDown() override { TpLbsSetKeys(nullptr, nullptr); }

    int build(Lbs1Context& ctx, const Val& v)
    {
        // The text is parsed under a new root, and the message is that root's first child. Each
        // call adds its own root, so one context can hold several messages.
        int holder = ctx.tree().add_root(zjx::asn1::field_id("holder"));
        std::string error;
        EXPECT_TRUE(zjx::asn1::parse_value_text(ctx.tree(), holder, tree_text(v), &error)) << error;
        return ctx.tree().first_child(holder);
    }

    // The framed request of these tests.
    std::vector<uint8_t> framed_request(Lbs1Context& ctx, int& node)
    {
        node = build(ctx, pdu(0, header(true, true), ad_request_full()));
        std::vector<uint8_t> buffer(8192);
        int n = TpLbsBinEncode(ctx, node, buffer.data(), buffer.size());
        EXPECT_GT(n, 5);
        // A failed encoding returns -1, which would become a huge size; taken as 0 it gives an
        // empty buffer that the callers' size checks stop at.
        buffer.resize(static_cast<size_t>(std::max(n, 0)));
        return buffer;
    }

    LbsKey message_key_, database_key_;
};

TEST_F(LbsFraming, TheWorkedEndMessageIsItsNineOctets)
{
    Lines log;
    Lbs1Context ctx;
    int node = build(ctx, pdu(0, header(false, false), end_body(3, "protocolError")));
    uint8_t buffer[64];
    ASSERT_EQ(TpLbsBinEncode(ctx, node, buffer, sizeof buffer), 9);
    // The first two octets count the whole frame, themselves included: 0x0009 is 2 for the count,
    // 3 for the version and 4 for the rest.
    const uint8_t expect[] = {0x00, 0x09, 0x02, 0x00, 0x01, 0x30, 0x02, 0x69, 0x80};
    EXPECT_EQ(std::memcmp(buffer, expect, 9), 0); // one word after the fifth octet: clear
    EXPECT_TRUE(log.has("BIN: Encode: 9 bytes"));
    EXPECT_TRUE(log.has("BIN: 000902000130026980"));

    int back = -1;
    ASSERT_EQ(TpLbsBinDecode(ctx, buffer, 9, back), 1);
    EXPECT_EQ(ctx.tree().at(ctx.tree().find(back, "length")).value, 9);
    EXPECT_EQ(Lbs1ChoiceTag("Lbs1Body", ctx.tree(), ctx.tree().find(back, "body")), 4);
    EXPECT_TRUE(log.has("errorCode = protocolError"));
}

TEST_F(LbsFraming, AnEncipheredMessageReadsBackToTheSameRecords)
{
    Lbs1Context ctx(400000);
    int node = -1;
    std::vector<uint8_t> framed = framed_request(ctx, node);
    ASSERT_FALSE(framed.empty());
    std::vector<uint8_t> plain;
    ASSERT_EQ(ctx.Encode("Lbs1Pdu", node, plain), kLbs1Ok);
    ASSERT_EQ(plain.size(), framed.size());
    // Octets 0 and 1 carry the count, 2..4 the version in clear; the whole words after them
    // are enciphered, the 0..3 octets after the last word are not.
    EXPECT_EQ((framed[0] << 8) | framed[1], static_cast<int>(framed.size()));
    EXPECT_EQ(std::vector<uint8_t>(framed.begin() + 2, framed.begin() + 5),
        (std::vector<uint8_t>{2, 0, 1}));
    // A frame of 50 octets, say, has 45 after the version: 11 whole words and a tail of 1.
    size_t tail = (framed.size() - 5) % 4;
    EXPECT_NE(std::vector<uint8_t>(framed.begin() + 5, framed.end() - static_cast<long>(tail)),
        std::vector<uint8_t>(plain.begin() + 5, plain.end() - static_cast<long>(tail)));
    EXPECT_EQ(std::vector<uint8_t>(framed.end() - static_cast<long>(tail), framed.end()),
        std::vector<uint8_t>(plain.end() - static_cast<long>(tail), plain.end()));

    // The request's WLAN sites go to a WLAN manager when it is read.
    int sites = 0;
    Lbs1SiteSink sink;
    sink.owner = &sites;
    sink.wlan_site = [](void* owner, const zjx::asn1::ValueTree&, int) {
        return ++*static_cast<int*>(owner), 0;
    };
    ctx.set_site_sink(&sink);
    // Sites read go to the sink and not into the decoded tree, so the original's list is emptied
    // before its body is printed for comparison. The frame was made earlier and still carries the
    // site.
    int wlan = ctx.tree().find(node, "body.msLBSADREQ.neighborsCellsRequest.wlanArray");
    while (ctx.tree().first_child(wlan) >= 0)
        ctx.tree().remove(ctx.tree().first_child(wlan));
    std::string sent = ctx.tree().print(ctx.tree().find(node, "body"));
    int back = -1;
    ASSERT_EQ(TpLbsBinDecode(ctx, framed.data(), framed.size(), back), 1);
    EXPECT_EQ(ctx.tree().print(ctx.tree().find(back, "body")), sent);
    EXPECT_EQ(sites, 1);
    EXPECT_EQ(ctx.tree().print(ctx.tree().find(back, "header")),
        ctx.tree().print(ctx.tree().find(node, "header")));
    TpLbsCodecOps().release(ctx, back);
    EXPECT_FALSE(ctx.tree().valid(back));
}

TEST_F(LbsFraming, BadFramesAreRefused)
{
    Lbs1Context ctx(400000);
    int node = -1;
    const std::vector<uint8_t> good = framed_request(ctx, node);
    // Keeps the 40-octet cut and the change at octet 20 below inside the frame.
    ASSERT_GT(good.size(), 40u);
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* line;
    };
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> cut(good.begin(), good.begin() + 40);
    // The count is rewritten to the new size, 40, so the length check passes and the refusal has
    // to come from decoding the body.
    cut[0] = 0;
    cut[1] = 40;
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // Again a count that fits: a frame of 300 octets would become 301, written as 0x01 and 0x2d.
    longer[0] = static_cast<uint8_t>(longer.size() >> 8);
    longer[1] = static_cast<uint8_t>(longer.size());
    // A null line checks only the refusal. The five-octet frame has the right version but nothing
    // after it, hence "2 != 2"; with two octets there is no version to read, hence -1.
    std::vector<Bad> table = {
        {"another major version", changed(2, 3), "LBS Protocol version error: 3 != 2"},
        {"five octets", std::vector<uint8_t>(good.begin(), good.begin() + 5),
            "LBS Protocol version error: 2 != 2"},
        {"two octets", std::vector<uint8_t>(good.begin(), good.begin() + 2),
            "LBS Protocol version error: -1 != 2"},
        {"a length too large", changed(1, static_cast<uint8_t>(good[1] + 1)), nullptr},
        {"a length too small", changed(1, static_cast<uint8_t>(good[1] - 1)), nullptr},
        {"a zero length",
            [&] {
                std::vector<uint8_t> b = changed(0, 0);
                b[1] = 0;
                return b;
            }(),
            nullptr},
        {"a damaged body", changed(20, static_cast<uint8_t>(good[20] ^ 0x10)), "Decoding failed"},
        {"a cut body", cut, "Decoding failed"},
        {"an octet after the message", longer, "Decoding failed"},
    };
    for (Bad& bad : table) {
        SCOPED_TRACE(bad.what);
        Lines log;
        Lbs1Context fresh;
        // Each frame in a buffer of its own exact size: a read past its end is an ASan error.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bad.bytes.size()]);
        std::memcpy(exact.get(), bad.bytes.data(), bad.bytes.size());
        // Starts as a plausible node, so the check below fails unless the decoder itself sets a
        // negative one.
        int back = 7;
        EXPECT_EQ(TpLbsBinDecode(fresh, exact.get(), bad.bytes.size(), back), 0);
        EXPECT_LT(back, 0);
        if (bad.line)
            EXPECT_TRUE(log.has(bad.line)) << log.all.back();
        // A refused frame leaves no half-read nodes behind.
        EXPECT_EQ(fresh.tree().size(), 0u);
    }
}

TEST_F(LbsFraming, WithoutAMessageKeyNothingIsFramed)
{
    Lines log;
    // The database key stays set, so the refusal can only come from the missing message key.
    TpLbsSetKeys(nullptr, &database_key_);
    Lbs1Context ctx(400000);
    int node = build(ctx, pdu(0, header(true, true), ad_request_full()));
    std::vector<uint8_t> buffer(8192);
    EXPECT_EQ(TpLbsBinEncode(ctx, node, buffer.data(), buffer.size()), -1);
    EXPECT_TRUE(log.has("LBS message key not set"));
    EXPECT_EQ(TpLbsBinEncode(ctx, -1, nullptr, 0), -1);
}

TEST_F(LbsFraming, AFailedEncodingIsLoggedAndResetsTheContext)
{
    Lines log;
    Lbs1Context ctx;
    int node = build(ctx, pdu(0, header(false, false), end_body(9, "x")));
    uint8_t buffer[64];
    EXPECT_EQ(TpLbsBinEncode(ctx, node, buffer, sizeof buffer), -1);
    EXPECT_TRUE(log.has("Encoding failed: stat=-4 offset 0"));
    // The failure emptied the tree, so the old node is gone and the next message has to be built
    // anew.
    EXPECT_EQ(ctx.tree().size(), 0u);
    // No room for the message.
    node = build(ctx, pdu(0, header(false, false), end_body(3, "protocolError")));
    // This message takes nine octets, as the first test shows, so a room of 8 is one short.
    EXPECT_EQ(TpLbsBinEncode(ctx, node, buffer, 8), -1);
}

TEST_F(LbsFraming, LongMessagesAreDumpedByTheirFirstOctets)
{
    Lines log;
    // One octet more than the 3010 that are still dumped whole, as the end of this test shows.
    std::vector<uint8_t> bytes(3011, 0xab);
    LbsLogHexDump(3, bytes.data(), bytes.size());
    ASSERT_EQ(log.all.size(), 2u); // 67 octets: 35 and 32
    EXPECT_EQ(log.all[0], "BIN: " + std::string(70, 'A').replace(0, 70, [] {
        std::string s;
        for (int i = 0; i < 35; ++i)
            s += "AB";
        return s;
    }()));
    EXPECT_EQ(log.all[1].substr(log.all[1].size() - 3), "...");
    log.all.clear();
    LbsLogHexDump(3, bytes.data(), 3010);
    EXPECT_EQ(log.all.size(), 86u); // 3010 octets in lines of 35
}

// The published corrected block TEA's known answers, and the rules of the word runs.
TEST(LbsCipher, TheBlockCipherGivesItsKnownAnswersAndInvertsItself)
{
    uint32_t zero_key[4] = {0, 0, 0, 0};
    uint32_t words[2] = {0, 0};
    TpXxtea(words, 2, zero_key);
    EXPECT_EQ(words[0], 0x053704abu);
    EXPECT_EQ(words[1], 0x575d8c80u);
    TpXxtea(words, -2, zero_key);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0u);
    // The cipher mixes a word with its neighbours and needs at least two, so a single word comes
    // back as it went in.
    uint32_t one[1] = {0x12345678};
    TpXxtea(one, 1, zero_key);
    TpXxtea(one, -1, zero_key);
    EXPECT_EQ(one[0], 0x12345678u);
}

TEST(LbsCipher, EntryPointsTakeWholeWordsWithTheirKeys)
{
    LbsKey message, database;
    ASSERT_TRUE(LbsParseKey("000102030405060708090A0B0C0D0E0F", message));
    ASSERT_TRUE(LbsParseKey("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", database));
    // The first text is too short, the second has digits that are not hexadecimal. Both go into
    // keys already parsed, which must keep their values: the comparison with k further down relies
    // on it for the message key.
    EXPECT_FALSE(LbsParseKey("0001", message));
    EXPECT_FALSE(LbsParseKey("zz0102030405060708090a0b0c0d0e0f", database));
    uint8_t bytes[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    TpLbsSetKeys(nullptr, nullptr);
    EXPECT_FALSE(LbsMsgEncipher(bytes, 11));
    EXPECT_EQ(bytes[0], 1);
    TpLbsSetKeys(&message, &database);
    uint8_t a[11], b[11];
    std::memcpy(a, bytes, 11);
    std::memcpy(b, bytes, 11);
    ASSERT_TRUE(LbsMsgEncipher(a, 11));
    ASSERT_TRUE(LbsDbEncipher(b, 11));
    EXPECT_NE(std::memcmp(a, bytes, 8), 0);
    EXPECT_NE(std::memcmp(a, b, 8), 0); // the two keys differ
    EXPECT_EQ(std::memcmp(a + 8, bytes + 8, 3), 0);
    // The words are little-endian: the cipher of the same words through TpXxtea.
    uint32_t k[4], w[2];
    // Key octets 0 to 3 make the word 0x03020100, octets 12 to 15 make 0x0f0e0d0c.
    for (int i = 0; i < 4; ++i)
        k[i] = static_cast<uint32_t>(i * 4) | static_cast<uint32_t>(i * 4 + 1) << 8
            | static_cast<uint32_t>(i * 4 + 2) << 16 | static_cast<uint32_t>(i * 4 + 3) << 24;
    w[0] = 0x04030201;
    w[1] = 0x08070605;
    TpXxtea(w, 2, k);
    EXPECT_EQ(a[0], w[0] & 0xff);
    EXPECT_EQ(a[7], w[1] >> 24);
    ASSERT_TRUE(LbsMsgDecipher(a, 11));
    ASSERT_TRUE(LbsDbDecipher(b, 11));
    EXPECT_EQ(std::memcmp(a, bytes, 11), 0);
    EXPECT_EQ(std::memcmp(b, bytes, 11), 0);
    uint8_t short_run[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(LbsMsgEncipher(short_run, 7)); // one word: left as it is
    EXPECT_EQ(short_run[0], 1);
    // This test has no fixture to withdraw its keys, so it does so itself before they go out of
    // scope.
    TpLbsSetKeys(nullptr, nullptr);
}

} // namespace
