// Runtime strings: creation, substrings, percent and XML forms, comparison and appends. An
// append always builds a new block, so a shared string never changes under its holders.
#include "YLString.h"

#include <array>
#include <cstring>

#include "zjx/base/hex.h"
#include "zjx/base/utf.h"

namespace {

// Builds a 256-entry map at compile time in which only ASCII letters change: 'A' (65) becomes 97
// when lower is set, and bytes from 0x80 up map to themselves.
constexpr std::array<uint8_t, 256> caseTable(bool lower)
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int c = i;
        if (lower && c >= 'A' && c <= 'Z')
            c += 32;
        if (!lower && c >= 'a' && c <= 'z')
            c -= 32;
        t[i] = static_cast<uint8_t>(c);
    }
    return t;
}
constexpr auto kLower = caseTable(true);
constexpr auto kUpper = caseTable(false);

// The length sits in raw[0] to raw[3], low byte first, so 300 is stored as 2C 01 00 00 whatever
// the machine's byte order.
void setLength(YLString* s, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        s->raw[i] = static_cast<uint8_t>(n >> (8 * i));
}
// The reference count has three bytes, raw[4] to raw[6]; bits above the 24th are dropped.
void setCount(YLString* s, uint32_t n)
{
    for (int i = 0; i < 3; ++i)
        s->raw[4 + i] = static_cast<uint8_t>(n >> (8 * i));
}

// Returns an empty string with a count of 1, which the caller owns. The stored length says how
// much text is there, not how much fits, so whoever fills the block must write the terminator and
// call setLength afterwards.
YLString* allocString(uint32_t room, YLMemoryManager* heap)
{
    if (room > 0xFFFFFFF0u)
        return nullptr;
    // Seven header bytes and one terminator make up the extra 8. The limit above keeps this sum
    // from wrapping to a tiny block.
    auto* s = static_cast<YLString*>(YLMemoryManager::alloc(heap, room + 8));
    if (s == nullptr)
        return nullptr;
    setLength(s, 0);
    setCount(s, 1);
    YLString_text(s)[0] = 0;
    return s;
}

YLString* percentForm(const YLString* s, bool plus, bool keepPunctuation, YLMemoryManager* heap)
{
    const auto* in = reinterpret_cast<const uint8_t*>(YLString_text(s));
    // The text is measured up to its first zero byte; the stored length is not used, so bytes
    // after an embedded zero are left out.
    uint32_t n = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(in)));
    // The worst case is a string in which each byte turns into '%' and two digits. The block keeps
    // that room even when less is written.
    YLString* out = allocString(3 * n, heap);
    if (out == nullptr)
        return nullptr;
    char* w = YLString_text(out);
    uint32_t len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = in[i];
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || (keepPunctuation && (c == '-' || c == '.' || c == '/' || c == '_'));
        // ASCII letters and digits are copied in both forms. With plus set "a b" becomes "a+b",
        // otherwise "a%20b".
        if (keep) {
            w[len++] = static_cast<char>(c);
        } else if (c == ' ' && plus) {
            w[len++] = '+';
        } else {
            w[len++] = '%';
            w[len++] = zjx::hex_digit(c >> 4);
            // The whole byte is passed, so this relies on hex_digit using just the low four bits.
            w[len++] = zjx::hex_digit(c);
        }
    }
    w[len] = 0;
    setLength(out, len);
    return out;
}

using LengthFn = uint32_t (*)(const char*);
using IndexFn = const char* (*)(const char*, uint32_t);

// Works in characters as counted by length and located by index. The two functions must step
// through the text in the same way, or the cut lands inside a character.
YLString* substrChars(const YLString* s, int32_t start, int32_t count, LengthFn length,
    IndexFn index, YLMemoryManager* heap)
{
    const char* text = YLString_text(s);
    int64_t c = length(text);
    // A negative start becomes 0 without shortening count, and a start past the end becomes the
    // end, which gives an empty string.
    int64_t d = start < 0 ? 0 : (start > c ? c : start);
    // A negative count means the rest of the text. For "hello" with start 3 and count 10, c is 5,
    // d is 3 and e is 2, giving "lo".
    int64_t e = (count >= 0 && count < c - d) ? count : c - d;
    const char* from = index(text, static_cast<uint32_t>(d));
    const char* to = index(text, static_cast<uint32_t>(d + e));
    return YLString_newN(from, static_cast<uint32_t>(to - from), heap);
}

uint32_t bytesLength(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }
const char* bytesIndex(const char* text, uint32_t k) { return text + k; }

// Compares at most n bytes and stops early at a terminator found in both texts. With nocase only
// ASCII letters are folded.
bool equalN(const char* a, const char* b, uint32_t n, bool nocase)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
        if (nocase) {
            x = kLower[x];
            y = kLower[y];
        }
        if (x != y)
            return false;
        // Both bytes are zero here, so the texts ended together. Without this test a large n would
        // read past both terminators.
        if (x == 0)
            return true;
    }
    return true;
}

} // namespace

const std::array<uint8_t, 256> yl_tolower_table = kLower;
const std::array<uint8_t, 256> yl_toupper_table = kUpper;

void YLString_ref(YLString* s) { setCount(s, (YLString_refCount(s) + 1) & 0xFFFFFF); }

// Gives up one reference. The block is freed when the last one goes, so the caller must not use s
// afterwards unless it holds another reference. Null is ignored.
void YLString_unref(YLString* s)
{
    if (s == nullptr)
        return;
    uint32_t count = (YLString_refCount(s) - 1) & 0xFFFFFF;
    if (count == 0) {
        YLMemoryManager::free(s);
        return;
    }
    setCount(s, count);
}

YLString* YLString_new(const char* text, YLMemoryManager* heap)
{
    return YLString_newN(text, static_cast<uint32_t>(std::strlen(text)), heap);
}

// Copies n bytes, zero bytes included. With null bytes the length is still set to n but the text
// is not filled, so the caller has to write it.
YLString* YLString_newN(const void* bytes, uint32_t n, YLMemoryManager* heap)
{
    YLString* s = allocString(n, heap);
    if (s == nullptr)
        return nullptr;
    if (bytes != nullptr && n != 0)
        std::memcpy(YLString_text(s), bytes, n);
    YLString_text(s)[n] = 0;
    setLength(s, n);
    return s;
}

// Reserves room for n bytes, but the string starts with length 0. A caller that writes into it
// must set the length too.
YLString* YLString_newAllocN(uint32_t n, YLMemoryManager* heap) { return allocString(n, heap); }

// Turns one character code into a string. Without utf8, a code from 256 up is stored as two bytes,
// high byte first: 0x8140 gives 81 40.
YLString* YLString_newFromAscii(uint16_t code, bool utf8, YLMemoryManager* heap)
{
    // A single UTF-16 unit needs at most three bytes in UTF-8.
    uint8_t b[3];
    uint32_t n;
    if (utf8) {
        const char16_t unit = code;
        n = static_cast<uint32_t>(
            zjx::bmp_utf16_to_utf8(std::span<const char16_t>(&unit, 1), b).written);
    } else if (code < 256) {
        b[0] = static_cast<uint8_t>(code);
        n = 1;
    } else {
        b[0] = static_cast<uint8_t>(code >> 8);
        b[1] = static_cast<uint8_t>(code);
        n = 2;
    }
    return YLString_newN(b, n, heap);
}

YLString* YLString_substr(const YLString* s, int32_t start, int32_t count, YLMemoryManager* heap)
{
    return substrChars(s, start, count, bytesLength, bytesIndex, heap);
}
YLString* YLString_substr_mb(const YLString* s, int32_t start, int32_t count, YLMemoryManager* heap)
{
    return substrChars(s, start, count, yl_strlen_mb, yl_stridx_mb, heap);
}
YLString* YLString_substr_utf8(
    const YLString* s, int32_t start, int32_t count, YLMemoryManager* heap)
{
    return substrChars(s, start, count, yl_strlen_utf8, yl_stridx_utf8, heap);
}

// Leaves '-', '.', '/' and '_' readable, so a path keeps its shape; YLString_escape encodes those
// four as well.
YLString* YLString_quoteSpace(const YLString* s, bool plus, YLMemoryManager* heap)
{
    return percentForm(s, plus, true, heap);
}
YLString* YLString_escape(const YLString* s, bool plus, YLMemoryManager* heap)
{
    return percentForm(s, plus, false, heap);
}

// Decodes percent form in one pass. Output is never longer than input, so n bytes are enough. A
// '+' turns into a space in all cases, and "%41" becomes "A".
YLString* YLString_unquote(const YLString* s, YLMemoryManager* heap)
{
    const auto* in = reinterpret_cast<const uint8_t*>(YLString_text(s));
    uint32_t n = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(in)));
    YLString* out = allocString(n, heap);
    if (out == nullptr)
        return nullptr;
    char* w = YLString_text(out);
    uint32_t len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = in[i];
        if (c == '+') {
            // The tests below run left to right. At a '%' just before the terminator the first hex
            // test fails, so the byte after the terminator is not read and the '%' is copied as it
            // is.
            w[len++] = ' ';
        } else if (c == '%' && zjx::hex_value(static_cast<char>(in[i + 1])) >= 0
            && zjx::hex_value(static_cast<char>(in[i + 2])) >= 0) {
            w[len++] = static_cast<char>(zjx::hex_value(static_cast<char>(in[i + 1])) << 4
                | zjx::hex_value(static_cast<char>(in[i + 2])));
            i += 2;
        } else {
            w[len++] = static_cast<char>(c);
        }
    }
    w[len] = 0;
    setLength(out, len);
    return out;
}

// Replaces the five XML special characters. The first pass adds up the growth, the second writes
// into a block of exactly that size. The caller owns one reference to the result in either case,
// even when the result is s itself.
YLString* YLString_xmlescape(YLString* s, YLMemoryManager* heap)
{
    const char* in = YLString_text(s);
    uint32_t extra = 0;
    for (const char* p = in; *p; ++p) {
        switch (*p) {
        case '&':
            // Each amount is the entity's length less the one character it replaces: five
            // characters for '&' give 4, four for '<' give 3, six for a quote give 5.
            extra += 4;
            break;
        case '<':
        case '>':
            extra += 3;
            break;
        case '"':
        case '\'':
            extra += 5;
            break;
        default:
            break;
        }
    }
    if (extra == 0) {
        // Nothing to replace, so s is shared instead of copied. The added reference lets the
        // caller release the result as it would a new string.
        YLString_ref(s);
        return s;
    }
    uint32_t n = static_cast<uint32_t>(std::strlen(in));
    YLString* out = allocString(n + extra, heap);
    if (out == nullptr)
        return nullptr;
    char* w = YLString_text(out);
    uint32_t len = 0;
    auto put = [&](const char* t) {
        while (*t)
            w[len++] = *t++;
    };
    for (const char* p = in; *p; ++p) {
        switch (*p) {
        case '&':
            put("&amp;");
            break;
        case '<':
            put("&lt;");
            break;
        case '>':
            put("&gt;");
            break;
        case '"':
            put("&quot;");
            break;
        case '\'':
            put("&apos;");
            break;
        default:
            w[len++] = *p;
            break;
        }
    }
    w[len] = 0;
    setLength(out, len);
    return out;
}

// Decodes the five named entities in a single pass; numeric references and unknown names are
// copied unchanged. A decoded '&' is not looked at again, so text that was escaped twice loses one
// level only.
YLString* YLString_xmlunescape(const YLString* s, YLMemoryManager* heap)
{
    static const struct {
        const char* entity;
        char c;
    } kEntities[]
        = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const char* in = YLString_text(s);
    uint32_t n = static_cast<uint32_t>(std::strlen(in));
    YLString* out = allocString(n, heap);
    if (out == nullptr)
        return nullptr;
    char* w = YLString_text(out);
    uint32_t len = 0;
    for (uint32_t i = 0; i < n;) {
        bool replaced = false;
        if (in[i] == '&') {
            for (const auto& e : kEntities) {
                size_t el = std::strlen(e.entity);
                // strncmp stops at the terminator, so an entity cut off at the end of the text is
                // compared without reading beyond it.
                if (std::strncmp(in + i, e.entity, el) == 0) {
                    w[len++] = e.c;
                    i += static_cast<uint32_t>(el);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            w[len++] = in[i++];
    }
    w[len] = 0;
    setLength(out, len);
    return out;
}

bool YLString_equalNative(const YLString* s, const char* text)
{
    return std::strcmp(YLString_text(s), text) == 0;
}
// reach-kept: string service with no caller in the runtime
bool YLString_equalNativeN_(const YLString* s, const char* text, uint32_t n)
{
    return equalN(YLString_text(s), text, n, false);
}
bool YLString_equalNocaseNative(const YLString* s, const char* text)
{
    // The huge limit stands for the whole string; equalN ends at the first difference or at the
    // common terminator.
    return equalN(YLString_text(s), text, 0xFFFFFFFFu, true);
}
// reach-kept: string service with no caller in the runtime
bool YLString_equalNocaseNativeN_(const YLString* s, const char* text, uint32_t n)
{
    return equalN(YLString_text(s), text, n, true);
}

int YLString_compare(const YLString* a, const YLString* b)
{
    // An empty string sorts after any other text, the reverse of strcmp: comparing "" with "a"
    // gives 1. Two empty strings are equal.
    bool aEmpty = YLString_text(a)[0] == 0, bEmpty = YLString_text(b)[0] == 0;
    if (aEmpty || bEmpty)
        return aEmpty == bEmpty ? 0 : (aEmpty ? 1 : -1);
    return std::strcmp(YLString_text(a), YLString_text(b)); // compares as unsigned bytes
}

// Replaces *target with a longer string and drops the caller's reference to the old one. On
// failure it returns false and *target is unchanged.
bool YLString_addNativeN(YLString** target, const void* bytes, uint32_t n, YLMemoryManager* heap)
{
    YLString* old = *target;
    uint32_t length = YLString_length(old);
    // Appending nothing to a string with a single holder has no effect. If the string is shared,
    // the code goes on and gives the caller a copy of its own.
    if (n == 0 && YLString_refCount(old) <= 1)
        return true;
    // The sum is taken in 64 bits, since two 32-bit lengths could wrap and pass the test.
    if (uint64_t{length} + n > 0xFFFFFF00u)
        return false;
    YLString* s = allocString(length + n, heap);
    if (s == nullptr)
        return false;
    std::memcpy(YLString_text(s), YLString_text(old), length);
    if (n != 0)
        std::memcpy(YLString_text(s) + length, bytes, n);
    YLString_text(s)[length + n] = 0;
    setLength(s, length + n);
    // The old string is released only after both copies, because bytes may point into it. Adding
    // "ab" to itself reads the old block twice and gives "abab".
    YLString_unref(old);
    *target = s;
    return true;
}

bool YLString_add(YLString** target, const YLString* source, YLMemoryManager* heap)
{
    // The stored length is passed, so zero bytes inside source are appended too.
    return YLString_addNativeN(target, YLString_text(source), YLString_length(source), heap);
}

namespace {
// Moves the text into a block with room for capacity bytes. On failure the builder keeps its old
// string and capacity.
bool growBuilder(YLStringBuilder* b, uint32_t capacity)
{
    YLString* s = allocString(capacity, b->heap);
    if (s == nullptr)
        return false;
    uint32_t length = YLString_length(b->string);
    // The extra byte takes the terminator along.
    std::memcpy(YLString_text(s), YLString_text(b->string), length + 1);
    setLength(s, length);
    YLString_unref(b->string);
    b->string = s;
    b->capacity = capacity;
    return true;
}
// Writes in place at the end of the current block and checks no capacity. Callers must have made
// room first, and any other holder of this string sees the change.
void appendRaw(YLStringBuilder* b, const void* bytes, uint32_t n)
{
    uint32_t length = YLString_length(b->string);
    std::memcpy(YLString_text(b->string) + length, bytes, n);
    YLString_text(b->string)[length + n] = 0;
    setLength(b->string, length + n);
}
} // namespace

// Appends n bytes, growing the block only when they do not fit. It returns false when the builder
// has no string, and a failed append leaves the text as it was.
bool YLStringBuilder::addNativeN(const void* bytes, uint32_t n)
{
    if (string == nullptr)
        return false;
    uint64_t need = uint64_t{YLString_length(string)} + n;
    if (need > 0xFF000000u)
        return false;
    // Growth adds one 64th of spare room: a need of 640 reserves 650. Below 64 the division gives
    // 0, so the block fits exactly.
    if (need > capacity && !growBuilder(this, static_cast<uint32_t>(need + need / 64)))
        return false;
    appendRaw(this, bytes, n);
    return true;
}

bool YLStringBuilder::addNative(const char* text)
{
    return addNativeN(text, static_cast<uint32_t>(std::strlen(text)));
}

// Appends name, '=', value and '&' with the texts copied as given; "a" and "1" add "a=1&". The
// trailing '&' stays after the last pair.
bool YLStringBuilder::addURLForm(const char* name, const char* value)
{
    if (string == nullptr)
        return false;
    uint32_t nl = static_cast<uint32_t>(std::strlen(name)),
             vl = static_cast<uint32_t>(std::strlen(value));
    // Room for the whole pair, plus 2 for '=' and '&', is reserved at once, so a failure never
    // leaves half a pair behind.
    uint64_t need = uint64_t{YLString_length(string)} + nl + vl + 2;
    if (need > 0xFF000000u)
        return false;
    if (need > capacity && !growBuilder(this, static_cast<uint32_t>(need)))
        return false;
    appendRaw(this, name, nl);
    appendRaw(this, "=", 1);
    appendRaw(this, value, vl);
    appendRaw(this, "&", 1);
    return true;
}

// ---- C-string and UTF-16 helpers ----

// reach-kept: string service with no caller in the runtime
char16_t* yl_strcpy_wc(char16_t* destination, const char16_t* source)
{
    // The loop ends with destination on the copied terminator, and that address is returned, not
    // the start. A further copy can continue from there.
    while ((*destination = *source++) != 0)
        ++destination;
    return destination;
}

// Counts 16-bit units, so a surrogate pair counts as 2.
uint32_t yl_strlen_wc(const char16_t* text)
{
    uint32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Tries the pattern at each position in turn and returns the first match. An empty pattern matches
// at the start, even in an empty text.
const char16_t* yl_strstr_wc(const char16_t* text, const char16_t* pattern)
{
    if (*pattern == 0)
        return text;
    for (; *text; ++text) {
        const char16_t *a = text, *b = pattern;
        while (*a && *b && *a == *b)
            ++a, ++b;
        if (*b == 0)
            return text;
    }
    return nullptr;
}

// reach-kept: string service with no caller in the runtime
char* yl_strcpy_s(char* destination, int32_t size, const char* source)
{
    if (size <= 0)
        return destination;
    int32_t i = 0;
    // One byte is held back for the terminator, so "abcdef" with size 4 gives "abc".
    for (; i < size - 1 && source[i]; ++i)
        destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

YLStrHash yl_str_hash_length(const char* name)
{
    uint32_t h = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    for (; *p; ++p) {
        // The upper-case table's mapping, computed: only a-z change.
        const uint32_t c = *p;
        // The subtraction is unsigned: a byte below 'a' wraps to a huge number and fails the test.
        // Names that differ only in ASCII case therefore get the same hash.
        h += c - (c - 'a' < 26u ? 32u : 0u);
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    // The walk ends on the terminator, so the length comes from the same pass.
    return {h, static_cast<uint32_t>(p - reinterpret_cast<const uint8_t*>(name))};
}

uint32_t yl_str_hash(const char* name) { return yl_str_hash_length(name).hash; }

// reach-kept: string service with no caller in the runtime
void yl_strlwr(char* text)
{
    for (auto* p = reinterpret_cast<uint8_t*>(text); *p; ++p)
        *p = kLower[*p];
}

void yl_strlwr_wc(char16_t* text)
{
    for (; *text; ++text)
        if (*text < 256)
            *text = kLower[*text];
}

// Counts characters in a text where a byte with the high bit set starts a two-byte character: 41
// 81 40 counts as 2. yl_stridx_mb must step identically.
uint32_t yl_strlen_mb(const char* text)
{
    uint32_t n = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        ++n;
        if (*p & 0x80) {
            // A first byte without its partner counts as one character. Stepping by two here would
            // jump over the terminator.
            if (p[1] == 0)
                break;
            p += 2;
        } else {
            ++p;
        }
    }
    return n;
}

// Returns the address of character k, or of the terminator when the text has fewer characters.
const char* yl_stridx_mb(const char* text, uint32_t k)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (k > 0 && *p) {
        --k;
        if (*p & 0x80) {
            if (p[1] == 0) {
                ++p;
                break;
            }
            p += 2;
        } else {
            ++p;
        }
    }
    return reinterpret_cast<const char*>(p);
}

namespace {
// Takes the width from the first byte alone. Bytes from 0xF0 up and stray continuation bytes count
// as width 1, so a four-byte sequence counts as four characters.
uint32_t utf8Width(uint8_t lead)
{
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    return 1;
}
} // namespace

uint32_t yl_strlen_utf8(const char* text)
{
    uint32_t n = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        ++n;
        uint32_t w = utf8Width(*p);
        uint32_t i = 1;
        while (i < w && p[i])
            ++i;
        // The text ends inside this character. It has been counted once, and going on would step
        // past the terminator.
        if (i < w)
            break;
        p += w;
    }
    return n;
}

const char* yl_stridx_utf8(const char* text, uint32_t k)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (k > 0 && *p) {
        --k;
        uint32_t w = utf8Width(*p);
        uint32_t i = 1;
        while (i < w && p[i])
            ++i;
        // For a character cut short, i stops at the terminator, so the result still points into
        // the text.
        p += i;
        if (i < w)
            break;
    }
    return reinterpret_cast<const char*>(p);
}

// The copy is a plain block, not a YLString, and the caller owns it. Null means that the
// allocation failed or the text was too long.
char* yl_strdup(const char* text, YLMemoryManager* heap)
{
    size_t n = std::strlen(text) + 1;
    if (n > 0xFFFFFFF0u)
        return nullptr;
    auto* copy = static_cast<char*>(YLMemoryManager::alloc(heap, static_cast<uint32_t>(n)));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

// reach-kept: string service with no caller in the runtime
char16_t* yl_strdup_wc(const char16_t* text, YLMemoryManager* heap)
{
    // Size in bytes with the terminator: two units need (2 + 1) * 2 = 6.
    uint64_t n = (uint64_t{yl_strlen_wc(text)} + 1) * 2;
    if (n > 0xFFFFFFF0u)
        return nullptr;
    auto* copy = static_cast<char16_t*>(YLMemoryManager::alloc(heap, static_cast<uint32_t>(n)));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}
