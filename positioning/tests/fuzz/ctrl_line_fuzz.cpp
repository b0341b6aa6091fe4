// Control FIFO text from a hostile writer: each line of the input is one read of the FIFO,
// handed to the interactive request manager of the in-process job with the real engine, which
// is ticked between lines as the daemon's loop would.
#include "GpsHalReactor.h"
#include "TpctAdapters.h"
#include "fuzz_job.h"
#include "zjx/testing/fuzz_options.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A run goes through much of the engine, so it hits thousands of coverage counters: the
// entropic schedule's per-run bookkeeping of rare features over them cost three to ten times the
// run itself. The plain schedule runs that much faster and reaches more in the same time.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zjx::testing::fuzz_default_options(argc, argv, {"-entropic=0"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TpEngine* engine = tpfuzz::Job();
    size_t at = 0;
    int lines = 0;
    while (at < size && lines < 32) {
        size_t end = at;
        while (end < size && data[end] != '\n')
            ++end;
        // The read as the FIFO reader hands it on: its bytes and a terminating zero.
        std::vector<char> text(data + at, data + end);
        text.push_back('\0');
        at = end + 1;
        GpsHalEvent event = {GPSHAL_EVT_CTRL_TEXT, text.data(), (uint16_t)(text.size() - 1)};
        TpctIrmOnEvent(nullptr, engine, &event);
        engine->Tick();
        ++lines;
    }
    tpfuzz::Settle(engine);
    return 0;
}
