// Reader of the daemon's XML-like configuration file. It is no general XML parser: it knows a
// fixed set of elements, reads attributes only in the forms the file uses, and reports problems
// as numbered warnings and errors on standard output. It fills the hal platform values, the
// engine settings of tpl, and the job store with the selected job's tasks.
#ifndef TPCT_TPCFGPARSER_H
#define TPCT_TPCFGPARSER_H

#include <cstddef>
#include <cstdint>

#include "TpctTypes.h"

struct GpsHalConfig;

constexpr int TPCFG_ELEMENTS = 28;
constexpr int TPCFG_WORK_BUFFER = 2048;

// Message and result codes of the reader.
enum : int {
    TPCFG_OK = 0,
    TPCFG_ERR_SYNTAX = -2,
    TPCFG_ERR_VALUE = -3,
    TPCFG_ERR_TOKEN = -4,
    TPCFG_ERR_ATTR = -5,
    TPCFG_ERR_UNSUPPORTED = -14,
    TPCFG_ERR_TOO_LONG = -15,
    TPCFG_WARN_SKIPPED = 13,
};

typedef void (*TpCfgAddtlKeyFn)(void* user, const char* key, const char* value);

struct TpCfgParser {
    // Set up by the caller.
    char sourceName[256];
    char wantedJob[2048];
    int verbosity; // -1: traces off
    GpsHalConfig* hal;
    TpctEngSettings* settings;
    TpctJobStore* store; // none: no batch request manager
    uint32_t* globalFeatures;
    uint32_t* globalFarStart;
    TpCfgAddtlKeyFn addtlKey; // the adapters' ConfigKey chain (the hal chain is called first)
    void* addtlUser;

    // Reader state.
    const char* text;
    bool open[TPCFG_ELEMENTS];
    bool taskDropped;
    int lastCode;
    TpctReq pendingReq;
    bool pendingReqValid;
    int asstSlot; // list position the current assistance child fills, -1 none
};

void TpCfgParserInit(TpCfgParser* parser);
// Parses the whole text; returns 0, or the negative code that stopped the reading.
int TpCfgParse(TpCfgParser* parser, const char* text);

#endif
