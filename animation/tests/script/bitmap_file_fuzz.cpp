// Fuzz entry for bitmap files read back by the extension object: any bytes as the file given
// to HNExt.BitmapData.load with an object (the private chunks walked, each stored object read
// and its variables handed over, the picture decoded into the bitmap, a compressed texture
// file written over its bytes) and to createFromFile end without a read or write outside their
// buffers and without stopping the player.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "HNBitmapData.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "fuzz_player.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// One player with a bitmap and an object for every input; the input is written to one file.
struct Harness : FuzzPlayer {
    zjx::testing::ScratchDir dir{"anim-bitmap-fuzz"};
    std::string path = dir.file("in.png");
    HNObject* bitmap = nullptr;
    HNObject* load = nullptr; // HNExt.BitmapData
    Harness() : FuzzPlayer(8u << 20)
    {
        host.maxImageBytes = 1u << 20;
        openEmptyMovie();
        bitmap = HNObjectBitmapData_new(8, 8, 0, 101, player);
        HNValue ext = kHNValueUndefined, member = kHNValueUndefined;
        HNObject_getMember(player->vm.global, "HNExt", &ext);
        if (HNValue_isObject(ext))
            HNObject_getMember(HNValue_object(ext), "BitmapData", &member);
        if (bitmap == nullptr || !HNValue_isObject(member))
            __builtin_trap();
        load = HNValue_object(member);
        HNObject_ref(load);
        HNValue_free(&member);
        HNValue_free(&ext);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static Harness h;
    HNPlayer* player = h.player;
    // A new file each time: truncating the last one made the file system write it out on close.
    std::remove(h.path.c_str());
    if (FILE* f = std::fopen(h.path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    HNObject* object = HNObjectObject_new(&player->vm);
    if (object == nullptr)
        __builtin_trap();
    HNValue args[3] = {kHNValueUndefined, kHNValueUndefined, kHNValueUndefined};
    HNValue_setCString(&args[0], h.path.c_str(), player->heap);
    HNValue_setObject(&args[1], h.bitmap);
    HNValue_setObject(&args[2], object);
    HNValue out = kHNValueUndefined;
    HNObject_callMethodNoFrame(h.load, "load", 3, args, &out);
    HNValue_free(&out);
    // The same file as a new bitmap of its own type (a compressed texture file stays one).
    HNObject_callMethodNoFrame(h.load, "createFromFile", 1, args, &out);
    for (HNValue* v : {&out, &args[0], &args[1], &args[2]})
        HNValue_free(v);
    HNObject_unref(object);
    // A texture file made the bitmap a compressed texture: the next input gets pixels again.
    if (HNObjectBitmapData_getBuffer(h.bitmap)->isTexture()) {
        HNObject_unref(h.bitmap);
        h.bitmap = HNObjectBitmapData_new(8, 8, 0, 101, player);
        if (h.bitmap == nullptr)
            __builtin_trap();
    }
    if (player->aborted)
        __builtin_trap();
    HNScript_collect(&player->vm);
    // What the host notes is let go each input: an input whose allocations outlive it (the
    // paths of the files opened, kept for the tests) makes libFuzzer run a leak check after it,
    // which cost twelve times the input.
    h.host.debugLines.clear();
    h.host.fileOpens.clear();
    return 0;
}
