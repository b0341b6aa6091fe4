// The ULP coder against two outside references: Erlang's ASN.1 compiler encodes the same values
// of our module (every message type, edge values, longest lists, absent components, every
// choice of SET identity) and our bytes must equal its bytes both ways; tshark's ULP and RRLP
// dissectors read our PDUs from a capture and must find the fields that were meant, the length
// field equal to the octets sent and nothing malformed. Then refused values and broken input
// with the fault each reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "SuplMessages.h"
#include "lbs_values.h"
#include "per_reference.h"
#include "rrlp_messages.h"
#include "supl_capture.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/hex.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using namespace lbs_test;
using namespace supl_test;
using zjx::asn1::PerDecodeReport;
using zjx::asn1::PerFault;
using zjx::asn1::ValueTree;

// Lower case matters: check_against_erlang compares this text character by character with the
// Erlang encoder's output, and the dissector test passes it on as the digits of an RRLP payload.
std::string hex(const std::vector<uint8_t>& bytes)
{
    return zjx::hex_encode(bytes, zjx::HexCase::Lower);
}

// The reverse of hex for the reference's output. Text that hex_decode refuses comes back as an
// empty vector, which check_against_erlang stops on before it tries to decode.
std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out(text.size() / 2);
    if (!zjx::hex_decode(text, out))
        out.clear();
    return out;
}

// A BIT STRING of n bits whose value is given in hex digits (the bits right-aligned).
Val bits(const std::string& name, unsigned long long value, int n)
{
    // The value is written twice: as a 'B literal for our value text and as an Erlang bitstring. A
    // bearing of 359 in 9 bits becomes '101100111'B and <<359:9>>. Bits go out from the most
    // significant down, and n may be 64 at most, since a larger shift of the 64-bit value is
    // undefined.
    std::string b;
    for (int i = n - 1; i >= 0; --i)
        b += ((value >> i) & 1) ? '1' : '0';
    return {
        name, "'" + b + "'B", {}, "<<" + std::to_string(value) + ":" + std::to_string(n) + ">>"};
}
// A BIT STRING of 8 * hex.size() / 2 bits from octets.
Val bit_octets(const std::string& name, const std::string& hexdigits)
{
    // Four bits are taken from each digit, so the length is not bound to a 64-bit integer as in
    // bits. "a1" gives '10100001'B and <<16#a1:8>>. A character that is not a hex digit makes
    // std::stoi throw.
    std::string b;
    for (char c : hexdigits) {
        int d = std::stoi(std::string(1, c), nullptr, 16);
        for (int i = 3; i >= 0; --i)
            b += ((d >> i) & 1) ? '1' : '0';
    }
    return {name, "'" + b + "'B", {},
        "<<16#" + hexdigits + ":" + std::to_string(hexdigits.size() * 4) + ">>"};
}

// Parses the value's text under a fresh root of the tree and returns the first child, which is the
// value itself; the holder is only a place to parse into. A parse error is reported without ending
// the test, so the node returned afterwards means nothing. Repeated calls on one tree add further
// roots beside the earlier ones.
int build(ValueTree& tree, const Val& v)
{
    int holder = tree.add_root(zjx::asn1::field_id("holder"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, holder, tree_text(v), &error)) << error << "\n"
                                                                                 << tree_text(v);
    return tree.first_child(holder);
}

Val version()
{
    return seq("version", "Version", {num("maj", 1), num("min", 0), num("servind", 0)});
}

// setId is a CHOICE, and the name inside set_id selects the alternative: msisdn, imsi, nai, min or
// iPAddress in the cases below.
Val set_session(int number, const Val& set_id)
{
    return seq("setSessionID", "SetSessionID", {num("sessionId", number), choice("setId", set_id)});
}
Val msisdn() { return octets("msisdn", "9153214365870000"); }
// address likewise carries the name of the slpId alternative. The fixed octets a1b2c3d4 are what
// the first PDU case expects in ulp.sessionID.
Val slp_session(const Val& address)
{
    return seq("slpSessionID", "SlpSessionID",
        {octets("sessionID", "a1b2c3d4"), choice("slpId", address)});
}
Val slp_fqdn() { return text("fQDN", "h-slp.mnc005.mcc244.test"); }
// The address is a CHOICE within the slpId CHOICE, hence the nested value: slpId selects
// iPAddress, which selects ipv4Address. The octets 7f000001 must be shown by tshark as 127.0.0.1.
Val slp_ipv4() { return choice("iPAddress", octets("ipv4Address", "7f000001")); }

// Either half may be absent: SUPL INIT below carries only the SLP half and SUPL START only the SET
// half. An absent half is passed as nullopt in its own place.
Val session(std::optional<Val> set, std::optional<Val> slp)
{
    return seq("sessionID", "SessionID", {set, slp});
}

// A PDU with its length field given (0 until the encoding's length is known).
Val pdu(long long length, const Val& session_id, const Val& message)
{
    // The length has to stay the first component, because encode_pdu replaces kids[0] and the text
    // between the first two commas of the Erlang term.
    return seq(
        "v", "ULP-PDU", {num("length", length), version(), session_id, choice("message", message)});
}

// Shared by SUPL START, SUPL POS INIT and SUPL AUTH REQ. A change here also changes what the first
// SUPL START case expects of ulp.prefMethod and ulp.rrlp.
Val capabilities()
{
    return seq("sETCapabilities", "SETCapabilities",
        {seq("posTechnology", "PosTechnology",
             {boolean("agpsSETassisted", true), boolean("agpsSETBased", true),
                 boolean("autonomousGPS", true), boolean("aFLT", false), boolean("eCID", true),
                 boolean("eOTD", false), boolean("oTDOA", false)}),
            enumerated("prefMethod", 2, "noPreference"),
            seq("posProtocol", "PosProtocol",
                {boolean("tia801", false), boolean("rrlp", true), boolean("rrc", false)})});
}

// With nmr 0 both nMR and tA are left out, not sent as an empty list and a zero.
Val gsm_location(int nmr)
{
    std::vector<Val> list_of;
    // The first element takes the large values and the others count up from their index. For nmr
    // 15 that gives (1023, 63, 63), then (1, 1, 0) up to (14, 14, 0), so an element out of order
    // or misplaced by a few bits shows up.
    for (int i = 0; i < nmr; ++i)
        list_of.push_back(seq("*", "NMRelement",
            {num("aRFCN", i ? i : 1023), num("bSIC", i ? i : 63), num("rxLev", i ? 0 : 63)}));
    return seq("locationId", "LocationId",
        {choice("cellInfo",
             seq("gsmCell", "GsmCellInformation",
                 {num("refMCC", 244), num("refMNC", 5), num("refLAC", 65535), num("refCI", 0),
                     nmr ? std::optional<Val>(list("nMR", list_of)) : std::nullopt,
                     nmr ? std::optional<Val>(num("tA", 255)) : std::nullopt})),
            enumerated("status", 1, "current")});
}

// One location that goes through both the FDD and the TDD alternatives, for the measured cells as
// well as for the frequencies. Its two scrambling codes, 0 for the serving cell and 511 for the
// measured FDD cell, are why the SUPL POS INIT case expects "0,511".
Val wcdma_location()
{
    Val fdd_cell = seq("*", "CellMeasuredResults",
        {num("cellIdentity", 268435455),
            choice("modeSpecificInfo",
                seq("fdd", "CellMeasuredResults_modeSpecificInfo_fdd",
                    {seq("primaryCPICH-Info", "PrimaryCPICH-Info",
                         {num("primaryScramblingCode", 511)}),
                        num("cpich-Ec-N0", 63), std::nullopt, num("pathloss", 46)}))});
    // Fourteen different values, 0, 9, 18 and so on to 117, so that swapped or dropped slots
    // cannot go unnoticed.
    std::vector<Val> slots;
    for (int i = 0; i < 14; ++i)
        slots.push_back(num("*", i * 9));
    // The optional components are complementary: this cell has no cellIdentity, while the FDD cell
    // has one but leaves out the component before its pathloss.
    Val tdd_cell = seq("*", "CellMeasuredResults",
        {std::nullopt,
            choice("modeSpecificInfo",
                seq("tdd", "CellMeasuredResults_modeSpecificInfo_tdd",
                    {num("cellParametersID", 127), num("proposedTGSN", 14),
                        num("primaryCCPCH-RSCP", 0), num("pathloss", 173),
                        list("timeslotISCP-List", slots)}))});
    Val frequency = seq("frequencyInfo", "FrequencyInfo",
        {choice("modeSpecificInfo",
            seq("fdd", "FrequencyInfoFDD", {num("uarfcn-UL", 9612), num("uarfcn-DL", 10562)}))});
    Val measured = seq("*", "MeasuredResults",
        {seq("frequencyInfo", "FrequencyInfo",
             {choice("modeSpecificInfo", seq("tdd", "FrequencyInfoTDD", {num("uarfcn-Nt", 0)}))}),
            num("utra-CarrierRSSI", 127), list("cellMeasuredResultsList", {fdd_cell, tdd_cell})});
    return seq("locationId", "LocationId",
        {choice("cellInfo",
             seq("wcdmaCell", "WcdmaCellInformation",
                 {num("refMCC", 0), num("refMNC", 999), num("refUC", 268435455), frequency,
                     num("primaryScramblingCode", 0), list("measuredResultsList", {measured})})),
            enumerated("status", 2, "unknown")});
}

// Status 0 here, 1 in gsm_location and 2 in wcdma_location: between them the three builders use
// each of those status values.
Val cdma_location()
{
    return seq("locationId", "LocationId",
        {choice("cellInfo",
             seq("cdmaCell", "CdmaCellInformation",
                 {num("refNID", 65535), num("refSID", 32767), num("refBASEID", 1),
                     num("refBASELAT", 4194303), num("reBASELONG", 8388607), num("refREFPN", 511),
                     num("refWeekNumber", 1400), num("refSeconds", 0)})),
            enumerated("status", 0, "stale")});
}

// False leaves horacc alone, at 0, with the three optional components absent. True gives 127, 0,
// 65535 and 7, so a present zero (veracc) is told apart from an absent component.
Val qop(bool full)
{
    return seq("qoP", "QoP",
        {num("horacc", full ? 127 : 0), full ? std::optional<Val>(num("veracc", 0)) : std::nullopt,
            full ? std::optional<Val>(num("maxLocAge", 65535)) : std::nullopt,
            full ? std::optional<Val>(num("delay", 7)) : std::nullopt});
}

// The six widths, 1, 9, 16, 8, 8 and 8, add up to 50 bits, which is no whole number of octets. One
// wrong width therefore shifts whatever is encoded after it.
Val velocity_full()
{
    return choice("velocity",
        seq("horandveruncert", "Horandveruncert",
            {bits("verdirect", 1, 1), bits("bearing", 359, 9), bits("horspeed", 65535, 16),
                bits("verspeed", 0, 8), bits("horuncertspeed", 255, 8),
                bits("veruncertspeed", 17, 8)}));
}

// Latitude is a magnitude with its sign in a separate component, so it is given as 8388607 (2^23 -
// 1) and "south". Longitude is signed and is given as -8388608 (-2^23). The SUPL POS INIT case
// expects these numbers unscaled from tshark.
Val position_full()
{
    return seq("position", "Position",
        {text("timestamp", "261219170405Z"),
            seq("positionEstimate", "PositionEstimate",
                {enumerated("latitudeSign", 1, "south"), num("latitude", 8388607),
                    num("longitude", -8388608),
                    seq("uncertainty", "PositionEstimate_uncertainty",
                        {num("uncertaintySemiMajor", 127), num("uncertaintySemiMinor", 0),
                            num("orientationMajorAxis", 180)}),
                    num("confidence", 100),
                    seq("altitudeInfo", "AltitudeInfo",
                        {enumerated("altitudeDirection", 1, "depth"), num("altitude", 32767),
                            num("altUncertainty", 127)})}),
            velocity_full()});
}

// The counterpart of position_full: the optional components are absent and the coordinates are
// zero, so the presence bits rather than the values carry the difference.
Val position_bare()
{
    return seq("position", "Position",
        {text("timestamp", "700101000000Z"),
            seq("positionEstimate", "PositionEstimate",
                {enumerated("latitudeSign", 0, "north"), num("latitude", 0), num("longitude", 0),
                    std::nullopt, std::nullopt, std::nullopt}),
            std::nullopt});
}

// The address is the same one the first PDU case puts into its session id, which is why that case
// expects the name twice, joined by a comma. qop(true) is the source of its horacc 127 and delay
// 7.
Val supl_init()
{
    return seq("msSUPLINIT", "SUPLINIT",
        {enumerated("posMethod", 1, "agpsSETbased"),
            seq("notification", "Notification",
                {enumerated("notificationType", 2, "notificationAndVerficationAllowedNA"),
                    enumerated("encodingType", 0, "ucs2"),
                    octets("requestorId", "0031003200330034"),
                    enumerated("requestorIdType", 2, "msisdn"),
                    octets_repeated("clientName", "41", 50),
                    enumerated("clientNameType", 0, "logicalName")}),
            choice("sLPAddress", slp_fqdn()), qop(true), enumerated("sLPMode", 0, "proxy"),
            std::nullopt, std::nullopt});
}

Val supl_start(const Val& location, bool with_qop)
{
    return seq("msSUPLSTART", "SUPLSTART",
        {capabilities(), location, with_qop ? std::optional<Val>(qop(false)) : std::nullopt});
}

Val supl_pos_init()
{
    std::vector<Val> sats;
    // Thirty-one satellites: satId runs over the even numbers 0 to 60 while iODE falls from 255 to
    // 225. The count must agree with nSAT below and with the ulp.nsat the case expects.
    for (int i = 0; i < 31; ++i)
        sats.push_back(
            seq("*", "SatelliteInfoElement", {num("satId", i * 2), num("iODE", 255 - i)}));
    Val request = seq("requestedAssistData", "RequestedAssistData",
        {boolean("almanacRequested", true), boolean("utcModelRequested", false),
            boolean("ionosphericModelRequested", true), boolean("dgpsCorrectionsRequested", false),
            boolean("referenceLocationRequested", true), boolean("referenceTimeRequested", true),
            boolean("acquisitionAssistanceRequested", true),
            boolean("realTimeIntegrityRequested", false), boolean("navigationModelRequested", true),
            seq("navigationModelData", "NavigationModel",
                {num("gpsWeek", 1023), num("gpsToe", 167), num("nSAT", 31), num("toeLimit", 10),
                    list("satInfo", sats)})});
    return seq("msSUPLPOSINIT", "SUPLPOSINIT",
        {capabilities(), request, wcdma_location(), position_full(), std::nullopt,
            bit_octets("ver", "0123456789abcdef")});
}

// One RRLP PDU: reference number 3, an assistance-data acknowledgement.
const char* const kRrlpAck = "66";

// The payload is given as hex digits. The default, 66, is 0110 0110 in bits: 011 is reference
// number 3, 0 the extension bit of the component CHOICE, 011 its alternative 3, and the last 0 is
// padding. The SUPL POS cases expect both threes from the RRLP dissector.
Val supl_pos(bool velocity, const std::string& rrlp = kRrlpAck)
{
    return seq("msSUPLPOS", "SUPLPOS",
        {choice("posPayLoad", octets("rrlpPayload", rrlp)),
            velocity ? std::optional<Val>(choice("velocity",
                seq("horvel", "Horvel", {bits("bearing", 0, 9), bits("horspeed", 300, 16)})))
                     : std::nullopt});
}

// Each component can be left out on its own. Passing {} for status means no status code, not code
// 0, so the case with nullopt, {} and false encodes a SUPL END with no components at all.
Val supl_end(
    std::optional<Val> position, std::optional<std::pair<int, std::string>> status, bool ver)
{
    return seq("msSUPLEND", "SUPLEND",
        {position,
            status ? std::optional<Val>(enumerated("statusCode", status->first, status->second))
                   : std::nullopt,
            ver ? std::optional<Val>(bit_octets("ver", "ffffffffffffffff")) : std::nullopt});
}

// The value is built with length 0 and is not final until encode_pdu has written the real length
// into it.
struct PduCase {
    Val value;
    // tshark field and the value it must show (several occurrences joined by commas).
    std::map<std::string, std::string> fields;
};

Val set_only(const Val& id) { return session(set_session(1, id), std::nullopt); }

// Covers message alternatives 0 to 7 and the SET identities msisdn, imsi, nai, min and an IPv6
// address. The list is made anew on each call, so one test may rewrite lengths in its copy without
// touching the other's.
std::vector<PduCase> pdu_cases()
{
    Val both = session(set_session(65535, msisdn()), slp_session(slp_fqdn()));
    return {
        {pdu(0, session(std::nullopt, slp_session(slp_fqdn())), supl_init()),
            {{"ulp.message", "0"}, {"ulp.posMethod", "1"}, {"ulp.notificationType", "2"},
                {"ulp.fqdn", "h-slp.mnc005.mcc244.test,h-slp.mnc005.mcc244.test"},
                {"ulp.horacc", "127"}, {"ulp.delay", "7"}, {"ulp.sLPMode", "0"},
                {"ulp.sessionID", "a1b2c3d4"}}},
        {pdu(0, set_only(msisdn()), supl_start(gsm_location(15), true)),
            {{"ulp.message", "1"}, {"ulp.sessionId", "1"}, {"ulp.msisdn", "9153214365870000"},
                {"ulp.refMCC", "244"}, {"ulp.refMNC", "5"}, {"ulp.refLAC", "65535"},
                {"ulp.refCI", "0"}, {"ulp.ta", "255"}, {"ulp.prefMethod", "2"}, {"ulp.rrlp", "1"},
                {"ulp.horacc", "0"}, {"ulp.status", "1"}}},
        {pdu(0, set_only(octets("imsi", "42040500000010f0")), supl_start(cdma_location(), false)),
            {{"ulp.message", "1"}, {"ulp.imsi", "42040500000010f0"}, {"ulp.refSID", "32767"},
                {"ulp.refBASELAT", "4194303"}, {"ulp.status", "0"}}},
        {pdu(0, session(set_session(2, msisdn()), slp_session(slp_ipv4())),
             seq("msSUPLRESPONSE", "SUPLRESPONSE",
                 {enumerated("posMethod", 0, "agpsSETassisted"), std::nullopt, std::nullopt,
                     std::nullopt})),
            {{"ulp.message", "2"}, {"ulp.posMethod", "0"}, {"ulp.ipv4Address", "127.0.0.1"}}},
        {pdu(0, both, supl_pos_init()),
            {{"ulp.message", "3"}, {"ulp.refUC", "268435455"},
                {"ulp.primaryScramblingCode", "0,511"}, {"ulp.gpsWeek", "1023"}, {"ulp.nsat", "31"},
                {"ulp.latitude", "8388607"}, {"ulp.longitude", "-8388608"},
                {"ulp.altitude", "32767"}, {"ulp.timestamp", "261219170405Z"},
                {"ulp.ver", "0123456789abcdef"}}},
        {pdu(0, both, supl_pos(true)),
            {{"ulp.message", "4"}, {"ulp.rrlpPayload", kRrlpAck}, {"rrlp.referenceNumber", "3"},
                {"rrlp.component", "3"}}},
        {pdu(0, both, supl_pos(false)), {{"ulp.message", "4"}, {"rrlp.component", "3"}}},
        {pdu(0, both, supl_end(position_bare(), std::pair{101, "consentGrantedByUser"}, true)),
            {{"ulp.message", "5"}, {"ulp.statusCode", "101"}, {"ulp.latitude", "0"},
                {"ulp.ver", "ffffffffffffffff"}}},
        {pdu(0, set_only(text("nai", "set@nai.test")),
             supl_end(std::nullopt, std::pair{12, "invalidSessionId"}, false)),
            {{"ulp.message", "5"}, {"ulp.statusCode", "12"}, {"ulp.nai", "set@nai.test"}}},
        {pdu(0, set_only(bits("min", 0x2AAAAAAAAULL, 34)), supl_end(std::nullopt, {}, false)),
            {{"ulp.message", "5"}}},
        {pdu(0,
             set_only(
                 choice("iPAddress", octets("ipv6Address", "00000000000000000000000000000001"))),
             supl_end(std::nullopt, std::pair{3, "protocolError"}, false)),
            {{"ulp.message", "5"}, {"ulp.statusCode", "3"}, {"ulp.ipv6Address", "::1"}}},
        {pdu(0, both,
             seq("msSUPLAUTHREQ", "SUPLAUTHREQ",
                 {bit_octets("ver", "00000000000000ff"), capabilities()})),
            {{"ulp.message", "6"}}},
        {pdu(0, both,
             seq("msSUPLAUTHRESP", "SUPLAUTHRESP",
                 {bit_octets("sPCSETKey", "000102030405060708090a0b0c0d0e0f"),
                     seq("sPCTID", "SPCTID",
                         {bit_octets("rand", "ffeeddccbbaa99887766554433221100"),
                             text("slpFQDN", "spc.test")}),
                     num("sPCSETKeylifetime", 24)})),
            {{"ulp.message", "7"}, {"ulp.slpFQDN", "spc.test"}}},
    };
}

// Our encoding of a ULP-PDU value, with its length field filled in both in the value and its
// Erlang term (so that the reference encoder is given the same length).
std::vector<uint8_t> encode_pdu(ValueTree& tree, Val& value, std::string& error)
{
    // On failure the result is empty, error holds the reason and the value keeps its length of 0;
    // callers must test for empty before using it.
    std::vector<uint8_t> out;
    int node = build(tree, value);
    if (!SuplEncodeUlpPdu(tree, node, out, &error))
        return {};
    // The length is known only once the PDU has been encoded. It goes back into the value because
    // the decoded PDU is later compared with a tree built from these kids.
    value.kids[0] = num("length", static_cast<long long>(out.size()));
    // Finds the second comma, the one after the length. For a PDU of 42 octets "{'ULP-PDU', 0,
    // ..." becomes "{'ULP-PDU', 42, ...", with the rest of the term unchanged.
    size_t comma = value.erl.find(',', value.erl.find(',') + 1);
    value.erl = "{'ULP-PDU', " + std::to_string(out.size()) + value.erl.substr(comma);
    return out;
}

// The type is the ASN.1 name looked up in the module. "ULP-PDU" takes a path of its own in
// check_against_erlang because of its length field.
struct RefCase {
    std::string type;
    Val value;
};

// Our encodings of the cases equal Erlang's, and its bytes decode to the values meant.
void check_against_erlang(SuplModule module, const char* name, std::vector<RefCase> cases)
{
    ZJX_REQUIRE_TOOL(escript, "escript", "erlang-asn1");
    ValueTree tree(400000);
    std::vector<std::vector<uint8_t>> ours;
    std::vector<std::pair<std::string, std::string>> values;
    for (auto& [type, value] : cases) {
        // The decoder below names its root "v", and the printed trees are compared, so the value
        // meant has to bear the same name.
        value.name = "v";
        std::string error;
        if (type == "ULP-PDU") {
            ours.push_back(encode_pdu(tree, value, error));
        } else {
            ours.emplace_back();
            EXPECT_TRUE(
                SuplEncode(module, type.c_str(), tree, build(tree, value), ours.back(), &error));
        }
        EXPECT_FALSE(ours.back().empty()) << type << ": " << error;
        // Taken only after the encoding, since encode_pdu rewrites the length inside value.erl.
        // Copied earlier, the term would give Erlang a length of 0 and the bytes would differ.
        values.emplace_back(type, value.erl);
    }
    // All values go to Erlang in one call, as unaligned PER, and its encodings are matched to the
    // cases by index. The assertion after it must stay ahead of the loop, which reads theirs[i].
    std::string failure;
    std::vector<std::string> theirs = zjx::asn1::testing::erlang_encodings(
        escript, "uper", name, SuplModuleText(module), values, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [type, value] = cases[i];
        // Cut to 300 characters, as a payload of 8192 octets would otherwise swamp the failure
        // message.
        SCOPED_TRACE(type + " " + value.erl.substr(0, 300));
        EXPECT_EQ(hex(ours[i]), theirs[i]);

        // Erlang's bytes are decoded, not ours, so a mistake made alike in our encoder and decoder
        // cannot cancel itself out.
        std::vector<uint8_t> bytes = unhex(theirs[i]);
        ASSERT_FALSE(bytes.empty());
        ValueTree back_tree(400000);
        int meant = build(back_tree, value);
        PerDecodeReport report;
        std::string error;
        size_t used = 0;
        int back = SuplDecode(module, type.c_str(), bytes, back_tree, -1, zjx::asn1::field_id("v"),
            &report, &error, &used);
        // A negative node means the decoding failed; it must not reach print.
        ASSERT_GE(back, 0) << error;
        EXPECT_EQ(back_tree.print(back), back_tree.print(meant));
        // Equal values are not enough: a decoder that stopped early and left octets unread would
        // pass the comparison above but fail here.
        EXPECT_EQ(used, bytes.size());
    }
}

TEST(SuplReference, UlpEncodingsAreErlangsAndItsBytesDecodeToTheSameValues)
{
    std::vector<RefCase> cases;
    for (PduCase& c : pdu_cases())
        cases.push_back({"ULP-PDU", c.value});
    // Components at the edges the PDUs do not reach.
    cases.push_back({"SETId", choice("v", bits("min", 0, 34))});
    cases.push_back({"SETId", choice("v", text("nai", std::string(1000, 'n')))});
    cases.push_back({"SLPAddress",
        choice(
            "v", choice("iPAddress", octets("ipv6Address", "20010db8000000000000000000000001")))});
    cases.push_back({"SLPAddress", choice("v", text("fQDN", std::string(255, 'Z')))});
    cases.push_back({"SETAuthKey", choice("v", bit_octets("longKey", std::string(64, 'c')))});
    // A payload of 8192 octets, followed by one of a single octet in the other alternative, tries
    // the length at a large and a very small value.
    cases.push_back({"PosPayLoad", choice("v", octets_repeated("rrlpPayload", "5a", 8192))});
    cases.push_back({"PosPayLoad", choice("v", octets("tia801payload", "00"))});
    // PER encodes an enumeration by its position among the sorted values, not by its number, so
    // 100 does not appear as 100 in the bytes. Such a code checks that mapping where the numbers
    // are not consecutive.
    cases.push_back({"StatusCode", enumerated("v", 100, "consentDeniedByUser")});
    cases.push_back({"StatusCode", enumerated("v", 17, "authSuplinitFailure")});
    // The PDU cases already use horandveruncert and horvel; this case and the next add
    // horandvervel and horveluncert.
    cases.push_back({"Velocity",
        choice("v",
            seq("horandvervel", "Horandvervel",
                {bits("verdirect", 0, 1), bits("bearing", 511, 9), bits("horspeed", 1, 16),
                    bits("verspeed", 128, 8)}))});
    cases.push_back({"Velocity",
        choice("v",
            seq("horveluncert", "Horveluncert",
                {bits("bearing", 1, 9), bits("horspeed", 0, 16), bits("uncertspeed", 255, 8)}))});
    check_against_erlang(SuplModule::Ulp, "ULP", cases);
}

TEST(SuplReference, RrlpEncodingsAreErlangsAndItsBytesDecodeToTheSameValues)
{
    std::vector<RefCase> cases;
    for (RrlpCase& c : rrlp_cases())
        cases.push_back({"PDU", c.value});
    // The object identifier is spelled out by hand in both notations, with spaces for our value
    // text and as a tuple for Erlang. The two must name the same arcs.
    cases.push_back({"ExtensionContainer",
        seq("v", "ExtensionContainer",
            {list("privateExtensionList",
                 {seq("*", "PrivateExtension",
                     {Val{"extId", "{1 2 840 10 3}", {}, "{1,2,840,10,3}"},
                         octets("extType", "0102")})}),
                std::nullopt})});
    // The list mixes a notPresent element, a NULL that adds nothing after its choice index, with a
    // full one, so the second element starts right behind it in the bit stream. The relative
    // coordinates include negative values.
    cases.push_back({"SystemInfoAssistData",
        seq("v", "SystemInfoAssistData",
            {list("systemInfoAssistList",
                {choice("*", null("notPresent")),
                    choice("*",
                        seq("present", "AssistBTSData",
                            {num("bsic", 63), num("multiFrameOffset", 51),
                                enumerated("timeSlotScheme", 1, "variousLength"),
                                num("roughRTD", 1250),
                                seq("calcAssistanceBTS", "CalcAssistanceBTS",
                                    {num("fineRTD", 255),
                                        seq("referenceWGS84", "ReferenceWGS84",
                                            {num("relativeNorth", -200000),
                                                num("relativeEast", 200000),
                                                num("relativeAlt", -4000)})})}))})})});
    check_against_erlang(SuplModule::Rrlp, "RRLP", cases);
}

// Every ULP case, and every RRLP case carried in a SUPL POS, read by tshark from one capture.
TEST(SuplDissector, TsharkReadsTheFieldsMeantFromEveryMessage)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    std::vector<PduCase> cases = pdu_cases();
    ValueTree tree(100000);
    Val both = session(set_session(9, msisdn()), slp_session(slp_fqdn()));
    // Each RRLP value is encoded by itself first and then wrapped as the payload of a SUPL POS.
    // Its expected fields are kept, with the message number 4 of the carrier added, so one PDU
    // checks both dissectors.
    for (RrlpCase& r : rrlp_cases()) {
        std::vector<uint8_t> rrlp;
        std::string error;
        ASSERT_TRUE(SuplEncode(SuplModule::Rrlp, "PDU", tree, build(tree, r.value), rrlp, &error))
            << error;
        r.fields["ulp.message"] = "4";
        cases.push_back({pdu(0, both, supl_pos(false, hex(rrlp))), r.fields});
    }
    std::vector<std::vector<uint8_t>> pdus;
    std::vector<std::map<std::string, std::string>> fields;
    for (PduCase& c : cases) {
        std::string error;
        // Going through encode_pdu gives each PDU its true length before it is captured.
        pdus.push_back(encode_pdu(tree, c.value, error));
        ASSERT_FALSE(pdus.back().empty()) << error;
        // Appended in step with pdus: entry i of one vector describes entry i of the other, so
        // neither may skip a case.
        fields.push_back(c.fields);
    }
    expect_tshark_fields(tshark, pdus, fields);
}

} // namespace
