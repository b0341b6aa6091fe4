// The core of one open content as far as loading needs it: the list of contents with the main
// one, the archive that wrapped it, the display, the init-action queue and the host font
// pool. The process loop, events and timers of the core fill this record later.
#pragma once

#include <cstdint>

#include "YLDisplay.h"
#include "YLDictionary.h"
#include "YLVirtualMachine2.h"

struct HNPlayer;
class YLContent;
class YLContentArchive;

struct HNCore {
  HNPlayer* player;
  YLMemoryManager* heap;
  YLContent* contents;  // list through YLContent::next, main content at level 0
  YLContent* mainContent;
  YLContentArchive* archive;
  YLContent* assets;
  YLContent* waitingMain;  // a downloaded main content waiting for play (late parse)
  YLDisplay display;
  YLActionQueue initActions;
  HNFontPool fontPool;
  uint8_t redrawAll;
  uint8_t looping;
  int32_t loadImageWidth;
  int32_t loadImageHeight;

  // An empty core (a download supplies the main content); null when out of memory.
  static HNCore* _init(HNPlayer* player);
  // A core with its main content over the data; null when out of memory (the data are then
  // still the caller's).
  static HNCore* create(HNPlayer* player, void* file, uint8_t* data, uint32_t length, bool owned);
  static void destroy(HNCore* core);

  void addContent(YLContent* content);
  void unlinkContent(YLContent* content);
  void parseMain();
  void lateParse();
  void freeRenderResources(bool caches);
  // A font of that name and style: the content's dictionary, then those of its imported
  // contents that are not marked deleted. Exported fonts join with asset export tables.
  YLElementFont* findFont(YLContent* content, const YLString* name, bool bold, bool italic) const;
  bool finishDownload() { return false; }
  void runDownloadPump(bool runQueues) { (void)runQueues; }
};
