// The assisted position manager: the engine's one approximate position with its accuracy, age,
// source and the user dynamics class. Takes positions from the platform, the network and NV
// record 37, decides whether one may be used and loaded into the filter, persists it with the
// position manager's recent positions (record 68) and answers position and age questions.
#pragma once

#include <cstdint>

class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// Five doubles (latitude, longitude in degrees, height, horizontal and vertical accuracy in m)
// and five words whose meaning belongs to the holder.
struct TpPeAsstPosRecord {
    double lat = 0, lon = 0, hgt = 0, hAcc = 0, vAcc = 0;
    uint32_t word[5] = {};
};

// What the assisted position manager asks of the position manager (defaults: none there).
class TpPeAsstPosLinks {
public:
    virtual ~TpPeAsstPosLinks() = default;
    // Load an assisted position into the filter.
    virtual void SetAsstPos(const TpPeAsstPosRecord& /*pos*/, int32_t /*ageS*/, int32_t /*src*/) { }
    virtual void ResetPosition(int /*restart*/) { }
    [[nodiscard]] virtual bool IsFlightMode() { return false; }
    // Recent positions: how many, one of them (words: tow, week, modulus, source, flag), and a
    // restored one.
    [[nodiscard]] virtual int RecentPosCount() { return 0; }
    [[nodiscard]] virtual bool GetRecentPos(int /*index*/, TpPeAsstPosRecord* /*out*/)
    {
        return false;
    }
    virtual void AddRecentPos(const TpPeAsstPosRecord& /*pos*/) { }
};

class TpPeAsstPosMgr {
public:
    enum Source : int32_t {
        FROM_NVRAM = 0,
        FROM_KF = 1,
        FROM_AGPS = 2,
        INVALID = 3,
        KF_ASSIST = 4,
    };
    enum UserDyn : int32_t { STATIC = 0, MOVING = 1, HIGH_SPEED = 2, FLYING = 3 };
    static constexpr uint32_t kNvType = 37;
    static constexpr uint32_t kRecentType = 68;
    static constexpr uint32_t kNvVersion = 5;

    TpPeAsstPosMgr(TpPeAsstPosLinks* links, TpPeTimeManager* time);

    // gpsWeek/gpsTowMs: the GPS time of the position (null: now); ageS: its age then (null: 0).
    void SetAsstPos(const TpPeAsstPosRecord& pos, int32_t source, const uint32_t* gpsWeek = nullptr,
        const uint32_t* gpsTowMs = nullptr, const int32_t* ageS = nullptr);
    [[nodiscard]] int GetEcef(double* xyz) const;
    [[nodiscard]] int GetLla(double* lla) const;
    [[nodiscard]] int GetPosIfValid(TpPeAsstPosRecord* out) const;
    [[nodiscard]] int32_t GetPos(TpPeAsstPosRecord* out) const;
    [[nodiscard]] int GetAgeSec(int32_t* seconds) const;
    [[nodiscard]] int32_t GetSource() const { return source_; }
    [[nodiscard]] int32_t GetUserDyn() const { return userDyn_; }
    void SetUserDyn(int32_t dyn);
    void Invalidate(bool reset);

    void Serialize(TpUtlSlogOutput* sink, bool keepSource);
    void Deserialize(
        TpUtlSlogCodec& record, bool errorTest, int32_t ageOverride, bool recent, bool force);
    void WritePosRecord(const TpPeAsstPosRecord& rec, TpUtlSlogOutput* sink, int version) const;
    [[nodiscard]] bool ReadPosRecord(TpUtlSlogCodec& record, TpPeAsstPosRecord* out) const;
    static void InitRecord(TpPeAsstPosRecord* rec, uint32_t fourth, uint32_t fifth);

    static const char* SourceText(int32_t source);
    static const char* UserDynText(int32_t dyn);

private:
    struct TimeInput {
        bool chip = false;
        uint32_t towMs = 0;
        uint32_t week = 0;
        uint32_t modulus = 0;
        uint32_t lms = 0;
        int32_t ageOffset = 0;
    };
    void ProcessAssistance(const TpPeAsstPosRecord& pos, int32_t userDyn, int32_t source,
        const TimeInput& t, int32_t ageOverride, bool force);
    uint32_t NowLms() const;

    TpPeAsstPosRecord pos_;
    int32_t chipLms_ = -1;
    int32_t ageOffset_ = 0;
    uint32_t gpsTowMs_ = 0;
    uint32_t gpsWeek_ = 0;
    uint32_t gpsModulus_ = 0;
    double ecef_[3] = {0, 0, 0};
    double lla_[3] = {0, 0, 0};
    int32_t source_ = INVALID;
    int32_t userDyn_ = STATIC;
    TpPeAsstPosLinks noLinks_;
    TpPeAsstPosLinks* links_;
    TpPeTimeManager* time_;
};
