// Debug levels and log lines of every camera framework module. A module declares its level
// word and a record in the linker section "zqtdbgvarlist" with ZQT_DBG_VARIABLE; the debug
// control finds all records at run time, and each log line is gated by one AND on the word.
#ifndef CAMERA3A_ZQT_DBG_H
#define CAMERA3A_ZQT_DBG_H

#include <cstdint>
#include <cstdio>
#include <unistd.h>

// One record per module, back to back in the section. On the phone (32-bit pointers) it is
// 32 bytes; here the three pointers are 64-bit, so a record is 48 bytes and the scan steps
// by sizeof(dbg_variable).
struct dbg_variable {
    char magic[16]; // "ZQTDBGVariable" and zero bytes
    uint32_t zero;
    uint32_t* level;         // the module's debug level word
    const char* name;        // short name, the key on the command line
    const char* description; // shown in the level table
};
static_assert(sizeof(dbg_variable) == 16 + 4 * sizeof(void*), "16-byte magic and four words");

#define ZQT_DBG_MAGIC "ZQTDBGVariable"
#define ZQT_DBG_SECTION "zqtdbgvarlist"

// Level bits.
#define ZQT_DBG_FATAL 0x1u
#define ZQT_DBG_ERR 0x2u
#define ZQT_DBG_WARN 0x4u
#define ZQT_DBG_FUNC 0x8u
#define ZQT_DBG_MSG 0x10u
#define ZQT_DBG_LAYER(n) (0x20u << (n)) // layers 0 to 24

// Android log priorities of the lines.
#define ZQT_PRIO_DEBUG 3
#define ZQT_PRIO_INFO 4
#define ZQT_PRIO_WARN 5
#define ZQT_PRIO_ERROR 6

// Defines `<ident>_level` (initial value `initial`) and its record `<ident>_record` in the
// section. The record is emitted by the assembler, not the compiler: AddressSanitizer puts
// red zones around compiled globals, which would break the back-to-back array, and the
// section is marked retained so the linker keeps it. Programs must still link the
// framework library whole so that every module's object is present.
#if __SIZEOF_POINTER__ == 8
#define ZQT_DBG_RECORD_ZERO "\t.long 0, 0\n" // the zero word and the pad before the pointers
#else
#define ZQT_DBG_RECORD_ZERO "\t.long 0\n"
#endif
#define ZQT_DBG_VARIABLE(ident, key, description, initial)                                         \
    extern const char ident##_dbg_name[];                                                          \
    extern const char ident##_dbg_description[];                                                   \
    __attribute__((used)) const char ident##_dbg_name[] = key;                                     \
    __attribute__((used)) const char ident##_dbg_description[] = description;                      \
    __attribute__((used)) uint32_t ident##_level = (initial);                                      \
    __asm__(".pushsection " ZQT_DBG_SECTION ",\"awR\",@progbits\n"                                 \
            "\t.balign " ZQT_DBG_STRINGIFY(                                                        \
                __SIZEOF_POINTER__) "\n"                                                           \
                                    "\t.globl " #ident "_record\n"                                 \
                                    "\t.type " #ident "_record, @object\n" #ident "_record:\n"     \
                                    "\t.ascii \"" ZQT_DBG_MAGIC "\\0\\0\"\n" ZQT_DBG_RECORD_ZERO   \
                                    "\t.dc.a " #ident "_level, " #ident "_dbg_name, " #ident       \
                                    "_dbg_description\n"                                           \
                                    "\t.size " #ident "_record, . - " #ident "_record\n"           \
                                    "\t.popsection\n");                                            \
    extern dbg_variable ident##_record
#define ZQT_DBG_STRINGIFY2(x) #x
#define ZQT_DBG_STRINGIFY(x) ZQT_DBG_STRINGIFY2(x)

// Declares a level defined in another file of the module. Both macros are used at file
// scope (the assembler refers to the variables by their unmangled names).
#define ZQT_DBG_EXTERN(ident)                                                                      \
    extern uint32_t ident##_level;                                                                 \
    extern dbg_variable ident##_record

// Debug output: a stream when set (flushed after every line), else the Android log.
extern FILE* stddbg;
extern const char* zqt_dbg_name; // Android log tag, "IVisora"

// Writes one line to the debug output at the given Android priority.
void zqt_dbg_print(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A log line "%4d:%s: ..." of the calling function; `format` starts with "%4d:%s: ".
#define ZQT_LOG(level, mask, priority, format, ...)                                                \
    do {                                                                                           \
        if ((level) & (mask))                                                                      \
            zqt_dbg_print((priority), format, (int)getpid(), __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

#define ZQT_FATAL(level, format, ...)                                                              \
    ZQT_LOG(level, ZQT_DBG_FATAL, ZQT_PRIO_ERROR, format __VA_OPT__(, ) __VA_ARGS__)
#define ZQT_ERR(level, format, ...)                                                                \
    ZQT_LOG(level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, format __VA_OPT__(, ) __VA_ARGS__)
#define ZQT_WARN(level, format, ...)                                                               \
    ZQT_LOG(level, ZQT_DBG_WARN, ZQT_PRIO_WARN, format __VA_OPT__(, ) __VA_ARGS__)
#define ZQT_FUNC(level, format, ...)                                                               \
    ZQT_LOG(level, ZQT_DBG_FUNC, ZQT_PRIO_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
#define ZQT_MSG(level, format, ...)                                                                \
    ZQT_LOG(level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
#define ZQT_LAYER(level, n, format, ...)                                                           \
    ZQT_LOG(level, ZQT_DBG_LAYER(n), ZQT_PRIO_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)

#endif
