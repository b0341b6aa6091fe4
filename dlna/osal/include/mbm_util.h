// Small building blocks of the DLNA controller library: a singly linked list, byte-order and
// text routines, the property-file reader, Base64/Base16 decoding, address text conversion,
// VT100 screen routines and the message-sequence trace printer used by the debug terminal.
#ifndef ZJX_DLNA_MBM_UTIL_H
#define ZJX_DLNA_MBM_UTIL_H

#include <cstddef>
#include <cstdint>

// ---- list -----------------------------------------------------------------------------------
struct MBM_list_node {
    MBM_list_node* next;
    void* data;
};

struct MBM_list {
    int size;
    MBM_list_node* tail;
    MBM_list_node* head;
};

[[nodiscard]] int MBM_list_init(MBM_list* list);
[[nodiscard]] int MBM_list_size(const MBM_list* list);
[[nodiscard]] int MBM_list_eol(const MBM_list* list, int index);
void* MBM_list_get(const MBM_list* list, int index);
int MBM_list_remove(MBM_list* list, int index);
[[nodiscard]] int MBM_list_add(MBM_list* list, void* data, int index, int mode);
using MBM_list_copy_fn = void* (*)(void* data);
[[nodiscard]] int MBM_list_clone(
    const MBM_list* source, MBM_list* destination, MBM_list_copy_fn copy);
using MBM_list_free_fn = void (*)(void* data);
int MBM_list_special_free(MBM_list* list, MBM_list_free_fn release);
int MBM_list_ofchar_free(MBM_list* list);

// ---- byte order and text --------------------------------------------------------------------
[[nodiscard]] int MBM_check_endian();
uint32_t MBM_htonl(uint32_t value);
uint16_t MBM_htons(uint16_t value);
uint32_t MBM_ntohl(uint32_t value);
uint16_t MBM_ntohs(uint16_t value);
char* MBM_strtoupper(char* text);
[[nodiscard]] int MBM_strcasecmp(const char* a, const char* b);
[[nodiscard]] int MBM_strncasecmp(const char* a, const char* b, int count);
long MBM_atol(const char* text);
long MBM_atol_x(char* text);
[[nodiscard]] int MBM_copyline(char* destination, const char* text, int size);
const char* MBM_nextline(const char* text);
const char* MBM_memstr(const char* area, int size, const char* text);
char* MBM_ltrim(char* text);
char* MBM_rtrim(char* text);
char* MBM_trim(char* text);
char* MBM_strdup(const char* text);
void* MBM_memdup(const void* data, int size);
// A URL reference resolved against a base as RFC 3986 has it, from the texts alone (a host name
// stays a name: nothing is looked up): a new text to free with mbmw_free, or none when either
// cannot be parsed or the result is not an absolute URL.
char* MBM_resolve_url(const char* base, const char* reference);

// ---- property files -------------------------------------------------------------------------
using MBM_PropertyOpenFn = void* (*)(const char* name, const char* mode);
using MBM_PropertyReadFn = char* (*)(char* buffer, int size, void* handle);
using MBM_PropertyCloseFn = int (*)(void* handle);

constexpr int MBM_PROPERTY_LINE_SIZE = 1024;
constexpr int MBM_PROPERTY_NAME_SIZE = 64;
constexpr int MBM_PROPERTY_MAX_DEPTH = 16;

struct MBM_Property {
    char line[MBM_PROPERTY_LINE_SIZE];
    char* file_name;
    void* handle;
    int line_count;
    const char* section;
    int depth;
    char sections[MBM_PROPERTY_MAX_DEPTH][MBM_PROPERTY_NAME_SIZE];
    MBM_PropertyOpenFn open;
    MBM_PropertyReadFn read;
    MBM_PropertyCloseFn close;
};

struct MBM_PropertyPair {
    const char* section; // the current section (empty at the top level)
    const char* name;
    const char* value;
};

enum {
    MBM_PROPERTY_SECTION = 1,
    MBM_PROPERTY_VALUE = 2,
    MBM_PROPERTY_SECTION_END = 3,
    MBM_PROPERTY_EOF = 4
};

[[nodiscard]] int MBM_PropertyOpen(MBM_Property* reader, const char* file_name,
    MBM_PropertyOpenFn open, MBM_PropertyReadFn read, MBM_PropertyCloseFn close);
[[nodiscard]] int MBM_PropertyRead(MBM_Property* reader, MBM_PropertyPair* out);
int MBM_PropertyClose(MBM_Property* reader);

// ---- decoding -------------------------------------------------------------------------------
[[nodiscard]] int MBM_base64decode(uint8_t* out, const char* text, int length);
[[nodiscard]] int MBM_base16decode(uint8_t* out, const char* text);

// ---- addresses ------------------------------------------------------------------------------
// addr: IPv4 in the first four bytes (network order); IPv6 as eight 16-bit groups as stored.
[[nodiscard]] int MBM_ipaddr2string(char* buffer, const uint8_t* addr, int family);
[[nodiscard]] int MBM_string2ipaddr(uint8_t* addr, const char* text, int* family);

// ---- VT100 terminal and message trace -------------------------------------------------------
using MBM_PrintFn = int (*)(const char* format, ...);

int MBM_VT_ClearScreen(MBM_PrintFn print);
int MBM_VT_MoveCursor(MBM_PrintFn print, int column, int row);
[[nodiscard]] int MBM_VT_HideCursor(MBM_PrintFn print);
[[nodiscard]] int MBM_VT_ShowCursor(MBM_PrintFn print);
int MBM_VT_ClearLine(MBM_PrintFn print, int row);
[[nodiscard]] int MBM_VT_DrawHLine(MBM_PrintFn print, int column, int row);
int MBM_VT_PrintCenter(MBM_PrintFn print, int row, const char* text);
int MBM_printMessageTrace(
    const char* const* names, int count, int value, int from, int to, int line, MBM_PrintFn print);

#endif
