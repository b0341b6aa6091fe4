// Positions computed on the phone from a WLAN scan: the access points heard are looked up in
// the local databases, merged, cleared of outliers around their median, and combined with
// their levels, as a weighted centroid (fewer than three) or by multilateration in a local
// north-east frame with the downhill simplex minimiser. The minimiser and the WGS-84
// conversions are shared with the cell computations.
#ifndef TP_LBS_POS_SOLVER_H
#define TP_LBS_POS_SOLVER_H

#include <cstdint>
#include <functional>

#include "LbsWlanMgr.h"
#include "LbsWlanRecords.h"

constexpr int kLbsPosRecords = 50;
constexpr uint8_t kLbsPosCellComputed = 0x08;

// The working record of one site.
struct LbsPosRecord {
    uint8_t mac[kLbsMacSize] = {};
    int16_t level = 0;       // dBm
    int16_t uncertainty = 0; // of the site's own position, m
    double latitude = 0, longitude = 0, altitude = 0;
    // The solver's working values.
    double north = 0, east = 0, down = 0;
    double bearing = 0, distance = 0, residual = 0;
    int32_t kind = 2; // 2 an access point, 0 a GSM tower, 1 a WCDMA tower
    // Towers: identity, codes (-1 unknown), transmit power, antenna.
    uint16_t mcc = 0, mnc = 0;
    uint32_t lac = 0, ci = 0;
    int32_t channel = -1, code = -1; // ARFCN or UARFCN; BSIC or scrambling code
    int8_t txPower = 40;             // dBm
    double antennaHeight = 0;        // m
    int16_t azimuth = 0, beamWidth = 0;
};

struct LbsPosSolverConfig {
    double a = 6378137.0, b = 6356752.314;
    double e2 = 0.006694380066764658, ep2 = 0.006739496819936062;
    // Access points: -25 dBm at 1 m, 35 dB less per decade of distance.
    double apLevelAt1m = -25, apSlope = 35;
    bool startIsSolution = false;
};

struct LbsPosSolver {
    LbsPosSolverConfig config;
    LbsPosRecord records[kLbsPosRecords];
    int count = 0;
};
void LbsPosSolverReset(LbsPosSolver& solver);

// WGS-84 (radians, metres).
void LLA2ECEF(const LbsPosSolverConfig& c, double lat, double lon, double h, double out[3]);
void ECEF2NED(double lat, double lon, const double d[3], double out[3]);
void NED2ECEF(double lat, double lon, const double ned[3], double out[3]);
void ECEF2LLA(const LbsPosSolverConfig& c, const double x[3], double& lat, double& lon, double& h);

// The downhill simplex minimiser (reflection 1, expansion 2, contraction 0.5) over n = 1..3
// dimensions: start is moved; fault 1 for a bad n or reqmin, 2 when kcount evaluations ran out.
struct LbsNelderMeadResult {
    double xmin[3] = {};
    double ynewlo = 0;
    int icount = 0, numres = 0, ifault = 0;
};
LbsNelderMeadResult LbsNelderMead(const std::function<double(const double*)>& fn, int n,
    double start[], double reqmin, const double step[], int konvge, int kcount);

// The local frame of a multilateration: the first record's position is its origin; the start
// point is the records' mean weighted 1 / j^0.25 (j = 1 the first), the spread their mean
// distance from the first.
struct LbsPosFrame {
    double lat0 = 0, lon0 = 0; // radians
    double origin[3] = {};     // earth-centred
    double start[2] = {};      // north, east
    double spread = 0;
};
LbsPosFrame LbsPosLocalFrame(LbsPosSolver& solver);
// The residual of one record whose bearing and distance to the candidate are stored, with the
// spatial factor of the candidate.
using LbsPosResidual
    = double (*)(const LbsPosSolverConfig& config, const LbsPosRecord& record, double factor);
// Minimises the squared residuals over north and east from the frame's start (steps 0.05,
// reqmin 1e-8, every 200 and at most 500 evaluations); the start point when the minimum lies
// farther than 250 m and 500 spreads. The two log lines are the algorithm's own: the
// minimiser's result (minimum, evaluations, restarts, fault, cost) and the fallback (distance).
struct LbsPosMinimiseLog {
    const char* result;
    const char* local_min;
};
void LbsPosMinimise(LbsPosSolver& solver, const LbsPosFrame& frame, LbsPosResidual residual,
    const LbsPosMinimiseLog& log, double solution[2]);
// A point of the frame as latitude and longitude (degrees) and altitude.
void LbsPosFromFrame(const LbsPosSolverConfig& config, const LbsPosFrame& frame,
    const double solution[2], LbsPosition& result);

// The WLAN position of the records already filled (solver.count); 0 with a position, -6 without.
int LbsComputeWlanPosition(LbsPosSolver& solver, LbsPosition& result);
// The WLAN position of a scan from the manager's databases; 0 or -6. all_unknown tells whether
// the scan held access points and none was known.
int LbsWlanPositionFromScan(LbsPosSolver& solver, LbsWlanMgr& wlans, const LbsWlanScan& scan,
    LbsPosition& result, bool* all_unknown);

#endif
