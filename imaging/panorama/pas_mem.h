// Memory wrappers of the panorama engine and the records by which frame matching, overlaps
// and composition hand their results to one another. The wrappers allocate from the arena of
// the latest configuration, kept in one global: one panorama engine works at a time.
#pragma once

#include "pas_context.h"

// Arena handle of the wrappers, set by KPSConfigure.
extern MHandle g_MemHandle;

MHandle KPS360_MemAllocInit(MHandle hMemMgr);   // stores the handle, returns it
MHandle* KPS360_MemGetHandle(MHandle* pHandle); // writes the handle into *pHandle
MPVoid KPS360_MemAlloc(MLong size);             // null when the arena is exhausted
void KPS360_MemFree(MPVoid block);
MPVoid KPS360_MemSet(MPVoid dst, MByte value, MLong size);
MPVoid KPS360_MemCpy(MPVoid dst, const void* src, MLong size);
void KPS360_CalcMemorySize(MLong a, MLong b); // computes nothing

// Displacements of neighbouring frames, one block of 2 x count words: dx[0..count) then
// dy[0..count). For frames i and i+1, column 0 of frame i+1 shows column dx[i] of frame i,
// and row r of frame i shows row r + dy[i] of frame i+1. In a closed 360-degree row entry
// count-1 describes the pair (count-1, 0).
typedef struct _tag_KPS_DISPLACEMENT {
    MLong* dx;
    MLong* dy;
    MLong count;
} KPS_DISPLACEMENT;

// Overlap of a pair of neighbouring frames: the columns and the common-band rows of the
// overlap in the first frame, then in the second (right and bottom exclusive).
typedef struct _tag_KPS_OVERLAP {
    MLong lFirstLeft;
    MLong lFirstTop;
    MLong lFirstRight;
    MLong lFirstBottom;
    MLong lSecondLeft;
    MLong lSecondTop;
    MLong lSecondRight;
    MLong lSecondBottom;
} KPS_OVERLAP;
static_assert(sizeof(KPS_OVERLAP) == 32);

// Vertical corrections of a closed row: one signed count of one-row shear steps per frame,
// an array of MLong (adj) of the frame count.

// Progress check of the stitch steps: when the context holds a callback it is called with 0
// and the user data; returns -1 when the callback asked to stop (the caller then frees its
// working blocks and returns -1), else 0.
[[nodiscard]] MLong KPS360_ProgressCheck(const KPS_CONTEXT* ctx);
