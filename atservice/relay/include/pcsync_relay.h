// PC-sync relay: on the PC's request the AT service hands the serial port to two threads that
// pass the PC's bytes into the command FIFO and the application's bytes from the answer FIFO
// back to the PC, after one exchange of fixed control words (`PcSyncFifoWord`).
#ifndef ZJX_ATSERVICE_PCSYNC_RELAY_H
#define ZJX_ATSERVICE_PCSYNC_RELAY_H

#include "pcsync_fifo.h"

#include <chrono>

// How long the PC may take no byte of the application's while some wait for it. Past that the
// PC counts as stalled: the rest of the session's bytes toward it are dropped, so that the
// application, which cannot tell a slow PC from a gone one, is never held writing its FIFO
// (its "obex-stop" included) for longer.
constexpr std::chrono::milliseconds PCSYNC_PC_STALL = std::chrono::seconds(5);

// Starts a relay for mode 2 (object exchange) or 3 (mass storage): sets the mode, makes the
// port non-blocking for the relay's life and starts the up and down threads. pc_stall: the
// bound above, in protocol time. 0, or -errno when a thread could not be started (mode back
// to 1).
[[nodiscard]] int pcsync_relay_start(
    int mode, std::chrono::milliseconds pc_stall = PCSYNC_PC_STALL);

#endif
