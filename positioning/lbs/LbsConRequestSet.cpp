// The request set: what a request carries, what a response or acknowledgement changes, and how
// an exchange ends.
#include "LbsConRequestSet.h"

#include <cmath>

#include "LbsConversions.h"
#include "LbsGeo.h"
#include "LbsLog.h"
#include "LbsTree.h"
#include "LbsPlatform.h"

namespace {

constexpr auto set = LbsTreeSet;
constexpr auto value_at = LbsTreeValue;

using zjx::asn1::ValueTree;

} // namespace

bool LbsLocationToLbs1(const LbsLocation& location, ValueTree& tree, int position)
{
    bool ok
        = set(tree, position, "latitude", Lbs1StepsInRange(Lbs1LatitudeSteps(location.latitude)))
        && set(
            tree, position, "longitude", Lbs1StepsInRange(Lbs1LongitudeSteps(location.longitude)));
    if (ok && (location.flags & kLbsLocAltitude))
        ok = set(tree, position, "altitude", location.altitude);
    if (ok && (location.flags & kLbsLocRadius))
        ok = set(tree, position, "uncertainty", LbsUncertaintyCode(location.radius));
    return ok;
}

char LbsConRequestSet::Letter(int state)
{
    switch (state) {
    case kLbsReqIdle:
        return 'I';
    case kLbsReqAsked:
        return 'A';
    case kLbsReqSent:
        return 'S';
    default:
        return 'x';
    }
}

void LbsConRequestSet::LogStates() const
{
    LbsLog(3, "LbsConEngine requests: RT=%c, RL=%c, NM=%c, PQY=%c, NC=%c, NW=%c, UC=%c, UW=%c",
        Letter(state_[RT]), Letter(state_[RL]), Letter(state_[NM]), Letter(state_[PQY]),
        Letter(state_[NC]), Letter(state_[NW]), Letter(state_[UC]), Letter(state_[UW]));
}

void LbsConRequestSet::Mark(Item item)
{
    if (item >= 0 && item < kItems && state_[item] == kLbsReqIdle)
        state_[item] = kLbsReqAsked;
}

void LbsConRequestSet::MarkPqy(int format, int duration)
{
    format_ = format;
    duration_ = duration;
    Mark(PQY);
}

void LbsConRequestSet::MarkReferenceLocation(const LbsConEngine& engine)
{
    if (engine.cells || engine.wlans)
        Mark(RL);
}

void LbsConRequestSet::MarkNeighbourCells(uint32_t size)
{
    if (size == 0)
        return;
    cellDbSize_ = size;
    Mark(NC);
}

void LbsConRequestSet::MarkNeighbourWlans(uint32_t size)
{
    if (size == 0)
        return;
    wlanDbSize_ = size;
    Mark(NW);
}

void LbsConRequestSet::CheckCellUpload(const LbsConEngine& engine)
{
    if (state_[UC] == kLbsReqIdle && engine.cells && engine.cells->CountWaiting() >= 1)
        state_[UC] = kLbsReqAsked;
}

void LbsConRequestSet::CheckWlanUpload(const LbsConEngine& engine)
{
    if (state_[UW] == kLbsReqIdle && engine.wlans && engine.wlans->learned().UnsentCount() >= 1)
        state_[UW] = kLbsReqAsked;
}

bool LbsConRequestSet::IsIdle() const
{
    LogStates();
    for (int s : state_)
        if (s != kLbsReqIdle)
            return false;
    return true;
}

bool LbsConRequestSet::HasAsked() const
{
    LogStates();
    for (Item i : {RT, RL, NM, PQY, NC, NW})
        if (state_[i] == kLbsReqAsked)
            return true;
    return false;
}

Lbs1UploadSources LbsUploadSourcesOf(const LbsConEngine& engine)
{
    Lbs1UploadSources uploads;
    if (engine.cells) {
        uploads.cells.owner = engine.cells;
        uploads.cells.count = [](void* o) { return static_cast<LbsRilMgr*>(o)->PreparedCount(); };
        uploads.cells.element = [](void* o, int index, ValueTree& t, int parent) {
            return static_cast<LbsRilMgr*>(o)->UploadElement(index, t, parent);
        };
    }
    if (engine.wlans) {
        uploads.wlans.owner = engine.wlans;
        uploads.wlans.count = [](void* o) { return static_cast<LbsWlanMgr*>(o)->PreparedCount(); };
        uploads.wlans.element = [](void* o, int index, ValueTree& t, int parent) {
            return static_cast<LbsWlanMgr*>(o)->UploadElement(index, t, parent);
        };
    }
    return uploads;
}

bool LbsConRequestSet::MeasurementAvailable(const LbsConEngine& engine) const
{
    return (engine.cells && engine.cells->HasRecentCell())
        || (engine.wlans && engine.wlans->HasRecentScan());
}

bool LbsConRequestSet::PositionSource(const LbsConEngine& engine) const
{
    LbsLocation l;
    if (engine.recentPosition && engine.recentPosition(engine.owner, &l))
        return true;
    return MeasurementAvailable(engine);
}

bool LbsConRequestSet::CanRequestNow(const LbsConEngine& engine) const
{
    LogStates();
    return state_[RT] == kLbsReqAsked
        || (state_[RL] == kLbsReqAsked && MeasurementAvailable(engine))
        || state_[NM] == kLbsReqAsked || state_[PQY] == kLbsReqAsked
        || (state_[NC] == kLbsReqAsked && PositionSource(engine))
        || (state_[NW] == kLbsReqAsked && PositionSource(engine));
}

void LbsConRequestSet::RequestCells(LbsConEngine& engine, ValueTree& tree, int req)
{
    LbsLog(3, "requestCells: lastSyncTime=%d now=%d", static_cast<int>(engine.lastSyncTime),
        static_cast<int>(LbsOsGetMsTime()));
    if (engine.cells && engine.cells->HasRecentCell()) {
        const LbsRilCell& c = engine.cells->serving();
        engine.servingCopy = c;
        LbsLog(3, "msLBSADREQ.referenceLocationRequested = 1");
        set(tree, req, "referenceLocationRequested", 1);
        if (c.kind == kLbsCellWcdma) {
            const int info = tree.make(req, "cellInfo.wcdmaCell");
            set(tree, info, "refMCC", c.mcc);
            set(tree, info, "refMNC", c.mnc);
            set(tree, info, "refUC", static_cast<int32_t>(c.ucid & 0x0fffffff));
            if (c.uarfcn != 0xffff)
                set(tree, info, "frequencyInfo.modeSpecificInfo.fdd.uarfcn-DL", c.uarfcn);
            if (c.presence & 2)
                set(tree, info, "primaryScramblingCode", c.psc);
            const LbsCellMeasurements* m = engine.cells->RecentMeasurements();
            const int n = m != nullptr ? WcdmaMeasurementsToLbs1(*m, tree, info) : 0;
            if (n > 0)
                LbsLog(3, "upload WCDMA measurement %d", n);
        } else {
            // Any kind but WCDMA goes out as GSM.
            const int info = tree.make(req, "cellInfo.gsmCell");
            set(tree, info, "refMCC", c.mcc);
            set(tree, info, "refMNC", c.mnc);
            set(tree, info, "refLAC", c.lac);
            set(tree, info, "refCI", c.ci);
            const LbsCellMeasurements* m = engine.cells->RecentMeasurements();
            const int n = m != nullptr ? GsmMeasurementsToLbs1(*m, tree, info) : 0;
            if (n > 0)
                LbsLog(3, "upload GSM measurement %d", n);
        }
    }
    if (engine.wlans && engine.wlans->HasRecentScan()) {
        const LbsWlanScan& scan = engine.wlans->last_scan();
        const uint32_t n = scan.count < kLbsWlanScanEntries ? scan.count : kLbsWlanScanEntries;
        if (n > 0 && tree.find(req, "neighborsCellsRequest.wlanMeasurements") < 0) {
            const int list = tree.make(req, "neighborsCellsRequest.wlanMeasurements");
            if (WlanListToLbs1(scan, tree, list)) {
                set(tree, req, "referenceLocationRequested", 1);
                LbsLog(3, "msLBSADREQ.referenceLocationRequested = 1");
                LbsLog(3, "upload WLAN measurement %d", static_cast<int>(n));
            } else {
                tree.remove(list); // logged by the list's builder
            }
        }
    }
}

void LbsConRequestSet::AttachPosition(LbsConEngine& engine, ValueTree& tree, int neighbours)
{
    LbsLocation l;
    if (!engine.recentPosition || !engine.recentPosition(engine.owner, &l))
        return;
    engine.positionCopy = l;
    const int pos = tree.make(neighbours, "position");
    if (pos >= 0)
        LbsLocationToLbs1(l, tree, pos);
}

bool LbsConRequestSet::CellUpload(LbsConEngine& engine, ValueTree& tree, int req)
{
    if (state_[UC] != kLbsReqAsked || !engine.cells)
        return true;
    LbsLog(3, "msLBSADREQ.neighborsCellsRequest.m.cellArrayPresent = 1");
    // More than the message's list takes waits for the next upload.
    engine.cells->PrepareUpload(kLbsCellUploadMax);
    // The records themselves are given to the encoder one by one (LbsConTransport).
    const int list = tree.make(req, "neighborsCellsRequest.cellArray");
    if (list < 0)
        return false;
    if (engine.cells->PreparedCount() == 0)
        tree.remove(list); // nothing waiting after all: an empty list cannot go out
    state_[UC] = kLbsReqSent;
    return true;
}

bool LbsConRequestSet::WlanUpload(LbsConEngine& engine, ValueTree& tree, int req, int limit)
{
    if (state_[UW] != kLbsReqAsked || !engine.wlans)
        return true;
    const int w = static_cast<int>(engine.wlans->learned().UnsentCount());
    int count = w;
    allSent_ = 1;
    if (limit >= 0 && limit < w) {
        count = limit;
        allSent_ = 0;
    }
    if (count == 0)
        return true;
    LbsLog(3, "msLBSADREQ.neighborsCellsRequest.m.wlanArrayPresent = 1");
    engine.wlans->PrepareUpload(count);
    const int list = tree.make(req, "neighborsCellsRequest.wlanArray");
    if (list < 0)
        return false;
    if (engine.wlans->PreparedCount() == 0)
        tree.remove(list);
    state_[UW] = kLbsReqSent;
    return true;
}

int LbsConRequestSet::BuildMessage(int kind, LbsConEngine& engine, ValueTree& tree, int body)
{
    if (kind != 2 && kind != 3)
        return 0;
    const int req = tree.make(body, "msLBSADREQ");
    if (req < 0 || !set(tree, req, "referenceLocationRequested", 0)
        || !set(tree, req, "referenceTimeRequested", 0))
        return 0;
    if (kind == 3)
        return CellUpload(engine, tree, req) && WlanUpload(engine, tree, req, -1) ? 1 : 0;
    if (state_[RT] == kLbsReqAsked) {
        set(tree, req, "referenceTimeRequested", 1);
        LbsLog(3, "msLBSADREQ.referenceTimeRequested = 1");
        state_[RT] = kLbsReqSent;
    }
    if (state_[RL] == kLbsReqAsked)
        state_[RL] = MeasurementAvailable(engine) ? kLbsReqSent : kLbsReqIdle;
    RequestCells(engine, tree, req);
    if (state_[NM] == kLbsReqAsked) {
        LbsLog(3, "msLBSADREQ.m.navigationModelRequestPresent = 1");
        const int nm = tree.make(req, "navigationModelRequest");
        set(tree, nm, "satSelection", 1); // all
        for (const char* f : {"navModelData.gpsWeek", "navModelData.gpsToe", "navModelData.nSAT",
                 "navModelData.toeLimit"})
            set(tree, nm, f, 0);
        state_[NM] = kLbsReqSent;
    }
    if (state_[PQY] == kLbsReqAsked) {
        LbsLog(3, "msLBSADREQ.m.pqyRequestPresent = 1");
        set(tree, req, "pqyRequest.format", format_);
        set(tree, req, "pqyRequest.duration", duration_);
        state_[PQY] = kLbsReqSent;
    }
    if (state_[NC] == kLbsReqAsked && PositionSource(engine)) {
        LbsLog(3, "msLBSADREQ.m.neighborsCellsRequestPresent = 1 (Cell DB size=%d)",
            static_cast<int>(cellDbSize_));
        set(tree, req, "neighborsCellsRequest.memoryCells", static_cast<int32_t>(cellDbSize_));
        AttachPosition(engine, tree, tree.make(req, "neighborsCellsRequest"));
        if (engine.cells)
            engine.cells->SetReplaceOnDownload();
        state_[NC] = kLbsReqSent;
    }
    if (state_[NW] == kLbsReqAsked && PositionSource(engine)) {
        LbsLog(3, "msLBSADREQ.m.neighborsCellsRequestPresent = 1 (WLAN DB size=%d)",
            static_cast<int>(wlanDbSize_));
        set(tree, req, "neighborsCellsRequest.memoryWlans", static_cast<int32_t>(wlanDbSize_));
        AttachPosition(engine, tree, tree.make(req, "neighborsCellsRequest"));
        if (engine.wlans)
            engine.wlans->SetReplaceOnDownload();
        state_[NW] = kLbsReqSent;
    }
    if (engine.cells && engine.cells->CountWaiting() < 50 && !CellUpload(engine, tree, req))
        return 0;
    if (engine.wlans && !WlanUpload(engine, tree, req, static_cast<int>(engine.wlanUploadLimit)))
        return 0;
    return 1;
}

int LbsConRequestSet::StorePqy(const ValueTree& tree, int data)
{
    if (value_at(tree, data, "pqyTotalFrames", 0) == 0) {
        LbsLog(1, "Error in PQY data!");
        return kLbsExchangeBadPqy;
    }
    if (!fileOpen_) {
        if (LbsOsNvsFileOpen(kLbsPqyFile, 0, kLbsFileWrite) != 1) {
            LbsLog(1, "PQY file can not be opened!");
            state_[PQY] = kLbsReqIdle;
            return 1;
        }
        fileOpen_ = 1;
    }
    const int frames = tree.find(data, "frames");
    for (int f = tree.first_child(frames); f >= 0; f = tree.next_sibling(f)) {
        if (value_at(tree, f, "pqyFrame", -1) != static_cast<int>(framesWritten_)) {
            LbsLog(1, "Error in PQY data!");
            return kLbsExchangeBadPqy;
        }
        const int bytes = tree.find(f, "frameData");
        const std::string& octets = bytes >= 0 ? tree.at(bytes).bytes : std::string();
        const int n = LbsOsNvsFileWrite(kLbsPqyFile, 0,
            reinterpret_cast<const uint8_t*>(octets.data()), static_cast<int>(octets.size()));
        if (n < static_cast<int>(octets.size())) {
            LbsLog(1, "Error writing to PQY file!");
            state_[PQY] = kLbsReqIdle;
            return 1;
        }
        ++framesWritten_;
    }
    state_[PQY] = kLbsReqIdle;
    return 1;
}

void LbsConRequestSet::OnResponse(LbsConEngine& engine, const ValueTree& tree, int response)
{
    const uint32_t now = LbsOsGetMsTime();
    const int rt = tree.find(response, "referenceTime");
    if (rt >= 0) {
        LbsLog(3, "LBSRESP: RT");
        const uint16_t week = static_cast<uint16_t>(value_at(tree, rt, "gpsWeek", 0));
        uint32_t tow = static_cast<uint32_t>(value_at(tree, rt, "gpsTowMs", 0));
        if (now != 0 && engine.sendTime != 0) {
            const uint32_t half = (now - engine.sendTime) / 2;
            tow += half;
            LbsLog(3, "RTRC: %d ms", static_cast<int>(half));
        }
        LbsLog(3, "Set RT: (%d, %d)", week, static_cast<int>(tow));
        if (engine.assistTime)
            engine.assistTime(engine.owner, week, tow);
        state_[RT] = kLbsReqIdle;
    }
    const int rl = tree.find(response, "referenceLocation");
    if (rl >= 0) {
        LbsLog(3, "LBSRESP: RL");
        const LbsLocation l = PositionToCompact(Lbs1ToPosition(tree, rl));
        LbsLog(3, "Set RL: server pos(%lf, %lf, %d) unc %d", l.latitude, l.longitude, l.altitude,
            static_cast<int>(l.radius));
        if (engine.assistLocation)
            engine.assistLocation(engine.owner, now, l);
        if (engine.offerPosition)
            engine.offerPosition(engine.owner, l);
        state_[RL] = kLbsReqIdle;
    }
    const int nm = tree.find(response, "navigationModel");
    if (nm >= 0) {
        LbsLog(3, "LBSRESP: navigation model");
        const int list = tree.find(nm, "navModelList");
        const int count = list >= 0 ? tree.child_count(list) : 0;
        if (count > 0) {
            LbsLog(3, "Set EPH: (%d)", count);
            for (int e = tree.first_child(list); e >= 0; e = tree.next_sibling(e)) {
                LbsLog(3, "%02d", value_at(tree, e, "satelliteID", 0) + 1);
                if (engine.assistEphemeris)
                    engine.assistEphemeris(engine.owner, tree, e);
            }
        }
        state_[NM] = kLbsReqIdle;
    }
    const int pqy = tree.find(response, "pqyData");
    if (pqy >= 0) {
        LbsLog(3, "LBSRESP: raw PQY");
        const int r = StorePqy(tree, pqy);
        if (r != 1)
            engine.status = r;
    }
    if (tree.find(response, "neighbours.cellSites") >= 0)
        LbsLog(3, "LBSRESP: cells");
    if (tree.find(response, "neighbours.wlanSites") >= 0)
        LbsLog(3, "LBSRESP: wlans");
    LogStates();
    if (engine.status != kLbsExchangeRunning)
        return;
    if (value_at(tree, response, "more", 0)) {
        LbsLog(3, "LBSRESP: more");
        return;
    }
    if (state_[UC] != kLbsReqSent && state_[UW] != kLbsReqSent)
        EndSession(0, engine);
}

void LbsConRequestSet::OnAck(LbsConEngine& engine)
{
    state_[UC] = kLbsReqIdle;
    if (engine.cells)
        engine.cells->FinishUpload(true);
    state_[UW] = allSent_ ? kLbsReqIdle : kLbsReqAsked;
    if (engine.wlans)
        engine.wlans->FinishUpload(true);
    EndSession(0, engine);
}

void LbsConRequestSet::EndSession(int result, LbsConEngine& engine)
{
    for (Item i : {RT, RL, NM})
        if (state_[i] == kLbsReqSent)
            state_[i] = kLbsReqIdle;
    state_[PQY] = kLbsReqIdle;
    framesWritten_ = 0;
    if (fileOpen_) {
        LbsOsNvsFileClose(kLbsPqyFile, 0);
        fileOpen_ = 0;
    }
    const uint32_t now = LbsOsGetMsTime();
    if (state_[NC] == kLbsReqSent) {
        state_[NC] = kLbsReqIdle;
        if (result == 0) {
            if (engine.cells)
                engine.cells->Save();
            engine.lastSyncTime = now;
        } else {
            if (engine.cells)
                engine.cells->ClearReplaceOnDownload();
            engine.lastSyncTime = 0;
        }
    }
    if (state_[NW] == kLbsReqSent) {
        state_[NW] = kLbsReqIdle;
        if (result == 0) {
            if (engine.wlans)
                engine.wlans->Save();
            engine.lastSyncTime = now;
        } else {
            if (engine.wlans)
                engine.wlans->ClearReplaceOnDownload();
            engine.lastSyncTime = 0;
        }
    }
    if (state_[UC] == kLbsReqSent) {
        state_[UC] = kLbsReqIdle;
        if (result != 0 && engine.cells)
            engine.cells->FinishUpload(false);
    }
    if (state_[UW] == kLbsReqSent) {
        state_[UW] = kLbsReqIdle;
        if (result != 0 && engine.wlans)
            engine.wlans->FinishUpload(false);
    }
    engine.status = kLbsExchangeDone;
}
