// The binding's host abstraction table and its small sub-tables: time and date from the C
// library, memory from malloc, FSCommands and runtime-extension commands through the Java
// host object, runtime notifications and debug text to the log, and code-page conversion
// through Java; the canvas (VzHalCanvas.cpp), file (VzHalFile.cpp), socket (VzHalSocket.cpp)
// sound (VzHalSound.cpp), input-text (VzHalInputText.cpp), EGL (VzHalEGL.cpp), text
// (VzHalText.cpp: device fonts drawn by the 2D drawing classes, not Java) and compression
// (VzHalCompression.cpp) sub-tables.
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HNPlayer.h"
#include "VzHalCanvas.h"
#include "VzHalCompression.h"
#include "VzHalEGL.h"
#include "VzHalFile.h"
#include "VzHalInputText.h"
#include "VzHalSocket.h"
#include "VzHalSound.h"
#include "VzHalText.h"
#include "VzHost.h"
#include "vzScriptAPI.h"

namespace {

// Fills the table of callbacks through which the runtime reaches the platform, and implements the
// smaller callbacks itself. The Java-bound ones take the opaque user pointer back to the host data
// with hostOf, look up a JNIEnv on each call, and do nothing useful if that or the Java method id
// is missing. Commands and the timer leave a Java exception pending, while code-page conversion
// clears it and reports failure by its result. The sub-tables at the end tie these functions and
// those of the sibling sources to fixed slots, and gvzHAL gathers the sub-tables.
_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

// ---- time ----

uint32_t vzHalGetTime(void*)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Widened to 64 bits before multiplying, then cut to the low 32 bits, so the value wraps about
    // every 49.7 days: 1,700,000,000 s becomes 3,487,918,080. Only differences taken in unsigned
    // 32-bit arithmetic survive a wrap. The source is the wall clock, so a clock change shows up
    // as a jump.
    return static_cast<uint32_t>(
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u);
}

// Hands the interval to the Java host object, which does the timing; no native timer is created.
void vzHalSetTimer(void* user, uint32_t milliseconds)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidSetProcessInterval) == nullptr)
        return;
    env->CallVoidMethod(
        host->thiz, vzMethod(kMidSetProcessInterval), static_cast<jint>(milliseconds));
    (void)env->ExceptionCheck(); // left pending for the native's caller
}

// Does nothing, and Java is not told: an interval passed on by vzHalSetTimer is not withdrawn
// here.
void vzHalKillTimer(void*) { }

void vzHalGetDate(void*, HNDate* date)
{
    if (date == nullptr)
        return;
    const time_t now = time(nullptr);
    tm local{};
    // The reentrant form fills the caller's own struct, so threads share no static buffer. The
    // result is in the device's time zone.
    localtime_r(&now, &local);
    // The C library counts years from 1900 and months from 0: March 2024 arrives as 124 and 2 and
    // is stored as 2024 and 3. Weekdays stay as they come, with 0 for Sunday.
    date->year = static_cast<uint16_t>(local.tm_year + 1900);
    date->month = static_cast<uint8_t>(local.tm_mon + 1);
    date->day = static_cast<uint8_t>(local.tm_mday);
    date->weekDay = static_cast<uint8_t>(local.tm_wday);
    date->hour = static_cast<uint8_t>(local.tm_hour);
    date->minute = static_cast<uint8_t>(local.tm_min);
    date->second = static_cast<uint8_t>(local.tm_sec);
    // time() has whole seconds only, so there is no fraction to report.
    date->millisecond = 0;
}

// ---- memory ----

void* vzHalMemoryAlloc(void*, uint32_t size) { return std::malloc(size); }
// Takes blocks from vzHalMemoryAlloc, or null, which free ignores.
void vzHalMemoryFree(void*, void* block) { std::free(block); }

// ---- commands ----

void vzHalDoFSCommand(void* user, const _vzString* command, const _vzString* argument)
{
    const std::optional<std::string> c = vzDescriptorText(command);
    const std::optional<std::string> a = vzDescriptorText(argument);
    // TouchEvent is handled natively and never reaches Java, even when its argument is neither NO
    // nor OFF; it then has no effect. A command without text compares unequal here and is dropped
    // by the else branch's test.
    if (c == "TouchEvent") {
        if (a == "NO")
            doTouchUnlock();
        else if (a == "OFF")
            doTouchLock();
    } else if (c.has_value()) {
        _vzHostData* host = hostOf(user);
        JNIEnv* env = vzEnvFor(host);
        if (env != nullptr && vzMethod(kMidSendMessage) != nullptr) {
            jstring jc = vzNewJavaString(env, c->c_str());
            // The second string is made only if the first succeeded, since a failed JNI allocation
            // may leave an exception pending. A missing argument goes to Java as empty text.
            jstring ja = jc != nullptr ? vzNewJavaString(env, a.value_or("").c_str()) : nullptr;
            if (jc != nullptr && ja != nullptr) {
                env->CallVoidMethod(host->thiz, vzMethod(kMidSendMessage), jc, ja);
                (void)env->ExceptionCheck(); // left pending for the native's caller
            }
            // Local references are deleted at once because they would otherwise pile up until the
            // enclosing native call returns. JNI allows this even with an exception pending.
            if (ja != nullptr)
                env->DeleteLocalRef(ja);
            if (jc != nullptr)
                env->DeleteLocalRef(jc);
        }
    }
}

// Asks Java for an answer and stores it in the runtime's string. The result is 0 unless an answer
// came back and vzCore_setUTF8String reported success. Unlike vzHalDoFSCommand, a command without
// text is still sent, as an empty string.
int32_t vzHalDoHNCommand(
    void* user, const _vzString* command, const _vzString* argument, _vzString* answer)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidSendMessageGetResult) == nullptr)
        return 0;
    jstring jc = vzNewJavaString(env, vzDescriptorText(command).value_or("").c_str());
    jstring ja = jc != nullptr
        ? vzNewJavaString(env, vzDescriptorText(argument).value_or("").c_str())
        : nullptr;
    int32_t ok = 0;
    if (jc != nullptr && ja != nullptr) {
        auto result = static_cast<jstring>(
            env->CallObjectMethod(host->thiz, vzMethod(kMidSendMessageGetResult), jc, ja));
        // After a throw the returned reference means nothing, and reading its characters with an
        // exception pending is not allowed, so it is dropped.
        if (env->ExceptionCheck()) // left pending for the native's caller
            result = nullptr;
        if (result != nullptr) {
            if (const char* text = env->GetStringUTFChars(result, nullptr)) {
                ok = answer != nullptr ? vzCore_setUTF8String(host->core, answer, text) : 0;
                env->ReleaseStringUTFChars(result, text);
            }
            env->DeleteLocalRef(result);
        }
    }
    if (ja != nullptr)
        env->DeleteLocalRef(ja);
    if (jc != nullptr)
        env->DeleteLocalRef(jc);
    return ok;
}

// ---- misc ----

void vzHalMiscDebugOut(
    void* user, int32_t flag, const char* format, intptr_t a, intptr_t b, intptr_t c, intptr_t d);

// The return value is the runtime's answer: 1 for code 6, 0 for any other. Code 4 also logs the
// abort reason, taken as 0 when there is no host data.
int32_t vzHalMiscNotify(void* user, int32_t code)
{
    VZ_MISC_LOGV("vzHalMiscNotify(In C) is called. p_nvzNotify : %d", code);
    if (code == 4) {
        const _vzHostData* host = hostOf(user);
        const int32_t reason = host != nullptr ? vzCore_getAbortedReason(host->core) : 0;
        vzHalMiscDebugOut(user, 0, "Aborted by %d", reason, 0, 0, 0);
        return 0;
    }
    return code == 6 ? 1 : 0;
}

void vzHalMiscDebugOut(
    void*, int32_t flag, const char* format, intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    // Only messages with flag 0 are logged.
    if (flag != 0 || format == nullptr)
        return;
    char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Text beyond 1023 characters is cut, leaving room for the terminator.
    std::snprintf(text, sizeof text, format, a, b, c, d);
#pragma GCC diagnostic pop
    VZ_MISC_LOGV("VZPlayer::misc_debugOut %s\n", text);
}

int32_t vzHalMiscCapabilities(void*) { return 0; }

// ---- code-page conversion through Java ----

// Calls the converter over `bytes` and copies at most `room` bytes of its answer to `out`;
// the answer's byte count, or -1 when there is none.
int32_t convertThroughJava(
    void* user, VzMethod method, const void* bytes, jlong length, void* out, jlong room)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(method) == nullptr || bytes == nullptr || out == nullptr)
        return -1;
    // Wraps the caller's memory without copying it, so the Java side must not keep the buffer
    // after the call.
    jobject in = env->NewDirectByteBuffer(const_cast<void*>(bytes), length);
    if (in == nullptr)
        return -1;
    jobject result = env->CallObjectMethod(host->thiz, vzMethod(method), nullptr, in);
    if (env->ExceptionCheck()) {
        // Cleared here, unlike in the command callbacks: the caller learns of the failure only
        // through -1.
        env->ExceptionClear();
        result = nullptr;
    }
    env->DeleteLocalRef(in);
    if (result == nullptr)
        return -1;
    // Null unless Java answered with a direct buffer. The whole capacity counts as the answer, as
    // position and limit are not consulted, so the converter must size its buffer exactly.
    void* address = env->GetDirectBufferAddress(result);
    jlong capacity = env->GetDirectBufferCapacity(result);
    int32_t copied = -1;
    if (address != nullptr && capacity >= 0) {
        // An answer longer than the caller reserved is cut to fit.
        if (capacity > room)
            capacity = room;
        std::memcpy(out, address, static_cast<size_t>(capacity));
        copied = static_cast<int32_t>(capacity);
    }
    env->DeleteLocalRef(result);
    return copied;
}

int32_t vzHALUnicodeConvertNativeToUTF16(
    void* user, const char* text, int32_t length, char16_t* out, int32_t* outLength)
{
    // A failed conversion gives no text, so no unwritten output is read as text.
    if (outLength != nullptr)
        *outLength = 0;
    if (length < 0)
        return 0;
    // Room for one UTF-16 unit per input byte, so out must hold length units: 5 bytes of input
    // allow 10 bytes of output. The widening to jlong comes first so that doubling a large length
    // cannot overflow.
    const int32_t bytes = convertThroughJava(
        user, kMidEncodeToUTF16, text, length, out, static_cast<jlong>(length) * 2);
    if (bytes < 0)
        return 0;
    // The output length counts UTF-16 units, not bytes, and no terminator is written.
    if (outLength != nullptr)
        *outLength = bytes / 2;
    return 1;
}

int32_t vzHALUnicodeConvertUTF16ToNative(
    void* user, const char16_t* text, int32_t count, char* out, int32_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (count < 0)
        return 0;
    // Both the input size and the output room are two bytes per unit, so out must hold count * 2
    // bytes. Here the output length counts bytes.
    const int32_t bytes = convertThroughJava(user, kMidEncodeFromUTF16, text,
        static_cast<jlong>(count) * 2, out, static_cast<jlong>(count) * 2);
    if (bytes < 0)
        return 0;
    if (outLength != nullptr)
        *outLength = bytes;
    return 1;
}

// Stores a function in a slot of the generic pointer type. The compiler no longer checks the
// signature, so whoever calls it must first cast back to the function's real type.
template <typename F> vzHALSpare spare(F f) { return reinterpret_cast<vzHALSpare>(f); }

// The sub-tables are filled by position, so their order must follow the struct declarations. They
// have static lifetime, which keeps the addresses held in gvzHAL valid.
const _vzHALTime gVzHalTime = {vzHalGetTime, vzHalSetTimer, vzHalKillTimer, vzHalGetDate, {}};
const _vzHALMemory gVzHalMemory = {vzHalMemoryAlloc, vzHalMemoryFree, {}};
const _vzHALFile gVzHalFile = {vzHalFileOpen, vzHalFileGetSize, vzHalFileSeek, vzHalFileRead,
    vzHalFileWrite, vzHalFileClose, vzHalFileLoadData, vzHalFileSaveData, spare(vzHalFileGetFile),
    spare(vzHalFileReleaseFile)};
const _vzHALCanvas gVzHalCanvas = {vzHalGanvasGet, vzHalGanvasRefresh, vzHalGanvasDrawBackground,
    nullptr, nullptr, spare(vzHALCanvasLock), spare(vzHALCanvasUnlock)};
const _vzHALSound gVzHalSound = {spare(vzHALSoundCreateDecoder), spare(vzHALSoundDestroyDecoder),
    spare(vzHALSoundSetupDecoder), spare(vzHALSoundDecodeSound), vzHALSoundOpenDevice,
    vzHALSoundCloseDevice, vzHALSoundPlayBuffer, vzHALSoundPlaySound, vzHALSoundStopSound};
const _vzHALEGL gVzHALEGL = {vzHalEGLInitialize, vzHalEGLTerminate, vzHalEGLMakeCurrent,
    vzHalEGLSwapBuffers, vzHalEGLResetSurface, vzHalEGLGetSurfaceSize, vzHalEGLSetStereoProperty,
    nullptr, nullptr, vzHALEGLLockSurface, vzHALEGLUnlockSurface};
const _vzHALCompression gVzHALcompression
    = {spare(vzHALCompression_decodeZlib), vzHALCompression_decodeImage, nullptr};
const _vzHALInputText gvzHALInputText
    = {spare(vzHALInputTextBegin), spare(vzHALInputTextEnd), vzHALInputTextSetSelection};
// The last two entries (device font list) are not offered.
const _vzHALText gVzHalText = {vzHALTextCreateFont, vzHALTextDeleteFont, vzHALTextGetFontMetrics,
    vzHALTextGetTextWidth, vzHALTextDrawText, vzHALTextDrawTextCanvas, nullptr, nullptr};
const _vzHALSocket gVzHALSocket = {vzHalNetworkConnect, vzHalNetworkDisconnect, vzHalNetworkSend};
const _vzHALUnicode gVzHALUnicode
    = {vzHALUnicodeConvertNativeToUTF16, vzHALUnicodeConvertUTF16ToNative};
const _vzHALCommand gVzHALCommand = {vzHalDoFSCommand, spare(vzHalDoHNCommand)};
const _vzHALMisc gVzHALMisc
    = {vzHalMiscNotify, vzHalMiscDebugOut, spare(vzHalMiscCapabilities), nullptr};

} // namespace

// Version word: low half 1, high half the table's size on the phone (19 words of 4 bytes).
const _vzHAL gvzHAL = {
    1,
    76,
    &gVzHalTime,
    &gVzHalMemory,
    &gVzHalFile,
    &gVzHalCanvas,
    &gVzHALEGL,
    &gVzHalText,
    &gvzHALInputText,
    &gVzHALUnicode,
    &gVzHALcompression,
    &gVzHalSound,
    &gVzHALSocket,
    &gVzHALCommand,
    nullptr,
    &gVzHALMisc,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
