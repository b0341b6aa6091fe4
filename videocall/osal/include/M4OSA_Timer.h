// Periodic timers of the OS abstraction (component 0x149): each expiry runs the callback with
// its data on a notification thread of the platform.
#ifndef M4OSA_TIMER_H
#define M4OSA_TIMER_H

#include "M4OSA_Types.h"

typedef void (*M4OSA_TimerCallback)(M4OSA_Void* data);

[[nodiscard]] M4OSA_ERR M4OSA_createTimer(
    M4OSA_Context* timer, const M4OSA_Char* name, M4OSA_TimerCallback callback, M4OSA_Void* data);
// Arms the timer: first expiry and interval both periodMs, below 1000 (a second or more is
// refused with M4ERR_ALLOC).
[[nodiscard]] M4OSA_ERR M4OSA_startTimer(M4OSA_Context timer, M4OSA_UInt32 periodMs);
[[nodiscard]] M4OSA_ERR M4OSA_stopTimer(M4OSA_Context timer);
[[nodiscard]] M4OSA_ERR M4OSA_destroyTimer(M4OSA_Context timer);

#endif
