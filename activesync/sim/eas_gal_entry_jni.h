// The GAL result of a search notification as the Java hosts receive it: its eleven properties
// as a String[] (null where absent), copied during the call, since the record lives for the
// call only; null for any other record. Shared by the demo's glue and the tests' glue.
#ifndef ZJX_ACTIVESYNC_EAS_GAL_ENTRY_JNI_H
#define ZJX_ACTIVESYNC_EAS_GAL_ENTRY_JNI_H

#include <jni.h>
#include <stdint.h>

#include "eas_commands.h"
#include "eas_dispatcher.h"
#include "eas_email_adapt.h"

inline jobjectArray EasGalEntryToJava(JNIEnv* env, jlong record)
{
    const EASUINotifyData* rec = reinterpret_cast<const EASUINotifyData*>(record);
    if (!rec || rec->enReqCode != EAS_REQ_MSG_SEARCH || !rec->pvExtraData)
        return nullptr;
    const EASGalEntry* entry = static_cast<const EASGalEntry*>(rec->pvExtraData);
    jclass text = env->FindClass("java/lang/String");
    jobjectArray out = text ? env->NewObjectArray(EAS_GAL_PROP_COUNT, text, nullptr) : nullptr;
    for (int i = 0; out && entry->pstProps && i < EAS_GAL_PROP_COUNT; ++i) {
        const char* v = entry->pstProps->apcProp[i];
        if (v) {
            jstring s = env->NewStringUTF(v);
            env->SetObjectArrayElement(out, i, s);
            env->DeleteLocalRef(s);
        }
    }
    return out;
}

#endif
