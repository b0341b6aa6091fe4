// The engine's measurement store: takes each new measurement set, derives the measured and
// usable satellites, current Dopplers, the GPS hold-over and the signal environment, and
// writes and reads the initial Dopplers and signal environment kept in the NV image.
#include "TpPeMsmtMgr.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpPeOscModel.h"
#include "TpUtlSlogCodec.h"

namespace {

constexpr int kLogDoppler = 167; // facility 20, debug
// Packed as the Doppler code is: 19 * 8 + 7, facility 19 at debug priority.
constexpr int kLogSignalEnv = 159;

// The hold-over deals with ids 1 to 32 and no others, so heldMeas_ and heldAge_ are written at id
// - 1 for these alone.
bool IsGps(uint16_t svId) { return svId >= 1 && svId <= 32; }

} // namespace

// A cleared record is not all zero: values[3] returns to 1000.0 and both indexes to -1, so a plain
// memset could not replace this.
void TpPeSvRecord::Clear()
{
    for (double& v : values)
        v = 0.0;
    values[3] = 1000.0;
    word = 0;
    index1 = -1;
    index2 = -1;
    set.ClearAll();
    flag = 0;
    elevationDeg = 0;
    value32 = 0;
}

// reach-kept: its Part lists it among the record's operations; no part of this system calls it
void TpPeSvRecord::Assign(const TpPeSvRecord& other)
{
    // The count is written out here, while Clear walks the array by its own size; a change in the
    // array's length has to be carried into this loop.
    for (int i = 0; i < 6; ++i)
        values[i] = other.values[i];
    word = other.word;
    index1 = other.index1;
    index2 = other.index2;
    set.Assign(other.set);
    flag = other.flag;
    elevationDeg = other.elevationDeg;
    value32 = other.value32;
}

TpPeMsmtMgr::TpPeMsmtMgr(TpPeTimeManager* timeManager, const TpPeOscModel* oscModel)
    : timeManager_(timeManager), oscModel_(oscModel)
{
    // 0xFF marks a satellite without a slot. Reset does not touch index_; after construction
    // CurrentDoppler refills it for each new set.
    memset(index_, 0xFF, sizeof index_);
    memset(copiedWords_, 0, sizeof copiedWords_);
    Reset();
}

// Forgets the satellites, their records and the hold-over, but keeps the signal environment and
// the initial Dopplers. Old currentDopplers_ entries stay in memory; with dopplerSet_ cleared they
// no longer count as current.
void TpPeMsmtMgr::Reset()
{
    flag_ = 0;
    previous_.Clear();
    measured_.ClearAll();
    usable_.ClearAll();
    dopplerSet_.ClearAll();
    for (TpPeSvRecord& r : svRecords_)
        r.Clear();
    for (double& a : heldAge_)
        a = 0.0;
    held_.ClearAll();
}

// Takes one measurement set through all stages in a fixed order: the satellite sets and Dopplers
// first, then the signal environment, the ageing of old Dopplers and the hold-over, which needs
// the finished usable_ set. Every valid id counts as measured; usable_ holds the part that passes
// IsUsable, up to maxCount.
void TpPeMsmtMgr::CurrentDoppler(const TpMeas& meas, uint32_t maxCount)
{
    // Has to come before the new set is assigned, or the last set and its time, which the
    // hold-over reads, would be lost.
    previous_.Assign(current_);
    current_.Assign(meas);
    const uint32_t now = current_.timeLms;
    const int n = current_.Count();

    measured_.ClearAll();
    for (int i = 0; i < n; ++i) {
        if (IsValidId(current_.sv[i].svId))
            measured_.Set(current_.sv[i].svId);
    }

    usable_.ClearAll();
    memset(index_, 0xFF, sizeof index_);
    float levels[TpMeas::kMaxSv];
    int levelCount = 0;
    // The limit counts usable satellites, not entries. With maxCount 2 and usable entries at
    // positions 0, 3 and 5, the loop stops after position 3; the one at 5 stays measured but is
    // neither usable nor given a new Doppler.
    for (int i = 0; i < n && static_cast<uint32_t>(levelCount) < maxCount; ++i) {
        const TpMeasSv& sv = current_.sv[i];
        if (!sv.IsUsable() || !IsValidId(sv.svId))
            continue;
        usable_.Set(sv.svId);
        // The slot is the position in current_.sv, not the rank among usable satellites, so it
        // holds only until the next set is taken.
        index_[sv.svId - 1] = static_cast<uint8_t>(i);
        levels[levelCount++] = sv.ss;
        currentDopplers_[sv.svId - 1] = TpPeDopplerEntry{sv.svId, sv.dop, now};
        dopplerSet_.Set(sv.svId);
        TP_LOG(kLogDoppler, "CurrentDoppler: SvId %d DoppPpb %f Time %lu ArrayIndex %d\n", sv.svId,
            sv.dop * 1e9, static_cast<unsigned long>(now), i);
    }

    UpdateSignalEnv(levels, levelCount);

    // Dopplers outlive their satellite's measurements for a while. Only ids missing from usable_
    // are aged here, as the others were stamped with now above.
    for (uint16_t id = 1; id <= TP_PE_MSMT_SV_COUNT; ++id) {
        if (!dopplerSet_.IsSet(id) || usable_.IsSet(id))
            continue;
        // Unsigned subtraction stays right when the millisecond counter wraps: a stamp of
        // 0xFFFFFFFB and a now of 5 give an age of 10.
        const uint32_t age = now - currentDopplers_[id - 1].timeLms;
        TP_LOG(kLogDoppler,
            "CurrentDoppler: SvId %d (%d) is not in currmeas but in curr dopp age = %lu ms\n", id,
            currentDopplers_[id - 1].svId, static_cast<unsigned long>(age));
        if (age > kDopplerKeepMs)
            dopplerSet_.Reset(id);
    }

    UpdateHoldOver();
}

// Moves a measurement dtMs forward along its range rate, which is per second: a rate of 500 over
// 2000 ms adds 1000 to range. rstBias advances in seconds, and only when it is above 1.0; smaller
// values are left as they are.
void TpPeMsmtMgr::Propagate(TpMeasSv& sv, double dtMs)
{
    if (sv.rstBias > 1.0)
        sv.rstBias += dtMs / 1000.0;
    sv.range += dtMs * sv.rangeRate / 1000.0;
}

void TpPeMsmtMgr::UpdateHoldOver()
{
    // Copies of this cycle's measurements are brought forward by the time between the previous
    // set and the last update; records already held age by the time since the last update, so
    // that a satellite lost for more than three seconds leaves the hold-over.
    const double dt
        = static_cast<double>(static_cast<int32_t>(previous_.timeLms - lastHoldMeas_.timeLms));
    // The cast makes the wrapped difference signed, so a counter passing its maximum still gives a
    // short interval: from 0xFFFFFF00 to 0x00000100 is 512 ms.
    const double elapsed
        = static_cast<double>(static_cast<int32_t>(current_.timeLms - lastHoldMeas_.timeLms));

    // The first pass settles copies from earlier cycles: a satellite usable again gives up its old
    // copy, and the others are aged and moved forward. The second pass then takes fresh copies
    // from the current set.
    for (uint16_t id = 1; id <= 32; ++id) {
        if (!held_.IsSet(id))
            continue;
        if (usable_.IsSet(id)) {
            held_.Reset(id);
            heldAge_[id - 1] = 0.0;
            continue;
        }
        heldAge_[id - 1] += elapsed;
        // The age is tested before the copy is moved. At the three-second limit, an age of 2500 ms
        // with 1000 ms more makes 3500, and the satellite leaves.
        if (heldAge_[id - 1] > kHoldMaxMs) {
            held_.Reset(id);
            heldAge_[id - 1] = 0.0;
        } else {
            Propagate(heldMeas_[id - 1], elapsed);
        }
    }

    const int n = current_.Count();
    for (int i = 0; i < n; ++i) {
        const TpMeasSv& sv = current_.sv[i];
        if (!IsGps(sv.svId))
            continue;
        const uint16_t id = sv.svId;
        // A copy needs a satellite usable in two sets running and a level above the minimum, so a
        // single good measurement is not enough to be held.
        if (usable_.IsSet(id) && prevUsable_.IsSet(id) && sv.ss > kHoldMinLevel) {
            // Works on a copy so that the entry in current_, which GetMeas hands out, is not
            // moved.
            TpMeasSv copy = sv;
            Propagate(copy, dt);
            if (dt <= kHoldMaxMs) {
                heldMeas_[id - 1] = copy;
                heldAge_[id - 1] = dt;
                held_.Set(id);
                continue;
            }
        }
        // Reached by GPS satellites that are in the set but fail the test above. A held satellite
        // that is still measured but no longer usable is therefore dropped at once; only one
        // missing from the set goes on ageing.
        held_.Reset(id);
        heldAge_[id - 1] = 0.0;
    }

    // Saved last, because both passes above compare against the values of the previous update.
    prevUsable_.Assign(usable_);
    lastHoldMeas_.Assign(current_);
    copiedWords_[0] = static_cast<uint16_t>(current_.Header(TP_MEAS_HDR_SLEEP));
    copiedWords_[1] = static_cast<uint16_t>(current_.Header(TP_MEAS_HDR_RUN));
    copiedWords_[2] = static_cast<uint16_t>(current_.Header(TP_MEAS_HDR_MEAS));
}

// Tracks the average level of the four strongest satellites. Fewer than four levels leave
// everything as it was. The caller's array is sorted in place, so its order no longer follows the
// measurement set afterwards.
void TpPeMsmtMgr::UpdateSignalEnv(float* levels, int count)
{
    if (count <= 3)
        return;
    std::sort(levels, levels + count, [](float a, float b) { return a > b; });
    const float mean = (levels[0] + levels[1] + levels[2] + levels[3]) / 4.0f;
    // Also keeps a first mean of exactly zero out of signalEnvAverage_, where zero stands for no
    // average yet.
    if (std::fabs(mean) <= 0.1f)
        return;
    if (signalEnvAverage_ == 0.0f) {
        signalEnvAverage_ = mean;
    } else {
        // The weights are 59/60 and 1/60, so one set moves the average little: from -130 with a
        // mean of -124 it goes to -129.9.
        signalEnvAverage_ = signalEnvAverage_ * 0.9833333f + mean * 0.0166667f;
    }
    const float current = signalEnvAverage_ + 130.0f;
    // The kept value moves only in steps of 1.0 or more, which limits how often the record is
    // written: with 2.0 kept, 2.9 changes nothing and 3.1 replaces it. Zero counts as not yet set.
    if (signalEnvCurrent_ == 0.0f || std::fabs(signalEnvCurrent_ - current) >= 1.0f) {
        signalEnvCurrent_ = current;
        WriteSignalEnv(nullptr);
    }
    TP_LOG(kLogSignalEnv, "SignalEnvParameter: %+6.2f  cur:%.2f  avg:%.2f  meas:%.2f\n",
        static_cast<double>(current), static_cast<double>(signalEnvCurrent_),
        static_cast<double>(signalEnvAverage_), static_cast<double>(mean));
}

// Returns a reference, so an invalid id still needs a record: after the assertion the caller gets
// satellite 1's.
TpPeSvRecord& TpPeMsmtMgr::GetSvRecord(uint16_t svId)
{
    if (!IsValidId(svId)) {
        TP_ASSERT(false);
        return svRecords_[0];
    }
    return svRecords_[svId - 1];
}

// A current measurement wins over a held one, even when it is not usable. The pointer leads into
// the store itself, and the next CurrentDoppler call overwrites what it points to. Asking for an
// absent satellite is a caller error and asserts.
const TpMeasSv* TpPeMsmtMgr::GetMeas(uint16_t svId, bool allowHeld) const
{
    if (IsValidId(svId) && measured_.IsSet(svId)) {
        const int n = current_.Count();
        for (int i = 0; i < n; ++i) {
            if (current_.sv[i].svId == svId)
                return &current_.sv[i];
        }
        // measured_ is filled from the same current_ set, so a marked satellite that the search
        // cannot find means the two have come apart.
        TP_ASSERT(false);
        return nullptr;
    }
    if (!allowHeld) {
        TP_ASSERT(false);
        return nullptr;
    }
    return GetHeldMeas(svId);
}

const TpMeasSv* TpPeMsmtMgr::GetHeldMeas(uint16_t svId) const
{
    if (!IsValidId(svId) || !held_.IsSet(svId)) {
        TP_ASSERT(false);
        return nullptr;
    }
    const TpMeasSv* sv = &heldMeas_[svId - 1];
    TP_ASSERT(sv->svId == svId);
    return sv;
}

// reach-kept: test hook: the tests ask whether a satellite's Doppler is current
bool TpPeMsmtMgr::HasCurrentDoppler(uint16_t svId) const
{
    return IsValidId(svId) && dopplerSet_.IsSet(svId);
}

// reach-kept: test hook: the tests read a satellite's slot
uint8_t TpPeMsmtMgr::GetIndex(uint16_t svId) const
{
    return IsValidId(svId) ? index_[svId - 1] : 0xFF;
}

// The value can be up to kDopplerKeepMs older than the last set. A result of 0.0 may also mean
// failure, so callers should ask HasCurrentDoppler first.
double TpPeMsmtMgr::GetCurrentDoppler(uint16_t svId) const
{
    if (!HasCurrentDoppler(svId) || dopplerSet_.Count() == 0) {
        TP_ASSERT(false);
        return 0.0;
    }
    return currentDopplers_[svId - 1].doppler;
}

// reach-kept: an operation its Part lists; no part of this system calls it
double TpPeMsmtMgr::GetCorrectedDoppler(uint16_t svId) const
{
    const double offset = oscModel_ != nullptr ? oscModel_->offset : 0.0;
    return GetCurrentDoppler(svId) - offset;
}

// Resets index1 alone and keeps the rest of each record, unlike Reset, which clears the records
// whole.
void TpPeMsmtMgr::ResetSvRecords()
{
    for (TpPeSvRecord& r : svRecords_)
        r.index1 = -1;
}

// Layout: one count byte, then nine bytes per satellite, the id and its double; eight satellites
// take 73 bytes. ReadInitialDopplers relies on this size. Count and entries come from the same
// set, so they agree.
void TpPeMsmtMgr::WriteInitialDopplers(TpUtlSlogOutput* sink) const
{
    const double offset = oscModel_ != nullptr ? oscModel_->offset : 0.0;
    const uint8_t count = dopplerSet_.Count();
    TpUtlSlogCodec record;
    record.StartRecord(kRecordInitialDopplers, 1);
    record.PutU8(count);
    TP_LOG(kLogDoppler, "InitialDopplers: Writing %u SVIds ", static_cast<unsigned>(count));
    for (uint16_t id = 1; id <= TP_PE_MSMT_SV_COUNT; ++id) {
        if (!dopplerSet_.IsSet(id))
            continue;
        const double value = currentDopplers_[id - 1].doppler + offset;
        record.PutU8(static_cast<uint8_t>(id));
        record.PutDouble(value);
        TP_LOG(kLogDoppler, " (%u, %f)  ", static_cast<unsigned>(id), value * 1e9);
    }
    TP_LOG(kLogDoppler, "\n");
    if (sink != nullptr || TpUtlSlogCodec::IsWanted(nullptr))
        record.WriteRecord(sink);
}

void TpPeMsmtMgr::ReadInitialDopplers(TpUtlSlogCodec& record)
{
    initialDopplerSet_.ClearAll();
    initialDopplerCount_ = 0;
    uint8_t count = record.GetU8();
    TP_LOG(kLogDoppler, "InitialDopplers: Reading %u SVIds ", static_cast<unsigned>(count));
    // A record too short for its count is not trusted: nothing of it is taken.
    const uint32_t remaining = record.Length() - record.ReadPosition();
    // At nine bytes an entry, a count of 10 with 80 bytes left needs 90 and is taken as 0. The
    // upper limit also bounds the entries stored below.
    if (count > TP_PE_MSMT_SV_COUNT || remaining < 9u * count)
        count = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t id = record.GetU8();
        const double value = record.GetDouble();
        TP_LOG(kLogDoppler, " (%u, %f)  ", static_cast<unsigned>(id), value * 1e9);
        // The value has already been read at this point, so skipping a bad id leaves the reader at
        // the start of the next entry.
        if (!IsValidId(id))
            continue;
        // Entries are packed from index 0 in record order, unlike currentDopplers_, which is
        // indexed by satellite id.
        initialDopplers_[initialDopplerCount_++] = TpPeDopplerEntry{id, value, 0};
        initialDopplerSet_.Set(id);
    }
    TP_LOG(kLogDoppler, "\n");
    // Whether they may be used is the time manager's to say (the sleep they were carried over);
    // a record without entries gives nothing to use whatever it says.
    initialDopplersRead_ = 1;
    if (initialDopplerSet_.IsEmpty() || initialDopplerCount_ == 0)
        InvalidateInitialDopplers();
}

void TpPeMsmtMgr::InvalidateInitialDopplers() { SetInitialDopplersValid(false); }

void TpPeMsmtMgr::SetInitialDopplersValid(bool valid)
{
    initialDopplersValid_ = valid ? 1 : 0;
    TP_LOG(kLogDoppler, "InitialDopplers: Setting validitiy to %s\n", valid ? "TRUE" : "FALSE");
}

// Both floats travel as their 32-bit patterns, the current value first and the average second;
// ReadSignalEnv must take them in the same order.
void TpPeMsmtMgr::WriteSignalEnv(TpUtlSlogOutput* sink) const
{
    if (sink == nullptr && !TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(kRecordSignalEnv, 1);
    record.PutU32(std::bit_cast<uint32_t>(signalEnvCurrent_));
    record.PutU32(std::bit_cast<uint32_t>(signalEnvAverage_));
    record.WriteRecord(sink);
}

// A restored average other than zero lets UpdateSignalEnv go on smoothing from it instead of
// starting over with the first mean.
void TpPeMsmtMgr::ReadSignalEnv(TpUtlSlogCodec& record)
{
    signalEnvCurrent_ = std::bit_cast<float>(record.GetU32());
    signalEnvAverage_ = std::bit_cast<float>(record.GetU32());
}
