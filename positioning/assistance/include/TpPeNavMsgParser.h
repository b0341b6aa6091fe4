// The navigation message parser: every decoded GPS or QZSS subframe passes here. It checks the
// words that carry the subframe's identity (TLM preamble, HOW time and subframe ID, parity
// balance bits) and routes the subframe to the ephemeris managers (1-3), the ionosphere and UTC
// models (1, 4, 5) and the almanac manager (4, 5).
#pragma once

#include <cstdint>

#include "TpPeNavFrame.h"

class TpPeEphMgr;
class TpPeIonoMgr;
class TpPeUtcMgr;

// What the almanac manager takes of subframes 4 and 5.
class TpPeAlmFrameSink {
public:
    virtual ~TpPeAlmFrameSink() = default;
    virtual void SetFrameMeas(const TpPeFrameMeas& frame) = 0;
};

class TpPeNavMsgParser {
public:
    TpPeNavMsgParser(TpPeEphMgr* gps, TpPeEphMgr* qzss, TpPeAlmFrameSink* alm, TpPeIonoMgr* iono,
        TpPeUtcMgr* utc);
    void SetAlm(TpPeAlmFrameSink* alm) { alm_ = alm; }

    // The words are checked (and may be marked invalid) in the caller's record.
    void SetFrameMeas(TpPeFrameMeas* frame);

private:
    TpPeEphMgr* gps_;
    TpPeEphMgr* qzss_;
    TpPeAlmFrameSink* alm_;
    TpPeIonoMgr* iono_;
    TpPeUtcMgr* utc_;
};
