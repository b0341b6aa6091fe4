// Fuzz target of the navigation parts' position records in the NV image: the assisted position
// (type 37) and the filter's recent positions (type 68) of any sub-type and content, read into
// an engine whose filter then uses what it took (the recent positions' median and their set
// before a first fix). The first byte chooses the type and sub-type.
#include <cstddef>
#include <cstdint>

#include "TpMem.h"
#include "TpNvMem.h"
#include "TpPeNavEngine.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"
#include "tppe_kf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const bool memory = [] {
        TpMemInit();
        return true;
    }();
    (void)memory;
    const bool recent = (data[0] & 0x80) != 0;
    const uint32_t subType = data[0] & 7u;
    data += 1;
    size -= 1;
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(100000u, 2300, 345600000u, 10);
    time.SetCurrentAsicLms(100000u);
    TpPeNavEngine nav(&time);
    // Several records of the type, one after the other, as the image holds them.
    for (size_t at = 0; at < size; at += 60) {
        const size_t n = size - at < 60 ? size - at : 60;
        TpUtlSlogCodec record;
        record.StartRecord(recent ? TP_NV_REC_POSITIONS : TP_NV_REC_REF_POS, subType);
        record.PutBytes(data + at, static_cast<uint16_t>(n));
        if (recent) {
            nav.Read(record, false);
        } else {
            double lat = 0.0, lon = 0.0, alt = 0.0;
            (void)nav.ReadRefPos(record, 0, 0, &lat, &lon, &alt);
        }
    }
    TpPeKF& kf = nav.Kf();
    (void)kf.GetRecentMedian(1);
    (void)kf.GetRecentMedian(0);
    kf.SetEpochLms(100000u);
    (void)kf.ApplyRecentPosSet();
    return 0;
}
