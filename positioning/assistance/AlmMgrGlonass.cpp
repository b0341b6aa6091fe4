// GLONASS almanacs as Kepler entries: the almanac strings of the navigation message read and
// paired per slot, and the orbit of the almanac (node crossing time and longitude, draconic
// period, eccentricity and argument of perigee) turned into the entry the manager computes
// positions and elevations from.
#include <cmath>

#include "AlmMgr.h"
#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "TpUtlBitBuffer.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kGm = 3.9860044e14;
constexpr double kEarthRate = 7.292115e-5;

bool SameEntry(const TpPeAlmEntry& a, const TpPeAlmEntry& b)
{
    return a.id == b.id && a.health == b.health && a.e == b.e && a.toa == b.toa && a.i == b.i
        && a.omegaDot == b.omegaDot && a.sqrtA == b.sqrtA && a.omega0 == b.omega0
        && a.omega == b.omega && a.m0 == b.m0 && a.af0 == b.af0 && a.af1 == b.af1
        && a.week == b.week && a.sourceKind == b.sourceKind && a.fcn == b.fcn;
}

// A string's fields, counted from its idle bit (0, the top bit of words[0]) on, read through
// the bit buffer over the three words stored as it keeps them.
class StringBits {
public:
    explicit StringBits(const uint32_t words[3])
    {
        for (int w = 0; w < 3; ++w)
            zjx::store_le32(bytes_ + 4 * w, words[w]);
        buffer_.Attach(bytes_, sizeof bytes_);
    }
    uint32_t Field(int first, int width)
    {
        buffer_.Seek(static_cast<uint32_t>(first));
        return buffer_.Read(static_cast<uint32_t>(width));
    }
    int32_t SignMagnitude(int first, int width)
    {
        buffer_.Seek(static_cast<uint32_t>(first));
        return buffer_.ReadSignMagnitude(static_cast<uint32_t>(width));
    }
    int32_t TwosComplement(int first, int width)
    {
        buffer_.Seek(static_cast<uint32_t>(first));
        return buffer_.ReadSigned(static_cast<uint32_t>(width));
    }

private:
    uint8_t bytes_[12] = {};
    TpUtlBitBuffer buffer_;
};

constexpr uint32_t kPairWindowMs = 2000; // a string lasts 2 s: the second half follows at once
constexpr int kDaysInPeriod = 1461;

} // namespace

void AlmMgr::SetGlonassString(const TpPeGlnsString& s)
{
    StringBits bits(s.words);
    if (s.fcn < -7 || s.fcn > 6) {
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
        return;
    }
    // Frames of 30 s, five to a 2.5-min superframe counted from the start of the day.
    const int frame = s.timeKnown ? static_cast<int>(s.timeMs % 150000u / 30000u) + 1 : 0;
    const int number = static_cast<int>(bits.Field(1, 4));
    // Frame 5's strings 14 and 15 carry no almanac.
    if ((number == 14 || number == 15) && (frame == 0 || frame == 5))
        return;
    if (number == 5) {
        const uint32_t day = bits.Field(5, 11);
        // A day outside the four-year period would date every almanac wrongly.
        if (day < 1 || day > kDaysInPeriod)
            return;
        glnsNA_ = static_cast<int16_t>(day);
        glnsN4_ = static_cast<uint8_t>(bits.Field(5 + 11 + 32 + 1, 5));
        if (!glnsStr5Seen_) {
            glnsStr5Seen_ = true;
            for (GlnsSlotRecord& r : glnsSlots_)
                if (r.firstHalf && r.secondHalf)
                    ConvertGlonassSlot(&r);
            for (GlnsSlotRecord& r : glnsSlots_)
                r = GlnsSlotRecord{};
            glnsLastSlot_ = 0;
            TP_LOG(135, "Glns StrFiveValid\n");
        }
        return;
    }
    if (number < 6 || number > 15)
        return;
    if (number % 2 == 0)
        TakeGlonassFirstHalf(s, frame, number);
    else
        TakeGlonassSecondHalf(s, frame, number);
}

void AlmMgr::TakeGlonassFirstHalf(const TpPeGlnsString& s, int frame, int number)
{
    StringBits bits(s.words);
    const int slot = static_cast<int>(bits.Field(8, 5));
    // With the frame known each string names one slot: frame 1 slots 1..5, ... frame 5 21..24.
    if (frame != 0 ? slot != 5 * frame + number / 2 - 7 : (slot < 1 || slot > 24))
        return;
    GlnsSlotRecord& r = glnsSlots_[slot - 1];
    r.alm.slot = static_cast<uint8_t>(slot);
    r.alm.svId = s.svId;
    r.alm.healthy = static_cast<uint8_t>(bits.Field(5, 1));
    r.alm.tauA = std::ldexp(bits.SignMagnitude(13, 10), -18);
    r.alm.lambdaA = std::ldexp(bits.SignMagnitude(23, 21), -20);
    r.alm.deltaIA = std::ldexp(bits.SignMagnitude(44, 18), -20);
    r.alm.epsA = std::ldexp(bits.Field(62, 15), -20);
    r.firstTimeKnown = s.timeKnown;
    r.firstTimeMs = s.timeMs;
    r.firstRefMs = s.refMs;
    r.firstHalf = true;
    // A second half held from an earlier pair belongs to another transmission.
    r.secondHalf = false;
    glnsLastSlot_ = static_cast<uint8_t>(slot);
    TP_LOG(135, "Glns FrmNum %d, StrNum %d, OSN:%d,systime %lu, firstStrLms:%lu, str5valid %c\n",
        frame, number, slot, static_cast<unsigned long>(s.timeMs),
        static_cast<unsigned long>(r.firstTimeMs), glnsStr5Seen_ ? 'T' : 'F');
}

void AlmMgr::TakeGlonassSecondHalf(const TpPeGlnsString& s, int frame, int number)
{
    StringBits bits(s.words);
    if (glnsLastSlot_ == 0)
        return;
    GlnsSlotRecord& r = glnsSlots_[glnsLastSlot_ - 1];
    if (!r.firstHalf || r.alm.svId != s.svId)
        return;
    // The time of day when both strings carry it; otherwise the chip's millisecond count, so
    // that halves of different frames are never paired.
    const uint32_t elapsed = r.firstTimeKnown && s.timeKnown
        ? s.timeMs - r.firstTimeMs
        : static_cast<uint16_t>(s.refMs - r.firstRefMs);
    if (elapsed > kPairWindowMs)
        return;
    const int32_t h = bits.TwosComplement(71, 5);
    if (h < -7 || h > 6) {
        TP_LOG(135, "Glns FrmNum %d, StrNum %d, OSN %d,H %d,systime %lu, Error: invalid FCN\n",
            frame, number, glnsLastSlot_, static_cast<int>(h),
            static_cast<unsigned long>(s.timeMs));
        return;
    }
    r.alm.omegaA = std::ldexp(bits.SignMagnitude(5, 16), -15);
    r.alm.tLambdaA = std::ldexp(bits.Field(21, 21), -5);
    r.alm.deltaTA = std::ldexp(bits.SignMagnitude(42, 22), -9);
    r.alm.deltaTDotA = std::ldexp(bits.SignMagnitude(64, 7), -14);
    r.alm.hA = static_cast<int8_t>(h);
    r.secondHalf = true;
    TP_LOG(135,
        "Glns FrmNum %d, StrNum %d, OSN %d,H %d,systime %lu, secondStrLms:%lu, str5valid %c\n",
        frame, number, glnsLastSlot_, static_cast<int>(h), static_cast<unsigned long>(s.timeMs),
        static_cast<unsigned long>(s.timeMs), glnsStr5Seen_ ? 'T' : 'F');
    if (glnsStr5Seen_)
        ConvertGlonassSlot(&r);
}

void AlmMgr::ConvertGlonassSlot(GlnsSlotRecord* record)
{
    record->alm.nA = static_cast<uint16_t>(glnsNA_);
    record->alm.n4 = glnsN4_;
    (void)SetGlonassAlm(record->alm);
    *record = GlnsSlotRecord{};
}

int AlmMgr::SetGlonassAlm(const TpPeGlnsAlm& a)
{
    TpPeAlmEntry* held = Entry(2, a.slot);
    if (held == nullptr || time_ == nullptr || !(a.epsA >= 0.0 && a.epsA < 1.0))
        return 0;
    TpPeAlmEntry e;
    e.id = a.slot;
    e.health = a.healthy != 0 ? 0 : 63;
    e.e = a.epsA;
    // The node crossing on day N_A of the four-year period, as GPS week and time of week.
    uint16_t week = 0;
    uint32_t towMs = 0;
    time_->GlnsToGpsTime(1992u + 4u * a.n4, a.nA,
        static_cast<uint32_t>(std::lround(a.tLambdaA * 1000.0)), &week, &towMs);
    e.toa = static_cast<int32_t>(towMs / 1000u);
    e.week = static_cast<uint16_t>(week & 0xFFu);
    e.i = (a.deltaIA + 0.35) * kPi;
    e.omega = a.omegaA * kPi;
    // Time from perigee to the node.
    const double ecc = e.e;
    const double E
        = 2.0 * std::atan(std::sqrt((1.0 - ecc) / (1.0 + ecc)) * std::tan(e.omega / 2.0));
    const double T = a.deltaTA + 43200.0;
    const double n = kTwoPi / T;
    double tp = (E - ecc * std::sin(E)) / n;
    if (e.omega >= kPi)
        tp += T;
    const double A = std::cbrt(kGm / (n * n));
    e.sqrtA = std::sqrt(A);
    e.omegaDot = -10.0 * 2.0200570046230647e-7 * std::pow(6378136.0 / A, 3.5) * std::cos(e.i);
    // The entry's toa is a whole second: the node and the mean anomaly are moved back from the
    // crossing to it by the crossing's fraction of a second (up to 4 km along the orbit).
    const double fraction = static_cast<double>(towMs % 1000u) / 1000.0;
    double node = std::fmod(
        a.lambdaA * kPi + kEarthRate * e.toa - (e.omegaDot - kEarthRate) * fraction, kTwoPi);
    if (node >= kPi)
        node -= kTwoPi;
    e.omega0 = node;
    e.m0 = -n * (tp + fraction);
    e.af0 = -a.tauA;
    e.af1 = 0.0;
    e.sourceKind = kSrcNavMsg;
    e.fcn = a.hA;
    if (valid_[Slot(2)].IsSet(a.slot) && SameEntry(*held, e)) {
        TP_LOG(135, "Duplicate Almanac for Glonass OSN:%d  from SVID:%d\n", a.slot, a.svId);
        return 0;
    }
    *held = e;
    valid_[Slot(2)].Set(a.slot);
    WriteNvRecord(2, a.slot, nullptr);
    TP_LOG(135, "New Almanac for Glonass OSN:%d  from SVID:%d\n", a.slot, a.svId);
    return 1;
}
