// Call control requests and call state indications.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once
