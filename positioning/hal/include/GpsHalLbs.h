// The location-server adapter of the job: reads its keys of the configuration's hal element,
// creates the location-server client over the daemon's callbacks (the TCP connection to the
// server on the reactor, the client's files in the NVRAM and PQY folders, the clock, the log),
// answers its cell requests from the LCS client's serving cell and its scan requests from the
// scan thread, starts synchronisations and hands the server's reference time and location to
// the position engine.
#ifndef TPHAL_GPSHALLBS_H
#define TPHAL_GPSHALLBS_H

#include <cstddef>

#include "GpsHalJobRecords.h"
#include "LbsWlanRecords.h"
#include "tpsupl_api.h"

struct GpsHalConfig;
struct TpPe_FixStatus;

const TpctAdapter* GpsHalLbsAdapter();
// The LCS server's hooks: a synchronisation asked by the client, the serving cell it reports
// (none: no cell to be had).
void GpsHalLbsSync(GpsHalConfig* platform);
void GpsHalLbsLocationId(GpsHalConfig* platform, const TpSuplLocationId* id);
// A position session of the LCS server starts (the client asks the server for time and place)
// or ends.
void GpsHalLbsStartRequest(GpsHalConfig* platform);
void GpsHalLbsStopRequest(GpsHalConfig* platform);
// Every position report: the client learns the cells and access points heard at it.
void GpsHalLbsFixInput(GpsHalConfig* platform, const TpPe_FixStatus* fix);
// The LCS client's scan list (lines of an address, a blank and a level), answering the
// client's pending scan.
void GpsHalLbsWifiList(GpsHalConfig* platform, const char* text);
// The LCS client's location-server mode (lcsapi_setlbsmode): the client's LbsMode.
void GpsHalLbsSetMode(GpsHalConfig* platform, uint8_t mode);
// The access points of a scan text (at most 64): each address read from two characters before
// a ':', its level (with scanResults, the frequency and then the level) 16 characters after it;
// a line that does not read ends the list. The count.
int GpsHalLbsParseWlanText(const char* text, LbsWlanScan& scan, bool scanResults);
// The re-aiding controller's questions: whether the client runs, its assistance request, and
// whether a PQY synchronisation is due (the PQY status file older than LbsSyncPqyThresholdDays,
// or missing).
bool GpsHalLbsEnabled(GpsHalConfig* platform);
void GpsHalLbsAidRequest(GpsHalConfig* platform, int32_t kind, uint32_t mask);
bool GpsHalLbsPqyDue(GpsHalConfig* platform);
// The IMSI of a SET identity of type 4 as decimal digits (packed, high nibble first, up to the
// first nibble above 9); empty for another type.
void GpsHalLbsImsiOf(const TpSuplSetId& id, char* imsi, size_t size);
// The adapter's settings (for the tests).
bool GpsHalLbsConfigKey(const char* key, const char* value);

#endif
