// Keyword tables and the list rules. Names are matched exactly (case matters); a list is cut
// into words of letters, digits and "_", any other character separating them.
#include "TpCfgKeywords.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const TpCfgKeywordEntry rfTypes[] = {
    {"TP_RF_UNKNOWN", 0},
    {"TP_RF_FE_A1", 1},
    {"TP_RF_FE_A2", 2},
    {"TP_RF_FE_A3", 3},
    {"TP_RF_FE_B1", 4},
    {"TP_RF_FE_B2", 5},
    {"TP_RF_FE_B3", 6},
    {"TP_RF_FE_C1", 7},
    {"TP_RF_FE_C2", 8},
    {"TP_RF_FE_C3", 9},
    {"TP_RF_FE_D1", 10},
    {"TP_RF_FE_D2", 11},
    {"TP_RF_FE_D3", 12},
    {"TP_RF_FE_E1", 13},
    {"TP_RF_FE_E2", 14},
    {"TP_RF_FE_F1", 16},
    {"TP_RF_FE_F2", 17},
    {"TP_RF_FE_G1", 18},
    {"TP_RF_FE_G2", 19},
    {"TP_RF_FE_H1", 20},
    {"TP_RF_FE_H2", 21},
};

const TpCfgKeywordEntry frqPlans[] = {
    {"FRQ_PLAN_UNKNOWN", 0},
    {"FRQ_PLAN_10MHZ_2PPM", 1},
    {"FRQ_PLAN_12MHZ_2PPM", 2},
    {"FRQ_PLAN_13MHZ_2PPM", 3},
    {"FRQ_PLAN_14_4MHZ_2PPM", 4},
    {"FRQ_PLAN_15_36MHZ_2PPM", 5},
    {"FRQ_PLAN_16_2MHZ_2PPM", 6},
    {"FRQ_PLAN_16_367667MHZ_2PPM", 7},
    {"FRQ_PLAN_16_369MHZ_2PPM", 8},
    {"FRQ_PLAN_16_8MHZ_2PPM", 9},
    {"FRQ_PLAN_19_2MHZ_2PPM", 10},
    {"FRQ_PLAN_19_68MHZ_2PPM", 11},
    {"FRQ_PLAN_19_8MHZ_2PPM", 12},
    {"FRQ_PLAN_20MHZ_2PPM", 13},
    {"FRQ_PLAN_26MHZ_2PPM", 14},
    {"FRQ_PLAN_33_6MHZ_2PPM", 15},
    {"FRQ_PLAN_38_4MHZ_2PPM", 16},
    {"FRQ_PLAN_52MHZ_2PPM", 17},
    {"FRQ_PLAN_10MHZ_2PPM_10MHZ_100PPB", 18},
    {"FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_100PPB", 19},
    {"FRQ_PLAN_16_369MHZ_2PPM_26MHZ_100PPB", 20},
    {"FRQ_PLAN_16_8MHZ_2PPM_10MHZ_100PPB", 21},
    {"FRQ_PLAN_16_8MHZ_2PPM_13MHZ_100PPB", 22},
    {"FRQ_PLAN_16_8MHZ_2PPM_26MHZ_100PPB", 23},
    {"FRQ_PLAN_19_2MHZ_2PPM_26MHZ_100PPB", 24},
    {"FRQ_PLAN_26MHZ_2PPM_10MHZ_100PPB", 25},
    {"FRQ_PLAN_26MHZ_2PPM_26MHZ_100PPB", 26},
    {"FRQ_PLAN_33_6MHZ_2PPM_26MHZ_100PPB", 27},
    {"FRQ_PLAN_10MHZ_2PPM_10MHZ_300PPB", 28},
    {"FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_300PPB", 29},
    {"FRQ_PLAN_16_369MHZ_2PPM_10MHZ_300PPB", 30},
    {"FRQ_PLAN_16_369MHZ_2PPM_26MHZ_300PPB", 31},
    {"FRQ_PLAN_16_8MHZ_2PPM_10MHZ_300PPB", 32},
    {"FRQ_PLAN_16_8MHZ_2PPM_13MHZ_300PPB", 33},
    {"FRQ_PLAN_16_8MHZ_2PPM_26MHZ_300PPB", 34},
    {"FRQ_PLAN_19_2MHZ_2PPM_26MHZ_300PPB", 35},
    {"FRQ_PLAN_26MHZ_2PPM_10MHZ_300PPB", 36},
    {"FRQ_PLAN_26MHZ_2PPM_13MHZ_300PPB", 37},
    {"FRQ_PLAN_26MHZ_2PPM_26MHZ_300PPB", 38},
    {"FRQ_PLAN_26MHZ_2PPM_1_625MHZ_300PPB", 39},
    {"FRQ_PLAN_26MHZ_2PPM_38_4MHZ_300PPB", 40},
    {"FRQ_PLAN_33_6MHZ_2PPM_26MHZ_300PPB", 41},
    {"FRQ_PLAN_10MHZ_2PPM_10MHZ_500PPB", 42},
    {"FRQ_PLAN_12_655MHZ_2PPM", 43},
    {"FRQ_PLAN_18_26MHZ_2PPM", 44},
    {"FRQ_PLAN_25_31MHZ_2PPM", 45},
};

const TpCfgKeywordEntry priorities[] = {
    {"LOG_EMERG", 0},
    {"LOG_ALERT", 1},
    {"LOG_CRIT", 2},
    {"LOG_ERR", 3},
    {"LOG_WARNING", 4},
    {"LOG_NOTICE", 5},
    {"LOG_INFO", 6},
    {"LOG_DEBUG", 7},
    {"LOG_EMERGENCY", 0},
    {"LOG_CRITICAL", 2},
    {"LOG_ERROR", 3},
};

// The developer facilities (64..160) name the engine's internal areas.
const TpCfgKeywordEntry facilities[] = {
    {"LOG_TPLAPI", 0},
    {"LOG_NMEA", 8},
    {"LOG_RAWDATA", 16},
    {"LOG_ASIC_IO", 24},
    {"LOG_RF_DEBUG", 32},
    {"LOG_BBTEST", 40},
    {"LOG_UNITTEST", 48},
    {"LOG_DEV_HSM", 64},
    {"LOG_DEV_REQMGR", 72},
    {"LOG_DEV_ME", 80},
    {"LOG_DEV_ACQ", 88},
    {"LOG_DEV_CHAN", 96},
    {"LOG_DEV_PE", 104},
    {"LOG_DEV_KF", 112},
    {"LOG_DEV_ASST", 120},
    {"LOG_DEV_TIME", 128},
    {"LOG_DEV_NV", 136},
    {"LOG_DEV_SUPL", 144},
    {"LOG_DEV_SENSOR", 152},
    {"LOG_DEV_PWR", 160},
    {"LOG_USR1", 168},
    {"LOG_USR2", 176},
    {"LOG_USR3", 184},
    {"LOG_USR4", 192},
    {"LOG_USR5", 200},
    {"LOG_INTEGR", 0},
    {"LOG_FACILITY_FULL", TPCFG_FACILITY_FULL_VALUE},
    {"LOG_DEFAULT", TPCFG_FACILITY_FULL_VALUE},
};

const TpCfgKeywordEntry rfAtt[] = {
    {"TP_RF_ATT_DISABLED", 0},
    {"TP_RF_ATT_3DB", 3},
    {"TP_RF_ATT_6DB", 6},
    {"TP_RF_ATT_9DB", 9},
    {"TP_RF_ATT_12DB", 12},
    {"TP_RF_ATT_15DB", 15},
    {"TP_RF_ATT_18DB", 18},
};

const TpCfgKeywordEntry dynModes[]
    = {{"DYN_AUTOMATIC", 0}, {"DYN_PEDESTRIAN", 1}, {"DYN_VEHICLE", 2}};

const TpCfgKeywordEntry signalStrength[] = {
    {"REFERENCE", 0},
    {"HIGH", 1},
    {"LOW", 2},
    {"PSF_SIGNAL_STRENGTH_REFERENCE", 0},
    {"PSF_SIGNAL_STRENGTH_HIGH", 1},
    {"PSF_SIGNAL_STRENGTH_LOW", 2},
    {"PSF_SIGNAL_STRENGTH_UNUSED_3", 3},
    {"PSF_SIGNAL_STRENGTH_UNUSED_4", 4},
    {"PSF_SIGNAL_STRENGTH_UNUSED_5", 5},
    {"PSF_SIGNAL_STRENGTH_UNUSED_6", 6},
    {"PSF_SIGNAL_STRENGTH_UNUSED_7", 7},
};

const TpCfgKeywordEntry clockVariation[] = {
    {"REFERENCE", 0},
    {"MEDIUM", 8},
    {"HIGH", 16},
    {"PSF_CLOCK_VARIATION_REFERENCE", 0},
    {"PSF_CLOCK_VARIATION_MEDIUM", 8},
    {"PSF_CLOCK_VARIATION_HIGH", 16},
    {"PSF_CLOCK_VARIATION_UNUSED_3", 24},
};

const TpCfgKeywordEntry analogIf[] = {
    {"DISABLED", 0},
    {"GPS", 256},
    {"GLONASS", 512},
    {"PSF_ANALOG_IF_OUTPUT_DISABLED", 0},
    {"PSF_ANALOG_IF_OUTPUT_GPS", 256},
    {"PSF_ANALOG_IF_OUTPUT_GLONASS", 512},
    {"PSF_ANALOG_IF_OUTPUT_UNUSED_3", 768},
};

// PSF_HEX carries no value of its own: the number written after it is OR-ed in.
constexpr int32_t PSF_HEX_MARK = -1;
const TpCfgKeywordEntry psfFlags[] = {
    {"PSF_NO_INFO", 0},
    {"PSF_LOWER_DETECTION_THRESHOLDS", 0x40},
    {"PSF_EXPECT_LARGE_CLOCK_OFFSET", 0x80},
    {"PSF_PEDESTRIAN_VDR_ALLOWED", 0x400},
    {"PSF_EARLY_MEASUREMENTS", 0x800},
    {"PSF_ENABLE_LSQ", 0x1000},
    {"PSF_ENABLE_WIDE_BINNING", 0x2000},
    {"PSF_HEX", PSF_HEX_MARK},
};

constexpr int32_t EXT_SENS_NONE_MARK = -1;
const TpCfgKeywordEntry extSensors[] = {
    {"TP_EXT_SENS_ACC_X", 0},
    {"TP_EXT_SENS_ACC_Y", 1},
    {"TP_EXT_SENS_ACC_Z", 2},
    {"TP_EXT_SENS_GYRO_X", 3},
    {"TP_EXT_SENS_GYRO_Y", 4},
    {"TP_EXT_SENS_GYRO_Z", 5},
    {"TP_EXT_SENS_BARO", 6},
    {"TP_EXT_SENS_TEMP", 7},
    {"TP_EXT_SENS_RANGE", 8},
    {"TP_EXT_SENS_DELTA_POS", 9},
    {"TP_EXT_SENS_LOCATION", 10},
    {"TP_EXT_SENS_ALTITUDE", 11},
    {"TP_EXT_SENS_VERTICAL_SPEED", 12},
    {"TP_EXT_SENS_ALONG_TRACK_SPEED", 13},
    {"TP_EXT_SENS_CROSS_TRACK_SPEED", 14},
    {"TP_EXT_SENS_HEADING", 15},
    {"TP_EXT_SENS_TURN_RATE", 16},
    {"TP_EXT_SENS_MOVING", 17},
    {"TP_EXT_SENS_TURNING", 18},
    {"TP_EXT_SENS_MOUNT", 19},
    {"TP_EXT_SENS_NONE", EXT_SENS_NONE_MARK},
};

const TpCfgKeywordEntry gpsData[] = {
    {"TP_GPS_DATA_NAV", 0x1},
    {"TP_GPS_DATA_ALM", 0x2},
    {"TP_GPS_DATA_TIME", 0x4},
    {"TP_GPS_DATA_POS", 0x8},
    {"TP_GPS_DATA_IONO", 0x10},
    {"TP_GPS_DATA_UTC", 0x20},
    {"TP_SBAS_DATA_ALM", 0x40},
    {"TP_GLONASS_DATA_ALM", 0x80},
    {"TP_QZSS_DATA_ALM", 0x100},
};

const TpCfgKeywordEntry factItems[]
    = {{"TP_FACT_TEST_CW", 0}, {"TP_FACT_TEST_CN0", 1}, {"TP_FACT_TEST_FRQ", 2}};
const TpCfgKeywordEntry factMode[] = {{"TP_FACT_TEST_ONCE", 0}, {"TP_FACT_TEST_CONT", 1}};
const TpCfgKeywordEntry factBand[]
    = {{"TP_FACT_TEST_BAND_GPS", 0}, {"TP_FACT_TEST_BAND_GLONASS", 1}};

const TpCfgKeywordEntry* Find(const TpCfgKeywordTable& table, const char* word, size_t length)
{
    for (int i = 0; i < table.count; ++i) {
        const char* name = table.entries[i].name;
        if (strlen(name) == length && strncmp(name, word, length) == 0)
            return &table.entries[i];
    }
    return nullptr;
}

bool IsWordChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Calls visit(entry or null, position after the word) for each word of a list.
template <typename Visit>
void ForEachWord(const char* text, const TpCfgKeywordTable& table, Visit visit)
{
    const char* p = text;
    while (*p != '\0') {
        while (*p != '\0' && !IsWordChar(*p))
            ++p;
        const char* start = p;
        while (IsWordChar(*p))
            ++p;
        if (p > start)
            visit(Find(table, start, (size_t)(p - start)), p);
    }
}

} // namespace

const TpCfgKeywordTable TpCfgRfTypes = {rfTypes, (int)(sizeof rfTypes / sizeof rfTypes[0])};
const TpCfgKeywordTable TpCfgFrqPlans = {frqPlans, (int)(sizeof frqPlans / sizeof frqPlans[0])};
const TpCfgKeywordTable TpCfgPriorities
    = {priorities, (int)(sizeof priorities / sizeof priorities[0])};
const TpCfgKeywordTable TpCfgFacilities
    = {facilities, (int)(sizeof facilities / sizeof facilities[0])};
const TpCfgKeywordTable TpCfgRfAtt = {rfAtt, (int)(sizeof rfAtt / sizeof rfAtt[0])};
const TpCfgKeywordTable TpCfgDynModes = {dynModes, (int)(sizeof dynModes / sizeof dynModes[0])};
const TpCfgKeywordTable TpCfgSignalStrength
    = {signalStrength, (int)(sizeof signalStrength / sizeof signalStrength[0])};
const TpCfgKeywordTable TpCfgClockVariation
    = {clockVariation, (int)(sizeof clockVariation / sizeof clockVariation[0])};
const TpCfgKeywordTable TpCfgAnalogIfOutput
    = {analogIf, (int)(sizeof analogIf / sizeof analogIf[0])};
const TpCfgKeywordTable TpCfgPlatformFlags
    = {psfFlags, (int)(sizeof psfFlags / sizeof psfFlags[0])};
const TpCfgKeywordTable TpCfgExtSensors
    = {extSensors, (int)(sizeof extSensors / sizeof extSensors[0])};
const TpCfgKeywordTable TpCfgGpsDataKinds = {gpsData, (int)(sizeof gpsData / sizeof gpsData[0])};
const TpCfgKeywordTable TpCfgFactTestItems
    = {factItems, (int)(sizeof factItems / sizeof factItems[0])};
const TpCfgKeywordTable TpCfgFactTestMode = {factMode, (int)(sizeof factMode / sizeof factMode[0])};
const TpCfgKeywordTable TpCfgFactTestBand = {factBand, (int)(sizeof factBand / sizeof factBand[0])};

int32_t TpCfgKeyword(const char* text, const TpCfgKeywordTable& table, int32_t defaultValue)
{
    if (text == nullptr)
        return defaultValue;
    const TpCfgKeywordEntry* entry = Find(table, text, strlen(text));
    return entry != nullptr ? entry->value : defaultValue;
}

uint32_t TpCfgKeywordBits(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 0xFFFFFFFFu;
    uint32_t mask = 0;
    bool none = false;
    ForEachWord(text, TpCfgExtSensors, [&](const TpCfgKeywordEntry* entry, const char*) {
        if (entry == nullptr || none)
            return;
        if (entry->value == EXT_SENS_NONE_MARK) {
            none = true;
            mask = 0;
            return;
        }
        mask |= 1u << (entry->value & 31);
    });
    return mask;
}

uint32_t TpCfgFacilityMask(const char* text, const TpCfgKeywordTable& table)
{
    if (text == nullptr || *text == '\0')
        return 7;
    uint32_t mask = 0;
    ForEachWord(text, table, [&](const TpCfgKeywordEntry* entry, const char*) {
        if (entry == nullptr)
            return;
        if (entry->value == TPCFG_FACILITY_FULL_VALUE)
            mask |= TPCFG_FACILITY_FULL_MASK;
        else
            mask |= 1u << ((entry->value / 8) % 32);
    });
    return mask;
}

uint32_t TpCfgKeywordList(const char* text, const TpCfgKeywordTable& table)
{
    if (text == nullptr || *text == '\0')
        return 0xFFFFFFFFu;
    uint32_t mask = 0;
    ForEachWord(text, table, [&](const TpCfgKeywordEntry* entry, const char*) {
        if (entry != nullptr)
            mask |= (uint32_t)entry->value;
    });
    return mask;
}

uint32_t TpCfgPsfFlags(const char* text)
{
    if (text == nullptr)
        return 0;
    uint32_t flags = 0;
    ForEachWord(text, TpCfgPlatformFlags, [&](const TpCfgKeywordEntry* entry, const char* after) {
        if (entry == nullptr)
            return;
        if (entry->value == PSF_HEX_MARK)
            flags |= (uint32_t)strtoul(after, nullptr, 0);
        else
            flags |= (uint32_t)entry->value;
    });
    return flags;
}

uint32_t TpCfgPriorityMask(const char* text)
{
    int32_t value = TpCfgKeyword(text, TpCfgPriorities, 7);
    return (1u << (value + 1)) - 1u;
}
