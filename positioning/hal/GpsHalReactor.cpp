// Reactor and platform event queue of the daemon. Everything here runs on the reactor thread;
// the termination signals are kept blocked except while pselect() waits, so a signal handler
// only ever marks the signal and its slot is served afterwards on this thread.
#include "GpsHalReactor.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "GpsHalPlatform.h"
#include "zjx/base/clock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/select.h>

namespace {

GpsHalReactorSlot slots[GPSHAL_MAX_SLOTS];
int slotCount = 0;
bool inPass = false;
bool deferredDeletion = false;
sigset_t handledSignals;
volatile sig_atomic_t receivedSignals[32];
sigset_t savedMask;
sigset_t waitMask;
bool waitMaskKnown = false;

GpsHalEvent events[GPSHAL_EVENT_QUEUE];
int eventWrite = 0;
int eventRead = 0;
int eventCount = 0;
int chipBytesQueued = 0;

void MarkSignal(int signo)
{
    if (signo > 0 && signo < 32)
        receivedSignals[signo] = 1;
}

void CompactSlots()
{
    int out = 0;
    for (int i = 0; i < slotCount; ++i) {
        if (slots[i].flags != 0)
            slots[out++] = slots[i];
    }
    slotCount = out;
    deferredDeletion = false;
}

// Adds a slot as tpgps_event_add does; a timer starts (or restarts) at *now when given, else at
// the clock read then.
int AddSlot(uint32_t flags, int32_t key, GpsHalReactorCallback callback, const uint32_t* now)
{
    for (int i = 0; i < slotCount; ++i) {
        GpsHalReactorSlot& slot = slots[i];
        if ((slot.flags & flags) == flags && flags != 0 && slot.key == key
            && slot.callback == callback) {
            if (flags & GPSHAL_EV_TIMER)
                slot.lastExpiry = now != nullptr ? *now : GpsHalGetMs();
            return 0;
        }
    }
    if (slotCount >= GPSHAL_MAX_SLOTS)
        return -1;
    if ((flags & GPSHAL_EV_SIGNAL) && (key < 1 || key > 31))
        return -1;
    GpsHalReactorSlot& slot = slots[slotCount];
    slot.flags = flags;
    slot.key = key;
    slot.callback = callback;
    slot.lastExpiry = now != nullptr ? *now : GpsHalGetMs();
    if (flags & GPSHAL_EV_SIGNAL) {
        struct sigaction action = {};
        action.sa_handler = MarkSignal;
        sigemptyset(&action.sa_mask);
        sigaction(key, &action, nullptr);
        sigaddset(&handledSignals, key);
        // Only a new signal slot changes the mask: timers and descriptors come and go every
        // pass (the tick's timer does), without a system call.
        sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
        waitMaskKnown = false;
    }
    ++slotCount;
    return 0;
}

const GpsHalEvent* Pass(GpsHalConfig* platform, uint32_t now);

} // namespace

void tpgps_event_init()
{
    slotCount = 0;
    inPass = false;
    deferredDeletion = false;
    sigemptyset(&handledSignals);
    for (auto& mark : receivedSignals)
        mark = 0;
    sigprocmask(SIG_SETMASK, nullptr, &savedMask);
    waitMaskKnown = false;
    eventWrite = eventRead = eventCount = 0;
    chipBytesQueued = 0;
}

void tpgps_event_exit()
{
    for (int signo = 1; signo < 32; ++signo) {
        if (sigismember(&handledSignals, signo) == 1)
            signal(signo, SIG_DFL);
    }
    sigemptyset(&handledSignals);
    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    waitMaskKnown = false;
}

int tpgps_event_add(uint32_t flags, int32_t key, GpsHalReactorCallback callback)
{
    return AddSlot(flags, key, callback, nullptr);
}

int tpgps_event_remove(uint32_t flags, int32_t key, GpsHalReactorCallback callback)
{
    int emptied = 0;
    sigset_t removed;
    sigemptyset(&removed);
    for (int i = 0; i < slotCount; ++i) {
        GpsHalReactorSlot& slot = slots[i];
        if (slot.flags == 0 || (slot.flags & flags) != flags || slot.key != key)
            continue;
        if (callback != nullptr && slot.callback != callback)
            continue;
        slot.flags &= ~flags;
        if ((flags & GPSHAL_EV_SIGNAL) && key > 0 && key < 32) {
            signal(key, SIG_DFL);
            sigdelset(&handledSignals, key);
            sigaddset(&removed, key);
            receivedSignals[key] = 0;
        }
        if (slot.flags == 0)
            ++emptied;
    }
    if (emptied > 0) {
        if (inPass)
            deferredDeletion = true;
        else
            CompactSlots();
    }
    if (!sigisemptyset(&removed)) {
        sigprocmask(SIG_UNBLOCK, &removed, nullptr);
        waitMaskKnown = false;
    }
    return emptied;
}

// reach-kept: the reactor's own one-pass entry; the daemon passes through tpgps_event_wait,
// which shares its start time with the tick slot, and the reactor tests drive single passes
const GpsHalEvent* tpgps_event_pass(GpsHalConfig* platform)
{
    return Pass(platform, GpsHalGetMs());
}

namespace {

// One pass from its start time `now`.
const GpsHalEvent* Pass(GpsHalConfig* platform, uint32_t now)
{
    inPass = true;
    const int noted = slotCount;

    long waitMs = -1; // unbounded
    for (int i = 0; i < noted; ++i) {
        if (slots[i].flags != GPSHAL_EV_TIMER)
            continue;
        uint32_t elapsed = now - slots[i].lastExpiry;
        long remaining
            = (uint32_t)slots[i].key > elapsed ? (long)((uint32_t)slots[i].key - elapsed) : 0;
        if (waitMs < 0 || remaining < waitMs)
            waitMs = remaining;
    }

    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    int highest = -1;
    for (int i = 0; i < noted; ++i) {
        const GpsHalReactorSlot& slot = slots[i];
        if (!(slot.flags & (GPSHAL_EV_READ | GPSHAL_EV_WRITE | GPSHAL_EV_EXCEPT)))
            continue;
        if (slot.key < 0 || slot.key >= FD_SETSIZE)
            continue;
        if (slot.flags & GPSHAL_EV_READ)
            FD_SET(slot.key, &readSet);
        if (slot.flags & GPSHAL_EV_WRITE)
            FD_SET(slot.key, &writeSet);
        if (slot.flags & GPSHAL_EV_EXCEPT)
            FD_SET(slot.key, &exceptSet);
        if (slot.key > highest)
            highest = slot.key;
    }

    // pselect opens the handled signals only for the wait itself, atomically, so a signal that
    // arrived while the daemon was busy ends the wait at once instead of being missed.
    // The mask of the wait is worked out again only after a signal slot changed the mask.
    if (!waitMaskKnown) {
        sigprocmask(SIG_SETMASK, nullptr, &waitMask);
        for (int signo = 1; signo < 32; ++signo) {
            if (sigismember(&handledSignals, signo) == 1)
                sigdelset(&waitMask, signo);
        }
        waitMaskKnown = true;
    }
    // Timers count protocol time; the wait itself is the real time it takes.
    struct timespec timeout = {};
    if (waitMs >= 0) {
        const long realMs = zjx::real_wait_ms(waitMs);
        timeout.tv_sec = realMs / 1000;
        timeout.tv_nsec = (realMs % 1000) * 1000000L;
    }
    int ready = pselect(
        highest + 1, &readSet, &writeSet, &exceptSet, waitMs >= 0 ? &timeout : nullptr, &waitMask);
    if (ready < 0) {
        int error = errno;
        if (error != EINTR) {
            GpsHalLog(platform, "Event loop error %d (%s)\n", error, strerror(error));
            fflush(nullptr);
        }
    }

    now = GpsHalGetMs();
    for (int i = 0; i < noted; ++i) {
        GpsHalReactorSlot& slot = slots[i];
        if (slot.flags == GPSHAL_EV_TIMER) {
            if (now - slot.lastExpiry >= (uint32_t)slot.key) {
                slot.lastExpiry = now;
                slot.callback(platform, slot.key, GPSHAL_EV_TIMER);
            }
            continue;
        }
        if ((slot.flags & GPSHAL_EV_SIGNAL) && slot.key > 0 && slot.key < 32
            && receivedSignals[slot.key]) {
            receivedSignals[slot.key] = 0;
            slot.callback(platform, slot.key, GPSHAL_EV_SIGNAL);
        }
        if (ready > 0 && slot.key >= 0 && slot.key < FD_SETSIZE) {
            if ((slot.flags & GPSHAL_EV_READ) && FD_ISSET(slot.key, &readSet))
                slot.callback(platform, slot.key, GPSHAL_EV_READ);
            if ((slot.flags & GPSHAL_EV_WRITE) && FD_ISSET(slot.key, &writeSet))
                slot.callback(platform, slot.key, GPSHAL_EV_WRITE);
            if ((slot.flags & GPSHAL_EV_EXCEPT) && FD_ISSET(slot.key, &exceptSet))
                slot.callback(platform, slot.key, GPSHAL_EV_EXCEPT);
        }
    }

    if (deferredDeletion)
        CompactSlots();
    inPass = false;
    return eventCount > 0 ? &events[eventRead] : nullptr;
}

} // namespace

const GpsHalEvent* tpgps_event_wait(GpsHalConfig* platform, uint32_t intervalMs)
{
    uint32_t period = intervalMs > (uint32_t)INT32_MAX ? (uint32_t)INT32_MAX : intervalMs;
    // Without a slot for the tick the pass still runs: it reports what is ready now. The tick
    // starts when the pass does: one clock reading serves both.
    const uint32_t now = GpsHalGetMs();
    const bool ticking = AddSlot(GPSHAL_EV_TIMER, (int32_t)period, GpsHalTick, &now) == 0;
    const GpsHalEvent* event = Pass(platform, now);
    if (ticking)
        (void)tpgps_event_remove(GPSHAL_EV_TIMER, (int32_t)period, GpsHalTick); // count unused
    return event;
}

int GpsHalEventNext(GpsHalConfig* platform, GpsHalEvent* event, uint32_t intervalMs)
{
    if (eventCount == 0)
        tpgps_event_wait(platform, intervalMs);
    const GpsHalEvent* taken = GpsHalEventTake();
    if (taken == nullptr)
        return -1;
    *event = *taken;
    return 0;
}

const GpsHalEvent* GpsHalEventPost(uint32_t type, const void* data, uint16_t length)
{
    if (eventCount >= GPSHAL_EVENT_QUEUE)
        return nullptr;
    GpsHalEvent& event = events[eventWrite];
    event.type = type;
    event.data = data;
    event.length = length;
    eventWrite = (eventWrite + 1) % GPSHAL_EVENT_QUEUE;
    ++eventCount;
    if (type == GPSHAL_EVT_ASIC_DATA)
        chipBytesQueued += length;
    return &event;
}

const GpsHalEvent* GpsHalEventTake()
{
    if (eventCount == 0)
        return nullptr;
    const GpsHalEvent* event = &events[eventRead];
    eventRead = (eventRead + 1) % GPSHAL_EVENT_QUEUE;
    --eventCount;
    if (event->type == GPSHAL_EVT_ASIC_DATA)
        chipBytesQueued -= event->length;
    return event;
}

int GpsHalChipBytesPending() { return chipBytesQueued; }

int GpsHalEventRoom() { return GPSHAL_EVENT_QUEUE - eventCount; }

int GpsHalTick(GpsHalConfig*, int, uint32_t)
{
    GpsHalEventPost(GPSHAL_EVT_TICK, nullptr, 0);
    return 0;
}

// reach-kept: test hook: the tests count the reactor's slots
int tpgps_event_slot_count() { return slotCount; }
