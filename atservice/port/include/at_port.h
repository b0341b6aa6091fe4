// The small serial-port layer of the AT service: a table of open ports handed out as handles
// 1-7, raw line settings for the USB gadget serial port, and errno folded into port codes.
#ifndef ZJX_ATSERVICE_AT_PORT_H
#define ZJX_ATSERVICE_AT_PORT_H

#include <cstddef>

// Port codes; results carry them negated.
enum port_code {
    PORT_OK = 0,
    PORT_NOT_SUPPORTED = 1,
    PORT_BAD_HANDLE = 2,
    PORT_INVALID_ARGUMENT = 3,
    PORT_IO_ERROR = 4,
    PORT_NO_DEVICE = 5,
    PORT_END_OF_INPUT = 6,
    PORT_OTHER_ERROR = 7,
};

// Opens "/dev/" + at most 8 characters of name in raw mode. Result: handle 1-7 or -code.
[[nodiscard]] int port_open(const char* name);
// One read(): the byte count, -PORT_END_OF_INPUT at end of input, or -code (errno is the
// read's, so a non-blocking port's EAGAIN can be told from a failure).
[[nodiscard]] int port_read(int handle, void* buffer, size_t length);
// One write(): the byte count or -code.
[[nodiscard]] int port_write(int handle, const void* buffer, size_t length);
// Closes the port and frees its slot: 0 or a code.
[[nodiscard]] int port_close(int handle);
// Makes the port's reads and writes non-blocking (on) or blocking again (off): 0 or -code.
[[nodiscard]] int port_set_nonblocking(int handle, bool on);
// The port-option operation: not supported, always -1.
[[nodiscard]] int port_set_option(int handle);

// The descriptor behind a handle, or -1 (for threads that wait on the port with poll).
int port_descriptor(int handle);

// errno value to port code.
int port_code_from_errno(int error);

#endif
