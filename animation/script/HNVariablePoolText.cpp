// Text forms of variable pools: URL-encoded input and output, multipart form bodies with
// the host's files of the player's file storage folder, and XML attribute text.
#include <cstdio>
#include <cstring>

#include "HNEmbed.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLUtilities.h"
#include "vzHAL.h"

namespace {

// The part is copied first because it ends at a length, not at a zero byte. Null means memory ran
// out; otherwise the caller owns the decoded string.
YLString* decodePart(const char* text, size_t n, YLMemoryManager* heap)
{
    YLString* raw = YLString_newN(text, static_cast<uint32_t>(n), heap);
    if (raw == nullptr)
        return nullptr;
    YLString* decoded = YLString_unquote(raw, heap);
    YLString_unref(raw);
    return decoded;
}

// Takes the address of the string pointer because adding text may put another string there.
// Callers must go on with the updated pointer.
bool appendText(YLString** out, const char* text, YLMemoryManager* heap)
{
    return YLString_addNativeN(out, text, static_cast<uint32_t>(std::strlen(text)), heap);
}

// Name and value of a variable as texts for a request (code page when the player asks).
struct Pair {
    // Both texts belong to the pair. One of them may be set while ok is false, so freePair is due
    // for failed pairs too.
    char* name = nullptr;
    char* value = nullptr;
    bool ok = false;
};

// The value is turned into C text, so an object may run its toString here. Without a code page the
// text moves into the pair uncopied; with one, the converted texts are kept and the original is
// freed at once.
Pair pairOf(HNVariablePool* pool, HNVariable* v, HNPlayer* player)
{
    Pair p;
    YLVirtualMachine2* vm = pool->machine;
    char* value = HNValue_getCString(v->value, vm);
    if (value == nullptr)
        return p;
    const char* name = YLString_text(v->name);
    if (player != nullptr && player->useCodepage) {
        p.name = hncb_UTF8ToNative(player, name, static_cast<uint32_t>(std::strlen(name)));
        p.value = hncb_UTF8ToNative(player, value, static_cast<uint32_t>(std::strlen(value)));
        YLMemoryManager::free(value);
        p.ok = p.name != nullptr && p.value != nullptr;
        return p;
    }
    p.name = yl_strdup(name, vm->heap);
    p.value = value;
    p.ok = p.name != nullptr;
    return p;
}

void freePair(Pair& p)
{
    if (p.name != nullptr)
        YLMemoryManager::free(p.name);
    if (p.value != nullptr)
        YLMemoryManager::free(p.value);
    // Clearing the pointers makes a second call harmless.
    p = Pair{};
}

bool isFileValue(const char* value)
{
    return std::strlen(value) > 6 && std::strncmp(value, "file://", 7) == 0;
}

} // namespace

// Cuts the text at "&" and each part at its first "=". In "a=1&b=2" the first part has n = 3 and
// nameLength 1, leaving 3 - 1 - 1 = 1 character of value. A part without "=" gets an empty value,
// and one that starts with "=" is skipped.
void HNVariablePool_putUrlencodedString(HNVariablePool* pool, const char* text)
{
    YLMemoryManager* heap = pool->heap;
    const char* p = text;
    for (;;) {
        // Steps over one extra "&", so "a&&b" assigns a and b without an empty name between them.
        if (*p == '&')
            ++p;
        const char* end = std::strchr(p, '&');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == 0 || p[0] != '=') {
            // The search is limited to n characters; otherwise a part without "=" would pick up
            // the one of a later part.
            const char* eq = static_cast<const char*>(std::memchr(p, '=', n));
            const size_t nameLength = eq != nullptr ? static_cast<size_t>(eq - p) : n;
            YLString* name = decodePart(p, nameLength, heap);
            YLString* value = eq != nullptr ? decodePart(eq + 1, n - nameLength - 1, heap)
                                            : YLString_new("", heap);
            if (name != nullptr && value != nullptr) {
                // Assigned as scripts assign, so the text fields bound to it show the value.
                if (HNVariable* v = HNVariablePool_findVariable(pool, YLString_text(name), true)) {
                    HNValue text = kHNValueUndefined;
                    HNValue_setString(&text, value);
                    hn_variable_assign_value(v, text, pool->machine);
                    HNValue_free(&text);
                }
            }
            if (name != nullptr)
                YLString_unref(name);
            if (value != nullptr)
                YLString_unref(value);
        }
        if (end == nullptr)
            break;
        p = end + 1;
        if (*p == 0) {
            // A trailing "&": the empty name.
            if (HNVariable* v = HNVariablePool_findVariable(pool, "", true))
                (void)hn_variable_assign_cstring(v, "", heap); // out of memory leaves it
            break;
        }
    }
}

// Builds the pairs from the last variable to the first, the reverse of the multipart order. A pair
// that cannot be made ends the list but keeps what is there, while a failed append drops the lot
// and gives null. An empty result is null as well, and player may be null.
YLString* HNVariablePool_getUrlencodedString(HNVariablePool* pool, HNPlayer* player)
{
    if (pool == nullptr)
        return nullptr;
    YLMemoryManager* heap = pool->heap;
    YLStringBuilder b{heap, YLString_newAllocN(50, heap), 50};
    if (b.string == nullptr)
        return nullptr;
    // Has to come before the walk, which reads the pool's linked list directly.
    HNVariablePool_materialize(pool);
    for (HNVariable* v = pool->last; v != nullptr; v = v->prev) {
        Pair p = pairOf(pool, v, player);
        if (!p.ok) {
            freePair(p);
            break;
        }
        YLString* name = YLString_new(p.name, heap);
        YLString* value = YLString_new(p.value, heap);
        YLString* qn = name != nullptr ? YLString_quoteSpace(name, true, heap) : nullptr;
        YLString* qv = value != nullptr ? YLString_quoteSpace(value, true, heap) : nullptr;
        const bool added
            = qn != nullptr && qv != nullptr && b.addURLForm(YLString_text(qn), YLString_text(qv));
        for (YLString* s : {name, value, qn, qv})
            if (s != nullptr)
                YLString_unref(s);
        freePair(p);
        if (!added) {
            YLString_unref(b.string);
            return nullptr;
        }
    }
    // Taken from the builder only now, since adding pairs may have replaced its string.
    YLString* out = b.string;
    const uint32_t n = YLString_length(out);
    if (n == 0) {
        YLString_unref(out);
        return nullptr;
    }
    // Leaves off the last character, the separator that follows the final pair. The n == 0 test
    // above keeps n - 1 from wrapping around.
    YLString* cut = YLString_newN(YLString_text(out), n - 1, heap);
    YLString_unref(out);
    return cut;
}

// Two results: the boundary is returned and the body goes to out, both owned by the caller. Out
// becomes null when no part was written, but the other null returns leave it untouched. Player
// must not be null, as its random state is used.
YLString* HNVariablePool_getMultipartString(HNVariablePool* pool, YLString** out, HNPlayer* player)
{
    YLMemoryManager* heap = pool->heap;
    HNVariablePool_materialize(pool);
    if (pool->first == nullptr)
        return nullptr;
    // Large enough: 12 characters before the number, at most 11 for an int, 10 after it and the
    // final zero make 34.
    char boundary[48];
    std::snprintf(boundary, sizeof boundary, "FerroWright.%d.Multipart",
        static_cast<int>(YLRandGen_randRange(&player->random, 0x1000000)));
    YLString* body = YLString_new("", heap);
    // A file that cannot be opened adds no part, so a pool with variables may still write nothing.
    // This flag then prevents a body made of the closing line alone.
    bool wrote = false;
    for (HNVariable* v = pool->first; body != nullptr && v != nullptr; v = v->next) {
        Pair p = pairOf(pool, v, player);
        if (!p.ok) {
            freePair(p);
            YLString_unref(body);
            return nullptr;
        }
        bool ok = true;
        if (isFileValue(p.value)) {
            // A script's file name reaches the host only inside the player's file storage
            // folder; read, never write: mode 0 would open the file for writing.
            char* local = hn_player_storage_path(player, p.value + 7);
            void* file = local != nullptr ? hncb_FileOpen(player, local, 1, 0) : nullptr;
            if (local != nullptr)
                YLMemoryManager::free(local);
            if (file != nullptr) {
                const char* slash = std::strrchr(p.value, '/');
                ok = appendText(&body, "--", heap) && appendText(&body, boundary, heap)
                    && appendText(&body, "\r\nContent-Disposition: form-data; name=\"", heap)
                    && appendText(&body, p.name, heap) && appendText(&body, "\"; filename=\"", heap)
                    && appendText(&body, slash + 1, heap)
                    && appendText(
                        &body, "\"\r\nContent-Type: application/octet-stream\r\n\r\n", heap);
                const int32_t size = hncb_FileGetSize(player, file);
                char buffer[512];
                // Reads in pieces: 1300 bytes come as 512, 512 and 276. A read that gives nothing
                // ends the loop without failing the request, so the body holds what arrived until
                // then.
                for (int32_t done = 0; ok && done < size;) {
                    const int32_t want = size - done < 512 ? size - done : 512;
                    const int32_t got = hncb_FileRead(player, file, buffer, want);
                    if (got <= 0)
                        break;
                    ok = YLString_addNativeN(&body, buffer, static_cast<uint32_t>(got), heap);
                    done += got;
                }
                ok = ok && appendText(&body, "\r\n", heap);
                // Runs even when an append failed, since ok is examined only after the file is
                // closed and the pair freed.
                hncb_FileClose(player, file);
                wrote = true;
            }
        } else {
            ok = appendText(&body, "--", heap) && appendText(&body, boundary, heap)
                && appendText(&body, "\r\nContent-Disposition: form-data; name=\"", heap)
                && appendText(&body, p.name, heap) && appendText(&body, "\"\r\n\r\n", heap)
                && appendText(&body, p.value, heap) && appendText(&body, "\r\n", heap);
            wrote = true;
        }
        freePair(p);
        if (!ok) {
            YLString_unref(body);
            return nullptr;
        }
    }
    if (body == nullptr || !wrote) {
        if (body != nullptr)
            YLString_unref(body);
        *out = nullptr;
        return nullptr;
    }
    if (!(appendText(&body, "--", heap) && appendText(&body, boundary, heap)
            && appendText(&body, "--\r\n", heap))) {
        YLString_unref(body);
        return nullptr;
    }
    *out = body;
    return YLString_new(boundary, heap);
}

// Puts a space before each attribute, so variables a = 1 and b = 2 give ` a="1" b="2"`, ready to
// follow a tag name. A value without text ends the list and keeps what is there; a failed append
// gives null. The caller owns the result.
YLString* HNVariablePool_makeAttributesString(HNVariablePool* pool)
{
    HNVariablePool_materialize(pool);
    if (pool->first == nullptr)
        return nullptr;
    YLMemoryManager* heap = pool->heap;
    YLString* out = YLString_new("", heap);
    for (HNVariable* v = pool->first; out != nullptr && v != nullptr; v = v->next) {
        char* value = HNValue_getCString(v->value, pool->machine);
        if (value == nullptr)
            break;
        const bool ok = appendText(&out, " ", heap)
            && appendText(&out, YLString_text(v->name), heap) && appendText(&out, "=\"", heap)
            && appendText(&out, value, heap) && appendText(&out, "\"", heap);
        YLMemoryManager::free(value);
        if (!ok) {
            YLString_unref(out);
            return nullptr;
        }
    }
    return out;
}

// Looks at string values as they are and converts nothing, so asking runs no toString.
bool HNVariablePool_hasFile(HNVariablePool* pool)
{
    HNVariablePool_materialize(pool);
    for (HNVariable* v = pool->first; v != nullptr; v = v->next)
        if (HNValue_isString(v->value) && isFileValue(YLString_text(HNValue_string(v->value))))
            return true;
    return false;
}
