// The configuration reader: element places and passes, job selection, typed values, and the
// messages and stop rules of its errors.
#include "TpCfgParser.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "TpctJob.h"
#include "shell_test_util.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Runs the configuration parser on XML text held in memory and compares the filled structures, the
// return code and the printed messages with what is expected. Parse resets the target structures,
// points the parser at them, captures standard output and runs it, so tests can call it repeatedly
// and look at the last run. The parser keeps pointers into the fixture, which lets a test change a
// parser field afterwards and run it again directly. The adapterKeys map is the exception to the
// reset: it keeps its entries between Parse calls and starts empty with each test's new fixture.
struct ParserFixture : testing::Test {
    GpsHalConfig hal;
    TpctEngSettings settings;
    TpctJobStore store;
    uint32_t features[TPCT_FEATURE_WORDS];
    uint32_t farStart[TPCT_FARSTART_WORDS];
    TpCfgParser parser;
    std::map<std::string, std::string> adapterKeys;
    std::string output;
    int result = 0;

    // Matches the plain callback pointer of the parser, so the map arrives through the user
    // pointer and must be the one set in addtlUser. Key and value are copied into strings, both
    // must be non-null, and a repeated key keeps its last value.
    static void AdapterKey(void* user, const char* key, const char* value)
    {
        (*static_cast<std::map<std::string, std::string>*>(user))[key] = value;
    }

    // The default empty job id selects no job, so tests that look at tasks must pass the id of
    // their job.
    void Parse(const std::string& text, const char* job = "")
    {
        GpsHalConfigDefaults(&hal);
        TpctEngSettingsDefaults(&settings);
        memset(&store, 0, sizeof store);
        // Has to follow the memset, which would otherwise leave the repeat count at 0 instead of
        // -1.
        store.repeat = -1;
        // The marker differs from a stored 0, which matters because 0 is what an enabled feature
        // is stored as.
        for (uint32_t& word : features)
            word = TPCT_NOT_SET;
        TpctFarStartDefaults(farStart);
        TpCfgParserInit(&parser);
        // This and the assignments below come after TpCfgParserInit, so that they are what
        // TpCfgParse finds in the parser.
        TpStrCopy(parser.wantedJob, sizeof parser.wantedJob, job);
        parser.hal = &hal;
        parser.settings = &settings;
        parser.store = &store;
        parser.globalFeatures = features;
        parser.globalFarStart = farStart;
        parser.addtlKey = AdapterKey;
        parser.addtlUser = &adapterKeys;
        // The capture starts just before the parser runs, so output holds the messages of this run
        // alone and replaces those of the run before.
        StdoutCapture capture;
        result = TpCfgParse(&parser, text.c_str());
        output = capture.Take();
    }
};

} // namespace

TEST_F(ParserFixture, HalAttributesCountOnlyInTheSelfClosingForm)
{
    Parse("<tpgps><hal acPortName=\"/dev/ttyS1\"></hal></tpgps>");
    // UART is the default set by GpsHalConfigDefaults; the attribute was read past because the
    // element has a separate closing tag. The next case also shows that the tag name matches in
    // upper case.
    EXPECT_STREQ(hal.acPortName, "UART");
    Parse("<tpgps><HAL acPortName=\"/dev/ttyS1\" lBaudRate=\"460800\" "
          "cLogEnabled=\"false\"/></tpgps>");
    EXPECT_STREQ(hal.acPortName, "/dev/ttyS1");
    EXPECT_EQ(hal.lBaudRate, 460800);
    EXPECT_EQ(hal.cLogEnabled, 0);
    EXPECT_EQ(result, 0);
}

TEST_F(ParserFixture, AdditionalHalKeysReachTheChainAndTheAdapters)
{
    Parse("<tpgps><hal ctrlPipe=\"/tmp/x\" bPrintToConsole=\"true\" gpioDelayMs=\"7\" "
          "SuplPort=\"7000\" "
          "cLogEnableInitState=\"TRUE\" myAdapterKey=\"v\"/></tpgps>");
    EXPECT_STREQ(hal.ctrlPipe, "/tmp/x");
    EXPECT_EQ(hal.bPrintToConsole, 1);
    EXPECT_EQ(hal.gpioDelayMs, 7);
    EXPECT_EQ(hal.SuplPort, 7000);
    EXPECT_EQ(hal.logDisabled, 1) << "only the exact lower-case text enables the log";
    EXPECT_EQ(adapterKeys["myAdapterKey"], "v");
    // A key that has its own field in the structure is still handed to the callback, so adapters
    // see known and unknown keys alike.
    EXPECT_EQ(adapterKeys["ctrlPipe"], "/tmp/x");
}

TEST_F(ParserFixture, TplValues)
{
    Parse("<tpgps><tpl LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_NMEA|LOG_RAWDATA\" PadNum=\"3\" "
          "burst-mode=\"true,12,200\" PlatformSpecificFlag=\"PSF_ENABLE_LSQ\" "
          "psf-signal-strength=\"LOW\" "
          "psf-enable-wide-binning=\"true\" Wait4UserTimeoutSeconds=\"20\" "
          "PeriodicTimeOutSec=\"90\"/></tpgps>");
    EXPECT_EQ(settings.LogPriMask, 0xFFu);
    EXPECT_EQ(settings.LogFacMask, 0x6u);
    EXPECT_EQ(settings.PadNum, 3);
    EXPECT_EQ(settings.burstOn, 1);
    EXPECT_EQ(settings.burst2, 200);
    // Three attributes share this word and are combined by OR: PSF_ENABLE_LSQ gives 0x1000, the
    // signal strength LOW gives 0x2 and wide binning gives 0x2000. An attribute that assigned the
    // word instead would lose the bits of the others.
    EXPECT_EQ(settings.psf, 0x1000u | 0x2u | 0x2000u);
    // The attribute is in seconds and the field in milliseconds, so 20 becomes 20000;
    // PeriodicTimeOutSec below stays in seconds.
    EXPECT_EQ(settings.wait4UserTimeoutMs, 20000u);
    EXPECT_EQ(settings.PeriodicTimeOutSec, 90);

    // A last number of 200 was accepted above, but 300 is out of range and leaves burst mode off
    // as a whole, although the text starts with true.
    Parse("<tpgps><tpl burst-mode=\"true,12,300\" LogPriMask=\"LOG_NONE\"/></tpgps>");
    EXPECT_EQ(settings.burstOn, 0);
    // LOG_NONE does not silence the log: the mask is the same 0xFF that LOG_DEBUG gives.
    EXPECT_EQ(settings.LogPriMask, 0xFFu);
}

TEST_F(ParserFixture, UnquotedValueInTplSkipsTheRestOfTheTagOnly)
{
    // Columns count from 1 and point at the attribute name: the root tag takes 7 characters and
    // the opening of tpl 5 more, so PadNum starts at column 13.
    Parse("<tpgps><tpl PadNum=3 DynMode=\"DYN_VEHICLE\"/><tpl RfAtt=\"TP_RF_ATT_6DB\"/></tpgps>");
    EXPECT_NE(
        output.find("*** SYNPARSER: E=-5 in file XML CFG line(1) col(13) TPL missed attrib value"),
        std::string::npos)
        << output;
    // DYN_VEHICLE would have given 2, so the 0 shows that the rest of the broken tag was dropped.
    // The second tpl element is still read, and the return code stays 0.
    EXPECT_EQ(settings.DynMode, 0);
    EXPECT_EQ(settings.RfAtt, 6);
    EXPECT_EQ(result, 0);
}

TEST_F(ParserFixture, UnquotedValueInATaskElementEndsTheFile)
{
    // The same mistake that costs a tpl element only its remaining attributes stops the whole run
    // here, with the error as return code.
    Parse("<tpgps><job id=\"j\"><task id=\"t\"><req_pos_single acc=30/></task></job>"
          "<tpl RfAtt=\"TP_RF_ATT_6DB\"/></tpgps>",
        "j");
    EXPECT_NE(output.find("E=-5"), std::string::npos);
    EXPECT_NE(output.find("TaskReq missed attrib value"), std::string::npos);
    EXPECT_EQ(result, TPCFG_ERR_ATTR);
    EXPECT_EQ(settings.RfAtt, 0) << "nothing after the error is read";
}

TEST_F(ParserFixture, StructuralErrors)
{
    // The code is the return value and the message a part of the printed text. They are checked
    // apart because an error can be printed while the run still succeeds, as in the last entry,
    // where a bad attribute name in tpl gives E=-5 and a result of 0. That entry also shows that
    // columns restart on each line.
    struct Case {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"<hal acPortName=\"x\"/>", TPCFG_ERR_VALUE, "missed tpgps token"},
        {"<tpgps><nonsense/></tpgps>", TPCFG_ERR_TOKEN, "unexpected token"},
        {"<tpgps><hal <tpl/></tpgps>", TPCFG_ERR_TOKEN, "error in XML token"},
        {"<tpgps><hal acPortName=\"x\"", TPCFG_ERR_TOKEN, "error in XML token"},
        {"<tpgps>\n<tpl \"3\"=\"x\"/></tpgps>", 0,
            "E=-5 in file XML CFG line(2) col(6) missed attribute"},
    };
    for (const Case& c : cases) {
        Parse(c.text);
        EXPECT_EQ(result, c.code) << c.text;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.text << "\n" << output;
    }
    // A single value longer than the internal buffer ends the run with its own code instead of
    // being cut short.
    Parse("<tpgps><hal acPortName=\"" + std::string(2100, 'a') + "\"/></tpgps>");
    EXPECT_EQ(result, TPCFG_ERR_TOO_LONG);
    EXPECT_NE(output.find("parse string is too long.Increase internal buf"), std::string::npos);
}

TEST_F(ParserFixture, CommentsCdataAndControlCharactersAreHarmless)
{
    // The commented-out hal element must not set the port, and the CDATA text must not count as an
    // unknown element. The literal is split after \x01 because a hex escape takes in all following
    // hex digits and would swallow the b.
    Parse("<?xml version=\"1.0\"?><!-- <hal acPortName=\"no\"/> --><tpgps><![CDATA[ <x> ]]>"
          "<hal\tacPortName=\"/dev/a\x01"
          "b\"/></tpgps>");
    EXPECT_EQ(result, 0);
    // The control character inside the value is turned into a space, not removed.
    EXPECT_STREQ(hal.acPortName, "/dev/a b");
}

TEST_F(ParserFixture, OnlyTheJobWithTheWantedIdIsLoaded)
{
    // One id is the beginning of the other, so a comparison by prefix would load the wrong job or
    // both; the differing task counts would reveal that.
    const std::string jobs = "<tpgps><job id=\"run\"><task id=\"a\"><req_cntin/></task></job>"
                             "<job id=\"runner\"><task id=\"b\"/><task id=\"c\"/></job></tpgps>";
    for (const char* wanted : {"run", "runner"}) {
        Parse(jobs, wanted);
        EXPECT_STREQ(store.name, wanted);
        EXPECT_EQ(store.taskCount, std::string(wanted) == "run" ? 1 : 2);
    }
    // Reads what the last loop pass left in the store, so it must stay before the next Parse. Task
    // names are built from job id and task id with a dash between them.
    EXPECT_STREQ(store.tasks[0].name, "runner-b");
    Parse(jobs, "");
    EXPECT_EQ(store.taskCount, 0);
    EXPECT_EQ(store.empty, 1);
    parser.verbosity = 0;
}

TEST_F(ParserFixture, RequestsTakeTheirDefaultsAndAttributes)
{
    // The first request sets most of its attributes, the last none, so both given values and
    // defaults are covered.
    Parse("<tpgps><tpl PeriodicTimeOutSec=\"45\"/><job id=\"j\"><task id=\"t\" repeat=\"3\">"
          "<req_pos period=\"2000\" fixcount=\"5\" validfix=\"4\" acc=\"50\" gsv_rate=\"2\" "
          "duration_sec=\"60\"/>"
          "<req_meas_single prefer_coarse_time=\"true\" acc=\"20\"/>"
          "<req_ftest PRN=\"12\" FCN=\"-7\" TP_FACT_TEST_ITEMS=\"TP_FACT_TEST_CN0\"/>"
          "<req_freq_scan band=\"TP_FACT_TEST_BAND_GLONASS\" step_freq=\"1000\"/>"
          "<req_tpl_data data=\"TP_GPS_DATA_ALM TP_GPS_DATA_UTC\"/>"
          "<req_pos_single/></task></job></tpgps>",
        "j");
    ASSERT_EQ(store.taskCount, 1);
    const TpctTask& task = store.tasks[0];
    EXPECT_EQ(task.repeat, 3);
    // An assertion that ends the test, because the lines below index the requests by position.
    ASSERT_EQ(task.reqCount, 6);
    const TpctReq& pos = task.reqs[0];
    EXPECT_EQ(pos.type, TPCT_REQ_POS_PERIODIC);
    EXPECT_EQ(pos.words[0], 2000);
    // This word has no attribute in the request; it takes the 45 from PeriodicTimeOutSec in the
    // tpl element.
    EXPECT_EQ(pos.words[1], 45);
    EXPECT_EQ(pos.words[2], 50);
    EXPECT_EQ(pos.words[3], 4);
    EXPECT_EQ(pos.words[4], 5);
    // For the periodic request duration_sec fills the timeout field, while the single request at
    // the end keeps its default of 30.
    EXPECT_EQ(pos.timeout, 60);
    EXPECT_EQ(pos.gsvRate, 2);
    const TpctReq& meas = task.reqs[1];
    EXPECT_EQ(meas.words[0], 20);
    // With the least significant byte stored first, a 1 in byte 1 reads as 0x100 in the whole
    // word.
    EXPECT_EQ(meas.words[1], 0x100) << "prefer_coarse_time is the second byte";
    const TpctReq& ftest = task.reqs[2];
    EXPECT_EQ(ftest.words[0], 12);
    EXPECT_EQ(ftest.words[1], 1);
    EXPECT_EQ(ftest.words[2], 1);
    EXPECT_EQ(ftest.words[3], 10);
    // The channel number sits in the upper 16 bits of the word. The unsigned cast keeps the shift
    // from spreading the sign, and the cast to int16_t brings it back: 0xFFF9 is -7.
    EXPECT_EQ((int16_t)((uint32_t)ftest.words[8] >> 16), -7);
    const TpctReq& scan = task.reqs[3];
    EXPECT_EQ(scan.words[4], -3000000);
    EXPECT_EQ(scan.words[6], 1000);
    EXPECT_EQ(scan.words[8] & 0xFF, 0);
    // Two names separated by a space set two bits, 0x20 and 0x02.
    EXPECT_EQ(task.reqs[4].words[0], 0x22);
    EXPECT_EQ(task.reqs[5].words[0], 50);
    EXPECT_EQ(task.reqs[5].timeout, 30);
}

TEST_F(ParserFixture, AttributeOfAnotherTypeOrBadValueDropsTheRequestButParsingGoesOn)
{
    // The first request has an attribute its type does not take, the second a negative period, and
    // the third a number too large for 32 bits. Each is dropped whole, not kept with a default.
    Parse("<tpgps><job id=\"j\"><task id=\"t\"><req_cntin acc=\"5\"/><req_pos period=\"-1\"/>"
          "<req_pos_single timeout=\"99999999999\"/><req_asst/></task></job></tpgps>",
        "j");
    EXPECT_EQ(result, 0);
    ASSERT_EQ(store.tasks[0].reqCount, 1);
    // The surviving request moves to index 0, so dropped ones leave no gap in the array.
    EXPECT_EQ(store.tasks[0].reqs[0].type, TPCT_REQ_RQD_ASST);
    // Three requests are dropped but this wording appears twice, so it cannot serve as a count of
    // dropped requests.
    EXPECT_EQ(CountOf(output, "token parameter"), 2u) << output;
}

TEST_F(ParserFixture, AssistanceStartupFeaturesAndFarStart)
{
    Parse("<tpgps><tpl_features enable_flight_mode=\"1\" enable_stitching=\"false\"/>"
          "<job id=\"j\"><task id=\"t\">"
          "<startup ignore_pos=\"TRUE\" ignore_nav=\"no\" delete_nav=\"true\" "
          "rtc_error_ms=\"-250\" pos_error=\"true\"/>"
          "<features enable_low_power=\"true\"/><far_start enabled=\"true\" period_in_sec=\"30\"/>"
          "<asst><pos Lat=\"48.5\" Lon=\"2.25\"/><gps_time WeekNum=\"2300\" TowMs=\"1000\"/>"
          "<freq offst_ppb=\"120.7\" unc_ppb=\"50\"/></asst></task></job></tpgps>",
        "j");
    // Feature words are stored inverted: an enabled feature is 0 and a disabled one 1. Code that
    // tests them as plain booleans would get the opposite meaning.
    EXPECT_EQ(features[TPCT_FEAT_FLIGHT_MODE], 0u);
    EXPECT_EQ(features[TPCT_FEAT_STITCHING], 1u);
    const TpctTask& task = store.tasks[0];
    // Ignore and delete attributes share one mask, here bits 0 and 17. Upper-case TRUE counts as
    // true, unlike for cLogEnableInitState, and the value no adds nothing.
    EXPECT_EQ(task.startup.NvStorageToIgnore, 0x20001u);
    EXPECT_EQ(task.startup.rtcErrorMs, -250);
    EXPECT_EQ(task.startup.posError, 1);
    EXPECT_EQ(task.features[TPCT_FEAT_LOW_POWER], 0u);
    EXPECT_EQ(task.features[TPCT_FEAT_FLIGHT_MODE], 0u) << "task words start from the global ones";
    // The far start switch is inverted like the feature words, so enabled is stored as 0. Word 1
    // was not given in the tag and holds its default.
    EXPECT_EQ(task.farStart[0], 0u);
    EXPECT_EQ(task.farStart[3], 30u);
    EXPECT_EQ(task.farStart[1], 10800u);
    ASSERT_EQ(task.asstCount, 3);
    // Entries stay in the order of the file, here kinds 2, 1 and 4, so a reader must look at kind
    // and not at the index.
    EXPECT_EQ(task.asst[0].kind, 2);
    EXPECT_DOUBLE_EQ(task.asst[0].latitude, 48.5);
    EXPECT_DOUBLE_EQ(task.asst[0].horAcc, 10000.0);
    EXPECT_EQ(task.asst[1].kind, 1);
    EXPECT_EQ(task.asst[1].week, 2300);
    EXPECT_EQ(task.asst[2].kind, 4);
    // The fraction is cut off, not rounded: 120.7 becomes 120, where rounding would give 121.
    EXPECT_EQ(task.asst[2].freqOffsetPpb, 120);
}

TEST_F(ParserFixture, NegativeFrequencyAgeEndsTheFile)
{
    // Unlike a bad request attribute, a negative age stops the run. The position after it is
    // therefore not read, and the first entry keeps the zero kind from the cleared store.
    Parse("<tpgps><job id=\"j\"><task id=\"t\"><asst><freq offst_ppb=\"1\" offst_age_sec=\"-3\"/>"
          "<pos Lat=\"1\"/></asst></task></job></tpgps>",
        "j");
    EXPECT_EQ(result, TPCFG_ERR_SYNTAX);
    EXPECT_NE(output.find("Field \"offst_age_sec\" is negative"), std::string::npos);
    EXPECT_EQ(store.tasks[0].asstCount, 0);
    EXPECT_EQ(store.tasks[0].asst[0].kind, 0);
}

TEST_F(ParserFixture, RemapEntries)
{
    // This first entry lacks its out value and must not use up a place in the table.
    std::string text
        = "<tpgps><job id=\"j\"><task id=\"t\"><periodic_hor_acc_remap><remap in=\"5\"/>";
    for (int i = 0; i < 17; ++i)
        text += "<remap in=\"" + std::to_string(i) + "\" out=\"" + std::to_string(100 + i) + "\"/>";
    text += "</periodic_hor_acc_remap></task></job></tpgps>";
    Parse(text, "j");
    parser.verbosity = 0;
    EXPECT_EQ(settings.remapCount, 16);
    // Slot 15 holds 100 + 15 from the sixteenth complete pair. If the incomplete entry had taken a
    // slot it would be 114, and if the seventeenth pair had overwritten the last slot it would be
    // 116.
    EXPECT_EQ(settings.remapOut[15], 115);
    EXPECT_EQ(store.tasks[0].reqCount, 0) << "the container is no startable request";
}

TEST_F(ParserFixture, WarningsAppearWithTracesOn)
{
    GpsHalConfigDefaults(&hal);
    // Used just to reset the structures and connect them to the parser. Verbosity is raised
    // afterwards, since Parse initialises the parser again, and the second run calls TpCfgParse
    // directly with a capture of its own.
    Parse("");
    parser.verbosity = 1;
    StdoutCapture capture;
    TpCfgParse(&parser,
        "<tpgps><job id=\"a\"/><job id=\"b\"><task id=\"t\"><periodic_hor_acc_remap>"
        "<remap out=\"1\"/></periodic_hor_acc_remap></task></job></tpgps>");
    std::string text = capture.Take();
    EXPECT_NE(text.find("W=13"), std::string::npos);
    EXPECT_NE(text.find("token job a is skipped, where JobXmlConfig"), std::string::npos) << text;
}

TEST_F(ParserFixture, TooManyTasksAreRejected)
{
    std::string text = "<tpgps><job id=\"j\">";
    // Twelve tasks are more than the store takes; the count then stays at the limit, and each task
    // holds a request so that none is empty.
    for (int i = 0; i < 12; ++i)
        text += "<task id=\"t" + std::to_string(i) + "\"><req_cntin/></task>";
    text += "</job></tpgps>";
    Parse(text, "j");
    EXPECT_EQ(store.taskCount, TPCT_MAX_TASKS);
    EXPECT_EQ(CountOf(output, "Too many <task> entries"), 2u);
}
