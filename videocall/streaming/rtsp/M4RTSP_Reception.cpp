// The control connection of an RTSP session: messages sent, what the server sends read into the
// reception buffer, answers handed to the handler of their CSeq or to a caller waiting for a
// synchronous answer, and the server's own requests answered. Interleaved data frames that
// share the connection are dropped whole, so that an answer behind them is still read.
#include "M4RTSP_Session.h"

#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"
#include "M4TOOL_URI.h"

#include "zjx/base/byte_order.h"

#include <chrono>
#include <cstring>

namespace {

constexpr M4OSA_UInt32 kWaitReadableOrError = M4STACK_kWaitReadable | M4STACK_kWaitError;

char* chars(M4OSA_Char* p) { return reinterpret_cast<char*>(p); }

bool is_error(M4OSA_ERR e) { return e >= 0x80000000u && e <= 0xBFFFFFFFu; }

M4OSA_ERR wait_control(M4RTSP_Context* s, M4OSA_Int32 timeoutMs)
{
    M4STACK_SocketHandle socket = s->control.socket;
    M4OSA_UInt32 events = kWaitReadableOrError;
    M4OSA_UInt32 errors = 0;
    return s->netFunctions.socketWait(1, &socket, timeoutMs, &events, &errors);
}

M4OSA_ERR post(M4RTSP_Context* s)
{
    return s->threads.post != nullptr ? s->threads.post(s->threads.synchro) : M4NO_ERROR;
}

// Takes the interleaved data frames ('$', channel, 16-bit length, data) at the start of the
// bytes [from, from + count) of the buffer out of it: a frame of a channel with a sink is
// gathered and handed to it whole, any other is dropped; a frame cut by the end of what was
// received goes on as its rest arrives. Returns the bytes kept, moved to from.
M4OSA_UInt32 drop_interleaved(M4RTSP_Context* s, char* from, M4OSA_UInt32 count)
{
    M4OSA_UInt32 at = 0;
    for (;;) {
        if (s->interleavedSkip > 0) {
            M4OSA_UInt32 n = count - at < s->interleavedSkip ? count - at : s->interleavedSkip;
            if (s->frameSink >= 0) {
                std::memcpy(s->frame + s->frameFill, from + at, n);
                s->frameFill += n;
            }
            at += n;
            s->interleavedSkip -= n;
            if (s->interleavedSkip > 0) {
                break;
            }
            if (s->frameSink >= 0) {
                const M4RTSP_InterleavedSink& sink = s->interleavedSinks[s->frameSink];
                s->frameSink = -1;
                if (sink.deliver != nullptr) {
                    sink.deliver(sink.userData, s->frame, s->frameFill);
                }
            }
        }
        if (count - at < 4 || from[at] != '$') {
            break;
        }
        const auto* b = reinterpret_cast<const M4OSA_UInt8*>(from + at);
        s->interleavedSkip = zjx::load_be16(b + 2);
        s->frameSink = -1;
        s->frameFill = 0;
        for (M4OSA_UInt32 k = 0; k < M4RTSP_kInterleavedSinks && s->interleavedSkip > 0; k++) {
            if (s->interleavedSinks[k].deliver != nullptr && s->interleavedSinks[k].channel == b[1]
                && s->frame != nullptr) {
                s->frameSink = static_cast<M4OSA_Int32>(k);
            }
        }
        at += 4;
    }
    if (at > 0) {
        std::memmove(from, from + at, count - at);
    }
    return count - at;
}

// The end of the header block of the message at p (after its empty line), or null.
char* header_end(char* p, char* end)
{
    for (char* q = p; q < end; q++) {
        if (*q != '\n') {
            continue;
        }
        if (q + 1 < end && q[1] == '\n') {
            return q + 2;
        }
        if (q + 2 < end && q[1] == '\r' && q[2] == '\n') {
            return q + 3;
        }
    }
    return nullptr;
}

// Where the message at p ends: after its header block and the body its Content-Length gives,
// never past end. whole tells whether all of it is there.
char* message_end(char* p, char* end, bool* whole = nullptr)
{
    char* headers = header_end(p, end);
    if (whole != nullptr) {
        *whole = false;
    }
    if (headers == nullptr) {
        return end;
    }
    M4OSA_UInt32 length = 0;
    for (char* q = p; q < headers; q++) {
        if ((q == p || q[-1] == '\n') && headers - q > 15) {
            static const char kName[] = "content-length:";
            bool same = true;
            for (int i = 0; i < 15 && same; i++) {
                char c = q[i];
                same = (c >= 'A' && c <= 'Z' ? char(c + 32) : c) == kName[i];
            }
            if (same) {
                char* v = q + 15;
                while (v < headers && (*v == ' ' || *v == '\t')) {
                    v++;
                }
                length = 0;
                while (v < headers && *v >= '0' && *v <= '9' && length < 0x10000u) {
                    length = length * 10u + M4OSA_UInt32(*v - '0');
                    v++;
                }
            }
        }
    }
    if (static_cast<M4OSA_UInt32>(end - headers) < length) {
        return end;
    }
    if (whole != nullptr) {
        *whole = true;
    }
    return headers + length;
}

// Under the lock: the server sent what cannot be read as a message (an answer without its status
// line or CSeq, or a header block that fills the whole reception buffer). Nothing after it can
// be trusted to start a message, so the session ends as if the connection was lost: the requests
// still out end with the unreadable answer's error, a waiting caller is woken, and the reactor
// is told to drop the socket. Returns with the lock released.
M4OSA_ERR end_session(M4RTSP_Context* s)
{
    s->receivedLength = 0;
    s->reception = s->receptionBase;
    s->interleavedSkip = 0;
    s->frameSink = -1;
    s->connectionLost = M4OSA_TRUE;
    M4RTSP_FailPendingRequests(s, M4ERR_RTSP_BAD_MESSAGE);
    const bool waiting = s->syncWait;
    M4RTSP_Unlock(s);
    if (waiting) {
        (void)post(s);
    }
    return M4ERR_NET_SOCKET;
}

} // namespace

void M4RTSP_Lock(M4RTSP_Context* s)
{
    if (s->threads.lock != nullptr) {
        (void)s->threads.lock(s->threads.mutex);
    }
}

void M4RTSP_Unlock(M4RTSP_Context* s)
{
    if (s->threads.unlock != nullptr) {
        (void)s->threads.unlock(s->threads.mutex);
    }
}

void M4RTSP_ReleaseReception(M4RTSP_Context* s)
{
    s->receptionFree = M4OSA_TRUE;
    s->receivedLength = 0;
}

M4RTSP_CommandHandler* M4RTSP_FindHandler(M4RTSP_Context* s, M4OSA_UInt16 cseq)
{
    for (M4RTSP_CommandHandler& h : s->handlers) {
        if (h.callback != nullptr && h.cseq == cseq) {
            return &h;
        }
    }
    return nullptr;
}

M4OSA_ERR M4RTSP_SendRTSPmessage(M4RTSP_Context* s, const M4OSA_Char* text)
{
    if (s == nullptr || text == nullptr) {
        return M4ERR_PARAMETER;
    }
    const size_t length = std::strlen(reinterpret_cast<const char*>(text));
    if (length > s->requestCapacity) {
        return M4NO_ERROR;
    }
    if (s->netFunctions.socketSend == nullptr) {
        return M4ERR_NET_SOCKET;
    }
    return s->netFunctions.socketSend(s->control.socket, reinterpret_cast<const M4OSA_UInt8*>(text),
        static_cast<M4OSA_UInt32>(length));
}

M4OSA_ERR M4RTSP_ReceiveRTSPmessage(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4RTSP_Lock(s);
    s->syncWait = M4OSA_TRUE;
    M4RTSP_Unlock(s);
    if (s->threads.wait == nullptr) {
        return M4NO_ERROR;
    }
    M4OSA_ERR r;
    do {
        r = s->threads.wait(s->threads.synchro);
    } while (r == M4WAR_RTSP_WAIT_AGAIN);
    M4RTSP_Lock(s);
    s->syncWait = M4OSA_FALSE;
    M4RTSP_Unlock(s);
    if (r == M4WAR_NET_TIME_OUT) {
        return r;
    }
    if (r != M4NO_ERROR) {
        return M4NO_ERROR;
    }
    if (s->abortRequested) {
        s->abortRequested = M4OSA_FALSE;
        return M4ERR_RTSP_ABORTED;
    }
    if (s->connectionLost) {
        return M4ERR_NET_SOCKET;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_SendAndReceiveRTSPmessage(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->teardownSent && !s->setupAnswered) {
        return M4NO_ERROR;
    }
    const bool waits = s->lastComposed != M4RTSP_kTeardown;
    // The wait is announced before the request leaves: an answer that comes back before the
    // caller starts waiting must still wake it. An answer still held is stale by now.
    M4RTSP_Lock(s);
    M4RTSP_ReleaseReception(s);
    s->syncWait = waits ? M4OSA_TRUE : M4OSA_FALSE;
    M4RTSP_Unlock(s);
    const M4OSA_ERR sent = M4RTSP_SendRTSPmessage(s, s->request);
    M4RTSP_Lock(s);
    if (sent != M4NO_ERROR) {
        s->syncWait = M4OSA_FALSE;
        M4RTSP_Unlock(s);
        return sent;
    }
    s->cseq++;
    M4RTSP_Unlock(s);
    if (!waits) {
        return M4NO_ERROR;
    }
    return M4RTSP_ReceiveRTSPmessage(s);
}

M4OSA_ERR M4RTSP_ReadRTSPmessage(M4OSA_Context context)
{
    auto* s = static_cast<M4RTSP_Context*>(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->teardownSent || s->abortConnect || s->connectionLost) {
        return M4ERR_NET_SOCKET;
    }
    if (s->syncWait) {
        const M4OSA_ERR waited = wait_control(s, 0);
        if (waited != M4NO_ERROR) {
            return waited;
        }
    }
    M4RTSP_Lock(s);
    if (!s->receptionFree) {
        // An answer is still being read: come back on a later step of the reactor.
        M4RTSP_Unlock(s);
        (void)M4OSA_threadSleep(50);
        return M4WAR_NO_MORE_DATA;
    }
    char* base = chars(s->receptionBase);
    M4OSA_UInt32 fill = s->receivedLength;
    M4OSA_UInt32 received = 0;
    bool drained = false;
    // A body still coming is given one second in all, not a second for every piece of it.
    const auto bodyDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    for (;;) {
        if (s->abortConnect) {
            M4RTSP_Unlock(s);
            return M4ERR_RTSP_CONNECT_ABORTED;
        }
        const M4OSA_UInt32 room = s->receptionCapacity - fill - received - 1;
        if (room == 0) {
            break;
        }
        if (s->lastComposed == M4RTSP_kDescribe || s->lastComposed == M4RTSP_kPictureGetParameter) {
            // A body that is not all there yet is given a second to come.
            bool whole = false;
            if (received > 0) {
                char* from = base + fill;
                (void)message_end(from, from + received, &whole);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                bodyDeadline - std::chrono::steady_clock::now())
                                  .count();
            if (!whole && left > 0) {
                (void)wait_control(s, static_cast<M4OSA_Int32>(left));
            }
        }
        M4OSA_UInt32 length = room;
        const M4OSA_ERR got = s->netFunctions.socketReceive(
            s->control.socket, reinterpret_cast<M4OSA_UInt8*>(base + fill + received), &length);
        if (is_error(got)) {
            if (received > 0) {
                break;
            }
            if (got == M4ERR_NET_SOCKET) {
                s->connectionLost = M4OSA_TRUE;
                M4RTSP_FailPendingRequests(s, M4ERR_NET_SOCKET);
                if (s->syncWait) {
                    (void)post(s);
                }
            }
            s->receivedLength = 0;
            s->reception = s->receptionBase;
            s->interleavedSkip = 0;
            s->frameSink = -1;
            M4RTSP_Unlock(s);
            return got;
        }
        if (got != M4NO_ERROR || length == 0) {
            drained = true;
            break;
        }
        received += length;
    }
    if (received == 0 && drained) {
        M4RTSP_Unlock(s);
        return M4WAR_NO_MORE_DATA;
    }
    fill += drop_interleaved(s, base + fill, received);
    base[fill] = '\0';
    s->receivedLength = fill;

    // Dispatch every message in the buffer.
    char* at = base;
    char* end = base + fill;
    M4OSA_ERR result = M4NO_ERROR;
    for (;;) {
        M4OSA_UInt32 left = drop_interleaved(s, at, static_cast<M4OSA_UInt32>(end - at));
        end = at + left;
        *end = '\0';
        if (left == 0 || (left < 4 && at[0] == '$')) {
            // Nothing, or the start of a frame header: kept for the next read.
            if (at != base) {
                std::memmove(base, at, left + 1);
            }
            s->receivedLength = left;
            s->reception = s->receptionBase;
            M4RTSP_Unlock(s);
            return result == M4NO_ERROR && drained ? M4WAR_NO_MORE_DATA : result;
        }
        if (header_end(at, end) == nullptr) {
            if (left + 1 >= s->receptionCapacity) {
                // A header block as long as the whole buffer never ends here.
                return end_session(s);
            }
            // A header block still coming (or cut by the end of a full buffer): kept at the
            // buffer's start until its end comes.
            if (at != base) {
                std::memmove(base, at, left + 1);
            }
            s->receivedLength = left;
            s->reception = s->receptionBase;
            M4RTSP_Unlock(s);
            return drained ? M4WAR_NO_MORE_DATA : M4NO_ERROR;
        }
        // The message read alone: the one after it is hidden behind a NUL until its turn.
        char* next = message_end(at, end);
        const char saved = *next;
        *next = '\0';
        s->reception = reinterpret_cast<M4OSA_Char*>(at);
        s->receivedLength = static_cast<M4OSA_UInt32>(next - at);
        s->nextMessage = nullptr;
        const bool answer = std::strncmp(at, "RTSP/1.0", 8) == 0;
        if (answer) {
            if (MiniParsingResponse(s) != M4NO_ERROR) {
                return end_session(s);
            }
            const M4OSA_UInt32 cls = s->messageClass;
            M4RTSP_CommandHandler* h = M4RTSP_FindHandler(s, s->answerCSeq);
            if (cls == M4RTSP_kClassSuccess || cls == M4RTSP_kClassRedirection) {
                s->receptionFree = M4OSA_FALSE;
                const bool waiting = s->syncWait;
                M4RTSP_Unlock(s);
                if (waiting) {
                    (void)post(s);
                }
                if (h == nullptr) {
                    // Held for the caller that waits, or until the next request is sent.
                    return M4WAR_RTSP_HANDLED;
                }
                (void)h->callback(s);
            } else if (cls == M4RTSP_kClassError) {
                s->receivedLength = 0;
                const bool waiting = s->syncWait;
                M4RTSP_Unlock(s);
                // Only a caller that waits is woken: a post nobody takes would end the next
                // synchronous wait before its answer came.
                if (waiting) {
                    (void)post(s);
                }
                if (h != nullptr) {
                    (void)h->callback(s);
                }
            } else {
                s->receivedLength = 0;
                M4RTSP_Unlock(s);
                if (h != nullptr) {
                    (void)h->callback(s);
                }
            }
            if (cls == M4RTSP_kClassSuccess || cls == M4RTSP_kClassRedirection
                || cls == M4RTSP_kClassError) {
                result = M4WAR_RTSP_HANDLED;
            }
        } else {
            M4OSA_ERR replied = M4NO_ERROR;
            if (MiniParsingRequest(s) == M4NO_ERROR) {
                switch (s->messageClass) {
                case M4RTSP_kClassRedirect:
                    replied = M4RTSP_ReplyToRedirectRequest(s);
                    break;
                case M4RTSP_kClassGetParameter:
                    replied = M4RTSP_ReplyToGetParameterRequest(s);
                    break;
                case M4RTSP_kClassSetParameter:
                    replied = M4RTSP_ReplyToSetParameterRequest(s);
                    break;
                case M4RTSP_kClassEndOfStream:
                    replied = M4RTSP_ReplyToEndOfStreamRequest(s);
                    break;
                case M4RTSP_kClassOptions:
                    replied = M4RTSP_ReplyToOptionsRequest(s);
                    break;
                default:
                    break;
                }
            } else {
                // Not a message this client reads: the rest of the buffer goes with it.
                next = end;
            }
            s->receivedLength = 0;
            M4RTSP_Unlock(s);
            if (replied != M4NO_ERROR) {
                M4RTSP_Lock(s);
                s->reception = s->receptionBase;
                M4RTSP_Unlock(s);
                return replied;
            }
        }
        M4RTSP_Lock(s);
        *next = saved;
        if (next >= end || !s->receptionFree) {
            s->nextMessage = nullptr;
            s->reception = s->receptionBase;
            if (s->receptionFree) {
                s->receivedLength = 0;
            }
            M4RTSP_Unlock(s);
            return result;
        }
        at = next;
    }
}

M4OSA_ERR ResolveRedirectUrl(M4OSA_Char** url, const M4OSA_Char* target)
{
    if (url == nullptr || target == nullptr) {
        return M4ERR_PARAMETER;
    }
    const char* t = reinterpret_cast<const char*>(target);
    if (std::strncmp(t, "rtsp://", 7) == 0) {
        const size_t n = std::strlen(t);
        auto* copy = static_cast<M4OSA_Char*>(
            M4OSA_malloc(static_cast<M4OSA_UInt32>(n + 1), 0x13, "ResolveRedirectUrl : *url"));
        if (copy == nullptr) {
            return M4ERR_ALLOC;
        }
        std::memcpy(copy, t, n + 1);
        M4OSA_free(*url);
        *url = copy;
        return M4NO_ERROR;
    }
    if (*url == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4TOOL_URI* uri = nullptr;
    M4OSA_ERR err = M4TOOL_URICreate(&uri);
    if (err != M4NO_ERROR) {
        return err == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_PARAMETER;
    }
    M4OSA_Char* encoded = nullptr;
    err = M4TOOL_URIDecode(uri, *url);
    if (err == M4NO_ERROR) {
        err = M4TOOL_URISetOption(uri, M4TOOL_kURISetHost, const_cast<M4OSA_Char*>(target));
    }
    if (err == M4NO_ERROR) {
        err = M4TOOL_URIEncode(uri, &encoded);
    }
    M4OSA_Char* copy = nullptr;
    if (err == M4NO_ERROR) {
        const size_t n = std::strlen(reinterpret_cast<const char*>(encoded));
        copy = static_cast<M4OSA_Char*>(
            M4OSA_malloc(static_cast<M4OSA_UInt32>(n + 1), 0x13, "ResolveRedirectUrl : *url"));
        if (copy == nullptr) {
            err = M4ERR_ALLOC;
        } else {
            std::memcpy(copy, encoded, n + 1);
        }
    } else if (err != M4ERR_ALLOC) {
        err = M4ERR_PARAMETER;
    }
    (void)M4TOOL_URIDestroy(uri);
    if (err != M4NO_ERROR) {
        return err;
    }
    M4OSA_free(*url);
    *url = copy;
    return M4NO_ERROR;
}

M4OSA_ERR M4RTSP_ReplyToRedirectRequest(M4RTSP_Context* s)
{
    M4OSA_Bool sessionHeader = M4OSA_FALSE;
    if (M4RTSP_DecomposeRedirectRequest(s, &sessionHeader) != M4NO_ERROR
        || s->redirectLocation == nullptr) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    M4OSA_ERR err = ResolveRedirectUrl(&s->url, s->redirectLocation);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (s->redirectCallback != nullptr) {
        M4OSA_UInt32 range[2] = {s->redirectRangeStart, s->redirectRangeEnd};
        s->redirectCallback(s->redirectUserData, s->url, range);
    }
    err = M4RTSP_ComposeRedirectResponse(s, sessionHeader);
    if (err != M4NO_ERROR) {
        return err;
    }
    err = M4RTSP_SendRTSPmessage(s, s->answer);
    s->receptionFree = M4OSA_TRUE;
    return err;
}

M4OSA_ERR M4RTSP_ReplyToGetParameterRequest(M4RTSP_Context* s)
{
    M4OSA_Char* body = nullptr;
    if (M4RTSP_DecomposeGetParameterRequest(s, &body) != M4NO_ERROR) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    M4OSA_Char* answerBody = nullptr;
    if (s->getParameterCallback != nullptr) {
        s->getParameterCallback(s->getParameterUserData, body, &answerBody);
    }
    if (body != nullptr && body == s->getParameterBody) {
        s->getParameterBody = nullptr;
    }
    M4OSA_free(body);
    M4OSA_ERR err = M4RTSP_ComposeGetParameterResponse(s, answerBody);
    if (err == M4NO_ERROR) {
        err = M4RTSP_SendRTSPmessage(s, s->answer);
    }
    if (err != M4NO_ERROR) {
        s->receptionFree = M4OSA_TRUE;
    }
    return err;
}

M4OSA_ERR M4RTSP_ReplyToSetParameterRequest(M4RTSP_Context* s)
{
    // Its CSeq is the one echoed.
    if (M4RTSP_DecomposeOptionsRequest(s) != M4NO_ERROR) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    M4OSA_ERR err = M4RTSP_ComposeSetParameterResponse(s);
    if (err == M4NO_ERROR) {
        err = M4RTSP_SendRTSPmessage(s, s->answer);
    }
    if (err != M4NO_ERROR) {
        s->receptionFree = M4OSA_TRUE;
    }
    return err;
}

M4OSA_ERR M4RTSP_ReplyToEndOfStreamRequest(M4RTSP_Context*) { return M4NO_ERROR; }

M4OSA_ERR M4RTSP_ReplyToOptionsRequest(M4RTSP_Context* s)
{
    if (M4RTSP_DecomposeOptionsRequest(s) != M4NO_ERROR) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    M4OSA_ERR err = M4RTSP_ComposeOptionsResponse(s);
    if (err == M4NO_ERROR) {
        err = M4RTSP_SendRTSPmessage(s, s->answer);
    }
    if (err != M4NO_ERROR) {
        s->receptionFree = M4OSA_TRUE;
    }
    return err;
}
