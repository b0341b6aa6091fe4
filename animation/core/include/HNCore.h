// The core of one open content as far as loading needs it: the list of contents with the main
// one, the archive that wrapped it, the display, the init-action queue and the host font
// pool. The process loop, events and timers of the core fill this record later.
#pragma once

#include <cstdint>

#include "HNDownload.h"
#include "HNFontPool.h"
#include "YLDisplay.h"
#include "YLVirtualMachine2.h"

struct HNPlayer;
struct HNCore;
class YLContent;
class YLContentArchive;
class YLElement;
class YLElementFont;

struct HNCore {
    HNPlayer* player;
    YLMemoryManager* heap;
    YLContent* contents; // list through YLContent::next, main content at level 0
    YLContent* mainContent;
    YLContentArchive* archive;
    YLContent* assets;
    YLContent* waitingMain; // a downloaded main content waiting for play (late parse)
    HNDownload* downloads;  // requests not yet completed, oldest first
    int32_t downloadCount;  // network loads under way
    int32_t socketCount;    // socket connections under way
    YLDisplay display;
    YLActionQueue initActions;
    HNFontPool fontPool;
    uint8_t redrawAll;
    uint8_t papervision3D; // a content exports the 3D package whose scene methods are replaced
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
    // Adds the content, parses it as the main one and plays it; notifies the host that a movie
    // was opened. An abort releases the player's resources instead.
    void parseAndPlayMain(YLContent* content, const char* url);
    // Loads an asset file by URL into the asset contents (SWF main content only): 1 when it is
    // loaded now or already was, 0 otherwise (remote files wait for the downloader).
    uint8_t addAsset(const char* url);
    static void _addAssetCompleted(HNDownload* download, bool success);
    // Reads a local download at once and completes it; `forced` loads even while the core is
    // busy with other downloads.
    void doNoDelayDownload(HNDownload* download, bool forced);
    // An exported element by name: in the given SWF content (when not marked deleted), or with
    // none in every SWF content of the list; then in the asset contents.
    YLElement* findAsset(const YLContent* content, const char* name, bool strict) const;
    // In the content of the node's definition (a node's own loaded content joins with the
    // loading of movies into clips).
    YLElement* findAsset(const YLDisplayNode* node, const char* name) const;
    void freeRenderResources(bool caches);
    // An exported font of that name, else a font of that name and style in the content's
    // dictionary, then in those of its imported contents that are not marked deleted.
    YLElementFont* findFont(YLContent* content, const YLString* name, bool bold, bool italic) const;
    bool finishDownload() { return false; }
    // Network transfers are the downloader's; local downloads are completed when asked for.
    void runDownloadPump(bool runQueues) { (void)runQueues; }
};
