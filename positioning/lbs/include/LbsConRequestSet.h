// The bookkeeping of the client's exchanges with the location server (LbsConRequestSet): one
// small state machine per kind of assistance decides what goes into a request, and each part of
// a response goes to its consumer: reference time, location and ephemerides to the position
// engine's assistance sink, long-term orbit frames to their file, cell and WLAN sites (already
// streamed in while decoding) to the databases, acknowledgements to the upload states.
#ifndef TP_LBS_CON_REQUEST_SET_H
#define TP_LBS_CON_REQUEST_SET_H

#include <cstdint>

#include "Lbs1Codec.h"
#include "LbsRilMgr.h"
#include "LbsWlanMgr.h"

// The engine's position record.
struct LbsLocation {
    uint8_t flags = 0; // bit 0 altitude, bit 1 uncertainty radius
    uint8_t valid = 0;
    double latitude = 0, longitude = 0; // degrees
    int16_t altitude = 0;               // metres
    uint32_t radius = 0;                // metres
};
constexpr uint8_t kLbsLocAltitude = 0x01;
constexpr uint8_t kLbsLocRadius = 0x02;

// LbsLocation -> Lbs1Position.
bool LbsLocationToLbs1(const LbsLocation& location, zjx::asn1::ValueTree& tree, int position);

// Request states.
constexpr int kLbsReqIdle = 0;
constexpr int kLbsReqAsked = 1;
constexpr int kLbsReqSent = 2;

// Exchange statuses of the connection engine.
constexpr int kLbsExchangeRunning = 0;
constexpr int kLbsExchangeDone = 1;
constexpr int kLbsExchangeBadPqy = 3;

// Assistance record kinds.
constexpr uint32_t kLbsAssistTime = 1;
constexpr uint32_t kLbsAssistEphemeris = 4;
constexpr uint32_t kLbsAssistLocation = 8;

// The PQY file.
constexpr int kLbsPqyFile = 0;

// What the request set reads and writes of the connection engine and reaches of the LBS
// engine, bound by the connection engine.
struct LbsConEngine {
    int status = kLbsExchangeRunning;
    uint32_t lastSyncTime = 0; // ms, 0 none
    uint32_t sendTime = 0;     // ms the current request went out
    LbsRilCell servingCopy;
    LbsLocation positionCopy;
    LbsRilMgr* cells = nullptr;
    LbsWlanMgr* wlans = nullptr;
    uint32_t wlanUploadLimit = 50;

    // The LBS engine's reference position while younger than its lifetime (false: none).
    bool (*recentPosition)(void* owner, LbsLocation* out) = nullptr;
    // Offers a server position as the reference position.
    void (*offerPosition)(void* owner, const LbsLocation& location) = nullptr;
    // The assistance sink: reference time (week, time of week ms), one ephemeris (the decoded
    // Lbs1NavModelElement), a reference location with its time stamp (ms).
    void (*assistTime)(void* owner, uint16_t week, uint32_t tow_ms) = nullptr;
    void (*assistEphemeris)(void* owner, const zjx::asn1::ValueTree& tree, int element) = nullptr;
    void (*assistLocation)(void* owner, uint32_t stamp_ms, const LbsLocation& location) = nullptr;
    void* owner = nullptr;
};

// The sources of the upload lists a request's encoding writes: the engine's cell and WLAN
// managers (their prepared learned records, one at a time).
Lbs1UploadSources LbsUploadSourcesOf(const LbsConEngine& engine);

class LbsConRequestSet {
public:
    enum Item { RT, RL, NM, PQY, NC, NW, UC, UW, kItems };

    // Asks for RT, NM or PQY (Idle -> Asked).
    void Mark(Item item);
    void MarkPqy(int format, int duration);
    void MarkReferenceLocation(const LbsConEngine& engine);
    void MarkNeighbourCells(uint32_t size);
    void MarkNeighbourWlans(uint32_t size);
    void CheckCellUpload(const LbsConEngine& engine);
    void CheckWlanUpload(const LbsConEngine& engine);

    bool IsIdle() const;
    bool HasAsked() const;
    bool CanRequestNow(const LbsConEngine& engine) const;

    // Fills body (an Lbs1Body node) for kind 2 (the full request) or 3 (the upload request);
    // 1, or 0 for another kind or when the tree runs out of nodes.
    int BuildMessage(int kind, LbsConEngine& engine, zjx::asn1::ValueTree& tree, int body);
    // Applies one decoded Lbs1AdResponse.
    void OnResponse(LbsConEngine& engine, const zjx::asn1::ValueTree& tree, int response);
    void OnAck(LbsConEngine& engine);
    void EndSession(int result, LbsConEngine& engine);

    int state(Item item) const { return state_[item]; }
    void set_state(Item item, int s) { state_[item] = s; }
    static char Letter(int state);
    uint32_t frames_written() const { return framesWritten_; }
    bool all_sent() const { return allSent_ != 0; }

private:
    void LogStates() const;
    bool MeasurementAvailable(const LbsConEngine& engine) const;
    bool PositionSource(const LbsConEngine& engine) const;
    void RequestCells(LbsConEngine& engine, zjx::asn1::ValueTree& tree, int req);
    bool CellUpload(LbsConEngine& engine, zjx::asn1::ValueTree& tree, int req);
    bool WlanUpload(LbsConEngine& engine, zjx::asn1::ValueTree& tree, int req, int limit);
    void AttachPosition(LbsConEngine& engine, zjx::asn1::ValueTree& tree, int neighbours);
    int StorePqy(const zjx::asn1::ValueTree& tree, int data);

    int state_[kItems] = {};
    int format_ = 0, duration_ = 0;
    uint8_t fileOpen_ = 0;
    uint32_t framesWritten_ = 0;
    uint32_t cellDbSize_ = 0, wlanDbSize_ = 0;
    uint8_t allSent_ = 1;
};

#endif
