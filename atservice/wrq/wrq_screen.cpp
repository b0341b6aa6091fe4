// Screen capture through the framebuffer driver's private copy request. The screen is copied
// only while the backlight level says the display shows an image; otherwise it reads black.
// A rectangle outside the screen is refused (data length 0) rather than read out of bounds.
#include "wrq_screen.h"

#include "zjx/base/byte_order.h"
#include "zjx/base/fd.h"

#include "wrq_channel.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct rectangle {
    int x;
    int y;
    int width;
    int height;
};

uint32_t brightness(const uint8_t* pixel)
{
    return (77u * pixel[1] + 150u * pixel[2] + 29u * pixel[3]) / 256u;
}

// Packs the rectangle 8 pixels to a byte, first pixel in the top bit, rows padded to 32 pixels.
uint32_t convert_black_and_white(const std::vector<uint8_t>& screen, uint32_t xres,
    const rectangle& area, uint8_t threshold, uint8_t* out)
{
    const uint32_t row_bytes = static_cast<uint32_t>((area.width + 31) / 32 * 4);
    for (int row = 0; row < area.height; row++) {
        uint8_t* line = out + static_cast<size_t>(row) * row_bytes;
        memset(line, 0, row_bytes);
        for (int column = 0; column < area.width; column++) {
            size_t at
                = (static_cast<size_t>(area.y + row) * xres + static_cast<size_t>(area.x + column))
                * 4;
            if (brightness(&screen[at]) >= threshold) {
                line[column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
            }
        }
    }
    return row_bytes * static_cast<uint32_t>(area.height);
}

uint32_t convert_rgb565(
    const std::vector<uint8_t>& screen, uint32_t xres, const rectangle& area, uint8_t* out)
{
    uint8_t* cursor = out;
    for (int row = 0; row < area.height; row++) {
        for (int column = 0; column < area.width; column++) {
            const uint8_t* pixel = &screen[(static_cast<size_t>(area.y + row) * xres
                                               + static_cast<size_t>(area.x + column))
                * 4];
            uint16_t value = static_cast<uint16_t>(
                (pixel[2] >> 3) << 11 | (pixel[1] >> 2) << 5 | (pixel[0] >> 3));
            zjx::store_le16(cursor, value);
            cursor += 2;
        }
    }
    return static_cast<uint32_t>(cursor - out);
}

void write_bitmap(const uint8_t* data, uint32_t data_length, const rectangle& area)
{
    zjx::unique_fd fd(open(WRQ_BITMAP_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444));
    if (fd < 0) {
        fprintf(stderr, "Can't open /data/uvd.bmp\n");
        return;
    }
    std::vector<uint8_t> file = wrq_bitmap_header(area.width, area.height, data_length);
    file.insert(file.end(), data, data + data_length);
    ssize_t written = write(fd.get(), file.data(), file.size());
    fd.reset();
    printf("[UVD] bmp written, count = %d bytes\n", static_cast<int>(written));
}

// Reads the screen and converts the rectangle into data; returns the data length (0: nothing).
uint32_t read_framebuffer(uint8_t* capture, rectangle* area, uint8_t mode, uint8_t threshold)
{
    zjx::unique_fd fd(open(WRQ_FRAMEBUFFER, O_RDWR | O_CLOEXEC));
    if (fd < 0) {
        fprintf(stderr, "Can't open %s\n", WRQ_FRAMEBUFFER);
        return 0;
    }
    fb_var_screeninfo info{};
    if (ioctl(fd.get(), FBIOGET_VSCREENINFO, &info) != 0) {
        perror("fbdev ioctl");
        return 0;
    }
    if (info.bits_per_pixel != 32) {
        fprintf(stderr, "bpp is not 32\n");
        return 0;
    }
    printf("[UVD] BPP 16 enabled\n");
    printf("[UVD] fbvar.xres= %d, fbvar.yres= %d, fbvar.pixel= %d\n", info.xres, info.yres,
        info.bits_per_pixel);
    if (area->width <= 0) {
        area->width = static_cast<int>(info.xres);
    }
    if (area->height <= 0) {
        area->height = static_cast<int>(info.yres);
    }
    const size_t size = size_t{info.xres} * info.yres * 4;
    printf("[UVD] x_offset= %d, y_offset= %d, width= %d, height= %d, size= %d\n", area->x, area->y,
        area->width, area->height, static_cast<int>(size));
    printf("[UVD] fb offset(%d, %d)\n", info.xoffset, info.yoffset);
    if (area->x < 0 || area->y < 0 || int64_t{area->x} + area->width > int64_t{info.xres}
        || int64_t{area->y} + area->height > int64_t{info.yres}) {
        WRQ_ERROR("rectangle outside the screen");
        return 0;
    }
    std::vector<uint8_t> screen(size, 0);
    uint32_t level = 0;
    if (ioctl(fd.get(), WRQ_FB_BACKLIGHT_LEVEL, &level) == 0 && level >= 1) {
        if (ioctl(fd.get(), WRQ_FB_COPY_SCREEN, screen.data()) != 0) {
            WRQ_ERROR("[UVD] capture/ioctl failed to capture screen from ioctl");
            return 0;
        }
    }
    fd.reset();
    printf("\n[UVD] convertFBtoBMP\n");
    uint32_t data_length;
    if (mode == 1) {
        printf("[UVD] B&W requested\n");
        if (static_cast<size_t>((area->width + 31) / 32 * 4) * static_cast<size_t>(area->height)
            > WRQ_CAPTURE_DATA_MAX) {
            return 0;
        }
        data_length = convert_black_and_white(screen, info.xres, *area, threshold, capture);
    } else {
        printf("[UVD] RGB requested\n");
        if (static_cast<size_t>(area->width) * static_cast<size_t>(area->height) * 2
            > WRQ_CAPTURE_DATA_MAX) {
            return 0;
        }
        data_length = convert_rgb565(screen, info.xres, *area, capture);
        write_bitmap(capture, data_length, *area);
    }
    fflush(stdout);
    return data_length;
}

int process_capture_screen(const wrq_capture_request& request, std::string* payload)
{
    if (payload == nullptr) {
        WRQ_ERROR("[UVD] Screen buffer is empty..");
        return -1;
    }
    rectangle area{request.x, request.y, request.width / 4 * 4, request.height / 4 * 4};
    const int header_width = area.width;
    const int header_height = area.height;
    std::vector<uint8_t> reply(WRQ_CAPTURE_HEADER_BYTES + WRQ_CAPTURE_DATA_MAX);
    uint32_t data_length = read_framebuffer(reply.data(), &area, request.mode, request.threshold);
    // The data moves up behind the header.
    memmove(reply.data() + WRQ_CAPTURE_HEADER_BYTES, reply.data(), data_length);
    std::vector<uint8_t> header
        = wrq_capture_header(request, header_width, header_height, data_length);
    memcpy(reply.data(), header.data(), header.size());
    return wrq_encode_reply(reply.data(), WRQ_CAPTURE_HEADER_BYTES + data_length, payload);
}

} // namespace

wrq_capture_request wrq_parse_capture_request(const uint8_t* request, size_t length)
{
    uint8_t bytes[16] = {};
    memcpy(bytes, request, std::min<size_t>(length, sizeof(bytes)));
    auto signed16 = [&bytes](size_t at) {
        return static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8));
    };
    return {signed16(3), signed16(5), signed16(7), signed16(9), bytes[12], bytes[13], bytes[14],
        bytes[15]};
}

std::vector<uint8_t> wrq_capture_header(
    const wrq_capture_request& request, int width, int height, uint32_t data_length)
{
    std::vector<uint8_t> header = {0xF0, 0x01, 0x00};
    wrq_put16(&header, static_cast<uint16_t>(width == 0 ? 480 : width));
    wrq_put16(&header, static_cast<uint16_t>(height == 0 ? 800 : height));
    header.push_back(request.mode == 1 ? 1 : 16);
    header.push_back(request.mode);
    header.push_back(request.echo13);
    header.push_back(request.echo14);
    header.push_back(request.threshold);
    wrq_put32(&header, data_length);
    return header;
}

std::vector<uint8_t> wrq_bitmap_header(int width, int height, uint32_t data_length)
{
    std::vector<uint8_t> header = {'B', 'M'};
    wrq_put32(&header, data_length + WRQ_BITMAP_HEADER_BYTES);
    wrq_put32(&header, 0);
    wrq_put32(&header, WRQ_BITMAP_HEADER_BYTES);
    wrq_put32(&header, 40);
    wrq_put32(&header, static_cast<uint32_t>(width));
    wrq_put32(&header, static_cast<uint32_t>(height));
    wrq_put16(&header, 1);
    wrq_put16(&header, 16);
    wrq_put32(&header, 0);
    wrq_put32(&header, static_cast<uint32_t>(width * height * 2));
    wrq_put32(&header, 5905);
    wrq_put32(&header, 5905);
    wrq_put32(&header, 0);
    wrq_put32(&header, 0);
    return header;
}

int screen_capture(const uint8_t* request, size_t length, std::string* payload)
{
    int produced = process_capture_screen(wrq_parse_capture_request(request, length), payload);
    if (produced <= 0) {
        WRQ_ERROR("Screen capture failed..");
        *payload = "ERROR";
        return static_cast<int>(payload->size());
    }
    return produced;
}
