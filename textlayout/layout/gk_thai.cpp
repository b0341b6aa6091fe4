// Thai cluster separation: inserts EN SPACE before Thai marks that cannot sit on what
// precedes them, so the shaper starts a new cluster there, and spells tone mark + SARA AM
// as NIKHAHIT, tone mark, SARA AA.
#include "glyphkit.h"

namespace {

// Copies the text to the output in one pass, where the class of each unit decides whether a
// separator goes in front of it. Two pieces of state carry the context from unit to unit: a bit
// set of the classes seen in the current cluster, and the output index of the mark that a
// following SARA AM must be split around. A unit outside the Thai block resets both.
const uint16_t kSeparator = 0x2002;
const uint16_t kPaiyannoi = 0x0E2F;
const uint16_t kFongman = 0x0E4F;
const uint16_t kSaraAm = 0x0E33;
const uint16_t kSaraAa = 0x0E32;
const uint16_t kNikhahit = 0x0E4D;
// Same bit as class 0, so a mark after a class 0 unit such as 0x0E50 is treated as one at the
// start of the text.
const unsigned kStartSet = 1u << 0;

// Class of a unit of the Thai block, or -1 outside it.
int thai_class(uint16_t x)
{
    if (x < 0x0E00 || x > 0x0E5F)
        return -1;
    if (x >= 0x0E01 && x <= 0x0E2E)
        return 1;
    if (x == 0x0E31 || (x >= 0x0E34 && x <= 0x0E37) || x == 0x0E47)
        return 2;
    if (x == 0x0E38 || x == 0x0E39)
        return 3;
    if (x == 0x0E3A)
        return 4;
    if (x == 0x0E30 || x == 0x0E32 || x == 0x0E33 || (x >= 0x0E40 && x <= 0x0E46))
        return 5;
    if (x >= 0x0E48 && x <= 0x0E4B)
        return 7;
    // 0x0E2F and 0x0E4F share this class but stand on their own; free_sign exempts them from the
    // separator.
    if (x == 0x0E2F || x == 0x0E4C || x == 0x0E4E || x == 0x0E4F)
        return 8;
    if (x == 0x0E4D)
        return 9;
    return 0;
}

bool holds(unsigned set, int c) { return (set >> c) & 1u; }

} // namespace

// Returns the number of units written, 0 for a null pointer or a count below 1. out needs room for
// 2 * count units, since one input unit can yield two, and must not overlap text, because writing
// can run ahead of reading.
extern "C" int glyphkit_getthaiword(gk_context*, const uint16_t* text, int32_t count, uint16_t* out)
{
    if (!text || !out || count <= 0)
        return 0;
    int32_t n = 0;
    unsigned set = kStartSet;
    int32_t mark = -1;
    for (int32_t i = 0; i < count; ++i) {
        uint16_t x = text[i];
        int c = thai_class(x);
        if (c < 0) {
            out[n++] = x;
            set = kStartSet;
            mark = -1;
            continue;
        }
        bool free_sign = (x == kPaiyannoi || x == kFongman);
        if (set == kStartSet) {
            if (c == 2 || c == 3 || c == 4 || c == 7 || c == 8 || c == 9) {
                if (!free_sign) {
                    out[n++] = kSeparator;
                    if (c == 7 || c == 8)
                        mark = n;
                }
                out[n++] = x;
                // Classes 8 and 9 leave an empty set, which is not kStartSet, so a mark right
                // after them is not separated again.
                set = (c <= 7) ? (1u << c) : 0;
            } else {
                if (x == kSaraAm)
                    out[n++] = kSeparator;
                out[n++] = x;
                set = 1u << c;
                mark = -1;
            }
            continue;
        }
        bool after_vowel_or_tone = holds(set, 5) || holds(set, 7);
        switch (c) {
        case 2:
            // 0x0E01 0x0E31 0x0E31 becomes 0x0E01 0x0E31 0x2002 0x0E31.
            if (holds(set, 2) || after_vowel_or_tone) {
                out[n++] = kSeparator;
                set = 0;
            }
            out[n++] = x;
            break;
        case 3:
            if (holds(set, 3) || holds(set, 4)) {
                out[n++] = kSeparator;
                set = 0;
            }
            out[n++] = x;
            break;
        case 4:
            if (holds(set, 4)) {
                out[n++] = kSeparator;
                set = 0;
            }
            out[n++] = x;
            break;
        case 7:
            if (after_vowel_or_tone) {
                out[n++] = kSeparator;
                set = 0;
            }
            mark = n;
            out[n++] = x;
            break;
        case 8:
            if (after_vowel_or_tone) {
                set = 0;
                if (free_sign) {
                    out[n++] = x;
                    mark = -1;
                } else {
                    out[n++] = kSeparator;
                    mark = n;
                    out[n++] = x;
                }
            } else {
                if (free_sign)
                    mark = -1;
                else
                    mark = n;
                out[n++] = x;
            }
            break;
        case 9:
            if (after_vowel_or_tone) {
                out[n++] = kSeparator;
                set = 0;
                mark = n;
            }
            out[n++] = x;
            break;
        default: // classes 0, 1, 5
            // Tested before the split below, so a class 2 vowel in the cluster wins even when a
            // tone mark was recorded.
            if (x == kSaraAm && holds(set, 2)) {
                out[n++] = kSeparator;
                out[n++] = x;
            } else if (x == kSaraAm && mark >= 0) {
                // 0x0E19 0x0E49 0x0E33 has mark = 1 here and ends as 0x0E19 0x0E4D 0x0E49 0x0E32.
                uint16_t marked = out[mark];
                out[mark] = kNikhahit;
                out[n++] = marked;
                out[n++] = kSaraAa;
            } else {
                out[n++] = x;
            }
            set = 0;
            mark = -1;
            break;
        }
        if (c <= 7)
            set |= 1u << c;
    }
    return n;
}
