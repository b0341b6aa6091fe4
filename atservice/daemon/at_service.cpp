// The AT service loop and its command table. What the port gives is cut into command lines,
// each answered in turn: the start of the line is compared with the table's prefixes in order
// and the first match answers. Identity answers come from system properties, the raw identity
// partition or fixed texts; the daemon never talks to the modem.
#include "at_service.h"

#include "at_port.h"
#include "pcsync_relay.h"
#include "wrq_channel.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers the PC. A lost answer shows as the PC's time-out, and the loop finds a dead port on
// its next read, so the write's result is not needed here.
void reply(const void* data, size_t length) { (void)at_service_write(data, length); }
void reply(const char* text) { (void)at_service_write_text(text); }

// The service's own rhythm: the port is retried every 3 s, the mode looked at once a second,
// and a relay drops the bytes of a PC that took none for 5 s. A bench may set any of them in
// milliseconds (1 to 60000) with a system property; without one, or with a value outside that
// range, the rhythm stays as it is.
struct rhythm {
    const char* property;
    std::chrono::milliseconds fallback;
};
constexpr rhythm PORT_RETRY = {"atservice.port_retry_ms", std::chrono::seconds(3)};
constexpr rhythm MODE_POLL = {"atservice.mode_poll_ms", std::chrono::seconds(1)};
constexpr rhythm PC_STALL = {"atservice.pc_stall_ms", PCSYNC_PC_STALL};

std::chrono::milliseconds period_of(const rhythm& r)
{
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(r.property, value, "");
    char* end = nullptr;
    errno = 0;
    long ms = strtol(value, &end, 10);
    if (value[0] == '\0' || *end != '\0' || errno != 0 || ms < 1 || ms > 60000) {
        return r.fallback;
    }
    return std::chrono::milliseconds(ms);
}

// A wait of the service's rhythm, in protocol time.
void pause_for(const rhythm& r) { std::this_thread::sleep_for(zjx::real_wait(period_of(r))); }

const char OK_ANSWER[] = "\r\nOK\r\n";
const char ERROR_ANSWER[] = "\r\nERROR\r\n";

// "\r\n" STX value ETX "\r\nOK\r\n" in one write.
void write_framed(const std::string& value)
{
    std::string answer = "\r\n";
    answer += '\x02';
    answer += value;
    answer += '\x03';
    answer += OK_ANSWER;
    reply(answer.data(), answer.size());
}

// "\r\n" value "\r\n" in one write; the caller writes the closing OK.
void write_value_line(const std::string& value)
{
    std::string line = "\r\n" + value + "\r\n";
    reply(line.data(), line.size());
}

std::string property(const char* key, const char* fallback)
{
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, fallback);
    return value;
}

void serve_relay_obex(const char*)
{
    // A relay that cannot start leaves the port with the service loop.
    (void)pcsync_relay_start(SERVICE_RELAY_OBEX, period_of(PC_STALL));
}

void serve_relay_ums(const char*)
{
    (void)pcsync_relay_start(SERVICE_RELAY_UMS, period_of(PC_STALL));
}

void serve_park(const char*) { at_service_mode = SERVICE_PARKED; }

void serve_wrq(const char* received)
{
    at_print("##### WRQ #####");
    if (handle_wrq_command(received) == 0) {
        reply(OK_ANSWER);
    } else {
        reply("ERROR\r\n");
    }
}

void serve_echo_setting(const char*)
{
    at_print("##### ATE1 ATE0 #####");
    reply(OK_ANSWER);
}

void serve_imsi(const char*)
{
    at_print("##### +CIMI  #####");
    write_value_line(property("gsm.baseband.imsi", "0"));
    reply(OK_ANSWER);
}

void serve_manufacturer(const char*)
{
    at_print("##### +CGMI #####");
    reply("\r\nZJ Electronic Inc\r\n");
    reply(OK_ANSWER);
}

void serve_imei(const char*) { write_framed(at_read_identity_record(AT_IMEI_SECTOR, "unknown")); }

void serve_model(const char*)
{
    write_value_line(property("ro.product.model", "ZJ-K418"));
    reply("OK\r\n");
}

void serve_chipset(const char*) { write_framed("IFX+OMAP"); }

void serve_yes(const char*) { write_framed("YES"); }

void serve_android(const char*) { write_framed("TRUE"); }

void serve_software_version(const char*)
{
    write_framed(at_read_identity_record(AT_SOFTWARE_VERSION_SECTOR, "ZJK418_V00a_00"));
}

void serve_battery(const char*) { write_framed("4"); }

void serve_phone_number(const char*)
{
    write_framed(property("gsm.sim.operator.msisdn", "unknown"));
}

void serve_download(const char*)
{
    write_framed("YES");
    at_restart_device("download");
}

void serve_attention(const char* received)
{
    bool line_end = received[2] == '\r' || received[2] == '\n';
    reply(line_end ? OK_ANSWER : ERROR_ANSWER);
}

struct command_row {
    const char* prefix;
    size_t compared; // 0: the whole prefix
    void (*serve)(const char* received);
};

// In match order: the first row whose prefix starts the received bytes answers.
const command_row command_table[] = {
    {"AT$ZJAPP=1", 0, serve_relay_obex},
    {"at$zjapp=1", 0, serve_relay_obex},
    {"AT$ZJAPP=2", 0, serve_relay_ums},
    {"at$zjapp=2", 0, serve_relay_ums},
    {"AT$ZJAPP=3", 0, serve_park},
    {"at$zjapp=3", 0, serve_park},
    {"AT+WRQ", 0, serve_wrq},
    {"at+wrq", 0, serve_wrq},
    {"ATE1", 0, serve_echo_setting},
    {"ate1", 0, serve_echo_setting},
    {"ATE0", 0, serve_echo_setting},
    {"ate0", 0, serve_echo_setting},
    {"ATZ", 0, serve_echo_setting},
    {"AT+CIMI", 0, serve_imsi},
    {"at+cimi", 0, serve_imsi},
    {"AT+CGMI", 0, serve_manufacturer},
    {"at+cgmi", 0, serve_manufacturer},
    {"AT%IMEI", 0, serve_imei},
    {"at%imei", 7, serve_imei},
    {"AT+GMM", 0, serve_model},
    {"at+gmm", 0, serve_model},
    {"AT%CHIPSET", 0, serve_chipset},
    {"at%chipset", 0, serve_chipset},
    {"AT%ZJATSERVICE", 0, serve_yes},
    {"at%zjatservice", 0, serve_yes},
    {"AT%ZJANDROID", 0, serve_android},
    {"at%zjandroid", 0, serve_android},
    {"AT%SWV", 0, serve_software_version},
    {"at%swv", 0, serve_software_version},
    {"AT%SWCV", 0, serve_software_version},
    {"at%swcv", 0, serve_software_version},
    {"AT%BATT", 0, serve_battery},
    {"at%batt", 0, serve_battery},
    {"AT%PNUM", 0, serve_phone_number},
    {"at%pnum", 0, serve_phone_number},
    {"AT%WDNLD", 0, serve_download},
    {"at%wdnld", 0, serve_download},
    {"AT", 0, serve_attention},
    {"at", 0, serve_attention},
};

// How long bytes after the last line end wait for the rest of their line once the PC has
// stopped sending, and how long after a line is answered the rest of its line end (the LF of a
// CR LF that came in two reads) is still passed over.
constexpr std::chrono::milliseconds LINE_HOLD{200};

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The PC's bytes cut into command lines. A line ends at its first CR or LF; the CR and LF bytes
// right behind it belong to its line end ("\r\n", "\r\r\n"), which stays in the line, as the
// table and the test channel look at it. A line holds at most AT_RECEIVE_BYTES bytes with its
// line end, as one read did; one that fills them without a line end is overlong: it gets one
// error and the rest of it, up to and with its line end, is passed over. Bytes after the last
// line end wait for the rest of their line only while the PC goes on sending; then they are
// judged as they are, like a command the PC sends alone without its line end.
class command_lines {
public:
    // Takes what one read returned and answers each line it completes. A line that hands the
    // port on (the mode is no longer AT commands) ends the take: the rest of the read is
    // dropped.
    void take(const char* bytes, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            const char c = bytes[i];
            if (passing_ == passing::overlong) {
                if (is_line_end(c)) {
                    passing_ = passing::line_end;
                }
                continue;
            }
            if (passing_ == passing::line_end) {
                if (is_line_end(c)) {
                    continue;
                }
                passing_ = passing::nothing;
            }
            if (is_line_end(c)) {
                ended_ = true;
                if (length_ < AT_RECEIVE_BYTES) { // a longer line end is still one line end
                    line_[length_++] = c;
                }
                continue;
            }
            if (ended_ && !serve()) {
                return;
            }
            line_[length_++] = c;
            if (length_ == AT_RECEIVE_BYTES) {
                reply(ERROR_ANSWER);
                length_ = 0;
                passing_ = passing::overlong;
            }
        }
    }

    // Whether bytes are held: the loop then waits at most hold_ms() for more before settle().
    bool holding() const { return length_ > 0 || passing_ != passing::nothing; }

    // A whole line is answered once nothing more is waiting (the next bytes may still continue
    // its line end); anything else waits for the PC to go quiet.
    int hold_ms() const { return ended_ ? 0 : zjx::real_wait_ms(LINE_HOLD.count()); }

    // Nothing more came: a held line is answered as it is; what was being passed over ends.
    void settle()
    {
        if (length_ == 0) {
            passing_ = passing::nothing;
            return;
        }
        const bool ended = ended_;
        if (serve() && ended) {
            passing_ = passing::line_end;
        }
    }

    // Forgets everything held (the port went to the relay, failed or parked).
    void clear()
    {
        length_ = 0;
        ended_ = false;
        passing_ = passing::nothing;
    }

private:
    // Answers the held line; false when it handed the port on.
    bool serve()
    {
        line_[length_] = '\0';
        at_service_serve(line_, length_);
        length_ = 0;
        ended_ = false;
        return at_service_mode == SERVICE_AT_COMMANDS;
    }

    enum class passing { nothing, overlong, line_end };

    char line_[AT_RECEIVE_BYTES + 1] = {};
    size_t length_ = 0;
    bool ended_ = false; // the held line has its line end
    passing passing_ = passing::nothing;
};

// Opens the port, retrying at the port's rhythm, and hands it to the command loop.
void open_port()
{
    int handle;
    while ((handle = port_open(AT_SERVICE_PORT_NAME)) < 0) {
        pause_for(PORT_RETRY);
    }
    at_service_port = handle;
    at_service_mode = SERVICE_AT_COMMANDS;
    // A port that refuses the mode still carries the AT answers.
    (void)port_set_option(handle);
}

} // namespace

std::string at_read_identity_record(long sector, const char* fallback)
{
    zjx::unique_fd fd(open(AT_IDENTITY_PARTITION, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return fallback;
    }
    char record[AT_IDENTITY_RECORD_BYTES + 1] = {};
    bool read_ok = lseek(fd.get(), sector * 512, SEEK_SET) == sector * 512
        && read(fd.get(), record, AT_IDENTITY_RECORD_BYTES)
            == static_cast<ssize_t>(AT_IDENTITY_RECORD_BYTES);
    fd.reset();
    if (!read_ok) {
        return fallback;
    }
    std::string value(record); // up to the first NUL
    if (!value.empty()) {
        value.pop_back(); // the record's line end
    }
    return value;
}

void at_service_serve(const char* received, size_t length)
{
    for (const command_row& row : command_table) {
        size_t compared = row.compared != 0 ? row.compared : strlen(row.prefix);
        if (length >= compared && memcmp(received, row.prefix, compared) == 0) {
            row.serve(received);
            return;
        }
    }
    reply(ERROR_ANSWER);
}

void at_service_loop()
{
    char received[AT_RECEIVE_BYTES + 1];
    command_lines lines;
    open_port();
    while (true) {
        int mode = at_service_mode;
        if (mode != SERVICE_AT_COMMANDS) {
            lines.clear();
            if (mode == SERVICE_PORT_CLOSED) {
                // The handle is given up either way.
                (void)port_close(at_service_port);
                open_port();
            } else {
                pause_for(MODE_POLL);
            }
            continue;
        }
        // A failed wait is left to the read, which finds the port's failure.
        if (lines.holding()
            && zjx::wait_fd(port_descriptor(at_service_port), lines.hold_ms()) == 0) {
            lines.settle();
            continue;
        }
        memset(received, 0, sizeof(received));
        int got = port_read(at_service_port, received, AT_RECEIVE_BYTES);
        if (got < 1) {
            lines.clear();
            pause_for(PORT_RETRY);
            // The handle is given up either way.
            (void)port_close(at_service_port);
            at_service_mode = SERVICE_PORT_CLOSED;
            open_port();
            continue;
        }
        lines.take(received, static_cast<size_t>(got));
    }
}
