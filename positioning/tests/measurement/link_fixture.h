// A chip link without the rest of the engine: configuration, statistics, sender, router and
// context, with a recording receiver standing in for the acquisition manager and a channel.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpHsmActive.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeLinkStats.h"
#include "TpMePeLink.h"
#include "TpMeas.h"
#include "tpchip_model.h"

// Records every event delivered to it, with the response code current at that moment.
struct RecordingReceiver : TpHsmActive {
    struct Got {
        int sig;
        int par;
        uint32_t code;
        std::vector<uint32_t> words;
    };
    std::vector<Got> got;
    TpMeAsicPcktRouter* router = nullptr;
    TpHsmEvent ring[8];

    explicit RecordingReceiver(uint8_t priority) : TpHsmActive(&Initial, "meTest", 0)
    {
        Start(priority, ring, 8);
    }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Record);
        return nullptr;
    }
    static TpHsmState Record(TpHsm* me, const TpHsmEvent* e)
    {
        auto* self = static_cast<RecordingReceiver*>(me);
        if (e->sig < Q_USER_SIG)
            return &TpHsm::Top;
        Got g{e->sig, e->par, 0, {}};
        if (self->router != nullptr) {
            const TpMeRspPckt* r = self->router->GetResponse();
            g.code = r->GetCode();
            for (uint16_t i = 0; i < r->GetWordCount(); ++i)
                g.words.push_back(r->GetWord(i));
        }
        self->got.push_back(g);
        return nullptr;
    }
};

// A position-engine side that ignores everything; a test's sink overrides what it records.
struct SilentPeLink : TpMePeLink {
    void WriteToChip(const uint8_t*, uint16_t) override { }
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t) override
    { }
    void SetSignalRanges(const uint8_t*, const uint8_t*) override { }
    void SetChannelCounts(uint16_t, uint16_t) override { }
    void AsicStopped() override { }
    void OnCommBreakdown() override { }
    void OnAsicMismatch() override { }
    void SetSIGMeasuement(const TpMeas&) override { }
};

// Collects what the engine writes to the chip.
struct WrittenBytes : SilentPeLink {
    std::vector<uint8_t> bytes;
    std::vector<size_t> writes; // length of each write
    void WriteToChip(const uint8_t* b, uint16_t n) override
    {
        bytes.insert(bytes.end(), b, b + n);
        writes.push_back(n);
    }
};

struct LinkFixture {
    PublishedLog log{0xFF, 0x1};
    TpMeAsicCfg cfg;
    TpMeLinkStats stats;
    WrittenBytes chip;
    TpMeEvtRouter events{nullptr};
    TpMeAsicPcktSender sender{&chip, &stats};
    TpMeAsicPcktRouter router{&events, &stats, &sender, &cfg};
    TpMeAsicPcktCtx ctx{&sender, &router, &cfg};
    RecordingReceiver acq{48};
    RecordingReceiver channel3{3};

    LinkFixture()
    {
        TpHsm::FillReservedEvents();
        acq.router = &router;
        channel3.router = &router;
        events.SetAcqMgr(&acq);
        events.SetDsp(3, &channel3);
        router.Enable();
    }
    // A chip frame (address byte with its flag, id, sequence, words).
    static std::vector<uint8_t> Frame(
        uint8_t address, uint8_t id, uint8_t seq, const std::vector<uint32_t>& words)
    {
        return TpChipModel::Frame(address, id, seq, words);
    }
    int Feed(const std::vector<uint8_t>& bytes)
    {
        return router.ParseChipData(bytes.data(), static_cast<uint16_t>(bytes.size()));
    }
    // The revision frame that takes the link up.
    void LinkUp() { Feed(Frame(0x40, 0, 0, {0x200D87F1})); }
};

// A simulated chip that reads the carrier words against the engine's own radio plan: its
// sample clock, and its intermediate frequency shifted by the plan's NCO rounding at L1.
inline void MatchScenarioToPlan(TpChipScenario& scenario, const TpMeAsicCfg& cfg)
{
    const double k = 4294967296.0 / cfg.m_dSampleClkHz;
    const double e = std::floor(k * 1e7 + 0.5) / (k * 1e7) - 1.0;
    scenario.sampleHz = cfg.m_dSampleClkHz;
    scenario.ifHz = cfg.m_dIfFreqHz + 1575.42e6 * e;
    scenario.revision = 0x200E87F1;
    scenario.hasRom = false;
}
