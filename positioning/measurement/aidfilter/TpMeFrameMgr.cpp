// Subframe search, word decisions and subframe hand-over of one GPS or QZSS satellite.
#include "TpMeFrameMgr.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TpLog.h"
#include "TpMeFrameAidMgr.h"
#include "TpMeGpsWord.h"
#include "TpMePeLink.h"
#include "TpMeSigMeas.h"
#include "TpUtlSlogCodec.h"

namespace {

// Rebuilds ten-word navigation subframes of one satellite, with their time count, from the bit
// blocks of its FLL and PLL demodulators. In SEARCH a sliding 32-bit window looks for a TLM and a
// HOW that agree on a boundary, or for one of them backed by the shared aid manager. EnterSync
// turns that boundary into a grid; in SYNCED the bits go into a ring per demodulator, words are
// decided every 600 ms, and SendSubFrame checks and delivers them. State changes go through
// SetState, which resets the state entered and keeps the searcher count balanced. Epochs are in
// milliseconds, 20 per bit.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Gives 0 to m - 1 for a negative a too, where the C++ operator yields a negative remainder:
// Mod(-700, 6000) is 5300. FloorDiv builds on it to round down, -1 in the same case.
int64_t Mod(int64_t a, int64_t m)
{
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

int64_t FloorDiv(int64_t a, int64_t m) { return (a - Mod(a, m)) / m; }

uint32_t WrapCount(int64_t c) { return static_cast<uint32_t>(Mod(c, 100800)); }

// Carrier tracking leaves the sign of the bit stream open, so a word and its complement count as
// the same reading.
bool SameOrComplement(uint32_t a, uint32_t b) { return a == b || a == ~b; }

int Pop(uint32_t x) { return std::popcount(x); }

uint32_t ParityOf(uint32_t x) { return static_cast<uint32_t>(std::popcount(x) & 1); }

// Bits are packed oldest first from the top: i = 0 is the highest bit of words[0], i = 32 the
// highest bit of words[1].
int BlockBit(const uint32_t* words, int i) { return (words[i / 32] >> (31 - i % 32)) & 1; }

} // namespace

// ---------------------------------------------------------------------------------------------
// TLM/HOW store of the assistance words.

void TpMeTlmHowStore::Clear()
{
    m_flags = 0;
    m_epochMs = 0;
    std::memset(m_words, 0, sizeof m_words);
}

// The TLM keeps its 30 low bits, while the HOW is shifted up by 2, which drops its two top bits.
// Each pair owns two flag bits, 3 for pair 0 and 12 for pair 1; other pair numbers are ignored.
void TpMeTlmHowStore::Set(int pair, uint32_t tlm, uint32_t how)
{
    if (pair < 0 || pair > 1)
        return;
    m_words[2 * pair] = tlm & 0x3FFFFFFFu;
    m_words[2 * pair + 1] = how << 2;
    m_flags |= static_cast<uint8_t>(3u << (2 * pair));
}

// Both flag bits of the pair must be set; otherwise the outputs are left as they were.
bool TpMeTlmHowStore::Get(int pair, uint32_t* tlm, uint32_t* how) const
{
    if (pair < 0 || pair > 1 || ((m_flags >> (2 * pair)) & 3u) != 3u)
        return false;
    *tlm = m_words[2 * pair];
    *how = m_words[2 * pair + 1];
    return true;
}

void TpMeTlmHowStore::FromAidRecord(const TpMeNavWordAid& aid)
{
    Clear();
    const uint32_t count = aid.count > TpMeNavWordAid::kMax ? TpMeNavWordAid::kMax : aid.count;
    // Rounds the record's start up to the next subframe boundary; k is then the number of 600 ms
    // words before it. A start at 3600 gives e = 6000 and k = 4, so words 4 and 5 are the TLM and
    // HOW, and words 14 and 15 those of the following subframe.
    const uint32_t e = ((aid.startMs + 5999) / 6000) * 6000;
    const uint32_t k = ((e - aid.startMs) % 6000) / 600;
    // A start less than one word before the boundary would place the TLM on the wrong word, hence
    // the report.
    if (k == 0 && e != aid.startMs)
        TpLog::AssertFailed(TpMeFrameMgr::kModule, __LINE__);
    m_epochMs = e;
    if (k + 1 < count) {
        m_words[0] = aid.words[k] & 0x3FFFFFFFu;
        m_words[1] = aid.words[k + 1] << 2;
        m_flags |= 3;
    }
    // The second pair needs ten more words, so a short record may fill just the first pair, or
    // neither.
    if (k + 11 < count) {
        m_words[2] = aid.words[k + 10] & 0x3FFFFFFFu;
        m_words[3] = aid.words[k + 11] << 2;
        m_flags |= 12;
    }
}

int TpMeTlmHowStore::SetBits(uint32_t a, uint32_t b) const { return Pop(a) + Pop(b); }

// Counts neighbouring pairs of ones inside each word, so 0111 gives 2; a pair across the border
// between a and b is not counted.
int TpMeTlmHowStore::Runs(uint32_t a, uint32_t b) const
{
    return Pop(a & (a << 1)) + Pop(b & (b << 1));
}

// Each set bit of the XOR is a change between neighbours. The shift brings in a 0 below bit 0, so
// a set lowest bit counts as one change more.
int TpMeTlmHowStore::Transitions(uint32_t a, uint32_t b) const
{
    return Pop(a ^ (a << 1)) + Pop(b ^ (b << 1));
}

double TpMeTlmHowStore::Agreement(
    const uint32_t x[2], const uint32_t y[2], const uint32_t mask[2]) const
{
    const int total = Pop(mask[0]) + Pop(mask[1]);
    // An empty mask has nothing to compare; returning 0 also avoids dividing by zero.
    if (total == 0)
        return 0.0;
    const int same = Pop(~(x[0] ^ y[0]) & mask[0]) + Pop(~(x[1] ^ y[1]) & mask[1]);
    return static_cast<double>(same) / total;
}

// ---------------------------------------------------------------------------------------------
// Bit stores.

void TpMeFrameMgr::BitStore::Clear() { std::memset(this, 0, sizeof *this); }

// The bits and known arrays move together. An unknown bit still takes a place, so a bit's index
// keeps telling its time, counted back from the store's end epoch.
void TpMeFrameMgr::BitStore::Push(int bit, bool isKnown)
{
    if (count == kStoreBits) {
        // Drop the oldest bit: shift the whole store left by one.
        for (int w = 0; w < kStoreBits / 32; ++w) {
            // The top bit of the next word moves into the bottom of this one; the last word has no
            // successor and takes a 0.
            const uint32_t nb = w + 1 < kStoreBits / 32 ? bits[w + 1] >> 31 : 0;
            const uint32_t nk = w + 1 < kStoreBits / 32 ? known[w + 1] >> 31 : 0;
            bits[w] = (bits[w] << 1) | nb;
            known[w] = (known[w] << 1) | nk;
        }
        --count;
    }
    const uint32_t m = 1u << (31 - count % 32);
    if (bit != 0)
        bits[count / 32] |= m;
    else
        bits[count / 32] &= ~m;
    if (isKnown)
        known[count / 32] |= m;
    else
        known[count / 32] &= ~m;
    ++count;
}

int TpMeFrameMgr::BitStore::Bit(int i) const { return BlockBit(bits, i); }

bool TpMeFrameMgr::BitStore::Known(int i) const { return BlockBit(known, i) != 0; }

// ---------------------------------------------------------------------------------------------
// Word checks.

bool TpMeFrameMgr::IsValidWord(uint32_t word) { return TpMeGpsWord::IsValidWord(word); }
uint32_t TpMeFrameMgr::FixPolarity(uint32_t word) { return TpMeGpsWord::FixPolarity(word); }
bool TpMeFrameMgr::CheckLastBits(uint32_t word, int index, uint32_t previous, bool previousGood)
{
    return TpMeGpsWord::CheckLastBits(word, index, previous, previousGood);
}
bool TpMeFrameMgr::IsTlm(uint32_t word) { return TpMeGpsWord::IsTlm(word); }
bool TpMeFrameMgr::DecodeHow(uint32_t word, uint32_t* count)
{
    return TpMeGpsWord::DecodeHow(word, count);
}
bool TpMeFrameMgr::CheckParity(uint32_t window) { return TpMeGpsWord::CheckParity(window); }

// Makes the HOW that the given count would carry, as a 32-bit window: two bits of the previous
// word, 24 data bits, 6 parity bits. The subframe number follows from the count: 1 gives 1, 5
// gives 5, 6 gives 1 again.
uint32_t TpMeFrameMgr::BuildHow(uint32_t count, uint32_t alertAs, uint32_t prevLast2)
{
    static const uint32_t kMasks[6]
        = {0xBB1F34A0, 0x5D8F9A50, 0xAEC7CD08, 0x5763E684, 0x2BB1F342, 0xCB7A89C1};
    const uint32_t id = ((count + 4) % 5) + 1;
    uint32_t data = ((count & 0x1FFFF) << 7) | ((alertAs & 3) << 5) | (id << 2);
    uint32_t prev = prevLast2 & 3;
    // If the previous word ended in a 1 the whole stream is taken as inverted, so 01 becomes 10
    // and 11 becomes 00.
    if ((prev & 1) != 0)
        prev ^= 3;
    // A HOW must end in two zero parity bits. The two lowest data bits are free for that purpose,
    // so their four values are tried until the parity comes out as required.
    for (uint32_t solve = 0; solve < 4; ++solve) {
        // Transmitted data bits are complemented when D30* is set.
        uint32_t d = data | solve;
        if ((prev & 1) != 0)
            d ^= 0xFFFFFF;
        uint32_t w = (prev << 30) | (d << 6);
        for (int j = 0; j < 6; ++j)
            w |= ParityOf(w & kMasks[j]) << (5 - j);
        if ((w & 3u) == 0)
            return w;
    }
    return kFailed;
}

// ---------------------------------------------------------------------------------------------

TpMeFrameMgr::TpMeFrameMgr(uint8_t svId, TpMeFrameAidMgr* aid, TpMeFrameClock* clock,
    TpMeFrameListener* listener, uint8_t relaxed, TpMePeLink* sink)
    : m_svId(svId),
      m_relaxed(relaxed),
      m_aid(aid),
      m_clock(clock),
      m_listener(listener),
      m_sink(sink)
{
    CheckHook(0x3142);
    ClearSoftStore();
    m_state = SYNCED; // so that entering the search counts one searcher
    SetState(SEARCH);
}

// Takes this satellite out of the searcher count if it is still in SEARCH. The aid manager
// therefore has to outlive this object.
TpMeFrameMgr::~TpMeFrameMgr()
{
    if (m_state == SEARCH && m_aid != nullptr)
        m_aid->AddSearcher(false);
}

// 0xFFFF cannot equal an 8-bit issue number and so stands for none known; zero counters mean no
// evidence for either bit value.
void TpMeFrameMgr::ClearSoftStore()
{
    m_iod = 0xFFFF;
    m_iodPending = 0xFFFF;
    std::memset(m_soft, 0, sizeof m_soft);
    std::memset(m_lastWord, 0xF0, sizeof m_lastWord);
}

// Entering SEARCH while already in it clears the search again but does not count a second
// searcher. The synchronised data is not wiped when leaving SYNCED, so callers must test the
// state, not the data, afterwards.
void TpMeFrameMgr::SetState(State state)
{
    const bool wasSearching = m_state == SEARCH;
    m_state = state;
    if (state == SEARCH) {
        // -1 means no such word seen yet; real boundaries are compared as values from 0 up.
        m_search.tlmBoundary = -1;
        m_search.howBoundary = -1;
        m_search.howCount = 0;
        m_search.store[0].Clear();
        m_search.store[1].Clear();
        if (!wasSearching && m_aid != nullptr)
            m_aid->AddSearcher(true);
    } else {
        // Zeroing also empties both rings, because ring tags hold epoch + 1 and 0 matches no bit.
        // 0xFF then marks that no block is waiting for its partner.
        std::memset(&m_sync, 0, sizeof m_sync);
        m_sync.pendingDemod = 0xFF;
        if (wasSearching && m_aid != nullptr)
            m_aid->AddSearcher(false);
    }
}

// Assistance words are taken just while searching; a record arriving in SYNCED is dropped.
void TpMeFrameMgr::SetAidRecord(const TpMeNavWordAid& aid)
{
    if (m_state == SEARCH)
        m_tlmHow.FromAidRecord(aid);
}

void TpMeFrameMgr::Update(const TpMeDataBits& block)
{
    TP_LOG(142, "TpMeFrameMgr::Update: SvId = %hu, state = %s", static_cast<unsigned short>(m_svId),
        m_state == SEARCH       ? "SEARCH"
            : m_state == SYNCED ? "SYNCED"
                                : "UNKNOWN!");
    if (block.svId != m_svId) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    if (TpLog::IsEnabled(142)) {
        const char demod = block.flags.IsSet(TP_DATABITS_FLL) ? 'F' : 'P';
        const char valid = block.flags.IsSet(TP_DATABITS_VALID) ? 'D' : '?';
        TpLog::Printf(142, "TpMeFrameMgr[I,B,%02d,%c,%c,%3d,%ld] %08lx %08lx", m_svId, demod, valid,
            block.bitCount, static_cast<long>(block.endEpoch),
            static_cast<unsigned long>(block.bits[0]), static_cast<unsigned long>(block.bits[1]));
        TpLog::Printf(142, "TpMeFrameMgr[I,L,%02d,%c,%c,%3d,%ld] %08lx %08lx", m_svId, demod, valid,
            block.bitCount, static_cast<long>(block.endEpoch),
            static_cast<unsigned long>(block.weak[0]), static_cast<unsigned long>(block.weak[1]));
    }
    if (m_state == SEARCH)
        Search(block);
    else
        Synced(block);
    if (TpLog::IsEnabled(142)) {
        if (m_state == SEARCH) {
            TpLog::Printf(142, "TpMeFrameMgr[S,%02d,F,%3d,%ld] ", m_svId, m_search.store[0].count,
                static_cast<long>(m_search.store[0].endEpoch));
            TpLog::Printf(142, "TpMeFrameMgr[S,%02d,P,%3d,%ld] ", m_svId, m_search.store[1].count,
                static_cast<long>(m_search.store[1].endEpoch));
        } else {
            TpLog::Printf(
                142, "TpMeFrameMgr[S,%02d,%ld] ", m_svId, static_cast<long>(m_sync.subframeEnd));
        }
    }
}

void TpMeFrameMgr::Search(const TpMeDataBits& in)
{
    TpMeDataBits block;
    block.Assign(in);
    int bitCount = block.bitCount > 50 ? 50 : block.bitCount;
    // A block without valid bits still moves time on: with a count of 0 its whole span enters the
    // store as a gap of unknown bits.
    if (!block.flags.IsSet(TP_DATABITS_VALID))
        bitCount = 0;
    const bool fll = block.flags.IsSet(TP_DATABITS_FLL);
    if (fll && bitCount >= 32 && block.endEpoch == 20u * bitCount && block.weak[0] == 0x80000000u)
        block.weak[0] = 0;
    // Epochs from before and after a counter restart cannot be compared, so stores and boundaries
    // are dropped and the bits of this block go unused.
    if (block.flags.IsSet(TP_DATABITS_EPOCH_RESET)) {
        TP_LOG(142,
            "TpMeFrameMgr::Search: SvId %hu TPME_DSPDATABIT_EPOCH_CNT_WILL_RESET -> "
            "SetState(SEARCH)",
            static_cast<unsigned short>(m_svId));
        SetState(SEARCH);
        return;
    }
    BitStore& store = m_search.store[fll ? 0 : 1];
    const int64_t end = block.endEpoch;
    // End epoch of the bit just before this block. It equals the store's end when the stream is
    // continuous: a block of 50 bits ending at 10000 gives 9000, so a store ending at 8800 has a
    // gap of 10 bits.
    const int64_t first = end - 20 * static_cast<int64_t>(bitCount);
    int64_t gap = 0;
    if (store.hasEnd != 0) {
        if (first < static_cast<int64_t>(store.endEpoch)) {
            if (m_relaxed == 0)
                TpLog::AssertFailedWithText(kModule, __LINE__, "SvId=%d expected %ld <= %ld",
                    m_svId, static_cast<long>(store.endEpoch), static_cast<long>(first));
            store.Clear(); // overlapping bits: start again from this block
        } else {
            gap = (first - store.endEpoch) / 20;
        }
    }
    uint32_t win = 0;
    uint32_t recv = 0;
    // The last 31 stored bits go in front of the block, so a word that straddles two blocks is
    // found and the first new bit can already complete a window. After a gap the window starts
    // empty.
    if (store.hasEnd != 0 && gap == 0) {
        const int take = store.count < 31 ? store.count : 31;
        for (int i = store.count - take; i < store.count; ++i) {
            win = (win << 1) | static_cast<uint32_t>(store.Bit(i));
            // An unknown bit resets the whole history, so 32 received bits in a row are needed
            // before a window is tested.
            recv = store.Known(i) ? (recv << 1) | 1u : 0;
        }
    }

    bool synced = false;
    uint32_t syncCount = 0;
    uint32_t syncBits = 0;
    for (int j = 0; j < bitCount && !synced; ++j) {
        win = (win << 1) | static_cast<uint32_t>(BlockBit(block.bits, j));
        recv = (recv << 1) | 1u;
        // A window holds the last two bits of the previous word and the 30 bits of the word under
        // test; parity needs both parts.
        if (recv != kAll || !CheckParity(win))
            continue;
        // Bits from the start of the subframe to the end of the block, if this window is the TLM:
        // in a 50-bit block with a hit at j = 39, that is 30 + 10 = 40.
        uint32_t b = 30 + static_cast<uint32_t>(bitCount - 1 - j);
        bool tlmSync = false;
        if (IsTlm(win)) {
            // Bit number at which the subframe ends. With end = 12000 and b = 40 it is 600 + 300 -
            // 40 = 860. Both demodulators share the stored boundaries, so a TLM from one can pair
            // with a HOW from the other.
            const int64_t boundary = end / 20 + 300 - b;
            m_search.tlmBoundary = boundary;
            if (IsGps() && m_aid != nullptr)
                m_aid->FoundTLM(block.endTime, b);
            const int64_t diff = boundary - m_search.howBoundary;
            // An earlier HOW must lie a whole number of subframes back. A HOW with count 100 at
            // 560 and a TLM at 860 differ by 300, so the count here is 101.
            if (m_search.howBoundary >= 0 && diff >= 0 && diff % 300 == 0) {
                tlmSync = true;
                syncCount = WrapCount(diff / 300 + m_search.howCount);
            } else if (IsGps() && m_aid != nullptr) {
                // With no usable HOW of its own, the satellite may take the count from the shared
                // grid, provided the TLM sits within the tolerance of the position expected there.
                uint32_t c = 0, tol = 0;
                int32_t off = 0;
                if (m_aid->GetAiding(block.endTime, &c, &off, &tol)
                    && static_cast<int64_t>(tol) >= std::llabs(static_cast<int64_t>(off) - b)) {
                    tlmSync = true;
                    syncCount = c;
                }
            }
            if (tlmSync) {
                synced = true;
                syncBits = b;
                break; // with or without a HOW on this window the search ends here
            }
        }
        uint32_t count = 0;
        if (DecodeHow(win, &count)) {
            // The HOW is the second word, so the subframe began 30 bits earlier than for a TLM in
            // the same window.
            b += 30;
            const int64_t boundary = end / 20 - b + 300;
            m_search.howBoundary = boundary;
            m_search.howCount = count;
            if (IsGps() && m_aid != nullptr)
                m_aid->FoundHOW(block.endTime, b, count);
            // A TLM directly before this HOW gives the same boundary and a difference of 0.
            const int64_t diff = boundary - m_search.tlmBoundary;
            if (m_search.tlmBoundary >= 0 && diff >= 0 && diff % 300 == 0) {
                synced = true;
            } else if (IsGps() && m_aid != nullptr && m_search.tlmBoundary < 0) {
                // The shared grid may stand in just while no TLM has been seen here; one that does
                // not line up blocks this path. Unlike for a TLM, the count read must match as
                // well.
                uint32_t c = 0, tol = 0;
                int32_t off = 0;
                if (m_aid->GetAiding(block.endTime, &c, &off, &tol)
                    && static_cast<int64_t>(tol) >= std::llabs(static_cast<int64_t>(off) - b)
                    && c == count)
                    synced = true;
            }
            if (synced) {
                syncCount = count;
                syncBits = b;
            }
        }
    }

    // The block joins its demodulator's store (unknown bits for a gap).
    if (gap > kStoreBits)
        store.Clear();
    else
        for (int64_t g = 0; g < gap; ++g)
            store.Push(0, false);
    for (int j = 0; j < bitCount; ++j)
        store.Push(BlockBit(block.bits, j), true);
    // A weak flag marks a bit of lower strength; stores keep only whether a bit arrived.
    store.hasEnd = 1;
    // The last entry of the store ends at this epoch, even when the block brought no bits. Later
    // gap and replay sums depend on that.
    store.endEpoch = block.endEpoch;
    // Comes after the block has joined its store, because EnterSync replays the stores and would
    // otherwise lose the newest bits.
    if (synced)
        EnterSync(block, syncCount, syncBits);
}

// Needs the count of the subframe under way and the bits elapsed since its start, both measured at
// the end of the block.
void TpMeFrameMgr::EnterSync(const TpMeDataBits& block, uint32_t count, uint32_t bitsFromStart)
{
    TP_LOG(142, "TpMeFrameMgr[L,%02d] GOT SYNC!!!", m_svId);
    BitStore stores[2] = {m_search.store[0], m_search.store[1]};
    const uint8_t demod = block.flags.IsSet(TP_DATABITS_FLL) ? 0 : 1;
    SetState(SYNCED);
    const int64_t t = block.endEpoch;
    const int64_t start = t - 20 * static_cast<int64_t>(bitsFromStart);
    const int64_t phase = Mod(start, 6000);
    // Moves the grid back to the first subframe end at or after epoch 0 and lowers the count to
    // suit. With t = 20000 and 60 bits, start is 18800, phase 800 and whole 4, so count 100
    // becomes 96 at 800. AddBestWord later steps forward four subframes and arrives at 100, ending
    // at 24800.
    const int64_t whole = FloorDiv(start - phase + 9000, 6000);
    const int64_t endS = static_cast<int64_t>(std::floor(block.endTime));
    m_sync.count = WrapCount(static_cast<int64_t>(count) - whole);
    m_sync.subframeEnd = phase;
    // Time of subframeEnd on the scale of the block's endTime, with fractions of a second dropped.
    // An endTime of 500.3 s at epoch 20000 puts epoch 800 at 480800. It must advance together with
    // subframeEnd.
    m_sync.sysTimeMs = endS * 1000 + phase - t;
    m_sync.syncTimeS = static_cast<uint32_t>(endS);
    // End of the first word of the subframe under way, so words received before synchronisation
    // are decided too.
    m_sync.nextWordEnd = start + 600;
    m_sync.lastEnd = block.endEpoch;
    TP_LOG(142, "Gotsync TowLms %u FirstBlock %d, (databits %f epochcount  %u sync epoch cnt %u",
        static_cast<unsigned>(count), static_cast<int>(block.bitCount), block.endTime,
        static_cast<unsigned>(block.endEpoch), static_cast<unsigned>(start));
    // Replay what both demodulators received since the subframe began.
    for (int d = 0; d < 2; ++d) {
        const BitStore& s = stores[d];
        if (s.hasEnd == 0)
            continue;
        for (int i = 0; i < s.count; ++i) {
            if (!s.Known(i))
                continue;
            // End epoch of stored bit i, counted back from the newest bit.
            const int64_t e = static_cast<int64_t>(s.endEpoch) - 20 * (s.count - 1 - i);
            if (e < 0)
                continue;
            const int slot = static_cast<int>((e / 20) % kRingBits);
            // The tag tells which turn of the ring a slot belongs to, and + 1 keeps epoch 0 apart
            // from an empty slot. Stores keep no strength, so replayed bits count as strong.
            m_sync.ring[d].tag[slot] = static_cast<uint32_t>(e) + 1;
            m_sync.ring[d].bits[slot] = static_cast<uint8_t>(s.Bit(i) | 2);
        }
    }
    // Words are not decided yet: the other demodulator may still deliver its block for the same
    // epoch.
    m_sync.pendingDemod = demod;
    m_sync.pendingEnd = block.endEpoch;
    m_sync.timeOffsetS = block.endTime - block.endEpoch / 1000.0;
}

void TpMeFrameMgr::Synced(const TpMeDataBits& block)
{
    const uint8_t demod = block.flags.IsSet(TP_DATABITS_FLL) ? 0 : 1;
    int bitCount = block.flags.IsSet(TP_DATABITS_VALID) ? block.bitCount : 0;
    if (bitCount > 50)
        bitCount = 50;
    const bool reset = block.flags.IsSet(TP_DATABITS_EPOCH_RESET);
    // The block that announces a restarted epoch counter carries no epoch of its own (0), so
    // it cannot be out of order.
    if (!reset && block.endEpoch < m_sync.lastEnd && m_relaxed == 0)
        TpLog::AssertFailed(kModule, __LINE__);
    if (reset && bitCount != 0)
        TpLog::AssertFailed(kModule, __LINE__);
    m_sync.lastEnd = block.endEpoch;
    // Turns an epoch into seconds of block time; taken anew from each block, so it follows the
    // counter.
    m_sync.timeOffsetS = block.endTime - block.endEpoch / 1000.0;
    Ring& ring = m_sync.ring[demod];
    for (int j = 0; j < bitCount; ++j) {
        const int64_t e = static_cast<int64_t>(block.endEpoch) - 20 * (bitCount - 1 - j);
        if (e < 0)
            continue;
        const int slot = static_cast<int>((e / 20) % kRingBits);
        ring.tag[slot] = static_cast<uint32_t>(e) + 1;
        // Bit 0 holds the value, bit 1 is set when the demodulator did not mark the bit as weak.
        ring.bits[slot] = static_cast<uint8_t>(
            BlockBit(block.bits, j) | (BlockBit(block.weak, j) == 0 ? 2 : 0));
    }
    // Words are decided when both demodulators have reported the same end epoch. If FLL brings
    // 10000 and then 11000 with no PLL block between, words up to 10000 are decided without
    // waiting longer and 11000 becomes the pending one.
    if (m_sync.pendingDemod != 0xFF && m_sync.pendingDemod != demod
        && m_sync.pendingEnd == block.endEpoch) {
        m_sync.pendingDemod = 0xFF;
        ProcessWords(block.endEpoch);
    } else {
        if (m_sync.pendingDemod != 0xFF)
            ProcessWords(m_sync.pendingEnd);
        // Deciding the pending words may have ended synchronisation; this block must then not be
        // noted as pending.
        if (m_state != SYNCED)
            return;
        m_sync.pendingDemod = demod;
        m_sync.pendingEnd = block.endEpoch;
    }
    if (reset && m_state == SYNCED) {
        TP_LOG(142,
            "TpMeFrameMgr::Synced: SvId %hu TPME_DSPDATABIT_EPOCH_CNT_WILL_RESET -> "
            "SetState(SEARCH)",
            static_cast<unsigned short>(m_svId));
        // An empty word at the last position pads the unfinished subframe and sends it before the
        // restarted counter makes its grid meaningless.
        if (m_sync.words != 0)
            AddBestWord(m_sync.subframeEnd, 0, 0, 0, 0, 0, 0);
        if (m_state == SYNCED)
            SetState(SEARCH);
    }
}

// Decides the words that end at or before limit, oldest first, and stops as soon as one of them
// sends the satellite back to SEARCH.
void TpMeFrameMgr::ProcessWords(int64_t limit)
{
    if (limit - m_sync.nextWordEnd > 20 * kRingBits) {
        // Nothing older than the ring can still be there: go to the first word it may hold.
        const int64_t from = limit - 20 * kRingBits + 620;
        m_sync.nextWordEnd += ((from - m_sync.nextWordEnd + 599) / 600) * 600;
    }
    while (m_state == SYNCED && m_sync.nextWordEnd <= limit) {
        const int64_t w = m_sync.nextWordEnd;
        // Advanced before the word is examined, so that skipping an empty word cannot repeat it
        // forever.
        m_sync.nextWordEnd += 600;
        uint32_t word[2] = {}, recv[2] = {}, strong[2] = {};
        for (int d = 0; d < 2; ++d)
            for (int p = 31; p >= 0; --p) {
                // p counts bits back from the end of the word, matching the window layout: p = 0
                // is the newest bit, and 31 and 30 are the last two of the previous word.
                const int64_t e = w - 20 * p;
                if (e < 0)
                    continue;
                const int slot = static_cast<int>((e / 20) % kRingBits);
                // A slot left from an earlier turn of the ring, or not filled at all, counts as
                // not received.
                if (m_sync.ring[d].tag[slot] != static_cast<uint32_t>(e) + 1)
                    continue;
                const uint8_t v = m_sync.ring[d].bits[slot];
                recv[d] |= 1u << p;
                if ((v & 1) != 0)
                    word[d] |= 1u << p;
                if ((v & 2) != 0)
                    strong[d] |= 1u << p;
            }
        // A word without a single bit is skipped; AddBestWord fills its place once a later word
        // arrives.
        if ((recv[0] | recv[1]) == 0)
            continue;
        AddBestWord(w, word[0], recv[0], strong[0], word[1], recv[1], strong[1]);
    }
}

// Chooses the value of one word and appends it to the subframe buffer. Masks tell which window
// bits arrived and which were strong; all zero means the word is missing.
void TpMeFrameMgr::AddBestWord(int64_t epoch, uint32_t fll, uint32_t fllRecv, uint32_t fllStrong,
    uint32_t pll, uint32_t pllRecv, uint32_t pllStrong)
{
    TP_LOG(142, "TpMeFrameMgr::AddBestWord: PRN %hu", static_cast<unsigned short>(m_svId));
    if ((fllRecv | pllRecv) != 0) {
        const bool pass
            = (fllRecv == kAll && CheckParity(fll)) || (pllRecv == kAll && CheckParity(pll));
        // One word is reported as passed when either complete stream satisfies the parity check.
        if (m_listener != nullptr)
            m_listener->OnParity(pass ? 0 : 1, 1);
        TP_LOG(142, "TpMeFrameMgr::AddBestWord: WER %d %d %d", CheckParity(fll) ? 1 : 0,
            CheckParity(pll) ? 1 : 0, pass ? 1 : 0);
    }
    // The word belongs to a later subframe, so the open one is padded and sent first. A failed
    // send means the state is now SEARCH and the grid must not be advanced.
    if (epoch > m_sync.subframeEnd) {
        if (m_sync.words != 0) {
            while (m_sync.words < 10)
                m_sync.buffer[m_sync.words++] = kNotAvailable;
            if (!SendSubFrame())
                return;
        }
        // Whole subframes to step, rounded up, so the word ends at or before the new subframe end:
        // 800 to 19400 needs 4. Count, end epoch and system time move together or later times
        // would be wrong.
        const int64_t n = (epoch - m_sync.subframeEnd + 5999) / 6000;
        m_sync.count = WrapCount(static_cast<int64_t>(m_sync.count) + n);
        m_sync.subframeEnd += 6000 * n;
        m_sync.sysTimeMs += 6000 * n;
        TP_LOG(142, "Synced TOWLms updated to %u", static_cast<unsigned>(m_sync.count));
    }
    // Position counted back from the end of the subframe: epoch 19400 with an end of 24800 is 9
    // words back, hence index 0.
    const int64_t back = (m_sync.subframeEnd - epoch) / 600;
    if (back > 9)
        return; // a word before the current subframe: already decided
    const int i = 9 - static_cast<int>(back);
    if (m_sync.words > i) {
        if (m_relaxed == 0)
            TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    // Fills skipped words, so that the buffer index stays the word number.
    while (m_sync.words < i)
        m_sync.buffer[m_sync.words++] = kNotAvailable;
    const int s = static_cast<int>((m_sync.count + 4) % 5);
    const uint32_t prev = i > 0 ? m_sync.buffer[i - 1] : 0;
    const bool prevGood = i > 0 && IsValidWord(prev) && CheckParity(prev);
    uint32_t word = kNotAvailable;
    // Words 3 to 10 of subframes 1 to 3 carry ephemeris that repeats from frame to frame, so
    // evidence can be added up over several receptions. The HOW changes each time, and TLM and HOW
    // are decided from the current bits alone.
    if (s < 3 && i > 1 && (fllRecv | pllRecv) != 0) {
        word = CombineSoftWord(
            s, i, prev, prevGood, fll, fllRecv, fllStrong, pll, pllRecv, pllStrong);
    } else if (fllRecv == kAll) {
        word = fll;
        // Two complete streams that contradict each other are settled by parity, then by the
        // number of strong bits, then by how well they follow the previous word. If that test does
        // not tell them apart, the word counts as failed.
        if (pllRecv == kAll && !SameOrComplement(fll, pll)) {
            const bool pf = CheckParity(fll);
            const bool pp = CheckParity(pll);
            if (pf != pp) {
                word = pf ? fll : pll;
            } else if (!pf) {
                word = kNotAvailable;
            } else if (Pop(fllStrong) != Pop(pllStrong)) {
                word = Pop(fllStrong) > Pop(pllStrong) ? fll : pll;
            } else {
                const bool lf = CheckLastBits(fll, i, prev, prevGood);
                const bool lp = CheckLastBits(pll, i, prev, prevGood);
                word = lf == lp ? kFailed : (lf ? fll : pll);
            }
        }
    } else if (pllRecv == kAll) {
        word = pll;
    }
    // At this point the number of buffered words equals i, so the word lands at its own index.
    m_sync.buffer[m_sync.words++] = word;
    TP_LOG(142,
        "TpMeFrameMgr[A,%02d,%ld,%02d,%02d,%c,%c,%ld] %08lx %08lx %08lx %08lx %08lx %08lx %d %d",
        m_svId, static_cast<long>(epoch), s + 1, i + 1, fllRecv == kAll ? 'F' : 'f',
        pllRecv == kAll ? 'P' : 'p', static_cast<long>(m_sync.count),
        static_cast<unsigned long>(fll), static_cast<unsigned long>(fllRecv),
        static_cast<unsigned long>(pll), static_cast<unsigned long>(pllRecv),
        static_cast<unsigned long>(word), static_cast<unsigned long>(prev),
        CheckParity(word) ? 1 : 0, m_sync.confirmed);

    // Other satellites still searching learn the grid from the words of this one.
    if (IsGps() && m_aid != nullptr && m_aid->HasSearchers() && i < 2 && IsValidWord(word)
        && CheckParity(word)) {
        // End of this word in seconds. The first word ends 30 bits after the subframe start and
        // the second 60, which are the distances passed on; a HOW is shared when its count agrees
        // with this grid.
        const double wordEndS = m_sync.timeOffsetS + epoch / 1000.0;
        uint32_t c = 0;
        if (i == 0 && IsTlm(word))
            m_aid->FoundTLM(wordEndS, 30);
        else if (i == 1 && DecodeHow(word, &c) && c == m_sync.count)
            m_aid->FoundHOW(wordEndS, 60, c);
    }

    if (i == 1) {
        const uint32_t tlm = m_sync.buffer[0];
        const uint32_t how = word;
        uint32_t c = 0;
        // The second word tests the synchronisation itself, since it carries the count the grid
        // predicts.
        if (IsValidWord(how) && CheckParity(how)) {
            const bool howOk = DecodeHow(how, &c);
            if (m_sync.confirmed == 0) {
                // Before confirmation, a TLM and HOW that both pass parity but do not both decode
                // mean the grid sits on the wrong words. Counters gathered on that grid are wrong
                // as well, so they are cleared too.
                if (IsValidWord(tlm) && CheckParity(tlm) && (!IsTlm(tlm) || !howOk)) {
                    TP_LOG(
                        142, "TpMeFrameMgr[L,%02d] %08lx", m_svId, static_cast<unsigned long>(how));
                    TP_LOG(142,
                        "TpMeFrameMgr::AddBestWord: SvId %hu bad HOW or TLM -> SetState(SEARCH)",
                        static_cast<unsigned short>(m_svId));
                    ClearSoftStore();
                    SetState(SEARCH);
                    return;
                }
                if (howOk) {
                    if (c != m_sync.count) {
                        // A different count is adopted but not yet believed; the HOW of a later
                        // subframe has to match it before the synchronisation is confirmed.
                        m_sync.count = c;
                    } else {
                        m_sync.confirmed = 1;
                        m_sync.confirmPending = 0;
                        m_sync.confirmEpoch = static_cast<uint32_t>(epoch);
                    }
                }
            } else if (howOk && c == m_sync.count) {
                // Lets GetTowMeas count this HOW as a further confirmation. Once confirmed, a HOW
                // that does not match leaves the count as it is.
                m_sync.confirmPending = 0;
                m_sync.confirmEpoch = static_cast<uint32_t>(epoch);
            }
        }
    }
    if (m_sync.words == 10)
        // A subframe not yet established is kept for the next word.
        (void)SendSubFrame();
}

// Decides an ephemeris word from counters kept over repeated receptions and from the two current
// streams, and returns kNotAvailable when the evidence is too thin. Calls with i below 2 or s
// above 2 would index outside the stores; AddBestWord excludes them.
uint32_t TpMeFrameMgr::CombineSoftWord(int s, int i, uint32_t previous, bool previousGood,
    uint32_t fll, uint32_t fllRecv, uint32_t fllStrong, uint32_t pll, uint32_t pllRecv,
    uint32_t pllStrong)
{
    int8_t* c = m_soft[s][i - 2];
    // Counters on the differentially decoded bits: position k is bit k XOR bit k + 1.
    for (int k = 0; k <= 30; ++k) {
        // A difference needs both neighbours received. Working on differences makes the sign of
        // each reception irrelevant, so inverted and upright copies add up.
        const uint32_t both = 3u << k;
        if ((fllRecv & both) == both) {
            const int d = static_cast<int>(((fll >> k) ^ (fll >> (k + 1))) & 1);
            const int wgt = ((fllStrong >> k) & 1) != 0 ? 2 : 1;
            int v = c[k] + (d != 0 ? wgt : -wgt);
            // Limiting to 3 either way lets new data overturn old: two contrary strong readings
            // take 3 to 1 and then to -1.
            c[k] = static_cast<int8_t>(v > 3 ? 3 : (v < -3 ? -3 : v));
        }
        if ((pllRecv & both) == both) {
            const int d = static_cast<int>(((pll >> k) ^ (pll >> (k + 1))) & 1);
            const int wgt = (pllStrong & both) == both ? 2 : 1;
            int v = c[k] + (d != 0 ? wgt : -wgt);
            c[k] = static_cast<int8_t>(v > 3 ? 3 : (v < -3 ? -3 : v));
        }
    }
    // Mask of bits k down to 0, which are the bits that invert when a change at k is added or
    // removed. Position 31 is handled apart because a shift by 32 is undefined.
    auto flip = [](int k) { return k >= 31 ? kAll : (1u << (k + 1)) - 1; };
    // Rebuilds the word from its changes, starting with a 0 in bit 31. Changes at 4 and 1 give
    // 0x1F ^ 0x03 = 0x1C. A counter at 0 is read as no change.
    uint32_t decided = 0;
    for (int k = 0; k <= 30; ++k)
        if (c[k] > 0)
            decided ^= flip(k);
    if (TpLog::IsEnabled(142)) {
        char text[31 * 3 + 1] = {};
        for (int k = 30, n = 0; k >= 0; --k, ++n) {
            const int v = c[k];
            text[3 * n] = v < 0 ? '-' : ' ';
            text[3 * n + 1] = static_cast<char>('0' + (v < 0 ? -v : v));
            text[3 * n + 2] = ' ';
        }
        TpLog::Printf(142, "%2ld %s", static_cast<long>(i + 1), text);
    }

    // Trial flips of the weakly decided positions.
    uint32_t candidate = kNotAvailable;
    bool candValid = false;
    uint32_t weak = 0;
    uint32_t prevWeak = 0;
    // Widens the set of doubted positions step by step, from counters of 0 to those of 2 or less,
    // until a trial succeeds, turns ambiguous or more than six positions are in doubt.
    for (int k = 0; k <= 2; ++k) {
        weak = 0;
        for (int p = 0; p <= 30; ++p)
            if (std::abs(c[p]) <= k)
                weak |= 1u << p;
        const int n = Pop(weak);
        if (n > 6)
            break;
        // The same set as in the last round would just repeat the same trials.
        if (k == 0 || weak != prevWeak) {
            int found = 0;
            uint32_t pos[7] = {};
            for (int p = 0, m = 0; p <= 30; ++p)
                if ((weak >> p) & 1)
                    pos[m++] = static_cast<uint32_t>(p);
            // Tries every combination of changes at the doubted positions, at most 64 for six.
            // With none in doubt the single trial is the decided word itself. Two hits are enough
            // to stop.
            for (uint32_t combo = 0; combo < (1u << n) && found < 2; ++combo) {
                uint32_t w = decided;
                for (int b = 0; b < n; ++b)
                    if ((combo >> b) & 1)
                        w ^= flip(static_cast<int>(pos[b]));
                if (CheckLastBits(w, i, previous, previousGood) && CheckParity(w)) {
                    ++found;
                    candidate = w;
                }
            }
            if (found >= 2) {
                // Two different words that satisfy the checks cannot be told apart, so neither is
                // kept.
                candidate = kNotAvailable;
                break;
            }
            if (found == 1) {
                candValid = true;
                break;
            }
        }
        prevWeak = weak;
    }
    // Counts the set from the round in which the loop ended; the acceptance rules below judge the
    // candidate by it.
    const int weakCount = Pop(weak);

    // The stream words.
    const int cf = Pop(fllStrong);
    const int cp = Pop(pllStrong);
    const bool useF
        = fllRecv == kAll && CheckParity(fll) && CheckLastBits(fll, i, previous, previousGood);
    const bool useP
        = pllRecv == kAll && CheckParity(pll) && CheckLastBits(pll, i, previous, previousGood);
    uint32_t stream = kNotAvailable;
    int streamCount = 0;
    // Both streams pass but contradict each other, and the strong counts are too close to choose:
    // 30 against 20 gives no stream word, 30 against 10 gives the FLL one.
    if (useF && useP && !SameOrComplement(fll, pll) && std::abs(cf - cp) < 16) {
        stream = kNotAvailable;
    } else if (useF && (!useP || cf >= cp)) {
        stream = fll;
        streamCount = cf;
    } else if (useP) {
        stream = pll;
        streamCount = cp;
    }
    const bool streamValid = IsValidWord(stream) && (useF || useP);
    const uint32_t last = m_lastWord[s][i - 2];
    const bool rawAgree = fllRecv == kAll && pllRecv == kAll && SameOrComplement(fll, pll);
    uint32_t result = kNotAvailable;
    // Parity alone can pass by chance, so a stream word also needs support: the same word as last
    // time, both streams equal, more than 24 strong bits, or agreement with the counters.
    if (streamValid) {
        if (SameOrComplement(stream, last) || rawAgree || streamCount > 24
            || (candValid && SameOrComplement(candidate, stream)))
            result = stream;
    } else if (candValid && (SameOrComplement(candidate, last) || weakCount < 3)) {
        // Without a stream word the counters may decide alone, if the word repeats the last one or
        // fewer than three positions were in doubt.
        result = candidate;
    }
    // Remembered before the coverage test below, so a word withheld for missing bits can still
    // support the next reception.
    if (IsValidWord(result))
        m_lastWord[s][i - 2] = result;
    // A word is delivered when each of its 32 window bits arrived in at least one stream this
    // time; counters may correct bits but not replace missing ones.
    if ((fllRecv | pllRecv) != kAll)
        result = kNotAvailable;
    TP_LOG(142, "FrameMgr[E,%02d,%02d,%02d,%08lx,%08lx,%02d,%02d,%c,%c,%08lx,%08lx,%08lx,%08lx] %s",
        m_svId, s + 1, i + 1, static_cast<unsigned long>(fll), static_cast<unsigned long>(pll), cf,
        cp, useF ? 'F' : 'f', useP ? 'P' : 'p', static_cast<unsigned long>(candidate),
        static_cast<unsigned long>(stream), static_cast<unsigned long>(last),
        static_cast<unsigned long>(result), IsValidWord(result) ? "OK" : "--");

    // Issue of data of the ephemeris subframes.
    const bool iodWord = (s == 0 && i == 7) || (s == 1 && i == 2) || (s == 2 && i == 9);
    if (iodWord && IsValidWord(result)) {
        // The issue number sits in the top 8 of the 30 bits.
        const uint32_t iod = (FixPolarity(result) >> 22) & 0xFF;
        if (iod != m_iod) {
            // A new number is accepted at once when no position is in doubt and a stream has more
            // than 30 strong bits, or with no doubt on seeing it a second time.
            if (weak == 0 && (cf > 30 || cp > 30 || iod == m_iodPending)) {
                const bool hadValue = m_iod != 0xFFFF;
                m_iod = iod;
                m_iodPending = 0xFFFF;
                if (hadValue) {
                    // The counters hold bits of the previous ephemeris and would pull new words
                    // towards old data. The first number learnt clears nothing, as the counters
                    // then belong to it.
                    std::memset(m_soft, 0, sizeof m_soft);
                    std::memset(m_lastWord, 0xF0, sizeof m_lastWord);
                }
            } else {
                const bool hadValue = m_iod != 0xFFFF;
                // Noted for comparison with the next reading. While another number is in force the
                // word is held back, so words of two issues are not mixed.
                m_iodPending = iod;
                if (hadValue)
                    result = kNotAvailable;
            }
        }
    }
    return result;
}

// Settles the polarity of the ten buffered words, marks bad ones and passes on a complete
// subframe. It returns false after falling back to SEARCH, and the caller must then leave the grid
// alone.
bool TpMeFrameMgr::SendSubFrame()
{
    uint32_t out[10];
    bool established = true;
    uint32_t prev = 0;
    bool prevValid = true; // the previous subframe's last word ends in 00
    int bad = 0;
    for (int i = 0; i < 10; ++i) {
        uint32_t w = m_sync.buffer[i];
        // A gap breaks the chain of polarity, so the sign of what follows is open until a word
        // with known zero bits comes. Missing words are not counted as bad, failed ones are.
        if (!IsValidWord(w)) {
            out[i] = w;
            if (w == kFailed)
                ++bad;
            established = false;
            prevValid = false;
            continue;
        }
        const bool prevGood = prevValid && CheckParity(prev);
        if (!CheckLastBits(w, i, prev, prevGood && i > 0)) {
            out[i] = kFailed;
            ++bad;
            established = false;
            prevValid = false;
            continue;
        }
        // The top two bits repeat the end of the previous word; if they differ, this word was
        // received with the other sign.
        if (prevValid && ((w >> 30) & 3) != (prev & 3))
            w = ~w;
        // Words 2 and 10 end in 00 by design, and word 3 therefore begins with 00. These three
        // places reveal the true sign.
        const bool fixedEnd = i == 1 || i == 9;
        const bool fixedStart = i == 2;
        if (fixedEnd || fixedStart) {
            const bool ok = fixedEnd ? (w & 3) == 0 : ((w >> 30) & 3) == 0;
            if (!ok) {
                // With the sign already known, a wrong ending is an error in the word and not an
                // inverted stream.
                if (established) {
                    out[i] = kFailed;
                    ++bad;
                    established = false;
                    prevValid = false;
                    continue;
                }
                // After a gap the sign was open, so the word is inverted and the chain continues
                // from it.
                w = ~w;
            }
            established = true;
        }
        const bool parity = CheckParity(w);
        if (!parity)
            ++bad;
        // The 30 word bits leave the top bit free, and it marks a word that fails parity.
        out[i] = (FixPolarity(w) & 0x3FFFFFFFu) | (parity ? 0u : 0x80000000u);
        prev = w;
        prevValid = true;
    }
    for (int i = 0; i < 10; ++i)
        if (out[i] == kFailed || (IsValidWord(out[i]) && (out[i] & 0x80000000u) != 0))
            TP_LOG(142, "TpMeFrameMgr[F,%02d,%d]", m_svId, i + 1);
    // Until a HOW has confirmed the grid, more than five bad words count as a sign that it is
    // wrong.
    if ((m_sync.confirmed == 0 && bad > 5) || bad > 10) {
        TP_LOG(142, "TpMeFrameMgr[L,%02d]", m_svId);
        TP_LOG(142, "TpMeFrameMgr::SendSubFrame: SvId %hu too many failures -> SetState(SEARCH)",
            static_cast<unsigned short>(m_svId));
        ClearSoftStore();
        SetState(SEARCH);
        return false;
    }
    if (bad < 10) {
        TpMeGpsSubframeBlock rec;
        rec.svId = m_svId;
        rec.subframe = static_cast<uint8_t>(((m_sync.count + 4) % 5) + 1);
        rec.towS = m_sync.count * 6;
        for (int i = 0; i < 10; ++i)
            rec.words[i] = out[i];
        auto good = [](uint32_t w) { return IsValidWord(w) && (w & 0x80000000u) == 0; };
        // A good TLM is remembered and can replace a damaged one up to ten times before another
        // good one is needed.
        if (good(rec.words[0])) {
            m_sync.lastTlm = rec.words[0];
            m_sync.tlmLife = 10;
        } else if (m_sync.tlmLife > 0) {
            --m_sync.tlmLife;
            rec.words[0] = m_sync.lastTlm;
        }
        if (good(rec.words[1])) {
            m_sync.lastHow = rec.words[1];
            m_sync.howLife = 10;
        } else if (m_sync.howLife > 0) {
            --m_sync.howLife;
            // A damaged HOW can be computed, because the count is known from the grid. Its two
            // status bits come from the last good HOW and its leading bits from the TLM, which
            // must therefore be settled first.
            const uint32_t rebuilt
                = BuildHow(m_sync.count, (m_sync.lastHow >> 11) & 3, rec.words[0] & 3);
            rec.words[1] = IsValidWord(rebuilt) ? FixPolarity(rebuilt) & 0x3FFFFFFFu : rebuilt;
        }
        bool clean = true;
        for (uint32_t w : rec.words)
            if (!good(w))
                clean = false;
        // Ten good words are not enough: the first must be a TLM and the second a HOW with the
        // expected count. A word that fails is marked, which also shows in the trace.
        if (clean) {
            uint32_t c = 0;
            if (!IsTlm(rec.words[0])) {
                rec.words[0] |= 0x80000000u;
                clean = false;
            }
            if (!DecodeHow(rec.words[1], &c) || c != m_sync.count) {
                rec.words[1] |= 0x80000000u;
                clean = false;
            }
        }
        // A subframe with any damaged or missing word stays here; it is traced but neither
        // delivered nor logged.
        if (clean) {
            if (m_sink != nullptr)
                m_sink->SetSubframe(rec);
            LogSubframe(rec);
        }
        if (TpLog::IsEnabled(142)) {
            TpLog::Printf(142, "TpMeFrameMgr[O,%02d,%d,%ld] ", m_svId, rec.subframe,
                static_cast<long>(rec.towS));
            for (uint32_t w : rec.words)
                TpLog::Printf(142, " %08lx", static_cast<unsigned long>(w));
        }
    }
    // Empties the buffer for the next subframe. The failure path above can skip this, because
    // entering SYNCED clears it.
    m_sync.words = 0;
    return true;
}

void TpMeFrameMgr::LogSubframe(const TpMeGpsSubframeBlock& block) const
{
    // Returns before building a record that nobody wants.
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(15, 1);
    record.PutU16(block.svId);
    record.PutU8(block.subframe);
    record.PutWord(0);
    record.PutWord(block.towS);
    for (uint32_t w : block.words)
        record.PutWord(w);
    record.WriteRecord(nullptr);
}

// Returns 0 when there is no usable time, 1 when synchronised and 2 when a HOW has confirmed the
// count. On 0 the output holds just the satellite number. The call can itself send the satellite
// back to SEARCH.
int TpMeFrameMgr::GetTowMeas(TpMeFrameTow* out)
{
    *out = TpMeFrameTow();
    out->svId = m_svId;
    if (m_state != SYNCED)
        return 0;
    // Until three confirmations have been counted, the frame time is checked against the receiver
    // clock.
    if (m_sync.confirmCount < 3) {
        // Seconds from synchronisation to the current subframe end, used as the age of the
        // unproven count.
        const int64_t nc = m_sync.sysTimeMs / 1000 - static_cast<int64_t>(m_sync.syncTimeS);
        const uint32_t tnc = static_cast<uint32_t>(nc < 0 ? -nc : nc);
        TP_LOG(142, "ulTimeNotConfirmedS %u ( %u - %d ) ", tnc,
            static_cast<unsigned>(m_sync.sysTimeMs / 1000), static_cast<int>(m_sync.syncTimeS));
        const int64_t since = m_sync.subframeEnd - static_cast<int64_t>(m_sync.confirmEpoch);
        // The confirming HOW must belong to the current subframe, and the pending mark keeps
        // repeated calls from counting it twice.
        if (m_sync.confirmed != 0 && since >= 0 && since < 6000 && m_sync.confirmPending == 0) {
            m_sync.confirmPending = 1;
            ++m_sync.confirmCount;
        }
        double tow = 0.0, unc = 0.0;
        uint32_t lms = 0;
        // A clock that is uncertain by 60 s or more is no judge, and the check is left out.
        if (m_clock != nullptr && m_clock->GetFrameClock(&tow, &lms, &unc) && unc < 60.0) {
            // Seconds since the current subframe end, once by the week time of the clock and once
            // by local milliseconds. With count 1000, a week time of 6004.5 gives 4, and 4200 ms
            // of local time gives 4 as well.
            int64_t syst
                = static_cast<int64_t>(std::floor(tow)) - 6 * static_cast<int64_t>(m_sync.count);
            const int64_t lstm = (static_cast<int64_t>(lms) - m_sync.sysTimeMs) / 1000;
            // Brings the difference within half a week: a week time of 3 with count 100799 gives
            // -604791, which becomes 9.
            while (syst > 302400)
                syst -= 604800;
            while (syst < -302400)
                syst += 604800;
            const int64_t err = std::llabs(syst - lstm);
            TP_LOG(142, "systm = %ld (%ld - %lu) , lstm = %ld = (%lu - %lu) / 1000 unc = %f",
                static_cast<long>(syst), static_cast<long>(tow),
                static_cast<unsigned long>(m_sync.count * 6), static_cast<long>(lstm),
                static_cast<unsigned long>(lms), static_cast<unsigned long>(m_sync.sysTimeMs), unc);
            TP_LOG(142, "GetTowMeas sv=%d count=%d err=%d", m_svId, static_cast<int>(m_sync.count),
                static_cast<int>(err));
            // Even a count that agrees with the clock is given up after 60 s without enough
            // confirmations. The soft counters are kept, unlike after a false synchronisation.
            if (err <= 100 && tnc > 60) {
                TP_LOG(142, "Resetting to SEARCH because MAX_TIME_NOT_CONFIRMED_TOW_PASS_AID_SEC");
                TP_LOG(142,
                    "GetTowMeas returns TPME_FRAME_NOT_SYNCED because not confirmed time  "
                    "> MAX_TIME_NOT_CONFIRMED_TOW_PASS_AID_SEC");
                SetState(SEARCH);
                return 0;
            }
            // A count more than 100 s off is not reported. The grid itself gets 30 s to prove
            // itself before the search starts again.
            if (err > 100) {
                if (tnc > 30) {
                    TP_LOG(
                        142, "Resetting to SEARCH because MAX_TIME_NOT_CONFIRMED_TOW_FAIL_AID_SEC");
                    SetState(SEARCH);
                }
                TP_LOG(142,
                    "GetTowMeas returns TPME_FRAME_NOT_SYNCED because error > "
                    "MAX_TIME_ERROR_SEC");
                return 0;
            }
        }
    }
    out->subframeEpoch = static_cast<uint32_t>(m_sync.subframeEnd);
    out->towS = m_sync.count * 6;
    out->confirmEpoch = m_sync.confirmEpoch;
    return m_sync.confirmed != 0 ? 2 : 1;
}
