// The reception layer of a streaming session: the demultiplexer (the stack's copy of the
// network function table and its reactor) and the reception thread that runs reactor steps and
// every socket read callback. Other threads change the registered handlers through a one-slot
// command that the reception thread applies.
#ifndef M4STACK_RECEPTION_H
#define M4STACK_RECEPTION_H

#include "M4REAC_Reactor.h"

struct M4STACK_Demux {
    M4STACK_NetFunctions net;
    M4REAC_Context* reactor;
};

[[nodiscard]] M4OSA_ERR M4STACK_demuxOpen(M4STACK_Demux* demux, const M4STACK_NetFunctions* net);
const M4STACK_NetFunctions* M4STACK_demuxGetNetFunction(M4STACK_Demux* demux);
[[nodiscard]] M4OSA_ERR M4STACK_demuxAddSocketHandler(
    M4STACK_Demux* demux, M4STACK_SocketHandler* handler);
[[nodiscard]] M4OSA_ERR M4STACK_demuxRemoveSocketHandler(
    M4STACK_Demux* demux, M4STACK_SocketHandler* handler);
[[nodiscard]] M4OSA_ERR M4STACK_demuxStep(M4STACK_Demux* demux, M4OSA_Int32 timeoutMs,
    M4STACK_SocketHandler** handlersOut, M4OSA_ERR* codesOut);
[[nodiscard]] M4OSA_ERR M4STACK_demuxStop(M4STACK_Demux* demux);
[[nodiscard]] M4OSA_ERR M4STACK_demuxClose(M4STACK_Demux* demux);

// Called on the reception thread when it ends (asked to, or because a socket failed).
typedef M4OSA_Void (*M4STACK_ReceptionStopFct)(M4OSA_Context context);

#define M4STACK_kCommandAdd 0u
#define M4STACK_kCommandRemove 1u
#define M4STACK_kCommandNone 2u

struct M4STACK_Reception {
    M4OSA_UInt32 command;
    M4STACK_SocketHandler* commandHandler;
    M4OSA_Context commandPosted;
    M4OSA_Context commandDone;
    M4STACK_ReceptionStopFct stopCallback;
    M4OSA_Context stopContext;
    M4OSA_UInt32 handlerCount;
    M4STACK_Demux demux;
    M4OSA_Context thread;
    volatile M4OSA_Bool stopFlag;
    M4OSA_Int32 priority;
};

[[nodiscard]] M4OSA_ERR M4STACK_receptionOpen(
    M4STACK_Reception* reception, const M4STACK_NetFunctions* net);
const M4STACK_NetFunctions* M4STACK_receptionGetNetFunction(M4STACK_Reception* reception);
[[nodiscard]] M4OSA_ERR M4STACK_receptionSetPriority(
    M4STACK_Reception* reception, M4OSA_Int32 level);
void M4STACK_receptionSetStopCallback(
    M4STACK_Reception* reception, M4STACK_ReceptionStopFct callback, M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4STACK_receptionStart(M4STACK_Reception* reception);
// Returns once the reception thread has applied the change (at once when it is not running).
[[nodiscard]] M4OSA_ERR M4STACK_receptionAddSocketHandler(
    M4STACK_Reception* reception, M4STACK_SocketHandler* handler);
[[nodiscard]] M4OSA_ERR M4STACK_receptionRemoveSocketHandler(
    M4STACK_Reception* reception, M4STACK_SocketHandler* handler);
[[nodiscard]] M4OSA_ERR M4STACK_receptionStop(M4STACK_Reception* reception);
[[nodiscard]] M4OSA_ERR M4STACK_receptionClose(M4STACK_Reception* reception);
// The thread's step function and the routine run when the thread ends.
M4OSA_ERR M4STACK_receptionForEverDo(M4OSA_Void* reception);
M4OSA_ERR M4STACK_receptionStopCallback(M4STACK_Reception* reception);

#endif
