// Fuzz target: a whole file read through the AMR reader's tables: the stream handler, every
// unit, jumps through the seek index and a reset.
#include "M4READER_AMR.h"
#include "memory_reader.h"
#include "reader_walk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace audiotest;
    MemoryFile file{std::vector<uint8_t>(data, data + size)};
    (void)walkReader(M4READER_AMR_getInterfaces, &kMemoryReaderOps, &file, nullptr, 5000, true);
    return 0;
}
