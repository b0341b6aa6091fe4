// Creation and destruction of the core of an open content, its content list and the parse of
// the main content.
#include "HNCore.h"

#include <cstring>

#include "HNPlayer.h"
#include "YLContent.h"
#include "YLContentFlash.h"

HNCore* HNCore::_init(HNPlayer* player) {
  auto* core = static_cast<HNCore*>(YLMemoryManager::allocClear(player->heap, sizeof(HNCore)));
  if (core == nullptr) return nullptr;
  core->player = player;
  core->heap = player->heap;
  core->initActions.initialize(player->heap);
  HNFontPool_initialize(&core->fontPool, player);
  if (!core->display._init(core)) {
    YLMemoryManager::free(core);
    return nullptr;
  }
  player->vm.initialize(core);
  return core;
}

HNCore* HNCore::create(HNPlayer* player, void* file, uint8_t* data, uint32_t length, bool owned) {
  HNCore* core = _init(player);
  if (core == nullptr) return nullptr;
  YLContent* main = YLContent::createContent(core, 0, file, data, length, owned);
  if (main == nullptr) {
    destroy(core);
    return nullptr;
  }
  core->addContent(main);
  core->mainContent = main;
  return core;
}

void HNCore::destroy(HNCore* core) {
  if (core == nullptr) return;
  core->initActions.finalize();
  // Imported and asset contents go first: the main content's elements may point at theirs.
  for (YLContent* c = core->assets; c != nullptr;) {
    YLContent* next = c->next;
    yl_delete(c);
    c = next;
  }
  for (YLContent* c = core->contents; c != nullptr;) {
    YLContent* next = c->next;
    yl_delete(c);
    c = next;
  }
  if (core->archive != nullptr) yl_delete(static_cast<YLContent*>(core->archive));
  if (core->waitingMain != nullptr) yl_delete(core->waitingMain);
  core->display.finalize();
  HNFontPool_finalize(&core->fontPool);
  core->player->vm.finalize();
  YLMemoryManager::free(core);
}

void HNCore::addContent(YLContent* content) {
  content->next = contents;
  contents = content;
}

void HNCore::unlinkContent(YLContent* content) {
  for (YLContent** link = &contents; *link != nullptr; link = &(*link)->next) {
    if (*link == content) {
      *link = content->next;
      content->next = nullptr;
      return;
    }
  }
}

void HNCore::parseMain() {
  if (mainContent == nullptr) return;
  mainContent->parse(1);
  if (!player->aborted) display.updateDisplayMatrix();
}

void HNCore::lateParse() {
  YLContent* content = waitingMain;
  if (content == nullptr) return;
  waitingMain = nullptr;
  addContent(content);
  mainContent = content;
  content->parse(1);
  if (player->aborted) {
    hn_player_clear_resources_by_aborting(player);
    return;
  }
  player->vm.setVersion(static_cast<uint8_t>(content->version));
  hncb_Notify(player, kHNNotifyOpened);
}

void HNCore::freeRenderResources(bool caches) {
  for (YLContent* c = contents; c != nullptr; c = c->next)
    if (c->type == kYLContentFlash) static_cast<YLContentFlash*>(c)->dictionary.freeRenderResources(caches);
}

YLElementFont* HNCore::findFont(YLContent* content, const YLString* name, bool bold, bool italic) const {
  if (content == nullptr || content->type != kYLContentFlash) return nullptr;
  auto* swf = static_cast<YLContentFlash*>(content);
  if (YLElementFont* font = swf->dictionary.findFont(name, bold, italic)) return font;
  for (YLContent* c = swf->imports; c != nullptr; c = c->next) {
    if ((c->flags & 1) || c->type != kYLContentFlash) continue;
    if (YLElementFont* font = static_cast<YLContentFlash*>(c)->dictionary.findFont(name, bold, italic)) return font;
  }
  return nullptr;
}
