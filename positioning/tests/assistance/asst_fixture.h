// Shared set-up of the assistance-manager tests: a generated scenario, a time manager set to the
// scenario's first epoch and the assistance container with its satellite-position service.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "TpPeAsstMgr.h"
#include "TpPeSatPos.h"
#include "TpPeTimeManager.h"
#include "navscen.h"
#include "zjx/testing/scratch_dir.h"

namespace asst_test {

struct Engine {
    Engine() { asst.SetSatPos(&satPos); }
    TpPeTimeManager time{nullptr, 0};
    TpPeAsstMgr asst{&time};
    TpPeSatPos satPos{&asst};
};

// A generated scenario, its data loaded, and an engine whose GPS time is the first epoch's
// receiver time at the first epoch's chip millisecond.
class Scenario {
public:
    bool Make(const std::string& options)
    {
        if (navscen::Generate(dir_.path(), options + " > /dev/null") != 0)
            return false;
        if (!navscen::Load(dir_.path(), &sc_) || sc_.epochs.empty())
            return false;
        engine_ = std::make_unique<Engine>();
        const auto& e0 = sc_.epochs.front();
        lms0_ = e0.lms;
        week0_ = e0.week;
        tow0_ = e0.tow;
        engine_->time.InitializeWithGpsTime(lms0_, static_cast<uint16_t>(week0_),
            static_cast<uint32_t>(std::lround(tow0_ * 1000)), 10);
        return true;
    }

    const navscen::Scenario& Data() const { return sc_; }
    Engine& E() { return *engine_; }
    const std::string& Dir() const { return dir_.path(); }

    // Chip milliseconds (fractional) of a GPS time.
    double LmsOf(int week, double tow) const
    {
        return lms0_ + ((week - week0_) * 604800.0 + (tow - tow0_)) * 1000.0;
    }
    void SetNow(uint32_t lms) { engine_->time.SetCurrentAsicLms(lms); }

    static TpAsstEph AsstOf(const navscen::EphWords& e)
    {
        TpAsstEph a;
        for (int i = 0; i < TpAsstEph::kWords; ++i)
            a.words[i] = e.words[static_cast<size_t>(i)];
        return a;
    }
    // Every ephemeris of the scenario as assistance (kind 2); returns how many were taken.
    int LoadAsstEph()
    {
        int n = 0;
        for (const auto& e : sc_.ephs)
            n += engine_->asst.SetAsstEph(AsstOf(e));
        return n;
    }
    static TpPeSubFrmMeas MeasOf(const navscen::Subframe& f)
    {
        TpPeSubFrmMeas m;
        m.svId = static_cast<uint16_t>(f.prn);
        m.subFrame = static_cast<uint8_t>(f.sf);
        m.towSec = static_cast<uint32_t>(f.sow);
        for (int w = 0; w < 8; ++w)
            m.words[w] = f.DataWord(w + 2);
        return m;
    }
    // Subframes 1..3 of the first complete frame of a satellite, as decoded words.
    bool FrameOf(int prn, TpPeSubFrmMeas out[3]) const
    {
        int have = 0;
        for (const auto& f : sc_.subframes) {
            if (f.prn != prn)
                continue;
            if (f.sf == 1)
                have = 0;
            if (f.sf >= 1 && f.sf <= 3 && f.sf == have + 1) {
                out[have++] = MeasOf(f);
                if (have == 3)
                    return true;
            }
        }
        return false;
    }

private:
    zjx::testing::ScratchDir dir_;
    navscen::Scenario sc_;
    std::unique_ptr<Engine> engine_;
    uint32_t lms0_ = 0;
    int week0_ = 0;
    double tow0_ = 0;
};

inline double Dist(const TpSatPos& p, const std::array<double, 3>& t)
{
    return std::sqrt(
        (p.x - t[0]) * (p.x - t[0]) + (p.y - t[1]) * (p.y - t[1]) + (p.z - t[2]) * (p.z - t[2]));
}

} // namespace asst_test
