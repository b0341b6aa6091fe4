// vz3d.mesh.MeshLoader: the file path, read whole, and the object its block or blocks make.
#include "HNPlayer.h"
#include "VZ3DMeshLoader.h"
#include "YLMemoryManager.h"
#include "YLTempLocalFileBuffer.h"
#include "vz3d_classes.h"

namespace {

// Each loader method is one instance of the load template, picked by this enum at compile time. A
// call pops the path and, for the two mesh kinds, up to five option flags, then hands the file's
// bytes to the reader of that format. What the reader makes becomes the script result, and the
// return value is the number of arguments not popped.
enum Method { kLoadMesh, kLoadAnimMesh, kLoadAnimMatrix, kLoadAnimCamera, kLoadDFA, kLoadMDL };

template <Method M>
int32_t load(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1 || self == nullptr || f == nullptr)
        return count;
    HNPlayer* player = f->machine->player;
    char* path = HNActionStackFrame_popCString(f);
    int32_t popped = 1;
    VZ3DMeshOptions options;
    // Flags are popped in this fixed order and only while arguments remain; a missing one keeps
    // its default from VZ3DMeshOptions. With a count of 3 the path, flipU and flipV are taken, and
    // 3 - 3 = 0 is returned.
    if (M == kLoadMesh || M == kLoadAnimMesh) {
        bool* flags[5] = {&options.flipU, &options.flipV, &options.swapYZ, &options.reverseWinding,
            &options.swapUV};
        for (bool* flag : flags)
            if (popped < count) {
                *flag = HNActionStackFrame_popBoolean(f) != 0;
                ++popped;
            }
    }
    YLTempLocalFileBuffer file;
    if (path != nullptr && player != nullptr && file.open(player, path)) {
        HNObject* made = nullptr;
        VZ3DReader in{file.data, file.size};
        switch (M) {
        case kLoadMesh:
            made = VZ3DMeshLoader_readBlock(kVZ3DMesh, in, options, player);
            break;
        case kLoadAnimMesh:
            made = VZ3DMeshLoader_readBlock(kVZ3DAnimMesh, in, options, player);
            break;
        case kLoadAnimMatrix:
            made = VZ3DMeshLoader_readBlock(kVZ3DAnimMatrix, in, options, player);
            break;
        case kLoadAnimCamera:
            made = VZ3DMeshLoader_readAnimCameraFile(file.data, file.size, player);
            break;
        case kLoadDFA:
            made = VZ3DMeshLoader_readDFA(file.data, file.size, player);
            break;
        case kLoadMDL:
            made = VZ3DMeshLoader_readMDL(file.data, file.size, player);
            break;
        }
        // The result takes its own reference, so the one the reader returned is dropped in both
        // branches; otherwise the object would leak.
        if (made != nullptr && result != nullptr) {
            HNValue_setObject(result, made);
            HNObject_unref(made);
        } else if (made != nullptr) {
            HNObject_unref(made);
        }
    }
    // The popped string belongs to this call and is freed even when the file did not open.
    if (path != nullptr)
        YLMemoryManager::free(path);
    return count - popped;
}

} // namespace

HNObject* HNObjectVZ3DMeshLoader_new(YLVirtualMachine2* vm)
{
    // A plain object, not a class: scripts call the methods on it directly, without constructing
    // anything.
    HNObject* loader = HNObjectObject_new(vm);
    if (loader == nullptr)
        return nullptr;
    static const HNClassMethod methods[]
        = {{"loadMesh", load<kLoadMesh>}, {"loadAnimMesh", load<kLoadAnimMesh>},
            {"loadAnimMatrix", load<kLoadAnimMatrix>}, {"loadAnimCamera", load<kLoadAnimCamera>},
            {"loadDFA", load<kLoadDFA>}, {"loadMDL", load<kLoadMDL>}, {nullptr, nullptr}};
    HNObject_addNativeMethods(loader, methods);
    return loader;
}
