// The one engine of the client's API (private to the library): its configuration, managers,
// connection engine, position slots and reference location, and what it does with the GPS
// fixes, cell reports and WLAN scans the daemon hands in.
#ifndef TP_LBS_ENGINE_H
#define TP_LBS_ENGINE_H

#include <memory>
#include <vector>

#include "LbsConfig.h"
#include "LbsPosSolver.h"
#include "LbsSession.h"
#include "TpLbs.h"

struct TPLBSEngine {
    uint32_t magic = 0xC0DADDED;
    LbsConfig config;
    std::unique_ptr<LbsConStateMachine> con;
    std::unique_ptr<LbsRilMgr> cells;
    std::unique_ptr<LbsWlanMgr> wlans;
    std::vector<uint8_t> cellsDownloaded, cellsLearned, wlansDownloaded, wlansLearned;
    TpLbsAssistSink assist;
    // Slots of the GPS, cell and WLAN sources (the GPS one in use from the start).
    LbsPositionSources sources = InUseGps();
    // The application's periodic session (cleared: no application).
    LbsPeriodicSession session;
    uint16_t gpsWeek = 0;
    uint32_t gpsTowMs = 0;
    double gpsSpeed = 0; // m/s
    LbsLocation reference;
    uint32_t referenceTime = 0;
    bool allWlansUnknown = false, allCellsUnknown = false;
    LbsPosSolver solver;
    void (*syncDone)(int) = nullptr;
    bool destroyed = false;

    static LbsPositionSources InUseGps()
    {
        LbsPositionSources s;
        s.gps.inUse = 1;
        return s;
    }

    bool ReferenceFresh() const;
    bool GpsFresh() const;
    void OnNotifyFromGps(const TpLbsGpsFix& fix);
    void OnNotifyFromRil(const TpLbsRilData& data);
    // Every cell of a report learned at the fresh GPS fix: the serving cell, the GSM
    // neighbours, the measured WCDMA cells.
    void LearnCells(const LbsCellMeasurements& m);
    void OnNotifyFromWlan(const TpLbsWlanData& data);
    // The neighbour databases' refresh after every new position, after the choice (LbsMode 2)
    // between the phone's and the server's positioning.
    void CheckPositioning();
    void ChoosePositioning();
    // A position computed here (source 2 cells, 3 WLAN): offered to its slot and handed to the
    // position engine as a reference location; whether the slot took it.
    bool StoreComputedPosition(const LbsPosition& position, int source);
    // A reference location (computed here or the server's) into the position engine: first,
    // while LbsMode is not 0, as its external location, then as its assisted position.
    void DeliverLocation(uint32_t stamp_ms, const LbsLocation& location) const;
    // An application's periodic-location request: the session with its limits, the sources
    // marked for it and the periodic cell and WLAN reports asked for.
    void StartPeriodicSession(
        uint32_t max_age_ms, int32_t accuracy_m, const LbsAppCallbacks* app, void* user);
    // The end of the periodic work: the session cleared and the periodic reports stopped.
    void StopSessions();
};

#endif
