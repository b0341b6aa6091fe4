// GLONASS string search, checks and time of day.
#include "TpMeGlonassFrameMgr.h"

#include <cstring>

#include "TpLog.h"
#include "TpMeNavChecks.h"
#include "TpMePeLink.h"
#include "TpMeSigMeas.h"

TpMeGlonassFrameMgr::TpMeGlonassFrameMgr(uint8_t svId, TpMePeLink* sink)
    : m_svId(svId), m_sink(sink)
{
    CheckHook(0x3144);
    Restart();
    TP_LOG(144, "SearchState called from constructor");
}

// Clears the raw bytes of the whole record, so m_rec must stay a plain struct. todValid becomes 0
// too, and GetTodMeas returns false from then on until it is set again.
void TpMeGlonassFrameMgr::Restart() { std::memset(&m_rec, 0, sizeof m_rec); }

void TpMeGlonassFrameMgr::Update(const TpMeDataBits& fll, const TpMeDataBits& pll)
{
    // Both bit streams must belong to the satellite given at construction.
    if (fll.svId != m_svId || pll.svId != m_svId)
        TpLog::AssertFailed(kModule, __LINE__);
}

// The outputs are written even when the result is false, so use them only after a true return.
bool TpMeGlonassFrameMgr::GetTodMeas(uint32_t* epoch, uint32_t* todMs, bool* timeMark) const
{
    *epoch = m_rec.stringStart;
    *todMs = m_rec.todMs;
    *timeMark = m_rec.timeMark != 0;
    return m_rec.todValid != 0;
}

void TpMeGlonassFrameMgr::GetWipeOffPattern(uint32_t, uint32_t, TpMeGlnsWipeOff* out) const
{
    *out = TpMeGlnsWipeOff();
}

bool TpMeGlonassFrameMgr::CheckString(const uint32_t words[3])
{
    return TpMeNavChecks::CheckGlonassString(words);
}

bool TpMeGlonassFrameMgr::SolveString(uint32_t*, const uint32_t*, const uint32_t*) { return false; }
