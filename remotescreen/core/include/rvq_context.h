// Context notices: what happens on the phone beyond the screen image (calls, messages, alarms,
// the editing state, errors, protected content, screen on or off), sent to the PC as a record
// cut into packet 20 fragments.
#pragma once

#include "zjx/base/export.h"

#include <cstdint>

enum RvqContextType : int32_t {
    RVQ_CONTEXT_PATH = 3,
    RVQ_CONTEXT_OTA = 4,
    RVQ_CONTEXT_EDITABLE = 5,
    RVQ_CONTEXT_ALARM = 6,
    RVQ_CONTEXT_FRAME_UNAVAILABLE = 7,
    RVQ_CONTEXT_ERROR = 8,
    RVQ_CONTEXT_PROTECT = 9,
    RVQ_CONTEXT_SCREEN = 10,
    RVQ_CONTEXT_LINK_UP = 12,
};

constexpr int RVQ_CONTEXT_STAGING = 4098;
constexpr int RVQ_CONTEXT_HEADER = 11;
constexpr int RVQ_CONTEXT_MAX_DATA = RVQ_CONTEXT_STAGING - RVQ_CONTEXT_HEADER;
constexpr int RVQ_CONTEXT_FRAGMENT = 1020;

extern "C" {
// Copies the data and posts the notice to the command task; data longer than
// RVQ_CONTEXT_MAX_DATA, or that cannot be copied, is not posted.
ZJX_EXPORT void RVQ_ContextUpdate(
    uint8_t action, int32_t id, int32_t type, uint16_t length, const uint8_t* data);
}

// Command 17 on the command task: sends the notice when a PC is connected.
void rvq_api_context_update(const void* payload);
// Builds the record and queues its fragments (command task only).
void rvq_protocol_context_update(
    uint8_t action, int32_t id, int32_t type, const uint8_t* data, int32_t length);

#include <string>
#include <vector>

// Data of the notices the service produces (big-endian counts and UTF-16 units).
std::vector<uint8_t> rvq_context_path_data(const std::u16string& path);
std::vector<uint8_t> rvq_context_ota_data(
    uint8_t code, const std::u16string& number, const std::u16string& name);
// The alarm time from a date as Java prints it ("Tue Jan 18 10:30:00 GMT+09:00 2011"):
// code, year (16), month, day, hour, minute, second.
std::vector<uint8_t> rvq_context_alarm_data(uint8_t code, const char* text);
// 1..12 from the first three letters of a month name, any case; 0 for anything else.
int32_t get_month(const char* text);
