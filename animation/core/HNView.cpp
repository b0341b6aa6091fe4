// The player's side of drawing: when the core draws into the host canvas, how dirty areas
// reach the host (at once, or in two phases), the canvas reset, and the view state — canvas
// mode, zoom, pan, user matrix — that the display turns into its display matrix.
#include "HNView.h"

#include <cstdio>
#include <cstring>

#include "HNCore.h"
#include "HNEmbed.h"
#include "HNFontPool.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "YLFixed.h"

namespace {

bool hostCanRefresh(HNPlayer* player)
{
    return player->host.canvas.refresh != nullptr
        || player->oldTable.entries[kHNCBCanvasRefresh] != nullptr;
}

// One line of diagnostic text drawn by the host in its bold "Unknown" face at 35 pixels, blue,
// at the top-left corner of a band across the canvas and cut to it.
void drawOverlayText(HNCore* core, const char* text, int32_t top, int32_t bottom)
{
    HNPlayer* p = core->player;
    const HNFontInfo info{"Unknown", 35u | (1u << 16)};
    const int32_t handle = HNFontPool_addFont(&core->fontPool, &info);
    if (handle <= 0)
        return;
    char16_t units[32];
    uint16_t count = 0;
    for (; text[count] != '\0' && count < 32; ++count)
        units[count] = static_cast<unsigned char>(text[count]);
    const int32_t width = core->display.canvas.width;
    HNTextInfoW run{};
    run.font = core->fontPool.entries[handle - 1].hostFont;
    run.text = units;
    run.count = count;
    run.xmin = 0;
    run.ymin = top;
    run.xmax = width;
    run.ymax = bottom;
    run.clip = YLRect{0, top, width, bottom};
    run.blue = 255;
    run.alpha = 255;
    hncb_TextOutW(p, &run);
    HNFontPool_removeFont(&core->fontPool, handle);
}

} // namespace

void HNCore::render(bool full)
{
    HNPlayer* p = player;
    // A collection a script asked for runs here, before anything is drawn; never under a
    // script that is still running (a redraw the host asks for from one of its callbacks).
    // Contents marked deleted and no longer in use go with it.
    if (p->vm.runDepth == 0) {
        p->vm.tryGC();
        _purgeContents();
    }
    if (cacheTrimThreshold != 0) {
        // The extension object asked for the caches to go once the heap holds more.
        uint32_t used = 0, total = 0;
        (void)hn_player_get_memory_usage(p, &used, &total); // answers 0 whatever it reads
        if (used > static_cast<uint32_t>(cacheTrimThreshold))
            freeRenderResources(true);
        cacheTrimThreshold = 0;
    }
    if (!hostCanRefresh(p))
        return;
    if (display.appliedQuality != int8_t(p->quality))
        display.setQuality(int8_t(p->quality));
    const uint32_t now = hncb_GetTickCount(p);
    const bool versionOverlay = p->versionOverlayStart != 0 && now - p->versionOverlayStart <= 2000;
    if (versionOverlay || p->fpsOverlay || display.redrawAll) {
        display.redrawAll = 0;
        display.invalidate();
    }
    if (!display.modified && display.dirtyCount == 0)
        return;
    if (display.canvas.pixelFormat == kHNPixelFormatGL) {
        // An OpenGL surface is drawn whole or over its dirty rectangles and shown by the
        // host's swap; a frame the surface refuses is skipped.
        (void)display.renderGL(full);
        display.buildDrawList();
        display.modified = 0;
        return;
    }
    // A frame the host's canvas lock refuses waits, with what it would draw, for the next one.
    if (!hncb_CanvasLock(p))
        return;
    const bool twoPhase = (p->config & 1) != 0;
    const bool firstPhase = twoPhase && !full;
    // The change walk turns marks into matrices, bounds and dirty rectangles.
    display.checkModified();
    display.decomposeDirties();
    YLRect refresh;
    HNRect_setEmpty(&refresh);
    const uint8_t s = display.rasterShift();
    const int32_t round = (1 << s) - 1;
    const uint32_t count = display.dirtyCount;
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        const YLRect& d = display.dirty[i];
        YLRect r{d.xmin >> s, d.ymin >> s, (d.xmax + round) >> s, (d.ymax + round) >> s};
        if (HNRect_isEmpty(&d) || r.xmax - r.xmin < 1 || r.ymax - r.ymin < 1) {
            r = YLRect{0, 0, 0, 0};
        } else {
            YLRect merged;
            HNRect_union(&refresh, &r, &merged);
            refresh = merged;
        }
        p->dirtyRects[i] = r;
    }
    p->dirtyCount = count;
    if (!firstPhase) {
        display.processCachedChain();
        for (uint32_t i = 0; i < count && i < 4; ++i)
            if (p->dirtyRects[i].xmax > p->dirtyRects[i].xmin)
                display.render(&p->dirtyRects[i]);
        keepCanvas = 0;
        // What the frame draws, for the embedding queries.
        display.buildDrawList();
        display.dirtyCount = 0;
        display.modified = 0;
        // The diagnostic overlays over the frame: the version in a band of 40 pixels about the
        // middle, the frame rate in the top 50 pixels.
        if (versionOverlay) {
            const int32_t middle = display.canvas.height / 2;
            drawOverlayText(this, "6.2.6", middle - 20, middle + 20);
        }
        if (p->fpsOverlay) {
            char fps[32];
            std::snprintf(fps, sizeof fps, "%.2f", static_cast<double>(hn_player_get_fps(p)));
            drawOverlayText(this, fps, 0, 50);
        }
    }
    hncb_CanvasUnlock(p);
    if (HNRect_isEmpty(&refresh))
        return;
    if (twoPhase && full)
        return; // the host shows the canvas itself
    hncb_CanvasRefresh(p, &refresh);
}

int32_t hn_player_reset_canvas(HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr || player->aborted
        || player->core->firstProcessPending)
        return 0;
    HNCore* core = player->core;
    HNCanvas& canvas = core->display.canvas;
    YLRenderDriver* driver = core->display.driver;
    // The GL objects go before the host renews the surface (it may come with a new context);
    // the host's EGL stays.
    if (canvas.pixelFormat == kHNPixelFormatGL && driver != nullptr)
        driver->terminate(false);
    if (player->aborted)
        return player->abortReason;
    std::memset(&canvas, 0, sizeof canvas);
    canvas.pixelFormat = kHNPixelFormatR5G6B5;
    hncb_CanvasGet(player, &canvas);
    // A GL surface is brought up, or renewed, by the driver; a host that fails it stops the
    // player, whose reason is the answer.
    if (driver != nullptr && driver->resetCanvas() == 0 && player->aborted)
        return player->abortReason;
    uint8_t state = 0;
    int32_t w = 0, h = 0;
    (void)hncb_GetFullScreen(player, &state, &w, &h); // without the entry, not full screen
    if (player->savedViewValid && !state) {
        // Back from a stage-rectangle full screen: the view from before it.
        player->canvasMode = player->savedCanvasMode;
        player->userMatrix = player->savedUserMatrix;
        player->savedViewValid = 0;
    }
    core->display.updateDisplayMatrix();
    core->display.invalidateAll();
    // The Stage listeners hear of the canvas in noScale mode when the host gave no logical
    // size (the stage is then the canvas, whatever it became), and of a full-screen change at
    // once.
    bool queued = false;
    if ((player->canvasMode & 0x101) == 0x001 && canvas.logicalWidth == 0xFFFF
        && canvas.logicalHeight == 0xFFFF)
        queued = core->_addListenerEvent(kHNListenersStage, "onResize");
    if (state != player->fullScreen) {
        player->fullScreen = state;
        (void)core->_addListenerEvent(kHNListenersStage, "onFullScreen", true, state != 0);
        queued = true;
    }
    if (queued)
        core->runQueuedAction(0);
    return 0;
}

int32_t vzCore_resetCanvas(HNPlayer* player)
{
    if (player != nullptr && player->core != nullptr && !player->core->firstProcessPending)
        (void)hn_player_reset_canvas(player); // the C-API form answers 0
    return 0;
}

int32_t hn_player_redraw(HNPlayer* player, const YLRect* rect)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    HNCore* core = player->core;
    if (core->firstProcessPending)
        return 0;
    if (rect != nullptr && rect->xmin != -5000) {
        const uint8_t s = core->display.rasterShift();
        YLRect shifted{rect->xmin << s, rect->ymin << s, rect->xmax << s, rect->ymax << s};
        // The host names the exact area it lost: no margin.
        core->display.invalidateRect(&shifted, false);
    }
    hn_player_enter(player);
    core->render(true);
    return hn_player_leave(player, 0);
}

int32_t hn_player_redraw_all(HNPlayer* player)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    HNCore* core = player->core;
    if (core->firstProcessPending)
        return 0;
    core->display.invalidateAll();
    hn_player_enter(player);
    const YLRect clip = core->display.extClipRect;
    HNRect_setEmpty(&core->display.extClipRect);
    core->render(true);
    core->display.extClipRect = clip;
    return hn_player_leave(player, 0);
}

int32_t vzCore_redraw(HNPlayer* player, const YLRect* rect)
{
    return rect == nullptr ? hn_player_redraw_all(player) : hn_player_redraw(player, rect);
}

int32_t vzCore_draw(HNPlayer* player)
{
    const YLRect none{-5000, -5000, -5000, -5000};
    return vzCore_redraw(player, &none);
}

int32_t hn_player_get_dirty_rect(HNPlayer* player, int32_t* count, const YLRect** rects)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    *count = static_cast<int32_t>(player->dirtyCount);
    *rects = player->dirtyRects;
    return 0;
}

int32_t vzCore_getDirtyRect(HNPlayer* player, int32_t* count, const YLRect** rects)
{
    (void)hn_player_get_dirty_rect(player, count, rects); // the C-API form answers 0
    return 0;
}

int32_t vzCore_getCanvasMode(const HNPlayer* player)
{
    return player == nullptr ? 0 : player->canvasMode;
}

int32_t hn_player_set_canvas_mode(HNPlayer* player, int32_t mode)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (player->canvasMode == mode)
        return 0;
    player->canvasMode = mode;
    player->core->display.updateDisplayMatrix();
    return 0;
}

int32_t vzCore_setCanvasMode(HNPlayer* player, int32_t mode)
{
    return hn_player_set_canvas_mode(player, mode);
}

int32_t hn_player_set_canvas_geometry(HNPlayer* player, float zoom, int32_t panX, int32_t panY)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    player->zoom = static_cast<int32_t>(zoom * 65536.0f);
    player->panX = panX;
    player->panY = panY;
    player->core->display.updateDisplayMatrix();
    return 0;
}

namespace {

int32_t changeView(HNPlayer* player, int32_t zoomDelta, int32_t zoomSet, int32_t dx, int32_t dy)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    if (zoomSet != 0)
        player->zoom = zoomSet;
    player->zoom += zoomDelta;
    if (dx != 0 || dy != 0) {
        player->panX = (player->panX == 0x7FFFFFFF ? 0 : player->panX) + dx;
        player->panY = (player->panY == 0x7FFFFFFF ? 0 : player->panY) + dy;
    }
    player->core->display.updateDisplayMatrix();
    return 0;
}

bool transformAllowed(HNPlayer* player)
{
    return player != nullptr && player->core != nullptr && !player->aborted
        && player->core->mainContent != nullptr
        && player->core->mainContent->type == kYLContentFlash;
}

void resetViewAfterTransform(HNPlayer* player)
{
    player->zoom = 0x10000;
    player->panX = player->panY = 0x7FFFFFFF;
    player->core->display.updateDisplayMatrix();
}

} // namespace

int32_t hn_player_zoom_in(HNPlayer* p) { return changeView(p, 0x4000, 0, 0, 0); }
int32_t hn_player_zoom_out(HNPlayer* p) { return changeView(p, -0x4000, 0, 0, 0); }
int32_t hn_player_zoom_max(HNPlayer* p) { return changeView(p, 0, 0x30000, 0, 0); }
int32_t hn_player_zoom_original(HNPlayer* p) { return changeView(p, 0, 0x10000, 0, 0); }
int32_t hn_player_pan_left(HNPlayer* p) { return changeView(p, 0, 0, -8, 0); }
int32_t hn_player_pan_right(HNPlayer* p) { return changeView(p, 0, 0, 8, 0); }
int32_t hn_player_pan_up(HNPlayer* p) { return changeView(p, 0, 0, 0, -8); }
int32_t hn_player_pan_down(HNPlayer* p) { return changeView(p, 0, 0, 0, 8); }

int32_t hn_player_is_zoom_and_pan_enabled(const HNPlayer* player)
{
    return player != nullptr && player->core != nullptr && player->core->mainContent != nullptr
            && (player->canvasMode & 0x101) != 1
        ? 1
        : 0;
}

int32_t hn_player_reset_transform(HNPlayer* player)
{
    if (!transformAllowed(player))
        return 0;
    HNMatrix_makeIdentity(&player->userMatrix);
    resetViewAfterTransform(player);
    return 1;
}

int32_t hn_player_translate(HNPlayer* player, int32_t dx, int32_t dy)
{
    if (!transformAllowed(player))
        return 0;
    player->userMatrix.tx += dx >> 16;
    player->userMatrix.ty += dy >> 16;
    resetViewAfterTransform(player);
    return 1;
}

int32_t hn_player_scale_real(HNPlayer* player, int32_t sx, int32_t sy, int32_t cx, int32_t cy)
{
    if (!transformAllowed(player))
        return 0;
    const YLMatrix scale{sx, 0, 0, sy, cx - FixMul(cx, sx), cy - FixMul(cy, sy)};
    YLMatrix product;
    HNMatrix_multiply(&player->userMatrix, &scale, &product);
    player->userMatrix = product;
    resetViewAfterTransform(player);
    return 1;
}

int32_t hn_player_scale(HNPlayer* player, int32_t s, int32_t cx, int32_t cy)
{
    return hn_player_scale_real(player, s, s, cx, cy);
}

int32_t hn_player_rotate(HNPlayer* player, int32_t angle, int32_t cx, int32_t cy)
{
    if (!transformAllowed(player))
        return 0;
    const int32_t c = YLFixed1_cos(angle), s = YLFixed1_sin(angle);
    const int64_t tx = int64_t{cx} * 0x10000 - int64_t{cx} * c + int64_t{cy} * s;
    const int64_t ty = int64_t{cy} * 0x10000 - int64_t{cx} * s - int64_t{cy} * c;
    const YLMatrix rotation{
        c, s, -s, c, static_cast<int32_t>(tx >> 16), static_cast<int32_t>(ty >> 16)};
    YLMatrix product;
    HNMatrix_multiply(&player->userMatrix, &rotation, &product);
    player->userMatrix = product;
    resetViewAfterTransform(player);
    return 1;
}

int32_t vzCore_resetTransform(HNPlayer* p) { return hn_player_reset_transform(p) ? 0 : -1; }
int32_t vzCore_translate(HNPlayer* p, int32_t dx, int32_t dy)
{
    return hn_player_translate(p, dx, dy) ? 0 : -1;
}
int32_t vzCore_scale(HNPlayer* p, int32_t sx, int32_t sy, int32_t cx, int32_t cy)
{
    return hn_player_scale_real(p, sx, sy, cx, cy) ? 0 : -1;
}
int32_t vzCore_rotate(HNPlayer* p, int32_t angle, int32_t cx, int32_t cy)
{
    return hn_player_rotate(p, angle, cx, cy) ? 0 : -1;
}

float hn_player_get_fps(const HNPlayer* player)
{
    // The ring holds the ten latest refresh times; the newest is before the write index.
    const uint8_t newestIndex = player->refreshIndex == 0 ? 9 : player->refreshIndex - 1;
    const uint32_t newest = player->refreshTimes[newestIndex];
    const uint32_t oldest = player->refreshTimes[player->refreshIndex];
    if (newest == 0 || newest == oldest)
        return -1.0f;
    return 9000.0f / static_cast<float>(newest - oldest);
}

// reach-kept: the frame's draw list, read by the content dump tool (sim/vzcontent) and the tests
int32_t hn_player_get_draw_list(const HNPlayer* player, const HNDrawItem** items, uint32_t* count)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->core == nullptr)
        return kHNErrNoCore;
    *items = player->core->display.drawList;
    *count = player->core->display.drawCount;
    return 0;
}

// reach-kept: the stage-to-display matrix the tests read; the Java binding does not ask it
int32_t hn_player_get_display_matrix(const HNPlayer* player, YLMatrix* matrix)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->core == nullptr)
        return kHNErrNoCore;
    *matrix = player->core->display.displayMatrix;
    return 0;
}

// reach-kept: the frame's text draw list the tests read; the Java binding does not ask it
int32_t hn_player_get_text_draw_list(
    const HNPlayer* player, const HNTextItem** items, uint32_t* count)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->core == nullptr)
        return kHNErrNoCore;
    *items = player->core->display.textList;
    *count = player->core->display.textCount;
    return 0;
}

int32_t hncb_SetFullScreen(HNPlayer* player, int32_t on, const YLRect* stage)
{
    uint8_t state = 0;
    int32_t w = 0, h = 0;
    (void)hncb_GetFullScreen(player, &state, &w, &h); // without the entry, not full screen
    if (player->host.canvas.setFullScreen == nullptr)
        return 0;
    if ((state != 0) == (on != 0))
        return 0;
    if (!on)
        return hncb_SetFullScreen(player, 0, 0, 0);
    if (stage == nullptr)
        return hncb_SetFullScreen(player, 1, 0, 0);
    // The stage rectangle fills the screen: the view is saved and replaced meanwhile.
    player->savedCanvasMode = player->canvasMode;
    player->savedUserMatrix = player->userMatrix;
    player->savedViewValid = 1;
    player->canvasMode = 17;
    HNMatrix_makeIdentity(&player->userMatrix);
    player->userMatrix.tx = -stage->xmin;
    player->userMatrix.ty = -stage->ymin;
    const int32_t answer
        = hncb_SetFullScreen(player, 1, stage->xmax - stage->xmin, stage->ymax - stage->ymin);
    if (answer == 0) {
        player->canvasMode = player->savedCanvasMode;
        player->userMatrix = player->savedUserMatrix;
        player->savedViewValid = 0;
    }
    if (player->core != nullptr)
        player->core->display.updateDisplayMatrix();
    return answer;
}
