// Function objects: built-in and wrapper functions, user functions defined by script code,
// the one calling entry (construction with new, super calls) and the activation of user
// functions (parameters, arguments, super, register preloading, scope chain).
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"

namespace {

// A function object that carries one native method of the short form, the one without the function
// object and the construct flag. The size in kWrapperOps makes room for the extra field.
struct WrapperFunction : HNObject {
    HNNativeMethod method;
};

// Bridges the general native entry to the short form: the method sits in the function object, and
// the construct flag is dropped. The cast relies on this entry being installed together with
// kWrapperOps. As with every native entry, the returned number is how many arguments were left
// unread on the caller's stack.
int32_t wrapperExecute(HNObject* function, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* frame, int32_t)
{
    return static_cast<WrapperFunction*>(function)->method(self, count, result, frame);
}

// Gives back everything the function holds. Each field is cleared as its holding goes, and the
// home clip is cleared before its release, so code reached from that release finds no stale
// pointer.
void userFinalize(HNObject* object)
{
    auto* f = static_cast<HNObjectUserFunction*>(object);
    if (f->parameters != nullptr) {
        // Slot 0 of the array is the parameter count, not a value. The values to free are slots 1
        // to count.
        const auto count = static_cast<uint16_t>(f->parameters[0]);
        for (uint16_t i = 1; i <= count; ++i)
            HNValue_free(&f->parameters[i]);
        YLMemoryManager::free(f->parameters);
        f->parameters = nullptr;
    }
    HNConstantPool_unref(f->constantPool);
    f->constantPool = nullptr;
    HNVariablePool_unref(f->scopePool);
    f->scopePool = nullptr;
    HNObject* home = f->homeClip;
    f->homeClip = nullptr;
    HNObject_unref(home);
    // The player's list holds the address of f->code, which lies inside this object, so the entry
    // has to leave the list before the object's memory goes.
    if (f->codeRegistered)
        YLPtrArray_remove(&f->machine->player->dataUsers, &f->code);
    f->codeRegistered = 0;
    if (f->code.ownedCopy != nullptr)
        YLMemoryManager::free(f->code.ownedCopy);
    f->code = YLContentDataUser{nullptr, 0, nullptr};
}

// The body as it runs now: the content's bytes, or the copy taken when the content went.
HNActionRecord bodyOf(const HNObjectUserFunction* f)
{
    return HNActionRecord{f->code.data, f->code.length, nullptr};
}

// True when the bytes lie inside the data of one of the core's contents.
bool insideContent(const YLContent* list, const uint8_t* bytes, uint32_t length)
{
    // The length test comes first because the sizes are unsigned: c->length - length would wrap
    // for a range longer than the content. With a content of 100 bytes and a range of 20, offsets
    // 0 to 80 pass.
    for (const YLContent* c = list; c != nullptr; c = c->next)
        if (c->data != nullptr && bytes >= c->data && length <= c->length
            && static_cast<size_t>(bytes - c->data) <= c->length - length)
            return true;
    return false;
}

// The body stays readable for as long as the function lives: bytes of a content are watched
// as the content's data (copied when it goes), any other bytes are copied at once. False when
// the copy cannot be made.
bool keepBody(HNObjectUserFunction* f, YLVirtualMachine2* vm)
{
    const HNActionRecord& r = f->record;
    f->code = YLContentDataUser{r.bytes, r.length, nullptr};
    // An empty body has nothing to keep readable, so it is neither watched nor copied.
    if (r.bytes == nullptr || r.length == 0)
        return true;
    HNCore* core = vm->core;
    HNPlayer* player = vm->player;
    if (core != nullptr && player != nullptr
        && (insideContent(core->contents, r.bytes, r.length)
            || insideContent(core->assets, r.bytes, r.length))) {
        YLPtrArray& users = player->dataUsers;
        // Success of the insertion is read from the count. If the list did not grow, the code
        // falls through to a private copy, as for bytes outside the contents.
        const uint16_t before = users.count;
        YLPtrArray_insert(&users, &f->code);
        if (users.count != before) {
            f->codeRegistered = 1;
            return true;
        }
    }
    auto* copy = static_cast<uint8_t*>(YLMemoryManager::alloc(vm->heap, r.length));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, r.bytes, r.length);
    f->code.data = copy;
    // Marks the copy as this function's own, which is what makes userFinalize free it.
    f->code.ownedCopy = copy;
    return true;
}

// Reports the scope chain and the home clip as reachable from the function. Another object
// reference added to the type would have to be reported here as well.
void userMark(HNObject* object)
{
    auto* f = static_cast<HNObjectUserFunction*>(object);
    if (f->scopePool != nullptr)
        HNVariablePool_mark(f->scopePool);
    HNObject_mark(f->homeClip);
}

// Breaks reference cycles: a function stored as a variable in the pool that is also its scope
// would otherwise keep itself alive. The pool is emptied, not released, so its other holders see
// it empty too; userFinalize drops the reference itself.
void userUnlink(HNObject* object)
{
    auto* f = static_cast<HNObjectUserFunction*>(object);
    if (f->scopePool != nullptr)
        HNVariablePool_removeAllVariables(f->scopePool);
    HNObject* home = f->homeClip;
    f->homeClip = nullptr;
    HNObject_unref(home);
}

const HNObjectOps kWrapperOps
    = {sizeof(WrapperFunction), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int32_t userExecute(HNObject* function, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* caller, int32_t construct);

// Duplicates a parameter array, since each function object frees its own in userFinalize. Two
// parameters take three slots: the count, then the two values. Null when memory runs out.
HNValue* copyParameters(const HNValue* parameters, YLVirtualMachine2* vm)
{
    const auto count = static_cast<uint16_t>(parameters[0]);
    auto* copy = static_cast<HNValue*>(
        YLMemoryManager::allocClear(vm->heap, (count + 1u) * sizeof(HNValue)));
    if (copy == nullptr)
        return nullptr;
    copy[0] = parameters[0];
    for (uint16_t i = 1; i <= count; ++i)
        HNValue_copy(&copy[i], parameters[i], vm);
    return copy;
}

// The root of the clip's level, or the clip itself when it has none, so a non-null clip never
// gives null.
HNProgram* levelRoot(HNProgram* p)
{
    HNProgram* root = hn_program_root(p);
    return root != nullptr ? root : p;
}

// Runs one activation of a script function. Arguments are popped from the caller's frame into
// locals, registers and the arguments array, then the body runs in a frame of its own. An early
// exit that returns count has popped nothing; after a run the result is 0, as all arguments were
// taken.
int32_t userExecute(HNObject* function, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* caller, int32_t)
{
    auto* f = static_cast<HNObjectUserFunction*>(function);
    YLVirtualMachine2* vm = f->machine;
    HNPlayer* player = vm->player;
    // The clip the body runs against is the home clip, else the caller's target, else the main
    // program.
    HNProgram* run = f->homeClip;
    if (run == nullptr && caller != nullptr)
        run = caller->target;
    if (run == nullptr && vm->core != nullptr && vm->core->mainContent != nullptr)
        run = vm->core->mainContent->mainProgram();
    if (run == nullptr && self == nullptr)
        return count;
    if (self == nullptr)
        self = run;
    // A clip that is no longer alive cannot be the this of a call; the body is skipped and the
    // arguments stay on the stack.
    if (HNObject_isProgram(self) && !hn_program_alive(self))
        return count;
    const uint16_t flags = f->functionFlags;
    HNObjectArray* arguments = nullptr;
    // Bit 0x8 suppresses the arguments variable and bit 0x4 asks for it in a register. The array
    // is left out when 0x8 stands without 0x4: flags 0x8 build none, 0x0C build it for the
    // register alone, 0 builds it for the variable.
    if (!((flags & 0x8) && !(flags & 0x4))) {
        arguments = HNObjectArray_new(count, vm);
        if (arguments != nullptr) {
            HNValue v = kHNValueUndefined;
            HNValue_setObject(&v, f);
            HNObject_setMember(arguments, "callee", v);
            HNValue_free(&v);
            if (caller != nullptr && caller->callee != nullptr)
                HNValue_setObject(&v, caller->callee);
            else
                v = kHNValueNull;
            HNObject_setMember(arguments, "caller", v);
            HNValue_free(&v);
        }
    }
    HNObject* super = nullptr;
    // The same pairing for super: 0x20 suppresses the variable, 0x10 asks for the register.
    if (!((flags & 0x20) && !(flags & 0x10))) {
        // Finds the prototype level the running method belongs to: the object its member was found
        // on, else one step above the caller's super object, else the prototype of this. In a
        // chain of classes this lets each super call climb one level further instead of starting
        // again at this.
        HNObject* base = nullptr;
        if (caller != nullptr && caller->memberHolder != nullptr)
            base = caller->memberHolder;
        else if (caller != nullptr && caller->superObject != nullptr)
            base = caller->superObject->protoLink;
        else if (self != nullptr)
            base = self->protoLink;
        if (base != nullptr && base->protoLink != nullptr && base->constructorLink != nullptr
            && HNObject_isFunction(base->constructorLink)) {
            // super must be callable as the parent constructor and also look up members from the
            // level above base. User and built-in constructors are therefore copied, so the copy's
            // protoLink can be redirected without touching the shared constructor.
            HNObject* c = base->constructorLink;
            if (c->ops == &HNObjectUserFunction_ops) {
                auto* uc = static_cast<HNObjectUserFunction*>(c);
                HNValue* params
                    = uc->parameters != nullptr ? copyParameters(uc->parameters, vm) : nullptr;
                // The new function takes over params, even on failure. The body comes from bodyOf
                // and not from uc->record, because the content that record points into may have
                // gone.
                super = HNObjectUserFunction_new(uc->functionFlags, params, bodyOf(uc),
                    uc->homeClip, uc->constantPool, uc->scopePool, vm);
            } else if (c->ops == &HNObjectBuiltInFunction_ops) {
                super = HNObject_newFunction(
                    &HNObjectBuiltInFunction_ops, c->nativeFunction, nullptr, vm);
                if (super != nullptr) {
                    // The copy constructs what the original constructs.
                    HNObject_ref(c->prototype);
                    HNObject_unref(super->prototype);
                    super->prototype = c->prototype;
                }
            } else {
                // A function of any other kind is used as it is with a reference added; the test
                // below leaves its protoLink alone.
                super = c;
                HNObject_ref(c);
            }
            if (super != nullptr && super != c) {
                HNObject_ref(base->protoLink);
                HNObject_unref(super->protoLink);
                super->protoLink = base->protoLink;
            }
        }
    }
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, vm)) {
        HNObject_unref(arguments);
        HNObject_unref(super);
        return count;
    }
    if (player->aborted) {
        HNActionStackFrame_finalize(&frame);
        HNObject_unref(arguments);
        HNObject_unref(super);
        return 0;
    }
    frame.thisObject = self;
    frame.superObject = super;
    frame.callee = f;
    const uint16_t parameterCount
        = f->parameters != nullptr ? static_cast<uint16_t>(f->parameters[0]) : 0;
    // Covers the longer of the two lists. With 3 arguments and 2 parameters the third value
    // reaches just the arguments array; with 1 argument and 2 parameters the second parameter
    // becomes undefined.
    const int32_t total = count > parameterCount ? count : parameterCount;
    for (int32_t i = 0; i < total; ++i) {
        HNValue v = i < count && caller != nullptr ? HNActionStackFrame_popValue(caller)
                                                   : kHNValueUndefined;
        if (i < parameterCount) {
            // A parameter given as a string names a local variable, one given as an integer is a
            // register number. The mask keeps that number within the 256 registers.
            const HNValue p = f->parameters[i + 1];
            if (HNValue_isString(p)) // out of memory stops the player
                (void)HNVariablePool_assignValue(frame.locals, YLString_text(HNValue_string(p)), v);
            else if (HNValue_isInteger(p))
                HNValue_copy(&frame.registers[HNValue_inlineInteger(p) & 0xFF], v, vm);
        }
        if (i < count && arguments != nullptr)
            (void)HNObjectArray_setValue(arguments, i, v); // out of memory stops the player
        HNValue_free(&v);
    }
    // Preloaded values fill registers from 1 upward in the fixed order this, arguments, super,
    // root, parent, global. An unrequested one takes no register: flags 0x41 put this in 1 and the
    // root in 2. A requested one that is null still takes its register, which is cleared. Running
    // after the parameters, a preload replaces a parameter given the same register.
    int reg = 1;
    auto preload = [&](HNObject* o) {
        if (reg < 256) {
            if (o != nullptr)
                HNValue_setObject(&frame.registers[reg], o);
            else
                HNValue_free(&frame.registers[reg]);
        }
        ++reg;
    };
    if (flags & 0x1)
        preload(self);
    if (flags & 0x4)
        preload(arguments);
    if (flags & 0x10)
        preload(super);
    if ((flags & 0x40) && run != nullptr)
        preload(levelRoot(run));
    if ((flags & 0x80) && run != nullptr)
        preload(hn_program_parent(run));
    if (flags & 0x100)
        preload(vm->global);
    // Out of memory stops the player, and with it the function.
    if (!(flags & 0x2))
        (void)HNVariablePool_assignObject(frame.locals, "this", self);
    if (arguments != nullptr && !(flags & 0x8))
        (void)HNVariablePool_assignObject(frame.locals, "arguments", arguments);
    if (super != nullptr && !(flags & 0x20))
        (void)HNVariablePool_assignObject(frame.locals, "super", super);
    HNObject_unref(arguments);
    // The frame keeps the super object for member lookups while the body runs.
    if (f->constantPool != nullptr) {
        HNConstantPool_ref(f->constantPool);
        frame.constantPool = f->constantPool;
    }
    if (f->scopePool != nullptr) {
        HNVariablePool_ref(f->scopePool);
        // Names not found among the locals are looked up in the scope the function was defined in.
        frame.locals->parent = f->scopePool;
    }
    // The body may overwrite the last reference to its own function, so one is held until it
    // returns.
    HNObject_ref(f);
    const HNActionRecord body = bodyOf(f);
    HNActionRecord_doAction(&body, run, &frame, result, player);
    HNObject_unref(f);
    // These two would hold the frame's pool in a cycle with the objects; super stays for the
    // functions made here, which keep the pool as their scope.
    HNVariablePool_removeVariable(frame.locals, "this", true);
    HNVariablePool_removeVariable(frame.locals, "arguments", true);
    // An exception left by the body moves to the caller's frame, replacing one already there. The
    // pointer is cleared here so that finalizing this frame does not release what the caller now
    // owns.
    if (frame.exception != nullptr && caller != nullptr) {
        HNObject_unref(caller->exception);
        caller->exception = frame.exception;
        frame.exception = nullptr;
    }
    HNActionStackFrame_finalize(&frame);
    // Released after the frame, which pointed at it without a reference of its own being taken
    // here.
    HNObject_unref(super);
    return 0;
}

const HNObjectOps kUserOps
    = {sizeof(HNObjectUserFunction), userFinalize, nullptr, nullptr, nullptr, userMark, userUnlink};

} // namespace

const HNObjectOps HNObjectBuiltInFunction_ops
    = {sizeof(HNObject), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// Code recognizes a user function by the address of this table, not its contents. Objects must be
// created with this one; kUserOps is a separate object with another address.
const HNObjectOps HNObjectUserFunction_ops = kUserOps;

// Makes a function together with its prototype object, which names the function as its
// constructor. instanceOps is the native type that construction gives to instances, null for none
// of its own. Links to the standard prototypes are left out while the machine's slots are still
// empty.
HNObject* HNObject_newFunction(const HNObjectOps* ops, HNNativeEntry entry,
    const HNObjectOps* instanceOps, YLVirtualMachine2* vm)
{
    HNObject* f = HNObject_create(ops, vm);
    if (f == nullptr)
        return nullptr;
    HNObject* proto = HNObject_create(nullptr, vm);
    if (proto == nullptr) {
        HNObject_unref(f);
        return nullptr;
    }
    HNObject_setConstructor(proto, f, false);
    if (HNObject* op = vm->prototypes[kHNProtoObject]; op != nullptr && op != proto) {
        HNObject_ref(op);
        proto->protoLink = op;
    }
    f->prototype = proto;
    if (HNObject* fp = vm->prototypes[kHNProtoFunction]; fp != nullptr) {
        HNObject_ref(fp);
        f->protoLink = fp;
        HNObject_setConstructor(f, fp->constructor, true);
    }
    f->nativeFunction = entry;
    f->instanceOps = instanceOps;
    return f;
}

HNObject* HNObjectIntrinsicsFuncWrapper_new(HNNativeMethod method, YLVirtualMachine2* vm)
{
    HNObject* f = HNObject_newFunction(&kWrapperOps, wrapperExecute, nullptr, vm);
    if (f != nullptr)
        static_cast<WrapperFunction*>(f)->method = method;
    return f;
}

void HNObject_addFunctionAsObject(HNObject* object, const char* name, HNNativeMethod method)
{
    HNVariable* v = HNVariablePool_newVariable(object->members, name);
    if (v == nullptr)
        return;
    v->flags = 3;
    if (HNObject* f = HNObjectIntrinsicsFuncWrapper_new(method, object->machine)) {
        // The creation reference moves into the variable, so no unref follows. If the function
        // cannot be made, the variable exists without it.
        v->value = HNValue_makePointer(f, kHNValueTagObject);
    }
}

// Takes over parameters in every outcome: freed here if the object cannot be made, otherwise by
// userFinalize. The caller must not free the array. The clip and both pools are shared by
// reference.
HNObject* HNObjectUserFunction_new(uint16_t flags, HNValue* parameters,
    const HNActionRecord& record, HNProgram* homeClip, HNConstantPool* pool, HNVariablePool* scope,
    YLVirtualMachine2* vm)
{
    HNObject* o = HNObject_newFunction(&HNObjectUserFunction_ops, userExecute, nullptr, vm);
    if (o == nullptr) {
        if (parameters != nullptr) {
            const auto count = static_cast<uint16_t>(parameters[0]);
            for (uint16_t i = 1; i <= count; ++i)
                HNValue_free(&parameters[i]);
            YLMemoryManager::free(parameters);
        }
        return nullptr;
    }
    auto* f = static_cast<HNObjectUserFunction*>(o);
    f->functionFlags = flags;
    f->parameters = parameters;
    f->record = HNActionRecord{record.bytes, record.length, nullptr};
    // The home clip is held: a function may outlive the clip that defined it, and finds the
    // clip gone (its node cleared) rather than freed.
    f->homeClip = homeClip;
    HNObject_ref(homeClip);
    f->constantPool = pool;
    HNConstantPool_ref(pool);
    f->scopePool = scope;
    HNVariablePool_ref(scope);
    if (!keepBody(f, vm)) {
        // The release runs userFinalize, which also frees the parameters and drops the references
        // taken above.
        HNObject_unref(f);
        return nullptr;
    }
    return f;
}

int32_t HNObjectObjectFunc_execute(HNObject* function, HNObject* self, int32_t count,
    HNValue* result, HNActionStackFrame* frame, int32_t construct);

// Calls a function of any kind and, for construction, makes the instance first. Returns the number
// of arguments left on the frame's stack, which is all of them when there is nothing to call.
int32_t HNObjectFunction_execute(HNObject* f, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* frame, int32_t construct)
{
    if (f == nullptr || f->nativeFunction == nullptr)
        return count;
    // This entry receives the construct flag with no instance made beforehand.
    if (f->nativeFunction == HNObjectObjectFunc_execute)
        return f->nativeFunction(f, self, count, result, frame, construct);
    YLVirtualMachine2* vm = f->machine;
    HNObject* instance = nullptr;
    if (construct) {
        // The nearest constructor up the prototype chain with a native type decides the layout. A
        // script class extending Point has no type of its own, so its instances get Point's and
        // the native methods accept them. The guard ends the walk on a chain that loops.
        const HNObjectOps* ops = nullptr;
        int guard = 0;
        for (HNObject* p = f->prototype; p != nullptr && ops == nullptr && guard < 256;
             p = p->protoLink, ++guard)
            if (p->constructor != nullptr)
                ops = p->constructor->instanceOps;
        instance = HNObject_newInstance(ops, f->prototype, vm);
        if (instance == nullptr)
            return count;
        HNObject_ref(f);
        instance->constructorLink = f;
        self = instance;
    }
    // Callees may write a result without testing the pointer, so a caller that wants none gets a
    // scratch value, freed at the end.
    HNValue scratch = kHNValueUndefined;
    if (result == nullptr)
        result = &scratch;
    int32_t left = 0;
    HNObject* super = frame != nullptr ? frame->superObject : nullptr;
    if (super == nullptr) {
        left = f->nativeFunction(f, self, count, result, frame, construct);
    } else if (f == super) {
        // Calling the frame's super object is a parent constructor call: construct is passed as 1
        // so native constructors initialize the existing this, and no second instance is made.
        left = f->nativeFunction(f, self, count, result, frame, 1);
    } else {
        // Hidden during an ordinary call, because userExecute would otherwise take the caller's
        // super object as the starting level for a method unrelated to it.
        frame->superObject = nullptr;
        left = f->nativeFunction(f, self, count, result, frame, construct);
        frame->superObject = super;
    }
    if (instance != nullptr) {
        if (vm->version <= 6)
            HNObject_setConstructor(instance, f, true);
        // The instance replaces whatever the constructor returned.
        HNValue_setObject(result, instance);
        HNObject_unref(instance);
    }
    HNValue_free(&scratch);
    return left;
}
