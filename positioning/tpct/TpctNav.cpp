/*
 * Supplies the maker through which the position engine gets its navigation parts. Installing it
 * registers a create and a destroy function; creation builds one object on the engine's time
 * manager and hands that same object out under several interfaces, and destruction takes it back
 * through an untyped pointer. The object extends the navigation engine with a range aid generator
 * that works on the same satellite positions and assistance container as the filter, so an
 * assisted position has to reach both sides.
 */
#include "TpctNav.h"

#include <memory>

#include "TpPeAsstMgr.h"
#include "TpPeAsstPosMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeNavEngine.h"
#include "TpPeRangeAidGen.h"
#include "TpPosEng.h"
#include "tppe_kf.h"

namespace {

class TpctNavParts : public TpPeNavEngine {
public:
    explicit TpctNavParts(TpPeTimeManager* time)
        : TpPeNavEngine(time),
          ranges_(std::make_unique<TpPeRangeAidGen>(time, Orbits().SatPos(), Orbits().Asst()))
    { }

    void SetAsstPos(double latitude, double longitude, double altitude, double accuracy,
        double accuracy2, int source) override
    {
        TpPeNavEngine::SetAsstPos(latitude, longitude, altitude, accuracy, accuracy2, source);
        // The range aids are computed from the same position.
        TpPeAsstPosRecord pos;
        pos.lat = latitude;
        pos.lon = longitude;
        pos.hgt = altitude;
        pos.hAcc = accuracy;
        pos.vAcc = accuracy2;
        // Only source 1 is filed as a filter position; each other value counts as FROM_AGPS.
        Orbits().Asst()->AsstPos().SetAsstPos(
            pos, source == 1 ? TpPeAsstPosMgr::FROM_KF : TpPeAsstPosMgr::FROM_AGPS);
    }

    void RangeAidReset() override { ranges_->Reset(false); }
    void RangeAidSetForceNormal(bool on) override { ranges_->SetForceNormal(on); }
    bool RangeAidRecompute(uint32_t lms, TpUtlSet* hint) override
    {
        return ranges_->Recompute(lms, hint);
    }
    bool RangeAidHasAids() override { return ranges_->HasAids(); }
    const TpMeSatAidSet* RangeAidSet() override { return &ranges_->AidSet(); }
    void RangeAidAddFactoryTestAid(uint16_t svId, int32_t items) override
    {
        ranges_->AddFactoryTestAid(svId, items);
    }

private:
    // Built after the base and destroyed before it, because its constructor takes pointers
    // obtained through the base's Orbits().
    std::unique_ptr<TpPeRangeAidGen> ranges_;
};

void* CreateNav(
    TpPosEng* engine, TpReqSmLinks** links, TpPeManager** posMgr, TpNvMemOwners** owners)
{
    auto* nav = new TpctNavParts(engine->GetTimeMgr());
    *links = nav;
    *posMgr = &nav->Kf();
    *owners = nav;
    return nav;
}

// parts must be the pointer CreateNav returned, not one of the interface pointers it wrote out,
// since the cast assumes the exact type.
void DestroyNav(void* parts) { delete static_cast<TpctNavParts*>(parts); }

const TpNavMaker kNavMaker = {CreateNav, DestroyNav};

} // namespace

void TpctNavInstall() { TpPosEngSetNavMaker(&kNavMaker); }
