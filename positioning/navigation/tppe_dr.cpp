// The dead-reckoning object's sensor intake: each external-sensor record from the platform is
// condensed into the state of its kind (axis means and intervals of the accelerometer and the
// gyro, barometric altitude, temperature, location, single values, turn rate, and the motion,
// turning and mount states).
#include <cmath>
#include <cstring>

#include "TpExtSensorData.h"
#include "TpLog.h"
#include "tppe_dr.h"

namespace {

double SampleFloat(const TpExtSensorSample& s) { return TpExtSensorGetFloat(s.value); }
double SampleUnc(const TpExtSensorSample& s) { return TpExtSensorGetFloat(s.uncertainty); }
// Copies the eight bytes out instead of casting the pointer, because the byte arrays of a sample
// give no promise of double alignment.
double SampleDouble(const uint8_t* p)
{
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// Works on a count clamped to 0..16 and hands the record to the update routine of its kind. An
// empty record leaves most kinds as they were, but it resets the moving, turning and mount states
// and kind 20. The update routines read samples[n - 1] and several divide by n, so each call here
// is guarded against n == 0.
void TpPeDr::SetSensorData(const TpExtSensorData& r)
{
    const int32_t kind = r.kind;
    // A record from outside may claim any count: only the record's own 16 samples exist.
    int n = r.sampleCount;
    if (n < 0)
        n = 0;
    if (n > TpExtSensorData::kMaxSamples)
        n = TpExtSensorData::kMaxSamples;
    // A sample that is not a number is no measurement: such a record of the accelerometer, the
    // gyro, the barometer or the thermometer is dropped whole (its means would stay unknown and
    // every heading and bias taken from them after it).
    if (kind >= TP_EXT_SENS_ACC_X && kind <= TP_EXT_SENS_TEMP)
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(SampleFloat(r.samples[k]))) {
                TP_LOG(6, "Sens%d dropped: sample %d is not a number\n", (int)kind, k);
                return;
            }
    if (kind != TP_EXT_SENS_MOUNT && kind >= TP_EXT_SENS_NONE && kind <= 20)
        dataSeen_ = 1;
    TP_LOG(6, "Sens%d %d [%d]\n", (int)kind, (int)r.timeKind, n);
    switch (kind) {
    case TP_EXT_SENS_ACC_X:
    case TP_EXT_SENS_ACC_Y:
    case TP_EXT_SENS_ACC_Z:
        if (n > 0) {
            // The subtraction gives the axis index 0..2, so the X, Y and Z kinds must stay
            // consecutive in this order. The same holds for the gyro below.
            AxisUpdate(&acc_, kind - TP_EXT_SENS_ACC_X, r, n, true);
            acc_.fresh = 1;
            inertialSeen_ = 1;
        }
        break;
    case TP_EXT_SENS_GYRO_X:
    case TP_EXT_SENS_GYRO_Y:
    case TP_EXT_SENS_GYRO_Z:
        if (n > 0) {
            AxisUpdate(&gyro_, kind - TP_EXT_SENS_GYRO_X, r, n, false);
            gyro_.fresh = 1;
            inertialSeen_ = 1;
        }
        break;
    case TP_EXT_SENS_BARO:
        if (n > 0)
            ScalarUpdate(&baro_, r, n, true);
        break;
    case TP_EXT_SENS_TEMP:
        if (n > 0)
            ScalarUpdate(&temp_, r, n, false);
        break;
    case TP_EXT_SENS_LOCATION:
        // Tests the count as received, not the clamped n: a location record claiming 17 samples is
        // ignored whole, whereas other kinds would use its first 16.
        if (r.sampleCount >= 1 && r.sampleCount <= TpExtSensorData::kMaxSamples)
            LocationUpdate(r, n);
        break;
    case TP_EXT_SENS_ALTITUDE:
        if (n > 0) {
            // A new altitude starts its life unused and unaccepted, and is marked as not derived
            // from a location.
            ValueUpdate(&alt_, r, n);
            alt_.used = 0;
            alt_.fromLocation = 0;
            alt_.accepted = 0;
        }
        break;
    case TP_EXT_SENS_ALONG_TRACK_SPEED:
        if (n > 0)
            ValueUpdate(&speed_, r, n);
        break;
    case TP_EXT_SENS_CROSS_TRACK_SPEED:
        if (n > 0)
            ValueUpdate(&cross_, r, n);
        break;
    case TP_EXT_SENS_HEADING:
        if (n > 0)
            ValueUpdate(&heading_, r, n);
        break;
    case TP_EXT_SENS_TURN_RATE:
        if (n > 0)
            TurnRateUpdate(r, n);
        break;
    case TP_EXT_SENS_MOVING:
    case TP_EXT_SENS_TURNING:
    case TP_EXT_SENS_MOUNT: {
        State& st = kind == TP_EXT_SENS_MOVING ? moving_
            : kind == TP_EXT_SENS_TURNING      ? turning_
                                               : mount_;
        // An empty record puts the state back to its defaults. For the moving kind that default
        // also reaches motion_.moving below.
        if (n == 0) {
            st = State();
        } else {
            const TpExtSensorSample& last = r.samples[n - 1];
            st.time = last.timeOffsetMs / 1000.0;
            // For these three kinds the state is an integer carried in the sample's uncertainty
            // bytes, not in its value bytes.
            st.value = TpExtSensorGetInt(last.uncertainty);
        }
        if (kind == TP_EXT_SENS_MOVING)
            motion_.moving = st.value;
        break;
    }
    case 20:
        if (n == 0) {
            // -999 marks that no value is held.
            kind20_ = -999.0;
        } else {
            const TpExtSensorSample& last = r.samples[n - 1];
            kind20Time_ = last.timeOffsetMs / 1000.0;
            double v = SampleFloat(last);
            // Limits the value to 0.01..9, so 0.002 becomes 0.01 and 12 becomes 9. A NaN fails
            // both comparisons and passes through, and an infinity would come out as a limit, so
            // the raw v is tested afterwards.
            kind20_ = v < 0.01 ? 0.01 : (v > 9.0 ? 9.0 : v);
            if (!std::isfinite(v))
                kind20_ = -999.0;
        }
        break;
    default:
        break; // range, delta position, vertical speed and unknown kinds: ignored
    }
}

// Condenses one record into an axis: mean, sample interval and time of the last sample, plus the
// variance for the accelerometer. Needs n >= 1. With a single sample the value is that sample and
// the interval is taken as one second.
void TpPeDr::AxisUpdate(Block* block, int a, const TpExtSensorData& r, int n, bool accel)
{
    Axis& x = block->axis[a];
    // Must be saved before lastTime is overwritten: sinceCall is the time in seconds from the
    // previous record's last sample to this record's first.
    x.prevTime = x.lastTime;
    const double first = r.samples[0].timeOffsetMs;
    x.lastTime = first;
    x.sinceCall = (first + timeBase_) / 1000.0 - x.prevTime;
    double sum = SampleFloat(r.samples[0]);
    double m = sum;
    double s = 0.0;
    double gaps = 0.0;
    bool wrapped = false;
    for (int k = 2; k <= n; ++k) {
        const double v = SampleFloat(r.samples[k - 1]);
        sum += v;
        if (accel) {
            // Running mean and population variance. The mean has to be updated first, since the
            // variance step uses the new one. Samples 1, 3, 5 give means 1, 2, 3 and variances 0,
            // 1, 2.67.
            m = ((k - 1) * m + v) / k;
            s = (k - 1) * s / k + (v - m) * (v - m) / (k - 1);
        }
        double gap = r.samples[k - 1].timeOffsetMs - r.samples[k - 2].timeOffsetMs;
        // Offsets that step backwards have rolled over a second: 980 followed by 20 gives -960,
        // corrected to 40 ms. The flag later adds that second to the time of the last sample.
        if (gap < 0.0) {
            gap += 1000.0;
            wrapped = true;
        }
        gaps += gap;
    }
    double value = sum;
    double intervalMs = 1000.0;
    if (n >= 2) {
        value = sum / n;
        intervalMs = gaps / (n - 1);
    }
    x.lastTime = (r.samples[n - 1].timeOffsetMs + static_cast<double>(timeBase_)) / 1000.0
        + (wrapped ? 1.0 : 0.0);
    x.interval = intervalMs / 1000.0;
    if (accel) {
        // Mean and variance stay in raw units; the bias and scale go into value alone, and only
        // once the block is calibrated.
        x.mean = m;
        x.variance = s;
        x.value = block->calibrated != 0 ? (value - x.bias) * x.scale : value;
    } else {
        // The mean keeps the raw rate; once calibrated the value is the rate less the bias
        // learnt at standstill (dropping that bias would turn the heading by it every second
        // and dead reckoning through an outage would drift off at the gyro's own bias).
        x.mean = value;
        if (block->calibrated != 0)
            value = (value - x.bias) * x.scale;
        x.value = value;
    }
}

// Averages the record for the barometer or thermometer. Needs n >= 1. Here last is the bare sample
// offset in seconds, without the time base that the axis times include.
void TpPeDr::ScalarUpdate(Scalar* sc, const TpExtSensorData& r, int n, bool baro)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += SampleFloat(r.samples[i]);
    const double mean = sum / n;
    sc->last = r.samples[n - 1].timeOffsetMs / 1000.0;
    // Only the last two samples set the interval, not the mean gap over the record.
    sc->interval
        = n >= 2 ? (r.samples[n - 1].timeOffsetMs - r.samples[n - 2].timeOffsetMs) / 1000.0 : 1.0;
    if (!baro) {
        sc->value = mean;
        return;
    }
    // Pressure in pascals relative to the standard sea-level 101325, turned into metres by the
    // barometric formula: 101325 gives 0 m and 90000 about 987 m.
    const double p = mean / 101325.0;
    double altitude = 44330.0 * (1.0 - std::pow(p, 0.19));
    // Once an offset is known it is taken off, so value changes from pressure altitude to
    // corrected altitude.
    if (sc->offsetValid != 0)
        altitude -= sc->offset;
    sc->value = altitude;
}

// Uses the last sample only. Its value bytes hold three doubles; its uncertainty bytes hold four
// doubles and, at byte 32, the integer source.
void TpPeDr::LocationUpdate(const TpExtSensorData& r, int n)
{
    const TpExtSensorSample& last = r.samples[n - 1];
    loc_.lat = SampleDouble(last.value);
    loc_.lon = SampleDouble(last.value + 8);
    loc_.hgt = SampleDouble(last.value + 16);
    loc_.hUnc1 = SampleDouble(last.uncertainty);
    loc_.hUnc2 = SampleDouble(last.uncertainty + 8);
    loc_.third = SampleDouble(last.uncertainty + 16);
    loc_.vertical = SampleDouble(last.uncertainty + 24);
    int32_t source;
    std::memcpy(&source, last.uncertainty + 32, sizeof source);
    // A location that is not a number is no location.
    if (!std::isfinite(loc_.lat) || !std::isfinite(loc_.lon) || !std::isfinite(loc_.hUnc1)
        || !std::isfinite(loc_.hUnc2)) {
        // The fields copied above already hold the bad numbers, so valid must be cleared here;
        // source and times stay from the earlier record.
        loc_.valid = 0;
        loc_.hUnc1 = loc_.hUnc2 = kNoUnc;
        return;
    }
    // Reported uncertainties are not believed below a floor: 1.5 becomes 3 for source 3 and 10 for
    // any other. This reads the source as received, before 0 is stored as 1.
    const double floor = source == 3 ? 3.0 : 10.0;
    if (loc_.hUnc1 < floor)
        loc_.hUnc1 = floor;
    if (loc_.hUnc2 < floor)
        loc_.hUnc2 = floor;
    loc_.source = source == 0 ? 1 : source;
    loc_.timeBase = timeBase_ != 0 ? timeBase_ : 1;
    loc_.timeS = last.timeOffsetMs / 1000.0;
    // Without a time base the offset alone gives no chip millisecond, so lms stays 0, while
    // timeBase above is stored as 1 rather than 0.
    loc_.lms = timeBase_ != 0 ? timeBase_ + static_cast<uint32_t>(last.timeOffsetMs) : 0;
    loc_.initUnc = loc_.hUnc1;
    // Validity depends on the floored hUnc1 alone. Only a valid location clears used and so counts
    // as a fresh one.
    loc_.valid = loc_.hUnc1 < kValidUnc ? 1 : 0;
    if (loc_.valid != 0)
        loc_.used = 0;
}

void TpPeDr::ValueUpdate(Value* v, const TpExtSensorData& r, int n)
{
    const TpExtSensorSample& last = r.samples[n - 1];
    v->value = SampleFloat(last);
    v->unc = SampleUnc(last);
    if (!std::isfinite(v->value) || !std::isfinite(v->unc)) {
        // An unusable number is stored as 0 with uncertainty -1. The time and isNew are still set
        // below, so a reader has to check unc before using value.
        v->value = 0.0;
        v->unc = -1.0; // none
    }
    v->lms = static_cast<uint32_t>(last.timeOffsetMs) + timeBase_;
    v->isNew = 1;
}

// Integrates the rates of a record into one turn and combines their scatter with the reported
// noise. Needs n >= 1.
void TpPeDr::TurnRateUpdate(const TpExtSensorData& r, int n)
{
    double sum = 0.0, mean = 0.0, var = 0.0, noise2 = 0.0;
    int positive = 0;
    double gaps = 0.0;
    bool wrapped = false;
    for (int k = 1; k <= n; ++k) {
        const TpExtSensorSample& s = r.samples[k - 1];
        const double v = SampleFloat(s);
        sum += v;
        mean = ((k - 1) * mean + v) / k;
        if (k > 1) {
            var = (k - 1) * var / k + (v - mean) * (v - mean) / (k - 1);
            double gap = s.timeOffsetMs - r.samples[k - 2].timeOffsetMs;
            if (gap < 0.0) {
                gap += 1000.0;
                wrapped = true;
            }
            gaps += gap;
        }
        float noise;
        std::memcpy(&noise, s.uncertainty + 32, sizeof noise);
        // Only positive noise figures enter the average; zero, negative and NaN ones are left out
        // of both sum and count.
        if (noise > 0.0f) {
            noise2 += static_cast<double>(noise) * noise;
            ++positive;
        }
    }
    const double intervalMs = n >= 2 ? gaps / (n - 1) : 1000.0;
    // Works out as the sum of the rates times the mean interval: four samples of 10 spaced 250 ms
    // apart give 10. A lone sample counts for a full second.
    turnRate_.value = static_cast<float>(sum / n * n * (intervalMs / 1000.0));
    // Root of the mean squared noise plus the variance of the rates: a noise of 3 and a variance
    // of 16 give 5.
    turnRate_.noise = static_cast<float>(std::sqrt((positive > 0 ? noise2 / positive : 0.0) + var));
    turnRate_.time
        = timeBase_ + static_cast<uint32_t>(r.samples[n - 1].timeOffsetMs) + (wrapped ? 1000u : 0u);
    turnRate_.isNew = 1;
}
