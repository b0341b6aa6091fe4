// Conversions between RRLP components (decoded trees of rrlp.asn) and the records of the SUPL
// library's API: the assistance components into their records, the positioning instruction of
// a request, and the daemon's reports and assistance request into the components of a measure
// position response. The geographical shapes are the octets of the mobile-application
// Ext-GeographicalInformation.
#ifndef TP_RRLP_CONV_H
#define TP_RRLP_CONV_H

#include <cstddef>
#include <cstdint>

#include "TpSuplApi.h"
#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_tree.h"

struct TpRrlpConv {
    using Tree = zjx::asn1::ValueTree;

    // Components of a ControlHeader (node: the component's own node).
    static void ReferenceTime(const Tree& tree, int node, TpSuplRefTime& out);
    static void ReferenceLocation(const Tree& tree, int node, TpSuplRefLocation& out);
    static void AcquisitionAssistance(const Tree& tree, int node, TpSuplAcquisAssist& out);
    static void Almanac(const Tree& tree, int node, TpSuplAlmanac& out);
    static void NavModel(const Tree& tree, int node, TpSuplNavModel& out);
    static void IonosphericModel(const Tree& tree, int node, TpSuplIonoModel& out);
    static void UTCModel(const Tree& tree, int node, TpSuplUtcModel& out);
    static void DGPSCorrections(const Tree& tree, int node, TpSuplDgpsCorrections& out);
    static void RTIntegrity(const Tree& tree, int node, TpSuplRtIntegrity& out);
    // The positionInstruct of a request, its method as the alternative names it.
    static void PosInstruct(const Tree& tree, int node, TpSuplPosInstruct& out);

    // A shape's octets into the position form (latitude, longitude and the flagged elements);
    // a shape not read, or octets too short for their shape, give 0, 0 and no flags.
    static void GeoToPosition(const uint8_t* octets, size_t length, TpSuplRefLocation& out);
    // The position of a report as a shape: 9 (14 octets) with uncertainty and altitude, 3
    // (11 octets) with uncertainty only, else 0 (7 octets). Returns the length.
    static size_t PositionToGeo(const TpSuplLocationReport& report, uint8_t out[14]);
    // The altitude-uncertainty code of a height in metres (0 to 127).
    static uint8_t AltitudeUncertaintyCode(double metres);

    // The report's LocationInfo under parent. False when the tree is full.
    static bool LocationInfo(const TpSuplLocationReport& report, Tree& tree, int parent);
    // The report's gps-MeasureInfo under rsp (an MsrPosition-Rsp), with the Rel-98 time
    // assistance when the first set carries it. False when the tree is full.
    static bool MeasureInfo(const TpSuplGpsMeasurements& report, Tree& tree, int rsp);
    // The requested-GPS-data octets of an assistance request; returns their length (2 to 40).
    static size_t GpsAssistanceData(const TpSuplAsstRequest& request, uint8_t out[40]);
};

#endif
