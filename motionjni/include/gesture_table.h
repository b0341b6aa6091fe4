// The gestures the phone offers: ten fixed records, enumerated by index from 0.
#ifndef ZJX_MOTIONJNI_GESTURE_TABLE_H
#define ZJX_MOTIONJNI_GESTURE_TABLE_H

#include <stdint.h>

namespace motionjni {

struct GestureRecord {
    const char* name;
    const char* vendor;
    int32_t version;
    int32_t handle;
    int32_t type;
};

constexpr int32_t kGestureCount = 10;

// The record at index, or null outside 0..9.
const GestureRecord* gesture_table_row(int32_t index);
// The index that follows index in an enumeration: index + 1, or 0 after the last row.
int32_t gesture_table_next(int32_t index);

} // namespace motionjni

#endif
