// The record conversions of the location-server client: positions, time, WLAN measurements
// and the signal comparison of two cell measurements.
#include "LbsConversions.h"

#include <string_view>

#include "LbsGeo.h"
#include "LbsLog.h"
#include "LbsTree.h"

namespace {

constexpr auto set = LbsTreeSet;
constexpr auto value_at = LbsTreeValue;

using zjx::asn1::ValueTree;

} // namespace

// reach-kept: no message carries an engine position; the request builder sends the compact one
// (LbsLocationToLbs1)
bool PositionToLbs1(const LbsPosition& position, ValueTree& tree, int node)
{
    bool ok = set(tree, node, "latitude", Lbs1StepsInRange(Lbs1LatitudeSteps(position.latitude)))
        && set(tree, node, "longitude", Lbs1StepsInRange(Lbs1LongitudeSteps(position.longitude)));
    if (ok && (position.flags & kLbsPosAccuracy))
        ok = set(tree, node, "uncertainty", LbsUncertaintyCode(position.accuracy));
    if (ok && (position.flags & kLbsPosAltitude))
        ok = set(tree, node, "altitude", position.altitude);
    return ok;
}

LbsPosition Lbs1ToPosition(const ValueTree& tree, int node)
{
    LbsPosition p;
    if (!tree.valid(node))
        return p;
    p.valid = 1;
    p.latitude = Lbs1LatitudeDegrees(value_at(tree, node, "latitude", 0));
    p.longitude = Lbs1LongitudeDegrees(value_at(tree, node, "longitude", 0));
    const int alt = tree.find(node, "altitude");
    if (alt >= 0) {
        p.flags |= kLbsPosAltitude;
        p.altitude = static_cast<int16_t>(tree.at(alt).value);
    }
    const int unc = tree.find(node, "uncertainty");
    if (unc >= 0) {
        p.flags |= kLbsPosAccuracy;
        p.accuracy = static_cast<uint32_t>(
            Lbs1UncertaintyRadius(static_cast<uint8_t>(tree.at(unc).value)));
    }
    return p;
}

LbsLocation PositionToCompact(const LbsPosition& position)
{
    LbsLocation l;
    l.valid = position.valid;
    l.flags = position.flags & (kLbsLocAltitude | kLbsLocRadius);
    l.latitude = position.latitude;
    l.longitude = position.longitude;
    if (position.flags & kLbsPosAltitude)
        l.altitude = position.altitude;
    if (position.flags & kLbsPosAccuracy)
        l.radius = position.accuracy;
    return l;
}

LbsPosition CompactToPosition(const LbsLocation& l)
{
    LbsPosition p;
    p.valid = l.valid;
    p.flags = l.flags & (kLbsPosAltitude | kLbsPosAccuracy);
    p.latitude = l.latitude;
    p.longitude = l.longitude;
    p.altitude = l.altitude;
    p.accuracy = l.radius;
    return p;
}

bool TimeToLbs1(uint32_t week, uint32_t tow_ms, ValueTree& tree, int node)
{
    return set(tree, node, "gpsWeek", static_cast<int32_t>(week % 1024))
        && set(tree, node, "gpsTowMs", static_cast<int32_t>(tow_ms));
}

bool WlanToLbs1(const LbsWlanScanEntry& entry, ValueTree& tree, int node)
{
    const int mac = tree.make(node, "macAddress");
    if (mac < 0)
        return false;
    tree.set_bits(mac, std::string_view(reinterpret_cast<const char*>(entry.mac), kLbsMacSize),
        8 * static_cast<int32_t>(kLbsMacSize));
    return entry.rssi == 0 || set(tree, node, "apRssi", entry.rssi < -127 ? -127 : entry.rssi);
}

int WlanListToLbs1(const LbsWlanScan& scan, ValueTree& tree, int list)
{
    const uint32_t n = scan.count < kLbsWlanScanEntries ? scan.count : kLbsWlanScanEntries;
    if (n == 0 || !tree.valid(list) || tree.first_child(list) >= 0)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int ap = tree.add(list, zjx::asn1::list_element_field());
        if (ap < 0 || !WlanToLbs1(scan.entries[i], tree, ap)) {
            LbsLog(0, "failed to allocate nodes for WLAN meas %d/%d", static_cast<int>(i),
                static_cast<int>(n));
            while (tree.first_child(list) >= 0)
                tree.remove(tree.first_child(list));
            return 0;
        }
    }
    return 1;
}

int GsmMeasurementsToLbs1(const LbsCellMeasurements& m, ValueTree& tree, int info)
{
    const int n = m.nmrCount < kLbsNmrElements ? m.nmrCount : kLbsNmrElements;
    if (n == 0 || !tree.valid(info) || tree.find(info, "nMR") >= 0)
        return 0;
    const int list = tree.make(info, "nMR");
    int sent = 0;
    for (int i = 0; list >= 0 && i < n; ++i) {
        const LbsNmrElement& e = m.nmr[i];
        if (e.arfcn > 1023 || e.bsic > 63 || e.rxLev > 63)
            continue; // outside the message's ranges
        const int element = tree.add(list, zjx::asn1::list_element_field());
        if (element < 0 || !set(tree, element, "aRFCN", e.arfcn)
            || !set(tree, element, "bSIC", e.bsic) || !set(tree, element, "rxLev", e.rxLev)) {
            LbsLog(0, "failed to allocate nodes for GSM meas %d/%d", i, n);
            tree.remove(list);
            return 0;
        }
        ++sent;
    }
    if (list >= 0 && sent == 0)
        tree.remove(list); // an empty list cannot go out
    return list >= 0 ? sent : 0;
}

namespace {

// One FDD cell into an Lbs1CellMeasuredResults node.
bool FddCellToLbs1(const LbsMrlCell& c, ValueTree& tree, int node)
{
    const int fdd = tree.make(node, "modeSpecificInfo.fdd");
    bool ok = fdd >= 0 && set(tree, fdd, "primaryCPICH-Info.primaryScramblingCode", c.psc);
    if (ok && (c.flags & 1) && c.ecn0 <= 63)
        ok = set(tree, fdd, "cpich-Ec-N0", c.ecn0);
    if (ok && (c.flags & 2) && c.rscp <= 127)
        ok = set(tree, fdd, "cpich-RSCP", c.rscp);
    if (ok && (c.flags & 4) && c.pathloss >= 46 && c.pathloss <= 173)
        ok = set(tree, fdd, "pathloss", c.pathloss);
    return ok;
}

} // namespace

int WcdmaMeasurementsToLbs1(const LbsCellMeasurements& m, ValueTree& tree, int info)
{
    const int frequencies = m.mrlCount < kLbsMrlElements ? m.mrlCount : kLbsMrlElements;
    if (frequencies == 0 || !tree.valid(info) || tree.find(info, "measuredResultsList") >= 0)
        return 0;
    const int list = tree.make(info, "measuredResultsList");
    int cells = 0, total = 0;
    bool ok = list >= 0;
    for (int f = 0; ok && f < frequencies; ++f) {
        const LbsMrlElement& e = m.mrl[f];
        const bool frequency = (e.flags & 1) && e.uarfcnDl <= 16383;
        const int n = (e.flags & 4) ? (e.cellCount < kLbsMrlCells ? e.cellCount : kLbsMrlCells) : 0;
        int fdd = 0;
        for (int i = 0; i < n; ++i)
            fdd += e.cells[i].mode == 1 && e.cells[i].psc < 512;
        total += n;
        if (!frequency && fdd == 0)
            continue;
        const int element = tree.add(list, zjx::asn1::list_element_field());
        ok = element >= 0;
        if (ok && frequency) {
            const int mode = tree.make(element, "frequencyInfo.modeSpecificInfo.fdd");
            ok = mode >= 0 && set(tree, mode, "uarfcn-DL", e.uarfcnDl);
            if (ok && e.hasUl && e.uarfcnUl <= 16383)
                ok = set(tree, mode, "uarfcn-UL", e.uarfcnUl);
        }
        const int cellList = ok && fdd > 0 ? tree.make(element, "cellMeasuredResultsList") : 0;
        ok = ok && cellList >= 0;
        for (int i = 0; ok && fdd > 0 && i < n; ++i) {
            const LbsMrlCell& c = e.cells[i];
            if (c.mode != 1 || c.psc >= 512)
                continue; // another mode, or a code out of range
            const int node = tree.add(cellList, zjx::asn1::list_element_field());
            ok = node >= 0 && FddCellToLbs1(c, tree, node);
            cells += ok ? 1 : 0;
        }
    }
    if (!ok) {
        LbsLog(0, "failed to allocate nodes for WCDMA meas %d/%d", cells, total);
        if (list >= 0)
            tree.remove(list);
        return 0;
    }
    int sent = 0;
    for (int e = tree.first_child(list); e >= 0; e = tree.next_sibling(e))
        ++sent;
    if (sent == 0)
        tree.remove(list); // nothing to send: an empty list cannot go out
    return sent;
}

bool SignalPresent(const LbsRilCell& cell)
{
    return (cell.kind == kLbsCellGsm || cell.kind == kLbsCellWcdma) && cell.has_level;
}

bool WeakerThan(const LbsRilCell& a, const LbsRilCell& b)
{
    if (a.kind != b.kind)
        return true;
    if (!SignalPresent(a) || !SignalPresent(b))
        return SignalPresent(b);
    return a.level < b.level;
}

const char* const kLbsEphemerisFields[kLbsEphemerisFieldCount]
    = {"ephemCodeOnL2", "ephemURA", "ephemSVhealth", "ephemIODC", "ephemL2Pflag",
        "ephemSF1Rsvd.reserved1", "ephemSF1Rsvd.reserved2", "ephemSF1Rsvd.reserved3",
        "ephemSF1Rsvd.reserved4", "ephemTgd", "ephemToc", "ephemAF2", "ephemAF1", "ephemAF0",
        "ephemCrs", "ephemDeltaN", "ephemM0", "ephemCuc", "ephemE", "ephemCus", "ephemAPowerHalf",
        "ephemToe", "ephemFitFlag", "ephemAODA", "ephemCic", "ephemOmegaA0", "ephemCis", "ephemI0",
        "ephemCrc", "ephemW", "ephemOmegaADot", "ephemIDot"};
