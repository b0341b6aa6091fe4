// Bluetooth transport adapter: the service's socket seen through a ring buffer. The service's
// thread appends received bytes and the command task takes them; one lock keeps the two apart.
#include "rvq_xpt_bt.h"

#include "rvq_util.h"

#include <mutex>

namespace {

constexpr int32_t BT = 0;
constexpr uint32_t RING_BYTES = 16384;

struct BtAdapter {
    void (*event)(int32_t type, int32_t event, uint8_t byte) = nullptr;
    bool enabled = false;
    bool connected = false;
    std::mutex lock;
    rvqbuf ring{};
    uint8_t area[RING_BYTES] = {};
    const RvqBtServiceOps* service = nullptr;
};

BtAdapter bt;

void raise(int32_t event, uint8_t byte = 0)
{
    if (bt.event != nullptr) {
        bt.event(BT, event, byte);
    }
}

void service_listen(bool listen)
{
    if (bt.service != nullptr && bt.service->listen != nullptr) {
        bt.service->listen(listen);
    }
}

int32_t android_bt_initialize(void (*event)(int32_t, int32_t, uint8_t), const uint8_t*)
{
    rvq_os_trace(3, "[adapt/bt] initailize]\n");
    std::lock_guard<std::mutex> hold(bt.lock);
    bt.event = event;
    rvqbuf_init(&bt.ring, bt.area, RING_BYTES);
    return 1;
}

void android_bt_terminate() { rvq_os_trace(3, "[adapt/bt] terminate\n"); }

int32_t android_bt_enable(const uint8_t*)
{
    rvq_os_trace(3, "[adapt/bt] enable\n");
    if (bt.enabled) {
        rvq_os_trace(2, "[android_bt_enable] already enabled\n");
    }
    bt.enabled = true;
    service_listen(true);
    raise(RVQ_XPTCB_ENABLED, 1);
    return 1;
}

int32_t android_bt_disable()
{
    rvq_os_trace(3, "[adapt/bt] disable\n");
    bt.enabled = false;
    service_listen(false);
    raise(RVQ_XPTCB_DISABLED);
    return 1;
}

int32_t android_bt_send(const uint8_t* bytes, int32_t length)
{
    if (bt.service != nullptr && bt.service->write != nullptr) {
        bt.service->write(bytes, length);
    }
    raise(RVQ_XPTCB_SENT);
    return length;
}

int32_t android_bt_recv(uint8_t* buffer, int32_t size)
{
    std::lock_guard<std::mutex> hold(bt.lock);
    return rvqbuf_get(&bt.ring, buffer, size);
}

} // namespace

const RvqXptOps rvq_xpt_android_bt = {android_bt_initialize, android_bt_terminate,
    android_bt_enable, android_bt_disable, nullptr, nullptr, android_bt_send, android_bt_recv};

void rvq_xpt_bt_register_service(const RvqBtServiceOps* ops) { bt.service = ops; }

void rvq_xpt_inform_bt_connection(int32_t connected)
{
    {
        std::lock_guard<std::mutex> hold(bt.lock);
        rvqbuf_reset(&bt.ring);
        bt.connected = connected != 0;
    }
    raise(connected != 0 ? RVQ_XPTCB_CONNECTED : RVQ_XPTCB_DISCONNECTED);
}

void rvq_xpt_inform_bt_data_received(const uint8_t* bytes, uint16_t count)
{
    int32_t held;
    {
        std::lock_guard<std::mutex> hold(bt.lock);
        // What does not fit the ring is lost.
        (void)rvqbuf_put(&bt.ring, bytes, count);
        held = rvqbuf_get_size(&bt.ring);
    }
    if (held > 0) {
        raise(RVQ_XPTCB_DATA);
    }
}
