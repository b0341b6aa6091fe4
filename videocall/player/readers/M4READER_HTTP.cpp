// The progressive-download readers: the 3GP/MP4 parser over a file that grows, with I/O functions
// that wait for the bytes, and the open sequences over the file table or the download engines.
#include "M4READER_HTTP.h"

#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"

#include <cstring>
#include <new>

namespace {

// Plays 3GP/MP4 files that are still arriving. The parser pulls its bytes through I/O functions
// that retry until the data is there, a time-out passes or an error is flagged, and since those
// functions return no error code they post a failure on the parser. One reader works over a file
// that somebody else fills; the other two start a download engine, whose callbacks report through
// atomic flags. Options must be set before open, which reads them. The code common to the readers
// is in templates and two macros, and the progressive reader adds a lock around its parser.
constexpr M4OSA_CoreID kComponent = 259;
// The parser's own blocks are allocated under this number, apart from the reader's, which use
// kComponent.
constexpr M4OSA_CoreID kParserMemory = 3;
constexpr M4OSA_UInt32 kReadStepMs = 5;
constexpr M4OSA_UInt32 kOpenStepMs = 10;
constexpr M4OSA_UInt32 kLateMoovStepMs = 100;
// Marks m_lastWritten as empty. Zero would not do, since the first byte of the file has offset 0.
constexpr M4OSA_UInt32 kNoOffset = 0xFFFFFFFFu;

using ExtContext = M4READER_3GP_EXTHTTP_Context;
using HttpContext = M4READER_3GPHTTP_Context;
using PvContext = M4READER_PVHTTP_Context;

// ---- What each reader's I/O functions need of their context -----------------------------------

// The file table reader: waits until the file is complete or the wait time-out.
struct ExtIo {
    using Context = ExtContext;
    // Both Io types offer the same static functions, so the read and seek templates below compile
    // against either without virtual calls.
    static const M4OSA_FileReaderOps* ops(Context* c) { return c->m_pFileOps; }
    static M4OSA_Context file(Context* c) { return c->m_pFile; }
    static M4OSA_UInt32 timeOut(Context* c) { return c->m_waitTimeOut; }
    // This reader has no engine and so no error word; its waits end through the data, the end test
    // or the timer.
    static bool failed(Context*) { return false; }
    static bool complete(Context* c)
    {
        // Two conditions must hold: the file has its full size and the read position is at the
        // end. With 1000 of 5000 bytes present a reader at byte 1000 may see the end flag, but the
        // size test fails first and the wait goes on. A query that fails counts as not complete.
        M4OSA_UInt32 size = 0;
        M4OSA_Bool eof = 0;
        return c->m_pFileOps->getOption(c->m_pFile, M4OSA_kFileReadGetFileSize, &size) == 0
            && size == c->m_fullSize
            && c->m_pFileOps->getOption(c->m_pFile, M4OSA_kFileReadIsEOF, &eof) == 0 && eof != 0;
    }
};

template <typename C> struct EngineIo {
    using Context = C;
    static const M4OSA_FileReaderOps* ops(Context* c) { return c->m_pFileOps; }
    static M4OSA_Context file(Context* c) { return c->m_pFile; }
    static M4OSA_UInt32 timeOut(Context* c) { return c->m_receptionTimeOut; }
    // m_error is written by the engine's callbacks and read here on every turn of a wait, so a
    // failed download ends the wait without running out the time-out.
    static bool failed(Context* c) { return c->m_error.load() != M4NO_ERROR; }
    static bool complete(Context* c) { return c->m_downloaded.load() != 0; }
};
using HttpIo = EngineIo<HttpContext>;
using PvIo = EngineIo<PvContext>;

template <typename Io> void readFailed(typename Io::Context* c)
{
    // The parser learns of a failed read in this way only, as a getByte that fails returns a plain
    // 0. The test covers a context whose parser does not exist.
    if (c->m_streams.m_pParser != nullptr) {
        (void)M43GPR_setReadError(c->m_streams.m_pParser, M4ERR_3GPR_READ);
    }
}

template <typename C> bool timerOver(C* c)
{
    // over starts at 1 and every doubt counts as over: no timer, a failed query or a timer that
    // has run out. A wait without a working timer therefore ends after its first try instead of
    // going on for good.
    M4OSA_UInt8 over = 1;
    return c->m_pTimer == nullptr || M4TOOL_TIMER_isOver(c->m_pTimer, &over) != 0 || over != 0;
}

template <typename C> void armTimer(C* c, M4OSA_UInt32 ms)
{
    // Without a timer nothing is armed, and timerOver then reports the time as up.
    if (c->m_pTimer != nullptr) {
        (void)M4TOOL_TIMER_setSynchronousTimer(c->m_pTimer, ms);
    }
}

// Reads count bytes, waiting for those not there yet. withEof: the file reader's end test ends
// the wait (its get-byte does without it).
template <typename Io>
M4OSA_UInt32 waitRead(typename Io::Context* c, M4OSA_UInt8* to, M4OSA_UInt32 count, bool withEof)
{
    // Without a table or a file there is nothing to wait for: the failure is posted and 0 bytes
    // are reported. This also catches a read after close has cleared m_pFile.
    const M4OSA_FileReaderOps* ops = Io::ops(c);
    if (ops == nullptr || Io::file(c) == nullptr) {
        readFailed<Io>(c);
        return 0;
    }
    // Armed once for the whole request, not for each piece, so data that trickles in does not
    // extend the wait.
    armTimer(c, Io::timeOut(c));
    M4OSA_UInt32 got = 0;
    for (;;) {
        if (Io::failed(c)) {
            break;
        }
        // Each turn asks for the rest alone. If 60 of 100 bytes came with the no-data-yet code,
        // the next turn asks for 40 and puts them at to + 60.
        M4OSA_UInt32 n = count - got;
        const M4OSA_ERR e = ops->readData(Io::file(c), to + got, &n);
        if (e == M4NO_ERROR || e == M4WAR_READER_HTTP_NO_DATA_YET) {
            // n is believed only with these two codes and only up to the number asked for; a
            // larger count adds nothing, so got cannot pass count.
            got += n <= count - got ? n : 0;
        }
        // The request can be complete even with the no-data-yet code, so the count decides here
        // and not the code alone.
        if (got == count && (e == M4NO_ERROR || e == M4WAR_READER_HTTP_NO_DATA_YET)) {
            return got;
        }
        if (e != M4WAR_READER_HTTP_NO_DATA_YET) {
            break; // an error, or an answer 0 with fewer bytes than asked
        }
        // The data is not there yet. If the file is already complete no more will come, so the
        // wait stops early; otherwise the timer bounds it.
        if ((withEof && Io::complete(c)) || timerOver(c)) {
            break;
        }
        (void)M4OSA_threadSleep(kReadStepMs);
    }
    // Reached by every exit except the complete one. The bytes read so far stay in the buffer and
    // their number is returned.
    readFailed<Io>(c);
    return got;
}

// The progressive engine's read: once the parser is open, only ranges the engine has written.
M4OSA_UInt32 pvRead(PvContext* c, M4OSA_UInt8* to, M4OSA_UInt32 count)
{
    // The request is repeated until it is filled, and between the tries the engine is asked
    // whether the range is on disk. It has no end-of-file test: a read past what will ever arrive
    // ends by error or time-out.
    const M4OSA_FileReaderOps* ops = c->m_pFileOps;
    if (ops == nullptr || c->m_pFile == nullptr) {
        readFailed<PvIo>(c);
        return 0;
    }
    // One time-out covers the whole request, with all its retries.
    armTimer(c, c->m_receptionTimeOut);
    M4OSA_UInt32 got = 0;
    while (c->m_error.load() == M4NO_ERROR) {
        // Asked anew on each turn, because a partial read moves the file position and the next
        // range has to start there.
        M4OSA_UInt32 position = 0;
        if (ops->getOption(c->m_pFile, M4OSA_kFileReadGetFilePosition, &position) != M4NO_ERROR) {
            break;
        }
        // The engine must have the entire rest. At position 4096 with 512 bytes missing it has to
        // hold 4096 to 4607. While M43GPR_open is still running m_opened is 0 and the question is
        // skipped, so the parser reads straight from the file.
        if (c->m_opened.load() != 0 && c->m_pEngine != nullptr
            && M4PVHTTP_httpEngineDataAvailable(c->m_pEngine, position, count - got) != 1) {
            // Checked before the sleep, so a time-out that is already over costs no further step.
            if (timerOver(c)) {
                break;
            }
            (void)M4OSA_threadSleep(kReadStepMs);
            continue;
        }
        M4OSA_UInt32 n = count - got;
        const M4OSA_ERR e = ops->readData(c->m_pFile, to + got, &n);
        if (e == M4WAR_READER_HTTP_NO_DATA_YET) {
            got += n <= count - got ? n : 0;
            // Tried again at once; the time-out still bounds the wait.
            if (timerOver(c)) {
                break;
            }
            continue;
        }
        // A full read still counts as failed if the error word was set meanwhile. The loop is then
        // left below, with the bytes counted and the failure posted on the parser.
        if (e == M4NO_ERROR && n == count - got && c->m_error.load() == M4NO_ERROR) {
            return count;
        }
        // A short answer with success means that the file has no more to give, so it is counted
        // but not retried.
        got += e == M4NO_ERROR && n <= count - got ? n : 0;
        break;
    }
    readFailed<PvIo>(c);
    return got;
}

template <typename Io>
M4OSA_UInt32 readBytes(typename Io::Context* c, M4OSA_UInt8* to, M4OSA_UInt32 count, bool withEof)
{
    // Chosen at compile time: the progressive reader asks its engine for ranges, the other two
    // retry the read itself. pvRead makes no end test, so withEof has no effect there.
    if constexpr (std::is_same_v<Io, PvIo>) {
        (void)withEof;
        return pvRead(c, to, count);
    } else {
        return waitRead<Io>(c, to, count, withEof);
    }
}

// A seek that waits while the position is not present yet.
template <typename Io>
M4OSA_Int32 waitSeek(typename Io::Context* c, M4OSA_FileSeekAccessMode mode, M4OSA_Int32 position)
{
    // Follows the pattern of waitRead, with the invalid-position code in the part of no data yet.
    // It returns the position the file table reports, or the requested one after a failure.
    const M4OSA_FileReaderOps* ops = Io::ops(c);
    if (ops == nullptr || Io::file(c) == nullptr) {
        readFailed<Io>(c);
        return position;
    }
    armTimer(c, Io::timeOut(c));
    for (;;) {
        // Set again on each try, because seek receives its address and may have changed it.
        M4OSA_Int32 at = position;
        const M4OSA_ERR e = ops->seek(Io::file(c), mode, &at);
        if (e == M4NO_ERROR) {
            return at;
        }
        // Only a position that does not exist yet is worth waiting for; another error, a failed
        // download or the time-out ends the loop.
        if (e != M4ERR_FILE_INVALID_POSITION || Io::failed(c) || timerOver(c)) {
            break;
        }
        (void)M4OSA_threadSleep(kReadStepMs);
    }
    readFailed<Io>(c);
    return position;
}

template <typename Io> void seekOnce(typename Io::Context* c, M4OSA_FileSeekAccessMode mode)
{
    // The beginning and the present end exist at any moment, so one try is enough and no timer is
    // armed. A failure is still posted on the parser.
    M4OSA_Int32 at = 0;
    if (Io::ops(c) == nullptr || Io::file(c) == nullptr
        || Io::ops(c)->seek(Io::file(c), mode, &at) != M4NO_ERROR) {
        readFailed<Io>(c);
    }
}

template <typename Io> typename Io::Context* ctx(M4OSA_Context io)
{
    // io is the context pointer that the open functions pass to M43GPR_open. It has to be the type
    // that belongs to Io, since the cast checks nothing.
    return static_cast<typename Io::Context*>(io);
}

template <typename Io, int N, bool Big> M4OSA_UInt32 readInteger(M4OSA_Context io)
{
    // Zeroed first, so bytes that never arrive count as 0. If only 00 01 of a big-endian 32-bit
    // number came, the result is 0x00010000 and the failure stands on the parser.
    M4OSA_UInt8 b[N] = {};
    (void)readBytes<Io>(ctx<Io>(io), b, N, true);
    M4OSA_UInt32 v = 0;
    for (int i = 0; i < N; i++) {
        // The byte picked is the one of weight 8 * (N - 1 - i). For the bytes 12 34 (hex) the
        // big-endian result is 0x12 << 8 | 0x34 = 0x1234, the little-endian one 0x34 << 8 | 0x12 =
        // 0x3412.
        v |= M4OSA_UInt32(b[Big ? i : N - 1 - i]) << (8 * (N - 1 - i));
    }
    return v;
}

// The sixteen I/O functions of one reader.
template <typename Io> struct IoSet {
    // Returns 0 when the byte cannot be had, which looks the same as a byte 0 in the file; the
    // error posted on the parser makes the difference.
    static M4OSA_UInt8 getByte(M4OSA_Context io)
    {
        M4OSA_UInt8 b = 0;
        (void)readBytes<Io>(ctx<Io>(io), &b, 1, !std::is_same_v<Io, ExtIo>);
        return b;
    }
    // Moves the position without reading the bytes, and waits if the target is not in the file
    // yet.
    static void skip(M4OSA_Context io, M4OSA_Int32 n)
    {
        (void)waitSeek<Io>(ctx<Io>(io), M4OSA_kFileSeekCurrent, n);
    }
    static M4OSA_Int32 isEof(M4OSA_Context io)
    {
        auto* c = ctx<Io>(io);
        // For the file table reader the end of what is present is not the end of the file, so the
        // full size is part of the test. The engine readers pass on the file table's own end flag.
        if constexpr (std::is_same_v<Io, ExtIo>) {
            return Io::ops(c) != nullptr && Io::file(c) != nullptr && Io::complete(c) ? 1 : 0;
        } else {
            M4OSA_Bool eof = 0;
            // Without a table or a file the answer stays 0, not at the end.
            if (Io::ops(c) != nullptr && Io::file(c) != nullptr) {
                (void)Io::ops(c)->getOption(Io::file(c), M4OSA_kFileReadIsEOF, &eof);
            }
            return eof;
        }
    }
    static void seekBeginning(M4OSA_Context io)
    {
        seekOnce<Io>(ctx<Io>(io), M4OSA_kFileSeekBeginning);
    }
    static void seekEnd(M4OSA_Context io) { seekOnce<Io>(ctx<Io>(io), M4OSA_kFileSeekEnd); }
    static void seekCurrent(M4OSA_Context io, M4OSA_Int32 n)
    {
        (void)waitSeek<Io>(ctx<Io>(io), M4OSA_kFileSeekCurrent, n);
    }
    static void seekFromBeginning(M4OSA_Context io, M4OSA_UInt32 position)
    {
        (void)waitSeek<Io>(ctx<Io>(io), M4OSA_kFileSeekBeginning, M4OSA_Int32(position));
    }
    // Returns the number of bytes stored. Less than count means that the wait was given up and the
    // error has been posted.
    static M4OSA_Int32 getNBytes(M4OSA_Context io, void* to, M4OSA_UInt32 count)
    {
        return M4OSA_Int32(readBytes<Io>(ctx<Io>(io), static_cast<M4OSA_UInt8*>(to), count, true));
    }
    static M4OSA_UInt16 getLe16(M4OSA_Context io)
    {
        return M4OSA_UInt16(readInteger<Io, 2, false>(io));
    }
    static M4OSA_UInt32 getLe32(M4OSA_Context io) { return readInteger<Io, 4, false>(io); }
    // Reads eight bytes but returns the low four, which come first in this order. The second read
    // moves the position past the high half; without it the next field would start four bytes too
    // early.
    static M4OSA_UInt32 getLe64(M4OSA_Context io)
    {
        const M4OSA_UInt32 low = readInteger<Io, 4, false>(io);
        (void)readInteger<Io, 4, false>(io);
        return low;
    }
    static M4OSA_UInt16 getBe16(M4OSA_Context io)
    {
        return M4OSA_UInt16(readInteger<Io, 2, true>(io));
    }
    static M4OSA_UInt32 getBe32(M4OSA_Context io) { return readInteger<Io, 4, true>(io); }
    // The high half comes first here and is read and dropped. The bytes 00 00 00 00 00 00 01 00
    // give 256.
    static M4OSA_UInt32 getBe64(M4OSA_Context io)
    {
        (void)readInteger<Io, 4, true>(io);
        return readInteger<Io, 4, true>(io);
    }
    // The context is not used, so the parser may allocate with it before any file is open.
    static void* allocateMemory(M4OSA_Context, M4OSA_UInt32 size, const M4OSA_Char* label)
    {
        return M4OSA_malloc(size, kParserMemory, label);
    }
    static void freeMemory(M4OSA_Context, void* block) { M4OSA_free(block); }
};

// The named I/O functions of each reader, as its parser's table holds them.
#define M4READER_HTTP_IO(P, IO, ALLOC, FREE)                                                       \
    M4OSA_UInt8 P##GetByte(M4OSA_Context io) { return IoSet<IO>::getByte(io); }                    \
    void P##SkipNBytes(M4OSA_Context io, M4OSA_Int32 n) { IoSet<IO>::skip(io, n); }                \
    M4OSA_Int32 P##IsEof(M4OSA_Context io) { return IoSet<IO>::isEof(io); }                        \
    void P##SeekBeginning(M4OSA_Context io) { IoSet<IO>::seekBeginning(io); }                      \
    void P##SeekEnd(M4OSA_Context io) { IoSet<IO>::seekEnd(io); }                                  \
    void P##SeekCurrent(M4OSA_Context io, M4OSA_Int32 n) { IoSet<IO>::seekCurrent(io, n); }        \
    void P##SeekFromBegining(M4OSA_Context io, M4OSA_UInt32 at)                                    \
    {                                                                                              \
        IoSet<IO>::seekFromBeginning(io, at);                                                      \
    }                                                                                              \
    M4OSA_Int32 P##GetNBytes(M4OSA_Context io, void* to, M4OSA_UInt32 n)                           \
    {                                                                                              \
        return IoSet<IO>::getNBytes(io, to, n);                                                    \
    }                                                                                              \
    M4OSA_UInt16 P##GetLe16(M4OSA_Context io) { return IoSet<IO>::getLe16(io); }                   \
    M4OSA_UInt32 P##GetLe32(M4OSA_Context io) { return IoSet<IO>::getLe32(io); }                   \
    M4OSA_UInt32 P##GetLe64(M4OSA_Context io) { return IoSet<IO>::getLe64(io); }                   \
    M4OSA_UInt16 P##GetBe16(M4OSA_Context io) { return IoSet<IO>::getBe16(io); }                   \
    M4OSA_UInt32 P##GetBe32(M4OSA_Context io) { return IoSet<IO>::getBe32(io); }                   \
    M4OSA_UInt32 P##GetBe64(M4OSA_Context io) { return IoSet<IO>::getBe64(io); }                   \
    void* ALLOC(M4OSA_Context io, M4OSA_UInt32 size, const M4OSA_Char* label)                      \
    {                                                                                              \
        return IoSet<IO>::allocateMemory(io, size, label);                                         \
    }                                                                                              \
    void FREE(M4OSA_Context io, void* block) { IoSet<IO>::freeMemory(io, block); }                 \
    constexpr M43GPR_IoFunctions P##IoTable{P##GetByte, P##SkipNBytes, P##IsEof, P##SeekBeginning, \
        P##SeekEnd, P##SeekCurrent, P##SeekFromBegining, P##GetNBytes, P##GetLe16, P##GetLe32,     \
        P##GetLe64, P##GetBe16, P##GetBe32, P##GetBe64, ALLOC, FREE};

// Each use defines one reader's named functions and the constant table of them that its create
// function hands to M43GPR_init. The initialiser goes by position, so the order of the names in
// the macro must stay that of M43GPR_IoFunctions.
M4READER_HTTP_IO(M4READER_3GP_EXTHTTP_, ExtIo, M4READER_3GP_EXTHTTP_allocateMemory,
    M4READER_3GP_EXTHTTP_freeMemory)
M4READER_HTTP_IO(M4READER_3GPHTTP_core, HttpIo, M4READER_3GPHTTP_coreAllocateMemory,
    M4READER_3GPHTTP_coreFreeMemory)
M4READER_HTTP_IO(
    M4READER_PVHTTP_core, PvIo, M4READER_PVHTTP_coreAllocateMemory, M4READER_PVHTTP_coreFreeMemory)

// ---- Shared reader operations -----------------------------------------------------------------

// The shared builder; a new AAC handler also carries its stream's first access unit.
M4OSA_ERR nextHandler(M4OSA_Context context, M4OSA_UInt32* family, M4_StreamHandler** handler,
    M4READER_getNextAu_fct getNextAu)
{
    // The same pointer serves as the reader's context and as its M4READER_Com3GP_Streams, so
    // m_streams has to stay at the start of each reader's context.
    auto* s = static_cast<M4READER_Com3GP_Streams*>(context);
    M4_StreamHandler* h = nullptr;
    M4OSA_ERR e = M4READER_Com3GP_getNextStreamHandler(context, family, &h);
    // The pointer is passed on before the code is looked at, so a caller may receive a handler
    // together with an error.
    if (handler != nullptr && h != nullptr) {
        *handler = h;
    }
    // Every stream type but AAC is finished here, with the builder's own result.
    if (e != M4NO_ERROR || h == nullptr || h->m_streamType != M4DA_StreamTypeAudioAac) {
        return e;
    }
    // For AAC the user data must exist already, since it holds the unit to be filled; without it
    // the call fails with M4ERR_STATE.
    auto* user = static_cast<M4READER_AudioSbrUserdata*>(h->m_pUserData);
    e = user == nullptr ? M4ERR_STATE : M4READER_Com3GP_fillAuStruct(context, h, user->m_pFirstAU);
    if (e == M4NO_ERROR) {
        // Uses the reader's own getNextAu, with its waits, its error word and, in the progressive
        // reader, its lock. The lock must therefore not be held by whoever calls this function.
        e = getNextAu(context, h, user->m_pFirstAU);
        if (e == M4NO_ERROR) {
            // Reading ahead moved the stream past its first unit. Going back to the beginning lets
            // the player receive that unit again.
            e = M43GPR_resetToBeginning(s->m_pParser, h->m_streamId);
        }
    }
    // Any code other than success counts, including the no-more-units warning that two of the
    // readers return for a failed read.
    if (e != M4NO_ERROR) {
        // The handler keeps neither its configuration nor its user data.
        if (user != nullptr) {
            M4OSA_free(user->m_pFirstAU);
            M4OSA_free(user->m_pAacDecoderUserConfig);
            M4OSA_free(user);
            h->m_pUserData = nullptr;
        }
        // The handler itself stays with the streams, so its pointer and size are cleared to keep a
        // later release from touching freed memory.
        M4OSA_free(h->m_pDecoderSpecificInfo);
        h->m_pDecoderSpecificInfo = nullptr;
        h->m_decoderSpecificInfoSize = 0;
    }
    return e;
}

M4OSA_ERR versionOf(M4OSA_DataOption value)
{
    *static_cast<M4_VersionInfo*>(value) = M4_VersionInfo{4, 0, 11, 16};
    return M4NO_ERROR;
}

// The file counts its time from another starting point than the caller does, and the offset moves
// it there. The result code is the parser's.
M4OSA_ERR creationTime(M43GPR_Context p, M4OSA_DataOption value)
{
    M4OSA_UInt32 t = 0;
    const M4OSA_ERR e = M43GPR_getCreationTime(p, &t);
    *static_cast<M4OSA_UInt32*>(value) = t - M4READER_3GP_EPOCH_OFFSET;
    return e;
}

M4OSA_ERR duration(M43GPR_Context p, M4OSA_DataOption value)
{
    const M4OSA_ERR e = M43GPR_getTotalDuration(p, static_cast<M4OSA_UInt32*>(value));
    // A failed query leaves 0 in value and not whatever the parser may have written.
    if (e != M4NO_ERROR) {
        *static_cast<M4OSA_UInt32*>(value) = 0;
    }
    return e;
}

// The time of the last sample that begins within the bytes the table reports present.
M4OSA_ERR playableFromSize(
    M43GPR_Context p, const M4OSA_FileReaderOps* ops, M4OSA_Context file, M4OSA_DataOption value)
{
    auto* q = static_cast<M4READER_HTTP_PlayableTime*>(value);
    // The handler supplies the stream number and m_pTime receives the answer, so neither may be
    // null.
    if (q->m_pHandler == nullptr || q->m_pTime == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (ops == nullptr || file == nullptr) {
        return M4ERR_STATE;
    }
    // The size is read on every call, so the answer grows with the file.
    M4OSA_UInt32 size = 0;
    if (M4OSA_ERR e = ops->getOption(file, M4OSA_kFileReadGetFileSize, &size); e != M4NO_ERROR) {
        return e;
    }
    M4OSA_UInt32 t = 0;
    // Relies on the bytes arriving from front to back: everything below size counts as present.
    const M4OSA_ERR e = M43GPR_computeMaxCtsBeforeOffset(p, q->m_pHandler->m_streamId, size, &t);
    *q->m_pTime = e == M4NO_ERROR ? t : 0;
    return e;
}

// Allocates both tables and passes them to the caller; on a failure both pointers are null and
// nothing stays allocated.
M4OSA_ERR fillInterfaces(M4READER_GlobalInterface** global, M4READER_DataInterface** data,
    const M4READER_GlobalInterface& g, M4READER_getNextAu_fct getNextAu)
{
    *global = static_cast<M4READER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4READER_GlobalInterface), kComponent, "M4READER_GlobalInterface"));
    if (*global == nullptr) {
        *data = nullptr;
        return M4ERR_ALLOC;
    }
    *data = static_cast<M4READER_DataInterface*>(
        M4OSA_malloc(sizeof(M4READER_DataInterface), kComponent, "M4READER_DataInterface"));
    if (*data == nullptr) {
        M4OSA_free(*global);
        *global = nullptr;
        return M4ERR_ALLOC;
    }
    **global = g;
    **data = M4READER_DataInterface{getNextAu, nullptr};
    return M4NO_ERROR;
}

// These let a caller use the table entries without a test. They do nothing, and opening from an
// already open file reports success although no file was taken over.
M4OSA_ERR emptyOpenFromOpened(M4OSA_Context, M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR emptyStartStop(M4OSA_Context) { return M4NO_ERROR; }

template <typename C> M4OSA_ERR createContext(M4OSA_Context* context, const M43GPR_IoFunctions& io)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The memory comes from M4OSA_malloc, so construction and destruction are done by hand, here
    // and in destroyContext.
    void* block = M4OSA_malloc(sizeof(C), kComponent, "M4READER_HTTP_Context");
    *context = block;
    if (block == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(block, 0, sizeof(C));
    // Placement new starts the lifetime of the members, among them the atomics and the progressive
    // reader's lock. Zeroed bytes alone would not make them objects.
    C* c = new (block) C{};
    // The parser exists from create on, so options that go to it, such as the largest metadata
    // size, can be set before open.
    const M4OSA_ERR e = M43GPR_init(&c->m_streams.m_pParser, &io);
    if (e != M4NO_ERROR) {
        // A failed init may still have left a parser, which has to be cleaned up before the block
        // that holds its pointer is freed.
        if (c->m_streams.m_pParser != nullptr) {
            (void)M43GPR_cleanUp(c->m_streams.m_pParser);
        }
        c->~C();
        M4OSA_free(block);
        *context = nullptr;
    }
    return e;
}

// Releases the handlers, the parser and the block. File, engine and timer belong to close, which
// has to come first; the engine readers see to that in their own destroy functions.
template <typename C> M4OSA_ERR destroyContext(M4OSA_Context context)
{
    C* c = static_cast<C*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4READER_Com3GP_freeHandlers(&c->m_streams);
    M4OSA_ERR e = M4NO_ERROR;
    if (c->m_streams.m_pParser != nullptr) {
        e = M43GPR_cleanUp(c->m_streams.m_pParser);
    }
    // The destructor runs before the memory goes, the reverse of the order in createContext.
    c->~C();
    M4OSA_free(c);
    return e;
}

// Takes the pointer by reference and clears it, so that a second call does nothing and timerOver
// sees that there is no timer.
void destroyTimer(M4TOOL_Timer*& timer)
{
    if (timer != nullptr) {
        (void)M4TOOL_TIMER_destroyTimer(timer);
        timer = nullptr;
    }
}

// Tells the application that the index follows the media data, so that opening will take until the
// file is there. The callback may refuse with an error, which ends the open; without a callback
// the wait goes ahead.
M4OSA_ERR lateMoov(const M4READER_HTTP_LateMoov& n)
{
    return n.m_pFct != nullptr ? n.m_pFct(0, n.m_pContext) : M4NO_ERROR;
}

} // namespace

// ==== M4READER_3GP_EXTHTTP ======================================================================

M4OSA_ERR M4READER_3GP_EXTHTTP_create(M4OSA_Context* context)
{
    return createContext<ExtContext>(context, M4READER_3GP_EXTHTTP_IoTable);
}

// The file and the timer are released by M4READER_3GP_EXTHTTP_close and not here, so close has to
// run before this.
M4OSA_ERR M4READER_3GP_EXTHTTP_destroy(M4OSA_Context context)
{
    return destroyContext<ExtContext>(context);
}

// Opens the growing file and parses it while it arrives. If the media data precedes the index, it
// waits for the rest and parses from the beginning again. The file table, the clock, the time-out
// and the full size must have been set by then.
M4OSA_ERR M4READER_3GP_EXTHTTP_open(M4OSA_Context context, M4OSA_Void* url)
{
    auto* c = static_cast<ExtContext*>(context);
    if (c == nullptr || url == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->m_pFileOps == nullptr) {
        return M4ERR_STATE;
    }
    // A timer left from an earlier open is dropped, and the new one takes the clock options as
    // they are now. Changing the clock later has no effect until the next open.
    destroyTimer(c->m_pTimer);
    if (M4OSA_ERR e = M4TOOL_TIMER_createTimer(&c->m_pTimer, c->m_pClockContext, c->m_pClock);
        e != M4NO_ERROR) {
        c->m_pTimer = nullptr;
        return e;
    }
    if (M4OSA_ERR e = c->m_pFileOps->openRead(
            &c->m_pFile, static_cast<const M4OSA_Char*>(url), M4OSA_kFileRead);
        e != M4NO_ERROR) {
        c->m_pFile = nullptr;
        return e;
    }
    M43GPR_Context p = c->m_streams.m_pParser;
    // The parser keeps c as the io argument of its I/O functions, so the context must not move or
    // go away before the parser is closed.
    M4OSA_ERR e = M43GPR_open(p, M4OSA_Int32(c->m_fullSize), c, 1);
    // Success and every other error end here. After an error the file stays open in m_pFile until
    // close.
    if (e != M4ERR_3GPR_MDAT_BEFORE_MOOV) {
        return e;
    }
    if (e = lateMoov(c->m_lateMoov); e != M4NO_ERROR) {
        return e;
    }
    // Waits for the whole file, or until it has stopped growing for longer than the time-out.
    const M4OSA_UInt32 stillPolls = c->m_waitTimeOut / kLateMoovStepMs;
    // Counts polls with an unchanged size. With a time-out of 2000 ms stillPolls is 20, so the
    // wait is given up at the 21st unchanged poll, after 2100 ms without growth; one new byte sets
    // the count back to 0.
    M4OSA_UInt32 last = 0, still = 0;
    for (bool first = true;; first = false) {
        M4OSA_UInt32 size = 0;
        if (e = c->m_pFileOps->getOption(c->m_pFile, M4OSA_kFileReadGetFileSize, &size);
            e != M4NO_ERROR) {
            return e;
        }
        if (size >= c->m_fullSize) {
            break;
        }
        // The first poll has nothing to compare with. Without that exception an empty file would
        // count as unchanged at once, since last starts at 0.
        still = !first && size == last ? still + 1 : 0;
        if (still > stillPolls) {
            break;
        }
        last = size;
        (void)M4OSA_threadSleep(kLateMoovStepMs);
    }
    // The second parse begins anew: position 0, the parser closed, and m_fullSize replaced by the
    // size that really arrived. The size tests then treat a file that stopped short as complete
    // instead of waiting for the rest.
    M4OSA_Int32 zero = 0;
    (void)c->m_pFileOps->seek(c->m_pFile, M4OSA_kFileSeekBeginning, &zero);
    (void)c->m_pFileOps->getOption(c->m_pFile, M4OSA_kFileReadGetFileSize, &c->m_fullSize);
    (void)M43GPR_close(p);
    return M43GPR_open(p, M4OSA_Int32(c->m_fullSize), c, 0);
}

M4OSA_ERR M4READER_3GP_EXTHTTP_close(M4OSA_Context context)
{
    auto* c = static_cast<ExtContext*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The handlers go first, then the file, then the parser, and the timer last.
    M4READER_Com3GP_freeHandlers(&c->m_streams);
    if (c->m_pFile != nullptr && c->m_pFileOps != nullptr) {
        (void)c->m_pFileOps->closeRead(c->m_pFile);
    }
    // Cleared before the parser is closed, so that an I/O call made during the close fails on the
    // null test and does not reach a file that is closed.
    c->m_pFile = nullptr;
    const M4OSA_ERR e = M43GPR_close(c->m_streams.m_pParser);
    destroyTimer(c->m_pTimer);
    return e;
}

// The value pointer must be given for every option, and its type depends on the option: most
// answers are 32 bits, the downloaded flag is one byte.
M4OSA_ERR M4READER_3GP_EXTHTTP_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = static_cast<ExtContext*>(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    M43GPR_Context p = c->m_streams.m_pParser;
    switch (option) {
    case M4READER_kOptionID_Duration:
        return duration(p, value);
    case M4READER_kOptionID_Version:
        return versionOf(value);
    case M4READER_kOptionID_CreationTime:
        return creationTime(p, value);
    case M4READER_3GP_kOptionID_H263Properties:
        return M4READER_Com3GP_h263Properties(&c->m_streams, value);
    case M4READER_HTTP_kOptionID_PlayableTime:
        return playableFromSize(p, c->m_pFileOps, c->m_pFile, value);
    case M4READER_HTTP_kOptionID_Downloaded: {
        // size stays 0 if it cannot be asked, and without an open file the flag is 0 whatever the
        // sizes are. The test is >=, so a file larger than announced counts as downloaded.
        M4OSA_UInt32 size = 0;
        if (c->m_pFileOps != nullptr && c->m_pFile != nullptr) {
            (void)c->m_pFileOps->getOption(c->m_pFile, M4OSA_kFileReadGetFileSize, &size);
        }
        *static_cast<M4OSA_UInt8*>(value) = c->m_pFile != nullptr && size >= c->m_fullSize;
        return M4NO_ERROR;
    }
    case M4READER_HTTP_kOptionID_FullSize:
        *static_cast<M4OSA_UInt32*>(value) = c->m_fullSize;
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_CurrentSize:
        *static_cast<M4OSA_UInt32*>(value) = 0;
        if (c->m_pFileOps == nullptr || c->m_pFile == nullptr) {
            return M4ERR_STATE;
        }
        return c->m_pFileOps->getOption(c->m_pFile, M4OSA_kFileReadGetFileSize, value);
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4READER_3GP_EXTHTTP_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = static_cast<ExtContext*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The options that are read through the pointer. The others store the pointer itself, or take
    // null to mean 0, and may be given null.
    const bool needsValue = option == M4READER_HTTP_kOptionID_TimeOut
        || option == M4READER_HTTP_kOptionID_CurrentSize
        || option == M4READER_HTTP_kOptionID_LateMoov;
    if (needsValue && value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4READER_kOptionID_FileReaderOps:
        // The pointer is kept, not the table, so the table has to live as long as the reader uses
        // it.
        c->m_pFileOps = static_cast<const M4OSA_FileReaderOps*>(value);
        return M4NO_ERROR;
    case M4READER_kOptionID_MaxMetadataSize:
        return M43GPR_setMaxMoovSize(
            c->m_streams.m_pParser, value == nullptr ? 0 : *static_cast<M4OSA_Int32*>(value));
    case M4READER_HTTP_kOptionID_ClockContext:
        c->m_pClockContext = value;
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_ClockFunction:
        c->m_pClock = reinterpret_cast<M4TOOL_TimeFct>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_TimeOut:
        c->m_waitTimeOut = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_LateMoov:
        // The structure is copied, so the caller's may be temporary; what its context pointer
        // refers to must last through open.
        c->m_lateMoov = *static_cast<M4READER_HTTP_LateMoov*>(value);
        return M4NO_ERROR;
    // Sets the size the finished file will have, whereas getOption with the same number reports
    // the size it has now. Open passes the value on to the parser, so it must be set before.
    case M4READER_HTTP_kOptionID_CurrentSize:
        c->m_fullSize = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4READER_3GP_EXTHTTP_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    auto* c = static_cast<ExtContext*>(context);
    if (c == nullptr || unit == nullptr || !M4READER_Com3GP_ownsHandler(&c->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    // The handler was checked first, because the shared read takes it as one of this context's
    // streams.
    const M4OSA_ERR e = M4READER_Com3GP_readAu(&c->m_streams, handler, unit);
    // Every failure becomes the end of the stream, a time-out included. A caller cannot tell the
    // two apart by this code.
    return e == M4NO_ERROR ? e : M4WAR_NO_MORE_AU;
}

// ==== M4READER_3GPHTTP and M4READER_PVHTTP ======================================================

namespace {

template <typename C> C* engineContext(M4OSA_Context c) { return static_cast<C*>(c); }

template <typename C>
M4OSA_ERR engineSetOption(C* c, M4OSA_OptionID option, M4OSA_DataOption value, bool pv)
{
    // The two engine readers answer an option they do not know with different codes, and pv
    // selects which.
    const M4OSA_ERR unknown = pv ? M4ERR_BAD_OPTION_ID : M4ERR_PARAMETER;
    const bool needsValue = option == M4READER_HTTP_kOptionID_ConnectionTimeOut
        || option == M4READER_HTTP_kOptionID_TimeOut || option == M4READER_HTTP_kOptionID_BufferSize
        || option == M4READER_HTTP_kOptionID_LateMoov
        || option == M4READER_HTTP_kOptionID_ThreadPriority;
    // Checked before the switch, so that the cases below can read through value without a test of
    // their own.
    if (needsValue && value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4READER_kOptionID_FileReaderOps:
        // This and the other pointers stored here are not copied as data. Tables and strings must
        // stay valid until open has used them, and the file table until close.
        c->m_pFileOps = static_cast<const M4OSA_FileReaderOps*>(value);
        return M4NO_ERROR;
    case M4READER_kOptionID_PlatformOps1:
        c->m_pWriterOps = static_cast<const M4OSA_FileWriterOps*>(value);
        return M4NO_ERROR;
    case M4READER_kOptionID_PlatformOps2:
        c->m_pNet = static_cast<const M4STACK_NetFunctions*>(value);
        return M4NO_ERROR;
    case M4READER_kOptionID_MaxMetadataSize:
        // Goes straight to the parser, which exists since create; null is taken as 0.
        return M43GPR_setMaxMoovSize(
            c->m_streams.m_pParser, value == nullptr ? 0 : *static_cast<M4OSA_Int32*>(value));
    case M4READER_HTTP_kOptionID_ClockContext:
        c->m_pClockContext = value;
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_ClockFunction:
        c->m_pClock = reinterpret_cast<M4TOOL_TimeFct>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_OpenParameter:
        c->m_pOpenParameter = value;
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_ConnectionTimeOut:
        c->m_connectionTimeOut = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_TimeOut:
        c->m_receptionTimeOut = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_BufferSize:
        c->m_bufferSize = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_LateMoov:
        c->m_lateMoov = *static_cast<M4READER_HTTP_LateMoov*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_UserAgent:
        c->m_pUserAgent = static_cast<const M4OSA_Char*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_ThreadPriority:
        c->m_threadPriority = *static_cast<M4OSA_Int32*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_DeviceInfo:
        // The device information exists only for the progressive reader and the user agent profile
        // only for the other, so each is an unknown option to its counterpart.
        if (!pv) {
            return unknown;
        }
        c->m_pDeviceInfo = static_cast<const M4OSA_Char*>(value);
        return M4NO_ERROR;
    case M4READER_HTTP_kOptionID_UserAgentProfile:
        if (pv) {
            return unknown;
        }
        c->m_pUserAgentProfile = static_cast<const M4OSA_Char*>(value);
        return M4NO_ERROR;
    default:
        return unknown;
    }
}

template <typename C> M4OSA_ERR engineCreate(M4OSA_Context* context, const M43GPR_IoFunctions& io)
{
    const M4OSA_ERR e = createContext<C>(context, io);
    if (e == M4NO_ERROR) {
        C* c = static_cast<C*>(*context);
        // Defaults that setOption may replace before open: 30 seconds to connect, 120 seconds for
        // each waiting read and a buffer of 4096 bytes.
        c->m_connectionTimeOut = 30000;
        c->m_receptionTimeOut = 120000;
        c->m_bufferSize = 4096;
        // With -1 open leaves the engine's thread priority alone.
        c->m_threadPriority = -1;
        // The zeroed context would hold offset 0, which reads as a byte just written, so the empty
        // mark has to be set explicitly.
        c->m_lastWritten = kNoOffset;
    }
    return e;
}

// Close and destroy the engine and the timer; the first failure.
template <typename C, typename CloseFct, typename DestroyFct>
M4OSA_ERR releaseEngine(C* c, CloseFct close, DestroyFct destroy, bool opened)
{
    // opened tells whether the engine's open call had succeeded; if not, the engine is destroyed
    // without a close. With no engine only the timer is released.
    M4OSA_ERR first = M4NO_ERROR;
    if (c->m_pEngine != nullptr) {
        if (opened) {
            first = close(c->m_pEngine);
        }
        const M4OSA_ERR d = destroy(c->m_pEngine);
        // The close error is kept in preference to the destroy error, as it came first.
        first = first != M4NO_ERROR ? first : d;
        // The null pointer tells open that a new engine may be made, and destroy that no close is
        // needed.
        c->m_pEngine = nullptr;
    }
    destroyTimer(c->m_pTimer);
    return first;
}

// Waits in 10 ms steps for the opened flag or the error word.
template <typename C> M4OSA_ERR waitOpened(C* c)
{
    // Has no time limit of its own: it relies on the engine calling back with success or with an
    // error, for instance when its connection time-out has passed.
    while (c->m_error.load() == M4NO_ERROR && c->m_opened.load() == 0) {
        (void)M4OSA_threadSleep(kOpenStepMs);
    }
    // The error word is the result, so an error counts even if the opened flag is set as well.
    return c->m_error.load();
}

} // namespace

// Called by the engine once its connection stands or has failed. It only sets a flag; the opening
// thread, which polls in waitOpened, does the parsing itself.
void M4READER_HttpEngineOpenedCallBack(M4OSA_ERR result, M4OSA_Context context)
{
    auto* c = static_cast<HttpContext*>(context);
    if (result == M4NO_ERROR) {
        c->m_opened = 1;
    } else {
        c->m_error = result;
    }
}

// Sets the flag that ends the wait for a late index in open. A failure goes to the error word,
// which also stops every waiting read.
void M4READER_HttpEngineFileDownloadedCallBack(M4OSA_ERR result, M4OSA_Context context)
{
    auto* c = static_cast<HttpContext*>(context);
    if (result == M4NO_ERROR) {
        c->m_downloaded = 1;
    } else {
        c->m_error = result;
    }
}

M4OSA_ERR M4READER_3GPHTTP_create(M4OSA_Context* context)
{
    return engineCreate<HttpContext>(context, M4READER_3GPHTTP_coreIoTable);
}

M4OSA_ERR M4READER_3GPHTTP_destroy(M4OSA_Context context)
{
    auto* c = engineContext<HttpContext>(context);
    // A set engine pointer means that close has not run, as releaseEngine clears it.
    if (c != nullptr && c->m_pEngine != nullptr) {
        // Destroyed without a close: the engine's thread must not outlive the context.
        (void)M4READER_3GPHTTP_close(context);
    }
    return destroyContext<HttpContext>(context);
}

// Starts the engine, waits for its callback and parses the file on the calling thread while the
// rest downloads. The call blocks through all of this, and for an index at the end of the file
// until the download is finished.
M4OSA_ERR M4READER_3GPHTTP_open(M4OSA_Context context, M4OSA_Void* url)
{
    auto* c = engineContext<HttpContext>(context);
    if (c == nullptr || url == nullptr) {
        return M4ERR_PARAMETER;
    }
    // An engine from an earlier open still runs and must be closed first; replacing it would lose
    // the only pointer to it.
    if (c->m_pEngine != nullptr) {
        return M4ERR_STATE;
    }
    // The flags are cleared before the engine starts. Done later, this could wipe out what a
    // callback has already reported.
    c->m_error = M4NO_ERROR;
    c->m_opened = 0;
    c->m_downloaded = 0;
    destroyTimer(c->m_pTimer);
    if (M4OSA_ERR e = M4TOOL_TIMER_createTimer(&c->m_pTimer, c->m_pClockContext, c->m_pClock);
        e != M4NO_ERROR) {
        c->m_pTimer = nullptr;
        return e;
    }
    M4HTTP_Engine* engine = nullptr;
    if (M4OSA_ERR e = M4HTTP_httpEngineCreate(&engine, c->m_pFileOps, c->m_pWriterOps, c->m_pNet);
        e != M4NO_ERROR) {
        destroyTimer(c->m_pTimer);
        return e;
    }
    c->m_pEngine = engine;
    M4OSA_ERR e = M4HTTP_httpEngineSetConnectionTimeOut(engine, c->m_connectionTimeOut);
    // Each setting is made only if the ones before it succeeded, so e holds the first failure and
    // the engine is not opened after one.
    e = e != M4NO_ERROR ? e : M4HTTP_httpEngineSetReceptionTimeOut(engine, c->m_receptionTimeOut);
    e = e != M4NO_ERROR ? e : M4HTTP_httpEngineSetReceptionBufferSize(engine, c->m_bufferSize);
    if (e == M4NO_ERROR && c->m_threadPriority != -1) {
        e = M4HTTP_httpEngineSetThreadPriority(engine, M4OSA_UInt32(c->m_threadPriority));
    }
    // Optional texts: a null pointer leaves the engine's own setting in place.
    if (e == M4NO_ERROR && c->m_pUserAgent != nullptr) {
        e = M4HTTP_httpEngineSetUserAgent(engine, c->m_pUserAgent);
    }
    if (e == M4NO_ERROR && c->m_pUserAgentProfile != nullptr) {
        e = M4HTTP_httpEngineSetUserAgentProfile(engine, c->m_pUserAgentProfile);
    }
    if (e == M4NO_ERROR) {
        e = M4HTTP_httpEngineOpen(engine, static_cast<const M4OSA_Char*>(url),
            static_cast<const M4OSA_Char*>(c->m_pOpenParameter), M4READER_HttpEngineOpenedCallBack,
            c, M4READER_HttpEngineFileDownloadedCallBack, c);
    }
    // The open did not succeed, so the engine is destroyed without being closed. The cleared
    // pointer allows another open.
    if (e != M4NO_ERROR) {
        (void)releaseEngine(c, M4HTTP_httpEngineClose, M4HTTP_httpEngineDestroy, false);
        return e;
    }
    M43GPR_Context p = c->m_streams.m_pParser;
    e = waitOpened(c);
    // In this reader the flag served waitOpened alone and is put back at once; the reads look at
    // the error word only.
    c->m_opened = 0;
    M4OSA_UInt32 size = 0;
    if (e == M4NO_ERROR) {
        // The engine's file becomes m_pFile, which the I/O functions read from. It must be set
        // before M43GPR_open, since the parser starts reading inside that call.
        e = M4HTTP_httpEngineGetHttpFile(engine, &c->m_pFile);
    }
    if (e == M4NO_ERROR) {
        e = M4HTTP_httpEngineGetHttpFileSize(engine, &size);
    }
    if (e == M4NO_ERROR) {
        e = M43GPR_open(p, M4OSA_Int32(size), c, 1);
    }
    // The media data comes before the index, so nothing can be parsed until the end has arrived.
    // The application is told, and the loop waits for the downloaded flag or an error.
    if (e == M4ERR_3GPR_MDAT_BEFORE_MOOV) {
        e = lateMoov(c->m_lateMoov);
        while (e == M4NO_ERROR && c->m_error.load() == M4NO_ERROR && c->m_downloaded.load() == 0) {
            (void)M4OSA_threadSleep(kLateMoovStepMs);
        }
        e = e != M4NO_ERROR ? e : c->m_error.load();
        if (e == M4NO_ERROR) {
            // All bytes are there now: the file goes back to its start, the parser is closed and
            // opened again with the size asked anew, and with 0 as the last argument.
            M4OSA_Int32 zero = 0;
            if (c->m_pFileOps != nullptr && c->m_pFile != nullptr) {
                (void)c->m_pFileOps->seek(c->m_pFile, M4OSA_kFileSeekBeginning, &zero);
            }
            (void)M43GPR_close(p);
            e = M4HTTP_httpEngineGetHttpFileSize(engine, &size);
            e = e != M4NO_ERROR ? e : M43GPR_open(p, M4OSA_Int32(size), c, 0);
        }
    }
    // m_pFile belongs to the engine and would point nowhere once that is destroyed, so it is
    // cleared first.
    if (e != M4NO_ERROR) {
        c->m_pFile = nullptr;
        (void)releaseEngine(c, M4HTTP_httpEngineClose, M4HTTP_httpEngineDestroy, true);
    }
    return e;
}

// Stops reading, closes the parser, then the engine, and frees the handlers last. The first error
// is returned, but every step is carried out.
M4OSA_ERR M4READER_3GPHTTP_close(M4OSA_Context context)
{
    auto* c = engineContext<HttpContext>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->m_pFile = nullptr;
    M4OSA_ERR first = M43GPR_close(c->m_streams.m_pParser);
    const M4OSA_ERR e = releaseEngine(c, M4HTTP_httpEngineClose, M4HTTP_httpEngineDestroy, true);
    first = first != M4NO_ERROR ? first : e;
    M4READER_Com3GP_freeHandlers(&c->m_streams);
    return first;
}

namespace {

// The options both engine readers answer alike; handled is false for any other.
template <typename C>
M4OSA_ERR commonGetOption(C* c, M4OSA_OptionID option, M4OSA_DataOption value, bool& handled)
{
    // Called by both getOption functions before their own switch. They return its result only if
    // handled is true, so the code given with handled false means nothing.
    M43GPR_Context p = c->m_streams.m_pParser;
    handled = true;
    switch (option) {
    case M4READER_kOptionID_Duration:
        return duration(p, value);
    case M4READER_kOptionID_Version:
        return versionOf(value);
    // The caller supplies the buffer. The size field goes in by address, so the parser can read it
    // and change it.
    case M4READER_kOptionID_Copyright: {
        auto* b = static_cast<M4READER_Buffer*>(value);
        return M43GPR_getCopyRight(p, b->m_pData, &b->m_uiBufferSize);
    }
    case M4READER_kOptionID_CreationTime:
        return creationTime(p, value);
    case M4READER_kOptionID_Bitrate:
        // Gets the file as well as the parser, and so needs an open reader for a useful answer.
        return M4READER_Com3GP_bitRate(p, c->m_pFileOps, c->m_pFile, value);
    case M4READER_HTTP_kOptionID_H263Properties:
        return M4READER_Com3GP_h263Properties(&c->m_streams, value);
    case M4READER_HTTP_kOptionID_Downloaded:
        *static_cast<M4OSA_UInt8*>(value) = c->m_downloaded.load();
        return M4NO_ERROR;
    default:
        handled = false;
        return M4NO_ERROR;
    }
}

} // namespace

M4OSA_ERR M4READER_3GPHTTP_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = engineContext<HttpContext>(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    bool handled = false;
    // The variable in the if is the result of the shared part; the condition is handled, so an
    // error from a shared option is returned as well.
    if (M4OSA_ERR e = commonGetOption(c, option, value, handled); handled) {
        return e;
    }
    switch (option) {
    case M4READER_HTTP_kOptionID_PlayableTime:
        // After a failed download its error is reported instead of a time, even though part of the
        // file may be playable.
        if (M4OSA_ERR e = c->m_error.load(); e != M4NO_ERROR) {
            return e;
        }
        return playableFromSize(c->m_streams.m_pParser, c->m_pFileOps, c->m_pFile, value);
    case M4READER_HTTP_kOptionID_FullSize:
    case M4READER_HTTP_kOptionID_CurrentSize:
        *static_cast<M4OSA_UInt32*>(value) = 0;
        if (c->m_pEngine == nullptr) {
            return M4ERR_STATE;
        }
        return option == M4READER_HTTP_kOptionID_FullSize
            ? M4HTTP_httpEngineGetHttpFileSize(c->m_pEngine, static_cast<M4OSA_UInt32*>(value))
            : M4HTTP_httpEngineGetHttpDownloadedSize(
                c->m_pEngine, static_cast<M4OSA_UInt32*>(value));
    default:
        return M4ERR_PARAMETER;
    }
}

M4OSA_ERR M4READER_3GPHTTP_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = engineContext<HttpContext>(context);
    return c == nullptr ? M4ERR_PARAMETER : engineSetOption(c, option, value, false);
}

// Reads the next unit and waits for its bytes if need be. Any failure comes out as
// M4WAR_NO_MORE_AU.
M4OSA_ERR M4READER_3GPHTTP_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    auto* c = engineContext<HttpContext>(context);
    if (c == nullptr || unit == nullptr || !M4READER_Com3GP_ownsHandler(&c->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    // Once the download has failed nothing more is delivered, not even data already on disk, and
    // the size is set to 0 so that no old unit is taken for a new one.
    if (c->m_error.load() != M4NO_ERROR) {
        unit->m_size = 0;
        return M4WAR_NO_MORE_AU;
    }
    const M4OSA_ERR e = M4READER_Com3GP_readAu(&c->m_streams, handler, unit);
    return e == M4NO_ERROR ? e : M4WAR_NO_MORE_AU;
}

// Unlike the other engine reader, this one parses the file inside the callback. The thread in
// M4READER_PVHTTP_open waits for the result, which is either m_opened or an error in m_error.
void M4READER_PvHttpEngineOpenedCallBack(M4OSA_ERR result, M4OSA_Context context)
{
    auto* c = static_cast<PvContext*>(context);
    M4OSA_ERR e = result;
    if (e == M4NO_ERROR) {
        // Held through the whole parse, so that no other holder of the lock sees a half-opened
        // parser.
        std::lock_guard lock(c->m_parserLock);
        M4OSA_UInt32 size = 0;
        // Uses m_pEngine, so open has to store the engine there before it starts it.
        e = M4PVHTTP_httpEngineGetHttpFile(c->m_pEngine, &c->m_pFile);
        e = e != M4NO_ERROR ? e : M4PVHTTP_httpEngineGetHttpFullFileSize(c->m_pEngine, &size);
        e = e != M4NO_ERROR ? e : M43GPR_open(c->m_streams.m_pParser, M4OSA_Int32(size), c, 0);
        if (e == M4NO_ERROR) {
            // Set last, after the parser has opened. From then on pvRead asks the engine for
            // ranges and updatePlayableTimes may use the parser.
            c->m_opened = 1;
        }
    }
    // A failure in any of the steps ends the wait in open through this word.
    c->m_error = e;
}

// Says only that the transfer has ended; the playable times go on being worked out from the last
// written offset.
void M4READER_PvHttpEngineFileDownloadedCallBack(M4OSA_ERR result, M4OSA_Context context)
{
    auto* c = static_cast<PvContext*>(context);
    if (result == M4NO_ERROR) {
        c->m_downloaded = 1;
    } else {
        c->m_error = result;
    }
}

namespace {

// The playable time of the selected stream that the last written byte belongs to. The caller
// holds the parser lock.
void updatePlayableTimes(PvContext* c)
{
    if (c->m_streams.m_pParser == nullptr || c->m_opened.load() == 0) {
        return; // the offset waits for the parser
    }
    // Takes the offset and leaves the empty mark in one step, so an offset written by the engine
    // in between is neither lost nor handled twice.
    const M4OSA_UInt32 offset = c->m_lastWritten.exchange(kNoOffset);
    if (offset == kNoOffset) {
        return;
    }
    M4OSA_UInt32 stream = 0, time = 0;
    // A time of 0 is dropped like an error, so a playable time that was already found is not set
    // back.
    if (M43GPR_getTrackAndMaxCtsAtOffset(c->m_streams.m_pParser, &stream, offset, &time)
            != M4NO_ERROR
        || time == 0) {
        return;
    }
    const M4_AudioStreamHandler* a = c->m_streams.m_pAudioStream;
    const M4_VideoStreamHandler* v = c->m_streams.m_pVideoStream;
    // The offset belongs to one stream, so one of the two times moves and the other stays. If the
    // parser names stream 2 and the video handler has number 2, only m_videoPlayableTime changes.
    if (a != nullptr && a->m_basicProperties.m_streamId == stream) {
        c->m_audioPlayableTime = time;
    } else if (v != nullptr && v->m_basicProperties.m_streamId == stream) {
        c->m_videoPlayableTime = time;
    } else {
        // Before the streams are selected: kept for the first holder after, unless a newer
        // offset came meanwhile.
        M4OSA_UInt32 none = kNoOffset;
        (void)c->m_lastWritten.compare_exchange_strong(none, offset);
    }
}

} // namespace

// Called by the engine after each write. The newest offset replaces an older one that nobody has
// taken up yet.
void M4READER_PvHttpEngineDataWrittenCallback(M4OSA_Context context, M4OSA_UInt32 offset)
{
    auto* c = static_cast<PvContext*>(context);
    c->m_lastWritten = offset;
    // A read of the player's thread may hold the parser while it waits for these very bytes:
    // the engine's thread never waits for it, and the offset is taken up by the next holder.
    std::unique_lock lock(c->m_parserLock, std::try_to_lock);
    // Without the lock nothing is lost: the offset is already stored, and getNextAu and getOption
    // look at it when they hold the lock.
    if (lock.owns_lock()) {
        updatePlayableTimes(c);
    }
}

M4OSA_ERR M4READER_PVHTTP_create(M4OSA_Context* context)
{
    return engineCreate<PvContext>(context, M4READER_PVHTTP_coreIoTable);
}

M4OSA_ERR M4READER_PVHTTP_destroy(M4OSA_Context context)
{
    auto* c = engineContext<PvContext>(context);
    // The pointer is null after a close, so a normal close and destroy do not close twice.
    if (c != nullptr && c->m_pEngine != nullptr) {
        // Destroyed without a close: the engine's thread must not outlive the context.
        (void)M4READER_PVHTTP_close(context);
    }
    return destroyContext<PvContext>(context);
}

// Takes request information instead of a plain address and leaves the parsing to the opened
// callback. It returns when that callback has finished, so the parser is ready after a success.
M4OSA_ERR M4READER_PVHTTP_open(M4OSA_Context context, M4OSA_Void* url)
{
    auto* c = engineContext<PvContext>(context);
    if (c == nullptr || url == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->m_pEngine != nullptr) {
        return M4ERR_STATE;
    }
    // Has to come before the engine starts, because its callbacks write the same flags.
    c->m_error = M4NO_ERROR;
    c->m_opened = 0;
    c->m_downloaded = 0;
    destroyTimer(c->m_pTimer);
    if (M4OSA_ERR e = M4TOOL_TIMER_createTimer(&c->m_pTimer, c->m_pClockContext, c->m_pClock);
        e != M4NO_ERROR) {
        c->m_pTimer = nullptr;
        return e;
    }
    M4PVHTTP_Engine* engine = nullptr;
    if (M4OSA_ERR e = M4PVHTTP_httpEngineCreate(&engine, c->m_pFileOps, c->m_pWriterOps, c->m_pNet);
        e != M4NO_ERROR) {
        destroyTimer(c->m_pTimer);
        return e;
    }
    // Stored before the engine is opened: the opened callback reads m_pEngine, perhaps before the
    // open call has returned.
    c->m_pEngine = engine;
    M4OSA_ERR e = M4PVHTTP_httpEngineSetConnectionTimeOut(engine, c->m_connectionTimeOut);
    e = e != M4NO_ERROR ? e : M4PVHTTP_httpEngineSetReceptionTimeOut(engine, c->m_receptionTimeOut);
    e = e != M4NO_ERROR ? e : M4PVHTTP_httpEngineSetReceptionBufferSize(engine, c->m_bufferSize);
    if (e == M4NO_ERROR && c->m_threadPriority != -1) {
        e = M4PVHTTP_httpEngineSetThreadPriority(engine, c->m_threadPriority);
    }
    if (e == M4NO_ERROR && c->m_pUserAgent != nullptr) {
        e = M4PVHTTP_httpEngineSetUserAgent(engine, c->m_pUserAgent);
    }
    if (e == M4NO_ERROR && c->m_pDeviceInfo != nullptr) {
        e = M4PVHTTP_httpEngineSetDeviceInfo(engine, c->m_pDeviceInfo);
    }
    if (e == M4NO_ERROR) {
        // Three callbacks instead of two: the third reports each write and so drives the playable
        // times.
        e = M4PVHTTP_httpEngineOpen(engine, static_cast<const M4PVHTTP_RequestInformation*>(url),
            static_cast<const M4OSA_Char*>(c->m_pOpenParameter),
            M4READER_PvHttpEngineOpenedCallBack, c, M4READER_PvHttpEngineFileDownloadedCallBack, c,
            M4READER_PvHttpEngineDataWrittenCallback);
    }
    // The engine never opened, so it is destroyed without a close.
    if (e != M4NO_ERROR) {
        (void)releaseEngine(c, M4PVHTTP_httpEngineClose, M4PVHTTP_httpEngineDestroy, false);
        return e;
    }
    // After a success m_opened stays 1, as pvRead and updatePlayableTimes depend on it. Only a
    // failure or close puts it back to 0.
    e = waitOpened(c);
    if (e != M4NO_ERROR) {
        c->m_opened = 0;
        c->m_pFile = nullptr;
        (void)releaseEngine(c, M4PVHTTP_httpEngineClose, M4PVHTTP_httpEngineDestroy, true);
    }
    return e;
}

// Works in three stages: the parser is closed under the lock, the engine released without it, and
// the handlers freed under it again.
M4OSA_ERR M4READER_PVHTTP_close(M4OSA_Context context)
{
    auto* c = engineContext<PvContext>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR first = M4NO_ERROR;
    {
        // Waits for a getNextAu or getOption that is under way. With m_opened at 0 a write
        // reported afterwards no longer touches the parser.
        std::lock_guard lock(c->m_parserLock);
        c->m_pFile = nullptr;
        c->m_opened = 0;
        first = M43GPR_close(c->m_streams.m_pParser);
    }
    // The lock is not held here, because the engine's callbacks take it: if closing the engine
    // waits for its thread, holding it could block both.
    const M4OSA_ERR e
        = releaseEngine(c, M4PVHTTP_httpEngineClose, M4PVHTTP_httpEngineDestroy, true);
    first = first != M4NO_ERROR ? first : e;
    // updatePlayableTimes looks at the handlers under this lock, so they are freed under it too.
    std::lock_guard lock(c->m_parserLock);
    M4READER_Com3GP_freeHandlers(&c->m_streams);
    return first;
}

M4OSA_ERR M4READER_PVHTTP_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = engineContext<PvContext>(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Held for the whole call. A getNextAu waiting for data holds it as well, so a query can take
    // as long as that read.
    std::lock_guard lock(c->m_parserLock);
    bool handled = false;
    if (M4OSA_ERR e = commonGetOption(c, option, value, handled); handled) {
        return e;
    }
    switch (option) {
    case M4READER_HTTP_kOptionID_PlayableTime: {
        if (M4OSA_ERR e = c->m_error.load(); e != M4NO_ERROR) {
            return e;
        }
        // Takes up an offset that the engine's callback had to leave because the lock was busy;
        // otherwise the answer could be old.
        updatePlayableTimes(c);
        auto* q = static_cast<M4READER_HTTP_PlayableTime*>(value);
        // Only the time pointer is needed here. A handler that is null or not one of the selected
        // streams gives 0 with success.
        if (q->m_pTime == nullptr) {
            return M4ERR_PARAMETER;
        }
        const M4_AudioStreamHandler* a = c->m_streams.m_pAudioStream;
        const M4_VideoStreamHandler* v = c->m_streams.m_pVideoStream;
        *q->m_pTime = a != nullptr && q->m_pHandler == &a->m_basicProperties
            ? c->m_audioPlayableTime.load()
            : v != nullptr && q->m_pHandler == &v->m_basicProperties ? c->m_videoPlayableTime.load()
                                                                     : 0;
        return M4NO_ERROR;
    }
    case M4READER_HTTP_kOptionID_PictureAvailable:
        *static_cast<M4OSA_UInt8*>(value) = 0;
        // Without an engine the flag is 0 and this is no error, in contrast to the sizes below.
        return c->m_pEngine == nullptr ? M4NO_ERROR
                                       : M4PVHTTP_httpEngineGetImageAvailableFlag(
                                           c->m_pEngine, static_cast<M4OSA_UInt8*>(value));
    case M4READER_HTTP_kOptionID_FullSize:
    case M4READER_HTTP_kOptionID_CurrentSize:
        *static_cast<M4OSA_UInt32*>(value) = 0;
        if (c->m_pEngine == nullptr) {
            return M4ERR_STATE;
        }
        return option == M4READER_HTTP_kOptionID_FullSize
            ? M4PVHTTP_httpEngineGetHttpFullFileSize(
                c->m_pEngine, static_cast<M4OSA_UInt32*>(value))
            : M4PVHTTP_httpEngineGetHttpCurrentFileSize(
                c->m_pEngine, static_cast<M4OSA_UInt32*>(value));
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4READER_PVHTTP_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* c = engineContext<PvContext>(context);
    return c == nullptr ? M4ERR_PARAMETER : engineSetOption(c, option, value, true);
}

M4OSA_ERR M4READER_PVHTTP_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    auto* c = engineContext<PvContext>(context);
    if (c == nullptr || unit == nullptr || !M4READER_Com3GP_ownsHandler(&c->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    // The engine's error itself is returned, not the no-more-units warning of the other readers,
    // so the player can see why the data stopped.
    if (M4OSA_ERR e = c->m_error.load(); e != M4NO_ERROR) {
        unit->m_size = 0;
        return e;
    }
    // Held while the read waits for its bytes. That works because the engine's write callback only
    // tries the lock, and goes on writing if it fails.
    std::lock_guard lock(c->m_parserLock);
    const M4OSA_ERR e = M4READER_Com3GP_readAu(&c->m_streams, handler, unit);
    // While the read held the lock, the callback could only store its offsets. The last of them is
    // turned into a playable time now, even if the read failed.
    updatePlayableTimes(c);
    return e;
}

// ==== The operations the three readers share ====================================================

#define M4READER_HTTP_COMMON(P, C, INTERFACE_MEDIA_TYPE)                                           \
    M4OSA_ERR P##_getNextStreamHandler(                                                            \
        M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler)              \
    {                                                                                              \
        if (context == nullptr) {                                                                  \
            return M4ERR_PARAMETER;                                                                \
        }                                                                                          \
        return nextHandler(context, mediaFamily, handler, P##_getNextAu);                          \
    }                                                                                              \
    M4OSA_ERR P##_fillAuStruct(                                                                    \
        M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)                     \
    {                                                                                              \
        auto* c = static_cast<C*>(context);                                                        \
        if (c == nullptr || !M4READER_Com3GP_ownsHandler(&c->m_streams, handler)) {                \
            return M4ERR_PARAMETER;                                                                \
        }                                                                                          \
        return M4READER_Com3GP_fillAuStruct(context, handler, unit);                               \
    }                                                                                              \
    M4OSA_ERR P##_jump(M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time)        \
    {                                                                                              \
        auto* c = static_cast<C*>(context);                                                        \
        if (c == nullptr || time == nullptr                                                        \
            || !M4READER_Com3GP_ownsHandler(&c->m_streams, handler)) {                             \
            return M4ERR_PARAMETER;                                                                \
        }                                                                                          \
        return M43GPR_jumpToTime(c->m_streams.m_pParser, handler->m_streamId, time);               \
    }                                                                                              \
    M4OSA_ERR P##_reset(M4OSA_Context context, M4_StreamHandler* handler)                          \
    {                                                                                              \
        auto* c = static_cast<C*>(context);                                                        \
        if (c == nullptr || !M4READER_Com3GP_ownsHandler(&c->m_streams, handler)) {                \
            return M4ERR_PARAMETER;                                                                \
        }                                                                                          \
        return M43GPR_resetToBeginning(c->m_streams.m_pParser, handler->m_streamId);               \
    }                                                                                              \
    M4OSA_ERR P##_getPrevRapTime(                                                                  \
        M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time)                       \
    {                                                                                              \
        auto* c = static_cast<C*>(context);                                                        \
        if (c == nullptr || time == nullptr                                                        \
            || !M4READER_Com3GP_ownsHandler(&c->m_streams, handler)) {                             \
            return M4ERR_PARAMETER;                                                                \
        }                                                                                          \
        const M4OSA_ERR e                                                                          \
            = M43GPR_getPrevRapTime(c->m_streams.m_pParser, handler->m_streamId, time);            \
        return e == M4WAR_3GPR_NOTHING ? M4WAR_READER_NO_RAP_TABLE : e;                            \
    }                                                                                              \
    M4OSA_ERR P##_getInterfaces(M4READER_MediaType* mediaType, M4READER_GlobalInterface** global,  \
        M4READER_DataInterface** data)                                                             \
    {                                                                                              \
        if (mediaType == nullptr || global == nullptr || data == nullptr) {                        \
            return M4ERR_PARAMETER;                                                                \
        }                                                                                          \
        const M4OSA_ERR e = fillInterfaces(global, data,                                           \
            M4READER_GlobalInterface{.m_pFctCreate = P##_create,                                   \
                .m_pFctDestroy = P##_destroy,                                                      \
                .m_pFctOpen = P##_open,                                                            \
                .m_pFctOpenFromOpened = emptyOpenFromOpened,                                       \
                .m_pFctClose = P##_close,                                                          \
                .m_pFctGetOption = P##_getOption,                                                  \
                .m_pFctSetOption = P##_setOption,                                                  \
                .m_pFctGetNextStreamHandler = P##_getNextStreamHandler,                            \
                .m_pFctFillAuStruct = P##_fillAuStruct,                                            \
                .m_pFctStart = emptyStartStop,                                                     \
                .m_pFctStop = emptyStartStop,                                                      \
                .m_pFctJump = P##_jump,                                                            \
                .m_pFctReset = P##_reset,                                                          \
                .m_pFctGetPrevRapTime = P##_getPrevRapTime},                                       \
            P##_getNextAu);                                                                        \
        if (e == M4NO_ERROR) {                                                                     \
            *mediaType = INTERFACE_MEDIA_TYPE;                                                     \
        }                                                                                          \
        return e;                                                                                  \
    }

// Each use generates the functions that differ by context type alone and fills the interface table
// with them and with the reader's own functions above. Calls on a handler first check that it
// belongs to this context, because its stream number is then passed to the parser. A file without
// a table of random access points gives the reader's own warning in place of the parser's, and the
// media type is stored only when both tables exist.
M4READER_HTTP_COMMON(M4READER_3GP_EXTHTTP, ExtContext, M4READER_kMediaType3GPEXTHTTP)
M4READER_HTTP_COMMON(M4READER_3GPHTTP, HttpContext, M4READER_kMediaType3GPHTTP)
M4READER_HTTP_COMMON(M4READER_PVHTTP, PvContext, M4READER_kMediaTypePVHTTP)
