// Member semantics of script objects: the special link names, lookup along the prototype
// chain with class slots, getters, setters and __resolve, assignment with watchers, deletion,
// enumeration, inheritance, method calls from native code and class member tables.
#include <cstring>
#include <strings.h>

#include "HNPlayer.h"
#include "HNScript.h"

namespace {

// Reads and writes go through one fixed order of places: first the four link names, which live in
// object fields instead of the variable pool, then variables, class slots and the prototype chain.
// Native code enters through HNObject_callMethodNoFrame, which builds a frame for
// HNObject_callMethod, which in turn finds the method with HNObject_getMemberWithThis. A
// variable's guard value, shared by getters, setters and watchers, keeps script callbacks from
// re-entering themselves. Class tables are only attached to a pool here; the fill functions turn
// their rows into variables later. HNObject_unlink undoes the references that the other functions
// set up.
enum Special { kNone, kPrototype, kProto, kConstructor, kConstructorLink };

// Runs on each member read and write, so the first letter rules out most names before any string
// compare. Both cases of p and c pass, because without case sensitivity "Prototype" names the same
// link as "prototype".
Special specialName(const YLVirtualMachine2* vm, const char* name)
{
    if (name[0] != '_' && name[0] != 'p' && name[0] != 'P' && name[0] != 'c' && name[0] != 'C')
        return kNone;
    static const struct {
        const char* text;
        Special kind;
    } names[] = {{"prototype", kPrototype}, {"__proto__", kProto}, {"constructor", kConstructor},
        {"__constructor__", kConstructorLink}};
    for (const auto& n : names) {
        const bool equal = vm->row.caseSensitive ? std::strcmp(n.text, name) == 0
                                                 : strcasecmp(n.text, name) == 0;
        if (equal)
            return n.kind;
    }
    return kNone;
}

// The default branch stands for the __constructor__ link, so a caller must have ruled out kNone
// first; both callers do.
HNObject** specialField(HNObject* o, Special s)
{
    switch (s) {
    case kPrototype:
        return &o->prototype;
    case kProto:
        return &o->protoLink;
    case kConstructor:
        return &o->constructor;
    default:
        return &o->constructorLink;
    }
}

// Gives an object its members on first access.
void populate(HNObject* o)
{
    if (o->hook != nullptr && o->hook->populate != nullptr) {
        auto fn = o->hook->populate;
        // Cleared before the call: the callback sets members on the same object, and those
        // accesses come back here and must not start it again.
        o->hook->populate = nullptr;
        fn(o);
    }
}

// Takes the two kinds of getter apart by flag: a script property holds a function object, any
// other a native function pointer.
void callGetter(HNVariable* v, HNObject* self, HNValue* result)
{
    YLVirtualMachine2* vm = self->machine;
    if (v->flags & kHNVariableScriptProperty) {
        // The getter is already running and has read its own property; the read ends here with an
        // emptied result instead of recursing.
        if (v->guard >= 0x40) {
            HNValue_free(result);
            return;
        }
        HNActionStackFrame frame;
        if (!HNActionStackFrame_initialize(&frame, vm))
            return;
        v->guard = 0x40;
        HNObjectFunction_execute(static_cast<HNObject*>(v->getter), self, 0, result, &frame, 0);
        v->guard = 0;
        HNActionStackFrame_finalize(&frame);
        return;
    }
    auto getter = reinterpret_cast<HNNativeMethod>(v->getter);
    // Native getters receive a null frame and no arguments, so one listed in a class table must
    // not touch its frame parameter.
    getter(self, 0, result, nullptr);
}

} // namespace

bool hn_program_alive(const HNObject* object)
{
    return HNObject_isProgram(object) && static_cast<const HNProgram*>(object)->node != nullptr;
}

// The new object holds its own reference to the prototype. It also takes the prototype's
// constructor, so a script reading "constructor" on an instance finds it without a chain lookup.
HNObject* HNObject_newInstance(const HNObjectOps* ops, HNObject* prototype, YLVirtualMachine2* vm)
{
    HNObject* o = HNObject_create(ops, vm);
    if (o != nullptr && prototype != nullptr) {
        HNObject_ref(prototype);
        o->protoLink = prototype;
        HNObject_setConstructor(o, prototype->constructor, true);
    }
    return o;
}

HNObject* HNObjectObject_new(YLVirtualMachine2* vm)
{
    return HNObject_newInstance(nullptr, vm->prototypes[kHNProtoObject], vm);
}

// Searches variable pools only: link names, class slots and __resolve are the callers' business,
// and no getter runs. On 0 the out parameters stay as they were, so callers set them beforehand.
int32_t HNObject_lookupProp(
    HNObject* object, const char* name, uint16_t hash, HNObject** holder, HNVariable** variable)
{
    int guard = 0;
    // Scripts can assign __proto__ and close a loop, such as a to b and back to a; the limit of
    // 256 steps ends the walk then.
    for (HNObject* o = object; o != nullptr && guard < 256; o = o->protoLink, ++guard) {
        HNVariable* v = HNVariablePool_findVariableWithHash(o->members, name, hash, false);
        if (v != nullptr) {
            if (holder != nullptr)
                *holder = o;
            if (variable != nullptr)
                *variable = v;
            return 1;
        }
    }
    return 0;
}

// The order decides what shadows what: link name, own variable, the object's class slot, inherited
// variable, then __resolve. The holder is written only when a variable was found. A null result
// asks just whether the member exists.
int32_t HNObject_getMemberWithThis(
    HNObject* o, HNObject* self, const char* name, HNValue* result, HNObject** holder)
{
    // The old value goes first, so the result must hold a valid value on entry, and a failed
    // lookup does not leave a stale one behind.
    if (result != nullptr)
        HNValue_free(result);
    if (o == nullptr || name == nullptr)
        return 0;
    YLVirtualMachine2* vm = o->machine;
    populate(o);
    if (Special s = specialName(vm, name); s != kNone) {
        if (result != nullptr)
            HNValue_setObject(result, *specialField(o, s));
        return 1;
    }
    const uint16_t hash = HNVariable_hash(name);
    HNVariable* v = HNVariablePool_findVariableWithHash(o->members, name, hash, false);
    HNObject* h = o;
    if (v == nullptr) {
        if (o->ops->getMember != nullptr && o->ops->getMember(o, name, hash, result))
            return 1;
        if (o->protoLink == nullptr || !HNObject_lookupProp(o->protoLink, name, hash, &h, &v))
            v = nullptr;
    }
    if (v == nullptr) {
        HNVariable* resolve = nullptr;
        // With __resolve anywhere on the chain, an unknown name counts as found, even when the
        // result is null and the handler is not run.
        if (!HNObject_lookupProp(o, "__resolve", HNVariable_hash("__resolve"), nullptr, &resolve))
            return 0;
        if (result != nullptr) {
            HNActionStackFrame frame;
            if (HNActionStackFrame_initialize(&frame, vm)) {
                HNActionStackFrame_pushCString(&frame, name);
                if (HNValue_isObject(resolve->value)
                    && HNObject_isFunction(HNValue_object(resolve->value))) {
                    HNObjectFunction_execute(
                        HNValue_object(resolve->value), o, 1, result, &frame, 0);
                } else if (HNValue_isNative(resolve->value)) {
                    HNValue_native(resolve->value)(o, 1, result, &frame);
                }
                HNActionStackFrame_finalize(&frame);
            }
        }
        return 1;
    }
    if (holder != nullptr)
        *holder = h;
    if (result != nullptr) {
        // A getter found on a prototype still runs with the instance as its object, so one
        // inherited property can answer differently for each instance.
        if (v->getter == nullptr)
            HNValue_copy(result, v->value, vm);
        else
            callGetter(v, self != nullptr ? self : o, result);
    }
    return 1;
}

int32_t HNObject_getMember(HNObject* object, const char* name, HNValue* result)
{
    return HNObject_getMemberWithThis(object, object, name, result, nullptr);
}

// Steps in order: link names, watchers, the class slot, a setter or own variable, and last a new
// own variable. The caller keeps its value; the work is done on a copy that a watcher may replace.
void HNObject_setMember(HNObject* o, const char* name, HNValue value)
{
    if (o == nullptr || name == nullptr)
        return;
    YLVirtualMachine2* vm = o->machine;
    populate(o);
    if (Special s = specialName(vm, name); s != kNone) {
        HNObject** field = specialField(o, s);
        if (HNValue_isObject(value)) {
            HNObject* n = HNValue_object(value);
            if (s == kConstructor) {
                // An object can be its own constructor; the last argument tells that case apart
                // from a link to another object.
                HNObject_setConstructor(o, n, n != o);
            } else if (s != kProto || (o->protoLink != nullptr && n != o)) {
                // Taking the new reference first matters when the same object is assigned again:
                // releasing first could free it before it is stored.
                HNObject_ref(n);
                HNObject_unref(*field);
                *field = n;
            }
        } else if (value == kHNValueUndefined || value == kHNValueNull) {
            if (s == kConstructor) {
                HNObject_setConstructor(o, nullptr, false);
            } else {
                HNObject* old = *field;
                *field = nullptr;
                HNObject_unref(old);
            }
        }
        return;
    }
    const uint16_t hash = HNVariable_hash(name);
    HNVariable* v = nullptr;
    HNObject* holder = nullptr;
    // The variable may belong to a prototype; the holder tells later whether it can be overwritten
    // in place.
    HNObject_lookupProp(o, name, hash, &holder, &v);
    HNValue x = kHNValueUndefined;
    HNValue_copy(&x, value, vm);
    // A raised guard means this variable's watcher or accessor is running, so an assignment made
    // from inside it goes on without calling the watcher again.
    if ((v == nullptr || v->guard < 0x40) && o->hook != nullptr && o->hook->watchCount > 0) {
        for (int32_t i = o->hook->watchCount - 1; i >= 0; --i) {
            HNObjectWatch& w = o->hook->watches[i];
            if (!HNVariable_nameEquals(vm, w.name, name))
                continue;
            HNActionStackFrame frame;
            if (HNActionStackFrame_initialize(&frame, vm)) {
                // Arguments are pushed last to first: the callback pops the name, the old value,
                // the new value and then the user data.
                HNActionStackFrame_pushValue(&frame, w.userData);
                HNActionStackFrame_pushValue(&frame, x);
                HNActionStackFrame_pushValue(&frame, v != nullptr ? v->value : kHNValueUndefined);
                HNActionStackFrame_pushString(&frame, w.name);
                if (v != nullptr)
                    v->guard = 0x40;
                HNObject* callback = w.callback;
                // The callback may remove its own watch, so it is held by an extra reference while
                // it runs.
                HNObject_ref(callback);
                // What the callback returns lands in x and is stored in place of the assigned
                // value.
                HNObjectFunction_execute(callback, o, 4, &x, &frame, 0);
                HNObject_unref(callback);
                if (v != nullptr)
                    v->guard = 0;
                HNActionStackFrame_finalize(&frame);
                // The callback may have made the variable.
                v = nullptr;
                HNObject_lookupProp(o, name, hash, &holder, &v);
            }
            break;
        }
    }
    // A class slot that answers nonzero has taken the value, and no variable is made or changed.
    if (o->ops->setMember != nullptr && o->ops->setMember(o, name, hash, &x)) {
        HNValue_free(&x);
        return;
    }
    if (v != nullptr && !(v->flags & kHNVariableReadOnly)) {
        // A property with a getter is not turned into a plain variable: its setter runs, even an
        // inherited one, and without a setter the value is dropped.
        if (v->getter != nullptr) {
            if (v->setter != nullptr) {
                HNActionStackFrame frame;
                if (HNActionStackFrame_initialize(&frame, vm)) {
                    if (v->flags & kHNVariableScriptProperty) {
                        // A setter assigning its own property would call itself forever; the inner
                        // assignment is dropped.
                        if (v->guard < 0x40) {
                            v->guard = 0x40;
                            HNActionStackFrame_pushValue(&frame, x);
                            HNObjectFunction_execute(
                                static_cast<HNObject*>(v->setter), o, 1, nullptr, &frame, 0);
                            v->guard = 0;
                        }
                    } else {
                        HNActionStackFrame_pushValue(&frame, x);
                        HNValue ignored = kHNValueUndefined;
                        reinterpret_cast<HNNativeMethod>(v->setter)(o, 1, &ignored, &frame);
                        HNValue_free(&ignored);
                    }
                    HNActionStackFrame_finalize(&frame);
                }
            }
            HNValue_free(&x);
            return;
        }
        // Only an own variable is overwritten. If a prototype holds x = 1 and the script sets x =
        // 2 on the instance, the code below makes an own x and the prototype keeps 1.
        if (holder == o) {
            hn_variable_assign_value(v, x, vm);
            HNValue_free(&x);
            return;
        }
    }
    // Handler names also set bits in the event flags; HNObject_deleteVar clears the same bits, so
    // the two must use the same test.
    if (name[0] == 'o' && name[1] == 'n')
        o->eventFlags |= hn_event_name_to_flag(name);
    HNVariable* own = HNVariablePool_findVariableWithHash(o->members, name, hash, true);
    if (own != nullptr && !(own->flags & kHNVariableReadOnly))
        hn_variable_assign_value(own, x, vm);
    HNValue_free(&x);
}

// Removes own variables only; after a delete, an inherited member of the same name becomes visible
// again.
int32_t HNObject_deleteVar(HNObject* object, const char* name)
{
    if (object == nullptr || !HNVariablePool_removeVariable(object->members, name, false))
        return 0;
    if (name[0] == 'o' && name[1] == 'n')
        object->eventFlags &= ~hn_event_name_to_flag(name);
    return 1;
}

// Pushes names from the object outward along the chain. Names are not compared, so one that is
// both own and inherited is pushed twice.
void HNObject_enumerate(HNObject* object, HNActionStackFrame* frame)
{
    int guard = 0;
    for (HNObject* o = object; o != nullptr && guard < 256; o = o->protoLink, ++guard) {
        if (o->ops->enumerate != nullptr)
            o->ops->enumerate(o, frame);
        // Deferred class tables have no variables in the list until they are filled in, so the
        // walk would miss them.
        HNVariablePool_materialize(o->members);
        for (HNVariable* v = o->members->first; v != nullptr; v = v->next)
            if (!(v->flags & kHNVariableNotEnumerated))
                HNActionStackFrame_pushString(frame, v->name);
    }
}

// Links the two prototypes and records the super constructor on the sub prototype. The sub
// constructor itself gets no link to super, so statics are not inherited through this.
void HNObject_extends(HNObject* sub, HNObject* super)
{
    HNObject* p = sub->prototype;
    HNObject* q = super->prototype;
    if (p == nullptr)
        return;
    HNObject_ref(q);
    HNObject_unref(p->protoLink);
    p->protoLink = q;
    HNObject_ref(super);
    HNObject_unref(p->constructorLink);
    p->constructorLink = super;
    HNObject_setConstructor(p, q != nullptr ? q->constructor : nullptr, true);
}

// The arguments must already be on the frame. On 1 they are replaced by exactly one result; on 0
// they are still there and nothing was pushed.
int32_t HNObject_callMethod(HNObject* o, const char* name, int32_t count, HNActionStackFrame* frame)
{
    // A call through super looks the method up on the super object but runs it on the real
    // instance.
    HNObject* self
        = o == frame->superObject && frame->thisObject != nullptr ? frame->thisObject : o;
    HNValue method = kHNValueUndefined;
    HNObject* holder = nullptr;
    if (!HNObject_getMemberWithThis(o, self, name, &method, &holder))
        return 0;
    HNValue result = kHNValueUndefined;
    int32_t left = 0;
    if (HNValue_isNative(method)) {
        left = HNValue_native(method)(self, count, &result, frame);
    } else if (HNValue_isObject(method) && HNObject_isFunction(HNValue_object(method))) {
        HNObject* f = HNValue_object(method);
        // Tells the callee which prototype supplied the method; null stands for the object's own.
        frame->memberHolder = holder != o ? holder : nullptr;
        if (o == frame->superObject)
            left = f->nativeFunction(f, self, count, &result, frame, 0);
        else
            left = HNObjectFunction_execute(f, self, count, &result, frame, 0);
        frame->memberHolder = nullptr;
    } else {
        HNValue_free(&method);
        return 0;
    }
    HNValue_free(&method);
    // A method returns how many arguments it left unpopped. XMLSocket's connect called with three
    // pops two and returns 1, so one is dropped here; the count bound keeps a larger answer from
    // eating the caller's values.
    for (int32_t i = 0; i < left && i < count; ++i)
        HNActionStackFrame_popOnly(frame);
    // Ownership of the result moves to the frame, so it is not freed here.
    HNActionStackFrame_pushOwned(frame, result);
    return 1;
}

// The object must not be null. The caller keeps its values, and a missing method is silently
// ignored, which lets events be sent to objects without a handler.
void HNObject_callMethodNoFrame(
    HNObject* object, const char* name, int32_t count, const HNValue* values, HNValue* result)
{
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, object->machine))
        return;
    // Reverse order puts values[0] on top, where the method pops its first argument.
    for (int32_t i = count - 1; i >= 0; --i)
        HNActionStackFrame_pushValue(&frame, values[i]);
    if (result != nullptr)
        HNValue_free(result);
    if (HNObject_callMethod(object, name, count, &frame)) {
        HNValue r = HNActionStackFrame_popValue(&frame);
        if (result != nullptr)
            *result = r;
        else
            HNValue_free(&r);
    }
    HNActionStackFrame_finalize(&frame);
}

namespace {

// Deferred members: a table of native methods, then one of getter and setter properties.
void fillMembers(HNVariablePool* pool, const void* first, const void* second)
{
    uint32_t rows = 0;
    for (auto* m = static_cast<const HNClassMethod*>(first); m != nullptr && m->name; ++m)
        ++rows;
    for (auto* p = static_cast<const HNClassProperty*>(second); p != nullptr && p->name; ++p)
        ++rows;
    HNVariablePool_reserve(pool, rows);
    for (auto* m = static_cast<const HNClassMethod*>(first); m != nullptr && m->name; ++m) {
        if (HNVariable* v = HNVariablePool_newVariable(pool, m->name)) {
            HNValue_setNative(&v->value, m->method, pool->machine);
            v->flags = 3;
        }
    }
    for (auto* p = static_cast<const HNClassProperty*>(second); p != nullptr && p->name; ++p) {
        if (HNVariable* v = HNVariablePool_newVariable(pool, p->name)) {
            // The script property flag stays unset, which is how callGetter and HNObject_setMember
            // know to cast these pointers back to native functions.
            v->getter = reinterpret_cast<void*>(p->getter);
            v->setter = reinterpret_cast<void*>(p->setter);
            v->flags = 3;
        }
    }
}

// Whether the deferred tables name the member.
bool membersName(
    const YLVirtualMachine2* vm, const void* first, const void* second, const char* name)
{
    for (auto* m = static_cast<const HNClassMethod*>(first); m != nullptr && m->name; ++m)
        if (HNVariable_textEquals(vm, m->name, name))
            return true;
    for (auto* p = static_cast<const HNClassProperty*>(second); p != nullptr && p->name; ++p)
        if (HNVariable_textEquals(vm, p->name, name))
            return true;
    return false;
}

// Has to count the same three tables that fillTables goes through.
uint32_t countRows(const HNObjectTables* t)
{
    uint32_t rows = 0;
    for (const HNClassMethod* m = t->methods; m != nullptr && m->name; ++m)
        ++rows;
    for (const HNClassProperty* p = t->properties; p != nullptr && p->name; ++p)
        ++rows;
    for (const HNClassConstant* c = t->constants; c != nullptr && c->name; ++c)
        ++rows;
    return rows;
}

// Same signature as fillMembers, but the first pointer carries the whole HNObjectTables and the
// second is unused.
void fillTables(HNVariablePool* pool, const void* first, const void*)
{
    const auto* t = static_cast<const HNObjectTables*>(first);
    HNVariablePool_reserve(pool, countRows(t));
    fillMembers(pool, t->methods, t->properties);
    for (const HNClassConstant* c = t->constants; c != nullptr && c->name; ++c) {
        if (HNVariable* v = HNVariablePool_newVariable(pool, c->name)) {
            // A row with text becomes a string; otherwise its integer and fraction parts make a
            // number, so a row with neither gives 0.
            if (c->text != nullptr)
                HNValue_setCString(&v->value, c->text, pool->heap);
            else
                HNValue_setNumber(&v->value, YLFixed2{c->fraction, c->integer}, pool->machine);
            v->flags = t->constantFlags;
        }
    }
}

bool tablesName(const YLVirtualMachine2* vm, const void* first, const void*, const char* name)
{
    const auto* t = static_cast<const HNObjectTables*>(first);
    if (membersName(vm, t->methods, t->properties, name))
        return true;
    for (const HNClassConstant* c = t->constants; c != nullptr && c->name; ++c)
        if (HNVariable_textEquals(vm, c->name, name))
            return true;
    return false;
}

} // namespace

// Only the pointer is handed over, so the tables must stay in place until the pool fills itself.
void HNObject_addTables(HNObject* o, const HNObjectTables* tables)
{
    HNVariablePool_defer(o->members, fillTables, tablesName, tables, nullptr);
}

void HNObject_addNativeMethods(HNObject* o, const HNClassMethod* rows)
{
    HNVariablePool_defer(o->members, fillMembers, membersName, rows, nullptr);
}

void HNObject_addNativeProperties(HNObject* o, const HNClassProperty* rows)
{
    HNVariablePool_defer(o->members, fillMembers, membersName, nullptr, rows);
}

// Methods and properties go to the prototype, where instances find them, and statics to the
// constructor: SharedObject's flush is reached through an instance, getLocal through the class.
void HNObject_addClassMembers(HNObject* constructor, const HNClassMethod* methods,
    const HNClassProperty* properties, const HNClassMethod* statics)
{
    // The tables are static: their members are made when the pool is first used, so a machine
    // whose scripts never touch a class pays nothing for its members.
    HNObject* proto = constructor->prototype;
    if (proto != nullptr && (methods != nullptr || properties != nullptr))
        HNVariablePool_defer(proto->members, fillMembers, membersName, methods, properties);
    if (statics != nullptr)
        HNVariablePool_defer(constructor->members, fillMembers, membersName, statics, nullptr);
}

// Drops what the object refers to without freeing the object, so that objects pointing at each
// other, like a function and its prototype, can reach a count of zero. The class slot runs first,
// while the members still exist.
void HNObject_unlink(HNObject* o)
{
    if (o->ops->unlink != nullptr)
        o->ops->unlink(o);
    HNVariablePool_removeAllVariables(o->members);
    if (o->hook != nullptr) {
        for (int32_t i = o->hook->watchCount - 1; i >= 0; --i) {
            YLString_unref(o->hook->watches[i].name);
            HNObject_unref(o->hook->watches[i].callback);
            HNValue_free(&o->hook->watches[i].userData);
        }
        // With the count at zero, a second unlink does not release the watches again.
        o->hook->watchCount = 0;
    }
    HNObject* prototype = o->prototype;
    HNObject* protoLink = o->protoLink;
    HNObject* constructorLink = o->constructorLink;
    // The fields are emptied before the references go: a release can free another object, whose
    // teardown may lead back to this one and must not find the old links.
    o->prototype = o->protoLink = o->constructorLink = nullptr;
    HNObject_setConstructor(o, nullptr, false);
    HNObject_unref(prototype);
    HNObject_unref(protoLink);
    HNObject_unref(constructorLink);
}
