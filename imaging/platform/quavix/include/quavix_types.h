// Basic types and result codes of quavix, the imaging library's platform base. Every engine
// of libpixmora_camera_func and the camera-algorithm library speak in these types; their
// widths are the phone's (32-bit ARM), fixed here whatever the host's int and pointer sizes.
#pragma once

#include <cstdint>
#include "zjx/base/export.h"

typedef int32_t MLong;   // 32-bit signed
typedef uint32_t MDWord; // 32-bit unsigned
typedef uint16_t MWord;  // 16-bit unsigned
typedef int16_t MShort;  // 16-bit signed
typedef uint8_t MByte;   // 8-bit unsigned
typedef char MChar;      // narrow character; treated as unsigned wherever its value matters
typedef uint16_t MWChar; // wide character: one 16-bit code unit (not the host's wchar_t)
typedef int32_t MBool;   // 0 false, 1 true
typedef void* MHandle;
typedef void* MPVoid;
typedef MLong MRESULT;

static_assert(sizeof(MLong) == 4 && sizeof(MDWord) == 4 && sizeof(MBool) == 4);
static_assert(sizeof(MWord) == 2 && sizeof(MShort) == 2 && sizeof(MWChar) == 2);
static_assert(sizeof(MByte) == 1 && sizeof(MChar) == 1);

#define MFalse 0
#define MTrue 1

// Result codes shared by the whole imaging library; engines number their own above 4.
#define MOK 0
#define MERR_UNKNOWN 1
#define MERR_INVALID_PARAM 2
#define MERR_UNSUPPORTED 3
#define MERR_NO_MEMORY 4

// The library is built with hidden visibility; the platform base's interface is exported.
#define QUAVIX_API extern "C" ZJX_EXPORT
// An exported function whose result reports success or failure: callers must read it.
#define QUAVIX_STATUS_API extern "C" [[nodiscard]] ZJX_EXPORT

// Image record handed to the engines: width, height, the engine's pixel-format code, then the
// pixel array (a packed image: one line-bytes word and one pixel pointer; a planar image: up to
// four line-bytes words and four plane pointers). Callers clear every word they do not use.
typedef struct _TAG_OFFSCREEN {
    MLong i32Width;
    MLong i32Height;
    MLong u32PixelArrayFormat;
    union {
        struct {
            MLong lLineBytes;
            MPVoid pPixel;
        } chunky;
        struct {
            MLong lLinebytesArray[4];
            MPVoid pPixelArray[4];
        } planar;
    } pixelArray;
} OFFSCREEN, *LPOFFSCREEN;
