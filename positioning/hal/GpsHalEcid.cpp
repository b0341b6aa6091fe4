// The "+CGED: " reader of the enhanced cell identity: GSM band entries (ARFCN, RSSI, BSIC) or
// UMTS cells (scrambling code, RSCP, Ec/N0) checked against their ranges and added to the SUPL
// location identity, then handed to the SUPL library once the serving cell is there too.
// Malformed answers are reported by the assertion line and reading goes on; bad cells are skipped.
#include "GpsHalEcid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GpsHal3GPPAT.h"
#include "GpsHalJobRecords.h"
#include "GpsHalLog.h"
#include "zjx/base/hex.h"

namespace {

GpsHalEcidState ecid = {{}, 0, 0, nullptr, -1, -1, false};
GpsHalConfig* logContext;
bool registered;

constexpr const char* TAG = "+CGED: ";
constexpr const char* TERMINATOR = "<END CGED>";

void Info(int line, const char* text)
{
    GpsHalLog(logContext, "SUPL_I: ECID: %s:%d: %s\n", "GpsHalEcid", line, text);
}

void Assert(int line)
{
    GpsHalLog(logContext, "%s:%d: WARNING: ASSERT failure.\n", "GpsHalEcid", line);
}

// The position of text in [from, end), or -1.
int Find(const char* bytes, int from, int end, const char* text)
{
    int n = (int)strlen(text);
    for (int i = from; i + n <= end; ++i) {
        if (memcmp(bytes + i, text, (size_t)n) == 0)
            return i;
    }
    return -1;
}

// A decimal text from at up to the next comma (or carriage return when allowed), at most 15
// characters. Sets minus when it begins with "-".
bool ReadNumber(
    const char* bytes, int at, int end, bool crEnds, long* value, bool* minus, int* next)
{
    int i = at;
    while (i < end && bytes[i] != ',' && !(crEnds && (bytes[i] == '\r' || bytes[i] == '\n')))
        ++i;
    int n = i - at;
    *next = i;
    *minus = n > 0 && bytes[at] == '-';
    if (n > 15) {
        Assert(__LINE__);
        return false;
    }
    char text[16] = {};
    memcpy(text, bytes + at, (size_t)(n > 0 ? n : 0));
    *value = strtol(text, nullptr, 10);
    return true;
}

void StoreGsm(long arfcn, long bsic, long rssi)
{
    TpSuplGsmCell& gsm = ecid.locationId.cell.gsm;
    if (ecid.cellCount == 0) {
        gsm.flags |= 0x01;
        gsm.nmrCount = 0;
    }
    if (gsm.nmrCount >= (uint32_t)GPSHAL_ECID_GSM_CELLS)
        return; // the list keeps 15
    TpSuplNmrElement& e = gsm.nmr[gsm.nmrCount++];
    e.aRFCN = (uint16_t)arfcn;
    e.bSIC = (uint8_t)bsic;
    e.rxLev = (uint8_t)rssi;
    ecid.cellCount++;
}

void ReadGsm(const char* t, int end)
{
    int at = 0;
    for (;;) {
        int band = Find(t, at, end, "B:\"");
        if (band < 0)
            return;
        at = band + 3;
        char first = at < end ? t[at] : '\0';
        if (first != 'P' && first != 'D' && first != 'G')
            Assert(__LINE__);
        int a = Find(t, at, end, "Arfcn:");
        int r = a >= 0 ? Find(t, a, end, "Rssi:") : -1;
        int b = r >= 0 ? Find(t, r, end, "Bsic:") : -1;
        if (b < 0)
            return;
        at = b + 5;
        long arfcn = 0, rssi = 0;
        bool arfcnMinus = false, rssiMinus = false;
        int next;
        if (!ReadNumber(t, a + 6, end, false, &arfcn, &arfcnMinus, &next))
            continue;
        if (!ReadNumber(t, r + 5, end, false, &rssi, &rssiMinus, &next))
            continue;
        bool bsicMinus = b + 5 < end && t[b + 5] == '-';
        if (arfcnMinus || rssiMinus || bsicMinus)
            continue;
        int h = b + 6 < end ? zjx::hex_value(t[b + 5]) : -1;
        int l = b + 6 < end ? zjx::hex_value(t[b + 6]) : -1;
        if (h < 0 || l < 0) {
            Assert(__LINE__);
            continue;
        }
        long bsic = h * 16 + l;
        if (arfcn & 0x8000) {
            long cleared = arfcn & ~0x8000L;
            GpsHalLog(logContext,
                "SUPL_I: ECID: %s:%d: The given ARFCN(0x%X) is GSM PCS 1900 band. Unsetting the "
                "significant bit resulting ARFCN'(%d).\n",
                "GpsHalEcid", __LINE__, (unsigned)arfcn, (int)cleared);
            arfcn = cleared;
        }
        const char* what = nullptr;
        if (arfcn > 1023)
            what = "The absolute radio frequency channel number";
        else if (bsic > 63)
            what = "The base station identify code";
        else if (rssi > 62)
            what = "The radio signal strength";
        if (what != nullptr) {
            GpsHalLog(logContext,
                "SUPL_I: ECID: %s:%d: WARNING: %s for the set ARFCN(%d), BSIC(%d), "
                "RxLevel(RSSI)(%d) is overflowed.\n",
                "GpsHalEcid", __LINE__, what, (int)arfcn, (int)bsic, (int)rssi);
            continue;
        }
        GpsHalLog(logContext,
            "SUPL_I: ECID: %s:%d: Filling in 2G eCID information of ARFCN(%d), BSIC(%d), "
            "RxLevel(RSSI)(%d)\n",
            "GpsHalEcid", __LINE__, (int)arfcn, (int)bsic, (int)rssi);
        StoreGsm(arfcn, bsic, rssi);
    }
}

void StoreUmts(long sc, long rscp, long ecn0)
{
    TpSuplWcdmaCell& w = ecid.locationId.cell.wcdma;
    TpSuplMeasuredResult& m = w.measuredResults[0];
    if (ecid.cellCount == 0) {
        w.flags |= 0x04;
        w.measuredResultsCount = 1;
        m = {};
        if (ecid.servingDl >= 0 && ecid.servingDl <= 16383) {
            m.flags |= 0x01;
            m.frequencyInfo.mode = 1;
            m.frequencyInfo.uarfcnDL = (uint16_t)ecid.servingDl;
            if (ecid.servingUl >= 0 && ecid.servingUl <= 16383) {
                m.frequencyInfo.flags |= 0x01;
                m.frequencyInfo.uarfcnUL = (uint16_t)ecid.servingUl;
            }
        }
        m.flags |= 0x04;
        m.cellCount = 0;
    }
    if (m.cellCount >= (uint32_t)GPSHAL_ECID_UMTS_CELLS)
        return;
    TpSuplCellMeasuredResult& c = m.cells[m.cellCount++];
    c = {};
    c.mode = 1;
    c.flags = 0x03;
    c.primaryScramblingCode = (uint16_t)sc;
    c.cpichEcN0 = (uint8_t)ecn0;
    c.cpichRscp = (uint8_t)rscp;
    ecid.cellCount++;
}

bool ReadUmts(const char* t, int end)
{
    int cell = Find(t, 0, end, "Cell-ID:");
    if (cell < 0) {
        Info(__LINE__,
            "WARNING: The given +CGED response is incomplete. Skipping the ECID process.");
        return false;
    }
    long value;
    bool minus;
    int next;
    int dl = Find(t, cell, end, "DLF:");
    if (dl >= 0 && ReadNumber(t, dl + 4, end, false, &value, &minus, &next))
        ecid.servingDl = (int)value;
    int ul = Find(t, cell, end, "ULF:");
    if (ul >= 0 && ReadNumber(t, ul + 4, end, false, &value, &minus, &next))
        ecid.servingUl = (int)value;
    int at = cell;
    for (;;) {
        int c = Find(t, at, end, "Cell:");
        if (c < 0)
            return true;
        at = c + 5;
        int kind = c + 6; // after "Cell: "
        int codeAt;
        auto starts = [&](const char* k) {
            return kind + (int)strlen(k) <= end && memcmp(t + kind, k, strlen(k)) == 0;
        };
        if (starts("AS, ") || starts("NU, "))
            codeAt = c + 12;
        else if (starts("M, ") || starts("D, ") || starts("U, "))
            codeAt = c + 11;
        else
            continue; // VAS, G and other sets
        if (codeAt >= end || t[codeAt] == '-')
            continue;
        long sc = 0, rscp = 0, ecn0 = 0;
        if (!ReadNumber(t, codeAt, end, false, &sc, &minus, &next) || next >= end)
            continue;
        if (!ReadNumber(t, next + 7, end, false, &rscp, &minus, &next) || next >= end)
            continue;
        if (!ReadNumber(t, next + 7, end, true, &ecn0, &minus, &next))
            continue;
        long dlf = ecid.servingDl;
        if (next + 6 < end && memcmp(t + next, ", DLF:", 6) == 0) {
            int dummy;
            long given = 0;
            if (ReadNumber(t, next + 6, end, true, &given, &minus, &dummy)
                && given != ecid.servingDl)
                Assert(__LINE__);
            dlf = given;
        }
        const char* what = nullptr;
        if (sc >= 512)
            what = "The Scrambling Code";
        else if (rscp >= 92)
            what = "The Received Signal Code Power";
        else if (ecn0 >= 25)
            what = "The energy per chip/noise (ECN0)";
        if (what != nullptr) {
            GpsHalLog(logContext,
                "SUPL_I: ECID: %s:%d: WARNING: %s for the set SC(%d), RSCP(%d), ECN0(%d), DLF(%d) "
                "is overflowed.\n",
                "GpsHalEcid", __LINE__, what, (int)sc, (int)rscp, (int)ecn0, (int)dlf);
            continue;
        }
        GpsHalLog(logContext,
            "SUPL_I: ECID: %s:%d: Filling in eCID information of SC(%d), RSCP(%d), ECN0(%d), "
            "DLF(%d)\n",
            "GpsHalEcid", __LINE__, (int)sc, (int)rscp, (int)ecn0, (int)dlf);
        StoreUmts(sc, rscp, ecn0);
    }
}

void HandOver()
{
    if (ecid.session == nullptr)
        return;
    Info(__LINE__, "All the necessary general/eCID location information is made.");
    tpsupl_SetLocationId(ecid.session, &ecid.locationId);
}

} // namespace

GpsHalEcidState* GpsHalEcidGet() { return &ecid; }

void GpsHalSuplEcidInit(TpEngine* engine)
{
    logContext = GpsHalJob().platformOf != nullptr ? GpsHalJob().platformOf(engine) : nullptr;
    GpsHal3GPPAT* cp = GpsHal3GPPATGet();
    if (cp == nullptr)
        return;
    if (!registered) {
        if (GpsHal3GPPATRegFwd(cp, TAG, TERMINATOR, GpsHalSuplEcidRecv) == -1)
            Assert(__LINE__);
        else
            registered = true;
    }
    Info(__LINE__, "The AT-command handler for eCID is registered.");
}

void GpsHalSuplEcidReq(TpEngine*)
{
    GpsHal3GPPAT* cp = GpsHal3GPPATGet();
    if (cp == nullptr || cp->sender == nullptr)
        return;
    GpsHalSuplEcidLocIdSet(false);
    Info(__LINE__,
        "Making fresh eCID request to the upper layer due to possible 2G/3G cell hopping.");
    (void)at_3gpp_send(cp->sender, "AT+CGED=0\r", 10); // an unanswered request times out
}

void GpsHalSuplEcidEnd(TpEngine*)
{
    ecid.session = nullptr;
    ecid.generalSet = false;
    GpsHalSuplEcidLocIdSet(false);
}

void GpsHalSuplEcidLocIdSet(bool set)
{
    TpSuplLocationId& id = ecid.locationId;
    // Before the serving cell is known, the measurements follow the modem's radio type.
    uint32_t type = id.cellType != 0 ? id.cellType : (uint32_t)ecid.radioType;
    if (type == 1)
        id.cell.gsm.flags = (uint8_t)(set ? id.cell.gsm.flags | 0x01 : id.cell.gsm.flags & ~0x01);
    else if (type == 2)
        id.cell.wcdma.flags
            = (uint8_t)(set ? id.cell.wcdma.flags | 0x04 : id.cell.wcdma.flags & ~0x04);
    if (!set) {
        if (type == 1)
            id.cell.gsm.nmrCount = 0;
        else if (type == 2)
            id.cell.wcdma.measuredResultsCount = 0;
        ecid.radioType = 0;
        ecid.cellCount = 0;
        ecid.servingDl = -1;
        ecid.servingUl = -1;
    }
    Info(__LINE__, set ? "GpsHal's location id is set." : "GpsHal's location id is reset.");
}

uint16_t GpsHalSuplEcidCheckGenLocIdSet()
{
    const TpSuplLocationId& id = ecid.locationId;
    if (id.cellType != 1 && id.cellType != 2)
        return 0;
    if (ecid.session == nullptr)
        Assert(__LINE__);
    if (!ecid.generalSet)
        return 0;
    uint16_t first = id.cellType == 1 ? id.cell.gsm.refMCC : id.cell.wcdma.refMCC;
    return first != 0 ? first : 1;
}

void GpsHalSuplEcidGotGeneralLocId(TpEngine*, TpSuplSession* session, const TpSuplLocationId* id)
{
    uint32_t type = id != nullptr ? id->cellType : 0;
    GpsHalLog(logContext,
        "SUPL_I: ECID:%s:%d Received the general location id (cell type:%d) from the upper "
        "layer.\n",
        "GpsHalEcid", __LINE__, (int)type);
    ecid.session = session;
    if (id == nullptr) {
        tpsupl_SetLocationId(session, nullptr);
        return;
    }
    // The general part replaces the serving cell; measurements already read stay.
    TpSuplLocationId merged = *id;
    if (ecid.radioType != 0 && (int)type != ecid.radioType)
        Assert(__LINE__);
    if (type == 1 && ecid.radioType == 1) {
        merged.cell.gsm.nmrCount = ecid.locationId.cell.gsm.nmrCount;
        memcpy(merged.cell.gsm.nmr, ecid.locationId.cell.gsm.nmr, sizeof merged.cell.gsm.nmr);
    } else if (type == 2 && ecid.radioType == 2) {
        merged.cell.wcdma.measuredResultsCount = ecid.locationId.cell.wcdma.measuredResultsCount;
        memcpy(merged.cell.wcdma.measuredResults, ecid.locationId.cell.wcdma.measuredResults,
            sizeof merged.cell.wcdma.measuredResults);
    }
    ecid.locationId = merged;
    ecid.generalSet = true;
    if (ecid.radioType == 0)
        return;
    if (ecid.cellCount > 0) {
        GpsHalSuplEcidLocIdSet(true);
        HandOver();
    } else {
        Info(__LINE__,
            "WARNING: The general location information is made but ECID is not used because "
            "there is none of the ECID cell usable. Progressing forward.");
        tpsupl_SetLocationId(session, &ecid.locationId);
    }
}

void GpsHalSuplEcidRecv(GpsHal3GPPATSender*, const char* text, int length)
{
    Info(__LINE__, "The AT-command handler received eCID information.");
    if (text == nullptr || length < 27 || memcmp(text, TAG, 7) != 0
        || memcmp(text + 7, "RAT:\"", 5) != 0) {
        Assert(__LINE__);
        return;
    }
    int end = length;
    if (strncmp(text + 12, "GSM\"", 4) == 0) {
        ecid.radioType = 1;
        ReadGsm(text, end);
    } else if (strncmp(text + 12, "UMTS\"", 5) == 0) {
        ecid.radioType = 2;
        if (!ReadUmts(text, end))
            return;
    } else {
        Assert(__LINE__);
        return;
    }
    if (ecid.session != nullptr) {
        TpSuplCapabilities caps = {};
        tpsupl_GetCapabilities(ecid.session, &caps);
        caps.eCID = ecid.cellCount > 0 ? 1 : 0;
        tpsupl_SetCapabilities(ecid.session, &caps);
    }
    if (GpsHalSuplEcidCheckGenLocIdSet() != 0) {
        GpsHalSuplEcidLocIdSet(ecid.cellCount > 0);
        HandOver();
    }
}
