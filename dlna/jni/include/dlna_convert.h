// Java data conversion: the class cache of the application's data classes and the rules that
// move values between those Java objects and the controller's native records.
#ifndef ZJX_DLNA_DLNA_CONVERT_H
#define ZJX_DLNA_DLNA_CONVERT_H

#include "media_metadata.h"
#include "media_vdir.h"
#include "mdmc.h"

#include <jni.h>

#include <cstdint>

enum dlna_class_id {
    // IpcConstants
    kDataMetaItem,
    kDataResInfo,
    kDataReqGetResourceInfo,
    kDataReqGetResourcePath,
    kDataAlbumArtURI,
    kDataItemImage,
    kDataItemAudio,
    kDataItemVideo,
    kDataContainerStorageFolder,
    kDataGetIpaddress,
    // IpcControllerConstants
    kDataResSelectDevice,
    kDataResGetServiceDesc,
    kDataResProtocolInfo,
    kDataProtocolInfo,
    kDataResGetSearchCapabilities,
    kDataResGetSortCapabilities,
    kDataResBrowse,
    kDataResSearch,
    kDataResGetMediaInfo,
    kDataResGetPositionInfo,
    kDataResGetTransportInfo,
    kDataResPlay,
    kDataResStop,
    kDataResPause,
    kDataResSeek,
    kDataResSetAVTrasnportURI,
    kDataResNextMediaPlay,
    kDataResPrevMediaPlay,
    kDataResGetVolume,
    kDataResSetVolume,
    kDataNotDeviceInfo,
    kDataNotIconInfo,
    kDataNotRemoveDevice,
    kDataNotEvent,
    kDataNotEventInfo,
    kDataNotServiceDesc,
    kDataNotServiceAction,
    kDataResStartController,
    kDlnaClassCount,
};

extern jclass gDlnaClasses[kDlnaClassCount];
extern jclass gDataMetaClass;

[[nodiscard]] int register_android_dlna(JNIEnv* env);
[[nodiscard]] int register_android_dlna_dmc(JNIEnv* env);

// In-place repair so that the platform's modified-UTF-8 reader accepts the text.
void ValidateUtfString(char* text);

// ---- small field helpers ------------------------------------------------------------------
jobject dlna_new_object(JNIEnv* env, int class_id);
void dlna_set_string(JNIEnv* env, jobject object, const char* field, const char* text);
void dlna_set_int(JNIEnv* env, jobject object, const char* field, int value);
void dlna_set_long(JNIEnv* env, jobject object, const char* field, int64_t value);
void dlna_set_object(
    JNIEnv* env, jobject object, const char* field, const char* signature, jobject value);
// Java to native: an owned UTF-8 copy (mbmw heap) or none.
char* dlna_get_string(JNIEnv* env, jobject object, const char* field);
[[nodiscard]] int dlna_get_int(JNIEnv* env, jobject object, const char* field);
[[nodiscard]] int64_t dlna_get_long(JNIEnv* env, jobject object, const char* field);
jobject dlna_get_object(JNIEnv* env, jobject object, const char* field, const char* signature);

// ---- content-directory records ------------------------------------------------------------
jobjectArray media_dataMetaItem_n2j(const media_metadata_t* records, int count, JNIEnv* env);
jobject media_dataMetaItem_one_n2j(const media_metadata_t* record, JNIEnv* env);
jobject media_dataResInfo_n2j(const media_resource_info_t* resource, JNIEnv* env);
using media_free_fn = int (*)(void* record);
media_free_fn media_dataMetaItem_j2n(media_metadata_t* record, jobject object, JNIEnv* env);
media_free_fn media_dataResInfo_j2n(media_resource_info_t* record, jobject object, JNIEnv* env);
media_free_fn media_dataResPath_j2n(media_resourcepathinfo_t* record, jobject object, JNIEnv* env);
int mediaFree_dataMetaItem_j2n(void* record);
int mediaFree_dataResInfo_j2n(void* record);
int mediaFree_dataResPath_j2n(void* record);

// The Java object of an answer, notification or request; none when it cannot be made.
// `missing` is set when the id needs a payload that is not there.
jobject dlna_answer_n2j(uint32_t id, void* payload, JNIEnv* env, bool* missing);

#endif
