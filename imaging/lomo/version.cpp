// Version record of the LOMO effect engine.
#include "lomo.h"

namespace {

const LOMO_VERSION g_lomo_version = {
    1, 0, 1430, 8, "1.0.1430.8", "06/29/2009", "LOMO effect engine of the camera imaging library"};

} // namespace

LOMO_VERSION* KLE_GetVersion(LOMO_VERSION* version)
{
    if (version != nullptr)
        *version = g_lomo_version;
    return version;
}
