// Motion mode, raw-sample collection and the step detector's log: the sensor manager thread
// adds every accelerometer and gyroscope event and asks once per cycle for records.
#include "GpsHalSensorsProc.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

// ---- Records ----

TpExtSensorData* GpsHalSensAddRecord(GpsHalSensRecList* list, int32_t kind)
{
    // A full list stays as it is and the caller gets nullptr, so every caller has to test the
    // result or pass it to a function that does.
    if (list->count >= GPSHAL_SENS_MAX_RECORDS)
        return nullptr;
    TpExtSensorData* r = &list->records[list->count++];
    std::memset(r, 0, sizeof *r);
    r->kind = kind;
    r->timeKind = 2;
    return r;
}

// Accepts a null record, so the result of GpsHalSensAddRecord can be passed straight in. Samples
// beyond kMaxSamples are dropped without notice.
void GpsHalSensAddFloat(TpExtSensorData* record, float value)
{
    if (record == nullptr || record->sampleCount >= TpExtSensorData::kMaxSamples)
        return;
    TpExtSensorSample& s = record->samples[record->sampleCount++];
    s.timeOffsetMs = 0;
    TpExtSensorPutFloat(s.value, value);
    TpExtSensorPutFloat(s.uncertainty, -1.0f);
}

void GpsHalSensAddState(GpsHalSensRecList* list, int32_t kind, int32_t state)
{
    TpExtSensorData* r = GpsHalSensAddRecord(list, kind);
    if (r == nullptr)
        return;
    TpExtSensorSample& s = r->samples[0];
    r->sampleCount = 1;
    s.timeOffsetMs = 0;
    TpExtSensorPutInt(s.value, state);
    TpExtSensorPutInt(s.uncertainty, state);
}

void GpsHalSensConsole(const char* format, ...)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char line[512];
    // The time prefix takes 13 characters, which leaves 498 for the message and one for the
    // terminator; vsnprintf cuts anything longer.
    int n = snprintf(line, sizeof line, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
        local.tm_sec, (int)(tv.tv_usec / 1000));
    va_list args;
    va_start(args, format);
    vsnprintf(line + n, sizeof line - (size_t)n, format, args);
    va_end(args);
    fputs(line, stderr);
}

// ---- Motion mode ----

void GpsHalMotionMode::AddAccel(uint32_t t, float x, float y, float z)
{
    if (!hasFirst_) {
        hasFirst_ = true;
        firstTime_ = t;
    }
    // Bins count from the first sample of the cycle: with firstTime_ 5000, a sample at 5230 falls
    // into bin 2. The unsigned difference stays right when the millisecond counter wraps.
    uint32_t bin = (t - firstTime_) / 100;
    if (bin == binNumber_) {
        sum_[0] += x;
        sum_[1] += y;
        sum_[2] += z;
        ++count_;
        return;
    }
    if (nBins_ >= kMaxBins)
        return; // the cycle's bins are full: dropped
    // The sample that opens a new bin closes the previous one. Bins without samples are never
    // stored, so the index in bins_ is not the bin number; that is why each bin keeps its start.
    CloseBin();
    binNumber_ = bin;
    sum_[0] = x;
    sum_[1] = y;
    sum_[2] = z;
    count_ = 1;
}

void GpsHalMotionMode::CloseBin()
{
    if (count_ > 0 && nBins_ < kMaxBins) {
        double f = count_ == 1 ? 1.0 : 1.0 / count_;
        for (int a = 0; a < 3; ++a)
            bins_[nBins_].mean[a] = (float)(sum_[a] * f);
        bins_[nBins_].start = (uint16_t)(binNumber_ * 100);
        ++nBins_;
    }
    sum_[0] = sum_[1] = sum_[2] = 0.0;
    count_ = 0;
}

void GpsHalMotionMode::ResetLong()
{
    longN_ = 0;
    for (int a = 0; a < 3; ++a)
        longMean_[a] = longVar_[a] = 0.0;
}

// Has to run before Fill, which judges shortVar_ and then empties the bins. Closing the open bin
// here lets the last samples of the cycle count too.
void GpsHalMotionMode::Compute()
{
    CloseBin();
    if (nBins_ == 0)
        ++computesWithoutBins_;
    else
        computesWithoutBins_ = 0;
    // The eleventh cycle in a row without a bin gives up the alignment and the statistics gathered
    // across cycles.
    if (computesWithoutBins_ > 10 && aligned_) {
        aligned_ = false;
        ResetLong();
    }
    for (int a = 0; a < 3; ++a) {
        shortMean_[a] = nBins_ > 0 ? bins_[0].mean[a] : 0.0;
        shortVar_[a] = 0.0;
    }
    int m = nBins_ < 15 ? nBins_ : 15;
    for (int i = 1; i < m; ++i)
        for (int a = 0; a < 3; ++a) {
            double v = bins_[i].mean[a];
            // Running mean and population variance, with the new mean used for d. Bin means 1 and
            // 3 give mean 2, d = 1 and variance 1. A single bin leaves the variance at 0 and so
            // counts as quiet.
            shortMean_[a] = (i * shortMean_[a] + v) / (i + 1);
            double d = v - shortMean_[a];
            shortVar_[a] = i * shortVar_[a] / (i + 1) + d * d / i;
        }
}

bool GpsHalMotionMode::OrientationOk(const double g[3])
{
    int dominant = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(g[a]) > std::fabs(g[dominant]))
            dominant = a;
    double sum = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    // The vector's length must lie between about 6.93 and 13.86. The negated test also rejects a
    // NaN.
    if (!(sum >= 48.02 && sum <= 192.08))
        return false;
    // Each of the other two axes may hold at most 17.86 % of the squared length, a tilt of about
    // 25 degrees. (4, 0, 9) passes with 16/97 = 0.165; (5, 0, 9) fails with 25/106 = 0.236.
    for (int a = 0; a < 3; ++a)
        if (a != dominant && g[a] * g[a] / sum > 0.1786)
            return false;
    return true;
}

int GpsHalMotionMode::Fill(GpsHalSensRecList* list)
{
    // Five cycles without bins report nothing; the sixth goes on, reports state 0 and starts the
    // count again.
    if (nBins_ == 0 && fillsWithoutBins_ < 5) {
        ++fillsWithoutBins_;
        return 0;
    }
    fillsWithoutBins_ = 0;
    if (nBins_ == 0) {
        result_ = 0;
    } else if (shortVar_[0] > 0.11 || shortVar_[1] > 0.11 || shortVar_[2] > 0.11 || longN_ > 9
        || !std::isfinite(shortVar_[0] + shortVar_[1] + shortVar_[2])) {
        // A sample that is not a number can only be motion (a NaN compares false everywhere).
        ResetLong();
        result_ = 0;
    } else {
        // Each quiet cycle adds its short mean as one entry to the long statistics, by the same
        // running formula as in Compute. Until they settle, result_ keeps its previous value; ten
        // entries that did not settle are thrown away in the next cycle.
        uint16_t k = longN_;
        longN_ = (uint16_t)(k + 1);
        for (int a = 0; a < 3; ++a) {
            double mean = (k * longMean_[a] + shortMean_[a]) / (k + 1);
            if (k > 0) {
                double d = shortMean_[a] - mean;
                longVar_[a] = k * longVar_[a] / (k + 1) + d * d / k;
            }
            longMean_[a] = mean;
        }
        // Rest needs at least four quiet cycles whose means also agree with each other, so a slow
        // drift that looks quiet within one cycle does not pass.
        if (longN_ >= 4 && longVar_[0] < 0.011 && longVar_[1] < 0.011 && longVar_[2] < 0.011) {
            if (OrientationOk(longMean_))
                aligned_ = true;
            ResetLong();
            result_ = 1;
        }
    }
    // This overwrites result_ itself, so once the speed drops, rest has to be found again from the
    // long statistics.
    if (ctxFast_.load() && result_ == 1)
        result_ = 0;
    GpsHalSensAddState(list, TP_EXT_SENS_MOVING, result_);
    if (result_ != lastReported_) {
        GpsHalSensConsole("MO: %-6s\n", result_ == 0 ? "MO" : "NOMO");
        lastReported_ = result_;
    }
    // The next cycle takes its time base from its own first sample. The long statistics are kept
    // on purpose, as they span cycles.
    sum_[0] = sum_[1] = sum_[2] = 0.0;
    count_ = 0;
    hasFirst_ = false;
    firstTime_ = 0;
    binNumber_ = 0;
    nBins_ = 0;
    return 1;
}

// ---- Raw samples ----

void GpsHalRawCollector::Reset()
{
    nAcc_ = nGyr_ = 0;
    std::memset(acc_, 0, sizeof acc_);
    std::memset(gyr_, 0, sizeof gyr_);
}

static bool AllZero(const GpsHalRawCollector::Sample& s)
{
    return s.v[0] == 0.0f && s.v[1] == 0.0f && s.v[2] == 0.0f;
}

void GpsHalRawCollector::AddAccel(const Sample& s)
{
    // Samples that are zero on all axes never enter the array, so they neither pull the averages
    // down nor raise the count.
    if (nAcc_ < kMax && !AllZero(s))
        acc_[nAcc_++] = s;
}

void GpsHalRawCollector::AddGyro(const Sample& s)
{
    if (nGyr_ < kMax && !AllZero(s))
        gyr_[nGyr_++] = s;
}

// Reduces n samples in place to 16 groups of nearly equal size, as means or as sums; 15 or fewer
// stay untouched. With n = 40 the first output is written at j = 2 and the second at j = 4, so
// groups of three and two alternate. At the last input the quota is exactly 16.
int GpsHalRawCollector::DecimateArray(Sample* a, int n, bool mean)
{
    if (n <= 15)
        return n;
    int written = 0;
    double group[3] = {};
    int inGroup = 0;
    uint32_t word = 0;
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < 3; ++k)
            group[k] += a[j].v[k];
        if (inGroup == 0)
            word = a[j].word;
        ++inGroup;
        if (written < kOut * (j + 1) / n) {
            // Output `written` never passes input j, so the walk reads before it writes.
            for (int k = 0; k < 3; ++k)
                a[written].v[k] = (float)(mean ? group[k] / inGroup : group[k]);
            a[written].word = word;
            ++written;
            group[0] = group[1] = group[2] = 0.0;
            inGroup = 0;
        }
    }
    return kOut;
}

void GpsHalRawCollector::Decimate()
{
    nAcc_ = DecimateArray(acc_, nAcc_, true);
    // Gyroscope groups are summed, not averaged, and FillGyro then multiplies by the number of
    // entries, so the two belong together.
    nGyr_ = DecimateArray(gyr_, nGyr_, false);
}

int GpsHalRawCollector::FillAccel(GpsHalSensRecList* list) const
{
    if (nAcc_ <= 0)
        return 0;
    int made = 0;
    for (int axis = 0; axis < 3; ++axis) {
        // Relies on the X, Y and Z kinds having consecutive values. A full list ends the loop, and
        // the return value then tells how many axes were written.
        TpExtSensorData* r = GpsHalSensAddRecord(list, TP_EXT_SENS_ACC_X + axis);
        if (r == nullptr)
            break;
        for (int i = 0; i < nAcc_ && i < TpExtSensorData::kMaxSamples; ++i)
            GpsHalSensAddFloat(r, acc_[i].v[axis]);
        ++made;
    }
    return made;
}

int GpsHalRawCollector::FillGyro(GpsHalSensRecList* list) const
{
    if (nGyr_ <= 0)
        return 0;
    int made = 0;
    for (int axis = 0; axis < 3; ++axis) {
        TpExtSensorData* r = GpsHalSensAddRecord(list, TP_EXT_SENS_GYRO_X + axis);
        if (r == nullptr)
            break;
        for (int i = 0; i < nGyr_ && i < TpExtSensorData::kMaxSamples; ++i)
            GpsHalSensAddFloat(r, gyr_[i].v[axis] * (float)nGyr_);
        ++made;
    }
    return made;
}

// ---- Step detector ----

void GpsHalStepDetector::AddAccel(uint32_t t, float x, float y, float z)
{
    // t is in milliseconds and logged in seconds: 12345 prints as 12.345. Nothing is stored, which
    // is why Fill has no record to give.
    GpsHalSensFileLog("SENS_STEP: update: %12.3f: %12.6f, %12.6f, %12.6f\n", t * 0.001, x, y, z);
}

void GpsHalStepDetector::AddMag(uint32_t t, float x, float y, float z)
{
    GpsHalSensFileLog("SENS_STEP: update: %12.3f: %12.6f, %12.6f, %12.6f\n", t * 0.001, x, y, z);
}
