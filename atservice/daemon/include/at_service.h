// The AT service: the service loop that reads the PC's AT commands on the USB serial port
// "ttyGS0" and the command table that answers them from properties, the identity partition and
// fixed texts, hands the port to the PC-sync relay or serves the test channel.
#ifndef ZJX_ATSERVICE_AT_SERVICE_H
#define ZJX_ATSERVICE_AT_SERVICE_H

#include "at_link.h"

#include <cstddef>
#include <string>

constexpr const char AT_SERVICE_PORT_NAME[] = "ttyGS0";
// One read, and the longest command line with its line end; buffers hold one more for the NUL.
constexpr size_t AT_RECEIVE_BYTES = 512;

// Raw partition with the identity records, and where they are.
constexpr const char AT_IDENTITY_PARTITION[] = "/dev/block/mmcblk0p11";
constexpr long AT_IMEI_SECTOR = 8;
constexpr long AT_SOFTWARE_VERSION_SECTOR = 13;
constexpr size_t AT_IDENTITY_RECORD_BYTES = 50;

// Runs the service loop; never returns.
[[noreturn]] void at_service_loop();

// Serves one command line (length bytes with its line end, if it has one, and a NUL behind
// them) through the command table.
void at_service_serve(const char* received, size_t length);

// The identity record at sector: its text up to the first NUL less its last character, or
// fallback when the partition cannot be read.
std::string at_read_identity_record(long sector, const char* fallback);

#endif
