// LoadVars, and the loading members of XML documents: variables or XML text loaded from and
// sent to URLs through the core's downloads (the host's connections and files, never the
// network directly), with request headers, byte counts, the text decoding of what arrives
// (byte-order marks, the code page) and the default onData that decodes the variables or
// parses the text and calls onLoad.
#include <cstring>

#include "HNCore.h"
#include "HNDownload.h"
#include "HNDownloader.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLString.h"

namespace {

struct HNObjectLoadVars : HNObject {
    HNDownload* active; // not a reference
    int32_t bytesLoaded;
    int32_t bytesTotal;
    int32_t headerCount; // names and values alternating
    YLString** headers;
};

void finalizeLoadVars(HNObject* object);

const HNObjectOps kLoadVarsOps
    = {sizeof(HNObjectLoadVars), finalizeLoadVars, nullptr, nullptr, nullptr, nullptr, nullptr};

HNObjectLoadVars* loadVarsOf(HNObject* o)
{
    return o != nullptr && o->ops == &kLoadVarsOps ? static_cast<HNObjectLoadVars*>(o) : nullptr;
}

// The loading fields of a LoadVars object or a document; false for anything else.
bool fieldsOf(HNObject* o, HNLoadFields* out)
{
    if (HNObjectLoadVars* lv = loadVarsOf(o)) {
        *out = HNLoadFields{
            &lv->active, &lv->bytesLoaded, &lv->bytesTotal, &lv->headerCount, &lv->headers, false};
        return true;
    }
    return o != nullptr && HNScript_xmlLoadFields(o, out);
}

void finalizeLoadVars(HNObject* object)
{
    auto* lv = static_cast<HNObjectLoadVars*>(object);
    for (int32_t i = lv->headerCount; i-- > 0;)
        YLString_unref(lv->headers[i]);
    if (lv->headers != nullptr)
        YLMemoryManager::free(lv->headers);
    lv->headers = nullptr;
    lv->headerCount = 0;
}

void addPair(const HNLoadFields& lf, YLMemoryManager* heap, YLString* name, YLString* value)
{
    void* grown = YLMemoryManager::realloc(heap, *lf.headers,
        static_cast<uint32_t>(*lf.headerCount + 2) * static_cast<uint32_t>(sizeof(YLString*)));
    if (grown == nullptr)
        return;
    *lf.headers = static_cast<YLString**>(grown);
    YLString_ref(name);
    YLString_ref(value);
    (*lf.headers)[(*lf.headerCount)++] = name;
    (*lf.headers)[(*lf.headerCount)++] = value;
}

// addRequestHeader(name, value) or addRequestHeader([name, value, ...]).
int32_t lvAddRequestHeader(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNLoadFields lf;
    if (!fieldsOf(self, &lf) || count < 1)
        return count;
    YLMemoryManager* heap = self->machine->heap;
    const HNValue top = HNActionStackFrame_peek(f, 1);
    if (HNValue_isObject(top)) {
        HNObject* o = HNActionStackFrame_popObject(f);
        if (o != nullptr && o->ops == &HNObjectArray_ops) {
            auto* a = static_cast<HNObjectArray*>(o);
            for (int32_t i = 0; i + 1 < a->length; i += 2)
                if (HNValue_isString(a->values[i]) && HNValue_isString(a->values[i + 1]))
                    addPair(
                        lf, heap, HNValue_string(a->values[i]), HNValue_string(a->values[i + 1]));
        }
        if (o != nullptr)
            HNObject_unref(o);
        return count - 1;
    }
    if (!HNValue_isString(top) || count < 2 || !HNValue_isString(HNActionStackFrame_peek(f, 2)))
        return count;
    YLString* name = HNActionStackFrame_popString(f);
    YLString* value = HNActionStackFrame_popString(f);
    if (name != nullptr && value != nullptr)
        addPair(lf, heap, name, value);
    for (YLString* s : {name, value})
        if (s != nullptr)
            YLString_unref(s);
    return count - 2;
}

int32_t lvDecode(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (loadVarsOf(self) == nullptr || count < 1)
        return count;
    if (char* text = HNActionStackFrame_popCString(f)) {
        HNVariablePool_putUrlencodedString(self->members, text);
        YLMemoryManager::free(text);
    }
    return count - 1;
}

int32_t lvGetBytesLoaded(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNLoadFields lf;
    if (!fieldsOf(self, &lf))
        return count;
    const int32_t n
        = *lf.active != nullptr ? static_cast<int32_t>((*lf.active)->length) : *lf.bytesLoaded;
    // A document reports its stored count as it is.
    if (n >= 0 || lf.xml)
        HNValue_setInteger(result, n, f->machine);
    return count;
}

int32_t lvGetBytesTotal(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNLoadFields lf;
    if (!fieldsOf(self, &lf))
        return count;
    if (HNDownload* d = *lf.active) {
        const auto total = static_cast<int32_t>(d->total);
        if (!d->chunked && total > 0)
            HNValue_setInteger(result, total, f->machine);
    } else if (*lf.bytesTotal >= 0) {
        HNValue_setInteger(result, *lf.bytesTotal, f->machine);
    }
    return count;
}

int32_t lvToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (loadVarsOf(self) == nullptr)
        return count;
    YLString* text = HNVariablePool_getUrlencodedString(self->members, self->machine->player);
    if (text != nullptr) {
        HNValue_setString(result, text);
        YLString_unref(text);
    } else {
        HNValue_setCString(result, "", self->machine->heap);
    }
    return count;
}

// The received bytes as script text, with the name of their encoding.
HNValue receivedText(HNDownload* d, YLVirtualMachine2* vm, const char** encoding)
{
    HNValue text = kHNValueUndefined;
    HNPlayer* player = vm->player;
    const uint8_t* b = d->data;
    const uint32_t n = b != nullptr ? d->length : 0;
    *encoding = "Native";
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *encoding = "UTF8";
        HNValue_setCString(&text, reinterpret_cast<const char*>(b + 3), vm->heap);
        return text;
    }
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        const uint32_t units = (n - 2) / 2;
        auto* wide = static_cast<char16_t*>(
            YLMemoryManager::alloc(vm->heap, (units + 1) * uint32_t(sizeof(char16_t))));
        if (wide == nullptr)
            return text;
        for (uint32_t i = 0; i < units; ++i) {
            const uint8_t lo = b[2 + 2 * i + (little ? 0 : 1)],
                          hi = b[2 + 2 * i + (little ? 1 : 0)];
            wide[i] = static_cast<char16_t>(lo | hi << 8);
        }
        uint32_t length = 0;
        char* utf8 = hncb_UCS2ToUTF8(player, wide, units, &length);
        YLMemoryManager::free(wide);
        if (utf8 != nullptr) {
            *encoding = little ? "UTF16LE" : "UTF16BE";
            HNValue_setCString(&text, utf8, vm->heap);
            YLMemoryManager::free(utf8);
        }
        return text;
    }
    if (player->useCodepage) {
        YLString* raw
            = YLString_newN(b != nullptr ? b : reinterpret_cast<const uint8_t*>(""), n, vm->heap);
        YLString* plain = raw != nullptr ? YLString_unquote(raw, vm->heap) : nullptr;
        if (plain != nullptr) {
            // A host without the conversion answers nothing or an empty text: the text then
            // stays undefined.
            char* utf8 = hncb_NativeToUTF8(player, YLString_text(plain), YLString_length(plain));
            const bool converted = utf8 != nullptr && (*utf8 != 0 || YLString_length(plain) == 0);
            if (converted)
                HNValue_setCString(&text, utf8, vm->heap);
            if (utf8 != nullptr)
                YLMemoryManager::free(utf8);
            YLString_unref(plain);
        }
        if (raw != nullptr)
            YLString_unref(raw);
        return text;
    }
    HNValue_setCString(&text, b != nullptr ? reinterpret_cast<const char*>(b) : "", vm->heap);
    return text;
}

// What every finished load does on its target: the counts, the status, the text, then onData.
void loadCompleted(HNDownload* d, bool success)
{
    auto* target = static_cast<HNObject*>(d->targetObject);
    HNLoadFields lf;
    if (!fieldsOf(target, &lf))
        return;
    YLVirtualMachine2* vm = target->machine;
    HNObject_ref(target);
    if (success) {
        *lf.bytesLoaded = static_cast<int32_t>(d->length);
        *lf.bytesTotal = static_cast<int32_t>(d->total);
    }
    if (*lf.active == d)
        *lf.active = nullptr;
    if (d->httpStatus > 0) {
        HNValue status = kHNValueUndefined;
        HNValue_setInteger(&status, d->httpStatus, vm);
        HNObject_callMethodNoFrame(target, "onHTTPStatus", 1, &status, nullptr);
    }
    if (success) {
        const char* encoding = "Native";
        HNValue text = receivedText(d, vm, &encoding);
        HNValue name = kHNValueUndefined;
        HNValue_setCString(&name, encoding, vm->heap);
        HNVariable* v = HNVariablePool_findVariable(target->members, "textEncoding", true);
        if (v != nullptr && !(v->flags & 4))
            HNValue_copy(&v->value, name, vm);
        HNValue_free(&name);
        HNObject_callMethodNoFrame(target, "onData", 1, &text, nullptr);
        HNValue_free(&text);
    } else {
        HNObject_callMethodNoFrame(target, "onData", 0, nullptr, nullptr);
    }
    HNObject_unref(target);
}

// A download of the core's list for a script object, which it holds until it is freed; the
// core's pump of script loads begins it. Its URL is read in the content's encoding.
HNDownload* newLoad(
    HNObject* target, uint8_t kind, const char* url, void (*completion)(HNDownload*, bool))
{
    HNCore* core = target->machine->core;
    if (core == nullptr)
        return nullptr;
    HNDownload* d = HNDownloader_new(core, kind, url, kYLEncContent, target, completion);
    if (d == nullptr)
        return nullptr;
    HNObject_ref(target);
    d->release = HNScript_releaseLoad;
    d->scriptTarget = 1;
    return d;
}

void handHeaders(const HNLoadFields& lf, HNDownload* d)
{
    for (int32_t i = 0; i + 1 < *lf.headerCount; i += 2)
        (void)HNDownloader_addRequestHeader(
            d, YLString_text((*lf.headers)[i]), YLString_text((*lf.headers)[i + 1]), false);
}

void setLoaded(HNObject* o, bool loaded)
{
    HNValue v = kHNValueUndefined;
    HNValue_setBoolean(&v, loaded ? 1 : 0);
    HNObject_setMember(o, "loaded", v);
}

// What the sender sends, when its string value is a string: a LoadVars' variables
// URL-encoded (a multipart form when one names a file), a document's text.
void attachData(HNObject* sender, const HNLoadFields& lf, HNDownload* d, bool post)
{
    HNValue s = kHNValueUndefined;
    HNObject_getStringValue(sender, &s);
    if (HNValue_isString(s)) {
        bool ok = true;
        if (lf.xml) {
            if (YLString_length(HNValue_string(s)) != 0)
                ok = HNDownloader_setSendVarsString(d, post, YLString_text(HNValue_string(s)));
        } else if (HNVariablePool_hasFile(sender->members)) {
            // Variables naming files go as a multipart form, posted whatever the method.
            ok = HNScript_attachMultipart(d, sender->members, sender->machine->player);
        } else if (YLString* text
            = HNVariablePool_getUrlencodedString(sender->members, sender->machine->player)) {
            ok = HNDownloader_setSendVarsEncoded(d, post, YLString_text(text));
            YLString_unref(text);
        }
        if (!ok)
            d->flags &= ~kHNDownloadPost;
    }
    HNValue_free(&s);
}

// A document's contentType member, when a string, becomes the request's type.
void setDocumentType(HNObject* sender, const HNLoadFields& lf, HNDownload* d)
{
    if (!lf.xml)
        return;
    HNValue type = kHNValueUndefined;
    if (HNObject_getMember(sender, "contentType", &type) && HNValue_isString(type))
        (void)HNDownloader_setContentType(d, YLString_text(HNValue_string(type)));
    HNValue_free(&type);
}

// A local file loads at once when the core's no-delay switch is on; anything else waits for
// the pump. The download may be gone afterwards.
void runWithoutDelay(HNObject* requester, HNDownload* d)
{
    if (HNCore* core = requester->machine->core)
        core->doNoDelayDownload(d, false);
}

uint8_t kindOf(const HNLoadFields& lf) { return lf.xml ? kHNDownloadXML : kHNDownloadVariables; }

int32_t lvLoad(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNLoadFields lf;
    if (!fieldsOf(self, &lf) || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    if (!lf.xml)
        *lf.bytesLoaded = 0;
    HNDownload* d = url != nullptr ? newLoad(self, kindOf(lf), url, loadCompleted) : nullptr;
    if (url != nullptr)
        YLMemoryManager::free(url);
    if (d == nullptr)
        return count - 1;
    *lf.active = d;
    setLoaded(self, false);
    handHeaders(lf, d);
    runWithoutDelay(self, d);
    return count - 1;
}

// The method argument: exactly "GET" selects GET, anything else (or none) POST.
bool popPost(HNActionStackFrame* f, int32_t available)
{
    if (available < 1)
        return true;
    char* method = HNActionStackFrame_popCString(f);
    const bool post = method == nullptr || std::strcmp(method, "GET") != 0;
    if (method != nullptr)
        YLMemoryManager::free(method);
    return post;
}

int32_t lvSend(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNLoadFields lf;
    if (!fieldsOf(self, &lf) || count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    if (count >= 2)
        HNActionStackFrame_popOnly(f); // the window: no effect
    const bool post = popPost(f, count - 2);
    if (!lf.xml)
        HNValue_setBoolean(result, 1);
    if (url != nullptr) {
        // Queued with the core, which begins it; the answer goes nowhere.
        if (HNDownload* d = newLoad(self, kindOf(lf), url, nullptr)) {
            attachData(self, lf, d, post);
            setDocumentType(self, lf, d);
            handHeaders(lf, d);
        }
        YLMemoryManager::free(url);
    }
    return count > 3 ? count - 3 : 0;
}

int32_t lvSendAndLoad(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNLoadFields lf;
    if (!fieldsOf(self, &lf) || count < 2)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    HNObject* target = HNActionStackFrame_popObject(f);
    const bool post = popPost(f, count - 2);
    HNLoadFields into;
    // A LoadVars loads into either kind, a document only into a document.
    if (url != nullptr && fieldsOf(target, &into) && (into.xml || !lf.xml)) {
        *lf.bytesLoaded = 0;
        if (HNDownload* d = newLoad(target, kindOf(lf), url, loadCompleted)) {
            // The sender follows the download too; another object than the target is held
            // by the download, which drops the sender's record when it is freed.
            *lf.active = d;
            if (target != self) {
                HNObject_ref(self);
                d->loaderObject = self;
            }
            attachData(self, lf, d, post);
            setLoaded(target, false);
            handHeaders(lf, d);
            setDocumentType(self, lf, d);
            runWithoutDelay(self, d);
        }
    }
    if (url != nullptr)
        YLMemoryManager::free(url);
    if (target != nullptr)
        HNObject_unref(target);
    return count > 3 ? count - 3 : 0;
}

// The default onData: the text decoded (LoadVars) or parsed (XML), loaded, onLoad(true);
// without text onLoad(false).
int32_t lvOnData(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNLoadFields lf;
    if (!fieldsOf(self, &lf))
        return count;
    HNValue flag = kHNValueUndefined;
    if (count < 1) {
        HNValue_setBoolean(&flag, 0);
        HNObject_callMethodNoFrame(self, "onLoad", 1, &flag, nullptr);
        return count;
    }
    HNValue text = kHNValueUndefined;
    YLString* s = HNActionStackFrame_popString(f);
    if (s != nullptr) {
        HNValue_setString(&text, s);
        YLString_unref(s);
    } else if (lf.xml) {
        return count - 1;
    }
    HNObject_callMethodNoFrame(self, lf.xml ? "parseXML" : "decode", 1, &text, nullptr);
    HNValue_free(&text);
    setLoaded(self, true);
    HNValue_setBoolean(&flag, 1);
    HNObject_callMethodNoFrame(self, "onLoad", 1, &flag, nullptr);
    return count - 1;
}

int32_t loadVarsConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (HNObjectLoadVars* lv = construct ? loadVarsOf(self) : nullptr) {
        lv->bytesLoaded = -1;
        lv->bytesTotal = -1;
    }
    return count;
}

} // namespace

void HNScript_loadStyleSheet(HNObject* sheet, const char* url)
{
    (void)newLoad(sheet, kHNDownloadStyleSheet, url, [](HNDownload* d, bool success) {
        auto* target = static_cast<HNObject*>(d->targetObject);
        if (target == nullptr || target->machine->player->aborted)
            return;
        HNValue ok = success ? kHNValueTrue : kHNValueFalse;
        HNObject_callMethodNoFrame(target, "onLoad", 1, &ok, nullptr);
    });
}

void HNScript_releaseLoad(HNDownload* d)
{
    auto* target = static_cast<HNObject*>(d->targetObject);
    d->targetObject = nullptr;
    HNLoadFields lf;
    if (fieldsOf(target, &lf) && *lf.active == d)
        *lf.active = nullptr;
    // A sender other than the target (sendAndLoad) forgets the download too; the download
    // drops its reference afterwards.
    if (fieldsOf(d->loaderObject, &lf) && *lf.active == d)
        *lf.active = nullptr;
    HNObject_unref(target);
}

void HNScript_addLoadingMethods(HNObject* constructor, bool xml)
{
    static const HNClassMethod methods[] = {{"addRequestHeader", lvAddRequestHeader},
        {"getBytesLoaded", lvGetBytesLoaded}, {"getBytesTotal", lvGetBytesTotal}, {"load", lvLoad},
        {"send", lvSend}, {"sendAndLoad", lvSendAndLoad}, {"onData", lvOnData}, {nullptr, nullptr}};
    static const HNClassMethod own[]
        = {{"decode", lvDecode}, {"toString", lvToString}, {nullptr, nullptr}};
    HNObject_addClassMembers(constructor, methods, nullptr, nullptr);
    if (!xml)
        HNObject_addClassMembers(constructor, own, nullptr, nullptr);
}

void HNScript_registerLoadVars(YLVirtualMachine2* vm, HNObject* global)
{
    HNObject* c = HNObject_newFunction(
        &HNObjectBuiltInFunction_ops, loadVarsConstructor, &kLoadVarsOps, vm);
    if (c == nullptr)
        return;
    HNScript_addLoadingMethods(c, false);
    HNValue type = kHNValueUndefined;
    HNValue_setCString(&type, "application/x-www-form-urlencoded", vm->heap);
    if (HNVariable* v = HNVariablePool_newVariable(c->prototype->members, "contentType")) {
        HNValue_copy(&v->value, type, vm);
        v->flags = 3;
    }
    HNValue_free(&type);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "LoadVars")) {
        HNValue_setObject(&v->value, c);
        v->flags = 7;
    }
    HNObject_unref(c);
}
