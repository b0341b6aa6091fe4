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
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "HNDownloader.h"
#include "HNEmbed.h"
#include "HNImage.h"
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
// Both sizes carry a fraction on purpose-built values: 4810 / 20 is 240.5 and 3215 / 20 is 160.75,
// so a reader that rounds to nearest would answer 241 and 161 where the tests want 240 and 160.
// Twips are twentieths of a pixel.
constexpr int32_t kWidthTwips = 4810, kHeightTwips = 3215;
// The rate is an 8.8 fixed-point number: 0x18 is 24 and 0x80 / 256 is one half. The integer
// readers answer 24, while the timer check uses the full 24.5, about 40.8 ms a frame. That is why
// the tests move the clock by 50 ms a step: it is past one frame period and short of two.
constexpr uint16_t kRate = 0x1880;
// The channels of each colour differ from one another, so a swap of red and blue anywhere between
// file and canvas changes the value compared. Neither colour holds alpha; the pixel checks add
// 0xFF000000 themselves.
constexpr uint32_t kStage = 0x112233, kSquare = 0xC03010;
// These are pixels; the movie writer multiplies them by 20. The square covers x 40 up to 70 and y
// 60 up to 90, the numbers that return in the view tests.
constexpr int32_t kSquareX = 40, kSquareY = 60, kSquareSize = 30;
// The canvas has the stage's whole-pixel size, so the picture is drawn at almost one stage pixel a
// canvas pixel and the tests can look for the square at its own coordinates.
constexpr uint16_t kCanvasWidth = 240, kCanvasHeight = 160;

// Builds the file bytes in the order a player reads them: the stage colour, the shape with id 1,
// then its placement, which refers to that id and so has to follow the definition. The second
// frame adds no tags, so both frames show the same picture. A test passes another version to
// change how the content keeps its text.
swfw::Bytes movie(uint8_t version = kVersion)
{
    swfw::Movie m;
    m.version = version;
    // The count has to agree with the two showFrame tags added below; the tests read it back from
    // the header and also step through the frames themselves.
    m.frameCount = 2;
    m.frameRate = kRate;
    m.width = kWidthTwips;
    m.height = kHeightTwips;
    // The stage colour goes into the tag as three bytes in the order red, green, blue: 0x11, 0x22,
    // 0x33.
    m.add(swfw::tag(9, {uint8_t(kStage >> 16), uint8_t(kStage >> 8), uint8_t(kStage)}));
    m.add(swfw::tag(2, swfw::defineShapeSquare(1, kSquareSize * 20, kSquare)));
    m.add(swfw::tag(26, swfw::placeObject2At(1, 1, kSquareX * 20, kSquareY * 20)));
    m.add(swfw::showFrame()).add(swfw::showFrame()).add(swfw::endTag());
    return m.file();
}

// The host: memory over malloc (every block it handed out and has not had back), a clock the
// test moves, the timer and refresh requests, notifications and a 32-bit canvas.
struct Host {
    // Keyed by address, with the size asked for. An empty map after a player is deleted is the
    // tests' proof that the library returned what it took, so an allocation made behind this map's
    // back would not be noticed.
    std::map<void*, uint32_t> blocks;
    // The clock stands still until a test adds to it, so how many frames are due at a step depends
    // on the test alone and not on how fast the machine runs.
    uint32_t ticks = 1000;
    // Requests are appended and not overwritten; the last element is the delay asked for most
    // recently.
    std::vector<uint32_t> timers;
    int timerKills = 0;
    std::vector<YLRect> refreshes;
    std::vector<int32_t> notifications;
    // Starts as zeros, and tests refill it with zeros before a draw. A drawn pixel has 0xFF in its
    // top byte, so zero tells a pixel that was not touched from one drawn in black.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t{kCanvasWidth} * kCanvasHeight);
    // A plain function pointer, so a hook cannot capture anything. It gets the host as its
    // argument and reaches the player and other state through it or through statics.
    void (*onRefresh)(Host* host) = nullptr;
    HNPlayer* player = nullptr;
    // The step the refresh calls back into (none: it calls nothing) and its answer.
    int32_t (*process)(HNPlayer* player) = nullptr;
    // Starts at 1, a value the tests do not expect from the nested call, so a hook that did not
    // run cannot pass for one that was refused.
    int32_t nestedProcess = 1;

    // Files the host keeps by name (UTF-8), the images its decoder reads (a PNG header), the
    // host code page (Latin-1), the page's script evaluations and the downloads asked for.
    struct OpenFile {
        // An open file is a name and a read position; the bytes stay in the host's map and are
        // looked up by this name at each call. Two handles on one name therefore see the same
        // contents but keep positions of their own.
        std::string name;
        size_t at = 0;
    };
    std::map<std::string, std::vector<uint8_t>> files;
    // Held through unique_ptr because the raw address of the OpenFile is the handle given to the
    // library: the vector may move its elements when it grows, while the objects stay where they
    // are. Tests check that it is empty to find files left open.
    std::vector<std::unique_ptr<OpenFile>> openFiles;
    std::vector<std::pair<std::string, int32_t>> evaluations;
    // An arbitrary nonzero number: the external interface test compares the library's answer with
    // it to see that the host's result is passed on.
    int32_t evaluationAnswer = 5;
    // Besides the URLs, the address of this vector serves as the handle of a download. One host
    // can therefore tell only one download at a time apart, and the download test clears the list
    // before each request.
    std::vector<std::string> downloads;

    // The tables are members and hal points at them, so a Host must stay where it was built: a
    // copy would hold a hal pointing into the original. It also has to outlive the players made on
    // it. Value initialisation leaves the entries not filled in below as null.
    _vzHALTime time{};
    _vzHALMemory memory{};
    _vzHALCanvas canvas{};
    _vzHALMisc misc{};
    _vzHALFile file{};
    _vzHALUnicode unicode{};
    _vzHALCompression compression{};
    _vzHALExternal external{};
    _vzHALBrowser browser{};
    _vzHAL hal{};

    // Fills the tables with lambdas that capture nothing, which is what lets them convert to C
    // function pointers. The user pointer is the Host itself, because the tests pass the host's
    // address when they make a player.
    Host()
    {
        // A request for zero bytes still allocates one, so it gets a real address and does not
        // look like a failure. The block is recorded with the size asked for, not the size
        // allocated.
        memory.allocate = [](void* user, uint32_t size) -> void* {
            void* p = std::malloc(size == 0 ? 1 : size);
            if (p != nullptr)
                static_cast<Host*>(user)->blocks[p] = size;
            return p;
        };
        // Drops the record before releasing the memory. Null is ignored, and since erase on an
        // address the map does not hold does nothing, the record keeping itself does not complain
        // about a foreign block.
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
        // Fills in the description at each call from the same vector. The stride is in bytes, 240
        // * 4 = 960, while the width is in pixels.
        canvas.get = [](void* user, HNCanvas* c) {
            Host* h = static_cast<Host*>(user);
            c->width = kCanvasWidth;
            c->height = kCanvasHeight;
            c->pixels = h->pixels.data();
            c->stride = kCanvasWidth * 4;
            c->pixelFormat = 12; // A8R8G8B8: one 32-bit word 0xAARRGGBB a pixel
        };
        // The rectangle is copied, so it can be examined after the call. It is recorded before the
        // hook runs; a hook that calls back into the player therefore already finds this refresh
        // in the list.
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
        // The name is built from pointer and length, without relying on a terminating zero. Mode 0
        // makes the file or empties it; any other mode needs a file that exists and answers null
        // otherwise, which is how the tests provoke the open error.
        file.open = [](void* user, const _vzString* name, int32_t mode) -> void* {
            Host* h = static_cast<Host*>(user);
            const std::string n(static_cast<const char*>(name->data), name->length);
            // Indexing the map creates a missing entry, which is wanted here for writing. The
            // other branch uses count so that asking for an unknown name does not bring an empty
            // file into being.
            if (mode == 0)
                h->files[n].clear();
            else if (h->files.count(n) == 0)
                return nullptr;
            h->openFiles.push_back(std::make_unique<OpenFile>(OpenFile{n, 0}));
            return h->openFiles.back().get();
        };
        file.getSize = [](void* user, void* f) {
            return int32_t(static_cast<Host*>(user)->files[static_cast<OpenFile*>(f)->name].size());
        };
        // Takes only origin 0, an offset from the start, and answers 0 for any other origin
        // without moving. The position is not checked against the file's length here.
        file.seek = [](void*, void* f, int32_t origin, int32_t offset) {
            if (origin != 0)
                return 0;
            static_cast<OpenFile*>(f)->at = size_t(offset);
            return 1;
        };
        // Gives a short count at the end of the file. With 5 bytes, the position at 3 and 4 asked
        // for, the remainder is 5 - 3 = 2, so 2 bytes are copied, the position becomes 5 and the
        // answer is 2; the next read answers 0.
        file.read = [](void* user, void* f, void* buffer, int32_t length) {
            OpenFile* o = static_cast<OpenFile*>(f);
            const std::vector<uint8_t>& bytes = static_cast<Host*>(user)->files[o->name];
            const size_t n = std::min(size_t(length), bytes.size() - std::min(o->at, bytes.size()));
            std::copy_n(bytes.begin() + std::ptrdiff_t(o->at), n, static_cast<uint8_t*>(buffer));
            o->at += n;
            return int32_t(n);
        };
        // Appends to the file whatever the read position is. Together with mode 0 of open, which
        // empties the file, this gives a plain rewrite from the start.
        file.write = [](void* user, void* f, const void* buffer, int32_t length) {
            std::vector<uint8_t>& bytes
                = static_cast<Host*>(user)->files[static_cast<OpenFile*>(f)->name];
            const uint8_t* b = static_cast<const uint8_t*>(buffer);
            bytes.insert(bytes.end(), b, b + length);
            return length;
        };
        // Finds the entry by its address and destroys it, which ends the handle's life. An address
        // not in the list removes nothing.
        file.close = [](void* user, void* f) {
            auto& open = static_cast<Host*>(user)->openFiles;
            open.erase(std::remove_if(open.begin(), open.end(),
                           [f](const std::unique_ptr<OpenFile>& o) { return o.get() == f; }),
                open.end());
        };
        // Latin-1: one unit a byte; what has no byte becomes '?'.
        unicode.nativeToUTF16
            = [](void*, const char* text, int32_t length, char16_t* out, int32_t* outLength) {
                  // The cast to an unsigned byte comes first: on a platform with signed char, 0xE9
                  // would otherwise widen to 0xFFE9 instead of 0x00E9.
                  for (int32_t i = 0; i < length; ++i)
                      out[i] = char16_t(uint8_t(text[i]));
                  *outLength = length;
                  return 0;
              };
        unicode.UTF16ToNative
            = [](void*, const char16_t* text, int32_t length, char* out, int32_t* outLength) {
                  // One output byte a unit, so the length stays the same in both directions. A
                  // unit of 0x100 or above has no Latin-1 byte.
                  for (int32_t i = 0; i < length; ++i)
                      out[i] = text[i] < 0x100 ? char(text[i]) : '?';
                  *outLength = length;
                  return 0;
              };
        // The decoder knows a PNG's size from its header and gives it the colour of the four
        // bytes after the header in every pixel (R, G, B, A), in pixels from the request's
        // allocator; without pixels it has only told the size.
        compression.decodeImage = [](void*, const HNImageData* image, HNDecodedImage* out) {
            // The length is tested first, so the chunk name at byte 12 and the colour at bytes 24
            // to 27 are inside the data: 24 bytes up to the end of the height plus 4 of colour
            // make 28. Anything else answers 0 with the output untouched.
            if (image->length < 28
                || std::string(reinterpret_cast<const char*>(image->data) + 12, 4) != "IHDR")
                return 0;
            auto be32 = [&](int at) {
                const uint8_t* d = image->data + at;
                return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
            };
            // The size is written before the pixels are considered. A caller that only wants the
            // size gives no allocator, receives width and height, and gets 0 as the answer because
            // nothing was decoded.
            out->width = uint16_t(be32(16));
            out->height = uint16_t(be32(20));
            const uint32_t size = uint32_t(out->width) * out->height * 4;
            // Both conditions are needed: without an allocator there is nowhere to put pixels, and
            // this decoder produces one format. An allocator that answers null ends in the same
            // branch as a request without one.
            auto* pixels = image->allocator != nullptr && image->format == kHNImageRGBX
                ? static_cast<uint8_t*>(image->allocator(image->allocatorData, size))
                : nullptr;
            if (pixels == nullptr)
                return 0;
            // The remainder of i by 4 repeats the four colour bytes over the buffer, so byte 0 of
            // each pixel is red and byte 3 is alpha.
            for (uint32_t i = 0; i < size; ++i)
                pixels[i] = image->data[24 + i % 4];
            out->format = kHNImageRGBX;
            out->pixels = pixels;
            out->size = size;
            return 1;
        };
        // Records the script text and its flag and answers the fixed number. Nothing is evaluated,
        // so the test judges the text the library sends, not what a page would do with it.
        external.evaluate = [](void* user, const _vzString* script, int32_t flag) {
            Host* h = static_cast<Host*>(user);
            h->evaluations.emplace_back(
                std::string(static_cast<const char*>(script->data), script->length), flag);
            return h->evaluationAnswer;
        };
        // Starts nothing: it notes the URL and hands out a non-null handle. The test then plays
        // the network itself by passing the same address to the library's receive and finish
        // entries.
        browser.httpDownload = [](void* user, const HNHTTPRequest* request) -> void* {
            Host* h = static_cast<Host*>(user);
            h->downloads.emplace_back(
                static_cast<const char*>(request->url->data), request->url->length);
            return &h->downloads; // the download's handle
        };
        // A table states its version and its own size in bytes. The input-text table is left null
        // here; the test that needs it supplies it later through vzCore_setHAL.
        hal.version = 1;
        hal.size = sizeof(_vzHAL);
        hal.time = &time;
        hal.memory = &memory;
        hal.canvas = &canvas;
        hal.misc = &misc;
        hal.file = &file;
        hal.unicode = &unicode;
        hal.compression = &compression;
        hal.external = &external;
        hal.browser = &browser;
    }
    // Reads the word at y * 240 + x. There is no range check, so the callers have to keep x and y
    // inside the canvas.
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * kCanvasWidth + size_t(x)]; }
};

// Base of the tests: each test gets the library loaded anew and two helpers that frame its work.
// openMovie makes a player and opens the movie on a Host owned by the test, and closeAndDelete
// takes the player down again and checks the host's block map. Tests look entries up by name,
// assert that the pointers are there, and only then use them.
class VzjniAcceptance : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may use lib_ without
    // testing it.
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libvzjni.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
    }
    // Creates a player on the host with a 4 MiB heap and opens the movie in a copy of its own.
    HNPlayer* openMovie(Host& host)
    {
        // The macro leaves a local pointer under the entry's own name, so the calls below read
        // like direct calls though nothing is linked. Inside this block the name means the pointer
        // from the library, not the declaration in the header.
        ZJX_INSTALLED_SYM(*lib_, vzCore_new);
        ZJX_INSTALLED_SYM(*lib_, vzCore_openBuffer);
        if (vzCore_new == nullptr || vzCore_openBuffer == nullptr)
            return nullptr;
        // 4u << 20 is 4194304 bytes. The host's address is the user pointer that each table entry
        // gets back; the lambdas cast it to Host without a check, so it must be a Host.
        HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
        if (player == nullptr)
            return nullptr;
        // Set before the content is opened, so a callback that comes during the opening already
        // finds the player through its host.
        host.player = player;
        // These bytes live only until this function returns, while the player goes on reading the
        // movie. The 1 passed to vzCore_openBuffer asks for a copy of the player's own and is what
        // makes the local buffer sufficient.
        const swfw::Bytes file = movie();
        if (vzCore_openBuffer(player, file.data(), uint32_t(file.size()), 1, nullptr) != 0)
            return nullptr;
        return player;
    }
    // The common end of a test. Closing gives the movie back and deleting gives the heap back, so
    // both are done before the map is looked at. Values and objects made on the player must be
    // released before this call, since their memory goes with the heap. The host has to be alive
    // still, because both steps call its free entry.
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
    // Held by pointer because the path is known only once SetUp runs. The library stays loaded for
    // the whole test, since function pointers taken from it are used up to the last line.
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
    // The table is split at white space, so its line breaks carry no meaning and a name can stand
    // anywhere in it.
    std::istringstream names(kInterface);
    // The count guards the table itself: a line lost from it would otherwise make the loop shorter
    // and leave the test green.
    int count = 0;
    for (std::string name; names >> name; ++count)
        EXPECT_NE(lib_->get<void>(name.c_str()), nullptr) << name << " is not exported";
    EXPECT_EQ(count, 377); // the table above, whole
    // The other half of the contract: a lookup of these internal names has to fail. An entry that
    // changes from internal to public has to move from this list to the table and raises the
    // count.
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
    // F is the entry's declared type taken from the header, so the call is made with the right
    // argument and return types although the address came from a lookup by name. The result is
    // widened to 64 bits, which keeps the sign: an int32_t -2 arrives as -2.
    F* entry = lib.get<F>(name);
    *found = entry != nullptr;
    // A missing entry answers 0, which is also a legitimate result of several entries. The caller
    // therefore has to look at found before it trusts the number.
    return entry != nullptr ? int64_t(entry(player)) : 0;
}
// One row per entry. The entries differ in return type, so each gets its own instance of
// callWithPlayer, and all instances share one signature that fits into this table.
struct PlayerCase {
    const char* name;
    // Takes the library at call time, because the table is a constant built before any test has
    // loaded one.
    int64_t (*call)(const zjx::testing::InstalledLibrary&, const char*, HNPlayer*, bool*);
    // A 64-bit type so that kAny, the smallest value it can hold, cannot coincide with an answer
    // widened from 32 bits.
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

// Runs the table twice over, with a null player and with one that has no content. The calls share
// a single fresh player, so a row here must not change what a later row expects.
TEST_F(VzjniAcceptance, EntriesOfThePlayerAloneAnswerWithoutPlayerAndWithoutContent)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, vzCore_delete);
    ASSERT_TRUE(vzCore_new && vzCore_delete);
    Host host;
    // No openBuffer follows: the player exists with its heap but has no core, which is the state
    // the second column describes.
    HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
    ASSERT_NE(player, nullptr);
    for (const PlayerCase& c : kPlayerCases) {
        bool found = false;
        // The null call comes first and tells whether the entry exists. Only after that assertion
        // are the numbers compared, since a missing entry would also read as 0.
        const int64_t noPlayer = c.call(*lib_, c.name, nullptr, &found);
        ASSERT_TRUE(found) << c.name;
        if (c.noPlayer != kAny)
            EXPECT_EQ(noPlayer, c.noPlayer) << c.name << " without a player";
        const int64_t noCore = c.call(*lib_, c.name, player, &found);
        if (c.noCore != kAny)
            EXPECT_EQ(noCore, c.noCore) << c.name << " without content";
    }
    // There is no content to close, so the player is deleted directly; the host's map must be
    // empty all the same.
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
    // A shallow copy: it shares the other tables with the original and only its own memory pointer
    // is cleared, so the host's table stays usable for the player made further down.
    _vzHAL noMemory = host.hal;
    noMemory.memory = nullptr;
    EXPECT_EQ(vzCore_new(1u << 20, &host, &noMemory), nullptr);
    EXPECT_EQ(vzCore_new(1u << 20, &host, nullptr), nullptr);
    // The older family gets the same refusal. The argument order differs between the families:
    // user first here, size first in vzCore_new.
    EXPECT_EQ(hn_player_new(&host, 1u << 20, nullptr), nullptr);
    // Shows that the refusals came before anything was taken from the host.
    EXPECT_TRUE(host.blocks.empty());

    HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
    ASSERT_NE(player, nullptr);
    host.player = player;
    // No content yet.
    int32_t w = -1, h = -1, r = 0, g = 0, b = 0;
    EXPECT_EQ(vzCore_getContentVersion(player), -1);
    EXPECT_EQ(vzCore_getContentFrameRate(player), 0);
    // The outputs start at -1, so the zeros checked next prove that the query writes them and does
    // not just leave them alone. Its answer is 0 with and without content.
    EXPECT_EQ(vzCore_getContentFrameSize(&w, &h, player), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // The two families report differently. The vzCore_ query answers 0 without a core and 1 with
    // one; its hn_player_ twin answers -1 and 0. The three channels are looked at after both calls
    // and read as white.
    EXPECT_EQ(vzCore_getContentBackgroundColor(player, &r, &g, &b), 0); // no core
    EXPECT_EQ(hn_player_get_background_color(player, &r, &g, &b), -1);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(vzCore_getContentScriptLanguage(player), 0);
    EXPECT_EQ(vzCore_isPaused(player), 1);
    EXPECT_EQ(vzCore_getContentBackgroundAlpha(player), 255);
    // The null player answers a fixed quality of 2, the same number the player gives once content
    // is open.
    EXPECT_EQ(vzCore_getQuality(nullptr), 2);

    const swfw::Bytes file = movie();
    ASSERT_EQ(vzCore_openBuffer(player, file.data(), uint32_t(file.size()), 1, nullptr), 0);
    // The vector compared has one element, so this checks the kind of notification and also that
    // exactly one was sent by the opening.
    EXPECT_EQ(host.notifications, std::vector<int32_t>{8}); // opened and parsed
    EXPECT_EQ(vzCore_getContentVersion(player), kVersion);
    EXPECT_EQ(hn_player_get_movie_version(player), kVersion);
    EXPECT_EQ(vzCore_getContentFrameSize(&w, &h, player), 0);
    // Integer division in the test mirrors the rule under test: 4810 / 20 gives 240 and 3215 / 20
    // gives 160.
    EXPECT_EQ(w, kWidthTwips / 20);
    EXPECT_EQ(h, kHeightTwips / 20);
    EXPECT_EQ(hn_player_get_movie_size(&w, &h, player), 0);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 160);
    // The upper byte of 0x1880 is 0x18, 24; the half frame a second is dropped and not rounded up
    // to 25.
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
    // The value read back is the number stored, unscaled. Before the set the same query gave 0,
    // and before the content was opened 255, so the three states can be told apart.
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

    // A null player is refused before the other arguments matter, so these calls can run before
    // any host exists.
    EXPECT_EQ(vzCore_process(nullptr), -2);
    EXPECT_EQ(vzCore_keyDown(nullptr, 13), -2);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    // Before the first step a host message is taken without being delivered (0).
    const char* const message[] = {"hello"};
    // The answer 0 means taken, not delivered. The scripted tests show the other side: once the
    // content has run, a message with no listener of its name answers 3.
    EXPECT_EQ(vzCore_sendEvent(player, 1, message), 0);

    // Whatever the opening asked for is forgotten here, so the refresh examined below belongs to
    // the step.
    host.refreshes.clear();
    ASSERT_EQ(vzCore_process(player), 0);
    ASSERT_FALSE(host.refreshes.empty());
    // A reference into the vector: it holds only until refreshes is changed, and the next clear
    // comes after the last use of it.
    const YLRect& all = host.refreshes.back();
    EXPECT_EQ(all.xmin, 0);
    EXPECT_EQ(all.ymin, 0);
    // The upper edges equal the canvas size, so they are one past the last pixel. The first
    // drawing covers everything, whatever the content holds.
    EXPECT_EQ(all.xmax, kCanvasWidth);
    EXPECT_EQ(all.ymax, kCanvasHeight);
    int32_t dirtyCount = 0;
    const YLRect* dirty = nullptr;
    // Both outputs are filled in: the count and a pointer to rectangles that stay the player's.
    // The test bounds the count between 1 and 4 and does not rely on how the player merges them.
    EXPECT_EQ(vzCore_getDirtyRect(player, &dirtyCount, &dirty), 0);
    EXPECT_GE(dirtyCount, 1);
    EXPECT_LE(dirtyCount, 4);
    // The stage colour at the corners, the square's colour inside it (away from its edges).
    const uint32_t stage = 0xFF000000u | kStage, sq = 0xFF000000u | kSquare;
    EXPECT_EQ(host.pixel(0, 0), stage);
    EXPECT_EQ(host.pixel(kCanvasWidth - 1, kCanvasHeight - 1), stage);
    // Two samples inside the square: (41, 61) near its first corner and (68, 88) near its last,
    // the last covered pixel being (69, 89).
    EXPECT_EQ(host.pixel(kSquareX + 1, kSquareY + 1), sq);
    EXPECT_EQ(host.pixel(kSquareX + kSquareSize - 2, kSquareY + kSquareSize - 2), sq);
    // Two samples outside: x = 38 on the left and x = 71 on the right, at a row inside the
    // square's height. They keep a pixel clear of the edge, where a stage of 240.5 pixels on a
    // canvas of 240 may not line up exactly.
    EXPECT_EQ(host.pixel(kSquareX - 2, kSquareY + 10), stage);
    EXPECT_EQ(host.pixel(kSquareX + kSquareSize + 1, kSquareY + 10), stage);
    // The next frame in 1000 / 24.5 ms.
    ASSERT_FALSE(host.timers.empty());
    // 1000 / 24.5 is 40.8. The tolerance of 1.5 lets the delay be either neighbouring whole number
    // of milliseconds, while the 41.7 of a rate cut to 24 would be too close to tell apart here;
    // the integer rate has its own test.
    EXPECT_NEAR(double(host.timers.back()), 1000.0 / 24.5, 1.5);

    // Input on a playing movie: a pointer id above 4 is refused, a key code of none ignored.
    EXPECT_EQ(vzCore_mousePressMulti(player, 10, 10, 5), -1);
    EXPECT_EQ(vzCore_keyDown(player, 255), 0);

    // The host's refresh calling back into the step: refused as re-entered.
    host.process = hn_player_process;
    // The entry is called through host.process because a lambda that captures nothing cannot use
    // the local pointer of the test. Its answer is kept in the host for the check after the outer
    // call.
    host.onRefresh = [](Host* h) { h->nestedProcess = h->process(h->player); };
    host.refreshes.clear();
    // A full redraw is the shortest way to a refresh that does not depend on the clock or on
    // anything having changed.
    ASSERT_EQ(hn_player_redraw_all(player), 0);
    EXPECT_FALSE(host.refreshes.empty());
    // The nested step is refused with a code of its own while the outer redraw still succeeds with
    // 0: re-entry is answered, not treated as a failure of the outer call.
    EXPECT_EQ(host.nestedProcess, -18);
    // Removed at once, or the steps that follow would call back into the player as well.
    host.onRefresh = nullptr;

    // The second frame after its time; pause and resume.
    host.ticks += 50;
    // Read before the step, because the check is relative: the test does not depend on whether the
    // first frame counts as 0 or as 1.
    const int32_t first = hn_player_get_main_current_frame(player);
    ASSERT_EQ(vzCore_process(player), 0);
    EXPECT_EQ(hn_player_get_main_current_frame(player), first + 1);
    EXPECT_EQ(vzCore_pause(player), 0);
    EXPECT_EQ(vzCore_isPaused(player), 1);
    // A pause must also withdraw the timer it asked the host for. At least one is enough, since
    // other calls may have withdrawn it before.
    EXPECT_GE(host.timerKills, 1);
    EXPECT_EQ(vzCore_resume(player), 0);
    EXPECT_EQ(vzCore_isPaused(player), 0);

    uint32_t used = 0, total = 0;
    // The total is the size the player was made with, here a fixed heap of 4 MiB. The other number
    // is only bounded, because how much a drawn movie needs may change.
    EXPECT_EQ(vzCore_getMemoryUsage(player, &used, &total), 0);
    EXPECT_EQ(total, 4u << 20);
    EXPECT_GT(used, 0u);
    EXPECT_LT(used, total);

    // Network reports for a handle no download has: -2, the status left alone.
    const uint8_t bytes[] = {'o', 'k'};
    // A marker value: if the refused call wrote a status, 77 would be gone.
    int32_t status = 77;
    // The address of a local variable: not null, and not a handle the host's download entry
    // returned. The calls below thus fail for being unknown and not for being null.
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
    // Adds 100 to the code, so a 4 that arrives through the new table shows as 104 and one that
    // still came through the old table would show as 4.
    misc2.notify = [](void* user, int32_t n) {
        static_cast<Host*>(user)->notifications.push_back(100 + n);
        return 0;
    };
    // Everything but the misc pointer is null. That the player can still close and return its
    // memory afterwards shows that null entries keep what was there before.
    _vzHAL later{};
    later.version = 1;
    later.size = sizeof(_vzHAL);
    later.misc = &misc2;
    vzCore_setHAL(player, &later);
    host.notifications.clear();
    // The reason is the caller's own number and is given back unchanged by the query below.
    vzCore_abort(player, -21);
    EXPECT_EQ(host.notifications, std::vector<int32_t>{104});
    EXPECT_EQ(vzCore_getAbortedReason(player), -21);
    EXPECT_EQ(vzCore_keyDown(player, 13), -4);
    EXPECT_EQ(vzCore_process(player), -4);
    // Closing is the way out of the aborted state: it succeeds although the other calls answer -4,
    // and the reason returns to 0.
    EXPECT_EQ(vzCore_close(player), 0);
    EXPECT_EQ(vzCore_getAbortedReason(player), 0);
    // The helper closes again; a second close of a player without content answers 0 as well.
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
    // The first step runs the movie before any script object is made; tests that work with script
    // objects do the same.
    ASSERT_EQ(vzCore_process(player), 0);

    // Numbers: an inline integer is 7 (integer) in the vz layer and 3 (number) in the HNS one;
    // 2^30 no longer fits 31 bits and is a boxed number; halves round upward.
    vzValue seven = vzCore_newValueInteger(player, 7);
    // Both layers read the same word here and differ only in the code they give: the vz layer
    // tells an inline integer apart from a boxed number, the HNS layer calls both numbers.
    EXPECT_EQ(vzValue_getType(&seven), 7);
    EXPECT_EQ(HNSValue_getType(&seven), 3);
    EXPECT_EQ(vzValue_getInteger(&seven), 7);
    // The largest 31-bit signed integer is 1073741823, one less than this. The value is stored
    // exactly, as the double read back shows, but its type changes from 7 to 3, so a host must not
    // take 7 as the only code for whole numbers.
    vzValue big = vzCore_newValueInteger(player, 1073741824);
    EXPECT_EQ(vzValue_getType(&big), 3);
    EXPECT_EQ(vzValue_getDouble(&big), 1073741824.0);
    // The pair shows that the rounding is upward and not away from zero: 2.5 + 0.5 has the floor 3
    // and -2.5 + 0.5 the floor -2, where rounding away from zero would give -3.
    vzValue half = vzCore_newValueDouble(player, 2.5),
            minusHalf = vzCore_newValueDouble(player, -2.5);
    EXPECT_EQ(vzValue_getType(&half), 3);
    EXPECT_EQ(vzValue_getInteger(&half), 3);
    EXPECT_EQ(vzValue_getInteger(&minusHalf), -2);
    EXPECT_EQ(vzValue_getDouble(&half), 2.5);
    vzValue boxedSeven = vzCore_newValueDouble(player, 7.0); // integral: inline
    EXPECT_EQ(vzValue_getType(&boxedSeven), 7);
    // Both words went through different constructors and ended as the inline 7, so they compare
    // equal with the third argument at 1 as well.
    EXPECT_EQ(vzValue_isEqual(&seven, &boxedSeven, 1, player), 1);
    EXPECT_EQ(vzValue_isEqual(&seven, &half, 0, player), 0);

    // Strings: no conversion in the vz reader, the machine's in the HNS one.
    vzValue text = vzCore_newValueString(player, "hello");
    EXPECT_EQ(vzValue_getType(&text), 2);
    EXPECT_STREQ(vzValue_getString(&text), "hello");
    // The vz string reader answers null for anything that is not a string and does not build a
    // text from the number.
    EXPECT_EQ(vzValue_getString(&seven), nullptr);
    // A cell on the player's heap that the host has to give back with HNSValue_delete, unlike a
    // vzValue, which lives in the test's own variable.
    HNSValue* five = HNSValue_newString("5", player);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(HNSValue_getType(five), 2);
    EXPECT_EQ(HNSValue_getInt32(five, player), 5);
    // The same cell read through the vz layer gives 0, while the HNS reader above parsed the text
    // to 5. The cell can be passed to both layers, so the difference lies in the reader and not in
    // the stored value.
    EXPECT_EQ(vzValue_getInteger(five), 0);
    HNSValue* oneAndHalf = HNSValue_newNumber(1.5, player);
    // Fixed point with 16 fraction bits: 1.5 * 65536 is 98304, which is 0x18000.
    EXPECT_EQ(HNSValue_getFixed(oneAndHalf), 0x18000);

    // Object members: set, read back, tested, removed.
    _vzObject* object = vzCore_newObject(player, nullptr, 0, nullptr);
    // No class and no arguments make a plain object. The host owns one reference to it and gives
    // it back below.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(vzObject_getType(player, object), 0);
    vzObject_setProperty(object, "count", &seven);
    vzObject_setProperty(object, "name", &text);
    // One slot serves several reads. Each read replaces what it held, so the single vzValue_delete
    // at the end covers the last content.
    vzValue read = vzCore_newValueUndefined();
    EXPECT_NE(vzObject_getProperty(object, "count", &read), 0);
    EXPECT_EQ(vzValue_getType(&read), 7);
    EXPECT_EQ(vzValue_getInteger(&read), 7);
    EXPECT_NE(vzObject_getProperty(object, "name", &read), 0);
    EXPECT_STREQ(vzValue_getString(&read), "hello");
    EXPECT_EQ(vzObject_hasProperty(object, "count"), 1);
    EXPECT_EQ(vzObject_deleteProperty(object, "count"), 1);
    EXPECT_EQ(vzObject_hasProperty(object, "count"), 0);
    // A failed read still writes: the slot that held a string becomes undefined. The array reader
    // further down behaves the other way and leaves its slot alone.
    EXPECT_EQ(vzObject_getProperty(object, "count", &read), 0);
    EXPECT_EQ(vzValue_getType(&read), 0); // undefined when nothing is found
    vzObject_unref(object);

    // The same through the HNS layer, with private data on the object.
    _vzObject* hnsObject = HNS_NewObject(player, nullptr, 0, nullptr);
    ASSERT_NE(hnsObject, nullptr);
    EXPECT_STREQ(HNSObject_getClass(hnsObject), "Object");
    HNSObject_setProperty(hnsObject, "k", five);
    HNSValue* back = HNSValue_new(player);
    // The slot has to exist before the call: HNSValue_new makes an undefined cell and the
    // property's value is written into it.
    EXPECT_NE(HNSObject_getProperty(hnsObject, "k", back), 0);
    EXPECT_STREQ(HNSValue_getString(back), "5");
    EXPECT_EQ(HNSObject_hasProperty(hnsObject, "nothing"), 0);
    int marker = 0;
    // Any address will do as private data. The library hands back the pointer and the test does
    // not ask it to read what is there.
    HNSObject_setPrivateData(hnsObject, &marker);
    EXPECT_EQ(HNSObject_getPrivateData(hnsObject), &marker);
    HNSObject_unref(hnsObject);
    _vzObject* hnsArray = HNS_NewArray(player, 4);
    EXPECT_STREQ(HNSObject_getClass(hnsArray), "Array");
    // The constructor's argument becomes the length, though no element was stored.
    EXPECT_EQ(HNSArray_getLength(hnsArray), 4);
    HNSObject_unref(hnsArray);

    // Arrays: stores inside the length, refuses outside it and leaves the value.
    _vzObject* array = vzCore_newArray(player, 3);
    EXPECT_EQ(vzArray_getLength(array), 3);
    // 4 is the array code of vzObject_getType. It is a different scale from vzValue_getType, where
    // 4 stands for a boolean.
    EXPECT_EQ(vzObject_getType(player, array), 4);
    vzArray_setValue(array, 1, &text);
    EXPECT_EQ(vzArray_getValue(array, 1, &read), 1);
    EXPECT_STREQ(vzValue_getString(&read), "hello");
    // With a length of 3 the valid indexes are 0, 1 and 2. Index 3 answers 0 and the slot keeps
    // the text of the read before.
    EXPECT_EQ(vzArray_getValue(array, 3, &read), 0);
    EXPECT_STREQ(vzValue_getString(&read), "hello");
    vzObject_unref(array);

    // The roots: the global object, the level-0 movie clip.
    _vzObject* global = vzCore_getGlobalObject(player);
    EXPECT_EQ(vzObject_getType(player, global), 1);
    _vzObject* root = vzCore_getRootMovieClip(player);
    EXPECT_EQ(vzObject_isMovieClip(root), 1);
    EXPECT_EQ(vzObject_getType(player, root), 3);
    // Both getters hand out a reference the host has to release. Releasing the root's does not end
    // the clip, which the display list goes on using.
    vzObject_unref(root);
    vzObject_unref(global);

    // Descriptors: an owned UTF-8 copy converted in place to UTF-16, then given back.
    _vzString s{};
    ASSERT_EQ(vzCore_setUTF8String(player, &s, "abc"), 1);
    // Kind 2 is UTF-8 and 3 is UTF-16. Owned 1 says that the data is a heap copy that
    // vzCore_freeString has to return; the literal passed in is not referred to any more.
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.owned, 1);
    EXPECT_EQ(s.length, 3);
    ASSERT_EQ(vzCore_convertStringToUTF16(player, &s), 1);
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(s.length, 3);
    // Four units are compared for a length of 3, so the terminating zero is checked too. The
    // length counts units of the kind in hand and leaves the terminator out.
    const char16_t* units = static_cast<const char16_t*>(s.data);
    EXPECT_EQ(std::u16string(units, 4), std::u16string(u"abc\0", 4));
    // Resets the descriptor to kind 0 besides returning the data, so it can be used again as an
    // empty one.
    vzCore_freeString(player, &s);
    EXPECT_EQ(s.kind, 0);

    // Root variables by path: set as text, read back as text from both families (version 7:
    // UTF-8).
    _vzString path{}, value{}, out{};
    // These descriptors only point at the literals, so there is nothing of theirs to free.
    vzCore_initUTF8String(player, &path, "score");
    vzCore_initUTF8String(player, &value, "8");
    EXPECT_EQ(vzCore_setVariable(player, &path, &value), 0);
    // Answers a block taken from the host's allocator and not from the player's heap. It is
    // therefore given back through the host's own free entry; left out, it would turn up in the
    // block check at the end.
    char* plain = hn_player_get_variable(player, "score");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "8");
    host.memory.free(&host, plain); // a block of the host's
    EXPECT_EQ(vzCore_getVariable(player, &path, &out), 0);
    EXPECT_EQ(out.kind, 2);
    // Unlike the plain getter, the descriptor's text is a copy the player owns the memory of, so
    // it goes back through vzCore_freeString.
    EXPECT_EQ(out.owned, 1);
    ASSERT_EQ(out.length, 1);
    EXPECT_EQ(static_cast<const char*>(out.data)[0], '8');
    vzCore_freeString(player, &out);

    // Releases the words that may refer to heap values before the player goes. Words holding
    // inline integers are passed too, which costs nothing and spares the test from knowing which
    // ones are boxed.
    for (vzValue* v : {&seven, &big, &half, &minusHalf, &boxedSeven, &text, &read})
        vzValue_delete(v);
    for (HNSValue* c : {five, oneAndHalf, back})
        HNSValue_delete(c);
    closeAndDelete(host, player);
}

// The distance of p from the segment a-b.
float segmentDistance(VZGLPoint p, VZGLPoint a, VZGLPoint b)
{
    // Projects p onto the line and clamps the result to the segment. For p = (12, 0) and the
    // segment (0, 0)-(10, 0), t is 1.2, is cut to 1, and the distance is 2 to the end point. The
    // ends have to differ, since the squared length is the divisor.
    const float dx = b.x - a.x, dy = b.y - a.y;
    float t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}
// Copies the points out of the linked list in order from the first node, so the checks no longer
// depend on the list's memory.
std::vector<VZGLPoint> pointsOf(const VZGLVertexList* list)
{
    std::vector<VZGLPoint> out;
    for (const VZGLPointNode* n = list->first; n != nullptr; n = n->next)
        out.push_back(n->point);
    return out;
}
// Compares each coordinate within 0.0001, because offset points come out of single-precision
// arithmetic and need not be exact.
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
    // The diagonals of a square of side 2 meet in its centre. The output held -7 in both fields
    // before, far from any point of the figure.
    EXPECT_FLOAT_EQ(out.x, 1);
    EXPECT_FLOAT_EQ(out.y, 1);
    out = VZGLPoint{-7, -7};
    EXPECT_EQ(yl_math_is_intersected_x(0, 0, 2, 0, 0, 1, 2, 1, &out), 0); // parallel
    EXPECT_FLOAT_EQ(out.x, -7);
    EXPECT_FLOAT_EQ(out.y, -7);
    EXPECT_FLOAT_EQ(yl_math_get_pt_location_x(0, 0, 1, 0, 0, 1), 1);
    // The sign gives the side: seen along the line from (0, 0) to (1, 0), the point (0, 1) gives
    // +1 and (0, -1) gives -1, the cross product of the direction with the offset. A point on the
    // line gives 0 even beyond the segment's end, as (5, 0) shows.
    EXPECT_FLOAT_EQ(yl_math_get_pt_location_x(0, 0, 1, 0, 0, -1), -1);
    EXPECT_FLOAT_EQ(yl_math_get_pt_location_x(0, 0, 1, 0, 5, 0), 0);
    // Named once and combined below: o-d and e-f are the diagonals, f-g starts at the box corner
    // (2, 0) and runs away from the first line, and far1-far2 lies clear of everything.
    const VZGLPoint o{0, 0}, d{2, 2}, e{0, 2}, f{2, 0}, g{3, -1}, far1{5, 5}, far2{6, 6};
    EXPECT_EQ(isCrossBB(&o, &d, &f, &g), 1); // the boxes touch at (2, 0)
    EXPECT_EQ(isCrossBB(&o, &d, &far1, &far2), 0);
    EXPECT_EQ(evalIntersectLine(&o, &d, &e, &f), 1);    // they cross at (1, 1)
    EXPECT_EQ(evalIntersectLine(&o, &d, &d, &far1), 1); // they meet at an end
    EXPECT_EQ(evalIntersectLine(&o, &d, &f, &g), 0);    // both ends below the line y = x
    // The same crossing question in the other point type: the diagonals of a square of side 4 meet
    // at (2, 2).
    Vertex2f cross{};
    Intersect(Vertex2f{0, 0}, Vertex2f{4, 4}, Vertex2f{0, 4}, Vertex2f{4, 0}, &cross);
    EXPECT_FLOAT_EQ(cross.x, 2);
    EXPECT_FLOAT_EQ(cross.y, 2);

    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    // The stroker takes its output nodes from this memory manager, so a player has to exist before
    // any outline can be made.
    YLMemoryManager* heap = HNS_GetMemoryMgr(player);
    ASSERT_NE(heap, nullptr);
    // No line list gives no outline and no failure; the second argument is a valid width so that
    // the null alone decides.
    EXPECT_EQ(HNStroke_ListToStroke(nullptr, 40), nullptr);

    // A line list over the host's own nodes.
    auto stroke = [&](std::vector<VZGLPoint> points, int32_t width) {
        // The vector has its full size before any link is made, so the node addresses written into
        // the neighbours stay good. Adding nodes later would break the chain.
        std::vector<VZGLPointNode> nodes(points.size());
        // The first node has no predecessor and the last no successor; these nulls are what ends a
        // walk along the list.
        for (size_t i = 0; i < points.size(); ++i)
            nodes[i] = VZGLPointNode{i > 0 ? &nodes[i - 1] : nullptr,
                i + 1 < points.size() ? &nodes[i + 1] : nullptr, points[i]};
        // Describes the chain by its first and last node, its count and the heap for the result.
        // The nodes are the test's, and at least one point is needed for front and back to exist.
        VZGLLineList line{heap, nullptr, nullptr, &nodes.front(), &nodes.back(), nullptr,
            uint32_t(points.size())};
        // The points are copied at once. The returned list is not freed here; it stays on the
        // player's heap until the player is deleted.
        const VZGLVertexList* list = HNStroke_ListToStroke(&line, width);
        return list != nullptr ? pointsOf(list) : std::vector<VZGLPoint>{};
    };
    // The distance to the whole polyline is the least of the distances to its segments. Near a
    // bend a point may lie well away from one segment and exactly half the width from the other.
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
    // Tests the outline as a whole, without fixing how many points the round ends have: each point
    // has to lie at distance 1 from the line, the end caps included.
    for (const VZGLPoint& p : s1)
        EXPECT_NEAR(nearest(p, straight), 1.0f, 1e-4f) << p.x << ", " << p.y;
    // The four offset points at the ends of the line. They pin the outline down where the distance
    // check alone would also accept an outline with a stretch left out.
    for (auto [x, y] : {std::pair{0.0f, 1.0f}, {0.0f, -1.0f}, {10.0f, 1.0f}, {10.0f, -1.0f}})
        EXPECT_TRUE(hasPoint(s1, x, y)) << x << ", " << y;
    // 10 twips strokes as 20: half width 0.5.
    for (const VZGLPoint& p : stroke(straight, 10))
        EXPECT_NEAR(nearest(p, straight), 0.5f, 1e-4f) << p.x << ", " << p.y;

    // A right-angle bend at (10, 0): inner corner (9, 1) where y = 1 meets x = 9; outer side
    // from (10, -1) round to (11, 0), every point there 1 from the corner.
    const std::vector<VZGLPoint> bend{{0, 0}, {10, 0}, {10, 10}};
    // The same width of 40 twips, 2 pixels across, so the half width is 1 again.
    const std::vector<VZGLPoint> s2 = stroke(bend, 40);
    for (const VZGLPoint& p : s2)
        EXPECT_NEAR(nearest(p, bend), 1.0f, 1e-4f) << p.x << ", " << p.y;
    // Besides the corner points, the offsets at both open ends: (0, 1) and (0, -1) at the start,
    // (11, 10) and (9, 10) where the vertical part ends at (10, 10).
    for (auto [x, y] : {std::pair{9.0f, 1.0f}, {10.0f, -1.0f}, {11.0f, 0.0f}, {0.0f, 1.0f},
             {0.0f, -1.0f}, {11.0f, 10.0f}, {9.0f, 10.0f}})
        EXPECT_TRUE(hasPoint(s2, x, y)) << x << ", " << y;
    EXPECT_FALSE(hasPoint(s2, 11.0f, -1.0f)); // the outer corner is round, not square
    int outer = 0;
    // Picks the points of the outer quadrant at the corner, x from 10 up and y from 0 down. The
    // points (10, -1) and (11, 0) both qualify, so at least two must be found, and whatever lies
    // between them has to sit on the circle of radius 1.
    for (const VZGLPoint& p : s2)
        if (p.x >= 10.0f - 1e-4f && p.y <= 1e-4f) {
            ++outer;
            EXPECT_NEAR(std::hypot(p.x - 10.0f, p.y), 1.0f, 1e-4f);
        }
    EXPECT_GE(outer, 2);

    // A start cap by itself: from P's left point (0, 1) round the side away from Q to its right
    // point (0, -1), which becomes B.
    VZGLVertexList capList{heap, nullptr, nullptr, nullptr, nullptr, 0};
    // Outputs for the two sides of the line at its start: the stroker carries such a pair from one
    // join to the next, as the join below takes them as input.
    VZGLPoint A{}, B{};
    // Calls one step of the stroker alone, on a list of its own, so a fault in the cap is told
    // apart from one in the assembly of the outline.
    yl_stroke_cap(&capList, VZGLPoint{0, 0}, VZGLPoint{10, 0}, 10, 1, 1, &A, &B);
    EXPECT_NEAR(A.x, 0, 1e-5f);
    EXPECT_NEAR(A.y, 1, 1e-5f);
    EXPECT_FLOAT_EQ(B.x, 0);
    EXPECT_FLOAT_EQ(B.y, -1);
    // The chain hangs on the local capList, so it is read through the same first pointer as a
    // finished outline.
    const std::vector<VZGLPoint> cap = pointsOf(&capList);
    ASSERT_GE(cap.size(), 2u);
    EXPECT_NEAR(cap.front().y, 1, 1e-5f);
    EXPECT_FLOAT_EQ(cap.back().y, -1);
    // The cap must not reach forward over the line, so no x is above 0, and each point keeps the
    // distance 1 from the start point: a half circle behind the start.
    for (const VZGLPoint& p : cap) {
        EXPECT_LE(p.x, 1e-5f);
        EXPECT_NEAR(std::hypot(p.x, p.y), 1.0f, 1e-4f);
    }
    // The join of the bend by itself: the outer part goes on at the tail from A and ends at
    // (11, 0), the new A; the inner corner (9, 1) goes in at the head, and B becomes (9, 0).
    VZGLVertexList joinList{heap, nullptr, nullptr, nullptr, nullptr, 0};
    // The state after the start of this line: A is the side that will be outside the bend and B
    // the side that will be inside. Swapping them would describe the opposite turn.
    A = VZGLPoint{0, -1};
    B = VZGLPoint{0, 1};
    yl_stroke_arc(
        &joinList, VZGLPoint{0, 0}, VZGLPoint{10, 0}, VZGLPoint{10, 10}, 10, 10, 1, &A, &B);
    // The new pair belongs to the second segment, which runs upward in y from (10, 0): one pixel
    // to either side of it lie x = 11 and x = 9.
    EXPECT_FLOAT_EQ(A.x, 11);
    EXPECT_NEAR(A.y, 0, 1e-5f);
    EXPECT_NEAR(B.x, 9, 1e-5f);
    EXPECT_FLOAT_EQ(B.y, 0);
    const std::vector<VZGLPoint> join = pointsOf(&joinList);
    // At least the inner corner at the head and the end of the round part at the tail. How many
    // points the round has between is left open.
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
    // Three words hold the way to the class. They stay alive until after the lamp is made, because
    // the objects read out of them are borrowed from the words.
    vzValue vz3d = vzCore_newValueUndefined(), light = vzCore_newValueUndefined(),
            cls = vzCore_newValueUndefined();
    ASSERT_NE(vzObject_getProperty(global, "vz3d", &vz3d), 0);
    ASSERT_NE(vzObject_getProperty(vzValue_getObject(&vz3d), "light", &light), 0);
    ASSERT_NE(vzObject_getProperty(vzValue_getObject(&light), "Light", &cls), 0);
    // Calls the class as a constructor with no arguments, so the light has its default values, the
    // one receiver group 0 among them.
    _vzObject* lamp = vzCore_newObject(player, vzValue_getObject(&cls), 0, nullptr);
    ASSERT_NE(lamp, nullptr);
    // Asks the light through its own script method, so the check sees what a script would see and
    // not an internal field.
    auto groups = [&](_vzObject* o) {
        std::vector<int32_t> ids;
        vzValue list = vzCore_newValueUndefined(), item = vzCore_newValueUndefined();
        vzObject_callMethod(o, "getReceiverGroupID", 0, nullptr, &list);
        _vzObject* array = vzValue_getObject(&list);
        // The array belongs to the value in list, so list is deleted only after the loop. A method
        // that answered no object gives a null array and an empty result.
        for (int32_t i = 0; array != nullptr && i < vzArray_getLength(array); ++i)
            if (vzArray_getValue(array, i, &item) == 1)
                ids.push_back(vzValue_getInteger(&item));
        vzValue_delete(&item);
        vzValue_delete(&list);
        return ids;
    };
    EXPECT_EQ(groups(lamp), std::vector<int32_t>{0});
    HNObjectVZ3DLight_setLight(lamp, 0, player);
    // Called again with a different index; the unchanged groups show that neither the call nor the
    // index altered the light.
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

// ---- every entry that takes a player: without one, without content and once aborted

// An entry of the interface called through its declaration with the arguments given, the
// player as `p`; a missing entry fails the case.
constexpr int64_t kMissing = INT64_MIN + 1;
// Makes a function from the player to a 64-bit answer. The arguments are pasted into the lambda,
// so they may use p, its parameter, and the test's locals, which are captured by reference and
// must therefore outlive the case. The entry is looked up at each call, and a missing one answers
// kMissing, a number no 32-bit answer can equal.
#define VZ_CALL(entry, ...)                                                                        \
    [&](HNPlayer* p) -> int64_t {                                                                  \
        auto* f = lib_->get<decltype(::entry)>(#entry);                                            \
        if (f == nullptr)                                                                          \
            return kMissing;                                                                       \
        return int64_t(f(__VA_ARGS__));                                                            \
    }
// The three numbers are the answers in the three states the test puts a player in. std::function
// is used because the lambdas capture the test's locals.
struct RuleCase {
    const char* name;
    std::function<int64_t(HNPlayer*)> call;
    int64_t noPlayer, noCore, aborted;
};
// Pastes the entry's name as text for the messages and passes the remaining arguments on, so a row
// reads as the name, three answers and the argument list of the call.
#define RULE(entry, noPlayer, noCore, aborted, ...)                                                \
    RuleCase { #entry, VZ_CALL(entry, __VA_ARGS__), noPlayer, noCore, aborted }

// The general rule: -2 without a player, -3 without content, -4 once aborted; the entries
// documented otherwise give their own values (kAny: left open).
TEST_F(VzjniAcceptance, EntriesAnswerTheFailureRulesWithoutPlayerWithoutContentAndAborted)
{
    // These locals are used by reference from the cases, so they are declared before the list and
    // live as long as it does. Several calls write into them, which is why their values are set up
    // again or checked only where that matters.
    const YLRect area{0, 0, 10, 10};
    int32_t count = 0;
    const YLRect* rects = nullptr;
    // Starts at 7 so the later check for zero shows that the query with a null player clears both
    // numbers.
    uint32_t used = 7, total = 7;
    const char* const texts[] = {"x"};
    const char16_t* const units[] = {u"x"};
    const uint8_t info[8] = {};
    // All entries are null. The callback setters copy a table of a fixed length, so the array must
    // be at least as long as the longest one read.
    const vzHALSpare table[60] = {}; // as long as the longest of the older tables
    const uint8_t wave[4] = {};
    void* stranger = &count; // no download has it
    // Written out field by field: kind 2 for UTF-8, not owned, three bytes long. It can serve any
    // player, since nothing in it belongs to a heap.
    _vzString text{2, 0, 3, "a=1"};
    // The rows run in this order against one player per state, so what a row stores is still there
    // for the next. Entries that only store something answer 0 without content, while those that
    // need a core answer -3.
    const std::vector<RuleCase> cases = {
        RULE(hn_player_play, -2, -3, -4, p),
        RULE(hn_player_pause, kAny, -3, -4, p),
        RULE(hn_player_process, -2, -3, -4, p),
        RULE(hn_player_process_and_redraw_all, -2, -3, -4, p),
        RULE(hn_player_rewind, -2, -3, -4, p),
        RULE(hn_player_set_loop, -2, -3, -4, p, 1),
        RULE(hn_player_set_config, -2, 0, 0, p, 0x40),
        RULE(vzCore_setConfig, -2, 0, 0, p, 0x40),
        RULE(hn_player_set_quality, -2, kAny, kAny, p, 1), // stored in any case
        RULE(vzCore_setQuality, -2, kAny, kAny, p, 1),
        RULE(hn_player_set_background_color, -2, -3, -4, p, 1, 2, 3),
        RULE(vzCore_setContentBackgroundColor, -2, -3, -4, p, 1, 2, 3),
        RULE(hn_player_set_background_alpha, -2, -3, -4, p, 9),
        RULE(hn_player_get_memory_usage, kAny, 0, 0, p, &used, &total),
        RULE(hn_player_set_timezone_offset, -2, kAny, kAny, p, 60),
        RULE(hn_player_send_event, -2, -3, -4, p, 1, texts),
        RULE(hn_player_send_event_w, -2, -3, -4, p, 1, units),
        RULE(hn_player_set_variable, -2, -3, -4, p, "v", "1"),
        RULE(hn_player_set_variable_w, -2, -3, -4, p, "v", u"1"),
        RULE(vzCore_setFlashVars, -2, -3, -4, p, &text),
        RULE(hn_player_set_fl_callbacks, -2, 0, kAny, p, table),
        RULE(hn_player_set_egl_callbacks, -2, 0, kAny, p, table),
        RULE(hn_player_set_onvg_callbacks, -2, 0, kAny, p, table),
        RULE(hn_player_set_shader_callbacks, -2, 0, kAny, p, table),
        RULE(hn_player_sound_set_device_info, -2, kAny, kAny, p, info), // the mixer's
        RULE(vzCore_setSoundDeviceInfo, -2, -3, -4, p, wave, 2, 1024),
        RULE(vzCore_pollSound, 0, kAny, kAny, p),
        RULE(vzCore_notifyFinishOfPlayingSoundBuffer, -2, kAny, kAny, p, nullptr),
        RULE(vzCore_resetCanvas, 0, 0, 0, p),
        RULE(hn_player_redraw, -2, -3, -4, p, &area),
        RULE(vzCore_redraw, -2, -3, -4, p, nullptr),
        RULE(vzCore_redraw, -2, -3, -4, p, &area),
        RULE(vzCore_getDirtyRect, kAny, 0, 0, p, &count, &rects),
        RULE(hn_player_set_canvas_mode, -2, -3, -4, p, 0x101),
        RULE(vzCore_setCanvasMode, -2, -3, -4, p, 0x101),
        RULE(hn_player_set_canvas_geometry, -2, -3, -4, p, 1.5f, 0, 0),
        RULE(hn_player_zoom_in, -2, -3, -4, p),
        RULE(hn_player_pan_down, -2, -3, -4, p),
        RULE(hn_player_reset_transform, kAny, 0, 0, p),
        RULE(hn_player_translate, kAny, 0, 0, p, 0x10000, 0),
        RULE(hn_player_scale_real, kAny, 0, 0, p, 0x20000, 0x20000, 0, 0),
        RULE(hn_player_scale, kAny, 0, 0, p, 0x20000, 0, 0),
        RULE(hn_player_rotate, kAny, 0, 0, p, 90 << 16, 0, 0),
        RULE(vzCore_resetTransform, -1, -1, -1, p),
        RULE(vzCore_translate, -1, -1, -1, p, 0x10000, 0),
        RULE(vzCore_scale, -1, -1, -1, p, 0x20000, 0x20000, 0, 0),
        RULE(vzCore_rotate, -1, -1, -1, p, 90 << 16, 0, 0),
        RULE(hn_player_mouse_press_multi, -2, -3, -4, p, 5, 5, 1),
        RULE(hn_player_mouse_release_multi, -2, -3, -4, p, 5, 5, 1),
        RULE(hn_player_mouse_move_multi, -2, -3, -4, p, 5, 5, 1),
        RULE(hn_player_mouse_wheel_multi, -2, -3, -4, p, 5, 5, 3, 1),
        RULE(hn_player_mouse_leave_multi, -2, -3, -4, p, 1),
        RULE(hn_player_mouse_press, -2, -3, -4, p, 5, 5),
        RULE(hn_player_mouse_release, -2, -3, -4, p, 5, 5),
        RULE(hn_player_mouse_move, -2, -3, -4, p, 5, 5),
        RULE(hn_player_mouse_wheel, -2, -3, -4, p, 5, 5, 3),
        RULE(hn_player_key_down, -2, -3, -4, p, 65),
        RULE(hn_player_key_up, -2, -3, -4, p, 65),
        RULE(hn_player_all_keys_up, -2, -3, -4, p, 1),
        RULE(vzCore_mousePress, -2, -3, -4, p, 5, 5),
        RULE(vzCore_mouseReleaseMulti, -2, -3, -4, p, 5, 5, 1),
        RULE(vzCore_mouseRelease, -2, -3, -4, p, 5, 5),
        RULE(vzCore_mouseMoveMulti, -2, -3, -4, p, 5, 5, 1),
        RULE(vzCore_mouseMove, -2, -3, -4, p, 5, 5),
        RULE(vzCore_mouseWheelMulti, -2, -3, -4, p, 5, 5, 3, 1),
        RULE(vzCore_mouseWheel, -2, -3, -4, p, 5, 5, 3),
        RULE(vzCore_mouseLeaveMulti, -2, -3, -4, p, 1),
        RULE(vzCore_keyUp, -2, -3, -4, p, 65),
        RULE(hn_player_text_value_changed, -2, -3, -4, p, "x"),
        RULE(hn_player_text_value_changed_w, -2, -3, -4, p, u"x"),
        RULE(hn_player_text_selection_changed, -2, -3, -4, p, 0, 1),
        RULE(hn_player_text_end_input, -2, -3, -4, p, "x"),
        RULE(hn_player_text_end_input_w, -2, -3, -4, p, u"x"),
        RULE(vzCore_applyInputTextValue, -2, -3, -4, p, &text),
        RULE(vzCore_replaceInputTextValue, -2, -3, -4, p, 0, 1, &text),
        RULE(vzCore_applyInputTextSelection, -2, -3, -4, p, 0, 1),
        RULE(hn_player_net_connected, -2, kAny, kAny, p, stranger),
        RULE(hn_player_net_received_data, -2, kAny, kAny, p, stranger,
            reinterpret_cast<const uint8_t*>("ab"), 2),
        RULE(hn_player_net_finish, -2, kAny, kAny, p, stranger),
        RULE(vzCore_finishURLStream, -2, kAny, kAny, p, stranger),
        RULE(vzCore_enableExternal, -2, kAny, -4, p, 1, 0, nullptr),
        RULE(vzCore_setExternalReturnValue, -2, -3, -4, p, nullptr),
    };
    Host host;
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, vzCore_delete);
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_abort);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_aborted_reason);
    ASSERT_TRUE(vzCore_new && vzCore_delete && vzCore_process && hn_player_abort
        && hn_player_get_aborted_reason);
    // Has a heap and no content. It receives the calls of the second column.
    HNPlayer* empty = vzCore_new(4u << 20, &host, &host.hal);
    ASSERT_NE(empty, nullptr);
    // Each case runs without a player first and on the empty player right after. The assertion on
    // kMissing stops the test at the first name the library does not have, before a call could be
    // misread.
    for (const RuleCase& c : cases) {
        const int64_t a = c.call(nullptr);
        ASSERT_NE(a, kMissing) << c.name << " is not exported";
        if (c.noPlayer != kAny)
            EXPECT_EQ(a, c.noPlayer) << c.name << " without a player";
        // The call is made even when its answer is left open, so the entry at least has to come
        // back on a player without content.
        const int64_t b = c.call(empty);
        if (c.noCore != kAny)
            EXPECT_EQ(b, c.noCore) << c.name << " without content";
    }
    // Without a player no memory; without content the root pool still answers $version.
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_memory_usage);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_variable);
    ASSERT_TRUE(hn_player_get_memory_usage && hn_player_get_variable);
    EXPECT_EQ(hn_player_get_memory_usage(nullptr, &used, &total), 0);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(total, 0u);
    // This getter needs no content, unlike the variable setters in the table, which answer -3 on
    // the same player.
    char* version = hn_player_get_variable(empty, "$version");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "6.2.6");
    host.memory.free(&host, version);
    // Deleted after it has taken the whole list of calls; nothing was opened, so there is nothing
    // to close.
    vzCore_delete(empty);

    // A host of its own, so the notifications and blocks of the aborted player are not mixed with
    // those of the empty one.
    Host other;
    HNPlayer* player = openMovie(other);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    hn_player_abort(player, -19);
    // Looks at the last notification only, because opening and stepping may have added others
    // before it.
    EXPECT_EQ(other.notifications.back(), 4);
    EXPECT_EQ(hn_player_get_aborted_reason(player), -19);
    // Runs the list once more. The rows with -4 make up the general rule; rows with 0 or another
    // number stay usable after an abort.
    for (const RuleCase& c : cases)
        if (c.aborted != kAny)
            EXPECT_EQ(c.call(player), c.aborted) << c.name << " once aborted";
    // None of the calls made on the aborted player has cleared or replaced the reason.
    EXPECT_EQ(hn_player_get_aborted_reason(player), -19); // until close
    closeAndDelete(other, player);
}
#undef RULE

// Calls from inside a host callback: a pause waits for the outer call to return (and a play
// before then cancels it); a delete aborts the player at once with reason 2, and the outer call
// deletes it as it returns and answers 2.
struct Deferred {
    // What to do from inside the refresh callback. It is a plain function pointer, which is enough
    // since the cases reach the entries through globals.
    void (*inside)(HNPlayer* player);
    int32_t answer; // of the outer step
    int32_t paused; // afterwards (-1: the player is gone)
    bool notified;  // of the abort, inside the call
};
// The callbacks capture nothing and therefore use the library's entries through these globals,
// which the test fills before its first case. They are of use only while that test's library is
// loaded.
int32_t (*gPause)(HNPlayer*) = nullptr;
int32_t (*gPlay)(HNPlayer*) = nullptr;
void (*gDelete)(HNPlayer*) = nullptr;
int32_t (*gReason)(const HNPlayer*) = nullptr;
int32_t gInsideAnswer = 0, gInsideReason = 0;

TEST_F(VzjniAcceptance, PauseAndDeleteFromInsideACallbackWaitForTheOuterCall)
{
    ZJX_INSTALLED_SYM(*lib_, hn_player_pause);
    ZJX_INSTALLED_SYM(*lib_, hn_player_play);
    ZJX_INSTALLED_SYM(*lib_, hn_player_delete);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_aborted_reason);
    ZJX_INSTALLED_SYM(*lib_, hn_player_is_paused);
    ZJX_INSTALLED_SYM(*lib_, hn_player_redraw_all);
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ASSERT_TRUE(hn_player_pause && hn_player_play && hn_player_delete
        && hn_player_get_aborted_reason && hn_player_is_paused && hn_player_redraw_all
        && vzCore_process);
    // Copies the looked-up pointers into the globals; this has to happen before a case runs, as
    // the callbacks call through them without a check.
    gPause = hn_player_pause;
    gPlay = hn_player_play;
    gDelete = hn_player_delete;
    gReason = hn_player_get_aborted_reason;
    const Deferred cases[] = {
        {[](HNPlayer* p) { gInsideAnswer = gPause(p); }, 0, 1, false},
        {[](HNPlayer* p) {
             // The pause is accepted with 0 although it takes effect only after the outer call has
             // returned.
             gInsideAnswer = gPause(p);
             // Joined with the answer of the pause, so a nonzero code from either call shows in
             // the final check for 0.
             gInsideAnswer |= gPlay(p);
         },
            0, 0, false},
        {[](HNPlayer* p) {
             // The player is still usable after this call, as the reason read two calls later
             // shows: deletion is put off until the outer call ends.
             gDelete(p);
             gDelete(p); // a second delete of a deferred one does nothing
             gInsideReason = gReason(p);
         },
            2, -1, true},
    };
    // Static, so that the hook below can name it without capturing. It is set anew for each case.
    static void (*inside)(HNPlayer*) = nullptr;
    for (const Deferred& c : cases) {
        Host host;
        HNPlayer* player = openMovie(host);
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(vzCore_process(player), 0);
        inside = c.inside;
        // A value no entry is expected to give; it would survive if the hook did not run.
        gInsideAnswer = -99;
        gInsideReason = 0;
        // Takes itself out before calling on, so the action runs once even if the redraw or the
        // action causes another refresh.
        host.onRefresh = [](Host* h) {
            h->onRefresh = nullptr;
            inside(h->player);
        };
        host.notifications.clear();
        // The outer call. In the third case the player no longer exists once it returns, so only
        // its answer and the host may be used from there on.
        EXPECT_EQ(hn_player_redraw_all(player), c.answer);
        if (c.notified) {
            EXPECT_EQ(gInsideReason, 2);
            EXPECT_EQ(host.notifications, std::vector<int32_t>{4});
            // The map is empty without closeAndDelete having run: the outer call itself closed and
            // deleted the player. Calling the helper here would use a player that is gone, hence
            // the continue.
            EXPECT_TRUE(host.blocks.empty()) << "deleted as the outer call returned";
            continue;
        }
        EXPECT_EQ(gInsideAnswer, 0);
        // Asked after the outer call: 1 when the pause was carried out at its end, 0 when the play
        // inside had withdrawn it.
        EXPECT_EQ(hn_player_is_paused(player), c.paused);
        closeAndDelete(host, player);
    }
}

// ---- creation: every constructor makes a player that opens, plays and draws the movie

// The older callback table over a host: memory with the user data, the clock, the canvas and
// the timer with the player (the host of the player being made, one at a time).
Host* gOlderHost = nullptr;
// Fills the older table from the same Host that serves the newer one. Entries that receive the
// user data go straight to their host; the others get the player or nothing and have to use
// gOlderHost, which must be set before a player is made on this table.
HNCallBacks olderTable()
{
    HNCallBacks t{};
    // The unary plus turns the lambda into a plain function pointer, which is then stored under
    // the table's common type. The types written in each lambda must match what the library calls
    // at that index, since the cast takes away the compiler's check.
    auto put = [&](int i, auto fn) { t.entries[i] = reinterpret_cast<vzHALSpare>(+fn); };
    // Forwards to the host's own allocator, so blocks taken through the older table appear in the
    // same map and the leak check covers both families.
    put(kHNCBAlloc, [](void* user, uint32_t size) {
        Host* h = static_cast<Host*>(user);
        return h->memory.allocate(h, size);
    });
    put(kHNCBFree, [](void* user, void* block) {
        Host* h = static_cast<Host*>(user);
        h->memory.free(h, block);
    });
    // This entry has no parameter at all, so a global is the only way to the clock.
    put(kHNCBTickCount, []() { return gOlderHost->ticks; });
    put(kHNCBCanvasGet, [](HNPlayer*, HNCanvas* c) { gOlderHost->canvas.get(gOlderHost, c); });
    put(kHNCBCanvasRefresh,
        [](HNPlayer*, const YLRect* r) { gOlderHost->canvas.refresh(gOlderHost, r); });
    // The timer's second argument is a number this host does not need; the delay is recorded just
    // as through the newer table.
    put(kHNCBTimerSet, [](HNPlayer*, int32_t, uint32_t ms) { gOlderHost->timers.push_back(ms); });
    put(kHNCBTimerKill, [](HNPlayer*, int32_t) { ++gOlderHost->timerKills; });
    put(kHNCBNotify, [](void* user, int32_t n) {
        static_cast<Host*>(user)->notifications.push_back(n);
        return 0;
    });
    return t;
}

TEST_F(VzjniAcceptance, EveryConstructorMakesAPlayerThatPlaysTheMovie)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_newIncrementalMemalloc);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newWithHeap);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newCommon);
    ZJX_INSTALLED_SYM(*lib_, hn_player_new);
    ZJX_INSTALLED_SYM(*lib_, hn_player_new_incremental_memalloc);
    ZJX_INSTALLED_SYM(*lib_, hn_player_new_with_heap);
    ZJX_INSTALLED_SYM(*lib_, hn_player_new_with_mm);
    ZJX_INSTALLED_SYM(*lib_, vzManager_newIncrementalMemalloc);
    ZJX_INSTALLED_SYM(*lib_, vzManager_createCore);
    ZJX_INSTALLED_SYM(*lib_, vzManager_delete);
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, hn_player_delete);
    ZJX_INSTALLED_SYM(*lib_, hn_player_open_buffer);
    ZJX_INSTALLED_SYM(*lib_, hn_player_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_memory_usage);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_main_frame_count);
    ZJX_INSTALLED_SYM(*lib_, hn_player_close);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetMemoryMgr);
    ZJX_INSTALLED_SYM(*lib_, vzCore_alloc);
    ZJX_INSTALLED_SYM(*lib_, vzCore_free);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_aborted_reason);
    ASSERT_TRUE(vzCore_newIncrementalMemalloc && vzCore_newWithHeap && vzCore_newCommon
        && hn_player_new && hn_player_new_incremental_memalloc && hn_player_new_with_heap
        && hn_player_new_with_mm && vzManager_newIncrementalMemalloc && vzManager_createCore
        && vzManager_delete && vzCore_new && hn_player_delete && hn_player_open_buffer
        && hn_player_process && hn_player_get_memory_usage && hn_player_get_main_frame_count
        && hn_player_close && HNS_GetMemoryMgr && vzCore_alloc && vzCore_free
        && hn_player_get_aborted_reason);

    // The manager entries are stubs.
    EXPECT_EQ(vzManager_newIncrementalMemalloc(), nullptr);
    EXPECT_EQ(vzManager_createCore(), nullptr);
    vzManager_delete(nullptr);

    // 2 MiB to start with and 8 MiB as the upper limit for the heaps that may grow.
    constexpr uint32_t kSize = 2u << 20, kMax = 8u << 20;
    const HNCallBacks older = olderTable();
    // Stands in for memory the caller owns. Two of the constructors build their heap in it, one
    // after the other, which works because each player is deleted before the next is made. It is
    // not in any host's map.
    std::vector<uint8_t> block(kSize); // a block of the caller's
    Host heapOwner;
    HNPlayer* owner = openMovie(heapOwner); // lends its heap (a player with content gives it)
    ASSERT_NE(owner, nullptr);
    // The constructors take different arguments, so each row wraps its call. The row also names
    // the heap total that the player has to report.
    struct Creation {
        const char* what;
        std::function<HNPlayer*(Host&)> make;
        uint32_t total; // the heap's total: the block, or the block and what it grew by
    };
    const Creation creations[] = {
        {"vzCore_newIncrementalMemalloc",
            [&](Host& h) { return vzCore_newIncrementalMemalloc(kSize, kMax, &h, &h.hal); }, kSize},
        {"vzCore_newWithHeap",
            [&](Host& h) { return vzCore_newWithHeap(block.data(), kSize, &h, &h.hal); }, kSize},
        {"vzCore_newCommon",
            [&](Host& h) {
                // The block for the heap is taken from the host's allocator by the test itself.
                // The empty map after the delete shows that the library gave it back, in contrast
                // to the rows that use the caller's own vector.
                return vzCore_newCommon(
                    &h, kSize, h.memory.allocate(&h, kSize), false, nullptr, &h.hal);
            },
            kSize},
        {"hn_player_new", [&](Host& h) { return hn_player_new(&h, kSize, &older); }, kSize},
        {"hn_player_new_incremental_memalloc",
            [&](Host& h) { return hn_player_new_incremental_memalloc(&h, kSize, kMax, &older); },
            kSize},
        {"hn_player_new_with_heap",
            [&](Host& h) { return hn_player_new_with_heap(&h, kSize, block.data(), &older); },
            kSize},
        {"hn_player_new_with_mm",
            [&](Host& h) { return hn_player_new_with_mm(&h, HNS_GetMemoryMgr(owner), &older); },
            4u << 20},
    };
    const swfw::Bytes file = movie();
    // One life cycle per constructor: make, measure, open, step, compare pixels, close, delete.
    // The expected picture is the same for all rows.
    for (const Creation& c : creations) {
        Host host;
        // Must precede the creation, because the older table's clock and canvas entries go through
        // this global.
        gOlderHost = &host;
        HNPlayer* player = c.make(host);
        ASSERT_NE(player, nullptr) << c.what;
        uint32_t freeLarge = 0, total = 0;
        // The first number is read as free space here and only bounded: above zero, and below the
        // total since the player takes part of the heap.
        EXPECT_EQ(hn_player_get_memory_usage(player, &freeLarge, &total), 0);
        EXPECT_EQ(total, c.total) << c.what;
        EXPECT_GT(freeLarge, 0u) << c.what;
        EXPECT_LT(freeLarge, total) << c.what; // the player itself lives on it
        // No copy is asked for. The bytes are held by file, which outlives the loop, so the player
        // may read them in place.
        ASSERT_EQ(hn_player_open_buffer(player, file.data(), uint32_t(file.size()), false), 0)
            << c.what;
        EXPECT_EQ(host.notifications, std::vector<int32_t>{8}) << c.what;
        EXPECT_EQ(hn_player_get_main_frame_count(player), 2) << c.what;
        ASSERT_EQ(hn_player_process(player), 0) << c.what;
        EXPECT_FALSE(host.refreshes.empty()) << c.what;
        EXPECT_EQ(host.pixel(kSquareX + 5, kSquareY + 5), 0xFF000000u | kSquare) << c.what;
        EXPECT_EQ(host.pixel(2, 2), 0xFF000000u | kStage) << c.what;
        EXPECT_EQ(hn_player_close(player), 0);
        hn_player_delete(player);
        // Deleting no player does nothing, in every round.
        hn_player_delete(nullptr);
        EXPECT_TRUE(host.blocks.empty()) << c.what << ": " << host.blocks.size() << " blocks left";
    }

    // A growing heap takes more from the host than it started with; a fixed one of the same
    // size runs out and aborts its player with -13.
    Host grow;
    HNPlayer* growing = vzCore_newIncrementalMemalloc(kSize, kMax, &grow, &grow.hal);
    ASSERT_NE(growing, nullptr);
    // Counted before the large request, so that the new region shows as a further block of the
    // host.
    const size_t before = grow.blocks.size();
    void* big = vzCore_alloc(growing, 3u << 20);
    ASSERT_NE(big, nullptr);
    EXPECT_GT(grow.blocks.size(), before); // a region from the host
    uint32_t freeLarge = 0, total = 0;
    EXPECT_EQ(hn_player_get_memory_usage(growing, &freeLarge, &total), 0);
    // The total must have grown by at least the block asked for: 2 MiB plus 3 MiB is 5242880, and
    // the comparison with that number less one lets it be exactly this. The upper bound is the
    // limit given at creation.
    EXPECT_GT(total, kSize + (3u << 20) - 1);
    EXPECT_LE(total, kMax);
    // One byte far from the start stands for the whole block.
    EXPECT_EQ(static_cast<uint8_t*>(big)[12345], 0); // zero-filled
    vzCore_free(growing, big);
    hn_player_delete(growing);
    // The region added by growth went back as well as the first block.
    EXPECT_TRUE(grow.blocks.empty());

    Host fixed;
    // The same 2 MiB without room to grow: 3 MiB cannot fit, so the request fails and takes the
    // player down, while the growing heap served it.
    HNPlayer* bounded = vzCore_new(kSize, &fixed, &fixed.hal);
    ASSERT_NE(bounded, nullptr);
    EXPECT_EQ(vzCore_alloc(bounded, 3u << 20), nullptr);
    EXPECT_EQ(hn_player_get_aborted_reason(bounded), -13);
    EXPECT_EQ(vzCore_alloc(nullptr, 16), nullptr);
    hn_player_delete(bounded);
    EXPECT_TRUE(fixed.blocks.empty());

    // Released last, because one player of the loop lived on this player's heap.
    closeAndDelete(heapOwner, owner);
    gOlderHost = nullptr;
}

// ---- configuration and content: the vzCore_ entry and its hn_player_ twin on one player

// A member of a script object reached by a dotted path from the global object or the root clip, as text
// (numbers in their script form), or "" when something on the way is missing.
std::string memberText(const zjx::testing::InstalledLibrary& lib, HNPlayer* player,
    const std::string& path, const char* method = nullptr)
{
    // Looks the entries up for itself, so it can be called from any test with the library and a
    // player. They are used without a check here.
    auto* getGlobal = lib.get<decltype(::vzCore_getGlobalObject)>("vzCore_getGlobalObject");
    auto* getRoot = lib.get<decltype(::vzCore_getRootMovieClip)>("vzCore_getRootMovieClip");
    auto* get = lib.get<decltype(::vzObject_getProperty)>("vzObject_getProperty");
    auto* call = lib.get<decltype(::vzObject_callMethod)>("vzObject_callMethod");
    auto* getObject = lib.get<decltype(::vzValue_getObject)>("vzValue_getObject");
    auto* getType = lib.get<decltype(::vzValue_getType)>("vzValue_getType");
    auto* getString = lib.get<decltype(::vzValue_getString)>("vzValue_getString");
    auto* getDouble = lib.get<decltype(::vzValue_getDouble)>("vzValue_getDouble");
    auto* getBoolean = lib.get<decltype(::vzValue_getBoolean)>("vzValue_getBoolean");
    auto* release = lib.get<decltype(::vzValue_delete)>("vzValue_delete");
    auto* unref = lib.get<decltype(::vzObject_unref)>("vzObject_unref");
    // "_root." starts at the root clip, anything else at the global object.
    const bool fromRoot = path.rfind("_root.", 0) == 0;
    // Holds a reference to either starting object, which is given back at the end whichever way
    // the walk goes.
    _vzObject* global = fromRoot ? getRoot(player) : getGlobal(player);
    if (global == nullptr)
        return "";
    // value is the member read last and holder the one before it. Keeping the previous step alive
    // matters because the object being read from is borrowed from it.
    vzValue value{}, holder{};
    _vzObject* at = global;
    std::istringstream parts(fromRoot ? path.substr(6) : path);
    std::string out = "";
    bool ok = true;
    // One round per name. For System.capabilities.language the first round reads System from the
    // global object, the second reads capabilities from System, and the third finds the text in
    // it. The loop stops at the first name not found.
    for (std::string name; ok && std::getline(parts, name, '.');) {
        vzValue next{};
        if (get(at, name.c_str(), &next) == 0)
            ok = false;
        // Shifts the pair along: the grandparent is released, the parent moves to holder and the
        // new member to value. Done on failure too, so the two releases at the end are right in
        // every case.
        release(&holder);
        holder = value;
        value = next;
        // Only a name with another one after it has to be an object; the last may be of any kind.
        // An inner member that is no object ends the walk with an empty text.
        if (ok && parts.peek() != EOF) {
            at = getObject(&value);
            ok = at != nullptr;
        }
    }
    // With a method given, the last member is the object it is called on, and the method's result
    // takes that member's place for the conversion below.
    if (ok && method != nullptr) {
        vzValue result{};
        call(getObject(&value), method, 0, nullptr, &result);
        release(&value);
        value = result;
    }
    if (ok) {
        switch (getType(&value)) {
        case 2:
            out = getString(&value);
            break;
        case 3:
        // Both number codes share one path, because a whole number may be stored either way.
        // Fifteen significant digits print 5 as "5" and 16777215 without an exponent, which the
        // tests compare with.
        case 7: {
            std::ostringstream n;
            n << std::setprecision(15) << getDouble(&value);
            out = n.str();
            break;
        }
        case 4:
            out = getBoolean(&value) ? "true" : "false";
            break;
        case 1:
            out = "null";
            break;
        // Also reached for objects, which have a code not listed above; this helper is meant for
        // members that have a text form.
        default:
            out = "undefined";
        }
    }
    // Runs for every outcome, with empty words when nothing was read, and before the reference to
    // the starting object is returned.
    release(&value);
    release(&holder);
    unref(global);
    return out;
}

TEST_F(VzjniAcceptance, ConfigurationAndContentEntriesAnswerAsTheirTwins)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_config);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setConfig);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getConfig);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_quality);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setQuality);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_quality);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getQuality);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_background_color);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setContentBackgroundColor);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_background_color);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_background_alpha);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_background_alpha);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentBackgroundAlpha);
    ZJX_INSTALLED_SYM(*lib_, hn_player_process_and_redraw_all);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_available_memory);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_content_info);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_selectable_ui);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_timezone_offset);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_language);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setLanguage);
    ZJX_INSTALLED_SYM(*lib_, hn_player_is_playing);
    ZJX_INSTALLED_SYM(*lib_, hn_player_is_paused);
    ZJX_INSTALLED_SYM(*lib_, hn_player_pause);
    ZJX_INSTALLED_SYM(*lib_, hn_player_play);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_api_enter_count);
    ZJX_INSTALLED_SYM(*lib_, hn_player_free_caches_by_external_mm);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_loop);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_main_current_frame);
    ZJX_INSTALLED_SYM(*lib_, hn_player_rewind);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_movie_version);
    ZJX_INSTALLED_SYM(*lib_, hn_player_abort_by_external_mm);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_aborted_reason);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_sleep_time);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_external_bg_image);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_fl_callbacks);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_egl_callbacks);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_onvg_callbacks);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_shader_callbacks);
    ZJX_INSTALLED_SYM(*lib_, hn_player_poll_sound);
    ZJX_INSTALLED_SYM(*lib_, vzCore_pollSound);
    ZJX_INSTALLED_SYM(*lib_, hn_player_sound_play_buffer_finish);
    ZJX_INSTALLED_SYM(*lib_, vzCore_notifyFinishOfPlayingSoundBuffer);
    ZJX_INSTALLED_SYM(*lib_, hn_player_sound_set_device_info);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setSoundDeviceInfo);
    ASSERT_TRUE(vzCore_process && hn_player_set_config && vzCore_setConfig && vzCore_getConfig
        && hn_player_set_quality && vzCore_setQuality && hn_player_get_quality && vzCore_getQuality
        && hn_player_set_background_color && vzCore_setContentBackgroundColor
        && hn_player_get_background_color && hn_player_set_background_alpha
        && hn_player_get_background_alpha && vzCore_getContentBackgroundAlpha
        && hn_player_process_and_redraw_all && hn_player_get_available_memory
        && hn_player_get_content_info && hn_player_get_selectable_ui
        && hn_player_set_timezone_offset && hn_player_set_language && vzCore_setLanguage
        && hn_player_is_playing && hn_player_is_paused && hn_player_pause && hn_player_play
        && hn_player_get_api_enter_count && hn_player_free_caches_by_external_mm
        && hn_player_set_loop && hn_player_get_main_current_frame && hn_player_rewind
        && hn_player_get_movie_version && hn_player_abort_by_external_mm
        && hn_player_get_aborted_reason && hn_player_set_sleep_time
        && hn_player_set_external_bg_image && hn_player_set_fl_callbacks
        && hn_player_set_egl_callbacks && hn_player_set_onvg_callbacks
        && hn_player_set_shader_callbacks && hn_player_poll_sound && vzCore_pollSound
        && hn_player_sound_play_buffer_finish && vzCore_notifyFinishOfPlayingSoundBuffer
        && hn_player_sound_set_device_info && vzCore_setSoundDeviceInfo);
    EXPECT_EQ(hn_player_get_available_memory(), 0);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    // A host call made from inside the step sees the step counted in.
    static int32_t (*enterCount)(const HNPlayer*) = nullptr;
    // Static for the same reason as the function pointer: the hook captures nothing. The starting
    // value of -1 is not a possible count.
    static int32_t countInside = -1;
    enterCount = hn_player_get_api_enter_count;
    host.onRefresh = [](Host* h) { countInside = enterCount(h->player); };
    ASSERT_EQ(vzCore_process(player), 0);
    // 1 inside the step and 0 after it: the counter covers calls that are still running and not
    // the calls made so far.
    EXPECT_EQ(countInside, 1);
    EXPECT_EQ(hn_player_get_api_enter_count(player), 0);
    // The hook is removed before the setters below cause further refreshes.
    host.onRefresh = nullptr;

    // The configuration word, stored as given.
    EXPECT_EQ(hn_player_set_config(player, 0x10000040u), 0);
    EXPECT_EQ(vzCore_getConfig(player), 0x10000040u);
    EXPECT_EQ(vzCore_setConfig(player, 0), 0);
    EXPECT_EQ(vzCore_getConfig(player), 0u);

    // The quality, read back by both getters; with content a change redraws the stage.
    for (auto [set, value] : {std::pair{hn_player_set_quality, 1}, {vzCore_setQuality, 3}}) {
        // Cleared for each setter, so a refresh left from the step before cannot be taken for the
        // redraw of this change.
        host.refreshes.clear();
        EXPECT_EQ(set(player, value), 0);
        EXPECT_EQ(hn_player_get_quality(player), value);
        // Both getters are asked after each setter, which shows that the two families work on one
        // stored value.
        EXPECT_EQ(vzCore_getQuality(player), value);
        EXPECT_FALSE(host.refreshes.empty());
    }

    // The stage colour and alpha, stored by either setter and drawn by the next step.
    struct Colour {
        int32_t (*set)(HNPlayer*, int32_t, int32_t, int32_t);
        int32_t r, g, b;
    };
    // Two colours that differ from each other and from the movie's own, so the second round cannot
    // pass on what the first one stored.
    for (const Colour& c : {Colour{hn_player_set_background_color, 0x40, 0x50, 0x60},
             Colour{vzCore_setContentBackgroundColor, 0x01, 0x02, 0x03}}) {
        EXPECT_EQ(c.set(player, c.r, c.g, c.b), 0);
        int32_t r = 0, g = 0, b = 0;
        EXPECT_EQ(hn_player_get_background_color(player, &r, &g, &b), 0);
        EXPECT_EQ((std::vector<int32_t>{r, g, b}), (std::vector<int32_t>{c.r, c.g, c.b}));
        // 50 ms is past the frame period, so the step has a frame to play as well as the redraw.
        host.ticks += 50;
        EXPECT_EQ(hn_player_process_and_redraw_all(player), 0);
        // Packs the channels into the canvas word: 0x40, 0x50 and 0x60 give 0xFF405060. The square
        // next to it keeps its colour, so only the background was changed.
        EXPECT_EQ(host.pixel(2, 2), 0xFF000000u | uint32_t(c.r << 16 | c.g << 8 | c.b));
        EXPECT_EQ(host.pixel(kSquareX + 5, kSquareY + 5), 0xFF000000u | kSquare);
    }
    EXPECT_EQ(hn_player_set_background_alpha(player, 77), 0);
    EXPECT_EQ(hn_player_get_background_alpha(player), 77);
    EXPECT_EQ(vzCore_getContentBackgroundAlpha(player), 77);

    // No sounds, no selectable interface.
    EXPECT_EQ(hn_player_get_content_info(player), 0u);
    EXPECT_EQ(hn_player_get_selectable_ui(player), 0);

    // The time zone (minutes east; 540 at creation) as the script's Date gives it (minutes
    // west), and the language as the script's capabilities give it.
    auto offset = [&] {
        // Looked up inside the lambda, since this is the only place that uses them. It makes a new
        // Date for each call, because the offset is asked of an object made after the setting
        // changed.
        ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
        ZJX_INSTALLED_SYM(*lib_, vzCore_getGlobalObject);
        ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
        ZJX_INSTALLED_SYM(*lib_, vzObject_callMethod);
        ZJX_INSTALLED_SYM(*lib_, vzValue_getObject);
        ZJX_INSTALLED_SYM(*lib_, vzValue_getDouble);
        ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
        ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
        _vzObject* global = vzCore_getGlobalObject(player);
        vzValue dateClass{}, minutes{};
        vzObject_getProperty(global, "Date", &dateClass);
        // Constructs a Date with the class found at the global object and no arguments. The offset
        // does not depend on the present time, so the test needs no clock.
        _vzObject* date = vzCore_newObject(player, vzValue_getObject(&dateClass), 0, nullptr);
        vzObject_callMethod(date, "getTimezoneOffset", 0, nullptr, &minutes);
        const double m = vzValue_getDouble(&minutes);
        vzValue_delete(&minutes);
        vzValue_delete(&dateClass);
        vzObject_unref(date);
        vzObject_unref(global);
        // The four releases above come first: the number is already copied out, and nothing of the
        // call may be left on the heap.
        return m;
    };
    EXPECT_EQ(offset(), -540);
    EXPECT_EQ(hn_player_set_timezone_offset(player, 60), 0);
    // The sign turns round between the two sides: the host gives 60 minutes east and the script
    // answers -60.
    EXPECT_EQ(offset(), -60);
    EXPECT_EQ(memberText(*lib_, player, "System.capabilities.language"), "ko");
    // Numbers stand for fixed codes, sampled at a few places up to 42. The entry of the other
    // family takes the text itself, as the check after the loop shows.
    for (auto [number, code] : {std::pair{0, "en"}, {15, "zh-CN"}, {19, "tr"}, {42, "xu"}}) {
        EXPECT_EQ(hn_player_set_language(player, number), 0);
        EXPECT_EQ(memberText(*lib_, player, "System.capabilities.language"), code) << number;
    }
    EXPECT_EQ(vzCore_setLanguage(player, "fr"), 0);
    EXPECT_EQ(memberText(*lib_, player, "System.capabilities.language"), "fr");

    // The entries that do nothing, and the host tables copied in: playing goes on.
    hn_player_set_sleep_time(player, 10);
    hn_player_set_external_bg_image(player, &host);
    // Null in each place: the tables are only stored, and on a software canvas the later steps
    // have to go on without calling into them.
    const vzHALSpare none[60] = {}; // as long as the longest of the tables
    EXPECT_EQ(hn_player_set_fl_callbacks(player, none), 0);
    EXPECT_EQ(hn_player_set_egl_callbacks(player, none), 0);
    EXPECT_EQ(hn_player_set_onvg_callbacks(player, none), 0);
    EXPECT_EQ(hn_player_set_shader_callbacks(player, none), 0);

    // The sound entries: no sounds, so no device is open.
    const uint8_t deviceInfo[8] = {0x44, 0xAC, 2, 1, 4, 0, 0x10, 0};
    EXPECT_EQ(hn_player_sound_set_device_info(player, deviceInfo), 0);
    // Unlike the older entry, this one takes no description at all without complaint.
    EXPECT_EQ(vzCore_setSoundDeviceInfo(player, nullptr, 4, 4096), 0);
    EXPECT_EQ(hn_player_poll_sound(player), 0);
    EXPECT_EQ(vzCore_pollSound(player), 0);
    EXPECT_EQ(hn_player_sound_play_buffer_finish(player), 0);
    // With nothing being played, reporting a finished buffer is accepted and changes nothing. The
    // same call without a player answers -2.
    EXPECT_EQ(vzCore_notifyFinishOfPlayingSoundBuffer(player, nullptr), 0);

    // Playing: the two-frame timeline runs; paused it does not.
    EXPECT_EQ(hn_player_is_playing(player), 1);
    EXPECT_EQ(hn_player_pause(player), 0);
    // Playing and paused are read as opposites here, but they are separate queries: without
    // content a player is neither playing nor unpaused.
    EXPECT_EQ(hn_player_is_playing(player), 0);
    EXPECT_EQ(hn_player_is_paused(player), 1);
    EXPECT_EQ(hn_player_play(player), 0);
    EXPECT_EQ(hn_player_is_paused(player), 0);
    EXPECT_EQ(hn_player_is_playing(player), 1);

    // Without looping the timeline stays on its last frame; rewound it starts again.
    EXPECT_EQ(hn_player_set_loop(player, 0), 0);
    // Three steps are enough to reach the second of two frames from wherever the timeline stands,
    // and with looping off it has to remain there.
    for (int i = 0; i < 3; ++i) {
        host.ticks += 50;
        ASSERT_EQ(vzCore_process(player), 0);
    }
    const int32_t last = hn_player_get_main_current_frame(player);
    host.ticks += 50;
    ASSERT_EQ(vzCore_process(player), 0);
    // The clock moved and the step succeeded, yet the frame is the same: the timeline is held and
    // the player is not paused.
    EXPECT_EQ(hn_player_get_main_current_frame(player), last);
    EXPECT_EQ(hn_player_rewind(player), 0);
    EXPECT_EQ(hn_player_get_movie_version(player), kVersion);
    host.ticks += 50;
    ASSERT_EQ(vzCore_process(player), 0);
    // One step after the rewind shows the frame before the last, which is the first of two. The
    // version read in between shows that the content is still open.
    EXPECT_EQ(hn_player_get_main_current_frame(player), last - 1);

    // Caches given up for the host's allocator: the next full step draws as before.
    hn_player_free_caches_by_external_mm(player, false);
    // Both values of the flag are exercised; the redraw afterwards has to succeed with whatever
    // was dropped.
    hn_player_free_caches_by_external_mm(player, true);
    // The old picture is wiped, so the pixel compared below can only come from a new drawing.
    std::fill(host.pixels.begin(), host.pixels.end(), 0u);
    host.ticks += 50;
    EXPECT_EQ(hn_player_process_and_redraw_all(player), 0);
    EXPECT_EQ(host.pixel(kSquareX + 5, kSquareY + 5), 0xFF000000u | kSquare);

    // The host's own allocator failed: abort with -13.
    hn_player_abort_by_external_mm(player);
    EXPECT_EQ(hn_player_get_aborted_reason(player), -13);
    closeAndDelete(host, player);
}

// ---- drawing and the view

// The view transforms seen in the pixels: the square (40, 60, 30 x 30 on a stage drawn at
// almost one pixel a pixel) moved by a translation, scaled about the origin, turned half round
// about the canvas centre, and back where it was after a reset; pans do not move the picture.
TEST_F(VzjniAcceptance, ViewEntriesMoveThePictureAsTheirMatricesSay)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_redraw_all);
    ZJX_INSTALLED_SYM(*lib_, hn_player_translate);
    ZJX_INSTALLED_SYM(*lib_, vzCore_translate);
    ZJX_INSTALLED_SYM(*lib_, hn_player_scale);
    ZJX_INSTALLED_SYM(*lib_, hn_player_scale_real);
    ZJX_INSTALLED_SYM(*lib_, vzCore_scale);
    ZJX_INSTALLED_SYM(*lib_, hn_player_rotate);
    ZJX_INSTALLED_SYM(*lib_, vzCore_rotate);
    ZJX_INSTALLED_SYM(*lib_, hn_player_reset_transform);
    ZJX_INSTALLED_SYM(*lib_, vzCore_resetTransform);
    ZJX_INSTALLED_SYM(*lib_, hn_player_pan_left);
    ZJX_INSTALLED_SYM(*lib_, hn_player_pan_right);
    ZJX_INSTALLED_SYM(*lib_, hn_player_pan_up);
    ZJX_INSTALLED_SYM(*lib_, hn_player_pan_down);
    ZJX_INSTALLED_SYM(*lib_, hn_player_zoom_in);
    ZJX_INSTALLED_SYM(*lib_, hn_player_zoom_out);
    ZJX_INSTALLED_SYM(*lib_, hn_player_zoom_max);
    ZJX_INSTALLED_SYM(*lib_, hn_player_zoom_original);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_canvas_geometry);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_canvas_mode);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setCanvasMode);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getCanvasMode);
    ZJX_INSTALLED_SYM(*lib_, hn_player_is_zoom_and_pan_enabled);
    ASSERT_TRUE(vzCore_process && hn_player_redraw_all && hn_player_translate && vzCore_translate
        && hn_player_scale && hn_player_scale_real && vzCore_scale && hn_player_rotate
        && vzCore_rotate && hn_player_reset_transform && vzCore_resetTransform && hn_player_pan_left
        && hn_player_pan_right && hn_player_pan_up && hn_player_pan_down && hn_player_zoom_in
        && hn_player_zoom_out && hn_player_zoom_max && hn_player_zoom_original
        && hn_player_set_canvas_geometry && hn_player_set_canvas_mode && vzCore_setCanvasMode
        && vzCore_getCanvasMode && hn_player_is_zoom_and_pan_enabled);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    // The two colours with full alpha, as they stand in the canvas words.
    const uint32_t sq = 0xFF000000u | kSquare, stage = 0xFF000000u | kStage;
    // The square's colour over [x0, x1) x [y0, y1) (two pixels in from its edges), the stage's
    // just outside it.
    auto squareAt = [&](int x0, int y0, int x1, int y1) {
        // Wipes the canvas and draws it completely, then samples. Because of the wipe a picture
        // that was not drawn fails and does not pass on old pixels.
        std::fill(host.pixels.begin(), host.pixels.end(), 0u);
        EXPECT_EQ(hn_player_redraw_all(player), 0);
        // One sample near the first corner and one near the last. The margins of a few pixels let
        // an edge fall within a pixel of the whole number.
        bool ok = host.pixel(x0 + 2, y0 + 2) == sq && host.pixel(x1 - 3, y1 - 3) == sq;
        // Outside, only the left and the upper side are sampled. That is enough to tell the place,
        // and it lets a caller give a lower edge cut short when the square runs out of the canvas.
        ok = ok && host.pixel(x0 - 3, (y0 + y1) / 2) == stage;
        ok = ok && host.pixel((x0 + x1) / 2, y0 - 3) == stage;
        return ok;
    };
    // The starting picture; if this failed the moves below would say nothing.
    ASSERT_TRUE(squareAt(40, 60, 70, 90));

    // Offsets are 16.16 fixed point, so 10 << 16 is ten pixels. The hn_player_ transforms answer 1
    // for success where the vzCore_ ones answer 0.
    EXPECT_EQ(hn_player_translate(player, 10 << 16, 5 << 16), 1);
    EXPECT_TRUE(squareAt(50, 65, 80, 95));
    // Adds to the move already in force: x goes from 50 to 30. The y offset of 0x8000 is half a
    // pixel and leaves the square at 65.
    EXPECT_EQ(vzCore_translate(player, -20 << 16, 0x8000), 0); // the fraction is dropped
    EXPECT_TRUE(squareAt(30, 65, 60, 95));
    EXPECT_EQ(hn_player_reset_transform(player), 1);
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    // Doubling about (0, 0) takes x 40 to 70 into 80 to 140 and y 60 to 90 into 120 to 180. The
    // canvas ends at 160, so the check below uses 150 as the lower edge.
    EXPECT_EQ(hn_player_scale(player, 2 << 16, 0, 0), 1);
    EXPECT_TRUE(squareAt(80, 120, 140, 150));                 // its lower part leaves the canvas
    // 0x8000 is one half in 16.16; it multiplies with the doubling to one. This entry takes a
    // factor for each axis, the one before a single factor for both.
    EXPECT_EQ(vzCore_scale(player, 0x8000, 0x8000, 0, 0), 0); // and back
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    EXPECT_EQ(hn_player_scale_real(player, 0x10000, 0x10000, 7, 7), 1); // identity about a point
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    // Half a turn about (120, 80) maps x to 240 - x and y to 160 - y. The square's 40 to 70
    // becomes 170 to 200 and its 60 to 90 becomes 70 to 100. The angle is in degrees, 16.16.
    EXPECT_EQ(hn_player_rotate(player, 180 << 16, 120, 80), 1);
    EXPECT_TRUE(squareAt(170, 70, 200, 100));
    // A second half turn completes the circle, so the picture returns without a reset.
    EXPECT_EQ(vzCore_rotate(player, 180 << 16, 120, 80), 0);
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    EXPECT_EQ(vzCore_resetTransform(player), 0);

    // Pans are stored, not drawn.
    for (auto pan : {hn_player_pan_left, hn_player_pan_right, hn_player_pan_up, hn_player_pan_down})
        EXPECT_EQ(pan(player), 0);
    // An extra step to one side, so the stored pan does not cancel out to zero before the picture
    // is compared.
    EXPECT_EQ(hn_player_pan_left(player), 0);
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    // Zoom: at most 3 is shown, at least 1; the original zoom shows the original picture.
    EXPECT_EQ(hn_player_zoom_max(player), 0);
    // False is wanted: at the largest zoom the square is no longer at its own place. This also
    // shows that the helper can fail.
    EXPECT_FALSE(squareAt(40, 60, 70, 90));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hn_player_zoom_in(player), 0);
    // Goes back to the original in one call, however many steps inward came before.
    EXPECT_EQ(hn_player_zoom_original(player), 0);
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    EXPECT_EQ(hn_player_zoom_out(player), 0); // 0.75: shown as 1
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    // The largest possible offsets at zoom 1 still leave the picture in place, so out-of-range
    // values for the position are taken without moving the stage off the canvas.
    EXPECT_EQ(hn_player_set_canvas_geometry(player, 1.0f, 0x7FFFFFFF, 0x7FFFFFFF), 0);
    EXPECT_TRUE(squareAt(40, 60, 70, 90));

    // The canvas mode, stored and read back; in the no-scale mode there is no zoom and pan.
    EXPECT_EQ(vzCore_getCanvasMode(player), 0);
    // Zoom and pan depend on the mode: possible in mode 0, off in mode 1 and, as the end of the
    // test shows, on again in mode 0x101.
    EXPECT_EQ(hn_player_is_zoom_and_pan_enabled(player), 1);
    EXPECT_EQ(hn_player_set_canvas_mode(player, 0x001), 0);
    EXPECT_EQ(vzCore_getCanvasMode(player), 1);
    EXPECT_EQ(hn_player_is_zoom_and_pan_enabled(player), 0);
    // No scale: one stage pixel a canvas pixel, the stage (half a pixel wider than the canvas)
    // centred: the square stays within a pixel of (40, 60).
    EXPECT_TRUE(squareAt(40, 60, 70, 90));
    // Differs from the mode before only in bit 0x100, and that bit brings zoom and pan back.
    EXPECT_EQ(vzCore_setCanvasMode(player, 0x101), 0);
    EXPECT_EQ(vzCore_getCanvasMode(player), 0x101);
    EXPECT_EQ(hn_player_is_zoom_and_pan_enabled(player), 1);
    closeAndDelete(host, player);
}

// Drawing on request: a rectangle, everything, what is pending; two-phase drawing leaves the
// pixels to the host's second call; the canvas re-read; the frame rate from the refresh ring;
// the dirty rectangles of both families; the canvas and tick count of the player services.
TEST_F(VzjniAcceptance, DrawingEntriesRefreshWhatTheyDraw)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, vzCore_delete);
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setConfig);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setContentBackgroundColor);
    ZJX_INSTALLED_SYM(*lib_, hn_player_redraw);
    ZJX_INSTALLED_SYM(*lib_, vzCore_redraw);
    ZJX_INSTALLED_SYM(*lib_, vzCore_draw);
    ZJX_INSTALLED_SYM(*lib_, hn_player_reset_canvas);
    ZJX_INSTALLED_SYM(*lib_, vzCore_resetCanvas);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_fps);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_dirty_rect);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getDirtyRect);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetCanvas);
    ZJX_INSTALLED_SYM(*lib_, HNS_InvalidateCanvas);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetTickCount);
    ASSERT_TRUE(vzCore_new && vzCore_delete && vzCore_process && vzCore_setConfig
        && vzCore_setContentBackgroundColor && hn_player_redraw && vzCore_redraw && vzCore_draw
        && hn_player_reset_canvas && vzCore_resetCanvas && hn_player_get_fps
        && hn_player_get_dirty_rect && vzCore_getDirtyRect && HNS_GetCanvas && HNS_InvalidateCanvas
        && HNS_GetTickCount);
    {
        // A host and player just for the state before the first refresh. The inner block ends
        // their life before the main host is made.
        Host idle;
        HNPlayer* fresh = vzCore_new(1u << 20, &idle, &idle.hal);
        ASSERT_NE(fresh, nullptr);
        EXPECT_FLOAT_EQ(hn_player_get_fps(fresh), -1.0f); // no refresh yet
        vzCore_delete(fresh);
    }
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(HNS_GetTickCount(player), 1000u);
    // The clock is set, not advanced, so that the figure for the frame rate can be worked out: the
    // first refresh has to be recorded at exactly 3000.
    host.ticks = 3000;
    EXPECT_EQ(HNS_GetTickCount(player), 3000u);
    ASSERT_EQ(vzCore_process(player), 0);
    // One refresh at 3000 and nine empty entries: 9000 / (3000 - 0).
    ASSERT_EQ(host.refreshes.size(), 1u);
    // The ring spans nine intervals, counted as 9 * 1000 ms over the time between its newest
    // entry, 3000, and its oldest, still 0. That makes 3 frames a second.
    EXPECT_FLOAT_EQ(hn_player_get_fps(player), 3.0f);

    int32_t count = 0, count2 = 0;
    const YLRect *rects = nullptr, *rects2 = nullptr;
    EXPECT_EQ(hn_player_get_dirty_rect(player, &count, &rects), 0);
    EXPECT_EQ(vzCore_getDirtyRect(player, &count2, &rects2), 0);
    EXPECT_GE(count, 1);
    EXPECT_EQ(count, count2);
    // The same address from both families: the rectangles are the player's own list and not a copy
    // for the caller, who must not free them.
    EXPECT_EQ(rects, rects2);

    HNCanvas canvas{};
    HNS_GetCanvas(player, &canvas);
    EXPECT_EQ(canvas.width, kCanvasWidth);
    EXPECT_EQ(canvas.height, kCanvasHeight);
    // The description is the host's own: drawing through it writes into the same vector the tests
    // read.
    EXPECT_EQ(canvas.pixels, host.pixels.data());

    // A rectangle, everything, what is pending: each refreshes; only what it draws changes.
    struct Redraw {
        const char* what;
        std::function<int32_t()> call;
        bool drawsSquare;
    };
    // The first rectangle ends at (20, 20), well clear of the square at (40, 60). The second
    // covers the square's upper left part, where the sampled pixel (45, 65) lies.
    const YLRect corner{0, 0, 20, 20}, onSquare{kSquareX, kSquareY, kSquareX + 20, kSquareY + 20};
    const Redraw redraws[] = {
        {"hn_player_redraw of a corner", [&] { return hn_player_redraw(player, &corner); }, false},
        {"vzCore_redraw of the square", [&] { return vzCore_redraw(player, &onSquare); }, true},
        {"vzCore_redraw of all", [&] { return vzCore_redraw(player, nullptr); }, true},
    };
    // Before each redraw the canvas is zeroed, so a pixel outside the rectangle asked for has to
    // read 0 afterwards. That is the value expected at the square when only the corner is drawn.
    for (const Redraw& r : redraws) {
        std::fill(host.pixels.begin(), host.pixels.end(), 0u);
        host.refreshes.clear();
        EXPECT_EQ(r.call(), 0) << r.what;
        // Exactly one refresh for a request, whether it covers a part or everything.
        EXPECT_EQ(host.refreshes.size(), 1u) << r.what;
        EXPECT_EQ(
            host.pixel(kSquareX + 5, kSquareY + 5), r.drawsSquare ? 0xFF000000u | kSquare : 0u)
            << r.what;
    }
    host.refreshes.clear();
    EXPECT_EQ(vzCore_draw(player), 0); // nothing pending
    EXPECT_TRUE(host.refreshes.empty());

    // The canvas re-read: the whole stage is drawn again at the next step.
    EXPECT_EQ(hn_player_reset_canvas(player), 0);
    // Both names are called; neither draws by itself, and the picture comes with the step below.
    EXPECT_EQ(vzCore_resetCanvas(player), 0);
    std::fill(host.pixels.begin(), host.pixels.end(), 0u);
    host.ticks += 50;
    ASSERT_EQ(vzCore_process(player), 0);
    // The first and last samples lie next to opposite corners, so a partial redraw would leave at
    // least one of them at zero.
    EXPECT_EQ(host.pixel(1, 1), 0xFF000000u | kStage);
    EXPECT_EQ(host.pixel(kCanvasWidth - 2, kCanvasHeight - 2), 0xFF000000u | kStage);

    // Two-phase drawing: the step asks for the refresh and draws nothing; the host's draw call
    // draws the pending rectangles without another refresh.
    EXPECT_EQ(vzCore_setConfig(player, 1), 0);
    // 0x34 instead of the movie's 0x33: the smallest change of colour that makes the whole stage
    // due for drawing and can be read back from a pixel.
    EXPECT_EQ(vzCore_setContentBackgroundColor(player, 0x11, 0x22, 0x34), 0); // all redrawn
    std::fill(host.pixels.begin(), host.pixels.end(), 0u);
    host.refreshes.clear();
    host.ticks += 50;
    ASSERT_EQ(vzCore_process(player), 0);
    ASSERT_EQ(host.refreshes.size(), 1u);
    // The refresh already announces the full width, though the pixel checked next shows that
    // nothing has been drawn yet.
    EXPECT_EQ(host.refreshes[0].xmax - host.refreshes[0].xmin, kCanvasWidth);
    EXPECT_EQ(host.pixel(1, 1), 0u);
    // Draws what the step left pending. The number of refreshes stays at 1, because in this mode
    // the host is the one who asked for the drawing.
    EXPECT_EQ(vzCore_draw(player), 0);
    EXPECT_EQ(host.refreshes.size(), 1u);
    EXPECT_EQ(host.pixel(1, 1), 0xFF112234u);
    EXPECT_EQ(host.pixel(kSquareX + 5, kSquareY + 5), 0xFF000000u | kSquare);

    // Host code that drew into the canvas invalidates it: the whole stage is drawn again over
    // what the host drew, the background left as the host made it.
    EXPECT_EQ(vzCore_setConfig(player, 0), 0);
    // A colour of the host's own, used neither by the stage nor by the square, stands for what the
    // host has drawn.
    std::fill(host.pixels.begin(), host.pixels.end(), 0xFF445566u);
    // Without this call the player would not know that the pixels had changed behind its back, as
    // nothing in the content did.
    HNS_InvalidateCanvas(player);
    host.refreshes.clear();
    host.ticks += 50;
    ASSERT_EQ(vzCore_process(player), 0);
    ASSERT_EQ(host.refreshes.size(), 1u);
    EXPECT_EQ(host.refreshes[0].xmax - host.refreshes[0].xmin, kCanvasWidth);
    // The background is not painted over the host's picture, while the square is drawn on top of
    // it: content and host drawing are combined.
    EXPECT_EQ(host.pixel(1, 1), 0xFF445566u);
    EXPECT_EQ(host.pixel(kSquareX + 5, kSquareY + 5), 0xFF000000u | kSquare);
    closeAndDelete(host, player);
}

// Content of version 5 keeps its text in the host code page (Latin-1 here): the UTF-8 entries
// convert on the way in and out, the UTF-16 reader through the host's conversion entry, and
// the descriptor reader answers the host code page.
TEST_F(VzjniAcceptance, VariablesOfVersion5ContentCrossInTheHostCodePage)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, vzCore_openBuffer);
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_variable);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_variable);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_variable_w);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getVariable);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_freeString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getRootMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getString);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ASSERT_TRUE(vzCore_new && vzCore_openBuffer && vzCore_process && hn_player_set_variable
        && hn_player_get_variable && hn_player_get_variable_w && vzCore_getVariable
        && vzCore_initUTF8String && vzCore_freeString && vzCore_getRootMovieClip
        && vzObject_getProperty && vzValue_getString && vzValue_delete && vzObject_unref);
    Host host;
    HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
    ASSERT_NE(player, nullptr);
    host.player = player;
    // Version 5 in place of 7. The helper openMovie writes the default version, so this test makes
    // and opens its player itself.
    const swfw::Bytes file = movie(5);
    ASSERT_EQ(vzCore_openBuffer(player, file.data(), uint32_t(file.size()), 1, nullptr), 0);
    ASSERT_EQ(vzCore_process(player), 0);

    // The value is UTF-8: the last letter takes the two bytes C3 A9.
    EXPECT_EQ(hn_player_set_variable(player, "name", "caf\xC3\xA9"), 0);
    _vzObject* root = vzCore_getRootMovieClip(player);
    vzValue held{};
    ASSERT_NE(vzObject_getProperty(root, "name", &held), 0);
    // Inside the content the same letter is the single Latin-1 byte E9, converted on the way in by
    // the host's table. The value is read from the clip directly, before any conversion back.
    EXPECT_STREQ(vzValue_getString(&held), "caf\xE9"); // as the content keeps it
    vzValue_delete(&held);
    vzObject_unref(root);
    char* back = hn_player_get_variable(player, "name");
    ASSERT_NE(back, nullptr);
    // Converted on the way out, so a host that uses UTF-8 on both sides does not notice how the
    // content keeps its text.
    EXPECT_STREQ(back, "caf\xC3\xA9");
    host.memory.free(&host, back);
    char16_t* wide = hn_player_get_variable_w(player, "name");
    ASSERT_NE(wide, nullptr);
    // The comparison builds a string up to the terminating zero, so the block has to be
    // terminated. It is the host's to free, like the UTF-8 one.
    EXPECT_EQ(std::u16string(wide), u"caf\u00E9");
    host.memory.free(&host, wide);
    _vzString path{}, out{};
    vzCore_initUTF8String(player, &path, "name");
    EXPECT_EQ(vzCore_getVariable(player, &path, &out), 0);
    // Kind 1 is the host code page: this reader passes the content's form on, where version 7
    // content gives kind 2.
    EXPECT_EQ(out.kind, 1);
    // Four bytes for four letters; in UTF-8 it would be five.
    ASSERT_EQ(out.length, 4);
    EXPECT_EQ(std::string(static_cast<const char*>(out.data), 4), "caf\xE9");
    vzCore_freeString(player, &out);
    closeAndDelete(host, player);
}

// ---- opening content from files and URLs

// A PNG's signature and the start of its header chunk, then the colour the host's decoder
// fills it with (R, G, B, A): all that decoder reads.
std::vector<uint8_t> pngHeader(uint32_t width, uint32_t height, uint32_t rgba = 0xFFFFFFFF)
{
    std::vector<uint8_t> b
        = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Three big-endian words follow the 16 bytes above: width, height and colour. Together that
    // makes 28 bytes, exactly the least the host's decoder accepts.
    for (uint32_t v : {width, height, rgba})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(v >> shift));
    return b;
}

// The movie from a host file by either family, or from a buffer with its URL (which the root
// clip answers as _url); a name the host has no file for is -7; an image's size through the
// host's decoder, a relative name under the base URL.
TEST_F(VzjniAcceptance, ContentOpensFromHostFilesAndKnowsItsUrl)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_new);
    ZJX_INSTALLED_SYM(*lib_, vzCore_delete);
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_close);
    ZJX_INSTALLED_SYM(*lib_, hn_player_open_file);
    ZJX_INSTALLED_SYM(*lib_, vzCore_openFile);
    ZJX_INSTALLED_SYM(*lib_, hn_player_open_buffer_with_url);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_url);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_base_url);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setBaseURL);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getImageSize);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_main_frame_count);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getContentFrameRate);
    ASSERT_TRUE(vzCore_new && vzCore_delete && vzCore_process && vzCore_close && hn_player_open_file
        && vzCore_openFile && hn_player_open_buffer_with_url && hn_player_set_url
        && hn_player_set_base_url && vzCore_setBaseURL && vzCore_getImageSize
        && hn_player_get_main_frame_count && vzCore_getContentFrameRate);
    Host host;
    const swfw::Bytes file = movie();
    // Puts the movie under a path in the host's map. The library reaches it only through the open,
    // size, seek and read entries.
    host.files["/sd/movie.swf"] = std::vector<uint8_t>(file.begin(), file.end());
    host.files["/sd/img/pic.png"] = pngHeader(33, 17);
    HNPlayer* player = vzCore_new(4u << 20, &host, &host.hal);
    ASSERT_NE(player, nullptr);
    host.player = player;

    _vzString name{}, missing{};
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ASSERT_TRUE(vzCore_initUTF8String);
    vzCore_initUTF8String(player, &name, "/sd/movie.swf");
    vzCore_initUTF8String(player, &missing, "/sd/none.swf");
    // No name at all is answered with the same -7 as a name without a file.
    EXPECT_EQ(vzCore_openFile(player, nullptr), -7);
    EXPECT_EQ(vzCore_openFile(player, &missing), -7);
    EXPECT_EQ(hn_player_open_file(player, "/sd/none.swf"), -7);
    // The ways of opening that should end in the same state. Each row says which URL the content
    // should report, null where the test does not ask.
    struct Open {
        const char* what;
        std::function<int32_t()> open;
        const char* url; // what the root clip answers as _url
    };
    const Open opens[] = {
        {"hn_player_open_file", [&] { return hn_player_open_file(player, "/sd/movie.swf"); },
            nullptr},
        {"vzCore_openFile", [&] { return vzCore_openFile(player, &name); }, nullptr},
        {"hn_player_open_buffer_with_url",
            [&] {
                // Opens from memory without a copy, file being alive for the whole test, and
                // passes the address the content is to be known by.
                return hn_player_open_buffer_with_url(player, file.data(), uint32_t(file.size()),
                    false, "http://127.0.0.1/movie.swf");
            },
            "http://127.0.0.1/movie.swf"},
    };
    // One player takes all three in turn, each closed before the next, so opening also has to work
    // on a player that has already had content.
    for (const Open& o : opens) {
        host.notifications.clear();
        ASSERT_EQ(o.open(), 0) << o.what;
        // Checked right after opening: the file is read and closed within the call, not kept for
        // later steps.
        EXPECT_TRUE(host.openFiles.empty()) << o.what << " left a host file open";
        EXPECT_EQ(host.notifications, std::vector<int32_t>{8}) << o.what;
        EXPECT_EQ(hn_player_get_main_frame_count(player), 2) << o.what;
        EXPECT_EQ(vzCore_getContentFrameRate(player), 24) << o.what;
        ASSERT_EQ(vzCore_process(player), 0) << o.what;
        EXPECT_EQ(host.pixel(kSquareX + 5, kSquareY + 5), 0xFF000000u | kSquare) << o.what;
        if (o.url != nullptr)
            EXPECT_EQ(memberText(*lib_, player, "_root._url"), o.url) << o.what;
        // A URL set later is the one the content answers.
        EXPECT_EQ(hn_player_set_url(player, "http://127.0.0.1/other.swf"), 0);
        // The root clip gives the new address at once, without another step, also for content that
        // came from a file.
        EXPECT_EQ(memberText(*lib_, player, "_root._url"), "http://127.0.0.1/other.swf") << o.what;
        // Closed and not deleted, to leave the player ready for the next row and at last without
        // content for the image queries.
        EXPECT_EQ(vzCore_close(player), 0);
    }

    // An image's size: by its full name, or under the base URL (the folder of an http URL)
    // set by either family; a base that is no http URL is none.
    host.files["http://127.0.0.1/img/pic.png"] = host.files["/sd/img/pic.png"];
    int32_t w = -1, h = -1;
    // Answers 1 for an image found and sized. No content is open here, so the query needs the
    // player and the host's tables but no movie.
    EXPECT_EQ(vzCore_getImageSize(player, "/sd/img/pic.png", &w, &h), 1);
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 17);
    EXPECT_EQ(vzCore_getImageSize(player, "pic.png", &w, &h), 0);
    // The width held 33 from the call before; a failed query clears it and does not leave the old
    // number.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(hn_player_set_base_url(player, "http://127.0.0.1/img/page.html"), 0);
    // The base is a page's address, and its last part is dropped: the image is looked for in the
    // page's folder.
    EXPECT_EQ(vzCore_getImageSize(player, "pic.png", &w, &h), 1);
    EXPECT_EQ(w, 33);
    _vzString base{};
    vzCore_initUTF8String(player, &base, "http://127.0.0.1/");
    // This base is a folder already. The relative name therefore has to bring the img part along,
    // and the bare file name fails.
    EXPECT_EQ(vzCore_setBaseURL(player, &base), 0);
    EXPECT_EQ(vzCore_getImageSize(player, "img/pic.png", &w, &h), 1);
    EXPECT_EQ(h, 17);
    EXPECT_EQ(vzCore_getImageSize(player, "pic.png", &w, &h), 0);
    vzCore_initUTF8String(player, &base, "/sd/img/");
    EXPECT_EQ(vzCore_setBaseURL(player, &base), 0);
    // Fails although the joined path names a file the host has, and although an address had been
    // set before: the new base is turned down and the old one is not kept either.
    EXPECT_EQ(vzCore_getImageSize(player, "pic.png", &w, &h), 0);
    EXPECT_TRUE(host.openFiles.empty());
    // The content was closed in the loop, so the player is deleted directly.
    vzCore_delete(player);
    EXPECT_TRUE(host.blocks.empty());
}

// ---- a movie whose script answers input, host messages and loads

// A statement setting _root.NAME to what `value` pushes.
std::string setRoot(const std::string& name, const std::string& value)
{
    // The order of the pushes is what setmember expects: the object, the member's name, then the
    // value on top. The value argument must therefore be code that leaves exactly one thing on the
    // stack.
    return "push \"_root\"\ngetvariable\npush \"" + name + "\"\n" + value + "setmember\n";
}
// The listener object k's handler `event` (with its parameters) running `body`.
std::string handler(const std::string& event, const std::string& params, const std::string& body)
{
    // Stores an anonymous function as a member of k. The body must leave the stack as it found it,
    // since the text goes straight on to the end of the function. k has to exist before this code
    // runs.
    return "push \"k\"\ngetvariable\npush \"" + event + "\"\nfunction - " + params + "\n" + body
        + "end\nsetmember\n";
}
// A broadcaster of the host message `name` under "ExtendedEvents" with the listener object
// `listener` whose onEvent(a) runs `body`.
std::string hostMessage(
    const std::string& name, const std::string& listener, const std::string& body)
{
    // Builds these steps in script: make the object under ExtendedEvents, let AsBroadcaster equip
    // it for listeners, make the listener, give it onEvent, and register it. The order matters, as
    // addListener exists only once initialize has run. For a call the arguments are pushed first,
    // then their count, the object and the method's name.
    const std::string events = "push \"ExtendedEvents\"\ngetvariable\n";
    const std::string mine = "push \"" + listener + "\"\ngetvariable\n";
    return events + "push \"" + name + "\", 0, \"Object\"\nnewobject\nsetmember\n" + events
        + "push \"" + name
        + "\"\ngetmember\npush 1, \"AsBroadcaster\"\ngetvariable\npush \"initialize\"\n"
          "callmethod\npop\n"
        + "push \"" + listener + "\", 0, \"Object\"\nnewobject\nsetvariable\n" + mine
        + "push \"onEvent\"\nfunction - a\n" + body + "end\nsetmember\n" + mine
        + "push 1, \"ExtendedEvents\"\ngetvariable\npush \"" + name
        + "\"\ngetmember\npush \"addListener\"\ncallmethod\npop\n";
}

// One frame of 240 x 160 pixels (one pixel a canvas pixel) whose key and mouse listener k keeps
// in _root: `down` and `up` the script key code of the last key event, `press` the x and
// `release` the y of the pointer at the last press and release, `moves` the number of moves,
// `wheel` the last wheel delta; the host message "ping" stores its argument as `event`, and
// "fetch" loads the variables at its argument's URL and stores the loaded v as `loaded`.
swfw::Bytes scriptedMovie()
{
    // The script is put together from text and assembled into one action tag of the only frame.
    // Each handler copies what it sees into a variable of the root, because the host can read root
    // variables as text. The objects ExtendedEvents and k and the counter come first, since the
    // handlers and registrations refer to them.
    const std::string getCode = "push 0, \"Key\"\ngetvariable\npush \"getCode\"\ncallmethod\n";
    const std::string root = "push \"_root\"\ngetvariable\n";
    std::string script = "push \"ExtendedEvents\", 0, \"Object\"\nnewobject\nsetvariable\n"
                         "push \"k\", 0, \"Object\"\nnewobject\nsetvariable\n"
                         "push \"moves\", 0\nsetvariable\n";
    // Both key handlers ask the Key object for the code instead of taking an argument, so the test
    // sees the code as any script would.
    script += handler("onKeyDown", "", setRoot("down", getCode));
    script += handler("onKeyUp", "", setRoot("up", getCode));
    script += handler("onMouseDown", "", setRoot("press", root + "push \"_xmouse\"\ngetmember\n"));
    script += handler("onMouseUp", "", setRoot("release", root + "push \"_ymouse\"\ngetmember\n"));
    script += handler(
        "onMouseMove", "", setRoot("moves", root + "push \"moves\"\ngetmember\nincrement\n"));
    // The only mouse handler here with a parameter: the wheel delta is passed to it as d.
    script += handler("onMouseWheel", "d", setRoot("wheel", "push \"d\"\ngetvariable\n"));
    // The one listener k is registered with both sources, so its key and mouse handlers live side
    // by side under different names.
    for (const char* source : {"Key", "Mouse"})
        script += std::string("push \"k\"\ngetvariable\npush 1, \"") + source
            + "\"\ngetvariable\npush \"addListener\"\ncallmethod\npop\n";
    script += hostMessage("ping", "e", setRoot("event", "push \"a\"\ngetvariable\n"));
    // On the message it makes a LoadVars object, gives it an onLoad that copies the loaded v, and
    // starts the load of the address received. The handler is set before load is called, so that
    // an early answer would find it.
    script += hostMessage("fetch", "f",
        "push \"lv\", 0, \"LoadVars\"\nnewobject\nsetvariable\n"
        "push \"lv\"\ngetvariable\npush \"onLoad\"\nfunction - ok\n"
            + setRoot("loaded", "push \"this\"\ngetvariable\npush \"v\"\ngetmember\n")
            + "end\nsetmember\n"
              "push \"a\"\ngetvariable\npush 1, \"lv\"\ngetvariable\npush "
              "\"load\"\ncallmethod\npop\n");
    swfw::Movie m;
    m.version = kVersion;
    m.frameCount = 1;
    // 20 frames a second makes a frame exactly 50 ms, the step by which the tests move the clock.
    m.frameRate = 20 << 8;
    // An exact multiple of 20, without the fraction the other movie has: pointer coordinates can
    // be compared as whole numbers.
    m.width = kCanvasWidth * 20;
    m.height = kCanvasHeight * 20;
    m.add(swfw::tag(9, {0xFF, 0xFF, 0xFF}));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    return m.file();
}

// For the tests that need a script listening. SetUp leaves a player whose script has already run,
// and TearDown checks the host's memory, so these tests have to release their own values and
// objects before they end. They read what the script saw with variable().
class VzjniScripted : public VzjniAcceptance {
protected:
    // Runs the base class first, since the library it loads is needed for the lookups that follow.
    void SetUp() override
    {
        VzjniAcceptance::SetUp();
        ZJX_INSTALLED_SYM(*lib_, vzCore_new);
        ZJX_INSTALLED_SYM(*lib_, vzCore_openBuffer);
        ZJX_INSTALLED_SYM(*lib_, vzCore_process);
        ASSERT_TRUE(vzCore_new && vzCore_openBuffer && vzCore_process);
        player_ = vzCore_new(4u << 20, &host_, &host_.hal);
        ASSERT_NE(player_, nullptr);
        host_.player = player_;
        // Kept as a member: the opening below asks for no copy, so these bytes must live as long
        // as the content does.
        file_ = scriptedMovie();
        ASSERT_EQ(vzCore_openBuffer(player_, file_.data(), uint32_t(file_.size()), 0, nullptr), 0);
        // This first step plays the frame and with it the script that registers the listeners.
        // Input given before it would find nobody listening.
        ASSERT_EQ(vzCore_process(player_), 0);
    }
    // The pointer is still null when SetUp ended before making the player, and then there is
    // nothing to close.
    void TearDown() override
    {
        if (player_ != nullptr)
            closeAndDelete(host_, player_);
    }
    // A root variable as text ("" when there is none).
    std::string variable(const char* name)
    {
        ZJX_INSTALLED_SYM(*lib_, hn_player_get_variable);
        char* text = hn_player_get_variable(player_, name);
        if (text == nullptr)
            return "";
        // Copies the text before giving the block back. A variable that is missing and one that is
        // empty both come out as the empty text, so tests that care use a value that cannot be
        // empty.
        std::string out = text;
        host_.memory.free(&host_, text);
        return out;
    }
    // The order of declaration matters little here because TearDown takes the player down
    // explicitly while host and file bytes are both alive.
    Host host_;
    HNPlayer* player_ = nullptr;
    swfw::Bytes file_;
};

// Keys: the runtime codes reach the listener as the script's key codes; the release of every
// held key, the last key pressed.
TEST_F(VzjniScripted, KeyEntriesReachTheKeyListener)
{
    ZJX_INSTALLED_SYM(*lib_, hn_player_key_down);
    ZJX_INSTALLED_SYM(*lib_, hn_player_key_up);
    ZJX_INSTALLED_SYM(*lib_, vzCore_keyDown);
    ZJX_INSTALLED_SYM(*lib_, vzCore_keyUp);
    ZJX_INSTALLED_SYM(*lib_, hn_player_all_keys_up);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetLastPressedKey);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_variable);
    ASSERT_TRUE(hn_player_key_down && hn_player_key_up && vzCore_keyDown && vzCore_keyUp
        && hn_player_all_keys_up && HNS_GetLastPressedKey && hn_player_set_variable);
    EXPECT_EQ(HNS_GetLastPressedKey(player_), 255);
    // The answer: 1 for a navigation key that moved no focus (there are no buttons), else 0.
    struct Key {
        // code is the runtime's number for the key, script what the Key object gives as text, and
        // unused the answer of the press.
        int32_t code;
        const char* script;
        int32_t unused;
    };
    // Samples from each group: keys with a code below 32, letters and digits by their characters,
    // function and modifier keys above 191. The small letter gives the capital's code, 65, as the
    // script knows one code per key.
    const Key keys[] = {{1, "37", 1}, {4, "35", 0}, {6, "46", 0}, {13, "13", 0}, {15, "40", 1},
        {18, "9", 0}, {19, "27", 0}, {'a', "65", 0}, {'Z', "90", 0}, {'5', "53", 0},
        {192, "112", 0}, {203, "123", 0}, {210, "17", 0}};
    // Switches family from key to key, pressing through one and releasing through the other. Both
    // directions of each family get exercised, and a key pressed through one family has to be
    // known to the other.
    bool hnFamily = true;
    for (const Key& k : keys) {
        auto down = hnFamily ? hn_player_key_down : vzCore_keyDown;
        auto up = hnFamily ? vzCore_keyUp : hn_player_key_up;
        hnFamily = !hnFamily;
        EXPECT_EQ(down(player_, k.code), k.unused) << k.code;
        EXPECT_EQ(variable("down"), k.script) << k.code;
        // The last key pressed is given in the runtime's code and not the script's: for code 1 the
        // script sees 37 while this answers 1.
        EXPECT_EQ(HNS_GetLastPressedKey(player_), k.code);
        EXPECT_EQ(up(player_, k.code), 0) << k.code;
        EXPECT_EQ(variable("up"), k.script) << k.code;
    }
    // Right shift held alone: all keys up releases it (as the shift key).
    EXPECT_EQ(vzCore_keyDown(player_, 209), 0);
    EXPECT_EQ(variable("down"), "16");
    // Overwrites the result of the last release, so that the 16 read below can only come from the
    // call being tested.
    EXPECT_EQ(hn_player_set_variable(player_, "up", "none"), 0);
    EXPECT_EQ(hn_player_all_keys_up(player_, 1), 0);
    EXPECT_EQ(variable("up"), "16");
    // The code 255 stands for no key, the value HNS_GetLastPressedKey answered before any press.
    EXPECT_EQ(hn_player_key_up(player_, 255), 0); // no key: nothing
}

// The pointer: presses and releases at a place, moves counted (none to the same place), wheel
// deltas; pointer 5 is refused; paused, a release is refused with -5.
TEST_F(VzjniScripted, PointerEntriesReachTheMouseListener)
{
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_press_multi);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_release_multi);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_move_multi);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_wheel_multi);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_leave_multi);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_press);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_release);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_move);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_wheel);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_leave);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mousePressMulti);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mousePress);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseReleaseMulti);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseRelease);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseMoveMulti);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseMove);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseWheelMulti);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseWheel);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseLeaveMulti);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseLeave);
    ZJX_INSTALLED_SYM(*lib_, vzCore_pause);
    ZJX_INSTALLED_SYM(*lib_, vzCore_resume);
    ASSERT_TRUE(hn_player_mouse_press_multi && hn_player_mouse_release_multi
        && hn_player_mouse_move_multi && hn_player_mouse_wheel_multi && hn_player_mouse_leave_multi
        && hn_player_mouse_press && hn_player_mouse_release && hn_player_mouse_move
        && hn_player_mouse_wheel && hn_player_mouse_leave && vzCore_mousePressMulti
        && vzCore_mousePress && vzCore_mouseReleaseMulti && vzCore_mouseRelease
        && vzCore_mouseMoveMulti && vzCore_mouseMove && vzCore_mouseWheelMulti && vzCore_mouseWheel
        && vzCore_mouseLeaveMulti && vzCore_mouseLeave && vzCore_pause && vzCore_resume);

    // Press and release as a pair from each family, with and without a pointer id; the _multi
    // forms use pointer 0, which reaches the same listener as the plain ones.
    struct Click {
        const char* what;
        std::function<int32_t(int32_t, int32_t)> press, release;
    };
    const Click clicks[] = {
        {"hn_player_mouse_press/release",
            [&](int x, int y) { return hn_player_mouse_press(player_, x, y); },
            [&](int x, int y) { return hn_player_mouse_release(player_, x, y); }},
        {"vzCore_mousePress/Release",
            [&](int x, int y) { return vzCore_mousePress(player_, x, y); },
            [&](int x, int y) { return vzCore_mouseRelease(player_, x, y); }},
        {"hn_player_mouse_press/release_multi",
            [&](int x, int y) { return hn_player_mouse_press_multi(player_, x, y, 0); },
            [&](int x, int y) { return hn_player_mouse_release_multi(player_, x, y, 0); }},
        {"vzCore_mousePress/ReleaseMulti",
            [&](int x, int y) { return vzCore_mousePressMulti(player_, x, y, 0); },
            [&](int x, int y) { return vzCore_mouseReleaseMulti(player_, x, y, 0); }},
    };
    // Moves on by 20 each round. A listener that was not called would leave the position of the
    // round before, and that no longer fits.
    int x = 100;
    for (const Click& c : clicks) {
        EXPECT_EQ(c.press(x, 50), 0) << c.what;
        EXPECT_EQ(variable("press"), std::to_string(x)) << c.what;
        // The release is at another place than the press, x + 3 and 70 + x / 10. In the first
        // round that is y = 80, in the second 82, so the number read tells which round it belongs
        // to.
        EXPECT_EQ(c.release(x + 3, 70 + x / 10), 0) << c.what;
        EXPECT_EQ(variable("release"), std::to_string(70 + x / 10)) << c.what;
        x += 20;
    }

    struct Move {
        const char* what;
        std::function<int32_t(int32_t, int32_t)> move;
    };
    const Move moves[] = {
        {"hn_player_mouse_move",
            [&](int mx, int my) { return hn_player_mouse_move(player_, mx, my); }},
        {"vzCore_mouseMove", [&](int mx, int my) { return vzCore_mouseMove(player_, mx, my); }},
        {"hn_player_mouse_move_multi",
            [&](int mx, int my) { return hn_player_mouse_move_multi(player_, mx, my, 0); }},
        {"vzCore_mouseMoveMulti",
            [&](int mx, int my) { return vzCore_mouseMoveMulti(player_, mx, my, 0); }},
    };
    int y = 10;
    for (const Move& m : moves) {
        // Counted relative to the value before, since the presses and releases above may have
        // moved the pointer as well.
        const int before = std::stoi(variable("moves"));
        EXPECT_EQ(m.move(7, y), 0) << m.what;
        EXPECT_EQ(std::stoi(variable("moves")), before + 1) << m.what;
        EXPECT_EQ(m.move(7, y), 0) << m.what; // the same place: no event
        // The second call answers 0 and yet the count stays: a move to the place the pointer is at
        // is accepted without an event.
        EXPECT_EQ(std::stoi(variable("moves")), before + 1) << m.what;
        y += 10;
    }

    struct Wheel {
        const char* what;
        std::function<int32_t(int32_t)> wheel;
    };
    const Wheel wheels[] = {
        {"hn_player_mouse_wheel", [&](int d) { return hn_player_mouse_wheel(player_, 7, y, d); }},
        {"vzCore_mouseWheel", [&](int d) { return vzCore_mouseWheel(player_, 7, y, d); }},
        {"hn_player_mouse_wheel_multi",
            [&](int d) { return hn_player_mouse_wheel_multi(player_, 7, y, d, 0); }},
        {"vzCore_mouseWheelMulti",
            [&](int d) { return vzCore_mouseWheelMulti(player_, 7, y, d, 0); }},
    };
    // The delta changes as -delta - 1: 3, -4, 3, -4. Neighbouring rounds differ, so an old value
    // cannot pass, and both directions are tried.
    int delta = 3;
    for (const Wheel& w : wheels) {
        EXPECT_EQ(w.wheel(delta), 0) << w.what;
        EXPECT_EQ(variable("wheel"), std::to_string(delta)) << w.what;
        delta = -delta - 1;
    }

    // Leaving, and the other pointers: taken; pointer 5 is none.
    EXPECT_EQ(hn_player_mouse_leave(player_), 0);
    // Both families answer 0 for a pointer leaving, though no button or clip is there to be told.
    EXPECT_EQ(vzCore_mouseLeave(player_), 0);
    EXPECT_EQ(hn_player_mouse_leave_multi(player_, 4), 0);
    EXPECT_EQ(vzCore_mouseLeaveMulti(player_, 1), 0);
    // Ids 1 to 4 get a whole gesture each. Only the answers are checked; in this input mode the
    // test asks for no script event from them.
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(vzCore_mousePressMulti(player_, 20 * id, 20, id), 0) << id;
        EXPECT_EQ(hn_player_mouse_move_multi(player_, 20 * id + 1, 21, id), 0) << id;
        EXPECT_EQ(vzCore_mouseReleaseMulti(player_, 20 * id + 1, 21, id), 0) << id;
    }
    // The id 5 is one past the last pointer. Each entry that takes an id has to refuse it with -1;
    // the press of the vzCore_ family is covered by an earlier test.
    const std::function<int32_t()> fifth[] = {
        [&] { return hn_player_mouse_press_multi(player_, 1, 1, 5); },
        [&] { return hn_player_mouse_release_multi(player_, 1, 1, 5); },
        [&] { return hn_player_mouse_move_multi(player_, 2, 2, 5); },
        [&] { return hn_player_mouse_wheel_multi(player_, 1, 1, 1, 5); },
        [&] { return hn_player_mouse_leave_multi(player_, 5); },
        [&] { return vzCore_mouseReleaseMulti(player_, 1, 1, 5); },
        [&] { return vzCore_mouseMoveMulti(player_, 2, 2, 5); },
        [&] { return vzCore_mouseWheelMulti(player_, 1, 1, 1, 5); },
        [&] { return vzCore_mouseLeaveMulti(player_, 5); },
    };
    for (const auto& call : fifth)
        EXPECT_EQ(call(), -1);

    // Paused: not playing, so -5; the release still lets the pointer go.
    EXPECT_EQ(vzCore_pause(player_), 0);
    // The player exists and has content, so neither -2, -3 nor -4 fits; being paused has a code of
    // its own.
    EXPECT_EQ(hn_player_mouse_press(player_, 5, 5), -5);
    EXPECT_EQ(vzCore_mouseRelease(player_, 5, 5), -5);
    EXPECT_EQ(vzCore_resume(player_), 0);
}

// Host messages by the three families reach the listener of their name (an unknown name is
// refused with 3); root variables cross as UTF-8 and UTF-16; FlashVars pairs are decoded into
// the root's variables.
TEST_F(VzjniScripted, MessagesAndVariablesReachTheRootClip)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_sendEvent);
    ZJX_INSTALLED_SYM(*lib_, hn_player_send_event);
    ZJX_INSTALLED_SYM(*lib_, hn_player_send_event_w);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_variable);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_variable_w);
    ZJX_INSTALLED_SYM(*lib_, hn_player_get_variable_w);
    ZJX_INSTALLED_SYM(*lib_, hn_player_set_flashvars);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setFlashVars);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF16String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setVariable);
    ASSERT_TRUE(vzCore_sendEvent && hn_player_send_event && hn_player_send_event_w
        && hn_player_set_variable && hn_player_set_variable_w && hn_player_get_variable_w
        && hn_player_set_flashvars && vzCore_setFlashVars && vzCore_initUTF8String
        && vzCore_initUTF16String && vzCore_setVariable);

    // The first text names the message and the rest are its arguments, so the count of 2 includes
    // the name.
    const char* const ping[] = {"ping", "first"};
    EXPECT_EQ(vzCore_sendEvent(player_, 2, ping), 0);
    EXPECT_EQ(variable("event"), "first");
    const char* const pingUtf8[] = {"ping", "Zo\xC3\xAB"};
    EXPECT_EQ(hn_player_send_event(player_, 2, pingUtf8), 0);
    EXPECT_EQ(variable("event"), "Zo\xC3\xAB");
    // Text as UTF-16 units. The script's side stays UTF-8 for version 7 content, as the reading
    // below shows.
    const char16_t* const pingWide[] = {u"ping", u"\u00FCber"};
    EXPECT_EQ(hn_player_send_event_w(player_, 2, pingWide), 0);
    // The literal is in two parts because a hexadecimal escape takes all hex digits that follow: b
    // and e of the next letters would otherwise become part of the number.
    EXPECT_EQ(variable("event"),
        "\xC3\xBC"
        "ber");
    const char* const nobody[] = {"nobody", "x"};
    // 3 is a positive answer and no error in the sense of the negative codes: the player is in
    // order, but nobody listens under that name.
    EXPECT_EQ(vzCore_sendEvent(player_, 2, nobody), 3);
    EXPECT_EQ(hn_player_send_event(player_, 2, nobody), 3);

    // Variables: a UTF-8 value read as UTF-16, a UTF-16 value read as UTF-8.
    EXPECT_EQ(hn_player_set_variable(player_, "name", "Zo\xC3\xAB"), 0);
    char16_t* wide = hn_player_get_variable_w(player_, "name");
    ASSERT_NE(wide, nullptr);
    // Two bytes of UTF-8 arrive as the one unit 00EB, so the text was decoded and not widened byte
    // by byte.
    EXPECT_EQ(std::u16string(wide), u"Zo\u00EB");
    host_.memory.free(&host_, wide);
    EXPECT_EQ(hn_player_set_variable_w(player_, "w", u"\u00FC1"), 0);
    // Split for the same reason as above: the digit 1 is a hex digit too.
    EXPECT_EQ(variable("w"),
        "\xC3\xBC"
        "1");
    // The wide reader answers null for a variable that does not exist, which the helper variable()
    // turns into an empty text.
    EXPECT_EQ(hn_player_get_variable_w(player_, "nothing"), nullptr);
    // A path of three names: the last a member of the clip the first two reach; one name is a
    // member of the root clip.
    ZJX_INSTALLED_SYM(*lib_, vzCore_getRootMovieClip);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_createEmptyMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ASSERT_TRUE(vzCore_getRootMovieClip && HNSMovieClip_createEmptyMovieClip && vzObject_unref);
    _vzObject* root = vzCore_getRootMovieClip(player_);
    // Nested clips with names, so that paths have something to walk through. The references are
    // the test's and are given back after the loop.
    _vzObject* outer = HNSMovieClip_createEmptyMovieClip(root, "outer", 3);
    ASSERT_NE(outer, nullptr);
    _vzObject* inner = HNSMovieClip_createEmptyMovieClip(outer, "inner", 4);
    ASSERT_NE(inner, nullptr);
    _vzString path{}, value{};
    // Slash, colon and dot are tried as separators, with and without a leading slash. The last row
    // writes the same member as the first with another text, which shows that both paths lead to
    // one place.
    for (auto [where, text, member] :
        {std::tuple{"outer/inner:leaf", u"deep", "_root.outer.inner.leaf"},
            {"outer.top", u"mid", "_root.outer.top"}, {"plain", u"flat", "_root.plain"},
            {"/outer:inner.leaf", u"again", "_root.outer.inner.leaf"}}) {
        vzCore_initUTF8String(player_, &path, where);
        vzCore_initUTF16String(player_, &value, text);
        EXPECT_EQ(vzCore_setVariable(player_, &path, &value), 0) << where;
        // The texts are plain ASCII, so narrowing unit by unit gives the right bytes for the
        // comparison.
        std::u16string wide(text);
        EXPECT_EQ(memberText(*lib_, player_, member), std::string(wide.begin(), wide.end()))
            << where;
    }
    for (_vzObject* o : {inner, outer, root})
        vzObject_unref(o);

    // FlashVars: pairs joined by '&', URL-encoded.
    _vzString vars{};
    // Three pairs with the escapes that matter: %20 becomes a space, and %C3%A9 the two bytes of
    // one letter.
    vzCore_initUTF8String(player_, &vars, "a=1&b=x%20y&c=%C3%A9");
    EXPECT_EQ(vzCore_setFlashVars(player_, &vars), 0);
    EXPECT_EQ(variable("a"), "1");
    EXPECT_EQ(variable("b"), "x y");
    EXPECT_EQ(variable("c"), "\xC3\xA9");
    EXPECT_EQ(hn_player_set_flashvars(player_, "d=4+5"), 0);
    // The other escape for a space: a plus sign in the encoded text.
    EXPECT_EQ(variable("d"), "4 5");
}

// A load the script asks for goes to the host's download entry; the host's answer comes back
// through the stream entries of either family and the script sees the loaded variables.
TEST_F(VzjniScripted, ADownloadTheScriptAsksForFinishesWithTheHostsBytes)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_sendEvent);
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setURLStreamContentLength);
    ZJX_INSTALLED_SYM(*lib_, vzCore_notifyURLStreamReceive);
    ZJX_INSTALLED_SYM(*lib_, vzCore_finishURLStream);
    ZJX_INSTALLED_SYM(*lib_, hn_player_net_HTTP_download_set_max_length);
    ZJX_INSTALLED_SYM(*lib_, hn_player_net_received_data);
    ZJX_INSTALLED_SYM(*lib_, hn_player_net_finish);
    ZJX_INSTALLED_SYM(*lib_, hn_player_net_connected);
    ASSERT_TRUE(vzCore_sendEvent && vzCore_process && vzCore_setURLStreamContentLength
        && vzCore_notifyURLStreamReceive && vzCore_finishURLStream
        && hn_player_net_HTTP_download_set_max_length && hn_player_net_received_data
        && hn_player_net_finish && hn_player_net_connected);
    // The three calls a host makes during a download, wrapped so that both families run through
    // the same course.
    struct Family {
        const char* what;
        std::function<int32_t(void*, uint32_t)> length;
        std::function<int32_t(void*, const std::string&)> receive;
        std::function<int32_t(void*)> finish;
    };
    const Family families[] = {
        {"vzCore_",
            [&](void* h, uint32_t n) { return vzCore_setURLStreamContentLength(player_, h, n); },
            [&](void* h, const std::string& s) {
                // Filled by the call but not compared; only the answer is passed on to the check
                // below.
                int32_t consumed = -1;
                const int32_t rc = vzCore_notifyURLStreamReceive(player_, h,
                    reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()), &consumed);
                return rc;
            },
            [&](void* h) { return vzCore_finishURLStream(player_, h); }},
        {"hn_player_net_",
            [&](void* h, uint32_t n) {
                return hn_player_net_HTTP_download_set_max_length(player_, h, n);
            },
            [&](void* h, const std::string& s) {
                return hn_player_net_received_data(
                    player_, h, reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
            },
            [&](void* h) { return hn_player_net_finish(player_, h); }},
    };
    // Goes into the address and into the answer, so the second family cannot pass with the result
    // of the first.
    int n = 40;
    for (const Family& f : families) {
        host_.downloads.clear();
        const std::string url = "http://127.0.0.1/vars" + std::to_string(n) + ".txt";
        // The texts are referred to and not copied, so url has to outlive the sendEvent call,
        // which it does within the round.
        const char* const fetch[] = {"fetch", url.c_str()};
        EXPECT_EQ(vzCore_sendEvent(player_, 2, fetch), 0) << f.what;
        // Allows up to three frames for the request to reach the host: the script's load need not
        // start within the message itself. The loop ends as soon as the host has been asked.
        for (int i = 0; i < 3 && host_.downloads.empty(); ++i) {
            host_.ticks += 50;
            ASSERT_EQ(vzCore_process(player_), 0);
        }
        ASSERT_EQ(host_.downloads.size(), 1u) << f.what;
        // The address arrives unchanged, as the script passed it on from the message.
        EXPECT_EQ(host_.downloads[0], url) << f.what;
        // What the host's download entry returned. Here the test takes over the host's part and
        // reports under this handle.
        void* handle = &host_.downloads;
        const std::string body = "v=" + std::to_string(n);
        EXPECT_EQ(f.length(handle, uint32_t(body.size())), 0) << f.what;
        // Any number from 0 up is success; how a family counts the bytes it took is left open.
        EXPECT_GE(f.receive(handle, body), 0) << f.what;
        EXPECT_EQ(f.finish(handle), 0) << f.what;
        host_.ticks += 50;
        // One more step after the finish before the result is read, which gives the script's
        // onLoad the time to run.
        ASSERT_EQ(vzCore_process(player_), 0);
        EXPECT_EQ(variable("loaded"), std::to_string(n)) << f.what;
        // The handle is the same address as before, so the refusal shows that the player forgot
        // the download and does not judge by the pointer alone.
        EXPECT_EQ(f.finish(handle), -2) << f.what; // finished: no download has it any more
        n += 2;
    }
    EXPECT_EQ(hn_player_net_connected(player_, &host_), -2);
}

// Host text input without a field under input: the reports are taken and change nothing.
TEST_F(VzjniScripted, TextInputReportsWithoutAFieldAreTaken)
{
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_value_changed);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_value_changed_w);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_selection_changed);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_end_input);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_end_input_w);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_set_cursor_type);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setInputTextCursorType);
    ZJX_INSTALLED_SYM(*lib_, vzCore_applyInputTextValue);
    ZJX_INSTALLED_SYM(*lib_, vzCore_replaceInputTextValue);
    ZJX_INSTALLED_SYM(*lib_, vzCore_applyInputTextSelection);
    ZJX_INSTALLED_SYM(*lib_, vzCore_endInputText);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ASSERT_TRUE(hn_player_text_value_changed && hn_player_text_value_changed_w
        && hn_player_text_selection_changed && hn_player_text_end_input
        && hn_player_text_end_input_w && hn_player_text_set_cursor_type
        && vzCore_setInputTextCursorType && vzCore_applyInputTextValue
        && vzCore_replaceInputTextValue && vzCore_applyInputTextSelection && vzCore_endInputText
        && vzCore_initUTF8String);
    _vzString text{};
    // The descriptor refers to the literal, and the reports take it by address; nothing has to be
    // freed at the end.
    vzCore_initUTF8String(player_, &text, "typed");
    // One call for each form a report can take, null texts included. They are plain closures over
    // the fixture's player, so the loop can treat them alike.
    const std::function<int32_t()> reports[] = {
        [&] { return hn_player_text_value_changed(player_, "typed"); },
        [&] { return hn_player_text_value_changed(player_, nullptr); },
        [&] { return hn_player_text_value_changed_w(player_, u"typed"); },
        [&] { return hn_player_text_selection_changed(player_, 1, 3); },
        [&] { return vzCore_applyInputTextValue(player_, &text); },
        [&] { return vzCore_replaceInputTextValue(player_, 0, 2, &text); },
        [&] { return vzCore_replaceInputTextValue(player_, 0, 2, nullptr); },
        [&] { return vzCore_applyInputTextSelection(player_, 2, 4); },
        [&] { return hn_player_text_set_cursor_type(player_, 1); },
        [&] { return vzCore_setInputTextCursorType(player_, 0); },
        [&] { return hn_player_text_end_input(player_, "done"); },
        [&] { return hn_player_text_end_input_w(player_, u"done"); },
        [&] { return vzCore_endInputText(player_); },
    };
    for (size_t i = 0; i < std::size(reports); ++i)
        EXPECT_EQ(reports[i](), 0) << "report " << i;
    // The text typed did not turn into key events either: the variable has not been set since the
    // script started.
    EXPECT_EQ(variable("down"), ""); // no key reached the script
}

// ---- script values of every kind through both layers

// Each value kind made by the vz constructors and setters answers its type code and the
// readers' conversions; the HNS cells do the same with the full conversions of the machine.
TEST_F(VzjniAcceptance, EveryValueKindAnswersItsTypeAndConversionsInBothLayers)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueUndefined);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueNull);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueBoolean);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueInteger);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueDouble);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueValue);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueArray);
    ZJX_INSTALLED_SYM(*lib_, vzValue_deleteArray);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getType);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getBoolean);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getInteger);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getDouble);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getString);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getObject);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setUndefined);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setNull);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setBoolean);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setInteger);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setDouble);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setString);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setObject);
    ZJX_INSTALLED_SYM(*lib_, vzValue_setValue);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_new);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newNull);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newBoolean);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newNumber);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newString);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newObject);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newArray);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_deleteArray);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getType);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getBoolean);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getNumber);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getFixed);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getString);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getObject);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setUndefined);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setNull);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setBoolean);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setNumber);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setString);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setObject);
    ASSERT_TRUE(vzCore_process && vzCore_newValueUndefined && vzCore_newValueNull
        && vzCore_newValueBoolean && vzCore_newValueInteger && vzCore_newValueDouble
        && vzCore_newValueString && vzCore_newValueObject && vzCore_newValueValue
        && vzCore_newValueArray && vzValue_deleteArray && vzValue_delete && vzValue_getType
        && vzValue_getBoolean && vzValue_getInteger && vzValue_getDouble && vzValue_getString
        && vzValue_getObject && vzValue_setUndefined && vzValue_setNull && vzValue_setBoolean
        && vzValue_setInteger && vzValue_setDouble && vzValue_setString && vzValue_setObject
        && vzValue_setValue && vzCore_newObject && vzObject_unref && HNSValue_new
        && HNSValue_newNull && HNSValue_newBoolean && HNSValue_newInt32 && HNSValue_newNumber
        && HNSValue_newString && HNSValue_newObject && HNSValue_newArray && HNSValue_delete
        && HNSValue_deleteArray && HNSValue_getType && HNSValue_getBoolean && HNSValue_getInt32
        && HNSValue_getNumber && HNSValue_getFixed && HNSValue_getString && HNSValue_getObject
        && HNSValue_setUndefined && HNSValue_setNull && HNSValue_setBoolean && HNSValue_setInt32
        && HNSValue_setNumber && HNSValue_setString && HNSValue_setObject);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    _vzObject* object = vzCore_newObject(player, nullptr, 0, nullptr);
    ASSERT_NE(object, nullptr);

    // What a value reads as: its vz type, boolean, integer, double and string (null: none),
    // and whether it holds the object.
    struct Reading {
        // One row of expected answers, a field for each reader of the vz layer.
        int32_t type, boolean, integer;
        double number;
        const char* text;
        bool isObject;
    };
    // Collects all readers' answers into one tuple, so a value is judged as a whole. The text is
    // turned into a string because comparing pointers would not compare characters; "(none)"
    // stands for the null answer and differs from an empty text.
    auto read = [&](const vzValue& v) {
        const char* t = vzValue_getString(&v);
        return std::tuple{vzValue_getType(&v), vzValue_getBoolean(&v), vzValue_getInteger(&v),
            vzValue_getDouble(&v), std::string(t != nullptr ? t : "(none)"),
            vzValue_getObject(&v) == object};
    };
    // Brings the expected row into the same shape, so the two can be compared with one equality.
    auto expected = [](const Reading& r) {
        return std::tuple{r.type, r.boolean, r.integer, r.number,
            std::string(r.text != nullptr ? r.text : "(none)"), r.isObject};
    };
    // The source for the copying constructor and, further down, for the copying setter; it is
    // released last.
    const vzValue text = vzCore_newValueString(player, "txt");
    struct Made {
        const char* what;
        vzValue value;
        Reading reads;
    };
    // The vz readers convert only between numbers: the boolean true reads as integer 0 and the
    // number as boolean 0. Any nonzero argument makes a true boolean, as 5 shows. -2^30 is the
    // smallest 31-bit integer and stays inline. 0.75 reads as 1 and 0.25 as 0, by the upward
    // rounding. Without a player or a text the value is undefined.
    Made made[] = {
        {"undefined", vzCore_newValueUndefined(), {0, 0, 0, 0, nullptr, false}},
        {"null", vzCore_newValueNull(), {1, 0, 0, 0, nullptr, false}},
        {"true", vzCore_newValueBoolean(player, 5), {4, 1, 0, 0, nullptr, false}},
        {"false", vzCore_newValueBoolean(player, 0), {4, 0, 0, 0, nullptr, false}},
        {"-2^30", vzCore_newValueInteger(player, -1073741824),
            {7, 0, -1073741824, -1073741824.0, nullptr, false}},
        {"0.75", vzCore_newValueDouble(player, 0.75), {3, 0, 1, 0.75, nullptr, false}},
        {"0.25", vzCore_newValueDouble(player, 0.25), {3, 0, 0, 0.25, nullptr, false}},
        {"string", vzCore_newValueString(player, "abc"), {2, 0, 0, 0, "abc", false}},
        {"object", vzCore_newValueObject(player, object), {5, 0, 0, 0, nullptr, true}},
        {"copy", vzCore_newValueValue(player, &text), {2, 0, 0, 0, "txt", false}},
        {"no core", vzCore_newValueInteger(nullptr, 9), {0, 0, 0, 0, nullptr, false}},
        {"no text", vzCore_newValueString(player, nullptr), {0, 0, 0, 0, nullptr, false}},
    };
    for (Made& m : made) {
        // The released values include ones that are not on the heap, so delete has to accept every
        // kind.
        EXPECT_EQ(read(m.value), expected(m.reads)) << m.what;
        vzValue_delete(&m.value);
    }

    // One word through every setter in turn: each releases what it held.
    vzValue word = vzCore_newValueUndefined();
    struct Set {
        const char* what;
        std::function<void()> set;
        Reading reads;
    };
    // Heap values and inline values alternate, so each setter has to replace the other sort. 1 <<
    // 30 becomes a boxed number and 2.0 an inline integer, as with the constructors. A null
    // object, text or source gives undefined, and the entry is still a proper set, not a call
    // without effect.
    const Set sets[] = {
        {"string", [&] { vzValue_setString(&word, "set", player); }, {2, 0, 0, 0, "set", false}},
        {"integer", [&] { vzValue_setInteger(&word, 1 << 30, player); },
            {3, 0, 1 << 30, 1073741824.0, nullptr, false}},
        {"double", [&] { vzValue_setDouble(&word, -3.5, player); },
            {3, 0, -3, -3.5, nullptr, false}},
        {"boolean", [&] { vzValue_setBoolean(&word, 1, player); }, {4, 1, 0, 0, nullptr, false}},
        {"object", [&] { vzValue_setObject(&word, object, player); }, {5, 0, 0, 0, nullptr, true}},
        {"value", [&] { vzValue_setValue(&word, &text, player); }, {2, 0, 0, 0, "txt", false}},
        {"null", [&] { vzValue_setNull(&word); }, {1, 0, 0, 0, nullptr, false}},
        {"null object", [&] { vzValue_setObject(&word, nullptr, player); },
            {0, 0, 0, 0, nullptr, false}},
        {"integer", [&] { vzValue_setInteger(&word, 12, player); }, {7, 0, 12, 12, nullptr, false}},
        {"null text", [&] { vzValue_setString(&word, nullptr, player); },
            {0, 0, 0, 0, nullptr, false}},
        {"double", [&] { vzValue_setDouble(&word, 2.0, player); }, {7, 0, 2, 2, nullptr, false}},
        {"undefined", [&] { vzValue_setUndefined(&word); }, {0, 0, 0, 0, nullptr, false}},
        {"null source", [&] { vzValue_setValue(&word, nullptr, player); },
            {0, 0, 0, 0, nullptr, false}},
    };
    // The same word goes through all rows; whatever it held before a set has to be let go by that
    // set, which the memory check at the very end would show.
    for (const Set& s : sets) {
        s.set();
        EXPECT_EQ(read(word), expected(s.reads)) << s.what;
    }
    vzValue_delete(&word);

    // A value array: undefined words, released from the last to the first.
    vzValue* array = vzCore_newValueArray(player, 3);
    ASSERT_NE(array, nullptr);
    // Elements are ready for use without being set, and each can be passed to the readers by its
    // address.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vzValue_getType(&array[i]), 0);
    EXPECT_EQ(array[-1], 3u); // the count comes first
    vzValue_setString(&array[0], "held", player);
    vzValue_setObject(&array[2], object, player);
    // Frees the words and what they refer to. The array has to go this way, since the address held
    // is not the start of the block: the count lies in front of it.
    vzValue_deleteArray(array);

    // The HNS cells: integers are numbers (3); booleans, numbers and strings convert fully.
    // A negative fraction's integer is the machine's rounding, left open.
    constexpr int32_t kAnyInt = INT32_MIN;
    // The readers of the HNS layer, again one field each, with the fixed-point form added.
    struct Cell {
        const char* what;
        HNSValue* cell;
        int32_t type, boolean, int32;
        double number;
        int32_t fixed;
        const char* text;
    };
    // Here values do convert: true reads as 1 and "25" as 25. The fixed-point reader is the
    // exception and answers 0 for the boolean and the string. For numbers it multiplies by 65536,
    // so 1.75 gives 0x1C000 and -1.5 gives -0x18000.
    Cell cells[] = {
        {"undefined", HNSValue_new(player), 0, 0, 0, 0, 0, nullptr},
        {"null", HNSValue_newNull(player), 1, 0, 0, 0, 0, nullptr},
        {"true", HNSValue_newBoolean(1, player), 4, 1, 1, 1, 0, nullptr},
        {"-7", HNSValue_newInt32(-7, player), 3, 1, -7, -7, -7 * 65536, nullptr},
        {"0", HNSValue_newInt32(0, player), 3, 0, 0, 0, 0, nullptr},
        {"1.75", HNSValue_newNumber(1.75, player), 3, 1, 1, 1.75, 0x1C000, nullptr},
        {"-1.5", HNSValue_newNumber(-1.5, player), 3, 1, kAnyInt, -1.5, -0x18000, nullptr},
        {"\"25\"", HNSValue_newString("25", player), 2, 1, 25, 25, 0, "25"},
        {"object", HNSValue_newObject(object, player), 5, 1, 0, 0, 0, nullptr},
    };
    for (const Cell& c : cells) {
        ASSERT_NE(c.cell, nullptr) << c.what;
        EXPECT_EQ(HNSValue_getType(c.cell), c.type) << c.what;
        EXPECT_EQ(HNSValue_getBoolean(c.cell, player), c.boolean) << c.what;
        // Numbers of what is no number (NaN in the machine) are left to the machine.
        if (c.type >= 2 && c.type <= 4) {
            if (c.int32 != kAnyInt)
                EXPECT_EQ(HNSValue_getInt32(c.cell, player), c.int32) << c.what;
            // Compared exactly, which is right for these numbers: each has an exact binary form.
            EXPECT_EQ(HNSValue_getNumber(c.cell, player), c.number) << c.what;
        }
        EXPECT_EQ(HNSValue_getFixed(c.cell), c.fixed) << c.what;
        // No text for numbers: this reader, too, answers null for what is not a string, though its
        // layer converts in the other direction.
        EXPECT_STREQ(HNSValue_getString(c.cell), c.text) << c.what;
        EXPECT_EQ(HNSValue_getObject(c.cell, player), c.type == 5 ? object : nullptr) << c.what;
    }
    HNSValue* none = HNSValue_newObject(nullptr, player);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(HNSValue_getType(none), 0); // undefined for no object
    HNSValue_delete(none);
    // One cell through the HNS setters.
    HNSValue* cell = cells[0].cell;
    // Works through the setters on the cell that was made undefined, so no further cell is needed;
    // it is deleted with the others in the loop below.
    HNSValue_setString(cell, "s", player);
    EXPECT_STREQ(HNSValue_getString(cell), "s");
    HNSValue_setInt32(cell, 3, player);
    // Compares the fixed-point reading, which depends on the stored value being a number and not a
    // leftover text.
    EXPECT_EQ(HNSValue_getFixed(cell), 3 << 16);
    HNSValue_setNumber(cell, 0.5, player);
    EXPECT_EQ(HNSValue_getFixed(cell), 0x8000);
    HNSValue_setBoolean(cell, 0);
    EXPECT_EQ(HNSValue_getType(cell), 4);
    EXPECT_EQ(HNSValue_getBoolean(cell, player), 0);
    HNSValue_setObject(cell, object);
    EXPECT_EQ(HNSValue_getObject(cell, player), object);
    HNSValue_setObject(cell, nullptr); // nothing for none
    // Differs from the vz setter, which turns the word undefined when given no object: here the
    // old content stays.
    EXPECT_EQ(HNSValue_getObject(cell, player), object);
    HNSValue_setNull(cell);
    EXPECT_EQ(HNSValue_getType(cell), 1);
    HNSValue_setUndefined(cell);
    EXPECT_EQ(HNSValue_getType(cell), 0);
    for (const Cell& c : cells)
        HNSValue_delete(c.cell);
    // An argument list: a count, then entries of three words whose last two are zero.
    HNSEntry* entries = HNSValue_newArray(2, player);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(reinterpret_cast<const HNValue*>(entries)[-1], 2u); // the count word comes first
    // Entries are three words apart, so indexing has to go through the entry type; the value word
    // is its first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(HNSValue_getType(&entries[i].value), 0);
        EXPECT_EQ(entries[i].spare[0], 0u);
        EXPECT_EQ(entries[i].spare[1], 0u);
    }
    HNSValue_setString(&entries[1].value, "arg", player);
    // Releases the entries together with the text one of them holds, again from the address after
    // the count.
    HNSValue_deleteArray(entries);

    // The word was declared const to protect it from the setters; it still holds a heap reference
    // that has to be given back.
    vzValue_delete(const_cast<vzValue*>(&text));
    vzObject_unref(object);
    closeAndDelete(host, player); // everything went back to the heap: the heap went back whole
}

// ---- objects, native functions, native classes

// What the native callbacks of the tests saw (one test at a time).
struct Seen {
    // Native callbacks are plain C functions without state of their own. They write here what they
    // were given, and the tests compare it afterwards.
    int calls = 0;
    int32_t count = -1;
    std::vector<double> numbers;
    bool firstIsFunction = false;
    // A list and not a flag, so that a finalizer running twice would show as two entries.
    std::vector<std::pair<void*, _vzObject*>> finalized; // (user data, object)
    std::vector<HNPlayer*> hnsFinalized;
    std::string setTo;
    // The library of the running test. Each test that uses the callbacks sets it before anything
    // can call them.
    const zjx::testing::InstalledLibrary* lib = nullptr;
};
// One object for the whole program, so a test has to assign a fresh Seen first or it would see the
// counts of the test before.
Seen gSeen;
// Lets the callbacks find entries by name at the moment they run, as they cannot see the local
// pointers of the test. The result is not checked, and the test has already asserted the entries.
template <typename F> F* entry(const char* name) { return gSeen.lib->get<F>(name); }
// Supplies the type from the declaration and the name as text, so the two cannot drift apart.
#define VZ_ENTRY(name) entry<decltype(::name)>(#name)

// Sums its number arguments into the result.
void sumCallback(void* user, _vzObject*, int32_t count, vzValue* arguments, vzValue* result)
{
    // Counts the call and replaces the argument list of the one before, so the record describes
    // the last call while calls adds up.
    ++gSeen.calls;
    gSeen.count = count;
    gSeen.numbers.clear();
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Type 5 is an object, the function itself when it was asked to be passed along. It is
        // looked at and left out of the sum, so the result is the same with and without it, and
        // only count tells.
        if (VZ_ENTRY(vzValue_getType)(&arguments[i]) == 5) {
            gSeen.firstIsFunction
                = VZ_ENTRY(vzObject_isFunction)(VZ_ENTRY(vzValue_getObject)(&arguments[i])) == 1;
            continue;
        }
        gSeen.numbers.push_back(VZ_ENTRY(vzValue_getDouble)(&arguments[i]));
        sum += gSeen.numbers.back();
    }
    // The user pointer is the host given at creation, and through it the callback finds the player
    // the setter needs. With no arguments the result is 0.
    VZ_ENTRY(vzValue_setDouble)(result, sum, static_cast<Host*>(user)->player);
}

TEST_F(VzjniAcceptance, ObjectsArraysAndNativeFunctionsBehaveAsScriptObjects)
{
    // Clears what an earlier test has left, then names this test's library. Both come before the
    // first native function is made.
    gSeen = Seen{};
    gSeen.lib = lib_.get();
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newArray);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newFunction);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getRootMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueInteger);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueObject);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getInteger);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getType);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, vzObject_ref);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getPrivateData);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setPrivateData);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setFinalizeFunction);
    ZJX_INSTALLED_SYM(*lib_, vzObject_isFunction);
    ZJX_INSTALLED_SYM(*lib_, vzObject_isArray);
    ZJX_INSTALLED_SYM(*lib_, vzObject_isMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzObject_isBitmapData);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getType);
    ZJX_INSTALLED_SYM(*lib_, vzObject_callMethod);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzFunction_getPrototype);
    ZJX_INSTALLED_SYM(*lib_, vzArray_setLength);
    ZJX_INSTALLED_SYM(*lib_, vzArray_getLength);
    ZJX_INSTALLED_SYM(*lib_, HNS_IsObjectMovieClip);
    ZJX_INSTALLED_SYM(*lib_, HNS_IsObjectArray);
    ZJX_INSTALLED_SYM(*lib_, HNS_IsObjectBitmapData);
    ZJX_INSTALLED_SYM(*lib_, HNS_IsObjectPoint);
    ZJX_INSTALLED_SYM(*lib_, HNS_IsObjectRect);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewRect);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewPoint);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewBitmapData);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetGlobalObject);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetRootMovieClip);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewArray);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_ref);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_unref);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_setFinalizeFunction);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_getProto);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_deleteProperty);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_hasProperty);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_callMethod);
    ZJX_INSTALLED_SYM(*lib_, HNSArray_setValue);
    ZJX_INSTALLED_SYM(*lib_, HNSArray_getValue);
    ZJX_INSTALLED_SYM(*lib_, HNSArray_setLength);
    ZJX_INSTALLED_SYM(*lib_, HNSArray_getLength);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_new);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newArray);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getType);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_deleteArray);
    ASSERT_TRUE(vzCore_process && vzCore_newObject && vzCore_newArray && vzCore_newFunction
        && vzCore_getRootMovieClip && vzCore_newValueInteger && vzCore_newValueObject
        && vzValue_getInteger && vzValue_getType && vzValue_delete && vzObject_ref && vzObject_unref
        && vzObject_getPrivateData && vzObject_setPrivateData && vzObject_setFinalizeFunction
        && vzObject_isFunction && vzObject_isArray && vzObject_isMovieClip && vzObject_isBitmapData
        && vzObject_getType && vzObject_callMethod && vzObject_setProperty && vzObject_getProperty
        && vzFunction_getPrototype && vzArray_setLength && vzArray_getLength
        && HNS_IsObjectMovieClip && HNS_IsObjectArray && HNS_IsObjectBitmapData && HNS_IsObjectPoint
        && HNS_IsObjectRect && HNS_NewRect && HNS_NewPoint && HNS_NewBitmapData
        && HNS_GetGlobalObject && HNS_GetRootMovieClip && HNS_NewArray && HNSObject_ref
        && HNSObject_unref && HNSObject_setFinalizeFunction && HNSObject_getProto
        && HNSObject_deleteProperty && HNSObject_hasProperty && HNSObject_setProperty
        && HNSObject_callMethod && HNSArray_setValue && HNSArray_getValue && HNSArray_setLength
        && HNSArray_getLength && HNSValue_newInt32 && HNSValue_new && HNSValue_newArray
        && HNSValue_setInt32 && HNSValue_getInt32 && HNSValue_getType && HNSValue_delete
        && HNSValue_deleteArray);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);

    // The kind tests over one object of each kind.
    _vzObject* plain = vzCore_newObject(player, nullptr, 0, nullptr);
    _vzObject* array = vzCore_newArray(player, 2);
    // A native function without holder and name is a value of its own. Below, others are made with
    // both and become members of plain.
    _vzObject* function = vzCore_newFunction(player, sumCallback, 0, nullptr, nullptr);
    _vzObject* clip = HNS_GetRootMovieClip(player);
    _vzObject* global = HNS_GetGlobalObject(player);
    const YLRect r{1, 2, 3, 4};
    const HNPoint pt{5, 6};
    _vzObject* rect = HNS_NewRect(player, &r);
    _vzObject* point = HNS_NewPoint(player, &pt);
    // A small bitmap, there only for the kind tests. Like the other objects it is released at the
    // end.
    _vzObject* bitmap = HNS_NewBitmapData(player, 2, 2, 0, 0xFF000000u);
    struct Kind {
        const char* what;
        _vzObject* object;
        int32_t type; // vzObject_getType
        int isFunction, isClip, isArray, isBitmap, isPoint, isRect;
    };
    // Each kind is true in its own column and zero in the others. Rectangles and points have the
    // type code 0 of a plain object, so only the HNS tests can tell them apart.
    const Kind kinds[] = {
        {"plain", plain, 0, 0, 0, 0, 0, 0, 0},
        {"array", array, 4, 0, 0, 1, 0, 0, 0},
        {"function", function, 2, 1, 0, 0, 0, 0, 0},
        {"root clip", clip, 3, 0, 1, 0, 0, 0, 0},
        {"global", global, 1, 0, 0, 0, 0, 0, 0},
        {"rectangle", rect, 0, 0, 0, 0, 0, 0, 1},
        {"point", point, 0, 0, 0, 0, 0, 1, 0},
        {"bitmap data", bitmap, 5, 0, 0, 0, 1, 0, 0},
    };
    // Puts every object to every test, which catches a test that says yes too easily as well as
    // one that misses its kind.
    for (const Kind& k : kinds) {
        ASSERT_NE(k.object, nullptr) << k.what;
        EXPECT_EQ(vzObject_getType(player, k.object), k.type) << k.what;
        EXPECT_EQ(vzObject_isFunction(k.object), k.isFunction) << k.what;
        EXPECT_EQ(vzObject_isMovieClip(k.object), k.isClip) << k.what;
        EXPECT_EQ(HNS_IsObjectMovieClip(k.object), k.isClip) << k.what;
        EXPECT_EQ(vzObject_isArray(k.object), k.isArray) << k.what;
        EXPECT_EQ(HNS_IsObjectArray(k.object), k.isArray) << k.what;
        EXPECT_EQ(vzObject_isBitmapData(k.object), k.isBitmap) << k.what;
        EXPECT_EQ(HNS_IsObjectBitmapData(k.object), k.isBitmap) << k.what;
        EXPECT_EQ(HNS_IsObjectPoint(k.object), k.isPoint) << k.what;
        EXPECT_EQ(HNS_IsObjectRect(k.object), k.isRect) << k.what;
    }

    // References: a reference more outlives one release; the last release finalizes once, the
    // HNS finalizer with the player, then the vz one with the host's user data.
    _vzObject* held = vzCore_newObject(player, nullptr, 0, nullptr);
    EXPECT_EQ(vzObject_getPrivateData(held), nullptr);
    // Its address is the private data; it must differ from null, which is what the object answered
    // before.
    int marker = 0;
    vzObject_setPrivateData(held, &marker);
    EXPECT_EQ(vzObject_getPrivateData(held), &marker);
    // Two finalizers on one object, one for each layer. They record their arguments, and each
    // layer gives its own: the user pointer here, the player there.
    vzObject_setFinalizeFunction(
        held, [](void* user, _vzObject* o) { gSeen.finalized.emplace_back(user, o); });
    HNSObject_setFinalizeFunction(
        held, [](HNPlayer* p, _vzObject*) { gSeen.hnsFinalized.push_back(p); });
    // The object starts with the reference from its creation, so two more make three. The answer
    // is the object itself, not a second handle.
    EXPECT_EQ(vzObject_ref(held), held);
    EXPECT_EQ(HNSObject_ref(held), held);
    vzObject_unref(held);
    HNSObject_unref(held);
    EXPECT_TRUE(gSeen.finalized.empty());
    // The third release is the last. The two before it left the object alive, as the empty list
    // shows, though they came through different layers.
    vzObject_unref(held);
    ASSERT_EQ(gSeen.finalized.size(), 1u);
    EXPECT_EQ(gSeen.finalized[0].first, &host);
    // Compares the address only. The object is gone by now and must not be used any more.
    EXPECT_EQ(gSeen.finalized[0].second, held);
    EXPECT_EQ(gSeen.hnsFinalized, std::vector<HNPlayer*>{player});

    // Arrays through both layers: a set length resizes, stores stay inside it.
    vzArray_setLength(array, 5);
    EXPECT_EQ(vzArray_getLength(array), 5);
    // Shrinks from 5 to 3 through the other layer; both work on the same array.
    HNSArray_setLength(array, 3);
    EXPECT_EQ(HNSArray_getLength(array), 3);
    HNSValue* nine = HNSValue_newInt32(9, player);
    HNSArray_setValue(array, 2, nine);
    HNSArray_setValue(array, 3, nine); // outside: ignored
    EXPECT_EQ(HNSArray_getLength(array), 3);
    // The getter makes a new cell for each read, which the caller deletes. An index outside the
    // array also gives a cell, an undefined one, whereas an object that is no array gives null.
    HNSValue* at2 = HNSArray_getValue(array, 2);
    HNSValue* at7 = HNSArray_getValue(array, 7);
    EXPECT_EQ(HNSValue_getInt32(at2, player), 9);
    EXPECT_EQ(HNSValue_getType(at7), 0);
    EXPECT_EQ(HNSArray_getValue(plain, 0), nullptr);
    // A method of the script's Array: push through the HNS call, with argument entries.
    HNSEntry* args = HNSValue_newArray(1, player);
    // Arguments are set in place in the entries; the cell for the result has to be made
    // beforehand.
    HNSValue_setInt32(&args[0].value, 4, player);
    HNSValue* length = HNSValue_new(player);
    HNSObject_callMethod(array, "push", 1, args, length);
    // push answers the new length: three elements before, four after, the new one at index 3.
    EXPECT_EQ(HNSValue_getInt32(length, player), 4);
    HNSValue* last = HNSArray_getValue(array, 3);
    EXPECT_EQ(HNSValue_getInt32(last, player), 4);
    HNSValue_deleteArray(args);
    for (HNSValue* c : {nine, at2, at7, length, last})
        HNSValue_delete(c);
    // Members removed through the HNS layer.
    HNSValue* one = HNSValue_newInt32(1, player);
    HNSObject_setProperty(plain, "gone", one);
    EXPECT_NE(HNSObject_hasProperty(plain, "gone"), 0);
    EXPECT_EQ(HNSObject_deleteProperty(plain, "gone"), 1);
    // A member already removed answers 0 the second time, and nothing else happens.
    EXPECT_EQ(HNSObject_deleteProperty(plain, "gone"), 0);
    EXPECT_EQ(HNSObject_hasProperty(plain, "gone"), 0);
    HNSValue_delete(one);

    // A native function: stored as a member, called with its arguments; with the function
    // itself first; a constructor-only function does nothing when called.
    _vzObject* sum = vzCore_newFunction(player, sumCallback, 0, plain, "sum");
    // Asks for the function to be passed as the first argument, which is how a callback can tell
    // which function it was called as.
    _vzObject* self = vzCore_newFunction(player, sumCallback, kVZPassFunction, plain, "self");
    _vzObject* ctorOnly
        = vzCore_newFunction(player, sumCallback, kVZConstructorOnly, plain, "make");
    ASSERT_TRUE(sum && self && ctorOnly);
    // Inline integers, reused for all three calls: the arguments are read by the callee and stay
    // the caller's.
    vzValue numbers[2] = {vzCore_newValueInteger(player, 20), vzCore_newValueInteger(player, 22)};
    vzValue result{};
    vzObject_callMethod(plain, "sum", 2, numbers, &result);
    EXPECT_EQ(gSeen.count, 2);
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{20, 22}));
    // 20 + 22. The callback stores a double, and since it is whole the value reads back as an
    // integer.
    EXPECT_EQ(vzValue_getInteger(&result), 42);
    vzObject_callMethod(plain, "self", 2, numbers, &result);
    // Three arguments reach the callback for the two that were passed, the function being the
    // extra one. The numbers it recorded and their order are as before.
    EXPECT_EQ(gSeen.count, 3);
    EXPECT_TRUE(gSeen.firstIsFunction);
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{20, 22}));
    const int callsBefore = gSeen.calls;
    vzValue nothing{};
    vzObject_callMethod(plain, "make", 2, numbers, &nothing);
    // The callback did not run at all, as its counter shows. The call ends with an undefined
    // result and no error.
    EXPECT_EQ(gSeen.calls, callsBefore);
    EXPECT_EQ(vzValue_getType(&nothing), 0);
    // Its prototype: one of its own, the proto of what it constructs.
    _vzObject* prototype = vzFunction_getPrototype(sum);
    ASSERT_NE(prototype, nullptr);
    // Uses the native function as a constructor. The check on the prototype is made only when an
    // object comes back.
    _vzObject* made = vzCore_newObject(player, sum, 0, nullptr);
    if (made != nullptr) {
        EXPECT_EQ(HNSObject_getProto(made), prototype);
        vzObject_unref(made);
    }
    EXPECT_EQ(HNSObject_getProto(plain) != nullptr, true); // Object.prototype

    for (vzValue* v : {&numbers[0], &numbers[1], &result, &nothing})
        vzValue_delete(v);
    for (_vzObject* o :
        {prototype, sum, self, ctorOnly, plain, array, function, clip, global, rect, point, bitmap})
        vzObject_unref(o);
    closeAndDelete(host, player);
}

// A class of the host's: pkg.sub.Counter(start) keeps its count in its private data, with the
// method add(n), the static method zero(), the property count and a member hook answering
// "virtual"; pkg.sub.Loud extends it, its constructor and add calling the superclass's.
struct Counter {
    // The host's own data behind a script object: allocated in the constructor, reached through
    // the private data, freed in the finalizer.
    int32_t count = 0;
};
// The value setters need the player, and these callbacks leave their user pointer unnamed, so the
// test puts the player here before it registers a class.
HNPlayer* gClassPlayer = nullptr;
// Runs for a script new as well as for a host's vzCore_newObject, and also when the subclass calls
// up. With no argument the count starts at 0.
void counterConstruct(void*, _vzObject* self, int32_t count, vzValue* arguments, vzValue*)
{
    auto* c = new Counter{count > 0 ? VZ_ENTRY(vzValue_getInteger)(&arguments[0]) : 0};
    // From here on the object owns the Counter. It is plain C++ memory and not the host's
    // allocator's, so the block check does not see it.
    VZ_ENTRY(vzObject_setPrivateData)(self, c);
    ++gSeen.calls;
}
// Reads the private data while the object still exists, frees the Counter and records the call.
// Deleting null would be harmless if no data had been set.
void counterFinalize(void* user, _vzObject* self)
{
    delete static_cast<Counter*>(VZ_ENTRY(vzObject_getPrivateData)(self));
    gSeen.finalized.emplace_back(user, self);
}
// The common way from the script object to its count. It is null for an object the constructor has
// not been through.
Counter* counterOf(_vzObject* self)
{
    return static_cast<Counter*>(VZ_ENTRY(vzObject_getPrivateData)(self));
}
void counterAdd(void*, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result)
{
    // Without data or without an argument nothing is added. The answer is the count after adding,
    // or -1 as a sign that the object has no Counter.
    Counter* c = counterOf(self);
    if (c != nullptr && count > 0)
        c->count += VZ_ENTRY(vzValue_getInteger)(&arguments[0]);
    VZ_ENTRY(vzValue_setInteger)(result, c != nullptr ? c->count : -1, gClassPlayer);
}
// A static method: it uses no instance, so it can be called on the class before any exists.
void counterZero(void*, _vzObject*, int32_t, vzValue*, vzValue* result)
{
    VZ_ENTRY(vzValue_setString)(result, "zero", gClassPlayer);
}
// The getter is handed the player as an argument and so does not need the global.
void counterGet(void*, _vzObject* self, vzValue* result, HNPlayer* core)
{
    Counter* c = counterOf(self);
    VZ_ENTRY(vzValue_setInteger)(result, c != nullptr ? c->count : -1, core);
}
// Stores into the same field that add changes, which makes property and method two ways to one
// count.
void counterSet(void*, _vzObject* self, vzValue* value)
{
    if (Counter* c = counterOf(self))
        c->count = VZ_ENTRY(vzValue_getInteger)(value);
}
// Asked for members by name. 0 passes the question on to the ordinary lookup, and 1 says that the
// value has been filled in. Since it declines every other name, add and count stay reachable.
int32_t counterGetMember(void*, _vzObject*, const char* name, vzValue* value)
{
    if (std::string(name) != "virtual")
        return 0;
    VZ_ENTRY(vzValue_setString)(value, "hooked", gClassPlayer);
    return 1;
}
// Each row fills the callbacks its kind needs: a method its function, a property its getter and
// setter. The row with a null name ends the table; the flags tell static methods and properties
// from plain methods.
const _vzClassMember kCounterMembers[] = {
    {0, "add", counterAdd, nullptr, nullptr},
    {kVZMemberStatic, "zero", counterZero, nullptr, nullptr},
    {kVZMemberProperty, "count", nullptr, counterGet, counterSet},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// The dotted name says where the class goes, and the null after it that it has no superclass. The
// tables are referred to by address and therefore are constants that outlive every player.
const _vzClassInfo kCounter = {"pkg.sub.Counter", nullptr, kCounterMembers, counterConstruct,
    counterFinalize, counterGetMember, nullptr};
// Loud: the superclass constructor lies one word before the first argument.
void loudConstruct(void*, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result)
{
    // The value before the first argument holds what the superclass call needs. A null method name
    // means its constructor; the object and the arguments are passed through, so the count starts
    // just as in the base class.
    VZ_ENTRY(vzClass_callSuper)
    (VZ_ENTRY(vzValue_getObject)(&arguments[-1]), nullptr, self, count, arguments, result);
}
void loudAdd(void*, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result)
{
    // Twice what the superclass adds.
    vzValue doubled[1] = {};
    // Prepares an argument list of its own with twice the number, leaving the caller's arguments
    // as they are.
    VZ_ENTRY(vzValue_setInteger)
    (&doubled[0], 2 * VZ_ENTRY(vzValue_getInteger)(&arguments[0]), gClassPlayer);
    // The same entry with a name calls that method of the superclass on this object. The
    // superclass's answer is written straight into the result, so add here returns the new count
    // as well.
    VZ_ENTRY(vzClass_callSuper)
    (VZ_ENTRY(vzValue_getObject)(&arguments[-1]), "add", self, count, doubled, result);
    VZ_ENTRY(vzValue_delete)(&doubled[0]);
}
// Only add is replaced. The property count, the static method and the rest are not repeated, and
// the empty row ends the table.
const _vzClassMember kLoudMembers[] = {
    {0, "add", loudAdd, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// Names its superclass by the dotted path, so that class has to be registered first. It has no
// member hook or finalizer of its own.
const _vzClassInfo kLoud
    = {"pkg.sub.Loud", "pkg.sub.Counter", kLoudMembers, loudConstruct, nullptr, nullptr, nullptr};

// HNS native functions: (player, this, count, entries, result); a constructor marks the object.
void hnsSum(HNPlayer* player, _vzObject*, int32_t count, HNSEntry* arguments, HNValue* result)
{
    // The HNS counterpart of the summing callback. It takes the player as its first argument and
    // so needs neither the user pointer nor a global.
    gSeen.count = count;
    int32_t sum = 0;
    // Reset at each call, which lets the test see the flag go off again after it has been on.
    gSeen.firstIsFunction = false;
    for (int32_t i = 0; i < count; ++i) {
        if (VZ_ENTRY(HNSValue_getType)(&arguments[i].value) == 5)
            gSeen.firstIsFunction = true;
        else
            sum += VZ_ENTRY(HNSValue_getInt32)(&arguments[i].value, player);
    }
    VZ_ENTRY(HNSValue_setInt32)(result, sum, player);
}
// Leaves its first argument on the new object as the member built, or -1 without arguments. The
// setter keeps a value of its own, so the cell can be deleted right away.
void hnsConstruct(HNPlayer* player, _vzObject* self, int32_t count, HNSEntry* arguments, HNValue*)
{
    HNSValue* v = VZ_ENTRY(HNSValue_newInt32)(
        count > 0 ? VZ_ENTRY(HNSValue_getInt32)(&arguments[0].value, player) : -1, player);
    VZ_ENTRY(HNSObject_setProperty)(self, "built", v);
    VZ_ENTRY(HNSValue_delete)(v);
}

TEST_F(VzjniAcceptance, NativeClassesAndFunctionsRunTheHostsCallbacks)
{
    gSeen = Seen{};
    gSeen.lib = lib_.get();
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_registerClass);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueInteger);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getGlobalObject);
    ZJX_INSTALLED_SYM(*lib_, vzObject_callMethod);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getInteger);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getString);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getType);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_getProto);
    ZJX_INSTALLED_SYM(*lib_, HNS_DefineFunction);
    ZJX_INSTALLED_SYM(*lib_, HNS_DefineClass);
    ZJX_INSTALLED_SYM(*lib_, HNSFunction_setFlag);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewObject);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_callMethod);
    ZJX_INSTALLED_SYM(*lib_, HNSObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newArray);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getInt32);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_new);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_deleteArray);
    ASSERT_TRUE(vzCore_process && vzCore_registerClass && vzCore_newObject && vzCore_newValueInteger
        && vzCore_getGlobalObject && vzObject_callMethod && vzObject_getProperty
        && vzObject_setProperty && vzObject_unref && vzValue_getInteger && vzValue_getString
        && vzValue_getType && vzValue_delete && HNSObject_getProto && HNS_DefineFunction
        && HNS_DefineClass && HNSFunction_setFlag && HNS_NewObject && HNSObject_callMethod
        && HNSObject_getProperty && HNSValue_newArray && HNSValue_setInt32 && HNSValue_getInt32
        && HNSValue_new && HNSValue_delete && HNSValue_deleteArray);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    // Set before the registration, so no callback can run without it.
    gClassPlayer = player;
    ASSERT_EQ(vzCore_process(player), 0);

    // Registration: the package objects come into being; a path through a number is refused.
    _vzObject* counter = vzCore_registerClass(player, &kCounter);
    ASSERT_NE(counter, nullptr);
    vzValue out{};
    // One reference for the whole test, used to plant a member and to look up the package.
    _vzObject* global = vzCore_getGlobalObject(player);
    vzValue number = vzCore_newValueInteger(player, 3);
    // Gives the global object a number under the name x. A class path starting with x would have
    // to put an object there.
    vzObject_setProperty(global, "x", &number);
    const _vzClassInfo through
        = {"x.C", nullptr, nullptr, counterConstruct, nullptr, nullptr, nullptr};
    EXPECT_EQ(vzCore_registerClass(player, &through), nullptr);
    // The refused registration did not replace the number by a package object.
    EXPECT_EQ(memberText(*lib_, player, "x"), "3");

    // The static method before any instance.
    vzObject_callMethod(counter, "zero", 0, nullptr, &out);
    ASSERT_EQ(vzValue_getType(&out), 2);
    EXPECT_STREQ(vzValue_getString(&out), "zero");
    // Called without new: nothing, the result undefined.
    vzValue start[1] = {vzCore_newValueInteger(player, 5)};
    // Remembers the counter, so that what follows is checked as a difference.
    const int constructed = gSeen.calls;
    vzValue plainCall{};
    {
        // Walks to the package by hand in order to call the class like an ordinary function. The
        // words pkg and subValue keep the objects alive during the call and are released inside
        // the block.
        vzValue pkg{}, subValue{};
        vzObject_getProperty(global, "pkg", &pkg);
        ZJX_INSTALLED_SYM(*lib_, vzValue_getObject);
        vzObject_getProperty(vzValue_getObject(&pkg), "sub", &subValue);
        vzObject_callMethod(vzValue_getObject(&subValue), "Counter", 1, start, &plainCall);
        // Neither the constructor callback nor anything else of the class ran, and the result is
        // undefined, unlike with new.
        EXPECT_EQ(gSeen.calls, constructed);
        EXPECT_EQ(vzValue_getType(&plainCall), 0);
        vzValue_delete(&pkg);
        vzValue_delete(&subValue);
    }

    // An instance: constructed with its start, methods, the property, the hook.
    _vzObject* c = vzCore_newObject(player, counter, 1, start);
    // The counter rises by one: the constructor ran exactly once for one object.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(gSeen.calls, constructed + 1);
    vzValue three[1] = {vzCore_newValueInteger(player, 3)};
    vzObject_callMethod(c, "add", 1, three, &out);
    // The start of 5 plus 3. The property read next gives the same number, since both go through
    // the one Counter.
    EXPECT_EQ(vzValue_getInteger(&out), 8);
    EXPECT_NE(vzObject_getProperty(c, "count", &out), 0);
    EXPECT_EQ(vzValue_getInteger(&out), 8);
    // The setter replaces the count, and the check looks into the host's own memory and not
    // through the getter.
    vzObject_setProperty(c, "count", &three[0]);
    EXPECT_EQ(counterOf(c)->count, 3);
    // This name is in no table; the hook alone answers it.
    EXPECT_NE(vzObject_getProperty(c, "virtual", &out), 0);
    EXPECT_STREQ(vzValue_getString(&out), "hooked");

    // The subclass: its constructor and add go through the superclass's.
    _vzObject* loud = vzCore_registerClass(player, &kLoud);
    ASSERT_NE(loud, nullptr);
    _vzObject* l = vzCore_newObject(player, loud, 1, start);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(counterOf(l), nullptr);
    // Set by the base constructor, which the subclass called with the same argument.
    EXPECT_EQ(counterOf(l)->count, 5);
    vzObject_callMethod(l, "add", 1, three, &out);
    // 5 to start with, plus 2 * 3 from the subclass, makes 11. The base class alone would have
    // given 8.
    EXPECT_EQ(vzValue_getInteger(&out), 11);
    // The two classes have prototypes of their own; the subclass does not put its add into the one
    // the base instances use.
    EXPECT_NE(HNSObject_getProto(l), HNSObject_getProto(c));

    // Finalizers: the class's runs with the host's user data when the instance goes.
    gSeen.finalized.clear();
    // The instance has no other references, so its finalizer runs within this call and the list
    // can be checked at once.
    vzObject_unref(c);
    ASSERT_EQ(gSeen.finalized.size(), 1u);
    EXPECT_EQ(gSeen.finalized[0].first, &host);
    vzObject_unref(l);

    // HNS functions: arguments as entries; with the flag bit 0 the function comes first.
    _vzObject* holder = vzCore_newObject(player, nullptr, 0, nullptr);
    // Defined as a member of holder, and also returned, because the flag below is set on the
    // function object itself.
    _vzObject* sum = HNS_DefineFunction(player, holder, "sum", hnsSum);
    ASSERT_NE(sum, nullptr);
    HNSEntry* args = HNSValue_newArray(2, player);
    HNSValue_setInt32(&args[0].value, 30, player);
    HNSValue_setInt32(&args[1].value, 12, player);
    HNSValue* result = HNSValue_new(player);
    HNSObject_callMethod(holder, "sum", 2, args, result);
    EXPECT_EQ(gSeen.count, 2);
    EXPECT_EQ(HNSValue_getInt32(result, player), 42);
    EXPECT_FALSE(gSeen.firstIsFunction);
    // The second argument is the bit and the third whether it is set. It changes how the same
    // function is called from then on.
    HNSFunction_setFlag(sum, 1, 1);
    HNSObject_callMethod(holder, "sum", 2, args, result);
    EXPECT_EQ(gSeen.count, 3);
    EXPECT_TRUE(gSeen.firstIsFunction);
    EXPECT_EQ(HNSValue_getInt32(result, player), 42);
    // Cleared again: the next call has two arguments as in the beginning, so the flag can be
    // switched and is not final.
    HNSFunction_setFlag(sum, 1, 0);
    HNSObject_callMethod(holder, "sum", 2, args, result);
    EXPECT_EQ(gSeen.count, 2);
    // An HNS class: its constructor runs on the object HNS_NewObject makes.
    _vzObject* klass = HNS_DefineClass(player, holder, "Made", hnsConstruct);
    ASSERT_NE(klass, nullptr);
    // Constructs with the entries used before, so the first argument is 30, which the constructor
    // keeps as built.
    _vzObject* made = HNS_NewObject(player, klass, 2, args);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(HNSObject_getProperty(made, "built", result), 0);
    EXPECT_EQ(HNSValue_getInt32(result, player), 30);
    HNSValue_deleteArray(args);
    HNSValue_delete(result);

    // Words that hold inline numbers are deleted along with the others, as the rest of the tests
    // do.
    for (vzValue* v : {&out, &number, &start[0], &three[0], &plainCall})
        vzValue_delete(v);
    for (_vzObject* o : {made, klass, sum, holder, loud, counter, global})
        vzObject_unref(o);
    closeAndDelete(host, player);
    // No callback of this player can run any more; the global is cleared so that it does not keep
    // the address of a deleted player.
    gClassPlayer = nullptr;
}

// ---- strings, the external interface

// Descriptors of every kind: made in place, copied into the heap, converted between the host
// code page (Latin-1 here), UTF-8 and UTF-16 and given back.
TEST_F(VzjniAcceptance, StringDescriptorsConvertBetweenTheThreeEncodings)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_initString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initNativeString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF16String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF16StringWithLength);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setNativeString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setUTF8String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setUTF16String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_convertStringToNative);
    ZJX_INSTALLED_SYM(*lib_, vzCore_convertStringToUTF8);
    ZJX_INSTALLED_SYM(*lib_, vzCore_convertStringToUTF16);
    ZJX_INSTALLED_SYM(*lib_, vzCore_freeString);
    ASSERT_TRUE(vzCore_initString && vzCore_initNativeString && vzCore_initUTF8String
        && vzCore_initUTF16String && vzCore_initUTF16StringWithLength && vzCore_setNativeString
        && vzCore_setUTF8String && vzCore_setUTF16String && vzCore_convertStringToNative
        && vzCore_convertStringToUTF8 && vzCore_convertStringToUTF16 && vzCore_freeString);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    // The text "café" in the three encodings.
    const std::string native = "caf\xE9", utf8 = "caf\xC3\xA9";
    // Four letters in each form: 4 bytes, 5 bytes and 4 units. The last letter is what makes the
    // conversions visible, since plain ASCII would look the same in the two byte forms.
    const std::u16string utf16 = u"caf\u00E9";
    // Takes the content with one unit beyond the length, so the terminator is compared as well.
    // For kind 3 a unit is two bytes: a length of 4 gives 4 * 2 + 2 = 10 bytes.
    auto bytes = [](const _vzString& s) {
        const size_t unit = s.kind == 3 ? 2 : 1;
        return std::string(static_cast<const char*>(s.data), s.length * unit + unit);
    };
    auto as = [](const std::string& t) { return t + '\0'; };
    auto as16 = [](const std::u16string& t) {
        return std::string(reinterpret_cast<const char*>(t.c_str()), (t.size() + 1) * 2);
    };
    // The first four ways of making a descriptor only point at the strings above, the last three
    // copy them. Those strings live until the end of the test, as the unowned descriptors need.
    struct Made {
        const char* what;
        std::function<void(_vzString*)> make;
        uint8_t kind, owned;
        uint16_t length;
        std::string text; // with its terminator
    };
    const Made made[] = {
        {"native", [&](_vzString* s) { vzCore_initNativeString(player, s, native.c_str()); }, 1, 0,
            4, as(native)},
        {"UTF-8", [&](_vzString* s) { vzCore_initUTF8String(player, s, utf8.c_str()); }, 2, 0, 5,
            as(utf8)},
        {"UTF-16", [&](_vzString* s) { vzCore_initUTF16String(player, s, utf16.c_str()); }, 3, 0, 4,
            as16(utf16)},
        {"UTF-16 of a length",
            [&](_vzString* s) { vzCore_initUTF16StringWithLength(player, s, utf16.c_str(), 4); }, 3,
            0, 4, as16(utf16)},
        {"native copy",
            [&](_vzString* s) { EXPECT_EQ(vzCore_setNativeString(player, s, native.c_str()), 1); },
            1, 1, 4, as(native)},
        {"UTF-8 copy",
            [&](_vzString* s) { EXPECT_EQ(vzCore_setUTF8String(player, s, utf8.c_str()), 1); }, 2,
            1, 5, as(utf8)},
        {"UTF-16 copy",
            [&](_vzString* s) { EXPECT_EQ(vzCore_setUTF16String(player, s, utf16.c_str()), 1); }, 3,
            1, 4, as16(utf16)},
    };
    // The three conversions with the kind and length that each must leave, whatever it started
    // from.
    struct Target {
        const char* what;
        int32_t (*convert)(HNPlayer*, _vzString*);
        uint8_t kind;
        uint16_t length;
        std::string text;
    };
    const Target targets[] = {
        {"native", vzCore_convertStringToNative, 1, 4, as(native)},
        {"UTF-8", vzCore_convertStringToUTF8, 2, 5, as(utf8)},
        {"UTF-16", vzCore_convertStringToUTF16, 3, 4, as16(utf16)},
    };
    // Every way of making against every target: 7 times 3 conversions. The pairs of equal kind are
    // the ones that must not touch the data.
    for (const Made& m : made) {
        _vzString s{};
        m.make(&s);
        EXPECT_EQ(s.kind, m.kind) << m.what;
        EXPECT_EQ(s.owned, m.owned) << m.what;
        EXPECT_EQ(s.length, m.length) << m.what;
        EXPECT_EQ(bytes(s), m.text) << m.what;
        for (const Target& t : targets) {
            _vzString c{};
            // Made afresh for each target, because a conversion changes the descriptor in place.
            m.make(&c);
            // The address before the call tells afterwards whether the data was replaced.
            const void* before = c.data;
            EXPECT_EQ(t.convert(player, &c), 1) << m.what << " to " << t.what;
            EXPECT_EQ(c.kind, t.kind) << m.what << " to " << t.what;
            EXPECT_EQ(c.length, t.length) << m.what << " to " << t.what;
            EXPECT_EQ(bytes(c), t.text) << m.what << " to " << t.what;
            // The same kind is left as it was; another is an owned copy of the heap.
            EXPECT_EQ(c.data == before, m.kind == t.kind) << m.what << " to " << t.what;
            // A conversion makes an owned copy, while one to the same kind keeps the ownership it
            // had: 0 for a descriptor on the test's string, 1 for a copy.
            EXPECT_EQ(c.owned, m.kind == t.kind ? m.owned : 1) << m.what << " to " << t.what;
            // Called for owned and unowned descriptors alike. It must not give back the test's own
            // strings, and in both cases the kind returns to 0.
            vzCore_freeString(player, &c);
            EXPECT_EQ(c.kind, 0);
        }
        vzCore_freeString(player, &s);
    }
    // None: nothing to convert; no player: the descriptor stays as it was.
    _vzString none{};
    vzCore_initUTF8String(player, &none, "x");
    // Empties a descriptor in use without releasing anything, which is right here as it pointed at
    // a literal.
    vzCore_initString(player, &none);
    EXPECT_EQ(none.kind, 0);
    for (const Target& t : targets)
        EXPECT_EQ(t.convert(player, &none), 0) << t.what;
    _vzString kept{};
    vzCore_initUTF8String(player, &kept, "x");
    // Without a player there is no heap for a copy. The call answers 0 and the old text is still
    // there, so a failure costs the caller nothing.
    EXPECT_EQ(vzCore_setNativeString(nullptr, &kept, "y"), 0);
    EXPECT_EQ(vzCore_convertStringToUTF16(nullptr, &kept), 0);
    EXPECT_EQ(kept.kind, 2);
    EXPECT_EQ(static_cast<const char*>(kept.data)[0], 'x');
    closeAndDelete(host, player);
}

// A native function answering "got " and its first argument as text.
void answerCallback(void* user, _vzObject*, int32_t count, vzValue* arguments, vzValue* result)
{
    // Reads its argument before it builds the answer. The player for the result comes through the
    // user pointer, so it works with any host that has its player set.
    ++gSeen.calls;
    gSeen.count = count;
    const char* text = count > 0 ? VZ_ENTRY(vzValue_getString)(&arguments[0]) : nullptr;
    const std::string answer = std::string("got ") + (text != nullptr ? text : "?");
    VZ_ENTRY(vzValue_setString)(result, answer.c_str(), static_cast<Host*>(user)->player);
}

// The external interface: enabled with its object ID, which the script class answers; the
// start-up script runs once through the host's evaluation; a callback the content registers is
// found and called by name; in direct mode the class's call goes to the host's function and
// the direct callbacks are called through both layers.
TEST_F(VzjniAcceptance, TheExternalInterfaceBridgesContentAndHost)
{
    gSeen = Seen{};
    gSeen.lib = lib_.get();
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_enableExternal);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setExternalReturnValue);
    ZJX_INSTALLED_SYM(*lib_, hn_player_ei_init_javascript);
    ZJX_INSTALLED_SYM(*lib_, vzCore_haveExternalCallback);
    ZJX_INSTALLED_SYM(*lib_, vzCore_invokeExternalCallback);
    ZJX_INSTALLED_SYM(*lib_, vzCore_replaceExternalInterfaceCall);
    ZJX_INSTALLED_SYM(*lib_, vzCore_invokeExternalInterfaceCallback);
    ZJX_INSTALLED_SYM(*lib_, HNS_EnableEICallback);
    ZJX_INSTALLED_SYM(*lib_, HNS_InvokeCallback);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ZJX_INSTALLED_SYM(*lib_, vzCore_freeString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getGlobalObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newFunction);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueObject);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_callMethod);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getObject);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getString);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_newArray);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_setString);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_new);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_getString);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNSValue_deleteArray);
    ASSERT_TRUE(vzCore_process && vzCore_enableExternal && vzCore_setExternalReturnValue
        && hn_player_ei_init_javascript && vzCore_haveExternalCallback
        && vzCore_invokeExternalCallback && vzCore_replaceExternalInterfaceCall
        && vzCore_invokeExternalInterfaceCallback && HNS_EnableEICallback && HNS_InvokeCallback
        && vzCore_initUTF8String && vzCore_freeString && vzCore_getGlobalObject
        && vzCore_newFunction && vzCore_newValueString && vzCore_newValueObject
        && vzObject_getProperty && vzObject_callMethod && vzObject_unref && vzValue_getObject
        && vzValue_getString && vzValue_delete && HNSValue_newArray && HNSValue_setString
        && HNSValue_new && HNSValue_getString && HNSValue_delete && HNSValue_deleteArray);
    ZJX_INSTALLED_SYM(*lib_, vzObject_ref);
    ASSERT_TRUE(vzObject_ref);
    const std::string kClass = "flash.external.ExternalInterface";
    // The class object and its addCallback(name, instance, function) with a native function.
    auto externalClass = [&](HNPlayer* player) {
        // Walks from the global object to the class and holds one reference at a time. The caller
        // gets the last one and has to release it, or null when a name is missing.
        _vzObject* at = vzCore_getGlobalObject(player);
        for (const char* name : {"flash", "external", "ExternalInterface"}) {
            vzValue v{};
            vzObject_getProperty(at, name, &v);
            _vzObject* next = vzValue_getObject(&v);
            // The object is borrowed from v, so it needs a reference of its own before v is
            // deleted. Then the one walked from can go.
            if (next != nullptr)
                vzObject_ref(next);
            vzValue_delete(&v);
            vzObject_unref(at);
            at = next;
            if (at == nullptr)
                break;
        }
        return at;
    };
    auto addCallback = [&](HNPlayer* player, _vzObject* ei, const char* name) {
        // Builds the function, calls the class's addCallback and gives its own reference back. The
        // callback still works later, so the content side keeps the function.
        _vzObject* fn = vzCore_newFunction(player, answerCallback, 0, nullptr, nullptr);
        // The instance in the middle is left undefined; a native function has no need for it. That
        // word is not deleted below as it holds nothing.
        vzValue args[3]
            = {vzCore_newValueString(player, name), vzValue{}, vzCore_newValueObject(player, fn)};
        vzValue ok{};
        vzObject_callMethod(ei, "addCallback", 3, args, &ok);
        for (vzValue* v : {&args[0], &args[2], &ok})
            vzValue_delete(v);
        vzObject_unref(fn);
    };

    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    _vzObject* ei = externalClass(player);
    ASSERT_NE(ei, nullptr);
    // Before enabling, the class exists but says that no host is listening.
    EXPECT_EQ(memberText(*lib_, player, kClass + ".available"), "false");
    EXPECT_EQ(hn_player_ei_init_javascript(player), 0); // not enabled: nothing runs
    EXPECT_TRUE(host.evaluations.empty());

    _vzString id{};
    vzCore_initUTF8String(player, &id, "movie1");
    EXPECT_EQ(vzCore_enableExternal(player, 1, 1, &id), 0);
    EXPECT_EQ(memberText(*lib_, player, kClass + ".available"), "true");
    // The identifier given as a descriptor comes back from the class's own method, so it was kept
    // beyond the call.
    EXPECT_EQ(memberText(*lib_, player, kClass, "_objectID"), "movie1");
    // The start-up script: once, with flag 1, defining the six functions in order.
    EXPECT_EQ(hn_player_ei_init_javascript(player), host.evaluationAnswer);
    // The second call answers 0 and adds no evaluation, while the first passed the host's answer
    // on.
    EXPECT_EQ(hn_player_ei_init_javascript(player), 0);
    ASSERT_EQ(host.evaluations.size(), 1u);
    EXPECT_EQ(host.evaluations[0].second, 1);
    // Each search begins where the last name was found, so the six functions have to appear in
    // this order. A name not found is reported and leaves the position alone, which lets the
    // others still be checked.
    size_t at = 0;
    for (const char* fn : {"__flash__arrayToXML", "__flash__argumentsToXML", "__flash__objectToXML",
             "__flash__escapeXML", "__flash__toXML", "__flash__addCallback"}) {
        const size_t found = host.evaluations[0].first.find(fn, at);
        EXPECT_NE(found, std::string::npos) << fn;
        at = found == std::string::npos ? at : found;
    }

    // A callback of the content's, found by name and called with the request text.
    host.evaluations.clear();
    addCallback(player, ei, "ask");
    // Registering a callback reaches the page at once: it has to learn that it may call this name.
    ASSERT_FALSE(host.evaluations.empty());
    EXPECT_EQ(host.evaluations.back().second, 1);
    // rfind with position 0 tests the beginning of the text only.
    EXPECT_EQ(host.evaluations.back().first.rfind("__flash__addCallback", 0), 0u);
    _vzString ask{}, nope{}, request{}, answer{};
    vzCore_initUTF8String(player, &ask, "ask");
    vzCore_initUTF8String(player, &nope, "nope");
    vzCore_initUTF8String(player, &request,
        "<invoke name=\"ask\" returntype=\"xml\"><arguments><string>hello</string></arguments>"
        "</invoke>");
    EXPECT_EQ(vzCore_haveExternalCallback(player, &ask), 1);
    // An unknown name is an ordinary 0 here, while calling it below is an error.
    EXPECT_EQ(vzCore_haveExternalCallback(player, &nope), 0);
    // The request carries the arguments as XML. They are unpacked for the native function, and its
    // answer is packed up again.
    EXPECT_EQ(vzCore_invokeExternalCallback(player, &ask, &request, &answer), 0);
    ASSERT_EQ(answer.kind, 2);
    EXPECT_EQ(answer.owned, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(answer.data), answer.length),
        "<string>got hello</string>"); // the request's arguments in, the answer as XML out
    // One argument reached the function: the one string element of the request.
    EXPECT_EQ(gSeen.count, 1);
    vzCore_freeString(player, &answer);
    // The output descriptor is left empty on failure, so nothing has to be freed after it.
    EXPECT_EQ(vzCore_invokeExternalCallback(player, &nope, &request, &answer), -1);
    EXPECT_EQ(answer.kind, 0);
    // A script evaluated in the page: flag 0; the return value stored meanwhile is taken.
    host.evaluations.clear();
    _vzString back{};
    vzCore_initUTF8String(player, &back, "<string>r</string>");
    // Stands for the page handing over its result. Giving none, as in the next call, is allowed as
    // well.
    EXPECT_EQ(vzCore_setExternalReturnValue(player, &back), 0);
    EXPECT_EQ(vzCore_setExternalReturnValue(player, nullptr), 0);
    vzValue fnName = vzCore_newValueString(player, "pageFunction"), called{};
    // The page function's name is the first argument; there are no others. The script sent to the
    // host has to contain it, and the flag is 0 where the library's own scripts had 1.
    vzObject_callMethod(ei, "call", 1, &fnName, &called);
    ASSERT_FALSE(host.evaluations.empty());
    EXPECT_EQ(host.evaluations.back().second, 0);
    EXPECT_NE(host.evaluations.back().first.find("pageFunction"), std::string::npos);
    vzValue_delete(&called);

    // Direct mode: the class's call is the host's function; direct callbacks by name.
    _vzObject* call = vzCore_replaceExternalInterfaceCall(player, answerCallback, 0);
    ASSERT_NE(call, nullptr);
    // The replacement also switches the class to direct mode, which a script can see.
    EXPECT_EQ(memberText(*lib_, player, kClass + "._directEnabled"), "true");
    gSeen.calls = 0;
    vzObject_callMethod(ei, "call", 1, &fnName, &called);
    // The host's function ran once. No page script stands between the call and the answer now.
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_STREQ(vzValue_getString(&called), "got pageFunction");
    vzValue_delete(&called);
    // The same helper as before, but in direct mode the callback is kept for calls with script
    // values instead of XML.
    addCallback(player, ei, "direct");
    vzValue word = vzCore_newValueString(player, "w"), got{};
    // Succeeds with a nonzero answer, unlike the XML form, which gives 0 on success.
    EXPECT_NE(vzCore_invokeExternalInterfaceCallback(player, "direct", 1, &word, &got), 0);
    EXPECT_STREQ(vzValue_getString(&got), "got w");
    HNSEntry* entries = HNSValue_newArray(1, player);
    HNSValue_setString(&entries[0].value, "h", player);
    HNSValue* cell = HNSValue_new(player);
    // The same callback through the other layer. This call gives no code, so the cell's text is
    // the only sign that it worked.
    HNS_InvokeCallback(player, "direct", 1, entries, cell);
    EXPECT_STREQ(HNSValue_getString(cell), "got h");
    HNSValue_deleteArray(entries);
    HNSValue_delete(cell);
    for (vzValue* v : {&fnName, &word, &got})
        vzValue_delete(v);
    vzObject_unref(call);
    vzObject_unref(ei);
    closeAndDelete(host, player);

    // Direct mode switched on alone through the HNS layer.
    Host second;
    // A second player on a second host, untouched by the replacement above, so the mode seen below
    // can only come from the HNS entry.
    HNPlayer* other = openMovie(second);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(vzCore_process(other), 0);
    HNS_EnableEICallback(other);
    EXPECT_EQ(memberText(*lib_, other, kClass + "._directEnabled"), "true");
    closeAndDelete(second, other);
}

// ---- movie clips, geometry, bitmap data and the player services

// Clips made under the root at their depths, moved, removed; a text field with its start text
// in light grey; a bitmap of the host's pixels attached to a clip and drawn on the stage.
TEST_F(VzjniAcceptance, MovieClipEntriesBuildTheDisplayList)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, hn_player_redraw_all);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getRootMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_getDepth);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_getNextHighestDepth);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_removeMovieClip);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_swapDepths);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_createEmptyMovieClip);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_createTextField);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_attachBitmap);
    ZJX_INSTALLED_SYM(*lib_, HNS_IsObjectMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newBitmapDataFromBitmap);
    ASSERT_TRUE(vzCore_process && hn_player_redraw_all && vzCore_getRootMovieClip
        && vzCore_newObject && vzObject_unref && HNSMovieClip_getDepth
        && HNSMovieClip_getNextHighestDepth && HNSMovieClip_removeMovieClip
        && HNSMovieClip_swapDepths && HNSMovieClip_createEmptyMovieClip
        && HNSMovieClip_createTextField && HNSMovieClip_attachBitmap && HNS_IsObjectMovieClip
        && vzCore_newBitmapDataFromBitmap);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    _vzObject* root = vzCore_getRootMovieClip(player);
    // An object that is no clip, for the refusals: each clip entry is tried on it once or more.
    _vzObject* plain = vzCore_newObject(player, nullptr, 0, nullptr);
    // Only the square, at timeline depth 1 (script depth 1 - 16384): nothing above 16383.
    EXPECT_EQ(HNSMovieClip_getNextHighestDepth(root), 0);
    EXPECT_EQ(HNSMovieClip_getDepth(plain), 0);
    // No clip to put it under, so nothing is made.
    EXPECT_EQ(HNSMovieClip_createEmptyMovieClip(plain, "x", 1), nullptr);

    _vzObject* a = HNSMovieClip_createEmptyMovieClip(root, "a", 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(HNS_IsObjectMovieClip(a), 1);
    EXPECT_EQ(HNSMovieClip_getDepth(a), 5);
    // One above the highest depth used: 5 + 1.
    EXPECT_EQ(HNSMovieClip_getNextHighestDepth(root), 6);
    EXPECT_EQ(memberText(*lib_, player, "_root.a._name"), "a");
    _vzObject* b = HNSMovieClip_createEmptyMovieClip(root, "b", -1); // one above the last
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(HNSMovieClip_getDepth(b), 6);
    // With no second clip the target depth counts and the clip moves to 10.
    EXPECT_NE(HNSMovieClip_swapDepths(a, nullptr, 10), 0);
    EXPECT_EQ(HNSMovieClip_getDepth(a), 10);
    EXPECT_EQ(HNSMovieClip_getNextHighestDepth(root), 11);
    // With a second clip given the two exchange depths, 10 and 6, and the 0 passed as depth has no
    // part in it.
    EXPECT_NE(HNSMovieClip_swapDepths(a, b, 0), 0);
    EXPECT_EQ(HNSMovieClip_getDepth(a), 6);
    EXPECT_EQ(HNSMovieClip_getDepth(b), 10);
    EXPECT_EQ(HNSMovieClip_swapDepths(plain, nullptr, 3), 0);
    HNSMovieClip_removeMovieClip(b);
    // The reference is still held, so the object can be asked, but it is no movie clip any more.
    // It has to be released like the others.
    EXPECT_EQ(HNS_IsObjectMovieClip(b), 0);
    // With b gone the highest depth is that of a, 6.
    EXPECT_EQ(HNSMovieClip_getNextHighestDepth(root), 7);

    // A text field at (5, 6), 100 x 30 pixels, with its start text.
    _vzObject* field = HNSMovieClip_createTextField(root, "tf", 20, 5, 6, 100, 30, "hi");
    ASSERT_NE(field, nullptr);
    // Position, size and text are read back as script members in pixels, which shows that the
    // field is a full member of the root clip.
    EXPECT_EQ(memberText(*lib_, player, "_root.tf.text"), "hi");
    EXPECT_EQ(memberText(*lib_, player, "_root.tf._x"), "5");
    EXPECT_EQ(memberText(*lib_, player, "_root.tf._y"), "6");
    EXPECT_EQ(memberText(*lib_, player, "_root.tf._width"), "100");
    EXPECT_EQ(memberText(*lib_, player, "_root.tf._height"), "30");
    // The field's colour is white; the text's format light grey at 20 points.
    EXPECT_EQ(memberText(*lib_, player, "_root.tf.textColor"), std::to_string(0xFFFFFF));
    {
        ZJX_INSTALLED_SYM(*lib_, vzObject_callMethod);
        ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
        ZJX_INSTALLED_SYM(*lib_, vzValue_getObject);
        ZJX_INSTALLED_SYM(*lib_, vzValue_getInteger);
        ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
        vzValue format{}, colour{}, size{};
        // The format is asked of the field itself, and its members are read from the object
        // answered, which stays alive in format until all three words are deleted.
        vzObject_callMethod(field, "getTextFormat", 0, nullptr, &format);
        ASSERT_NE(vzValue_getObject(&format), nullptr);
        vzObject_getProperty(vzValue_getObject(&format), "color", &colour);
        vzObject_getProperty(vzValue_getObject(&format), "size", &size);
        EXPECT_EQ(vzValue_getInteger(&colour), 0xCCCCCC);
        EXPECT_EQ(vzValue_getInteger(&size), 20);
        for (vzValue* v : {&format, &colour, &size})
            vzValue_delete(v);
    }
    EXPECT_EQ(HNSMovieClip_createTextField(plain, "no", 1, 0, 0, 10, 10, nullptr), nullptr);

    // A 4 x 4 bitmap of the host's, one colour, on clip a at the stage's origin: drawn there.
    std::vector<uint8_t> pixels(4 * 4 * 4);
    // Byte order red, green, blue, alpha. On the canvas the same colour reads as the word
    // 0xFF20A060.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0x20;
        pixels[i + 1] = 0xA0;
        pixels[i + 2] = 0x60;
        pixels[i + 3] = 0xFF;
    }
    // The 1 marks pixels with alpha. The bitmap refers to the vector, which therefore has to
    // outlive its use by the player.
    const _vzBitmap bitmap{4, 4, pixels.data(), 1};
    _vzObject* data = vzCore_newBitmapDataFromBitmap(player, &bitmap);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(HNSMovieClip_attachBitmap(plain, data, 1), 0);
    // The depth of -1 leaves the choice of depth to the library, as with the clip above.
    EXPECT_EQ(HNSMovieClip_attachBitmap(a, data, -1), 1);
    // A step and a full redraw, so the new content is on the canvas before it is sampled.
    host.ticks += 50;
    ASSERT_EQ(vzCore_process(player), 0);
    ASSERT_EQ(hn_player_redraw_all(player), 0);
    EXPECT_EQ(host.pixel(1, 1), 0xFF20A060u);
    // x = 6 lies beyond the 4 pixels of the bitmap, so the stage shows there: the bitmap is drawn
    // at its own size.
    EXPECT_EQ(host.pixel(6, 1), 0xFF000000u | kStage);
    for (_vzObject* o : {data, field, a, b, plain, root})
        vzObject_unref(o);
    closeAndDelete(host, player);
}

// Rectangles and points in pixels over the script's twips: 30 twips read as 1 pixel, -30 as
// -1; a reader given something else fills zeros.
TEST_F(VzjniAcceptance, RectanglesAndPointsCrossInPixels)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewRect);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewPoint);
    ZJX_INSTALLED_SYM(*lib_, HNSRect_getRect);
    ZJX_INSTALLED_SYM(*lib_, HNSRect_setRect);
    ZJX_INSTALLED_SYM(*lib_, HNSPoint_getPoint);
    ZJX_INSTALLED_SYM(*lib_, HNSPoint_setPoint);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueDouble);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getDouble);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ASSERT_TRUE(vzCore_process && HNS_NewRect && HNS_NewPoint && HNSRect_getRect && HNSRect_setRect
        && HNSPoint_getPoint && HNSPoint_setPoint && vzObject_setProperty && vzObject_getProperty
        && vzCore_newValueDouble && vzValue_getDouble && vzValue_delete && vzObject_unref);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    // Reads a member as the script would see it, bypassing the entry that converts to whole
    // pixels.
    auto number = [&](_vzObject* o, const char* name) {
        vzValue v{};
        vzObject_getProperty(o, name, &v);
        const double d = vzValue_getDouble(&v);
        vzValue_delete(&v);
        return d;
    };
    // Writes fractions the HNS setters cannot express, as those take whole pixels.
    auto set = [&](_vzObject* o, const char* name, double d) {
        vzValue v = vzCore_newValueDouble(player, d);
        vzObject_setProperty(o, name, &v);
        vzValue_delete(&v);
    };
    // Puts the edges into a vector, so that a mismatch prints all four.
    auto fields = [](const YLRect& r) {
        return std::vector<int32_t>{r.xmin, r.ymin, r.xmax, r.ymax};
    };

    const YLRect r{1, 2, 11, 22};
    _vzObject* rect = HNS_NewRect(player, &r);
    ASSERT_NE(rect, nullptr);
    YLRect back{};
    HNSRect_getRect(rect, &back);
    EXPECT_EQ(fields(back), fields(r));
    // No rectangle given means an empty one, not a failure.
    _vzObject* empty = HNS_NewRect(player, nullptr);
    HNSRect_getRect(empty, &back);
    EXPECT_EQ(fields(back), (std::vector<int32_t>{0, 0, 0, 0}));
    const YLRect moved{-3, 4, 7, 9};
    // Negative edges go through as well; all four come back as set.
    HNSRect_setRect(empty, &moved);
    HNSRect_getRect(empty, &back);
    EXPECT_EQ(fields(back), fields(moved));
    // The script sees what was set; half pixels go toward zero on the way back.
    set(rect, "x", 1.5);
    set(rect, "y", -1.5);
    // 1.5 pixels are 30 twips, and 30 / 20 in whole numbers is 1; -30 / 20 is -1, not -2. Both
    // signs are needed to tell this from rounding down.
    HNSRect_getRect(rect, &back);
    EXPECT_EQ(back.xmin, 1);
    EXPECT_EQ(back.ymin, -1);

    const HNPoint p{3, -4};
    _vzObject* point = HNS_NewPoint(player, &p);
    ASSERT_NE(point, nullptr);
    HNPoint q{};
    HNSPoint_getPoint(point, &q);
    EXPECT_EQ(q.x, 3);
    EXPECT_EQ(q.y, -4);
    const HNPoint to{7, 8};
    HNSPoint_setPoint(point, &to);
    HNSPoint_getPoint(point, &q);
    EXPECT_EQ(q.x, 7);
    EXPECT_EQ(q.y, 8);
    // The script's side sees the pixel value 7, so the twips are an inner matter.
    EXPECT_EQ(number(point, "x"), 7.0);
    set(point, "y", -1.5);
    HNSPoint_getPoint(point, &q);
    EXPECT_EQ(q.y, -1);
    // Each reader given the other kind: zeros.
    q = HNPoint{9, 9};
    // The output held 9 in both fields. A wrong kind is answered with zeros and not by leaving the
    // caller's numbers.
    HNSPoint_getPoint(rect, &q);
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);
    // The same the other way round, with the rectangle reader given the point.
    back = YLRect{9, 9, 9, 9};
    HNSRect_getRect(point, &back);
    EXPECT_EQ(fields(back), (std::vector<int32_t>{0, 0, 0, 0}));
    for (_vzObject* o : {rect, empty, point})
        vzObject_unref(o);
    closeAndDelete(host, player);
}

// BitmapData of every constructor: its size, its pixel format, pixels written and read back
// through both layers (host pixels in place, RGB565 words as worked out by hand), a clone, a
// draw with a matrix, disposal.
TEST_F(VzjniAcceptance, BitmapDataKeepsThePixelsWrittenToIt)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzObject_isBitmapData);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewBitmapData);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewBitmapData16);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewBitmapData16WithTransparentColor);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewBitmapDataFromBitmap);
    ZJX_INSTALLED_SYM(*lib_, HNS_NewBitmapDataFromBitmapWithTransparentColor);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newBitmapData);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newBitmapData16);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newBitmapData16WithTransparentColor);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newBitmapDataFromBitmap);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newBitmapDataFromBitmapWithTransparentColor);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_getWidth);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_getHeight);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_getBitmap);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_getBitmap);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_getPixel);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_getPixel);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_setPixel);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_setPixel);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_invalidate);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_invalidateRect);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_invalidate);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_dispose);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_dispose);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_clone);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_draw);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_loadImage);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_loadImage);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_makeGLTexture);
    ZJX_INSTALLED_SYM(*lib_, HNSBitmapData_renderGL);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_setGLTextureID);
    ZJX_INSTALLED_SYM(*lib_, vzBitmapData_setGLTextureFunc);
    ASSERT_TRUE(vzCore_process && vzObject_unref && vzObject_isBitmapData && HNS_NewBitmapData
        && HNS_NewBitmapData16 && HNS_NewBitmapData16WithTransparentColor
        && HNS_NewBitmapDataFromBitmap && HNS_NewBitmapDataFromBitmapWithTransparentColor
        && vzCore_newBitmapData && vzCore_newBitmapData16
        && vzCore_newBitmapData16WithTransparentColor && vzCore_newBitmapDataFromBitmap
        && vzCore_newBitmapDataFromBitmapWithTransparentColor && HNSBitmapData_getWidth
        && HNSBitmapData_getHeight && HNSBitmapData_getBitmap && vzBitmapData_getBitmap
        && HNSBitmapData_getPixel && vzBitmapData_getPixel && HNSBitmapData_setPixel
        && vzBitmapData_setPixel && HNSBitmapData_invalidate && HNSBitmapData_invalidateRect
        && vzBitmapData_invalidate && HNSBitmapData_dispose && vzBitmapData_dispose
        && HNSBitmapData_clone && HNSBitmapData_draw && HNSBitmapData_loadImage
        && vzBitmapData_loadImage && HNSBitmapData_makeGLTexture && HNSBitmapData_renderGL
        && vzBitmapData_setGLTextureID && vzBitmapData_setGLTextureFunc);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);

    // Host pixels: 3 x 2, R, G, B, A bytes; a 2 x 2 RGB565 buffer.
    std::vector<uint8_t> rgba(3 * 2 * 4, 0xFF);
    // Four RGB565 words. 0x001F sets the five blue bits, which read back as the full 0x0000FF.
    std::vector<uint16_t> words(2 * 2, 0x001F); // blue
    // The two 32-bit descriptions share one buffer and differ only in whether alpha counts. What
    // is written through one bitmap is therefore seen through the other, which the checks below
    // have to allow for.
    const _vzBitmap host32{3, 2, rgba.data(), 1}, host32opaque{3, 2, rgba.data(), 0},
        host16{2, 2, reinterpret_cast<uint8_t*>(words.data()), 2};
    struct Made {
        const char* what;
        _vzObject* data;
        int32_t width, height;
        uint8_t format; // as the readers give it: 0 opaque, 1 with alpha, 2 RGB565
        uint32_t first; // the pixel at (0, 0) as 0xRRGGBB
    };
    // Pairs of the same kind, one from each layer. The order matters: later checks pick single
    // bitmaps by their index, 0 the opaque one, 1 the transparent one, 2 and 3 the RGB565 ones, 6
    // the one on the host's pixels.
    Made made[] = {
        {"HNS opaque", HNS_NewBitmapData(player, 4, 3, 0, 0xFF336699u), 4, 3, 0, 0x336699},
        {"vz transparent", vzCore_newBitmapData(player, 5, 2, 1, 0xFF102030u), 5, 2, 1, 0x102030},
        {"HNS 565", HNS_NewBitmapData16(player, 2, 3, 0xFFFF0000u), 2, 3, 2, 0xFF0000},
        {"vz 565", vzCore_newBitmapData16(player, 3, 3, 0xFF00FF00u), 3, 3, 2, 0x00FF00},
        {"HNS 565 keyed",
            HNS_NewBitmapData16WithTransparentColor(player, 2, 2, 0xFFFFFFFFu, 0x07E0), 2, 2, 2,
            0xFFFFFF},
        {"vz 565 keyed",
            vzCore_newBitmapData16WithTransparentColor(player, 2, 2, 0xFF000000u, 0x00FF00), 2, 2,
            2, 0x000000},
        {"HNS host", HNS_NewBitmapDataFromBitmap(player, &host32), 3, 2, 1, 0xFFFFFF},
        {"vz host opaque", vzCore_newBitmapDataFromBitmap(player, &host32opaque), 3, 2, 0,
            0xFFFFFF},
        {"HNS host 565 keyed",
            HNS_NewBitmapDataFromBitmapWithTransparentColor(player, &host16, 0xF800), 2, 2, 2,
            0x0000FF},
        {"vz host 565 keyed",
            vzCore_newBitmapDataFromBitmapWithTransparentColor(player, &host16, 0xFF0000), 2, 2, 2,
            0x0000FF},
    };
    // Writes go to (1, 1) and (1, 0) only, while the first pixel is read at (0, 0). That is why
    // bitmaps sharing a host buffer still find it as expected in a later round. Every bitmap is at
    // least 2 by 2, so the places exist.
    for (const Made& m : made) {
        ASSERT_NE(m.data, nullptr) << m.what;
        EXPECT_EQ(HNSBitmapData_getWidth(m.data), m.width) << m.what;
        EXPECT_EQ(HNSBitmapData_getHeight(m.data), m.height) << m.what;
        _vzBitmap a{}, b{};
        HNSBitmapData_getBitmap(m.data, &a);
        EXPECT_EQ(vzBitmapData_getBitmap(m.data, &b), 1) << m.what;
        EXPECT_EQ(a.width, m.width) << m.what;
        EXPECT_EQ(a.height, m.height) << m.what;
        EXPECT_EQ(a.format, m.format) << m.what;
        EXPECT_EQ(b.format, m.format) << m.what;
        // Both layers hand out the same pixel memory and not a copy of it.
        EXPECT_EQ(a.pixels, b.pixels) << m.what;
        // The mask drops the alpha byte, because formats without alpha may fill it in as they
        // like.
        EXPECT_EQ(HNSBitmapData_getPixel(m.data, 0, 0) & 0xFFFFFF, m.first) << m.what;
        EXPECT_EQ(vzBitmapData_getPixel(m.data, 0, 0) & 0xFFFFFF, m.first) << m.what;
        // Written and read back through both layers.
        EXPECT_NE(HNSBitmapData_setPixel(m.data, 1, 1, 0xFF00FF00u), 0) << m.what;
        // Written through one layer and read through the other, then the reverse for the next
        // pixel. Pure green and red survive the shorter RGB565 form unchanged.
        EXPECT_EQ(vzBitmapData_getPixel(m.data, 1, 1) & 0xFFFFFF, 0x00FF00u) << m.what;
        EXPECT_NE(vzBitmapData_setPixel(m.data, 1, 0, 0xFFFF0000u), 0) << m.what;
        EXPECT_EQ(HNSBitmapData_getPixel(m.data, 1, 0) & 0xFFFFFF, 0xFF0000u) << m.what;
        // The description was taken before the writes and shows the new word: it points at the
        // living pixels. Index 1 is the pixel (1, 0).
        if (m.format == 2) // RGB565 words as stored: red 0xF800, green 0x07E0
            EXPECT_EQ(reinterpret_cast<const uint16_t*>(a.pixels)[1], 0xF800) << m.what;
    }
    // A refused host format: the keyed constructor takes RGB565 only.
    EXPECT_EQ(HNS_NewBitmapDataFromBitmapWithTransparentColor(player, &host32, 0xF800), nullptr);
    // Host pixels stay in place: what the setters wrote is in the host's buffer, and what the
    // host writes is read once it says so.
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 4, rgba.begin() + 8),
        (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
    // The RGB565 buffer of the host has the red word as well, at the place of (1, 0).
    EXPECT_EQ(words[1], 0xF800);
    // Bytes 8 to 10 are the red, green and blue of pixel 2 in the first row, four bytes a pixel.
    rgba[8] = 0x12;
    rgba[9] = 0x34;
    rgba[10] = 0x56;
    // The null stands for the whole bitmap; the calls below also give a part, and after each the
    // value read is still the host's.
    vzBitmapData_invalidate(made[6].data, nullptr);
    EXPECT_EQ(HNSBitmapData_getPixel(made[6].data, 2, 0) & 0xFFFFFF, 0x123456u);
    const YLRect part{0, 0, 3, 1};
    HNSBitmapData_invalidateRect(made[6].data, &part);
    HNSBitmapData_invalidate(made[6].data);
    vzBitmapData_invalidate(made[6].data, &part);
    EXPECT_EQ(HNSBitmapData_getPixel(made[6].data, 2, 0) & 0xFFFFFF, 0x123456u);

    // A clone: its own pixels, the same values.
    _vzObject* clone = HNSBitmapData_clone(made[0].data);
    ASSERT_NE(clone, nullptr);
    // Same size as the source; the pixels are compared one by one after the addresses have been
    // shown to differ.
    EXPECT_EQ(HNSBitmapData_getWidth(clone), 4);
    _vzBitmap original{}, copy{};
    HNSBitmapData_getBitmap(made[0].data, &original);
    HNSBitmapData_getBitmap(clone, &copy);
    EXPECT_NE(copy.pixels, original.pixels);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(
                HNSBitmapData_getPixel(clone, x, y), HNSBitmapData_getPixel(made[0].data, x, y));
    // A draw: the 4 x 3 source into a 5 x 2 target moved right by 1 pixel.
    const double shift[6] = {1, 0, 0, 1, 1, 0};
    // The last two numbers of the matrix are the offset. The source's column 0 lands in column 1,
    // so column 0 of the target keeps its old colour.
    EXPECT_NE(HNSBitmapData_draw(made[1].data, made[0].data, shift), 0);
    EXPECT_EQ(HNSBitmapData_getPixel(made[1].data, 0, 0) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(HNSBitmapData_getPixel(made[1].data, 1, 0) & 0xFFFFFF, 0x336699u);
    // The source got a red pixel at (1, 0) and a green one at (1, 1) in the loop above. Both turn
    // up one column further to the right, so the rows are kept too.
    EXPECT_EQ(HNSBitmapData_getPixel(made[1].data, 2, 0) & 0xFFFFFF, 0xFF0000u); // from (1, 0)
    EXPECT_EQ(HNSBitmapData_getPixel(made[1].data, 2, 1) & 0xFFFFFF, 0x00FF00u); // from (1, 1)
    EXPECT_EQ(HNSBitmapData_getPixel(made[1].data, 1, 1) & 0xFFFFFF, 0x336699u);
    const double none[6] = {1, 0, 0, 1, 0, 0};
    // Refused with 0. The target is not looked at again, as the matrix would not have moved
    // anything.
    EXPECT_EQ(HNSBitmapData_draw(made[1].data, nullptr, none), 0); // no source
    // No GL on a software canvas; the texture entries of the vz layer do nothing.
    EXPECT_EQ(HNSBitmapData_makeGLTexture(made[0].data), 0);
    EXPECT_EQ(HNSBitmapData_renderGL(made[0].data), 0);
    // Called with arbitrary values to show that they leave the pixels alone.
    vzBitmapData_setGLTextureID(made[0].data, 7);
    vzBitmapData_setGLTextureFunc(made[0].data, &host);
    EXPECT_EQ(HNSBitmapData_getPixel(made[0].data, 0, 0) & 0xFFFFFF, 0x336699u);
    // An image loaded into a bitmap covers what it covers; one the host does not have changes
    // nothing.
    host.files["/sd/small.png"] = pngHeader(2, 2, 0x112233FF);
    // Larger than the bitmap in both directions, where the other image is smaller.
    host.files["/sd/big.png"] = pngHeader(8, 8, 0x445566FF);
    EXPECT_EQ(HNSBitmapData_loadImage(made[0].data, "/sd/none.png"), 0);
    EXPECT_EQ(vzBitmapData_loadImage(made[0].data, "/sd/none.png"), 0);
    // After two failed loads the pixel is as it was at creation.
    EXPECT_EQ(HNSBitmapData_getPixel(made[0].data, 0, 0) & 0xFFFFFF, 0x336699u);
    EXPECT_EQ(HNSBitmapData_loadImage(made[0].data, "/sd/small.png"), 1);
    EXPECT_EQ(HNSBitmapData_getPixel(made[0].data, 1, 1) & 0xFFFFFF, 0x112233u);
    // (3, 2) lies outside the 2 by 2 image and keeps its colour: the bitmap is neither cleared nor
    // resized to the image.
    EXPECT_EQ(HNSBitmapData_getPixel(made[0].data, 3, 2) & 0xFFFFFF, 0x336699u);
    EXPECT_EQ(vzBitmapData_loadImage(made[0].data, "/sd/big.png"), 1);
    EXPECT_EQ(HNSBitmapData_getPixel(made[0].data, 3, 2) & 0xFFFFFF, 0x445566u);
    // The 8 by 8 image was cut to the bitmap, which stays 4 wide.
    EXPECT_EQ(HNSBitmapData_getWidth(made[0].data), 4);
    EXPECT_TRUE(host.openFiles.empty());
    // Disposed: no pixels, no BitmapData for the kind tests and the readers.
    HNSBitmapData_dispose(made[2].data);
    // One bitmap through each layer. The script objects remain and are released with the others
    // below.
    vzBitmapData_dispose(made[3].data);
    for (int i : {2, 3}) {
        EXPECT_EQ(vzObject_isBitmapData(made[i].data), 0) << made[i].what;
        EXPECT_EQ(HNSBitmapData_getWidth(made[i].data), 0) << made[i].what;
        // Filled with 9s in advance, so the zero width shows that the reader clears its output
        // when it refuses.
        _vzBitmap gone{9, 9, nullptr, 9};
        EXPECT_EQ(vzBitmapData_getBitmap(made[i].data, &gone), 0) << made[i].what;
        EXPECT_EQ(gone.width, 0) << made[i].what;
    }
    vzObject_unref(clone);
    for (const Made& m : made)
        vzObject_unref(m.data);
    closeAndDelete(host, player);
}

// The player services of the HNS layer: host files written and read back (the buffer the
// host's), System.useCodepage switched, loads started at once.
TEST_F(VzjniAcceptance, PlayerServicesReachTheHostsFiles)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, HNS_GetFileContent);
    ZJX_INSTALLED_SYM(*lib_, HNS_SetFileContent);
    ZJX_INSTALLED_SYM(*lib_, HNS_FreeFileContent);
    ZJX_INSTALLED_SYM(*lib_, HNS_SetUseCodePage);
    ZJX_INSTALLED_SYM(*lib_, HNS_SetNoDelayLoadMovie);
    ASSERT_TRUE(vzCore_process && HNS_GetFileContent && HNS_SetFileContent && HNS_FreeFileContent
        && HNS_SetUseCodePage && HNS_SetNoDelayLoadMovie);
    Host host;
    HNPlayer* player = openMovie(host);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(vzCore_process(player), 0);
    const uint8_t data[5] = {1, 2, 0, 4, 5};
    // Goes through open for writing, write and close of the host. The data holds a zero byte, so a
    // text function on the way would cut it short.
    HNS_SetFileContent(player, "/sd/out.bin", data, 5);
    EXPECT_EQ(host.files["/sd/out.bin"], std::vector<uint8_t>(data, data + 5));
    HNS_SetFileContent(player, "/sd/empty.bin", data, 0); // nothing for no data
    // The entry was not even opened for writing, as that would have created an empty file.
    EXPECT_EQ(host.files.count("/sd/empty.bin"), 0u);
    void* buffer = nullptr;
    int32_t length = -1;
    HNS_GetFileContent(player, "/sd/out.bin", &buffer, &length);
    ASSERT_EQ(length, 5);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + 5),
        std::vector<uint8_t>(data, data + 5));
    // Found in the host's map, so it is not on the player's heap and could outlive the player if
    // it were not freed.
    EXPECT_EQ(host.blocks.count(buffer), 1u); // from the host's allocator
    HNS_FreeFileContent(player, buffer);
    EXPECT_EQ(host.blocks.count(buffer), 0u);
    // A file the host does not have clears both outputs, which still held the address and length
    // of the read before.
    HNS_GetFileContent(player, "/sd/none.bin", &buffer, &length);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(host.openFiles.empty());

    EXPECT_EQ(memberText(*lib_, player, "System.useCodepage"), "false");
    HNS_SetUseCodePage(player, 1);
    // Read back through the script's System object: the switch is the same one a script would set.
    EXPECT_EQ(memberText(*lib_, player, "System.useCodepage"), "true");
    HNS_SetUseCodePage(player, 0);
    EXPECT_EQ(memberText(*lib_, player, "System.useCodepage"), "false");
    // The switch for loads at once, as the extension object shows it.
    EXPECT_EQ(memberText(*lib_, player, "HNExt.noDelayLoadMovie"), "false");
    HNS_SetNoDelayLoadMovie(player, 1);
    EXPECT_EQ(memberText(*lib_, player, "HNExt.noDelayLoadMovie"), "true");
    // Switched off again; the test checks the switch and no load is started with it.
    HNS_SetNoDelayLoadMovie(player, 0);
    EXPECT_EQ(memberText(*lib_, player, "HNExt.noDelayLoadMovie"), "false");
    closeAndDelete(host, player);
}

// Host text input on an input field: a press on the field starts it (the host gets the
// field's text and place); the host's reports change the text and the selection, and an end
// report finishes it, after which reports change nothing.
std::vector<std::string> gInputBegins;
TEST_F(VzjniScripted, TextInputReportsEditTheFieldUnderInput)
{
    ZJX_INSTALLED_SYM(*lib_, vzCore_setHAL);
    ZJX_INSTALLED_SYM(*lib_, vzCore_process);
    ZJX_INSTALLED_SYM(*lib_, vzCore_getRootMovieClip);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueString);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, HNSMovieClip_createTextField);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mousePress);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseRelease);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_value_changed);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_value_changed_w);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_selection_changed);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_end_input);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_end_input_w);
    ZJX_INSTALLED_SYM(*lib_, hn_player_text_set_cursor_type);
    ZJX_INSTALLED_SYM(*lib_, vzCore_setInputTextCursorType);
    ZJX_INSTALLED_SYM(*lib_, vzCore_applyInputTextValue);
    ZJX_INSTALLED_SYM(*lib_, vzCore_replaceInputTextValue);
    ZJX_INSTALLED_SYM(*lib_, vzCore_applyInputTextSelection);
    ZJX_INSTALLED_SYM(*lib_, vzCore_endInputText);
    ZJX_INSTALLED_SYM(*lib_, vzCore_initUTF8String);
    ASSERT_TRUE(vzCore_setHAL && vzCore_process && vzCore_getRootMovieClip && vzCore_newValueString
        && vzObject_setProperty && vzObject_unref && vzValue_delete && HNSMovieClip_createTextField
        && vzCore_mousePress && vzCore_mouseRelease && hn_player_text_value_changed
        && hn_player_text_value_changed_w && hn_player_text_selection_changed
        && hn_player_text_end_input && hn_player_text_end_input_w && hn_player_text_set_cursor_type
        && vzCore_setInputTextCursorType && vzCore_applyInputTextValue
        && vzCore_replaceInputTextValue && vzCore_applyInputTextSelection && vzCore_endInputText
        && vzCore_initUTF8String);
    // Global because the callback captures nothing, so it is emptied first.
    gInputBegins.clear();
    _vzHALInputText input{};
    // Notes the version, the text and the place as one line per start of input. The entry is
    // stored under the table's general function type, so the parameters here have to match what
    // the library passes. Its answer is 0.
    input.begin = reinterpret_cast<vzHALSpare>(+[](void*, int32_t version, const HNTextInfo* info) {
        gInputBegins.push_back(std::to_string(version) + ":"
            + (info->text != nullptr ? info->text : "") + "@" + std::to_string(info->xmin) + ","
            + std::to_string(info->ymin));
        return int32_t(0);
    });
    // Names only the input-text table. The tables set at creation stay in force, as the pixels,
    // clock and memory of this player show in what follows.
    _vzHAL table{};
    table.version = 1;
    table.size = sizeof(_vzHAL);
    table.inputText = &input;
    vzCore_setHAL(player_, &table);

    _vzObject* root = vzCore_getRootMovieClip(player_);
    // The field covers x 10 to 130 and y 100 to 130. The press in begin, at (20, 110), is inside
    // it.
    _vzObject* field = HNSMovieClip_createTextField(root, "field", 30, 10, 100, 120, 30, "start");
    ASSERT_NE(field, nullptr);
    vzValue kind = vzCore_newValueString(player_, "input");
    // A field made this way is only for display until its type is changed; without this the press
    // would start no input.
    vzObject_setProperty(field, "type", &kind);
    vzValue_delete(&kind);
    host_.ticks += 50;
    // A step after the change, before the pointer is used on the field.
    ASSERT_EQ(vzCore_process(player_), 0);
    auto text = [&] { return memberText(*lib_, player_, "_root.field.text"); };
    // Press and release at one place. Used three times, since each end report closes the input and
    // the next round needs a new start.
    auto begin = [&] {
        EXPECT_EQ(vzCore_mousePress(player_, 20, 110), 0);
        EXPECT_EQ(vzCore_mouseRelease(player_, 20, 110), 0);
    };
    begin();
    ASSERT_EQ(gInputBegins.size(), 1u);
    // The first eight characters hold the content's version, 7, and the field's text. The position
    // behind the @ is not compared.
    EXPECT_EQ(gInputBegins[0].substr(0, 8), "7:start@");

    _vzString applied{}, xy{};
    vzCore_initUTF8String(player_, &applied, "applied");
    vzCore_initUTF8String(player_, &xy, "XY");
    struct Edit {
        const char* what;
        std::function<int32_t()> edit;
        const char* text;
    };
    // The rows build on one another, so their order is fixed: "applied" with its first two letters
    // replaced is "XYplied", and with those two removed "plied". Selection and caret reports leave
    // the text alone. The last row comes after the end of the input and is taken with 0 but has no
    // effect.
    const Edit edits[] = {
        {"value", [&] { return hn_player_text_value_changed(player_, "typed"); }, "typed"},
        {"UTF-16 value", [&] { return hn_player_text_value_changed_w(player_, u"w\u00E9de"); },
            "w\xC3\xA9"
            "de"},
        {"no value", [&] { return hn_player_text_value_changed(player_, nullptr); }, ""},
        {"descriptor", [&] { return vzCore_applyInputTextValue(player_, &applied); }, "applied"},
        {"replaced", [&] { return vzCore_replaceInputTextValue(player_, 0, 2, &xy); }, "XYplied"},
        {"removed", [&] { return vzCore_replaceInputTextValue(player_, 0, 2, nullptr); }, "plied"},
        {"selection", [&] { return hn_player_text_selection_changed(player_, 1, 3); }, "plied"},
        {"selection", [&] { return vzCore_applyInputTextSelection(player_, 0, 2); }, "plied"},
        {"caret", [&] { return hn_player_text_set_cursor_type(player_, 1); }, "plied"},
        {"caret", [&] { return vzCore_setInputTextCursorType(player_, 0); }, "plied"},
        {"end with text", [&] { return hn_player_text_end_input(player_, "done"); }, "done"},
        {"after the end", [&] { return hn_player_text_value_changed(player_, "late"); }, "done"},
    };
    for (const Edit& e : edits) {
        // 0 for each report, also for the one after the end: a host may report late without
        // getting an error.
        EXPECT_EQ(e.edit(), 0) << e.what;
        EXPECT_EQ(text(), e.text) << e.what;
    }
    begin();
    // The count went up by one, so the same field can be entered again after it was ended.
    EXPECT_EQ(gInputBegins.size(), 2u);
    // The UTF-16 form of the same report, on the second input.
    EXPECT_EQ(hn_player_text_end_input_w(player_, u"wide end"), 0);
    EXPECT_EQ(text(), "wide end");
    EXPECT_EQ(hn_player_text_value_changed(player_, "late"), 0);
    EXPECT_EQ(text(), "wide end");
    begin();
    EXPECT_EQ(gInputBegins.size(), 3u);
    // Ends the input without delivering a text, where the other two end reports set one.
    EXPECT_EQ(vzCore_endInputText(player_), 0); // no text: the field keeps its own
    EXPECT_EQ(text(), "wide end");
    EXPECT_EQ(vzCore_applyInputTextValue(player_, &applied), 0);
    // The report after this end is ignored as well, so all three ways of ending really close the
    // input.
    EXPECT_EQ(text(), "wide end");
    vzObject_unref(field);
    vzObject_unref(root);
}

// Touch points in the touch-point input mode of the extension's Multitouch object: a listener
// of native functions records each touch event with the point's id and stage x as the object
// answers them at that moment.
struct TouchSeen {
    // A letter for the event, b, m or e, then the point's id and position as the script object
    // gives them.
    char what;
    int32_t id, x;
    // Compares member by member, which is what lets whole vectors of events be compared below.
    bool operator==(const TouchSeen&) const = default;
};
std::vector<TouchSeen> gTouches;
// Borrowed: the test's word for the object keeps it alive while the callbacks use it, and the
// pointer is cleared at the end.
_vzObject* gMultitouch = nullptr;
// The three events need functions of their own, since a callback is not told which event it
// serves. The letter is a template argument, so one body makes all three.
template <char kWhat> void touchCallback(void*, _vzObject*, int32_t, vzValue*, vzValue*)
{
    // The touch data is asked of the Multitouch object during the event, because it describes the
    // event being delivered; afterwards it could be that of another.
    vzValue id{}, x{};
    VZ_ENTRY(vzObject_callMethod)(gMultitouch, "getTouchPointID", 0, nullptr, &id);
    VZ_ENTRY(vzObject_callMethod)(gMultitouch, "getStageX", 0, nullptr, &x);
    gTouches.push_back(
        TouchSeen{kWhat, VZ_ENTRY(vzValue_getInteger)(&id), VZ_ENTRY(vzValue_getInteger)(&x)});
    VZ_ENTRY(vzValue_delete)(&id);
    VZ_ENTRY(vzValue_delete)(&x);
}

TEST_F(VzjniScripted, TouchPointsReachTheMultitouchListener)
{
    // The callbacks look entries up through gSeen, so it has to name this test's library before
    // the listener is made.
    gSeen = Seen{};
    gSeen.lib = lib_.get();
    ZJX_INSTALLED_SYM(*lib_, vzCore_getGlobalObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newObject);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newFunction);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueString);
    ZJX_INSTALLED_SYM(*lib_, vzCore_newValueObject);
    ZJX_INSTALLED_SYM(*lib_, vzObject_getProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_setProperty);
    ZJX_INSTALLED_SYM(*lib_, vzObject_callMethod);
    ZJX_INSTALLED_SYM(*lib_, vzObject_ref);
    ZJX_INSTALLED_SYM(*lib_, vzObject_unref);
    ZJX_INSTALLED_SYM(*lib_, vzValue_getObject);
    ZJX_INSTALLED_SYM(*lib_, vzValue_delete);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_press_multi);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseMoveMulti);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_release_multi);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mousePressMulti);
    ZJX_INSTALLED_SYM(*lib_, hn_player_mouse_move_multi);
    ZJX_INSTALLED_SYM(*lib_, vzCore_mouseReleaseMulti);
    ASSERT_TRUE(vzCore_getGlobalObject && vzCore_newObject && vzCore_newFunction
        && vzCore_newValueString && vzCore_newValueObject && vzObject_getProperty
        && vzObject_setProperty && vzObject_callMethod && vzObject_ref && vzObject_unref
        && vzValue_getObject && vzValue_delete && hn_player_mouse_press_multi
        && vzCore_mouseMoveMulti && hn_player_mouse_release_multi && vzCore_mousePressMulti
        && hn_player_mouse_move_multi && vzCore_mouseReleaseMulti);
    _vzObject* global = vzCore_getGlobalObject(player_);
    vzValue ext{}, touch{};
    ASSERT_NE(vzObject_getProperty(global, "HNExt", &ext), 0);
    ASSERT_NE(vzObject_getProperty(vzValue_getObject(&ext), "Multitouch", &touch), 0);
    // No reference is taken; touch holds the object until the releases at the end.
    gMultitouch = vzValue_getObject(&touch);
    ASSERT_NE(gMultitouch, nullptr);
    vzValue mode = vzCore_newValueString(player_, "touchPoint");
    // Only in this mode do the points reach a touch listener. The property is read back as text to
    // see that the value was taken.
    vzObject_setProperty(gMultitouch, "inputMode", &mode);
    EXPECT_EQ(memberText(*lib_, player_, "HNExt.Multitouch.inputMode"), "touchPoint");
    _vzObject* listener = vzCore_newObject(player_, nullptr, 0, nullptr);
    for (auto [name, callback] : {std::pair{"onTouchBegin", &touchCallback<'b'>},
             {"onTouchMove", &touchCallback<'m'>}, {"onTouchEnd", &touchCallback<'e'>}})
        vzObject_unref(vzCore_newFunction(player_, callback, 0, listener, name));
    // The listener is passed as an argument, so it has to be wrapped in a value, which gets
    // released with the others.
    vzValue listenerValue = vzCore_newValueObject(player_, listener), added{};
    vzObject_callMethod(gMultitouch, "addListener", 1, &listenerValue, &added);

    // One pointer call and the list of events it must cause, in order. The list may be empty.
    struct Step {
        const char* what;
        std::function<int32_t()> call;
        std::vector<TouchSeen> seen;
    };
    // A point reports its place before its change of state: a press at a new place is a move and
    // then a begin, a release somewhere else a move and then an end. A release at the place the
    // point is at gives the end alone, and a move to the same place nothing. Points 2 and 3 are
    // down at once and keep their ids apart.
    const Step steps[] = {
        {"press 2", [&] { return hn_player_mouse_press_multi(player_, 30, 40, 2); },
            {{'m', 2, 30}, {'b', 2, 30}}},
        {"move 2", [&] { return vzCore_mouseMoveMulti(player_, 35, 40, 2); }, {{'m', 2, 35}}},
        {"press 3", [&] { return vzCore_mousePressMulti(player_, 90, 10, 3); },
            {{'m', 3, 90}, {'b', 3, 90}}},
        {"release 2 where it is", [&] { return hn_player_mouse_release_multi(player_, 35, 40, 2); },
            {{'e', 2, 35}}},
        {"move 3", [&] { return hn_player_mouse_move_multi(player_, 91, 12, 3); }, {{'m', 3, 91}}},
        {"move 3 nowhere", [&] { return hn_player_mouse_move_multi(player_, 91, 12, 3); }, {}},
        {"release 3", [&] { return vzCore_mouseReleaseMulti(player_, 95, 12, 3); },
            {{'m', 3, 95}, {'e', 3, 95}}},
    };
    // The record is emptied before each step, so each row lists its own events in full. The steps
    // depend on the positions left by the ones before and cannot be reordered.
    for (const Step& s : steps) {
        gTouches.clear();
        EXPECT_EQ(s.call(), 0) << s.what;
        EXPECT_EQ(gTouches, s.seen) << s.what;
    }
    for (vzValue* v : {&ext, &touch, &mode, &listenerValue, &added})
        vzValue_delete(v);
    vzObject_unref(listener);
    vzObject_unref(global);
    // Cleared once the value that kept the object alive has been released.
    gMultitouch = nullptr;
}

} // namespace
