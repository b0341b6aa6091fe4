// Files of the OS abstraction: one common open and close, a reader (component 0x63) and a
// writer (0x62) over one C stdio stream with separate read and write positions, so that a file
// written by one thread can be read by another through the same context.
#ifndef M4OSA_FILECOMMON_H
#define M4OSA_FILECOMMON_H

#include <cstdio>

#include "M4OSA_Clock.h"
#include "M4OSA_Types.h"

typedef void* M4OSA_DataOption;
typedef M4OSA_UInt32 M4OSA_OptionID;

// Access mode bits.
#define M4OSA_kFileRead 0x01
#define M4OSA_kFileWrite 0x02
#define M4OSA_kFileAppend 0x04
#define M4OSA_kFileCreate 0x08
#define M4OSA_kFileIsTextMode 0x10

// Seek modes.
typedef M4OSA_UInt32 M4OSA_FileSeekAccessMode;
#define M4OSA_kFileSeekBeginning 1
#define M4OSA_kFileSeekEnd 2
#define M4OSA_kFileSeekCurrent 3

#define M4ERR_FILE_NOT_FOUND ((M4OSA_ERR)0x80610001)
#define M4ERR_FILE_LOCKED ((M4OSA_ERR)0x80610002)
#define M4ERR_FILE_BAD_MODE_ACCESS ((M4OSA_ERR)0x80610003)
#define M4ERR_FILE_INVALID_POSITION ((M4OSA_ERR)0x80610004)
#define M4ERR_FILE_IO ((M4OSA_ERR)0x80000004)
#define M4ERR_NOT_IMPLEMENTED ((M4OSA_ERR)0x8000000A)
// A read that met the end of the file before the count asked for.
#define M4WAR_FILE_EOF ((M4OSA_ERR)0x40000001)

// Reader options.
#define M4OSA_kFileReadGetFileSize 0x40630001
#define M4OSA_kFileReadGetFileAttribute 0x40630002
#define M4OSA_kFileReadGetURL 0x40630003
#define M4OSA_kFileReadGetFilePosition 0x40630004
#define M4OSA_kFileReadIsEOF 0x40630005
#define M4OSA_kFileReadLockMode 0xC0630006
// Writer options.
#define M4OSA_kFileWriteGetURL 0x40620001
#define M4OSA_kFileWriteGetAttribute 0x40620002
#define M4OSA_kFileWriteGetReaderContext 0x40620003
#define M4OSA_kFileWriteGetFilePosition 0x40620004
#define M4OSA_kFileWriteGetFileSize 0x40620005
#define M4OSA_kFileWriteLockMode 0xC0620006
#define M4OSA_kFileWriteDescMode 0xC0620007

// Access kinds.
#define M4OSA_kDescNoneAccess 0
#define M4OSA_kDescReadAccess 1
#define M4OSA_kDescWriteAccess 2
#define M4OSA_kDescRWAccess 3

struct M4OSA_FileAttribute {
    M4OSA_UInt32 modeAccess;
    M4OSA_Date creationDate;
    M4OSA_Date lastModificationDate;
    M4OSA_Date lastAccessDate;
};

struct M4OSA_FileContext {
    M4OSA_UInt32 readerTag; // 99 when the reader may use it
    M4OSA_UInt32 writerTag; // 98 when opened for writing
    FILE* stream;
    M4OSA_Char* url;
    M4OSA_Char* fileName;
    M4OSA_UInt32 fileSize;
    M4OSA_UInt32 accessMode;
    M4OSA_UInt32 owner; // 0 none, 1 at the read position, 2 at the write position
    M4OSA_UInt32 readPosition;
    M4OSA_UInt32 writePosition;
    M4OSA_Bool eof;
    M4OSA_Context lock;
    M4OSA_UInt32 accessKind; // 1 reader, 2 writer, 3 direct
    M4OSA_UInt32 optionWord;
    // Read-ahead of a context opened for reading only (the reader alone moves its stream): two
    // windows of the file's bytes serve reads and seeks near what was read lately without a
    // system call; the stream stands at streamPosition when streamPlaced is set.
    M4OSA_UInt8* readAhead; // M4OSA_kFileReadAheadWindows windows, allocated at the first read
    M4OSA_UInt32 windowStart[2];
    M4OSA_UInt32 windowLength[2];
    M4OSA_UInt32 windowUsed; // the window that served last
    M4OSA_UInt32 streamPosition;
    M4OSA_Bool streamPlaced;
};
// The read-ahead: window size and count.
inline constexpr M4OSA_UInt32 M4OSA_kFileReadAheadWindow = 64 * 1024;
inline constexpr M4OSA_UInt32 M4OSA_kFileReadAheadWindows = 2;

// The stdio mode string for the access bits (at most 4 characters and a zero).
void M4OSA_fileModeString(M4OSA_UInt32 mode, M4OSA_Char out[5]);

[[nodiscard]] M4OSA_ERR M4OSA_fileReadOpen(
    M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR M4OSA_fileReadData(
    M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4OSA_fileReadSeek(
    M4OSA_Context context, M4OSA_FileSeekAccessMode seekMode, M4OSA_Int32* position);
// value is the address the option's value is written to (32-bit; 8-bit for the end-of-file
// flag; a M4OSA_Char* for the path, which the caller frees with M4OSA_free).
[[nodiscard]] M4OSA_ERR M4OSA_fileReadGetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4OSA_fileReadSetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4OSA_fileReadClose(M4OSA_Context context);

[[nodiscard]] M4OSA_ERR M4OSA_fileWriteOpen(
    M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR M4OSA_fileWriteData(
    M4OSA_Context context, const M4OSA_UInt8* data, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_ERR M4OSA_fileWriteSeek(
    M4OSA_Context context, M4OSA_FileSeekAccessMode seekMode, M4OSA_Int32* position);
[[nodiscard]] M4OSA_ERR M4OSA_fileWriteFlush(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4OSA_fileWriteGetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
// Numeric values are carried in the pointer (uintptr_t).
[[nodiscard]] M4OSA_ERR M4OSA_fileWriteSetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4OSA_fileWriteClose(M4OSA_Context context);

// The tables of file operations handed to readers, parsers and writers; the system's own hold
// the functions above in the same order.
struct M4OSA_FileReaderOps {
    M4OSA_ERR (*openRead)(M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32 mode);
    M4OSA_ERR (*readData)(M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size);
    M4OSA_ERR(*seek)
    (M4OSA_Context context, M4OSA_FileSeekAccessMode seekMode, M4OSA_Int32* position);
    M4OSA_ERR (*closeRead)(M4OSA_Context context);
    M4OSA_ERR (*setOption)(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
    M4OSA_ERR (*getOption)(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
};
struct M4OSA_FileWriterOps {
    M4OSA_ERR (*openWrite)(M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32 mode);
    M4OSA_ERR (*writeData)(M4OSA_Context context, const M4OSA_UInt8* data, M4OSA_UInt32 length);
    M4OSA_ERR(*seek)
    (M4OSA_Context context, M4OSA_FileSeekAccessMode seekMode, M4OSA_Int32* position);
    M4OSA_ERR (*flush)(M4OSA_Context context);
    M4OSA_ERR (*closeWrite)(M4OSA_Context context);
    M4OSA_ERR (*setOption)(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
    M4OSA_ERR (*getOption)(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
};
inline constexpr M4OSA_FileReaderOps M4OSA_kFileReaderOps{M4OSA_fileReadOpen, M4OSA_fileReadData,
    M4OSA_fileReadSeek, M4OSA_fileReadClose, M4OSA_fileReadSetOption, M4OSA_fileReadGetOption};
inline constexpr M4OSA_FileWriterOps M4OSA_kFileWriterOps{M4OSA_fileWriteOpen, M4OSA_fileWriteData,
    M4OSA_fileWriteSeek, M4OSA_fileWriteFlush, M4OSA_fileWriteClose, M4OSA_fileWriteSetOption,
    M4OSA_fileWriteGetOption};

#endif
