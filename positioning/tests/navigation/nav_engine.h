// A whole position engine for the navigation tests: loaded through its API with the inert chip
// and the navigation maker installed, its GPS time set to a week and time of week at a chip
// millisecond, and its assistance container at hand.
#pragma once

#include <cstdint>

#include "EngineTestClient.h"
#include "InertChip.h"
#include "TpEngineImplStd.h"
#include "TpPeAsstMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeNavEngine.h"
#include "TpPosEng.h"

struct NavEngine {
    EngineTestClient client;
    TpEngine* api = nullptr;
    TpPosEng* pe = nullptr;
    TpPeAsstMgr* asst = nullptr; // null when the engine could not be loaded

    NavEngine(uint32_t lms, uint16_t week, uint32_t towMs)
    {
        InstallInertChip();
        TpNavInstall();
        EngineTestClient::current = &client;
        api = TpEngine::Create(EngineTestClient::Callbacks());
        if (api == nullptr)
            return;
        api->SetUserData(&client);
        api->SetLogCallback(EngineTestClient::Log);
        api->SetMicrosecondClock(EngineTestClient::ClockUs);
        TpAsstTime load;
        if (api->SetAsstTime(&load, 1000) != 1)
            return;
        pe = static_cast<TpEngineImplStd*>(api)->GetPosEng();
        if (pe == nullptr || pe->GetNavParts() == nullptr)
            return;
        pe->GetTimeMgr()->Reset();
        pe->GetTimeMgr()->InitializeWithGpsTime(lms, week, towMs, 10);
        asst = static_cast<TpPeNavEngine*>(pe->GetNavParts())->Orbits().Asst();
    }
    ~NavEngine()
    {
        if (api != nullptr)
            api->Destroy(nullptr);
        EngineTestClient::current = nullptr;
    }
    NavEngine(const NavEngine&) = delete;
    NavEngine& operator=(const NavEngine&) = delete;
};
