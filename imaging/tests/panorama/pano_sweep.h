// A simulated panorama sweep: a wide scene of photographs wrapped around a cylinder and seen
// through a camera turning about its vertical axis with a known focal length, with small
// tilt and roll, exposure changes and noise. The scene itself is the true cylindrical
// panorama when the cylinder radius equals the focal length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pixmora/panorama.h"

namespace panotest {

struct Scene {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // The scene written by make_scene.py at build time; empty when it cannot be read.
    static Scene Load(const std::string& path);
    double Radius() const; // width / (2 pi)
};

// The scene of the build (PANORAMA_SCENE), loaded once.
const Scene& TheScene();

constexpr double kDeg = 3.14159265358979323846 / 180.0;

struct Camera {
    int width = 640, height = 480;
    double focal = 756; // pixels
    double yaw = 0;     // radians, growing to the right
    double pitch = 0;   // radians, tilt up or down
    double roll = 0;    // radians
    double gain = 1.0;  // exposure
    double noise = 0;   // standard deviation of added noise, in levels
    uint32_t seed = 1;
    // Render the frame already projected onto the cylinder (what the stitch matches): the
    // frames of a turning camera are then plain shifts of the scene, by focal x yaw columns.
    bool cylindrical = false;
    // Turn the view a quarter clockwise: the frame (width x height) is what a camera of height x
    // width sees, so turning (yaw) sweeps the frame vertically, over a cylinder lying on its
    // side. The true panorama is then the scene turned the same way.
    bool turned = false;
};

// One frame and its image record (the record points into the frame's own pixels).
struct Frame {
    std::vector<uint8_t> pixels;
    KPS_OFFSCREEN rec{};
    int width = 0, height = 0;
    uint8_t Y(int x, int y) const; // luminance at (x, y), whatever the layout
};

// Renders the camera's view in a pixel-format code of the engine: 16 (I420), 19 (NV21),
// 34 (YUYV), 36 (UYVY) or 49 (BGR24). Line bytes = row bytes + pad.
Frame Render(const Scene& scene, const Camera& cam, MDWord format, int pad = 0);

// A flat frame of one luminance in a format, for the frames without texture.
Frame Flat(int width, int height, MDWord format, uint8_t level);

// Scene displacement at the image centre, in frame pixels, between yaws a and b (the
// scene moves left when the camera turns right).
double CentreShift(const Camera& cam, double yawFrom, double yawTo);

// An 8-bit grey image of the scene's luminance (for tests of the tracker alone): the window
// [x0, x0 + w) x [y0, y0 + h) of the scene, bilinear at fractional positions.
std::vector<uint8_t> SceneWindow(const Scene& scene, double x0, double y0, int w, int h);

} // namespace panotest
