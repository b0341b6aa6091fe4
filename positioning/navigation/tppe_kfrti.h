// Satellite health of the engine: the health monitor keeps a 3-bit state per satellite of GPS,
// SBAS, GLONASS and QZSS from decoded navigation data, from large residuals found by the
// quality assurance and from the network's real-time integrity (RTI) data, and persists it in
// the NV image (record 53); only state 0 is usable. The RTI holder asks the platform for RTI
// data (at most every 10 s, not within 300 s of the last data) and hands what arrives to the
// monitor.
#pragma once

#include <cstdint>

class TpPeCallbacks;
class TpPeRtiMgr;
class TpPeSatPos;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// Health states.
enum : uint32_t {
    TP_SVHM_USABLE = 0,
    TP_SVHM_RTI_BAD = 1,
    TP_SVHM_NAV_UNHEALTHY = 2,
    TP_SVHM_SUSPECT_WAIT_RTI = 3,
    TP_SVHM_SUSPECT_HOLD = 4,
};

// The RTI data record: covered masks of GPS, SBAS, GLONASS, QZSS, then their bad masks; bit
// n - 1 stands for number n of the constellation.
struct TpPeRtiData {
    uint32_t covered[4] = {};
    uint32_t bad[4] = {};
};

class TpPeSvhm {
public:
    static constexpr int kSats = 80;
    static constexpr int kAreaWords = 29;
    static constexpr uint32_t kHoldS = 10800;
    static constexpr uint32_t kNvType = 53;
    static constexpr uint32_t kRtiLogType = 54;

    // Bit of the engine settings word (the platform flags) that unlinks the monitor from RTI:
    // a satellite found suspect is then held out for 10800 s instead of waiting for RTI data.
    static constexpr uint32_t kNoRtiLinkBit = 1u << 18;

    // RTI-linked mode while bit 18 of the settings word is clear.
    TpPeSvhm(TpPeRtiMgr* rti, uint32_t settingsWord);
    virtual ~TpPeSvhm() = default;
    void SetRti(TpPeRtiMgr* rti) { rti_ = rti; }
    // Where change records go (null: the engine's compact log).
    void SetLog(TpUtlSlogOutput* log) { log_ = log; }
    // The engine settings word once it is known (the monitor may be built before it).
    void SetSettingsWord(uint32_t settingsWord);
    // Where a GLONASS channel finds the orbital slot it carries (null: GLONASS detections by
    // engine id are dropped).
    void SetSatPos(TpPeSatPos* satPos) { satPos_ = satPos; }

    // Index 0..79 of a satellite (constellation 0 GPS, 1 SBAS, 2 GLONASS slot, 3 QZSS and its
    // number in the constellation); -1 when it has none.
    static int Index(int32_t gnss, int32_t number);
    // The engine's satellite id as constellation and number (GLONASS channels have no slot
    // here: -1).
    static int IndexOfSvId(uint16_t svId);
    bool IsHealthy(int32_t gnss, int32_t number) const;
    uint32_t State(int32_t gnss, int32_t number) const;
    uint32_t HoldCounter(int index) const;

    void OnDecodedHealth(bool healthy, int32_t gnss, int32_t number);
    void OnDetected(int32_t gnss, int32_t number);
    // A detection by engine satellite id at chip time lms: GPS, SBAS and QZSS by their
    // numbers, a GLONASS channel (52..65) by the slot it carries then.
    void OnDetectedSvId(uint16_t svId, uint32_t lms);
    void ApplyRti(const TpPeRtiData& data);
    // Whole-second accounting at chip millisecond lms: RTI age and the holds.
    void Tick(uint32_t lms);

    void Serialize(TpUtlSlogOutput* sink);
    // elapsedS: seconds since the record was written (0xFFFFFFFF unknown). 1 accepted, 0 refused.
    int Deserialize(TpUtlSlogCodec& record, uint32_t elapsedS);

    uint32_t RtiAge() const { return rtiAge_; }
    uint32_t Countdown() const { return countdown_; }
    bool IsRtiLinked() const { return rtiLinked_ != 0; }

private:
    void SetState(int index, uint32_t state);
    void SetStateIf(int index, uint32_t from, uint32_t to);
    void SetCounter(int index, uint32_t value);
    void WriteRecord(uint8_t flag, TpUtlSlogOutput* sink) const;
    void FlushChange();

    uint32_t area_[kAreaWords] = {};
    uint32_t rtiAge_ = 0xFFFFFFFFu;
    uint32_t countdown_ = 0;
    uint32_t lastTick_ = 0;
    uint8_t changed_ = 0;
    uint8_t rtiLinked_ = 0;
    uint8_t restored_ = 0;
    TpPeRtiMgr* rti_;
    TpUtlSlogOutput* log_ = nullptr;
    TpPeSatPos* satPos_ = nullptr;
};

class TpPeRtiMgr {
public:
    static constexpr uint32_t kRequestKind = 32;
    static constexpr uint32_t kReportBytes = 5168;

    TpPeRtiMgr(TpPeSvhm* svhm, TpPeCallbacks* callbacks);
    virtual ~TpPeRtiMgr() = default;

    // Every engine step: asks for RTI data when needed, then the monitor's tick.
    void RequestRti(uint32_t lms);
    void SetRti(const TpPeRtiData& data, uint32_t lms);
    void ForceRequest();
    void Restore(uint32_t ageS);

    bool IsRequestNeeded() const { return needed_ != 0; }
    uint32_t LastRequestLms() const { return lastRequestLms_; }
    uint32_t Requests() const { return requests_; }

private:
    TpPeCallbacks* callbacks_;
    TpPeSvhm* svhm_;
    uint8_t needed_ = 0;
    uint8_t initialised_ = 0;
    uint32_t lastRequestLms_ = 0;
    uint32_t nextLms_ = 0;
    uint32_t requests_ = 0;
};
