// The factory-test handler: a receiver test on one GPS and one GLONASS test satellite (either may
// be absent).
#include "TpPeRqHdlrFactTest.h"

#include <cstring>
#include <initializer_list>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeNmeaGen.h"

namespace {

constexpr double kPowerOffsetDb = 4.0;      // measured power is reported 4 dB lower
constexpr double kThermalNoiseDbm = -174.0; // C/N0 = power - noise density
// Strict upper limit for a measurement's dopErr; at or above it, the frequency is marked invalid
// and the state is not raised to 2.
constexpr double kGoodFrequencyUnc = 1.5e-8;
constexpr uint32_t kFirstSignalBit = TP_MEAS_CL;
constexpr uint32_t kDataBit = TP_MEAS_EP;
constexpr int kNmeaLog = TpLogLevel(TP_LOG_FAC_NMEA, TP_LOG_ERR); // 11

} // namespace

// Derives constellation and number from the internal id, so these fields must change together
// through this method. An id outside the four ranges, such as 255 for an absent satellite, gives 5
// and 255.
void TpPeFactTestReport::SetSatellite(uint16_t svId)
{
    satellite = svId;
    if (svId >= 1 && svId <= 32) {
        constellation = 0;
        number = svId;
    } else if (svId >= 33 && svId <= 51) {
        constellation = 1;
        // Maps 33 to 51 onto the SBAS numbers 120 to 138.
        number = static_cast<uint16_t>(svId + 87);
    } else if (svId >= 52 && svId <= 65) {
        constellation = 2;
        // Gives the GLONASS channel, -7 for id 52 up to 6 for id 65, with 0 at id 59. It is stored
        // in an unsigned field, so -7 is kept as 65529 and has to be read back as a signed 16-bit
        // value.
        number = static_cast<uint16_t>(static_cast<int16_t>(svId) - 59);
    } else if (svId >= 66 && svId <= 70) {
        constellation = 3;
        number = static_cast<uint16_t>(svId + 127);
    } else {
        constellation = 5;
        number = 255;
    }
}

void TpPeFactTestReport::CopyFrom(const TpPeFactTestReport& other)
{
    *this = other;
    SetSatellite(other.satellite);
}

// State 0, set by a sweep result, is final here. State 5 gives way to any state, even a lower one,
// and otherwise the state only climbs: from 5, raising to 1 gives 1, then 2 gives 2, and another 1
// changes nothing.
void TpPeFactTestReport::RaiseState(int32_t state)
{
    if (itemState == 0)
        return;
    if (itemState == 5 || state > itemState)
        itemState = state;
}

// An absent satellite counts as complete, so it cannot hold up the other band. For wanted values 1
// to 4 the state must itself lie in 1 to 4: state 5 does not satisfy a wanted 2, although it is
// larger. Wanted 0 needs a sweep result, and wanted 5 is never met by a present satellite.
bool TpPeFactTestReport::IsComplete(int32_t wanted) const
{
    if (satellite == 255)
        return true;
    if (wanted >= 1 && wanted <= 4)
        return itemState >= 1 && itemState <= 4 && itemState >= wanted;
    if (wanted == 0)
        return itemState == 0;
    return wanted > 5;
}

TpPeRqHdlrFactTest::TpPeRqHdlrFactTest(
    TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed, double referenceValue)
    : TpPeRqHdlr(request, nowLms, id, chipTimeElapsed),
      gps_(static_cast<uint16_t>(request->GetTestSat())),
      gpsPrevious_(gps_.satellite),
      glonass_(static_cast<uint16_t>(request->GetTestGlnsSat())),
      glonassPrevious_(glonass_.satellite),
      reference_(referenceValue)
{ }

// Stores the values in the bands instead of reporting them at once, as the base does; they go out
// with the next reports built from those bands.
void TpPeRqHdlrFactTest::SetCntinMeas(int32_t status, double offsetPpb, double /*uncertaintyPpb*/)
{
    if (terminated_ != 0)
        return;
    for (TpPeFactTestReport* r : {&gps_, &glonass_}) {
        if (r->satellite == 255)
            continue;
        r->cntinStatus = status;
        r->cntinOk = status == 1 ? 1 : 0;
        r->cntinOffset = offsetPpb;
    }
}

// Updates one band from the current measurement and always reports it, with or without a signal.
// The averaged flag is cleared first, so it marks only the measurement that closes a window.
void TpPeRqHdlrFactTest::MeasureBand(TpPeMsmtMgr& msmt, TpPeFactTestReport* r)
{
    r->averaged = 0;
    const TpMeasSv* m = nullptr;
    if (msmt.GetMeasuredSet().IsSet(r->satellite))
        m = msmt.GetMeas(r->satellite, false);
    const uint32_t timeLms = msmt.GetTimeLms();
    if (m != nullptr && m->flags.IsSet(kFirstSignalBit)) {
        if (m->flags.Any())
            r->signalSeen = 1;
        r->firstPower = m->ss - kPowerOffsetDb;
        r->reference = reference_;
        r->measured = 1;
        const int32_t before = r->itemState;
        r->RaiseState(1);
        if (r->itemState != before)
            r->averagePower = r->firstPower;
        // The averaging window: test option seconds less 1.1 s of measurements.
        if (r->averagingCount == 0) {
            const int32_t option = request_->GetAveragingInterval();
            // With an option of 10 the window ends 8900 ms after its first measurement. With 1 the
            // end lies 100 ms in the past, so the first measurement closes the window and is its
            // own average.
            r->windowEndLms = timeLms + static_cast<uint32_t>(option * 1000 - 1100);
            r->averagePower = 0.0;
        }
        // Until the window closes this field holds the running sum, not an average; only averaged
        // set to 1 marks it as the mean of the dB values. The count then returns to 0, so the next
        // measurement opens a new window.
        r->averagePower += r->firstPower;
        ++r->averagingCount;
        // The signed difference keeps the comparison right when the millisecond counter wraps.
        if (static_cast<int32_t>(timeLms - r->windowEndLms) > 0) {
            r->averagePower /= r->averagingCount;
            r->averagingCount = 0;
            r->averaged = 1;
        }
        // In dB, subtracting the noise density gives the ratio: a strength of -126 dBm becomes
        // -130 after the offset, and -130 + 174 gives 44 dB-Hz.
        r->firstCn0 = r->firstPower - kThermalNoiseDbm;
        r->averageCn0 = r->averagePower - kThermalNoiseDbm;
        if (m->dopErr < kGoodFrequencyUnc) {
            r->RaiseState(2);
            r->frequencyValid = 1;
            r->frequencyOffset = -m->dop;
            r->frequencyUncertainty = m->dopErr;
        } else {
            r->frequencyValid = 0;
        }
        if (m->flags.IsSet(kDataBit))
            r->dataBitSeen = 1;
    } else {
        r->measured = 0;
        r->frequencyValid = 0;
        r->averaged = 0;
        // Losses count only after the signal has been seen once, so the wait for the first signal
        // is not counted.
        if (r->signalSeen != 0)
            ++r->lostCount;
    }
    request_->ReportFactoryTest(r);
}

void TpPeRqHdlrFactTest::SetMsmt(TpPeMsmtMgr& msmt)
{
    if (terminated_ != 0)
        return;
    for (TpPeFactTestReport* r : {&gps_, &glonass_}) {
        if (r->satellite != 255)
            MeasureBand(msmt, r);
    }
}

// One band's report as the FTS sentence: a CW point after a sweep result, else the satellite's
// powers (the first and, once its window closed, the average; each also with the settings'
// reference value added), frequency, CNTIN and bit-error values.
void TpPeRqHdlrFactTest::SendFts(const TpPeFactTestReport& r)
{
    TpPeFtsReport fts;
    fts.svId = r.satellite;
    if (r.itemState == 0) {
        fts.kind = TpPeFtsReport::kContinuousWave;
        fts.validCount = static_cast<uint32_t>(r.cwValue16);
        fts.power = r.cwDouble;
        float offset = 0.0f;
        float rate = 0.0f;
        // These words hold float bit patterns stored by SetFactTestResult, so they are copied
        // bytewise; an ordinary conversion would read the patterns as integers.
        std::memcpy(&offset, &r.cwValues[1], sizeof offset);
        std::memcpy(&rate, &r.cwValues[2], sizeof rate);
        fts.freqOffset = offset;
        fts.freqOffsetRate = rate;
    } else {
        fts.hasSignal = r.measured != 0;
        fts.selector1 = 0;
        fts.selector2 = 1;
        fts.usableCount = r.averagingCount;
        fts.twoValues = r.averaged != 0;
        fts.level = r.reference;
        fts.power1 = r.firstPower;
        fts.power2 = r.averagePower;
        fts.cn0First = r.firstCn0;
        fts.cn0Second = r.averageCn0;
        fts.hasDoppler = r.frequencyValid != 0;
        fts.doppler1 = r.frequencyOffset;
        fts.doppler2 = r.frequencyUncertainty;
        fts.hasOffset = r.cntinOk != 0;
        // The report keeps the CNTIN offset in ppb as the engine hands it over; the sentence
        // prints the fraction in parts per million.
        fts.offset = r.cntinOffset * 1e-9;
        fts.statusCode = r.cntinStatus;
        if (r.bitErrorValid != 0) {
            fts.errorCount = static_cast<int32_t>(r.bitErrors);
            fts.bitCount = static_cast<int32_t>(r.bits);
        }
        fts.value8 = r.status8;
        fts.valueF = static_cast<float>(r.statusDouble);
        fts.count32 = r.lostCount;
    }
    char text[TpPeNmeaGen::kBurstBufferSize];
    TpPeNmeaGen::BuildFts(fts, text, sizeof text);
    SendSentence(text, kNmeaLog);
}

// Passes every sentence on without the base's GSV gate, and hangs the handler's own on two of
// them: FTS after GGA, FIX after RMC. After termination nothing passes, the ID sentence included.
bool TpPeRqHdlrFactTest::OutputNmea(
    uint32_t kind, const TpPe_FixStatus& /*fix*/, const char* text, uint16_t length)
{
    if (terminated_ != 0)
        return false;
    SendIdOnce();
    request_->ReportNmea(text, length);
    struct Band {
        TpPeFactTestReport* current;
        TpPeFactTestReport* previous;
    };
    const Band bands[2] = {{&gps_, &gpsPrevious_}, {&glonass_, &glonassPrevious_}};
    if (kind == TP_NMEA_GGA) {
        for (const Band& b : bands) {
            TpPeFactTestReport& r = *b.current;
            if (r.satellite == 255)
                continue;
            if (r.measured != 0)
                r.reportPrevious = 1;
            r.mode = request_->GetTestMode();
            // A band not yet seen, or measured now, sends its current report. One that was seen
            // but is not measured now sends the copy taken after the preceding sentence.
            SendFts(r.reportPrevious == 0 || r.measured != 0 ? r : *b.previous);
        }
    } else if (kind == TP_NMEA_RMC) {
        const int32_t items = request_->GetTestItems();
        for (const Band& b : bands) {
            // The mode is filled in at GGA, so this test relies on a GGA having come first. A
            // time-out lets the band through whatever its mode. The break below limits the output
            // to one FIX sentence for both bands.
            if (b.current->satellite == 255 || (b.current->mode != items && timedOut_ == 0))
                continue;
            char sentence[TpPeNmeaGen::kBurstBufferSize];
            TpPeNmeaGen::BuildFix(TpLog::GetTimeMs() - start_, sentence, sizeof sentence);
            SendSentence(sentence, kNmeaLog);
            break;
        }
    }
    // Refreshed after each accepted sentence, and only once the FTS step above has read the old
    // copies.
    gpsPrevious_.CopyFrom(gps_);
    glonassPrevious_.CopyFrom(glonass_);
    return true;
}

// Decides when the test is over. Besides both bands being complete, the GPS data bit must have
// been seen unless item 1 is wanted; a time-out or termination ends the test regardless.
void TpPeRqHdlrFactTest::Cleanup()
{
    const int32_t items = request_->GetTestItems();
    TP_LOG(6,
        "TpPeRqHdlrFactTest::Cleanup() mode %d  Timeout %d  Terminated %d   Complete %d  (Item %d "
        "< Cur GPS:GNS %d:%d) %hd:%hd",
        static_cast<int>(request_->GetTestMode()), timedOut_, terminated_, complete_,
        static_cast<int>(items), static_cast<int>(gps_.itemState),
        static_cast<int>(glonass_.itemState), static_cast<short>(gps_.satellite),
        static_cast<short>(glonass_.satellite));
    gps_.items = items;
    if (request_->GetTestMode() == 0 && gps_.IsComplete(items) && glonass_.IsComplete(items)
        && (gps_.dataBitSeen != 0 || items == 1)) {
        complete_ = 1;
    }
    TP_LOG(6, " = Complete %d \n", complete_);
    if (timedOut_ != 0 || terminated_ != 0)
        complete_ = 1;
    if (complete_ != 0 && done_ == 0) {
        done_ = 1;
        // FIN travels through the request, so it has to precede the release.
        ReportFin();
        request_->ReportRelease();
    }
}

namespace {
// Splits the bit pattern into two words, low half first: 1.0 gives 0 and then 0x3FF00000.
// GetDouble relies on the same order.
void PutDouble(double v, int32_t* out)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    out[0] = static_cast<int32_t>(static_cast<uint32_t>(bits));
    out[1] = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
}
double GetDouble(const int32_t* in)
{
    // Each word becomes unsigned before it is widened; otherwise a negative low word would fill
    // the upper half with ones.
    const uint64_t bits
        = static_cast<uint32_t>(in[0]) | static_cast<uint64_t>(static_cast<uint32_t>(in[1])) << 32;
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
uint32_t FloatBits(double v)
{
    const float f = static_cast<float>(v);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
} // namespace

// Fixes the layout that Unpack reads: two plain words, three doubles of two words each, the band
// selector in word 8 and a zero in word 9.
void TpPeCwResult::Pack(int32_t* out) const
{
    out[0] = valid;
    out[1] = kind;
    PutDouble(level, out + 2);
    PutDouble(freqOffset, out + 4);
    PutDouble(freqRate, out + 6);
    out[8] = gps;
    out[9] = 0;
}

// Returns false for a null or short array and leaves the object as it was, so a caller must not
// use the fields then.
bool TpPeCwResult::Unpack(const int32_t* values, int count)
{
    if (values == nullptr || count < kValues)
        return false;
    valid = values[0];
    kind = values[1];
    level = GetDouble(values + 2);
    freqOffset = GetDouble(values + 4);
    freqRate = GetDouble(values + 6);
    gps = values[8];
    return true;
}

// Takes a sweep result into the band that the selector names. State 0 then holds against later
// measurements and makes SendFts choose its continuous-wave form. A result of kind 0 sends an SPA
// sentence, while any other kind sets complete_, so the next Cleanup ends the test.
void TpPeRqHdlrFactTest::SetFactTestResult(const int32_t* values, int count)
{
    TpPeCwResult cw;
    if (!cw.Unpack(values, count))
        return;
    TpPeFactTestReport* r = cw.gps != 0 ? &gps_ : &glonass_;
    r->cwValue16 = static_cast<int16_t>(cw.valid);
    r->cwValues[0] = static_cast<uint32_t>(cw.kind);
    // Narrowed to float and kept as raw bits, because the report holds these values in integer
    // words.
    r->cwValues[1] = FloatBits(cw.freqOffset);
    r->cwValues[2] = FloatBits(cw.freqRate);
    r->cwValues[3] = static_cast<uint32_t>(cw.gps);
    r->cwDouble = cw.level;
    r->itemState = 0;
    if (cw.kind == 0) {
        TpPeSpaReport spa;
        // Without a test satellite the band's own carrier (GLONASS channel 0).
        spa.svId = r->satellite != 255 ? r->satellite : (cw.gps != 0 ? 1 : 59);
        spa.powerDbm = cw.level;
        spa.freqOffset = cw.freqOffset;
        char text[TpPeNmeaGen::kBurstBufferSize];
        TpPeNmeaGen::BuildSpa(spa, text, sizeof text);
        SendSentence(text, 11);
    } else {
        complete_ = 1;
    }
    request_->ReportFactoryTest(r);
}
