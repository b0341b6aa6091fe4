// Feeds arbitrary bytes to container sniffing, as file content and as a path.
#include "tarsel_media_type.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Each input runs both forms of getFileType: first through the descriptor of an anonymous memory
// file, then as a path made of the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = memfd_create("sniff", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        TarselMediaType media;
        (void)media.getFileType(fd, 0, static_cast<int64_t>(size));
        // The first input byte is the offset, 0 to 255, with the length left at the full size, so
        // the range may start or end past the data.
        if (size > 4) {
            (void)media.getFileType(fd, data[0], static_cast<int64_t>(size));
        }
    }
    close(fd);
    std::string path(reinterpret_cast<const char*>(data), size);
    TarselMediaType media;
    (void)media.getFileType(path.c_str());
    return 0;
}
