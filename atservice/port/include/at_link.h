// The AT service's link to the PC: the service mode that says who reads the USB serial port,
// the port's one handle, writes to it, the daemon's trace, and the device restart that PC
// commands may ask for. Shared by the service loop, the PC-sync relay and the test channel.
#ifndef ZJX_ATSERVICE_AT_LINK_H
#define ZJX_ATSERVICE_AT_LINK_H

#include <atomic>
#include <cstddef>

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

// Writes to the port handle; the result of port_write.
[[nodiscard]] int at_service_write(const void* data, size_t length);
[[nodiscard]] int at_service_write_text(const char* text);

// Syncs the file systems and restarts the device with the reboot call's restart-with-command
// request. Returns only when the restart was refused (the error is logged).
void at_restart_device(const char* command);

// Prints a line to standard output at once (the daemon's trace goes to init's log).
void at_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
