// The engine's border with the email application: the Java VM, class and engine object kept
// by JNI_StartEAS, and the bridge functions through which the engine calls the Java engine
// object (timers, network, proxy, device id, event delivery).
#pragma once

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern JavaVM* g_EASJVM;
extern jclass g_EASClass;
extern jobject g_EASObject;
extern char method_Name[65];
extern char signature[65];

void JNI_StartEAS(JNIEnv* env, jclass clazz, jobject obj);
void JNI_TerminateEAS(JNIEnv* env);

jmethodID JNI_GetMethodId(JNIEnv** env, const char* name, const char* sig);
uint32_t JNI_StartEASTimer(uint32_t ms);
void JNI_KillEASTimer(uint32_t id);
int JNI_IsNetworkAvailable(void);
int JNI_SyncRequestToSyncManager(int32_t nClass);
// The record address travels as a Java long; see eas_jni_bridge.cpp for the handle mapping.
void JNI_PostEventToExternalApp(int32_t nClass, int32_t nRespCode, void* pRecord);
void JNI_PostEventToEAS(int32_t nEventType, int32_t nReqCode, void* pRecord);
char* JNI_GetDevID(void);
int JNI_GetProxyinfo(char** ppcHost, int32_t* pnPort);

int32_t Get_JAVA_Object_Int_Field(jobject obj, const char* name, JNIEnv* env, jclass cls);
void Set_JAVA_Object_Int_field(jobject obj, const char* name, int32_t value, JNIEnv* env,
                               jclass cls);
char* Get_JAVA_Object_Sring_Field(jobject obj, const char* name, JNIEnv* env, jclass cls);
void Set_JAVA_Object_String_field(jobject obj, const char* name, const char* text, JNIEnv* env,
                                  jclass cls);
int refineIpAddr(const char* text, char* buf, int size);
void GetEmailAddressFromTagValue(const char* text, char* buf);

// Client initiation and termination (run by the entry points).
void EAS_ProcessEASClientInitiation(void);
void EAS_ProcessEASClientTermination(void);

#ifdef __cplusplus
}
#endif
