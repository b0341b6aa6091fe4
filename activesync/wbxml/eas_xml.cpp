// XML reader for the provisioning document of protocol 2.5: expat with namespace processing
// turns the text into the same flat element list as the WBXML reader (names without their
// namespace, attributes copied, split character data joined).
#include <expat.h>
#include <string.h>

#include <vector>

#include "eas_platform.h"
#include "eas_wbxml.h"

namespace {

struct XmlReader {
    EASXMLData* doc = nullptr;
    std::vector<EASElemInfo> elements;
    char* pcElementValue = nullptr; // pending character data
    uint32_t valueLen = 0;
    bool failed = false;
};

void OnStart(void* user, const XML_Char* name, const XML_Char** attrs)
{
    auto* r = static_cast<XmlReader*>(user);
    const char* bar = strchr(name, '|');
    EASElemInfo e{};
    e.nDepth = r->doc->nDepth;
    e.pcName = EAS_strdup(bar ? bar + 1 : name);
    int32_t count = 0;
    while (attrs[2 * count])
        ++count;
    if (count) {
        e.pstAttr = static_cast<EASElemAttr*>(
            EAS_malloc(static_cast<uint32_t>(sizeof(EASElemAttr) * count)));
        if (e.pstAttr) {
            for (int32_t i = 0; i < count; ++i) {
                e.pstAttr[i].pcName = EAS_strdup(attrs[2 * i]);
                e.pstAttr[i].pcValue = EAS_strdup(attrs[2 * i + 1]);
            }
            e.nAttrCount = count;
        }
    }
    r->elements.push_back(e);
    ++r->doc->nDepth;
}

void OnText(void* user, const XML_Char* text, int len)
{
    auto* r = static_cast<XmlReader*>(user);
    if (len <= 0)
        return;
    char* joined = static_cast<char*>(EAS_reallocEX(
        r->pcElementValue, r->valueLen, r->valueLen + static_cast<uint32_t>(len) + 1));
    if (!joined)
        return; // no memory: this piece is dropped, the text so far is kept
    memcpy(joined + r->valueLen, text, static_cast<size_t>(len));
    r->pcElementValue = joined;
    r->valueLen += static_cast<uint32_t>(len);
}

void OnEnd(void* user, const XML_Char* /*name*/)
{
    auto* r = static_cast<XmlReader*>(user);
    if (r->pcElementValue && !r->elements.empty() && !r->elements.back().pcValue) {
        r->elements.back().pcValue = r->pcElementValue;
        r->elements.back().nValueLen = static_cast<int32_t>(r->valueLen);
        r->pcElementValue = nullptr;
    }
    EAS_freemem(&r->pcElementValue);
    r->valueLen = 0;
    --r->doc->nDepth;
}

} // namespace

EASXMLData* EASXML_ParseMsgBody(const char* xml, uint32_t len)
{
    if (!xml || len == 0)
        return nullptr;
    EASXMLData* doc = static_cast<EASXMLData*>(EAS_malloc(sizeof(EASXMLData)));
    if (!doc)
        return nullptr;
    XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
    if (!parser) {
        EAS_free(doc);
        return nullptr;
    }
    XmlReader reader;
    reader.doc = doc;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    bool ok = XML_Parse(parser, xml, static_cast<int>(len), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    EAS_freemem(&reader.pcElementValue);
    doc->nCount = static_cast<int32_t>(reader.elements.size());
    doc->pstElemInfo = static_cast<EASElemInfo*>(EAS_malloc(static_cast<uint32_t>(
        sizeof(EASElemInfo) * (reader.elements.empty() ? 1 : reader.elements.size()))));
    if (doc->pstElemInfo && !reader.elements.empty())
        memcpy(
            doc->pstElemInfo, reader.elements.data(), sizeof(EASElemInfo) * reader.elements.size());
    if (!doc->pstElemInfo) {
        doc->nCount = 0;
        ok = false;
        // the elements' strings are released below through a temporary record
        EASXMLData tmp{0, static_cast<int32_t>(reader.elements.size()), reader.elements.data()};
        for (int32_t i = 0; i < tmp.nCount; ++i) {
            EAS_freemem(&tmp.pstElemInfo[i].pcName);
            EAS_freemem(&tmp.pstElemInfo[i].pcValue);
            for (int32_t a = 0; a < tmp.pstElemInfo[i].nAttrCount; ++a) {
                EAS_freemem(&tmp.pstElemInfo[i].pstAttr[a].pcName);
                EAS_freemem(&tmp.pstElemInfo[i].pstAttr[a].pcValue);
            }
            EAS_freemem(&tmp.pstElemInfo[i].pstAttr);
        }
    }
    if (!ok) {
        EASXML_FreeXMLData(doc);
        return nullptr;
    }
    doc->nDepth = 0;
    return doc;
}
