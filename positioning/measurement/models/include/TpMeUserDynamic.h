// User dynamics classifier: the platform's declared user dynamic limits (maximum speed and
// acceleration) become one of four motion classes, debounced, and three status bytes that
// steer acquisition (recent motion, the speed hysteresis that excludes the long searches,
// recent driving). Updated once per measurement epoch.
#pragma once

#include <cstdint>

// Where the classifier reads the chip time and the declared limits (the measurement manager).
class TpMeUserDynamicSource {
public:
    virtual ~TpMeUserDynamicSource() = default;
    virtual uint32_t CurrentLms() const = 0;
    virtual uint16_t DeclaredSpeed() const = 0; // m/s; 0 until declared
    virtual float DeclaredAccel() const = 0;    // m/s^2
};

class TpMeUserDynamicListener {
public:
    virtual ~TpMeUserDynamicListener() = default;
    virtual void OnUserDynamicChange(int a, int b) = 0;
};

enum : uint32_t {
    TP_UD_STATIONARY = 0,
    TP_UD_DRIVING = 1,
    TP_UD_TRAIN = 2,
    TP_UD_FLYING = 3,
    TP_UD_NONE = 4,
};

// The three status bytes, copied as one record by their readers.
struct TpMeUserDynamicStatus {
    uint8_t recentMotion = 0;    // a moving class within the last 180 s
    uint8_t excludeMacqLacq = 0; // speed hysteresis
    uint8_t recentDriving = 0;   // driving within the last 180 s
};

class TpMeUserDynamic {
public:
    static constexpr uint32_t kNever = 0xFFFFFFFFu;

    explicit TpMeUserDynamic(const TpMeUserDynamicSource* source);
    virtual ~TpMeUserDynamic() = default;

    void TpMeUserDynamicUpdate();
    static const char* StateName(uint32_t state);

    void SetListener(TpMeUserDynamicListener* listener) { m_listener = listener; }
    uint32_t State() const { return m_state; }
    const TpMeUserDynamicStatus& Status() const { return m_status; }
    [[nodiscard]] bool IsCalm() const { return m_calm != 0; }
    [[nodiscard]] bool IsSettled() const { return m_settled != 0; }

private:
    void UpdateTimeStamps();

    uint32_t m_state = TP_UD_STATIONARY;
    TpMeUserDynamicStatus m_status;
    uint8_t m_calm = 0;
    uint8_t m_settled = 1;
    uint16_t m_notCalmCount = 0;
    uint32_t m_last[4] = {kNever, kNever, kNever, kNever}; // per class
    uint8_t m_debounce = 0;
    uint32_t m_prevCandidate = TP_UD_NONE;
    const TpMeUserDynamicSource* m_source;
    TpMeUserDynamicListener* m_listener = nullptr;
};
