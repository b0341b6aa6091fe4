// RRLP components to and from the SUPL library's records. Components arrive as decoded trees
// (rrlp.asn) and are copied field by field; the reference location and the reported position
// travel as geographical-shape octets (point, point with uncertainty circle or ellipse, point
// with altitude, point with altitude and uncertainty ellipsoid).
#include "RrlpConv.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "zjx/base/byte_order.h"

using zjx::asn1::field_id;
using zjx::asn1::ValueTree;

namespace {

// Turns decoded RRLP components into the plain records of the SUPL library, and the library's
// reports back into tree nodes and octets, with static functions that keep no state between calls.
// Reading goes through child, num and unum, where a missing node reads as 0, so several optional
// parts are marked by a bit in the record's flags. Lists go through each, whose limit bounds the
// array index that is written. Writing goes through add, which passes a failed parent on as -1, so
// a chain of adds can be checked near its end. GeoToPosition and PositionToGeo hold the octet
// layouts of the shapes.
int child(const ValueTree& tree, int node, const char* name)
{
    return tree.valid(node) ? tree.child(node, field_id(name)) : -1;
}

// A missing field and a missing parent both read as 0, so a caller that must tell absence from a
// real zero calls child itself and tests for -1.
int32_t num(const ValueTree& tree, int node, const char* name)
{
    int c = child(tree, node, name);
    return c >= 0 ? tree.at(c).value : 0;
}

// The tree holds signed 32-bit values and the cast keeps the bits: a stored -1 comes back as
// 4294967295, so the upper half of an unsigned range is not lost.
uint32_t unum(const ValueTree& tree, int node, const char* name)
{
    return static_cast<uint32_t>(num(tree, node, name));
}

// The elements of a list node, at most limit of them, handed to take one by one.
template <typename Take> uint32_t each(const ValueTree& tree, int list, uint32_t limit, Take take)
{
    uint32_t n = 0;
    // The limit is tested before take runs, so the index handed out stays below it. With a limit
    // of 16 and a list of 20, take sees 0 to 15, the last four elements are dropped and 16 is
    // returned.
    for (int e = tree.first_child(list); e >= 0 && n < limit; e = tree.next_sibling(e))
        take(e, n++);
    return n;
}

// Both callers call this only when the gsmTime node exists and note its presence in their own
// flags, since a frame time of all zeros is a possible value.
void gsm_time(const ValueTree& tree, int node, TpSuplGsmTime& out)
{
    out.bcchCarrier = static_cast<uint16_t>(num(tree, node, "bcchCarrier"));
    out.bsic = static_cast<uint8_t>(num(tree, node, "bsic"));
    out.frameNumber = unum(tree, node, "frameNumber");
    out.timeSlot = static_cast<uint8_t>(num(tree, node, "timeSlot"));
    out.bitNumber = static_cast<uint8_t>(num(tree, node, "bitNumber"));
}

// NavModel passes the chosen alternative of satStatus as the node. Signed fields are narrowed
// through int8_t or int16_t so that negative values keep their sign, and full-width unsigned ones
// go through unum. The values stay in the integer scale of the message.
void ephemeris(const ValueTree& t, int n, TpSuplEphemeris& e)
{
    e.ephemCodeOnL2 = static_cast<uint8_t>(num(t, n, "ephemCodeOnL2"));
    e.ephemURA = static_cast<uint8_t>(num(t, n, "ephemURA"));
    e.ephemSVhealth = static_cast<uint8_t>(num(t, n, "ephemSVhealth"));
    e.ephemIODC = static_cast<uint16_t>(num(t, n, "ephemIODC"));
    e.ephemL2Pflag = static_cast<uint8_t>(num(t, n, "ephemL2Pflag"));
    // The reserved words lie one level further down; when that node is absent, rsvd is -1 and the
    // four reads below give 0.
    int rsvd = child(t, n, "ephemSF1Rsvd");
    const char* reserved[] = {"reserved1", "reserved2", "reserved3", "reserved4"};
    for (int i = 0; i < 4; ++i)
        e.ephemSF1Rsvd[i] = unum(t, rsvd, reserved[i]);
    e.ephemTgd = static_cast<int8_t>(num(t, n, "ephemTgd"));
    e.ephemToc = static_cast<uint16_t>(num(t, n, "ephemToc"));
    e.ephemAF2 = static_cast<int8_t>(num(t, n, "ephemAF2"));
    e.ephemAF1 = static_cast<int16_t>(num(t, n, "ephemAF1"));
    e.ephemAF0 = num(t, n, "ephemAF0");
    e.ephemCrs = static_cast<int16_t>(num(t, n, "ephemCrs"));
    e.ephemDeltaN = static_cast<int16_t>(num(t, n, "ephemDeltaN"));
    e.ephemM0 = num(t, n, "ephemM0");
    e.ephemCuc = static_cast<int16_t>(num(t, n, "ephemCuc"));
    e.ephemE = unum(t, n, "ephemE");
    e.ephemCus = static_cast<int16_t>(num(t, n, "ephemCus"));
    e.ephemAPowerHalf = unum(t, n, "ephemAPowerHalf");
    e.ephemToe = static_cast<uint16_t>(num(t, n, "ephemToe"));
    e.ephemFitFlag = static_cast<uint8_t>(num(t, n, "ephemFitFlag"));
    e.ephemAODA = static_cast<uint8_t>(num(t, n, "ephemAODA"));
    e.ephemCic = static_cast<int16_t>(num(t, n, "ephemCic"));
    e.ephemOmegaA0 = num(t, n, "ephemOmegaA0");
    e.ephemCis = static_cast<int16_t>(num(t, n, "ephemCis"));
    e.ephemI0 = num(t, n, "ephemI0");
    e.ephemCrc = static_cast<int16_t>(num(t, n, "ephemCrc"));
    e.ephemW = num(t, n, "ephemW");
    e.ephemOmegaADot = num(t, n, "ephemOmegaADot");
    e.ephemIDot = static_cast<int16_t>(num(t, n, "ephemIDot"));
}

// A negative parent is passed on, not used, so calls can be nested or chained without a test at
// each step: a failure high up reaches the nodes below it as -1.
int add(ValueTree& tree, int parent, const char* name, int32_t value = 0)
{
    return parent < 0 ? -1 : tree.add(parent, field_id(name), value);
}

} // namespace

void TpRrlpConv::ReferenceTime(const Tree& tree, int node, TpSuplRefTime& out)
{
    // Cleared first because the optional parts are written only when they were sent; otherwise
    // their fields would keep whatever the caller's storage held before.
    out = {};
    int gps = child(tree, node, "gpsTime");
    out.gpsTOW23b = unum(tree, gps, "gpsTOW23b");
    out.gpsWeek = static_cast<uint16_t>(num(tree, gps, "gpsWeek"));
    int gsm = child(tree, node, "gsmTime");
    if (gsm >= 0) {
        // Bit 1 tells a GSM time that was sent from one that merely reads as zeros.
        out.flags |= 1;
        gsm_time(tree, gsm, out.gsmTime);
    }
    int assist = child(tree, node, "gpsTowAssist");
    if (assist >= 0) {
        // Bit 2 is set by the presence of the list itself, whatever the number of its elements.
        out.flags |= 2;
        // At most twelve entries are kept, and towAssistCount is the number stored, which may be
        // less than the number received.
        out.towAssistCount = each(tree, assist, 12, [&](int e, uint32_t i) {
            TpSuplTowAssist& a = out.towAssist[i];
            a.satelliteID = static_cast<uint8_t>(num(tree, e, "satelliteID"));
            a.tlmWord = static_cast<uint16_t>(num(tree, e, "tlmWord"));
            a.antiSpoof = static_cast<uint8_t>(num(tree, e, "antiSpoof"));
            a.alert = static_cast<uint8_t>(num(tree, e, "alert"));
            a.tlmRsvdBits = static_cast<uint8_t>(num(tree, e, "tlmRsvdBits"));
        });
    }
}

void TpRrlpConv::ReferenceLocation(const Tree& tree, int node, TpSuplRefLocation& out)
{
    int geo = child(tree, node, "threeDLocation");
    // Gives the reference below something to bind to when there is no threeDLocation, and has to
    // live as long as that reference. Its length of 0 then fails the length test in GeoToPosition,
    // which leaves out cleared with no flags.
    const std::string empty;
    const std::string& octets = geo >= 0 ? tree.at(geo).bytes : empty;
    GeoToPosition(reinterpret_cast<const uint8_t*>(octets.data()), octets.size(), out);
}

void TpRrlpConv::AcquisitionAssistance(const Tree& tree, int node, TpSuplAcquisAssist& out)
{
    out = {};
    // gpsTOW and gsmTime both lie under timeRelation, not directly under the component; without it
    // gpsTOW is 0 and bit 1 stays clear.
    int relation = child(tree, node, "timeRelation");
    out.gpsTOW = unum(tree, relation, "gpsTOW");
    int gsm = child(tree, relation, "gsmTime");
    if (gsm >= 0) {
        out.flags |= 1;
        gsm_time(tree, gsm, out.gsmTime);
    }
    // Elements beyond the sixteenth are dropped. The flags set inside belong to the single
    // satellite, unlike out.flags above.
    out.count = each(tree, child(tree, node, "acquisList"), 16, [&](int e, uint32_t i) {
        TpSuplAcquisElement& a = out.elements[i];
        a.svid = static_cast<uint8_t>(num(tree, e, "svid"));
        a.doppler0 = static_cast<int16_t>(num(tree, e, "doppler0"));
        // Lookups go by spelling, and a name that matches no child reads as absent without any
        // error, so the odd spellings of field names in this file must not be tidied.
        int doppler = child(tree, e, "addionalDoppler");
        if (doppler >= 0) {
            a.flags |= 1;
            a.doppler1 = static_cast<uint8_t>(num(tree, doppler, "doppler1"));
            a.dopplerUncertainty = static_cast<uint8_t>(num(tree, doppler, "dopplerUncertainty"));
        }
        a.codePhase = static_cast<uint16_t>(num(tree, e, "codePhase"));
        a.intCodePhase = static_cast<uint8_t>(num(tree, e, "intCodePhase"));
        a.gpsBitNumber = static_cast<uint8_t>(num(tree, e, "gpsBitNumber"));
        a.codePhaseSearchWindow = static_cast<uint8_t>(num(tree, e, "codePhaseSearchWindow"));
        int angle = child(tree, e, "addionalAngle");
        if (angle >= 0) {
            // Bit 2 marks azimuth and elevation as sent; clear, both are 0 from the reset of out
            // and carry no meaning.
            a.flags |= 2;
            a.azimuth = static_cast<uint8_t>(num(tree, angle, "azimuth"));
            a.elevation = static_cast<uint8_t>(num(tree, angle, "elevation"));
        }
    });
}

void TpRrlpConv::Almanac(const Tree& tree, int node, TpSuplAlmanac& out)
{
    out = {};
    out.alamanacWNa = static_cast<uint8_t>(num(tree, node, "alamanacWNa"));
    // Up to 64 elements are stored in the order of the list; the index is the position in the list
    // and not the satellite number.
    out.count = each(tree, child(tree, node, "almanacList"), 64, [&](int e, uint32_t i) {
        TpSuplAlmanacElement& a = out.elements[i];
        a.satelliteID = static_cast<uint8_t>(num(tree, e, "satelliteID"));
        a.almanacE = static_cast<uint16_t>(num(tree, e, "almanacE"));
        a.alamanacToa = static_cast<uint8_t>(num(tree, e, "alamanacToa"));
        a.almanacKsii = static_cast<int16_t>(num(tree, e, "almanacKsii"));
        a.almanacOmegaDot = static_cast<int16_t>(num(tree, e, "almanacOmegaDot"));
        a.almanacSVhealth = static_cast<uint8_t>(num(tree, e, "almanacSVhealth"));
        a.almanacAPowerHalf = unum(tree, e, "almanacAPowerHalf");
        a.almanacOmega0 = num(tree, e, "almanacOmega0");
        a.almanacW = num(tree, e, "almanacW");
        a.almanacM0 = num(tree, e, "almanacM0");
        a.almanacAF0 = static_cast<int16_t>(num(tree, e, "almanacAF0"));
        a.almanacAF1 = static_cast<int16_t>(num(tree, e, "almanacAF1"));
    });
}

void TpRrlpConv::NavModel(const Tree& tree, int node, TpSuplNavModel& out)
{
    out = {};
    // The order matters: the position in this array plus one is the satStatus value that the
    // record carries, so newSatelliteAndModelUC is 1, oldSatelliteAndModel 2 and newNaviModelUC 3.
    const int kinds[] = {field_id("newSatelliteAndModelUC"), field_id("oldSatelliteAndModel"),
        field_id("newNaviModelUC")};
    out.count = each(tree, child(tree, node, "navModelList"), 16, [&](int e, uint32_t i) {
        TpSuplNavModelElement& m = out.elements[i];
        m.satelliteID = static_cast<uint8_t>(num(tree, e, "satelliteID"));
        // satStatus is a choice, so its only child is the alternative that was sent, and that
        // child's field tells which one.
        int status = tree.first_child(child(tree, e, "satStatus"));
        m.satStatus = 0; // an alternative of a later release
        for (uint32_t k = 0; k < 3; ++k)
            if (status >= 0 && tree.at(status).field == kinds[k])
                m.satStatus = k + 1;
        // Only the two alternatives that bring a new model are read for an ephemeris. With
        // oldSatelliteAndModel the ephemeris stays all zeros, so a consumer has to look at
        // satStatus before it uses one.
        if (m.satStatus == 1 || m.satStatus == 3)
            ephemeris(tree, status, m.ephemeris);
    });
}

// Each coefficient is narrowed to a signed octet, which keeps negative ones negative; one that is
// absent becomes 0, with no flag to show it.
void TpRrlpConv::IonosphericModel(const Tree& tree, int node, TpSuplIonoModel& out)
{
    out.alfa0 = static_cast<int8_t>(num(tree, node, "alfa0"));
    out.alfa1 = static_cast<int8_t>(num(tree, node, "alfa1"));
    out.alfa2 = static_cast<int8_t>(num(tree, node, "alfa2"));
    out.alfa3 = static_cast<int8_t>(num(tree, node, "alfa3"));
    out.beta0 = static_cast<int8_t>(num(tree, node, "beta0"));
    out.beta1 = static_cast<int8_t>(num(tree, node, "beta1"));
    out.beta2 = static_cast<int8_t>(num(tree, node, "beta2"));
    out.beta3 = static_cast<int8_t>(num(tree, node, "beta3"));
}

// utcA1 and utcA0 take the full 32 bits of the tree value. The two leap-second fields, utcDeltaTls
// and utcDeltaTlsf, are signed, the week and time fields are not.
void TpRrlpConv::UTCModel(const Tree& tree, int node, TpSuplUtcModel& out)
{
    out.utcA1 = num(tree, node, "utcA1");
    out.utcA0 = num(tree, node, "utcA0");
    out.utcTot = static_cast<uint8_t>(num(tree, node, "utcTot"));
    out.utcWNt = static_cast<uint8_t>(num(tree, node, "utcWNt"));
    out.utcDeltaTls = static_cast<int8_t>(num(tree, node, "utcDeltaTls"));
    out.utcWNlsf = static_cast<uint8_t>(num(tree, node, "utcWNlsf"));
    out.utcDN = static_cast<int8_t>(num(tree, node, "utcDN"));
    out.utcDeltaTlsf = static_cast<int8_t>(num(tree, node, "utcDeltaTlsf"));
}

void TpRrlpConv::DGPSCorrections(const Tree& tree, int node, TpSuplDgpsCorrections& out)
{
    out = {};
    out.gpsTOW = unum(tree, node, "gpsTOW");
    out.status = static_cast<uint8_t>(num(tree, node, "status"));
    // The corrections are mostly signed, so they are narrowed through signed types; satelliteID,
    // iode and udre are plain octets. At most 16 satellites are kept.
    out.count = each(tree, child(tree, node, "satList"), 16, [&](int e, uint32_t i) {
        TpSuplDgpsElement& d = out.elements[i];
        d.satelliteID = static_cast<uint8_t>(num(tree, e, "satelliteID"));
        d.iode = static_cast<uint8_t>(num(tree, e, "iode"));
        d.udre = static_cast<uint8_t>(num(tree, e, "udre"));
        d.pseudoRangeCor = static_cast<int16_t>(num(tree, e, "pseudoRangeCor"));
        d.rangeRateCor = static_cast<int8_t>(num(tree, e, "rangeRateCor"));
        d.deltaPseudoRangeCor2 = static_cast<int8_t>(num(tree, e, "deltaPseudoRangeCor2"));
        d.deltaRangeRateCor2 = static_cast<int8_t>(num(tree, e, "deltaRangeRateCor2"));
        d.deltaPseudoRangeCor3 = static_cast<int8_t>(num(tree, e, "deltaPseudoRangeCor3"));
        d.deltaRangeRateCor3 = static_cast<int8_t>(num(tree, e, "deltaRangeRateCor3"));
    });
}

void TpRrlpConv::RTIntegrity(const Tree& tree, int node, TpSuplRtIntegrity& out)
{
    out = {};
    // Here the component's node is the list itself and its elements are bare satellite numbers, so
    // the value is read from the element and not from a named child.
    out.count = each(tree, node, 16,
        [&](int e, uint32_t i) { out.badSatellites[i] = static_cast<uint8_t>(tree.at(e).value); });
}

void TpRrlpConv::PosInstruct(const Tree& tree, int node, TpSuplPosInstruct& out)
{
    out = {};
    // methodType is a choice: its single child names the method, and for three of the four
    // alternatives that child's own value is the accuracy.
    int method = tree.first_child(child(tree, node, "methodType"));
    int field = method >= 0 ? tree.at(method).field : -1;
    // msAssisted is the one alternative with an optional accuracy held in a child node, so bit 2
    // is set only when that child was sent.
    if (field == field_id("msAssisted")) {
        out.method = 1;
        int accuracy = child(tree, method, "accuracy");
        if (accuracy >= 0) {
            out.flags |= 2;
            out.accuracy = static_cast<uint8_t>(tree.at(accuracy).value);
        }
    } else if (method >= 0) {
        // The preference is reduced to the preferred method: msAssistedPref gives 1, msBased and
        // msBasedPref give 2. The state that handles the request later overwrites this with the
        // method really selected. Without an alternative the method stays 0.
        out.method = field == field_id("msAssistedPref") ? 1 : 2;
        out.flags |= 2;
        out.accuracy = static_cast<uint8_t>(tree.at(method).value);
    }
    out.positionMethod = unum(tree, node, "positionMethod");
    out.measureResponseTime = static_cast<uint8_t>(num(tree, node, "measureResponseTime"));
    out.useMultipleSets = unum(tree, node, "useMultipleSets");
    int environment = child(tree, node, "environmentCharacter");
    if (environment >= 0) {
        out.flags |= 1;
        int32_t v = tree.at(environment).value;
        // Values above 1 are folded into 2, so a value added by an extension still gives one of
        // the three known codes; bit 1 of flags tells a sent 0 from an absent field.
        out.environmentCharacter = v == 0 ? 0 : v == 1 ? 1 : 2;
    }
}

void TpRrlpConv::GeoToPosition(const uint8_t* octets, size_t length, TpSuplRefLocation& out)
{
    out = {};
    // Seven octets, the shape octet and two coordinates of three octets, are the least that any
    // shape takes. A null pointer ends here too, with out already cleared.
    if (!octets || length < 7)
        return;
    // The shape is the high half of the first octet: 0x90 gives 9.
    int shape = octets[0] >> 4;
    // Octets needed for each shape, indexed by its number. A 0 marks a shape that is not read; the
    // entries left out after index 9 are 0 as well. Longer input is accepted and its tail ignored.
    static const size_t kLength[16] = {7, 8, 0, 11, 0, 0, 0, 0, 9, 14};
    if (kLength[shape] == 0 || length < kLength[shape])
        return;
    uint32_t lat = zjx::load_be24(octets + 1);
    // Latitude is sign and magnitude, not two's complement: the low 23 bits scale to 90 degrees
    // and the top bit negates. 0x400000 gives 4194304 * 90 / 8388608 = 45, and 0xC00000 gives -45.
    out.latitude = static_cast<double>(lat & 0x7FFFFF) * 90.0 / 8388608.0;
    if (lat & 0x800000)
        out.latitude = -out.latitude;
    uint32_t lon = zjx::load_be24(octets + 4);
    // Longitude is a 24-bit two's complement number. Shifting it up by 8 puts its sign bit at bit
    // 31 and the shift back copies it down: 0xC00000 becomes -4194304, which scales to -90
    // degrees.
    int32_t signed_lon = static_cast<int32_t>(lon << 8) >> 8;
    out.longitude = static_cast<double>(signed_lon) * 360.0 / 16777216.0;
    // Altitude is again sign and magnitude, with the sign in the top bit of the first octet and 15
    // bits of metres: 0x80 0x64 gives -100.
    auto altitude = [&](const uint8_t* p) {
        int16_t magnitude = static_cast<int16_t>((p[0] & 0x7F) << 8 | p[1]);
        return static_cast<int16_t>(p[0] & 0x80 ? -magnitude : magnitude);
    };
    switch (shape) {
    case 1:
        out.flags = TPSUPL_POS_UNCERTAINTY;
        // A circle has one radius, so both axes take the same code and orientation stays 0. The
        // mask drops the spare top bit of the octet.
        out.semiMajor = out.semiMinor = octets[7] & 0x7F;
        break;
    case 3:
        out.flags = TPSUPL_POS_UNCERTAINTY | TPSUPL_POS_CONFIDENCE;
        out.semiMajor = octets[7] & 0x7F;
        out.semiMinor = octets[8] & 0x7F;
        out.orientation = octets[9];
        out.confidence = octets[10] & 0x7F;
        break;
    case 8:
        out.flags = TPSUPL_POS_ALTITUDE;
        out.altitude = altitude(octets + 7);
        break;
    case 9:
        // The altitude comes before the ellipse in this shape, so the axes start at octet 9 and
        // not at 7 as in shape 3.
        out.flags = TPSUPL_POS_UNCERTAINTY | TPSUPL_POS_CONFIDENCE | TPSUPL_POS_ALTITUDE;
        out.altitude = altitude(octets + 7);
        out.semiMajor = octets[9] & 0x7F;
        out.semiMinor = octets[10] & 0x7F;
        out.orientation = octets[11];
        out.altUncertainty = octets[12] & 0x7F;
        out.confidence = octets[13] & 0x7F;
        break;
    default:
        break;
    }
}

uint8_t TpRrlpConv::AltitudeUncertaintyCode(double metres)
{
    // Written as a negated comparison so that NaN takes this way out too, along with zero and
    // negative heights.
    if (!(metres > 0.0))
        return 0;
    // Inverts height = 45 * (1.025^code - 1) and rounds to the nearest code. For 45 metres it is
    // ln 2 / ln 1.025 = 28.07, so 28. The cap at 127 keeps the code within seven bits, also for an
    // infinite height.
    double code = std::round(std::log(metres / 45.0 + 1.0) / std::log(1.025));
    return static_cast<uint8_t>(std::min(code, 127.0));
}

// Coordinates go to octets 1 to 6 for any shape; the flags then choose the shape octet and what
// follows. Only the returned number of octets is written, so the caller must not read further.
size_t TpRrlpConv::PositionToGeo(const TpSuplLocationReport& report, uint8_t out[14])
{
    const TpSuplPosition& p = report.position;
    // Latitude: a sign bit and 23 bits of magnitude (90 degrees would need a 24th).
    double lat = std::min(std::round(std::fabs(p.latitude) * 8388608.0 / 90.0), 8388607.0);
    // The sign is added as a bit beside the magnitude, matching what GeoToPosition reads: -45
    // gives 0x400000 with 0x800000 set, so 0xC00000.
    uint32_t lat_code = static_cast<uint32_t>(lat) | (p.latitude < 0 ? 0x800000u : 0u);
    double lon = std::trunc(p.longitude * 16777216.0 / 360.0 + 0.5);
    lon = std::clamp(lon, -2147483648.0, 2147483647.0); // 180 degrees east wraps to west
    // Keeping the low 24 bits of the signed value yields its 24-bit two's complement form:
    // -4194304 is 0xFFC00000, sent as 0xC00000.
    uint32_t lon_code = static_cast<uint32_t>(static_cast<int32_t>(lon)) & 0xFFFFFF;
    zjx::store_be24(out + 1, lat_code);
    zjx::store_be24(out + 4, lon_code);
    bool uncertainty = (p.flags & TPSUPL_POS_UNCERTAINTY) != 0;
    bool altitude = (p.flags & TPSUPL_POS_ALTITUDE) != 0;
    // The shapes with an ellipse have a confidence octet that must be filled, so a report without
    // a confidence sends 67.
    uint8_t confidence = (p.flags & TPSUPL_POS_CONFIDENCE) ? p.confidence : 67;
    if (uncertainty && altitude) {
        out[0] = 0x90;
        // Limited to 15 bits, as the sign takes the sixteenth; -32768 becomes 32767 with the sign
        // set. For -300 the magnitude is 0x012C, so octets 7 and 8 are 0x81 and 0x2C.
        int magnitude = std::min(std::abs(static_cast<int>(p.altitude)), 0x7FFF);
        out[7] = static_cast<uint8_t>((magnitude >> 8) | (p.altitude < 0 ? 0x80 : 0));
        out[8] = static_cast<uint8_t>(magnitude);
        out[9] = p.semiMajor;
        out[10] = p.semiMinor;
        out[11] = p.orientation;
        out[12] = report.hasAltUncertainty
            ? p.altUncertainty
            : AltitudeUncertaintyCode(1.5 * 45.0 * (std::pow(1.025, p.semiMajor) - 1.0));
        out[13] = confidence;
        return 14;
    }
    if (uncertainty) {
        out[0] = 0x30;
        out[7] = p.semiMajor;
        out[8] = p.semiMinor;
        out[9] = p.orientation;
        out[10] = confidence;
        return 11;
    }
    // A report with an altitude but no uncertainty also ends here and is sent as a bare point.
    out[0] = 0x00;
    return 7;
}

bool TpRrlpConv::LocationInfo(const TpSuplLocationReport& report, Tree& tree, int parent)
{
    int info = add(tree, parent, "locationInfo");
    add(tree, info, "refFrame", report.refFrame);
    // gpsTOW is left out of the tree when the report has none, since a 0 would read as a real
    // time.
    if (report.hasGpsTOW)
        add(tree, info, "gpsTOW", static_cast<int32_t>(report.gpsTOW));
    add(tree, info, "fixType", static_cast<int32_t>(report.fixType));
    uint8_t geo[14];
    size_t n = PositionToGeo(report, geo);
    // add_string is called on the tree directly, without the guard that add has, so info is tested
    // first.
    return info >= 0
        && tree.add_string(info, field_id("posEstimate"),
               std::string_view(reinterpret_cast<const char*>(geo), n))
        >= 0;
}

bool TpRrlpConv::MeasureInfo(const TpSuplGpsMeasurements& report, Tree& tree, int rsp)
{
    int info = add(tree, rsp, "gps-MeasureInfo");
    int sets = add(tree, info, "gpsMsrSetList");
    // At most three sets, and below 16 satellites in each, are sent; surplus ones are dropped
    // silently, which also keeps the indices bounded whatever counts the report claims.
    uint32_t count = std::min<uint32_t>(report.setCount, 3);
    for (uint32_t s = 0; s < count; ++s) {
        const TpSuplGpsMsrSet& set = report.sets[s];
        if (s > 0 && set.count == 0)
            continue; // a list of no satellite cannot be sent; the first set has some
        // List elements are added under the name "*", both for the sets and for the satellites
        // within them.
        int element = add(tree, sets, "*");
        if (set.flags & 1)
            add(tree, element, "refFrame", set.refFrame);
        add(tree, element, "gpsTOW", static_cast<int32_t>(set.gpsTOW));
        int list = add(tree, element, "gps-msrList");
        uint32_t sats = std::min<uint32_t>(set.count, 16);
        for (uint32_t i = 0; i < sats; ++i) {
            const TpSuplGpsMsrElement& m = set.elements[i];
            int sat = add(tree, list, "*");
            add(tree, sat, "satelliteID", m.satelliteID);
            add(tree, sat, "cNo", m.cNo);
            add(tree, sat, "doppler", m.doppler);
            add(tree, sat, "wholeChips", m.wholeChips);
            add(tree, sat, "fracChips", m.fracChips);
            add(tree, sat, "mpathIndic", m.mpathIndic);
            // The last field of a satellite is the one that is checked: a failed list or satellite
            // node has come down to here as -1.
            if (add(tree, sat, "pseuRangeRMSErr", m.pseuRangeRMSErr) < 0)
                return false;
        }
    }
    // The time assistance hangs from the response itself, beside gps-MeasureInfo, and is taken
    // from the first set only.
    if (count > 0 && (report.sets[0].flags & 2)) {
        int ext = add(tree, rsp, "rel-98-MsrPosition-Rsp-Extension");
        // Added without children, ahead of the time measurements that follow it in the same
        // extension.
        add(tree, ext, "rel-98-Ext-MeasureInfo");
        int time = add(tree, ext, "timeAssistanceMeasurements");
        add(tree, time, "referenceFrameMSB", 0);
        if (add(tree, time, "deltaTow", report.sets[0].timeAssistance) < 0)
            return false;
    }
    return sets >= 0;
}

size_t TpRrlpConv::GpsAssistanceData(const TpSuplAsstRequest& r, uint8_t out[40])
{
    // The position in this array is the bit number in the first octet. An almanac and a reference
    // time alone, positions 0 and 6, give 0x41.
    const uint32_t bits[8] = {r.almanacRequested, r.utcModelRequested, r.ionosphericModelRequested,
        r.navigationModelRequested, r.dgpsCorrectionsRequested, r.referenceLocationRequested,
        r.referenceTimeRequested, r.acquisitionAssistanceRequested};
    out[0] = 0;
    for (int i = 0; i < 8; ++i)
        if (bits[i])
            out[0] = static_cast<uint8_t>(out[0] | 1 << i);
    out[1] = 0;
    // The octets after the second describe the navigation model, so the string ends here when none
    // is asked for.
    if (!r.navigationModelRequested)
        return 2;
    out[2] = out[3] = out[4] = out[5] = 0;
    // A navigation model asked for without details still needs its four octets, sent as zeros.
    if (!(r.flags & 1))
        return 6;
    const TpSuplNavModelData& d = r.navModel;
    // The week is split: its bits 8 and 9 go to the top of this octet and the low eight to the
    // next. Week 1000, 0x3E8, gives 0xC0 and 0xE8.
    out[2] = static_cast<uint8_t>(((d.gpsWeek >> 8) & 3) << 6);
    out[3] = static_cast<uint8_t>(d.gpsWeek);
    out[4] = d.gpsToe;
    out[5] = static_cast<uint8_t>((d.nSAT & 0xF) << 4 | (d.toeLimit & 0xF));
    size_t n = 6;
    if (d.flags & 1) {
        // The octet string holds at most 40 octets: 17 satellites.
        uint32_t sats = std::min<uint32_t>(d.satCount, 17);
        // Each satellite takes two octets, so 17 of them fill 6 + 34 = 40, exactly the size of
        // out.
        for (uint32_t i = 0; i < sats; ++i) {
            out[n++] = d.satInfo[i].satId & 0x3F;
            out[n++] = d.satInfo[i].iODE;
        }
    }
    return n;
}
