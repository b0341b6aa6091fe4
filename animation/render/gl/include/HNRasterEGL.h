// OpenGL use of a display's raster through the host's EGL entries: the context's handles and
// flags live in the raster record; the surface size and the context's limits are written to the
// display. Failures stop the player with -40000 (initialise), -40001 (make current), -40002
// (terminate), -40003 (swap), -40004 (surface reset) and -13 (the temporary texture buffer).
// Each answers non-zero on success.
#pragma once

#include <cstdint>

struct HNRaster;

[[nodiscard]] int32_t HNRaster_EGLInit(HNRaster* raster, uint8_t format, uint8_t makeCurrentNow);
[[nodiscard]] int32_t HNRaster_EGLMakeCurrent(HNRaster* raster);
[[nodiscard]] int32_t HNRaster_EGLSwapBuffers(HNRaster* raster);
[[nodiscard]] int32_t HNRaster_EGLResetSurface(HNRaster* raster);
// Gives GL up: the temporary buffers, then (the context made current) the programs and the GL
// objects of every content and node, and with `terminate` the host's EGL. 0 when the context
// cannot be made current (the buffers are freed all the same) or the host fails to terminate.
[[nodiscard]] int32_t HNRaster_EGLTerm(HNRaster* raster, uint8_t terminate, uint8_t flag);
// Ends the GL work of a call: the context is made current again by the next GL use, unless
// the player's configuration keeps it (bit 0x80000).
void HNRaster_EGLEndProcess(HNRaster* raster);
// Per-context set-up once current: the full-redraw countdown, the temporary texture buffer,
// the shader dispatcher, the stencil limit and the texture size limit. 1.
int32_t initGLConfig(HNRaster* raster);
// Grows the temporary texture buffer to the configured texture size squared, 4 bytes a pixel
// (GL-ready rasters only).
void HNRaster_reallocTempTextureBuf(HNRaster* raster);
// The raster's off-screen framebuffer and renderbuffer: made once (names only) when there is
// no framebuffer yet; deleted (names back to 0) when there is one.
void HNRaster_createFrameBufferObject(HNRaster* raster);
void HNRaster_deleteFrameBufferObject(HNRaster* raster);
