// Movies loaded into levels and movie clips. A load is a download of the core's list with its
// start and completion: beginning a level load unloads the level; its completed data become
// the level's content (or the main content when there is none). Beginning a load into a clip
// empties the clip (unload event, children, variables); its completed data become the clip's
// timeline. A load of the empty URL only unloads.
#pragma once

#include <cstdint>

#include "HNDownload.h"

struct HNCore;
struct HNPlayer;
struct HNProgram;

// What a movie load asks of the script machine, which installs it with its engine.
struct HNMovieLoadScript {
    // Runs one clip event of the clip's object (unload before a load empties the clip).
    void (*clipEvent)(HNProgram* clip, uint32_t event, HNPlayer* player);
    // The query of the URL the movie came from as variables of its root clip; the movie's
    // content version chooses the text's encoding.
    void (*readParameters)(HNProgram* clip, const char* url, int32_t version);
};
void HNMovieLoad_installScript(const HNMovieLoadScript* script);
// The query of the URL as variables of the clip (nothing without a script machine).
void HNMovieLoad_readParameters(HNProgram* clip, const char* url, int32_t version);

// A load of the URL into the level (kind 3), waiting for the core's next frame; null when out
// of memory or the level is not a level (negative or one of the special numbers).
HNDownload* HNDownloader_newSWFLevel(
    HNCore* core, const char* url, int32_t encoding, int32_t level);
// A load of the URL into the clip: a pending load into the clip is finished first; a clip
// with a parent gets a kind-4 load holding the clip, the root clip of a level a load of that
// level. With a completion the clip remembers the download as its pending load. Null when
// nothing could be made.
HNDownload* HNDownloader_newSWFSprite(HNCore* core, const char* url, int32_t encoding,
    HNProgram* clip, void (*completion)(HNDownload*, bool));
// True for the movie loads made above, which the core's pump begins with its frames.
bool HNDownload_isMovieLoad(const HNDownload* download);

void HNDownloader_loadSWFLevelStart(HNDownload* download);
void HNDownloader_loadSWFLevelCompleted(HNDownload* download, bool success);
void HNDownloader_loadSWFSpriteStart(HNDownload* download);
void HNDownloader_loadSWFSpriteCompleted(HNDownload* download, bool success);
