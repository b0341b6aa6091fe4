// The session description parser: lines trimmed and turned into typed records in one arena,
// records grouped into session blocs and media descriptions, handlers built over record lists.
#include "M4SDP_Parser.h"

#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr M4OSA_CoreID kSdpCore = 0x31;
// Stamped into the context by M4SDP_open and into the handlers by make_handler; M4SDP_parseIt,
// M4SDP_close and get_by_index refuse a structure that does not carry it.
constexpr M4OSA_UInt32 kTag = 49;
constexpr M4OSA_UInt32 kOpened = 256;
constexpr M4OSA_UInt32 kParsed = 512;
// Fills dependsOn while no video stream is selected; being the top value of that 8-bit field, it
// cannot also stand for a stream position.
constexpr M4OSA_UInt8 kNoDependency = 255;

// Header of one arena allocation. The blocks form a chain from the oldest to the newest, which is
// what lets M4SDP_close release everything in one walk.
struct Block {
    Block* next;
    M4OSA_UInt32 size;
    // Offset of the next free byte after the header; it stays a multiple of 8 because arena rounds
    // each request up.
    M4OSA_UInt32 used;
    // the block's bytes follow
};

// One session part of the text. Its list is a slice of an array shared with the media and stops
// before the bloc's first m= record; version stays null when the text does not begin with a v=
// line.
struct Bloc {
    M4SDP_Record* version;
    M4OSA_UInt32 count;
    M4SDP_Record** list;
};

// One media description. Its slice begins with the m= record itself, so list[0] equals media, and
// runs up to the next m= or v= record. The bloc field is an index into the context's blocs.
struct Media {
    M4OSA_UInt32 kind;
    M4SDP_Record* media;
    M4OSA_UInt32 bloc;
    M4OSA_UInt32 count;
    M4SDP_Record** list;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* p)
{
    while (blank(*p)) {
        p++;
    }
    return p;
}

// An unsigned decimal number after blanks; false when no digit is there or it is too large.
bool read_number(const char*& p, M4OSA_UInt32 limit, M4OSA_UInt32& value)
{
    // The caller's pointer moves even when the read fails, past the blanks and any digits already
    // taken; value is written on success alone.
    p = skip_blanks(p);
    if (*p < '0' || *p > '9') {
        return false;
    }
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
        // Testing after each digit keeps v at or below a 32-bit limit before the next
        // multiplication, so the 64-bit sum cannot overflow however long the digits run. With
        // limit 255, "300" goes 3, 30, 300 and fails at the third digit.
        if (v > limit) {
            return false;
        }
    }
    value = static_cast<M4OSA_UInt32>(v);
    return true;
}

// The position in this table is the attribute kind: parse_attribute stores the index it finds, for
// example 15 for "rtpmap". The order must therefore match the M4SDP_k... attribute values, and a
// new name must be added at its matching place.
const char* const kAttributeNames[] = {"cat", "keywds", "tool", "ptime", "recvonly", "sendrecv",
    "sendonly", "orient", "type", "charset", "sdplang", "lang", "framerate", "quality", "fmtp",
    "rtpmap", "control", "range", "isma-compliance", "mpeg4-iod", "mpeg4-esid",
    "3GPP-Adaptation-Support", "3GPP-Asset-Information", "X-pause_denied"};

} // namespace

// State of one description, from M4SDP_open through a single successful M4SDP_parseIt to
// M4SDP_close. The context is an allocation of its own; the text, records, groupings, assets and
// handlers it leads to live in the arena blocks and stay valid until the close.
struct M4SDP_Context {
    M4OSA_UInt32 tag;
    M4OSA_UInt32 state;
    // Text length including the line feed that M4SDP_open appends, but not the final NUL.
    M4OSA_UInt32 length;
    M4OSA_UInt32 recordCount;
    M4SDP_ParseResult counts;
    M4OSA_UInt16 assetCount;
    char* text;
    M4SDP_Record* records;
    Bloc* blocs;
    Media* media;
    M4OSA_UInt32 mediaCount;
    // Position among the video streams, not among all media, or kNoDependency.
    M4OSA_UInt8 dependsOn;
    M4SDP_AssetRecord* assets;
    M4STACK_NetFunctions net;
    M4OSA_Bool pauseDenied;
    // Head of the block chain, needed for the release; new memory is taken from last alone.
    Block* first;
    Block* last;
};

namespace {

// Hands out memory that is never returned piecemeal. When the newest block lacks room, a new one
// is chained and becomes the newest; what was left in the older block stays unused. A null result
// leaves the arena as it was.
void* arena(M4SDP_Context* c, M4OSA_UInt32 size)
{
    // A request of 20 bytes takes 24, so the following one again starts at a multiple of 8 from
    // the block's first byte.
    size = (size + 7u) & ~7u; // records hold pointers
    if (c->last->used + size > c->last->size) {
        // A new block is at least as large as the one before it, and larger when a single request
        // needs more than that.
        const M4OSA_UInt32 bytes = size > c->last->size ? size : c->last->size;
        auto* b = static_cast<Block*>(
            M4OSA_malloc(bytes + sizeof(Block), kSdpCore, "SDP Reader supplementary Datafield"));
        if (b == nullptr) {
            return nullptr;
        }
        *b = Block{nullptr, bytes, 0};
        c->last->next = b;
        c->last = b;
    }
    void* p = reinterpret_cast<char*>(c->last + 1) + c->last->used;
    c->last->used += size;
    return p;
}

// Copies n bytes and adds the NUL itself, so it can cut a token out of the middle of a line.
char* copy(M4SDP_Context* c, const char* text, size_t n)
{
    auto* out = static_cast<char*>(arena(c, static_cast<M4OSA_UInt32>(n + 1)));
    if (out != nullptr) {
        std::memcpy(out, text, n);
        out[n] = '\0';
    }
    return out;
}

// Outcome of parsing one line: kDropped makes M4SDP_parseIt skip the line and end with a warning,
// while kNoMemory aborts the whole parse.
enum Made { kMade, kDropped, kNoMemory };

Made parse_connection(M4SDP_Context* c, const char* v, M4SDP_Record* r)
{
    const char* p = skip_blanks(v);
    const char* net = p;
    while (*p != '\0' && !blank(*p)) {
        p++;
    }
    if (p - net < 2 || std::strncmp(net, "IN", 2) != 0) {
        return kDropped;
    }
    p = skip_blanks(p);
    const char* type = p;
    while (*p != '\0' && !blank(*p)) {
        p++;
    }
    if (p - type < 3 || (std::strncmp(type, "IP4", 3) != 0 && std::strncmp(type, "IP6", 3) != 0)) {
        return kDropped;
    }
    auto* con = static_cast<M4SDP_ConnectionRecord*>(arena(c, sizeof(M4SDP_ConnectionRecord)));
    if (con == nullptr) {
        return kNoMemory;
    }
    *con = M4SDP_ConnectionRecord{};
    con->count = 1;
    // For IP6 just the version is recorded; the address text is not read and the address bytes
    // keep their zero value. The length test above guarantees that type[2] belongs to the token.
    if (type[2] == '6') {
        con->ipVersion = 1;
    } else {
        p = skip_blanks(p);
        const char* address = p;
        while (*p != '\0' && *p != '/' && !blank(*p)) {
            p++;
        }
        char host[256];
        const size_t n = static_cast<size_t>(p - address);
        // Without a resolver, as when M4SDP_open got no net functions, IP4 connection lines are
        // dropped. A description with no other connection line then yields no media handler,
        // because M4SDP_getMediaSDPhandler requires a connection.
        if (n == 0 || n >= sizeof host || c->net.hostResolve == nullptr) {
            return kDropped;
        }
        std::memcpy(host, address, n);
        host[n] = '\0';
        M4STACK_NetAddress resolved{};
        if (c->net.hostResolve(host, &resolved) != M4NO_ERROR) {
            return kDropped;
        }
        std::memcpy(con->address, resolved.address, 4);
        M4OSA_UInt32 number = 0;
        if (*p == '/') {
            p++;
            if (!read_number(p, 255, number)) {
                return kDropped;
            }
            con->ttl = static_cast<M4OSA_UInt8>(number);
            if (*p == '/') {
                p++;
                if (!read_number(p, 255, number)) {
                    return kDropped;
                }
                con->count = static_cast<M4OSA_UInt8>(number);
            }
        }
    }
    r->value = con;
    return kMade;
}

// Reads "audio 49170/2 RTP/AVP 0 96" as kind audio, port 49170, portsTimesTwo 4, transport 0 and
// the formats "0" and "96". A missing or oversized port drops the line; an unfamiliar media name
// or protocol does not.
Made parse_media(M4SDP_Context* c, const char* v, M4SDP_Record* r)
{
    auto* m = static_cast<M4SDP_MediaRecord*>(arena(c, sizeof(M4SDP_MediaRecord)));
    if (m == nullptr) {
        return kNoMemory;
    }
    *m = M4SDP_MediaRecord{};
    // Kept when the protocol is neither of those recognised below.
    m->transport = 0xFFFFFFFFu;
    const char* p = skip_blanks(v);
    const char* token = p;
    while (*p != '\0' && !blank(*p)) {
        p++;
    }
    // Names are compared by at most their first 11 characters, the length of "application", the
    // longest one looked for.
    const size_t n = static_cast<size_t>(p - token) > 11 ? 11 : static_cast<size_t>(p - token);
    const std::string_view media(token, n);
    m->kind = media == "audio"   ? M4SDP_kAudio
        : media == "video"       ? M4SDP_kVideo
        : media == "application" ? M4SDP_kApplication
        : media == "data"        ? M4SDP_kData
        : media == "control"     ? M4SDP_kControlMedia
                                 : M4SDP_kOtherMedia;
    M4OSA_UInt32 number = 0;
    if (!read_number(p, 65535, number)) {
        return kDropped;
    }
    m->port = static_cast<M4OSA_UInt16>(number);
    m->portsTimesTwo = 2;
    if (*p == '/') {
        p++;
        // The limit keeps the doubled value within 16 bits: 32767 gives 65534.
        if (!read_number(p, 32767, number)) {
            return kDropped;
        }
        m->portsTimesTwo = static_cast<M4OSA_UInt16>(number * 2);
    }
    p = skip_blanks(p);
    token = p;
    while (*p != '\0' && !blank(*p)) {
        p++;
    }
    const std::string_view protocol(token, static_cast<size_t>(p - token));
    // A prefix test, so longer profile names that begin with RTP/AVP are also taken as transport
    // 0.
    if (protocol.substr(0, 7) == "RTP/AVP") {
        m->transport = 0;
    } else if (protocol == "udp" || protocol == "UDP") {
        m->transport = 1;
    }
    // The formats: every further token.
    const char* formats[256];
    while (m->formatCount < 256) {
        p = skip_blanks(p);
        if (*p == '\0') {
            break;
        }
        token = p;
        while (*p != '\0' && !blank(*p)) {
            p++;
        }
        formats[m->formatCount] = copy(c, token, static_cast<size_t>(p - token));
        if (formats[m->formatCount] == nullptr) {
            return kNoMemory;
        }
        m->formatCount++;
    }
    // The extra entry keeps the request above zero bytes when the line lists no format.
    m->formats = static_cast<const M4OSA_Char**>(arena(c, sizeof(char*) * (m->formatCount + 1u)));
    if (m->formats == nullptr) {
        return kNoMemory;
    }
    std::memcpy(m->formats, formats, sizeof(char*) * m->formatCount);
    r->value = m;
    return kMade;
}

// Splits "97 AMR/8000/2" into payload type "97", encoding "AMR", clock rate 8000 and parameters 2.
// A value without a blank, a slash or a readable clock rate drops the line.
Made parse_rtpmap(M4SDP_Context* c, const char* v, M4SDP_AttributeRecord* a)
{
    const char* space = std::strpbrk(v, " \t");
    if (space == nullptr) {
        return kDropped;
    }
    const char* enc = skip_blanks(space);
    const char* slash = std::strchr(enc, '/');
    if (slash == nullptr) {
        return kDropped;
    }
    auto* map = static_cast<M4SDP_Rtpmap*>(arena(c, sizeof(M4SDP_Rtpmap)));
    if (map == nullptr) {
        return kNoMemory;
    }
    // The payload type stays text because M4SDP_getMediaSDPhandler compares it as a string with
    // the formats of the m= line.
    map->payloadType = copy(c, v, static_cast<size_t>(space - v));
    map->encoding = copy(c, enc, static_cast<size_t>(slash - enc));
    const char* p = slash + 1;
    if (map->payloadType == nullptr || map->encoding == nullptr) {
        return kNoMemory;
    }
    if (!read_number(p, 0xFFFFFFFFu, map->clockRate)) {
        return kDropped;
    }
    // Used when no second slash follows, as in "96 H264/90000".
    map->parameters = 1;
    if (*p == '/') {
        p++;
        if (!read_number(p, 0xFFFFFFFFu, map->parameters)) {
            return kDropped;
        }
    }
    a->value = map;
    return kMade;
}

// Splits "96 a=1; b" into format "96" and the parameters a with value "1" and b with a null value.
// Items are cut at ';' and each name at its first '=' or blank.
Made parse_fmtp(M4SDP_Context* c, const char* v, M4SDP_AttributeRecord* a)
{
    const char* space = std::strpbrk(v, " \t");
    if (space == nullptr) {
        return kDropped;
    }
    auto* f = static_cast<M4SDP_Fmtp*>(arena(c, sizeof(M4SDP_Fmtp)));
    if (f == nullptr) {
        return kNoMemory;
    }
    f->format = copy(c, v, static_cast<size_t>(space - v));
    if (f->format == nullptr) {
        return kNoMemory;
    }
    // At most one parameter per ';'-separated item.
    M4OSA_UInt32 items = 1;
    for (const char* p = space; *p != '\0'; p++) {
        // Counting separators first gives an upper bound for the array: " a=1; b" has one ';',
        // hence room for two. Empty or malformed items leave entries unused, so readers must go by
        // count.
        items += *p == ';' ? 1 : 0;
    }
    f->parameters
        = static_cast<M4SDP_FmtpParameter*>(arena(c, sizeof(M4SDP_FmtpParameter) * items));
    if (f->parameters == nullptr) {
        return kNoMemory;
    }
    f->count = 0;
    const char* p = space;
    while (*p != '\0') {
        p = skip_blanks(p);
        const char* end = std::strchr(p, ';');
        if (end == nullptr) {
            end = p + std::strlen(p);
        }
        const char* name = p;
        // The name ends at the first '=', so further '=' characters remain part of the value, as
        // in "x=abc==".
        while (p < end && *p != '=' && !blank(*p)) {
            p++;
        }
        const char* nameEnd = p;
        p = skip_blanks(p);
        if (nameEnd > name) {
            if (p >= end) {
                // A bare name, nothing but blanks after it.
                f->parameters[f->count++] = M4SDP_FmtpParameter{
                    copy(c, name, static_cast<size_t>(nameEnd - name)), nullptr};
            } else if (*p == '=') {
                const char* value = skip_blanks(p + 1);
                // An item with '=' but nothing after it adds no parameter, nor does a name
                // followed by a blank and then something other than '='.
                if (value < end) {
                    f->parameters[f->count++]
                        = M4SDP_FmtpParameter{copy(c, name, static_cast<size_t>(nameEnd - name)),
                            copy(c, value, static_cast<size_t>(end - value))};
                }
            }
            if (f->count > 0 && (f->parameters[f->count - 1].name == nullptr)) {
                return kNoMemory;
            }
        }
        // Steps over the separator or stays on the final NUL, which ends the loop.
        p = *end == ';' ? end + 1 : end;
    }
    // A value with a ';' but no usable item is still kept, with count 0; only blanks after the
    // format drop the line.
    if (f->count == 0 && std::strchr(space, ';') == nullptr && *skip_blanks(space) == '\0') {
        return kDropped; // no item at all
    }
    a->value = f;
    return kMade;
}

// Handles both "a=name" and "a=name:value". What the value pointer leads to depends on the kind:
// an M4SDP_Rtpmap, an M4SDP_Fmtp, plain text, or null for the form without a colon. An attribute
// left as M4SDP_kOtherAttribute gets a non-null name, on which the strcmp calls in the lookups
// rely.
Made parse_attribute(M4SDP_Context* c, const char* v, M4SDP_Record* r)
{
    auto* a = static_cast<M4SDP_AttributeRecord*>(arena(c, sizeof(M4SDP_AttributeRecord)));
    if (a == nullptr) {
        return kNoMemory;
    }
    *a = M4SDP_AttributeRecord{M4SDP_kOtherAttribute, nullptr, nullptr};
    r->value = a;
    const char* colon = std::strchr(v, ':');
    if (colon == nullptr) {
        const char* end = std::strpbrk(v, " \t");
        const size_t n = end != nullptr ? static_cast<size_t>(end - v) : std::strlen(v);
        const std::string_view name(v, n);
        // Without a colon just these three and X-pause_denied receive a kind of their own; any
        // other bare name, even one from the table, is kept as M4SDP_kOtherAttribute under its
        // text.
        if (name == "recvonly" || name == "sendrecv" || name == "sendonly") {
            a->kind = name == "recvonly" ? M4SDP_kRecvonly
                : name == "sendrecv"     ? M4SDP_kSendrecv
                                         : M4SDP_kSendonly;
        } else if (name == "X-pause_denied") {
            a->kind = M4SDP_kPauseDenied;
        } else {
            a->name = copy(c, v, n);
            return a->name == nullptr ? kNoMemory : kMade;
        }
        return kMade;
    }
    const std::string_view name(v, static_cast<size_t>(colon - v));
    for (M4OSA_UInt32 k = 0;
         k < sizeof kAttributeNames / sizeof kAttributeNames[0] && name.size() < 24; k++) {
        if (name == kAttributeNames[k]) {
            a->kind = k;
            break;
        }
    }
    const char* value = skip_blanks(colon + 1);
    if (a->kind == M4SDP_kRtpmap) {
        return parse_rtpmap(c, value, a);
    }
    if (a->kind == M4SDP_kFmtp) {
        return parse_fmtp(c, value, a);
    }
    if (a->kind == M4SDP_kOtherAttribute) {
        a->name = copy(c, v, name.size());
        if (a->name == nullptr) {
            return kNoMemory;
        }
    }
    a->value = copy(c, value, std::strlen(value));
    return a->value == nullptr ? kNoMemory : kMade;
}

// Makes the record of one trimmed line "x=value" (letter already lowered).
Made make_record(M4SDP_Context* c, char* line, M4SDP_Record* r)
{
    *r = M4SDP_Record{M4SDP_kOther, static_cast<M4OSA_UInt32>(line[0]), line, nullptr};
    // The caller has already rewritten the line so that its value starts at exactly the third
    // character.
    const char* v = line + 2;
    switch (line[0]) {
    case 'v':
        r->kind = M4SDP_kVersion;
        // Known kinds clear the letter; it identifies a record only for M4SDP_kOther, where
        // get_record compares it.
        r->letter = 0;
        return kMade;
    case 's':
    case 'i':
    case 'u': {
        r->kind = line[0] == 's' ? M4SDP_kSessionName
            : line[0] == 'i'     ? M4SDP_kInformation
                                 : M4SDP_kUri;
        r->letter = 0;
        // For s=, i= and u= the record's value points to a pointer to the text, so readers must
        // dereference once more than for the default case below, whose value is the text itself.
        auto** holder = static_cast<const char**>(arena(c, sizeof(char*)));
        if (holder == nullptr || (*holder = copy(c, v, std::strlen(v))) == nullptr) {
            return kNoMemory;
        }
        r->value = holder;
        return kMade;
    }
    case 't': {
        r->kind = M4SDP_kTime;
        r->letter = 0;
        auto* t = static_cast<M4SDP_TimeRecord*>(arena(c, sizeof(M4SDP_TimeRecord)));
        if (t == nullptr) {
            return kNoMemory;
        }
        const char* p = v;
        // The first call advances p past the start time, so the order of the two calls decides
        // which number is which.
        if (!read_number(p, 0xFFFFFFFFu, t->start) || !read_number(p, 0xFFFFFFFFu, t->stop)) {
            return kDropped;
        }
        r->value = t;
        return kMade;
    }
    case 'c':
        r->kind = M4SDP_kConnection;
        r->letter = 0;
        return parse_connection(c, v, r);
    case 'm':
        r->kind = M4SDP_kMedia;
        r->letter = 0;
        return parse_media(c, v, r);
    case 'a':
        r->kind = M4SDP_kAttribute;
        r->letter = 0;
        return parse_attribute(c, v, r);
    default:
        // Points into the context's text copy, so no arena memory is spent.
        r->value = const_cast<char*>(v);
        return kMade;
    }
}

// Gives null for any record that is not an attribute, which lets callers filter mixed lists with
// one test.
const M4SDP_AttributeRecord* attribute(const M4SDP_Record* r)
{
    return r->kind == M4SDP_kAttribute ? static_cast<const M4SDP_AttributeRecord*>(r->value)
                                       : nullptr;
}

// Finds the index-th match, counted from 0: with two b= lines, kind M4SDP_kOther, letter 'b' and
// index 1 give the second. Letters must be passed in lower case, as the parser lowers them. No
// match sets the record to null and returns a warning.
M4OSA_ERR get_record(M4SDP_HandlerContext* h, M4OSA_UInt32 kind, M4OSA_UInt32 letter,
    M4OSA_UInt32 index, M4SDP_Record** record)
{
    if (h == nullptr || record == nullptr) {
        return M4ERR_PARAMETER;
    }
    for (M4OSA_UInt32 i = 0; i < h->count; i++) {
        M4SDP_Record* r = h->list[i];
        // The decrement comes last in the && chain so that index goes down on matching records
        // alone.
        if (r->kind == kind && (kind != M4SDP_kOther || r->letter == letter) && index-- == 0) {
            *record = r;
            return M4NO_ERROR;
        }
    }
    *record = nullptr;
    return M4WAR_SDP_NOT_FOUND;
}

// Works like get_record over attributes. The name matters just for M4SDP_kOtherAttribute, where it
// is required and compared with case.
M4OSA_ERR get_attribute(M4SDP_HandlerContext* h, M4OSA_UInt32 kind, const M4OSA_Char* name,
    M4OSA_UInt32 index, M4SDP_Record** record)
{
    if (h == nullptr || record == nullptr || (kind == M4SDP_kOtherAttribute && name == nullptr)) {
        return M4ERR_PARAMETER;
    }
    for (M4OSA_UInt32 i = 0; i < h->count; i++) {
        const M4SDP_AttributeRecord* a = attribute(h->list[i]);
        if (a == nullptr || a->kind != kind
            || (kind == M4SDP_kOtherAttribute && std::strcmp(a->name, name) != 0)) {
            continue;
        }
        if (index-- == 0) {
            *record = h->list[i];
            return M4NO_ERROR;
        }
    }
    *record = nullptr;
    return M4WAR_SDP_NOT_FOUND;
}

// Takes a plain position in the list, whatever the kind. Unlike the two lookups above, a position
// out of range is a parameter error and leaves the caller's record pointer untouched.
M4OSA_ERR get_by_index(M4SDP_HandlerContext* h, M4OSA_UInt32 position, M4SDP_Record** record)
{
    if (h == nullptr || record == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (h->tag != kTag) {
        return M4ERR_BAD_CONTEXT;
    }
    if (position >= h->count) {
        return M4ERR_PARAMETER;
    }
    *record = h->list[position];
    return M4NO_ERROR;
}

// The handler refers to the given list without copying it. Both live in the arena, so each call
// uses more memory and the handler becomes invalid at M4SDP_close.
M4SDP_Handler* make_handler(M4SDP_Context* c, M4SDP_Record** list, M4OSA_UInt32 count)
{
    auto* h = static_cast<M4SDP_Handler*>(arena(c, sizeof(M4SDP_Handler)));
    if (h != nullptr) {
        *h = M4SDP_Handler{{kTag, count, list}, count, get_record, get_attribute, get_by_index};
    }
    return h;
}

} // namespace

M4OSA_ERR M4SDP_open(
    M4SDP_Context** context, const M4OSA_Char* text, const M4STACK_NetFunctions* net)
{
    if (context == nullptr || text == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    const size_t n = std::strlen(text);
    // Keeps the size computed below within 32 bits: at the limit, 4 * 0x10000000 is 0x40000000.
    if (n > 0x0FFFFFFF) {
        return M4ERR_PARAMETER;
    }
    auto* c = static_cast<M4SDP_Context*>(
        M4OSA_malloc(sizeof(M4SDP_Context), kSdpCore, "M4SDP_open: Context of SDP Reader"));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    // Zeroes all fields, so the counts start at 0 and the net functions stay null when the caller
    // passes none.
    new (c) M4SDP_Context{};
    // The first block is sized from the text, which goes into it first: 99 characters give 400
    // bytes. An empty text gives 4, less than the 8 its copy takes, so arena must then allocate a
    // second block and can fail.
    const M4OSA_UInt32 size = ((4 * static_cast<M4OSA_UInt32>(n + 1)) + 3u) & ~3u;
    c->first
        = static_cast<Block*>(M4OSA_malloc(size + sizeof(Block), kSdpCore, "SDP Reader Datafield"));
    if (c->first == nullptr) {
        M4OSA_free(c);
        return M4ERR_ALLOC;
    }
    *c->first = Block{nullptr, size, 0};
    c->last = c->first;
    c->tag = kTag;
    c->state = kOpened;
    c->length = static_cast<M4OSA_UInt32>(n + 1);
    c->dependsOn = kNoDependency;
    if (net != nullptr) {
        c->net = *net;
    }
    c->text = static_cast<char*>(arena(c, c->length + 1));
    if (c->text == nullptr) {
        (void)M4SDP_close(c);
        return M4ERR_ALLOC;
    }
    std::memcpy(c->text, text, n);
    // The added line feed gives the last line an end as well; the counting loop in M4SDP_parseIt
    // relies on it, because it uses the end it finds without a null test.
    c->text[n] = '\n';
    c->text[n + 1] = '\0';
    *context = c;
    return M4NO_ERROR;
}

// Counts candidate lines, turns lines into records, then groups the records and looks for a
// dependent video stream. The state becomes kParsed at the very end, so the handler functions
// refuse a context whose parse returned an error. Dropped lines do not fail the parse; they change
// its result to a warning.
M4OSA_ERR M4SDP_parseIt(M4SDP_Context* c, M4SDP_ParseResult* result)
{
    if (c == nullptr || result == nullptr || c->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    if (c->state != kOpened) {
        return M4ERR_STATE;
    }
    // Rough count: lines whose first '=' comes before their end.
    M4OSA_UInt32 counted = 0;
    for (const char* p = c->text; *p != '\0';) {
        const char* eq = std::strchr(p, '=');
        const char* end = std::strpbrk(p, "\r\n");
        if (eq != nullptr && eq < end) {
            counted++;
        }
        // Between '\r' and '\n' this finds an empty line, whose next '=' lies beyond its end, so
        // it is not counted.
        p = end + 1;
    }
    if (counted == 0) {
        return M4ERR_SDP_EMPTY;
    }
    // A record needs a line with '=', so the count is an upper bound and the array never has to
    // grow.
    c->records = static_cast<M4SDP_Record*>(arena(c, counted * sizeof(M4SDP_Record)));
    if (c->records == nullptr) {
        return M4ERR_ALLOC;
    }
    bool dropped = false;
    char* p = c->text;
    while (*p != '\0' && c->recordCount < counted) {
        while (blank(*p)) {
            p++;
        }
        char* line = p;
        char* end = std::strpbrk(p, "\r\n");
        if (end == nullptr) {
            break;
        }
        // p must pass the line break before the end is overwritten with a NUL; done the other way
        // round, the outer loop would take that NUL for the end of the text.
        p = end;
        while (*p == '\r' || *p == '\n') {
            p++;
        }
        *end = '\0';
        if (*line == '\0') {
            continue; // an empty line
        }
        // The type must be a single character, though blanks may follow it: "m = audio" is
        // accepted, "ab=1" is dropped.
        char* eq = line + 1;
        while (blank(*eq)) {
            eq++;
        }
        if (*eq != '=') {
            dropped = true;
            continue;
        }
        const char* value = eq + 1;
        while (blank(*value)) {
            value++;
        }
        line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        line[1] = '=';
        // Rewrites "V = 0" in place as "v=0". The regions may overlap, hence memmove; the value
        // starts at the third character or later, so the text never grows and writing '=' first
        // cannot damage it.
        std::memmove(line + 2, value, std::strlen(value) + 1);
        // The slot is claimed by the increment below, so the next line overwrites the slot of a
        // dropped one.
        const Made made = make_record(c, line, &c->records[c->recordCount]);
        if (made == kNoMemory) {
            return M4ERR_ALLOC;
        }
        if (made == kDropped) {
            dropped = true;
            continue;
        }
        c->recordCount++;
    }
    if (c->recordCount == 0) {
        return M4ERR_SDP_EMPTY;
    }

    // Hierarchy: blocs at each v=, media at each m=.
    M4OSA_UInt32 blocs = c->records[0].kind == M4SDP_kVersion ? 0 : 1;
    M4OSA_UInt32 media = 0;
    for (M4OSA_UInt32 i = 0; i < c->recordCount; i++) {
        const M4SDP_Record& r = c->records[i];
        // One bloc per v= line, plus the one counted above for records that come before any v=.
        blocs += r.kind == M4SDP_kVersion ? 1 : 0;
        if (r.kind == M4SDP_kMedia) {
            const auto* m = static_cast<const M4SDP_MediaRecord*>(r.value);
            media++;
            if (m->kind == M4SDP_kAudio) {
                c->counts.audio++;
                c->counts.audioFormats
                    = static_cast<M4OSA_UInt16>(c->counts.audioFormats + m->formatCount);
            } else if (m->kind == M4SDP_kVideo) {
                c->counts.video++;
                c->counts.videoFormats
                    = static_cast<M4OSA_UInt16>(c->counts.videoFormats + m->formatCount);
            } else {
                c->counts.other++;
            }
        }
        const M4SDP_AttributeRecord* a = attribute(&r);
        if (a != nullptr && a->kind == M4SDP_k3gppAssetInformation) {
            c->assetCount++;
        }
        // One such attribute anywhere, at session or media level, marks the whole description.
        if (a != nullptr && a->kind == M4SDP_kPauseDenied) {
            c->pauseDenied = M4OSA_TRUE;
        }
    }
    c->blocs = static_cast<Bloc*>(arena(c, blocs * sizeof(Bloc)));
    // The spare entry here and in the assets keeps the request above zero when there are none.
    c->media = static_cast<Media*>(arena(c, (media + 1) * sizeof(Media)));
    // A single pointer array serves all blocs and media as slices. For the records v, s, c, m, a,
    // m the bloc gets entries 0 to 2, the first media 3 and 4, the second entry 5.
    auto** lists = static_cast<M4SDP_Record**>(arena(c, c->recordCount * sizeof(M4SDP_Record*)));
    c->assets = static_cast<M4SDP_AssetRecord*>(
        arena(c, (c->assetCount + 1u) * sizeof(M4SDP_AssetRecord)));
    if (c->blocs == nullptr || c->media == nullptr || lists == nullptr || c->assets == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_UInt32 bloc = 0;
    M4OSA_UInt32 assets = 0;
    bool inMedia = false;
    c->blocs[0] = Bloc{nullptr, 0, lists};
    for (M4OSA_UInt32 i = 0; i < c->recordCount; i++) {
        M4SDP_Record* r = &c->records[i];
        // The first bloc already exists at this point, so a v= at the very start just fills in its
        // version instead of opening another.
        if (r->kind == M4SDP_kVersion && (i > 0)) {
            bloc++;
            c->blocs[bloc] = Bloc{r, 0, lists + i};
            inMedia = false;
        } else if (r->kind == M4SDP_kVersion) {
            c->blocs[0].version = r;
        }
        if (r->kind == M4SDP_kMedia) {
            c->media[c->mediaCount++]
                = Media{static_cast<M4SDP_MediaRecord*>(r->value)->kind, r, bloc, 0, lists + i};
            inMedia = true;
        }
        lists[i] = r;
        // Each record is counted in exactly one place: the current media if there is one,
        // otherwise the bloc.
        if (inMedia) {
            c->media[c->mediaCount - 1].count++;
        } else {
            c->blocs[bloc].count++;
        }
        const M4SDP_AttributeRecord* a = attribute(r);
        if (a != nullptr && a->kind == M4SDP_k3gppAssetInformation) {
            // Stores the kind of the enclosing media, not its position, and -1 for an attribute at
            // session level.
            c->assets[assets++] = M4SDP_AssetRecord{bloc,
                inMedia ? static_cast<M4OSA_Int32>(c->media[c->mediaCount - 1].kind) : -1,
                static_cast<const char*>(a->value)};
        }
    }
    c->counts.blocs = static_cast<M4OSA_UInt16>(bloc + 1);

    // A second video stream that depends on another selects the stream every request uses.
    if (c->counts.video > 1) {
        M4OSA_UInt32 position = 0;
        for (M4OSA_UInt32 m = 0; m < c->mediaCount; m++) {
            if (c->media[m].kind != M4SDP_kVideo) {
                continue;
            }
            for (M4OSA_UInt32 i = 0; i < c->media[m].count; i++) {
                const M4SDP_AttributeRecord* a = attribute(c->media[m].list[i]);
                if (a != nullptr && a->kind == M4SDP_kOtherAttribute
                    && std::strcmp(a->name, "depends_on") == 0) {
                    const bool lastVideo = position + 1 == c->counts.video;
                    // Position counts videos alone. With two of them, "depends_on" in either one
                    // selects 0: the first gives its own position, the last gives the one before
                    // it. If several streams carry it, the last one read decides.
                    c->dependsOn = static_cast<M4OSA_UInt8>(lastVideo ? position - 1 : position);
                }
            }
            position++;
        }
    }
    *result = c->counts;
    result->records = c->recordCount;
    result->pauseDenied = c->pauseDenied;
    // The caller is told of one video fewer; the context's own counts keep the full number.
    if (c->dependsOn != kNoDependency) {
        result->video = static_cast<M4OSA_UInt16>(result->video - 1);
    }
    c->state = kParsed;
    return dropped ? M4WAR_SDP_LINES_DROPPED : M4NO_ERROR;
}

// Covers the bloc's records before its first m=, including those that are not attributes. A
// successful parse must come first.
M4OSA_ERR M4SDP_getSessionSDPhandler(M4SDP_Context* c, M4SDP_Handler** handler, M4OSA_UInt32 bloc)
{
    if (c == nullptr || handler == nullptr || c->state != kParsed || bloc >= c->counts.blocs) {
        return M4ERR_PARAMETER;
    }
    *handler = make_handler(c, c->blocs[bloc].list, c->blocs[bloc].count);
    return *handler == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
}

// Builds a merged view of one stream: the m= record at 0, the connection at 1, then the bloc's
// attributes with the media's own records replacing or following them. The index counts within the
// requested kind.
M4OSA_ERR M4SDP_getMediaSDPhandler(
    M4SDP_Context* c, M4OSA_UInt32 kind, M4OSA_UInt32 index, M4SDP_Handler** handler)
{
    if (c == nullptr || handler == nullptr || c->state != kParsed) {
        return M4ERR_PARAMETER;
    }
    if (c->dependsOn != kNoDependency) {
        index = c->dependsOn;
    }
    const Media* m = nullptr;
    for (M4OSA_UInt32 i = 0; i < c->mediaCount; i++) {
        if (c->media[i].kind == kind && index-- == 0) {
            m = &c->media[i];
            break;
        }
    }
    if (m == nullptr) {
        return M4ERR_SDP_NO_MEDIA;
    }
    const Bloc& b = c->blocs[m->bloc];
    auto first_connection = [](M4SDP_Record** list, M4OSA_UInt32 count) -> M4SDP_Record* {
        for (M4OSA_UInt32 i = 0; i < count; i++) {
            if (list[i]->kind == M4SDP_kConnection) {
                return list[i];
            }
        }
        return nullptr;
    };
    // The nearest connection wins: the media's own, then its bloc's, then the first bloc's.
    M4SDP_Record* connection = first_connection(m->list, m->count);
    connection = connection != nullptr ? connection : first_connection(b.list, b.count);
    connection = connection != nullptr ? connection
                                       : first_connection(c->blocs[0].list, c->blocs[0].count);
    if (connection == nullptr) {
        return M4ERR_BAD_CONTEXT;
    }
    // Upper bound for the two fixed slots and both slices; filtered or replaced records leave
    // entries unused.
    auto** list
        = static_cast<M4SDP_Record**>(arena(c, (2 + b.count + m->count) * sizeof(M4SDP_Record*)));
    if (list == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_UInt32 count = 0;
    list[count++] = m->media;
    list[count++] = connection;
    for (M4OSA_UInt32 i = 0; i < b.count; i++) {
        if (b.list[i]->kind == M4SDP_kAttribute) {
            list[count++] = b.list[i];
        }
    }
    // Slots from 2 up to here hold attributes and nothing else, so attribute() cannot give null in
    // the replacement loop below.
    const M4OSA_UInt32 sessionEnd = count;
    const auto* media = static_cast<const M4SDP_MediaRecord*>(m->media->value);
    // The first format of the m= line stands for the stream. With "96 97" on that line, the
    // media's rtpmap and fmtp records for 97 are left out.
    const char* format = media->formatCount > 0 ? media->formats[0] : "";
    for (M4OSA_UInt32 i = 1; i < m->count; i++) {
        M4SDP_Record* r = m->list[i];
        const M4SDP_AttributeRecord* a = attribute(r);
        if (a != nullptr && a->kind == M4SDP_kRtpmap
            && std::strcmp(static_cast<const M4SDP_Rtpmap*>(a->value)->payloadType, format) != 0) {
            continue;
        }
        if (a != nullptr && a->kind == M4SDP_kFmtp
            && std::strcmp(static_cast<const M4SDP_Fmtp*>(a->value)->format, format) != 0) {
            continue;
        }
        bool replaced = false;
        // A media attribute takes over the slot of a session attribute of the same kind, or of the
        // same name for M4SDP_kOtherAttribute. If the media repeats it, the last one stays in that
        // slot; without a session counterpart all repeats are appended. Records that are not
        // attributes skip this loop and are appended.
        for (M4OSA_UInt32 s = 2; a != nullptr && s < sessionEnd && !replaced; s++) {
            const M4SDP_AttributeRecord* at = attribute(list[s]);
            if (at->kind == a->kind
                && (a->kind != M4SDP_kOtherAttribute || std::strcmp(at->name, a->name) == 0)) {
                list[s] = r;
                replaced = true;
            }
        }
        if (!replaced) {
            list[count++] = r;
        }
    }
    *handler = make_handler(c, list, count);
    return *handler == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
}

// reach-kept: the SDP parser's query; nothing in the system asks it
M4OSA_ERR M4SDP_getNextMediaType(M4SDP_Context* c, M4OSA_UInt32* kind, M4OSA_UInt32 index)
{
    if (c == nullptr || kind == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The index runs over all media in text order, whatever their kind. Before a parse the count
    // is 0, so any index ends here.
    if (index >= c->mediaCount) {
        *kind = M4SDP_kOtherMedia;
        return M4ERR_SDP_NO_MEDIA;
    }
    *kind = c->media[index].kind;
    return M4NO_ERROR;
}

// Lends the context's own array, which must not be used after M4SDP_close. Before a parse it
// yields null and a count of 0.
M4OSA_ERR M4SDP_getAssetInfo(M4SDP_Context* c, M4SDP_AssetRecord** assets, M4OSA_UInt32* count)
{
    if (c == nullptr || assets == nullptr || count == nullptr) {
        return M4ERR_PARAMETER;
    }
    *assets = c->assets;
    *count = c->assetCount;
    return M4NO_ERROR;
}

// reach-kept: the SDP parser's query; nothing in the system asks it
M4OSA_ERR M4SDP_getState(M4SDP_Context* c, M4OSA_UInt32* state)
{
    if (c == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    *state = c->state;
    return M4NO_ERROR;
}

// Ends the life of the context and of everything obtained from it: handlers, records, their texts
// and the asset array.
M4OSA_ERR M4SDP_close(M4SDP_Context* c)
{
    if (c == nullptr || c->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    for (Block* b = c->first; b != nullptr;) {
        // The link is stored inside the block, so it has to be read before the block is freed.
        Block* next = b->next;
        M4OSA_free(b);
        b = next;
    }
    c->tag = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}
