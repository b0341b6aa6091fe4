// Sensor event queues handed to Java as int handles.
#include "queue_handles.h"

#include <map>
#include <mutex>

namespace motionjni {

namespace {

// Handles stay positive; after INT32_MAX they start again at 1, skipping those in use.
std::mutex gLock;
std::map<int32_t, android::sp<android::SensorEventQueue>> gQueues;
int32_t gLastHandle = 0;

} // namespace

int32_t queue_handles_add(const android::sp<android::SensorEventQueue>& queue)
{
    if (queue == NULL)
        return 0;
    std::lock_guard<std::mutex> lock(gLock);
    for (size_t tries = 0; tries < gQueues.size() + 1; ++tries) {
        gLastHandle = gLastHandle == INT32_MAX ? 1 : gLastHandle + 1;
        if (gQueues.count(gLastHandle) == 0) {
            gQueues.emplace(gLastHandle, queue);
            return gLastHandle;
        }
    }
    return 0;
}

android::sp<android::SensorEventQueue> queue_handles_get(int32_t handle)
{
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gQueues.find(handle);
    return it != gQueues.end() ? it->second : NULL;
}

void queue_handles_remove(int32_t handle)
{
    android::sp<android::SensorEventQueue> released;
    {
        std::lock_guard<std::mutex> lock(gLock);
        auto it = gQueues.find(handle);
        if (it == gQueues.end())
            return;
        released = it->second;
        gQueues.erase(it);
    }
    // The last reference goes here, outside the lock.
}

} // namespace motionjni
