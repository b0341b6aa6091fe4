// XMLSocket (a text connection through the host's sockets, messages ended by a zero byte,
// with onConnect, onData and onClose) and SharedObject (shared objects by name with their data
// object and one listener each, told through the core's scheduled events when getLocal has
// delivered them; the data is read from the host's storage on first use and written back by
// flush and when the machine stops).
#include <cstring>

#include "HNCore.h"
#include "HNDownloader.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"

namespace {

// ---- XMLSocket

struct HNObjectXMLSocket : HNObject {
    HNDownload* connection; // the last connect's download; not a reference
    uint8_t connected;      // the host reported it open; back to 0 when onClose ran
};

void socketFinalize(HNObject* object);
const HNObjectOps kXMLSocketOps
    = {sizeof(HNObjectXMLSocket), socketFinalize, nullptr, nullptr, nullptr, nullptr, nullptr};

HNObjectXMLSocket* socketOf(HNObject* o)
{
    return o != nullptr && o->ops == &kXMLSocketOps ? static_cast<HNObjectXMLSocket*>(o) : nullptr;
}

void socketFinalize(HNObject* object)
{
    // The download holds the object, so one still listed cannot remain here; only a download
    // that is being freed can point at it.
    static_cast<HNObjectXMLSocket*>(object)->connection = nullptr;
}

void callOnConnect(void* object, bool success)
{
    HNValue v = kHNValueUndefined;
    HNValue_setBoolean(&v, success ? 1 : 0);
    HNObject_callMethodNoFrame(static_cast<HNObject*>(object), "onConnect", 1, &v, nullptr);
}
void connectSucceeded(void* object) { callOnConnect(object, true); }
void connectFailed(void* object) { callOnConnect(object, false); }
void releaseObject(void* object) { HNObject_unref(static_cast<HNObject*>(object)); }

// The connect result reaches onConnect with the core's next event pass.
void postConnectResult(HNObjectXMLSocket* s, bool success)
{
    HNCore* core = s->machine->core;
    if (core == nullptr)
        return;
    HNObject_ref(s);
    core->addEvent(kHNEventSocket, s, success ? connectSucceeded : connectFailed, releaseObject);
}

HNObjectXMLSocket* socketOfDownload(const HNDownload* d)
{
    return socketOf(static_cast<HNObject*>(d->targetObject));
}

void socketOpened(HNDownload* d, uint8_t)
{
    if (HNObjectXMLSocket* s = socketOfDownload(d)) {
        s->connected = 1;
        postConnectResult(s, true);
    }
}

// Each whole message (the bytes before a zero byte) goes to onData; an unfinished one stays
// at the front of the buffer for the next delivery.
void socketReceived(HNDownload* d, const uint8_t*, uint32_t)
{
    HNObjectXMLSocket* s = socketOfDownload(d);
    if (s == nullptr || d->data == nullptr)
        return;
    HNObject_ref(s);
    ++d->busy; // a close from onData waits until the scan is done
    uint32_t start = 0;
    for (uint32_t i = 0; i < d->length && d->state != kHNDownloadDeleteRequested; ++i) {
        if (d->data[i] != 0)
            continue;
        HNValue message = kHNValueUndefined;
        HNValue_setCString(
            &message, reinterpret_cast<const char*>(d->data + start), s->machine->heap);
        start = i + 1;
        if (HNValue_isString(message))
            HNObject_callMethodNoFrame(s, "onData", 1, &message, nullptr);
        HNValue_free(&message);
    }
    --d->busy;
    if (d->state == kHNDownloadDeleteRequested) {
        HNDownloader_delete(d);
    } else if (start > 0) {
        std::memmove(d->data, d->data + start, d->length - start);
        d->length -= start;
    }
    HNObject_unref(s);
}

// The connection ended: onClose for one that was open, else the attempt failed.
void socketCompleted(HNDownload* d, bool)
{
    HNObjectXMLSocket* s = socketOfDownload(d);
    if (s == nullptr)
        return;
    if (s->connected) {
        s->connected = 0;
        HNObject_callMethodNoFrame(s, "onClose", 0, nullptr, nullptr);
    } else {
        postConnectResult(s, false);
    }
}

void socketFinished(HNDownload* d)
{
    HNObjectXMLSocket* s = socketOfDownload(d);
    if (s != nullptr && s->connection == d)
        s->connection = nullptr;
}

void releaseSocket(HNDownload* d)
{
    auto* s = static_cast<HNObject*>(d->targetObject);
    d->targetObject = nullptr;
    if (HNObjectXMLSocket* socket = socketOf(s); socket != nullptr && socket->connection == d)
        socket->connection = nullptr;
    HNObject_unref(s);
}

int32_t socketConstructor(
    HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    return count;
}

// connect(host, port): one socket connection per player; true when an attempt began.
int32_t socketConnect(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectXMLSocket* s = socketOf(self);
    if (s == nullptr || count < 2)
        return count;
    HNValue_setBoolean(result, 0);
    HNCore* core = s->machine->core;
    if (core == nullptr || core->socketCount != 0)
        return count;
    HNDownload* d
        = HNDownloader_new(core, kHNDownloadXMLSocket, "", kYLEncUTF8, nullptr, socketCompleted);
    if (d == nullptr)
        return count;
    char* host = HNActionStackFrame_popCString(f);
    const int32_t port = HNActionStackFrame_popInt32(f);
    if (host == nullptr) {
        HNDownloader_delete(d);
        return count - 2;
    }
    d->host = yl_strdup(host, s->machine->heap);
    YLMemoryManager::free(host);
    if (d->host == nullptr) {
        HNDownloader_delete(d);
        return count - 2;
    }
    d->port = port;
    HNObject_ref(s);
    d->targetObject = s;
    d->scriptTarget = 1;
    d->release = releaseSocket;
    d->opened = socketOpened;
    d->received = socketReceived;
    d->finishHook = socketFinished;
    s->connection = d;
    if (HNDownloader_begin(d) == 0) {
        // Refused at once: the attempt reports its failure with the next events.
        (void)core->finishDownload(d, false);
        postConnectResult(s, false);
    }
    HNValue_setBoolean(result, 1);
    return count - 2;
}

// close(): ends the connection without events.
int32_t socketClose(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    HNObjectXMLSocket* s = socketOf(self);
    if (s == nullptr || s->connection == nullptr)
        return count;
    HNDownload* d = s->connection;
    s->connection = nullptr;
    if (HNCore* core = s->machine->core)
        (void)core->finishDownload(d, false);
    return count;
}

// send(data): the text and its zero byte.
int32_t socketSend(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXMLSocket* s = socketOf(self);
    if (s == nullptr || count < 1 || s->connection == nullptr)
        return count;
    if (char* text = HNActionStackFrame_popCString(f)) {
        (void)HNDownloader_requestSocket(
            s->connection, text, static_cast<int32_t>(std::strlen(text) + 1));
        YLMemoryManager::free(text);
    }
    return count - 1;
}

// The default onData hands documents to onXML; without the XML class the message is only
// consumed.
// The default handler: the message parsed into a new document handed to onXML.
int32_t socketOnData(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (socketOf(self) == nullptr || count < 1)
        return count;
    YLString* text = HNActionStackFrame_popString(f);
    if (HNObject* document = HNObjectXML_new(text, self->machine->player)) {
        HNValue argument = kHNValueUndefined;
        HNValue_setObject(&argument, document);
        HNObject_unref(document);
        HNObject_callMethodNoFrame(self, "onXML", 1, &argument, nullptr);
        HNValue_free(&argument);
    }
    if (text != nullptr)
        YLString_unref(text);
    return count - 1;
}

// ---- SharedObject

struct HNObjectSharedObject : HNObject {
    HNObject* data;
    YLString* storageName;
    uint8_t loaded;
    HNObject* listener;
    YLString* listenerMethod;
    HNObject* nextShared; // the machine's list
};

void sharedFinalize(HNObject* object);
void sharedMark(HNObject* object);
void sharedUnlink(HNObject* object);
const HNObjectOps kSharedOps = {sizeof(HNObjectSharedObject), sharedFinalize, nullptr, nullptr,
    nullptr, sharedMark, sharedUnlink};

HNObjectSharedObject* sharedOf(HNObject* o)
{
    return o != nullptr && o->ops == &kSharedOps ? static_cast<HNObjectSharedObject*>(o) : nullptr;
}

void dropListener(HNObjectSharedObject* so)
{
    HNObject_unref(so->listener);
    so->listener = nullptr;
    if (so->listenerMethod != nullptr)
        YLString_unref(so->listenerMethod);
    so->listenerMethod = nullptr;
}

void sharedUnlink(HNObject* object)
{
    auto* so = static_cast<HNObjectSharedObject*>(object);
    HNObject* data = so->data;
    so->data = nullptr;
    HNObject_unref(data);
    HNObject* listener = so->listener;
    so->listener = nullptr;
    HNObject_unref(listener);
}

void sharedFinalize(HNObject* object)
{
    auto* so = static_cast<HNObjectSharedObject*>(object);
    sharedUnlink(so);
    dropListener(so);
    if (so->storageName != nullptr)
        YLString_unref(so->storageName);
    so->storageName = nullptr;
}

void sharedMark(HNObject* object)
{
    auto* so = static_cast<HNObjectSharedObject*>(object);
    HNObject_mark(so->data);
    HNObject_mark(so->listener);
}

// What a script names and what the movie's URL gives become one name in the host's storage:
// none of its parts may lead out of that storage (separators, "..", control characters) or
// pose as another domain's name (the domain separator "#").
constexpr size_t kNamePartLimit = 255;
bool safeNamePart(const char* text, size_t n, bool allowEmpty)
{
    if (n > kNamePartLimit || (n == 0 && !allowEmpty))
        return false;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '#')
            return false;
        if (c == '.' && i + 1 < n && text[i + 1] == '.')
            return false;
    }
    return true;
}

const char* movieURL(YLVirtualMachine2* vm)
{
    const char* url = nullptr;
    if (vm->core != nullptr && vm->core->contents != nullptr)
        url = vm->core->contents->movieURL();
    return url != nullptr ? url : "";
}

// The domain of content loaded from a server: the host of "scheme://host[:port]/...",
// lower-cased, else nothing (local content shares one domain). False when the host holds
// anything but letters, digits, dots and dashes.
bool domainOf(const char* url, char* out, size_t size)
{
    out[0] = 0;
    const char* scheme = std::strstr(url, "://");
    if (scheme == nullptr)
        return true;
    const char* host = scheme + 3;
    size_t n = std::strcspn(host, "/:?#");
    if (const char* at = static_cast<const char*>(std::memchr(host, '@', n))) {
        n -= static_cast<size_t>(at + 1 - host);
        host = at + 1;
    }
    if (n >= size)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = host[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                || c == '-'))
            return false;
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[n] = 0;
    return safeNamePart(out, n, true);
}

// The storage name of a script's name: the movie's name (the first content's URL after its last
// "/" or "\\", before its last "."), "_" and the script's name, or the script's name alone with
// `whole`; content from a server has its domain and "#" in front. Null when a part is unsafe.
YLString* storageName(YLVirtualMachine2* vm, const char* name, bool whole)
{
    const char* url = movieURL(vm);
    char domain[kNamePartLimit + 1];
    if (!domainOf(url, domain, sizeof domain))
        return nullptr;
    const char* base = std::strrchr(url, '/');
    if (base == nullptr)
        base = std::strrchr(url, '\\');
    base = base != nullptr ? base + 1 : url;
    const char* dot = std::strrchr(base, '.');
    const size_t movieLength = dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base);
    const size_t nameLength = std::strlen(name);
    if (!safeNamePart(name, nameLength, false)
        || (!whole && !safeNamePart(base, movieLength, true)))
        return nullptr;
    const size_t domainLength = std::strlen(domain);
    const size_t prefix = domainLength == 0 ? 0 : domainLength + 1;
    const size_t middle = whole ? 0 : movieLength + 1;
    // Each part is at most kNamePartLimit bytes.
    char text[3 * (kNamePartLimit + 1) + 1];
    if (prefix != 0) {
        std::memcpy(text, domain, domainLength);
        text[domainLength] = '#';
    }
    if (!whole) {
        std::memcpy(text + prefix, base, movieLength);
        text[prefix + movieLength] = '_';
    }
    std::memcpy(text + prefix + middle, name, nameLength);
    return YLString_newN(text, static_cast<uint32_t>(prefix + middle + nameLength), vm->heap);
}

// The shared object of the storage name, made (with an empty data object) when there is none.
HNObjectSharedObject* findOrMake(YLVirtualMachine2* vm, HNObject* prototype, YLString* name)
{
    for (HNObject* o = vm->sharedObjects; o != nullptr;) {
        auto* so = static_cast<HNObjectSharedObject*>(o);
        if (YLString_length(so->storageName) == YLString_length(name)
            && std::memcmp(
                   YLString_text(so->storageName), YLString_text(name), YLString_length(name))
                == 0)
            return so;
        o = so->nextShared;
    }
    auto* so = static_cast<HNObjectSharedObject*>(HNObject_newInstance(&kSharedOps, prototype, vm));
    if (so == nullptr)
        return nullptr;
    so->data = HNObjectObject_new(vm);
    YLString_ref(name);
    so->storageName = name;
    so->nextShared = vm->sharedObjects; // the list keeps the creation reference
    vm->sharedObjects = so;
    return so;
}

// Reads the stored data of the shared object, when the host has some that is whole, within the
// size limit and well formed; anything else leaves the empty data object.
void loadStored(YLVirtualMachine2* vm, HNObjectSharedObject* so)
{
    HNPlayer* player = vm->player;
    void* bytes = nullptr;
    int32_t length = 0;
    // The bytes themselves say whether there was anything; the answer adds nothing.
    (void)hncb_LoadData(player, YLString_text(so->storageName), kHNSaveDataShared, &bytes, &length);
    if (bytes == nullptr)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    if (length > 0 && static_cast<uint32_t>(length) <= kHNSharedObjectMaxBytes
        && HNObject_serializeCheck(data, static_cast<uint32_t>(length))) {
        if (HNObject* loaded
            = HNObject_serializeLoad(player, data, static_cast<uint32_t>(length))) {
            HNObject_unref(so->data);
            so->data = loaded;
        }
    } else {
        hncb_DebugOut(player, "SharedObject: stored data refused");
    }
    hncb_MemFree(player, bytes);
}

// Saves the data under the storage name; false when it was too large to keep.
bool flushShared(HNObjectSharedObject* so)
{
    if (so->data == nullptr || so->storageName == nullptr)
        return true;
    HNPlayer* player = so->machine->player;
    const char* name = YLString_text(so->storageName);
    const uint32_t size = HNObject_serializeSave(so->data, nullptr, 0);
    if (size == 0) {
        // Nothing worth keeping: the stored copy is replaced by nothing.
        static const uint8_t none = 0;
        (void)hncb_SaveData(player, name, kHNSaveDataShared, &none, 0); // nothing to report
        return true;
    }
    if (size > kHNSharedObjectMaxBytes)
        return false;
    auto* block = static_cast<uint8_t*>(YLMemoryManager::allocClear(so->machine->heap, size));
    if (block == nullptr)
        return true;
    if (HNObject_serializeSave(so->data, block, size) == size)
        // The host keeps the bytes as it can; a script cannot do better on its answer.
        (void)hncb_SaveData(player, name, kHNSaveDataShared, block, static_cast<int32_t>(size));
    YLMemoryManager::free(block);
    return true;
}

void invokeListener(void* object)
{
    auto* so = static_cast<HNObjectSharedObject*>(object);
    if (so->listener == nullptr)
        return;
    HNValue arg = kHNValueUndefined;
    HNValue_setObject(&arg, so);
    if (so->listenerMethod != nullptr) {
        HNObject_callMethodNoFrame(
            so->listener, YLString_text(so->listenerMethod), 1, &arg, nullptr);
    } else if (HNObject_isFunction(so->listener)) {
        HNActionStackFrame frame;
        if (HNActionStackFrame_initialize(&frame, so->machine)) {
            HNActionStackFrame_pushValue(&frame, arg);
            HNValue ignored = kHNValueUndefined;
            HNObjectFunction_execute(so->listener, nullptr, 1, &ignored, &frame, 0);
            HNValue_free(&ignored);
            HNActionStackFrame_finalize(&frame);
        }
    }
    HNValue_free(&arg);
}

int32_t sharedConstructor(
    HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    return count;
}

// getLocal(name [, localPath]): the shared object; its listener hears of it with the next
// events.
int32_t sharedGetLocal(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    YLVirtualMachine2* vm = self->machine;
    char* name = HNActionStackFrame_popCString(f);
    char* path = count >= 2 ? HNActionStackFrame_popCString(f) : nullptr;
    const int32_t left = count >= 2 ? count - 2 : count - 1;
    if (name == nullptr) {
        if (path != nullptr)
            YLMemoryManager::free(path);
        return left;
    }
    YLString* storage = storageName(vm, name, path != nullptr && path[0] == '/');
    YLMemoryManager::free(name);
    if (path != nullptr)
        YLMemoryManager::free(path);
    if (storage == nullptr) {
        HNValue_setNull(result); // a name that cannot be stored
        return left;
    }
    HNObjectSharedObject* so = findOrMake(vm, self->prototype, storage);
    YLString_unref(storage);
    if (so == nullptr)
        return left;
    if (so->loaded == 0)
        loadStored(vm, so);
    so->loaded = 1;
    if (vm->core != nullptr) {
        HNObject_ref(so);
        vm->core->addEvent(kHNEventSharedObject, so, invokeListener, releaseObject);
    }
    HNValue_setObject(result, so);
    return left;
}

// addListener(name, listener [, methodName]).
int32_t sharedAddListener(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    YLVirtualMachine2* vm = self->machine;
    char* name = HNActionStackFrame_popCString(f);
    if (name == nullptr)
        return count - 1;
    YLString* storage = storageName(vm, name, false);
    YLMemoryManager::free(name);
    HNObjectSharedObject* so
        = storage != nullptr ? findOrMake(vm, self->prototype, storage) : nullptr;
    if (storage != nullptr)
        YLString_unref(storage);
    HNObject* listener = HNActionStackFrame_popObject(f);
    YLString* method = count >= 3 ? HNActionStackFrame_popString(f) : nullptr;
    if (so != nullptr) {
        dropListener(so);
        so->listener = listener; // the popped reference
        so->listenerMethod = method;
    } else {
        HNObject_unref(listener);
        if (method != nullptr)
            YLString_unref(method);
    }
    return count >= 3 ? count - 3 : count - 2;
}

// removeListener(name): the name is the whole storage name.
int32_t sharedRemoveListener(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    char* name = HNActionStackFrame_popCString(f);
    if (name == nullptr)
        return count - 1;
    YLString* storage = storageName(self->machine, name, true);
    YLMemoryManager::free(name);
    if (storage == nullptr)
        return count - 1;
    if (HNObjectSharedObject* so = findOrMake(self->machine, self->prototype, storage))
        dropListener(so);
    YLString_unref(storage);
    return count - 1;
}

int32_t sharedData(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectSharedObject* so = sharedOf(self); so != nullptr && so->data != nullptr)
        HNValue_setObject(result, so->data);
    return count;
}

int32_t sharedClear(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    HNObjectSharedObject* so = sharedOf(self);
    if (so == nullptr || so->data == nullptr)
        return count;
    if (HNVariablePool* fresh = HNVariablePool_new(so->machine)) {
        HNVariablePool* old = so->data->members;
        so->data->members = fresh;
        HNVariablePool_unref(old);
    }
    return count;
}

int32_t sharedFlush(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectSharedObject* so = sharedOf(self);
    HNValue_setBoolean(result, so != nullptr && flushShared(so) ? 1 : 0);
    return count;
}

int32_t sharedGetSize(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectSharedObject* so = sharedOf(self))
        HNValue_setInteger(result,
            so->data != nullptr ? static_cast<int32_t>(HNObject_serializeSave(so->data, nullptr, 0))
                                : 0,
            f->machine);
    return count;
}

void registerClass(HNObject* global, const char* name, HNObject* constructor)
{
    if (constructor == nullptr)
        return;
    if (HNVariable* v = HNVariablePool_newVariable(global->members, name)) {
        HNValue_setObject(&v->value, constructor);
        v->flags = 7;
    }
    HNObject_unref(constructor);
}

} // namespace

void HNScript_registerNetClasses(YLVirtualMachine2* vm, HNObject* global)
{
    HNScript_registerLoadVars(vm, global);
    HNScript_registerMovieClipLoader(vm, global);
    static const HNClassMethod socketMethods[] = {{"connect", socketConnect},
        {"close", socketClose}, {"send", socketSend}, {"onData", socketOnData}, {nullptr, nullptr}};
    if (HNObject* socket = HNObject_newFunction(
            &HNObjectBuiltInFunction_ops, socketConstructor, &kXMLSocketOps, vm)) {
        HNObject_addClassMembers(socket, socketMethods, nullptr, nullptr);
        registerClass(global, "XMLSocket", socket);
    }
    static const HNClassMethod sharedMethods[] = {{"clear", sharedClear}, {"flush", sharedFlush},
        {"getSize", sharedGetSize}, {nullptr, nullptr}};
    static const HNClassProperty sharedProperties[]
        = {{"data", sharedData, nullptr}, {nullptr, nullptr, nullptr}};
    static const HNClassMethod sharedStatics[]
        = {{"getLocal", sharedGetLocal}, {"addListener", sharedAddListener},
            {"removeListener", sharedRemoveListener}, {nullptr, nullptr}};
    if (HNObject* shared
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, sharedConstructor, &kSharedOps, vm)) {
        HNObject_addClassMembers(shared, sharedMethods, sharedProperties, sharedStatics);
        registerClass(global, "SharedObject", shared);
    }
}

void HNScript_markSharedObjects(YLVirtualMachine2* vm)
{
    for (HNObject* o = vm->sharedObjects; o != nullptr;
         o = static_cast<HNObjectSharedObject*>(o)->nextShared)
        HNObject_mark(o);
}

void HNScript_releaseSharedObjects(YLVirtualMachine2* vm)
{
    HNObject* o = vm->sharedObjects;
    vm->sharedObjects = nullptr;
    while (o != nullptr) {
        auto* so = static_cast<HNObjectSharedObject*>(o);
        HNObject* next = so->nextShared;
        so->nextShared = nullptr;
        // What a script kept in its shared objects outlives the machine.
        (void)flushShared(so); // a shared object too large to keep is not saved
        HNObject_unref(o);
        o = next;
    }
}
