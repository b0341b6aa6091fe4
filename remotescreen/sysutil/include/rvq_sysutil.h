// libzjrvq-sysutil: what the remote-screen core and zjrvqd need of the platform. One-way local
// datagram sockets addressed by path, a one-shot signal between threads, real-time threads
// and the virtual key device made through uinput. Logs go to the tag "RVQ_NDK".
#pragma once

#include "zjx/base/export.h"

#include <cstdint>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

extern "C" {

// Sender: the target path is the caller's string, not a copy.
struct rvq_ipc_tx {
    int fd; // raw: a field of this C record, closed by rvq_ipc_tx_terminate
    const char* path;
    sockaddr_un addr;
    socklen_t addr_len;
};

struct rvq_ipc_rx {
    int fd; // raw: a field of this C record, closed by rvq_ipc_rx_terminate
    sockaddr_un addr;
    sockaddr_un from;
    socklen_t from_len;
};

struct rvq_signal {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint32_t triggered;
};

typedef void* (*rvq_thread_fn)(void* argument);

ZJX_EXPORT void rvq_thread_create_priority(
    pthread_t* thread, int priority, rvq_thread_fn function, void* argument);

ZJX_EXPORT void rvq_ipc_tx_create(rvq_ipc_tx* tx, const char* path);
[[nodiscard]] ZJX_EXPORT ssize_t rvq_ipc_tx_write(rvq_ipc_tx* tx, const void* data, size_t length);
[[nodiscard]] ZJX_EXPORT ssize_t rvq_ipc_tx_write_nonblock(
    rvq_ipc_tx* tx, const void* data, size_t length);
[[nodiscard]] ZJX_EXPORT ssize_t rvq_ipc_tx_write_byte(rvq_ipc_tx* tx, uint8_t value);
ZJX_EXPORT void rvq_ipc_tx_terminate(rvq_ipc_tx* tx);

[[nodiscard]] ZJX_EXPORT int rvq_ipc_rx_create(rvq_ipc_rx* rx, const char* path);
[[nodiscard]] ZJX_EXPORT ssize_t rvq_ipc_rx_read(rvq_ipc_rx* rx, void* buffer, size_t size);
[[nodiscard]] ZJX_EXPORT ssize_t rvq_ipc_rx_read_nonblock(
    rvq_ipc_rx* rx, void* buffer, size_t size);
ZJX_EXPORT void rvq_ipc_rx_set_nonblock(rvq_ipc_rx* rx);
ZJX_EXPORT void rvq_ipc_rx_terminate(rvq_ipc_rx* rx);

[[nodiscard]] ZJX_EXPORT int rvq_signal_create(rvq_signal* signal);
ZJX_EXPORT void rvq_signal_trig(rvq_signal* signal);
ZJX_EXPORT void rvq_signal_wait(rvq_signal* signal);
ZJX_EXPORT void rvq_signal_timewait(rvq_signal* signal, uint32_t milliseconds);
ZJX_EXPORT void rvq_signal_terminate(rvq_signal* signal);

[[nodiscard]] ZJX_EXPORT int rvq_sysutil_key_init(void);
ZJX_EXPORT void rvq_sysutil_key_send(uint16_t type, uint16_t code, int32_t value);
ZJX_EXPORT void rvq_sysutil_key_terminate(void);

} // extern "C"

// The phone's key event record as the kernel reads it from uinput on the phone: a zero time
// stamp (two 32-bit words), 16-bit type, 16-bit code, 32-bit value, little-endian.
constexpr size_t RVQ_INPUT_EVENT_SIZE = 16;
// The kernel's uinput device record.
constexpr size_t RVQ_UINPUT_DEV_SIZE = 1116;
