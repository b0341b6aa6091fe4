// WBXML request writer: tags come from libwbxml's ActiveSync table (page and token), found
// through an index by name built once at start-up, and the document is written token by
// token: header 03 01 6A 00, SWITCH_PAGE when the page changes, tokens with the content bit,
// inline strings, END.
#include <stdlib.h>
#include <string.h>
#include <wbxml/wbxml.h>

#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eas_platform.h"
#include "eas_wbxml.h"
#include "eas_wbxml_tokens.h"

// libwbxml exports its language tables without installing their header; these two lookups
// and the tag entry's layout (XML name, code page, token) are all the writer relies on.
extern "C" {
struct WBXMLLangEntry_s;
const struct WBXMLLangEntry_s* wbxml_tables_get_table(WBXMLLanguage lang);
const EASTagEntry* wbxml_tables_get_tag_from_xml(
    const struct WBXMLLangEntry_s* table, int cp, const unsigned char* name);
}

namespace {

const char* const kNamespaces[] = {"AirSync", "Contacts", "Email", "AirNotify", "Cal", "Move",
    "ItemEstimate", "FolderHierarchy", "MeetingResponse", "Tasks", "ResolveRecipients",
    "ValidateCert", "Contacts2", "Ping", "Provision", "Search", "Gal", "AirSyncBase", "Settings",
    "DocumentLibrary", "ItemOperations"};

constexpr uint8_t kSwitchPage = 0x00;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kStrI = 0x03;
constexpr uint8_t kOpaque = 0xC3;
constexpr uint8_t kContentBit = 0x40;

} // namespace

struct EASWbxmlDoc {
    std::vector<uint8_t> bytes; // the header and body written so far
    int page = 0;
    int openElements = 0;
    bool failed = false;
};

int EASCvt_GetCodePage(const char* pcNamespace)
{
    if (!pcNamespace)
        return -1;
    for (size_t i = 0; i < sizeof(kNamespaces) / sizeof(kNamespaces[0]); ++i) {
        if (strcmp(kNamespaces[i], pcNamespace) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

const struct WBXMLLangEntry_s* ActiveSyncTable()
{
    static const struct WBXMLLangEntry_s* table = wbxml_tables_get_table(WBXML_LANG_ACTIVESYNC);
    return table;
}

// The lookup as libwbxml answers it: "Namespace:Element" on the namespace's page, a bare or
// unknown-namespace name by the element name alone on any page (first entry wins).
const EASTagEntry* LookUpInTable(const char* pcName)
{
    const struct WBXMLLangEntry_s* table = ActiveSyncTable();
    if (!table)
        return nullptr;
    const char* colon = strchr(pcName, ':');
    int page = -1;
    const char* local = pcName;
    if (colon) {
        std::string ns(pcName, static_cast<size_t>(colon - pcName));
        page = EASCvt_GetCodePage(ns.c_str());
        local = colon + 1; // an unknown namespace is looked up by its local name alone
    }
    return wbxml_tables_get_tag_from_xml(
        table, page, reinterpret_cast<const unsigned char*>(local));
}

// Every name the language has, as "Namespace:Element" and as the bare element name, with
// the entry libwbxml's own lookup gives for it, built once: a request then finds each tag
// by one hash lookup instead of a scan of the whole table. A name outside the index (an
// unknown one) still goes to libwbxml, so the answer is always libwbxml's.
class TagIndex {
public:
    static const TagIndex& Get()
    {
        static const TagIndex index;
        return index;
    }
    bool Find(std::string_view name, const EASTagEntry** entry) const
    {
        auto it = entries_.find(name);
        if (it == entries_.end())
            return false;
        *entry = it->second;
        return true;
    }

private:
    TagIndex()
    {
        if (!ActiveSyncTable())
            return;
        for (int page = 0; page < eas_wbxml::kTokenPages; ++page) {
            for (int token = eas_wbxml::kFirstToken; token <= eas_wbxml::kLastToken; ++token) {
                const std::string* name = eas_wbxml::TokenName(page, token);
                if (!name)
                    continue;
                Add(*name);
                if (page < static_cast<int>(sizeof(kNamespaces) / sizeof(kNamespaces[0])))
                    Add(std::string(kNamespaces[page]) + ":" + *name);
            }
        }
    }
    void Add(std::string name)
    {
        if (entries_.count(name))
            return;
        const std::string& key = keys_.emplace_back(std::move(name));
        entries_.emplace(key, LookUpInTable(key.c_str()));
    }
    std::deque<std::string> keys_; // the index's keys point into these
    std::unordered_map<std::string_view, const EASTagEntry*> entries_;
};

} // namespace

const EASTagEntry* EASCvt_GetTag(const char* pcName)
{
    if (!pcName)
        return nullptr;
    const EASTagEntry* entry = nullptr;
    if (TagIndex::Get().Find(pcName, &entry))
        return entry;
    return LookUpInTable(pcName);
}

EASWbxmlDoc* EASCvt_BuildWbxml_Init(void)
{
    EASWbxmlDoc* doc = new (std::nothrow) EASWbxmlDoc();
    if (!doc)
        return nullptr;
    doc->bytes = {0x03, 0x01, 0x6A, 0x00};
    return doc;
}

namespace {

void WriteTag(EASWbxmlDoc* doc, const EASTagEntry* tag, bool content)
{
    if (!tag) {
        doc->failed = true;
        return;
    }
    if (tag->wbxmlCodePage != doc->page) {
        doc->bytes.push_back(kSwitchPage);
        doc->bytes.push_back(tag->wbxmlCodePage);
        doc->page = tag->wbxmlCodePage;
    }
    doc->bytes.push_back(static_cast<uint8_t>(tag->wbxmlToken | (content ? kContentBit : 0)));
}

void WriteMultiByte(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1)
        out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

} // namespace

EASWbxmlDoc* EASCvt_Start(EASWbxmlDoc* doc, const EASTagEntry* tag)
{
    if (!doc)
        return nullptr;
    WriteTag(doc, tag, true);
    ++doc->openElements;
    return doc;
}

EASWbxmlDoc* EASCvt_Start_Null(EASWbxmlDoc* doc, const EASTagEntry* tag)
{
    if (!doc)
        return nullptr;
    WriteTag(doc, tag, false);
    return doc;
}

EASWbxmlDoc* EASCvt_Value(EASWbxmlDoc* doc, const char* text)
{
    if (!doc)
        return nullptr;
    if (!text)
        return doc;
    doc->bytes.push_back(kStrI);
    doc->bytes.insert(doc->bytes.end(), text, text + strlen(text));
    doc->bytes.push_back(0x00);
    return doc;
}

EASWbxmlDoc* EASCvt_Opaque(EASWbxmlDoc* doc, const void* data, uint32_t len)
{
    if (!doc)
        return nullptr;
    if (!data && len) {
        doc->failed = true;
        return doc;
    }
    doc->bytes.push_back(kOpaque);
    WriteMultiByte(doc->bytes, len);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    doc->bytes.insert(doc->bytes.end(), p, p + len);
    return doc;
}

EASWbxmlDoc* EASCvt_End(EASWbxmlDoc* doc, const EASTagEntry* /*tag*/)
{
    if (!doc)
        return nullptr;
    if (doc->openElements == 0) {
        doc->failed = true; // an END without an open element would corrupt the document
        return doc;
    }
    --doc->openElements;
    doc->bytes.push_back(kEnd);
    return doc;
}

int EASCvt_BuildWbxml(EASWbxmlDoc* doc, unsigned char** ppOut, uint32_t* pulLen)
{
    if (!doc)
        return 2;
    int rc = 2;
    if (ppOut && pulLen && !doc->failed && doc->openElements == 0 && doc->bytes.size() > 4) {
        unsigned char* out = static_cast<unsigned char*>(malloc(doc->bytes.size()));
        if (out) {
            memcpy(out, doc->bytes.data(), doc->bytes.size());
            *ppOut = out;
            *pulLen = static_cast<uint32_t>(doc->bytes.size());
            rc = 0;
        }
    }
    delete doc;
    return rc;
}

void EASCvt_BuildWbxml_Freemem(EASWbxmlDoc** ppDoc)
{
    if (!ppDoc || !*ppDoc)
        return;
    delete *ppDoc;
    *ppDoc = nullptr;
}
