// The extended-ephemeris (PQY) manager: what outlives one predicted-orbit file. The digest of
// the last applied file, per constellation the satellites whose predictions proved bad and the
// file's prediction period, and the per-satellite records the file carries; kept as NV records
// 36 and 52. The file reader hands its decoded data to the other managers through it.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

class AlmMgr;
class TpPeEphMgr;
class TpPeUtcMgr;
class TpPeGlnsEphMgr;
class TpPeGlnTimeMgr;
struct TpPeGlnsTimeParams;
class TpPeWaasMgr;
class TpUtlSlogCodec;
class TpUtlSlogOutput;
struct TpPeSbasGeoRecord;
struct TpAsstAlm;
struct TpAsstEph;
struct TpAsstUtc;
struct TpGpsTime;

// Constellation indexes of the PQY data: 0 GPS, 1 SBAS, 2 GLONASS, 3 QZSS.
struct TpPePqyConstRecord {
    TpUtlSet bad;        // bit n: satellite index n of the constellation
    uint32_t startS = 0; // GPS seconds of the file's first prediction (0: none)
    uint32_t endS = 0;   // GPS seconds of its last prediction (0: none)
};

// A per-satellite record of the file (GPS satellites 1..32), kept as it came.
struct TpPePqySatRecord {
    uint8_t number = 0; // 0: empty
    int32_t terms[4] = {};
};

class TpPePqyMgr {
public:
    static constexpr uint32_t kNvBadType = 36;
    static constexpr uint32_t kNvBadVersion = 6;
    static constexpr uint32_t kNvSatType = 52;
    static constexpr uint32_t kNvSatVersion = 1;
    static constexpr int kConsts = 4;

    // Links may be null (the forwarders then do nothing).
    TpPePqyMgr(AlmMgr* alm, TpPeEphMgr* gps, TpPeWaasMgr* sbas, TpPeEphMgr* qzss, TpPeUtcMgr* utc);

    // The GLONASS ephemeris manager (Kepler-form orbits by slot) and the engine's GLONASS time
    // manager (may be null).
    void SetGlonassLinks(TpPeGlnsEphMgr* glns, TpPeGlnTimeMgr* time)
    {
        glns_ = glns;
        glnTime_ = time;
    }

    // Empties the four bad sets; the file identifier is no longer valid.
    void ClearBadSets();
    void MarkBad(int32_t constellation, uint32_t satIndex);
    void ClearBad(int32_t constellation, uint32_t satIndex);
    [[nodiscard]] bool IsBad(int32_t constellation, uint32_t satIndex) const;
    const TpPePqyConstRecord* Record(int32_t constellation) const;

    // Copies min(16, capacity) bytes of the last file's digest; 0 when no file is loaded.
    uint32_t GetFileId(uint8_t* out, uint32_t capacity) const;
    // A file with another digest than the last one forgives every satellite marked bad.
    void SetFileId(const uint8_t* digest16);
    // The prediction period of a constellation's data, GPS seconds (set by the file reader).
    void SetValidity(int32_t constellation, uint32_t startS, uint32_t endS);

    TpPePqySatRecord* GetSatRecord(uint8_t selector, uint8_t number);
    void SetSatRecord(uint8_t selector, const TpPePqySatRecord* record);
    void SetSectionWord(uint32_t word) { sectionWord_ = word; }

    // Forwarders of a file's contents to the managers that keep them (1 when taken).
    [[nodiscard]] int SetAsstEph(int32_t constellation, const TpAsstEph& eph);
    // A predicted GEO ephemeris (source 3).
    [[nodiscard]] bool SetSbasGeoEph(const TpPeSbasGeoRecord* record);
    // SBAS table words: id in bits 0-7, longitude in tenths of a degree (signed) in bits 16-31.
    void SetSbasSatTable(const uint32_t* words, uint32_t count);
    void SetAsstUtc(const TpAsstUtc& utc, const TpGpsTime& gps);
    [[nodiscard]] int SetAsstAlm(const TpAsstAlm& alm);
    // The file's GLONASS time parameters, for the GLONASS time manager.
    void SetGlnsTimeParams(const TpPeGlnsTimeParams& params);

    // NV record 36 (only while a file is loaded; without a sink only the log).
    void SerializeBadSets(TpUtlSlogOutput* sink) const;
    // Ignored once a file is loaded; the times are kept only with restoreTimes. False when the
    // record is refused or not read exactly to its end.
    [[nodiscard]] bool DeserializeBadSets(TpUtlSlogCodec& record, bool restoreTimes);
    // NV record 52, one per held satellite record.
    void SerializeSats(TpUtlSlogOutput* sink) const;
    void SerializeSat(
        uint8_t selector, const TpPePqySatRecord& record, TpUtlSlogOutput* sink) const;
    [[nodiscard]] bool DeserializeSat(TpUtlSlogCodec& record);

private:
    AlmMgr* alm_;
    TpPeEphMgr* gps_;
    TpPeWaasMgr* sbas_;
    TpPeEphMgr* qzss_;
    TpPeUtcMgr* utc_;
    TpPeGlnsEphMgr* glns_ = nullptr;
    TpPeGlnTimeMgr* glnTime_ = nullptr;
    TpPePqyConstRecord consts_[kConsts];
    uint8_t fileId_[16] = {};
    uint8_t loaded_ = 0;
    TpPePqySatRecord sats_[32];
    uint32_t sectionWord_ = 0xFFFFFFFFu;
};
