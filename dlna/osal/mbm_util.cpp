// Lists, text routines, property files, decoders, address text and the debug terminal's screen
// routines. Memory comes from the OS layer's heap routines.
#include "mbm_util.h"

#include "mbmw_os.h"

#include "zjx/base/base64.h"
#include "zjx/base/hex.h"

#include <libxml/uri.h>

#include <cstring>

// ---- list -----------------------------------------------------------------------------------

int MBM_list_init(MBM_list* list)
{
    if (list == nullptr)
        return -1;
    list->size = 0;
    list->head = nullptr;
    list->tail = nullptr;
    return 0;
}

int MBM_list_size(const MBM_list* list) { return list == nullptr ? -1 : list->size; }

// reach-kept: utility interface; nothing in the controller calls it
int MBM_list_eol(const MBM_list* list, int index)
{
    if (list == nullptr)
        return 1;
    return index >= list->size ? 1 : 0;
}

// Walks from the head, so the cost grows with the index. Past the end it gives null, but a
// negative index gives the head, so callers check the range first.
static MBM_list_node* node_at(const MBM_list* list, int index)
{
    MBM_list_node* node = list->head;
    for (int i = 0; i < index && node != nullptr; ++i)
        node = node->next;
    return node;
}

void* MBM_list_get(const MBM_list* list, int index)
{
    if (list == nullptr || index < 0 || index >= list->size)
        return nullptr;
    // The tail pointer saves the walk for the last element. The range check above has already
    // ruled out an empty list, where tail is null.
    if (index == list->size - 1)
        return list->tail->data;
    MBM_list_node* node = node_at(list, index);
    return node != nullptr ? node->data : nullptr;
}

// Frees the node but not the data it points to, so a caller that owns the data must fetch it
// before the call. The result is the new size: 0 means the list is now empty, and -1 means a bad
// list or index.
int MBM_list_remove(MBM_list* list, int index)
{
    if (list == nullptr || index < 0 || index >= list->size)
        return -1;
    MBM_list_node* previous = nullptr;
    MBM_list_node* node = list->head;
    for (int i = 0; i < index; ++i) {
        previous = node;
        node = node->next;
    }
    if (previous == nullptr)
        list->head = node->next;
    else
        previous->next = node->next;
    // When the only node goes, previous is null, so head and tail both end up null.
    if (node == list->tail)
        list->tail = previous;
    mbmw_free(node);
    return --list->size;
}

// Returns the new size, or -1 with the data still the caller's. Index 0 inserts at the front, 1 to
// size - 1 inserts before the element now there, and any other index, such as -1, appends. The
// list keeps the pointer and does not copy the data.
int MBM_list_add(MBM_list* list, void* data, int index, int mode)
{
    if (list == nullptr)
        return -1;
    auto* node = static_cast<MBM_list_node*>(mbmw_malloc(sizeof(MBM_list_node)));
    if (node == nullptr)
        return -1;
    node->data = data;
    node->next = nullptr;
    if (list->size == 0) {
        list->head = list->tail = node;
        return ++list->size;
    }
    if (index == 0) {
        node->next = list->head;
        list->head = node;
        return ++list->size;
    }
    // Takes precedence over every index but 0. Adding D to A, B, C gives A, D, B, C; with at least
    // three elements present the new node cannot be the last, so tail stays as it is.
    if (mode == 1 && list->size > 2) {
        // Urgent insertion: right behind the element being worked on.
        node->next = list->head->next;
        list->head->next = node;
        return ++list->size;
    }
    if (index < 0 || index >= list->size) {
        list->tail->next = node;
        list->tail = node;
        return ++list->size;
    }
    // The index is now between 1 and size - 1, so the node before it exists and the new node has a
    // successor; tail needs no update.
    MBM_list_node* previous = node_at(list, index - 1);
    node->next = previous->next;
    previous->next = node;
    return ++list->size;
}

// reach-kept: utility interface; nothing in the controller calls it
int MBM_list_clone(const MBM_list* source, MBM_list* destination, MBM_list_copy_fn copy)
{
    if (source == nullptr || destination == nullptr || copy == nullptr)
        return -1;
    // Copies are appended to whatever the destination already holds, so it must be initialised
    // beforehand. After a failure the elements added so far stay in it.
    for (MBM_list_node* node = source->head; node != nullptr; node = node->next) {
        void* data = copy(node->data);
        if (data == nullptr)
            return -1;
        if (MBM_list_add(destination, data, -1, 0) < 0)
            return -1;
    }
    return 0;
}

int MBM_list_special_free(MBM_list* list, MBM_list_free_fn release)
{
    if (list == nullptr)
        return -1;
    while (list->size > 0) {
        // The data pointer is saved first because removing the node frees it. By the time release
        // runs, the list no longer refers to the data.
        void* data = list->head->data;
        MBM_list_remove(list, 0);
        if (release != nullptr)
            release(data);
    }
    return 0;
}

// mbmw_free returns int while MBM_list_free_fn returns nothing, so it cannot be passed directly.
static void free_text(void* data) { mbmw_free(data); }

// reach-kept: utility interface; nothing in the controller calls it
int MBM_list_ofchar_free(MBM_list* list) { return MBM_list_special_free(list, free_text); }

// ---- byte order and text --------------------------------------------------------------------

// reach-kept: utility interface; nothing in the controller calls it
int MBM_check_endian()
{
    const uint16_t probe = 1;
    uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? 0 : 1;
}

// Swaps the bytes whatever the host's order, so it gives network order on a little-endian host:
// 0x11223344 becomes 0x44332211. Swapping twice restores the value, which is why the ntoh routines
// reuse the hton ones.
uint32_t MBM_htonl(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
uint16_t MBM_htons(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
// reach-kept: utility interface; nothing in the controller calls it
uint32_t MBM_ntohl(uint32_t v) { return MBM_htonl(v); }
uint16_t MBM_ntohs(uint16_t v) { return MBM_htons(v); }

// Folds ASCII letters only and ignores the locale, so the bytes of a multi-byte UTF-8 character
// pass unchanged.
static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char* MBM_strtoupper(char* text)
{
    if (text == nullptr)
        return nullptr;
    for (char* p = text; *p != '\0'; ++p)
        *p = upper(*p);
    return text;
}

// Texts compare only as far as the shorter one: a text equals every text it begins.
static int compare_folded(const char* a, const char* b, long limit)
{
    if (a == nullptr || b == nullptr)
        return -1;
    // An empty text equals nothing, not even another empty one. Without this check the loop would
    // end at once and report a match with any text.
    if (*a == '\0' || *b == '\0')
        return -1;
    for (long i = 0; i < limit && a[i] != '\0' && b[i] != '\0'; ++i) {
        // The unsigned cast ranks bytes from 0x80 up above ASCII whether or not plain char is
        // signed.
        const int ca = static_cast<unsigned char>(upper(a[i]));
        const int cb = static_cast<unsigned char>(upper(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    return 0;
}

int MBM_strcasecmp(const char* a, const char* b) { return compare_folded(a, b, 0x7FFFFFFF); }

// reach-kept: utility interface; nothing in the controller calls it
int MBM_strncasecmp(const char* a, const char* b, int count)
{
    return compare_folded(a, b, count < 0 ? 0 : count);
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

long MBM_atol(const char* text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    // Unsigned arithmetic wraps on overflow, where signed overflow would be undefined. Reading
    // stops at the first non-digit: "-42x" gives -42, and a text without digits gives 0.
    unsigned long value = 0;
    while (is_digit(*text))
        value = value * 10 + static_cast<unsigned long>(*text++ - '0');
    return negative ? -static_cast<long>(value) : static_cast<long>(value);
}

// reach-kept: utility interface; nothing in the controller calls it
long MBM_atol_x(char* text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    // Upper-cases the caller's buffer in place, so the text must be writable; a string literal
    // will not do.
    MBM_strtoupper(text);
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    unsigned long value = 0;
    for (int digit; (digit = zjx::hex_value(*text)) >= 0; ++text)
        value = value * 16 + static_cast<unsigned long>(digit);
    return negative ? -static_cast<long>(value) : static_cast<long>(value);
}

// reach-kept: utility interface; nothing in the controller calls it
int MBM_copyline(char* destination, const char* text, int size)
{
    if (destination == nullptr || text == nullptr || size <= 0)
        return -1;
    int n = 0;
    // Only the pair CR LF ends the line; a lone CR or LF is copied. Looking at n + 1 stays within
    // the text, because a CR at n has at least the terminator after it.
    while (n < size - 1 && text[n] != '\0' && !(text[n] == '\r' && text[n + 1] == '\n')) {
        destination[n] = text[n];
        ++n;
    }
    destination[n] = '\0';
    return n;
}

// reach-kept: utility interface; nothing in the controller calls it
const char* MBM_nextline(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const char* end = std::strstr(text, "\r\n");
    if (end == nullptr)
        return nullptr;
    end += 2;
    // A second CR LF is the blank line that closes a header block, so the line before it has no
    // successor.
    if (end[0] == '\r' && end[1] == '\n')
        return nullptr;
    return end;
}

const char* MBM_memstr(const char* area, int size, const char* text)
{
    if (area == nullptr || text == nullptr || size <= 0)
        return nullptr;
    const size_t length = std::strlen(text);
    if (length == 0 || length > static_cast<size_t>(size))
        return nullptr;
    // Compares bytes up to size, so the area may contain zeros and needs no terminator.
    for (size_t i = 0; i + length <= static_cast<size_t>(size); ++i)
        if (std::memcmp(area + i, text, length) == 0)
            return area + i;
    return nullptr;
}

static bool is_trimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
}

char* MBM_ltrim(char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t skip = 0;
    while (text[skip] != '\0' && is_trimmed(text[skip]))
        ++skip;
    // Shifting the text, terminator included, keeps its start address, so a heap text can still be
    // freed through the same pointer. The ranges overlap, hence memmove.
    if (skip > 0)
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* MBM_rtrim(char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    while (length > 1 && is_trimmed(text[length - 1]))
        text[--length] = '\0';
    return text;
}

// The left trim has to come first. After it the first character is not one to trim, so the right
// trim, which leaves at least one character, has nothing left over: a text of blanks becomes
// empty.
char* MBM_trim(char* text) { return MBM_rtrim(MBM_ltrim(text)); }

char* MBM_strdup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(mbmw_malloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void* MBM_memdup(const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;
    void* copy = mbmw_malloc(static_cast<size_t>(size));
    if (copy != nullptr)
        std::memcpy(copy, data, static_cast<size_t>(size));
    return copy;
}

// ---- property files -------------------------------------------------------------------------

// reach-kept: utility interface; nothing in the controller calls it
int MBM_PropertyOpen(MBM_Property* reader, const char* file_name, MBM_PropertyOpenFn open,
    MBM_PropertyReadFn read, MBM_PropertyCloseFn close)
{
    if (reader == nullptr || file_name == nullptr || open == nullptr || read == nullptr
        || close == nullptr)
        return -2;
    std::memset(reader, 0, sizeof(*reader));
    reader->handle = open(file_name, "r");
    // The file name is copied only after the open succeeds, so a failed open leaves nothing to
    // release.
    if (reader->handle == nullptr)
        return -1;
    reader->file_name = MBM_strdup(file_name);
    reader->open = open;
    reader->read = read;
    reader->close = close;
    // Points at an empty text rather than null, so pairs ahead of the first section still carry a
    // usable section pointer.
    reader->section = "";
    return 0;
}

// reach-kept: utility interface; nothing in the controller calls it
int MBM_PropertyRead(MBM_Property* reader, MBM_PropertyPair* out)
{
    if (reader == nullptr || out == nullptr || reader->handle == nullptr)
        return -2;
    for (;;) {
        // The callback works like fgets: one line per call, null at the end.
        if (reader->read(reader->line, MBM_PROPERTY_LINE_SIZE, reader->handle) == nullptr) {
            out->section = reader->section;
            out->name = out->value = nullptr;
            return MBM_PROPERTY_EOF;
        }
        ++reader->line_count;
        reader->line[MBM_PROPERTY_LINE_SIZE - 1] = '\0';
        char* line = reader->line;
        if (line[0] == '#')
            continue;
        if (line[0] == '/' && line[1] == '>') {
            if (reader->depth > 0)
                --reader->depth;
            // Falls back to the enclosing section: with a and b open, closing b makes a current
            // again. A closing mark at the top level leaves the depth at 0.
            reader->section = reader->depth > 0 ? reader->sections[reader->depth - 1] : "";
            out->section = reader->section;
            out->name = out->value = nullptr;
            return MBM_PROPERTY_SECTION_END;
        }
        if (line[0] == '<') {
            char* name = MBM_trim(line + 1);
            if (reader->depth < MBM_PROPERTY_MAX_DEPTH) {
                std::strncpy(reader->sections[reader->depth], name, MBM_PROPERTY_NAME_SIZE - 1);
                // strncpy writes no terminator when the name fills its limit; a longer name is cut
                // to 63 characters.
                reader->sections[reader->depth][MBM_PROPERTY_NAME_SIZE - 1] = '\0';
                reader->section = reader->sections[reader->depth];
                ++reader->depth;
            }
            out->section = reader->section;
            out->name = name;
            out->value = nullptr;
            return MBM_PROPERTY_SECTION;
        }
        // The first equals sign splits the line, so "a=b=c" gives name a and value "b=c". Lines
        // without one, blank lines included, are passed over.
        char* equals = std::strchr(line, '=');
        if (equals == nullptr)
            continue;
        *equals = '\0';
        // Name and value point into the reader's line buffer, which the next read overwrites; a
        // caller that keeps them must copy them.
        out->section = reader->section;
        out->name = MBM_trim(line);
        out->value = MBM_trim(equals + 1);
        return MBM_PROPERTY_VALUE;
    }
}

// reach-kept: utility interface; nothing in the controller calls it
int MBM_PropertyClose(MBM_Property* reader)
{
    if (reader == nullptr)
        return -2;
    if (reader->handle != nullptr && reader->close != nullptr)
        reader->close(reader->handle);
    // With the handle null, a second close does not reach the callback again and a further read
    // returns -2.
    reader->handle = nullptr;
    mbmw_free(reader->file_name);
    reader->file_name = nullptr;
    return 0;
}

// ---- decoding -------------------------------------------------------------------------------

int MBM_base64decode(uint8_t* out, const char* text, int length)
{
    if (out == nullptr || text == nullptr || length <= 0)
        return 0;
    // The output needs room for length bytes, though the decoded data is shorter. It is cleared
    // before the text is read, so the two buffers must not overlap.
    std::memset(out, 0, static_cast<size_t>(length));
    // Padding and anything outside the alphabet are skipped; the text ends at its terminator.
    zjx::Base64Decoded decoded;
    // strnlen keeps the scan within length when the text has no terminator there.
    const std::string_view encoded(text, strnlen(text, static_cast<size_t>(length)));
    if (!zjx::base64_decode(encoded, std::span<uint8_t>(out, static_cast<size_t>(length)),
            zjx::Base64Form::Sextets, decoded))
        return 0;
    return static_cast<int>(decoded.bytes);
}

// reach-kept: utility interface; nothing in the controller calls it
int MBM_base16decode(uint8_t* out, const char* text)
{
    if (out == nullptr || text == nullptr)
        return -2;
    const int length = static_cast<int>(std::strlen(text));
    if (length % 2 != 0)
        return -2;
    for (int i = 0; i < length; i += 2) {
        const int high = zjx::hex_value(text[i]);
        const int low = zjx::hex_value(text[i + 1]);
        // Two digits make one byte, the high half first: "4A" gives 0x4A. A character that is no
        // hex digit counts as 0.
        out[i / 2] = static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
    }
    return length;
}

// ---- addresses ------------------------------------------------------------------------------

int MBM_ipaddr2string(char* buffer, const uint8_t* addr, int family)
{
    if (buffer == nullptr || addr == nullptr)
        return -1;
    if (family == 4) {
        std::sprintf(buffer, "%u.%u.%u.%u", addr[0], addr[1], addr[2], addr[3]);
        return 0;
    }
    if (family == 6) {
        uint16_t g[8];
        // Copied out because addr is a byte pointer and may not be aligned for 16-bit reads.
        std::memcpy(g, addr, sizeof(g));
        // Writes all eight groups in full without shortening zeros, so ::1 ends in ":0001". The
        // text takes 39 characters and a terminator.
        std::sprintf(buffer, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", g[0], g[1], g[2], g[3],
            g[4], g[5], g[6], g[7]);
        return 0;
    }
    return -2;
}

// Relies on MBM_string2ipaddr having let through only digits and dots, since each character is
// turned into a digit unchecked.
static int parse_ipv4(uint8_t* addr, const char* text, size_t length)
{
    int part = 0;
    size_t i = 0;
    while (i <= length) {
        if (part == 4)
            return -4;
        unsigned value = 0;
        int digits = 0;
        while (i < length && text[i] != '.') {
            if (++digits > 3)
                return -2;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        if (value > 255)
            return -3;
        addr[part++] = static_cast<uint8_t>(value);
        ++i; // the dot, or one past the end
    }
    return part < 4 ? -5 : 0;
}

// Collects the groups ahead of "::" and behind it separately, then sets them at the two ends of
// the address with zeros between. "fe80::1" gives groups[0] = 0xfe80 and groups[7] = 1. The caller
// must have checked that the text holds only hex digits and colons.
static int parse_ipv6(uint8_t* addr, const char* text, size_t length)
{
    uint16_t before[8] = {};
    uint16_t after[8] = {};
    int n_before = 0;
    int n_after = 0;
    bool gap = false;
    size_t i = 0;
    // A leading "::" is taken here because the loop expects each round to start with a group; a
    // single leading colon fails there with -15.
    if (length >= 2 && text[0] == ':' && text[1] == ':') {
        gap = true;
        i = 2;
    }
    while (i < length) {
        unsigned value = 0;
        int digits = 0;
        while (i < length && text[i] != ':') {
            if (++digits > 4)
                return -11;
            value = value * 16 + static_cast<unsigned>(zjx::hex_value(text[i]));
            ++i;
        }
        if (value > 0xFFFF)
            return -12;
        if (digits == 0)
            return -15;
        // Checked before the write, so a ninth group cannot run past either array.
        if ((gap ? n_after : n_before) >= 8)
            return -14;
        (gap ? after[n_after++] : before[n_before++]) = static_cast<uint16_t>(value);
        if (i < length) {
            ++i; // ':'
            // A second colon in a row marks the gap, allowed once. In "1::" the text ends right
            // after it, which is valid.
            if (i < length && text[i] == ':') {
                if (gap)
                    return -13;
                gap = true;
                ++i;
            } else if (i == length) {
                return -15; // a single trailing ':'
            }
        }
    }
    const int total = n_before + n_after;
    if (total > 8)
        return -14;
    // Without a gap there must be exactly eight groups; with one, at most seven, so that the gap
    // stands for at least one zero group.
    if ((!gap && total != 8) || (gap && total == 8))
        return -15;
    uint16_t groups[8] = {};
    for (int k = 0; k < n_before; ++k)
        groups[k] = before[k];
    for (int k = 0; k < n_after; ++k)
        groups[8 - n_after + k] = after[k];
    std::memcpy(addr, groups, sizeof(groups));
    return 0;
}

// Skips surrounding blanks, picks the family from the characters used, and writes addr and family
// only on success. addr must have room for 16 bytes even for IPv4.
int MBM_string2ipaddr(uint8_t* addr, const char* text, int* family)
{
    if (addr == nullptr || text == nullptr || family == nullptr)
        return -1;
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t length = std::strlen(text);
    while (length > 0
        && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\r'
            || text[length - 1] == '\n'))
        --length;
    bool only_v4 = length > 0;
    bool only_v6 = length > 0;
    for (size_t i = 0; i < length; ++i) {
        if (!is_digit(text[i]) && text[i] != '.')
            only_v4 = false;
        if (zjx::hex_value(text[i]) < 0 && text[i] != ':')
            only_v6 = false;
    }
    uint8_t parsed[16] = {};
    int result;
    int kind;
    // IPv4 is tried first because a text of digits alone passes both tests; "1234" then fails with
    // -2 for its fourth digit.
    if (only_v4) {
        result = parse_ipv4(parsed, text, length);
        kind = 4;
    } else if (only_v6) {
        result = parse_ipv6(parsed, text, length);
        kind = 6;
    } else {
        return -20;
    }
    if (result != 0)
        return result;
    std::memset(addr, 0, 16);
    std::memcpy(addr, parsed, kind == 4 ? 4 : 16);
    *family = kind;
    return 0;
}

// ---- VT100 terminal and message trace -------------------------------------------------------

// reach-kept: the debug console's terminal drawing
int MBM_VT_ClearScreen(MBM_PrintFn print)
{
    if (print == nullptr)
        return -2;
    print("\x1b[2J");
    return 0;
}

// reach-kept: the debug console's terminal drawing
int MBM_VT_MoveCursor(MBM_PrintFn print, int column, int row)
{
    if (print == nullptr)
        return -2;
    // Goes to the start of the row first, then right by the column count; the second step is
    // relative and depends on the first.
    print("\x1b[%d;0H", row);
    print("\x1b[%dC", column);
    return 0;
}

// reach-kept: the debug console's terminal drawing
int MBM_VT_HideCursor(MBM_PrintFn print)
{
    if (print == nullptr)
        return -2;
    print("\x1b.0");
    return 0;
}

// reach-kept: the debug console's terminal drawing
int MBM_VT_ShowCursor(MBM_PrintFn print)
{
    if (print == nullptr)
        return -2;
    print("\x1b[25?h");
    return 0;
}

// reach-kept: the debug console's terminal drawing
int MBM_VT_ClearLine(MBM_PrintFn print, int row)
{
    if (print == nullptr)
        return -2;
    // The erase sequence acts on the line the cursor is on, so the cursor has to move there first.
    MBM_VT_MoveCursor(print, 0, row);
    print("\x1b[2K");
    MBM_VT_MoveCursor(print, 0, row);
    return 0;
}

// reach-kept: the debug console's terminal drawing
int MBM_VT_DrawHLine(MBM_PrintFn print, int column, int row)
{
    if (print == nullptr)
        return -2;
    MBM_VT_MoveCursor(print, column, row);
    // Turns on underlining, so the spaces up to column 80 show as a line. The reset afterwards
    // keeps later text from being underlined.
    print("\x1b[4m");
    for (int c = column; c < 80; ++c)
        print(" ");
    print("\x1b[0m");
    return 0;
}

// reach-kept: the debug console's terminal drawing
int MBM_VT_PrintCenter(MBM_PrintFn print, int row, const char* text)
{
    if (print == nullptr || text == nullptr)
        return -2;
    MBM_VT_ClearLine(print, row);
    // Centres on column 38: ten characters start at 38 - 5 = 33. From 78 characters on the result
    // is negative and becomes 0.
    int column = 38 - static_cast<int>(std::strlen(text)) / 2;
    if (column < 0)
        column = 0;
    MBM_VT_MoveCursor(print, column, row);
    print("%s", text);
    return 0;
}

// reach-kept: a debugging hook: the message trace
int MBM_printMessageTrace(
    const char* const* names, int count, int value, int from, int to, int line, MBM_PrintFn print)
{
    if (names == nullptr || print == nullptr || count <= 0)
        return -2;
    if (line % 15 == 0) {
        print("        ");
        for (int c = 0; c < count; ++c)
            print(" %3s", names[c]);
        print("\n");
    }
    print("%8d", value);
    const int low = from < to ? from : to;
    const int high = from < to ? to : from;
    // Each column is a party's lifeline and the arrow runs between two of them. From 0 to 2 among
    // three parties prints "  |-", "----", "->| "; a message to oneself prints a star.
    for (int c = 0; c < count; ++c) {
        const char* cell = "  | ";
        if (from == to && c == from)
            cell = "  * ";
        else if (c == from)
            cell = from < to ? "  |-" : "--| ";
        else if (c == to)
            cell = from < to ? "->| " : "  |<";
        else if (c > low && c < high)
            cell = "----";
        print("%s", cell);
    }
    print("\n");
    return 0;
}

char* MBM_resolve_url(const char* base, const char* reference)
{
    if (reference == nullptr)
        return nullptr;
    const bool has_base = base != nullptr && *base != '\0';
    xmlChar* built = xmlBuildURI(reinterpret_cast<const xmlChar*>(reference),
        has_base ? reinterpret_cast<const xmlChar*>(base) : nullptr);
    if (built == nullptr)
        return nullptr;
    // Parsed again to see whether the result has a scheme. A relative reference without a base, or
    // with a relative one, has none and yields null.
    xmlURIPtr parsed = xmlParseURI(reinterpret_cast<const char*>(built));
    const bool absolute = parsed != nullptr && parsed->scheme != nullptr;
    if (parsed != nullptr)
        xmlFreeURI(parsed);
    // The caller frees the result with mbmw_free, while libxml2's text belongs to xmlFree, so the
    // result is copied to the library's own heap.
    char* out = absolute ? MBM_strdup(reinterpret_cast<const char*>(built)) : nullptr;
    xmlFree(built);
    return out;
}
