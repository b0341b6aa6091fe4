// The Java bridge of the media-sharing application: one native method carries every command
// into the controller, one static Java method receives every answer, notification and request.
#include "dlna_convert.h"
#include "msl_adapt.h"

#include "mbmw_os.h"

#include <jni.h>

#include <cstring>
#include <mutex>

namespace {

constexpr const char* kBridgeClass = "com/zjx/dlna/natives/DlnaNativeDmc";
constexpr const char* kSignature = "(IIILjava/lang/Object;)I";

JavaVM* g_vm = nullptr;
jclass g_bridge = nullptr;
jmethodID g_send_to_app = nullptr;
std::once_flag g_once;

void dmc_setfunc_helper(JNIEnv* env, jclass cls)
{
    std::call_once(g_once, [&] {
        env->GetJavaVM(&g_vm);
        g_bridge = static_cast<jclass>(env->NewGlobalRef(cls));
        g_send_to_app = env->GetStaticMethodID(cls, "sendMessageToApp", kSignature);
        if (g_send_to_app == nullptr)
            env->ExceptionClear();
    });
}

// A temporary request record: its strings and metadata are released after the adaptation
// layer has copied it.
struct Scratch {
    char* strings[8] = {};
    int count = 0;
    media_metadata_t* metadata = nullptr;
    char* take(char* text)
    {
        if (count < 8)
            strings[count++] = text;
        return text;
    }
    ~Scratch()
    {
        for (int i = 0; i < count; ++i)
            mbmw_free(strings[i]);
        if (metadata != nullptr) {
            free_media_metadata(metadata);
            mbmw_free(metadata);
        }
    }
};

media_metadata_t* read_metadata(JNIEnv* env, jobject data, Scratch& scratch)
{
    char signature[128];
    std::snprintf(signature, sizeof(signature), "Lcom/zjx/dlna/ipc/IpcConstants$DataMetaItem;");
    jobject item = dlna_get_object(env, data, "metadata", signature);
    if (item == nullptr)
        return nullptr;
    auto* m = static_cast<media_metadata_t*>(mbmw_calloc(1, sizeof(media_metadata_t)));
    if (m != nullptr && media_dataMetaItem_j2n(m, item, env) == nullptr) {
        mbmw_free(m);
        m = nullptr;
    }
    env->DeleteLocalRef(item);
    scratch.metadata = m;
    return m;
}

int send(uint32_t id, uint32_t handle, intptr_t value, void* record)
{
    return MSL_Adapt_SetMessege(id, handle, value, 0, 0, record);
}

int reply_request(JNIEnv* env, uint32_t id, uint32_t handle, int error, jobject data)
{
    if (data == nullptr)
        return send(id, handle, error != 0 ? error : -2, nullptr);
    if (id == DMC_GetResourcePath) {
        media_resourcepathinfo_t path{};
        if (media_dataResPath_j2n(&path, data, env) == nullptr)
            return send(id, handle, error != 0 ? error : -1, nullptr);
        const int rc = send(id, handle, error, &path);
        free_media_resource_path(&path);
        return rc;
    }
    media_resource_info_t info{};
    if (media_dataResInfo_j2n(&info, data, env) == nullptr)
        return send(id, handle, error != 0 ? error : -1, nullptr);
    const int rc = send(id, handle, error, &info);
    free_media_resource_info(&info);
    return rc;
}

} // namespace

int dlna_setControllerMessege_j2n(
    JNIEnv* env, jclass cls, jint id, jint handle, jint third, jobject data)
{
    const auto h = static_cast<uint32_t>(handle);
    const bool needs_data = !(id == DMC_StopApplication || id == DMC_StopController
        || (id >= DMC_InitSysResource && id <= DMC_DisableFrameCmd) || id == DMC_GetResourcePath
        || id == DMC_GetResourceInfo);
    if (id == DMC_StartApplication || id == DMC_GetIPAddress || id == DMC_SetLogMask)
        dmc_setfunc_helper(env, cls);
    switch (id) {
    case DMC_StartApplication:
    case DMC_StartController:
    case DMC_SelectDevice:
    case DMC_GetServiceDesc:
    case DMC_GetProtocolInfo:
    case DMC_GetSearchCapabilities:
    case DMC_GetSortCapabilities:
    case DMC_Browse:
    case DMC_Search:
    case DMC_SetAVTransportURI:
    case DMC_GetMediaInfo:
    case DMC_GetTransportInfo:
    case DMC_GetPositionInfo:
    case DMC_MediaStop:
    case DMC_MediaPlay:
    case DMC_MediaPause:
    case DMC_MediaSeek:
    case DMC_NextMediaPlay:
    case DMC_PrevMediaPlay:
    case DMC_GetVolume:
    case DMC_SetVolume:
    case DMC_DeviceSearch:
    case DMC_GetIPAddress:
    case DMC_SetLogMask:
        if (needs_data && data == nullptr)
            return -2;
        break;
    case DMC_StopApplication:
    case DMC_StopController:
        return send(static_cast<uint32_t>(id), h, 0, nullptr);
    case DMC_GetResourcePath:
    case DMC_GetResourceInfo:
        return reply_request(env, static_cast<uint32_t>(id), h, third, data);
    case DMC_InitSysResource:
    case DMC_ReleaseSysResource:
    case DMC_EnableFrameCmd:
    case DMC_DisableFrameCmd:
        return MSL_Adapt_Function(static_cast<uint32_t>(id), h, nullptr, 0);
    default:
        return -2;
    }
    Scratch s;
    switch (id) {
    case DMC_StartApplication:
        return send(DMC_StartApplication, h, dlna_get_int(env, data, "nApplicationType"), nullptr);
    case DMC_StartController:
        return send(DMC_StartController, h,
            static_cast<intptr_t>(static_cast<uint32_t>(dlna_get_int(env, data, "nIpAddress"))),
            nullptr);
    case DMC_SelectDevice: {
        mdmc_select_request r{s.take(dlna_get_string(env, data, "sUdn")),
            dlna_get_int(env, data, "nDeviceType"), dlna_get_int(env, data, "bSubscribe")};
        return send(DMC_SelectDevice, h, 0, &r);
    }
    case DMC_GetServiceDesc:
    case DMC_GetSearchCapabilities:
    case DMC_GetSortCapabilities: {
        udn_request r{s.take(dlna_get_string(env, data, "sUdn"))};
        return send(static_cast<uint32_t>(id), h, 0, &r);
    }
    case DMC_GetProtocolInfo:
    case DMC_GetMediaInfo:
    case DMC_GetTransportInfo:
    case DMC_GetPositionInfo:
    case DMC_MediaStop:
    case DMC_MediaPause: {
        udn_request r{s.take(dlna_get_string(env, data, "sRendererUdn"))};
        return send(static_cast<uint32_t>(id), h, 0, &r);
    }
    case DMC_Browse: {
        cds_browse_request r{s.take(dlna_get_string(env, data, "sUdn")),
            s.take(dlna_get_string(env, data, "sObjectId")), dlna_get_int(env, data, "nBrowseFlag"),
            s.take(dlna_get_string(env, data, "sFilter")), dlna_get_int(env, data, "nStartIndex"),
            dlna_get_int(env, data, "nRequestedCount"),
            s.take(dlna_get_string(env, data, "sSortCriteria"))};
        return send(DMC_Browse, h, 0, &r);
    }
    case DMC_Search: {
        cds_search_request r{s.take(dlna_get_string(env, data, "sUdn")),
            s.take(dlna_get_string(env, data, "sContainerID")),
            s.take(dlna_get_string(env, data, "sSearchCriteria")),
            s.take(dlna_get_string(env, data, "sFilter")),
            dlna_get_int(env, data, "nStartingIndex"), dlna_get_int(env, data, "nRequestedCount"),
            s.take(dlna_get_string(env, data, "sSortCriteria"))};
        return send(DMC_Search, h, 0, &r);
    }
    case DMC_SetAVTransportURI: {
        avt_seturi_request r{s.take(dlna_get_string(env, data, "sRendererUdn")),
            s.take(dlna_get_string(env, data, "sUrl")), nullptr};
        r.metadata = read_metadata(env, data, s);
        return send(DMC_SetAVTransportURI, h, 0, &r);
    }
    case DMC_MediaPlay: {
        msl_play_request r{s.take(dlna_get_string(env, data, "sRendererUdn")),
            s.take(dlna_get_string(env, data, "sUrl")), dlna_get_int(env, data, "nPlaySpeed"),
            nullptr};
        r.metadata = read_metadata(env, data, s);
        return send(DMC_MediaPlay, h, 0, &r);
    }
    case DMC_MediaSeek: {
        avt_seek_request r{s.take(dlna_get_string(env, data, "sRendererUdn")),
            s.take(dlna_get_string(env, data, "sSeekMode")),
            s.take(dlna_get_string(env, data, "sSeekPosition"))};
        return send(DMC_MediaSeek, h, 0, &r);
    }
    case DMC_NextMediaPlay:
    case DMC_PrevMediaPlay: {
        mdmc_url_request r{s.take(dlna_get_string(env, data, "sRendererUdn")),
            s.take(dlna_get_string(env, data, "sUrl"))};
        return send(static_cast<uint32_t>(id), h, 0, &r);
    }
    case DMC_GetVolume:
    case DMC_SetVolume: {
        rcs_channel_request r{s.take(dlna_get_string(env, data, "sRendererUdn")),
            dlna_get_int(env, data, "nChannelType"),
            id == DMC_SetVolume ? dlna_get_int(env, data, "nVolume") : 0};
        return send(static_cast<uint32_t>(id), h, 0, &r);
    }
    case DMC_DeviceSearch: {
        mdmc_search_request r{s.take(dlna_get_string(env, data, "sUdn")),
            dlna_get_int(env, data, "nDeviceType"), dlna_get_int(env, data, "nServiceType"),
            dlna_get_int(env, data, "bRefresh"),
            static_cast<uint32_t>(dlna_get_int(env, data, "nIpAddr"))};
        return send(DMC_DeviceSearch, h, 0, &r);
    }
    case DMC_GetIPAddress: {
        if (gDlnaClasses[kDataGetIpaddress] == nullptr)
            return -1;
        msl_ipaddress_request r{s.take(dlna_get_string(env, data, "sINwlanIF")), 0};
        const int rc = MSL_Adapt_Function(DMC_GetIPAddress, h, &r, sizeof(r));
        jfieldID field = env->GetFieldID(gDlnaClasses[kDataGetIpaddress], "nOUTipaddress", "I");
        if (field == nullptr) {
            env->ExceptionClear();
            return -1;
        }
        env->SetIntField(data, field, static_cast<jint>(r.address));
        return rc;
    }
    case DMC_SetLogMask: {
        msl_logmask_request r{dlna_get_int(env, data, "nModule"), dlna_get_int(env, data, "nLevel"),
            dlna_get_int(env, data, "nFormat"), dlna_get_int(env, data, "nPrintEnable")};
        return MSL_Adapt_Function(DMC_SetLogMask, h, &r, sizeof(r));
    }
    default:
        return -2;
    }
}

jint dlna_setMessege_j2n(JNIEnv* env, jclass cls, jint id, jint handle, jint third, jobject data)
{
    if (id < 640 || id > 895)
        return -1;
    return dlna_setControllerMessege_j2n(env, cls, id, handle, third, data);
}

int dlna_setControllerMessege_n2j(uint32_t id, uint32_t handle, int result, void* payload)
{
    if (g_vm == nullptr || g_bridge == nullptr || g_send_to_app == nullptr)
        return -1;
    JNIEnv* env = nullptr;
    bool attached = false;
    if (g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
        if (g_vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
            return -1;
        attached = true;
    }
    int outcome = -2;
    const bool known = (id >= 640 && id <= 759) || id == DMC_UpdateDevice || id == DMC_RemoveDevice
        || id == DMC_UpdateServiceState || id == DMC_UpdateServiceDesc || id == DMC_SearchTimeOut
        || id == DMC_GetResourcePath || id == DMC_GetResourceInfo;
    if (known) {
        bool missing = false;
        jobject object = dlna_answer_n2j(id, payload, env, &missing);
        const bool without_object = id == DMC_StartApplication || id == DMC_StopApplication
            || id == DMC_StopController || id == DMC_DeviceSearch || id == DMC_SearchTimeOut;
        if (missing) {
            outcome = -2;
        } else if (object == nullptr && !without_object && payload != nullptr) {
            outcome = -1;
        } else {
            const jint answer
                = env->CallStaticIntMethod(g_bridge, g_send_to_app, static_cast<jint>(id),
                    static_cast<jint>(handle), static_cast<jint>(result), object);
            if (env->ExceptionCheck()) {
                env->ExceptionDescribe();
                env->ExceptionClear();
            }
            outcome = answer == 0 ? 0 : -1;
        }
        if (object != nullptr)
            env->DeleteLocalRef(object);
    }
    if (attached && g_vm->DetachCurrentThread() != JNI_OK)
        outcome = -1;
    return outcome;
}

int dlna_setMessege_n2j(uint32_t id, uint32_t handle, int result, void* payload)
{
    if (id < 640 || id > 895)
        return -1;
    return dlna_setControllerMessege_n2j(id, handle, result, payload);
}

namespace {
const JNINativeMethod gDlnaNativeMethods[] = {
    {const_cast<char*>("sendCommandToNative"), const_cast<char*>(kSignature),
        reinterpret_cast<void*>(dlna_setMessege_j2n)},
};
} // namespace

int register_android_zjx_zjdlna(JNIEnv* env)
{
    (void)register_android_dlna(env);
    const int rc = register_android_dlna_dmc(env);
    jclass bridge = env->FindClass(kBridgeClass);
    if (bridge == nullptr) {
        env->ExceptionClear();
        return -2;
    }
    const jint registered = env->RegisterNatives(bridge, gDlnaNativeMethods, 1);
    env->DeleteLocalRef(bridge);
    if (registered != JNI_OK) {
        env->ExceptionClear();
        return -3;
    }
    (void)msl_set_delivery(dlna_setMessege_n2j);
    return rc;
}

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK)
        return -1;
    if (register_android_zjx_zjdlna(env) < 0)
        return -1;
    return JNI_VERSION_1_4;
}
