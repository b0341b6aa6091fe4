// Acceptance of the installed out/lib/libvzjni.so as a native host embeds it: loaded with dlopen
// and driven only through its exported C interface (the headers give the declarations, nothing
// of the runtime is linked), with a host table of this test's own over malloc and a canvas
// it owns. A movie written here with known header values is opened, queried, stepped and drawn;
// script values go through both native layers; the outline stroker strokes polylines whose
// outlines are worked out by hand; every entry of the interface resolves by name and what the
// library keeps to itself does not.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HNDownloader.h"
#include "HNEmbed.h"
#include "HNInput.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "VZ3DLight.h"
#include "VZGLVertexList.h"
#include "YLContent.h"
#include "swf_writer.h"
#include "vzHAL.h"
#include "vzScriptAPI.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

namespace {

// The movie: version 7, 240.5 x 160.75 pixels (4810 x 3215 twips), 24.5 frames a second
// (0x1880), two frames, stage colour 0x112233, a square of 30 pixels in 0xC03010 placed at
// (40, 60) pixels.
constexpr uint8_t kVersion = 7;
constexpr int32_t kWidthTwips = 4810, kHeightTwips = 3215;
constexpr uint16_t kRate = 0x1880;
constexpr uint32_t kStage = 0x112233, kSquare = 0xC03010;
constexpr int32_t kSquareX = 40, kSquareY = 60, kSquareSize = 30;
constexpr uint16_t kCanvasWidth = 240, kCanvasHeight = 160;

// A square of `size` twips filled with one solid colour, corner at the origin.
swfw::Bytes square(uint16_t id, int32_t size, uint32_t colour)
{
    swfw::ByteWriter w;
    w.u16(id).raw(swfw::rect(0, size, 0, size));
    w.u8(1).u8(0x00).u8(colour >> 16).u8(colour >> 8).u8(colour); // one solid fill
    w.u8(0);                                                      // no line styles
    w.u8(0x10);                                                   // one fill bit, no line bits
    swfw::BitWriter b;
    b.put(1, 0);
    b.put(5, 0x05); // fill style 1 and a move
    b.put(5, 1);
    b.put(1, 0);
    b.put(1, 0);
    b.put(1, 1);
    swfw::putBoxEdges(b, size, size);
    b.put(6, 0); // end of shape
    return w.raw(b.finish()).bytes;
}

swfw::Bytes movie()
{
    swfw::Movie m;
    m.version = kVersion;
    m.frameCount = 2;
    m.frameRate = kRate;
    m.width = kWidthTwips;
    m.height = kHeightTwips;
    m.add(swfw::tag(9, {uint8_t(kStage >> 16), uint8_t(kStage >> 8), uint8_t(kStage)}));
    m.add(swfw::tag(2, square(1, kSquareSize * 20, kSquare)));
    m.add(swfw::tag(26, swfw::placeObject2At(1, 1, kSquareX * 20, kSquareY * 20)));
    m.add(swfw::showFrame()).add(swfw::showFrame()).add(swfw::endTag());
    return m.file();
}

// The host: memory over malloc (every block it handed out and has not had back), a clock the
// test moves, the timer and refresh requests, notifications and a 32-bit canvas.
struct Host {
    std::map<void*, uint32_t> blocks;
    uint32_t ticks = 1000;
    std::vector<uint32_t> timers;
    int timerKills = 0;
    std::vector<YLRect> refreshes;
    std::vector<int32_t> notifications;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t{kCanvasWidth} * kCanvasHeight);
    void (*onRefresh)(Host* host) = nullptr;
    HNPlayer* player = nullptr;
    // The step the refresh calls back into (none: it calls nothing) and its answer.
    int32_t (*process)(HNPlayer* player) = nullptr;
    int32_t nestedProcess = 1;

    _vzHALTime time{};
    _vzHALMemory memory{};
    _vzHALCanvas canvas{};
    _vzHALMisc misc{};
    _vzHAL hal{};

    Host()
    {
        memory.allocate = [](void* user, uint32_t size) -> void* {
            void* p = std::malloc(size == 0 ? 1 : size);
            if (p != nullptr)
                static_cast<Host*>(user)->blocks[p] = size;
            return p;
        };
        memory.free = [](void* user, void* block) {
            if (block != nullptr) {
                static_cast<Host*>(user)->blocks.erase(block);
                std::free(block);
            }
        };
        time.getTime = [](void* user) { return static_cast<Host*>(user)->ticks; };
        time.setTimer
            = [](void* user, uint32_t ms) { static_cast<Host*>(user)->timers.push_back(ms); };
        time.killTimer = [](void* user) { ++static_cast<Host*>(user)->timerKills; };
        canvas.get = [](void* user, HNCanvas* c) {
            Host* h = static_cast<Host*>(user);
            c->width = kCanvasWidth;
            c->height = kCanvasHeight;
            c->pixels = h->pixels.data();
            c->stride = kCanvasWidth * 4;
            c->pixelFormat = 12; // A8R8G8B8: one 32-bit word 0xAARRGGBB a pixel
        };
        canvas.refresh = [](void* user, const YLRect* r) {
            Host* h = static_cast<Host*>(user);
            h->refreshes.push_back(*r);
            if (h->onRefresh != nullptr)
                h->onRefresh(h);
        };
        misc.notify = [](void* user, int32_t n) {
            static_cast<Host*>(user)->notifications.push_back(n);
            return 0;
        };
        hal.version = 1;
        hal.size = sizeof(_vzHAL);
        hal.time = &time;
        hal.memory = &memory;
        hal.canvas = &canvas;
        hal.misc = &misc;
    }
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * kCanvasWidth + size_t(x)]; }
};

class VzjniAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libvzjni.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
    }
    // Creates a player on the host with a 4 MiB heap and opens the movie in a copy of its own.
    HNPlayer* openMovie(Host& host)
    {
        ZJX_INSTALLED_SYM(*lib_, vzCore_new);
        ZJX_INSTALLED_SYM(*lib_, vzCore_openBuffer);
        if (vzCore_new == nullptr || vzCore_openBuffer == nullptr)
            return nullptr;
        HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
        if (player == nullptr)
            return nullptr;
        host.player = player;
        const swfw::Bytes file = movie();
        if (vzCore_openBuffer(player, file.data(), uint32_t(file.size()), 1, nullptr) != 0)
            return nullptr;
        return player;
    }
    void closeAndDelete(Host& host, HNPlayer* player)
    {
        ZJX_INSTALLED_SYM(*lib_, vzCore_close);
        ZJX_INSTALLED_SYM(*lib_, vzCore_delete);
        ASSERT_TRUE(vzCore_close && vzCore_delete);
        EXPECT_EQ(vzCore_close(player), 0);
        vzCore_delete(player);
        // The heap's block and the movie's copy went back to the host.
        EXPECT_TRUE(host.blocks.empty()) << host.blocks.size() << " blocks not given back";
    }
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
};

// The entries of the interface as the library names them: the load entry and the data
// interface's string maker, the embedding families, the host table, the script layers, the
// outline stroker and the light setter.
const char kInterface[] = R"(
JNI_OnLoad getBufferForString vzCore_new vzCore_newIncrementalMemalloc vzCore_newWithHeap
vzCore_newCommon hn_player_new hn_player_new_incremental_memalloc hn_player_new_with_heap
hn_player_new_with_mm vzManager_new vzManager_newIncrementalMemalloc vzManager_createCore
vzManager_delete hn_player_delete vzCore_delete hn_player_abort vzCore_abort
hn_player_abort_by_external_mm hn_player_get_aborted_reason vzCore_getAbortedReason
hn_player_get_api_enter_count hn_player_free_caches_by_external_mm
hn_player_get_content_info hn_player_play hn_player_pause hn_player_close hn_player_process
vzCore_getHALVersion vzCore_setHAL hn_player_open_file hn_player_open_buffer
hn_player_open_buffer_with_url hn_player_set_url hn_player_set_base_url vzCore_openFile
vzCore_openBuffer vzCore_setBaseURL vzCore_getImageSize hn_player_set_config
vzCore_setConfig vzCore_getConfig hn_player_set_loop hn_player_set_quality vzCore_setQuality
hn_player_get_quality vzCore_getQuality hn_player_get_movie_version vzCore_getContentVersion
vzCore_getContentScriptLanguage hn_player_get_movie_size vzCore_getContentFrameSize
hn_player_get_movie_rate vzCore_getContentFrameRate hn_player_get_main_frame_count
hn_player_get_main_current_frame hn_player_get_background_color
vzCore_getContentBackgroundColor hn_player_set_background_color
vzCore_setContentBackgroundColor hn_player_get_background_alpha
vzCore_getContentBackgroundAlpha hn_player_set_background_alpha
vzCore_setContentBackgroundAlpha hn_player_get_engine_version hn_player_get_available_memory
hn_player_get_memory_usage vzCore_getMemoryUsage hn_player_set_timezone_offset
vzCore_setLanguage hn_player_set_language hn_player_is_paused vzCore_isPaused
hn_player_is_playing vzCore_resume vzCore_pause vzCore_process vzCore_close
hn_player_process_and_redraw_all hn_player_send_event vzCore_sendEvent
hn_player_get_variable hn_player_set_variable hn_player_set_sleep_time
hn_player_set_external_bg_image hn_player_flv_thread_start hn_player_flv_thread_end
hn_player_flv_thread_call_process hn_player_poll_sound hn_player_sound_play_buffer_finish
hn_player_get_selectable_ui hn_player_set_flashvars vzCore_setFlashVars vzCore_getVariable
vzCore_setVariable hn_player_rewind hn_player_set_fl_callbacks hn_player_set_egl_callbacks
hn_player_set_onvg_callbacks hn_player_set_shader_callbacks hn_player_get_variable_w
hn_player_set_variable_w hn_player_send_event_w hn_player_sound_set_device_info
vzCore_setSoundDeviceInfo vzCore_pollSound vzCore_notifyFinishOfPlayingSoundBuffer
hn_player_reset_canvas vzCore_resetCanvas hn_player_redraw hn_player_redraw_all
vzCore_redraw vzCore_draw hn_player_get_dirty_rect vzCore_getDirtyRect vzCore_getCanvasMode
hn_player_set_canvas_mode vzCore_setCanvasMode hn_player_set_canvas_geometry
hn_player_zoom_in hn_player_zoom_out hn_player_zoom_max hn_player_zoom_original
hn_player_pan_left hn_player_pan_right hn_player_pan_up hn_player_pan_down
hn_player_is_zoom_and_pan_enabled hn_player_reset_transform hn_player_translate
hn_player_scale_real hn_player_scale hn_player_rotate vzCore_resetTransform vzCore_translate
vzCore_scale vzCore_rotate hn_player_get_fps hn_player_mouse_press_multi
hn_player_mouse_release_multi hn_player_mouse_move_multi hn_player_mouse_wheel_multi
hn_player_mouse_leave_multi hn_player_mouse_press hn_player_mouse_release
hn_player_mouse_move hn_player_mouse_wheel hn_player_mouse_leave hn_player_key_down
hn_player_key_up hn_player_all_keys_up vzCore_mousePressMulti vzCore_mousePress
vzCore_mouseReleaseMulti vzCore_mouseRelease vzCore_mouseMoveMulti vzCore_mouseMove
vzCore_mouseWheelMulti vzCore_mouseWheel vzCore_mouseLeaveMulti vzCore_mouseLeave
vzCore_keyDown vzCore_keyUp hn_player_text_value_changed hn_player_text_value_changed_w
hn_player_text_selection_changed hn_player_text_end_input hn_player_text_end_input_w
hn_player_text_set_cursor_type vzCore_setInputTextCursorType vzCore_applyInputTextValue
vzCore_replaceInputTextValue vzCore_applyInputTextSelection vzCore_endInputText
hn_player_net_connected hn_player_net_received_data hn_player_net_finish
hn_player_net_HTTP_download_set_max_length hn_player_net_HTTP_download_finish
hn_player_net_HTTP_download_set_callback vzCore_notifyURLStreamReceive
vzCore_notifySocketReceive vzCore_finishURLStream vzCore_finishSocket
vzCore_notifySocketConnected vzCore_setURLStreamContentLength vzCore_initString
vzCore_initNativeString vzCore_initUTF8String vzCore_initUTF16StringWithLength
vzCore_initUTF16String vzCore_setUTF16String vzCore_setNativeString vzCore_setUTF8String
vzCore_convertStringToNative vzCore_convertStringToUTF8 vzCore_convertStringToUTF16
vzCore_freeString vzCore_alloc vzCore_free vzCore_newValueUndefined vzCore_newValueNull
vzCore_newValueBoolean vzCore_newValueInteger vzCore_newValueDouble vzCore_newValueString
vzCore_newValueObject vzCore_newValueValue vzCore_newValueArray vzValue_deleteArray
vzValue_delete vzValue_getType vzValue_getBoolean vzValue_getInteger vzValue_getDouble
vzValue_getString vzValue_getObject vzValue_setUndefined vzValue_setNull vzValue_setBoolean
vzValue_setInteger vzValue_setDouble vzValue_setString vzValue_setObject vzValue_setValue
vzValue_isEqual vzObject_ref vzObject_unref vzObject_getPrivateData vzObject_setPrivateData
vzObject_setFinalizeFunction vzObject_getType vzObject_isFunction vzObject_isMovieClip
vzObject_isArray vzObject_isBitmapData HNS_IsObjectMovieClip HNS_IsObjectArray
HNS_IsObjectBitmapData HNS_IsObjectPoint HNS_IsObjectRect vzObject_getProperty
vzObject_hasProperty vzObject_setProperty vzObject_deleteProperty vzObject_callMethod
vzFunction_getPrototype vzCore_newObject vzCore_newArray vzCore_getGlobalObject
vzCore_getRootMovieClip vzArray_getLength vzArray_getValue vzArray_setValue
vzArray_setLength vzCore_newFunction vzCore_registerClass vzClass_callSuper
HNSMovieClip_getDepth HNSMovieClip_getNextHighestDepth HNSMovieClip_removeMovieClip
HNSMovieClip_swapDepths HNSMovieClip_createEmptyMovieClip HNSMovieClip_createTextField
HNSMovieClip_attachBitmap HNS_NewBitmapData HNS_NewBitmapData16
HNS_NewBitmapData16WithTransparentColor HNS_NewBitmapDataFromBitmap
HNS_NewBitmapDataFromBitmapWithTransparentColor vzCore_newBitmapData vzCore_newBitmapData16
vzCore_newBitmapData16WithTransparentColor vzCore_newBitmapDataFromBitmap
vzCore_newBitmapDataFromBitmapWithTransparentColor HNSBitmapData_getWidth
HNSBitmapData_getHeight HNSBitmapData_getBitmap vzBitmapData_getBitmap
HNSBitmapData_getPixel vzBitmapData_getPixel HNSBitmapData_setPixel vzBitmapData_setPixel
HNSBitmapData_invalidate HNSBitmapData_invalidateRect vzBitmapData_invalidate
HNSBitmapData_dispose vzBitmapData_dispose HNSBitmapData_clone HNSBitmapData_draw
HNSBitmapData_loadImage vzBitmapData_loadImage HNSBitmapData_makeGLTexture
HNSBitmapData_renderGL vzBitmapData_setGLTextureID vzBitmapData_setGLTextureFunc HNS_NewRect
HNS_NewPoint HNSRect_getRect HNSRect_setRect HNSPoint_getPoint HNSPoint_setPoint
HNS_GetCanvas HNS_InvalidateCanvas HNS_GetLastPressedKey HNS_SetUseCodePage
HNS_SetNoDelayLoadMovie HNS_GetMemoryMgr HNS_GetTickCount HNS_GetFileContent
HNS_SetFileContent HNS_FreeFileContent vzCore_enableExternal vzCore_setExternalReturnValue
hn_player_ei_init_javascript vzCore_haveExternalCallback vzCore_invokeExternalCallback
vzCore_replaceExternalInterfaceCall vzCore_invokeExternalInterfaceCallback HNSValue_new
HNSValue_newNull HNSValue_newBoolean HNSValue_newInt32 HNSValue_newNumber HNSValue_newString
HNSValue_newObject HNSValue_newArray HNSValue_delete HNSValue_deleteArray HNSValue_getType
HNSValue_getBoolean HNSValue_getInt32 HNSValue_getNumber HNSValue_getFixed
HNSValue_getString HNSValue_getObject HNSValue_setUndefined HNSValue_setNull
HNSValue_setBoolean HNSValue_setInt32 HNSValue_setNumber HNSValue_setString
HNSValue_setObject HNSObject_ref HNSObject_unref HNSObject_getPrivateData
HNSObject_setPrivateData HNSObject_hasProperty HNSObject_deleteProperty HNSArray_getLength
HNSArray_setValue HNSArray_setLength HNS_NewArray HNS_GetGlobalObject HNS_GetRootMovieClip
HNSObject_setFinalizeFunction HNSObject_getProto HNSObject_getProperty HNSObject_setProperty
HNSObject_callMethod HNSObject_getClass HNS_NewObject HNSArray_getValue HNS_DefineFunction
HNS_DefineClass HNSFunction_setFlag HNS_EnableEICallback HNS_InvokeCallback yl_stroke_cap
yl_stroke_arc yl_math_is_intersected_x isCrossBB evalIntersectLine yl_math_get_pt_location_x
Intersect HNStroke_ListToStroke HNObjectVZ3DLight_setLight
)";

// What the library keeps to itself: engine callbacks, internal steps, the text conversions,
// the draw-list readers of the tests, the stroker's line-list operations and its set form.
const char* const kHidden[] = {"hncb_MemAlloc", "hncb_DoFSCommand", "hn_player_open_common",
    "hn_player_clear_resources_by_aborting", "hn_player_utf8_to_ucs2", "hn_player_enter",
    "hn_player_get_draw_list", "hn_player_process_whole_stage", "hn_string_to_utf8",
    "HNStroke_ListSetToStroke", "VZGLLineList_addTail", "VZGLVertexList_finalize",
    "YLContent_installMovieMaker", "HNScript_install"};

TEST_F(VzjniAcceptance, EveryEntryOfTheInterfaceResolvesAndNothingElse)
{
    std::istringstream names(kInterface);
    int count = 0;
    for (std::string name; names >> name; ++count)
        EXPECT_NE(lib_->get<void>(name.c_str()), nullptr) << name << " is not exported";
    EXPECT_EQ(count, 377); // the table above, whole
    for (const char* name : kHidden)
        EXPECT_EQ(lib_->get<void>(name), nullptr) << name << " is exported";
}

// The entries that take the player alone answer what the interface states without a player,
// and on a player that has no content open yet (no core): -2 and -3 for the calls that need
// them, the values of no content for the queries. kAny: the interface leaves it open.
constexpr int64_t kAny = INT64_MIN;
// Calls the entry of that name, typed as its declaration F, with the player alone.
template <typename F>
int64_t callWithPlayer(
    const zjx::testing::InstalledLibrary& lib, const char* name, HNPlayer* player, bool* found)
{
    F* entry = lib.get<F>(name);
    *found = entry != nullptr;
    return entry != nullptr ? int64_t(entry(player)) : 0;
}
struct PlayerCase {
    const char* name;
    int64_t (*call)(const zjx::testing::InstalledLibrary&, const char*, HNPlayer*, bool*);
    int64_t noPlayer, noCore;
};
// clang-format off
#define PLAYER_CASE(entry, noPlayer, noCore) \
    PlayerCase{#entry, callWithPlayer<decltype(::entry)>, noPlayer, noCore}
// clang-format on
const PlayerCase kPlayerCases[] = {
    PLAYER_CASE(vzCore_process, -2, -3),
    PLAYER_CASE(hn_player_process, -2, -3),
    PLAYER_CASE(hn_player_process_and_redraw_all, -2, -3),
    PLAYER_CASE(vzCore_resume, -2, -3),
    PLAYER_CASE(hn_player_play, -2, -3),
    PLAYER_CASE(vzCore_getAbortedReason, 0, 0),
    PLAYER_CASE(hn_player_get_aborted_reason, 0, 0),
    PLAYER_CASE(hn_player_get_api_enter_count, 0, 0),
    PLAYER_CASE(vzCore_isPaused, 1, 1),
    PLAYER_CASE(hn_player_is_paused, 1, 1),
    PLAYER_CASE(hn_player_is_playing, 0, 0),
    PLAYER_CASE(vzCore_getConfig, 0, 0),
    PLAYER_CASE(vzCore_getQuality, 2, kAny),
    PLAYER_CASE(hn_player_get_quality, 2, kAny),
    PLAYER_CASE(vzCore_getContentVersion, -1, -1),
    PLAYER_CASE(hn_player_get_movie_version, -1, -1),
    PLAYER_CASE(vzCore_getContentScriptLanguage, 0, 0),
    PLAYER_CASE(vzCore_getContentFrameRate, 0, 0),
    PLAYER_CASE(hn_player_get_movie_rate, 0, 0),
    PLAYER_CASE(hn_player_get_selectable_ui, 0, 0),
    PLAYER_CASE(hn_player_get_main_frame_count, 0, 0),
    PLAYER_CASE(hn_player_get_main_current_frame, -1, -1),
    PLAYER_CASE(vzCore_getContentBackgroundAlpha, 255, 255),
    PLAYER_CASE(hn_player_get_background_alpha, 255, 255),
    PLAYER_CASE(hn_player_get_content_info, 0, 0),
    PLAYER_CASE(hn_player_poll_sound, 0, kAny),
    PLAYER_CASE(hn_player_sound_play_buffer_finish, -2, kAny), // the mixer is the player's
    PLAYER_CASE(hn_player_flv_thread_start, 0, 0),
    PLAYER_CASE(hn_player_flv_thread_end, 0, 0),
    PLAYER_CASE(hn_player_flv_thread_call_process, 0, 0),
    PLAYER_CASE(hn_player_redraw_all, -2, -3),
    PLAYER_CASE(vzCore_draw, -2, -3),
    PLAYER_CASE(vzCore_getCanvasMode, 0, 0),
    PLAYER_CASE(hn_player_zoom_in, -2, -3),
    PLAYER_CASE(hn_player_zoom_out, -2, -3),
    PLAYER_CASE(hn_player_zoom_max, -2, -3),
    PLAYER_CASE(hn_player_zoom_original, -2, -3),
    PLAYER_CASE(hn_player_pan_left, -2, -3),
    PLAYER_CASE(hn_player_pan_right, -2, -3),
    PLAYER_CASE(hn_player_pan_up, -2, -3),
    PLAYER_CASE(hn_player_pan_down, -2, -3),
    PLAYER_CASE(hn_player_is_zoom_and_pan_enabled, 0, 0),
    PLAYER_CASE(hn_player_mouse_leave, -2, -3),
    PLAYER_CASE(vzCore_mouseLeave, -2, -3),
    PLAYER_CASE(vzCore_endInputText, -2, -3),
    PLAYER_CASE(hn_player_ei_init_javascript, 0, 0),
};
#undef PLAYER_CASE

TEST_F(VzjniAcceptance, EntriesOfThePlayerAloneAnswerWithoutPlayerAndWithoutContent)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, vzCore_delete);
    ASSERT_TRUE(vzCore_new && vzCore_delete);
    Host host;
    HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
    ASSERT_NE(player, nullptr);
    for (const PlayerCase& c : kPlayerCases) {
        bool found = false;
        const int64_t noPlayer = c.call(*lib_, c.name, nullptr, &found);
        ASSERT_TRUE(found) << c.name;
        if (c.noPlayer != kAny)
            EXPECT_EQ(noPlayer, c.noPlayer) << c.name << " without a player";
        const int64_t noCore = c.call(*lib_, c.name, player, &found);
        if (c.noCore != kAny)
            EXPECT_EQ(noCore, c.noCore) << c.name << " without content";
    }
    vzCore_delete(player);
    EXPECT_TRUE(host.blocks.empty());
}

// A player made on the host's table answers the header of the movie it opened: version,
// frame size in whole pixels (twips / 20 toward zero), the integer part of the 8.8 rate, the
// frame count and the stage colour; before any content it answers the values of no content.
TEST_F(VzjniAcceptance, APlayerAnswersTheHeaderOfItsMovie)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_getHALVersion);
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, vzCore_delete);
    ZJX_INSTALLED_SYM(*lib_, vzCore_openBuffer);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentVersion);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentFrameSize);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentFrameRate);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentBackgroundColor);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentBackgroundAlpha);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setContentBackgroundAlpha);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentScriptLanguage);
    ZJX_INSTALLED_SYM(*lib_, vzCore_isPaused);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getQuality);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_movie_version);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_movie_size);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_movie_rate);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_main_frame_count);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_background_color);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_engine_version);
    ZJX_INSTALLED_SYM(*lib_, hn_player_new);
    ZJX_INSTALLED_SYM(*lib_, vzManager_new);
    ASSERT_TRUE(vzCore_getHALVersion && vzCore_new && vzCore_delete && vzCore_openBuffer
        && vzCore_getContentVersion && vzCore_getContentFrameSize && vzCore_getContentFrameRate
        && vzCore_getContentBackgroundColor && vzCore_getContentBackgroundAlpha
        && vzCore_setContentBackgroundAlpha && vzCore_getContentScriptLanguage && vzCore_isPaused
        && vzCore_getQuality && hn_player_get_movie_version && hn_player_get_movie_size
        && hn_player_get_movie_rate && hn_player_get_main_frame_count
        && hn_player_get_background_color && hn_player_get_engine_version && hn_player_new
        && vzManager_new);

    EXPECT_EQ(vzCore_getHALVersion(), 1);
    EXPECT_STREQ(hn_player_get_engine_version(), "6.2.6");
    EXPECT_EQ(vzManager_new(), nullptr);
    // A table without its memory entries, or none, makes no player.
    Host host;
    _vzHAL noMemory = host.hal;
    noMemory.memory = nullptr;
    EXPECT_EQ(vzCore_new(1u << 20, &host, &noMemory), nullptr);
    EXPECT_EQ(vzCore_new(1u << 20, &host, nullptr), nullptr);
    EXPECT_EQ(hn_player_new(&host, 1u << 20, nullptr), nullptr);
    EXPECT_TRUE(host.blocks.empty());

    HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
    ASSERT_NE(player, nullptr);
    host.player = player;
    // No content yet.
    int32_t w = -1, h = -1, r = 0, g = 0, b = 0;
    EXPECT_EQ(vzCore_getContentVersion(player), -1);
    EXPECT_EQ(vzCore_getContentFrameRate(player), 0);
    EXPECT_EQ(vzCore_getContentFrameSize(&w, &h, player), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(vzCore_getContentBackgroundColor(player, &r, &g, &b), 0); // no core
    EXPECT_EQ(hn_player_get_background_color(player, &r, &g, &b), -1);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(vzCore_getContentScriptLanguage(player), 0);
    EXPECT_EQ(vzCore_isPaused(player), 1);
    EXPECT_EQ(vzCore_getContentBackgroundAlpha(player), 255);
    EXPECT_EQ(vzCore_getQuality(nullptr), 2);

    const swfw::Bytes file = movie();
    ASSERT_EQ(vzCore_openBuffer(player, file.data(), uint32_t(file.size()), 1, nullptr), 0);
    EXPECT_EQ(host.notifications, std::vector<int32_t>{8}); // opened and parsed
    EXPECT_EQ(vzCore_getContentVersion(player), kVersion);
    EXPECT_EQ(hn_player_get_movie_version(player), kVersion);
    EXPECT_EQ(vzCore_getContentFrameSize(&w, &h, player), 0);
    EXPECT_EQ(w, kWidthTwips / 20);
    EXPECT_EQ(h, kHeightTwips / 20);
    EXPECT_EQ(hn_player_get_movie_size(&w, &h, player), 0);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 160);
    EXPECT_EQ(vzCore_getContentFrameRate(player), 24);
    EXPECT_EQ(hn_player_get_movie_rate(player), 24);
    EXPECT_EQ(hn_player_get_main_frame_count(player), 2);
    EXPECT_EQ(vzCore_getContentBackgroundColor(player, &r, &g, &b), 1);
    EXPECT_EQ(r, 0x11);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x33);
    EXPECT_EQ(hn_player_get_background_color(player, &r, &g, &b), 0);
    // The stage colour tag gives no alpha: the core's stays at its start, 0, until set.
    EXPECT_EQ(vzCore_getContentBackgroundAlpha(player), 0);
    EXPECT_EQ(vzCore_setContentBackgroundAlpha(player, 128), 0);
    EXPECT_EQ(vzCore_getContentBackgroundAlpha(player), 128);
    EXPECT_EQ(vzCore_getQuality(player), 2); // set at open
    EXPECT_EQ(vzCore_getContentScriptLanguage(player), 1);
    EXPECT_EQ(vzCore_isPaused(player), 0); // opening plays
    closeAndDelete(host, player);
}

// One step plays the first frame and draws it into the host's canvas: the stage colour with the
// square at its place, the refresh asked for, the next timer at the frame rate. A step asked
// for from inside the host's refresh is refused as re-entered; network reports for unknown
// handles are refused; a table set later takes over, and an abort holds until close.
TEST_F(VzjniAcceptance, AStepDrawsTheFirstFrameIntoTheHostCanvas)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_main_current_frame);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getDirtyRect);
    ZJX_INSTALLED_SYM(*lib_, vzCore_sendEvent);
    ZJX_INSTALLED_SYM(*lib_, vzCore_keyDown);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mousePressMulti);
    ZJX_INSTALLED_SYM(*lib_, hn_player_redraw_all);
    ZJX_INSTALLED_SYM(*lib_, vzCore_pause);
    ZJX_INSTALLED_SYM(*lib_, vzCore_resume);
    ZJX_INSTALLED_SYM(*lib_, vzCore_isPaused);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getMemoryUsage);
    ZJX_INSTALLED_SYM(*lib_, vzCore_notifySocketReceive);
    ZJX_INSTALLED_SYM(*lib_, vzCore_notifyURLStreamReceive);
    ZJX_INSTALLED_SYM(*lib_, vzCore_finishSocket);
    ZJX_INSTALLED_SYM(*lib_, vzCore_notifySocketConnected);
    ZJX_INSTALLED_SYM(*lib_, hn_player_net_HTTP_download_set_callback);
    ZJX_INSTALLED_SYM(*lib_, hn_player_net_HTTP_download_finish);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setHAL);
    ZJX_INSTALLED_SYM(*lib_, vzCore_abort);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getAbortedReason);
    ZJX_INSTALLED_SYM(*lib_, vzCore_close);
    ASSERT_TRUE(vzCore_notifySocketReceive && vzCore_notifyURLStreamReceive && vzCore_finishSocket
        && vzCore_notifySocketConnected && hn_player_net_HTTP_download_set_callback
        && hn_player_net_HTTP_download_finish && vzCore_setHAL && vzCore_abort
        && vzCore_getAbortedReason && vzCore_close);
    ASSERT_TRUE(vzCore_process && hn_player_process && hn_player_get_main_current_frame
        && vzCore_getDirtyRect && vzCore_sendEvent && vzCore_keyDown && vzCore_mousePressMulti
        && hn_player_redraw_all && vzCore_pause && vzCore_resume && vzCore_isPaused
        && vzCore_getMemoryUsage);

    EXPECT_EQ(vzCore_process(nullptr), -2);
    EXPECT_EQ(vzCore_keyDown(nullptr, 13), -2);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    // Before the first step a host message is taken without being delivered (0).
    const char* const message[] = {"hello"};
    EXPECT_EQ(vzCore_sendEvent(player, 1, message), 0);

    host.refreshes.clear();
    ASSERT_EQ(vzCore_process(player), 0);
    ASSERT_FALSE(host.refreshes.empty());
    const YLRect& all = host.refreshes.back();
    EXPECT_EQ(all.xmin, 0);
    EXPECT_EQ(all.ymin, 0);
    EXPECT_EQ(all.xmax, kCanvasWidth);
    EXPECT_EQ(all.ymax, kCanvasHeight);
    int32_t dirtyCount = 0;
    const YLRect* dirty = nullptr;
    EXPECT_EQ(vzCore_getDirtyRect(player, &dirtyCount, &dirty), 0);
    EXPECT_GE(dirtyCount, 1);
    EXPECT_LE(dirtyCount, 4);
    // The stage colour at the corners, the square's colour inside it (away from its edges).
    const uint32_t stage = 0xFF000000u | kStage, sq = 0xFF000000u | kSquare;
    EXPECT_EQ(host.pixel(0, 0), stage);
    EXPECT_EQ(host.pixel(kCanvasWidth - 1, kCanvasHeight - 1), stage);
    EXPECT_EQ(host.pixel(kSquareX + 1, kSquareY + 1), sq);
    EXPECT_EQ(host.pixel(kSquareX + kSquareSize - 2, kSquareY + kSquareSize - 2), sq);
    EXPECT_EQ(host.pixel(kSquareX - 2, kSquareY + 10), stage);
    EXPECT_EQ(host.pixel(kSquareX + kSquareSize + 1, kSquareY + 10), stage);
    // The next frame in 1000 / 24.5 ms.
    ASSERT_FALSE(host.timers.empty());
    EXPECT_NEAR(double(host.timers.back()), 1000.0 / 24.5, 1.5);

    // Input on a playing movie: a pointer id above 4 is refused, a key code of none ignored.
    EXPECT_EQ(vzCore_mousePressMulti(player, 10, 10, 5), -1);
    EXPECT_EQ(vzCore_keyDown(player, 255), 0);

    // The host's refresh calling back into the step: refused as re-entered.
    host.process = hn_player_process;
    host.onRefresh = [](Host* h) { h->nestedProcess = h->process(h->player); };
    host.refreshes.clear();
    ASSERT_EQ(hn_player_redraw_all(player), 0);
    EXPECT_FALSE(host.refreshes.empty());
    EXPECT_EQ(host.nestedProcess, -18);
    host.onRefresh = nullptr;

    // The second frame after its time; pause and resume.
    host.ticks += 50;
    const int32_t first = hn_player_get_main_current_frame(player);
    ASSERT_EQ(vzCore_process(player), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), first + 1);
    EXPECT_EQ(vzCore_pause(player), 0);
    EXPECT_EQ(vzCore_isPaused(player), 1);
    EXPECT_GE(host.timerKills, 1);
    EXPECT_EQ(vzCore_resume(player), 0);
    EXPECT_EQ(vzCore_isPaused(player), 0);

    uint32_t used = 0, total = 0;
    EXPECT_EQ(vzCore_getMemoryUsage(player, &used, &total), 0);
    EXPECT_EQ(total, 4u << 20);
    EXPECT_GT(used, 0u);
    EXPECT_LT(used, total);

    // Network reports for a handle no download has: -2, the status left alone.
    const uint8_t bytes[] = {'o', 'k'};
    int32_t status = 77;
    void* stranger = &status;
    EXPECT_EQ(vzCore_notifySocketReceive(player, stranger, bytes, 2, &status), -2);
    EXPECT_EQ(status, 77);
    EXPECT_EQ(vzCore_notifyURLStreamReceive(player, stranger, bytes, 2, &status), -2);
    EXPECT_EQ(vzCore_finishSocket(player, stranger), -2);
    EXPECT_EQ(vzCore_notifySocketConnected(player, stranger), -2);
    EXPECT_EQ(hn_player_net_HTTP_download_set_callback(player, stranger, &host), -2);
    EXPECT_EQ(hn_player_net_HTTP_download_finish(player, bytes, 2), -2); // no download at all

    // A table set later replaces the entries it gives: the abort's notification (4) reaches
    // the new misc entry. Aborted, the player answers -4 and its reason until closed.
    _vzHALMisc misc2{};
    misc2.notify = [](void* user, int32_t n) {
        static_cast<Host*>(user)->notifications.push_back(100 + n);
        return 0;
    };
    _vzHAL later{};
    later.version = 1;
    later.size = sizeof(_vzHAL);
    later.misc = &misc2;
    vzCore_setHAL(player, &later);
    host.notifications.clear();
    vzCore_abort(player, -21);
    EXPECT_EQ(host.notifications, std::vector<int32_t>{104});
    EXPECT_EQ(vzCore_getAbortedReason(player), -21);
    EXPECT_EQ(vzCore_keyDown(player, 13), -4);
    EXPECT_EQ(vzCore_process(player), -4);
    EXPECT_EQ(vzCore_close(player), 0);
    EXPECT_EQ(vzCore_getAbortedReason(player), 0);
    closeAndDelete(host, player);
}

// Script values through the vz layer (value words the host holds) and the HNS layer (heap
// cells): numbers, strings and object members go in and come back as the type codes and
// conversions of the interface state; strings cross as descriptors.
TEST_F(VzjniAcceptance, ScriptValuesRoundTripThroughBothLayers)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueInteger);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueDouble);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueUndefined);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getType);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getInteger);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getDouble);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getString);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setString);
    ZJX_INSTALLED_SYM(*lib_, vzValue_isEqual);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_hasProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_deleteProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getType);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newArray);
    ZJX_INSTALLED_SYM(*lib_, vzArray_getLength);
    ZJX_INSTALLED_SYM(*lib_, vzArray_setValue);
    ZJX_INSTALLED_SYM(*lib_, vzArray_getValue);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getGlobalObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getRootMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzObject_isMovieClip);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getType);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newString);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newNumber);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_new);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getFixed);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getString);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewObject);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewArray);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_hasProperty);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_getClass);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_setPrivateData);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_getPrivateData);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_unref);
    ZJX_INSTALLED_SYM(*lib_, HNSArray_getLength);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setUTF8String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_convertStringToUTF16);
    ZJX_INSTALLED_SYM(*lib_, vzCore_freeString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setVariable);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getVariable);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_variable);
    ASSERT_TRUE(vzCore_process && vzCore_newValueInteger && vzCore_newValueDouble
        && vzCore_newValueString && vzCore_newValueUndefined && vzValue_getType
        && vzValue_getInteger && vzValue_getDouble && vzValue_getString && vzValue_delete
        && vzValue_setString && vzValue_isEqual && vzCore_newObject && vzObject_setProperty
        && vzObject_getProperty && vzObject_hasProperty && vzObject_deleteProperty && vzObject_unref
        && vzObject_getType && vzCore_newArray && vzArray_getLength && vzArray_setValue
        && vzArray_getValue && vzCore_getGlobalObject && vzCore_getRootMovieClip
        && vzObject_isMovieClip && HNSValue_getType && HNSValue_newString && HNSValue_newNumber
        && HNSValue_new && HNSValue_getInt32 && HNSValue_getFixed && HNSValue_getString
        && HNSValue_delete && HNS_NewObject && HNS_NewArray && HNSObject_setProperty
        && HNSObject_getProperty && HNSObject_hasProperty && HNSObject_getClass
        && HNSObject_setPrivateData && HNSObject_getPrivateData && HNSObject_unref
        && HNSArray_getLength && vzCore_setUTF8String && vzCore_convertStringToUTF16
        && vzCore_freeString && vzCore_initUTF8String && vzCore_setVariable && vzCore_getVariable
        && hn_player_get_variable);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);

    // Numbers: an inline integer is 7 (integer) in the vz layer and 3 (number) in the HNS one;
    // 2^30 no longer fits 31 bits and is a boxed number; halves round upward.
    vzValue seven = vzCore_newValueInteger(player, 7);
    EXPECT_EQ(vzValue_getType(&seven), 7);
    EXPECT_EQ(HNSValue_getType(&seven), 3);
    EXPECT_EQ(vzValue_getInteger(&seven), 7);
    vzValue big = vzCore_newValueInteger(player, 1073741824);
    EXPECT_EQ(vzValue_getType(&big), 3);
    EXPECT_EQ(vzValue_getDouble(&big), 1073741824.0);
    vzValue half = vzCore_newValueDouble(player, 2.5),
            minusHalf = vzCore_newValueDouble(player, -2.5);
    EXPECT_EQ(vzValue_getType(&half), 3);
    EXPECT_EQ(vzValue_getInteger(&half), 3);
    EXPECT_EQ(vzValue_getInteger(&minusHalf), -2);
    EXPECT_EQ(vzValue_getDouble(&half), 2.5);
    vzValue boxedSeven = vzCore_newValueDouble(player, 7.0); // integral: inline
    EXPECT_EQ(vzValue_getType(&boxedSeven), 7);
    EXPECT_EQ(vzValue_isEqual(&seven, &boxedSeven, 1, player), 1);
    EXPECT_EQ(vzValue_isEqual(&seven, &half, 0, player), 0);

    // Strings: no conversion in the vz reader, the machine's in the HNS one.
    vzValue text = vzCore_newValueString(player, "hello");
    EXPECT_EQ(vzValue_getType(&text), 2);
    EXPECT_STREQ(vzValue_getString(&text), "hello");
    EXPECT_EQ(vzValue_getString(&seven), nullptr);
    HNSValue* five = HNSValue_newString("5", player);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(HNSValue_getType(five), 2);
    EXPECT_EQ(HNSValue_getInt32(five, player), 5);
    EXPECT_EQ(vzValue_getInteger(five), 0);
    HNSValue* oneAndHalf = HNSValue_newNumber(1.5, player);
    EXPECT_EQ(HNSValue_getFixed(oneAndHalf), 0x18000);

    // Object members: set, read back, tested, removed.
    _vzObject* object = vzCore_newObject(player, nullptr, 0, nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(vzObject_getType(player, object), 0);
    vzObject_setProperty(object, "count", &seven);
    vzObject_setProperty(object, "name", &text);
    vzValue read = vzCore_newValueUndefined();
    EXPECT_NE(vzObject_getProperty(object, "count", &read), 0);
    EXPECT_EQ(vzValue_getType(&read), 7);
    EXPECT_EQ(vzValue_getInteger(&read), 7);
    EXPECT_NE(vzObject_getProperty(object, "name", &read), 0);
    EXPECT_STREQ(vzValue_getString(&read), "hello");
    EXPECT_EQ(vzObject_hasProperty(object, "count"), 1);
    EXPECT_EQ(vzObject_deleteProperty(object, "count"), 1);
    EXPECT_EQ(vzObject_hasProperty(object, "count"), 0);
    EXPECT_EQ(vzObject_getProperty(object, "count", &read), 0);
    EXPECT_EQ(vzValue_getType(&read), 0); // undefined when nothing is found
    vzObject_unref(object);

    // The same through the HNS layer, with private data on the object.
    _vzObject* hnsObject = HNS_NewObject(player, nullptr, 0, nullptr);
    ASSERT_NE(hnsObject, nullptr);
    EXPECT_STREQ(HNSObject_getClass(hnsObject), "Object");
    HNSObject_setProperty(hnsObject, "k", five);
    HNSValue* back = HNSValue_new(player);
    EXPECT_NE(HNSObject_getProperty(hnsObject, "k", back), 0);
    EXPECT_STREQ(HNSValue_getString(back), "5");
    EXPECT_EQ(HNSObject_hasProperty(hnsObject, "nothing"), 0);
    int marker = 0;
    HNSObject_setPrivateData(hnsObject, &marker);
    EXPECT_EQ(HNSObject_getPrivateData(hnsObject), &marker);
    HNSObject_unref(hnsObject);
    _vzObject* hnsArray = HNS_NewArray(player, 4);
    EXPECT_STREQ(HNSObject_getClass(hnsArray), "Array");
    EXPECT_EQ(HNSArray_getLength(hnsArray), 4);
    HNSObject_unref(hnsArray);

    // Arrays: stores inside the length, refuses outside it and leaves the value.
    _vzObject* array = vzCore_newArray(player, 3);
    EXPECT_EQ(vzArray_getLength(array), 3);
    EXPECT_EQ(vzObject_getType(player, array), 4);
    vzArray_setValue(array, 1, &text);
    EXPECT_EQ(vzArray_getValue(array, 1, &read), 1);
    EXPECT_STREQ(vzValue_getString(&read), "hello");
    EXPECT_EQ(vzArray_getValue(array, 3, &read), 0);
    EXPECT_STREQ(vzValue_getString(&read), "hello");
    vzObject_unref(array);

    // The roots: the global object, the level-0 movie clip.
    _vzObject* global = vzCore_getGlobalObject(player);
    EXPECT_EQ(vzObject_getType(player, global), 1);
    _vzObject* root = vzCore_getRootMovieClip(player);
    EXPECT_EQ(vzObject_isMovieClip(root), 1);
    EXPECT_EQ(vzObject_getType(player, root), 3);
    vzObject_unref(root);
    vzObject_unref(global);

    // Descriptors: an owned UTF-8 copy converted in place to UTF-16, then given back.
    _vzString s{};
    ASSERT_EQ(vzCore_setUTF8String(player, &s, "abc"), 1);
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.owned, 1);
    EXPECT_EQ(s.length, 3);
    ASSERT_EQ(vzCore_convertStringToUTF16(player, &s), 1);
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(s.length, 3);
    const char16_t* units = static_cast<const char16_t*>(s.data);
    EXPECT_EQ(std::u16string(units, 4), std::u16string(u"abc\0", 4));
    vzCore_freeString(player, &s);
    EXPECT_EQ(s.kind, 0);

    // Root variables by path: set as text, read back as text from both families (version 7:
    // UTF-8).
    _vzString path{}, value{}, out{};
    vzCore_initUTF8String(player, &path, "score");
    vzCore_initUTF8String(player, &value, "8");
    EXPECT_EQ(vzCore_setVariable(player, &path, &value), 0);
    char* plain = hn_player_get_variable(player, "score");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "8");
    host.memory.free(&host, plain); // a block of the host's
    EXPECT_EQ(vzCore_getVariable(player, &path, &out), 0);
    EXPECT_EQ(out.kind, 2);
    EXPECT_EQ(out.owned, 1);
    ASSERT_EQ(out.length, 1);
    EXPECT_EQ(static_cast<const char*>(out.data)[0], '8');
    vzCore_freeString(player, &out);

    for (vzValue* v : {&seven, &big, &half, &minusHalf, &boxedSeven, &text, &read})
        vzValue_delete(v);
    for (HNSValue* c : {five, oneAndHalf, back})
        HNSValue_delete(c);
    closeAndDelete(host, player);
}

// The distance of p from the segment a-b.
float segmentDistance(VZGLPoint p, VZGLPoint a, VZGLPoint b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    float t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}
std::vector<VZGLPoint> pointsOf(const VZGLVertexList* list)
{
    std::vector<VZGLPoint> out;
    for (const VZGLPointNode* n = list->first; n != nullptr; n = n->next)
        out.push_back(n->point);
    return out;
}
bool hasPoint(const std::vector<VZGLPoint>& points, float x, float y)
{
    for (const VZGLPoint& p : points)
        if (std::fabs(p.x - x) < 1e-4f && std::fabs(p.y - y) < 1e-4f)
            return true;
    return false;
}

// The outline stroker on polylines of the host's own line list: every outline point lies half
// the width (20 twips at least, so 0.5 pixel) from the line, the offset points of the ends
// are on it, and a right-angle bend has its inner corner where the two inner offset lines
// meet and its outer round part around the corner point. Its line operations answer what
// the geometry gives.
TEST_F(VzjniAcceptance, TheOutlineStrokerOutlinesPolylinesAsWorkedOutByHand)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetMemoryMgr);
    ZJX_INSTALLED_SYM(*lib_, HNStroke_ListToStroke);
    ZJX_INSTALLED_SYM(*lib_, yl_stroke_cap);
    ZJX_INSTALLED_SYM(*lib_, yl_stroke_arc);
    ZJX_INSTALLED_SYM(*lib_, yl_math_is_intersected_x);
    ZJX_INSTALLED_SYM(*lib_, yl_math_get_pt_location_x);
    ZJX_INSTALLED_SYM(*lib_, isCrossBB);
    ZJX_INSTALLED_SYM(*lib_, evalIntersectLine);
    ZJX_INSTALLED_SYM(*lib_, Intersect);
    ASSERT_TRUE(vzCore_process && HNS_GetMemoryMgr && HNStroke_ListToStroke && yl_stroke_cap
        && yl_stroke_arc && yl_math_is_intersected_x && yl_math_get_pt_location_x && isCrossBB
        && evalIntersectLine && Intersect);

    // The line operations.
    VZGLPoint out{-7, -7};
    EXPECT_EQ(yl_math_is_intersected_x(0, 0, 2, 2, 0, 2, 2, 0, &out), 1);
    EXPECT_FLOAT_EQ(out.x, 1);
    EXPECT_FLOAT_EQ(out.y, 1);
    out = VZGLPoint{-7, -7};
    EXPECT_EQ(yl_math_is_intersected_x(0, 0, 2, 0, 0, 1, 2, 1, &out), 0); // parallel
    EXPECT_FLOAT_EQ(out.x, -7);
    EXPECT_FLOAT_EQ(out.y, -7);
    EXPECT_FLOAT_EQ(yl_math_get_pt_location_x(0, 0, 1, 0, 0, 1), 1);
    EXPECT_FLOAT_EQ(yl_math_get_pt_location_x(0, 0, 1, 0, 0, -1), -1);
    EXPECT_FLOAT_EQ(yl_math_get_pt_location_x(0, 0, 1, 0, 5, 0), 0);
    const VZGLPoint o{0, 0}, d{2, 2}, e{0, 2}, f{2, 0}, g{3, -1}, far1{5, 5}, far2{6, 6};
    EXPECT_EQ(isCrossBB(&o, &d, &f, &g), 1); // the boxes touch at (2, 0)
    EXPECT_EQ(isCrossBB(&o, &d, &far1, &far2), 0);
    EXPECT_EQ(evalIntersectLine(&o, &d, &e, &f), 1);    // they cross at (1, 1)
    EXPECT_EQ(evalIntersectLine(&o, &d, &d, &far1), 1); // they meet at an end
    EXPECT_EQ(evalIntersectLine(&o, &d, &f, &g), 0);    // both ends below the line y = x
    Vertex2f cross{};
    Intersect(Vertex2f{0, 0}, Vertex2f{4, 4}, Vertex2f{0, 4}, Vertex2f{4, 0}, &cross);
    EXPECT_FLOAT_EQ(cross.x, 2);
    EXPECT_FLOAT_EQ(cross.y, 2);

    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    YLMemoryManager* heap = HNS_GetMemoryMgr(player);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(HNStroke_ListToStroke(nullptr, 40), nullptr);

    // A line list over the host's own nodes.
    auto stroke = [&](std::vector<VZGLPoint> points, int32_t width) {
        std::vector<VZGLPointNode> nodes(points.size());
        for (size_t i = 0; i < points.size(); ++i)
            nodes[i] = VZGLPointNode{i > 0 ? &nodes[i - 1] : nullptr,
                i + 1 < points.size() ? &nodes[i + 1] : nullptr, points[i]};
        VZGLLineList line{heap, nullptr, nullptr, &nodes.front(), &nodes.back(), nullptr,
            uint32_t(points.size())};
        const VZGLVertexList* list = HNStroke_ListToStroke(&line, width);
        return list != nullptr ? pointsOf(list) : std::vector<VZGLPoint>{};
    };
    auto nearest = [](VZGLPoint p, const std::vector<VZGLPoint>& line) {
        float best = 1e9f;
        for (size_t i = 0; i + 1 < line.size(); ++i)
            best = std::min(best, segmentDistance(p, line[i], line[i + 1]));
        return best;
    };

    // A straight line 10 pixels long, 40 twips wide: half width 1.
    const std::vector<VZGLPoint> straight{{0, 0}, {10, 0}};
    const std::vector<VZGLPoint> s1 = stroke(straight, 40);
    ASSERT_GE(s1.size(), 4u);
    for (const VZGLPoint& p : s1)
        EXPECT_NEAR(nearest(p, straight), 1.0f, 1e-4f) << p.x << ", " << p.y;
    for (auto [x, y] : {std::pair{0.0f, 1.0f}, {0.0f, -1.0f}, {10.0f, 1.0f}, {10.0f, -1.0f}})
        EXPECT_TRUE(hasPoint(s1, x, y)) << x << ", " << y;
    // 10 twips strokes as 20: half width 0.5.
    for (const VZGLPoint& p : stroke(straight, 10))
        EXPECT_NEAR(nearest(p, straight), 0.5f, 1e-4f) << p.x << ", " << p.y;

    // A right-angle bend at (10, 0): inner corner (9, 1) where y = 1 meets x = 9; outer side
    // from (10, -1) round to (11, 0), every point there 1 from the corner.
    const std::vector<VZGLPoint> bend{{0, 0}, {10, 0}, {10, 10}};
    const std::vector<VZGLPoint> s2 = stroke(bend, 40);
    for (const VZGLPoint& p : s2)
        EXPECT_NEAR(nearest(p, bend), 1.0f, 1e-4f) << p.x << ", " << p.y;
    for (auto [x, y] : {std::pair{9.0f, 1.0f}, {10.0f, -1.0f}, {11.0f, 0.0f}, {0.0f, 1.0f},
             {0.0f, -1.0f}, {11.0f, 10.0f}, {9.0f, 10.0f}})
        EXPECT_TRUE(hasPoint(s2, x, y)) << x << ", " << y;
    EXPECT_FALSE(hasPoint(s2, 11.0f, -1.0f)); // the outer corner is round, not square
    int outer = 0;
    for (const VZGLPoint& p : s2)
        if (p.x >= 10.0f - 1e-4f && p.y <= 1e-4f) {
            ++outer;
            EXPECT_NEAR(std::hypot(p.x - 10.0f, p.y), 1.0f, 1e-4f);
        }
    EXPECT_GE(outer, 2);

    // A start cap by itself: from P's left point (0, 1) round the side away from Q to its right
    // point (0, -1), which becomes B.
    VZGLVertexList capList{heap, nullptr, nullptr, nullptr, nullptr, 0};
    VZGLPoint A{}, B{};
    yl_stroke_cap(&capList, VZGLPoint{0, 0}, VZGLPoint{10, 0}, 10, 1, 1, &A, &B);
    EXPECT_NEAR(A.x, 0, 1e-5f);
    EXPECT_NEAR(A.y, 1, 1e-5f);
    EXPECT_FLOAT_EQ(B.x, 0);
    EXPECT_FLOAT_EQ(B.y, -1);
    const std::vector<VZGLPoint> cap = pointsOf(&capList);
    ASSERT_GE(cap.size(), 2u);
    EXPECT_NEAR(cap.front().y, 1, 1e-5f);
    EXPECT_FLOAT_EQ(cap.back().y, -1);
    for (const VZGLPoint& p : cap) {
        EXPECT_LE(p.x, 1e-5f);
        EXPECT_NEAR(std::hypot(p.x, p.y), 1.0f, 1e-4f);
    }
    // The join of the bend by itself: the outer part goes on at the tail from A and ends at
    // (11, 0), the new A; the inner corner (9, 1) goes in at the head, and B becomes (9, 0).
    VZGLVertexList joinList{heap, nullptr, nullptr, nullptr, nullptr, 0};
    A = VZGLPoint{0, -1};
    B = VZGLPoint{0, 1};
    yl_stroke_arc(
        &joinList, VZGLPoint{0, 0}, VZGLPoint{10, 0}, VZGLPoint{10, 10}, 10, 10, 1, &A, &B);
    EXPECT_FLOAT_EQ(A.x, 11);
    EXPECT_NEAR(A.y, 0, 1e-5f);
    EXPECT_NEAR(B.x, 9, 1e-5f);
    EXPECT_FLOAT_EQ(B.y, 0);
    const std::vector<VZGLPoint> join = pointsOf(&joinList);
    ASSERT_GE(join.size(), 2u);
    EXPECT_NEAR(join.front().x, 9, 1e-4f);
    EXPECT_NEAR(join.front().y, 1, 1e-4f);
    EXPECT_NEAR(join.back().x, 11, 1e-4f);
    EXPECT_NEAR(join.back().y, 0, 1e-4f);
    closeAndDelete(host, player); // the outlines live on the player's heap
}

// The light setter acts on Light objects of the 3D package only: on a software canvas there is
// no shader dispatcher to hand the values to, so the light (its receiver groups, only group 0
// at construction) stays as it was, and another object is left alone.
TEST_F(VzjniAcceptance, TheLightSetterTakesLightsOfThe3DPackage)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getGlobalObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueUndefined);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_callMethod);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getObject);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, vzArray_getLength);
    ZJX_INSTALLED_SYM(*lib_, vzArray_getValue);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getInteger);
    ZJX_INSTALLED_SYM(*lib_, HNObjectVZ3DLight_setLight);
    ASSERT_TRUE(vzCore_process && vzCore_getGlobalObject && vzCore_newObject
        && vzCore_newValueUndefined && vzObject_getProperty && vzObject_callMethod && vzObject_unref
        && vzValue_getObject && vzValue_delete && vzArray_getLength && vzArray_getValue
        && vzValue_getInteger && HNObjectVZ3DLight_setLight);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);

    // vz3d.light.Light, from the global object member by member.
    _vzObject* global = vzCore_getGlobalObject(player);
    vzValue vz3d = vzCore_newValueUndefined(), light = vzCore_newValueUndefined(),
            cls = vzCore_newValueUndefined();
    ASSERT_NE(vzObject_getProperty(global, "vz3d", &vz3d), 0);
    ASSERT_NE(vzObject_getProperty(vzValue_getObject(&vz3d), "light", &light), 0);
    ASSERT_NE(vzObject_getProperty(vzValue_getObject(&light), "Light", &cls), 0);
    _vzObject* lamp = vzCore_newObject(player, vzValue_getObject(&cls), 0, nullptr);
    ASSERT_NE(lamp, nullptr);
    auto groups = [&](_vzObject* o) {
        std::vector<int32_t> ids;
        vzValue list = vzCore_newValueUndefined(), item = vzCore_newValueUndefined();
        vzObject_callMethod(o, "getReceiverGroupID", 0, nullptr, &list);
        _vzObject* array = vzValue_getObject(&list);
        for (int32_t i = 0; array != nullptr && i < vzArray_getLength(array); ++i)
            if (vzArray_getValue(array, i, &item) == 1)
                ids.push_back(vzValue_getInteger(&item));
        vzValue_delete(&item);
        vzValue_delete(&list);
        return ids;
    };
    EXPECT_EQ(groups(lamp), std::vector<int32_t>{0});
    HNObjectVZ3DLight_setLight(lamp, 0, player);
    HNObjectVZ3DLight_setLight(lamp, 3, player); // the index is not used
    EXPECT_EQ(groups(lamp), std::vector<int32_t>{0});
    HNObjectVZ3DLight_setLight(global, 0, player); // no light: nothing
    HNObjectVZ3DLight_setLight(nullptr, 0, player);
    vzObject_unref(lamp);
    for (vzValue* v : {&vz3d, &light, &cls})
        vzValue_delete(v);
    vzObject_unref(global);
    closeAndDelete(host, player);
}

} // namespace
