// The content's dictionary: elements hashed by character id into 64 lists (first definition
// wins), the iterator over them, and the per-core pool of 128 host fonts shared by name and
// description.
#pragma once

#include <cstdint>

#include "YLElement.h"

struct HNPlayer;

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

struct HNFontInfo {
  const char* name;  // or null
  uint32_t description;
};

struct HNFontPoolEntry {
  int32_t references;
  void* hostFont;
  char* name;
  uint32_t description;
};

struct HNFontPool {
  HNPlayer* player;
  HNFontPoolEntry entries[128];
};

void HNFontPool_initialize(HNFontPool* pool, HNPlayer* player);
// A 1-based handle, or 0 when the host cannot make the font.
int32_t HNFontPool_addFont(HNFontPool* pool, const HNFontInfo* info);
void HNFontPool_removeFont(HNFontPool* pool, int32_t handle);
void HNFontPool_finalize(HNFontPool* pool);
