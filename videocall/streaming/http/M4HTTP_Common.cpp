// The parts both HTTP download engines share.
#include "M4HTTP_Common.h"

#include "M4OSA_CharStar.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"
#include "M4TOOL_URI.h"

#include <zjx/base/clock.h>

#include <cstring>

namespace m4http {

// The caller owns the copy and frees it with free_text. Null comes back both for a null text and
// for a failed allocation. With an explicit length, text must hold at least that many bytes, and
// no terminator is looked for.
M4OSA_Char* copy_text(const M4OSA_Char* text, const char* label, M4OSA_UInt32 length)
{
    if (text == nullptr) {
        return nullptr;
    }
    const M4OSA_UInt32 n = length == ~0u ? M4OSA_chrLength(text) : length;
    auto* copy = static_cast<M4OSA_Char*>(M4OSA_malloc(n + 1, kComponent, label));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

// Leaves the caller's pointer null, so a second call on the same variable does nothing.
void free_text(M4OSA_Char** text)
{
    if (*text != nullptr) {
        M4OSA_free(*text);
        *text = nullptr;
    }
}

// Any null from copy_text is reported as M4ERR_ALLOC, including the one for a null text.
M4OSA_ERR copy_out(const M4OSA_Char* text, const char* label, M4OSA_Char** out)
{
    if (out == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = copy_text(text, label);
    return *out == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
}

// The host and path variables must hold null or a text from the allocator on entry, because
// success frees what they held.
M4OSA_ERR parse_url(
    const M4OSA_Char* url, bool withQuery, M4OSA_Char** host, M4OSA_Int32* port, M4OSA_Char** path)
{
    if (url == nullptr) {
        return M4ERR_HTTP_BAD_URL;
    }
    M4TOOL_URI* uri = nullptr;
    M4OSA_ERR err = M4TOOL_URICreate(&uri);
    if (err != M4NO_ERROR) {
        return err;
    }
    M4OSA_Char* newHost = nullptr;
    M4OSA_Char* newPath = nullptr;
    M4OSA_Int32 newPort = -1;
    const M4OSA_Char* scheme = nullptr;
    const M4OSA_Char* hostText = nullptr;
    M4OSA_Char* pathText = nullptr;
    const M4OSA_Char* query = nullptr;
    M4OSA_Bool same = 0;
    err = M4TOOL_URIDecode(uri, url);
    // The order of the tests matters: each text is used only after its own lookup succeeded. The
    // scheme must be "http" and the host must not be empty.
    if (err == M4NO_ERROR
        && (M4TOOL_URIGetOption(uri, M4TOOL_kURIScheme, &scheme) != M4NO_ERROR
            || M4OSA_chrAreIdentical(scheme, "http", &same) != M4NO_ERROR || !same
            || M4TOOL_URIGetOption(uri, M4TOOL_kURIHost, &hostText) != M4NO_ERROR
            || hostText[0] == '\0'
            || M4TOOL_URIGetOption(uri, M4TOOL_kURIPath, &pathText) != M4NO_ERROR)) {
        // Running out of memory keeps its own code; other decoding failures become the one bad-URL
        // error.
        err = M4ERR_HTTP_BAD_URL;
    } else if (err != M4NO_ERROR && err != M4ERR_ALLOC) {
        err = M4ERR_HTTP_BAD_URL;
    }
    if (err == M4NO_ERROR) {
        M4OSA_Int32 p = -1;
        // A URL without a port is not an error: newPort stays -1, which connect_server turns into
        // 80.
        if (M4TOOL_URIGetOption(uri, M4TOOL_kURIPort, &p) == M4NO_ERROR) {
            newPort = p;
        }
        newHost = copy_text(hostText, "pC->m_szHttpHost");
        if (withQuery && M4TOOL_URIGetOption(uri, M4TOOL_kURIQuery, &query) == M4NO_ERROR) {
            // The 2 extra bytes are for the '?' and the terminator: "/a.3gp" with "x=1" needs 6 +
            // 3 + 2 = 11.
            const M4OSA_UInt32 size = M4OSA_chrLength(pathText) + M4OSA_chrLength(query) + 2;
            newPath
                = static_cast<M4OSA_Char*>(M4OSA_malloc(size, kComponent, "pC->m_szHttpFileName"));
            if (newPath != nullptr
                && M4OSA_chrSPrintf(newPath, size, "%s?%s", pathText, query) != M4NO_ERROR) {
                free_text(&newPath);
            }
        } else {
            newPath = copy_text(pathText, "pC->m_szHttpFileName");
        }
        // Either copy may have failed alone, so both are released; free_text accepts the one that
        // is null.
        if (newHost == nullptr || newPath == nullptr) {
            free_text(&newHost);
            free_text(&newPath);
            err = M4ERR_ALLOC;
        }
    }
    (void)M4TOOL_URIDestroy(uri);
    if (err != M4NO_ERROR) {
        return err;
    }
    // The old texts go only now, when nothing can fail any more, so a failed parse leaves the
    // previous host, port and path usable.
    free_text(host);
    free_text(path);
    *host = newHost;
    *path = newPath;
    *port = newPort;
    return M4NO_ERROR;
}

// On failure link.tcp is 0, the value that close_socket takes as "no socket", so a later clean-up
// does not close it twice.
M4OSA_ERR connect_server(Link& link, const M4OSA_Char* host, M4OSA_Int32 port)
{
    M4OSA_ERR err = link.net.hostResolve(host, &link.server);
    if (err != M4NO_ERROR) {
        return err;
    }
    // Set after the resolve call, which receives the whole server address to fill in.
    link.server.port = static_cast<M4OSA_UInt16>(port < 0 ? 80 : port);
    err = link.net.socketOpen(&link.tcp, &link.server, M4STACK_kSocketStream, nullptr);
    if (err != M4NO_ERROR) {
        link.tcp = 0;
        return err;
    }
    err = link.net.socketConnect(link.tcp);
    if (err != M4NO_ERROR) {
        (void)link.net.socketClose(link.tcp);
        link.tcp = 0;
    }
    return err;
}

M4OSA_ERR open_stop_socket(Link& link)
{
    M4STACK_NetAddress self{};
    self.address[0] = 127;
    self.address[3] = 1;
    M4STACK_NetAddress peer = self;
    const M4OSA_ERR err = link.net.socketOpen(&link.stop, &self, M4STACK_kSocketDatagram, &peer);
    if (err != M4NO_ERROR) {
        link.stop = 0;
    }
    return err;
}

// The handle is cleared even when closing fails, so a repeated call is harmless. The caller sets
// *first to M4NO_ERROR beforehand; an error already there is kept over a later one.
void close_socket(Link& link, M4STACK_SocketHandle* socket, M4OSA_ERR* first)
{
    if (*socket == 0) {
        return;
    }
    const M4OSA_ERR err = link.net.socketClose(*socket);
    *socket = 0;
    if (*first == M4NO_ERROR) {
        *first = err;
    }
}

M4OSA_ERR send_unlock(Link& link)
{
    if (link.stop == 0) {
        return M4NO_ERROR;
    }
    return link.net.socketSend(link.stop, kUnlock, sizeof kUnlock);
}

// The three flags are written on every path and are false unless the wait succeeded, so they can
// be read without checking the result first.
M4OSA_ERR wait_link(Link& link, bool writable, M4OSA_UInt32 timeoutMs, bool* tcpReady,
    bool* tcpError, bool* stopReady)
{
    M4STACK_SocketHandle handles[2] = {link.tcp, link.stop};
    const M4OSA_UInt32 count = link.stop != 0 ? 2 : 1;
    // The array goes in as the events to watch and is read back as those that occurred; the stop
    // socket is watched for reading even when the TCP socket is watched for writing.
    M4OSA_UInt32 events[2]
        = {(writable ? M4STACK_kWaitWritable : M4STACK_kWaitReadable) | M4STACK_kWaitError,
            M4STACK_kWaitReadable | M4STACK_kWaitError};
    M4OSA_UInt32 errors[2] = {0, 0};
    // A time-out above 0x7FFFFFFF does not fit the signed argument and is passed as -1.
    const M4OSA_Int32 timeout = timeoutMs > 0x7FFFFFFFu ? -1 : static_cast<M4OSA_Int32>(timeoutMs);
    const M4OSA_ERR err = link.net.socketWait(count, handles, timeout, events, errors);
    const M4OSA_UInt32 wanted = writable ? M4STACK_kWaitWritable : M4STACK_kWaitReadable;
    *tcpReady = err == M4NO_ERROR && (events[0] & wanted) != 0;
    *tcpError = err == M4NO_ERROR && (errors[0] & M4STACK_kWaitError) != 0;
    *stopReady = err == M4NO_ERROR && count == 2 && (events[1] & M4STACK_kWaitReadable) != 0;
    return err;
}

// Meant to be called once a wait has shown the stop socket readable. A received datagram is used
// up even when it is not the wake-up word, so a stray one does not end the next wait again.
bool take_unlock(Link& link)
{
    M4OSA_UInt8 word[sizeof kUnlock] = {};
    M4OSA_UInt32 length = sizeof word;
    return link.net.socketReceive(link.stop, word, &length) == M4NO_ERROR
        && length == sizeof kUnlock && std::memcmp(word, kUnlock, sizeof kUnlock) == 0;
}

M4OSA_ERR send_text(Link& link, const M4OSA_Char* text, M4OSA_UInt32 timeoutMs,
    const std::atomic<bool>& closeRequested)
{
    bool ready = false;
    bool error = false;
    bool stop = false;
    // Only whether the wait ended matters: the send itself tells whether the socket works.
    (void)wait_link(link, true, timeoutMs, &ready, &error, &stop);
    // Tested after the wait because a close request can arrive during it and wake it through the
    // stop socket. The wake-up datagram is left unread here; the flag alone decides.
    if (closeRequested.load()) {
        return M4ERR_PARAMETER;
    }
    return link.net.socketSend(
        link.tcp, reinterpret_cast<const M4OSA_UInt8*>(text), M4OSA_chrLength(text));
}

// Success does not promise a complete head: a time-out, a full buffer or a receive failure after
// some bytes also returns what is held. The buffer may equally contain the first body bytes, and
// *received counts them.
M4OSA_ERR receive_head(Link& link, M4OSA_Char* buffer, M4OSA_UInt32 size, M4OSA_UInt32 timeoutMs,
    const std::atomic<bool>& closeRequested, M4OSA_UInt32* received)
{
    *received = 0;
    buffer[0] = '\0';
    // The whole head has one deadline on protocol time: a peer that drips it a byte at a time
    // is not waited for longer than a head may take, however short the gaps between bytes.
    const int64_t bound = timeoutMs < kMaxHeadTimeMs ? timeoutMs : kMaxHeadTimeMs;
    const int64_t deadline = zjx::now_ms() + bound;
    auto left = [&]() -> M4OSA_UInt32 {
        const int64_t ms = deadline - zjx::now_ms();
        // A deadline already passed gives 0; casting the negative remainder to unsigned would turn
        // it into a very long wait.
        return ms <= 0 ? 0 : static_cast<M4OSA_UInt32>(zjx::real_wait_ms(ms));
    };
    while (true) {
        bool ready = false;
        bool error = false;
        bool stop = false;
        const M4OSA_ERR err = wait_link(link, false, left(), &ready, &error, &stop);
        if (err != M4NO_ERROR) {
            return err == M4WAR_NET_TIME_OUT && *received > 0 ? M4NO_ERROR : err;
        }
        // The wake-up word ends the read by itself, whatever the flag says; another datagram is
        // dropped and reading goes on.
        if (stop && take_unlock(link)) {
            return M4ERR_PARAMETER;
        }
        if (closeRequested.load()) {
            return M4ERR_PARAMETER;
        }
        // Only the stop socket had something, so the loop waits again with the time that remains.
        if (!ready && !error) {
            continue;
        }
        // One byte stays reserved for the terminator: with a 4096-byte buffer and 1000 bytes held,
        // at most 3095 more are asked for.
        M4OSA_UInt32 length = size - 1 - *received;
        const M4OSA_ERR r = link.net.socketReceive(
            link.tcp, reinterpret_cast<M4OSA_UInt8*>(buffer) + *received, &length);
        if (r != M4NO_ERROR && r != M4WAR_NO_MORE_DATA) {
            // A peer that closed after sending its head leaves what it sent to be read.
            if (*received > 0) {
                return M4NO_ERROR;
            }
            return r;
        }
        // An error was signalled but there is neither data nor an error from the receive, so the
        // failure is reported here instead of waiting on.
        if (r == M4WAR_NO_MORE_DATA && length == 0 && *received == 0 && !ready) {
            return M4ERR_NET_SOCKET;
        }
        *received += length;
        buffer[*received] = '\0';
        // The head is complete, or the buffer holds all a head may take.
        if (std::strstr(buffer, "\r\n\r\n") != nullptr || *received >= size - 1) {
            return M4NO_ERROR;
        }
        // Needed besides the wait's own time-out: a peer that keeps the socket readable could
        // otherwise hold the loop past the deadline.
        if (zjx::now_ms() >= deadline) {
            return *received > 0 ? M4NO_ERROR : M4WAR_NET_TIME_OUT;
        }
    }
}

// With "HTTP/1." and "HTTP/1.1 200 OK", the text after the marker is "1 200 OK"; stepping over the
// minor version leaves " 200 OK", which reads as 200. Without that step the result would be 1.
bool status_of(M4OSA_Char* head, const char* marker, M4OSA_UInt32* status)
{
    M4OSA_Char* at = std::strstr(head, marker);
    if (at == nullptr) {
        return false;
    }
    at += std::strlen(marker);
    if (std::strcmp(marker, "HTTP/1.") == 0) {
        // A head cut off right after the marker has no character to step over, and moving on would
        // pass the terminator.
        if (*at == '\0') {
            return false;
        }
        at++;
    }
    return M4OSA_chrGetUInt32(at, status, nullptr, M4OSA_kchrDec) == M4NO_ERROR;
}

// For a length of 1000 the accepted form is "bytes 0-999/1000". A total that is not a number, such
// as "*", is refused.
bool whole_range_of(M4OSA_Char* head, M4OSA_UInt32 length)
{
    M4OSA_Char* at = std::strstr(head, "Content-Range:");
    M4OSA_Char* end = std::strstr(head, "\r\n\r\n");
    // The field must come before the blank line, so matching text in the body does not count and
    // an incomplete head is refused. A length of 0 is excluded because length - 1 would wrap
    // round.
    if (at == nullptr || end == nullptr || at > end || length == 0) {
        return false;
    }
    at += 14;
    while (*at == ' ' || *at == '\t') {
        at++;
    }
    if (std::strncmp(at, "bytes", 5) != 0) {
        return false;
    }
    at += 5;
    M4OSA_UInt32 first = 1, last = 0, total = 0;
    M4OSA_Char* next = nullptr;
    if (M4OSA_chrGetUInt32(at, &first, &next, M4OSA_kchrDec) != M4NO_ERROR || next == nullptr
        || *next != '-' || M4OSA_chrGetUInt32(next + 1, &last, &next, M4OSA_kchrDec) != M4NO_ERROR
        || next == nullptr || *next != '/'
        || M4OSA_chrGetUInt32(next + 1, &total, nullptr, M4OSA_kchrDec) != M4NO_ERROR) {
        return false;
    }
    return first == 0 && last == length - 1 && total == length;
}

// *length may have been written even when the result is false, for example by a number above
// kMaxFileSize, so use it only after true.
bool content_length_of(M4OSA_Char* head, M4OSA_UInt32* length)
{
    M4OSA_Char* at = std::strstr(head, "Content-Length:");
    if (at == nullptr) {
        return false;
    }
    return M4OSA_chrGetUInt32(at + 15, length, nullptr, M4OSA_kchrDec) == M4NO_ERROR
        && *length <= kMaxFileSize;
}

// A failure leaves *thread null, which stop_download takes as no thread to stop or close. The
// param is handed to the running thread and must stay valid while that runs.
M4OSA_ERR start_thread(M4OSA_Context* thread, M4OSA_ThreadDoIt step, M4OSA_Void* param,
    M4OSA_UInt32 stackSize, bool setPriority, M4OSA_UInt32 priority)
{
    M4OSA_ERR err = M4OSA_threadSyncOpen(thread, step);
    if (err != M4NO_ERROR) {
        *thread = nullptr;
        return err;
    }
    // A configured 16384 becomes 1048576, while 2097152 is kept. Stack size and priority are both
    // set before the thread starts.
    M4OSA_UInt32 stack = stackSize > kMinStackSize ? stackSize : kMinStackSize;
    err = M4OSA_threadSyncSetOption(*thread, M4OSA_ThreadStackSize, &stack);
    if (err == M4NO_ERROR && setPriority) {
        err = M4OSA_threadSyncSetOption(*thread, M4OSA_ThreadPriority, &priority);
    }
    if (err == M4NO_ERROR) {
        err = M4OSA_threadSyncStart(*thread, param);
    }
    if (err != M4NO_ERROR) {
        (void)M4OSA_threadSyncClose(*thread);
        *thread = nullptr;
    }
    return err;
}

void idle_until_close(Link& link, const std::atomic<bool>& closeRequested)
{
    while (!closeRequested.load()) {
        M4STACK_SocketHandle handles[1] = {link.stop};
        M4OSA_UInt32 events[1] = {M4STACK_kWaitReadable};
        M4OSA_UInt32 errors[1] = {0};
        // The wait is limited to 1000 ms, so the flag is read again even if no wake-up arrives.
        // Without a stop socket, M4ERR_STATE leads to the sleep below.
        const M4OSA_ERR err
            = link.stop != 0 ? link.net.socketWait(1, handles, 1000, events, errors) : M4ERR_STATE;
        // The datagram has to be taken out, or the socket would stay readable and the loop would
        // spin until the flag is set.
        if (err == M4NO_ERROR && (events[0] & M4STACK_kWaitReadable) != 0) {
            (void)take_unlock(link);
        } else if (err != M4NO_ERROR && err != M4WAR_NET_TIME_OUT) {
            (void)M4OSA_threadSleep(20);
        }
    }
}

} // namespace m4http
