// Whatever a modem sends, the AT channel's reader splits it into lines and sorts them into the
// waiting command's answer, SMS PDUs and unsolicited lines without leaving its buffer, and the
// command ends (answered, or released when the device ends). The first byte chooses the kind of
// command that waits; the rest is the modem's output after the command was written.
#include "../fuzz/fuzz_worker.h"
#include "at_channel.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex s_mutex;
std::condition_variable s_changed;
bool s_closed = false;

void onLine(const char* line, const char* pdu, int)
{
    if (strlen(line) > 8192 || (pdu != nullptr && strlen(pdu) > 8192)) {
        abort();
    }
}

void onReaderClosed(int dlc)
{
    at_close(dlc);
    std::lock_guard<std::mutex> lock(s_mutex);
    s_closed = true;
    s_changed.notify_all();
}

// Reads what the channel wrote until the command's line end (or one second passes).
void awaitCommand(int modem)
{
    char seen[256];
    size_t got = 0;
    while (got < sizeof(seen)) {
        pollfd readable{modem, POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0) {
            return;
        }
        ssize_t n = read(modem, seen + got, sizeof(seen) - got);
        if (n <= 0) {
            return;
        }
        got += static_cast<size_t>(n);
        if (memchr(seen, '\n', got) != nullptr) {
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return InitAtChannelsTlsData(1) == 0 ? 0 : (abort(), 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 60000) {
        return 0;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    const int modem = ends[0];
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_closed = false;
    }
    at_set_on_reader_closed(0, onReaderClosed);
    if (at_open(0, ends[1], onLine) != 0) {
        abort();
    }
    ril_fuzz::Worker& sender = ril_fuzz::Worker::instance();
    sender.start([kind = data[0] % 4] {
        AtCmdResult* result = nullptr;
        switch (kind) {
        case 0:
            (void)at_send_command(0, "AT+CFUN=1", &result);
            break;
        case 1:
            (void)at_send_command_singleline(0, "AT+CSQ", "+CSQ:", &result);
            break;
        case 2:
            (void)at_send_command_multiline(0, "AT+COPS=?", "+COPS:", &result);
            break;
        default:
            (void)at_send_command_sms(0, "AT+CMGS=23", "0011000B91", "+CMGS:", &result);
        }
        if (result != nullptr) {
            at_response_free(result);
        }
    });
    awaitCommand(modem);
    size_t done = 0;
    while (done < size - 1) {
        ssize_t put = write(modem, data + 1 + done, size - 1 - done);
        if (put <= 0) {
            break;
        }
        done += static_cast<size_t>(put);
    }
    shutdown(modem, SHUT_WR);
    sender.join();
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        if (!s_changed.wait_for(lock, std::chrono::seconds(10), [] { return s_closed; })) {
            abort(); // the reader never ended after the device did
        }
    }
    close(modem);
    return 0;
}
