// The GLONASS ephemeris manager: one broadcast ephemeris per frequency channel (k = -7..+6,
// engine ids 52..65), stitched from the navigation strings 1..4, checked against physical
// limits, confirmed by a second reception, decoded for the satellite-position service and kept
// as NV record 29. The Kepler-form GLONASS orbits of the extended-ephemeris file are kept by
// slot in a GPS-style ephemeris store of constellation kind 2.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpUtlBitBuffer.h"
#include "TpPeEphMgr.h"
#include "TpUtlSet.h"

class AlmMgr;
class TpPeGlnsSvStatusMgr;
class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;
struct TpPeGlnsString;

// A broadcast ephemeris decoded (PZ-90, km, km/s, km/s^2; seconds).
struct TpPeGlnsEph {
    double pos[3] = {};
    double vel[3] = {};
    double acc[3] = {}; // luni-solar acceleration
    double gamma = 0.0;
    double tauN = 0.0;
    double dTauN = 0.0;
    uint8_t bn = 0, p = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, ln = 0, en = 0, m = 0, slot = 0;
    uint8_t tb = 0;
    float accuracyM = 0.0f;
    uint16_t tbWeek = 0; // reference time tb in GPS time
    uint32_t tbTowMs = 0;
};

// What the manager asks of the engine around it; the defaults stand for "nothing linked".
class TpPeGlnsEphLinks {
public:
    virtual ~TpPeGlnsEphLinks() = default;
    // Satellite health monitor, by GLONASS orbital slot.
    virtual void ReportSlotHealth(uint8_t /*slot*/, bool /*good*/) { }
    // Range aid generator: rebuild the aid of a channel (engine id).
    virtual void RefreshSvAid(uint16_t /*svId*/) { }
};

class TpPeGlnsEphMgr {
public:
    static constexpr int kChannels = 14;
    static constexpr uint32_t kNvType = 29;
    static constexpr uint32_t kNvVersion = 2;
    static constexpr uint32_t kDefaultMaxAgeS = 1800;
    static constexpr int kRecordWords = 10;
    using Record = uint32_t[kRecordWords]; // 320 bits, most significant bit of word 0 first

    // time: the engine's time manager; status, alm and links may be null.
    TpPeGlnsEphMgr(TpPeTimeManager* time, TpPeGlnsSvStatusMgr* status, AlmMgr* alm,
        TpPeGlnsEphLinks* links = nullptr);
    TpPeGlnsEphMgr(const TpPeGlnsEphMgr&) = delete;
    TpPeGlnsEphMgr& operator=(const TpPeGlnsEphMgr&) = delete;

    void SetLinks(TpPeGlnsEphLinks* links) { links_ = links != nullptr ? links : &noLinks_; }
    void Clear();

    // A checked string (number 1..4) of channel s.fcn received at chip time lms.
    void SetString(const TpPeGlnsString& s, uint32_t lms);

    [[nodiscard]] bool HasEph(uint16_t svId) const;
    [[nodiscard]] bool IsUnhealthy(uint16_t svId) const;
    void UpdateHealth(uint16_t svId);
    // The ephemeris of the channel decoded for chip time lms, at most maxAgeS from its tb;
    // dtMs (optional) receives the time from tb to lms in ms.
    [[nodiscard]] bool GetEph(
        uint16_t svId, TpPeGlnsEph* out, uint32_t lms, int32_t* dtMs = nullptr)
    {
        return GetEphAt(svId, out, lms, kDefaultMaxAgeS, dtMs);
    }
    [[nodiscard]] bool GetEphAt(
        uint16_t svId, TpPeGlnsEph* out, uint32_t lms, uint32_t maxAgeS, int32_t* dtMs = nullptr);
    // 5 slot outside 1..32, 3 GPS week unknown, 2 no ephemeris, 6 unhealthy, 0 usable.
    [[nodiscard]] int CheckEph(
        uint8_t slot, uint32_t lms, double* refTimeS = nullptr, int32_t* flag = nullptr);
    [[nodiscard]] bool GetAccuracy(uint16_t svId, uint32_t lms, float* metres);
    [[nodiscard]] bool GetKeplerEph(uint8_t slot, TpPeEphRecord* out);
    [[nodiscard]] int32_t GetSlotEphKind(uint8_t slot) const;
    [[nodiscard]] uint8_t GetSlotOfSvId(uint16_t svId, uint32_t lms) const;
    // Channels whose broadcast ephemeris decodes now, and the channels of the slots with
    // Kepler-form orbits by kind; returns the union (engine ids).
    TpUtlSet GetEphSetsBySource(TpUtlSet* bcast, TpUtlSet* asst, TpUtlSet* pqy);
    // Kepler-form orbit of a slot from assistance or the extended-ephemeris file.
    [[nodiscard]] int SetAsstEph(const TpAsstEph& eph, int32_t kind)
    {
        return kepler_.SetAsstEph(eph, kind);
    }
    TpPeEphMgr& Kepler() { return kepler_; }

    // Takes the channel out of the verified set (its next set must verify again).
    void ResetVerified(uint16_t svId)
    {
        if (svId >= 52 && svId <= 65)
            verified_.Reset(svId);
    }
    void MarkSuspectedBadDecode(uint16_t svId);
    // Whether an ephemeris was deleted since the last call (the flag is cleared).
    [[nodiscard]] bool TakeDroppedEphFlag()
    {
        const bool f = dropped_;
        dropped_ = false;
        return f;
    }
    [[nodiscard]] bool TakeSuspectedBadDecode();

    // NV record 29.
    void Serialize(TpUtlSlogOutput* sink);
    void SerializeSv(uint16_t svId, TpUtlSlogOutput* sink);
    [[nodiscard]] bool Deserialize(TpUtlSlogCodec& record, bool force);

    // For the container and tests.
    const TpUtlSet& ValidSet() const { return valid_; }
    const TpUtlSet& VerificationSet() const { return verReq_; }
    const TpUtlSet& VerifiedSet() const { return verified_; }
    uint32_t NextEphSetLms(uint16_t svId) const;
    // The packed record of a channel index 0..13.
    const uint32_t* Packed(int index) const { return main_[index]; }

    // Bit fields of a packed record (or any word array read most significant bit first).
    static uint32_t GetBits(const uint32_t* words, int first, int width)
    {
        return TpUtlGetBitsMsb(words, first, width);
    }
    static void PutBits(uint32_t* words, int first, int width, uint32_t value)
    {
        TpUtlPutBitsMsb(words, first, width, value);
    }

private:
    struct Stitcher {
        uint8_t count[4] = {};
        Record candidate = {};
        Record second = {};
        bool haveSecond = false;
        uint32_t expiryLms = 0;
        bool expirySet = false;
        uint32_t nextSetLms = 0;
    };

    void InitStitcher(int index);
    void OnCompleteSet(int index, uint32_t lms);
    [[nodiscard]] bool Validate(int index, const uint32_t* rec, uint32_t lms);
    void Accept(int index, const uint32_t* rec, uint32_t lms);
    void OnVerified(int index, uint32_t lms);
    // Bit mask of the seven field groups that differ; health differs in *health.
    static uint32_t DiffGroups(const uint32_t* a, const uint32_t* b, bool* health);
    [[nodiscard]] bool Decode(int index, TpPeGlnsEph* out);
    void ClearChannel(int index);

    TpPeTimeManager* time_;
    TpPeGlnsSvStatusMgr* status_;
    AlmMgr* alm_;
    TpPeGlnsEphLinks noLinks_;
    TpPeGlnsEphLinks* links_;
    TpPeEphMgr kepler_;
    Record main_[kChannels] = {};
    Stitcher stitch_[kChannels];
    TpUtlSet valid_;
    TpUtlSet verReq_;
    TpUtlSet verified_;
    int32_t slotKind_[25] = {};
    uint8_t suspectedBadDecode_ = 0;
    bool dropped_ = false;
};
