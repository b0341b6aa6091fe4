// FileReference and FileReferenceList (flash.net): a named local file that a URL is downloaded
// into or that is uploaded to a URL as a multipart form post, and a list of them made from a
// list of paths, each telling its listeners when a transfer ended or a list was chosen. There
// is no file dialog: browse takes the paths from the script. Names reach the host's files only
// inside the player's file storage folder (hn_player_storage_path).
#include <cstring>

#include "HNArgs.h"
#include "HNCore.h"
#include "HNDownload.h"
#include "HNDownloader.h"
#include "HNEmbed.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "vzHAL.h"

namespace {

constexpr int32_t kInitialSlots = 8;

// The listener slots: each occupied slot holds one reference, and the collector marks them.
struct ListenerSlots {
    HNObject** slots;
    int32_t capacity;
    int32_t count;
};

struct HNObjectFileReference : HNObject {
    ListenerSlots listeners;
    YLString* name;
    int32_t size;
};

struct HNObjectFileReferenceList : HNObject {
    HNObjectArray* fileList;
    ListenerSlots listeners;
};

void HNObjectFileReference_finalize(HNObject* object);
void HNObjectFileReference_GCMark(HNObject* object);
void HNObjectFileReferenceList_finalize(HNObject* object);
void HNObjectFileReferenceList_GCMark(HNObject* object);

const HNObjectOps HNObjectFileReference_ops
    = {sizeof(HNObjectFileReference), HNObjectFileReference_finalize, nullptr, nullptr, nullptr,
        HNObjectFileReference_GCMark, HNObjectFileReference_finalize};
const HNObjectOps HNObjectFileReferenceList_ops
    = {sizeof(HNObjectFileReferenceList), HNObjectFileReferenceList_finalize, nullptr, nullptr,
        nullptr, HNObjectFileReferenceList_GCMark, HNObjectFileReferenceList_finalize};

HNObjectFileReference* fileOf(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectFileReference_ops
        ? static_cast<HNObjectFileReference*>(o)
        : nullptr;
}
HNObjectFileReferenceList* listOf(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectFileReferenceList_ops
        ? static_cast<HNObjectFileReferenceList*>(o)
        : nullptr;
}

// ---- listener slots

bool initSlots(ListenerSlots* l, YLMemoryManager* heap)
{
    l->slots = static_cast<HNObject**>(
        YLMemoryManager::allocClear(heap, kInitialSlots * sizeof(HNObject*)));
    l->capacity = l->slots != nullptr ? kInitialSlots : 0;
    l->count = 0;
    return l->slots != nullptr;
}

void freeSlots(ListenerSlots* l)
{
    for (int32_t i = 0; i < l->capacity; ++i) {
        HNObject* o = l->slots[i];
        l->slots[i] = nullptr;
        HNObject_unref(o);
    }
    if (l->slots != nullptr)
        YLMemoryManager::free(l->slots);
    *l = ListenerSlots{};
}

void markSlots(const ListenerSlots& l)
{
    for (int32_t i = 0; i < l.capacity; ++i)
        if (l.slots[i] != nullptr)
            HNObject_mark(l.slots[i]);
}

int32_t addListener(ListenerSlots* l, int32_t count, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(v) && l->slots != nullptr) {
        if (l->count >= l->capacity) {
            const int32_t grown = l->capacity * 2;
            auto* slots = static_cast<HNObject**>(YLMemoryManager::realloc(
                f->machine->heap, l->slots, static_cast<uint32_t>(grown) * sizeof(HNObject*)));
            if (slots != nullptr) {
                for (int32_t i = l->capacity; i < grown; ++i)
                    slots[i] = nullptr;
                l->slots = slots;
                l->capacity = grown;
            }
        }
        for (int32_t i = 0; i < l->capacity; ++i)
            if (l->slots[i] == nullptr) {
                l->slots[i] = HNValue_object(v);
                HNObject_ref(l->slots[i]);
                ++l->count;
                break;
            }
    }
    HNValue_free(&v);
    return count - 1;
}

int32_t removeListener(ListenerSlots* l, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(v)) {
        HNValue_setBoolean(result, 0);
        for (int32_t i = 0; i < l->capacity; ++i)
            if (l->slots[i] == HNValue_object(v)) {
                HNObject* o = l->slots[i];
                l->slots[i] = nullptr;
                --l->count;
                HNObject_unref(o);
                HNValue_setBoolean(result, 1);
                break;
            }
    }
    HNValue_free(&v);
    return count - 1;
}

// Calls the method on every listener with the owner as the argument, re-reading the slots
// after each call so that a listener removed by an earlier handler is not called.
void notify(HNObject* owner, ListenerSlots* l, const char* method)
{
    HNObject_ref(owner);
    HNValue argument = kHNValueUndefined;
    HNValue_setObject(&argument, owner);
    for (int32_t i = 0; i < l->capacity && !owner->machine->player->aborted; ++i) {
        HNObject* listener = l->slots[i];
        if (listener == nullptr)
            continue;
        HNObject_ref(listener);
        HNObject_callMethodNoFrame(listener, method, 1, &argument, nullptr);
        HNObject_unref(listener);
    }
    HNValue_free(&argument);
    HNObject_unref(owner);
}

void HNObjectFileReference_finalize(HNObject* object)
{
    auto* file = static_cast<HNObjectFileReference*>(object);
    freeSlots(&file->listeners);
    if (file->name != nullptr)
        YLString_unref(file->name);
    file->name = nullptr;
}
void HNObjectFileReference_GCMark(HNObject* object)
{
    markSlots(static_cast<HNObjectFileReference*>(object)->listeners);
}
void HNObjectFileReferenceList_finalize(HNObject* object)
{
    auto* list = static_cast<HNObjectFileReferenceList*>(object);
    HNObject* files = list->fileList;
    list->fileList = nullptr;
    HNObject_unref(files);
    freeSlots(&list->listeners);
}
void HNObjectFileReferenceList_GCMark(HNObject* object)
{
    auto* list = static_cast<HNObjectFileReferenceList*>(object);
    if (list->fileList != nullptr)
        HNObject_mark(list->fileList);
    markSlots(list->listeners);
}

void setName(HNObjectFileReference* file, YLString* name)
{
    if (file->name != nullptr)
        YLString_unref(file->name);
    file->name = name;
}

// ---- transfers

void fileReferenceRelease(HNDownload* d)
{
    auto* target = static_cast<HNObject*>(d->targetObject);
    d->targetObject = nullptr;
    HNObject_unref(target);
}

// A download of kind 0 that holds the FileReference; the core's pump of script loads begins it.
HNDownload* newTransfer(
    HNObjectFileReference* file, const char* url, void (*completion)(HNDownload*, bool))
{
    HNCore* core = file->machine->core;
    if (core == nullptr || url == nullptr)
        return nullptr;
    HNDownload* d
        = HNDownloader_new(core, kHNDownloadFileReference, url, kYLEncContent, file, completion);
    if (d == nullptr)
        return nullptr;
    HNObject_ref(file);
    d->release = fileReferenceRelease;
    d->scriptTarget = 1;
    return d;
}

void file_reference_download_completed(HNDownload* d, bool)
{
    HNObjectFileReference* file = fileOf(static_cast<HNObject*>(d->targetObject));
    if (file == nullptr)
        return;
    HNPlayer* player = file->machine->player;
    char* path = file->name != nullptr ? hn_player_storage_path(player, YLString_text(file->name))
                                       : nullptr;
    // The path is already in the host's terms (UTF-8).
    void* handle = path != nullptr ? hncb_FileOpen(player, path, 0, kYLEncUTF8) : nullptr;
    if (handle != nullptr) {
        int32_t written = 0;
        if (d->data != nullptr && d->length > 0)
            written = hncb_FileWrite(player, handle, d->data, static_cast<int32_t>(d->length));
        hncb_FileClose(player, handle);
        // What the host could not keep does not count; a failed write kept nothing.
        file->size = written > 0 ? written : 0;
    }
    if (path != nullptr)
        YLMemoryManager::free(path);
    notify(file, &file->listeners, "onComplete");
}

void file_reference_upload_completed(HNDownload* d, bool)
{
    if (HNObjectFileReference* file = fileOf(static_cast<HNObject*>(d->targetObject)))
        notify(file, &file->listeners, "onComplete");
}

// The multipart form body of the one variable Filedata naming the file.
bool attachFile(HNDownload* d, HNObjectFileReference* file, const char* path)
{
    YLVirtualMachine2* vm = file->machine;
    HNObject* form = HNObjectObject_new(vm);
    if (form == nullptr)
        return false;
    const size_t n = std::strlen(path);
    char* value
        = static_cast<char*>(YLMemoryManager::alloc(vm->heap, static_cast<uint32_t>(n + 8)));
    bool ok = false;
    if (value != nullptr) {
        std::memcpy(value, "file://", 7);
        std::memcpy(value + 7, path, n + 1);
        HNValue v = kHNValueUndefined;
        HNValue_setCString(&v, value, vm->heap);
        HNObject_setMember(form, "Filedata", v);
        HNValue_free(&v);
        YLMemoryManager::free(value);
        ok = HNScript_attachMultipart(d, form->members, vm->player);
    }
    HNObject_unref(form);
    return ok;
}

} // namespace

bool HNScript_attachMultipart(HNDownload* d, HNVariablePool* pool, HNPlayer* player)
{
    YLMemoryManager* heap = player->heap;
    YLString* body = nullptr;
    YLString* boundary = HNVariablePool_getMultipartString(pool, &body, player);
    bool ok = false;
    if (boundary != nullptr && body != nullptr) {
        static const char kType[] = "multipart/form-data; boundary=";
        const uint32_t bn = YLString_length(boundary);
        auto* type = static_cast<char*>(
            YLMemoryManager::alloc(heap, static_cast<uint32_t>(sizeof kType) + bn));
        auto* variables
            = static_cast<char*>(YLMemoryManager::alloc(heap, YLString_length(body) + 1));
        if (type != nullptr && variables != nullptr) {
            std::memcpy(type, kType, sizeof kType - 1);
            std::memcpy(type + sizeof kType - 1, YLString_text(boundary), bn + 1);
            std::memcpy(variables, YLString_text(body), YLString_length(body) + 1);
            if (d->variables != nullptr)
                YLMemoryManager::free(d->variables);
            d->variables = variables;
            variables = nullptr;
            // The file's bytes may hold zeros: the body keeps its length.
            d->variablesLength = YLString_length(body);
            ok = HNDownloader_addRequestHeader(d, "Content-Type", type, true);
            d->flags |= kHNDownloadPost | kHNDownloadMultipart;
        }
        for (char* p : {type, variables})
            if (p != nullptr)
                YLMemoryManager::free(p);
    }
    if (boundary != nullptr)
        YLString_unref(boundary);
    if (body != nullptr)
        YLString_unref(body);
    return ok;
}

// ---- FileReference

int32_t HNObjectFileReferenceFunc_execute(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    HNObjectFileReference* file = construct ? fileOf(self) : nullptr;
    if (file != nullptr && file->listeners.slots == nullptr)
        (void)initSlots(&file->listeners, file->machine->heap); // no slots: no listeners
    return count;
}

int32_t HNObjectFileReferenceProt_addListener(
    HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectFileReference* file = fileOf(self);
    return file != nullptr ? addListener(&file->listeners, count, f) : count;
}

int32_t HNObjectFileReferenceProt_removeListener(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectFileReference* file = fileOf(self);
    return file != nullptr ? removeListener(&file->listeners, count, result, f) : count;
}

int32_t HNObjectFileReferenceProt_browse(
    HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectFileReference* file = fileOf(self);
    if (file == nullptr || count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    HNObject* o = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
    if (o != nullptr && o->ops == &HNObjectArray_ops) {
        auto* paths = static_cast<HNObjectArray*>(o);
        if (paths->length > 0)
            setName(file, HNValue_getString(paths->values[0], f->machine));
    }
    HNValue_free(&v);
    return count - 1;
}

int32_t HNObjectFileReferenceProt_upload(
    HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectFileReference* file = fileOf(self);
    if (file == nullptr || file->name == nullptr || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    // Only a file inside the storage folder leaves the phone.
    char* path = hn_player_storage_path(f->machine->player, YLString_text(file->name));
    HNDownload* d
        = path != nullptr ? newTransfer(file, url, file_reference_upload_completed) : nullptr;
    if (d != nullptr && !attachFile(d, file, path))
        HNDownloader_delete(d);
    for (char* s : {url, path})
        if (s != nullptr)
            YLMemoryManager::free(s);
    return count - 1;
}

int32_t HNObjectFileReferenceProt_download(
    HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectFileReference* file = fileOf(self);
    if (file == nullptr)
        return count;
    HNArgs a{f, count < 2 ? count : 2};
    char* url = nullptr;
    if (a.count > 0) {
        --a.count;
        url = HNActionStackFrame_popCString(f);
    }
    setName(file, a.string());
    (void)newTransfer(file, url, file_reference_download_completed); // the core begins it
    if (url != nullptr)
        YLMemoryManager::free(url);
    return count - (count < 2 ? count : 2);
}

int32_t HNObjectFileReferenceProt_cancel(HNObject*, int32_t count, HNValue*, HNActionStackFrame*)
{
    return count;
}

int32_t HNObjectFileReferenceProt_name_getter(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectFileReference* file = fileOf(self);
    if (file != nullptr && file->name != nullptr)
        HNValue_setString(result, file->name);
    return count;
}

int32_t HNObjectFileReferenceProt_size_getter(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectFileReference* file = fileOf(self))
        HNValue_setInteger(result, file->size, self->machine);
    return count;
}

int32_t HNObjectFileReferenceProt_nothing_getter(
    HNObject*, int32_t count, HNValue*, HNActionStackFrame*)
{
    return count;
}

// ---- FileReferenceList

int32_t HNObjectFileReferenceListFunc_execute(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    HNObjectFileReferenceList* list = construct ? listOf(self) : nullptr;
    if (list != nullptr && list->fileList == nullptr) {
        list->fileList = HNObjectArray_new(0, list->machine);
        (void)initSlots(&list->listeners, list->machine->heap); // no slots: no listeners
    }
    return count;
}

int32_t HNObjectFileReferenceListProt_addListener(
    HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectFileReferenceList* list = listOf(self);
    return list != nullptr ? addListener(&list->listeners, count, f) : count;
}

int32_t HNObjectFileReferenceListProt_removeListener(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectFileReferenceList* list = listOf(self);
    return list != nullptr ? removeListener(&list->listeners, count, result, f) : count;
}

int32_t HNObjectFileReferenceListProt_browse(
    HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectFileReferenceList* list = listOf(self);
    if (list == nullptr || count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    HNObject* o = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
    if (o != nullptr && o->ops == &HNObjectArray_ops && list->fileList != nullptr) {
        auto* paths = static_cast<HNObjectArray*>(o);
        YLVirtualMachine2* vm = f->machine;
        HNObjectArray* files = list->fileList;
        HNObject_ref(o);
        const int32_t n = paths->length;
        if (HNObjectArray_setLength(files, 0) && HNObjectArray_setLength(files, n)) {
            for (int32_t i = 0; i < n && i < files->length; ++i) {
                HNObject* made = HNObject_newInstance(
                    &HNObjectFileReference_ops, vm->prototypes[kHNProtoFileReference], vm);
                HNObjectFileReference* file = fileOf(made);
                if (file == nullptr)
                    continue;
                (void)initSlots(&file->listeners, vm->heap); // no slots: no listeners
                setName(
                    file, i < paths->length ? HNValue_getString(paths->values[i], vm) : nullptr);
                HNValue item = kHNValueUndefined;
                HNValue_setObject(&item, made);
                (void)HNObjectArray_setValue(files, i, item); // the length is already there
                HNValue_free(&item);
                HNObject_unref(made);
            }
        }
        HNObject_unref(o);
        notify(list, &list->listeners, "onSelect");
    }
    HNValue_free(&v);
    return count - 1;
}

int32_t HNObjectFileReferenceListProt_fileList_getter(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectFileReferenceList* list = listOf(self);
    if (list != nullptr && list->fileList != nullptr)
        HNValue_setObject(result, list->fileList);
    return count;
}

namespace {

const HNClassMethod _HNObjectFileReference_instance_methods[]
    = {{"addListener", HNObjectFileReferenceProt_addListener},
        {"removeListener", HNObjectFileReferenceProt_removeListener},
        {"browse", HNObjectFileReferenceProt_browse}, {"upload", HNObjectFileReferenceProt_upload},
        {"download", HNObjectFileReferenceProt_download},
        {"cancel", HNObjectFileReferenceProt_cancel}, {nullptr, nullptr}};
const HNClassProperty _HNObjectFileReference_instance_properties[]
    = {{"name", HNObjectFileReferenceProt_name_getter, nullptr},
        {"size", HNObjectFileReferenceProt_size_getter, nullptr},
        {"creationDate", HNObjectFileReferenceProt_nothing_getter, nullptr},
        {"creator", HNObjectFileReferenceProt_nothing_getter, nullptr},
        {"modificationDate", HNObjectFileReferenceProt_nothing_getter, nullptr},
        {"type", HNObjectFileReferenceProt_nothing_getter, nullptr}, {nullptr, nullptr, nullptr}};
const HNClassMethod _HNObjectFileReferenceList_instance_methods[]
    = {{"addListener", HNObjectFileReferenceListProt_addListener},
        {"removeListener", HNObjectFileReferenceListProt_removeListener},
        {"browse", HNObjectFileReferenceListProt_browse}, {nullptr, nullptr}};
const HNClassProperty _HNObjectFileReferenceList_instance_properties[]
    = {{"fileList", HNObjectFileReferenceListProt_fileList_getter, nullptr},
        {nullptr, nullptr, nullptr}};

void addConstructor(HNObject* package, const char* name, HNNativeEntry entry,
    const HNObjectOps* ops, const HNClassMethod* methods, const HNClassProperty* properties,
    int prototypeSlot)
{
    YLVirtualMachine2* vm = package->machine;
    HNObject* c = HNObject_newFunction(&HNObjectBuiltInFunction_ops, entry, ops, vm);
    if (c == nullptr)
        return;
    HNObject_addClassMembers(c, methods, properties, nullptr);
    if (prototypeSlot >= 0)
        HNScript_setPrototype(vm, prototypeSlot, c->prototype);
    if (HNVariable* v = HNVariablePool_newVariable(package->members, name)) {
        HNValue_setObject(&v->value, c);
        v->flags = 7;
    }
    HNObject_unref(c);
}

} // namespace

HNObject* HNObjectFlashNet_new(YLVirtualMachine2* vm)
{
    HNObject* net = HNObjectObject_new(vm);
    if (net == nullptr)
        return nullptr;
    addConstructor(net, "FileReference", HNObjectFileReferenceFunc_execute,
        &HNObjectFileReference_ops, _HNObjectFileReference_instance_methods,
        _HNObjectFileReference_instance_properties, kHNProtoFileReference);
    addConstructor(net, "FileReferenceList", HNObjectFileReferenceListFunc_execute,
        &HNObjectFileReferenceList_ops, _HNObjectFileReferenceList_instance_methods,
        _HNObjectFileReferenceList_instance_properties, -1);
    return net;
}
