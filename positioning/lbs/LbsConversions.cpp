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
        // The widest codes reach past what 16 bits of metres hold: they read as the most.
        const double r = Lbs1UncertaintyRadius(static_cast<uint8_t>(tree.at(unc).value));
        p.accuracy = r >= 65535 ? 65535 : static_cast<uint16_t>(r);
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
    p.accuracy = l.radius > 65535 ? 65535 : static_cast<uint16_t>(l.radius);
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
