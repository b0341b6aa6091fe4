// Content base class, the movie maker, ZIP archives with stored entries, and the open calls
// that read a file or take a buffer and make it the core's main content.
#include "YLContent.h"

#include <atomic>
#include <cstring>
#include <span>
#include <string>

#include "HNCore.h"
#include "HNMovieLoad.h"
#include "HNPlayer.h"
#include "YLContentDummy.h"
#include "YLElementBase.h"
#include "zjx/base/byte_cursor.h"
#include "zjx/base/byte_order.h"

namespace {

// Turns a file or a caller's buffer into the core's main content and governs who frees those
// bytes. An open call closes the current movie, obtains a block and passes it to
// hn_player_open_common, which builds the core, parses and starts play. The leading bytes choose
// the content class: a ZIP becomes an archive, whose parse step puts the movie stored inside it in
// its own place, and other data goes to the installed movie maker. When an open fails, the opener
// asks the core what it already holds before releasing anything, so that nothing is freed twice.
bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// The owned argument covers only the bytes. A file handle passed here is taken over whatever owned
// says, and the destructor closes it. The core must not be null, because its player and heap are
// read at once.
YLContent::YLContent(uint8_t type, HNCore* core, int32_t level, void* file, uint8_t* data,
    uint32_t length, bool owned)
    : type(type),
      version(0),
      flags(0),
      useCount(0),
      level(level),
      core(core),
      player(core->player),
      heap(core->heap),
      next(nullptr),
      ownership(owned ? 1 : 0),
      data(data),
      length(length),
      file(file)
{
    YLPtrArray_initialize(&related, heap);
}

YLContent::~YLContent()
{
    // Objects still pointing into these bytes take their own copy first.
    YLPtrArray& users = player->dataUsers;
    for (uint16_t i = 0; i < users.count; ++i) {
        auto* user = static_cast<YLContentDataUser*>(users.items[i]);
        if (user == nullptr || user->data == nullptr || data == nullptr)
            continue;
        // Only a range wholly inside this content is copied. With 100 bytes of data, a user at
        // offset 90 with length 10 qualifies. The inner movie of an archive covers just its own
        // entry, so a user copied when that movie goes no longer matches when the archive follows.
        if (user->data < data || user->data + user->length > data + length)
            continue;
        // An empty range still asks for one byte, so that a null answer can be read as failure
        // alone.
        auto* copy = static_cast<uint8_t*>(
            YLMemoryManager::alloc(heap, user->length == 0 ? 1 : user->length));
        if (copy == nullptr) {
            // Nothing left to read rather than bytes about to be freed.
            user->data = nullptr;
            user->length = 0;
            continue;
        }
        std::memcpy(copy, user->data, user->length);
        user->data = copy;
        user->ownedCopy = copy;
    }
    if (file != nullptr)
        hncb_FileClose(player, file);
    // An owned block has to come from hncb_MemAlloc, since it goes back to the host here and not
    // to the player's heap.
    if ((ownership & 1) && data != nullptr)
        hncb_MemFree(player, data);
    YLPtrArray_finalize(&related);
}

// With no file and no bytes, the base destructor has nothing to close or free; the sprite is the
// one thing this class adds to the cleanup.
YLContentDummy::YLContentDummy(HNCore* core)
    : YLContent(kYLContentDummy, core, kYLLevelSpecial, nullptr, nullptr, 0, false), sprite(nullptr)
{ }

YLContentDummy::~YLContentDummy() { YLElement_delete(sprite); }

void YLContent::parse(uint8_t) { }

void YLContent::notifyContentDeletedToRelatedObjects()
{
    // Each object forgets what it held of the content; the array is emptied here.
    while (related.count > 0) {
        auto* r = static_cast<YLContentRelated*>(related.items[related.count - 1]);
        // Taken out before its callback runs, so the callback may free the object or remove other
        // entries. The count is read afresh on each turn, which is why the loop takes the last
        // entry instead of keeping an index.
        YLPtrArray_remove(&related, r);
        if (r != nullptr && r->contentDeleted != nullptr)
            r->contentDeleted(r, this);
    }
}

namespace {

std::atomic<YLMovieMaker> movieMaker{nullptr};

} // namespace

void YLContent_installMovieMaker(YLMovieMaker maker) { movieMaker.store(maker); }

YLContent* YLContent::createMovie(
    HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned)
{
    // Loaded once, so the null test and the call use the same pointer even if another maker is
    // installed meanwhile. Without a maker the answer is null, which the archive's parse reports
    // as kHNErrNoMemory.
    const YLMovieMaker maker = movieMaker.load();
    return maker == nullptr ? nullptr : maker(core, level, file, data, length, owned);
}

YLContent* YLContent::createContent(
    HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned)
{
    // The test wants a local file header at the very start, so a ZIP that begins otherwise, such
    // as an empty one holding only its end record, goes to the movie maker. So do null data and
    // data shorter than four bytes.
    if (data != nullptr && length >= 4 && data[0] == 'P' && data[1] == 'K' && data[2] == 3
        && data[3] == 4)
        return yl_new<YLContentArchive>(core->heap, core, level, file, data, length, owned);
    return createMovie(core, level, file, data, length, owned);
}

// ---- archives ----

YLContentArchive::YLContentArchive(
    HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned)
    : YLContent(kYLContentArchive, core, level, file, data, length, owned), entries(nullptr)
{ }

YLContentArchive::~YLContentArchive()
{
    for (YLArchiveEntry* e = entries; e != nullptr;) {
        // The link is read before the entry that holds it is freed.
        YLArchiveEntry* nextEntry = e->next;
        if (e->name != nullptr)
            YLString_unref(e->name);
        YLMemoryManager::free(e);
        e = nextEntry;
    }
}

// Adds the stored files of the directory to the entry list. The record must point at the end
// record's signature, with bytesLeft counted from there to the end of the data. False means a
// malformed record or no memory; entries added before that stay in the list and go with the
// destructor. Meeting something that is not a directory record is a normal end.
bool YLContentArchive::_readZIPCentralDir(const uint8_t* record, uint32_t bytesLeft)
{
    // End-of-central-directory record: the directory's offset at byte 16.
    if (bytesLeft < 22)
        return false;
    zjx::ByteReader end(record, bytesLeft);
    uint32_t directory = 0;
    if (!end.skip(16) || !end.u32le(directory) || directory >= length)
        return false;
    zjx::ByteReader dir(data, length);
    if (!dir.seek(directory))
        return false;
    // Appending keeps directory order, and getContent takes the first match, so of two entries
    // with the same name the earlier one wins.
    YLArchiveEntry** tail = &entries;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    for (;;) {
        // Central directory record "PK\1\2": 46 fixed bytes, then name, extra field and comment.
        zjx::ByteReader r(dir.rest());
        // The usual way out: after the last record only the 22-byte end record remains, too short
        // for another directory record. With a long archive comment behind it, the signature test
        // below ends the walk instead.
        if (r.remaining() < 46)
            return true;
        uint32_t signature = 0, compressed = 0, uncompressed = 0, localHeader = 0;
        uint16_t method = 0, nameLength = 0, extraLength = 0, commentLength = 0;
        r.u32le(signature);
        if (signature != 0x02014B50u)
            return true;
        // These results need no check, as 46 bytes are known to be there. The skips must keep in
        // step with the layout: they bring the compressed size to byte 20 and the local header
        // offset to byte 42, and the reader stops at 46, where the name begins.
        r.skip(6); // versions and flags
        r.u16le(method);
        r.skip(8); // time, date, CRC
        r.u32le(compressed);
        r.u32le(uncompressed);
        r.u16le(nameLength);
        r.u16le(extraLength);
        r.u16le(commentLength);
        r.skip(8); // disk, attributes
        r.u32le(localHeader);
        std::span<const uint8_t> name;
        if (!r.view(nameLength, name))
            return false;
        // Compressed entries are passed over without an error. An archive whose main movie is
        // deflated therefore reads well here and fails later, when parse cannot find the name.
        if (method == 0) {
            // The local header's own name and extra lengths place the data.
            zjx::ByteReader local(data, length);
            uint16_t localName = 0, localExtra = 0;
            if (!local.seek(localHeader) || !local.skip(26) || !local.u16le(localName)
                || !local.u16le(localExtra))
                return false;
            // Summed in 64 bits so that a huge size cannot wrap past the test below. A header at
            // 100 with an 8-byte name and 4 extra bytes puts the data at 142; adding a size of
            // 0xFFFFFFF0 in 32 bits would give 126 and pass.
            const uint64_t offset = uint64_t{localHeader} + 30 + localName + localExtra;
            if (offset >= length || offset + compressed >= length)
                return false;
            auto* entry = static_cast<YLArchiveEntry*>(
                YLMemoryManager::allocClear(heap, sizeof(YLArchiveEntry)));
            if (entry == nullptr)
                return false;
            entry->name = YLString_newN(name.data(), nameLength, heap);
            // The entry joins the list only once it is complete, so a failure here has just this
            // one block to free.
            if (entry->name == nullptr) {
                YLMemoryManager::free(entry);
                return false;
            }
            entry->method = method;
            entry->compressedSize = compressed;
            entry->uncompressedSize = uncompressed;
            entry->offset = static_cast<uint32_t>(offset);
            *tail = entry;
            tail = &entry->next;
        }
        // The outer reader has stood at the record's start all along and now steps over it whole:
        // 54 bytes for an 8-byte name with no extra field or comment. If the record runs past the
        // end, what was collected still counts.
        if (!dir.skip(46u + nameLength + extraLength + commentLength))
            return true;
    }
}

// Looks a name up without regard to case, after dropping one leading "./". The answer points into
// the archive's own bytes, so it is valid only as long as they are, and the outputs are left
// untouched when nothing matches. The compressed size serves as the length because only stored
// entries are listed.
bool YLContentArchive::getContent(
    const char* name, const uint8_t** outData, uint32_t* outLength) const
{
    if (startsWith(name, "./"))
        name += 2;
    for (const YLArchiveEntry* e = entries; e != nullptr; e = e->next) {
        if (YLString_equalNocaseNative(e->name, name)) {
            *outData = data + e->offset;
            *outLength = e->compressedSize;
            return true;
        }
    }
    return false;
}

void YLContentArchive::parse(uint8_t flag)
{
    // An archive may be parsed only as the main content and only while the core has no other
    // archive. A ZIP stored as main.swf inside a ZIP becomes an archive too and is turned away
    // here.
    if (!flag || data == nullptr || core->archive != nullptr || core->mainContent != this) {
        hn_player_abort(player, kHNErrMalformed);
        return;
    }
    // The end-of-central-directory record lies within the last 65,558 bytes.
    bool found = false;
    // The search runs backwards from the last four bytes, so reading a signature never passes the
    // end. It stops at the first hit from the back; if that record proves bad, no earlier one is
    // tried.
    if (length >= 4) {
        const uint8_t* lowest = length > 65558 ? data + length - 65558 : data;
        for (const uint8_t* p = data + length - 4; p >= lowest; --p) {
            if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6) {
                found = _readZIPCentralDir(p, static_cast<uint32_t>(data + length - p));
                break;
            }
            // Stepping below the first byte would form a pointer outside the buffer, so the loop
            // leaves before the decrement.
            if (p == data)
                break;
        }
    }
    const uint8_t* entryData = nullptr;
    uint32_t entryLength = 0;
    // A stored main.swf is preferred, and main.yhf is looked up only when there is none.
    if (!found
        || (!getContent("main.swf", &entryData, &entryLength)
            && !getContent("main.yhf", &entryData, &entryLength))) {
        hn_player_abort(player, kHNErrMalformed);
        return;
    }
    // The archive leaves the content list and is held by core->archive alone, which is why the two
    // ownership helpers below test that pointer separately. If no inner content can be made,
    // mainContent stays null, and the opener recognises the failure by that.
    core->unlinkContent(this);
    core->archive = this;
    core->mainContent = nullptr;
    // The inner movie borrows the archive's bytes, hence no file and no ownership; the archive has
    // to outlive it.
    YLContent* main
        = createContent(core, 0, nullptr, const_cast<uint8_t*>(entryData), entryLength, false);
    if (main == nullptr) {
        hn_player_abort(player, kHNErrNoMemory);
        return;
    }
    // Linked and made main before parsing, because a parse may depend on it: the archive's own
    // aborts when it is not the main content.
    core->addContent(main);
    core->mainContent = main;
    main->parse(1);
}

// ---- open calls ----

int32_t hn_player_open_common(
    HNPlayer* player, void* file, uint8_t* data, uint32_t length, bool owned, const char* url)
{
    // Each opening starts from a fresh view. A zoom of 0x10000 is 1.0 in 16.16 fixed point, and a
    // pan of 0x7FFFFFFF means not set; the pan calls count it as 0 before adding their step.
    player->quality = 2;
    player->canvasMode = 0;
    player->zoom = 0x10000;
    player->panX = player->panY = 0x7FFFFFFF;
    HNMatrix_makeIdentity(&player->userMatrix);
    player->timeBase = hncb_GetTickCount(player);
    // Null data asks for an empty core that waits for a download. The URL is not used on this
    // path.
    if (data == nullptr) {
        player->core = HNCore::_init(player);
        return player->core == nullptr ? kHNErrNoMemory : kHNOk;
    }
    player->core = HNCore::create(player, file, data, length, owned);
    if (player->core == nullptr)
        return kHNErrNoMemory;
    // Creation and parsing report trouble by aborting the player, so its state is tested after
    // each of them.
    if (player->aborted)
        return player->abortReason;
    // The URL needs the core's main content to exist, and it is set before parsing so that it is
    // already there when parsing starts.
    if (int32_t rc = hn_player_set_url(player, url != nullptr ? url : "NO-URL"))
        return rc;
    player->core->parseMain();
    if (player->aborted)
        return player->abortReason;
    // Read only now, since the constructor leaves the version at 0 and, for an archive,
    // mainContent has meanwhile become the movie inside it.
    player->vm.setVersion(static_cast<uint8_t>(player->core->mainContent->version));
    return hn_player_play(player);
}

namespace {

// True when the core exists and its main content (or the content it came from) holds the file.
bool coreKeepsFile(const HNPlayer* player, const void* file)
{
    if (player->core == nullptr)
        return false;
    for (const YLContent* c = player->core->contents; c != nullptr; c = c->next)
        if (c->file == file)
            return true;
    return player->core->archive != nullptr && player->core->archive->file == file;
}

// Tells an opener whether freeing its block would free it twice. The archive's ownership bit is
// not tested; the answer holds because callers ask only about blocks they handed over as owned.
bool coreOwnsData(const HNPlayer* player, const uint8_t* data)
{
    if (player->core == nullptr)
        return false;
    for (const YLContent* c = player->core->contents; c != nullptr; c = c->next)
        if (c->data == data && (c->ownership & 1))
            return true;
    return player->core->archive != nullptr && player->core->archive->data == data;
}

} // namespace

namespace {

int32_t openFileNow(HNPlayer* player, const char* path)
{
    if (path == nullptr)
        return kHNErrFile;
    // From here on the previous movie is gone, even if the new one cannot be opened. A null path
    // has already returned and leaves it playing.
    hn_player_close(player);
    // Once a base URL is set, plain names take this route as well. Success then means only that
    // the load was set up, and kHNNotifyOpened is not sent from here.
    if (startsWith(path, "http://") || startsWith(path, "https://") || player->baseURL != nullptr) {
        // The movie comes through the downloader into level 0 as a level load, which the pump
        // begins; the core waits empty for it and plays it when it is complete.
        int32_t rc = hn_player_open_common(player, nullptr, nullptr, 0, false, path);
        if (player->aborted)
            return player->abortReason;
        if (rc != kHNOk)
            return rc;
        HNDownload* download = HNDownloader_newSWFLevel(player->core, path, kYLEncUTF8, 0);
        if (download == nullptr)
            return player->aborted ? player->abortReason : kHNErrNoMemory;
        // What a load that ends at once queues waits for the first step, as the queues of any
        // opened movie do.
        player->core->runDownloadPump(false);
        return player->aborted ? player->abortReason : kHNOk;
    }
    void* file = hncb_FileOpen(player, path, 1, kYLEncUTF8);
    if (file == nullptr)
        return kHNErrFile;
    const int32_t size = hncb_FileGetSize(player, file);
    uint8_t* block = size > 0
        ? static_cast<uint8_t*>(hncb_MemAlloc(player, static_cast<uint32_t>(size)))
        : nullptr;
    int32_t rc = kHNOk;
    bool keepFile = false;
    uint32_t partLength = static_cast<uint32_t>(size < 0 ? 0 : size);
    // Each failed step sets rc and skips the rest, leaving one cleanup place below. The size test
    // must precede the first read: it rules out a null block and makes room for the 8-byte header.
    if (size > 0 && block == nullptr) {
        rc = kHNErrNoMemory;
    } else if (hncb_FileSeek(player, file, 0, 0) == 0) {
        rc = kHNErrFile;
    } else if (size <= 7) {
        rc = kHNErrMalformed;
    } else if (hncb_FileRead(player, file, block, 8) != 8) {
        rc = kHNErrFile;
    } else if (block[0] == 'Y' && block[1] == 'H' && block[2] == 'F') {
        // The length at byte 4 includes the 8-byte header. For a file of 1000 bytes and a length
        // of 300, 292 more bytes are read, bytes 300 to 999 are zeroed and the file stays open.
        // When the length equals the file size, everything is read and the file is not kept.
        partLength = zjx::load_le32(block + 4);
        if (partLength > static_cast<uint32_t>(size) || partLength < 8) {
            rc = kHNErrMalformed;
        } else if (hncb_FileRead(player, file, block + 8, static_cast<int32_t>(partLength - 8))
            != static_cast<int32_t>(partLength - 8)) {
            rc = kHNErrFile;
        } else {
            keepFile = partLength < static_cast<uint32_t>(size);
            // The rest is read lazily from the file; the block never shows unread bytes.
            std::memset(block + partLength, 0, static_cast<uint32_t>(size) - partLength);
        }
    } else if (hncb_FileRead(player, file, block + 8, size - 8) != size - 8) {
        rc = kHNErrFile;
    }
    // Nothing has been handed to a core yet, so block and file are both released here.
    if (rc != kHNOk) {
        if (block != nullptr)
            hncb_MemFree(player, block);
        hncb_FileClose(player, file);
        return rc;
    }
    // The whole size is passed even when only the first part has been read, since the block is
    // that large.
    rc = hn_player_open_common(
        player, keepFile ? file : nullptr, block, static_cast<uint32_t>(size), true, path);
    if (!keepFile || !coreKeepsFile(player, file))
        hncb_FileClose(player, file);
    // An archive without a playable movie ends here too, with the block still held by
    // core->archive; freeing it then would leave the archive's destructor to free it again.
    if (player->core == nullptr || player->core->mainContent == nullptr) {
        if (!coreOwnsData(player, block))
            hncb_MemFree(player, block);
        return rc;
    }
    player->core->runDownloadPump(false);
    if (rc >= 0)
        hncb_Notify(player, kHNNotifyOpened);
    return rc;
}

// With useInPlace the caller's buffer is read directly and never freed here, so it must outlive
// the content; otherwise the content owns a copy. The copy is made after the close, so data must
// not lie in memory that closing releases.
int32_t openBufferNow(
    HNPlayer* player, const uint8_t* data, uint32_t length, bool useInPlace, const char* url)
{
    hn_player_close(player);
    uint8_t* block = const_cast<uint8_t*>(data);
    if (!useInPlace) {
        // An empty buffer still gets a block, because hn_player_open_common takes null data as a
        // request for an empty core.
        block = static_cast<uint8_t*>(hncb_MemAlloc(player, length == 0 ? 1 : length));
        if (block == nullptr)
            return kHNErrNoMemory;
        if (length > 0)
            std::memcpy(block, data, length);
    }
    int32_t rc = hn_player_open_common(player, nullptr, block, length, !useInPlace, url);
    if (player->core == nullptr || player->core->mainContent == nullptr) {
        if (!useInPlace && !coreOwnsData(player, block))
            hncb_MemFree(player, block);
        return rc;
    }
    player->core->runDownloadPump(false);
    if (rc >= 0)
        hncb_Notify(player, kHNNotifyOpened);
    return rc;
}

} // namespace

// The open calls run content code and call the host (notifications, files), so they count
// themselves in like the other entry points: a delete or pause from a host callback waits
// until the open returns instead of pulling the player from under it.
int32_t hn_player_open_file(HNPlayer* player, const char* path)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    hn_player_enter(player);
    return hn_player_leave(player, openFileNow(player, path));
}

int32_t hn_player_open_buffer_with_url(
    HNPlayer* player, const uint8_t* data, uint32_t length, bool useInPlace, const char* url)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    hn_player_enter(player);
    return hn_player_leave(player, openBufferNow(player, data, length, useInPlace, url));
}

int32_t hn_player_open_buffer(
    HNPlayer* player, const uint8_t* data, uint32_t length, bool useInPlace)
{
    return hn_player_open_buffer_with_url(player, data, length, useInPlace, "BUFFER");
}

int32_t hn_player_set_url(HNPlayer* player, const char* url)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    YLContent* main = player->core->mainContent;
    // A core still waiting for its download has no main content; the URL is then dropped and the
    // answer is still kHNOk.
    if (main != nullptr)
        main->setURL(url);
    return kHNOk;
}

// Keeps the URL through its last slash, so one ending in /films/a.swf is stored up to /films/ and
// names can simply be appended. Null or another scheme just clears the setting. No core is needed,
// so it can be called before an open.
int32_t hn_player_set_base_url(HNPlayer* player, const char* url)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->baseURL != nullptr)
        YLString_unref(player->baseURL);
    // Cleared before the early return and the allocation, so neither leaves a pointer to the
    // released string.
    player->baseURL = nullptr;
    if (url == nullptr || !(startsWith(url, "http://") || startsWith(url, "https://")))
        return kHNOk;
    const char* slash = std::strrchr(url, '/');
    uint32_t keep = static_cast<uint32_t>(slash == nullptr ? std::strlen(url) : slash - url + 1);
    player->baseURL = YLString_newN(url, keep, player->heap);
    return player->baseURL == nullptr ? kHNErrNoMemory : kHNOk;
}

namespace {

// A descriptor's text as a heap UTF-8 C string; null when it cannot be converted.
char* descriptorToUTF8(HNPlayer* player, const _vzString* s)
{
    switch (s->kind) {
    case kVZStringUTF8: {
        // The descriptor gives a length and no promise of a terminator, so one byte more is taken
        // for it. Running out of memory gives null, which the vzCore calls report as
        // kHNErrConversion.
        auto* copy = static_cast<char*>(YLMemoryManager::alloc(player->heap, s->length + 1u));
        if (copy != nullptr) {
            std::memcpy(copy, s->data, s->length);
            copy[s->length] = 0;
        }
        return copy;
    }
    case kVZStringNative:
        return hncb_NativeToUTF8(player, static_cast<const char*>(s->data), s->length);
    case kVZStringUTF16:
        return hncb_UCS2ToUTF8(player, static_cast<const char16_t*>(s->data), s->length, nullptr);
    default:
        return nullptr;
    }
}

} // namespace

// The caller owns the result and frees it with YLMemoryManager::free.
char* hn_string_to_utf8(HNPlayer* player, const _vzString* s)
{
    return s == nullptr ? nullptr : descriptorToUTF8(player, s);
}

int32_t vzCore_openFile(HNPlayer* player, const _vzString* path)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (path == nullptr)
        return kHNErrFile;
    // Converted before anything is closed, so a path that cannot be converted leaves the current
    // movie as it was.
    char* utf8 = descriptorToUTF8(player, path);
    if (utf8 == nullptr)
        return kHNErrConversion;
    hn_player_enter(player);
    int32_t rc = openFileNow(player, utf8);
    YLMemoryManager::free(utf8);
    // Set whenever a core exists, even after a failed open, and before the leave, since a delete
    // put off during the open may take the player then.
    if (player->core != nullptr)
        player->core->looping = 1;
    return hn_player_leave(player, rc);
}

int32_t vzCore_openBuffer(
    HNPlayer* player, const uint8_t* data, uint32_t length, int32_t keep, const _vzString* url)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    char* utf8 = nullptr;
    if (url != nullptr) {
        utf8 = descriptorToUTF8(player, url);
        if (utf8 == nullptr)
            return kHNErrConversion;
    }
    hn_player_enter(player);
    // The flag is turned round: keep == 0 means the buffer is used in place, and any other value
    // makes a copy.
    int32_t rc = openBufferNow(player, data, length, keep == 0, utf8 != nullptr ? utf8 : "BUFFER");
    if (utf8 != nullptr)
        YLMemoryManager::free(utf8);
    if (player->core != nullptr)
        player->core->looping = 1;
    return hn_player_leave(player, rc);
}

int32_t vzCore_setBaseURL(HNPlayer* player, const _vzString* url)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (url == nullptr)
        return hn_player_set_base_url(player, nullptr);
    char* utf8 = descriptorToUTF8(player, url);
    // On this return the earlier base URL is still in force.
    if (utf8 == nullptr)
        return kHNErrConversion;
    int32_t rc = hn_player_set_base_url(player, utf8);
    YLMemoryManager::free(utf8);
    return rc;
}

namespace {

void* allocateNothing(uintptr_t, uint32_t) { return nullptr; }

} // namespace

// Answers 1 only when both sizes are nonzero, and 0 for every failure. The outputs are zeroed
// before any check, so both pointers must be valid even when player or url is null.
int32_t vzCore_getImageSize(HNPlayer* player, const char* url, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    if (player == nullptr || url == nullptr)
        return 0;
    // A relative name is taken under the base URL when one is set.
    std::string path = url;
    // A name with a scheme or a leading slash is taken as it stands. Plain joining works because
    // the stored base normally ends in a slash.
    if (player->baseURL != nullptr && path.find("://") == std::string::npos && !path.empty()
        && path[0] != '/')
        path = std::string(YLString_text(player->baseURL)) + path;
    void* file = hncb_FileOpen(player, path.c_str(), 1, kYLEncUTF8);
    if (file == nullptr)
        return 0;
    const int32_t size = hncb_FileGetSize(player, file);
    uint8_t* bytes = size > 0
        ? static_cast<uint8_t*>(hncb_MemAlloc(player, static_cast<uint32_t>(size)))
        : nullptr;
    if (bytes != nullptr && hncb_FileSeek(player, file, 0, 0) != 0
        && hncb_FileRead(player, file, bytes, size) == size) {
        HNImageData image{};
        image.format = kHNImageRGBX;
        image.data = bytes;
        image.length = static_cast<uint32_t>(size);
        image.allocator = allocateNothing;
        // Starts at zero, so a decoder that sets no size leads to an answer of 0; its own result
        // is ignored because refused pixels are expected.
        HNDecodedImage decoded{};
        // The allocator gives nothing: the host tells the size and then refuses the pixels.
        (void)hncb_DecodeImage(player, &image, &decoded);
        *width = decoded.width;
        *height = decoded.height;
    }
    if (bytes != nullptr)
        hncb_MemFree(player, bytes);
    hncb_FileClose(player, file);
    return *width != 0 && *height != 0 ? 1 : 0;
}
