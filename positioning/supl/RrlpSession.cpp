// The RRLP handler of a SUPL session: the exchange bound to its session. Assistance and the fix
// request go to the session's callbacks, the method check looks at the session's capabilities,
// more RRLP is expected in a network-initiated or MS-assisted session, and the log lines go to
// the SUPL log at the session facility.
#include <cstdarg>
#include <new>

#include "RrlpExchange.h"
#include "RrlpStates.h"
#include "TpRrlpHandler.h"
#include "TpSupl10Mgr.h"

// Carries a SUPL session's RRLP traffic by joining an outer handler, which the session calls, to
// an inner exchange that does the protocol work. Events enter through the handler, which forwards
// them and then copies back the answer's length and the state. While it works, the exchange
// reaches outward through the overrides here, which look up the session in the handler at the time
// of the call. Reset binds session and output buffer, so it has to come before events that should
// reach a session.
class TpRrlpSessionExchange final : public TpRrlpHandlerBase {
public:
    explicit TpRrlpSessionExchange(TpRrlpHandler& owner) : owner_(owner) { }

    void SetReferenceTime(const TpSuplRefTime& r) override
    {
        // With no session bound or no callbacks set, the item is dropped and the exchange gets no
        // sign of it, since the override returns nothing.
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetReferenceTime(&r);
    }
    void SetReferenceLocation(const TpSuplRefLocation& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetReferenceLocation(&r);
    }
    void SetAcquisitionAssistance(const TpSuplAcquisAssist& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetAcquisitionAssistance(&r);
    }
    void SetAlmanac(const TpSuplAlmanac& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetAlmanac(&r);
    }
    void SetNavModel(const TpSuplNavModel& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetNavModel(&r);
    }
    void SetIonosphericModel(const TpSuplIonoModel& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetIonosphericModel(&r);
    }
    void SetUTCModel(const TpSuplUtcModel& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetUTCModel(&r);
    }
    void SetDGPSCorrections(const TpSuplDgpsCorrections& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetDGPSCorrections(&r);
    }
    void SetRTIntegrity(const TpSuplRtIntegrity& r) override
    {
        if (TpSuplSessionCb* cb = Callbacks())
            cb->SetRTIntegrity(&r);
    }
    void StartPositioning(const TpSuplPosInstruct& r) override
    {
        // The request becomes a single-shot fix; the pointer refers to the exchange's own object,
        // so it is never null here.
        if (TpSuplSessionCb* cb = Callbacks())
            cb->StartSingleShot(&r);
    }
    int CheckMethod(int method_type) override
    {
        TpSupl10Mgr* session = owner_.session_;
        if (!session)
            return kRrlpMethodNone;
        const TpSuplSetCaps& caps = session->Caps();
        // The capability fields become plain flags, any nonzero value counting as supported.
        return TpRrlpSelectMethod(method_type, caps.agpsSETassisted != 0, caps.agpsSETBased != 0);
    }
    bool ExpectMore() override
    {
        TpSupl10Mgr* session = owner_.session_;
        if (MoreAnnounced())
            return true;
        // Reached only when nothing more was announced; a missing session gives false before
        // either session query is made.
        return session && (session->HashHeld() || session->PosMethod() == kPosAgpsSetAssisted);
    }
    void LogLine(int level, const char* line) override
    {
        TpSupl10Mgr* session = owner_.session_;
        // The finished line is passed as an argument, not as the format, so a percent sign in it,
        // as in "50% done", is printed and not read as a conversion.
        if (session && session->Platform())
            Printf(session->Platform(), level, "%s", line);
    }

private:
    TpSuplSessionCb* Callbacks() const
    {
        return owner_.session_ ? owner_.session_->SessionCb() : nullptr;
    }
    static void Printf(TpSuplPlatform* platform, int level, const char* format, ...)
        __attribute__((format(printf, 3, 4)))
    {
        va_list args;
        va_start(args, format);
        platform->Log(level, kSuplFacilitySession, format, args);
        va_end(args);
    }

    TpRrlpHandler& owner_;
};

// If the allocation fails, exchange_ stays null instead of an exception being thrown, and the
// other methods test for that.
TpRrlpHandler::TpRrlpHandler()
    : state_(&TpRrlpStateReady), exchange_(new (std::nothrow) TpRrlpSessionExchange(*this))
{ }

TpRrlpHandler::~TpRrlpHandler() { delete exchange_; }

void TpRrlpHandler::Reset(TpSupl10Mgr* session, uint8_t* out, size_t size)
{
    // Bound before the exchange is reset, so an override called during the reset would already see
    // the new session.
    session_ = session;
    out_ = out;
    out_size_ = size;
    // Clears the length of an earlier answer, which would otherwise be read against the new
    // buffer.
    encoded_length_ = 0;
    if (exchange_)
        exchange_->ResetExchange(out, size);
}

// After each event: the answer's length and the state, as the session reads them.
#define TP_RRLP_PASS(call)                                                                         \
    do {                                                                                           \
        encoded_length_ = 0;                                                                       \
        if (!exchange_)                                                                            \
            return;                                                                                \
        exchange_->call;                                                                           \
        encoded_length_ = exchange_->EncodedLength();                                              \
        state_ = exchange_->State();                                                               \
    } while (0)

void TpRrlpHandler::OnPdu(const uint8_t* octets, size_t length)
{
    // Without an exchange the PDU is ignored: the length reads 0 and state_ keeps its value.
    TP_RRLP_PASS(OnPdu(octets, length));
}

void TpRrlpHandler::OnReportLocationInfo(const TpSuplLocationReport* report)
{
    TP_RRLP_PASS(OnReportLocationInfo(report));
}

void TpRrlpHandler::OnReportGpsMeasurements(const TpSuplGpsMeasurements* report)
{
    TP_RRLP_PASS(OnReportGpsMeasurements(report));
}

void TpRrlpHandler::OnRequestAssistanceData(const TpSuplAsstRequest* request)
{
    // Until the exchange returns, encoded_length_ is 0 and state_ still holds the state from
    // before the event.
    TP_RRLP_PASS(OnRequestAssistanceData(request));
}
#undef TP_RRLP_PASS

// Asks the exchange itself, not the copy in state_; a handler without an exchange counts as ready,
// so nobody waits on it.
bool TpRrlpHandler::IsReady() const { return !exchange_ || exchange_->IsReady(); }
