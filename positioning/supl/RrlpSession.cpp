// The RRLP handler bound to its SUPL session: assistance and the fix request go to the session's
// callbacks, the method check looks at the session's capabilities, more RRLP is expected in a
// network-initiated or MS-assisted session, and the log lines go to the SUPL log.
#include <cstdarg>

#include "TpRrlpHandler.h"
#include "TpSupl10Mgr.h"

namespace {

void log_to(TpSuplPlatform* platform, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void log_to(TpSuplPlatform* platform, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform->Log(level, kSuplFacilitySession, format, args);
    va_end(args);
}

} // namespace

void TpRrlpHandler::Reset(TpSupl10Mgr* session, uint8_t* out, size_t size)
{
    session_ = session;
    ResetExchange(out, size);
}

#define TP_RRLP_FORWARD(Operation, Record)                                                         \
    void TpRrlpHandler::Operation(const Record& record)                                            \
    {                                                                                              \
        if (session_ && session_->SessionCb())                                                     \
            session_->SessionCb()->Operation(&record);                                             \
    }

TP_RRLP_FORWARD(SetReferenceTime, TpSuplRefTime)
TP_RRLP_FORWARD(SetReferenceLocation, TpSuplRefLocation)
TP_RRLP_FORWARD(SetAcquisitionAssistance, TpSuplAcquisAssist)
TP_RRLP_FORWARD(SetAlmanac, TpSuplAlmanac)
TP_RRLP_FORWARD(SetNavModel, TpSuplNavModel)
TP_RRLP_FORWARD(SetIonosphericModel, TpSuplIonoModel)
TP_RRLP_FORWARD(SetUTCModel, TpSuplUtcModel)
TP_RRLP_FORWARD(SetDGPSCorrections, TpSuplDgpsCorrections)
TP_RRLP_FORWARD(SetRTIntegrity, TpSuplRtIntegrity)
#undef TP_RRLP_FORWARD

void TpRrlpHandler::StartPositioning(const TpSuplPosInstruct& record)
{
    if (session_ && session_->SessionCb())
        session_->SessionCb()->StartSingleShot(&record);
}

int TpRrlpHandler::CheckMethod(int method_type)
{
    if (!session_)
        return kRrlpMethodNone;
    const TpSuplSetCaps& caps = session_->Caps();
    return TpRrlpSelectMethod(method_type, caps.agpsSETassisted != 0, caps.agpsSETBased != 0);
}

bool TpRrlpHandler::ExpectMore()
{
    if (MoreAnnounced())
        return true;
    return session_ && (session_->HashHeld() || session_->PosMethod() == kPosAgpsSetAssisted);
}

void TpRrlpHandler::LogLine(int level, const char* line)
{
    if (session_ && session_->Platform())
        log_to(session_->Platform(), level, "%s", line);
}
