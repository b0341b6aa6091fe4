// Two small tools of the streaming client: a polling timer that the owner asks whether a
// duration has passed by the owner's own time function, and base64 over caller-owned buffers
// that are reused when they are large enough.
#ifndef M4TOOL_TOOLS_H
#define M4TOOL_TOOLS_H

#include "M4OSA_Types.h"

// The owner's clock, in the owner's unit.
typedef double (*M4TOOL_TimeFct)(M4OSA_Context context);

struct M4TOOL_Timer;

[[nodiscard]] M4OSA_ERR M4TOOL_TIMER_createTimer(
    M4TOOL_Timer** timer, M4OSA_Context context, M4TOOL_TimeFct time);
[[nodiscard]] M4OSA_ERR M4TOOL_TIMER_destroyTimer(M4TOOL_Timer* timer);
// Arms the timer for duration units from now.
[[nodiscard]] M4OSA_ERR M4TOOL_TIMER_setSynchronousTimer(
    M4TOOL_Timer* timer, M4OSA_UInt32 duration);
// over = 1 once strictly more than the duration has passed.
[[nodiscard]] M4OSA_ERR M4TOOL_TIMER_isOver(M4TOOL_Timer* timer, M4OSA_UInt8* over);

// Encodes into *text (capacity bytes, from M4OSA_malloc, replaced when too small) with padding
// and a NUL; capacity becomes the text length.
[[nodiscard]] M4OSA_ERR M4TOOL_base64Encode(
    const M4OSA_UInt8* data, M4OSA_UInt32 length, M4OSA_Char** text, M4OSA_UInt32* capacity);
// Decodes length characters into *data (capacity bytes, replaced when too small); capacity
// becomes the decoded size. A length not a multiple of 4 or more than two "=" is refused with
// M4ERR_PARAMETER, null and 0. Decoding ends at "=" or any character outside the alphabet.
[[nodiscard]] M4OSA_ERR M4TOOL_base64Decode(
    const M4OSA_Char* text, M4OSA_UInt32 length, M4OSA_UInt8** data, M4OSA_UInt32* capacity);

#endif
