// The reader of local 3GP and MP4 files (media type 0): the reader tables over one 3GP/MP4
// parser per reader, whose I/O functions read a file of the OS abstraction through the
// file-reading table set with M4READER_kOptionID_FileReaderOps. The stream-handler builder
// (M4READER_Com3GP_*) serves the progressive-download readers as well.
#ifndef M4READER_3GP_H
#define M4READER_3GP_H

#include "M43GPR_Parser.h"
#include "M4OSA_FileCommon.h"
#include "M4_MediaInterfaces.h"

#define M4READER_3GP_MAX_HANDLERS 5u

// The part of a 3GP reader's context the stream-handler builder works on; every reader over
// the 3GP/MP4 parser starts its context with it.
struct M4READER_Com3GP_Streams {
    M43GPR_Context m_pParser;
    M4_AudioStreamHandler* m_pAudioStreams[M4READER_3GP_MAX_HANDLERS];
    M4_AudioStreamHandler* m_pAudioStream; // the first active one, once the list is exhausted
    M4_VideoStreamHandler* m_pVideoStreams[M4READER_3GP_MAX_HANDLERS];
    M4_VideoStreamHandler* m_pVideoStream;
};

struct M4READER_3GP_Context {
    M4READER_Com3GP_Streams m_streams;
    const M4OSA_FileReaderOps* m_pFileOps;
    M4OSA_Context m_pFile;  // null when no file is attached
    M4OSA_Bool m_bOwnsFile; // the reader opened the file itself and closes it
};

[[nodiscard]] M4OSA_ERR M4READER_3GP_create(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4READER_3GP_destroy(M4OSA_Context context);
// The path of the file.
[[nodiscard]] M4OSA_ERR M4READER_3GP_open(M4OSA_Context context, M4OSA_Void* path);
// A file the caller opened through the file-reading table.
[[nodiscard]] M4OSA_ERR M4READER_3GP_openFromOpened(M4OSA_Context context, M4OSA_Context file);
[[nodiscard]] M4OSA_ERR M4READER_3GP_close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_3GP_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_3GP_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_3GP_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);
[[nodiscard]] M4OSA_ERR M4READER_3GP_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4READER_3GP_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4READER_3GP_jump(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);
[[nodiscard]] M4OSA_ERR M4READER_3GP_reset(M4OSA_Context context, M4_StreamHandler* handler);
// 0x41000002 for a stream without sync table (the time of the sample holding the time).
[[nodiscard]] M4OSA_ERR M4READER_3GP_getPrevRapTime(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);

// The stream-handler builder: context starts with M4READER_Com3GP_Streams.
[[nodiscard]] M4OSA_ERR M4READER_Com3GP_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);
[[nodiscard]] M4OSA_ERR M4READER_Com3GP_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
void M4READER_Com3GP_cleanUpHandler(M4_StreamHandler* handler);
// Whether the handler is one of the context's; freeing every handler.
bool M4READER_Com3GP_ownsHandler(const M4READER_Com3GP_Streams* s, const M4_StreamHandler* h);
void M4READER_Com3GP_freeHandlers(M4READER_Com3GP_Streams* s);
// The stream's next access unit; on M4WAR_NO_MORE_AU both times are the end time, and every
// non-zero answer leaves size 0.
[[nodiscard]] M4OSA_ERR M4READER_Com3GP_readAu(
    M4READER_Com3GP_Streams* s, M4_StreamHandler* handler, M4_AccessUnit* unit);
// Profile and level of the selected H.263 stream.
[[nodiscard]] M4OSA_ERR M4READER_Com3GP_h263Properties(
    const M4READER_Com3GP_Streams* s, M4OSA_DataOption value);
// Bit/s from the file's size and the total duration.
[[nodiscard]] M4OSA_ERR M4READER_Com3GP_bitRate(
    M43GPR_Context p, const M4OSA_FileReaderOps* ops, M4OSA_Context file, M4OSA_DataOption value);

#define M4WAR_READER_NO_RAP_TABLE ((M4OSA_ERR)0x41000002)
// The file has no 3GPP asset field (only the record's stream types are filled).
#define M4WAR_READER_NO_METADATA ((M4OSA_ERR)0x41000001)
// Seconds from 1904 (the movie box's epoch) to 1970.
#define M4READER_3GP_EPOCH_OFFSET 2082844800u

#endif
