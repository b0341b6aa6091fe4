// Fuzz entry for what the host page hands the external interface: any text as an invoke
// request for a registered callback (first byte even) or as the page's answer to a call (odd)
// is parsed, decoded into script values and answered without a read or write outside its
// buffers, within the stack, without stopping the player, and leaving nothing alive once the
// collector has run.
#include <cstddef>
#include <cstdint>

#include "HNEmbed.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "swf_writer.h"
#include "test_host.h"
#include "vzScriptAPI.h"

namespace {

// One player with the interface switched on and a callback "cb" that returns its arguments.
struct Harness {
    TestHost host;
    HNPlayer* player = nullptr;
    std::string answer;
    uint32_t baseline = 0;
    uint32_t inputs = 0;
    uint32_t heapUse = 0; // after the first hundred inputs
    Harness()
    {
        host.allocLimit = 64u << 20;
        host.tickStep = 0;
        host.enableDevice();
        host.onEvaluate = [this](const std::string&) {
            _vzString s{};
            vzCore_initUTF8String(player, &s, answer.c_str());
            if (vzCore_setExternalReturnValue(player, &s) != 0)
                __builtin_trap();
        };
        player = vzCore_new(8u << 20, &host, host.table());
        if (player == nullptr)
            __builtin_trap();
        swfw::Movie movie;
        movie.add(swfw::tag(12, swfw::doAction(swfw::actions(R"(
            push "o", 0, "Object"
            newobject
            setvariable
            function - 
              push "arguments"
              getvariable
              return
            end
            push "o"
            getvariable
            push "cb", 3, "flash"
            getvariable
            push "external"
            getmember
            push "ExternalInterface"
            getmember
            push "addCallback"
            callmethod
            pop
        )"))));
        movie.add(swfw::showFrame()).add(swfw::endTag());
        static const swfw::Bytes file = movie.file();
        _vzString id{};
        vzCore_initUTF8String(player, &id, "page");
        if (vzCore_enableExternal(player, 1, 1, &id) != 0
            || hn_player_open_buffer(player, file.data(), static_cast<uint32_t>(file.size()), false)
                != 0)
            __builtin_trap();
        host.ticks += 100;
        (void)hn_player_process(player);
        _vzString name{};
        vzCore_initUTF8String(player, &name, "cb");
        if (vzCore_haveExternalCallback(player, &name) != 1)
            __builtin_trap();
        HNScript_collect(&player->vm);
        baseline = player->vm.objectCount;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    static Harness h;
    HNPlayer* player = h.player;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        _vzString name{}, request{}, result{};
        vzCore_initUTF8String(player, &name, "cb");
        vzCore_initUTF8String(player, &request, text.c_str());
        if (vzCore_invokeExternalCallback(player, &name, &request, &result) == 0)
            vzCore_freeString(player, &result);
    } else {
        h.answer = text;
        HNObject* ei = player->vm.prototypes[kHNProtoExternalInterface];
        HNValue args[2] = {kHNValueUndefined, kHNValueUndefined};
        HNValue_setCString(&args[0], "f", player->heap);
        HNValue_setCString(&args[1], "x", player->heap);
        HNValue out = kHNValueUndefined;
        HNObject_callMethodNoFrame(ei, "call", 2, args, &out);
        for (HNValue* v : {&out, &args[0], &args[1]})
            HNValue_free(v);
    }
    if (player->aborted)
        __builtin_trap();
    // Decoded documents hold cycles until a collection (content asks for one through
    // HNExt.doGC); after it nothing the input made may still be alive.
    HNScript_collect(&player->vm);
    if (player->vm.objectCount != h.baseline)
        __builtin_trap();
    // Nor heap memory: what a leak of a few bytes an input adds up to within a run stops it.
    uint32_t used = 0, total = 0;
    (void)hn_player_get_memory_usage(player, &used, &total); // answers 0
    if (++h.inputs == 100)
        h.heapUse = used;
    else if (h.inputs > 100 && used > h.heapUse + (1u << 20))
        __builtin_trap();
    h.host.evaluated.clear();
    h.host.debugLines.clear();
    return 0;
}
