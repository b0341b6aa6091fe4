// The virtual key device: a uinput device "rvq-input" that carries the PC's hardware keys
// into the phone's input system. One process-wide descriptor; events are written raw.
#include "rvq_sysutil.h"
#include "rvq_keydev_config.h"

#include "zjx/base/fd.h"

#include <android/log.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char TAG[] = "RVQ_NDK";
constexpr const char UINPUT_PATH[] = "/dev/uinput";
static_assert(sizeof(uinput_user_dev) == RVQ_UINPUT_DEV_SIZE, "uinput device record layout");

// HOME, SEARCH, CAMERA, SEND, MENU, BACK, END, POWER, VOLUMEUP, VOLUMEDOWN, LEFTSHIFT, LEFTALT,
// ENTER, SPACE, DELETE, UP, LEFT, RIGHT, DOWN.
constexpr int ENABLED_KEYS[]
    = {102, 217, 212, 231, 139, 158, 107, 116, 115, 114, 42, 56, 28, 57, 111, 103, 105, 106, 108};

zjx::unique_fd key_fd;

void fail(const char* format, int detail)
{
    int error = errno;
    __android_log_print(ANDROID_LOG_ERROR, TAG, format, detail, error, strerror(error));
    key_fd.reset();
}

} // namespace

extern "C" {

int rvq_sysutil_key_init(void)
{
    __android_log_print(ANDROID_LOG_INFO, TAG, "[sysutil/uinput] initialize");
    key_fd.reset(open(UINPUT_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (key_fd < 0) {
        int error = errno;
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[sysutil/uinput] dev %d open failed: %d (%s)",
            key_fd.get(), error, strerror(error));
        return 0;
    }
    if (ioctl(key_fd, UI_SET_EVBIT, EV_KEY) < 0) {
        int error = errno;
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[sysutil/uinput] ioctl(UI_SET_EVBIT, EV_KEY) failed: %d (%s)", error, strerror(error));
        key_fd.reset();
        return 0;
    }
    for (int key : ENABLED_KEYS) {
        if (ioctl(key_fd, UI_SET_KEYBIT, key) < 0) {
            fail("[sysutil/uinput] ioctl(UI_SET_KEYBIT, KEY_POWER, %d) failed: %d (%s)", key);
            return 0;
        }
    }
    uint8_t record[RVQ_UINPUT_DEV_SIZE] = {};
    uinput_user_dev device{};
    strncpy(device.name, "rvq-input", sizeof(device.name) - 1);
    device.id.bustype = BUS_USB;
    device.id.vendor = RVQ_KEYDEV_VENDOR_ID;
    device.id.product = RVQ_KEYDEV_PRODUCT_ID;
    memcpy(record, &device, sizeof(record));
    ssize_t written = write(key_fd, record, sizeof(record));
    if (written != static_cast<ssize_t>(sizeof(record))) {
        fail("[sysutil/uinput] write failed: %d (%s)", static_cast<int>(written));
        return 0;
    }
    if (ioctl(key_fd, UI_DEV_CREATE) < 0) {
        int error = errno;
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[sysutil/uinput] ioctl(UI_DEV_CREATE) failed: %d (%s)", error, strerror(error));
        key_fd.reset();
        return 0;
    }
    return 1;
}

void rvq_sysutil_key_send(uint16_t type, uint16_t code, int32_t value)
{
    if (key_fd < 0) {
        return;
    }
    uint8_t event[RVQ_INPUT_EVENT_SIZE] = {};
    event[8] = static_cast<uint8_t>(type);
    event[9] = static_cast<uint8_t>(type >> 8);
    event[10] = static_cast<uint8_t>(code);
    event[11] = static_cast<uint8_t>(code >> 8);
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) {
        event[12 + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    ssize_t written = write(key_fd, event, sizeof(event));
    if (written < static_cast<ssize_t>(sizeof(event))) {
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[sysutil/uinput] rvq_send_uinput_event: write failed: %d", static_cast<int>(written));
    }
}

void rvq_sysutil_key_terminate(void) { key_fd.reset(); }

} // extern "C"
