// Dictionary lists and the iterator.
#include "YLDictionary.h"

#include <cstring>

#include "HNPlayer.h"
#include "YLContent.h"

YLElement* YLDictionary::getOwnElement(uint16_t id) const
{
    const int page = id / kPageSlots;
    if (pages[page] != nullptr)
        return pages[page][id % kPageSlots];
    if (!isUnindexed(page))
        return nullptr; // nothing in this range was ever added
    for (YLElement* e = lists[id & 63]; e != nullptr; e = e->next)
        if (e->characterId == id)
            return e;
    return nullptr;
}

void YLDictionary::index(YLElement* element)
{
    const int page = element->characterId / kPageSlots;
    if (pages[page] == nullptr && !isUnindexed(page)) {
        YLMemoryManager* heap = element->content != nullptr ? element->content->heap : nullptr;
        if (heap != nullptr)
            pages[page] = static_cast<YLElement**>(
                YLMemoryManager::allocClear(heap, kPageSlots * sizeof(YLElement*)));
        if (pages[page] == nullptr)
            unindexed[page >> 3] = static_cast<uint8_t>(unindexed[page >> 3] | (1 << (page & 7)));
    }
    if (pages[page] != nullptr)
        pages[page][element->characterId % kPageSlots] = element;
}

YLElement* YLDictionary::getElement(uint16_t id) const
{
    YLElement* e = getOwnElement(id);
    if (e != nullptr && e->kind == kYLElementImported)
        return static_cast<YLElementImported*>(e)->target;
    return e;
}

bool YLDictionary::addElement(YLElement* element)
{
    if (getOwnElement(element->characterId) != nullptr) {
        YLElement_delete(element);
        return false;
    }
    element->next = lists[element->characterId & 63];
    lists[element->characterId & 63] = element;
    index(element);
    return true;
}

// Visits every element, those of indexed ranges in id order through the index: elements are
// made in the order of their definitions, so this walks the heap forwards, where the lists
// (ids 64 apart) would jump across all of it once per list, a cache and page miss a step when
// the content is large. Elements of ranges without an index page are visited through their
// lists first. `visit` may delete the element it is given.
template <class Visit> void YLDictionary::forEachElement(Visit visit)
{
    bool anyUnindexed = false;
    for (uint8_t bits : unindexed)
        anyUnindexed = anyUnindexed || bits != 0;
    if (anyUnindexed) {
        for (YLElement* head : lists) {
            for (YLElement* e = head; e != nullptr;) {
                YLElement* next = e->next;
                if (pages[e->characterId / kPageSlots] == nullptr)
                    visit(e);
                e = next;
            }
        }
    }
    for (YLElement** page : pages) {
        if (page == nullptr)
            continue;
        for (int slot = 0; slot < kPageSlots; ++slot)
            if (page[slot] != nullptr)
                visit(page[slot]);
    }
}

void YLDictionary::removeAll()
{
    forEachElement([](YLElement* e) { YLElement_delete(e); });
    for (YLElement*& head : lists)
        head = nullptr;
    for (YLElement**& page : pages) {
        if (page != nullptr)
            YLMemoryManager::free(page);
        page = nullptr;
    }
    for (uint8_t& bits : unindexed)
        bits = 0;
}

void YLDictionary::freeRenderResources(bool all)
{
    forEachElement([all](YLElement* e) {
        if (all) {
            e->freeRenderResources();
        } else if (e->kind == kYLElementBitmap) {
            auto* bitmap = static_cast<YLElementBitmap*>(e);
            if (bitmap->pixels.refCount == 0)
                bitmap->freeDecodedData();
        }
    });
}

YLElementFont* YLDictionary::findFont(const YLString* name, bool bold, bool italic) const
{
    const uint16_t style = static_cast<uint16_t>((bold ? 1 : 0) + (italic ? 2 : 0));
    YLDictionaryIterator it(this);
    for (YLElement* e = it.next(); e != nullptr; e = it.next()) {
        if (e->kind != kYLElementFont)
            continue;
        auto* font = static_cast<YLElementFont*>(e);
        if ((font->fontFlags & 3) != style || font->name == nullptr)
            continue;
        if (YLString_length(font->name) == YLString_length(name)
            && std::memcmp(YLString_text(font->name), YLString_text(name), YLString_length(name))
                == 0)
            return font;
    }
    return nullptr;
}

// reach-kept: element count for the content dump tool (sim/vzcontent) and tests
uint32_t YLDictionary::count() const
{
    uint32_t n = 0;
    for (YLElement* head : lists)
        for (YLElement* e = head; e != nullptr; e = e->next)
            ++n;
    return n;
}

YLDictionaryIterator::YLDictionaryIterator(const YLDictionary* dictionary)
    : lists(dictionary->lists), index(-1), current(nullptr)
{ }

YLElement* YLDictionaryIterator::next()
{
    if (current != nullptr && current->next != nullptr)
        return current = current->next;
    while (++index < YLDictionary::kListCount) {
        if (lists[index] != nullptr)
            return current = lists[index];
    }
    index = YLDictionary::kListCount;
    return current = nullptr;
}
