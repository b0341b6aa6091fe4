// The socket reactor: registered handlers in growing tables, one wait per step over all their
// sockets and the reactor's own wake-up socket, each readable socket read (up to a bound per
// step) before the next.
#include "M4REAC_Reactor.h"

#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kReactorCore = 0xC1;
constexpr M4OSA_UInt32 kReactorTag = 193;
constexpr M4OSA_UInt32 kGrowth = 5;
constexpr char kUnlock[] = "Unlock"; // sent with its NUL: 7 bytes
// Reads of one socket in one step. A peer that keeps its socket readable for ever must not hold
// the step (and the stop that is only seen between steps): what is left is read at the next
// step, whose wait returns at once.
constexpr M4OSA_UInt32 kMaxReadsPerStep = 64;

} // namespace

struct M4REAC_Context {
    M4OSA_UInt32 tag;
    M4OSA_UInt32 count;
    M4OSA_UInt32 capacity;
    void* tables;                     // one allocation holding the four arrays below
    M4STACK_SocketHandler** handlers; // capacity entries
    M4STACK_SocketHandle* sockets;    // capacity + 1: [0] the wake-up socket, [i + 1] handler i
    M4OSA_UInt32* wanted;             // capacity + 1
    M4OSA_UInt32* errors;             // capacity + 1
    M4OSA_UInt32 state;
    M4STACK_NetFunctions net;
};

namespace {

// Lays the four arrays of a reactor of the given capacity out in one block.
void* allocate_tables(M4OSA_UInt32 capacity, const char* label, M4STACK_SocketHandler*** handlers,
    M4STACK_SocketHandle** sockets, M4OSA_UInt32** wanted, M4OSA_UInt32** errors)
{
    const M4OSA_UInt32 bytes
        = capacity * sizeof(M4STACK_SocketHandler*) + 3 * (capacity + 1) * sizeof(M4OSA_UInt32);
    auto* block = static_cast<M4OSA_UInt8*>(M4OSA_malloc(bytes, kReactorCore, label));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, bytes);
    *handlers = reinterpret_cast<M4STACK_SocketHandler**>(block);
    auto* words
        = reinterpret_cast<M4OSA_UInt32*>(block + capacity * sizeof(M4STACK_SocketHandler*));
    *sockets = words;
    *wanted = words + (capacity + 1);
    *errors = words + 2 * (capacity + 1);
    return block;
}

} // namespace

M4OSA_ERR M4REAC_open(M4REAC_Context** reactor, const M4STACK_NetFunctions* net)
{
    if (reactor == nullptr || net == nullptr) {
        return M4ERR_PARAMETER;
    }
    *reactor = nullptr;
    auto* r = static_cast<M4REAC_Context*>(
        M4OSA_malloc(sizeof(M4REAC_Context), kReactorCore, "M4REAC_open: reactor context"));
    if (r == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(r, 0, sizeof *r);
    r->tables = allocate_tables(
        kGrowth, "M4REAC_open: reactor tables", &r->handlers, &r->sockets, &r->wanted, &r->errors);
    if (r->tables == nullptr) {
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    r->tag = kReactorTag;
    r->capacity = kGrowth;
    r->state = M4REAC_kStateIdle;
    r->net = *net;

    // The wake-up socket sends to itself. It is bound to a free loop-back port (port 0) rather
    // than a fixed one, so that reactors of several sessions never steal each other's wake-ups;
    // a datagram socket whose two addresses are the same sends to its own bound address.
    M4STACK_NetAddress self{};
    self.address[0] = 127;
    self.address[3] = 1;
    self.port = 0;
    M4STACK_NetAddress peer = self;
    const M4OSA_ERR err = r->net.socketOpen(&r->sockets[0], &self, M4STACK_kSocketDatagram, &peer);
    if (err != M4NO_ERROR) {
        M4OSA_free(r->tables);
        M4OSA_free(r);
        return err == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_CONTEXT_FAILED;
    }
    *reactor = r;
    return M4NO_ERROR;
}

M4OSA_ERR M4REAC_addSocketHandler(M4REAC_Context* r, M4STACK_SocketHandler* handler)
{
    if (r == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (r->count == r->capacity) {
        const M4OSA_UInt32 capacity = r->capacity + kGrowth;
        M4STACK_SocketHandler** handlers = nullptr;
        M4STACK_SocketHandle* sockets = nullptr;
        M4OSA_UInt32* wanted = nullptr;
        M4OSA_UInt32* errors = nullptr;
        void* tables = allocate_tables(capacity, "M4REAC_addSocketHandler: reactor tables",
            &handlers, &sockets, &wanted, &errors);
        if (tables == nullptr) {
            return M4ERR_ALLOC;
        }
        std::memcpy(handlers, r->handlers, r->count * sizeof *handlers);
        std::memcpy(sockets, r->sockets, (r->count + 1) * sizeof *sockets);
        M4OSA_free(r->tables);
        r->tables = tables;
        r->handlers = handlers;
        r->sockets = sockets;
        r->wanted = wanted;
        r->errors = errors;
        r->capacity = capacity;
    }
    r->handlers[r->count] = handler;
    r->sockets[r->count + 1] = handler->socket;
    r->count++;
    return M4NO_ERROR;
}

M4OSA_Bool M4REAC_isSocketHandlerPresent(
    M4REAC_Context* r, const M4STACK_SocketHandler* handler, M4OSA_UInt32* position)
{
    if (r == nullptr || handler == nullptr) {
        return M4OSA_FALSE;
    }
    for (M4OSA_UInt32 i = 0; i < r->count; i++) {
        if (r->sockets[i + 1] == handler->socket) {
            if (position != nullptr) {
                *position = i;
            }
            return M4OSA_TRUE;
        }
    }
    return M4OSA_FALSE;
}

M4OSA_ERR M4REAC_removeSocketHandler(M4REAC_Context* r, M4STACK_SocketHandler* handler)
{
    M4OSA_UInt32 at = 0;
    if (!M4REAC_isSocketHandlerPresent(r, handler, &at)) {
        return M4ERR_PARAMETER;
    }
    for (M4OSA_UInt32 i = at; i + 1 < r->count; i++) {
        r->handlers[i] = r->handlers[i + 1];
        r->sockets[i + 1] = r->sockets[i + 2];
    }
    r->handlers[r->count - 1] = nullptr;
    r->sockets[r->count] = 0;
    r->count--;
    return M4NO_ERROR;
}

M4OSA_ERR M4REAC_step(M4REAC_Context* r, M4OSA_Int32 timeoutMs, M4STACK_SocketHandler** handlersOut,
    M4OSA_ERR* codesOut)
{
    if (r == nullptr || r->tag != kReactorTag) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 count = r->count;
    r->state = M4REAC_kStateStepping;
    for (M4OSA_UInt32 i = 0; i <= count; i++) {
        r->wanted[i] = M4STACK_kWaitReadable;
        r->errors[i] = 0;
    }
    M4OSA_UInt32 reported = 0;
    auto finish = [&](M4OSA_ERR result) {
        if (handlersOut != nullptr && codesOut != nullptr) {
            for (M4OSA_UInt32 i = reported; i < count; i++) {
                handlersOut[i] = nullptr;
                codesOut[i] = 0;
            }
        }
        r->state = M4REAC_kStateIdle;
        return result;
    };

    const M4OSA_ERR waited
        = r->net.socketWait(count + 1, r->sockets, timeoutMs, r->wanted, r->errors);
    if (waited != M4NO_ERROR) {
        if (waited == M4WAR_NET_TIME_OUT || waited == M4WAR_NO_MORE_DATA) {
            for (M4OSA_UInt32 i = 1; i <= count; i++) {
                if ((r->errors[i] & M4STACK_kWaitError) != 0) {
                    return finish(M4ERR_NET_SOCKET);
                }
            }
            return finish(M4NO_ERROR);
        }
        return finish(M4ERR_BAD_CONTEXT);
    }

    if ((r->wanted[0] & M4STACK_kWaitReadable) != 0) {
        M4OSA_UInt8 word[10] = {};
        M4OSA_UInt32 length = sizeof word;
        if (r->net.socketReceive(r->sockets[0], word, &length) == M4NO_ERROR
            && length == sizeof kUnlock && std::memcmp(word, kUnlock, sizeof kUnlock) == 0) {
            return finish(M4WAR_REAC_STOPPED);
        }
    }

    M4OSA_ERR result = M4NO_ERROR;
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        M4STACK_SocketHandler* h = r->handlers[i];
        if ((r->wanted[i + 1] & M4STACK_kWaitReadable) != 0 && h->read != nullptr) {
            M4OSA_ERR code = M4NO_ERROR;
            M4OSA_UInt32 reads = 0;
            do {
                code = h->read(h->context);
            } while (code == M4NO_ERROR && ++reads < kMaxReadsPerStep);
            if (code != M4WAR_NO_MORE_DATA && code != M4NO_ERROR) {
                if (handlersOut != nullptr && codesOut != nullptr) {
                    handlersOut[reported] = h;
                    codesOut[reported] = code;
                    reported++;
                }
                if (code == M4ERR_NET_SOCKET) {
                    result = M4ERR_NET_SOCKET;
                }
            }
        }
        if (((r->wanted[i + 1] | r->errors[i + 1]) & M4STACK_kWaitError) != 0) {
            return finish(M4ERR_NET_SOCKET);
        }
    }
    return finish(result);
}

M4OSA_ERR M4REAC_stop(M4REAC_Context* r)
{
    if (r == nullptr || r->tag != kReactorTag) {
        return M4ERR_PARAMETER;
    }
    if (r->net.socketSend(
            r->sockets[0], reinterpret_cast<const M4OSA_UInt8*>(kUnlock), sizeof kUnlock)
        != M4NO_ERROR) {
        return M4ERR_BAD_CONTEXT;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4REAC_close(M4REAC_Context* r)
{
    if (r == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (r->tag == kReactorTag && r->sockets[0] != 0) {
        // Closing is best effort: the reactor is gone whatever the table says.
        (void)r->net.socketClose(r->sockets[0]);
    }
    M4OSA_free(r->tables);
    M4OSA_free(r);
    return M4NO_ERROR;
}

// reach-kept: the reactor's state query; nothing in the system asks it
M4OSA_ERR M4REAC_getState(M4REAC_Context* r, M4OSA_UInt32* state)
{
    if (r == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    *state = r->state;
    return M4NO_ERROR;
}
