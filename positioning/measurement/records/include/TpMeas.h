// The measurement set the measurement engine hands to the position engine each epoch: the
// chip millisecond of the set, its header and up to 24 satellite records, the used ones first,
// the list ended by the first record of satellite id 4095. The position engine keeps the sets
// it is given by value (current, previous, hold-over); a set's record pointer always points at
// the set's own array.
#pragma once

#include <cstdint>

#include "TpMePeRecords.h"
#include "TpUtlSet.h"

class TpUtlSlogOutput;

// Satellite id of an unused record; the first one ends the list of a measurement set.
constexpr uint16_t TP_MEAS_SV_END = 4095;

// Status flag bits of a satellite record (bit numbers in its flag set A).
enum : uint32_t {
    TP_MEAS_CL = 1, // code peak valid: the measurement is usable
    TP_MEAS_SL = 2,
    TP_MEAS_BL = 3,
    TP_MEAS_FL = 4,
    TP_MEAS_STL = 5,
    TP_MEAS_CSP = 6,
    TP_MEAS_EP = 8,
    TP_MEAS_SS = 9,
    TP_MEAS_DLY = 10,
    TP_MEAS_XCOR = 11,
    TP_MEAS_ADR = 12,
    TP_MEAS_CHAN_TABLE = 13, // record taken from the channel table
};

// Defaults of the error fields of an empty record.
constexpr double TP_MEAS_RST_BIAS_ERR_NONE = 604800.0;         // one week, seconds
constexpr double TP_MEAS_CPH_ERR_NONE = 3.4028234663852886e38; // largest float, metres
constexpr double TP_MEAS_DOP_ERR_NONE = 0.0001;                // seconds per second

// One satellite's measurement. The field order and widths are those of the record the two
// engines share; the names say what the measurement engine puts in them.
struct TpMeasSv {
    uint16_t svId = TP_MEAS_SV_END; // 1..32 GPS, 33..51 SBAS, 52..65 GLONASS, 66..70 QZSS
    int16_t channel = -1;
    TpUtlSet flags;          // set A: TP_MEAS_*
    uint32_t refWord = 0;    // reference word (the position engine's multipath indicator 0..3)
    uint32_t epochCount = 0; // EP, ms
    uint32_t epochCount2 = 0;
    float ss = 0.0f;         // SS: signal strength, dBm
    double rstBias = 0.0;    // time of week (GPS, QZSS) or of day (GLONASS), seconds
    uint32_t holderWord = 0; // belongs to whoever holds the record: a copy leaves it
    double range = 0.0;      // position engine's range and its rate, propagated by its hold-over
    double rangeRate = 0.0;
    double rstBiasErr = TP_MEAS_RST_BIAS_ERR_NONE; // code-peak uncertainty, seconds
    double cph = 0.0;                              // CPH: carrier phase, metres
    double cphErr = TP_MEAS_CPH_ERR_NONE;
    double dop = 0.0; // DOP: Doppler, seconds per second (fraction of the carrier)
    double dopErr = TP_MEAS_DOP_ERR_NONE;
    int32_t propagationMs = 0;
    TpUtlSet flagsB;
    uint8_t tag = 0;
    // Written back by the position engine's sub-millisecond smoother before its measurement
    // requests see the set: the smoothing count, the smoothed fractional millisecond of the
    // received time (0 <= value < 1) and the received time it was last updated with (ms).
    int32_t smoothCount = 0;
    double subMs = 0.0;
    double subMsTimeMs = 0.0;

    [[nodiscard]] bool IsUsable() const { return flags.IsSet(TP_MEAS_CL); }
    // Both flag sets cleared, every field to its default, the given id.
    void Init(uint16_t id);
    // Flag sets made anew (three inline words), then Init(4095).
    void Reset();
    // Every field but the holder's word.
    void Assign(const TpMeasSv& other);
};

// Header word positions of a measurement set.
enum : int {
    TP_MEAS_HDR_SLEEP = 0, // sleep count
    TP_MEAS_HDR_RUN = 1,   // run count
    TP_MEAS_HDR_MEAS = 2,  // measurement count
    TP_MEAS_HDR_KIND = 3,  // constellation code of the set (0: no position-engine step)
    TP_MEAS_HDR_POWER = 4, // chip power state: 12, 13 full power; 14, 15 power save
};

// Constellation code of the measurement engine's sets: the position engine takes a count of
// usable satellites from the code (1..9 themselves, 10 up to 32), so the chip's sets carry 10
// and every usable record of a set (24 at most) counts.
constexpr uint8_t TP_MEAS_KIND_ALL_SVS = 10;

// One measurement set.
struct TpMeas {
    static constexpr int kMaxSv = 24;

    uint32_t timeLms = 0; // chip milliseconds; 0 until a set has been made
    TpMeasHeader header;
    TpMeasSv sv[kMaxSv];
    TpMeasSv* list = sv; // always this set's own array

    TpMeas();
    TpMeas(const TpMeas& other) : TpMeas() { Assign(other); }
    TpMeas& operator=(const TpMeas& other)
    {
        Assign(other);
        return *this;
    }

    // Time 0 and every record empty; the header is kept.
    void Clear();
    // Construction again, then Clear.
    void Reinit();
    void Assign(const TpMeas& other);
    // Compact record type 13, sub-type 6, to the output object (or the engine log) when compact
    // records are wanted.
    void Log(TpUtlSlogOutput* output = nullptr) const;

    // Number of records before the first unused one (at most 24).
    [[nodiscard]] int Count() const
    {
        int n = 0;
        while (n < kMaxSv && sv[n].svId != TP_MEAS_SV_END)
            ++n;
        return n;
    }
    int16_t Header(int index) const { return header.field[index]; }
    void SetHeader(int index, int16_t value) { header.field[index] = value; }
    uint8_t Constellation() const { return static_cast<uint8_t>(header.field[TP_MEAS_HDR_KIND]); }
    void SetConstellation(uint8_t code) { header.field[TP_MEAS_HDR_KIND] = code; }
};
