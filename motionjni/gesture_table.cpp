// The gestures the phone offers.
#include "gesture_table.h"

namespace motionjni {

namespace {

constexpr const char* kVendor = "Kalvertane, Inc.";

const GestureRecord kGestures[kGestureCount] = {
    {"Tap", kVendor, 1, 0, 1},
    {"Shake", kVendor, 1, 1, 2},
    {"Yaw Rotate", kVendor, 1, 2, 3},
    {"Orientation", kVendor, 1, 3, 4},
    {"Grid Num", kVendor, 1, 4, 5},
    {"Grid Change", kVendor, 1, 5, 6},
    {"Control Signal", kVendor, 1, 6, 7},
    {"Motion", kVendor, 1, 7, 8},
    {"Step", kVendor, 1, 8, 9},
    {"Snap", kVendor, 1, 9, 10},
};

} // namespace

const GestureRecord* gesture_table_row(int32_t index)
{
    if (index < 0 || index >= kGestureCount)
        return nullptr;
    return &kGestures[index];
}

int32_t gesture_table_next(int32_t index) { return index + 1 < kGestureCount ? index + 1 : 0; }

} // namespace motionjni
