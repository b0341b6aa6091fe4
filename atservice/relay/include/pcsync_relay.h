// PC-sync relay: on the PC's request the AT service hands the serial port to two threads that
// pass the PC's bytes into the command FIFO and the application's bytes from the answer FIFO
// back to the PC, after one exchange of fixed control words (`PcSyncFifoWord`).
#ifndef ZJX_ATSERVICE_PCSYNC_RELAY_H
#define ZJX_ATSERVICE_PCSYNC_RELAY_H

#include "pcsync_fifo.h"

// Starts a relay for mode 2 (object exchange) or 3 (mass storage): sets the mode and starts
// the up and down threads. 0, or -errno when a thread could not be started (mode back to 1).
[[nodiscard]] int pcsync_relay_start(int mode);

#endif
