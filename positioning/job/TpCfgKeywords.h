// Keyword tables of the configuration file: symbolic values and lists of names turned into
// numbers (RF types, frequency plans, log masks, platform flags, sensors, request options).
#ifndef TPCT_TPCFGKEYWORDS_H
#define TPCT_TPCFGKEYWORDS_H

#include <cstdint>

struct TpCfgKeywordEntry {
    const char* name;
    int32_t value;
};

struct TpCfgKeywordTable {
    const TpCfgKeywordEntry* entries;
    int count;
};

extern const TpCfgKeywordTable TpCfgRfTypes;
extern const TpCfgKeywordTable TpCfgFrqPlans;
extern const TpCfgKeywordTable TpCfgPriorities;
extern const TpCfgKeywordTable TpCfgFacilities;
extern const TpCfgKeywordTable TpCfgRfAtt;
extern const TpCfgKeywordTable TpCfgDynModes;
extern const TpCfgKeywordTable TpCfgSignalStrength;
extern const TpCfgKeywordTable TpCfgClockVariation;
extern const TpCfgKeywordTable TpCfgAnalogIfOutput;
extern const TpCfgKeywordTable TpCfgPlatformFlags;
extern const TpCfgKeywordTable TpCfgExtSensors;
extern const TpCfgKeywordTable TpCfgGpsDataKinds;
extern const TpCfgKeywordTable TpCfgFactTestItems;
extern const TpCfgKeywordTable TpCfgFactTestMode;
extern const TpCfgKeywordTable TpCfgFactTestBand;

// Special value of LOG_FACILITY_FULL and LOG_DEFAULT in the facility table.
constexpr int32_t TPCFG_FACILITY_FULL_VALUE = -1;
constexpr uint32_t TPCFG_FACILITY_FULL_MASK = 0x3FEFF9Fu;

// Single name, matched exactly; no match gives the default.
int32_t TpCfgKeyword(const char* text, const TpCfgKeywordTable& table, int32_t defaultValue);
// External-sensor list: each value sets its bit; TP_EXT_SENS_NONE clears everything at once.
uint32_t TpCfgKeywordBits(const char* text);
// Facility list: each value v sets bit (v / 8) mod 32; the full mask for the special value.
uint32_t TpCfgFacilityMask(const char* text, const TpCfgKeywordTable& table);
// OR list (GPS data kinds); an empty text gives -1 (all).
uint32_t TpCfgKeywordList(const char* text, const TpCfgKeywordTable& table);
// Platform-flags list with PSF_HEX followed by a number.
uint32_t TpCfgPsfFlags(const char* text);
// Priority name: mask of all priorities up to it.
uint32_t TpCfgPriorityMask(const char* text);

#endif
