// The extended-ephemeris (PQY) file reader: decodes the file as a stream fed in chunks of any
// size, keeps per constellation only the prediction block nearest to the current time, checks
// the whole file against the MD5 digest in its header and, when it is destroyed, hands what it
// decoded to the managers through the PQY manager. One reader serves one file read.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpEngine.h"
#include "TpPePqyMgr.h"
#include "TpPeWaasMgr.h"
#include "zjx/base/digest.h"

class TpPeBitReader;
class TpPeClkCalMgr;

// GLONASS time parameters of the file, in the order the GLONASS time manager takes them.
struct TpPePqyGlnsTime {
    uint32_t n4 = 0;
    uint32_t nt = 0;
    int32_t tauC = 0;
    int32_t tauGps = 0;
    int32_t kp = 0;
};

class TpPePqyReader final : public TpPePqySink {
public:
    static constexpr uint32_t kMagic = 0x00DECAFFu;
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kHeaderBytes = 28;
    static constexpr uint32_t kBufferBytes = 2316;
    static constexpr uint32_t kStopped = 23;
    // Section codes.
    static constexpr uint32_t kGpsEph = 0x00BBCC00u;
    static constexpr uint32_t kGlnsEph = 0x00BBDD00u;
    static constexpr uint32_t kSbasEph = 0x5BA55BA5u;
    static constexpr uint32_t kGpsAlm = 0xAA11AACCu;
    static constexpr uint32_t kRefTime = 0xFFCCFFCCu;
    static constexpr uint32_t kSbasTable = 0x55BBAA55u;
    static constexpr uint32_t kGlnsTime = 0x11114444u;
    static constexpr uint32_t kGpsUtc = 0x11113333u;
    static constexpr uint32_t kSatRecords = 0x0DEC2067u;
    // Nearest prediction allowed, seconds from now.
    static constexpr uint32_t kMaxEphAgeS = 10800;
    static constexpr uint32_t kMaxSbasAgeS = 3600;
    static constexpr uint32_t kMaxRefAgeS = 15724800; // 182 days: the almanac's gate
    static constexpr int kEphFields = 36;
    static constexpr int kSbasFields = 15;
    static constexpr int kGpsSlots = 32;
    static constexpr int kGlnsSlots = 24;
    static constexpr int kSbasSlots = 19;
    static constexpr uint8_t kFirstSbasId = 33;

    // pqy: the manager the file is applied to (null: the reader stops at once); nowS: GPS
    // seconds; clkCal: the clock calibration manager (null: no calibration).
    TpPePqyReader(TpPePqyMgr* pqy, uint32_t nowS, TpPeClkCalMgr* clkCal);
    // Applies the file when its digest matched.
    ~TpPePqyReader();
    TpPePqyReader(const TpPePqyReader&) = delete;
    TpPePqyReader& operator=(const TpPePqyReader&) = delete;

    void Feed(const uint8_t* bytes, uint32_t count) override;
    int Succeeded() const override { return success_; }
    uint32_t BytesFed() const override { return total_; }

    uint32_t State() const { return state_; }

private:
    struct Table {
        uint32_t layout = 0;
        uint32_t blocks = 0;
        uint32_t index = 0;
        uint32_t chosenOffset = 0;
        uint32_t smallestAge = 0xFFFFFFFFu;
        bool recorded = false;
    };

    void Parse();
    // One step of the current state; false when it needs more bytes than are buffered.
    bool Step();
    void Compact();
    void Error(int code);
    void Consume(uint32_t n);
    void EndSection();
    void Dispatch(uint32_t code);
    void TableEntry(Table& t, int constellation, bool ephemeris);
    void DecodeAlmanac(const uint8_t* p, uint32_t n);
    void DecodeGlnsTime(const uint8_t* p, uint32_t n);
    void DecodeUtc(const uint8_t* p);
    // False when the rest of the section is to be skipped.
    bool DecodeSatRecords(const uint8_t* p, uint32_t n);
    // An ephemeris or SBAS block: false when the rest of the section is to be skipped.
    // chosen: the block nearest to now (else block 0 of a base-and-deltas section).
    bool EphBlock(const uint8_t* p, uint32_t n, bool chosen);
    bool SbasBlock(const uint8_t* p, uint32_t n, bool chosen);
    static void ReadDescriptors(TpPeBitReader& bits, uint8_t* desc, int fields);
    TpAsstEph* EphSlots() { return constellation_ == 2 ? glns_ : gps_; }
    int EphSlotCount() const { return constellation_ == 2 ? kGlnsSlots : kGpsSlots; }
    void Apply();

    TpPePqyMgr* pqy_;
    TpPeClkCalMgr* clkCal_;
    uint32_t now_;
    uint32_t state_ = 0;
    uint8_t buffer_[kBufferBytes] = {};
    uint32_t held_ = 0;
    uint32_t pos_ = 0;
    uint32_t total_ = 0;
    uint32_t seen_ = 0; // bytes handed to Feed, parsed or not (for the digest)
    uint8_t headerDigest_[16] = {};
    uint32_t headerWord_ = 0;
    zjx::Digest md5_{zjx::DigestKind::Md5};
    uint32_t sectionLength_ = 0;
    uint32_t sectionPos_ = 0;
    int constellation_ = 0;
    Table eph_;
    Table sbas_;
    bool ageLogged_ = false;
    uint32_t refTime_ = 0xFFFFFFFFu;
    uint32_t refAge_ = 0xFFFFFFFFu;
    uint32_t sbasTable_[kSbasSlots] = {};
    uint32_t sbasTableCount_ = 0;
    uint32_t sbasTableWord_ = 0;
    bool hasGlnsTime_ = false;
    TpPePqyGlnsTime glnsTime_;
    bool hasUtc_ = false;
    TpAsstUtc utc_;
    uint32_t satHeader_[3] = {};
    TpAsstEph gps_[kGpsSlots];
    TpAsstEph glns_[kGlnsSlots];
    TpAsstAlm alm_[kGpsSlots];
    TpPeSbasGeoRecord geo_[kSbasSlots];
    TpPePqySatRecord sats_[kGpsSlots];
    uint8_t ephDesc_[kEphFields] = {};
    uint8_t sbasDesc_[kSbasFields] = {};
    int success_ = 1;
};
