// The socket reactor of a streaming session: one wait over every registered socket through the
// network function table, then each readable socket drained by its handler. A datagram on the
// reactor's own loop-back socket wakes a waiting step from another thread.
#ifndef M4REAC_REACTOR_H
#define M4REAC_REACTOR_H

#include "M4STACK_Net.h"

// A step ended by a stop request (component 0xC1).
#define M4WAR_REAC_STOPPED ((M4OSA_ERR)0x80C10001)
#define M4REAC_kStateIdle 0u
#define M4REAC_kStateStepping 512u

struct M4REAC_Context;

[[nodiscard]] M4OSA_ERR M4REAC_open(M4REAC_Context** reactor, const M4STACK_NetFunctions* net);
[[nodiscard]] M4OSA_ERR M4REAC_addSocketHandler(
    M4REAC_Context* reactor, M4STACK_SocketHandler* handler);
// M4ERR_PARAMETER when no handler of that socket is registered.
[[nodiscard]] M4OSA_ERR M4REAC_removeSocketHandler(
    M4REAC_Context* reactor, M4STACK_SocketHandler* handler);
// 1 when a handler of the same socket is registered (its index in position, which may be
// null), else 0.
M4OSA_Bool M4REAC_isSocketHandlerPresent(
    M4REAC_Context* reactor, const M4STACK_SocketHandler* handler, M4OSA_UInt32* position);
// One wait and the handlers of the readable sockets. The optional output arrays (room for the
// handler count) receive the handlers that reported and their codes. 0, M4ERR_NET_SOCKET,
// M4WAR_REAC_STOPPED or M4ERR_BAD_CONTEXT.
[[nodiscard]] M4OSA_ERR M4REAC_step(M4REAC_Context* reactor, M4OSA_Int32 timeoutMs,
    M4STACK_SocketHandler** handlersOut, M4OSA_ERR* codesOut);
// Wakes a step running on another thread.
[[nodiscard]] M4OSA_ERR M4REAC_stop(M4REAC_Context* reactor);
[[nodiscard]] M4OSA_ERR M4REAC_close(M4REAC_Context* reactor);
[[nodiscard]] M4OSA_ERR M4REAC_getState(M4REAC_Context* reactor, M4OSA_UInt32* state);

#endif
