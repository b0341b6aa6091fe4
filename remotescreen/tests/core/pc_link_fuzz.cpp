// Any bytes from the phone's side of the USB line, as the PC role reads them: split into the
// bridge's frames, reassembled into packets and handled on the real command task while a stream
// and a file get are open. Nothing may read past a packet or a buffer, no file may grow past
// what the phone announced, and the core must keep taking commands afterwards.
#include "rvq_core.h"
#include "rvq_xpt_pc_usb.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex link_lock;
std::vector<uint8_t> inbound;

void keep_data(void*, const uint8_t* bytes, int32_t length)
{
    inbound.insert(inbound.end(), bytes, bytes + length);
}
void ignore_control(void*, uint8_t) { }
void ignore_dropped(void*, int32_t) { }

int32_t link_init(void (*)(int32_t, int32_t, uint8_t), const uint8_t*) { return 1; }
void link_terminate() { }
int32_t link_enable(const uint8_t*) { return 0; }
int32_t link_disable() { return 0; }
int32_t link_connect(const uint8_t*, const char*)
{
    rvq_xpt_cback(1, RVQ_XPTCB_CONNECTED, 0);
    return 1;
}
int32_t link_disconnect() { return 1; }
int32_t link_send(const uint8_t*, int32_t length)
{
    rvq_xpt_cback(1, RVQ_XPTCB_SENT, 0);
    return length;
}
int32_t link_receive(uint8_t* buffer, int32_t size)
{
    std::lock_guard<std::mutex> lock(link_lock);
    int32_t n = std::min<int32_t>(size, static_cast<int32_t>(inbound.size()));
    if (n <= 0) {
        return 0;
    }
    memcpy(buffer, inbound.data(), static_cast<size_t>(n));
    inbound.erase(inbound.begin(), inbound.begin() + n);
    return n;
}

const RvqXptOps LINK = {link_init, link_terminate, link_enable, link_disable, link_connect,
    link_disconnect, link_send, link_receive};

std::atomic<int> markers{0};

void marker(void*) { markers++; }

void wait_idle()
{
    int before = markers.load();
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    void (*callback)(void*) = marker;
    memcpy(payload, &callback, sizeof(callback));
    rvq_proc_put_cmd(RVQ_CMD_PACKET_SENT, payload);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (markers.load() == before) {
        if (std::chrono::steady_clock::now() > deadline) {
            abort(); // the command task hangs
        }
        std::this_thread::yield();
    }
}

std::string local_file;

bool start()
{
    setenv("ZJRVQ_SOCKET_DIR", "/nonexistent-rvq-pc-fuzz", 1);
    char folder[] = "/tmp/rvq-pc-fuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return false;
    }
    local_file = std::string(folder) + "/got.bin";
    rvq_xpt_register_pc(1, &LINK);
    if (RVQ_Initialize([](int32_t, void*) {}) == 0) {
        return false;
    }
    rvq_set_role(RVQ_ROLE_PC);
    atexit([] {
        RVQ_Terminate();
        unlink(local_file.c_str());
        rmdir(local_file.substr(0, local_file.rfind('/')).c_str());
    });
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = start();
    if (!ready) {
        abort();
    }
    if (!rvq_check_status(RVQ_STATUS_CONNECTED)) {
        uint8_t settings[112] = {};
        (void)RVQ_ConnectService(1, settings, "fuzz");
        wait_idle();
    }
    // A stream and a get are open, so that screens and file data have somewhere to go.
    RVQ_StartStream(2, 0);
    (void)RVQ_Ftp_Get("a.bin", local_file.c_str());
    wait_idle();
    {
        std::lock_guard<std::mutex> lock(link_lock);
        inbound.clear();
        static RvqPcUsbParser parser;
        rvq_pc_usb_parser_reset(&parser);
        const RvqPcUsbSink sink{ignore_control, keep_data, ignore_dropped, nullptr};
        for (size_t at = 0; at < size;) {
            at += static_cast<size_t>(rvq_pc_usb_parse(&parser, data + at,
                static_cast<int32_t>(std::min<size_t>(size - at, 1 << 20)), sink));
        }
    }
    for (int i = 0; i < 64; i++) {
        rvq_xpt_cback(1, RVQ_XPTCB_DATA, 0);
        wait_idle();
        std::lock_guard<std::mutex> lock(link_lock);
        if (inbound.empty()) {
            break;
        }
    }
    struct stat info { };
    if (stat(local_file.c_str(), &info) == 0 && info.st_size > 0xFFFFFFFFLL) {
        abort();
    }
    RVQ_Ftp_Cancel();
    RVQ_StopStream();
    wait_idle();
    rvq_get_global_info()->received = 0;
    return 0;
}
