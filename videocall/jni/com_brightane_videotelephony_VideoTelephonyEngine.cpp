// The Java bridge of the video-call library: the native methods of the Java class
// com/brightane/videotelephony/VideoTelephonyEngine, bound by their JNI names, and the event
// callback that calls the instance method postEventsFromNative(int, int, int). Each native
// reads the fields of the Java objects it is given into the interface layer's records, calls
// one interface-layer operation and turns an error result into a Java exception.
#include <jni.h>

#include <cstring>
#include <string>
#include <vector>

#include "DHVSWVTIL_API.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"
#include "M4VT_Glue.h"
#include "vtandroid/vtandroid.h"

#define JNI_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0, 1, __VA_ARGS__)
#define VT_NATIVE(name) Java_com_brightane_videotelephony_VideoTelephonyEngine_##name

namespace {

constexpr const char* kIOException = "java/io/IOException";
constexpr const char* kNoSuchField = "java/lang/NoSuchFieldException";
constexpr const char* kNonStdSignature
    = "Lcom/brightane/videotelephony/VideoTelephonyEngine$NonStandardIdentifier;";

// Module state: one engine per process.
DHVSWVTIL_Context* gContext = nullptr;
DHVSWVTIL_Context** VTjniContextptr = &gContext;
JavaVM* gVm = nullptr;
jobject gEngine = nullptr;
jmethodID gPostEvent = nullptr;
JNIEnv* gInitEnv = nullptr;
jobject gInitPreview = nullptr;
jobject gInitRemote = nullptr;
jfieldID gNativeSurface = nullptr;
M4OSA_Context VTvpContext = nullptr;
M4OSA_Context VTvgContext = nullptr;
jint gRunningFeature = -1;
// A clean-up refused at its bound left gContext and gEngine to the threads still running: the
// next VTcleanup, or the next VTinit, finishes it.
bool gCleanupLeft = false;

bool is_error(M4OSA_ERR e) { return M4OSA_ERR_IS_ERROR(e); }

// The context the natives other than the clean-up work on: none while a refused clean-up has
// left it half closed, as none after a clean-up.
DHVSWVTIL_Context* live_context() { return gCleanupLeft ? nullptr : gContext; }

// Throws once per native call: a pending exception is kept and the new failure only traced.
void throw_exception(JNIEnv* env, const char* className, const char* message)
{
    if (env->ExceptionCheck()) {
        JNI_TRACE("VTJNI: second failure in one call: %s", message);
        return;
    }
    jclass c = env->FindClass(className);
    if (!c) {
        env->ExceptionClear();
        JNI_TRACE("DHVSWVTJNI_throwException: Failed to find the class name of %s", className);
        return;
    }
    env->ThrowNew(c, message);
    env->DeleteLocalRef(c);
}

// Field access that throws NoSuchFieldException "<object>-><field>" when the field is missing.
struct Fields {
    JNIEnv* env;
    jobject object;
    jclass cls;
    const char* objectName;
    bool ok = true;

    Fields(JNIEnv* e, jobject o, const char* name)
        : env(e), object(o), cls(o ? e->GetObjectClass(o) : nullptr), objectName(name)
    { }
    ~Fields()
    {
        if (cls)
            env->DeleteLocalRef(cls);
    }
    jfieldID id(const char* field, const char* signature, const char* reported = nullptr)
    {
        if (!ok)
            return nullptr;
        jfieldID f = cls ? env->GetFieldID(cls, field, signature) : nullptr;
        if (!f) {
            env->ExceptionClear();
            std::string message = std::string(objectName) + "->" + (reported ? reported : field);
            throw_exception(env, kNoSuchField, message.c_str());
            ok = false;
        }
        return f;
    }
    jint getInt(const char* field, const char* reported = nullptr)
    {
        jfieldID f = id(field, "I", reported);
        return f ? env->GetIntField(object, f) : 0;
    }
    jint getBool(const char* field, const char* reported = nullptr)
    {
        jfieldID f = id(field, "Z", reported);
        return f ? (env->GetBooleanField(object, f) ? 1 : 0) : 0;
    }
    jbyte getByte(const char* field)
    {
        jfieldID f = id(field, "B");
        return f ? env->GetByteField(object, f) : 0;
    }
    jobject getObject(const char* field, const char* signature)
    {
        jfieldID f = id(field, signature);
        return f ? env->GetObjectField(object, f) : nullptr;
    }
    void setInt(const char* field, jint v)
    {
        if (jfieldID f = id(field, "I"))
            env->SetIntField(object, f, v);
    }
    void setByte(const char* field, jbyte v)
    {
        if (jfieldID f = id(field, "B"))
            env->SetByteField(object, f, v);
    }
};

// At most max characters of a Java char array, narrowed to their low bytes.
std::vector<M4OSA_Char> narrow(JNIEnv* env, jcharArray array, jint count, jint max)
{
    std::vector<M4OSA_Char> out;
    if (!array || count <= 0)
        return out;
    const jint length = env->GetArrayLength(array);
    jint n = count < max ? count : max;
    if (n > length)
        n = length;
    std::vector<jchar> chars(static_cast<size_t>(n));
    env->GetCharArrayRegion(array, 0, n, chars.data());
    out.reserve(static_cast<size_t>(n));
    for (jchar c : chars)
        out.push_back(static_cast<M4OSA_Char>(c & 0xFF));
    return out;
}

void widen_into(JNIEnv* env, jcharArray array, const M4OSA_Char* bytes, jint n)
{
    if (!array || n <= 0)
        return;
    const jint length = env->GetArrayLength(array);
    if (n > length)
        n = length;
    std::vector<jchar> chars(static_cast<size_t>(n));
    for (jint i = 0; i < n; ++i)
        chars[static_cast<size_t>(i)] = static_cast<jchar>(static_cast<unsigned char>(bytes[i]));
    env->SetCharArrayRegion(array, 0, n, chars.data());
}

std::shared_ptr<vtandroid::Surface> native_surface(JNIEnv* env, jobject surface)
{
    if (!surface || !gNativeSurface)
        return nullptr;
    return vtandroid::Surface::fromHandle(env->GetIntField(surface, gNativeSurface));
}

bool find_surface_field(JNIEnv* env)
{
    jclass c = env->FindClass("android/view/Surface");
    if (!c) {
        env->ExceptionClear();
        JNI_TRACE("VTJNI: Failed to find the class android/view/Surface");
        return false;
    }
    gNativeSurface = env->GetFieldID(c, "mNativeSurface", "I");
    env->DeleteLocalRef(c);
    if (!gNativeSurface) {
        env->ExceptionClear();
        JNI_TRACE("VTJNI: Failed to get the FieldID Surface->MSurface");
        return false;
    }
    return true;
}

} // namespace

// The interface layer's event callback: any thread, attached for the one event.
M4OSA_ERR DHVSWVTJNI_CallBack(
    M4OSA_Void*, M4OSA_UInt32 event, M4OSA_Void* param, M4OSA_UInt32 status)
{
    if (!gVm)
        return 0x80000003;
    JNIEnv* env = nullptr;
    const bool wasAttached = gVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK;
    if (!wasAttached
        && gVm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
        JNI_TRACE("DHVSWVTJNI_CallBack: AttachCurrentThread() failed");
        return 0x80000003;
    }
    jint first = param ? static_cast<jint>(*static_cast<M4OSA_UInt32*>(param)) : 0;
    if (status != 0)
        JNI_TRACE("DHVSWVTJNI_CallBack: Callback event = %d with bad status = 0x%x",
            static_cast<int>(event), status);
    if (event == 20)
        first = static_cast<jint>(status);
    const bool toJava = event <= 5 || (event >= 8 && event <= 12) || (event >= 14 && event <= 21);
    if (toJava) {
        if (gEngine && gPostEvent)
            env->CallVoidMethod(
                gEngine, gPostEvent, static_cast<jint>(event), first, static_cast<jint>(status));
        if (env->ExceptionCheck())
            env->ExceptionClear();
    } else if (event == 6) {
        JNI_TRACE("DHVSWVTJNI_CallBack: (currently this is a sync call) Need not handle this "
                  "event(0x%x) now",
            event);
    } else {
        JNI_TRACE("DHVSWVTJNI_CallBack: Wrong event type %d", static_cast<int>(event));
    }
    // A thread attached here is detached again, so that a worker thread is attached only while
    // it delivers one event (the feature thread raises the recording's start); the events raised
    // on a Java caller's own thread (a media mode already set) find it attached and leave it so.
    if (!wasAttached && gVm->DetachCurrentThread() != JNI_OK) {
        JNI_TRACE("DHVSWVTJNI_CallBack: DetachCurrentThread() failed");
        return 0x80000003;
    }
    return M4NO_ERROR;
}

// Hands the two surfaces of VTinit to the presenter and the grabber.
M4OSA_ERR DHVSWVTJNI_setSurface(M4OSA_Context presenter, M4OSA_Context grabber)
{
    JNIEnv* env = gInitEnv;
    if (!env)
        return 0x80000003;
    auto preview = native_surface(env, gInitPreview);
    auto remote = native_surface(env, gInitRemote);
    if (!preview || !remote) {
        JNI_TRACE("DHVSWVTJNI_setSurface: Failed to get the surface pointer");
        return 0x80000003;
    }
    M4OSA_ERR e = M4VP_setSurface(presenter, remote);
    if (e != M4NO_ERROR) {
        JNI_TRACE("DHVSWVTJNI_setSurface: M4VP_setSurface failed, Err = 0x%x", e);
        throw_exception(env, kIOException, "DHVSWVTIL_init Failed.");
        return e;
    }
    e = M4VG_VTsetSurface(grabber, preview);
    if (e != M4NO_ERROR) {
        JNI_TRACE("DHVSWVTJNI_setSurface: M4VG_VTsetSurface failed, Err = 0x%x", e);
        throw_exception(env, kIOException, "DHVSWVTIL_init Failed.");
    }
    VTvpContext = presenter;
    VTvgContext = grabber;
    return e;
}

extern "C" {

JNIEXPORT void JNICALL VT_NATIVE(VTinit)(
    JNIEnv* env, jobject thiz, jobject vendorId, jobject preview, jobject remote, jboolean loopback)
{
    // The threads of a context whose clean-up was refused may still post through gEngine: that
    // clean-up is finished first, and while it is refused again so is the initialisation.
    if (gCleanupLeft) {
        if (is_error(DHVSWVTIL_cleanup(gContext))) {
            JNI_TRACE("VTJNI: the last clean-up is still refused; no initialisation");
            throw_exception(env, kIOException, "DHVSWVTIL_init Failed.");
            return;
        }
        gCleanupLeft = false;
    }
    jclass cls = env->GetObjectClass(thiz);
    if (gEngine)
        env->DeleteGlobalRef(gEngine);
    gEngine = env->NewGlobalRef(thiz);
    gContext = nullptr;
    gPostEvent = env->GetMethodID(cls, "postEventsFromNative", "(III)V");
    if (!gPostEvent) {
        env->ExceptionClear();
        JNI_TRACE("VTJNI: Can't find VideoTelephonyEngine.postEventsFromNative");
    }
    env->DeleteLocalRef(cls);
    gInitEnv = env;
    if (env->GetJavaVM(&gVm) != JNI_OK)
        JNI_TRACE("Could not get handle to the JAVA VM");
    JNI_TRACE(
        "VTJNI: Android 2.3 - VT library build Info: %s ", "Version: 0.3.7 / Date:Sep.26.2011");

    MKBTVTELS_vendorId_params vendor{};
    std::vector<M4OSA_Char> objectId;
    Fields v(env, vendorId, "VendorID");
    vendor.kind = static_cast<M4OSA_UInt32>(v.getInt("vendorIdType"));
    jobject nonStd = v.ok ? v.getObject("nonStandardIdentifier", kNonStdSignature) : nullptr;
    if (!v.ok)
        return;
    if (!nonStd) {
        throw_exception(env, kNoSuchField, "VendorID->nonStdIdentifier");
        return;
    }
    Fields n(env, nonStd, "NonStandardIdentifier");
    if (vendor.kind == 0) {
        jint length = n.getInt("objectIdentifierLength");
        auto array = static_cast<jcharArray>(n.getObject("objectIdentifier", "[C"));
        if (!n.ok)
            return;
        objectId = narrow(env, array, length, 256);
        objectId.push_back('\0');
        vendor.objectId = objectId.data();
        vendor.objectIdLength = static_cast<M4OSA_UInt32>(objectId.size() - 1);
    } else if (vendor.kind == 1) {
        vendor.t35CountryCode = static_cast<M4OSA_UInt8>(n.getByte("T35CountryCode"));
        vendor.t35Extension = static_cast<M4OSA_UInt8>(n.getByte("T35Extension"));
        vendor.manufacturerCode = static_cast<M4OSA_UInt16>(n.getInt("ManufacturerCode") & 0xFFFF);
        if (!n.ok)
            return;
    } else {
        JNI_TRACE("VTJNI: Invalid Vendor ID type: %d", static_cast<int>(vendor.kind));
        return;
    }
    auto product = static_cast<jstring>(v.getObject("productNumber", "Ljava/lang/String;"));
    auto version = static_cast<jstring>(v.getObject("productVersion", "Ljava/lang/String;"));
    if (!v.ok)
        return;
    const char* productChars = product ? env->GetStringUTFChars(product, nullptr) : nullptr;
    const char* versionChars = version ? env->GetStringUTFChars(version, nullptr) : nullptr;
    std::string productCopy = productChars ? productChars : "";
    std::string versionCopy = versionChars ? versionChars : "";
    vendor.productNumber = productChars ? productCopy.data() : nullptr;
    vendor.productVersion = versionChars ? versionCopy.data() : nullptr;

    if (find_surface_field(env)) {
        gInitPreview = preview;
        gInitRemote = remote;
        DHVSWVTIL_setSurfaceHook(DHVSWVTJNI_setSurface);
        M4OSA_ERR e = DHVSWVTIL_init(
            VTjniContextptr, DHVSWVTJNI_CallBack, VTjniContextptr, &vendor, loopback ? 1 : 0);
        if (is_error(e)) {
            JNI_TRACE("VTJNI: Init failed with error = 0x%x", e);
            throw_exception(env, kIOException, "DHVSWVTIL_init Failed.");
        }
        gInitPreview = gInitRemote = nullptr;
    }
    gInitEnv = nullptr;
    if (productChars)
        env->ReleaseStringUTFChars(product, productChars);
    if (versionChars)
        env->ReleaseStringUTFChars(version, versionChars);
}

JNIEXPORT jint JNICALL VT_NATIVE(VTsetVideoTelephonyOptions)(JNIEnv* env, jobject, jobject options)
{
    Fields f(env, options, "VideoTelephonyOptions");
    DHVSWVTIL_Options o{};
    o.terminalType = static_cast<M4OSA_UInt8>(f.getInt("terminalType"));
    o.disableMpeg4 = static_cast<M4OSA_UInt8>(f.getBool("bDisableMPEG4Codec"));
    o.disableH263 = static_cast<M4OSA_UInt8>(f.getBool("bDisableH263Codec"));
    o.disableUii = static_cast<M4OSA_UInt8>(f.getBool("bDisableUIISupport"));
    o.disableMaxPduSize = static_cast<M4OSA_UInt8>(f.getBool("bDisableMaxPDUSize"));
    o.disableSkew = static_cast<M4OSA_UInt8>(f.getBool("bDisableSkewIndication"));
    o.disableTsto = static_cast<M4OSA_UInt8>(f.getBool("bDisableTSTOSupport"));
    o.disableMuxLevelChange = static_cast<M4OSA_UInt8>(f.getBool("bDisableMUXLevelChange"));
    o.vendorIdConfiguration = static_cast<M4OSA_UInt32>(f.getInt("vendorIdConfiguration"));
    if (!f.ok)
        return 0;
    if (is_error(DHVSWVTIL_setVideoTelephonyOptions(live_context(), &o)))
        throw_exception(env, kIOException, "DHVSWVTIL_setVideoTelephonyOptions Failed.");
    return 0;
}

JNIEXPORT jint JNICALL VT_NATIVE(VTsetTraceLevel)(JNIEnv* env, jobject, jobject levels)
{
    Fields f(env, levels, "moduleTraceLevel");
    jint vtels = f.getInt("VTelSTraceLevel");
    if (!f.ok)
        return 0;
    gVTInterfaceTraceLevel = static_cast<M4OSA_UInt32>(vtels);
    jint cc = f.getInt("callControlTraceLevel");
    jint evtels = f.getInt("eVTelSTraceLevel");
    jint stack = f.getInt("stack3g324mTraceLevel");
    if (!f.ok)
        return 0;
    M4OSA_ERR e
        = DHVSWVTIL_setTraceLevel(static_cast<M4OSA_UInt32>(vtels), static_cast<M4OSA_UInt32>(cc),
            static_cast<M4OSA_UInt32>(evtels), static_cast<M4OSA_UInt32>(stack));
    if (is_error(e))
        throw_exception(env, kIOException, "DHVSWVTIL_setTraceLevel Failed.");
    return static_cast<jint>(e);
}

JNIEXPORT void JNICALL VT_NATIVE(VTenableDataDumps)(JNIEnv* env, jobject, jobject dumps)
{
    Fields f(env, dumps, "dataDumps");
    jint nw = f.getBool("bEnableNWDataDumps");
    jint tx = f.getBool("bEnableTxAVDataDumps");
    jint rx = f.getBool("bEnableRxAVDataDumps");
    if (!f.ok)
        return;
    if (is_error(DHVSWVTIL_enableDataDumps(static_cast<M4OSA_UInt8>(nw),
            static_cast<M4OSA_UInt8>(tx), static_cast<M4OSA_UInt8>(rx))))
        throw_exception(env, kIOException, "DHVSWVTIL_enableDataDumps Failed.");
}

JNIEXPORT jint JNICALL VT_NATIVE(VTprestart)(JNIEnv* env, jobject, jobject prefs, jint cameraId)
{
    Fields f(env, prefs, "callpres");
    DHVSWVTIL_CallPrefs p{};
    p.txVideoCodingFormat = f.getInt("videoCodingFormat", "txVideoCodingFormat");
    p.txVideoBitRate = f.getInt("videoCodingBitrate", "txVideoCodingBitrate");
    p.txVideoFrameRate = f.getInt("videoFrameRate", "txVideoFrameRate");
    p.txAudioCodingFormat = f.getInt("audioCodingFormat", "txAudioCodingFormat");
    p.txAudioBitRate = f.getInt("audioBitrate", "txAudioBitrate");
    p.intraFrameInterval = static_cast<M4OSA_UInt32>(f.getInt("intraFrameInterval"));
    p.intraFrameQp = static_cast<M4OSA_UInt32>(f.getInt("intraFrameQPValue"));
    p.deblockingFilter = static_cast<M4OSA_UInt8>(f.getBool("bEnableDeblockingFilter"));
    p.dtx = static_cast<M4OSA_UInt8>(f.getBool("bEnableDTX"));
    if (!f.ok)
        return 0;
    p.rxVideoCodingFormat = static_cast<M4OSA_UInt32>(p.txVideoCodingFormat);
    p.rxVideoBitRate = static_cast<M4OSA_UInt32>(p.txVideoBitRate);
    p.rxAudioCodingFormat = static_cast<M4OSA_UInt32>(p.txAudioCodingFormat);
    p.rxAudioBitRate = static_cast<M4OSA_UInt32>(p.txAudioBitRate);
    M4OSA_ERR e = DHVSWVTIL_callPreStart(live_context(), &p, cameraId);
    if (is_error(e)) {
        JNI_TRACE("VTJNI: prestart failed with error = 0x%x", e);
        throw_exception(env, kIOException, "DHVSWVTIL_callPreStart Failed.");
    }
    // The live camera always starts right after the pre-start.
    e = DHVSWVTIL_startFeature(live_context(), 0, nullptr);
    if (is_error(e))
        throw_exception(env, kIOException, "DHVSWVTIL_startFeature Failed.");
    return static_cast<jint>(e);
}

JNIEXPORT jint JNICALL VT_NATIVE(VTcallstart)(JNIEnv* env, jobject)
{
    M4OSA_ERR e = DHVSWVTIL_callStart(live_context(), 255);
    if (is_error(e))
        throw_exception(env, kIOException, "DHVSWVTIL_callstart Failed.");
    return static_cast<jint>(e);
}

JNIEXPORT jint JNICALL VT_NATIVE(VTcallStop)(JNIEnv* env, jobject, jboolean disconnectType)
{
    M4OSA_ERR e = DHVSWVTIL_callHangUp(live_context(), disconnectType ? 1 : 0);
    if (is_error(e))
        throw_exception(env, kIOException, "DHVSWVTIL_callHangup Failed.");
    return static_cast<jint>(e);
}

JNIEXPORT jint JNICALL VT_NATIVE(VTstartMedia)(JNIEnv* env, jobject, jint channelType)
{
    if (channelType != 1 && channelType != 4 && channelType != 16 && channelType != 64) {
        throw_exception(env, "java/lang/IllegalArgumentException", "Wrong Param to VTstartMedia");
        channelType = 0;
    }
    M4OSA_ERR e = DHVSWVTIL_startMedia(live_context(), static_cast<M4OSA_UInt32>(channelType));
    if (is_error(e))
        throw_exception(env, kIOException, "DHVSWVTIL_startMedia Failed.");
    return static_cast<jint>(e);
}

JNIEXPORT jint JNICALL VT_NATIVE(VTsetTransmitMediaMode)(JNIEnv* env, jobject, jint mode)
{
    if (is_error(DHVSWVTIL_setTxMediaMode(live_context(), static_cast<M4OSA_UInt32>(mode))))
        throw_exception(env, kIOException, "DHVSWVTIL_setTxMediaMode Failed.");
    return 0;
}

JNIEXPORT jint JNICALL VT_NATIVE(VTsetReceiveMediaMode)(JNIEnv* env, jobject, jint mode)
{
    if (is_error(DHVSWVTIL_setRxMediaMode(live_context(), static_cast<M4OSA_UInt32>(mode))))
        throw_exception(env, kIOException, "DHVSWVTIL_setRxMediaMode Failed.");
    return 0;
}

JNIEXPORT jint JNICALL VT_NATIVE(VTsendUserInputIndication)(JNIEnv* env, jobject, jobject uii)
{
    Fields f(env, uii, "UserInputIndication");
    DHVSWVTIL_UserInput in{};
    in.type = static_cast<M4OSA_UInt32>(f.getInt("userInputType"));
    jobject nonStd = f.ok ? f.getObject("nonStandardIdentifier", kNonStdSignature) : nullptr;
    if (!f.ok)
        return 0;
    if (!nonStd) {
        throw_exception(env, kNoSuchField, "UserInputIndication->nonStandardIdentifier");
        return 0;
    }
    Fields n(env, nonStd, "NonStandardIdentifier");
    std::vector<M4OSA_Char> objectId;
    if (in.type == 0) {
        jint length = n.getInt("objectIdentifierLength") % 256;
        auto array = static_cast<jcharArray>(n.getObject("objectIdentifier", "[C"));
        if (!n.ok)
            return 0;
        objectId = narrow(env, array, length, 256);
        in.objectId = objectId.data();
        in.objectIdLength = static_cast<M4OSA_UInt32>(objectId.size());
    } else if (in.type == 1) {
        in.t35CountryCode = static_cast<M4OSA_UInt8>(n.getByte("T35CountryCode"));
        in.t35Extension = static_cast<M4OSA_UInt8>(n.getByte("T35Extension"));
        in.manufacturerCode = static_cast<M4OSA_UInt16>(n.getInt("ManufacturerCode") & 0xFFFF);
        if (!n.ok)
            return 0;
    }
    jint length = f.getInt("userStringLength");
    if (!f.ok)
        return 0;
    if (length == 0) {
        throw_exception(env, kIOException, "UserInputIndication->userStringLength is zero");
        return 0;
    }
    auto array = static_cast<jcharArray>(f.getObject("userString", "[C"));
    if (!f.ok)
        return 0;
    std::vector<M4OSA_Char> text = narrow(env, array, length, 512);
    in.text = text.data();
    in.length = static_cast<M4OSA_UInt32>(text.size());
    if (is_error(DHVSWVTIL_sendUserInputIndication(live_context(), &in)))
        throw_exception(env, kIOException, "DHVSWVTIL_sendUserInputIndication Failed.");
    return 0;
}

JNIEXPORT void JNICALL VT_NATIVE(VTreceiveUserInputIndication)(JNIEnv* env, jobject, jobject uii)
{
    DHVSWVTIL_UserInput out{};
    out.length = 512;
    if (is_error(DHVSWVTIL_ReceiveUserInputIndication(live_context(), &out))) {
        throw_exception(env, kIOException, "DHVSWVTIL_ReceiveUserInputIndication Failed.");
        return;
    }
    Fields f(env, uii, "UserInputIndication");
    f.setInt("userInputType", static_cast<jint>(out.type));
    jobject nonStd = f.ok ? f.getObject("nonStandardIdentifier", kNonStdSignature) : nullptr;
    if (!f.ok)
        return;
    if (out.type == 0 || out.type == 1) {
        if (!nonStd) {
            throw_exception(env, kNoSuchField, "UserInputIndication->nonStandardIdentifier");
            return;
        }
        Fields n(env, nonStd, "NonStandardIdentifier");
        if (out.type == 0) {
            jint length = static_cast<jint>(out.objectIdLength > 512 ? 512 : out.objectIdLength);
            n.setInt("objectIdentifierLength", length);
            auto array = static_cast<jcharArray>(n.getObject("objectIdentifier", "[C"));
            if (n.ok)
                widen_into(env, array, out.objectId, length);
        } else {
            n.setByte("T35CountryCode", static_cast<jbyte>(out.t35CountryCode));
            n.setByte("T35Extension", static_cast<jbyte>(out.t35Extension));
            n.setInt("ManufacturerCode", out.manufacturerCode);
        }
        if (!n.ok)
            return;
    }
    if (out.length == 0) {
        throw_exception(env, kIOException, "userStringLength is zero");
        return;
    }
    f.setInt("userStringLength", static_cast<jint>(out.length));
    auto array = static_cast<jcharArray>(f.getObject("userString", "[C"));
    if (f.ok)
        widen_into(env, array, out.text, static_cast<jint>(out.length));
}

JNIEXPORT void JNICALL VT_NATIVE(VTgetRemoteVendorId)(JNIEnv* env, jobject, jobject vendorId)
{
    MKBTVTELS_vendorId_params out{};
    if (is_error(DHVSWVTIL_getRemoteVendorId(live_context(), &out))) {
        throw_exception(env, kIOException, "DHVSWVTIL_VTgetRemoteVendorId Failed.");
        return;
    }
    Fields v(env, vendorId, "VendorID");
    v.setInt("vendorIdType", static_cast<jint>(out.kind));
    jobject nonStd = v.ok ? v.getObject("nonStandardIdentifier", kNonStdSignature) : nullptr;
    if (!v.ok)
        return;
    if (out.kind > 1) {
        JNI_TRACE("VTJNI: Invalid Vendor ID type: %d", static_cast<int>(out.kind));
        return;
    }
    if (!nonStd) {
        throw_exception(env, kNoSuchField, "VendorID->nonStdIdentifier");
        return;
    }
    Fields n(env, nonStd, "NonStandardIdentifier");
    if (out.kind == 0) {
        jint length = static_cast<jint>(out.objectIdLength > 256 ? 256 : out.objectIdLength);
        n.setInt("objectIdentifierLength", length);
        auto array = static_cast<jcharArray>(n.getObject("objectIdentifier", "[C"));
        if (n.ok)
            widen_into(env, array, out.objectId, length);
    } else {
        n.setByte("T35CountryCode", static_cast<jbyte>(out.t35CountryCode));
        n.setByte("T35Extension", static_cast<jbyte>(out.t35Extension));
        n.setInt("ManufacturerCode", out.manufacturerCode);
    }
    if (!n.ok)
        return;
    for (auto [field, text] :
        {std::pair<const char*, const char*>{"productNumber", out.productNumber},
            {"productVersion", out.productVersion}}) {
        jfieldID id = v.id(field, "Ljava/lang/String;");
        if (!id)
            return;
        jstring s = env->NewStringUTF(text ? text : "");
        env->SetObjectField(vendorId, id, s);
        env->DeleteLocalRef(s);
    }
}

JNIEXPORT void JNICALL VT_NATIVE(VTswitchFeature)(
    JNIEnv* env, jobject, jint feature, jint imageType, jstring path)
{
    std::string pathCopy;
    if (path) {
        if (const char* chars = env->GetStringUTFChars(path, nullptr)) {
            pathCopy = chars;
            env->ReleaseStringUTFChars(path, chars);
        } else {
            JNI_TRACE("VTSwitchFeature: getting String Failed");
        }
    }
    DHVSWVTIL_FeatureRecord record{};
    record.imageType = static_cast<M4OSA_UInt32>(imageType);
    M4OSA_ERR e = M4NO_ERROR;
    switch (feature) {
    case 0:
        e = DHVSWVTIL_switchFeature(live_context(), gRunningFeature, 0, &record);
        break;
    case 1:
        if (imageType <= 1) {
            // The picture file is read whole; the copy goes to the feature engine.
            if (FILE* fp = std::fopen(pathCopy.c_str(), "rb")) {
                std::fseek(fp, 0, SEEK_END);
                long size = std::ftell(fp);
                std::fseek(fp, 0, SEEK_SET);
                // A QCIF picture in the form named: planar YUV 4:2:0, or RGB 565; a shorter
                // file would be read past its end.
                const long needed = imageType == 0 ? 38016 : 50688;
                if (size >= needed) {
                    auto* data = static_cast<M4OSA_UInt8*>(
                        M4OSA_malloc(static_cast<M4OSA_UInt32>(size), 0, "Memory for Avatar Data"));
                    if (data
                        && std::fread(data, 1, static_cast<size_t>(size), fp)
                            == static_cast<size_t>(size))
                        record.data = data;
                    else
                        M4OSA_free(data);
                }
                std::fclose(fp);
            }
        } else {
            record.path = pathCopy.data();
        }
        e = DHVSWVTIL_switchFeature(live_context(), gRunningFeature, 1, &record);
        M4OSA_free(record.data); // null once handed over
        break;
    case 2:
        if (imageType == 3) {
            e = DHVSWVTIL_switchFeature(live_context(), 2, -1, nullptr);
        } else {
            record = DHVSWVTIL_FeatureRecord{
                static_cast<M4OSA_UInt32>(imageType), nullptr, pathCopy.data(), 0, 300000};
            e = DHVSWVTIL_switchFeature(live_context(), -1, 2, &record);
        }
        break;
    case 3:
        record.path = pathCopy.data();
        e = DHVSWVTIL_switchFeature(live_context(), gRunningFeature, 3, &record);
        break;
    default:
        break;
    }
    if (e != M4NO_ERROR)
        JNI_TRACE("VTJNI: VTswitchFeature(%d) returned 0x%x", static_cast<int>(feature), e);
    gRunningFeature = feature;
}

JNIEXPORT void JNICALL VT_NATIVE(VTswitchCamera)(JNIEnv*, jobject, jint id)
{
    M4OSA_ERR e = DHVSWVTIL_setCameraId(live_context(), id);
    if (e != M4NO_ERROR)
        JNI_TRACE("VTJNI: VTswitchCamera returned 0x%x", e);
}

JNIEXPORT jint JNICALL VT_NATIVE(VTsetCameraIdNum)(JNIEnv*, jobject, jint front, jint idNumber)
{
    return static_cast<jint>(DHVSWVTIL_setCameraIdNum(front, idNumber));
}

JNIEXPORT void JNICALL VT_NATIVE(VTsetCameraParameter)(
    JNIEnv* env, jobject, jstring key, jstring value)
{
    char k[128] = {}, v[128] = {};
    for (auto [s, buf] : {std::pair<jstring, char*>{key, k}, {value, v}}) {
        if (!s)
            continue;
        if (const char* chars = env->GetStringUTFChars(s, nullptr)) {
            std::strncpy(buf, chars, 127);
            env->ReleaseStringUTFChars(s, chars);
        }
    }
    M4OSA_ERR e = DHVSWVTIL_setCameraParams(live_context(), k, v);
    if (e != M4NO_ERROR)
        JNI_TRACE("VTJNI: VTsetCameraParameter returned 0x%x", e);
}

JNIEXPORT jstring JNICALL VT_NATIVE(VTgetCameraParameter)(JNIEnv* env, jobject)
{
    std::vector<char> text(4096, 0);
    M4OSA_ERR e = DHVSWVTIL_getCameraParams(live_context(), text.data());
    if (e != M4NO_ERROR)
        JNI_TRACE("VTJNI: VTgetCameraParameter returned 0x%x", e);
    text.back() = '\0';
    return env->NewStringUTF(text.data());
}

JNIEXPORT void JNICALL VT_NATIVE(VTgetLastLocalFrame)(JNIEnv* env, jobject, jbyteArray frame)
{
    std::vector<M4OSA_UInt8> buffer(M4VT_LOCAL_FRAME_SIZE, 0);
    M4OSA_ERR e = DHVSWVTIL_CaptureLocalFrame(live_context(), buffer.data());
    if (e != M4NO_ERROR)
        JNI_TRACE("VTJNI: local frame capture returned 0x%x", e);
    // No array: nothing to copy into (the VM would fault on it); a short one the VM refuses.
    if (frame)
        env->SetByteArrayRegion(
            frame, 0, M4VT_LOCAL_FRAME_SIZE, reinterpret_cast<jbyte*>(buffer.data()));
}

JNIEXPORT void JNICALL VT_NATIVE(VTgetLastRemoteFrame)(JNIEnv* env, jobject, jbyteArray frame)
{
    std::vector<M4OSA_UInt8> buffer(M4VT_REMOTE_FRAME_SIZE, 0);
    M4OSA_ERR e = DHVSWVTIL_CaptureRemoteFrame(live_context(), buffer.data());
    if (e != M4NO_ERROR)
        JNI_TRACE("VTJNI: remote frame capture returned 0x%x", e);
    // No array: nothing to copy into (the VM would fault on it); a short one the VM refuses.
    if (frame)
        env->SetByteArrayRegion(
            frame, 0, M4VT_REMOTE_FRAME_SIZE, reinterpret_cast<jbyte*>(buffer.data()));
}

JNIEXPORT void JNICALL VT_NATIVE(VTSetNewSurface)(
    JNIEnv* env, jobject, jobject preview, jobject remote)
{
    if (!find_surface_field(env))
        return;
    auto p = native_surface(env, preview);
    auto r = native_surface(env, remote);
    if (!p || !r)
        JNI_TRACE("DHVSWVTJNI_setSurface: Failed to get the surface pointer");
    M4OSA_ERR e = M4VP_setSurface(VTvpContext, r);
    if (e == M4NO_ERROR)
        e = M4VP_VTsurfaceBufferRegister(VTvpContext);
    if (e == M4NO_ERROR)
        e = M4VG_VTsetSurface(VTvgContext, p);
    if (e != M4NO_ERROR)
        throw_exception(env, kIOException, "DHVSWVTIL_init Failed.");
}

JNIEXPORT void JNICALL VT_NATIVE(VTcleanup)(JNIEnv* env, jobject)
{
    M4OSA_ERR e = DHVSWVTIL_cleanup(gContext);
    // The end-of-call chain frees the presenter and the grabber before its last event, so the
    // bridge's own pointers to them go whether or not the clean-up was refused.
    VTvpContext = VTvgContext = nullptr;
    if (is_error(e)) {
        // Threads still running reach the context and post their events through gEngine: both
        // stay, for a clean-up once the chain has ended.
        gCleanupLeft = true;
        throw_exception(env, kIOException, "DHVSWVTIL_cleanup Failed.");
        return;
    }
    gCleanupLeft = false;
    gContext = nullptr;
    if (gEngine) {
        env->DeleteGlobalRef(gEngine);
        gEngine = nullptr;
    }
}

JNIEXPORT void JNICALL VT_NATIVE(VTgetVersion)(JNIEnv*, jobject) { }

} // extern "C"
