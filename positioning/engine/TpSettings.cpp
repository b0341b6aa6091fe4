// Engine settings: defaults, the frequency-plan table, the flag word checks, the start-up log
// lines, the compact settings record and the PQY error test setting.
#include "TpSettings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "AlmMgr.h"
#include "TpCalendarTime.h"
#include "TpGpsCalendar.h"
#include "TpLog.h"
#include "TpMem.h"
#include "TpUtlSlogCodec.h"

// Collects the engine's start-up configuration in one object: the constructor sets a usable
// default for every setting and the setters overwrite single values. A frequency plan number is
// expanded through a table into oscillator and reference values, while the psf_ flag word is kept
// whole and decoded again when it is logged. Log() and WriteRecord() report the state they find,
// so they belong after the last setter. FilterSatSet() and GetPqyErrorSetting() go further than
// storing: each keeps its result in a member, the second so that repeated calls give the same
// answer.
static_assert(sizeof(TpSettings) <= TP_MEM_SIZE_SETTINGS, "settings must fit their pool element");

namespace {

// Shared by every line of Log(), so a single IsEnabled() test at its top covers them all.
constexpr int kLevel = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);

// Frequencies are in Hz and the tolerance is a plain fraction, so 100e-9 means 100 ppb. An osc of
// 0 marks a plan number that SetFrqPlan() rejects.
struct FrqPlan {
    uint32_t osc;
    uint32_t ref; // 0 = no second reference
    double refTolerance;
};

// Index = plan number; plan 0 and 40 are not supported (osc 0).
const FrqPlan kPlans[46] = {
    {0, 0, 0}, {10000000, 0, 0}, {12000000, 0, 0}, {13000000, 0, 0}, {14400000, 0, 0},
    {15360000, 0, 0}, {16200000, 0, 0}, {16367667, 0, 0}, {16369000, 0, 0}, {16800000, 0, 0},
    {19200000, 0, 0}, {19680000, 0, 0}, {19800000, 0, 0}, {20000000, 0, 0}, {26000000, 0, 0},
    {33600000, 0, 0}, {38400000, 0, 0}, {52000000, 0, 0}, {10000000, 10000000, 100e-9}, // 18
    {16367667, 26000000, 100e-9}, {16369000, 26000000, 100e-9},                         // 19, 20
    {16800000, 10000000, 100e-9}, {16800000, 13000000, 100e-9},                         // 21, 22
    {16800000, 26000000, 100e-9},                                                       // 23
    {19200000, 26000000, 100e-9},                                                       // 24
    {26000000, 10000000, 100e-9}, {26000000, 26000000, 100e-9},                         // 25, 26
    {33600000, 26000000, 100e-9},                                                       // 27
    {10000000, 10000000, 300e-9},                                                       // 28
    {16367667, 26000000, 300e-9},                                                       // 29
    {16369000, 10000000, 300e-9}, {16369000, 26000000, 300e-9},                         // 30, 31
    {16800000, 10000000, 300e-9}, {16800000, 13000000, 300e-9},                         // 32, 33
    {16800000, 26000000, 300e-9},                                                       // 34
    {19200000, 26000000, 300e-9},                                                       // 35
    {26000000, 10000000, 300e-9}, {26000000, 13000000, 300e-9},                         // 36, 37
    {26000000, 26000000, 300e-9}, {26000000, 1625000, 300e-9},                          // 38, 39
    {0, 0, 0},                                                                          // 40
    {33600000, 26000000, 300e-9},                                                       // 41
    {10000000, 10000000, 500e-9},                                                       // 42
    {12655000, 0, 0}, {18260000, 0, 0}, {25310000, 0, 0},                               // 43..45
};

// Indexed by oscKind_. The constructor and SetFrqPlan() both set 3, which is logged as TCXO.
const char* const kOscKinds[] = {"UNKN", "OCXO", "GSM", "TCXO"};

// Engine satellite id ranges excluded by the four exclusion flags.
const struct {
    // Both ends are inclusive, and the four rows stand in the order of exclusions_: GPS, SBAS,
    // GLONASS, QZSS. A row moved here without the matching index in SetExclusions() would exclude
    // the wrong constellation.
    uint32_t first;
    uint32_t last;
} kRanges[4] = {{1, 32}, {33, 51}, {52, 65}, {66, 70}};

} // namespace

// The oscillator defaults equal what SetFrqPlan(1) would set: 10 MHz, 2e-6 tolerance, no second
// reference. Keep the two in step, because the constructor does not go through the table.
TpSettings::TpSettings()
    : frqPlan_(1),
      rfType_(1),
      rfAtt_(0),
      oscKind_(3),
      dynMode_(DYN_AUTOMATIC),
      oscFreq_(10000000),
      oscTolerance_(2e-6),
      refFreq_(10000000),
      refTolerance_(1e-7),
      hasRef_(0),
      fixed2000_(2000),
      logFacMask_(7),
      logPriMask_(255),
      exclusions_{0, 0, 0, 0},
      switches_{1, 1},
      padNum_(0),
      configText_{},
      spare_(0),
      nvWritePeriodMs_(0),
      cntinOffsetPpb_(0),
      psf_(0),
      burst_{0, 0, 0},
      wait4UserMs_(16000),
      warmStandbyMs_{0, 0},
      pqyQaTest_(0),
      nullMe_(0),
      defaultAlmDate_(0),
      clockVariation_(1.0),
      dbValue_(0.0)
{
    features_.InitSmall();
    features_.Set(1);
    features_.Set(6);
    features_.Set(8);
    satSet_.InitSmall();
    // The reference date is a UTC date: on the GPS scale with the UTC offset the process knows.
    TpCalendarTime date;
    // Constellation 0 is GPS. When no date is announced, defaultAlmDate_ keeps the 0 from the
    // initialiser list.
    if (AlmMgr::GetDefaultAlmDate(0, &date)) {
        TpUtcCalendarRec rec;
        rec.year = static_cast<uint16_t>(date.year);
        rec.month = date.month;
        rec.day = date.day;
        rec.hour = date.hour;
        rec.minute = date.minute;
        rec.second = date.second;
        TpGpsTime gps;
        TpUtcToGpsTime(rec, &gps);
        // Seconds since the GPS epoch: week 2000 with a time of week of 5000 ms gives 2000 *
        // 604800 + 5 = 1209600005. The cast makes the product unsigned; 32 bits hold every second
        // up to the end of week 7100.
        defaultAlmDate_ = static_cast<uint32_t>(gps.week) * 604800u + gps.towMs / 1000u;
    }
}

TpSettings::~TpSettings() = default;

void TpSettings::SetRfType(int32_t rfType) { rfType_ = rfType; }

// Looks the plan up and copies its row into the oscillator and reference members. Plan 24, for
// example, gives a 19.2 MHz oscillator with a 26 MHz reference at 100 ppb.
void TpSettings::SetFrqPlan(int32_t plan)
{
    frqPlan_ = plan;
    // The range test must come first, since it guards the table index. Plan 40 lies inside the
    // range and is caught by its osc of 0. A rejected plan leaves the oscillator and reference
    // values as they were.
    if (plan < 1 || plan > 45 || kPlans[plan].osc == 0) {
        TpLog::AssertFailed("tpsettings", __LINE__);
        return;
    }
    const FrqPlan& p = kPlans[plan];
    oscKind_ = 3;
    oscFreq_ = p.osc;
    oscTolerance_ = 2e-6;
    if (p.ref != 0) {
        refFreq_ = p.ref;
        refTolerance_ = p.refTolerance;
        hasRef_ = 1;
    } else {
        // refFreq_ is not touched here and still holds its earlier value, so hasRef_ is what tells
        // whether a reference exists.
        refTolerance_ = 100e-9;
        hasRef_ = 0;
    }
}

void TpSettings::SetRfAtt(int32_t db) { rfAtt_ = db; }
void TpSettings::SetDbValue(double value) { dbValue_ = value; }
void TpSettings::SetPadNum(uint8_t pad) { padNum_ = pad; }
void TpSettings::SetLogFacMask(uint32_t mask) { logFacMask_ = mask; }
void TpSettings::SetLogPriMask(uint32_t mask) { logPriMask_ = mask; }
void TpSettings::SetDynMode(int32_t mode) { dynMode_ = mode; }

void TpSettings::SetFeature(uint32_t number, bool on)
{
    if (on) {
        features_.Set(number);
    } else {
        features_.Reset(number);
    }
}

// A null text clears the setting. The buffer is zeroed first so that a shorter text leaves no tail
// of a longer one behind it.
void TpSettings::SetConfigText(const char* text)
{
    std::memset(configText_, 0, sizeof configText_);
    if (text != nullptr)
        std::strncpy(configText_, text, kConfigTextLength);
}

// One-way switch: no setter here turns it off again. It takes effect at the next
// GetPqyErrorSetting() call.
void TpSettings::EnablePqyQaTest() { pqyQaTest_ = 1; }

void TpSettings::SetFarStart(
    uint8_t enabled, uint32_t trustS, uint32_t clearS, uint32_t periodS, uint32_t durationS)
{
    farStart_.enabled = enabled;
    farStart_.trustPosS = trustS;
    farStart_.clearPosS = clearS;
    farStart_.periodS = periodS;
    farStart_.durationS = durationS;
}

void TpSettings::SetNvWritePeriod(uint32_t ms) { nvWritePeriodMs_ = ms; }
void TpSettings::SetCntinOffset(int32_t ppb) { cntinOffsetPpb_ = ppb; }

void TpSettings::SetBurstMode(uint8_t on, uint8_t value1, uint8_t value2)
{
    burst_[0] = on;
    burst_[1] = value1;
    burst_[2] = value2;
}

// Replaces the whole flag word, including the bit that SetLsq() controls, so a SetLsq() choice has
// to be made after this call.
void TpSettings::SetPsf(uint32_t word)
{
    // The SS field has the values 0 to 2, and at most one of the two clock variation levels,
    // medium or high, may be set. A word of 0 skips the checks.
    if (word != 0 && ((word & TP_PSF_SS_MASK) > 2 || (word & TP_PSF_CLK_MASK) == TP_PSF_CLK_MASK)) {
        TpLog::AssertFailed("tpsettings", __LINE__);
    }
    psf_ = word;
    // Either clock variation level raises clockVariation_ from its default of 1.0 to 3.0; the
    // level itself stays readable only in psf_.
    if ((word & TP_PSF_CLK_MASK) != 0)
        clockVariation_ = 3.0;
}

void TpSettings::SetNullMe() { nullMe_ = 1; }
void TpSettings::SetWait4UserTimeout(uint32_t ms) { wait4UserMs_ = ms; }

void TpSettings::SetWarmStandbyTimeouts(uint32_t ms1, uint32_t ms2)
{
    warmStandbyMs_[0] = ms1;
    warmStandbyMs_[1] = ms2;
}

// Changes one bit of psf_ and leaves the other flags alone.
void TpSettings::SetLsq(bool on)
{
    if (on) {
        psf_ |= TP_PSF_LSQ;
    } else {
        psf_ &= ~TP_PSF_LSQ;
    }
}

bool TpSettings::IsNullMe() const { return nullMe_ != 0; }

// reach-kept: test hook: the tests exclude constellations directly
void TpSettings::SetExclusions(uint8_t gps, uint8_t sbas, uint8_t glonass, uint8_t qzss)
{
    exclusions_[0] = gps;
    exclusions_[1] = sbas;
    exclusions_[2] = glonass;
    exclusions_[3] = qzss;
}

// Writes the settings as readable text, decoding psf_ field by field. Fields at zero get no line
// of their own, but the raw word is always printed with them.
void TpSettings::Log() const
{
    if (!TpLog::IsEnabled(kLevel))
        return;
    TpLog::Printf(kLevel, "SetLogFacMask(0x%08lX)\n", static_cast<unsigned long>(logFacMask_));
    TpLog::Printf(kLevel, "SetLogPriMask(0x%08lX)\n", static_cast<unsigned long>(logPriMask_));
    // The index is checked because oscKind_ is a signed number used directly on a four-entry
    // table; other values print as UNKN.
    const char* kind = (oscKind_ >= 0 && oscKind_ <= 3) ? kOscKinds[oscKind_] : "UNKN";
    // Frequencies are printed in whole kHz and tolerances in ppb, where adding 0.5 rounds before
    // the cast cuts the fraction off. Plan 24 prints 19200,2000,100,G,26000,TCXO. A frequency is
    // truncated instead: 16367667 Hz shows as 16367.
    TpLog::Printf(kLevel,
        "TP_RF_TYPE(%d) TP_FREQ_PLAN(%d) - %lu,%ld,%ld,%c,%lu,%s, %d dB %.1lf dB\n",
        static_cast<int>(rfType_), static_cast<int>(frqPlan_),
        static_cast<unsigned long>(oscFreq_ / 1000), static_cast<long>(oscTolerance_ * 1e9 + 0.5),
        static_cast<long>(refTolerance_ * 1e9 + 0.5), hasRef_ != 0 ? 'G' : '-',
        static_cast<unsigned long>(refFreq_ / 1000), kind, static_cast<int>(rfAtt_), dbValue_);
    // Any mode other than pedestrian or vehicle prints as A, the letter of the automatic default.
    const char mode = dynMode_ == DYN_PEDESTRIAN ? 'P' : dynMode_ == DYN_VEHICLE ? 'V' : 'A';
    TpLog::Printf(kLevel, "DYN_MODE(%c)\n", mode);
    // The feature list and the line end follow as separate calls, so these three outputs form one
    // log line and must stay together.
    TpLog::Printf(kLevel, "FeatureSet ");
    features_.Print(kLevel);
    TpLog::Printf(kLevel, "\n");
    TpLog::Printf(kLevel, "PSF 0x%x\n", static_cast<unsigned>(psf_));
    static const char* const kSs[] = {"reference", "high", "low"};
    const uint32_t ss = psf_ & TP_PSF_SS_MASK;
    // The upper bound protects the three-entry table, as the masked field could hold a larger
    // value.
    if (ss != 0 && ss <= 2)
        TpLog::Printf(kLevel, "PSF SS %s\n", kSs[ss]);
    const uint32_t clk = psf_ & TP_PSF_CLK_MASK;
    if (clk == TP_PSF_CLK_MED)
        TpLog::Printf(kLevel, "PSF Clk Variations %s\n", "med");
    if (clk == TP_PSF_CLK_HIGH)
        TpLog::Printf(kLevel, "PSF Clk Variations %s\n", "high");
    if (psf_ & TP_PSF_LOWER_THRESHOLDS)
        TpLog::Printf(kLevel, "PSF Lower detection thresholds used\n");
    if (psf_ & TP_PSF_LARGE_CLOCK_OFFSET)
        TpLog::Printf(kLevel, "PSF expecting large clock offset\n");
    static const char* const kIf[] = {"disabled", "gps", "glonass", "glonass"};
    // The shift relies on the field starting at bit 8, and kIf has four entries, so the mask must
    // not grow beyond two bits without more names. Field value 1 prints gps; 2 and 3 both print
    // glonass.
    const uint32_t analog = (psf_ & TP_PSF_ANALOG_IF_MASK) >> 8;
    if (analog != 0)
        TpLog::Printf(kLevel, "PSF analog IF output: %s\n", kIf[analog]);
    if (psf_ & TP_PSF_PEDESTRIAN_VDR)
        TpLog::Printf(kLevel, "PSF enabling pedestrian virtual DR\n");
    if (psf_ & TP_PSF_EARLY_MEAS)
        TpLog::Printf(kLevel, "PSF early measurement\n");
    if (psf_ & TP_PSF_WIDE_BINNING)
        TpLog::Printf(kLevel, "PSF enable wide binning\n");
    if (psf_ & TP_PSF_DISABLE_CLAMPING)
        TpLog::Printf(kLevel, "PSF disable clamping\n");
    TpLog::Printf(kLevel, "Build FCT(%ul)\n", static_cast<unsigned>(defaultAlmDate_));
}

// Packs seven values into one record. They carry no names, so the order of the PutU32() calls is
// the layout a reader depends on.
void TpSettings::WriteRecord() const
{
    // Asked first so that no record is built when nobody wants it.
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(22, 6);
    record.PutU32(static_cast<uint32_t>(frqPlan_));
    record.PutU32(switches_[0]);
    record.PutU32(switches_[1]);
    record.PutU32(features_.IsSet(4) ? 1u : 0u);
    record.PutU32(static_cast<uint32_t>(dynMode_));
    record.PutU32(defaultAlmDate_);
    record.PutU32(psf_);
    record.WriteRecord(nullptr);
}

// Copies the given set into satSet_ and then removes the ids of each excluded constellation. The
// caller's set is not changed, and each call starts afresh from its argument.
void TpSettings::FilterSatSet(const TpUtlSet& set)
{
    satSet_.Assign(set);
    for (int c = 0; c < 4; ++c) {
        if (exclusions_[c] == 0)
            continue;
        for (uint32_t id = kRanges[c].first; id <= kRanges[c].last; ++id) {
            // The copy may be too small for the higher ids. With two words it covers ids 0 to 63,
            // so GLONASS ids 64 and 65 are skipped instead of being reset outside it.
            if (id < 32u * satSet_.WordCount())
                satSet_.Reset(id);
        }
    }
}

// Picks a satellite pair and a distance at random once and then repeats them. With the test off,
// the stored choice is cleared and returned.
TpPqyErrorSetting TpSettings::GetPqyErrorSetting(long seed)
{
    if (pqyQaTest_ == 0) {
        pqyError_.Clear();
        return pqyError_;
    }
    // A nonzero sat1 marks a choice already made; no pair in the table contains 0. Later seeds are
    // therefore ignored.
    if (pqyError_.sat1 != 0)
        return pqyError_;
    static const uint16_t kPairs[6][2] = {{13, 26}, {8, 31}, {1, 28}, {6, 17}, {4, 21}, {18, 20}};
    // Each row is a start and a width, not two ends: {100, 900} spans 100 to 1000.
    static const uint32_t kRangesM[3][2] = {{10, 90}, {100, 900}, {1000, 9000}};
    // Seeds the generator shared by the whole process. The same seed gives the same setting only
    // while the three draws keep their order: pair, range, distance.
    srand48(seed);
    auto draw = [] { return static_cast<double>(lrand48()) / 2147483647.0; };
    int pair = static_cast<int>(draw() * 6);
    // draw() can return exactly 1.0, which would give index 6, one past the table. The range index
    // below needs the same cap.
    if (pair > 5)
        pair = 5;
    int range = static_cast<int>(draw() * 3);
    if (range > 2)
        range = 2;
    const double r = draw();
    pqyError_.sat1 = kPairs[pair][0];
    pqyError_.sat2 = kPairs[pair][1];
    // The factor 100 stores the distance in hundredths of the table's unit: the second range with
    // r = 0.5 gives (100 + 450) * 100 = 55000.
    pqyError_.distance
        = static_cast<uint32_t>((kRangesM[range][0] + r * kRangesM[range][1]) * 100.0);
    return pqyError_;
}
