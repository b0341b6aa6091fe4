// Files over one C stdio stream per context. Reader and writer keep their own positions; the
// stream is moved to the right one before each read or write (the owner field says where it
// stands), under the context's semaphore. The direct access kind bypasses the bookkeeping. A
// context opened for reading only reads ahead into windows of its own, so that a reader moving
// between nearby places (the samples of interleaved streams) makes no seek or read for each.
#include "M4OSA_FileCommon.h"

#include <android/log.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"

// Messages go straight to the Android log at debug level under one tag. The arguments follow
// printf rules, so each one must match its conversion.
#define FILE_TRACE(...) __android_log_print(ANDROID_LOG_DEBUG, "BrightaneNative", __VA_ARGS__)

namespace {

// The two tags mark which side may use a context: M4OSA_fileReadData and M4OSA_fileWriteData
// refuse one without their own tag. A context can carry both, once a writer has handed it to a
// reader.
constexpr M4OSA_UInt32 kReaderTag = 99;
constexpr M4OSA_UInt32 kWriterTag = 98;

// The caller's handle is the context pointer itself, so this only changes its type and a null
// handle stays null; the public functions test for that before they use it.
M4OSA_FileContext* ctx(M4OSA_Context c) { return static_cast<M4OSA_FileContext*>(c); }

// Holds the context's semaphore for a scope. The destructor posts it on every return path, so the
// early error returns below need no release of their own. It must not be nested on one context:
// the semaphore is opened with a count of 1, and a second wait in the same thread would never end.
struct Locked {
    M4OSA_FileContext* c;
    explicit Locked(M4OSA_FileContext* context) : c(context)
    {
        (void)M4OSA_semaphoreWait(c->lock, M4OSA_WAIT_FOREVER);
    }
    ~Locked() { (void)M4OSA_semaphorePost(c->lock); }
};

// Copies n characters and adds the zero itself, so s needs no terminator at n. An empty string
// still takes a block of one byte, which keeps a null result for failed allocation alone. The
// caller owns the block and releases it with M4OSA_free.
M4OSA_Char* copy_string(const char* s, size_t n, M4OSA_CoreID core, const char* label)
{
    auto* out
        = static_cast<M4OSA_Char*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(n + 1), core, label));
    if (out) {
        std::memcpy(out, s, n);
        out[n] = '\0';
    }
    return out;
}

// Finds the size by going to the end and back. Because the stream returns to where it stood,
// neither the owner field nor streamPosition has to change. A failed ftell at the end counts as
// size 0.
M4OSA_UInt32 measure_size(FILE* f)
{
    long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long end = std::ftell(f);
    std::fseek(f, here < 0 ? 0 : here, SEEK_SET);
    return end < 0 ? 0 : static_cast<M4OSA_UInt32>(end);
}

// Shared by both open functions; the tag decides the side, the access kind and the error texts
// stay the same. The context is handed out only when everything has succeeded, so after a failure
// past the parameter check the caller's handle is null.
M4OSA_ERR common_open(M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32 mode,
    M4OSA_UInt32 tag, M4OSA_CoreID core)
{
    if (!context || !path)
        return M4ERR_PARAMETER;
    *context = nullptr;
    // The longest mode is three characters, such as "w+b", and its zero, which fits the five
    // bytes.
    char modeString[5];
    M4OSA_fileModeString(mode, modeString);
    FILE* f = std::fopen(path, modeString);
    if (!f) {
        // The cause has to be taken from errno at once, before another library call can replace
        // it. Running out of file descriptors or of disk space is reported with the same code as
        // running out of memory.
        switch (errno) {
        case ENOENT:
            FILE_TRACE("M4OSA_fileCommonOpen ERROR File not found: %s", path);
            return M4ERR_FILE_NOT_FOUND;
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case ENOSPC:
            FILE_TRACE("M4OSA_fileCommonOpen ERROR Not enough memory");
            return M4ERR_ALLOC;
        case EACCES:
            FILE_TRACE("M4OSA_fileCommonOpen ERROR File locked: %s", path);
            return M4ERR_FILE_LOCKED;
        case EINVAL:
            FILE_TRACE("M4OSA_fileCommonOpen ERROR File invalid: %s", path);
            return M4ERR_FILE_BAD_MODE_ACCESS;
        default:
            FILE_TRACE("M4OSA_fileCommonOpen ERROR Unknown %d", errno);
            return M4ERR_NOT_IMPLEMENTED;
        }
    }
    auto* c = static_cast<M4OSA_FileContext*>(
        M4OSA_malloc(sizeof(M4OSA_FileContext), core, "M4OSA_fileCommonOpen: file context"));
    if (!c) {
        std::fclose(f);
        FILE_TRACE("M4OSA_fileCommonOpen ERROR Not enough memory (pFileContext)");
        return M4ERR_ALLOC;
    }
    // Zeroing sets the starting state that the rest relies on: both positions at 0, no owner of
    // the stream, no read-ahead block and two empty windows. It also leaves the pointers null, so
    // that the failure path below can free them unconditionally.
    std::memset(c, 0, sizeof *c);
    c->stream = f;
    c->accessMode = mode;
    // Only one tag is set here. A writer's context gets the reader tag later, through
    // M4OSA_kFileWriteGetReaderContext.
    if (tag == kReaderTag) {
        c->readerTag = kReaderTag;
        c->accessKind = M4OSA_kDescReadAccess;
    } else {
        c->writerTag = kWriterTag;
        c->accessKind = M4OSA_kDescWriteAccess;
    }
    size_t len = std::strlen(path);
    c->url = copy_string(path, len, core, "M4OSA_fileCommonOpen: URL name");
    // The file name starts after the last slash or backslash: "/data/clips/a.mp4" gives "a.mp4". A
    // path without a separator is its own name, and one that ends in a separator gives an empty
    // name.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    if (c->url)
        c->fileName = copy_string(
            name, std::strlen(name), core, "M4OSA_fileCommonGetFilename: Filename string");
    M4OSA_ERR e = M4NO_ERROR;
    if (!c->url) {
        FILE_TRACE("M4OSA_fileCommonOpen ERROR Not enough memory (url_name)");
        e = M4ERR_ALLOC;
    } else if (!c->fileName) {
        e = M4ERR_ALLOC;
        FILE_TRACE("M4OSA_fileCommonOpen ERROR Getting file name (0x%x)", e);
    } else {
        // Opened last, so the failure path never has a semaphore to close.
        e = M4OSA_semaphoreOpen(&c->lock, 1);
    }
    // One exit for the three failures. M4OSA_free accepts the null pointers of whatever was not
    // allocated.
    if (e != M4NO_ERROR) {
        std::fclose(f);
        M4OSA_free(c->fileName);
        M4OSA_free(c->url);
        M4OSA_free(c);
        return e;
    }
    // No lock is needed yet, as the caller does not have the context until the assignment below.
    c->fileSize = measure_size(f);
    c->streamPlaced = 1; // at 0, where the size measure left it
    FILE_TRACE("M4OSA_fileCommonOpen File opened (size=%d)", static_cast<int>(c->fileSize));
    *context = c;
    return M4NO_ERROR;
}

// Turns each seek into a move relative to where the stream stands, which is the position of its
// owner, or 0 before there is one. With the reader as owner at 300, a seek to 100 from the
// beginning moves by -200 and gives back 100 in *offset. From the end of a 1000-byte file, an
// offset of -10 with the owner at 400 moves by 590 and gives 990. The caller holds the lock and
// stores the result in its own position.
M4OSA_ERR common_seek(M4OSA_FileContext* c, M4OSA_FileSeekAccessMode mode, M4OSA_Int32* offset)
{
    // This holds only while the owner's position matches the stream exactly, so whoever moves the
    // stream must update that position and the owner field together.
    M4OSA_Int32 base = c->owner == 1 ? static_cast<M4OSA_Int32>(c->readPosition)
        : c->owner == 2              ? static_cast<M4OSA_Int32>(c->writePosition)
                                     : 0;
    M4OSA_Int32 move;
    switch (mode) {
    case M4OSA_kFileSeekBeginning:
        move = *offset - base;
        break;
    case M4OSA_kFileSeekEnd:
        move = static_cast<M4OSA_Int32>(c->fileSize) + *offset - base;
        break;
    case M4OSA_kFileSeekCurrent:
        move = *offset;
        break;
    default:
        return M4ERR_PARAMETER;
    }
    if (std::fseek(c->stream, move, SEEK_CUR) != 0)
        return errno == EINVAL ? M4ERR_FILE_INVALID_POSITION : M4ERR_FILE_IO;
    *offset = base + move;
    // A successful seek ends the end-of-file state, even when it lands at the end again; the next
    // short read sets it anew.
    c->eof = 0;
    return M4NO_ERROR;
}

// Gives the stream to the reader. When the writer had it, the seek is made even if both positions
// are equal, because C stdio requires a positioning call between a write and a read on one stream.
M4OSA_ERR to_read_position(M4OSA_FileContext* c)
{
    if (c->owner == 1)
        return M4NO_ERROR;
    M4OSA_Int32 pos = static_cast<M4OSA_Int32>(c->readPosition);
    M4OSA_ERR e = common_seek(c, M4OSA_kFileSeekBeginning, &pos);
    // The owner changes only after the seek, since common_seek takes the old owner's position as
    // its base. After a failed seek the old owner stays.
    if (e == M4NO_ERROR)
        c->owner = 1;
    return e;
}

// The writer's counterpart of to_read_position, with the same order: seek from the old owner's
// position, then take over the stream.
M4OSA_ERR to_write_position(M4OSA_FileContext* c)
{
    if (c->owner == 2)
        return M4NO_ERROR;
    M4OSA_Int32 pos = static_cast<M4OSA_Int32>(c->writePosition);
    M4OSA_ERR e = common_seek(c, M4OSA_kFileSeekBeginning, &pos);
    if (e == M4NO_ERROR)
        c->owner = 2;
    return e;
}

// A failed C seek as the direct kind reports it: the result as a signed 16-bit value added.
M4OSA_ERR direct_seek(M4OSA_FileContext* c, M4OSA_FileSeekAccessMode mode, M4OSA_Int32* position,
    const char* conversionError, const char* failure)
{
    // The caller's text for a failed seek is used as a format with the code as its one argument,
    // so it must hold exactly one %x. The text for an unknown mode is printed as plain data.
    int whence;
    switch (mode) {
    case M4OSA_kFileSeekBeginning:
        whence = SEEK_SET;
        break;
    case M4OSA_kFileSeekEnd:
        whence = SEEK_END;
        break;
    case M4OSA_kFileSeekCurrent:
        whence = SEEK_CUR;
        break;
    default:
        FILE_TRACE("%s", conversionError);
        return M4ERR_PARAMETER;
    }
    // Unlike common_seek, this leaves *position as the caller gave it; the resulting position is
    // not reported back.
    int r = std::fseek(c->stream, *position, whence);
    if (r != 0) {
        // The usual fseek failure of -1 becomes 0xFFFFFFFF and the sum wraps: 0x80620000 +
        // 0xFFFFFFFF gives 0x8061FFFF.
        M4OSA_ERR e = 0x80620000u
            + static_cast<M4OSA_UInt32>(static_cast<M4OSA_Int32>(static_cast<int16_t>(r)));
        FILE_TRACE(failure, e);
        return e;
    }
    return M4NO_ERROR;
}

// ---- Read-ahead of the contexts opened for reading only ----

bool read_ahead(const M4OSA_FileContext* c)
{
    // A context that a writer opened stays out even when a reader shares it: its writes go through
    // the stream and would leave old bytes in the windows.
    return c->accessKind == M4OSA_kDescReadAccess && c->writerTag != kWriterTag;
}

// The stream moved to a position unless it stands there already.
bool place_stream(M4OSA_FileContext* c, M4OSA_UInt32 position)
{
    // Skipping the seek is the gain for a reader going straight on: stdio's own buffer stays in
    // use and no system call is made for the position.
    if (c->streamPlaced && c->streamPosition == position)
        return true;
    if (std::fseek(c->stream, static_cast<long>(position), SEEK_SET) != 0) {
        // After a failure the place of the stream is unknown, so the next call must seek, whatever
        // streamPosition says.
        c->streamPlaced = 0;
        return false;
    }
    c->streamPosition = position;
    c->streamPlaced = 1;
    return true;
}

// Up to n bytes from the stream at a position; -1 for a stream failure.
long stream_read(M4OSA_FileContext* c, M4OSA_UInt32 position, M4OSA_UInt8* to, M4OSA_UInt32 n)
{
    if (!place_stream(c, position))
        return -1;
    size_t got = std::fread(to, 1, n, c->stream);
    // A short count means the end of the file or an error, and only ferror tells them apart. It
    // has to be asked before clearerr, which wipes both flags so that a later read can try again.
    if (got < n) {
        bool failed = std::ferror(c->stream) != 0;
        std::clearerr(c->stream);
        if (failed) {
            c->streamPlaced = 0;
            return -1;
        }
    }
    // At the end of the file fewer bytes count: asking for 200 at 900 of a 1000-byte file returns
    // 100 and leaves streamPosition at 1000. A read at or past the end returns 0, which is no
    // failure.
    c->streamPosition = position + static_cast<M4OSA_UInt32>(got);
    return static_cast<long>(got);
}

// A read at the read position served from the windows, refilling one when the bytes are not in
// either: the window that ends where the read starts (a reader going on through the file), else
// the one that served least recently (a reader going between two places, as between the chunks
// of two streams). Reads of a window's size or more go straight to the caller's buffer.
M4OSA_ERR buffered_read(M4OSA_FileContext* c, M4OSA_UInt8* buffer, M4OSA_UInt32* size)
{
    constexpr M4OSA_UInt32 kWindow = M4OSA_kFileReadAheadWindow;
    // The block for both windows is allocated at the first read, so contexts that are never read
    // do not pay for it. If the allocation fails, reads go directly to the caller's buffer and the
    // next call tries again.
    if (!c->readAhead)
        c->readAhead = static_cast<M4OSA_UInt8*>(M4OSA_malloc(
            kWindow * M4OSA_kFileReadAheadWindows, kReaderTag, "M4OSA_fileReadData: read-ahead"));
    const M4OSA_UInt32 wanted = *size;
    M4OSA_UInt32 got = 0;
    bool end = false;
    // Each pass copies from a window, reads directly or refills a window. A request that crosses
    // the end of a window is therefore put together over several passes, with readPosition moving
    // along.
    while (got < wanted && !end) {
        const M4OSA_UInt32 at = c->readPosition;
        // The window count serves as "none found". The comparison with windowStart comes first
        // because the subtraction is unsigned, and an empty window never matches, as no offset is
        // below a length of 0.
        M4OSA_UInt32 w = M4OSA_kFileReadAheadWindows;
        for (M4OSA_UInt32 i = 0; c->readAhead && i < M4OSA_kFileReadAheadWindows; i++)
            if (at >= c->windowStart[i] && at - c->windowStart[i] < c->windowLength[i])
                w = i;
        if (w < M4OSA_kFileReadAheadWindows) {
            // Say a window holds 50 bytes from 1000 and 20 are wanted at 1040: the offset is 40,
            // 10 bytes are left and copied, and the next pass looks for the other 10 at 1050.
            M4OSA_UInt32 offset = at - c->windowStart[w];
            M4OSA_UInt32 n = c->windowLength[w] - offset;
            n = n < wanted - got ? n : wanted - got;
            std::memcpy(buffer + got, c->readAhead + w * kWindow + offset, n);
            got += n;
            c->readPosition += n;
            c->windowUsed = w;
            continue;
        }
        const M4OSA_UInt32 rest = wanted - got;
        // The windows are left as they are, and stay valid for later reads of their ranges.
        if (!c->readAhead || rest >= kWindow) {
            long n = stream_read(c, at, buffer + got, rest);
            if (n < 0) {
                *size = 0;
                return M4ERR_FILE_IO;
            }
            got += static_cast<M4OSA_UInt32>(n);
            c->readPosition += static_cast<M4OSA_UInt32>(n);
            // A short direct read means the end of the file, so the loop stops without another
            // attempt.
            end = static_cast<M4OSA_UInt32>(n) < rest;
            continue;
        }
        // The other window, given that windowUsed is 0 or 1; this line works for exactly two
        // windows. The loop below overrides the choice when a window ends right at the read
        // position, so a sequential reader keeps reusing one window and leaves the other to the
        // second place.
        M4OSA_UInt32 refill = 1 - c->windowUsed;
        for (M4OSA_UInt32 i = 0; i < M4OSA_kFileReadAheadWindows; i++)
            if (c->windowLength[i] > 0 && c->windowStart[i] + c->windowLength[i] == at)
                refill = i;
        // Emptied before the read overwrites it, so that a failed read cannot leave mixed bytes
        // marked as valid.
        c->windowLength[refill] = 0;
        long n = stream_read(c, at, c->readAhead + refill * kWindow, kWindow);
        if (n < 0) {
            *size = 0;
            return M4ERR_FILE_IO;
        }
        c->windowStart[refill] = at;
        c->windowLength[refill] = static_cast<M4OSA_UInt32>(n);
        c->windowUsed = refill;
        // A short but non-empty refill is not yet the end: its bytes are copied in the next pass.
        // Only a refill of 0 bytes stops the loop.
        end = n == 0;
    }
    *size = got;
    // The end is reported only when bytes are missing. Reading exactly the last 100 bytes of a
    // file returns M4NO_ERROR with eof still 0; the next read gives size 0 and the warning.
    if (got < wanted) {
        c->eof = 1;
        return M4WAR_FILE_EOF;
    }
    return M4NO_ERROR;
}

// A seek of the read-ahead kind only moves the read position; the stream follows at the next
// read that the windows cannot serve.
M4OSA_ERR buffered_seek(M4OSA_FileContext* c, M4OSA_FileSeekAccessMode mode, M4OSA_Int32* offset)
{
    // Computed in 64 bits so that the sum of a position and an offset cannot overflow before the
    // range check.
    int64_t target;
    switch (mode) {
    case M4OSA_kFileSeekBeginning:
        target = *offset;
        break;
    case M4OSA_kFileSeekEnd:
        target = static_cast<int64_t>(c->fileSize) + *offset;
        break;
    case M4OSA_kFileSeekCurrent:
        target = static_cast<int64_t>(c->readPosition) + *offset;
        break;
    default:
        return M4ERR_PARAMETER;
    }
    // A target past the end of the file is accepted, and the next read there returns 0 bytes with
    // the end-of-file warning. The upper limit comes from the signed 32-bit value in which the
    // position goes back to the caller.
    if (target < 0 || target > INT32_MAX)
        return M4ERR_FILE_INVALID_POSITION;
    c->readPosition = static_cast<M4OSA_UInt32>(target);
    *offset = static_cast<M4OSA_Int32>(target);
    c->eof = 0;
    return M4NO_ERROR;
}

M4OSA_ERR attribute(const M4OSA_FileContext* c, M4OSA_FileAttribute* a)
{
    // Asks by path and not through the open stream, so the dates are those of whatever the path
    // names at the time of the call. They are whole seconds: scale 1, counted from 1970.
    struct stat st { };
    if (stat(c->url, &st) != 0)
        return M4ERR_FILE_IO;
    a->modeAccess = c->accessMode;
    a->creationDate = {1, static_cast<M4OSA_UInt32>(st.st_ctime), 1970};
    a->lastModificationDate = {1, static_cast<M4OSA_UInt32>(st.st_mtime), 1970};
    a->lastAccessDate = {1, static_cast<M4OSA_UInt32>(st.st_atime), 1970};
    return M4NO_ERROR;
}

// Here value points to the caller's string pointer. The caller gets a copy of its own, to be
// released with M4OSA_free, and can keep it after the context is closed.
M4OSA_ERR copy_url(const M4OSA_FileContext* c, M4OSA_DataOption value, M4OSA_CoreID core)
{
    M4OSA_Char* copy = copy_string(c->url, std::strlen(c->url), core, "M4OSA_fileGetURL: URL");
    if (!copy)
        return M4ERR_ALLOC;
    *static_cast<M4OSA_Char**>(value) = copy;
    return M4NO_ERROR;
}

// Ends the context whatever the result, so the handle must not be used again even after an error.
// It takes no lock, and no other call may be running on the context.
M4OSA_ERR common_close(M4OSA_FileContext* c)
{
    M4OSA_free(c->url);
    M4OSA_free(c->fileName);
    if (c->readAhead)
        M4OSA_free(c->readAhead);
    // fclose writes out what stdio still buffers, so its failure can mean that the last data did
    // not reach the file. The result is kept until the rest has been released.
    int r = std::fclose(c->stream);
    (void)M4OSA_semaphoreClose(c->lock);
    M4OSA_free(c);
    return r == 0 ? M4NO_ERROR : M4ERR_FILE_IO;
}

} // namespace

// Reading and writing with creation gives "w+b", which empties an existing file; without creation
// it is "r+b", which needs the file to exist. Writing alone gives "wb", and append takes
// precedence over both outside the creation case. The text flag drops the 'b'.
void M4OSA_fileModeString(M4OSA_UInt32 mode, M4OSA_Char out[5])
{
    size_t n = 0;
    bool read = mode & M4OSA_kFileRead, write = mode & M4OSA_kFileWrite;
    if (read && write && (mode & M4OSA_kFileCreate)) {
        out[n++] = 'w';
        out[n++] = '+';
    } else {
        if (mode & M4OSA_kFileAppend)
            out[n++] = 'a';
        else if (read)
            out[n++] = 'r';
        else if (write)
            out[n++] = 'w';
        if (read && write)
            out[n++] = '+';
    }
    if (!(mode & M4OSA_kFileIsTextMode))
        out[n++] = 'b';
    out[n] = '\0';
}

M4OSA_ERR M4OSA_fileReadOpen(M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32 mode)
{
    M4OSA_ERR e = common_open(context, path, mode, kReaderTag, 0x63);
    if (e == M4NO_ERROR)
        FILE_TRACE("M4OSA_fileReadOpen : pC = 0x%p  fd = 0x%p  mode = %lu", *context,
            static_cast<void*>(ctx(*context)->stream), static_cast<unsigned long>(mode));
    return e;
}

M4OSA_ERR M4OSA_fileWriteOpen(M4OSA_Context* context, const M4OSA_Char* path, M4OSA_UInt32 mode)
{
    M4OSA_ERR e = common_open(context, path, mode, kWriterTag, 0x62);
    if (e == M4NO_ERROR)
        FILE_TRACE("M4OSA_fileWriteOpen : pC = 0x%p  fd = 0x%p  mode = %d", *context,
            static_cast<void*>(ctx(*context)->stream), static_cast<int>(mode));
    return e;
}

M4OSA_ERR M4OSA_fileReadData(M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c || !buffer || !size || c->readerTag != kReaderTag)
        return M4ERR_PARAMETER;
    // The size is both input and output: the bytes wanted on entry, the bytes delivered on return.
    M4OSA_UInt32 wanted = *size;
    // The direct kind reads from wherever the stream stands. It takes no lock and leaves
    // readPosition and eof untouched.
    if (c->accessKind == M4OSA_kDescRWAccess) {
        size_t n = std::fread(buffer, 1, wanted, c->stream);
        if (n < wanted && std::ferror(c->stream)) {
            *size = 0;
            return M4ERR_FILE_IO;
        }
        *size = static_cast<M4OSA_UInt32>(n);
        return n < wanted ? M4WAR_FILE_EOF : M4NO_ERROR;
    }
    Locked lock(c);
    if (read_ahead(c))
        return buffered_read(c, buffer, size);
    // From here on the context is one that a writer opened and shares with this reader, so the
    // stream may first have to come back from the write position.
    M4OSA_ERR e = to_read_position(c);
    if (e != M4NO_ERROR)
        return e;
    size_t n = std::fread(buffer, 1, wanted, c->stream);
    if (n < wanted && std::ferror(c->stream)) {
        std::clearerr(c->stream);
        *size = 0;
        return M4ERR_FILE_IO;
    }
    c->readPosition += static_cast<M4OSA_UInt32>(n);
    *size = static_cast<M4OSA_UInt32>(n);
    if (n < wanted) {
        c->eof = 1;
        // Clearing the stream's end mark lets a later read deliver what the writer has added in
        // the meantime.
        std::clearerr(c->stream);
        return M4WAR_FILE_EOF;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_fileReadSeek(
    M4OSA_Context context, M4OSA_FileSeekAccessMode seekMode, M4OSA_Int32* position)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c || !position)
        return M4ERR_PARAMETER;
    if (c->accessKind == M4OSA_kDescRWAccess)
        return direct_seek(c, seekMode, position,
            "**** M4OSA_fileReadSeek: END WITH ERROR !!! (CONVERION ERROR FOR THE SEEK MODE) ****",
            "M4OSA_FileReadSeek error:%x");
    Locked lock(c);
    if (read_ahead(c))
        return buffered_seek(c, seekMode, position);
    // Needed before the seek so that an offset from the current position counts from the reader's
    // place. With the reader at 300 and the writer owning the stream at 1000, a move of 20 must
    // give 320 and not 1020.
    M4OSA_ERR e = to_read_position(c);
    if (e != M4NO_ERROR)
        return e;
    e = common_seek(c, seekMode, position);
    if (e == M4NO_ERROR)
        c->readPosition = static_cast<M4OSA_UInt32>(*position);
    return e;
}

M4OSA_ERR M4OSA_fileReadGetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c || !value)
        return M4ERR_PARAMETER;
    switch (option) {
    case M4OSA_kFileReadGetFileAttribute:
        return attribute(c, static_cast<M4OSA_FileAttribute*>(value));
    case M4OSA_kFileReadGetURL:
        return copy_url(c, value, 0x63);
    // The word is only stored and handed back; the reads and writes here do not consult it. Reader
    // and writer of a shared context see the same one.
    case M4OSA_kFileReadLockMode:
        *static_cast<M4OSA_UInt32*>(value) = c->optionWord;
        return M4NO_ERROR;
    case M4OSA_kFileReadGetFileSize: {
        Locked lock(c);
        // Measured anew, and the stored size is refreshed with it, so later seeks from the end use
        // the current length. The lock keeps other reads and writes away while the stream is at
        // the end.
        c->fileSize = measure_size(c->stream);
        *static_cast<M4OSA_UInt32*>(value) = c->fileSize;
        return M4NO_ERROR;
    }
    case M4OSA_kFileReadGetFilePosition: {
        Locked lock(c);
        *static_cast<M4OSA_UInt32*>(value) = c->readPosition;
        return M4NO_ERROR;
    }
    case M4OSA_kFileReadIsEOF: {
        Locked lock(c);
        *static_cast<M4OSA_Bool*>(value) = c->eof;
        return M4NO_ERROR;
    }
    default:
        return M4ERR_NOT_IMPLEMENTED;
    }
}

M4OSA_ERR M4OSA_fileReadSetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c)
        return M4ERR_PARAMETER;
    if (option != M4OSA_kFileReadLockMode)
        return M4ERR_NOT_IMPLEMENTED;
    // The pointer argument carries the number itself; nothing is read through it.
    c->optionWord = static_cast<M4OSA_UInt32>(reinterpret_cast<uintptr_t>(value));
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_fileReadClose(M4OSA_Context context)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c)
        return M4ERR_PARAMETER;
    if (c->writerTag == kWriterTag)
        return M4NO_ERROR; // the writer still uses it and closes it
    return common_close(c);
}

M4OSA_ERR M4OSA_fileWriteData(M4OSA_Context context, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    M4OSA_FileContext* c = ctx(context);
    // Null data is accepted for a length of 0, which writes nothing and succeeds.
    if (!c || (!data && length) || c->writerTag != kWriterTag)
        return M4ERR_PARAMETER;
    if (c->accessKind == M4OSA_kDescRWAccess) {
        size_t n = std::fwrite(data, 1, length, c->stream);
        // Each direct write is flushed at once, so the bytes leave stdio's buffer before the call
        // returns.
        std::fflush(c->stream);
        c->writePosition += static_cast<M4OSA_UInt32>(n);
        if (c->writePosition > c->fileSize)
            c->fileSize = c->writePosition;
        if (n < length) {
            // The low part of the code carries the count written: 5 of 100 bytes gives 0x80620005.
            M4OSA_ERR e = 0x80620000u
                + static_cast<M4OSA_UInt32>(static_cast<M4OSA_Int32>(static_cast<int16_t>(n)));
            FILE_TRACE("M4OSA_FileWriteData error:%x", e);
            return e;
        }
        return M4NO_ERROR;
    }
    Locked lock(c);
    M4OSA_ERR e = to_write_position(c);
    if (e != M4NO_ERROR)
        return e;
    size_t n = std::fwrite(data, 1, length, c->stream);
    // Counts what was really written, also after a partial write, because the base of the next
    // seek must match the stream.
    c->writePosition += static_cast<M4OSA_UInt32>(n);
    if (c->writePosition > c->fileSize)
        c->fileSize = c->writePosition;
    if (n < length) {
        // Nothing written with an error set is an I/O error; a partial write, such as 60 of 100
        // bytes, reports M4ERR_ALLOC. The flag is read before clearerr resets it for the next
        // write.
        bool failed = n == 0 && std::ferror(c->stream);
        std::clearerr(c->stream);
        return failed ? M4ERR_FILE_IO : M4ERR_ALLOC;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_fileWriteSeek(
    M4OSA_Context context, M4OSA_FileSeekAccessMode seekMode, M4OSA_Int32* position)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c || !position)
        return M4ERR_PARAMETER;
    if (c->accessKind == M4OSA_kDescRWAccess)
        return direct_seek(c, seekMode, position,
            "**** M4OSA_fileWriteSeek: END WITH ERROR !!! (CONVERION ERROR FOR THE SEEK MODE) ****",
            "M4OSA_FileWriteSeek error:%x");
    Locked lock(c);
    M4OSA_ERR e = common_seek(c, seekMode, position);
    if (e == M4NO_ERROR) {
        // Both fields are set together, so that the next common_seek starts from the right base.
        c->owner = 2;
        c->writePosition = static_cast<M4OSA_UInt32>(*position);
    }
    return e;
}

M4OSA_ERR M4OSA_fileWriteFlush(M4OSA_Context context)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c)
        return M4ERR_PARAMETER;
    Locked lock(c);
    return std::fflush(c->stream) == 0 ? M4NO_ERROR : M4ERR_FILE_IO;
}

M4OSA_ERR M4OSA_fileWriteGetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c || !value)
        return M4ERR_PARAMETER;
    switch (option) {
    case M4OSA_kFileWriteGetURL:
        return copy_url(c, value, 0x62);
    case M4OSA_kFileWriteGetAttribute:
        return attribute(c, static_cast<M4OSA_FileAttribute*>(value));
    // The reader receives this same context, not a second one: stream, lock and file size are
    // shared, while each side keeps its own position. The added tag is what makes
    // M4OSA_fileReadData accept it.
    case M4OSA_kFileWriteGetReaderContext:
        c->readerTag = kReaderTag;
        *static_cast<M4OSA_Context*>(value) = c;
        return M4NO_ERROR;
    case M4OSA_kFileWriteGetFilePosition:
        *static_cast<M4OSA_UInt32*>(value) = c->writePosition;
        return M4NO_ERROR;
    // Direct seeks do not move writePosition, so in that kind the size is taken from the stream
    // itself instead of the stored value.
    case M4OSA_kFileWriteGetFileSize:
        *static_cast<M4OSA_UInt32*>(value)
            = c->accessKind == M4OSA_kDescRWAccess ? measure_size(c->stream) : c->fileSize;
        return M4NO_ERROR;
    case M4OSA_kFileWriteLockMode:
        *static_cast<M4OSA_UInt32*>(value) = c->optionWord;
        return M4NO_ERROR;
    default:
        return M4ERR_NOT_IMPLEMENTED;
    }
}

M4OSA_ERR M4OSA_fileWriteSetOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_UInt32 v = static_cast<M4OSA_UInt32>(reinterpret_cast<uintptr_t>(value));
    switch (option) {
    case M4OSA_kFileWriteLockMode:
        c->optionWord = v;
        return M4NO_ERROR;
    // Choosing M4OSA_kDescRWAccess here sends all later reads, writes and seeks on this context
    // down the direct paths, including those of a reader that shares it.
    case M4OSA_kFileWriteDescMode:
        c->accessKind = v;
        return M4NO_ERROR;
    default:
        return M4ERR_NOT_IMPLEMENTED;
    }
}

M4OSA_ERR M4OSA_fileWriteClose(M4OSA_Context context)
{
    M4OSA_FileContext* c = ctx(context);
    if (!c)
        return M4ERR_PARAMETER;
    // Closes for both sides: a reader that got this context must have finished, since its handle
    // is gone after this.
    return common_close(c);
}
