// Scripted stand-ins for the HAL's entities and events thread, so the core's registry, image
// pipe, queues and distribution can be tested alone: every entity operation is recorded in
// order, and answers come from one shared script the tests set.
#pragma once

#include <string>
#include <vector>

#include "hal_events.h"
#include "hal_manager.h"

struct fake_script {
    // Sensor.
    hat_sensor_params sensor = {};
    int32_t exposure = 0;
    int32_t gain = 0;
    // Media.
    hat_rect crop = {};
    hat_rect crop_bounds = {};
    hat_rect crop_default = {};
    uint32_t format_width = 0, format_height = 0;
    hat_fract period = {1, 30};
    // ISP statistics.
    uint16_t current_aewb = 0, current_af = 0, current_hist = 0;
    int read_result = 0;
    uint8_t stat_marker = 0; // written into the first byte of a read statistics buffer
    // Flash.
    int flash_query_result = 0;
};

extern fake_script g_fake;
extern std::vector<std::string> g_calls; // "record.operation(args)" in call order
extern int g_created[19];                // creates per registry row
extern int g_destroyed[19];

// Events entity stand-in: subscriptions recorded, no thread.
extern std::vector<std::string> g_event_commands;
extern int32_t g_event_timeout;
extern hatp_events_ctx* g_events_ctx; // the distribution the fake entity was made for
extern bool g_fail_events_entity;     // make the stand-in fail to start

// Resets the script and every record of calls, and binds the events-thread stand-in into the
// HAL core (through the same record the real entity is bound with).
void fake_reset();

// Calls of one record, e.g. calls_of("IMX072.") or calls_of("Led.").
std::vector<std::string> calls_of(const std::string& prefix);
