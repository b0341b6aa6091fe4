// The position documents: what the builders write, read back by libxml2 itself (element order,
// texts, attributes, the coordinate and uncertainty encodings against the formulas), and what
// the reader makes of network documents, including the documents it must refuse.
#include "cplane_xml_util.h"

#include "VornGpsRil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The document a builder writes for a record, whole.
template <typename Record>
std::string Build(int (*build)(char*, int, const Record&), const Record& record)
{
    // Record is deduced from both the builder and the argument, so a builder paired with the wrong
    // record type does not compile. The 8192 bytes leave these documents room to fit uncut.
    std::vector<char> buffer(8192);
    int length = build(buffer.data(), (int)buffer.size(), record);
    EXPECT_GT(length, 0);
    // A length equal to the buffer size marks a cut text, as the short buffer test below shows, so
    // the length must stay strictly below it.
    EXPECT_LT(length, (int)buffer.size());
    // The EXPECT checks do not stop the function, so a builder that returned -1 still reaches this
    // line. The test avoids building a string with a negative length and gets an empty one.
    return length > 0 ? std::string(buffer.data(), (size_t)length) : std::string();
}

struct CodeCase {
    double metres;
    int horizontal;
};

// Worked through: 10 m gives ln 2 / ln 1.1 = 7.27, plus 0.5 and cut to 7. 1723000 m gives 126.503,
// which just rounds up to 127, while 1700000 m gives 126.36 and stays at 126. 1e9 m would give 193
// and is held to 127. For -5 m the logarithm is negative, so the code is held to 0.
TEST(CplaneDocs, UncertaintyCodesFollowTheFormula)
{
    // K = int(ln(1 + r/10) / ln 1.1 + 0.5), held to 0..127.
    const CodeCase cases[] = {{0, 0}, {10, 7}, {1700000, 126}, {1723000, 127}, {1e9, 127}, {-5, 0}};
    for (const CodeCase& c : cases)
        EXPECT_EQ(VornGpsRilHorizontalCode(c.metres), c.horizontal) << c.metres;
    EXPECT_EQ(VornGpsRilAltitudeCode(0), 0);
    EXPECT_EQ(VornGpsRilAltitudeCode(12.6), 10);
    // The way back is 10 * (1.1^K - 1), so code 7 is 9.49 m and not the 10 m that produced it. The
    // cast drops the fraction, and a round trip through the codes therefore loses a little.
    EXPECT_EQ((int)VornGpsRilHorizontalMetres(7), 9);
    EXPECT_EQ((int)VornGpsRilAltitudeMetres(10), 12);
}

// The first three fields go into the record, the rest are the exact texts expected back. Signs
// travel apart from magnitudes for latitude and altitude: north is "1" for a southern latitude and
// below is "1" for a negative altitude. Longitude keeps its sign in the number.
struct LocationCase {
    double latitude, longitude;
    int32_t altitude;
    const char* north;
    const char* degrees;
    const char* longitudeText;
    const char* below;
    const char* height;
};

TEST(CplaneDocs, LocationDocumentCarriesEveryFieldOfTheShape)
{
    // Latitude is |degrees| * 2^23 / 90, so 45 gives 4194304; longitude is degrees * 2^24 / 360,
    // so 180 gives 8388608. The last row pins the rounding: 51.5 gives 4800147.9 and is written as
    // 4800147, so the fraction is cut, and -0.125 gives -5825.4, written as -5825, so it is not
    // rounded down.
    const LocationCase cases[] = {
        {-45.0, 180.0, -20, "1", "4194304", "8388608", "1", "20"},
        {45.0, -180.0, 120, "0", "4194304", "-8388608", "0", "120"},
        {0.0, 0.0, 0, "0", "0", "0", "0", "0"},
        {51.5, -0.125, 35, "0", "4800147", "-5825", "0", "35"},
    };
    for (const LocationCase& c : cases) {
        VornGpsRilPosition p = {};
        p.shape = VORN_GPS_RIL_ellipsoidPointAltUncertEllipsoid;
        p.latitude = c.latitude;
        p.longitude = c.longitude;
        p.altitude = c.altitude;
        // These values come back as codes: 10 m as 7, 1700000 m as 126 and the altitude
        // uncertainty of 13 m as 10. Orientation and confidence are written as plain numbers
        // instead.
        p.semiMajor = 10;
        p.semiMinor = 1700000;
        p.orientation = 45;
        p.altitudeUnc = 13;
        p.confidence = 67;
        // The one time of the record fills two elements, the time inside location_parameters and
        // time_of_fix beside it.
        p.time = 123456789;
        std::string text = Build(VornGpsRilBuildLocation, p);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test for the XML declaration.
        ASSERT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u) << text;
        XmlDoc doc(text);
        ASSERT_NE(doc.doc, nullptr) << text;
        const std::string shape = "/pos/location/location_parameters/shape_data/"
                                  "ellipsoid_point_alt_uncertellipse/";
        SCOPED_TRACE(text);
        EXPECT_EQ(doc.ChildNames("/pos/location"), "location_parameters,time_of_fix");
        EXPECT_EQ(doc.ChildNames("/pos/location/location_parameters"), "time,shape_data");
        // The path constant ends in a slash so that child names can be appended. A path to the
        // element itself must not end in one, hence the substr.
        EXPECT_EQ(doc.ChildNames(shape.substr(0, shape.size() - 1)),
            "coordinate,altitude,uncert_semi_major,uncert_semi_minor,orient_major,confidence,"
            "uncert_alt");
        EXPECT_EQ(doc.Get(shape + "coordinate/latitude/north"), c.north);
        EXPECT_EQ(doc.Get(shape + "coordinate/latitude/degrees"), c.degrees);
        EXPECT_EQ(doc.Get(shape + "coordinate/longitude"), c.longitudeText);
        EXPECT_EQ(doc.Get(shape + "altitude/height_above_surface"), c.below);
        EXPECT_EQ(doc.Get(shape + "altitude/height"), c.height);
        EXPECT_EQ(doc.Get(shape + "uncert_semi_major"), "7");
        EXPECT_EQ(doc.Get(shape + "uncert_semi_minor"), "126");
        // Orientation and confidence are printed with six decimals, unlike the uncertainties,
        // which are whole codes.
        EXPECT_EQ(doc.Get(shape + "orient_major"), "45.000000");
        EXPECT_EQ(doc.Get(shape + "confidence"), "67.000000");
        EXPECT_EQ(doc.Get(shape + "uncert_alt"), "10");
        EXPECT_EQ(doc.Get("/pos/location/location_parameters/time"), "123456789");
        EXPECT_EQ(doc.Get("/pos/location/time_of_fix"), "123456789");
    }
}

// The shape number alone picks the element and its children. The record also carries values that a
// given shape does not use, such as a radius for shape 1, and the exact child lists prove that
// they stay out of the document.
TEST(CplaneDocs, EachShapeKindHasItsElementAndChildren)
{
    const struct {
        int32_t shape;
        const char* element;
        const char* children;
    } cases[] = {
        {1, "ellipsoid_point", "coordinate"},
        {2, "ellipsoid_point_uncert_circle", "coordinate,uncert_circle"},
        {3, "ellipsoid_point_uncert_ellipse", "coordinate,uncert_ellipse"},
        {4, "ellipsoid_point_alt", "coordinate,altitude"},
    };
    for (const auto& c : cases) {
        VornGpsRilPosition p = {};
        p.shape = c.shape;
        p.radius = 10;
        p.semiMajor = 10;
        p.semiMinor = 0;
        p.orientation = 90;
        p.confidence = 5;
        XmlDoc doc(Build(VornGpsRilBuildLocation, p));
        std::string path = std::string("/pos/location/location_parameters/shape_data/") + c.element;
        EXPECT_EQ(doc.ChildNames(path), c.children) << c.shape;
        if (c.shape == 2)
            EXPECT_EQ(doc.Get(path + "/uncert_circle"), "7");
        // Shape 3 wraps its ellipse values in an uncert_ellipse element of their own, while the
        // shape with altitude and ellipsoid, tested above, lists them directly beside the
        // coordinate.
        if (c.shape == 3) {
            EXPECT_EQ(doc.ChildNames(path + "/uncert_ellipse"),
                "uncert_semi_major,uncert_semi_minor,orient_major,confidence");
            EXPECT_EQ(doc.Get(path + "/uncert_ellipse/orient_major"), "90.000000");
        }
    }
    // No shape, or an unknown one: no document.
    char buffer[512];
    // A zeroed record has shape 0, and 6 lies just past the highest shape built in these tests.
    // Both must return -1 and not a length, so callers have to check the sign before using the
    // result.
    VornGpsRilPosition none = {};
    EXPECT_EQ(VornGpsRilBuildLocation(buffer, sizeof buffer, none), -1);
    none.shape = 6;
    EXPECT_EQ(VornGpsRilBuildLocation(buffer, sizeof buffer, none), -1);
}

TEST(CplaneDocs, ShortBufferGetsItsSizeBackAndACutText)
{
    VornGpsRilPosition p = {};
    p.shape = 1;
    std::string whole = Build(VornGpsRilBuildLocation, p);
    char buffer[64];
    // The filler makes a missing terminator visible: without a zero byte written by the builder,
    // the string read below would not end after 63 characters.
    memset(buffer, 'x', sizeof buffer);
    // When the text does not fit, the return value is the buffer size and not the length the whole
    // text would need. The 64 bytes hold 63 characters of the document and the terminator.
    EXPECT_EQ(VornGpsRilBuildLocation(buffer, sizeof buffer, p), 64);
    EXPECT_EQ(std::string(buffer), whole.substr(0, 63));
}

TEST(CplaneDocs, MeasurementDocumentListsSatellitesInOrder)
{
    // Kind 2 is the measurement whose time reference is written as ref_time_only, with refTime
    // going into tow_msec unchanged.
    VornGpsRilMeasurement m = {};
    m.kind = 2;
    m.refTime = 345600123;
    m.count = 3;
    // These multipath values map to words: 1 is written as low, 3 as high and 7 as not_measure.
    const int paths[] = {1, 3, 7};
    for (int i = 0; i < 3; ++i) {
        // Each satellite gets different values, so a swapped field or a wrong order shows up. For
        // i = 2 the record is satellite 6, noise 42, Doppler -3600, chips 102 and 514, multipath 7
        // and error 12. The casts are needed because brace initialisation refuses to narrow an int
        // that is not a constant.
        m.sats[i] = {(uint8_t)(4 + i), (uint8_t)(40 + i), -1200 * (i + 1), (uint16_t)(100 + i),
            (uint16_t)(512 + i), paths[i], (uint8_t)(10 + i)};
    }
    XmlDoc doc(Build(VornGpsRilBuildMeasurement, m));
    ASSERT_NE(doc.doc, nullptr);
    EXPECT_EQ(doc.ChildNames("/pos/GPS_meas"), "ref_time_only,meas_params,meas_params,meas_params");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/ref_time_only/tow_msec"), "345600123");
    EXPECT_EQ(doc.ChildNames("/pos/GPS_meas/meas_params[1]"),
        "sat_id,carr2_noise,dopl,whole_chips,fract_chips,multi_path,psr_rms_err");
    // Path positions count from 1, so meas_params[2] is the satellite stored at index 1.
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[2]/sat_id"), "5");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[2]/carr2_noise"), "41");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[3]/dopl"), "-3600");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[3]/fract_chips"), "514");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[1]/multi_path"), "low");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[2]/multi_path"), "high");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[3]/multi_path"), "not_measure");
    EXPECT_EQ(doc.Get("/pos/GPS_meas/meas_params[3]/psr_rms_err"), "12");
}

TEST(CplaneDocs, AssistanceRequestFlagsAndAdditionalSatellites)
{
    VornGpsRilAssistReq r = {};
    // 0x3E sets bits 1 to 5, which matches the five attributes expected to be "true" below. The
    // other four are still written, as "false", and not left out.
    r.assistanceFlag = 0x3E;
    XmlDoc bare(Build(VornGpsRilBuildAssistReq, r));
    // With a count of zero the satellite block is absent altogether, even though the navigation
    // model itself is requested.
    EXPECT_EQ(bare.Count("/pos/GPS_assist_req/nav_addl_data"), 0);
    const char* const expected[][2]
        = {{"alm_req", "true"}, {"UTC_model_req", "false"}, {"ion_req", "false"},
            {"nav_model_req", "true"}, {"DGPS_corr_req", "false"}, {"ref_loc_req", "true"},
            {"ref_time_req", "true"}, {"aqu_assist_req", "true"}, {"rt_integr_req", "false"}};
    for (const auto& e : expected)
        EXPECT_EQ(bare.Get(std::string("/pos/GPS_assist_req/@") + e[0]), e[1]) << e[0];

    // The assignment replaces the earlier flags, so alm_req has to turn to false in the second
    // document.
    r.assistanceFlag = VORN_GPS_RIL_REQ_NAV_MODEL;
    r.count = 2;
    r.gpsWeek = 1890;
    r.gpsToe = 77;
    r.ttoeLimit = 2;
    // satId and iode are parallel arrays: the entries at one index form one addl_req_sat element.
    // Index 1 holds 30 and 201, which is read back as addl_req_sat[2].
    r.satId[0] = 3;
    r.iode[0] = 55;
    r.satId[1] = 30;
    r.iode[1] = 201;
    XmlDoc sats(Build(VornGpsRilBuildAssistReq, r));
    EXPECT_EQ(sats.Get("/pos/GPS_assist_req/@alm_req"), "false");
    EXPECT_EQ(sats.Get("/pos/GPS_assist_req/@nav_model_req"), "true");
    EXPECT_EQ(sats.ChildNames("/pos/GPS_assist_req/nav_addl_data"),
        "GPS_week,GPS_toe,ttoe_limit,addl_req_sat,addl_req_sat");
    EXPECT_EQ(sats.Get("/pos/GPS_assist_req/nav_addl_data/GPS_week"), "1890");
    EXPECT_EQ(sats.Get("/pos/GPS_assist_req/nav_addl_data/GPS_toe"), "77");
    EXPECT_EQ(sats.Get("/pos/GPS_assist_req/nav_addl_data/addl_req_sat[2]/sat_id"), "30");
    EXPECT_EQ(sats.Get("/pos/GPS_assist_req/nav_addl_data/addl_req_sat[2]/iode"), "201");
}

// ---- Reader ----

struct Decoded {
    // The message is declared before the result because members are initialised in that order and
    // the decoder writes into the message while the result is being set. It is not cleared here,
    // so the decoder must leave it fit for the destructor even when it refuses the document.
    VornGpsRilMessage message;
    int result;
    // The default of -2 is a marker of this helper only and is passed on as -1, which takes the
    // text up to its terminator. Another length goes through as given. Callers often pass a
    // temporary string, so the decoded message must not depend on the text after construction.
    explicit Decoded(const std::string& text, int length = -2)
        : result(VornGpsRilDecode(&message, text.c_str(), length == -2 ? -1 : length))
    { }
    ~Decoded() { VornGpsRilMessageFree(&message); }
};

// The body is the part inside pos_meas; the test adds the surrounding elements. The four numbers
// are the fields expected in the decoded instruction.
struct InstructCase {
    const char* name;
    const char* body;
    int32_t method;
    uint32_t accuracy;
    int32_t timeout;
    int32_t period;
};

TEST(CplaneDocs, PositionInstructionsGiveMethodAccuracyAndTiming)
{
    // Assisted gives method 4, based gives 3 and an abort gives 1. Accuracy is the uncertainty
    // code turned into metres and cut: code 7 is 9.49, so 9, and code 20 is 57.27, so 57. The
    // response time becomes the period for multiple sets and the timeout for one set. For RRC, a
    // single report at ril0-5 gives a timeout of 20 and no period, while ril4 without an amount
    // gives a period of 4 and no timeout.
    const InstructCase cases[] = {
        {"rrlp assisted, multiple sets",
            "<RRLP_meas><RRLP_pos_instruct><RRLP_method_type><ms_assisted><method_accuracy>"
            "<uncertainty>7</uncertainty></method_accuracy></ms_assisted></RRLP_method_type>"
            "<RRLP_method literal=\"gps\"/><resp_time_seconds>16</resp_time_seconds>"
            "<mult_sets literal=\"multiple\"/></RRLP_pos_instruct></RRLP_meas>",
            4, 9, 0, 16},
        {"rrlp based, one set",
            "<RRLP_meas><RRLP_pos_instruct><RRLP_method_type><ms_based_pref><method_accuracy>"
            "<uncertainty>20</uncertainty></method_accuracy></ms_based_pref></RRLP_method_type>"
            "<resp_time_seconds>30</resp_time_seconds><mult_sets literal=\"one\"/>"
            "</RRLP_pos_instruct></RRLP_meas>",
            3, 57, 30, 0},
        {"rrc one report under a second",
            "<RRC_meas><rep_quant addl_assist_data_req=\"true\"><RRC_method_type "
            "literal=\"ue_assisted\"/><RRC_method literal=\"gps\"/><hor_acc><method_accuracy>"
            "<uncertainty>0</uncertainty></method_accuracy></hor_acc></rep_quant><rep_crit>"
            "<period_rep_crit rep_amount=\"ra1\" rep_interval_long=\"ril0-5\"/></rep_crit>"
            "</RRC_meas>",
            4, 0, 20, 0},
        {"rrc endless reports",
            "<RRC_meas><rep_quant><RRC_method_type literal=\"ue_based\"/></rep_quant><rep_crit>"
            "<period_rep_crit rep_interval_long=\"ril4\"/></rep_crit></RRC_meas>",
            3, 0, 0, 4},
        {"abort", "<meas_abort/>", 1, 0, 0, 0},
    };
    for (const InstructCase& c : cases) {
        Decoded d(
            std::string("<?xml version=\"1.0\"?><pos><pos_meas>") + c.body + "</pos_meas></pos>");
        SCOPED_TRACE(c.name);
        ASSERT_EQ(d.result, 0);
        // An abort arrives under the same message kind as a real instruction, so a consumer has to
        // look at positionMethod to tell them apart.
        ASSERT_EQ(d.message.kind, VORN_GPS_RIL_MSG_POS_INSTRUCT);
        EXPECT_EQ(d.message.instruct.positionMethod, c.method);
        EXPECT_EQ(d.message.instruct.accuracyMeter, c.accuracy);
        EXPECT_EQ(d.message.instruct.timeoutSecond, c.timeout);
        EXPECT_EQ(d.message.instruct.timePeriodMs, c.period);
    }
}

TEST(CplaneDocs, NetworkLocationDecodesCoordinatesAndUncertainties)
{
    // Here degrees comes before north, while the reference location in the assistance test has
    // them the other way round, so the reader must not depend on their order. The document also
    // lacks an XML declaration and is still accepted.
    Decoded d("<pos><location><location_parameters><time>42</time><shape_data>"
              "<ellipsoid_point_alt_uncertellipse><coordinate><latitude><degrees>4194304</degrees>"
              "<north>1</north></latitude><longitude>-8388608</longitude></coordinate><altitude>"
              "<height_above_surface>1</height_above_surface><height>20</height></altitude>"
              "<uncert_semi_major>7</uncert_semi_major><uncert_semi_minor>0</uncert_semi_minor>"
              "<orient_major>45.9</orient_major><confidence>6.7e1</confidence>"
              "<uncert_alt>10</uncert_alt></ellipsoid_point_alt_uncertellipse></shape_data>"
              "</location_parameters></location></pos>");
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.message.kind, VORN_GPS_RIL_MSG_LOCATION);
    const VornGpsRilPosition& p = d.message.location;
    EXPECT_EQ(p.shape, 5);
    // 4194304 * 90 / 2^23 is 45, and the north value of 1 makes it negative. The longitude is
    // -8388608 * 360 / 2^24 = -180.
    EXPECT_DOUBLE_EQ(p.latitude, -45.0);
    EXPECT_DOUBLE_EQ(p.longitude, -180.0);
    EXPECT_EQ(p.altitude, -20);
    EXPECT_EQ(p.semiMajor, 9u);
    EXPECT_EQ(p.semiMinor, 0u);
    // Numbers with a fraction are cut, not rounded: 45.9 becomes 45. The confidence of 6.7e1 shows
    // that exponent notation is read as well.
    EXPECT_EQ(p.orientation, 45);
    EXPECT_EQ(p.confidence, 67);
    EXPECT_EQ(p.altitudeUnc, 12u);
    EXPECT_EQ(p.time, 42);

    // A shape the reader does not decode is no error: the document is accepted and the shape stays
    // 0. Code using a location must test the shape before trusting the coordinates.
    Decoded polygon("<pos><location><location_parameters><shape_data><polygon><coordinate/>"
                    "</polygon></shape_data></location_parameters></location></pos>");
    ASSERT_EQ(polygon.result, 0);
    EXPECT_EQ(polygon.message.location.shape, 0);
}

TEST(CplaneDocs, AssistanceDataFillsOneElementPerEntryAndAClosingOne)
{
    // The entries are spread over two GPS_assist blocks but end up in one list, in document order.
    // The ionospheric model yields no element, and each nav_model_elem yields one of its own.
    Decoded d(
        "<pos><assist_data><GPS_assist>"
        "<ref_time><GPS_time><GPS_TOW_msec>345600000</GPS_TOW_msec><GPS_week>1890</GPS_week>"
        "</GPS_time><GPS_TOW_assist><sat_id>4</sat_id><tlm_word>1234</tlm_word><anti_sp>true"
        "</anti_sp><alert>false</alert><tlm_res>2</tlm_res></GPS_TOW_assist></ref_time>"
        "<ionospheric_model><alfa0>1</alfa0></ionospheric_model>"
        "<almanac><wna>120</wna><alm_elem><data_id>1</data_id><sat_id>6</sat_id>"
        "<alm_ecc>5000</alm_ecc><alm_toa>144</alm_toa><alm_ksii>-300</alm_ksii>"
        "<alm_power_half>10554000</alm_power_half><alm_m0>-12345678</alm_m0>"
        "<alm_af1>-2</alm_af1></alm_elem></almanac>"
        "</GPS_assist><GPS_assist>"
        "<location_parameters><shape_data><ellipsoid_point_uncert_ellipse><coordinate><latitude>"
        "<north>0</north><degrees>4194304</degrees></latitude><longitude>2097152</longitude>"
        "</coordinate><uncert_ellipse><uncert_semi_major>10</uncert_semi_major>"
        "<uncert_semi_minor>7</uncert_semi_minor></uncert_ellipse>"
        "</ellipsoid_point_uncert_ellipse></shape_data></location_parameters>"
        "<nav_model_elem><sat_id>11</sat_id><sat_status literal=\"NS_NN-U\"/><ephem_and_clock>"
        "<iodc>300</iodc><af0>-1000000</af0><toe>3600</toe><omega_dot>-25000</omega_dot>"
        "<ecc>4000000000</ecc><idot>-7</idot></ephem_and_clock></nav_model_elem>"
        "<nav_model_elem><sat_id>12</sat_id><sat_status literal=\"ES_SN\"/></nav_model_elem>"
        "<acqu_assist><tow_msec>99</tow_msec><sat_info><sat_id>5</sat_id><dopl0>-2048</dopl0>"
        "<dopl_extra><dopl1>30</dopl1><dopl1_uncert literal=\"hz25\"/></dopl_extra>"
        "<code_ph>1022</code_ph><code_ph_int>19</code_ph_int><GPS_bitno>3</GPS_bitno>"
        "<srch_w>8</srch_w><az_el><az>20</az></az_el></sat_info></acqu_assist>"
        "</GPS_assist></assist_data></pos>");
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.message.kind, VORN_GPS_RIL_MSG_ASSIST);
    const VornGpsRilAssistList& list = d.message.assist;
    // The count includes the closing element. It has to stop the test on a mismatch, because the
    // lines below index the list directly.
    ASSERT_EQ(list.count, 7);
    // In order: reference time, almanac, reference location, two navigation models, acquisition
    // assistance and the closing element of type 0.
    const int32_t types[] = {2, 128, 4, 8, 8, 256, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(list.elems[i]->dataType, types[i]) << i;

    const VornGpsRilRefTime& t = list.elems[0]->refTime;
    EXPECT_EQ(t.gpsTow, 345600000u);
    EXPECT_EQ(t.gpsWeek, 1890);
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.sats[0].satId, 4);
    EXPECT_EQ(t.sats[0].tlmWord, 1234);
    EXPECT_TRUE(t.sats[0].antiSpoof);
    EXPECT_FALSE(t.sats[0].alert);
    EXPECT_EQ(t.sats[0].tlmRes, 2);

    const VornGpsRilAlmanac& a = list.elems[1]->almanac;
    EXPECT_EQ(a.wna, 120);
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.sats[0].sat_id, 6);
    EXPECT_EQ(a.sats[0].alm_ecc, 5000);
    EXPECT_EQ(a.sats[0].alm_ksii, -300);
    EXPECT_EQ(a.sats[0].alm_power_half, 10554000u);
    EXPECT_EQ(a.sats[0].alm_m0, -12345678);
    EXPECT_EQ(a.sats[0].alm_af1, -2);

    const VornGpsRilRefLocation& l = list.elems[2]->refLocation;
    EXPECT_DOUBLE_EQ(l.latitude, 45.0);
    // 2097152 * 360 / 2^24 is 45.
    EXPECT_DOUBLE_EQ(l.longitude, 45.0);
    // The comparison is exact, so no other flag may be set: this shape carries an ellipse but no
    // altitude.
    EXPECT_EQ(l.flags, (uint32_t)VORN_GPS_RIL_LOC_HOR_UNC);
    // The two axes are averaged into one radius, here 12 metres.
    EXPECT_EQ(l.horizontalUnc, (15 + 9) / 2); // codes 10 and 7 are 15.9 m and 9.5 m

    const VornGpsRilNavModel& n = list.elems[3]->navModel;
    EXPECT_EQ(n.satId, 11);
    EXPECT_EQ(n.satStatus, 1);
    EXPECT_EQ(n.eph.iodc, 300);
    EXPECT_EQ(n.eph.af0, -1000000);
    EXPECT_EQ(n.eph.toe, 3600);
    EXPECT_EQ(n.eph.omega_dot, -25000);
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so the eccentricity has to
    // be read as unsigned. The neighbouring fields need their minus signs kept.
    EXPECT_EQ(n.eph.ecc, 4000000000u);
    EXPECT_EQ(n.eph.idot, -7);
    EXPECT_EQ(list.elems[4]->navModel.satStatus, 0); // "ES_SN" sets no status

    const VornGpsRilAcqAssist& q = list.elems[5]->acqAssist;
    EXPECT_EQ(q.gpsTow, 99u);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.sats[0].satId, 5);
    EXPECT_EQ(q.sats[0].dopl0, -2048);
    // The flag records that the optional dopl_extra element was present. The literal hz25 is
    // decoded to the index 3, not to a frequency.
    EXPECT_TRUE(q.sats[0].dopplerExtra);
    EXPECT_EQ(q.sats[0].dopl1, 30);
    EXPECT_EQ(q.sats[0].doplUncert, 3);
    EXPECT_EQ(q.sats[0].codePh, 1022);
    EXPECT_EQ(q.sats[0].codePhInt, 19);
    EXPECT_EQ(q.sats[0].gpsBitNo, 3);
    EXPECT_EQ(q.sats[0].srchW, 8);
    EXPECT_FALSE(q.sats[0].azEl); // an azimuth without an elevation
}

// Of the 25 satellites, numbered 0 to 24, the first 20 are kept in document order and the rest are
// dropped without failing the document. The list count of 2 is the one acquisition element and the
// closing one.
TEST(CplaneDocs, SatellitesBeyondAnElementsMaximumAreIgnored)
{
    std::string text = "<pos><assist_data><GPS_assist><acqu_assist>";
    for (int i = 0; i < 25; ++i)
        text += "<sat_info><sat_id>" + std::to_string(i) + "</sat_id></sat_info>";
    text += "</acqu_assist></GPS_assist></assist_data></pos>";
    Decoded d(text);
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.message.assist.count, 2);
    EXPECT_EQ(d.message.assist.elems[0]->acqAssist.count, 20);
    EXPECT_EQ(d.message.assist.elems[0]->acqAssist.sats[19].satId, 19);
}

TEST(CplaneDocs, RefusedDocumentsGiveAnErrorAndNoMessage)
{
    // The entity a is ten characters, and each of the ten entities b to k refers to the one before
    // it ten times. Fully expanded, k would be 10^11 characters, so the reader has to refuse the
    // document without expanding it.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE pos [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'k'; ++c)
        laughs += std::string("<!ENTITY ") + c + " \"&" + (char)(c - 1) + ";&" + (char)(c - 1)
            + ";&" + (char)(c - 1) + ";&" + (char)(c - 1) + ";&" + (char)(c - 1) + ";&"
            + (char)(c - 1) + ";&" + (char)(c - 1) + ";&" + (char)(c - 1) + ";&" + (char)(c - 1)
            + ";&" + (char)(c - 1) + ";\">";
    laughs += "]><pos><pos_meas><RRLP_meas><RRLP_pos_instruct><resp_time_seconds>&k;"
              "</resp_time_seconds></RRLP_pos_instruct></RRLP_meas></pos_meas></pos>";
    // The reason is a piece of the text expected on stderr, so a document refused on other grounds
    // than intended fails the test. In the oversized case the blanks alone reach the maximum, and
    // the tags put the document 11 characters above it.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"not XML", "+CPOSR garbage <pos", "XML string not parsed successfully"},
        {"wrong root", "<?xml version=\"1.0\"?><location/>", "root node != pos"},
        {"empty", "", "not parsed successfully"},
        {"entity expansion", laughs, "XML"}, // refused by libxml2's limits or for its DTD
        {"external entity",
            "<?xml version=\"1.0\"?><!DOCTYPE pos [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
            "<pos><pos_meas><meas_abort>&x;</meas_abort></pos_meas></pos>",
            "document type declaration refused"},
        {"oversized", "<pos>" + std::string(VORN_GPS_RIL_MAX_DOCUMENT, ' ') + "</pos>",
            "too large"},
    };
    for (const auto& c : cases) {
        // Decoding happens in the constructor, so the capture has to start before the object is
        // made and end right after it.
        testing::internal::CaptureStderr();
        Decoded d(c.text);
        std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.result, -1);
        // The helper does not clear the message, so a kind of 0 proves that the decoder itself
        // resets it on refusal.
        EXPECT_EQ(d.message.kind, 0);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err.substr(0, 200);
    }
}

TEST(CplaneDocs, CountedTextIsCopiedAndEndsAtItsLength)
{
    std::string text = "<pos><pos_meas><meas_abort/></pos_meas></pos>trailing garbage";
    // The document up to its closing pos tag is exactly 45 characters, so the number must change
    // with the text. If the reader went past that length, the trailing words would make the XML
    // malformed and the result would not be 0.
    Decoded d(text, 45);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.message.instruct.positionMethod, 1);
}

} // namespace
