// Clock model: propagation, merging of estimates and aids, clock events.
#include "TpMeClkModMgr.h"

#include <cfloat>
#include <cmath>

#include "TpLog.h"
#include "TpMeSigMeas.h"
#include "TpUtlSlogCodec.h"

namespace {

// Keeps one running clock state, m_model, with the oscillator offset, the GPS and GLONASS time
// biases and their uncertainties, and merges estimates from several sources into it. The input
// methods pass their argument, in some cases edited, to Update, which first propagates the model
// to the input's time and then takes over the oscillator and bias parts separately. Differences
// between the propagated model and the input become events, sent to the listener once the merge is
// done. InputPe and InputRst also set m_trustPe and m_aidTime, which decide whether a later filter
// estimate is let in.
constexpr int kLogState = 78;
constexpr int kLogInput = 119;
constexpr double kOscKnown = 5e-6;
constexpr double kOscFine = 3e-8;
constexpr double kResetCap = 3e-7;
constexpr double kBitSyncLostS = 180.0;

// Quantises to steps of 50 ppb, truncating twice: 1.27e-7 is 127 ppb and gives step 2. A change
// that stays inside one step counts as no change.
int16_t UncStep(double unc) { return static_cast<int16_t>(static_cast<int32_t>(unc * 1e9) / 50); }

void Raise(TpUtlSet& events, uint32_t a, uint32_t b = 0)
{
    // Zero for b means "no second event", so an event numbered 0 could only be passed as a.
    events.Set(a);
    if (b != 0)
        events.Set(b);
}

// Distance of d from a whole millisecond exceeds the limit.
bool OffCentre(double d, double halfPeriod, double limit)
{
    // Folding twice makes values near 0 and near a full period both come out small: with
    // halfPeriod 0.0005, d = 0.00098 gives 0.00048 and then 0.00002. This works for one period
    // only, so callers reduce d to a millisecond first.
    return std::fabs(std::fabs(std::fabs(d) - halfPeriod) - halfPeriod) > limit;
}

} // namespace

// DBL_MAX stands for "unknown": it fails every "below the limit" test, so a bias nobody filled in
// is not merged.
TpMeClkAid::TpMeClkAid() : gpsUnc(DBL_MAX), glnsUnc(DBL_MAX) { }

TpMeClkModMgr::TpMeClkModMgr(const TpMeClkWindowQuery* windows) : m_windows(windows)
{
    CheckHook(0x3115);
}

void TpMeClkModMgr::SetRstUnc(uint32_t ppb)
{
    // The product is formed in single precision and then widened, so 300 ppb comes out close to
    // the double 3e-7 but not equal to it.
    m_rstUnc = static_cast<double>(static_cast<float>(ppb) * 1e-9f);
}

void TpMeClkModMgr::LogState(const char* tag, const TpMeClkAid& c) const
{
    if (!TpLog::IsEnabled(kLogState))
        return;
    const bool known[2] = {c.gpsUnc < 604800.0, c.glnsUnc < 604800.0};
    const double bias[2] = {c.gpsBias, c.glnsBias};
    const double unc[2] = {c.gpsUnc, c.glnsUnc};
    const uint32_t bit[2] = {TP_CLK_GPS_BIT, TP_CLK_GLNS_BIT};
    const uint32_t sep[2] = {TP_CLK_GPS_SEP, TP_CLK_GLNS_SEP};
    const char* name[2] = {"<DCmGps>", "<DCmGlns>"};
    for (int k = 0; k < 2; ++k) {
        const double b = bias[k];
        // Each conversion truncates toward zero and hands its remainder to the next unit: 1.015625
        // s prints as 1, 15, 625, 0. A negative bias gives negative parts.
        const int s = static_cast<int>(b);
        const double msPart = (b - s) * 1000.0;
        const int ms = static_cast<int>(msPart);
        const double usPart = (msPart - ms) * 1000.0;
        const int us = static_cast<int>(usPart);
        const int ns = static_cast<int>((usPart - us) * 1000.0);
        const double uncUs = known[k] ? unc[k] * 1e6 : 604800000.0;
        TpLog::Printf(kLogState,
            "%s<%s><LTMms=%lu.0,%0.5f><OSCoff(ppb)=%6.2f,%6.2f CAP=%6.2f>"
            "<RSTbias(sec)=%i.%03i.%03i.%03i><FLG=%s|%s|%s><CAL=%6.2f,FULL=%6.2f>\n",
            name[k], tag, static_cast<unsigned long>(c.timeLms), 0.0, c.oscOffset * 1e9,
            c.oscUnc * 1e9, m_uncCap * 1e9, s, ms, us, ns, c.flags.IsSet(bit[k]) ? "BIT" : "bit",
            c.flags.IsSet(sep[k]) ? "SEP" : "sep", c.flags.IsSet(TP_CLK_OSC) ? "OSC" : "osc", uncUs,
            uncUs);
    }
}

// Works on a copy and leaves m_model alone, so InputRst can look ahead without committing; Update
// stores the result itself. An empty model only gets the new time.
void TpMeClkModMgr::Propagate(TpMeClkAid& out, uint32_t t)
{
    out = m_model;
    if (out.flags.IsEmpty()) {
        out.timeLms = t;
        return;
    }
    const bool factory = IsFactory();
    if (!factory) {
        const double nowS = t / 1000.0;
        struct {
            uint32_t flag;
            double lastS;
            const char* text;
        } const locks[2] = {{TP_CLK_GPS_BIT, m_lastGpsBitS, "<DCM><GPS Bit Lock LOST=%i>\n"},
            {TP_CLK_GLNS_BIT, m_lastGlnsBitS, "<DCM><GLNS Bit Lock LOST=%i>\n"}};
        for (const auto& lock : locks) {
            if (!out.flags.IsSet(lock.flag))
                continue;
            // A set bit flag needs a stamp from UpdateBias, as the lock's age is measured from it;
            // a negative stamp means none was recorded.
            if (lock.lastS < 0.0)
                TpLog::AssertFailed(kAssertSource, __LINE__);
            if (nowS - lock.lastS >= kBitSyncLostS) {
                out.flags.Reset(lock.flag);
                TP_LOG(kLogState, lock.text, static_cast<int>(t));
            }
        }
    }
    // Chip milliseconds wrap at 32 bits.
    const double dt = static_cast<int32_t>(t - out.timeLms) / 1000.0;
    out.timeLms = t;
    // A step back in time reverses the bias change, while the uncertainty grows either way. With
    // an offset of 1e-7 and 10 s the bias moves by -1 us; an oscUnc of 2e-8 adds 0.2 us. The
    // growth uses oscUnc as it was before its own increase below.
    out.gpsBias -= dt * out.oscOffset;
    out.gpsUnc += std::fabs(dt) * out.oscUnc;
    out.glnsBias -= dt * out.oscOffset;
    out.glnsUnc += std::fabs(dt) * out.oscUnc;
    if (!factory) {
        TP_LOG(kLogState, "Prop clk unc from %f ppb ", out.oscUnc * 1e9);
        // Ageing adds 0.5 ppb per second, so 100 s without an oscillator input add 50 ppb, up to
        // the cap. In factory mode only this growth and the bit lock expiry are skipped; the
        // biases have already moved.
        out.oscUnc += std::fabs(dt) * 5e-10;
        TP_LOG(kLogState, "to %f ppb, %f\n", out.oscUnc * 1e9, dt);
    } else {
        TP_LOG(kLogState, "FactoryTest: Clock Propagation Disabled!\n");
    }
    if (out.oscUnc > m_uncCap)
        out.oscUnc = m_uncCap;
    auto setIf = [&out](uint32_t flag, bool on) {
        if (on)
            out.flags.Set(flag);
        else
            out.flags.Reset(flag);
    };
    // Evaluated after the cap: once m_uncCap is below kOscKnown, any model that is not empty comes
    // out with the oscillator flag set.
    setIf(TP_CLK_OSC, out.oscUnc < kOscKnown);
    setIf(TP_CLK_GPS_SEP, out.gpsUnc < TP_CLK_GPS_SEP_LIMIT);
    setIf(TP_CLK_GLNS_SEP, out.glnsUnc < TP_CLK_GLNS_SEP_LIMIT);
    // Propagation can only remove the bit flags. Beyond 1 ms of uncertainty the whole millisecond
    // is no longer known; setting the flag again is left to UpdateBias.
    if (out.gpsUnc > 0.001)
        out.flags.Reset(TP_CLK_GPS_BIT);
    if (out.glnsUnc > 0.001)
        out.flags.Reset(TP_CLK_GLNS_BIT);
}

// Merges one system's time bias. An input with both flags replaces the whole bias; one with only
// the separation flag may set the sub-millisecond part, and just while the model has no bit lock,
// since it would otherwise wipe out known whole milliseconds.
void TpMeClkModMgr::UpdateBias(const TpMeClkAid& input, bool glonass, TpUtlSet& events)
{
    const uint32_t bit = glonass ? TP_CLK_GLNS_BIT : TP_CLK_GPS_BIT;
    const uint32_t sep = glonass ? TP_CLK_GLNS_SEP : TP_CLK_GPS_SEP;
    const double limit = glonass ? TP_CLK_GLNS_SEP_LIMIT : TP_CLK_GPS_SEP_LIMIT;
    const uint32_t evSync = glonass ? TP_CLKEV_GLNS_SYNC : TP_CLKEV_GPS_SYNC;
    const uint32_t evCentre = glonass ? TP_CLKEV_GLNS_CENTRE : TP_CLKEV_GPS_CENTRE;
    const uint32_t evBit = glonass ? TP_CLKEV_GLNS_BIT : TP_CLKEV_GPS_BIT;
    const double inBias = glonass ? input.glnsBias : input.gpsBias;
    const double inUnc = glonass ? input.glnsUnc : input.gpsUnc;
    double& bias = glonass ? m_model.glnsBias : m_model.gpsBias;
    double& unc = glonass ? m_model.glnsUnc : m_model.gpsUnc;

    if (input.flags.IsSet(bit) && input.flags.IsSet(sep) && inUnc < limit) {
        // The event tests must come before the assignments below, because bias and unc are
        // references into m_model and would already hold the input.
        if (unc >= limit)
            events.Set(evSync);
        const double d = TpMeTimeMod1ms(bias - inBias, false);
        if (OffCentre(d, 0.0005, limit / 2.0)) {
            events.Set(evCentre);
            TP_LOG(kLogState, glonass ? "CorCtr adj3:%f \n" : "CorCtr adj1:%f \n", d);
        }
        if (!m_model.flags.IsSet(bit))
            events.Set(evBit);
        m_model.flags.Set(bit);
        m_model.flags.Set(sep);
        bias = inBias;
        unc = inUnc;
        (glonass ? m_lastGlnsBitS : m_lastGpsBitS) = input.timeLms / 1000.0;
    } else if (!input.flags.IsSet(bit) && input.flags.IsSet(sep) && inUnc < limit
        && !m_model.flags.IsSet(bit)) {
        const double d = TpMeTimeMod1ms(bias - inBias, false);
        if (OffCentre(d, 0.0005, limit / 2.0)) {
            events.Set(evCentre);
            TP_LOG(kLogState, glonass ? "CorCtr adj4:%f \n" : "CorCtr adj2:%f \n", d);
        }
        m_model.flags.Set(sep);
        // The input does not know its whole milliseconds here, so the bias is reduced to one
        // millisecond before it is stored.
        bias = TpMeTimeMod1ms(inBias, true);
        unc = inUnc;
    }
    // Factory mode accepts a bit-level bias without the separation flag, but only into a model
    // that has neither flag. The uncertainty is left as it was.
    if (IsFactory() && input.flags.IsSet(bit) && !input.flags.IsSet(sep)
        && !m_model.flags.IsSet(bit) && !m_model.flags.IsSet(sep)) {
        m_model.flags.Set(bit);
        bias = inBias;
    }
}

// The propagated copy is kept after the commit as the reference for the deferred event test. With
// forced set, the oscillator part is judged by the tight thresholds even if its uncertainty is
// coarse.
void TpMeClkModMgr::Update(const TpMeClkAid& input, bool forced)
{
    TpMeClkAid propagated;
    Propagate(propagated, input.timeLms);
    m_model = propagated;
    LogState("STATEap", m_model);

    if (10.0 * m_maxOscUnc < input.oscOffset) {
        TpLog::AssertFailedWithText(kAssertSource, __LINE__, "OscOffPpb=%f, MaxOscOffUncPpb=%f\n",
            input.oscOffset * 1e9, m_maxOscUnc * 1e9);
    }

    TpUtlSet events;
    if (input.flags.IsSet(TP_CLK_OSC)) {
        bool take = true;
        const double dOff = std::fabs(input.oscOffset - m_model.oscOffset);
        if (m_model.flags.IsSet(TP_CLK_OSC)) {
            if (forced || input.oscUnc <= kOscFine) {
                if (dOff > 2e-8)
                    Raise(events, TP_CLKEV_OSC_CENTRE, TP_CLKEV_OSC_CENTRE2);
                // Catches crossings of 30 ppb that the step comparison misses: 40 ppb and 20 ppb
                // both fall in step 0.
                if (m_model.oscUnc > kOscFine && input.oscUnc <= kOscFine)
                    Raise(events, TP_CLKEV_OSC_UNC, TP_CLKEV_OSC_UNC2);
                if (UncStep(m_model.oscUnc) != UncStep(input.oscUnc))
                    Raise(events, TP_CLKEV_OSC_UNC, TP_CLKEV_OSC_UNC2);
            } else if (std::fabs(input.oscUnc - m_model.oscUnc) > 1e-6) {
                Raise(events, TP_CLKEV_OSC_UNC, TP_CLKEV_OSC_UNC2);
            } else if (dOff > 5e-8) {
                Raise(events, TP_CLKEV_OSC_CENTRE);
            }
        } else if (input.oscUnc > m_uncCap) {
            // A model without a known oscillator refuses an estimate worse than the cap. A model
            // that already knows it takes every flagged estimate, even a worse one; the tests
            // above only choose the events.
            take = false;
        } else if (input.oscUnc < 1.5e-6) {
            Raise(events, TP_CLKEV_OSC_CENTRE, TP_CLKEV_OSC_UNC);
            Raise(events, TP_CLKEV_OSC_CENTRE2, TP_CLKEV_OSC_UNC2);
        }
        if (take) {
            m_model.oscOffset = input.oscOffset;
            m_model.oscUnc = input.oscUnc;
            m_model.flags.Set(TP_CLK_OSC);
        }
        // Once the model is at least as good as the reset uncertainty, the cap tightens to 3e-7,
        // and none of these methods widens it again.
        if (m_rstUnc >= m_model.oscUnc)
            m_uncCap = kResetCap;
        if (m_model.oscUnc > m_uncCap)
            m_model.oscUnc = m_uncCap;
    }

    UpdateBias(input, false, events);
    UpdateBias(input, true, events);

    const int16_t step = UncStep(m_model.oscUnc);
    // m_uncStep is the step last announced, so growth through propagation alone can raise this
    // event too, even when the input has no oscillator part.
    if (step != m_uncStep)
        Raise(events, TP_CLKEV_OSC_UNC, TP_CLKEV_OSC_UNC2);
    if (events.IsSet(TP_CLKEV_OSC_UNC) || events.IsSet(TP_CLKEV_OSC_UNC2)) {
        m_uncStep = step;
        TP_LOG(kLogState, "ClkUncAdj4\n");
    }
    if (events.Any()) {
        LogEvents(events);
        if (m_listener != nullptr)
            m_listener->OnClockEvent(1, events);
    }
    // The comparison is with the propagated model, so ordinary ageing does not trigger the
    // deferred event. Factory mode sends it on every update.
    if (std::fabs(m_model.oscUnc - propagated.oscUnc) > 1e-6 || events.IsSet(TP_CLKEV_GPS_SYNC)
        || events.IsSet(TP_CLKEV_GLNS_SYNC) || IsFactory()) {
        TP_LOG(kLogState, "Send DeferredClk Evt\n");
        SendDeferredEvent();
    }
    if (TpUtlSlogCodec::IsWanted(m_slogOutput)) {
        TpUtlSlogCodec record;
        record.StartRecord(56, 4);
        // The order of the puts is the record layout. Only the GPS bias is written, not the
        // GLONASS one.
        record.PutSet(m_model.flags);
        record.PutU32(m_model.timeLms);
        record.PutDouble(m_model.oscOffset);
        record.PutDouble(m_model.oscUnc);
        record.PutDouble(m_model.gpsBias);
        record.PutDouble(m_model.gpsUnc);
        record.WriteRecord(m_slogOutput);
    }
    LogState("STATEau", m_model);
}

void TpMeClkModMgr::SendDeferredEvent()
{
    if (m_listener == nullptr)
        return;
    // Code 2 carries an empty set, whereas code 1 in Update is sent only with at least one event.
    TpUtlSet none;
    m_listener->OnClockEvent(2, none);
}

void TpMeClkModMgr::LogEvents(const TpUtlSet& events)
{
    if (events.IsEmpty()) {
        TpLog::AssertFailed(kAssertSource, __LINE__);
        return;
    }
    struct {
        // Each text must hold exactly one %s for the prefix. The GLONASS events and the second
        // oscillator events have no row, so they are raised without a log line.
        uint32_t event;
        const char* text;
    } const lines[] = {{TP_CLKEV_GPS_BIT, "%sBIT SYNC>\n"},
        {TP_CLKEV_BIT_DESYNC, "<%sBIT DESYNC>\n"}, {TP_CLKEV_GPS_SYNC, "%sCOR SYNC(Z)>\n"},
        {TP_CLKEV_DESYNC, "%sCOR DESYNC(W)>\n"}, {TP_CLKEV_GPS_CENTRE, "%sCOR CTR ADJUST>\n"},
        {TP_CLKEV_OSC_CENTRE, "%sOSC CTR ADJUST>\n"}, {TP_CLKEV_OSC_UNC, "%sOSC UNC ADJUST>\n"}};
    for (const auto& line : lines) {
        if (events.IsSet(line.event))
            TP_LOG(kLogState, line.text, "<DCM><EVT:");
    }
}

void TpMeClkModMgr::SetClkModFromNoMsmt(const TpMeClkAid& input)
{
    TP_LOG(kLogInput, "SetClkModFromNoMsmt:%f,%c\n", input.oscUnc * 1e9,
        input.flags.IsSet(TP_CLK_OSC) ? 'T' : 'F');
    LogState("INPUTnomsmt", input);
    // An input without flags merges nothing, so the call just moves the model to the input's time.
    Update(input, false);
}

void TpMeClkModMgr::InputRst(const TpMeClkAid& input)
{
    TpMeClkAid copy;
    Propagate(copy, input.timeLms);
    // Acts only if the model claims to be better than the reset uncertainty and yet disagrees with
    // the input by more than 200 ppb.
    if (!(m_rstUnc > copy.oscUnc && std::fabs(input.oscOffset - copy.oscOffset) > 2e-7))
        return;
    TpMeClkAid reset = input;
    // The model's own offset is kept and only its uncertainty is widened; the input's offset
    // serves just for the test above. With offsets 1e-7 and 4e-7 the model stays at 1e-7.
    reset.oscOffset = copy.oscOffset;
    reset.oscUnc = m_rstUnc;
    reset.flags.Set(TP_CLK_OSC);
    LogState("INPUTrst", reset);
    Update(reset, true);
    m_trustPe = 0;
    m_uncCap = kResetCap;
    m_aidTime = 0;
}

void TpMeClkModMgr::InputPe(uint32_t aidTime, const TpMeClkAid& input)
{
    TpMeClkAid aid = input;
    if (aid.flags.IsSet(TP_CLK_OSC)) {
        // An aid with an oscillator value contributes nothing else; its time flags are dropped
        // before the merge.
        aid.flags.Reset(TP_CLK_GPS_BIT);
        aid.flags.Reset(TP_CLK_GPS_SEP);
        aid.flags.Reset(TP_CLK_GLNS_BIT);
        aid.flags.Reset(TP_CLK_GLNS_SEP);
        LogState("INPUTpe", aid);
        Update(aid, false);
        // The limit is the float nearest to 1e-8, slightly below the double, so a value of exactly
        // 1e-8 does not earn trust. A coarser aid later does not withdraw it, but still renews
        // m_aidTime.
        if (aid.oscUnc <= static_cast<double>(1e-8f))
            m_trustPe = 1;
        m_aidTime = aidTime;
    } else if (aid.flags.IsSet(TP_CLK_GPS_BIT) || aid.flags.IsSet(TP_CLK_GPS_SEP)
        || aid.flags.IsSet(TP_CLK_GLNS_BIT) || aid.flags.IsSet(TP_CLK_GLNS_SEP)) {
        aid.flags.Reset(TP_CLK_OSC);
        LogState("INPUTpe_cb", aid);
        Update(aid, false);
    }
}

void TpMeClkModMgr::SetClkModFromMkf(const TpMeClkAid& input)
{
    TpMeClkAid mkf = input;
    const int32_t age = static_cast<int32_t>(mkf.timeLms - m_aidTime);
    // While trusted, all three flags tested below are cleared, so the whole filter estimate is
    // dropped. With an aid at 1000000, an estimate at 1090000 is dropped and one at 1130000 is
    // considered.
    if (m_trustPe != 0 && age <= 120000) {
        mkf.flags.Reset(TP_CLK_OSC);
        mkf.flags.Reset(TP_CLK_GPS_BIT);
        mkf.flags.Reset(TP_CLK_GLNS_BIT);
        TP_LOG(kLogState, "Trust PE age %ld\n", static_cast<long>(age));
    }
    TP_LOG(kLogInput, "SetClkModFromMkf:%f,%c\n", mkf.oscUnc * 1e9,
        mkf.flags.IsSet(TP_CLK_OSC) ? 'T' : 'F');
    LogState("INPUTmk", mkf);
    // Sub-millisecond information alone is not enough to update the model, and the oscillator
    // uncertainty must be below 16 ppb even if only a bit flag is set.
    if ((mkf.flags.IsSet(TP_CLK_OSC) || mkf.flags.IsSet(TP_CLK_GPS_BIT)
            || mkf.flags.IsSet(TP_CLK_GLNS_BIT))
        && mkf.oscUnc < 16e-9)
        Update(mkf, false);
}
