// The software render driver: frames of the display drawn by the software rasterizer into the
// host's canvas, and subtrees into bitmap pixels. A canvas of the GL format gets the OpenGL
// surface through the host's EGL entries, cleared to the background and swapped each frame
// (shapes, bitmaps and text on GL are the GL renderer's).
#pragma once

// Makes the software driver the driver of the displays made from now on (the load entry and
// the test host call it at start-up).
void HNSoftwareRenderDriver_install();
