// The record buffers Java fills for the runtime: little-endian 16-bit row and field counts,
// then fixed-size field records row after row (kind 1 integer, 3 object handle, 4 float and 5
// a script value's handle in 72 bytes, kind 2 string in 584). Only the first row is read here, and only inside the
// buffer: a field that does not fit ends the row.
#pragma once

#include <cstddef>
#include <cstdint>

struct VzRecordField {
    int16_t kind;
    int32_t value;    // kinds 1 and 3; kind 4: the float's bits
    const char* text; // kind 2: its text (up to its NUL, at most 517 bytes)
    uint32_t textLength;
    const char* name; // the field's name (up to its NUL, at most 63 bytes)
    uint32_t nameLength;
};
using VzRecordVisit = void (*)(void* user, const VzRecordField& field);

// The first row: the first field names the target (its value, a handle) and each further
// field is handed to visit in order. Returns the number of fields the header declares (the
// target included), or 0 when the buffer holds no target field.
int32_t vzRecord_readFirstRow(
    const uint8_t* bytes, size_t size, int32_t* target, VzRecordVisit visit, void* user);

// Every row: fields are handed to visit with their row and field index, row after row. A field
// of a kind outside 1 to 5 has no known length, so reading ends there. Returns the row count
// the header declares (0 for a buffer without a header).
using VzRecordRowVisit
    = void (*)(void* user, int32_t row, int32_t index, const VzRecordField& field);
int32_t vzRecord_readAll(
    const uint8_t* bytes, size_t size, int32_t* fieldCount, VzRecordRowVisit visit, void* user);
