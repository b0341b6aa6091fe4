// CPU benchmark request: the published Dhrystone 1.1 and double-precision Whetstone programs
// run one after the other on the reactor thread, their results written to the platform log.
#ifndef TPCT_TPCTBENCH_H
#define TPCT_TPCTBENCH_H

#include <cstdint>

struct GpsHalConfig;

// The request as the job runs it: 10000000 Dhrystone loops, a Whetstone run of about 100 s.
void TpctBenchRun(GpsHalConfig* platform);

// The same with other sizes (short runs for tests). Returns the Dhrystone part's result:
// 0 measured, 1 aborted because the run was shorter than 2 s.
int TpctBenchRunWith(
    GpsHalConfig* platform, long dhrystoneLoops, double whetstoneSeconds, double calibrateSeconds);

#endif
