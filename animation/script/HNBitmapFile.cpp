// Bitmap files of the extension object: a 32-bit script bitmap saved as the host's PNG with a
// script object in a private "hnSo" chunk before IEND (the object in its serialised form), and
// such a file read back into a bitmap's pixels with the stored object's variables given to an
// object of the script.
#include <cstring>

#include <zlib.h>

#include "HNBitmapData.h"
#include "HNDownload.h"
#include "HNEmbed.h"
#include "HNImage.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "vzHAL.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr uint32_t kChunkFrame = 12; // length, type and CRC around the data
const uint8_t kObjectChunk[4] = {'h', 'n', 'S', 'o'};

// The chunk at `at` when it lies wholly inside the bytes: its data length.
bool chunkAt(const uint8_t* bytes, uint32_t length, uint32_t at, uint32_t* dataLength)
{
    if (at > length || length - at < kChunkFrame)
        return false;
    const uint32_t n = zjx::load_be32(bytes + at);
    if (n > length - at - kChunkFrame)
        return false;
    *dataLength = n;
    return true;
}

bool writeAll(HNPlayer* player, void* file, const void* bytes, uint32_t n)
{
    return n == 0
        || hncb_FileWrite(player, file, bytes, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

// The object chunk: length, "hnSo", the serialised object, the CRC over type and data.
bool writeObjectChunk(HNPlayer* player, void* file, HNObject* object)
{
    const uint32_t n = HNObject_serializeSave(object, nullptr, 0);
    if (n == 0)
        return true;
    auto* data = static_cast<uint8_t*>(YLMemoryManager::allocClear(player->heap, n));
    if (data == nullptr)
        return false;
    bool ok = HNObject_serializeSave(object, data, n) == n;
    uint8_t head[8], tail[4];
    zjx::store_be32(head, n);
    std::memcpy(head + 4, kObjectChunk, 4);
    uLong crc = crc32(0L, kObjectChunk, 4);
    crc = crc32(crc, data, n);
    zjx::store_be32(tail, static_cast<uint32_t>(crc));
    ok = ok && writeAll(player, file, head, 8) && writeAll(player, file, data, n)
        && writeAll(player, file, tail, 4);
    YLMemoryManager::free(data);
    return ok;
}

// The PNG as the host encoded it, with the object chunk before IEND when an object is given;
// false when the file cannot be written.
bool savePNGAndData(
    HNPlayer* player, const char* path, const uint8_t* png, uint32_t length, HNObject* object)
{
    if (length < 8)
        return false;
    void* file = hncb_FileOpen(player, path, 0, kYLEncUTF8);
    if (file == nullptr)
        return false;
    bool ok = writeAll(player, file, png, 8);
    uint32_t n = 0;
    for (uint32_t at = 8; ok && chunkAt(png, length, at, &n); at += n + kChunkFrame) {
        if (object != nullptr && std::memcmp(png + at + 4, "IEND", 4) == 0)
            ok = writeObjectChunk(player, file, object);
        ok = ok && writeAll(player, file, png + at, n + kChunkFrame);
    }
    hncb_FileClose(player, file);
    return ok;
}

// Every object chunk of the file in turn gives its variables to the object.
void restoreObject(HNPlayer* player, const uint8_t* bytes, uint32_t length, HNObject* object)
{
    if (length < 8)
        return;
    uint32_t n = 0;
    for (uint32_t at = 8; chunkAt(bytes, length, at, &n); at += n + kChunkFrame) {
        if (std::memcmp(bytes + at + 4, kObjectChunk, 4) != 0)
            continue;
        HNObject* loaded = HNObject_serializeLoad(player, bytes + at + 8, n);
        if (loaded == nullptr)
            continue;
        HNVariablePool* fresh = HNVariablePool_new(&player->vm);
        if (fresh != nullptr) {
            HNVariablePool_unref(object->members);
            object->members = loaded->members;
            loaded->members = fresh;
        }
        HNObject_unref(loaded);
    }
}

// The file name, bitmap and optional object of load and save (each a new reference or null).
struct FileArguments {
    char* path = nullptr;
    HNObject* bitmap = nullptr;
    HNObject* object = nullptr;
    ~FileArguments()
    {
        if (path != nullptr)
            YLMemoryManager::free(path);
        HNObject_unref(bitmap);
        HNObject_unref(object);
    }
};

int32_t popFileArguments(int32_t count, HNActionStackFrame* f, FileArguments* a)
{
    a->path = HNActionStackFrame_popCString(f);
    a->bitmap = HNActionStackFrame_popObject(f);
    if (count >= 3)
        a->object = HNActionStackFrame_popObject(f);
    return count >= 3 ? count - 3 : count - 2;
}

} // namespace

int32_t HNObjectHNExt_saveBitmapData(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    FileArguments a;
    const int32_t left = popFileArguments(count, f, &a);
    HNValue_setBoolean(result, 0);
    HNPlayer* player = self->machine->player;
    HNBitmapData* b = HNObjectBitmapData_getBuffer(a.bitmap);
    // Files are written only inside the player's storage folder.
    char* path = a.path != nullptr ? hn_player_storage_path(player, a.path) : nullptr;
    if (b != nullptr && b->hasPixels() && b->is32() && path != nullptr) {
        HNImageData request{};
        request.format = kHNImageRGBX;
        request.data = b->pixels();
        request.length = b->element.pixels.encodedLength;
        request.width = b->width();
        request.height = b->height();
        uint8_t* png = nullptr;
        uint32_t length = 0;
        if (hncb_EncodeImagePNG(player, &request, &png, &length) && png != nullptr) {
            HNValue_setBoolean(result, savePNGAndData(player, path, png, length, a.object) ? 1 : 0);
            hncb_MemFree(player, png);
        }
    }
    if (path != nullptr)
        YLMemoryManager::free(path);
    return left;
}

int32_t HNObjectHNExt_loadBitmapData(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    FileArguments a;
    const int32_t left = popFileArguments(count, f, &a);
    HNValue_setBoolean(result, 0);
    HNPlayer* player = self->machine->player;
    HNBitmapData* b = HNObjectBitmapData_getBuffer(a.bitmap);
    if (b == nullptr || !b->hasPixels() || a.path == nullptr)
        return left;
    char* path = HNDownloader_resolveURL(
        player->baseURL != nullptr ? YLString_text(player->baseURL) : nullptr, a.path,
        player->heap);
    if (path == nullptr)
        return left;
    if (a.object != nullptr) {
        int32_t size = 0;
        if (auto* bytes = static_cast<uint8_t*>(hncb_FileReadAll(player, path, &size))) {
            restoreObject(player, bytes, static_cast<uint32_t>(size), a.object);
            hncb_MemFree(player, bytes);
        }
    }
    HNValue_setBoolean(result, b->load(path) ? 1 : 0);
    YLMemoryManager::free(path);
    return left;
}
