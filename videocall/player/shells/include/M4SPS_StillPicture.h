// The still-picture shell: one encoded picture held in memory (JPEG, GIF, WBMP or PNG, read
// whole by the caller) decoded into a raw picture, planar YUV 4:2:0 for JPEG and 24-bit B, G, R
// for the others, through Debian's picture libraries. An animated GIF gives its frames one per
// decode, in turn. Every error is 0x815000NN.
#ifndef M4SPS_STILLPICTURE_H
#define M4SPS_STILLPICTURE_H

#include "M4OSA_Types.h"
#include "M4VT_Glue.h"

#define M4SPS_JPEG 0u
#define M4SPS_GIF 1u
#define M4SPS_WBMP 2u
#define M4SPS_PNG 3u

#define M4ERR_SPS_ALLOC ((M4OSA_ERR)0x81500001)
#define M4ERR_SPS_DECODER ((M4OSA_ERR)0x81500002)     // the decoder refused a call
#define M4ERR_SPS_BAD_PICTURE ((M4OSA_ERR)0x81500003) // not of the type, or unreadable
#define M4ERR_SPS_STATE ((M4OSA_ERR)0x81500004)
#define M4ERR_SPS_EXIF ((M4OSA_ERR)0x81500005)
#define M4ERR_SPS_THUMBNAIL ((M4OSA_ERR)0x81500006)
#define M4ERR_SPS_UNKNOWN ((M4OSA_ERR)0x81500007)
#define M4ERR_SPS_TYPE ((M4OSA_ERR)0x81500008) // unknown type, or an option it does not take

// The largest picture decoded: a side of at most 8192 pixels and at most 8 million pixels. A
// larger one, as its header claims it, is refused as unreadable before anything is allocated.
#define M4SPS_MAX_SIDE 8192u
#define M4SPS_MAX_PIXELS (8u * 1024u * 1024u)

// The caller's encoded picture; the shell keeps pointers into it and never frees it.
struct M4SPS_PictureData {
    const M4OSA_UInt8* data;
    M4OSA_UInt32 size;
};

struct M4SPS_OutputDescriptor {
    M4OSA_UInt8* buffer; // in: where the picture is written
    M4OSA_UInt32 width;
    M4OSA_UInt32 height;
    M4OSA_UInt32 left; // a GIF frame's place in its picture, else 0
    M4OSA_UInt32 top;
    M4OSA_UInt32 backgroundColour; // 0xRRGGBBAA
    M4OSA_UInt32 delay;            // a GIF frame's display time, hundredths of a second
    M4OSA_UInt32 disposal;         // 0 none, 1 restore to background, 2 restore to previous
    M4OSA_UInt32 outputFormat;     // 0 planar YUV 4:2:0, 1 24-bit B, G, R
    M4OSA_UInt8 lastFrame;
    M4OSA_UInt8 transparency;
};

// The basic EXIF values of a JPEG picture. The texts point into the caller's picture (each ends
// with its zero inside the EXIF block; a value missing or not so ended is null).
struct M4SPS_ExifInfo {
    M4OSA_Int32 width; // the frame header's, else the EXIF pixel dimensions
    M4OSA_Int32 height;
    M4OSA_Int32 thumbnailWidth; // -1 when the picture has no readable thumbnail
    M4OSA_Int32 thumbnailHeight;
    const char* dateTimeOriginal;
    const char* dateTime;
    const char* imageDescription;
    const char* make;
    const char* model;
    const char* software;
    const char* artist;
    const char* copyright;
    M4OSA_UInt32 orientation; // 0 when not given
};

struct M4SPS_ComponentVersion {
    M4OSA_UInt32 major, minor, revision;
};

struct M4SPS_Context;

// Output sizes. YUV (JPEG): W by H, W and H the reported even width and height, Y then U then V
// (W * H * 3 / 2 bytes). B, G, R: GIF and WBMP width * height * 3 bytes of the frame reported;
// PNG rows of the picture's full width * 3 bytes, one per row of the picture, whatever the
// reported (even) width. In PNG output 255, 255, 255 marks a transparent pixel and an opaque
// white one is written 254, 255, 255, except in palette pictures; GIF writes its transparent
// pixels 255, 255, 255.
[[nodiscard]] M4OSA_ERR M4SPS_init(M4OSA_UInt32 type, M4SPS_Context** context);
[[nodiscard]] M4OSA_ERR M4SPS_destroy(M4SPS_Context* context);
[[nodiscard]] M4OSA_ERR M4SPS_getImageSize(M4SPS_Context* context, const M4SPS_PictureData* picture,
    M4OSA_UInt32* width, M4OSA_UInt32* height);
[[nodiscard]] M4OSA_ERR M4SPS_isAnimated(
    M4SPS_Context* context, const M4SPS_PictureData* picture, M4OSA_UInt16* animated);
[[nodiscard]] M4OSA_ERR M4SPS_decode(
    M4SPS_Context* context, const M4SPS_PictureData* picture, M4SPS_OutputDescriptor* out);
// JPEG only. Down-sampling mode 1 decodes a quarter of the width and height; 0 the whole.
[[nodiscard]] M4OSA_ERR M4SPS_setDecoderDownsampling(M4SPS_Context* context, M4OSA_UInt32 mode);
// JPEG only. Stripe mode 1: each decode gives the next stripe of 16 rows of the picture (the
// rest for the last one, whose decode alone sets the last-frame flag; after it the picture
// starts over), Y W by 16 then U and V of W / 2 by 8, in a buffer of W * 24 bytes; each
// conversion that follows gives the stripe's rows (16, the rest for the last) once. Mode 0
// decodes whole pictures; any other mode is refused (0x81500002).
[[nodiscard]] M4OSA_ERR M4SPS_setDecoderByStripeParam(
    M4SPS_Context* context, M4OSA_UInt32 enable, M4OSA_UInt32 value1, M4OSA_UInt32 value2);
// JPEG only. The picture is held whole in memory, so it is read as one chunk whatever the
// setting; the setting is kept.
[[nodiscard]] M4OSA_ERR M4SPS_setDecoderByChunkParam(M4SPS_Context* context, M4OSA_UInt32 chunk,
    M4OSA_UInt32 value1, M4OSA_UInt32 value2, M4OSA_UInt32 value3);
// JPEG only (another type gives 0x81500006): the EXIF thumbnail decoded as planar YUV 4:2:0 of
// its size rounded down to even (w * h * 3 / 2 bytes); a picture with no readable thumbnail
// gives 0x81500006. The conversion then gives the thumbnail.
[[nodiscard]] M4OSA_ERR M4SPS_decodeThumbnail(
    M4SPS_Context* context, const M4SPS_PictureData* picture, M4OSA_UInt8* buffer);
// JPEG only (another type gives 0x81500008); a picture without a readable EXIF block gives
// 0x81500006.
[[nodiscard]] M4OSA_ERR M4SPS_getEXIFInfoInJPEG(
    M4SPS_Context* context, const M4SPS_PictureData* picture, M4SPS_ExifInfo* info);
// The last decoded output as 24-bit B, G, R (output width * even height * 3 bytes; in stripe
// mode the stripe's rows).
[[nodiscard]] M4OSA_ERR M4SPS_convertOutputToRGB(M4SPS_Context* context, M4OSA_UInt8* destination);
[[nodiscard]] M4OSA_ERR M4SPS_getComponentVersion(
    M4OSA_UInt32 type, M4SPS_ComponentVersion* version);
[[nodiscard]] M4OSA_ERR M4SPS_getDecoderVersion(M4OSA_UInt8 version[3]);

#endif
