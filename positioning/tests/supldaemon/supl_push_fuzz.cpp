// Outside bytes of the daemon's SUPL side: a network-initiated push searched for its SUPL
// message (first octet even) or a modem's "+CGED: " cell environment (odd), the rest being the
// input. The search must stay inside the push; the reader must keep its lists within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "GpsHalEcid.h"
#include "TpArpSupl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    std::vector<uint8_t> in(data + 1, data + size);
    if ((data[0] & 1) == 0) {
        int offset = -1, length = -1;
        bool restart = false;
        if (TpArpSuplFindInitMessage(in.data(), (int)in.size(), &offset, &length, &restart)
            && (offset < 0 || length < 0 || (size_t)offset + (size_t)length > in.size()))
            abort();
        return 0;
    }
    GpsHalSuplEcidLocIdSet(false);
    GpsHalSuplEcidRecv(nullptr, reinterpret_cast<const char*>(in.data()), (int)in.size());
    const GpsHalEcidState* e = GpsHalEcidGet();
    if (e->locationId.cell.gsm.nmrCount > 15 || e->cellCount > 32 + 15)
        abort();
    return 0;
}
