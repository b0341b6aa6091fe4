// A navigation filter fed from a generated scenario (navscen): the time manager started at the
// first epoch, the scenario's ephemerides in the satellite link, and each epoch's measurements
// (tracked, with range rates, the generator's C/N0 as signal strength) through the measurement
// manager into the filter.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "TpMeas.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "navscen.h"
#include "tppe_kf.h"

struct NavScenRig {
    explicit NavScenRig(const navscen::Scenario& sc) : sc_(sc)
    {
        const auto& e0 = sc.epochs.front();
        time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
            static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
        for (const auto& e : sc.ephs) {
            TpAsstEph a;
            for (int i = 0; i < TpAsstEph::kWords; ++i)
                a.words[i] = e.words[static_cast<size_t>(i)];
            stored += orbits.SetAsstEph(a);
        }
    }
    // Hands epoch k to the filter, the range rates with the given sigma (m/s).
    void Step(size_t k, double rangeRateSigma)
    {
        const auto& e = sc_.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= TpMeas::kMaxSv)
                break;
            TpMeasSv& v = m.sv[n++];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.flags.Set(4);
            v.ss = static_cast<float>(s.cn0 - 174.0);
            v.rstBias = s.txTow;
            v.rstBiasErr = 2.0 / 299792458.0;
            v.dop = -s.rangeRate / 299792458.0;
            v.dopErr = rangeRateSigma / 299792458.0;
            v.epochCount = e.lms / 1000u;
        }
        time.SetCurrentAsicLms(e.lms);
        msmt.CurrentDoppler(m, 24);
        kf.SetMsmt(nullptr, &msmt);
    }

    const navscen::Scenario& sc_;
    TpPeOscModel osc;
    TpPeTimeManager time{nullptr, 0};
    TpPeMsmtMgr msmt{&time, &osc};
    TpPeKfSatPosLink orbits{&time};
    TpPeKF kf{&time, &orbits};
    int stored = 0;
};
