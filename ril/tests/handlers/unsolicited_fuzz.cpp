// Modem lines outside a command go through the unsolicited dispatch and its handlers, which
// take them apart and report to the daemon. Whatever the modem sends, on any DLC, with or
// without a second (PDU) line: no handler may read or write outside the line. The DLCs are not
// open here, so a handler's follow-up command fails at once. Battery readings are kept off the
// DLC whose readings reach the battery driver's files.
#include "at_channel.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_handlers.h"
#include "ril_recovery.h"
#include "ril_unsol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void onRequestComplete(RIL_Token, RIL_Errno, void*, size_t) { }
void onUnsolicitedResponse(int, const void*, size_t) { }
// The daemon would run the callback on its event thread; it is dropped here.
void requestTimedCallback(RIL_TimedCallback, void*, const struct timeval*) { }
const RIL_Env kEnv = {onRequestComplete, onUnsolicitedResponse, requestTimedCallback};

std::string s_propertyDir;

void removePropertyDir() { std::filesystem::remove_all(s_propertyDir); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char directory[] = "/tmp/ril-unsol-fuzz-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        abort();
    }
    setenv("ZJX_PROPERTY_DIR", directory, 1);
    s_propertyDir = directory;
    atexit(removePropertyDir);
    setDefaultSettings();
    if (InitAtChannelsTlsData(getMaxDlcChannel()) != 0
        || InitTlsDlcHandlerData(getMaxDlcChannel()) != 0) {
        abort();
    }
    setRilEnv(&kEnv);
    setRilHandlerBindings(rilHandlerBindings());
    // A radio that is there (unavailable drops nearly every line) but off, so that no state
    // change starts requests of the library's own.
    setRadioState(RADIO_STATE_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    int dlc = data[0] % getMaxDlcChannel();
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();
    std::string line = text;
    std::string pdu;
    bool withPdu = false;
    if (size_t end = text.find('\n'); end != std::string::npos) {
        line = text.substr(0, end);
        pdu = text.substr(end + 1);
        withPdu = true;
    }
    // A battery reading on DLC 1 goes to the battery driver's files: on this machine it is only
    // dispatched (and dropped) on another DLC.
    if (dlc == 1 && line.rfind("+CBC:", 0) == 0) {
        dlc = 0;
    }
    onUnsolicited(line.c_str(), withPdu ? pdu.c_str() : nullptr, dlc);
    return 0;
}
