// The records of the two WLAN databases (downloaded sites, 20 octets; learned access points, 28
// octets), the handles through which a record database reaches one record in its buffer, and
// the conversions between those records, the WLAN manager's access-point information and the
// LBS1 WLAN site of requests and responses.
#ifndef TP_LBS_WLAN_RECORDS_H
#define TP_LBS_WLAN_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "zjx/asn1/value_tree.h"

constexpr size_t kLbsWlanDownloadedRecordSize = 20;
constexpr size_t kLbsWlanLearnedRecordSize = 28;
constexpr size_t kLbsMacSize = 6;
// The uncertainty code of a record without an uncertainty; codes below 128 carry one.
constexpr uint8_t kLbsNoUncertainty = 255;

// A position of the client's computations (in memory only).
struct LbsPosition {
    uint8_t flags = 0; // bit 0 altitude present, bit 1 horizontal accuracy valid
    uint8_t valid = 0;
    double latitude = 0, longitude = 0; // degrees
    int16_t altitude = 0;               // metres
    uint32_t accuracy = 0;              // horizontal, metres
    double accuracy2 = 0;
};
constexpr uint8_t kLbsPosAltitude = 0x01;
constexpr uint8_t kLbsPosAccuracy = 0x02;

// An access point as it enters and leaves the WLAN manager.
struct LbsWlanApInfo {
    uint8_t mac[kLbsMacSize] = {};
    int8_t rssi = 0;
    LbsPosition position;
    uint32_t source = 0; // 0 found in the downloaded database, 1 in the learned one
};

constexpr size_t kLbsWlanScanEntries = 64;

// One access point of a WLAN scan result: MAC address, signal level and a further octet.
struct LbsWlanScanEntry {
    uint8_t mac[kLbsMacSize] = {};
    int8_t rssi = 0; // dBm
    uint8_t extra = 0;
};

// A WLAN scan result as the platform hands it over.
struct LbsWlanScan {
    uint32_t count = 0;
    LbsWlanScanEntry entries[kLbsWlanScanEntries];
};

// The fields of a downloaded WLAN record: latitude and longitude in LBS1 position steps.
struct LbsWlanDownloadedRecord {
    int32_t latitude = 0, longitude = 0;
    int16_t altitude = 0;
    uint8_t mac[kLbsMacSize] = {};
    uint8_t code = kLbsNoUncertainty;
    uint8_t unused[3] = {};

    static LbsWlanDownloadedRecord Read(const uint8_t* bytes);
    void Write(uint8_t* bytes) const;
};

// The fields of a learned WLAN record; the links are record indexes (-1 none) towards the
// least and the most recently used end of the database's list.
struct LbsWlanLearnedRecord {
    int32_t latitude = 0, longitude = 0;
    uint8_t mac[kLbsMacSize] = {};
    int16_t altitude = 0;
    int16_t toward_lru = -1, toward_mru = -1;
    uint8_t reserved[5] = {};
    uint8_t code = kLbsNoUncertainty;
    uint8_t state = 0; // low two bits: the upload state
    uint8_t unused = 0;

    static LbsWlanLearnedRecord Read(const uint8_t* bytes);
    void Write(uint8_t* bytes) const;
};

// A handle on one record of a database buffer (or on a caller's scratch record, for a keyed
// search); it owns nothing.
class LbsWlanRecordHandle {
public:
    virtual ~LbsWlanRecordHandle() = default;
    virtual size_t Size() const = 0;
    // The two records' MAC addresses are equal; false when either record is missing.
    virtual bool SameKey(const LbsWlanRecordHandle* other) const = 0;
    // Takes the other handle's record (nothing when it is missing).
    void Take(const LbsWlanRecordHandle* other)
    {
        if (other) {
            record_ = other->record_;
            index_ = other->index_;
        }
    }
    // Copies the other handle's whole record into this one's, when both exist.
    void Copy(const LbsWlanRecordHandle* other);
    // 0, or -2 for no record.
    int Bind(uint8_t* record, int index = -1)
    {
        record_ = record;
        index_ = index;
        return record ? 0 : -2;
    }
    uint8_t* record() const { return record_; }
    int index() const { return index_; }
    // Fills the bound record from a decoded Lbs1WlanSite node; false when unbound or the node
    // is not a whole site.
    virtual bool FillFromLbs1(const zjx::asn1::ValueTree& tree, int site) = 0;

protected:
    LbsWlanRecordHandle() = default;
    // A handle on scratch with the key bytes at key_offset set to mac.
    LbsWlanRecordHandle(uint8_t* scratch, size_t key_offset, const uint8_t* mac);
    const uint8_t* key(size_t offset) const { return record_ ? record_ + offset : nullptr; }

    uint8_t* record_ = nullptr;
    int index_ = -1;
};

class LbsWlanLearnedHandle final : public LbsWlanRecordHandle {
public:
    static constexpr size_t kKeyOffset = 8;
    LbsWlanLearnedHandle() = default;
    // scratch holds kLbsWlanLearnedRecordSize octets.
    LbsWlanLearnedHandle(uint8_t* scratch, const uint8_t* mac)
        : LbsWlanRecordHandle(scratch, kKeyOffset, mac)
    { }
    size_t Size() const override { return kLbsWlanLearnedRecordSize; }
    bool SameKey(const LbsWlanRecordHandle* other) const override;
    void SetTowardLru(int16_t index) { SetLink(record_, 16, index); }
    void SetTowardMru(int16_t index) { SetLink(record_, 18, index); }
    static void SetLink(uint8_t* record, size_t offset, int16_t index);
    int16_t TowardLru() const;
    int16_t TowardMru() const;
    bool FillFromLbs1(const zjx::asn1::ValueTree& tree, int site) override;
    // Fills the bound record from access-point information (the upload state becomes notSent).
    void FillFromInfo(const LbsWlanApInfo& info);
};

class LbsWlanDownloadedHandle final : public LbsWlanRecordHandle {
public:
    static constexpr size_t kKeyOffset = 10;
    LbsWlanDownloadedHandle() = default;
    // scratch holds kLbsWlanDownloadedRecordSize octets.
    LbsWlanDownloadedHandle(uint8_t* scratch, const uint8_t* mac)
        : LbsWlanRecordHandle(scratch, kKeyOffset, mac)
    { }
    size_t Size() const override { return kLbsWlanDownloadedRecordSize; }
    bool SameKey(const LbsWlanRecordHandle* other) const override;
    // Byte-wise order of the MAC addresses, first octet most significant; -1 when either
    // record is missing.
    int KeyOrder(const LbsWlanRecordHandle* other) const;
    bool FillFromLbs1(const zjx::asn1::ValueTree& tree, int site) override;
};

// Conversions (the target's other fields stay as they were unless said).
void LbsWlanLearnedToInfo(const LbsWlanLearnedHandle& from, LbsWlanApInfo& info);
// Clears info first; an unbound handle gives position 0 and no accuracy.
void LbsWlanSiteToInfo(const LbsWlanDownloadedHandle& from, LbsWlanApInfo& info);
void LbsWlanInfoToLearned(const LbsWlanApInfo& info, LbsWlanLearnedHandle& to);
bool LbsWlanSiteFromLbs1(const zjx::asn1::ValueTree& tree, int site, LbsWlanDownloadedHandle& to);
bool LbsWlanLearnedFromLbs1(const zjx::asn1::ValueTree& tree, int site, LbsWlanLearnedHandle& to);
// Fills site (a node to become an Lbs1WlanSite) from the learned record: the access point's
// address and the position, altitude always present, the uncertainty when the code carries
// one. An apRssi already under the node is kept.
bool LbsWlanLearnedToLbs1(const LbsWlanLearnedHandle& from, zjx::asn1::ValueTree& tree, int site);

#endif
