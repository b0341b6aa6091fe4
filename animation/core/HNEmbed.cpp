// The embedding interface beyond lifecycle, loading, input and drawing: configuration, what
// the host may read about the open content (version, stage size, frame rate, frames,
// background), language and time zone, root variables, host messages and the sound hooks.
#include "HNEmbed.h"

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "YLSoundMixer.h"
#include "YLContent.h"
#include "zjx/base/hex.h"

namespace {

bool isSWF(const HNPlayer* player)
{
    return player != nullptr && player->core != nullptr && player->core->mainContent != nullptr
        && player->core->mainContent->type == kYLContentFlash;
}

} // namespace

int32_t hn_player_set_config(HNPlayer* player, uint32_t word)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    player->config = word;
    return 0;
}
int32_t vzCore_setConfig(HNPlayer* player, uint32_t word)
{
    return hn_player_set_config(player, word);
}
uint32_t vzCore_getConfig(const HNPlayer* player) { return player == nullptr ? 0 : player->config; }

int32_t hn_player_set_loop(HNPlayer* player, int32_t flag)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    player->core->looping = flag ? 1 : 0;
    return 0;
}

int32_t hn_player_set_quality(HNPlayer* player, int32_t quality)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    player->quality = quality & 0xFF;
    if (player->core != nullptr && player->core->mainContent != nullptr && !player->aborted) {
        player->core->display.quality = static_cast<uint8_t>(quality);
        // The whole stage is drawn again at once in the new quality.
        return hn_player_redraw_all(player);
    }
    return 0;
}
int32_t vzCore_setQuality(HNPlayer* player, int32_t q) { return hn_player_set_quality(player, q); }
int32_t hn_player_get_quality(const HNPlayer* player)
{
    return player == nullptr ? 2 : static_cast<uint8_t>(player->quality);
}
int32_t vzCore_getQuality(const HNPlayer* player) { return hn_player_get_quality(player); }

int32_t hn_player_get_movie_version(const HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr || player->core->mainContent == nullptr)
        return -1;
    return player->core->mainContent->version;
}
int32_t vzCore_getContentVersion(const HNPlayer* p) { return hn_player_get_movie_version(p); }
int32_t vzCore_getContentScriptLanguage(const HNPlayer* player)
{
    return player != nullptr && player->core != nullptr && player->core->mainContent != nullptr ? 1
                                                                                                : 0;
}

int32_t hn_player_get_movie_size(int32_t* width, int32_t* height, const HNPlayer* player)
{
    *width = *height = 0;
    if (!isSWF(player))
        return 0;
    const YLRect& r = player->core->display.frameRect;
    if (HNRect_isEmpty(&r))
        return 0;
    *width = (r.xmax - r.xmin) / 20;
    *height = (r.ymax - r.ymin) / 20;
    return 0;
}
int32_t vzCore_getContentFrameSize(int32_t* width, int32_t* height, const HNPlayer* player)
{
    return hn_player_get_movie_size(width, height, player);
}

int32_t hn_player_get_movie_rate(const HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr || player->core->mainContent == nullptr)
        return 0;
    if (!isSWF(player))
        return 20;
    return player->core->mainContent->frameRateRaw() >> 8;
}
int32_t vzCore_getContentFrameRate(const HNPlayer* player)
{
    return hn_player_get_movie_rate(player);
}

int32_t hn_player_get_main_frame_count(const HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr)
        return 0;
    YLDisplayNodeContainer* root = player->core->rootClip();
    return root == nullptr ? 0 : root->timelineFrameCount();
}

int32_t hn_player_get_main_current_frame(const HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr)
        return -1;
    YLDisplayNodeContainer* root = player->core->rootClip();
    return root == nullptr ? -1 : root->currentFrameIndex();
}

int32_t hn_player_get_background_color(
    const HNPlayer* player, int32_t* red, int32_t* green, int32_t* blue)
{
    if (player == nullptr || player->core == nullptr || player->core->mainContent == nullptr) {
        *red = *green = *blue = 255;
        return -1;
    }
    const YLDisplay& d = player->core->display;
    *red = d.backgroundRed;
    *green = d.backgroundGreen;
    *blue = d.backgroundBlue;
    return 0;
}
int32_t vzCore_getContentBackgroundColor(
    const HNPlayer* player, int32_t* red, int32_t* green, int32_t* blue)
{
    // White without a main content, and the answer is about the core alone.
    (void)hn_player_get_background_color(player, red, green, blue);
    return player != nullptr && player->core != nullptr ? 1 : 0;
}

int32_t hn_player_set_background_color(HNPlayer* player, int32_t red, int32_t green, int32_t blue)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    YLDisplay& d = player->core->display;
    if (player->core->mainContent == nullptr)
        return 0;
    if (d.backgroundRed != red || d.backgroundGreen != green || d.backgroundBlue != blue) {
        d.backgroundRed = static_cast<uint8_t>(red);
        d.backgroundGreen = static_cast<uint8_t>(green);
        d.backgroundBlue = static_cast<uint8_t>(blue);
        d.invalidateAll();
    }
    return 0;
}
int32_t vzCore_setContentBackgroundColor(HNPlayer* p, int32_t r, int32_t g, int32_t b)
{
    return hn_player_set_background_color(p, r, g, b);
}

int32_t hn_player_get_background_alpha(const HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr || player->core->mainContent == nullptr)
        return 255;
    return player->core->backgroundAlpha;
}
int32_t vzCore_getContentBackgroundAlpha(const HNPlayer* p)
{
    return hn_player_get_background_alpha(p);
}
int32_t hn_player_set_background_alpha(HNPlayer* player, int32_t alpha)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (player->core->mainContent != nullptr && player->core->backgroundAlpha != alpha) {
        player->core->backgroundAlpha = static_cast<uint8_t>(alpha);
        player->core->display.invalidateAll();
    }
    return 0;
}
int32_t vzCore_setContentBackgroundAlpha(HNPlayer* p, int32_t a)
{
    return hn_player_set_background_alpha(p, a);
}

const char* hn_player_get_engine_version() { return "6.2.6"; }
int32_t hn_player_get_available_memory() { return 0; }

int32_t hn_player_get_memory_usage(const HNPlayer* player, uint32_t* used, uint32_t* total)
{
    *used = *total = 0;
    if (player == nullptr || player->heap == nullptr)
        return 0;
    uint32_t freeBytes = 0;
    player->heap->getMemoryUsage(&freeBytes, total);
    *used = *total > freeBytes ? *total - freeBytes : 0;
    return 0;
}
int32_t vzCore_getMemoryUsage(const HNPlayer* p, uint32_t* used, uint32_t* total)
{
    return hn_player_get_memory_usage(p, used, total);
}

int32_t hn_player_set_timezone_offset(HNPlayer* player, int32_t minutes)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    player->timezoneOffset = static_cast<int16_t>(minutes);
    return 0;
}

int32_t vzCore_setLanguage(HNPlayer* player, const char* code)
{
    if (player == nullptr || code == nullptr)
        return kHNErrNoPlayer;
    char* copy = yl_strdup(code, player->heap);
    if (copy == nullptr)
        return kHNErrNoMemory;
    if (player->language != nullptr)
        YLMemoryManager::free(player->language);
    player->language = copy;
    return 0;
}

// reach-kept: the file storage folder; the Java binding names none (see README), the tests do
int32_t hn_player_set_file_storage(HNPlayer* player, const char* folder)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    char* copy = nullptr;
    if (folder != nullptr && folder[0] != 0) {
        size_t n = std::strlen(folder);
        while (n > 1 && folder[n - 1] == '/')
            --n;
        copy = static_cast<char*>(
            YLMemoryManager::alloc(player->heap, static_cast<uint32_t>(n + 1)));
        if (copy == nullptr)
            return kHNErrNoMemory;
        std::memcpy(copy, folder, n);
        copy[n] = 0;
    }
    if (player->fileStorage != nullptr)
        YLMemoryManager::free(player->fileStorage);
    player->fileStorage = copy;
    return 0;
}

char* hn_player_storage_path(HNPlayer* player, const char* name)
{
    if (player == nullptr || player->fileStorage == nullptr || name == nullptr)
        return nullptr;
    const char* root = player->fileStorage;
    const size_t rootLength = std::strcmp(root, "/") == 0 ? 0 : std::strlen(root);
    const char* rest = name;
    if (name[0] == '/') {
        // An absolute name must lie under the folder.
        if (std::strncmp(name, root, rootLength) != 0 || name[rootLength] != '/')
            return nullptr;
        rest = name + rootLength + 1;
    }
    // Every part a plain file or folder name.
    const char* part = rest;
    for (const char* p = rest;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c == 0) {
            const size_t n = static_cast<size_t>(p - part);
            if (n == 0 || (n == 1 && part[0] == '.')
                || (n == 2 && part[0] == '.' && part[1] == '.'))
                return nullptr;
            if (c == 0)
                break;
            part = p + 1;
        } else if (c < 0x20 || c == 0x7F || c == '\\') {
            return nullptr;
        }
    }
    const size_t restLength = std::strlen(rest);
    auto* out = static_cast<char*>(
        YLMemoryManager::alloc(player->heap, static_cast<uint32_t>(rootLength + restLength + 2)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, root, rootLength);
    out[rootLength] = '/';
    std::memcpy(out + rootLength + 1, rest, restLength + 1);
    return out;
}

int32_t hn_player_set_language(HNPlayer* player, int32_t number)
{
    static const char* const kCodes[] = {"en", "cs", "da", "nl", "fi", "fr", "de", "hu", "it", "ja",
        "ko", "no", "pl", "pt", "ru", "zh-CN", "es", "sv", "zh-TW", "tr"};
    const char* code = number >= 0 && number < 20 ? kCodes[number] : "xu";
    return vzCore_setLanguage(player, code);
}

int32_t hn_player_is_paused(const HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr || player->aborted || !player->playing
        || player->pauseDeferred)
        return 1;
    return 0;
}
int32_t vzCore_isPaused(const HNPlayer* player) { return hn_player_is_paused(player); }

int32_t hn_player_is_playing(const HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr || !player->playing)
        return 0;
    for (YLDisplayNodeContainer* c = player->core->clips; c != nullptr; c = c->nextClip)
        if (c->isTimelineRunning())
            return 1;
    return 0;
}

int32_t vzCore_resume(HNPlayer* player) { return hn_player_play(player); }
int32_t vzCore_pause(HNPlayer* player) { return hn_player_pause(player); }
int32_t vzCore_process(HNPlayer* player) { return hn_player_process(player); }
int32_t vzCore_close(HNPlayer* player) { return hn_player_close(player); }

int32_t hn_player_process_and_redraw_all(HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr)
        return hn_player_process(player);
    player->core->display.redrawAll = 1;
    if (player->core->firstProcessPending)
        return hn_player_process(player);
    return hn_player_process_whole_stage(player);
}

int32_t hn_player_send_event(HNPlayer* player, int32_t count, const char* const* arguments)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    HNCore* core = player->core;
    if (!isSWF(player) || core->firstProcessPending)
        return 0;
    hn_player_enter(player);
    const int32_t answer = core->sendEvent(count, arguments);
    return hn_player_leave(player, answer ? 0 : 3);
}

int32_t vzCore_sendEvent(HNPlayer* player, int32_t count, const char* const* arguments)
{
    return hn_player_send_event(player, count, arguments);
}

namespace {

// Content of version 5 and below keeps its texts in the host code page.
bool codePageContent(const HNPlayer* player)
{
    return isSWF(player) && player->core->mainContent->version <= 5;
}

// A root variable's text as the content keeps it, in a block of the host's; null when there is
// no such variable.
char* readRootVariable(HNPlayer* player, const char* name)
{
    if (player == nullptr || player->aborted || name == nullptr)
        return nullptr;
    HNVariablePool* pool = player->rootPool;
    if (isSWF(player)) {
        if (HNProgram* root = player->core->mainContent->mainProgram())
            pool = root->members;
    }
    if (pool == nullptr)
        return nullptr;
    YLString* value = HNVariablePool_getString(pool, name);
    if (value == nullptr)
        return nullptr;
    const uint32_t length = YLString_length(value);
    auto* copy = static_cast<char*>(hncb_MemAlloc(player, length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, YLString_text(value), length);
        copy[length] = '\0';
    }
    YLString_unref(value);
    return copy;
}

// Assigns a text in the content's encoding to a root variable (made when missing; a read-only
// one keeps its value).
int32_t assignRootVariable(HNPlayer* player, const char* name, const char* value)
{
    HNVariablePool* pool = player->rootPool;
    if (isSWF(player))
        if (HNProgram* root = player->core->mainContent->mainProgram())
            pool = root->members;
    if (pool == nullptr || name == nullptr)
        return 0;
    HNVariable* v = HNVariablePool_findVariable(pool, name, false);
    if (v != nullptr && (v->flags & kHNVariableReadOnly))
        return 0;
    if (!HNVariablePool_assignCString(pool, name, value != nullptr ? value : ""))
        return kHNErrNoMemory;
    return 0;
}

} // namespace

char* hn_player_get_variable(HNPlayer* player, const char* name)
{
    char* value = readRootVariable(player, name);
    if (value == nullptr || !codePageContent(player))
        return value;
    // The host reads UTF-8.
    char* utf8 = hncb_NativeToUTF8(player, value, static_cast<uint32_t>(std::strlen(value)));
    hncb_MemFree(player, value);
    if (utf8 == nullptr)
        return nullptr;
    const auto length = static_cast<uint32_t>(std::strlen(utf8));
    auto* out = static_cast<char*>(hncb_MemAlloc(player, length + 1));
    if (out != nullptr)
        std::memcpy(out, utf8, length + 1);
    YLMemoryManager::free(utf8);
    return out;
}

int32_t hn_player_set_variable(HNPlayer* player, const char* name, const char* value)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (value == nullptr || !codePageContent(player))
        return assignRootVariable(player, name, value);
    char* native = hncb_UTF8ToNative(player, value, static_cast<uint32_t>(std::strlen(value)));
    if (native == nullptr)
        return player->aborted ? player->abortReason : kHNErrNoMemory;
    const int32_t rc = assignRootVariable(player, name, native);
    YLMemoryManager::free(native);
    return rc;
}

void hn_player_set_sleep_time(HNPlayer*, int32_t) { }
void hn_player_set_external_bg_image(HNPlayer*, const void*) { }
int32_t hn_player_flv_thread_start(HNPlayer*) { return 0; }
int32_t hn_player_flv_thread_end(HNPlayer*) { return 0; }
int32_t hn_player_flv_thread_call_process(HNPlayer*) { return 0; }

int32_t hn_player_poll_sound(HNPlayer* player)
{
    if (player == nullptr || player->mixer == nullptr)
        return 0;
    YLSoundMixer* mixer = player->mixer;
    mixer->pollAndCheckSilence();
    if (mixer->channels != nullptr && mixer->deviceIsOpen != nullptr)
        return mixer->deviceIsOpen(mixer->channels);
    return mixer->deviceOpen;
}

int32_t hn_player_sound_play_buffer_finish(HNPlayer* player)
{
    if (player == nullptr || player->mixer == nullptr)
        return kHNErrNoPlayer;
    YLSoundMixer* mixer = player->mixer;
    if (mixer->channels != nullptr && mixer->bufferFinished != nullptr)
        mixer->bufferFinished(mixer->channels, hncb_GetTickCount(player));
    return 0;
}

int32_t hn_player_get_selectable_ui(const HNPlayer* player)
{
    return isSWF(player) ? player->core->mainContent->selectableUI() : 0;
}

namespace {

// The root clip's variables of SWF main content, else the player's root pool.
HNVariablePool* rootVariables(HNPlayer* player)
{
    if (isSWF(player))
        if (HNProgram* root = player->core->mainContent->mainProgram())
            return root->members;
    return player->rootPool;
}

// URL decoding in place: "+" is a space, "%hh" a byte.
void urlDecode(char* text)
{
    char* out = text;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '+') {
            *out++ = ' ';
        } else if (*p == '%' && zjx::hex_value(p[1]) >= 0 && zjx::hex_value(p[2]) >= 0) {
            *out++ = static_cast<char>(zjx::hex_value(p[1]) * 16 + zjx::hex_value(p[2]));
            p += 2;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
}

// The pool of the clip a path names from the root clip ("a.b" through child names; '/' and
// ':' count as '.'), and the member name after the last '.' or ':'; the root's pool when the
// path names no clip.
HNVariablePool* resolvePath(HNPlayer* player, char* path, const char** member)
{
    HNVariablePool* rootPool = rootVariables(player);
    char* last = nullptr;
    for (char* p = path; *p != '\0'; ++p)
        if (*p == '.' || *p == ':')
            last = p;
    if (last == nullptr) {
        *member = path;
        return rootPool;
    }
    *last = '\0';
    *member = last + 1;
    YLDisplayNode* node = player->core != nullptr ? player->core->rootClip() : nullptr;
    char* p = path;
    if (*p == '.' || *p == '/' || *p == ':')
        ++p;
    while (node != nullptr && *p != '\0') {
        char* end = p;
        while (*end != '\0' && *end != '.' && *end != '/' && *end != ':')
            ++end;
        const char saved = *end;
        *end = '\0';
        YLDisplayNode* found = nullptr;
        for (YLDisplayNode* c = node->firstChild; c != nullptr; c = c->nextSibling)
            if ((c->treeFlags & kHNTreeNamed) != 0 && YLString_equalNative(c->name, p))
                found = c;
        *end = saved;
        node = found;
        p = saved == '\0' ? end : end + 1;
    }
    if (node != nullptr && node->program != nullptr && node->program->members != nullptr)
        return node->program->members;
    return rootPool;
}

} // namespace

int32_t hn_player_set_flashvars(HNPlayer* player, const char* text)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (!isSWF(player) || player->core->mainContent->mainProgram() == nullptr || text == nullptr)
        return kHNErrConversion;
    // The pairs reach the variables in the content's encoding.
    char* copy = codePageContent(player)
        ? hncb_UTF8ToNative(player, text, static_cast<uint32_t>(std::strlen(text)))
        : yl_strdup(text, player->heap);
    if (copy == nullptr)
        return player->aborted ? player->abortReason : kHNErrNoMemory;
    HNVariablePool* pool = rootVariables(player);
    for (char* pair = copy; pair != nullptr && *pair != '\0';) {
        char* next = std::strchr(pair, '&');
        if (next != nullptr)
            *next++ = '\0';
        char* eq = std::strchr(pair, '=');
        if (eq != nullptr) {
            *eq = '\0';
            urlDecode(pair);
            urlDecode(eq + 1);
            if (*pair != '\0' && !HNVariablePool_assignCString(pool, pair, eq + 1))
                break; // out of memory: the player is stopped
        }
        pair = next;
    }
    YLMemoryManager::free(copy);
    return player->aborted ? player->abortReason : 0;
}

int32_t vzCore_setFlashVars(HNPlayer* player, const _vzString* text)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    char* utf8 = hn_string_to_utf8(player, text);
    if (utf8 == nullptr)
        return isSWF(player) ? 0 : kHNErrConversion;
    const int32_t rc = hn_player_set_flashvars(player, utf8);
    YLMemoryManager::free(utf8);
    return rc;
}

int32_t vzCore_getVariable(HNPlayer* player, const _vzString* path, _vzString* value)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    char* name = hn_string_to_utf8(player, path);
    if (name == nullptr || value == nullptr) {
        if (name != nullptr)
            YLMemoryManager::free(name);
        return 0;
    }
    const char* member = nullptr;
    HNVariablePool* pool = resolvePath(player, name, &member);
    if (pool != nullptr) {
        if (YLString* v = HNVariablePool_getString(pool, member)) {
            // The text is in the content's encoding already; the descriptor gets an owned copy
            // (an owned buffer it held before is given back).
            if (char* copy = yl_strdup(YLString_text(v), player->heap)) {
                if (value->kind != kVZStringNone && value->owned && value->data != nullptr)
                    YLMemoryManager::free(const_cast<void*>(value->data));
                value->kind = codePageContent(player) ? kVZStringNative : kVZStringUTF8;
                value->owned = 1;
                value->length = static_cast<uint16_t>(std::strlen(copy));
                value->data = copy;
            }
            YLString_unref(v);
        }
    }
    YLMemoryManager::free(name);
    return 0;
}

int32_t vzCore_setVariable(HNPlayer* player, const _vzString* path, const _vzString* value)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    char* name = hn_string_to_utf8(player, path);
    char* text = hn_string_to_utf8(player, value);
    if (name != nullptr) {
        const char* member = nullptr;
        HNVariablePool* pool = resolvePath(player, name, &member);
        // The C-API form answers 0 whatever happens; out of memory stops the player.
        if (pool != nullptr)
            (void)HNVariablePool_assignCString(pool, member, text != nullptr ? text : "");
    }
    if (name != nullptr)
        YLMemoryManager::free(name);
    if (text != nullptr)
        YLMemoryManager::free(text);
    return 0;
}

int32_t hn_player_rewind(HNPlayer* player)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    HNCore* core = player->core;
    YLContent* main = core->mainContent;
    if (main == nullptr)
        return 0;
    // The main content's bytes are taken over so that closing does not free them.
    uint8_t* data = main->data;
    const uint32_t length = main->length;
    const bool owned = (main->ownership & 1) != 0;
    void* file = main->file;
    main->data = nullptr;
    main->length = 0;
    main->ownership &= static_cast<uint8_t>(~1u);
    main->file = nullptr;
    char* url = nullptr;
    if (main->type == kYLContentFlash && main->movieURL() != nullptr)
        url = yl_strdup(main->movieURL(), player->heap);
    hn_player_close(player);
    const int32_t rc = hn_player_open_common(player, file, data, length, owned, url);
    if (url != nullptr)
        YLMemoryManager::free(url);
    return rc < 0 ? rc : 0;
}

int32_t hn_player_set_fl_callbacks(HNPlayer* player, const void* table)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (table != nullptr)
        std::memcpy(player->fsCommand2Table, table, sizeof player->fsCommand2Table);
    return 0;
}

int32_t hn_player_set_egl_callbacks(HNPlayer* player, const void* table)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (table != nullptr)
        std::memcpy(player->eglTable, table, sizeof player->eglTable);
    return 0;
}

// The older name of the same table: both fill the EGL entries.
int32_t hn_player_set_onvg_callbacks(HNPlayer* player, const void* table)
{
    return hn_player_set_egl_callbacks(player, table);
}

int32_t hn_player_set_shader_callbacks(HNPlayer* player, const void* table)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (table != nullptr)
        std::memcpy(player->shaderTable, table, sizeof player->shaderTable);
    return 0;
}

namespace {

uint32_t unitsOf(const char16_t* text)
{
    uint32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

bool contentIsUTF8(const HNPlayer* player)
{
    return !isSWF(player) || player->core->mainContent->version >= 6;
}

} // namespace

char16_t* hn_player_get_variable_w(HNPlayer* player, const char* name)
{
    // Code-page text needs the host's conversion: without one there is no answer.
    if (player != nullptr && !contentIsUTF8(player) && player->host.unicode.nativeToUTF16 == nullptr
        && player->oldTable.entries[kHNCBNativeToUCS2] == nullptr)
        return nullptr;
    char* value = readRootVariable(player, name);
    if (value == nullptr)
        return nullptr;
    uint32_t count = 0;
    const uint32_t length = static_cast<uint32_t>(std::strlen(value));
    char16_t* units = contentIsUTF8(player) ? hncb_UTF8ToUCS2(player, value, length, &count)
                                            : hncb_NativeToUCS2(player, value, length, &count);
    hncb_MemFree(player, value);
    if (units == nullptr)
        return nullptr;
    auto* out = static_cast<char16_t*>(hncb_MemAlloc(player, (count + 1) * 2));
    if (out != nullptr) {
        std::memcpy(out, units, count * 2);
        out[count] = 0;
    }
    YLMemoryManager::free(units);
    return out;
}

int32_t hn_player_set_variable_w(HNPlayer* player, const char* name, const char16_t* value)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (value == nullptr)
        return assignRootVariable(player, name, "");
    const uint32_t count = unitsOf(value);
    char* text = contentIsUTF8(player) ? hncb_UCS2ToUTF8(player, value, count, nullptr)
                                       : hncb_UCS2ToNative(player, value, count, nullptr);
    if (text == nullptr)
        return kHNErrConversion;
    const int32_t rc = assignRootVariable(player, name, text);
    YLMemoryManager::free(text);
    return rc;
}

int32_t hn_player_send_event_w(HNPlayer* player, int32_t count, const char16_t* const* arguments)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (count <= 0 || arguments == nullptr)
        return hn_player_send_event(player, 0, nullptr);
    auto** texts = static_cast<char**>(
        YLMemoryManager::allocClear(player->heap, static_cast<uint32_t>(count) * sizeof(char*)));
    if (texts == nullptr)
        return kHNErrNoMemory;
    int32_t rc = 0;
    for (int32_t i = 0; i < count && rc == 0; ++i) {
        texts[i] = arguments[i] != nullptr
            ? hncb_UCS2ToUTF8(player, arguments[i], unitsOf(arguments[i]), nullptr)
            : nullptr;
        if (arguments[i] != nullptr && texts[i] == nullptr)
            rc = kHNErrConversion;
    }
    if (rc == 0)
        rc = hn_player_send_event(player, count, texts);
    for (int32_t i = 0; i < count; ++i)
        if (texts[i] != nullptr)
            YLMemoryManager::free(texts[i]);
    YLMemoryManager::free(texts);
    return rc;
}

int32_t vzCore_setSoundDeviceInfo(
    HNPlayer* player, const void* wave, int32_t bufferCount, int32_t bufferBytes)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (wave == nullptr)
        return hn_player_sound_set_device_info(player, nullptr);
    // The record the mixer reads: the wave format, then the two 16-bit counts.
    uint8_t info[8];
    std::memcpy(info, wave, 4);
    const auto count = static_cast<uint16_t>(bufferCount),
               bytes = static_cast<uint16_t>(bufferBytes);
    std::memcpy(info + 4, &count, 2);
    std::memcpy(info + 6, &bytes, 2);
    return hn_player_sound_set_device_info(player, info);
}

int32_t vzCore_pollSound(HNPlayer* player) { return hn_player_poll_sound(player); }

int32_t vzCore_notifyFinishOfPlayingSoundBuffer(HNPlayer* player, void*)
{
    return hn_player_sound_play_buffer_finish(player);
}

int32_t hn_player_sound_set_device_info(HNPlayer* player, const void* info)
{
    if (player == nullptr || player->mixer == nullptr)
        return kHNErrNoPlayer;
    YLSoundMixer* mixer = player->mixer;
    if (info == nullptr)
        return 0;
    std::memcpy(mixer->deviceInfo, info, sizeof mixer->deviceInfo);
    mixer->deviceInfoSet = 1;
    if (mixer->channels != nullptr && mixer->setDeviceInfo != nullptr)
        mixer->setDeviceInfo(mixer->channels, mixer->deviceInfo);
    return 0;
}
