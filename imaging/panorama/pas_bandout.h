// Strip outputs of the temp-file compositor. The compositor hands the panorama over 16 lines at
// a time as planar 4:2:0 strips (luminance width = the strip length along the band) to a strip
// output: one encode operation and its state. The rotating band output turns every strip back
// into the picture's orientation and writes it into a destination image through a ring of 192
// lines, so the destination lags the strips by the ring. The buffer output appends strips to a
// caller's buffer. The small helpers at the end are exported for callers outside the engine.
#pragma once

#include "pas_mem.h"

// A strip output: the encode operation (0 on success) and its state.
typedef struct _tag_KPS_ENCODER {
    MRESULT (*fnEncode)(const KPS_OFFSCREEN* strip, MPVoid state);
    MPVoid pState;
} KPS_ENCODER;

#define KPS_RING_LINES 192
#define KPS_RING_BYTES_PER_UNIT 384 // ring bytes per unit of band width

// Rotating band output state, signed 32-bit words in this order after the destination.
typedef struct _tag_KPS_BANDOUT_STATE {
    // The compositor stores the picture being added in the state's first word: from then on it
    // is the destination (the ring is drained into the previous one before that).
    KPS_OFFSCREEN* pPicture;
    KPS_OFFSCREEN dst;
    MByte* pRing;
    MLong lFill; // ring lines written, 0 to 192
    MLong lBandWidth;
    MLong lDirection; // 0 to 3
    MLong lPosition;  // destination lines written so far
    MLong bClosed;
    MLong lLimit;   // the destination's extent along the sweep
    MLong bWrapped; // the ring has wrapped once: its oldest lines are due at every strip
} KPS_BANDOUT_STATE;

// Buffer output state.
typedef struct _tag_KPS_BUFOUT_STATE {
    MLong lFirstWord;
    MByte* pBase;
    MLong lLineBytes;
    KPS_OFFSCREEN* pDst; // destination record for layouts 16 and 40
    MLong lWidth;
    MLong lRows; // rows written
    MDWord u32Format;
    MLong lDirection;
} KPS_BUFOUT_STATE;

// Packed record of KPS360_WTZGetCurrData.
typedef struct _tag_KPS_BUFOUT_DATA {
    MDWord u32Format;
    MLong lWidth;
    MLong lRows;
    MLong lLineBytes;
    MByte* pBase;
} KPS_BUFOUT_DATA;

QUAVIX_API KPS_ENCODER* KPS360_CreateEncoder_TF(
    const KPS_OFFSCREEN* dst, MLong direction, MLong bandWidth, MLong limit);
QUAVIX_API MRESULT KPS360_JPEGEncode_TF(const KPS_OFFSCREEN* strip, MPVoid state);
// Drains the ring into the destination, reports the written rectangle (left, top, right,
// bottom) and rewinds the output.
QUAVIX_API MRESULT KPS360_ResetEncoder_TF(KPS_ENCODER* out, MLong rect[4]);
QUAVIX_API void KPS360_ReleaseEncoder_TF(KPS_ENCODER* out);

QUAVIX_API KPS_ENCODER* KPS360_CreateEncoder_BF(
    KPS_OFFSCREEN* dst, MByte* base, MLong width, MLong direction, MLong firstWord);
QUAVIX_API MRESULT KPS360_JPEGEncode_BF(const KPS_OFFSCREEN* strip, MPVoid state);
QUAVIX_API MRESULT KPS360_SetEncoderPixelFormat(
    KPS_BUFOUT_STATE* state, const KPS_OFFSCREEN* image, MLong sampleSize);
QUAVIX_API MRESULT KPS360_WTZGetCurrData(const KPS_BUFOUT_STATE* state, KPS_BUFOUT_DATA* out);
QUAVIX_API MRESULT KPS360_WTZReSetOutput(KPS_BUFOUT_STATE* state, MByte* base);

QUAVIX_API MLong KPS360_CharToWChar(const MChar* src, MWChar* dst, MLong length);
QUAVIX_API void KPS360_FlushBuffer_CE_LeftRight16(
    const MByte* src, MByte* dst, MLong dstStepWords, MLong count);

// Memory requests of the JPEG codec kit: one word, then (block, size) pairs.
typedef struct _tag_KPS_IRAM_REQUEST {
    MLong lWord;
    struct {
        MPVoid pBlock;
        MLong lSize;
    } blocks[7];
} KPS_IRAM_REQUEST;

QUAVIX_API MRESULT KPS360_EncoderIramAlloc_CB(KPS_IRAM_REQUEST* req);
QUAVIX_API MRESULT KPS360_EditorIramAlloc_CB(KPS_IRAM_REQUEST* req);
QUAVIX_API MRESULT KPS360_DecoderIramAlloc_CB(KPS_IRAM_REQUEST* req);
QUAVIX_API MRESULT KPS360_EncoderIramFree_CB(KPS_IRAM_REQUEST* req);
QUAVIX_API MRESULT KPS360_EditorIramFree_CB(KPS_IRAM_REQUEST* req);
QUAVIX_API MRESULT KPS360_DecoderIramFree_CB(KPS_IRAM_REQUEST* req);
