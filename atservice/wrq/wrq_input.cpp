// Key and touch injection. Events are written in the phone's 16-byte input-event layout; the
// devices are opened per command and their driver version is asked first, as a check that a
// real input device is behind the path. The touch position persists between commands so a
// relative move continues from the last touch.
#include "wrq_input.h"

#include "zjx/base/byte_order.h"
#include "zjx/base/fd.h"

#include "wrq_channel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int TOUCH_PAUSE_MS = 50;
constexpr int POWER_KEY = 116;

struct key_pair {
    int tool_code;
    int linux_code;
};

const key_pair key_table[] = {
    {33, 102}, // home
    {43, 217}, // search
    {68, 114}, // volume down
    {69, 116}, // power
    {71, 95},  // (code 95)
    {79, 139}, // menu
    {85, 115}, // volume up
    {94, 158}, // back
};

// The remembered touch position (panel units), shared by all touch commands.
int32_t touch_x = 0;
int32_t touch_y = 0;

void write_event(int fd, uint16_t type, uint16_t code, int32_t value)
{
    auto bytes = wrq_input_event_bytes(type, code, value);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fprintf(stderr, "write event failed, %s\n", strerror(errno));
    }
}

// Opens an input device and asks its driver version; not open when either fails.
zjx::unique_fd open_input_device(const char* path)
{
    zjx::unique_fd fd(open(path, O_RDWR | O_CLOEXEC));
    if (fd < 0) {
        return {};
    }
    int version = 0;
    if (ioctl(fd.get(), EVIOCGVERSION, &version) != 0) {
        return {};
    }
    return fd;
}

void pause_ms(int milliseconds)
{
    timespec pause{0, milliseconds * 1000L * 1000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

void touch_report(int fd)
{
    write_event(fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 4);
    write_event(fd, EV_ABS, ABS_MT_POSITION_X, touch_x);
    write_event(fd, EV_ABS, ABS_MT_POSITION_Y, touch_y);
    write_event(fd, EV_SYN, SYN_MT_REPORT, 0);
    write_event(fd, EV_SYN, SYN_MT_REPORT, 0);
    write_event(fd, EV_SYN, SYN_REPORT, 0);
}

void touch_release(int fd)
{
    write_event(fd, EV_SYN, SYN_MT_REPORT, 0);
    write_event(fd, EV_SYN, SYN_REPORT, 0);
}

int device_failure(std::string* payload)
{
    payload->assign(1, '\0');
    return 1;
}

int encode_request(const uint8_t* request, size_t length, std::string* payload)
{
    return wrq_encode_reply(request, length, payload);
}

} // namespace

std::array<uint8_t, WRQ_INPUT_EVENT_BYTES> wrq_input_event_bytes(
    uint16_t type, uint16_t code, int32_t value)
{
    std::array<uint8_t, WRQ_INPUT_EVENT_BYTES> bytes{};
    zjx::store_le16(&bytes[8], type);
    zjx::store_le16(&bytes[10], code);
    zjx::store_le32(&bytes[12], static_cast<uint32_t>(value));
    return bytes;
}

int convert_keycode_uvd_to_linux(int tool_code)
{
    for (const key_pair& pair : key_table) {
        if (pair.tool_code == tool_code) {
            return pair.linux_code;
        }
    }
    WRQ_ERROR("unknown key input");
    return 0;
}

int convert_keycode_linux_to_uvd(int linux_code)
{
    for (const key_pair& pair : key_table) {
        if (pair.linux_code == linux_code) {
            return pair.tool_code;
        }
    }
    WRQ_ERROR("unknown key input");
    return 0;
}

int16_t wrq_touch_panel_units(int16_t pixels)
{
    float scaled = static_cast<float>(pixels) * 2.164f;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(scaled)));
}

int uvd_subcmd_key_press(const uint8_t* request, size_t length, std::string* payload)
{
    const zjx::unique_fd fd = open_input_device(WRQ_KEY_DEVICE);
    if (fd < 0) {
        return device_failure(payload);
    }
    int code = convert_keycode_uvd_to_linux(length > 2 ? request[2] : 0);
    if (code != 0) {
        write_event(fd, EV_KEY, static_cast<uint16_t>(code), 1);
        write_event(fd, EV_SYN, SYN_REPORT, 0);
        write_event(fd, EV_KEY, static_cast<uint16_t>(code), 0);
        write_event(fd, EV_SYN, SYN_REPORT, 0);
    }
    return encode_request(request, length, payload);
}

int uvd_subcmd_key_transition(const uint8_t* request, size_t length, std::string* payload)
{
    const zjx::unique_fd fd = open_input_device(WRQ_KEY_DEVICE);
    if (fd < 0) {
        return device_failure(payload);
    }
    int32_t value = length > 2 ? request[2] : 0;
    int code = convert_keycode_uvd_to_linux(length > 3 ? request[3] : 0);
    if (code == POWER_KEY) {
        const zjx::unique_fd power(open(WRQ_POWER_KEY_DEVICE, O_RDWR | O_CLOEXEC));
        if (power >= 0) {
            write_event(power.get(), EV_KEY, POWER_KEY, value);
            write_event(power.get(), EV_SYN, SYN_REPORT, 0);
        } else {
            fprintf(stderr, "write event failed, %s\n", strerror(errno));
        }
    } else {
        write_event(fd, EV_KEY, static_cast<uint16_t>(code), value);
        write_event(fd, EV_SYN, SYN_REPORT, 0);
    }
    return encode_request(request, length, payload);
}

int uvd_subcmd_touch_event(const uint8_t* request, size_t length, std::string* payload)
{
    if (length != 8) {
        WRQ_ERROR("Invalid parameter..");
        payload->clear();
        return 0;
    }
    auto signed16
        = [request](size_t at) { return static_cast<int16_t>(zjx::load_le16(request + at)); };
    int16_t x = wrq_touch_panel_units(signed16(4));
    int16_t y = wrq_touch_panel_units(signed16(6));
    const zjx::unique_fd fd = open_input_device(WRQ_TOUCH_DEVICE);
    if (fd >= 0) {
        switch (request[3]) {
        case 0:
        case 4:
            touch_x = x;
            touch_y = y;
            touch_report(fd);
            break;
        case 1:
            touch_x
                = static_cast<int32_t>(static_cast<uint32_t>(touch_x) + static_cast<uint32_t>(x));
            touch_y
                = static_cast<int32_t>(static_cast<uint32_t>(touch_y) + static_cast<uint32_t>(y));
            touch_report(fd);
            break;
        case 2:
            touch_x = x;
            touch_y = y;
            touch_report(fd);
            pause_ms(TOUCH_PAUSE_MS);
            touch_release(fd);
            break;
        case 3:
            touch_x = x;
            touch_y = y;
            touch_report(fd);
            pause_ms(TOUCH_PAUSE_MS);
            touch_release(fd);
            touch_report(fd);
            pause_ms(TOUCH_PAUSE_MS);
            touch_release(fd);
            break;
        case 5:
            touch_x = x;
            touch_y = y;
            touch_release(fd);
            break;
        default:
            break;
        }
    }
    return encode_request(request, length, payload);
}
