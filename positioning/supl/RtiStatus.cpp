// The real-time integrity text after deciphering: "Version=1", "Timestamp=...", then attribute
// lines "BadGpsPRNs", "BadSbasPRNs", "BadQzssPRNs", "BadGlonassOSNs" with comma-separated
// numbers. Every failure stops the parse with its line and code.
#include "RtiStatus.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "LbsCipher.h"
#include "zjx/base/byte_order.h"

namespace {

bool g_has_key = false;
uint32_t g_key[4] = {};
TpRtiLogFn g_log = nullptr;

void rti_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rti_log(const char* format, ...)
{
    if (!g_log)
        return;
    va_list args;
    va_start(args, format);
    g_log(format, args);
    va_end(args);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_list(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// One line of the text: [begin, end), end at its newline or at the end of the text.
struct Line {
    const char* begin;
    const char* end;
    bool empty() const { return begin == end; }
    const char* equals() const
    {
        const void* p = std::memchr(begin, '=', static_cast<size_t>(end - begin));
        return static_cast<const char*>(p);
    }
};

class Lines {
public:
    Lines(const char* text, const char* end) : at_(text), end_(end) { }
    bool next(Line& line)
    {
        if (at_ >= end_)
            return false;
        const void* nl = std::memchr(at_, '\n', static_cast<size_t>(end_ - at_));
        const char* stop = nl ? static_cast<const char*>(nl) : end_;
        line = {at_, stop};
        at_ = nl ? stop + 1 : end_;
        return true;
    }

private:
    const char* at_;
    const char* end_;
};

// Whether the line's name (the text before its "=") is a leading part of the name wanted: the
// name is compared with as many leading characters of wanted as it has.
bool name_matches(const Line& line, const char* wanted)
{
    const char* eq = line.equals();
    if (line.empty() || !eq)
        return false;
    size_t n = static_cast<size_t>(eq - line.begin);
    return std::strncmp(line.begin, wanted, n) == 0;
}

struct Attribute {
    const char* name;
    int constellation;
    int base;
};
// In the order they are compared.
constexpr Attribute kAttributes[] = {
    {"BadGpsPRNs", TpRtiStatus::kGps, 1},
    {"BadSbasPRNs", TpRtiStatus::kSbas, 120},
    {"BadQzssPRNs", TpRtiStatus::kQzss, 193},
    {"BadGlonassOSNs", TpRtiStatus::kGlonass, 1},
};

int parse_list(const Attribute& attribute, const char* value, uint32_t& mask)
{
    mask = 0;
    const char* p = value;
    for (;;) {
        if (ends_list(*p))
            return 0;
        while (is_blank(*p))
            ++p;
        if (*p < '0' || *p > '9') {
            rti_log("rtiparser: not a number in %s, pos %d\n", attribute.name,
                static_cast<int>(p - value));
            return -1;
        }
        const char* start = p;
        long number = 0;
        while (*p >= '0' && *p <= '9') {
            if (number < 100000)
                number = number * 10 + (*p - '0');
            ++p;
        }
        if (number < attribute.base || number > attribute.base + 31) {
            rti_log("rtiparser: unexpected value in %s, pos %d\n", attribute.name,
                static_cast<int>(start - value));
            return -2;
        }
        mask |= 1u << (number - attribute.base);
        while (is_blank(*p))
            ++p;
        if (*p == ',')
            ++p;
    }
}

} // namespace

void TpRtiSetKey(const uint32_t* key)
{
    g_has_key = key != nullptr;
    for (int i = 0; i < 4; ++i)
        g_key[i] = key ? key[i] : 0;
}

const uint32_t* TpRtiKey() { return g_has_key ? g_key : nullptr; }

void TpRtiSetLog(TpRtiLogFn log) { g_log = log; }

int TpRtiStatusParse(char* buffer, int length, TpRtiStatus* result)
{
    if (!result)
        return -1;
    *result = TpRtiStatus{};
    if (!buffer || length < 0)
        return -1;
    const uint32_t* key = TpRtiKey();
    if (!key) {
        rti_log("rtiparser: no key configured\n");
        return -1;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(buffer);
    // The words are the text's bytes four at a time, least significant first; up to three
    // trailing bytes and a text of fewer than two words stay as they are.
    int32_t words = length / 4;
    if (words > 1) {
        std::vector<uint32_t> w(static_cast<size_t>(words));
        for (int32_t i = 0; i < words; ++i)
            w[static_cast<size_t>(i)] = zjx::load_le32(bytes + 4 * i);
        TpXxtea(w.data(), -words, key);
        for (int32_t i = 0; i < words; ++i)
            zjx::store_le32(bytes + 4 * i, w[static_cast<size_t>(i)]);
    }
    buffer[length] = '\0';
    buffer[length + 1] = '\0';
    // The text ends at its length or at a zero byte inside it.
    const char* end = buffer + std::strlen(buffer);
    Lines lines(buffer, end);
    Line line{buffer, buffer};
    if (!lines.next(line) || !name_matches(line, "Version")) {
        rti_log("rtiparser: no Version line\n");
        return -1;
    }
    const char* v = line.equals() + 1;
    while (is_blank(*v))
        ++v;
    long version = 0;
    for (; *v >= '0' && *v <= '9' && version < 100000; ++v)
        version = version * 10 + (*v - '0');
    if (version != 1) {
        rti_log("rtiparser: Unsupported version %d\n", static_cast<int>(version));
        return -2;
    }
    if (!lines.next(line) || !name_matches(line, "Timestamp")) {
        rti_log("rtiparser: no Timestamp line\n");
        return -1;
    }
    while (lines.next(line)) {
        const char* eq = line.equals();
        if (line.empty() || !eq || eq == line.begin)
            continue;
        const Attribute* found = nullptr;
        for (const Attribute& a : kAttributes)
            if (static_cast<size_t>(line.end - line.begin) >= std::strlen(a.name)
                && std::strncmp(line.begin, a.name, std::strlen(a.name)) == 0) {
                found = &a;
                break;
            }
        if (!found) {
            // The name alone, cut at its "=".
            std::string_view name(line.begin, static_cast<size_t>(eq - line.begin));
            rti_log("rtiparser: Unexpected attribute %.*s\n", static_cast<int>(name.size()),
                name.data());
            return -1;
        }
        result->present[found->constellation] = 0xFFFFFFFFu;
        int rc = parse_list(*found, eq + 1, result->mask[found->constellation]);
        if (rc != 0)
            return rc;
    }
    return 0;
}
