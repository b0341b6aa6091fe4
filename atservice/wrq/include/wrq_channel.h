// The test tool's command channel `AT+WRQ`: a Base64 request record behind "=", dispatched on
// its sub-command byte; the answer is the echo of the line, the sub-command's payload (as a
// rule the Base64 of a reply record) and the final OK. Also the forwarding of the kernel's
// key/touch test-log records to the PC, which runs on its own thread once a mask is set.
#ifndef ZJX_ATSERVICE_WRQ_CHANNEL_H
#define ZJX_ATSERVICE_WRQ_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t WRQ_RECORD_CLASS = 0xF0;
constexpr uint8_t WRQ_LOG_RECORD_SUBCOMMAND = 0x08;
constexpr size_t WRQ_REQUEST_MAX = 4096;
constexpr const char WRQ_LOG_DEVICE[] = "/dev/wrq_uvd_log";
constexpr unsigned long WRQ_LOG_SET_MASK = 0x40046c00;
constexpr unsigned long WRQ_LOG_WAIT_EVENT = 0x80046c01;

// A sub-command handler: writes its payload text and returns its length (negative: failure).
using wrq_handler = int (*)(const uint8_t* request, size_t length, std::string* payload);

// Serves one received line: 0 when served, -1 when the line lacks its line end.
[[nodiscard]] int handle_wrq_command(const char* line);

// Decodes and dispatches; returns "OK" (payload_length set) or "ERROR".
const char* parse_wrq_command(const char* line, std::string* payload, int* payload_length);

// The 88-byte identity record of sub-command 0x20.
std::vector<uint8_t> wrq_identity_record();

// One kernel log-event record (five 32-bit words) as sent to the PC (23, 27 or 13 bytes).
struct wrq_log_event {
    uint32_t id; // 1 key, 2 touch
    uint32_t time;
    uint32_t a;
    uint32_t b;
    uint32_t c;
};
std::vector<uint8_t> wrq_log_record(const wrq_log_event& event);

// Sub-command 0x07: sets the kernel's logging mask and starts or stops the forwarding.
[[nodiscard]] int ats_wrq_logging_mask_req_proc(
    const uint8_t* request, size_t length, std::string* payload);

// Stops the forwarding thread if it runs (also used at tear-down in tests).
void wrq_stop_log_forwarding();

// Error line "[function:line] ERROR: message" on standard output.
void wrq_log_error(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define WRQ_ERROR(...) wrq_log_error(__func__, __LINE__, __VA_ARGS__)

// Out of memory anywhere in the channel: "Insufficient memory" and exit status 1.
[[noreturn]] void wrq_out_of_memory();

// Little-endian writers for reply records.
void wrq_put16(std::vector<uint8_t>* record, uint16_t value);
void wrq_put32(std::vector<uint8_t>* record, uint32_t value);

// Base64 of a reply record into the payload; returns the payload length.
int wrq_encode_reply(const uint8_t* record, size_t length, std::string* payload);

#endif
