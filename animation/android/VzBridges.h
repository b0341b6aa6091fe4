// The bridges attached at every open: the script class ExternalInterface calls Java through
// its native `call`, and the global function "telvane_DataRead" asks Java for data; both get
// record sets back.
#pragma once

#include <jni.h>

#include "HNValue.h"
#include "VzRecord.h"

struct HNPlayer;

void addExternalInterfaces(HNPlayer* core);
// Before the instance goes: `getBufferForString` no longer makes values in it.
void forgetDataInterface(HNPlayer* core);

// A record field's script value into out: integer, string, object (the handle's reference
// taken over) or float; other kinds, and a handle that names nothing, leave out as it was.
void recordFieldValue(HNPlayer* core, const VzRecordField& field, HNValue* out);

// The readers of Java's record-set buffers into the result: every row as a plain object with a
// property per named field, or as an array of its values; the first row alone as one object,
// or as one array. A null or indirect buffer, or a pending Java exception, leaves the result
// as it was.
void convertDirectbufferToVzObjectArray2(
    JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result);
void convertDirectbufferToVzObjectArray(
    JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result);
void convertDirectbufferToVZObject2(JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result);
void convertDirectbufferToVzObject(JNIEnv* env, HNPlayer* core, jobject buffer, HNValue* result);
