// The configuration reader: a markup scanner, a tag tokenizer driven by the current keyword
// table, and one handler per element. Warnings let the reading go on; a tag that ends with a
// negative code stops it for good, and the daemon runs with whatever was read.
#include "TpCfgParser.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "TpCfgKeywords.h"
#include "TpctJob.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// These values are more than labels: Tokenizer::Next returns the position of a matched name in
// elementNames, and TpCfgParse uses it directly as the Element and as the index into p->open. A
// new element therefore needs its enum entry and its name at the same position, and TPCFG_ELEMENTS
// raised to match.
enum Element {
    E_XML = 0,
    E_TPGPS,
    E_JOB,
    E_HAL,
    E_TPL,
    E_POS,
    E_GPS_TIME,
    E_FREQ,
    E_TIME,
    E_ASST,
    E_STARTUP,
    E_FEATURES,
    E_FAR_START,
    E_TASK,
    E_STOP_AFTER,
    E_REQ_POS_SINGLE,
    E_REQ_POS,
    E_REQ_MEAS_SINGLE,
    E_REQ_MEAS,
    E_REQ_ASST,
    E_REQ_FTEST,
    E_REQ_CNTIN,
    E_REQ_BENCH,
    E_TPL_FEATURES,
    E_REMAP_TABLE,
    E_REMAP,
    E_REQ_TPL_DATA,
    E_REQ_FREQ_SCAN,
};

// Same order as enum Element, 28 names for E_XML to E_REQ_FREQ_SCAN. If TPCFG_ELEMENTS were larger
// than the list, the tail would be null pointers, which the strcasecmp loop in the tokenizer would
// then read.
const char* const elementNames[TPCFG_ELEMENTS] = {
    "?xml",
    "tpgps",
    "job",
    "hal",
    "tpl",
    "pos",
    "gps_time",
    "freq",
    "time",
    "asst",
    "startup",
    "features",
    "far_start",
    "task",
    "stop_after",
    "req_pos_single",
    "req_pos",
    "req_meas_single",
    "req_meas",
    "req_asst",
    "req_ftest",
    "req_cntin",
    "req_bench",
    "tpl_features",
    "periodic_hor_acc_remap",
    "remap",
    "req_tpl_data",
    "req_freq_scan",
};

// A table with its length, so that the tokenizer can switch between element names and the
// attribute names of one element.
struct NameList {
    const char* const* names;
    int count;
};
// The count comes from sizeof, so the argument must be a real array; a pointer would compile and
// give a wrong count.
#define NAMES(array)                                                                               \
    NameList { array, (int)(sizeof array / sizeof array[0]) }

// The position in each of these key tables is the case number in the matching attribute routine,
// e.g. "SensorMask" is entry 13 and is handled by case 13 of HalAttribute. Inserting a name in the
// middle shifts every later case, so append new names at the end.
const char* const halKeys[]
    = {"acPortName", "lBaudRate", "acNmeaOutName", "cLogEnabled", "acLogDirectory", "acLogFileName",
        "acPqyDir", "pqyFileName", "acNvStoDir", "acNvStoName", "acEEDir", "acEEFileName",
        "acAlmFile", "SensorMask", "acSuplLogFullName", "cSuppressNvmemWrite"};
const char* const tplKeys[] = {"RfType", "FrqPlan", "LogPriMask", "LogFacMask", "AdsSyncInMode",
    "AdsSyncInUncUsec", "AdsUplinkTmOffMs", "RfAtt", "PadNum", "pps-enable", "pps-offset-ms",
    "pps-width-ns", "nvmem-write-period-ms", "count-in-offset-ppb", "burst-mode",
    "config_parameters", "DynMode", "pqy-cbee-qatest", "PlatformSpecificFlag", "PeriodicTimeOutSec",
    "Wait4UserTimeoutSeconds", "WarmStandbyTimeout1Seconds", "WarmStandbyTimeout2Seconds",
    "psf-signal-strength", "psf-clock-variation-model", "psf-enable-lower-detection-thresholds",
    "psf-expect-large-clock-offset", "psf-enable-analog-if-output", "psf-enable-ped-vdr",
    "psf-early-measurements", "psf-enable-least-squares", "psf-enable-wide-binning",
    "psf-derate-time-aiding", "psf-cw-fts-wide", "psf-recover-jobs-upon-bad-time"};
const char* const jobKeys[] = {"id", "repeat"};
const char* const taskKeys[] = {"id", "repeat", "EnableRandomSleepBetweenInterations"};
// One list serves all request elements. Whether a key makes sense for a given request is decided
// later in RequestAttribute by the request type, not by the tokenizer.
const char* const reqKeys[] = {"timeout", "acc", "PRN", "TP_FACT_TEST_ITEMS", "TP_FACT_TEST_MODE",
    "period", "fixcount", "validfix", "duration_sec", "avg_int_sec", "gsv_rate",
    "PeriodicTimeOutSec", "prefer_coarse_time", "age", "data", "init_freq", "end_freq", "step_freq",
    "acq_time", "band", "FCN"};
const char* const posKeys[] = {"Lat", "Lon", "Alt", "HorAcc", "VerAcc", "AgeSec"};
const char* const gpsTimeKeys[] = {"WeekNum", "TowMs"};
const char* const freqKeys[] = {"offst_ppb", "unc_ppb", "offst_age_sec"};
const char* const timeKeys[] = {"week", "tow"};
const char* const startupKeys[] = {"ignore_pos", "ignore_nav", "ignore_time", "ignore_ram_alm",
    "ignore_osc", "ignore_pqy", "ignore_rom_alm", "ignore_iono", "ignore_utc", "rtc_error_ms",
    "pos_error", "ignore_terrain", "pos_age_sec", "ignore_osc_if_bad_uid", "osc_offset_ppb",
    "osc_age_sec", "osc_unc_ppb", "ignore_calibration", "ignore_eeim", "delete_pos", "delete_nav"};
// Parallel to startupKeys: a nonzero entry is the bit that a "true" sets in NvStorageToIgnore.
// Zero marks the keys that carry a value of their own, which StartupAttribute handles separately,
// e.g. entry 9, rtc_error_ms. Both arrays must keep the same length and order.
const uint32_t startupFlags[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0, 0, 0x800, 0,
    0x200, 0, 0, 0, 0x1000, 0x400, 0x10000, 0x20000};
// The position here is also the index of the word that FeatureAttribute writes, without a bounds
// check, so the feature arrays need at least as many words as this list has names.
const char* const featureKeys[] = {"enable_low_power", "enable_stitching", "enable_false_alarms",
    "enable_hahm_mode", "enable_propagate1s", "enable_low_power_ext", "highest_elevation",
    "enable_low_power_test_mode", "enable_flight_mode", "enable_pqy_update_calibration"};
// Here too the position is the storage index: FarStartAttribute writes farStart[index], with
// "enabled" in word 0.
const char* const farStartKeys[]
    = {"enabled", "trust_pos_for_sec", "clear_pos_after_sec", "period_in_sec", "duration_in_sec"};
const char* const remapKeys[] = {"in", "out"};
// Stands in for an empty array, which C++ does not allow; it is paired with a count of 0, so its
// entry is not compared.
const char* const noKeys[] = {""};

NameList AttributeNames(int element)
{
    switch (element) {
    case E_HAL:
        return NAMES(halKeys);
    case E_TPL:
        return NAMES(tplKeys);
    case E_JOB:
        return NAMES(jobKeys);
    case E_TASK:
        return NAMES(taskKeys);
    case E_POS:
        return NAMES(posKeys);
    case E_GPS_TIME:
        return NAMES(gpsTimeKeys);
    case E_FREQ:
        return NAMES(freqKeys);
    case E_TIME:
        return NAMES(timeKeys);
    case E_STARTUP:
        return NAMES(startupKeys);
    case E_FEATURES:
    case E_TPL_FEATURES:
        return NAMES(featureKeys);
    case E_FAR_START:
        return NAMES(farStartKeys);
    case E_REMAP:
        return NAMES(remapKeys);
    case E_REQ_POS_SINGLE:
    case E_REQ_POS:
    case E_REQ_MEAS_SINGLE:
    case E_REQ_MEAS:
    case E_REQ_ASST:
    case E_REQ_FTEST:
    case E_REQ_CNTIN:
    case E_REQ_BENCH:
    case E_REQ_TPL_DATA:
    case E_REQ_FREQ_SCAN:
    case E_REMAP_TABLE:
        return NAMES(reqKeys);
    default:
        return NameList{noKeys, 0};
    }
}

// The text goes out through a "%s" format in ReadAttributes, so it needs no escaping. Elements
// without a case of their own, such as the requests, share the default text.
const char* MissedValueText(int element)
{
    switch (element) {
    case E_HAL:
        return "HAL missed attrib value";
    case E_TPL:
        return "TPL missed attrib value";
    case E_JOB:
        return "Job missed attrib value";
    case E_TASK:
        return "Task missed attrib value";
    case E_POS:
    case E_GPS_TIME:
    case E_FREQ:
    case E_TIME:
        return "TaskAsst missed attrib value";
    case E_STARTUP:
        return "TaskStartup missed attrib value";
    case E_FEATURES:
    case E_TPL_FEATURES:
        return "TaskFeature missed attrib value";
    case E_FAR_START:
        return "TaskFarStart missed attrib value";
    case E_REMAP:
        return "TPL HA REMAP missed attrib value";
    case E_STOP_AFTER:
        return "StopAfter missed attrib value";
    default:
        return "TaskReq missed attrib value";
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

void LineCol(const TpCfgParser* p, size_t offset, unsigned* line, unsigned* col)
{
    unsigned l = 1, c = 1;
    for (size_t i = 0; i < offset && p->text[i] != '\0'; ++i) {
        if (p->text[i] == '\n') {
            ++l;
            c = 1;
        } else {
            ++c;
        }
    }
    *line = l;
    *col = c;
}

// The attribute lets the compiler check the arguments against the format, which is parameter 4,
// with the values starting at 5.
void Message(TpCfgParser* p, int code, size_t offset, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Message(TpCfgParser* p, int code, size_t offset, const char* format, ...)
{
    // Recorded before the verbosity test, so lastCode also tells of a warning that was not
    // printed. It holds the code of the latest message, not of the gravest one.
    p->lastCode = code;
    // Verbosity -1 silences warnings but not errors, since negative codes pass this test.
    if (code >= 0 && p->verbosity == -1)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = strlen(text);
    // Some callers end their text with a newline and others do not; it is cut here because the
    // printf below adds its own.
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = '\0';
    char source[256];
    size_t i = 0;
    // The bound i + 1 leaves room for the terminator written after the loop. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    for (; p->sourceName[i] != '\0' && i + 1 < sizeof source; ++i)
        source[i] = (char)toupper((unsigned char)p->sourceName[i]);
    source[i] = '\0';
    unsigned line, col;
    LineCol(p, offset, &line, &col);
    printf("*** SYNPARSER: %c=%d in file %s line(%u) col(%u) %s\n", code < 0 ? 'E' : 'W', code,
        source, line, col, text);
}

void Trace(TpCfgParser* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(TpCfgParser* p, const char* format, ...)
{
    if (p->verbosity == -1)
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------------
// Tag tokenizer

enum TokenKind {
    // Also the default of a fresh Token, so Next can return its untouched token at the end of the
    // buffer.
    T_END,
    T_EQUAL,
    T_NEWLINE,
    // Produced by a "!" at the start of a token and treated like the end of the tag.
    T_SKIP_REST,
    T_QUOTED,
    T_NUMBER,
    T_REAL,
    T_KEYWORD,
    T_WORD
};

struct Token {
    TokenKind kind = T_END;
    std::string text;
    // Meaningful for T_KEYWORD; it refers to the table that was current when the token was read,
    // element names or attribute names.
    int index = -1; // keyword index
    // Position in the whole configuration text, not in the buffer, so Message can turn it into a
    // line and column.
    size_t offset = 0;
};

// Works on the content of one tag, without the angle brackets and the slash. TpCfgParse fills
// buffer, length and base once per tag, and sets pos and keywords anew for each pass; nothing here
// is initialised by the struct itself, so Next must not be called before that.
struct Tokenizer {
    TpCfgParser* p;
    char buffer[TPCFG_WORK_BUFFER];
    size_t length;
    size_t pos;
    size_t base; // offset of buffer[0] in the text
    // Changes during a tag: element names for the first word, then the element's attribute names,
    // set by ReadAttributes.
    NameList keywords;

    // Takes one token and moves pos past it. The first character decides the kind, and each branch
    // either advances or ends the buffer, so callers can loop until T_END. Blanks are skipped, but
    // a newline is a token of its own that callers must step over.
    Token Next()
    {
        Token token;
        while (pos < length && (buffer[pos] == ' ' || buffer[pos] == '\t'))
            ++pos;
        token.offset = base + pos;
        if (pos >= length)
            return token;
        char c = buffer[pos];
        if (c == '=') {
            ++pos;
            token.kind = T_EQUAL;
            return token;
        }
        if (c == '\n') {
            ++pos;
            token.kind = T_NEWLINE;
            return token;
        }
        // This applies at the start of a token only; inside a word or a quoted value "!" is an
        // ordinary character. It also makes a tag such as <!DOCTYPE ...> end at its first token,
        // which TpCfgParse then skips.
        if (c == '!') {
            pos = length;
            token.kind = T_SKIP_REST;
            return token;
        }
        if (c == '"') {
            size_t start = ++pos;
            while (pos < length && buffer[pos] != '"')
                ++pos;
            // Everything between the quotes is taken as it stands, including "=", "!" and
            // newlines. Without a closing quote the rest of the tag becomes the value: the error
            // is reported, but the token is still T_QUOTED and is used.
            token.kind = T_QUOTED;
            token.text.assign(buffer + start, pos - start);
            if (pos >= length)
                Message(p, TPCFG_ERR_SYNTAX, token.offset, "unterminated quoted text");
            else
                ++pos;
            return token;
        }
        // At least one hex digit must follow the prefix; otherwise the zero is read as a plain
        // number and the x starts a word. The token text is rewritten in decimal, so 0x1F comes
        // out as "31". This concerns unquoted numbers; quoted values go to the typed conversions
        // as text.
        if (c == '0' && pos + 2 < length && (buffer[pos + 1] == 'x' || buffer[pos + 1] == 'X')
            && isxdigit((unsigned char)buffer[pos + 2])) {
            size_t start = pos + 2;
            pos = start;
            while (pos < length && isxdigit((unsigned char)buffer[pos]))
                ++pos;
            unsigned long value
                = strtoul(std::string(buffer + start, pos - start).c_str(), nullptr, 16);
            token.kind = T_NUMBER;
            token.text = std::to_string(value);
            return token;
        }
        if (isdigit((unsigned char)c)) {
            size_t start = pos;
            bool point = false;
            while (pos < length && (isdigit((unsigned char)buffer[pos]) || buffer[pos] == '.')) {
                if (buffer[pos] == '.') {
                    // A second point ends the number where it stands: "1.2.3" gives the real "1.2"
                    // and an error, and the remaining ".3" is read as a word by the next call.
                    if (point) {
                        Message(p, TPCFG_ERR_SYNTAX, base + pos, "number with two points");
                        break;
                    }
                    point = true;
                }
                ++pos;
            }
            token.kind = point ? T_REAL : T_NUMBER;
            token.text.assign(buffer + start, pos - start);
            return token;
        }
        // None of the stop characters below can be the current one, since the branches above took
        // them, so a word has at least one character and the scan moves on. A leading minus also
        // lands here, as the number branches start with a digit.
        size_t start = pos;
        while (pos < length && buffer[pos] != ' ' && buffer[pos] != '\t' && buffer[pos] != '='
            && buffer[pos] != '\n' && buffer[pos] != '"')
            ++pos;
        token.text.assign(buffer + start, pos - start);
        token.kind = T_WORD;
        for (int i = 0; i < keywords.count; ++i) {
            // Case does not matter for element and attribute names. Words without a match stay
            // T_WORD, and the caller decides whether that is an error.
            if (strcasecmp(keywords.names[i], token.text.c_str()) == 0) {
                token.kind = T_KEYWORD;
                token.index = i;
                break;
            }
        }
        return token;
    }

    // After an attribute name: "=" and a quoted value.
    bool Value(std::string* value)
    {
        // Blanks around "=" are allowed, a newline is not, since it comes back as a token of its
        // own. On failure up to two tokens have been consumed, so a caller that wants to go on
        // must restore pos itself, as ReadAttributes does for unknown names.
        Token equal = Next();
        if (equal.kind != T_EQUAL)
            return false;
        Token quoted = Next();
        if (quoted.kind != T_QUOTED)
            return false;
        *value = quoted.text;
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Typed values

bool ParseSigned(const std::string& text, long minimum, long maximum, long* out)
{
    // The whole text must be one decimal number within the limits, with spaces allowed around it;
    // "12 " passes, while "12x", "0x10" and the empty text fail. The output is left alone on
    // failure.
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value would make a good
    // number fail.
    errno = 0;
    long value = strtol(start, &end, 10);
    if (end == start || errno != 0)
        return false;
    while (*end == ' ')
        ++end;
    if (*end != '\0' || value < minimum || value > maximum)
        return false;
    *out = value;
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned long* out)
{
    const char* start = text.c_str();
    while (*start == ' ')
        ++start;
    // strtoul accepts a minus sign and wraps, turning "-1" into a huge number, hence the explicit
    // refusal.
    if (*start == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(start, &end, 10);
    if (end == start || errno != 0)
        return false;
    while (*end == ' ')
        ++end;
    // Where unsigned long has 64 bits, strtoul alone would let through values that do not fit the
    // 32-bit fields.
    if (*end != '\0' || value > 0xFFFFFFFFul)
        return false;
    *out = value;
    return true;
}

bool ParseReal(const std::string& text, double* out)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // Accepts whatever strtod accepts, including exponents such as "1e3"; the decimal point
    // follows the C locale in force.
    double value = strtod(start, &end);
    if (end == start)
        return false;
    while (*end == ' ')
        ++end;
    if (*end != '\0')
        return false;
    *out = value;
    return true;
}

bool ParseBool(const std::string& text, uint8_t* out)
{
    // Exact lower-case match without trimming: "TRUE" or "true " is refused, unlike in
    // StartupAttribute, which ignores case.
    if (text == "true" || text == "1") {
        *out = 1;
        return true;
    }
    if (text == "false" || text == "0") {
        *out = 0;
        return true;
    }
    return false;
}

// Typed conversion with the reader's messages; 0 when stored, -3 when not.
int Convert(
    TpCfgParser* p, const Token& at, char kind, const std::string& value, void* field, size_t size)
{
    // Works in two steps: the first switch parses into a local and notes the size the format
    // letter needs, the second stores. The field is written after both checks have passed, so a
    // failed conversion leaves the earlier value or default in place.
    long number = 0;
    unsigned long unsignedNumber = 0;
    double real = 0;
    uint8_t flag = 0;
    bool ok = false;
    size_t expected = 0;
    switch (kind) {
    case 'b':
        expected = 1;
        ok = ParseBool(value, &flag);
        break;
    case 'd':
    case 'l':
        expected = 4;
        ok = ParseSigned(value, INT32_MIN, INT32_MAX, &number);
        break;
    case 'u':
        expected = 4;
        ok = ParseUnsigned(value, &unsignedNumber);
        break;
    case 'h':
        expected = 2;
        ok = ParseSigned(value, INT16_MIN, INT16_MAX, &number);
        break;
    case 'f':
    case 'g':
        expected = 8;
        ok = ParseReal(value, &real);
        break;
    case 's':
        expected = size;
        ok = true;
        break;
    default:
        Message(p, TPCFG_ERR_VALUE, at.offset, "unknown format \"%c\"\n", kind);
        return TPCFG_ERR_VALUE;
    }
    // Guards the casts below against a field of another width, e.g. 'l' with a 2-byte field, where
    // the store would run over its neighbour. For 's' the expected size is the given one, so the
    // test passes.
    if (size != expected) {
        unsigned line, col;
        LineCol(p, at.offset, &line, &col);
        Message(p, TPCFG_ERR_VALUE, at.offset, "token parameter wrong size (line %u)\n", line);
        return TPCFG_ERR_VALUE;
    }
    if (!ok) {
        Message(p, TPCFG_ERR_VALUE, at.offset, "token parameter %s failed\n", value.c_str());
        return TPCFG_ERR_VALUE;
    }
    switch (kind) {
    case 'b':
        *(uint8_t*)field = flag;
        break;
    case 'd':
    case 'l':
        *(int32_t*)field = (int32_t)number;
        break;
    case 'u':
        *(uint32_t*)field = (uint32_t)unsignedNumber;
        break;
    case 'h':
        *(int16_t*)field = (int16_t)number;
        break;
    case 'f':
    case 'g':
        *(double*)field = real;
        break;
    case 's':
        TpStrCopy((char*)field, size, value.c_str());
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Element state helpers

TpctTask* CurrentTask(TpCfgParser* p)
{
    // The slot at taskCount is the task being built. It is not counted until its closing tag, so
    // this pointer stays the same for all children of one task and moves on afterwards. Null means
    // that there is no job store or that the table is full; callers must test for it.
    if (p->store == nullptr || p->store->taskCount >= TPCT_MAX_TASKS)
        return nullptr;
    return &p->store->tasks[p->store->taskCount];
}

bool InSelectedTask(const TpCfgParser* p)
{
    // The note for E_JOB is set just for the job whose name equals wantedJob, so this one test
    // keeps the contents of other jobs and of dropped tasks out of the store.
    return p->open[E_JOB] && p->open[E_TASK] && !p->taskDropped;
}

bool PlaceIsRight(const TpCfgParser* p, int element)
{
    // Decides by the open notes whether an element may act here. The default covers the direct
    // children of a task: requests, startup, features, far_start, asst and the remap container.
    // HandleElement ignores an element that fails this test instead of stopping.
    switch (element) {
    case E_XML:
    case E_TPGPS:
    case E_STOP_AFTER:
        return true;
    case E_JOB:
    case E_HAL:
    case E_TPL:
    case E_TPL_FEATURES:
        return p->open[E_TPGPS];
    case E_TASK:
        return p->open[E_JOB];
    case E_POS:
    case E_GPS_TIME:
    case E_FREQ:
    case E_TIME:
        return InSelectedTask(p) && p->open[E_ASST];
    case E_REMAP:
        return InSelectedTask(p) && p->open[E_REMAP_TABLE];
    default:
        return InSelectedTask(p);
    }
}

// ---------------------------------------------------------------------------------------------
// Attribute routines; each returns 0 when stored.

int HalAttribute(TpCfgParser* p, const Token& at, int index, const std::string& v)
{
    // The case numbers are positions in halKeys. p->hal is used without a test, so it must be set
    // before a text with a <hal> element is parsed.
    GpsHalConfig* h = p->hal;
    switch (index) {
    case 0:
        return Convert(p, at, 's', v, h->acPortName, sizeof h->acPortName);
    case 1:
        return Convert(p, at, 'l', v, &h->lBaudRate, sizeof h->lBaudRate);
    case 2:
        return Convert(p, at, 's', v, h->acNmeaOutName, sizeof h->acNmeaOutName);
    case 3:
        return Convert(p, at, 'b', v, &h->cLogEnabled, sizeof h->cLogEnabled);
    case 4:
        return Convert(p, at, 's', v, h->acLogDirectory, sizeof h->acLogDirectory);
    case 5:
        return Convert(p, at, 's', v, h->acLogFileName, sizeof h->acLogFileName);
    case 6:
        return Convert(p, at, 's', v, h->acPqyDir, sizeof h->acPqyDir);
    case 7:
        return Convert(p, at, 's', v, h->pqyFileName, sizeof h->pqyFileName);
    case 8:
        return Convert(p, at, 's', v, h->acNvStoDir, sizeof h->acNvStoDir);
    case 9:
        return Convert(p, at, 's', v, h->acNvStoName, sizeof h->acNvStoName);
    case 10:
        return Convert(p, at, 's', v, h->acEEDir, sizeof h->acEEDir);
    case 11:
        return Convert(p, at, 's', v, h->acEEFileName, sizeof h->acEEFileName);
    case 12:
        return Convert(p, at, 's', v, h->acAlmFile, sizeof h->acAlmFile);
    case 13: {
        char list[256];
        TpStrCopy(list, sizeof list, v.c_str());
        // Replaces the whole mask and reports success whatever the list holds, so a wrong sensor
        // name does not end the attribute list.
        h->SensorMask = TpCfgKeywordBits(list);
        return 0;
    }
    case 14:
        return Convert(p, at, 's', v, h->acSuplLogFullName, sizeof h->acSuplLogFullName);
    case 15:
        return Convert(p, at, 'b', v, &h->cSuppressNvmemWrite, sizeof h->cSuppressNvmemWrite);
    }
    return 0;
}

void SetPsfBits(TpctEngSettings* s, uint32_t bits, uint32_t value)
{
    // Changes the bits named by the mask and leaves the rest alone; stray bits in value are cut
    // off. With psf 0x418, bits 0x18 and value 0x08 the result is 0x408.
    s->psf = (s->psf & ~bits) | (value & bits);
}

int TplAttribute(TpCfgParser* p, const Token& at, int index, const std::string& v)
{
    TpctEngSettings* s = p->settings;
    const char* text = v.c_str();
    // Exact match: for the switches below "1" and "True" count as not true.
    const bool isTrue = v == "true";
    long number = 0;
    // Reports a bad number itself. The TPCFG_ERR_VALUE returned by the cases then ends the
    // attribute list of this tag, but HandleElement drops the result for <tpl>, so the file is
    // read on with the attributes stored so far.
    auto integer = [&](long minimum, long maximum) {
        if (ParseSigned(v, minimum, maximum, &number))
            return true;
        Message(p, TPCFG_ERR_VALUE, at.offset, "token parameter %s failed\n", text);
        return false;
    };
    switch (index) {
    case 0:
        s->RfType = TpCfgKeyword(text, TpCfgRfTypes, 0);
        break;
    case 1:
        s->FrqPlan = TpCfgKeyword(text, TpCfgFrqPlans, 0);
        break;
    case 2:
        s->LogPriMask = TpCfgPriorityMask(text);
        break;
    case 3:
        s->LogFacMask = TpCfgFacilityMask(text, TpCfgFacilities);
        break;
    // Known names with no effect here: listing them in tplKeys and accepting them avoids a "missed
    // attribute" warning.
    case 4:
    case 5:
    case 6:
        break;
    case 7:
        s->RfAtt = TpCfgKeyword(text, TpCfgRfAtt, 0);
        break;
    case 8:
        if (!integer(0, 255))
            return TPCFG_ERR_VALUE;
        s->PadNum = (uint8_t)number;
        break;
    case 9:
        // Can switch on but not off: any other text keeps the value the settings already had.
        // pqy-cbee-qatest below works the same way.
        s->ppsEnable = isTrue ? 1 : s->ppsEnable;
        break;
    case 10:
        if (!integer(INT32_MIN, INT32_MAX))
            return TPCFG_ERR_VALUE;
        s->ppsOffsetMs = (int32_t)number;
        break;
    case 11:
        if (!integer(INT32_MIN, INT32_MAX))
            return TPCFG_ERR_VALUE;
        s->ppsWidthNs = (int32_t)number;
        break;
    case 12:
        if (!integer(0, UINT32_MAX))
            return TPCFG_ERR_VALUE;
        s->nvWritePeriodMs = (uint32_t)number;
        break;
    case 13:
        if (!integer(INT32_MIN, INT32_MAX))
            return TPCFG_ERR_VALUE;
        s->cntinOffsetPpb = (int32_t)number;
        break;
    case 14: {
        unsigned first = 0, second = 0;
        int used = 0;
        // %n stores how much was consumed and is not counted in the result, so 2 means both
        // numbers were read, and the test of text[used] refuses trailing characters. "true,10,20"
        // is taken; "true,10,300" or "false" changes none of the three fields and gives no
        // message.
        if (sscanf(text, "true,%u,%u%n", &first, &second, &used) == 2 && text[used] == '\0'
            && first < 256 && second < 256) {
            s->burstOn = 1;
            s->burst1 = (uint8_t)first;
            s->burst2 = (uint8_t)second;
        }
        break;
    }
    case 15:
        // The strict comparison leaves room for the terminator. A text that is too long is
        // reported and left out, yet the case returns 0 so the attributes after it are still read.
        if (v.size() < sizeof s->configParameters)
            TpStrCopy(s->configParameters, sizeof s->configParameters, text);
        else
            Message(p, TPCFG_ERR_VALUE, at.offset, "token parameter %s failed\n", text);
        break;
    case 16:
        s->DynMode = TpCfgKeyword(text, TpCfgDynModes, 0);
        break;
    case 17:
        s->pqyCbeeQaTest = isTrue ? 1 : s->pqyCbeeQaTest;
        break;
    case 18:
        // Overwrites the complete flag word, while the psf-* attributes below change single fields
        // of it. Attributes are handled in the order written, so PlatformSpecificFlag has to come
        // before any psf-* attribute of the same tag, or it discards them.
        s->psf = TpCfgPsfFlags(text);
        break;
    case 19:
        if (!integer(INT16_MIN, INT16_MAX))
            return TPCFG_ERR_VALUE;
        s->PeriodicTimeOutSec = (int16_t)number;
        break;
    case 20:
    case 21:
    case 22: {
        // The limit keeps the multiplication within 32 bits: the largest accepted value, 4294967
        // seconds, gives 4294967000 ms, while one second more would wrap around.
        if (!integer(0, UINT32_MAX / 1000))
            return TPCFG_ERR_VALUE;
        uint32_t ms = (uint32_t)number * 1000u;
        if (index == 20)
            s->wait4UserTimeoutMs = ms;
        else if (index == 21)
            s->warmStandby1Ms = ms;
        else
            s->warmStandby2Ms = ms;
        break;
    }
    case 23:
        // The keyword value is not shifted, so the table has to supply it already placed in bits 0
        // to 2. The same holds for bits 3 and 4 and for bits 8 and 9 in the two other keyword
        // fields.
        SetPsfBits(s, 0x7, (uint32_t)TpCfgKeyword(text, TpCfgSignalStrength, 0));
        break;
    case 24:
        SetPsfBits(s, 0x18, (uint32_t)TpCfgKeyword(text, TpCfgClockVariation, 0));
        break;
    case 25:
        // Unlike pps-enable, these switches also clear their bit: any text other than "true"
        // writes 0.
        SetPsfBits(s, 0x40, isTrue ? 0x40 : 0);
        break;
    case 26:
        SetPsfBits(s, 0x80, isTrue ? 0x80 : 0);
        break;
    case 27:
        SetPsfBits(s, 0x300, (uint32_t)TpCfgKeyword(text, TpCfgAnalogIfOutput, 0));
        break;
    case 28:
        SetPsfBits(s, 0x400, isTrue ? 0x400 : 0);
        break;
    case 29:
        SetPsfBits(s, 0x800, isTrue ? 0x800 : 0);
        break;
    case 30:
        SetPsfBits(s, 0x1000, isTrue ? 0x1000 : 0);
        break;
    case 31:
        SetPsfBits(s, 0x2000, isTrue ? 0x2000 : 0);
        break;
    case 32:
        SetPsfBits(s, 0x4000, isTrue ? 0x4000 : 0);
        break;
    case 33:
        SetPsfBits(s, 0x8000, isTrue ? 0x8000 : 0);
        break;
    case 34:
        SetPsfBits(s, 0x10000, isTrue ? 0x10000 : 0);
        break;
    }
    return 0;
}

// Request attribute: type check, then the field of that type. 13 when not stored.
int RequestAttribute(TpCfgParser* p, const Token& at, int index, const std::string& v)
{
    // Fills the request that PrepareRequest set up with its defaults. The meaning of words[]
    // depends on the type, so the same attribute can land in different words. The first attribute
    // that does not fit ends the list with 13, and HandleElement then leaves out the whole
    // request, not just that attribute. A type mismatch does so without a message.
    TpctReq* r = &p->pendingReq;
    const int32_t type = r->type;
    // Turns the negative code of Convert into the positive 13: a bad value costs this request,
    // while a negative code would end the reading of the file.
    auto typed = [&](char kind, void* field, size_t size) {
        return Convert(p, at, kind, v, field, size) == 0 ? 0 : TPCFG_WARN_SKIPPED;
    };
    // The callers pass plain numbers, which have to stay in step with the TPCT_REQ_* constants.
    auto typeIn = [&](std::initializer_list<int32_t> types) {
        for (int32_t t : types)
            if (t == type)
                return true;
        return false;
    };
    int32_t l = 0;
    uint32_t u = 0;
    int16_t h = 0;
    uint8_t b = 0;
    int result;
    switch (index) {
    case 0: // timeout
        if ((result = typed('l', &l, 4)) != 0)
            return result;
        // For a periodic position request this key fills the same word as PeriodicTimeOutSec, so
        // the one written later wins; the timeout field of such a request is set through
        // duration_sec instead.
        if (type == TPCT_REQ_POS_PERIODIC)
            r->words[1] = (int16_t)l;
        else
            r->timeout = l;
        return 0;
    case 1: // acc
        if (!typeIn({1, 2, 3, 4}))
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('l', &l, 4)) != 0)
            return result;
        // The accuracy is in word 2 for periodic positions, word 1 for periodic measurements and
        // word 0 for the single requests, matching the defaults in PrepareRequest.
        r->words[type == TPCT_REQ_POS_PERIODIC ? 2 : type == TPCT_REQ_MEAS_PERIODIC ? 1 : 0] = l;
        return 0;
    case 2: // PRN
        if (type != TPCT_REQ_FACTORY_TEST)
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('h', &h, 2)) != 0)
            return result;
        r->words[0] = h;
        return 0;
    case 3:
        if (type != TPCT_REQ_FACTORY_TEST)
            return TPCFG_WARN_SKIPPED;
        r->words[1] = TpCfgKeyword(v.c_str(), TpCfgFactTestItems, 3);
        return 0;
    case 4:
        if (type != TPCT_REQ_FACTORY_TEST)
            return TPCFG_WARN_SKIPPED;
        r->words[2] = TpCfgKeyword(v.c_str(), TpCfgFactTestMode, 1);
        return 0;
    case 5: // period
        if (!typeIn({1, 4}))
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('u', &u, 4)) != 0)
            return result;
        r->words[0] = (int32_t)u;
        return 0;
    case 6: // fixcount
    case 7: // validfix
        if (!typeIn({1, 4}))
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('l', &l, 4)) != 0)
            return result;
        // Periodic positions carry an extra word for the timeout, so their two counters sit one
        // place higher: fixcount in 4 and validfix in 3, against 3 and 2 for the other type.
        if (type == TPCT_REQ_POS_PERIODIC)
            r->words[index == 6 ? 4 : 3] = l;
        else
            r->words[index == 6 ? 3 : 2] = l;
        return 0;
    case 8: // duration_sec
        if ((result = typed('l', &l, 4)) != 0)
            return result;
        r->timeout = l;
        return 0;
    case 9: // avg_int_sec
        if (type != TPCT_REQ_FACTORY_TEST)
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('h', &h, 2)) != 0)
            return result;
        r->words[3] = h;
        return 0;
    case 10: // gsv_rate
        if ((result = typed('h', &h, 2)) != 0)
            return result;
        r->gsvRate = h;
        return 0;
    case 11: // PeriodicTimeOutSec
        if (type != TPCT_REQ_POS_PERIODIC)
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('h', &h, 2)) != 0)
            return result;
        r->words[1] = h;
        return 0;
    case 12: { // prefer_coarse_time
        if (!typeIn({3, 4}))
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('b', &b, 1)) != 0)
            return result;
        int32_t& word = r->words[type == TPCT_REQ_MEAS_SINGLE ? 1 : 4];
        // The flag occupies bits 8 to 15 and the other bits of the word are kept; a "true" on a
        // zero word gives 0x100.
        word = (int32_t)(((uint32_t)word & ~0xFF00u) | ((uint32_t)b << 8));
        return 0;
    }
    case 13: // age
        if (type != TPCT_REQ_POS_SINGLE)
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('h', &h, 2)) != 0)
            return result;
        // Widened without sign, so the upper half of the word stays zero: -1 is stored as 65535.
        r->words[1] = (uint16_t)h;
        return 0;
    case 14: // data
        if (type != TPCT_REQ_GPS_DATA)
            return TPCFG_WARN_SKIPPED;
        r->words[0] = (int32_t)TpCfgKeywordList(v.c_str(), TpCfgGpsDataKinds);
        return 0;
    case 15:
    case 16:
        if (type != TPCT_REQ_FREQ_SCAN)
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('l', &l, 4)) != 0)
            return result;
        r->words[index == 15 ? 4 : 5] = l;
        return 0;
    case 17:
    case 18:
        if (type != TPCT_REQ_FREQ_SCAN)
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('u', &u, 4)) != 0)
            return result;
        r->words[index == 17 ? 6 : 7] = (int32_t)u;
        return 0;
    case 19: { // band
        if (type != TPCT_REQ_FREQ_SCAN)
            return TPCFG_WARN_SKIPPED;
        int32_t band = TpCfgKeyword(v.c_str(), TpCfgFactTestBand, 0);
        // The low byte becomes 1 for band value 0 and 0 for any other band. Because 0 is also the
        // default passed to TpCfgKeyword, an unknown band name is stored like band 0.
        r->words[8] = (int32_t)(((uint32_t)r->words[8] & ~0xFFu) | (band == 0 ? 1u : 0u));
        return 0;
    }
    case 20: // FCN
        if (type != TPCT_REQ_FACTORY_TEST)
            return TPCFG_WARN_SKIPPED;
        if ((result = typed('h', &h, 2)) != 0)
            return result;
        // Goes into the upper 16 bits while the lower half is kept. The step through uint16_t
        // stops the sign bits of a negative number from spreading: -8 becomes 0xFFF8, giving
        // 0xFFF80000 on an empty lower half.
        r->words[8] = (int32_t)(((uint32_t)r->words[8] & 0xFFFFu) | ((uint32_t)(uint16_t)h << 16));
        return 0;
    }
    return TPCFG_WARN_SKIPPED;
}

// Request defaults of the configuration file, on top of the job's request templates.
void PrepareRequest(TpCfgParser* p, int element)
{
    // Runs in the opening pass, before any attribute is read, so attributes override these values.
    // There is a single pending request, and preparing another one replaces it. p->settings must
    // be set.
    TpctReq* r = &p->pendingReq;
    memset(r, 0, sizeof *r);
    p->pendingReqValid = true;
    switch (element) {
    case E_REQ_POS_SINGLE:
        (void)TpctReqInit(r, TPCT_REQ_POS_SINGLE, p->settings);
        r->words[0] = 50;
        r->words[1] = 0;
        break;
    case E_REQ_POS:
        (void)TpctReqInit(r, TPCT_REQ_POS_PERIODIC, p->settings);
        r->words[0] = 1000;
        // Copied at this moment, so a <tpl> that sets PeriodicTimeOutSec has an effect only on
        // requests that come after it in the file.
        r->words[1] = p->settings->PeriodicTimeOutSec;
        r->words[2] = -1;
        r->words[3] = -1;
        r->words[4] = -1;
        break;
    case E_REQ_MEAS_SINGLE:
        (void)TpctReqInit(r, TPCT_REQ_MEAS_SINGLE, p->settings);
        r->words[0] = 50;
        r->words[1] = 0;
        break;
    case E_REQ_MEAS:
        (void)TpctReqInit(r, TPCT_REQ_MEAS_PERIODIC, p->settings);
        r->words[0] = 1000;
        r->words[1] = 50;
        r->words[2] = -1;
        r->words[3] = -1;
        r->words[4] = 0;
        break;
    case E_REQ_ASST:
        (void)TpctReqInit(r, TPCT_REQ_RQD_ASST, p->settings);
        break;
    case E_REQ_FTEST:
        (void)TpctReqInit(r, TPCT_REQ_FACTORY_TEST, p->settings);
        r->words[0] = 27;
        r->words[1] = 3;
        r->words[2] = 1;
        r->words[3] = 10;
        // The default of FCN, packed as in RequestAttribute: -8 in the upper half, 0 in the lower.
        r->words[8] = (int32_t)((uint32_t)(uint16_t)(int16_t)-8 << 16);
        break;
    case E_REQ_CNTIN:
        (void)TpctReqInit(r, TPCT_REQ_CNTIN, p->settings);
        break;
    case E_REQ_BENCH:
        // No TpctReqInit here or for the frequency scan: the memset above gives zeros, and type
        // and timeout are set by hand.
        r->type = TPCT_REQ_BENCH;
        r->timeout = -1;
        break;
    case E_REQ_TPL_DATA:
        (void)TpctReqInit(r, TPCT_REQ_GPS_DATA, p->settings);
        r->words[0] = -1;
        break;
    case E_REQ_FREQ_SCAN:
        r->type = TPCT_REQ_FREQ_SCAN;
        r->timeout = -1;
        // Words 4 to 7 hold init_freq, end_freq, step_freq and acq_time, and the low byte of word
        // 8 holds the band, as RequestAttribute writes them.
        r->words[4] = -3000000;
        r->words[5] = 3000000;
        r->words[6] = 2000;
        r->words[7] = 250;
        r->words[8] = 1;
        break;
    default: // the remap container: prepared, never added (it could not be started)
        r->type = -1;
        p->pendingReqValid = false;
        break;
    }
}

// Copies the pending request into the current task. The token serves for the position of the
// message. A full request table costs the extra request; the task and the reading go on.
void AddRequest(TpCfgParser* p, const Token& at)
{
    TpctTask* task = CurrentTask(p);
    if (task == nullptr || !p->pendingReqValid)
        return;
    if (task->reqCount >= TPCT_MAX_TASK_REQS) {
        Message(p, TPCFG_ERR_VALUE, at.offset,
            "Too many requests in task \"%s\", request ignored\n", task->name);
        return;
    }
    task->reqs[task->reqCount++] = p->pendingReq;
}

// Claims the next free entry without counting it; CloseAsstChild counts it once its attributes
// have been read. asstSlot stays -1 when there is no room, which the later steps use as their sign
// to store nothing.
void PrepareAsst(TpCfgParser* p)
{
    TpctTask* task = CurrentTask(p);
    p->asstSlot = -1;
    if (task == nullptr || task->asstCount >= TPCT_MAX_TASK_ASST)
        return;
    TpctAsst& entry = task->asst[task->asstCount];
    memset(&entry, 0, sizeof entry);
    // Used for a position that gives no HorAcc or VerAcc.
    entry.horAcc = 10000.0;
    entry.verAcc = 3000.0;
    p->asstSlot = task->asstCount;
}

// Writes into the entry claimed by PrepareAsst. The same index means different fields depending on
// the element, so both are needed to choose the target.
int AsstAttribute(TpCfgParser* p, int element, const Token& at, int index, const std::string& v)
{
    TpctTask* task = CurrentTask(p);
    if (task == nullptr || p->asstSlot < 0)
        return TPCFG_WARN_SKIPPED;
    TpctAsst& a = task->asst[p->asstSlot];
    auto typed = [&](char kind, void* field, size_t size) {
        return Convert(p, at, kind, v, field, size) == 0 ? 0 : TPCFG_WARN_SKIPPED;
    };
    int32_t d = 0;
    uint32_t u = 0;
    double f = 0;
    int result;
    switch (element) {
    case E_POS: {
        // The age is an integer and must be taken out first: the table below has just five
        // entries, in the order of the first five names of posKeys.
        if (index == 5)
            return typed('l', &a.ageSec, 4);
        double* fields[] = {&a.latitude, &a.longitude, &a.altitude, &a.horAcc, &a.verAcc};
        return typed('f', fields[index], 8);
    }
    case E_GPS_TIME:
        if ((result = typed('d', &d, 4)) != 0)
            return result;
        if (index == 0)
            a.week = (uint16_t)d;
        else
            a.towMs = (uint32_t)d;
        return 0;
    case E_TIME:
        if ((result = typed('u', &u, 4)) != 0)
            return result;
        if (index == 0)
            a.week = (uint16_t)u;
        else
            a.towMs = u;
        return 0;
    case E_FREQ:
        if ((result = typed('f', &f, 8)) != 0)
            return result;
        if (index == 0) {
            a.freqOffsetPpb = (int32_t)f;
            // Set by offst_ppb alone, so an entry that gives just the uncertainty or the age keeps
            // freqKind 0.
            a.freqKind = 4;
        } else if (index == 1) {
            a.freqUncPpb = (uint16_t)f;
        } else {
            if (f < 0) {
                Message(p, TPCFG_ERR_SYNTAX, at.offset, "Field \"offst_age_sec\" is negative");
                // Returned as it is, not mapped to 13 like the other failures here, so
                // HandleElement passes it on as an error of the tag and not just of the entry.
                return TPCFG_ERR_SYNTAX;
            }
            a.freqAgeSec = (uint32_t)f;
        }
        return 0;
    }
    return TPCFG_WARN_SKIPPED;
}

// Makes the prepared entry count. If an attribute failed, asstCount stays as it was and the next
// PrepareAsst clears and reuses the slot, so no half-filled entry becomes visible.
void CloseAsstChild(TpCfgParser* p, int element, int result, const Token& at)
{
    TpctTask* task = CurrentTask(p);
    if (task == nullptr || p->asstSlot < 0) {
        Message(
            p, TPCFG_ERR_VALUE, at.offset, "Too many assistance entries in task, entry ignored\n");
        return;
    }
    if (result != 0)
        return;
    TpctAsst& a = task->asst[p->asstSlot];
    // Positions get kind 2, frequencies 4, and the two time elements, gps_time and time, share
    // kind 1.
    a.kind = element == E_POS ? 2 : element == E_FREQ ? 4 : 1;
    task->asstCount++;
    p->asstSlot = -1;
}

// Three kinds of keys: those with a bit in startupFlags, pos_error as a plain switch, and signed
// numbers. Bits are only added, so "false" does not undo an earlier "true" in the same task.
int StartupAttribute(TpCfgParser* p, const Token& at, int index, const std::string& v)
{
    TpctTask* task = CurrentTask(p);
    if (task == nullptr)
        return 0;
    TpctStartup& s = task->startup;
    const bool isTrue = strcasecmp(v.c_str(), "true") == 0;
    if (startupFlags[index] != 0) {
        if (isTrue)
            s.NvStorageToIgnore |= startupFlags[index];
        return 0;
    }
    long number = 0;
    if (index == 10) {
        s.posError = isTrue ? 1 : 0;
        return 0;
    }
    if (!ParseSigned(v, INT32_MIN, INT32_MAX, &number)) {
        Message(p, TPCFG_ERR_VALUE, at.offset, "token parameter %s failed\n", v.c_str());
        return TPCFG_WARN_SKIPPED;
    }
    switch (index) {
    case 9:
        s.rtcErrorMs = (int32_t)number;
        break;
    case 12:
        s.posAgeSec = (int32_t)number;
        break;
    case 14:
        s.oscOffsetPpb = (int32_t)number;
        break;
    case 15:
        s.oscAgeSec = (int32_t)number;
        break;
    case 16:
        s.oscUncPpb = (int32_t)number;
        break;
    }
    return 0;
}

// <tpl_features> writes the global words and <features> those of the current task. A task copies
// the global words when it opens, so <tpl_features> has to come before the tasks it should affect.
int FeatureAttribute(TpCfgParser* p, int element, const Token& at, int index, const std::string& v)
{
    uint8_t flag = 0;
    if (Convert(p, at, 'b', v, &flag, 1) != 0)
        return TPCFG_WARN_SKIPPED;
    uint32_t* words = p->globalFeatures;
    if (element == E_FEATURES) {
        TpctTask* task = CurrentTask(p);
        if (task == nullptr)
            return 0;
        words = task->features;
    }
    if (words != nullptr)
        words[index] = flag ? 0 : 1;
    return 0;
}

// Word 0 is inverted as in FeatureAttribute: 0 for "true" or "1", and 1 for any other text,
// without a message. The remaining keys are unsigned numbers stored at their own index.
int FarStartAttribute(TpCfgParser* p, const Token& at, int index, const std::string& v)
{
    TpctTask* task = CurrentTask(p);
    if (task == nullptr)
        return 0;
    if (index == 0) {
        task->farStart[0] = 1;
        if (v == "true" || v == "1")
            task->farStart[0] = 0;
        return 0;
    }
    unsigned long value = 0;
    if (!ParseUnsigned(v, &value)) {
        Message(p, TPCFG_ERR_VALUE, at.offset, "token parameter %s failed\n", v.c_str());
        return TPCFG_WARN_SKIPPED;
    }
    task->farStart[index] = (uint32_t)value;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Attribute list of one tag

struct RemapPending {
    // Collects both halves of a <remap> before anything is stored, since a pair is added only when
    // both were given. The flags are needed because 0 is a valid number.
    bool haveIn, haveOut;
    int32_t in, out;
};

// Reads name and value pairs to the end of the tag and sends each to the routine of its element.
// The first nonzero result ends the list and is returned, leaving later attributes unread. scratch
// depends on the element: a TpctJobStore for <job>, a TpctTask for <task>, a RemapPending for
// <remap>, and null elsewhere.
int ReadAttributes(TpCfgParser* p, Tokenizer& tk, int element, void* scratch)
{
    // From here on words are matched against attribute names; TpCfgParse puts the element names
    // back before each pass.
    tk.keywords = AttributeNames(element);
    for (;;) {
        Token token = tk.Next();
        if (token.kind == T_END || token.kind == T_SKIP_REST)
            return 0;
        if (token.kind == T_NEWLINE)
            continue;
        if (token.kind != T_KEYWORD) {
            // In <hal> a name outside halKeys is not an error: it goes to the platform
            // configuration and to the optional addtlKey callback. It must have a value, though.
            if (element == E_HAL && token.kind == T_WORD) {
                std::string value;
                if (!tk.Value(&value)) {
                    Message(p, TPCFG_ERR_ATTR, token.offset, "Addtl missed attribute");
                    return TPCFG_ERR_ATTR;
                }
                Trace(p, "***      : Addtl %d \"%s\" (idx=%d,len=%d)\n", (int)token.kind,
                    token.text.c_str(), -1, (int)token.text.size());
                // A key the platform does not know is its own log line.
                (void)GpsHalConfigKey(p->hal, token.text.c_str(), value.c_str());
                if (p->addtlKey != nullptr)
                    p->addtlKey(p->addtlUser, token.text.c_str(), value.c_str());
                continue;
            }
            // An unknown name is reported; its value is skipped and the list goes on.
            Message(p, TPCFG_ERR_ATTR, token.offset, "missed attribute");
            if (token.kind == T_WORD) {
                size_t save = tk.pos;
                std::string ignored;
                // Value may have taken tokens that belong to the next attribute. In foo Lat="1" it
                // consumes Lat while looking for "=", and restoring pos lets the loop read Lat as
                // an attribute again.
                if (!tk.Value(&ignored))
                    tk.pos = save;
            }
            continue;
        }
        std::string value;
        if (!tk.Value(&value)) {
            Message(p, TPCFG_ERR_ATTR, token.offset, "%s", MissedValueText(element));
            return TPCFG_ERR_ATTR;
        }
        Trace(p, "***      : Attr  %d \"%s\" (idx=%d,len=%d)\n", (int)token.kind,
            token.text.c_str(), token.index, (int)token.text.size());
        int result = 0;
        switch (element) {
        case E_HAL:
            result = HalAttribute(p, token, token.index, value);
            break;
        case E_TPL:
            result = TplAttribute(p, token, token.index, value);
            break;
        case E_JOB: {
            auto* job = (TpctJobStore*)scratch;
            // The result is passed on unchanged, so a bad repeat in <job> gives a negative code
            // and ends the reading. In <task> below the same failure is turned into 13 and costs
            // that task alone.
            if (token.index == 0)
                result = Convert(p, token, 's', value, job->name, sizeof job->name);
            else
                result = Convert(p, token, 'h', value, &job->repeat, sizeof job->repeat);
            break;
        }
        case E_TASK: {
            auto* task = (TpctTask*)scratch;
            int rc = 0;
            if (token.index == 0) {
                char id[64];
                rc = Convert(p, token, 's', value, id, sizeof id);
                if (rc == 0)
                    TpStrAppend(task->name, sizeof task->name, id);
            } else if (token.index == 1) {
                rc = Convert(p, token, 'h', value, &task->repeat, sizeof task->repeat);
            } else {
                rc = Convert(p, token, 'b', value, &task->randomSleep, sizeof task->randomSleep);
            }
            result = rc == 0 ? 0 : TPCFG_WARN_SKIPPED;
            break;
        }
        case E_POS:
        case E_GPS_TIME:
        case E_FREQ:
        case E_TIME:
            result = AsstAttribute(p, element, token, token.index, value);
            break;
        case E_STARTUP:
            result = StartupAttribute(p, token, token.index, value);
            break;
        case E_FEATURES:
        case E_TPL_FEATURES:
            result = FeatureAttribute(p, element, token, token.index, value);
            break;
        case E_FAR_START:
            result = FarStartAttribute(p, token, token.index, value);
            break;
        case E_REMAP: {
            auto* remap = (RemapPending*)scratch;
            int32_t number = 0;
            result = Convert(p, token, 'l', value, &number, 4);
            if (result == 0) {
                if (token.index == 0) {
                    remap->haveIn = true;
                    remap->in = number;
                } else {
                    remap->haveOut = true;
                    remap->out = number;
                }
            }
            break;
        }
        default:
            result = RequestAttribute(p, token, token.index, value);
            break;
        }
        if (result != 0)
            return result;
    }
}

// ---------------------------------------------------------------------------------------------
// Element handlers

int HandleElement(
    TpCfgParser* p, Tokenizer& tk, int element, bool closing, size_t offset, bool* touchNote)
{
    *touchNote = true;
    // Handles one pass of one tag. A negative result ends the reading, while zero or a positive
    // code lets it go on. touchNote tells TpCfgParse whether to update the open note of the
    // element, and the checks before the switch run in both passes.
    if (element != E_XML && element != E_TPGPS && !p->open[E_TPGPS]) {
        Message(p, TPCFG_ERR_VALUE, offset, "missed tpgps token");
        return TPCFG_ERR_VALUE;
    }
    // A <job> without a job store is an error that ends the reading, so what follows the first
    // <job> in the file is not seen in that case.
    if (element == E_JOB && p->store == nullptr) {
        Message(p, TPCFG_ERR_VALUE, offset, "BRM is disabled");
        return TPCFG_ERR_VALUE;
    }
    // A closing pass is let through when the element is noted as open, even if its parent no
    // longer is, so that its note can be cleared.
    if (!PlaceIsRight(p, element) && !(closing && p->open[element])) {
        *touchNote = false; // a known element in the wrong place is ignored
        return 0;
    }

    int result = 0;
    switch (element) {
    case E_XML:
    case E_STOP_AFTER:
        return 0;
    case E_TPGPS:
        break;
    case E_HAL:
        // Read in the closing pass only, so a self-closing <hal .../> hands its unknown keys to
        // the platform and to addtlKey once instead of twice.
        if (closing)
            ReadAttributes(p, tk, element, nullptr); // results are not passed on
        break;
    case E_TPL:
        // A self-closing <tpl .../> comes through here in both passes and is read twice. That
        // works because TplAttribute assigns values and gets the same result again; a setting that
        // counts or appends would not fit here.
        ReadAttributes(p, tk, element, nullptr);
        break;
    case E_JOB:
        if (!closing) {
            // The attributes go to a temporary, because the real store must not change before the
            // name is known to match.
            TpctJobStore attrs;
            memset(&attrs, 0, sizeof attrs);
            attrs.repeat = -1;
            result = ReadAttributes(p, tk, element, &attrs);
            if (result < 0)
                return result;
            // Exact comparison, case included. A match clears all notes but tpgps and sets
            // taskCount to 0, so if two jobs carry the wanted name, the later one replaces the
            // tasks of the earlier.
            if (strcmp(attrs.name, p->wantedJob) == 0) {
                for (bool& note : p->open)
                    note = false;
                p->open[E_TPGPS] = true;
                p->store->taskCount = 0;
                p->store->empty = 0;
                TpStrCopy(p->store->name, sizeof p->store->name, attrs.name);
                p->store->repeat = attrs.repeat;
                Trace(p, "***  INIT: Job \"%s\"\n", attrs.name);
            } else {
                Message(p, TPCFG_WARN_SKIPPED, offset,
                    "token job %s is skipped, where JobXmlConfig %s\n", attrs.name, p->wantedJob);
                Trace(p, "%s token \"%s\" is skipped\n", p->sourceName, attrs.name);
                // With the note off and left untouched by the caller, the tasks inside this job
                // fail PlaceIsRight and are ignored up to the next matching <job>.
                p->open[E_JOB] = false;
                *touchNote = false;
                return result;
            }
        }
        break;
    case E_TASK:
        if (!closing) {
            TpctTask* task = CurrentTask(p);
            if (task == nullptr) {
                Message(p, TPCFG_ERR_VALUE, offset, "Too many <task> entries, task ignored\n");
                // The task is noted as open but dropped, so its children are ignored and its
                // closing tag does not raise taskCount.
                p->taskDropped = true;
                p->open[E_TASK] = true;
                return 0;
            }
            // The slot may hold a dropped task or one from an earlier job. Defaults are filled in
            // before the attributes so that those can override them.
            memset(task, 0, sizeof *task);
            TpStrCopy(task->name, sizeof task->name, p->store->name);
            TpStrAppend(task->name, sizeof task->name, "-");
            task->repeat = 1;
            for (int i = 0; i < TPCT_FEATURE_WORDS; ++i)
                task->features[i]
                    = p->globalFeatures != nullptr ? p->globalFeatures[i] : TPCT_NOT_SET;
            TpctFarStartDefaults(task->farStart);
            p->taskDropped = false;
            result = ReadAttributes(p, tk, element, task);
            if (result < 0)
                return result;
            if (result != 0)
                p->taskDropped = true; // a task whose attributes failed is dropped, counted never
            Trace(p, "***  INIT: Task \"%s\" cnt %d\n", task->name, p->store->taskCount);
        } else {
            // Here the task becomes part of the job. If the reading stops before the closing tag,
            // taskCount does not include the unfinished task.
            if (!p->taskDropped && p->store->taskCount < TPCT_MAX_TASKS)
                p->store->taskCount++;
            p->taskDropped = false;
        }
        break;
    case E_ASST:
        if (!closing) {
            TpctTask* task = CurrentTask(p);
            Trace(p, "***  INIT: Asst cnt %d\n", task != nullptr ? task->asstCount : 0);
        }
        break;
    case E_POS:
    case E_GPS_TIME:
    case E_FREQ:
    case E_TIME:
        if (!closing) {
            PrepareAsst(p);
        } else {
            if (p->asstSlot < 0)
                PrepareAsst(p); // self-closing child: its opening pass prepared nothing yet
            result = p->asstSlot >= 0 ? ReadAttributes(p, tk, element, nullptr) : 0;
            CloseAsstChild(p, element, result, tk.Next());
            if (result < 0)
                return result;
            result = 0;
        }
        break;
    case E_STARTUP:
    case E_FEATURES:
    case E_FAR_START:
    case E_TPL_FEATURES:
        // In the opening pass there is nothing to prepare for these four; the attributes are read
        // in the closing pass, which for a self-closing tag sees the same buffer again.
        if (closing) {
            result = ReadAttributes(p, tk, element, nullptr);
            if (result < 0)
                return result;
        }
        break;
    case E_REMAP:
        if (closing) {
            RemapPending remap = {};
            result = ReadAttributes(p, tk, element, &remap);
            if (result < 0)
                return result;
            if (!remap.haveIn || !remap.haveOut) {
                // The text is put between the quotes of the format below, so the first form
                // carries inner quotes and prints "in" and "out" separately quoted.
                const char* missing = !remap.haveIn && !remap.haveOut ? "in\" and \"out"
                    : !remap.haveIn                                   ? "in"
                                                                      : "out";
                Message(
                    p, TPCFG_WARN_SKIPPED, offset, "<remap> attribute \"%s\" missing\n", missing);
            } else if (p->settings->remapCount >= TPCT_REMAP_ENTRIES) {
                Message(p, TPCFG_WARN_SKIPPED, offset, "Too many <remap> entries\n");
            } else {
                // Both arrays share one index and one count, so a pair must be stored as a whole.
                p->settings->remapIn[p->settings->remapCount] = remap.in;
                p->settings->remapOut[p->settings->remapCount] = remap.out;
                p->settings->remapCount++;
            }
            result = 0;
        }
        break;
    default: // request elements and the remap container
        if (!closing) {
            PrepareRequest(p, element);
        } else if (p->open[element]) {
            // These two take no attributes. The remap container passes through AddRequest as well,
            // but pendingReqValid is false for it, so nothing is added.
            if (element == E_REQ_BENCH || element == E_REMAP_TABLE)
                result = 0;
            else
                result = ReadAttributes(p, tk, element, nullptr);
            if (result < 0)
                return result;
            // A positive result, such as an attribute that does not suit the type, leaves the
            // request out without ending the reading.
            if (result == 0)
                AddRequest(p, tk.Next());
            result = 0;
        }
        break;
    }
    return result;
}

} // namespace

// Must run before the caller sets its pointers, because the memset clears them. hal and settings
// are used without a test when their elements appear; store, globalFeatures and addtlKey may stay
// null. Warnings are off until verbosity is changed.
void TpCfgParserInit(TpCfgParser* parser)
{
    memset(parser, 0, sizeof *parser);
    parser->verbosity = -1;
    TpStrCopy(parser->sourceName, sizeof parser->sourceName, "XML CFG");
    // 0 would be a valid slot, so the cleared state has to be set apart.
    parser->asstSlot = -1;
}

// Scans a null-terminated text for tags and feeds each through HandleElement. It returns 0 at the
// end of the text or the negative code that stopped it; whatever was stored before stays. The text
// is not copied as a whole, so it must remain valid during the call, as messages compute their
// position from it.
int TpCfgParse(TpCfgParser* p, const char* text)
{
    p->text = text;
    // The notes describe nesting in one text, so a parser used again must not start with those of
    // the last run.
    for (bool& note : p->open)
        note = false;
    p->taskDropped = false;
    p->asstSlot = -1;
    p->lastCode = 0;
    if (p->store != nullptr && p->wantedJob[0] == '\0')
        p->store->empty = 1;

    Tokenizer tk;
    tk.p = p;
    const size_t total = strlen(text);
    size_t i = 0;
    while (i < total) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA are taken out before the tag scan, because they may contain "<" and
        // ">". The search starts after the opening mark, so "<!-->" does not close itself. Without
        // an end mark the rest of the text is skipped without an error.
        if (strncmp(text + i, "<!--", 4) == 0) {
            const char* end = strstr(text + i + 4, "-->");
            i = end != nullptr ? (size_t)(end - text) + 3 : total;
            continue;
        }
        if (strncmp(text + i, "<![CDATA[", 9) == 0) {
            const char* end = strstr(text + i + 9, "]]>");
            i = end != nullptr ? (size_t)(end - text) + 3 : total;
            continue;
        }
        size_t start = i + 1;
        size_t end = start;
        bool broken = false;
        // Quotes are not tracked here: a ">" inside a value ends the tag and a "<" counts as
        // broken, so values must do without both characters.
        while (end < total && text[end] != '>') {
            if (text[end] == '<') {
                broken = true;
                break;
            }
            ++end;
        }
        if (broken || end >= total) {
            Message(p, TPCFG_ERR_TOKEN, i, "error in XML token");
            return TPCFG_ERR_TOKEN;
        }
        size_t contentLength = end - start;
        i = end + 1;
        // The test is >= because one byte of the work buffer is needed for the terminator written
        // below.
        if (contentLength >= TPCFG_WORK_BUFFER) {
            Message(p, TPCFG_ERR_TOO_LONG, start, "parse string is too long.Increase internal buf");
            return TPCFG_ERR_TOO_LONG;
        }
        bool closingTag = contentLength > 0 && text[start] == '/';
        bool selfClosing = !closingTag && contentLength > 0 && text[end - 1] == '/';
        size_t from = start + (closingTag ? 1 : 0);
        size_t to = end - (selfClosing ? 1 : 0);
        if (to <= from)
            continue; // an empty tag is skipped
        tk.length = to - from;
        tk.base = from;
        for (size_t k = 0; k < tk.length; ++k) {
            unsigned char c = (unsigned char)text[from + k];
            // Replaced one for one, so that base + pos still points at the right place in the
            // text. Tabs, carriage returns and bytes outside printable ASCII turn into spaces,
            // inside quoted values too; newlines are kept as the tokenizer reports them.
            tk.buffer[k] = (c == '\n' || (c >= 0x20 && c < 0x7F)) ? (char)c : ' ';
        }
        tk.buffer[tk.length] = '\0';

        // Pass 0 is the opening of an element and pass 1 its closing. An opening tag runs pass 0,
        // a closing tag pass 1, and a self-closing one both over the same buffer, so <req_pos
        // acc="30"/> first prepares its defaults and then reads acc and adds the request.
        for (int pass = closingTag ? 1 : 0; pass <= (closingTag || selfClosing ? 1 : 0); ++pass) {
            tk.pos = 0;
            // Needed for each pass, since ReadAttributes has replaced the keyword table and moved
            // the position.
            tk.keywords = NameList{elementNames, TPCFG_ELEMENTS};
            Token first = tk.Next();
            while (first.kind == T_NEWLINE)
                first = tk.Next();
            if (first.kind == T_END || first.kind == T_SKIP_REST)
                break;
            // An unknown element ends the reading, in contrast to an unknown attribute, which is
            // reported and skipped.
            if (first.kind != T_KEYWORD) {
                Message(p, TPCFG_ERR_TOKEN, first.offset, "unexpected token");
                return TPCFG_ERR_TOKEN;
            }
            Trace(p, "*** %s: Token %d = \"%s\" (len=%d)\n", p->sourceName, first.index,
                first.text.c_str(), (int)first.text.size());
            const bool closing = pass == 1;
            bool touchNote = true;
            int result = HandleElement(p, tk, first.index, closing, first.offset, &touchNote);
            if (result < 0)
                return result;
            if (touchNote)
                p->open[first.index] = !closing;
        }
    }
    return 0;
}
