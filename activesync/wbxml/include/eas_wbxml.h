// WBXML request writer and response reader of the ActiveSync engine: request documents are
// written token by token with the ActiveSync code pages (tag entries come from libwbxml's
// ActiveSync table); answers become a flat element list; WBXML turns into XML for the packet
// log; the XML provisioning document of protocol 2.5 is read with expat.
#pragma once

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

// One entry of libwbxml's ActiveSync tag table: XML name, code page and token.
typedef struct EASTagEntry {
    const unsigned char* xmlName;
    unsigned char wbxmlCodePage;
    unsigned char wbxmlToken;
} EASTagEntry;

// Looks a tag up as "Namespace:Element" (e.g. "FolderHierarchy:FolderSync"), or by the element
// name alone (first entry of that name wins). Null when unknown. The entry lives as long as
// the process.
const EASTagEntry* EASCvt_GetTag(const char* pcName);
// Code page of a namespace name ("AirSync" -> 0 ... "ItemOperations" -> 20), or -1.
[[nodiscard]] int EASCvt_GetCodePage(const char* pcNamespace);

// A request document being built; opaque to callers.
typedef struct EASWbxmlDoc EASWbxmlDoc;

EASWbxmlDoc* EASCvt_BuildWbxml_Init(void);
EASWbxmlDoc* EASCvt_Start(EASWbxmlDoc* doc, const EASTagEntry* tag);
EASWbxmlDoc* EASCvt_Start_Null(EASWbxmlDoc* doc, const EASTagEntry* tag);
EASWbxmlDoc* EASCvt_Value(EASWbxmlDoc* doc, const char* text);
// Writes raw bytes as OPAQUE data (for values that are not text).
EASWbxmlDoc* EASCvt_Opaque(EASWbxmlDoc* doc, const void* data, uint32_t len);
EASWbxmlDoc* EASCvt_End(EASWbxmlDoc* doc, const EASTagEntry* tag);
// 0 with the finished bytes (caller frees them with free()) or 2; always destroys doc.
[[nodiscard]] int EASCvt_BuildWbxml(EASWbxmlDoc* doc, unsigned char** ppOut, uint32_t* pulLen);
void EASCvt_BuildWbxml_Freemem(EASWbxmlDoc** ppDoc);

// One element of a parsed document, in document order.
typedef struct EASElemAttr {
    char* pcName;
    char* pcValue;
} EASElemAttr;

typedef struct EASElemInfo {
    int32_t nDepth;
    char* pcName;
    char* pcValue;
    int32_t nAttrCount;
    EASElemAttr* pstAttr;
    int32_t nValueLen;
} EASElemInfo;

typedef struct EASXMLData {
    int32_t nDepth;
    int32_t nCount;
    EASElemInfo* pstElemInfo;
} EASXMLData;

EASXMLData* EASCvt_WbxmlParser(const unsigned char* body, uint32_t len);
EASXMLData* EASXML_ParseMsgBody(const char* xml, uint32_t len);
void EASXML_FreeXMLData(EASXMLData* doc);

// WBXML to XML text (caller frees with free()); 0 or 2.
[[nodiscard]] int EASCvt_Wbxml2Xml(
    const unsigned char* wbxml, uint32_t len, char** ppXml, uint32_t* pulLen, int bIndent);
// XML to WBXML (caller frees with free()); 0, 2, or 1 for missing arguments.
[[nodiscard]] int EASCvt_Xml2Wbxml(
    const char* xml, uint32_t len, unsigned char** ppWbxml, uint32_t* pulLen);

#ifdef __cplusplus
}

// The element list as the answer handlers walk it: whether element i exists and has this name,
// and its value (null when the element does not exist or its value is empty).
namespace eas_xml {
inline bool Is(const EASXMLData* d, int32_t i, const char* name)
{
    return d && i >= 0 && i < d->nCount && d->pstElemInfo[i].pcName
        && strcmp(d->pstElemInfo[i].pcName, name) == 0;
}
inline const char* Value(const EASXMLData* d, int32_t i)
{
    if (!d || i < 0 || i >= d->nCount)
        return nullptr;
    const char* v = d->pstElemInfo[i].pcValue;
    return v && v[0] ? v : nullptr;
}
} // namespace eas_xml
#endif
