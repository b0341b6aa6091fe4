// Satellite health monitor and real-time integrity holder. The states and the hold counters
// live in one bit area (3 bits per satellite, then 14-bit hold counters of the non-GPS
// satellites) that is written as it is into the NV record. The holds form a delta list: one
// countdown runs to the earliest end, and each counter is the time its hold ends after it.
#include "tppe_kfrti.h"

#include <algorithm>

#include "TpLog.h"
#include "TpPeCallbacks.h"
#include "TpPeSatPos.h"
#include "TpUtlBitBuffer.h"
#include "TpUtlSlogCodec.h"

namespace {

// Keeps a health state for 80 satellites and decides when integrity data is asked for. Decoded
// health, residual detections and RTI masks change the states in area_ under different transition
// rules, and a batch of changes ends in one log record. RequestRti drives the clock: it raises
// requests, then calls Tick, which ages the RTI data and ends holds. The two classes point at each
// other: a suspect satellite forces a request, arriving data is passed back to the monitor, and a
// restored record tells the holder its age.
constexpr int kCount[4] = {32, 19, 24, 5};
// Running sums of kCount, 80 satellites in total. Their states fill 80 * 3 = 240 bits, which is
// where kCounterBase starts; 48 counters of 14 bits then end at bit 912, inside the 29 words. 14
// bits reach 16383, enough for a hold of 10800.
constexpr int kFirst[4] = {0, 32, 51, 75};
constexpr uint32_t kCounterBase = 240;
constexpr uint32_t kCounterBits = 14;
constexpr uint8_t kSubType = 1;

uint32_t ReadBits(const uint32_t* area, uint32_t pos, uint32_t n)
{
    TpUtlBitBuffer b;
    b.Attach(const_cast<uint32_t*>(area), TpPeSvhm::kAreaWords * 4u);
    b.Seek(pos);
    return b.Read(n);
}

void WriteBits(uint32_t* area, uint32_t pos, uint32_t n, uint32_t value)
{
    TpUtlBitBuffer b;
    b.Attach(area, TpPeSvhm::kAreaWords * 4u);
    b.Seek(pos);
    b.Write(value, n);
}

uint32_t AddSaturated(uint32_t a, uint32_t b)
{
    const uint64_t s = static_cast<uint64_t>(a) + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

// Constellation and number of an index.
void Split(int index, int32_t* gnss, int32_t* number)
{
    int g = 3;
    while (g > 0 && index < kFirst[g])
        --g;
    *gnss = g;
    *number = index - kFirst[g] + 1;
}

} // namespace

// ---- health monitor ----

TpPeSvhm::TpPeSvhm(TpPeRtiMgr* rti, uint32_t settingsWord)
    : rtiLinked_((settingsWord & kNoRtiLinkBit) == 0 ? 1 : 0), rti_(rti)
{ }

void TpPeSvhm::SetSettingsWord(uint32_t settingsWord)
{
    rtiLinked_ = (settingsWord & kNoRtiLinkBit) == 0 ? 1 : 0;
}

int TpPeSvhm::Index(int32_t gnss, int32_t number)
{
    if (gnss < 0 || gnss > 3 || number < 1 || number > kCount[gnss])
        return -1;
    return kFirst[gnss] + number - 1;
}

int TpPeSvhm::IndexOfSvId(uint16_t svId)
{
    if (svId >= 1 && svId <= 32)
        return Index(0, svId);
    if (svId >= 33 && svId <= 51)
        return Index(1, svId - 32);
    if (svId >= 66 && svId <= 70)
        return Index(3, svId - 65);
    return -1;
}

// reach-kept: test hook: the tests read a satellite's health state
uint32_t TpPeSvhm::State(int32_t gnss, int32_t number) const
{
    const int i = Index(gnss, number);
    // A satellite without an index reads as usable here, while IsHealthy answers false for it.
    return i < 0 ? TP_SVHM_USABLE : ReadBits(area_, 3u * static_cast<uint32_t>(i), 3);
}

bool TpPeSvhm::IsHealthy(int32_t gnss, int32_t number) const
{
    const int i = Index(gnss, number);
    return i >= 0 && ReadBits(area_, 3u * static_cast<uint32_t>(i), 3) == TP_SVHM_USABLE;
}

uint32_t TpPeSvhm::HoldCounter(int index) const
{
    if (index < 32 || index >= kSats)
        return 0;
    return ReadBits(
        area_, kCounterBase + kCounterBits * static_cast<uint32_t>(index - 32), kCounterBits);
}

void TpPeSvhm::SetCounter(int index, uint32_t value)
{
    if (index < 32 || index >= kSats)
        return;
    WriteBits(area_, kCounterBase + kCounterBits * static_cast<uint32_t>(index - 32), kCounterBits,
        value);
}

// Marks the change but writes no record; the public entry that leads here has to end with
// FlushChange.
void TpPeSvhm::SetState(int index, uint32_t state)
{
    WriteBits(area_, 3u * static_cast<uint32_t>(index), 3, state);
    changed_ = 1;
    int32_t g = 0;
    int32_t n = 0;
    Split(index, &g, &n);
    TP_LOG(111, "SVHM: Health %d %2d %d\n", static_cast<int>(g), static_cast<int>(n),
        static_cast<int>(state));
}

void TpPeSvhm::SetStateIf(int index, uint32_t from, uint32_t to)
{
    if (ReadBits(area_, 3u * static_cast<uint32_t>(index), 3) == from)
        SetState(index, to);
}

// The field order is shared with Deserialize: flag, area words, RTI age, countdown. Changing one
// side alone breaks the restore.
void TpPeSvhm::WriteRecord(uint8_t flag, TpUtlSlogOutput* sink) const
{
    if (!TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kSubType);
    rec.PutU8(flag);
    for (uint32_t w : area_)
        rec.PutU32(w);
    rec.PutU32(rtiAge_);
    rec.PutU32(countdown_);
    rec.WriteRecord(sink);
}

void TpPeSvhm::FlushChange()
{
    if (changed_ == 0)
        return;
    WriteRecord(0, log_);
    changed_ = 0;
}

// Moves only between usable and navigation-unhealthy, so a healthy message cannot lift an RTI
// verdict or a running hold. It does free a satellite whose hold has ended, because Tick leaves
// that one navigation-unhealthy.
void TpPeSvhm::OnDecodedHealth(bool healthy, int32_t gnss, int32_t number)
{
    TP_LOG(111, "SVHM: Decoded %d %d %2d\n", healthy ? 1 : 0, static_cast<int>(gnss),
        static_cast<int>(number));
    const int i = Index(gnss, number);
    if (i < 0)
        return;
    if (healthy)
        SetStateIf(i, TP_SVHM_NAV_UNHEALTHY, TP_SVHM_USABLE);
    else
        SetStateIf(i, TP_SVHM_USABLE, TP_SVHM_NAV_UNHEALTHY);
    FlushChange();
}

void TpPeSvhm::OnDetected(int32_t gnss, int32_t number)
{
    TP_LOG(111, "SVHM: Detected %d %2d\n", static_cast<int>(gnss), static_cast<int>(number));
    const int i = Index(gnss, number);
    if (gnss == 0 || i < 0)
        return;
    const uint32_t state = ReadBits(area_, 3u * static_cast<uint32_t>(i), 3);
    if (rtiLinked_ != 0) {
        if (state == TP_SVHM_USABLE) {
            SetState(i, TP_SVHM_SUSPECT_WAIT_RTI);
            if (rti_ != nullptr)
                rti_->ForceRequest();
        }
    } else if (state == TP_SVHM_USABLE) {
        SetState(i, TP_SVHM_SUSPECT_HOLD);
        // With no countdown running, this hold becomes the earliest end. Otherwise its end is
        // stored relative to that one: with 9800 s left, the counter is 10800 - 9800 = 1000. A
        // held satellite is no longer usable, so a repeated detection does not extend its hold.
        if (countdown_ == 0) {
            countdown_ = kHoldS;
            SetCounter(i, 0);
        } else {
            SetCounter(i, kHoldS - countdown_);
        }
    }
    FlushChange();
}

void TpPeSvhm::OnDetectedSvId(uint16_t svId, uint32_t lms)
{
    if (svId >= 52 && svId <= 65) {
        // A GLONASS id names a channel, so the slot depends on the time; slot 0 or no position
        // source drops the detection.
        const uint8_t slot = satPos_ != nullptr ? satPos_->GetGlonassSlot(svId, lms) : 0;
        if (slot != 0)
            OnDetected(2, slot);
        return;
    }
    const int i = IndexOfSvId(svId);
    if (i < 0)
        return;
    int32_t g = 0;
    int32_t n = 0;
    Split(i, &g, &n);
    OnDetected(g, n);
}

void TpPeSvhm::ApplyRti(const TpPeRtiData& data)
{
    if (TpUtlSlogCodec::IsWanted(log_)) {
        TpUtlSlogCodec rec;
        rec.StartRecord(kRtiLogType, 1);
        for (uint32_t w : data.covered)
            rec.PutU32(w);
        for (uint32_t w : data.bad)
            rec.PutU32(w);
        rec.WriteRecord(log_);
    }
    for (int g = 0; g < 4; ++g) {
        for (int n = 1; n <= kCount[g]; ++n) {
            const uint32_t bit = 1u << (n - 1);
            if ((data.covered[g] & bit) == 0)
                continue;
            const int i = kFirst[g] + n - 1;
            // Bad overrides whatever state was there. Good clears only the two states that wait on
            // RTI, so navigation-unhealthy and timed holds remain.
            if ((data.bad[g] & bit) != 0) {
                if (ReadBits(area_, 3u * static_cast<uint32_t>(i), 3) != TP_SVHM_RTI_BAD)
                    SetState(i, TP_SVHM_RTI_BAD);
            } else {
                SetStateIf(i, TP_SVHM_RTI_BAD, TP_SVHM_USABLE);
                SetStateIf(i, TP_SVHM_SUSPECT_WAIT_RTI, TP_SVHM_USABLE);
            }
        }
    }
    rtiAge_ = 0;
    FlushChange();
}

void TpPeSvhm::Tick(uint32_t lms)
{
    if (lms < lastTick_)
        return;
    // Only whole seconds are consumed: going from 5000 to 7900 counts 2 and leaves lastTick_ at
    // 7000, so the 900 ms count in a later call.
    const uint32_t e = (lms - lastTick_) / 1000u;
    lastTick_ += 1000u * e;
    rtiAge_ = AddSaturated(rtiAge_, e);
    if (countdown_ == 0)
        return;
    countdown_ = countdown_ > e ? countdown_ - e : 0;
    if (countdown_ != 0)
        return;
    // Ended holds must leave the hold state before the minimum is taken, or their zero counters
    // would make m 0 and stop the countdown with other holds pending.
    for (int i = 32; i < kSats; ++i) {
        if (ReadBits(area_, 3u * static_cast<uint32_t>(i), 3) == TP_SVHM_SUSPECT_HOLD
            && HoldCounter(i) == 0)
            SetState(i, TP_SVHM_NAV_UNHEALTHY);
    }
    // One more than a hold can last, so it survives only when nothing is held. Otherwise counters
    // 1000 and 2500 become 0 and 1500, and the countdown restarts at 1000.
    uint32_t m = kHoldS + 1;
    for (int i = 32; i < kSats; ++i)
        if (ReadBits(area_, 3u * static_cast<uint32_t>(i), 3) == TP_SVHM_SUSPECT_HOLD)
            m = std::min(m, HoldCounter(i));
    for (int i = 32; i < kSats; ++i)
        if (ReadBits(area_, 3u * static_cast<uint32_t>(i), 3) == TP_SVHM_SUSPECT_HOLD)
            SetCounter(i, HoldCounter(i) - m);
    if (m < kHoldS + 1)
        countdown_ = m;
    FlushChange();
}

void TpPeSvhm::Serialize(TpUtlSlogOutput* sink) { WriteRecord(1, sink); }

int TpPeSvhm::Deserialize(TpUtlSlogCodec& record, uint32_t elapsedS)
{
    if (restored_ != 0 || record.Type() != kNvType || record.SubType() != kSubType)
        return 0;
    (void)record.GetU8(); // full or change record: both carry the whole state
    uint32_t area[kAreaWords];
    for (uint32_t& w : area)
        w = record.GetU32();
    const uint32_t age = record.GetU32();
    const uint32_t countdown = record.GetU32();
    // Everything so far went into locals, so a refused record leaves the monitor as it was.
    if (!record.CheckEnd(__LINE__))
        return 0;
    restored_ = 1;
    std::copy(area, area + kAreaWords, area_);
    countdown_ = countdown;
    // A hold that ran out in the meantime gets 1, not 0, since Tick takes 0 as no hold and would
    // skip the expiry: 500 s left becomes 300 after 200 s, but 1 after 900 s.
    if (countdown_ != 0)
        countdown_ = elapsedS < countdown_ ? countdown_ - elapsedS : 1;
    rtiAge_ = elapsedS == 0xFFFFFFFFu ? 0xFFFFFFFFu : AddSaturated(age, elapsedS);
    for (int i = 0; i < kSats; ++i) {
        int32_t g = 0;
        int32_t n = 0;
        Split(i, &g, &n);
        TP_LOG(111, "SVHM: Health %d %2d %d\n", static_cast<int>(g), static_cast<int>(n),
            static_cast<int>(ReadBits(area_, 3u * static_cast<uint32_t>(i), 3)));
    }
    WriteRecord(1, log_);
    changed_ = 0;
    if (rtiLinked_ != 0 && rti_ != nullptr)
        rti_->Restore(rtiAge_);
    return 1;
}

// ---- RTI holder ----

TpPeRtiMgr::TpPeRtiMgr(TpPeSvhm* svhm, TpPeCallbacks* callbacks)
    : callbacks_(callbacks), svhm_(svhm)
{ }

void TpPeRtiMgr::RequestRti(uint32_t lms)
{
    if (initialised_ == 0) {
        initialised_ = 1;
        needed_ = 1;
    }
    // A lastRequestLms_ of 0 means no spacing applies. The need stays raised until SetRti, so an
    // unanswered request is repeated.
    if (needed_ != 0 && (lastRequestLms_ == 0 || lms - lastRequestLms_ >= 10000u)
        && lms >= nextLms_) {
        TP_LOG(111, "REQ_RTI\n");
        lastRequestLms_ = lms;
        ++requests_;
        if (callbacks_ != nullptr) {
            static uint32_t report[kReportBytes / 4];
            report[0] = kRequestKind;
            callbacks_->ReportEngineData(report);
        }
    }
    if (svhm_ != nullptr)
        svhm_->Tick(lms);
}

void TpPeRtiMgr::SetRti(const TpPeRtiData& data, uint32_t lms)
{
    if (svhm_ != nullptr)
        svhm_->ApplyRti(data);
    needed_ = 0;
    nextLms_ = lms + 300000u;
}

// Lifts the 10 s spacing but not nextLms_, so a detection soon after data still waits out the 300
// s.
void TpPeRtiMgr::ForceRequest()
{
    needed_ = 1;
    lastRequestLms_ = 0;
}

// Setting initialised_ keeps the first RequestRti from raising the need by itself, so restored
// data up to 300 s old causes no request. An unknown age is above that limit and does.
void TpPeRtiMgr::Restore(uint32_t ageS)
{
    initialised_ = 1;
    if (ageS > 300u)
        needed_ = 1;
}
