// Embedding levels for one paragraph of UTF-16 text: explicit embeddings, overrides and
// isolates, weak and neutral types, paired brackets and implicit levels, plus the local
// rules for numbers, ellipses and right-to-left paragraphs without right-to-left letters.
#include "ubidi.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

using namespace glyphkit_tables;

struct ubidi_context {
    // Blocks of the analysis in progress, linked through their first word.
    void* blocks = nullptr;
};

namespace glyphkit {
namespace {

const uint32_t kTypeOfClass[kClassCount] = {GK_BIDI_L, GK_BIDI_R, GK_BIDI_AL, GK_BIDI_EN,
    GK_BIDI_ES, GK_BIDI_ET, GK_BIDI_AN, GK_BIDI_CS, GK_BIDI_NSM, GK_BIDI_BN, GK_BIDI_B, GK_BIDI_S,
    GK_BIDI_WS, GK_BIDI_ON, GK_BIDI_LRE, GK_BIDI_LRO, GK_BIDI_RLE, GK_BIDI_RLO, GK_BIDI_PDF,
    GK_BIDI_LRI, GK_BIDI_RLI, GK_BIDI_FSI, GK_BIDI_PDI};

void* bidi_alloc(ubidi_context* bidi, size_t size)
{
    // Every array of an analysis is written before it is read: no need to zero it.
    void** block = static_cast<void**>(malloc(sizeof(void*) * 2 + size));
    if (!block)
        return nullptr;
    block[0] = bidi->blocks;
    bidi->blocks = block;
    return block + 2;
}

void bidi_release(ubidi_context* bidi)
{
    while (bidi->blocks) {
        void** block = static_cast<void**>(bidi->blocks);
        bidi->blocks = block[0];
        free(block);
    }
}

bool is_removed(uint8_t c)
{
    return c == kRLE || c == kLRE || c == kRLO || c == kLRO || c == kPDF || c == kBN;
}
bool is_isolate_initiator(uint8_t c) { return c == kLRI || c == kRLI || c == kFSI; }
bool is_neutral_or_isolate(uint8_t c)
{
    return c == kB || c == kS || c == kWS || c == kON || c == kLRI || c == kRLI || c == kFSI
        || c == kPDI;
}
// Strong direction for the neutral rules: numbers count as R; 255 for none.
uint8_t strong_direction(uint8_t t)
{
    if (t == kL)
        return kL;
    if (t == kR || t == kAL || t == kEN || t == kAN)
        return kR;
    return 255;
}

const BracketPair* find_bracket(uint16_t ch)
{
    const BracketPair *first = kBracketPairs, *last = kBracketPairs + kBracketPairCount;
    const BracketPair* it = std::lower_bound(
        first, last, ch, [](const BracketPair& p, uint16_t c) { return p.character < c; });
    return (it != last && it->character == ch) ? it : nullptr;
}

// U+2329/U+232A are canonically equivalent to U+3008/U+3009.
uint16_t canonical_bracket(uint16_t ch)
{
    if (ch == 0x2329)
        return 0x3008;
    if (ch == 0x232A)
        return 0x3009;
    return ch;
}

struct Analysis {
    int32_t n = 0;
    const uint16_t* text = nullptr;
    const uint8_t* orig = nullptr; // classes after the local rules
    uint8_t* type = nullptr;       // classes being resolved
    uint8_t* levels = nullptr;
    uint8_t* embedding = nullptr;  // explicit levels, before the implicit rules raise them
    int32_t* match_pdi = nullptr;  // isolate initiator -> its PDI, or -1
    int32_t* match_init = nullptr; // PDI -> its initiator, or -1
    // Scratch of n entries each, all in the one block of the analysis.
    int32_t* open = nullptr;      // isolate initiators awaiting their PDI
    int32_t* order = nullptr;     // characters not removed by X9
    int32_t* run_begin = nullptr; // level runs as [begin, end) in order
    int32_t* run_end = nullptr;
    int32_t* run_of = nullptr; // level run of a character, or -1
    int32_t* seq = nullptr;    // the isolating run sequence being resolved
    int64_t* pairs = nullptr;  // bracket pairs, opening position << 32 | closing
    uint8_t* t = nullptr;      // types of the sequence being resolved
    int para_level = 0;
    int max_depth = 61;
};

// Positions of an isolating run sequence: a list of character indexes, or the whole text
// in logical order when it has no explicit codes.
struct SequenceList {
    const int32_t* at;
    int32_t operator[](size_t k) const { return at[k]; }
};
struct WholeText {
    int32_t operator[](size_t k) const { return int32_t(k); }
};

// Class bits of a text, to leave out the rules that cannot apply to it.
constexpr uint32_t bit(uint8_t c) { return 1u << c; }
const uint32_t kRemovedBits = bit(kRLE) | bit(kLRE) | bit(kRLO) | bit(kLRO) | bit(kPDF) | bit(kBN);
const uint32_t kExplicitBits = kRemovedBits | bit(kLRI) | bit(kRLI) | bit(kFSI) | bit(kPDI);

// W6 and W7 by type, without and with L as the last strong type: separators and terminators
// left over become ON, European numbers after L become L.
struct WeakTable {
    uint8_t to[2][kClassCount];
};
constexpr WeakTable make_weak_table()
{
    WeakTable w{};
    for (int l = 0; l < 2; ++l)
        for (int c = 0; c < kClassCount; ++c) {
            uint8_t r = uint8_t(c);
            if (c == kES || c == kET || c == kCS)
                r = kON;
            else if (c == kEN && l)
                r = kL;
            w.to[l][c] = r;
        }
    return w;
}
constexpr WeakTable kWeak67 = make_weak_table();

// I1 and I2: what a resolved type adds to an even and to an odd level.
struct ImplicitTable {
    uint8_t add[2][kClassCount];
};
constexpr ImplicitTable make_implicit_table()
{
    ImplicitTable t{};
    t.add[0][kR] = 1;
    t.add[0][kAN] = 2;
    t.add[0][kEN] = 2;
    t.add[1][kL] = 1;
    t.add[1][kEN] = 1;
    t.add[1][kAN] = 1;
    return t;
}
constexpr ImplicitTable kImplicit = make_implicit_table();

const int kMaxDepthLimit = 125;
// Bytes of the analysis block per character: see the layout in bidi_resolve.
const size_t kBytesPerCharacter = 4 * 8 + 8 + 4;
const size_t kStackCharacters = 128;

// First strong class of [from, to), skipping isolated content; 255 for none.
uint8_t first_strong(const Analysis& a, int32_t from, int32_t to)
{
    for (int32_t i = from; i < to; ++i) {
        uint8_t c = a.orig[i];
        if (c == kL || c == kR || c == kAL)
            return c;
        if (is_isolate_initiator(c)) {
            if (a.match_pdi[i] < 0)
                return 255;
            i = a.match_pdi[i];
        }
    }
    return 255;
}

void match_isolates(Analysis& a)
{
    int32_t depth = 0;
    for (int32_t i = 0; i < a.n; ++i) {
        a.match_pdi[i] = -1;
        a.match_init[i] = -1;
        uint8_t c = a.orig[i];
        if (is_isolate_initiator(c)) {
            a.open[depth++] = i;
        } else if (c == kPDI && depth > 0) {
            --depth;
            a.match_pdi[a.open[depth]] = i;
            a.match_init[i] = a.open[depth];
        } else if (c == kB) {
            depth = 0;
        }
    }
}

// Rules X1-X8.
void resolve_explicit(Analysis& a)
{
    struct Entry {
        uint8_t level;
        uint8_t override_class; // kON for none
        bool isolate;
    };
    // Fixed stack: the deepest level is at most kMaxDepthLimit.
    struct Stack {
        Entry entries[kMaxDepthLimit + 2];
        size_t count = 0;
        void push_back(Entry e) { entries[count++] = e; }
        void pop_back() { --count; }
        Entry& back() { return entries[count - 1]; }
        size_t size() const { return count; }
    } stack;
    stack.push_back({static_cast<uint8_t>(a.para_level), kON, false});
    int overflow_isolates = 0, overflow_embeddings = 0, valid_isolates = 0;
    for (int32_t i = 0; i < a.n; ++i) {
        uint8_t c = a.orig[i];
        Entry& top = stack.back();
        switch (c) {
        case kRLE:
        case kLRE:
        case kRLO:
        case kLRO: {
            bool rtl = (c == kRLE || c == kRLO);
            int level = rtl ? ((top.level + 1) | 1) : ((top.level + 2) & ~1);
            a.levels[i] = top.level;
            if (level <= a.max_depth && overflow_isolates == 0 && overflow_embeddings == 0) {
                uint8_t ov = (c == kRLO) ? kR : (c == kLRO) ? kL : kON;
                stack.push_back({static_cast<uint8_t>(level), ov, false});
            } else if (overflow_isolates == 0) {
                ++overflow_embeddings;
            }
            break;
        }
        case kRLI:
        case kLRI:
        case kFSI: {
            a.levels[i] = top.level;
            if (top.override_class != kON)
                a.type[i] = top.override_class;
            bool rtl = (c == kRLI);
            if (c == kFSI) {
                int32_t end = a.match_pdi[i] >= 0 ? a.match_pdi[i] : a.n;
                uint8_t s = first_strong(a, i + 1, end);
                rtl = (s == kR || s == kAL);
            }
            int level = rtl ? ((top.level + 1) | 1) : ((top.level + 2) & ~1);
            if (level <= a.max_depth && overflow_isolates == 0 && overflow_embeddings == 0) {
                ++valid_isolates;
                stack.push_back({static_cast<uint8_t>(level), kON, true});
            } else {
                ++overflow_isolates;
            }
            break;
        }
        case kPDI:
            if (overflow_isolates > 0) {
                --overflow_isolates;
            } else if (valid_isolates > 0) {
                overflow_embeddings = 0;
                while (!stack.back().isolate)
                    stack.pop_back();
                stack.pop_back();
                --valid_isolates;
            }
            a.levels[i] = stack.back().level;
            if (stack.back().override_class != kON)
                a.type[i] = stack.back().override_class;
            break;
        case kPDF:
            a.levels[i] = top.level;
            if (overflow_isolates > 0) {
            } else if (overflow_embeddings > 0) {
                --overflow_embeddings;
            } else if (!top.isolate && stack.size() >= 2) {
                stack.pop_back();
            }
            break;
        case kB:
            a.levels[i] = static_cast<uint8_t>(a.para_level);
            break;
        case kBN:
            a.levels[i] = top.level;
            break;
        default:
            a.levels[i] = top.level;
            if (top.override_class != kON)
                a.type[i] = top.override_class;
            break;
        }
    }
}

// Rule N0 on one isolating run sequence.
template <typename Seq>
void resolve_brackets(
    const Analysis& a, Seq seq, size_t len, uint8_t* t, uint8_t sos, uint8_t embedding)
{
    if (!a.text)
        return;
    struct Open {
        uint16_t pair;
        size_t pos;
    };
    Open open[63];
    size_t open_count = 0, pair_count = 0;
    int64_t* pairs = a.pairs;
    for (size_t k = 0; k < len; ++k) {
        if (t[k] != kON)
            continue;
        const BracketPair* b = find_bracket(a.text[seq[k]]);
        if (!b)
            continue;
        if (b->opening) {
            if (open_count >= 63)
                break;
            open[open_count++] = {canonical_bracket(b->pair), k};
        } else {
            uint16_t ch = canonical_bracket(a.text[seq[k]]);
            for (size_t j = open_count; j-- > 0;) {
                if (open[j].pair == ch) {
                    pairs[pair_count++] = (int64_t(open[j].pos) << 32) | int64_t(k);
                    open_count = j;
                    break;
                }
            }
        }
    }
    std::sort(pairs, pairs + pair_count);
    for (size_t p = 0; p < pair_count; ++p) {
        size_t o = size_t(pairs[p] >> 32), c = size_t(pairs[p] & 0xFFFFFFFF);
        bool found_embedding = false, found_opposite = false;
        uint8_t opposite = embedding == kL ? kR : kL;
        for (size_t k = o + 1; k < c; ++k) {
            uint8_t d = strong_direction(t[k]);
            if (d == embedding) {
                found_embedding = true;
                break;
            }
            if (d == opposite)
                found_opposite = true;
        }
        uint8_t dir;
        if (found_embedding) {
            dir = embedding;
        } else if (found_opposite) {
            uint8_t before = sos;
            for (size_t k = o; k-- > 0;) {
                uint8_t d = strong_direction(t[k]);
                if (d != 255) {
                    before = d;
                    break;
                }
            }
            dir = (before == opposite) ? opposite : embedding;
        } else {
            continue;
        }
        for (size_t pos : {o, c}) {
            t[pos] = dir;
            for (size_t k = pos + 1; k < len && a.orig[seq[k]] == kNSM; ++k)
                t[k] = dir;
        }
    }
}

// Rules W1-W7, N0-N2 and I1-I2 on one isolating run sequence; classes holds the bits of
// every class of the text.
template <typename Seq> void resolve_sequence(Analysis& a, Seq seq, size_t len, uint32_t classes)
{
    int level = a.embedding[seq[0]];
    int32_t first = seq[0], last = seq[len - 1];
    int before = a.para_level, after = a.para_level;
    for (int32_t i = first - 1; i >= 0; --i)
        if (!is_removed(a.orig[i])) {
            before = a.embedding[i];
            break;
        }
    if (!is_isolate_initiator(a.orig[last])) {
        for (int32_t i = last + 1; i < a.n; ++i)
            if (!is_removed(a.orig[i])) {
                after = a.embedding[i];
                break;
            }
    }
    uint8_t sos = (std::max(level, before) & 1) ? kR : kL;
    uint8_t eos = (std::max(level, after) & 1) ? kR : kL;
    uint8_t embedding = (level & 1) ? kR : kL;

    uint8_t* t = a.t;
    // W1-W3 in the pass that gathers the sequence's types: each looks only backwards. W1
    // copies the type the previous character had after W1 (before W2 and W3 change it).
    uint8_t strong = sos;
    uint8_t previous = sos;
    for (size_t k = 0; k < len; ++k) {
        uint8_t c = a.type[seq[k]];
        if (c == kNSM) [[unlikely]] {
            if (k == 0)
                c = sos;
            else if (is_isolate_initiator(previous) || previous == kPDI)
                c = kON;
            else
                c = previous;
        }
        previous = c;
        if (c == kL || c == kR || c == kAL)
            strong = c;
        if (c == kAL)
            c = kR;
        else if (c == kEN && strong == kAL)
            c = kAN;
        t[k] = c;
    }
    // W4
    if (classes & (bit(kES) | bit(kCS))) {
        for (size_t k = 1; k + 1 < len; ++k) {
            const uint8_t c = t[k];
            if (c != kES && c != kCS)
                continue;
            if (t[k - 1] == kEN && t[k + 1] == kEN)
                t[k] = kEN;
            else if (c == kCS && t[k - 1] == kAN && t[k + 1] == kAN)
                t[k] = kAN;
        }
    }
    // W5
    if (classes & bit(kET)) {
        for (size_t k = 0; k < len;) {
            if (t[k] != kET) {
                ++k;
                continue;
            }
            size_t end = k;
            while (end < len && t[end] == kET)
                ++end;
            bool number = (k > 0 && t[k - 1] == kEN) || (end < len && t[end] == kEN);
            if (number)
                for (size_t j = k; j < end; ++j)
                    t[j] = kEN;
            k = end;
        }
    }
    // W6 and W7 in one pass: the ONs W6 makes play no part in W7.
    if (classes & (bit(kES) | bit(kET) | bit(kCS) | bit(kEN))) {
        strong = sos;
        for (size_t k = 0; k < len; ++k) {
            const uint8_t c = t[k];
            strong = (c == kL || c == kR) ? c : strong;
            t[k] = kWeak67.to[strong == kL][c];
        }
    }
    if (classes & (bit(kON) | bit(kES) | bit(kET) | bit(kCS)))
        resolve_brackets(a, seq, len, t, sos, embedding);
    // N1 and N2, and I1 and I2 as each type is final.
    for (size_t k = 0; k < len;) {
        if (!is_neutral_or_isolate(t[k])) {
            uint8_t& lv = a.levels[seq[k]];
            lv += kImplicit.add[lv & 1][t[k]];
            ++k;
            continue;
        }
        size_t end = k;
        while (end < len && is_neutral_or_isolate(t[end]))
            ++end;
        uint8_t lead = k > 0 ? strong_direction(t[k - 1]) : sos;
        uint8_t trail = end < len ? strong_direction(t[end]) : eos;
        uint8_t dir = (lead == trail && lead != 255) ? lead : embedding;
        for (size_t j = k; j < end; ++j) {
            t[j] = dir;
            uint8_t& lv = a.levels[seq[j]];
            lv += kImplicit.add[lv & 1][dir];
        }
        k = end;
    }
}

// Rule X10: level runs joined across isolates into isolating run sequences.
void resolve_sequences(Analysis& a, uint32_t classes)
{
    int32_t count = 0, runs = 0;
    for (int32_t i = 0; i < a.n; ++i) {
        a.run_of[i] = -1;
        if (is_removed(a.orig[i]))
            continue;
        if (count == 0 || a.embedding[a.order[count - 1]] != a.embedding[i]) {
            a.run_begin[runs] = count;
            ++runs;
        }
        a.order[count++] = i;
        a.run_end[runs - 1] = count;
        a.run_of[i] = runs - 1;
    }
    for (int32_t r = 0; r < runs; ++r) {
        int32_t head = a.order[a.run_begin[r]];
        if (a.orig[head] == kPDI && a.match_init[head] >= 0)
            continue; // continues a sequence
        size_t len = 0;
        int32_t cur = r;
        for (;;) {
            for (int32_t k = a.run_begin[cur]; k < a.run_end[cur]; ++k)
                a.seq[len++] = a.order[k];
            int32_t tail = a.order[a.run_end[cur] - 1];
            if (!is_isolate_initiator(a.orig[tail]) || a.match_pdi[tail] < 0)
                break;
            int32_t next = a.run_of[a.match_pdi[tail]];
            if (next < 0)
                break;
            cur = next;
        }
        resolve_sequence(a, SequenceList{a.seq}, len, classes);
    }
}

bool is_number_group_member(uint8_t c) { return c == kEN || c == kES; }

// Local rules on the classes before the algorithm runs.
void apply_local_rules(const uint16_t* text, int32_t n, uint8_t* cls, const BidiRules& rules)
{
    if (rules.ellipsis && text) {
        for (int32_t i = 1; i < n; ++i)
            if (text[i] == 0x2026 && cls[i - 1] == kL)
                cls[i] = kL;
    }
    if (!rules.number_groups)
        return;
    int32_t open = -1;
    auto close_plus = [&](int32_t end) { // group [open, end) ended without a closing ON
        if (cls[open] == kES && cls[end - 1] == kEN && end - open >= 5)
            cls[open] = kEN;
    };
    for (int32_t i = 0; i < n; ++i) {
        uint8_t c = cls[i];
        if (open >= 0) {
            if (i == open + 1) {
                if (is_number_group_member(c))
                    continue;
                open = -1;
            } else if (c == kEN) {
                continue;
            } else if (c == kON) {
                for (int32_t j = open; j <= i; ++j)
                    cls[j] = kEN;
                open = -1;
                continue;
            } else {
                close_plus(i);
                open = -1;
            }
        }
        if (c == kON || c == kES)
            open = i;
    }
    if (open >= 0 && n - open >= 2)
        close_plus(n);
}

} // namespace

uint8_t bidi_class_of(uint32_t cp)
{
    if (cp < 0x10000)
        return kBidiBlocks[kBidiBlockIndex[cp >> 8]][cp & 0xFF];
    const BidiRange *first = kBidiSupplementary, *last = first + kBidiSupplementaryCount;
    const BidiRange* it = std::upper_bound(
        first, last, cp, [](uint32_t c, const BidiRange& r) { return c < r.first; });
    if (it != first && cp <= (it - 1)->last)
        return (it - 1)->bidi_class;
    return kL;
}

void bidi_classes_of_text(const uint16_t* text, int32_t count, uint8_t* classes)
{
    for (int32_t i = 0; i < count; ++i) {
        uint16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((u - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
            classes[i] = classes[i + 1] = bidi_class_of(cp);
            ++i;
        } else {
            classes[i] = bidi_class_of(u);
        }
    }
}

uint32_t bidi_type_of_class(uint8_t bidi_class)
{
    return bidi_class < kClassCount ? kTypeOfClass[bidi_class] : uint32_t(GK_BIDI_ON);
}

int bidi_resolve(ubidi_context* bidi, const uint8_t* classes, const uint16_t* text, int32_t count,
    BidiParagraph requested, const BidiRules& rules, uint8_t* levels, int* paragraph_level)
{
    ubidi_context local;
    if (!bidi)
        bidi = &local;
    int result = -1;
    {
        Analysis a;
        a.n = count;
        a.text = text;
        a.levels = levels;
        a.max_depth = std::min(rules.max_depth, kMaxDepthLimit);
        // One block per analysis: pairs, eight int32 arrays, then four byte arrays. Short
        // texts (a line, a label) keep it on the stack.
        size_t n = size_t(count);
        alignas(8) uint8_t stack_block[kStackCharacters * kBytesPerCharacter];
        uint8_t* block = n <= kStackCharacters
            ? stack_block
            : static_cast<uint8_t*>(bidi_alloc(bidi, n * kBytesPerCharacter));
        if (!block)
            return -1;
        a.pairs = reinterpret_cast<int64_t*>(block);
        int32_t* words = reinterpret_cast<int32_t*>(block + n * 8);
        a.match_pdi = words;
        a.match_init = words + n;
        a.open = words + 2 * n;
        a.order = words + 3 * n;
        a.run_begin = words + 4 * n;
        a.run_end = words + 5 * n;
        a.run_of = words + 6 * n;
        a.seq = words + 7 * n;
        uint8_t* orig = block + n * 8 + n * 32;
        a.type = orig + n;
        a.embedding = orig + 2 * n;
        a.t = orig + 3 * n;
        memcpy(orig, classes, n);
        apply_local_rules(text, count, orig, rules);
        a.orig = orig;

        uint32_t present = 0;
        for (int32_t i = 0; i < count; ++i)
            present |= bit(orig[i]);
        const bool has_rtl = present & (bit(kR) | bit(kAL));
        const bool has_l = present & bit(kL);
        const bool has_explicit = present & kExplicitBits;
        if (rules.rtl_without_letters && requested == kParagraphR && !has_rtl && has_l)
            requested = kParagraphL;
        if (has_explicit)
            match_isolates(a);
        if (requested == kParagraphL)
            a.para_level = 0;
        else if (requested == kParagraphR)
            a.para_level = 1;
        else {
            uint8_t s = first_strong(a, 0, count);
            if (s == 255)
                a.para_level = requested == kParagraphNeutralR ? 1 : 0;
            else
                a.para_level = (s == kR || s == kAL) ? 1 : 0;
        }
        if (has_explicit) {
            memcpy(a.type, orig, n);
            resolve_explicit(a);
            memcpy(a.embedding, levels, count);
            resolve_sequences(a, present);
            // Removed characters follow the character before them.
            for (int32_t i = 0; i < count; ++i)
                if (is_removed(orig[i]))
                    levels[i] = i > 0 ? levels[i - 1] : a.para_level;
        } else if (count > 0) {
            // Without explicit codes every character is at the paragraph level, nothing is
            // removed or overridden, and the whole text is one isolating run sequence in
            // logical order.
            a.type = orig;
            memset(levels, a.para_level, n);
            memset(a.embedding, a.para_level, n);
            resolve_sequence(a, WholeText{}, n, present);
        }
        // L1, on the original classes.
        auto trailing = [&](uint8_t c) {
            return c == kWS || c == kLRI || c == kRLI || c == kFSI || c == kPDI || is_removed(c);
        };
        // Without segment or paragraph separators only the end of the text has trailing
        // whitespace.
        const bool separators = present & (bit(kS) | bit(kB));
        for (int32_t i = separators ? 0 : count; i <= count; ++i) {
            bool end = (i == count);
            if (!end && classes[i] != kS && classes[i] != kB)
                continue;
            if (!end)
                levels[i] = a.para_level;
            for (int32_t j = i - 1; j >= 0 && trailing(classes[j]); --j)
                levels[j] = a.para_level;
        }
        int highest = a.para_level;
        for (int32_t i = 0; i < count; ++i)
            highest = std::max<int>(highest, levels[i]);
        *paragraph_level = a.para_level;
        result = highest;
    }
    bidi_release(bidi);
    return result;
}

// reach-kept: per-character order for the conformance check and the tools
void bidi_visual_order(const uint8_t* levels, int32_t count, int32_t* indexes)
{
    int highest = 0;
    for (int32_t i = 0; i < count; ++i)
        highest = std::max<int>(highest, levels[i]);
    std::vector<uint8_t> lv(levels, levels + count); // only tests and tools reorder by character
    for (int level = 1; level <= highest; ++level) {
        for (int32_t i = 0; i < count;) {
            if (lv[i] < level) {
                ++i;
                continue;
            }
            int32_t end = i;
            while (end < count && lv[end] >= level)
                ++end;
            std::reverse(indexes + i, indexes + end);
            std::reverse(lv.begin() + i, lv.begin() + end);
            i = end;
        }
    }
}

} // namespace glyphkit

using namespace glyphkit;

extern "C" {

void ubidi_gettypes(ubidi_context*, const uint16_t* text, int32_t count, uint32_t* types)
{
    if (!text || !types || count <= 0)
        return;
    std::vector<uint8_t> classes;
    try {
        classes.resize(count);
    } catch (const std::bad_alloc&) {
        return;
    }
    bidi_classes_of_text(text, count, classes.data());
    for (int32_t i = 0; i < count; ++i)
        types[i] = bidi_type_of_class(classes[i]);
}

uint16_t ulib_getmirroring(uint16_t character)
{
    const MirrorPair *first = kMirrorPairs, *last = kMirrorPairs + kMirrorPairCount;
    const MirrorPair* it = std::lower_bound(
        first, last, character, [](const MirrorPair& p, uint16_t c) { return p.character < c; });
    return (it != last && it->character == character) ? it->mirror : character;
}

ubidi_context* ubidi_create(void) { return new (std::nothrow) ubidi_context(); }

void ubidi_destory(ubidi_context* bidi)
{
    if (!bidi)
        return;
    bidi_release(bidi);
    delete bidi;
}

int ubidi_getlevels(ubidi_context* bidi, const uint16_t* text, int32_t count,
    uint32_t* paragraph_type, uint8_t* levels)
{
    if (count <= 0)
        return 1;
    if (!text || !levels)
        return 0;
    BidiParagraph requested = kParagraphNeutral;
    if (paragraph_type) {
        if (*paragraph_type == GK_BIDI_L)
            requested = kParagraphL;
        else if (*paragraph_type == GK_BIDI_R || *paragraph_type == GK_BIDI_AL)
            requested = kParagraphR;
        else if (*paragraph_type & 1)
            requested = kParagraphNeutralR;
    }
    // Short texts (a line or a label) keep their classes on the stack.
    uint8_t local[512];
    uint8_t* classes
        = count <= int32_t(sizeof local) ? local : static_cast<uint8_t*>(malloc(count));
    if (!classes)
        return 0;
    bidi_classes_of_text(text, count, classes);
    int para = 0;
    int highest = bidi_resolve(bidi, classes, text, count, requested, BidiRules(), levels, &para);
    if (classes != local)
        free(classes);
    if (highest < 0)
        return 0;
    if (paragraph_type)
        *paragraph_type = para ? GK_BIDI_R : GK_BIDI_L;
    return 1;
}

} // extern "C"
