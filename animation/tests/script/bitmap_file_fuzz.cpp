// Fuzz entry for bitmap files read back by the extension object: any bytes as the file given
// to HNExt.BitmapData.load with an object (the private chunks walked, each stored object read
// and its variables handed over, the picture decoded into the bitmap) end without a read or
// write outside their buffers and without stopping the player.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "HNPlayer.h"
#include "HNScript.h"
#include "swf_writer.h"
#include "test_host.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// One player with a bitmap and an object for every input; the input is written to one file.
struct Harness {
    TestHost host;
    HNPlayer* player = nullptr;
    zjx::testing::ScratchDir dir{"anim-bitmap-fuzz"};
    std::string path = dir.file("in.png");
    HNObject* bitmap = nullptr;
    HNObject* load = nullptr; // HNExt.BitmapData
    Harness()
    {
        host.allocLimit = 64u << 20;
        host.maxImageBytes = 1u << 20;
        host.tickStep = 0;
        player = vzCore_new(8u << 20, &host, host.table());
        if (player == nullptr)
            __builtin_trap();
        swfw::Movie movie;
        movie.add(swfw::showFrame()).add(swfw::endTag());
        static const swfw::Bytes file = movie.file();
        if (hn_player_open_buffer(player, file.data(), static_cast<uint32_t>(file.size()), false)
            != 0)
            __builtin_trap();
        host.ticks += 100;
        (void)hn_player_process(player);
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
    for (HNValue* v : {&out, &args[0], &args[1], &args[2]})
        HNValue_free(v);
    HNObject_unref(object);
    if (player->aborted)
        __builtin_trap();
    HNScript_collect(&player->vm);
    h.host.debugLines.clear();
    return 0;
}
