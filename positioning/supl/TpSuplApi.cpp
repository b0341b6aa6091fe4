// The library's API over the session object, the callback adaptor over the daemon's table and
// the library's log.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "SuplMessages.h"
#include "TpSupl10Mgr.h"
#include "TpSuplConv.h"
#include "zjx/asn1/asn1_syntax.h"

namespace {

const TpSuplCallbacks* g_callbacks = nullptr;

// The callback adaptor: one object of static lifetime; the platform part remembers the current
// session (the block Allocate gave last, forgotten by Deallocate).
class TpSuplCb final : public TpSuplPlatform, public TpSuplSessionCb {
public:
    TpSuplSession* Current() const
    {
        return current_ != nullptr ? reinterpret_cast<TpSupl10Mgr*>(current_)->Handle() : nullptr;
    }
    // Whether the block that Allocate gave holds a constructed session yet.
    void SetConstructed(bool constructed) { constructed_ = constructed; }
    TpSuplSession* Handle() const { return constructed_ ? Current() : nullptr; }

    void* Allocate(int size) override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_Allocate(%d)", size);
        void* block = g_callbacks && g_callbacks->tpcb_supl_Allocate
            ? g_callbacks->tpcb_supl_Allocate(Handle(), size)
            : nullptr;
        if (block) {
            current_ = block;
            constructed_ = false;
        }
        return block;
    }
    void Deallocate(void* block) override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_Deallocate");
        TpSuplSession* handle = Handle();
        current_ = nullptr;
        constructed_ = false;
        if (g_callbacks && g_callbacks->tpcb_supl_Deallocate)
            g_callbacks->tpcb_supl_Deallocate(handle, block);
    }
    void Log(int level, int, const char* format, va_list args) override
    {
        if (!g_callbacks || !g_callbacks->tpcb_supl_Log)
            return;
        char fmt[255];
        snprintf(fmt, sizeof fmt, "%s\n", format);
        char line[255];
        vsnprintf(line, sizeof line, fmt, args);
        g_callbacks->tpcb_supl_Log(Handle(), level, line);
    }
    void ExceptionAssert(const char* text) override
    {
        if (g_callbacks && g_callbacks->tpcb_supl_ExceptionAssert)
            g_callbacks->tpcb_supl_ExceptionAssert(Handle(), "", 0, text);
    }
    void ReqConnection() override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_ReqConnection(0)");
        if (g_callbacks && g_callbacks->tpcb_supl_ReqConnection)
            g_callbacks->tpcb_supl_ReqConnection(Handle());
    }
    void EndConnection() override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_EndConnection");
        if (g_callbacks && g_callbacks->tpcb_supl_EndConnection)
            g_callbacks->tpcb_supl_EndConnection(Handle());
    }
    void Write(const uint8_t* bytes, int length) override
    {
        if (g_callbacks && g_callbacks->tpcb_supl_Write)
            g_callbacks->tpcb_supl_Write(Handle(), bytes, length);
    }
    TpSuplTimer* CreateTimer() override;
    void DestroyTimer(TpSuplTimer* timer) override;
    void ReqLocationId() override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_ReqLocationId()");
        if (g_callbacks && g_callbacks->tpcb_supl_ReqLocationId)
            g_callbacks->tpcb_supl_ReqLocationId(Handle());
    }
    void NotificationVerificationReq(const TpSuplNotification* notification) override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_NotificationVerificationReq()");
        if (g_callbacks && g_callbacks->tpcb_supl_NotificationVerificationReq)
            g_callbacks->tpcb_supl_NotificationVerificationReq(Handle(), notification);
    }

    void ReqPosition(int posMethod, const TpSuplQoP* qop) override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_ReqPosition()");
        if (g_callbacks && g_callbacks->tpcb_supl_ReqPosition)
            g_callbacks->tpcb_supl_ReqPosition(Handle(), posMethod, qop);
    }
    void RequestAssistanceData(int posMethod) override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_RequestAssistanceData()");
        if (g_callbacks && g_callbacks->tpcb_supl_RequestAssistanceData)
            g_callbacks->tpcb_supl_RequestAssistanceData(Handle(), posMethod);
    }
#define TP_SUPL_FORWARD(Name, Record)                                                              \
    void Name(const Record* record) override                                                       \
    {                                                                                              \
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_" #Name);                            \
        if (g_callbacks && g_callbacks->tpcb_supl_##Name)                                          \
            g_callbacks->tpcb_supl_##Name(Handle(), record);                                       \
    }
    TP_SUPL_FORWARD(SetReferenceTime, TpSuplRefTime)
    TP_SUPL_FORWARD(SetReferenceLocation, TpSuplRefLocation)
    TP_SUPL_FORWARD(SetAcquisitionAssistance, TpSuplAcquisAssist)
    TP_SUPL_FORWARD(SetAlmanac, TpSuplAlmanac)
    TP_SUPL_FORWARD(SetNavModel, TpSuplNavModel)
    TP_SUPL_FORWARD(SetIonosphericModel, TpSuplIonoModel)
    TP_SUPL_FORWARD(SetUTCModel, TpSuplUtcModel)
    TP_SUPL_FORWARD(SetDGPSCorrections, TpSuplDgpsCorrections)
    TP_SUPL_FORWARD(SetRTIntegrity, TpSuplRtIntegrity)
    TP_SUPL_FORWARD(StartSingleShot, TpSuplPosInstruct)
#undef TP_SUPL_FORWARD
    void ReportFromSuplEnd(const TpSuplPosition* position, const int* status) override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_ReportFromSuplEnd(%d,%d)",
            position ? 1 : 0, status ? 1 : 0);
        if (g_callbacks && g_callbacks->tpcb_supl_ReportFromSuplEnd)
            g_callbacks->tpcb_supl_ReportFromSuplEnd(Handle(), position, status);
    }
    void EndSession() override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_EndSession");
        if (g_callbacks && g_callbacks->tpcb_supl_EndSession)
            g_callbacks->tpcb_supl_EndSession(Handle());
    }

private:
    void* current_ = nullptr;
    bool constructed_ = false;
};

// The timer part: one, for the one session.
class TpSuplCbTimer final : public TpSuplTimer {
public:
    explicit TpSuplCbTimer(TpSuplCb& cb) : cb_(cb) { }
    bool ArmTimer(uint32_t ms) override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_ArmTimer(%d)", static_cast<int>(ms));
        return g_callbacks && g_callbacks->tpcb_supl_ArmTimer
            && g_callbacks->tpcb_supl_ArmTimer(cb_.Handle(), id, ms) == 1;
    }
    bool DisarmTimer() override
    {
        TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_DisarmTimer()");
        return g_callbacks && g_callbacks->tpcb_supl_DisarmTimer
            && g_callbacks->tpcb_supl_DisarmTimer(cb_.Handle(), id) == 1;
    }

private:
    TpSuplCb& cb_;
};

TpSuplCb& Cb()
{
    static TpSuplCb cb;
    return cb;
}

TpSuplCbTimer& CbTimer()
{
    static TpSuplCbTimer timer(Cb());
    return timer;
}

TpSuplTimer* TpSuplCb::CreateTimer()
{
    TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_CreateTimer()");
    TpSuplTimerId id = g_callbacks && g_callbacks->tpcb_supl_CreateTimer
        ? g_callbacks->tpcb_supl_CreateTimer(Handle())
        : 0;
    if (id == 0)
        return nullptr;
    TpSuplCbTimer& timer = CbTimer();
    timer.id = id;
    return &timer;
}

void TpSuplCb::DestroyTimer(TpSuplTimer* timer)
{
    TpSuplLog::Printf(7, kSuplFacilityApi, "CB: tpcb_supl_DestroyTimer()");
    if (!timer)
        return;
    if (g_callbacks && g_callbacks->tpcb_supl_DestroyTimer)
        g_callbacks->tpcb_supl_DestroyTimer(Handle(), timer->id);
    timer->id = 0;
    timer->owner = nullptr;
}

TpSuplPlatform* g_log_target = nullptr;

// The transport pieces' lines go to the same log, at the session facility.
const SuplLogSink g_transport_sink{[](void*, int level, const char* line) {
                                       TpSuplLog::Printf(level, kSuplFacilitySession, "%s", line);
                                   },
    nullptr};

void BindLog()
{
    g_log_target = &Cb();
    SuplSetLogSink(&g_transport_sink);
}

// The session of a handle, or null (with its line) when it is not allocated.
TpSupl10Mgr* Enter(TpSuplSession* handle, const char* name)
{
    TpSupl10Mgr* mgr = handle ? TpSupl10Mgr::FromHandle(handle) : nullptr;
    if (!mgr || !handle->allocated) {
        TpSuplLog::Printf(0, kSuplFacilityApi, "API: %s, SUPL session is not allocated", name);
        return nullptr;
    }
    return mgr;
}

// Runs one API call: its line, the call depth raised, the operation, LeaveApi.
template <typename F> void Call(TpSuplSession* handle, const char* name, F&& operation)
{
    TpSupl10Mgr* mgr = Enter(handle, name);
    if (!mgr)
        return;
    mgr->EnterApi();
    operation(*mgr);
    TpSupl10Mgr::LeaveApi(mgr);
}

} // namespace

void TpSuplLog::Printf(int level, int facility, const char* format, ...)
{
    if (!g_log_target)
        return;
    va_list args;
    va_start(args, format);
    g_log_target->Log(level, facility, format, args);
    va_end(args);
}

void TpSuplHexDump(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    for (size_t at = 0; bytes && at < length; at += 20) {
        char line[41];
        size_t n = length - at < 20 ? length - at : 20;
        for (size_t i = 0; i < n; ++i) {
            line[2 * i] = digits[bytes[at + i] >> 4];
            line[2 * i + 1] = digits[bytes[at + i] & 15];
        }
        line[2 * n] = '\0';
        TpSuplLog::Printf(7, kSuplFacilitySession, "BIN: %s", line);
    }
}

void tpsupl_SetCallbacks(const TpSuplCallbacks* callbacks) { g_callbacks = callbacks; }

TpSuplSession* tpsupl_Create()
{
    TpSuplCb& cb = Cb();
    BindLog();
    TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_Create");
    TpSuplLog::Printf(6, kSuplFacilitySession, "SUPL 1.0 client library, ULP 1.0.0 with RRLP");
    TpSuplLog::Printf(6, kSuplFacilitySession, "Create SUPL");
    void* block = cb.Allocate(static_cast<int>(sizeof(TpSupl10Mgr)));
    if (!block)
        return nullptr;
    TpSupl10Mgr* mgr = new (block) TpSupl10Mgr(&cb, &cb);
    cb.SetConstructed(true);
    return mgr->Handle();
}

void tpsupl_SetMessageLogCallback(TpSuplSession*, TpSuplMessageLogFn) { }

void tpsupl_SetTimers(TpSuplSession* session, uint32_t ut1, uint32_t ut2, uint32_t ut3)
{
    Call(session, "tpsupl_SetTimers", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_SetTimers(%d, %d, %d)",
            static_cast<int>(ut1), static_cast<int>(ut2), static_cast<int>(ut3));
        mgr.SetTimers(ut1, ut2, ut3);
    });
}

int tpsupl_SetID(TpSuplSession* session, const TpSuplSetId* id)
{
    int result = 0;
    Call(session, "tpsupl_SetID", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_SetID()");
        result = mgr.SetID(id);
    });
    return result;
}

void tpsupl_GetCapabilities(TpSuplSession* session, TpSuplCapabilities* capabilities)
{
    Call(session, "tpsupl_GetCapabilities", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_GetCapabilities()");
        mgr.GetCapabilities(capabilities);
    });
}

void tpsupl_SetCapabilities(TpSuplSession* session, const TpSuplCapabilities* capabilities)
{
    Call(session, "tpsupl_SetCapabilities", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_SetCapabilities()");
        mgr.SetCapabilities(capabilities);
    });
}

int tpsupl_Request(TpSuplSession* session, const TpSuplQoP* qop)
{
    int result = 0;
    Call(session, "tpsupl_Request", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_Request()");
        if (qop)
            mgr.SetQoP(qop);
        else
            mgr.ClearQoP();
        result = mgr.OnRequest();
    });
    return result;
}

void tpsupl_NetworkRequest(
    TpSuplSession* session, const uint8_t* bytes, int length, const char* slpAddress)
{
    Call(session, "tpsupl_NetworkRequest", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_NetworkRequest, %d bytes", length);
        TpSuplDumpPdu(bytes, length > 0 ? static_cast<size_t>(length) : 0);
        mgr.NetworkRequest(bytes, length, slpAddress);
    });
}

void tpsupl_Connect(TpSuplSession* session, int result)
{
    Call(session, "tpsupl_Connect", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_Connect(%d)", result);
        mgr.OnConnected(result == 1);
    });
}

void tpsupl_SetLocationId(TpSuplSession* session, const TpSuplLocationId* id)
{
    Call(session, "tpsupl_SetLocationId", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(
            7, kSuplFacilityApi, "API: tpsupl_SetLocationId() %s", id ? "valid" : "invalid");
        if (id && id->cellType >= 1)
            mgr.OnSetLocationId(id);
    });
}

void tpsupl_VerificationRsp(TpSuplSession* session, int answer)
{
    Call(session, "tpsupl_VerificationRsp", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_VerificationRsp(%d)", answer);
        mgr.OnVerificationResponse(answer == 1);
    });
}

void tpsupl_SetPosition(TpSuplSession* session, const TpSuplPosition* position)
{
    Call(session, "tpsupl_SetPosition", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(
            7, kSuplFacilityApi, "API: tpsupl_SetPosition() %s", position ? "valid" : "none");
        mgr.OnPosition(position);
    });
}

void tpsupl_RequestAssistanceData(TpSuplSession* session, const TpSuplAsstRequest* request)
{
    Call(session, "tpsupl_RequestAssistanceData", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_RequestAssistanceData() %s",
            request ? "valid" : "none");
        mgr.OnRequestAssistanceData(request);
    });
}

void tpsupl_Data(TpSuplSession* session, const uint8_t* bytes, int length)
{
    Call(session, "tpsupl_Data", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_Data(%d)", length);
        TpSuplDumpPdu(bytes, length > 0 ? static_cast<size_t>(length) : 0);
        mgr.OnData(bytes, length);
    });
}

void tpsupl_ReportLocationInfo(TpSuplSession* session, const TpSuplLocationReport* report)
{
    Call(session, "tpsupl_ReportLocationInfo", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_ReportLocationInfo()");
        mgr.OnReportLocationInfo(report);
    });
}

void tpsupl_ReportGpsMeasurements(TpSuplSession* session, const TpSuplGpsMeasurements* report)
{
    Call(session, "tpsupl_ReportGpsMeasurements", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_ReportGpsMeasurements()");
        mgr.OnReportGpsMeasurements(report);
    });
}

void tpsupl_Timeout(TpSuplSession* session, TpSuplTimerId)
{
    Call(session, "tpsupl_Timeout", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_Timeout()");
        mgr.OnTimeout();
    });
}

void tpsupl_Disconnected(TpSuplSession* session)
{
    Call(session, "tpsupl_Disconnected", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_Disconnected()");
        mgr.OnConnectionClosed();
    });
}

void tpsupl_Abort(TpSuplSession* session)
{
    Call(session, "tpsupl_Abort", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_Abort");
        mgr.OnAbort();
    });
}

void tpsupl_AbortWithStatusCode(TpSuplSession* session, int status)
{
    Call(session, "tpsupl_AbortWithStatusCode", [&](TpSupl10Mgr& mgr) {
        TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_AbortWithStatusCode");
        mgr.OnAbortWithStatusCode(status);
    });
}

int tpsupl_DecodeSuplInit10(
    const uint8_t* bytes, int length, TpSuplPdu* pdu, int pduSize, TpSuplInit* init)
{
    if (!bytes || !pdu || !init || length <= 0 || pduSize <= 0)
        return static_cast<int>(TPSUPL_PDU_RECORD_SIZE);
    if (static_cast<size_t>(pduSize) < TPSUPL_PDU_RECORD_SIZE)
        return -3;
    BindLog();
    TpSuplDumpPdu(bytes, static_cast<size_t>(length));
    memset(pdu, 0, TPSUPL_PDU_RECORD_SIZE);
    pdu->messageType = -1;
    zjx::asn1::ValueTree tree(6000);
    int node = SuplDecode(SuplModule::Ulp, "ULP-PDU",
        std::span<const uint8_t>(bytes, static_cast<size_t>(length)), tree, -1,
        zjx::asn1::field_id("ULP-PDU"), nullptr);
    if (node < 0) {
        TpSuplLog::Printf(7, kSuplFacilitySession, "tpsupl_DecodeSuplInit10 - ERROR");
        return -4;
    }
    TpSuplLog::Printf(7, kSuplFacilitySession, "tpsupl_DecodeSuplInit10 - SUCCESS");
    int version = TpSuplChild(tree, node, "version");
    pdu->length = static_cast<uint16_t>(TpSuplValue(tree, node, "length"));
    pdu->major = static_cast<uint8_t>(TpSuplValue(tree, version, "maj"));
    pdu->minor = static_cast<uint8_t>(TpSuplValue(tree, version, "min"));
    pdu->servind = static_cast<uint8_t>(TpSuplValue(tree, version, "servind"));
    pdu->decoded = 1;
    pdu->messageType = SuplMessageTypeOf(tree, node);
    if (pdu->messageType != kSuplInit) {
        TpSuplLog::Printf(7, kSuplFacilitySession, "tpsupl_DecodeSuplInit10 - Unexpected message");
        return -2;
    }
    TpSuplLog::Printf(7, kSuplFacilitySession, "tpsupl_DecodeSuplInit10 - SUPLINIT decoded");
    int body = TpSuplChild(tree, TpSuplChild(tree, node, "message"), "msSUPLINIT");
    TpSuplConv::SuplInitFromUlp(tree, body, *init);
    return 0;
}

int tpsupl_PrepareSuplEnd(int status, const TpSuplPdu*, const uint8_t* bytes, int length,
    const char* slpAddress, uint8_t* out, int outSize)
{
    BindLog();
    TpSuplLog::Printf(7, kSuplFacilityApi, "API: tpsupl_PrepareSuplEnd(%d)", status);
    if (length < 0)
        length = 0;
    if (!out || outSize <= 0 || static_cast<size_t>(length) >= kSuplMessageBufferSize)
        return -1;
    zjx::asn1::ValueTree tree(6000);
    TpSuplBuilder b{tree};
    int pdu = tree.add_root(zjx::asn1::field_id("ULP-PDU"));
    int session = TpSuplConv::PduHead(b, pdu);
    // The session id of the SUPL INIT, read again from its octets (its head suffices).
    if (bytes && length > 0) {
        zjx::asn1::ValueTree received(6000);
        std::span<const uint8_t> in(bytes, static_cast<size_t>(length));
        int head = SuplDecode(
            SuplModule::Ulp, "ULP-PDU", in, received, -1, zjx::asn1::field_id("ULP-PDU"), nullptr);
        if (head < 0)
            head = SuplDecode(SuplModule::Ulp, "ULP-PDU-head", in, received, -1,
                zjx::asn1::field_id("ULP-PDU"), nullptr);
        int id = TpSuplChild(received, head, "sessionID");
        for (const char* part : {"setSessionID", "slpSessionID"}) {
            int c = TpSuplChild(received, id, part);
            if (c >= 0)
                tree.copy_from(received, c, session);
        }
    }
    int body = b.Add(b.Add(pdu, "message"), "msSUPLEND");
    if (static_cast<unsigned>(status) <= 101)
        b.Add(body, "statusCode", status);
    uint8_t ver[8];
    if (!SuplComputeVer(slpAddress, bytes, static_cast<size_t>(length), ver))
        memset(ver, 0, sizeof ver);
    b.AddBits(body, "ver", ver, 64);
    std::vector<uint8_t> encoded;
    std::string error;
    if (b.out_of_memory || !SuplEncodeUlpPdu(tree, pdu, encoded, &error)
        || encoded.size() > static_cast<size_t>(outSize)) {
        TpSuplLog::Printf(7, kSuplFacilitySession, "PDU binary");
        TpSuplHexDump(encoded.data(), encoded.size());
        TpSuplLog::Printf(
            7, kSuplFacilitySession, "PDU offset %d", static_cast<int>(encoded.size()));
        return -1;
    }
    memcpy(out, encoded.data(), encoded.size());
    TpSuplDumpPdu(out, encoded.size());
    return static_cast<int>(encoded.size());
}
