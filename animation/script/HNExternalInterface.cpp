// flash.external.ExternalInterface, the script side of the host page's JavaScript: the native
// layer (availability, the host object id, evaluation through the host, quoting and XML
// escaping) and the members scripts use (addCallback, call, the callback entry _callIn and the
// conversions of values to and from the XML value encoding and to JavaScript text), put in
// place the first time a member of the object is looked up.
#include <cstdio>
#include <cstring>

#include "HNArgs.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLString.h"
#include "vzHAL.h"
#include "vzScriptAPI.h"

namespace {

// Text built on the runtime heap; a failed allocation sticks and yields null.
struct Text {
    // The heap is kept because each append may need it. It belongs to the caller and must outlive
    // the Text.
    YLMemoryManager* heap;
    // Null means that an allocation failed or that value() has already taken the text. Each member
    // checks for it, so a chain of add calls needs no test in between, and only the final value()
    // shows whether the text could be built.
    YLString* s;
    explicit Text(YLMemoryManager* h) : heap(h), s(YLString_new("", h)) { }
    ~Text()
    {
        if (s != nullptr)
            YLString_unref(s);
    }
    // Copying is ruled out because two copies would both release the same string in their
    // destructors.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    Text& add(const char* text, uint32_t n)
    {
        // The append gets the address of s, so the string may be replaced as it grows; a pointer
        // into its characters must not be kept across an add. On failure the partial text is
        // dropped at once, so a truncated encoding can't be handed on as if it were whole.
        if (s != nullptr && !YLString_addNativeN(&s, text, n, heap)) {
            YLString_unref(s);
            s = nullptr;
        }
        return *this;
    }
    Text& add(const char* text) { return add(text, static_cast<uint32_t>(std::strlen(text))); }
    // A null string adds nothing, so the result of a failed escape can be passed straight in.
    Text& add(const YLString* t)
    {
        return t != nullptr ? add(YLString_text(t), YLString_length(t)) : *this;
    }
    // The text as a value (undefined when memory ran out).
    HNValue value()
    {
        // The value takes its own reference, then the Text gives up the one it held. The Text is
        // spent after this: later adds do nothing and a second call yields undefined.
        HNValue v = kHNValueUndefined;
        if (s != nullptr) {
            HNValue_setString(&v, s);
            YLString_unref(s);
            s = nullptr;
        }
        return v;
    }
};

// Borrowed from the virtual machine's prototype table, without a new reference. Callers test it
// for null before they use it.
HNObject* external(YLVirtualMachine2* vm) { return vm->prototypes[kHNProtoExternalInterface]; }

// Arrays are recognised by their operations table, which is what makes the later static_cast to
// HNObjectArray valid.
bool isArray(const HNObject* o) { return o != nullptr && o->ops == &HNObjectArray_ops; }
bool isDate(const HNObject* o)
{
    // The date fields are only scratch space here; whether the call succeeds is the actual type
    // test.
    int32_t fields[8];
    return o != nullptr && HNObjectDate_fields(o, fields);
}

// The member's value (owned by the caller).
HNValue member(HNObject* o, const char* name)
{
    // A null object reads as undefined. This lets lookups be chained, as in
    // member(objectOf(child), "nodeValue"), without a check at each step.
    HNValue v = kHNValueUndefined;
    if (o != nullptr)
        HNObject_getMember(o, name, &v);
    return v;
}
// The pointer is borrowed from the value, so it must not be used after the value is freed unless a
// reference was taken first.
HNObject* objectOf(HNValue v) { return HNValue_isObject(v) ? HNValue_object(v) : nullptr; }

// The value's text form, appended.
void addString(Text& t, HNValue v, YLVirtualMachine2* vm)
{
    // When no text form can be had, nothing is appended and the surrounding text goes on without
    // it.
    if (YLString* s = HNValue_getString(v, vm)) {
        t.add(s);
        YLString_unref(s);
    }
}

void addTime(Text& t, HNObject* date)
{
    HNValue time = kHNValueUndefined;
    // The time is fetched by calling getTime by name on the object itself, as a script would, and
    // not by reading the date's fields.
    HNObject_callMethodNoFrame(date, "getTime", 0, nullptr, &time);
    addString(t, time, date->machine);
    HNValue_free(&time);
}

// Names of the enumerated members in for-in order.
template <typename F> void forEachEnumerated(HNObject* o, F&& each)
{
    // A private frame serves as the list. All names are pushed before the first one is handled, so
    // what the callback does to the object doesn't change which names are visited. A name is freed
    // after its callback returns; a callback that wants to keep it must take a reference.
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, o->machine))
        return;
    HNObject_enumerate(o, &frame);
    while (frame.top > 0) {
        HNValue name = HNActionStackFrame_popValue(&frame);
        if (HNValue_isString(name))
            each(HNValue_string(name));
        HNValue_free(&name);
    }
    HNActionStackFrame_finalize(&frame);
}

// ---- the XML value encoding

void toXML(Text& t, HNValue v, YLVirtualMachine2* vm, int depth);

// Each element becomes a property whose id is its index, so an array and an object share one
// layout and propertiesToAS can decode both. Elements are encoded one level deeper than the array,
// which is how the nesting limit advances.
void arrayToXML(Text& t, HNObjectArray* a, YLVirtualMachine2* vm, int depth)
{
    t.add("<array>");
    for (int32_t i = 0; i < a->length; ++i) {
        // The longest 32-bit index takes 11 characters with a sign, so 16 bytes hold it and its
        // terminator.
        char id[16];
        std::snprintf(id, sizeof id, "%d", static_cast<int>(i));
        t.add("<property id=\"").add(id).add("\">");
        toXML(t, a->values[i], vm, depth + 1);
        t.add("</property>");
    }
    t.add("</array>");
}

void objectToXML(Text& t, HNObject* o, YLVirtualMachine2* vm, int depth)
{
    t.add("<object>");
    forEachEnumerated(o, [&](YLString* name) {
        t.add("<property id=\"").add(name).add("\">");
        // The member is read anew for each name, so this value is owned here and freed after
        // encoding, whereas arrayToXML borrows its elements from the array.
        HNValue v = member(o, YLString_text(name));
        toXML(t, v, vm, depth + 1);
        HNValue_free(&v);
        t.add("</property>");
    });
    t.add("</object>");
}

// Values nest at most this deep (a cycle ends there as null).
constexpr int kMaxDepth = 64;

// Picks the element by type, with objects left for last. Anything that reaches objectOf without
// being an object, such as null, becomes the null element, as do functions and programs. The depth
// test applies to objects only, so a string or number at the limit is still written. An array that
// contains itself, started at depth 0, gives 64 nested array elements with a null in the
// innermost.
void toXML(Text& t, HNValue v, YLVirtualMachine2* vm, int depth)
{
    if (HNValue_isString(v)) {
        // Only string content is escaped here; numbers and times are written in their plain text
        // form. If escaping fails, the element is still written, with no content.
        YLString* escaped = YLString_xmlescape(HNValue_string(v), vm->heap);
        t.add("<string>").add(escaped).add("</string>");
        if (escaped != nullptr)
            YLString_unref(escaped);
        return;
    }
    if (v == kHNValueUndefined) {
        t.add("<undefined/>");
        return;
    }
    if (HNValue_isNumber(v)) {
        t.add("<number>");
        addString(t, v, vm);
        t.add("</number>");
        return;
    }
    if (v == kHNValueTrue || v == kHNValueFalse) {
        t.add(v == kHNValueTrue ? "<true/>" : "<false/>");
        return;
    }
    // Dates and arrays must be tested before the general object case, which would otherwise encode
    // them by their enumerated members and lose their type for the decoder.
    HNObject* o = objectOf(v);
    if (o == nullptr || depth >= kMaxDepth || HNObject_isFunction(o) || HNObject_isProgram(o)) {
        t.add("<null/>");
    } else if (isDate(o)) {
        t.add("<date>");
        addTime(t, o);
        t.add("</date>");
    } else if (isArray(o)) {
        arrayToXML(t, static_cast<HNObjectArray*>(o), vm, depth);
    } else {
        objectToXML(t, o, vm, depth);
    }
}

// ---- JavaScript text

void jsQuote(Text& t, const YLString* s)
{
    const char* p = YLString_text(s);
    const uint32_t n = YLString_length(s);
    // Start of the run not yet copied. Unchanged characters are appended in whole runs rather than
    // one at a time. For the three characters a"b, the quote at index 1 first flushes the a, then
    // adds a backslash and a quote, and sets this to 2; the final add copies the b. The outer
    // quotes are left to the caller.
    uint32_t from = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char* with = p[i] == '"' ? "\\\""
            : p[i] == '\r'             ? "\\r"
            : p[i] == '\n'             ? "\\n"
                                       : nullptr;
        if (with == nullptr)
            continue;
        t.add(p + from, i - from).add(with);
        from = i + 1;
    }
    t.add(p + from, n - from);
}

// Writes a value as a JavaScript expression: strings quoted, dates as a constructor call, arrays
// and objects as literals. Numbers, booleans, null and undefined take their ordinary text form,
// and so does an object at the nesting limit.
void toJS(Text& t, HNValue v, YLVirtualMachine2* vm, int depth)
{
    HNObject* o = objectOf(v);
    if (HNValue_isString(v)) {
        // Entities are resolved before quoting. In the other order, a double quote that comes out
        // of an entity would miss its backslash and end the literal early.
        YLString* plain = YLString_xmlunescape(HNValue_string(v), vm->heap);
        t.add("\"");
        if (plain != nullptr) {
            jsQuote(t, plain);
            YLString_unref(plain);
        }
        t.add("\"");
    } else if (o != nullptr && depth < kMaxDepth && isDate(o)) {
        t.add("new Date(");
        addTime(t, o);
        t.add(")");
    } else if (o != nullptr && depth < kMaxDepth && isArray(o)) {
        auto* a = static_cast<HNObjectArray*>(o);
        t.add("[");
        for (int32_t i = 0; i < a->length; ++i) {
            if (i > 0)
                t.add(",");
            toJS(t, a->values[i], vm, depth + 1);
        }
        t.add("]");
    } else if (o != nullptr && depth < kMaxDepth) {
        // The parentheses make the braces read as an object literal; at the start of a statement,
        // JavaScript would take bare braces for a block.
        t.add("({");
        bool first = true;
        forEachEnumerated(o, [&](YLString* name) {
            // The comma goes before each name but the first, because the number of names isn't
            // known inside the callback.
            t.add(first ? "" : ",").add(name).add(":");
            first = false;
            HNValue m = member(o, YLString_text(name));
            toJS(t, m, vm, depth + 1);
            HNValue_free(&m);
        });
        t.add("})");
    } else {
        addString(t, v, vm);
    }
}

// ---- decoding

bool nodeNamed(HNObject* node, const char* name)
{
    // A node whose nodeName isn't a string, or a null node, simply doesn't match.
    HNValue n = member(node, "nodeName");
    const bool same = HNValue_isString(n) && YLString_equalNative(HNValue_string(n), name);
    HNValue_free(&n);
    return same;
}

// The node's first child's text (a new reference; the empty text when there is none).
YLString* firstChildText(HNObject* node, YLVirtualMachine2* vm)
{
    // The child must stay held while its nodeValue is read, since objectOf only borrows it. An
    // element with no content, or whose first child has no text, gives the empty string and not
    // null; null is left to mean a failed allocation or conversion.
    HNValue child = member(node, "firstChild");
    HNValue text = member(objectOf(child), "nodeValue");
    YLString* s = HNValue_isString(text) ? HNValue_getString(text, vm) : YLString_new("", vm->heap);
    HNValue_free(&text);
    HNValue_free(&child);
    return s;
}

// The id attribute of a property element (a new reference), or null.
YLString* idOf(HNObject* node, YLVirtualMachine2* vm)
{
    HNValue attributes = member(node, "attributes");
    HNValue id = member(objectOf(attributes), "id");
    // Absence is told apart from an empty id: no attribute gives null, and propertiesToAS then
    // skips the element.
    YLString* s = id == kHNValueUndefined ? nullptr : HNValue_getString(id, vm);
    HNValue_free(&id);
    HNValue_free(&attributes);
    return s;
}

// Visits the direct children in document order, holding a reference to the current one only while
// its callback runs. The next sibling is read after the callback, so a callback must not detach
// the child from its parent.
template <typename F> void forEachChild(HNObject* node, F&& each)
{
    HNValue child = member(node, "firstChild");
    // Sibling links are ordinary members that could form a ring, so the walk stops after 65536
    // children instead of running for ever.
    for (int guard = 0; HNValue_isObject(child) && guard < 65536; ++guard) {
        each(HNValue_object(child));
        HNValue next = member(HNValue_object(child), "nextSibling");
        HNValue_free(&child);
        child = next;
    }
    HNValue_free(&child);
}

HNValue toAS(HNObject* node, YLVirtualMachine2* vm, int depth);

// new c(arguments...), as a script constructs it; undefined when c is no function.
HNValue construct(HNObject* c, int32_t count, const HNValue* arguments, YLVirtualMachine2* vm)
{
    HNValue out = kHNValueUndefined;
    HNActionStackFrame frame;
    if (c == nullptr || !HNObject_isFunction(c) || !HNActionStackFrame_initialize(&frame, vm))
        return out;
    // Pushed last to first, so that the first argument ends up on top, where a called function
    // pops it first.
    for (int32_t i = count - 1; i >= 0; --i)
        HNActionStackFrame_pushValue(&frame, arguments[i]);
    // The call returns how many arguments it left on the frame. Those are popped before the frame
    // is finalized.
    const int32_t left = HNObjectFunction_execute(c, nullptr, count, &out, &frame, 1);
    for (int32_t i = 0; i < left; ++i)
        HNActionStackFrame_popOnly(&frame);
    HNActionStackFrame_finalize(&frame);
    return out;
}

// The decoded first child of the element (undefined without one).
HNValue firstChildAS(HNObject* node, YLVirtualMachine2* vm, int depth)
{
    // The child value holds the node while it is decoded. An empty element gives a null node,
    // which toAS turns into undefined.
    HNValue child = member(node, "firstChild");
    HNValue out = toAS(objectOf(child), vm, depth + 1);
    HNValue_free(&child);
    return out;
}

// The property elements of an object or array element, each setting the member its id names
// (an array grows as a script's assignment grows it); an object takes only elements named
// "property".
HNValue propertiesToAS(HNObject* node, HNObject* into, bool named, YLVirtualMachine2* vm, int depth)
{
    // Takes over the caller's reference to the new object, so objectToAS and arrayToAS can pass a
    // fresh allocation directly, even a failed one, which yields undefined. With two elements of
    // the same id, the later one is assigned over the earlier.
    HNValue out = kHNValueUndefined;
    if (into == nullptr)
        return out;
    forEachChild(node, [&](HNObject* property) {
        if (named && !nodeNamed(property, "property"))
            return;
        if (YLString* id = idOf(property, vm)) {
            HNValue v = firstChildAS(property, vm, depth);
            HNObject_setMember(into, YLString_text(id), v);
            HNValue_free(&v);
            YLString_unref(id);
        }
    });
    // The returned value gets its own reference first; only then is the one passed in released, so
    // the object never drops to zero in between.
    HNValue_setObject(&out, into);
    HNObject_unref(into);
    return out;
}
HNValue objectToAS(HNObject* node, YLVirtualMachine2* vm, int depth)
{
    return propertiesToAS(node, HNObjectObject_new(vm), true, vm, depth);
}
HNValue arrayToAS(HNObject* node, YLVirtualMachine2* vm, int depth)
{
    // Passing false means that the element names are not checked: any child with an id is taken as
    // an array element.
    return propertiesToAS(node, HNObjectArray_new(0, vm), false, vm, depth);
}

// Decodes by position, not by id: each child is itself a value element, not a property wrapped
// around one. A null node gives an empty array, so a request without arguments still leads to a
// call, with none.
HNObjectArray* argumentsToAS(HNObject* node, YLVirtualMachine2* vm, int depth)
{
    HNObjectArray* a = HNObjectArray_new(0, vm);
    if (a == nullptr || node == nullptr)
        return a;
    forEachChild(node, [&](HNObject* child) {
        HNValue v = toAS(child, vm, depth + 1);
        // The array is grown first and the value stored in the new last slot. If growing fails,
        // this argument is dropped, and the value is freed either way.
        if (HNObjectArray_setLength(a, a->length + 1))
            (void)HNObjectArray_setValue(a, a->length - 1, v); // the room is there
        HNValue_free(&v);
    });
    return a;
}

// The reverse of toXML, chosen by element name. Names not listed give undefined, which is also how
// the undefined element decodes. Recursion is bounded by the same limit as encoding, but a node at
// that depth becomes undefined, not null.
HNValue toAS(HNObject* node, YLVirtualMachine2* vm, int depth)
{
    HNValue out = kHNValueUndefined;
    if (node == nullptr || depth >= kMaxDepth)
        return out;
    HNValue nameValue = member(node, "nodeName");
    // Borrowed from nameValue, which is why that value is freed only at the very end: the
    // comparisons below go on reading the name.
    YLString* name = HNValue_isString(nameValue) ? HNValue_string(nameValue) : nullptr;
    const auto is
        = [name](const char* n) { return name != nullptr && YLString_equalNative(name, n); };
    // These four carry their content as text and share its extraction. Only string content is
    // unescaped; class content is returned as it stands.
    if (is("number") || is("string") || is("class") || is("date")) {
        YLString* text = firstChildText(node, vm);
        if (is("string") && text != nullptr) {
            YLString* plain = YLString_xmlunescape(text, vm->heap);
            YLString_unref(text);
            text = plain;
        }
        HNValue s = kHNValueUndefined;
        if (text != nullptr) {
            HNValue_setString(&s, text);
            YLString_unref(text);
        }
        if (is("number")) {
            // The text is converted by the script's own string to number rules, so content of 12.5
            // gives the number 12.5.
            YLFixed2 n;
            HNValue_getNumber(s, &n, vm);
            HNValue_setNumber(&out, n, vm);
        } else if (is("date")) {
            YLFixed2 n;
            HNValue_getNumber(s, &n, vm);
            HNValue time = kHNValueUndefined;
            HNValue_setNumber(&time, n, vm);
            // The constructor is looked up in the globals at each use, so a script that has
            // replaced Date gets its own class. The single argument is the time that addTime
            // wrote, which completes the round trip.
            HNValue dateClass = member(vm->global, "Date");
            out = construct(objectOf(dateClass), 1, &time, vm);
            HNValue_free(&dateClass);
            HNValue_free(&time);
        } else {
            // The reference moves to the result. Resetting s keeps the shared free below from
            // releasing the string that is being returned.
            out = s;
            s = kHNValueUndefined;
        }
        HNValue_free(&s);
    } else if (is("true") || is("false")) {
        HNValue_setBoolean(&out, is("true") ? 1 : 0);
    } else if (is("null")) {
        HNValue_setNull(&out);
    } else if (is("object")) {
        out = objectToAS(node, vm, depth);
    } else if (is("array")) {
        out = arrayToAS(node, vm, depth);
    }
    HNValue_free(&nameValue);
    return out;
}

} // namespace

namespace {

// ---- the native layer

bool enabled(YLVirtualMachine2* vm) { return vm->player->externalEnabled != 0; }
// Separate from isAvailable: this one asks for an evaluation callback, that one for an object id.
// Either can hold without the other.
bool canEvaluate(YLVirtualMachine2* vm)
{
    return enabled(vm) && vm->player->host.external.evaluate != nullptr;
}
bool isAvailable(YLVirtualMachine2* vm)
{
    return enabled(vm) && vm->player->externalObjectId != nullptr;
}
// Borrowed from the player. The id can be withheld by externalExposeId while isAvailable still
// answers true, so callers must cope with null even when the interface is available.
YLString* objectId(YLVirtualMachine2* vm)
{
    HNPlayer* p = vm->player;
    return p->externalEnabled && p->externalExposeId ? p->externalObjectId : nullptr;
}

// Hands the code to the host's evaluation; the value the host stored meanwhile, or undefined.
HNValue evaluate(YLVirtualMachine2* vm, YLString* code)
{
    // The answer doesn't come back from the callback itself: the host stores it on the player
    // during the call. The old one is therefore cleared first, even when nothing can be evaluated;
    // otherwise an earlier call's answer could pass for this one's. The code string is borrowed
    // and stays with the caller.
    HNPlayer* player = vm->player;
    (void)vzCore_setExternalReturnValue(player, nullptr); // clears; the player is there
    HNValue out = kHNValueUndefined;
    if (!canEvaluate(vm) || code == nullptr)
        return out;
    const char* text = YLString_text(code);
    const uint32_t n = YLString_length(code);
    // The host string has a 16-bit length, so longer code is cut at 65535 bytes. Without the clamp
    // the length would wrap, and 70000 would turn into 4464.
    _vzString s{kVZStringUTF8, 0, static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n), text};
    // Tells the host whether this is a callback registration. The prefix is 20 characters long and
    // must match the text that eiAddCallback builds; the code from eiCall starts with try and gets
    // 0.
    const int32_t addCallback = std::strncmp(text, "__flash__addCallback", 20) == 0 ? 1 : 0;
    (void)player->host.external.evaluate(player->userData, &s, addCallback); // the value says
    if (player->externalReturn != nullptr) {
        HNValue_setString(&out, player->externalReturn);
    }
    return out;
}

// Native methods return how many of their arguments they left on the frame. This getter pops
// nothing, so it hands the count back unchanged.
int32_t HNObjectExternalInterface_available_getter(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNValue_setBoolean(result, isAvailable(self->machine) ? 1 : 0);
    return count;
}

// Records nothing itself; it only answers true when the interface is enabled. eiAddCallback calls
// it by name and goes on with the registration only if the answer counts as true.
int32_t HNObjectExternalInterface__addCallback(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (enabled(self->machine))
        HNValue_setBoolean(result, 1);
    return count;
}

int32_t HNObjectExternalInterface__objectID(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // With no id to show, the result is left as the caller set it. eiAddCallback starts from
    // undefined and so sends no registration code to the page.
    if (YLString* id = objectId(self->machine)) {
        HNValue_setString(result, id);
    }
    return count;
}

int32_t HNObjectExternalInterface__initJS(
    HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    (void)hn_player_ei_init_javascript(self->machine->player); // runs once; nothing to answer
    return count;
}

int32_t HNObjectExternalInterface__evalJS(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = self->machine;
    // Even when nothing is evaluated, the stored answer is cleared, so the state afterwards
    // matches that of a call the host left unanswered.
    if (!canEvaluate(vm) || count < 1) {
        (void)vzCore_setExternalReturnValue(vm->player, nullptr);
        return count;
    }
    YLString* code = HNActionStackFrame_popString(f);
    *result = evaluate(vm, code);
    if (code != nullptr)
        YLString_unref(code);
    return count - 1;
}

// The one string argument of the text methods (a new reference), or null without one.
YLString* textArgument(int32_t count, HNActionStackFrame* f)
{
    return count >= 1 ? HNActionStackFrame_popString(f) : nullptr;
}

int32_t HNObjectExternalInterface__jsQuoteString(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLString* s = textArgument(count, f);
    if (s == nullptr)
        return count;
    Text t(self->machine->heap);
    // The result has its special characters escaped but no surrounding quotes; toJS adds those
    // itself.
    jsQuote(t, s);
    *result = t.value();
    YLString_unref(s);
    return count - 1;
}

int32_t HNObjectExternalInterface__escapeXML(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLString* s = textArgument(count, f);
    if (s == nullptr)
        return count;
    if (YLString* escaped = YLString_xmlescape(s, self->machine->heap)) {
        HNValue_setString(result, escaped);
        YLString_unref(escaped);
    }
    YLString_unref(s);
    return count - 1;
}

int32_t HNObjectExternalInterface__unescapeXML(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLString* s = textArgument(count, f);
    if (s == nullptr)
        return count;
    YLVirtualMachine2* vm = self->machine;
    // From version 9 on, the text null comes back as the empty string. Earlier versions take the
    // other branch, where it stays null because it holds no entities.
    if (vm->version > 8 && YLString_equalNative(s, "null")) {
        HNValue_setCString(result, "", vm->heap);
    } else if (YLString* plain = YLString_xmlunescape(s, vm->heap)) {
        HNValue_setString(result, plain);
        YLString_unref(plain);
    }
    YLString_unref(s);
    return count - 1;
}

// ---- the members scripts use

// The one argument as a value (undefined without one).
HNValue valueArgument(int32_t count, HNActionStackFrame* f)
{
    return count >= 1 ? HNActionStackFrame_popValue(f) : kHNValueUndefined;
}
// Goes with valueArgument, which pops one value if there is one: a count of 3 becomes 2, and 0
// stays 0.
int32_t consumedOne(int32_t count) { return count >= 1 ? count - 1 : count; }

int32_t eiToXML(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue v = valueArgument(count, f);
    Text t(self->machine->heap);
    toXML(t, v, self->machine, 0);
    *result = t.value();
    HNValue_free(&v);
    return consumedOne(count);
}
int32_t eiArrayToXML(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue v = valueArgument(count, f);
    Text t(self->machine->heap);
    // Calls arrayToXML directly, so the type test that toXML would make is needed here. Other
    // values give an empty array element.
    if (isArray(objectOf(v)))
        arrayToXML(t, static_cast<HNObjectArray*>(objectOf(v)), self->machine, 0);
    else
        t.add("<array></array>");
    *result = t.value();
    HNValue_free(&v);
    return consumedOne(count);
}
int32_t eiObjectToXML(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue v = valueArgument(count, f);
    Text t(self->machine->heap);
    // Any object is accepted and written by its enumerated members, so an array passed here comes
    // out as an object element, unlike in toXML.
    if (HNObject* o = objectOf(v))
        objectToXML(t, o, self->machine, 0);
    else
        t.add("<object></object>");
    *result = t.value();
    HNValue_free(&v);
    return consumedOne(count);
}
// The elements from index 1 on (the first is the function name).
void argumentsToXML(Text& t, HNObject* args, YLVirtualMachine2* vm)
{
    t.add("<arguments>");
    if (isArray(args)) {
        auto* a = static_cast<HNObjectArray*>(args);
        // Starting at depth 1 counts the arguments element as a level. For the array f, 10, 20
        // only 10 and 20 are written.
        for (int32_t i = 1; i < a->length; ++i)
            toXML(t, a->values[i], vm, 1);
    }
    t.add("</arguments>");
}
int32_t eiArgumentsToXML(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue v = valueArgument(count, f);
    Text t(self->machine->heap);
    argumentsToXML(t, objectOf(v), self->machine);
    *result = t.value();
    HNValue_free(&v);
    return consumedOne(count);
}

// One native entry for each decoder, fixed at compile time, which is why the decoders share one
// signature. If the argument isn't an object, the result is left untouched.
template <HNValue (*Decode)(HNObject*, YLVirtualMachine2*, int)>
int32_t eiDecode(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue v = valueArgument(count, f);
    if (HNObject* node = objectOf(v))
        *result = Decode(node, self->machine, 0);
    HNValue_free(&v);
    return consumedOne(count);
}
// Wraps the array that argumentsToAS returns as a value, so that it fits eiDecode and can be
// passed to apply.
HNValue argumentsToASValue(HNObject* node, YLVirtualMachine2* vm, int depth)
{
    HNValue out = kHNValueUndefined;
    if (HNObjectArray* a = argumentsToAS(node, vm, depth)) {
        HNValue_setObject(&out, a);
        HNObject_unref(a);
    }
    return out;
}

int32_t eiToJS(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue v = valueArgument(count, f);
    Text t(self->machine->heap);
    toJS(t, v, self->machine, 0);
    *result = t.value();
    HNValue_free(&v);
    return consumedOne(count);
}

// A new document of the text, parsed with white space between elements ignored (one reference
// for the caller), or null.
HNObject* parse(HNValue text, YLVirtualMachine2* vm)
{
    HNObject* doc = HNObjectXML_new(nullptr, vm->player);
    if (doc == nullptr)
        return nullptr;
    // This must be set before parsing. Otherwise white space would become text nodes, and the
    // firstChild lookups that follow could land on one instead of an element.
    HNObject_setMember(doc, "ignoreWhite", kHNValueTrue);
    HNObject_callMethodNoFrame(doc, "parseXML", 1, &text, nullptr);
    return doc;
}

// method.apply(instance, args): the answer (owned by the caller).
HNValue apply(HNValue method, HNValue instance, HNValue args)
{
    HNValue out = kHNValueUndefined;
    HNObject* m = objectOf(method);
    if (m != nullptr && HNObject_isFunction(m)) {
        // The arguments are in a script array, so the function's own apply is used to spread them.
        // A method that isn't a function gives undefined without a call.
        const HNValue values[2] = {instance, args};
        HNObject_callMethodNoFrame(m, "apply", 2, values, &out);
    }
    return out;
}

// Runs a callback for an invoke request: its arguments decoded, the answer encoded by the
// request's returntype.
HNValue callIn(HNValue instance, HNValue method, HNValue request, YLVirtualMachine2* vm)
{
    HNValue answer = kHNValueUndefined;
    HNObject* doc = parse(request, vm);
    if (doc == nullptr)
        return answer;
    HNValue invoke = member(doc, "firstChild");
    // Only the first arguments element counts. It gets a reference of its own because forEachChild
    // lets go of each child once its callback returns.
    HNObject* argumentsNode = nullptr;
    forEachChild(objectOf(invoke), [&](HNObject* child) {
        if (argumentsNode == nullptr && nodeNamed(child, "arguments")) {
            argumentsNode = child;
            HNObject_ref(child);
        }
    });
    HNValue args = argumentsToASValue(argumentsNode, vm, 0);
    HNObject_unref(argumentsNode);
    HNValue result = apply(method, instance, args);
    HNValue attributes = member(objectOf(invoke), "attributes");
    HNValue type = member(objectOf(attributes), "returntype");
    Text t(vm->heap);
    // Any other returntype, or none at all, gives the XML encoding. An undefined result is still
    // encoded, so the caller gets text back and not undefined, unless memory ran out.
    if (HNValue_isString(type) && YLString_equalNative(HNValue_string(type), "javascript"))
        toJS(t, result, vm, 0);
    else
        toXML(t, result, vm, 0);
    answer = t.value();
    for (HNValue* v : {&type, &attributes, &result, &args, &invoke})
        HNValue_free(v);
    HNObject_unref(doc);
    return answer;
}

int32_t eiCallIn(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // Popped in the order instance, method, request. Slots with no argument stay undefined, so all
    // three can be freed alike.
    HNValue v[3] = {kHNValueUndefined, kHNValueUndefined, kHNValueUndefined};
    const int32_t taken = count < 3 ? count : 3;
    for (int32_t i = 0; i < taken; ++i)
        v[i] = HNActionStackFrame_popValue(f);
    *result = callIn(v[0], v[1], v[2], self->machine);
    for (HNValue& x : v)
        HNValue_free(&x);
    return count - taken;
}

// A function object that keeps an instance and a method as hidden members of its own.
HNObject* boundFunction(
    HNNativeEntry entry, HNValue instance, HNValue method, YLVirtualMachine2* vm)
{
    HNObject* fn = HNObject_newFunction(&HNObjectBuiltInFunction_ops, entry, nullptr, vm);
    if (fn == nullptr)
        return nullptr;
    // The function holds copies of both values, so it doesn't depend on the caller's. The flag
    // hides them from for-in. Should a variable fail to be created, the callbacks read it as
    // undefined, and an undefined method is not called.
    for (const auto& [name, value] : {std::pair{"__instance", instance}, {"__method", method}})
        if (HNVariable* v = HNVariablePool_newVariable(fn->members, name)) {
            HNValue_copy(&v->value, value, vm);
            v->flags = kHNVariableNotEnumerated;
        }
    return fn;
}

// _callbacks_d[name]: method.apply(instance, its own arguments).
int32_t directCallback(
    HNObject* fn, HNObject*, int32_t count, HNValue* result, HNActionStackFrame* frame, int32_t)
{
    // Both values are held until the call returns, so the method and its instance stay alive even
    // if the script replaces this callback meanwhile.
    HNValue instance = member(fn, "__instance");
    HNValue method = member(fn, "__method");
    int32_t left = count;
    // The caller's frame is passed straight through: the method pops its arguments from it, and
    // its count of those left is returned as is. Nothing goes through XML here, unlike in
    // pageCallback. Without a function, all arguments are reported as left.
    if (HNObject* m = objectOf(method); m != nullptr && HNObject_isFunction(m))
        left = HNObjectFunction_execute(m, objectOf(instance), count, result, frame, 0);
    HNValue_free(&method);
    HNValue_free(&instance);
    return left;
}

// _callbacks[name]: the answer of _callIn for the request.
int32_t pageCallback(
    HNObject* fn, HNObject*, int32_t count, HNValue* result, HNActionStackFrame* frame, int32_t)
{
    // Only the request is popped; the real arguments are inside its XML and callIn decodes them.
    HNValue request = count >= 1 ? HNActionStackFrame_popValue(frame) : kHNValueUndefined;
    HNValue instance = member(fn, "__instance");
    HNValue method = member(fn, "__method");
    *result = callIn(instance, method, request, fn->machine);
    for (HNValue* v : {&method, &instance, &request})
        HNValue_free(v);
    return count >= 1 ? count - 1 : count;
}

// The table gets its own reference through the value, so the caller must still release fn. Null
// inputs are accepted, so a failed allocation means that no entry is made.
void setIn(HNObject* table, YLString* name, HNObject* fn)
{
    if (table == nullptr || name == nullptr || fn == nullptr)
        return;
    HNValue v = kHNValueUndefined;
    HNValue_setObject(&v, fn);
    HNObject_setMember(table, YLString_text(name), v);
    HNValue_free(&v);
}

// Accepts only the boolean true itself. A member holding 1 or a non-empty string doesn't count.
bool memberIsTrue(HNObject* o, const char* name)
{
    HNValue v = member(o, name);
    const bool yes = v == kHNValueTrue;
    HNValue_free(&v);
    return yes;
}

// Takes the name, instance and method, and can register twice: in _callbacks_d for direct calls if
// _directEnabled is true, and in _callbacks for the page if there is a method and the interface is
// available. The steps go through the object's members by name, so a replaced _addCallback,
// _objectID or _evalJS is the one that runs.
int32_t eiAddCallback(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = self->machine;
    HNObject* ei = external(vm);
    const int32_t taken = count < 3 ? count : 3;
    HNValue v[3] = {kHNValueUndefined, kHNValueUndefined, kHNValueUndefined};
    for (int32_t i = 0; i < taken; ++i)
        v[i] = HNActionStackFrame_popValue(f);
    YLString* name = HNValue_getString(v[0], vm);
    if (ei != nullptr && memberIsTrue(ei, "_directEnabled")) {
        HNValue table = member(ei, "_callbacks_d");
        HNObject* fn = boundFunction(directCallback, v[1], v[2], vm);
        setIn(objectOf(table), name, fn);
        HNObject_unref(fn);
        HNValue_free(&table);
    }
    bool done = false;
    if (ei != nullptr && HNValue_getBoolean(v[2], vm) && memberIsTrue(ei, "available")) {
        (void)hn_player_ei_init_javascript(vm->player); // once per player
        HNObject* fn = boundFunction(pageCallback, v[1], v[2], vm);
        // The function is entered in the table before the page hears of the name, so a call made
        // during the evaluation below already finds it.
        HNValue table = member(ei, "_callbacks");
        setIn(objectOf(table), name, fn);
        HNValue_free(&table);
        HNValue fnValue = kHNValueUndefined;
        HNValue_setObject(&fnValue, fn);
        const HNValue args[2] = {v[0], fnValue};
        HNValue registered = kHNValueUndefined;
        HNObject_callMethodNoFrame(ei, "_addCallback", 2, args, &registered);
        if (HNValue_getBoolean(registered, vm)) {
            HNValue id = kHNValueUndefined;
            HNObject_callMethodNoFrame(ei, "_objectID", 0, nullptr, &id);
            if (HNValue_getBoolean(id, vm)) {
                Text t(vm->heap);
                // For the id movie and the name play, the code reads: __flash__addCallback(movie,
                // "play");
                t.add("__flash__addCallback(");
                addString(t, id, vm);
                t.add(", \"").add(name).add("\");");
                HNValue code = t.value();
                HNValue ignored = kHNValueUndefined;
                HNObject_callMethodNoFrame(ei, "_evalJS", 1, &code, &ignored);
                HNValue_free(&ignored);
                HNValue_free(&code);
            }
            HNValue_free(&id);
            // Success depends on _addCallback alone. With no id to show, the page isn't told, but
            // the script still gets true.
            HNValue_setBoolean(result, 1);
            done = true;
        }
        HNValue_free(&registered);
        HNValue_free(&fnValue);
        HNObject_unref(fn);
    }
    if (!done) {
        // The plain variable as the function sees it: a global of that name, if any.
        HNValue direct = member(vm->global, "_directEnabled");
        *result = direct;
    }
    if (name != nullptr)
        YLString_unref(name);
    for (HNValue& x : v)
        HNValue_free(&x);
    return count - taken;
}

// Tries two routes in turn: code evaluated in the page, then a _callOut member if the first gave
// no answer. The result starts as null and stays so when neither answers, while a page function
// that answers with the undefined element gives undefined. The arguments are gathered before any
// check because all must be popped: each return reports 0 left.
int32_t eiCall(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = self->machine;
    HNObject* ei = external(vm);
    // The arguments, the function name first.
    HNObjectArray* args = HNObjectArray_new(0, vm);
    for (int32_t i = 0; i < count; ++i) {
        HNValue v = HNActionStackFrame_popValue(f);
        if (args != nullptr && HNObjectArray_setLength(args, args->length + 1))
            (void)HNObjectArray_setValue(args, args->length - 1, v); // the room is there
        HNValue_free(&v);
    }
    HNValue_setNull(result);
    if (ei == nullptr || args == nullptr || !memberIsTrue(ei, "available")) {
        HNObject_unref(args);
        return 0;
    }
    (void)hn_player_ei_init_javascript(vm->player); // once per player
    YLString* id = objectId(vm);
    Text js(vm->heap);
    // With the id movie and the arguments f, 1 and "a", the try part reads:
    // movie.SetReturnValue(__flash__toXML(f(1,"a")) ); The answer thus comes back through the host
    // object as XML. Without an id the wrapper is left out, and the expression's own value is all
    // the host has to go by. An exception in the page is turned into the undefined element.
    js.add("try { ");
    if (id != nullptr)
        js.add(id).add(".SetReturnValue(");
    js.add("__flash__toXML(");
    if (args->length > 0)
        addString(js, args->values[0], vm);
    js.add("(");
    for (int32_t i = 1; i < args->length; ++i) {
        if (i > 1)
            js.add(",");
        toJS(js, args->values[i], vm, 0);
    }
    js.add(")) ");
    if (id != nullptr)
        js.add(")");
    js.add("; } catch(e) { ");
    if (id != nullptr)
        js.add(id).add(".SetReturnValue(\"<undefined/>\");");
    else
        js.add("\"<undefined/>\";");
    js.add(" }");
    HNValue code = js.value();
    // The code value must stay alive during the evaluation, which only borrows its string. If
    // memory ran out while the text was built, it is undefined and nothing is evaluated.
    HNValue r = HNValue_isString(code) ? evaluate(vm, HNValue_string(code)) : kHNValueUndefined;
    HNValue_free(&code);
    if (r == kHNValueUndefined || r == kHNValueNull) {
        // A host-installed _callOut gets the invoke request.
        HNValue callOut = member(ei, "_callOut");
        if (HNObject_isFunction(objectOf(callOut))) {
            Text request(vm->heap);
            request.add("<invoke name=\"");
            if (args->length > 0)
                addString(request, args->values[0], vm);
            request.add("\" returntype=\"xml\">");
            argumentsToXML(request, args, vm);
            request.add("</invoke>");
            HNValue text = request.value();
            // Here r is undefined or null and holds no reference, so it can be overwritten without
            // being freed first. The answer is XML of the same form as the page's and is decoded
            // by the same step below.
            HNObject_callMethodNoFrame(ei, "_callOut", 1, &text, &r);
            HNValue_free(&text);
        }
        HNValue_free(&callOut);
    }
    if (r != kHNValueUndefined && r != kHNValueNull) {
        if (HNObject* doc = parse(r, vm)) {
            HNValue first = member(doc, "firstChild");
            // The null set earlier is released before the decoded value takes its place. If the
            // document can't be created, that null stays as the result.
            HNValue_free(result);
            *result = toAS(objectOf(first), vm, 0);
            HNValue_free(&first);
            HNObject_unref(doc);
        }
    }
    HNValue_free(&r);
    HNObject_unref(args);
    return 0;
}

void putMethod(HNObject* o, const char* name, HNNativeMethod method, bool unlessOwn)
{
    // With unlessOwn, a member already on the object is kept, whatever its value. The false
    // argument makes this a pure lookup; the true one below creates the variable if it isn't
    // there.
    if (unlessOwn && HNVariablePool_findVariable(o->members, name, false) != nullptr)
        return;
    if (HNVariable* v = HNVariablePool_findVariable(o->members, name, true)) {
        // The variable may be an existing one, so its old value is released before the native
        // method is written over it.
        HNValue_free(&v->value);
        HNValue_setNative(&v->value, method, o->machine);
        v->flags = 3;
    }
}

void putObject(HNObject* o, const char* name)
{
    if (HNObject* table = HNObjectObject_new(o->machine)) {
        HNValue v = kHNValueUndefined;
        HNValue_setObject(&v, table);
        HNObject_setMember(o, name, v);
        HNValue_free(&v);
        HNObject_unref(table);
    }
}

} // namespace

// The members that scripts use, put in place on the first lookup of any member.
void HNObjectExternalInterface_initializeDeferred(HNObject* ei)
{
    // An addCallback that is already there keeps its place, and the two callback tables are then
    // left alone as well, since only the built-in method depends on them being made here. The call
    // member is decided separately, so a script may replace either one alone.
    if (HNVariablePool_findVariable(ei->members, "addCallback", false) == nullptr) {
        putObject(ei, "_callbacks");
        putObject(ei, "_callbacks_d");
        putMethod(ei, "addCallback", eiAddCallback, false);
    }
    putMethod(ei, "call", eiCall, true);
    // Unlike the two above, these are written over whatever is there. The three JavaScript
    // conversions share one entry because toJS chooses by the value's type.
    static const HNClassMethod always[]
        = {{"_callIn", eiCallIn}, {"_toXML", eiToXML}, {"_arrayToXML", eiArrayToXML},
            {"_objectToXML", eiObjectToXML}, {"_argumentsToXML", eiArgumentsToXML},
            {"_toAS", eiDecode<toAS>}, {"_objectToAS", eiDecode<objectToAS>},
            {"_arrayToAS", eiDecode<arrayToAS>}, {"_argumentsToAS", eiDecode<argumentsToASValue>},
            {"_toJS", eiToJS}, {"_arrayToJS", eiToJS}, {"_objectToJS", eiToJS}, {nullptr, nullptr}};
    for (const HNClassMethod* m = always; m->name != nullptr; ++m)
        putMethod(ei, m->name, m->method, false);
}

// Sets up only the native layer and leaves the script members to the populate hook. Storing the
// object as the prototype is what lets external() find it later.
HNObject* HNObjectExternalInterface_new(YLVirtualMachine2* vm)
{
    HNObject* ei = HNObjectObject_new(vm);
    if (ei == nullptr)
        return nullptr;
    static const HNClassMethod methods[]
        = {{"_addCallback", HNObjectExternalInterface__addCallback},
            {"_objectID", HNObjectExternalInterface__objectID},
            {"_initJS", HNObjectExternalInterface__initJS},
            {"_evalJS", HNObjectExternalInterface__evalJS},
            {"_jsQuoteString", HNObjectExternalInterface__jsQuoteString},
            {"_escapeXML", HNObjectExternalInterface__escapeXML},
            {"_unescapeXML", HNObjectExternalInterface__unescapeXML}, {nullptr, nullptr}};
    // There is no setter beside the getter, as the answer is worked out from the player's state on
    // each read.
    static const HNClassProperty properties[]
        = {{"available", HNObjectExternalInterface_available_getter, nullptr},
            {nullptr, nullptr, nullptr}};
    HNObject_addNativeMethods(ei, methods);
    HNObject_addNativeProperties(ei, properties);
    // A hook record that already exists is reused so that its other entries survive. A new one is
    // zeroed, which leaves all entries but populate unset. If it can't be allocated, the object is
    // still returned, with the native members only.
    if (ei->hook == nullptr)
        ei->hook = static_cast<HNObjectHook*>(
            YLMemoryManager::allocClear(vm->heap, sizeof(HNObjectHook)));
    if (ei->hook != nullptr)
        ei->hook->populate = HNObjectExternalInterface_initializeDeferred;
    HNScript_setPrototype(vm, kHNProtoExternalInterface, ei);
    return ei;
}
