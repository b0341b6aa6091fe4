// The handlers of position requests: a periodic stream of fixes and a single fix. Every fix the
// filter (or an outside source) produces reaches each of them; each judges it with its own
// accuracy mask, decides when to hand it to its request's position and NMEA callbacks, and
// when its request is complete.
#pragma once

#include <cstdint>

#include "TpPeRqHdlr.h"

class TpPeManager;
class TpPeTimeManager;

class TpPeRqHdlrPeriodic : public TpPeRqHdlr {
public:
    TpPeRqHdlrPeriodic(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed,
        TpPeManager* posMgr);

    bool IsTimeoutNear(int32_t timeoutS, uint32_t elapsedMs, uint32_t extraMs) override;
    void SetFixStatus(const TpPe_FixStatus& fix) override;
    bool OutputNmea(
        uint32_t kind, const TpPe_FixStatus& fix, const char* text, uint16_t length) override;
    void Tick(uint32_t nowLms) override;
    void UpdateFix(const TpPe_FixStatus& fix, int flag) override;
    void Cleanup() override;
    bool IsDone() const override { return done_ != 0; }

    uint32_t GetFixCount() const { return fixCount_; }
    uint32_t GetValidFixCount() const { return validFixCount_; }
    uint32_t GetAcceptedCount() const { return acceptedCount_; }
    int32_t GetCurrentMask() const { return currentMask_; }
    uint32_t GetSinceReport() const { return sinceReport_; }
    bool IsReportDue() const;

private:
    int32_t ChooseMask(int flag);

    uint8_t nearLatch_ = 0;
    uint32_t sinceReport_ = 0;
    uint32_t sinceAccepted_ = 0;
    uint32_t fixCount_ = 0;
    uint32_t validFixCount_ = 0;
    uint32_t lastReport_;
    TpPeManager* posMgr_;
    int32_t currentMask_ = 0;
    int32_t timeoutAccuracy_ = 400;
    uint32_t acceptedCount_ = 0;
    uint32_t lastAccepted_;
    uint8_t reached50_ = 0;
    int32_t smartphoneAccuracy_ = 50;
};

class TpPeRqHdlrSingleShot : public TpPeRqHdlr {
public:
    TpPeRqHdlrSingleShot(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed,
        TpPeManager* posMgr, TpPeTimeManager* timeMgr);

    void SetFixStatus(const TpPe_FixStatus& fix) override;
    bool OutputNmea(
        uint32_t kind, const TpPe_FixStatus& fix, const char* text, uint16_t length) override;
    void UpdateFix(const TpPe_FixStatus& fix, int flag) override;
    void Cleanup() override;
    bool IsDone() const override { return done_ != 0; }

    bool IsAcceptable() const { return acceptable_ != 0; }
    int32_t GetCurrentMask() const { return currentMask_; }

private:
    int32_t ChooseMask(int flag, uint32_t elapsedMs);
    // An aged fix from the assisted position; false when one cannot be built.
    bool BuildAgedFix(TpPe_FixStatus* out);

    TpPeTimeManager* timeMgr_;
    uint8_t acceptable_ = 0;
    uint8_t answered_ = 0;
    TpPeManager* posMgr_;
    int32_t currentMask_ = 0;
    int32_t timeoutAccuracy_ = 400;
};
