// The LBS1 coders against an outside reference and the values the message set fixes: Erlang's
// ASN.1 compiler encodes the same values of our module (edge values, longest lists, absent
// components) and our bytes must equal its bytes both ways; then the statuses and texts of
// refused values, what a newer server's additions decode to, and the streaming of sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "Lbs1Codec.h"
#include "lbs_messages.h"
#include "per_reference.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/hex.h"
#include "zjx/testing/tools.h"

namespace {

using namespace lbs_test;
using zjx::asn1::ValueTree;

std::string hex(const std::vector<uint8_t>& bytes)
{
    return zjx::hex_encode(bytes, zjx::HexCase::Lower);
}

// Reference answers are hex lines; anything else (an error line) gives no octets.
std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out(text.size() / 2);
    if (!zjx::hex_decode(text, out))
        out.clear();
    return out;
}

// The node of a value text (top node at depth 1) in the context's tree.
int build(Lbs1Context& ctx, const std::string& text)
{
    ValueTree& tree = ctx.tree();
    int holder = tree.add_root(zjx::asn1::field_id("holder"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, holder, text, &error)) << error << "\n" << text;
    return tree.first_child(holder);
}

// Our module with the newer types a later server might speak, for the reference encoder.
std::string module_with(const std::string& newer)
{
    std::string text = Lbs1ModuleText();
    size_t end = text.rfind("END");
    return text.substr(0, end) + newer + "\nEND\n";
}

std::vector<std::string> reference(const std::string& escript, const std::string& module,
    const std::vector<std::pair<std::string, std::string>>& values, std::string& failure)
{
    return zjx::asn1::testing::erlang_encodings(escript, "uper", "LBS1", module, values, failure);
}

struct Case {
    std::string type;
    Val value;
};

// A sink that takes every site and counts them.
struct SiteCounter {
    int sites = 0;
    Lbs1SiteSink sink{[](void* owner, const ValueTree&, int) {
                          return ++static_cast<SiteCounter*>(owner)->sites, 0;
                      },
        [](void* owner, const ValueTree&, int) {
            return ++static_cast<SiteCounter*>(owner)->sites, 0;
        },
        this};
};

// The value as it reads after decoding: the site lists empty, their sites counted.
int empty_site_lists(ValueTree& tree, int node)
{
    int removed = 0;
    static const int names[] = {zjx::asn1::field_id("wlanArray"), zjx::asn1::field_id("cellSites"),
        zjx::asn1::field_id("wlanSites")};
    for (int c = tree.first_child(node); c >= 0;) {
        int next = tree.next_sibling(c);
        if (std::find(std::begin(names), std::end(names), tree.at(tree.parent(c)).field)
            != std::end(names)) {
            tree.remove(c);
            ++removed;
        } else {
            removed += empty_site_lists(tree, c);
        }
        c = next;
    }
    return removed;
}

std::vector<Case> reference_cases()
{
    return {
        {"Lbs1GsmRadioId", seq("v", "Lbs1GsmRadioId", {num("aRFCN", 1), num("bSIC", 1)})},
        {"Lbs1End", end_body(4, "dataMissing")},
        {"Lbs1End", end_body(std::nullopt)},
        {"Lbs1Pdu", pdu(9, header(false, false), end_body(3, "protocolError"))},
        {"Lbs1Pdu", pdu(0, header(true, true), ad_request_full())},
        {"Lbs1Pdu", pdu(65535, header(true, false), ad_response_full())},
        {"Lbs1Pdu",
            pdu(7, seq("header", "Lbs1Header", {std::nullopt, std::nullopt}), null("msLBSACK"))},
        {"Lbs1Pdu", pdu(1, header(false, false), list("msLBSCELLS", {learned_cell_record(true)}))},
        {"Lbs1AdRequest",
            seq("v", "Lbs1AdRequest",
                {boolean("referenceLocationRequested", false),
                    boolean("referenceTimeRequested", false), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt})},
        {"Lbs1AdResponse",
            seq("v", "Lbs1AdResponse",
                {boolean("more", false),
                    seq("neighbours", "Lbs1NeighbourSites", {std::nullopt, std::nullopt}),
                    std::nullopt, std::nullopt, std::nullopt, pqy_data(1, 1)})},
        {"Lbs1WcdmaCellInfo", wcdma_cell_info("v", 8, 32)},
        {"Lbs1WcdmaCellInfo",
            seq("v", "Lbs1WcdmaCellInfo",
                {num("refMCC", 0), num("refMNC", 999), num("refUC", 0), std::nullopt, std::nullopt,
                    std::nullopt})},
        {"Lbs1CellMeasuredResults",
            seq("v", "Lbs1CellMeasuredResults",
                {std::nullopt, choice("modeSpecificInfo", tdd_measurement(1))})},
        {"Lbs1CellSite",
            choice("v",
                seq("wcdmaCellSite", "Lbs1WcdmaCellSite",
                    {seq("cellRef", "Lbs1WcdmaCellRef",
                         {seq("cellId", "Lbs1WcdmaCellId",
                              {num("refMCC", 1), num("refMNC", 1), num("refUC", 7)}),
                             num("primaryScramblingCode", 0)}),
                        seq("siteInfo", "Lbs1WcdmaSiteInfo",
                            {seq("antennaInfo", "Lbs1AntennaInfo",
                                 {num("azimuth", 179), num("beam-width", 0), std::nullopt,
                                     num("param4", 255)}),
                                num("uarfcn-DL", 16383), num("rscp", 91), num("txPower", 57)}),
                        position("position", 0, 0)}))},
        {"Lbs1CellSite",
            choice("v",
                seq("gsmCellSite", "Lbs1GsmCellSite",
                    {seq("cellRef", "Lbs1GsmCellRef",
                         {std::nullopt,
                             seq("radioId", "Lbs1GsmRadioId",
                                 {num("aRFCN", 1023), num("bSIC", 63)})}),
                        seq("siteInfo", "Lbs1GsmSiteInfo",
                            {std::nullopt, num("rxLev", 63), num("txPower", -10)}),
                        position("position", -1, 1, 0, std::nullopt)}))},
        {"Lbs1ServerAddress",
            choice("v",
                choice("ipAddress", octets("ipv6Address", "20010db8000000000000000000000001")))},
        {"Lbs1Fqdn", text("v", std::string(255, 'z'))},
        {"Lbs1WlanAp", wlan_ap("v", "020000000001", -60)},
        {"Lbs1Position", position("v", 0, 0)},
    };
}

TEST(Lbs1Reference, OurEncodingsAreErlangsAndItsBytesDecodeToTheSameValues)
{
    ZJX_REQUIRE_TOOL(escript, "escript", "erlang-asn1");
    std::vector<Case> cases = reference_cases();
    std::vector<std::pair<std::string, std::string>> values;
    for (const Case& c : cases)
        values.emplace_back(c.type, c.value.erl);
    std::string failure;
    std::vector<std::string> theirs = reference(escript, Lbs1ModuleText(), values, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type + " " + c.value.erl.substr(0, 200));
        Lbs1Context ctx(400000);
        Val value = c.value;
        value.name = "v";
        int node = build(ctx, tree_text(value));
        std::vector<uint8_t> ours;
        ASSERT_EQ(ctx.Encode(c.type.c_str(), node, ours), kLbs1Ok) << ctx.error().text;
        EXPECT_EQ(hex(ours), theirs[i]);

        std::vector<uint8_t> bytes = unhex(theirs[i]);
        SiteCounter counter;
        ctx.set_site_sink(&counter.sink);
        int back = -1;
        size_t used = 0;
        ASSERT_EQ(
            ctx.Decode(c.type.c_str(), bytes, -1, zjx::asn1::field_id("v"), back, &used), kLbs1Ok)
            << ctx.error().text;
        EXPECT_EQ(counter.sites, empty_site_lists(ctx.tree(), node));
        EXPECT_EQ(ctx.tree().print(back), ctx.tree().print(node));
        EXPECT_EQ(used, bytes.size());
    }
}

// Values whose bits the message set fixes, padded to octets.
TEST(Lbs1Bits, ElementsEncodeToTheirFixedBits)
{
    struct Bits {
        const char* type;
        std::string value;
        const char* hex;
    } table[] = {
        {"Lbs1GsmRadioId", "1 v\n2 aRFCN = 1\n2 bSIC = 1", "0041"},
        {"Lbs1End", "1 v\n2 status = 4", "50"}, // 0 1 0 100
        {"Lbs1End", "1 v", "00"},               // 0 0
        {"Lbs1Pathloss", "1 v = 46", "00"},     // seven 0 bits
        {"Lbs1Pathloss", "1 v = 173", "fe"},    // seven 1 bits
        {"Lbs1Tgsn", "1 v = 14", "e0"},         // 1110
        {"Lbs1GpsTowMs", "1 v = 604799999", "90320ffc"},
        // 000 and nine 0 bits; then 1 0 1, nine 1 bits, six 1 bits, seven 1 bits.
        {"Lbs1FddMeasurement", "1 v\n2 primaryCPICH-Info\n3 primaryScramblingCode = 0", "0000"},
        {"Lbs1FddMeasurement",
            "1 v\n2 primaryCPICH-Info\n3 primaryScramblingCode = 511\n2 cpich-Ec-N0 = 63\n2 "
            "pathloss = 173",
            "bfffff80"},
        // 1 presence bit, 28 ones, the choice bit 0, then FDD 000 and nine 0 bits.
        {"Lbs1CellMeasuredResults",
            "1 v\n2 cellIdentity = 268435455\n2 modeSpecificInfo\n3 fdd\n4 primaryCPICH-Info\n5 "
            "primaryScramblingCode = 0",
            "fffffff80000"},
        // 0 0 00 0000000001 0000000001 then 0..01 twice (55 bits).
        {"Lbs1GsmCellInfo", "1 v\n2 refMCC = 1\n2 refMNC = 1\n2 refLAC = 1\n2 refCI = 1",
            "00080200020002"},
        {"Lbs1NavModelRequest", "1 v\n2 gpsWeek = 0\n2 gpsToe = 0\n2 nSAT = 0\n2 toeLimit = 0",
            "00000000"},
        {"Lbs1NavModelRequestEntry",
            "1 v\n2 satSelection = 1\n2 navModelData\n3 gpsWeek = 0\n3 gpsToe = 0\n3 nSAT = 0\n3 "
            "toeLimit = 0",
            "40000000"},
        {"Lbs1SatStatus", "1 v\n2 oldSatelliteAndModel", "20"}, // 0 01
        {"Lbs1NavModelElement", "1 v\n2 satelliteID = 31\n2 satStatus\n3 oldSatelliteAndModel",
            "7c80"}, // 011111 0 01
        {"Lbs1Position", "1 v\n2 latitude = 0\n2 longitude = 0", "20000020000000"},
        {"Lbs1GsmSiteInfo", "1 v\n2 txPower = -10", "1000"}, // 0 001 0000000
        {"Lbs1LearnedCell",
            "1 v\n2 gpsTime\n3 gpsWeek = 0\n3 gpsTowMs = 0\n2 positionSource = 0\n2 position\n3 "
            "latitude = -8388608\n3 longitude = -8388608",
            "000000000000000000000000"},
        {"Lbs1WlanAp", "1 v\n2 macAddress = '000000100000000000000000000000000000000000000001'B",
            "00800000000040"}, // 0 0 and the address
        {"Lbs1AdRequest", "1 v\n2 referenceLocationRequested = 0\n2 referenceTimeRequested = 1",
            "02"},
        {"Lbs1AdRequest",
            "1 v\n2 referenceLocationRequested = 0\n2 referenceTimeRequested = 0\n2 pqyRequest\n3 "
            "format = 0\n3 duration = 1",
            "1010"}, // 0 0010 0 0 0 0 0 01
        {"Lbs1NeighborsRequest", "1 v\n2 memoryCells = 2000", "200f9e"},
        {"Lbs1AdResponse", "1 v\n2 more = 1", "02"},
        {"Lbs1AdResponse", "1 v\n2 more = 0\n2 referenceTime\n3 gpsWeek = 1000\n3 gpsTowMs = 0",
            "11f400000000"},
        {"Lbs1PqyData",
            "1 v\n2 pqyTotalFrames = 128\n2 frames\n3 *\n4 pqyFrame = 127\n4 frameData = [ab]",
            "fe3f8002ac"},
        {"Lbs1Fqdn", "1 v = 'a.b'", "029819c0"},
        {"Lbs1IpAddress", "1 v\n2 ipv4Address = [c0a80001]", "6054000080"},
        {"Lbs1SessionId", "1 v", "00"},
        {"Lbs1Header", "1 v", "00"},
    };
    for (const Bits& b : table) {
        SCOPED_TRACE(std::string(b.type) + "\n" + b.value);
        Lbs1Context ctx;
        std::vector<uint8_t> out;
        ASSERT_EQ(ctx.Encode(b.type, build(ctx, b.value), out), kLbs1Ok) << ctx.error().text;
        std::string want = b.hex;
        if (want.size() % 2)
            want += "0";
        EXPECT_EQ(hex(out), want);
    }
}

TEST(Lbs1Bits, AnEphemerisAtItsLowerBoundsIs544ZeroBits)
{
    Lbs1Context ctx;
    std::vector<uint8_t> out;
    ASSERT_EQ(
        ctx.Encode("Lbs1UncompressedEphemeris", build(ctx, tree_text(ephemeris("v", true))), out),
        kLbs1Ok);
    EXPECT_EQ(out, std::vector<uint8_t>(68, 0));
}

// A value with one component changed.
Val with(Val v, const std::string& component, const std::string& value)
{
    for (Val& k : v.kids)
        if (k.name == component)
            k.value = value;
    return v;
}

// An ephemeris of zero bits but for ephemToc (bits 118..133), which reads 37800.
const std::string& toc_37800()
{
    static const std::string text = [] {
        std::string bits(544, '0');
        std::string toc = "1001001110101000";
        bits.replace(118, toc.size(), toc);
        std::string out;
        char two[3];
        for (size_t i = 0; i < bits.size(); i += 8) {
            std::snprintf(two, sizeof two, "%02x", std::stoi(bits.substr(i, 8), nullptr, 2));
            out += two;
        }
        return out;
    }();
    return text;
}

// What the encoders refuse: the status, and for a range the field's text and the value.
TEST(Lbs1Refused, ValuesOutsideTheirTypesFailWithTheirStatusAndText)
{
    struct Refused {
        const char* type;
        std::string value;
        int status;
        const char* text;
        long long number;
    } table[] = {
        {"Lbs1GpsTowMs", "1 v = 604800000", kLbs1ConstraintViolation, "'value'", 604800000},
        {"Lbs1Mcc", "1 v = 1000", kLbs1ConstraintViolation, "'value'", 1000},
        {"Lbs1AntennaInfo", "1 v\n2 azimuth = 180", kLbs1ConstraintViolation, "'pvalue->azimuth'",
            180},
        {"Lbs1AntennaInfo", "1 v\n2 beam-width = 200", kLbs1ConstraintViolation,
            "'pvalue->beam_width'", 200},
        {"Lbs1Status", "1 v = 2147483647", kLbs1InvalidEnumerated, "", 2147483647},
        {"Lbs1PositionSource", "1 v = 6", kLbs1InvalidEnumerated, "", 6},
        {"Lbs1Pathloss", "1 v = 45", kLbs1ConstraintViolation, "'value'", 45},
        {"Lbs1Pathloss", "1 v = 174", kLbs1ConstraintViolation, "'value'", 174},
        {"Lbs1CellMeasuredResults",
            "1 v\n2 cellIdentity = 268435456\n2 modeSpecificInfo\n3 fdd\n4 primaryCPICH-Info\n5 "
            "primaryScramblingCode = 0",
            kLbs1ConstraintViolation, "'pvalue->cellIdentity'", 268435456},
        {"Lbs1ModeMeasurement", "1 v", kLbs1BadValue, "", 0},
        {"Lbs1Nmr", tree_text(nmr_list("v", 16)), kLbs1ConstraintViolation, "'value'", 16},
        {"Lbs1NavModelRequest", "1 v\n2 gpsWeek = 0\n2 gpsToe = 168\n2 nSAT = 0\n2 toeLimit = 0",
            kLbs1ConstraintViolation, "'pvalue->gpsToe'", 168},
        {"Lbs1NavModelRequestEntry",
            "1 v\n2 satSelection = 2\n2 navModelData\n3 gpsWeek = 0\n3 gpsToe = 0\n3 nSAT = 0\n3 "
            "toeLimit = 0",
            kLbs1InvalidEnumerated, "", 2},
        {"Lbs1UncompressedEphemeris", tree_text(with(ephemeris("v", false), "ephemAF0", "2097152")),
            kLbs1ConstraintViolation, "'pvalue->ephemAF0'", 2097152},
        {"Lbs1UncompressedEphemeris", tree_text(with(ephemeris("v", true), "ephemIDot", "-8193")),
            kLbs1ConstraintViolation, "'pvalue->ephemIDot'", -8193},
        {"Lbs1NavModelList", tree_text(nav_model(65).kids[1]), kLbs1ConstraintViolation, "'value'",
            65},
        {"Lbs1Position", "1 v\n2 latitude = 8388608\n2 longitude = 0", kLbs1ConstraintViolation,
            "'pvalue->latitude'", 8388608},
        {"Lbs1Position", "1 v\n2 latitude = 0\n2 longitude = 0\n2 uncertainty = 128",
            kLbs1ConstraintViolation, "'pvalue->uncertainty'", 128},
        {"Lbs1GsmSiteInfo", "1 v\n2 txPower = 58", kLbs1ConstraintViolation, "'pvalue->txPower'",
            58},
        {"Lbs1WcdmaSiteInfo", "1 v\n2 uarfcn-DL = 16384", kLbs1ConstraintViolation,
            "'pvalue->uarfcn_DL'", 16384},
        {"Lbs1LearnedCell",
            "1 v\n2 gpsTime\n3 gpsWeek = 0\n3 gpsTowMs = 0\n2 positionSource = 0\n2 position\n3 "
            "latitude = 0\n3 longitude = 0\n2 avrgFactor = 64",
            kLbs1ConstraintViolation, "'pvalue->avrgFactor'", 64},
        {"Lbs1WlanAp", "1 v\n2 macAddress = '0101'B\n", kLbs1ConstraintViolation, "'value'", 4},
        {"Lbs1WlanAp", tree_text(wlan_ap("v", "020000000001", -128)), kLbs1ConstraintViolation,
            "'pvalue->apRssi'", -128},
        {"Lbs1WlanApList", tree_text(ap_list("v", 65)), kLbs1ConstraintViolation, "'value'", 65},
        {"Lbs1LearnedCellList", "1 v", kLbs1ConstraintViolation, "'value'", 0},
        {"Lbs1NeighborsRequest", "1 v\n2 memoryCells = 65537", kLbs1ConstraintViolation,
            "'pvalue->memoryCells'", 65537},
        {"Lbs1NeighborsRequest", "1 v\n2 memoryWlans = 0", kLbs1ConstraintViolation,
            "'pvalue->memoryWlans'", 0},
        {"Lbs1PqyData",
            "1 v\n2 pqyTotalFrames = 0\n2 frames\n3 *\n4 pqyFrame = 0\n4 frameData = [00]",
            kLbs1ConstraintViolation, "'pvalue->pqyTotalFrames'", 0},
        {"Lbs1PqyFrame",
            tree_text(octets_repeated("frameData", "00", 8193), 2)
                .insert(0, "1 v\n2 pqyFrame = 1\n"),
            kLbs1ConstraintViolation, "'value'", 8193},
        {"Lbs1PqyFrameList", tree_text(pqy_data(9, 1).kids[1]), kLbs1ConstraintViolation, "'value'",
            9},
        {"Lbs1DeviceId", "1 v\n2 imsi = [01]\n2 imei = [0102030405060708]",
            kLbs1ConstraintViolation, "'value'", 1},
        {"Lbs1Fqdn", "1 v = 'a_b'", kLbs1ConstraintViolation, "'value'", 3},
        {"Lbs1Fqdn", "1 v = ''", kLbs1ConstraintViolation, "'value'", 0},
        {"Lbs1Fqdn", "1 v = '" + std::string(256, 'a') + "'", kLbs1ConstraintViolation, "'value'",
            256},
        {"Lbs1Body", "1 v", kLbs1BadValue, "", 0},
        {"Lbs1IpAddress", "1 v", kLbs1BadValue, "", 0},
    };
    for (const Refused& r : table) {
        SCOPED_TRACE(std::string(r.type) + "\n" + r.value.substr(0, 300));
        Lbs1Context ctx;
        std::vector<uint8_t> out;
        EXPECT_EQ(ctx.Encode(r.type, build(ctx, r.value), out), r.status);
        EXPECT_EQ(ctx.error().status, r.status);
        EXPECT_EQ(ctx.error().text, r.text);
        EXPECT_EQ(ctx.error().value, r.number);
        EXPECT_TRUE(out.empty());
    }
}

// What the decoders refuse of received bits.
TEST(Lbs1Refused, ReceivedBitsOutsideTheirTypesFailWithTheirStatus)
{
    struct Received {
        const char* type;
        const char* hex;
        int status;
    } table[] = {
        {"Lbs1Mcc", "fa00", kLbs1ConstraintViolation},                 // 1000 in ten bits
        {"Lbs1Tgsn", "f0", kLbs1ConstraintViolation},                  // 1111
        {"Lbs1TimeslotIscpList", "e0", kLbs1ConstraintViolation},      // length field 1110
        {"Lbs1NavModelRequest", "000a8000", kLbs1ConstraintViolation}, // gpsToe 168
        {"Lbs1SatStatus", "60", kLbs1ConstraintViolation},             // index 11
        {"Lbs1Body", "50", kLbs1ConstraintViolation},                  // index 5
        {"Lbs1WlanAp", "4000000000003fc0", kLbs1ConstraintViolation},  // apRssi 11111111
        {"Lbs1GsmSiteInfo", "1880", kLbs1ConstraintViolation},         // txPower field 68
        {"Lbs1WcdmaSiteInfo", "15c0", kLbs1ConstraintViolation},       // rscp 92
        {"Lbs1UncompressedEphemeris", toc_37800().c_str(), kLbs1ConstraintViolation},
        {"Lbs1GpsTime", "ff", kLbs1EndOfInput},
        {"Lbs1Pdu", "0009020001", kLbs1EndOfInput},
    };
    for (const Received& r : table) {
        SCOPED_TRACE(std::string(r.type) + " " + r.hex);
        Lbs1Context ctx;
        std::vector<uint8_t> bytes = unhex(r.hex);
        int node = -1;
        EXPECT_EQ(ctx.Decode(r.type, bytes, -1, zjx::asn1::field_id("v"), node), r.status);
        EXPECT_LT(node, 0);
    }
}

TEST(Lbs1Names, StatusNames)
{
    EXPECT_STREQ(Lbs1StatusName(0), "unspecified");
    EXPECT_STREQ(Lbs1StatusName(5), "unexpectedDataValue");
    EXPECT_STREQ(Lbs1StatusName(6), "_UNKNOWN_");
    EXPECT_STREQ(Lbs1StatusName(-1), "_UNKNOWN_");
}

// A later server's additions: Erlang encodes values of newer versions of our types, and our
// older decoder reads their roots, skips their additions and marks what it does not know.
TEST(Lbs1Newer, AdditionsOfANewerServerAreSkippedAndUnknownChoicesTagged)
{
    ZJX_REQUIRE_TOOL(escript, "escript", "erlang-asn1");
    const std::string newer = R"(
Lbs1EndNewer ::= SEQUENCE { status Lbs1Status OPTIONAL, ..., detail INTEGER (0..255),
  flag BOOLEAN }
Lbs1StatusNewer ::= ENUMERATED { unspecified(0), systemFailure(1), unexpectedMessage(2),
  protocolError(3), dataMissing(4), unexpectedDataValue(5), ..., versionNotSupported(6) }
Lbs1ModeNewer ::= CHOICE { fdd Lbs1FrequencyInfoFdd, tdd Lbs1FrequencyInfoTdd, ...,
  nr INTEGER (0..1000) }
Lbs1FrequencyInfoNewer ::= SEQUENCE { modeSpecificInfo Lbs1ModeNewer, ... }
Lbs1MeasuredResultsNewer ::= SEQUENCE { frequencyInfo Lbs1FrequencyInfoNewer OPTIONAL,
  utraCarrierRssi Lbs1CarrierRssi OPTIONAL,
  cellMeasuredResultsList Lbs1CellMeasuredResultsList OPTIONAL }
Lbs1BodyNewer ::= CHOICE { msLBSCELLS Lbs1Cells, msLBSADREQ Lbs1AdRequest,
  msLBSADRSP Lbs1AdResponse, msLBSEND Lbs1End, msLBSACK NULL, ..., msLBSNEW INTEGER (0..7) }
Lbs1SatStatusNewer ::= CHOICE { newSatelliteAndModel Lbs1UncompressedEphemeris,
  oldSatelliteAndModel NULL, newNaviModel Lbs1UncompressedEphemeris, ..., almanac NULL }
Lbs1NavModelElementNewer ::= SEQUENCE { satelliteID Lbs1SatelliteId,
  satStatus Lbs1SatStatusNewer }
Lbs1NavModelListNewer ::= SEQUENCE (SIZE (1..64)) OF Lbs1NavModelElementNewer
Lbs1WlanSiteNewer ::= SEQUENCE { ap Lbs1WlanAp, position Lbs1Position, ...,
  seen OCTET STRING }
)";
    struct Newer {
        const char* newer_type;
        std::string erl;
        const char* type;
        std::string expect; // the decoded value as our tree text
    } table[] = {
        {"Lbs1EndNewer", "{'Lbs1EndNewer', protocolError, 200, true}", "Lbs1End",
            "1 v\n2 status = 3"},
        {"Lbs1StatusNewer", "versionNotSupported", "Lbs1Status", "1 v = 2147483647"},
        {"Lbs1MeasuredResultsNewer",
            "{'Lbs1MeasuredResultsNewer', {'Lbs1FrequencyInfoNewer', {nr, 1000}}, 99, "
            "asn1_NOVALUE}",
            "Lbs1MeasuredResults", ""},
        {"Lbs1BodyNewer", "{msLBSNEW, 5}", "Lbs1Body", ""},
        {"Lbs1NavModelListNewer",
            "[{'Lbs1NavModelElementNewer', 3, {almanac, 'NULL'}}, {'Lbs1NavModelElementNewer', 4, "
            "{oldSatelliteAndModel, 'NULL'}}]",
            "Lbs1NavModelList", ""},
        {"Lbs1WlanSiteNewer",
            "{'Lbs1WlanSiteNewer', {'Lbs1WlanAp', <<16#0123456789ab:48>>, -5}, {'Lbs1Position', "
            "7, -7, asn1_NOVALUE, asn1_NOVALUE}, <<1, 2, 3>>}",
            "Lbs1WlanSite",
            "1 v\n2 ap\n3 macAddress = '000000010010001101000101011001111000100110101011'B\n3 "
            "apRssi = -5\n2 position\n3 latitude = 7\n3 longitude = -7"},
    };
    std::vector<std::pair<std::string, std::string>> values;
    for (const Newer& n : table)
        values.emplace_back(n.newer_type, n.erl);
    std::string failure;
    std::vector<std::string> theirs = reference(escript, module_with(newer), values, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    Lbs1Context ctx;
    std::vector<int> decoded;
    for (size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].erl);
        std::vector<uint8_t> bytes = unhex(theirs[i]);
        int node = -1;
        size_t used = 0;
        ASSERT_EQ(
            ctx.Decode(table[i].type, bytes, -1, zjx::asn1::field_id("v"), node, &used), kLbs1Ok)
            << ctx.error().text;
        EXPECT_EQ(used, bytes.size());
        decoded.push_back(node);
        if (!table[i].expect.empty()) {
            Lbs1Context expect;
            EXPECT_EQ(ctx.tree().print(node), expect.tree().print(build(expect, table[i].expect)));
        }
    }
    const ValueTree& tree = ctx.tree();
    // The unknown mode is tag 3 and the carrier RSSI behind it reads right.
    int mode = tree.find(decoded[2], "frequencyInfo.modeSpecificInfo");
    EXPECT_EQ(Lbs1ChoiceTag("Lbs1ModeSpecificInfo", tree, mode), 3);
    EXPECT_EQ(tree.at(tree.find(decoded[2], "utraCarrierRssi")).value, 99);
    EXPECT_EQ(Lbs1ChoiceTag("Lbs1Body", tree, decoded[3]), 6);
    // The unknown satellite status is tag 4, and the element after it decodes.
    EXPECT_EQ(Lbs1ChoiceTag("Lbs1SatStatus", tree, tree.find(decoded[4], "1.satStatus")), 4);
    EXPECT_EQ(tree.at(tree.find(decoded[4], "2.satelliteID")).value, 4);
    EXPECT_EQ(Lbs1ChoiceTag("Lbs1SatStatus", tree, tree.find(decoded[4], "2.satStatus")), 2);
    // A tag the decoder marked as unknown is never sent on.
    std::vector<uint8_t> out;
    EXPECT_EQ(ctx.Encode("Lbs1Body", decoded[3], out), kLbs1BadValue);
}

// Received cell and WLAN sites go to the managers one by one and leave the message's lists
// empty; without a manager the response is refused.
struct SiteRecorder {
    std::vector<int> cells; // refCI of each cell site
    std::vector<int> wlans; // latitude of each WLAN site
    size_t room = 100;
    size_t largest_tree = 0;
    Lbs1SiteSink sink;

    SiteRecorder()
    {
        sink.owner = this;
        sink.cell_site = [](void* owner, const ValueTree& tree, int site) {
            auto* self = static_cast<SiteRecorder*>(owner);
            self->largest_tree = std::max(self->largest_tree, tree.size());
            if (self->cells.size() + self->wlans.size() >= self->room)
                return kLbs1OutOfMemory;
            self->cells.push_back(
                tree.at(tree.find(site, "gsmCellSite.cellRef.cellId.refCI")).value);
            return 0;
        };
        sink.wlan_site = [](void* owner, const ValueTree& tree, int site) {
            auto* self = static_cast<SiteRecorder*>(owner);
            if (self->cells.size() + self->wlans.size() >= self->room)
                return kLbs1OutOfMemory;
            self->wlans.push_back(tree.at(tree.find(site, "position.latitude")).value);
            return 0;
        };
    }
};

Val gsm_site(int ci)
{
    return choice("*",
        seq("gsmCellSite", "Lbs1GsmCellSite",
            {seq("cellRef", "Lbs1GsmCellRef",
                 {seq("cellId", "Lbs1GsmCellId",
                      {num("refMCC", 262), num("refMNC", 1), num("refLAC", 9), num("refCI", ci)}),
                     std::nullopt}),
                std::nullopt, position("position", ci, ci)}));
}

Val neighbours_response(int cells, int wlans)
{
    std::vector<Val> cell_sites, wlan_sites;
    for (int i = 0; i < cells; ++i)
        cell_sites.push_back(gsm_site(100 + i));
    for (int i = 0; i < wlans; ++i)
        wlan_sites.push_back(seq("*", "Lbs1WlanSite",
            {wlan_ap("ap", "0000000000aa", std::nullopt), position("position", 500 + i, 0)}));
    return seq("msLBSADRSP", "Lbs1AdResponse",
        {boolean("more", false),
            seq("neighbours", "Lbs1NeighbourSites",
                {cells ? std::optional<Val>(list("cellSites", cell_sites)) : std::nullopt,
                    wlans ? std::optional<Val>(list("wlanSites", wlan_sites)) : std::nullopt}),
            std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

TEST(Lbs1Sites, ReceivedSitesGoToTheManagersOneByOne)
{
    ZJX_REQUIRE_TOOL(escript, "escript", "erlang-asn1");
    std::vector<std::pair<std::string, std::string>> values = {
        {"Lbs1Pdu", pdu(0, header(false, false), neighbours_response(3, 2)).erl},
        {"Lbs1Pdu", pdu(0, header(false, false), neighbours_response(2048, 0)).erl},
    };
    std::string failure;
    std::vector<std::string> theirs = reference(escript, Lbs1ModuleText(), values, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(theirs[0].find("error"), std::string::npos) << theirs[0];
    ASSERT_EQ(theirs[1].find("error"), std::string::npos) << theirs[1].substr(0, 400);
    std::vector<uint8_t> small = unhex(theirs[0]), large = unhex(theirs[1]);
    int pdu_field = zjx::asn1::field_id("v");

    {
        SiteRecorder recorder;
        Lbs1Context ctx;
        ctx.set_site_sink(&recorder.sink);
        int node = -1;
        ASSERT_EQ(ctx.Decode("Lbs1Pdu", small, -1, pdu_field, node), kLbs1Ok) << ctx.error().text;
        EXPECT_EQ(recorder.cells, (std::vector<int>{100, 101, 102}));
        EXPECT_EQ(recorder.wlans, (std::vector<int>{500, 501}));
        const ValueTree& tree = ctx.tree();
        EXPECT_EQ(tree.child_count(tree.find(node, "body.msLBSADRSP.neighbours.cellSites")), 0);
        EXPECT_EQ(tree.child_count(tree.find(node, "body.msLBSADRSP.neighbours.wlanSites")), 0);
    }
    {
        // The longest list never sits in the message: the tree holds one site at a time.
        SiteRecorder recorder;
        recorder.room = 4096;
        Lbs1Context ctx(200);
        ctx.set_site_sink(&recorder.sink);
        int node = -1;
        ASSERT_EQ(ctx.Decode("Lbs1Pdu", large, -1, pdu_field, node), kLbs1Ok) << ctx.error().text;
        EXPECT_EQ(recorder.cells.size(), 2048u);
        EXPECT_LT(recorder.largest_tree, 60u);
    }
    {
        SiteRecorder recorder;
        recorder.room = 2;
        Lbs1Context ctx;
        ctx.set_site_sink(&recorder.sink);
        int node = -1;
        EXPECT_EQ(ctx.Decode("Lbs1Pdu", small, -1, pdu_field, node), kLbs1OutOfMemory);
        EXPECT_EQ(recorder.cells, (std::vector<int>{100, 101})); // the sites before stay
    }
    {
        Lbs1Context ctx;
        int node = -1;
        EXPECT_EQ(ctx.Decode("Lbs1Pdu", small, -1, pdu_field, node), kLbs1NoManager);
        EXPECT_LT(node, 0);
    }
}

TEST(Lbs1Memory, AMessageLargerThanTheContextsMemoryFailsWithOutOfMemory)
{
    Lbs1Context big(400000);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(
        big.Encode("Lbs1AdRequest", build(big, tree_text(ad_request_full())), bytes), kLbs1Ok);
    Lbs1Context small(100);
    int node = -1;
    EXPECT_EQ(
        small.Decode("Lbs1AdRequest", bytes, -1, zjx::asn1::field_id("v"), node), kLbs1OutOfMemory);
    // Released, a message gives its memory back.
    Lbs1Context ctx(2000);
    SiteCounter counter;
    ctx.set_site_sink(&counter.sink);
    ASSERT_EQ(ctx.Decode("Lbs1AdRequest", bytes, -1, zjx::asn1::field_id("v"), node), kLbs1Ok);
    size_t before = ctx.tree().size();
    ctx.Release(node);
    EXPECT_LT(ctx.tree().size(), before);
    EXPECT_EQ(ctx.tree().size(), 0u);
    ctx.Release(-1); // nothing
}

} // namespace
