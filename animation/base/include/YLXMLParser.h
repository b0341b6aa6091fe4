// A small event-driven XML parser over a byte buffer: elements, attributes, text, CDATA
// sections and the XML and document type declarations go to a callback object. Text passes
// through as bytes; only character references are converted (to UTF-8). It checks tags,
// nesting and the termination of comments, sections and declarations; it does not validate.
#pragma once

#include <cstdint>

#include "YLString.h"

struct YLMemoryManager;

class YLXMLParser {
public:
    enum : uint8_t {
        kOk = 0,
        kInvalidXMLDecl = 1,
        kInvalidCDATA = 2,
        kInvalidDOCTYPE = 3,
        kInvalidComment = 4,
        kInvalidElement = 5,
        kInvalidAttribute = 6,
        kNotEnoughMemory = 7,
        kNoEndTag = 8,
        kNotMatchedEndTag = 9,
        kUnknown = 10,
    };

    class ICallback {
    public:
        virtual ~ICallback() = default;
        // The strings belong to the parser; take a reference to keep one. `attributes` holds
        // name, value, ... ended by two nulls, or is null for a tag without attributes.
        virtual void startElement(YLString* name, YLString** attributes) = 0;
        virtual void endElement(YLString* name) = 0;
        virtual void characters(const uint8_t* text, uint32_t length) = 0;
        virtual void XMLDecl(const uint8_t* text, uint32_t length) = 0;
        virtual void doctypedecl(const uint8_t* text, uint32_t length) = 0;
        virtual void cdataBlock(const uint8_t* text, uint32_t length) = 0;
    };

    void initialize(YLMemoryManager* heap, const uint8_t* buffer, uint32_t length);
    [[nodiscard]] uint8_t parse();
    void finalize();

    const uint8_t* start = nullptr;
    const uint8_t* position = nullptr;
    const uint8_t* end = nullptr;
    ICallback* callback = nullptr;
    YLMemoryManager* heap = nullptr;
    uint8_t state = 1;
    uint8_t error = 0;
    uint16_t attributeCapacity = 0;
    YLString** attributes = nullptr;
    uint16_t nameCount = 0, nameCapacity = 0;
    YLString** names = nullptr;
    uint16_t spaceCount = 0, spaceCapacity = 0;
    uint8_t* spaces = nullptr;
    uint8_t spaceMode = 255;
    uint8_t looseEndTags = 0;
    uint8_t keepPrologText = 0;

private:
    uint32_t left() const { return static_cast<uint32_t>(end - position); }
    bool at(const char* text) const;
    int32_t _lookup(const char* bytes) const;
    void skipSpace();
    YLString* _parseNameLoose();
    YLString* _parseName();
    YLString* _parseStartTag();
    [[nodiscard]] bool _parseAttribute(uint32_t* count);
    YLString* _parseAttValue();
    YLString* _parseAttValueComplex(uint8_t quote);
    int _parsePredefinedEntities(const uint8_t* p, uint32_t* consumed) const;
    uint32_t _parseCharRef(const uint8_t* p, uint8_t* out, uint32_t* consumed) const;
    void _parseReference();
    [[nodiscard]] bool _pushName(YLString* name);
    YLString* _popName();
    [[nodiscard]] bool _pushSpace(uint8_t mode);
    void _popSpace();
    [[nodiscard]] bool skipPast(const char* terminator, uint8_t failure);
    void releaseAttributes(uint32_t count);
};
