// The OpenGL ES 2 render driver of a display whose canvas is a GL surface (pixel format 15):
// the host's EGL context brought up, made current, swapped and given up, frames cleared to the
// background with bitmaps drawn from their textures, masks in the stencil buffer, and the GL
// work of the native bitmap services between frames.
#pragma once

class YLRenderDriver;
struct YLDisplay;

// The GL driver of a display, from the display's heap (freed as YLRenderDriverMaker's are);
// null when out of memory.
YLRenderDriver* HNGLRenderDriver_new(YLDisplay* display);
