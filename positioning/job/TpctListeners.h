// The named listeners of the request managers' requests and their result reports: each named
// request gets an NMEA output channel for its sentences (opened with its status, closed with its
// release) and result listeners that log what the engine reports (link statistics of position
// requests, measurement lines, CNTIN lines, the GPS data dump, the assistance-status log).
#ifndef TPCT_TPCTLISTENERS_H
#define TPCT_TPCTLISTENERS_H

#include "TpAsstRecords.h"
#include "TpEngineRecords.h"
#include "TpGpsTime.h"
#include "TpctTypes.h"

constexpr int TPCT_LISTENERS = 3;
constexpr int TPCT_LISTENER_NAME = 16;

struct TpctListener {
    int32_t channel; // NMEA output channel, -1 none
    char name[TPCT_LISTENER_NAME];
};

// All entries free (channel -1, empty name).
void TpctListenersReset();
// The first free entry with the name (at most 15 characters; null copies nothing); null when
// all are taken.
TpctListener* TpctListenerAlloc(const char* name);
// The first entry whose name equals the text; null otherwise.
TpctListener* TpctListenerFind(const char* name);
// The owner identifier of an entry as a request record carries it.
uint32_t TpctListenerOwnerId(const TpctListener* listener);

// Gives the request a listener of that name: its owner identifier, the status, release and NMEA
// listeners and result listener 1 by type. False when no listener is free (the request must not
// be started then).
[[nodiscard]] bool TpctReqAttach(TpctReq* req, const char* name);
// Frees the listener of a request that could not be started.
void TpctReqDetach(TpctReq* req);

// The result reports, also set on their own by the managers.
void TpctIrmCntinResult(TpctReq* req, const void* result); // req_cntin: "IRM CNTIN" line
void TpctCntinReport(GpsHalConfig* platform, int32_t status, double offsetPpb,
    double uncertaintyPpb);                               // job-wide CNTIN line
void TpctAsstStatusLog(TpctReq* req, const void* result); // required-assistance lists
void TpctGpsDataDump(TpctReq* req, const void* result);   // <tplData> dump
void TpctGpsAlmDump(TpctReq* req, const void* result);    // <tplAlm> dump

// GPS data dump kinds. The items are the engine's records: TpAsstEph (kind 0x1), TpAsstAlm
// (0x2, 0x80, 0x100), TpGpsTime (0x4), TpAsstPos (0x8), TpAsstIono (0x10), TpAsstUtc (0x20) and
// TpAsstSbasSat (0x40).
constexpr uint32_t TPCT_GPS_DATA_BEGIN = 0x0;
constexpr uint32_t TPCT_GPS_DATA_END = 0x8000;

#endif
