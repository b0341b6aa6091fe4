// Sound entries of the host table over the Java host object: the audio device and the
// decoders of formats the runtime leaves to the host.
#include "VzHalSound.h"

#include <cstring>

#include "VzHost.h"

namespace {

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

// The runtime's own formats that the Java decoder is asked for: 8-bit and 16-bit samples.
constexpr int32_t kFormat8 = 8;
constexpr int32_t kFormat16 = 16;

} // namespace

void* vzHALSoundCreateDecoder(void* user, int32_t format, const HNWaveInfo* wave)
{
    if (format != kFormat8 && format != kFormat16)
        return nullptr;
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || wave == nullptr || vzMethod(kMidCreateAudioDecoder) == nullptr)
        return nullptr;
    jobject decoder = env->CallObjectMethod(host->thiz, vzMethod(kMidCreateAudioDecoder),
        format == kFormat8 ? 1 : 2, static_cast<jint>(wave->rate),
        static_cast<jint>(wave->bytesPerSample), wave->stereo != 0 ? JNI_TRUE : JNI_FALSE);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    if (decoder == nullptr)
        return nullptr;
    jobject global = env->NewGlobalRef(decoder);
    env->DeleteLocalRef(decoder);
    return global;
}

void vzHALSoundDestroyDecoder(void* user, void* decoder)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || decoder == nullptr || vzMethod(kMidDestroyAudioDecoder) == nullptr)
        return;
    env->CallVoidMethod(
        host->thiz, vzMethod(kMidDestroyAudioDecoder), static_cast<jobject>(decoder));
    if (!env->ExceptionCheck()) // with an exception pending the reference is kept
        env->DeleteGlobalRef(static_cast<jobject>(decoder));
}

void vzHALSoundSetupDecoder(void* user, void* decoder, const HNSoundDecoderInfo* data)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || decoder == nullptr || data == nullptr || data->data == nullptr
        || vzMethod(kMidSetResource) == nullptr)
        return;
    jobject buffer = env->NewDirectByteBuffer(
        const_cast<uint8_t*>(data->data), static_cast<jlong>(data->length));
    if (buffer == nullptr) {
        env->ExceptionClear();
        return;
    }
    env->CallVoidMethod(
        host->thiz, vzMethod(kMidSetResource), static_cast<jobject>(decoder), buffer);
    (void)env->ExceptionCheck(); // left pending for the native's caller
    env->DeleteLocalRef(buffer);
}

int32_t vzHALSoundDecodeSound(void* user, void* decoder, void* destination, int32_t length)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || decoder == nullptr || length < 0
        || vzMethod(kMidDecodeToPCMSamples) == nullptr)
        return 0;
    // A null destination asks to skip length bytes.
    jobject pcm = env->CallObjectMethod(host->thiz, vzMethod(kMidDecodeToPCMSamples),
        static_cast<jobject>(decoder), destination == nullptr ? JNI_TRUE : JNI_FALSE, length);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    if (pcm == nullptr)
        return 0;
    const void* address = env->GetDirectBufferAddress(pcm);
    const jlong capacity = env->GetDirectBufferCapacity(pcm);
    env->DeleteLocalRef(pcm);
    if (address == nullptr || capacity < 0)
        return 0;
    // The destination holds length bytes: a longer answer is cut there.
    if (destination != nullptr)
        std::memcpy(destination, address,
            static_cast<size_t>(capacity < length ? capacity : static_cast<jlong>(length)));
    return length;
}

int32_t vzHALSoundOpenDevice(void* user, const void* wave)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || wave == nullptr || vzMethod(kMidOpenDevice) == nullptr)
        return 0;
    const auto* w = static_cast<const HNWaveInfo*>(wave);
    const jboolean opened
        = env->CallBooleanMethod(host->thiz, vzMethod(kMidOpenDevice), static_cast<jint>(w->rate),
            static_cast<jint>(w->bytesPerSample), w->stereo != 0 ? JNI_TRUE : JNI_FALSE);
    if (env->ExceptionCheck()) // left pending for the native's caller
        return 0;
    return opened != JNI_FALSE ? 1 : 0;
}

void vzHALSoundCloseDevice(void* user)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidCloseDevice) == nullptr)
        return;
    (void)env->CallBooleanMethod(host->thiz, vzMethod(kMidCloseDevice));
    (void)env->ExceptionCheck();
}

void vzHALSoundPlayBuffer(void* user, const void* data, int32_t length)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || data == nullptr || length <= 0 || vzMethod(kMidPlayPCMSamples) == nullptr)
        return;
    // Java consumes or copies the samples before it returns.
    jobject buffer = env->NewDirectByteBuffer(const_cast<void*>(data), length);
    if (buffer == nullptr) {
        env->ExceptionClear();
        return;
    }
    (void)env->CallBooleanMethod(host->thiz, vzMethod(kMidPlayPCMSamples), buffer);
    (void)env->ExceptionCheck();
    env->DeleteLocalRef(buffer);
}

// Whole sounds are mixed by the runtime itself: the host plays none.
void vzHALSoundPlaySound(void*, int32_t, const HNSoundEvent*) { }
void vzHALSoundStopSound(void*, int32_t, int32_t) { }
