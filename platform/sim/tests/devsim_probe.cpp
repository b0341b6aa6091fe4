// Program run under the device simulator by devsim_test: it uses a device the way a daemon
// would and prints what it saw, one "name=value" line per fact.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/wait.h>
#include <vector>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string read_all(int fd)
{
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

void print_bytes(const char* name, const std::string& data)
{
    unsigned sum = 0;
    for (unsigned char c : data) {
        sum = sum * 31 + c;
    }
    printf("%s_size=%zu\n%s_hash=%08x\n", name, data.size(), name, sum);
}

// fb PATH: geometry through both ioctls, an unknown ioctl, the pixels, and a dup'd descriptor.
int probe_framebuffer(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("open=%s\n", strerror(errno));
        return 1;
    }
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        printf("ioctl=%s\n", strerror(errno));
        return 1;
    }
    printf("xres=%u\nyres=%u\nxres_virtual=%u\nyres_virtual=%u\nbits_per_pixel=%u\n", var.xres,
        var.yres, var.xres_virtual, var.yres_virtual, var.bits_per_pixel);
    printf("line_length=%u\nsmem_len=%u\n", fix.line_length, fix.smem_len);
    int other = ioctl(fd, FBIOPUT_VSCREENINFO, &var);
    printf("other_ioctl=%d %s\n", other, other != 0 ? strerror(errno) : "");
    int copy = dup(fd);
    fb_var_screeninfo again{};
    printf("dup_ioctl=%d\n",
        ioctl(copy, FBIOGET_VSCREENINFO, &again) == 0 ? static_cast<int>(again.xres) : -1);
    close(copy);
    print_bytes("pixels", read_all(fd));
    close(fd);
    return 0;
}

// file PATH: read through open and fopen, then write a marker at offset 0 through openat.
int probe_file(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("open=%s\n", strerror(errno));
        return 1;
    }
    print_bytes("open", read_all(fd));
    printf("lseek_end=%lld\n", static_cast<long long>(lseek(fd, 0, SEEK_END)));
    int not_a_device = ioctl(fd, FBIOGET_VSCREENINFO, nullptr);
    printf("fb_ioctl=%d %s\n", not_a_device, not_a_device != 0 ? strerror(errno) : "");
    close(fd);
    FILE* stream = fopen(path, "rb");
    if (stream == nullptr) {
        printf("fopen=%s\n", strerror(errno));
        return 1;
    }
    std::string data;
    int c;
    while ((c = fgetc(stream)) != EOF) {
        data += static_cast<char>(c);
    }
    fclose(stream);
    print_bytes("fopen", data);
    int writer = openat(AT_FDCWD, path, O_WRONLY);
    if (writer < 0 || pwrite(writer, "MARK", 4, 0) != 4) {
        printf("write=%s\n", strerror(errno));
        return 1;
    }
    close(writer);
    printf("write=ok\n");
    struct stat status { };
    int stat_result = stat(path, &status);
    printf("stat=%d size=%lld access=%d\n", stat_result, static_cast<long long>(status.st_size),
        access(path, R_OK | W_OK));
    return 0;
}

// plain PATH: a path the simulator does not know behaves as without it.
int probe_plain(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("open=%s\n", strerror(errno));
        return 0;
    }
    print_bytes("open", read_all(fd));
    int ioctl_result = ioctl(fd, FBIOGET_VSCREENINFO, nullptr);
    printf("fb_ioctl=%d %s\n", ioctl_result, ioctl_result != 0 ? strerror(errno) : "");
    close(fd);
    return 0;
}

// panel PATH: the panel driver's private requests, backlight level and screen copy.
int probe_panel(const char* path)
{
    int fd = open(path, O_RDWR);
    fb_var_screeninfo var{};
    if (fd < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        printf("open=%s\n", strerror(errno));
        return 1;
    }
    uint32_t level = 99;
    int asked = ioctl(fd, 0x4621, &level);
    printf("backlight=%d level=%u\n", asked, level);
    std::vector<char> screen(size_t{var.xres} * var.yres * (var.bits_per_pixel / 8), 'Z');
    printf("copy=%d\n", ioctl(fd, 0x4620, screen.data()));
    print_bytes("screen", std::string(screen.begin(), screen.end()));
    close(fd);
    return 0;
}

// evdev PATH: the driver version, then one event per open, appended.
int probe_evdev(const char* path)
{
    for (int round = 0; round < 2; round++) {
        int fd = open(path, O_RDWR);
        int version = 0;
        if (fd < 0 || ioctl(fd, EVIOCGVERSION, &version) != 0) {
            printf("open_or_version=%s\n", strerror(errno));
            return 1;
        }
        printf("version=%#x\n", version);
        char event[16] = {};
        event[8] = 1;
        event[12] = static_cast<char>(round + 1);
        printf("write=%zd\n", write(fd, event, sizeof(event)));
        int other = ioctl(fd, EVIOCGRAB, 1);
        printf("other_ioctl=%d %s\n", other, other != 0 ? strerror(errno) : "");
        close(fd);
    }
    return 0;
}

// uinput PATH: a key device set up as a program makes one (capabilities, the device record,
// creation), then a key press and its report, then destruction.
int probe_uinput(const char* path)
{
    int fd = open(path, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        printf("open=%s\n", strerror(errno));
        return 1;
    }
    unsigned int version = 0;
    int asked = ioctl(fd, UI_GET_VERSION, &version);
    printf("version=%d %u\n", asked, version);
    printf("evbit=%d keybit=%d\n", ioctl(fd, UI_SET_EVBIT, EV_KEY),
        ioctl(fd, UI_SET_KEYBIT, KEY_BACK));
    uinput_user_dev device{};
    snprintf(device.name, sizeof(device.name), "probe-keys");
    device.id.bustype = BUS_VIRTUAL;
    printf("record=%zd\n", write(fd, &device, sizeof(device)));
    printf("create=%d\n", ioctl(fd, UI_DEV_CREATE));
    input_event events[2]{};
    events[0].type = EV_KEY;
    events[0].code = KEY_BACK;
    events[0].value = 1;
    events[1].type = EV_SYN;
    printf("events=%zd\n", write(fd, events, sizeof(events)));
    int other = ioctl(fd, EVIOCGRAB, 1);
    printf("other_ioctl=%d %s\n", other, other != 0 ? strerror(errno) : "");
    printf("destroy=%d\n", ioctl(fd, UI_DEV_DESTROY));
    close(fd);
    return 0;
}

// testlog PATH: the mask is accepted; one wait returns one five-word record.
int probe_testlog(const char* path)
{
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        printf("open=%s\n", strerror(errno));
        return 1;
    }
    uint32_t mask = 3;
    printf("mask=%d\n", ioctl(fd, 0x40046c00, &mask));
    uint32_t record[5] = {};
    int waited = ioctl(fd, 0x80046c01, record);
    printf("wait=%d record=%u,%u,%u,%u,%u\n", waited, record[0], record[1], record[2], record[3],
        record[4]);
    close(fd);
    return 0;
}

// fifo PATH: a named pipe created and its mode set at the path.
int probe_fifo(const char* path)
{
    printf("mkfifo=%d\n", mkfifo(path, 0600));
    printf("chmod=%d\n", chmod(path, 0640));
    struct stat status { };
    int found = stat(path, &status);
    printf("stat=%d fifo=%d mode=%o\n", found, S_ISFIFO(status.st_mode) ? 1 : 0,
        status.st_mode & 0777);
    return 0;
}

// exec PATH: runs the program at the path as a shell command interpreter.
int probe_exec(const char* path)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
            const_cast<char*>("echo ran"), nullptr};
        execv(path, argv);
        printf("execv=%s\n", strerror(errno));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("status=%d\n", WEXITSTATUS(status));
    return 0;
}

// A second process on a simulated camera node: it prints the gain control it finds, sets it
// to 45, and waits up to 5 s for each of two AEWB statistics events.
int probe_camera(const char* path)
{
    int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        printf("open=%d\n", errno);
        return 1;
    }
    v4l2_control gain{0x00980913, 0};
    int read_back = ioctl(fd, VIDIOC_G_CTRL, &gain);
    printf("gain=%d\n", read_back == 0 ? gain.value : -1);
    gain.value = 45;
    printf("set=%d\n", ioctl(fd, VIDIOC_S_CTRL, &gain));
    v4l2_event_subscription subscription{};
    subscription.type = 0x08000101;
    printf("subscribed=%d\n", ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription));
    fflush(stdout);
    // Two events: the test closes its own descriptor after the first, so the second comes
    // from a clock this process took over.
    for (int n = 1; n <= 2; n++) {
        pollfd entry{fd, POLLPRI, 0};
        v4l2_event event{};
        bool got = poll(&entry, 1, 5000) == 1 && ioctl(fd, VIDIOC_DQEVENT, &event) == 0;
        while (got && ioctl(fd, VIDIOC_DQEVENT, &event) == 0) { // the queue emptied
        }
        printf("event=%d\n", got ? n : 0);
        fflush(stdout);
        if (!got) {
            break;
        }
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr,
            "usage: devsim_probe fb|file|plain|panel|evdev|uinput|testlog|fifo|exec|camera PATH\n");
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "fb") {
        return probe_framebuffer(argv[2]);
    }
    if (mode == "file") {
        return probe_file(argv[2]);
    }
    if (mode == "plain") {
        return probe_plain(argv[2]);
    }
    if (mode == "panel") {
        return probe_panel(argv[2]);
    }
    if (mode == "evdev") {
        return probe_evdev(argv[2]);
    }
    if (mode == "testlog") {
        return probe_testlog(argv[2]);
    }
    if (mode == "uinput") {
        return probe_uinput(argv[2]);
    }
    if (mode == "fifo") {
        return probe_fifo(argv[2]);
    }
    if (mode == "exec") {
        return probe_exec(argv[2]);
    }
    if (mode == "camera") {
        return probe_camera(argv[2]);
    }
    return 2;
}
