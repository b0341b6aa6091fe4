// The SUPL client library as the platform layer sees it: its records and operations
// (TpSuplApi.h, the SUPL area's public header), and the SET identity's kind.
#ifndef TPHAL_TPSUPL_API_H
#define TPHAL_TPSUPL_API_H

#include "TpSuplApi.h"

inline uint32_t TpSuplSetIdType(const TpSuplSetId& id) { return id.type; }

#endif
