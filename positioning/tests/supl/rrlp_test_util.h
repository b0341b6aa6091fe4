// What the RRLP tests share: a handler that records what it hands out (its records, its fix
// requests, its log lines) with the capabilities and session kind of a test, value trees from the
// tests' values, and RRLP PDUs carried in a SUPL POS for tshark.
#ifndef TP_TESTS_SUPL_RRLP_TEST_UTIL_H
#define TP_TESTS_SUPL_RRLP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SuplMessages.h"
#include "RrlpExchange.h"
#include "lbs_values.h"
#include "rrlp_messages.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/hex.h"

namespace supl_test {

class RecordingRrlp : public TpRrlpHandlerBase {
public:
    RecordingRrlp() { ResetExchange(out, sizeof out); }

    void SetReferenceTime(const TpSuplRefTime& r) override
    {
        calls.push_back("RefTime"), ref_time.push_back(r);
    }
    void SetReferenceLocation(const TpSuplRefLocation& r) override
    {
        calls.push_back("RefLocation"), ref_location.push_back(r);
    }
    void SetAcquisitionAssistance(const TpSuplAcquisAssist& r) override
    {
        calls.push_back("Acquisition"), acquisition.push_back(r);
    }
    void SetAlmanac(const TpSuplAlmanac& r) override
    {
        calls.push_back("Almanac"), almanac.push_back(r);
    }
    void SetNavModel(const TpSuplNavModel& r) override
    {
        calls.push_back("NavModel"), nav_model.push_back(r);
    }
    void SetIonosphericModel(const TpSuplIonoModel& r) override
    {
        calls.push_back("Iono"), iono.push_back(r);
    }
    void SetUTCModel(const TpSuplUtcModel& r) override { calls.push_back("Utc"), utc.push_back(r); }
    void SetDGPSCorrections(const TpSuplDgpsCorrections& r) override
    {
        calls.push_back("Dgps"), dgps.push_back(r);
    }
    void SetRTIntegrity(const TpSuplRtIntegrity& r) override
    {
        calls.push_back("Rti"), rti.push_back(r);
    }
    void StartPositioning(const TpSuplPosInstruct& r) override
    {
        calls.push_back("StartPositioning"), instructs.push_back(r);
    }
    // The session's side of the method check and of the wait for more.
    int CheckMethod(int method_type) override
    {
        return TpRrlpSelectMethod(method_type, ms_assisted, ms_based);
    }
    bool ExpectMore() override { return MoreAnnounced() || network_initiated || assisted_session; }
    void LogLine(int level, const char* line) override
    {
        log.push_back(std::to_string(level) + " " + line);
    }
    void OnReady() override { calls.push_back("Ready"); }

    // The answer of the last PDU or report (empty when none).
    std::vector<uint8_t> Answer() const { return {out, out + EncodedLength()}; }
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : log)
            if (l == line)
                return true;
        return false;
    }
    void Take(const std::vector<uint8_t>& pdu) { OnPdu(pdu.data(), pdu.size()); }

    bool ms_assisted = true, ms_based = true, network_initiated = false, assisted_session = false;
    uint8_t out[2000] = {};
    std::vector<std::string> calls, log;
    std::vector<TpSuplRefTime> ref_time;
    std::vector<TpSuplRefLocation> ref_location;
    std::vector<TpSuplAcquisAssist> acquisition;
    std::vector<TpSuplAlmanac> almanac;
    std::vector<TpSuplNavModel> nav_model;
    std::vector<TpSuplIonoModel> iono;
    std::vector<TpSuplUtcModel> utc;
    std::vector<TpSuplDgpsCorrections> dgps;
    std::vector<TpSuplRtIntegrity> rti;
    std::vector<TpSuplPosInstruct> instructs;
};

inline std::vector<uint8_t> encode_rrlp(const lbs_test::Val& v)
{
    zjx::asn1::ValueTree tree(20000);
    int holder = tree.add_root(zjx::asn1::field_id("holder"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, holder, lbs_test::tree_text(v), &error)) << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncode(SuplModule::Rrlp, "PDU", tree, tree.first_child(holder), out, &error))
        << error;
    return out;
}

// A measure position request: the method alternative given, gpsOrEOTD, response time 6,
// multiple sets, and the extended reference and assistance when given.
inline lbs_test::Val position_instruct(
    const lbs_test::Val& method, std::optional<lbs_test::Val> environment = std::nullopt)
{
    return seq("positionInstruct", "PositionInstruct",
        {choice("methodType", method), enumerated("positionMethod", 2, "gpsOrEOTD"),
            num("measureResponseTime", 6), enumerated("useMultipleSets", 0, "multipleSets"),
            environment});
}

inline std::vector<uint8_t> measure_request(int reference, const lbs_test::Val& method,
    std::optional<lbs_test::Val> extended = std::nullopt,
    std::optional<lbs_test::Val> assist = std::nullopt)
{
    return encode_rrlp(rrlp_pdu(reference,
        seq("msrPositionReq", "MsrPosition-Req",
            {position_instruct(method), std::nullopt, std::nullopt, std::nullopt, assist,
                std::nullopt, std::nullopt,
                extended ? std::optional<lbs_test::Val>(seq("rel5-MsrPosition-Req-extension",
                    "Rel5-MsrPosition-Req-Extension", {*extended}))
                         : std::nullopt})));
}

// An answer decoded by our codec (itself checked against tshark and Erlang): the tree's root,
// or -1.
inline int decode_rrlp(const std::vector<uint8_t>& pdu, zjx::asn1::ValueTree& tree)
{
    zjx::asn1::PerDecodeReport report;
    return SuplDecode(SuplModule::Rrlp, "PDU", pdu, tree, -1, 0, &report);
}

// The value at a dotted path of a decoded answer (-1000000 when absent).
inline long long at(const zjx::asn1::ValueTree& tree, int root, const char* path)
{
    int n = tree.find(root, path);
    return n >= 0 ? tree.at(n).value : -1000000;
}

// The alternative of a decoded PDU's component ("" when none).
inline std::string component_of(const std::vector<uint8_t>& pdu)
{
    if (pdu.empty())
        return "";
    zjx::asn1::ValueTree tree(5000);
    int root = decode_rrlp(pdu, tree);
    int c = tree.first_child(tree.find(root, "component"));
    return c >= 0 ? zjx::asn1::field_name(tree.at(c).field) : "(undecodable)";
}

// The locErrorReason of a decoded answer (-1 when it does not decode, -1000000 when it has none).
inline long long location_error_of(const std::vector<uint8_t>& answer)
{
    zjx::asn1::ValueTree tree(5000);
    int root = decode_rrlp(answer, tree);
    return root < 0 ? -1 : at(tree, root, "component.msrPositionRsp.locationError.locErrorReason");
}

// A SUPL POS carrying an RRLP PDU, as a server would send it (a SET and an SLP session id), for
// tshark's ULP dissector to hand its payload to the RRLP one (expect_tshark_fields).
inline std::vector<uint8_t> in_supl_pos(const std::vector<uint8_t>& rrlp)
{
    std::string hex = zjx::hex_encode(rrlp, zjx::HexCase::Lower);
    zjx::asn1::ValueTree tree(20000);
    int pdu = tree.add_root(zjx::asn1::field_id("ULP-PDU"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, pdu,
        "1 length = 0\n1 version\n2 maj = 1\n2 min = 0\n2 servind = 0\n1 sessionID\n"
        "2 setSessionID\n3 sessionId = 5\n3 setId\n4 msisdn = [2143658709214365]\n"
        "2 slpSessionID\n3 sessionID = [0a0b0c0d]\n3 slpId\n4 fQDN = 'slp.test'\n1 message\n"
        "2 msSUPLPOS\n3 posPayLoad\n4 rrlpPayload = ["
            + hex + "]\n",
        &error))
        << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncodeUlpPdu(tree, pdu, out, &error)) << error;
    return out;
}

} // namespace supl_test

#endif
