// GLONASS string search, checks and time of day.
#include "TpMeGlonassFrameMgr.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "TpLog.h"
#include "TpMeNavChecks.h"
#include "TpMePeLink.h"
#include "TpMeSigMeas.h"

namespace {

// A 32-symbol window packed first symbol highest, the layout SearchSymbols builds in win[], so an
// exact match needs one comparison. The complement is accepted too, since the received sequence
// may be inverted.
constexpr uint32_t kMarkAndNext = 0xF8DD4259u; // the time mark followed by the symbols 0, 1
// Bit p is set where symbols p and p + 1 of kMarkAndNext differ: 0xF8DD4259 ^ 0x7C6EA12C =
// 0x84B3E375, and dropping the top bit, which has no older neighbour, leaves 0x04B3E375.
// Transitions stay the same when the whole sequence is inverted.
constexpr uint32_t kMarkTransitions = 0x04B3E375u;
// The 30 time-mark symbols, first in the top bit.
constexpr uint32_t kTimeMark = kMarkAndNext >> 2;
// Milliseconds of the day, 02:59:59. A time anchored before this point is not extrapolated to it
// or past it; SearchWipedOff and HandOver clear the time mark instead.
constexpr uint32_t kLateTod = 10799000u;

// Index 0 is the top bit of word 0, so indices follow reception order: bit 33 is word 1 shifted
// right by 30. The index is not range checked.
int Bit(const uint32_t* words, int i) { return (words[i / 32] >> (31 - i % 32)) & 1; }

// Writes the bit both ways, so a buffer that already holds data needs no clearing first.
void SetBit(uint32_t* words, int i, int v)
{
    const uint32_t m = 1u << (31 - i % 32);
    if (v != 0)
        words[i / 32] |= m;
    else
        words[i / 32] &= ~m;
}

// HandOver turns these ids into frequency numbers by subtracting 59, which gives -7 for 52 and +6
// for 65.
bool IsGlnsId(uint16_t id) { return id >= 52 && id <= 65; }

// Symbol k (0..199) of a string as the channel sees it with unknown data: the meander, then the
// time mark.
int ReferenceSymbol(int k)
{
    // The meander is 0 on even and 1 on odd symbols, covering 85 bits of two symbols each.
    if (k < 170)
        return k & 1;
    // Symbol 170 takes bit 29, the first mark symbol, and symbol 199 takes bit 0.
    return static_cast<int>((kTimeMark >> (29 - (k - 170))) & 1);
}

// The Hamming check equations of a string (84 bits, first bit in the top bit of word 0).
// clang-format off
const uint32_t kCheck[8][3] = {
    {0xAAAAB555, 0x55556AAA, 0xD5B01000}, {0xCCCCD999, 0x9999B333, 0x66D02000},
    {0x0F0F1E1E, 0x1E1E3C3C, 0x78E04000}, {0x0FF01FE0, 0x1FE03FC0, 0x7F008000},
    {0xF0001FFF, 0xE0003FFF, 0x80010000}, {0x00001FFF, 0xFFFFC000, 0x00020000},
    {0xFFFFE000, 0x00000000, 0x00040000}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFF000},
};
// clang-format on

uint32_t Column(int bit)
{
    // Reads kCheck by column: result bit j is set when equation j covers this string bit. String
    // bit 0 is in equations 0, 1, 4, 6 and 7, which gives 0xD3.
    uint32_t c = 0;
    for (int j = 0; j < 8; ++j)
        if (Bit(kCheck[j], bit) != 0)
            c |= 1u << j;
    return c;
}

} // namespace

// The sink may be null; HandOver then logs the string without delivering it.
TpMeGlonassFrameMgr::TpMeGlonassFrameMgr(uint8_t svId, TpMePeLink* sink)
    : m_svId(svId), m_sink(sink)
{
    CheckHook(0x3144);
    Restart();
    TP_LOG(144, "SearchState called from constructor");
}

// Zero is the start state of the whole record: no time mark, no time of day, empty histories. It
// also clears init in the string buffers, which makes SearchWipedOff set their non-zero start
// values again. Anything stored in m_rec before this call is lost, so callers restart first and
// store afterwards.
void TpMeGlonassFrameMgr::Restart() { std::memset(&m_rec, 0, sizeof m_rec); }

bool TpMeGlonassFrameMgr::CheckString(const uint32_t words[3])
{
    return TpMeNavChecks::CheckGlonassString(words);
}

// Treats the erased bits as unknowns of the eight parity equations and solves them by elimination
// over single bits. Equations left without an unknown act as checks and can locate one wrong bit
// among the suspects. The words are changed in place, even on some failures, so SoftCombine passes
// a fresh copy for each try.
bool TpMeGlonassFrameMgr::SolveString(
    uint32_t words[3], const uint32_t erased[3], const uint32_t suspect[3])
{
    // Equations as rows over the 84 string bits; each erased bit gets a pivot row of its own.
    uint32_t eq[8][3];
    std::memcpy(eq, kCheck, sizeof eq);
    int pivotOf[8];
    for (int& p : pivotOf)
        p = -1;
    uint32_t used = 0;
    uint32_t acc = 0;
    for (int w = 2; w >= 0; --w)
        for (int b = 31; b >= 0; --b) {
            const int bit = 32 * w + (31 - b);
            // Bits 84 to 95 are padding in word 2 and belong to no equation.
            if (bit >= 84 || ((erased[w] >> b) & 1) == 0)
                continue;
            // Looks for an equation that still contains this bit and has no unknown yet. If there
            // is none, the bit cannot be told apart from the earlier erasures and the string is
            // unsolvable. A ninth erasure fails here because all eight rows are taken.
            int row = -1;
            for (int j = 0; j < 8 && row < 0; ++j)
                if ((used & (1u << j)) == 0 && Bit(eq[j], bit) != 0)
                    row = j;
            if (row < 0)
                return false;
            used |= 1u << row;
            pivotOf[row] = bit;
            // Removing the bit from all other rows leaves each erased bit in its own pivot row
            // alone. The unknowns can then be solved in any order, and the rows without a pivot
            // depend on received bits only.
            for (int j = 0; j < 8; ++j)
                if (j != row && Bit(eq[j], bit) != 0)
                    for (int k = 0; k < 3; ++k)
                        eq[j][k] ^= eq[row][k];
            acc ^= Column(bit);
        }
    // With the unknowns at 0, the parity of a pivot row is directly the value of its erased bit.
    for (int k = 0; k < 3; ++k)
        words[k] &= ~erased[k];
    uint32_t cand[3] = {suspect[0] & ~erased[0], suspect[1] & ~erased[1], suspect[2] & ~erased[2]};
    uint32_t flipped[3] = {};
    // The first pass solves the unknowns and may correct one suspect; the second solves again and
    // must find every check even.
    for (int pass = 0; pass < 2; ++pass) {
        bool odd = false;
        for (int j = 7; j >= 0; --j) {
            uint32_t x = 0;
            for (int k = 0; k < 3; ++k)
                x ^= words[k] & eq[j][k];
            const bool parity = (std::popcount(x) & 1) != 0;
            // Odd parity means the erased bit must be 1 to make the equation even.
            if (pivotOf[j] >= 0) {
                if (parity)
                    SetBit(words, pivotOf[j], Bit(words, pivotOf[j]) ^ 1);
                continue;
            }
            // If one bit is wrong, it lies in every odd check and outside every even one, so each
            // check row narrows the suspects.
            for (int k = 0; k < 3; ++k)
                cand[k] = parity ? (cand[k] & eq[j][k]) : (cand[k] & ~eq[j][k]);
            odd = odd || parity;
        }
        if (!odd)
            break;
        // More than one suspect left is ambiguous and none means the error lies elsewhere. Both
        // are refused, as is a correction that did not make the checks even.
        if (pass == 1
            || std::popcount(cand[0]) + std::popcount(cand[1]) + std::popcount(cand[2]) != 1)
            return false;
        const int k = cand[0] != 0 ? 0 : (cand[1] != 0 ? 1 : 2);
        // Leading zeros count from the top bit, which matches the numbering of Bit: 0x40000000 in
        // word 1 is string bit 33.
        const int bit = 32 * k + std::countl_zero(cand[k]);
        SetBit(words, bit, Bit(words, bit) ^ 1);
        SetBit(flipped, bit, 1);
        acc ^= Column(bit);
        // Pivot bits are solved again with the corrected bit.
        for (int j = 0; j < 8; ++j)
            if (pivotOf[j] >= 0)
                SetBit(words, pivotOf[j], 0);
        cand[0] = cand[1] = cand[2] = 0;
    }
    (void)flipped;
    (void)acc;
    return CheckString(words);
}

// Entry point for one pair of blocks, frequency-locked and phase-locked, from the same satellite.
// Until a time mark is known, SearchSymbols looks for it in raw 10 ms symbols. The mark lets
// GetWipeOffPattern supply a pattern, and once both blocks arrive with the meander removed,
// SearchWipedOff assembles 20 ms bits. Both searches end in HandOver, which keeps the time anchor;
// clearing the time mark there or in SearchWipedOff sends the next call back to the symbol search.
void TpMeGlonassFrameMgr::Update(const TpMeDataBits& fllIn, const TpMeDataBits& pllIn)
{
    // A pair for another satellite is dropped before any state changes.
    if (fllIn.svId != m_svId || pllIn.svId != m_svId) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    TpMeDataBits fll, pll;
    fll.Assign(fllIn);
    pll.Assign(pllIn);
    for (TpMeDataBits* b : {&fll, &pll}) {
        // The block keeps its end epoch but adds no symbols, so an invalid block with a later end
        // still breaks the continuity of the history.
        if (!b->flags.IsSet(TP_DATABITS_VALID))
            b->bitCount = 0;
        // 100 symbols are one second and fit in the four words of bits.
        if (b->bitCount > 100)
            b->bitCount = 100;
    }
    if (TpLog::IsEnabled(144)) {
        TpLog::Printf(144, "GLN[I,%02d,B,F,%ld,%ld] %08lx %08lx %08lx %08lx", m_svId,
            static_cast<long>(fll.endEpoch), static_cast<long>(fll.endRef),
            static_cast<unsigned long>(fll.bits[0]), static_cast<unsigned long>(fll.bits[1]),
            static_cast<unsigned long>(fll.bits[2]), static_cast<unsigned long>(fll.bits[3]));
        TpLog::Printf(144, "GLN[I,%02d,B,P,%ld,%ld] %08lx %08lx %08lx %08lx", m_svId,
            static_cast<long>(pll.endEpoch), static_cast<long>(pll.endRef),
            static_cast<unsigned long>(pll.bits[0]), static_cast<unsigned long>(pll.bits[1]),
            static_cast<unsigned long>(pll.bits[2]), static_cast<unsigned long>(pll.bits[3]));
    }
    // Both blocks must be wiped off, because one search counts 10 ms symbols and the other 20 ms
    // bits. A mixed pair goes to the symbol search.
    if (m_rec.timeMark != 0 && fll.flags.IsSet(TP_DATABITS_MEANDER_OFF)
        && pll.flags.IsSet(TP_DATABITS_MEANDER_OFF))
        SearchWipedOff(fll, pll);
    else
        SearchSymbols(fll, pll);
    if (TpLog::IsEnabled(144)) {
        TpLog::Printf(144, "GLN[S,%02d,B,F,%ld] %d", m_svId,
            static_cast<long>(m_rec.hist[0].endEpoch), m_rec.hist[0].count);
        TpLog::Printf(144, "GLN[S,%02d,B,P,%ld] %d", m_svId,
            static_cast<long>(m_rec.hist[1].endEpoch), m_rec.hist[1].count);
    }
}

// All outputs are written whatever the result. On true, todMs comes from a decoded string 1 and
// epoch is the count to pair it with.
bool TpMeGlonassFrameMgr::GetTodMeas(uint32_t* epoch, uint32_t* todMs, bool* timeMark) const
{
    *epoch = m_rec.stringStart;
    *todMs = m_rec.todMs;
    *timeMark = m_rec.timeMark != 0;
    return m_rec.todValid != 0;
}

// Builds 160 expected symbols (1.6 s) beginning at the given epoch plus the symbol offset. Without
// a time mark the output stays at its default.
void TpMeGlonassFrameMgr::GetWipeOffPattern(
    uint32_t epoch, uint32_t symbol, TpMeGlnsWipeOff* out) const
{
    *out = TpMeGlnsWipeOff();
    if (m_rec.timeMark == 0)
        return;
    const uint32_t time = epoch + 10u * symbol;
    // The signed difference copes with times before the string start and with wrap of the epoch
    // counter. A time 30 ms before the start gives -3, which becomes symbol 197, inside the time
    // mark.
    int64_t p = (static_cast<int64_t>(static_cast<int32_t>(time - m_rec.stringStart))) / 10;
    p %= 200;
    if (p < 0)
        p += 200;
    // The first symbol goes in the top bit of byte 0, so symbol 9 sets 0x40 in byte 1. The modulo
    // lets the pattern run into the next string.
    for (int j = 0; j < 160; ++j)
        if (ReferenceSymbol(static_cast<int>((p + j) % 200)) != 0)
            out->symbols[j / 8] |= static_cast<uint8_t>(0x80u >> (j % 8));
    out->timeMark = 1;
    out->phase = static_cast<uint8_t>(p);
    // Counts symbols from the string start to the end of the last frequency-locked block. The
    // phase is 1 for an even count and 0 for an odd one: 50 ms gives 5 and so 0.
    const int32_t since = static_cast<int32_t>(m_rec.lastFllEnd - m_rec.stringStart) / 10;
    out->meanderPhase = static_cast<uint8_t>(~static_cast<uint32_t>(since) & 1u);
}

// Keeps the newest kHistory symbols, oldest at index 0, as one run without gaps.
void TpMeGlonassFrameMgr::AppendSymbols(const TpMeDataBits& block, History& hist)
{
    const int n = block.bitCount;
    // The block must start where the history ends, otherwise the older symbols are dropped. An
    // empty block passes this test only if its end epoch equals the history's.
    if (hist.count != 0 && block.endEpoch - 10u * n != hist.endEpoch)
        hist.count = 0;
    for (int i = 0; i < n; ++i) {
        if (hist.count == kHistory) {
            std::memmove(hist.sym, hist.sym + 1, kHistory - 1);
            std::memmove(hist.weak, hist.weak + 1, kHistory - 1);
            --hist.count;
        }
        hist.sym[hist.count] = static_cast<uint8_t>(Bit(block.bits, i));
        hist.weak[hist.count] = static_cast<uint8_t>(Bit(block.weak, i));
        ++hist.count;
    }
    hist.endEpoch = block.endEpoch;
}

// Puts the new block behind the stored history in a work buffer and leaves the history unchanged.
// A history that does not touch the block is left out, so neighbouring entries are always 10 ms
// apart.
void TpMeGlonassFrameMgr::Join(
    const TpMeDataBits& block, int count, const History& hist, Symbols* out) const
{
    out->count = 0;
    if (hist.count != 0 && block.endEpoch - 10u * count == hist.endEpoch) {
        std::memcpy(out->sym, hist.sym, hist.count);
        std::memcpy(out->weak, hist.weak, hist.count);
        out->count = hist.count;
    }
    for (int i = 0; i < count; ++i) {
        out->sym[out->count] = static_cast<uint8_t>(Bit(block.bits, i));
        out->weak[out->count] = static_cast<uint8_t>(Bit(block.weak, i));
        ++out->count;
    }
    out->endEpoch = block.endEpoch;
}

// Recovers the 84 string bits twice, once from the even and once from the odd symbols, giving two
// readings of the same data. The meander is equal two symbols apart and cancels in the XOR, as
// does an inverted signal, and what remains is the change between neighbouring bits. The caller
// must make sure that last is at least 199.
void TpMeGlonassFrameMgr::Candidates(
    const Symbols& s, int last, uint32_t out[2][3], uint32_t weak[2][3])
{
    const int first = last - 199;
    std::memset(out, 0, sizeof(uint32_t) * 6);
    std::memset(weak, 0, sizeof(uint32_t) * 6);
    for (int n = 0; n < 84; ++n)
        for (int ph = 0; ph < 2; ++ph) {
            // Bit n from differenced symbol 2n + phase: each symbol XOR the one two places later.
            const int k = first + 2 * n + ph;
            const int d = s.sym[k] ^ s.sym[k + 2];
            // A bit counts as weak if either of its symbols or the one between them is weak. The
            // highest index used is first + 169, the last symbol before the time mark.
            const int w = s.weak[k] | s.weak[k + 1] | s.weak[k + 2];
            SetBit(out[ph], n, d);
            SetBit(weak[ph], n, w);
        }
}

// Last attempt when no candidate passes the check by itself: the readings vote on each bit, and
// the least certain bits are then solved from parity. The outcome goes to the log only and no
// string is handed over from here.
void TpMeGlonassFrameMgr::SoftCombine(
    const uint32_t cand[4][3], const uint32_t weak[4][3], int count) const
{
    int hist[17] = {};
    uint32_t data[3] = {};
    uint32_t masks[5][3] = {};
    for (int n = 0; n < 84; ++n) {
        int s = 0;
        for (int c = 0; c < count; ++c) {
            const int wgt = Bit(weak[c], n) != 0 ? 2 : 1;
            s += Bit(cand[c], n) != 0 ? wgt : -wgt;
        }
        // Four readings of weight at most 2 keep the sum within -8 to 8, so the index runs from 0
        // to 16 and entry 8 counts ties.
        ++hist[s + 8];
        if (s > 0)
            SetBit(data, n, 1);
        const int a = s < 0 ? -s : s;
        // The masks are nested: mask k holds each bit whose sum has magnitude k or less, so mask 0
        // is the ties.
        for (int k = 0; k < 5; ++k)
            if (a <= k)
                SetBit(masks[k], n, 1);
    }
    if (TpLog::IsEnabled(144)) {
        TpLog::Printf(144,
            "Scores: %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d %2d ", hist[0],
            hist[1], hist[2], hist[3], hist[4], hist[5], hist[6], hist[7], hist[8], hist[9],
            hist[10], hist[11], hist[12], hist[13], hist[14], hist[15], hist[16]);
        TpLog::Printf(144, "Data Bits %08lx%08lx%08lx", static_cast<unsigned long>(data[0]),
            static_cast<unsigned long>(data[1]), static_cast<unsigned long>(data[2]));
        for (const auto& m : masks)
            TpLog::Printf(144, "LMag Bits %08lx%08lx%08lx %d", static_cast<unsigned long>(m[0]),
                static_cast<unsigned long>(m[1]), static_cast<unsigned long>(m[2]),
                std::popcount(m[0]) + std::popcount(m[1]) + std::popcount(m[2]));
    }
    // A tie leaves a 0 in data that no vote supports, so the direct check is made only when there
    // are none.
    if (hist[8] == 0 && CheckString(data)) {
        TP_LOG(144, "Combined word passed parity!");
        return;
    }
    // Erases ties first, then one more magnitude per try. SolveString removes erased bits from the
    // suspects, so the single correction is limited to bits of magnitude k + 1.
    for (int k = 0; k < 4; ++k) {
        uint32_t solved[3] = {data[0], data[1], data[2]};
        if (SolveString(solved, masks[k], masks[k + 1])) {
            TP_LOG(144, "solved %08lx%08lx%08lx %d %d", static_cast<unsigned long>(solved[0]),
                static_cast<unsigned long>(solved[1]), static_cast<unsigned long>(solved[2]), k,
                CheckString(solved) ? 1 : 0);
            return;
        }
    }
}

// Slides a 32-symbol window over the new symbols, joined to the history, looking for the time
// mark. Where it is found, the 200 symbols up to the mark's end are decoded as a string, and
// readings that agree are handed over. At most one string is handed over per call.
void TpMeGlonassFrameMgr::SearchSymbols(const TpMeDataBits& fll, const TpMeDataBits& pll)
{
    TP_LOG(144, "Regular Search in ManCodedbits [svid%d,chan%d]", m_svId, fll.channel);
    const TpMeDataBits* blocks[2] = {&fll, &pll};
    bool restart = false;
    // A block that ends at or before the stored history means time has stood still or gone back,
    // so the old symbols no longer fit.
    for (int d = 0; d < 2; ++d) {
        if (blocks[d]->flags.IsSet(TP_DATABITS_EPOCH_RESET))
            restart = true;
        if (m_rec.hist[d].count != 0 && blocks[d]->bitCount != 0
            && static_cast<int32_t>(blocks[d]->endEpoch - m_rec.hist[d].endEpoch) <= 0)
            restart = true;
    }
    if (restart)
        Restart();
    // Set after the possible restart, which would clear it.
    m_rec.lastFllEnd = fll.endEpoch;

    Symbols s[2];
    for (int d = 0; d < 2; ++d)
        Join(*blocks[d], blocks[d]->bitCount, m_rec.hist[d], &s[d]);

    // Epoch steps over both blocks, one symbol (10 ms) at a time.
    auto indexAt = [&](int d, uint32_t e) -> int {
        // Converts an epoch to an index in the joined buffer: with an end of 5000, epoch 4970 is 3
        // symbols back, index count - 4. Epochs off this block's 10 ms grid have no index.
        const int32_t back = static_cast<int32_t>(s[d].endEpoch - e);
        // Window ends in the history were already examined when those symbols arrived, so stepping
        // over them again would find the same mark twice.
        if (back < 0 || back % 10 != 0 || back / 10 >= blocks[d]->bitCount)
            return -1; // only the block's own symbols step
        return s[d].count - 1 - back / 10;
    };
    uint32_t first = 0xFFFFFFFFu, last = 0;
    bool any = false;
    // The two blocks may cover different spans, so the steps run from the earliest symbol end to
    // the latest. A block of 100 symbols ending at 5000 has its first symbol ending at 4010.
    for (int d = 0; d < 2; ++d)
        if (blocks[d]->bitCount != 0) {
            const uint32_t f = blocks[d]->endEpoch - 10u * (blocks[d]->bitCount - 1);
            if (!any || static_cast<int32_t>(f - first) < 0)
                first = f;
            if (!any || static_cast<int32_t>(blocks[d]->endEpoch - last) > 0)
                last = blocks[d]->endEpoch;
            any = true;
        }
    bool handed = false;
    for (uint32_t e = first; any && static_cast<int32_t>(e - last) <= 0 && !handed; e += 10) {
        int idx[2];
        uint32_t win[2] = {}, weakWin[2] = {};
        uint32_t old[2] = {}, oldWeak[2] = {};
        bool full[2] = {}, fullOld[2] = {};
        for (int d = 0; d < 2; ++d) {
            idx[d] = indexAt(d, e);
            if (idx[d] < 31)
                continue;
            full[d] = true;
            for (int k = idx[d] - 31; k <= idx[d]; ++k) {
                win[d] = (win[d] << 1) | s[d].sym[k];
                weakWin[d] = (weakWin[d] << 1) | s[d].weak[k];
            }
            // The same place one string earlier, 200 symbols or 2 s back, where the mark must also
            // have been.
            if (e > 2000 && idx[d] - 200 >= 31) {
                fullOld[d] = true;
                for (int k = idx[d] - 231; k <= idx[d] - 200; ++k) {
                    old[d] = (old[d] << 1) | s[d].sym[k];
                    oldWeak[d] = (oldWeak[d] << 1) | s[d].weak[k];
                }
            }
        }
        // Transition votes of a window: +1 for a transition, -1 for none, doubled where the
        // symbols are strong (frequency-locked: the later symbol; phase-locked: both).
        auto votes = [](uint32_t w, uint32_t weak, bool fllVotes, int* sum) {
            for (int p = 0; p < 31; ++p) {
                const int t = static_cast<int>(((w >> p) ^ (w >> (p + 1))) & 1);
                // Bit p is the later symbol of the pair and bit p + 1 the earlier, so mask 3 tests
                // both.
                const bool strong = fllVotes ? ((weak >> p) & 1) == 0 : ((weak >> p) & 3) == 0;
                const int v = strong ? 2 : 1;
                sum[p] += t != 0 ? v : -v;
            }
        };
        auto decide = [](const int* sum) {
            uint32_t x = 0;
            // A tied sum counts as no transition.
            for (int p = 0; p < 31; ++p)
                if (sum[p] > 0)
                    x |= 1u << p;
            return x;
        };
        bool found = false;
        // An exact match in either block is enough.
        for (int d = 0; d < 2; ++d)
            if (full[d] && (win[d] == kMarkAndNext || win[d] == ~kMarkAndNext))
                found = true;
        // Without an exact match both blocks have to contribute, and their summed transition votes
        // must give the full pattern.
        if (!found && full[0] && full[1]) {
            int sum[31] = {};
            votes(win[0], weakWin[0], true, sum);
            votes(win[1], weakWin[1], false, sum);
            if (decide(sum) == kMarkTransitions)
                found = true;
            else if (fullOld[0] && fullOld[1]) {
                // These votes add to the sums above, so up to four windows decide together.
                votes(old[0], oldWeak[0], true, sum);
                votes(old[1], oldWeak[1], false, sum);
                found = decide(sum) == kMarkTransitions;
            }
        }
        if (!found)
            continue;
        TP_LOG(144, "Found Time Mark!!! %d %d %d %d, TM32Ends:%d", full[0] ? 1 : 0, full[1] ? 1 : 0,
            fullOld[0] ? 1 : 0, fullOld[1] ? 1 : 0, static_cast<int>(e));
        // The first mark sets the string start to the mark's end, two symbols before the window's
        // end. Later marks leave it alone; from then on a decoded string 1 moves it.
        if (m_rec.timeMark == 0) {
            m_rec.timeMark = 1;
            m_rec.stringStart = e - 20;
        }
        // The string the mark ends: 200 symbols ending two symbols before the window's end.
        uint32_t cand[4][3] = {}, weak[4][3] = {};
        bool have[2] = {};
        // The string needs 200 symbols plus the two after the mark. A mark found earlier than that
        // still counts as found, but no string is decoded.
        for (int d = 0; d < 2; ++d)
            if (idx[d] >= 201) {
                have[d] = true;
                Candidates(s[d], idx[d] - 2, &cand[2 * d], &weak[2 * d]);
            }
        if (!have[0] && !have[1])
            continue;
        bool pass[4] = {};
        // Entries 0 and 1 are the two readings of the frequency-locked block, 2 and 3 those of the
        // phase-locked block.
        for (int c = 0; c < 4; ++c)
            pass[c] = have[c / 2] && CheckString(cand[c]);
        if (TpLog::IsEnabled(144))
            for (int c = 0; c < 4; ++c) {
                if (!have[c / 2])
                    continue;
                const char* name = c < 2 ? "Fll" : "Pll";
                const uint32_t m = cand[c][0] >> 28;
                TpLog::Printf(144, "%s String: %d %d ", name, c % 2, static_cast<int>(m));
                if (m == 1)
                    TpLog::Printf(144, "%s Data: %d %02d:%02d:%02d ", name, c % 2,
                        static_cast<int>((cand[c][0] >> 19) & 0x1F),
                        static_cast<int>((cand[c][0] >> 13) & 0x3F),
                        static_cast<int>(((cand[c][0] >> 12) & 1) * 30));
                TpLog::Printf(144, "%s LMag: %08lx %08lx %08lx", name,
                    static_cast<unsigned long>(weak[c][0]), static_cast<unsigned long>(weak[c][1]),
                    static_cast<unsigned long>(weak[c][2]));
            }
        TP_LOG(144, "GLONASS Parity %d %d %d %d", pass[0] ? 1 : 0, pass[1] ? 1 : 0, pass[2] ? 1 : 0,
            pass[3] ? 1 : 0);
        // Running vote among the readings that passed: a match with the current choice adds one
        // and a mismatch takes one away.
        int choice = -1, count = 0;
        for (int c = 0; c < 4; ++c) {
            if (!pass[c])
                continue;
            if (choice < 0) {
                choice = c;
                count = 1;
            } else if (cand[c][0] == cand[choice][0] && cand[c][1] == cand[choice][1]
                && (cand[c][2] & 0xFFFFF000u) == (cand[choice][2] & 0xFFFFF000u)) {
                ++count;
                choice = c;
            } else if (count > 0) {
                --count;
            } else {
                choice = c;
            }
        }
        if (choice < 0) {
            // Packs the readings that exist without gaps, because SoftCombine reads the first n
            // entries.
            int n = 0;
            uint32_t all[4][3] = {}, allWeak[4][3] = {};
            for (int c = 0; c < 4; ++c)
                if (have[c / 2]) {
                    std::memcpy(all[n], cand[c], sizeof all[n]);
                    std::memcpy(allWeak[n], weak[c], sizeof allWeak[n]);
                    ++n;
                }
            SoftCombine(all, allWeak, n);
            continue;
        }
        // One passing reading is not enough. Two equal ones give 2 and are accepted, but two equal
        // followed by a different one give 1 and are refused.
        if (count < 2)
            continue;
        const TpMeDataBits& winner = *blocks[choice / 2];
        // The decoded string began 2 s before the mark's end.
        const uint32_t stringStart = e - 20 - 2000;
        // Milliseconds from the string start to the end of the winning block: for a window end of
        // 5000 and a block end of 5300, the start is 2980 and the delay 2320.
        const uint32_t delay = winner.endEpoch - stringStart;
        HandOver(cand[choice], delay, winner, true);
        handed = true;
    }
    // Must follow the search: once appended, the history would end where the block ends and Join
    // would no longer find them adjacent.
    AppendSymbols(fll, m_rec.hist[0]);
    AppendSymbols(pll, m_rec.hist[1]);
}

// Files each 20 ms bit under its place, 0 to 99, in the 2 s string and decodes when place 84
// arrives with 0 to 83 already present. The buffer belongs to one demodulator and lives across
// calls, since a block holds at most half a string. It needs a valid stringStart.
bool TpMeGlonassFrameMgr::SearchStringBits(
    const TpMeDataBits& block, int demod, uint32_t string[3], uint32_t* delay)
{
    StringBuffer& b = m_rec.str[demod];
    const char* name = demod == 0 ? "FLL" : "PLL";
    const int n = block.bitCount > 50 ? 50 : block.bitCount;
    const int32_t since = static_cast<int32_t>(block.endEpoch - m_rec.stringStart);
    // The place just after the block's last bit. With 2460 ms since the string start this is 460 /
    // 20 = 23, so 50 bits begin at -27, which wraps to place 73.
    int endPos = static_cast<int>(((since % 2000) + 2000) % 2000) / 20;
    int pos = endPos - n;
    bool complete = false;
    bool tmBits = false;
    for (int j = 0; j < n; ++j, ++pos) {
        const int p = ((pos % 100) + 100) % 100;
        // A place that does not move forward means the next string has begun. After a gap, the
        // known bits show which places were not filled.
        if (b.lastPos >= 0 && p <= b.lastPos) {
            // A new period: the time-mark section of the last one, then an empty buffer.
            bool allKnown = true;
            int transitions = 0;
            // Places 85 to 99 are the 15 bits of the time mark. With the mark wiped off they
            // should hardly change, so many transitions suggest the assumed string position is
            // wrong.
            for (int k = 85; k < 100; ++k) {
                allKnown = allKnown && Bit(b.known, k) != 0;
                if (k > 85 && Bit(b.bits, k) != Bit(b.bits, k - 1))
                    ++transitions;
            }
            // Only complete sections received with the mark wiped off throughout are counted.
            if (allKnown && b.quiet != 0) {
                b.sum += static_cast<uint32_t>(transitions);
                ++b.strings;
                TP_LOG(144, "TM bits [svid%d,chan%d] %s:[%08lx]", m_svId, block.channel, name,
                    static_cast<unsigned long>(b.bits[2] << 21 | b.bits[3] >> 11));
                // Judged over five strings: 26 transitions in total exceed the limit of 25, then
                // counting starts afresh.
                if (b.strings >= 5) {
                    if (b.sum > 5 * b.strings) {
                        b.tooMany = 1;
                        TP_LOG(144,
                            "Found %d>%d avg Xsitions in wipedoff TM bits [svid%d,chan%d] %s",
                            static_cast<int>(b.sum / b.strings), 5, m_svId, block.channel, name);
                    }
                    b.sum = 0;
                    b.strings = 0;
                }
            }
            b.quiet = 1;
            std::memset(b.bits, 0, sizeof b.bits);
            std::memset(b.known, 0, sizeof b.known);
        }
        SetBit(b.bits, p, Bit(block.bits, j));
        SetBit(b.known, p, 1);
        b.lastPos = p;
        // One bit with the mark still on spoils the whole section for the transition count.
        if (p >= 85 && !block.flags.IsSet(TP_DATABITS_TIMEMARK_OFF)) {
            b.quiet = 0;
            tmBits = true;
        }
        if (p == 84) {
            bool known = true;
            for (int k = 0; k < 85 && known; ++k)
                known = Bit(b.known, k) != 0;
            if (known) {
                // Relative decoding: bit k is the XOR of received bits k and k + 1.
                std::memset(string, 0, 12);
                for (int k = 0; k < 84; ++k)
                    SetBit(string, k, Bit(b.bits, k) ^ Bit(b.bits, k + 1));
                *delay = static_cast<uint32_t>((n - 1 - j) + 85) * 20u;
                complete = true;
                TP_LOG(144, "GLONASS wipedoff bits:%s diff encoded bits [%08lx %08lx %08lx %08lx]",
                    name, static_cast<unsigned long>(b.bits[0]),
                    static_cast<unsigned long>(b.bits[1]), static_cast<unsigned long>(b.bits[2]),
                    static_cast<unsigned long>(b.bits[3]));
            }
        }
    }
    if (tmBits)
        TP_LOG(144, "checkTm xsitions %s[svid%d,chan%d]", b.quiet != 0 ? "true" : "false", m_svId,
            block.channel);
    return complete;
}

// Runs both demodulators' blocks through their string buffers and hands over at most one checked
// string. A restart clears the time mark, so the current blocks are dropped and the next call
// searches symbols again.
void TpMeGlonassFrameMgr::SearchWipedOff(const TpMeDataBits& fll, const TpMeDataBits& pll)
{
    const TpMeDataBits* blocks[2] = {&fll, &pll};
    // Zeroed buffers need this once after a restart: place 0 is a real place, so -1 stands for no
    // bit yet.
    for (int d = 0; d < 2; ++d)
        if (m_rec.str[d].init == 0) {
            m_rec.str[d].init = 1;
            m_rec.str[d].quiet = 1;
            m_rec.str[d].lastPos = -1;
        }
    bool restart = false;
    for (int d = 0; d < 2; ++d) {
        if (blocks[d]->flags.IsSet(TP_DATABITS_EPOCH_RESET))
            restart = true;
        if (m_rec.str[d].hasEnd != 0 && blocks[d]->bitCount != 0
            && static_cast<int32_t>(blocks[d]->endEpoch - m_rec.str[d].lastEnd) <= 0)
            restart = true;
    }
    if (restart) {
        Restart();
        return;
    }
    m_rec.lastFllEnd = fll.endEpoch;
    uint32_t str[2][3] = {};
    uint32_t delay[2] = {};
    bool got[2] = {};
    // Both buffers are fed even if the first yields a string, to keep each one continuous.
    for (int d = 0; d < 2; ++d) {
        got[d] = SearchStringBits(*blocks[d], d, str[d], &delay[d]);
        if (blocks[d]->bitCount != 0) {
            m_rec.str[d].hasEnd = 1;
            m_rec.str[d].lastEnd = blocks[d]->endEpoch;
        }
    }
    // One demodulator alone may simply be noisy; only when both report it is the alignment given
    // up. A single report is discarded below.
    if (m_rec.str[0].tooMany != 0 && m_rec.str[1].tooMany != 0) {
        TP_LOG(144, "Stop wipeoff, too many xsitions in TM section[svid%d,chan%d]", m_svId,
            fll.channel);
        Restart();
        return;
    }
    m_rec.str[0].tooMany = 0;
    m_rec.str[1].tooMany = 0;
    const bool pass[2] = {got[0] && CheckString(str[0]), got[1] && CheckString(str[1])};
    int use = -1;
    // Two strings that pass but differ cannot both be right, so neither is used. If just one
    // passes, it is accepted without a second opinion, unlike in the symbol search.
    if (pass[0] && pass[1]) {
        if (str[0][0] == str[1][0] && str[0][1] == str[1][1]
            && ((str[0][2] ^ str[1][2]) & 0xFFFFF800u) == 0)
            use = 0;
        else
            TP_LOG(144,
                "GLONASS wipedoff bits:FLL and PLL bits do not match after passing parity, "
                "do not send bits to PE");
    } else if (pass[0] || pass[1]) {
        use = pass[0] ? 0 : 1;
    }
    if (use >= 0) {
        HandOver(str[use], delay[use], *blocks[use], false);
        return;
    }
    // With no string handed over, time is carried forward to the block end. From an anchor of
    // 10,770,000 (02:59:30), the limit is reached 29 s later and the mark is dropped, though the
    // time of day stays valid.
    if (m_rec.todValid != 0 && m_rec.todMs < kLateTod) {
        const uint32_t prop = m_rec.todMs + (fll.endEpoch - m_rec.stringStart);
        if (prop >= kLateTod)
            m_rec.timeMark = 0;
    }
}

// Builds the output record for a checked string, updates the time anchor and delivers it. Delay is
// the time in milliseconds from the string start to the end of block, and every start value is
// derived from it.
void TpMeGlonassFrameMgr::HandOver(
    const uint32_t string84[3], uint32_t delay, const TpMeDataBits& block, bool symbols)
{
    TpMeGlonassStringBlock rec;
    rec.svId = m_svId;
    rec.frequency = IsGlnsId(m_svId) ? static_cast<int8_t>(m_svId - 59) : static_cast<int8_t>(-8);
    // Aligned behind the idle bit: 85 bits, the last word's low 11 bits 0.
    rec.bits[0] = string84[0] >> 1;
    rec.bits[1] = (string84[0] << 31) | (string84[1] >> 1);
    rec.bits[2] = ((string84[1] << 31) | (string84[2] >> 1)) & 0xFFFFF800u;
    // A string that began before reference count 0 gets 0 instead of a wrapped value.
    rec.refCount = delay <= block.endRef ? static_cast<uint16_t>(block.endRef - delay) : 0;
    const uint32_t m = string84[0] >> 28;
    const uint32_t start = block.endEpoch - delay;
    TP_LOG(144, "GLONASS %s bits:diff decoded bits [%08lx %08lx %08lx],string num:%d",
        symbols ? "non wipedoff" : "wipedoff", static_cast<unsigned long>(rec.bits[0]),
        static_cast<unsigned long>(rec.bits[1]), static_cast<unsigned long>(rec.bits[2]),
        static_cast<int>(m));
    // String 1 carries the time of day in hours, minutes and a half-minute bit, so it renews the
    // anchor: 2 h, 59 min and the half bit give 10,770,000 ms.
    if (m == 1) {
        const uint32_t hours = (string84[0] >> 19) & 0x1F;
        const uint32_t minutes = (string84[0] >> 13) & 0x3F;
        const uint32_t half = (string84[0] >> 12) & 1;
        const uint32_t tod = ((hours * 60 + minutes) * 60 + 30 * half) * 1000;
        rec.flags |= 1;
        rec.timeOfDay = tod;
        m_rec.stringStart = start;
        m_rec.todMs = tod;
        m_rec.todValid = 1;
        if (symbols)
            m_rec.timeMark = 1;
        TP_LOG(144,
            "Found string1 in %s bits [svid%d,chan%d][epcnt %lu, systime %lu][endofblk epcnt "
            "%lu,Epochs %d]",
            symbols ? "nonwipedoff" : "wipedoff", m_svId, block.channel,
            static_cast<unsigned long>(start), static_cast<unsigned long>(tod),
            static_cast<unsigned long>(block.endEpoch), static_cast<int>(delay));
    } else if (m_rec.todValid != 0) {
        // Other strings take their time from the last string 1: one that starts 2000 ms after it
        // gets its time plus 2000. The anchor itself does not move.
        const uint32_t tod = m_rec.todMs + (block.endEpoch - m_rec.stringStart) - delay;
        // Extrapolation stops at kLateTod unless the anchor already lies beyond it. Otherwise the
        // record goes out without a time flag and the mark has to be found again.
        if (tod < kLateTod || m_rec.todMs >= kLateTod + 1) {
            rec.flags |= 1;
            rec.timeOfDay = tod;
        } else {
            m_rec.timeMark = 0;
        }
    }
    // The block end time is in seconds and delay in milliseconds. The raw bits of the double are
    // passed to the log, so no precision is lost.
    const double startS = block.endTime - delay / 1000.0;
    uint64_t extra = 0;
    std::memcpy(&extra, &startS, sizeof extra);
    rec.Log(extra);
    if (m_sink != nullptr)
        m_sink->SetGlonassString(rec);
}
