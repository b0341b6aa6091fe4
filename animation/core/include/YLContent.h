// Loaded contents: the `YLContent` base of every content kind, the ZIP archive content that
// wraps a main movie in stored entries, and the open calls that turn a path or a buffer into
// the core's main content. The movie kinds (the SWF family) belong to the content model and
// reach the loader through the base's virtual operations and the installed movie maker.
#pragma once

#include <cstdint>
#include <new>

#include "YLMemoryManager.h"
#include "YLString.h"
#include "YLUtilities.h"
#include "vzHAL.h"
#include "vzExport.h"

struct HNCore;
struct HNPlayer;
struct HNProgram;
struct YLDisplayNodeContainer;
class YLElement;
class YLElementFont;

enum : uint8_t {
    kYLContentDummy = 0,
    kYLContentFlash = 1,
    kYLContentSound = 2,
    kYLContentArchive = 5
};
constexpr int32_t kYLLevelSpecial = 0x70000000;
constexpr int32_t kYLLevelAsset = 0x7FFFFFFF;

// Objects built on the runtime heap with their C++ type: constructed in place, destroyed
// through their (virtual) destructor and given back to the heap.
template <typename T, typename... Args> T* yl_new(YLMemoryManager* heap, Args&&... args)
{
    void* memory = YLMemoryManager::allocClear(heap, sizeof(T));
    if (memory == nullptr)
        return nullptr;
    return new (memory) T(static_cast<Args&&>(args)...);
}
template <typename T> void yl_delete(T* object)
{
    if (object == nullptr)
        return;
    object->~T();
    YLMemoryManager::free(object);
}

class YLContent {
public:
    YLContent(uint8_t type, HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length,
        bool owned);
    virtual ~YLContent();
    virtual void parse(uint8_t flag);
    virtual uint8_t process() { return 0; }
    virtual void pressKey(uint8_t) { }
    virtual void releaseKey(uint8_t) { }
    virtual void pressMouse(const void*) { }
    virtual void releaseMouse(const void*) { }
    virtual void moveMouse(const void*) { }
    virtual void leaveMouse(const void*) { }

    // What the loader and the player ask of a movie content; the other kinds have no URL, no
    // exports, no fonts and no render resources, and run at the shortest interval.
    virtual void setURL(const char*) { }
    virtual const char* movieURL() const { return nullptr; }
    // The element exported under the name (see YLContentFlash::findAsset).
    virtual YLElement* findAsset(const char*, bool) const { return nullptr; }
    // A font of that name: exported under it, else of that name and style defined by the
    // content or one of its imports.
    virtual YLElementFont* findFont(const YLString*, bool, bool) const { return nullptr; }
    virtual void freeRenderResources(bool) { }
    // The JPEG tables its bitmaps without tables share (a movie's JPEGTables record), with
    // their length; null for other kinds.
    virtual const uint8_t* sharedJPEGTables(uint32_t* length) const
    {
        *length = 0;
        return nullptr;
    }
    // Milliseconds from one frame to the next.
    virtual uint32_t frameTime() const { return 1; }
    // The frame rate field (8.8 frames per second) of a movie; 0 for other kinds.
    virtual uint16_t frameRateRaw() const { return 0; }
    // A movie's new rate (8.8) and frame interval in milliseconds; nothing for other kinds.
    virtual void setFrameRate(uint16_t, uint32_t) { }
    // The own variant's selectable-interface flag; 0 for other kinds.
    virtual uint8_t selectableUI() const { return 0; }
    // The empty sprite definition scripts make new clips of (made once), or null.
    virtual YLElement* emptySprite() { return nullptr; }
    // The edit-text definition of the text fields host code makes at run time; null when the
    // content has none and cannot make it.
    virtual YLElement* editTextForNew() { return nullptr; }
    // The script object of the root timeline, whose scripts an asset loaded for it runs with.
    virtual HNProgram* mainProgram() const { return nullptr; }
    // Turns a movie loaded for `program` into an asset content of it.
    virtual void becomeAsset(HNProgram*) { }
    // The root node is gone from the display (the content was marked deleted).
    virtual void forgetRoot() { }
    // The definition of the movie's own timeline (what a clip a movie was loaded into shows).
    virtual const YLElement* mainTimeline() const { return nullptr; }
    // The movie clip node starts over on the timeline (one of this content's sprite
    // definitions): first frame, playing, no stream sound; `loaded` also has its data event
    // run with the next frame. False when the node or the definition does not fit.
    [[nodiscard]] virtual bool showInClip(YLDisplayNodeContainer*, YLElement*, bool)
    {
        return false;
    }
    // The 0-based frame of one of this content's sprite definitions that the text names: a
    // 1-based frame number (beyond the last: the last) or a label of an arrived frame, compared
    // without regard to case; 0xFFFF when none.
    virtual uint16_t findFrame(const YLElement*, const char*) const { return 0xFFFF; }

    // Data beginning "PK\3\4" become an archive, anything else a movie of the installed kind;
    // null when out of memory or when no movie kind is installed.
    static YLContent* createContent(
        HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned);
    // A movie content of the installed kind over the data, not yet parsed.
    static YLContent* createMovie(
        HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned);
    void notifyContentDeletedToRelatedObjects();

    uint8_t type;
    int8_t version;
    uint8_t flags; // bit 0: marked deleted; bit 1: a movie loaded into a clip
    uint32_t useCount;
    int32_t level;
    HNCore* core;
    HNPlayer* player;
    YLMemoryManager* heap;
    YLContent* next;
    uint8_t ownership; // bit 0: data freed with the content
    uint8_t* data;
    uint32_t length;
    void* file;
    YLPtrArray related;
};

// An object that points at elements of a content (a script's Sound object playing an
// exported sound): listed in the content's related array, told before the elements go.
struct YLContentRelated {
    void (*contentDeleted)(YLContentRelated* related, YLContent* content);
};

// An object that points into content data (a sound stream, the body of a script function);
// it takes a copy when the content goes, or is left with no data when the copy cannot be
// made. Registered in the player's data-users array.
struct YLContentDataUser {
    const uint8_t* data;
    uint32_t length;
    uint8_t* ownedCopy;
};

struct YLArchiveEntry {
    YLString* name;
    uint16_t method;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t offset;
    YLArchiveEntry* next;
};

class YLContentArchive : public YLContent {
public:
    YLContentArchive(
        HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned);
    ~YLContentArchive() override;
    void parse(uint8_t flag) override;
    [[nodiscard]] bool getContent(
        const char* name, const uint8_t** outData, uint32_t* outLength) const;
    [[nodiscard]] bool _readZIPCentralDir(const uint8_t* record, uint32_t bytesLeft);

    YLArchiveEntry* entries;
};

// The maker of movie contents: the loader reads archives itself and leaves everything else to
// the movie kind of the content model, which installs its maker before a player opens
// anything (YLContentFlash_install).
using YLMovieMaker = YLContent* (*)(HNCore* core, int32_t level, void* file, uint8_t* data,
    uint32_t length, bool owned);
void YLContent_installMovieMaker(YLMovieMaker maker);

[[nodiscard]] int32_t hn_player_open_common(
    HNPlayer* player, void* file, uint8_t* data, uint32_t length, bool owned, const char* url);
VZ_STATUS_API int32_t hn_player_open_file(HNPlayer* player, const char* path);
VZ_STATUS_API int32_t hn_player_open_buffer(
    HNPlayer* player, const uint8_t* data, uint32_t length, bool useInPlace);
VZ_STATUS_API int32_t hn_player_open_buffer_with_url(
    HNPlayer* player, const uint8_t* data, uint32_t length, bool useInPlace, const char* url);
VZ_STATUS_API int32_t hn_player_set_url(HNPlayer* player, const char* url);
VZ_STATUS_API int32_t hn_player_set_base_url(HNPlayer* player, const char* url);
// A C-API string descriptor's text as a heap UTF-8 C string (the caller frees it with the
// runtime heap); null when there is none or it cannot be converted.
char* hn_string_to_utf8(HNPlayer* player, const _vzString* s);
VZ_STATUS_API int32_t vzCore_openFile(HNPlayer* player, const _vzString* path);
VZ_STATUS_API int32_t vzCore_openBuffer(
    HNPlayer* player, const uint8_t* data, uint32_t length, int32_t keep, const _vzString* url);
VZ_STATUS_API int32_t vzCore_setBaseURL(HNPlayer* player, const _vzString* url);
// The pixel size of an image file, read through the host and given to the image decoder with
// an allocator that allocates nothing; 1 when both sizes are known.
VZ_STATUS_API int32_t vzCore_getImageSize(
    HNPlayer* player, const char* url, int32_t* width, int32_t* height);
