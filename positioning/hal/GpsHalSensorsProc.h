// The sensor processors the sensor manager thread runs once per poll cycle: motion mode (rest
// or motion from 100 ms accelerometer bins), the raw-sample collector (16 averaged samples per
// axis and cycle), the step detector (sensor log only) and the turn detector (compass heading
// against dynamics, magnetic disturbance, gyroscope rate and the GPS course).
#ifndef TPHAL_GPSHALSENSORSPROC_H
#define TPHAL_GPSHALSENSORSPROC_H

#include <atomic>
#include <cstdint>

#include "GpsHalSensors.h"

// Appends a record with one state sample (kinds 17..19) or with float samples.
void GpsHalSensAddState(GpsHalSensRecList* list, int32_t kind, int32_t state);
TpExtSensorData* GpsHalSensAddRecord(GpsHalSensRecList* list, int32_t kind);
void GpsHalSensAddFloat(TpExtSensorData* record, float value);

// Sensor log lines: Log goes to the platform log and, with SensorsLog, to the sensor file;
// FileLog only to the sensor file.
void GpsHalSensLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void GpsHalSensFileLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The console's error stream with the local time in front.
void GpsHalSensConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));

class GpsHalMotionMode {
public:
    static constexpr int kMaxBins = 16;
    void AddAccel(uint32_t t, float x, float y, float z);
    int Fill(GpsHalSensRecList* list);
    void Compute();
    // The speed of the latest fix (from the reactor thread): a valid speed above 20 knots
    // turns rest into motion.
    void SetPositionContext(bool speedValid, double speedKnots)
    {
        ctxFast_.store(speedValid && speedKnots > 20.0);
    }

    int completeBins() const { return nBins_; }
    uint16_t binStart(int i) const { return bins_[i].start; }
    int result() const { return result_; }
    bool aligned() const { return aligned_; }
    uint16_t longCount() const { return longN_; }

private:
    struct Bin {
        float mean[3];
        uint16_t start;
    };
    void CloseBin();
    void ResetLong();
    static bool OrientationOk(const double g[3]);

    double sum_[3] = {};
    int count_ = 0;
    uint32_t binNumber_ = 0;
    bool hasFirst_ = false;
    uint32_t firstTime_ = 0;
    Bin bins_[kMaxBins] = {};
    int nBins_ = 0;
    double shortMean_[3] = {};
    double shortVar_[3] = {};
    uint16_t longN_ = 0;
    double longMean_[3] = {};
    double longVar_[3] = {};
    int16_t result_ = 0;
    bool aligned_ = false;
    int computesWithoutBins_ = 0;
    int fillsWithoutBins_ = 0;
    int16_t lastReported_ = 0;
    std::atomic<bool> ctxFast_{false};
};

class GpsHalRawCollector {
public:
    static constexpr int kMax = 500;
    static constexpr int kOut = 16;
    struct Sample {
        float v[3];
        uint32_t word;
    };
    void Reset();
    void AddAccel(const Sample& s);
    void AddGyro(const Sample& s);
    void Decimate();
    int AccelCount() const { return nAcc_; }
    int GyroCount() const { return nGyr_; }
    float AccelValue(int i, int axis) const { return acc_[i].v[axis]; }
    float GyroValue(int i, int axis) const { return gyr_[i].v[axis]; }
    int FillAccel(GpsHalSensRecList* list) const;
    int FillGyro(GpsHalSensRecList* list) const;

private:
    static int DecimateArray(Sample* a, int n, bool mean);
    Sample acc_[kMax] = {};
    Sample gyr_[kMax] = {};
    int nAcc_ = 0;
    int nGyr_ = 0;
};

class GpsHalStepDetector {
public:
    void AddAccel(uint32_t t, float x, float y, float z);
    void AddMag(uint32_t t, float x, float y, float z);
    int Fill(GpsHalSensRecList*) { return 0; }
    void Compute() { }
};

class GpsHalTurnDetector {
public:
    static constexpr int kMaxBins = 16;
    enum Result : int32_t { kUnknown = 0, kNoTurn = 1, kTurn = 2 };
    explicit GpsHalTurnDetector(const GpsHalSensorsConfig& config);

    void AddAzimuth(uint32_t t, float azimuth);
    void AddAccel(uint32_t t, float x, float y, float z);
    void AddMag(uint32_t t, float x, float y, float z);
    void AddGyro(uint32_t t, float x, float y, float z);
    void SetSwapped(bool swapped) { swapped_ = swapped; }
    int Fill(GpsHalSensRecList* list);
    void Compute();
    void SetNoMotion(bool noMotion) { noMotion_ = noMotion; }
    // Copies the fix fields; the caller holds the collector's mutex.
    void SetFix(const GpsHalSensFix& fix) { fix_ = fix; }

    // Inspection.
    int window() const { return n_; }
    double spreadLimit() const { return spreadLimit_; }
    double tMin() const { return tMin_; }
    double tMax() const { return tMax_; }
    int noTurnDelay() const { return noTurnDelay_; }
    double dynamicsLimit() const { return dynLimit_; }
    double heading() const { return h_; }
    double lag() const { return d_; }
    double spread() const { return s_; }
    int reason() const { return reason_; }
    int lastReported() const { return lastReported_; }
    bool magValidated() const { return magValidated_; }
    int completeBins() const { return nBins_; }

private:
    int DecideBinRate();
    int DecideHeadingLag();
    void CloseBin();
    void ResetBins();
    void ReadFix(GpsHalSensFix* fix) const;

    const GpsHalSensorsConfig& cfg_;
    int n_;
    double spreadLimit_;
    double tMin_;
    double tMax_;
    int noTurnDelay_;
    int accelCount_;
    double dynLimit_;
    int gravityWindow_;

    double h_ = 0.0, d_ = 0.0, s_ = 0.0;
    int k1_ = 0, k2_ = 0, k3_ = 0;
    double binSum_ = 0.0;
    int binCount_ = 0;
    bool hasFirstTime_ = false;
    uint32_t firstTime_ = 0;
    uint32_t binNumber_ = 0;
    struct Bin {
        double mean;
        uint32_t start;
    };
    Bin bins_[kMaxBins] = {};
    int nBins_ = 0;
    double firstAzimuth_ = 0.0;
    uint32_t lastTime_ = 0;
    double prevLastMean_ = 0.0;
    uint32_t prevLastTime_ = 0;
    bool data_ = false;

    float acc_[3] = {};
    bool hasAcc_ = false;
    uint32_t accTime_ = 0;
    double gravity_ = 9.80665;
    double dynMean_ = 0.0;
    int dynN_ = 0;

    double magLast_ = 0.0;
    double magSmooth_ = 0.0;
    bool magStarted_ = false;
    double magDev_ = 0.0;
    bool magData_ = false;

    double gyroLast_ = 0.0;
    double gyroMean_ = 0.0;
    double gyroDev_ = 0.0;
    int gyroCount_ = 0;
    int gyroPrevCount_ = 100;
    bool gyroPresent_ = false;

    bool swapped_ = false;
    bool noMotion_ = false;
    GpsHalSensFix fix_;

    double refHeading_ = 0.0;
    double cumLag_ = 0.0;
    bool prevNoMotion_ = false;
    bool bigLag_ = false;
    bool turnSeen_ = false;
    int movingCycles_ = 0;
    bool gpsFixLatch_ = false;
    bool courseStarted_ = false;
    double prevCourse_ = 0.0;
    double prevHeading_ = 0.0;
    double accCourse_ = 0.0;
    double accHeading_ = 0.0;
    bool magValidated_ = false;
    int lastReported_ = 0;
    int reason_ = 0;
    int prevBinRate_ = 0;
    double rememberedA_ = 0.0;
};

// The processors the manager thread runs (created on first use).
GpsHalMotionMode& GpsHalSensMotionMode();
GpsHalRawCollector& GpsHalSensRaw();
GpsHalStepDetector& GpsHalSensStep();
GpsHalTurnDetector& GpsHalSensTurn();

#endif
