// Streams of the imaging platform base: one handle over either a stdio file or a memory
// stream (fixed over a caller's block, or growable in 16384-byte blocks), plus the file
// operations by name (exists, copy, move, rename, delete, size) in narrow and wide forms.
#pragma once

#include "quavix_types.h"

struct _tag_STREAM_HANDLE;
typedef struct _tag_STREAM_HANDLE* HMSTREAM;

// File open modes; any other value opens for reading.
#define MSTREAM_MODE_READ 1        // "rb"
#define MSTREAM_MODE_WRITE 2       // "wb"
#define MSTREAM_MODE_APPEND 3      // "ab"
#define MSTREAM_MODE_READ_PLUS 4   // "rb+"
#define MSTREAM_MODE_WRITE_PLUS 5  // "wb+"
#define MSTREAM_MODE_APPEND_PLUS 6 // "ab+"

// Result codes of the stream users (EXIF reader, writer and file insertion).
#define MERR_STREAM_SEEK 4101
#define MERR_STREAM_READ 4102 // a read failed or came short
#define MERR_STREAM_WRITE 4103

// Seek origins.
#define MSTREAM_SEEK_BEGIN 0
#define MSTREAM_SEEK_END 1
#define MSTREAM_SEEK_CUR 2

QUAVIX_API HMSTREAM MStreamOpenFromMemoryBlock(MPVoid mem, MLong mem_size);
QUAVIX_API HMSTREAM MStreamOpenFromFileS(const MChar* path, MWord mode);
QUAVIX_API HMSTREAM MStreamOpenFromFileW(const MWChar* path, MWord mode);
QUAVIX_API HMSTREAM MStreamFileCreateS(const MChar* path);
QUAVIX_API HMSTREAM MStreamFileCreateW(const MWChar* path);

QUAVIX_API MLong MStreamTell(HMSTREAM hStream);
QUAVIX_STATUS_API MLong MStreamSeek(HMSTREAM hStream, MShort start, MLong offset);
QUAVIX_STATUS_API MBool MStreamFlush(HMSTREAM hStream);
QUAVIX_STATUS_API MLong MStreamWrite(HMSTREAM hStream, MPVoid buf, MLong size);
QUAVIX_STATUS_API MLong MStreamRead(HMSTREAM hStream, MPVoid buf, MLong size);
QUAVIX_API MLong MStreamGetSize(HMSTREAM hStream);
QUAVIX_STATUS_API MBool MStreamClose(HMSTREAM hStream);
// Memory streams only; -1 for a file stream.
QUAVIX_STATUS_API MLong MStreamSetSize(HMSTREAM hStream, MLong lSize);

QUAVIX_STATUS_API MLong MStreamCopy(HMSTREAM hSrcStream, HMSTREAM hDstStream, MLong nWriteSize);

QUAVIX_STATUS_API MBool MStreamFileExistsS(const MChar* fullpath);
QUAVIX_STATUS_API MBool MStreamFileExistsW(const MWChar* fullpath);
// bFailIfExists is accepted for the interface's sake; the destination is always overwritten.
QUAVIX_STATUS_API MBool MStreamFileCopyS(
    const MChar* dst_file_para, const MChar* src_file_para, MBool bFailIfExists);
QUAVIX_STATUS_API MBool MStreamFileCopyW(
    const MWChar* dst_file_para, const MWChar* src_file_para, MBool bFailIfExists);
QUAVIX_STATUS_API MBool MStreamFileDeleteS(const MChar* file_para);
QUAVIX_STATUS_API MBool MStreamFileDeleteW(const MWChar* file_para);
QUAVIX_STATUS_API MBool MStreamFileMoveS(const MChar* dst_file_para, const MChar* src_file_para);
QUAVIX_STATUS_API MBool MStreamFileRenameS(const MChar* old_file_para, const MChar* new_file_para);
QUAVIX_API MLong MStreamFileGetSizeS(const MChar* file_para);
