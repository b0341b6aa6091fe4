// The almanac manager's part in the engine core: the reference dates of the built-in default
// almanacs. The settings read the GPS date to stamp the build; the manager (tpasstmgr) ages its
// built-in rows by the same dates.
#include "AlmMgr.h"

namespace {

bool BuiltInDate(int32_t constellation, TpCalendarTime* out)
{
    if (out == nullptr)
        return false;
    *out = TpCalendarTime();
    switch (constellation) {
    case 0: // GPS
        out->year = 2011;
        out->month = 9;
        out->day = 11;
        out->hour = 21;
        out->minute = 5;
        out->second = 36;
        return true;
    case 2: // GLONASS
        out->year = 2011;
        out->month = 9;
        out->day = 3;
        out->hour = 23;
        out->minute = 59;
        out->second = 45;
        return true;
    case 3: // QZSS
        out->year = 2011;
        out->month = 9;
        out->day = 11;
        out->hour = 21;
        out->minute = 5;
        out->second = 0;
        return true;
    default:
        return false;
    }
}

} // namespace

bool AlmMgr::GetBuiltInAlmDate(int32_t constellation, TpCalendarTime* out)
{
    return BuiltInDate(constellation, out);
}

bool AlmMgr::GetDefaultAlmDate(int32_t constellation, TpCalendarTime* out)
{
    return BuiltInDate(constellation, out);
}
