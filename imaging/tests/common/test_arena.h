// An arena over a block the test owns, as the engines' callers hand one in; DefaultBytes is the
// size a test program takes when it names none.
#pragma once

#include <cstdint>
#include <vector>

#include "mmem.h"

namespace imagingtest {

template <int DefaultBytes = 400000> class Arena {
public:
    explicit Arena(int bytes = DefaultBytes)
        : mem_(bytes), h_(MMemMgrCreate(mem_.data(), bytes)) { }
    ~Arena() { MMemMgrDestroy(h_); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    MHandle get() const { return h_; }

private:
    std::vector<uint8_t> mem_;
    MHandle h_;
};

} // namespace imagingtest
