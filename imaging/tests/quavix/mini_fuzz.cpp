// Fuzz entry for the configuration-file line reader: any bytes, read line by line through
// its window, must end in lines, the end of the file or the over-long-line error, never a
// read outside the window or the stream.
#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "mini.h"
#include "mstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    HMSTREAM stream = MStreamOpenFromMemoryBlock(
        copy.empty() ? nullptr : copy.data(), static_cast<MLong>(copy.size()));
    if (stream == nullptr)
        return 0;
    MChar window[MINI_WINDOW_SIZE];
    MIniLineReader reader;
    if (MIniLineReaderStart(&reader, stream, window) == 0) {
        MIniLine line;
        while (MIniLineReaderNext(&reader, &line) == 1) {
            if (line.length < 0 || line.text < window
                || line.text + line.length > window + MINI_WINDOW_SIZE)
                __builtin_trap();
        }
    }
    (void)MStreamClose(stream);
    return 0;
}
