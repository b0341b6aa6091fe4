// Encoding and decoding speed of the engine's WBXML converter beside libwbxml on the same
// documents: Sync requests of growing size (collections of new mail, contacts and events).
// The engine encodes the request tree through its writer (one tag lookup per element);
// libwbxml encodes its own tree of the same document (parsed once from the XML text), and,
// apart, the XML text itself (parse and encode, its public converter). Both write without a
// string table and with the unknown public identifier (as the engine does), so the outputs
// can be compared byte for byte. Decoding turns the same bytes into the engine's element list
// and into libwbxml's document tree (its tree decoder: the same work, parsed elements in
// memory); libwbxml's converter to XML text, which also writes the text, is timed apart.
// Both decoders are checked: the engine's list holds every element of the document, and
// libwbxml's tree encodes back to the same bytes. After the benchmarks, interleaved rounds
// give the ratios of the medians.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <wbxml/wbxml.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "eas_wbxml.h"

// libwbxml builds and encodes its document tree with these; they are exported, but their
// header is not installed.
extern "C" {
// The type stays incomplete, so the code below can hold pointers to a tree but not look inside it.
// The prototypes are written by hand and have C linkage, where the linker matches names and not
// parameters: they must agree with the installed library exactly.
struct WBXMLTree_s;
WBXMLError wbxml_tree_from_xml(WB_UTINY* xml, WB_ULONG xml_len, struct WBXMLTree_s** tree);
WBXMLError wbxml_tree_to_wbxml(
    struct WBXMLTree_s* tree, WB_UTINY** wbxml, WB_ULONG* wbxml_len, WBXMLGenWBXMLParams* params);
void wbxml_tree_destroy(struct WBXMLTree_s* tree);
WBXMLError wbxml_tree_from_wbxml(WB_UTINY* wbxml, WB_ULONG wbxml_len, WBXMLLanguage lang,
    WBXMLCharsetMIBEnum charset, struct WBXMLTree_s** tree);
}

namespace {

// A node owns its children by value, and push_back stores a copy. A subtree must therefore be
// finished before it is added to its parent, because a later change to the local variable does not
// reach the copy.
struct Node {
    // Encode passes the whole name to the engine's lookup, while ToXml splits it at the colon, so
    // the prefix must be one that the engine knows.
    std::string name; // "Namespace:Element"
    // An empty value on a node without children means an empty element, such as <GetChanges/>.
    std::string value;
    std::vector<Node> children;
};

Node Leaf(const char* name, std::string value) { return Node{name, std::move(value), {}}; }

// A Sync request adding `items` items to each of three collections.
Node SyncRequest(int items)
{
    // The tree has 41 + 33 * items elements: Sync and Collections, 13 fixed ones in each of the
    // three collections, and 12, 10 and 11 for one mail, contact and event. One item gives 74
    // elements, 100 items give 3341.
    Node collections{"AirSync:Collections", "", {}};
    const char* classes[] = {"Email", "Contacts", "Calendar"};
    // The index c picks the class name, the collection id (5, 6 or 7) and, further down, the
    // fields of the items, so the order of classes[] must match the branches on c.
    for (int c = 0; c < 3; ++c) {
        Node collection{"AirSync:Collection", "", {}};
        collection.children.push_back(Leaf("AirSync:Class", classes[c]));
        collection.children.push_back(Leaf("AirSync:SyncKey", "1234567890"));
        collection.children.push_back(Leaf("AirSync:CollectionId", std::to_string(c + 5)));
        collection.children.push_back(Leaf("AirSync:DeletesAsMoves", ""));
        collection.children.push_back(Leaf("AirSync:GetChanges", ""));
        collection.children.push_back(Leaf("AirSync:WindowSize", "100"));
        Node options{"AirSync:Options", "", {}};
        options.children.push_back(Leaf("AirSync:FilterType", "3"));
        Node body{"AirSyncBase:BodyPreference", "", {}};
        body.children.push_back(Leaf("AirSyncBase:Type", "1"));
        body.children.push_back(Leaf("AirSyncBase:TruncationSize", "5120"));
        options.children.push_back(body);
        collection.children.push_back(options);
        Node commands{"AirSync:Commands", "", {}};
        for (int i = 0; i < items; ++i) {
            Node add{"AirSync:Add", "", {}};
            // The numbering restarts in each collection, so the same client ids, from 1000 up,
            // occur three times in one request.
            add.children.push_back(Leaf("AirSync:ClientId", std::to_string(1000 + i)));
            Node data{"AirSync:ApplicationData", "", {}};
            const std::string n = std::to_string(i);
            if (c == 0) {
                // The quotes and the angle bracket make ToXml escape this value, while the
                // engine's writer gets it raw. Both outputs must still carry the same text.
                data.children.push_back(Leaf("Email:To", "\"Someone\" <someone@example.org>"));
                data.children.push_back(Leaf("Email:From", "me@example.org"));
                data.children.push_back(Leaf("Email:Subject", "Message " + n));
                data.children.push_back(Leaf("Email:DateReceived", "2010-11-12T13:14:15.000Z"));
                data.children.push_back(Leaf("Email:Importance", "1"));
                data.children.push_back(Leaf("Email:Read", "0"));
                Node b{"AirSyncBase:Body", "", {}};
                b.children.push_back(Leaf("AirSyncBase:Type", "1"));
                b.children.push_back(Leaf("AirSyncBase:Data", "Hello " + n));
                data.children.push_back(b);
            } else if (c == 1) {
                data.children.push_back(Leaf("Contacts:FileAs", "Person, " + n));
                data.children.push_back(Leaf("Contacts:FirstName", "First" + n));
                data.children.push_back(Leaf("Contacts:LastName", "Last" + n));
                data.children.push_back(Leaf("Contacts:Email1Address", n + "@example.org"));
                data.children.push_back(Leaf("Contacts:MobilePhoneNumber", "+1555000" + n));
                data.children.push_back(Leaf("Contacts:CompanyName", "Company"));
                data.children.push_back(Leaf("Contacts:JobTitle", "Engineer"));
            } else {
                data.children.push_back(Leaf("Cal:TimeZone", "xP///wAAAAAAAAAAAAAAAAAAAAAA"));
                data.children.push_back(Leaf("Cal:StartTime", "20101112T131415Z"));
                data.children.push_back(Leaf("Cal:EndTime", "20101112T141415Z"));
                data.children.push_back(Leaf("Cal:Subject", "Meeting " + n));
                data.children.push_back(Leaf("Cal:Location", "Room " + n));
                data.children.push_back(Leaf("Cal:BusyStatus", "2"));
                data.children.push_back(Leaf("Cal:AllDayEvent", "0"));
                data.children.push_back(Leaf("Cal:Sensitivity", "0"));
            }
            add.children.push_back(data);
            commands.children.push_back(add);
        }
        collection.children.push_back(commands);
        collections.children.push_back(collection);
    }
    Node sync{"AirSync:Sync", "", {}};
    sync.children.push_back(collections);
    return sync;
}

// Walks the tree depth first, so that starts and ends nest as the writer expects. A node's value
// goes out before its children.
void Encode(EASWbxmlDoc* doc, const Node& node)
{
    const EASTagEntry* tag = EASCvt_GetTag(node.name.c_str());
    // This case has to be settled before anything is written: an empty element is a tag without
    // content, and it takes no matching End.
    if (node.value.empty() && node.children.empty()) {
        EASCvt_Start_Null(doc, tag);
        return;
    }
    EASCvt_Start(doc, tag);
    if (!node.value.empty())
        EASCvt_Value(doc, node.value.c_str());
    for (const Node& child : node.children)
        Encode(doc, child);
    // Each EASCvt_Start needs this End. A document with an element still open fails in
    // EASCvt_BuildWbxml.
    EASCvt_End(doc, tag);
}

// One timed call covers the whole path: a new document, a tag lookup for each node, the build, and
// the copy into a vector. A failed build returns an empty vector.
std::vector<uint8_t> EncodeOurs(const Node& tree)
{
    EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
    Encode(doc, tree);
    unsigned char* out = nullptr;
    uint32_t len = 0;
    std::vector<uint8_t> bytes;
    if (EASCvt_BuildWbxml(doc, &out, &len) == 0) {
        bytes.assign(out, out + len);
        free(out);
    }
    return bytes;
}

// Passes its own namespace down as parentNs, so xmlns is written where the namespace changes and
// not on every element. BodyPreference inside AirSync:Options gets xmlns="AirSyncBase:", and the
// Type inside it gets none.
void ToXml(const Node& node, const std::string& parentNs, std::string& xml)
{
    const size_t colon = node.name.find(':');
    // libwbxml's XML names the calendar page "Calendar".
    std::string ns = node.name.substr(0, colon);
    // The renaming comes before the comparison with parentNs and before the recursion, so siblings
    // and children all compare the same spelling.
    if (ns == "Cal")
        ns = "Calendar";
    const std::string local = node.name.substr(colon + 1);
    xml += "<" + local;
    if (ns != parentNs)
        xml += " xmlns=\"" + ns + ":\"";
    if (node.value.empty() && node.children.empty()) {
        xml += "/>";
        return;
    }
    xml += ">";
    // Only values are escaped; element names are written as they are. A '>' may stand unescaped in
    // this text.
    for (char ch : node.value) {
        if (ch == '<')
            xml += "&lt;";
        else if (ch == '&')
            xml += "&amp;";
        else if (ch == '"')
            xml += "&quot;";
        else
            xml += ch;
    }
    for (const Node& child : node.children)
        ToXml(child, ns, xml);
    xml += "</" + local + ">";
}

std::string XmlText(const Node& tree)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE ActiveSync PUBLIC "
                      "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">";
    // The empty parent namespace differs from that of the root, which therefore gets its xmlns.
    ToXml(tree, "", xml);
    return xml;
}

// Parses the XML anew on each call, unlike PeerTree::Encode. An empty vector means that the
// converter could not be created or did not succeed.
std::vector<uint8_t> EncodePeer(const std::string& xml)
{
    WBXMLConvXML2WBXML* conv = nullptr;
    std::vector<uint8_t> bytes;
    if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK)
        return bytes;
    // These three settings produce the engine's header: version byte 0x03, public identifier 0x01
    // and, after the character set, a string table of length 0. Changing one of them breaks the
    // byte comparison in CompareWithPeer.
    wbxml_conv_xml2wbxml_set_version(conv, WBXML_VERSION_13);
    wbxml_conv_xml2wbxml_disable_string_table(conv);
    wbxml_conv_xml2wbxml_disable_public_id(conv);
    WB_UTINY* out = nullptr;
    WB_ULONG len = 0;
    // The converter takes a pointer to non-const text, so it works on a copy. The copy is part of
    // the time measured.
    std::string text = xml;
    if (wbxml_conv_xml2wbxml_run(conv, reinterpret_cast<WB_UTINY*>(text.data()),
            static_cast<WB_ULONG>(text.size()), &out, &len)
            == WBXML_OK
        && out) {
        bytes.assign(out, out + len);
        free(out);
    }
    wbxml_conv_xml2wbxml_destroy(conv);
    return bytes;
}

// libwbxml's tree of the same document, parsed once; encoding it is libwbxml's own share
// of the work.
struct PeerTree {
    // A document that fails to parse leaves tree null; Encode then returns no bytes and the
    // destructor has nothing to release.
    explicit PeerTree(const std::string& xml)
    {
        std::string text = xml;
        if (wbxml_tree_from_xml(
                reinterpret_cast<WB_UTINY*>(text.data()), static_cast<WB_ULONG>(text.size()), &tree)
            != WBXML_OK)
            tree = nullptr;
    }
    ~PeerTree()
    {
        if (tree)
            wbxml_tree_destroy(tree);
    }
    // The destructor destroys the tree, so two objects holding the same pointer would destroy it
    // twice.
    PeerTree(const PeerTree&) = delete;
    PeerTree& operator=(const PeerTree&) = delete;
    std::vector<uint8_t> Encode() const
    {
        std::vector<uint8_t> bytes;
        if (!tree)
            return bytes;
        // The braces set the fields not named below to zero. The settings must match those in
        // DecodePeerTree, as both results are compared with the engine's bytes.
        WBXMLGenWBXMLParams params{};
        params.wbxml_version = WBXML_VERSION_13;
        params.keep_ignorable_ws = FALSE;
        params.use_strtbl = FALSE;
        params.produce_anonymous = TRUE; // public identifier 1, as the engine writes
        WB_UTINY* out = nullptr;
        WB_ULONG len = 0;
        if (wbxml_tree_to_wbxml(tree, &out, &len, &params) == WBXML_OK && out) {
            bytes.assign(out, out + len);
            free(out);
        }
        return bytes;
    }
    struct WBXMLTree_s* tree = nullptr;
};

// The number of elements of a document, to check the engine's decoded list against.
size_t CountElements(const Node& node)
{
    // Starts at 1 for the node itself, so a leaf counts as one element.
    size_t n = 1;
    for (const Node& child : node.children)
        n += CountElements(child);
    return n;
}

// Returns 0 for a refused document. CountElements is at least 1, so a refusal cannot pass for a
// complete list.
size_t DecodeOurs(const std::vector<uint8_t>& bytes)
{
    EASXMLData* doc = EASCvt_WbxmlParser(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const size_t n = doc ? static_cast<size_t>(doc->nCount) : 0;
    EASXML_FreeXMLData(doc);
    return n;
}

// libwbxml's tree decoder: the bytes into its document tree, as the engine's decoder turns
// them into its element list. With `reencoded`, the tree is also written back as WBXML.
size_t DecodePeerTree(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* reencoded = nullptr)
{
    struct WBXMLTree_s* tree = nullptr;
    // The decoder wants non-const bytes, hence a copy for each call, which the timings include.
    std::vector<uint8_t> copy = bytes;
    // The language is given explicitly because the header carries the unknown public identifier,
    // from which the decoder could not tell it.
    if (wbxml_tree_from_wbxml(copy.data(), static_cast<WB_ULONG>(copy.size()),
            WBXML_LANG_ACTIVESYNC, WBXML_CHARSET_UTF_8, &tree)
            != WBXML_OK
        || !tree)
        return 0;
    // The timed calls leave reencoded null, so they measure decoding alone.
    if (reencoded) {
        WBXMLGenWBXMLParams params{};
        params.wbxml_version = WBXML_VERSION_13;
        params.keep_ignorable_ws = FALSE;
        params.use_strtbl = FALSE;
        params.produce_anonymous = TRUE;
        WB_UTINY* out = nullptr;
        WB_ULONG len = 0;
        if (wbxml_tree_to_wbxml(tree, &out, &len, &params) == WBXML_OK && out) {
            reencoded->assign(out, out + len);
            free(out);
        }
    }
    wbxml_tree_destroy(tree);
    // The size serves as a success flag: it is non-zero for any document that was decoded, and the
    // failure path returns 0.
    return copy.size();
}

// libwbxml's converter to XML text: decoding plus writing the text.
size_t DecodePeerToXml(const std::vector<uint8_t>& bytes)
{
    WBXMLConvWBXML2XML* conv = nullptr;
    if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK)
        return 0;
    wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
    wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_CANONICAL);
    WB_UTINY* xml = nullptr;
    WB_ULONG len = 0;
    std::vector<uint8_t> copy = bytes;
    wbxml_conv_wbxml2xml_run(conv, copy.data(), static_cast<WB_ULONG>(copy.size()), &xml, &len);
    wbxml_conv_wbxml2xml_destroy(conv);
    free(xml);
    return len;
}

// Used by CompareWithPeer. The Arg values of the registrations below repeat these sizes and have
// to be changed along with them.
const int kSizes[] = {1, 10, 100};

void BM_EncodeOurs(benchmark::State& state)
{
    // The tree is built before the loop and so is not timed. DoNotOptimize keeps the compiler from
    // dropping a result that nobody reads.
    const Node tree = SyncRequest(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeOurs(tree));
}
void BM_EncodeLibwbxmlTree(benchmark::State& state)
{
    // Parsing happens here, outside the loop, which leaves only the encoding of the tree to be
    // timed.
    const PeerTree tree(XmlText(SyncRequest(static_cast<int>(state.range(0)))));
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.Encode());
}
void BM_EncodeLibwbxmlFromXml(benchmark::State& state)
{
    const std::string xml = XmlText(SyncRequest(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePeer(xml));
}
void BM_DecodeOurs(benchmark::State& state)
{
    // All three decoding benchmarks start from the engine's bytes, so they read identical input.
    const auto bytes = EncodeOurs(SyncRequest(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeOurs(bytes));
}
void BM_DecodeLibwbxmlTree(benchmark::State& state)
{
    const auto bytes = EncodeOurs(SyncRequest(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodePeerTree(bytes));
}
void BM_DecodeLibwbxmlToXml(benchmark::State& state)
{
    const auto bytes = EncodeOurs(SyncRequest(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodePeerToXml(bytes));
}
BENCHMARK(BM_EncodeOurs)->ArgName("items")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_EncodeLibwbxmlTree)->ArgName("items")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_EncodeLibwbxmlFromXml)->ArgName("items")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DecodeOurs)->ArgName("items")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DecodeLibwbxmlTree)->ArgName("items")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DecodeLibwbxmlToXml)->ArgName("items")->Arg(1)->Arg(10)->Arg(100);

// Reads the CPU time of the calling thread, so time spent waiting or switched out does not count.
// Only the difference of two readings is meaningful.
double Now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes the vector by value because sorting reorders it. Seven samples give index 3, the fourth
// smallest; the vector must not be empty.
double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void CompareWithPeer()
{
    std::printf("\nMedians of 7 interleaved rounds, libwbxml's time over the engine's (target for "
                "encoding the same tree: >= 1):\n");
    for (int items : kSizes) {
        const Node tree = SyncRequest(items);
        const std::string xml = XmlText(tree);
        const PeerTree peerTree(xml);
        const auto ours = EncodeOurs(tree);
        const auto peer = peerTree.Encode();
        const auto peerFromXml = EncodePeer(xml);
        // Keeps the work of a measurement roughly level across sizes: 2000, 200 and 20 repetitions
        // for 1, 10 and 100 items. The max keeps at least one repetition for sizes above 2000.
        const int reps = std::max(1, 2000 / items);
        std::vector<uint8_t> peerRoundTrip;
        const bool peerDecoded = DecodePeerTree(ours, &peerRoundTrip) != 0 && peerRoundTrip == ours;
        const bool oursDecoded = DecodeOurs(ours) == CountElements(tree);
        // kKinds must stay last, as it is the number of sample vectors.
        enum { kOurs, kTree, kXml, kDecOurs, kDecPeer, kDecXml, kKinds };
        std::vector<double> t[kKinds];
        // Each round times all six kinds in turn, so a slow drift of the machine's speed touches
        // them alike instead of favouring one.
        for (int round = 0; round < 7; ++round) {
            auto time = [&](auto&& f) {
                const double start = Now();
                for (int r = 0; r < reps; ++r)
                    benchmark::DoNotOptimize(f());
                return Now() - start;
            };
            t[kOurs].push_back(time([&] { return EncodeOurs(tree); }));
            t[kTree].push_back(time([&] { return peerTree.Encode(); }));
            t[kXml].push_back(time([&] { return EncodePeer(xml); }));
            t[kDecOurs].push_back(time([&] { return DecodeOurs(ours); }));
            t[kDecPeer].push_back(time([&] { return DecodePeerTree(ours); }));
            t[kDecXml].push_back(time([&] { return DecodePeerToXml(ours); }));
        }
        // The engine's time is the divisor, so values above 1 mean that it is faster: 3 ms against
        // 2 ms gives 1.50x.
        const double encode = Median(t[kTree]) / Median(t[kOurs]);
        std::printf("  %3d items a collection (%6zu bytes): encode %.2fx (%s; from XML text "
                    "%.1fx), decode to a tree %.2fx (to XML text %.1fx); output %s libwbxml's, "
                    "decoded documents %s\n",
            items, ours.size(), encode, encode >= 1 ? "met" : "NOT met",
            Median(t[kXml]) / Median(t[kOurs]), Median(t[kDecPeer]) / Median(t[kDecOurs]),
            Median(t[kDecXml]) / Median(t[kDecOurs]),
            ours == peer && ours == peerFromXml ? "identical to" : "DIFFERS from",
            peerDecoded && oursDecoded ? "complete on both sides" : "INCOMPLETE");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv; whatever is left over is reported as unrecognized
    // and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The comparison prints its verdicts and returns nothing, so the exit code stays 0 even when
    // it reports "NOT met" or "DIFFERS from".
    CompareWithPeer();
    return 0;
}
