// Stand-ins for the contacts and calendar stores' account removal: they answer 1 and change
// nothing, as the stores do; weak so that the stores' module replaces them.
#include "eas_pim_accounts.h"

#include "eas_platform.h"

extern "C" {

__attribute__((weak)) int ContactAdapt_DeleteAccountOnContacDB(void)
{
    EAS_LOG("[EAS_ContactAdapt] ContactAdapt_DeleteAccountOnContacDB()");
    return 1;
}

__attribute__((weak)) int CalendarAdapt_DeleteAccountOnCalendarDB(void)
{
    EAS_LOG("[EAS_CalendarAdapt] CalendarAdapt_DeleteAccountOnCalendarDB()");
    return 1;
}
}
