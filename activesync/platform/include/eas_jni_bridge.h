// The engine's border with the email application: the Java VM, class and engine object kept
// by JNI_StartEAS, and the bridge functions through which the engine calls the Java engine
// object (timers, network, proxy, device id, event delivery).
#pragma once

#include <zjx/base/export.h>

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

ZJX_EXPORT extern JavaVM* g_EASJVM;
ZJX_EXPORT extern jclass g_EASClass;
ZJX_EXPORT extern jobject g_EASObject;
ZJX_EXPORT extern char method_Name[65];
ZJX_EXPORT extern char signature[65];

ZJX_EXPORT void JNI_StartEAS(JNIEnv* env, jclass clazz, jobject obj);
ZJX_EXPORT void JNI_TerminateEAS(JNIEnv* env);

ZJX_EXPORT jmethodID JNI_GetMethodId(JNIEnv** env, const char* name, const char* sig);
ZJX_EXPORT uint32_t JNI_StartEASTimer(uint32_t ms);
ZJX_EXPORT void JNI_KillEASTimer(uint32_t id);
[[nodiscard]] ZJX_EXPORT int JNI_IsNetworkAvailable(void);
[[nodiscard]] ZJX_EXPORT int JNI_SyncRequestToSyncManager(int32_t nClass);
// The record address travels as a Java long; see eas_jni_bridge.cpp for the handle mapping.
ZJX_EXPORT void JNI_PostEventToExternalApp(int32_t nClass, int32_t nRespCode, void* pRecord);
ZJX_EXPORT void JNI_PostEventToEAS(int32_t nEventType, int32_t nReqCode, void* pRecord);
ZJX_EXPORT char* JNI_GetDevID(void);
[[nodiscard]] ZJX_EXPORT int JNI_GetProxyinfo(char** ppcHost, int32_t* pnPort);

[[nodiscard]] ZJX_EXPORT int32_t Get_JAVA_Object_Int_Field(
    jobject obj, const char* name, JNIEnv* env, jclass cls);
ZJX_EXPORT void Set_JAVA_Object_Int_field(
    jobject obj, const char* name, int32_t value, JNIEnv* env, jclass cls);
ZJX_EXPORT char* Get_JAVA_Object_Sring_Field(
    jobject obj, const char* name, JNIEnv* env, jclass cls);
ZJX_EXPORT void Set_JAVA_Object_String_field(
    jobject obj, const char* name, const char* text, JNIEnv* env, jclass cls);
[[nodiscard]] ZJX_EXPORT int refineIpAddr(const char* text, char* buf, int size);
ZJX_EXPORT void GetEmailAddressFromTagValue(const char* text, char* buf);

// Client initiation and termination (run by the entry points).
ZJX_EXPORT void EAS_ProcessEASClientInitiation(void);
ZJX_EXPORT void EAS_ProcessEASClientTermination(void);

#ifdef __cplusplus
}
#endif
