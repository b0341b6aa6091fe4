// The AT service: the service mode shared with the PC-sync relay, the one handle of the USB
// serial port "ttyGS0", the service loop that reads the PC's AT commands and the command table
// that answers them from properties, the identity partition and fixed texts.
#ifndef ZJX_ATSERVICE_AT_SERVICE_H
#define ZJX_ATSERVICE_AT_SERVICE_H

#include <atomic>
#include <cstddef>
#include <string>

// Who reads the port.
enum service_mode {
    SERVICE_PORT_CLOSED = 0, // the loop closes its handle and opens the port again
    SERVICE_AT_COMMANDS = 1, // the service loop
    SERVICE_RELAY_OBEX = 2,  // the PC-sync relay threads, object-exchange session
    SERVICE_RELAY_UMS = 3,   // the PC-sync relay threads, mass-storage switch
    SERVICE_PARKED = 4,      // nobody: the loop only sleeps until the daemon restarts
};

extern std::atomic<int> at_service_mode;
extern std::atomic<int> at_service_port; // port handle, -1 before the first open

constexpr const char AT_SERVICE_PORT_NAME[] = "ttyGS0";
constexpr size_t AT_RECEIVE_BYTES = 512;   // one read; the buffer holds one more for the NUL

// Raw partition with the identity records, and where they are.
constexpr const char AT_IDENTITY_PARTITION[] = "/dev/block/mmcblk0p11";
constexpr long AT_IMEI_SECTOR = 8;
constexpr long AT_SOFTWARE_VERSION_SECTOR = 13;
constexpr size_t AT_IDENTITY_RECORD_BYTES = 50;

// Runs the service loop; never returns.
[[noreturn]] void at_service_loop();

// Serves what one read returned (NUL-terminated, length bytes) through the command table.
void at_service_serve(const char* received, size_t length);

// Writes to the port handle; the result of port_write.
int at_service_write(const void* data, size_t length);
int at_service_write_text(const char* text);

// The identity record at sector: its text up to the first NUL less its last character, or
// fallback when the partition cannot be read.
std::string at_read_identity_record(long sector, const char* fallback);

// Syncs the file systems and restarts the device with the reboot call's restart-with-command
// request. Returns only when the restart was refused (the error is logged).
void at_restart_device(const char* command);

// Prints a line to standard output at once (the daemon's trace goes to init's log).
void at_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
