// ULP PDUs as the test location server sends them, written from value text, and the reading of
// the daemon's PDUs: a server PDU echoes the SET session id of the client PDU it answers.
#ifndef POSITIONING_TESTS_SUPL_SERVER_PDUS_H
#define POSITIONING_TESTS_SUPL_SERVER_PDUS_H

#include "SuplMessages.h"
#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace supltest {

inline int Decode(const std::vector<uint8_t>& bytes, zjx::asn1::ValueTree& tree)
{
    zjx::asn1::PerDecodeReport report;
    return SuplDecode(
        SuplModule::Ulp, "ULP-PDU", bytes, tree, -1, zjx::asn1::field_id("ULP-PDU"), &report);
}

// The message alternative of a ULP PDU ("" when it does not decode).
inline std::string MessageOf(const std::vector<uint8_t>& bytes)
{
    zjx::asn1::ValueTree tree(20000);
    int root = Decode(bytes, tree);
    int m = root >= 0 ? tree.find(root, "message") : -1;
    int c = m >= 0 ? tree.first_child(m) : -1;
    return c >= 0 ? zjx::asn1::field_name(tree.at(c).field) : "";
}

inline const char* const kSlpSession
    = "1 slpSessionID\n2 sessionID = [a1b2c3d4]\n2 slpId\n3 fQDN = 'localhost'\n";

// A server PDU carrying the client's SET session id (when a client PDU is given).
inline std::vector<uint8_t> ServerPdu(
    const std::string& message, const std::vector<uint8_t>* client)
{
    zjx::asn1::ValueTree tree(20000);
    int pdu = tree.add_root(zjx::asn1::field_id("ULP-PDU"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(
        tree, pdu, "1 length = 0\n1 version\n2 maj = 1\n2 min = 0\n2 servind = 0\n", &error))
        << error;
    int session = tree.add(pdu, zjx::asn1::field_id("sessionID"));
    if (client != nullptr) {
        zjx::asn1::ValueTree c(20000);
        int root = Decode(*client, c);
        int set = root >= 0 ? c.find(root, "sessionID.setSessionID") : -1;
        EXPECT_GE(set, 0);
        if (set >= 0)
            tree.copy_from(c, set, session);
    }
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, session, kSlpSession, &error)) << error;
    int body = tree.add(pdu, zjx::asn1::field_id("message"));
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, body, message, &error)) << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncodeUlpPdu(tree, pdu, out, &error)) << error;
    return out;
}

} // namespace supltest

#endif
