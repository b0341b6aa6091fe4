// Enhanced cell identity for SUPL: the modem's "+CGED: " cell environment (asked with
// "AT+CGED=0" over the control plane) becomes the neighbour GSM cells or the measured UMTS cells
// of the location identity the SUPL library sends; the serving cell comes from the platform's
// client. Whichever of the two arrives second hands the whole identity to the library.
#ifndef TPHAL_GPSHALECID_H
#define TPHAL_GPSHALECID_H

#include <cstdint>

#include "tpsupl_api.h"

class TpEngine;
struct GpsHal3GPPATSender;

constexpr int GPSHAL_ECID_GSM_CELLS = 15;
constexpr int GPSHAL_ECID_UMTS_CELLS = 32;

// The eCID state (one, static).
struct GpsHalEcidState {
    TpSuplLocationId locationId; // general part from the client, measurements from the modem
    int cellCount;               // cells stored since the last reset
    int radioType;               // 0 none, 1 GSM, 2 UMTS
    TpSuplSession* session;      // the session that received the general part
    int servingDl;               // UARFCN, -1 after a reset
    int servingUl;
    bool generalSet; // the general part has arrived
};
GpsHalEcidState* GpsHalEcidGet();

void GpsHalSuplEcidInit(TpEngine* engine);
void GpsHalSuplEcidReq(TpEngine* engine);
void GpsHalSuplEcidEnd(TpEngine* engine);
void GpsHalSuplEcidLocIdSet(bool set);
uint16_t GpsHalSuplEcidCheckGenLocIdSet();
// The general location identity has arrived (none: no cell known).
void GpsHalSuplEcidGotGeneralLocId(
    TpEngine* engine, TpSuplSession* session, const TpSuplLocationId* id);
// The modem's answer, through "<END CGED>".
void GpsHalSuplEcidRecv(GpsHal3GPPATSender* sender, const char* text, int length);

#endif
