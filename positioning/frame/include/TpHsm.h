// Hierarchical state machines of the engine: states are handler functions that return their
// superstate, events are two bytes (signal, parameter). Dispatch walks up the hierarchy; a
// transition runs exit and entry actions through the least common ancestor and then the nested
// initial transitions. Nothing is allocated, nothing recurses; all on the engine thread.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"

// One event: copied by value into queues, passed by pointer to handlers.
struct TpHsmEvent {
    uint8_t sig;
    uint8_t par;
};
static_assert(sizeof(TpHsmEvent) == 2, "an event is two bytes");

// Signals reserved by the framework.
enum : uint8_t {
    Q_EMPTY_SIG = 0, // asks a handler for its superstate
    Q_INIT_SIG = 1,  // asks a state for its initial transition
    Q_ENTRY_SIG = 2,
    Q_EXIT_SIG = 3,
    Q_USER_SIG = 4, // first signal not reserved
};

// Position-engine signals.
enum : uint8_t {
    US2PE_QUERY_ASST_STATUS = 5,
    US2PE_CANCEL_QUERY_ASST = 6,
    US2PE_START_REQUEST = 7,
    US2PE_STOP_REQUEST = 8,
    US2PE_STOP_ALL_REQUESTS = 9,
    US2PE_ASSTDATA = 10,
    ME2PE_ME_IS_ON = 12,
    ME2PE_ME_IS_OFF = 13,
    ME2PE_NEW_MEAS = 14,
    PE2PE_WAIT_FOR_USER_TIMEOUT = 15,
    PE2PE_USER_TIMER_REQUEST = 16,
    PE2PE_WARM_STANDBY_TIMEOUT1 = 17,
    PE2PE_WARM_STANDBY_TIMEOUT2 = 18,
    PE2PE_WAIT_FOR_ME_STARTUP_TIMEOUT = 19,
    PE2PE_WATCHDOG = 20,
    PE2PE_POST_ENTRY_EVENT = 21,
    PE2PE_ME_DISABLED_NO_MEAS = 22,
    PE2PE_TIME_TO_WRITE_NVMEM = 23,
    PE2PE_COMMUNICATION_BREAKDOWN = 24,
    PE2PE_PQY_REFRESH = 25,
    PE2PE_LP_EXIT_TIMER = 26,
    PE2PE_LP_REFRESH_TIMER = 27,
    PE2PE_LP_COLLECT_NAV_TIMER = 28,
    PE2PE_LP_NEW_MEAS = 29,
    PE2PE_LP_ENABLE_LOW_PWR = 30,
    US2PE_ASST_EXTSENS_DATA = 31,
    PE2PE_CNTIN_TOUT = 32,
    US2PE_GOT_CNTIN_REQ = 33,
    US2PE_GOT_SET_FRQ = 34,
    US2PE_STOP_CNTIN_REQ = 35,
    ME2PE_FRQ_MEASURED = 36,
};

class TpHsm;
class TpHsmLog;
struct TpHsmState;

// A state handler: consumes the event (returns null) or returns its superstate.
typedef TpHsmState (*TpHsmStateHandler)(TpHsm* me, const TpHsmEvent* e);

// What a handler returns: a handler (the superstate) or null (consumed). Converts implicitly
// from a handler, so a state writes `return ParentState;` or `return nullptr;`.
struct TpHsmState {
    TpHsmStateHandler handler;
    constexpr TpHsmState(TpHsmStateHandler h = nullptr) : handler(h) { }
    constexpr TpHsmState(decltype(nullptr)) : handler(nullptr) { }
    constexpr operator TpHsmStateHandler() const { return handler; }
};

// Name of a position-engine signal ("US2PE_START_REQUEST"), or null when it has none.
const char* TpPeSigName(uint8_t sig);
// Name lookup for measurement-engine machines (names not starting with "p"). The measurement
// engine installs its own; the default names only the framework signals 0..4.
typedef const char* (*TpHsmSigNameFn)(const TpHsmLog* log, uint8_t sig);
void TpHsmSetMeSigNameLookup(TpHsmSigNameFn lookup);

// Per-machine transition log.
class TpHsmLog {
public:
    TpHsmLog() = default;
    // Stores name, instance (-1 = none) and level; the enabled flag is fixed here from
    // TpLog::IsEnabled(level). The name must start with "me" or "pe" and have more after it.
    void Init(const char* name, int16_t instance, uint8_t level);
    // Called by a handler first with its own state name ("->name::state(SIG,par)").
    // A null event stands for the initial pseudo-state.
    void Trace(const char* stateName, const TpHsmEvent* e) const;

    const char* GetName() const { return m_name; }
    int16_t GetInstance() const { return m_instance; }
    uint8_t GetLevel() const { return m_level; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled != 0; }

private:
    int16_t m_instance = -1;
    uint8_t m_level = 0;
    uint8_t m_enabled = 0;
    const char* m_name = nullptr;
};

class TpHsm : public TpUtlPatchBase {
public:
    // Current state = Top, source = the initial pseudo-state (a handler-shaped function that
    // stores the first state with InitTran and returns null).
    explicit TpHsm(TpHsmStateHandler initial);
    ~TpHsm() override { }

    // Top-most and nested initial transitions; the event goes to the initial pseudo-state only.
    void Init(const TpHsmEvent* e = nullptr);
    // Offers the event to the current state and up its superstates until one consumes it.
    void Dispatch(const TpHsmEvent* e);
    // Transition from the state now handling the event to target (only inside Dispatch).
    void Tran(TpHsmStateHandler target);
    // True when state is the current state or one of its superstates.
    [[nodiscard]] bool IsIn(TpHsmStateHandler state);
    // Initial transition of a state (in its Q_INIT_SIG branch, or the initial pseudo-state):
    // stores the target substate as the current state. The handler then returns null.
    void InitTran(TpHsmStateHandler target) { m_state = target; }

    // The top state: consumes every event, has no superstate.
    static TpHsmState Top(TpHsm* me, const TpHsmEvent* e);

    TpHsmStateHandler GetState() const { return m_state; }
    TpHsmLog& Log() { return m_log; }
    const TpHsmLog& Log() const { return m_log; }

    // The four reserved events (signals 0..3, parameter 0), filled by the event pump's
    // constructor (or directly by a plain machine's owner through FillReservedEvents).
    static void FillReservedEvents();

protected:
    TpHsmLog m_log;

private:
    TpHsmStateHandler CallHandler(TpHsmStateHandler h, const TpHsmEvent* e);
    TpHsmStateHandler Superstate(TpHsmStateHandler h);
    TpHsmStateHandler Trigger(TpHsmStateHandler h, uint8_t sig);
    [[nodiscard]] bool EnterPathFrom(TpHsmStateHandler outer);
    void DrillDown();

    TpHsmStateHandler m_state;
    TpHsmStateHandler m_source;
};

// Handler patch table: replacements of state handlers, sorted by handler address. Empty in
// this system; the framework looks every handler call up in it all the same.
typedef TpHsmState (*TpHsmReplacementFn)(TpHsm* me, const TpHsmEvent* e, uint8_t* handled);
struct TpHsmReplacement {
    uint32_t sig;                // 8-bit signal kept in a 32-bit slot
    TpHsmReplacementFn function; // null ends the list
};
struct TpHsmPatchEntry {
    TpHsmStateHandler handler;
    const TpHsmReplacement* replacements;
};
void TpHsmSetPatchTable(const TpHsmPatchEntry* entries, uint32_t count);
