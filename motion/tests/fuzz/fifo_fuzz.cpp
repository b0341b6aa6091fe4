// Any byte stream coming out of the processor's FIFO goes through the gesture feeder without
// reading outside its buffer or stalling.
#include "gesture_internal.h"
#include "qxplatform.h"
#include "qxsim.h"

#include <cstddef>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        qxsim_reset(QX_STATE_OPENED);
        qxsim_set_tick(0);
        // The simulated chip is opened above, so these cannot fail; a set-up that did would
        // make every input meaningless.
        if (QXEnableGesture() != QX_SUCCESS || QXSetGestures(31) != QX_SUCCESS) {
            abort();
        }
        QXStateTransition(QX_STATE_STARTED);
        gestureParams.tap_holdoff = 0;
        ready = true;
    }
    // The first byte picks the FIFO rate, the rest arrives in pieces of up to 200 bytes.
    if (size == 0)
        return 0;
    QXDLGetCfg()->fifo_divider = static_cast<uint8_t>(data[0] % 10);
    size_t at = 1;
    while (at < size) {
        size_t n = size - at < 200 ? size - at : 200;
        qxsim_fifo_push(data + at, n);
        at += n;
        (void)QXGestureIntUpdateData();
    }
    (void)QXGestureIntUpdateData();
    return 0;
}
