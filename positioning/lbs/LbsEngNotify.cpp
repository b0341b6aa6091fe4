// What the engine does with its inputs: a GPS fix fills the GPS slot and is where cells and
// access points heard meanwhile are learned; cell reports set the serving cell and teach the
// cell database; WLAN scans teach the access-point learning and are kept for the next request;
// after each, the neighbour databases are refreshed when they are empty or the device moved
// away from where they were downloaded.
#include "LbsEngine.h"

#include "LbsConversions.h"

#include "LbsGeo.h"
#include "LbsLog.h"

namespace {

constexpr uint32_t kSlotLifetimeMs = 10000;

} // namespace

bool TPLBSEngine::ReferenceFresh() const
{
    return reference.valid
        && LbsOsGetMsTime() - referenceTime < static_cast<uint32_t>(config.MaxPositionTTL);
}

bool TPLBSEngine::GpsFresh() const
{
    const LbsPositionSource& g = sources.gps;
    return g.position.valid && LbsOsGetMsTime() - g.time < kSlotLifetimeMs;
}

void TPLBSEngine::OnNotifyFromGps(const TpLbsGpsFix& fix)
{
    LbsLog(3, "%-30s: OnNotifyFromGps()", "LbsEngStateIdle");
    (void)sources.gps.Set(fix.position);
    gpsWeek = fix.week;
    gpsTowMs = fix.tow_ms;
    gpsSpeed = fix.speed;
    CheckPositioning();
    const LbsLocation& p = fix.position;
    LbsLog(2, "GPS updated %d, valid %d, (%f,%f,%d,%d)", 1, p.valid, p.latitude, p.longitude,
        (p.flags & kLbsLocAltitude) ? p.altitude : 9999,
        (p.flags & kLbsLocRadius) ? static_cast<int>(p.radius) : 9999);
    // The application's session is told of the fix (or of a better source) on every fix.
    if (CheckUpdateSession(session, sources) == 0)
        LbsLog(2, "CheckPeriodicList: Invalid position for periodic session!!!");
    con->ReferenceLocationUpdated();
}

namespace {

// The measurements a radio report carries.
LbsCellMeasurements MeasurementsOf(const TpLbsRilData& data)
{
    LbsCellMeasurements m;
    m.servingPresent = data.servingCount > 0;
    m.serving = data.serving;
    m.nmrPresent = data.nmrPresent;
    m.nmrCount = data.nmrCount < kLbsNmrElements ? data.nmrCount : kLbsNmrElements;
    for (int i = 0; i < kLbsNmrElements; ++i)
        m.nmr[i] = data.nmr[i];
    m.mrlPresent = data.mrlPresent;
    m.mrlCount = data.mrlCount < kLbsMrlElements ? data.mrlCount : kLbsMrlElements;
    for (int i = 0; i < kLbsMrlElements; ++i)
        m.mrl[i] = data.mrl[i];
    return m;
}

} // namespace

void TPLBSEngine::LearnCells(const LbsCellMeasurements& m)
{
    const LbsLocation& g = sources.gps.position;
    auto learn = [&](LbsRilCell cell) {
        cell.latitude = g.latitude;
        cell.longitude = g.longitude;
        cell.has_altitude = (g.flags & kLbsLocAltitude) != 0;
        cell.altitude = g.altitude;
        cell.gps_week = gpsWeek;
        cell.tow_s = gpsTowMs / 1000;
        (void)cells->AddCell(cell); // another kind is logged and skipped
    };
    if (m.servingPresent)
        learn(m.serving);
    // The GSM neighbours (the count decides, not the presence flag): the first one is the
    // serving cell's radio when that is GSM, the others have no identity but their radio. An
    // entry past the GSM channels or codes names no cell and is not learned.
    for (int i = 0; i < m.nmrCount; ++i) {
        if (m.nmr[i].arfcn > 1023 || m.nmr[i].bsic > 63)
            continue; // no GSM radio: the learned record could not hold it
        LbsRilCell c;
        c.kind = kLbsCellGsm;
        if (i == 0 && m.servingPresent && m.serving.kind == kLbsCellGsm) {
            c.mcc = m.serving.mcc;
            c.mnc = m.serving.mnc;
            c.lac = m.serving.lac;
            c.ci = m.serving.ci;
        }
        c.presence = 3;
        c.arfcn = m.nmr[i].arfcn;
        c.bsic = m.nmr[i].bsic;
        c.has_level = m.nmr[i].rxLev >= 1 && m.nmr[i].rxLev <= 63;
        c.level = m.nmr[i].rxLev;
        learn(c);
    }
    // The measured FDD cells of every frequency whose cell list is there, on that frequency.
    for (int f = 0; f < m.mrlCount; ++f) {
        const LbsMrlElement& e = m.mrl[f];
        if ((e.flags & 4) == 0)
            continue;
        const int n = e.cellCount < kLbsMrlCells ? e.cellCount : kLbsMrlCells;
        for (int i = 0; i < n; ++i) {
            const LbsMrlCell& mc = e.cells[i];
            if (mc.mode != 1 || mc.psc > 511)
                continue; // another mode, or no scrambling code
            LbsRilCell c;
            c.kind = kLbsCellWcdma;
            c.presence = 2;
            c.psc = mc.psc;
            if (e.flags & 1)
                c.uarfcn = e.uarfcnDl;
            c.has_level = (mc.flags & 2) != 0 && mc.rscp <= 120;
            c.level = mc.rscp;
            learn(c);
        }
    }
}

void TPLBSEngine::OnNotifyFromRil(const TpLbsRilData& data)
{
    LbsLog(3, "%-30s: OnNotifyFromRil()", "LbsEngStateIdle");
    if (data.status < 0) {
        LbsLog(2, "TPLBSEngine::ProcessErrorRilResponse: error %d RIL type %d.", data.status,
            static_cast<int>(data.type));
    } else if (data.type <= 3) {
        const bool cell = data.servingCount > 0;
        const LbsCellMeasurements m = MeasurementsOf(data);
        if (cells && cell)
            (void)cells->SetCellId(data.serving); // a refused cell is logged by the manager
        if (cells)
            cells->StoreMeasurements(m);
        const bool recent = sources.ril.ComputedRecently();
        bool computed = false;
        if (cells && config.LbsMode != 0 && !recent) {
            sources.ril.computeTime = LbsOsGetMsTime();
            LbsPosition p;
            if (LbsCellPosition(solver, *cells, m, p, &allCellsUnknown) == 0) {
                (void)StoreComputedPosition(p, 2);
                computed = true;
            }
        }
        if (!computed)
            LbsLog(2, "RIL: NMR:Position NOT Computed. %d %d", recent ? 1 : 0, GpsFresh() ? 1 : 0);
        if (cells && GpsFresh())
            LearnCells(m);
    } else if (data.type != 5) {
        LbsLog(0, "RIL: Unexpected data type = %d", static_cast<int>(data.type));
    }
    con->RilUpdated();
}

void TPLBSEngine::OnNotifyFromWlan(const TpLbsWlanData& data)
{
    LbsLog(3, "%-30s: OnNotifyFromWlan()", "LbsEngStateIdle");
    if (data.status < 0)
        return;
    if (data.type != 0) {
        LbsLog(0, "WLAN: Unexpected data type = %d", static_cast<int>(data.type));
    } else if (wlans) {
        if (GpsFresh())
            wlans->LearnFromScan(CompactToPosition(sources.gps.position), data.scan);
        wlans->StoreScan(data.scan);
        if (config.LbsMode != 0) {
            const uint32_t now = LbsOsGetMsTime();
            LbsLog(2, "WLAN: ComputeUpdateWlanPosition ct %u lt %u dt %u sz = %d", now,
                sources.wlan.computeTime, now - sources.wlan.computeTime,
                static_cast<int>(data.scan.count));
            LbsPosition p;
            if (LbsWlanPositionFromScan(solver, *wlans, data.scan, p, &allWlansUnknown) == 0)
                (void)StoreComputedPosition(p, 3);
            else if (data.scan.count > 1)
                CheckPositioning();
            // The scan stays with the manager: the request that may follow still carries it.
            sources.wlan.computeTime = now;
        }
    }
    con->WlanUpdated();
}

// reach-kept: runs for an application's periodic session, which no application asks for
void TPLBSEngine::StartPeriodicSession(
    uint32_t max_age_ms, int32_t accuracy_m, const LbsAppCallbacks* app, void* user)
{
    session.Start(max_age_ms, accuracy_m, app, user);
    sources.gps.SetSessionFlag(1);
    sources.ril.SetSessionFlag(1);
    sources.wlan.SetSessionFlag(1);
    LbsLog(3, "TPLBSEngine::StartPeriodicSession");
    if (cells)
        cells->StartPeriodic();
    if (wlans)
        wlans->StartPeriodic();
}

void TPLBSEngine::StopSessions()
{
    if (cells)
        cells->StopPeriodic();
    if (wlans)
        wlans->StopPeriodic();
    LbsLog(3, "StopSessions");
    session.Clear();
    sources.gps.SetSessionFlag(0);
    sources.ril.SetSessionFlag(0);
    sources.wlan.SetSessionFlag(0);
}

bool TPLBSEngine::StoreComputedPosition(const LbsPosition& position, int source)
{
    LbsPositionSource& slot = source == 2 ? sources.ril : sources.wlan;
    const LbsLocation l = PositionToCompact(position);
    const bool stored = slot.Update(l) == 1;
    DeliverLocation(LbsOsGetMsTime(), l);
    if (stored)
        CheckPositioning();
    return stored;
}

void TPLBSEngine::DeliverLocation(uint32_t stamp_ms, const LbsLocation& location) const
{
    if (location.valid && config.LbsMode != 0 && assist.externalLocation)
        assist.externalLocation(assist.owner, location);
    if (assist.location)
        assist.location(assist.owner, stamp_ms, location);
}

void TPLBSEngine::ChoosePositioning()
{
    LbsWlanDownloadedDb& db = wlans->downloaded();
    const bool fresh = ReferenceFresh();
    const int32_t radius = static_cast<int32_t>(db.Range());
    // The reference locations are the server's, and its positions carry no speed.
    const double speed = 0;
    if (con->serverPositioning) {
        if (fresh && db.HasMemory()) {
            const bool out = radius == 0 || db.OutOfRange(reference.latitude, reference.longitude);
            if ((speed > 0 && radius / speed > 240) || (speed < 2.0 && out)) {
                LbsLog(7,
                    "Switching to CLIENT positioning: lastPosExists = %c, lastPos.speed = %f, "
                    "wlan->range() = %d",
                    'T', speed, static_cast<int>(radius));
                con->serverPositioning = false;
            }
        }
    } else if (&con->state() != &LbsConStateWaitForResponse::Instance()) {
        const bool small = radius >= 1 && radius <= 299;
        if (small || (fresh && speed != 0 && radius / speed < 60)) {
            LbsLog(7,
                "Switching to SERVER positioning: lastPosExists = %c, lastPos.speed = %f, "
                "wlan->range() = %d",
                fresh || !small ? 'T' : 'F', speed, static_cast<int>(radius));
            con->serverPositioning = true;
        }
    }
    if (con->serverPositioning)
        con->RequestReferenceLocation();
}

void TPLBSEngine::CheckPositioning()
{
    // LbsMode 2: the server places the device while the downloaded access points cover only a
    // small area around it.
    if (wlans && config.LbsMode == 2)
        ChoosePositioning();
    const uint32_t now = LbsOsGetMsTime();
    if (con->lastSyncTime != 0
        && now - con->lastSyncTime <= static_cast<uint32_t>(config.MinDbSyncDelay) * 1000u)
        return;
    const bool fresh = ReferenceFresh();
    const LbsLocation& checkpoint = con->positionCopy;
    const int32_t moved = LbsDistance(
        checkpoint.longitude, checkpoint.latitude, reference.longitude, reference.latitude);
    const bool far = !checkpoint.valid || moved > config.MinCheckpointDistance;
    if (cells && cells->downloaded().HasMemory()) {
        const bool ask = cells->downloaded().Count() == 0
            || (fresh ? far && cells->OutOfCellRange(reference.latitude, reference.longitude)
                      : allCellsUnknown);
        // A request already waiting for its exchange is not asked again: each ask in the ready
        // state opens a connection, and a fix comes every second.
        if (ask && con->requests.state(LbsConRequestSet::NC) == kLbsReqIdle)
            con->RequestCellNeighbors(cells->downloaded().Capacity());
    }
    if (!con->ServerPositioningActive() && wlans && wlans->downloaded().HasMemory()) {
        LbsWlanDownloadedDb& db = wlans->downloaded();
        bool ask = db.Count() == 0;
        if (!ask && fresh && (reference.flags & kLbsLocRadius)) {
            if (reference.radius > 300) {
                ask = allWlansUnknown;
            } else if (reference.radius <= 299 && far) {
                ask = db.OutOfRange(reference.latitude, reference.longitude);
            }
        } else if (!ask && !fresh) {
            ask = allWlansUnknown;
        }
        if (ask && con->requests.state(LbsConRequestSet::NW) == kLbsReqIdle)
            con->RequestWlanNeighbors(db.Capacity());
    }
}
