// LCS messages from a hostile client, straight into the record decoder and then, one after the
// other, into the LCS server's dispatcher of the in-process job with the real engine. The input
// is a series of messages, each preceded by its length (two bytes, little-endian); the engine
// is ticked between messages as the daemon's loop would.
#include "GpsHalLcsApi.h"
#include "GpsHalLcsApiProto.h"
#include "GpsHalReactor.h"
#include "fuzz_job.h"
#include "zjx/testing/fuzz_options.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Every decoder entry over the whole buffer, as the dispatcher would reach it.
void Decode(const uint8_t* data, int64_t size)
{
    (void)vorn_marshall_get_msg_id(data, size);
    (void)vorn_marshall_get_record_size(data, size);
    int32_t argSize = 0;
    int guard = 0;
    for (const uint8_t* arg = vorn_marshall_func_first_arg(data, size, &argSize);
         arg != nullptr && guard < 64;
         arg = vorn_marshall_func_next_arg(data, size, arg, &argSize), ++guard) {
        (void)vorn_marshall_get_value(arg, argSize);
        uint8_t payload[LCSAPI_LOCATION_SIZE];
        int32_t length = vorn_marshall_get_payload_len(arg, argSize);
        if (length >= 0)
            (void)vorn_marshall_get_payload(
                arg, argSize, payload, length < (int32_t)sizeof payload ? length : 0);
        if (argSize >= 12 + LCSAPI_REFPOS_SIZE)
            (void)LcsApiRefPosRead(arg + 12);
        if (argSize >= 12 + LCSAPI_CELLINFO_SIZE)
            (void)LcsApiCellInfoRead(arg + 12);
    }
}

} // namespace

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
    GpsHalConfig* platform = TpctGetPlatform(engine);
    size_t at = 0;
    int messages = 0;
    while (at + 2 <= size && messages < 64) {
        size_t length = (size_t)data[at] | ((size_t)data[at + 1] << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        // The message in a buffer of its own size, so a read past it is caught.
        std::vector<uint8_t> message(data + at, data + at + length);
        at += length;
        Decode(message.data(), (int64_t)message.size());
        GpsHalEvent event = {
            GPSHAL_EVT_LCS, message.empty() ? nullptr : message.data(), (uint16_t)message.size()};
        GpsHalLcsApiDispatch(platform, engine, &event);
        engine->Tick();
        ++messages;
    }
    tpfuzz::Settle(engine);
    return 0;
}
