// The engine's NMEA output: the standard sentences GGA, GSV, GSA and RMC, the proprietary
// $PTPOR sentences, the time text a burst shares, the checksum, the satellite numbering and
// the order of one fix burst. The generator only formats; handlers forward the sentences.
#pragma once

#include <cstdint>

#include "TpPeChipStatus.h"
#include "TpPe_FixStatus.h"

class TpRequest;
class TpSettings;

// The time text (hhmmss.ss) of the fix being reported, shared by the whole engine; valid only
// during the pass that wrote it.
extern char g_TpPeNmeaTimeText[32];

// Sentence type codes (and selector bits).
enum : uint32_t {
    TP_NMEA_PROPRIETARY = 0,
    TP_NMEA_GGA = 1,
    TP_NMEA_GSV = 2,
    TP_NMEA_GSA = 4,
    TP_NMEA_RMC = 8,
};

// Factory-test reports printed by SPA and FTS.
struct TpPeSpaReport {
    uint16_t svId = 0;
    double powerDbm = 0.0;
    double freqOffset = 0.0; // fraction of the carrier
};

struct TpPeFtsReport {
    enum Kind : int32_t { kSatellite = 0, kContinuousWave = 1 };
    int32_t kind = kSatellite;
    uint16_t svId = 0;
    // Continuous-wave form.
    uint32_t validCount = 0;
    double power = 0.0;
    double freqOffset = 0.0;
    double freqOffsetRate = 0.0;
    // Satellite form.
    bool hasSignal = false;
    uint32_t selector1 = 0;
    uint32_t selector2 = 0;
    uint32_t usableCount = 0;
    bool twoValues = false;
    double level = 0.0;
    double power1 = 0.0;
    double power2 = 0.0;
    double cn0First = 0.0;
    double cn0Second = 0.0;
    bool hasDoppler = false;
    double doppler1 = 0.0; // printed x 1e9
    double doppler2 = 0.0;
    bool hasOffset = false;
    double offset = 0.0;     // printed x 1e6
    int32_t statusCode = -1; // 0..4 "NU" "OK" "NI" "UD" "UC"
    bool hasDrift = false;
    double drift = 0.0; // printed x 1e9
    int32_t errorCount = 0;
    int32_t bitCount = 0;
    uint8_t value8 = 0;
    float valueF = 0.0f;
    uint32_t count32 = 0;
};

// Frequency-scan parameters printed by NEW for a scan-mode factory test.
struct TpPeFreqScan {
    int32_t first = 0;
    int32_t last = 0;
    int32_t step = 0;
    int32_t dwellUs = 0;
    int32_t band = 0;
};

// What a burst is given besides the fix status.
struct TpPeBurstInput {
    const TpPeChipStatus* chipStatus = nullptr; // SIO, PFM, SVD; null = no platform status
    bool wantPfm = false;                       // the caller asks for PFM
    bool svdEnabled = false;                    // output-option bit 2 of the settings
};

// Receives each sentence of a burst (type code, text, length); answers whether it took it.
using TpPeNmeaOutput = bool (*)(void* context, uint32_t type, const char* text, uint16_t length);

class TpPeNmeaGen {
public:
    static constexpr uint32_t kBurstBufferSize = 256;

    explicit TpPeNmeaGen(const TpSettings* settings);

    void Reset();
    static void FormatUtcTime(const TpPe_FixStatus& fix);
    // Writes the next standard sentence (possibly empty) and returns its type, 0 for none.
    uint32_t NextStandardSentence(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    [[nodiscard]] bool IsPassFinished() const { return passFinished_; }

    static void BuildGga(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    static void BuildRmc(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    // True when the series is complete.
    [[nodiscard]] bool BuildGsa(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    [[nodiscard]] bool BuildGsv(const TpPe_FixStatus& fix, char* buffer, uint32_t size);

    // Appends "*HH\r\n" to a "$"-sentence; returns 5.
    static int AppendChecksum(char* sentence);
    [[nodiscard]] static int NmeaSvNumber(int kind, int number);

    // Proprietary sentences.
    static void BuildSta(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    static void BuildSat(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    static void BuildSio(const TpPeChipStatus& chip, char* buffer, uint32_t size);
    static void BuildSvu(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    // Leaves the buffer empty when the least-squares state is negative.
    static void BuildLsq(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    static void BuildPfm(const TpPeChipStatus& chip, char* buffer, uint32_t size);
    static void BuildSvd(const TpPeSvDetailTable& table, char* buffer, uint32_t size);
    static void BuildPps(const TpPe_FixStatus& fix, char* buffer, uint32_t size);
    static void BuildRid(char* buffer, uint32_t size);
    // Type 8 prints the frequency-scan form when a scan is given, else the factory-test form.
    static void BuildNew(const TpRequest& request, uint16_t requestId, const TpPeFreqScan* scan,
        char* buffer, uint32_t size);
    static void BuildFin(int32_t completion, uint16_t requestId, uint32_t attempts,
        uint32_t successes, char* buffer, uint32_t size);
    static void BuildFix(uint32_t timeMs, char* buffer, uint32_t size);
    static void BuildSpa(const TpPeSpaReport& report, char* buffer, uint32_t size);
    static void BuildFts(const TpPeFtsReport& report, char* buffer, uint32_t size);

    // One NMEA pass for one request's fix: GGA, STA, SAT, [SIO], SVU, [LSQ], [PFM], [SVD], PPS,
    // GSV..., GSA..., RMC, each handed to the output (proprietary ones with type 0). Returns
    // the number of sentences handed over. Each accepted sentence is logged with the NMEA log
    // code as "TP_NMEA[<request id>][<sentence>".
    int RunBurst(const TpPe_FixStatus& fix, const TpPeBurstInput& input, int requestId,
        TpPeNmeaOutput output, void* context);

private:
    [[nodiscard]] bool IsInUse(uint16_t svId) const;

    const TpSettings* settings_;
    uint32_t selector_ = TP_NMEA_GGA;
    int32_t gsvIndex_ = 0;
    uint32_t glonassInView_ = 0;
    uint32_t gpsInView_ = 0;
    uint32_t qzssInView_ = 0;
    uint32_t gsaGroup_ = 0;
    bool passFinished_ = false;
};
