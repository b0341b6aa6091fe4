// State machines: entry/exit/init order of the initial transition and of every kind of
// transition, dispatch up the hierarchy, IsIn, the patch table, and the transition log lines.
#include "TpHsm.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "FakeLogSink.h"

namespace {

// The test hierarchy, one table row per state: name, parent (-1 = top), initial child
// (-1 = none), and the transitions the state takes (signal -> target).
//   s (init s1) ─ s1 (init s11) ─ s11
//               │              └ s12 ─ s121
//               └ s2 (init s21) ─ s21 (init s211) ─ s211
//   p ─ c            d1 ─ d2 ─ d3 ─ d4 ─ d5 ─ d6        outside
enum State { S, S1, S11, S2, S21, S211, S12, S121, P, C, D1, D2, D3, D4, D5, D6, OUTSIDE, kStates };

// Values count up from 40, so SIG_UP is 46, the number that MachineTracesItsTransitions expects in
// its text. A signal inserted before SIG_UP would change that line.
enum Sig : uint8_t {
    SIG_SELF = 40,
    SIG_SIBLING,
    SIG_DEEP,
    SIG_F,
    SIG_G,
    SIG_DOWN,
    SIG_UP,
    SIG_DEEPEST,
    SIG_TOP,
    SIG_NOBODY,
    SIG_PLAIN,
};

// The target is a State value, or -2 for the top state.
struct Transition {
    uint8_t sig;
    int target;
};

struct StateDef {
    const char* name;
    int parent;
    int initial;
    std::vector<Transition> transitions;
};

// Rows are looked up by State value, so their order must follow the enum exactly. Parents and
// initial children are State values too, with -1 for none.
const StateDef kDefs[kStates] = {
    {"s", -1, S1, {{SIG_DEEP, S211}}},
    {"s1", S, S11, {{SIG_SELF, S1}, {SIG_SIBLING, S2}}},
    {"s11", S1, -1, {{SIG_F, S121}, {SIG_G, S21}, {SIG_TOP, -2}}},
    {"s2", S, S21, {}},
    {"s21", S2, S211, {}},
    {"s211", S21, -1, {}},
    {"s12", S1, -1, {}},
    {"s121", S12, -1, {}},
    {"p", -1, -1, {{SIG_DOWN, C}, {SIG_DEEPEST, D6}}},
    {"c", P, -1, {{SIG_UP, P}}},
    {"d1", -1, -1, {}},
    {"d2", D1, -1, {}},
    {"d3", D2, -1, {}},
    {"d4", D3, -1, {}},
    {"d5", D4, -1, {}},
    {"d6", D5, -1, {}},
    {"outside", -1, -1, {}},
};

class Machine;
// Declared ahead of Machine because kHandlers takes the address of each instance, and defined
// after it because the body calls Machine::Handle.
template <int N> TpHsmState Handler(TpHsm* me, const TpHsmEvent* e);

// Expands to one Handler instance per state number. The machine tells states apart by handler
// address, so every state needs a function of its own even though all of them end in
// Machine::Handle.
template <int... N> constexpr auto MakeHandlers(std::integer_sequence<int, N...>)
{
    return std::array<TpHsmStateHandler, sizeof...(N)>{&Handler<N>...};
}
const auto kHandlers = MakeHandlers(std::make_integer_sequence<int, kStates>());

// Any negative number gives Top, so a parent of -1 in kDefs becomes the top state without a
// special case in Handle.
TpHsmStateHandler H(int state) { return state < 0 ? &TpHsm::Top : kHandlers[state]; }

class Machine : public TpHsm {
public:
    // Only stores the first state; nothing is entered until Init runs the Initial handler. The log
    // is set up here, so the masks in force at construction decide whether this machine can trace.
    explicit Machine(int first, const char* name = "peTest") : TpHsm(&Initial), m_first(first)
    {
        m_log.Init(name, -1, TpLogLevel(0, 7));
    }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        Machine* m = static_cast<Machine*>(me);
        m->trace.push_back("initial");
        me->InitTran(H(m->m_first));
        return nullptr;
    }

    // Body shared by all states, with n selecting the row. Returning nullptr means the event was
    // handled; returning a handler names the superstate that is to be asked next.
    TpHsmState Handle(int n, const TpHsmEvent* e)
    {
        const StateDef& def = kDefs[n];
        // Comes before the switch, so superstate queries produce a log line as well, although they
        // leave nothing in the trace vector.
        m_log.Trace(def.name, e);
        switch (e->sig) {
        case Q_EMPTY_SIG:
            return H(def.parent);
        case Q_ENTRY_SIG:
            trace.push_back(std::string(def.name) + ":entry");
            return nullptr;
        case Q_EXIT_SIG:
            trace.push_back(std::string(def.name) + ":exit");
            return nullptr;
        case Q_INIT_SIG:
            // A state without an initial child records nothing, so the absence of "p:init" in a
            // trace does not mean that p was never sent Q_INIT_SIG.
            if (def.initial < 0)
                return H(def.parent);
            trace.push_back(std::string(def.name) + ":init");
            InitTran(H(def.initial));
            return nullptr;
        default:
            for (const Transition& t : def.transitions) {
                if (t.sig == e->sig) {
                    Tran(t.target == -2 ? &TpHsm::Top : H(t.target));
                    return nullptr;
                }
            }
            // No row matched, so the event goes to the parent. SIG_SELF sent in s11 reaches s1
            // this way.
            return H(def.parent);
        }
    }

    // Clears the trace first, so that a test sees only the steps caused by this one event and not
    // those of Init.
    void Send(uint8_t sig, uint8_t par = 0)
    {
        trace.clear();
        TpHsmEvent e{sig, par};
        Dispatch(&e);
    }

    std::vector<std::string> trace;

private:
    int m_first;
};

// The downcast holds because these handlers are only ever installed in Machine objects.
template <int N> TpHsmState Handler(TpHsm* me, const TpHsmEvent* e)
{
    return static_cast<Machine*>(me)->Handle(N, e);
}

using Trace = std::vector<std::string>;

class TpHsmTest : public ::testing::Test {
protected:
    PublishedLog p{0}; // logging off unless a test turns it on
};

// Each initial transition ends in a state whose own initial transition is then taken: s leads to
// s1, s1 to s11, and s11 has none, so the drill stops there.
TEST_F(TpHsmTest, InitialTransitionEntersOutermostFirstAndDrillsDown)
{
    Machine m(S);
    EXPECT_EQ(&TpHsm::Top, m.GetState());
    m.Init();
    EXPECT_EQ((Trace{"initial", "s:entry", "s:init", "s1:entry", "s1:init", "s11:entry"}), m.trace);
    EXPECT_EQ(H(S11), m.GetState());
}

// The states passed on the way are entered but their initial transitions are not taken; only the
// target's would be, and s211 has none.
TEST_F(TpHsmTest, InitialTransitionMayGoDownSeveralLevelsAtOnce)
{
    Machine m(S211);
    m.Init();
    EXPECT_EQ((Trace{"initial", "s:entry", "s2:entry", "s21:entry", "s211:entry"}), m.trace);
}

// The source of a transition is the state that handles the signal, not the current one. With s11
// current, SIG_SELF is handled by s1: s11 is left to get back to the source, then s1 is left and
// entered again, and its initial transition leads to s11. For SIG_F the source is s11 and the
// target s121, so s1 contains both and is neither left nor entered.
TEST_F(TpHsmTest, TransitionOrders)
{
    struct Case {
        const char* what;
        int first;
        uint8_t sig;
        Trace expected;
        int end;
    } cases[] = {
        {"to self, handled by the parent of the current state", S, SIG_SELF,
            {"s11:exit", "s1:exit", "s1:entry", "s1:init", "s11:entry"}, S11},
        {"to a sibling, with nested initial transitions", S, SIG_SIBLING,
            {"s11:exit", "s1:exit", "s2:entry", "s2:init", "s21:entry", "s21:init", "s211:entry"},
            S211},
        {"from an ancestor down to a deep descendant", S, SIG_DEEP,
            {"s11:exit", "s1:exit", "s2:entry", "s21:entry", "s211:entry"}, S211},
        {"to a descendant of the source's parent", S, SIG_F,
            {"s11:exit", "s12:entry", "s121:entry"}, S121},
        {"through a common ancestor higher up", S, SIG_G,
            {"s11:exit", "s1:exit", "s2:entry", "s21:entry", "s21:init", "s211:entry"}, S211},
        {"parent to its direct child enters the child only", P, SIG_DOWN, {"c:entry"}, C},
    };
    // Each case gets a fresh machine, so the end state of one cannot become the start of the next.
    for (const Case& c : cases) {
        Machine m(c.first);
        m.Init();
        m.Send(c.sig);
        EXPECT_EQ(c.expected, m.trace) << c.what;
        EXPECT_EQ(H(c.end), m.GetState()) << c.what;
    }
    EXPECT_TRUE(p.sink.asserts.empty());
}

// The parent already contains the child, so it is not entered again. It has no initial child
// either, so the machine rests in p itself.
TEST_F(TpHsmTest, ChildToParentExitsTheChildOnly)
{
    Machine m(C);
    m.Init();
    m.Send(SIG_UP);
    EXPECT_EQ((Trace{"c:exit"}), m.trace);
    EXPECT_EQ(H(P), m.GetState());
}

TEST_F(TpHsmTest, UnwantedEventEndsAtTopSilently)
{
    // Has to exist before the machine, whose log tests the masks when it is constructed.
    PublishedLog loud;
    Machine m(S);
    m.Init();
    loud.sink.lines.clear();
    m.Send(SIG_NOBODY);
    EXPECT_TRUE(m.trace.empty());
    EXPECT_EQ(H(S11), m.GetState());
    EXPECT_TRUE(loud.sink.asserts.empty());
}

// SIG_SIBLING moves the machine to s211, whose superstates are s21, s2, s and Top. s1 was left on
// the way, so it no longer counts.
TEST_F(TpHsmTest, IsInFollowsTheSuperstates)
{
    Machine m(S);
    m.Init();
    m.Send(SIG_SIBLING);
    EXPECT_TRUE(m.IsIn(&TpHsm::Top));
    EXPECT_TRUE(m.IsIn(H(S211)));
    EXPECT_TRUE(m.IsIn(H(S2)));
    EXPECT_TRUE(m.IsIn(H(S)));
    EXPECT_FALSE(m.IsIn(H(S1)));
    EXPECT_FALSE(m.IsIn(H(OUTSIDE)));
}

TEST_F(TpHsmTest, BrokenRulesAreReportedAndNothingOverruns)
{
    Machine m(S);
    m.Init();
    m.Init(); // not in its constructed state any more
    EXPECT_LE(1u, p.sink.asserts.size());
    Machine top(S);
    top.Init();
    top.Send(SIG_TOP); // a transition to the top state
    EXPECT_LE(2u, p.sink.asserts.size());
    size_t before = p.sink.asserts.size();
    Machine deep(P);
    deep.Init();
    deep.Send(SIG_DEEPEST); // six states to enter: longer than the entry path
    // Exactly one report, and the machine stays in p: the path is refused as a whole, not entered
    // in part.
    EXPECT_EQ(before + 1, p.sink.asserts.size());
    EXPECT_EQ(H(P), deep.GetState());
}

TEST_F(TpHsmTest, BadMachineNameIsReportedOnceAndTheMachineStillWorks)
{
    Machine m(S, "xyTest");
    EXPECT_EQ(1u, p.sink.asserts.size());
    m.Init();
    m.Send(SIG_SIBLING);
    EXPECT_EQ(H(S211), m.GetState());
    Machine shortName(S, "pe");
    // A name that is nothing but the two-letter prefix is reported too. The total of 2 also shows
    // that running the first machine added no further report.
    EXPECT_EQ(2u, p.sink.asserts.size());
}

// Patch table: one replacement for the s1 handler on SIG_SIBLING.
int g_replacementCalls = 0;
// Value that Replacement writes to its out parameter: 1 consumes the signal, 0 lets the original
// handler run.
uint8_t g_handledAfter = 1;
TpHsmState Replacement(TpHsm*, const TpHsmEvent*, uint8_t* handled)
{
    g_replacementCalls++;
    *handled = g_handledAfter;
    return nullptr; // consumed
}

TEST_F(TpHsmTest, PatchTableReplacesAHandlerForOneSignal)
{
    // The row with signal 0 ends the list, since no length is passed for it.
    static const TpHsmReplacement replacements[] = {{SIG_SIBLING, &Replacement}, {0, nullptr}};
    static const TpHsmPatchEntry entry[] = {{H(S1), replacements}};
    TpHsmSetPatchTable(entry, 1);
    Machine m(S);
    m.Init();
    g_replacementCalls = 0;
    g_handledAfter = 1;
    // s11 sees the signal first and passes it up; the replacement steps in when s1's turn comes.
    m.Send(SIG_SIBLING);
    EXPECT_EQ(1, g_replacementCalls);
    EXPECT_TRUE(m.trace.empty()); // the original handler did not run
    g_handledAfter = 0;           // the replacement declines: the original runs
    m.Send(SIG_SIBLING);
    EXPECT_EQ(2, g_replacementCalls);
    EXPECT_EQ(H(S211), m.GetState());
    m.Send(SIG_SELF); // other signals are not replaced
    // The table is global, so it must be removed or it would apply to machines in later tests.
    TpHsmSetPatchTable(nullptr, 0);
    EXPECT_EQ(2, g_replacementCalls);
}

// ---- transition log ----

class TraceTest : public ::testing::Test {
protected:
    PublishedLog p;
    TpHsmLog log;
};

// The first two letters of the name are dropped, an instance of -1 is left out and others get two
// digits (2 gives 02). Signals without a known name are printed as numbers. A null event prints as
// Q_INIT with parameter 0, so the 5 in that row is never used.
TEST_F(TraceTest, LinesNameMachineStateSignalAndParameter)
{
    struct Case {
        const char* name;
        int16_t instance;
        uint8_t sig;
        uint8_t par;
        bool initial;
        const char* line;
    } cases[] = {
        {"pesmRqRtr", -1, US2PE_START_REQUEST, 3, false,
            "->smRqRtr::idle(US2PE_START_REQUEST,3)\n"},
        {"pesmRqRtr", 2, ME2PE_FRQ_MEASURED, 0, false, "->smRqRtr02::idle(ME2PE_FRQ_MEASURED,0)\n"},
        {"pesmRqRtr", -1, 11, 1, false, "->smRqRtr::idle(11,1)\n"},
        {"pesmRqRtr", -1, 37, 1, false, "->smRqRtr::idle(37,1)\n"},
        {"pesmRqRtr", -1, 5, 0, true, "->smRqRtr::idle(Q_INIT,0)\n"},
        {"meChan", 7, Q_ENTRY_SIG, 0, false, "->Chan07::idle(Q_ENTRY_SIG,0)\n"},
        {"meChan", -1, 14, 9, false, "->Chan::idle(14,9)\n"},
    };
    for (const Case& c : cases) {
        p.sink.lines.clear();
        log.Init(c.name, c.instance, TpLogLevel(0, 7));
        TpHsmEvent e{c.sig, c.par};
        log.Trace("idle", c.initial ? nullptr : &e);
        ASSERT_EQ(1u, p.sink.lines.size()) << c.line;
        EXPECT_EQ(std::string("$000000D ") + c.line, p.sink.lines[0]);
    }
}

// Returning nullptr means that the signal has no name here.
const char* MeNames(const TpHsmLog*, uint8_t sig) { return sig == 14 ? "ME_TICK" : nullptr; }

TEST_F(TraceTest, MeasurementEngineNamesComeFromItsLookup)
{
    TpHsmSetMeSigNameLookup(&MeNames);
    log.Init("meChan", -1, TpLogLevel(0, 7));
    TpHsmEvent e{14, 2};
    log.Trace("idle", &e);
    // Cleared before the check because the lookup is global and at(0) throws when no line was
    // written, which would skip a later reset.
    TpHsmSetMeSigNameLookup(nullptr);
    EXPECT_EQ("$000000D ->Chan::idle(ME_TICK,2)\n", p.sink.lines.at(0));
}

// Both moments count: a log set up while its level is masked stays silent after the mask opens,
// and one set up while enabled still obeys a mask closed later.
TEST_F(TraceTest, LevelDisabledAtInitStaysSilent)
{
    p.log.SetPriorityMask(0);
    log.Init("peX1", -1, TpLogLevel(0, 7));
    p.log.SetPriorityMask(0xFF);
    TpHsmEvent e{7, 0};
    log.Trace("idle", &e);
    EXPECT_TRUE(p.sink.lines.empty());
    log.Init("peX1", -1, TpLogLevel(0, 7));
    p.log.SetFacilityMask(0); // enabled at init, but not now
    log.Trace("idle", &e);
    EXPECT_TRUE(p.sink.lines.empty());
}

// After c takes the signal, p and then c are asked for their superstate. c's answer is p, the
// target, so c is left and p gets Q_INIT_SIG without an entry.
TEST_F(TraceTest, MachineTracesItsTransitions)
{
    Machine m(C);
    m.Init();
    p.sink.lines.clear();
    m.Send(SIG_UP, 4);
    // Superstate queries are traced too: every handler call is one line.
    Trace expected{"$000000D ->Test::c(46,4)\n", "$000000D ->Test::p(Q_EMPTY_SIG,0)\n",
        "$000000D ->Test::c(Q_EMPTY_SIG,0)\n", "$000000D ->Test::c(Q_EXIT_SIG,0)\n",
        "$000000D ->Test::p(Q_INIT_SIG,0)\n"};
    EXPECT_EQ(expected, p.sink.lines);
}

} // namespace
