// The URI toolkit: a state machine splits the text into components kept in one store per
// object; the encoder escapes them back by component; resolution merges paths by the segment
// rules; file URIs give DOS, UNC or mixed paths.
#include "M4TOOL_URI.h"

#include "M4OSA_Memory.h"

#include "zjx/base/hex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr M4OSA_CoreID kUriCore = 0xB1;
constexpr M4OSA_UInt32 kTag = 177;

enum Flag : M4OSA_UInt32 {
    kScheme = 0x001,
    kAuthority = 0x002,
    kUserInfo = 0x004,
    kHost = 0x008,
    kPort = 0x010,
    kPath = 0x020,
    kQuery = 0x040,
    kFragment = 0x080,
    kUserName = 0x100,
    kPassword = 0x200,
    kOpaque = 0x400,
};

struct Segment {
    const char* text;
    const char* parameter; // after ';', or null
    M4OSA_UInt32 last;
};

// Escaping sets: the base set everywhere, more in the authority and in path segments.
enum class Part { Base, Authority, Path };

bool must_escape(unsigned char c, Part part)
{
    if (c < 0x20 || c == 0x7F || std::strchr(" <>#%\"{}|\\^[]`", c) != nullptr) {
        return c != 0;
    }
    if (part == Part::Authority) {
        return std::strchr(";:@?/", c) != nullptr;
    }
    if (part == Part::Path) {
        return std::strchr("/;?", c) != nullptr;
    }
    return false;
}

} // namespace

struct M4TOOL_URI {
    M4OSA_UInt32 tag;
    char* buffer;          // the source copy, then the component store
    M4OSA_UInt32 length;   // of the source text
    M4OSA_UInt32 capacity; // of the buffer
    M4OSA_UInt32 flags;
    M4OSA_Bool noScheme;
    M4OSA_UInt8 pathKind; // 0 absolute, 1 relative
    const char* scheme;
    const char* schemeSpecific;
    const char* opaque;
    const char* authority;
    const char* userInfo;
    const char* userName;
    const char* password;
    const char* host;
    M4OSA_Bool bracket;
    M4OSA_Int32 port;
    const char* query;
    const char* fragment;
    M4OSA_UInt32 segmentCount;
    Segment* segments;
    M4OSA_UInt32 ownsBuffer;
    M4OSA_UInt32 filePathKind; // 0 none, 1 DOS, 2 UNC
    M4OSA_UInt32 store;        // next free byte of the store
    char* output;              // encodings and path texts, grown as needed
    M4OSA_UInt32 outputSize;
};

namespace {

void clear(M4TOOL_URI* u)
{
    *u = M4TOOL_URI{};
    u->tag = kTag;
    u->noScheme = M4OSA_TRUE;
    u->port = -1;
}

void release(M4TOOL_URI* u)
{
    M4OSA_free(u->buffer);
    M4OSA_free(u->segments);
    M4OSA_free(u->output);
    clear(u);
}

M4OSA_ERR allocate(M4TOOL_URI* u, M4OSA_UInt32 length, const char* label)
{
    // The store holds every component once or twice over (the scheme-specific text repeats
    // the rest), one NUL each, and a NUL per path segment.
    u->capacity = 14 * length + 64;
    u->buffer = static_cast<char*>(M4OSA_malloc(u->capacity, kUriCore, label));
    if (u->buffer == nullptr) {
        return M4ERR_ALLOC;
    }
    u->ownsBuffer = 1;
    return M4NO_ERROR;
}

// Copies text[0..n) into the store, unescaping %XX and dropping blanks as asked.
const char* keep(M4TOOL_URI* u, const char* text, M4OSA_UInt32 n, bool unescape, bool blanks)
{
    if (u->store + n + 1 > u->capacity) {
        return nullptr;
    }
    char* out = u->buffer + u->store;
    M4OSA_UInt32 w = 0;
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        const char c = text[i];
        if (unescape && c == '%' && i + 2 < n && zjx::hex_value(text[i + 1]) >= 0
            && zjx::hex_value(text[i + 2]) >= 0) {
            out[w++]
                = static_cast<char>(zjx::hex_value(text[i + 1]) * 16 + zjx::hex_value(text[i + 2]));
            i += 2;
        } else if (blanks && (c == ' ' || c == '\t')) {
            continue;
        } else {
            out[w++] = c;
        }
    }
    out[w] = '\0';
    u->store += w + 1;
    return out;
}

const char* keep_text(M4TOOL_URI* u, const char* text)
{
    return text == nullptr
        ? nullptr
        : keep(u, text, static_cast<M4OSA_UInt32>(std::strlen(text)), false, false);
}

M4OSA_ERR parse_path(M4TOOL_URI* u, const char* text, M4OSA_UInt32 n, M4OSA_UInt8 kind)
{
    const char* path = keep(u, text, n, true, false);
    if (path == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_UInt32 count = 1;
    for (const char* p = path; *p != '\0'; p++) {
        count += (*p == '/' || *p == '\\') ? 1 : 0;
    }
    u->segments = static_cast<Segment*>(
        M4OSA_malloc(count * sizeof(Segment), kUriCore, "PathInit: path segment"));
    if (u->segments == nullptr) {
        return M4ERR_ALLOC;
    }
    // Split the stored copy in place: separators become NULs, the first ';' of a segment too.
    char* p = const_cast<char*>(path);
    for (M4OSA_UInt32 s = 0; s < count; s++) {
        Segment& seg = u->segments[s];
        seg = Segment{p, nullptr, s + 1 == count ? 1u : 0u};
        while (*p != '\0' && *p != '/' && *p != '\\') {
            if (*p == ';' && seg.parameter == nullptr) {
                *p = '\0';
                seg.parameter = p + 1;
            }
            p++;
        }
        if (*p != '\0') {
            *p++ = '\0';
        }
    }
    u->segmentCount = count;
    u->pathKind = kind;
    u->flags |= kPath;
    return M4NO_ERROR;
}

// Reads the authority again, unescaping before the separators are tested.
M4OSA_ERR parse_authority(M4TOOL_URI* u, const char* text, M4OSA_UInt32 n)
{
    u->authority = keep(u, text, n, true, true);
    if (u->authority == nullptr) {
        return M4ERR_ALLOC;
    }
    u->flags |= kAuthority;
    const char* a = u->authority;
    const char* at = std::strchr(a, '@');
    if (at != nullptr) {
        u->userInfo = keep(u, a, static_cast<M4OSA_UInt32>(at - a), false, false);
        const char* colon = std::strchr(u->userInfo, ':');
        const M4OSA_UInt32 user = colon != nullptr ? static_cast<M4OSA_UInt32>(colon - u->userInfo)
                                                   : static_cast<M4OSA_UInt32>(at - a);
        u->userName = keep(u, u->userInfo, user, false, false);
        u->flags |= kUserInfo | kUserName;
        if (colon != nullptr) {
            u->password = keep_text(u, colon + 1);
            u->flags |= kPassword;
        }
        a = at + 1;
    }
    const char* open = std::strchr(a, '[');
    const char* close = std::strchr(a, ']');
    const char* rest = nullptr;
    if ((open == nullptr) != (close == nullptr) || (open != nullptr && close < open)) {
        return M4ERR_PARAMETER;
    }
    if (open != nullptr) {
        u->host = keep(u, open + 1, static_cast<M4OSA_UInt32>(close - open - 1), false, false);
        u->bracket = M4OSA_TRUE;
        rest = close + 1;
        rest = *rest == ':' ? rest : nullptr;
    } else {
        const char* colon = std::strchr(a, ':');
        const M4OSA_UInt32 hostLength = colon != nullptr
            ? static_cast<M4OSA_UInt32>(colon - a)
            : static_cast<M4OSA_UInt32>(std::strlen(a));
        u->host = keep(u, a, hostLength, false, false);
        rest = colon;
    }
    u->flags |= kHost;
    if (rest != nullptr && rest[1] != '\0') {
        char* end = nullptr;
        const long port = std::strtol(rest + 1, &end, 10);
        if (end == rest + 1 || *end != '\0' || port < -1 || port > 0x7FFFFFFF) {
            return M4ERR_PARAMETER;
        }
        u->port = static_cast<M4OSA_Int32>(port);
        u->flags |= u->port != -1 ? M4OSA_UInt32(kPort) : 0u;
    }
    return u->userName == nullptr && u->host == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
}

enum State {
    kStart,
    kAfterScheme,
    kAuthorityState,
    kAbsPath,
    kRelPath,
    kQueryState,
    kFragmentState
};

bool sep(char c) { return c == '/' || c == '\\'; }

// The output area, grown when a text does not fit.
struct Out {
    M4TOOL_URI* u;
    M4OSA_UInt32 at = 0;
    bool ok = true;
    void put(char c)
    {
        if (!ok) {
            return;
        }
        if (at + 2 > u->outputSize) {
            const M4OSA_UInt32 size = u->outputSize * 2 + 64;
            char* grown = static_cast<char*>(M4OSA_malloc(size, kUriCore, "M4TOOL_URI: output"));
            if (grown == nullptr) {
                ok = false;
                return;
            }
            if (u->output != nullptr) {
                std::memcpy(grown, u->output, at);
                M4OSA_free(u->output);
            }
            u->output = grown;
            u->outputSize = size;
        }
        u->output[at++] = c;
        u->output[at] = '\0';
    }
    void text(const char* t)
    {
        for (; t != nullptr && *t != '\0'; t++) {
            put(*t);
        }
    }
    void escaped(const char* t, Part part)
    {
        static const char digits[] = "0123456789ABCDEF";
        for (; t != nullptr && *t != '\0'; t++) {
            const auto c = static_cast<unsigned char>(*t);
            if (must_escape(c, part)) {
                put('%');
                put(digits[c >> 4]);
                put(digits[c & 15]);
            } else {
                put(*t);
            }
        }
    }
    M4OSA_ERR finish(M4OSA_Char** result)
    {
        put('\0'); // makes sure an empty text has storage
        if (!ok) {
            return M4ERR_ALLOC;
        }
        at--;
        *result = u->output;
        return M4NO_ERROR;
    }
};

// Segments first..last: parameters of inner segments with withParameters, the separator given,
// a final separator with finalSeparator.
M4OSA_ERR write_path(M4TOOL_URI* u, Out& out, M4OSA_Int32 first, M4OSA_Int32 last,
    bool withParameters, char separator, bool finalSeparator, bool escape)
{
    if (first < 0 || last < first) {
        return M4ERR_PARAMETER;
    }
    if ((u->flags & kPath) == 0 || u->segmentCount == 0) {
        return M4ERR_URI_ABSENT;
    }
    const M4OSA_UInt32 end = static_cast<M4OSA_UInt32>(last) < u->segmentCount - 1
        ? static_cast<M4OSA_UInt32>(last)
        : u->segmentCount - 1;
    if (first == 0 && u->pathKind == 0) {
        out.put(separator);
    }
    for (M4OSA_UInt32 s = static_cast<M4OSA_UInt32>(first); s <= end; s++) {
        const Segment& seg = u->segments[s];
        if (escape) {
            out.escaped(seg.text, Part::Path);
        } else {
            out.text(seg.text);
        }
        if (seg.parameter != nullptr && (s == end || withParameters)) {
            out.put(';');
            out.text(seg.parameter);
        }
        if (s < end ? seg.last == 0 : (seg.last == 0 && finalSeparator)) {
            out.put(separator);
        }
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4TOOL_URICreate(M4TOOL_URI** uri)
{
    if (uri == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* u = static_cast<M4TOOL_URI*>(
        M4OSA_malloc(sizeof(M4TOOL_URI), kUriCore, "M4TOOL_URICreate: URI structure"));
    *uri = u;
    if (u == nullptr) {
        return M4ERR_ALLOC;
    }
    new (u) M4TOOL_URI{};
    clear(u);
    return M4NO_ERROR;
}

// reach-kept: the toolkit's operation; nothing in the system calls it
M4OSA_ERR M4TOOL_URIReset(M4TOOL_URI* u)
{
    if (u == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    release(u);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_URIDestroy(M4TOOL_URI* u)
{
    if (u == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    release(u);
    u->tag = 0;
    M4OSA_free(u);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_URIDecode(M4TOOL_URI* u, const M4OSA_Char* text)
{
    if (u == nullptr || text == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    release(u);
    const M4OSA_UInt32 n = static_cast<M4OSA_UInt32>(std::strlen(text));
    u->ownsBuffer = 1;
    if (n == 0) {
        return M4NO_ERROR;
    }
    if (n > 0x0FFFFFFF) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR err = allocate(u, n, "M4TOOL_URIdecode : p_uri->pc_uri ");
    if (err != M4NO_ERROR) {
        return err;
    }
    u->length = n;
    std::memcpy(u->buffer, text, n + 1);
    u->store = n + 1;
    const char* s = u->buffer;

    State state = kStart;
    M4OSA_UInt32 token = 0;
    for (M4OSA_UInt32 i = 0; i < n && err == M4NO_ERROR; i++) {
        const char c = s[i];
        switch (state) {
        case kStart:
            if (c == '#') {
                if (i > token) {
                    err = parse_path(u, s + token, i - token, 1);
                }
                state = kFragmentState;
                token = i + 1;
            } else if (sep(c) && i > token) {
                state = kRelPath;
            } else if (sep(c)) {
                if (i + 1 < n && sep(s[i + 1])) {
                    state = kAuthorityState;
                    token = i + 2;
                    i++;
                } else {
                    state = kAbsPath;
                    token = i + 1;
                }
            } else if (c == ':') {
                u->scheme = keep(u, s + token, i - token, true, true);
                const char* hash = std::strchr(s + i + 1, '#');
                const M4OSA_UInt32 end = hash != nullptr ? static_cast<M4OSA_UInt32>(hash - s) : n;
                u->schemeSpecific = keep(u, s + i + 1, end - i - 1, false, false);
                if (u->scheme == nullptr || u->schemeSpecific == nullptr) {
                    err = M4ERR_ALLOC;
                }
                u->flags |= kScheme;
                u->noScheme = M4OSA_FALSE;
                state = kAfterScheme;
                token = i + 1;
            } else if (c == '?') {
                if (i > token) {
                    err = parse_path(u, s + token, i - token, 1);
                }
                state = kQueryState;
                token = i + 1;
            }
            break;
        case kAfterScheme:
            if (c == '#') {
                u->opaque = keep(u, s + token, i - token, true, false);
                u->flags |= kOpaque;
                state = kFragmentState;
                token = i + 1;
            } else if (sep(c) && i == token) {
                if (i + 1 < n && sep(s[i + 1])) {
                    state = kAuthorityState;
                    token = i + 2;
                    i++;
                } else {
                    state = kAbsPath;
                    token = i + 1;
                }
            }
            break;
        case kAuthorityState:
            if (sep(c) || c == '?' || c == '#') {
                err = parse_authority(u, s + token, i - token);
                state = sep(c) ? kAbsPath : c == '?' ? kQueryState : kFragmentState;
                token = i + 1;
            }
            break;
        case kAbsPath:
        case kRelPath:
            if (c == '?' || c == '#') {
                err = parse_path(u, s + token, i - token, state == kAbsPath ? 0 : 1);
                state = c == '?' ? kQueryState : kFragmentState;
                token = i + 1;
            }
            break;
        case kQueryState:
            if (c == '#') {
                u->query = keep(u, s + token, i - token, true, false);
                u->flags |= kQuery;
                state = kFragmentState;
                token = i + 1;
            }
            break;
        case kFragmentState:
            break;
        }
    }
    if (err != M4NO_ERROR) {
        return err;
    }
    switch (state) {
    case kAfterScheme:
        u->opaque = keep(u, s + token, n - token, true, false);
        u->flags |= kOpaque;
        break;
    case kAuthorityState:
        err = parse_authority(u, s + token, n - token);
        break;
    case kQueryState:
        u->query = keep(u, s + token, n - token, true, false);
        u->flags |= kQuery;
        break;
    case kFragmentState:
        u->fragment = keep(u, s + token, n - token, true, false);
        u->flags |= kFragment;
        break;
    case kAbsPath:
        err = parse_path(u, s + token, n - token, 0);
        break;
    case kStart:
    case kRelPath:
        if (n > token) {
            err = parse_path(u, s + token, n - token, 1);
        }
        break;
    }
    if (err != M4NO_ERROR) {
        return err;
    }
    // File path kinds: a drive letter, a file URI with a drive, a UNC host.
    if (u->scheme != nullptr && std::strlen(u->scheme) == 1
        && std::strchr(u->schemeSpecific, '\\') != nullptr) {
        u->filePathKind = 1;
    } else if (u->scheme != nullptr && std::strcmp(u->scheme, "file") == 0) {
        const char* after = u->schemeSpecific;
        if (std::strncmp(after, "///", 3) == 0 && std::strlen(after) > 5 && after[5] == '\\') {
            u->filePathKind = 1;
        } else if (std::strncmp(after, "\\\\", 2) == 0) {
            u->filePathKind = 2;
        }
    }
    if (u->filePathKind == 0 && u->authority != nullptr) {
        const char* hash = std::strstr(s, "\\\\");
        if (hash != nullptr && u->scheme == nullptr && hash == s) {
            u->filePathKind = 2;
        }
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_URIEncode(M4TOOL_URI* u, M4OSA_Char** text)
{
    if (u == nullptr || text == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    Out out{u};
    if ((u->flags & kScheme) != 0) {
        out.escaped(u->scheme, Part::Base);
        out.put(':');
    }
    if ((u->flags & kOpaque) != 0) {
        out.escaped(u->opaque, Part::Base);
        return out.finish(text);
    }
    const bool authority = (u->flags & (kAuthority | kUserName | kPassword | kHost | kPort)) != 0;
    if (authority) {
        out.put('/');
        out.put('/');
        if ((u->flags & kUserName) != 0) {
            out.escaped(u->userName, Part::Authority);
        }
        if ((u->flags & kPassword) != 0) {
            out.put(':');
            out.escaped(u->password, Part::Authority);
        }
        if ((u->flags & (kUserName | kPassword)) != 0) {
            out.put('@');
        }
        if (u->bracket) {
            out.put('[');
            out.text(u->host); // an IPv6 literal keeps its ':'
            out.put(']');
        } else {
            out.escaped(u->host, Part::Authority);
        }
        if (u->port >= 0) {
            char digits[16];
            std::snprintf(digits, sizeof digits, ":%d", static_cast<int>(u->port));
            out.text(digits);
        }
    }
    if ((u->flags & kPath) != 0 && u->segmentCount > 0) {
        if (u->pathKind == 1 && authority) {
            out.put('/');
        }
        const M4OSA_ERR err = write_path(
            u, out, 0, static_cast<M4OSA_Int32>(u->segmentCount - 1), true, '/', false, true);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    if ((u->flags & kQuery) != 0) {
        out.put('?');
        out.escaped(u->query, Part::Base);
    }
    if ((u->flags & kFragment) != 0) {
        out.put('#');
        out.escaped(u->fragment, Part::Base);
    }
    return out.finish(text);
}

M4OSA_ERR M4TOOL_URIGetOption(M4TOOL_URI* u, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (u == nullptr || value == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    auto text = [&](M4OSA_UInt32 flag, const char* t) {
        if ((u->flags & flag) == 0) {
            return M4ERR_URI_ABSENT;
        }
        *static_cast<const M4OSA_Char**>(value) = t;
        return M4NO_ERROR;
    };
    switch (id) {
    case M4TOOL_kURIScheme:
        return text(kScheme, u->scheme);
    case M4TOOL_kURISchemeSpecific:
        return text(kScheme, u->schemeSpecific);
    case M4TOOL_kURIOpaque:
        return text(kOpaque, u->opaque);
    case M4TOOL_kURIAuthority:
        return text(kAuthority, u->authority);
    case M4TOOL_kURIUserName:
        return text(kUserName, u->userName);
    case M4TOOL_kURIPassword:
        return text(kPassword, u->password);
    case M4TOOL_kURIUserInfo:
        return text(kUserInfo, u->userInfo);
    case M4TOOL_kURIHost:
        return text(kHost, u->host);
    case M4TOOL_kURIPort:
        if ((u->flags & kPort) == 0) {
            return M4ERR_URI_ABSENT;
        }
        *static_cast<M4OSA_Int32*>(value) = u->port;
        return M4NO_ERROR;
    case M4TOOL_kURIQuery:
        return text(kQuery, u->query);
    case M4TOOL_kURIFragment:
        return text(kFragment, u->fragment);
    case M4TOOL_kURIPath:
    case M4TOOL_kURIPathOuterParameters: {
        Out out{u};
        const M4OSA_ERR err = write_path(u, out, 0, static_cast<M4OSA_Int32>(u->segmentCount) - 1,
            id == M4TOOL_kURIPath, '/', false, false);
        return err != M4NO_ERROR ? err : out.finish(static_cast<M4OSA_Char**>(value));
    }
    case M4TOOL_kURISegmentCount:
        *static_cast<M4OSA_UInt32*>(value) = u->segmentCount;
        return M4NO_ERROR;
    case M4TOOL_kURIPathKind:
        *static_cast<M4OSA_UInt8*>(value) = u->pathKind;
        return M4NO_ERROR;
    case M4TOOL_kURINoScheme:
        *static_cast<M4OSA_UInt8*>(value) = u->noScheme;
        return M4NO_ERROR;
    case M4TOOL_kURIHasOpaque:
        *static_cast<M4OSA_UInt8*>(value) = (u->flags & kOpaque) != 0 ? 1 : 0;
        return M4NO_ERROR;
    case M4TOOL_kURIFilePathKind:
        *static_cast<M4OSA_UInt32*>(value) = u->filePathKind;
        return M4NO_ERROR;
    default:
        return M4ERR_URI_UNKNOWN_OPTION;
    }
}

M4OSA_ERR M4TOOL_URISetOption(M4TOOL_URI* u, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (u == nullptr || value == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    if (id != M4TOOL_kURISetHost) {
        return M4ERR_URI_UNKNOWN_OPTION;
    }
    u->host = static_cast<const char*>(value);
    u->flags |= kHost;
    return M4NO_ERROR;
}

// reach-kept: the toolkit's operation; nothing in the system calls it
M4OSA_ERR M4TOOL_URIResolve(M4TOOL_URI* ref, M4TOOL_URI* base, M4TOOL_URI** result)
{
    if (ref == nullptr || base == nullptr || result == nullptr || ref->tag != kTag
        || base->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR err = M4TOOL_URICreate(result);
    if (err != M4NO_ERROR) {
        return err;
    }
    M4TOOL_URI* r = *result;
    const M4OSA_UInt32 n = ref->length + base->length;
    if ((err = allocate(r, n, "M4TOOL_URIresolve : p_result_uri->pc_uri ")) != M4NO_ERROR) {
        (void)M4TOOL_URIDestroy(r);
        *result = nullptr;
        return err;
    }
    r->length = n;
    auto copy_authority = [&](const M4TOOL_URI* from) {
        r->authority = keep_text(r, from->authority);
        r->userInfo = keep_text(r, from->userInfo);
        r->userName = keep_text(r, from->userName);
        r->password = keep_text(r, from->password);
        r->host = keep_text(r, from->host);
        r->bracket = from->bracket;
        r->port = from->port;
        r->flags |= from->flags & (kAuthority | kUserInfo | kUserName | kPassword | kHost | kPort);
    };
    // Appends segments (texts copied into the store).
    auto add_segments = [&](const Segment* segs, M4OSA_UInt32 count) {
        for (M4OSA_UInt32 i = 0; i < count; i++) {
            r->segments[r->segmentCount++]
                = Segment{keep_text(r, segs[i].text), keep_text(r, segs[i].parameter), 0};
        }
    };
    const M4OSA_UInt32 room = ref->segmentCount + base->segmentCount + 1;
    r->segments = static_cast<Segment*>(
        M4OSA_malloc(room * sizeof(Segment), kUriCore, "PathInit: path segment"));
    if (r->segments == nullptr) {
        (void)M4TOOL_URIDestroy(r);
        *result = nullptr;
        return M4ERR_ALLOC;
    }
    const M4TOOL_URI* whole = nullptr;
    if ((ref->flags & (kScheme | kAuthority | kPath | kQuery)) == 0) {
        whole = base;
    } else if ((ref->flags & kScheme) != 0) {
        whole = ref;
    }
    if (whole != nullptr) {
        r->scheme = keep_text(r, whole->scheme);
        r->schemeSpecific = keep_text(r, whole->schemeSpecific);
        r->opaque = keep_text(r, whole->opaque);
        r->query = keep_text(r, whole->query);
        r->flags |= whole->flags & (kScheme | kOpaque | kQuery);
        r->noScheme = whole->noScheme;
        copy_authority(whole);
        add_segments(whole->segments, whole->segmentCount);
        r->pathKind = whole->pathKind;
        r->flags |= whole->flags & kPath;
        r->filePathKind = whole->filePathKind;
    } else {
        r->scheme = keep_text(r, base->scheme);
        r->schemeSpecific = keep_text(r, base->schemeSpecific);
        r->flags |= base->flags & kScheme;
        r->noScheme = base->noScheme;
        if ((ref->flags & kAuthority) != 0) {
            copy_authority(ref);
            add_segments(ref->segments, ref->segmentCount);
            r->pathKind = ref->pathKind;
            r->flags |= ref->flags & kPath;
        } else {
            copy_authority(base);
            if ((ref->flags & kPath) != 0 && ref->pathKind == 0) {
                add_segments(ref->segments, ref->segmentCount);
                r->pathKind = 0;
                r->flags |= kPath;
            } else if ((ref->flags & kPath) != 0) {
                // Merge: the base's segments but its last, then the reference's with "." and "..".
                // A ".." removes the segment before it, whether the base or the reference brought
                // it; one with nothing left to remove is kept, and so is every ".." after it. A
                // path that ends in "." or ".." names a directory: it keeps its closing '/'.
                add_segments(base->segments, base->segmentCount > 0 ? base->segmentCount - 1 : 0);
                bool keepDots = false;
                bool directory = false;
                for (M4OSA_UInt32 i = 0; i < ref->segmentCount; i++) {
                    const char* t = ref->segments[i].text;
                    directory = false;
                    if (std::strcmp(t, ".") == 0 && ref->segments[i].parameter == nullptr) {
                        directory = true;
                        continue;
                    }
                    if (std::strcmp(t, "..") == 0 && ref->segments[i].parameter == nullptr
                        && !keepDots) {
                        if (r->segmentCount > 0) {
                            r->segmentCount--;
                            directory = true;
                            continue;
                        }
                        keepDots = true;
                    }
                    add_segments(&ref->segments[i], 1);
                }
                if (directory) {
                    r->segments[r->segmentCount++] = Segment{"", nullptr, 0};
                }
                r->pathKind = base->pathKind;
                r->flags |= r->segmentCount > 0 ? M4OSA_UInt32(kPath) : 0u;
            } else {
                add_segments(base->segments, base->segmentCount);
                r->pathKind = base->pathKind;
                r->flags |= base->flags & kPath;
            }
        }
        r->query = keep_text(r, ref->query);
        r->flags |= ref->flags & kQuery;
    }
    if (r->segmentCount > 0) {
        r->segments[r->segmentCount - 1].last = 1;
    }
    r->fragment = keep_text(r, ref->fragment);
    r->flags |= ref->flags & kFragment;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_URIGetDOSPath(M4TOOL_URI* u, M4OSA_Char** text)
{
    if (u == nullptr || text == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    const bool drive = u->scheme != nullptr && std::strlen(u->scheme) == 1;
    if (!drive && (u->scheme == nullptr || std::strcmp(u->scheme, "file") != 0)) {
        return M4ERR_URI_NOT_FILE;
    }
    Out out{u};
    if (drive) {
        out.text(u->scheme);
        out.put(':');
    }
    out.text(u->opaque);
    if ((u->flags & kPath) != 0 && u->segmentCount > 0) {
        const M4OSA_UInt32 kind = u->pathKind;
        u->pathKind = drive ? kind : 1; // a file URI drops the leading separator
        const M4OSA_ERR err = write_path(
            u, out, 0, static_cast<M4OSA_Int32>(u->segmentCount) - 1, false, '\\', false, false);
        u->pathKind = static_cast<M4OSA_UInt8>(kind);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    return out.finish(text);
}

M4OSA_ERR M4TOOL_URIGetUNCPath(M4TOOL_URI* u, M4OSA_Char** text)
{
    if (u == nullptr || text == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    Out out{u};
    out.put('\\');
    out.put('\\');
    out.text(u->host);
    if ((u->flags & kPath) != 0 && u->segmentCount > 0) {
        const M4OSA_ERR err = write_path(
            u, out, 0, static_cast<M4OSA_Int32>(u->segmentCount) - 1, false, '\\', false, false);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    return out.finish(text);
}

// reach-kept: the toolkit's operation; nothing in the system calls it
M4OSA_ERR M4TOOL_URIGetMixPath(M4TOOL_URI* u, M4OSA_Char** text)
{
    if (u == nullptr || text == nullptr || u->tag != kTag) {
        return M4ERR_PARAMETER;
    }
    if (u->filePathKind == 1) {
        return M4TOOL_URIGetDOSPath(u, text);
    }
    if (u->filePathKind == 2) {
        return M4TOOL_URIGetUNCPath(u, text);
    }
    Out out{u};
    if ((u->flags & kPath) != 0 && u->segmentCount > 0) {
        const M4OSA_ERR err = write_path(
            u, out, 0, static_cast<M4OSA_Int32>(u->segmentCount) - 1, false, '/', false, false);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    return out.finish(text);
}
