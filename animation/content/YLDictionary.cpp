// Dictionary lists, the iterator and the host font pool.
#include "YLDictionary.h"

#include <cstring>

#include "HNPlayer.h"

YLElement* YLDictionary::getOwnElement(uint16_t id) const {
  for (YLElement* e = lists[id & 63]; e != nullptr; e = e->next)
    if (e->characterId == id) return e;
  return nullptr;
}

YLElement* YLDictionary::getElement(uint16_t id) const {
  YLElement* e = getOwnElement(id);
  if (e != nullptr && e->kind == kYLElementImported) return static_cast<YLElementImported*>(e)->target;
  return e;
}

bool YLDictionary::addElement(YLElement* element) {
  if (getOwnElement(element->characterId) != nullptr) {
    YLElement_delete(element);
    return false;
  }
  element->next = lists[element->characterId & 63];
  lists[element->characterId & 63] = element;
  return true;
}

void YLDictionary::removeAll() {
  for (YLElement*& head : lists) {
    while (head != nullptr) {
      YLElement* next = head->next;
      YLElement_delete(head);
      head = next;
    }
  }
}

void YLDictionary::freeRenderResources(bool all) {
  for (YLElement* head : lists) {
    for (YLElement* e = head; e != nullptr; e = e->next) {
      if (all) {
        e->freeRenderResources();
      } else if (e->kind == kYLElementBitmap) {
        auto* bitmap = static_cast<YLElementBitmap*>(e);
        if (bitmap->users == 0) bitmap->freeDecodedData();
      }
    }
  }
}

YLElementFont* YLDictionary::findFont(const YLString* name, bool bold, bool italic) const {
  const uint16_t style = static_cast<uint16_t>((bold ? 1 : 0) + (italic ? 2 : 0));
  YLDictionaryIterator it(this);
  for (YLElement* e = it.next(); e != nullptr; e = it.next()) {
    if (e->kind != kYLElementFont) continue;
    auto* font = static_cast<YLElementFont*>(e);
    if ((font->fontFlags & 3) != style || font->name == nullptr) continue;
    if (YLString_length(font->name) == YLString_length(name) &&
        std::memcmp(YLString_text(font->name), YLString_text(name), YLString_length(name)) == 0)
      return font;
  }
  return nullptr;
}

uint32_t YLDictionary::count() const {
  uint32_t n = 0;
  for (YLElement* head : lists)
    for (YLElement* e = head; e != nullptr; e = e->next) ++n;
  return n;
}

YLDictionaryIterator::YLDictionaryIterator(const YLDictionary* dictionary)
    : lists(dictionary->lists), index(-1), current(nullptr) {}

YLElement* YLDictionaryIterator::next() {
  if (current != nullptr && current->next != nullptr) return current = current->next;
  while (++index < YLDictionary::kListCount) {
    if (lists[index] != nullptr) return current = lists[index];
  }
  index = YLDictionary::kListCount;
  return current = nullptr;
}

// ---- host font pool ----

void HNFontPool_initialize(HNFontPool* pool, HNPlayer* player) {
  std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
  pool->player = player;
}

namespace {

bool sameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

void releaseEntry(HNFontPool* pool, HNFontPoolEntry* entry) {
  if (entry->hostFont != nullptr) hncb_FontDelete(pool->player, entry->hostFont);
  if (entry->name != nullptr) YLMemoryManager::free(entry->name);
  entry->hostFont = nullptr;
  entry->name = nullptr;
}

}  // namespace

int32_t HNFontPool_addFont(HNFontPool* pool, const HNFontInfo* info) {
  int candidate = -1;
  for (int i = 127; i >= 0; --i) {
    HNFontPoolEntry& e = pool->entries[i];
    if (e.hostFont != nullptr && e.description == info->description && sameName(e.name, info->name)) {
      ++e.references;
      return i + 1;
    }
    if (e.hostFont == nullptr)
      candidate = i;
    else if (e.references == 0 && candidate < 0)
      candidate = i;
  }
  if (candidate < 0) {
    ++pool->entries[0].references;
    return 1;
  }
  HNFontPoolEntry& e = pool->entries[candidate];
  releaseEntry(pool, &e);
  char* name = nullptr;
  if (info->name != nullptr) {
    name = yl_strdup(info->name, pool->player->heap);
    if (name == nullptr) return 0;
  }
  void* font = hncb_FontCreate(pool->player, info->name, static_cast<uint16_t>(info->description & 0xFFFF),
                               static_cast<uint8_t>((info->description >> 16) & 1),
                               static_cast<uint8_t>((info->description >> 17) & 1));
  if (font == nullptr) {
    if (name != nullptr) YLMemoryManager::free(name);
    return 0;
  }
  e.hostFont = font;
  e.name = name;
  e.references = 1;
  e.description = info->description;
  return candidate + 1;
}

void HNFontPool_removeFont(HNFontPool* pool, int32_t handle) {
  if (handle < 1 || handle > 128) return;
  if (pool->entries[handle - 1].references > 0) --pool->entries[handle - 1].references;
}

void HNFontPool_finalize(HNFontPool* pool) {
  if (pool->player == nullptr) return;
  for (HNFontPoolEntry& e : pool->entries) releaseEntry(pool, &e);
}
