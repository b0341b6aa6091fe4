// What the two HTTP download engines share: texts, URL parsing, the server connection, the
// stop socket, waits on the sockets, response-head reading and the download thread.
#ifndef M4HTTP_COMMON_H
#define M4HTTP_COMMON_H

#include "M4HTTP_Engine.h"
#include "M4OSA_Thread.h"

#include "M4OSA_Memory.h"

#include <atomic>
#include <cstring>
#include <new>

namespace m4http {

constexpr M4OSA_CoreID kComponent = M4HTTP_kComponent;
constexpr M4OSA_UInt32 kDefaultBufferSize = 4096;
constexpr M4OSA_UInt32 kDefaultConnectionTimeOut = 30000;
constexpr M4OSA_UInt32 kDefaultReceptionTimeOut = 120000;
constexpr char kDefaultUserAgent[] = "Brightane MM Player";
constexpr M4OSA_UInt8 kUnlock[6] = {'U', 'n', 'l', 'o', 'c', 'k'};
// A server that redirects for ever would keep the download thread busy for ever.
constexpr int kMaxRedirects = 16;
// The phone's threads had stacks of 8 or 16 KiB; this 64-bit build with its run-time checks
// needs more, so a configured size is raised to this floor.
constexpr M4OSA_UInt32 kMinStackSize = 1024 * 1024;
// Nothing stops a sender of endless bytes from filling the disk but the size it announced;
// an announced size is bounded too.
constexpr M4OSA_UInt32 kMaxFileSize = 0x7FFFFFFFu;
// The longest a response head may take to arrive, whatever the time-out given for it (ms).
constexpr M4OSA_UInt32 kMaxHeadTimeMs = 10000;

// A NUL-terminated copy of length bytes of text (all of it when length is ~0u), or null.
M4OSA_Char* copy_text(const M4OSA_Char* text, const char* label, M4OSA_UInt32 length = ~0u);
void free_text(M4OSA_Char** text);

// Splits an "http" URL into a new host text, its port (-1 when absent) and a new request path
// (with "?query" when withQuery). M4ERR_HTTP_BAD_URL when it is not one; the old texts are
// replaced only on success.
M4OSA_ERR parse_url(
    const M4OSA_Char* url, bool withQuery, M4OSA_Char** host, M4OSA_Int32* port, M4OSA_Char** path);

// The sockets of one download.
struct Link {
    M4STACK_NetFunctions net{};
    M4STACK_SocketHandle tcp = 0;
    M4STACK_SocketHandle stop = 0;
    M4STACK_NetAddress server{};
};

// Resolves host, opens a stream socket to it on port (80 when -1) and connects it.
M4OSA_ERR connect_server(Link& link, const M4OSA_Char* host, M4OSA_Int32 port);
// The datagram socket that close wakes the thread with: bound to a free loop-back port and
// sending to its own address, so that engines never steal each other's wake-ups.
M4OSA_ERR open_stop_socket(Link& link);
void close_socket(Link& link, M4STACK_SocketHandle* socket, M4OSA_ERR* first);
// Sends the wake-up word on the stop socket.
M4OSA_ERR send_unlock(Link& link);

// Waits on the TCP socket and the stop socket. tcpReady/stopReady tell what became readable
// (or writable for the TCP socket with writable); a time-out is returned as its warning.
M4OSA_ERR wait_link(Link& link, bool writable, M4OSA_UInt32 timeoutMs, bool* tcpReady,
    bool* tcpError, bool* stopReady);
// Takes a datagram from the stop socket: true when it was the wake-up word.
bool take_unlock(Link& link);

// Sends a whole text once the socket is writable.
M4OSA_ERR send_text(Link& link, const M4OSA_Char* text, M4OSA_UInt32 timeoutMs,
    const std::atomic<bool>& closeRequested);

// Receives a response head into buffer (size bytes, NUL-terminated): reads until the blank
// line that ends the head arrived, the buffer is full or the time-out (at most kMaxHeadTimeMs,
// for the whole head) passed; *received is the number of bytes held. A close request ends the wait with M4ERR_PARAMETER.
M4OSA_ERR receive_head(Link& link, M4OSA_Char* buffer, M4OSA_UInt32 size, M4OSA_UInt32 timeoutMs,
    const std::atomic<bool>& closeRequested, M4OSA_UInt32* received);

// The status code after marker ("HTTP/1." or "HTTP/1.1"): the decimal number after the next
// character for "HTTP/1.", after the marker otherwise. false when the marker is absent.
bool status_of(M4OSA_Char* head, const char* marker, M4OSA_UInt32* status);
// Whether the head's "Content-Range:" names the whole file of length bytes (bytes 0 to
// length - 1 of length): the only partial answer a request without a range can take.
bool whole_range_of(M4OSA_Char* head, M4OSA_UInt32 length);
// The decimal value after "Content-Length:"; false when absent or not a number.
bool content_length_of(M4OSA_Char* head, M4OSA_UInt32* length);

// Makes and starts the download thread with the given step, stack size and priority level.
M4OSA_ERR start_thread(M4OSA_Context* thread, M4OSA_ThreadDoIt step, M4OSA_Void* param,
    M4OSA_UInt32 stackSize, bool setPriority, M4OSA_UInt32 priority);

// Waits until close is requested (close also sends the wake-up word).
void idle_until_close(Link& link, const std::atomic<bool>& closeRequested);

M4OSA_ERR copy_out(const M4OSA_Char* text, const char* label, M4OSA_Char** out);

// The engines' accessors, one body for both engines: a null engine, or a value asked for with
// nowhere to put it, is refused with M4ERR_PARAMETER. Atomic fields are read and written whole.
template <typename E, typename F, typename V> M4OSA_ERR set_field(E* e, F E::*field, V value)
{
    if (e == nullptr) {
        return M4ERR_PARAMETER;
    }
    e->*field = value;
    return M4NO_ERROR;
}
template <typename E, typename F, typename V> M4OSA_ERR get_field(E* e, F E::*field, V* value)
{
    if (e == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    *value = e->*field;
    return M4NO_ERROR;
}
// A reception buffer of at least least bytes.
template <typename E>
M4OSA_ERR set_buffer_size(E* e, M4OSA_UInt32 E::*field, M4OSA_UInt32 bytes, M4OSA_UInt32 least)
{
    return bytes < least ? M4ERR_PARAMETER : set_field(e, field, bytes);
}
// A copy of a text of the engine (its default when unset), which the caller frees.
template <typename E>
M4OSA_ERR get_text(E* e, const M4OSA_Char* (*text)(const E*), const char* label, M4OSA_Char** out)
{
    if (e == nullptr) {
        return M4ERR_PARAMETER;
    }
    return copy_out(text(e), label, out);
}

// What both engines do alike with their own records (E is the engine's record: its link,
// reception buffer, file contexts and operations, thread and settings).

// A new engine record, zeroed, with the default settings and the caller's operations.
template <typename E>
M4OSA_ERR create_engine(E** engine, const M4OSA_FileReaderOps* reader,
    const M4OSA_FileWriterOps* writer, const M4STACK_NetFunctions* net, const char* label)
{
    if (engine == nullptr || reader == nullptr || writer == nullptr || net == nullptr) {
        return M4ERR_PARAMETER;
    }
    void* block = M4OSA_malloc(sizeof(E), kComponent, reinterpret_cast<const M4OSA_Char*>(label));
    if (block == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(block, 0, sizeof(E));
    auto* e = new (block) E();
    e->port = -1;
    e->bufferSize = kDefaultBufferSize;
    e->connectionTimeOut = kDefaultConnectionTimeOut;
    e->receptionTimeOut = kDefaultReceptionTimeOut;
    e->reader = *reader;
    e->writer = *writer;
    e->link.net = *net;
    *engine = e;
    return M4NO_ERROR;
}

// Closes an engine still open (through its close) and frees its record.
template <typename E> M4OSA_ERR destroy_engine(E* e, M4OSA_ERR (*close)(E*))
{
    if (e == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (e->opened != 0) {
        (void)close(e);
    }
    e->~E();
    M4OSA_free(e);
    return M4NO_ERROR;
}

// The reception buffer of the configured size.
template <typename E> M4OSA_ERR allocate_buffer(E* e)
{
    e->buffer = static_cast<M4OSA_UInt8*>(M4OSA_malloc(e->bufferSize, kComponent,
        reinterpret_cast<const M4OSA_Char*>("pC->m_pHttpReceptionBuffer")));
    return e->buffer == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
}

// Closes both sockets, frees the reception buffer and closes the file's reader and writer;
// the first failure is returned.
template <typename E> M4OSA_ERR close_sockets_and_file(E* e)
{
    M4OSA_ERR first = M4NO_ERROR;
    close_socket(e->link, &e->link.tcp, &first);
    close_socket(e->link, &e->link.stop, &first);
    if (e->buffer != nullptr) {
        M4OSA_free(e->buffer);
        e->buffer = nullptr;
    }
    if (e->fileReader != nullptr) {
        const M4OSA_ERR err = e->reader.closeRead(e->fileReader);
        e->fileReader = nullptr;
        if (first == M4NO_ERROR) {
            first = err;
        }
    }
    if (e->fileWriter != nullptr) {
        const M4OSA_ERR err = e->writer.closeWrite(e->fileWriter);
        e->fileWriter = nullptr;
        if (first == M4NO_ERROR) {
            first = err;
        }
    }
    return first;
}

// The first half of a close: the thread woken and stopped (a thread that already ended has
// nothing to stop), the sockets and the file closed, the thread closed. The first failure is
// returned.
template <typename E> M4OSA_ERR stop_download(E* e)
{
    e->closeRequested.store(true);
    M4OSA_ERR first = send_unlock(e->link);
    if (e->thread != nullptr) {
        const M4OSA_ERR err = M4OSA_threadSyncStop(e->thread);
        if (first == M4NO_ERROR && err != M4ERR_STATE) {
            first = err;
        }
    }
    const M4OSA_ERR closing = close_sockets_and_file(e);
    if (first == M4NO_ERROR) {
        first = closing;
    }
    if (e->thread != nullptr) {
        const M4OSA_ERR err = M4OSA_threadSyncClose(e->thread);
        e->thread = nullptr;
        if (first == M4NO_ERROR) {
            first = err;
        }
    }
    return first;
}

// What an open that failed and a close both leave: the stop socket closed, no callbacks, the
// texts of the download freed, the engine closed.
template <typename E> void forget_download(E* e)
{
    M4OSA_ERR ignored = M4NO_ERROR;
    close_socket(e->link, &e->link.stop, &ignored);
    e->openedCallback = nullptr;
    e->downloadedCallback = nullptr;
    e->closeRequested.store(false);
    free_text(&e->host);
    free_text(&e->path);
    free_text(&e->fileName);
    e->opened = 0;
}

} // namespace m4http

#endif
