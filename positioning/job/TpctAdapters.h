// The job's adapter tables: its own two request managers (batch task runner, interactive
// control-FIFO commands) and the platform's five adapters (control plane, LCS server, SUPL,
// LBS, sensors). An absent platform entry ends the list, so adapters plug in one by one.
#ifndef TPCT_TPCTADAPTERS_H
#define TPCT_TPCTADAPTERS_H

#include "TpctTypes.h"

constexpr int TPCT_PLATFORM_ADAPTERS = 5;

// Limits of the control FIFO's outside fix (fix_status pairs): larger values are refused.
constexpr double TPCT_FIX_MAX_HEIGHT_M = 100000.0; // altitude and height, either sign
constexpr double TPCT_FIX_MAX_ACCURACY_M = 100000.0;
constexpr double TPCT_FIX_MAX_SPEED_MS = 1000.0;

const TpctAdapter* TpctJobAdapters();      // two entries
const TpctAdapter* TpctPlatformAdapters(); // five entries

// The interactive manager's command handling (control text event).
void TpctIrmOnEvent(void* instance, TpEngine* engine, const GpsHalEvent* event);

// The factory-test band report as the LCS socket carries it; false without a report.
struct LcsApiFactTest;
bool TpctFactTestResult(const void* report, LcsApiFactTest* result);
// Hands the LCS server the parts of this build it passes work to.
void TpctInstallLcsPeers();

#endif
