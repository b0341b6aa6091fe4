// The SUPL 1.0 session object and what serves it: the callback adaptor over the daemon's table,
// the library's log, the session timer and the states of the session's state machine.
#ifndef TP_SUPL10_MGR_H
#define TP_SUPL10_MGR_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "SuplTransport.h"
#include "TpRrlpHandler.h"
#include "TpSuplApi.h"
#include "zjx/asn1/value_tree.h"

// Facilities of the log lines: API and callback lines, session and state lines.
constexpr int kSuplFacilityApi = 1;
constexpr int kSuplFacilitySession = 512;

class TpSuplLog {
public:
    // Sends a line through the log target; nothing while none is set.
    static void Printf(int level, int facility, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
};
// Lines "BIN: %s" of at most 20 octets each in upper-case hex (level 7, session facility).
void TpSuplHexDump(const uint8_t* bytes, size_t length);

class TpSupl10Mgr;
struct TpSuplBuilder;

// The hex dump of a PDU for the log, with the SET identity hidden when it decodes.
void TpSuplDumpPdu(const uint8_t* bytes, size_t length);

// The platform part of the callback adaptor.
class TpSuplPlatform {
public:
    virtual ~TpSuplPlatform() = default;
    virtual void* Allocate(int size) = 0;
    virtual void Deallocate(void* block) = 0;
    virtual void Log(int level, int facility, const char* format, va_list args) = 0;
    virtual void ExceptionAssert(const char* text) = 0;
    virtual void ReqConnection() = 0;
    virtual void EndConnection() = 0;
    virtual void Write(const uint8_t* bytes, int length) = 0;
    virtual class TpSuplTimer* CreateTimer() = 0;
    virtual void DestroyTimer(TpSuplTimer* timer) = 0;
    virtual void ReqLocationId() = 0;
    virtual void NotificationVerificationReq(const TpSuplNotification* notification) = 0;
    virtual void Spare() { }
};

// The timer part: the daemon's timer id and the session owning it.
class TpSuplTimer {
public:
    virtual ~TpSuplTimer() = default;
    virtual bool ArmTimer(uint32_t ms) = 0;
    virtual bool DisarmTimer() = 0;
    TpSuplTimerId id = 0;
    TpSupl10Mgr* owner = nullptr;
};

// The session-callback part.
class TpSuplSessionCb {
public:
    virtual ~TpSuplSessionCb() = default;
    virtual void ReqPosition(int posMethod, const TpSuplQoP* qop) = 0;
    virtual void RequestAssistanceData(int posMethod) = 0;
    virtual void SetReferenceTime(const TpSuplRefTime* record) = 0;
    virtual void SetReferenceLocation(const TpSuplRefLocation* record) = 0;
    virtual void SetAcquisitionAssistance(const TpSuplAcquisAssist* record) = 0;
    virtual void SetAlmanac(const TpSuplAlmanac* record) = 0;
    virtual void SetNavModel(const TpSuplNavModel* record) = 0;
    virtual void SetIonosphericModel(const TpSuplIonoModel* record) = 0;
    virtual void SetUTCModel(const TpSuplUtcModel* record) = 0;
    virtual void SetDGPSCorrections(const TpSuplDgpsCorrections* record) = 0;
    virtual void SetRTIntegrity(const TpSuplRtIntegrity* record) = 0;
    virtual void ReportFromSuplEnd(const TpSuplPosition* position, const int* status) = 0;
    virtual void StartSingleShot(const TpSuplPosInstruct* record) = 0;
    virtual void EndSession() = 0;
};

// Readiness of the connection, location id, verification, position and assistance.
enum TpSuplReady : uint32_t {
    kSuplNotNeeded = 0,
    kSuplWaiting = 1,
    kSuplDone = 2,
    kSuplFailed = 3,
};

// The session's capabilities as ULP carries them.
struct TpSuplSetCaps {
    uint8_t agpsSETassisted = 1, agpsSETBased = 1, autonomousGPS = 1, aFLT = 0, eCID = 0, eOTD = 0,
            oTDOA = 0;
    uint32_t prefMethod = 2;
    uint8_t tia801 = 0, rrlp = 1, rrc = 0;
};

// PosMethod values of SUPL 1.0.
enum TpSuplPosMethod : int {
    kPosAgpsSetAssisted = 0,
    kPosAgpsSetBased = 1,
    kPosAgpsSetAssistedPref = 2,
    kPosAgpsSetBasedPref = 3,
    kPosAutonomousGps = 4,
    kPosAflt = 5,
    kPosEcid = 6,
    kPosEotd = 7,
    kPosOtdoa = 8,
    kPosNoPosition = 9,
};

class TpSupl10State;

class TpSupl10Mgr {
public:
    TpSupl10Mgr(TpSuplPlatform* platform, TpSuplSessionCb* callbacks);
    virtual ~TpSupl10Mgr();

    // The handle and back.
    TpSuplSession* Handle() { return &api_; }
    bool Allocated() const { return api_.allocated != 0; }
    static TpSupl10Mgr* FromHandle(TpSuplSession* handle);

    // The API's operations.
    virtual void NetworkRequest(const uint8_t* bytes, int length, const char* address);
    virtual int OnRequest();
    virtual void OnConnected(int ok);
    virtual void OnConnectionClosed();
    virtual void OnData(const uint8_t* bytes, int length);
    virtual int SetID(const TpSuplSetId* id);
    virtual void SetCapabilities(const TpSuplCapabilities* caps);
    virtual void GetCapabilities(TpSuplCapabilities* caps);
    virtual void SetTimers(uint32_t ut1, uint32_t ut2, uint32_t ut3);
    virtual void OnVerificationResponse(int accepted);
    virtual void OnSetLocationId(const TpSuplLocationId* id);
    virtual void OnPosition(const TpSuplPosition* position);
    virtual void OnRequestAssistanceData(const TpSuplAsstRequest* request);
    virtual void OnReportGpsMeasurements(const TpSuplGpsMeasurements* report);
    virtual void OnReportLocationInfo(const TpSuplLocationReport* report);
    virtual void OnTimeout();
    virtual void OnAbort();
    virtual void OnAbortWithStatusCode(int status);
    virtual void SetQoP(const TpSuplQoP* qop);
    virtual void ClearQoP();
    virtual void SetPosInitPosition(const TpSuplPosition* position);
    virtual void SetPosInitAssistance(const TpSuplAsstRequest* request);

    // Ends an API call: the object is destroyed once the outermost call returns after the end.
    static void LeaveApi(TpSupl10Mgr* mgr);
    void EnterApi() { ++api_.callDepth; }

    // What the states and the RRLP handler use.
    void Transition(const TpSupl10State* state);
    const TpSupl10State* State() const { return state_; }
    const char* StateName() const;
    TpSuplPlatform* Platform() { return platform_; }
    TpSuplSessionCb* SessionCb() { return callbacks_; }
    TpRrlpHandler& Rrlp() { return rrlp_; }
    const TpSuplSetCaps& Caps() const { return caps_; }
    bool HashHeld() const { return hash_held_; }
    int PosMethod() const { return pos_method_; }
    void SetPosMethod(int method) { pos_method_ = method; }
    bool HasSetId() const { return set_id_kind_ > 0; }

    int pending_status = 0; // 0 none, -1 an end without status code
    uint32_t ready_c = 0, ready_l = 0, ready_v = 0, ready_p = 0, ready_a = 0;
    uint32_t ut1 = 10000, ut2 = 10000, ut3 = 10000;

    // Session ids and the last decoded message.
    void NewSetSessionId();
    void TakeSlpSessionId();
    // The last decoded ULP-PDU (or its head when it failed), -1 for none.
    const zjx::asn1::ValueTree& Tree() const { return tree_; }
    int LastPdu() const { return pdu_; }
    SuplSessionId SessionId() const;
    // Takes the session id of the last received PDU as the session's.
    void TakeReceivedSessionId();
    void KeepPending(int status)
    {
        if (pending_status == 0)
            pending_status = status;
    }

    // The location id as the daemon gave it: L becomes 2 for cell kinds 1 to 3, else 3.
    void StoreLocationId(const TpSuplLocationId* id);
    // Requests a position for the session (or answers itself with none, see the states).
    void RequestPosition();
    // The QoP, when one is held.
    const TpSuplQoP* QoP() const { return has_qop_ ? &qop_ : nullptr; }

    // Send path.
    bool SendPdu(int type);
    bool SendSuplStart();
    bool SendSuplPosInit();
    bool SendSuplPos(const uint8_t* rrlp, size_t length);
    bool SendSuplEnd(int status);

    // The session timer.
    void ArmTimer(uint32_t ms);
    void DisarmTimer();
    void DestroyTimer();

    // The body of the last decoded message when it is of that type, else -1.
    int ReceivedBody(int type) const;
    uint8_t* MessageBuffer() { return buffer_; }

    // Logs "%-30s: OnError(%d)" and runs the state's OnError.
    void Error(int status);
    // The entry action that ends a session: the connection closed when it was up, the daemon
    // told, the allocated flag cleared.
    void EndOfSession();
    // The number of PDUs sent so far.
    unsigned Sent() const { return sent_; }

private:
    void Reset();
    int SessionNode() const;
    void ClearSessionId();
    int NewMessage(int type, TpSuplBuilder& b);
    void FillCapabilities(TpSuplBuilder& b, int parent);

    TpSupl10Mgr* self_; // the word before the handle
    TpSuplSession api_;
    TpSuplPlatform* platform_;
    TpSuplSessionCb* callbacks_;
    const TpSupl10State* state_ = nullptr;

    zjx::asn1::ValueTree tree_; // the message being built or just decoded
    int pdu_ = -1;              // its ULP-PDU
    zjx::asn1::ValueTree ids_;  // the session id (a PDU holding only its sessionID)
    int ids_root_ = -1;
    zjx::asn1::ValueTree set_id_; // the SETId of the SET identity
    int set_id_root_ = -1;
    int set_id_kind_ = 0; // the SETId alternative + 1, 0 none
    TpSuplLocationId location_id_ = {};
    bool has_location_id_ = false;
    TpSuplSetCaps caps_;
    TpSuplPosition position_ = {};
    int pos_method_ = kPosNoPosition;
    TpSuplAsstRequest asst_request_ = {};
    uint8_t ver_[8] = {};
    bool hash_held_ = false;
    TpSuplQoP qop_ = {};
    bool has_qop_ = false;
    TpSuplTimer* timer_ = nullptr;
    bool timer_armed_ = false;
    TpRrlpHandler rrlp_;
    uint8_t buffer_[kSuplMessageBufferSize] = {};
    size_t init_length_ = 0;
    unsigned sent_ = 0;
};

// The base of the states; each state is a singleton.
class TpSupl10State {
public:
    virtual ~TpSupl10State() = default;
    virtual const char* Name() const = 0;
    virtual void OnEntry(TpSupl10Mgr& mgr) const;
    virtual void OnExit(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_INIT(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_START(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_RESPONSE(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_POS_INIT(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_POS(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_END(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_AUTH_REQ(TpSupl10Mgr& mgr) const;
    virtual void On_SUPL_AUTH_RESP(TpSupl10Mgr& mgr) const;
    virtual void OnTimeout(TpSupl10Mgr& mgr) const;
    virtual void OnConnectionClosed(TpSupl10Mgr& mgr) const;
    virtual void OnConnected(TpSupl10Mgr& mgr, bool ok) const;
    virtual void OnVerificationResponse(TpSupl10Mgr& mgr, bool accepted) const;
    virtual void OnSetLocationId(TpSupl10Mgr& mgr, const TpSuplLocationId* id) const;
    virtual int OnRequest(TpSupl10Mgr& mgr) const;
    virtual void OnRequestAssistanceData(TpSupl10Mgr& mgr, const TpSuplAsstRequest* r) const;
    virtual void OnAbort(TpSupl10Mgr& mgr) const;
    virtual void OnAbortWithStatusCode(TpSupl10Mgr& mgr, int status) const;
    virtual void OnPosition(TpSupl10Mgr& mgr, const TpSuplPosition* position) const;
    virtual void OnReportGpsMeasurements(TpSupl10Mgr& mgr, const TpSuplGpsMeasurements* r) const;
    virtual void OnReportLocationInfo(TpSupl10Mgr& mgr, const TpSuplLocationReport* r) const;
    virtual void OnError(TpSupl10Mgr& mgr, int status) const;

protected:
    void Unexpected(TpSupl10Mgr& mgr, const char* what, int status) const;
};

extern const TpSupl10State& TpSupl10StateReady;
extern const TpSupl10State& TpSupl10StateWait4Connection;
extern const TpSupl10State& TpSupl10StateWait4ConnectionSI;
extern const TpSupl10State& TpSupl10StateWait4ConnectionAndVerification;
extern const TpSupl10State& TpSupl10StateWait4_SUPL_RESPONSE;
extern const TpSupl10State& TpSupl10StateWait4InitInformation;
extern const TpSupl10State& TpSupl10StateWait4_SUPL_POS;
extern const TpSupl10State& TpSupl10StateWait4_SUPL_END;
extern const TpSupl10State& TpSupl10StateEndSession;

// Method check against the capabilities: the resolved method, or -1 when the capabilities do
// not allow it.
int TpSuplCheckMethod(const TpSuplSetCaps& caps, int method);

#endif
