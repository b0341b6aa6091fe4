// Request handler base: the life every handler shares (ticks, time-out and duration, the
// proprietary NEW, ID, FIN and FIX sentences, the GSV rate) and the generic handler of the
// request types served elsewhere in the engine.
#include "TpPeRqHdlr.h"

#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpMeAidRecords.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeNmeaGen.h"
#include "TpPeTimeManager.h"
#include "TpReqSmLinks.h"
#include "TpUtlSlogCodec.h"

namespace {
constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
constexpr int kNmeaNew = TpLogLevel(TP_LOG_FAC_NMEA, TP_LOG_ERR);  // 11
constexpr int kNmeaFin = TpLogLevel(TP_LOG_FAC_NMEA, TP_LOG_INFO); // 14
constexpr uint32_t kSentenceSize = TpPeNmeaGen::kBurstBufferSize;
constexpr uint32_t kRecordRequestStart = 47;
constexpr uint32_t kRecordRequestEnd = 51;

// Items of the GPS data query's answer: the begin and end items and one per mask bit.
constexpr uint32_t kGpsDataBegin = 0x0;
// Each value serves twice: as the bit tested in the request's data mask and as the item number
// given to ReportData. A mask of 0x5 therefore yields the begin item, the ephemeris group, the
// time group and the end item.
constexpr uint32_t kGpsDataEph = 0x1;
constexpr uint32_t kGpsDataAlm = 0x2;
constexpr uint32_t kGpsDataTime = 0x4;
constexpr uint32_t kGpsDataPos = 0x8;
constexpr uint32_t kGpsDataIono = 0x10;
constexpr uint32_t kGpsDataUtc = 0x20;
constexpr uint32_t kSbasDataAlm = 0x40;
constexpr uint32_t kGlonassDataAlm = 0x80;
constexpr uint32_t kQzssDataAlm = 0x100;
constexpr uint32_t kGpsDataEnd = 0x8000;
// Marks a time whose uncertainty is not known. DeliverGpsData must leave it untouched, or a reader
// would take an unknown time for a known one.
constexpr uint32_t kUnknownTime = 0xFFFFFFFFu;
constexpr uint32_t kMinTimeUncUs = 1000000;
} // namespace

// The NEW sentence leaves from inside the constructor, so the request must be non-null and ready
// to take reports before a handler is built on it. SendSentence needs id_ and request_, which the
// initializers have set by then.
TpPeRqHdlr::TpPeRqHdlr(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed)
    : request_(request),
      now_(nowLms),
      start_(request->GetStartTime()),
      id_(id),
      chipTimeElapsed_(chipTimeElapsed ? 1 : 0)
{
    char text[kSentenceSize];
    TpPeNmeaGen::BuildNew(*request, id, nullptr, text, sizeof text);
    SendSentence(text, kNmeaNew);
}

// Direct way out for the handler's own sentences. It skips OutputNmea, so neither the GSV gate nor
// the ID sentence is involved, and SendIdOnce can use it without calling itself again.
void TpPeRqHdlr::SendSentence(const char* text, int priority)
{
    TP_LOG(priority, "TP_NMEA[%d][%s", static_cast<int>(id_), text);
    request_->ReportNmea(text, static_cast<uint16_t>(std::strlen(text)));
}

// Called ahead of every sentence that passes through OutputNmea, so the ID sentence precedes the
// first of them. The flag keeps later calls silent.
void TpPeRqHdlr::SendIdOnce()
{
    if (idSent_ != 0)
        return;
    idSent_ = 1;
    char text[kSentenceSize];
    TpPeNmeaGen::BuildRid(text, sizeof text);
    SendSentence(text, kNmeaNew);
}

// A time-out of zero or less counts as none and is never near. The subtraction is signed 64-bit,
// so a request already past its time-out gives a negative remainder and counts as near. With 10 s,
// 8500 ms elapsed and 1000 ms extra, 1500 ms are left, which is near once margin_ is at least 500.
bool TpPeRqHdlr::IsTimeoutNear(int32_t timeoutS, uint32_t elapsedMs, uint32_t extraMs)
{
    if (timeoutS <= 0)
        return false;
    const int64_t left = static_cast<int64_t>(timeoutS) * 1000 - static_cast<int64_t>(elapsedMs);
    return left <= static_cast<int64_t>(extraMs) + margin_;
}

void TpPeRqHdlr::SetFixStatus(const TpPe_FixStatus& /*fix*/) { }

// The GGA of a fix decides whether the GSV sentences after it pass, so GGA must come before GSV
// within a fix. Returns false when the sentence was held back; the ID sentence may have gone out
// even then.
bool TpPeRqHdlr::OutputNmea(
    uint32_t kind, const TpPe_FixStatus& /*fix*/, const char* text, uint16_t length)
{
    SendIdOnce();
    if (kind == TP_NMEA_GSV) {
        if (gsvAllowed_ == 0)
            return false;
    } else if (kind == TP_NMEA_GGA) {
        // The fix whose first sentence finds the counter at 0 carries the satellites in view: with
        // rate 3 the first, fourth, seventh ... fix.
        gsvAllowed_ = gsvCounter_ == 0 ? 1 : 0;
        ++gsvCounter_;
        const int16_t rate = request_->GetGsvRate();
        // A rate of zero or less resets the counter at every GGA, so each fix carries its GSV
        // sentences. With rate 3 the counter runs 0, 1, 2 and returns to 0 on the third fix.
        if (rate <= 0 || gsvCounter_ >= static_cast<uint16_t>(rate))
            gsvCounter_ = 0;
    }
    request_->ReportNmea(text, length);
    return true;
}

void TpPeRqHdlr::SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb)
{
    if (terminated_ == 0)
        request_->ReportCntin(status, offsetPpb, uncertaintyPpb);
}

void TpPeRqHdlr::SetFactTestResult(const int32_t* /*values*/, int /*count*/) { }
void TpPeRqHdlr::SetMsmt(TpPeMsmtMgr& /*msmt*/) { }
void TpPeRqHdlr::SetFrameData(const TpPeSubFrame& /*frame*/) { }
void TpPeRqHdlr::SetRequiredAsst(const TpPeRqdAsst& /*need*/) { }
void TpPeRqHdlr::SetEngineStatus(const TpPeStatusRec& /*status*/) { }
void TpPeRqHdlr::SetSyncinEvent(int32_t /*status*/, double /*timeLms*/) { }
void TpPeRqHdlr::SetSyncinPulseTime(const TpGpsTime& /*time*/, int32_t /*direction*/) { }
void TpPeRqHdlr::SetMeasOption(uint8_t /*option*/) { }

// There are two clocks: the tick time given to the handler, or the request's own count. The
// unsigned subtraction survives a wrap of the tick counter: a start at 0xFFFFFFF0 and a tick at
// 0x10 give 32 ms.
uint32_t TpPeRqHdlr::GetReqElapsedTimeMs() const
{
    if (chipTimeElapsed_ != 0)
        return now_ - request_->GetStartTime();
    return request_->GetElapsedMs();
}

// Only raises flags; the handlers' Cleanup methods act on them. Neither flag is cleared here, so
// once a limit has passed it stays passed.
void TpPeRqHdlr::Tick(uint32_t nowLms)
{
    now_ = nowLms;
    const uint32_t elapsed = GetReqElapsedTimeMs();
    const int32_t timeout = request_->GetTimeout();
    // The limit trips within the last second before the time-out: for 10 s, 9000 ms does not trip
    // it but 9001 ms does. A time-out of 0 trips at the first tick and a negative one never does.
    // The 64-bit arithmetic keeps large time-outs from overflowing.
    if (timeout >= 0
        && static_cast<int64_t>(elapsed) + 1000 > static_cast<int64_t>(timeout) * 1000) {
        timedOut_ = 1;
    }
    // The duration compares as 32-bit unsigned: -1 (none) never passes.
    const uint32_t duration = static_cast<uint32_t>(request_->GetDuration());
    if (duration != 0xFFFFFFFFu
        && static_cast<uint64_t>(elapsed) + 1000 > static_cast<uint64_t>(duration) * 1000) {
        durationOver_ = 1;
    }
}

void TpPeRqHdlr::UpdateFix(const TpPe_FixStatus& fix, int /*flag*/) { fix_ = fix; }

// Points into the handler itself, so the next UpdateFix changes what the caller sees, and the
// pointer must not outlive the handler.
const TpPe_FixStatus* TpPeRqHdlr::GetReportFix() { return &fix_; }

// Only records the reason; ReportFin puts it into the FIN sentence, so this has to be called
// before that.
void TpPeRqHdlr::SetChipFailure() { reason_ = TP_RQHDLR_END_CHIP_FAILURE; }

// Sends FIN at most once, since the flag is set before the attempt. The sentence takes the
// OutputNmea path, so an ID sentence not yet sent goes first, and a handler whose OutputNmea
// refuses it leaves no log line. The proprietary kind does not disturb the GSV counter, and the
// default fix merely fills the parameter.
void TpPeRqHdlr::ReportFin()
{
    if (finSent_ != 0)
        return;
    finSent_ = 1;
    char text[kSentenceSize];
    TpPeNmeaGen::BuildFin(reason_, id_, finCount1_, finCount2_, text, sizeof text);
    const TpPe_FixStatus cleared;
    if (OutputNmea(TP_NMEA_PROPRIETARY, cleared, text, static_cast<uint16_t>(std::strlen(text)))) {
        TP_LOG(kNmeaFin, "TP_NMEA[%d][%s", static_cast<int>(id_), text);
    }
}

void TpPeRqHdlr::Terminate() { terminated_ = 1; }

void TpPeRqHdlr::Cleanup() { }

// Gives the time to the first fix, and after that the interval between fixes, because start_ moves
// to the measurement time of the fix just reported. A terminated handler reports nothing and keeps
// its start_.
void TpPeRqHdlr::ReportFixTime(const TpPe_FixStatus& fix, uint32_t validFixCount)
{
    if (terminated_ != 0)
        return;
    uint32_t timeMs;
    // Without chip time the first fix is timed by the host clock at the moment of reporting. Later
    // fixes use measurement times on both ends, as start_ then holds one.
    if (chipTimeElapsed_ != 0 || firstFixSent_ != 0) {
        timeMs = fix.measTimeLms - start_;
    } else {
        timeMs = TpLog::GetTimeMs() - start_;
    }
    char text[kSentenceSize];
    TpPeNmeaGen::BuildFix(timeMs, text, sizeof text);
    SendSentence(text, kNmeaNew);
    firstFixSent_ = 1;
    start_ = fix.measTimeLms;
    if (validFixCount == 0) {
        // Rounds to the nearest second: 35400 ms gives 35 and prints 00:35, while 35500 ms gives
        // 36. The mm:ss line is left out from one hour up; the GPS time line is logged either way.
        const uint32_t seconds = (timeMs + 500) / 1000;
        if (seconds < 3600)
            TP_LOG(kInfo, "\tTTFF=%02d:%02d\n", static_cast<int>(seconds / 60),
                static_cast<int>(seconds % 60));
        TP_LOG(kInfo, "TTFF @ <gps_time WeekNum=\"%hu\" TowMs=\"%lu\"/>\n", fix.gpsTime.week,
            static_cast<unsigned long>(fix.gpsTime.towMs));
    }
}

// Clears position, altitude, speed and course together with their valid flags, so no stale value
// stays behind a cleared flag. Everything else in the fix, its times included, is kept.
void TpPeRqHdlr::InvalidateFix(TpPe_FixStatus* fix)
{
    fix->positionValid = 0;
    fix->latitude = 0.0;
    fix->longitude = 0.0;
    fix->height = 0.0;
    fix->altitude = 0.0;
    fix->speedValid = 0;
    fix->speedKnots = 0.0;
    fix->courseValid = 0;
    fix->courseDeg = 0.0;
    fix->horizontalSpeed = 0.0;
}

// Picks a time-out in seconds and an accuracy from the dynamics state and the time already spent.
// When no row fits, the time-out becomes -1 and the accuracy keeps the caller's value, so the
// caller must test the time-out first.
void TpPeRqHdlr::SelectDamTimeout(
    int32_t dynamicsState, uint32_t elapsedMs, int32_t* timeoutS, int32_t* accuracyM)
{
    struct Row {
        int32_t stateA, stateB;
        uint32_t atLeastMs;
        int32_t timeout, accuracy;
    };
    // The first matching row wins, so the longer time of a state must stand above the shorter one.
    // State 0 at 100000 ms misses the 175000 row and takes 90 s and 200; with the rows swapped,
    // the 175 s row could never be reached.
    static constexpr Row kTable[] = {
        {0, 2, 175000, 175, 400},
        {0, 2, 90000, 90, 200},
        {3, 3, 15000, 15, 400},
        {3, 3, 4000, 4, 200},
        {1, 1, 15000, 15, 400},
        {1, 1, 12000, 12, 200},
    };
    for (const Row& row : kTable) {
        if ((dynamicsState == row.stateA || dynamicsState == row.stateB)
            && elapsedMs >= row.atLeastMs) {
            *timeoutS = row.timeout;
            *accuracyM = row.accuracy;
            return;
        }
    }
    *timeoutS = -1;
}

// The fields are written without names, so their order and widths are the record's layout and a
// reader has to follow the same sequence. Nothing is built when the log does not want the record.
void TpPeRqHdlr::LogRequestStart() const
{
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(kRecordRequestStart, 1);
    record.PutS32(request_->GetType());
    record.PutS32(request_->GetTimeout());
    record.PutS32(request_->GetAccuracy());
    record.PutU32(request_->GetPeriod());
    record.PutU32(request_->GetStartTime());
    record.PutU32(now_);
    record.PutU16(request_->GetAge());
    record.WriteRecord(nullptr);
}

void TpPeRqHdlr::LogRequestEnd() const
{
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(kRecordRequestEnd, 1);
    record.PutU16(id_);
    record.WriteRecord(nullptr);
}

// ---- generic handler ----------------------------------------------------------------------

TpPeRqHdlrGeneric::TpPeRqHdlrGeneric(TpRequest* request, uint32_t nowLms, uint16_t id,
    bool chipTimeElapsed, TpReqSmLinks* links, const TpPeTimeManager* timeMgr)
    : TpPeRqHdlr(request, nowLms, id, chipTimeElapsed), links_(links), timeMgr_(timeMgr)
{ }

// Other request types ignore the measurement here, unlike in the base, which passes it on for any
// type. Setting terminated_ both blocks a second answer and makes the next Cleanup release the
// request.
void TpPeRqHdlrGeneric::SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb)
{
    if (request_->GetType() != TP_REQ_QUERY_CNTIN || terminated_ != 0)
        return;
    request_->ReportCntin(status, offsetPpb, uncertaintyPpb);
    // A CNTIN query is answered once.
    terminated_ = 1;
}

// Answers once. The answered_ flag stops repeats and lets Cleanup release the request without
// marking it terminated.
void TpPeRqHdlrGeneric::SetRequiredAsst(const TpPeRqdAsst& need)
{
    if (request_->GetType() != TP_REQ_QUERY_RQD_ASST_DATA || terminated_ != 0 || answered_)
        return;
    request_->ReportAsstNeed(&need);
    answered_ = true;
}

// Hands out the whole answer in one call, always framed by the begin and end items, even for an
// empty mask. The records are locals passed by address, so those pointers hold only during each
// ReportData call. Without links_ the record groups shrink to their end items.
void TpPeRqHdlrGeneric::DeliverGpsData()
{
    // Every group that hands out records ends with its item and no value, so a reader sees
    // where each group ends; a group with nothing to give sends only that end.
    const uint32_t mask = request_->GetDataMask();
    request_->ReportData(kGpsDataBegin, nullptr);
    if ((mask & kGpsDataEph) != 0) {
        // Ephemerides are asked for by index from 0, whereas the almanacs below are asked for by
        // satellite number from 1.
        for (uint8_t index = 0; index < 32; ++index) {
            TpAsstEph eph;
            if (links_ != nullptr && links_->GpsDataEph(index, &eph))
                request_->ReportData(kGpsDataEph, &eph);
        }
        request_->ReportData(kGpsDataEph, nullptr);
    }
    if ((mask & kGpsDataAlm) != 0) {
        for (uint8_t number = 1; number <= 32; ++number) {
            TpAsstAlm alm;
            if (links_ != nullptr && links_->GpsDataAlm(0, number, &alm))
                request_->ReportData(kGpsDataAlm, &alm);
        }
        request_->ReportData(kGpsDataAlm, nullptr);
    }
    if ((mask & kGpsDataTime) != 0) {
        // The time goes out even when it is not known (its uncertainty then says so).
        TpGpsTime time;
        if (timeMgr_ != nullptr)
            (void)timeMgr_->LmsToPreciseGpsTime(now_, &time, nullptr, nullptr);
        // Raises a known uncertainty to at least one second: 20 us goes out as 1000000, and
        // 3000000 stays as it is. The unknown marker is excluded by name, to show that it is no
        // real value.
        if (time.uncertaintyUs != kUnknownTime && time.uncertaintyUs < kMinTimeUncUs)
            time.uncertaintyUs = kMinTimeUncUs;
        request_->ReportData(kGpsDataTime, &time);
        request_->ReportData(kGpsDataTime, nullptr);
    }
    if ((mask & kGpsDataPos) != 0) {
        TpAsstPos pos;
        if (links_ != nullptr && links_->GpsDataPos(&pos))
            request_->ReportData(kGpsDataPos, &pos);
        request_->ReportData(kGpsDataPos, nullptr);
    }
    if ((mask & kGpsDataIono) != 0) {
        TpAsstIono iono;
        if (links_ != nullptr && links_->GpsDataIono(&iono))
            request_->ReportData(kGpsDataIono, &iono);
        request_->ReportData(kGpsDataIono, nullptr);
    }
    if ((mask & kGpsDataUtc) != 0) {
        TpAsstUtc utc;
        if (links_ != nullptr && links_->GpsDataUtc(&utc))
            request_->ReportData(kGpsDataUtc, &utc);
        request_->ReportData(kGpsDataUtc, nullptr);
    }
    if ((mask & kSbasDataAlm) != 0) {
        for (uint16_t id = 33; id <= 51; ++id) {
            TpAsstSbasSat sat;
            if (links_ != nullptr && links_->GpsDataSbas(id, &sat))
                request_->ReportData(kSbasDataAlm, &sat);
        }
        request_->ReportData(kSbasDataAlm, nullptr);
    }
    // Both systems share one loop; kind selects the system in the GpsDataAlm call and last is its
    // highest satellite number, 24 or 5. The mask bit again doubles as the item number.
    const struct {
        uint32_t bit;
        int32_t kind;
        uint8_t last;
    } systems[] = {{kGlonassDataAlm, 2, 24}, {kQzssDataAlm, 3, 5}};
    for (const auto& system : systems) {
        if ((mask & system.bit) == 0)
            continue;
        for (uint8_t number = 1; number <= system.last; ++number) {
            TpAsstAlm alm;
            if (links_ != nullptr && links_->GpsDataAlm(system.kind, number, &alm))
                request_->ReportData(system.bit, &alm);
        }
        request_->ReportData(system.bit, nullptr);
    }
    request_->ReportData(kGpsDataEnd, nullptr);
}

// A data query terminated before its first clean-up is released without any data. For the rest,
// done_ makes sure the release is reported once, however often this runs.
void TpPeRqHdlrGeneric::Cleanup()
{
    if (request_->GetType() == TP_REQ_QUERY_GPS_DATA && terminated_ == 0 && done_ == 0)
        DeliverGpsData();
    // Data queries deliver everything at once and leave at their first clean-up.
    const int32_t type = request_->GetType();
    const bool once = type == TP_REQ_QUERY_GPS_DATA;
    // Only the kinds that end on their time-out do so; the others run until stopped.
    const bool endsOnTimeout = type == TP_REQ_MEAS_SINGLE_SHOT || type == TP_REQ_QUERY_CNTIN
        || type == TP_REQ_QUERY_SYNCIN || type == TP_REQ_FACTORY_TEST;
    const bool timedOut = endsOnTimeout && timedOut_ != 0;
    // A passed duration ends every type, whereas a passed time-out counts only for the types
    // listed above. A type outside that list keeps running with timedOut_ set.
    if (done_ == 0 && (terminated_ != 0 || timedOut || durationOver_ != 0 || once || answered_)) {
        done_ = 1;
        request_->ReportRelease();
    }
}

// ---- ephemeris collection -----------------------------------------------------------------

TpPeRqHdlrCollectEph::TpPeRqHdlrCollectEph(
    TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed, TpReqSmLinks* links)
    : TpPeRqHdlr(request, nowLms, id, chipTimeElapsed),
      lookAheadLms_(nowLms + kLookAheadMs),
      links_(links)
{ }

// One valid fix is enough: the flag stays set if later fixes are invalid. SetMsmt needs it before
// it accepts the collected ephemerides as sufficient.
void TpPeRqHdlrCollectEph::SetFixStatus(const TpPe_FixStatus& fix)
{
    if (terminated_ != 0 || fix.positionValid == 0)
        return;
    TP_LOG(71, "TpPeRqHdlrCollectEph::SetFixStatus(valid)\n");
    fixValid_ = 1;
}

// Judges with each measurement whether collecting can stop, and only sets done_; the release
// follows in Cleanup. The decoding set is rebuilt each time, so it reflects the current signals
// alone.
void TpPeRqHdlrCollectEph::SetMsmt(TpPeMsmtMgr& msmt)
{
    if (terminated_ != 0)
        return;
    decoding_.ClearAll();
    const TpMeas& meas = msmt.GetCurrentMeas();
    for (int i = 0; i < TpMeas::kMaxSv && meas.sv[i].svId != TP_MEAS_SV_END; ++i) {
        const TpMeasSv& sv = meas.sv[i];
        // A satellite counts as decodable only if its strength was measured and reaches the
        // minimum; a missing strength is not taken as zero.
        if (!sv.flags.IsSet(TP_MEAS_SS) || sv.ss < kMinPowerDbm)
            continue;
        decoding_.Set(sv.svId);
        TP_LOG(71, "TpPeRqHdlrCollectEph::m_otSvDecoding.Add(%d)\n", static_cast<int>(sv.svId));
    }
    TpUtlSet ephValid;
    const TpMeSatAidSet* aids = links_ != nullptr ? links_->RangeAidSet() : nullptr;
    if (aids != nullptr) {
        for (int i = 0; i < TpMeSatAidSet::kMax; ++i) {
            const uint16_t svId = aids->aid[i].svId;
            // Skips empty slots, satellites already counted and those not visible at the
            // look-ahead time. That time was fixed at construction and does not move with the
            // ticks.
            if (svId == 0 || ephValid.IsSet(svId)
                || !links_->RangeAidIsSvVisible(svId, lookAheadLms_))
                continue;
            ephValid.Set(svId);
            TP_LOG(71, "TpPeRqHdlrCollectEph::otEphValidSet.Add(%d)\n", static_cast<int>(svId));
        }
    }
    TP_LOG(
        71, "TpPeRqHdlrCollectEph::otEphValidSet.Cnt():%d\n", static_cast<int>(ephValid.Count()));
    // Needs a valid fix and at least six different satellites; five are not enough.
    if (fixValid_ != 0 && ephValid.Count() > 5)
        done_ = 1;
    const uint32_t elapsed = GetReqElapsedTimeMs();
    TP_LOG(71, "TpPeRqHdlrCollectEph::GetReqElapsedTimeMs():%lu\n",
        static_cast<unsigned long>(elapsed));
    // Gives up at the overall limit, or earlier when the shorter limit has passed and no current
    // signal is strong enough to decode. A single decodable satellite keeps the collection going
    // until the overall limit.
    if (elapsed >= kMaxMs || (elapsed >= kNothingDecodableMs && decoding_.IsEmpty()))
        done_ = 1;
}

void TpPeRqHdlrCollectEph::Cleanup()
{
    if (terminated_ != 0)
        done_ = 1;
    if (done_ == 0)
        return;
    // The bag takes a done handler out right after its clean-up: it is released once.
    TP_LOG(71, "TpPeRqHdlrCollectEph::Cleanup():\n");
    request_->ReportRelease();
}
