// GLONASS slot status from strings 2, 3 and 4, and the slot each frequency channel carries.
#include "TpPeGlnsSvStatusMgr.h"

#include "AlmMgr.h"
#include "TpGpsTime.h"
#include "TpLog.h"
#include "TpPeAsstMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlBitBuffer.h"
#include "zjx/base/byte_order.h"

namespace {

// Fields of a string by bit number from its first (idle) bit.
class StringBits {
public:
    explicit StringBits(const uint32_t words[3])
    {
        // Storing the words as little-endian bytes gives the bit reader the same input on hosts of
        // either byte order.
        for (int w = 0; w < 3; ++w)
            zjx::store_le32(bytes_ + 4 * w, words[w]);
        buffer_.Attach(bytes_, sizeof bytes_);
    }
    uint32_t Field(int first, int width)
    {
        // Seeks from the start on each call, so fields can be read in any order.
        buffer_.Seek(static_cast<uint32_t>(first));
        return buffer_.Read(static_cast<uint32_t>(width));
    }

private:
    uint8_t bytes_[12] = {};
    TpUtlBitBuffer buffer_;
};

} // namespace

TpPeGlnsSvStatusMgr::TpPeGlnsSvStatusMgr(TpPeAsstMgr* asst) : asst_(asst) { Clear(); }

void TpPeGlnsSvStatusMgr::Clear()
{
    for (Channel& c : ch_)
        c = Channel();
    nextCheckLms_ = 0;
    checkSet_ = false;
}

// Keeps the latest health bits and a vote on the slot for each channel; strings other than 2, 3
// and 4 change nothing. The bit positions match those of the ephemeris manager: slot at string bit
// 70.
void TpPeGlnsSvStatusMgr::SetGlonassDataString(int32_t k, const uint32_t words[3], uint32_t lms)
{
    if (k < -7 || k > 6 || words == nullptr) {
        TpLog::AssertFailed("tppe_glnssvstatusmgr", __LINE__);
        return;
    }
    Channel& c = ch_[k + 7];
    StringBits bits(words);
    const uint32_t number = bits.Field(1, 4);
    if (number == 2) {
        c.bn = static_cast<uint8_t>(bits.Field(5, 3));
        c.bnLms = lms;
        c.haveBn = true;
    } else if (number == 3) {
        c.ln = static_cast<uint8_t>(bits.Field(20, 1));
        c.lnLms = lms;
        c.haveLn = true;
    } else if (number == 4) {
        uint8_t slot = static_cast<uint8_t>(bits.Field(70, 5));
        if (slot < 1 || slot > 24)
            slot = 0;
        c.str4Slot = slot;
        c.m = static_cast<uint8_t>(bits.Field(75, 2));
        c.str4Lms = lms;
        c.haveStr4 = true;
        // The slot is held with a counter from 0 to 5, so a single bad decode does not move it. At
        // 5, three differing strings lower it to 2 and the fourth replaces the slot. Differing
        // strings do not refresh validLms, so a slot no longer confirmed also ages out.
        if (Recent(c.haveValid, c.validLms, lms)) {
            if (slot == c.validSlot) {
                if (c.validCount < 5)
                    ++c.validCount;
                c.validLms = lms;
            } else if (c.validCount > 2) {
                --c.validCount;
            } else {
                c.validSlot = slot;
                c.validCount = 0;
                c.validLms = lms;
            }
        } else if (slot != 0) {
            // The count starts at 0, and GetChannelInfo reports no slot for that, so a new slot is
            // used after one repetition at the earliest.
            c.validSlot = slot;
            c.validCount = 0;
            c.validLms = lms;
            c.haveValid = true;
        }
        TP_LOG(159,
            "SetGlonassDataString: OSN Validation: FCN:%d  SVID:%d  LMS:%u  OSN:%d  ValidCnt:%d\n",
            static_cast<int>(k), static_cast<int>(k + 59), static_cast<unsigned>(lms),
            static_cast<int>(slot), static_cast<int>(c.validCount));
    }
}

// Fills in what was received recently and leaves the defaults for the rest; a negative healthy
// means unknown.
void TpPeGlnsSvStatusMgr::GetChannelInfo(int32_t k, uint32_t now, ChannelInfo* out) const
{
    *out = ChannelInfo();
    if (k < -7 || k > 6) {
        TpLog::AssertFailed("tppe_glnssvstatusmgr", __LINE__);
        return;
    }
    const Channel& c = ch_[k + 7];
    if (Recent(c.haveValid, c.validLms, now) && c.validCount != 0)
        out->slot = c.validSlot;
    if (Recent(c.haveStr4, c.str4Lms, now))
        out->glonassM = c.m == 1 ? 1 : 0;
    if (Recent(c.haveBn, c.bnLms, now))
        out->healthy = (c.bn & 4u) == 0 ? 1 : 0;
    // A set ln bit makes the channel unhealthy whatever Bn says. A clear one counts as healthy
    // only while Bn is unknown, so it cannot undo a bad Bn.
    if (Recent(c.haveLn, c.lnLms, now)) {
        if (c.ln == 1)
            out->healthy = 0;
        else if (out->healthy < 0)
            out->healthy = 1;
    }
}

// Recently broadcast slots are preferred to the almanac. The value -8, just below the lowest
// channel, means that none was found.
int32_t TpPeGlnsSvStatusMgr::GetChannelOfSlot(uint8_t slot, uint32_t now) const
{
    if (slot < 1 || slot > 24) {
        TpLog::AssertFailed("tppe_glnssvstatusmgr", __LINE__);
        return -8;
    }
    for (int32_t k = -7; k <= 6; ++k) {
        ChannelInfo info;
        GetChannelInfo(k, now, &info);
        if (info.slot == slot)
            return k;
    }
    TpPeAlmEntry e;
    if (asst_ != nullptr && asst_->Alm().GetAlm(TP_GNSS_GLNS, slot, &e, false))
        return e.fcn;
    return -8;
}

// reach-kept: test seam: where a channel's slot mapping came from
int32_t TpPeGlnsSvStatusMgr::MappingSource(int32_t k) const
{
    return k >= -7 && k <= 6 ? ch_[k + 7].source : 0;
}

// Returns 0 unless time, a position less than four hours old and an almanac entry for the channel
// are all there.
uint8_t TpPeGlnsSvStatusMgr::AlmanacSlot(int32_t k, uint32_t now) const
{
    if (asst_ == nullptr || asst_->Time() == nullptr || !asst_->Time()->IsTimeKnown())
        return 0;
    double user[3];
    int32_t age = 0;
    if (!asst_->AsstPos().GetEcef(user) || !asst_->AsstPos().GetAgeSec(&age) || age > 14399)
        return 0;
    int count = 0;
    uint8_t slots[2] = {};
    asst_->Alm().GetGlonassSlotsForFcn(k, &count, slots);
    if (count <= 0)
        return 0;
    // An entry that cannot be computed keeps -90 and so loses to a satellite above the horizon.
    int32_t el[2] = {-90, -90};
    for (int j = 0; j < count && j < 2; ++j) {
        TpPeAlmEntry e;
        if (!asst_->Alm().GetAlm(TP_GNSS_GLNS, slots[j], &e, false))
            continue;
        TpGpsTimeMod ref;
        ref.towMs = static_cast<uint32_t>(e.toa) * 1000u;
        ref.week = e.week;
        // The almanac week is treated as a week number modulo 256.
        ref.weekModulus = 256;
        int32_t s = 0;
        asst_->Time()->SecondsFromGpsTime(&s, now, ref, nullptr);
        bool valid = false;
        el[j] = AlmMgr::ComputeRoughElevation(TP_GNSS_GLNS, s, user, e, &valid);
        if (!valid)
            el[j] = -90;
    }
    // A channel the almanac gives one slot carries that one.
    if (count == 1)
        return slots[0];
    // Satellites that share a channel are on opposite sides of their orbit, so elevation tells
    // them apart: 35 against -40 gives the first slot.
    return el[0] > 0 && el[0] > el[1] ? slots[0] : slots[1];
}

// Looks for slots claimed by two channels. A channel with a derived mapping (source 2 or 3) gives
// way to any other claimant, so two derived ones are both flagged, while a broadcast mapping is
// not.
void TpPeGlnsSvStatusMgr::CheckDuplicates(uint32_t now)
{
    if (checkSet_ && static_cast<int32_t>(now - nextCheckLms_) < 0)
        return;
    bool derived = false;
    for (int i = 0; i < kChannels; ++i) {
        Channel& c = ch_[i];
        if (c.source <= 1 || c.slot == 0)
            continue;
        derived = true;
        for (int j = 0; j < kChannels; ++j) {
            if (j != i && ch_[j].slot == c.slot && ch_[j].source != 0) {
                // The mapping is not removed here. It runs out in GetSlotOfChannel, and after that
                // only a broadcast slot is accepted, which also clears the flag.
                c.forceBroadcast = 1;
                TP_LOG(159,
                    "FCN2OSN: Duplicate OSN %d found at lms %lu. Forcing source to be broadcast. "
                    "FCN:%d CurSrc:%d\n",
                    c.slot, static_cast<unsigned long>(now), i - 7, static_cast<int>(c.source));
                break;
            }
        }
    }
    // Derived mappings can be wrong, so they are checked again after 1 s; without any, once a
    // minute is enough.
    nextCheckLms_ = now + (derived ? 1000u : 60000u);
    checkSet_ = true;
}

// Returns the cached slot or finds one, trying the broadcast first, then the ephemeris, then the
// almanac. The source is recorded as 1, 2 or 3 in that order, and 0 means none.
uint8_t TpPeGlnsSvStatusMgr::GetSlotOfChannel(int32_t k, uint32_t now)
{
    if (k < -7 || k > 6)
        return 0;
    CheckDuplicates(now);
    Channel& c = ch_[k + 7];
    const uint32_t age = now - c.mapLms;
    // A broadcast mapping holds for 120 s and a derived one for 10 s. The unsigned age stays right
    // when the counter wraps.
    if ((c.source == 1 && age > 119999) || ((c.source == 2 || c.source == 3) && age > 9999)) {
        c.source = 0;
        c.slot = 0;
    }
    // A derived mapping gives way to a broadcast slot at once, while a broadcast mapping is looked
    // at again when it has run out.
    if (c.source != 1) {
        ChannelInfo info;
        GetChannelInfo(k, now, &info);
        if (info.slot != 0) {
            c.slot = info.slot;
            c.source = 1;
            c.mapLms = now;
            c.forceBroadcast = 0;
        }
    }
    // Derived mappings: the channel's recent ephemeris, else time, position and almanac.
    if (c.source == 0 && c.forceBroadcast == 0 && asst_ != nullptr) {
        TpPeGlnsEph eph;
        const auto id = static_cast<uint16_t>(k + 59);
        // The ephemeris must lie within 3200 s of its reference time. GetEphAt takes the slot from
        // its own record and does not ask this class for it, so the two do not call each other in
        // a circle.
        if (asst_->GlnsEph().GetEphAt(id, &eph, now, 3200) && eph.slot >= 1 && eph.slot <= 24) {
            c.slot = eph.slot;
            c.source = 2;
            c.mapLms = now;
            TP_LOG(159, "FCN2OSN: OSN %d derived recent eph at lms %lu. FCN:%d SVID:%d\n",
                static_cast<int>(eph.slot), static_cast<unsigned long>(now), static_cast<int>(k),
                static_cast<int>(id));
            // The next check may be up to a minute away, so it is brought forward to test the new
            // mapping within a second.
            nextCheckLms_ = now + 1000u;
            checkSet_ = true;
        }
    }
    if (c.source == 0 && c.forceBroadcast == 0) {
        // Reached only if the ephemeris gave no slot, since a hit there has already changed the
        // source.
        const uint8_t slot = AlmanacSlot(k, now);
        if (slot != 0) {
            c.slot = slot;
            c.source = 3;
            c.mapLms = now;
            TP_LOG(159, "FCN2OSN: OSN %d derived via time,pos,alm at lms %u. FCN:%d SVID:%d\n",
                slot, static_cast<unsigned>(now), static_cast<int>(k), static_cast<int>(k + 59));
            nextCheckLms_ = now + 1000u;
            checkSet_ = true;
        }
    }
    return c.source != 0 ? c.slot : 0;
}

uint8_t TpPeGlnsSvStatusMgr::GetSlotOfSvId(uint16_t svId, uint32_t now)
{
    if (svId < 52 || svId > 65) {
        TpLog::AssertFailed("tppe_glnssvstatusmgr", __LINE__);
        return 0;
    }
    return GetSlotOfChannel(static_cast<int32_t>(svId) - 59, now);
}
