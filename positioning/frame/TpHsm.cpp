// Hierarchical state machine engine: handler calls through the patch table, the initial
// transition, dispatch up the hierarchy, the dynamic transition through the least common
// ancestor, the is-in query and the per-machine transition log.
#include "TpHsm.h"

#include <cstdint>
#include <cstring>

#include "TpLog.h"
#include "TpUtlStrFormat.h"

namespace {

// Signals 0..3, parameter 0. Constant-initialised, so machines built before the pump still
// receive the right reserved events; the pump's constructor refreshes them.
TpHsmEvent g_reserved[4] = {{Q_EMPTY_SIG, 0}, {Q_INIT_SIG, 0}, {Q_ENTRY_SIG, 0}, {Q_EXIT_SIG, 0}};

// The table is shared by every machine and is not copied, so the caller's entries must stay valid
// while it is set. A zero count turns the lookup off in CallHandler.
const TpHsmPatchEntry* g_patches = nullptr;
uint32_t g_patchCount = 0;

constexpr int kPathEntries = 6; // null marker plus at most five states

// Indexed by signal number, so entries must keep their positions. The null at index 11 holds an
// unnamed number's place, and Trace then prints the signal as "11".
const char* const kPeSigNames[] = {
    "Q_EMPTY_SIG",
    "Q_INIT_SIG",
    "Q_ENTRY_SIG",
    "Q_EXIT_SIG",
    "Q_USER_SIG",
    "US2PE_QUERY_ASST_STATUS",
    "US2PE_CANCEL_QUERY_ASST",
    "US2PE_START_REQUEST",
    "US2PE_STOP_REQUEST",
    "US2PE_STOP_ALL_REQUESTS",
    "US2PE_ASSTDATA",
    nullptr,
    "ME2PE_ME_IS_ON",
    "ME2PE_ME_IS_OFF",
    "ME2PE_NEW_MEAS",
    "PE2PE_WAIT_FOR_USER_TIMEOUT",
    "PE2PE_USER_TIMER_REQUEST",
    "PE2PE_WARM_STANDBY_TIMEOUT1",
    "PE2PE_WARM_STANDBY_TIMEOUT2",
    "PE2PE_WAIT_FOR_ME_STARTUP_TIMEOUT",
    "PE2PE_WATCHDOG",
    "PE2PE_POST_ENTRY_EVENT",
    "PE2PE_ME_DISABLED_NO_MEAS",
    "PE2PE_TIME_TO_WRITE_NVMEM",
    "PE2PE_COMMUNICATION_BREAKDOWN",
    "PE2PE_PQY_REFRESH",
    "PE2PE_LP_EXIT_TIMER",
    "PE2PE_LP_REFRESH_TIMER",
    "PE2PE_LP_COLLECT_NAV_TIMER",
    "PE2PE_LP_NEW_MEAS",
    "PE2PE_LP_ENABLE_LOW_PWR",
    "US2PE_ASST_EXTSENS_DATA",
    "PE2PE_CNTIN_TOUT",
    "US2PE_GOT_CNTIN_REQ",
    "US2PE_GOT_SET_FRQ",
    "US2PE_STOP_CNTIN_REQ",
    "ME2PE_FRQ_MEASURED",
};

// Names only the leading entries up to Q_USER_SIG, since later numbers in the table carry names
// for the 'p' machines. Null makes Trace print the number.
const char* DefaultMeSigName(const TpHsmLog*, uint8_t sig)
{
    return sig <= Q_USER_SIG ? kPeSigNames[sig] : nullptr;
}

TpHsmSigNameFn g_meSigName = DefaultMeSigName;

uintptr_t Address(TpHsmStateHandler h) { return reinterpret_cast<uintptr_t>(h); }

// Binary search by handler address: the table must be sorted in ascending address order, or
// existing entries can be missed.
const TpHsmPatchEntry* FindPatch(TpHsmStateHandler h)
{
    uint32_t low = 0, high = g_patchCount;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        uintptr_t a = Address(g_patches[mid].handler);
        if (a == Address(h))
            return &g_patches[mid];
        if (a < Address(h))
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

} // namespace

const char* TpPeSigName(uint8_t sig)
{
    return sig < sizeof kPeSigNames / sizeof kPeSigNames[0] ? kPeSigNames[sig] : nullptr;
}

void TpHsmSetMeSigNameLookup(TpHsmSigNameFn lookup)
{
    // Null restores the default lookup, so Trace can call through the pointer without a check.
    g_meSigName = lookup ? lookup : DefaultMeSigName;
}

// reach-kept: test seam: fills the handler patch table, which nothing here fills
void TpHsmSetPatchTable(const TpHsmPatchEntry* entries, uint32_t count)
{
    g_patches = entries;
    // A null table forces the count to 0, which keeps CallHandler from searching it.
    g_patchCount = entries ? count : 0;
}

// ---- transition log ----

void TpHsmLog::Init(const char* name, int16_t instance, uint8_t level)
{
    m_name = name;
    m_instance = instance;
    m_level = level;
    // The name needs the prefix "me" or "pe" plus at least one more character. The tests run left
    // to right, so a short string is not read past its terminator.
    bool named = name != nullptr
        && ((name[0] == 'm' && name[1] == 'e') || (name[0] == 'p' && name[1] == 'e'))
        && name[2] != 0;
    TP_ASSERT(named);
    // The level is sampled here; Trace needs both this flag and the level's current state to be
    // on.
    m_enabled = TpLog::IsEnabled(level) ? 1 : 0;
}

void TpHsmLog::Trace(const char* stateName, const TpHsmEvent* e) const
{
    if (!m_enabled || !TpLog::IsEnabled(m_level))
        return;
    // Drops the two-letter prefix. With name "peAbc", instance 2, state "Idle", signal 7 and
    // parameter 3, the line reads "->Abc02::Idle(US2PE_START_REQUEST,3)"; a negative instance
    // leaves out the "02".
    const char* name = (m_name != nullptr && strlen(m_name) >= 2) ? m_name + 2 : "";
    const char* sigText = "Q_INIT";
    int par = 0;
    char number[8];
    if (e != nullptr) {
        sigText = (m_name != nullptr && m_name[0] == 'p') ? TpPeSigName(e->sig)
                                                          : g_meSigName(this, e->sig);
        if (sigText == nullptr) {
            TpUtlStrFormat(number, sizeof number, "%02d", e->sig);
            sigText = number;
        }
        par = e->par;
    }
    if (stateName == nullptr)
        stateName = "";
    if (m_instance < 0) {
        TpLog::Printf(m_level, "->%s::%s(%s,%i)\n", name, stateName, sigText, par);
    } else {
        TpLog::Printf(m_level, "->%s%02d::%s(%s,%i)\n", name, static_cast<int>(m_instance),
            stateName, sigText, par);
    }
}

// ---- machine ----

void TpHsm::FillReservedEvents()
{
    // Each event sits at the index equal to its signal, which Trigger and Superstate rely on.
    for (uint8_t sig = 0; sig < 4; sig++)
        g_reserved[sig] = TpHsmEvent{sig, 0};
}

// Until Init runs, Top as the current state means "not started" and m_source carries the initial
// handler.
TpHsm::TpHsm(TpHsmStateHandler initial) : m_state(&TpHsm::Top), m_source(initial) { }

// Null for every signal ends the climb in Dispatch and IsIn, so an event that no state handles is
// dropped here.
TpHsmState TpHsm::Top(TpHsm*, const TpHsmEvent*) { return nullptr; }

TpHsmStateHandler TpHsm::CallHandler(TpHsmStateHandler h, const TpHsmEvent* e)
{
    if (h == nullptr) {
        TP_ASSERT(h != nullptr);
        return nullptr;
    }
    if (g_patchCount != 0) {
        const TpHsmPatchEntry* patch = FindPatch(h);
        if (patch != nullptr && patch->replacements != nullptr) {
            for (const TpHsmReplacement* r = patch->replacements; r->function != nullptr; r++) {
                // Only the first matching entry is tried, and a null event matches the first entry
                // of the list. If the replacement clears handled, the original handler runs;
                // otherwise its result stands, even when null.
                if (e == nullptr || r->sig == e->sig) {
                    uint8_t handled = 1;
                    TpHsmStateHandler result = r->function(this, e, &handled);
                    if (handled != 0)
                        return result;
                    break;
                }
            }
        }
    }
    return h(this, e);
}

TpHsmStateHandler TpHsm::Superstate(TpHsmStateHandler h)
{
    // A state answers the empty signal with its parent. The query goes through the patch table
    // too, so a replacement for signal 0 can change the hierarchy seen here.
    return CallHandler(h, &g_reserved[Q_EMPTY_SIG]);
}

TpHsmStateHandler TpHsm::Trigger(TpHsmStateHandler h, uint8_t sig)
{
    // Valid only for signals 0..3, the size of the reserved table.
    return CallHandler(h, &g_reserved[sig]);
}

// Enters the states from just below `outer` down to the current state, outermost first.
// False (reported) when `outer` is not an ancestor or the path is longer than five states.
bool TpHsm::EnterPathFrom(TpHsmStateHandler outer)
{
    TpHsmStateHandler path[kPathEntries];
    path[0] = nullptr;
    path[1] = m_state;
    int top = 1;
    for (TpHsmStateHandler s = Superstate(m_state); s != outer; s = Superstate(s)) {
        if (s == nullptr || top + 1 >= kPathEntries) {
            TP_ASSERT(s != nullptr && top + 1 < kPathEntries);
            return false;
        }
        path[++top] = s;
    }
    for (; top >= 1; top--)
        Trigger(path[top], Q_ENTRY_SIG);
    return true;
}

// Nested initial transitions below the current state.
void TpHsm::DrillDown()
{
    for (;;) {
        TpHsmStateHandler initialised = m_state;
        // A non-null answer (the superstate) means the state has no initial transition, so the
        // machine rests here. Null means the handler has moved m_state to a descendant, possibly
        // several levels down.
        if (Trigger(initialised, Q_INIT_SIG) != nullptr)
            return;
        if (m_state == initialised) {
            // Claimed an initial transition without taking one.
            TP_ASSERT(m_state != initialised);
            return;
        }
        if (!EnterPathFrom(initialised))
            return;
    }
}

void TpHsm::Init(const TpHsmEvent* e)
{
    TP_ASSERT(m_state == &TpHsm::Top && m_source != nullptr);
    if (m_source == nullptr)
        return;
    TpHsmStateHandler outer = m_state;
    // The initial handler has to set m_state itself; the states between Top and that target are
    // entered afterwards.
    CallHandler(m_source, e);
    if (m_state == outer) {
        TP_ASSERT(m_state != outer);
        return;
    }
    if (!EnterPathFrom(outer))
        return;
    DrillDown();
}

void TpHsm::Dispatch(const TpHsmEvent* e)
{
    // During the climb m_source is the state whose handler is running, and Tran takes it as the
    // transition's source. A handler returns its superstate to pass the event up, or null to stop.
    TpHsmStateHandler saved = m_source;
    m_source = m_state;
    while (m_source != nullptr)
        m_source = CallHandler(m_source, e);
    m_source = saved;
}

bool TpHsm::IsIn(TpHsmStateHandler state)
{
    // True for the current state and all its ancestors, Top included; a null argument gives false.
    TpHsmStateHandler s = m_state;
    while (s != nullptr) {
        if (s == state)
            return true;
        s = Superstate(s);
    }
    return false;
}

void TpHsm::Tran(TpHsmStateHandler target)
{
    TP_ASSERT(target != &TpHsm::Top);
    if (target == nullptr) {
        TP_ASSERT(target != nullptr);
        return;
    }
    // This is the state handling the event, which may be an ancestor of the current one.
    TpHsmStateHandler source = m_source;

    // Exit from the current state up to the state handling the event.
    for (TpHsmStateHandler s = m_state; s != source;) {
        if (s == nullptr) {
            TP_ASSERT(s != nullptr);
            return;
        }
        TpHsmStateHandler t = Trigger(s, Q_EXIT_SIG);
        // A non-null answer to the exit signal is already the superstate; null means the exit was
        // handled, so the parent must be asked for separately.
        s = (t != nullptr) ? t : Superstate(s);
    }

    TpHsmStateHandler entry[kPathEntries];
    entry[0] = nullptr;
    entry[1] = target;
    int e = 1;
    TpHsmStateHandler p;
    TpHsmStateHandler q;

    // Exits and re-enters the state, as entry[1] already holds the target.
    if (source == target) { // to self
        Trigger(source, Q_EXIT_SIG);
        goto enter;
    }
    p = Superstate(target);
    if (source == p)
        goto enter; // parent to child
    q = Superstate(source);
    if (q == p) { // siblings
        Trigger(source, Q_EXIT_SIG);
        goto enter;
    }
    if (q == target) { // child to parent: the parent stays active
        Trigger(source, Q_EXIT_SIG);
        // Nothing is entered, but DrillDown still runs the parent's initial transition.
        e = 0;
        goto enter;
    }
    // Is the source an ancestor of the target?
    entry[++e] = p;
    for (TpHsmStateHandler s = Superstate(p); s != nullptr; s = Superstate(s)) {
        if (s == source)
            goto enter;
        if (e + 1 >= kPathEntries) {
            TP_ASSERT(e + 1 < kPathEntries);
            return;
        }
        entry[++e] = s;
    }
    Trigger(source, Q_EXIT_SIG);
    // With B and E under A, and D under E, going from B to D gives entry[1..3] = D, E, A. B's
    // parent A is found at 3, so e = 2 and E then D are entered, while A is neither left nor
    // re-entered.
    for (int k = e; k >= 1; k--) {
        if (entry[k] == q) { // the source's parent is an ancestor of the target
            e = k - 1;
            goto enter;
        }
    }
    // Climbs from the source's parent, exiting each state until one lies on the target's path;
    // that common ancestor stays active.
    for (TpHsmStateHandler s = q; s != nullptr; s = Superstate(s)) {
        for (int k = e; k >= 1; k--) {
            if (entry[k] == s) {
                e = k - 1;
                goto enter;
            }
        }
        Trigger(s, Q_EXIT_SIG);
    }
    // Malformed hierarchy: no common ancestor.
    TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);

enter:
    for (; e >= 1; e--)
        Trigger(entry[e], Q_ENTRY_SIG);
    // Set after the entry actions, so IsIn called from one of them still starts at the old state.
    // It must precede DrillDown, which starts from m_state.
    m_state = target;
    DrillDown();
}
