// Named request listeners and the result reports of the request managers. Everything runs on
// the reactor thread inside the job's event handling.
#include "TpctListeners.h"

#include "GpsHalConfig.h"
#include "GpsHalFifo.h"
#include "GpsHalSerial.h"
#include "TpPeMeasReport.h"
#include "TpPeRqdAsst.h"
#include "TpPe_FixStatus.h"
#include "TpctJob.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

TpctListener listeners[TPCT_LISTENERS] = {
    {-1, ""},
    {-1, ""},
    {-1, ""},
};

// Owner identifiers of the listener entries: far from the small numbers LCS clients use.
constexpr uint32_t OWNER_BASE = 0x7C700000u;

uint32_t lastDataKind = 0;

TpctListener* ListenerOf(const TpctReq* req)
{
    if (req == nullptr || req->ownerId < OWNER_BASE || req->ownerId >= OWNER_BASE + TPCT_LISTENERS)
        return nullptr;
    return &listeners[req->ownerId - OWNER_BASE];
}

GpsHalConfig* PlatformOf(const TpctReq* req) { return TpctGetPlatform(req->engine); }

void OnStatus(TpctReq* req, int32_t)
{
    TpctListener* l = ListenerOf(req);
    if (l == nullptr || l->channel >= 0)
        return;
    l->channel = GpsHalNmeaOpen(PlatformOf(req));
    if (l->channel < 0)
        TpctLog("Request listener could not be created\n");
}

void OnNmea(TpctReq* req, const char* text, uint16_t length)
{
    TpctListener* l = ListenerOf(req);
    if (l != nullptr && l->channel >= 0)
        GpsHalNmeaWrite(PlatformOf(req), l->channel, text, length);
}

void OnRelease(TpctReq* req)
{
    TpctListener* l = ListenerOf(req);
    if (l == nullptr || l->channel < 0)
        return;
    GpsHalNmeaClose(PlatformOf(req), l->channel);
    l->channel = -1;
    l->name[0] = '\0';
}

void OnLinkStats(TpctReq* req, const void* result)
{
    TpctListener* l = ListenerOf(req);
    if (l == nullptr || l->channel < 0 || result == nullptr)
        return;
    const TpPeFixLinkStats& s = static_cast<const TpPe_FixStatus*>(result)->linkStats;
    GpsHalLinkStats stats = {};
    stats.RXmal = s.rxMalformed;
    stats.TXpackets = s.txPackets;
    stats.RXpackets = s.rxPackets;
    stats.TXcrc = s.txCrcErrors;
    stats.RXcrc = s.rxCrcErrors;
    stats.TXseq = s.txSeqErrors;
    stats.RXseq = s.rxSeqErrors;
    stats.TXsecond = s.txBytes;
    stats.RXsecond = s.rxBytes;
    GpsHalSerialErrorsLog(PlatformOf(req), &stats);
}

void MeasLine(const char* kind, const void* result)
{
    if (result == nullptr)
        return;
    const auto& report = *static_cast<const TpPeMeasReport*>(result);
    char line[256];
    int used = snprintf(line, sizeof line, "TpctIrmMeas(%s) %d = {", kind, (int)report.count);
    const uint32_t count = report.count < (uint32_t)TpPeMeasReport::kMaxEntries
        ? report.count
        : TpPeMeasReport::kMaxEntries;
    for (uint32_t i = 0; i < count && used >= 0 && used < (int)sizeof line; ++i)
        used
            += snprintf(line + used, sizeof line - used, "%d ", (int)report.entries[i].svIndex + 1);
    if (used >= 0 && used < (int)sizeof line)
        snprintf(line + used, sizeof line - used, "}\n");
    TpctLog("%s", line);
}

void OnMeasSingle(TpctReq*, const void* result) { MeasLine("Single", result); }
void OnMeasPeriodic(TpctReq*, const void* result) { MeasLine("Periodic", result); }

// The platform's factory hook has nothing to report.
void OnFactory(TpctReq* req, const void*) { (void)ListenerOf(req); }

const char* CntinText(int32_t status)
{
    static const char* const texts[] = {"Not used", "OK", "Frequency out of range",
        "No input frequency", "HAL unresponsive", "Frequency unreliable"};
    return status >= 0 && status < 6 ? texts[status] : "unknown";
}

struct DataKind {
    uint32_t kind;
    const char* element;
};
const DataKind dataKinds[] = {
    {0x1, "Eph_GPS_Data"},
    {0x2, "Alm_GPS_Data"},
    {0x4, "TimeData"},
    {0x8, "PosQual"},
    {0x10, "IonoData"},
    {0x20, "UtcData"},
    {0x40, "Alm_SBAS_Data"},
    {0x80, "Alm_GLONASS_Data"},
    {0x100, "Alm_QZSS_Data"},
};

const char* ElementOf(uint32_t kind)
{
    for (const DataKind& k : dataKinds) {
        if (k.kind == kind)
            return k.element;
    }
    return nullptr;
}

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLine(const char* format, ...)
{
    char line[120];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    TpctLog("%s", line);
}

void AlmItem(const char* constellation, const void* value)
{
    const auto& a = *static_cast<const TpAsstAlm*>(value);
    LogLine("    <%s id=\"%d\"  toa=\"%d\" health=\"%hu\"/>\n", constellation, (int)a.satellite,
        (int)a.toa, a.health);
}

void ItemLine(uint32_t kind, const void* value)
{
    switch (kind) {
    case 0x1: {
        // The record carries the satellite index; the line names the satellite number, as
        // the almanac lines do.
        const auto& e = *static_cast<const TpAsstEph*>(value);
        LogLine("    <eph id=\"%d\" URA=\"%d\" health=\"%d\" />\n", (int)e.words[0] + 1,
            (int)e.words[4], (int)e.words[5]);
        break;
    }
    case 0x2:
        AlmItem("GPS", value);
        break;
    case 0x4: {
        const auto& t = *static_cast<const TpGpsTime*>(value);
        LogLine("    <gps_time WeekNum=\"%hu\" TowMs=\"%lu\" UncUsec=\"%lu\" />\n", t.week,
            (unsigned long)t.towMs, (unsigned long)t.uncertaintyUs);
        break;
    }
    case 0x8: {
        const auto& p = *static_cast<const TpAsstPos*>(value);
        LogLine("    <pos_qual lat=\"%.6f\" lon=\"%.6f\" alt=\"%.1f\" he=\"%.1f\" ve=\"%.1f\"/>\n",
            p.latitude, p.longitude, p.altitude, p.horizontalUnc, p.verticalUnc);
        break;
    }
    case 0x10:
        LogLine("    <iono alfa0=\"%d\"/>\n", (int)static_cast<const TpAsstIono*>(value)->alpha[0]);
        break;
    case 0x20: {
        const auto& u = *static_cast<const TpAsstUtc*>(value);
        LogLine("    <utc utcTot=\"%d\" utcWNt=\"%d\" />\n", (int)u.tot, (int)u.wnt);
        break;
    }
    case 0x40: {
        const auto& s = *static_cast<const TpAsstSbasSat*>(value);
        LogLine("    <SBAS prn=\"%d\" lon=\"%.1f\" health=\"%hu\"/>\n", (int)s.prn,
            (double)s.longitudeDeg, s.health);
        break;
    }
    case 0x80:
        AlmItem("GLONASS", value);
        break;
    case 0x100:
        AlmItem("QZSS", value);
        break;
    default:
        break;
    }
}

void Dump(const char* root, const void* result)
{
    if (result == nullptr)
        return;
    const auto& data = *static_cast<const TpctGpsDataItem*>(result);
    const uint32_t kind = data.item;
    if (kind == TPCT_GPS_DATA_BEGIN) {
        LogLine("<%s>\n", root);
        lastDataKind = kind;
        return;
    }
    if (kind == TPCT_GPS_DATA_END) {
        LogLine("</%s>\n", root);
        lastDataKind = kind;
        return;
    }
    const char* element = ElementOf(kind);
    const bool item = data.value != nullptr;
    if (kind != lastDataKind) {
        lastDataKind = kind;
        if (element != nullptr)
            LogLine(item ? "  <%s>\n" : "  <%s/>\n", element);
    } else if (!item && element != nullptr) {
        LogLine("  </%s>\n", element);
    }
    if (item && element != nullptr)
        ItemLine(kind, data.value);
}

} // namespace

void TpctListenersReset()
{
    for (TpctListener& l : listeners) {
        l.channel = -1;
        l.name[0] = '\0';
    }
}

TpctListener* TpctListenerAlloc(const char* name)
{
    for (TpctListener& l : listeners) {
        if (l.name[0] != '\0')
            continue;
        size_t n = name != nullptr ? strnlen(name, TPCT_LISTENER_NAME - 1) : 0;
        if (n > 0)
            memcpy(l.name, name, n);
        l.name[n] = '\0';
        // An empty name leaves the entry looking free: mark it taken with a name no command
        // can give (the separators never reach a name).
        if (n == 0) {
            l.name[0] = ' ';
            l.name[1] = '\0';
        }
        return &l;
    }
    return nullptr;
}

TpctListener* TpctListenerFind(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    for (TpctListener& l : listeners) {
        if (strcmp(l.name, name) == 0)
            return &l;
    }
    return nullptr;
}

void TpctReqDetach(TpctReq* req)
{
    TpctListener* l = ListenerOf(req);
    if (l != nullptr && l->channel < 0)
        l->name[0] = '\0';
}

uint32_t TpctListenerOwnerId(const TpctListener* listener)
{
    return OWNER_BASE + static_cast<uint32_t>(listener - listeners);
}

bool TpctReqAttach(TpctReq* req, const char* name)
{
    TpctListener* l = TpctListenerAlloc(name);
    if (l == nullptr)
        return false;
    req->ownerId = TpctListenerOwnerId(l);
    req->status = OnStatus;
    req->release = OnRelease;
    req->nmea = OnNmea;
    switch (req->type) {
    case TPCT_REQ_POS_PERIODIC:
    case TPCT_REQ_POS_SINGLE:
        req->result1 = OnLinkStats;
        break;
    case TPCT_REQ_MEAS_SINGLE:
        req->result1 = OnMeasSingle;
        break;
    case TPCT_REQ_MEAS_PERIODIC:
        req->result1 = OnMeasPeriodic;
        break;
    case TPCT_REQ_FACTORY_TEST:
        req->result1 = OnFactory;
        break;
    default:
        req->result1 = nullptr;
        break;
    }
    return true;
}

void TpctIrmCntinResult(TpctReq*, const void* result)
{
    if (result == nullptr)
        return;
    const auto& r = *static_cast<const TpctCntinResult*>(result);
    // The engine hands the offset and its uncertainty over in ppb already.
    TpctLog("\aIRM CNTIN %d %.1f %.1f\n", (int)r.status, r.offsetPpb, r.uncertaintyPpb);
}

void TpctCntinReport(GpsHalConfig*, int32_t status, double offsetPpb, double uncertaintyPpb)
{
    if (status == 1)
        TpctLog("\aCNTIN Calibrated %0.1fppb (+/-%0.1fppb)\n", offsetPpb, uncertaintyPpb);
    else
        TpctLog("\aCNTIN Error[%d]: \"%s\"\n", (int)status, CntinText(status));
}

void TpctAsstStatusLog(TpctReq* req, const void* result)
{
    if (result == nullptr)
        return;
    static const char* const sources[] = {"BE", "ALM", "PQY", "CBEE"};
    static const char* const constellations[] = {"GPS", "SBAS", "GLONASS", "QZSS"};
    const auto& need = *static_cast<const TpPeRqdAsst*>(result);
    TpctLog("TpBrmAsstResponse()\n");
    for (const TpPeAidList& list : need.list) {
        TpctLog("%s[%d]\n", sources[list.source & 3], (int)list.count);
        if (list.count == 0)
            continue;
        char line[100];
        size_t used = 0;
        line[0] = '\0';
        int previous = -1;
        const int count = list.count < TpPeAidList::kMax ? list.count : TpPeAidList::kMax;
        for (int i = 0; i < count; ++i) {
            const TpPeAidEntry& e = list.entry[i];
            if ((int)e.gnss != previous) {
                previous = e.gnss;
                snprintf(line + used, sizeof line - used, "  %s", constellations[e.gnss & 3]);
                used = strlen(line);
            }
            snprintf(line + used, sizeof line - used, ",%d", (int)e.sv);
            used = strlen(line);
            if (used > 80) {
                snprintf(line + used, sizeof line - used, "\n");
                TpctLog("%s", line);
                used = 0;
                line[0] = '\0';
            }
        }
        if (used > 0) {
            snprintf(line + used, sizeof line - used, "\n");
            TpctLog("%s", line);
        }
    }
    // A job that may not write its NV memory ends once it has told what it holds.
    GpsHalConfig* platform = req != nullptr ? PlatformOf(req) : nullptr;
    if (platform != nullptr && platform->cSuppressNvmemWrite)
        (void)TpctAbort(req->engine, 0);
}

void TpctGpsDataDump(TpctReq*, const void* result) { Dump("tplData", result); }

void TpctGpsAlmDump(TpctReq*, const void* result) { Dump("tplAlm", result); }
