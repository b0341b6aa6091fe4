// Stand-in for the two SUPL client operations the platform layer calls until the client's session
// code is part of the build: one session object that keeps the SET identity it is handed.
#include "tpsupl_api.h"

#include <cstring>

namespace {
struct StandInSession {
    TpSuplSession head;
    TpSuplSetId id;
};
StandInSession session;
} // namespace

TpSuplSession* tpsupl_Create()
{
    memset(&session, 0, sizeof session);
    session.head.allocated = 1;
    return &session.head;
}

int tpsupl_SetID(TpSuplSession* s, const TpSuplSetId* id)
{
    if (s != &session.head || id == nullptr)
        return 0;
    session.id = *id;
    return 1;
}

const TpSuplSetId* tpsupl_GetID(const TpSuplSession* s)
{
    return s == &session.head ? &session.id : nullptr;
}
