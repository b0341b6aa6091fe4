// The AT command channels of the modem, one per DLC: a reader thread per channel splits the
// modem's output into lines and sorts them into final responses, answer lines of the command in
// progress and unsolicited lines; handler threads send one command at a time per channel and
// wait for its answer, with a time-out chosen from the command text.
#ifndef ZJX_RIL_AT_CHANNEL_H
#define ZJX_RIL_AT_CHANNEL_H

#include "at_response.h"
#include "zjx/base/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_AT_RESPONSE 8192 // read buffer of one channel, plus a terminating byte
#define MAX_AT_COMMAND 1024  // longest command text that is written

// Called for every unsolicited line; sms_pdu is the PDU line of an SMS indication, else null.
typedef void (*ATUnsolHandler)(const char* line, const char* sms_pdu, int dlc);
typedef void (*ATChannelCallback)(int dlc);
// Receives the restart request after repeated time-outs (cause 1 = AT command time-out).
typedef void (*ATResetRequestHandler)(int cause, int dlc);

// Allocates the channel records for the DLC count. 0, or -1 when memory or the count is refused
// (also while a reader of an earlier allocation still runs).
[[nodiscard]] int InitAtChannelsTlsData(int dlcCount);

// Opens the channel on an opened device and starts its reader thread. 0 or -1.
[[nodiscard]] int at_open(int dlc, int fd, ATUnsolHandler handler);
// Closes the descriptor and wakes a waiting sender with AT_ERROR_CHANNEL_CLOSED.
void at_close(int dlc);
// "ATE0Q0V1" up to 8 times with a 250 ms time-out. 0 or an AtChannelError.
[[nodiscard]] int at_handshake(int dlc);

// Senders: 0 when a final response arrived (test p_outResponse->success), else an
// AtChannelError. p_outResponse may be null when the caller does not want the result, except
// for at_send_command_no_resp. A result handed back is freed with at_response_free.
[[nodiscard]] int at_send_command(int dlc, const char* command, AtCmdResult** p_outResponse);
[[nodiscard]] int at_send_command_numeric(
    int dlc, const char* command, AtCmdResult** p_outResponse);
[[nodiscard]] int at_send_command_singleline(
    int dlc, const char* command, const char* responsePrefix, AtCmdResult** p_outResponse);
[[nodiscard]] int at_send_command_multiline(
    int dlc, const char* command, const char* responsePrefix, AtCmdResult** p_outResponse);
[[nodiscard]] int at_send_command_sms(int dlc, const char* command, const char* pdu,
    const char* responsePrefix, AtCmdResult** p_outResponse);
[[nodiscard]] int at_send_command_no_resp(
    int dlc, const char* command, AtCmdResult** p_outResponse);

void at_set_on_timeout(int dlc, ATChannelCallback onTimeout);
void at_set_on_reader_closed(int dlc, ATChannelCallback onClose);
// Where three time-outs in a row on one DLC are escalated, once per process (the recovery
// module registers its reset request handler here at start-up).
void at_set_on_cp_reset_request(ATResetRequestHandler handler);

// Stops the reader through its control pipe and waits up to 500 ms for it. 0 or -1.
[[nodiscard]] int wakeupReadLooperOnRecovery(int dlc);

// Writes text and "\r" to any descriptor: 0, -1 on a write error, -3 for a negative descriptor.
[[nodiscard]] ZJX_EXPORT int ext_writeline(int fd, const char* text);

// The time-out in milliseconds for a command text.
int commandTimeoutFor(const char* command);

// Time-outs since data was last read on the DLC, and in total. -1 for an invalid DLC.
[[nodiscard]] int at_get_timeout_counts(int dlc, uint8_t* present, uint16_t* total);

#ifdef __cplusplus
}
#endif

#endif
