// Itemizer: cuts a line into runs of one script and one embedding level and returns them in
// visual order, ready to be shaped run by run.
#include <stdlib.h>

#include <algorithm>

#include "glyphkit.h"
#include "gk_context.h"
#include "ubidi.h"
#include "unicode_tables.h"

using namespace glyphkit;
using namespace glyphkit_tables;

namespace {

const int32_t kStaticCapacity = 2048;
// Work areas for short lines; only one thread itemizes at a time.
int32_t s_scripts[kStaticCapacity];
uint8_t s_levels[kStaticCapacity];
uint8_t s_item_levels[kStaticCapacity];

} // namespace

namespace glyphkit {

// Two-level lookup in blocks of 128 units: an index value up to 31 is the script of the whole
// block, a higher one selects a detail table. Unit 0x0E01 reads index entry 28 and, if needed,
// position 1 of the table.
int script_of(uint16_t unit)
{
    uint8_t v = kScriptBlockIndex[unit >> 7];
    if (v <= 31)
        return v;
    return kScriptBlocks[v - 32][unit & 0x7F];
}

} // namespace glyphkit

// Returns the number of items, or 0 on failure. The caller provides room for count items, as each
// unit may become its own, and for one item when the text is empty.
extern "C" int glyphkit_itemize(
    gk_context* context, const uint16_t* text, int32_t count, gk_item* items, int base_direction)
{
    if (!context || !items)
        return 0;
    if (count <= 0 || !text) {
        items[0] = {0, 0, GK_SCRIPT_COMMON};
        return 1;
    }
    int32_t* scripts = s_scripts;
    uint8_t *levels = s_levels, *item_levels = s_item_levels;
    void* work = nullptr;
    if (count > kStaticCapacity) {
        // Six bytes a unit: four for the script, one for the level, one for the item level. The
        // 32-bit array comes first to stay aligned.
        work = malloc(static_cast<size_t>(count) * 6);
        if (!work)
            return 0;
        scripts = static_cast<int32_t*>(work);
        levels = reinterpret_cast<uint8_t*>(scripts + count);
        item_levels = levels + count;
    }
    // Continuation units at the start of the line have nothing to follow and become common.
    int previous = GK_SCRIPT_COMMON;
    for (int32_t i = 0; i < count; ++i) {
        int s = script_of(text[i]);
        scripts[i] = (s == GK_SCRIPT_INHERITED) ? previous : s;
        previous = scripts[i];
    }
    uint8_t* classes = reinterpret_cast<uint8_t*>(item_levels); // reused before items exist
    bidi_classes_of_text(text, count, classes);
    BidiParagraph requested;
    if (base_direction == 1) {
        requested = kParagraphL;
    } else if (base_direction == 2) {
        requested = kParagraphR;
    } else {
        // Without a requested direction the first strong character decides; a line with none is
        // left-to-right.
        requested = kParagraphL;
        for (int32_t i = 0; i < count; ++i) {
            if (classes[i] == kL)
                break;
            if (classes[i] == kR || classes[i] == kAL) {
                requested = kParagraphR;
                break;
            }
        }
    }
    int paragraph_level = 0;
    int highest = bidi_resolve(
        context->bidi, classes, text, count, requested, BidiRules(), levels, &paragraph_level);
    if (highest < 0) {
        // For short lines work is null and free does nothing.
        free(work);
        return 0;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Units at level 0 with scripts 18, 18, 0 give the items [0, 2) and [2, 3).
        if (n > 0 && levels[i] == item_levels[n - 1] && scripts[i] == items[n - 1].script) {
            items[n - 1].end = i + 1;
            continue;
        }
        items[n] = {i, i + 1, scripts[i]};
        item_levels[n] = levels[i];
        ++n;
    }
    // Items of levels 1, 2, 2, 1 named A B C D become D C B A at level 1, then D B C A at level 2.
    // Levels are reversed along with the items so that the next pass still matches them; start and
    // end remain logical positions.
    for (int level = 1; level <= highest; ++level) {
        for (int32_t i = 0; i < n;) {
            if (item_levels[i] < level) {
                ++i;
                continue;
            }
            int32_t end = i;
            while (end < n && item_levels[end] >= level)
                ++end;
            std::reverse(items + i, items + end);
            std::reverse(item_levels + i, item_levels + end);
            i = end;
        }
    }
    free(work);
    return n;
}
