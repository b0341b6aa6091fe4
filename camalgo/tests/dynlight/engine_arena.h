// An arena over a heap buffer, as the camera glue gives the dynamic lighting and funny-face
// engines, for their tests.
#pragma once

#include <cstdint>
#include <vector>

#include "mmem.h"

namespace engine_test {

struct Arena {
    explicit Arena(size_t bytes) : buffer(bytes), handle(MMemMgrCreate(buffer.data(), MLong(bytes)))
    { }
    ~Arena() { MMemMgrDestroy(handle); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    std::vector<uint8_t> buffer;
    MHandle handle;
};

} // namespace engine_test
