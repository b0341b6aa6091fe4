// The states of a SUPL 1.0 session: the SET-initiated flow (SUPL START, RESPONSE, POS INIT, POS,
// END), the network-initiated flow (SUPL INIT with notification and verification), the SUPL END
// that rejects a bad SUPL INIT, and the end of the session.
#include <cstring>

#include "SuplTransport.h"
#include "TpSupl10Mgr.h"
#include "TpSuplConv.h"

namespace {

// Whether an action that called the daemon left the session where it was: a callback may call
// the API again and move the session on (or end it) before it returns.
bool still(const TpSupl10Mgr& mgr, const TpSupl10State* state)
{
    return mgr.State() == state && mgr.Allocated();
}

// Sends the SUPL END with status and ends the session.
void end_with(TpSupl10Mgr& mgr, int status)
{
    mgr.SendSuplEnd(status);
    mgr.Transition(&TpSupl10StateEndSession);
}

// The SUPL END handling of the states after SUPL START or SUPL INIT: the end first, then the
// report of what the SUPL END carried.
void on_supl_end(TpSupl10Mgr& mgr)
{
    const zjx::asn1::ValueTree& tree = mgr.Tree();
    int end = mgr.ReceivedBody(kSuplEnd);
    TpSuplPosition position;
    int status = 0;
    int p = TpSuplChild(tree, end, "position");
    if (p >= 0)
        TpSuplConv::PositionFromUlp(tree, p, position);
    int s = TpSuplChild(tree, end, "statusCode");
    if (s >= 0)
        status = tree.at(s).value;
    mgr.Transition(&TpSupl10StateEndSession);
    mgr.SessionCb()->ReportFromSuplEnd(p >= 0 ? &position : nullptr, s >= 0 ? &status : nullptr);
}

class Ready final : public TpSupl10State {
public:
    const char* Name() const override { return "TpSupl10StateReady"; }
    void OnEntry(TpSupl10Mgr& mgr) const override { mgr.EndOfSession(); }
    void On_SUPL_INIT(TpSupl10Mgr& mgr) const override
    {
        if (!NotReady(mgr))
            return;
        mgr.NewSetSessionId();
        mgr.TakeSlpSessionId();
        mgr.Transition(&TpSupl10StateWait4ConnectionAndVerification);
    }
    int OnRequest(TpSupl10Mgr& mgr) const override
    {
        if (!NotReady(mgr))
            return 0;
        mgr.NewSetSessionId();
        mgr.Transition(&TpSupl10StateWait4ConnectionSI);
        return 1;
    }
    void OnError(TpSupl10Mgr& mgr, int status) const override
    {
        mgr.KeepPending(status);
        if (status != kSuplProtocolError && status != kSuplInvalidSessionId) {
            mgr.NewSetSessionId();
            mgr.TakeSlpSessionId();
        }
        mgr.Transition(&TpSupl10StateWait4Connection);
    }

private:
    // False, with its lines, while no SET identity is set.
    static bool NotReady(TpSupl10Mgr& mgr)
    {
        if (mgr.HasSetId())
            return true;
        TpSuplLog::Printf(1, kSuplFacilitySession, "tpsupl_SetID() must be called");
        TpSuplLog::Printf(3, kSuplFacilitySession, "SUPL is not ready");
        return false;
    }
};

class Wait4Connection final : public TpSupl10State {
public:
    const char* Name() const override { return "TpSupl10StateWait4Connection"; }
    void OnEntry(TpSupl10Mgr& mgr) const override
    {
        mgr.ready_c = kSuplWaiting;
        mgr.Platform()->ReqConnection();
    }
    void OnConnected(TpSupl10Mgr& mgr, bool ok) const override
    {
        mgr.ready_c = ok ? kSuplDone : kSuplFailed;
        if (ok)
            mgr.SendSuplEnd(mgr.pending_status);
        mgr.Transition(&TpSupl10StateEndSession);
    }
    void OnError(TpSupl10Mgr& mgr, int status) const override { mgr.KeepPending(status); }
};

// The message and error handling shared by the states that wait for the server.
class ServerWait : public TpSupl10State {
public:
    void On_SUPL_END(TpSupl10Mgr& mgr) const override { on_supl_end(mgr); }
    void OnTimeout(TpSupl10Mgr& mgr) const override { end_with(mgr, 1); }
    void OnError(TpSupl10Mgr& mgr, int status) const override { end_with(mgr, status); }
};

// Before the connection is up an error is kept for the SUPL END sent once connected; after, it
// goes out at once.
class BeforeConnection : public TpSupl10State {
public:
    void OnError(TpSupl10Mgr& mgr, int status) const override
    {
        if (mgr.ready_c == kSuplDone)
            end_with(mgr, status);
        else
            mgr.KeepPending(status);
    }
};

// The states that gather the daemon's answers check after each one whether the session can go
// on.
template <class Base> class Gathering : public Base {
public:
    void OnSetLocationId(TpSupl10Mgr& mgr, const TpSuplLocationId* id) const override
    {
        mgr.StoreLocationId(id);
        Check(mgr);
    }
    void OnRequestAssistanceData(TpSupl10Mgr& mgr, const TpSuplAsstRequest* r) const override
    {
        mgr.SetPosInitAssistance(r);
        Check(mgr);
    }

protected:
    virtual void Check(TpSupl10Mgr& mgr) const = 0;
};

// ... and the position, for the states that ask for one.
template <class Base> class GatheringPosition : public Gathering<Base> {
public:
    void OnPosition(TpSupl10Mgr& mgr, const TpSuplPosition* position) const override
    {
        mgr.SetPosInitPosition(position);
        this->Check(mgr);
    }
};

class Wait4ConnectionSI final : public Gathering<BeforeConnection> {
public:
    const char* Name() const override { return "TpSupl10StateWait4ConnectionSI"; }
    void OnEntry(TpSupl10Mgr& mgr) const override
    {
        mgr.ready_v = kSuplNotNeeded;
        mgr.ready_c = kSuplWaiting;
        mgr.ready_l = kSuplWaiting;
        mgr.Platform()->ReqConnection();
        if (still(mgr, this))
            mgr.Platform()->ReqLocationId();
    }
    void OnConnected(TpSupl10Mgr& mgr, bool ok) const override
    {
        mgr.ready_c = ok ? kSuplDone : kSuplFailed;
        Check(mgr);
    }

private:
    void Check(TpSupl10Mgr& mgr) const override
    {
        if (mgr.ready_c == kSuplFailed || mgr.ready_l == kSuplFailed || mgr.ready_v == kSuplFailed)
            mgr.Transition(&TpSupl10StateEndSession);
        else if (mgr.ready_c == kSuplDone && mgr.ready_l == kSuplDone
            && (mgr.ready_v == kSuplNotNeeded || mgr.ready_v == kSuplDone))
            mgr.Transition(&TpSupl10StateWait4_SUPL_RESPONSE);
    }
};

class Wait4SuplResponse final : public ServerWait {
public:
    const char* Name() const override { return "TpSupl10StateWait4_SUPL_RESPONSE"; }
    void OnEntry(TpSupl10Mgr& mgr) const override
    {
        if (!mgr.SendSuplStart() && still(mgr, this))
            mgr.Transition(&TpSupl10StateEndSession);
    }
    void On_SUPL_RESPONSE(TpSupl10Mgr& mgr) const override
    {
        mgr.TakeSlpSessionId();
        int method = TpSuplValue(mgr.Tree(), mgr.ReceivedBody(kSuplResponse), "posMethod", -1);
        int resolved = TpSuplCheckMethod(mgr.Caps(), method);
        int status = 0;
        if (resolved < 0)
            status = 7;
        else if (method > kPosNoPosition || method < 0)
            status = 5;
        else if (method == kPosAflt || method == kPosEotd || method == kPosOtdoa)
            status = 7;
        else if (method == kPosNoPosition)
            status = 6;
        if (status != 0) {
            end_with(mgr, status);
            return;
        }
        mgr.SetPosMethod(resolved);
        mgr.Transition(&TpSupl10StateWait4InitInformation);
    }
};

class Wait4InitInformation final : public GatheringPosition<ServerWait> {
public:
    const char* Name() const override { return "TpSupl10StateWait4InitInformation"; }
    void OnEntry(TpSupl10Mgr& mgr) const override
    {
        mgr.ready_l = kSuplWaiting;
        mgr.ready_p = kSuplWaiting;
        mgr.ready_a = kSuplWaiting;
        mgr.Platform()->ReqLocationId();
        if (still(mgr, this))
            mgr.RequestPosition();
        if (still(mgr, this))
            mgr.SessionCb()->RequestAssistanceData(mgr.PosMethod());
    }

private:
    void Check(TpSupl10Mgr& mgr) const override
    {
        if (mgr.ready_l == kSuplWaiting || mgr.ready_p == kSuplWaiting
            || mgr.ready_a == kSuplWaiting)
            return;
        mgr.Transition(
            mgr.ready_l == kSuplDone ? &TpSupl10StateWait4_SUPL_POS : &TpSupl10StateEndSession);
    }
};

class Wait4ConnectionAndVerification final : public GatheringPosition<BeforeConnection> {
public:
    const char* Name() const override { return "TpSupl10StateWait4ConnectionAndVerification"; }
    void OnEntry(TpSupl10Mgr& mgr) const override
    {
        const zjx::asn1::ValueTree& tree = mgr.Tree();
        int init = mgr.ReceivedBody(kSuplInit);
        int notification = TpSuplChild(tree, init, "notification");
        int type = notification >= 0 ? TpSuplValue(tree, notification, "notificationType") : -1;
        int method = TpSuplValue(tree, init, "posMethod", kPosNoPosition);
        mgr.SetPosMethod(method);
        // 1. What the SUPL INIT asks for.
        if (mgr.pending_status == 0) {
            if (TpSuplValue(tree, init, "sLPMode") == 1) {
                mgr.pending_status = 13;
            } else {
                int resolved = TpSuplCheckMethod(mgr.Caps(), method);
                if (resolved >= 0)
                    mgr.SetPosMethod(resolved);
                if (mgr.PosMethod() == kPosNoPosition && type != 2 && type != 3)
                    mgr.pending_status = -1;
            }
            int qop = TpSuplChild(tree, init, "qoP");
            if (mgr.pending_status == 0 && qop >= 0) {
                TpSuplQoP q;
                TpSuplConv::QoPFromUlp(tree, qop, q);
                mgr.SetQoP(&q);
            } else if (mgr.pending_status == 0) {
                mgr.ClearQoP();
            }
        }
        // 2. What is to be waited for.
        mgr.ready_c = mgr.ready_l = mgr.ready_p = kSuplWaiting;
        mgr.ready_a = mgr.PosMethod() == kPosAutonomousGps ? kSuplNotNeeded : kSuplWaiting;
        if (mgr.PosMethod() == kPosNoPosition)
            mgr.ready_l = mgr.ready_p = mgr.ready_a = kSuplNotNeeded;
        // 3. The notification, and the verification it may ask for.
        mgr.ready_v = kSuplNotNeeded;
        if (notification >= 0) {
            mgr.ready_v = (type == 2 || type == 3) ? kSuplWaiting : kSuplNotNeeded;
            TpSuplNotification n;
            TpSuplConv::NotificationFromUlp(tree, notification, n);
            mgr.Platform()->NotificationVerificationReq(&n);
            if (!still(mgr, this))
                return;
        }
        // 4. The requests.
        mgr.Platform()->ReqConnection();
        if (still(mgr, this) && mgr.ready_l == kSuplWaiting)
            mgr.Platform()->ReqLocationId();
        if (still(mgr, this) && mgr.ready_p == kSuplWaiting)
            mgr.RequestPosition();
        if (still(mgr, this) && mgr.ready_a == kSuplWaiting)
            mgr.SessionCb()->RequestAssistanceData(mgr.PosMethod());
        if (still(mgr, this))
            Check(mgr);
    }
    void OnConnected(TpSupl10Mgr& mgr, bool ok) const override
    {
        mgr.ready_c = ok ? kSuplDone : kSuplFailed;
        if (ok && mgr.pending_status != 0)
            end_with(mgr, mgr.pending_status);
        else
            Check(mgr);
    }
    void OnVerificationResponse(TpSupl10Mgr& mgr, bool accepted) const override
    {
        if (mgr.ready_v != kSuplWaiting) {
            TpSuplLog::Printf(1, kSuplFacilitySession,
                "Unexpected message OnVerificationResponse() in "
                "TpSupl10StateWait4ConnectionAndVerification state");
            return;
        }
        mgr.ready_v = accepted ? kSuplDone : kSuplFailed;
        Check(mgr);
    }

private:
    void Check(TpSupl10Mgr& mgr) const override
    {
        static const char marks[] = {'N', 'W', 'O', 'F'};
        TpSuplLog::Printf(6, kSuplFacilitySession,
            "TpSupl10StateWait4ConnectionAndVerification::Check(), C:%c,L:%c,V:%c,P:%c,A:%c",
            marks[mgr.ready_c & 3], marks[mgr.ready_l & 3], marks[mgr.ready_v & 3],
            marks[mgr.ready_p & 3], marks[mgr.ready_a & 3]);
        if (mgr.ready_c == kSuplFailed)
            mgr.Transition(&TpSupl10StateEndSession);
        else if (mgr.ready_l == kSuplFailed)
            mgr.Error(9);
        else if (mgr.ready_v == kSuplFailed)
            mgr.Error(100);
        else if (mgr.ready_v == kSuplDone && mgr.PosMethod() == kPosNoPosition)
            mgr.Error(101);
        else if (mgr.ready_c == kSuplDone && mgr.ready_l == kSuplDone
            && (mgr.ready_p == kSuplDone || mgr.ready_p == kSuplFailed)
            && mgr.ready_a != kSuplWaiting
            && (mgr.ready_v == kSuplNotNeeded || mgr.ready_v == kSuplDone))
            mgr.Transition(&TpSupl10StateWait4_SUPL_POS);
    }
};

class Wait4SuplPos final : public ServerWait {
public:
    const char* Name() const override { return "TpSupl10StateWait4_SUPL_POS"; }
    void OnEntry(TpSupl10Mgr& mgr) const override
    {
        if (!mgr.SendSuplPosInit() && still(mgr, this))
            mgr.Transition(&TpSupl10StateEndSession);
    }
    void On_SUPL_POS(TpSupl10Mgr& mgr) const override
    {
        const zjx::asn1::ValueTree& tree = mgr.Tree();
        SuplSessionId held = mgr.SessionId();
        SuplSessionId received = SuplSessionIdOf(tree, mgr.LastPdu());
        if (!received.has_set || !received.has_slp || !held.same_set(received)
            || !held.same_slp(received)) {
            TpSuplLog::Printf(3, kSuplFacilitySession,
                "5.1.1.2.3\tSUPL-1.0-con-004 - Missing or incorrect SLP Session ID.");
            mgr.TakeReceivedSessionId();
            OnError(mgr, kSuplInvalidSessionId);
            return;
        }
        int load = TpSuplChild(tree, mgr.ReceivedBody(kSuplPos), "posPayLoad");
        int rrlp = TpSuplChild(tree, load, "rrlpPayload");
        if (rrlp < 0) {
            end_with(mgr, 8);
            return;
        }
        std::string payload = tree.at(rrlp).bytes;
        if (payload.size() < 2) {
            mgr.Error(kSuplUnexpectedDataValue);
            return;
        }
        unsigned sent = mgr.Sent();
        mgr.Rrlp().OnPdu(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        // A report that came back inside the exchange has already been answered.
        if (still(mgr, this) && mgr.Sent() == sent)
            mgr.SendSuplPos(mgr.MessageBuffer(), mgr.Rrlp().EncodedLength());
    }
    void OnReportLocationInfo(TpSupl10Mgr& mgr, const TpSuplLocationReport* r) const override
    {
        mgr.Rrlp().OnReportLocationInfo(r);
        Answer(mgr);
    }
    void OnReportGpsMeasurements(TpSupl10Mgr& mgr, const TpSuplGpsMeasurements* r) const override
    {
        mgr.Rrlp().OnReportGpsMeasurements(r);
        Answer(mgr);
    }
    void OnRequestAssistanceData(TpSupl10Mgr& mgr, const TpSuplAsstRequest* r) const override
    {
        if (!r)
            return;
        mgr.Rrlp().OnRequestAssistanceData(r);
        Answer(mgr);
    }

private:
    void Answer(TpSupl10Mgr& mgr) const
    {
        if (!still(mgr, this))
            return;
        if (!mgr.SendSuplPos(mgr.MessageBuffer(), mgr.Rrlp().EncodedLength()) && still(mgr, this))
            mgr.Transition(&TpSupl10StateEndSession);
    }
};

class Wait4SuplEnd final : public ServerWait {
public:
    const char* Name() const override { return "TpSupl10StateWait4_SUPL_END"; }
    void OnEntry(TpSupl10Mgr& mgr) const override
    {
        TpSuplLog::Printf(7, kSuplFacilitySession, "Arming UT3(%d)", static_cast<int>(mgr.ut3));
        mgr.ArmTimer(mgr.ut3);
    }
};

class EndSession final : public TpSupl10State {
public:
    const char* Name() const override { return "TpSupl10StateEndSession"; }
    void OnEntry(TpSupl10Mgr& mgr) const override { mgr.EndOfSession(); }
    void On_SUPL_INIT(TpSupl10Mgr&) const override { }
    void On_SUPL_START(TpSupl10Mgr&) const override { }
    void On_SUPL_RESPONSE(TpSupl10Mgr&) const override { }
    void On_SUPL_POS_INIT(TpSupl10Mgr&) const override { }
    void On_SUPL_POS(TpSupl10Mgr&) const override { }
    void On_SUPL_END(TpSupl10Mgr&) const override { }
    void On_SUPL_AUTH_REQ(TpSupl10Mgr&) const override { }
    void On_SUPL_AUTH_RESP(TpSupl10Mgr&) const override { }
    void OnTimeout(TpSupl10Mgr&) const override { }
    void OnConnectionClosed(TpSupl10Mgr&) const override { }
    void OnConnected(TpSupl10Mgr&, bool) const override { }
    void OnVerificationResponse(TpSupl10Mgr&, bool) const override { }
    void OnSetLocationId(TpSupl10Mgr&, const TpSuplLocationId*) const override { }
    int OnRequest(TpSupl10Mgr&) const override { return 0; }
    void OnRequestAssistanceData(TpSupl10Mgr&, const TpSuplAsstRequest*) const override { }
    void OnAbort(TpSupl10Mgr&) const override { }
    void OnAbortWithStatusCode(TpSupl10Mgr&, int) const override { }
    void OnPosition(TpSupl10Mgr&, const TpSuplPosition*) const override { }
    void OnReportGpsMeasurements(TpSupl10Mgr&, const TpSuplGpsMeasurements*) const override { }
    void OnReportLocationInfo(TpSupl10Mgr&, const TpSuplLocationReport*) const override { }
    void OnError(TpSupl10Mgr&, int) const override { }
};

const Ready g_ready;
const Wait4Connection g_wait4_connection;
const Wait4ConnectionSI g_wait4_connection_si;
const Wait4ConnectionAndVerification g_wait4_connection_and_verification;
const Wait4SuplResponse g_wait4_response;
const Wait4InitInformation g_wait4_init_information;
const Wait4SuplPos g_wait4_pos;
const Wait4SuplEnd g_wait4_end;
const EndSession g_end_session;

} // namespace

const TpSupl10State& TpSupl10StateReady = g_ready;
const TpSupl10State& TpSupl10StateWait4Connection = g_wait4_connection;
const TpSupl10State& TpSupl10StateWait4ConnectionSI = g_wait4_connection_si;
const TpSupl10State& TpSupl10StateWait4ConnectionAndVerification
    = g_wait4_connection_and_verification;
const TpSupl10State& TpSupl10StateWait4_SUPL_RESPONSE = g_wait4_response;
const TpSupl10State& TpSupl10StateWait4InitInformation = g_wait4_init_information;
const TpSupl10State& TpSupl10StateWait4_SUPL_POS = g_wait4_pos;
const TpSupl10State& TpSupl10StateWait4_SUPL_END = g_wait4_end;
const TpSupl10State& TpSupl10StateEndSession = g_end_session;

// ---------------------------------------------------------------------------------------------
// The defaults of every state.

void TpSupl10State::OnEntry(TpSupl10Mgr&) const { }
void TpSupl10State::OnExit(TpSupl10Mgr&) const { }

void TpSupl10State::Unexpected(TpSupl10Mgr& mgr, const char* what, int status) const
{
    TpSuplLog::Printf(1, kSuplFacilitySession, "Unexpected message '%s' in '%s'", what, Name());
    OnAbortWithStatusCode(mgr, status);
}

void TpSupl10State::On_SUPL_INIT(TpSupl10Mgr& mgr) const { Unexpected(mgr, "SUPL_INIT", 2); }
void TpSupl10State::On_SUPL_START(TpSupl10Mgr& mgr) const { Unexpected(mgr, "SUPL_START", 2); }
void TpSupl10State::On_SUPL_RESPONSE(TpSupl10Mgr& mgr) const
{
    Unexpected(mgr, "SUPL_RESPONSE", 2);
}
void TpSupl10State::On_SUPL_POS_INIT(TpSupl10Mgr& mgr) const
{
    Unexpected(mgr, "SUPL_POS_INIT", 2);
}
void TpSupl10State::On_SUPL_POS(TpSupl10Mgr& mgr) const { Unexpected(mgr, "SUPL_POS", 2); }
void TpSupl10State::On_SUPL_END(TpSupl10Mgr& mgr) const
{
    mgr.Transition(&TpSupl10StateEndSession);
}
void TpSupl10State::On_SUPL_AUTH_REQ(TpSupl10Mgr& mgr) const
{
    Unexpected(mgr, "SUPL_AUTH_REQ", 2);
}
void TpSupl10State::On_SUPL_AUTH_RESP(TpSupl10Mgr& mgr) const
{
    Unexpected(mgr, "SUPL_AUTH_RESP", 2);
}
void TpSupl10State::OnTimeout(TpSupl10Mgr& mgr) const { Unexpected(mgr, "OnTimeout", 1); }
void TpSupl10State::OnConnectionClosed(TpSupl10Mgr& mgr) const
{
    mgr.Transition(&TpSupl10StateEndSession);
}
void TpSupl10State::OnConnected(TpSupl10Mgr& mgr, bool) const { Unexpected(mgr, "OnConnected", 1); }
void TpSupl10State::OnVerificationResponse(TpSupl10Mgr& mgr, bool) const
{
    Unexpected(mgr, "OnVerificationResponse", 1);
}
void TpSupl10State::OnSetLocationId(TpSupl10Mgr& mgr, const TpSuplLocationId*) const
{
    Unexpected(mgr, "OnSetLocationId", 1);
}
int TpSupl10State::OnRequest(TpSupl10Mgr& mgr) const
{
    Unexpected(mgr, "OnRequest", 1);
    return 0;
}
void TpSupl10State::OnRequestAssistanceData(TpSupl10Mgr& mgr, const TpSuplAsstRequest*) const
{
    Unexpected(mgr, "OnRequestAsistanceData", 1);
}
void TpSupl10State::OnAbort(TpSupl10Mgr& mgr) const
{
    OnAbortWithStatusCode(mgr, mgr.HashHeld() ? 0 : 100);
}
void TpSupl10State::OnAbortWithStatusCode(TpSupl10Mgr& mgr, int status) const
{
    if (mgr.ready_c == kSuplDone)
        mgr.SendSuplEnd(status);
    mgr.Transition(&TpSupl10StateEndSession);
}
void TpSupl10State::OnPosition(TpSupl10Mgr& mgr, const TpSuplPosition*) const
{
    Unexpected(mgr, "OnPosition", 1);
}
void TpSupl10State::OnReportGpsMeasurements(TpSupl10Mgr& mgr, const TpSuplGpsMeasurements*) const
{
    Unexpected(mgr, "OnReportGpsMeasurements", 1);
}
void TpSupl10State::OnReportLocationInfo(TpSupl10Mgr& mgr, const TpSuplLocationReport*) const
{
    Unexpected(mgr, "OnReportLocationInfo", 1);
}
void TpSupl10State::OnError(TpSupl10Mgr& mgr, int status) const
{
    OnAbortWithStatusCode(mgr, status);
}

int TpSuplCheckMethod(const TpSuplSetCaps& caps, int method)
{
    switch (method) {
    case kPosAgpsSetAssisted:
        return caps.agpsSETassisted ? method : -1;
    case kPosAgpsSetBased:
        return caps.agpsSETBased ? method : -1;
    case kPosAgpsSetAssistedPref:
        return caps.agpsSETassisted ? kPosAgpsSetAssisted
            : caps.agpsSETBased     ? kPosAgpsSetBased
                                    : -1;
    case kPosAgpsSetBasedPref:
        return caps.agpsSETBased   ? kPosAgpsSetBased
            : caps.agpsSETassisted ? kPosAgpsSetAssisted
                                   : -1;
    case kPosAutonomousGps:
        return caps.autonomousGPS ? method : -1;
    case kPosAflt:
        return caps.aFLT ? method : -1;
    case kPosEcid:
        return caps.eCID ? method : -1;
    case kPosEotd:
        return caps.eOTD ? method : -1;
    case kPosOtdoa:
        return caps.oTDOA ? method : -1;
    default:
        return method;
    }
}
