// The PER codec against an outside reference: Erlang's ASN.1 compiler encodes the same values
// of the same module in both variants, our encodings must equal its bytes and our decoder must
// read its bytes back to the values meant; values of a newer version decode with their
// extensions skipped or kept. Then what the codec must refuse, both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "per_check_module.h"
#include "per_reference.h"
#include "zjx/asn1/per_codec.h"
#include "zjx/asn1/value_text.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace zjx::asn1 {
namespace {

// One value: its type, the value as our tree text (one top node, named v) and as an Erlang term.
struct Case {
    std::string type;
    std::string tree;
    std::string erlang;
};

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A value of one optional component of Numbers or Strings, whose other components are absent:
// the value sits behind a few bits and ahead of one more.
Case between_bits(
    const std::string& type, int index, const std::string& tree, const std::string& erlang)
{
    std::string fields;
    for (int i = 0; i < (type == "Numbers" ? 6 : 11); ++i)
        fields += (i == index ? erlang : std::string("asn1_NOVALUE")) + ", ";
    return {type, "v\n+ f = 1\n" + tree + "\ng = 1", "{'" + type + "', true, " + fields + "true}"};
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        between_bits("Numbers", 0, "tow = 604799999", "604799999"),
        between_bits("Numbers", 0, "tow = 5", "5"),
        between_bits("Numbers", 1, "offset = -3", "-3"),
        between_bits("Numbers", 2, "counter = 65536", "65536"),
        between_bits("Numbers", 3, "free = -1", "-1"),
        between_bits("Numbers", 4, "fromTen = 300", "300"),
        between_bits("Numbers", 5, "level = 7", "7"),
        between_bits("Numbers", 5, "level = 300", "300"),
        between_bits("Strings", 0, "pair = 'ab'", "\"ab\""),
        between_bits("Strings", 1, "tag = ''", "\"\""),
        between_bits("Strings", 1, "tag = 'q'", "\"q\""),
        between_bits("Strings", 2, "digits = '42'", "\"42\""),
        between_bits("Strings", 2, "digits = '1234'", "\"1234\""),
        between_bits("Strings", 3, "name = 'Al'", "\"Al\""),
        between_bits("Strings", 4, "text = ''", "\"\""),
        between_bits("Strings", 5, "key = [deadbeef]", "<<16#deadbeef:32>>"),
        between_bits("Strings", 6, "short = [0102]", "<<1, 2>>"),
        between_bits("Strings", 7, "payload = []", "<<>>"),
        between_bits("Strings", 7, "payload = [07]", "<<7>>"),
        between_bits("Strings", 8, "flags = '11'B", "<<3:2>>"),
        between_bits("Strings", 9, "mac = '000000010010001101000101011001111000100110101011'B",
            "<<16#0123456789ab:48>>"),
        between_bits("Strings", 10, "fqdn = 'x.y'", "\"x.y\""),
        {"Few", "v\n+ f = 1\noctets = []\nbits = ''B\ng = 1", "{'Few', true, <<>>, <<>>, true}"},
        {"Few", "v\n+ f = 1\noctets = [0a]\nbits = '101'B\ng = 1",
            "{'Few', true, <<10>>, <<5:3>>, true}"},
        {"RadioId", "v\n+ arfcn = 1\nbsic = 1", "{'RadioId', 1, 1}"},
        {"Week", "v = 1023", "1023"},
        {"Mnc", "v = 999", "999"},
        {"TowMs", "v = 604799999", "604799999"},
        {"TowMs", "v = 255", "255"},
        {"Offset", "v = -2048", "-2048"},
        {"Offset", "v = 2047", "2047"},
        {"Counter", "v = 4294967295", "4294967295"},
        {"Counter", "v = 70000", "70000"},
        {"Free", "v = -129", "-129"},
        {"Free", "v = 0", "0"},
        {"Free", "v = 40000", "40000"},
        {"Free", "v = -2147483648", "-2147483648"},
        {"FromTen", "v = 10", "10"},
        {"FromTen", "v = 265", "265"},
        {"Level", "v = 63", "63"},
        {"Level", "v = 64", "64"},
        {"Level", "v = -1000", "-1000"},
        {"Status", "v = 4", "dataMissing"},
        {"Format", "v = 1", "eph"},
        {"Sparse", "v = -1", "low"},
        {"Sparse", "v = 5", "mid"},
        {"Sparse", "v = 20", "high"},
        {"Sparse", "v = 30", "extra"},
        {"Mac", "v = '000000010010001101000101011001111000100110101011'B",
            "<<16#0123456789ab:48>>"},
        {"Flags", "v = '101'B", "<<2#101:3>>"},
        {"Flags", "v = '1111000011110001'B", "<<16#f0f1:16>>"},
        {"AnyBits", "v = '1'B", "<<1:1>>"},
        {"AnyBits", "v = ''B", "<<>>"},
        {"Short", "v = [abcd]", "<<16#ab, 16#cd>>"},
        {"Key", "v = [01020304]", "<<1, 2, 3, 4>>"},
        {"Payload", "v = []", "<<>>"},
        {"Payload", "v = [00ff]", "<<0, 255>>"},
        {"Blob", "v = [" + repeat("5a", 200) + "]", "list_to_binary(lists:duplicate(200, 16#5a))"},
        {"Fqdn", "v = 'a.b'", "\"a.b\""},
        {"Fqdn", "v = 'Z-9.example'", "\"Z-9.example\""},
        {"Name", "v = 'Hello World'", "\"Hello World\""},
        {"Digits", "v = '0123 9'", "\"0123 9\""},
        {"Label", "v = 'A(1'", "\"A(1\""},
        {"Text", "v = 'hi there'", "\"hi there\""},
        {"Text", "v = ''", "\"\""},
        {"Text", "v = '" + repeat("x", 130) + "'", "lists:duplicate(130, $x)"},
        {"Pair", "v = 'ab'", "\"ab\""},
        {"Tag", "v = ''", "\"\""},
        {"Tag", "v = 'x'", "\"x\""},
        {"Sym", "v = '@ 0?'", "\"@ 0?\""},
        {"Names", "v", "[]"},
        {"Names", "v\n+ * = 'a'\n* = 'bc'", "[\"a\", \"bc\"]"},
        {"Names", "v\n+ * = 'a'\n* = 'b'\n* = 'c'\n* = 'd'", "[\"a\", \"b\", \"c\", \"d\"]"},
        {"Cells", "v\n+ *\n+ mcc = 262\nmnc = 1\nlac = 4660\nci = 22136",
            "[{'CellId', 262, 1, 4660, 22136}]"},
        {"Cells",
            "v\n+ *\n+ mcc = 1\nmnc = 2\nlac = 3\nci = 4\n2 *\n+ mcc = 5\nmnc = 6\nlac = 7\nci = 8"
            "\n2 *\n+ mcc = 9\nmnc = 10\nlac = 11\nci = 12\n2 *\n+ mcc = 13\nmnc = 14\nlac = "
            "15\nci = 16",
            "[{'CellId', 1, 2, 3, 4}, {'CellId', 5, 6, 7, 8}, {'CellId', 9, 10, 11, 12}, "
            "{'CellId', 13, 14, 15, 16}]"},
        {"End", "v\n+ status = 4", "{'End', dataMissing}"},
        {"End", "v", "{'End', asn1_NOVALUE}"},
        {"Antenna", "v\n+ azimuth = 179\nvalid = 0", "{'Antenna', 179, asn1_NOVALUE, false}"},
        {"Antenna", "v", "{'Antenna', asn1_NOVALUE, asn1_NOVALUE, asn1_DEFAULT}"},
        {"Mode", "v\n+ fdd\n+ dl = 300", "{fdd, {'Fdd', asn1_NOVALUE, 300}}"},
        {"Mode", "v\n+ tdd\n+ nt = 16383", "{tdd, {'Tdd', 16383}}"},
        {"Mode", "v\n+ other", "{other, 'NULL'}"},
        {"Server", "v\n+ ipv4 = [c0a80001]", "{ipv4, <<192, 168, 0, 1>>}"},
        {"Server", "v\n+ fqdn = 'a.b'", "{fqdn, \"a.b\"}"},
        {"Report",
            "v\n+ version = 7\nmode\n+ fdd\n+ ul = 1\ndl = 2\n2 cells\n+ *\n+ mcc = 262\nmnc = "
            "1\nlac = 2\nci = 3\n2 server\n+ fqdn = 'loc.example'\n2 note = 'n'\naccuracy = "
            "42\nlabel = 'ABC'\nextra = [0102]",
            "{'Report', 7, {fdd, {'Fdd', 1, 2}}, [{'CellId', 262, 1, 2, 3}], {fqdn, "
            "\"loc.example\"}, \"n\", 42, \"ABC\", <<1, 2>>}"},
        {"Report", "v\n+ version = 0\nmode\n+ tdd\n+ nt = 1",
            "{'Report', 0, {tdd, {'Tdd', 1}}, asn1_NOVALUE, asn1_NOVALUE, asn1_NOVALUE, "
            "asn1_NOVALUE, asn1_NOVALUE, asn1_NOVALUE}"},
        {"Report", "v\n+ version = 255\nmode\n+ other\n2 label = 'XYZ'",
            "{'Report', 255, {other, 'NULL'}, asn1_NOVALUE, asn1_NOVALUE, asn1_NOVALUE, "
            "asn1_NOVALUE, \"XYZ\", asn1_NOVALUE}"},
    };
    return all;
}

// What a peer of a later release sends, and what the older syntax makes of it.
struct NewerCase {
    std::string newer_type, erlang;
    std::string type, tree;
};

const std::vector<NewerCase>& newer_cases()
{
    static const std::vector<NewerCase> all = {
        {"EndNewer", "{'EndNewer', dataMissing, \"why\", 3, true}", "End", "v\n+ status = 4"},
        {"EndNewer", "{'EndNewer', versionNotSupported, asn1_NOVALUE, asn1_NOVALUE, asn1_NOVALUE}",
            "End", "v\n+ status = 2147483647"},
        {"ModeNewer", "{nr, 1000}", "Mode", ""}, // kept whole: checked on its own below
    };
    return all;
}

const char* module_name(PerVariant variant)
{
    return variant == PerVariant::Aligned ? "PerCheckA" : "PerCheckU";
}

std::string hex(std::span<const uint8_t> bytes)
{
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Erlang's encodings of the given values (type and term a line), one line each, in order.
std::vector<std::string> reference_encodings(const std::string& escript, PerVariant variant,
    const std::vector<std::pair<std::string, std::string>>& values, std::string& failure)
{
    const char* name = module_name(variant);
    return testing::erlang_encodings(escript, variant == PerVariant::Aligned ? "per" : "uper", name,
        testing::per_check_module(name), values, failure);
}

class PerReference : public ::testing::TestWithParam<PerVariant> {
protected:
    void SetUp() override
    {
        std::string error;
        syntax_ = AsnSyntax::parse(testing::per_check_module("PerCheck"), &error);
        ASSERT_TRUE(syntax_) << error;
    }

    const AsnType& type(const std::string& name)
    {
        const AsnType* t = syntax_->type(name);
        EXPECT_TRUE(t) << name;
        return *t;
    }

    // The top node of a value text, in tree.
    static int value_of(ValueTree& tree, const std::string& text)
    {
        int holder = tree.add_root(field_id("holder"));
        std::string error;
        EXPECT_TRUE(parse_value_text(tree, holder, text, &error)) << error << "\n" << text;
        return tree.first_child(holder);
    }

    std::unique_ptr<AsnSyntax> syntax_;
};

TEST_P(PerReference, OurEncodingsAreTheReferenceEncodingsAndDecodeBackToTheirValues)
{
    ZJX_REQUIRE_TOOL(escript, "escript", "erlang-asn1");
    PerVariant variant = GetParam();
    std::vector<std::pair<std::string, std::string>> values;
    for (const Case& c : cases())
        values.emplace_back(c.type, c.erlang);
    std::string failure;
    std::vector<std::string> reference = reference_encodings(escript, variant, values, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        SCOPED_TRACE(c.type + " " + c.erlang);
        ValueTree tree;
        int node = value_of(tree, c.tree);
        std::vector<uint8_t> ours;
        std::string error;
        ASSERT_TRUE(per_encode(type(c.type), tree, node, variant, ours, &error)) << error;
        EXPECT_EQ(hex(ours), reference[i]);

        std::vector<uint8_t> theirs = unhex(reference[i]);
        ValueTree back;
        size_t used = 0;
        int decoded
            = per_decode(type(c.type), theirs, variant, back, -1, field_id("v"), &error, &used);
        ASSERT_GE(decoded, 0) << error;
        EXPECT_EQ(back.print(decoded), tree.print(node));
        EXPECT_EQ(used, theirs.size());
    }
}

TEST_P(PerReference, ValuesOfANewerVersionDecodeWithTheirExtensionsSkippedOrKept)
{
    ZJX_REQUIRE_TOOL(escript, "escript", "erlang-asn1");
    PerVariant variant = GetParam();
    std::vector<std::pair<std::string, std::string>> values;
    for (const NewerCase& c : newer_cases())
        values.emplace_back(c.newer_type, c.erlang);
    std::string failure;
    std::vector<std::string> reference = reference_encodings(escript, variant, values, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    for (size_t i = 0; i < newer_cases().size(); ++i) {
        const NewerCase& c = newer_cases()[i];
        SCOPED_TRACE(c.newer_type + " " + c.erlang);
        std::vector<uint8_t> theirs = unhex(reference[i]);
        ValueTree back;
        std::string error;
        size_t used = 0;
        int decoded
            = per_decode(type(c.type), theirs, variant, back, -1, field_id("v"), &error, &used);
        ASSERT_GE(decoded, 0) << error;
        EXPECT_EQ(used, theirs.size());
        if (c.tree.empty()) {
            // An alternative this syntax does not know: kept with its index and octets, and
            // sent on exactly as it came.
            int alt = back.first_child(decoded);
            ASSERT_GE(alt, 0);
            EXPECT_EQ(back.at(alt).field, unknown_alternative_field());
            EXPECT_EQ(back.at(alt).value, 1);
            std::vector<uint8_t> again;
            ASSERT_TRUE(per_encode(type(c.type), back, decoded, variant, again, &error)) << error;
            EXPECT_EQ(hex(again), reference[i]);
            continue;
        }
        ValueTree expect;
        EXPECT_EQ(back.print(decoded), expect.print(value_of(expect, c.tree)));
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PerReference,
    ::testing::Values(PerVariant::Aligned, PerVariant::Unaligned),
    [](const ::testing::TestParamInfo<PerVariant>& info) {
        return std::string(info.param == PerVariant::Aligned ? "Aligned" : "Unaligned");
    });

class PerCodec : public PerReference { };

TEST_F(PerCodec, KnownUnalignedBitsOfTheLocationServerMessages)
{
    // Bit strings written out by hand from the encoding rules: a radio identity of ARFCN 1 and
    // BSIC 1 is 0000000001 000001; the host name "a.b" is a count of 2 in 8 bits and three
    // 6-bit alphabet positions; an end message with dataMissing is 0 1 0 100.
    struct Known {
        const char* type;
        const char* tree;
        std::vector<uint8_t> bytes;
    } known[] = {
        {"RadioId", "v\n+ arfcn = 1\nbsic = 1", {0x00, 0x41}},
        {"Fqdn", "v = 'a.b'", {0x02, 0x98, 0x19, 0xc0}},
        {"End", "v\n+ status = 4", {0x50}},
        {"End", "v", {0x00}},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.tree);
        ValueTree tree;
        std::vector<uint8_t> out;
        ASSERT_TRUE(
            per_encode(type(k.type), tree, value_of(tree, k.tree), PerVariant::Unaligned, out));
        EXPECT_EQ(hex(out), hex(k.bytes));
    }
}

TEST_F(PerCodec, RefusesValuesTheSyntaxDoesNotAllow)
{
    struct Refused {
        const char* type;
        const char* tree;
    } refused[] = {
        {"TowMs", "v = 604800000"},    // above the range
        {"Offset", "v = -2049"},       // below the range
        {"FromTen", "v = 9"},          // below a lower bound
        {"Format", "v = 2"},           // not an item
        {"Fqdn", "v = 'a_b'"},         // outside the permitted alphabet
        {"Fqdn", "v = ''"},            // shorter than the size
        {"Digits", "v = '12a'"},       // not a digit
        {"Key", "v = [010203]"},       // not the fixed size
        {"Flags", "v = ''B"},          // no bits where one is needed
        {"Cells", "v"},                // an empty list of one or more
        {"RadioId", "v\n+ arfcn = 1"}, // a mandatory component missing
        {"Mode", "v"},                 // no alternative chosen
        {"Mode", "v\n+ nr = 1"},       // an alternative of another type
        {"Report", "v\n+ version = 1\nmode\n+ other\n2 extra = [01]"}, // a group without label
    };
    for (PerVariant variant : {PerVariant::Aligned, PerVariant::Unaligned}) {
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.tree);
            ValueTree tree;
            std::vector<uint8_t> out{0x55};
            std::string error;
            EXPECT_FALSE(
                per_encode(type(r.type), tree, value_of(tree, r.tree), variant, out, &error));
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(out, std::vector<uint8_t>{0x55}); // the output is left alone
        }
    }
    ValueTree tree;
    std::vector<uint8_t> out;
    std::string error;
    int too_many = value_of(tree, "v\n" + repeat("2 *\n3 mcc = 1\nmnc = 2\nlac = 3\nci = 4\n", 5));
    EXPECT_FALSE(per_encode(type("Cells"), tree, too_many, PerVariant::Unaligned, out, &error));
}

TEST_F(PerCodec, RefusesMalformedInputAndAddsNothingToTheTree)
{
    // The fault tells a caller with statuses of its own why: the input ended, a value lay
    // beyond its type, or the encoding was unreadable.
    struct Malformed {
        const char* type;
        PerVariant variant;
        std::vector<uint8_t> bytes;
        PerFault fault;
    } malformed[] = {
        {"Mnc", PerVariant::Unaligned, {0xfa, 0x00}, PerFault::OutOfRange}, // 1000 of 0..999
        {"Status", PerVariant::Unaligned, {0x70}, PerFault::OutOfRange},    // index 7 of six items
        {"Digits", PerVariant::Unaligned, {0x1e}, PerFault::Malformed},     // character 15 of 11
        {"Text", PerVariant::Aligned, {0x05, 'a', 'b'}, PerFault::Truncated}, // 5 announced, 2
        {"Blob", PerVariant::Unaligned, {0xc0, 0x00}, PerFault::Malformed},   // fragmented length
        {"Free", PerVariant::Aligned, {0x00}, PerFault::Malformed}, // an integer of no octets
        {"Free", PerVariant::Aligned, {0x05, 1, 2, 3, 4, 5}, PerFault::Malformed}, // > 32 bits
        {"End", PerVariant::Unaligned, {0x80, 0x42, 0x00}, PerFault::Truncated},   // open type cut
        {"Counter", PerVariant::Aligned, {0xc0}, PerFault::Truncated}, // four octets, none there
        {"Flags", PerVariant::Unaligned, {}, PerFault::Truncated},     // nothing at all
    };
    for (const Malformed& m : malformed) {
        SCOPED_TRACE(m.type + std::string(" ") + hex(m.bytes));
        ValueTree tree;
        int root = tree.add_root(field_id("holder"));
        std::string error;
        PerDecodeReport report;
        PerDecodeOptions options;
        options.report = &report;
        EXPECT_LT(per_decode(
                      type(m.type), m.bytes, m.variant, tree, root, field_id("v"), options, &error),
            0);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(tree.size(), 1u);
        EXPECT_EQ(report.fault, m.fault);
    }
    {
        ValueTree tree(3);
        PerDecodeReport report;
        PerDecodeOptions options;
        options.report = &report;
        const std::vector<uint8_t> two_cells
            = {0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        EXPECT_LT(per_decode(type("Cells"), two_cells, PerVariant::Unaligned, tree, -1,
                      field_id("v"), options),
            0);
        EXPECT_EQ(report.fault, PerFault::TreeFull);
    }
    // Every strict prefix of a whole message lacks bits the message needs.
    for (PerVariant variant : {PerVariant::Aligned, PerVariant::Unaligned}) {
        ValueTree tree;
        int node = value_of(tree, cases()[cases().size() - 3].tree);
        std::vector<uint8_t> whole;
        ASSERT_TRUE(per_encode(type("Report"), tree, node, variant, whole));
        for (size_t n = 0; n < whole.size(); ++n) {
            ValueTree back;
            std::span<const uint8_t> prefix(whole.data(), n);
            EXPECT_LT(per_decode(type("Report"), prefix, variant, back, -1, 1), 0) << n;
            EXPECT_EQ(back.size(), 0u);
        }
    }
}

// A list taker receives each element as soon as it is decoded, in order, and may keep it, take
// it out of the tree or stop the decoding there.
TEST_F(PerCodec, ListElementsGoToTheTakerOneByOne)
{
    struct Taker final : PerListTaker {
        std::vector<int> cis;
        size_t most_nodes = 0;
        PerTake answer = PerTake::Taken;
        size_t refuse_at = 99;
        PerTake take(const AsnType& list, ValueTree& tree, int element) const override
        {
            auto* self = const_cast<Taker*>(this);
            EXPECT_EQ(list.name, "Cells");
            self->most_nodes = std::max(most_nodes, tree.size());
            self->cis.push_back(tree.at(tree.child(element, field_id("ci"))).value);
            return cis.size() == refuse_at ? PerTake::Refuse : answer;
        }
    };
    ValueTree source;
    auto four = std::find_if(cases().begin(), cases().end(), [](const Case& c) {
        return c.type == "Cells" && c.tree.find("ci = 16") != std::string::npos;
    });
    ASSERT_NE(four, cases().end());
    int cells = value_of(source, four->tree); // four cells, ci 4, 8, 12, 16
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(per_encode(type("Cells"), source, cells, PerVariant::Unaligned, bytes));
    for (PerTake answer : {PerTake::Taken, PerTake::Keep}) {
        Taker taker;
        taker.answer = answer;
        PerDecodeOptions options;
        options.taker = &taker;
        ValueTree tree;
        int node = per_decode(
            type("Cells"), bytes, PerVariant::Unaligned, tree, -1, field_id("v"), options);
        ASSERT_GE(node, 0);
        EXPECT_EQ(taker.cis, (std::vector<int>{4, 8, 12, 16}));
        EXPECT_EQ(tree.child_count(node), answer == PerTake::Taken ? 0 : 4);
        if (answer == PerTake::Taken) {
            EXPECT_LE(taker.most_nodes, 7u); // the list node, one cell and its four numbers
        }
    }
    Taker taker;
    taker.refuse_at = 2;
    PerDecodeReport report;
    PerDecodeOptions options;
    options.taker = &taker;
    options.report = &report;
    ValueTree tree;
    EXPECT_LT(
        per_decode(type("Cells"), bytes, PerVariant::Unaligned, tree, -1, field_id("v"), options),
        0);
    EXPECT_EQ(report.fault, PerFault::Refused);
    EXPECT_EQ(taker.cis, (std::vector<int>{4, 8}));
    EXPECT_EQ(tree.size(), 0u);
}

// A list giver builds each element just before it is encoded: the bytes are those of the list
// held whole in the tree (the reference encoder's, above), the scratch tree holds one element
// at a time, and a giver that fails, or gives fewer than the list's least size, fails it.
TEST_F(PerCodec, ListElementsComeFromTheGiverOneByOne)
{
    struct Giver final : PerListGiver {
        const ValueTree* source = nullptr;
        int list = -1;
        int fail_at = 99;
        int total = 4;
        mutable size_t most_nodes = 0;
        int count(const AsnType& type, const ValueTree&, int) const override
        {
            return type.name == "Cells" ? total : -1;
        }
        int give(const AsnType&, int index, ValueTree& scratch) const override
        {
            most_nodes = std::max(most_nodes, scratch.size());
            if (index == fail_at)
                return -1;
            int c = source->first_child(list);
            for (int i = 0; i < index; ++i)
                c = source->next_sibling(c);
            const int element = scratch.add_root(list_element_field());
            for (int f = source->first_child(c); f >= 0; f = source->next_sibling(f))
                scratch.set_value(scratch.add(element, source->at(f).field), source->at(f).value);
            return element;
        }
    };
    ValueTree source;
    auto four = std::find_if(cases().begin(), cases().end(), [](const Case& c) {
        return c.type == "Cells" && c.tree.find("ci = 16") != std::string::npos;
    });
    ASSERT_NE(four, cases().end());
    const int cells = value_of(source, four->tree); // four cells, ci 4, 8, 12, 16
    for (PerVariant variant : {PerVariant::Unaligned, PerVariant::Aligned}) {
        std::vector<uint8_t> whole;
        ASSERT_TRUE(per_encode(type("Cells"), source, cells, variant, whole));
        Giver giver;
        giver.source = &source;
        giver.list = cells;
        PerEncodeOptions options;
        options.giver = &giver;
        ValueTree empty;
        const int list = empty.add_root(field_id("v"));
        std::vector<uint8_t> given;
        ASSERT_TRUE(per_encode(type("Cells"), empty, list, variant, given, options));
        EXPECT_EQ(given, whole);
        EXPECT_EQ(giver.most_nodes, 0u); // each element dropped before the next is built
        std::string why;
        giver.fail_at = 2;
        EXPECT_FALSE(per_encode(type("Cells"), empty, list, variant, given, options, &why));
        EXPECT_NE(why.find("not given"), std::string::npos) << why;
        EXPECT_EQ(given, whole); // a failed encoding leaves out as it was
        giver.fail_at = 99;
        giver.total = 0;
        EXPECT_FALSE(per_encode(type("Cells"), empty, list, variant, given, options));
    }
}

TEST(AsnSyntax, RefusesModulesItCannotRead)
{
    const char* broken[] = {
        "A ::= SEQUENCE { a B }",                      // an undefined type
        "A ::= INTEGER (0..top)",                      // an undefined value
        "A ::= INTEGER (5..1)",                        // a range upside down
        "A ::= OCTET STRING (SIZE (-1..4))",           // a negative size
        "A ::= ENUMERATED { a(1), b(1) }",             // one number twice
        "A ::= SEQUENCE { a INTEGER, ..., ..., ... }", // three extension markers
        "A ::= IA5String (FROM (\"z\"..\"a\"))",       // an alphabet upside down
        "A ::= IA5String (1..4)",                      // a value range on a string
        "A ::= INTEGER (0..99999999999999999999)",     // a bound beyond 64 bits
        "A ::= SEQUENCE { a INTEGER",                  // cut short
    };
    for (const char* text : broken) {
        std::string error;
        EXPECT_FALSE(AsnSyntax::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

} // namespace
} // namespace zjx::asn1
