// Fuzz target of the engine's readers of server bodies: any bytes a server may answer with are
// decoded by the WBXML reader into the element list (a document it accepts must have a
// consistent list and must also pass the packet log's conversion through libwbxml without
// stopping the process), and by the XML reader of the provisioning document.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "eas_wbxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    uint32_t len = static_cast<uint32_t>(size);
    EASXML_FreeXMLData(EASXML_ParseMsgBody(reinterpret_cast<const char*>(data), len));
    EASXMLData* doc = EASCvt_WbxmlParser(data, len);
    if (!doc)
        return 0;
    // The list is bounded by the document: 32 levels, one element per four bytes beyond 2000.
    if (doc->nCount < 1 || static_cast<uint32_t>(doc->nCount) > 2000 + len / 4)
        abort();
    for (int32_t i = 0; i < doc->nCount; ++i) {
        const EASElemInfo& e = doc->pstElemInfo[i];
        if (e.nDepth < 0 || e.nDepth >= 32
            || (i > 0 && e.nDepth > doc->pstElemInfo[i - 1].nDepth + 1))
            abort();
        // String table references may repeat text, within the reader's bound of 16 per byte.
        if (e.pcValue
            && (e.nValueLen < 0 || static_cast<uint64_t>(e.nValueLen) > 16ull * len + 4096))
            abort();
        if (e.pcName && strlen(e.pcName) == 0)
            abort();
    }
    EASXML_FreeXMLData(doc);
    char* xml = nullptr;
    uint32_t xmlLen = 0;
    (void)EASCvt_Wbxml2Xml(data, len, &xml, &xmlLen, 1);
    free(xml);
    return 0;
}
