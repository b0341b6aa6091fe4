// The AAC reader of the player framework (media type 9): raw AAC files in ADTS or ADIF form,
// the parser chosen by the file's first bytes and adapted to the reader tables, with the
// files' ID3 tags and the per-frame ADTS values the AAC decoder shell takes.
#ifndef M4READER_AAC_H
#define M4READER_AAC_H

#include "M4AAC_Parsers.h"
#include "M4MDP_MetaData.h"
#include "M4_MediaInterfaces.h"

// Neither ADIF nor ADTS in the first bytes; the stream type option before a kind is known.
#define M4ERR_READER_AAC_UNKNOWN_CONTENT ((M4OSA_ERR)0x810B0001)
// The metadata option on a file without tags.
#define M4WAR_READER_AAC_NO_METADATA ((M4OSA_ERR)0x41000001)

enum : M4OSA_UInt32 {
    M4READER_AAC_kOptionID_Id3v1 = 0x41000008,      // M4READER_Buffer: buffer, size
    M4READER_AAC_kOptionID_Id3v2 = 0x41000009,      // M4READER_Buffer: buffer, size
    M4READER_AAC_kOptionID_StreamType = 0x41000026, // M4_StreamType
    M4READER_kOptionID_EstimateBlockSize = 0x81000024,
    M4READER_kOptionID_EstimateBlockCount = 0x81000025,
};

// Kinds of AAC file.
enum : M4OSA_UInt32 { M4READER_AAC_kUnknown = 0, M4READER_AAC_kADTS = 1, M4READER_AAC_kADIF = 2 };

[[nodiscard]] M4OSA_ERR M4READER_AAC_create(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4READER_AAC_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_AAC_open(M4OSA_Context context, M4OSA_Void* fileName);
[[nodiscard]] M4OSA_ERR M4READER_AAC_openFromOpened(M4OSA_Context context, M4OSA_Context file);
[[nodiscard]] M4OSA_ERR M4READER_AAC_close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_AAC_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_AAC_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_AAC_getNextStream(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);
[[nodiscard]] M4OSA_ERR M4READER_AAC_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4READER_AAC_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4READER_AAC_jump(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);
[[nodiscard]] M4OSA_ERR M4READER_AAC_reset(M4OSA_Context context, M4_StreamHandler* handler);
// The content test of openFromOpened: sets the kind and loads the parser table.
[[nodiscard]] M4OSA_ERR M4READER_AAC_checkContent(M4OSA_Context context);

#endif
