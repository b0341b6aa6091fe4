// Scripted neighbours of the GPS time manager: a UTC model, measured satellites with decoded
// times, range aids, and a record of every time notification and initial-Doppler verdict.
#pragma once

#include <map>
#include <vector>

#include "TpPeTimeLinks.h"

class FakeTimeLinks : public TpPeTimeLinks {
public:
    struct Notice {
        uint32_t refLms;
        uint32_t rtcLow;
        uint16_t rtcHigh;
        uint8_t unitId;
        bool notUsable;
    };

    bool hasUtcModel = false;
    int32_t utcSeconds = 0;
    std::map<uint16_t, double> decodedTimes; // measured satellites (id order) and their times
    std::vector<uint16_t> undecoded;         // measured but without a decoded time
    std::map<uint16_t, double> aidTravelS;
    std::vector<Notice> notices;
    std::vector<bool> dopplerVerdicts;

    void NotifyMeTime(
        uint32_t refLms, uint32_t rtcLow, uint16_t rtcHigh, uint8_t unitId, bool notUsable) override
    {
        notices.push_back({refLms, rtcLow, rtcHigh, unitId, notUsable});
    }
    bool GetUtcOffset(const TpGpsTime&, int32_t* seconds) override
    {
        if (hasUtcModel)
            *seconds = utcSeconds;
        return hasUtcModel;
    }
    bool GetAidTravelTime(uint16_t svId, double* seconds) override
    {
        auto it = aidTravelS.find(svId);
        if (it == aidTravelS.end())
            return false;
        *seconds = it->second;
        return true;
    }
    uint8_t GetMeasuredSvIds(uint16_t* ids, uint8_t max) override
    {
        std::map<uint16_t, bool> all;
        for (const auto& [id, t] : decodedTimes)
            all[id] = true;
        for (uint16_t id : undecoded)
            all[id] = true;
        uint8_t n = 0;
        for (const auto& [id, unused] : all) {
            if (n < max)
                ids[n++] = id;
        }
        return n;
    }
    bool GetDecodedTime(uint16_t svId, double* seconds) override
    {
        auto it = decodedTimes.find(svId);
        if (it == decodedTimes.end())
            return false;
        *seconds = it->second;
        return true;
    }
    void SetInitialDopplersValid(bool valid) override { dopplerVerdicts.push_back(valid); }
};
