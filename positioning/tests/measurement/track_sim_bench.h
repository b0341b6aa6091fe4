// Acquisition into tracking in this process: the chip-control object against the simulated
// chip's model with framework time, one millisecond a step. The position-engine side records
// what the engine hands over (measurement sets, GPS subframes, SBAS messages, GLONASS
// strings), each with the chip millisecond it arrived at; Aid gives the engine satellite aid
// from the simulator's truth.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "TpHsmEventPump.h"
#include "TpMarloCtrl.h"
#include "TpMeAidRecords.h"
#include "TpMeSatAidMgr.h"
#include "TpMeas.h"
#include "link_fixture.h"

// One result of the factory CW test as the engine hands it over.
struct TrackSimCwResult {
    int valid;
    int flag;
    double level;
    double frequency; // relative to the band's carrier
    int gps;
};

struct TrackSimSink : SilentPeLink {
    std::vector<uint8_t> toChip;
    int started = 0;
    int breakdowns = 0;
    std::vector<TpMeas> sets;
    std::vector<std::pair<uint32_t, TpMeGpsSubframeBlock>> subframes; // with the time, ms
    std::vector<std::pair<uint32_t, TpMeSbasBlock>> sbas;
    std::vector<std::pair<uint32_t, TpMeGlonassStringBlock>> strings;
    std::vector<TrackSimCwResult> cw;
    const uint32_t* nowMs = nullptr;
    void WriteToChip(const uint8_t* b, uint16_t n) override
    {
        toChip.insert(toChip.end(), b, b + n);
    }
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t) override
    {
        ++started;
    }
    void OnCommBreakdown() override { ++breakdowns; }
    void SetSIGMeasuement(const TpMeas& meas) override { sets.push_back(meas); }
    void SetSubframe(const TpMeGpsSubframeBlock& block) override
    {
        subframes.emplace_back(*nowMs, block);
    }
    void SetSbasMessage(const TpMeSbasBlock& block) override { sbas.emplace_back(*nowMs, block); }
    void SetGlonassString(const TpMeGlonassStringBlock& block) override
    {
        strings.emplace_back(*nowMs, block);
    }
    void SetCwTestResult(
        int valid, int flag, double level, double frequency, double, int gps) override
    {
        cw.push_back({valid, flag, level, frequency, gps});
    }
};

struct TrackSimBench {
    PublishedLog log{0x01, 0x1};
    TpHsmEventPump pump;
    TrackSimSink pe;
    TpChipScenario scenario;
    TpChipModel* chip = nullptr;
    TpMarloCtrl* ctrl = nullptr;
    // Framework ms at which the chip's millisecond count started (a chip put in anew later on
    // counts from its own start).
    uint32_t chipOriginMs = 0;
    int32_t rfType = 4;

    // rfType: the radio the engine is told it has (4 for GPS only; 7 and 10 add GLONASS).
    explicit TrackSimBench(int32_t rfType = 4) : rfType(rfType)
    {
        pe.nowMs = &log.sink.ms;
        log.sink.msStep = 1;
        Build();
        // The chip reads the carrier words against the engine's own radio plan. Its NCOs step
        // on the high-speed clock whose ticks date every report, so that clock is the plan's
        // sample clock, and the engine must have taken it from the plan.
        const TpMeAsicCfg& cfg = ctrl->Cfg();
        EXPECT_EQ(cfg.m_dHsClkHz, cfg.m_dSampleClkHz);
        EXPECT_DOUBLE_EQ(cfg.m_dSecsPerTick * cfg.m_dSampleClkHz, 1.0);
        scenario.hsClockHz = cfg.m_dSampleClkHz;
        MatchScenarioToPlan(scenario, cfg);
        // Radios whose chip runs a processor from ROM (type 7 among them) have the engine ask
        // the ROM's checksum before it patches that processor and starts the heartbeat.
        scenario.hasRom = cfg.HasEcpu8051();
        scenario.clockDriftPpb = 250.0;
        log.sink.msStep = 0;
    }
    // The chip-control object on the bench's pump and engine side, with the bench's settings.
    void Build()
    {
        ctrl = TpMarloCtrl::Create(&pump, &pe, 0, 0, 0, 0);
        ctrl->SetRefClockParams(16800000, 0, 0);
        ctrl->SetEcpuRefClockParams(16800000);
        ctrl->SetRfType(rfType);
    }
    // Destroyed and built again, as the position engine rebuilds it after a breakdown.
    void Rebuild()
    {
        TpMarloCtrl::Destroy(nullptr);
        Build();
    }
    // The GLONASS band's plan as the configuration computes it for a radio that has the band,
    // on a bench told it has the GPS radio only: each frequency number's IF below the same
    // local oscillator, with the NCO scale word's rounding, its zero-Doppler word and rate.
    void AddGlonassBand()
    {
        TpMeAsicCfg& cfg = ctrl->Cfg();
        const double k = cfg.m_dCountsPerHz;
        const double e = cfg.m_ulNcoScaleWord / (k * 1e7) - 1.0;
        const double lo = cfg.m_dIfFreqHz + 1575.42e6 * (1.0 + e);
        for (int n = -7; n <= 6; ++n) {
            const double carrier = 1602e6 + 562.5e3 * n;
            cfg.m_dGlnsIf[n + 7] = lo - carrier - carrier * e;
            cfg.m_lGlnsNco[n + 7]
                = static_cast<int32_t>(std::floor(cfg.m_dGlnsIf[n + 7] * k + 0.5));
            cfg.m_dGlnsRate[n + 7] = k * carrier;
        }
    }
    // The satellites of the scenario in view at its start.
    std::vector<int> Sky() const
    {
        std::vector<int> visible;
        TpChipModel sky(scenario);
        for (const TpChipSatView& v : sky.VisibleSatellites(scenario.gpsTowS))
            visible.push_back(v.prn);
        return visible;
    }
    ~TrackSimBench()
    {
        TpMarloCtrl::Destroy(nullptr);
        delete chip;
    }
    void Start()
    {
        chip = new TpChipModel(scenario);
        log.sink.msStep = 1;
        ctrl->TurnAsicOn();
        Run(4000);
        log.sink.msStep = 0;
    }
    void Run(uint32_t ms)
    {
        Run(ms, [] {});
    }
    // Runs engine and chip; calls watch after every millisecond.
    template <typename F> void Run(uint32_t ms, F watch)
    {
        const uint32_t end = log.sink.ms + ms;
        while (log.sink.ms < end) {
            ++log.sink.ms;
            TpLog::ReadClockMs();
            std::vector<uint8_t> back;
            if (!pe.toChip.empty()) {
                std::vector<uint8_t> bytes;
                bytes.swap(pe.toChip);
                chip->Feed(bytes.data(), bytes.size(), log.sink.ms, &back);
            }
            chip->Tick(log.sink.ms, &back);
            for (size_t at = 0; at < back.size(); at += 256) {
                const size_t n = std::min<size_t>(256, back.size() - at);
                ctrl->OnChipData(back.data() + at, static_cast<uint32_t>(n));
            }
            pump.Run();
            watch();
        }
    }
    // The engine's id of a satellite of the simulator: GPS PRNs as they are, SBAS PRN 120..138
    // as 33..51, GLONASS as 59 + its frequency number (the simulator's id already).
    static uint16_t EngineId(int prn) { return static_cast<uint16_t>(prn >= 120 ? prn - 87 : prn); }
    // Only the signal-aid list: the satellites are wanted but have no usable aid.
    void SignalAidOnly(const std::vector<int>& prns)
    {
        std::vector<uint16_t> ids, masks(prns.size(), 0);
        for (int prn : prns)
            ids.push_back(EngineId(prn));
        ctrl->SetSignalAiding(static_cast<uint32_t>(ids.size()), ids.data(), masks.data());
    }
    // Satellite aid from the truth without the receiver's clock drift, which the engine does
    // not know, and the signal-aid list; elevations, where given, replace the true ones.
    void Aid(const std::vector<int>& prns, const std::vector<int16_t>& elevations = {})
    {
        TpMeSatAidSet set;
        for (TpMeSatAid& a : set.aid)
            a.svId = TP_ME_SV_UNUSED;
        const uint32_t now = log.sink.ms - chipOriginMs;
        set.refTimeMs = now;
        set.gpsTimeS = scenario.gpsTowS + now / 1000.0;
        set.gpsTimeUncS = 2.0;
        // GLONASS time of day: UTC + 3 h, UTC 18 s behind GPS time.
        set.glnsTimeS = std::fmod(scenario.gpsTowS + now / 1000.0 + 10800.0 - 18.0, 86400.0);
        set.glnsTimeUncS = 2.0;
        std::vector<uint16_t> ids, masks;
        for (size_t i = 0; i < prns.size() && i < TpMeSatAidSet::kMax; ++i) {
            const TpChipSatTruth t = chip->TruthAtChipMs(prns[i], now);
            TpMeSatAid& a = set.aid[i];
            a.svId = EngineId(prns[i]);
            a.signals.Set(TP_SATAID_USABLE_A);
            a.signals.Set(TP_SATAID_USABLE_B);
            a.signals.Set(7);
            a.doppler = t.doppler + scenario.clockDriftPpb * 1e-9;
            a.dopplerUnc = 50e-9;
            a.rxTimeOffsetS = t.pseudorangeS;
            a.rxTimeOffsetUncS = 1e-3;
            a.elevation
                = i < elevations.size() ? elevations[i] : static_cast<int16_t>(t.elevationDeg);
            ids.push_back(a.svId);
            masks.push_back(0);
        }
        ctrl->SetSatAiding(set);
        ctrl->SetSignalAiding(static_cast<uint32_t>(ids.size()), ids.data(), masks.data());
    }
};
