// Public buffer operations: stream image buffers on one object of one image pipe through the
// BUFFER entity bound to it (the V4L2 buffer entity or a resizer buffer entity). The object
// gives the queue point: the memory source is the input point, every other object the output.
#pragma once

#include <cstdint>

struct hat_handle;

[[nodiscard]] int hai_buffer_start(hat_handle* hal, uint32_t pipe, uint32_t object);
[[nodiscard]] int hai_buffer_stop(hat_handle* hal, uint32_t pipe, uint32_t object);
[[nodiscard]] int hai_buffer_queue(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t index,
    uint32_t length, void* address);
[[nodiscard]] int hai_buffer_dequeue(
    hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t* index);
[[nodiscard]] int hai_buffer_status(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t index,
    void* address, uint32_t* length, uint32_t* flags);
[[nodiscard]] int hai_buffer_negotiate(
    hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t count);
[[nodiscard]] int hai_buffer_wait(hat_handle* hal, uint32_t pipe, uint32_t object);
