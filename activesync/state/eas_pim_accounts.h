// Account removal in the contacts and calendar stores, called when the user switches a PIM
// class off. The stores' own module replaces these stand-ins (they are weak symbols here).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int ContactAdapt_DeleteAccountOnContacDB(void);
int CalendarAdapt_DeleteAccountOnCalendarDB(void);

#ifdef __cplusplus
}
#endif
