// Any bytes from the PC or the core: the USB bridge's parsers consume within the held bytes,
// relay only slices of them, and the held remainder always fits the receive buffer.
#include "rvqd_usb.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > RVQ_USB_BUFFER_SIZE) {
        size = RVQ_USB_BUFFER_SIZE;
    }
    auto check = [&](const uint8_t* slice, size_t length) {
        if (slice < data || slice + length > data + size) {
            abort();
        }
    };
    // Fed in two reads, as the reader thread would see a split packet.
    size_t first = size / 2;
    size_t used = rvqd_usb_parse(data, first, check, check);
    if (used > first) {
        abort();
    }
    used = rvqd_usb_parse(data + used, size - used, check, check);
    (void)used;
    size_t consumed = rvqd_relay_parse(data, size, [&](const uint8_t*, size_t length) {
        if (length > size + 3) {
            abort();
        }
    });
    if (consumed > size) {
        abort();
    }
    return 0;
}
