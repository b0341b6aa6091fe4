// Engine trace: every module of the call engine writes its diagnostic lines here, filtered by
// module and level (0 prints nothing, 1 errors and important events, 2 entry and exit, 3
// detail), to the library's log or to a buffered trace file; the 3G-324M stack's log is routed
// in too. Data taps copy raw media at fixed points of the chain into files.
#ifndef KBTVTELS_DBG_H
#define KBTVTELS_DBG_H

#include "M4OSA_Types.h"

// Module ids of the engine.
#define KBTVTELS_MODULE_CONTROL 0x1001
#define KBTVTELS_MODULE_CC 0x1002
#define KBTVTELS_MODULE_MUX 0x1003
#define KBTVTELS_MODULE_BUFFMGR 0x1004
#define KBTVTELS_MODULE_RVAL 0x1005
#define KBTVTELS_MODULE_STACK 0x1006
#define KBTVTELS_MODULE_DBG 0x1007

#define KBTVTELS_DBG_MODE_LOG 1 // the library's log; any other mode: the trace file
#define KBTVTELS_DBG_TAP_COUNT 14
#define KBTVTELS_DBG_BUFFER_SIZE 3000
// The most bytes the trace file and each tap's file take (32 MiB: an hour of the line's bytes).
#define KBTVTELS_DBG_FILE_LIMIT (32u * 1024u * 1024u)

// The process's trace context: M4ERR_STATE when it exists already.
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_init(void);
// Writes out pending trace text, flushes the enabled taps' files and frees the context; the
// dump files stay open. M4ERR_STATE without a context.
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_cleanup(void);

// Prints or buffers one line when the module's level is at least level.
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_traceFunction(M4OSA_UInt32 line, const M4OSA_Char* file,
    M4OSA_UInt32 module, M4OSA_UInt32 level, const M4OSA_Char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The stack's log hook.
void KBTVTELS_dbg_rvLogFunction(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets mode and level of the modules of each group in groups (0x01 control, 0x02 media modules,
// 0x04 call control, 0x08 multiplexer, 0x10 buffer manager, 0x20 stack adapter and the stack's
// log, whose level must be 0-3).
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_setTraceLevel(
    M4OSA_UInt8 mode, M4OSA_UInt32 groups, M4OSA_UInt32 level);
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_getTraceLevel(M4OSA_UInt32 group, M4OSA_UInt32* level);
// A file writer context (or null) for file mode.
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_setTraceFileHandle(M4OSA_Context file);

[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_setDataTap(
    M4OSA_Context file, M4OSA_UInt32 tap, M4OSA_Bool enabled);
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_getDataTapStatus(M4OSA_UInt32 tap, M4OSA_Bool* enabled);
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_dataTapFunction(
    M4OSA_UInt32 tap, const M4OSA_UInt8* data, M4OSA_UInt32 length);

// The most bytes the trace file and each tap's file take (0: the default,
// KBTVTELS_DBG_FILE_LIMIT); a piece that would pass it ends that file's writing until another
// file is set.
[[nodiscard]] M4OSA_ERR KBTVTELS_dbg_setFileLimit(M4OSA_UInt32 bytes);

#define KBTVTELS_TRACE(module, level, ...)                                                         \
    (void)KBTVTELS_dbg_traceFunction(__LINE__, __FILE__, (module), (level), __VA_ARGS__)

#endif
