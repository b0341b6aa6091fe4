// Any octets as the scan text the daemon reads (the LCS client's scan list or the scan tool's
// results file), parsed both ways: nothing is read past the text and at most 64 access points
// come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GpsHalLbs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text as the daemon holds it: a buffer of its own length, terminated.
    const std::string text(reinterpret_cast<const char*>(data), size);
    LbsWlanScan scan;
    for (bool results : {false, true})
        if (GpsHalLbsParseWlanText(text.c_str(), scan, results) > 64)
            std::abort();
    return 0;
}
