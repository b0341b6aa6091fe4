// Screen capture for the test tool: a rectangle of the framebuffer as 1-bit black-and-white
// pixels against a brightness threshold or as 16-bit RGB565 (also kept as a bitmap file).
#ifndef ZJX_ATSERVICE_WRQ_SCREEN_H
#define ZJX_ATSERVICE_WRQ_SCREEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char WRQ_FRAMEBUFFER[] = "/dev/graphics/fb0";
constexpr const char WRQ_BITMAP_FILE[] = "/data/uvd.bmp";
constexpr unsigned long WRQ_FB_COPY_SCREEN = 0x4620;
constexpr unsigned long WRQ_FB_BACKLIGHT_LEVEL = 0x4621;
constexpr size_t WRQ_CAPTURE_HEADER_BYTES = 16;
constexpr size_t WRQ_CAPTURE_DATA_MAX = 480 * 800 * 3;
constexpr size_t WRQ_BITMAP_HEADER_BYTES = 54; // "BM" and 52 bytes

// The capture request's fields (a short request reads as zeros).
struct wrq_capture_request {
    int16_t x;
    int16_t y;
    int16_t width;
    int16_t height;
    uint8_t mode; // 1 black and white, else RGB565
    uint8_t echo13;
    uint8_t echo14;
    uint8_t threshold;
};
wrq_capture_request wrq_parse_capture_request(const uint8_t* request, size_t length);

// The 16-byte reply header.
std::vector<uint8_t> wrq_capture_header(
    const wrq_capture_request& request, int width, int height, uint32_t data_length);

// The 54-byte bitmap header for RGB565 data of width x height.
std::vector<uint8_t> wrq_bitmap_header(int width, int height, uint32_t data_length);

// Sub-command 0x01.
int screen_capture(const uint8_t* request, size_t length, std::string* payload);

#endif
