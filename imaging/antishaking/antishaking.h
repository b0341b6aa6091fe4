// The anti-shaking toolkit and the deblur steps: integer square root, 2-D arrays in an arena,
// gamma tables, colour conversions, layout conversions and the statistics and tables of the
// deblur engine. Exported with the library; the engine is their one caller in the system.
#pragma once

#include "quavix_types.h"

// 2-D arrays: a table of row pointers over one contiguous block of rows.
QUAVIX_API MByte** alloc_byte(MHandle arena, MLong columns, MLong rows);
QUAVIX_API MShort** alloc_short(MHandle arena, MLong columns, MLong rows);
QUAVIX_API MWord** alloc_word(MHandle arena, MLong columns, MLong rows);
QUAVIX_API MLong** alloc_long(MHandle arena, MLong columns, MLong rows);
QUAVIX_API void free_byte(MHandle arena, MByte** table);
QUAVIX_API void free_short(MHandle arena, MShort** table);
QUAVIX_API void free_word(MHandle arena, MWord** table);
QUAVIX_API void free_long(MHandle arena, MLong** table);

QUAVIX_API MDWord xxgluSqrtFx(MDWord x);
QUAVIX_API MByte* GetGammaTable(MByte* table, MLong level);

// Colour conversions. 4:4:4 pixels are three bytes Cr, Cb, Y; packed 4:2:2 is U, Y0, V, Y1.
QUAVIX_API void YCbCr422ToYCbCr444(const MByte* src, MLong width, MLong height, MByte* dst,
    MLong srcLineBytes, MLong dstLineBytes);
QUAVIX_API void YCbCr422ToBGR(const MByte* src, MLong width, MLong height, MByte* dst,
    MLong srcLineBytes, MLong dstLineBytes);
QUAVIX_API void BGRToYCbCr422(const MByte* src, MLong width, MLong height, MByte* dst,
    MLong dstLineBytes, MLong srcLineBytes);
QUAVIX_API void BGR888ToYCbCr444(const MByte* src, MLong width, MLong height, MByte* dst,
    MLong dstLineBytes, MLong srcLineBytes);
QUAVIX_API void YCbCr444ToYCbCr422(const MByte* src, MLong width, MLong height, MLong srcLineBytes,
    MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr444ToYCbCr422Planar(const MByte* src, MLong width, MLong height,
    MLong srcLineBytes, MByte* y, MByte* cb, MByte* cr, MLong yLineBytes, MLong cbLineBytes,
    MLong crLineBytes);

// Layout conversions between packed 4:2:2 (U, Y0, V, Y1) and planar / semi-planar layouts;
// planes and line bytes in the order Y, U, V. They work on row pairs.
QUAVIX_API void YCbCr422PToYCbCr422(MByte* const planes[3], const MLong lineBytes[3], MLong width,
    MLong rows, MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr422ToYCbCr422P(const MByte* src, MLong srcLineBytes, MLong width, MLong rows,
    MByte* const planes[3], const MLong lineBytes[3]);
QUAVIX_API void YCbCr420PToYCbCr422(MByte* const planes[3], const MLong lineBytes[3], MLong width,
    MLong rows, MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr422ToYCbCr420P(const MByte* src, MLong srcLineBytes, MLong width, MLong rows,
    MByte* const planes[3], const MLong lineBytes[3]);
QUAVIX_API void YCbCr420LPToYCbCr422(const MByte* y, MLong yLineBytes, const MByte* uv,
    MLong uvLineBytes, MLong width, MLong rows, MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr422ToYCbCr420LP(const MByte* src, MLong srcLineBytes, MLong width, MLong rows,
    MByte* y, MLong yLineBytes, MByte* uv, MLong uvLineBytes);

// Deblur statistics: sampled mean luma and histograms (Y, Cb, Cr counters, 256 each). With
// both tables the samples are counted through them and 0 is returned; otherwise the samples
// are counted as they are and the sampled mean luma is returned.
QUAVIX_API MLong kslCalcMeanLum_UYVY(const MByte* p, MLong width, MLong height, MLong lineBytes);
QUAVIX_API MLong kslCalcMeanLum_YUYV(const MByte* p, MLong width, MLong height, MLong lineBytes);
QUAVIX_API MLong kslCalcMeanLum_YUVPlanar(
    const MByte* y, MLong width, MLong height, MLong lineBytes);
QUAVIX_API MLong kslCreateHistogram_UYVY(const MByte* p, MLong width, MLong height, MLong lineBytes,
    MLong* counters, const MByte* lumaTable, const MByte* chromaTable);
QUAVIX_API MLong kslCreateHistogram_YUYV(const MByte* p, MLong width, MLong height, MLong lineBytes,
    MLong* counters, const MByte* lumaTable, const MByte* chromaTable);
QUAVIX_API MLong kslCreateHistogram_YUV420P(const MByte* y, MLong width, MLong height,
    MLong yLineBytes, const MByte* u, MLong uLineBytes, const MByte* v, MLong vLineBytes,
    MLong* counters, const MByte* lumaTable, const MByte* chromaTable);
QUAVIX_API MLong kslCreateHistogram_YUV422P(const MByte* y, MLong width, MLong height,
    MLong yLineBytes, const MByte* u, MLong uLineBytes, const MByte* v, MLong vLineBytes,
    MLong* counters, const MByte* lumaTable, const MByte* chromaTable);
QUAVIX_API void SetColorTbl(MByte* table, const MByte* colorMap, MLong difference);
QUAVIX_API void BuildYCbCrMap(const MLong* image, const MLong* reference, MByte* map);

// State of a filter pass that runs over several pieces of an image.
typedef struct _tag_DEBLUR_LINESTATE {
    MLong** ppLineSums;  // 15 rows: H4 of ring slots 0-4, H8 of slots 0-4, C8 of slots 0-4
    MByte* pWindowSums;  // H4, H8 and C8 windows over the newest sampled lines
    MLong lRing;         // ring slot of the oldest line
    const MByte* pImage; // the current piece
    MLong lWidth;
    MLong lHeight;
    MLong lLineBytes;
    MLong lNextRow; // the next pair is rows lNextRow - 2 and lNextRow - 1
} DEBLUR_LINESTATE;

typedef struct _tag_DEBLUR_ENGINE {
    MDWord dwSize; // 64
    MHandle hMemMgr;
    MLong lWidth;
    MLong lHeight;
    MDWord lFormat;
    MLong lRowsDone;
    MLong lStripPos;     // 1 whole image, 2 first piece, 4 middle, 8 last
    MByte* pChannelMap;  // Y, Cb, Cr maps of 256 bytes
    MByte* pLumaTable;   // pChromaTable + 65536
    MByte* pChromaTable; // [luma x 256 + chroma], then the luma table
    MLong bStatsReady;
    DEBLUR_LINESTATE* pLineState;
    MByte* pBandSpare;
    MByte* pBand;
    MLong lBandSpareLines;
    MLong lBandLineBytes;
} DEBLUR_ENGINE;

#define DEBLUR_ENGINE_SIZE 64
#define DEBLUR_WHOLE 1
#define DEBLUR_FIRST 2
#define DEBLUR_MIDDLE 4
#define DEBLUR_LAST 8

// The filter pass over a packed 4:2:2 piece (format 2: U Y0 V Y1, 3: Y0 U Y1 V); source and
// destination share the line bytes and may be the same. 0, or 4 when a new pass finds no memory.
QUAVIX_API MRESULT kslDeblur_Chunky(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MByte* dst, MLong format, DEBLUR_ENGINE* engine);
// One filtered and mapped line pair of order Y0 U Y1 V: the lower lines are one line-bytes step
// below the upper ones; the windows are those of the pair. The integer after dst is not read.
QUAVIX_API void kslDeblurMapping_OneLine_YUYV(const MByte* src, MLong* h8, MLong* h4, MLong* c8,
    MLong width, MLong lineBytes, MByte* dst, MLong unused, const MByte* lumaTable,
    const MByte* chromaTable, const MByte* channelMap);
// Line sums of one line: H4 and H8 per 4-pixel block, C8 (Cb low, Cr high 16 bits) per group.
QUAVIX_API void kslCalcYCbCrH8H4_OneLine_UYVY(
    const MByte* line, MLong* h4, MLong* h8, MLong* c8, MLong width);
QUAVIX_API void kslCalcYCbCrH8H4_OneLine_YUYV(
    const MByte* line, MLong* h4, MLong* h8, MLong* c8, MLong width);

// More conversions of the toolkit. Planar 4:2:2 planes are Y, Cb, Cr; planar 4:2:0 planes are
// Y, Cr, Cb with one line-bytes value for both chroma planes; semi-planar 4:2:0 pairs are Cr, Cb.
QUAVIX_API void YCbCr422PlanarToYCbCr444(MByte* const planes[3], const MLong lineBytes[3],
    MLong width, MLong height, MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr420LPToYCbCr444(const MByte* y, MLong yLineBytes, const MByte* chroma,
    MLong chromaLineBytes, MLong width, MLong height, MByte* dst);
QUAVIX_API void YCbCr420PlanarToYCbCr444(MByte* const planes[3], const MLong lineBytes[2],
    MLong width, MLong height, MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr422PlanarToBGR(MByte* const planes[3], const MLong lineBytes[3], MLong width,
    MLong height, MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr420LPToBGR(const MByte* y, MLong yLineBytes, const MByte* chroma,
    MLong chromaLineBytes, MLong width, MLong height, MByte* dst);
QUAVIX_API void YCbCr420PlanarToBGR(MByte* const planes[3], const MLong lineBytes[2], MLong width,
    MLong height, MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr444ToBGR565(const MByte* src, MLong width, MLong height, MLong srcLineBytes,
    MWord* dst, MLong dstLineBytes);
QUAVIX_API void RGB565ToBGR888(const MWord* src, MLong width, MLong height, MLong srcLineBytes,
    MByte* dst, MLong dstLineBytes);
QUAVIX_API void BGR565ToBGR888(const MWord* src, MLong width, MLong height, MLong srcLineBytes,
    MByte* dst, MLong dstLineBytes);
QUAVIX_API void YCbCr444ToYCbCr420LP(const MByte* src, MLong width, MLong height,
    MLong srcLineBytes, MByte* y, MLong yLineBytes, MByte* chroma, MLong chromaLineBytes);
QUAVIX_API void YCbCr444ToYCbCr420Planar(const MByte* src, MLong width, MLong height,
    MLong srcLineBytes, MByte* y, MByte* cr, MByte* cb, MLong yLineBytes, MLong crLineBytes,
    MLong cbLineBytes);

typedef struct {
    MLong h, s, l; // each 0..255
} KSL_HSL;

QUAVIX_API void fastRgbToLab(MLong r, MLong g, MLong b, MByte* L, MByte* a, MByte* bb);
QUAVIX_API void RgbToHsl(MLong r, MLong g, MLong b, KSL_HSL* out, const MWord* reciprocals);
QUAVIX_API void HslToRgb(MLong h, MLong s, MLong l, MLong* r, MLong* g, MLong* b);
QUAVIX_API MLong HueToRGB(MLong m1, MLong m2, MLong hue);
QUAVIX_API void GetMeanAndPickupY(const MByte* image1, const MByte* image2, MByte* out1,
    MByte* out2, MLong rows, MLong columns, MLong lineBytes, MLong* total1, MLong* total2);

// Denoise of a packed 4:2:2 image (Cb Y0 Cr Y1) in place: the filter pass's line pairs without
// its tables; soft, hard (pHardMode not null) or channel-mapped (bMapChannels) with an engine
// record that also carries the state between pieces.
QUAVIX_API MRESULT Denoise_YCbCr422(MHandle arena, MByte* pixels, MLong width, MLong height,
    MLong lineBytes, DEBLUR_ENGINE* engine, MLong bMapChannels, const void* pHardMode);
QUAVIX_API DEBLUR_LINESTATE* BeginDenoiseYCbCr422(
    MHandle arena, MByte* pixels, MLong width, MLong height, MLong lineBytes);
QUAVIX_API void EndDenoiseYCbCr422(MHandle arena, DEBLUR_LINESTATE* state);
QUAVIX_API void DenoiseYCbCr422Lines(
    DEBLUR_LINESTATE* state, MLong endRow, const MByte* map, const void* hardMode);
QUAVIX_API void CalcYCbCrH8H4_YCbCr422_OneLine(
    const MByte* line, MLong* h4, MLong* h8, MLong* c8, MLong width);
// The mapped variant of one line pair (the lower line one line-bytes step below), in place:
// soft smoothing, then every byte through the 768-byte channel map. The two ring rows are not
// read.
QUAVIX_API void Denoise_Mapping_YCbCr422_OneLine(MByte* upper, MLong* h8, MLong* h4, MLong* c8,
    MLong width, MLong lineBytes, MLong* ringRow0, MLong* ringRow1, const MByte* channelMap);
