// Whatever a serial device sends, the line reader hands back NUL-terminated lines no longer
// than its buffer and ends at the end of the data.
#include "atc_line_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One pipe's worth at most, so the write never waits for the reader.
    size = size > 60000 ? 60000 : size;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return 0;
    }
    fcntl(ends[1], F_SETPIPE_SZ, 65536);
    if (write(ends[1], data, size) != static_cast<ssize_t>(size)) {
        abort();
    }
    close(ends[1]);
    AtcLineReader reader;
    while (char* line = reader.readLine(ends[0], -1)) {
        if (strlen(line) > ATC_MAX_LINE) {
            abort();
        }
    }
    if (reader.bytesRead() > size) {
        abort();
    }
    close(ends[0]);
    return 0;
}
