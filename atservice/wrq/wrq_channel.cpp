// The `AT+WRQ` channel: line checks, decoding, the sub-command table, the fixed replies
// (geometry, identity, the reserved 0x22 reply), restarts, and the log-event forwarding that
// sends the kernel's key and touch records to the PC unsolicited.
#include "wrq_channel.h"

#include "zjx/base/base64.h"
#include "zjx/base/byte_order.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include "at_link.h"
#include "wrq_flex.h"
#include "wrq_input.h"
#include "wrq_screen.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

const char ERROR_PAYLOAD[] = "ERROR";

int reply_geometry(const uint8_t*, size_t, std::string* payload)
{
    static const uint8_t geometry[] = {0xF0, 0x00, 0x00, 0xE0, 0x01, 0x20, 0x03, 0x20};
    return wrq_encode_reply(geometry, sizeof(geometry), payload);
}

// 0x06, 0x10: a normal restart after a 6 s pause (1000 pauses of 6 ms).
int restart_normal(const uint8_t*, size_t, std::string*)
{
    sync();
    const int pause_ms = zjx::real_wait_ms(6);
    for (int i = 0; i < 1000; i++) {
        const timespec pause{pause_ms / 1000, (pause_ms % 1000) * 1000L * 1000L};
        nanosleep(&pause, nullptr);
    }
    at_restart_device("normal");
    return 0;
}

int refuse_log_class(const uint8_t*, size_t, std::string* payload)
{
    WRQ_ERROR("DO NOT CALLED: Not supported..");
    *payload = ERROR_PAYLOAD;
    return -1;
}

// 0x11: the tool's "not supported" download request still restarts into download mode.
int restart_download(const uint8_t*, size_t, std::string*)
{
    WRQ_ERROR("Not supported..");
    at_restart_device("download");
    return 0;
}

int reply_identity(const uint8_t*, size_t, std::string* payload)
{
    std::vector<uint8_t> record = wrq_identity_record();
    return wrq_encode_reply(record.data(), record.size(), payload);
}

int refuse_unsupported(const uint8_t*, size_t, std::string* payload)
{
    WRQ_ERROR("Not supported..");
    *payload = ERROR_PAYLOAD;
    return -1;
}

int reply_reserved(const uint8_t*, size_t, std::string* payload)
{
    static const uint8_t reply[] = {0xF0, 0x22, 0x00, 0x00, 0x00, 0x00};
    return wrq_encode_reply(reply, sizeof(reply), payload);
}

struct subcommand_row {
    uint8_t subcommand;
    wrq_handler handle;
};

const subcommand_row subcommand_table[] = {
    {0x00, reply_geometry},
    {0x01, screen_capture},
    {0x04, uvd_subcmd_touch_event},
    {0x06, restart_normal},
    {0x07, ats_wrq_logging_mask_req_proc},
    {0x08, refuse_log_class},
    {0x10, restart_normal},
    {0x11, restart_download},
    {0x20, reply_identity},
    {0x21, refuse_unsupported},
    {0x22, reply_reserved},
    {0x30, refuse_unsupported},
    {0x33, uvd_subcmd_key_transition},
    {0x35, uvd_subcmd_key_press},
    {0x41, refuse_unsupported},
    {0x42, refuse_unsupported},
    {0x50, ats_wrq_flex_data_req_proc},
};

void put_text(std::vector<uint8_t>* record, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; i++) {
        record->push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

std::string property(const char* key, const char* fallback)
{
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, fallback);
    return value;
}

// Log-event forwarding: one detached thread from a non-zero mask to a zero mask. SIGUSR1
// interrupts its wait on the device; the stop flag tells it to end.
std::mutex forwarding_lock;
pthread_t forwarding_thread;
bool forwarding_running = false;
std::atomic<bool> forwarding_stop{false};
std::atomic<bool> forwarding_alive{false};

void interrupt_wait(int) { }

void uvd_send_log_data(const wrq_log_event& event)
{
    std::vector<uint8_t> record = wrq_log_record(event);
    if (event.id != 1 && event.id != 2) {
        WRQ_ERROR("wrong log id");
    }
    std::string text = zjx::base64_encode(record);
    if (text.empty()) {
        WRQ_ERROR("wrong response string size");
    } else if (at_service_write(text.data(), text.size()) != static_cast<int>(text.size())) {
        WRQ_ERROR("wrong emc_serial_write length");
    }
    // A lost answer shows as the PC's time-out; the loop finds a dead port on its next read.
    (void)at_service_write_text("\r\nOK\r\n");
}

void* uvd_logger_function(void*)
{
    struct sigaction action { };
    action.sa_handler = interrupt_wait; // no SA_RESTART: the device wait ends with EINTR
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0) {
        WRQ_ERROR("SigHandler fail");
        forwarding_alive = false;
        return nullptr;
    }
    zjx::unique_fd device(open(WRQ_LOG_DEVICE, O_RDWR | O_CLOEXEC));
    if (device < 0) {
        WRQ_ERROR("failed to open uvd_logger");
    }
    while (device >= 0 && !forwarding_stop) {
        uint32_t words[5] = {};
        if (ioctl(device.get(), WRQ_LOG_WAIT_EVENT, words) != 0) {
            if (forwarding_stop) {
                break;
            }
            WRQ_ERROR("failed to get event log");
        }
        uvd_send_log_data({words[0], words[1], words[2], words[3], words[4]});
    }
    device.reset();
    forwarding_alive = false;
    return nullptr;
}

void start_log_forwarding()
{
    std::lock_guard<std::mutex> hold(forwarding_lock);
    if (forwarding_running) {
        return;
    }
    forwarding_stop = false;
    forwarding_alive = true;
    if (pthread_create(&forwarding_thread, nullptr, uvd_logger_function, nullptr) != 0) {
        forwarding_alive = false;
        WRQ_ERROR("failed to start uvd_logger");
        return;
    }
    forwarding_running = true;
}

} // namespace

void wrq_stop_log_forwarding()
{
    std::lock_guard<std::mutex> hold(forwarding_lock);
    if (!forwarding_running) {
        return;
    }
    forwarding_stop = true;
    // The signal may land before the thread enters its wait: repeat until it has gone.
    while (forwarding_alive) {
        pthread_kill(forwarding_thread, SIGUSR1);
        const timespec pause{0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    pthread_join(forwarding_thread, nullptr);
    forwarding_running = false;
}

void wrq_log_error(const char* function, int line, const char* format, ...)
{
    printf("[%s:%d] ERROR: ", function, line);
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    putchar('\n');
    fflush(stdout);
}

void wrq_out_of_memory()
{
    fputs("Insufficient memory\n", stderr);
    exit(1);
}

void wrq_put16(std::vector<uint8_t>* record, uint16_t value)
{
    uint8_t bytes[2];
    zjx::store_le16(bytes, value);
    record->insert(record->end(), bytes, bytes + sizeof(bytes));
}

void wrq_put32(std::vector<uint8_t>* record, uint32_t value)
{
    uint8_t bytes[4];
    zjx::store_le32(bytes, value);
    record->insert(record->end(), bytes, bytes + sizeof(bytes));
}

int wrq_encode_reply(const uint8_t* record, size_t length, std::string* payload)
{
    *payload = zjx::base64_encode(std::span<const uint8_t>(record, length));
    return static_cast<int>(payload->size());
}

std::vector<uint8_t> wrq_identity_record()
{
    std::vector<uint8_t> record = {0xF0, 0x20};
    put_text(&record, "ZJ-K418", 9);
    record.push_back(0);
    wrq_put16(&record, 2011);
    record.push_back(1);
    record.push_back(15);
    put_text(&record, property("ro.build.zjx.version.release", "hidden_version"), 39);
    record.push_back(0);
    put_text(&record, property("gsm.baseband.imei", "12345678"), 15);
    put_text(&record, property("gsm.sim.operator.msisdn", "0"), 15);
    record.push_back(0x48);
    record.push_back(0xC0);
    return record;
}

std::vector<uint8_t> wrq_log_record(const wrq_log_event& event)
{
    std::vector<uint8_t> record
        = {WRQ_RECORD_CLASS, WRQ_LOG_RECORD_SUBCOMMAND, static_cast<uint8_t>(event.id)};
    record.push_back(event.id == 1 ? 18 : event.id == 2 ? 22 : 0);
    record.push_back(0);
    wrq_put32(&record, event.time);
    wrq_put32(&record, 0);
    if (event.id == 1) {
        record.push_back(static_cast<uint8_t>(event.a));
        record.push_back(
            static_cast<uint8_t>(convert_keycode_linux_to_uvd(static_cast<int>(event.b))));
        record.resize(record.size() + 8, 0);
    } else if (event.id == 2) {
        record.push_back(0);
        record.push_back(static_cast<uint8_t>(event.a));
        wrq_put16(&record, static_cast<uint16_t>(event.b));
        wrq_put16(&record, static_cast<uint16_t>(event.c));
        record.resize(record.size() + 8, 0);
    }
    return record;
}

int ats_wrq_logging_mask_req_proc(const uint8_t* request, size_t length, std::string* payload)
{
    if (length <= 2) {
        WRQ_ERROR("[UVD] Info request failed, cmd length is shorter then 3");
        *payload = ERROR_PAYLOAD;
        return static_cast<int>(payload->size());
    }
    uint8_t mask_bytes[4] = {};
    memcpy(mask_bytes, request + 2, std::min<size_t>(4, length - 2));
    uint32_t mask = zjx::load_le32(mask_bytes);
    if (mask > 3 && mask != 0xFFFFFFFFu) {
        mask = 0;
    }
    zjx::unique_fd device(open(WRQ_LOG_DEVICE, O_RDWR | O_CLOEXEC));
    if (device < 0) {
        WRQ_ERROR("failed to open uvd_logger");
        *payload = ERROR_PAYLOAD;
        return static_cast<int>(payload->size());
    }
    int set = ioctl(device.get(), WRQ_LOG_SET_MASK, &mask);
    device.reset();
    if (set != 0) {
        WRQ_ERROR("failed to start uvd_logger");
        *payload = ERROR_PAYLOAD;
        return static_cast<int>(payload->size());
    }
    if (mask != 0) {
        start_log_forwarding();
    } else {
        wrq_stop_log_forwarding();
    }
    std::vector<uint8_t> reply = {WRQ_RECORD_CLASS, 0x07};
    wrq_put32(&reply, mask);
    return wrq_encode_reply(reply.data(), reply.size(), payload);
}

const char* parse_wrq_command(const char* line, std::string* payload, int* payload_length)
{
    const char* equals = strchr(line, '=');
    if (equals == nullptr) {
        WRQ_ERROR("Invalid Parameter..");
        return "ERROR";
    }
    // Padding, blanks, line ends and anything else outside the alphabet are passed over; what
    // goes beyond the longest request is dropped.
    std::vector<uint8_t> request(WRQ_REQUEST_MAX);
    zjx::Base64Decoded decoded;
    if (!zjx::base64_decode(equals + 1, request, zjx::Base64Form::Sextets, decoded)) {
        decoded.bytes = 0;
    }
    request.resize(decoded.bytes);
    if (request.size() < 2 || request[0] != WRQ_RECORD_CLASS) {
        WRQ_ERROR("Invalid Parameter..");
        return "ERROR";
    }
    for (const subcommand_row& row : subcommand_table) {
        if (row.subcommand == request[1]) {
            int length = row.handle(request.data(), request.size(), payload);
            if (length < 0 || *payload == ERROR_PAYLOAD) {
                return "ERROR";
            }
            *payload_length = length;
            return "OK";
        }
    }
    WRQ_ERROR("Invalid Parameter..");
    return "ERROR";
}

int handle_wrq_command(const char* line)
{
    const char* carriage_return = strchr(line, '\r');
    bool line_end = carriage_return != nullptr
        && (carriage_return[1] == '\n'
            || (carriage_return[1] != '\0' && carriage_return[2] == '\n'));
    if (!line_end) {
        WRQ_ERROR("fail to get the WRQ command string length");
        return -1;
    }
    try {
        std::string echo = line;
        std::string payload;
        int payload_length = 0;
        const char* status = parse_wrq_command(line, &payload, &payload_length);
        // A lost answer shows as the PC's time-out; the loop finds a dead port on its next read.
        (void)at_service_write(echo.data(), echo.size());
        if (strcmp(status, "OK") == 0) {
            size_t offered = std::min(static_cast<size_t>(payload_length), payload.size());
            if (offered > 0
                && at_service_write(payload.data(), offered) != static_cast<int>(offered)) {
                WRQ_ERROR("wrong emc_serial_write length");
            }
        } else {
            // A lost answer shows as the PC's time-out; the loop finds a dead port on its next read.
            (void)at_service_write_text(ERROR_PAYLOAD);
        }
    } catch (const std::bad_alloc&) {
        wrq_out_of_memory();
    }
    return 0;
}
