// Conversions between the engine's records (positions, radio cells, WLAN scans, GPS time) and
// the LBS1 values of a message tree, in the position steps and uncertainty codes of the
// messages. The compact position (LbsLocation) is written by LbsLocationToLbs1 in
// LbsConRequestSet.h and read through Lbs1ToPosition and PositionToCompact.
#ifndef TP_LBS_CONVERSIONS_H
#define TP_LBS_CONVERSIONS_H

#include <cstdint>

#include "LbsConRequestSet.h"
#include "LbsRilMgr.h"
#include "LbsWlanRecords.h"
#include "zjx/asn1/value_tree.h"

// LbsPosition -> the Lbs1Position node: steps, the altitude with flag bit 0, the uncertainty
// code with bit 1. False when the tree has no room.
bool PositionToLbs1(const LbsPosition& position, zjx::asn1::ValueTree& tree, int node);
// The Lbs1Position node -> LbsPosition (valid; the uncertainty 10 * (1.1^K - 1) m, truncated).
LbsPosition Lbs1ToPosition(const zjx::asn1::ValueTree& tree, int node);
LbsLocation PositionToCompact(const LbsPosition& position);
// The compact position as an LbsPosition (a radius past 16 bits of metres as the most).
LbsPosition CompactToPosition(const LbsLocation& location);
// The week modulo 1024 and the time of week into an Lbs1GpsTime node.
bool TimeToLbs1(uint32_t week, uint32_t tow_ms, zjx::asn1::ValueTree& tree, int node);
// One scanned access point into an Lbs1WlanAp node (apRssi only for a level other than 0).
bool WlanToLbs1(const LbsWlanScanEntry& entry, zjx::asn1::ValueTree& tree, int node);
// Every access point of the scan (at most 64) into the Lbs1WlanApList node, which must be
// empty: 1, or 0 for an empty scan, a filled list or a tree without room (the list is then
// emptied again and the failure logged).
int WlanListToLbs1(const LbsWlanScan& scan, zjx::asn1::ValueTree& tree, int list);

// The GSM neighbour measurements (at most 15) into the nMR list of the Lbs1GsmCellInfo node:
// the number put in, or 0 for no measurements, a filled list or a tree without room (then
// logged, and the list left out).
int GsmMeasurementsToLbs1(const LbsCellMeasurements& m, zjx::asn1::ValueTree& tree, int info);
// The WCDMA measured results (at most 8 frequencies of at most 32 cells) into the
// measuredResultsList of the Lbs1WcdmaCellInfo node: each frequency with its information and its
// FDD cells (scrambling code, Ec/N0, RSCP and path loss where present and in range); the number
// of frequencies put in, or 0 as for the GSM list (a frequency without either part is left out).
int WcdmaMeasurementsToLbs1(const LbsCellMeasurements& m, zjx::asn1::ValueTree& tree, int info);

// Whether the cell carries its signal: the GSM received level, the WCDMA RSCP.
bool SignalPresent(const LbsRilCell& cell);
// Whether a was measured weaker than b: always across technologies; without a signal on either
// side, whether b has one; else the lower level or RSCP.
bool WeakerThan(const LbsRilCell& a, const LbsRilCell& b);

// The fields of an uncompressed ephemeris (Lbs1UncompressedEphemeris) in broadcast order, from
// the code on L2 to the inclination's rate: the order of the engine's ephemeris record from its
// fourth word.
constexpr int kLbsEphemerisFieldCount = 32;
extern const char* const kLbsEphemerisFields[kLbsEphemerisFieldCount];

#endif
