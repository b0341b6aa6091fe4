// Whatever a modem answers to a request's command, the request handlers take the answer apart
// without reading or writing outside it and complete their request exactly once. The first byte
// chooses the request (with a fixed valid payload); the rest is the modem's output after each
// command was written. Requests that touch the battery driver's files or the identity
// partition are left out: a fuzzer must not write to this machine's devices.
#include "../fuzz/fuzz_worker.h"
#include "at_channel.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_handlers.h"
#include "ril_recovery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> s_completions{0};
std::mutex s_mutex;
std::condition_variable s_changed;
bool s_closed = false;

void onRequestComplete(RIL_Token, RIL_Errno, void*, size_t) { s_completions++; }
void onUnsolicitedResponse(int, const void*, size_t) { }
void requestTimedCallback(RIL_TimedCallback, void*, const struct timeval*) { }
const RIL_Env kEnv = {onRequestComplete, onUnsolicitedResponse, requestTimedCallback};

void onLine(const char*, const char*, int) { }

void onReaderClosed(int dlc)
{
    at_close(dlc);
    std::lock_guard<std::mutex> lock(s_mutex);
    s_closed = true;
    s_changed.notify_all();
}

// A request and its payload as the daemon hands it over.
struct Case {
    int request;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts; // kept alive for the payload's pointers
};

std::vector<Case> s_cases;
std::string s_propertyDir;

void removePropertyDir() { std::filesystem::remove_all(s_propertyDir); }

void add(int request) { s_cases.push_back({request, {}, {}}); }

void addInts(int request, std::vector<int> values)
{
    Case c{request, std::vector<uint8_t>(values.size() * sizeof(int)), {}};
    memcpy(c.bytes.data(), values.data(), c.bytes.size());
    s_cases.push_back(std::move(c));
}

void addText(int request, const char* text)
{
    Case c{request, std::vector<uint8_t>(text, text + strlen(text) + 1), {}};
    s_cases.push_back(std::move(c));
}

// A record of ints ('i') and texts ('s') with natural alignment.
void addRecord(int request, const char* layout, std::vector<std::string> values)
{
    s_cases.push_back({request, {}, std::move(values)});
    Case& c = s_cases.back();
    size_t offset = 0;
    std::vector<size_t> offsets;
    for (const char* kind = layout; *kind != '\0'; kind++) {
        size_t size = *kind == 'i' ? sizeof(int32_t) : sizeof(char*);
        offset = (offset + size - 1) / size * size;
        offsets.push_back(offset);
        offset += size;
    }
    c.bytes.assign((offset + sizeof(char*) - 1) / sizeof(char*) * sizeof(char*), 0);
    for (size_t i = 0; i < offsets.size(); i++) {
        if (layout[i] == 'i') {
            int32_t value = atoi(c.texts[i].c_str());
            memcpy(c.bytes.data() + offsets[i], &value, sizeof(value));
        } else {
            const char* value = c.texts[i].c_str();
            memcpy(c.bytes.data() + offsets[i], &value, sizeof(value));
        }
    }
}

void addCases()
{
    // The payloads point into their cases' texts: the cases never move.
    s_cases.reserve(256);
    for (int request : {11, 18, 21, 31, 38, 39, 51, 55, 89, 105, 107, 113, 114, 116, 119, 120, 123,
             125, 129, 131, 135, 137, 139, 140, 146, 150, 152, 154, 156, 158, 160, 164, 166, 172,
             174, 176, 178, 180, 182, 183, 186, 188, 192, 199, 203, 206, 209, 213, 215, 217, 224,
             225, 227, 231, 232, 234, 236, 238, 241, 243, 245, 246, 249, 252, 259, 260, 263, 268,
             270, 283, 284, 286, 287, 291, 297, 298, 299}) {
        add(request);
    }
    addRecord(33, "iiiisi", {"2", "0", "7", "0", "", "0"});
    addInts(35, {7});
    addInts(115, {1});
    addInts(117, {1, 10});
    addInts(126, {1});
    addRecord(153, "ss", {"SM", "ME"}); // two texts
    addInts(254, {1});
    addInts(257, {1});
    addText(175, "Bo");
    addText(194, "A0000000871002");
    addText(339, "AT+XYZ?");
    addRecord(28, "iisiiiss", {"176", "28486", "3F00", "0", "0", "600", "", ""});
    addRecord(106, "iiisiiis", {"1", "176", "28486", "", "0", "0", "10", ""});
    addRecord(196, "iis", {"1", "10", "00A4040002"});
    addRecord(251, "is", {"10", "A0A40000"});
    addRecord(296, "is", {"8", "0088000110"});
    addRecord(300, "isisississ", {"1", "555", "129", "Al", "-1", "", "", "-1", "", ""});
}

// Reads what the channel wrote until a line end (or one second passes); false when nothing came.
bool awaitCommand(int modem)
{
    char seen[2048];
    size_t got = 0;
    while (got < sizeof(seen)) {
        pollfd readable{modem, POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0) {
            return false;
        }
        ssize_t n = read(modem, seen + got, sizeof(seen) - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
        if (memchr(seen, '\r', got) != nullptr) {
            return true;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char directory[] = "/tmp/ril-answer-fuzz-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        abort();
    }
    setenv("ZJX_PROPERTY_DIR", directory, 1);
    s_propertyDir = directory;
    atexit(removePropertyDir);
    setDefaultSettings();
    if (InitAtChannelsTlsData(getMaxDlcChannel()) != 0
        || InitTlsDlcHandlerData(getMaxDlcChannel()) != 0) {
        abort();
    }
    setRilEnv(&kEnv);
    setRilHandlerBindings(rilHandlerBindings());
    setRadioState(RADIO_STATE_OFF);
    addCases();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 20000) {
        return 0;
    }
    Case& c = s_cases[data[0] % s_cases.size()];
    const RequestDispatchEntry& entry = rilHandlerBindings()->table[c.request];
    int ends[2];
    if (entry.handler == nullptr || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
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
    s_completions = 0;
    // The handler works on its own copy, as behind the dispatcher.
    void* copy = c.bytes.empty() || entry.copy == nullptr
        ? nullptr
        : entry.copy(c.bytes.data(), c.bytes.size());
    ril_fuzz::Worker& handler = ril_fuzz::Worker::instance();
    handler.start([&] { entry.handler(0, copy, c.bytes.size(), reinterpret_cast<RIL_Token>(1)); });
    if (awaitCommand(modem)) {
        size_t done = 0;
        while (done < size - 1) {
            ssize_t put = write(modem, data + 1 + done, size - 1 - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<size_t>(put);
        }
    }
    shutdown(modem, SHUT_WR);
    handler.join();
    if (s_completions.load() != 1) {
        abort(); // every request completes exactly once
    }
    if (entry.cleanup != nullptr && copy != nullptr) {
        entry.cleanup(copy, c.bytes.size());
    }
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        if (!s_changed.wait_for(lock, std::chrono::seconds(10), [] { return s_closed; })) {
            abort();
        }
    }
    close(modem);
    return 0;
}
