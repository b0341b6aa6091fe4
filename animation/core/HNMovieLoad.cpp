// Movies loaded into levels and clips: a finished download becomes the content of its target.
#include "HNMovieLoad.h"

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"

namespace {

// Turns a finished movie download into content shown on a level or inside a clip. A constructor
// function builds the download with a start hook, a release hook and a completion; the start hook
// clears the target, and the completion makes, parses and shows the content. Both completions set
// the player's decodingBitmap while they make and parse content, so that an abort caused by a bad
// movie stays quiet and can be withdrawn without stopping the rest. gScript holds optional
// callbacks and may stay null, so each use tests both the table and its entry.
const HNMovieLoadScript* gScript = nullptr;

// The download held its target clip from its creation; it lets go when it is freed.
void releaseClip(HNDownload* d)
{
    // Balances the HNObject_ref in HNDownloader_newSWFSprite. The address of this function also
    // serves as a mark, because HNDownload_isMovieLoad recognises movie loads by their release
    // pointer.
    auto* clip = static_cast<HNObject*>(d->targetObject);
    d->targetObject = nullptr;
    HNObject_unref(clip);
}

// Level loads from scripts hold nothing; the release marks them as the pump's to begin.
void releaseNothing(HNDownload*) { }

// Accepts 0 to 65535. Clip loads carry kYLLevelSpecial instead and don't pass through this test.
bool isLevel(int32_t level) { return level >= 0 && level <= 0xFFFF; }

// The content made of a finished download, not yet parsed; the download's data and kept file
// pass to it. An abort raised while it is made is taken back: null then.
YLContent* contentOf(HNDownload* d, int32_t level)
{
    HNCore* core = d->core;
    HNPlayer* player = core->player;
    if (d->data == nullptr)
        return nullptr;
    // Remembers an abort that was already pending, so that only one raised by createContent is
    // withdrawn below.
    const uint8_t wasAborted = player->aborted;
    YLContent* content = YLContent::createContent(core, level, d->file, d->data, d->length, true);
    if (content != nullptr && player->aborted && !wasAborted) {
        player->aborted = 0;
        player->abortReason = 0;
        // Both pointers are dropped before the delete, so that the content and the download don't
        // both answer for the same buffers.
        content->file = nullptr; // still the download's
        content->data = nullptr;
        yl_delete(content);
        return nullptr;
    }
    if (content != nullptr) {
        // Ownership moves here: with the fields cleared, the download no longer refers to what the
        // content now holds.
        d->file = nullptr;
        d->data = nullptr;
        d->length = 0;
    }
    return content;
}

// Returns the target only while it is still on display under a parent and its node is a container.
// A clip removed during the download gives null, and the completion then drops the movie.
HNProgram* clipOf(const HNDownload* d)
{
    auto* clip = static_cast<HNProgram*>(d->targetObject);
    if (clip == nullptr || clip->node == nullptr || clip->node->parent == nullptr
        || !(clip->node->transformFlags & kHNNodeContainer))
        return nullptr;
    return clip;
}

} // namespace

void HNMovieLoad_installScript(const HNMovieLoadScript* script) { gScript = script; }

void HNMovieLoad_readParameters(HNProgram* clip, const char* url, int32_t version)
{
    if (clip != nullptr && url != nullptr && gScript != nullptr
        && gScript->readParameters != nullptr)
        gScript->readParameters(clip, url, version);
}

bool HNDownload_isMovieLoad(const HNDownload* d)
{
    return d != nullptr && (d->release == releaseClip || d->release == releaseNothing);
}

// The start hook marks what the level shows as deleted when loading begins, so a load that fails
// later doesn't bring the old movie back.
HNDownload* HNDownloader_newSWFLevel(HNCore* core, const char* url, int32_t encoding, int32_t level)
{
    if (core == nullptr || url == nullptr || !isLevel(level))
        return nullptr;
    HNDownload* d = HNDownloader_new(
        core, kHNDownloadMovieLevel0, url, encoding, nullptr, HNDownloader_loadSWFLevelCompleted);
    if (d == nullptr)
        return nullptr;
    d->level = level;
    d->start = HNDownloader_loadSWFLevelStart;
    d->release = releaseNothing;
    return d;
}

HNDownload* HNDownloader_newSWFSprite(HNCore* core, const char* url, int32_t encoding,
    HNProgram* clip, void (*completion)(HNDownload*, bool))
{
    if (core == nullptr || url == nullptr || clip == nullptr || clip->node == nullptr
        || clip->programKind != kHNProgramSprite)
        return nullptr;
    // One load into a clip at a time: the one under way ends (unsuccessfully) first.
    if (HNDownload* pending = clip->loader) {
        // Cleared before the old load is finished, so that its completion finds no loader of its
        // own to reset.
        clip->loader = nullptr;
        (void)core->finishDownload(pending, true);
    }
    // Read again, since finishing the old load can run its completion and change the clip's place
    // on display.
    YLDisplayNode* node = clip->node;
    if (node == nullptr || node->parent == nullptr)
        return nullptr;
    // A clip directly under the root counts as a level and its depth is the level number: depth 3
    // loads into level 3, while a negative depth is refused by isLevel. The caller's completion
    // isn't used on this path.
    if (node->parent == core->display.root)
        return HNDownloader_newSWFLevel(core, url, encoding, static_cast<int32_t>(node->depth));
    HNDownload* d = HNDownloader_new(core, kHNDownloadMovieClip, url, encoding, clip, completion);
    if (d == nullptr)
        return nullptr;
    HNObject_ref(clip);
    d->release = releaseClip;
    d->scriptTarget = 1;
    d->level = kYLLevelSpecial;
    d->start = HNDownloader_loadSWFSpriteStart;
    // HNDownloader_loadSWFSpriteCompleted resets this pointer when the load ends. A load without a
    // completion isn't recorded, as nothing of its own would reset it.
    if (completion != nullptr)
        clip->loader = d;
    return d;
}

void HNDownloader_loadSWFLevelStart(HNDownload* d) { d->core->markContentDeletedByLevel(d->level); }

void HNDownloader_loadSWFLevelCompleted(HNDownload* d, bool success)
{
    if (!success)
        return;
    HNCore* core = d->core;
    HNPlayer* player = core->player;
    bool haveLevel0 = false;
    // Looks at the level number alone, so a level 0 movie that is marked deleted but still listed
    // counts as present.
    for (const YLContent* c = core->contents; c != nullptr; c = c->next)
        haveLevel0 = haveLevel0 || c->level == 0;
    if (!haveLevel0) {
        // Nothing plays yet: the movie becomes the main content.
        const uint8_t suppressed = player->decodingBitmap;
        // While this is set, hn_player_abort records the abort but doesn't notify the host. It is
        // restored before parseAndPlayMain, so an abort there is reported in the usual way. The
        // requested level is ignored here: a load for level 5 becomes level 0.
        player->decodingBitmap = 1;
        YLContent* content = contentOf(d, 0);
        player->decodingBitmap = suppressed;
        if (content != nullptr)
            core->parseAndPlayMain(content, d->url);
        return;
    }
    const uint8_t suppressed = player->decodingBitmap;
    player->decodingBitmap = 1;
    YLContent* content = contentOf(d, d->level);
    if (content != nullptr) {
        // From here on the core's list holds the content, so a failed parse marks it deleted
        // instead of freeing it directly.
        core->addContent(content);
        content->setURL(d->url);
        const bool main = d->level == 0;
        if (main)
            core->mainContent = content; // the one it replaces was marked deleted
        const uint8_t wasAborted = player->aborted;
        content->parse(main ? 1 : 0);
        if (player->aborted && !wasAborted) {
            // A bad movie leaves its level empty; the others play on.
            player->aborted = 0;
            player->abortReason = 0;
            core->markContentDeleted(content);
        } else {
            if (main) {
                core->display.updateDisplayMatrix();
                // Only the main movie sets the version the script machine runs with; movies on
                // other levels leave it alone.
                player->vm.setVersion(static_cast<uint8_t>(content->version));
            }
            HNMovieLoad_readParameters(content->mainProgram(), d->url, content->version);
            core->display.modified = 1;
        }
    }
    // The earlier value is put back rather than 0, in case the caller had already set it.
    player->decodingBitmap = suppressed;
}

void HNDownloader_loadSWFSpriteStart(HNDownload* d)
{
    HNProgram* clip = clipOf(d);
    if (clip == nullptr)
        return;
    HNCore* core = d->core;
    HNPlayer* player = core->player;
    // The event handler below can drop other references to the clip; this one keeps it alive until
    // the end of the function.
    HNObject_ref(clip);
    if (gScript != nullptr && gScript->clipEvent != nullptr)
        gScript->clipEvent(clip, 0x4, player);
    // Fetched after the event, because the handler may have taken the clip off display or aborted
    // the player.
    YLDisplayNode* node = clip->node;
    if (node != nullptr && node->parent != nullptr && !player->aborted) {
        auto* container = static_cast<YLDisplayNodeContainer*>(node);
        // A clip showing a movie loaded earlier gives that movie up; its empty timeline then
        // comes from the movie of the clip's parent.
        YLContent* current = node->element != nullptr ? node->element->content : nullptr;
        // The clip shows a loaded movie only if its element is that movie's main timeline.
        // Otherwise the element is an ordinary sprite, and its content must survive because other
        // clips may use it.
        YLContent* loaded
            = current != nullptr && current->mainTimeline() == node->element ? current : nullptr;
        YLContent* source = current;
        if (loaded != nullptr)
            source = node->parent->element != nullptr ? node->parent->element->content : nullptr;
        YLElement* empty = source != nullptr ? source->emptySprite() : nullptr;
        if (empty != nullptr && empty->content != nullptr) {
            // Each removal has to unlink the first child, or this loop wouldn't end.
            while (node->firstChild != nullptr)
                YLDisplay::removeObjectForce(&core->display, node->firstChild);
            core->removeActionForDisplayNode(node);
            // The clip starts with no variables from its former content. The new pool is in place
            // before the old one is released, and if it can't be allocated the old variables and
            // event flags stay.
            if (HNVariablePool* fresh = HNVariablePool_new(&player->vm)) {
                HNVariablePool* old = clip->members;
                clip->members = fresh;
                clip->eventFlags = 0;
                HNVariablePool_unref(old);
            }
            // The old movie is marked deleted only once the clip has switched to the empty
            // timeline, so the node isn't left on an element of a movie being discarded.
            if (empty->content->showInClip(container, empty, false) && loaded != nullptr)
                core->markContentDeleted(loaded);
            core->display.modified = 1;
        }
    }
    HNObject_unref(clip);
}

void HNDownloader_loadSWFSpriteCompleted(HNDownload* d, bool success)
{
    // Done for failed loads too, and before the display checks, so that the clip doesn't keep a
    // pointer to a finished download. The comparison leaves a newer load's pointer untouched.
    auto* target = static_cast<HNProgram*>(d->targetObject);
    if (target != nullptr && target->loader == d)
        target->loader = nullptr;
    HNProgram* clip = clipOf(d);
    if (!success || clip == nullptr)
        return;
    HNCore* core = d->core;
    HNPlayer* player = core->player;
    const uint8_t suppressed = player->decodingBitmap;
    player->decodingBitmap = 1;
    YLContent* content = contentOf(d, kYLLevelSpecial);
    if (content != nullptr) {
        content->setURL(d->url);
        core->addContent(content);
        const uint8_t wasAborted = player->aborted;
        content->parse(0);
        // Taken after the parse, which may leave no timeline; that case is treated like a failed
        // showInClip, and the content is marked deleted.
        YLElement* timeline = const_cast<YLElement*>(content->mainTimeline());
        auto* node = static_cast<YLDisplayNodeContainer*>(clip->node);
        if (player->aborted && !wasAborted) {
            player->aborted = 0;
            player->abortReason = 0;
            core->markContentDeleted(content);
        } else if (node == nullptr || timeline == nullptr
            || !content->showInClip(node, timeline, true)) {
            core->markContentDeleted(content);
        } else {
            content->flags |= 2;
            HNMovieLoad_readParameters(clip, d->url, content->version);
            // Playing again, as the newest of the core's clips.
            core->removeMovieClip(node);
            core->addMovieClip(node);
            core->display.modified = 1;
        }
    }
    player->decodingBitmap = suppressed;
}
