// Player lifecycle and the host tables: creation on host and caller blocks, failures that
// leave nothing behind, the re-entrancy rule (deferred delete and pause, refused nested
// process), aborts that last until close, and the engine callbacks' table selection and text
// conversions.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HNEmbed.h"
#include "HNInput.h"
#include "player_fixture.h"

namespace {

using swfw::Bytes;
using swfw::tag;

TEST_F(PlayerTest, NewPlayerHasVersionVariableAndDefaults)
{
    YLString* version = HNVariablePool_getString(player->rootPool, "$version");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(YLString_text(version), "6.2.6");
    YLString_unref(version);
    EXPECT_EQ(player->timezoneOffset, 540);
    EXPECT_STREQ(player->language, "ko");
    EXPECT_EQ(player->backgroundSound.identifier, -1);
    const int32_t settings[6] = {100, 100, 0, 0, 100, 5};
    EXPECT_EQ(std::memcmp(player->mixerSettings, settings, sizeof settings), 0);
    EXPECT_EQ(vzCore_getHALVersion(), 1);
}

TEST(PlayerCreation, RefusesTablesWithoutMemory)
{
    TestHost host;
    EXPECT_EQ(vzCore_new(1u << 20, &host, nullptr), nullptr);
    _vzHALMemory noFree{host.memory.allocate, nullptr, {}};
    host.hal.memory = &noFree;
    EXPECT_EQ(vzCore_new(1u << 20, &host, host.table()), nullptr);
    host.dropSubTable(2);
    EXPECT_EQ(vzCore_new(1u << 20, &host, host.table()), nullptr);
    EXPECT_TRUE(host.liveBlocks.empty());
    EXPECT_EQ(hn_player_new(&host, 1u << 20, nullptr), nullptr);
}

TEST(PlayerCreation, FailuresGiveTheBlockBack)
{
    TestHost host;
    // A block too small for a heap, then one whose heap cannot hold the player's objects.
    EXPECT_EQ(vzCore_new(4096, &host, host.table()), nullptr);
    EXPECT_TRUE(host.liveBlocks.empty());
    EXPECT_EQ(host.allocatedBytes, 0u);
    for (uint32_t size = kYLMinimumHeapBuffer; size < 200000; size += 1024) {
        HNPlayer* p = vzCore_new(size, &host, host.table());
        if (p != nullptr)
            hn_player_delete(p);
        EXPECT_TRUE(host.liveBlocks.empty()) << size;
    }
}

TEST(PlayerCreation, CallerBlockStaysTheCallers)
{
    TestHost host;
    std::vector<uint8_t> block(1u << 20);
    HNPlayer* p = vzCore_newWithHeap(
        block.data(), static_cast<uint32_t>(block.size()), &host, host.table());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->blockIsCallers, 1);
    hn_player_delete(p);
    EXPECT_TRUE(host.liveBlocks.empty());
}

TEST(PlayerCreation, IncrementalHeapGrowsIntoHostRegions)
{
    TestHost host;
    const uint32_t initial = 128u * 1024, maximum = 4u * 1024 * 1024;
    HNPlayer* p = vzCore_newIncrementalMemalloc(initial, maximum, &host, host.table());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->heapSize, maximum);
    // A content larger than the first block parses from regions the heap took from the host.
    swfw::Movie m;
    for (uint16_t id = 1; id <= 3000; ++id)
        m.add(swfw::tag(2, swfw::defineShape(id)));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const Bytes bytes = m.file();
    EXPECT_EQ(
        hn_player_open_buffer(p, bytes.data(), static_cast<uint32_t>(bytes.size()), false), 0);
    EXPECT_EQ(static_cast<YLContentFlash*>(p->core->mainContent)->dictionary.count(), 3000u);
    EXPECT_GT(host.liveBlocks.size(), 2u);
    hn_player_delete(p);
    EXPECT_TRUE(host.liveBlocks.empty());
}

TEST(PlayerCreation, HeapExhaustionAbortsWithOutOfMemory)
{
    TestHost host;
    HNPlayer* p = vzCore_new(96u * 1024, &host, host.table());
    ASSERT_NE(p, nullptr);
    swfw::Movie m;
    for (uint16_t id = 1; id <= 3000; ++id)
        m.add(swfw::tag(2, swfw::defineShape(id)));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const Bytes bytes = m.file();
    const int32_t rc
        = hn_player_open_buffer(p, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    EXPECT_EQ(rc, kHNErrNoMemory);
    EXPECT_EQ(hn_player_get_aborted_reason(p), kHNErrNoMemory);
    EXPECT_EQ(host.notifications.back(), kHNNotifyAborted);
    hn_player_delete(p);
    EXPECT_TRUE(host.liveBlocks.empty());
}

// Older-table host: every callback falls back to the 60-entry table.
struct OlderHost {
    static inline std::vector<int32_t> notifications;
    static inline int live = 0;
    static void* alloc(void*, uint32_t size)
    {
        ++live;
        return std::malloc(size);
    }
    static void release(void*, void* block)
    {
        --live;
        std::free(block);
    }
    static int32_t notify(void*, int32_t n)
    {
        notifications.push_back(n);
        return 1;
    }
    static uint32_t tick() { return 77; }
};

TEST(PlayerCreation, OlderTableServesEveryCallback)
{
    YLContentFlash_install(); // no test host here to do it
    HNCallBacks table{};
    table.entries[kHNCBAlloc] = reinterpret_cast<vzHALSpare>(OlderHost::alloc);
    table.entries[kHNCBFree] = reinterpret_cast<vzHALSpare>(OlderHost::release);
    table.entries[kHNCBNotify] = reinterpret_cast<vzHALSpare>(OlderHost::notify);
    table.entries[kHNCBTickCount] = reinterpret_cast<vzHALSpare>(OlderHost::tick);
    HNPlayer* p = hn_player_new(nullptr, 1u << 20, &table);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(hncb_GetTickCount(p), 77u);
    const Bytes bytes = movieWith({});
    EXPECT_EQ(
        hn_player_open_buffer(p, bytes.data(), static_cast<uint32_t>(bytes.size()), false), 0);
    EXPECT_EQ(OlderHost::notifications.back(), kHNNotifyOpened);
    hn_player_delete(p);
    EXPECT_EQ(OlderHost::live, 0);
}

TEST_F(PlayerTest, DeleteInsideCallbackIsDeferredToTheOutermostCall)
{
    ASSERT_EQ(open(movieWith({})), 0);
    bool deleted = false;
    host.onSetTimer = [&] {
        if (deleted)
            return;
        deleted = true;
        hn_player_delete(player);
        // Aborted at once with reason 2, the host told; the player is still there.
        EXPECT_EQ(hn_player_get_aborted_reason(player), kHNAbortDeleted);
        EXPECT_EQ(host.notifications.back(), kHNNotifyAborted);
        hn_player_delete(player); // a second delete while deferred does nothing
    };
    EXPECT_EQ(hn_player_process(player), kHNAbortDeleted);
    EXPECT_TRUE(deleted);
    player = nullptr; // gone with the outermost call
}

// The device background sound (a sound the host plays) is stopped through the older FSCommand2
// table's entry 35 when the host gave one, by a pause and by a delete deferred inside a
// callback alike; play restarts a looping one through entry 36.
TEST_F(PlayerTest, StopStepsEndTheBackgroundSoundThroughTheHostsEntry)
{
    static std::vector<std::string> calls;
    struct Entries {
        static void stop(HNPlayer*) { calls.emplace_back("stop"); }
        static void restart(HNPlayer*) { calls.emplace_back("restart"); }
    };
    vzHALSpare table[39] = {};
    table[35] = reinterpret_cast<vzHALSpare>(Entries::stop);
    table[36] = reinterpret_cast<vzHALSpare>(Entries::restart);
    const Bytes midi = swfw::ByteWriter().text("MThd", false).u32(6).bytes;
    for (const bool inCallback : {false, true}) {
        SCOPED_TRACE(inCallback ? "deferred delete" : "pause");
        calls.clear();
        ASSERT_EQ(open(movieWith({tag(14, swfw::defineSound(3, 0xF0, midi))})), 0);
        ASSERT_EQ(hn_player_set_fl_callbacks(player, table), 0);
        auto* sound = elementAs<YLElementSound>(3, kYLElementSound);
        ASSERT_NE(sound, nullptr);
        ASSERT_EQ(sound->play(1, 2, player), 1); // two loops: play brings it back
        host.soundsStopped.clear();
        if (inCallback) {
            host.onSetTimer = [&] {
                host.onSetTimer = nullptr;
                hn_player_delete(player);
            };
            EXPECT_EQ(hn_player_process(player), kHNAbortDeleted);
            player = nullptr;
            EXPECT_EQ(calls, std::vector<std::string>{"stop"});
            EXPECT_TRUE(host.soundsStopped.empty());
            SetUp();
        } else {
            ASSERT_EQ(hn_player_pause(player), 0);
            EXPECT_EQ(calls, std::vector<std::string>{"stop"});
            EXPECT_TRUE(host.soundsStopped.empty());
            ASSERT_EQ(hn_player_play(player), 0);
            EXPECT_EQ(calls, (std::vector<std::string>{"stop", "restart"}));
            ASSERT_EQ(hn_player_close(player), 0);
        }
    }
}

TEST_F(PlayerTest, ProcessReenteredFromCallbackIsRefused)
{
    ASSERT_EQ(open(movieWith({})), 0);
    int32_t inner = 0;
    host.onSetTimer = [&] {
        host.onSetTimer = nullptr;
        inner = hn_player_process(player);
        EXPECT_EQ(hn_player_get_api_enter_count(player), 1);
    };
    EXPECT_EQ(hn_player_process(player), 0);
    EXPECT_EQ(inner, kHNErrReentered);
    EXPECT_EQ(hn_player_get_api_enter_count(player), 0);
}

TEST_F(PlayerTest, PauseInsideCallbackThenPlayCancelsIt)
{
    ASSERT_EQ(open(movieWith({})), 0);
    ASSERT_EQ(player->playing, 1);
    host.onSetTimer = [&] {
        host.onSetTimer = nullptr;
        EXPECT_EQ(hn_player_pause(player), 0);
        EXPECT_EQ(player->pauseDeferred, 1);
        EXPECT_EQ(hn_player_play(player), 0);
    };
    EXPECT_EQ(hn_player_process(player), 0);
    EXPECT_EQ(player->playing, 1);

    host.onSetTimer = [&] {
        host.onSetTimer = nullptr;
        EXPECT_EQ(hn_player_pause(player), 0); // deferred to the end of the step
    };
    const int kills = host.timerKills;
    EXPECT_EQ(hn_player_process(player), 0);
    EXPECT_EQ(player->playing, 0); // the deferred pause ran when the call returned
    EXPECT_EQ(host.timerKills, kills + 1);
}

TEST_F(PlayerTest, AbortLastsUntilCloseThenANewOpenWorks)
{
    ASSERT_EQ(open(movieWith({})), 0);
    hn_player_abort(player, -19);
    EXPECT_EQ(host.notifications.back(), kHNNotifyAborted);
    EXPECT_EQ(hn_player_process(player), kHNErrAborted);
    EXPECT_EQ(hn_player_play(player), kHNErrAborted);
    EXPECT_EQ(hn_player_pause(player), kHNErrAborted);
    EXPECT_EQ(vzCore_getAbortedReason(player), -19);
    EXPECT_EQ(player->abortNotified, 0); // the process call released the resources
    EXPECT_EQ(hn_player_close(player), 0);
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
    EXPECT_EQ(open(movieWith({})), 0);
}

TEST_F(PlayerTest, CallsWithoutPlayerOrCore)
{
    EXPECT_EQ(hn_player_play(nullptr), kHNErrNoPlayer);
    EXPECT_EQ(hn_player_process(nullptr), kHNErrNoPlayer);
    EXPECT_EQ(hn_player_play(player), kHNErrNoCore);
    EXPECT_EQ(hn_player_pause(player), kHNErrNoCore);
    EXPECT_EQ(hn_player_process(player), kHNErrNoCore);
    EXPECT_EQ(hn_player_get_aborted_reason(nullptr), 0);
    EXPECT_EQ(hn_player_get_api_enter_count(nullptr), 0);
}

TEST_F(PlayerTest, ProcessAsksForTheNextFrameAtTheFrameInterval)
{
    swfw::Movie m;
    m.frameRate = 20 << 8;
    m.add(swfw::showFrame()).add(swfw::endTag());
    ASSERT_EQ(open(m.file()), 0);
    EXPECT_EQ(host.lastTimer, 1u); // play asks for 1 ms
    EXPECT_EQ(hn_player_process(player), 0);
    EXPECT_EQ(host.lastTimer, 50u);
}

// ---- callbacks and conversions ----

TEST_F(PlayerTest, Utf8ToUcs2Table)
{
    struct Case {
        std::vector<uint8_t> in;
        std::vector<char16_t> out;
    };
    const Case cases[] = {
        {{0xE4, 0xB8, 0x80}, {0x4E00}},
        {{0xE4, 0xB8}, {}}, // cut sequence ends the conversion
        {{'A', 0xC3, 0xA9, 'z'}, {'A', 0xE9, 'z'}},
        {{0xFF, 'b'}, {0x7F, 'b'}}, // other bytes give their low seven bits
        {{'x', 0xC3}, {'x'}},
    };
    for (const Case& c : cases) {
        char16_t* out = nullptr;
        uint32_t count = 99;
        ASSERT_TRUE(hn_player_utf8_to_ucs2(player, reinterpret_cast<const char*>(c.in.data()),
            static_cast<uint32_t>(c.in.size()), &out, &count));
        EXPECT_EQ(std::vector<char16_t>(out, out + count), c.out);
        EXPECT_EQ(out[count], 0);
        YLMemoryManager::free(out);
    }
}

TEST_F(PlayerTest, Ucs2ToUtf8Widths)
{
    const char16_t units[] = {0x41, 0x7FF, 0x4E00};
    uint32_t length = 0;
    char* out = hncb_UCS2ToUTF8(player, units, 3, &length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length),
        (std::vector<uint8_t>{0x41, 0xDF, 0xBF, 0xE4, 0xB8, 0x80}));
    EXPECT_EQ(out[length], 0);
    YLMemoryManager::free(out);
}

TEST_F(PlayerTest, NativeConversionWithoutHostEntriesIsEmpty)
{
    uint32_t count = 5;
    char16_t* out = hncb_NativeToUCS2(player, "abc", 3, &count);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out[0], 0);
    YLMemoryManager::free(out);
}

// Latin-1 as the host code page: one byte per unit.
int32_t latin1ToUnits(void*, const char* text, int32_t n, char16_t* out, int32_t* outLength)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    *outLength = n;
    return 0;
}
int32_t unitsToLatin1(void*, const char16_t* units, int32_t n, char* out, int32_t* outLength)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(units[i] < 256 ? units[i] : '?');
    *outLength = n;
    return 0;
}

// What the older table's text input entries were handed.
struct OlderInput {
    static inline std::vector<std::string> calls;
    static int32_t narrow(HNPlayer*, const HNTextInfo* info)
    {
        calls.push_back(
            "narrow " + std::string(info->text) + " " + std::to_string(info->maxLength));
        return 0x102; // the answer is its low byte, signed
    }
    static int32_t wide(HNPlayer*, const HNTextInfoUnits* info)
    {
        std::string text;
        for (const char16_t* u = info->text; *u != 0; ++u)
            text += *u < 128 ? std::string(1, static_cast<char>(*u)) : "U+" + std::to_string(*u);
        calls.push_back("wide " + text + " " + std::to_string(info->maxLength));
        return 0x1FE;
    }
    static void end(HNPlayer*, int32_t flag) { calls.push_back("end " + std::to_string(flag)); }
};

// A host with only the older table gets host text input through its entries 47 to 49: the
// 8-bit entry the field's text in the host code page, the UTF-16 entry in UTF-16, each field
// form going to its own entry first.
TEST_F(PlayerTest, OlderTableTakesHostTextInput)
{
    player->host.inputText.begin = nullptr;
    player->host.inputText.end = nullptr;
    player->host.unicode.nativeToUTF16 = latin1ToUnits;
    player->host.unicode.UTF16ToNative = unitsToLatin1;
    const auto narrow = reinterpret_cast<vzHALSpare>(OlderInput::narrow);
    const auto wide = reinterpret_cast<vzHALSpare>(OlderInput::wide);
    struct Case {
        vzHALSpare narrow, wide;
        int32_t version;
        const char* text; // as a field of that version keeps it
        int32_t answer;
        const char* call;
    } cases[] = {
        {narrow, wide, 5, "caf\xE9", 2, "narrow caf\xE9 7"},
        {narrow, wide, 6, "caf\xC3\xA9", -2, "wide cafU+233 7"},
        {narrow, nullptr, 6, "caf\xC3\xA9", 2, "narrow caf\xE9 7"},
        {nullptr, wide, 5, "caf\xE9", -2, "wide cafU+233 7"},
        {nullptr, nullptr, 6, "x", -1, nullptr},
    };
    for (const Case& c : cases) {
        player->oldTable.entries[kHNCBTextBeginInput] = c.narrow;
        player->oldTable.entries[kHNCBTextBeginInputW] = c.wide;
        OlderInput::calls.clear();
        HNTextInfo info{};
        info.text = c.text;
        info.maxLength = 7;
        EXPECT_EQ(hncb_TextBeginInput(player, c.version, &info), c.answer) << c.text;
        EXPECT_EQ(OlderInput::calls,
            c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << c.text;
    }
    OlderInput::calls.clear();
    hncb_TextEndInput(player, 1);
    player->oldTable.entries[kHNCBTextEndInput] = reinterpret_cast<vzHALSpare>(OlderInput::end);
    hncb_TextEndInput(player, 1);
    EXPECT_EQ(OlderInput::calls, std::vector<std::string>{"end 1"});
}

TEST_F(PlayerTest, SelectionIsOrderedAndNegativeIgnored)
{
    hncb_InputTextSetSelection(player, 5, 2);
    hncb_InputTextSetSelection(player, -1, 3);
    ASSERT_EQ(host.selections.size(), 1u);
    EXPECT_EQ(host.selections[0], std::make_pair(2, 5));
}

TEST_F(PlayerTest, CanvasRefreshRingWrapsAfterTen)
{
    YLRect r{0, 0, 1, 1};
    for (int i = 0; i < 11; ++i)
        hncb_CanvasRefresh(player, &r);
    EXPECT_EQ(player->refreshIndex, 1);
    EXPECT_GT(
        player->refreshTimes[0], player->refreshTimes[9]); // the eleventh stamp replaced the first
    HNCanvas canvas{};
    hncb_CanvasGet(player, &canvas);
    EXPECT_EQ(canvas.logicalWidth, 0xFFFF);
    EXPECT_EQ(canvas.logicalHeight, 0xFFFF);
}

TEST_F(PlayerTest, SetHalKeepsEntriesOfNullSubTables)
{
    _vzHAL partial{};
    partial.version = 1;
    EXPECT_NE(player->host.memory.allocate, nullptr);
    vzCore_setHAL(player, &partial);
    EXPECT_NE(player->host.memory.allocate, nullptr);
    EXPECT_NE(player->host.misc.notify, nullptr);
    vzCore_setHAL(player, nullptr);
}

// Records which table answered a device callback.
struct CallbackLog {
    static inline std::vector<std::string> calls;
};

TEST_F(PlayerTest, DeviceCallbacksTakeTheHostTableThenTheOlderOne)
{
    CallbackLog::calls.clear();
    // Text extent: older only, the UTF-16 entry before the 8-bit one (given UTF-8 text).
    const char16_t text[] = {u'a', 0xE9};
    HNTextExtent size{5, 5};
    hncb_FontGetExtentW(player, nullptr, text, 2, &size);
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.height, 0);
    using NarrowFn = void (*)(HNPlayer*, void*, const char*, int32_t, HNTextExtent*);
    NarrowFn narrow = [](HNPlayer*, void*, const char* t, int32_t n, HNTextExtent* out) {
        CallbackLog::calls.push_back(
            std::string("narrow:") + std::string(t, static_cast<size_t>(n)));
        out->width = n;
        out->height = 10;
    };
    player->oldTable.entries[kHNCBFontGetExtent] = reinterpret_cast<vzHALSpare>(narrow);
    hncb_FontGetExtentW(player, nullptr, text, 2, &size);
    EXPECT_EQ(size.width, 3); // "a" and the two bytes of U+00E9
    EXPECT_EQ(CallbackLog::calls.back(), "narrow:a\xC3\xA9");
    using WideFn = void (*)(HNPlayer*, void*, const char16_t*, int32_t, HNTextExtent*);
    WideFn wide = [](HNPlayer*, void*, const char16_t*, int32_t n, HNTextExtent* out) {
        out->width = 100 + n;
    };
    player->oldTable.entries[kHNCBFontGetExtentW] = reinterpret_cast<vzHALSpare>(wide);
    hncb_FontGetExtentW(player, nullptr, text, 2, &size);
    EXPECT_EQ(size.width, 102);

    // Buffer playback: the host abstraction entry first, the older entry 59 without it.
    using OlderPlayFn = void (*)(HNPlayer*, const void*, int32_t);
    OlderPlayFn olderPlay = [](HNPlayer*, const void*, int32_t n) {
        CallbackLog::calls.push_back("older:" + std::to_string(n));
    };
    player->oldTable.entries[kHNCBSoundPlayBuffer] = reinterpret_cast<vzHALSpare>(olderPlay);
    host.sound.playBuffer = [](void*, const void*, int32_t n) {
        CallbackLog::calls.push_back("host:" + std::to_string(n));
    };
    vzCore_setHAL(player, host.table());
    hncb_SoundPlayBuffer(player, nullptr, 4);
    EXPECT_EQ(CallbackLog::calls.back(), "host:4");
    player->host.sound.playBuffer = nullptr;
    hncb_SoundPlayBuffer(player, nullptr, 6);
    EXPECT_EQ(CallbackLog::calls.back(), "older:6");

    // Services the host lacks answer their neutral result.
    player->host.canvas.getFullScreen = nullptr;
    player->host.canvas.setFullScreen = nullptr;
    uint8_t state = 9;
    int32_t width = 9, height = 9;
    EXPECT_FALSE(hncb_GetFullScreen(player, &state, &width, &height));
    EXPECT_EQ(state + width + height, 0);
    EXPECT_EQ(hncb_SetFullScreen(player, 1, 320, 240), 0);
    uint8_t* png = nullptr;
    uint32_t pngLength = 0;
    EXPECT_EQ(hncb_EncodeImagePNG(player, nullptr, &png, &pngLength), 0);
    int32_t fonts = 7;
    EXPECT_EQ(hncb_GetDeviceFontList(player, &fonts), nullptr);
    EXPECT_EQ(fonts, 0);
    EXPECT_EQ(hncb_GetVolume(player), 0);

    // Shader sets come from the player's own shader table when the host table has none.
    const void* data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(hncb_GetShaderData(player, 1, &data, &length), 0);
    using ShaderFn = int32_t (*)(void*, int32_t, const void**, int32_t*);
    ShaderFn shader = [](void*, int32_t kind, const void** out, int32_t* n) {
        static const char sets[] = "shaders";
        *out = sets;
        *n = kind;
        return 1;
    };
    player->shaderTable[4] = reinterpret_cast<vzHALSpare>(shader);
    EXPECT_EQ(hncb_GetShaderData(player, 3, &data, &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(static_cast<const char*>(data), "shaders");

    // EGL: the player's own EGL table serves from its entry 2 on.
    int32_t surfaceWidth = 9, surfaceHeight = 9;
    hncb_EGLGetSurfaceSize(player, &surfaceWidth, &surfaceHeight);
    EXPECT_EQ(surfaceWidth + surfaceHeight, 0);
    using SizeFn = void (*)(void*, int32_t*, int32_t*);
    SizeFn surfaceSize = [](void*, int32_t* w, int32_t* h) {
        *w = 480;
        *h = 800;
    };
    player->eglTable[2 + 5] = reinterpret_cast<vzHALSpare>(surfaceSize);
    hncb_EGLGetSurfaceSize(player, &surfaceWidth, &surfaceHeight);
    EXPECT_EQ(surfaceWidth, 480);
    EXPECT_EQ(surfaceHeight, 800);
    EXPECT_EQ(hncb_EGLInitialize(player, 0, nullptr, nullptr, nullptr), 0);
}

TEST_F(PlayerTest, SocketBrowserAndMessageCallbacks)
{
    CallbackLog::calls.clear();
    // The older table orders the socket entries connect, send, disconnect.
    using ConnectFn = void* (*)(HNPlayer*, const char*, int32_t, int32_t);
    using SendFn = int32_t (*)(HNPlayer*, void*, const void*, int32_t);
    using DisconnectFn = void (*)(HNPlayer*, void*);
    ConnectFn connect = [](HNPlayer*, const char* h, int32_t port, int32_t) -> void* {
        CallbackLog::calls.push_back(std::string("connect ") + h + ":" + std::to_string(port));
        return reinterpret_cast<void*>(intptr_t{42});
    };
    SendFn send = [](HNPlayer*, void*, const void*, int32_t n) {
        CallbackLog::calls.push_back("send " + std::to_string(n));
        return n;
    };
    DisconnectFn disconnect = [](HNPlayer*, void*) { CallbackLog::calls.push_back("disconnect"); };
    player->oldTable.entries[kHNCBNetConnect] = reinterpret_cast<vzHALSpare>(connect);
    player->oldTable.entries[kHNCBNetSendData] = reinterpret_cast<vzHALSpare>(send);
    player->oldTable.entries[kHNCBNetDisconnect] = reinterpret_cast<vzHALSpare>(disconnect);
    void* handle = hncb_NetConnect(player, "example.invalid", 80, 0);
    EXPECT_EQ(handle, reinterpret_cast<void*>(intptr_t{42}));
    EXPECT_EQ(hncb_NetSendData(player, handle, "abc", 3), 3);
    hncb_NetDisconnect(player, handle);
    EXPECT_EQ(CallbackLog::calls,
        (std::vector<std::string>{"connect example.invalid:80", "send 3", "disconnect"}));

    // HTTP: post data only with the post flag and a non-empty text; missing texts are empty.
    static std::vector<std::string> requests;
    requests.clear();
    _vzHALBrowser browser{};
    browser.httpDownload = [](void*, const HNHTTPRequest* r) -> void* {
        requests.push_back(std::string(static_cast<const char*>(r->url->data), r->url->length) + "|"
            + (r->postData == nullptr
                    ? "-"
                    : std::string(static_cast<const char*>(r->postData), r->postLength))
            + "|" + std::string(static_cast<const char*>(r->headers->data), r->headers->length));
        return nullptr;
    };
    host.hal.browser = &browser;
    vzCore_setHAL(player, host.table());
    hncb_NetHTTPDownload(player, "http://a/", true, "x=1", nullptr);
    hncb_NetHTTPDownload(player, "http://a/", true, "", "H: v");
    hncb_NetHTTPDownload(player, "http://a/", false, "x=1", nullptr);
    EXPECT_EQ(
        requests, (std::vector<std::string>{"http://a/|x=1|", "http://a/|-|H: v", "http://a/|-|"}));
    host.hal.browser = nullptr;

    // Messages reach the older table as UTF-8: content strings already UTF-8 pass unchanged.
    using SmsFn = void (*)(HNPlayer*, int32_t, const char*, const char*);
    SmsFn sms = [](HNPlayer*, int32_t kind, const char* number, const char* text) {
        CallbackLog::calls.push_back("sms " + std::to_string(kind) + " " + number + " " + text);
    };
    player->oldTable.entries[kHNCBSendSMS] = reinterpret_cast<vzHALSpare>(sms);
    player->vm.utf8Strings = 1;
    hncb_SendSMS(player, 1, "010", "h\xC3\xA9");
    EXPECT_EQ(CallbackLog::calls.back(), "sms 1 010 h\xC3\xA9");
}

TEST(PlayerCreation, PlayerOnTheCallersHeapLeavesItAlive)
{
    TestHost host;
    std::vector<uint8_t> block(1u << 20);
    YLMemoryManager* heap
        = YLMemoryManager::create(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_NE(heap, nullptr);
    HNPlayer* p = hn_player_new_with_mm(&host, heap, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->heapIsCallers, 1);
    hn_player_delete(p);
    void* after = YLMemoryManager::alloc(heap, 100); // the heap still serves its owner
    EXPECT_NE(after, nullptr);
    YLMemoryManager::free(after);
    YLMemoryManager::destroy(heap);
}

TEST_F(PlayerTest, DescriptorOpenCalls)
{
    EXPECT_EQ(vzCore_openFile(player, nullptr), kHNErrFile);
    _vzString none{kVZStringNone, 0, 0, ""};
    EXPECT_EQ(vzCore_openFile(player, &none), kHNErrConversion);
    const char16_t path[] = u"/nonexistent/movie.swf";
    _vzString utf16{
        kVZStringUTF16, 0, static_cast<uint16_t>(std::char_traits<char16_t>::length(path)), path};
    EXPECT_EQ(vzCore_openFile(player, &utf16), kHNErrFile);
    EXPECT_EQ(vzCore_openFile(nullptr, &utf16), kHNErrNoPlayer);
    _vzString base{kVZStringUTF8, 0, 14, "http://h/x.swf"};
    EXPECT_EQ(vzCore_setBaseURL(player, &base), 0);
    EXPECT_STREQ(YLString_text(player->baseURL), "http://h/");
    // With a base URL every path waits for the downloader: an empty core, no main content.
    _vzString local{kVZStringUTF8, 0, 5, "a.swf"};
    EXPECT_EQ(vzCore_openFile(player, &local), 0);
    ASSERT_NE(player->core, nullptr);
    EXPECT_EQ(player->core->mainContent, nullptr);
    EXPECT_EQ(hn_player_play(player), 0);
    EXPECT_EQ(player->playRequested, 1);
}

TEST(PlayerReentry, DeleteFromTheOpenNotificationWaitsForTheOpen)
{
    TestHost host;
    HNPlayer* p = vzCore_new(1u << 20, &host, host.table());
    ASSERT_NE(p, nullptr);
    // The host deletes the player when it hears that the content aborted, inside the open.
    host.onNotify = [&](int32_t n) {
        if (n == kHNNotifyAborted && hn_player_get_aborted_reason(p) != kHNAbortDeleted)
            hn_player_delete(p);
    };
    const Bytes bad = movieWith({tag(800, swfw::ByteWriter().u8(9).u8(0).u16(0).bytes)});
    EXPECT_EQ(hn_player_open_buffer(p, bad.data(), static_cast<uint32_t>(bad.size()), false),
        kHNAbortDeleted);
    EXPECT_TRUE(host.liveBlocks.empty());
}

} // namespace
