// The native script API of the animation runtime: host code creates, reads and changes script
// values, objects and arrays (values are single value words the caller holds, strings cross as
// `_vzString` descriptors), defines native functions and registers native classes under a
// dotted package path, with methods, static members, accessor properties, per-instance private
// data, a finalizer, member hooks and calls of the superclass, and reaches movie clips and a few
// player services (canvas, keys, files, heap), and bridges the external interface to a page.
// Every function takes the player
// where it needs the heap or the machine; none of them locks, so they may be called from the
// native callbacks that the machine runs.
#pragma once

#include <cstdint>

#include "HNValue.h"
#include "YLGeometry.h"
#include "YLMemoryManager.h"
#include "vzHAL.h"
#include "vzExport.h"

struct HNPlayer;
struct HNObject;

using vzValue = HNValue;
using _vzObject = HNObject;

// ---- strings

VZ_API void vzCore_initString(HNPlayer* core, _vzString* s);
VZ_API void vzCore_initNativeString(HNPlayer* core, _vzString* s, const char* text);
VZ_API void vzCore_initUTF8String(HNPlayer* core, _vzString* s, const char* text);
VZ_API void vzCore_initUTF16StringWithLength(
    HNPlayer* core, _vzString* s, const char16_t* text, uint16_t length);
VZ_API void vzCore_initUTF16String(HNPlayer* core, _vzString* s, const char16_t* text);
// Copies the text into the runtime heap (kind 1 / 2 / 3, owned); 1, or 0 (descriptor unchanged).
VZ_STATUS_API int32_t vzCore_setUTF16String(HNPlayer* core, _vzString* s, const char16_t* text);
VZ_STATUS_API int32_t vzCore_setNativeString(HNPlayer* core, _vzString* s, const char* text);
VZ_STATUS_API int32_t vzCore_setUTF8String(HNPlayer* core, _vzString* s, const char* text);
// Converts in place into an owned buffer of the kind; 1 on success (or when already of that
// kind), 0 otherwise with the descriptor unchanged.
VZ_STATUS_API int32_t vzCore_convertStringToNative(HNPlayer* core, _vzString* s);
VZ_STATUS_API int32_t vzCore_convertStringToUTF8(HNPlayer* core, _vzString* s);
VZ_STATUS_API int32_t vzCore_convertStringToUTF16(HNPlayer* core, _vzString* s);
VZ_API void vzCore_freeString(HNPlayer* core, _vzString* s);
VZ_API void* vzCore_alloc(HNPlayer* core, uint32_t size);
VZ_API void vzCore_free(HNPlayer* core, void* block);

// ---- values

enum : int32_t {
    kVZTypeUndefined = 0,
    kVZTypeNull = 1,
    kVZTypeString = 2,
    kVZTypeNumber = 3,
    kVZTypeBoolean = 4,
    kVZTypeObject = 5,
    kVZTypeInteger = 7,
};
VZ_API vzValue vzCore_newValueUndefined();
VZ_API vzValue vzCore_newValueNull();
VZ_API vzValue vzCore_newValueBoolean(HNPlayer* core, int32_t flag);
VZ_API vzValue vzCore_newValueInteger(HNPlayer* core, int32_t n);
VZ_API vzValue vzCore_newValueDouble(HNPlayer* core, double d);
VZ_API vzValue vzCore_newValueString(HNPlayer* core, const char* text);
VZ_API vzValue vzCore_newValueObject(HNPlayer* core, _vzObject* object);
VZ_API vzValue vzCore_newValueValue(HNPlayer* core, const vzValue* value);
// count undefined words in a runtime-heap block; the address of the first, or null.
VZ_API vzValue* vzCore_newValueArray(HNPlayer* core, int32_t count);
VZ_API void vzValue_deleteArray(vzValue* array);
// Releases what the word holds; the word itself is left as it was.
VZ_API void vzValue_delete(vzValue* value);
VZ_API int32_t vzValue_getType(const vzValue* value);
VZ_API int32_t vzValue_getBoolean(const vzValue* value);
VZ_API int32_t vzValue_getInteger(const vzValue* value);
VZ_API double vzValue_getDouble(const vzValue* value);
VZ_API const char* vzValue_getString(const vzValue* value);
VZ_API _vzObject* vzValue_getObject(const vzValue* value);
VZ_API void vzValue_setUndefined(vzValue* value);
VZ_API void vzValue_setNull(vzValue* value);
VZ_API void vzValue_setBoolean(vzValue* value, int32_t flag, HNPlayer* core);
VZ_API void vzValue_setInteger(vzValue* value, int32_t n, HNPlayer* core);
VZ_API void vzValue_setDouble(vzValue* value, double d, HNPlayer* core);
VZ_API void vzValue_setString(vzValue* value, const char* text, HNPlayer* core);
VZ_API void vzValue_setObject(vzValue* value, _vzObject* object, HNPlayer* core);
VZ_API void vzValue_setValue(vzValue* destination, const vzValue* source, HNPlayer* core);
VZ_API int32_t vzValue_isEqual(const vzValue* a, const vzValue* b, int32_t strict, HNPlayer* core);

// ---- objects

enum : int32_t {
    kVZObjectPlain = 0,
    kVZObjectGlobal = 1,
    kVZObjectFunction = 2,
    kVZObjectMovieClip = 3,
    kVZObjectArray = 4,
    kVZObjectBitmapData = 5,
};
using vzFinalizeFn = void (*)(void* user, _vzObject* object);
VZ_API _vzObject* vzObject_ref(_vzObject* object);
VZ_API void vzObject_unref(_vzObject* object);
VZ_API void* vzObject_getPrivateData(_vzObject* object);
VZ_API void vzObject_setPrivateData(_vzObject* object, void* data);
VZ_API void vzObject_setFinalizeFunction(_vzObject* object, vzFinalizeFn finalize);
VZ_API int32_t vzObject_getType(HNPlayer* core, _vzObject* object);
VZ_API int32_t vzObject_isFunction(_vzObject* object);
VZ_API int32_t vzObject_isMovieClip(_vzObject* object);
VZ_API int32_t vzObject_isArray(_vzObject* object);
// A BitmapData that still has its pixels (a disposed one is none).
VZ_API int32_t vzObject_isBitmapData(_vzObject* object);
// The same tests under the HNS names, and whether the object is a Point or a Rectangle.
VZ_API int32_t HNS_IsObjectMovieClip(_vzObject* object);
VZ_API int32_t HNS_IsObjectArray(_vzObject* object);
VZ_API int32_t HNS_IsObjectBitmapData(_vzObject* object);
VZ_API int32_t HNS_IsObjectPoint(_vzObject* object);
VZ_API int32_t HNS_IsObjectRect(_vzObject* object);
// Looks the member up along the prototype chain (getters run); non-zero when found, else the
// value becomes undefined.
VZ_API int32_t vzObject_getProperty(_vzObject* object, const char* name, vzValue* value);
VZ_API int32_t vzObject_hasProperty(_vzObject* object, const char* name);
VZ_API void vzObject_setProperty(_vzObject* object, const char* name, const vzValue* value);
VZ_API int32_t vzObject_deleteProperty(_vzObject* object, const char* name);
// Calls the method outside any script frame; the result word receives its return value.
VZ_API void vzObject_callMethod(
    _vzObject* object, const char* name, int32_t count, const vzValue* arguments, vzValue* result);
VZ_API _vzObject* vzFunction_getPrototype(_vzObject* function);
// New objects and the roots, each with one reference for the caller.
VZ_API _vzObject* vzCore_newObject(
    HNPlayer* core, _vzObject* classFunction, int32_t count, const vzValue* arguments);
VZ_API _vzObject* vzCore_newArray(HNPlayer* core, int32_t length);
VZ_API _vzObject* vzCore_getGlobalObject(HNPlayer* core);
VZ_API _vzObject* vzCore_getRootMovieClip(HNPlayer* core);

// ---- arrays

VZ_API int32_t vzArray_getLength(_vzObject* array);
VZ_API int32_t vzArray_getValue(_vzObject* array, int32_t index, vzValue* value);
VZ_API void vzArray_setValue(_vzObject* array, int32_t index, const vzValue* value);
VZ_API void vzArray_setLength(_vzObject* array, int32_t length);

// ---- native functions and classes

// A native function, constructor or method: (host user data, this, count, arguments, result).
using vzNativeFn
    = void (*)(void* user, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result);
using vzGetterFn = void (*)(void* user, _vzObject* self, vzValue* result, HNPlayer* core);
using vzSetterFn = void (*)(void* user, _vzObject* self, vzValue* value);
// Instance member hooks: non-zero when the hook handled the member.
using vzMemberHookFn
    = int32_t (*)(void* user, _vzObject* instance, const char* name, vzValue* value);

enum : uint32_t {
    kVZPassFunction = 0x00001,   // the function object itself comes first
    kVZPassBound = 0x10000,      // the bound object lies one word before the first argument
    kVZConstructorOnly = 0x20000 // a plain call does nothing
};
enum : uint8_t { kVZMemberProperty = 0x01, kVZMemberStatic = 0x02 };

struct _vzClassMember {
    uint32_t flags;
    const char* name;
    vzNativeFn method;
    vzGetterFn getter;
    vzSetterFn setter;
};
struct _vzClassInfo {
    const char* name;              // dotted path; the last component is the class name
    const char* superClass;        // dotted path from the global object, or null
    const _vzClassMember* members; // ends at the first null name; or null
    vzNativeFn constructor;
    vzFinalizeFn finalize;
    vzMemberHookFn getMember;
    vzMemberHookFn setMember;
};

// A native function object (one reference for the caller), also stored as the member `name`
// of `object` when both are given; null on failure.
VZ_API _vzObject* vzCore_newFunction(
    HNPlayer* core, vzNativeFn callback, uint32_t flags, _vzObject* object, const char* name);
// Registers the class under its path (package objects made as needed); the constructor with one
// reference for the caller, or null when a path component holds something else.
VZ_API _vzObject* vzCore_registerClass(HNPlayer* core, const _vzClassInfo* info);
// Runs the superclass's method of that name on self (its constructor when the name is null).
VZ_API void vzClass_callSuper(_vzObject* superClass, const char* method, _vzObject* self,
    int32_t count, const vzValue* arguments, vzValue* result);

// ---- movie clips and player services

// Script depths are display-list depths minus 16384; a clip that is not a movie clip on the
// display list gives 0 or null and changes nothing.
VZ_API int32_t HNSMovieClip_getDepth(_vzObject* clip);
VZ_API int32_t HNSMovieClip_getNextHighestDepth(_vzObject* clip);
VZ_API void HNSMovieClip_removeMovieClip(_vzObject* clip);
// Swaps with the other clip, or moves to the script depth when other is null; 0 when an
// argument is no movie clip.
VZ_API int32_t HNSMovieClip_swapDepths(_vzObject* clip, _vzObject* other, int32_t depth);
// A new empty child clip (one reference for the caller); a negative depth puts it one above the
// last child.
VZ_API _vzObject* HNSMovieClip_createEmptyMovieClip(
    _vzObject* clip, const char* name, int32_t depth);

// A new text field under the clip at the script depth, at (x, y) and of the size in pixels;
// a start text shows in light grey at 20 points. Its script object with one reference, or
// null when the clip is no movie clip or the field cannot be made.
VZ_API _vzObject* HNSMovieClip_createTextField(_vzObject* clip, const char* name, int32_t depth,
    int32_t x, int32_t y, int32_t width, int32_t height, const char* text);
// Places the BitmapData's pixels under the clip at the script depth (a negative depth: the
// next highest); 1, or 0 when an argument is of the wrong kind.
VZ_API int32_t HNSMovieClip_attachBitmap(_vzObject* clip, _vzObject* bitmapData, int32_t depth);

// ---- bitmap data

// A host bitmap: format bits 0-1 give the pixels (0 or 3: 32-bit R, G, B, A bytes without
// alpha, 1: with straight alpha, 2: RGB565 words), bit 7 asks for a GL texture at once.
struct _vzBitmap {
    uint16_t width;
    uint16_t height;
    uint8_t* pixels;
    uint8_t format;
};
// New BitmapData objects with one reference for the caller; null when the size is refused or
// the heap is short. Colours are 0xAARRGGBB; the HNS key colours are RGB565 words, the vzCore
// ones 0xRRGGBB.
VZ_API _vzObject* HNS_NewBitmapData(
    HNPlayer* player, int32_t width, int32_t height, int32_t transparent, uint32_t fill);
VZ_API _vzObject* HNS_NewBitmapData16(
    HNPlayer* player, int32_t width, int32_t height, uint32_t fill);
VZ_API _vzObject* HNS_NewBitmapData16WithTransparentColor(
    HNPlayer* player, int32_t width, int32_t height, uint32_t fill, uint16_t key);
// Over the host's pixels, which stay the host's (not copied, not freed); they must outlive
// the object or its dispose.
VZ_API _vzObject* HNS_NewBitmapDataFromBitmap(HNPlayer* player, const _vzBitmap* bitmap);
VZ_API _vzObject* HNS_NewBitmapDataFromBitmapWithTransparentColor(
    HNPlayer* player, const _vzBitmap* bitmap, uint16_t key);
VZ_API _vzObject* vzCore_newBitmapData(
    HNPlayer* player, int32_t width, int32_t height, int32_t transparent, uint32_t fill);
VZ_API _vzObject* vzCore_newBitmapData16(
    HNPlayer* player, int32_t width, int32_t height, uint32_t fill);
VZ_API _vzObject* vzCore_newBitmapData16WithTransparentColor(
    HNPlayer* player, int32_t width, int32_t height, uint32_t fill, uint32_t key);
VZ_API _vzObject* vzCore_newBitmapDataFromBitmap(HNPlayer* player, const _vzBitmap* bitmap);
VZ_API _vzObject* vzCore_newBitmapDataFromBitmapWithTransparentColor(
    HNPlayer* player, const _vzBitmap* bitmap, uint32_t key);
// Width and height in pixels; 0 for anything but a BitmapData with pixels.
VZ_API int32_t HNSBitmapData_getWidth(_vzObject* bitmapData);
VZ_API int32_t HNSBitmapData_getHeight(_vzObject* bitmapData);
// Size, pixels and format (2 RGB565, 1 with alpha, 0 without); zeros for other objects. The vz
// form answers 1 when it filled the record from a BitmapData, else 0.
VZ_API void HNSBitmapData_getBitmap(_vzObject* bitmapData, _vzBitmap* out);
VZ_API int32_t vzBitmapData_getBitmap(_vzObject* bitmapData, _vzBitmap* out);
VZ_API uint32_t HNSBitmapData_getPixel(_vzObject* bitmapData, int32_t x, int32_t y);
VZ_API uint32_t vzBitmapData_getPixel(_vzObject* bitmapData, int32_t x, int32_t y);
VZ_API int32_t HNSBitmapData_setPixel(_vzObject* bitmapData, int32_t x, int32_t y, uint32_t colour);
VZ_API int32_t vzBitmapData_setPixel(_vzObject* bitmapData, int32_t x, int32_t y, uint32_t colour);
// After the host wrote pixels: the whole bitmap, or the rectangle (pixels), redraws.
VZ_API void HNSBitmapData_invalidate(_vzObject* bitmapData);
VZ_API void HNSBitmapData_invalidateRect(_vzObject* bitmapData, const YLRect* rect);
VZ_API void vzBitmapData_invalidate(_vzObject* bitmapData, const YLRect* rect);
VZ_API void HNSBitmapData_dispose(_vzObject* bitmapData);
VZ_API void vzBitmapData_dispose(_vzObject* bitmapData);
// A copy of the same size and type with its own pixels (one reference), or null.
VZ_API _vzObject* HNSBitmapData_clone(_vzObject* bitmapData);
// Draws a BitmapData or a movie clip through the matrix (a, b, c, d, tx, ty in pixels; null
// for the identity); 1, or 0 when an argument is of the wrong kind.
VZ_API int32_t HNSBitmapData_draw(_vzObject* bitmapData, _vzObject* source, const double* matrix);
// Decodes an image file (through the host's files and image entry) into the bitmap's pixels at
// its size; 1 when pixels were written.
VZ_API int32_t HNSBitmapData_loadImage(_vzObject* bitmapData, const char* path);
VZ_API int32_t vzBitmapData_loadImage(_vzObject* bitmapData, const char* path);
// GL textures come with the GL renderer; until then these build and draw nothing (0).
VZ_API int32_t HNSBitmapData_makeGLTexture(_vzObject* bitmapData);
VZ_API int32_t HNSBitmapData_renderGL(_vzObject* bitmapData);
VZ_API void vzBitmapData_setGLTextureID(_vzObject* bitmapData, uint32_t value);
VZ_API void vzBitmapData_setGLTextureFunc(_vzObject* bitmapData, void* value);

// Point and Rectangle objects in pixels: the objects keep twips, so writes multiply by 20 and
// reads divide by 20 truncating toward zero. A null record makes an object at zero; a read of
// an object of another class fills zeros, a write to one changes nothing.
VZ_API _vzObject* HNS_NewRect(HNPlayer* player, const YLRect* rect);
VZ_API _vzObject* HNS_NewPoint(HNPlayer* player, const HNPoint* point);
VZ_API void HNSRect_getRect(_vzObject* rectangle, YLRect* rect);
VZ_API void HNSRect_setRect(_vzObject* rectangle, const YLRect* rect);
VZ_API void HNSPoint_getPoint(_vzObject* point, HNPoint* out);
VZ_API void HNSPoint_setPoint(_vzObject* point, const HNPoint* in);

// The services act only while the player shows SWF content (the tick count and the freeing of
// a file's content always).
VZ_API void HNS_GetCanvas(HNPlayer* player, HNCanvas* canvas);
VZ_API void HNS_InvalidateCanvas(HNPlayer* player);
VZ_API int32_t HNS_GetLastPressedKey(HNPlayer* player); // 255 when there is none
VZ_API void HNS_SetUseCodePage(HNPlayer* player, int32_t flag);
// Local loads that are not forced start at once (instead of at the next frame) while set.
VZ_API void HNS_SetNoDelayLoadMovie(HNPlayer* player, int32_t flag);
VZ_API YLMemoryManager* HNS_GetMemoryMgr(HNPlayer* player);
VZ_API uint32_t HNS_GetTickCount(HNPlayer* player);
// The whole file through the host's file entries in a host buffer (null and 0 on failure),
// freed with HNS_FreeFileContent.
VZ_API void HNS_GetFileContent(HNPlayer* player, const char* name, void** buffer, int32_t* length);
VZ_API void HNS_SetFileContent(
    HNPlayer* player, const char* name, const void* data, int32_t length);
VZ_API void HNS_FreeFileContent(HNPlayer* player, void* buffer);

// ---- the external interface

// Enables the interface with its object ID (UTF-8 copy; none for null); 0, or -2 without a
// player, -4 when it was aborted.
VZ_STATUS_API int32_t vzCore_enableExternal(
    HNPlayer* player, int32_t enabled, int32_t exposeId, const _vzString* objectId);
// The return value of the page's current evaluation; 0, -2, -3 without content, -4.
VZ_STATUS_API int32_t vzCore_setExternalReturnValue(HNPlayer* player, const _vzString* value);
// Runs the start-up script through the host's evaluation entry once, when the interface is
// enabled; the host's answer, or 0 when nothing ran.
VZ_API int32_t hn_player_ei_init_javascript(HNPlayer* player);
// The start-up script's text (UTF-8).
const char* hn_player_ei_startup_script();
// Whether content registered a callback of the name, and calling it with the request text:
// 0, or -1 without such a callback; a string answer lands in *result (owned UTF-8).
VZ_API int32_t vzCore_haveExternalCallback(HNPlayer* player, const _vzString* name);
VZ_API int32_t vzCore_invokeExternalCallback(
    HNPlayer* player, const _vzString* name, const _vzString* request, _vzString* result);
// Direct mode: ExternalInterface.call becomes the host function (one reference returned).
VZ_API _vzObject* vzCore_replaceExternalInterfaceCall(
    HNPlayer* player, vzNativeFn callback, uint32_t flags);
// Calls the direct-mode callback of the name; 1 when the callbacks exist, else 0.
VZ_API int32_t vzCore_invokeExternalInterfaceCallback(
    HNPlayer* player, const char* name, int32_t count, const vzValue* arguments, vzValue* result);

// ---- the HNS layer: values in heap cells, argument lists of three-word entries

struct HNSEntry {
    HNValue value;
    uintptr_t spare[2]; // zero
};
using HNSValue = HNValue; // a cell: one value word on the runtime heap
using HNSNativeFn = void (*)(
    HNPlayer* player, _vzObject* self, int32_t count, HNSEntry* arguments, HNValue* result);
using HNSFinalizeFn = void (*)(HNPlayer* player, _vzObject* object);

VZ_API HNSValue* HNSValue_new(HNPlayer* player);
VZ_API HNSValue* HNSValue_newNull(HNPlayer* player);
VZ_API HNSValue* HNSValue_newBoolean(int32_t flag, HNPlayer* player);
VZ_API HNSValue* HNSValue_newInt32(int32_t n, HNPlayer* player);
VZ_API HNSValue* HNSValue_newNumber(double d, HNPlayer* player);
VZ_API HNSValue* HNSValue_newString(const char* text, HNPlayer* player);
VZ_API HNSValue* HNSValue_newObject(_vzObject* object, HNPlayer* player);
// count zero entries; the address of the first, or null.
VZ_API HNSEntry* HNSValue_newArray(int32_t count, HNPlayer* player);
VZ_API void HNSValue_delete(HNSValue* cell);
VZ_API void HNSValue_deleteArray(HNSEntry* array);
VZ_API int32_t HNSValue_getType(const HNSValue* cell); // integers are numbers (3) here
// The machine's full conversions.
VZ_API int32_t HNSValue_getBoolean(const HNSValue* cell, HNPlayer* player);
VZ_API int32_t HNSValue_getInt32(const HNSValue* cell, HNPlayer* player);
VZ_API double HNSValue_getNumber(const HNSValue* cell, HNPlayer* player);
VZ_API int32_t HNSValue_getFixed(const HNSValue* cell); // 16.16 of a number, else 0
VZ_API const char* HNSValue_getString(const HNSValue* cell);
VZ_API _vzObject* HNSValue_getObject(const HNSValue* cell, HNPlayer* player);
VZ_API void HNSValue_setUndefined(HNSValue* cell);
VZ_API void HNSValue_setNull(HNSValue* cell);
VZ_API void HNSValue_setBoolean(HNSValue* cell, int32_t flag);
VZ_API void HNSValue_setInt32(HNSValue* cell, int32_t n, HNPlayer* player);
VZ_API void HNSValue_setNumber(HNSValue* cell, double d, HNPlayer* player);
VZ_API void HNSValue_setString(HNSValue* cell, const char* text, HNPlayer* player);
VZ_API void HNSValue_setObject(HNSValue* cell, _vzObject* object);

// The object, array and root operations under their HNS names (as the vz ones above; the
// values are cells here).
VZ_API _vzObject* HNSObject_ref(_vzObject* object);
VZ_API void HNSObject_unref(_vzObject* object);
VZ_API void* HNSObject_getPrivateData(_vzObject* object);
VZ_API void HNSObject_setPrivateData(_vzObject* object, void* data);
VZ_API int32_t HNSObject_hasProperty(_vzObject* object, const char* name);
VZ_API int32_t HNSObject_deleteProperty(_vzObject* object, const char* name);
VZ_API int32_t HNSArray_getLength(_vzObject* array);
VZ_API void HNSArray_setValue(_vzObject* array, int32_t index, const HNSValue* cell);
VZ_API void HNSArray_setLength(_vzObject* array, int32_t length);
VZ_API _vzObject* HNS_NewArray(HNPlayer* player, int32_t length);
VZ_API _vzObject* HNS_GetGlobalObject(HNPlayer* player);
VZ_API _vzObject* HNS_GetRootMovieClip(HNPlayer* player);

VZ_API void HNSObject_setFinalizeFunction(_vzObject* object, HNSFinalizeFn finalize);
VZ_API _vzObject* HNSObject_getProto(_vzObject* object);
VZ_API int32_t HNSObject_getProperty(_vzObject* object, const char* name, HNSValue* cell);
VZ_API void HNSObject_setProperty(_vzObject* object, const char* name, const HNSValue* cell);
VZ_API void HNSObject_callMethod(_vzObject* object, const char* name, int32_t count,
    const HNSEntry* arguments, HNSValue* result);
VZ_API const char* HNSObject_getClass(_vzObject* object);
VZ_API _vzObject* HNS_NewObject(
    HNPlayer* player, _vzObject* classFunction, int32_t count, const HNSEntry* arguments);
VZ_API HNSValue* HNSArray_getValue(_vzObject* array, int32_t index);

// HNS native functions and classes: stored as the member of the object (one reference returned).
VZ_API _vzObject* HNS_DefineFunction(
    HNPlayer* player, _vzObject* object, const char* name, HNSNativeFn callback);
VZ_API _vzObject* HNS_DefineClass(
    HNPlayer* player, _vzObject* object, const char* name, HNSNativeFn constructor);
VZ_API void HNSFunction_setFlag(_vzObject* function, uint32_t bits, int32_t on);
// Direct mode of the external interface, and calling a direct-mode callback.
VZ_API void HNS_EnableEICallback(HNPlayer* player);
VZ_API void HNS_InvokeCallback(
    HNPlayer* player, const char* name, int32_t count, const HNSEntry* arguments, HNSValue* result);
