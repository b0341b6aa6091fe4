// The XML parser's states, tags, attributes and references.
#include "YLXMLParser.h"

#include <cstring>

#include "YLMemoryManager.h"
#include "zjx/base/hex.h"

namespace {

// Exact, case-sensitive comparison by stored length and bytes, so zero bytes inside a name count.
bool sameName(const YLString* a, const YLString* b)
{
    return YLString_length(a) == YLString_length(b)
        && std::memcmp(YLString_text(a), YLString_text(b), YLString_length(a)) == 0;
}

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up pass, so UTF-8 names stay whole. The first byte has no rule of its own, and a
// name may begin with a digit.
bool isNameByte(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '-' || c == '_' || c == ':' || c >= 0x80;
}
// Kept: zjx/base/utf.h writes U+10000 and above as four bytes (or by the size of the low unit);
// a reference here is three bytes of its low 16 bits, like every value from U+0800.
uint32_t utf8(uint32_t v, uint8_t* out)
{
    if (v < 0x80) {
        out[0] = static_cast<uint8_t>(v);
        return 1;
    }
    // U+00E9 takes this path and becomes C3 A9.
    if (v < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | v >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        return 2;
    }
    // Higher bits are dropped here: U+1F600 turns into F600 and is written as EF 98 80.
    v &= 0xFFFF;
    out[0] = static_cast<uint8_t>(0xE0 | v >> 12);
    out[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 3;
}

} // namespace

// Resets all members to their defaults, so callback and the options have to be set after this
// call. The buffer is not copied and must stay valid while parsing. Arrays from an earlier run are
// not freed here; finalize does that.
void YLXMLParser::initialize(YLMemoryManager* h, const uint8_t* buffer, uint32_t length)
{
    *this = YLXMLParser{};
    heap = h;
    start = position = buffer;
    end = buffer + length;
}

// Releases the three arrays and the names of elements still open, as after a parse that stopped on
// an error. Attribute strings need no release, because _parseStartTag drops them before it
// returns.
void YLXMLParser::finalize()
{
    if (spaces != nullptr)
        YLMemoryManager::free(spaces);
    spaces = nullptr;
    spaceCount = spaceCapacity = 0;
    for (uint16_t i = 0; i < nameCount; ++i)
        YLString_unref(names[i]);
    if (names != nullptr)
        YLMemoryManager::free(names);
    names = nullptr;
    nameCount = nameCapacity = 0;
    if (attributes != nullptr)
        YLMemoryManager::free(attributes);
    attributes = nullptr;
    attributeCapacity = 0;
}

// Tests for text at the current position without moving. The length is checked first, since the
// input has an end but no terminator.
bool YLXMLParser::at(const char* text) const
{
    const size_t n = std::strlen(text);
    return left() >= n && std::memcmp(position, text, n) == 0;
}

// Returns the distance from position to the first match, or -1. It searches the whole rest of the
// input and does not move.
int32_t YLXMLParser::_lookup(const char* bytes) const
{
    const size_t n = std::strlen(bytes);
    for (const uint8_t* p = position; p + n <= end; ++p)
        if (std::memcmp(p, bytes, n) == 0)
            return static_cast<int32_t>(p - position);
    return -1;
}

void YLXMLParser::skipSpace()
{
    while (position < end && isSpace(*position))
        ++position;
}

// Moves behind the terminator, or sets error and stays put, which ends the loop in parse. At
// "<?pi?>x" the match is at 4, so position advances by 6 to the 'x'.
bool YLXMLParser::skipPast(const char* terminator, uint8_t failure)
{
    const int32_t d = _lookup(terminator);
    if (d < 0) {
        error = failure;
        return false;
    }
    position += d + static_cast<int32_t>(std::strlen(terminator));
    return true;
}

// Takes bytes up to '>', '/', a space or the end. Null with error still 0 means there was no name;
// null with error set means memory ran out. Callers tell the two apart by that.
YLString* YLXMLParser::_parseNameLoose()
{
    const uint8_t* p = position;
    while (p < end && *p != '>' && *p != '/' && !isSpace(*p))
        ++p;
    if (p == position)
        return nullptr;
    YLString* s = YLString_newN(position, static_cast<uint32_t>(p - position), heap);
    if (s == nullptr)
        error = kNotEnoughMemory;
    position = p;
    return s;
}

// The version for attribute names: it stops at any byte that isNameByte refuses, such as '='. Null
// has the same two meanings as in _parseNameLoose.
YLString* YLXMLParser::_parseName()
{
    const uint8_t* p = position;
    while (p < end && isNameByte(*p))
        ++p;
    if (p == position)
        return nullptr;
    YLString* s = YLString_newN(position, static_cast<uint32_t>(p - position), heap);
    if (s == nullptr)
        error = kNotEnoughMemory;
    position = p;
    return s;
}

// Returns the character for a named entity at p, or -1 with *consumed left untouched. The
// non-breaking space entity becomes an ordinary space.
int YLXMLParser::_parsePredefinedEntities(const uint8_t* p, uint32_t* consumed) const
{
    static const struct {
        const char* text;
        char value;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''},
        {"&quot;", '"'}, {"&nbsp;", ' '}};
    for (const auto& e : kEntities) {
        const size_t n = std::strlen(e.text);
        if (static_cast<size_t>(end - p) >= n && std::memcmp(p, e.text, n) == 0) {
            *consumed = static_cast<uint32_t>(n);
            return e.value;
        }
    }
    return -1;
}

uint32_t YLXMLParser::_parseCharRef(const uint8_t* p, uint8_t* out, uint32_t* consumed) const
{
    // p at "&#"; the reference runs to the next ';'.
    const uint8_t* q = p + 2;
    // Only a small 'x' marks hexadecimal; a capital one counts as a bad digit.
    const bool hex = q < end && *q == 'x';
    if (hex)
        ++q;
    uint32_t value = 0;
    bool digits = false, bad = false;
    for (; q < end && *q != ';'; ++q) {
        const int d = hex ? zjx::hex_value(*q) : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
        if (d < 0) {
            bad = true;
            continue;
        }
        // A digit that would take the value past 0x10FFFF is left out. This also keeps the
        // multiplication within 32 bits.
        const uint32_t next = value * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
        if (next <= 0x10FFFF)
            value = next;
        digits = true;
    }
    *consumed = static_cast<uint32_t>((q < end ? q + 1 : q) - p);
    // A reference with no digits or with a foreign character yields one zero byte, and it is still
    // consumed up to its ';'.
    if (!digits || bad)
        value = 0;
    return utf8(value, out);
}

// Reports the reference at position as characters and steps over it. An unknown name yields just
// the '&'; what follows it is read as text on the next pass. At least one byte is consumed, so
// parse always moves on.
void YLXMLParser::_parseReference()
{
    uint32_t consumed = 0;
    const int entity = _parsePredefinedEntities(position, &consumed);
    if (entity >= 0) {
        const uint8_t byte = static_cast<uint8_t>(entity);
        if (callback != nullptr)
            callback->characters(&byte, 1);
        position += consumed;
        return;
    }
    if (left() >= 2 && position[1] == '#') {
        uint8_t bytes[4];
        const uint32_t n = _parseCharRef(position, bytes, &consumed);
        if (callback != nullptr)
            callback->characters(bytes, n);
        position += consumed;
        return;
    }
    const uint8_t amp = '&';
    if (callback != nullptr)
        callback->characters(&amp, 1);
    ++position;
}

// Decodes a quoted value that holds a reference. It starts again just after the opening quote and
// collects the bytes in a builder. The caller owns the result, and each failure path releases the
// partial string and sets error.
YLString* YLXMLParser::_parseAttValueComplex(uint8_t quote)
{
    YLStringBuilder b{heap, YLString_newAllocN(0, heap), 0};
    if (b.string == nullptr) {
        error = kNotEnoughMemory;
        return nullptr;
    }
    while (position < end && *position != quote) {
        const uint8_t c = *position;
        // A raw '<' or zero byte is refused in a value.
        if (c == '<' || c == 0) {
            YLString_unref(b.string);
            error = kInvalidAttribute;
            return nullptr;
        }
        uint8_t bytes[4];
        uint32_t n = 1, consumed = 1;
        bytes[0] = c;
        if (c == '&') {
            // A known entity or a numeric reference becomes its character. Any other '&' is kept
            // as a plain byte, with n and consumed both 1.
            const int entity = _parsePredefinedEntities(position, &consumed);
            if (entity >= 0)
                bytes[0] = static_cast<uint8_t>(entity);
            else if (left() >= 2 && position[1] == '#' && _lookup(";") > 0)
                n = _parseCharRef(position, bytes, &consumed);
            else
                consumed = 1;
        }
        if (!b.addNativeN(bytes, n)) {
            YLString_unref(b.string);
            error = kNotEnoughMemory;
            return nullptr;
        }
        position += consumed;
    }
    // The input ended before the closing quote.
    if (position >= end) {
        YLString_unref(b.string);
        error = kInvalidAttribute;
        return nullptr;
    }
    ++position; // closing quote
    return b.string;
}

// Returns a new string, or null with error set. A quoted value without '&' or '<' is copied in one
// piece; the others go to _parseAttValueComplex, which decodes or refuses them. An empty quoted
// value is an empty string, not an error.
YLString* YLXMLParser::_parseAttValue()
{
    if (position >= end) {
        error = kInvalidAttribute;
        return nullptr;
    }
    const uint8_t quote = *position;
    if (quote == '"' || quote == '\'') {
        ++position;
        const uint8_t* p = position;
        while (p < end && *p != quote && *p != '&' && *p != '<')
            ++p;
        if (p >= end) {
            error = kInvalidAttribute;
            return nullptr;
        }
        if (*p == quote) {
            YLString* s = YLString_newN(position, static_cast<uint32_t>(p - position), heap);
            if (s == nullptr)
                error = kNotEnoughMemory;
            position = p + 1;
            return s;
        }
        return _parseAttValueComplex(quote);
    }
    const uint8_t* p = position;
    // An unquoted value ends only at a space or '>', and it must have at least one byte.
    while (p < end && *p != ' ' && *p != '>')
        ++p;
    if (p == position) {
        error = kInvalidAttribute;
        return nullptr;
    }
    YLString* s = YLString_newN(position, static_cast<uint32_t>(p - position), heap);
    if (s == nullptr)
        error = kNotEnoughMemory;
    position = p;
    return s;
}

// Reads one name and value and appends them to attributes. *count counts slots, not pairs, so it
// grows by 2. False may come with error still 0 when no name was found; _parseStartTag then sets
// the code.
bool YLXMLParser::_parseAttribute(uint32_t* count)
{
    YLString* name = _parseName();
    if (name == nullptr)
        return false;
    skipSpace();
    if (position >= end || *position != '=') {
        YLString_unref(name);
        error = kInvalidElement;
        return false;
    }
    ++position;
    skipSpace();
    YLString* value = _parseAttValue();
    if (value == nullptr) {
        YLString_unref(name);
        return false;
    }
    // The mode is 0 for "default", 1 for "preserve" and 255 for anything else. parse pushes it
    // once the start tag is complete.
    if (YLString_equalNative(name, "xml:space"))
        spaceMode = YLString_equalNative(value, "default") ? 0
            : YLString_equalNative(value, "preserve")      ? 1
                                                           : 255;
    // Names sit in the even slots, hence the step of 2. A repeated name is not an error, but its
    // pair is released.
    for (uint32_t i = 0; i < *count; i += 2) {
        if (YLString_length(attributes[i]) == YLString_length(name)
            && std::memcmp(YLString_text(attributes[i]), YLString_text(name), YLString_length(name))
                == 0) {
            YLString_unref(name);
            YLString_unref(value);
            return true; // the first one counts
        }
    }
    // Four slots must be free: name, value and the two closing nulls. With 12 slots five pairs
    // fit; at count 10 the test is 13 >= 12 and the array doubles.
    if (attributeCapacity == 0 || *count + 3 >= attributeCapacity) {
        const uint32_t want = attributeCapacity == 0 ? 12u : attributeCapacity * 2u;
        auto* grown
            = static_cast<YLString**>(YLMemoryManager::alloc(heap, want * sizeof(YLString*)));
        // The capacity field has 16 bits, so a larger size is treated like a failed allocation.
        // The old array stays in use.
        if (grown == nullptr || want > 0xFFFF) {
            if (grown != nullptr)
                YLMemoryManager::free(grown);
            YLString_unref(name);
            YLString_unref(value);
            error = kNotEnoughMemory;
            return false;
        }
        if (attributes != nullptr) {
            std::memcpy(grown, attributes, *count * sizeof(YLString*));
            YLMemoryManager::free(attributes);
        }
        attributes = grown;
        attributeCapacity = static_cast<uint16_t>(want);
    }
    // From here the array owns both strings, and releaseAttributes drops them.
    attributes[(*count)++] = name;
    attributes[(*count)++] = value;
    // The null pair is written after each attribute, so the list is terminated whenever it is
    // handed to the callback.
    attributes[*count] = attributes[*count + 1] = nullptr;
    return true;
}

// Drops the strings but keeps the array for the next tag. The first pair is cleared so that no
// released pointer is left at its start.
void YLXMLParser::releaseAttributes(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        YLString_unref(attributes[i]);
    if (attributes != nullptr)
        attributes[0] = attributes[1] = nullptr;
}

// Reads a tag from '<' up to, but not including, its '>' or "/>", and calls startElement. The
// caller owns the returned name and must check how the tag ends. Null means that error is set.
YLString* YLXMLParser::_parseStartTag()
{
    ++position;
    YLString* name = _parseNameLoose();
    if (name == nullptr) {
        if (error == 0)
            error = kInvalidElement;
        return nullptr;
    }
    skipSpace();
    // The element starts with the mode of the innermost open element, or 255 if there is none. Its
    // own xml:space attribute can replace it.
    spaceMode = spaceCount > 0 ? spaces[spaceCount - 1] : 255;
    uint32_t count = 0;
    while (position < end && *position != '>' && !at("/>")) {
        if (!_parseAttribute(&count)) {
            if (error == 0)
                error = kInvalidElement;
            releaseAttributes(count);
            YLString_unref(name);
            return nullptr;
        }
        skipSpace();
    }
    if (callback != nullptr)
        callback->startElement(name, count > 0 ? attributes : nullptr);
    // The strings lose the parser's reference right after the callback, so a callback that keeps
    // one must take its own.
    releaseAttributes(count);
    return name;
}

// On success the stack takes over the caller's reference to name. On failure the caller still owns
// it and has to release it.
bool YLXMLParser::_pushName(YLString* name)
{
    if (nameCount == nameCapacity) {
        const uint32_t want = nameCapacity == 0 ? 10u : nameCapacity * 2u;
        auto* grown = static_cast<YLString**>(
            YLMemoryManager::realloc(heap, names, want * sizeof(YLString*)));
        // The stack grows 10, 20, 40 and so on up to 40960; the next doubling would not fit the
        // 16-bit capacity.
        if (grown == nullptr || want > 0xFFFF) {
            // The block was resized although its size is refused, so the old pointer may be
            // invalid and the new one must be kept for finalize.
            if (grown != nullptr)
                names = grown;
            error = kNotEnoughMemory;
            return false;
        }
        names = grown;
        nameCapacity = static_cast<uint16_t>(want);
    }
    names[nameCount++] = name;
    return true;
}

// Passes the reference on to the caller, who must release it. Returns null when nothing is open.
YLString* YLXMLParser::_popName() { return nameCount > 0 ? names[--nameCount] : nullptr; }

// Grows in the same way as _pushName. One mode is pushed per open element, so both stacks have the
// same depth.
bool YLXMLParser::_pushSpace(uint8_t mode)
{
    if (spaceCount == spaceCapacity) {
        const uint32_t want = spaceCapacity == 0 ? 10u : spaceCapacity * 2u;
        auto* grown = static_cast<uint8_t*>(YLMemoryManager::realloc(heap, spaces, want));
        if (grown == nullptr || want > 0xFFFF) {
            if (grown != nullptr)
                spaces = grown;
            error = kNotEnoughMemory;
            return false;
        }
        spaces = grown;
        spaceCapacity = static_cast<uint16_t>(want);
    }
    spaces[spaceCount++] = mode;
    return true;
}

// Restores the mode of the enclosing element, or 255 outside of all elements.
void YLXMLParser::_popSpace()
{
    if (spaceCount > 0)
        --spaceCount;
    spaceMode = spaceCount > 0 ? spaces[spaceCount - 1] : 255;
}

// Runs a state machine: 1 is the declaration, 2 the prolog, 7 a start tag, 8 content, 9 CDATA, 10
// an end tag and 15 content after the outermost element has closed. Each pass handles one
// construct or just switches state. A code set in error ends the loop and is returned.
uint8_t YLXMLParser::parse()
{
    error = 0;
    // Skips the UTF-8 byte order mark.
    if (left() >= 3 && position[0] == 0xEF && position[1] == 0xBB && position[2] == 0xBF)
        position += 3;
    while (error == 0) {
        // Checked before each pass, so the cases may read *position at once. Input that ends
        // inside an open element is an error.
        if (position >= end)
            return nameCount > 0 ? kNoEndTag : kOk;
        switch (state) {
        case 1:
            if (at("<?")) {
                const int32_t d = _lookup("?>");
                if (d < 0) {
                    error = kInvalidXMLDecl;
                    break;
                }
                // The length covers everything from "<?" through "?>".
                if (callback != nullptr)
                    callback->XMLDecl(position, static_cast<uint32_t>(d + 2));
                position += d + 2;
            }
            state = 2;
            break;
        case 2:
            // With keepPrologText, leading white space is not skipped and reaches the callback as
            // characters through state 8.
            if (!keepPrologText) {
                skipSpace();
                if (position >= end)
                    break;
            }
            if (at("<?")) {
                (void)skipPast("?>", kUnknown);
            } else if (at("<!--")) {
                (void)skipPast("-->", kUnknown);
            } else if (at("<!DOCTYPE")) {
                const int32_t bracket = _lookup("[");
                const int32_t close = _lookup(">");
                int32_t stop = close;
                // A '[' before the first '>' opens an internal subset whose declarations contain
                // '>' themselves. The end is then the first '>' after the ']'.
                if (bracket >= 0 && (close < 0 || bracket < close)) {
                    const int32_t closeBracket = _lookup("]");
                    if (closeBracket < 0) {
                        error = kInvalidDOCTYPE;
                        break;
                    }
                    const uint8_t* after = position + closeBracket;
                    const void* gt = std::memchr(after, '>', static_cast<size_t>(end - after));
                    stop = gt == nullptr
                        ? -1
                        : static_cast<int32_t>(static_cast<const uint8_t*>(gt) - position);
                }
                if (stop < 0) {
                    error = kInvalidDOCTYPE;
                    break;
                }
                if (callback != nullptr)
                    callback->doctypedecl(position, static_cast<uint32_t>(stop + 1));
                position += stop + 1;
            } else if (at("</")) {
                state = 10; // an end tag before any element: no element is open
            } else {
                // Nothing is consumed here; the next pass reads the same byte in its new state.
                state = *position == '<' ? 7 : 8;
            }
            break;
        case 7: {
            // State 2 has already handled a DOCTYPE in the prolog, so one that arrives here
            // follows text or an element.
            if (at("<!DOCTYPE")) {
                error = kInvalidDOCTYPE;
                break;
            }
            YLString* name = _parseStartTag();
            if (name == nullptr)
                break;
            if (at("/>")) {
                position += 2;
                if (callback != nullptr)
                    callback->endElement(name);
                // An empty element never goes on the stacks, so its name is released here, after
                // both callbacks.
                YLString_unref(name);
                state = nameCount == 0 ? 15 : 8;
            } else if (position < end && *position == '>') {
                ++position;
                if (!_pushName(name)) {
                    YLString_unref(name);
                    break;
                }
                // The name now belongs to the stack, so it is not released on this failure;
                // finalize does it.
                if (!_pushSpace(spaceMode))
                    break;
                state = 8;
            } else {
                YLString_unref(name);
                error = kInvalidElement;
            }
            break;
        }
        case 8:
        case 15:
            // The longer markers are tested before the lone '<', which would otherwise send
            // comments and CDATA to the start tag parser.
            if (at("</")) {
                state = 10;
            } else if (at("<![CDATA[")) {
                state = 9;
            } else if (at("<?")) {
                (void)skipPast("?>", kUnknown);
            } else if (at("<!--")) {
                (void)skipPast("-->", kInvalidComment);
            } else if (*position == '<') {
                state = 7;
            } else if (*position == '&' && _lookup(";") > 0) {
                _parseReference();
            } else {
                // An '&' with no ';' anywhere after it is plain text. Stepping over it first
                // matters: the scan stops at '&', so position would otherwise never move.
                const uint8_t* p = position + (*position == '&' ? 1 : 0);
                while (p < end && *p != '<' && *p != '&')
                    ++p;
                if (callback != nullptr)
                    callback->characters(position, static_cast<uint32_t>(p - position));
                position = p;
            }
            break;
        case 9: {
            // Skips the nine bytes of the opening marker. The content is reported as it stands,
            // with no references decoded, and d + 3 then covers the closing marker.
            position += 9;
            const int32_t d = _lookup("]]>");
            if (d < 0) {
                error = kInvalidCDATA;
                break;
            }
            if (callback != nullptr)
                callback->cdataBlock(position, static_cast<uint32_t>(d));
            position += d + 3;
            state = 8;
            break;
        }
        case 10: {
            if (left() == 1) {
                position = end;
                break;
            }
            // With no element open, an end tag has nothing to close.
            if (nameCount == 0) {
                error = kNotMatchedEndTag;
                break;
            }
            position += 2;
            YLString* name = _parseNameLoose();
            if (name == nullptr) {
                if (error == 0)
                    error = kInvalidElement;
                break;
            }
            skipSpace();
            if (position >= end || *position != '>') {
                YLString_unref(name);
                error = kInvalidElement;
                break;
            }
            ++position;
            // Both stacks are popped together, as they were pushed together.
            _popSpace();
            YLString* open = _popName();
            // With looseEndTags any end tag closes the innermost element. The callback gets the
            // name written in the end tag, not the one from the start tag.
            if (looseEndTags || sameName(open, name)) {
                if (callback != nullptr)
                    callback->endElement(name);
                state = nameCount == 0 ? 15 : 8;
            } else {
                // The innermost name is already popped, so the top is now its parent. If b is open
                // inside a and the end tag names a, b lacks its end tag; any other name matches
                // nothing.
                error = nameCount > 0 && sameName(names[nameCount - 1], name) ? kNoEndTag
                                                                              : kNotMatchedEndTag;
            }
            YLString_unref(open);
            YLString_unref(name);
            break;
        }
        default:
            error = kUnknown;
            break;
        }
    }
    return error;
}
