// The host contract of the animation runtime: the host abstraction table `_vzHAL` that the
// embedding host fills, the older per-player table `HNCallBacks`, the canvas record, and the
// engine callbacks (`hncb_`) through which every device service is reached, plus the text
// conversions between UTF-16, UTF-8 and the host code page that those callbacks perform.
#pragma once

#include <cstdint>

#include "HNImage.h"  // HNImageData, HNDecodedImage: image decode request and result
#include "HNRaster.h" // HNCanvas, the host drawing target
#include "YLGeometry.h"
#include "vzExport.h"

struct HNPlayer;

// C-API string descriptor: kind 0 none, 1 host code page, 2 UTF-8, 3 UTF-16.
struct _vzString {
    uint8_t kind;
    uint8_t owned;
    uint16_t length;
    const void* data;
};
enum : uint8_t { kVZStringNone = 0, kVZStringNative = 1, kVZStringUTF8 = 2, kVZStringUTF16 = 3 };
// `_YLStringEnc`: encodings asked of the file and network callbacks.
enum : int32_t { kYLEncNative = 1, kYLEncUTF8 = 2, kYLEncContent = 3 };

struct HNDate {
    uint16_t year;
    uint8_t month, day, weekDay, hour, minute, second;
    uint16_t millisecond;
};

// Font request of the text sub-table's createFont (`_vzHALTextFontInfo`): family name, size
// in pixels, bold and italic flags.
struct HNFontRecord {
    const _vzString* name;
    uint16_t size;
    uint8_t bold;
    uint8_t italic;
};
using _vzHALTextFontInfo = HNFontRecord;

// Text draw request of the text sub-table: the host font, the text, the pen (x, and y at the
// top of the line), the clip rectangle left, top, right, bottom and the colour. The host may
// convert the text descriptor in place (it then owns a runtime-heap buffer the caller frees).
struct _vzHALTextDrawInfo {
    void* font;
    _vzString text;
    int32_t x;
    int32_t y;
    int32_t left, top, right, bottom;
    uint8_t red, green, blue, alpha;
};

// Device sound record of the player, sent with playSound (fields filled by the sound element).
struct HNSoundInfo {
    int32_t identifier; // the sound's character id, -1 when there is none
    uint32_t type;
    const uint8_t* data;
    uint32_t length;
    uint8_t hostParameter;
    uint16_t loopCount;
    uint16_t sampleRate;
    uint8_t bytesPerSample;
    uint8_t stereo;
    uint32_t sampleCount;
};
struct HNSoundEvent {
    uint32_t dataWords[3]; // type, the data's handle (vzHAL_soundEventData), length
    uint16_t repeat;
    uint8_t play;
    uint16_t format;       // sample rate
    uint8_t formatData[2]; // bytes per sample, stereo
    uint32_t sampleCount;
};

typedef void (*vzHALSpare)(void);

struct _vzHALTime {
    uint32_t (*getTime)(void* user);
    void (*setTimer)(void* user, uint32_t milliseconds);
    void (*killTimer)(void* user);
    void (*getDate)(void* user, HNDate* date);
    vzHALSpare spare[2];
};
struct _vzHALMemory {
    void* (*allocate)(void* user, uint32_t size);
    void (*free)(void* user, void* block);
    vzHALSpare spare[2];
};
struct _vzHALFile {
    void* (*open)(void* user, const _vzString* name, int32_t mode);
    int32_t (*getSize)(void* user, void* handle);
    int32_t (*seek)(void* user, void* handle, int32_t origin, int32_t offset);
    int32_t (*read)(void* user, void* handle, void* buffer, int32_t length);
    int32_t (*write)(void* user, void* handle, const void* buffer, int32_t length);
    void (*close)(void* user, void* handle);
    int32_t (*loadData)(void* user, const char* name, int32_t kind, void** buffer, int32_t* length);
    int32_t (*saveData)(
        void* user, const char* name, int32_t kind, const void* buffer, int32_t length);
    vzHALSpare getFile, releaseFile;
};
struct _vzHALCanvas {
    void (*get)(void* user, HNCanvas* canvas);
    void (*refresh)(void* user, const YLRect* rectangle);
    // Offered the frame's clip in pixels before the background is painted; non-zero when the
    // host filled it itself.
    int32_t (*drawBackground)(void* user, const YLRect* rectangle);
    void (*getFullScreen)(void* user, uint8_t* state, int32_t* width, int32_t* height);
    int32_t (*setFullScreen)(void* user, int32_t on, int32_t width, int32_t height);
    vzHALSpare lock, unlock;
};
// EGL entries: display, surface and context are opaque host handles.
// Initialise, terminate, make-current, swap and reset-surface answer non-zero on success.
struct _vzHALEGL {
    int32_t (*initialize)(
        void* user, int32_t initType, void** display, void** surface, void** context);
    int32_t (*terminate)(void* user);
    int32_t (*makeCurrent)(void* user, void* surface, void* context);
    int32_t (*swapBuffers)(void* user, int32_t flag);
    int32_t (*resetSurface)(void* user, void** surface);
    void (*getSurfaceSize)(void* user, int32_t* width, int32_t* height);
    void (*setProperty)(void* user, int32_t property);
    int32_t (*initializePbuffer)(
        void* user, int32_t kind, const void* config, void** surface, void** context);
    void (*destroyPbuffer)(void* user, void* surface, void* context);
    // Non-zero allows drawing a frame; unlock follows the frame.
    int32_t (*lockSurface)(void* user);
    void (*unlockSurface)(void* user);
};
struct _vzHALText {
    void* (*createFont)(void* user, const HNFontRecord* font);
    void (*deleteFont)(void* user, void* font);
    // Ascent and descent of the font in whole pixels (both positive).
    void (*getFontMetrics)(void* user, void* font, int32_t* ascent, int32_t* descent);
    // Width of the text in pixels, 0 when it cannot be converted (the text may be converted in
    // place, as for the draw request).
    int32_t (*getTextWidth)(void* user, void* font, _vzString* text);
    // Draws into the host's current canvas, or into the given one.
    void (*drawText)(void* user, _vzHALTextDrawInfo* request);
    void (*drawTextCanvas)(void* user, _vzHALTextDrawInfo* request, const HNCanvas* canvas);
    void* (*getDeviceFontList)(void* user, int32_t* count);
    void (*releaseDeviceFontList)(void* user, void* list, int32_t count);
};
struct _vzHALInputText {
    vzHALSpare begin, end;
    // Non-zero when the host's editor took the selection.
    int32_t (*setSelection)(void* user, int32_t start, int32_t end);
};
struct _vzHALUnicode {
    int32_t (*nativeToUTF16)(
        void* user, const char* text, int32_t length, char16_t* out, int32_t* outLength);
    int32_t (*UTF16ToNative)(
        void* user, const char16_t* text, int32_t length, char* out, int32_t* outLength);
};
struct _vzHALCompression {
    vzHALSpare decodeZlib;
    int32_t (*decodeImage)(void* user, const HNImageData* image, HNDecodedImage* out);
    int32_t (*encodeImagePNG)(
        void* user, const HNImageData* image, uint8_t** buffer, uint32_t* length);
};
struct _vzHALSound {
    vzHALSpare createDecoder, destroyDecoder, setupDecoder, decodeSound;
    int32_t (*openDevice)(void* user, const void* waveInfo);
    void (*closeDevice)(void* user);
    void (*playBuffer)(void* user, const void* buffer, int32_t length);
    void (*playSound)(void* user, int32_t identifier, const HNSoundEvent* event);
    void (*stopSound)(void* user, int32_t identifier, int32_t audioType);
};
struct _vzHALSocket {
    void* (*connect)(void* user, const char* host, int32_t port, int32_t flag);
    void (*disconnect)(void* user, void* handle);
    int32_t (*send)(void* user, void* handle, const void* buffer, int32_t length);
};
struct _vzHALCommand {
    void (*doFSCommand)(void* user, const _vzString* command, const _vzString* argument);
    vzHALSpare doHNCommand;
};
struct _vzHALFSCommand2 {
    vzHALSpare entries[28];
};
struct _vzHALMisc {
    int32_t (*notify)(void* user, int32_t notification);
    void (*debugOut)(void* user, int32_t level, const char* format, intptr_t a, intptr_t b,
        intptr_t c, intptr_t d);
    vzHALSpare capabilities, screen;
};
struct _vzHALShader {
    vzHALSpare spare[4];
    int32_t (*getShaderData)(void* user, int32_t kind, const void** buffer, int32_t* length);
    void (*releaseShaderData)(void* user);
};
// Records of the browser and HTTP entries; a missing text is an empty string.
struct HNBrowserRequest {
    const _vzString* url;
    const _vzString* target;
};
struct HNHTTPRequest {
    const _vzString* url;
    const void* postData; // null with length 0 for a GET
    uint32_t postLength;
    const _vzString* headers;
};
struct _vzHALBrowser {
    void (*runBrowser)(void* user, const HNBrowserRequest* request);
    void* (*httpDownload)(void* user, const HNHTTPRequest* request);
    void (*cancel)(void* user, void* handle);
};
// The page's script evaluation: (user data, script text, flag 1 for the start-up script and
// callback registrations) -> the host's answer.
struct _vzHALExternal {
    int32_t (*evaluate)(void* user, const _vzString* script, int32_t flag);
};
struct _vzHALSpareTable {
    vzHALSpare entries[7];
};

struct _vzHAL {
    uint16_t version;
    uint16_t size;
    const _vzHALTime* time;
    const _vzHALMemory* memory;
    const _vzHALFile* file;
    const _vzHALCanvas* canvas;
    const _vzHALEGL* egl;
    const _vzHALText* text;
    const _vzHALInputText* inputText;
    const _vzHALUnicode* unicode;
    const _vzHALCompression* compression;
    const _vzHALSound* sound;
    const _vzHALSocket* socket;
    const _vzHALCommand* command;
    const _vzHALFSCommand2* fsCommand2;
    const _vzHALMisc* misc;
    const _vzHALShader* shader;
    const _vzHALBrowser* browser;
    const _vzHALExternal* external;
    const _vzHALSpareTable* spare;
};

// The player's copy of every sub-table (entries of a null sub-table stay as they were).
struct HNHostEntries {
    _vzHALTime time;
    _vzHALMemory memory;
    _vzHALFile file;
    _vzHALCanvas canvas;
    _vzHALEGL egl;
    _vzHALText text;
    _vzHALInputText inputText;
    _vzHALUnicode unicode;
    _vzHALCompression compression;
    _vzHALSound sound;
    _vzHALSocket socket;
    _vzHALCommand command;
    _vzHALFSCommand2 fsCommand2;
    _vzHALMisc misc;
    _vzHALShader shader;
    _vzHALBrowser browser;
    _vzHALExternal external;
    _vzHALSpareTable spare;
};

// `HNCallBacks`, the older table: 60 entries, entry i at position i. Entries 0 and 1 and 37
// and 52 receive the user data, entry 2 nothing, all others the player first.
constexpr int kHNCallBackCount = 60;
struct HNCallBacks {
    vzHALSpare entries[kHNCallBackCount];
};
enum HNCallBackEntry : int {
    kHNCBAlloc = 0,
    kHNCBFree = 1,
    kHNCBTickCount = 2,
    kHNCBCanvasGet = 3,
    kHNCBCanvasRefresh = 4,
    kHNCBFileOpen = 5,
    kHNCBFileGetSize = 6,
    kHNCBFileSeek = 7,
    kHNCBFileRead = 8,
    kHNCBFileWrite = 9,
    kHNCBFileClose = 10,
    kHNCBTimerSet = 11,
    kHNCBTimerKill = 12,
    kHNCBLoadData = 13,
    kHNCBSaveData = 14,
    kHNCBHTTPDownload = 15,
    kHNCBNetConnect = 16,
    kHNCBNetSendData = 17,
    kHNCBNetDisconnect = 18,
    kHNCBSendSMS = 27,
    kHNCBSendVoiceCall = 28,
    kHNCBRunBrowser = 29,
    kHNCBDoFSCommand = 33,
    kHNCBDoFSCommandW = 34,
    kHNCBDoHNCommand = 35,
    kHNCBDoHNCommandW = 36,
    kHNCBPlaySound = 19,
    kHNCBStopSound = 20,
    kHNCBSetVolume = 21,
    kHNCBGetVolume = 22,
    kHNCBStartVibration = 23,
    kHNCBStopVibration = 24,
    kHNCBGetSMF = 31,
    kHNCBGetCall = 32,
    kHNCBEncodeImagePNG = 40,
    kHNCBFontGetExtent = 43,
    kHNCBFontGetExtentW = 44,
    kHNCBFontCreate = 41,
    kHNCBFontDelete = 42,
    kHNCBTextOutW = 46,
    kHNCBTextBeginInput = 47,
    kHNCBTextBeginInputW = 48,
    kHNCBTextEndInput = 49,
    kHNCBNativeToUCS2 = 50,
    kHNCBUCS2ToNative = 51,
    kHNCBNotify = 52,
    kHNCBDebugOut = 37,
    kHNCBSoundDeviceOpen = 57,
    kHNCBSoundDeviceClose = 58,
    kHNCBSoundPlayBuffer = 59,
};
// Signatures of the older entries the engine calls.
typedef void* (*HNCBAllocFn)(void* user, uint32_t size);
typedef void (*HNCBFreeFn)(void* user, void* block);
typedef uint32_t (*HNCBTickFn)(void);
typedef void (*HNCBCanvasGetFn)(HNPlayer* player, HNCanvas* canvas);
typedef void (*HNCBCanvasRefreshFn)(HNPlayer* player, const YLRect* rectangle);
typedef void* (*HNCBFileOpenFn)(HNPlayer* player, const char* name, int32_t mode, int32_t encoding);
typedef int32_t (*HNCBFileGetSizeFn)(HNPlayer* player, void* handle);
typedef int32_t (*HNCBFileSeekFn)(HNPlayer* player, void* handle, int32_t origin, int32_t offset);
typedef int32_t (*HNCBFileReadFn)(HNPlayer* player, void* handle, void* buffer, int32_t length);
typedef void (*HNCBFileCloseFn)(HNPlayer* player, void* handle);
typedef void (*HNCBTimerSetFn)(HNPlayer* player, int32_t id, uint32_t milliseconds);
typedef void (*HNCBTimerKillFn)(HNPlayer* player, int32_t id);
typedef void (*HNCBPlaySoundFn)(HNPlayer* player, const HNSoundInfo* sound);
typedef void (*HNCBStopSoundFn)(HNPlayer* player, int32_t identifier, int32_t audioType);
typedef void (*HNCBPlayerFn)(HNPlayer* player);
typedef void* (*HNCBFontCreateFn)(HNPlayer* player, const HNFontRecord* font);
typedef void (*HNCBFontDeleteFn)(HNPlayer* player, void* font);
typedef int32_t (*HNCBToUCS2Fn)(
    HNPlayer* player, const char* text, int32_t length, char16_t* out, int32_t* outLength);
typedef int32_t (*HNCBFromUCS2Fn)(
    HNPlayer* player, const char16_t* text, int32_t length, char* out, int32_t* outLength);
typedef int32_t (*HNCBNotifyFn)(void* user, int32_t notification);
typedef void (*HNCBDebugOutFn)(
    void* user, int32_t level, const char* format, intptr_t a, intptr_t b, intptr_t c, intptr_t d);

// Notifications sent through `hncb_Notify`.
// kHNNotifyBitmapNoMemory asks whether the player may go on after running out of memory while
// decoding a bitmap (answer 0: go on without its pixels).
enum _TelvaneNotify : int32_t {
    kHNNotifyVersionOrTag = 6,
    kHNNotifyAborted = 4,
    kHNNotifyBitmapNoMemory = 5,
    kHNNotifyOpened = 8
};

VZ_API int32_t vzCore_getHALVersion();
VZ_API void vzCore_setHAL(HNPlayer* player, const _vzHAL* table);

void* hncb_MemAlloc(void* player, uint32_t size);
void hncb_MemFree(void* player, void* block);
uint32_t hncb_GetTickCount(HNPlayer* player);
void hncb_TimerSet(HNPlayer* player, int32_t id, uint32_t milliseconds);
void hncb_TimerKill(HNPlayer* player, int32_t id);
void hncb_GetDate(HNPlayer* player, HNDate* date);
void hncb_CanvasGet(HNPlayer* player, HNCanvas* canvas);
void hncb_CanvasRefresh(HNPlayer* player, const YLRect* rectangle);
// Non-zero when the host painted the background of the pixel rectangle (0 without the entry).
[[nodiscard]] int32_t hncb_CanvasDrawBackground(HNPlayer* player, const YLRect* rectangle);
// The host's canvas lock before a software frame: non-zero (also without a lock entry) to draw;
// the unlock follows the frame.
[[nodiscard]] int32_t hncb_CanvasLock(HNPlayer* player);
void hncb_CanvasUnlock(HNPlayer* player);
void* hncb_FileOpen(HNPlayer* player, const char* name, int32_t mode, int32_t encoding);
int32_t hncb_FileGetSize(HNPlayer* player, void* handle);
[[nodiscard]] int32_t hncb_FileSeek(HNPlayer* player, void* handle, int32_t origin, int32_t offset);
[[nodiscard]] int32_t hncb_FileRead(HNPlayer* player, void* handle, void* buffer, int32_t length);
[[nodiscard]] int32_t hncb_FileWrite(
    HNPlayer* player, void* handle, const void* buffer, int32_t length);
void hncb_FileClose(HNPlayer* player, void* handle);
// The whole file (name in UTF-8) in a buffer from the host allocator (hncb_MemAlloc), its size
// in *length; null and 0 when it cannot be opened or read, or is empty.
void* hncb_FileReadAll(HNPlayer* player, const char* name, int32_t* length);
[[nodiscard]] int32_t hncb_LoadData(
    HNPlayer* player, const char* name, int32_t kind, void** buffer, int32_t* length);
[[nodiscard]] int32_t hncb_SaveData(
    HNPlayer* player, const char* name, int32_t kind, const void* buffer, int32_t length);
void* hncb_NetConnect(HNPlayer* player, const char* host, int32_t port, int32_t flag);
[[nodiscard]] int32_t hncb_NetSendData(
    HNPlayer* player, void* handle, const void* buffer, int32_t length);
void hncb_NetDisconnect(HNPlayer* player, void* handle);
// Browser and HTTP requests (UTF-8 texts; null is the empty text). Post data go out only with
// the post flag set and a non-empty text.
void hncb_RunBrowser(HNPlayer* player, const char* url, const char* target);
// An fscommand the runtime does not handle itself, to the host (texts in the content's
// encoding; the host receives UTF-8).
void hncb_DoFSCommand(HNPlayer* player, const char* command, const char* argument);
// A host descriptor's text in the content's encoding (UTF-8 from version 6, else the host code
// page) on the runtime heap; null for none or when it cannot be converted.
char* hncb_DescriptorToContent(HNPlayer* player, const _vzString* s);
// The runtime-extension command: "RunYHFViewer" reopens the argument's path with the next step;
// any other command goes to the host, whose non-empty answer (content encoding, runtime heap)
// lands in *answer; without an answer *answer is left alone.
void hncb_DoHNCommand(HNPlayer* player, const char* command, const char* argument, char** answer);
// FSCommand2 Get (out given, vars 0), Set (no out), GetVars (out, vars 1) and SetVars: the host
// entry's answer as 1 or 0, or the older entry's answer; -1 when there is no entry or memory
// runs out. A string answer becomes a new runtime string in *out.
[[nodiscard]] int32_t hncb_FLGetSet(HNPlayer* player, int32_t count, struct YLString* const* args,
    struct YLString** out, int32_t vars);
[[nodiscard]] int32_t hncb_FLSend(HNPlayer* player, int32_t count, struct YLString* const* args);
// Soft-key labels; a null label reaches the host entry as an empty text, the older ones as null.
[[nodiscard]] int32_t hncb_FLSetSoftKeys(
    HNPlayer* player, int32_t count, struct YLString* const* args);
// A text answer of the host stored into the named variable of the pool: 0 when stored, -1
// otherwise (the older entry's own answer when only it exists).
[[nodiscard]] int32_t hncb_FLReturnStringToVarVZ(HNPlayer* player, vzHALSpare hostEntry,
    vzHALSpare olderEntry, struct HNVariablePool* target, const char* name);
// An FSCommand2 query without arguments: the host entry (user data), else the older one
// (player); -1 when neither exists.
[[nodiscard]] int32_t hncb_FLNoArgReturnIntVZ(
    HNPlayer* player, vzHALSpare hostEntry, vzHALSpare olderEntry);
void* hncb_NetHTTPDownload(
    HNPlayer* player, const char* url, bool post, const char* postText, const char* headers);
// Cancels a host HTTP download through the host's cancel entry; false when the host has none.
[[nodiscard]] bool hncb_NetHTTPCancel(HNPlayer* player, void* handle);
// Messages and calls through the older table; number and text are in the content's encoding
// and reach the host as UTF-8.
void hncb_SendSMS(HNPlayer* player, int32_t kind, const char* number, const char* text);
void hncb_SendVoiceCall(HNPlayer* player, const char* number);
void hncb_PlaySound(HNPlayer* player, const HNSoundInfo* sound);
// The data of a sound event handed to the host's play entry, while that entry runs (nothing
// after it returns or for another record).
const uint8_t* vzHAL_soundEventData(const HNSoundEvent* event);
void hncb_StopSound(HNPlayer* player, int32_t identifier, int32_t audioType);
void hncb_StopVibration(HNPlayer* player);
void hncb_StartVibration(HNPlayer* player, int32_t a, int32_t b);
// The phone's stored-message query: the request text, the answer written into `answer` (256
// bytes, cleared first) as name=value pairs joined by "&"; nothing without the entry.
void hncb_GetSMF(HNPlayer* player, const char* request, char* answer);
// The last calls: the sent number into `sent` (512 bytes) with its count, the received number
// into `received` (36 bytes) with its count; all left cleared without the entry.
void hncb_GetCall(
    HNPlayer* player, char* sent, uint16_t* sentCount, char* received, uint16_t* receivedCount);
void hncb_SetVolume(HNPlayer* player, int32_t level);
int32_t hncb_GetVolume(HNPlayer* player);
void hncb_SoundPlayBuffer(HNPlayer* player, const void* buffer, int32_t length);
// Full-screen state of the host canvas; answers false (state 0, size 0) when the host has none.
[[nodiscard]] bool hncb_GetFullScreen(
    HNPlayer* player, uint8_t* state, int32_t* width, int32_t* height);
[[nodiscard]] int32_t hncb_SetFullScreen(
    HNPlayer* player, int32_t on, int32_t width, int32_t height);
// A PNG of the image in a host buffer; nonzero on success.
[[nodiscard]] int32_t hncb_EncodeImagePNG(
    HNPlayer* player, const HNImageData* image, uint8_t** buffer, uint32_t* length);
// The pixel size of UTF-16 text in a host font (0 x 0 when the host cannot tell).
struct HNTextExtent {
    int32_t width;
    int32_t height;
};
void hncb_FontGetExtentW(
    HNPlayer* player, void* font, const char16_t* text, int32_t length, HNTextExtent* size);
void* hncb_GetDeviceFontList(HNPlayer* player, int32_t* count);
void hncb_ReleaseDeviceFontList(HNPlayer* player, void* list, int32_t count);
// The renderer's built-in shader sets, from the host abstraction or the player's shader table.
[[nodiscard]] int32_t hncb_GetShaderData(
    HNPlayer* player, int32_t kind, const void** buffer, int32_t* length);
void hncb_ReleaseShaderData(HNPlayer* player);
// The OpenGL surface entries: the host abstraction's, else the player's own EGL table (its
// entries 2-10 in the same order); without either, failure and zero sizes.
// True when the host can bring up EGL (its table's entry, or the player's EGL table's).
bool hncb_HasEGL(const HNPlayer* player);
[[nodiscard]] int32_t hncb_EGLInitialize(
    HNPlayer* player, int32_t initType, void** display, void** surface, void** context);
// 0 when the host has no such entry.
[[nodiscard]] int32_t hncb_EGLTerminate(HNPlayer* player);
[[nodiscard]] int32_t hncb_EGLMakeCurrent(HNPlayer* player, void* surface, void* context);
[[nodiscard]] int32_t hncb_EGLSwapBuffers(HNPlayer* player, int32_t flag);
[[nodiscard]] int32_t hncb_EGLResetSurface(HNPlayer* player, void** surface);
// The host's surface lock before a GL frame: non-zero (also without a lock entry) to draw.
[[nodiscard]] int32_t hncb_EGLLockSurface(HNPlayer* player);
void hncb_EGLUnlockSurface(HNPlayer* player);
void hncb_EGLGetSurfaceSize(HNPlayer* player, int32_t* width, int32_t* height);
void hncb_EGLSetProperty(HNPlayer* player, int32_t property);
[[nodiscard]] int32_t hncb_EGLInitializePbuffer(
    HNPlayer* player, int32_t kind, const void* config, void** surface, void** context);
void hncb_EGLDestroyPbuffer(HNPlayer* player, void* surface, void* context);
[[nodiscard]] int32_t hncb_SoundDeviceOpen(HNPlayer* player, const void* waveInfo);
[[nodiscard]] int32_t hncb_SoundDeviceClose(HNPlayer* player);
void* hncb_FontCreate(
    HNPlayer* player, const char* utf8Name, uint16_t size, uint8_t bold, uint8_t italic);
void hncb_FontDelete(HNPlayer* player, void* font);
// The pixel width of UTF-16 text in the host font through the host's string-width entry;
// false (width 0) when the host has none.
[[nodiscard]] bool hncb_FontGetTextWidthW(
    HNPlayer* player, void* font, const char16_t* text, int32_t length, int32_t* width);
// One run of device-font text as the host draws it: the host font, the UTF-16 characters, the
// run's rectangle and the clip rectangle (device pixels), the colour and, off screen, the
// target pixel buffer (flags then hold kHNTextInfo32 for a 32-bit buffer).
struct HNTextInfoW {
    void* font;
    const char16_t* text;
    int32_t xmin, ymin, xmax, ymax;
    YLRect clip;
    uint16_t count;
    uint8_t red, green, blue, alpha;
    uint32_t flags;
    void* target;
};
enum : uint32_t { kHNTextInfo32 = 32 };
// The run drawn by the host at its top-left corner: the text sub-table's draw entries (the
// screen canvas, or the run's target pixels as a canvas of the run's extent), else the UTF-16
// text-out entry of the older callback table (the player, the run, and for an off-screen
// target its pixel format, 1 for R5G6B5, 12 for 32-bit RGBA and 20 for 8-bit coverage, and row
// stride in bytes); nothing when the host has neither.
void hncb_TextOutW(
    HNPlayer* player, const HNTextInfoW* run, int32_t format = 0, int32_t stride = 0);
// The host editor's answer (non-zero: taken); 0 without the entry or with a negative value.
int32_t hncb_InputTextSetSelection(HNPlayer* player, int32_t start, int32_t end);
int32_t hncb_Notify(HNPlayer* player, int32_t notification);
void hncb_DebugOut(void* player, const char* text);
// The same at a debug level of the host's (32 for the objects left at shut-down).
void hncb_DebugOutLevel(void* player, int32_t level, const char* text);
// Decodes JPEG, GIF and BMP with the runtime's own decoders and anything else through the
// host's image entry (false without one); the result is preset as HNImage_decode does.
[[nodiscard]] bool hncb_DecodeImage(
    HNPlayer* player, const HNImageData* image, HNDecodedImage* out);
// The request allocator over the host's memory: allocator data is the player.
void* hncb_ImageAlloc(uintptr_t player, uint32_t bytes);
// Inflates a zlib stream (state on the player's heap) into exactly *outLength bytes: true and
// that length when the stream ended there, else false and *outLength 0.
[[nodiscard]] bool hncb_DecodeZlib(
    HNPlayer* player, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);

// Text conversions. A null *out makes the function allocate on the player's heap; the output
// is always terminated.
[[nodiscard]] bool hn_player_utf8_to_ucs2(
    HNPlayer* player, const char* text, uint32_t length, char16_t** out, uint32_t* count);
[[nodiscard]] bool hn_player_ucs2_to_utf8(
    HNPlayer* player, const char16_t* units, uint32_t count, char** out, uint32_t* length);
char* hncb_UCS2ToUTF8(HNPlayer* player, const char16_t* units, uint32_t count, uint32_t* length);
char16_t* hncb_UTF8ToUCS2(HNPlayer* player, const char* text, uint32_t length, uint32_t* count);
char16_t* hncb_NativeToUCS2(HNPlayer* player, const char* text, uint32_t length, uint32_t* count);
char* hncb_UCS2ToNative(HNPlayer* player, const char16_t* units, uint32_t count, uint32_t* length);
char* hncb_UTF8ToNative(HNPlayer* player, const char* text, uint32_t length);
char* hncb_NativeToUTF8(HNPlayer* player, const char* text, uint32_t length);
