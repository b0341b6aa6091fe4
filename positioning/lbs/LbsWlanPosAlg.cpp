// Access-point position learning over the fixed table of the WLAN manager.
#include "LbsWlanPosAlg.h"

#include <cmath>
#include <cstring>

#include "LbsLog.h"
#include "LbsPlatform.h"

namespace {

constexpr uint16_t kMaxAccuracy = 50;        // metres
constexpr uint32_t kStaleMs = 900000;        // a record untouched this long is freed
constexpr uint32_t kQuietMs = 60000;         // a record quiet this long is computed
constexpr uint32_t kAverageWindowMs = 1999;  // measurements this close are averaged
constexpr float kStepsPerDegree = 262144.0f; // 2^18
constexpr float kDegreesPerStep = 1.0f / kStepsPerDegree;

uint32_t g_computations = 0;

// The slot offset of value from base in 2^-18 degree (rounded half up, then toward zero).
int32_t to_steps(float value, float base)
{
    return static_cast<int32_t>((value - base) * kStepsPerDegree + 0.5f);
}

// Whether a measurement fits the offsets of the record's slot format.
bool fits(const LbsWlanApRecord& record, const LbsWlanMeas& meas)
{
    if (record.count == 0)
        return true;
    const float dlat = (meas.latitude - record.baseLat) * kStepsPerDegree;
    const float dlon = (meas.longitude - record.baseLon) * kStepsPerDegree;
    const int dalt = meas.altitude - record.baseAlt;
    return std::fabs(dlat) <= 32767.0f && std::fabs(dlon) <= 32767.0f && dalt >= -128
        && dalt <= 127;
}

} // namespace

void LbsWlanPosAlgApi::PackMeas(LbsWlanApRecord& record, int slot, const LbsWlanMeas& meas)
{
    if (slot < 0 || slot >= kLbsWlanApSlots)
        return;
    LbsWlanMeasSlot& s = record.slots[slot];
    if (slot == 0) {
        record.baseLat = meas.latitude;
        record.baseLon = meas.longitude;
        record.baseAlt = meas.altitude;
        s.dLat = s.dLon = 0;
        s.dAlt = 0;
    } else {
        s.dLat = static_cast<int16_t>(to_steps(meas.latitude, record.baseLat));
        s.dLon = static_cast<int16_t>(to_steps(meas.longitude, record.baseLon));
        s.dAlt = static_cast<int8_t>(static_cast<uint8_t>(meas.altitude - record.baseAlt));
    }
    s.accuracy = meas.accuracy;
    s.rssi = meas.rssi;
}

LbsWlanMeas LbsWlanPosAlgApi::UnpackMeas(const LbsWlanApRecord& record, int slot)
{
    LbsWlanMeas meas;
    if (slot < 0 || slot >= kLbsWlanApSlots)
        return meas;
    const LbsWlanMeasSlot& s = record.slots[slot];
    if (slot == 0) {
        meas.latitude = record.baseLat;
        meas.longitude = record.baseLon;
        meas.altitude = record.baseAlt;
    } else {
        meas.latitude = static_cast<float>(s.dLat) * kDegreesPerStep + record.baseLat;
        meas.longitude = static_cast<float>(s.dLon) * kDegreesPerStep + record.baseLon;
        meas.altitude = static_cast<int16_t>(record.baseAlt + s.dAlt);
    }
    meas.accuracy = s.accuracy;
    meas.rssi = s.rssi;
    return meas;
}

void LbsWlanPosAlgApi::ClearRecord(LbsWlanApRecord& record)
{
    record.lastUpdate = record.lastCompute = record.avgStart = 0;
    record.count = record.averaging = record.inUse = record.computed = 0;
    std::memset(record.mac, 0, sizeof record.mac);
    for (LbsWlanMeasSlot& s : record.slots)
        s = LbsWlanMeasSlot{};
}

void LbsWlanPosAlgApi::InitTable(LbsWlanPosAlgApi& table)
{
    for (LbsWlanApRecord& r : table.records) {
        ClearRecord(r);
        r = LbsWlanApRecord{};
    }
}

void LbsWlanPosAlgApi::AddMeasInfoRecord(LbsWlanPosAlgApi& table, int index,
    const LbsWlanScanEntry& entry, const LbsPosition& position, uint32_t now)
{
    if (index < 0 || index >= kLbsWlanApRecords)
        return;
    LbsWlanApRecord& r = table.records[index];
    if (r.count >= kLbsWlanApSlots)
        return;
    const uint8_t* m = r.mac;
    LbsWlanMeas meas;
    meas.latitude = static_cast<float>(position.latitude);
    meas.longitude = static_cast<float>(position.longitude);
    meas.altitude = position.altitude;
    meas.accuracy = static_cast<uint16_t>(position.accuracy); // 50 m or better here
    meas.rssi = entry.rssi;
    // A measurement farther from the first one than the slot offsets reach cannot be held:
    // it is dropped rather than stored wrapped onto a wrong place.
    if (!fits(r, meas)) {
        LbsLog(2,
            "LbsWlanPosAlgApi::AddMeasInfoRecord: [%d. num %d]. %02x.%02x.%02x.%02x.%02x.%02x. "
            "lat/lon %f, %f out of the record's reach\n",
            index, r.count, m[0], m[1], m[2], m[3], m[4], m[5], position.latitude,
            position.longitude);
        return;
    }
    if (r.averaging == 1 && r.count > 0 && now - r.avgStart <= kAverageWindowMs) {
        LbsLog(2,
            "LbsWlanPosAlgApi::AddMeasInfoRecord: [%d. num %d]. %02x.%02x.%02x.%02x.%02x.%02x. "
            "rssi %d. lat/lon %f, %f. Do average %f (ct %u sat %u) %d\n",
            index, r.count, m[0], m[1], m[2], m[3], m[4], m[5], entry.rssi, position.latitude,
            position.longitude, static_cast<double>(r.averaging) + 1.0, now, r.avgStart,
            r.averaging);
        const int slot = r.count - 1;
        LbsWlanMeas stored = UnpackMeas(r, slot);
        stored.latitude = static_cast<float>(
            (static_cast<double>(stored.latitude) + static_cast<double>(meas.latitude)) / 2.0);
        stored.longitude = static_cast<float>(
            (static_cast<double>(stored.longitude) + static_cast<double>(meas.longitude)) / 2.0);
        stored.altitude = static_cast<int16_t>((meas.altitude + stored.altitude) * 0.5);
        if (entry.rssi <= -11 && entry.rssi > stored.rssi)
            stored.rssi = entry.rssi;
        stored.accuracy = meas.accuracy;
        PackMeas(r, slot, stored);
    } else {
        LbsLog(2,
            "LbsWlanPosAlgApi::AddMeasInfoRecord: [%d. num %d]. %02x.%02x.%02x.%02x.%02x.%02x. "
            "rssi %d. lat/lon %f, %f. Set AVG time %u \n",
            index, r.count, m[0], m[1], m[2], m[3], m[4], m[5], entry.rssi, position.latitude,
            position.longitude, now);
        PackMeas(r, r.count, meas);
        r.averaging = 1;
        r.avgStart = now;
        ++r.count;
    }
    r.lastUpdate = now;
    r.computed = 0;
}

void LbsWlanPosAlgApi::FindOrAddAp(LbsWlanPosAlgApi& table, const LbsWlanScanEntry& entry,
    const LbsPosition& position, uint32_t now)
{
    int free_index = -1, oldest = -1;
    for (int i = 0; i < kLbsWlanApRecords; ++i) {
        const LbsWlanApRecord& r = table.records[i];
        if (!r.inUse) {
            if (free_index < 0)
                free_index = i;
            continue;
        }
        if (free_index < 0 && (oldest < 0 || r.lastUpdate < table.records[oldest].lastUpdate))
            oldest = i;
        if (std::memcmp(r.mac, entry.mac, kLbsMacSize) == 0) {
            AddMeasInfoRecord(table, i, entry, position, now);
            return;
        }
    }
    const int index = free_index >= 0 ? free_index : oldest;
    if (index < 0)
        return;
    LbsWlanApRecord& r = table.records[index];
    r.count = 0;
    r.inUse = 1;
    r.lastUpdate = r.lastCompute = 0;
    std::memcpy(r.mac, entry.mac, kLbsMacSize);
    AddMeasInfoRecord(table, index, entry, position, now);
}

int LbsWlanPosAlgApi::ComputeRecord(const LbsWlanPosAlgApi& table, const LbsWlanApRecord& record)
{
    if (!record.inUse || !table.compute || !table.compute->ComputeAndSaveWlanAp)
        return 0;
    return table.compute->ComputeAndSaveWlanAp(table.compute->owner, record) == 1 ? 1 : 0;
}

void LbsWlanPosAlgApi::ComputeAll(LbsWlanPosAlgApi& table)
{
    const uint32_t now = LbsOsGetMsTime();
    for (LbsWlanApRecord& r : table.records) {
        if (ComputeRecord(table, r) == 1) {
            r.computed = 1;
            r.lastCompute = now;
        }
    }
}

void LbsWlanPosAlgApi::UpdateRecords(
    LbsWlanPosAlgApi& table, const LbsPosition& position, const LbsWlanScan& scan)
{
    const bool valid = (position.flags & kLbsPosAccuracy) != 0;
    if (!valid || position.accuracy > kMaxAccuracy) {
        LbsLog(2, "LbsWlanPosAlgApi::UpdateRecords: IGNORE pos with accuracy %d\n",
            valid ? static_cast<int>(position.accuracy) : -1);
        return;
    }
    const uint32_t now = LbsOsGetMsTime();
    const uint32_t stale = now > kStaleMs - 1 ? now - kStaleMs : 0;
    const uint32_t quiet = now > kQuietMs - 1 ? now - kQuietMs : 0;
    // A scan result carries at most its 64 entries, whatever its count says.
    const uint32_t entries = scan.count < kLbsWlanScanEntries ? scan.count : kLbsWlanScanEntries;
    for (uint32_t i = 0; i < entries; ++i)
        FindOrAddAp(table, scan.entries[i], position, now);
    for (int i = 0; i < kLbsWlanApRecords; ++i) {
        LbsWlanApRecord& r = table.records[i];
        if (!r.inUse)
            continue;
        const bool full = r.count > kLbsWlanApSlots - 1;
        if (r.computed == 0 && (r.lastUpdate < quiet || r.lastCompute < quiet || full)) {
            const int res = ComputeRecord(table, r);
            if (res == 1) {
                r.computed = 1;
                r.lastCompute = now;
                ++g_computations;
            }
            const bool old = r.lastUpdate < stale;
            LbsLog(2,
                "LbsWlanPosAlgApi::UpdateRecords: res %d Compute pos for idx %d. Records %d. "
                "cond1 %d cond2 %d ct %u, chkt %u, ut %u, nr %d\n",
                res, i, r.count, old ? 1 : 0, full ? 1 : 0, stale, quiet, r.lastUpdate, r.count);
            if (old || full)
                ClearRecord(r);
        } else {
            LbsLog(2,
                "LbsWlanPosAlgApi::Do NOT UpdateRecords yet %d for idx %d. Records %d. cond1 %d "
                "cond2 %d ct %u, chkt %u, cur %u, ut %u, nr %d\n",
                static_cast<int>(g_computations), i, r.count, r.lastUpdate < quiet ? 1 : 0,
                full ? 1 : 0, stale, quiet, now, r.lastUpdate, r.count);
        }
    }
}

uint32_t WlanComputePosUncertainty(int level, double extra)
{
    const double rtn = level < 0 ? std::pow(10.0, (-25.0 - level) / 35.0) : 100.0;
    uint32_t unc = static_cast<uint32_t>(rtn);
    if (extra > 0)
        unc += static_cast<uint32_t>(extra);
    LbsLog(2, "WlanComputePosUncertainty: unc %u rssi = %d rtn = %f num = %d \n", unc, level, rtn,
        static_cast<int>(extra));
    return unc;
}

int LbsComputeWlanApPosition(const LbsWlanApRecord& record, LbsPosition& result, int8_t* strongest)
{
    result = LbsPosition{};
    int max_level = -121;
    const int n = record.count < kLbsWlanApSlots ? record.count : kLbsWlanApSlots;
    double lat = 0, lon = 0, alt = 0, mean_unc = 0;
    uint32_t unc = 0;
    int weight = 0, recorded = -126;
    for (int i = 0; i < n; ++i) {
        const LbsWlanMeas m = LbsWlanPosAlgApi::UnpackMeas(record, i);
        if (m.rssi > max_level)
            max_level = m.rssi;
        if (m.rssi >= -9)
            LbsLog(2, "***LBSWARN:  staIdx %d, lat/lon %f, %f  rssi is %d!!!\n", i,
                static_cast<double>(m.latitude), static_cast<double>(m.longitude), m.rssi);
        const bool restart = i == 0 || (m.rssi > -70 && m.rssi != 0 && m.rssi > recorded);
        if (restart) {
            lat = m.latitude;
            lon = m.longitude;
            alt = m.altitude;
            mean_unc = m.accuracy;
            weight = 1;
            unc = WlanComputePosUncertainty(m.rssi, m.accuracy);
            continue;
        }
        if (m.rssi > recorded)
            recorded = m.rssi;
        if (std::fabs(m.latitude - lat) > 1e-4 || std::fabs(m.longitude - lon) > 1e-4) {
            weight = weight < 63 ? weight + 1 : 63;
            const double r = weight;
            lat = ((r - 1) * lat + m.latitude) / r;
            lon = ((r - 1) * lon + m.longitude) / r;
            alt = ((r - 1) * alt + m.altitude) / r;
            if (m.accuracy > 0)
                mean_unc = ((r - 1) * mean_unc + m.accuracy) / r;
            unc = WlanComputePosUncertainty(recorded, mean_unc);
        }
    }
    const bool found = n > 0;
    if (found) {
        result.valid = 1;
        result.flags = kLbsPosAltitude | kLbsPosAccuracy;
        result.latitude = lat;
        result.longitude = lon;
        result.altitude = static_cast<int16_t>(alt);
        result.accuracy = unc;
        result.accuracy2 = 1.0;
    }
    if (strongest)
        *strongest = static_cast<int8_t>(max_level);
    LbsLog(2,
        "LbsComputeWlanApPosition: pos_found %d, lat/lon %f, %f alt %d posErr %d. maxrs %d recs "
        "%d\n",
        found ? 1 : 0, result.latitude, result.longitude, result.altitude,
        static_cast<int>(result.accuracy), max_level, n);
    return found ? 0 : -6;
}
