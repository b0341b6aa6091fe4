// What the measurement aid filter tells the acquisition manager in the running engine: the
// chip-control object against the simulated chip's model with framework time, satellites aided
// and searched. The clock model's events (the test installs the manager's listener on the
// engine's clock model; the engine does not yet) wait in the manager until the deferred event;
// then an oscillator uncertainty change reaches the assisted and the blind machine, a code-epoch
// sync zooms the assisted machine's code windows, and the other events reach the assisted
// channels' search objects as a clock adjustment. A change of the user dynamics class reaches
// the assisted machine. The machines' transition logs show what each was handed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TpMeClkModMgr.h"
#include "track_sim_bench.h"

namespace {

struct ListenerBench : TrackSimBench {
    uint8_t priorities = 0x01;
    uint32_t facilities = 0x1;

    // Satellites in view aided and their searches started on the assisted channels.
    ListenerBench()
    {
        Start();
        EXPECT_EQ(pe.started, 1);
        Aid(Sky());
        Run(5);
    }
    // The machine's transition log into the bench's log from now on.
    void Trace(TpHsm& machine)
    {
        const uint8_t level = machine.Log().GetLevel();
        priorities = static_cast<uint8_t>(priorities | (1u << (level & 7)));
        facilities |= 1u << (level >> 3);
        log.log.SetPriorityMask(priorities);
        log.log.SetFacilityMask(facilities);
        machine.Log().Init(machine.Log().GetName(), machine.Log().GetInstance(), level);
    }
    // The assisted channels that hold a search object.
    std::vector<int16_t> AssistedSearches()
    {
        std::vector<int16_t> out;
        TpMeSoCont& cont = ctrl->AcqMgr().SoCont();
        for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
            if (cont.Get(i, nullptr) != nullptr
                && ctrl->AcqMgr().Shared().aso.IsSet(static_cast<uint32_t>(i)))
                out.push_back(i);
        return out;
    }
    void TraceAll()
    {
        Trace(ctrl->AcqMgr().Asst());
        Trace(ctrl->AcqMgr().Blnd());
        for (int16_t i : AssistedSearches())
            Trace(*ctrl->AcqMgr().SoCont().Get(i, nullptr));
    }
    // Log lines that hand a machine the text (a signal and its parameter); an event going up
    // a machine's states is logged once by each state it passes.
    int Lines(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : log.sink.lines)
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // The search objects whose log shows the text.
    int Searches(const std::string& text) const
    {
        int n = 0;
        for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "->smSo%02d::", static_cast<int>(i));
            bool seen = false;
            for (const std::string& l : log.sink.lines)
                seen = seen
                    || (l.find(name) != std::string::npos && l.find(text) != std::string::npos);
            n += seen ? 1 : 0;
        }
        return n;
    }
};

} // namespace

TEST(AcqListener, ClockEventsWaitForTheDeferredEvent)
{
    ListenerBench bench;
    const std::vector<int16_t> searches = bench.AssistedSearches();
    ASSERT_GE(searches.size(), 4u);
    bench.TraceAll();
    TpMeClkModMgr& clk = bench.ctrl->AidFilter().WinMgr().ClkModMgr();
    clk.SetListener(bench.ctrl->AcqMgr().ClockEventListener());
    // An oscillator specified to 2 ppm (the bench's engine is told of none).
    bench.ctrl->AidFilter().SetOscSpec(2000, 2000);

    // The oscillator known to 20 ppb: its uncertainty moves by more than 1000 ppb, so the
    // model sends the deferred event with the events at once, and both machines hear of it.
    bench.log.sink.lines.clear();
    TpMeClkAid in = clk.Model();
    in.flags.Set(TP_CLK_OSC);
    in.oscOffset = 0.0;
    in.oscUnc = 2e-8;
    clk.Update(in, false);
    EXPECT_GE(bench.Lines("(AM2AS_CLKUNC_CHG,0)"), 1);
    EXPECT_GE(bench.Lines("(AM2BL_CLKUNC_CHG,0)"), 1);
    bench.pump.Run();

    // The oscillator's centre moves by 100 ppb at the same uncertainty: events 4 and 11 alone,
    // no deferred event, so nothing reaches a machine or a search.
    bench.log.sink.lines.clear();
    in = clk.Model();
    in.oscOffset += 1e-7;
    clk.Update(in, false);
    bench.pump.Run();
    EXPECT_EQ(bench.Lines("AM2SO_CMADJ_EVENT"), 0);
    EXPECT_EQ(bench.Lines("CLKUNC_CHG"), 0);

    // The deferred event: the waiting centre events go to every GPS search as bits 4 (0x10);
    // GLONASS's copy of them (bit 11) would go to GLONASS searches moved down onto bit 4.
    clk.SendDeferredEvent();
    bench.pump.Run();
    EXPECT_EQ(bench.Searches("(AM2SO_CMADJ_EVENT,16)"), static_cast<int>(searches.size()));
    EXPECT_EQ(bench.Lines("CLKUNC_CHG"), 0);
    EXPECT_EQ(bench.Lines("AM2AS_CORWTH_ZOOM"), 0);

    // The set is empty again: a second deferred event hands nothing on.
    bench.log.sink.lines.clear();
    clk.SendDeferredEvent();
    bench.pump.Run();
    EXPECT_EQ(bench.Lines("AM2SO_CMADJ_EVENT"), 0);

    // GPS time known to a code epoch and a bit: events 3 and 6, sent deferred at once. The
    // assisted machine zooms its code windows, and the searches get both (0x48).
    bench.log.sink.lines.clear();
    in = clk.Model();
    in.flags.Set(TP_CLK_GPS_BIT);
    in.flags.Set(TP_CLK_GPS_SEP);
    in.gpsUnc = 1e-6;
    clk.Update(in, false);
    EXPECT_GE(bench.Lines("(AM2AS_CORWTH_ZOOM,0)"), 1);
    EXPECT_EQ(bench.Lines("CLKUNC_CHG"), 0);
    bench.pump.Run();
    EXPECT_EQ(bench.Searches("(AM2SO_CMADJ_EVENT,72)"), static_cast<int>(searches.size()));
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

// The position engine declares a speed beyond 83 m/s: on the fourth measurement epoch that
// proposes it the class becomes flying, and the assisted machine is told.
TEST(AcqListener, UserDynamicsChangeReachesTheAssistedMachine)
{
    ListenerBench bench;
    bench.Run(3000);
    bench.Trace(bench.ctrl->AcqMgr().Asst());
    bench.log.sink.lines.clear();
    const TpMeUserDynamic& ud = bench.ctrl->AidFilter().GetUserDynamic();
    ASSERT_EQ(ud.State(), TP_UD_STATIONARY);
    bench.ctrl->SetUserDynamicLimits(100, 0.0f);
    int changes = 0;
    uint32_t flyingAt = 0;
    bench.Run(8000, [&] {
        changes += bench.Lines("(AM2AS_USER_DYNAMICS_CHANGE,0)") > 0 ? 1 : 0;
        bench.log.sink.lines.clear();
        if (flyingAt == 0 && ud.State() == TP_UD_FLYING)
            flyingAt = bench.log.sink.ms;
    });
    ASSERT_NE(flyingAt, 0u);
    EXPECT_EQ(changes, 1);
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}
