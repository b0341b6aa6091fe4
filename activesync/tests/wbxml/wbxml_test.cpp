// WBXML writer and reader: exact request bytes, documents checked with libwbxml's own
// wbxml2xml tool as an outside reader, answers read into the flat element list (large
// answers, opaque data, damaged or foreign documents), and the XML reader of protocol 2.5.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/tools.h>

#include <wbxml/wbxml.h>

#include "eas_wbxml.h"
#include "eas_wbxml_tokens.h"

#if defined(__SANITIZE_ADDRESS__)
#define WBXML_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WBXML_TEST_ASAN 1
#endif
#endif
#ifdef WBXML_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

// libwbxml's own lookup, the reference for the writer's index.
extern "C" {
struct WBXMLLangEntry_s;
const struct WBXMLLangEntry_s* wbxml_tables_get_table(WBXMLLanguage lang);
const EASTagEntry* wbxml_tables_get_tag_from_xml(
    const struct WBXMLLangEntry_s* table, int cp, const unsigned char* name);
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Build(EASWbxmlDoc* doc)
{
    unsigned char* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(EASCvt_BuildWbxml(doc, &out, &len), 0);
    Bytes bytes(out, out + len);
    free(out);
    return bytes;
}

const EASTagEntry* Tag(const char* name)
{
    const EASTagEntry* tag = EASCvt_GetTag(name);
    EXPECT_NE(tag, nullptr) << name;
    return tag;
}

Bytes FolderSyncRequest(const char* key)
{
    EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
    EASCvt_Start(doc, Tag("FolderHierarchy:FolderSync"));
    EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:SyncKey")), key);
    EASCvt_End(doc, nullptr);
    EASCvt_End(doc, nullptr);
    return Build(doc);
}

// Runs libwbxml's wbxml2xml tool on the bytes and returns the XML it prints.
std::string OutsideReader(const Bytes& bytes)
{
    const std::string tool = zjx::testing::find_tool("wbxml2xml");
    if (tool.empty()) {
        ADD_FAILURE() << "needs wbxml2xml from the Debian package libwbxml2-utils";
        return "";
    }
    zjx::testing::ScratchDir dir;
    std::string in = dir.write("in.wbxml", std::string(bytes.begin(), bytes.end()));
    std::string out = dir.file("out.xml");
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execl(tool.c_str(), tool.c_str(), "-l", "ACTIVESYNC", "-m", "0", "-o", out.c_str(),
            in.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string xml;
    if (FILE* r = fopen(out.c_str(), "rb")) {
        int c;
        while ((c = fgetc(r)) != EOF)
            xml += static_cast<char>(c);
        fclose(r);
    }
    return xml;
}

TEST(WbxmlWriter, FolderSyncRequestBytes)
{
    EXPECT_EQ(FolderSyncRequest("0"),
        (Bytes{0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x52, 0x03, 0x30, 0x00, 0x01, 0x01}));
}

TEST(WbxmlWriter, PageSwitchesOnlyWhenThePageChanges)
{
    EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
    EASCvt_Start(doc, Tag("AirSync:Sync"));
    EASCvt_Start(doc, Tag("AirSync:Collections"));
    EASCvt_Start(doc, Tag("AirSync:Collection"));
    EASCvt_Value(EASCvt_Start(doc, Tag("AirSync:SyncKey")), "0");
    EASCvt_End(doc, nullptr);
    EASCvt_Value(EASCvt_Start(doc, Tag("AirSync:CollectionId")), "5");
    EASCvt_End(doc, nullptr);
    EASCvt_Start_Null(doc, Tag("AirSync:DeletesAsMoves"));
    EASCvt_Start(doc, Tag("AirSync:Options"));
    EASCvt_Start(doc, Tag("AirSyncBase:BodyPreference"));
    EASCvt_Value(EASCvt_Start(doc, Tag("AirSyncBase:Type")), "1");
    EASCvt_End(doc, nullptr);
    EASCvt_End(doc, nullptr);
    EASCvt_Value(EASCvt_Start(doc, Tag("AirSync:FilterType")), "3");
    for (int i = 0; i < 5; ++i)
        EASCvt_End(doc, nullptr);
    Bytes bytes = Build(doc);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes[4], 0x45); // Sync with content, no SWITCH_PAGE before it
    size_t switches = 0;
    for (size_t i = 4; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0x00 && (bytes[i + 1] == 17 || bytes[i + 1] == 0) && bytes[i - 1] != 0x03)
            ++switches;
    }
    EXPECT_EQ(switches, 2u); // to AirSyncBase and back

    std::string xml = OutsideReader(bytes);
    EXPECT_NE(xml.find("<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>0</SyncKey>"
                       "<CollectionId>5</CollectionId><DeletesAsMoves/><Options>"
                       "<BodyPreference xmlns=\"AirSyncBase:\"><Type>1</Type></BodyPreference>"
                       "<FilterType>3</FilterType></Options>"),
        std::string::npos)
        << xml;
}

// Every element name of the language, under every namespace (its own, the others, an unknown
// one) and bare: the writer finds the same entry as libwbxml's lookup, wherever the name is.
TEST(WbxmlWriter, TagLookupAgreesWithLibwbxmlForEveryName)
{
    const auto* table = wbxml_tables_get_table(WBXML_LANG_ACTIVESYNC);
    ASSERT_NE(table, nullptr);
    std::vector<std::string> namespaces = {"Nowhere"};
    for (int page = 0; page < 21; ++page) {
        static const char* const kNames[] = {"AirSync", "Contacts", "Email", "AirNotify", "Cal",
            "Move", "ItemEstimate", "FolderHierarchy", "MeetingResponse", "Tasks",
            "ResolveRecipients", "ValidateCert", "Contacts2", "Ping", "Provision", "Search", "Gal",
            "AirSyncBase", "Settings", "DocumentLibrary", "ItemOperations"};
        ASSERT_EQ(EASCvt_GetCodePage(kNames[page]), page);
        namespaces.push_back(kNames[page]);
    }
    auto libwbxml = [&](int page, const std::string& name) {
        return wbxml_tables_get_tag_from_xml(
            table, page, reinterpret_cast<const unsigned char*>(name.c_str()));
    };
    size_t names = 0, found = 0;
    for (int page = 0; page < eas_wbxml::kTokenPages; ++page) {
        for (int token = eas_wbxml::kFirstToken; token <= eas_wbxml::kLastToken; ++token) {
            const std::string* name = eas_wbxml::TokenName(page, token);
            if (!name)
                continue;
            if (page < 21)
                ++names; // a page with a namespace name
            EXPECT_EQ(EASCvt_GetTag(name->c_str()), libwbxml(-1, *name)) << *name;
            for (const std::string& ns : namespaces) {
                const std::string full = ns + ":" + *name;
                const EASTagEntry* tag = EASCvt_GetTag(full.c_str());
                EXPECT_EQ(tag, libwbxml(EASCvt_GetCodePage(ns.c_str()), *name)) << full;
                if (tag && EASCvt_GetCodePage(ns.c_str()) == page && tag->wbxmlCodePage == page
                    && tag->wbxmlToken == token)
                    ++found;
            }
        }
    }
    EXPECT_GT(names, 300u);  // the language's hundreds of element names were all asked
    EXPECT_EQ(found, names); // and each is found on its own page with its own token
    for (const char* unknown : {"", ":", "AirSync:", "NoSuchElement", "AirSync:NoSuchElement"})
        EXPECT_EQ(EASCvt_GetTag(unknown), nullptr) << unknown;
}

TEST(WbxmlWriter, MisuseFailsTheBuildInsteadOfWritingBadBytes)
{
    EXPECT_EQ(EASCvt_GetTag("Nowhere:Nothing"), nullptr);
    EXPECT_EQ(EASCvt_Start(nullptr, Tag("AirSync:Sync")), nullptr);
    unsigned char* out = nullptr;
    uint32_t len = 0;
    EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
    EASCvt_Start(doc, Tag("Ping:Ping")); // never closed
    EXPECT_EQ(EASCvt_BuildWbxml(doc, &out, &len), 2);
    doc = EASCvt_BuildWbxml_Init();
    EASCvt_Start(doc, EASCvt_GetTag("Nowhere:Nothing"));
    EXPECT_EQ(EASCvt_BuildWbxml(doc, &out, &len), 2);
    EXPECT_EQ(out, nullptr);
    doc = EASCvt_BuildWbxml_Init();
    EASCvt_BuildWbxml_Freemem(&doc);
    EXPECT_EQ(doc, nullptr);
}

// An answer built with the writer (the server side of the tests speaks the same bytes).
Bytes FolderSyncAnswer(int folders)
{
    EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
    EASCvt_Start(doc, Tag("FolderHierarchy:FolderSync"));
    EASCvt_End(EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:Status")), "1"), nullptr);
    EASCvt_End(EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:SyncKey")), "K1"), nullptr);
    EASCvt_Start(doc, Tag("FolderHierarchy:Changes"));
    EASCvt_End(EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:Count")),
                   std::to_string(folders).c_str()),
        nullptr);
    for (int i = 0; i < folders; ++i) {
        EASCvt_Start(doc, Tag("FolderHierarchy:Add"));
        EASCvt_End(EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:ServerId")),
                       std::to_string(i).c_str()),
            nullptr);
        EASCvt_End(EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:ParentId")), "0"), nullptr);
        EASCvt_End(
            EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:DisplayName")), "F"), nullptr);
        EASCvt_End(EASCvt_Value(EASCvt_Start(doc, Tag("FolderHierarchy:Type")), "12"), nullptr);
        EASCvt_End(doc, nullptr);
    }
    EASCvt_End(doc, nullptr);
    EASCvt_End(doc, nullptr);
    return Build(doc);
}

TEST(WbxmlReader, FolderSyncAnswerBecomesAFlatElementList)
{
    Bytes bytes = FolderSyncAnswer(2);
    EASXMLData* doc = EASCvt_WbxmlParser(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->nCount, 5 + 2 * 5);
    const struct {
        const char* name;
        int depth;
        const char* value;
    } expected[] = {{"FolderSync", 0, nullptr}, {"Status", 1, "1"}, {"SyncKey", 1, "K1"},
        {"Changes", 1, nullptr}, {"Count", 2, "2"}, {"Add", 2, nullptr}, {"ServerId", 3, "0"}};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        const EASElemInfo& e = doc->pstElemInfo[i];
        EXPECT_STREQ(e.pcName, expected[i].name) << i;
        EXPECT_EQ(e.nDepth, expected[i].depth) << i;
        if (expected[i].value) {
            EXPECT_STREQ(e.pcValue, expected[i].value) << i;
            EXPECT_EQ(e.nValueLen, static_cast<int32_t>(strlen(expected[i].value)));
        } else {
            EXPECT_EQ(e.pcValue, nullptr) << i;
        }
    }
    EXPECT_EQ(doc->nDepth, 0);
    EASXML_FreeXMLData(doc);
    EASXML_FreeXMLData(nullptr);
}

TEST(WbxmlReader, LargeAnswerIsReadWhole)
{
    Bytes bytes = FolderSyncAnswer(600); // 3005 elements
    EASXMLData* doc = EASCvt_WbxmlParser(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->nCount, 3005);
    EXPECT_STREQ(doc->pstElemInfo[3004].pcName, "Type");
    EXPECT_STREQ(doc->pstElemInfo[3001].pcValue, "599");
    EASXML_FreeXMLData(doc);
}

TEST(WbxmlReader, OpaqueValueKeepsZeroBytes)
{
    EASWbxmlDoc* w = EASCvt_BuildWbxml_Init();
    EASCvt_Start(w, Tag("ItemOperations:ItemOperations"));
    EASCvt_Start(w, Tag("ItemOperations:Response"));
    EASCvt_Start(w, Tag("ItemOperations:Fetch"));
    const uint8_t data[] = {'P', 'K', 0x00, 0x03, 0x00, 0xFF};
    EASCvt_End(
        EASCvt_Opaque(EASCvt_Start(w, Tag("ItemOperations:Data")), data, sizeof(data)), nullptr);
    for (int i = 0; i < 3; ++i)
        EASCvt_End(w, nullptr);
    Bytes bytes = Build(w);
    EASXMLData* doc = EASCvt_WbxmlParser(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->nCount, 4);
    EXPECT_EQ(doc->pstElemInfo[3].nValueLen, 6);
    EXPECT_EQ(memcmp(doc->pstElemInfo[3].pcValue, data, sizeof(data)), 0);
    EASXML_FreeXMLData(doc);
}

TEST(WbxmlReader, DamagedAndForeignDocumentsAreRefused)
{
    Bytes good = FolderSyncAnswer(1);
    std::vector<Bytes> bad;
    for (size_t cut : {size_t{1}, size_t{4}, size_t{7}, good.size() - 1})
        bad.emplace_back(good.begin(), good.begin() + cut);
    bad.push_back({0x03, 0x01, 0x6A, 0x00, 0x45, 0x01, 0x45, 0x01});       // two roots
    bad.push_back({0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x8F, 0x7F, 0x01}); // opaque beyond the end
    bad.push_back({0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 'a', 'b'});         // unterminated string
    bad.push_back({0x03, 0x01, 0x6A, 0x7F}); // string table beyond the end
    // Entities that are no characters, and a multi-byte integer longer than 32 bits.
    bad.push_back({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x88, 0x80, 0x80, 0x80, 0x00, 0x01});
    bad.push_back({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0xC4, 0x80, 0x00, 0x01}); // 0x110000
    bad.push_back({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x83, 0xB0, 0x00, 0x01}); // surrogate
    bad.push_back({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0xFF, 0x80, 0x80, 0x80, 0x00, 0x01});
    for (const Bytes& b : bad) {
        EASXMLData* doc = EASCvt_WbxmlParser(b.data(), static_cast<uint32_t>(b.size()));
        EXPECT_EQ(doc, nullptr) << "size " << b.size() << " byte 5 " << int(b[5]);
        EASXML_FreeXMLData(doc);
    }
    EXPECT_EQ(EASCvt_WbxmlParser(nullptr, 5), nullptr);
    EXPECT_EQ(EASCvt_WbxmlParser(good.data(), 0), nullptr);
}

#ifdef WBXML_TEST_ASAN
// Heap bytes the process holds, counted by the sanitizer's allocation hooks.
std::atomic<int64_t> g_heapLive{0};
std::atomic<int64_t> g_heapPeak{0};
void OnMalloc(const volatile void*, size_t size)
{
    int64_t now = g_heapLive += static_cast<int64_t>(size);
    int64_t peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) { }
}
void OnFree(const volatile void* p)
{
    g_heapLive -= static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}
#endif

// Whether fn succeeds while the heap grows by at most budget bytes: with the sanitizer its
// allocations are counted; otherwise fn runs in a child whose address space is limited to what
// the process has plus the budget (an allocation beyond fails or stops the child).
bool SucceedsWithin(size_t budget, const std::function<bool()>& fn)
{
#ifdef WBXML_TEST_ASAN
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    EXPECT_TRUE(hooked);
    int64_t start = g_heapLive.load();
    g_heapPeak.store(start);
    bool ok = fn();
    int64_t grown = g_heapPeak.load() - start;
    EXPECT_LE(grown, static_cast<int64_t>(budget));
    return ok && grown <= static_cast<int64_t>(budget);
#else
    pid_t pid = fork();
    if (pid == 0) {
        size_t vm = 0;
        if (FILE* f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%zu", &vm) != 1)
                vm = 0;
            fclose(f);
        }
        vm *= static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const struct rlimit space = {vm + budget, vm + budget};
        if (vm == 0 || setrlimit(RLIMIT_AS, &space) != 0)
            _exit(2);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// A document whose root (AirSync:Sync) holds `head`, then `unit` as often as it takes to reach
// `size` bytes, then `tail`.
Bytes SyncDocument(const Bytes& head, const Bytes& unit, size_t size, const Bytes& tail)
{
    Bytes b = {0x03, 0x01, 0x6A, 0x00, 0x45};
    b.insert(b.end(), head.begin(), head.end());
    while (b.size() + unit.size() + tail.size() + 1 <= size)
        b.insert(b.end(), unit.begin(), unit.end());
    b.insert(b.end(), tail.begin(), tail.end());
    b.push_back(0x01);
    return b;
}

// n ApplicationData elements nested in one another (inside the root: n + 1 levels).
Bytes Nested(size_t n)
{
    Bytes b = {0x03, 0x01, 0x6A, 0x00, 0x45};
    b.insert(b.end(), n, 0x5D);
    b.insert(b.end(), n + 1, 0x01);
    return b;
}

// What a server sends is bounded before it is kept: a document nested deeper than any answer,
// or with more elements than its size allows (one per four bytes beyond 2000), is refused
// having allocated next to nothing; a real-looking answer of the same size is read whole, its
// list costing at most 24 bytes a byte of the document.
TEST(WbxmlReader, NestingAndElementCountAreBoundedByTheDocument)
{
    constexpr size_t kSize = 4u << 20;
    const Bytes serverId = {0x4D, 0x03, '1', ':', '2', 0x00, 0x01}; // <ServerId>1:2</ServerId>
    const Bytes values = SyncDocument({}, serverId, kSize, {});
    const struct {
        const char* what;
        Bytes doc;
        int32_t elements; // 0: refused
        size_t heap;      // bound of the heap's growth while it is read
    } cases[] = {
        {"32 levels", Nested(31), 32, 64 << 10},
        {"33 levels", Nested(32), 0, 64 << 10},
        {"4 MiB of nested elements", Nested(kSize / 2 - 3), 0, 1 << 20},
        {"4 MiB of empty elements", SyncDocument({}, {0x0D}, kSize, {}), 0, 1 << 20},
        {"4 MiB of elements without text", SyncDocument({}, {0x4D, 0x01}, kSize, {}), 0, 1 << 20},
        {"4 MiB of short values", values,
            static_cast<int32_t>(1 + (values.size() - 6) / serverId.size()), 24 * kSize},
    };
    for (const auto& c : cases) {
        int32_t count = -1;
        bool ok = SucceedsWithin(c.heap, [&] {
            EASXMLData* d = EASCvt_WbxmlParser(c.doc.data(), static_cast<uint32_t>(c.doc.size()));
            count = d ? d->nCount : 0;
            bool deepest = !d || d->pstElemInfo[d->nCount - 1].nDepth < 32;
            EASXML_FreeXMLData(d);
            return deepest && count == c.elements;
        });
        EXPECT_TRUE(ok) << c.what;
#ifdef WBXML_TEST_ASAN
        EXPECT_EQ(count, c.elements) << c.what;
#endif
    }
}

TEST(WbxmlReader, ElementsTheLanguageLacksAreNamedUnknownAndPassedOver)
{
    // FolderSync holding a token page 7 lacks (with text), then an empty element of code page 48,
    // then Status: libwbxml names both unknown ones "unknown" and reads on.
    Bytes bytes = {0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x7F, 0x03, 'x', 0x00, 0x01, 0x00,
        0x30, 0x05, 0x00, 0x07, 0x4C, 0x03, '1', 0x00, 0x01, 0x01};
    EASXMLData* doc = EASCvt_WbxmlParser(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->nCount, 4);
    const char* names[] = {"FolderSync", "unknown", "unknown", "Status"};
    const char* values[] = {nullptr, "x", nullptr, "1"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(doc->pstElemInfo[i].pcName, names[i]) << i;
        EXPECT_EQ(doc->pstElemInfo[i].nDepth, i == 0 ? 0 : 1) << i;
        if (values[i])
            EXPECT_STREQ(doc->pstElemInfo[i].pcValue, values[i]) << i;
        else
            EXPECT_EQ(doc->pstElemInfo[i].pcValue, nullptr) << i;
    }
    EASXML_FreeXMLData(doc);
    // A root the language lacks names no command: the body is refused.
    for (Bytes root : {Bytes{0x03, 0x01, 0x6A, 0x00, 0x00, 0x30, 0x45, 0x01},
             Bytes{0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x7F, 0x4C, 0x03, '1', 0x00, 0x01, 0x01}})
        EXPECT_EQ(EASCvt_WbxmlParser(root.data(), static_cast<uint32_t>(root.size())), nullptr);
}

TEST(WbxmlReader, StringsAndEntitiesInARowMakeOneUtf8Value)
{
    // "a", U+00E9 and U+1F600: UTF-8 C3 A9 and F0 9F 98 80.
    Bytes doc = {0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 'a', 0x00, 0x02, 0x81, 0x69, 0x02, 0x87, 0xEC,
        0x00, 0x01};
    EASXMLData* d = EASCvt_WbxmlParser(doc.data(), static_cast<uint32_t>(doc.size()));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->nCount, 1);
    EXPECT_STREQ(d->pstElemInfo[0].pcValue, "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(d->pstElemInfo[0].nValueLen, 7);
    EASXML_FreeXMLData(d);
}

TEST(WbxmlConversion, HostileEntityIsRefusedBeforeLibwbxml)
{
    // libwbxml fails an assertion (and the process) on an entity of 2^31; the conversion
    // must refuse it and go on.
    Bytes doc = {0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x4C, 0x02, 0x88, 0x80, 0x80, 0x80, 0x00,
        0x01, 0x01};
    char* xml = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(EASCvt_Wbxml2Xml(doc.data(), static_cast<uint32_t>(doc.size()), &xml, &len, 1), 2);
    EXPECT_EQ(xml, nullptr);
}

TEST(WbxmlReader, RepeatedStringTableReferencesAreBounded)
{
    // A 1000-byte string table: a few references to it are read, thousands of them in a small
    // body (a hostile server's way to make the reader allocate without limit) are refused.
    auto doc = [](int refs) {
        Bytes b = {0x03, 0x00, 0x00, 0x6A, 0x87, 0x68}; // public id in the table; table of 1000
        for (int i = 0; i < 999; ++i)
            b.push_back('x');
        b.push_back(0x00);
        b.push_back(0x45);
        for (int i = 0; i < refs; ++i) {
            b.push_back(0x83);
            b.push_back(0x00);
        }
        b.push_back(0x01);
        return b;
    };
    Bytes few = doc(3);
    EASXMLData* d = EASCvt_WbxmlParser(few.data(), static_cast<uint32_t>(few.size()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->pstElemInfo[0].nValueLen, 3 * 999);
    EASXML_FreeXMLData(d);
    Bytes many = doc(5000);
    EXPECT_EQ(EASCvt_WbxmlParser(many.data(), static_cast<uint32_t>(many.size())), nullptr);
}

TEST(WbxmlConversion, PacketLogXmlAndBackAgain)
{
    Bytes bytes = FolderSyncRequest("0");
    char* xml = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(
        EASCvt_Wbxml2Xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &xml, &len, 1), 0);
    std::string text(xml, len);
    free(xml);
    EXPECT_NE(text.find("<FolderSync xmlns=\"FolderHierarchy:\">\n <SyncKey>0</SyncKey>"),
        std::string::npos)
        << text;
    EXPECT_EQ(EASCvt_Wbxml2Xml(bytes.data(), 3, &xml, &len, 1), 2);

    const char plain[] = "<?xml version=\"1.0\"?><Ping "
                         "xmlns=\"Ping:\"><HeartbeatInterval>480</HeartbeatInterval></Ping>";
    unsigned char* wb = nullptr;
    ASSERT_EQ(EASCvt_Xml2Wbxml(plain, sizeof(plain) - 1, &wb, &len), 0);
    EASXMLData* doc = EASCvt_WbxmlParser(wb, len);
    free(wb);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->nCount, 2);
    EXPECT_STREQ(doc->pstElemInfo[0].pcName, "Ping");
    EXPECT_STREQ(doc->pstElemInfo[1].pcValue, "480");
    EASXML_FreeXMLData(doc);
    EXPECT_EQ(EASCvt_Xml2Wbxml(nullptr, 3, &wb, &len), 1);
}

TEST(XmlReader, ProvisioningDocumentWithNamespacesAndSplitText)
{
    const char xml[] = "<?xml version=\"1.0\"?>"
                       "<wap-provisioningdoc xmlns:p=\"urn:policy\">"
                       "<characteristic type=\"SecurityPolicy\"><parm name=\"4131\" "
                       "value=\"0\"/></characteristic>"
                       "<p:note>a &amp; b<![CDATA[ <c>]]></p:note>"
                       "</wap-provisioningdoc>";
    EASXMLData* doc = EASXML_ParseMsgBody(xml, sizeof(xml) - 1);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->nCount, 4);
    EXPECT_STREQ(doc->pstElemInfo[0].pcName, "wap-provisioningdoc");
    EXPECT_STREQ(doc->pstElemInfo[1].pcName, "characteristic");
    ASSERT_EQ(doc->pstElemInfo[1].nAttrCount, 1);
    EXPECT_STREQ(doc->pstElemInfo[1].pstAttr[0].pcName, "type");
    EXPECT_STREQ(doc->pstElemInfo[1].pstAttr[0].pcValue, "SecurityPolicy");
    EXPECT_EQ(doc->pstElemInfo[2].nDepth, 2);
    EXPECT_EQ(doc->pstElemInfo[2].nAttrCount, 2);
    EXPECT_STREQ(doc->pstElemInfo[3].pcName, "note");
    EXPECT_STREQ(doc->pstElemInfo[3].pcValue, "a & b <c>");
    EASXML_FreeXMLData(doc);

    const char broken[] = "<a><b></a>";
    EXPECT_EQ(EASXML_ParseMsgBody(broken, sizeof(broken) - 1), nullptr);
}

} // namespace
