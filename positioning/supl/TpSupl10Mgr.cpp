// The SUPL 1.0 session object: its API operations, the session ids, the receive path with its
// checks, the send path with the four messages the SET sends, and the session timer.
#include "TpSupl10Mgr.h"

#include <cstring>
#include <string>
#include <vector>

#include "SuplMessages.h"
#include "TpSuplConv.h"
#include "zjx/asn1/asn1_syntax.h"

using zjx::asn1::ValueTree;

namespace {

// SET session numbers, kept across sessions.
uint16_t g_set_session_counter = 0;

// The nodes a message may need: the largest location id (eight measured results of 32 cells)
// with room to spare; beyond it the codec reports its out-of-memory error.
constexpr size_t kMessageNodes = 6000;

// Indexed by message type, both for finding a received body and for naming a new one, so the order
// must match the kSupl type constants.
const char* const kMessageFields[] = {"msSUPLINIT", "msSUPLSTART", "msSUPLRESPONSE",
    "msSUPLPOSINIT", "msSUPLPOS", "msSUPLEND", "msSUPLAUTHREQ", "msSUPLAUTHRESP"};

// Lines "BIN: " of at most 40 hex digits from a hex text.
void dump_hex_text(const std::string& hex)
{
    // Forty digits are 20 octets. A PDU of 50 octets gives 100 digits and so lines of 40, 40 and
    // 20; an empty text logs nothing.
    for (size_t at = 0; at < hex.size(); at += 40)
        TpSuplLog::Printf(7, kSuplFacilitySession, "BIN: %s", hex.substr(at, 40).c_str());
}

} // namespace

// The dump of a PDU for the log: when it decodes, with the SET identity hidden; otherwise the
// octets as they came.
void TpSuplDumpPdu(const uint8_t* bytes, size_t length)
{
    if (!bytes || length == 0)
        return;
    // A tree of its own keeps the dump from disturbing the message held in a session's tree_.
    ValueTree tree(kMessageNodes);
    int node = SuplDecode(SuplModule::Ulp, "ULP-PDU", std::span<const uint8_t>(bytes, length), tree,
        -1, zjx::asn1::field_id("ULP-PDU"), nullptr);
    if (node >= 0)
        dump_hex_text(SuplLogDump(tree, node));
    else
        TpSuplHexDump(bytes, length);
}

TpSupl10Mgr::TpSupl10Mgr(TpSuplPlatform* platform, TpSuplSessionCb* callbacks)
    : self_(this),
      api_{nullptr, 1, 0},
      platform_(platform),
      callbacks_(callbacks),
      tree_(kMessageNodes),
      ids_(64),
      set_id_(1100)
{
    // Reset builds the id trees but leaves state_ alone, so the first state is set directly,
    // without running an OnEntry.
    Reset();
    state_ = &TpSupl10StateReady;
    // FromHandle relies on self_ lying directly before api_ in memory. This check catches a member
    // or padding that comes between them.
    if (FromHandle(&api_) != this)
        platform_->ExceptionAssert("SUPL session handle does not lead back to its session");
}

TpSupl10Mgr::~TpSupl10Mgr()
{
    // Clearing the word means FromHandle gives null, not a dead object, for as long as the memory
    // is left untouched.
    self_ = nullptr;
    api_.allocated = 0;
}

TpSupl10Mgr* TpSupl10Mgr::FromHandle(TpSuplSession* handle)
{
    if (!handle)
        return nullptr;
    // The API handle is the address of api_, and the word just before it holds the session
    // pointer. Moving either member breaks every handle.
    TpSupl10Mgr* const* word = reinterpret_cast<TpSupl10Mgr* const*>(
        reinterpret_cast<char*>(handle) - sizeof(TpSupl10Mgr*));
    return *word;
}

// Returns the session's data to its defaults. The current state and the timer are not touched, so
// a caller has to deal with those itself.
void TpSupl10Mgr::Reset()
{
    ut1 = ut2 = ut3 = 10000;
    caps_ = TpSuplSetCaps();
    tree_.clear();
    pdu_ = -1;
    ids_.clear();
    ids_root_ = ids_.add_root(zjx::asn1::field_id("ULP-PDU"));
    // The empty sessionID node is permanent: SessionNode looks it up, and ClearSessionId removes
    // only its children.
    ids_.add(ids_root_, zjx::asn1::field_id("sessionID"));
    set_id_.clear();
    set_id_root_ = set_id_.add_root(zjx::asn1::field_id("holder"));
    set_id_kind_ = 0;
    location_id_ = {};
    has_location_id_ = false;
    position_ = {};
    pos_method_ = kPosNoPosition;
    asst_request_ = {};
    memset(ver_, 0, sizeof ver_);
    hash_held_ = false;
    qop_ = {};
    has_qop_ = false;
    pending_status = 0;
    ready_c = ready_l = ready_v = ready_p = ready_a = kSuplNotNeeded;
    init_length_ = 0;
}

void TpSupl10Mgr::LeaveApi(TpSupl10Mgr* mgr)
{
    // Destruction waits for the outermost API call. With depth 2, a session ended in the inner
    // call survives the step to 1 and is destroyed at the step to 0, so outer frames can still use
    // the object.
    if (--mgr->api_.callDepth != 0 || mgr->api_.allocated)
        return;
    // The destructor does not release the timer, so this must happen while the session and its
    // platform pointer still exist.
    mgr->DestroyTimer();
    // The pointer is copied first because platform_ is gone once the destructor has run. The
    // destructor is called by hand since the memory goes back through the platform, not through
    // delete.
    TpSuplPlatform* platform = mgr->platform_;
    mgr->~TpSupl10Mgr();
    platform->Deallocate(mgr);
}

const char* TpSupl10Mgr::StateName() const { return state_->Name(); }

void TpSupl10Mgr::Transition(const TpSupl10State* state)
{
    // Moving to the current state does nothing; its exit and entry actions do not run again.
    if (state == state_)
        return;
    TpSuplLog::Printf(7, kSuplFacilitySession, "%-30s: EXIT", state_->Name());
    // OnExit still sees the old state as current, while OnEntry sees the new one. OnEntry comes
    // last, so it may itself start another transition.
    state_->OnExit(*this);
    state_ = state;
    TpSuplLog::Printf(7, kSuplFacilitySession, "%-30s: ENTRY", state_->Name());
    state_->OnEntry(*this);
}

void TpSupl10Mgr::EndOfSession()
{
    // Only a connection that was reported as established is closed.
    if (ready_c == kSuplDone)
        platform_->EndConnection();
    callbacks_->EndSession();
    // The object is only marked here. LeaveApi destroys it when the call depth reaches zero, so
    // code after this call may still touch members.
    api_.allocated = 0;
}

// ---------------------------------------------------------------------------------------------
// API operations.

int TpSupl10Mgr::SetID(const TpSuplSetId* id)
{
    if (!id)
        return 0;
    // After an invalid session id the stored identity is left as it is, yet the call still reports
    // success.
    if (pending_status == kSuplInvalidSessionId)
        return 1;
    set_id_.clear();
    set_id_root_ = set_id_.add_root(zjx::asn1::field_id("holder"));
    TpSuplBuilder b{set_id_};
    // The new identity goes only into set_id_. It reaches the session's id, and so the messages,
    // when NewSetSessionId next copies it.
    set_id_kind_ = TpSuplConv::SetIdToUlp(*id, b, set_id_root_);
    // Kind 0 marks an identity that did not fit in its tree as not set.
    if (b.out_of_memory)
        set_id_kind_ = 0;
    return 1;
}

void TpSupl10Mgr::SetCapabilities(const TpSuplCapabilities* caps)
{
    if (caps)
        TpSuplConv::CapabilitiesFromApi(*caps, caps_);
}

void TpSupl10Mgr::GetCapabilities(TpSuplCapabilities* caps)
{
    if (caps)
        TpSuplConv::CapabilitiesToApi(caps_, *caps);
}

void TpSupl10Mgr::SetTimers(uint32_t t1, uint32_t t2, uint32_t t3)
{
    ut1 = t1;
    ut2 = t2;
    ut3 = t3;
}

void TpSupl10Mgr::SetQoP(const TpSuplQoP* qop)
{
    if (!qop) {
        ClearQoP();
        return;
    }
    qop_ = *qop;
    has_qop_ = true;
}

void TpSupl10Mgr::ClearQoP() { has_qop_ = false; }

void TpSupl10Mgr::SetPosInitPosition(const TpSuplPosition* position)
{
    if (position) {
        position_ = *position;
        // The ready flag records the answer, not just the value: done lets SendSuplPosInit include
        // the position, while failed means the daemon answered without one.
        ready_p = kSuplDone;
    } else {
        position_ = {};
        ready_p = kSuplFailed;
    }
}

void TpSupl10Mgr::SetPosInitAssistance(const TpSuplAsstRequest* request)
{
    if (request) {
        asst_request_ = *request;
        ready_a = kSuplDone;
    } else {
        // The earlier request stays stored, but SendSuplPosInit ignores it unless the flag says
        // done.
        ready_a = kSuplFailed;
    }
}

#define TP_SUPL_EVENT(...) TpSuplLog::Printf(7, kSuplFacilitySession, __VA_ARGS__)

int TpSupl10Mgr::OnRequest()
{
    TP_SUPL_EVENT("%-30s: OnRequest()", StateName());
    return state_->OnRequest(*this);
}

void TpSupl10Mgr::OnConnected(int ok)
{
    TP_SUPL_EVENT("%-30s: OnConnected(%d)", StateName(), ok);
    state_->OnConnected(*this, ok != 0);
}

void TpSupl10Mgr::OnConnectionClosed()
{
    TP_SUPL_EVENT("%-30s: OnConnectionClosed", StateName());
    state_->OnConnectionClosed(*this);
}

void TpSupl10Mgr::OnVerificationResponse(int accepted)
{
    TP_SUPL_EVENT("%-30s: OnVerificationResponse(%d)", StateName(), accepted);
    state_->OnVerificationResponse(*this, accepted != 0);
}

void TpSupl10Mgr::OnSetLocationId(const TpSuplLocationId* id)
{
    TP_SUPL_EVENT("%-30s: OnSetLocationId", StateName());
    state_->OnSetLocationId(*this, id);
}

void TpSupl10Mgr::OnPosition(const TpSuplPosition* position)
{
    TP_SUPL_EVENT("%-30s: OnPosition()", StateName());
    state_->OnPosition(*this, position);
}

void TpSupl10Mgr::OnRequestAssistanceData(const TpSuplAsstRequest* request)
{
    TP_SUPL_EVENT("%-30s: OnRequestAssistanceData()", StateName());
    if (!request) {
        state_->OnRequestAssistanceData(*this, nullptr);
        return;
    }
    // The converted request lives on this stack frame, so a state that needs it after the call has
    // to copy it.
    TpSuplAsstRequest converted;
    TpSuplConv::AsstRequestFromApi(*request, converted);
    state_->OnRequestAssistanceData(*this, &converted);
}

void TpSupl10Mgr::OnReportGpsMeasurements(const TpSuplGpsMeasurements* report)
{
    TP_SUPL_EVENT("%-30s: OnReportGpsMeasurements()", StateName());
    state_->OnReportGpsMeasurements(*this, report);
}

void TpSupl10Mgr::OnReportLocationInfo(const TpSuplLocationReport* report)
{
    TP_SUPL_EVENT("%-30s: OnReportLocationInfo()", StateName());
    state_->OnReportLocationInfo(*this, report);
}

void TpSupl10Mgr::OnTimeout()
{
    TP_SUPL_EVENT("%-30s: OnTimeout", StateName());
    state_->OnTimeout(*this);
}

void TpSupl10Mgr::OnAbort()
{
    TP_SUPL_EVENT("%-30s: OnAbort", StateName());
    state_->OnAbort(*this);
}

void TpSupl10Mgr::OnAbortWithStatusCode(int status)
{
    TP_SUPL_EVENT("%-30s: OnAbortWithStatusCode(%d)", StateName(), status);
    state_->OnAbortWithStatusCode(*this, status);
}

void TpSupl10Mgr::Error(int status)
{
    // Errors found here go to the current state, which decides what follows. The state may have
    // changed by the time this returns, so callers return straight after it.
    TpSuplLog::Printf(3, kSuplFacilitySession, "%-30s: OnError(%d)", StateName(), status);
    state_->OnError(*this, status);
}

// ---------------------------------------------------------------------------------------------
// Session ids.

int TpSupl10Mgr::SessionNode() const
{
    return ids_.child(ids_root_, zjx::asn1::field_id("sessionID"));
}

SuplSessionId TpSupl10Mgr::SessionId() const { return SuplSessionIdOf(ids_, ids_root_); }

void TpSupl10Mgr::ClearSessionId()
{
    int session = SessionNode();
    for (int c = ids_.first_child(session); c >= 0;) {
        // The sibling is fetched before the removal, because the removed node can no longer lead
        // to it.
        int next = ids_.next_sibling(c);
        ids_.remove(c);
        c = next;
    }
}

void TpSupl10Mgr::NewSetSessionId()
{
    ++g_set_session_counter;
    // After 65535 the counter wraps to 0 and is moved on to 1, so 0 is never handed out.
    if (g_set_session_counter == 0) // 16 bits, first value 1
        g_set_session_counter = 1;
    // This drops the SLP part along with the SET part, so an SLP id to be kept has to be taken
    // after this call.
    ClearSessionId();
    int set = ids_.add(SessionNode(), zjx::asn1::field_id("setSessionID"));
    ids_.add(set, zjx::asn1::field_id("sessionId"), g_set_session_counter);
    int id = set_id_.first_child(set_id_root_);
    // The identity is the holder's first child. Without one the session id carries only its
    // number.
    if (id >= 0)
        ids_.copy_from(set_id_, id, set);
}

void TpSupl10Mgr::TakeSlpSessionId()
{
    int session = SessionNode();
    int old = ids_.child(session, zjx::asn1::field_id("slpSessionID"));
    // The old id goes first, so that at most one remains. If the received PDU has none, the
    // session is left without an SLP id.
    if (old >= 0)
        ids_.remove(old);
    int received = TpSuplChild(tree_, TpSuplChild(tree_, pdu_, "sessionID"), "slpSessionID");
    if (received >= 0)
        ids_.copy_from(tree_, received, session);
}

void TpSupl10Mgr::TakeReceivedSessionId()
{
    // Replaces whatever was held with exactly the parts the PDU has; a missing part stays missing.
    ClearSessionId();
    int received = TpSuplChild(tree_, pdu_, "sessionID");
    int session = SessionNode();
    for (const char* part : {"setSessionID", "slpSessionID"}) {
        int c = TpSuplChild(tree_, received, part);
        if (c >= 0)
            ids_.copy_from(tree_, c, session);
    }
}

int TpSupl10Mgr::ReceivedBody(int type) const
{
    if (type < 0 || type > 7)
        return -1;
    int message = TpSuplChild(tree_, pdu_, "message");
    // The node belongs to tree_ and is valid only until the next NewMessage or OnData clears that
    // tree.
    return TpSuplChild(tree_, message, kMessageFields[type]);
}

// ---------------------------------------------------------------------------------------------
// Readiness helpers of the states.

void TpSupl10Mgr::StoreLocationId(const TpSuplLocationId* id)
{
    // Any other cell type counts as no answer. An earlier location id then stays stored, while
    // ready_l reports the failure.
    if (id && id->cellType >= 1 && id->cellType <= 3) {
        location_id_ = *id;
        has_location_id_ = true;
        ready_l = kSuplDone;
    } else {
        ready_l = kSuplFailed;
    }
}

void TpSupl10Mgr::RequestPosition()
{
    // In a network-initiated session using the SET-assisted method the daemon is not asked: the
    // state gets an empty position at once and carries on as if none were available.
    if (hash_held_ && pos_method_ == kPosAgpsSetAssisted) {
        OnPosition(nullptr);
        return;
    }
    callbacks_->ReqPosition(pos_method_, QoP());
}

// ---------------------------------------------------------------------------------------------
// Receive path.

void TpSupl10Mgr::NetworkRequest(const uint8_t* bytes, int length, const char* address)
{
    if (length < 0)
        length = 0;
    if (static_cast<size_t>(length) >= kSuplMessageBufferSize) {
        TpSuplLog::Printf(3, kSuplFacilitySession, "SUPLINIT is too big -- please ABORT\n");
        return;
    }
    // With null bytes the stored copy and its length stay, so the call only works out ver_ again
    // for the given address.
    if (bytes) {
        memcpy(buffer_, bytes, static_cast<size_t>(length));
        init_length_ = static_cast<size_t>(length);
    }
    // The hash has to be taken now, while buffer_ still holds the SUPL INIT; the first message
    // sent overwrites it.
    if (!SuplComputeVer(address, buffer_, init_length_, ver_))
        memset(ver_, 0, sizeof ver_);
    if (!bytes)
        return;
    // Set before OnData, because the handling of this very message may already send a SUPL END,
    // which includes ver_ only when this flag is set.
    hash_held_ = true;
    OnData(bytes, length);
}

void TpSupl10Mgr::OnData(const uint8_t* bytes, int length)
{
    // Whatever arrives ends the wait that UT1 or UT2 was timing, even if the data is then refused.
    DisarmTimer();
    if (!bytes || length <= 5) {
        // Nothing in such data can name a session, so the held ids are dropped before the error is
        // raised.
        ClearSessionId();
        Error(!bytes ? kSuplDataMissing : kSuplProtocolError);
        return;
    }
    tree_.clear();
    SuplReceived r = SuplReceivePdu(bytes, static_cast<size_t>(length), tree_);
    if (r.status != 0) {
        // May be -1 when not even the head could be decoded.
        pdu_ = r.head;
        ClearSessionId();
        if (r.slp_id) {
            // An SLP id was recovered, so the answer gets a complete session id: a fresh SET part
            // plus the peer's SLP part. The order matters, since NewSetSessionId clears both
            // parts.
            NewSetSessionId();
            TakeSlpSessionId();
        }
        Error(r.status);
        return;
    }
    pdu_ = r.node;
    int type = SuplMessageTypeOf(tree_, pdu_);
    if (type < 0) {
        int message = TpSuplChild(tree_, pdu_, "message");
        int chosen = message >= 0 ? tree_.first_child(message) : -1;
        TpSuplLog::Printf(3, kSuplFacilitySession, "Unexpected message type: %d",
            chosen >= 0 ? tree_.at(chosen).field : -1);
        Error(kSuplUnexpectedDataValue);
        return;
    }
    TpSuplLog::Printf(7, kSuplFacilitySession, "Received %s", SuplMessageName(type));
    if (SuplCheckSessionId(type, SessionId(), SuplSessionIdOf(tree_, pdu_)) != 0) {
        // The peer's ids replace the held ones, so that a SUPL END sent for this error names the
        // session the peer used and not ours.
        TakeReceivedSessionId();
        Error(kSuplInvalidSessionId);
        return;
    }
    static const char* const handlers[] = {"On_SUPL_INIT", "On_SUPL_START", "On_SUPL_RESPONSE",
        "On_SUPL_POS_INIT", "On_SUPL_POS", "On_SUPL_END", "On_SUPL_AUTH_REQ", "On_SUPL_AUTH_RESP"};
    TpSuplLog::Printf(7, kSuplFacilitySession, "%-30s: %s", StateName(), handlers[type]);
    // The handlers read the message from tree_ through pdu_. Once a handler builds an answer, the
    // received message is gone.
    switch (type) {
    case kSuplInit:
        state_->On_SUPL_INIT(*this);
        break;
    case kSuplStart:
        state_->On_SUPL_START(*this);
        break;
    case kSuplResponse:
        state_->On_SUPL_RESPONSE(*this);
        break;
    case kSuplPosInit:
        state_->On_SUPL_POS_INIT(*this);
        break;
    case kSuplPos:
        state_->On_SUPL_POS(*this);
        break;
    case kSuplEnd:
        state_->On_SUPL_END(*this);
        break;
    case kSuplAuthReq:
        state_->On_SUPL_AUTH_REQ(*this);
        break;
    default:
        // The type is known to be 0 to 7 here, so only SUPLAUTHRESP is left for this branch.
        state_->On_SUPL_AUTH_RESP(*this);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Send path.

int TpSupl10Mgr::NewMessage(int type, TpSuplBuilder& b)
{
    // Building a message destroys the received one, so anything needed from it has to be taken out
    // beforehand. b must be bound to tree_, as the session id is copied there directly.
    tree_.clear();
    pdu_ = b.tree.add_root(zjx::asn1::field_id("ULP-PDU"));
    if (pdu_ < 0) {
        b.out_of_memory = true;
        // Callers go on adding below the returned -1 and test b.out_of_memory once, before
        // sending.
        return -1;
    }
    int session = TpSuplConv::PduHead(b, pdu_);
    int held = SessionNode();
    for (int c = ids_.first_child(held); c >= 0 && session >= 0; c = ids_.next_sibling(c)) {
        // A SUPL START goes without the SLP session id.
        if (type == kSuplStart && ids_.at(c).field == zjx::asn1::field_id("slpSessionID"))
            continue;
        if (tree_.copy_from(ids_, c, session) < 0)
            b.out_of_memory = true;
    }
    int message = b.Add(pdu_, "message");
    return b.Add(message, kMessageFields[type]);
}

bool TpSupl10Mgr::SendPdu(int type)
{
    std::vector<uint8_t> out;
    std::string error;
    // Encoding goes into a separate vector, so buffer_ changes only after the PDU has been encoded
    // and found to fit.
    bool ok = SuplEncodeUlpPdu(tree_, pdu_, out, &error);
    if (ok && out.size() > kSuplMessageBufferSize) {
        ok = false;
        error = "PDU of " + std::to_string(out.size()) + " octets";
    }
    if (!ok) {
        TpSuplLog::Printf(7, kSuplFacilitySession, "PDU binary");
        TpSuplHexDump(buffer_, 0);
        TpSuplLog::Printf(7, kSuplFacilitySession, "PDU offset %d", 0);
        TpSuplLog::Printf(3, kSuplFacilitySession, "%s", error.c_str());
        TpSuplLog::Printf(3, kSuplFacilitySession, "Error encoding SUPL PDU");
        // The peer is told that the session is over. A SUPL END that cannot be encoded must not
        // try again, or the two functions would call each other without end.
        if (type != kSuplEnd)
            SendSuplEnd(1);
        return false;
    }
    memcpy(buffer_, out.data(), out.size());
    TpSuplLog::Printf(6, kSuplFacilitySession, "CB: tpcb_supl_Write(%d) (%s)",
        static_cast<int>(out.size()), SuplMessageName(type));
    dump_hex_text(SuplLogDump(tree_, pdu_));
    ++sent_;
    platform_->Write(buffer_, static_cast<int>(out.size()));
    return true;
}

void TpSupl10Mgr::FillCapabilities(TpSuplBuilder& b, int parent)
{
    int caps = b.Add(parent, "sETCapabilities");
    int tech = b.Add(caps, "posTechnology");
    // The API's flags are integers, and any nonzero value is brought to 1 for the BOOLEAN fields.
    b.Add(tech, "agpsSETassisted", caps_.agpsSETassisted ? 1 : 0);
    b.Add(tech, "agpsSETBased", caps_.agpsSETBased ? 1 : 0);
    b.Add(tech, "autonomousGPS", caps_.autonomousGPS ? 1 : 0);
    b.Add(tech, "aFLT", caps_.aFLT ? 1 : 0);
    b.Add(tech, "eCID", caps_.eCID ? 1 : 0);
    b.Add(tech, "eOTD", caps_.eOTD ? 1 : 0);
    b.Add(tech, "oTDOA", caps_.oTDOA ? 1 : 0);
    b.Add(caps, "prefMethod", static_cast<int32_t>(caps_.prefMethod));
    int proto = b.Add(caps, "posProtocol");
    b.Add(proto, "tia801", caps_.tia801 ? 1 : 0);
    b.Add(proto, "rrlp", caps_.rrlp ? 1 : 0);
    b.Add(proto, "rrc", caps_.rrc ? 1 : 0);
}

bool TpSupl10Mgr::SendSuplStart()
{
    int session = SessionNode();
    int set = ids_.child(session, zjx::asn1::field_id("setSessionID"));
    int number = set >= 0 ? ids_.child(set, zjx::asn1::field_id("sessionId")) : -1;
    if (number >= 0)
        ids_.set_value(number, static_cast<uint16_t>(ids_.at(number).value + 1));
    TpSuplBuilder b{tree_};
    int body = NewMessage(kSuplStart, b);
    FillCapabilities(b, body);
    TpSuplConv::LocationIdToUlp(location_id_, b, body, caps_.eCID != 0);
    if (has_qop_)
        TpSuplConv::QoPToUlp(qop_, b, body);
    if (b.out_of_memory || !SendPdu(kSuplStart))
        return false;
    TpSuplLog::Printf(7, kSuplFacilitySession, "Arming UT1(%d)", static_cast<int>(ut1));
    // UT1 starts only once the message has been written; a failed send leaves no timer waiting for
    // a response.
    ArmTimer(ut1);
    return true;
}

bool TpSupl10Mgr::SendSuplPosInit()
{
    TpSuplBuilder b{tree_};
    int body = NewMessage(kSuplPosInit, b);
    FillCapabilities(b, body);
    // A request that asks for nothing is left out altogether, not sent as an empty element.
    if (ready_a == kSuplDone && TpSuplConv::AsstRequestAsksAny(asst_request_))
        TpSuplConv::AsstRequestToUlp(asst_request_, b, body);
    TpSuplConv::LocationIdToUlp(location_id_, b, body, true);
    if (ready_p == kSuplDone)
        TpSuplConv::PositionToUlp(position_, b, body);
    // Only a session started by a SUPL INIT has a hash to return; hash_held_ stays set here
    // because the closing SUPL END returns it too.
    if (hash_held_)
        b.AddBits(body, "ver", ver_, 64);
    if (b.out_of_memory || !SendPdu(kSuplPosInit))
        return false;
    // The RRLP handler writes its answers into buffer_, the same one used for sending. It is set
    // up here, after the send and before the first SUPL POS can arrive.
    rrlp_.Reset(this, buffer_, kSuplMessageBufferSize);
    TpSuplLog::Printf(7, kSuplFacilitySession, "Arming UT2(%d)", static_cast<int>(ut2));
    ArmTimer(ut2);
    return true;
}

bool TpSupl10Mgr::SendSuplPos(const uint8_t* rrlp, size_t length)
{
    // No RRLP answer means nothing to send, which counts as success and causes no transition.
    if (length == 0)
        return true;
    // The answer may lie in buffer_, which SendPdu overwrites, so it travels as a copy inside the
    // tree.
    std::string payload(reinterpret_cast<const char*>(rrlp), length);
    TpSuplBuilder b{tree_};
    int body = NewMessage(kSuplPos, b);
    int load = b.Add(body, "posPayLoad");
    b.AddString(load, "rrlpPayload", payload);
    if (b.out_of_memory || !SendPdu(kSuplPos))
        return false;
    // With no RRLP exchange open after this answer, the only thing left to wait for is the SUPL
    // END.
    if (rrlp_.IsReady())
        Transition(&TpSupl10StateWait4_SUPL_END);
    return true;
}

bool TpSupl10Mgr::SendSuplEnd(int status)
{
    TpSuplBuilder b{tree_};
    int body = NewMessage(kSuplEnd, b);
    // -1 (an end without status code) compares above every code.
    if (static_cast<unsigned>(status) <= 101)
        b.Add(body, "statusCode", status);
    if (hash_held_)
        b.AddBits(body, "ver", ver_, 64);
    if (b.out_of_memory)
        return false;
    // The hash goes out in one SUPL END only. The flag drops before the send, so it is cleared
    // even if encoding fails.
    hash_held_ = false;
    return SendPdu(kSuplEnd);
}

// ---------------------------------------------------------------------------------------------
// The session timer.

void TpSupl10Mgr::ArmTimer(uint32_t ms)
{
    // The timer object is created on first use and then reused; without one the session simply
    // runs untimed.
    if (!timer_) {
        timer_ = platform_->CreateTimer();
        timer_armed_ = false;
        if (!timer_)
            return;
        timer_->owner = this;
    } else {
        DisarmTimer();
    }
    // The second test is needed because DisarmTimer destroys the timer when disarming fails. A
    // time of 0 leaves the timer off.
    if (ms == 0 || !timer_)
        return;
    if (!timer_->ArmTimer(ms))
        DestroyTimer();
    else
        timer_armed_ = true;
}

void TpSupl10Mgr::DisarmTimer()
{
    if (!timer_ || !timer_armed_)
        return;
    // Cleared before the call, so that the DestroyTimer below, which comes back here, returns at
    // once and does not loop.
    timer_armed_ = false;
    if (!timer_->DisarmTimer())
        DestroyTimer();
}

void TpSupl10Mgr::DestroyTimer()
{
    DisarmTimer();
    // DisarmTimer may already have destroyed the timer through its failure path, and then nothing
    // is left to do.
    if (!timer_)
        return;
    TpSuplTimer* timer = timer_;
    // The member is cleared before the platform call, so nothing reached from there can find the
    // dying timer.
    timer_ = nullptr;
    platform_->DestroyTimer(timer);
}
