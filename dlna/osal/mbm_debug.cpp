// Trace lines and data dumps of the controller library.
#include "mbm_debug.h"

#include "mbmw_os.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct TraceSettings {
    int enable = 0;
    uint32_t module_mask = 0;
    uint32_t level_mask = 0;
    int filter = 0;
};

constexpr int kDumpSlots = 4;
constexpr int kDumpSize = 61440;

struct DumpSlot {
    int used;
    uint16_t kind;
    int sub_key;
    uint8_t* buffer;
    int fill;
};

TraceSettings g_trace;
uint32_t g_dump_mask = 0;
DumpSlot g_slots[kDumpSlots];
std::mutex g_dump_lock;

// reach-kept: a debugging hook: the data dumps, which no trace of the library turns on
bool counted_kind(uint16_t kind)
{
    return kind == 2 || kind == 4 || kind == 8 || kind == 16 || kind == 128 || kind == 512;
}

// Flushing releases the collected bytes; they are written nowhere.
void flush_slot(DumpSlot& slot)
{
    mbmw_free(slot.buffer);
    slot = DumpSlot{};
}

// reach-kept: a debugging hook: the data dumps, which no trace of the library turns on
DumpSlot* get_buffer(uint16_t kind, int sub_key)
{
    for (DumpSlot& slot : g_slots)
        if (slot.used && slot.kind == kind && slot.sub_key == sub_key)
            return &slot;
    for (int round = 0; round < 2; ++round) {
        for (DumpSlot& slot : g_slots) {
            if (slot.used)
                continue;
            slot.buffer = static_cast<uint8_t*>(mbmw_malloc(kDumpSize));
            if (slot.buffer == nullptr)
                return nullptr;
            slot.used = 1;
            slot.kind = kind;
            slot.sub_key = sub_key;
            slot.fill = 0;
            return &slot;
        }
        for (DumpSlot& slot : g_slots)
            flush_slot(slot); // none free: start over
    }
    return nullptr;
}

// reach-kept: a debugging hook: the data dumps, which no trace of the library turns on
void append(uint16_t kind, int sub_key, const void* data, int size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        DumpSlot* slot = get_buffer(kind, sub_key);
        if (slot == nullptr)
            return;
        const int room = kDumpSize - slot->fill;
        const int piece = size < room ? size : room;
        std::memcpy(slot->buffer + slot->fill, bytes, static_cast<size_t>(piece));
        slot->fill += piece;
        bytes += piece;
        size -= piece;
        if (slot->fill > kDumpSize - 1)
            flush_slot(*slot);
    }
}

} // namespace

int mbmDBGPRN_set_mask(uint32_t module_mask, uint32_t level_mask, int filter, int enable)
{
    g_trace.module_mask = module_mask;
    g_trace.level_mask = level_mask;
    g_trace.filter = filter;
    g_trace.enable = enable;
    return 0;
}

int mbmDBGPRN_get_header(int module, int level, char* buffer, int size)
{
    if (module < 0 || module > 31 || level < 0 || level > 6 || buffer == nullptr || size < 40)
        return -2;
    if (!g_trace.enable)
        return -6;
    if (level != 6) {
        if (g_trace.module_mask == 0 || g_trace.level_mask == 0)
            return -9;
        if (g_trace.filter) {
            const bool module_on = (g_trace.module_mask >> module) & 1u;
            const bool level_on = level == 5 || ((g_trace.level_mask >> level) & 1u);
            if (!module_on || !level_on)
                return -9;
        }
    }
    std::snprintf(buffer, static_cast<size_t>(size), "[M%02d:L%d] ", module, level);
    return 0;
}

int mbmDBGPRN_puts(const char* text, int level)
{
    if (text == nullptr)
        return -2;
    int priority = ANDROID_LOG_INFO;
    if (level == 2)
        priority = ANDROID_LOG_DEBUG;
    else if (level >= 3 && level <= 6)
        priority = ANDROID_LOG_ERROR;
    __android_log_print(priority, "ZJDLNALIB", "%s", text);
    return 0;
}

int mbmDBGPRN_printf(int module, int level, const char* format, ...)
{
    char line[512];
    if (mbmDBGPRN_get_header(module, level, line, sizeof(line)) != 0)
        return -9;
    const size_t used = std::strlen(line);
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + used, sizeof(line) - used, format, args);
    va_end(args);
    return mbmDBGPRN_puts(line, level);
}

int mbmDBG_initialize() { return 0; }
int mbmDBG_start() { return 0; }
int mbmDBG_stop() { return 0; }
// reach-kept: a debugging hook of the debug printer, which nothing in the library calls
int mbmDBG_mtrace_print(int value) { return value; }
// reach-kept: a debugging hook of the debug printer, which nothing in the library calls
const char* mbmDBG_GetCurrentPathName(const char* path) { return path; }

int mbmDBG_deinitialize() { return mbmDBG_dump_flushall(); }

int mbmDBG_dump_flushall()
{
    std::lock_guard<std::mutex> lock(g_dump_lock);
    for (DumpSlot& slot : g_slots)
        flush_slot(slot);
    return 0;
}

// reach-kept: a debugging hook: the data dumps, which no trace of the library turns on
int mbmDBG_dump_mask(uint32_t mask)
{
    mbmDBG_dump_flushall();
    g_dump_mask = mask;
    return 0;
}

// reach-kept: a debugging hook: the data dumps, which no trace of the library turns on
int mbmDBG_dump_data(uint16_t kind, const void* data, int size, int flush, int sub_key)
{
    if ((g_dump_mask & kind) == 0)
        return 0;
    if (data == nullptr || size < 0)
        return -2;
    std::lock_guard<std::mutex> lock(g_dump_lock);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if ((g_dump_mask & 0x8000u) != 0 && counted_kind(kind)) {
        char text[32];
        int n = std::snprintf(text, sizeof(text), "\n0x%08x", static_cast<unsigned>(size));
        append(kind, sub_key, text, n);
        for (int i = 0; i < size; ++i) {
            if (i % 32 == 0)
                n = std::snprintf(
                    text, sizeof(text), "\n0x%08x %02x", static_cast<unsigned>(i), bytes[i]);
            else
                n = std::snprintf(text, sizeof(text), " %02x", bytes[i]);
            append(kind, sub_key, text, n);
        }
    } else {
        if (counted_kind(kind)) {
            const uint8_t prefix[4]
                = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                    static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
            append(kind, sub_key, prefix, 4);
        }
        append(kind, sub_key, bytes, size);
    }
    if (flush) {
        for (DumpSlot& slot : g_slots)
            if (slot.used && slot.kind == kind && slot.sub_key == sub_key)
                flush_slot(slot);
    }
    return 0;
}

// reach-kept: a debugging hook: the data dumps, which no trace of the library turns on
int mbmDBG_dump_pending(uint16_t kind, int sub_key)
{
    std::lock_guard<std::mutex> lock(g_dump_lock);
    for (const DumpSlot& slot : g_slots)
        if (slot.used && slot.kind == kind && slot.sub_key == sub_key)
            return slot.fill;
    return -1;
}
