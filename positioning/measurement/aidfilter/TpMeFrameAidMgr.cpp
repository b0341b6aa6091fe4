// Cross-satellite subframe grid.
#include "TpMeFrameAidMgr.h"

#include <cmath>
#include <cstdlib>

#include "TpLog.h"

// Collects subframe boundaries seen on several satellites so that one still searching can borrow
// the grid from those already decoded. FoundTLM and FoundHOW turn each sighting into a boundary in
// milliseconds and file it in one of three slots per kind. BestPair joins a TLM and a HOW that lie
// on the same 6 s grid, and GetAiding projects that pair to the time asked for. Times passed in
// must share one scale, and kEmpty marks an unused slot.
TpMeFrameAidMgr::TpMeFrameAidMgr(TpMePeLink* sink) : m_sink(sink)
{
    CheckHook(0x3143);
    Reset();
}

void TpMeFrameAidMgr::Reset()
{
    for (int i = 0; i < 3; ++i) {
        m_tlm[i] = kEmpty;
        m_how[i] = kEmpty;
        m_howCount[i] = kEmpty;
        m_conf[i] = 0;
    }
    m_tlmIdx = 0;
    m_howIdx = 0;
    m_searchers = 0;
    TP_LOG(143, "TpMeFrameAidMgr::Reset()");
}

void TpMeFrameAidMgr::AddSearcher(bool searching)
{
    if (searching)
        ++m_searchers;
    else if (m_searchers > 0)
        --m_searchers;
}

// A week holds 100800 subframes of 6 s; a negative remainder is lifted back into range, so -1
// becomes 100799.
uint32_t TpMeFrameAidMgr::WrapCount(int64_t count)
{
    int64_t c = count % 100800;
    if (c < 0)
        c += 100800;
    return static_cast<uint32_t>(c);
}

// Offset of a from b in 20 ms bits, rounded up and reduced to one 300-bit subframe, negative when
// a is earlier. The tolerance starts at 2 bits and grows with 13e-6 of the distance; it reaches 3
// after about 1346 s.
void TpMeFrameAidMgr::MatchOffset(uint32_t a, uint32_t b, int32_t* offset, uint32_t* tolerance)
{
    const uint32_t d = a > b ? a - b : b - a;
    const int32_t o = static_cast<int32_t>(((d + 19) / 20) % 300);
    *offset = a < b ? -o : o;
    const double drift = std::round(13e-6 * d);
    *tolerance = static_cast<uint32_t>(std::ceil((drift + 23.0) / 20.0));
}

// Boundaries 12030 ms apart give 602 bits, 2 past a whole subframe, and pass; 5950 ms gives 298, 2
// short of one, and passes too.
bool TpMeFrameAidMgr::IsMatch(uint32_t candidate, uint32_t time, bool* onGrid, bool* fresh)
{
    *onGrid = false;
    *fresh = false;
    if (candidate == kEmpty || time == kEmpty)
        return false;
    int32_t offset = 0;
    uint32_t tolerance = 0;
    MatchOffset(candidate, time, &offset, &tolerance);
    const int32_t a = std::abs(offset);
    *onGrid = (a < 300 - a ? a : 300 - a) < 3;
    *fresh = tolerance < 3;
    return *onGrid && *fresh;
}

// A HOW with negative confidence is left out, ties keep the first pair found, and the outputs stay
// untouched on false.
bool TpMeFrameAidMgr::BestPair(int* tlm, int* how) const
{
    bool any = false;
    int best = -1;
    for (int t = 0; t < 3; ++t)
        for (int h = 0; h < 3; ++h) {
            bool grid = false, fresh = false;
            if (m_conf[h] < 0 || !IsMatch(m_tlm[t], m_how[h], &grid, &fresh))
                continue;
            if (!any || m_conf[h] > best) {
                any = true;
                best = m_conf[h];
                *tlm = t;
                *how = h;
            }
        }
    return any;
}

// When the start would fall at or before time zero it moves up by whole subframes, which keeps the
// phase and the unsigned result positive: t = 500 and o = 1200 give 5300.
uint32_t TpMeFrameAidMgr::Boundary(double blockEndS, uint32_t bits)
{
    const uint32_t t = static_cast<uint32_t>(blockEndS * 1000.0);
    const uint32_t o = BitsToMs(bits);
    return t > o ? t - o : t + 6000 - (o % 6000);
}

void TpMeFrameAidMgr::FoundTLM(double blockEndS, uint32_t bits)
{
    const uint32_t boundary = Boundary(blockEndS, bits);
    bool stored = false;
    // Four tries over three slots leave the index one past where it began, so an unmatched
    // boundary takes the next slot in turn, skipping the one the best pair uses.
    for (int tries = 0; tries < 4 && !stored; ++tries) {
        bool grid = false, fresh = false;
        if (IsMatch(m_tlm[m_tlmIdx], boundary, &grid, &fresh)) {
            stored = true;
            break;
        }
        TP_LOG(143, "TpMeFrameAidMgr::UpdateAiding bumping TLM index");
        m_tlmIdx = static_cast<uint8_t>((m_tlmIdx + 1) % 3);
    }
    if (!stored) {
        int t = -1, h = -1;
        if (BestPair(&t, &h) && t == m_tlmIdx)
            m_tlmIdx = static_cast<uint8_t>((m_tlmIdx + 1) % 3);
    }
    m_tlm[m_tlmIdx] = boundary;
    TP_LOG(143, "TpMeFrameAidMgr::FoundTLM %d %lu %lu %lu", m_tlmIdx,
        static_cast<unsigned long>(m_tlm[0] % 6000), static_cast<unsigned long>(m_tlm[1] % 6000),
        static_cast<unsigned long>(m_tlm[2] % 6000));
}

void TpMeFrameAidMgr::FoundHOW(double blockEndS, uint32_t bits, uint32_t count)
{
    const uint32_t boundary = Boundary(blockEndS, bits);
    for (int tries = 0; tries < 4; ++tries) {
        const int i = m_howIdx;
        bool grid = false, fresh = false;
        if (IsMatch(m_how[i], boundary, &grid, &fresh)) {
            const int64_t diff = static_cast<int64_t>(boundary) - m_how[i];
            const uint32_t expected
                = WrapCount((diff + 3000) / 6000 + static_cast<int64_t>(m_howCount[i]));
            if (expected == count) {
                // A repeat from the same subframe refreshes the slot but earns no confidence.
                if (std::llabs(diff) > 3000 && m_conf[i] < 127)
                    ++m_conf[i];
                m_how[i] = boundary;
                m_howCount[i] = count;
            } else if (m_conf[i] < -2) {
                // A contradicting count costs one point at a time; from 0, the fourth in a row
                // replaces the stored count.
                m_conf[i] = 0;
                m_how[i] = boundary;
                m_howCount[i] = count;
            } else if (m_conf[i] > -128) {
                --m_conf[i];
            }
            return;
        }
        if (!fresh)
            m_conf[i] = 0;
        TP_LOG(143, "TpMeFrameAidMgr::UpdateAiding bumping HOW index");
        m_howIdx = static_cast<uint8_t>((m_howIdx + 1) % 3);
    }
    int t = -1, h = -1;
    if (BestPair(&t, &h) && h == m_howIdx)
        m_howIdx = static_cast<uint8_t>((m_howIdx + 1) % 3);
    m_conf[m_howIdx] = 0;
    m_how[m_howIdx] = boundary;
    m_howCount[m_howIdx] = count;
    TP_LOG(143, "TpMeFrameAidMgr::FoundHOW %d %lu.%d %lu.%d %lu.%d", m_howIdx,
        static_cast<unsigned long>(m_how[0] % 6000), m_conf[0],
        static_cast<unsigned long>(m_how[1] % 6000), m_conf[1],
        static_cast<unsigned long>(m_how[2] % 6000), m_conf[2]);
}

bool TpMeFrameAidMgr::GetAiding(double timeS, uint32_t* count, int32_t* offset, uint32_t* tol)
{
    int t = -1, h = -1;
    if (!BestPair(&t, &h))
        return false;
    const uint32_t s = m_tlm[t] > m_how[h] ? m_tlm[t] : m_how[h];
    const uint32_t now = static_cast<uint32_t>(timeS * 1000.0);
    MatchOffset(now, s, offset, tol);
    if (*offset < 0)
        *offset += 300;
    // Taking off the offset leads back to the start of the current subframe, and the 3000 rounds
    // to whole subframes: 7200 ms after the HOW, with 60 bits of offset, gives 9000 / 6000 = 1
    // count more.
    const int64_t elapsed = static_cast<int64_t>(now) - m_how[h] + 3000
        - static_cast<int64_t>(BitsToMs(static_cast<uint32_t>(*offset)));
    *count = WrapCount(elapsed / 6000 + static_cast<int64_t>(m_howCount[h]));
    return *tol < 3;
}
