// Host entries of the test host.
#include "test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <mpg123.h>
#include <netdb.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HNInput.h"
#include "HNPlayer.h"
#include "HNSoftwareRenderDriver.h"
#include "YLRichEdit.h"
#include "YLSoundDecoder.h"
#include "YLContentFlash.h"
#include "YLDisplayNodeDynamicText.h"
#include "zjx/base/byte_order.h"

namespace {

// The entries reach their TestHost through the untyped user pointer, note what they were asked in
// its vectors and counters, and answer from its settings. A test therefore sets the answers and
// hooks first, runs the player, then reads the records. The constructor puts the basic entries
// into the HAL tables, enableDevice adds the device ones, and clearRecords empties the listed
// records between steps.
TestHost* self(void* user) { return static_cast<TestHost*>(user); }

void* hostAlloc(void* user, uint32_t size)
{
    TestHost* h = self(user);
    // The limit applies to the bytes now live, since hostFree subtracts. With a limit of 100 and
    // 80 live, a request for 30 fails; once 10 are freed it passes, because reaching the limit
    // exactly is allowed.
    if (h->allocatedBytes + size > h->allocLimit)
        return nullptr;
    // malloc(0) may return null, which the caller would take for a failure, so an empty request
    // gets one real byte but is counted as 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    // The free call passes only the address, so the size is kept here for the subtraction. Entries
    // still present at the end are blocks that were not given back.
    h->liveBlocks[block] = size;
    h->allocatedBytes += size;
    if (h->allocatedBytes > h->peakBytes)
        h->peakBytes = h->allocatedBytes;
    return block;
}

void hostFree(void* user, void* block)
{
    TestHost* h = self(user);
    auto it = h->liveBlocks.find(block);
    // A second free of the same block also ends here, since the first one removed its entry, and
    // so does a null block, which hostAlloc never records.
    if (it == h->liveBlocks.end()) {
        std::fprintf(stderr, "test host: free of a block it never gave out\n");
        std::abort();
    }
    // The size has to be read before the erase, which makes the iterator invalid.
    h->allocatedBytes -= it->second;
    h->liveBlocks.erase(it);
    std::free(block);
}

// The clock moves only by being read: from 100 with a step of 5 the readings are 100, 105, 110. A
// step of 0 holds the time still until the test changes `ticks`, so runs do not depend on the real
// speed of the machine.
uint32_t hostTime(void* user)
{
    TestHost* h = self(user);
    const uint32_t now = h->ticks;
    h->ticks += h->tickStep;
    return now;
}

void hostCanvasGet(void* user, HNCanvas* canvas)
{
    TestHost* h = self(user);
    canvas->width = h->canvasWidth;
    canvas->height = h->canvasHeight;
    canvas->pixelFormat = 12;
    // Four bytes a pixel with no padding: a width of 240 gives 960. The 16-bit field holds this
    // for widths up to 16383.
    canvas->stride = static_cast<uint16_t>(h->canvasWidth * 4);
    // With no pixel buffer the caller's `pixels` field is left untouched.
    if (!h->canvasPixels.empty())
        canvas->pixels = h->canvasPixels.data();
    // The hook runs last, so it can override any field filled in above.
    if (h->onCanvasGet)
        h->onCanvasGet(canvas);
}

// The size reported is the canvas size in both states; the size passed to hostSetFullScreen is
// recorded but does not resize the canvas.
void hostGetFullScreen(void* user, uint8_t* state, int32_t* width, int32_t* height)
{
    TestHost* h = self(user);
    *state = h->fullScreen ? 1 : 0;
    *width = h->canvasWidth;
    *height = h->canvasHeight;
}

int32_t hostSetFullScreen(void* user, int32_t on, int32_t width, int32_t height)
{
    TestHost* h = self(user);
    h->fullScreenRequests.push_back({on, width, height});
    // A refused request has already been recorded, but it leaves the state as it was, so
    // hostGetFullScreen goes on reporting the old one.
    if (!h->acceptFullScreen)
        return 0;
    h->fullScreen = on != 0;
    return 1;
}

void hostCanvasRefresh(void* user, const YLRect* rectangle)
{
    TestHost* h = self(user);
    // The rectangle is stored before the hook runs, so the hook can find the current one at the
    // back of the list.
    h->refreshes.push_back(*rectangle);
    if (h->onCanvasRefresh)
        h->onCanvasRefresh();
}

int32_t hostCanvasLock(void* user)
{
    TestHost* h = self(user);
    // Locks (true) and unlocks (false) share one list, which lets a test check their order and
    // pairing. The lock is noted whatever the answer is.
    h->canvasLocks.push_back(true);
    return h->canvasLockAnswer;
}

void hostCanvasUnlock(void* user) { self(user)->canvasLocks.push_back(false); }

int32_t hostTextBeginInput(void* user, int32_t version, const HNTextInfo* info)
{
    TestHost* h = self(user);
    // A null text is recorded as an empty one. The four input vectors grow together, so the same
    // index in each belongs to the same call.
    h->inputBegins.push_back(info->text != nullptr ? info->text : "");
    h->inputFlags.push_back(info->inputFlags);
    h->inputFonts.push_back(info->font);
    // Red goes in the low byte: red 0x11, green 0x22, blue 0x33 gives 0x332211.
    h->inputColours.push_back(
        uint32_t{info->red} | uint32_t{info->green} << 8 | uint32_t{info->blue} << 16);
    (void)version;
    return h->textInputAnswer;
}

void hostTextEndInput(void* user, int32_t flag) { self(user)->inputEnds.push_back(flag); }

// MP3 is decoded the way the phone's host does it: by the platform's decoder, here libmpg123
// fed the stream bytes as they come and read as 16-bit frames of the sound's format.
struct Mp3Decoder {
    mpg123_handle* handle = nullptr;
    // Either 1 or 2, and equal to the channel count set on the handle: hostDecodeSound works out
    // its frame size from it, so a mismatch would give a wrong frame count.
    uint8_t channels = 1;
};

void* hostCreateDecoder(void* user, int32_t audioType, const HNWaveInfo* info)
{
    TestHost* h = self(user);
    if (audioType != kHNAudioMP3 || info == nullptr)
        return nullptr;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr)
        return nullptr;
    const uint8_t channels = info->stereo ? 2 : 1;
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET, 0);
    // Clears the output formats mpg123 accepts by default, so that the single one added next is
    // the only choice and the samples cannot arrive in another rate or width.
    mpg123_format_none(handle);
    // Feed mode opens no file; the input arrives later through hostSetupDecoder. If either step
    // fails the handle is still owned here and must be deleted.
    if (mpg123_format(
            handle, info->rate, channels == 2 ? MPG123_STEREO : MPG123_MONO, MPG123_ENC_SIGNED_16)
            != MPG123_OK
        || mpg123_open_feed(handle) != MPG123_OK) {
        mpg123_delete(handle);
        return nullptr;
    }
    auto* d = new Mp3Decoder{handle, channels};
    // hostDestroyDecoder lowers this again, so it is the number of decoders alive, and 0 once all
    // are released.
    ++h->decodersMade;
    return d;
}

void hostDestroyDecoder(void* user, void* decoder)
{
    auto* d = static_cast<Mp3Decoder*>(decoder);
    // The handle goes first, because it is read from the record that the next line deletes.
    mpg123_delete(d->handle);
    delete d;
    --self(user)->decodersMade;
}

void hostSetupDecoder(void*, void* decoder, const HNSoundDecoderInfo* info)
{
    auto* d = static_cast<Mp3Decoder*>(decoder);
    // Closing and reopening drops the buffered input and the decoding state. It has to come before
    // the feed below, or the new stream's first bytes would be dropped too when one call carries
    // both a reset and data.
    if (info->reset) {
        mpg123_close(d->handle);
        mpg123_open_feed(d->handle);
    }
    if (info->data != nullptr && info->length > 0)
        mpg123_feed(d->handle, info->data, info->length);
}

// Reads until the wanted frames are filled or the fed input runs out, and answers whole frames,
// not bytes. A short answer is normal and means that more data must be fed.
int32_t hostDecodeSound(void*, void* decoder, void* out, int32_t frames)
{
    auto* d = static_cast<Mp3Decoder*>(decoder);
    const size_t frameBytes = 2u * d->channels;
    std::vector<uint8_t> scratch;
    auto* target = static_cast<uint8_t*>(out);
    // A null output decodes and throws the samples away, which moves the stream forward. The
    // scratch vector is declared outside this block so that `target` stays valid during the reads.
    if (target == nullptr) {
        scratch.resize(static_cast<size_t>(frames) * frameBytes);
        target = scratch.data();
    }
    size_t filled = 0;
    const size_t wanted = static_cast<size_t>(frames) * frameBytes;
    while (filled < wanted) {
        size_t done = 0;
        const int rc = mpg123_read(d->handle, target + filled, wanted - filled, &done);
        // Added before the result code is looked at, since a read that ends by asking for more
        // input may still have delivered bytes.
        filled += done;
        // mpg123 announces the stream's format before its samples, with no bytes delivered. This
        // must be tested before `done == 0`, or the first read of a stream would end the loop with
        // nothing.
        if (rc == MPG123_NEW_FORMAT)
            continue;
        if (rc != MPG123_OK || done == 0)
            break;
    }
    // In stereo a frame is 4 bytes: 100 frames want 400 bytes, and 200 bytes filled answer 50.
    return static_cast<int32_t>(filled / frameBytes);
}
// No timer is started; the request is counted and its delay kept, and a test drives the player
// itself, from the hook or from `lastTimer`.
void hostSetTimer(void* user, uint32_t ms)
{
    TestHost* h = self(user);
    ++h->timerRequests;
    h->lastTimer = ms;
    if (h->onSetTimer)
        h->onSetTimer();
}
void hostKillTimer(void* user) { ++self(user)->timerKills; }
// Saved data: one file per name and kind in the storage folder; a name that is not one plain
// file name is refused, as a phone's storage would refuse it.
std::string savedPath(TestHost* h, const char* name, int32_t kind)
{
    const std::string n = name != nullptr ? name : "";
    // The leading dot rule also covers "." and "..", and an unset storage folder refuses every
    // name. Both callers take the empty path as the refusal.
    if (h->storageDir.empty() || n.empty() || n[0] == '.' || n.find('/') != std::string::npos)
        return {};
    // Folder "/tmp/s", name "score" and kind 2 give "/tmp/s/score.2", so the same name under two
    // kinds does not collide.
    return h->storageDir + "/" + n + "." + std::to_string(kind);
}
int32_t hostLoadData(void* user, const char* name, int32_t kind, void** buffer, int32_t* length)
{
    TestHost* h = self(user);
    // Recorded before the name is checked, so refused names and missing files show up in the list
    // as well.
    h->loadRequests.push_back(name != nullptr ? name : "");
    *buffer = nullptr;
    *length = 0;
    const std::string path = savedPath(h, name, kind);
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    // The buffer comes from hostAlloc, so it counts against the limit and has to go back through
    // hostFree. An empty file still gets a block and answers 1 with length 0, unlike a missing
    // file, which answers 0.
    void* block = hostAlloc(user, static_cast<uint32_t>(bytes.size()));
    if (block == nullptr)
        return 0;
    // The data pointer of an empty vector may be null, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    *buffer = block;
    *length = static_cast<int32_t>(bytes.size());
    return 1;
}
int32_t hostSaveData(void* user, const char* name, int32_t kind, const void* buffer, int32_t length)
{
    TestHost* h = self(user);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The save is recorded even when the write is refused or fails later. A negative length is
    // taken as 0, which makes the byte range empty.
    h->saves.push_back({name != nullptr ? name : "", kind,
        std::vector<uint8_t>(bytes, bytes + (length > 0 ? length : 0))});
    const std::string path = savedPath(h, name, kind);
    if (path.empty())
        return 0;
    // Saving nothing deletes the file; the answer is 0 when there was none to delete.
    if (length <= 0)
        return std::remove(path.c_str()) == 0 ? 1 : 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    const bool whole
        = std::fwrite(buffer, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
    // The close is evaluated first, so the file is closed after a short write too, and an error in
    // flushing the last bytes also makes the save fail.
    return std::fclose(f) == 0 && whole ? 1 : 0;
}
void hostGetDate(void* user, HNDate* date) { *date = self(user)->date; }
// The locale formatters answer a text naming the form and the record's fields, so that a test
// sees which entry ran with what; the text lives in the host until the next answer.
int32_t localeAnswer(TestHost* h, const char* form, const HNDate* d, _vzString* out)
{
    // Recorded ahead of the switch, so a test can see that the formatter was asked even when it
    // declines.
    h->localeRequests.push_back(*d);
    if (!h->localeFormatting)
        return 0;
    char text[96];
    // Form "short" on 5 March 2009 at 07:08:09 with weekDay 4 reads "short 2009-03-05 07:08:09
    // wd4".
    std::snprintf(text, sizeof text, "%s %04u-%02u-%02u %02u:%02u:%02u wd%u", form,
        unsigned{d->year}, unsigned{d->month}, unsigned{d->day}, unsigned{d->hour},
        unsigned{d->minute}, unsigned{d->second}, unsigned{d->weekDay});
    h->localeText = text;
    out->kind = kVZStringUTF8;
    out->length = static_cast<uint16_t>(h->localeText.size());
    out->data = h->localeText.data();
    return 1;
}
int32_t hostLocaleDate(void* user, const HNDate* date, int32_t form, _vzString* out)
{
    // Form 1 is answered as "long", any other value as "short".
    return localeAnswer(self(user), form == 1 ? "long" : "short", date, out);
}
int32_t hostLocaleTime(void* user, const HNDate* date, _vzString* out)
{
    return localeAnswer(self(user), "time", date, out);
}

// Mode 0 opens for writing, any other mode for reading, as the phone's host does.
void* hostOpen(void* user, const _vzString* name, int32_t mode)
{
    // The descriptor gives a length and need not end in a zero byte, so the name is copied into a
    // string that fopen can take.
    std::string path(static_cast<const char*>(name->data), name->length);
    self(user)->fileOpens.emplace_back(path, mode);
    FILE* f = std::fopen(path.c_str(), mode == 0 ? "wb" : "rb");
    // Only successful opens count, and hostClose takes one off, so the count is 0 when every
    // handle was closed. The list of opens above holds the failed ones too.
    if (f != nullptr)
        ++self(user)->openFiles;
    return f;
}
// The size is found by moving to the end and back, so the caller's reading position is the same
// afterwards.
int32_t hostSize(void*, void* handle)
{
    FILE* f = static_cast<FILE*>(handle);
    long at = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, at, SEEK_SET);
    return static_cast<int32_t>(size);
}
int32_t hostSeek(void*, void* handle, int32_t origin, int32_t offset)
{
    // Origin 1 counts from the current position, 2 from the end, and any other value from the
    // start. The result is turned round, since fseek gives 0 on success while this entry answers
    // 1.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return std::fseek(static_cast<FILE*>(handle), offset, whence) == 0 ? 1 : 0;
}
int32_t hostRead(void*, void* handle, void* buffer, int32_t length)
{
    if (length <= 0)
        return 0;
    return static_cast<int32_t>(
        std::fread(buffer, 1, static_cast<size_t>(length), static_cast<FILE*>(handle)));
}
int32_t hostWrite(void* user, void* handle, const void* buffer, int32_t length)
{
    // A non-zero setting replaces the write: it is answered as it is and nothing reaches the file,
    // which lets a test play a failing or short write. With 0 the bytes are really written.
    if (self(user)->fileWriteAnswer != 0)
        return self(user)->fileWriteAnswer;
    if (length <= 0)
        return 0;
    return static_cast<int32_t>(
        std::fwrite(buffer, 1, static_cast<size_t>(length), static_cast<FILE*>(handle)));
}
void hostClose(void* user, void* handle)
{
    --self(user)->openFiles;
    std::fclose(static_cast<FILE*>(handle));
}

int32_t hostNotify(void* user, int32_t notification)
{
    TestHost* h = self(user);
    h->notifications.push_back(notification);
    if (h->onNotify)
        h->onNotify(notification);
    // The hook has run by now, so it can still change the answer. Notification 5 is answered from
    // the bitmap memory setting, 6 from the general one, and the others with 1.
    if (notification == 5)
        return h->bitmapMemoryAnswer;
    return notification == 6 ? h->notifyAnswer : 1;
}

void hostDebug(void* user, int32_t level, const char*, intptr_t a, intptr_t, intptr_t, intptr_t)
{
    // The text arrives as a pointer in the first of the four words, not in the character pointer
    // parameter. Both lists get one entry per call, so their indexes match.
    self(user)->debugLines.emplace_back(reinterpret_cast<const char*>(a));
    self(user)->leveledDebugLines.emplace_back(level, reinterpret_cast<const char*>(a));
}

// PNG files (the bitmaps the runtime saves) through libpng, as bytes R, G, B, A; a picture
// with an alpha channel says so through the colour-key flag.
int32_t decodePNG(uint64_t maxBytes, const HNImageData* image, HNDecodedImage* out)
{
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&p, image->data, image->length))
        return 0;
    // Must be read before the format is overwritten on the next line: RGBA has the alpha bit set,
    // so every picture would then seem to have transparency.
    const bool alpha = (p.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    p.format = PNG_FORMAT_RGBA;
    const uint64_t size = uint64_t{p.width} * p.height * 4;
    // The allocator is asked only after all the checks pass. The sides must fit the 16-bit output
    // fields, and the size is computed in 64 bits so that a huge picture is refused rather than
    // wrapped to a small number.
    void* pixels = p.width > 0 && p.height > 0 && p.width <= 0xFFFF && p.height <= 0xFFFF
            && size <= maxBytes && image->allocator != nullptr
        ? image->allocator(image->allocatorData, static_cast<uint32_t>(size))
        : nullptr;
    // Finishing the read would release libpng's state, but this path never gets there, so it is
    // released by hand.
    if (pixels == nullptr) {
        png_image_free(&p);
        return 0;
    }
    out->pixels = pixels; // the caller frees it, also on failure
    if (!png_image_finish_read(&p, nullptr, pixels, 0, nullptr))
        return 0;
    out->format = kHNImageRGBX;
    out->width = static_cast<uint16_t>(p.width);
    out->height = static_cast<uint16_t>(p.height);
    out->size = static_cast<uint32_t>(size);
    out->hasColorKey = alpha ? 1 : 0;
    return 1;
}

int32_t hostEncodePNG(void* user, const HNImageData* image, uint8_t** buffer, uint32_t* length)
{
    if (image == nullptr || image->data == nullptr)
        return 0;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    p.width = image->width;
    p.height = image->height;
    p.format = PNG_FORMAT_RGBA;
    png_alloc_size_t n = 0;
    // The first write has no target and only puts the needed size into `n`; the second one below
    // fills the block. Rows are tightly packed, so a 10 x 10 picture must bring at least 400
    // bytes, which is checked before libpng reads any.
    if (image->length < uint64_t{p.width} * p.height * 4
        || !png_image_write_to_memory(&p, nullptr, &n, 0, image->data, 0, nullptr))
        return 0;
    void* block = hostAlloc(user, static_cast<uint32_t>(n));
    if (block == nullptr)
        return 0;
    // The block goes back through hostFree rather than free(), or the live byte count would stay
    // too high.
    if (!png_image_write_to_memory(&p, block, &n, 0, image->data, 0, nullptr)) {
        hostFree(user, block);
        return 0;
    }
    *buffer = static_cast<uint8_t*>(block);
    *length = static_cast<uint32_t>(n);
    return 1;
}

// The test pictures come as bytes R, G, B, A whatever format is asked; their alpha flag is
// told through the colour-key flag, as a host tells that a picture has transparency.
int32_t hostDecodeImage(void* user, const HNImageData* image, HNDecodedImage* out)
{
    const uint64_t maxBytes = self(user)->maxImageBytes;
    const uint8_t* bytes = image->data;
    // The leading bytes choose the form: a PNG, then the two test forms "TIMW" and "TIMG". Each
    // length check comes first, so short data is not read past its end.
    if (image->length >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
        return decodePNG(maxBytes, image, out);
    // Layout: the mark, width and height as 16-bit little-endian at 4 and 6, the alpha flag at 8,
    // and one R, G, B, A pixel at 9 to 12. That pixel is repeated over the picture, so 13 bytes
    // can stand for a very large one.
    if (image->length >= 13 && std::memcmp(bytes, "TIMW", 4) == 0) {
        const uint32_t w = zjx::load_le16(bytes + 4), h = zjx::load_le16(bytes + 6);
        // Counted in 64 bits: 65535 x 65535 x 4 does not fit the allocator's 32-bit size.
        const uint64_t size = uint64_t{w} * h * 4;
        // Refused before the allocator is called, so an oversized picture costs no memory.
        if (w == 0 || h == 0 || size > maxBytes || image->allocator == nullptr)
            return 0;
        auto* pixels = static_cast<uint8_t*>(
            image->allocator(image->allocatorData, static_cast<uint32_t>(size)));
        if (pixels == nullptr)
            return 0;
        for (uint64_t at = 0; at < size; at += 4)
            std::memcpy(pixels + at, bytes + 9, 4);
        out->format = kHNImageRGBX;
        out->width = static_cast<uint16_t>(w);
        out->height = static_cast<uint16_t>(h);
        out->pixels = pixels;
        out->size = static_cast<uint32_t>(size);
        out->hasColorKey = bytes[8];
        return 1;
    }
    if (image->length < 7 || std::memcmp(bytes, "TIMG", 4) != 0)
        return 0;
    const uint32_t w = bytes[4], h = bytes[5];
    // One-byte sides keep the product within 255 x 255 x 4 = 260100, so 32 bits are enough. A 2 x
    // 2 picture needs 7 + 16 = 23 bytes.
    if (w == 0 || h == 0 || image->length < 7 + w * h * 4)
        return 0;
    out->format = kHNImageRGBX;
    out->width = static_cast<uint16_t>(w);
    out->height = static_cast<uint16_t>(h);
    out->size = w * h * 4;
    void* pixels
        = image->allocator != nullptr ? image->allocator(image->allocatorData, w * h * 4) : nullptr;
    if (pixels == nullptr)
        return 0;
    std::memcpy(pixels, bytes + 7, w * h * 4);
    out->pixels = pixels;
    out->hasColorKey = bytes[6];
    return 1;
}

void hostPlaySound(void* user, int32_t identifier, const HNSoundEvent* event)
{
    self(user)->soundsPlayed.push_back(identifier);
    const uint8_t* data = vzHAL_soundEventData(event);
    // An event without data is recorded as an empty entry, so the two lists keep the same length.
    // Otherwise the third data word is the byte count, and the bytes are copied.
    self(user)->soundData.emplace_back(data, data == nullptr ? data : data + event->dataWords[2]);
}

int32_t hostOpenDevice(void* user, const void*)
{
    TestHost* h = self(user);
    // A refused open is not counted, so `deviceOpens` can be compared directly with
    // `deviceCloses`.
    if (h->refuseDevice)
        return 0;
    ++h->deviceOpens;
    return 1;
}
void hostCloseDevice(void* user) { ++self(user)->deviceCloses; }
void hostPlayBuffer(void* user, const void* buffer, int32_t length)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    // The samples are copied, so the player can reuse its buffer without changing what was
    // recorded.
    self(user)->playedBuffers.emplace_back(p, p + length);
}
void hostStopSound(void* user, int32_t identifier, int32_t audioType)
{
    self(user)->soundsStopped.emplace_back(identifier, audioType);
}

void* hostCreateFont(void* user, const HNFontRecord* font)
{
    TestHost* h = self(user);
    // Handles are serial numbers cast to pointers. Raising the count first keeps number 0, which
    // would be a null handle, out of use, and since deletion does not lower the count, a number is
    // not given to a second font.
    const auto handle = static_cast<intptr_t>(++h->fontsMade);
    h->fontSizes[handle] = font != nullptr ? font->size : 0;
    TestHost::FontFace& face = h->fontFaces[handle];
    // A name of another string kind is left out, and the face keeps an empty name.
    if (font != nullptr && font->name != nullptr && font->name->kind == kVZStringUTF8)
        face.name.assign(static_cast<const char*>(font->name->data), font->name->length);
    face.bold = font != nullptr ? font->bold : 0;
    face.italic = font != nullptr ? font->italic : 0;
    return reinterpret_cast<void*>(handle);
}
// After this the lookups below find nothing, so text drawn in a deleted font is recorded with size
// 0 and an empty face.
void hostDeleteFont(void* user, void* font)
{
    self(user)->fontSizes.erase(reinterpret_cast<intptr_t>(font));
    self(user)->fontFaces.erase(reinterpret_cast<intptr_t>(font));
}

// The face of a live host font; a run drawn in a font the host never made has none.
TestHost::FontFace fontFace(const TestHost* h, void* font)
{
    const auto it = h->fontFaces.find(reinterpret_cast<intptr_t>(font));
    return it != h->fontFaces.end() ? it->second : TestHost::FontFace{};
}

uint16_t fontSize(const TestHost* h, void* font)
{
    const auto it = h->fontSizes.find(reinterpret_cast<intptr_t>(font));
    return it != h->fontSizes.end() ? it->second : 0;
}

// Every character is half the font size wide, rounded down, whatever it is, so layouts can be
// worked out by hand: 5 characters at size 13 measure 30 x 13.
void hostTextExtentW(
    HNPlayer* player, void* font, const char16_t*, int32_t length, HNTextExtent* size)
{
    // This older entry is given the player, not the user pointer, so the host is reached through
    // the player's user data.
    const TestHost* h = self(player->userData);
    const uint16_t pixels = fontSize(h, font);
    size->width = length * (pixels / 2);
    size->height = pixels;
}

void hostTextOutW(HNPlayer* player, const HNTextInfoW* run, int32_t format, int32_t stride)
{
    TestHost* h = self(player->userData);
    // Each run is recorded before any painting, with the size and face looked up now, because the
    // font may be deleted before the test reads the record.
    h->textRuns.push_back({std::u16string(run->text, run->count), run->xmin, run->ymin, run->xmax,
        run->ymax, run->red, run->green, run->blue, run->alpha, run->clip, run->target, run->flags,
        format, stride, fontSize(h, run->font), fontFace(h, run->font)});
    if (run->target != nullptr && format == 20) {
        // Coverage bytes (GL text textures): the run's rectangle, cut to its clip, fully
        // covered, as the on-screen runs are painted.
        const int32_t x0 = std::max({run->xmin, run->clip.xmin, 0});
        const int32_t y0 = std::max({run->ymin, run->clip.ymin, 0});
        // At one byte a pixel the stride is also the row width, so it bounds x. No height is
        // passed in, so the run and its clip have to end within the target's rows.
        const int32_t x1 = std::min({run->xmax, run->clip.xmax, stride});
        const int32_t y1 = std::min(run->ymax, run->clip.ymax);
        auto* rows = static_cast<uint8_t*>(run->target);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                rows[size_t(y) * size_t(stride) + size_t(x)] = 255;
        return;
    }
    if (run->target != nullptr) {
        // Off screen the run's rectangle reaches the target's edges; the text covers what the
        // face measures from the run's corner.
        const uint16_t pixels = fontSize(h, run->font);
        const int32_t x0 = std::max({run->xmin, run->clip.xmin, 0});
        const int32_t y0 = std::max({run->ymin, run->clip.ymin, 0});
        // The width follows hostTextExtentW: 4 characters at size 12 cover 24 pixels from the
        // run's left edge, less whatever the rectangle and the clip cut off.
        const int32_t x1
            = std::min({run->xmin + run->count * (pixels / 2), run->xmax, run->clip.xmax});
        const int32_t y1 = std::min({run->ymin + int32_t{pixels}, run->ymax, run->clip.ymax});
        auto* rows = static_cast<uint8_t*>(run->target);
        // Keeps the top 5, 6 and 5 bits: red 0xFF, green 0x80, blue 0x40 gives 0xF800 | 0x0400 |
        // 0x0008 = 0xFC08.
        const uint16_t rgb565
            = uint16_t((run->red & 0xF8) << 8 | (run->green & 0xFC) << 3 | run->blue >> 3);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                // Here the stride counts bytes, so x is scaled separately: by 2 for format 1 and
                // by 4 for the others.
                uint8_t* p = rows + size_t(y) * size_t(stride);
                if (format == 1) {
                    zjx::store_le16(p + 2 * x, rgb565);
                } else {
                    p += 4 * x;
                    p[0] = run->red;
                    p[1] = run->green;
                    p[2] = run->blue;
                    p[3] = run->alpha;
                }
            }
        return;
    }
    // With no canvas buffer, or one too small for the canvas size, the run stays recorded but is
    // not painted.
    if (h->canvasPixels.size() < size_t{h->canvasWidth} * h->canvasHeight * 4)
        return;
    const int32_t x0 = std::max({run->xmin, run->clip.xmin, 0});
    const int32_t y0 = std::max({run->ymin, run->clip.ymin, 0});
    const int32_t x1 = std::min({run->xmax, run->clip.xmax, int32_t{h->canvasWidth}});
    const int32_t y1 = std::min({run->ymax, run->clip.ymax, int32_t{h->canvasHeight}});
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            // At a canvas width of 100, the pixel at x 3, y 2 starts at (200 + 3) * 4 = 812. The
            // canvas stores blue first, while the off-screen targets above store red first.
            uint8_t* p = &h->canvasPixels[(size_t(y) * h->canvasWidth + size_t(x)) * 4];
            p[0] = run->blue;
            p[1] = run->green;
            p[2] = run->red;
            p[3] = run->alpha;
        }
}

int32_t hostSetSelection(void* user, int32_t start, int32_t end)
{
    self(user)->selections.emplace_back(start, end);
    return self(user)->selectionAnswer;
}

// Opens a real TCP connection over IPv4 and waits for it. Each failure is counted and answered
// with null, and success adds a Connection whose address is the handle for hostSend and
// hostDisconnect.
void* hostConnect(void* user, const char* host, int32_t port, int32_t flag)
{
    TestHost* h = self(user);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The port is tested first, so a bad one never reaches the resolver and leaves no address list
    // to free.
    if (port <= 0 || getaddrinfo(host, service.c_str(), &hints, &found) != 0) {
        ++h->connectsRefused;
        return nullptr;
    }
    zjx::unique_fd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Only the first address found is tried. The list is freed after the connect on both paths,
    // since the address passed to it lies inside that list; on failure `fd` closes the socket by
    // itself.
    if (fd.get() < 0 || ::connect(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
        freeaddrinfo(found);
        ++h->connectsRefused;
        return nullptr;
    }
    freeaddrinfo(found);
    auto* c = new TestHost::Connection;
    c->fd = std::move(fd);
    c->host = host;
    c->port = port;
    c->flag = flag;
    // The host owns the connection from here: hostDisconnect deletes it, or the destructor does if
    // it is still open.
    h->connections.push_back(c);
    return c;
}

void hostDisconnect(void* user, void* handle)
{
    TestHost* h = self(user);
    auto* c = static_cast<TestHost::Connection*>(handle);
    // The handle is looked up by address before it is used, so one that is unknown or already
    // disconnected stops the test instead of being deleted twice.
    for (auto it = h->connections.begin(); it != h->connections.end(); ++it) {
        if (*it == c) {
            h->connections.erase(it);
            delete c;
            ++h->disconnects;
            return;
        }
    }
    std::fprintf(stderr, "test host: disconnect of an unknown connection\n");
    std::abort();
}

int32_t hostSend(void* user, void* handle, const void* buffer, int32_t length)
{
    TestHost* h = self(user);
    auto* c = static_cast<TestHost::Connection*>(handle);
    // Recorded before anything goes out, so the list holds what the player tried to send, even if
    // the socket then takes less.
    h->sent.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(length));
    // After the hook the connection is searched for by its address and not read, because
    // hostDisconnect would have deleted it. The answer is then -1 and nothing goes to the socket.
    if (h->onSend) {
        h->onSend(handle);
        // The hook may have had the engine close the connection.
        if (std::find(h->connections.begin(), h->connections.end(), c) == h->connections.end())
            return -1;
    }
    const auto* p = static_cast<const char*>(buffer);
    int32_t left = length;
    while (left > 0) {
        // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error result; without it the signal would end the test
        // program.
        ssize_t n = ::send(c->fd.get(), p, static_cast<size_t>(left), MSG_NOSIGNAL);
        // Answers the bytes already sent: with a length of 100 and 40 left that is 60.
        if (n <= 0)
            return length - left;
        p += n;
        left -= static_cast<int32_t>(n);
    }
    return length;
}

std::string text(const _vzString* s)
{
    return s == nullptr || s->data == nullptr
        ? std::string()
        : std::string(static_cast<const char*>(s->data), s->length);
}

void hostRunBrowser(void* user, const HNBrowserRequest* request)
{
    self(user)->browserRequests.emplace_back(text(request->url), text(request->target));
}

void hostFSCommand(void* user, const _vzString* command, const _vzString* argument)
{
    self(user)->fsCommands.emplace_back(text(command), text(argument));
}

void* hostHTTPDownload(void* user, const HNHTTPRequest* request)
{
    TestHost* h = self(user);
    if (!h->acceptHTTP)
        return nullptr;
    TestHost::HTTPRequest r;
    r.url = text(request->url);
    // The presence of a data pointer makes it a post, not the length, so a post with an empty body
    // can be told from a plain request.
    r.post = request->postData != nullptr;
    if (r.post)
        r.body.assign(static_cast<const char*>(request->postData), request->postLength);
    r.headers = text(request->headers);
    h->httpRequests.push_back(r);
    // The handle is the request's place in the list counted from 1, which keeps null for refusals.
    // Emptying the list with clearRecords starts the numbers again at 1, so a later handle can
    // equal an earlier one.
    return reinterpret_cast<void*>(static_cast<intptr_t>(h->httpRequests.size()));
}

void hostHTTPCancel(void* user, void* handle)
{
    self(user)->httpCancelled.push_back(reinterpret_cast<intptr_t>(handle));
}

} // namespace

// Saves, counters, hooks and settings keep their values. The live blocks and open connections must
// stay too, because hostFree and hostDisconnect abort on anything they cannot find there.
void TestHost::clearRecords()
{
    fsCalls.clear();
    evaluated.clear();
    hnCommands.clear();
    loadRequests.clear();
    localeRequests.clear();
    refreshes.clear();
    canvasLocks.clear();
    inputBegins.clear();
    inputFlags.clear();
    inputFonts.clear();
    inputColours.clear();
    inputEnds.clear();
    notifications.clear();
    soundsPlayed.clear();
    soundData.clear();
    playedBuffers.clear();
    soundsStopped.clear();
    selections.clear();
    fileOpens.clear();
    debugLines.clear();
    leveledDebugLines.clear();
    browserRequests.clear();
    fsCommands.clear();
    sent.clear();
    httpRequests.clear();
    httpCancelled.clear();
    textRuns.clear();
    fullScreenRequests.clear();
}

TestHost::~TestHost()
{
    // Connections the player did not close are released here, and their sockets close with them.
    for (Connection* c : connections)
        delete c;
}

TestHost::TestHost()
{
    YLContentFlash_install();
    YLDisplayNodeDynamicText_install();
    HNSoftwareRenderDriver_install();
    time.getTime = hostTime;
    time.setTimer = hostSetTimer;
    time.killTimer = hostKillTimer;
    time.getDate = hostGetDate;
    file.loadData = hostLoadData;
    file.saveData = hostSaveData;
    // The spare slots have one general function type, so these casts switch off the compiler's
    // check. A change to such an entry's parameters must be matched by hand where the slot is
    // called.
    time.spare[0] = reinterpret_cast<vzHALSpare>(hostLocaleDate);
    time.spare[1] = reinterpret_cast<vzHALSpare>(hostLocaleTime);
    memory.allocate = hostAlloc;
    memory.free = hostFree;
    file.open = hostOpen;
    file.getSize = hostSize;
    file.seek = hostSeek;
    file.read = hostRead;
    file.write = hostWrite;
    file.close = hostClose;
    misc.notify = hostNotify;
    misc.debugOut = hostDebug;
    compression.decodeImage = hostDecodeImage;
    compression.encodeImagePNG = hostEncodePNG;
    sound.playSound = hostPlaySound;
    sound.openDevice = hostOpenDevice;
    sound.closeDevice = hostCloseDevice;
    sound.playBuffer = hostPlayBuffer;
    sound.stopSound = hostStopSound;
    sound.createDecoder = reinterpret_cast<vzHALSpare>(hostCreateDecoder);
    sound.destroyDecoder = reinterpret_cast<vzHALSpare>(hostDestroyDecoder);
    sound.setupDecoder = reinterpret_cast<vzHALSpare>(hostSetupDecoder);
    sound.decodeSound = reinterpret_cast<vzHALSpare>(hostDecodeSound);
    text.createFont = hostCreateFont;
    text.deleteFont = hostDeleteFont;
    older.entries[kHNCBFontGetExtentW] = reinterpret_cast<vzHALSpare>(hostTextExtentW);
    older.entries[46] = reinterpret_cast<vzHALSpare>(hostTextOutW); // UTF-16 text out
    inputText.setSelection = hostSetSelection;
    inputText.begin = reinterpret_cast<vzHALSpare>(hostTextBeginInput);
    inputText.end = reinterpret_cast<vzHALSpare>(hostTextEndInput);
    canvas.get = hostCanvasGet;
    canvas.refresh = hostCanvasRefresh;
    canvas.lock = reinterpret_cast<vzHALSpare>(hostCanvasLock);
    canvas.unlock = reinterpret_cast<vzHALSpare>(hostCanvasUnlock);
    canvas.getFullScreen = hostGetFullScreen;
    canvas.setFullScreen = hostSetFullScreen;
    socket.connect = hostConnect;
    socket.disconnect = hostDisconnect;
    socket.send = hostSend;
    browser.httpDownload = hostHTTPDownload;
    browser.cancel = hostHTTPCancel;
    browser.runBrowser = hostRunBrowser;
    command.doFSCommand = hostFSCommand;
    hal.version = 1;
    hal.size = sizeof(_vzHAL);
    // The tables are members of this object, so the HAL points into the host itself. The host must
    // stay at its address and outlive the player that uses it; a copy would still point at the
    // first one's tables.
    hal.time = &time;
    hal.memory = &memory;
    hal.file = &file;
    hal.text = &text;
    hal.inputText = &inputText;
    hal.compression = &compression;
    hal.sound = &sound;
    hal.misc = &misc;
    hal.canvas = &canvas;
    hal.command = &command;
}

namespace {

int32_t hostCapabilities(void* user)
{
    TestHost* h = self(user);
    ++h->capabilityQueries;
    return static_cast<int32_t>(h->capabilityBits);
}
int32_t hostScreen(void* user, int32_t* width, int32_t* height, int32_t* dpi, int32_t* orientation)
{
    TestHost* h = self(user);
    *width = h->screenWidth;
    *height = h->screenHeight;
    *dpi = h->screenDPI;
    *orientation = h->screenOrientation;
    // The four outputs are filled in whatever the answer is, so a test can combine a refusal with
    // any values.
    return h->screenAnswer;
}
int32_t hostSoftKeyCount(void* user) { return self(user)->softKeyCount; }

std::string descriptorText(const _vzString& s)
{
    return s.data != nullptr ? std::string(static_cast<const char*>(s.data), s.length) : "";
}
void recordFS(TestHost* h, int32_t entry, int32_t count, const _vzString* args)
{
    // The texts are copied out of the descriptors, so the record stays valid after the call. A
    // count of 0 leaves an empty list.
    std::vector<std::string> texts;
    for (int32_t i = 0; i < count; ++i)
        texts.push_back(descriptorText(args[i]));
    h->fsCalls.emplace_back(entry, texts);
}
// The table call does not say which slot was used, so the slot number is compiled into each copy
// of the function and recorded with the arguments.
template <int Entry>
int32_t hostFSList(void* user, int32_t count, const _vzString* args, _vzString* answer)
{
    TestHost* h = self(user);
    recordFS(h, Entry, count, args);
    // The caller may pass no answer descriptor. Otherwise it gets a pointer into the host's own
    // string, which holds only until the test changes that string.
    if (answer != nullptr) {
        answer->kind = kVZStringUTF8;
        answer->data = h->fsAnswerText.data();
        answer->length = static_cast<uint16_t>(h->fsAnswerText.size());
    }
    return h->fsAnswer;
}
template <int Entry> int32_t hostFSSend(void* user, int32_t count, const _vzString* args)
{
    TestHost* h = self(user);
    recordFS(h, Entry, count, args);
    return h->fsAnswer;
}
template <int Entry> int32_t hostFSLevel(void* user)
{
    TestHost* h = self(user);
    h->fsCalls.emplace_back(Entry, std::vector<std::string>{});
    return h->fsLevel;
}
template <int Entry> int32_t hostFSText(void* user, _vzString* out)
{
    TestHost* h = self(user);
    h->fsCalls.emplace_back(Entry, std::vector<std::string>{});
    // Static, because the caller keeps only a pointer to it after the return.
    static const char text[] = "TestPhone";
    out->kind = kVZStringUTF8;
    out->data = text;
    // The array size counts the ending zero, so 10 - 1 gives the 9 characters.
    out->length = sizeof text - 1;
    return 1;
}
// The back light: the seconds and the constant as the call's texts.
int32_t hostFSBacklight(void* user, int32_t seconds, int32_t constant)
{
    TestHost* h = self(user);
    h->fsCalls.emplace_back(
        15, std::vector<std::string>{std::to_string(seconds), std::to_string(constant)});
    return h->fsAnswer;
}
// The caller: number "5551234" and name "Ann Lee", with the flags the test chose.
int32_t hostFSCaller(void* user, _vzString* number, _vzString* name)
{
    TestHost* h = self(user);
    h->fsCalls.emplace_back(9, std::vector<std::string>{});
    static const char digits[] = "5551234";
    static const char person[] = "Ann Lee";
    *number = _vzString{kVZStringUTF8, 0, sizeof digits - 1, digits};
    *name = _vzString{kVZStringUTF8, 0, sizeof person - 1, person};
    return h->callerFlags;
}
int32_t hostEvaluate(void* user, const _vzString* script, int32_t flag)
{
    TestHost* h = self(user);
    h->evaluated.emplace_back(descriptorText(*script), flag);
    // The script is recorded first, and the hook is then handed the recorded text.
    if (h->onEvaluate)
        h->onEvaluate(h->evaluated.back().first);
    return 1;
}
int32_t hostHNCommand(
    void* user, const _vzString* command, const _vzString* argument, _vzString* answer)
{
    TestHost* h = self(user);
    h->hnCommands.emplace_back(descriptorText(*command), descriptorText(*argument));
    answer->kind = kVZStringUTF8;
    answer->data = h->hnAnswer.data();
    answer->length = static_cast<uint16_t>(h->hnAnswer.size());
    return 1;
}

} // namespace

// Adds the entries the constructor leaves out and links the two tables that hold some of them.
// Slots not named here keep what they had.
void TestHost::enableDevice()
{
    misc.capabilities = reinterpret_cast<vzHALSpare>(hostCapabilities);
    misc.screen = reinterpret_cast<vzHALSpare>(hostScreen);
    fsCommand2.entries[24] = reinterpret_cast<vzHALSpare>(hostSoftKeyCount);
    // The number in the angle brackets must equal the slot index, since it is what ends up in
    // `fsCalls`; a mismatch would record the call under another entry.
    fsCommand2.entries[0] = reinterpret_cast<vzHALSpare>(hostFSList<0>);
    fsCommand2.entries[1] = reinterpret_cast<vzHALSpare>(hostFSList<1>);
    fsCommand2.entries[2] = reinterpret_cast<vzHALSpare>(hostFSList<2>);
    fsCommand2.entries[3] = reinterpret_cast<vzHALSpare>(hostFSList<3>);
    fsCommand2.entries[4] = reinterpret_cast<vzHALSpare>(hostFSSend<4>);
    fsCommand2.entries[26] = reinterpret_cast<vzHALSpare>(hostFSSend<26>);
    fsCommand2.entries[6] = reinterpret_cast<vzHALSpare>(hostFSText<6>);
    fsCommand2.entries[9] = reinterpret_cast<vzHALSpare>(hostFSCaller);
    fsCommand2.entries[15] = reinterpret_cast<vzHALSpare>(hostFSBacklight);
    fsCommand2.entries[18] = reinterpret_cast<vzHALSpare>(hostFSText<18>);
    fsCommand2.entries[21] = reinterpret_cast<vzHALSpare>(hostFSText<21>);
    fsCommand2.entries[10] = reinterpret_cast<vzHALSpare>(hostFSLevel<10>);
    fsCommand2.entries[5] = reinterpret_cast<vzHALSpare>(hostFSLevel<5>);
    command.doHNCommand = reinterpret_cast<vzHALSpare>(hostHNCommand);
    external.evaluate = hostEvaluate;
    hal.external = &external;
    hal.fsCommand2 = &fsCommand2;
}

void TestHost::dropSubTable(int word)
{
    // Treats the HAL's table pointers as an array that starts at `time`, so word 1 is the time
    // table. This relies on the pointers following each other in the structure. Only the link is
    // cleared, the table keeps its entries, and words outside 1 to 18 do nothing.
    const void** words = reinterpret_cast<const void**>(&hal.time);
    if (word >= 1 && word <= 18)
        words[word - 1] = nullptr;
}

std::vector<uint8_t> TestHost_makeImage(
    uint8_t width, uint8_t height, bool alphaFlag, uint8_t alpha)
{
    // The same layout hostDecodeImage reads: a 7-byte header, then 4 bytes a pixel, so 2 x 2 gives
    // 23 bytes. A zero side gives the header alone, which the decoder refuses.
    std::vector<uint8_t> out
        = {'T', 'I', 'M', 'G', width, height, static_cast<uint8_t>(alphaFlag ? 1 : 0)};
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i) {
        out.push_back(0x11);
        out.push_back(0x22);
        out.push_back(0x33);
        out.push_back(alpha);
    }
    return out;
}

std::vector<uint8_t> TestHost_makeWideImage(
    uint16_t width, uint16_t height, bool alphaFlag, uint8_t alpha)
{
    // Sides go low byte first, as the decoder loads them: 300 becomes 0x2C, 0x01. The result is 13
    // bytes for any size, so size limits can be tested without building the pixels.
    return {'T', 'I', 'M', 'W', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
        static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
        static_cast<uint8_t>(alphaFlag ? 1 : 0), 0x11, 0x22, 0x33, alpha};
}
