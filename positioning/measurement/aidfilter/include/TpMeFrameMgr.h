// The GPS frame manager (also QZSS): finds the 300-bit subframe grid of one satellite's 50-bit/s
// navigation message in the data-bit blocks of its channel, decides each 30-bit word from the
// frequency-locked and the phase-locked demodulator, checks the words' parity, hands complete
// subframes to the position engine and gives the measurement manager the satellite's time of
// week. While it searches it keeps the recent bits of each demodulator; once synchronised it
// follows the grid word by word and keeps soft decisions of the ephemeris subframes.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"
#include "TpUtlPatchBase.h"

class TpMeFrameAidMgr;
struct TpMeDataBits;

// Told of every decided word whether either demodulator's word passed its parity.
class TpMeFrameListener {
public:
    virtual ~TpMeFrameListener() = default;
    virtual void OnParity(uint32_t /*failed*/, uint32_t /*total*/) { }
};

// The receiver's own idea of GPS time, against which a synchronised frame's time of week is
// checked until it has been confirmed often enough.
class TpMeFrameClock {
public:
    virtual ~TpMeFrameClock() = default;
    // GPS time of week (s) at the chip millisecond time lms, and its uncertainty (s); false
    // when the receiver has no GPS time.
    [[nodiscard]] virtual bool GetFrameClock(double* towS, uint32_t* lms, double* uncS) = 0;
};

// Predicted navigation words of a satellite (30-bit words 600 ms apart from the start time).
struct TpMeNavWordAid {
    static constexpr int kMax = 24;
    uint16_t count = 0;
    uint32_t startMs = 0;
    uint32_t words[kMax] = {};
};

// TLM and HOW words of two consecutive subframes taken from an assistance record.
class TpMeTlmHowStore : public TpUtlPatchBase {
public:
    TpMeTlmHowStore() { Clear(); }
    virtual void Clear();
    // Pair 0 or 1; the TLM masked to 30 bits, the HOW shifted left by 2.
    virtual void Set(int pair, uint32_t tlm, uint32_t how);
    [[nodiscard]] virtual bool Get(int pair, uint32_t* tlm, uint32_t* how) const;
    virtual void FromAidRecord(const TpMeNavWordAid& aid);
    [[nodiscard]] virtual int SetBits(uint32_t a, uint32_t b) const;
    [[nodiscard]] virtual int Runs(uint32_t a, uint32_t b) const;
    [[nodiscard]] virtual int Transitions(uint32_t a, uint32_t b) const;
    virtual double Agreement(
        const uint32_t x[2], const uint32_t y[2], const uint32_t mask[2]) const;

    uint8_t Flags() const { return m_flags; }
    uint32_t EpochMs() const { return m_epochMs; }

private:
    uint8_t m_flags = 0;
    uint32_t m_epochMs = 0;
    uint32_t m_words[4] = {};
};

// The time-of-week answer of a synchronised frame.
struct TpMeFrameTow {
    uint16_t svId = 0;
    uint32_t subframeEpoch = 0; // epoch count at the end of the current subframe
    uint32_t towS = 0;
    uint32_t confirmEpoch = 0;
};

class TpMeFrameMgr : public TpUtlPatchBase {
public:
    enum State : uint8_t { SEARCH = 0, SYNCED = 1 };
    static constexpr uint32_t kNotAvailable = 0x4BADC0DE;
    static constexpr uint32_t kFailed = 0x8BADC0DE;
    static constexpr const char* kModule = "tpme_framemgr";

    TpMeFrameMgr(uint8_t svId, TpMeFrameAidMgr* aid, TpMeFrameClock* clock,
        TpMeFrameListener* listener, uint8_t relaxed, class TpMePeLink* sink = nullptr);
    // A searching frame leaves the frame aid manager's count of searchers.
    ~TpMeFrameMgr() override;
    TpMeFrameMgr(const TpMeFrameMgr&) = delete;
    TpMeFrameMgr& operator=(const TpMeFrameMgr&) = delete;

    virtual void Update(const TpMeDataBits& block);
    // 0 not synchronised, 1 synchronised, 2 synchronised and confirmed.
    [[nodiscard]] virtual int GetTowMeas(TpMeFrameTow* out);
    virtual uint16_t GetSvId() const { return m_svId; }
    virtual void SetAidRecord(const TpMeNavWordAid& aid);
    [[nodiscard]] static bool IsValidWord(uint32_t word);
    virtual void SetState(State state);
    static uint32_t FixPolarity(uint32_t word);
    [[nodiscard]] static bool CheckLastBits(
        uint32_t word, int index, uint32_t previous, bool previousGood);
    [[nodiscard]] static bool IsTlm(uint32_t word);
    [[nodiscard]] static bool DecodeHow(uint32_t word, uint32_t* count);
    [[nodiscard]] static bool CheckParity(uint32_t window);
    // The HOW of a subframe rebuilt from its count, alert and anti-spoof bits, subframe id and
    // the previous word's last two bits, with d23, d24 solved so that D29 = D30 = 0.
    static uint32_t BuildHow(uint32_t count, uint32_t alertAs, uint32_t prevLast2);
    static uint32_t BitsToMs(uint32_t bits) { return bits * 20; }
    static uint32_t MsToBits(uint32_t ms) { return ms / 20; }

    State GetState() const { return static_cast<State>(m_state); }
    [[nodiscard]] bool IsConfirmed() const { return m_state == SYNCED && m_sync.confirmed != 0; }
    uint32_t Count() const { return m_sync.count; }
    const TpMeTlmHowStore& TlmHowStore() const { return m_tlmHow; }

private:
    static constexpr int kStoreBits = 320;
    static constexpr int kRingBits = 192;

    struct BitStore {
        uint32_t bits[kStoreBits / 32];
        uint32_t known[kStoreBits / 32];
        uint16_t count;
        uint8_t hasEnd;
        uint32_t endEpoch;
        void Clear();
        void Push(int bit, bool isKnown);
        [[nodiscard]] int Bit(int i) const;
        [[nodiscard]] bool Known(int i) const;
    };
    struct Ring {
        uint32_t tag[kRingBits];
        uint8_t bits[kRingBits]; // bit 0: the bit, bit 1: strong
    };
    struct SearchRecord {
        int64_t tlmBoundary;
        int64_t howBoundary;
        uint32_t howCount;
        BitStore store[2]; // frequency-locked, phase-locked
    };
    struct SyncRecord {
        uint8_t confirmed;
        uint8_t words;
        uint8_t confirmCount;
        uint8_t confirmPending;
        uint8_t tlmLife;
        uint8_t howLife;
        uint8_t pendingDemod; // 0xFF: none
        uint32_t pendingEnd;
        uint32_t syncTimeS;
        uint32_t count;
        int64_t subframeEnd;
        int64_t sysTimeMs;
        uint32_t confirmEpoch;
        uint32_t lastEnd;
        int64_t nextWordEnd;
        uint32_t lastTlm;
        uint32_t lastHow;
        double timeOffsetS; // block end time minus its end epoch
        uint32_t buffer[10];
        Ring ring[2];
    };

    void Search(const TpMeDataBits& block);
    void Synced(const TpMeDataBits& block);
    void ProcessWords(int64_t limit);
    void AddBestWord(int64_t epoch, uint32_t fll, uint32_t fllRecv, uint32_t fllStrong,
        uint32_t pll, uint32_t pllRecv, uint32_t pllStrong);
    uint32_t CombineSoftWord(int s, int i, uint32_t previous, bool previousGood, uint32_t fll,
        uint32_t fllRecv, uint32_t fllStrong, uint32_t pll, uint32_t pllRecv, uint32_t pllStrong);
    [[nodiscard]] bool SendSubFrame();
    void LogSubframe(const TpMeGpsSubframeBlock& block) const;
    void ClearSoftStore();
    void EnterSync(const TpMeDataBits& block, uint32_t count, uint32_t bitsFromStart);
    [[nodiscard]] bool IsGps() const { return m_svId >= 1 && m_svId <= 32; }

    uint8_t m_svId;
    uint8_t m_state = SEARCH;
    uint8_t m_relaxed;
    SearchRecord m_search{};
    SyncRecord m_sync{};
    TpMeFrameAidMgr* m_aid;
    TpMeFrameClock* m_clock;
    TpMeFrameListener* m_listener;
    TpMePeLink* m_sink;
    TpMeTlmHowStore m_tlmHow;
    // Soft decisions of subframes 1..3, words 3..10.
    uint32_t m_iod = 0xFFFF;
    uint32_t m_iodPending = 0xFFFF;
    int8_t m_soft[3][8][31] = {};
    uint32_t m_lastWord[3][8] = {};
};
