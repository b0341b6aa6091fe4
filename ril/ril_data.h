// Packet data calls: set-up, binding to data channels, tear-down and listing.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once
