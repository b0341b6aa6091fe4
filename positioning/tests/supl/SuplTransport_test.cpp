// The transport pieces without a session: the verification hash against OpenSSL's command-line
// HMAC and the checks of received PDUs with the
// status and line each failure ends in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SuplMessages.h"
#include "SuplTransport.h"
#include "lbs_values.h"
#include "supl_capture.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/hex.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using namespace lbs_test;
using zjx::asn1::ValueTree;

struct Lines {
    std::vector<std::pair<int, std::string>> lines;
    SuplLogSink sink{[](void* owner, int level, const char* line) {
                         static_cast<Lines*>(owner)->lines.emplace_back(level, line);
                     },
        this};
    Lines() { SuplSetLogSink(&sink); }
    ~Lines() { SuplSetLogSink(nullptr); }
    bool has(int level, const std::string& text) const
    {
        for (const auto& [l, t] : lines)
            if (l == level && t == text)
                return true;
        return false;
    }
};

using supl_test::run;

std::string hex8(const uint8_t* v)
{
    return zjx::hex_encode(std::span<const uint8_t>(v, 8), zjx::HexCase::Lower);
}

TEST(SuplVer, HostNamesKeyAnHmacOtherAddressesAreTakenAsTheyAre)
{
    ZJX_REQUIRE_TOOL(openssl, "openssl", "openssl");
    std::vector<uint8_t> init;
    for (int i = 0; i < 300; ++i)
        init.push_back(static_cast<uint8_t>(i * 7));
    zjx::testing::ScratchDir dir("supl-ver");
    std::string file = dir.write("init", std::string(init.begin(), init.end()));
    // The outside truth: OpenSSL's own HMAC-SHA-1 of the file, first 8 octets.
    auto reference = [&](const std::string& key) {
        return run(openssl + " dgst -sha1 -hmac '" + key + "' -r " + file).substr(0, 16);
    };
    for (std::string address : {std::string("h-slp.mnc005.mcc244.test"), std::string("10.0.0.1"),
             std::string(100, 'k') /* longer than the hash's block: hashed first */,
             std::string("slp-host.x_y")}) {
        SCOPED_TRACE(address);
        Lines log;
        uint8_t ver[8];
        ASSERT_TRUE(SuplComputeVer(address.c_str(), init.data(), init.size(), ver));
        EXPECT_EQ(hex8(ver), reference(address));
        EXPECT_TRUE(log.has(7, "MAC Binary"));
        EXPECT_TRUE(
            log.has(7, zjx::hex_encode(std::span<const uint8_t>(ver, 8), zjx::HexCase::Upper)));
    }
    struct Raw {
        const char buffer[9];
        const char* hex;
    };
    // A non-host-name character among the first eight, or a shorter address: the buffer itself.
    for (const Raw& r : {Raw{"h_slp.te", "685f736c702e7465"},
             Raw{"abc\0\0\0\0\0", "6162630000000000"}, Raw{"[::1]:72", "5b3a3a315d3a3732"}}) {
        uint8_t ver[8];
        ASSERT_TRUE(SuplComputeVer(r.buffer, init.data(), init.size(), ver));
        EXPECT_EQ(hex8(ver), r.hex);
    }
    uint8_t ver[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(SuplComputeVer(nullptr, init.data(), init.size(), ver));
    EXPECT_EQ(hex8(ver), "0000000000000000");
}

// A SUPL END with both session ids, encoded with its length field.
std::vector<uint8_t> supl_end_pdu()
{
    Val pdu = seq("v", "ULP-PDU",
        {num("length", 0),
            seq("version", "Version", {num("maj", 1), num("min", 0), num("servind", 0)}),
            seq("sessionID", "SessionID",
                {seq("setSessionID", "SetSessionID",
                     {num("sessionId", 3), choice("setId", octets("msisdn", "9153214365870000"))}),
                    seq("slpSessionID", "SlpSessionID",
                        {octets("sessionID", "01020304"),
                            choice("slpId", text("fQDN", "h-slp.test"))})}),
            choice("message",
                seq("msSUPLEND", "SUPLEND",
                    {std::nullopt, enumerated("statusCode", 1, "systemFailure"), std::nullopt}))});
    ValueTree tree;
    int holder = tree.add_root(zjx::asn1::field_id("holder"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, holder, tree_text(pdu), &error)) << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncodeUlpPdu(tree, tree.first_child(holder), out, &error)) << error;
    return out;
}

TEST(SuplReceive, EachFaultEndsInItsStatusAndLine)
{
    std::vector<uint8_t> good = supl_end_pdu();
    ASSERT_GT(good.size(), 20u);
    const int n = static_cast<int>(good.size());

    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> version2 = good;
    version2[2] = 2;
    // Cut inside the message: the length field says the cut length, the session id is whole.
    std::vector<uint8_t> cut(good.begin(), good.end() - 2);
    cut[1] = static_cast<uint8_t>(cut.size());
    // The same cut with an SLP session id whose address is cut too.
    std::vector<uint8_t> short_head(good.begin(), good.begin() + 8);
    short_head[1] = 8;

    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        size_t length;
        size_t tree_nodes;
        int status;
        const char* line; // level 3
        bool slp_id;
    };
    const std::string mismatch
        = "PDU size mismatch: " + std::to_string(n + 1) + ", " + std::to_string(n);
    const Case cases[] = {
        {"taken", &good, good.size(), 1000, 0, nullptr, true},
        {"no octets", nullptr, 0, 1000, kSuplDataMissing, nullptr, false},
        {"five octets", &good, 5, 1000, kSuplProtocolError, nullptr, false},
        {"longer than its length field", &longer, longer.size(), 1000, kSuplProtocolError,
            mismatch.c_str(), true},
        {"major version 2", &version2, version2.size(), 1000, kSuplVersionNotSupported,
            "Unsupported version: 2", true},
        {"cut message", &cut, cut.size(), 1000, kSuplUnexpectedDataValue, nullptr, true},
        {"cut session id", &short_head, short_head.size(), 1000, kSuplUnexpectedDataValue, nullptr,
            false},
        {"tree too small", &good, good.size(), 12, kSuplResourceShortage, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines log;
        ValueTree tree(c.tree_nodes);
        SuplReceived r = SuplReceivePdu(c.bytes ? c.bytes->data() : nullptr, c.length, tree);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.slp_id, c.slp_id);
        EXPECT_EQ(r.node >= 0, c.status == 0);
        if (c.line)
            EXPECT_TRUE(log.has(3, c.line)) << (log.lines.empty() ? "" : log.lines[0].second);
        else
            EXPECT_FALSE(std::any_of(
                log.lines.begin(), log.lines.end(), [](const auto& l) { return l.first == 3; }));
    }
}

} // namespace

namespace {

// The session id of a PDU built from its parts (set: session number and MSISDN octets; slp: its
// 4 octets and FQDN), read back through a decoded tree.
SuplSessionId id_of(std::optional<std::pair<int, std::string>> set,
    std::optional<std::pair<std::string, std::string>> slp)
{
    Val session = seq("sessionID", "SessionID",
        {set ? std::optional<Val>(seq("setSessionID", "SetSessionID",
             {num("sessionId", set->first), choice("setId", octets("msisdn", set->second))}))
             : std::nullopt,
            slp ? std::optional<Val>(seq("slpSessionID", "SlpSessionID",
                {octets("sessionID", slp->first), choice("slpId", text("fQDN", slp->second))}))
                : std::nullopt});
    ValueTree tree;
    int holder = tree.add_root(zjx::asn1::field_id("holder"));
    std::string error;
    EXPECT_TRUE(
        zjx::asn1::parse_value_text(tree, holder, tree_text(seq("v", "", {session})), &error))
        << error;
    return SuplSessionIdOf(tree, tree.first_child(holder));
}

TEST(SuplReceive, SessionIdsAreCheckedForTheMessagesThatCarryConditions)
{
    const std::pair<int, std::string> set{7, "9153214365870000"};
    const std::pair<int, std::string> other_number{8, "9153214365870000"};
    const std::pair<int, std::string> other_msisdn{7, "9153214365870001"};
    const std::pair<std::string, std::string> slp{"01020304", "h-slp.test"};
    const std::pair<std::string, std::string> other_slp{"01020305", "h-slp.test"};
    const std::pair<std::string, std::string> other_address{"01020304", "h-slp.other"};
    const std::string con003 = "5.1.1.2.2\tSUPL-1.0-con-003 - Invalid SET Session ID.";
    const std::string con004 = "5.1.1.2.3\tSUPL-1.0-con-004 - Missing or incorrect SLP Session ID.";
    const std::string con004_end
        = "5.1.1.2.3   SUPL-1.0-con-004 - Missing or incorrect SLP Session ID.";
    struct Case {
        const char* what;
        int type;
        SuplSessionId held, received;
        const std::string* line; // null: accepted
    };
    const Case cases[] = {
        {"init with an SLP id only", kSuplInit, {}, id_of({}, slp), nullptr},
        {"init with a SET id", kSuplInit, {}, id_of(set, slp), &con003},
        {"init without ids", kSuplInit, {}, id_of({}, {}), &con003},
        {"response with the session's SET id", kSuplResponse, id_of(set, {}), id_of(set, slp),
            nullptr},
        {"response with another session number", kSuplResponse, id_of(set, {}),
            id_of(other_number, slp), &con004},
        {"response with another SET identity", kSuplResponse, id_of(set, {}),
            id_of(other_msisdn, slp), &con004},
        {"response without a SET id", kSuplResponse, id_of(set, {}), id_of({}, slp), &con004},
        {"response while the session holds none", kSuplResponse, id_of({}, {}), id_of(set, slp),
            &con004},
        {"end with both parts", kSuplEnd, id_of(set, slp), id_of(set, slp), nullptr},
        {"end with another SLP session", kSuplEnd, id_of(set, slp), id_of(set, other_slp),
            &con004_end},
        {"end with another SLP address", kSuplEnd, id_of(set, slp), id_of(set, other_address),
            &con004_end},
        {"end without the SLP part", kSuplEnd, id_of(set, slp), id_of(set, {}), &con004_end},
        {"end before an SLP id: SET ids only", kSuplEnd, id_of(set, {}), id_of(set, other_slp),
            nullptr},
        {"end with another SET session number", kSuplEnd, id_of(set, {}), id_of(other_number, {}),
            &con004_end},
        {"pos without conditions", kSuplPos, id_of(set, slp), id_of({}, {}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines log;
        EXPECT_EQ(
            SuplCheckSessionId(c.type, c.held, c.received), c.line ? kSuplInvalidSessionId : 0);
        ASSERT_EQ(log.lines.size(), c.line ? 1u : 0u);
        if (c.line)
            EXPECT_TRUE(log.has(3, *c.line));
    }
}

TEST(SuplReceive, MessageTypesAndNamesFollowTheChoice)
{
    std::vector<uint8_t> end = supl_end_pdu();
    ValueTree tree;
    SuplReceived r = SuplReceivePdu(end.data(), end.size(), tree);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(SuplMessageTypeOf(tree, r.node), kSuplEnd);
    EXPECT_STREQ(SuplMessageName(kSuplEnd), "SUPLEND");
    EXPECT_STREQ(SuplMessageName(kSuplAuthResp), "SUPLAUTHRESP");
    EXPECT_STREQ(SuplMessageName(8), "?");
    SuplSessionId id = SuplSessionIdOf(tree, r.node);
    EXPECT_TRUE(id.has_set && id.has_slp);
    EXPECT_EQ(id.set_session, 3);
    EXPECT_EQ(id.set_id_kind, 0);
}

} // namespace

namespace {

TEST(SuplLogDump, TheSetIdentityNeverAppearsInTheDump)
{
    struct Case {
        Val id, hidden;
    };
    const Case cases[] = {
        {octets("msisdn", "9153214365870000"), octets("msisdn", "0000000000000000")},
        {octets("imsi", "42040500000010f0"), octets("imsi", "0000000000000000")},
        {text("nai", "someone@nai.test"), text("nai", "0000000000000000")},
        {choice("iPAddress", octets("ipv4Address", "c0a80a0b")),
            choice("iPAddress", octets("ipv4Address", "00000000"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.name);
        auto pdu = [](const Val& id) {
            return seq("v", "ULP-PDU",
                {num("length", 0),
                    seq("version", "Version", {num("maj", 1), num("min", 0), num("servind", 0)}),
                    seq("sessionID", "SessionID",
                        {seq("setSessionID", "SetSessionID",
                             {num("sessionId", 65535), choice("setId", id)}),
                            std::nullopt}),
                    choice("message",
                        seq("msSUPLEND", "SUPLEND", {std::nullopt, std::nullopt, std::nullopt}))});
        };
        auto encode = [](const Val& v, ValueTree& tree, int& node) {
            int holder = tree.add_root(zjx::asn1::field_id("holder"));
            std::string error;
            EXPECT_TRUE(zjx::asn1::parse_value_text(tree, holder, tree_text(v), &error)) << error;
            node = tree.first_child(holder);
            std::vector<uint8_t> out;
            EXPECT_TRUE(SuplEncodeUlpPdu(tree, node, out, &error)) << error;
            return zjx::hex_encode(out, zjx::HexCase::Upper);
        };
        ValueTree tree, hidden_tree;
        int node = -1, hidden_node = -1;
        std::string real = encode(pdu(c.id), tree, node);
        std::string hidden = encode(pdu(c.hidden), hidden_tree, hidden_node);
        ASSERT_NE(real, hidden);
        EXPECT_EQ(SuplLogDump(tree, node), hidden);
        // The tree itself keeps the identity.
        EXPECT_EQ(encode(pdu(c.id), tree, node), real);
    }
}

} // namespace
