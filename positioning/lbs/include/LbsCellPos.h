// Positions computed on the phone from the radio layer's cells: the serving cell and its GSM
// neighbours are looked up in the local cell databases, their levels turned into distances by
// the Okumura-Hata model and the position solved with the simplex miniser of the WLAN
// algorithms; with fewer than three towers their mean, and without a solution the serving
// cell's own position.
#ifndef TP_LBS_CELL_POS_H
#define TP_LBS_CELL_POS_H

#include <cstdint>

#include "LbsPosSolver.h"
#include "LbsRilMgr.h"

// Metres for a path loss in dB (frequency MHz, base and mobile antenna heights m; flag 0 the
// open-area form).
double LbsHataDistance(
    const LbsPosSolverConfig& c, double f, double hb, double hm, double loss, int flag);
// The solved position of the solver's tower records; 1 or 0.
int NMRComputePosition(LbsPosSolver& solver, LbsPosition& result);
// 0 with a position, -6 without; all_unknown tells whether no tower was found.
int LbsCellPosition(LbsPosSolver& solver, LbsRilMgr& cells, const LbsCellMeasurements& data,
    LbsPosition& result, bool* all_unknown);

#endif
