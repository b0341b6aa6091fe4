// The script machine of the animation runtime: conversions of script values, call frames,
// the member semantics of script objects, function objects and calls, the bytecode
// interpreter, the script objects of clips with their target paths and properties, the
// global object with the core classes, and the collector. `HNScript_install` hands the machine
// to the core (YLVirtualMachine2_installEngine); the content model calls it when it installs
// the SWF-family movie kind.
#pragma once

#include <cstdint>

#include "YLContent.h"
#include "YLFixed.h"
#include "YLVirtualMachine2.h"

struct HNPlayer;
struct YLDisplayNode;
class YLElement;

void HNScript_install();

// What the layers above the machine add to every global object (the 3D extension's package
// "vz3d", the text fields' class), bound once at start-up (up to four records, each bound
// once); the build of each global object ends with them, in the order they were bound.
struct HNScriptExtensions {
    void (*buildGlobal)(YLVirtualMachine2* vm, HNObject* global);
    // Releases the GL objects an object of an extension's class holds (nothing for others).
    void (*releaseRenderResources)(HNObject* object);
};
void HNScript_bindExtensions(const HNScriptExtensions* extensions);
// The machine's release of its objects' render resources: with `all`, every BitmapData drops
// its texture and every object of an extension's class releases its GL objects.
void HNScript_freeRenderResourcesOfObjects(YLVirtualMachine2* vm, uint8_t all);

// ---- call frames

struct HNActionStackFrame {
    YLVirtualMachine2* machine;
    HNVariablePool* locals;
    HNValue* registers; // 256
    HNValue inlineEntries[8];
    HNValue* entries;
    int32_t top;
    int32_t capacity;
    HNConstantPool* constantPool;
    HNObject* withObject;
    HNObject* thisObject;
    HNObject* superObject;
    HNObject* memberHolder;
    HNObject* callee;
    HNProgram* target;
    HNObject* exception;
};

[[nodiscard]] bool HNActionStackFrame_initialize(HNActionStackFrame* frame, YLVirtualMachine2* vm);
void HNActionStackFrame_finalize(HNActionStackFrame* frame);
[[nodiscard]] bool HNActionStackFrame_expandEntries(HNActionStackFrame* frame);
// Each push answers false when the stack cannot grow, and nothing is pushed: the heap's
// out-of-memory hook (or the stack's size limit) has then stopped the player, which ends the
// running script, so the interpreter goes on without testing every push.
bool HNActionStackFrame_pushUndefined(HNActionStackFrame* frame);
bool HNActionStackFrame_pushBoolean(HNActionStackFrame* frame, uint8_t b);
bool HNActionStackFrame_pushInt32(HNActionStackFrame* frame, int32_t n);
bool HNActionStackFrame_pushNumber(HNActionStackFrame* frame, const YLFixed2& n);
bool HNActionStackFrame_pushString(HNActionStackFrame* frame, YLString* s);
bool HNActionStackFrame_pushCString(HNActionStackFrame* frame, const char* text);
bool HNActionStackFrame_pushObject(HNActionStackFrame* frame, HNObject* object);
bool HNActionStackFrame_pushValue(HNActionStackFrame* frame, HNValue value);
// Pushes the value word itself: its ownership passes to the stack.
bool HNActionStackFrame_pushOwned(HNActionStackFrame* frame, HNValue value);
void HNActionStackFrame_popOnly(HNActionStackFrame* frame);
// The top value, whose ownership passes to the caller (undefined on an empty stack).
HNValue HNActionStackFrame_popValue(HNActionStackFrame* frame);
int32_t HNActionStackFrame_popInt32(HNActionStackFrame* frame);
float HNActionStackFrame_popFloat(HNActionStackFrame* frame);
void HNActionStackFrame_popNumber(HNActionStackFrame* frame, YLFixed2* out);
uint8_t HNActionStackFrame_popBoolean(HNActionStackFrame* frame);
uint32_t HNActionStackFrame_popColor(HNActionStackFrame* frame);
char* HNActionStackFrame_popCString(HNActionStackFrame* frame);
YLString* HNActionStackFrame_popString(HNActionStackFrame* frame);
HNObject* HNActionStackFrame_popObject(HNActionStackFrame* frame);
HNObject* HNActionStackFrame_popObjectConvert(HNActionStackFrame* frame, HNPlayer* player);
HNProgram* HNActionStackFrame_popProgram(HNActionStackFrame* frame, HNProgram* program);
int32_t HNActionStackFrame_peekType(const HNActionStackFrame* frame, int32_t depth);
// The value `depth` slots down from the top (1 = top), or undefined.
HNValue HNActionStackFrame_peek(const HNActionStackFrame* frame, int32_t depth);

// ---- conversions

void HNValue_getNumber(HNValue value, YLFixed2* out, YLVirtualMachine2* vm);
int32_t HNValue_getInteger(HNValue value, YLVirtualMachine2* vm);
int32_t HNValue_toInt32(HNValue value, YLVirtualMachine2* vm);
float HNValue_getFloat(HNValue value, YLVirtualMachine2* vm);
uint8_t HNValue_getBoolean(HNValue value, YLVirtualMachine2* vm);
YLString* HNValue_getString(HNValue value, YLVirtualMachine2* vm);
char* HNValue_getCString(HNValue value, YLVirtualMachine2* vm);
void HNValue_typeof(HNValue* value, YLVirtualMachine2* vm);
void HNValue_toPrimitive(HNValue* value, int32_t hint, YLVirtualMachine2* vm);
uint8_t HNValue_isEqual(HNValue a, HNValue b, YLVirtualMachine2* vm);
int32_t HNValue_compare(HNValue a, HNValue b, HNObject* compare, const char* field,
    uint32_t options, YLVirtualMachine2* vm);
void HNObject_getStringValue(HNObject* object, HNValue* out);
bool HNValue_isNumber(HNValue v);

// ---- objects

struct HNObjectWatch {
    YLString* name;
    HNObject* callback;
    HNValue userData;
};
struct HNObjectHook {
    void (*populate)(HNObject* object);
    int32_t heldCount;
    HNObject** heldObjects;
    int32_t watchCount;
    HNObjectWatch* watches;
    void* privateData; // the host's (native API)
    void (*nativeFinalizer)(HNPlayer* player, HNObject* object);
    // The host's finalizer (native API), called with the host's user data after the one above.
    void (*hostFinalizer)(void* user, HNObject* object);
    void* interfaces; // the interface list of a class prototype (ImplementsOp)
};

HNObject* HNObject_newInstance(const HNObjectOps* ops, HNObject* prototype, YLVirtualMachine2* vm);
HNObject* HNObjectObject_new(YLVirtualMachine2* vm);
int32_t HNObject_getMember(HNObject* object, const char* name, HNValue* result);
int32_t HNObject_getMemberWithThis(
    HNObject* object, HNObject* self, const char* name, HNValue* result, HNObject** holder);
int32_t HNObject_lookupProp(
    HNObject* object, const char* name, uint16_t hash, HNObject** holder, HNVariable** variable);
void HNObject_setMember(HNObject* object, const char* name, HNValue value);
int32_t HNObject_deleteVar(HNObject* object, const char* name);
void HNObject_enumerate(HNObject* object, HNActionStackFrame* frame);
void HNObject_extends(HNObject* sub, HNObject* super);
int32_t HNObject_callMethod(
    HNObject* object, const char* name, int32_t count, HNActionStackFrame* frame);
void HNObject_callMethodNoFrame(
    HNObject* object, const char* name, int32_t count, const HNValue* values, HNValue* result);
void HNObject_unlink(HNObject* object);

struct HNClassMethod {
    const char* name;
    HNNativeMethod method;
};
struct HNClassProperty {
    const char* name;
    HNNativeMethod getter;
    HNNativeMethod setter;
};
// The prototype's methods and properties and the constructor's statics, made when each pool is
// first used: the tables (ended by a null name) must outlive the machine (static storage).
void HNObject_addClassMembers(HNObject* constructor, const HNClassMethod* methods,
    const HNClassProperty* properties, const HNClassMethod* statics);
// The rows as native methods, or as getter and setter properties, of the object itself (flags 3),
// made when its pool is first used (static tables, as above).
void HNObject_addNativeMethods(HNObject* object, const HNClassMethod* rows);
void HNObject_addNativeProperties(HNObject* object, const HNClassProperty* rows);
// A constant member: a text when `text` is set, otherwise the number {fraction, integer}.
struct HNClassConstant {
    const char* name;
    int32_t integer;
    uint32_t fraction;
    const char* text;
};
// The members of a singleton object, in table order: native methods and properties (flags 3),
// then constants (`constantFlags`); any table may be null.
struct HNObjectTables {
    const HNClassMethod* methods;
    const HNClassProperty* properties;
    const HNClassConstant* constants;
    uint8_t constantFlags;
};
// Every member of the tables made, in their order, when the object's pool is first used, as
// appending them now would leave it (static tables, as above); one deferral for all of them.
void HNObject_addTables(HNObject* object, const HNObjectTables* tables);

// ---- functions

extern const HNObjectOps HNObjectBuiltInFunction_ops;
extern const HNObjectOps HNObjectUserFunction_ops;
struct HNObjectUserFunction : HNObject {
    uint16_t functionFlags;
    HNValue* parameters; // parameters[0] holds the count in its low 16 bits
    HNActionRecord record;
    HNProgram* homeClip;
    HNConstantPool* constantPool;
    HNVariablePool* scopePool;
    // Where the body's bytes are now: inside the content that defined the function (a user
    // of the player's content data, given its own copy when that content goes) or a copy
    // owned from the start when the body lay anywhere else.
    YLContentDataUser code;
    uint8_t codeRegistered;
};
HNObject* HNObject_newFunction(const HNObjectOps* ops, HNNativeEntry entry,
    const HNObjectOps* instanceOps, YLVirtualMachine2* vm);
HNObject* HNObjectIntrinsicsFuncWrapper_new(HNNativeMethod method, YLVirtualMachine2* vm);
void HNObject_addFunctionAsObject(HNObject* object, const char* name, HNNativeMethod method);
HNObject* HNObjectUserFunction_new(uint16_t flags, HNValue* parameters,
    const HNActionRecord& record, HNProgram* homeClip, HNConstantPool* pool, HNVariablePool* scope,
    YLVirtualMachine2* vm);
int32_t HNObjectFunction_execute(HNObject* function, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* frame, int32_t construct);
inline bool HNObject_isFunction(const HNObject* o) { return o != nullptr && o->nativeFunction; }

// ---- the interpreter

// Runs a block in the given frame; 0 when it ran to its end (or was refused or aborted), 1 when
// it stopped early (Return, an uncaught Throw, a lost clip).
int32_t HNActionRecord_doAction(const HNActionRecord* record, HNProgram* program,
    HNActionStackFrame* frame, HNValue* result, HNPlayer* player);
// A block in a new frame whose local "this" is the program.
int32_t HNScript_runBlock(const HNActionRecord* record, HNProgram* program, HNPlayer* player);
constexpr int32_t kHNAbortUnknownAction = -11;
constexpr int32_t kHNAbortObjectsLeft = -21;

// ---- clips

bool hn_program_alive(const HNObject* object);
// A text field's change and scroll notifications: "onChanged" (or "onScroller") with the
// field as the one argument, on the field and then on each of its listeners in slot order; a
// missing method is passed over.
void hn_program_edit_text_call_onchanged(HNProgram* field);
void hn_program_edit_text_call_onscroller(HNProgram* field);
HNProgram* hn_program_get_by_path(HNProgram* base, const char* path);
// Splits "path:variable" or "path.variable"; the clip found (or null) and the variable part.
HNProgram* hn_program_split_target_and_frame(
    HNProgram* base, const char* text, const char** rest, char** scratch, YLVirtualMachine2* vm);
HNProgram* hn_program_get_target(HNProgram* base, HNValue value, YLVirtualMachine2* vm);
// The object a dotted path names from the base (a new reference), or null.
HNObject* HNObject_findObjectByPath(HNObject* base, const char* path, YLVirtualMachine2* vm);
void hn_program_get_property(HNProgram* program, int32_t number, HNValue* out);
void hn_program_set_property(HNProgram* program, int32_t number, HNValue value);
int32_t hn_property_number(const char* name);
HNProgram* hn_program_root(HNProgram* program);
HNProgram* hn_program_parent(HNProgram* program);
// The copy's object: the original's definition, matrix, colour transform, clip handlers,
// drawing, scroll rectangle and grid at the script depth; null for a level's main clip.
HNProgram* hn_program_duplicate(
    HNProgram* program, const char* name, int32_t depth, HNPlayer* player);
void hn_program_remove(HNProgram* program, HNPlayer* player);
// Begins the waiting loads that scripts asked for (the core runs it with each frame).
void hn_program_pump_loads(HNCore* core);
// Loads URL-encoded variables into the target clip with the core's next frame; method 1
// sends the variables of `from` with GET, 2 with POST.
void hn_program_load_variables(
    HNProgram* target, HNProgram* from, const char* url, uint32_t method);
// XMLSocket and SharedObject, registered into the global object.
void HNScript_registerNetClasses(YLVirtualMachine2* vm, HNObject* global);
// A listener set of five packed slots, as scripts change it: addListener (true unless the
// slots hold five other objects; a non-object is consumed and ignored) and removeListener
// (true when the object was in a slot; the later ones move up), with the usual native-method
// contract; and a new Array of `first` (when not null) followed by the occupied slots.
int32_t HNScript_addListenerSlot(
    HNObject** slots, int32_t count, HNValue* result, HNActionStackFrame* frame);
int32_t HNScript_removeListenerSlot(
    HNObject** slots, int32_t count, HNValue* result, HNActionStackFrame* frame);
HNObject* HNScript_listenerArray(HNObject* first, HNObject* const* slots, YLVirtualMachine2* vm);
// MovieClipLoader, registered into the global object; and its load-init call, made by the
// action queue for a clip that holds the loader (released and cleared here).
void HNScript_registerMovieClipLoader(YLVirtualMachine2* vm, HNObject* global);
void HNObjectMovieClipLoader_callLoadInit(HNObject* loader, HNProgram* clip);
// LoadVars; and the release of the downloads it makes (the pump of script loads begins them).
void HNScript_registerLoadVars(YLVirtualMachine2* vm, HNObject* global);
// The loading fields of a LoadVars object or an XML document.
struct HNLoadFields {
    struct HNDownload** active;
    int32_t* bytesLoaded;
    int32_t* bytesTotal;
    int32_t* headerCount; // names and values alternating
    YLString*** headers;
    bool xml;
};
bool HNScript_xmlLoadFields(HNObject* document, HNLoadFields* out);
// addRequestHeader, getBytesLoaded, getBytesTotal, load, send, sendAndLoad and onData on a
// class: LoadVars or (xml) XML.
void HNScript_addLoadingMethods(HNObject* constructor, bool xml);
void HNScript_releaseLoad(struct HNDownload* download);
// The variables of the pool as the download's multipart form body, posted (its files read
// inside the player's file storage folder only); false when no body was made.
bool HNScript_attachMultipart(struct HNDownload* download, HNVariablePool* pool, HNPlayer* player);
// A style-sheet download of the URL for the object (its onLoad hears true or false when the
// download ends; the text is not kept).
void HNScript_loadStyleSheet(HNObject* sheet, const char* url);
// Date, registered into the global object.
void HNScript_registerDate(YLVirtualMachine2* vm, HNObject* global);
// The host's text of the date (form 0 short, 1 long) or of its time (form -1), from the host
// table's locale entries or the older table's, in the content's encoding on the runtime heap;
// null when there is none. *asked tells whether the host had an entry.
char* HNScript_localeText(HNPlayer* player, const HNDate* date, int32_t form, bool* asked);
// A Date's fields (year, month 0-11, day, weekday, hours, minutes, seconds, milliseconds);
// false when the object is not a Date.
[[nodiscard]] bool HNObjectDate_fields(const HNObject* object, int32_t fields[8]);
// True for a Date object.
bool HNObjectDate_is(const HNObject* object);
// A new valid Date of those fields, normalised (a new reference), or null.
HNObject* HNObjectDate_newValid(YLVirtualMachine2* vm, const int32_t fields[8]);

// ---- geom package: Point and Rectangle in twips
// The package object with its constructors (a new reference, or null), and flash.geom on the
// global object.
HNObject* HNObjectGeom_new(YLVirtualMachine2* vm);
void HNScript_registerGeom(YLVirtualMachine2* vm, HNObject* global);
// New instances with one reference the caller owns, or null. HNObjectPoint_new takes whole
// pixels; the others twips, a rectangle's edges copied as given.
HNObject* HNObjectPoint_new(int32_t x, int32_t y, HNPlayer* player);
HNObject* HNObjectPoint_newTwip(int32_t x, int32_t y, HNPlayer* player);
HNObject* HNObjectRectangle_new(const YLRect* rect, HNPlayer* player);
bool HNObjectPoint_is(const HNObject* object);
bool HNObjectRectangle_is(const HNObject* object);
// The instance's own coordinates; the caller has checked the class.
HNPoint* HNObjectPoint_getPoint(HNObject* point);
YLRect* HNObjectRectangle_getRect(HNObject* rectangle);
// A class of a package object: its constructor stored under its name (flags 7) and its
// prototype kept in the machine's slot; nothing when the function cannot be made.
void HNScript_addPackageClass(HNObject* package, const char* name, HNNativeEntry entry,
    const HNObjectOps* ops, const HNClassMethod* methods, const HNClassProperty* properties,
    const HNClassMethod* statics, int slot);

// ---- the transforms: Matrix, ColorTransform and Transform of the geom package, and Color
void HNScript_addTransformClasses(HNObject* geom);
void HNScript_registerColor(YLVirtualMachine2* vm, HNObject* global);
// New instances with one reference the caller owns (copies of the values given), or null.
HNObject* HNObjectMatrix_new(const YLMatrix* matrix, HNPlayer* player);
HNObject* HNObjectColorTransform_new(const YLCxform* cxform, HNPlayer* player);
// A Transform of the node's clip; without a node (or a clip) it reads and changes nothing.
HNObject* HNObjectTransform_new(YLDisplayNode* node, HNPlayer* player);
bool HNObjectMatrix_is(const HNObject* object);
bool HNObjectColorTransform_is(const HNObject* object);
// The instance's own transform; the caller has checked the class.
YLMatrix* HNObjectMatrix_getMatrix(HNObject* matrix);
YLCxform* HNObjectColorTransform_getColorTransform(HNObject* colorTransform);

// ---- TextSnapshot and Selection
// A new snapshot without runs (one reference for the caller), or null; and a run appended
// with the static text of a node (every selection is cleared). getTextSnapshot adds the
// clip's static-text children in child order.
HNObject* HNObjectTextSnapshot_new(HNPlayer* player);
void HNObjectTextSnapshot_add(HNObject* snapshot, YLDisplayNode* node);
void HNScript_registerTextSnapshot(YLVirtualMachine2* vm, HNObject* global);
void HNScript_registerSelection(YLVirtualMachine2* vm, HNObject* global);
// The focus moved: "onKillFocus" and "onSetFocus" of the two script objects, then
// "onSetFocus" (old, new) of each Selection listener.
void HNScript_focusChanged(HNPlayer* player, YLDisplayNode* from, YLDisplayNode* to);
// Methods (flags 3) and accessor properties on a plain object such as a singleton.
void HNScript_addObjectMembers(
    HNObject* object, const HNClassMethod* methods, const HNClassProperty* properties);

// ---- XML and XMLNode
void HNScript_registerXML(YLVirtualMachine2* vm, HNObject* global);
// A new node of the type whose name (type 1) or value is the text, with an empty attributes
// object; a new document parsed from the text (nothing for null or empty text). One
// reference for the caller, or null without memory.
HNObject* HNObjectXMLNode_new(int8_t type, YLString* text, HNPlayer* player);
HNObject* HNObjectXML_new(YLString* text, HNPlayer* player);
bool HNObjectXML_is(const HNObject* object);
// The result of the document's last parse: 0, or -2 to -10 by the parser's error.
int32_t HNObjectXML_getStatus(const HNObject* document);

// ---- flash.display.BitmapData: a script object holding its pixel buffer
struct HNBitmapData;
class YLElementBitmap;
void HNScript_registerBitmapData(YLVirtualMachine2* vm, HNObject* global);
// A new BitmapData with one reference the caller owns (null without memory). A size the buffer
// refuses leaves it without pixels, so that it reads as invalid.
HNObject* HNObjectBitmapData_new(
    uint32_t width, uint32_t height, uint32_t fill, uint8_t bitmapType, HNPlayer* player);
void HNObjectBitmapData_initialize(
    HNObject* bitmapData, uint32_t width, uint32_t height, uint32_t fill, uint8_t bitmapType);
bool HNObjectBitmapData_is(const HNObject* object);
// A gradient matrix (gradient square to twips) from a box description ("matrixType" "box"
// with x, y, w, h, r) or the members a, b, d, e, g, h; 1 when one was made. `scratch`
// receives the members read; the caller frees it.
int32_t HNScript_getMatrixFromObject(
    YLMatrix* out, HNObject* object, YLVirtualMachine2* vm, HNValue* scratch);
// The drawing methods on the MovieClip class.
void HNScript_addDrawingMethods(HNObject* movieClip);
// A BitmapData whose element has pixels or a texture.
int32_t HNObjectBitmapData_isValid(HNObject* bitmapData);
// The buffer and its element of any BitmapData; null for other objects.
HNBitmapData* HNObjectBitmapData_getBuffer(HNObject* bitmapData);
// BitmapData's pixel-transfer and channel methods (copyPixels ... hitTest), for its prototype.
const HNClassMethod* HNScript_bitmapDataTransferMethods();
YLElementBitmap* HNObjectBitmapData_getBitmap(HNObject* bitmapData);
uint32_t HNObjectBitmapData_getPixel(HNObject* bitmapData, int32_t x, int32_t y);
// Writes the colour's red, green and blue and marks the pixel changed; 0 outside.
int32_t HNObjectBitmapData_setPixel(HNObject* bitmapData, int32_t x, int32_t y, uint32_t colour);
// Marks the rectangle (pixels; clamped and turned into twips in place) or all changed.
void HNObjectBitmapData_invalidate(HNObject* bitmapData, YLRect* rect);
void HNObjectBitmapData_dispose(HNObject* bitmapData);
// Draws a BitmapData or a clip (its HNProgram) into the buffer through the matrix (twips) and
// colour transform, smoothed on request; the whole buffer is marked changed.
void HNObjectBitmapData_draw(HNObject* bitmapData, HNObject* source, const YLMatrix* matrix,
    const YLCxform* cx, uint8_t smoothing, uint8_t blendMode);
// Places a new child of the element under the clip's node at the script depth (internal depth
// minus 16384), named when a name is given, as scripts place it; the new node or null.
YLDisplayNode* hn_program_attach(HNProgram* p, YLElement* element, const char* name, int32_t depth);
// Places a new empty text field of the clip's content under the clip at the script depth,
// with its _x and _y set from the values and its text area width by height pixels; the
// field's object or null.
HNProgram* hn_program_create_text_field(HNProgram* p, const char* name, int32_t depth, HNValue x,
    HNValue y, int32_t width, int32_t height);
// Places the BitmapData's element under the clip at the script depth (its node shows the
// pixels, smoothed on request); the new node or null.
YLDisplayNode* HNObjectMovieClip_attchBitmap(
    HNObject* clip, HNObject* bitmapData, int32_t depth, uint8_t smoothing);

// The FSCommand2 action: pops the argument count, the command name and its arguments and
// pushes the command's integer answer (undefined for an unknown command); string results go
// into the target's variables.
void HNScript_doFSCommand2(HNActionStackFrame* frame, HNProgram* target, HNPlayer* player);
// Key (also ExtendedKey), Mouse, Stage and HNExt with its Multitouch, registered into the
// global object.
void HNScript_registerStageKey(YLVirtualMachine2* vm, HNObject* global);
// flash.net with FileReference and FileReferenceList (a new reference, or null); and the net
// and external packages put into the global flash package object.
HNObject* HNObjectFlashNet_new(YLVirtualMachine2* vm);
// flash.external.ExternalInterface (a new reference, or null), kept in its machine slot; the
// members scripts use are put in place on the first lookup of any member.
HNObject* HNObjectExternalInterface_new(YLVirtualMachine2* vm);
void HNScript_registerFlashPackages(YLVirtualMachine2* vm, HNObject* global);
// HNExt's bitmap files: a 32-bit bitmap saved as PNG inside the player's storage folder with
// the optional object in the file's private chunk, and a file loaded into a bitmap's pixels
// with the object given the stored variables (fileName, bitmap [, object]; result boolean).
int32_t HNObjectHNExt_saveBitmapData(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* frame);
int32_t HNObjectHNExt_loadBitmapData(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* frame);
// The methods, properties and BitmapData member of the extension object HNExt.
void HNScript_fillExtension(YLVirtualMachine2* vm, HNObject* ext);
// System with its capabilities object (a new reference), or null.
HNObject* HNObjectSystem_new(YLVirtualMachine2* vm);

// ---- serialised script objects ("HNS")

// Objects nested deeper than this are neither written nor read.
constexpr uint32_t kHNSerialMaxDepth = 64;
// Writes the object's serialised form into out (capacity bytes), or only measures it when out
// is null; the total size with the header, 0 when nothing worth saving was produced or it did
// not fit.
uint32_t HNObject_serializeSave(HNObject* object, uint8_t* out, uint32_t capacity);
// The root object of serialised bytes (a new reference), or null. A truncated buffer gives
// what it still holds.
HNObject* HNObject_serializeLoad(HNPlayer* player, const uint8_t* bytes, uint32_t length);
// True when the bytes are one whole well-formed serialised object with nothing after it and
// the object count its header declares.
[[nodiscard]] bool HNObject_serializeCheck(const uint8_t* bytes, uint32_t length);
// Shared objects are kept through the host's save-data service under this kind, each at most
// this many bytes in its serialised form (larger stored data is refused, larger data not
// saved).
constexpr int32_t kHNSaveDataShared = 1;
constexpr uint32_t kHNSharedObjectMaxBytes = 100 * 1024;
// The machine's shared objects: marked as roots by the collector, saved and released when it
// stops.
void HNScript_markSharedObjects(YLVirtualMachine2* vm);
void HNScript_releaseSharedObjects(YLVirtualMachine2* vm);
// Loads the movie at the URL into the clip (the empty URL unloads it) with the core's next
// frame; method 1 sends the clip's variables with GET, 2 with POST.
void hn_program_load_movie(HNProgram* clip, const char* url, uint32_t method);
void hn_program_sprite_get_url(HNProgram* program, uint32_t flags, const char* url,
    const char* window, HNActionStackFrame* frame, HNPlayer* player);
uint32_t hn_event_name_to_flag(const char* name);
// True when the object or an object of its prototype chain has a handler of the events.
bool HNObject_hasEvent(const HNObject* object, uint32_t flags);
// Runs a clip event: the onClipEvent handlers of the event (load, enter frame, unload and
// data at once, the others queued), then the object's on-handler method.
void hn_program_run_clip_event(HNProgram* program, uint32_t event, HNPlayer* player);
// The same for an event taken from the core's queues: the load and data events do not call
// the methods of a plain child clip (no onClipEvent handlers, the MovieClip class, a parent).
void hn_program_run_queued_clip_event(HNProgram* program, uint32_t event, HNPlayer* player);
// Appends an onClipEvent handler read from the clip's placing record (the actions stay in
// the content); false when it cannot be kept.
[[nodiscard]] bool hn_program_add_clip_event(
    HNProgram* program, uint32_t flags, uint8_t key, const uint8_t* actions, uint32_t length);
// Reads the clip actions of a PlaceObject record (from the reserved word on) and gives them
// to the clip's object.
void hn_program_read_clip_actions(
    HNProgram* program, const uint8_t* data, const uint8_t* end, uint8_t version);

// ---- text forms of variable pools

// Adds the name=value pairs of URL-encoded text as string variables.
void HNVariablePool_putUrlencodedString(HNVariablePool* pool, const char* text);
// URL-encoded text of every variable, the last added first; null when empty.
YLString* HNVariablePool_getUrlencodedString(HNVariablePool* pool, HNPlayer* player);
// A multipart form body into *out; the boundary text, or null when nothing was built.
YLString* HNVariablePool_getMultipartString(HNVariablePool* pool, YLString** out, HNPlayer* player);
YLString* HNVariablePool_makeAttributesString(HNVariablePool* pool);
bool HNVariablePool_hasFile(HNVariablePool* pool);

// ---- machine

void HNScript_collect(YLVirtualMachine2* vm);
void HNObject_mark(HNObject* object);
void HNVariablePool_mark(HNVariablePool* pool);
// Marks the scene and camera a node's script 3D scene record holds (nothing for null).
void PV3DRenderData_mark(struct PV3DRenderData* data);
[[nodiscard]] bool HNScript_startGlobal(YLVirtualMachine2* vm);
// The machine keeps a reference on each built-in prototype, so that a script that replaces a
// class's prototype cannot leave the machine pointing at a freed object.
void HNScript_setPrototype(YLVirtualMachine2* vm, int slot, HNObject* prototype);

// ---- arrays

extern const HNObjectOps HNObjectArray_ops;
struct HNObjectArray : HNObject {
    HNValue* values;
    int32_t length;
    int32_t capacity;
};
HNObjectArray* HNObjectArray_new(int32_t length, YLVirtualMachine2* vm);
[[nodiscard]] bool HNObjectArray_setValue(HNObjectArray* array, int32_t index, HNValue value);
[[nodiscard]] bool HNObjectArray_setLength(HNObjectArray* array, int32_t length);

HNObject* HNObjectNumber_new(HNValue value, YLVirtualMachine2* vm);
HNObject* HNObjectBoolean_new(uint8_t value, YLVirtualMachine2* vm);
HNObject* HNObjectString_new(YLString* value, YLVirtualMachine2* vm);
