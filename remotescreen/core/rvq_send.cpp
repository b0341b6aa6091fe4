// The send scheduler of the remote-screen core. Runs on the command task only.
#include "rvq_send.h"
#include "rvq_core.h"

#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

struct RvqSsDesc {
    uint8_t header[4];
    int32_t header_length;
    const uint8_t* data;
    RvqSentCallback callback;
    void* argument;
    uint16_t total_length;
    uint8_t* owned;
    uint8_t klass;
    uint8_t taken;
};

RvqSsDesc* pool = nullptr;
uint8_t* in_use = nullptr;
int next_search = 0;
int used = 0;
std::deque<int32_t> queues[RVQ_SS_CLASSES];
std::deque<int32_t> sent_list;

int32_t alloc_desc()
{
    if (pool == nullptr || used >= RVQ_SS_POOL) {
        return 0;
    }
    for (int n = 0; n < RVQ_SS_POOL; n++) {
        int i = (next_search + n) % RVQ_SS_POOL;
        if (in_use[i] == 0) {
            in_use[i] = 1;
            next_search = (i + 1) % RVQ_SS_POOL;
            used++;
            memset(&pool[i], 0, sizeof(pool[i]));
            return i + 1;
        }
    }
    return 0;
}

RvqSsDesc* desc(int32_t handle)
{
    return handle >= 1 && handle <= RVQ_SS_POOL ? &pool[handle - 1] : nullptr;
}

void release(int32_t handle)
{
    RvqSsDesc* d = desc(handle);
    if (d == nullptr || in_use[handle - 1] == 0) {
        return;
    }
    free(d->owned);
    d->owned = nullptr;
    in_use[handle - 1] = 0;
    used--;
}

// Copies whole packets of one class behind the buffer's bytes while what this class adds stays
// within limit; returns the bytes copied.
int32_t copy_class(int klass, uint8_t* buffer, int32_t* filled, int32_t limit)
{
    int32_t copied = 0;
    auto& queue = queues[klass];
    while (!queue.empty()) {
        int32_t handle = queue.front();
        RvqSsDesc* d = desc(handle);
        if (copied + d->total_length > limit || *filled + d->total_length > RVQ_BUFFER_SIZE) {
            break;
        }
        memcpy(buffer + *filled, d->header, static_cast<size_t>(d->header_length));
        memcpy(buffer + *filled + d->header_length, d->data,
            static_cast<size_t>(d->total_length - d->header_length));
        *filled += d->total_length;
        copied += d->total_length;
        d->taken = 1;
        queue.pop_front();
        if (d->callback != nullptr) {
            sent_list.push_back(handle);
        } else {
            release(handle);
        }
    }
    return copied;
}

} // namespace

bool rvq_ss_alloc_pool()
{
    pool = static_cast<RvqSsDesc*>(calloc(RVQ_SS_POOL, sizeof(RvqSsDesc)));
    in_use = static_cast<uint8_t*>(calloc(RVQ_SS_POOL, 1));
    used = 0;
    next_search = 0;
    return pool != nullptr && in_use != nullptr;
}

void rvq_ss_free_pool()
{
    if (pool != nullptr && in_use != nullptr) {
        for (int i = 0; i < RVQ_SS_POOL; i++) {
            if (in_use[i] != 0) {
                free(pool[i].owned);
            }
        }
    }
    for (auto& queue : queues) {
        queue.clear();
    }
    sent_list.clear();
    free(pool);
    free(in_use);
    pool = nullptr;
    in_use = nullptr;
}

int32_t rvq_ss_prepare(
    int32_t klass, const uint8_t* bytes, int32_t length, RvqSentCallback callback, void* argument)
{
    if (klass < 0 || klass >= RVQ_SS_CLASSES || length <= 0 || length > RVQ_BUFFER_SIZE) {
        return 0;
    }
    int32_t handle = alloc_desc();
    if (handle == 0) {
        return 0;
    }
    auto* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(length)));
    if (copy == nullptr) {
        release(handle);
        return 0;
    }
    memcpy(copy, bytes, static_cast<size_t>(length));
    RvqSsDesc* d = desc(handle);
    d->data = copy;
    d->owned = copy;
    d->total_length = static_cast<uint16_t>(length);
    d->callback = callback;
    d->argument = argument;
    d->klass = static_cast<uint8_t>(klass);
    queues[klass].push_back(handle);
    return handle;
}

int32_t rvq_ss_prepare_direct(int32_t klass, const uint8_t* header, int32_t header_length,
    const uint8_t* data, int32_t total_length, RvqSentCallback callback, void* argument)
{
    if (klass < 0 || klass >= RVQ_SS_CLASSES || header_length < 0 || header_length > 4
        || total_length < header_length || total_length > RVQ_BUFFER_SIZE) {
        return 0;
    }
    int32_t handle = alloc_desc();
    if (handle == 0) {
        return 0;
    }
    RvqSsDesc* d = desc(handle);
    memcpy(d->header, header, static_cast<size_t>(header_length));
    d->header_length = header_length;
    d->data = data;
    d->total_length = static_cast<uint16_t>(total_length);
    d->callback = callback;
    d->argument = argument;
    d->klass = static_cast<uint8_t>(klass);
    queues[klass].push_back(handle);
    return handle;
}

int32_t rvq_ss_send(
    int32_t klass, const uint8_t* bytes, int32_t length, RvqSentCallback callback, void* argument)
{
    int32_t handle = rvq_ss_prepare(klass, bytes, length, callback, argument);
    rvq_ss_flush();
    return handle;
}

int32_t rvq_ss_send_direct(int32_t klass, const uint8_t* header, int32_t header_length,
    const uint8_t* data, int32_t total_length, RvqSentCallback callback, void* argument)
{
    int32_t handle = rvq_ss_prepare_direct(
        klass, header, header_length, data, total_length, callback, argument);
    rvq_ss_flush();
    return handle;
}

void rvq_ss_flush()
{
    RvqGlobalInfo* g = rvq_get_global_info();
    if (g == nullptr || pool == nullptr || rvq_check_status(RVQ_STATUS_SENDING)) {
        return;
    }
    int32_t filled = 0;
    if (!rvq_check_status(RVQ_STATUS_WAIT_SYNC)) {
        for (int klass = 0; klass < RVQ_SS_CLASSES; klass++) {
            int32_t limit = RVQ_SS_WINDOW - g->sent_since_sync;
            int32_t copied = copy_class(klass, g->send_buffer, &filled, limit);
            g->sent_since_sync = static_cast<uint16_t>(g->sent_since_sync + copied);
        }
        bool waiting = false;
        for (const auto& queue : queues) {
            waiting = waiting || !queue.empty();
        }
        if (waiting) {
            const uint8_t sync[3] = {0x0C, 0x00, 0x03};
            memcpy(g->send_buffer + filled, sync, 3);
            filled += 3;
            rvq_add_status(RVQ_STATUS_WAIT_SYNC);
            g->sent_since_sync = 0;
        }
    } else {
        copy_class(0, g->send_buffer, &filled, RVQ_BUFFER_SIZE);
    }
    if (filled > 0) {
        rvq_add_status(RVQ_STATUS_SENDING);
        // A send's end comes through the transport's callback (rvq_ss_xpt_sent)
        (void)rvq_xpt_send(g->send_buffer, filled);
    }
}

void rvq_ss_xpt_sent()
{
    rvq_del_status(RVQ_STATUS_SENDING);
    while (!sent_list.empty()) {
        int32_t handle = sent_list.front();
        sent_list.pop_front();
        RvqSsDesc* d = desc(handle);
        uint8_t payload[RVQ_CMD_PAYLOAD] = {};
        memcpy(payload, &d->callback, sizeof(d->callback));
        memcpy(payload + sizeof(d->callback), &d->argument, sizeof(d->argument));
        rvq_proc_put_cmd(RVQ_CMD_PACKET_SENT, payload);
        release(handle);
    }
}

void rvq_ss_clear()
{
    for (auto& queue : queues) {
        for (int32_t handle : queue) {
            release(handle);
        }
        queue.clear();
    }
    for (int32_t handle : sent_list) {
        release(handle);
    }
    sent_list.clear();
    if (RvqGlobalInfo* g = rvq_get_global_info()) {
        g->sent_since_sync = 0;
    }
}

// reach-kept: no caller by design; the send queue offers it
void rvq_ss_cancel(int32_t handle)
{
    RvqSsDesc* d = desc(handle);
    if (d == nullptr || in_use[handle - 1] == 0 || d->taken != 0) {
        return;
    }
    d->taken = 1;
    auto& queue = queues[d->klass];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (*it == handle) {
            queue.erase(it);
            break;
        }
    }
}

void rvq_packet_sent_cb_handler(const void* payload)
{
    RvqSentCallback callback;
    void* argument;
    memcpy(&callback, payload, sizeof(callback));
    memcpy(&argument, static_cast<const uint8_t*>(payload) + sizeof(callback), sizeof(argument));
    if (callback != nullptr) {
        callback(argument);
    }
}
