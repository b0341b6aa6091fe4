// The reader of the record buffers Java hands the runtime, on any bytes: every field it gives
// lies inside the buffer, a text is at most 517 bytes, and the fields come in buffer order,
// for the first row alone and for every row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VzRecord.h"

namespace {

struct Seen {
    const uint8_t* begin;
    const uint8_t* end;
    const char* lastText;
    int32_t count;
};

void check(void* user, const VzRecordField& field)
{
    auto* s = static_cast<Seen*>(user);
    ++s->count;
    if (field.kind != 2)
        return;
    const auto* text = reinterpret_cast<const uint8_t*>(field.text);
    if (text < s->begin || text + field.textLength + 1 > s->end || field.textLength > 517
        || field.text <= s->lastText)
        std::abort();
    for (uint32_t i = 0; i < field.textLength; ++i)
        if (text[i] == 0)
            std::abort();
    s->lastText = field.text;
}

// Every row: rows and field indexes count up within what the header declares.
struct Rows {
    Seen seen;
    int32_t row, index, fields;
};

void checkRow(void* user, int32_t row, int32_t index, const VzRecordField& field)
{
    auto* r = static_cast<Rows*>(user);
    const bool next = row == r->row ? index == r->index + 1 : row == r->row + 1 && index == 0;
    if (!next || index >= r->fields)
        std::abort();
    r->row = row;
    r->index = index;
    check(&r->seen, field);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Seen seen{data, data + size, nullptr, 0};
    int32_t target = 0;
    const int32_t declared = vzRecord_readFirstRow(data, size, &target, check, &seen);
    if (seen.count > 0 && seen.count >= declared)
        std::abort(); // the target field is never handed out

    Rows rows{{data, data + size, nullptr, 0}, 0, -1, 0};
    const int32_t declaredRows = vzRecord_readAll(data, size, &rows.fields, checkRow, &rows);
    if (rows.seen.count > 0 && rows.row >= declaredRows)
        std::abort();
    return 0;
}
