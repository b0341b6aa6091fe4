// The RRLP exchange inside SUPL POS: each received PDU is decoded afresh, its reference kept,
// and its component run through the current state; answers (acknowledgement, measure position
// response, protocol error) are encoded into the session's message buffer. A repeated measure
// position request is ignored; what cannot be decoded or is not for a SET is answered with a
// protocol error.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "RrlpConv.h"
#include "RrlpStates.h"
#include "SuplMessages.h"
#include "RrlpExchange.h"

using zjx::asn1::field_id;
using zjx::asn1::ValueTree;

namespace {

// Runs one RRLP exchange at a time: OnPdu decodes the octets into tree_, fills current_ with the
// reference, and passes the component to the state object behind state_. The state hands records
// out through the handler's virtual operations or calls one of the Answer methods. These share one
// answer tree and one path: NewAnswer, then the nodes, then Encode, which changes the state and
// writes to out_. last_ and has_last_ remember the request being worked on, so that a repeat can
// be ignored. ResetExchange must supply the output buffer before any answer can be encoded.
int child(const ValueTree& tree, int node, const char* name)
{
    return tree.valid(node) ? tree.child(node, field_id(name)) : -1;
}

// Returns -1 for a failed parent, which lets the Answer methods build a whole branch and test only
// a late result.
int add(ValueTree& tree, int parent, const char* name, int32_t value = 0)
{
    return parent < 0 ? -1 : tree.add(parent, field_id(name), value);
}

// The answer being built (one at a time: the library runs on one thread).
ValueTree& answer_tree()
{
    // Made once and then reused: NewAnswer clears it, so node numbers from an earlier answer are
    // void as soon as the next one is begun.
    static ValueTree tree(1024);
    return tree;
}

// The lines of the RRLP log, collected until a newline or 150 characters.
constexpr size_t kLineLength = 150;
// One character longer than a line, for the terminating zero. The buffer is shared by the handlers
// and keeps an unfinished line between calls of Log.
char g_line[kLineLength + 1];
size_t g_line_used = 0;

// Sent as locErrorReason: 2 when a report is missing or has no satellites, 6 when the daemon asks
// for assistance, 7 when no supported method was found.
enum LocErrorReason : int {
    kNotEnoughSats = 2,
    kGpsAssDataMissing = 6,
    kMethodNotSupported = 7,
};
// Sent as errorCause when a PDU cannot be decoded or its component is not one handled here.
constexpr int kIncorrectData = 2;

} // namespace

// timeAssistanceRequested is left out of the comparison, as it describes what was asked and does
// not identify the request.
bool TpRrlpReference::SameRequest(const TpRrlpReference& other) const
{
    if (referenceNumber != other.referenceNumber || hasExtended != other.hasExtended)
        return false;
    // Without the extended reference the number alone decides. With it, number 5 from transaction
    // 10 and number 5 from transaction 11 are different requests.
    return !hasExtended || (smlcCode == other.smlcCode && transactionId == other.transactionId);
}

// The two plain alternatives give up when their capability is missing; the two preferences fall
// back to the other method. With only MS-based available, msAssistedPref gives kRrlpMsBased but
// msAssisted gives kRrlpMethodNone. A number outside the four gives kRrlpMethodNone.
int TpRrlpSelectMethod(int method_type, bool ms_assisted, bool ms_based)
{
    switch (method_type) {
    case kRrlpMethodMsAssisted:
        return ms_assisted ? kRrlpMsAssisted : kRrlpMethodNone;
    case kRrlpMethodMsBased:
        return ms_based ? kRrlpMsBased : kRrlpMethodNone;
    case kRrlpMethodMsBasedPref:
        return ms_based ? kRrlpMsBased : ms_assisted ? kRrlpMsAssisted : kRrlpMethodNone;
    case kRrlpMethodMsAssistedPref:
        return ms_assisted ? kRrlpMsAssisted : ms_based ? kRrlpMsBased : kRrlpMethodNone;
    default:
        return kRrlpMethodNone;
    }
}

// The state is set directly and not through Transition, so OnReady is not called for the initial
// state; a virtual call from here would not reach a derived class anyway.
TpRrlpHandlerBase::TpRrlpHandlerBase() : state_(&TpRrlpStateReady)
{
    std::memset(&scratch_, 0, sizeof scratch_);
}

TpRrlpHandlerBase::~TpRrlpHandlerBase() = default;

// Assistance is delivered before the method is looked at, so it reaches the operations even when
// the request is then refused for its method.
int TpRrlpHandlerBase::HandleRequest(const ValueTree& tree, int request)
{
    int assist = child(tree, request, "gps-AssistData");
    if (assist >= 0)
        DeliverControlHeader(tree, child(tree, assist, "controlHeader"));
    int method
        = tree.first_child(child(tree, child(tree, request, "positionInstruct"), "methodType"));
    if (method < 0)
        return kRrlpMethodNone;
    // Must stay in the order of the kRrlpMethod constants, because the index found here is passed
    // to CheckMethod as the method type.
    const int kinds[] = {field_id("msAssisted"), field_id("msBased"), field_id("msBasedPref"),
        field_id("msAssistedPref")};
    for (int k = 0; k < 4; ++k)
        if (tree.at(method).field == kinds[k])
            return CheckMethod(k);
    // An alternative that matches none of the four is still put to CheckMethod, so an override
    // must cope with -1.
    return CheckMethod(-1);
}

int TpRrlpHandlerBase::CheckMethod(int method_type)
{
    // Both capabilities are taken as present, so a preference gets its first choice; a derived
    // handler overrides this to apply real ones.
    return TpRrlpSelectMethod(method_type, true, true);
}

bool TpRrlpHandlerBase::ExpectMore() { return more_; }

void TpRrlpHandlerBase::LogLine(int, const char*) { }

// state_ and method_ are left as they are; only the references, the output and the flags of the
// exchange start anew. The buffer is kept by pointer, so it must outlive the answers written to
// it.
void TpRrlpHandlerBase::ResetExchange(uint8_t* out, size_t size)
{
    out_ = out;
    out_size_ = size;
    current_ = {};
    last_ = {};
    has_last_ = false;
    encoded_length_ = 0;
    more_ = false;
}

bool TpRrlpHandlerBase::IsReady() const { return state_ == &TpRrlpStateReady; }

const char* TpRrlpHandlerBase::StateName() const { return state_ ? state_->Name() : "?"; }

void TpRrlpHandlerBase::Transition(const TpRrlpState& state)
{
    // Moving to the current state does nothing at all: no exit, no entry, and so no second
    // OnReady. States are compared by address, which works because there is one object for each.
    if (state_ == &state)
        return;
    Log(7, "%-30s: EXIT\n", StateName());
    state_->OnExit(*this);
    // The pointer changes between the two hooks, so OnExit still sees the old state through State
    // and IsReady, and OnEntry already sees the new one.
    state_ = &state;
    Log(7, "%-30s: ENTRY\n", StateName());
    state_->OnEntry(*this);
}

void TpRrlpHandlerBase::Log(int level, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text would have had, so a longer text is cut to the
    // 511 characters that are really in the buffer.
    size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\n')
            g_line[g_line_used++] = text[i];
        // A text without a newline stays in g_line and is continued by the next call; the finished
        // line goes out at the level of the call that completes it.
        if (text[i] == '\n' || g_line_used == kLineLength) {
            g_line[g_line_used] = '\0';
            g_line_used = 0;
            LogLine(level, g_line);
        }
    }
}

// The tests are independent, so any mix of components works. The records share the storage of the
// scratch_ union: each one is valid only during its Set call and is overwritten by the next, so an
// operation that needs the data later has to copy it.
void TpRrlpHandlerBase::DeliverControlHeader(const ValueTree& tree, int header)
{
    if (header < 0)
        return;
    int c;
    if ((c = child(tree, header, "referenceTime")) >= 0) {
        TpRrlpConv::ReferenceTime(tree, c, scratch_.ref_time);
        SetReferenceTime(scratch_.ref_time);
    }
    if ((c = child(tree, header, "refLocation")) >= 0) {
        TpRrlpConv::ReferenceLocation(tree, c, scratch_.ref_location);
        SetReferenceLocation(scratch_.ref_location);
    }
    if ((c = child(tree, header, "acquisAssist")) >= 0) {
        TpRrlpConv::AcquisitionAssistance(tree, c, scratch_.acquisition);
        SetAcquisitionAssistance(scratch_.acquisition);
    }
    if ((c = child(tree, header, "almanac")) >= 0) {
        TpRrlpConv::Almanac(tree, c, scratch_.almanac);
        SetAlmanac(scratch_.almanac);
    }
    if ((c = child(tree, header, "navigationModel")) >= 0) {
        TpRrlpConv::NavModel(tree, c, scratch_.nav_model);
        SetNavModel(scratch_.nav_model);
    }
    if ((c = child(tree, header, "ionosphericModel")) >= 0) {
        TpRrlpConv::IonosphericModel(tree, c, scratch_.iono);
        SetIonosphericModel(scratch_.iono);
    }
    if ((c = child(tree, header, "utcModel")) >= 0) {
        TpRrlpConv::UTCModel(tree, c, scratch_.utc);
        SetUTCModel(scratch_.utc);
    }
    if ((c = child(tree, header, "dgpsCorrections")) >= 0) {
        TpRrlpConv::DGPSCorrections(tree, c, scratch_.dgps);
        SetDGPSCorrections(scratch_.dgps);
    }
    if ((c = child(tree, header, "realTimeIntegrity")) >= 0) {
        TpRrlpConv::RTIntegrity(tree, c, scratch_.rti);
        SetRTIntegrity(scratch_.rti);
    }
}

void TpRrlpHandlerBase::OnPdu(const uint8_t* octets, size_t length)
{
    // Zeroed before anything can return, so a PDU that needs no answer, such as a repeated request
    // or a protocol error, leaves EncodedLength at 0 and not at the length of the previous answer.
    encoded_length_ = 0;
    if (!octets || length == 0)
        return;
    tree_.clear();
    zjx::asn1::PerDecodeReport report;
    std::string error;
    int pdu = SuplDecode(SuplModule::Rrlp, "PDU", std::span<const uint8_t>(octets, length), tree_,
        -1, field_id("PDU"), &report, &error);
    // Cleared for each PDU, so that a decoding failure or a component without extended reference
    // does not inherit values from the PDU before.
    current_ = {};
    int body = -1;
    int kind = -1;
    if (pdu >= 0) {
        int number = child(tree_, pdu, "referenceNumber");
        current_.referenceNumber = static_cast<uint8_t>(number >= 0 ? tree_.at(number).value : 0);
        // component is a choice; its first child is the message itself and the field of that child
        // tells the kind. Both stay -1 if decoding failed or nothing was chosen.
        body = tree_.first_child(child(tree_, pdu, "component"));
        kind = body >= 0 ? tree_.at(body).field : -1;
        int extension = -1;
        if (kind == field_id("msrPositionReq")) {
            extension = child(tree_, body, "rel5-MsrPosition-Req-extension");
            int rel98 = child(tree_, body, "rel98-MsrPosition-Req-extension");
            if (child(tree_, rel98, "gpsTimeAssistanceMeasurementRequest") >= 0)
                current_.timeAssistanceRequested = 1;
        } else if (kind == field_id("assistanceData")) {
            extension = child(tree_, body, "rel5-AssistanceData-Extension");
        }
        // Both kinds of message keep the extended reference in a differently named extension, but
        // with the same content, so one reading serves the two. For other kinds extension is still
        // -1 and nothing is found.
        int reference = child(tree_, extension, "extended-reference");
        if (reference >= 0) {
            current_.hasExtended = 1;
            int smlc = child(tree_, reference, "smlc-code");
            int transaction = child(tree_, reference, "transaction-ID");
            current_.smlcCode = static_cast<uint8_t>(smlc >= 0 ? tree_.at(smlc).value : 0);
            current_.transactionId
                = static_cast<uint32_t>(transaction >= 0 ? tree_.at(transaction).value : 0);
        }
    }
    if (kind == field_id("assistanceData")) {
        Log(6, "%-30s: OnAssistanceData()\n", StateName());
        state_->OnAssistanceData(*this, tree_, body);
        // Once assistance has arrived, the server may send its position request again under the
        // number it used before; forgetting the last one keeps that from being ignored as a
        // repeat.
        has_last_ = false;
        last_ = {};
    } else if (kind == field_id("protocolError")) {
        int cause = child(tree_, body, "errorCause");
        int value = cause >= 0 ? tree_.at(cause).value : 0;
        Log(6, "%-30s: ProtocolError(%d)\n", StateName(), value);
        state_->OnProtocolError(*this, value);
        // Follows the state's own hook, so OnProtocolError still runs in the old state. No answer
        // is built: the exchange simply ends, and a later request may reuse the number.
        Transition(TpRrlpStateReady);
        has_last_ = false;
        last_ = {};
    } else if (kind == field_id("msrPositionReq")) {
        if (has_last_ && !last_.SameRequest(current_))
            Log(6, "MPR RN = %d\n", current_.referenceNumber);
        Log(6, "%-30s: OnMeasurePositionRequest()\n", StateName());
        // The state compares current_ with last_, so last_ may be replaced only after this call;
        // set earlier, each request would look like a repeat of itself.
        state_->OnMeasurePositionRequest(*this, tree_, body);
        last_ = current_;
        has_last_ = true;
    } else {
        // Undecodable, a SET's own component, or one of a later release.
        if (pdu < 0)
            Log(3, "RRLP: PDU not decoded: %s\n", error.c_str());
        else
            Log(3, "RRLP: unexpected component %s\n", zjx::asn1::field_name(kind).c_str());
        // The protocol error built next takes its reference from current_, so it goes out with
        // number 0 and no extended reference.
        current_ = {};
        AnswerProtocolError(kIncorrectData);
    }
}

void TpRrlpHandlerBase::OnReportLocationInfo(const TpSuplLocationReport* report)
{
    state_->OnReportLocationInfo(*this, report);
}

void TpRrlpHandlerBase::OnReportGpsMeasurements(const TpSuplGpsMeasurements* report)
{
    state_->OnReportGpsMeasurements(*this, report);
}

void TpRrlpHandlerBase::OnRequestAssistanceData(const TpSuplAsstRequest* request)
{
    state_->OnRequestAssistanceData(*this, request);
}

// Gives an answer its root, the current reference number and an empty component node, to which the
// caller adds one alternative. A failed root gives -1, which Encode reports as an error.
int TpRrlpHandlerBase::NewAnswer()
{
    ValueTree& tree = answer_tree();
    tree.clear();
    int pdu = tree.add_root(field_id("PDU"));
    add(tree, pdu, "referenceNumber", current_.referenceNumber);
    add(tree, pdu, "component");
    return pdu;
}

namespace {

// The Rel-5 extension carrying the current extended reference, when there is one.
void add_extended_reference(
    ValueTree& tree, int body, const char* extension, const TpRrlpReference& current)
{
    // Answers to a request without the extended reference must not carry the extension, so nothing
    // is added. A body of -1 is harmless, as add passes it through.
    if (!current.hasExtended)
        return;
    int reference = add(tree, add(tree, body, extension), "extended-reference");
    add(tree, reference, "smlc-code", current.smlcCode);
    // Stored by its bit pattern in the signed tree value, the reverse of the cast made when the
    // PDU was read.
    add(tree, reference, "transaction-ID", static_cast<int32_t>(current.transactionId));
}

int component(ValueTree& tree, int pdu) { return child(tree, pdu, "component"); }

} // namespace

bool TpRrlpHandlerBase::Encode(int pdu, const TpRrlpState& next, const char* line)
{
    // The state changes before encoding and even if encoding fails, so a failed answer does not
    // leave the exchange open. When next is the ready state, OnReady therefore runs before the
    // octets are in out_, while OnPduSent runs after.
    Transition(next);
    std::vector<uint8_t> bytes;
    std::string error;
    // The answer is built in a vector first and copied only if it fits, so out_ is left untouched
    // on failure. A pdu of -1 is how the Answer methods report a tree they could not complete.
    if (pdu < 0 || !SuplEncode(SuplModule::Rrlp, "PDU", answer_tree(), pdu, bytes, &error) || !out_
        || bytes.size() > out_size_) {
        Log(3, "RRLP: encoding PDU failed\n");
        // An empty error text means that the codec itself succeeded, so what remains is a missing
        // or too small output buffer.
        Log(3, "RRLP codec: %s\n",
            pdu < 0             ? "out of memory"
                : error.empty() ? "no room"
                                : error.c_str());
        encoded_length_ = 0;
        return false;
    }
    std::memcpy(out_, bytes.data(), bytes.size());
    encoded_length_ = bytes.size();
    Log(6, "%s", line);
    OnPduSent();
    return true;
}

bool TpRrlpHandlerBase::AnswerAcknowledgement(const TpRrlpState& next)
{
    ValueTree& tree = answer_tree();
    int pdu = NewAnswer();
    // The acknowledgement is a bare node: the reference number from NewAnswer is all that ties it
    // to the assistance message.
    if (add(tree, component(tree, pdu), "assistanceDataAck") < 0)
        pdu = -1;
    return Encode(pdu, next, "RRLP PDU: Acknowledgement\n");
}

void TpRrlpHandlerBase::AnswerPosition(const TpSuplLocationReport* report)
{
    if (!report) {
        // A null report is the daemon's word that there is no fix, and it is answered as an error
        // so that the server does not wait.
        AnswerLocationError(kNotEnoughSats);
        has_last_ = false;
        return;
    }
    ValueTree& tree = answer_tree();
    int pdu = NewAnswer();
    int rsp = add(tree, component(tree, pdu), "msrPositionRsp");
    // Setting pdu to -1 does not stop the method here: Encode still has to run to move to the
    // ready state and log the failure.
    if (!TpRrlpConv::LocationInfo(*report, tree, rsp))
        pdu = -1;
    add_extended_reference(tree, rsp, "rel-5-MsrPosition-Rsp-Extension", current_);
    has_last_ = false;
    last_ = {};
    Encode(pdu, TpRrlpStateReady, "RRLP PDU: ReportPosition\n");
}

void TpRrlpHandlerBase::AnswerMeasurements(const TpSuplGpsMeasurements* report)
{
    has_last_ = false;
    last_ = {};
    // Looks at the first set only, because MeasureInfo sends that one even when empty and skips
    // later ones without satellites.
    if (!report || report->setCount < 1 || report->sets[0].count < 1) {
        AnswerLocationError(kNotEnoughSats);
        return;
    }
    ValueTree& tree = answer_tree();
    int pdu = NewAnswer();
    int rsp = add(tree, component(tree, pdu), "msrPositionRsp");
    if (!TpRrlpConv::MeasureInfo(*report, tree, rsp)) {
        Log(3, "RRLP: no memory for the measurements\n");
        Transition(TpRrlpStateReady);
        return;
    }
    add_extended_reference(tree, rsp, "rel-5-MsrPosition-Rsp-Extension", current_);
    Encode(pdu, TpRrlpStateReady, "RRLP PDU: ReportMeasurements\n");
}

void TpRrlpHandlerBase::AnswerAssistanceWanted(const TpSuplAsstRequest* request)
{
    ValueTree& tree = answer_tree();
    int pdu = NewAnswer();
    int rsp = add(tree, component(tree, pdu), "msrPositionRsp");
    int error = add(tree, rsp, "locationError");
    add(tree, error, "locErrorReason", kGpsAssDataMissing);
    // Without details the error goes out with its reason alone; with them, the 2 to 40 octets of
    // the request are attached.
    if (request) {
        uint8_t octets[40];
        size_t n = TpRrlpConv::GpsAssistanceData(*request, octets);
        int additional = add(tree, error, "additionalAssistanceData");
        if (additional < 0
            || tree.add_string(additional, field_id("gpsAssistanceData"),
                   std::string_view(reinterpret_cast<const char*>(octets), n))
                < 0)
            pdu = -1;
    }
    add_extended_reference(tree, rsp, "rel-5-MsrPosition-Rsp-Extension", current_);
    // The request is answered: the server's next one may carry the same number.
    has_last_ = false;
    last_ = {};
    Encode(pdu, TpRrlpStateReady, "RRLP PDU: RequestMissingAssistanceData\n");
}

void TpRrlpHandlerBase::AnswerLocationError(int reason)
{
    ValueTree& tree = answer_tree();
    int pdu = NewAnswer();
    int rsp = add(tree, component(tree, pdu), "msrPositionRsp");
    // The inner add makes the locationError node and the outer one its reason; if either fails the
    // result is negative.
    if (add(tree, add(tree, rsp, "locationError"), "locErrorReason", reason) < 0)
        pdu = -1;
    add_extended_reference(tree, rsp, "rel-5-MsrPosition-Rsp-Extension", current_);
    Encode(pdu, TpRrlpStateReady, "RRLP PDU: LocationError\n");
}

void TpRrlpHandlerBase::AnswerProtocolError(int cause)
{
    ValueTree& tree = answer_tree();
    int pdu = NewAnswer();
    int error = add(tree, component(tree, pdu), "protocolError");
    if (add(tree, error, "errorCause", cause) < 0)
        pdu = -1;
    // Hangs from the protocolError node itself, unlike in the position answers, where the response
    // carries the extension.
    add_extended_reference(tree, error, "rel-5-ProtocolError-Extension", current_);
    Encode(pdu, TpRrlpStateReady, "RRLP PDU: ProtocolError\n");
}

// The states.

void TpRrlpState::OnEntry(TpRrlpHandlerBase&) const { }
void TpRrlpState::OnExit(TpRrlpHandlerBase&) const { }

// Default reaction to a daemon report that the state has no use for: it is logged and the exchange
// closed, without an answer to the server. In the ready state the transition changes nothing.
void TpRrlpState::Unexpected(TpRrlpHandlerBase& rrlp, const char* what) const
{
    rrlp.Log(4, "Unexpected message %s in %s state\n", what, Name());
    rrlp.Transition(TpRrlpStateReady);
}

void TpRrlpState::OnMeasurePositionRequest(
    TpRrlpHandlerBase& rrlp, const ValueTree& tree, int request) const
{
    const TpRrlpReference* last = rrlp.Last();
    // A repeat of the request in work must not start a second fix. Nothing is encoded, and the
    // state and the running positioning stay as they are.
    if (last && last->SameRequest(rrlp.Current())) {
        rrlp.Log(4, "Second request with same ref. number ignored\n");
        return;
    }
    // Has to come before the position state is entered: it delivers the assistance and tells which
    // of the two states to enter. The numbers it returns, 1 and 2, are also those of the method
    // field in the instruction.
    int method = rrlp.HandleRequest(tree, request);
    if (method == kRrlpMethodNone) {
        rrlp.AnswerLocationError(kMethodNotSupported);
        return;
    }
    rrlp.SetMethod(method);
    TpSuplPosInstruct instruct;
    TpRrlpConv::PosInstruct(tree, child(tree, request, "positionInstruct"), instruct);
    // The fix is the kind the method check chose (a preference may have been turned round).
    instruct.method = static_cast<uint32_t>(method);
    // In the state first: the daemon may report before StartSingleShot returns.
    rrlp.Transition(
        method == kRrlpMsAssisted ? TpRrlpStateInPositionUEA : TpRrlpStateInPositionUEB);
    rrlp.StartPositioning(instruct);
}

void TpRrlpState::OnAssistanceData(TpRrlpHandlerBase& rrlp, const ValueTree& tree, int data) const
{
    int more = child(tree, data, "moreAssDataToBeSent");
    // Only the value 1 announces more messages; an absent field counts as the end of the
    // assistance.
    rrlp.SetMoreAnnounced(more >= 0 && tree.at(more).value == 1);
    int assist = child(tree, data, "gps-AssistData");
    if (assist >= 0)
        rrlp.DeliverControlHeader(tree, child(tree, assist, "controlHeader"));
    // Asked after the flag is stored and the data delivered, since the default ExpectMore returns
    // that flag and an override may depend on what has arrived.
    const TpRrlpState& next = rrlp.ExpectMore() ? TpRrlpStateWait4More : TpRrlpStateReady;
    // Encode has already entered next, possibly the waiting state; if the acknowledgement could
    // not be encoded the exchange falls back to ready.
    if (!rrlp.AnswerAcknowledgement(next))
        rrlp.Transition(TpRrlpStateReady);
}

void TpRrlpState::OnRequestAssistanceData(TpRrlpHandlerBase& rrlp, const TpSuplAsstRequest*) const
{
    Unexpected(rrlp, "OnRequestAssistanceData");
}

void TpRrlpState::OnReportLocationInfo(TpRrlpHandlerBase& rrlp, const TpSuplLocationReport*) const
{
    Unexpected(rrlp, "OnReportLocationInfo");
}

void TpRrlpState::OnReportGpsMeasurements(
    TpRrlpHandlerBase& rrlp, const TpSuplGpsMeasurements*) const
{
    Unexpected(rrlp, "OnReportGpsMeasurements");
}

void TpRrlpState::OnProtocolError(TpRrlpHandlerBase&, int) const { }

namespace {

// Inherits the default handlers, so requests and assistance are accepted while reports from the
// daemon count as unexpected.
class StateReady final : public TpRrlpState {
public:
    const char* Name() const override { return "TpRrlpStateReady"; }
    void OnEntry(TpRrlpHandlerBase& rrlp) const override { rrlp.OnReady(); }
};

// Differs from the ready state in what IsReady returns: between two assistance messages the
// exchange counts as open.
class StateWait4More final : public TpRrlpState {
public:
    const char* Name() const override { return "TpRrlpStateWait4More"; }
};

// Entered for kRrlpMsAssisted. Measurements and a wish for assistance are answered here, while a
// location report falls to the default and ends the exchange.
class StateInPositionUEA final : public TpRrlpState {
public:
    const char* Name() const override { return "TpRrlpStateInPositionUEA"; }
    void OnReportGpsMeasurements(
        TpRrlpHandlerBase& rrlp, const TpSuplGpsMeasurements* report) const override
    {
        rrlp.AnswerMeasurements(report);
    }
    void OnRequestAssistanceData(
        TpRrlpHandlerBase& rrlp, const TpSuplAsstRequest* request) const override
    {
        rrlp.AnswerAssistanceWanted(request);
    }
};

// The counterpart for kRrlpMsBased: a location report is the awaited answer, and measurements are
// the unexpected case.
class StateInPositionUEB final : public TpRrlpState {
public:
    const char* Name() const override { return "TpRrlpStateInPositionUEB"; }
    void OnReportLocationInfo(
        TpRrlpHandlerBase& rrlp, const TpSuplLocationReport* report) const override
    {
        rrlp.AnswerPosition(report);
    }
    void OnRequestAssistanceData(
        TpRrlpHandlerBase& rrlp, const TpSuplAsstRequest* request) const override
    {
        rrlp.AnswerAssistanceWanted(request);
    }
};

// The states have no data members; what belongs to an exchange lives in the handler passed to each
// call, so these single objects can serve any number of handlers.
const StateReady g_ready;
const StateWait4More g_wait4more;
const StateInPositionUEA g_uea;
const StateInPositionUEB g_ueb;

} // namespace

// References of the base type keep the concrete classes private to this file, while their
// addresses are still those that Transition and IsReady compare.
const TpRrlpState& TpRrlpStateReady = g_ready;
const TpRrlpState& TpRrlpStateWait4More = g_wait4more;
const TpRrlpState& TpRrlpStateInPositionUEA = g_uea;
const TpRrlpState& TpRrlpStateInPositionUEB = g_ueb;
