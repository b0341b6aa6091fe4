// The name resolver thread: one detached thread per query resolves an IPv4 address with
// getaddrinfo and writes the 16-byte socket address to its end of a sequenced-packet pair; the
// reactor reads it and calls the query's callback. The slot table is changed on the reactor
// thread only; a thread touches its slot's descriptors and host copy and the log.
#include "GpsHalResolv.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "zjx/base/fd.h"

namespace {

struct ResolvSlot {
    bool inUse = false;
    zjx::unique_fd reactorFd;
    zjx::unique_fd threadFd; // written by the query's thread, closed here
    char host[GPSHAL_RESOLV_HOST_SIZE] = {};
    GpsHalResolvCallback callback = nullptr;
    void* data = nullptr;
};

ResolvSlot slots[GPSHAL_RESOLV_SLOTS];
GpsHalConfig* logContext;

constexpr int ADDRESS_SIZE = (int)sizeof(sockaddr_in);
static_assert(sizeof(sockaddr_in) == 16, "the answer is a 16-byte IPv4 socket address");

std::atomic<GpsHalResolvLookup> standIn{nullptr};

int Lookup(const char* host, in_addr* address)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    int error = getaddrinfo(host, nullptr, &hints, &results);
    if (error == 0 && results != nullptr && results->ai_addrlen == sizeof(sockaddr_in)) {
        *address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
    } else if (error == 0) {
        GpsHalLog(logContext, "%s:%d: Result addrlen mismatch.\n", "start_query", __LINE__);
        error = EAI_FAIL;
    }
    if (results != nullptr)
        freeaddrinfo(results);
    return error;
}

void* start_query(void* argument)
{
    auto* slot = static_cast<ResolvSlot*>(argument);
    GpsHalLog(logContext, "Using getaddrinfo() to lookup DNS name %s.\n", slot->host);
    sockaddr_in answer = {};
    answer.sin_family = AF_INET;
    answer.sin_addr.s_addr = INADDR_NONE;
    const GpsHalResolvLookup lookup = standIn.load();
    in_addr found = {};
    int error = lookup != nullptr ? lookup(slot->host, &found) : Lookup(slot->host, &found);
    if (error != 0)
        GpsHalLog(logContext, "%s:%d: DNS query finished: err-code=%d(%s)\n", "start_query",
            __LINE__, error, gai_strerror(error));
    else
        answer.sin_addr = found;
    if (write(slot->threadFd.get(), &answer, sizeof answer) != (ssize_t)sizeof answer)
        GpsHalLog(logContext, "%s:%d: Unexpected socket write error.\n", "start_query", __LINE__);
    return nullptr;
}

void FreeSlot(ResolvSlot& slot) { slot = {}; }

} // namespace

// reach-kept: test hook: the tests resolve their own names in place of getaddrinfo
void GpsHalResolvSetLookup(GpsHalResolvLookup lookup) { standIn.store(lookup); }

int resolv_query(GpsHalConfig* log, const char* host, GpsHalResolvCallback callback, void* data)
{
    logContext = log;
    ResolvSlot* slot = nullptr;
    for (ResolvSlot& s : slots) {
        if (!s.inUse) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr || host == nullptr) {
        GpsHalLog(log, "error getting res info\n");
        return -1;
    }
    *slot = {};
    slot->inUse = true;
    (void)TpStrCopy(slot->host, sizeof slot->host, host); // a longer name cannot resolve anyway
    slot->callback = callback;
    slot->data = data;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        int error = errno;
        GpsHalLog(log, "Error opening socketpair %d(%s)\n", error, strerror(error));
        FreeSlot(*slot);
        return -1;
    }
    slot->reactorFd.reset(pair[0]);
    slot->threadFd.reset(pair[1]);
    // The pair is watched before the thread starts, so a failure here never races a thread.
    if (tpgps_event_add(GPSHAL_EV_READ, slot->reactorFd.get(), resolv_answer) != 0) {
        GpsHalLog(log, "error getting res info\n");
        FreeSlot(*slot);
        return -1;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, start_query, slot);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        GpsHalLog(log, "error creating thread %d(%s)\n", error, strerror(error));
        (void)tpgps_event_remove(GPSHAL_EV_READ, slot->reactorFd.get(), resolv_answer); // freed
        FreeSlot(*slot);
        return -1;
    }
    return 0;
}

int resolv_answer(GpsHalConfig*, int fd, uint32_t)
{
    ResolvSlot* slot = nullptr;
    for (ResolvSlot& s : slots) {
        if (s.inUse && s.reactorFd.get() == fd) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        GpsHalLog(logContext, "No fd associated to resolv info struct\n");
        return -1;
    }
    if (slot->callback != nullptr) {
        sockaddr_in address = {};
        ssize_t count = read(fd, &address, sizeof address);
        if (count < 0) {
            int error = errno;
            if (error == EINTR || error == EAGAIN) {
                GpsHalLog(logContext, "try again %s\n", slot->host);
                return -1;
            }
            GpsHalLog(logContext, "Error reading from socket %s (%d:%s)\n", slot->host, error,
                strerror(error));
        } else if (count == ADDRESS_SIZE) {
            slot->callback(logContext, &address, slot->data);
        } else {
            GpsHalLog(logContext, "size mismatch! %s\n", slot->host);
        }
    }
    (void)tpgps_event_remove(GPSHAL_EV_READ, fd, resolv_answer); // the slot goes either way
    FreeSlot(*slot);
    return 0;
}

// reach-kept: test hook: the tests count the unanswered queries
int GpsHalResolvPending()
{
    int count = 0;
    for (const ResolvSlot& s : slots)
        count += s.inUse ? 1 : 0;
    return count;
}
