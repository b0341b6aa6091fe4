// The client's keeper of WLAN access points (LbsWlanMgr): the sites downloaded from the
// location server (with their tiles on file), the access points the device placed itself
// (learned, kept in their file and uploaded to the server in turn), the latest scan, the
// access-point learning table, and the platform's scan requests.
#ifndef TP_LBS_WLAN_MGR_H
#define TP_LBS_WLAN_MGR_H

#include <cstddef>
#include <cstdint>

#include "Lbs1Codec.h"
#include "LbsDb.h"
#include "LbsWlanPosAlg.h"
#include "LbsWlanLearnedDb.h"
#include "LbsWlanRecords.h"
#include "LbsWlanTiles.h"

// Scan request codes of cbLbsWlanDataReq.
constexpr int kLbsWlanScanOnce = 0;
constexpr int kLbsWlanScanStart = 3;
constexpr int kLbsWlanScanStop = 4;

// Upload states of learned records.
constexpr int kLbsUploadNotSent = 0;
constexpr int kLbsUploadPrepared = 1;
constexpr int kLbsUploadSent = 2;

// The platform's WLAN callbacks; the first is the scan request.
struct LbsWlanCallbacks {
    void (*cbLbsWlanDataReq)(void* owner, int code) = nullptr;
    void* owner = nullptr;
};

// What the manager asks of the connection engine.
struct LbsWlanMgrLinks {
    // The server is to place the device from the latest scan.
    void (*onRequestReferenceLocation)(void* owner) = nullptr;
    void* owner = nullptr;
};

class LbsWlanMgr {
public:
    LbsWlanMgr();
    LbsWlanMgr(const LbsWlanMgr&) = delete;
    LbsWlanMgr& operator=(const LbsWlanMgr&) = delete;

    void Reset();
    // Takes the scan request and both buffers (a buffer no larger than its database's header
    // leaves that database off); loads the learned file and the downloaded tiles. Without
    // compute operations the learning table's access points are computed by
    // LbsComputeAndSaveWlanAp into this manager.
    void Init(const LbsWlanCallbacks* callbacks, uint8_t* downloaded, size_t downloaded_size,
        uint8_t* learned, size_t learned_size, const LbsWlanApComputeOps* compute = nullptr);
    void Destroy();
    void Save();

    // Settings of the client: MaxPositionTTL (ms) and LbsMode.
    void SetMaxPositionTtl(uint32_t ms) { max_position_ttl_ = ms; }
    void SetLbsMode(int mode) { lbs_mode_ = mode; }
    void SetLinks(const LbsWlanMgrLinks* links) { links_ = links; }

    bool FindAp(const uint8_t mac[kLbsMacSize], LbsWlanApInfo& info);
    bool HasRecentScan() const;
    void StoreScan(const LbsWlanScan& scan);
    // Feeds a scan heard at a GPS position to the learning table.
    void LearnFromScan(const LbsPosition& position, const LbsWlanScan& scan)
    {
        LbsWlanPosAlgApi::UpdateRecords(apTable, position, scan);
    }
    void RequestData(int code);
    void RequestOnce() { RequestData(kLbsWlanScanOnce); }
    void StartPeriodic();
    void StopPeriodic();
    bool periodic() const { return periodicScan; }

    // Learns one computed access point; 0.
    int UpdateWlan(const LbsWlanApInfo& info);
    void PrepareUpload(int maximum);
    void FinishUpload(bool success);

    // The next received WLAN site list replaces the downloaded sites.
    void SetReplaceOnDownload() { replace_on_download_ = true; }
    void ClearReplaceOnDownload() { replace_on_download_ = false; }
    bool replace_on_download() const { return replace_on_download_; }
    // The site sink's WLAN operation: one received Lbs1WlanSite into the downloaded database.
    int TakeWlanSite(const zjx::asn1::ValueTree& tree, int site);
    static int TakeWlanSiteOp(void* owner, const zjx::asn1::ValueTree& tree, int site);
    // The learned sites of the upload under way (prepared), and the index-th of them, oldest
    // first, as an Lbs1WlanSite under parent (-1: a new root): its node, kLbs1OutOfMemory, or
    // -1 past the last. Taken in turn, each is found from the last.
    int PreparedCount();
    int UploadElement(int index, zjx::asn1::ValueTree& tree, int parent);
    bool LoadTile(bool by_position, const LbsPosition& position);

    LbsWlanLearnedDb& learned() { return learnedDb; }
    LbsWlanDownloadedDb& downloaded() { return downloadedDb; }
    LbsWnmrMaster& tiles() { return tileDb; }
    LbsWlanPosAlgApi& table() { return apTable; }
    const LbsWlanScan& last_scan() const { return lastScan; }

private:
    uint8_t periodicScan = 0;
    LbsWlanDownloadedDb downloadedDb;
    LbsWlanLearnedDb learnedDb;
    LbsWlanScan lastScan;
    uint32_t lastScanTime = 0;
    LbsWlanPosAlgApi apTable;
    void (*wlanDataReq)(void* owner, int code) = nullptr;
    void* wlanDataOwner = nullptr;
    LbsWnmrMaster tileDb;

    bool replace_on_download_ = false;
    uint32_t max_position_ttl_ = 10000;
    int lbs_mode_ = 0;
    int upload_at_ = -1, upload_next_ = 0; // the upload walk: next record, prepared ones passed
    uint32_t upload_steps_ = 0;
    const LbsWlanMgrLinks* links_ = nullptr;
    LbsWlanApComputeOps own_compute_;
};

// The engine's step after learning: computes the access point of one learning record and
// hands a result to the manager's UpdateWlan; 1 computed and saved, 0 otherwise.
int LbsComputeAndSaveWlanAp(LbsWlanMgr& mgr, const LbsWlanApRecord& record);

#endif
