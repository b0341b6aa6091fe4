// The assistance container: the one object of the position engine that owns the assistance-data
// managers, defines the engine's satellite ids, routes ephemeris housekeeping and NV records to
// the right manager, answers visibility across constellations and works out which assistance
// the engine needs. It also links the managers to one another (TpPeEphLinks).
#pragma once

#include <cstdint>

#include "AlmMgr.h"
#include "LtsMgr.h"
#include "TpAsstRecords.h"
#include "TpGnss.h"
#include "TpPeAsstPosMgr.h"
#include "TpPeCbee.h"
#include "TpPeEphMgr.h"
#include "TpPeIonoMgr.h"
#include "TpPeNavMsgParser.h"
#include "TpPeClkCalMgr.h"
#include "TpPeGlnsEphMgr.h"
#include "TpPeGlnsIcbMgr.h"
#include "TpPeGlnsSvStatusMgr.h"
#include "TpPeOscMgr.h"
#include "TpPePqyMgr.h"
#include "TpPeRqdAsst.h"
#include "TpPeUtcMgr.h"
#include "TpPeWaasMgr.h"
#include "TpUtlSet.h"

class TpNvMem;
class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;
class TpPeSatPos;

// Engine satellite id to constellation and in-system number; returns number != 0. A GLONASS id
// whose frequency channel has no orbital slot gives number 0.
[[nodiscard]] bool TpSvIdToGnss(uint16_t svId, int32_t* gnss, uint8_t* number);
// Constellation and in-system number to engine satellite id; 0 when there is none.
uint16_t TpGnssToSvId(int32_t gnss, uint8_t number);
// The orbital slot (1..24, 0 = none) the GLONASS status manager assigns to channel k (-7..6).
void TpSetGlnsSlotOfChannel(int32_t k, uint8_t slot);
uint8_t TpGetGlnsSlotOfChannel(int32_t k);
// "GPS", "SBAS", "GLNS", "QZSS", else "TP_GNSS_unknown".
const char* TpGnssText(int32_t gnss);

// Almanac positions as the satellite-position service asks for them (the almanac manager).
class TpPeAlmSource {
public:
    virtual ~TpPeAlmSource() = default;
    [[nodiscard]] virtual int GetSatPos(int32_t gnss, uint8_t sv, uint32_t lms, TpSatPos* out) = 0;
};

// Links of the container to the rest of the engine; defaults stand for "nothing there".
class TpPeAsstLinks {
public:
    virtual ~TpPeAsstLinks() = default;
    // The engine settings' PQY error test setting (cleared: none).
    virtual TpPqyErrorSetting GetPqyErrorSetting() { return {}; }
    virtual void ReportHealth(uint16_t /*svId*/, bool /*good*/) { }
    virtual void DeleteRangeAid(uint16_t /*svId*/) { }
    // The range aid generator: whether it holds aids, and computing them for chip time lms.
    [[nodiscard]] virtual bool HasRangeAids() { return true; }
    virtual void RecomputeRangeAids(uint32_t /*lms*/) { }
};

class TpPeAsstMgr : public TpPeEphLinks {
public:
    // time: the engine's time manager; links, the NV image and the position manager's links
    // may be null.
    TpPeAsstMgr(TpPeTimeManager* time, TpPeAsstLinks* links = nullptr, TpNvMem* nv = nullptr,
        TpPeAsstPosLinks* posManager = nullptr);
    // The engine's channel-to-slot table held this container's mapping: it goes with it.
    ~TpPeAsstMgr() override;
    TpPeAsstMgr(const TpPeAsstMgr&) = delete;
    TpPeAsstMgr& operator=(const TpPeAsstMgr&) = delete;

    TpPeTimeManager* Time() const { return time_; }
    TpPeEphMgr& GpsEph() { return gpsEph_; }
    TpPeEphMgr& QzssEph() { return qzssEph_; }
    TpPeIonoMgr& Iono() { return iono_; }
    TpPeUtcMgr& Utc() { return utc_; }
    TpPeNavMsgParser& NavMsgParser() { return parser_; }
    // The ephemeris manager of a constellation (GPS or QZSS), else null.
    TpPeEphMgr* EphMgrOf(int32_t gnss);
    AlmMgr& Alm() { return almMgr_; }
    // The almanac search order for acquisition: GPS (and with glonass the GLONASS) ids best
    // first, at most max of them; 0 when the previous order stands.
    uint32_t SearchOrder(
        const TpUtlSet& tracked, uint16_t* ids, uint32_t max, bool gps = true, bool glonass = false)
    {
        TpPeSearchOrder order;
        if (almMgr_.GetHighestElevSvs(tracked, &order, 0, gps, glonass) == 0)
            return 0;
        uint32_t n = 0;
        for (uint16_t k = 0; k < order.count && n < max; ++k)
            ids[n++] = order.items[k].id;
        return n;
    }
    // Almanac source for the satellite-position service: the almanac manager unless replaced.
    void SetAlmSource(TpPeAlmSource* alm) { alm_ = alm != nullptr ? alm : &almAdapter_; }
    TpPeAlmSource* AlmSource() const { return alm_; }
    TpPeAsstPosMgr& AsstPos() { return asstPos_; }
    TpPeCbee& Cbee() { return cbee_; }
    TpPeWaasMgr& Waas() { return waas_; }
    // A decoded SBAS message of engine id 33..51 received at chip millisecond lms (first
    // message bit in the top bit of bytes[0]); a GEO navigation message also reports the
    // satellite's health.
    void SetSbasMessage(uint16_t svId, uint8_t type, const uint8_t* bytes, uint32_t lms);
    // True when the satellite's orbit data stay usable two hours ahead (GPS and QZSS: a
    // verified ephemeris; SBAS: a GEO ephemeris with time left; GLONASS: never, its broadcast
    // ephemeris lasts half an hour).
    [[nodiscard]] bool HasLastingEph(uint16_t svId);

    // Assistance ephemeris from the engine API: GPS satellite index 0..31.
    [[nodiscard]] int SetAsstEph(const TpAsstEph& eph)
    {
        return gpsEph_.SetAsstEph(eph, TP_EPH_SRC_ASSIST);
    }
    // A decoded subframe 1..3 goes to the ephemeris manager of its constellation.
    void SetSubFrame(const TpPeSubFrmMeas& meas);
    // A decoded navigation subframe (any of 1..5) goes through the navigation message parser.
    void SetFrameMeas(TpPeFrameMeas* frame) { parser_.SetFrameMeas(frame); }

    [[nodiscard]] bool TakeDroppedEphFlag();
    void ResetVerified(uint16_t svId);
    void ClearEph();
    void SerializeEph(bool force, const TpUtlSet* kinds, TpUtlSlogOutput* sink);
    void DeserializeEph(TpUtlSlogCodec& record, int mode);
    // The satellite-position service the visibility of SBAS and GLONASS satellites is computed
    // with (null: they are never visible).
    void SetSatPos(TpPeSatPos* satPos) { satPos_ = satPos; }
    // 1 when the satellite is above the horizon seen from the earth-centred position.
    [[nodiscard]] int IsSvAboveHorizon(uint16_t svId, uint32_t lms, const double* userXyz);
    [[nodiscard]] int IsSvAboveHorizonByGnss(
        int32_t gnss, uint8_t sv, uint32_t lms, const double* userXyz);

    // Which assistance the engine needs now; the "<tpAid>" log of a request.
    void GetRequiredAsst(TpPeRqdAsst* out);
    // The validity of the extended-ephemeris (PQY) data of a constellation, GPS seconds (week x
    // 604800 + seconds of week); 0 and 0 while no PQY file is loaded, and nothing is listed.
    void SetPqyValidity(int32_t gnss, uint32_t startS, uint32_t endS);
    // The extended-ephemeris manager: bad sets, file identifier, prediction periods.
    TpPePqyMgr& Pqy() { return pqy_; }
    // The clock calibration of extended-ephemeris orbits from broadcast clocks.
    TpPeClkCalMgr& ClkCal() { return clkCal_; }
    // The GLONASS inter-channel biases the filter estimates.
    TpPeGlnsIcbMgr& Icb() { return icb_; }
    // What the GLONASS strings say of each frequency channel, and the slot it carries.
    TpPeGlnsSvStatusMgr& GlnsStatus() { return glnsStatus_; }
    // The GLONASS broadcast ephemerides (strings 1..4) and the slots' Kepler-form orbits.
    TpPeGlnsEphMgr& GlnsEph() { return glnsEph_; }
    // A checked GLONASS string received at chip time lms: the almanac, the slot status and,
    // for strings 1..4, the ephemeris manager; then the channel's slot goes into the engine's
    // channel-to-slot table.
    void SetGlonassString(const TpPeGlnsString& s, uint32_t lms);
    // The engine's GLONASS time manager, for the extended-ephemeris file's time parameters.
    void SetGlnTimeMgr(TpPeGlnTimeMgr* glnTime) { pqy_.SetGlonassLinks(&glnsEph_, glnTime); }
    // The engine's channel-to-slot table (TpSvIdToGnss) from the status manager's mapping now.
    void UpdateGlnsSlotTable(uint32_t lms);
    // The oscillator model (fractions of the nominal frequency).
    TpPeOscMgr& Osc() { return osc_; }
    // The satellites' TLM and HOW values and the navigation words predicted from them and from
    // the stored ephemerides, almanac, ionosphere and UTC models.
    TpPeBitAidMgr& BitAid() { return bitAid_; }
    void LogAidRequest(const char* req, const char* cb, const TpPeRqdAsst& r) const;

    // TpPeEphLinks: broadcast clocks go to the clock calibration manager.
    void SetBroadcastClock(
        int32_t gnss, uint8_t sv, double af0, double af1, int32_t toc, int32_t week) override;
    [[nodiscard]] bool GetCalWeek(int32_t gnss, uint8_t sv, int32_t* week) override;
    [[nodiscard]] int32_t GetCalAgeSec(int32_t gnss, uint8_t sv) override
    {
        return clkCal_.GetCalAgeSec(gnss, sv);
    }
    // TpPeEphLinks: the PQY bad sets are the PQY manager's (satellite index = number - 1).
    [[nodiscard]] bool IsPqyBad(int32_t gnss, uint8_t sv) override
    {
        return sv >= 1 && pqy_.IsBad(gnss, sv - 1u);
    }
    void MarkPqyBad(int32_t gnss, uint8_t sv) override
    {
        if (sv >= 1)
            pqy_.MarkBad(gnss, sv - 1u);
    }
    void ClearPqyBad(int32_t gnss, uint8_t sv) override
    {
        if (sv >= 1)
            pqy_.ClearBad(gnss, sv - 1u);
    }
    void ReportHealth(uint16_t svId, bool good) override { links_->ReportHealth(svId, good); }
    void DeleteRangeAid(uint16_t svId) override { links_->DeleteRangeAid(svId); }
    TpPqyErrorSetting GetPqyErrorSetting() override { return links_->GetPqyErrorSetting(); }
    [[nodiscard]] bool GetAsstPosEcef(double* xyz) override;
    void SetAlmFromEph(const TpPeEphRecord& eph) override { almMgr_.SetAlmFromEph(eph); }

private:
    [[nodiscard]] int AddEphEntries(TpPeEphMgr& eph, TpPeRqdAsst* out, uint32_t towS);
    void AddAlmEntries(int32_t gnss, TpPeRqdAsst* out, const double* posEcef);
    void AddPqyEntries(int32_t gnss, TpPeRqdAsst* out, uint32_t nowS);
    void AddSbasEphEntries(TpPeRqdAsst* out);
    void AddGlnsEphEntries(TpPeRqdAsst* out, uint32_t lms);
    void AddSbasAlmEntries(TpPeRqdAsst* out);

    // The almanac manager as the satellite-position service and the parser see it.
    class AlmAdapter : public TpPeAlmSource, public TpPeAlmFrameSink {
    public:
        explicit AlmAdapter(AlmMgr* alm) : alm_(alm) { }
        [[nodiscard]] int GetSatPos(int32_t gnss, uint8_t sv, uint32_t lms, TpSatPos* out) override
        {
            return alm_->GetSatPos(gnss, sv, lms, out);
        }
        void SetFrameMeas(const TpPeFrameMeas& f) override
        {
            alm_->SetSubframe(f.svId, f.subFrame, f.words + 2);
        }

    private:
        AlmMgr* alm_;
    };

    TpPeTimeManager* time_;
    TpPeAsstLinks noLinks_;
    TpPeAsstLinks* links_;
    TpPeAsstPosMgr asstPos_;
    AlmMgr almMgr_;
    AlmAdapter almAdapter_{&almMgr_};
    TpPeEphMgr gpsEph_;
    TpPeEphMgr qzssEph_;
    TpPeIonoMgr iono_;
    TpPeUtcMgr utc_;
    TpPeNavMsgParser parser_;
    TpPeCbee cbee_;
    TpPeWaasMgr waas_;
    TpPeOscMgr osc_;
    TpPePqyMgr pqy_{&almMgr_, &gpsEph_, &waas_, &qzssEph_, &utc_};
    TpPeClkCalMgr clkCal_{time_};
    TpPeGlnsIcbMgr icb_;
    TpPeGlnsSvStatusMgr glnsStatus_{this};
    // Slot health to the health monitor and rebuilt aids, by the channel's engine id.
    class GlnsLinks : public TpPeGlnsEphLinks {
    public:
        explicit GlnsLinks(TpPeAsstMgr* asst) : asst_(asst) { }
        void ReportSlotHealth(uint8_t slot, bool good) override;
        void RefreshSvAid(uint16_t svId) override { asst_->links_->DeleteRangeAid(svId); }

    private:
        TpPeAsstMgr* asst_;
    };
    GlnsLinks glnsLinks_{this};
    TpPeGlnsEphMgr glnsEph_{time_, &glnsStatus_, &almMgr_, &glnsLinks_};
    TpPeBitAidMgr bitAid_;
    TpPeAlmSource* alm_ = &almAdapter_;
    TpPeSatPos* satPos_ = nullptr;
};
