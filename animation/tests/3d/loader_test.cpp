// vz3d.mesh.MeshLoader on files written here in the formats it reads: mesh blocks with their
// vertex layouts and reading options, animated blocks, the animated-camera file, tagged files
// plain and zlib-compressed, and model containers; files that lie about counts and sizes, are
// cut short or inflate to another size give what was whole in them and nothing else.
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "VZ3DMesh.h"
#include "VZ3DMeshLoader.h"
#include "VZ3DScript.h"
#include "script/script_fixture.h"
#include "script/script_text.h"

namespace {

using namespace script_text;
using Bytes = std::vector<uint8_t>;

// Appends the number lowest byte first, whatever the host's byte order: 65536 goes out as 00 00 01
// 00. Every count, size and flag word in the files below passes through here.
void put32(Bytes& b, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
// Writes the float's bit pattern, not its value: 1.0f has the bits 0x3F800000 and is stored as 00
// 00 80 3F. The memcpy reads the bits without breaking the aliasing rules.
void putf(Bytes& b, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, u);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A mesh block: flags, the vertex records as given (floats), faces.
Bytes meshBlock(uint32_t flags, const std::vector<std::vector<float>>& vertices,
    const std::vector<std::array<uint32_t, 3>>& faces, uint32_t statedVertices = 0)
{
    Bytes b;
    put32(b, flags);
    // A stated count of 0 means "use the real one", so a block can claim a wrong number of
    // vertices but never a wrong zero. The records written are those given either way.
    put32(b, statedVertices != 0 ? statedVertices : static_cast<uint32_t>(vertices.size()));
    for (const auto& v : vertices)
        for (float f : v)
            putf(b, f);
    put32(b, static_cast<uint32_t>(faces.size()));
    for (const auto& f : faces)
        for (uint32_t i : f)
            put32(b, i);
    return b;
}

// Builds a 16-byte header and the body: tag in bytes 0 to 2, version in 3, compression flag from
// 4, unpacked size from 8, stored size from 12. The tests patch header bytes by these offsets, so
// a change of layout must be followed there.
Bytes tagged(const char* tag, uint8_t version, const Bytes& body, bool compress)
{
    Bytes b(tag, tag + 3);
    b.push_back(version);
    Bytes stored = body;
    if (compress) {
        // zlib needs room for its worst case first; compress2 then replaces n with the length it
        // really wrote, and the second resize trims the buffer to it. Without that trim the stored
        // size would count unused bytes.
        uLongf n = compressBound(body.size());
        stored.resize(n);
        compress2(stored.data(), &n, body.data(), body.size(), 9);
        stored.resize(n);
    }
    put32(b, compress ? 1 : 0);
    put32(b, static_cast<uint32_t>(body.size()));
    put32(b, static_cast<uint32_t>(stored.size()));
    append(b, stored);
    return b;
}

// A frame count, then for each frame its number and 16 floats counting up from that number, so any
// element tells which frame and place it came from: element 12 of frame 20 is 32.
Bytes matrixFrames(const std::vector<int32_t>& numbers)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(numbers.size()));
    for (int32_t n : numbers) {
        put32(b, static_cast<uint32_t>(n));
        for (int e = 0; e < 16; e++)
            putf(b, static_cast<float>(n + e));
    }
    return b;
}

// Like matrixFrames, but with nine floats a frame, n * 10 + k. Frame 6 holds 60 to 68, which the
// checks below read as three vectors: lookAt is 63, 64, 65 and upVector the last three.
Bytes cameraFrames(const std::vector<int32_t>& numbers)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(numbers.size()));
    for (int32_t n : numbers) {
        put32(b, static_cast<uint32_t>(n));
        for (int k = 0; k < 9; k++)
            putf(b, static_cast<float>(n * 10 + k));
    }
    return b;
}

// One named item of a model's body. The name's length takes one byte, so names must stay within
// 255 characters. The body size is the middle of the three words after the version, which puts it
// 8 bytes before the body.
Bytes entry(const std::string& name, const char* tag, uint8_t version, const Bytes& body)
{
    Bytes b{static_cast<uint8_t>(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), tag, tag + 3);
    b.push_back(version);
    put32(b, 0);
    put32(b, static_cast<uint32_t>(body.size()));
    put32(b, 0);
    append(b, body);
    return b;
}

// Gives each test a directory of its own for the files it writes; scripts load them by path and
// leave the results in root variables, where object() and mesh() pick them up for checking in C++.
class MeshLoaderTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        char pattern[] = "/tmp/vz3d_loader.XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and dir can
        // be taken from it only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        run("push 1\npop\n"); // a player with a machine
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the files go first. A file written other than
        // through file() would not be in the list and would keep the directory from being removed.
        for (const std::string& f : files)
            unlink(f.c_str());
        rmdir(dir.c_str());
        ScriptTest::TearDown();
    }
    std::string file(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir + "/" + name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the bytes are written out before a script opens the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        files.push_back(path);
        return path;
    }
    // name = vz3d.mesh.MeshLoader.METHOD("path", args...)
    std::string load(const std::string& name, const std::string& method, const std::string& path,
        std::vector<std::string> args = {})
    {
        // Arguments are pieces of script source: the path gets quotes to become a string, while
        // options such as true are passed bare. It goes in front because the options follow it by
        // position.
        args.insert(args.begin(), "\"" + path + "\"");
        return "push \"" + name + "\"\n" + pushArgs(args)
            + "push \"vz3d\"\ngetvariable\npush \"mesh\"\ngetmember\npush "
              "\"MeshLoader\"\ngetmember\npush \""
            + method + "\"\ncallmethod\nsetvariable\n";
    }
    // Null when there is no root clip yet, no such variable, or a value that is not an object,
    // such as the undefined left by a refused load.
    HNObject* object(const char* name)
    {
        HNVariable* v = root() != nullptr
            ? HNVariablePool_findVariable(root()->members, name, false)
            : nullptr;
        return v != nullptr && HNValue_isObject(v->value) ? HNValue_object(v->value) : nullptr;
    }
    VZ3DMesh* mesh(const char* name) { return HNObjectPV3DMesh_getVZ3DMesh(object(name)); }
    std::string dir;
    std::vector<std::string> files;
};

TEST_F(MeshLoaderTest, MeshBlocksAndTheirOptions)
{
    // With flags 1 a vertex is three position floats; with flags 3 it is six, the position
    // followed by three texture floats of which the mesh keeps two.
    const Bytes plain = meshBlock(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 2}}, {{0, 1, 2}});
    const Bytes textured = meshBlock(3, {{0, 1, 2, 0.25f, 0.5f, 9}, {3, 4, 5, 1, 0, 9}}, {});
    const std::string a = file("a.msh", plain), t = file("t.msh", textured);
    // The options after the path are, in order: flip u, flip v, swap y and z, reverse the winding,
    // swap u and v. Trailing ones may be left out, as most of these calls do.
    runNow(load("m", "loadMesh", a) + load("w", "loadMesh", a, {"false", "false", "false", "true"})
        + load("s", "loadMesh", a, {"false", "false", "true"}) + load("u", "loadMesh", t, {"true"})
        + load("x", "loadMesh", t, {"false", "true", "false", "false", "true"}));
    VZ3DMesh* m = mesh("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(3u, m->vertexCount);
    EXPECT_EQ(1u, m->faceCount);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}),
        (std::vector<uint32_t>{m->index(0), m->index(1), m->index(2)}));
    // Positions are packed three to a vertex, so index 8 is the z of the third vertex, (0, 1, 2).
    // With y and z swapped that vertex is (0, 2, 1), and the 2 moves to index 7.
    EXPECT_EQ(2.0f, m->positions[8]);
    VZ3DMesh* w = mesh("w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 0}),
        (std::vector<uint32_t>{w->index(0), w->index(1), w->index(2)}))
        << "reversed winding";
    EXPECT_EQ(2.0f, mesh("s")->positions[7]) << "y and z swapped";
    VZ3DMesh* u = mesh("u");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(0.75f, u->texCoords[0]) << "u flipped";
    EXPECT_EQ(0.5f, u->texCoords[1]);
    EXPECT_EQ(3.0f, u->positions[3])
        << "the next vertex 6 floats on (the third texture float skipped)";
    EXPECT_EQ(0u, u->faceCount) << "no faces";
    EXPECT_EQ(nullptr, u->indices);
    VZ3DMesh* x = mesh("x");
    // The file has (0.25, 0.5): flipping v gives 1 - 0.5 = 0.5, and the swap then makes the pair
    // (0.5, 0.25).
    EXPECT_EQ(0.5f, x->texCoords[0]) << "v flipped, then u and v swapped";
    EXPECT_EQ(0.25f, x->texCoords[1]);

    // Refused blocks give empty meshes; a missing file gives undefined.
    const std::string big = file("big.msh", meshBlock(1, {{0, 0, 0}}, {}, 65536));
    const std::string noFlag = file("nf.msh", meshBlock(2, {{0, 0, 0}}, {}));
    Bytes cut = plain;
    // Twenty bytes are the two header words and one whole vertex of the three stated. The expected
    // result is still an empty mesh, not a mesh of one vertex.
    cut.resize(20); // inside the vertices
    const std::string shortFile = file("cut.msh", cut);
    Bytes lying = meshBlock(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    // A block without faces ends in its zero face count; dropping those four bytes and writing a
    // million leaves a count with no indices behind it.
    lying.resize(lying.size() - 4);
    put32(lying, 1000000); // faces past the end
    const std::string liar = file("liar.msh", lying);
    EXPECT_EQ(joined(runNow(load("b", "loadMesh", big) + load("n", "loadMesh", noFlag)
                  + load("c", "loadMesh", shortFile) + load("l", "loadMesh", liar)
                  + load("none", "loadMesh", dir + "/missing.msh")
                  + "push \"none\"\ngetvariable\ntypeof\ntrace\n")),
        "undefined");
    EXPECT_EQ(0u, mesh("b")->vertexCount);
    EXPECT_EQ(0u, mesh("n")->vertexCount);
    EXPECT_EQ(0u, mesh("c")->vertexCount);
    // Unlike a bad vertex section, a bad face count costs only the faces: the vertices read before
    // it are kept.
    EXPECT_EQ(3u, mesh("l")->vertexCount);
    EXPECT_EQ(0u, mesh("l")->faceCount) << "faces past the end are left out";
}

TEST_F(MeshLoaderTest, AnimatedBlocksCameraFilesTaggedFilesAndModels)
{
    const std::string mx = file("m.amx", matrixFrames({10, 20, 30}));
    // The explicit length of 12 leaves out the literal's closing zero, so the version word starts
    // at byte 12, the byte patched for the second file.
    Bytes cam(reinterpret_cast<const uint8_t*>("YLANIMCAMERA"),
        reinterpret_cast<const uint8_t*>("YLANIMCAMERA") + 12);
    put32(cam, 1);
    append(cam, cameraFrames({5, 6}));
    Bytes cam2 = cam;
    cam2[12] = 2;
    const std::string c1 = file("c.cam", cam), c2 = file("c2.cam", cam2);
    const std::string frames = get("mx", "frameFirst") + trace + get("mx", "frameLast") + trace
        + get("mx", "frameTotal") + trace;
    EXPECT_EQ(
        joined(runNow(load("mx", "loadAnimMatrix", mx) + frames + load("cm", "loadAnimCamera", c1)
            + get("cm", "frameTotal") + trace + load("bad", "loadAnimCamera", c2)
            + "push \"bad\"\ngetvariable\ntypeof\ntrace\n")),
        "10|30|3|2|undefined");
    VZ3DMatrix3D* m20 = nullptr;
    {
        HNValue v = kHNValueUndefined;
        HNObject_getMember(object("mx"), "20", &v);
        m20 = HNValue_isObject(v) ? HNObjectVZ3DMatrix3D_of(HNValue_object(v)) : nullptr;
        // m20 is read after this release, so it relies on the object in "mx" still holding the
        // matrix.
        HNValue_free(&v);
    }
    ASSERT_NE(m20, nullptr);
    EXPECT_EQ(0, m20->identity);
    EXPECT_EQ(20.0f + 12, m20->matrix.m[12]);
    // Reads holder.part.frame and copies the three floats out before both values are released. The
    // result is empty when the part or the frame is missing or is not a vector.
    auto vectorAt = [&](const char* holder, const char* part, const char* frame) {
        HNValue p = kHNValueUndefined, v = kHNValueUndefined;
        HNObject_getMember(object(holder), part, &p);
        std::vector<float> out;
        if (HNValue_isObject(p)) {
            HNObject_getMember(HNValue_object(p), frame, &v);
            if (HNObjectVZ3DVector3* x
                = HNValue_isObject(v) ? HNObjectVZ3DVector3_of(HNValue_object(v)) : nullptr)
                out = {x->x, x->y, x->z};
        }
        HNValue_free(&p);
        HNValue_free(&v);
        return out;
    };
    EXPECT_EQ((std::vector<float>{63, 64, 65}), vectorAt("cm", "lookAt", "6"));
    EXPECT_EQ((std::vector<float>{56, 57, 58}), vectorAt("cm", "upVector", "5"));

    // Tagged files: the camera block plain and compressed gives what the camera file gave; a
    // compressed body that inflates to another size, a wrong version or tag give undefined.
    const Bytes block = cameraFrames({5, 6});
    Bytes wrongSize = tagged("CAM", 1, block, true);
    // Byte 8 is the low byte of the unpacked size. The block is 4 + 2 * 40 = 84 bytes, so the
    // header now says 85 while the stored data still inflates to 84.
    wrongSize[8] ^= 1; // the stated size is one off
    const std::string d1 = file("p.dfa", tagged("CAM", 1, block, false)),
                      d2 = file("z.dfa", tagged("CAM", 1, block, true)),
                      d3 = file("w.dfa", wrongSize),
                      d4 = file("v.dfa", tagged("CAM", 2, block, false)),
                      d5 = file("t.dfa", tagged("XYZ", 1, block, false)),
                      d6 = file("mesh.dfa", tagged("MSH", 1, meshBlock(1, {{1, 2, 3}}, {}), true));
    EXPECT_EQ(joined(runNow(load("p", "loadDFA", d1) + load("z", "loadDFA", d2)
                  + load("w", "loadDFA", d3) + load("v", "loadDFA", d4) + load("t", "loadDFA", d5)
                  + load("ms", "loadDFA", d6) + get("z", "frameLast") + trace
                  + "push \"w\"\ngetvariable\ntypeof\ntrace\npush \"v\"\ngetvariable\n"
                  + "typeof\ntrace\npush \"t\"\ngetvariable\ntypeof\ntrace\n")),
        "6|undefined|undefined|undefined");
    EXPECT_EQ(vectorAt("cm", "eyePos", "6"), vectorAt("p", "eyePos", "6"));
    EXPECT_EQ(vectorAt("cm", "eyePos", "6"), vectorAt("z", "eyePos", "6"));
    ASSERT_NE(mesh("ms"), nullptr);
    EXPECT_EQ(3.0f, mesh("ms")->positions[2]);

    // A model: two meshes and a camera by name, an entry of version 2 skipped by its size, an
    // entry stating a size past the body's end stopping the walk.
    Bytes body;
    append(body, entry("a", "MSH", 1, meshBlock(1, {{1, 0, 0}}, {})));
    append(body, entry("skip", "MSH", 2, meshBlock(1, {{9, 9, 9}}, {})));
    append(body, entry("b", "MSH", 1, meshBlock(1, {{2, 0, 0}, {3, 0, 0}}, {})));
    append(body, entry("cam", "CAM", 1, cameraFrames({1})));
    Bytes model = tagged("MDL", 1, body, true);
    Bytes broken = body;
    append(broken, entry("late", "MSH", 1, meshBlock(1, {{7, 7, 7}}, {})));
    // Counting back from the end over the 24-byte mesh block and the two words before it lands on
    // the low byte of the size, turning 24 into 255, far more than the bytes left.
    broken[broken.size() - meshBlock(1, {{7, 7, 7}}, {}).size() - 8] = 0xff; // its size byte
    const std::string md = file("x.mdl", model),
                      mb = file("b.mdl", tagged("MDL", 1, broken, false));
    EXPECT_EQ(joined(runNow(load("mdl", "loadMDL", md) + load("br", "loadMDL", mb)
                  + "push \"mdl\"\ngetvariable\npush \"MSH\"\ngetmember\npush "
                    "\"skip\"\ngetmember\ntypeof\ntrace\n"
                  + "push \"br\"\ngetvariable\npush \"MSH\"\ngetmember\npush "
                    "\"late\"\ngetmember\ntypeof\ntrace\n")),
        "undefined|undefined");
    // Loaded entries are grouped by tag and then by name, so mesh "a" of the model is mdl.MSH.a.
    // Null when either step finds no object.
    auto member = [&](const char* holder, const char* kind, const char* name) {
        HNValue k = kHNValueUndefined, v = kHNValueUndefined;
        HNObject_getMember(object(holder), kind, &k);
        HNObject* found = nullptr;
        if (HNValue_isObject(k)) {
            HNObject_getMember(HNValue_object(k), name, &v);
            found = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
        }
        HNValue_free(&k);
        HNValue_free(&v); // the holder keeps it alive
        return found;
    };
    ASSERT_NE(HNObjectPV3DMesh_getVZ3DMesh(member("mdl", "MSH", "a")), nullptr);
    // Two vertices show that the walk resumed exactly at "b" after stepping over the version 2
    // entry.
    EXPECT_EQ(2u, HNObjectPV3DMesh_getVZ3DMesh(member("mdl", "MSH", "b"))->vertexCount);
    EXPECT_NE(member("mdl", "CAM", "cam"), nullptr);
    EXPECT_NE(HNObjectPV3DMesh_getVZ3DMesh(member("br", "MSH", "b")), nullptr)
        << "entries before it stay";
}

} // namespace
