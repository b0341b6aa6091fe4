// The broadcast ionosphere model: decoding, assistance form, navigation words, NV record 33.
#include "TpPeIonoMgr.h"

#include <cmath>

#include "TpLog.h"
#include "TpUtlSlogCodec.h"

namespace {

// Holds the eight coefficients of the ionosphere model in physical units and converts them to and
// from signed broadcast bytes, GPS subframe words and an NV record. Bytes from satellites
// (SetFrameMeas) and from assistance (SetAsstIono) meet in SetFromBroadcast, which scales them and
// raises valid_ and changed_; both callers then call Serialize. GetAsstIono and GetNavWords divide
// by the same scales to get the bytes back, and the getters refuse while valid_ is zero. A
// satellite's subframe 4 counts only after its subframe 1 has marked it in healthy_.
constexpr double kAlphaScale[4]
    = {9.313225746154785e-10, 7.450580596923828e-09, 5.960464477539063e-08, 5.960464477539063e-08};
constexpr int32_t kBetaScale[4] = {2048, 16384, 65536, 65536};

// Goes through int32_t so that a negative value becomes its two's complement byte: -1.0 gives 0xFF
// and -128.0 gives 0x80.
uint32_t Byte(double v)
{
    return static_cast<uint32_t>(static_cast<int32_t>(std::round(v))) & 0xFFu;
}

} // namespace

TpPeIonoMgr::TpPeIonoMgr()
{
    Clear();
    Invalidate();
}

// Zeroes the coefficients but leaves valid_ and changed_ alone, so a caller that wants the model
// refused must also invalidate it.
void TpPeIonoMgr::Clear()
{
    for (int i = 0; i < 4; ++i) {
        alpha_[i] = 0.0;
        beta_[i] = 0;
    }
}

// With beta[0] = -3 the stored value is -3 * 2048 = -6144. The largest magnitude, 128 * 65536 =
// 8388608, fits int32_t easily.
void TpPeIonoMgr::SetFromBroadcast(const int8_t* alpha, const int8_t* beta)
{
    for (int i = 0; i < 4; ++i) {
        alpha_[i] = alpha[i] * kAlphaScale[i];
        beta_[i] = beta[i] * kBetaScale[i];
    }
    valid_ = 1;
    changed_ = 1;
}

bool TpPeIonoMgr::GetAsstIono(TpAsstIono* out) const
{
    if (!valid_)
        return false;
    for (int i = 0; i < 4; ++i) {
        // The scales are powers of two, so dividing a value made by SetFromBroadcast gives back
        // the exact integer and the truncating cast loses nothing.
        out->alpha[i] = static_cast<int8_t>(static_cast<int32_t>(alpha_[i] / kAlphaScale[i]));
        out->beta[i] = static_cast<int8_t>(beta_[i] / kBetaScale[i]);
    }
    return true;
}

void TpPeIonoMgr::SetAsstIono(const TpAsstIono& in)
{
    SetFromBroadcast(in.alpha, in.beta);
    Serialize(nullptr);
}

void TpPeIonoMgr::SetFrameMeas(const TpPeFrameMeas& f)
{
    if (!((f.svId >= 1 && f.svId <= 32) || (f.svId >= 66 && f.svId <= 70))) {
        TpLog::AssertFailed("tppe_ionomgr", __LINE__);
        return;
    }
    const uint32_t* w = f.words;
    // A zero health field marks the satellite; the mark then lasts until a subframe 5 from any
    // satellite clears the whole set.
    if (f.subFrame == 1) {
        if (TpNavWordUsable(w[2]) && TpNavBits(w[2], 8, 13) == 0)
            healthy_.Set(f.svId);
        return;
    }
    if (f.subFrame == 5) {
        healthy_.ClearAll();
        return;
    }
    if (f.subFrame != 4) {
        TpLog::AssertFailed("tppe_ionomgr", __LINE__);
        return;
    }
    // The page is told by the value 56 in bits 22 to 27. All three words must be usable, because
    // the eight coefficients are spread over them and a partial set is not taken.
    if (healthy_.IsClear(f.svId) || TpNavBits(w[2], 22, 27) != 56 || !TpNavWordUsable(w[2])
        || !TpNavWordUsable(w[3]) || !TpNavWordUsable(w[4]))
        return;
    // The int8_t casts restore the sign, so a field of 0xFF becomes -1.
    const int8_t alpha[4] = {static_cast<int8_t>(TpNavBits(w[2], 14, 21)),
        static_cast<int8_t>(TpNavBits(w[2], 6, 13)), static_cast<int8_t>(TpNavBits(w[3], 22, 29)),
        static_cast<int8_t>(TpNavBits(w[3], 14, 21))};
    const int8_t beta[4] = {static_cast<int8_t>(TpNavBits(w[3], 6, 13)),
        static_cast<int8_t>(TpNavBits(w[4], 22, 29)), static_cast<int8_t>(TpNavBits(w[4], 14, 21)),
        static_cast<int8_t>(TpNavBits(w[4], 6, 13))};
    SetFromBroadcast(alpha, beta);
    TP_LOG(7, "Iono.GPS[%lu]\n", static_cast<unsigned long>(f.svId));
    Serialize(nullptr);
}

bool TpPeIonoMgr::GetNavWords(uint32_t* word, int number) const
{
    if (word == nullptr) {
        TpLog::AssertFailed("tppe_ionomgr", __LINE__);
        return false;
    }
    if (!valid_ || number < 3 || number > 5)
        return false;
    const uint32_t a[4] = {Byte(alpha_[0] / kAlphaScale[0]), Byte(alpha_[1] / kAlphaScale[1]),
        Byte(alpha_[2] / kAlphaScale[2]), Byte(alpha_[3] / kAlphaScale[3])};
    const uint32_t b[4] = {Byte(static_cast<double>(beta_[0]) / kBetaScale[0]),
        Byte(static_cast<double>(beta_[1]) / kBetaScale[1]),
        Byte(static_cast<double>(beta_[2]) / kBetaScale[2]),
        Byte(static_cast<double>(beta_[3]) / kBetaScale[3])};
    // The constant puts 56 into bits 22 to 27, the value SetFrameMeas looks for, and 1 into the
    // two bits above. Bits 0 to 5 stay zero in the three words, so no parity is supplied.
    if (number == 3)
        *word = 0x1E000000u | a[0] << 14 | a[1] << 6;
    else if (number == 4)
        *word = a[2] << 22 | a[3] << 14 | b[0] << 6;
    else
        *word = b[1] << 22 | b[2] << 14 | b[3] << 6;
    return true;
}

bool TpPeIonoMgr::GetModel(double* alpha, double* beta) const
{
    if (!valid_)
        return false;
    for (int i = 0; i < 4; ++i) {
        alpha[i] = alpha_[i];
        beta[i] = beta_[i];
    }
    return true;
}

// The four doubles and then the four integers must keep this order, since Deserialize reads them
// back by position.
void TpPeIonoMgr::Serialize(TpUtlSlogOutput* sink) const
{
    if (!valid_ || !TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    for (double a : alpha_)
        rec.PutDouble(a);
    for (int32_t b : beta_)
        rec.PutS32(b);
    rec.WriteRecord(sink);
}

void TpPeIonoMgr::Deserialize(TpUtlSlogCodec* record)
{
    if (record == nullptr) {
        TpLog::AssertFailed("tppe_ionomgr", __LINE__);
        return;
    }
    // A model that is already valid wins over the stored one, and a record of another version is
    // not interpreted.
    if (valid_ || record->SubType() != kNvVersion)
        return;
    // Reading goes into locals so that a short or damaged record leaves the members as they were.
    double a[4];
    int32_t b[4];
    for (double& v : a)
        v = record->GetDouble();
    for (int32_t& v : b)
        v = record->GetS32();
    if (!record->CheckEnd(__LINE__))
        return;
    for (double v : a) {
        if (!std::isfinite(v))
            return; // a damaged record must not reach the range corrections
    }
    for (int i = 0; i < 4; ++i) {
        alpha_[i] = a[i];
        beta_[i] = b[i];
    }
    valid_ = 1;
    changed_ = 1;
}
