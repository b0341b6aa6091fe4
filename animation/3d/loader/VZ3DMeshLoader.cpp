// Mesh and animation files: the four blocks and what wraps them. Every count and offset is
// checked against the bytes there are; compressed bodies are parsed only when they inflate to
// exactly their stated size.
#include "VZ3DMeshLoader.h"

#include <cstdio>
#include <cstring>

#include "HNPlayer.h"
#include "VZ3DScript.h"
#include "YLMemoryManager.h"
#include "vzHAL.h"
#include "zjx/base/byte_order.h"

namespace {

// A block stating more frames is treated like one stating none: readFrames returns an object
// without frame members. readAnimCamera tests the same limit before it makes its parts.
constexpr uint32_t kMaxFrames = 65536;
// The largest body a compressed file may state.
constexpr uint32_t kMaxBody = 64u << 20;

// The value is a temporary and is released here. The caller still holds its own reference to the
// member and has to drop it.
void setObjectMember(HNObject* container, const char* name, HNObject* member)
{
    HNValue v = kHNValueUndefined;
    HNValue_setObject(&v, member);
    HNObject_setMember(container, name, v);
    HNValue_free(&v);
}

void setIntegerMember(HNObject* container, const char* name, int32_t n)
{
    HNValue v = kHNValueUndefined;
    HNValue_setInteger(&v, n, container->machine);
    HNObject_setMember(container, name, v);
    HNValue_free(&v);
}

// Sixteen bytes hold the longest case, "-2147483648", which is 11 characters and the terminator.
void frameName(char (&out)[16], int32_t frame) { std::snprintf(out, sizeof out, "%d", frame); }

HNObject* readMeshObject(VZ3DReader& in, const VZ3DMeshOptions& options, HNPlayer* player)
{
    HNObject* o = HNObjectVZ3DMesh_new(player);
    // readMesh reports no failure, so a refused block still yields a mesh object, one without
    // vertices.
    if (VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(o))
        VZ3DMeshLoader_readMesh(m, in, options, player);
    return o;
}

// An animated block: per frame, its number and its object (null ends the block: the data ran
// out), stored under the decimal number; the first and last numbers and the count.
template <typename ReadFrame>
HNObject* readFrames(VZ3DReader& in, HNPlayer* player, ReadFrame readFrame)
{
    HNObject* result = HNObjectObject_new(&player->vm);
    if (result == nullptr)
        return nullptr;
    uint32_t frames = 0;
    if (!in.u32(&frames) || frames < 1 || frames > kMaxFrames)
        return result;
    // readFrame may return false when the data runs out; the frames stored so far are kept.
    for (uint32_t k = 0; k < frames; k++) {
        int32_t number = 0;
        if (!in.s32(&number) || !readFrame(number, result))
            break;
        if (k == 0)
            setIntegerMember(result, "frameFirst", number);
        // Rewritten for each frame read, so it ends as the number of the last one, whereas
        // frameFirst is set once. Numbers are taken as they come and need not be sorted.
        setIntegerMember(result, "frameLast", number);
    }
    // This is the count the block states, not the number of frames read: a block stating 10 whose
    // data ends after 4 still gets 10.
    setIntegerMember(result, "frameTotal", static_cast<int32_t>(frames));
    return result;
}

HNObject* readAnimMesh(VZ3DReader& in, const VZ3DMeshOptions& options, HNPlayer* player)
{
    return readFrames(in, player, [&](int32_t number, HNObject* result) {
        // Eight bytes are the flags and the vertex count that open a mesh. The test has to be made
        // here because readMesh cannot tell the caller that it ran out.
        if (!in.has(8))
            return false;
        HNObject* mesh = readMeshObject(in, options, player);
        if (mesh != nullptr) {
            char name[16];
            frameName(name, number);
            setObjectMember(result, name, mesh);
            // The result holds the mesh by now, so only the local reference is dropped.
            HNObject_unref(mesh);
        }
        return true;
    });
}

HNObject* readAnimMatrix(VZ3DReader& in, HNPlayer* player)
{
    return readFrames(in, player, [&](int32_t number, HNObject* result) {
        // Sixteen floats of 4 bytes. Checking the whole matrix at once is why the results of the
        // single reads can be ignored.
        if (!in.has(64))
            return false;
        float e[16];
        for (float& v : e)
            (void)in.f32(&v);
        HNObject* m = HNObjectVZ3DMatrix3D_new(player);
        if (VZ3DMatrix3D* native = HNObjectVZ3DMatrix3D_of(m)) {
            std::memcpy(native->matrix.m, e, sizeof e);
            // The native matrix carries an identity flag beside its elements, so it has to be
            // cleared when they are replaced.
            native->identity = 0;
            char name[16];
            frameName(name, number);
            setObjectMember(result, name, m);
        }
        HNObject_unref(m);
        return true;
    });
}

HNObject* readAnimCamera(VZ3DReader& in, HNPlayer* player)
{
    HNObject* parts[3] = {};
    uint32_t frames = 0;
    {
        // The count is read through a copy, which leaves the real reader where it was for
        // readFrames to read it again. With an unacceptable count no parts are made and the result
        // gets none of the three members.
        VZ3DReader peek = in;
        if (peek.u32(&frames) && frames >= 1 && frames <= kMaxFrames)
            for (HNObject*& p : parts)
                p = HNObjectObject_new(&player->vm);
    }
    HNObject* result = readFrames(in, player, [&](int32_t number, HNObject*) {
        // Three vectors of three 4-byte floats: eye position, look-at point and up vector, in the
        // order of parts.
        if (!in.has(36))
            return false;
        char name[16];
        frameName(name, number);
        for (HNObject* part : parts) {
            // The floats are consumed even when the part object could not be made, so the next
            // vector still starts at the right byte.
            float v[3] = {0.0f, 0.0f, 0.0f};
            for (float& x : v)
                (void)in.f32(&x);
            HNObject* vector = HNObjectVZ3DVector3_new(player);
            if (HNObjectVZ3DVector3* p = HNObjectVZ3DVector3_of(vector); p != nullptr && part) {
                p->x = v[0];
                p->y = v[1];
                p->z = v[2];
                setObjectMember(part, name, vector);
            }
            HNObject_unref(vector);
        }
        return true;
    });
    const char* names[3] = {"eyePos", "lookAt", "upVector"};
    for (int k = 0; k < 3; k++) {
        // Frames are filed under the parts rather than the result, so frame 12's eye position is
        // found as eyePos, then "12". The result itself holds only the parts and the frame
        // numbers.
        if (result != nullptr && parts[k] != nullptr)
            setObjectMember(result, names[k], parts[k]);
        HNObject_unref(parts[k]);
    }
    return result;
}

bool kindOf(const uint8_t* tag, VZ3DBlockKind* kind)
{
    static const struct {
        const char* tag;
        VZ3DBlockKind kind;
    } tags[] = {{"MSH", kVZ3DMesh}, {"AMH", kVZ3DAnimMesh}, {"AMX", kVZ3DAnimMatrix},
        {"CAM", kVZ3DAnimCamera}};
    // Only three bytes are compared; the fourth is a version that the callers check. On false,
    // *kind is left unset.
    for (const auto& t : tags)
        if (std::memcmp(tag, t.tag, 3) == 0) {
            *kind = t.kind;
            return true;
        }
    return false;
}

// The body of a tagged file: in place, or inflated to exactly its stated size (*inflated, freed
// by the caller with releaseBody). False when it cannot be had. The inflated body is a block of
// the host's memory, not of the player's heap: a file stating a size the heap cannot hold would
// otherwise stop the player through the heap's out-of-memory rule; and no stated size beyond
// what deflate can make of the stored bytes (about 1032 to 1) is believed.
bool bodyOf(const uint8_t* data, uint32_t size, HNPlayer* player, const uint8_t** body,
    uint32_t* length, uint8_t** inflated)
{
    *inflated = nullptr;
    // The header is 16 bytes: tag and version, flags, stated size, packed size. Callers must have
    // checked that size is at least 16, or the subtractions below would wrap.
    const uint32_t flags = zjx::load_le32(data + 4), plain = zjx::load_le32(data + 8),
                   packed = zjx::load_le32(data + 12);
    // Bit 0 marks a compressed body. Without it everything after the header is the body, and the
    // stated size is not consulted here.
    if ((flags & 1) == 0) {
        *body = data + 16;
        *length = size - 16;
        return true;
    }
    // With 100 packed bytes the largest size accepted is 100 * 1032 + 64 = 103264. The product is
    // taken in 64 bits because a large packed size would overflow 32.
    if (plain == 0 || plain > kMaxBody || packed > size - 16
        || plain > static_cast<uint64_t>(packed) * 1032 + 64)
        return false;
    auto* out = static_cast<uint8_t*>(hncb_MemAlloc(player, plain));
    if (out == nullptr)
        return false;
    // Goes in as the room available and comes back as the bytes produced; a short result is
    // refused just like a decoding error.
    uint32_t made = plain;
    if (!hncb_DecodeZlib(player, data + 16, packed, out, &made) || made != plain) {
        // *inflated is still null on this path, so the caller has nothing to free.
        hncb_MemFree(player, out);
        return false;
    }
    *body = out;
    *length = plain;
    *inflated = out;
    return true;
}

} // namespace

bool VZ3DReader::u32(uint32_t* v)
{
    // On failure neither the position nor *v changes, and s32 and f32 inherit this, so a caller's
    // initial value survives a short read.
    if (!has(4))
        return false;
    *v = zjx::load_le32(data + at);
    at += 4;
    return true;
}

bool VZ3DReader::s32(int32_t* v)
{
    uint32_t u = 0;
    if (!u32(&u))
        return false;
    *v = static_cast<int32_t>(u);
    return true;
}

bool VZ3DReader::f32(float* v)
{
    uint32_t u = 0;
    if (!u32(&u))
        return false;
    // Copying the bits gives the float they encode without breaking the aliasing rules.
    std::memcpy(v, &u, 4);
    return true;
}

void VZ3DMeshLoader_readMesh(
    VZ3DMesh* mesh, VZ3DReader& in, const VZ3DMeshOptions& o, HNPlayer* player)
{
    (void)player;
    // The work is done on a copy, and the caller's reader moves only once the vertices, and later
    // the faces, have been read whole.
    VZ3DReader r = in;
    uint32_t flags = 0, n = 0;
    // Bit 0 has to be set for the block to hold vertices at all.
    if (!r.u32(&flags) || !r.u32(&n) || (flags & 1) == 0 || n == 0 || n > 65535)
        return;
    const bool uv = flags & 2, normals = flags & 4, colours = flags & 8;
    // Floats per vertex: a texture coordinate takes three, of which the third is skipped.
    // Position, coordinate and normal make 9 floats or 36 bytes; with a colour it is 13, the size
    // of v below.
    const uint32_t per = 3 + (uv ? 3 : 0) + (normals ? 3 : 0) + (colours ? 4 : 0);
    if (!r.has(static_cast<uint64_t>(n) * per * 4))
        return; // the vertices run past the end of the data: refused
    mesh->setNumberOfVertices(n);
    for (uint32_t i = 0; i < n; i++) {
        float v[13];
        for (uint32_t k = 0; k < per; k++)
            (void)r.f32(&v[k]);
        const float* p = v;
        // Exchanging two axes mirrors the mesh and so turns its faces round; reverseWinding is a
        // separate option and is not implied.
        if (o.swapYZ)
            mesh->setVertexPosition(i, p[0], p[2], p[1]);
        else
            mesh->setVertexPosition(i, p[0], p[1], p[2]);
        p += 3;
        if (uv) {
            // Flips come before the swap. With u = 0.2, v = 0.7, flipV and swapUV, w is 0.3 and
            // the vertex gets (0.3, 0.2).
            const float u = o.flipU ? 1.0f - p[0] : p[0], w = o.flipV ? 1.0f - p[1] : p[1];
            if (o.swapUV)
                mesh->setVertexUV(i, w, u);
            else
                mesh->setVertexUV(i, u, w);
            p += 3;
        }
        if (normals) {
            if (o.swapYZ)
                mesh->setVertexNormal(i, p[0], p[2], p[1]);
            else
                mesh->setVertexNormal(i, p[0], p[1], p[2]);
            p += 3;
        }
        if (colours)
            mesh->setVertexColor(i, p[0], p[1], p[2], p[3]);
    }
    in = r; // past the vertices
    int32_t faces = 0;
    // A face is three 4-byte indices. The product is widened to 64 bits because a count near the
    // 32-bit limit would wrap and pass the check. The mesh keeps its vertices in either case.
    if (!r.s32(&faces) || faces < 1 || !r.has(static_cast<uint64_t>(faces) * 12))
        return; // no faces (or faces past the end, left out): the position stays
    mesh->setNumberOfFaces(static_cast<uint32_t>(faces));
    for (int32_t j = 0; j < faces; j++) {
        uint32_t a = 0, b = 0, c = 0;
        (void)r.u32(&a);
        (void)r.u32(&b);
        (void)r.u32(&c);
        if (o.reverseWinding)
            (void)mesh->setFaceVertices(static_cast<uint32_t>(j), c, b, a);
        else
            (void)mesh->setFaceVertices(static_cast<uint32_t>(j), a, b, c);
    }
    in = r;
}

HNObject* VZ3DMeshLoader_readBlock(
    VZ3DBlockKind kind, VZ3DReader& in, const VZ3DMeshOptions& options, HNPlayer* player)
{
    // The options reach only the two mesh kinds; matrices and cameras are read as stored.
    switch (kind) {
    case kVZ3DMesh:
        return readMeshObject(in, options, player);
    case kVZ3DAnimMesh:
        return readAnimMesh(in, options, player);
    case kVZ3DAnimMatrix:
        return readAnimMatrix(in, player);
    case kVZ3DAnimCamera:
        return readAnimCamera(in, player);
    }
    return nullptr;
}

HNObject* VZ3DMeshLoader_readAnimCameraFile(const uint8_t* data, uint32_t size, HNPlayer* player)
{
    // The size test comes first because the comparison and the version read touch the first 16
    // bytes. The camera block that follows has no compressed form here.
    if (size < 16 || std::memcmp(data, "YLANIMCAMERA", 12) != 0 || zjx::load_le32(data + 12) != 1)
        return nullptr;
    VZ3DReader in{data + 16, size - 16};
    return readAnimCamera(in, player);
}

HNObject* VZ3DMeshLoader_readDFA(const uint8_t* data, uint32_t size, HNPlayer* player)
{
    VZ3DBlockKind kind;
    // The size is tested before kindOf and bodyOf, which both rely on it. The tag's fourth byte
    // must be version 1.
    if (size < 16 || !kindOf(data, &kind) || data[3] != 1)
        return nullptr;
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    uint8_t* inflated = nullptr;
    if (!bodyOf(data, size, player, &body, &length, &inflated))
        return nullptr;
    VZ3DReader in{body, length};
    HNObject* result = VZ3DMeshLoader_readBlock(kind, in, VZ3DMeshOptions{}, player);
    // The reader points into the inflated bytes, so they are freed only after the block has been
    // parsed.
    if (inflated != nullptr)
        hncb_MemFree(player, inflated);
    return result;
}

HNObject* VZ3DMeshLoader_readMDL(const uint8_t* data, uint32_t size, HNPlayer* player)
{
    if (size < 16 || std::memcmp(data, "MDL", 3) != 0 || data[3] != 1)
        return nullptr;
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    uint8_t* inflated = nullptr;
    if (!bodyOf(data, size, player, &body, &length, &inflated))
        return nullptr;
    // The stated size bounds the walk too, within the bytes there are.
    const uint32_t stated = zjx::load_le32(data + 8);
    // This matters for bodies stored plain: a 1016-byte file stating 800 is walked for 800 bytes,
    // not 1000. An inflated body already has its stated length.
    if (stated < length)
        length = stated;
    HNObject* result = HNObjectObject_new(&player->vm);
    HNObject* kinds[4] = {};
    const char* names[4] = {"MSH", "AMH", "AMX", "CAM"};
    // All four containers are attached up front, so a kind with no entries still appears as an
    // empty object. The array is indexed by block kind below, so names has to follow the order of
    // that enum.
    for (int k = 0; k < 4 && result != nullptr; k++) {
        kinds[k] = HNObjectObject_new(&player->vm);
        if (kinds[k] != nullptr)
            setObjectMember(result, names[k], kinds[k]);
    }
    uint32_t at = 0;
    while (result != nullptr && at < length) {
        const uint32_t nameLength = body[at];
        // An entry is a length byte, the name, a 16-byte header and its data. With a 5-letter name
        // at 0 the data starts at 22. The sum is 64-bit so that it cannot wrap.
        if (static_cast<uint64_t>(at) + 17 + nameLength > length)
            break;
        // Room for the longest name a length byte can state, 255, and the terminator.
        char name[256];
        std::memcpy(name, body + at + 1, nameLength);
        name[nameLength] = 0;
        const uint8_t* header = body + at + 1 + nameLength;
        const uint32_t entrySize = zjx::load_le32(header + 8);
        const uint64_t start = static_cast<uint64_t>(at) + 17 + nameLength;
        // start is at most length after the check above, so the subtraction cannot wrap.
        if (entrySize > length - start)
            break; // an entry past the end of the body
        VZ3DBlockKind kind;
        // An entry of an unknown kind or version is passed over, and the walk goes on behind it.
        if (kindOf(header, &kind) && header[3] == 1 && kinds[kind] != nullptr) {
            VZ3DReader in{body + start, entrySize};
            if (HNObject* made = VZ3DMeshLoader_readBlock(kind, in, VZ3DMeshOptions{}, player)) {
                setObjectMember(kinds[kind], name, made);
                HNObject_unref(made);
            }
        }
        // The step uses the entry's stated size, not where its reader stopped, so a block read
        // only in part does not upset the next one. Each step is at least 17 bytes, so the walk
        // ends.
        at = static_cast<uint32_t>(start + entrySize);
    }
    for (HNObject* k : kinds)
        HNObject_unref(k);
    if (inflated != nullptr)
        hncb_MemFree(player, inflated);
    return result;
}
