// The content's dictionary: elements hashed by character id into 64 lists (first definition
// wins) and the iterator over them, with an index by id for constant-time lookups.
#pragma once

#include <cstdint>

#include "YLElement.h"

class YLDictionary {
public:
    static constexpr int kListCount = 64;

    // The element of the id, or null; an imported element yields its target.
    YLElement* getElement(uint16_t id) const;
    // The element itself, imported or not.
    YLElement* getOwnElement(uint16_t id) const;
    // Adds at the head of its list; a second definition of an id is deleted. Answers whether the
    // element was kept.
    bool addElement(YLElement* element);
    void removeAll();
    void freeRenderResources(bool all);
    YLElementFont* findFont(const YLString* name, bool bold, bool italic) const;
    uint32_t count() const;

    YLElement* lists[kListCount] = {};

private:
    // The index: 256 pages of 256 slots, a page made on the runtime heap by the first element
    // in its range of ids. A page that cannot be made is reported to the heap's out-of-memory
    // handler like any other allocation, and its range is then searched in its list.
    static constexpr int kPageCount = 256;
    static constexpr int kPageSlots = 256;
    YLElement** pages[kPageCount] = {};
    uint8_t unindexed[kPageCount / 8] = {};
    bool isUnindexed(int page) const { return (unindexed[page >> 3] >> (page & 7)) & 1; }
    void index(YLElement* element);
    template <class Visit> void forEachElement(Visit visit);
};

class YLDictionaryIterator {
public:
    explicit YLDictionaryIterator(const YLDictionary* dictionary);
    // The next element, or null after the last list.
    YLElement* next();

private:
    YLElement* const* lists;
    int index;
    YLElement* current;
};
