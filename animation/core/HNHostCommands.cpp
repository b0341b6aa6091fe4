// The command channels that end at the host: the runtime-extension command with its text
// answer, and the transports of the FSCommand2 queries (get, set and their variable forms,
// send, soft keys, text answers stored into a variable, plain integer queries). Strings go to
// the host in the content's encoding (UTF-8 from version 6, else the host code page) as
// descriptors, or as UTF-16 or UTF-8 to the older entries; answers come back the same way.
#include <cstring>

#include "HNPlayer.h"
#include "YLContent.h"
#include "YLVirtualMachine2.h"
#include "vzHAL.h"

namespace {

bool contentUTF8(const HNPlayer* player) { return player->vm.utf8Strings != 0; }

_vzString descriptor(const HNPlayer* player, const char* text)
{
    _vzString s{};
    s.kind = contentUTF8(player) ? kVZStringUTF8 : kVZStringNative;
    s.data = text != nullptr ? text : "";
    s.length = static_cast<uint16_t>(text != nullptr ? std::strlen(text) : 0);
    return s;
}

char* copyText(HNPlayer* player, const char* text, size_t n)
{
    auto* out
        = static_cast<char*>(YLMemoryManager::alloc(player->heap, static_cast<uint32_t>(n + 1)));
    if (out != nullptr) {
        std::memcpy(out, text, n);
        out[n] = 0;
    }
    return out;
}

} // namespace

char* hncb_DescriptorToContent(HNPlayer* player, const _vzString* s)
{
    if (s->kind == kVZStringNone || s->data == nullptr)
        return nullptr;
    if (contentUTF8(player))
        return hn_string_to_utf8(player, s);
    switch (s->kind) {
    case kVZStringNative:
        return copyText(player, static_cast<const char*>(s->data), s->length);
    case kVZStringUTF8:
        return hncb_UTF8ToNative(player, static_cast<const char*>(s->data), s->length);
    case kVZStringUTF16:
        return hncb_UCS2ToNative(player, static_cast<const char16_t*>(s->data), s->length, nullptr);
    default:
        return nullptr;
    }
}

namespace {

char* descriptorText(HNPlayer* player, const _vzString* s)
{
    return hncb_DescriptorToContent(player, s);
}

// Content text to UTF-16 and UTF-8 for the older entries (heap copies).
char16_t* toUTF16(HNPlayer* player, const char* text)
{
    const auto n = static_cast<uint32_t>(std::strlen(text));
    return contentUTF8(player) ? hncb_UTF8ToUCS2(player, text, n, nullptr)
                               : hncb_NativeToUCS2(player, text, n, nullptr);
}
char* toUTF8(HNPlayer* player, const char* text)
{
    return contentUTF8(player)
        ? copyText(player, text, std::strlen(text))
        : hncb_NativeToUTF8(player, text, static_cast<uint32_t>(std::strlen(text)));
}
size_t unitCount(const char16_t* units)
{
    size_t n = 0;
    while (units[n] != 0)
        ++n;
    return n;
}
char* fromUTF16(HNPlayer* player, const char16_t* units)
{
    const auto n = static_cast<uint32_t>(unitCount(units));
    return contentUTF8(player) ? hncb_UCS2ToUTF8(player, units, n, nullptr)
                               : hncb_UCS2ToNative(player, units, n, nullptr);
}
char* fromUTF8(HNPlayer* player, const char* text)
{
    return contentUTF8(player)
        ? copyText(player, text, std::strlen(text))
        : hncb_UTF8ToNative(player, text, static_cast<uint32_t>(std::strlen(text)));
}

YLString* ownedToString(HNPlayer* player, char* text)
{
    if (text == nullptr)
        return nullptr;
    YLString* s = YLString_new(text, player->heap);
    YLMemoryManager::free(text);
    return s;
}

const char* argText(YLString* const* args, int32_t i)
{
    return args != nullptr && args[i] != nullptr ? YLString_text(args[i]) : nullptr;
}

using HostListFn = int32_t (*)(void* user, int32_t count, const _vzString* args, _vzString* answer);
using HostSendFn = int32_t (*)(void* user, int32_t count, const _vzString* args);
using OlderWideFn
    = int32_t (*)(HNPlayer*, int32_t count, const char16_t* const* args, char16_t** answer);
using OlderNarrowFn = int32_t (*)(HNPlayer*, int32_t count, const char* const* args, char** answer);
using OlderWideSendFn = int32_t (*)(HNPlayer*, int32_t count, const char16_t* const* args);
using OlderNarrowSendFn = int32_t (*)(HNPlayer*, int32_t count, const char* const* args);

// One FSCommand2 list call: the host abstraction entry, else the older UTF-16 entry, else the
// older 8-bit one. `keepNull` passes a missing argument as an empty descriptor to the host and a
// null pointer to the older entries (soft-key labels); otherwise it is the empty text.
int32_t listCall(HNPlayer* player, vzHALSpare hostEntry, vzHALSpare wideEntry,
    vzHALSpare narrowEntry, int32_t count, YLString* const* args, YLString** out, bool send,
    bool keepNull)
{
    const int32_t n = count > 0 ? count : 0;
    if (hostEntry != nullptr) {
        auto* list = static_cast<_vzString*>(YLMemoryManager::allocClear(
            player->heap, static_cast<uint32_t>((n + 1) * sizeof(_vzString))));
        if (list == nullptr)
            return -1;
        for (int32_t i = 0; i < n; ++i)
            list[i] = descriptor(player, argText(args, i));
        int32_t answer = 0;
        if (send) {
            answer = reinterpret_cast<HostSendFn>(hostEntry)(player->userData, n, list);
        } else {
            _vzString reply{};
            answer = reinterpret_cast<HostListFn>(hostEntry)(
                player->userData, n, list, out != nullptr ? &reply : nullptr);
            if (out != nullptr)
                *out = ownedToString(player, descriptorText(player, &reply));
            answer = answer != 0 ? 1 : 0;
        }
        YLMemoryManager::free(list);
        return answer;
    }
    const bool wide = wideEntry != nullptr;
    if (!wide && narrowEntry == nullptr)
        return -1;
    const auto room = static_cast<uint32_t>((n + 1) * sizeof(void*));
    auto** units
        = wide ? static_cast<char16_t**>(YLMemoryManager::allocClear(player->heap, room)) : nullptr;
    auto** texts
        = wide ? nullptr : static_cast<char**>(YLMemoryManager::allocClear(player->heap, room));
    if (units == nullptr && texts == nullptr)
        return -1;
    bool ok = true;
    for (int32_t i = 0; i < n; ++i) {
        const char* text = argText(args, i);
        if (text == nullptr && keepNull)
            continue;
        if (wide)
            ok = (units[i] = toUTF16(player, text != nullptr ? text : "")) != nullptr && ok;
        else
            ok = (texts[i] = toUTF8(player, text != nullptr ? text : "")) != nullptr && ok;
    }
    int32_t answer = -1;
    if (ok && wide) {
        if (send) {
            answer = reinterpret_cast<OlderWideSendFn>(wideEntry)(player, n, units);
        } else {
            char16_t* reply = nullptr;
            answer = reinterpret_cast<OlderWideFn>(wideEntry)(
                player, n, units, out != nullptr ? &reply : nullptr);
            if (reply != nullptr) {
                if (out != nullptr)
                    *out = ownedToString(player, fromUTF16(player, reply));
                hncb_MemFree(player, reply);
            }
        }
    } else if (ok) {
        if (send) {
            answer = reinterpret_cast<OlderNarrowSendFn>(narrowEntry)(player, n, texts);
        } else {
            char* reply = nullptr;
            answer = reinterpret_cast<OlderNarrowFn>(narrowEntry)(
                player, n, texts, out != nullptr ? &reply : nullptr);
            if (reply != nullptr) {
                if (out != nullptr)
                    *out = ownedToString(player, fromUTF8(player, reply));
                hncb_MemFree(player, reply);
            }
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (units != nullptr && units[i] != nullptr)
            YLMemoryManager::free(units[i]);
        if (texts != nullptr && texts[i] != nullptr)
            YLMemoryManager::free(texts[i]);
    }
    YLMemoryManager::free(units != nullptr ? static_cast<void*>(units) : static_cast<void*>(texts));
    return answer;
}

using HostCommandFn = int32_t (*)(
    void* user, const _vzString* command, const _vzString* argument, _vzString* answer);
// The older entries leave their answer, a block of the host's, in the out argument.
using OlderCommandFn = void (*)(HNPlayer*, const char* command, const char* argument, char**);
using OlderWideCommandFn
    = void (*)(HNPlayer*, const char16_t* command, const char16_t* argument, char16_t**);

} // namespace

void hncb_DoHNCommand(HNPlayer* player, const char* command, const char* argument, char** answer)
{
    if (command == nullptr)
        return;
    if (argument == nullptr)
        argument = "";
    if (std::strcmp(command, "RunYHFViewer") == 0) {
        // Reopens the given content with the next step; nothing reaches the host.
        if (char* path = copyText(player, argument, std::strlen(argument))) {
            if (player->pendingReopen != nullptr)
                YLMemoryManager::free(player->pendingReopen);
            player->pendingReopen = path;
        }
        return;
    }
    if (auto entry = reinterpret_cast<HostCommandFn>(player->host.command.doHNCommand)) {
        const _vzString c = descriptor(player, command), a = descriptor(player, argument);
        _vzString reply{};
        (void)entry(player->userData, &c, &a, &reply); // the answer text says it all
        char* text = descriptorText(player, &reply);
        if (text != nullptr && text[0] != 0 && answer != nullptr)
            *answer = text;
        else if (text != nullptr)
            YLMemoryManager::free(text);
        return;
    }
    const auto narrow
        = reinterpret_cast<OlderCommandFn>(player->oldTable.entries[kHNCBDoHNCommand]);
    const auto wide
        = reinterpret_cast<OlderWideCommandFn>(player->oldTable.entries[kHNCBDoHNCommandW]);
    const bool useWide = wide != nullptr && (contentUTF8(player) || narrow == nullptr);
    char* text = nullptr;
    if (useWide) {
        char16_t* c = toUTF16(player, command);
        char16_t* a = toUTF16(player, argument);
        char16_t* reply = nullptr;
        if (c != nullptr && a != nullptr)
            wide(player, c, a, &reply);
        if (reply != nullptr) {
            text = fromUTF16(player, reply);
            hncb_MemFree(player, reply);
        }
        if (c != nullptr)
            YLMemoryManager::free(c);
        if (a != nullptr)
            YLMemoryManager::free(a);
    } else if (narrow != nullptr) {
        char* c = toUTF8(player, command);
        char* a = toUTF8(player, argument);
        char* reply = nullptr;
        if (c != nullptr && a != nullptr)
            narrow(player, c, a, &reply);
        if (reply != nullptr) {
            text = fromUTF8(player, reply);
            hncb_MemFree(player, reply);
        }
        if (c != nullptr)
            YLMemoryManager::free(c);
        if (a != nullptr)
            YLMemoryManager::free(a);
    }
    if (text != nullptr && answer != nullptr)
        *answer = text;
    else if (text != nullptr)
        YLMemoryManager::free(text);
}

int32_t hncb_FLGetSet(
    HNPlayer* player, int32_t count, YLString* const* args, YLString** out, int32_t vars)
{
    const int32_t host = (vars != 0 ? 2 : 0) + (out != nullptr ? 0 : 1);
    const int32_t older = (vars != 0 ? 4 : 0) + (out != nullptr ? 0 : 2);
    return listCall(player, player->host.fsCommand2.entries[host],
        player->fsCommand2Table[older + 1], player->fsCommand2Table[older], count, args, out, false,
        false);
}

int32_t hncb_FLSend(HNPlayer* player, int32_t count, YLString* const* args)
{
    return listCall(player, player->host.fsCommand2.entries[4], player->fsCommand2Table[38],
        player->fsCommand2Table[37], count, args, nullptr, true, false);
}

int32_t hncb_FLSetSoftKeys(HNPlayer* player, int32_t count, YLString* const* args)
{
    return listCall(player, player->host.fsCommand2.entries[26], player->fsCommand2Table[34],
        player->fsCommand2Table[33], count, args, nullptr, true, true);
}

int32_t hncb_FLReturnStringToVarVZ(HNPlayer* player, vzHALSpare hostEntry, vzHALSpare olderEntry,
    HNVariablePool* target, const char* name)
{
    // 0 once a text reached the variable (a read-only one keeps its value; the text still
    // arrived), else -1.
    if (hostEntry != nullptr) {
        _vzString reply{};
        int32_t result = -1;
        if (reinterpret_cast<int32_t (*)(void*, _vzString*)>(hostEntry)(player->userData, &reply)
            != 0)
            if (char* text = descriptorText(player, &reply)) {
                if (text[0] != 0) {
                    (void)HNVariablePool_assignCString(target, name, text);
                    result = 0;
                }
                YLMemoryManager::free(text);
            }
        return result;
    }
    if (olderEntry == nullptr)
        return -1;
    // The older entry answers with a block of the host's holding the text.
    char* reply = reinterpret_cast<char* (*)(HNPlayer*)>(olderEntry)(player);
    if (reply == nullptr)
        return -1;
    (void)HNVariablePool_assignCString(target, name, reply);
    hncb_MemFree(player, reply);
    return 0;
}
