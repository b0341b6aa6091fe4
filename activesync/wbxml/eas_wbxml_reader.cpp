// WBXML response reader: decodes an answer token by token into the flat element list every
// response parser walks (EASXMLData). Element names come from libwbxml's ActiveSync table,
// asked once through libwbxml's own converter; opaque data keeps its bytes and length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wbxml/wbxml.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "eas_platform.h"
#include "eas_wbxml.h"
#include "eas_wbxml_tokens.h"
#include "zjx/base/utf.h"

namespace {

constexpr int kPages = eas_wbxml::kTokenPages;
// Decoded text allowed per byte of a document, and beyond that.
constexpr uint32_t kTextPerByte = 16;
constexpr uint32_t kTextSlack = 4096;
// What a document may make the reader keep, so that its memory follows the bytes it came in.
// The deepest answer the engine reads (a calendar item's exception attendee in a Sync answer,
// or a search result's body) nests some twelve elements; 32 leaves room for a server's
// additions. Every element of a real answer costs several bytes of it (its token, an end or a
// text), so the list holds one element per four bytes beyond a small answer's first 2000, and
// never more than 2^20: a window of 512 calendar items with their attendees is some 50000.
// Each element costs its record and the copy of its name (some 60 bytes here, half that on the
// phone), so the list stays under 20 bytes a byte of the document and 64 MiB in all.
constexpr int32_t kMaxDepth = 32;
constexpr uint32_t kSmallAnswerElements = 2000;
constexpr uint32_t kMaxElements = 1u << 20;
uint32_t ElementBound(uint32_t len)
{
    uint32_t n = kSmallAnswerElements + len / 4;
    return n < kMaxElements ? n : kMaxElements;
}

// Name of every (page, token) of the ActiveSync language. libwbxml installs no reverse
// lookup, so each token is named by converting a one-element document with the language
// forced and reading the root element's name from the XML.
class TokenNames {
public:
    static const TokenNames& Get()
    {
        static TokenNames names;
        return names;
    }
    const std::string* Find(int page, int token) const
    {
        if (page < 0 || page >= kPages || token < 0x05 || token > 0x3F)
            return nullptr;
        const std::string& name = names_[page][token];
        return name.empty() ? nullptr : &name;
    }

private:
    TokenNames()
    {
        WBXMLConvWBXML2XML* conv = nullptr;
        if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK)
            return;
        wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
        wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_CANONICAL);
        for (int page = 0; page < kPages; ++page) {
            for (int token = 0x05; token <= 0x3F; ++token) {
                WB_UTINY doc[] = {0x03, 0x01, 0x6A, 0x00, 0x00, static_cast<WB_UTINY>(page),
                    static_cast<WB_UTINY>(token)};
                WB_UTINY* xml = nullptr;
                WB_ULONG len = 0;
                if (wbxml_conv_wbxml2xml_run(conv, doc, sizeof(doc), &xml, &len) != WBXML_OK
                    || !xml)
                    continue;
                std::string text(reinterpret_cast<char*>(xml), len);
                free(xml);
                // The root element follows the DOCTYPE declaration.
                size_t doctype = text.find("<!DOCTYPE");
                size_t close
                    = doctype == std::string::npos ? std::string::npos : text.find('>', doctype);
                size_t open
                    = close == std::string::npos ? std::string::npos : text.find('<', close);
                if (open == std::string::npos || open + 1 >= text.size())
                    continue;
                size_t start = open + 1;
                size_t end = text.find_first_of(" />", start);
                if (end == std::string::npos)
                    continue;
                std::string name = text.substr(start, end - start);
                if (name != "unknown")
                    names_[page][token] = name; // libwbxml's name for a token it lacks
            }
        }
        wbxml_conv_wbxml2xml_destroy(conv);
    }
    std::array<std::array<std::string, 64>, kPages> names_;
};

// A document is read twice: the first pass checks it and counts its elements, keeping
// nothing, so that a document over a bound is refused before anything is allocated for it; the
// second fills an element array of exactly that count (out).
struct Decoder {
    Decoder(const uint8_t* body, uint32_t len, EASElemInfo* elements, uint32_t capacity)
        : p(body),
          end(body + len),
          out(elements),
          cap(capacity),
          textBudget(uint64_t{kTextPerByte} * len + kTextSlack)
    { }
    const uint8_t* p;
    const uint8_t* end;
    EASElemInfo* out; // null in the first pass
    uint32_t cap;     // elements allowed (the bound, then the count of the first pass)
    uint32_t count = 0;
    int32_t depth = 0;
    std::vector<uint8_t> open; // whether each open element was kept (END pops it)
    // Text of the element being read: strings, entities and opaque data in a row make one value.
    std::string pendingText;
    bool hasText = false;
    const uint8_t* stringTable = nullptr;
    uint32_t stringTableLen = 0;
    int page = 0;

    // A multi-byte integer of at most 32 bits; a longer one is a damaged document.
    bool MultiByte(uint32_t* value)
    {
        uint32_t v = 0;
        for (int i = 0; i < 5; ++i) {
            if (p >= end)
                return false;
            uint8_t b = *p++;
            if (v > (UINT32_MAX >> 7))
                return false;
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                *value = v;
                return true;
            }
        }
        return false;
    }

    bool InlineString(const uint8_t** text, uint32_t* len)
    {
        const uint8_t* start = p;
        while (p < end && *p)
            ++p;
        if (p >= end)
            return false;
        *text = start;
        *len = static_cast<uint32_t>(p - start);
        ++p;
        return true;
    }

    // String table references can repeat one string many times; the decoded text of a
    // document is bounded by a multiple of its size, so that a small hostile body cannot make
    // the reader allocate without limit.
    uint64_t textBudget = 0;
    bool Text(const uint8_t* text, uint32_t len)
    {
        if (len == 0)
            return true; // an empty text is ignored
        if (len > textBudget)
            return false;
        textBudget -= len;
        if (out)
            pendingText.append(reinterpret_cast<const char*>(text), len);
        hasText = true;
        return true;
    }

    bool StartElement(int token, bool content)
    {
        // A token the language lacks (a newer element, an unknown page) is named as libwbxml
        // names it, so the rest of the answer is still read and the parsers pass it over. A
        // root the language lacks names no command: such a body is not an answer at all (taken
        // as one, a name that is no command would pass for a certificate check and the request
        // for done).
        const std::string* name = TokenNames::Get().Find(page, token);
        if (!name && count == 0)
            return false;
        if (depth >= kMaxDepth || count >= cap)
            return false; // nested or numerous beyond any answer
        if (out) {
            EASElemInfo& e = out[count];
            e = EASElemInfo{};
            e.nDepth = depth;
            e.pcName = EAS_strdup(name ? name->c_str() : "unknown"); // null when not copied
        }
        ++count;
        ++depth;
        if (content) {
            open.push_back(1);
        } else {
            EndElement();
        }
        return true;
    }

    void EndElement()
    {
        if (out && hasText && count > 0) {
            EASElemInfo& last = out[count - 1];
            uint32_t len = static_cast<uint32_t>(pendingText.size());
            char* value = static_cast<char*>(EAS_malloc(len + 1));
            if (value) {
                EAS_freemem(&last.pcValue);
                memcpy(value, pendingText.data(), len);
                last.pcValue = value;
                last.nValueLen = static_cast<int32_t>(len);
            } else {
                EAS_LOG("[EASWbxml_Interface] EASCvt_WBXMLElementEnd() : Error !!!!!!!!!! ----> "
                        "alloc Failed !!!!!!");
            }
        }
        pendingText.clear();
        hasText = false;
        --depth;
    }

    bool Header()
    {
        if (end - p < 4)
            return false;
        ++p; // version
        uint32_t publicId;
        if (!MultiByte(&publicId))
            return false;
        if (publicId == 0) {
            uint32_t index;
            if (!MultiByte(&index))
                return false;
        }
        uint32_t charset;
        if (!MultiByte(&charset))
            return false;
        if (!MultiByte(&stringTableLen))
            return false;
        if (stringTableLen > static_cast<uint32_t>(end - p))
            return false;
        stringTable = p;
        p += stringTableLen;
        return true;
    }

    bool Body()
    {
        bool sawRoot = false;
        while (p < end) {
            uint8_t b = *p++;
            switch (b) {
            case 0x00: { // SWITCH_PAGE
                if (p >= end)
                    return false;
                page = *p++;
                break;
            }
            case 0x01: // END
                if (open.empty())
                    return false;
                open.pop_back();
                EndElement();
                break;
            case 0x02: { // ENTITY: a character by its code
                uint32_t code;
                if (!MultiByte(&code))
                    return false;
                // Only Unicode characters: a code beyond them (or a lone surrogate) is refused.
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return false;
                std::string character = EncodeUtf8(code);
                if (!Text(reinterpret_cast<const uint8_t*>(character.data()),
                        static_cast<uint32_t>(character.size())))
                    return false;
                break;
            }
            case 0x03: { // STR_I
                const uint8_t* text;
                uint32_t len;
                if (!InlineString(&text, &len))
                    return false;
                if (!Text(text, len))
                    return false;
                break;
            }
            case 0x83: { // STR_T
                uint32_t offset;
                if (!MultiByte(&offset) || offset >= stringTableLen)
                    return false;
                const uint8_t* text = stringTable + offset;
                uint32_t len = static_cast<uint32_t>(
                    strnlen(reinterpret_cast<const char*>(text), stringTableLen - offset));
                if (!Text(text, len))
                    return false;
                break;
            }
            case 0xC3: { // OPAQUE: bytes of any value, zero bytes included
                uint32_t len;
                if (!MultiByte(&len) || len > static_cast<uint32_t>(end - p))
                    return false;
                if (!Text(p, len))
                    return false;
                p += len;
                break;
            }
            default: {
                int token = b & 0x3F;
                if ((b & 0x80) || token < 0x05)
                    return false; // attributes, literals, extensions, PI
                if (sawRoot && open.empty())
                    return false; // a second root
                sawRoot = true;
                if (!StartElement(token, (b & 0x40) != 0))
                    return false;
                break;
            }
            }
        }
        return sawRoot && open.empty();
    }

    // One Unicode scalar value (surrogates are refused before) through the shared conversion.
    static std::string EncodeUtf8(uint32_t c)
    {
        std::u16string units;
        if (c >= 0x10000) {
            c -= 0x10000;
            units = {static_cast<char16_t>(0xD800 | (c >> 10)),
                static_cast<char16_t>(0xDC00 | (c & 0x3FF))};
        } else {
            units = {static_cast<char16_t>(c)};
        }
        return zjx::utf16_to_utf8(units);
    }
};

void FreeElements(EASElemInfo* elements, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        EAS_freemem(&elements[i].pcName);
        EAS_freemem(&elements[i].pcValue);
    }
}

} // namespace

EASXMLData* EASCvt_WbxmlParser(const unsigned char* body, uint32_t len)
{
    if (!body || len == 0)
        return nullptr;
    Decoder check(body, len, nullptr, ElementBound(len));
    if (!check.Header() || !check.Body()) {
        EAS_LOG("wbxml2xml convertion failed - WBXML Parser Error: %s", "invalid or unknown WBXML");
        return nullptr;
    }
    EASXMLData* doc = static_cast<EASXMLData*>(EAS_malloc(sizeof(EASXMLData)));
    if (!doc)
        return nullptr;
    uint32_t n = check.count;
    doc->pstElemInfo
        = static_cast<EASElemInfo*>(EAS_malloc(static_cast<uint32_t>(sizeof(EASElemInfo) * n)));
    if (!doc->pstElemInfo) {
        EAS_free(doc);
        return nullptr;
    }
    Decoder d(body, len, doc->pstElemInfo, n);
    if (!d.Header() || !d.Body() || d.count != n) {
        FreeElements(doc->pstElemInfo, d.count);
        EAS_freemem(&doc->pstElemInfo);
        EAS_free(doc);
        return nullptr;
    }
    doc->nCount = static_cast<int32_t>(n);
    doc->nDepth = 0;
    return doc;
}

void EASXML_FreeXMLData(EASXMLData* doc)
{
    if (!doc)
        return;
    for (int32_t i = 0; doc->pstElemInfo && i < doc->nCount; ++i) {
        EASElemInfo& e = doc->pstElemInfo[i];
        EAS_freemem(&e.pcName);
        EAS_freemem(&e.pcValue);
        for (int32_t a = 0; e.pstAttr && a < e.nAttrCount; ++a) {
            EAS_freemem(&e.pstAttr[a].pcName);
            EAS_freemem(&e.pstAttr[a].pcValue);
        }
        EAS_freemem(&e.pstAttr);
    }
    EAS_freemem(&doc->pstElemInfo);
    EAS_free(doc);
}

int EASCvt_Wbxml2Xml(
    const unsigned char* wbxml, uint32_t len, char** ppXml, uint32_t* pulLen, int bIndent)
{
    if (!wbxml || len == 0 || !ppXml)
        return 2;
    // libwbxml stops the process on some damaged input (an entity of 2^31 or more fails an
    // assertion), and the bodies converted here come from the server: only a document this
    // engine's own reader accepts is handed over.
    EASXMLData* check = EASCvt_WbxmlParser(wbxml, len);
    if (!check) {
        EAS_LOG("wbxml2xml convertion refused - the body is not a valid ActiveSync document");
        return 2;
    }
    EASXML_FreeXMLData(check);
    WBXMLConvWBXML2XML* conv = nullptr;
    if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK)
        return 2;
    if (bIndent) {
        wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_INDENT);
        wbxml_conv_wbxml2xml_set_indent(conv, 1);
        wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
    } else {
        wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_CANONICAL);
    }
    WB_UTINY* xml = nullptr;
    WB_ULONG xmlLen = 0;
    WBXMLError rc
        = wbxml_conv_wbxml2xml_run(conv, const_cast<WB_UTINY*>(wbxml), len, &xml, &xmlLen);
    wbxml_conv_wbxml2xml_destroy(conv);
    if (rc != WBXML_OK || !xml) {
        EAS_LOG("wbxml2xml convertion failed - WBXML Parser Error: %s",
            reinterpret_cast<const char*>(wbxml_errors_string(rc)));
        return 2;
    }
    *ppXml = reinterpret_cast<char*>(xml);
    if (pulLen)
        *pulLen = static_cast<uint32_t>(xmlLen);
    return 0;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int EASCvt_Xml2Wbxml(const char* xml, uint32_t len, unsigned char** ppWbxml, uint32_t* pulLen)
{
    if (!xml || len == 0 || !ppWbxml || !pulLen)
        return 1;
    std::string text(xml, len);
    // A document without DOCTYPE is taken as an ActiveSync document.
    if (text.find("<!DOCTYPE") == std::string::npos) {
        static const char kDoctype[] = "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD "
                                       "ActiveSync//EN\" \"http://www.microsoft.com/\">";
        size_t at = 0;
        if (text.compare(0, 5, "<?xml") == 0) {
            size_t close = text.find("?>");
            at = close == std::string::npos ? 0 : close + 2;
        }
        text.insert(at, kDoctype);
    }
    WBXMLConvXML2WBXML* conv = nullptr;
    if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK)
        return 2;
    wbxml_conv_xml2wbxml_set_version(conv, WBXML_VERSION_13);
    WB_UTINY* out = nullptr;
    WB_ULONG outLen = 0;
    WBXMLError rc = wbxml_conv_xml2wbxml_run(conv, reinterpret_cast<WB_UTINY*>(text.data()),
        static_cast<WB_ULONG>(text.size()), &out, &outLen);
    wbxml_conv_xml2wbxml_destroy(conv);
    if (rc != WBXML_OK || !out)
        return 2;
    *ppWbxml = out;
    *pulLen = static_cast<uint32_t>(outLen);
    return 0;
}

const std::string* eas_wbxml::TokenName(int page, int token)
{
    return TokenNames::Get().Find(page, token);
}
