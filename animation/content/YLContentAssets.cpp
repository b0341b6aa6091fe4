// Exported names of a SWF-family content and the import of assets from other files.
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "YLDictionary.h"
#include "YLElement.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr char kPapervision3D[] = "__Packages.org.papervision3d.Papervision3D";

// The NUL-terminated text at `p` within `end`; null when the tag ends first.
const uint8_t* textEnd(const uint8_t* p, const uint8_t* end)
{
    // The range test comes first because a start at or past the end would become a huge unsigned
    // length for memchr.
    return p < end ? static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)))
                   : nullptr;
}

} // namespace

// Copies the name, then replaces the entry that equals it apart from case, or appends a new one. A
// later export of a name therefore wins. When memory runs out the lists keep the entries they had.
void YLContentFlash::_addAssetId(uint16_t id, const uint8_t* name, uint32_t length, HNPlayer*)
{
    YLString* copy = YLString_newN(name, length, heap);
    if (copy == nullptr)
        return;
    // The low four hash bits pick one of 16 lists. _importAsset and findAsset repeat this
    // expression, so all three must change together.
    HNExportList& list = exports[yl_str_hash(YLString_text(copy)) & 15];
    for (uint16_t i = list.count; i-- > 0;) {
        if (list.names[i] != nullptr
            && YLString_equalNocaseNative(list.names[i], YLString_text(copy))) {
            YLString_unref(list.names[i]);
            list.names[i] = copy;
            list.ids[i] = id;
            return;
        }
    }
    // Each grown array is stored as soon as realloc succeeds, because the old pointer is then no
    // longer valid. If the second array fails, the first is merely one slot longer than count
    // needs.
    auto* ids = static_cast<uint16_t*>(
        YLMemoryManager::realloc(heap, list.ids, (uint32_t{list.count} + 1) * sizeof(uint16_t)));
    if (ids != nullptr)
        list.ids = ids;
    auto* names = ids == nullptr ? nullptr
                                 : static_cast<YLString**>(YLMemoryManager::realloc(heap,
                                     list.names, (uint32_t{list.count} + 1) * sizeof(YLString*)));
    if (names != nullptr)
        list.names = names;
    // A full list is refused here, since raising a 16-bit count of 0xFFFF would wrap it to 0 and
    // hide each entry.
    if (ids == nullptr || names == nullptr || list.count == 0xFFFF) {
        YLString_unref(copy);
        return;
    }
    list.ids[list.count] = id;
    list.names[list.count] = copy;
    ++list.count;
}

void YLContentFlash::_parseExportAssets(HNPlayer* player)
{
    const uint16_t count = reader.getU16();
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t id = reader.getU16();
        const uint8_t* end = textEnd(reader.cur, reader.tagEnd);
        // A name cut off by the tag end stops the loop, while the entries read before it stay
        // registered.
        if (end == nullptr)
            break;
        const auto length = static_cast<uint32_t>(end - reader.cur);
        // sizeof counts the closing NUL and length does not, hence the minus one. A match only
        // sets a flag; the name is still exported below.
        if (length == sizeof kPapervision3D - 1
            && std::memcmp(reader.cur, kPapervision3D, length) == 0)
            core->papervision3D = 1;
        _addAssetId(id, reader.cur, length, player);
        reader.cur = end + 1;
    }
}

// Reads pairs of a local id and a name. A name found in the exporter gets an element under the
// local id that points at the exporter's element, so the exporter must outlive this content's
// dictionary entries.
void YLContentFlash::_importAsset(
    const YLContentFlash* exporter, const uint8_t* list, const uint8_t* end, HNPlayer* player)
{
    if (list == nullptr || list + 2 > end)
        return;
    const uint16_t count = zjx::load_le16(list);
    const uint8_t* p = list + 2;
    for (uint16_t i = 0; i < count && p + 2 <= end; ++i) {
        const uint16_t id = zjx::load_le16(p);
        const uint8_t* nameEnd = textEnd(p + 2, end);
        if (nameEnd == nullptr)
            break;
        const char* name = reinterpret_cast<const char*>(p + 2);
        const auto length = static_cast<uint32_t>(nameEnd - (p + 2));
        const HNExportList& theirs = exporter->exports[yl_str_hash(name) & 15];
        for (uint16_t k = 0; k < theirs.count; ++k) {
            if (theirs.names[k] == nullptr || !YLString_equalNocaseNative(theirs.names[k], name))
                continue;
            if (YLElement* target = exporter->dictionary.getElement(theirs.ids[k])) {
                auto* imported = yl_new<YLElementImported>(heap, id, this);
                if (imported != nullptr) {
                    imported->target = target;
                    (void)dictionary.addElement(imported); // a second definition is dropped
                }
            }
            break;
        }
        // The name is registered under the local id even when the exporter lacks it. Imported
        // names thus also count as exports of this content.
        _addAssetId(id, p + 2, length, player);
        p = nameEnd + 1;
    }
}

void YLContentFlash::_parseImportAssets(HNPlayer* player, int form)
{
    const uint8_t* urlEnd = textEnd(reader.cur, reader.tagEnd);
    if (urlEnd == nullptr)
        return;
    const char* url = reinterpret_cast<const char*>(reader.cur);
    // The second tag form has two more bytes between the URL and the asset count.
    const uint8_t* list = urlEnd + 1 + (form == 2 ? 2 : 0);
    reader.cur = reader.tagEnd;
    // The download is made before the search because its url, not the text in the tag, is what
    // loaded imports are compared with.
    HNDownload* download = HNDownloader_new(core, kHNDownloadImport, url,
        version < 6 ? kYLEncNative : kYLEncUTF8, rootProgram, _loadImportAssetCompleted);
    if (download == nullptr)
        return;
    for (YLContent* c = imports; c != nullptr; c = c->next) {
        const char* loaded = c->movieURL();
        if (c->type == kYLContentFlash && loaded != nullptr
            && std::strcmp(loaded, download->url) == 0) {
            _importAsset(static_cast<YLContentFlash*>(c), list, reader.tagEnd, player);
            HNDownloader_delete(download);
            return;
        }
    }
    download->requester = this;
    // These are pointers into this content's own tag, not copies, so the bytes must stay in place
    // until the completion callback has read them.
    download->requestData = list;
    download->requestDataEnd = reader.tagEnd;
    download->level = kYLLevelAsset;
    core->doNoDelayDownload(download, true);
}

void YLContentFlash::_loadImportAssetCompleted(HNDownload* download, bool success)
{
    if (!success)
        return;
    auto* self = static_cast<YLContentFlash*>(download->requester);
    HNCore* core = download->core;
    HNPlayer* player = core->player;
    const uint8_t suppressed = player->decodingBitmap;
    player->decodingBitmap = 1;
    const uint8_t wasAborted = player->aborted;
    YLContent* made = YLContent::createMovie(
        core, download->level, download->file, download->data, download->length, true);
    // The new content has taken over the file and data, so the download's fields are cleared to
    // leave one owner.
    if (made != nullptr) {
        download->file = nullptr;
        download->data = nullptr;
        download->length = 0;
    }
    auto* content = made != nullptr && made->type == kYLContentFlash
        ? static_cast<YLContentFlash*>(made)
        : nullptr;
    // Content of another type is discarded, and so is one whose creation aborted the player. The
    // earlier abort state comes back, so a bad import does not stop the importer.
    if (made != nullptr && (content == nullptr || (player->aborted && !wasAborted))) {
        player->aborted = wasAborted;
        if (!wasAborted)
            player->abortReason = 0;
        yl_delete(made);
        content = nullptr;
    }
    if (content != nullptr) {
        content->setURL(download->url);
        // With mode 1, handleTag queues init actions for rootProgram; it runs them at once only in
        // mode 2.
        content->loadMode = 1;
        content->rootProgram = static_cast<HNProgram*>(download->targetObject);
        content->parse(0);
        if (player->aborted && !wasAborted) {
            player->aborted = 0;
            player->abortReason = 0;
            yl_delete(content);
        } else {
            self->_importAsset(content, download->requestData, download->requestDataEnd, player);
            // Once linked here, a later import tag with the same URL finds this content and needs
            // no second load.
            content->next = self->imports;
            self->imports = content;
        }
    }
    player->decodingBitmap = suppressed;
}
