// The factory CW test's plan and results (the sweep's steps, the strongest level and the
// result handed to the position engine) and the acquisition manager's "test" state work: a CW
// search object on every channel it can take, a new one per returned channel while the sweep
// lasts, and the result when the last channel is back or the test is cut short.
#include "TpMeCwTest.h"

#include "TpLog.h"
#include "TpMeAcqMgr.h"
#include "TpMePeLink.h"
#include "TpMeSigMeas.h"

namespace {
const char kModule[] = "tpme_acqmgr";
// The search step list entry of the CW state and the channel kind the test asks for.
constexpr uint32_t kCwStep = 21;
constexpr uint32_t kTestKinds = 2;
constexpr int32_t kCwChannels = 12;
constexpr uint8_t kGpsTestSv = 1;
constexpr uint8_t kGlnsTestSv = 59;
constexpr uint32_t kLevelValid = 1;
constexpr uint32_t kDopplerValid = 6;
} // namespace

void TpMeCwTest::SetPlan(
    int32_t startHz, int32_t stopHz, int32_t stepHz, uint32_t integration, bool gps, bool output)
{
    const double carrier = gps ? kGpsCarrierHz : kGlnsCarrierHz;
    m_start = static_cast<float>(startHz / carrier);
    m_stop = static_cast<float>(stopHz / carrier);
    m_step = static_cast<float>(stepHz / carrier);
    m_integration = static_cast<float>(integration);
    m_gps = gps ? 1 : 0;
    m_output = output ? 1 : 0;
}

void TpMeCwTest::Reset()
{
    m_count = 0;
    m_level = kStartLevel;
    m_freq = 0.0f;
    m_third = 1.0f;
    m_current = m_start;
}

TpMeCwStep TpMeCwTest::NextStep(double chipTimeS)
{
    TpMeCwStep step;
    step.freq = m_current;
    step.chipTimeS = chipTimeS;
    step.integration = static_cast<uint32_t>(m_integration);
    step.gps = m_gps;
    step.output = m_output;
    m_current += m_step;
    return step;
}

void TpMeCwTest::ReportMeas(const TpMeSigMeas& meas, TpMePeLink* engine)
{
    if (m_output != 0 && engine != nullptr)
        engine->SetCwTestResult(1, 0, meas.ss, meas.dop, meas.dopUnc, m_gps);
    if (!meas.flags.IsSet(kLevelValid))
        return;
    // An overdriven step keeps its level flag with the overload level but loses its Doppler
    // flag (its frequency means nothing): it spoils the whole test, and nothing after it
    // counts, however many steps follow.
    if (meas.ss >= kOverload || m_count == kOverloaded) {
        m_count = kOverloaded;
        TP_LOG(79, "CWTest: overload ch%u sv%u %f dBm\n", meas.channel, meas.svId,
            static_cast<double>(meas.ss));
        return;
    }
    if (!meas.flags.IsSet(kDopplerValid))
        return;
    ++m_count;
    if (meas.ss > m_level) {
        m_level = meas.ss;
        m_freq = static_cast<float>(meas.dop);
        m_third = static_cast<float>(meas.dopUnc);
    }
    TP_LOG(79, "CWTest: meas ch%u sv%u %f dBm %g count %ld\n", meas.channel, meas.svId,
        static_cast<double>(meas.ss), meas.dop, static_cast<long>(m_count));
}

void TpMeCwTest::ReportResult(TpMePeLink* engine) const
{
    const bool valid = m_count >= 1;
    TP_LOG(79, "CWTest: result %c %f dBm %g count %ld\n", valid ? 'T' : 'F',
        static_cast<double>(m_level), static_cast<double>(m_freq), static_cast<long>(m_count));
    if (engine == nullptr)
        return;
    if (valid)
        engine->SetCwTestResult(1, 1, m_level, m_freq, m_third, m_gps);
    else
        engine->SetCwTestResult(0, 1, 0.0, 0.0, 0.0, m_gps);
}

void TpMeCwTest::ReportNotRun(TpMePeLink* engine) const
{
    if (engine != nullptr)
        engine->SetCwTestResult(0, 1, 0.0, 0.0, 0.0, m_output);
}

// ---- the acquisition manager's "test" state ----

void TpMeAcqMgr::StartCwTest(
    int32_t startHz, int32_t stopHz, int32_t stepHz, uint32_t integration, bool gps, bool output)
{
    m_cwTest.SetPlan(startHz, stopHz, stepHz, integration, gps, output);
    Post(ME2AS_SIG30);
}

bool TpMeAcqMgr::CwTestCreate(int32_t channel)
{
    TpMeSoCreate c;
    c.signalByte = 1;
    c.list1[0] = kCwStep;
    c.parent = -1;
    c.force = m_shared.singleChannelType != 0;
    const uint8_t sv = m_cwTest.IsGps() ? kGpsTestSv : kGlnsTestSv;
    const int16_t index = m_soCont.Create(static_cast<int16_t>(channel), sv, c);
    if (index < 0) {
        m_chanMgr.Release(static_cast<uint32_t>(channel));
        TP_LOG(67, "CWTest:CreateNormalSrchObj(%d, %d) returned %d\n", static_cast<int>(channel),
            static_cast<int>(channel + 1), static_cast<int>(index));
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    m_cwTest.Channels().Set(static_cast<uint32_t>(channel));
    m_shared.aso.Set(static_cast<uint32_t>(index));
    return true;
}

void TpMeAcqMgr::CwTestEnter()
{
    m_watchdog.Arm(this, AM2AM_WATCHDOG_TIMER, 0, kWatchdogTestMs);
    m_asicInit.ProgramRfFrontEndCwTest();
    m_cwTest.Reset();
    m_cwTest.Channels().ClearAll();
    // Channels without a CW search object go back once all are taken (giving one back at once
    // would hand it out again); a refused search object stops the taking for the same reason.
    TpUtlSet spare;
    for (;;) {
        const int32_t channel = m_chanMgr.Reserve(kTestKinds);
        if (channel < 0)
            break;
        if (channel >= kCwChannels) {
            spare.Set(static_cast<uint32_t>(channel));
            continue;
        }
        if (!CwTestCreate(channel))
            break;
    }
    for (uint32_t ch = 0; ch < 96; ++ch)
        if (spare.IsSet(ch))
            m_chanMgr.Release(ch);
    TP_LOG(79, "CWTest: start %g stop %g step %g, %u channels\n",
        static_cast<double>(m_cwTest.Start()), static_cast<double>(m_cwTest.Stop()),
        static_cast<double>(m_cwTest.Step()), static_cast<unsigned>(m_cwTest.Channels().Count()));
}

bool TpMeAcqMgr::CwTestChannelAvail(uint8_t channel)
{
    m_watchdog.Arm(this, AM2AM_WATCHDOG_TIMER, 0, kWatchdogTestMs);
    if (!m_cwTest.Channels().IsSet(channel)) {
        TP_LOG(67, "CWTest: chan missing(%d)\n", static_cast<int>(channel));
        TpLog::AssertFailed(kModule, __LINE__);
    } else {
        m_cwTest.Channels().Reset(channel);
        if (m_cwTest.HasMoreSteps())
            // A step that cannot start is logged by CwTestCreate; the test goes on.
            (void)CwTestCreate(channel);
    }
    return m_cwTest.Channels().IsEmpty();
}

void TpMeAcqMgr::CwTestExit()
{
    if (!m_cwTest.Channels().IsEmpty()) {
        for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
            if (m_soCont.IsUsed(i))
                TP_ASSERT(m_events.PostToSrchObj(static_cast<uint8_t>(i), AM2SO_KILL_IMMD, 0));
        m_cwTest.Abort();
    }
    m_cwTest.ReportResult(m_engine);
    m_asicInit.ProgramRfFrontEnd();
}
