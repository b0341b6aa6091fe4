// Drawing entry points and view transforms of the embedding interface: redraws, the canvas
// reset, dirty rectangles of the last draw, canvas mode, zoom, pan and the user matrix, and
// what the last draw would have drawn (the draw list and the display matrix) for hosts that
// inspect it.
#pragma once

#include <cstdint>

#include "YLDisplay.h"
#include "YLGeometry.h"
#include "vzExport.h"

struct HNPlayer;

VZ_STATUS_API int32_t hn_player_reset_canvas(HNPlayer* player);
VZ_STATUS_API int32_t vzCore_resetCanvas(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_redraw(HNPlayer* player, const YLRect* rect);
VZ_STATUS_API int32_t hn_player_redraw_all(HNPlayer* player);
VZ_STATUS_API int32_t vzCore_redraw(HNPlayer* player, const YLRect* rect);
VZ_STATUS_API int32_t vzCore_draw(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_get_dirty_rect(
    HNPlayer* player, int32_t* count, const YLRect** rects);
VZ_STATUS_API int32_t vzCore_getDirtyRect(HNPlayer* player, int32_t* count, const YLRect** rects);
VZ_API int32_t vzCore_getCanvasMode(const HNPlayer* player);
VZ_STATUS_API int32_t hn_player_set_canvas_mode(HNPlayer* player, int32_t mode);
VZ_STATUS_API int32_t vzCore_setCanvasMode(HNPlayer* player, int32_t mode);
VZ_STATUS_API int32_t hn_player_set_canvas_geometry(
    HNPlayer* player, float zoom, int32_t panX, int32_t panY);
VZ_STATUS_API int32_t hn_player_zoom_in(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_zoom_out(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_zoom_max(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_zoom_original(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_pan_left(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_pan_right(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_pan_up(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_pan_down(HNPlayer* player);
VZ_API int32_t hn_player_is_zoom_and_pan_enabled(const HNPlayer* player);
// The user transforms answer 1 when applied (SWF main content, not aborted), else 0; the
// vzCore_ forms answer 0 and -1. Translations and scales are 16.16, angles in degrees 16.16.
VZ_STATUS_API int32_t hn_player_reset_transform(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_translate(HNPlayer* player, int32_t dx, int32_t dy);
VZ_STATUS_API int32_t hn_player_scale_real(
    HNPlayer* player, int32_t sx, int32_t sy, int32_t cx, int32_t cy);
VZ_STATUS_API int32_t hn_player_scale(HNPlayer* player, int32_t s, int32_t cx, int32_t cy);
VZ_STATUS_API int32_t hn_player_rotate(HNPlayer* player, int32_t angle, int32_t cx, int32_t cy);
VZ_STATUS_API int32_t vzCore_resetTransform(HNPlayer* player);
VZ_STATUS_API int32_t vzCore_translate(HNPlayer* player, int32_t dx, int32_t dy);
VZ_STATUS_API int32_t vzCore_scale(
    HNPlayer* player, int32_t sx, int32_t sy, int32_t cx, int32_t cy);
VZ_STATUS_API int32_t vzCore_rotate(HNPlayer* player, int32_t angle, int32_t cx, int32_t cy);
VZ_API float hn_player_get_fps(const HNPlayer* player);
// The items of the last drawn frame, in drawing order, and the stage-to-device matrix.
[[nodiscard]] int32_t hn_player_get_draw_list(
    const HNPlayer* player, const HNDrawItem** items, uint32_t* count);
[[nodiscard]] int32_t hn_player_get_display_matrix(const HNPlayer* player, YLMatrix* matrix);
// The text drawing of the last drawn frame: glyphs, rectangles, lines and carets.
[[nodiscard]] int32_t hn_player_get_text_draw_list(
    const HNPlayer* player, const HNTextItem** items, uint32_t* count);
// Full screen asked by the content: with a stage rectangle (pixels) the view is saved and the
// rectangle fills the screen; leaving restores the view at the next canvas reset. The host's
// answer (0 refused).
[[nodiscard]] int32_t hncb_SetFullScreen(HNPlayer* player, int32_t on, const YLRect* stage);
