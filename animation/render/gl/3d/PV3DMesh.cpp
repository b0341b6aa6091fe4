// The script 3D library's display objects and materials mirrored into native records: faces
// into triangle arrays, the transform into a model matrix, materials into colours and flags,
// and the deformation sheet some display objects drive.
#include "PV3DMesh.h"

#include <cstring>

#include "Deform2D.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "PV3DRenderData.h"
#include "YLMemoryManager.h"

namespace {

YLVirtualMachine2* vmOf(HNObject* o) { return o->machine; }
YLMemoryManager* heapOf(HNObject* o) { return o->machine->heap; }

// A member read with the object as this (getters run); the caller frees the value.
HNValue member(HNObject* o, const char* name)
{
    // The lookup's result is dropped, so v is preset: a lookup that stores nothing still hands the
    // caller undefined.
    HNValue v = kHNValueUndefined;
    HNObject* holder = nullptr;
    (void)HNObject_getMemberWithThis(o, o, name, &v, &holder);
    return v;
}

// Reading the member can run a script getter, so a caller holding a native record across this call
// must look the record up again before relying on it. The same goes for the two readers below.
float floatOf(HNObject* o, const char* name)
{
    HNValue v = member(o, name);
    const float f = HNValue_getFloat(v, vmOf(o));
    HNValue_free(&v);
    return f;
}

int32_t integerOf(HNObject* o, const char* name)
{
    HNValue v = member(o, name);
    const int32_t n = HNValue_getInteger(v, vmOf(o));
    HNValue_free(&v);
    return n;
}

uint8_t booleanOf(HNObject* o, const char* name, uint8_t whenUndefined)
{
    HNValue v = member(o, name);
    // Only undefined takes the default; any other value, such as 0, goes through the conversion.
    // The return then narrows the answer to 0 or 1.
    const uint8_t b = v == kHNValueUndefined ? whenUndefined : HNValue_getBoolean(v, vmOf(o));
    HNValue_free(&v);
    return b != 0 ? 1 : 0;
}

// The array is recognised by the address of its ops table, which is what makes the cast valid. The
// result is borrowed from v and must not be used after v is freed.
HNObjectArray* arrayOf(HNValue v)
{
    if (!HNValue_isObject(v) || HNValue_object(v)->ops != &HNObjectArray_ops)
        return nullptr;
    return static_cast<HNObjectArray*>(HNValue_object(v));
}

// Only the upper bound is tested, so i must not be negative. The object is borrowed from the
// array.
HNObject* objectAt(const HNObjectArray* a, int32_t i)
{
    return i < a->length && HNValue_isObject(a->values[i]) ? HNValue_object(a->values[i]) : nullptr;
}

// Element i as a new reference (the caller releases it), or null when it is not an object.
HNObject* takeAt(const HNObjectArray* a, int32_t i)
{
    HNObject* o = objectAt(a, i);
    // A getter run on the element may change the array and drop its reference, so the caller needs
    // one of its own.
    if (o != nullptr)
        HNObject_ref(o);
    return o;
}

// The face arrays being read.
struct Faces {
    // Nine floats a face: three corners of x, y, z.
    float* vertices;
    // Six floats a face: u, v for each corner.
    float* textureCoords;
    // Twelve bytes a face: red, green, blue, alpha for each corner.
    uint8_t* colours;
    uint8_t* secondColours;
    void release()
    {
        for (void* p : {static_cast<void*>(vertices), static_cast<void*>(textureCoords),
                 static_cast<void*>(colours), static_cast<void*>(secondColours)})
            if (p != nullptr)
                YLMemoryManager::free(p);
        // Cleared so that a second call finds nothing to free.
        vertices = textureCoords = nullptr;
        colours = secondColours = nullptr;
    }
};

// The hook of the object, made cleared when it has none.
HNObjectHook* ensureHook(HNObject* o)
{
    // A failed allocation leaves the hook null, which callers have to test.
    if (o->hook == nullptr)
        o->hook = static_cast<HNObjectHook*>(
            YLMemoryManager::allocClear(heapOf(o), sizeof(HNObjectHook)));
    return o->hook;
}

// "x", "y", "z" of an object into three floats.
void readXYZ(HNObject* o, float* out)
{
    out[0] = floatOf(o, "x");
    out[1] = floatOf(o, "y");
    out[2] = floatOf(o, "z");
}

void freeArray(void** p)
{
    if (*p != nullptr)
        YLMemoryManager::free(*p);
    *p = nullptr;
}

void freeFaces(PV3DMeshObject* mesh)
{
    freeArray(reinterpret_cast<void**>(&mesh->vertices));
    freeArray(reinterpret_cast<void**>(&mesh->textureCoords));
    freeArray(reinterpret_cast<void**>(&mesh->colours));
    freeArray(reinterpret_cast<void**>(&mesh->secondColours));
    // The count goes with the arrays; left above zero, it would send loops over the faces into
    // null pointers.
    mesh->faceCount = 0;
}

// The bitmap element of a BitmapData member, with the BitmapData held in *held (one
// reference, the one held before released); null (nothing held) otherwise.
YLElementBitmap* bitmapOf(HNObject* o, const char* name, HNObject** held)
{
    HNValue v = member(o, name);
    YLElementBitmap* b = nullptr;
    HNObject* object = nullptr;
    if (HNValue_isObject(v) && HNObjectBitmapData_is(HNValue_object(v))) {
        b = HNObjectBitmapData_getBitmap(HNValue_object(v));
        if (b != nullptr) {
            object = HNValue_object(v);
            // The reference is taken before v is freed, because a getter may have returned an
            // object that nothing else holds.
            HNObject_ref(object);
        }
    }
    HNValue_free(&v);
    // The new object is in the slot before the old one is let go. When the member still names the
    // same object, its count rises before it falls and cannot touch zero in between.
    HNObject* old = *held;
    *held = object;
    if (old != nullptr)
        HNObject_unref(old);
    return b;
}

void release(HNObject** held)
{
    // The slot is emptied before the unref, so whatever the last unref sets off finds nothing
    // there.
    HNObject* old = *held;
    *held = nullptr;
    if (old != nullptr)
        HNObject_unref(old);
}

// Element i of an Array of objects gives "x", "y", "z" into slot i of `out` (count slots);
// false when the value is not an Array.
bool readPoints(HNValue v, float* out, int32_t count)
{
    const HNObjectArray* a = arrayOf(v);
    if (a == nullptr)
        return false;
    // The length is read again on each pass, since the getters run by readXYZ may shorten the
    // array. Elements that are not objects leave their slot as it was; element 4 fills out[12] to
    // out[14].
    for (int32_t i = 0; i < a->length && i < count; ++i)
        if (HNObject* p = takeAt(a, i)) {
            readXYZ(p, out + 3 * i);
            HNObject_unref(p);
        }
    return true;
}

void rotationX(YLMatrix4* r, float degrees)
{
    // Matrices are stored by columns, with the translation in m[12] to m[14]. At 90 degrees c is 0
    // and s is 1, so the y axis turns onto +z.
    float s, c;
    YLMatrix4_sinCos(YLMatrix4_radians(degrees), &s, &c);
    r->identity();
    r->m[5] = c;
    r->m[6] = s;
    r->m[9] = -s;
    r->m[10] = c;
}

void rotationY(YLMatrix4* r, float degrees)
{
    // At 90 degrees the x axis turns onto -z.
    float s, c;
    YLMatrix4_sinCos(YLMatrix4_radians(degrees), &s, &c);
    r->identity();
    r->m[0] = c;
    r->m[2] = -s;
    r->m[8] = s;
    r->m[10] = c;
}

} // namespace

PV3DMeshObject* PV3DMeshObject_of(HNObject* o)
{
    // The finalizer's address serves as the type tag for the private data. The finalizer clears
    // privateData but leaves the tag, so null can also come back for an object that passes this
    // test.
    if (o == nullptr || o->hook == nullptr || o->hook->nativeFinalizer != DisplayObject3D_finalize)
        return nullptr;
    return static_cast<PV3DMeshObject*>(o->hook->privateData);
}

PV3DMaterialObject* PV3DMaterialObject_of(HNObject* o)
{
    // The tag here is the material finalizer, which keeps a display object's record from being
    // cast to a material.
    if (o == nullptr || o->hook == nullptr || o->hook->nativeFinalizer != MaterialObject3D_finalize)
        return nullptr;
    return static_cast<PV3DMaterialObject*>(o->hook->privateData);
}

// Replaces the record's triangles with those of "faces". Without an Array, or with an empty one,
// the object keeps what it had. Past that check the old triangles, deformer and second bitmap go
// first, so a failed array allocation leaves a record with faceCount 0.
void DisplayObject3D_readHNObjectMesh(HNObject* o)
{
    if (o == nullptr)
        return;
    HNValue facesValue = member(o, "faces");
    // Borrowed from facesValue, which is therefore freed on every way out and not earlier.
    const HNObjectArray* faces = arrayOf(facesValue);
    if (faces == nullptr || faces->length < 1) {
        HNValue_free(&facesValue);
        return;
    }
    PV3DMeshObject* mesh = PV3DMeshObject_of(o);
    HNObjectHook* hook = mesh == nullptr ? ensureHook(o) : o->hook;
    // An object whose hook carries another kind of private data is not a display object.
    if (hook == nullptr || (mesh == nullptr && hook->privateData != nullptr)) {
        HNValue_free(&facesValue);
        return;
    }
    if (mesh == nullptr) {
        mesh = static_cast<PV3DMeshObject*>(
            YLMemoryManager::allocClear(heapOf(o), sizeof(PV3DMeshObject)));
        if (mesh == nullptr) {
            HNValue_free(&facesValue);
            return;
        }
        // From here the object owns the record: the finalizer set next both frees it and marks its
        // kind for PV3DMeshObject_of.
        hook->privateData = mesh;
        hook->nativeFinalizer = DisplayObject3D_finalize;
    }
    // A cleared record has scale 0, which would shrink the model to a point if it were composed
    // before the transform is read.
    mesh->scale[0] = mesh->scale[1] = mesh->scale[2] = 1.0f;
    mesh->owner = nullptr;
    mesh->secondBitmap = nullptr;
    // The old sheet does not outlive its mesh; PV3DMeshDeformObject_getTransform builds another if
    // the object still deforms.
    if (mesh->deformer != nullptr) {
        Deform2D_Finalize(mesh->deformer);
        YLMemoryManager::free(mesh->deformer);
        mesh->deformer = nullptr;
    }
    release(&mesh->secondBitmapObject);
    mesh->heap = heapOf(o);
    // The faces are read into arrays of their own and put in place at the end, so that a
    // getter that runs meanwhile (and may read the mesh again) finds consistent arrays.
    freeFaces(mesh);
    // Fixed here because it sizes the arrays, while a getter may change the Array's length. takeAt
    // checks the live length, so faces removed meanwhile stay zero, and faces added are ignored.
    const int32_t n = faces->length;
    const auto un = static_cast<uint32_t>(n);
    Faces f{};
    // The largest array takes 36 bytes a face, so the limit is 59652323 faces, or 2147483628
    // bytes. Above it nothing is allocated, and the null test below ends the read.
    if (un <= 0x7FFFFFFFu / 36u) {
        f.vertices = static_cast<float*>(YLMemoryManager::allocClear(mesh->heap, 36u * un));
        f.textureCoords = static_cast<float*>(YLMemoryManager::allocClear(mesh->heap, 24u * un));
        f.colours = static_cast<uint8_t*>(YLMemoryManager::alloc(mesh->heap, 12u * un));
        f.secondColours = static_cast<uint8_t*>(YLMemoryManager::alloc(mesh->heap, 12u * un));
    }
    if (f.vertices == nullptr || f.textureCoords == nullptr || f.colours == nullptr
        || f.secondColours == nullptr) {
        // A mesh whose arrays cannot all be had keeps none.
        f.release();
        HNValue_free(&facesValue);
        return;
    }
    // Corners without a number stay white with full alpha, even when other faces bring colours.
    std::memset(f.colours, 255, 12u * un);
    bool anyColours = false;
    YLVirtualMachine2* vm = vmOf(o);
    for (int32_t i = 0; i < n; ++i) {
        HNObject* face = takeAt(faces, i);
        // A skipped face still counts in faceCount; its corners stay at the origin, a triangle
        // with no area.
        if (face == nullptr)
            continue;
        HNValue corners = member(face, "vertices");
        if (const HNObjectArray* a = arrayOf(corners))
            for (int32_t j = 0; j < 3; ++j)
                if (HNObject* c = takeAt(a, j)) {
                    // Face 2, corner 1 starts at float 9 * 2 + 3 * 1 = 21.
                    readXYZ(c, f.vertices + 9 * i + 3 * j);
                    HNObject_unref(c);
                }
        HNValue_free(&corners);
        HNValue uv = member(face, "uv");
        if (const HNObjectArray* a = arrayOf(uv))
            for (int32_t j = 0; j < 3; ++j)
                if (HNObject* c = takeAt(a, j)) {
                    // Face 2, corner 1 has its u at index 14 and its v at 15.
                    f.textureCoords[6 * i + 2 * j] = floatOf(c, "u");
                    f.textureCoords[6 * i + 2 * j + 1] = floatOf(c, "v");
                    HNObject_unref(c);
                }
        HNValue_free(&uv);
        HNValue colors = member(face, "colors");
        if (const HNObjectArray* a = arrayOf(colors)) {
            // One face with a "colors" Array, even an empty one, keeps the colour arrays for the
            // whole mesh.
            anyColours = true;
            for (int32_t j = 0; j < 3; ++j) {
                uint8_t* at = f.colours + 12 * i + 4 * j;
                const HNValue c = j < a->length ? a->values[j] : kHNValueUndefined;
                if (!HNValue_isNumber(c))
                    continue; // 255 each
                // The word has alpha in its top byte and the record has it last: 0x80FF4020 is
                // stored as 255, 64, 32, 128. A word without a top byte, such as 0xFF0000, gives
                // alpha 0.
                const auto word = static_cast<uint32_t>(HNValue_toInt32(c, vm));
                at[0] = uint8_t(word >> 16);
                at[1] = uint8_t(word >> 8);
                at[2] = uint8_t(word);
                at[3] = uint8_t(word >> 24);
            }
        }
        HNValue_free(&colors);
        HNObject_unref(face);
    }
    if (!anyColours) {
        freeArray(reinterpret_cast<void**>(&f.colours));
        freeArray(reinterpret_cast<void**>(&f.secondColours));
    }
    // The object may have lost its record to a getter (its hook gone): the arrays go then.
    mesh = PV3DMeshObject_of(o);
    if (mesh == nullptr) {
        f.release();
    } else {
        // Freed a second time because a getter may have read this mesh again in the loop and
        // installed arrays, which would leak.
        freeFaces(mesh);
        mesh->vertices = f.vertices;
        mesh->textureCoords = f.textureCoords;
        mesh->colours = f.colours;
        mesh->secondColours = f.secondColours;
        mesh->faceCount = n;
    }
    HNValue_free(&facesValue);
}

void DisplayObject3D_readHNObjectTransform(HNObject* o)
{
    PV3DMeshObject* mesh = PV3DMeshObject_of(o);
    if (mesh == nullptr)
        return;
    // Cleared first, so an object whose "modelMatrix" is gone returns to the composed transform.
    mesh->modelMatrixGiven = 0;
    HNValue given = member(o, "modelMatrix");
    if (const HNObjectArray* a = arrayOf(given)) {
        // Elements are copied in storage order. Missing or non-number ones keep the record's last
        // value: an Array of 12 leaves m[12] to m[15] alone.
        for (int32_t i = 0; i < 16 && i < a->length; ++i)
            if (HNValue_isNumber(a->values[i]))
                mesh->modelMatrix.m[i] = HNValue_getFloat(a->values[i], vmOf(o));
        mesh->modelMatrixGiven = 1;
        HNValue_free(&given);
        return;
    }
    HNValue_free(&given);
    // The script's angles are in radians and the record's in degrees: 1.5707964 becomes 90.
    // PV3DMeshObject_composeModel expects degrees.
    mesh->rotation[0] = floatOf(o, "_rotationX") / 3.1415927f * 180.0f;
    mesh->rotation[1] = floatOf(o, "_rotationY") / 3.1415927f * 180.0f;
    mesh->rotation[2] = floatOf(o, "_rotationZ") / 3.1415927f * 180.0f;
    mesh->scale[0] = floatOf(o, "_scaleX");
    mesh->scale[1] = floatOf(o, "_scaleY");
    mesh->scale[2] = floatOf(o, "_scaleZ");
    readXYZ(o, mesh->position);
}

// Builds translation * X turn * Y turn * Z turn * scale, so a vertex is scaled first and moved
// last. With scale 2, no turn and position (10, 0, 0), the vertex (1, 0, 0) lands at (12, 0, 0).
// The transform must have been read before; a matrix given by the script is left alone.
void PV3DMeshObject_composeModel(PV3DMeshObject* mesh)
{
    if (mesh == nullptr || mesh->modelMatrixGiven)
        return;
    YLMatrix4 t, rx, ry, rz, s;
    t.identity();
    t.m[12] = mesh->position[0];
    t.m[13] = mesh->position[1];
    t.m[14] = mesh->position[2];
    rotationX(&rx, mesh->rotation[0]);
    // The Y angle is negated, so a script rotation of 90 degrees takes the x axis to +z, where
    // rotationY alone would give -z.
    rotationY(&ry, -mesh->rotation[1]);
    rz.identity();
    rz.rotatez(mesh->rotation[2]);
    s.identity();
    s.m[0] = mesh->scale[0];
    s.m[5] = mesh->scale[1];
    s.m[10] = mesh->scale[2];
    YLMatrix4 m;
    m.mul(&t, &rx);
    // m is both target and left factor, so mul has to cope with a result that overlaps an operand.
    m.mul(&m, &ry);
    m.mul(&m, &rz);
    mesh->modelMatrix.mul(&m, &s);
}

void DisplayObject3D_finalize(HNPlayer*, HNObject* o)
{
    if (o == nullptr || o->hook == nullptr)
        return;
    auto* mesh = static_cast<PV3DMeshObject*>(o->hook->privateData);
    // Detached before anything is released, so a lookup made meanwhile gets null and a second call
    // frees nothing.
    o->hook->privateData = nullptr;
    if (mesh == nullptr)
        return;
    freeFaces(mesh);
    freeArray(&mesh->extra);
    if (mesh->deformer != nullptr) {
        Deform2D_Finalize(mesh->deformer);
        YLMemoryManager::free(mesh->deformer);
    }
    release(&mesh->secondBitmapObject);
    // Last, because the steps above still read the record's fields.
    YLMemoryManager::free(mesh);
}

void MaterialObject3D_finalize(HNPlayer*, HNObject* o)
{
    if (o == nullptr || o->hook == nullptr)
        return;
    auto* material = static_cast<PV3DMaterialObject*>(o->hook->privateData);
    o->hook->privateData = nullptr;
    if (material != nullptr) {
        release(&material->bitmapObject);
        YLMemoryManager::free(material);
    }
}

// Makes the record on the first call and refreshes it on later ones. The result belongs to the
// object and lasts until its finalizer runs; null means no object, no memory, or a hook already in
// use.
PV3DMaterialObject* MaterialObject3D_readHNObject(HNObject* o)
{
    if (o == nullptr)
        return nullptr;
    PV3DMaterialObject* m = PV3DMaterialObject_of(o);
    if (m == nullptr) {
        HNObjectHook* hook = ensureHook(o);
        // Private data of another kind is not overwritten, so an object already mirrored as a
        // display object cannot become a material too.
        if (hook == nullptr || hook->privateData != nullptr)
            return nullptr;
        m = static_cast<PV3DMaterialObject*>(
            YLMemoryManager::allocClear(heapOf(o), sizeof(PV3DMaterialObject)));
        if (m == nullptr)
            return nullptr;
        hook->privateData = m;
        hook->nativeFinalizer = MaterialObject3D_finalize;
    }
    // The bitmap pointer is borrowed; the reference in bitmapObject is what the record holds on to
    // it by.
    m->bitmap = bitmapOf(o, "bitmap", &m->bitmapObject);
    m->lighting = booleanOf(o, "lighting", 1);
    m->depthTest = booleanOf(o, "depthTest", 1);
    m->smooth = booleanOf(o, "smooth", 0);
    m->oneSide = booleanOf(o, "oneSide", 0);
    // The alpha is a percentage, and 0 means no fill. Alpha 50 with colour 0x3366FF gives 0.2,
    // 0.4, 1.0 and alpha 0.5.
    const int32_t a = integerOf(o, "fillAlpha");
    if (a != 0) {
        const auto c = static_cast<uint32_t>(integerOf(o, "fillColor"));
        m->red = float((c >> 16) & 255) / 255.0f;
        m->green = float((c >> 8) & 255) / 255.0f;
        m->blue = float(c & 255) / 255.0f;
        m->hasFill = 1;
        m->alpha = float(a) / 100.0f;
    } else {
        // White at full alpha leaves a texture's colours unchanged when multiplied in; with
        // hasFill 0, a mesh without a bitmap is not drawn.
        m->hasFill = 0;
        m->red = m->green = m->blue = m->alpha = 1.0f;
    }
    return m;
}

void PV3DMeshDeformObject_drop(PV3DMeshObject* mesh, HNObject* o)
{
    if (mesh == nullptr || mesh->deformer == nullptr)
        return;
    // The second bitmap is refreshed as the sheet goes. The early return above means this happens
    // only when there is a sheet to drop.
    mesh->secondBitmap = bitmapOf(o, "m_bitmap2", &mesh->secondBitmapObject);
    if (mesh->deformer == nullptr)
        return; // the getter dropped it
    Deform2D_Finalize(mesh->deformer);
    YLMemoryManager::free(mesh->deformer);
    mesh->deformer = nullptr;
}

// Brings the sheet in line with the script: builds it if needed, applies the mouse to its
// constraint, then copies in points and forces. It runs in the scene update and again when a frame
// is prepared, so an existing sheet is reused.
void PV3DMeshDeformObject_getTransform(
    PV3DMeshObject* mesh, HNObject* o, const PV3DRenderData* data)
{
    if (mesh == nullptr || o == nullptr)
        return;
    if (!booleanOf(o, "m_bDeform", 0)) {
        PV3DMeshDeformObject_drop(mesh, o);
        return;
    }
    if (mesh->deformer == nullptr) {
        // A zero split, which a missing member may also give, means no sheet; the call ends with
        // the record untouched.
        const int32_t splitW = integerOf(o, "m_nSplitW"), splitH = integerOf(o, "m_nSplitH");
        if (splitW == 0 || splitH == 0)
            return;
        const int32_t width = integerOf(o, "m_width"), height = integerOf(o, "m_height");
        const int32_t iterations = integerOf(o, "m_nIteration");
        const int32_t resolutionW = integerOf(o, "m_nResolutionW");
        const int32_t resolutionH = integerOf(o, "m_nResolutionH");
        // Held in a local slot, not in the record, so that giving up below leaves the record's own
        // bitmap reference as it was.
        HNObject* secondObject = nullptr;
        YLElementBitmap* second = bitmapOf(o, "m_bitmap2", &secondObject);
        const float zLimit = float(integerOf(o, "m_bz"));
        const int32_t zLimitSide = integerOf(o, "m_bzSign");
        if (mesh->deformer != nullptr) {
            release(&secondObject);
            return; // a getter made one meanwhile
        }
        auto* deformer
            = static_cast<Deform2D*>(YLMemoryManager::allocClear(mesh->heap, sizeof(Deform2D)));
        if (deformer == nullptr) {
            release(&secondObject);
            return;
        }
        // The local reference moves into the record, so it is neither added to nor released here.
        mesh->secondBitmap = second;
        release(&mesh->secondBitmapObject);
        mesh->secondBitmapObject = secondObject;
        // Resolutions that would overflow stay refused by the sheet itself.
        const int32_t outCols = resolutionW < 0x7FFF ? resolutionW + 1 : 0;
        // A resolution of 10 asks for 11 rows. From 32767 up the result is 0, which also keeps the
        // addition from overflowing.
        const int32_t outRows = resolutionH < 0x7FFF ? resolutionH + 1 : 0;
        if (Deform2D_Initialize(0.0f, 0.0f, float(width), float(height), splitW, splitH, outCols,
                outRows, iterations, deformer, mesh->heap)
            == 0) {
            // A sheet it cannot build is not kept (it would be asked to draw nothing).
            YLMemoryManager::free(deformer);
            return;
        }
        deformer->input.zLimit = zLimit;
        deformer->input.zLimitSide = zLimitSide;
        // Stored only after it is built and its limits are set, so other code does not meet a
        // half-made sheet.
        mesh->deformer = deformer;
    }
    mesh->owner = o;
    // Remembered so that the tests after each group of reads can tell whether a getter dropped or
    // replaced the sheet.
    Deform2D* d = mesh->deformer;
    const int32_t state = integerOf(o, "m_nMouseState");
    if (mesh->deformer != d)
        return;
    if (state == 0) {
        ParticleSystem_releaseConstraint(&d->particles);
    } else {
        // The container's position, cut to whole pixels, is taken off: "m_dx" 120 with x 20.7
        // gives 100. Without data there is no offset.
        const int32_t dx = integerOf(o, "m_dx") - (data != nullptr ? int32_t(data->x) : 0);
        const int32_t dy = integerOf(o, "m_dy") - (data != nullptr ? int32_t(data->y) : 0);
        if (mesh->deformer != d)
            return; // a getter dropped it
        // State 2 drags the existing constraint; every other nonzero state makes one.
        if (state == 2)
            ParticleSystem_moveConstraint(dx, dy, &d->particles);
        else
            ParticleSystem_makeConstraint(dx, dy, &d->particles);
    }
    const int32_t count = d->input.particleCount;
    HNValue in = member(o, "m_inVertex");
    // A getter may have dropped the deformer: the arrays are those of the one still there.
    if (mesh->deformer == d && readPoints(in, d->input.pinned, count)) {
        HNValue force = member(o, "m_force");
        // Forces are read only when "m_inVertex" was an Array.
        if (mesh->deformer == d)
            (void)readPoints(force, d->input.forces, count);
        HNValue_free(&force);
    }
    HNValue_free(&in);
}

// The way back from the sheet to the script: positions go into the objects already in
// "m_outVertex". The Array is not grown, and entries beyond the particle count are left alone. The
// scene code calls this after drawing, since the setters may run script.
void PV3DMeshDeformObject_setVertex(PV3DMeshObject* mesh, HNObject* o)
{
    if (mesh == nullptr || mesh->deformer == nullptr || o == nullptr)
        return;
    const Deform2D* d = mesh->deformer;
    HNValue out = member(o, "m_outVertex");
    if (const HNObjectArray* a = arrayOf(out)) {
        YLVirtualMachine2* vm = vmOf(o);
        for (int32_t i = 0; i < a->length && i < d->particles.particleCount; ++i) {
            HNObject* p = objectAt(a, i);
            if (p == nullptr)
                continue;
            HNObject_ref(p); // a setter may change the array
            static const char* const kNames[3] = {"x", "y", "z"};
            for (int k = 0; k < 3; ++k) {
                HNValue v = kHNValueUndefined;
                HNValue_setFloat(&v, d->particles.positions[3 * i + k], vm);
                HNObject_setMember(p, kNames[k], v);
                HNValue_free(&v);
            }
            HNObject_unref(p);
            // This has to come before the loop condition, which reads d again.
            if (mesh->deformer != d)
                break; // a setter dropped the deformer
        }
    }
    HNValue_free(&out);
}
