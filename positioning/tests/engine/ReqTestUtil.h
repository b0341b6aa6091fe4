// What the request tests share: a recorder of every request callback (status, NMEA, position,
// CNTIN, release) and factories that install it, plus a fix record to inject.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "nmea_test_util.h"
#include "TpPe_FixStatus.h"
#include "TpRequest.h"

struct ReqRecorder {
    std::vector<std::pair<TpRequest*, int32_t>> statuses;
    std::vector<std::pair<TpRequest*, std::string>> nmea;
    std::vector<std::pair<TpRequest*, TpPe_FixStatus>> positions;
    std::vector<std::pair<TpRequest*, int32_t>> cntin;
    std::vector<TpRequest*> releases;

    static ReqRecorder* current;

    static void OnStatus(TpRequest* r, int32_t s) { current->statuses.emplace_back(r, s); }
    static void OnNmea(TpRequest* r, const char* text, uint16_t length)
    {
        current->nmea.emplace_back(r, std::string(text, length));
    }
    static void OnPosition(TpRequest* r, const TpPe_FixStatus* fix)
    {
        current->positions.emplace_back(r, *fix);
    }
    static void OnCntin(TpRequest* r, int32_t status, double, double)
    {
        current->cntin.emplace_back(r, status);
    }
    static void OnRelease(TpRequest* r) { current->releases.push_back(r); }
    // Requests come from the heap: the engine's own pool holds only six.
    static void* Alloc(uint32_t size) { return std::malloc(size); }
    static void Dealloc(void* p) { std::free(p); }

    static TpRequest* Install(TpRequest* r)
    {
        r->SetNmeaCallback(OnNmea);
        r->SetPositionCallback(OnPosition);
        r->SetCntinCallback(OnCntin);
        r->SetReleaseCallback(OnRelease);
        return r;
    }
    static TpRequest* Periodic(uint32_t periodMs, int16_t timeoutS, int32_t accuracyM)
    {
        return Install(
            TpRequest::CreatePeriodic(periodMs, timeoutS, accuracyM, OnStatus, Alloc, Dealloc));
    }
    static TpRequest* SingleShot(int16_t timeoutS, int32_t accuracyM, uint16_t age = 0)
    {
        return Install(
            TpRequest::CreateSingleShot(timeoutS, accuracyM, age, OnStatus, Alloc, Dealloc));
    }
    static TpRequest* Cntin()
    {
        return Install(TpRequest::CreateQueryCntin(OnStatus, Alloc, Dealloc));
    }
    static TpRequest* Timer(uint32_t periodMs)
    {
        return Install(TpRequest::CreateTimer(1, periodMs, nullptr, OnStatus, Alloc, Dealloc));
    }
    static TpRequest* FactoryTest()
    {
        return Install(TpRequest::CreateFactoryTest(5, 255, 1, 0, 60, 1, OnStatus, Alloc, Dealloc));
    }

    std::vector<std::string> NmeaOf(TpRequest* r) const
    {
        std::vector<std::string> out;
        for (const auto& [request, text] : nmea) {
            if (request == r)
                out.push_back(text);
        }
        return out;
    }
    bool Released(TpRequest* r) const
    {
        for (TpRequest* x : releases) {
            if (x == r)
                return true;
        }
        return false;
    }
};

// A valid 3D fix at Munich with the given horizontal accuracy.
inline TpPe_FixStatus MakeFix(uint32_t lms, double accuracy)
{
    TpPe_FixStatus fix;
    fix.measTimeLms = lms;
    fix.positionValid = 1;
    fix.fixType = 3;
    fix.latitude = 48.1351;
    fix.longitude = 11.582;
    fix.altitude = 519.0;
    fix.height = 566.0;
    fix.estAccuracy = accuracy;
    fix.gpsTime.week = 2200;
    fix.gpsTime.towMs = 345600000 + lms;
    fix.gpsTime.uncertaintyUs = 10;
    fix.utc.year = 2022;
    fix.utc.month = 3;
    fix.utc.day = 10;
    fix.utc.hour = 12;
    fix.utc.minute = 30;
    fix.utc.second = 15;
    fix.usedSvCount = 6;
    fix.svCount = 0;
    fix.dop[0] = 1.2;
    fix.dop[1] = 1.8;
    fix.dop[2] = 2.1;
    return fix;
}
