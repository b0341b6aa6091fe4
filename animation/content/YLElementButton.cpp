// Button elements, their record and condition-action readers, and the state transition table.
#include "YLElementButton.h"

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"

YLElementButton::~YLElementButton()
{
    // A record owns its cxform, and a condition action holds one reference on its constant pool.
    // The records' characters are left alone, since they come from the dictionary.
    for (HNButtonRecord* r = records; r != nullptr;) {
        HNButtonRecord* next = r->next;
        if (r->cxform != nullptr)
            YLMemoryManager::free(r->cxform);
        YLMemoryManager::free(r);
        r = next;
    }
    for (HNButtonCondAction* a = condActions; a != nullptr;) {
        HNButtonCondAction* next = a->next;
        HNConstantPool_unref(a->action.pool);
        YLMemoryManager::free(a);
        a = next;
    }
}

void YLElementButton::addButtonRecord(HNButtonRecord* record)
{
    HNButtonRecord** tail = &records;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = record;
}

// Splits the 16-bit condition into 9 low bits of transition flags and 7 high bits of key code:
// 0x1A08 gives condition 0x008 and key 13. The entry takes its own reference on the pool, which
// the destructor releases.
HNButtonCondAction* YLElementButton::addCondAction(
    uint16_t condition, const HNActionRecord& action, YLMemoryManager* heap)
{
    auto* entry = static_cast<HNButtonCondAction*>(
        YLMemoryManager::allocClear(heap, sizeof(HNButtonCondAction)));
    if (entry == nullptr)
        return nullptr;
    entry->condition = condition & 0x1FF;
    entry->key = static_cast<uint8_t>(condition >> 9);
    entry->action = action;
    HNConstantPool_ref(action.pool);
    HNButtonCondAction** tail = &condActions;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = entry;
    return entry;
}

// Returns the first match in list order; key 0 finds the first entry that has no key. The pool in
// the result is borrowed, with no reference added.
HNActionRecord YLElementButton::getActionByKey(uint8_t key) const
{
    for (const HNButtonCondAction* a = condActions; a != nullptr; a = a->next)
        if (a->key == key)
            return a->action;
    return HNActionRecord{nullptr, 0, nullptr};
}

// The row conditions use the same 9 bits that addCondAction keeps. From 4 to 1 with menu true the
// result is onDragOut with 0x100; with menu false no row matches, so null is returned and the
// outputs are left unwritten.
const char* YLElementButton::getTransition(
    uint8_t oldState, uint8_t newState, bool menu, uint16_t* condition, uint32_t* clipEvent)
{
    struct Row {
        uint8_t oldState, newState;
        int8_t menu; // -1 either, 0 not menu, 1 menu
        uint16_t condition;
        uint32_t clipEvent;
        const char* handler;
    };
    static const Row kRows[] = {
        {1, 2, -1, 0x001, 0x02000, "onRollOver"},
        {1, 4, 1, 0x080, 0x08000, "onDragOver"},
        {2, 1, -1, 0x002, 0x04000, "onRollOut"},
        {2, 4, -1, 0x004, 0x00400, "onPress"},
        {4, 2, -1, 0x008, 0x00800, "onRelease"},
        {4, 1, 1, 0x100, 0x10000, "onDragOut"},
        {4, 64, 0, 0x010, 0x10000, "onDragOut"},
        {64, 4, 0, 0x020, 0x08000, "onDragOver"},
        {64, 1, 0, 0x040, 0x01000, "onReleaseOutside"},
    };
    for (const Row& row : kRows) {
        if (row.oldState != oldState || row.newState != newState)
            continue;
        if (row.menu >= 0 && (row.menu == 1) != menu)
            continue;
        if (condition != nullptr)
            *condition = row.condition;
        if (clipEvent != nullptr)
            *clipEvent = row.clipEvent;
        return row.handler;
    }
    return nullptr;
}

// Unites the bounds of the hit records, each transformed by its own matrix combined with the
// caller's. Bounds are asked for without a node, so a morph shape counts with its start bounds.
// With no usable hit record the rectangle stays empty.
void YLElementButton::getHitBoundary(const YLMatrix* matrix, YLRect* rect) const
{
    HNRect_setEmpty(rect);
    for (const HNButtonRecord* r = records; r != nullptr; r = r->next) {
        if ((r->states & kHNButtonHit) == 0 || r->character == nullptr)
            continue;
        YLRect bounds;
        r->character->getBoundary(&bounds, nullptr);
        if (HNRect_isEmpty(&bounds))
            continue;
        YLMatrix combined;
        HNMatrix_multiply(&r->matrix, matrix, &combined);
        YLRect transformed;
        HNMatrix_transformRect(&combined, &bounds, &transformed);
        YLRect merged;
        HNRect_union(rect, &transformed, &merged);
        *rect = merged;
    }
}

HNButtonRecord* HNButtonRecord_newFromSWFParser(
    YLSWFParser* reader, YLDictionary* dictionary, bool withCxform, HNPlayer* player)
{
    const uint8_t states = reader->getU8();
    // A zero state byte ends the record list. A failed allocation also returns null, so the caller
    // stops on both alike.
    if (states == 0)
        return nullptr;
    auto* record = static_cast<HNButtonRecord*>(
        YLMemoryManager::allocClear(player->heap, sizeof(HNButtonRecord)));
    if (record == nullptr)
        return nullptr;
    // A record with the over state also gets the out-down state. The filter and blend tests below
    // use the byte as read, without this added bit.
    record->states
        = static_cast<uint8_t>(states | ((states & kHNButtonOver) ? kHNButtonOutDown : 0));
    record->character = dictionary->getElement(reader->getU16());
    record->depth = reader->getU16();
    reader->getMatrix(&record->matrix);
    reader->alignByte();
    if (withCxform) {
        YLCxform cxform;
        // Read into a local, so the reader moves past the transform even if the allocation below
        // fails.
        reader->getCxform(&cxform, true);
        reader->alignByte();
        record->cxform
            = static_cast<YLCxform*>(YLMemoryManager::alloc(player->heap, sizeof(YLCxform)));
        if (record->cxform != nullptr)
            *record->cxform = cxform;
    }
    // The filters are not stored, but their bytes must be consumed so that the blend byte and the
    // next record are read from the right place.
    if (states & kHNButtonFilters)
        YLFilterList::getFromParserSkip(reader, reader->getU8(), player);
    if (states & kHNButtonBlend) {
        const uint8_t blend = reader->getU8();
        // The stored mode counts from 0: file values 0 and 1 both become 0, and 3 becomes 2.
        record->blendMode = blend > 0 ? static_cast<uint8_t>(blend - 1) : 0;
    }
    return record;
}

void YLElementButton_parseDefineButton(YLContentFlash* c, bool version2)
{
    YLSWFParser& r = c->reader;
    HNPlayer* player = c->player;
    auto* button = yl_new<YLElementButton>(c->heap, r.getU16(), c);
    if (button == nullptr)
        return;
    uint16_t actionOffset = 0;
    const uint8_t* offsetBase = nullptr;
    if (version2) {
        button->buttonFlags = r.getU8() & 1;
        offsetBase = r.cur;
        actionOffset = r.getU16();
    }
    while (r.bytesLeft() > 0) {
        HNButtonRecord* record
            = HNButtonRecord_newFromSWFParser(&r, &c->dictionary, version2, player);
        if (record == nullptr)
            break;
        button->addButtonRecord(record);
    }
    if (!version2) {
        // Version 1 has no offset field: all that follows the record list is one action block,
        // without a constant pool.
        button->actions1 = HNActionRecord{r.cur, r.bytesLeft(), nullptr};
    } else if (actionOffset != 0) {
        // Condition actions begin at the offset, counted from the offset field itself.
        const uint8_t* start = offsetBase + actionOffset;
        r.cur = start <= r.end ? start : r.end;
        while (r.bytesLeft() > 3) {
            const uint16_t size = r.getU16();
            const uint16_t condition = r.getU16();
            // Size 0 marks the last entry, whose actions take all the bytes left.
            if (size == 0) {
                button->addCondAction(
                    condition, HNActionRecord{r.cur, r.bytesLeft(), c->constantPool}, c->heap);
                break;
            }
            // The size includes the 4 bytes of size and condition just read, so 24 means 20 bytes
            // of actions. Below 4 the subtraction would wrap, and a size beyond the bytes left
            // would run past the end.
            if (size < 4 || size - 4u > r.bytesLeft())
                break;
            if (button->addCondAction(
                    condition, HNActionRecord{r.cur, size - 4u, c->constantPool}, c->heap)
                == nullptr)
                break;
            r.cur += size - 4u;
        }
    }
    // Added last, so the record lookups above cannot find this button half built.
    c->dictionary.addElement(button);
}

void YLElementButton_parseCxform(YLContentFlash* c)
{
    YLSWFParser& r = c->reader;
    YLElement* e = c->dictionary.getElement(r.getU16());
    if (e == nullptr || e->kind != kYLElementButton)
        return;
    YLCxform cxform;
    r.getCxform(&cxform, false);
    // One transform is read for the whole button, but each record gets a separate copy, because
    // the destructor frees them one by one. A transform read with the record is overwritten.
    for (HNButtonRecord* record = static_cast<YLElementButton*>(e)->records; record != nullptr;
         record = record->next) {
        if (record->cxform == nullptr)
            record->cxform
                = static_cast<YLCxform*>(YLMemoryManager::alloc(c->heap, sizeof(YLCxform)));
        if (record->cxform != nullptr)
            *record->cxform = cxform;
    }
}

void YLElementButton_parseSound(YLContentFlash* c)
{
    YLSWFParser& r = c->reader;
    YLElement* e = c->dictionary.getElement(r.getU16());
    if (e == nullptr || e->kind != kYLElementButton)
        return;
    auto* button = static_cast<YLElementButton*>(e);
    for (int i = 0; i < 4 && !c->player->aborted; ++i) {
        const uint16_t soundId = r.getU16();
        // An id of 0 means no sound in this slot, with no sound info after it. For other ids the
        // info has to be consumed here so that the next id lines up.
        if (soundId != 0)
            c->_parseSoundInfo(soundId, &button->sounds[i], &button->soundInfos[i], c->player);
    }
}
