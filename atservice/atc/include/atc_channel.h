// The AT command layer of the AT client library: one channel per process on one serial
// device, a reader thread that sorts the device's lines into the answer of the command that
// waits, and senders that each block until their command's final response. Results are the
// radio layer's AtCmdResult records (freed with at_response_free).
#ifndef ZJX_ATC_CHANNEL_H
#define ZJX_ATC_CHANNEL_H

#include "at_response.h"

#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kept by at_open but never called: lines outside a command are dropped.
typedef void (*ATUnsolHandler)(const char* line, const char* sms_pdu, int channel);
// Called with the channel id.
typedef void (*ATChannelCallback)(int channel);

// Opens the channel on an opened device: the channel id 0, or -1. A channel still open is
// closed first. The descriptor belongs to the channel from then on (at_close closes it).
[[nodiscard]] ZJX_EXPORT int at_open(
    int fd, ATUnsolHandler handler, ATChannelCallback onTimeout, ATChannelCallback onReaderClosed);
// Closes the descriptor and wakes a waiting command, which returns AT_ERROR_CHANNEL_CLOSED.
ZJX_EXPORT void at_close(void);
// "ATE0Q0V1" up to 8 times with a 250 ms time-out: 0 or an AtChannelError.
[[nodiscard]] ZJX_EXPORT int at_handshake(void);

// 0 when a final response arrived (test p_outResponse->success), else an AtChannelError.
// Commands wait for their final response without a time-out; every line before it is an
// intermediate line, whatever the prefix. p_outResponse may be null.
[[nodiscard]] ZJX_EXPORT int at_send_command(const char* command, AtCmdResult** p_outResponse);
[[nodiscard]] ZJX_EXPORT int at_send_command_singleline(
    const char* command, const char* responsePrefix, AtCmdResult** p_outResponse);
[[nodiscard]] ZJX_EXPORT int at_send_command_numeric(
    const char* command, AtCmdResult** p_outResponse);
[[nodiscard]] ZJX_EXPORT int at_send_command_multiline(
    const char* command, const char* responsePrefix, AtCmdResult** p_outResponse);

// Writes the line and "\r" to the given descriptor: 0, -1 on a write error, -3 for fd < 0.
[[nodiscard]] ZJX_EXPORT int ext_writeline(int fd, const char* line);

// Logs len characters of data (the string length when len < 0); the prefix is not printed.
ZJX_EXPORT void AT_DUMP(const char* prefix, const char* data, int len);

#ifdef __cplusplus
}

// For tests and the demo (not exported): waits until no reader thread of this library runs
// any more; false after timeout_ms.
[[nodiscard]] bool atc_wait_readers_ended(int timeout_ms);
#endif

#endif
