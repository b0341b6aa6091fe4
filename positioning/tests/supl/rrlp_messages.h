// Whole RRLP values for the tests, built once for our tree and for the reference encoder: every
// component of the message with the assistance elements at their edge values, the release
// extensions this client reads and writes, and the tshark fields each must show.
#ifndef TP_TESTS_SUPL_RRLP_MESSAGES_H
#define TP_TESTS_SUPL_RRLP_MESSAGES_H

#include <map>

#include "lbs_values.h"

namespace supl_test {

using namespace lbs_test;

// The component's own name picks the alternative: a Val named "assistanceDataAck" makes the PDU an
// acknowledgement, which tshark shows as rrlp.component 3. The root is always named "v", so each
// case begins at the same place.
inline Val rrlp_pdu(int reference, const Val& component)
{
    // The reference number is three bits wide in RRLP, so callers stay within 0 to 7.
    return seq("v", "PDU", {num("referenceNumber", reference), choice("component", component)});
}

// control_header puts this value in twice, under referenceTime and under the timeRelation of
// acquisAssist. The first case therefore expects "2097151,2097151" and "156,156"; a change to a
// number here has to be made in both halves of those strings.
inline Val gsm_time()
{
    // Every field is at its highest value. Most of these fill their bits, such as frameNumber at
    // 2^21 - 1, but bitNumber ends at 156, inside an eight-bit field.
    return seq("gsmTime", "GSMTime",
        {num("bcchCarrier", 1023), num("bsic", 63), num("frameNumber", 2097151), num("timeSlot", 7),
            num("bitNumber", 156)});
}

// The release 5 extensions of the request, the response, the assistance data and the protocol
// error all carry this same sequence, so one builder serves them. Between them the cases reach
// both ends: 63 with 262143 (2^18 - 1) in the request, 0 with 0 in the location response.
inline Val extended_reference(int smlc, int transaction)
{
    // The ASN.1 names keep their hyphens here, while the tshark names use underscores: smlc-code
    // is looked up as rrlp.smlc_code.
    return seq("extended-reference", "Extended-reference",
        {num("smlc-code", smlc), num("transaction-ID", transaction)});
}

// The name is a parameter because it selects the satStatus alternative the ephemeris stands in,
// newSatelliteAndModelUC or newNaviModelUC. With low set, the fields take the bottom of their
// range, otherwise the top, so two calls cover both ends: ephemIDot gives -8192 and then 8191.
inline Val ephemeris(const std::string& name, bool low)
{
    // Shared by the four full-width signed angles: ephemM0, ephemOmegaA0, ephemI0 and ephemW. The
    // type is long long so that these ends and the unsigned 4294967295 used below can all be held
    // without wrapping.
    long long i32 = low ? -2147483648LL : 2147483647LL;
    // Signed fields run from -2^(n-1) to 2^(n-1) - 1 and unsigned ones from 0. The two times,
    // ephemToc and ephemToe, stop at 37799 rather than at a full bit pattern, because they count
    // 16-second steps of a week: 604800 / 16 = 37800 steps, numbered from 0. reserved3 is 1 in
    // both variants.
    return seq(name, "UncompressedEphemeris",
        {num("ephemCodeOnL2", low ? 0 : 3), num("ephemURA", low ? 0 : 15),
            num("ephemSVhealth", low ? 0 : 63), num("ephemIODC", low ? 0 : 1023),
            num("ephemL2Pflag", low ? 0 : 1),
            seq("ephemSF1Rsvd", "EphemerisSubframe1Reserved",
                {num("reserved1", low ? 0 : 8388607), num("reserved2", low ? 0 : 16777215),
                    num("reserved3", 1), num("reserved4", low ? 0 : 65535)}),
            num("ephemTgd", low ? -128 : 127), num("ephemToc", low ? 0 : 37799),
            num("ephemAF2", low ? -128 : 127), num("ephemAF1", low ? -32768 : 32767),
            num("ephemAF0", low ? -2097152 : 2097151), num("ephemCrs", low ? -32768 : 32767),
            num("ephemDeltaN", low ? -32768 : 32767), num("ephemM0", i32),
            num("ephemCuc", low ? -32768 : 32767), num("ephemE", low ? 0 : 4294967295LL),
            num("ephemCus", low ? -32768 : 32767), num("ephemAPowerHalf", low ? 0 : 4294967295LL),
            num("ephemToe", low ? 0 : 37799), num("ephemFitFlag", low ? 0 : 1),
            num("ephemAODA", low ? 0 : 31), num("ephemCic", low ? -32768 : 32767),
            num("ephemOmegaA0", i32), num("ephemCis", low ? -32768 : 32767), num("ephemI0", i32),
            num("ephemCrc", low ? -32768 : 32767), num("ephemW", i32),
            num("ephemOmegaADot", low ? -8388608 : 8388607), num("ephemIDot", low ? -8192 : 8191)});
}

// The satellite number is passed apart from the edge choice, so a list can give each entry its own
// satellite while low and high values alternate.
inline Val almanac_element(int sat, bool low)
{
    // The spelling alamanacToa is part of the field's name, as in rrlp.alamanacWNa among the
    // expected fields, so correcting it would break the match. almanacAF0 and almanacAF1 are
    // eleven-bit signed numbers, hence -1024 to 1023.
    return seq("*", "AlmanacElement",
        {num("satelliteID", sat), num("almanacE", low ? 0 : 65535),
            num("alamanacToa", low ? 0 : 255), num("almanacKsii", low ? -32768 : 32767),
            num("almanacOmegaDot", low ? -32768 : 32767), num("almanacSVhealth", low ? 0 : 255),
            num("almanacAPowerHalf", low ? 0 : 16777215),
            num("almanacOmega0", low ? -8388608 : 8388607),
            num("almanacW", low ? -8388608 : 8388607), num("almanacM0", low ? -8388608 : 8388607),
            num("almanacAF0", low ? -1024 : 1023), num("almanacAF1", low ? -1024 : 1023)});
}

// Every element of the GPS assistance, each list at its longest where that stays cheap.
inline Val control_header(int almanac_count)
{
    // Twelve entries is the longest this list may be.
    std::vector<Val> tow_assist;
    // Entry 0 carries the largest telemetry word, 16383 (2^14 - 1), and the others carry their
    // index. antiSpoof and alert are always opposite, so a swap of the two bits would show: entry
    // 5 has antiSpoof 1, alert 0 and tlmRsvdBits 1.
    for (int i = 0; i < 12; ++i)
        tow_assist.push_back(seq("*", "GPSTOWAssistElement",
            {num("satelliteID", i), num("tlmWord", i ? i : 16383), num("antiSpoof", i & 1),
                num("alert", 1 - (i & 1)), num("tlmRsvdBits", i & 3)}));
    // The caller sets the length: 2 keeps the expected strings of the first case short, 64 gives
    // one entry for each satellite number from 0 to 63.
    std::vector<Val> almanac;
    // Even entries are low and odd ones high. With a count of 2 the order is low, high, which is
    // why rrlp.almanacAF1 is expected as "-1024,1023".
    for (int i = 0; i < almanac_count; ++i)
        almanac.push_back(almanac_element(i, i % 2 == 0));
    // Satellites reported as unusable, as bare numbers and not sequences.
    std::vector<Val> bad;
    // Sixteen distinct numbers spread over the range: 3, 7, 11 and so on up to 15 * 4 + 3 = 63,
    // the highest satellite number.
    for (int i = 0; i < 16; ++i)
        bad.push_back(num("*", i * 4 + 3));
    // The order of elements decides the order of values in the expected strings. The navigation
    // list holds a low ephemeris, a satellite with no ephemeris, then a high one, so three
    // satellites yield just two values, "0,4294967295" for ephemE. In the acquisition list the
    // second satellite leaves out both optional groups, so azimuth and elevation appear once while
    // doppler0 appears twice. gpsTOW23b counts 0.08-second steps, so its last value in a week is
    // 604800 * 12.5 - 1 = 7559999.
    return seq("controlHeader", "ControlHeader",
        {seq("referenceTime", "ReferenceTime",
             {seq("gpsTime", "GPSTime", {num("gpsTOW23b", 7559999), num("gpsWeek", 1023)}),
                 gsm_time(), list("gpsTowAssist", tow_assist)}),
            seq("refLocation", "RefLocation",
                {octets("threeDLocation", "9040000080000003e80a0b2d1443")}),
            seq("dgpsCorrections", "DGPSCorrections",
                {num("gpsTOW", 604799), num("status", 7),
                    list("satList",
                        {seq("*", "SatElement",
                            {num("satelliteID", 63), num("iode", 239), num("udre", 3),
                                num("pseudoRangeCor", -2047), num("rangeRateCor", 127),
                                num("deltaPseudoRangeCor2", -127), num("deltaRangeRateCor2", 7),
                                num("deltaPseudoRangeCor3", 127),
                                num("deltaRangeRateCor3", -7)})})}),
            seq("navigationModel", "NavigationModel",
                {list("navModelList",
                    {seq("*", "NavModelElement",
                         {num("satelliteID", 1),
                             choice("satStatus", ephemeris("newSatelliteAndModelUC", true))}),
                        seq("*", "NavModelElement",
                            {num("satelliteID", 2),
                                choice("satStatus", null("oldSatelliteAndModel"))}),
                        seq("*", "NavModelElement",
                            {num("satelliteID", 63),
                                choice("satStatus", ephemeris("newNaviModelUC", false))})})}),
            seq("ionosphericModel", "IonosphericModel",
                {num("alfa0", -128), num("alfa1", 127), num("alfa2", 0), num("alfa3", -1),
                    num("beta0", 1), num("beta1", -128), num("beta2", 127), num("beta3", 127)}),
            seq("utcModel", "UTCModel",
                {num("utcA1", -8388608), num("utcA0", 2147483647), num("utcTot", 255),
                    num("utcWNt", 0), num("utcDeltaTls", -128), num("utcWNlsf", 255),
                    num("utcDN", 127), num("utcDeltaTlsf", 18)}),
            seq("almanac", "Almanac", {num("alamanacWNa", 255), list("almanacList", almanac)}),
            seq("acquisAssist", "AcquisAssist",
                {seq("timeRelation", "TimeRelation", {num("gpsTOW", 0), gsm_time()}),
                    list("acquisList",
                        {seq("*", "AcquisElement",
                             {num("svid", 63), num("doppler0", -2048),
                                 seq("addionalDoppler", "AddionalDopplerFields",
                                     {num("doppler1", 63), num("dopplerUncertainty", 7)}),
                                 num("codePhase", 1022), num("intCodePhase", 19),
                                 num("gpsBitNumber", 3), num("codePhaseSearchWindow", 15),
                                 seq("addionalAngle", "AddionalAngleFields",
                                     {num("azimuth", 31), num("elevation", 7)})}),
                            seq("*", "AcquisElement",
                                {num("svid", 0), num("doppler0", 2047), std::nullopt,
                                    num("codePhase", 0), num("intCodePhase", 0),
                                    num("gpsBitNumber", 0), num("codePhaseSearchWindow", 0),
                                    std::nullopt})})}),
            list("realTimeIntegrity", bad)});
}

// Ties a message to what tshark must print for it, so an edit to one half usually needs an edit to
// the other.
struct RrlpCase {
    // The complete PDU as rrlp_pdu returns it, not just the component.
    Val value;
    // Keyed by tshark field name. A field that occurs several times in the message has its values
    // joined by commas in message order, as in "1022,0" for rrlp.codePhase. The entries are a
    // selection; many fields of the value have none.
    std::map<std::string, std::string> fields;
};

// Eight cases that use each reference number from 0 to 7 once and each of the five components at
// least once: two requests, three responses, then assistance data, its acknowledgement and a
// protocol error.
inline std::vector<RrlpCase> rrlp_cases()
{
    // Both optional parts are absent, the accuracy inside msAssisted and the environmentCharacter
    // at the end, so this covers the short form of the instruction.
    Val instruct_assisted = seq("positionInstruct", "PositionInstruct",
        {choice("methodType", seq("msAssisted", "AccuracyOpt", {std::nullopt})),
            enumerated("positionMethod", 1, "gps"), num("measureResponseTime", 7),
            enumerated("useMultipleSets", 1, "oneSet"), std::nullopt});
    // The counterpart with the other method alternative, so rrlp.methodType becomes 1, and with
    // environmentCharacter present. An enumerated value is given as number and name together; the
    // two must agree, and the expected fields use the number.
    Val instruct_based = seq("positionInstruct", "PositionInstruct",
        {choice("methodType", num("msBased", 127)), enumerated("positionMethod", 2, "gpsOrEOTD"),
            num("measureResponseTime", 0), enumerated("useMultipleSets", 0, "multipleSets"),
            enumerated("environmentCharacter", 2, "mixedArea")});
    // Sixteen measurements, the longest list a set may have.
    std::vector<Val> msr;
    // Element 0 holds one end of each range and the rest the other: cNo 63 against 40, doppler
    // 32767 against -32768, fracChips 0 against 1024. The multipath value cycles through its four
    // names by i & 3, so element 6 is 2, "medium"; the names must stay in numeric order.
    for (int i = 0; i < 16; ++i)
        msr.push_back(seq("*", "GPS-MsrElement",
            {num("satelliteID", i * 4), num("cNo", i ? 40 : 63), num("doppler", i ? -32768 : 32767),
                num("wholeChips", i ? 0 : 1022), num("fracChips", i ? 1024 : 0),
                enumerated("mpathIndic", i & 3,
                    std::vector<std::string>{"notMeasured", "low", "medium", "high"}[i & 3]),
                num("pseuRangeRMSErr", i ? 63 : 0)}));
    // The only measurement of the second set, with mid-range values and a negative doppler of -1.
    // Its cNo of 30 differs from those above, so it can be told apart at the end of the expected
    // string.
    Val one_msr = seq("*", "GPS-MsrElement",
        {num("satelliteID", 7), num("cNo", 30), num("doppler", -1), num("wholeChips", 511),
            num("fracChips", 1), enumerated("mpathIndic", 0, "notMeasured"),
            num("pseuRangeRMSErr", 5)});
    // The expected rrlp.cNo text, built in step with the lists above: 63 for element 0 of the
    // first set.
    std::string cno = "63";
    // Starts at 1 because element 0 is already in the string, and so adds fifteen values of 40.
    for (int i = 1; i < 16; ++i)
        cno += ",40";
    // The second set follows the first in the message, which makes 17 values in all. A changed cNo
    // or list length above must be followed here.
    cno += ",30";
    // Puts the optional parts of a response into their places, so a case names just what it
    // carries and passes nullopt for the rest.
    auto rsp = [](std::optional<Val> location, std::optional<Val> measurements,
                   std::optional<Val> error, std::optional<Val> rel98, std::optional<Val> rel5) {
        // Members are matched by position, so the nullopt entries hold the places of components
        // that these cases never send. Dropping one would shift the later parts into the wrong
        // component.
        return seq("msrPositionRsp", "MsrPosition-Rsp",
            {std::nullopt, std::nullopt, std::nullopt, location, measurements, error, std::nullopt,
                rel98, rel5});
    };
    // The first request carries the full assistance data with two almanac entries and is checked
    // field by field; the later message with 64 entries tests length and checks only three fields.
    // The second request leaves out everything optional after its instruction. In the responses,
    // gpsTOW is in milliseconds within a four-hour span, so its top is 4 * 3600 * 1000 - 1 =
    // 14399999. The second measurement set has no refFrame, which covers that optional field both
    // present and absent.
    return {
        {rrlp_pdu(7,
             seq("msrPositionReq", "MsrPosition-Req",
                 {instruct_assisted, std::nullopt, std::nullopt, std::nullopt,
                     seq("gps-AssistData", "GPS-AssistData", {control_header(2)}), std::nullopt,
                     seq("rel98-MsrPosition-Req-extension", "Rel98-MsrPosition-Req-Extension",
                         {std::nullopt, null("gpsTimeAssistanceMeasurementRequest"),
                             num("gpsReferenceTimeUncertainty", 127)}),
                     seq("rel5-MsrPosition-Req-extension", "Rel5-MsrPosition-Req-Extension",
                         {extended_reference(63, 262143)})})),
            {{"rrlp.referenceNumber", "7"}, {"rrlp.component", "0"}, {"rrlp.methodType", "0"},
                {"rrlp.measureResponseTime", "7"}, {"rrlp.gpsTOW23b", "7559999"},
                {"rrlp.frameNumber", "2097151,2097151"}, {"rrlp.bitNumber", "156,156"},
                {"rrlp.threeDLocation", "9040000080000003e80a0b2d1443"},
                {"rrlp.pseudoRangeCor", "-2047"}, {"rrlp.ephemM0", "-2147483648,2147483647"},
                {"rrlp.ephemE", "0,4294967295"}, {"rrlp.ephemIDot", "-8192,8191"},
                {"rrlp.alfa0", "-128"}, {"rrlp.beta3", "127"}, {"rrlp.utcA0", "2147483647"},
                {"rrlp.alamanacWNa", "255"}, {"rrlp.almanacAF1", "-1024,1023"},
                {"rrlp.doppler0", "-2048,2047"}, {"rrlp.codePhase", "1022,0"},
                {"rrlp.azimuth", "31"}, {"rrlp.elevation", "7"}, {"rrlp.smlc_code", "63"},
                {"rrlp.transaction_ID", "262143"}}},
        {rrlp_pdu(0,
             seq("msrPositionReq", "MsrPosition-Req",
                 {instruct_based, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt})),
            {{"rrlp.component", "0"}, {"rrlp.methodType", "1"}, {"rrlp.msBased", "127"},
                {"rrlp.positionMethod", "2"}, {"rrlp.environmentCharacter", "2"}}},
        {rrlp_pdu(1,
             rsp(seq("locationInfo", "LocationInfo",
                     {num("refFrame", 65535), num("gpsTOW", 14399999), num("fixType", 1),
                         octets("posEstimate", "9040000080000003e80a0b2d1443")}),
                 std::nullopt, std::nullopt, std::nullopt,
                 seq("rel-5-MsrPosition-Rsp-Extension", "Rel-5-MsrPosition-Rsp-Extension",
                     {extended_reference(0, 0), std::nullopt, std::nullopt}))),
            {{"rrlp.component", "1"}, {"rrlp.refFrame", "65535"}, {"rrlp.gpsTOW", "14399999"},
                {"rrlp.fixType", "1"}, {"rrlp.posEstimate", "9040000080000003e80a0b2d1443"},
                {"rrlp.smlc_code", "0"}}},
        {rrlp_pdu(2,
             rsp(std::nullopt,
                 seq("gps-MeasureInfo", "GPS-MeasureInfo",
                     {list("gpsMsrSetList",
                         {seq("*", "GPS-MsrSetElement",
                              {num("refFrame", 0), num("gpsTOW", 14399999),
                                  list("gps-msrList", msr)}),
                             seq("*", "GPS-MsrSetElement",
                                 {std::nullopt, num("gpsTOW", 0),
                                     list("gps-msrList", {one_msr})})})}),
                 std::nullopt,
                 seq("rel-98-MsrPosition-Rsp-Extension", "Rel-98-MsrPosition-Rsp-Extension",
                     {seq("rel-98-Ext-MeasureInfo",
                          "Rel-98-MsrPosition-Rsp-Extension_rel-98-Ext-MeasureInfo",
                          {std::nullopt}),
                         seq("timeAssistanceMeasurements", "GPSTimeAssistanceMeasurements",
                             {num("referenceFrameMSB", 0), std::nullopt, num("deltaTow", 127),
                                 std::nullopt})}),
                 std::nullopt)),
            {{"rrlp.component", "1"}, {"rrlp.cNo", cno}, {"rrlp.referenceFrameMSB", "0"}}},
        {rrlp_pdu(3,
             rsp(std::nullopt, std::nullopt,
                 seq("locationError", "LocationError",
                     {enumerated("locErrorReason", 6, "gpsAssDataMissing"),
                         seq("additionalAssistanceData", "AdditionalAssistanceData",
                             {octets("gpsAssistanceData", "ff0040ff8f0a"), std::nullopt})}),
                 std::nullopt, std::nullopt)),
            {{"rrlp.component", "1"}, {"rrlp.locErrorReason", "6"},
                {"rrlp.gpsAssistanceData", "ff0040ff8f0a"}}},
        {rrlp_pdu(4,
             seq("assistanceData", "AssistanceData",
                 {std::nullopt, std::nullopt, std::nullopt,
                     seq("gps-AssistData", "GPS-AssistData", {control_header(64)}),
                     enumerated("moreAssDataToBeSent", 1, "moreMessagesOnTheWay"), std::nullopt,
                     std::nullopt,
                     seq("rel5-AssistanceData-Extension", "Rel5-AssistanceData-Extension",
                         {extended_reference(5, 77)})})),
            {{"rrlp.component", "2"}, {"rrlp.moreAssDataToBeSent", "1"},
                {"rrlp.transaction_ID", "77"}}},
        {rrlp_pdu(5, null("assistanceDataAck")), {{"rrlp.component", "3"}}},
        {rrlp_pdu(6,
             seq("protocolError", "ProtocolError",
                 {enumerated("errorCause", 2, "incorrectData"), std::nullopt,
                     seq("rel-5-ProtocolError-Extension", "Rel-5-ProtocolError-Extension",
                         {extended_reference(1, 2)})})),
            {{"rrlp.component", "4"}, {"rrlp.errorCause", "2"}, {"rrlp.smlc_code", "1"}}},
    };
}

} // namespace supl_test

#endif
