// The WLAN manager: look-ups over both databases, learned positions kept by their accuracy,
// upload marking, scans and their requests, received sites and the tiles behind them.
#include "LbsWlanMgr.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "LbsLog.h"
#include "LbsPlatform.h"

namespace {

// The radius in metres of an uncertainty code, truncated; 255 (none) is the largest.
int32_t code_metres(uint8_t code)
{
    const double m = 10.0 * (std::pow(1.1, code) - 1.0);
    return m >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(m);
}

int accuracy_of(const LbsPosition& p)
{
    return (p.flags & kLbsPosAccuracy) ? static_cast<int>(p.accuracy) : -1;
}

int compute_op(void* owner, const LbsWlanApRecord& record)
{
    return LbsComputeAndSaveWlanAp(*static_cast<LbsWlanMgr*>(owner), record);
}

} // namespace

LbsWlanMgr::LbsWlanMgr() { Reset(); }

void LbsWlanMgr::Reset()
{
    periodicScan = 0;
    downloadedDb.SetBuffer(nullptr, 0);
    downloadedDb.Clear();
    learnedDb.SetBuffer(nullptr, 0);
    learnedDb.Clear();
    lastScanTime = 0;
    LbsWlanPosAlgApi::InitTable(apTable);
    apTable.compute = nullptr;
    tileDb.Init();
    lastScan = LbsWlanScan{};
    wlanDataReq = nullptr;
    wlanDataOwner = nullptr;
    replace_on_download_ = false;
}

void LbsWlanMgr::Init(const LbsWlanCallbacks* callbacks, uint8_t* downloaded,
    size_t downloaded_size, uint8_t* learned, size_t learned_size,
    const LbsWlanApComputeOps* compute)
{
    wlanDataReq = callbacks ? callbacks->cbLbsWlanDataReq : nullptr;
    wlanDataOwner = callbacks ? callbacks->owner : nullptr;
    own_compute_.ComputeAndSaveWlanAp = compute_op;
    own_compute_.owner = this;
    apTable.compute = compute ? compute : &own_compute_;
    if (learned && learned_size > learnedDb.HeaderSize()) {
        learnedDb.SetBuffer(learned, learned_size);
        LbsLog(7, "Loading WLAN Learned DB");
        if (learnedDb.Load(0) != 0) {
            LbsLog(7, "DB load failed");
            learnedDb.Clear();
        }
    } else {
        LbsLog(3, "learnedWlans disabled\n");
    }
    if (downloaded && downloaded_size > downloadedDb.HeaderSize()) {
        downloadedDb.SetBuffer(downloaded, downloaded_size);
        if (tileDb.LoadMaster(&downloadedDb) != 0)
            downloadedDb.Clear();
    } else {
        LbsLog(3, "neighborWlans disabled\n");
    }
}

void LbsWlanMgr::Destroy()
{
    LbsWlanPosAlgApi::ComputeAll(apTable);
    Save();
    downloadedDb.SetBuffer(nullptr, 0);
    downloadedDb.Clear();
    learnedDb.SetBuffer(nullptr, 0);
    learnedDb.Clear();
}

void LbsWlanMgr::Save()
{
    if (learnedDb.Capacity() > 0) {
        static_cast<void>(learnedDb.Save(0)); // logged by the database; kept in memory
    }
    if (downloadedDb.Capacity() > 0)
        static_cast<void>(tileDb.SaveMaster());
}

bool LbsWlanMgr::FindAp(const uint8_t mac[kLbsMacSize], LbsWlanApInfo& info)
{
    if (downloadedDb.Capacity() > 0) {
        if (const uint8_t* site = downloadedDb.Find(mac)) {
            LbsWlanDownloadedHandle h;
            static_cast<void>(h.Bind(const_cast<uint8_t*>(site)));
            LbsWlanSiteToInfo(h, info);
            info.source = 0;
            return true;
        }
    }
    const int i = learnedDb.Find(mac);
    if (i < 0)
        return false;
    LbsWlanLearnedHandle h;
    static_cast<void>(h.Bind(learnedDb.RecordAt(i), i));
    LbsWlanLearnedToInfo(h, info);
    info.source = 1;
    return true;
}

bool LbsWlanMgr::HasRecentScan() const
{
    if (static_cast<int32_t>(lastScan.count) <= 0)
        return false;
    if (lastScanTime == 0)
        return true;
    return LbsOsGetMsTime() - lastScanTime < max_position_ttl_;
}

void LbsWlanMgr::StoreScan(const LbsWlanScan& scan)
{
    lastScan = scan;
    if (downloadedDb.Capacity() == 0 && static_cast<int32_t>(scan.count) >= 1 && lbs_mode_ == 2) {
        LbsLog(3, "server side WLAN pos req size=%d\n", static_cast<int>(scan.count));
        if (links_ && links_->onRequestReferenceLocation)
            links_->onRequestReferenceLocation(links_->owner);
    }
    lastScanTime = LbsOsGetMsTime();
}

void LbsWlanMgr::RequestData(int code)
{
    if (!wlanDataReq) {
        LbsLog(1, "cbLbsWlanDataReq is NULL\n");
        return;
    }
    LbsLog(6, "CB: cbLbsWlanDataReq(%d)", code);
    wlanDataReq(wlanDataOwner, code);
}

// reach-kept: runs for an application's periodic session, which no application asks for
void LbsWlanMgr::StartPeriodic()
{
    if (periodicScan == 1)
        return;
    periodicScan = 1;
    RequestData(kLbsWlanScanStart);
}

void LbsWlanMgr::StopPeriodic()
{
    if (periodicScan == 0)
        return;
    periodicScan = 0;
    RequestData(kLbsWlanScanStop);
}

int LbsWlanMgr::UpdateWlan(const LbsWlanApInfo& info)
{
    if (learnedDb.Capacity() == 0)
        return 0;
    const uint8_t* m = info.mac;
    const LbsPosition& p = info.position;
    LbsLog(7, "Upd/Add MAC(%02X:%02X:%02X:%02X:%02X:%02X) ", m[0], m[1], m[2], m[3], m[4], m[5]);
    LbsLog(7, "Pos(%lf, %lf, acc = %2d), rssi = %d) -> ", p.latitude, p.longitude, accuracy_of(p),
        info.rssi);
    const int i = learnedDb.Find(info.mac);
    if (i >= 0) {
        LbsWlanLearnedHandle h;
        static_cast<void>(h.Bind(learnedDb.RecordAt(i), i));
        LbsWlanApInfo stored;
        LbsWlanLearnedToInfo(h, stored);
        LbsLog(7, "Found Pos(%lf, %lf, acc = %2d), rssi = %d)  -> ", stored.position.latitude,
            stored.position.longitude, accuracy_of(stored.position), stored.rssi);
        const int32_t db_unc = code_metres(LbsWlanLearnedRecord::Read(h.record()).code);
        if ((p.flags & kLbsPosAccuracy) && static_cast<int32_t>(p.accuracy) < db_unc) {
            LbsLog(7, "Pos replace   (%lf, %lf, acc = %2d, rssi = %d) -> ", p.latitude, p.longitude,
                accuracy_of(p), info.rssi);
            LbsWlanInfoToLearned(info, h);
            learnedDb.MarkDirty();
        } else {
            LbsLog(2,
                "UpdateWlan::Do NOT Save MAC(%02X:%02X:%02X:%02X:%02X:%02X). DBUnc = %d < CompUnc "
                "%d\n",
                m[0], m[1], m[2], m[3], m[4], m[5], db_unc, accuracy_of(p));
        }
        return 0;
    }
    LbsLog(7, "Pos add       (%lf, %lf, acc = %2d, rssi = %d) -> ", p.latitude, p.longitude,
        accuracy_of(p), info.rssi);
    uint8_t scratch[kLbsWlanLearnedRecordSize] = {};
    LbsWlanLearnedHandle h(scratch, info.mac);
    LbsWlanInfoToLearned(info, h);
    (void)learnedDb.Store(scratch); // a full database gives up its least recently used record
    return 0;
}

void LbsWlanMgr::PrepareUpload(int maximum)
{
    LbsLog(3, "Upload wlans %d/%d(%d)\n", maximum, static_cast<int>(learnedDb.UnsentCount()),
        static_cast<int>(learnedDb.Used()));
    if (learnedDb.Capacity() > 0)
        static_cast<void>(learnedDb.Save(0));
    learnedDb.SetStatus(kLbsUploadNotSent, kLbsUploadPrepared, maximum);
}

void LbsWlanMgr::FinishUpload(bool success)
{
    learnedDb.SetStatus(kLbsUploadPrepared, success ? kLbsUploadSent : kLbsUploadNotSent, -1);
}

int LbsWlanMgr::TakeWlanSite(const zjx::asn1::ValueTree& tree, int site)
{
    if (replace_on_download_) {
        downloadedDb.Clear();
        replace_on_download_ = false;
    }
    return downloadedDb.AddSite(tree, site);
}

// reach-kept: test hook: the tests hand WLAN sites to the manager directly
int LbsWlanMgr::TakeWlanSiteOp(void* owner, const zjx::asn1::ValueTree& tree, int site)
{
    return owner ? static_cast<LbsWlanMgr*>(owner)->TakeWlanSite(tree, site) : kLbs1NoManager;
}

int LbsWlanMgr::PreparedCount()
{
    int prepared = 0;
    uint32_t steps = 0;
    for (int i = learnedDb.Oldest(); i >= 0 && steps < learnedDb.Count();
         i = learnedDb.Newer(i), ++steps) {
        const uint8_t* r = learnedDb.RecordAt(i);
        if (!r)
            break;
        prepared += LbsWlanLearnedDb::StateOf(r) == kLbsUploadPrepared ? 1 : 0;
    }
    return prepared;
}

int LbsWlanMgr::UploadElement(int index, zjx::asn1::ValueTree& tree, int parent)
{
    // As the cells: in turn from the last one given, else again from the oldest record.
    if (index == 0 || index != upload_next_) {
        upload_at_ = learnedDb.Oldest();
        upload_steps_ = 0;
        upload_next_ = 0;
    }
    while (upload_at_ >= 0 && upload_steps_ < learnedDb.Count()) {
        const int at = upload_at_;
        uint8_t* r = learnedDb.RecordAt(at);
        if (!r)
            break;
        upload_at_ = learnedDb.Newer(at);
        ++upload_steps_;
        if (LbsWlanLearnedDb::StateOf(r) != kLbsUploadPrepared || upload_next_++ < index)
            continue;
        const int site = parent < 0 ? tree.add_root(zjx::asn1::list_element_field())
                                    : tree.add(parent, zjx::asn1::list_element_field());
        if (site < 0)
            return kLbs1OutOfMemory;
        LbsWlanLearnedHandle h;
        static_cast<void>(h.Bind(r, at));
        return LbsWlanLearnedToLbs1(h, tree, site) ? site : kLbs1OutOfMemory;
    }
    return -1;
}

// reach-kept: the connection engine has no step that loads a tile when the device moves; a
// download saves the database as a tile (SaveMaster) and start-up loads the current one
bool LbsWlanMgr::LoadTile(bool by_position, const LbsPosition& position)
{
    if (replace_on_download_)
        return false;
    if (by_position)
        return tileDb.LoadTileForPosition(position.latitude, position.longitude) > 0;
    return tileDb.loadTileByMeas(lastScan.entries,
               static_cast<int>(
                   lastScan.count < kLbsWlanScanEntries ? lastScan.count : kLbsWlanScanEntries))
        > 0;
}

int LbsComputeAndSaveWlanAp(LbsWlanMgr& mgr, const LbsWlanApRecord& record)
{
    const uint8_t* m = record.mac;
    LbsPosition pos;
    int8_t strongest = -128;
    if (LbsComputeWlanApPosition(record, pos, &strongest) != 0) {
        LbsLog(2,
            "ComputeAndSaveWlanAp NOT computed. Recs %d. MAC(%02X:%02X:%02X:%02X:%02X:%02X)\n",
            record.count, m[0], m[1], m[2], m[3], m[4], m[5]);
        return 0;
    }
    LbsWlanApInfo info;
    std::memcpy(info.mac, record.mac, kLbsMacSize);
    info.position = pos;
    info.rssi = strongest;
    for (int i = 0; i < record.count && i < kLbsWlanApSlots; ++i)
        if (record.slots[i].rssi > info.rssi)
            info.rssi = record.slots[i].rssi;
    const int saved = mgr.UpdateWlan(info);
    LbsLog(2,
        "ComputeAndSaveWlanAp computed. Recs %d. Saved %d. MAC(%02X:%02X:%02X:%02X:%02X:%02X)\n",
        record.count, saved, m[0], m[1], m[2], m[3], m[4], m[5]);
    return 1;
}
