// The JPEG codec kit of the imaging engines: an encoder that takes pixel rows (planar 4:2:0, or
// packed 4:2:2 in either byte order) or transform-coefficient rows handed over by a decoder, a
// decoder that delivers a region of a file as pixel rows at a reduced scale or as coefficient
// rows, and a lossless editor that turns or flips a finished file in the transform domain.
// Files are read from and written to the platform base's streams. The encoding and decoding
// itself is the system's JPEG library; this kit only frames it the way the engines call it.
#pragma once

#include "mstream.h"
#include "quavix_types.h"

// Result codes of the kit; 0 is success.
#define KJL_ERR_PARAM 1        // a null handle or record, an unknown property, a bad value
#define KJL_ERR_MEMORY 2       // out of memory
#define KJL_ERR_STREAM 0x7001  // the stream could not be read or written
#define KJL_ERR_FORMAT 0x7002  // the input is not a JPEG the kit reads, or is damaged
#define KJL_ERR_STATE 0x7003   // the call does not fit the object's state (too many rows ...)
#define KJL_ERR_ENCODE 0x7004  // the JPEG library refused the encoding
#define KJL_ERR_TOO_BIG 0x7005 // a size beyond what the kit accepts

// Colour component code and sampling codes of the creation records.
#define KJL_COMPONENT_YCBCR 4
#define KJL_SAMPLING_420 1  // planar Y, U, V with chroma halved both ways
#define KJL_SAMPLING_422 2  // planar Y, U, V with chroma halved across (decoder answer)
#define KJL_SAMPLING_444 3  // planar, full chroma (decoder answer)
#define KJL_SAMPLING_GREY 4 // one component (decoder answer)
#define KJL_SAMPLING_UYVY 13
#define KJL_SAMPLING_YUYV 14 // packed Y0 U Y1 V

// Working modes.
#define KJL_MODE_PIXELS 1
#define KJL_MODE_COEFFICIENTS 2

// Encoder properties.
#define KJL_ENC_PROP_QUALITY 8194 // a 4-byte integer 1-100; the default is 85
#define KJL_ENC_PROP_HEADER 8195  // header data: one or more whole APP segments (marker first)

// Decoder properties.
#define KJL_DEC_PROP_SIZE 4097        // get: two MLong, width and height of the image
#define KJL_DEC_PROP_REGION 4099      // set: four MLong left, top, right, bottom (exclusive)
#define KJL_DEC_PROP_SCALE 4100       // set: one MLong, 1, 2, 4 or 8 (pixels per delivered pixel)
#define KJL_DEC_PROP_COMPONENTS 4101  // get: one MLong
#define KJL_DEC_PROP_SIZES 4102       // get: per component width and height, 3 × 2 MLong
#define KJL_DEC_PROP_LINEBYTES 4103   // get: line bytes per component, 3 MLong
#define KJL_DEC_PROP_COLORSPACE 4108  // get: one MLong, KJL_COMPONENT_YCBCR or 1 (grey/other)
#define KJL_DEC_PROP_SUBSAMPLING 4109 // get: one MLong, a KJL_SAMPLING_* code

// Editor transforms: quarter turns counter-clockwise (5) and clockwise (3), half turn (4),
// flips across (1) and along (2), transpose (6) and transverse (7).
#define KJL_EDIT_FLIP_H 1
#define KJL_EDIT_FLIP_V 2
#define KJL_EDIT_ROT_CW 3
#define KJL_EDIT_ROT_180 4
#define KJL_EDIT_ROT_CCW 5
#define KJL_EDIT_TRANSPOSE 6
#define KJL_EDIT_TRANSVERSE 7

typedef MPVoid (*KJL_MEMCALLBACK)(MLong size, MPVoid user); // accepted, never called

// Encoder creation record. A height of 0 means not yet known: the rows are then held until
// the encoder is destroyed and the file is written with the count of rows received.
typedef struct _tag_KJL_ENCODER_PARAM {
    HMSTREAM hStream;
    MLong lWidth;
    MLong lHeight;
    MLong lComponent; // KJL_COMPONENT_YCBCR
    MLong lSampling;  // KJL_SAMPLING_420, _UYVY or _YUYV
    MLong bPlanar;    // planar input (4:2:0); 0 for the packed samplings
    MLong lMode;      // KJL_MODE_PIXELS or KJL_MODE_COEFFICIENTS
    KJL_MEMCALLBACK fnMem;
    MPVoid pMemUser;
} KJL_ENCODER_PARAM;

// Decoder creation record: the stream, -1, the working mode; the rest zero.
typedef struct _tag_KJL_DECODER_PARAM {
    HMSTREAM hStream;
    MLong lReserved; // -1
    MLong lMode;     // KJL_MODE_PIXELS or KJL_MODE_COEFFICIENTS
    MLong lReserved2[3];
} KJL_DECODER_PARAM;

// Coefficient rows: in coefficient mode a delivery is one plane per component; a plane row is
// one row of 8 × 8 blocks, each block 64 dequantised coefficients (signed 16-bit, natural
// order), so bands of several files can be placed side by side by offsetting the plane
// pointers by whole blocks. Row counts are given in luminance pixel rows.
#define KJL_COEF_BLOCK_BYTES 128

extern "C" {
MRESULT kjlEncoderCreate(const KJL_ENCODER_PARAM* pParam, MHandle* phEncoder);
MRESULT kjlEncoderSetProp(MHandle hEncoder, MDWord dwPropId, MPVoid pData, MLong lSize);
// Pixel mode: planes Y, U, V (planar) or one packed plane; line bytes per plane; rows of the
// luminance. Any row count; the last rows may be fewer than a block.
MRESULT kjlEncoderScanlines(
    MHandle hEncoder, MByte* const pPlanes[3], const MLong lLineBytes[3], MLong lRows);
// Finishes the file (writes what is held) and releases the encoder.
MRESULT kjlEncoderDestroy(MHandle hEncoder);

MRESULT kjlDecoderCreate(const KJL_DECODER_PARAM* pParam, MHandle* phDecoder);
MRESULT kjlDecoderSetProp(MHandle hDecoder, MDWord dwPropId, MPVoid pData, MLong lSize);
MRESULT kjlDecoderGetProp(MHandle hDecoder, MDWord dwPropId, MPVoid pData, MLong lSize);
// Delivers up to lWanted rows of the region (the next ones after those already delivered),
// writing the count into *plDone.
MRESULT kjlDecoderScanlines(MHandle hDecoder, MByte* const pPlanes[3], const MLong lLineBytes[3],
    MLong* plDone, MLong lWanted);
MRESULT kjlDecoderDestroy(MHandle hDecoder);

MRESULT kjlEditorCreate(HMSTREAM hIn, HMSTREAM hOut, MHandle* phEditor);
MRESULT kjlEditorRotate(MHandle hEditor, MLong lTransform);
MRESULT kjlEditorDestroy(MHandle hEditor);
}
