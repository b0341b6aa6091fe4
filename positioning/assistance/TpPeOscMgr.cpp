// The oscillator model: offset and uncertainty kept in whole ppb, stamped with the chip time
// they were set at.
#include "TpPeOscMgr.h"

#include <algorithm>
#include <cmath>

#include "TpLog.h"
#include "TpPeTimeManager.h"

namespace {

// Whole ppb of a fraction, half away from zero, held to the 16-bit record.
int16_t ToPpb(double fraction)
{
    const double ppb = std::round(fraction * 1e9);
    if (!std::isfinite(ppb))
        return 0;
    return static_cast<int16_t>(std::clamp(ppb, -32768.0, 32767.0));
}

} // namespace

TpPeOscMgr::TpPeOscMgr(double defaultUnc, const TpPeTimeManager* time)
    : time_(time), defaultUncPpb_(ToPpb(defaultUnc))
{
    Reset();
}

void TpPeOscMgr::Reset()
{
    offsetPpb_ = 0;
    uncPpb_ = defaultUncPpb_;
    lms_ = 0xFFFFFFFFu;
    locked_ = 0;
}

void TpPeOscMgr::SetOscOff(double offset, double uncertainty)
{
    if (locked_ != 0)
        return;
    offsetPpb_ = ToPpb(offset);
    uncPpb_ = ToPpb(uncertainty);
    lms_ = time_ != nullptr ? time_->GetCurrentLms() : 0;
    TP_LOG(71, "TpPeOscMgr::SetOscOff(%d, %d)\n", offsetPpb_, uncPpb_);
}

uint32_t TpPeOscMgr::GetOscOff(double* offset, double* uncertainty) const
{
    *offset = offsetPpb_ / 1e9;
    *uncertainty = uncPpb_ / 1e9;
    TP_LOG(71, "TpPeOscMgr::GetOscOff(%f, %f)\n", static_cast<double>(offsetPpb_),
        static_cast<double>(uncPpb_));
    return lms_;
}
