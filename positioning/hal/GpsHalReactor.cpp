// Reactor and platform event queue of the daemon. Everything here runs on the reactor thread;
// the termination signals are kept blocked except while the pass waits, so a signal handler
// only ever marks the signal and its slot is served afterwards on this thread.
//
// The wait is select()'s: the same descriptors, the same readiness and the same order of
// service. It is carried out by an epoll set that mirrors the descriptor slots and changes only
// when they do, because the chip link wakes the daemon for every message (hundreds a second
// while the chip searches): select() builds and polls the whole set twice on every wake-up. A
// descriptor epoll does not take (a regular file), or a readiness select() would not report
// (a hang-up on a descriptor watched for exceptions only), makes the pass use select() itself.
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
#include <sys/epoll.h>
#include <sys/select.h>
#include <unistd.h>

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

// The epoll set that stands for the descriptor slots: one entry per descriptor with the union
// of its slots' interests, brought up to date before a pass after a descriptor slot came or
// went (a timer slot, such as the wait's tick, leaves it alone).
struct Watched {
    int fd;
    uint32_t flags; // GPSHAL_EV_READ | WRITE | EXCEPT
};
int epollFd = -1;
Watched watched[GPSHAL_MAX_SLOTS];
int watchedCount = 0;
bool watchStale = true;
bool watchUsable = false; // false: the pass selects

constexpr uint32_t kDescriptorFlags = GPSHAL_EV_READ | GPSHAL_EV_WRITE | GPSHAL_EV_EXCEPT;
// select()'s readiness in poll terms (the kernel's POLLIN_SET, POLLOUT_SET and POLLEX_SET).
constexpr uint32_t kReadable = EPOLLIN | EPOLLRDNORM | EPOLLRDBAND | EPOLLHUP | EPOLLERR;
constexpr uint32_t kWritable = EPOLLOUT | EPOLLWRNORM | EPOLLWRBAND | EPOLLERR;
constexpr uint32_t kExceptional = EPOLLPRI;

uint32_t EpollEvents(uint32_t flags)
{
    return ((flags & GPSHAL_EV_READ) ? uint32_t{EPOLLIN} : 0u)
        | ((flags & GPSHAL_EV_WRITE) ? uint32_t{EPOLLOUT} : 0u)
        | ((flags & GPSHAL_EV_EXCEPT) ? uint32_t{EPOLLPRI} : 0u);
}

void CloseWatch()
{
    if (epollFd >= 0)
        close(epollFd);
    epollFd = -1;
    watchedCount = 0;
    watchStale = true;
    watchUsable = false;
}

// Brings the epoll set to the descriptors of the first `noted` slots (those select() would
// watch: 0 .. FD_SETSIZE - 1). False when epoll cannot stand for them.
bool SyncWatch(int noted)
{
    if (epollFd < 0)
        return false;
    Watched wanted[GPSHAL_MAX_SLOTS];
    int wantedCount = 0;
    for (int i = 0; i < noted; ++i) {
        const GpsHalReactorSlot& slot = slots[i];
        const uint32_t flags = slot.flags & kDescriptorFlags;
        if (flags == 0 || slot.key < 0 || slot.key >= FD_SETSIZE)
            continue;
        int k = 0;
        while (k < wantedCount && wanted[k].fd != slot.key)
            ++k;
        if (k == wantedCount)
            wanted[wantedCount++] = {slot.key, 0};
        wanted[k].flags |= flags;
    }
    // Every descriptor is registered again: one that was closed and opened anew under the same
    // number is a new file to epoll (the old registration left with the old file).
    for (int i = 0; i < watchedCount; ++i)
        (void)epoll_ctl(epollFd, EPOLL_CTL_DEL, watched[i].fd, nullptr); // gone already is fine
    watchedCount = 0;
    bool usable = true;
    for (int k = 0; k < wantedCount; ++k) {
        struct epoll_event registration = {};
        registration.events = EpollEvents(wanted[k].flags);
        registration.data.fd = wanted[k].fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wanted[k].fd, &registration) != 0) {
            usable = false; // a regular file or a closed descriptor: select() says what it is
            continue;
        }
        watched[watchedCount++] = wanted[k];
    }
    return usable;
}

uint32_t WatchedFlags(int fd)
{
    for (int i = 0; i < watchedCount; ++i) {
        if (watched[i].fd == fd)
            return watched[i].flags;
    }
    return 0;
}

// One wait on the epoll set, its result in select()'s terms: the ready sets and the number of
// bits set in them, or -1 with errno. `usable` turns false when a readiness came that select()
// would not report, so the caller selects instead.
int WaitWatched(int timeoutMs, const sigset_t* mask, fd_set* readSet, fd_set* writeSet,
    fd_set* exceptSet, bool* usable)
{
    struct epoll_event ready[GPSHAL_MAX_SLOTS];
    const int count = epoll_pwait(epollFd, ready, GPSHAL_MAX_SLOTS, timeoutMs, mask);
    if (count <= 0)
        return count;
    int bits = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ready[i].data.fd;
        const uint32_t flags = WatchedFlags(fd);
        const uint32_t events = ready[i].events;
        int before = bits;
        if ((flags & GPSHAL_EV_READ) && (events & kReadable)) {
            FD_SET(fd, readSet);
            ++bits;
        }
        if ((flags & GPSHAL_EV_WRITE) && (events & kWritable)) {
            FD_SET(fd, writeSet);
            ++bits;
        }
        if ((flags & GPSHAL_EV_EXCEPT) && (events & kExceptional)) {
            FD_SET(fd, exceptSet);
            ++bits;
        }
        if (bits == before) {
            *usable = false;
            return 0;
        }
    }
    return bits;
}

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
    CloseWatch();
    epollFd = epoll_create1(EPOLL_CLOEXEC); // none: every pass selects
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
    CloseWatch();
}

int tpgps_event_add(uint32_t flags, int32_t key, GpsHalReactorCallback callback)
{
    for (int i = 0; i < slotCount; ++i) {
        GpsHalReactorSlot& slot = slots[i];
        if ((slot.flags & flags) == flags && flags != 0 && slot.key == key
            && slot.callback == callback) {
            if (flags & GPSHAL_EV_TIMER)
                slot.lastExpiry = GpsHalGetMs();
            // The descriptor may be a new file under an old number.
            if (flags & kDescriptorFlags)
                watchStale = true;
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
    slot.lastExpiry = GpsHalGetMs();
    if (flags & kDescriptorFlags)
        watchStale = true;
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
        if (slot.flags & flags & kDescriptorFlags)
            watchStale = true;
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

const GpsHalEvent* tpgps_event_pass(GpsHalConfig* platform)
{
    inPass = true;
    const int noted = slotCount;
    uint32_t now = GpsHalGetMs();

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
    const long realMs = waitMs >= 0 ? zjx::real_wait_ms(waitMs) : -1;

    // The handled signals are open only for the wait itself, atomically, so a signal that
    // arrived while the daemon was busy ends the wait at once instead of being missed.
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (watchStale) {
        watchUsable = SyncWatch(noted);
        watchStale = false;
    }
    int ready = 0;
    bool usable = watchUsable;
    if (usable) {
        ready = WaitWatched(realMs > INT_MAX ? INT_MAX : (int)realMs, &waitMask, &readSet,
            &writeSet, &exceptSet, &usable);
        if (!usable) {
            // Until the descriptor slots change, the passes select.
            watchUsable = false;
            FD_ZERO(&readSet);
            FD_ZERO(&writeSet);
            FD_ZERO(&exceptSet);
        }
    }
    if (!usable) {
        int highest = -1;
        for (int i = 0; i < noted; ++i) {
            const GpsHalReactorSlot& slot = slots[i];
            if (!(slot.flags & kDescriptorFlags))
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
        struct timespec timeout = {};
        if (realMs >= 0) {
            timeout.tv_sec = realMs / 1000;
            timeout.tv_nsec = (realMs % 1000) * 1000000L;
        }
        ready = pselect(highest + 1, &readSet, &writeSet, &exceptSet,
            realMs >= 0 ? &timeout : nullptr, &waitMask);
    }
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

const GpsHalEvent* tpgps_event_wait(GpsHalConfig* platform, uint32_t intervalMs)
{
    uint32_t period = intervalMs > (uint32_t)INT32_MAX ? (uint32_t)INT32_MAX : intervalMs;
    // Without a slot for the tick the pass still runs: it reports what is ready now.
    const bool ticking = tpgps_event_add(GPSHAL_EV_TIMER, (int32_t)period, GpsHalTick) == 0;
    const GpsHalEvent* event = tpgps_event_pass(platform);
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

int GpsHalTick(GpsHalConfig*, int, uint32_t)
{
    GpsHalEventPost(GPSHAL_EVT_TICK, nullptr, 0);
    return 0;
}

// reach-kept: test hook: the tests count the reactor's slots
int tpgps_event_slot_count() { return slotCount; }
