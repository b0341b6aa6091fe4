// Stand-in for the SUPL client until its subsystem is part of the build: one session object that
// keeps the SET identity it is handed and does nothing else.
#include "tpsupl_api.h"

#include <cstring>
#include "zjx/base/byte_order.h"

struct TpSuplSession {
    TpSuplSetId id;
};

namespace {
TpSuplSession session;
}

uint32_t TpSuplSetIdType(const TpSuplSetId& id) { return zjx::load_le32(id.bytes); }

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
