// The polling timer and the base64 codec of the streaming client, the latter over the support
// layer's base64.
#include "M4TOOL_Tools.h"

#include "M4OSA_Memory.h"

#include <zjx/base/base64.h>

#include <cstring>

namespace {

constexpr M4OSA_CoreID kTimerCore = 0x149;
constexpr M4OSA_CoreID kBase64Core = 0xF3;

// The owner's time truncated to 32 bits, as an unsigned count that wraps.
M4OSA_UInt32 truncated(double t) { return static_cast<M4OSA_UInt32>(static_cast<int64_t>(t)); }

} // namespace

struct M4TOOL_Timer {
    M4OSA_Context context;
    M4TOOL_TimeFct time;
    M4OSA_UInt32 duration;
    M4OSA_UInt32 start;
};

M4OSA_ERR M4TOOL_TIMER_createTimer(M4TOOL_Timer** timer, M4OSA_Context context, M4TOOL_TimeFct time)
{
    if (timer == nullptr || time == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* t = static_cast<M4TOOL_Timer*>(
        M4OSA_malloc(sizeof(M4TOOL_Timer), kTimerCore, "M4TOOL_TIMER_createTimer: pC"));
    *timer = t;
    if (t == nullptr) {
        return M4ERR_ALLOC;
    }
    *t = M4TOOL_Timer{context, time, 0, 0};
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_TIMER_destroyTimer(M4TOOL_Timer* timer)
{
    if (timer == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_free(timer);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_TIMER_setSynchronousTimer(M4TOOL_Timer* timer, M4OSA_UInt32 duration)
{
    if (timer == nullptr) {
        return M4ERR_PARAMETER;
    }
    timer->duration = duration;
    timer->start = truncated(timer->time(timer->context));
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_TIMER_isOver(M4TOOL_Timer* timer, M4OSA_UInt8* over)
{
    if (timer == nullptr || over == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The elapsed time is an unsigned 32-bit difference, so a clock that wraps still counts.
    const M4OSA_UInt32 elapsed = truncated(timer->time(timer->context)) - timer->start;
    *over = elapsed > timer->duration ? 1 : 0;
    return M4NO_ERROR;
}

// reach-kept: the toolkit's operation; nothing in the system calls it
M4OSA_ERR M4TOOL_base64Encode(
    const M4OSA_UInt8* data, M4OSA_UInt32 length, M4OSA_Char** text, M4OSA_UInt32* capacity)
{
    if ((data == nullptr && length != 0) || text == nullptr || capacity == nullptr
        || length > 0xBFFFFFF0u) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 needed = 4 * ((length + 2) / 3);
    if (*text == nullptr || *capacity < needed + 1) {
        if (*text != nullptr) {
            M4OSA_free(*text);
        }
        *text = nullptr;
        *capacity = 0;
        *text = static_cast<M4OSA_Char*>(
            M4OSA_malloc(needed + 1, kBase64Core, "M4IOD_base64Encode: *encodedString"));
        if (*text == nullptr) {
            return M4ERR_ALLOC;
        }
    }
    zjx::base64_encode(std::span<const uint8_t>(data, length), *text);
    (*text)[needed] = '\0';
    *capacity = needed;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_base64Decode(
    const M4OSA_Char* text, M4OSA_UInt32 length, M4OSA_UInt8** data, M4OSA_UInt32* capacity)
{
    if (data == nullptr || capacity == nullptr || (text == nullptr && length != 0)) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 padding = 0;
    while (padding < length && text[length - 1 - padding] == '=') {
        padding++;
    }
    if (length % 4 != 0 || padding > 2) {
        // The caller's pointer is cleared: its buffer is released rather than lost.
        if (*data != nullptr) {
            M4OSA_free(*data);
        }
        *data = nullptr;
        *capacity = 0;
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 size = length / 4 * 3 - padding;
    if (*data == nullptr || *capacity < size) {
        if (*data != nullptr) {
            M4OSA_free(*data);
        }
        *data = nullptr;
        *capacity = 0;
        if (size > 0) {
            *data = static_cast<M4OSA_UInt8*>(
                M4OSA_malloc(size, kBase64Core, "M4IOD_base64Decode: decodedBuffer"));
            if (*data == nullptr) {
                return M4ERR_ALLOC;
            }
            std::memset(*data, 0, size);
        }
    }
    zjx::Base64Decoded result;
    if (size > 0) {
        (void)zjx::base64_decode(std::string_view(text, length), std::span<uint8_t>(*data, size),
            zjx::Base64Form::SextetsToFirstOther, result); // this form refuses nothing
    }
    *capacity = size;
    return M4NO_ERROR;
}
