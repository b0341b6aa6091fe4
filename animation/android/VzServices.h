// The phone-service script classes of the package `com.ferrowright.vzruntime`: thin native
// classes whose instances each own an object of the Java service class of the same name, with
// members that convert script values to the Java method's parameters and its result back.
#pragma once

#include <jni.h>

#include <cstdint>

struct HNPlayer;
using _vzCore = HNPlayer;

// Library-wide state the host side sets before content runs; each returns its argument.
JavaVM* setJavaVM_VzRuntime(JavaVM* vm);
jmethodID setMID_getContext_VzRuntime(jmethodID id);
jmethodID setMID_getReference_VzRuntime(jmethodID id);

// Registers every service class under the open content's global object (at each open).
void registerVzRuntime(_vzCore* core);
// Forgets the listener registrations counted for the runtime instance (its handles go with it).
void vzServices_forgetRegistrations(const HNPlayer* core);

// How a member converts: per script argument a kind letter, S string, I integer, Z boolean,
// B a boolean as the integer 1 or 0, D double, O object handle, A String[], J long[], T a string (empty for any other value), H the listener's handle (the first of a
// registration) and N its handler name (the function argument is stored on the listener under
// that name, `names` as prefix or whole name; h: as H, but a listener that is not an object
// registers as handle 0); '=' repeats the previous letter's value for the
// same script argument. Results: V nothing, I, Z, D, L a long as a number, S, F a float[3] as an object with the
// three property names of `names` ("x,y,z"), and the direct-buffer readers: 2 an array of
// objects, 1 one object, a an array of arrays, v one array of values, P a picture (the
// BitmapData whose handle the first record holds).
enum : uint8_t {
    kVzFixedName = 1, // N: `names` is the whole handler name
    kVzGuarded = 2,   // runs only when the host's policy allows it
    // The handler is stored before the member asks for Java (so even when it cannot call);
    // every other member stores nothing when there is no Java to tell.
    kVzHandlerFirst = 4,
};
struct VzServiceMember {
    const char* name; // script member and Java method
    const char* signature;
    const char* arguments;
    char result;
    const char* names = nullptr;
    uint8_t flags = 0;
    int8_t count = -1; // the exact argument count the member requires, or -1
};
struct VzServiceClass {
    const char* scriptName; // after "com.ferrowright.vzruntime."
    const char* javaClass;  // after "com/ferrowright/vzruntime/"
    bool setVzCoreInstance;
    bool javaFinalize;
    const VzServiceMember* members;
    int32_t memberCount;
};
// The classes in registration order.
extern const VzServiceClass* const kVzServiceClasses;
extern const int32_t kVzServiceClassCount;
