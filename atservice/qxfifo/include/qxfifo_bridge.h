// The PC-sync application's end of the two FIFOs: control words of the AT service become
// small private OBEX requests for the application, and the application's OBEX answers to
// them become control words for the daemon; all other bytes pass unchanged.
#ifndef ZJX_ATSERVICE_QXFIFO_BRIDGE_H
#define ZJX_ATSERVICE_QXFIFO_BRIDGE_H

#include <cstddef>
#include <cstdint>

enum qxfifo_state {
    QXFIFO_RELAYING = 0,
    QXFIFO_AWAIT_OBEX_ANSWER = 1,
    QXFIFO_AWAIT_UMS_ANSWER = 2,
    QXFIFO_PORT_FAILED = 3,
};

// Events of the control request handed to the application.
enum qxfifo_event : uint8_t {
    QXFIFO_OBEX_REQUESTED = 1,
    QXFIFO_OBEX_STOPPED = 2,
    QXFIFO_UMS_REQUESTED = 3,
    QXFIFO_UMS_STOPPED = 4,
};

constexpr size_t QXFIFO_CONTROL_REQUEST_BYTES = 7;

// The 7-byte control request: 9F, length 0007 (big-endian), BD 01, BE event.
void qxfifo_control_request(uint8_t event, uint8_t out[QXFIFO_CONTROL_REQUEST_BYTES]);

// Creates and opens both FIFOs (failures are logged); always 0.
int qxfifo_initialize();

// Reads at most count bytes from the command FIFO into bytes; returns what the application
// gets (7 for a control request, else the bytes read, negative on a read error).
[[nodiscard]] int qxfifo_read(uint8_t* bytes, int count);

// Passes the application's bytes (or the control word they answer) to the answer FIFO.
void qxfifo_write(const uint8_t* bytes, int count);

// The application closed its session: "obex-stop" to the daemon.
void qxfifo_disconnected();

// Wakes a blocked reader with one zero byte and closes both FIFOs.
void qxfifo_finalize();

#endif
