// The client's keeper of mobile-network cells (LbsRilMgr): the serving cell, the radio
// layer's last measurement block, the cells downloaded from the location server and the cells
// the device learned with the position it knew, uploaded to the server in turn. The records
// of both cell databases are byte layouts of their files.
#ifndef TP_LBS_RIL_MGR_H
#define TP_LBS_RIL_MGR_H

#include <cstdint>
#include <vector>

#include "Lbs1Codec.h"
#include "LbsDb.h"

constexpr size_t kLbsLearnedCellSize = 36;
constexpr size_t kLbsDownloadedCellSize = 32;
// The most learned cells one upload carries (the message's cellArray).
constexpr int kLbsCellUploadMax = 2048;

// A cell as the radio layer reports it, with the sighting's position for learning.
struct LbsRilCell {
    uint8_t kind = 0;     // 1 GSM, 2 WCDMA
    uint8_t presence = 0; // bit 0 the GSM channel, bit 1 the GSM identity code or WCDMA code
    uint16_t mcc = 0, mnc = 0;
    uint16_t lac = 0, ci = 0; // GSM
    uint32_t ucid = 0;        // WCDMA cell identity
    uint16_t arfcn = 0;
    uint8_t bsic = 0;
    uint16_t psc = 0;
    uint16_t uarfcn = 0xffff; // WCDMA downlink channel (FDD), 0xffff none
    bool has_level = false;   // GSM received level, WCDMA RSCP
    uint8_t level = 0;
    // The sighting.
    double latitude = 0, longitude = 0;
    bool has_altitude = false;
    int16_t altitude = 0;
    uint16_t gps_week = 0;
    uint32_t tow_s = 0;
};
constexpr uint8_t kLbsCellGsm = 1;
constexpr uint8_t kLbsCellWcdma = 2;

// One element of a GSM neighbour measurement list (NMR).
struct LbsNmrElement {
    uint16_t arfcn = 0;
    uint8_t bsic = 0;
    uint8_t rxLev = 0; // RX level 0..63 (level + 110 dBm)
};
constexpr int kLbsNmrElements = 15;

// A cell of the WCDMA measured-results list: mode 1 FDD with its primary scrambling code (any
// other mode is carried but neither sent nor learned); flags bit 0 Ec/N0, bit 1 RSCP, bit 2 the
// path loss present.
struct LbsMrlCell {
    uint8_t mode = 1;
    uint8_t flags = 0;
    uint16_t psc = 0;
    uint8_t ecn0 = 0, rscp = 0, pathloss = 0;
};
constexpr int kLbsMrlCells = 32;
// One frequency of the WCDMA measured-results list: flags bit 0 the frequency information
// (FDD downlink UARFCN, the uplink one when hasUl), bit 2 the cell list present.
struct LbsMrlElement {
    uint8_t flags = 0;
    bool hasUl = false;
    uint16_t uarfcnUl = 0, uarfcnDl = 0;
    uint8_t cellCount = 0;
    LbsMrlCell cells[kLbsMrlCells];
};
constexpr int kLbsMrlElements = 8;

// A radio report's cells: the serving cell, the GSM neighbour list and the WCDMA measured
// results (their counts decide; the presence flags are the radio layer's).
struct LbsCellMeasurements {
    bool servingPresent = false;
    LbsRilCell serving;
    bool nmrPresent = false;
    uint8_t nmrCount = 0;
    LbsNmrElement nmr[kLbsNmrElements];
    bool mrlPresent = false;
    uint8_t mrlCount = 0;
    LbsMrlElement mrl[kLbsMrlElements];
};

// The learned cell record, offset by offset.
struct LbsLearnedCell {
    int16_t older = -1, newer = -1;
    uint32_t time = 0; // (GPS week mod 1024) * 2^20 + seconds of week
    int32_t latitude = 0, longitude = 0;
    int16_t altitude = 0;
    uint8_t code = 255;
    uint8_t flags = 0;   // bit 0 WCDMA, bits 1-2 upload state
    uint8_t level = 255; // GSM RX level (valid below 64), WCDMA RSCP (below 92)
    uint8_t samples = 0;
    uint16_t mcc = 0, mnc = 0;
    uint32_t identity = 0; // GSM: LAC in the low half (first in the file), CI in the high half
    uint16_t channel = 0;  // GSM ARFCN + BSIC * 1024; WCDMA downlink UARFCN
    uint16_t psc = 0xffff; // WCDMA (valid below 512)

    static LbsLearnedCell Read(const uint8_t* bytes);
    void Write(uint8_t* bytes) const;
    bool wcdma() const { return flags & 1; }
    int upload_state() const { return (flags >> 1) & 3; }
    void set_upload_state(int state)
    {
        flags = static_cast<uint8_t>((flags & ~6) | ((state & 3) << 1));
    }
};

// The downloaded cell record.
struct LbsDownloadedCell {
    int32_t latitude = 0, longitude = 0;
    int16_t altitude = 0;
    uint8_t code = 255;
    uint8_t flags = 0; // bit 0 WCDMA
    uint16_t mcc = 0, mnc = 0;
    uint32_t identity = 0;
    uint16_t radio = 0; // GSM ARFCN + BSIC * 1024; WCDMA primary scrambling code
    uint8_t bytes26[4] = {
        0xff, 0xff, 0xff, 0xff}; // GSM rx level, tx power; WCDMA UARFCN, RSCP, tx power at 26..29

    static LbsDownloadedCell Read(const uint8_t* bytes);
    void Write(uint8_t* bytes) const;
};

// The sum of the absolute latitude and longitude differences, in LBS1 steps.
int32_t LbsPosDistance(int32_t lat_a, int32_t lon_a, int32_t lat_b, int32_t lon_b);

class LbsRilMgr {
public:
    using DataRequest = void (*)(void* owner, int kind);

    LbsRilMgr();
    void Reset();
    // Takes the radio layer's data request and the two buffers (a buffer no larger than its
    // database's header and 4 octets leaves that database off); loads both files.
    void Init(DataRequest request, void* owner, uint8_t* downloaded, size_t downloaded_size,
        uint8_t* learned, size_t learned_size);
    void Save();
    void Destroy();

    void RequestData(int kind);
    void RequestOnce() { RequestData(0); }
    void StartPeriodic();
    void StopPeriodic();

    // 1 accepted, 0 rejected (codes out of range or another kind).
    int SetCellId(const LbsRilCell& cell);
    bool HasRecentCell() const;
    const LbsRilCell& serving() const { return serving_; }
    // The measurements of the last radio report, stamped with the current time.
    void StoreMeasurements(const LbsCellMeasurements& measurements);
    // Those measurements while they are recent (stored at most 9999 ms ago), else null.
    const LbsCellMeasurements* RecentMeasurements() const;

    // Finds the learned cell (it becomes the most recent); out gets its cell and position.
    bool QueryLearnedCell(const LbsRilCell& cell, LbsRilCell* out);
    // Learns one sighting: 0, or -2 for another kind.
    int AddCell(const LbsRilCell& cell);
    uint32_t CountWaiting() const;
    // Every waiting record (notSent) becomes prepared, the most recent first, until maximum
    // are prepared (-1: no limit).
    void PrepareUpload(int maximum = -1);
    void FinishUpload(bool success);

    // The next received neighbour-cell list replaces the downloaded cells.
    void SetReplaceOnDownload() { replace_on_download_ = true; }
    void ClearReplaceOnDownload() { replace_on_download_ = false; }
    // The site sink's cell operation: one received Lbs1CellSite into the downloaded database
    // (kLbs1OutOfMemory when it is full).
    int TakeCellSite(const zjx::asn1::ValueTree& tree, int site);
    // The same as a site sink's cell operation (owner: the manager).
    static int TakeCellSiteOp(void* owner, const zjx::asn1::ValueTree& tree, int site);
    // The learned cells of the upload under way (prepared), and the index-th of them, most
    // recent first, as an Lbs1LearnedCellRecord: a new node under parent (-1: a new root), or
    // kLbs1OutOfMemory, or -1 past the last. The encoder takes them one by one (in turn, each
    // found from the last).
    int PreparedCount() const;
    int UploadElement(int index, zjx::asn1::ValueTree& tree, int parent);

    LbsDbList& learned() { return learned_; }
    LbsDb& downloaded() { return downloaded_; }
    // Whether a position lies outside the downloaded cells (none, or a position of 0, 0, has
    // none): more than 3000 m from the first and not 3000 m inside the last one's distance.
    bool OutOfCellRange(double latitude, double longitude);

private:
    int Find(const LbsLearnedCell& probe) const;

    bool periodic_ = false;
    bool replace_on_download_ = false;
    LbsDb downloaded_;
    LbsDbList learned_;
    uint32_t serving_time_ = 0;
    LbsRilCell serving_;
    LbsCellMeasurements measurements_;
    uint32_t measurement_time_ = 0;
    DataRequest request_ = nullptr;
    void* owner_ = nullptr;
    int upload_at_ = -1, upload_next_ = 0; // the upload walk: next record, prepared ones passed
    uint32_t upload_steps_ = 0;
};

#endif
