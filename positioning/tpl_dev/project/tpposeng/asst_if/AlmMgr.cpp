// No built-in almanac is linked into the engine yet, so no constellation has a reference date.
#include "AlmMgr.h"

bool AlmMgr::GetDefaultAlmDate(int32_t /*constellation*/, TpCalendarTime* /*out*/) { return false; }
