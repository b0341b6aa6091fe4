// Whole LBS1 values for the tests: each element type at its edge values and the messages that
// carry them, built once for our tree and for the reference encoder.
#ifndef TP_TESTS_LBS_MESSAGES_H
#define TP_TESTS_LBS_MESSAGES_H

#include "lbs_values.h"

namespace lbs_test {

// Builds nested Val trees for LBS1 messages, from small parts such as positions and cells up to a
// whole PDU. Each function returns a finished value and keeps no state, so the parts can be
// combined freely: a body and a header() go into pdu(), which wraps them with length and version.
// Optional fields are passed as std::optional, and a bare std::nullopt stands in the place of one
// that is left out. Elements of a list carry the name "*". Loop indexes choose which fields,
// alternatives and bounds an element gets, so one list covers several cases.
inline Val position(const std::string& name, long long lat, long long lon,
    std::optional<long long> alt = {}, std::optional<long long> unc = {})
{
    return seq(name, "Lbs1Position",
        {num("latitude", lat), num("longitude", lon),
            alt ? std::optional<Val>(num("altitude", *alt)) : std::nullopt,
            unc ? std::optional<Val>(num("uncertainty", *unc)) : std::nullopt});
}

// The first element holds the high values and the rest low ones: a count of 3 gives (1023, 63,
// 63), (1, 1, 0) and (2, 2, 0).
inline Val nmr_list(const std::string& name, int count)
{
    std::vector<Val> elements;
    for (int i = 0; i < count; ++i)
        elements.push_back(seq("*", "Lbs1NmrElement",
            {num("aRFCN", i == 0 ? 1023 : i), num("bSIC", i == 0 ? 63 : i),
                num("rxLev", i == 0 ? 63 : 0)}));
    return list(name, elements);
}

// nmr 0 leaves the list out and does not send an empty one. ta is different: 0 is a value that is
// sent, and only an empty optional drops the field.
inline Val gsm_cell_info(const std::string& name, int nmr, std::optional<int> ta)
{
    return seq(name, "Lbs1GsmCellInfo",
        {num("refMCC", 999), num("refMNC", 0), num("refLAC", 65535), num("refCI", 0),
            nmr ? std::optional<Val>(nmr_list("nMR", nmr)) : std::nullopt,
            ta ? std::optional<Val>(num("tA", *ta)) : std::nullopt});
}

// An uplink of 0 is present with value 0, as in measured_results(); only std::nullopt leaves it
// out, as in wcdma_cell_info().
inline Val frequency_fdd(const std::string& name, std::optional<int> ul, int dl)
{
    return seq(name, "Lbs1FrequencyInfo",
        {choice("modeSpecificInfo",
            seq("fdd", "Lbs1FrequencyInfoFdd",
                {ul ? std::optional<Val>(num("uarfcn-UL", *ul)) : std::nullopt,
                    num("uarfcn-DL", dl)}))});
}

// The same outer sequence as frequency_fdd() with the other alternative of its choice.
inline Val frequency_tdd(const std::string& name, int nt)
{
    return seq(name, "Lbs1FrequencyInfo",
        {choice("modeSpecificInfo", seq("tdd", "Lbs1FrequencyInfoTdd", {num("uarfcn-Nt", nt)}))});
}

// The std::nullopt before pathloss is an optional field left out between two that are present, so
// a decoder has to skip the right one.
inline Val fdd_measurement(int code)
{
    return seq("fdd", "Lbs1FddMeasurement",
        {seq("primaryCPICH-Info", "Lbs1PrimaryCpichInfo", {num("primaryScramblingCode", code)}),
            num("cpich-Ec-N0", 63), std::nullopt, num("pathloss", 173)});
}

// Slot values rise by 9: 14 slots give 0, 9 and so on up to 117. With 0 slots the list is left
// out.
inline Val tdd_measurement(int slots)
{
    std::vector<Val> iscp;
    for (int i = 0; i < slots; ++i)
        iscp.push_back(num("*", i * 9));
    return seq("tdd", "Lbs1TddMeasurement",
        {num("cellParametersID", 127), num("proposedTGSN", 14), num("primaryCCPCH-RSCP", 0),
            num("pathloss", 46),
            slots ? std::optional<Val>(list("timeslotISCP-List", iscp)) : std::nullopt});
}

// Odd indexes carry a cell identity and multiples of 3 are TDD, so four cells show every pairing:
// 0 is TDD without identity, 1 FDD with 268435454, 2 FDD without, 3 TDD with 268435452.
inline Val cell_measured_results(int i)
{
    return seq("*", "Lbs1CellMeasuredResults",
        {i % 2 ? std::optional<Val>(num("cellIdentity", 268435455 - i)) : std::nullopt,
            choice("modeSpecificInfo", i % 3 ? fdd_measurement(i) : tdd_measurement(14))});
}

// Even results have an FDD frequency and odd ones TDD, chosen apart from the mode of the cells:
// result 0 is FDD while its cell 0 is measured as TDD. The RSSI counts down from 127, so an index
// above 127 would make it negative.
inline Val measured_results(int i, int cells)
{
    std::vector<Val> list_of;
    for (int c = 0; c < cells; ++c)
        list_of.push_back(cell_measured_results(c));
    return seq("*", "Lbs1MeasuredResults",
        {i % 2 ? frequency_tdd("frequencyInfo", 5) : frequency_fdd("frequencyInfo", 0, 16383),
            num("utraCarrierRssi", 127 - i),
            cells ? std::optional<Val>(list("cellMeasuredResultsList", list_of)) : std::nullopt});
}

// Each result gets the same number of cells, so 2 results of 3 cells hold 6 cell measurements.
// With results 0 the list is left out and cells has no effect.
inline Val wcdma_cell_info(const std::string& name, int results, int cells)
{
    std::vector<Val> list_of;
    for (int i = 0; i < results; ++i)
        list_of.push_back(measured_results(i, cells));
    return seq(name, "Lbs1WcdmaCellInfo",
        {num("refMCC", 262), num("refMNC", 2), num("refUC", 268435455),
            frequency_fdd("frequencyInfo", std::nullopt, 10700), num("primaryScramblingCode", 511),
            results ? std::optional<Val>(list("measuredResultsList", list_of)) : std::nullopt});
}

// The flag changes only the cell; the learned part is the same for both. Its latitude is at the
// upper 24-bit signed bound and its longitude at the lower, so swapped fields would show. An
// enumerated value is given as number and as name, which have to be changed together.
inline Val learned_cell_record(bool wcdma)
{
    return seq("*", "Lbs1LearnedCellRecord",
        {choice("cellInfo",
             wcdma ? wcdma_cell_info("wcdmaCell", 1, 1) : gsm_cell_info("gsmCell", 1, 3)),
            seq("learnedCell", "Lbs1LearnedCell",
                {seq("gpsTime", "Lbs1GpsTime", {num("gpsWeek", 1023), num("gpsTowMs", 604799999)}),
                    enumerated("positionSource", 5, "tpPosLastKnown"),
                    position("position", 8388607, -8388608, -32768, 127), num("avrgFactor", 63),
                    enumerated("uploadState", 1, "prepared")})});
}

// hex12 is the address as twelve hex digits, six octets.
inline Val wlan_ap(const std::string& name, const std::string& hex12, std::optional<int> rssi)
{
    return seq(name, "Lbs1WlanAp",
        {mac("macAddress", hex12), rssi ? std::optional<Val>(num("apRssi", *rssi)) : std::nullopt});
}

// Here the RSSI is a plain int and so always present, while the position has neither altitude nor
// uncertainty.
inline Val wlan_site(const std::string& hex12, int rssi)
{
    return seq("*", "Lbs1WlanSite", {wlan_ap("ap", hex12, rssi), position("position", 1, -1)});
}

inline Val ap_list(const std::string& name, int count)
{
    std::vector<Val> aps;
    for (int i = 0; i < count; ++i) {
        char hex[13];
        // The ten fixed digits and two from i fill the buffer with its terminator. Addresses
        // differ up to a count of 256; i = 256 would be cut to "020000000010", the address of i =
        // 16.
        std::snprintf(hex, sizeof hex, "0200000000%02x", i);
        // Even entries have no RSSI; odd ones have -127 when divisible by 3 and otherwise 127.
        // Four entries show all three cases: none, 127, none, -127.
        aps.push_back(
            wlan_ap("*", hex, i % 2 ? std::optional<int>(i % 3 ? 127 : -127) : std::nullopt));
    }
    return list(name, aps);
}

// Both numbers count down from their top: 31 entries run from satellite 63, iode 255 to satellite
// 33, iode 225. More than 64 entries would make satId negative.
inline Val sat_info_list(int count)
{
    std::vector<Val> sats;
    for (int i = 0; i < count; ++i)
        sats.push_back(
            seq("*", "Lbs1SatInfoElement", {num("satId", 63 - i), num("iode", 255 - i)}));
    return list("satInfo", sats);
}

// One GSM and one WCDMA record put both cell alternatives into cellArray. nSAT and the length of
// sat_info_list() are separate arguments, both 31 here, and must be changed together.
inline Val ad_request_full()
{
    return seq("msLBSADREQ", "Lbs1AdRequest",
        {boolean("referenceLocationRequested", true), boolean("referenceTimeRequested", true),
            choice("cellInfo", gsm_cell_info("gsmCell", 15, 255)),
            seq("neighborsCellsRequest", "Lbs1NeighborsRequest",
                {position("position", 0, 0, 32767, 0), num("memoryCells", 65536),
                    num("memoryWlans", 1),
                    list("cellArray", {learned_cell_record(false), learned_cell_record(true)}),
                    list("wlanArray", {wlan_site("0123456789ab", -127)}),
                    ap_list("wlanMeasurements", 64)}),
            seq("pqyRequest", "Lbs1PqyRequest",
                {enumerated("format", 0, "raw"), enumerated("duration", 2, "pqy10days")}),
            seq("navigationModelRequest", "Lbs1NavModelRequestEntry",
                {enumerated("satSelection", 1, "all"),
                    seq("navModelData", "Lbs1NavModelRequest",
                        {num("gpsWeek", 1023), num("gpsToe", 167), num("nSAT", 31),
                            num("toeLimit", 10), sat_info_list(31)})})});
}

// An ephemeris with every component at its lower (low) or upper bound.
inline Val ephemeris(const std::string& name, bool low)
{
    // One flag moves all the fields to the same side, so it takes two calls, low and high, to
    // cover both bounds of each.
    auto r
        = [&](const char* field, long long lo, long long hi) { return num(field, low ? lo : hi); };
    // 2 to the power 31 does not fit a 32-bit int, hence the long long; the signed 32-bit fields
    // run from -i32 to i32 - 1.
    const long long i32 = 2147483648LL;
    // ephemToc and ephemToe end at 37799, which is not the limit of a bit width as the other upper
    // bounds are: 37800 would still fit in sixteen bits.
    return seq(name, "Lbs1UncompressedEphemeris",
        {r("ephemCodeOnL2", 0, 3), r("ephemURA", 0, 15), r("ephemSVhealth", 0, 63),
            r("ephemIODC", 0, 1023), r("ephemL2Pflag", 0, 1),
            seq("ephemSF1Rsvd", "Lbs1EphemSf1Reserved",
                {r("reserved1", 0, 8388607), r("reserved2", 0, 16777215),
                    r("reserved3", 0, 16777215), r("reserved4", 0, 65535)}),
            r("ephemTgd", -128, 127), r("ephemToc", 0, 37799), r("ephemAF2", -128, 127),
            r("ephemAF1", -32768, 32767), r("ephemAF0", -2097152, 2097151),
            r("ephemCrs", -32768, 32767), r("ephemDeltaN", -32768, 32767),
            r("ephemM0", -i32, i32 - 1), r("ephemCuc", -32768, 32767), r("ephemE", 0, 4294967295LL),
            r("ephemCus", -32768, 32767), r("ephemAPowerHalf", 0, 4294967295LL),
            r("ephemToe", 0, 37799), r("ephemFitFlag", 0, 1), r("ephemAODA", 0, 31),
            r("ephemCic", -32768, 32767), r("ephemOmegaA0", -i32, i32 - 1),
            r("ephemCis", -32768, 32767), r("ephemI0", -i32, i32 - 1), r("ephemCrc", -32768, 32767),
            r("ephemW", -i32, i32 - 1), r("ephemOmegaADot", -8388608, 8388607),
            r("ephemIDot", -8192, 8191)});
}

inline Val nav_model(int count)
{
    std::vector<Val> elements;
    for (int i = 0; i < count; ++i) {
        // The three states take turns, and the parity of i picks the bound, the opposite way round
        // for newNaviModel. Elements 0 and 3 are a new satellite at the upper and lower bounds, 2
        // and 5 a new model at the lower and upper, so six elements cover every case.
        Val status = i % 3 == 0 ? choice("satStatus", ephemeris("newSatelliteAndModel", i % 2))
            : i % 3 == 1        ? choice("satStatus", null("oldSatelliteAndModel"))
                                : choice("satStatus", ephemeris("newNaviModel", !(i % 2)));
        // Satellite numbers start again at 0 from the 65th element, so a longer list holds
        // duplicates.
        elements.push_back(seq("*", "Lbs1NavModelElement", {num("satelliteID", i % 64), status}));
    }
    return seq("navigationModel", "Lbs1NavigationModel",
        {enumerated("navModelSource", 1, "gpspqy"), list("navModelList", elements)});
}

// Frame 0 of the loop is numbered 127 and carries the long data; the others keep their index and
// one octet. pqy_data(8, 8192) so lists 127, 1, 2 up to 7, neither in order nor complete against
// the fixed total of 128. With 128 frames the number 127 would come twice.
inline Val pqy_data(int frames, int big_octets)
{
    std::vector<Val> list_of;
    for (int i = 0; i < frames; ++i)
        list_of.push_back(seq("*", "Lbs1PqyFrame",
            {num("pqyFrame", i == 0 ? 127 : i),
                i == 0 ? octets_repeated("frameData", "5a", big_octets)
                       : octets("frameData", "ab")}));
    return seq("pqyData", "Lbs1PqyData", {num("pqyTotalFrames", 128), list("frames", list_of)});
}

// The position takes the corner opposite to learned_cell_record(): latitude lowest, longitude
// highest. Of the 64 navigation elements 43 carry a whole ephemeris, which with the 8192-octet
// frame makes this a long message.
inline Val ad_response_full()
{
    return seq("msLBSADRSP", "Lbs1AdResponse",
        {boolean("more", true), std::nullopt,
            position("referenceLocation", -8388608, 8388607, -32768, 127),
            seq("referenceTime", "Lbs1GpsTime", {num("gpsWeek", 1000), num("gpsTowMs", 0)}),
            nav_model(64), pqy_data(8, 8192)});
}

// device governs two fields, the deviceId and the clientId inside the client's session id; without
// it only the session number, 1, identifies the client.
inline Val header(bool device, bool server_fqdn)
{
    std::optional<Val> device_id;
    if (device)
        device_id = seq("deviceId", "Lbs1DeviceId",
            {octets("imsi", "2143658709214365"), octets("imei", "ff21000000000001")});
    std::optional<Val> server;
    if (server_fqdn)
        server = seq("serverSessionId", "Lbs1ServerSessionId",
            {octets("serverSessionNumber", "01020304"),
                choice("serverAddress", text("fqdn", "lbs-1.Example.net"))});
    return seq("header", "Lbs1Header",
        {device_id,
            seq("sessionId", "Lbs1SessionId",
                {seq("clientSessionId", "Lbs1ClientSessionId",
                     {num("clientSessionNumber", 1),
                         device ? std::optional<Val>(octets("clientId", "0001020304050607"))
                                : std::nullopt}),
                    server})});
}

// length is taken as given and not worked out from the body, so the caller has to supply the value
// it wants encoded. The name of body, such as msLBSADREQ or msLBSEND, selects the alternative of
// the choice.
inline Val pdu(int length, const Val& head, const Val& body)
{
    return seq("v", "Lbs1Pdu",
        {num("length", length),
            seq("version", "Lbs1Version", {num("major", 2), num("minor", 0), num("revision", 1)}),
            head, choice("body", body)});
}

// atom counts only when status is given; without a status the message is a sequence with its one
// optional field left out.
inline Val end_body(std::optional<int> status, const std::string& atom = "")
{
    return seq("msLBSEND", "Lbs1End",
        {status ? std::optional<Val>(enumerated("status", *status, atom)) : std::nullopt});
}

} // namespace lbs_test

#endif
