// The test terminal's stack adapter: its stack instance is built from its own embedded
// configuration text (T2_3g324mconfig.val), read line by line through the reader callbacks.
#ifndef KBTVTELS_T2_RVAL_H
#define KBTVTELS_T2_RVAL_H

#include "KBTVTELS_rval.h"
#include "M4OSA_Types.h"

// The configuration text with CR LF line ends (generated when the build is configured).
extern const char KBTVTELS_T2_rval_configText[];
extern const M4OSA_UInt32 KBTVTELS_T2_rval_configSize;

#define KBTVTELS_T2_RVAL_ERR_STACK ((M4OSA_ERR)0x900B0001)

// Reader callbacks of the configuration source: open and close rewind the text; a read gives
// the next line without its CR LF (at most size - 1 characters) and -1 at the end of the text.
int KBTVTELS_T2_rval_openConfigInterface(void* context);
int KBTVTELS_T2_rval_closeConfigInterface(void* context);
int KBTVTELS_T2_rval_readConfigLine(void* context, char* buffer, int size);

// Builds the test terminal's stack from its configuration: 0, or 0x80000003 when the context or
// the stack cannot be had.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_rval_init(KBTVTELS_rval_Context** context);
// The picture format of T2's H.263 channel from the preferred frame size: 0 QCIF only, 2 SQCIF
// only, another size leaves it. 0x900B0001 when the configuration cannot be edited.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_rval_setVideoResolution(
    KBTVTELS_rval_Context* context, M4OSA_UInt32 frameSize);
// Destroys the stack and frees the context: 0, or 0x900B0001 when the stack refuses.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_rval_cleanup(KBTVTELS_rval_Context** context);

#endif
