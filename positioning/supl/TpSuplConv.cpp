// Conversions between the records of the library's API and the ULP elements of the messages, as
// value-tree nodes of the ULP module.
#include "TpSuplConv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "zjx/asn1/asn1_syntax.h"

using zjx::asn1::ValueTree;

int TpSuplBuilder::Add(int parent, const char* field, int32_t value)
{
    if (out_of_memory)
        return -1;
    int node = tree.add(parent, zjx::asn1::field_id(field), value);
    out_of_memory = node < 0;
    return node;
}

int TpSuplBuilder::AddString(int parent, const char* field, std::string_view bytes)
{
    if (out_of_memory)
        return -1;
    int node = tree.add_string(parent, zjx::asn1::field_id(field), bytes);
    out_of_memory = node < 0;
    return node;
}

int TpSuplBuilder::AddBits(int parent, const char* field, const uint8_t* bytes, int32_t bits)
{
    int node = Add(parent, field);
    if (node >= 0)
        tree.set_bits(node,
            std::string_view(
                reinterpret_cast<const char*>(bytes), static_cast<size_t>((bits + 7) / 8)),
            bits);
    return node;
}

int TpSuplChild(const ValueTree& tree, int node, const char* field)
{
    return node >= 0 ? tree.child(node, zjx::asn1::field_id(field)) : -1;
}

int32_t TpSuplValue(const ValueTree& tree, int node, const char* field, int32_t fallback)
{
    int c = TpSuplChild(tree, node, field);
    return c >= 0 ? tree.at(c).value : fallback;
}

namespace {

std::string_view octets(const uint8_t* bytes, size_t n)
{
    return std::string_view(reinterpret_cast<const char*>(bytes), n);
}

// A TBCD digit of 3GPP TS 29.002 (0-9, A-E in either case), -1 for any other character.
int tbcd_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'E')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'e')
        return c - 'a' + 10;
    return -1;
}

void frequency_info(const TpSuplFrequencyInfo& f, TpSuplBuilder& b, int parent)
{
    if (f.mode != 1 && f.mode != 2)
        return;
    int info = b.Add(parent, "frequencyInfo");
    int mode = b.Add(info, "modeSpecificInfo");
    if (f.mode == 1) {
        int fdd = b.Add(mode, "fdd");
        if (f.flags & 1)
            b.Add(fdd, "uarfcn-UL", f.uarfcnUL);
        b.Add(fdd, "uarfcn-DL", f.uarfcnDL);
    } else {
        int tdd = b.Add(mode, "tdd");
        b.Add(tdd, "uarfcn-Nt", f.uarfcnNt);
    }
}

void cell_result(const TpSuplCellMeasuredResult& c, TpSuplBuilder& b, int parent)
{
    int cell = b.Add(parent, "*");
    if (c.hasCellIdentity)
        b.Add(cell, "cellIdentity", static_cast<int32_t>(c.cellIdentity));
    int mode = b.Add(cell, "modeSpecificInfo");
    if (c.mode == 2) {
        int tdd = b.Add(mode, "tdd");
        b.Add(tdd, "cellParametersID", c.cellParametersID);
        if (c.flags & 1)
            b.Add(tdd, "proposedTGSN", c.proposedTGSN);
        if (c.flags & 2)
            b.Add(tdd, "primaryCCPCH-RSCP", c.primaryCcpchRscp);
        if (c.flags & 4)
            b.Add(tdd, "pathloss", c.pathloss);
        uint32_t n = std::min<uint32_t>(c.timeslotIscpCount, 14);
        if ((c.flags & 8) && n > 0) {
            int list = b.Add(tdd, "timeslotISCP-List");
            for (uint32_t i = 0; i < n; ++i)
                b.Add(list, "*", c.timeslotIscp[i]);
        }
    } else {
        int fdd = b.Add(mode, "fdd");
        int cpich = b.Add(fdd, "primaryCPICH-Info");
        b.Add(cpich, "primaryScramblingCode", c.primaryScramblingCode);
        if (c.flags & 1)
            b.Add(fdd, "cpich-Ec-N0", c.cpichEcN0);
        if (c.flags & 2)
            b.Add(fdd, "cpich-RSCP", c.cpichRscp);
        if (c.flags & 4)
            b.Add(fdd, "pathloss", c.pathloss);
    }
}

} // namespace

namespace TpSuplConv {

int PduHead(TpSuplBuilder& b, int pdu)
{
    b.Add(pdu, "length", 0);
    int version = b.Add(pdu, "version");
    b.Add(version, "maj", 1);
    b.Add(version, "min", 0);
    b.Add(version, "servind", 0);
    return b.Add(pdu, "sessionID");
}

int SetIdToUlp(const TpSuplSetId& id, TpSuplBuilder& b, int parent)
{
    switch (id.type) {
    case 0:
    case 1: {
        uint8_t msisdn[8];
        if (id.type == 0) {
            memcpy(msisdn, id.value, 8);
        } else {
            memset(msisdn, 0xFF, sizeof msisdn);
            for (int i = 0; i < 16; ++i) {
                int d = tbcd_digit(static_cast<char>(id.value[i]));
                if (d < 0)
                    break;
                uint8_t& o = msisdn[i / 2];
                o = (i & 1) ? static_cast<uint8_t>((o & 0x0F) | (d << 4))
                            : static_cast<uint8_t>((o & 0xF0) | d);
            }
        }
        b.AddString(b.Add(parent, "setId"), "msisdn", octets(msisdn, 8));
        return 1;
    }
    case 4:
        b.AddString(b.Add(parent, "setId"), "imsi", octets(id.value, 8));
        return 4;
    case 5: {
        int ip = b.Add(b.Add(parent, "setId"), "iPAddress");
        b.AddString(ip, "ipv4Address", octets(id.value, 4));
        return 6;
    }
    case 7: {
        size_t n = strnlen(reinterpret_cast<const char*>(id.value), sizeof id.value);
        b.AddString(b.Add(parent, "setId"), "nai", octets(id.value, std::min<size_t>(n, 1000)));
        return 5;
    }
    default:
        TpSuplLog::Printf(3, kSuplFacilitySession, "ERROR: Unknown or unsupported SET ID type (%d)",
            static_cast<int>(id.type));
        return 0;
    }
}

void CapabilitiesFromApi(const TpSuplCapabilities& in, TpSuplSetCaps& out)
{
    out.agpsSETassisted = static_cast<uint8_t>(in.agpsSETassisted);
    out.agpsSETBased = static_cast<uint8_t>(in.agpsSETBased);
    out.autonomousGPS = static_cast<uint8_t>(in.autonomousGPS);
    out.aFLT = static_cast<uint8_t>(in.aFLT);
    out.eCID = static_cast<uint8_t>(in.eCID);
    out.eOTD = static_cast<uint8_t>(in.eOTD);
    out.oTDOA = static_cast<uint8_t>(in.oTDOA);
    out.prefMethod = in.prefMethod;
    out.tia801 = static_cast<uint8_t>(in.tia801);
    out.rrlp = static_cast<uint8_t>(in.rrlp);
    out.rrc = static_cast<uint8_t>(in.rrc);
}

void CapabilitiesToApi(const TpSuplSetCaps& in, TpSuplCapabilities& out)
{
    out = {in.agpsSETassisted, in.agpsSETBased, in.autonomousGPS, in.aFLT, in.eCID, in.eOTD,
        in.oTDOA, in.prefMethod, in.tia801, in.rrlp, in.rrc};
}

void QoPToUlp(const TpSuplQoP& qop, TpSuplBuilder& b, int parent)
{
    int q = b.Add(parent, "qoP");
    b.Add(q, "horacc", qop.horacc);
    if (qop.flags & 1)
        b.Add(q, "veracc", qop.veracc);
    if (qop.flags & 2)
        b.Add(q, "maxLocAge", qop.maxLocAge);
    if (qop.flags & 4)
        b.Add(q, "delay", qop.delay);
}

void QoPFromUlp(const ValueTree& tree, int qop, TpSuplQoP& out)
{
    out = {};
    out.horacc = static_cast<uint8_t>(TpSuplValue(tree, qop, "horacc"));
    if (TpSuplChild(tree, qop, "veracc") >= 0) {
        out.flags |= 1;
        out.veracc = static_cast<uint8_t>(TpSuplValue(tree, qop, "veracc"));
    }
    if (TpSuplChild(tree, qop, "maxLocAge") >= 0) {
        out.flags |= 2;
        out.maxLocAge = static_cast<uint16_t>(TpSuplValue(tree, qop, "maxLocAge"));
    }
    if (TpSuplChild(tree, qop, "delay") >= 0) {
        out.flags |= 4;
        out.delay = static_cast<uint8_t>(TpSuplValue(tree, qop, "delay"));
    }
}

void PositionToUlp(const TpSuplPosition& p, TpSuplBuilder& b, int parent)
{
    int pos = b.Add(parent, "position");
    b.AddString(pos, "timestamp",
        octets(reinterpret_cast<const uint8_t*>(p.utcTime), strnlen(p.utcTime, sizeof p.utcTime)));
    int est = b.Add(pos, "positionEstimate");
    b.Add(est, "latitudeSign", p.latitude < 0 ? 1 : 0);
    // The encoded ranges end one short of 90 and 180 degrees: the poles and the antimeridian
    // take the last value rather than one the element cannot hold.
    double lat = std::floor(std::fabs(p.latitude) * 8388608.0 / 90.0 + 0.5);
    b.Add(est, "latitude", static_cast<int32_t>(std::min(lat, 8388607.0)));
    double lon = std::trunc(p.longitude * 16777216.0 / 360.0 + 0.5);
    b.Add(est, "longitude", static_cast<int32_t>(std::clamp(lon, -8388608.0, 8388607.0)));
    if (p.flags & TPSUPL_POS_UNCERTAINTY) {
        int u = b.Add(est, "uncertainty");
        b.Add(u, "uncertaintySemiMajor", p.semiMajor);
        b.Add(u, "uncertaintySemiMinor", p.semiMinor);
        b.Add(u, "orientationMajorAxis", p.orientation);
    }
    if (p.flags & TPSUPL_POS_CONFIDENCE)
        b.Add(est, "confidence", p.confidence);
    if (p.flags & TPSUPL_POS_ALTITUDE) {
        int a = b.Add(est, "altitudeInfo");
        b.Add(a, "altitudeDirection", p.altitude < 0 ? 1 : 0);
        b.Add(a, "altitude", std::min(std::abs(static_cast<int32_t>(p.altitude)), 32767));
        b.Add(a, "altUncertainty", p.altUncertainty);
    }
}

void PositionFromUlp(const ValueTree& tree, int position, TpSuplPosition& out)
{
    out = {};
    int ts = TpSuplChild(tree, position, "timestamp");
    if (ts >= 0) {
        const std::string& t = tree.at(ts).bytes;
        memcpy(out.utcTime, t.data(), std::min(t.size(), sizeof out.utcTime - 1));
    }
    int est = TpSuplChild(tree, position, "positionEstimate");
    out.latitude = TpSuplValue(tree, est, "latitude") * 90.0 / 8388608.0;
    if (TpSuplValue(tree, est, "latitudeSign") == 1)
        out.latitude = -out.latitude;
    out.longitude = TpSuplValue(tree, est, "longitude") * 360.0 / 16777216.0;
    int u = TpSuplChild(tree, est, "uncertainty");
    if (u >= 0) {
        out.flags |= TPSUPL_POS_UNCERTAINTY;
        out.semiMajor = static_cast<uint8_t>(TpSuplValue(tree, u, "uncertaintySemiMajor"));
        out.semiMinor = static_cast<uint8_t>(TpSuplValue(tree, u, "uncertaintySemiMinor"));
        out.orientation = static_cast<uint8_t>(TpSuplValue(tree, u, "orientationMajorAxis"));
    }
    if (TpSuplChild(tree, est, "confidence") >= 0) {
        out.flags |= TPSUPL_POS_CONFIDENCE;
        out.confidence = static_cast<uint8_t>(TpSuplValue(tree, est, "confidence"));
    }
    int a = TpSuplChild(tree, est, "altitudeInfo");
    if (a >= 0) {
        out.flags |= TPSUPL_POS_ALTITUDE;
        int32_t alt = TpSuplValue(tree, a, "altitude");
        out.altitude
            = static_cast<int16_t>(TpSuplValue(tree, a, "altitudeDirection") == 1 ? -alt : alt);
        out.altUncertainty = static_cast<uint8_t>(TpSuplValue(tree, a, "altUncertainty"));
        out.altitudeValid = 1;
    }
}

void LocationIdToUlp(
    const TpSuplLocationId& id, TpSuplBuilder& b, int parent, bool with_measurements)
{
    int loc = b.Add(parent, "locationId");
    int cell = b.Add(loc, "cellInfo");
    if (id.cellType == 1) {
        const TpSuplGsmCell& g = id.cell.gsm;
        int gsm = b.Add(cell, "gsmCell");
        b.Add(gsm, "refMCC", g.refMCC);
        b.Add(gsm, "refMNC", g.refMNC);
        b.Add(gsm, "refLAC", g.refLAC);
        b.Add(gsm, "refCI", g.refCI);
        uint32_t n = std::min<uint32_t>(g.nmrCount, 15);
        if (with_measurements && (g.flags & 1) && n > 0) {
            int nmr = b.Add(gsm, "nMR");
            for (uint32_t i = 0; i < n; ++i) {
                int e = b.Add(nmr, "*");
                b.Add(e, "aRFCN", g.nmr[i].aRFCN);
                b.Add(e, "bSIC", g.nmr[i].bSIC);
                b.Add(e, "rxLev", g.nmr[i].rxLev);
            }
        }
        if (g.flags & 2)
            b.Add(gsm, "tA", g.tA);
    } else if (id.cellType == 2) {
        const TpSuplWcdmaCell& w = id.cell.wcdma;
        int wcdma = b.Add(cell, "wcdmaCell");
        b.Add(wcdma, "refMCC", w.refMCC);
        b.Add(wcdma, "refMNC", w.refMNC);
        b.Add(wcdma, "refUC", static_cast<int32_t>(w.refUC));
        if (w.flags & 1)
            frequency_info(w.frequencyInfo, b, wcdma);
        if (w.flags & 2)
            b.Add(wcdma, "primaryScramblingCode", w.primaryScramblingCode);
        uint32_t n = std::min<uint32_t>(w.measuredResultsCount, 8);
        if (with_measurements && (w.flags & 4) && n > 0) {
            int list = b.Add(wcdma, "measuredResultsList");
            for (uint32_t i = 0; i < n; ++i) {
                const TpSuplMeasuredResult& m = w.measuredResults[i];
                int r = b.Add(list, "*");
                if (m.flags & 1)
                    frequency_info(m.frequencyInfo, b, r);
                if (m.flags & 2)
                    b.Add(r, "utra-CarrierRSSI", m.utraCarrierRSSI);
                uint32_t cells = std::min<uint32_t>(m.cellCount, 32);
                if ((m.flags & 4) && cells > 0) {
                    int cl = b.Add(r, "cellMeasuredResultsList");
                    for (uint32_t k = 0; k < cells; ++k)
                        cell_result(m.cells[k], b, cl);
                }
            }
        }
    } else if (id.cellType == 3) {
        TpSuplLog::Printf(1, kSuplFacilitySession, "Unsupported cdmaCell Cell Info type");
    } else {
        TpSuplLog::Printf(1, kSuplFacilitySession, "Unknown Cell Info type");
    }
    b.Add(loc, "status", static_cast<int32_t>(id.status));
}

void AsstRequestFromApi(const TpSuplAsstRequest& in, TpSuplAsstRequest& out)
{
    out = in;
    if (in.flags & 1) {
        out.navModel.gpsWeek = static_cast<uint16_t>(in.navModel.gpsWeek & 0x3FF);
        out.navModel.gpsToe = std::min<uint8_t>(in.navModel.gpsToe, 167);
        out.navModel.nSAT = std::min<uint8_t>(in.navModel.nSAT, 31);
        out.navModel.toeLimit = std::min<uint8_t>(in.navModel.toeLimit, 10);
        out.navModel.satCount = std::min<uint32_t>(in.navModel.satCount, 31);
    } else if (in.navigationModelRequested) {
        out.flags |= 1;
        out.navModel = {};
    }
}

bool AsstRequestAsksAny(const TpSuplAsstRequest& r)
{
    return r.almanacRequested || r.utcModelRequested || r.ionosphericModelRequested
        || r.dgpsCorrectionsRequested || r.referenceLocationRequested || r.referenceTimeRequested
        || r.acquisitionAssistanceRequested || r.realTimeIntegrityRequested
        || r.navigationModelRequested;
}

void AsstRequestToUlp(const TpSuplAsstRequest& r, TpSuplBuilder& b, int parent)
{
    int q = b.Add(parent, "requestedAssistData");
    b.Add(q, "almanacRequested", r.almanacRequested ? 1 : 0);
    b.Add(q, "utcModelRequested", r.utcModelRequested ? 1 : 0);
    b.Add(q, "ionosphericModelRequested", r.ionosphericModelRequested ? 1 : 0);
    b.Add(q, "dgpsCorrectionsRequested", r.dgpsCorrectionsRequested ? 1 : 0);
    b.Add(q, "referenceLocationRequested", r.referenceLocationRequested ? 1 : 0);
    b.Add(q, "referenceTimeRequested", r.referenceTimeRequested ? 1 : 0);
    b.Add(q, "acquisitionAssistanceRequested", r.acquisitionAssistanceRequested ? 1 : 0);
    b.Add(q, "realTimeIntegrityRequested", r.realTimeIntegrityRequested ? 1 : 0);
    b.Add(q, "navigationModelRequested", r.navigationModelRequested ? 1 : 0);
    if (r.flags & 1) {
        int nav = b.Add(q, "navigationModelData");
        b.Add(nav, "gpsWeek", r.navModel.gpsWeek);
        b.Add(nav, "gpsToe", r.navModel.gpsToe);
        b.Add(nav, "nSAT", r.navModel.nSAT);
        b.Add(nav, "toeLimit", r.navModel.toeLimit);
        uint32_t n = std::min<uint32_t>(r.navModel.satCount, 31);
        if ((r.navModel.flags & 1) && n > 0) {
            int list = b.Add(nav, "satInfo");
            for (uint32_t i = 0; i < n; ++i) {
                int e = b.Add(list, "*");
                b.Add(e, "satId", r.navModel.satInfo[i].satId);
                b.Add(e, "iODE", r.navModel.satInfo[i].iODE);
            }
        }
    }
}

// reach-kept: requested assistance decoded; the SET only sends it, so nothing here reads one
void AsstRequestToApi(const ValueTree& tree, int q, TpSuplAsstRequest& out)
{
    out = {};
    out.almanacRequested = static_cast<uint32_t>(TpSuplValue(tree, q, "almanacRequested"));
    out.utcModelRequested = static_cast<uint32_t>(TpSuplValue(tree, q, "utcModelRequested"));
    out.ionosphericModelRequested
        = static_cast<uint32_t>(TpSuplValue(tree, q, "ionosphericModelRequested"));
    out.dgpsCorrectionsRequested
        = static_cast<uint32_t>(TpSuplValue(tree, q, "dgpsCorrectionsRequested"));
    out.referenceLocationRequested
        = static_cast<uint32_t>(TpSuplValue(tree, q, "referenceLocationRequested"));
    out.referenceTimeRequested
        = static_cast<uint32_t>(TpSuplValue(tree, q, "referenceTimeRequested"));
    out.acquisitionAssistanceRequested
        = static_cast<uint32_t>(TpSuplValue(tree, q, "acquisitionAssistanceRequested"));
    out.realTimeIntegrityRequested
        = static_cast<uint32_t>(TpSuplValue(tree, q, "realTimeIntegrityRequested"));
    out.navigationModelRequested
        = static_cast<uint32_t>(TpSuplValue(tree, q, "navigationModelRequested"));
    int nav = TpSuplChild(tree, q, "navigationModelData");
    if (nav >= 0) {
        out.flags |= 1;
        out.navModel.gpsWeek = static_cast<uint16_t>(TpSuplValue(tree, nav, "gpsWeek"));
        out.navModel.gpsToe = static_cast<uint8_t>(TpSuplValue(tree, nav, "gpsToe"));
        out.navModel.nSAT = static_cast<uint8_t>(TpSuplValue(tree, nav, "nSAT"));
        out.navModel.toeLimit = static_cast<uint8_t>(TpSuplValue(tree, nav, "toeLimit"));
        int list = TpSuplChild(tree, nav, "satInfo");
        if (list >= 0) {
            out.navModel.flags |= 1;
            for (int e = tree.first_child(list); e >= 0 && out.navModel.satCount < 31;
                 e = tree.next_sibling(e)) {
                TpSuplSatInfo& s = out.navModel.satInfo[out.navModel.satCount++];
                s.satId = static_cast<uint8_t>(TpSuplValue(tree, e, "satId"));
                s.iODE = static_cast<uint8_t>(TpSuplValue(tree, e, "iODE"));
            }
        }
    }
}

void NotificationFromUlp(const ValueTree& tree, int n, TpSuplNotification& out)
{
    out = {};
    out.notificationType = static_cast<uint32_t>(TpSuplValue(tree, n, "notificationType"));
    // Each optional element with its flag; the texts keep their lengths.
    auto number = [&](const char* field, uint8_t flag, uint32_t& to) {
        if (TpSuplChild(tree, n, field) >= 0) {
            out.flags |= flag;
            to = static_cast<uint32_t>(TpSuplValue(tree, n, field));
        }
    };
    auto text = [&](const char* field, uint8_t flag, uint8_t(&to)[50], uint32_t& length) {
        int node = TpSuplChild(tree, n, field);
        if (node < 0)
            return;
        out.flags |= flag;
        const std::string& s = tree.at(node).bytes;
        length = static_cast<uint32_t>(std::min(s.size(), sizeof to));
        memcpy(to, s.data(), length);
    };
    number("encodingType", 1, out.encodingType);
    text("requestorId", 2, out.requestorId, out.requestorIdLength);
    number("requestorIdType", 4, out.requestorIdType);
    text("clientName", 8, out.clientName, out.clientNameLength);
    number("clientNameType", 16, out.clientNameType);
}

void SuplInitFromUlp(const ValueTree& tree, int init, TpSuplInit& out)
{
    out = {};
    out.posMethod = static_cast<uint32_t>(TpSuplValue(tree, init, "posMethod"));
    int n = TpSuplChild(tree, init, "notification");
    if (n >= 0) {
        out.flags |= 1;
        NotificationFromUlp(tree, n, out.notification);
    }
    int a = TpSuplChild(tree, init, "sLPAddress");
    if (a >= 0) {
        out.flags |= 2;
        int ip = TpSuplChild(tree, a, "iPAddress");
        int fqdn = TpSuplChild(tree, a, "fQDN");
        if (ip >= 0) {
            out.sLPAddress.kind = 1;
            int v4 = TpSuplChild(tree, ip, "ipv4Address");
            int v6 = TpSuplChild(tree, ip, "ipv6Address");
            int v = v4 >= 0 ? v4 : v6;
            out.sLPAddress.ipKind = v4 >= 0 ? 1 : 2;
            if (v >= 0) {
                const std::string& s = tree.at(v).bytes;
                memcpy(out.sLPAddress.ip, s.data(), std::min(s.size(), sizeof out.sLPAddress.ip));
            }
        } else if (fqdn >= 0) {
            out.sLPAddress.kind = 2;
            const std::string& s = tree.at(fqdn).bytes;
            memcpy(
                out.sLPAddress.fqdn, s.data(), std::min(s.size(), sizeof out.sLPAddress.fqdn - 1));
        }
    }
    int q = TpSuplChild(tree, init, "qoP");
    if (q >= 0) {
        out.flags |= 4;
        QoPFromUlp(tree, q, out.qoP);
    }
    out.sLPMode = static_cast<uint32_t>(TpSuplValue(tree, init, "sLPMode"));
    auto bits = [&](const char* field, TpSuplBitString& b, uint8_t flag) {
        int node = TpSuplChild(tree, init, field);
        if (node < 0)
            return;
        out.flags |= flag;
        const ValueTree::Node& v = tree.at(node);
        b.bits = static_cast<uint32_t>(
            v.bits >= 0 ? v.bits : static_cast<int32_t>(v.bytes.size() * 8));
        memcpy(b.octets, v.bytes.data(), std::min(v.bytes.size(), sizeof b.octets));
    };
    bits("keyIdentity", out.keyIdentity, 8);
    bits("mAC", out.mac, 16);
}

} // namespace TpSuplConv
