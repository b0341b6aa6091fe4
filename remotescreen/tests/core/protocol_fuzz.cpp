// Any byte stream from an authenticated PC through the core's reassembly and packet handlers,
// on the real command task: nothing may read past the receive buffer, and the core must keep
// taking commands afterwards (a marker command posted behind the data runs).
#include "rvq_core.h"
#include "rvq_ftp.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex link_lock;
std::vector<uint8_t> inbound;

int32_t link_init(void (*)(int32_t, int32_t, uint8_t), const uint8_t*) { return 1; }
void link_terminate() { }
int32_t link_enable(const uint8_t*)
{
    rvq_xpt_cback(1, RVQ_XPTCB_ENABLED, 1);
    return 1;
}
int32_t link_disable() { return 1; }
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
        return 0; // nothing held (an empty vector's data may be null)
    }
    memcpy(buffer, inbound.data(), static_cast<size_t>(n));
    inbound.erase(inbound.begin(), inbound.begin() + n);
    return n;
}

const RvqXptOps LINK = {link_init, link_terminate, link_enable, link_disable, nullptr, nullptr,
    link_send, link_receive};

std::atomic<int> markers{0};

void marker(void*) { markers++; }

// Posts a marker behind everything queued and waits for it: the command task is alive.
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

bool start()
{
    setenv("ZJRVQ_SOCKET_DIR", "/nonexistent-rvq-fuzz", 1);
    rvq_fs_set_directory("/nonexistent-rvq-fuzz/files");
    rvq_xpt_register(1, &LINK);
    if (RVQ_Initialize([](int32_t, void*) {}) == 0) {
        return false;
    }
    uint8_t settings[112] = {};
    RVQ_EnableService(1, settings);
    rvq_xpt_cback(1, RVQ_XPTCB_CONNECTED, 0);
    wait_idle();
    rvq_get_global_info()->authenticated = true;
    // The core's threads are joined before the process ends.
    atexit([] { RVQ_Terminate(); });
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = start();
    if (!ready) {
        abort();
    }
    {
        std::lock_guard<std::mutex> lock(link_lock);
        inbound.assign(data, data + size);
    }
    for (int i = 0; i < 64; i++) {
        rvq_xpt_cback(1, RVQ_XPTCB_DATA, 0);
        wait_idle();
        std::lock_guard<std::mutex> lock(link_lock);
        if (inbound.empty()) {
            break;
        }
    }
    // Whatever is still held waits for more bytes; a new input starts a clean stream.
    rvq_get_global_info()->received = 0;
    return 0;
}
