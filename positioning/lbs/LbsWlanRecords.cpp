// The WLAN database records as explicit little-endian layouts, their handles and their
// conversions. Positions travel in LBS1 steps (latitude 90 degrees = 2^23, longitude 360
// degrees = 2^24) in the records and as degrees in the access-point information.
#include "LbsWlanRecords.h"

#include <cmath>
#include <cstring>
#include <string>

#include "LbsGeo.h"
#include "zjx/asn1/asn1_syntax.h"
#include "zjx/base/byte_order.h"

namespace {

using zjx::asn1::ValueTree;

int16_t load_i16(const uint8_t* p) { return static_cast<int16_t>(zjx::load_le16(p)); }
void store_i16(uint8_t* p, int16_t v) { zjx::store_le16(p, static_cast<uint16_t>(v)); }
int32_t load_i32(const uint8_t* p) { return static_cast<int32_t>(zjx::load_le32(p)); }
void store_i32(uint8_t* p, int32_t v) { zjx::store_le32(p, static_cast<uint32_t>(v)); }

// The fields of a received site that both records take.
struct Site {
    uint8_t mac[kLbsMacSize];
    int32_t latitude, longitude;
    int16_t altitude = 0;
    uint8_t code = kLbsNoUncertainty;
};

bool read_site(const ValueTree& tree, int site, Site& out)
{
    int mac = tree.find(site, "ap.macAddress");
    int lat = tree.find(site, "position.latitude");
    int lon = tree.find(site, "position.longitude");
    if (mac < 0 || lat < 0 || lon < 0 || tree.at(mac).bytes.size() != kLbsMacSize)
        return false;
    std::memcpy(out.mac, tree.at(mac).bytes.data(), kLbsMacSize);
    out.latitude = tree.at(lat).value;
    out.longitude = tree.at(lon).value;
    int alt = tree.find(site, "position.altitude");
    out.altitude = alt >= 0 ? static_cast<int16_t>(tree.at(alt).value) : 0;
    int unc = tree.find(site, "position.uncertainty");
    out.code = unc >= 0 ? static_cast<uint8_t>(tree.at(unc).value) : kLbsNoUncertainty;
    return true;
}

void position_from_steps(LbsPosition& p, int32_t lat, int32_t lon, int16_t alt, uint8_t code)
{
    p.valid = 1;
    p.latitude = Lbs1LatitudeDegrees(lat);
    p.longitude = Lbs1LongitudeDegrees(lon);
    p.altitude = alt;
    if (code < 128) {
        p.flags = static_cast<uint8_t>(p.flags | kLbsPosAccuracy);
        // A database site's accuracy is read in 16 bits of metres; codes above 92 mean more and
        // read as the largest rather than wrapped onto a small one.
        const double radius = Lbs1UncertaintyRadius(code);
        p.accuracy = radius >= 65535 ? 65535 : static_cast<uint16_t>(radius);
    } else {
        p.flags = static_cast<uint8_t>(p.flags & ~kLbsPosAccuracy);
    }
}

} // namespace

LbsWlanDownloadedRecord LbsWlanDownloadedRecord::Read(const uint8_t* b)
{
    LbsWlanDownloadedRecord r;
    r.latitude = load_i32(b);
    r.longitude = load_i32(b + 4);
    r.altitude = load_i16(b + 8);
    std::memcpy(r.mac, b + 10, kLbsMacSize);
    r.code = b[16];
    std::memcpy(r.unused, b + 17, 3);
    return r;
}

void LbsWlanDownloadedRecord::Write(uint8_t* b) const
{
    store_i32(b, latitude);
    store_i32(b + 4, longitude);
    store_i16(b + 8, altitude);
    std::memcpy(b + 10, mac, kLbsMacSize);
    b[16] = code;
    std::memcpy(b + 17, unused, 3);
}

LbsWlanLearnedRecord LbsWlanLearnedRecord::Read(const uint8_t* b)
{
    LbsWlanLearnedRecord r;
    r.latitude = load_i32(b);
    r.longitude = load_i32(b + 4);
    std::memcpy(r.mac, b + 8, kLbsMacSize);
    r.altitude = load_i16(b + 14);
    r.toward_lru = load_i16(b + 16);
    r.toward_mru = load_i16(b + 18);
    std::memcpy(r.reserved, b + 20, 5);
    r.code = b[25];
    r.state = b[26];
    r.unused = b[27];
    return r;
}

void LbsWlanLearnedRecord::Write(uint8_t* b) const
{
    store_i32(b, latitude);
    store_i32(b + 4, longitude);
    std::memcpy(b + 8, mac, kLbsMacSize);
    store_i16(b + 14, altitude);
    store_i16(b + 16, toward_lru);
    store_i16(b + 18, toward_mru);
    std::memcpy(b + 20, reserved, 5);
    b[25] = code;
    b[26] = state;
    b[27] = unused;
}

LbsWlanRecordHandle::LbsWlanRecordHandle(uint8_t* scratch, size_t key_offset, const uint8_t* mac)
    : record_(scratch)
{
    if (scratch && mac)
        std::memcpy(scratch + key_offset, mac, kLbsMacSize);
}

// reach-kept: test hook: the tests copy a WLAN record through its handle
void LbsWlanRecordHandle::Copy(const LbsWlanRecordHandle* other)
{
    if (other && other->record_ && record_ && other->Size() == Size())
        std::memmove(record_, other->record_, Size());
}

bool LbsWlanLearnedHandle::SameKey(const LbsWlanRecordHandle* other) const
{
    auto* o = dynamic_cast<const LbsWlanLearnedHandle*>(other);
    return o && record_ && o->record_
        && std::memcmp(key(kKeyOffset), o->key(kKeyOffset), kLbsMacSize) == 0;
}

// reach-kept: test hook: the tests link learned records (SetTowardLru, SetTowardMru)
void LbsWlanLearnedHandle::SetLink(uint8_t* record, size_t offset, int16_t index)
{
    if (record)
        store_i16(record + offset, index);
}

// reach-kept: test hook: the tests read a learned record's links
int16_t LbsWlanLearnedHandle::TowardLru() const { return record_ ? load_i16(record_ + 16) : 0; }
int16_t LbsWlanLearnedHandle::TowardMru() const { return record_ ? load_i16(record_ + 18) : 0; }

bool LbsWlanLearnedHandle::FillFromLbs1(const ValueTree& tree, int site)
{
    return LbsWlanLearnedFromLbs1(tree, site, *this);
}

// reach-kept: test hook: the tests fill learned records from an access point
void LbsWlanLearnedHandle::FillFromInfo(const LbsWlanApInfo& info)
{
    LbsWlanInfoToLearned(info, *this);
}

bool LbsWlanDownloadedHandle::SameKey(const LbsWlanRecordHandle* other) const
{
    return KeyOrder(other) == 0 && record_ && other && other->record();
}

int LbsWlanDownloadedHandle::KeyOrder(const LbsWlanRecordHandle* other) const
{
    auto* o = dynamic_cast<const LbsWlanDownloadedHandle*>(other);
    if (!o || !record_ || !o->record_)
        return -1;
    return std::memcmp(key(kKeyOffset), o->key(kKeyOffset), kLbsMacSize);
}

bool LbsWlanDownloadedHandle::FillFromLbs1(const ValueTree& tree, int site)
{
    return LbsWlanSiteFromLbs1(tree, site, *this);
}

void LbsWlanLearnedToInfo(const LbsWlanLearnedHandle& from, LbsWlanApInfo& info)
{
    if (!from.record())
        return;
    LbsWlanLearnedRecord r = LbsWlanLearnedRecord::Read(from.record());
    std::memcpy(info.mac, r.mac, kLbsMacSize);
    position_from_steps(info.position, r.latitude, r.longitude, r.altitude, r.code);
}

void LbsWlanSiteToInfo(const LbsWlanDownloadedHandle& from, LbsWlanApInfo& info)
{
    info = LbsWlanApInfo{};
    if (!from.record())
        return;
    LbsWlanDownloadedRecord r = LbsWlanDownloadedRecord::Read(from.record());
    std::memcpy(info.mac, r.mac, kLbsMacSize);
    position_from_steps(info.position, r.latitude, r.longitude, r.altitude, r.code);
}

void LbsWlanInfoToLearned(const LbsWlanApInfo& info, LbsWlanLearnedHandle& to)
{
    if (!to.record())
        return;
    LbsWlanLearnedRecord r = LbsWlanLearnedRecord::Read(to.record());
    std::memcpy(r.mac, info.mac, kLbsMacSize);
    r.state = 0;
    r.latitude = Lbs1LatitudeSteps(info.position.latitude);
    r.longitude = Lbs1LongitudeSteps(info.position.longitude);
    r.altitude = info.position.altitude;
    r.code = (info.position.flags & kLbsPosAccuracy) ? LbsUncertaintyCode(info.position.accuracy)
                                                     : kLbsNoUncertainty;
    r.Write(to.record());
}

// Both records take the same fields of a received site; the others stay as they were.
template <typename Record, typename Handle>
bool record_from_site(const ValueTree& tree, int site, Handle& to)
{
    Site s;
    if (!to.record() || !read_site(tree, site, s))
        return false;
    Record r = Record::Read(to.record());
    r.latitude = s.latitude;
    r.longitude = s.longitude;
    r.altitude = s.altitude;
    std::memcpy(r.mac, s.mac, kLbsMacSize);
    r.code = s.code;
    r.Write(to.record());
    return true;
}

bool LbsWlanSiteFromLbs1(const ValueTree& tree, int site, LbsWlanDownloadedHandle& to)
{
    return record_from_site<LbsWlanDownloadedRecord>(tree, site, to);
}

bool LbsWlanLearnedFromLbs1(const ValueTree& tree, int site, LbsWlanLearnedHandle& to)
{
    return record_from_site<LbsWlanLearnedRecord>(tree, site, to);
}

bool LbsWlanLearnedToLbs1(const LbsWlanLearnedHandle& from, ValueTree& tree, int site)
{
    if (!from.record() || !tree.valid(site))
        return false;
    LbsWlanLearnedRecord r = LbsWlanLearnedRecord::Read(from.record());
    int mac = tree.make(site, "ap.macAddress");
    int lat = tree.make(site, "position.latitude");
    int lon = tree.make(site, "position.longitude");
    int alt = tree.make(site, "position.altitude");
    if (mac < 0 || lat < 0 || lon < 0 || alt < 0)
        return false;
    tree.set_bits(mac, std::string_view(reinterpret_cast<const char*>(r.mac), kLbsMacSize), 48);
    tree.set_value(lat, r.latitude);
    tree.set_value(lon, r.longitude);
    tree.set_value(alt, r.altitude);
    int unc = tree.find(site, "position.uncertainty");
    if (r.code < 128) {
        unc = unc >= 0 ? unc : tree.make(site, "position.uncertainty");
        if (unc < 0)
            return false;
        tree.set_value(unc, r.code);
    } else if (unc >= 0) {
        tree.remove(unc);
    }
    return true;
}
