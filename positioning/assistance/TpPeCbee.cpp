// The extended-ephemeris (CBEE) source: nothing is built in this system.
#include "TpPeCbee.h"

#include "TpLog.h"

int TpPeCbee::Activate()
{
    TP_LOG(4, "<EEMGR> CBEE TPL_INCLUDE_CBEE NOT defined in tpl!!\n");
    return 0;
}
