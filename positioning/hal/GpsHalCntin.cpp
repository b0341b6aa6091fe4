// The CNTIN session over the modem's AT port: AT commands through the control-plane adapter's
// sender, the "+CREG: " reports of the modem and the stability machine whose verdict goes to
// the engine as a reference-frequency status event (type 8, a 20-byte record).
#include "GpsHalCntin.h"

#include <cstdio>
#include <cstring>

#include "GpsHal3GPPAT.h"
#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "TpEngineRecords.h"

namespace {

struct Session {
    bool clockOn = false;
    bool regOn = false;
    bool queryPending = false;
    int state = GPSHAL_CNTIN_UNKNOWN;
    GpsHalConfig* platform = nullptr;
    TpRefFreqStatus status; // the record handed to the engine with the event
};
Session session;

#define CNTIN_LOG(platform, text) GpsHalLog(platform, "%s:%d: %s\n", __func__, __LINE__, text)
#define CNTIN_WARN(platform)                                                                       \
    do {                                                                                           \
        GpsHalLog(platform, "%s:%d: WARNING: ASSERT failure.\n", __func__, __LINE__);              \
        fflush(stdout);                                                                            \
    } while (0)

GpsHal3GPPATSender* Sender()
{
    GpsHal3GPPAT* adapter = GpsHal3GPPATGet();
    return adapter != nullptr ? adapter->sender : nullptr;
}

// One command through the adapter (a modem that is not connected loses it; the adapter logs).
void Send(GpsHal3GPPATSender* sender, const char* text)
{
    (void)at_3gpp_send(sender, text, static_cast<int>(strlen(text)));
}

void Notify(GpsHalConfig* platform)
{
    session.queryPending = false;
    CNTIN_LOG(platform,
        session.state == GPSHAL_CNTIN_STABLE
            ? "CNTIN: Notifying TPL the overall CNTIN status to good and stable"
            : "CNTIN: Notifying TPL the overall CNTIN status to unstable");
    session.status = TpRefFreqStatus{};
    session.status.offsetPpb = 0;
    session.status.kind = session.state;
    session.status.flags = 0;
    static_assert(sizeof session.status == 20, "the status event carries 20 bytes");
    (void)GpsHalEventPost(GPSHAL_EVT_REF_FREQ, &session.status, sizeof session.status);
}

} // namespace

int GpsHalPlatfRefFreqOpen(GpsHalConfig* platform)
{
    GpsHal3GPPATSender* sender = Sender();
    if (sender == nullptr)
        return 0;
    session = Session{};
    session.platform = platform;
    CNTIN_LOG(platform, "CNTIN: The TPL engine opens a CNTIN session.");
    if (GpsHal3GPPATRegFwd(GpsHal3GPPATGet(), "+CREG: ", "\r", GpsHalPlatfRefFreqAtRecv) < 0)
        CNTIN_WARN(platform);
    Send(sender, "AT+CCLOCK=1\r");
    session.clockOn = true;
    return 1;
}

int GpsHalRefFreqOn(GpsHalConfig* platform)
{
    GpsHal3GPPATSender* sender = Sender();
    if (sender == nullptr)
        return 0;
    CNTIN_LOG(platform, "CNTIN: Requesting for CNTIN signal start");
    Send(sender, "AT+CREG=2\r");
    Send(sender, "AT+CREG?\r");
    session.queryPending = true;
    session.regOn = true;
    session.state = GPSHAL_CNTIN_UNKNOWN;
    return 1;
}

int GpsHalRefFreqQuery(GpsHalConfig* platform)
{
    GpsHal3GPPATSender* sender = Sender();
    if (sender == nullptr)
        return 0;
    CNTIN_LOG(platform, "CNTIN: Requesting for CNTIN signal end");
    Send(sender, "AT+CREG?\r");
    session.queryPending = true;
    return 1;
}

int GpsHalRefFreqOff(GpsHalConfig* platform)
{
    GpsHal3GPPATSender* sender = Sender();
    if (sender == nullptr)
        return 0;
    CNTIN_LOG(platform, "CNTIN: TPL stoping the CNTIN calibration.");
    Send(sender, "AT+CREG=0\r");
    CNTIN_LOG(platform, "CNTIN: FreqOff : Cell Reg Off.");
    Send(sender, "AT+CCLOCK=0\r");
    CNTIN_LOG(platform, "CNTIN: FreqOff : Modem Power Off.");
    session.regOn = false;
    session.clockOn = false;
    return 1;
}

void GpsHalPlatfRefFreqClose(GpsHalConfig* platform)
{
    GpsHal3GPPATSender* sender = Sender();
    if (sender == nullptr)
        return;
    CNTIN_LOG(platform, "CNTIN: The TPL engine closes a CNTIN session.");
    if (session.clockOn) {
        CNTIN_LOG(platform, "CNTIN: FreqClose : Modem Power Off.");
        Send(sender, "AT+CCLOCK=0\r");
        session.clockOn = false;
    }
    if (session.regOn) {
        CNTIN_LOG(platform, "CNTIN: FreqClose : Cell Reg Off.");
        Send(sender, "AT+CREG=0\r");
        session.regOn = false;
    }
}

void GpsHalPlatfRefFreqAtRecv(GpsHal3GPPATSender*, const char* text, int length)
{
    GpsHalConfig* platform = session.platform;
    const int shown = length > 0 ? length - 1 : 0;
    GpsHalLog(platform, "%s:%d: Received %d bytes of +CREG repsonse: <START>%.*s<END>\n", __func__,
        __LINE__, length, shown, text != nullptr ? text : "");
    // Each check that fails is a warning; the report is still evaluated.
    if (text == nullptr || platform == nullptr)
        CNTIN_WARN(platform);
    if (length <= 9)
        CNTIN_WARN(platform);
    const bool tagged = text != nullptr && length >= 7 && memcmp(text, "+CREG: ", 7) == 0;
    if (!tagged)
        CNTIN_WARN(platform);
    if (text == nullptr || length < 9 || text[7] != '2' || text[8] != ',')
        CNTIN_WARN(platform);
    // A report too short to carry a status of its own counts as not good.
    bool good = false;
    if (text != nullptr && length > 9) {
        const char status = text[9];
        good = status == '1' || status == '3' || status == '5';
    }
    GpsHalRefFreqUpdate(platform, good);
}

void GpsHalRefFreqUpdate(GpsHalConfig* platform, bool good)
{
    if (platform == nullptr)
        CNTIN_WARN(platform);
    int& state = session.state;
    if (session.queryPending) {
        if (good) {
            if (state == GPSHAL_CNTIN_UNKNOWN)
                state = GPSHAL_CNTIN_STABLE;
            Notify(platform);
        } else if (state == GPSHAL_CNTIN_STABLE) {
            state = GPSHAL_CNTIN_UNSTABLE;
            Notify(platform);
        } else if (state == GPSHAL_CNTIN_UNSTABLE) {
            Notify(platform);
        }
        // Not good with nothing known yet: the query stays pending for a later report.
        return;
    }
    if (state == GPSHAL_CNTIN_UNKNOWN) {
        CNTIN_WARN(platform);
        Notify(platform);
    } else if (!good && state == GPSHAL_CNTIN_STABLE) {
        state = GPSHAL_CNTIN_UNSTABLE; // the engine learns of it at its next query
    }
}

int GpsHalNetTimeQuery(GpsHalConfig*) { return 0; }

// reach-kept: test hook: the tests read the reference-frequency stability state
int GpsHalRefFreqState() { return session.state; }
