// The RRLP exchange inside SUPL POS: each received PDU decoded afresh, its component run
// through the current state (RrlpStates.h), the answer encoded into the output; what it hands
// out goes to its operations, which the session binds (TpRrlpHandler, TpRrlpHandler.h).
#ifndef TP_RRLP_EXCHANGE_H
#define TP_RRLP_EXCHANGE_H

#include <cstddef>
#include <cstdint>

#include "TpSuplApi.h"
#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_tree.h"

class TpRrlpState;

// The reference of an RRLP PDU: its referenceNumber and the Rel-5 extended reference, and
// whether a measure position request asked for GPS time-assistance measurements.
struct TpRrlpReference {
    uint8_t referenceNumber = 0;
    uint8_t hasExtended = 0;
    uint8_t smlcCode = 0;
    uint32_t transactionId = 0;
    uint8_t timeAssistanceRequested = 0;

    // The same request: number, extended-reference flag and, with the flag, its two values.
    bool SameRequest(const TpRrlpReference& other) const;
};

// The RRLP method of a request.
enum : int {
    kRrlpMethodNone = 0,
    kRrlpMsAssisted = 1,
    kRrlpMsBased = 2,
};
// The alternatives of MethodType in their order.
enum : int {
    kRrlpMethodMsAssisted = 0,
    kRrlpMethodMsBased = 1,
    kRrlpMethodMsBasedPref = 2,
    kRrlpMethodMsAssistedPref = 3,
};

// A decoded PDU is held in a tree of at most this many nodes (the longest legal assistance,
// every list full, takes about 2,600).
constexpr size_t kRrlpTreeNodes = 4096;

class TpRrlpHandlerBase {
public:
    TpRrlpHandlerBase();
    virtual ~TpRrlpHandlerBase();
    TpRrlpHandlerBase(const TpRrlpHandlerBase&) = delete;
    TpRrlpHandlerBase& operator=(const TpRrlpHandlerBase&) = delete;

    // What the exchange hands out, in this order. Each assistance operation takes the record of
    // its component; StartPositioning the converted positionInstruct of a request.
    virtual void SetReferenceTime(const TpSuplRefTime& record) = 0;
    virtual void SetReferenceLocation(const TpSuplRefLocation& record) = 0;
    virtual void SetAcquisitionAssistance(const TpSuplAcquisAssist& record) = 0;
    virtual void SetAlmanac(const TpSuplAlmanac& record) = 0;
    virtual void SetNavModel(const TpSuplNavModel& record) = 0;
    virtual void SetIonosphericModel(const TpSuplIonoModel& record) = 0;
    virtual void SetUTCModel(const TpSuplUtcModel& record) = 0;
    virtual void SetDGPSCorrections(const TpSuplDgpsCorrections& record) = 0;
    virtual void SetRTIntegrity(const TpSuplRtIntegrity& record) = 0;
    virtual void StartPositioning(const TpSuplPosInstruct& record) = 0;
    // Delivers a measure position request's assistance and selects its method: the method
    // (kRrlpMsAssisted, kRrlpMsBased) or kRrlpMethodNone when it is not supported.
    virtual int HandleRequest(const zjx::asn1::ValueTree& tree, int request);
    // The method a request's MethodType alternative selects (kRrlpMethodNone: not supported).
    // Here without regard to capabilities.
    virtual int CheckMethod(int method_type);
    virtual void OnPduSent() { }
    // Whether more RRLP is expected after an acknowledged assistance: here when the last one
    // announced more messages.
    virtual bool ExpectMore();
    // One log line (no newline) at level 0 (most severe) to 7; here dropped.
    virtual void LogLine(int level, const char* line);
    virtual void OnReady() { }

    // A new exchange whose answers go to out (size octets): clears the references, the
    // encoded length and the more-messages flag.
    void ResetExchange(uint8_t* out, size_t size);
    // One received RRLP PDU; afterwards EncodedLength() octets of answer are in the output.
    void OnPdu(const uint8_t* octets, size_t length);
    // The daemon's reports, passed to the current RRLP state.
    void OnReportLocationInfo(const TpSuplLocationReport* report);
    void OnReportGpsMeasurements(const TpSuplGpsMeasurements* report);
    void OnRequestAssistanceData(const TpSuplAsstRequest* request);
    // Whether no RRLP exchange is open (the SUPL layer then waits for SUPL END).
    bool IsReady() const;
    // The length of the last encoded answer, 0 when none.
    size_t EncodedLength() const { return encoded_length_; }

    // What the states use.
    const TpRrlpState* State() const { return state_; }
    const char* StateName() const;
    void Transition(const TpRrlpState& state);
    // printf-style lines, cut into LogLine calls at each newline or after 150 characters.
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const TpRrlpReference& Current() const { return current_; }
    const TpRrlpReference* Last() const { return has_last_ ? &last_ : nullptr; }
    bool MoreAnnounced() const { return more_; }
    void SetMoreAnnounced(bool more) { more_ = more; }
    int Method() const { return method_; }
    void SetMethod(int method) { method_ = method; }
    // Hands each component of a ControlHeader to its operation once, in the order of the
    // operations.
    void DeliverControlHeader(const zjx::asn1::ValueTree& tree, int header);

    // Answers. Each is built afresh with the current reference, moves to its state and is
    // encoded into the output (the length stays 0 when that fails).
    bool AnswerAcknowledgement(const TpRrlpState& next);
    void AnswerPosition(const TpSuplLocationReport* report);
    void AnswerMeasurements(const TpSuplGpsMeasurements* report);
    void AnswerAssistanceWanted(const TpSuplAsstRequest* request);
    void AnswerLocationError(int reason);
    void AnswerProtocolError(int cause);

private:
    int NewAnswer();
    bool Encode(int pdu, const TpRrlpState& next, const char* line);

    int method_ = kRrlpMethodNone;
    TpRrlpReference current_;
    TpRrlpReference last_;
    bool has_last_ = false;
    zjx::asn1::ValueTree tree_{kRrlpTreeNodes};
    union {
        TpSuplRefTime ref_time;
        TpSuplRefLocation ref_location;
        TpSuplAcquisAssist acquisition;
        TpSuplAlmanac almanac;
        TpSuplNavModel nav_model;
        TpSuplIonoModel iono;
        TpSuplUtcModel utc;
        TpSuplDgpsCorrections dgps;
        TpSuplRtIntegrity rti;
        TpSuplPosInstruct instruct;
    } scratch_;
    uint8_t* out_ = nullptr;
    size_t out_size_ = 0;
    size_t encoded_length_ = 0;
    bool more_ = false;
    const TpRrlpState* state_ = nullptr;
};

// The method a MethodType alternative selects given the MS-assisted and MS-based capabilities.
int TpRrlpSelectMethod(int method_type, bool ms_assisted, bool ms_based);

#endif
