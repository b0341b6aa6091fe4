// Engine callbacks over the two host tables: each service calls the host abstraction entry
// when present, else the older table's entry with its own argument convention, else answers
// its absent-result. The text conversions allocate on the player's heap when asked.
#include "vzHAL.h"

#include <cstring>
#include <utility>

#include "HNPlayer.h"
#include "YLInflate.h"
#include "zjx/base/handle_table.h"
#include "zjx/base/utf.h"

namespace {

template <typename Fn> Fn older(const HNPlayer* player, int entry)
{
    return reinterpret_cast<Fn>(player->oldTable.entries[entry]);
}

template <typename T> void copySubTable(T* destination, const T* source)
{
    if (source != nullptr)
        std::memcpy(static_cast<void*>(destination), source, sizeof(T));
}

// A UTF-8 descriptor over a C text.
_vzString utf8Descriptor(const char* text)
{
    _vzString s{};
    s.kind = kVZStringUTF8;
    s.data = text == nullptr ? "" : text;
    s.length = static_cast<uint16_t>(std::strlen(static_cast<const char*>(s.data)));
    return s;
}

} // namespace

int32_t vzCore_getHALVersion() { return 1; }

void vzCore_setHAL(HNPlayer* player, const _vzHAL* table)
{
    if (player == nullptr || table == nullptr)
        return;
    player->halVersion = table->version;
    player->halSize = table->size;
    HNHostEntries& h = player->host;
    copySubTable(&h.time, table->time);
    copySubTable(&h.memory, table->memory);
    copySubTable(&h.file, table->file);
    copySubTable(&h.canvas, table->canvas);
    copySubTable(&h.egl, table->egl);
    copySubTable(&h.text, table->text);
    copySubTable(&h.inputText, table->inputText);
    copySubTable(&h.unicode, table->unicode);
    copySubTable(&h.compression, table->compression);
    copySubTable(&h.sound, table->sound);
    copySubTable(&h.socket, table->socket);
    copySubTable(&h.command, table->command);
    copySubTable(&h.fsCommand2, table->fsCommand2);
    copySubTable(&h.misc, table->misc);
    copySubTable(&h.shader, table->shader);
    copySubTable(&h.browser, table->browser);
    copySubTable(&h.external, table->external);
    copySubTable(&h.spare, table->spare);
}

void* hncb_MemAlloc(void* context, uint32_t size)
{
    auto* player = static_cast<HNPlayer*>(context);
    if (player->host.memory.allocate != nullptr)
        return player->host.memory.allocate(player->userData, size);
    if (auto fn = older<HNCBAllocFn>(player, kHNCBAlloc))
        return fn(player->userData, size);
    return nullptr;
}

void hncb_MemFree(void* context, void* block)
{
    auto* player = static_cast<HNPlayer*>(context);
    if (player->host.memory.free != nullptr)
        return player->host.memory.free(player->userData, block);
    if (auto fn = older<HNCBFreeFn>(player, kHNCBFree))
        fn(player->userData, block);
}

uint32_t hncb_GetTickCount(HNPlayer* player)
{
    if (player->host.time.getTime != nullptr)
        return player->host.time.getTime(player->userData);
    if (auto fn = older<HNCBTickFn>(player, kHNCBTickCount))
        return fn();
    return 0;
}

void hncb_TimerSet(HNPlayer* player, int32_t id, uint32_t milliseconds)
{
    if (player->host.time.setTimer != nullptr)
        return player->host.time.setTimer(player->userData, milliseconds);
    if (auto fn = older<HNCBTimerSetFn>(player, kHNCBTimerSet))
        fn(player, id, milliseconds);
}

void hncb_TimerKill(HNPlayer* player, int32_t id)
{
    if (player->host.time.killTimer != nullptr)
        return player->host.time.killTimer(player->userData);
    if (auto fn = older<HNCBTimerKillFn>(player, kHNCBTimerKill))
        fn(player, id);
}

void hncb_GetDate(HNPlayer* player, HNDate* date)
{
    if (player->host.time.getDate != nullptr)
        return player->host.time.getDate(player->userData, date);
    using Fn = void (*)(HNPlayer*, HNDate*);
    if (auto fn = older<Fn>(player, 30))
        fn(player, date);
}

void hncb_CanvasGet(HNPlayer* player, HNCanvas* canvas)
{
    canvas->logicalWidth = 0xFFFF;
    canvas->logicalHeight = 0xFFFF;
    if (player->host.canvas.get != nullptr)
        return player->host.canvas.get(player->userData, canvas);
    if (auto fn = older<HNCBCanvasGetFn>(player, kHNCBCanvasGet))
        fn(player, canvas);
}

int32_t hncb_CanvasDrawBackground(HNPlayer* player, const YLRect* rectangle)
{
    if (player->host.canvas.drawBackground != nullptr)
        return player->host.canvas.drawBackground(player->userData, rectangle);
    return 0;
}

void hncb_CanvasRefresh(HNPlayer* player, const YLRect* rectangle)
{
    player->refreshTimes[player->refreshIndex] = hncb_GetTickCount(player);
    player->refreshIndex
        = static_cast<uint8_t>(player->refreshIndex >= 9 ? 0 : player->refreshIndex + 1);
    if (player->host.canvas.refresh != nullptr)
        return player->host.canvas.refresh(player->userData, rectangle);
    if (auto fn = older<HNCBCanvasRefreshFn>(player, kHNCBCanvasRefresh))
        fn(player, rectangle);
}

int32_t hncb_CanvasLock(HNPlayer* player)
{
    using Fn = int32_t (*)(void*);
    const auto lock = reinterpret_cast<Fn>(player->host.canvas.lock);
    return lock == nullptr || lock(player->userData) != 0 ? 1 : 0;
}

void hncb_CanvasUnlock(HNPlayer* player)
{
    using Fn = void (*)(void*);
    if (const auto unlock = reinterpret_cast<Fn>(player->host.canvas.unlock))
        unlock(player->userData);
}

void* hncb_FileOpen(HNPlayer* player, const char* name, int32_t mode, int32_t encoding)
{
    if (encoding == kYLEncContent)
        encoding = player->vm.utf8Strings ? kYLEncUTF8 : kYLEncNative;
    if (player->host.file.open != nullptr) {
        _vzString s = utf8Descriptor(name);
        s.kind = encoding == kYLEncUTF8 ? kVZStringUTF8 : kVZStringNative;
        return player->host.file.open(player->userData, &s, mode);
    }
    auto fn = older<HNCBFileOpenFn>(player, kHNCBFileOpen);
    if (fn == nullptr)
        return nullptr;
    if (encoding == kYLEncUTF8)
        return fn(player, name, mode, encoding);
    char* utf8 = hncb_NativeToUTF8(player, name, static_cast<uint32_t>(std::strlen(name)));
    if (utf8 == nullptr)
        return nullptr;
    void* handle = fn(player, utf8, mode, kYLEncUTF8);
    YLMemoryManager::free(utf8);
    return handle;
}

int32_t hncb_FileGetSize(HNPlayer* player, void* handle)
{
    if (player->host.file.getSize != nullptr)
        return player->host.file.getSize(player->userData, handle);
    if (auto fn = older<HNCBFileGetSizeFn>(player, kHNCBFileGetSize))
        return fn(player, handle);
    return 0;
}

int32_t hncb_FileSeek(HNPlayer* player, void* handle, int32_t origin, int32_t offset)
{
    if (player->host.file.seek != nullptr)
        return player->host.file.seek(player->userData, handle, origin, offset);
    if (auto fn = older<HNCBFileSeekFn>(player, kHNCBFileSeek))
        return fn(player, handle, origin, offset);
    return 0;
}

int32_t hncb_FileRead(HNPlayer* player, void* handle, void* buffer, int32_t length)
{
    if (player->host.file.read != nullptr)
        return player->host.file.read(player->userData, handle, buffer, length);
    if (auto fn = older<HNCBFileReadFn>(player, kHNCBFileRead))
        return fn(player, handle, buffer, length);
    return 0;
}

int32_t hncb_FileWrite(HNPlayer* player, void* handle, const void* buffer, int32_t length)
{
    if (player->host.file.write != nullptr)
        return player->host.file.write(player->userData, handle, buffer, length);
    using Fn = int32_t (*)(HNPlayer*, void*, const void*, int32_t);
    if (auto fn = older<Fn>(player, kHNCBFileWrite))
        return fn(player, handle, buffer, length);
    return 0;
}

void hncb_FileClose(HNPlayer* player, void* handle)
{
    if (player->host.file.close != nullptr)
        return player->host.file.close(player->userData, handle);
    if (auto fn = older<HNCBFileCloseFn>(player, kHNCBFileClose))
        fn(player, handle);
}

void* hncb_FileReadAll(HNPlayer* player, const char* name, int32_t* length)
{
    *length = 0;
    void* file = hncb_FileOpen(player, name, 1, kYLEncUTF8);
    if (file == nullptr)
        return nullptr;
    const int32_t size = hncb_FileGetSize(player, file);
    void* block = size > 0 ? hncb_MemAlloc(player, static_cast<uint32_t>(size)) : nullptr;
    if (block != nullptr && hncb_FileRead(player, file, block, size) != size) {
        hncb_MemFree(player, block);
        block = nullptr;
    }
    hncb_FileClose(player, file);
    if (block != nullptr)
        *length = size;
    return block;
}

namespace {
// The sound event's second word held the data's address on the phone; here it holds a handle
// to the data, live while the host's play entry runs.
zjx::HandleTable<const uint8_t*>& soundEventData()
{
    static zjx::HandleTable<const uint8_t*> table;
    return table;
}
} // namespace

// reach-kept: the test program's play entry (sim/test_host) reads the event's data through it; the
// Java binding's entry plays nothing
const uint8_t* vzHAL_soundEventData(const HNSoundEvent* event)
{
    if (event == nullptr)
        return nullptr;
    return soundEventData().find(event->dataWords[1]).value_or(nullptr);
}

void hncb_PlaySound(HNPlayer* player, const HNSoundInfo* sound)
{
    if (player->host.sound.playSound != nullptr) {
        HNSoundEvent event{};
        const uint32_t handle = sound->data != nullptr ? soundEventData().add(sound->data) : 0;
        event.dataWords[0] = sound->type;
        event.dataWords[1] = handle;
        event.dataWords[2] = sound->length;
        event.repeat = sound->loopCount;
        event.play = sound->hostParameter;
        event.format = sound->sampleRate;
        event.formatData[0] = sound->bytesPerSample;
        event.formatData[1] = sound->stereo;
        event.sampleCount = sound->sampleCount;
        player->host.sound.playSound(player->userData, sound->identifier, &event);
        if (handle != 0)
            soundEventData().remove(handle);
        return;
    }
    if (auto fn = older<HNCBPlaySoundFn>(player, kHNCBPlaySound))
        fn(player, sound);
}

void hncb_StopSound(HNPlayer* player, int32_t identifier, int32_t audioType)
{
    if (player->host.sound.stopSound != nullptr)
        return player->host.sound.stopSound(player->userData, identifier, audioType);
    if (auto fn = older<HNCBStopSoundFn>(player, kHNCBStopSound))
        fn(player, identifier, audioType);
}

void hncb_StopVibration(HNPlayer* player)
{
    if (auto fn = older<HNCBPlayerFn>(player, kHNCBStopVibration))
        fn(player);
}

namespace {

// The host abstraction's EGL entry, else the same entry of the player's EGL table, which
// begins two entries earlier.
template <typename Fn> Fn eglEntry(const HNPlayer* player, Fn _vzHALEGL::*member, int index)
{
    if (Fn fn = player->host.egl.*member)
        return fn;
    constexpr int kEntries = int(sizeof player->eglTable / sizeof player->eglTable[0]);
    if (index + 2 >= kEntries)
        return nullptr;
    return reinterpret_cast<Fn>(player->eglTable[index + 2]);
}

} // namespace

bool hncb_HasEGL(const HNPlayer* player)
{
    return eglEntry(player, &_vzHALEGL::initialize, 0) != nullptr;
}

int32_t hncb_EGLInitialize(
    HNPlayer* player, int32_t initType, void** display, void** surface, void** context)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::initialize, 0))
        return fn(player->userData, initType, display, surface, context);
    return 0;
}

int32_t hncb_EGLTerminate(HNPlayer* player)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::terminate, 1))
        return fn(player->userData);
    return 0;
}

int32_t hncb_EGLMakeCurrent(HNPlayer* player, void* surface, void* context)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::makeCurrent, 2))
        return fn(player->userData, surface, context);
    return 0;
}

int32_t hncb_EGLSwapBuffers(HNPlayer* player, int32_t flag)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::swapBuffers, 3))
        return fn(player->userData, flag);
    return 0;
}

int32_t hncb_EGLResetSurface(HNPlayer* player, void** surface)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::resetSurface, 4))
        return fn(player->userData, surface);
    return 0;
}

int32_t hncb_EGLLockSurface(HNPlayer* player)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::lockSurface, 9))
        return fn(player->userData);
    return 1;
}

void hncb_EGLUnlockSurface(HNPlayer* player)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::unlockSurface, 10))
        fn(player->userData);
}

void hncb_EGLGetSurfaceSize(HNPlayer* player, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    if (auto fn = eglEntry(player, &_vzHALEGL::getSurfaceSize, 5))
        fn(player->userData, width, height);
}

void hncb_EGLSetProperty(HNPlayer* player, int32_t property)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::setProperty, 6))
        fn(player->userData, property);
}

// reach-kept: host-table wrapper; no renderer here draws into an off-screen surface
int32_t hncb_EGLInitializePbuffer(
    HNPlayer* player, int32_t kind, const void* config, void** surface, void** context)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::initializePbuffer, 7))
        return fn(player->userData, kind, config, surface, context);
    return 0;
}

// reach-kept: host-table wrapper; no renderer here draws into an off-screen surface
void hncb_EGLDestroyPbuffer(HNPlayer* player, void* surface, void* context)
{
    if (auto fn = eglEntry(player, &_vzHALEGL::destroyPbuffer, 8))
        fn(player->userData, surface, context);
}

int32_t hncb_LoadData(
    HNPlayer* player, const char* name, int32_t kind, void** buffer, int32_t* length)
{
    if (player->host.file.loadData != nullptr)
        return player->host.file.loadData(player->userData, name, kind, buffer, length);
    using Fn = int32_t (*)(HNPlayer*, const char*, int32_t, void**, int32_t*);
    if (auto fn = older<Fn>(player, kHNCBLoadData))
        return fn(player, name, kind, buffer, length);
    return 0;
}

int32_t hncb_SaveData(
    HNPlayer* player, const char* name, int32_t kind, const void* buffer, int32_t length)
{
    if (player->host.file.saveData != nullptr)
        return player->host.file.saveData(player->userData, name, kind, buffer, length);
    using Fn = int32_t (*)(HNPlayer*, const char*, int32_t, const void*, int32_t);
    if (auto fn = older<Fn>(player, kHNCBSaveData))
        return fn(player, name, kind, buffer, length);
    return 0;
}

void* hncb_NetConnect(HNPlayer* player, const char* host, int32_t port, int32_t flag)
{
    if (player->host.socket.connect != nullptr)
        return player->host.socket.connect(player->userData, host, port, flag);
    using Fn = void* (*)(HNPlayer*, const char*, int32_t, int32_t);
    if (auto fn = older<Fn>(player, kHNCBNetConnect))
        return fn(player, host, port, flag);
    return nullptr;
}

int32_t hncb_NetSendData(HNPlayer* player, void* handle, const void* buffer, int32_t length)
{
    if (player->host.socket.send != nullptr)
        return player->host.socket.send(player->userData, handle, buffer, length);
    using Fn = int32_t (*)(HNPlayer*, void*, const void*, int32_t);
    if (auto fn = older<Fn>(player, kHNCBNetSendData))
        return fn(player, handle, buffer, length);
    return 0;
}

void hncb_NetDisconnect(HNPlayer* player, void* handle)
{
    if (player->host.socket.disconnect != nullptr)
        return player->host.socket.disconnect(player->userData, handle);
    using Fn = void (*)(HNPlayer*, void*);
    if (auto fn = older<Fn>(player, kHNCBNetDisconnect))
        fn(player, handle);
}

void hncb_RunBrowser(HNPlayer* player, const char* url, const char* target)
{
    if (player->host.browser.runBrowser != nullptr) {
        const _vzString urlText = utf8Descriptor(url), targetText = utf8Descriptor(target);
        const HNBrowserRequest request{&urlText, &targetText};
        return player->host.browser.runBrowser(player->userData, &request);
    }
    using Fn = void (*)(HNPlayer*, const char*, const char*);
    if (auto fn = older<Fn>(player, kHNCBRunBrowser))
        fn(player, url != nullptr ? url : "", target != nullptr ? target : "");
}

int32_t hncb_FLNoArgReturnIntVZ(HNPlayer* player, vzHALSpare hostEntry, vzHALSpare olderEntry)
{
    if (hostEntry != nullptr)
        return reinterpret_cast<int32_t (*)(void*)>(hostEntry)(player->userData);
    if (olderEntry != nullptr)
        return reinterpret_cast<int32_t (*)(HNPlayer*)>(olderEntry)(player);
    return -1;
}

void hncb_DoFSCommand(HNPlayer* player, const char* command, const char* argument)
{
    const bool utf8 = player->vm.utf8Strings != 0;
    // The older table's UTF-16 form serves UTF-8 content when the host gives it, and
    // code-page content when the 8-bit form is missing.
    using WideFn = void (*)(HNPlayer*, const char16_t*, const char16_t*);
    const auto wide = older<WideFn>(player, kHNCBDoFSCommandW);
    if (player->host.command.doFSCommand == nullptr && wide != nullptr
        && (utf8 || older<vzHALSpare>(player, kHNCBDoFSCommand) == nullptr)) {
        const auto units = [&](const char* text) {
            const auto n = static_cast<uint32_t>(std::strlen(text));
            return utf8 ? hncb_UTF8ToUCS2(player, text, n, nullptr)
                        : hncb_NativeToUCS2(player, text, n, nullptr);
        };
        char16_t* c = units(command);
        char16_t* a = units(argument);
        if (c != nullptr && a != nullptr)
            wide(player, c, a);
        if (c != nullptr)
            YLMemoryManager::free(c);
        if (a != nullptr)
            YLMemoryManager::free(a);
        return;
    }
    char* c = utf8
        ? nullptr
        : hncb_NativeToUTF8(player, command, static_cast<uint32_t>(std::strlen(command)));
    char* a = utf8
        ? nullptr
        : hncb_NativeToUTF8(player, argument, static_cast<uint32_t>(std::strlen(argument)));
    const char* commandText = c != nullptr ? c : command;
    const char* argumentText = a != nullptr ? a : argument;
    if (player->host.command.doFSCommand != nullptr) {
        const _vzString commandString = utf8Descriptor(commandText);
        const _vzString argumentString = utf8Descriptor(argumentText);
        player->host.command.doFSCommand(player->userData, &commandString, &argumentString);
    } else {
        using Fn = void (*)(HNPlayer*, const char*, const char*);
        if (auto fn = older<Fn>(player, kHNCBDoFSCommand))
            fn(player, commandText, argumentText);
    }
    if (c != nullptr)
        YLMemoryManager::free(c);
    if (a != nullptr)
        YLMemoryManager::free(a);
}

void* hncb_NetHTTPDownload(
    HNPlayer* player, const char* url, bool post, const char* postText, const char* headers)
{
    const bool sendsPost = post && postText != nullptr && postText[0] != 0;
    if (player->host.browser.httpDownload != nullptr) {
        const _vzString urlText = utf8Descriptor(url), headerText = utf8Descriptor(headers);
        const HNHTTPRequest request{&urlText, sendsPost ? postText : nullptr,
            sendsPost ? static_cast<uint32_t>(std::strlen(postText)) : 0u, &headerText};
        return player->host.browser.httpDownload(player->userData, &request);
    }
    using Fn = void* (*)(HNPlayer*, const char*, int32_t, const char*, const char*);
    if (auto fn = older<Fn>(player, kHNCBHTTPDownload))
        return fn(player, url != nullptr ? url : "", sendsPost ? 1 : 0,
            sendsPost ? postText : nullptr, headers != nullptr ? headers : "");
    return nullptr;
}

bool hncb_NetHTTPCancel(HNPlayer* player, void* handle)
{
    if (player->host.browser.cancel == nullptr)
        return false;
    player->host.browser.cancel(player->userData, handle);
    return true;
}

namespace {

// Host code-page text of the content as UTF-8 for the older entries; a heap copy the caller
// frees, or null when it cannot be made.
char* contentTextToUTF8(HNPlayer* player, const char* text)
{
    if (text == nullptr)
        text = "";
    if (player->vm.utf8Strings)
        return yl_strdup(text, player->heap);
    return hncb_NativeToUTF8(player, text, static_cast<uint32_t>(std::strlen(text)));
}

} // namespace

void hncb_SendSMS(HNPlayer* player, int32_t kind, const char* number, const char* text)
{
    using Fn = void (*)(HNPlayer*, int32_t, const char*, const char*);
    auto fn = older<Fn>(player, kHNCBSendSMS);
    if (fn == nullptr)
        return;
    char* number8 = contentTextToUTF8(player, number);
    char* text8 = contentTextToUTF8(player, text);
    if (number8 != nullptr && text8 != nullptr)
        fn(player, kind, number8, text8);
    if (number8 != nullptr)
        YLMemoryManager::free(number8);
    if (text8 != nullptr)
        YLMemoryManager::free(text8);
}

void hncb_SendVoiceCall(HNPlayer* player, const char* number)
{
    using Fn = void (*)(HNPlayer*, const char*);
    auto fn = older<Fn>(player, kHNCBSendVoiceCall);
    if (fn == nullptr)
        return;
    char* number8 = contentTextToUTF8(player, number);
    if (number8 == nullptr)
        return;
    fn(player, number8);
    YLMemoryManager::free(number8);
}

void hncb_StartVibration(HNPlayer* player, int32_t a, int32_t b)
{
    using Fn = void (*)(HNPlayer*, int32_t, int32_t);
    if (auto fn = older<Fn>(player, kHNCBStartVibration))
        fn(player, a, b);
}

void hncb_GetSMF(HNPlayer* player, const char* request, char* answer)
{
    std::memset(answer, 0, 256);
    using Fn = void (*)(HNPlayer*, const char*, char*);
    if (auto fn = older<Fn>(player, kHNCBGetSMF))
        fn(player, request, answer);
    answer[255] = 0;
}

void hncb_GetCall(
    HNPlayer* player, char* sent, uint16_t* sentCount, char* received, uint16_t* receivedCount)
{
    std::memset(sent, 0, 512);
    std::memset(received, 0, 36);
    *sentCount = *receivedCount = 0;
    using Fn = void (*)(HNPlayer*, char*, uint16_t*, char*, uint16_t*);
    if (auto fn = older<Fn>(player, kHNCBGetCall))
        fn(player, sent, sentCount, received, receivedCount);
    sent[511] = 0;
    received[35] = 0;
}

void hncb_SetVolume(HNPlayer* player, int32_t level)
{
    using Fn = void (*)(HNPlayer*, int32_t);
    if (auto fn = older<Fn>(player, kHNCBSetVolume))
        fn(player, level);
}

// reach-kept: host-table wrapper; no class of this runtime asks for the volume
int32_t hncb_GetVolume(HNPlayer* player)
{
    using Fn = int32_t (*)(HNPlayer*);
    if (auto fn = older<Fn>(player, kHNCBGetVolume))
        return fn(player);
    return 0;
}

void hncb_SoundPlayBuffer(HNPlayer* player, const void* buffer, int32_t length)
{
    if (player->host.sound.playBuffer != nullptr)
        return player->host.sound.playBuffer(player->userData, buffer, length);
    using Fn = void (*)(HNPlayer*, const void*, int32_t);
    if (auto fn = older<Fn>(player, kHNCBSoundPlayBuffer))
        fn(player, buffer, length);
}

bool hncb_GetFullScreen(HNPlayer* player, uint8_t* state, int32_t* width, int32_t* height)
{
    *state = 0;
    *width = *height = 0;
    if (player->host.canvas.getFullScreen == nullptr)
        return false;
    player->host.canvas.getFullScreen(player->userData, state, width, height);
    return true;
}

int32_t hncb_SetFullScreen(HNPlayer* player, int32_t on, int32_t width, int32_t height)
{
    if (player->host.canvas.setFullScreen == nullptr)
        return 0;
    return player->host.canvas.setFullScreen(player->userData, on, width, height);
}

int32_t hncb_EncodeImagePNG(
    HNPlayer* player, const HNImageData* image, uint8_t** buffer, uint32_t* length)
{
    if (player->host.compression.encodeImagePNG != nullptr)
        return player->host.compression.encodeImagePNG(player->userData, image, buffer, length);
    using Fn = int32_t (*)(HNPlayer*, const HNImageData*, uint8_t**, uint32_t*);
    if (auto fn = older<Fn>(player, kHNCBEncodeImagePNG))
        return fn(player, image, buffer, length);
    return 0;
}

void hncb_FontGetExtentW(
    HNPlayer* player, void* font, const char16_t* text, int32_t length, HNTextExtent* size)
{
    size->width = size->height = 0;
    using WideFn = void (*)(HNPlayer*, void*, const char16_t*, int32_t, HNTextExtent*);
    if (auto fn = older<WideFn>(player, kHNCBFontGetExtentW))
        return fn(player, font, text, length, size);
    using NarrowFn = void (*)(HNPlayer*, void*, const char*, int32_t, HNTextExtent*);
    auto narrow = older<NarrowFn>(player, kHNCBFontGetExtent);
    if (narrow == nullptr)
        return;
    uint32_t utf8Length = 0;
    char* utf8 = hncb_UCS2ToUTF8(
        player, text, length < 0 ? 0 : static_cast<uint32_t>(length), &utf8Length);
    if (utf8 == nullptr)
        return;
    narrow(player, font, utf8, static_cast<int32_t>(utf8Length), size);
    YLMemoryManager::free(utf8);
}

// reach-kept: host-table wrapper; no class of this runtime lists the device fonts
void* hncb_GetDeviceFontList(HNPlayer* player, int32_t* count)
{
    *count = 0;
    if (player->host.text.getDeviceFontList == nullptr)
        return nullptr;
    return player->host.text.getDeviceFontList(player->userData, count);
}

// reach-kept: host-table wrapper; no class of this runtime lists the device fonts
void hncb_ReleaseDeviceFontList(HNPlayer* player, void* list, int32_t count)
{
    if (player->host.text.releaseDeviceFontList != nullptr)
        player->host.text.releaseDeviceFontList(player->userData, list, count);
}

int32_t hncb_GetShaderData(HNPlayer* player, int32_t kind, const void** buffer, int32_t* length)
{
    if (player->host.shader.getShaderData != nullptr)
        return player->host.shader.getShaderData(player->userData, kind, buffer, length);
    using Fn = int32_t (*)(void*, int32_t, const void**, int32_t*);
    if (auto fn = reinterpret_cast<Fn>(player->shaderTable[4]))
        return fn(player->userData, kind, buffer, length);
    return 0;
}

void hncb_ReleaseShaderData(HNPlayer* player)
{
    if (player->host.shader.releaseShaderData != nullptr)
        return player->host.shader.releaseShaderData(player->userData);
    using Fn = void (*)(void*);
    if (auto fn = reinterpret_cast<Fn>(player->shaderTable[5]))
        fn(player->userData);
}

int32_t hncb_SoundDeviceOpen(HNPlayer* player, const void* waveInfo)
{
    if (player->host.sound.openDevice != nullptr)
        return player->host.sound.openDevice(player->userData, waveInfo);
    using Fn = int32_t (*)(HNPlayer*, const void*);
    if (auto fn = older<Fn>(player, kHNCBSoundDeviceOpen))
        return fn(player, waveInfo);
    return 0;
}

int32_t hncb_SoundDeviceClose(HNPlayer* player)
{
    if (player->host.sound.closeDevice != nullptr) {
        player->host.sound.closeDevice(player->userData);
        return 0;
    }
    if (auto fn = older<HNCBPlayerFn>(player, kHNCBSoundDeviceClose)) {
        fn(player);
        return 0;
    }
    return 1;
}

void* hncb_FontCreate(
    HNPlayer* player, const char* utf8Name, uint16_t size, uint8_t bold, uint8_t italic)
{
    _vzString name = utf8Descriptor(utf8Name);
    HNFontRecord record{&name, size, bold, italic};
    if (player->host.text.createFont != nullptr)
        return player->host.text.createFont(player->userData, &record);
    if (auto fn = older<HNCBFontCreateFn>(player, kHNCBFontCreate))
        return fn(player, &record);
    return nullptr;
}

void hncb_FontDelete(HNPlayer* player, void* font)
{
    if (player->host.text.deleteFont != nullptr)
        return player->host.text.deleteFont(player->userData, font);
    if (auto fn = older<HNCBFontDeleteFn>(player, kHNCBFontDelete))
        fn(player, font);
}

namespace {

// A host entry may convert a descriptor in place into a buffer of the runtime heap.
void releaseConverted(_vzString* s)
{
    if (s->kind != kVZStringNone && s->owned && s->data != nullptr)
        YLMemoryManager::free(const_cast<void*>(s->data));
    *s = _vzString{};
}

_vzString utf16Descriptor(const char16_t* text, int32_t length)
{
    _vzString s{};
    s.kind = kVZStringUTF16;
    s.data = text != nullptr ? text : u"";
    s.length = text != nullptr && length > 0
        ? static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length)
        : 0;
    return s;
}

} // namespace

bool hncb_FontGetTextWidthW(
    HNPlayer* player, void* font, const char16_t* text, int32_t length, int32_t* width)
{
    *width = 0;
    if (player->host.text.getTextWidth == nullptr)
        return false;
    _vzString s = utf16Descriptor(text, length);
    *width = player->host.text.getTextWidth(player->userData, font, &s);
    releaseConverted(&s);
    return true;
}

void hncb_TextOutW(HNPlayer* player, const HNTextInfoW* run, int32_t format, int32_t stride)
{
    const _vzHALText& t = player->host.text;
    if (run->target != nullptr ? t.drawTextCanvas != nullptr : t.drawText != nullptr) {
        _vzHALTextDrawInfo request{};
        request.font = run->font;
        request.text = utf16Descriptor(run->text, run->count);
        request.x = run->xmin;
        request.y = run->ymin;
        request.left = run->clip.xmin;
        request.top = run->clip.ymin;
        request.right = run->clip.xmax;
        request.bottom = run->clip.ymax;
        request.red = run->red;
        request.green = run->green;
        request.blue = run->blue;
        request.alpha = run->alpha;
        if (run->target != nullptr) {
            // The run's pixels as a canvas of the run's extent.
            HNCanvas target{};
            target.width = static_cast<uint16_t>(run->xmax > 0 ? run->xmax : 0);
            target.height = static_cast<uint16_t>(run->ymax > 0 ? run->ymax : 0);
            target.pixels = run->target;
            target.stride = static_cast<uint16_t>(stride);
            target.pixelFormat = static_cast<uint8_t>(format);
            target.logicalWidth = target.logicalHeight = 0xFFFF;
            t.drawTextCanvas(player->userData, &request, &target);
        } else {
            t.drawText(player->userData, &request);
        }
        releaseConverted(&request.text);
        return;
    }
    using OutFn = void (*)(HNPlayer*, const HNTextInfoW*, int32_t, int32_t);
    if (auto out = older<OutFn>(player, kHNCBTextOutW))
        out(player, run, format, stride);
}

int32_t hncb_InputTextSetSelection(HNPlayer* player, int32_t start, int32_t end)
{
    if (start < 0 || end < 0 || player->host.inputText.setSelection == nullptr)
        return 0;
    if (start > end)
        std::swap(start, end);
    return player->host.inputText.setSelection(player->userData, start, end);
}

int32_t hncb_Notify(HNPlayer* player, int32_t notification)
{
    if (player->host.misc.notify != nullptr)
        return player->host.misc.notify(player->userData, notification);
    if (auto fn = older<HNCBNotifyFn>(player, kHNCBNotify))
        return fn(player->userData, notification);
    return 0;
}

void hncb_DebugOut(void* context, const char* text) { hncb_DebugOutLevel(context, 0, text); }

void hncb_DebugOutLevel(void* context, int32_t level, const char* text)
{
    auto* player = static_cast<HNPlayer*>(context);
    if (player->host.misc.debugOut != nullptr)
        return player->host.misc.debugOut(
            player->userData, level, "%s", reinterpret_cast<intptr_t>(text), 0, 0, 0);
    if (auto fn = older<HNCBDebugOutFn>(player, kHNCBDebugOut))
        fn(player->userData, level, "%s", reinterpret_cast<intptr_t>(text), 0, 0, 0);
}

namespace {

int32_t hostDecodeImage(void* context, const HNImageData* image, HNDecodedImage* out)
{
    auto* player = static_cast<HNPlayer*>(context);
    if (player->host.compression.decodeImage == nullptr)
        return 0;
    return player->host.compression.decodeImage(player->userData, image, out);
}

} // namespace

bool hncb_DecodeImage(HNPlayer* player, const HNImageData* image, HNDecodedImage* out)
{
    std::memset(out, 0, sizeof(*out));
    return HNImage_decode(image, out, hostDecodeImage, player) != 0;
}

void* hncb_ImageAlloc(uintptr_t player, uint32_t bytes)
{
    return hncb_MemAlloc(reinterpret_cast<HNPlayer*>(player), bytes);
}

bool hncb_DecodeZlib(
    HNPlayer* player, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength)
{
    *outLength = yl_inflate(player->heap, in, inLength, out, *outLength);
    return *outLength != 0;
}

// ---- text conversions ----

bool hn_player_utf8_to_ucs2(
    HNPlayer* player, const char* text, uint32_t length, char16_t** out, uint32_t* count)
{
    if (*out == nullptr) {
        *out = static_cast<char16_t*>(YLMemoryManager::alloc(player->heap, (length + 1) * 2));
        if (*out == nullptr)
            return false;
    }
    // Sequences of one to three bytes; any other byte is one unit of its low seven bits.
    zjx::UtfCounts converted;
    (void)zjx::bmp_utf8_to_utf16(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), length),
        std::span<char16_t>(*out, length), converted, zjx::Utf8Lead::LowBits); // never refuses
    const uint32_t n = static_cast<uint32_t>(converted.written);
    (*out)[n] = 0;
    if (count != nullptr)
        *count = n;
    return true;
}

bool hn_player_ucs2_to_utf8(
    HNPlayer* player, const char16_t* units, uint32_t count, char** out, uint32_t* length)
{
    if (*out == nullptr) {
        *out = static_cast<char*>(YLMemoryManager::alloc(player->heap, count * 3 + 1));
        if (*out == nullptr)
            return false;
    }
    auto* d = reinterpret_cast<uint8_t*>(*out);
    // Unit by unit, surrogates three bytes each.
    const zjx::UtfCounts converted = zjx::bmp_utf16_to_utf8(
        std::span<const char16_t>(units, count), std::span<uint8_t>(d, count * 3));
    const uint32_t n = static_cast<uint32_t>(converted.written);
    d[n] = 0;
    if (length != nullptr)
        *length = n;
    return true;
}

char* hncb_UCS2ToUTF8(HNPlayer* player, const char16_t* units, uint32_t count, uint32_t* length)
{
    char* out = nullptr;
    return hn_player_ucs2_to_utf8(player, units, count, &out, length) ? out : nullptr;
}

char16_t* hncb_UTF8ToUCS2(HNPlayer* player, const char* text, uint32_t length, uint32_t* count)
{
    char16_t* out = nullptr;
    return hn_player_utf8_to_ucs2(player, text, length, &out, count) ? out : nullptr;
}

char16_t* hncb_NativeToUCS2(HNPlayer* player, const char* text, uint32_t length, uint32_t* count)
{
    auto* out = static_cast<char16_t*>(YLMemoryManager::alloc(player->heap, (length + 1) * 2));
    if (out == nullptr)
        return nullptr;
    int32_t n = static_cast<int32_t>(length);
    int32_t rc = -1;
    if (player->host.unicode.nativeToUTF16 != nullptr)
        rc = player->host.unicode.nativeToUTF16(
            player->userData, text, static_cast<int32_t>(length), out, &n);
    else if (auto fn = older<HNCBToUCS2Fn>(player, kHNCBNativeToUCS2))
        rc = fn(player, text, static_cast<int32_t>(length), out, &n);
    if (rc < 0 || n < 0 || n > static_cast<int32_t>(length))
        n = 0;
    out[n] = 0;
    if (count != nullptr)
        *count = static_cast<uint32_t>(n);
    return out;
}

char* hncb_UCS2ToNative(HNPlayer* player, const char16_t* units, uint32_t count, uint32_t* length)
{
    const uint32_t room = count * 2;
    auto* out = static_cast<char*>(YLMemoryManager::alloc(player->heap, room + 1));
    if (out == nullptr)
        return nullptr;
    int32_t n = static_cast<int32_t>(room);
    int32_t rc = -1;
    if (player->host.unicode.UTF16ToNative != nullptr)
        rc = player->host.unicode.UTF16ToNative(
            player->userData, units, static_cast<int32_t>(count), out, &n);
    else if (auto fn = older<HNCBFromUCS2Fn>(player, kHNCBUCS2ToNative))
        rc = fn(player, units, static_cast<int32_t>(count), out, &n);
    if (rc < 0 || n < 0 || n > static_cast<int32_t>(room))
        n = 0;
    out[n] = 0;
    if (length != nullptr)
        *length = static_cast<uint32_t>(n);
    return out;
}

char* hncb_UTF8ToNative(HNPlayer* player, const char* text, uint32_t length)
{
    char16_t* units = hncb_UTF8ToUCS2(player, text, length, nullptr);
    if (units == nullptr)
        return nullptr;
    char* out = hncb_UCS2ToNative(player, units, yl_strlen_wc(units), nullptr);
    YLMemoryManager::free(units);
    return out;
}

char* hncb_NativeToUTF8(HNPlayer* player, const char* text, uint32_t length)
{
    uint32_t count = 0;
    char16_t* units = hncb_NativeToUCS2(player, text, length, &count);
    if (units == nullptr)
        return nullptr;
    char* out = hncb_UCS2ToUTF8(player, units, count, nullptr);
    YLMemoryManager::free(units);
    return out;
}
