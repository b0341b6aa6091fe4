// The reader of the record buffers Java hands the runtime, on any bytes: every field it gives
// lies inside the buffer, a text is at most 517 bytes, and the fields come in buffer order.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Seen seen{data, data + size, nullptr, 0};
    int32_t target = 0;
    const int32_t declared = vzRecord_readFirstRow(data, size, &target, check, &seen);
    if (seen.count > 0 && seen.count >= declared)
        std::abort(); // the target field is never handed out
    return 0;
}
