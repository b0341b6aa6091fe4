// Modem text from a hostile modem-side peer: the input is a series of socket messages, each
// preceded by its length (two bytes, little-endian), written on a real connection to the AT
// control plane of the in-process job with the real engine. The adapter reads them in its
// reactor callback (registered results, +CPOSR joining, the CNTIN session's +CREG reports) and
// the documents it posts go to its event handler, the reference-frequency status events to the
// engine, as the daemon's loop would hand them over.
#include "GpsHal3GPPAT.h"
#include "GpsHalCntin.h"
#include "GpsHalReactor.h"
#include "TpEngineRecords.h"
#include "fuzz_job.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Link {
    GpsHal3GPPAT* adapter = nullptr;
    int modem = -1;
};

// Reactor passes until the adapter has read all the modem wrote; posted documents handled.
void Pump(GpsHalConfig* platform, TpEngine* engine, GpsHal3GPPAT* adapter)
{
    for (int pass = 0; pass < 8; ++pass) {
        (void)tpgps_event_wait(platform, 0); // the event, if any, is taken below
        while (const GpsHalEvent* queued = GpsHalEventTake()) {
            GpsHalEvent event = *queued;
            if (event.type == GPSHAL_EVT_REF_FREQ)
                engine->RefFreqStatus(static_cast<const TpRefFreqStatus*>(event.data));
            else
                GpsHal3GPPATOnEvent(adapter, engine, &event);
        }
        pollfd readable = {adapter->connFd.get(), POLLIN, 0};
        if (adapter->connFd.get() < 0 || poll(&readable, 1, 0) == 0)
            break;
    }
}

Link& Connected(TpEngine* engine)
{
    static Link link;
    GpsHalConfig* platform = TpctGetPlatform(engine);
    if (link.adapter == nullptr) {
        static char folder[] = "/tmp/tpcpfuzz.XXXXXX";
        if (mkdtemp(folder) == nullptr)
            abort();
        static std::string path = std::string(folder) + "/3gpp.socket";
        atexit([] {
            unlink(path.c_str());
            rmdir(folder);
        });
        tpgps_event_init();
        link.adapter = static_cast<GpsHal3GPPAT*>(GpsHal3GPPATCreate());
        GpsHal3GPPATConfigKey(link.adapter, "cp-socket-path", path.c_str());
        GpsHal3GPPATConfigKey(link.adapter, "TISEnabled", "true");
        GpsHal3GPPATStart(link.adapter, engine);
        if (link.adapter->listenFd.get() < 0)
            abort();
        // The CNTIN session registers its +CREG: reports; a query stays pending so that they
        // reach the stability machine (an answered one is asked again per input below).
        (void)GpsHalPlatfRefFreqOpen(platform);
    }
    if (link.modem < 0 || link.adapter->connFd.get() < 0) {
        if (link.modem >= 0)
            close(link.modem);
        link.modem = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", link.adapter->socketPath);
        if (connect(link.modem, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            abort();
        for (int i = 0; i < 100 && link.adapter->connFd.get() < 0; ++i)
            (void)tpgps_event_wait(platform, 10); // until the adapter accepted
        if (link.adapter->connFd.get() < 0)
            abort();
    }
    return link;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TpEngine* engine = tpfuzz::Job();
    Link& link = Connected(engine);
    GpsHalConfig* platform = TpctGetPlatform(engine);
    (void)GpsHalRefFreqOn(platform); // each input's first +CREG: report answers a query
    // What the adapter sends back (enable commands, documents, answers) is read and dropped.
    char sink[8192];
    size_t at = 0;
    int messages = 0;
    while (at + 2 <= size && messages < 32) {
        size_t length = (size_t)data[at] | ((size_t)data[at + 1] << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        if (length > 0 && send(link.modem, data + at, length, MSG_NOSIGNAL) < 0)
            break;
        at += length;
        Pump(platform, engine, link.adapter);
        while (recv(link.modem, sink, sizeof sink, MSG_DONTWAIT) > 0) { }
        engine->Tick();
        ++messages;
    }
    tpfuzz::Settle(engine);
    return 0;
}
