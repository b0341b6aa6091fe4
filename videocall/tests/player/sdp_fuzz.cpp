// Whatever an SDP description holds, an open from it takes its control URL and attributes or
// refuses it, reading nothing past the text.
#include "M4VPS_API.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

double noClock(M4OSA_Context) { return 0.0; }
M4OSA_Void noWait(M4OSA_Context, M4OSA_UInt32) { }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    M4OSA_Context player = nullptr;
    if (M4VPS_init(&player, nullptr, nullptr, nullptr) != M4NO_ERROR) {
        return 0;
    }
    (void)M4VPS_initClocks(player, noClock, noClock, noWait);
    std::string text(reinterpret_cast<const char*>(data), size); // the description ends at its NUL
    if (M4VPS_open(player, text.data(), M4VPS_kMediaSDP, nullptr) == M4WAR_VPS_PENDING) {
        (void)M4VPS_runLoop(player);
    }
    M4VPS_SdpFlags flags{};
    const M4OSA_Char* url = nullptr;
    (void)M4VPS_getOption(player, 0x41700030, &flags);
    (void)M4VPS_getOption(player, 0x41700035, &url);
    (void)M4VPS_getOption(player, 0x41700036, &url);
    (void)M4VPS_cleanUp(player);
    return 0;
}
