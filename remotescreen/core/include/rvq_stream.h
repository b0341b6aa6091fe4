// Screen streaming: the grab adapter that gets frames from zjrvqd, the glue that runs the
// codec on them, and the paced loop that sends each encoded frame in chunks to the PC.
#pragma once

#include <cstdint>

// Grab adapter.
[[nodiscard]] int32_t rvq_gr_initialize();
void rvq_gr_terminate();
void rvq_gr_capture_start();
void rvq_gr_capture_stop();
void rvq_gr_capture_screen(
    uint8_t* target, void (*callback)(uint8_t flags, int32_t slot), int32_t slot);
void rvq_gr_inform_screen_onoff(int32_t on);
uint32_t rvq_gr_get_duration_between_frames();

// Packet handlers (types 3, 4, 5).
void rvq_handle_req_start_stream(const uint8_t* packet, int32_t length);
void rvq_handle_req_stop_stream(const uint8_t* packet, int32_t length);
void rvq_handle_req_next_frame(const uint8_t* packet, int32_t length);

// Command handlers (19 encode done, 20 captured, 21 timer).
void rvq_grcb_cmp_handler(const void* payload);
void rvq_grcb_cpt_handler(const void* payload);
void rvq_os_timer_handler(const void* payload);

int32_t rvq_frame_control();
