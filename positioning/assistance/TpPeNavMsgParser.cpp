// The navigation message parser: identity checks and routing of decoded subframes.
#include "TpPeNavMsgParser.h"

#include "TpLog.h"
#include "TpPeEphMgr.h"
#include "TpPeIonoMgr.h"
#include "TpPeUtcMgr.h"

// Checks the first two words and the last word of a received subframe against what the caller says
// it is, then passes the subframe on by number. A word that fails its own check is marked
// TP_NAV_WORD_INVALID in the caller's frame, so the receivers see the mark, while a wrong subframe
// number drops the frame. Subframes 1, 4 and 5 go to the ionosphere and UTC managers, 1 to 3 to an
// ephemeris manager, and 4 and 5 to the almanac sink, which may be null.
TpPeNavMsgParser::TpPeNavMsgParser(
    TpPeEphMgr* gps, TpPeEphMgr* qzss, TpPeAlmFrameSink* alm, TpPeIonoMgr* iono, TpPeUtcMgr* utc)
    : gps_(gps), qzss_(qzss), alm_(alm), iono_(iono), utc_(utc)
{ }

void TpPeNavMsgParser::SetFrameMeas(TpPeFrameMeas* f)
{
    if (f == nullptr) {
        TpLog::AssertFailed("tppe_navmsgparser", __LINE__);
        return;
    }
    // Time 6 gives subframe 1, 12 gives 2 and 30 gives 5. A mismatch is reported, but no return
    // follows.
    if (f->subFrame != ((f->towSec + 24u) % 30u) / 6u + 1u)
        TpLog::AssertFailed("tppe_navmsgparser", __LINE__);
    uint32_t* w = f->words;
    if (TpNavWordUsable(w[0]) && TpNavBits(w[0], 22, 29) != 0x8Bu)
        w[0] |= TP_NAV_WORD_INVALID;
    if (TpNavWordUsable(w[1])) {
        const uint32_t balance = w[1] & 3u;
        const uint32_t count = TpNavBits(w[1], 13, 29);
        const uint32_t tow = f->towSec == 604800u ? 0u : f->towSec;
        // The two lowest bits must be equal. The count runs in 6 s units up to 100799, which is
        // 604794 s, so a time of 604800 is compared as 0.
        if (balance == 1u || balance == 2u || count > 100799u || count * 6u != tow)
            w[1] |= TP_NAV_WORD_INVALID;
        if (TpNavBits(w[1], 8, 10) != f->subFrame)
            return;
    }
    if (TpNavWordUsable(w[9]) && ((w[9] & 3u) == 1u || (w[9] & 3u) == 2u))
        w[9] |= TP_NAV_WORD_INVALID;
    if (f->subFrame < 1 || f->subFrame > 5)
        return;
    if (f->subFrame == 1 || f->subFrame == 4 || f->subFrame == 5) {
        iono_->SetFrameMeas(*f);
        utc_->SetFrameMeas(*f);
    }
    if (f->subFrame <= 3) {
        TpPeSubFrmMeas m;
        m.svId = f->svId;
        m.subFrame = f->subFrame;
        m.towSec = f->towSec;
        // The first two words have done their work by now; the other eight go on with any invalid
        // mark they carry.
        for (int i = 0; i < 8; ++i)
            m.words[i] = w[i + 2];
        if (f->svId >= 1 && f->svId <= 32)
            gps_->SetDataSubFrmMeas(m);
        else if (f->svId >= 66 && f->svId <= 70)
            qzss_->SetDataSubFrmMeas(m);
    } else if (alm_ != nullptr) {
        alm_->SetFrameMeas(*f);
    }
}
