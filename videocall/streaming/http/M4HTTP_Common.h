// What the two HTTP download engines share: texts, URL parsing, the server connection, the
// stop socket, waits on the sockets, response-head reading and the download thread.
#ifndef M4HTTP_COMMON_H
#define M4HTTP_COMMON_H

#include "M4HTTP_Engine.h"
#include "M4OSA_Thread.h"

#include <atomic>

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

} // namespace m4http

#endif
