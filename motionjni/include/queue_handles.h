// Sensor event queues handed to Java as int handles. Java keeps a queue in an int, which
// cannot hold a pointer here: the table maps each handle to the queue and holds a reference
// until the handle is released. Handle 0 is never given out (it means "no queue").
#ifndef ZJX_MOTIONJNI_QUEUE_HANDLES_H
#define ZJX_MOTIONJNI_QUEUE_HANDLES_H

#include <gui/SensorEventQueue.h>
#include <stdint.h>

namespace motionjni {

// A new handle holding a reference to queue; 0 when queue is null or no handle is free.
int32_t queue_handles_add(const android::sp<android::SensorEventQueue>& queue);
// The queue behind handle, or null for 0 and for unknown or released handles.
android::sp<android::SensorEventQueue> queue_handles_get(int32_t handle);
// Drops the table's reference; unknown handles are ignored.
void queue_handles_remove(int32_t handle);

} // namespace motionjni

#endif
