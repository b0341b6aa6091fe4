// The external interface between scripts and a script-capable page: enabling it with the object
// ID, the start-up script that teaches the page to encode its values as XML and to register
// callbacks, the return value of the page's current evaluation, the callbacks that the page
// invokes through the `ExternalInterface` class (package `flash.external`), and the direct mode
// in which that class's `call` goes straight to a host function.
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "vzScriptAPI.h"

namespace {

// Encodes page values as XML (strings escaped, arrays and objects as property elements with
// their index or name as id) and makes a callback registered by content a page function that
// asks the player through its object's InvokeExternalCallback.
const char kStartupScript[]
    = "function __flash__arrayToXML(obj) {\n"
      "  var s = \"<array>\";\n"
      "  for (var i = 0; i < obj.length; i++) {\n"
      "    s += \"<property id=\\\"\" + i + \"\\\">\" + __flash__toXML(obj[i]) + "
      "\"</property>\";\n"
      "  }\n"
      "  return s + \"</array>\";\n"
      "}\n"
      "function __flash__argumentsToXML(obj, index) {\n"
      "  var s = \"<arguments>\";\n"
      "  for (var i = index; i < obj.length; i++) {\n"
      "    s += __flash__toXML(obj[i]);\n"
      "  }\n"
      "  return s + \"</arguments>\";\n"
      "}\n"
      "function __flash__objectToXML(obj) {\n"
      "  var s = \"<object>\";\n"
      "  for (var prop in obj) {\n"
      "    s += \"<property id=\\\"\" + prop + \"\\\">\" + __flash__toXML(obj[prop]) + "
      "\"</property>\";\n"
      "  }\n"
      "  return s + \"</object>\";\n"
      "}\n"
      "function __flash__escapeXML(s) {\n"
      "  return s.replace(/&/g, \"&amp;\").replace(/</g, \"&lt;\").replace(/>/g, \"&gt;\")"
      ".replace(/\"/g, \"&quot;\").replace(/'/g, \"&apos;\");\n"
      "}\n"
      "function __flash__toXML(value) {\n"
      "  var type = typeof(value);\n"
      "  if (type == \"string\") {\n"
      "    return \"<string>\" + __flash__escapeXML(value) + \"</string>\";\n"
      "  } else if (type == \"undefined\") {\n"
      "    return \"<undefined/>\";\n"
      "  } else if (type == \"number\") {\n"
      "    return \"<number>\" + value + \"</number>\";\n"
      "  } else if (value == null) {\n"
      "    return \"<null/>\";\n"
      "  } else if (type == \"boolean\") {\n"
      "    return value ? \"<true/>\" : \"<false/>\";\n"
      "  } else if (value instanceof Date) {\n"
      "    return \"<date>\" + value.getTime() + \"</date>\";\n"
      "  } else if (value instanceof Array) {\n"
      "    return __flash__arrayToXML(value);\n"
      "  } else if (type == \"object\") {\n"
      "    return __flash__objectToXML(value);\n"
      "  } else {\n"
      "    return \"<null/>\";\n"
      "  }\n"
      "}\n"
      "function __flash__addCallback(instance, name) {\n"
      "  instance[name] = function () {\n"
      "    return eval(instance.InvokeExternalCallback(name, \"<invoke name=\\\"\" + name + "
      "\"\\\" returntype=\\\"javascript\\\">\" + __flash__argumentsToXML(arguments, 0) + "
      "\"</invoke>\"));\n"
      "  };\n"
      "}\n";

int32_t checkPlayer(const HNPlayer* player, bool needCore)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (needCore && player->core == nullptr)
        return kHNErrNoCore;
    if (player->aborted)
        return kHNErrAborted;
    return kHNOk;
}

// A descriptor's text as a new UTF-8 runtime string, or null.
YLString* utf8String(HNPlayer* player, const _vzString* s)
{
    if (s == nullptr)
        return nullptr;
    char* text = hn_string_to_utf8(player, s);
    if (text == nullptr)
        return nullptr;
    YLString* out = YLString_new(text, player->heap);
    YLMemoryManager::free(text);
    return out;
}

void replace(YLString** slot, YLString* value)
{
    if (*slot != nullptr)
        YLString_unref(*slot);
    *slot = value;
}

// The object member of the name (a new reference), or null.
HNObject* objectMember(HNObject* o, const char* name)
{
    if (o == nullptr)
        return nullptr;
    HNValue v = kHNValueUndefined;
    HNObject_getMember(o, name, &v);
    HNObject* out = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
    HNObject_ref(out);
    HNValue_free(&v);
    return out;
}

// The ExternalInterface object from its machine slot (content cannot replace it); a new
// reference, or null.
HNObject* externalClass(HNPlayer* player)
{
    HNObject* c = player->vm.prototypes[kHNProtoExternalInterface];
    HNObject_ref(c);
    return c;
}

} // namespace

int32_t vzCore_enableExternal(
    HNPlayer* player, int32_t enabled, int32_t exposeId, const _vzString* objectId)
{
    if (int32_t rc = checkPlayer(player, false))
        return rc;
    player->externalEnabled = enabled != 0 ? 1 : 0;
    player->externalExposeId = exposeId != 0 ? 1 : 0;
    replace(&player->externalObjectId, utf8String(player, objectId));
    return player->aborted ? player->abortReason : kHNOk;
}

int32_t vzCore_setExternalReturnValue(HNPlayer* player, const _vzString* value)
{
    if (int32_t rc = checkPlayer(player, true))
        return rc;
    replace(&player->externalReturn, utf8String(player, value));
    return player->aborted ? player->abortReason : kHNOk;
}

int32_t hn_player_ei_init_javascript(HNPlayer* player)
{
    if (player == nullptr || !player->externalEnabled || player->externalStartDone
        || player->host.external.evaluate == nullptr)
        return 0;
    _vzString script{
        kVZStringUTF8, 0, static_cast<uint16_t>(sizeof kStartupScript - 1), kStartupScript};
    player->externalStartDone = 1;
    return player->host.external.evaluate(player->userData, &script, 1);
}

// reach-kept: the page start-up script the tests compare with what the extension evaluates
const char* hn_player_ei_startup_script() { return kStartupScript; }

namespace {

// The registered callback of the name under ExternalInterface._callbacks (a new reference), or
// null.
HNObject* registeredCallback(HNPlayer* player, const _vzString* name)
{
    if (player == nullptr || player->core == nullptr || name == nullptr)
        return nullptr;
    char* text = hn_string_to_utf8(player, name);
    if (text == nullptr)
        return nullptr;
    HNObject* c = externalClass(player);
    HNObject* callbacks = objectMember(c, "_callbacks");
    HNObject* callback = objectMember(callbacks, text);
    HNObject_unref(callbacks);
    HNObject_unref(c);
    YLMemoryManager::free(text);
    return callback;
}

} // namespace

int32_t vzCore_haveExternalCallback(HNPlayer* player, const _vzString* name)
{
    HNObject* callback = registeredCallback(player, name);
    HNObject_unref(callback);
    return callback != nullptr ? 1 : 0;
}

int32_t vzCore_invokeExternalCallback(
    HNPlayer* player, const _vzString* name, const _vzString* request, _vzString* result)
{
    if (request == nullptr || result == nullptr)
        return -1;
    HNObject* callback = registeredCallback(player, name);
    if (callback == nullptr)
        return -1;
    char* text = hn_string_to_utf8(player, request);
    HNValue args[2] = {kHNValueUndefined, kHNValueUndefined};
    HNValue_setCString(&args[1], text != nullptr ? text : "", player->heap);
    HNValue answer = kHNValueUndefined;
    HNObject_callMethodNoFrame(callback, "call", 2, args, &answer);
    if (HNValue_isString(answer))
        // Out of memory leaves the caller's descriptor as it was.
        (void)vzCore_setUTF8String(player, result, YLString_text(HNValue_string(answer)));
    HNValue_free(&answer);
    HNValue_free(&args[1]);
    if (text != nullptr)
        YLMemoryManager::free(text);
    HNObject_unref(callback);
    return 0;
}

_vzObject* vzCore_replaceExternalInterfaceCall(
    HNPlayer* player, vzNativeFn callback, uint32_t flags)
{
    if (player == nullptr || player->core == nullptr)
        return nullptr;
    HNObject* c = externalClass(player);
    if (c == nullptr)
        return nullptr;
    HNObject_setMember(c, "_directEnabled", kHNValueTrue);
    _vzObject* call = vzCore_newFunction(player, callback, flags, c, "call");
    HNObject_unref(c);
    return call;
}

int32_t vzCore_invokeExternalInterfaceCallback(
    HNPlayer* player, const char* name, int32_t count, const vzValue* arguments, vzValue* result)
{
    if (player == nullptr || player->core == nullptr || name == nullptr)
        return 0;
    HNObject* c = externalClass(player);
    HNObject* callbacks = objectMember(c, "_callbacks_d");
    int32_t called = 0;
    if (callbacks != nullptr) {
        vzObject_callMethod(callbacks, name, count, arguments, result);
        called = 1;
    }
    HNObject_unref(callbacks);
    HNObject_unref(c);
    return called;
}

void HNS_EnableEICallback(HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr)
        return;
    if (HNObject* c = externalClass(player)) {
        HNObject_setMember(c, "_directEnabled", kHNValueTrue);
        HNObject_unref(c);
    }
}

void HNS_InvokeCallback(
    HNPlayer* player, const char* name, int32_t count, const HNSEntry* arguments, HNSValue* result)
{
    if (player == nullptr || player->core == nullptr || name == nullptr)
        return;
    HNObject* c = externalClass(player);
    HNObject* callbacks = objectMember(c, "_callbacks_d");
    if (callbacks != nullptr)
        HNSObject_callMethod(callbacks, name, count, arguments, result);
    HNObject_unref(callbacks);
    HNObject_unref(c);
}

namespace {

void putPackage(HNObject* flash, const char* name, HNObject* package)
{
    if (package == nullptr)
        return;
    if (HNVariable* v = HNVariablePool_newVariable(flash->members, name)) {
        HNValue_setObject(&v->value, package);
        v->flags = 7;
    }
    HNObject_unref(package);
}

} // namespace

void HNScript_registerFlashPackages(YLVirtualMachine2* vm, HNObject* global)
{
    HNObject* flash = objectMember(global, "flash");
    if (flash == nullptr)
        return;
    putPackage(flash, "net", HNObjectFlashNet_new(vm));
    if (HNObject* external = HNObjectObject_new(vm)) {
        HNObject* ei = HNObjectExternalInterface_new(vm);
        putPackage(external, "ExternalInterface", ei);
        putPackage(flash, "external", external);
    }
    HNObject_unref(flash);
}
