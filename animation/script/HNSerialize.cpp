// Serialised script objects: the "HNS" form in which shared-object data and the private chunk
// of saved bitmaps keep a graph of script objects. Objects reached twice (cycles too) are
// written once and named by index afterwards. The writer measures or writes; the lenient
// reader takes what a truncated buffer still holds, and the strict check tells whether stored
// bytes are one whole, well-formed object before anything is built from them.
#include <cstring>

#include "HNPlayer.h"
#include "HNScript.h"
#include "zjx/base/byte_order.h"

namespace {

// One marker byte precedes each value and decides how many bytes follow. Undefined and null stand
// alone, a boolean has one more byte, the number forms have eight, and a string runs to its NUL.
// Saving uses the integer and number forms; the double form is accepted on reading but not written
// here.
constexpr uint8_t kMarkerUndefined = 0;
constexpr uint8_t kMarkerNull = 1;
constexpr uint8_t kMarkerString = 2;
constexpr uint8_t kMarkerNumber = 3;
constexpr uint8_t kMarkerBoolean = 4;
constexpr uint8_t kMarkerObject = 5;
constexpr uint8_t kMarkerInteger = 7;
constexpr uint8_t kMarkerDouble = 0xFE;
// Takes the place of a record's first byte, which is 0 when the object itself follows. The next
// two bytes are the 1-based index of an object met earlier.
constexpr uint8_t kRecordBackReference = 0xFF;
constexpr uint8_t kClassObject = 0;
constexpr uint8_t kClassArray = 1;
constexpr uint8_t kClassDate = 4;
constexpr uint8_t kClassXML = 11;
// The letters HNS, a byte that must be 1, and the object count in four little-endian bytes.
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kDateBytes = 12;
// Back references are 16-bit: no more objects than they can name are written.
constexpr uint32_t kMaxObjects = 0xFFFF;

// One state serves both directions. Saving moves pos and numbers objects through objectCount;
// loading moves cursor towards end and claims table entries through loadedCount. Either way
// finalize has to run afterwards, since the table stands for marks or references that must be
// given back.
struct Serializer {
    YLVirtualMachine2* vm;
    // Saving: the output (null while measuring), its capacity and the bytes counted so far.
    uint8_t* out;
    uint32_t capacity;
    uint32_t pos;
    // Loading: the input window.
    const uint8_t* cursor;
    const uint8_t* end;
    bool overrun; // a read went past the end
    // Saving: the next index to hand out, starting at 1. Loading: the header's count, an upper
    // limit on the records that may be claimed.
    uint32_t objectCount;
    // Counts claimed records even when their object could not be made, so that later indices still
    // match the writer's.
    uint32_t loadedCount;
    // Entry i belongs to the object with index i + 1.
    HNObject** objectTable;
    uint32_t tableCapacity;
    // Tells finalize what a table entry stands for: a held reference when set, a mark on the
    // object when clear.
    bool loading;
    uint32_t depth;
};

// ---- saving

void put(Serializer* s, const void* bytes, uint32_t n)
{
    // pos advances even when nothing is copied. Measuring and writing therefore count alike, and a
    // buffer that is too small still ends with the full size for the capacity test in
    // HNObject_serializeSave.
    if (s->out != nullptr && s->pos + n <= s->capacity)
        std::memcpy(s->out + s->pos, bytes, n);
    s->pos += n;
}
void put8(Serializer* s, uint8_t v) { put(s, &v, 1); }
void put16(Serializer* s, uint16_t v)
{
    uint8_t b[2];
    zjx::store_le16(b, v);
    put(s, b, 2);
}
// Eight bytes, the fraction before the integer part; loadValue relies on this order.
void putFixed(Serializer* s, const YLFixed2& n)
{
    uint8_t b[8];
    zjx::store_le32(b, n.fraction);
    zjx::store_le32(b + 4, static_cast<uint32_t>(n.integer));
    put(s, b, 8);
}
// Text up to its first NUL, then the NUL: a reader stops there.
void putText(Serializer* s, const char* text)
{
    put(s, text, static_cast<uint32_t>(std::strlen(text)) + 1);
}
// Fills in a count that was reserved earlier as zero. pos does not move, so the bytes written
// since then stay counted.
void patch16(Serializer* s, uint32_t at, uint16_t v)
{
    if (s->out != nullptr && at + 2 <= s->capacity)
        zjx::store_le16(s->out + at, v);
}

// Gives the object its index and lists it for finalize. This has to happen before its contents are
// written: a member leading back to the object then finds the mark and becomes a back reference
// instead of recursing without end. On false, when indices or memory run out, the object is
// neither marked nor counted.
bool remember(Serializer* s, HNObject* o)
{
    const uint32_t index = s->objectCount;
    if (index > kMaxObjects)
        return false;
    // Index 17 needs entry 16, so a table of 16 grows to 32. The new entries start out null, which
    // finalize skips.
    if (index - 1 >= s->tableCapacity) {
        const uint32_t grown = s->tableCapacity + 16;
        auto* table = static_cast<HNObject**>(
            YLMemoryManager::allocClear(s->vm->heap, grown * sizeof(HNObject*)));
        if (table == nullptr)
            return false;
        if (s->objectTable != nullptr) {
            std::memcpy(table, s->objectTable, s->tableCapacity * sizeof(HNObject*));
            YLMemoryManager::free(s->objectTable);
        }
        s->objectTable = table;
        s->tableCapacity = grown;
    }
    s->objectTable[index - 1] = o;
    o->mark = index;
    ++s->objectCount;
    return true;
}

uint32_t saveValue(Serializer* s, HNValue v);

// Returns the bytes counted, where 0 means that nothing was put out and the caller must replace
// its object marker. A record is a zero byte, the class byte, the data of that class, a member
// count and then the members as name and value.
uint32_t saveObject(Serializer* s, HNObject* o)
{
    if (o == nullptr || o->nativeFunction != nullptr)
        return 0;
    // The mark is also set on objects still being written further up the recursion, which is how a
    // cycle closes.
    if (o->mark != 0) {
        put8(s, kRecordBackReference);
        put16(s, static_cast<uint16_t>(o->mark));
        return 3;
    }
    // A graph nested deeper than a reader follows is cut there.
    if (s->depth >= kHNSerialMaxDepth || !remember(s, o))
        return 0;
    ++s->depth;
    const uint32_t start = s->pos;
    int32_t fields[8];
    const bool isDate = HNObjectDate_fields(o, fields);
    const bool isArray = o->ops == &HNObjectArray_ops;
    const bool isXML = HNObjectXML_is(o);
    put8(s, 0);
    put8(s, isDate ? kClassDate : isArray ? kClassArray : isXML ? kClassXML : kClassObject);
    if (isDate) {
        uint8_t b[kDateBytes] = {};
        // fields[0] goes to bytes 0 and 1, fields[1] to fields[6] to bytes 2 to 7, and fields[7]
        // to bytes 8 and 9. The last two bytes stay zero, and loadObject steps over them.
        zjx::store_le16(b, static_cast<uint16_t>(fields[0]));
        for (int i = 1; i < 7; ++i)
            b[i + 1] = static_cast<uint8_t>(fields[i]);
        zjx::store_le16(b + 8, static_cast<uint16_t>(fields[7]));
        put(s, b, kDateBytes);
    } else if (isArray) {
        auto* a = static_cast<HNObjectArray*>(o);
        // The stored length has 16 bits, so 70000 elements are cut to 65535 and a negative length
        // becomes 0. The loop uses the same cut length, because the reader takes exactly as many
        // elements as the length announces.
        const int32_t n = a->length < 0 ? 0 : a->length > 0xFFFF ? 0xFFFF : a->length;
        put16(s, static_cast<uint16_t>(n));
        for (int32_t i = 0; i < n; ++i)
            saveValue(s, a->values[i]);
    } else if (isXML) {
        // The document's text form, as much of it as a 16-bit length names.
        HNValue self = kHNValueUndefined;
        HNValue_setObject(&self, o);
        YLString* text = HNValue_getString(self, o->machine);
        HNValue_free(&self);
        const uint32_t n = text == nullptr   ? 0
            : YLString_length(text) > 0xFFFF ? 0xFFFF
                                             : YLString_length(text);
        put16(s, static_cast<uint16_t>(n));
        if (n > 0)
            put(s, reinterpret_cast<const uint8_t*>(YLString_text(text)), n);
        if (text != nullptr)
            YLString_unref(text);
    }
    // Native values and functions are left out below, so the member count is known only after the
    // walk. Zero holds its place until patch16.
    const uint32_t countAt = s->pos;
    put16(s, 0);
    uint32_t written = 0;
    HNVariablePool_materialize(o->members);
    for (HNVariable* v = o->members != nullptr ? o->members->first : nullptr;
         v != nullptr && written < 0xFFFF; v = v->next) {
        if (HNValue_isNative(v->value)
            || (HNValue_isObject(v->value) && HNObject_isFunction(HNValue_object(v->value))))
            continue;
        putText(s, v->name != nullptr ? YLString_text(v->name) : "");
        saveValue(s, v->value);
        ++written;
    }
    patch16(s, countAt, static_cast<uint16_t>(written));
    --s->depth;
    return s->pos - start;
}

// Returns the bytes counted, at least 1: a value without a stored form still goes out as
// undefined, so the array elements after it keep their positions.
uint32_t saveValue(Serializer* s, HNValue v)
{
    const uint32_t start = s->pos;
    if (HNValue_isInteger(v)) {
        put8(s, kMarkerInteger);
        putFixed(s, YLFixed2_fromInt(HNValue_inlineInteger(v)));
    } else if (v == kHNValueNull) {
        put8(s, kMarkerNull);
    } else if (v == kHNValueTrue || v == kHNValueFalse) {
        put8(s, kMarkerBoolean);
        put8(s, v == kHNValueTrue ? 1 : 0);
    } else if (HNValue_isObject(v)) {
        const uint32_t markerAt = s->pos;
        put8(s, kMarkerObject);
        if (saveObject(s, HNValue_object(v)) == 0) {
            // Not written: the marker turns into undefined.
            s->pos = markerAt;
            put8(s, kMarkerUndefined);
        }
    } else if (HNValue_isBoxed(v)) {
        put8(s, kMarkerNumber);
        putFixed(s, *static_cast<const YLFixed2*>(HNValue_pointer(v)));
    } else if (HNValue_isString(v)) {
        put8(s, kMarkerString);
        putText(s, YLString_text(HNValue_string(v)));
    } else {
        put8(s, kMarkerUndefined);
    }
    return s->pos - start;
}

// A mark left on an object would make the next save write a back reference to something its own
// buffer does not hold, so this runs after a save that yields nothing as well. While loading, a
// null entry is a claimed record that gave no object.
void finalize(Serializer* s)
{
    if (s->objectTable != nullptr) {
        for (uint32_t i = 0; i < s->tableCapacity; ++i) {
            HNObject* o = s->objectTable[i];
            if (o == nullptr)
                continue;
            if (s->loading)
                HNObject_unref(o);
            else
                o->mark = 0;
        }
        YLMemoryManager::free(s->objectTable);
    }
    s->objectTable = nullptr;
    s->tableCapacity = 0;
}

// ---- loading

size_t left(const Serializer* s) { return static_cast<size_t>(s->end - s->cursor); }

bool take8(Serializer* s, uint8_t* v)
{
    if (left(s) < 1) {
        s->overrun = true;
        return false;
    }
    *v = *s->cursor++;
    return true;
}
// A single leftover byte is used up on failure, so that it is not taken for the marker of another
// value.
bool take16(Serializer* s, uint16_t* v)
{
    if (left(s) < 2) {
        s->overrun = true;
        s->cursor = s->end;
        return false;
    }
    *v = zjx::load_le16(s->cursor);
    s->cursor += 2;
    return true;
}
// A NUL-ended text inside the input; null (and the input used up) when it has no end.
const char* takeText(Serializer* s)
{
    const void* nul = std::memchr(s->cursor, 0, left(s));
    if (nul == nullptr) {
        s->overrun = true;
        s->cursor = s->end;
        return nullptr;
    }
    // Points into the input rather than at a copy, so it lasts only as long as the caller's bytes.
    const char* text = reinterpret_cast<const char*>(s->cursor);
    s->cursor = static_cast<const uint8_t*>(nul) + 1;
    return text;
}

// Claims the next table entry; the table holds a reference while loading, so that an object
// a setter dropped stays valid for the back references that name it.
bool claim(Serializer* s)
{
    // The header's count limits the table: when it declares 3, a fourth record is refused.
    if (s->loadedCount >= s->objectCount)
        return false;
    if (s->loadedCount >= s->tableCapacity) {
        const uint32_t grown = s->tableCapacity + 16;
        auto* table = static_cast<HNObject**>(
            YLMemoryManager::allocClear(s->vm->heap, grown * sizeof(HNObject*)));
        if (table == nullptr)
            return false;
        if (s->objectTable != nullptr) {
            std::memcpy(table, s->objectTable, s->tableCapacity * sizeof(HNObject*));
            YLMemoryManager::free(s->objectTable);
        }
        s->objectTable = table;
        s->tableCapacity = grown;
    }
    ++s->loadedCount;
    return true;
}

void loadValue(Serializer* s, HNValue* out);

// Reads one record, whose marker loadValue has already consumed. A non-null result carries a
// reference that the caller must release. Records are claimed before their contents are read, so
// they are numbered in the same order as remember numbered them.
HNObject* loadObject(Serializer* s)
{
    YLVirtualMachine2* vm = s->vm;
    if (left(s) == 0)
        return nullptr;
    const uint8_t kind = s->cursor[0];
    if (kind == kRecordBackReference) {
        if (left(s) < 3) {
            s->cursor = s->end;
            return nullptr;
        }
        const uint16_t index = zjx::load_le16(s->cursor + 1);
        s->cursor += 3;
        // Valid indices run from 1 to loadedCount: with two records claimed, 0 and 3 are refused,
        // and their three bytes are consumed all the same.
        if (index == 0 || index - 1u >= s->loadedCount)
            return nullptr;
        HNObject* o = s->objectTable[index - 1];
        HNObject_ref(o);
        return o;
    }
    if (kind == 1) {
        ++s->cursor;
        return nullptr;
    }
    if (left(s) < 2 || !claim(s))
        return nullptr;
    const uint32_t entry = s->loadedCount - 1;
    const uint8_t type = s->cursor[1];
    s->cursor += 2;
    // Using up the input also stops the element and member loops of the enclosing objects.
    if (s->depth >= kHNSerialMaxDepth) {
        // Deeper than any writer goes: the rest is not read.
        s->cursor = s->end;
        return nullptr;
    }
    HNObject* o = nullptr;
    ++s->depth;
    if (type == kClassDate) {
        if (left(s) < kDateBytes) {
            --s->depth;
            return nullptr;
        }
        const uint8_t* b = s->cursor;
        const int32_t fields[8]
            = {zjx::load_le16(b), b[2], b[3], b[4], b[5], b[6], b[7], zjx::load_le16(b + 8)};
        s->cursor += kDateBytes;
        o = HNObjectDate_newValid(vm, fields);
    } else if (type == kClassXML) {
        // The document is parsed again from its text.
        uint16_t n = 0;
        if (!take16(s, &n) || left(s) < n) {
            s->cursor = s->end;
            --s->depth;
            return nullptr;
        }
        YLString* text = YLString_newN(s->cursor, n, vm->heap);
        s->cursor += n;
        o = HNObjectXML_new(text, vm->player);
        if (text != nullptr)
            YLString_unref(text);
    } else if (type == kClassArray) {
        uint16_t n = 0;
        if (!take16(s, &n)) {
            --s->depth;
            return nullptr;
        }
        // Every element takes at least one byte: a length beyond what is left cannot be
        // filled, and is not allocated.
        const int32_t length = static_cast<int32_t>(n <= left(s) ? n : left(s));
        // A declared length of 1000 with 40 bytes left makes an array of 40.
        HNObjectArray* a = HNObjectArray_new(length, vm);
        if (a != nullptr) {
            // Listed before its elements, so that an element naming the array finds it.
            HNObject_ref(a);
            s->objectTable[entry] = a;
            // Each element is read whole, and kept only where the array has room: an array
            // the heap could not size has none, and an element's own load may have changed it.
            for (int32_t i = 0; i < length && left(s) > 0; ++i) {
                HNValue v = kHNValueUndefined;
                loadValue(s, &v);
                if (i < a->length) {
                    HNValue_free(&a->values[i]);
                    a->values[i] = v;
                } else {
                    HNValue_free(&v);
                }
            }
        }
        o = a;
    } else {
        o = HNObjectObject_new(vm);
    }
    if (o == nullptr) {
        --s->depth;
        return nullptr;
    }
    // Arrays were listed above; the other classes are listed here, before their members are read,
    // so that a member may name its own object. The table's reference is separate from the one
    // returned.
    if (s->objectTable[entry] == nullptr) {
        HNObject_ref(o);
        s->objectTable[entry] = o;
    }
    uint16_t members = 0;
    // An object cut off before its member count is kept, without members.
    if (left(s) >= 2 && take16(s, &members)) {
        for (uint32_t i = 0; i < members && left(s) > 0; ++i) {
            const char* name = takeText(s);
            if (name == nullptr)
                break;
            HNValue v = kHNValueUndefined;
            loadValue(s, &v);
            HNObject_setMember(o, name, v);
            HNValue_free(&v);
        }
    }
    --s->depth;
    return o;
}

// out must hold undefined on entry: an early return or an unknown marker leaves it untouched.
void loadValue(Serializer* s, HNValue* out)
{
    // Only this value's own data going past the end makes it undefined: an object keeps what
    // it read before its members ran out.
    s->overrun = false;
    uint8_t marker = 0;
    if (!take8(s, &marker) || left(s) == 0)
        return;
    YLVirtualMachine2* vm = s->vm;
    switch (marker) {
    case kMarkerNull:
        HNValue_setNull(out);
        break;
    case kMarkerString:
        if (const char* text = takeText(s))
            HNValue_setCString(out, text, vm->heap);
        break;
    case kMarkerNumber:
    case kMarkerInteger:
    case kMarkerDouble:
        if (left(s) < 8) {
            s->overrun = true;
            s->cursor = s->end;
        } else {
            YLFixed2 n{
                zjx::load_le32(s->cursor), static_cast<int32_t>(zjx::load_le32(s->cursor + 4))};
            // The same eight bytes are read a second time as a double, which then replaces the
            // fixed-point reading, so the cursor moves on only after both.
            if (marker == kMarkerDouble) {
                double d = 0;
                std::memcpy(&d, s->cursor, 8);
                YLFixed2_setDouble(&n, d);
            }
            s->cursor += 8;
            HNValue_setNumber(out, n, vm);
        }
        break;
    case kMarkerBoolean: {
        uint8_t b = 0;
        if (take8(s, &b))
            HNValue_setBoolean(out, b != 0);
        break;
    }
    case kMarkerObject:
        // The value holds its own reference, so the one returned by loadObject is given up.
        if (HNObject* o = loadObject(s)) {
            HNValue_setObject(out, o);
            HNObject_unref(o);
        } else {
            HNValue_free(out);
        }
        s->overrun = false;
        break;
    case kMarkerUndefined:
        HNValue_free(out);
        break;
    default:
        break;
    }
    if (s->overrun)
        HNValue_free(out);
}

// ---- the strict check

struct Checker {
    const uint8_t* cursor;
    const uint8_t* end;
    // Records opened so far, and so the highest index a back reference may name at this point.
    uint32_t records;
    uint32_t depth;
    size_t left() const { return static_cast<size_t>(end - cursor); }
    bool skip(size_t n)
    {
        if (left() < n)
            return false;
        cursor += n;
        return true;
    }
    bool u16(uint16_t* v)
    {
        if (left() < 2)
            return false;
        *v = zjx::load_le16(cursor);
        cursor += 2;
        return true;
    }
    bool text()
    {
        const void* nul = std::memchr(cursor, 0, left());
        if (nul == nullptr)
            return false;
        cursor = static_cast<const uint8_t*>(nul) + 1;
        return true;
    }
    // Walks one value without building anything. Unlike loadValue, it fails on an unknown marker.
    bool value()
    {
        if (left() < 1)
            return false;
        switch (*cursor++) {
        case kMarkerUndefined:
        case kMarkerNull:
            return true;
        case kMarkerString:
            return text();
        case kMarkerNumber:
        case kMarkerInteger:
        case kMarkerDouble:
            return skip(8);
        case kMarkerBoolean:
            return skip(1);
        case kMarkerObject:
            return object();
        default:
            return false;
        }
    }
    bool object()
    {
        if (left() < 1)
            return false;
        if (*cursor == kRecordBackReference) {
            uint16_t index = 0;
            ++cursor;
            return u16(&index) && index >= 1 && index <= records;
        }
        if (left() < 2 || cursor[0] != 0 || depth >= kHNSerialMaxDepth)
            return false;
        const uint8_t type = cursor[1];
        cursor += 2;
        // Counted before the contents, so a member may name the object it sits in: inside the
        // first record index 1 is accepted and 2 is not.
        ++records;
        // The failing returns below leave depth raised. That does no harm, because one failure
        // ends the whole check.
        ++depth;
        uint16_t n = 0;
        switch (type) {
        case kClassObject:
            break;
        case kClassDate:
            if (!skip(kDateBytes))
                return false;
            break;
        case kClassXML:
            if (!u16(&n) || !skip(n))
                return false;
            break;
        case kClassArray:
            if (!u16(&n))
                return false;
            // An element takes at least its marker byte, so a count larger than the input can fill
            // fails as soon as the bytes run out.
            for (uint32_t i = 0; i < n; ++i)
                if (!value())
                    return false;
            break;
        default:
            return false;
        }
        if (!u16(&n))
            return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!text() || !value())
                return false;
        --depth;
        return true;
    }
};

} // namespace

// Call it with a null out to measure, then with a buffer of at least the returned size. 0 means
// nothing to save or too little room, and in the second case part of the buffer may already be
// written. The marks of the objects must be 0 on entry.
uint32_t HNObject_serializeSave(HNObject* object, uint8_t* out, uint32_t capacity)
{
    if (object == nullptr)
        return 0;
    Serializer s{};
    s.vm = object->machine;
    s.out = out;
    s.capacity = capacity;
    s.pos = kHeaderSize;
    // Indices start at 1 because a mark of 0 means not yet visited.
    s.objectCount = 1;
    HNValue root = kHNValueUndefined;
    HNValue_setObject(&root, object);
    const uint32_t size = saveValue(&s, root);
    HNValue_free(&root);
    finalize(&s);
    // A plain object without members takes 5 bytes: the marker, two record bytes and a 16-bit
    // count of 0. It is reported as nothing to save, whereas an empty array takes 7 and is kept.
    if (size <= 5)
        return 0;
    const uint32_t total = size + kHeaderSize;
    if (out != nullptr) {
        if (total > capacity)
            return 0;
        // The header goes in last, since the object count is known only after the walk. The stored
        // number is one more than the records written.
        std::memcpy(out, "HNS", 3);
        out[3] = 1;
        zjx::store_le32(out + 4, s.objectCount);
    }
    return total;
}

// Returns a reference that the caller must release, or null when the header is refused or the root
// is not an object.
HNObject* HNObject_serializeLoad(HNPlayer* player, const uint8_t* bytes, uint32_t length)
{
    if (player == nullptr || bytes == nullptr || length < kHeaderSize
        || std::memcmp(bytes, "HNS", 3) != 0 || bytes[3] != 1)
        return nullptr;
    const uint32_t declared = zjx::load_le32(bytes + 4);
    if (static_cast<int32_t>(declared) < 0)
        return nullptr;
    Serializer s{};
    s.vm = &player->vm;
    s.loading = true;
    s.cursor = bytes + kHeaderSize;
    s.end = bytes + length;
    s.objectCount = declared;
    HNValue root = kHNValueUndefined;
    loadValue(&s, &root);
    finalize(&s);
    HNObject* result = nullptr;
    if (HNValue_isObject(root)) {
        result = HNValue_object(root);
        // Taken before root lets go, as root's reference may by now be the last one.
        HNObject_ref(result);
    }
    HNValue_free(&root);
    return result;
}

bool HNObject_serializeCheck(const uint8_t* bytes, uint32_t length)
{
    if (bytes == nullptr || length < kHeaderSize || std::memcmp(bytes, "HNS", 3) != 0
        || bytes[3] != 1)
        return false;
    Checker c{bytes + kHeaderSize, bytes + length, 0, 0};
    if (c.left() < 2 || c.cursor[0] != kMarkerObject || c.cursor[1] != 0)
        return false;
    // The smallest buffer that passes has 13 bytes: the header with a count of 2, then 5, 0, 0, 0,
    // 0 for a plain object without members. One byte more after it fails the check.
    return c.value() && c.left() == 0 && zjx::load_le32(bytes + 4) == c.records + 1;
}
