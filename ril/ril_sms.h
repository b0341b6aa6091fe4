// Short messages: sending, receiving, acknowledging, listing, reading and deleting.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once
