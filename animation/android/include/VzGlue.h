// The Java binding of the runtime: what the library's load entry hands the Java VM to.
#pragma once

#include <jni.h>

// Caches the VM for the host modules and registers the natives of the host class and the
// data-interface class; the JNI version the binding needs, or 0 when registration failed.
jint VzGlue_onLoad(JavaVM* vm);
