// Fuzz entry for the XML class: any text parsed into a document (plain, ignoring white space,
// or as a caption file, chosen by the first byte) must end in a status, and the document must
// print, copy, index and free without a read or write outside its buffers and within the
// stack. Entities are never expanded and elements nest at most 256 deep, so the seeds' entity
// and nesting bombs cost no more than their length.
#include <cstddef>
#include <cstdint>

#include "HNPlayer.h"
#include "HNScript.h"
#include "fuzz_player.h"

namespace {

// One player with one empty movie open for every input: documents are made and dropped on it.
struct Harness : FuzzPlayer {
    Harness() : FuzzPlayer(8u << 20) { openEmptyMovie(); }
};

void drop(HNValue* v) { HNValue_free(v); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    static Harness h;
    HNPlayer* player = h.player;
    YLVirtualMachine2* vm = &player->vm;
    HNObject* doc = HNObjectXML_new(nullptr, player);
    if (doc == nullptr)
        __builtin_trap();
    const uint8_t mode = data[0];
    HNValue flag = kHNValueUndefined;
    HNValue_setBoolean(&flag, mode & 1);
    HNObject_setMember(doc, "ignoreWhite", flag);
    if (mode & 2) {
        HNValue type = kHNValueUndefined;
        HNValue_setCString(&type, "SAMI", vm->heap);
        HNObject_setMember(doc, "type", type);
        drop(&type);
    }
    HNValue text = kHNValueUndefined;
    if (YLString* s = YLString_newN(data + 1, static_cast<uint32_t>(size - 1), vm->heap)) {
        HNValue_setString(&text, s);
        YLString_unref(s);
    }
    HNObject_callMethodNoFrame(doc, "parseXML", 1, &text, nullptr);
    drop(&text);
    const int32_t status = HNObjectXML_getStatus(doc);
    if (status > 0 || status < -10)
        __builtin_trap();
    HNValue printed = kHNValueUndefined, copy = kHNValueUndefined, index = kHNValueUndefined;
    HNObject_callMethodNoFrame(doc, "toString", 0, nullptr, &printed);
    HNValue deep = kHNValueUndefined;
    HNValue_setBoolean(&deep, 1);
    HNObject_callMethodNoFrame(doc, "cloneNode", 1, &deep, &copy);
    HNObject_getMember(doc, "idMap", &index);
    drop(&printed);
    drop(&copy);
    drop(&index);
    HNObject_unref(doc);
    if (player->aborted)
        __builtin_trap();
    h.host.debugLines.clear();
    return 0;
}
