// Fuzz target of the satellite health monitor's outside inputs: its NV record (type 53) of any
// sub-type and length with any elapsed time, and RTI data, detections and decoded health for
// any constellation and number, with ticks at any chip time. The first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TpUtlSlogCodec.h"
#include "tppe_kfrti.h"

namespace {
uint32_t Word(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
        | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t path = data[0] % 3;
    data += 1;
    size -= 1;
    TpPeSvhm health(nullptr, (data[0] & 1) != 0 ? 1u << 18 : 0u);
    TpPeRtiMgr rti(&health, nullptr);
    health.SetRti(&rti);
    if (path == 0) {
        TpUtlSlogCodec record;
        record.StartRecord(TpPeSvhm::kNvType, data[0] >> 1);
        // The last four bytes are the time the engine was off.
        const size_t body = size >= 5 ? size - 5 : size - 1;
        const size_t n = body > 200 ? 200 : body;
        record.PutBytes(data + 1, static_cast<uint16_t>(n));
        const uint32_t elapsed = size >= 5 ? Word(data + size - 4) : 0xFFFFFFFFu;
        (void)health.Deserialize(record, elapsed);
        for (uint32_t t = 0; t < 4; ++t)
            health.Tick(t * 5000000u);
    } else if (path == 1 && size >= 33) {
        TpPeRtiData d;
        for (int i = 0; i < 4; ++i) {
            d.covered[i] = Word(data + 1 + 4 * i);
            d.bad[i] = Word(data + 17 + 4 * i);
        }
        rti.SetRti(d, Word(data + 1));
        rti.RequestRti(Word(data + 5));
    } else {
        // Events: constellation and number bytes, each with a tick in between.
        for (size_t i = 1; i + 2 < size; i += 3) {
            const int32_t gnss = static_cast<int8_t>(data[i]) % 6;
            const int32_t number = static_cast<int8_t>(data[i + 1]);
            switch (data[i + 2] % 4) {
            case 0:
                health.OnDetected(gnss, number);
                break;
            case 1:
                health.OnDecodedHealth((data[i + 2] & 4) != 0, gnss, number);
                break;
            case 2:
                rti.RequestRti(static_cast<uint32_t>(i) * 997000u);
                break;
            default:
                (void)health.IsHealthy(gnss, number);
                break;
            }
        }
    }
    return 0;
}
