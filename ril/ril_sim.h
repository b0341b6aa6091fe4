// The SIM card status record, SIM status, PIN entry and facility locks.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once
