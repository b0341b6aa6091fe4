// Creation and destruction of the core of an open content, its content list and the parse of
// the main content.
#include "HNCore.h"

#include <cstring>

#include "HNMovieLoad.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "YLContentDummy.h"
#include "YLElementBase.h"

HNCore* HNCore::_init(HNPlayer* player)
{
    auto* core = static_cast<HNCore*>(YLMemoryManager::allocClear(player->heap, sizeof(HNCore)));
    if (core == nullptr)
        return nullptr;
    core->player = player;
    core->heap = player->heap;
    core->firstProcessPending = 1;
    for (YLActionQueue* q : {&core->initActions, &core->constructorQueue, &core->mainQueue,
             &core->loadInitQueue, &core->dataEventQueue}) {
        q->initialize(player->heap);
        q->player = player;
    }
    HNFontPool_initialize(&core->fontPool, player);
    if (!core->display._init(core)) {
        YLMemoryManager::free(core);
        return nullptr;
    }
    core->focus.initialize(core);
    core->dummy = yl_new<YLContentDummy>(player->heap, core);
    HNRect_setEmpty(&core->dragBounds);
    // The view of a newly opened content: no zoom, no pan, no user transform.
    player->zoom = 0x10000;
    player->panX = player->panY = 0x7FFFFFFF;
    HNMatrix_makeIdentity(&player->userMatrix);
    player->vm.initialize(core);
    return core;
}

HNCore* HNCore::create(HNPlayer* player, void* file, uint8_t* data, uint32_t length, bool owned)
{
    HNCore* core = _init(player);
    if (core == nullptr)
        return nullptr;
    YLContent* main = YLContent::createContent(core, 0, file, data, length, owned);
    if (main == nullptr) {
        destroy(core);
        return nullptr;
    }
    core->addContent(main);
    core->mainContent = main;
    return core;
}

void HNCore::destroy(HNCore* core)
{
    if (core == nullptr)
        return;
    core->destroying = 1;
    core->focus.finalize();
    for (YLActionQueue* q : {&core->initActions, &core->constructorQueue, &core->mainQueue,
             &core->loadInitQueue, &core->dataEventQueue})
        q->finalize();
    while (core->events != nullptr) {
        HNCoreEvent* next = core->events->next;
        HNCoreEvent_delete(core->events);
        core->events = next;
    }
    while (core->timers != nullptr) {
        HNCoreTimerEvent* next = core->timers->next;
        HNCoreTimerEvent_delete(core->timers, core->player);
        core->timers = next;
    }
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
    // The display's GL side frees the render resources of the contents left when it ends.
    core->assets = nullptr;
    core->contents = nullptr;
    if (core->archive != nullptr)
        yl_delete(static_cast<YLContent*>(core->archive));
    if (core->waitingMain != nullptr)
        yl_delete(core->waitingMain);
    while (core->downloads != nullptr)
        HNDownloader_cancel(core->downloads);
    core->display.finalize();
    core->clips = nullptr;
    HNFontPool_finalize(&core->fontPool);
    core->player->vm.finalize();
    // Last: the script bitmaps the machine freed pointed at it.
    if (core->dummy != nullptr)
        yl_delete(static_cast<YLContent*>(core->dummy));
    YLMemoryManager::free(core);
}

void HNCore::addContent(YLContent* content)
{
    // Ordered by level, lowest first; a content goes before others of its level.
    YLContent** link = &contents;
    while (*link != nullptr && (*link)->level < content->level)
        link = &(*link)->next;
    content->next = *link;
    *link = content;
}

void HNCore::markContentDeleted(YLContent* content)
{
    content->flags |= 1;
    if (content->type != kYLContentFlash)
        return;
    HNProgram* root = content->mainProgram();
    if (root != nullptr && root->node != nullptr && root->node->parent == display.root)
        YLDisplay::removeObjectForce(&display, root->node);
    content->forgetRoot();
}

void HNCore::markContentDeletedByLevel(int32_t level)
{
    for (YLContent* c = contents; c != nullptr; c = c->next)
        if (c->level == level && !(c->flags & 1))
            markContentDeleted(c);
}

void HNCore::_purgeContents()
{
    // A movie loaded into a clip goes with the last clip showing it, however the clip went.
    if (clipsRemoved) {
        clipsRemoved = 0;
        for (YLContent* c = contents; c != nullptr; c = c->next) {
            if ((c->flags & 3) != 2)
                continue;
            bool shown = false;
            for (const YLDisplayNodeContainer* clip = clips; clip != nullptr && !shown;
                 clip = clip->nextClip)
                shown = clip->element != nullptr && clip->element->content == c;
            if (!shown)
                markContentDeleted(c);
        }
    }
    for (YLContent** link = &contents; *link != nullptr;) {
        YLContent* c = *link;
        if (!(c->flags & 1) || c->useCount != 0) {
            link = &c->next;
            continue;
        }
        *link = c->next;
        if (mainContent == c)
            mainContent = nullptr;
        yl_delete(c);
    }
}

void HNCore::unlinkContent(YLContent* content)
{
    for (YLContent** link = &contents; *link != nullptr; link = &(*link)->next) {
        if (*link == content) {
            *link = content->next;
            content->next = nullptr;
            return;
        }
    }
}

void HNCore::parseMain()
{
    if (mainContent == nullptr)
        return;
    mainContent->parse(1);
    if (!player->aborted)
        display.updateDisplayMatrix();
}

void HNCore::lateParse()
{
    YLContent* content = waitingMain;
    if (content == nullptr)
        return;
    waitingMain = nullptr;
    // The content may rewrite its URL while parsing; the root is given the one it arrived with.
    char* url = nullptr;
    if (content->movieURL() != nullptr)
        url = yl_strdup(content->movieURL(), heap);
    parseAndPlayMain(content, url);
    if (url != nullptr)
        YLMemoryManager::free(url);
}

void HNCore::parseAndPlayMain(YLContent* content, const char* url)
{
    addContent(content);
    mainContent = content;
    if (url != nullptr)
        content->setURL(url);
    content->parse(1);
    if (player->aborted) {
        hn_player_clear_resources_by_aborting(player);
        return;
    }
    display.updateDisplayMatrix();
    player->vm.setVersion(static_cast<uint8_t>(content->version));
    nextFrameTime = hncb_GetTickCount(player);
    // Parsed and not stopped: the player cannot refuse to play.
    (void)hn_player_play(player);
    // The URL's query parameters become variables of the root.
    HNMovieLoad_readParameters(content->mainProgram(), url, content->version);
    hncb_Notify(player, kHNNotifyOpened);
}

void HNCore::freeRenderResources(bool caches)
{
    for (YLContent* c = contents; c != nullptr; c = c->next)
        c->freeRenderResources(caches);
    if (player != nullptr)
        player->vm.freeRenderResourcesOfObjects(caches);
}

YLElementFont* HNCore::findFont(
    YLContent* content, const YLString* name, bool bold, bool italic) const
{
    return content == nullptr ? nullptr : content->findFont(name, bold, italic);
}

// ---- exported assets ----

YLElement* HNCore::findAsset(const YLContent* content, const char* name, bool strict) const
{
    if (name == nullptr)
        return nullptr;
    if (content != nullptr) {
        if (!(content->flags & 1))
            if (YLElement* e = content->findAsset(name, strict))
                return e;
    } else {
        for (YLContent* c = contents; c != nullptr; c = c->next)
            if (YLElement* e = c->findAsset(name, strict))
                return e;
    }
    for (YLContent* c = assets; c != nullptr; c = c->next)
        if (YLElement* e = c->findAsset(name, strict))
            return e;
    return nullptr;
}

YLElement* HNCore::findAsset(const YLDisplayNode* node, const char* name) const
{
    if (node == nullptr || node->element == nullptr || node->element->content == nullptr)
        return nullptr;
    return node->element->content->findAsset(name, false);
}

uint8_t HNCore::addAsset(const char* url)
{
    return mainContent != nullptr ? addAsset(url, mainContent, mainContent->mainProgram()) : 0;
}

uint8_t HNCore::addAsset(const char* url, YLContent* content, HNProgram* program)
{
    if (url == nullptr || content == nullptr || content->type != kYLContentFlash)
        return 0;
    HNDownload* download
        = HNDownloader_new(this, kHNDownloadAsset, url, kYLEncUTF8, program, _addAssetCompleted);
    if (download == nullptr)
        return 0;
    if (!(download->flags & kHNDownloadLocalData)) {
        HNDownloader_cancel(download);
        return 0;
    }
    for (YLContent* c = assets; c != nullptr; c = c->next) {
        const char* loaded = c->movieURL();
        if (loaded != nullptr && std::strcmp(loaded, download->url) == 0) {
            HNDownloader_cancel(download);
            return 1;
        }
    }
    uint8_t loaded = 0;
    download->level = kYLLevelAsset;
    download->result = &loaded;
    doNoDelayDownload(download, true);
    return loaded;
}

void HNCore::_addAssetCompleted(HNDownload* download, bool success)
{
    HNCore* core = download->core;
    HNPlayer* player = core->player;
    if (!success)
        return;
    const uint8_t suppressed = player->decodingBitmap;
    player->decodingBitmap = 1;
    const uint8_t wasAborted = player->aborted;
    YLContent* content = YLContent::createMovie(
        core, download->level, download->file, download->data, download->length, true);
    if (content != nullptr && player->aborted && !wasAborted) {
        player->aborted = 0;
        player->abortReason = 0;
        content->file = nullptr; // still the download's
        content->data = nullptr;
        yl_delete(content);
        content = nullptr;
    }
    if (content != nullptr) {
        // The content owns the file and the data from here on.
        download->file = nullptr;
        download->data = nullptr;
        download->length = 0;
        content->setURL(download->url);
        // The asset's scripts run for the movie that asked for it.
        content->becomeAsset(static_cast<HNProgram*>(download->targetObject));
        content->next = core->assets;
        core->assets = content;
        content->parse(0);
        if (player->aborted && !wasAborted) {
            // A bad asset file does not stop the movie that asked for it.
            player->aborted = 0;
            player->abortReason = 0;
        } else if (download->result != nullptr) {
            *download->result = 1;
        }
    }
    player->decodingBitmap = suppressed;
}

void HNCore::doNoDelayDownload(HNDownload* download, bool forced)
{
    // Unforced, with the switch off or data that are not local, the download waits for the
    // pump at the next frame.
    if (!forced && (noDelayLoadMovie == 0 || !(download->flags & kHNDownloadLocalData)))
        return;
    // The requester's callbacks run scripts that may end the download: it then stays until
    // they return, and its completion has already run.
    ++download->busy;
    const auto ended = [download] { return download->state == kHNDownloadDeleteRequested; };
    if (auto start = download->start) {
        download->start = nullptr;
        start(download);
    }
    bool success = false;
    if (!ended() && (download->flags & kHNDownloadLocalData)) {
        void* file = hncb_FileOpen(player, download->url, 1, download->encoding);
        if (file != nullptr) {
            download->state = kHNDownloadTransferring;
            if (auto opened = download->opened) {
                download->opened = nullptr;
                opened(download, kHNDownloadTransferring);
            }
            const int32_t size = ended() ? 0 : hncb_FileGetSize(player, file);
            // One byte more for the zero that ends the data, as every download's data have.
            uint8_t* block = size > 0
                ? static_cast<uint8_t*>(hncb_MemAlloc(player, static_cast<uint32_t>(size) + 1))
                : nullptr;
            if (block != nullptr && hncb_FileSeek(player, file, 0, 0) != 0
                && hncb_FileRead(player, file, block, size) == size) {
                block[size] = 0;
                download->data = block;
                download->length = static_cast<uint32_t>(size);
                download->total = download->length;
                download->httpStatus = 200;
                success = true;
            } else if (block != nullptr) {
                hncb_MemFree(player, block);
            }
            hncb_FileClose(player, file);
            if (success && download->progress != nullptr)
                download->progress(download);
        }
    }
    if (!ended()) {
        if (!success && download->httpStatus == 0)
            download->httpStatus = 404;
        download->state = kHNDownloadFinished;
        if (download->completion != nullptr)
            download->completion(download, success);
    }
    --download->busy;
    HNDownloader_cancel(download);
}
