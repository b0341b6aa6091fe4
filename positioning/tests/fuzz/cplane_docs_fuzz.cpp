// Position documents from a hostile network, as the control plane receives them: the bytes go
// through the document reader and, when they decode, through the control-plane glue into the
// in-process job with the real engine (requests and assistance), as a +CPOSR document would.
#include "GpsHal3GPPAT.h"
#include "VornCPlane.h"
#include "VornGpsRil.h"
#include "fuzz_job.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Documents the glue sends back go nowhere.
int Discard(GpsHal3GPPATSender*, const char*, int length) { return length; }

GpsHal3GPPATSender* Sender()
{
    static GpsHal3GPPATSender sender = {Discard, 4, false, nullptr};
    if (sender.cplane == nullptr)
        sender.cplane = VornCPlaneCreate(VornCPlaneCallbacks{nullptr, nullptr, nullptr}, &sender,
            VORN_CP_TIS_ENABLED | VORN_CP_TIS_WARM_STANDBY, nullptr);
    return &sender;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TpEngine* engine = tpfuzz::Job();
    // A counted text, as a caller with a length hands it over, and the text up to its NUL, as
    // the adapter posts it.
    VornGpsRilMessage message;
    (void)VornGpsRilDecode(&message, reinterpret_cast<const char*>(data), (int)size); // any result
    VornGpsRilMessageFree(&message);
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)VornGpsRilAtRecv(Sender(), engine, text.c_str(), -1); // bad documents are refused
    Sender()->cplane->current = nullptr;
    tpfuzz::Settle(engine);
    return 0;
}
