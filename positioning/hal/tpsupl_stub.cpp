// Stand-in for the SUPL client until its subsystem is part of the build: one session object that
// keeps the SET identity it is handed and does nothing else.
#include "tpsupl_api.h"

#include <cstring>

struct TpSuplSession {
    TpSuplSetId id;
};

namespace {
TpSuplSession session;
}

uint32_t TpSuplSetIdType(const TpSuplSetId& id)
{
    return (uint32_t)id.bytes[0] | (uint32_t)id.bytes[1] << 8 | (uint32_t)id.bytes[2] << 16
        | (uint32_t)id.bytes[3] << 24;
}

TpSuplSession* tpsupl_Create()
{
    memset(&session, 0, sizeof session);
    return &session;
}

void tpsupl_SetID(TpSuplSession* s, const TpSuplSetId* id)
{
    if (s != nullptr && id != nullptr)
        s->id = *id;
}

const TpSuplSetId* tpsupl_GetID(const TpSuplSession* s) { return s != nullptr ? &s->id : nullptr; }
