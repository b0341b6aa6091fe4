// What the acquisition manager shares with its assisted and blind machines and its search
// planning: the assisted and blind queues, the channel sets of search-object indices (ASO
// assisted, BSO blind, W2K waiting to be killed), the satellite sets planning keeps, the
// flags they read, and the objects every one of them reaches (search object container,
// channel manager, measurement aid filter, chip configuration). The manager owns it; the
// machines keep a pointer.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"
#include "TpMeSvQueue.h"
#include "TpUtlSet.h"

class TpMeAsicCfg;
class TpMeChanMgr;
class TpMeEvtRouter;
class TpMeMeasAidFilter;
class TpMeSoCont;

// What the machines ask of the acquisition manager itself.
class TpMeAcqHost {
public:
    virtual ~TpMeAcqHost() = default;
    virtual uint32_t NowLms() const = 0;
    virtual uint32_t TargetLms() const = 0;
    [[nodiscard]] virtual bool IsFirstFixPeriod() const = 0;
    virtual void ToAssisted(uint8_t sig, uint8_t par) = 0;
    virtual void ToBlind(uint8_t sig, uint8_t par) = 0;
};

struct TpMeAcqShared {
    TpMeSvQueue aq; // assisted queue
    TpMeSvQueue bq; // blind queue
    TpUtlSet aso;   // search-object indices
    TpUtlSet bso;
    TpUtlSet w2k;
    TpUtlSet bitNeeded;
    TpUtlSet dataBitsNeeded;
    TpUtlSet powerSaveSet;
    TpUtlSet farScan;
    TpUtlSet veryLow;
    uint8_t powerSave = 0;
    uint8_t scanEnable = 0;
    uint8_t peAiding = 0; // the position engine aids the engine (template plans)
    uint8_t singleChannelType = 0;
    uint32_t features = 0;
    uint16_t heartbeatMs = 1000;
    uint32_t powerSaveOnMs = 0;
    TpMeSigAidList sigAid;
    uint8_t sigAidHeld = 0;
    uint8_t sigAidChanged = 0;
    TpMeSoCont* cont = nullptr;
    TpMeEvtRouter* events = nullptr; // the search objects' events, under their slot index
    TpMeChanMgr* chanMgr = nullptr;
    TpMeMeasAidFilter* filter = nullptr;
    TpMeAsicCfg* cfg = nullptr;
    TpMeAcqHost* host = nullptr;

    // Satellites of the search objects of a channel set.
    TpUtlSet SatsOf(const TpUtlSet& channels) const;
};

[[nodiscard]] inline bool TpMeIsGps(uint32_t id) { return id >= 1 && id <= 32; }
[[nodiscard]] inline bool TpMeIsSbas(uint32_t id) { return id >= 33 && id <= 51; }
[[nodiscard]] inline bool TpMeIsGlns(uint32_t id) { return id >= 52 && id <= 65; }
[[nodiscard]] inline bool TpMeIsQzss(uint32_t id) { return id >= 66 && id <= 70; }
