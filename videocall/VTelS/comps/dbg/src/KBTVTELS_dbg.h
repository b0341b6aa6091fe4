// Engine trace: every module of the call engine writes its diagnostic lines here, filtered by
// module and level (0 prints nothing, 1 errors and important events, 2 entry and exit, 3
// detail).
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

// Prints one line when the module's level is at least level.
void KBTVTELS_dbg_traceFunction(M4OSA_UInt32 line, const M4OSA_Char* file, M4OSA_UInt32 module,
    M4OSA_UInt32 level, const M4OSA_Char* format, ...) __attribute__((format(printf, 5, 6)));
// Sets the level of the modules of each trace group in flags (0x01 control, 0x02 media
// modules, 0x04 call control, 0x08 multiplexer, 0x10 buffer manager, 0x20 stack adapter and
// the stack's log).
void KBTVTELS_dbg_setTraceLevel(M4OSA_UInt32 flags, M4OSA_UInt32 level);
M4OSA_UInt32 KBTVTELS_dbg_getModuleLevel(M4OSA_UInt32 module);

#define KBTVTELS_TRACE(module, level, ...)                                                         \
    KBTVTELS_dbg_traceFunction(__LINE__, __FILE__, (module), (level), __VA_ARGS__)

#endif
