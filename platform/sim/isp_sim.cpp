// The simulated OMAP3 ISP camera behind "isp:" devsim entries. It plays the kernel side: the
// standard V4L2 requests of a video node (capabilities, controls, crop, stream parameters,
// formats, frame sizes, events), the OMAP3 camera driver's sensor-information request and the
// ISP's private H3A, previewer and CCDC requests. Frames are raised from a trigger FIFO or a
// frame period; each frame fills the statistics engines' buffers and queues the H3A and HS/VS
// events for the descriptors that subscribed them. Everything asked is recorded line by line so
// that a test can check what the code under test sent.
#include "isp_sim.h"
#include "isp_scene.h"
#include "omap3isp_private.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/futex.h>
#include <linux/omap3isp.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

// ---- The ISP driver's private requests (32-bit words, little-endian payloads) ----------------
constexpr unsigned long ISP_CCDC_CFG = VIDIOC_PRIVATE_ISP_CCDC_CFG;
constexpr unsigned long ISP_PRV_CFG = VIDIOC_PRIVATE_ISP_PRV_CFG;
constexpr unsigned long ISP_AEWB_CFG = VIDIOC_PRIVATE_ISP_AEWB_CFG;
constexpr unsigned long ISP_AEWB_REQ = VIDIOC_PRIVATE_ISP_AEWB_REQ;
constexpr unsigned long ISP_HIST_CFG = VIDIOC_PRIVATE_ISP_HIST_CFG;
constexpr unsigned long ISP_HIST_REQ = VIDIOC_PRIVATE_ISP_HIST_REQ;
constexpr unsigned long ISP_AF_CFG = VIDIOC_PRIVATE_ISP_AF_CFG;
constexpr unsigned long ISP_AF_REQ = VIDIOC_PRIVATE_ISP_AF_REQ;
constexpr unsigned long CAM_SENSOR_INFO = VIDIOC_PRIVATE_OMAP34XXCAM_SENSOR_INFO;

// Private event ids of the ISP: AEWB, AF, histogram, HS/VS.
constexpr uint32_t EVENT_BASE = V4L2_EVENT_OMAP3ISP_CLASS;
constexpr int ENGINE_AEWB = 0, ENGINE_AF = 1, ENGINE_HIST = 2, ENGINES = 3;
const char* const engine_names[ENGINES] = {"aewb", "af", "hist"};
constexpr uint32_t FRAME_MODULO = 4096; // the ISP counts frames modulo 4096

constexpr size_t MAX_DEVICES = 24;
constexpr size_t MAX_OPEN = 64;
constexpr size_t MAX_FORMATS = 16;
constexpr size_t MAX_SIZES = 16;
constexpr size_t MAX_CONTROLS = 48;
constexpr size_t MAX_FAILS = 16;
constexpr size_t MAX_BUFFERS = 16;
constexpr size_t MAX_SUBSCRIPTIONS = 8;
constexpr size_t EVENT_QUEUE = 8;
constexpr size_t STAT_RING = 8;
constexpr size_t PATH_LENGTH = 256;
constexpr size_t MAX_SCENES = 16;
constexpr size_t SENSOR_HISTORY = 8;
constexpr size_t LENS_PATH = 136;  // a script of 128 steps and the start
constexpr size_t LENS_SAMPLES = 8; // lens positions sampled over a frame's exposure
constexpr size_t RSZ_BUFFERS = 8;  // buffers of each point of a resizer node

// Focus controls the lens answers (the lens entities' V4L2 requests).
constexpr uint32_t CID_FOCUS_ABSOLUTE = 0x009A090A;
constexpr uint32_t CID_FOCUS_RELATIVE = 0x009A090B;
constexpr uint32_t CID_FOCUS_SCRIPT = 0x009A0911;
constexpr uint32_t CID_LENS_CUSTOM = 0x08000007;

struct sim_control {
    uint32_t id;
    char name[32];
    uint32_t type;
    int32_t minimum, maximum, step, default_value, value;
    uint32_t flags;
};

struct sim_fail {
    unsigned long request;
    int error;
};

struct sim_device {
    char path[PATH_LENGTH];
    char card[32];
    char driver[16];
    uint32_t capabilities;
    uint32_t formats[MAX_FORMATS];
    size_t format_count;
    uint32_t pixelformat, width, height; // current format
    uint32_t max_width, max_height;
    bool zero_bytesperline;
    uint32_t sizes[MAX_SIZES][2];
    size_t size_count;
    bool stepwise_sizes;
    bool has_cropcap;
    int cropcap_line; // where the description gave the crop bounds
    v4l2_rect crop_bounds, crop_default, crop;
    v4l2_fract pixel_aspect;
    v4l2_fract time_per_frame;
    sim_control controls[MAX_CONTROLS];
    size_t control_count;
    bool has_sensor_info;
    int32_t sensor_info[13];
    sim_fail fails[MAX_FAILS];
    size_t fail_count;
    bool eeprom;  // "eeprom": opening the node gives the module's EEPROM image to read
    char resizer; // "resizer rsz" ('R') or "resizer prv2rsz" ('M'): a memory-to-memory node
    uint8_t rsz_params[104];
    bool rsz_configured;
    struct {
        uint64_t address;
        uint32_t length;
    } rsz_buffer[2][RSZ_BUFFERS]; // [0] input (video output type), [1] output (capture type)
    uint32_t rsz_count[2];
    uint32_t rsz_queue[2][RSZ_BUFFERS];
    size_t rsz_queued[2];
    uint32_t rsz_runs;
    // "prevwrap": the previewer wrapper's requests (type 'P'); the parameter set last written.
    bool prevwrap;
    uint8_t prev_param[PREV_PARAM_SIZE];
    // Streaming with the caller's buffers: negotiated count, lengths, queued and filled ones.
    uint32_t buffer_count;
    uint32_t buffer_length[MAX_BUFFERS];
    uint64_t buffer_address[MAX_BUFFERS]; // the caller's memory (user pointers)
    uint32_t queued[MAX_BUFFERS];
    size_t queued_count;
    uint32_t filled[MAX_BUFFERS];
    size_t filled_count;
    bool streaming;
    // The memory source of an ISP node (video output type): raw frames the caller feeds back
    // through CCDC, H3A, previewer and resizer into the node's queued capture buffers.
    uint32_t in_pixelformat, in_width, in_height;
    uint32_t in_count;
    uint32_t in_length[MAX_BUFFERS];
    uint64_t in_address[MAX_BUFFERS];
    uint32_t in_queued[MAX_BUFFERS];
    size_t in_queued_count;
    uint32_t in_done[MAX_BUFFERS]; // read by a pass, waiting for DQBUF
    size_t in_done_count;
    bool in_streaming;
    uint32_t memory_runs;
    // "display PATH": a video output overlay with driver-allocated buffers the caller maps; the
    // frame queued last is the one on the panel and is written to PATH.
    bool display;
    char display_path[PATH_LENGTH];
    int display_memory; // memfd holding every display buffer, display_size bytes apart
    uint32_t display_size;
    uint32_t display_count;
    uint32_t display_queue[MAX_BUFFERS];
    size_t display_queued;
    bool display_streaming;
    uint32_t display_shown; // frames shown since the description was read
    uint32_t fbuf_flags;
    uint8_t overlay_alpha;
};

struct sim_open {
    bool used;
    int fd;
    int buffer_fd; // eventfd: readable while the node has a filled buffer
    int device;    // index in devices
    uint32_t subscribed[MAX_SUBSCRIPTIONS];
    v4l2_event queue[EVENT_QUEUE];
    size_t queued;
    uint32_t sequence;
    bool vsync_unread; // a frame's V-sync was queued and the reader has not drained it yet
};

struct sim_stat {
    uint32_t frame;
    timeval time;
    uint32_t exposure; // the sensor exposure and gain the frame was taken with
    int32_t gain;
    uint8_t* data;             // below 4 GiB: the driver hands its address out in a 32-bit word
    double lens[LENS_SAMPLES]; // lens positions over the frame's exposure
};

// The focus lens: a path of (time, position) points, the position running linearly between
// them; a move starts from where the lens is and travels at us_per_unit.
struct sim_lens_point {
    uint64_t t_us;
    double position;
};
struct sim_lens {
    bool present;
    int32_t minimum, maximum;
    uint32_t us_per_unit;
    isp_focus_lens focus;
    double subject_cm;
    int32_t target;
    sim_lens_point path[LENS_PATH];
    size_t count;
};

struct sim_scene_step {
    uint32_t from_frame; // frames_done at which the step begins
    double luminance;
    uint32_t kelvin;
};

// What every process that opens the camera shares, as the one driver of the phone serves them
// all (the 3A server sets the sensor's exposure, the camera application streams the pictures
// taken with it): the frame clock, the scene in front of the sensor, the control values and
// the exposure each frame was taken with. It lives in a file under /dev/shm named after the
// description (its path and its text) that each process maps; the first process to open the
// camera makes it afresh from the description. One process at a time, the clock, reads the
// trigger FIFO and raises the frames; every process then raises each frame on its own
// descriptors (statistics, events, buffers). A process that cannot map the file keeps a copy
// of its own and is its own clock.
constexpr size_t SHARED_FRAMES = 64;
constexpr uint32_t SHARED_MAGIC = 0x31505349;

struct sim_shared_frame {
    uint32_t mask;     // the events the frame raises
    uint32_t exposure; // what it shows: the sensor's exposure and gain sensor_delay frames before
    int32_t gain;
};

struct sim_shared {
    uint32_t magic;
    uint32_t size;
    pthread_mutex_t mutex; // process-shared, robust: a process may die holding it
    uint32_t frames_done;  // frames raised so far; the processes that follow sleep on it
    uint32_t listeners;    // processes with a descriptor that subscribed events
    sim_shared_frame frames[SHARED_FRAMES]; // frame n (frames_done before it) at n % SHARED_FRAMES
    uint32_t held_exposure[SENSOR_HISTORY]; // the sensor's exposure and gain at the last frames
    int32_t held_gain[SENSOR_HISTORY];
    sim_scene_step scene[MAX_SCENES];
    uint32_t scene_count;
    double subject_cm;
    int32_t control[MAX_DEVICES][MAX_CONTROLS]; // the value of each node's control
    // The previewer's white balance as its last request set it: digital gain (256 = 1.0) and
    // the coefficients of the statistics' words Gr, R, B, Gb (32 = 1.0).
    uint16_t white_digital_gain;
    uint8_t white_coef[4];
};

struct sim_camera {
    bool loaded;
    char config_path[PATH_LENGTH];
    char record_path[PATH_LENGTH];
    char trigger_path[PATH_LENGTH];
    uint32_t frame_period_ms;
    sim_device devices[MAX_DEVICES];
    size_t device_count;
    uint32_t stat_size[ENGINES];
    char stat_file[ENGINES][PATH_LENGTH];
    sim_stat stats[ENGINES][STAT_RING];
    size_t stat_next[ENGINES];
    uint32_t current_frame; // the frame the ISP works on now
    // The scene of the description (isp_scene.h): steps taking effect at a frame count; the
    // shared state holds them with those the trigger adds.
    sim_scene_step scene[MAX_SCENES];
    size_t scene_count;
    // Frames between a sensor control write and the first statistics that show it.
    uint32_t sensor_delay;
    // Mains flicker of the scene's light ("mains HZ [DEPTH]"): 0 Hz is steady light.
    uint32_t mains_hz;
    double mains_depth;
    isp_aewb_grid aewb_grid; // the AEWB engine's last configuration
    uint32_t aewb_start_x, aewb_start_y;
    uint32_t af_paxels; // paxels of the AF engine's last enabled configuration
    sim_lens lens;
    isp_eeprom_imx072 eeprom;
    // The shared state: the mapped file, or own_shared with shared_fd -1.
    sim_shared* shared;
    int shared_fd;
    char shared_path[64];
    bool clock;           // this process reads the trigger and raises the frames
    bool listening;       // counted in the shared listeners
    uint32_t frames_seen; // the shared frames this process has raised on its descriptors
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t events_drained = PTHREAD_COND_INITIALIZER; // a reader emptied its event queue
sim_camera camera;
sim_shared own_shared;
// A mapping the frame thread may still sleep on when the camera closed: it unmaps it itself.
sim_shared* waiting_on;
sim_shared* retired;
sim_open opens[MAX_OPEN];
size_t open_count;
pthread_once_t frame_thread_once = PTHREAD_ONCE_INIT;
int frame_thread_wake = -1; // eventfd: the description changed, look at the trigger again

// ---- Small helpers -------------------------------------------------------------------------

uint32_t get_u32(const void* base, size_t offset)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}

uint16_t get_u16(const void* base, size_t offset)
{
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t*>(base) + offset, 2);
    return v;
}

void put_u32(void* base, size_t offset, uint32_t v)
{
    memcpy(static_cast<uint8_t*>(base) + offset, &v, 4);
}

void put_u16(void* base, size_t offset, uint16_t v)
{
    memcpy(static_cast<uint8_t*>(base) + offset, &v, 2);
}

// 32-bit FNV-1a: the digest the record names frames and tables by.
uint32_t fnv1a(const uint8_t* bytes, size_t size)
{
    uint32_t sum = 2166136261u;
    for (size_t i = 0; i < size; i++) {
        sum = (sum ^ bytes[i]) * 16777619u;
    }
    return sum;
}

// Raw calls: the device simulator interposes open and close, and its close calls back here.
int raw_open(const char* path, int flags, mode_t mode = 0)
{
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode));
}

void raw_close(int fd) { syscall(SYS_close, fd); }

// Appends one line to the record file (one write, so lines of several threads never mix).
void record(const sim_device* device, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void record(const sim_device* device, const char* format, ...)
{
    if (camera.record_path[0] == '\0') {
        return;
    }
    char line[1024];
    int used = snprintf(line, sizeof(line), "%s ", device != nullptr ? device->path : "-");
    va_list arguments;
    va_start(arguments, format);
    int more
        = vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used) - 1, format, arguments);
    va_end(arguments);
    size_t length = static_cast<size_t>(used) + (more > 0 ? static_cast<size_t>(more) : 0);
    if (length > sizeof(line) - 2) {
        length = sizeof(line) - 2;
    }
    line[length++] = '\n';
    int fd = raw_open(camera.record_path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, length);
        (void)ignored;
        raw_close(fd);
    }
}

// Reads caller memory that a 32-bit word of a request points to, without trusting the address:
// a bad address reads as a failure instead of crashing the process.
bool read_user(uint32_t address, void* to, size_t size)
{
    if (address == 0) {
        return false;
    }
    iovec local{to, size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// ---- Configuration -------------------------------------------------------------------------

uint32_t fourcc_from_text(const char* text)
{
    char c[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && text[i] != '\0'; i++) {
        c[i] = text[i];
    }
    return v4l2_fourcc(c[0], c[1], c[2], c[3]);
}

struct error_name {
    const char* name;
    int value;
};
const error_name error_names[]
    = {{"EINVAL", EINVAL}, {"EBUSY", EBUSY}, {"EIO", EIO}, {"ENOTTY", ENOTTY}, {"EPERM", EPERM},
        {"ENOMEM", ENOMEM}, {"EFAULT", EFAULT}, {"ENODEV", ENODEV}};

int error_from_text(const char* text)
{
    for (const error_name& e : error_names) {
        if (strcmp(e.name, text) == 0) {
            return e.value;
        }
    }
    return static_cast<int>(strtol(text, nullptr, 0));
}

struct request_name {
    const char* name;
    unsigned long code;
};
const request_name request_names[] = {
    {"VIDIOC_QUERYCAP", VIDIOC_QUERYCAP},
    {"VIDIOC_QUERYCTRL", VIDIOC_QUERYCTRL},
    {"VIDIOC_G_CTRL", VIDIOC_G_CTRL},
    {"VIDIOC_S_CTRL", VIDIOC_S_CTRL},
    {"VIDIOC_G_EXT_CTRLS", VIDIOC_G_EXT_CTRLS},
    {"VIDIOC_S_EXT_CTRLS", VIDIOC_S_EXT_CTRLS},
    {"VIDIOC_CROPCAP", VIDIOC_CROPCAP},
    {"VIDIOC_G_CROP", VIDIOC_G_CROP},
    {"VIDIOC_S_CROP", VIDIOC_S_CROP},
    {"VIDIOC_G_PARM", VIDIOC_G_PARM},
    {"VIDIOC_S_PARM", VIDIOC_S_PARM},
    {"VIDIOC_G_FMT", VIDIOC_G_FMT},
    {"VIDIOC_S_FMT", VIDIOC_S_FMT},
    {"VIDIOC_TRY_FMT", VIDIOC_TRY_FMT},
    {"VIDIOC_ENUM_FMT", VIDIOC_ENUM_FMT},
    {"VIDIOC_ENUM_FRAMESIZES", VIDIOC_ENUM_FRAMESIZES},
    {"VIDIOC_SUBSCRIBE_EVENT", VIDIOC_SUBSCRIBE_EVENT},
    {"VIDIOC_UNSUBSCRIBE_EVENT", VIDIOC_UNSUBSCRIBE_EVENT},
    {"VIDIOC_DQEVENT", VIDIOC_DQEVENT},
    {"VIDIOC_STREAMON", VIDIOC_STREAMON},
    {"VIDIOC_STREAMOFF", VIDIOC_STREAMOFF},
    {"VIDIOC_REQBUFS", VIDIOC_REQBUFS},
    {"VIDIOC_QBUF", VIDIOC_QBUF},
    {"VIDIOC_DQBUF", VIDIOC_DQBUF},
    {"VIDIOC_QUERYBUF", VIDIOC_QUERYBUF},
    {"VIDIOC_PRIVATE_ISP_CCDC_CFG", ISP_CCDC_CFG},
    {"VIDIOC_PRIVATE_ISP_PRV_CFG", ISP_PRV_CFG},
    {"VIDIOC_PRIVATE_ISP_AEWB_CFG", ISP_AEWB_CFG},
    {"VIDIOC_PRIVATE_ISP_AEWB_REQ", ISP_AEWB_REQ},
    {"VIDIOC_PRIVATE_ISP_HIST_CFG", ISP_HIST_CFG},
    {"VIDIOC_PRIVATE_ISP_HIST_REQ", ISP_HIST_REQ},
    {"VIDIOC_PRIVATE_ISP_AF_CFG", ISP_AF_CFG},
    {"VIDIOC_PRIVATE_ISP_AF_REQ", ISP_AF_REQ},
    {"VIDIOC_PRIVATE_OMAP34XXCAM_SENSOR_INFO", CAM_SENSOR_INFO},
    // The memory-to-memory resizer's requests of a fixed size on every build.
    {"RSZ_REQBUF", _IOWR('R', 4, v4l2_requestbuffers)},
    {"RSZ_RESIZE", _IOWR('R', 7, uint32_t)},
    {"PREV_SET_PARAM", PREV_SET_PARAM},
    {"PREV_GET_PARAM", PREV_GET_PARAM},
};

const char* name_of_request(unsigned long code)
{
    for (const request_name& r : request_names) {
        if (r.code == code) {
            return r.name;
        }
    }
    return nullptr;
}

void copy_text(char* to, size_t size, const char* from) { snprintf(to, size, "%s", from); }

void report(const char* config, int line, const char* why)
{
    fprintf(stderr, "zjx_devsim: %s:%d: %s\n", config, line, why);
}

// One line of the description. Unknown directives are reported and skipped.
void parse_line(char* line, int number, sim_device** device)
{
    char* words[24];
    size_t count = 0;
    for (char *save = nullptr, *word = strtok_r(line, " \t", &save); word != nullptr && count < 24;
         word = strtok_r(nullptr, " \t", &save)) {
        if (word[0] == '#') {
            break;
        }
        words[count++] = word;
    }
    if (count == 0) {
        return;
    }
    const char* key = words[0];
    auto number_at = [&](size_t i) -> long { return i < count ? strtol(words[i], nullptr, 0) : 0; };
    if (strcmp(key, "record") == 0 && count == 2) {
        copy_text(camera.record_path, sizeof(camera.record_path), words[1]);
    } else if (strcmp(key, "trigger") == 0 && count == 2) {
        copy_text(camera.trigger_path, sizeof(camera.trigger_path), words[1]);
    } else if (strcmp(key, "scene") == 0 && count >= 2 && count <= 4) {
        if (camera.scene_count < MAX_SCENES) {
            auto& step = camera.scene[camera.scene_count++];
            step.luminance = strtod(words[1], nullptr);
            step.kelvin = count >= 3 ? static_cast<uint32_t>(number_at(2)) : 5000;
            step.from_frame = count >= 4 ? static_cast<uint32_t>(number_at(3)) : 0;
        } else {
            report(camera.config_path, number, "too many scene steps");
        }
    } else if (strcmp(key, "lens") == 0 && count == 6) {
        // lens MIN MAX US_PER_UNIT INFINITY MACRO
        sim_lens& l = camera.lens;
        l.present = true;
        l.minimum = static_cast<int32_t>(number_at(1));
        l.maximum = static_cast<int32_t>(number_at(2));
        l.us_per_unit = static_cast<uint32_t>(number_at(3));
        l.focus = {static_cast<int32_t>(number_at(4)), static_cast<int32_t>(number_at(5))};
        l.target = l.minimum;
        if (l.subject_cm <= 0) {
            l.subject_cm = 100;
        }
    } else if (strcmp(key, "subject") == 0 && count == 2) {
        camera.lens.subject_cm = strtod(words[1], nullptr);
    } else if (strcmp(key, "mains") == 0 && count >= 2 && count <= 3) {
        camera.mains_hz = static_cast<uint32_t>(number_at(1));
        camera.mains_depth = count == 3 ? strtod(words[2], nullptr) : 0.1;
    } else if (strcmp(key, "sensor_delay") == 0 && count == 2) {
        long delay = number_at(1);
        camera.sensor_delay = static_cast<uint32_t>(delay < 0 ? 0
                : delay >= long(SENSOR_HISTORY)               ? SENSOR_HISTORY - 1
                                                              : delay);
    } else if (strcmp(key, "frame_period_ms") == 0 && count == 2) {
        camera.frame_period_ms = static_cast<uint32_t>(number_at(1));
    } else if (strcmp(key, "stat") == 0 && count >= 3) {
        for (int e = 0; e < ENGINES; e++) {
            if (strcmp(words[1], engine_names[e]) == 0) {
                long size = number_at(2);
                camera.stat_size[e]
                    = size > 0 && size <= (1 << 22) ? static_cast<uint32_t>(size) : 4096;
                if (count >= 4) {
                    copy_text(camera.stat_file[e], sizeof(camera.stat_file[e]), words[3]);
                }
            }
        }
    } else if (strcmp(key, "device") == 0 && count == 2) {
        if (camera.device_count == MAX_DEVICES) {
            report(camera.config_path, number, "too many devices");
            *device = nullptr;
            return;
        }
        *device = &camera.devices[camera.device_count++];
        memset(*device, 0, sizeof(**device));
        copy_text((*device)->path, sizeof((*device)->path), words[1]);
        copy_text((*device)->driver, sizeof((*device)->driver), "omap3isp");
        (*device)->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        (*device)->max_width = (*device)->max_height = 4096;
        (*device)->time_per_frame = {1, 30};
    } else if (*device == nullptr) {
        report(camera.config_path, number, "directive outside a device section");
    } else if (strcmp(key, "card") == 0 && count == 2) {
        if (strlen(words[1]) >= sizeof((*device)->card)) {
            report(camera.config_path, number, "card name longer than V4L2's 31 characters: cut");
        }
        copy_text((*device)->card, sizeof((*device)->card), words[1]);
    } else if (strcmp(key, "driver") == 0 && count == 2) {
        copy_text((*device)->driver, sizeof((*device)->driver), words[1]);
    } else if (strcmp(key, "caps") == 0 && count == 2) {
        (*device)->capabilities = static_cast<uint32_t>(strtoul(words[1], nullptr, 0));
    } else if (strcmp(key, "format") == 0 && count == 4) {
        (*device)->pixelformat = fourcc_from_text(words[1]);
        (*device)->width = static_cast<uint32_t>(number_at(2));
        (*device)->height = static_cast<uint32_t>(number_at(3));
    } else if (strcmp(key, "pixfmt") == 0) {
        for (size_t i = 1; i < count && (*device)->format_count < MAX_FORMATS; i++) {
            (*device)->formats[(*device)->format_count++] = fourcc_from_text(words[i]);
        }
    } else if (strcmp(key, "max_size") == 0 && count == 3) {
        (*device)->max_width = static_cast<uint32_t>(number_at(1));
        (*device)->max_height = static_cast<uint32_t>(number_at(2));
    } else if (strcmp(key, "bytesperline") == 0 && count == 2 && strcmp(words[1], "zero") == 0) {
        (*device)->zero_bytesperline = true;
    } else if (strcmp(key, "framesize") == 0) {
        for (size_t i = 1; i < count; i++) {
            unsigned w = 0, h = 0;
            if (strcmp(words[i], "stepwise") == 0) {
                (*device)->stepwise_sizes = true;
            } else if (sscanf(words[i], "%ux%u", &w, &h) == 2
                && (*device)->size_count < MAX_SIZES) {
                (*device)->sizes[(*device)->size_count][0] = w;
                (*device)->sizes[(*device)->size_count][1] = h;
                (*device)->size_count++;
            }
        }
    } else if (strcmp(key, "cropcap") == 0 && count >= 5) {
        sim_device* d = *device;
        d->has_cropcap = true;
        d->cropcap_line = number;
        d->crop_bounds = {static_cast<int32_t>(number_at(1)), static_cast<int32_t>(number_at(2)),
            static_cast<uint32_t>(number_at(3)), static_cast<uint32_t>(number_at(4))};
        d->crop_default = d->crop_bounds;
        d->crop = d->crop_bounds;
        d->pixel_aspect = {1, 1};
        if (count >= 9) {
            d->crop_default
                = {static_cast<int32_t>(number_at(5)), static_cast<int32_t>(number_at(6)),
                    static_cast<uint32_t>(number_at(7)), static_cast<uint32_t>(number_at(8))};
        }
        if (count >= 11) {
            d->pixel_aspect
                = {static_cast<uint32_t>(number_at(9)), static_cast<uint32_t>(number_at(10))};
        }
    } else if (strcmp(key, "crop") == 0 && count == 5) {
        (*device)->crop = {static_cast<int32_t>(number_at(1)), static_cast<int32_t>(number_at(2)),
            static_cast<uint32_t>(number_at(3)), static_cast<uint32_t>(number_at(4))};
    } else if (strcmp(key, "parm") == 0 && count == 3) {
        (*device)->time_per_frame
            = {static_cast<uint32_t>(number_at(1)), static_cast<uint32_t>(number_at(2))};
    } else if (strcmp(key, "control") == 0 && count >= 8) {
        // control ID NAME TYPE MIN MAX STEP DEFAULT [FLAGS]
        if ((*device)->control_count == MAX_CONTROLS) {
            report(camera.config_path, number, "too many controls");
            return;
        }
        sim_control& c = (*device)->controls[(*device)->control_count++];
        c.id = static_cast<uint32_t>(strtoul(words[1], nullptr, 0));
        copy_text(c.name, sizeof(c.name), words[2]);
        c.type = static_cast<uint32_t>(number_at(3));
        c.minimum = static_cast<int32_t>(number_at(4));
        c.maximum = static_cast<int32_t>(number_at(5));
        c.step = static_cast<int32_t>(number_at(6));
        c.default_value = c.value = static_cast<int32_t>(number_at(7));
        c.flags = static_cast<uint32_t>(number_at(8));
    } else if (strcmp(key, "sensor_info") == 0 && count == 12) {
        // sensor_info PIXCLOCK ACTIVE(L T W H) FULL(L T W H) PIXEL(W H)
        sim_device* d = *device;
        d->has_sensor_info = true;
        memset(d->sensor_info, 0, sizeof(d->sensor_info));
        for (size_t i = 0; i < 9; i++) {
            d->sensor_info[i] = static_cast<int32_t>(number_at(1 + i));
        }
        d->sensor_info[11] = static_cast<int32_t>(number_at(10));
        d->sensor_info[12] = static_cast<int32_t>(number_at(11));
    } else if (strcmp(key, "eeprom") == 0 && (count == 3 || count == 7)) {
        // eeprom INFINITY MACRO [R GR GB B]: the IMX072 module's image behind this node
        (*device)->eeprom = true;
        isp_scene_eeprom_default(&camera.eeprom, static_cast<uint16_t>(number_at(1)),
            static_cast<uint16_t>(number_at(2)));
        for (size_t i = 3; i < count; i++) {
            camera.eeprom.wb[i - 3] = static_cast<uint16_t>(number_at(i));
        }
    } else if (strcmp(key, "resizer") == 0 && count == 2
        && (strcmp(words[1], "rsz") == 0 || strcmp(words[1], "prv2rsz") == 0)) {
        (*device)->resizer = words[1][0] == 'r' ? 'R' : 'M';
    } else if (strcmp(key, "prevwrap") == 0 && count == 1) {
        (*device)->prevwrap = true;
    } else if (strcmp(key, "display") == 0 && count == 2) {
        (*device)->display = true;
        (*device)->display_memory = -1;
        (*device)->capabilities
            = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OVERLAY | V4L2_CAP_STREAMING;
        copy_text((*device)->display_path, sizeof((*device)->display_path), words[1]);
    } else if (strcmp(key, "fail") == 0 && count == 3) {
        unsigned long code = 0;
        for (const request_name& r : request_names) {
            if (strcmp(r.name, words[1]) == 0) {
                code = r.code;
            }
        }
        if (code == 0 || (*device)->fail_count == MAX_FAILS) {
            report(camera.config_path, number, "unknown request to fail");
            return;
        }
        (*device)->fails[(*device)->fail_count++] = {code, error_from_text(words[2])};
    } else {
        report(camera.config_path, number, "unknown directive");
    }
}

// Reads the description (with the raw calls: this runs inside an interposed open).
// The camera's nodes (cards "omap3isp/...") carry the previewer's brightness and contrast
// controls, as the driver passes them on from any of its nodes; a description may list them
// itself with other ranges.
void add_previewer_controls()
{
    struct previewer_control {
        uint32_t id;
        const char* name;
        int32_t maximum, default_value;
    };
    const previewer_control list[]
        = {{0x00980900, "brightness", 255, 0}, {0x00980901, "contrast", 255, 16}};
    for (size_t i = 0; i < camera.device_count; i++) {
        sim_device& d = camera.devices[i];
        if (strncmp(d.card, "omap3isp/", 9) != 0) {
            continue;
        }
        for (const previewer_control& p : list) {
            bool listed = false;
            for (size_t k = 0; k < d.control_count; k++) {
                listed |= d.controls[k].id == p.id;
            }
            if (listed || d.control_count == MAX_CONTROLS) {
                continue;
            }
            sim_control& c = d.controls[d.control_count++];
            c = sim_control{};
            c.id = p.id;
            copy_text(c.name, sizeof(c.name), p.name);
            c.type = 1; // integer
            c.maximum = p.maximum;
            c.step = 1;
            c.default_value = c.value = p.default_value;
        }
    }
}

// The crop bounds of a node that carries a sensor are those of the image the sensor sends into
// the pipe: in a binned mode that is the binned output (the active width and height of its
// sensor information), not the pixel array. Bounds or a default crop outside that image are
// refused, and the node then answers CROPCAP and G/S_CROP as one without a "cropcap" line.
void refuse_bounds_outside_the_sensor()
{
    for (size_t i = 0; i < camera.device_count; i++) {
        sim_device& d = camera.devices[i];
        if (!d.has_cropcap || !d.has_sensor_info || d.sensor_info[3] <= 0 || d.sensor_info[4] <= 0)
            continue;
        const int64_t width = d.sensor_info[3], height = d.sensor_info[4];
        bool inside = true;
        for (const v4l2_rect& r : {d.crop_bounds, d.crop_default})
            inside = inside && r.left >= 0 && r.top >= 0 && r.left + int64_t(r.width) <= width
                && r.top + int64_t(r.height) <= height;
        if (!inside) {
            report(camera.config_path, d.cropcap_line,
                "crop bounds lie outside the image the sensor sends (its active width and height)");
            d.has_cropcap = false;
        }
    }
}

// ---- The shared state ----------------------------------------------------------------------

void shared_lock()
{
    if (pthread_mutex_lock(&camera.shared->mutex) == EOWNERDEAD) {
        pthread_mutex_consistent(&camera.shared->mutex); // its holder died: the words stand
    }
}

void shared_unlock() { pthread_mutex_unlock(&camera.shared->mutex); }

// A fresh state from the description: its scene, subject and control defaults, no frame yet.
void init_shared(sim_shared* s, bool process_shared)
{
    memset(s, 0, sizeof(*s));
    s->magic = SHARED_MAGIC;
    s->size = sizeof(*s);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (process_shared) {
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    }
    pthread_mutex_init(&s->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    memcpy(s->scene, camera.scene, sizeof(s->scene));
    s->scene_count = static_cast<uint32_t>(camera.scene_count);
    s->subject_cm = camera.lens.subject_cm;
    s->white_digital_gain = 256;
    memset(s->white_coef, 32, sizeof(s->white_coef));
    for (size_t i = 0; i < camera.device_count; i++) {
        for (size_t k = 0; k < camera.devices[i].control_count; k++) {
            s->control[i][k] = camera.devices[i].controls[k].default_value;
        }
    }
}

// The lock on byte `at` of the state file, held by this open file description (F_OFD_*):
// byte 0 orders the processes that join and leave, byte 1 is the clock.
bool file_lock(int fd, off_t at, short type, bool wait)
{
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0;
}

// Removes the state files no process has any longer (their processes ended without closing
// the camera: a program that exits with its descriptors open, a killed test), but `keep`. A
// process that opened such a file a moment ago finds it gone once it holds the file's byte 0,
// and takes a new one.
void remove_stale_states(const char* keep)
{
    DIR* folder = opendir("/dev/shm");
    if (folder == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        char path[320];
        if (strncmp(entry->d_name, "zjx-isp-", 8) != 0
            || snprintf(path, sizeof(path), "/dev/shm/%s", entry->d_name) >= int(sizeof(path))
            || strcmp(path, keep) == 0) {
            continue;
        }
        int fd = raw_open(path, O_RDWR);
        if (fd < 0) {
            continue;
        }
        if (file_lock(fd, 0, F_WRLCK, false) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(path);
        }
        raw_close(fd);
    }
    closedir(folder);
}

// Joins the camera's shared state, or makes it afresh when no other process has it (each
// process that has it holds a shared flock on the file). Without /dev/shm the process keeps
// its own.
void attach_shared(const char* config_path, uint32_t text_sum)
{
    snprintf(camera.shared_path, sizeof(camera.shared_path), "/dev/shm/zjx-isp-%08x%08x",
        fnv1a(reinterpret_cast<const uint8_t*>(config_path), strlen(config_path)), text_sum);
    for (int attempt = 0; attempt < 8; attempt++) {
        int fd = raw_open(camera.shared_path, O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            break;
        }
        struct stat mine = {}, named = {};
        if (!file_lock(fd, 0, F_WRLCK, true) || fstat(fd, &mine) != 0
            || stat(camera.shared_path, &named) != 0 || mine.st_ino != named.st_ino
            || mine.st_dev != named.st_dev) {
            raw_close(fd); // the last process left and removed this file: take the new one
            continue;
        }
        bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
        void* memory = nullptr;
        if ((alone && ftruncate(fd, sizeof(sim_shared)) == 0)
            || (!alone && mine.st_size == static_cast<off_t>(sizeof(sim_shared)))) {
            memory = mmap(nullptr, sizeof(sim_shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        auto* s = memory != MAP_FAILED ? static_cast<sim_shared*>(memory) : nullptr;
        if (s != nullptr && alone) {
            init_shared(s, true);
            remove_stale_states(camera.shared_path);
        }
        if (s == nullptr || s->magic != SHARED_MAGIC || s->size != sizeof(sim_shared)
            || flock(fd, LOCK_SH) != 0) {
            if (s != nullptr) {
                munmap(s, sizeof(sim_shared));
            }
            raw_close(fd);
            break;
        }
        file_lock(fd, 0, F_UNLCK, false);
        camera.shared = s;
        camera.shared_fd = fd;
        camera.frames_seen = __atomic_load_n(&s->frames_done, __ATOMIC_ACQUIRE);
        return;
    }
    fprintf(stderr, "zjx_devsim: the camera's state is this process's own (%s: %s)\n",
        camera.shared_path, strerror(errno));
    init_shared(&own_shared, false);
    camera.shared = &own_shared;
    camera.shared_fd = -1;
    camera.frames_seen = 0;
}

// Leaves the shared state (the last process removes its file). The mapping goes unless the
// frame thread sleeps on it, which then unmaps it when it wakes.
void detach_shared()
{
    if (camera.shared == nullptr) {
        return;
    }
    if (camera.listening) {
        shared_lock();
        camera.shared->listeners -= camera.shared->listeners > 0 ? 1 : 0;
        shared_unlock();
        camera.listening = false;
    }
    if (camera.shared_fd >= 0) {
        file_lock(camera.shared_fd, 0, F_WRLCK, true);
        if (flock(camera.shared_fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(camera.shared_path);
        }
        raw_close(camera.shared_fd); // its locks go with it, the clock's among them
        if (waiting_on == camera.shared) {
            if (retired != nullptr) {
                munmap(retired, sizeof(sim_shared));
            }
            retired = camera.shared;
        } else {
            munmap(camera.shared, sizeof(sim_shared));
        }
    }
    camera.shared = nullptr;
    camera.shared_fd = -1;
    camera.clock = false;
    if (frame_thread_wake >= 0) { // the clock lets the trigger go
        uint64_t one = 1;
        ssize_t ignored = write(frame_thread_wake, &one, sizeof(one));
        (void)ignored;
    }
}

// Whether this process is the clock, taking the clock when no other process holds it.
bool take_clock()
{
    if (!camera.clock && camera.shared != nullptr) {
        camera.clock = camera.shared_fd < 0 || file_lock(camera.shared_fd, 1, F_WRLCK, false);
    }
    return camera.clock;
}

// A control's value, as every process sees it.
int32_t control_get(const sim_device* d, const sim_control* c)
{
    return __atomic_load_n(
        &camera.shared->control[d - camera.devices][c - d->controls], __ATOMIC_RELAXED);
}

void control_set(const sim_device* d, const sim_control* c, int32_t value)
{
    __atomic_store_n(
        &camera.shared->control[d - camera.devices][c - d->controls], value, __ATOMIC_RELAXED);
}

bool any_subscription();

// Counts this process among the listeners while one of its descriptors subscribed events:
// the clock raises frames by itself while there is one.
void update_listening()
{
    bool now = any_subscription();
    if (now == camera.listening || camera.shared == nullptr) {
        return;
    }
    shared_lock();
    if (now) {
        camera.shared->listeners++;
    } else if (camera.shared->listeners > 0) {
        camera.shared->listeners--;
    }
    shared_unlock();
    camera.listening = now;
}

bool load_camera(const char* config_path)
{
    static char text[65536];
    int fd = raw_open(config_path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "zjx_devsim: cannot read the camera description %s\n", config_path);
        return false;
    }
    size_t done = 0;
    ssize_t got;
    while (done < sizeof(text) - 1 && (got = read(fd, text + done, sizeof(text) - 1 - done)) > 0) {
        done += static_cast<size_t>(got);
    }
    raw_close(fd);
    text[done] = '\0';
    const uint32_t text_sum = fnv1a(reinterpret_cast<const uint8_t*>(text), done);
    detach_shared();

    for (int e = 0; e < ENGINES; e++) {
        for (sim_stat& s : camera.stats[e]) {
            if (s.data != nullptr) {
                munmap(s.data, camera.stat_size[e]);
            }
        }
    }
    for (size_t i = 0; i < camera.device_count; i++) {
        if (camera.devices[i].display && camera.devices[i].display_memory >= 0) {
            raw_close(camera.devices[i].display_memory); // mappings keep their memory
        }
    }
    memset(&camera, 0, sizeof(camera));
    copy_text(camera.config_path, sizeof(camera.config_path), config_path);
    // Room for the largest AEWB grid (4608 paxels, 576 groups of 144 bytes), as the driver's
    // statistics buffers have; a "stat" line sets another size.
    for (uint32_t& size : camera.stat_size) {
        size = 131072;
    }
    camera.sensor_delay = 1;
    sim_device* device = nullptr;
    int number = 0;
    for (char *save = nullptr, *line = strtok_r(text, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        number++;
        parse_line(line, number, &device);
    }
    refuse_bounds_outside_the_sensor();
    add_previewer_controls();
    camera.current_frame = 1;
    attach_shared(config_path, text_sum);
    camera.loaded = true;
    if (frame_thread_wake >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(frame_thread_wake, &one, sizeof(one));
        (void)ignored;
    }
    return true;
}

sim_device* find_device(const char* path)
{
    for (size_t i = 0; i < camera.device_count; i++) {
        if (strcmp(camera.devices[i].path, path) == 0) {
            return &camera.devices[i];
        }
    }
    return nullptr;
}

sim_open* find_open(int fd)
{
    for (sim_open& o : opens) {
        if (o.used && o.fd == fd) {
            return &o;
        }
    }
    return nullptr;
}

// ---- The focus lens -------------------------------------------------------------------------

uint64_t now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Writes caller memory a 32-bit word of a request points to (the custom lens's command block).
bool write_user(uint32_t address, const void* from, size_t size)
{
    if (address == 0) {
        return false;
    }
    iovec local{const_cast<void*>(from), size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool read_user_any(uint64_t address, void* to, size_t size)
{
    if (address == 0) {
        return false;
    }
    iovec local{to, size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool write_user_any(uint64_t address, const void* from, size_t size)
{
    iovec local{const_cast<void*>(from), size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    return address != 0
        && process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Where the lens is at time t: on its path, parked at the lower end before any move.
double lens_position_at(uint64_t t)
{
    const sim_lens& l = camera.lens;
    if (l.count == 0) {
        return l.minimum;
    }
    // A move with no travel time has its start and end at the same instant: a read in that
    // instant sees the end.
    if (t < l.path[0].t_us) {
        return l.path[0].position;
    }
    for (size_t i = 1; i < l.count; i++) {
        const sim_lens_point& a = l.path[i - 1];
        const sim_lens_point& b = l.path[i];
        if (t < b.t_us) {
            double f = b.t_us > a.t_us ? double(t - a.t_us) / double(b.t_us - a.t_us) : 1.0;
            return a.position + (b.position - a.position) * f;
        }
    }
    return l.path[l.count - 1].position;
}

int32_t lens_clamp(int64_t position)
{
    const sim_lens& l = camera.lens;
    return static_cast<int32_t>(position < l.minimum ? l.minimum
            : position > l.maximum                   ? l.maximum
                                                     : position);
}

// A new path starting now from where the lens is: `count` targets, target i reached after
// travelling from the previous one, and not before start + offset_us[i].
void lens_plan(const int32_t* targets, const uint64_t* offset_us, size_t count)
{
    sim_lens& l = camera.lens;
    uint64_t now = now_us();
    double from = lens_position_at(now);
    l.count = 0;
    l.path[l.count++] = {now, from};
    uint64_t t = now;
    for (size_t i = 0; i < count && l.count < LENS_PATH; i++) {
        int32_t to = lens_clamp(targets[i]);
        uint64_t start = now + offset_us[i];
        t = start > t ? start : t;
        double distance = to > from ? to - from : from - to;
        t += static_cast<uint64_t>(distance * l.us_per_unit);
        l.path[l.count++] = {t, double(to)};
        from = to;
        l.target = to;
    }
}

int32_t lens_now() { return static_cast<int32_t>(std::lround(lens_position_at(now_us()))); }

bool lens_control(uint32_t id)
{
    return camera.lens.present
        && (id == CID_FOCUS_ABSOLUTE || id == CID_FOCUS_RELATIVE || id == CID_FOCUS_SCRIPT
            || id == CID_LENS_CUSTOM);
}

int fail_with(int error);

// One focus control read or written. Absolute: the position (ERANGE outside the lens's range);
// relative: a move by the value (clamped), read as the position; script: the driver's record
// of steps {position, time x 1000 (ns)} at the 32-bit address in the value; custom: the command
// block at that address (command 4 moves to its given position, 2 reports; both write the
// position back at offset 4).
int lens_request(sim_device* d, uint32_t id, int32_t* value, bool set)
{
    sim_lens& l = camera.lens;
    if (id == CID_FOCUS_ABSOLUTE || id == CID_FOCUS_RELATIVE) {
        if (!set) {
            *value = lens_now();
            record(d, "LENS get position=%d", *value);
            return 0;
        }
        int64_t to = id == CID_FOCUS_ABSOLUTE ? int64_t(*value) : int64_t(l.target) + *value;
        if (id == CID_FOCUS_ABSOLUTE && (to < l.minimum || to > l.maximum)) {
            record(d, "LENS move position=%d out of range", *value);
            return fail_with(ERANGE);
        }
        int32_t target = lens_clamp(to);
        uint64_t offset = 0;
        lens_plan(&target, &offset, 1);
        record(d, "LENS move %s=%d target=%d", id == CID_FOCUS_ABSOLUTE ? "absolute" : "relative",
            *value, target);
        return 0;
    }
    uint32_t address = static_cast<uint32_t>(*value);
    if (id == CID_FOCUS_SCRIPT) {
        uint32_t n = 0;
        if (!set || !read_user(address, &n, 4) || n > 128) {
            return fail_with(set ? EINVAL : EACCES);
        }
        static uint8_t steps[128 * 16];
        if (n > 0 && !read_user(address + 4, steps, 16 * n)) {
            return fail_with(EFAULT);
        }
        int32_t targets[128];
        uint64_t offsets[128];
        uint64_t at = 0;
        for (uint32_t i = 0; i < n; i++) {
            targets[i] = static_cast<int32_t>(get_u32(steps, 16 * i));
            offsets[i] = at;
            at += get_u32(steps, 16 * i + 4) / 1000u; // ns to us
        }
        lens_plan(targets, offsets, n);
        record(d, "LENS script steps=%u target=%d", n, l.target);
        return 0;
    }
    uint8_t block[10];
    if (!read_user(address, block, sizeof block)) {
        return fail_with(EFAULT);
    }
    uint16_t command = get_u16(block, 8);
    if (command == 4 && set) {
        int32_t target = lens_clamp(get_u16(block, 6));
        uint64_t offset = 0;
        lens_plan(&target, &offset, 1);
        put_u16(block, 4, static_cast<uint16_t>(target));
    } else if (command == 2) {
        put_u16(block, 4, static_cast<uint16_t>(lens_now()));
    } else {
        return fail_with(EINVAL);
    }
    record(d, "LENS custom command=%u given=%u returned=%u", command, get_u16(block, 6),
        get_u16(block, 4));
    return write_user(address + 4, block + 4, 2) ? 0 : fail_with(EFAULT);
}

// ---- Frames, statistics and events ---------------------------------------------------------

sim_control* find_control(sim_device* d, uint32_t id);

// The scene step in force at the frame that follows `done` frames (copied into `step`), or
// false without a scene.
bool scene_at(uint32_t done, sim_scene_step* step)
{
    bool found = false;
    shared_lock();
    const sim_shared& s = *camera.shared;
    for (size_t i = 0; i < s.scene_count && i < MAX_SCENES; i++) {
        if (s.scene[i].from_frame <= done) {
            *step = s.scene[i];
            found = true;
        }
    }
    shared_unlock();
    return found;
}

// The scene the AEWB engine sums: the scene step in force, or, in a description without scene
// lines or an AEWB content file, a default scene of luminance 400 at 5000 K once a grid is
// configured, so the paxels always answer the exposure and gain the sensor was given. Without
// a grid (and without a scene) the buffers keep their counting words.
bool aewb_scene(uint32_t done, sim_scene_step* step)
{
    if (scene_at(done, step)) {
        return true;
    }
    if (camera.stat_file[ENGINE_AEWB][0] != '\0' || camera.aewb_grid.hor_count == 0
        || camera.aewb_grid.ver_count == 0) {
        return false;
    }
    *step = {0, 400.0, 5000};
    return true;
}

// The sensor's exposure (us) and gain (tenths of a stop): the controls of the first node that
// has them.
void sensor_controls(uint32_t* exposure, int32_t* gain)
{
    for (size_t i = 0; i < camera.device_count; i++) {
        sim_control* e = find_control(&camera.devices[i], V4L2_CID_EXPOSURE);
        sim_control* g = find_control(&camera.devices[i], V4L2_CID_GAIN);
        if (e != nullptr && g != nullptr) {
            *exposure = static_cast<uint32_t>(control_get(&camera.devices[i], e));
            *gain = control_get(&camera.devices[i], g);
            return;
        }
    }
}

// The mains light of the current frame: frames follow each other at the clock's period (or
// the video node's time per frame when frames are triggered), and a paxel row is read out in
// its window height of sensor lines, each the full width at the pixel clock.
isp_flicker mains_light(uint32_t done)
{
    isp_flicker light{camera.mains_hz, camera.mains_depth, 0.0, 2500, true};
    double frame_us = camera.frame_period_ms * 1000.0;
    for (size_t i = 0; i < camera.device_count; i++) {
        const sim_device& d = camera.devices[i];
        if (frame_us == 0 && d.time_per_frame.denominator != 0 && d.time_per_frame.numerator != 0) {
            frame_us = 1e6 * d.time_per_frame.numerator / d.time_per_frame.denominator;
        }
        if (d.has_sensor_info && d.sensor_info[0] > 0 && d.sensor_info[7] > 0
            && camera.aewb_grid.win_height > 0) {
            double line_us = 1e6 * d.sensor_info[7] / d.sensor_info[0];
            light.paxel_row_us = static_cast<uint32_t>(line_us * camera.aewb_grid.win_height + 0.5);
        }
    }
    light.frame_start_us = done * (frame_us > 0 ? frame_us : 33333.0);
    return light;
}

// The statistics buffer of a ring entry, allocated at its first use.
bool stat_memory(int engine, sim_stat* stat)
{
    if (stat->data == nullptr) {
        void* memory = mmap(nullptr, camera.stat_size[engine], PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (memory == MAP_FAILED) {
            return false;
        }
        stat->data = static_cast<uint8_t*>(memory);
    }
    return true;
}

// The statistics of the frame that follows `done` frames.
void fill_statistics(int engine, sim_stat* stat, uint32_t done)
{
    uint32_t size = camera.stat_size[engine];
    if (!stat_memory(engine, stat)) {
        return;
    }
    size_t filled = 0;
    sim_scene_step scene = {}, lit = {};
    const bool has_scene = scene_at(done, &scene);
    if (engine == ENGINE_AEWB && aewb_scene(done, &lit)) {
        isp_flicker light = mains_light(done);
        filled = isp_scene_fill_aewb(stat->data, size, camera.aewb_grid, lit.luminance, lit.kelvin,
            stat->exposure, stat->gain, &light);
        if (filled == 0) {
            memset(stat->data, 0, size); // no grid yet: an empty buffer, never counting words
            filled = size;
        }
    }
    if (engine == ENGINE_AF && camera.lens.present && camera.af_paxels > 0) {
        shared_lock();
        const double subject_cm = camera.shared->subject_cm;
        shared_unlock();
        double focus = isp_scene_focus_position(camera.lens.focus, subject_cm);
        filled = isp_scene_fill_af(stat->data, size, camera.af_paxels,
            has_scene ? scene.luminance : 100.0, stat->lens, LENS_SAMPLES, focus);
    }
    if (filled == 0 && camera.stat_file[engine][0] != '\0') {
        int fd = raw_open(camera.stat_file[engine], O_RDONLY);
        ssize_t got;
        while (
            fd >= 0 && filled < size && (got = read(fd, stat->data + filled, size - filled)) > 0) {
            filled += static_cast<size_t>(got);
        }
        if (fd >= 0) {
            raw_close(fd);
        }
    }
    if (filled == 0) {
        // Without a content file: 16-bit words counting up from the frame number.
        for (size_t i = 0; i + 1 < size; i += 2) {
            put_u16(stat->data, i, static_cast<uint16_t>(stat->frame + i / 2));
        }
        filled = size;
    }
    memset(stat->data + filled, 0, size - filled);
}

bool subscribed(const sim_open& o, uint32_t id)
{
    for (uint32_t s : o.subscribed) {
        if (s == id) {
            return true;
        }
    }
    return false;
}

void queue_event(sim_open& o, uint32_t id, const timeval& time, uint32_t frame)
{
    if (o.queued == EVENT_QUEUE) { // the oldest event is dropped, as the kernel does
        memmove(&o.queue[0], &o.queue[1], sizeof(v4l2_event) * (EVENT_QUEUE - 1));
        o.queued--;
    }
    v4l2_event& e = o.queue[o.queued++];
    memset(&e, 0, sizeof(e));
    e.type = id;
    e.id = 0;
    e.sequence = o.sequence++;
    e.timestamp.tv_sec = time.tv_sec;
    e.timestamp.tv_nsec = time.tv_usec * 1000;
    put_u32(e.u.data, 0, frame); // the status the ISP reports: the frame's number
    uint64_t one = 1;
    ssize_t ignored = write(o.fd, &one, sizeof(one));
    (void)ignored;
}

// Waits (with the lock released) until every reader of the V-sync just queued has drained its
// queue, so that the frame's V-sync and its statistics never reach a reader in one pass. A
// reader that stays away for two seconds is not waited for any longer.
void await_vsync_readers()
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 2;
    for (;;) {
        bool waiting = false;
        for (const sim_open& o : opens) {
            waiting |= o.used && o.vsync_unread && subscribed(o, EVENT_BASE + 4);
        }
        if (!waiting) {
            return;
        }
        if (pthread_cond_clockwait(&events_drained, &lock, CLOCK_MONOTONIC, &deadline)
            == ETIMEDOUT) {
            for (sim_open& o : opens) {
                o.vsync_unread = false;
            }
            return;
        }
    }
}

// Makes the node's descriptors readable (a filled buffer waits) or not.
void signal_buffers(int device, bool ready)
{
    for (sim_open& o : opens) {
        if (!o.used || o.device != device || o.buffer_fd < 0) {
            continue;
        }
        uint64_t counter = 1;
        ssize_t ignored = ready ? write(o.buffer_fd, &counter, sizeof(counter))
                                : read(o.buffer_fd, &counter, sizeof(counter));
        (void)ignored;
    }
}

// While a node takes a memory source the ISP reads that input: sensor frames do not reach it.
bool memory_source_streams()
{
    for (size_t i = 0; i < camera.device_count; i++) {
        if (camera.devices[i].in_streaming) {
            return true;
        }
    }
    return false;
}

// One frame ends on this process's descriptors: the engines' statistics of the frame become
// readable, the frame counter moves on, and the events the frame raises (bit e for engine e,
// 0x8 for HS/VS) go to their subscribers. `done` is the shared count of frames before it.
void raise_local(uint32_t done)
{
    if (memory_source_streams()) {
        return;
    }
    shared_lock();
    const sim_shared_frame shown = camera.shared->frames[done % SHARED_FRAMES];
    shared_unlock();
    const unsigned mask = shown.mask;
    timeval now;
    gettimeofday(&now, nullptr);
    uint32_t frame = camera.current_frame;
    // The light of the frame's picture: the scene in force (else the default scene), the
    // exposure and gain the frame shows, the previewer's white balance. A sensor without an
    // exposure control shows the chart's own values.
    isp_picture_light light = {};
    if (shown.exposure > 0) {
        sim_scene_step scene = {0, 400.0, 5000};
        (void)scene_at(done, &scene);
        light.luminance = scene.luminance;
        light.kelvin = scene.kelvin;
        light.exposure_us = shown.exposure;
        light.gain_tenths = shown.gain;
        shared_lock();
        for (int word = 0; word < 4; word++) {
            light.wb[word] = camera.shared->white_coef[word] / 32.0;
        }
        light.digital_gain = camera.shared->white_digital_gain / 256.0;
        shared_unlock();
    }
    for (int e = 0; e < ENGINES; e++) {
        sim_stat& stat = camera.stats[e][camera.stat_next[e]];
        camera.stat_next[e] = (camera.stat_next[e] + 1) % STAT_RING;
        stat.frame = frame;
        stat.time = now;
        stat.exposure = shown.exposure;
        stat.gain = shown.gain;
        // The lens over the frame's exposure (33 ms without an exposure control), ending now.
        uint64_t end = now_us();
        uint64_t exposure = stat.exposure > 0 ? stat.exposure : 33000;
        for (size_t k = 0; k < LENS_SAMPLES; k++) {
            uint64_t back = exposure * (LENS_SAMPLES - 1 - k) / (LENS_SAMPLES - 1);
            stat.lens[k] = lens_position_at(end > back ? end - back : 0);
        }
        fill_statistics(e, &stat, done);
    }
    camera.current_frame = (frame + 1) % FRAME_MODULO;
    // A streaming node fills its oldest queued buffer with each frame.
    for (size_t i = 0; i < camera.device_count; i++) {
        sim_device& d = camera.devices[i];
        if (d.streaming && d.queued_count > 0 && d.filled_count < MAX_BUFFERS) {
            // The frame: the test scene in the node's current format, as far as the buffer holds
            // it (the caller's memory is in this process).
            uint32_t index = d.queued[0];
            if (d.buffer_address[index] != 0) {
                isp_scene_fill_frame(d.pixelformat, d.width, d.height, d.width * 2,
                    reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(d.buffer_address[index])),
                    d.buffer_length[index], shown.exposure > 0 ? &light : nullptr);
            }
            d.filled[d.filled_count++] = d.queued[0];
            memmove(&d.queued[0], &d.queued[1], sizeof(d.queued[0]) * (MAX_BUFFERS - 1));
            d.queued_count--;
            signal_buffers(static_cast<int>(i), true);
        }
    }
    // The V-sync opens the frame, a frame time before its statistics are ready: its readers
    // have taken it, and drained their queues, before the statistics events arrive.
    const uint32_t vsync = EVENT_BASE + 4;
    if ((mask & 0x8) != 0) {
        for (sim_open& o : opens) {
            if (o.used && subscribed(o, vsync)) {
                queue_event(o, vsync, now, frame);
                o.vsync_unread = true;
            }
        }
        if ((mask & 0x7) != 0) {
            await_vsync_readers();
        }
    }
    for (sim_open& o : opens) {
        if (!o.used) {
            continue;
        }
        for (uint32_t bit = 0; bit < 3; bit++) {
            uint32_t id = EVENT_BASE + 1 + bit;
            if ((mask & (1u << bit)) != 0 && subscribed(o, id)) {
                queue_event(o, id, now, frame);
            }
        }
    }
    record(nullptr, "FRAME number=%u mask=0x%x", frame, mask);
}

// Raises on this process's descriptors the shared frames it has not raised yet (the oldest
// are gone when it fell far behind). The lock may be let go while a frame waits for its
// V-sync readers: a camera closed meanwhile ends the catching up.
void catch_up()
{
    sim_shared* s = camera.shared;
    if (s == nullptr) {
        return;
    }
    uint32_t done = __atomic_load_n(&s->frames_done, __ATOMIC_ACQUIRE);
    if (done - camera.frames_seen > SHARED_FRAMES / 2) {
        camera.frames_seen = done - SHARED_FRAMES / 2;
    }
    while (camera.shared == s && camera.frames_seen != done) {
        uint32_t n = camera.frames_seen++;
        raise_local(n);
    }
}

// The clock raises a frame of the camera: it shows the exposure and gain the sensor held
// sensor_delay frames ago; the processes that follow the clock are woken, and the frame is
// raised on this process's own descriptors.
void advance_frame(unsigned mask)
{
    if (memory_source_streams()) {
        return;
    }
    sim_shared* s = camera.shared;
    shared_lock();
    const uint32_t done = s->frames_done;
    size_t slot = done % SENSOR_HISTORY;
    s->held_exposure[slot] = 0;
    s->held_gain[slot] = 0;
    sensor_controls(&s->held_exposure[slot], &s->held_gain[slot]);
    uint32_t back = camera.sensor_delay < done ? camera.sensor_delay : done;
    size_t taken = (done - back) % SENSOR_HISTORY;
    s->frames[done % SHARED_FRAMES] = {mask, s->held_exposure[taken], s->held_gain[taken]};
    __atomic_store_n(&s->frames_done, done + 1, __ATOMIC_RELEASE);
    shared_unlock();
    if (camera.shared_fd >= 0) {
        syscall(SYS_futex, &s->frames_done, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    catch_up();
}

bool any_subscription()
{
    for (const sim_open& o : opens) {
        for (uint32_t s : o.subscribed) {
            if (o.used && s != 0) {
                return true;
            }
        }
    }
    return false;
}

// Trigger lines: "frame [COUNT]" raises whole frames; "aewb", "af", "hist", "hsvs" raise a frame
// that reports only that event.
void handle_trigger(const char* line)
{
    char word[16] = "";
    unsigned count = 1;
    if (sscanf(line, "%15s %u", word, &count) < 1) {
        return;
    }
    unsigned mask = 0;
    if (strcmp(word, "scene") == 0) {
        // "scene LUMINANCE [KELVIN]": the scene changes from the next frame on.
        double luminance = 0;
        unsigned kelvin = 5000;
        if (sscanf(line, "%*s %lf %u", &luminance, &kelvin) >= 1) {
            pthread_mutex_lock(&lock);
            if (camera.shared != nullptr) {
                shared_lock();
                sim_shared& s = *camera.shared;
                if (s.scene_count == MAX_SCENES) { // the oldest later step makes room
                    memmove(&s.scene[1], &s.scene[2], sizeof(s.scene[0]) * (MAX_SCENES - 2));
                    s.scene_count--;
                }
                s.scene[s.scene_count++] = {s.frames_done, luminance, kelvin};
                shared_unlock();
                record(nullptr, "SCENE luminance=%g kelvin=%u", luminance, kelvin);
            }
            pthread_mutex_unlock(&lock);
        }
        return;
    }
    if (strcmp(word, "subject") == 0) {
        // "subject CM": the subject moves to that distance from the next frame on.
        double cm = 0;
        if (sscanf(line, "%*s %lf", &cm) == 1 && cm > 0) {
            pthread_mutex_lock(&lock);
            if (camera.shared != nullptr) {
                shared_lock();
                camera.shared->subject_cm = cm;
                shared_unlock();
                record(nullptr, "SUBJECT cm=%g", cm);
            }
            pthread_mutex_unlock(&lock);
        }
        return;
    }
    if (strcmp(word, "frame") == 0) {
        mask = 0xF;
    } else if (strcmp(word, "aewb") == 0) {
        mask = 0x1;
    } else if (strcmp(word, "af") == 0) {
        mask = 0x2;
    } else if (strcmp(word, "hist") == 0) {
        mask = 0x4;
    } else if (strcmp(word, "hsvs") == 0) {
        mask = 0x8;
    } else {
        return;
    }
    pthread_mutex_lock(&lock);
    for (unsigned i = 0; i < count && i < 1000 && camera.clock && camera.shared != nullptr; i++) {
        advance_frame(mask);
    }
    pthread_mutex_unlock(&lock);
}

// The camera's clock: frames come from the trigger FIFO and, with a frame period, by themselves
// while some process listens for events. A process that is not the clock follows it: it
// sleeps on the shared frame count, raises each new frame on its descriptors, and looks for
// the clock again now and then (the clock's process may have closed the camera). The trigger,
// once opened, stays open for writers, but only the clock reads it; lines that wait in it when
// a process becomes the clock came while there was none and are dropped, as frames of a camera
// nobody had open.
void* frame_thread(void*)
{
    char trigger_path[PATH_LENGTH] = "";
    int trigger = -1;
    char pending[256];
    size_t pending_length = 0;
    bool was_clock = false;
    for (;;) {
        pthread_mutex_lock(&lock);
        const bool clock = take_clock();
        if (clock && strcmp(trigger_path, camera.trigger_path) != 0) {
            if (trigger >= 0) {
                raw_close(trigger);
            }
            copy_text(trigger_path, sizeof(trigger_path), camera.trigger_path);
            // Read-write, so the FIFO never reports an end while no writer has it open.
            trigger = trigger_path[0] != '\0' ? raw_open(trigger_path, O_RDWR | O_NONBLOCK) : -1;
        } else if (clock && !was_clock && trigger >= 0) {
            while (read(trigger, pending, sizeof(pending)) > 0) { }
        }
        if (clock != was_clock) {
            pending_length = 0;
            was_clock = clock;
        }
        const uint32_t period = clock ? camera.frame_period_ms : 0;
        sim_shared* follow = camera.shared != nullptr && !clock ? camera.shared : nullptr;
        const uint32_t seen = camera.frames_seen;
        waiting_on = follow;
        pthread_mutex_unlock(&lock);
        if (follow != nullptr) {
            timespec again = {0, 20 * 1000 * 1000};
            syscall(SYS_futex, &follow->frames_done, FUTEX_WAIT, seen, &again, nullptr, 0);
            pthread_mutex_lock(&lock);
            waiting_on = nullptr;
            if (retired != nullptr && retired != camera.shared) {
                munmap(retired, sizeof(sim_shared));
                retired = nullptr;
            }
            if (camera.shared == follow) {
                catch_up();
            }
            pthread_mutex_unlock(&lock);
            continue;
        }
        pollfd entries[2] = {{frame_thread_wake, POLLIN, 0}, {trigger, POLLIN, 0}};
        int timeout = period > 0 ? static_cast<int>(period) : -1;
        int ready
            = static_cast<int>(syscall(SYS_poll, entries, clock && trigger >= 0 ? 2 : 1, timeout));
        pollfd& entry = entries[1];
        if (ready > 0 && (entries[0].revents & POLLIN) != 0) {
            uint64_t counter;
            ssize_t ignored = read(frame_thread_wake, &counter, sizeof(counter));
            (void)ignored;
            continue;
        }
        if (ready > 0 && (entry.revents & POLLIN) != 0) {
            ssize_t got
                = read(trigger, pending + pending_length, sizeof(pending) - 1 - pending_length);
            if (got > 0) {
                pending_length += static_cast<size_t>(got);
                pending[pending_length] = '\0';
                char* start = pending;
                char* end;
                while ((end = strchr(start, '\n')) != nullptr) {
                    *end = '\0';
                    handle_trigger(start);
                    start = end + 1;
                }
                pending_length = strlen(start);
                memmove(pending, start, pending_length);
                if (pending_length == sizeof(pending) - 1) {
                    pending_length = 0; // an endless line is dropped
                }
            }
        } else if (ready == 0 && period > 0) {
            pthread_mutex_lock(&lock);
            if (camera.clock && camera.shared != nullptr
                && __atomic_load_n(&camera.shared->listeners, __ATOMIC_RELAXED) > 0) {
                advance_frame(0xF);
            }
            pthread_mutex_unlock(&lock);
        }
    }
    return nullptr;
}

void start_frame_thread()
{
    frame_thread_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Signals belong to the program under test, never to the simulated camera's clock.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    if (pthread_create(&thread, &attributes, frame_thread, nullptr) != 0) {
        fprintf(stderr, "zjx_devsim: cannot start the camera's frame thread\n");
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attributes);
}

// ---- Standard V4L2 requests ----------------------------------------------------------------

int fail_with(int error)
{
    errno = error;
    return -1;
}

sim_control* find_control(sim_device* d, uint32_t id)
{
    for (size_t i = 0; i < d->control_count; i++) {
        if (d->controls[i].id == id) {
            return &d->controls[i];
        }
    }
    return nullptr;
}

int query_control(sim_device* d, v4l2_queryctrl* q)
{
    uint32_t id = q->id;
    sim_control* found = nullptr;
    if ((id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0) {
        uint32_t after = id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        for (size_t i = 0; i < d->control_count; i++) {
            sim_control& c = d->controls[i];
            if (c.id > after && (found == nullptr || c.id < found->id)) {
                found = &c;
            }
        }
    } else {
        found = find_control(d, id);
    }
    record(d, "VIDIOC_QUERYCTRL id=0x%x %s", id, found != nullptr ? "found" : "unknown");
    if (found == nullptr) {
        return fail_with(EINVAL);
    }
    memset(q, 0, sizeof(*q));
    q->id = found->id;
    q->type = found->type;
    copy_text(reinterpret_cast<char*>(q->name), sizeof(q->name), found->name);
    q->minimum = found->minimum;
    q->maximum = found->maximum;
    q->step = found->step;
    q->default_value = found->default_value;
    q->flags = found->flags;
    return 0;
}

int ext_controls(sim_device* d, v4l2_ext_controls* request, bool set)
{
    if (request->count > 64 || (request->count > 0 && request->controls == nullptr)) {
        return fail_with(EINVAL);
    }
    if (request->count == 1 && lens_control(request->controls[0].id)) {
        v4l2_ext_control& c = request->controls[0];
        record(d, "%s class=0x%x count=1 0x%x=%d",
            set ? "VIDIOC_S_EXT_CTRLS" : "VIDIOC_G_EXT_CTRLS", request->ctrl_class, c.id, c.value);
        if (request->ctrl_class != V4L2_CTRL_CLASS_CAMERA) {
            return fail_with(EINVAL);
        }
        int32_t value = c.value;
        int result = lens_request(d, c.id, &value, set);
        c.value = value;
        return result;
    }
    char text[768];
    size_t used = 0;
    text[0] = '\0';
    for (uint32_t i = 0; i < request->count; i++) {
        v4l2_ext_control& c = request->controls[i];
        int n = snprintf(text + used, sizeof(text) - used, " 0x%x=%d", c.id, c.value);
        if (n > 0 && used + static_cast<size_t>(n) < sizeof(text)) {
            used += static_cast<size_t>(n);
        }
    }
    record(d, "%s class=0x%x count=%u%s", set ? "VIDIOC_S_EXT_CTRLS" : "VIDIOC_G_EXT_CTRLS",
        request->ctrl_class, request->count, text);
    for (uint32_t i = 0; i < request->count; i++) {
        sim_control* c = find_control(d, request->controls[i].id);
        if (c == nullptr) {
            request->error_idx = i;
            return fail_with(EINVAL);
        }
        if (set
            && (request->controls[i].value < c->minimum
                || request->controls[i].value > c->maximum)) {
            request->error_idx = i;
            return fail_with(ERANGE);
        }
    }
    for (uint32_t i = 0; i < request->count; i++) {
        sim_control* c = find_control(d, request->controls[i].id);
        if (set) {
            control_set(d, c, request->controls[i].value);
        } else {
            request->controls[i].value = control_get(d, c);
        }
    }
    return 0;
}

bool format_known(const sim_device* d, uint32_t pixelformat)
{
    for (size_t i = 0; i < d->format_count; i++) {
        if (d->formats[i] == pixelformat) {
            return true;
        }
    }
    return d->format_count == 0 && pixelformat == d->pixelformat;
}

int set_format(sim_device* d, v4l2_format* f, bool apply)
{
    const char* name = apply ? "VIDIOC_S_FMT" : "VIDIOC_TRY_FMT";
    v4l2_pix_format& p = f->fmt.pix;
    record(d, "%s type=%u pixfmt=%.4s w=%u h=%u bytesperline=%u sizeimage=%u field=%u", name,
        f->type, reinterpret_cast<const char*>(&p.pixelformat), p.width, p.height, p.bytesperline,
        p.sizeimage, p.field);
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE && f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
        return fail_with(EINVAL);
    }
    if (!format_known(d, p.pixelformat)) {
        return fail_with(EINVAL);
    }
    if (p.width > d->max_width) {
        p.width = d->max_width;
    }
    if (p.height > d->max_height) {
        p.height = d->max_height;
    }
    p.bytesperline = d->zero_bytesperline ? 0 : p.width * 2;
    p.sizeimage = p.width * 2 * p.height;
    p.field = V4L2_FIELD_NONE;
    if (apply && f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) { // the memory source's own format
        d->in_pixelformat = p.pixelformat;
        d->in_width = p.width;
        d->in_height = p.height;
    } else if (apply) {
        d->pixelformat = p.pixelformat;
        d->width = p.width;
        d->height = p.height;
    }
    return 0;
}

// The AEWB statistics of a frame read from memory: a frame of its own, whose event goes to
// the node's subscribers only.
void memory_statistics(int device, const uint8_t* raw, uint32_t width, uint32_t height)
{
    sim_stat& stat = camera.stats[ENGINE_AEWB][camera.stat_next[ENGINE_AEWB]];
    if (!stat_memory(ENGINE_AEWB, &stat)) {
        return;
    }
    camera.stat_next[ENGINE_AEWB] = (camera.stat_next[ENGINE_AEWB] + 1) % STAT_RING;
    timeval now;
    gettimeofday(&now, nullptr);
    uint32_t frame = camera.current_frame;
    stat.frame = frame;
    stat.time = now;
    stat.exposure = 0;
    stat.gain = 0;
    uint32_t size = camera.stat_size[ENGINE_AEWB];
    size_t filled = isp_scene_sum_aewb_grbg10(stat.data, size, camera.aewb_grid,
        camera.aewb_start_x, camera.aewb_start_y, raw, width, height, width * 2);
    memset(stat.data + filled, 0, size - filled);
    camera.current_frame = (frame + 1) % FRAME_MODULO;
    for (sim_open& o : opens) {
        if (o.used && o.device == device && subscribed(o, EVENT_BASE + 1)) {
            queue_event(o, EVENT_BASE + 1, now, frame);
        }
    }
    record(nullptr, "MEMORY FRAME number=%u aewb_bytes=%zu", frame, filled);
}

// A memory-to-memory pass of an ISP node: once both streams run with a buffer queued on each
// side, the oldest input frame is developed (10-bit GRBG through the previewer; 4:2:2 passes
// unchanged), its crop window scaled into the oldest capture buffer in the capture format, and
// a raw input is summed into AEWB paxels.
void memory_run(int device)
{
    sim_device* d = &camera.devices[device];
    if (!d->in_streaming || !d->streaming || d->in_queued_count == 0 || d->queued_count == 0
        || d->filled_count == MAX_BUFFERS || d->in_done_count == MAX_BUFFERS) {
        return;
    }
    uint32_t src = d->in_queued[0], dst = d->queued[0];
    uint32_t w = d->in_width & ~1U, h = d->in_height & ~1U;
    uint32_t pitch = d->in_width * 2;
    auto* raw = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(d->in_address[src]));
    auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(d->buffer_address[dst]));
    bool bayer = d->in_pixelformat == v4l2_fourcc('B', 'A', '1', '0');
    bool uyvy = d->pixelformat != v4l2_fourcc('Y', 'U', 'Y', 'V');
    bool ok = raw != nullptr && out != nullptr && w >= 2 && h >= 2
        && d->in_length[src] >= uint64_t(pitch) * d->in_height
        && d->buffer_length[dst] >= uint64_t(d->width) * 2 * d->height;
    // The window: the node's crop when it lies inside the input, else the whole input.
    v4l2_rect window = {0, 0, w, h};
    const v4l2_rect& c = d->crop;
    if (c.width > 0 && c.height > 0 && c.left >= 0 && c.top >= 0 && uint32_t(c.left) + c.width <= w
        && uint32_t(c.top) + c.height <= h) {
        window = c;
    }
    uint8_t* developed = nullptr;
    if (ok && bayer) {
        developed = static_cast<uint8_t*>(malloc(size_t(w) * 2 * h));
        ok = developed != nullptr;
        if (ok) {
            isp_scene_preview_grbg10(raw, pitch, w, h, developed, w * 2, uyvy);
        }
    }
    if (ok) {
        isp_scene_resize_422(developed != nullptr ? developed : raw,
            developed != nullptr ? w * 2 : pitch, uint32_t(window.left), uint32_t(window.top),
            window.width, window.height, out, d->width * 2, d->width, d->height, uyvy);
    }
    free(developed);
    d->memory_runs++;
    record(d, "MEMORY run %u in=%ux%u %.4s crop=%d,%d,%u,%u out=%ux%u %.4s %s", d->memory_runs,
        d->in_width, d->in_height, reinterpret_cast<const char*>(&d->in_pixelformat), window.left,
        window.top, window.width, window.height, d->width, d->height,
        reinterpret_cast<const char*>(&d->pixelformat), ok ? "done" : "fault");
    if (ok && bayer) {
        memory_statistics(device, raw, d->in_width, d->in_height);
    }
    d->filled[d->filled_count++] = dst;
    memmove(&d->queued[0], &d->queued[1], sizeof(d->queued[0]) * (MAX_BUFFERS - 1));
    d->queued_count--;
    d->in_done[d->in_done_count++] = src;
    memmove(&d->in_queued[0], &d->in_queued[1], sizeof(d->in_queued[0]) * (MAX_BUFFERS - 1));
    d->in_queued_count--;
    signal_buffers(device, true);
}

// Requests on the memory source (video output type) of an ISP node.
int memory_source_request(sim_device* d, sim_open* o, unsigned long request, void* argument)
{
    switch (request) {
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        d->in_streaming = request == VIDIOC_STREAMON;
        if (!d->in_streaming) { // every buffer comes back to the caller
            d->in_queued_count = d->in_done_count = 0;
        }
        memory_run(o->device);
        return 0;
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        if (r->memory != V4L2_MEMORY_USERPTR) {
            return fail_with(EINVAL);
        }
        if (d->in_streaming) {
            return fail_with(EBUSY);
        }
        d->in_count = r->count < MAX_BUFFERS ? r->count : MAX_BUFFERS;
        r->count = d->in_count;
        d->in_queued_count = d->in_done_count = 0;
        return 0;
    }
    case VIDIOC_QBUF:
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (b->memory != V4L2_MEMORY_USERPTR || b->index >= d->in_count) {
            return fail_with(EINVAL);
        }
        if (request == VIDIOC_QUERYBUF) {
            b->length = d->in_length[b->index];
            b->flags = 0;
            for (size_t i = 0; i < d->in_queued_count; i++) {
                b->flags |= d->in_queued[i] == b->index ? V4L2_BUF_FLAG_QUEUED : 0;
            }
            for (size_t i = 0; i < d->in_done_count; i++) {
                b->flags |= d->in_done[i] == b->index ? V4L2_BUF_FLAG_DONE : 0;
            }
            return 0;
        }
        if (d->in_queued_count == MAX_BUFFERS) {
            return fail_with(EINVAL);
        }
        d->in_length[b->index] = b->length;
        d->in_address[b->index] = b->m.userptr;
        d->in_queued[d->in_queued_count++] = b->index;
        memory_run(o->device);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (d->in_done_count == 0) {
            return fail_with(EAGAIN);
        }
        b->index = d->in_done[0];
        b->length = d->in_length[b->index];
        b->bytesused = d->in_width * 2 * d->in_height;
        memmove(&d->in_done[0], &d->in_done[1], sizeof(d->in_done[0]) * (MAX_BUFFERS - 1));
        d->in_done_count--;
        return 0;
    }
    default:
        return fail_with(EINVAL);
    }
}

int standard_request(sim_device* d, sim_open* o, unsigned long request, void* argument)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(argument);
        memset(cap, 0, sizeof(*cap));
        copy_text(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), d->driver);
        copy_text(reinterpret_cast<char*>(cap->card), sizeof(cap->card), d->card);
        copy_text(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info), "zjx-devsim");
        cap->version = 0x020620;
        cap->capabilities = d->capabilities;
        cap->device_caps = d->capabilities;
        record(d, "VIDIOC_QUERYCAP");
        return 0;
    }
    case VIDIOC_QUERYCTRL:
        return query_control(d, static_cast<v4l2_queryctrl*>(argument));
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(argument);
        bool set = request == VIDIOC_S_CTRL;
        record(d, "%s id=0x%x value=%d", set ? "VIDIOC_S_CTRL" : "VIDIOC_G_CTRL", c->id, c->value);
        if (lens_control(c->id)) {
            return lens_request(d, c->id, &c->value, set);
        }
        sim_control* found = find_control(d, c->id);
        if (found == nullptr) {
            return fail_with(EINVAL);
        }
        if (set) {
            if (c->value < found->minimum || c->value > found->maximum) {
                return fail_with(ERANGE);
            }
            control_set(d, found, c->value);
        } else {
            c->value = control_get(d, found);
        }
        return 0;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
        return ext_controls(
            d, static_cast<v4l2_ext_controls*>(argument), request == VIDIOC_S_EXT_CTRLS);
    case VIDIOC_CROPCAP: {
        auto* c = static_cast<v4l2_cropcap*>(argument);
        record(d, "VIDIOC_CROPCAP type=%u", c->type);
        if ((!d->has_cropcap && d->in_pixelformat == 0) || c->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            return fail_with(EINVAL);
        }
        if (!d->has_cropcap) { // fed from memory: the input frame bounds the crop
            c->bounds = {0, 0, d->in_width, d->in_height};
            c->defrect = c->bounds;
            c->pixelaspect = {1, 1};
            return 0;
        }
        c->bounds = d->crop_bounds;
        c->defrect = d->crop_default;
        c->pixelaspect = d->pixel_aspect;
        return 0;
    }
    case VIDIOC_G_CROP:
    case VIDIOC_S_CROP: {
        auto* c = static_cast<v4l2_crop*>(argument);
        bool set = request == VIDIOC_S_CROP;
        record(d, "%s type=%u left=%d top=%d width=%u height=%u",
            set ? "VIDIOC_S_CROP" : "VIDIOC_G_CROP", c->type, c->c.left, c->c.top, c->c.width,
            c->c.height);
        // A node fed from memory crops its input even without a sensor's crop bounds.
        if ((!d->has_cropcap && d->in_pixelformat == 0) || c->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            return fail_with(EINVAL);
        }
        if (set) {
            d->crop = c->c;
        } else {
            c->c = d->crop;
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(argument);
        bool set = request == VIDIOC_S_PARM;
        v4l2_captureparm& c = p->parm.capture;
        record(d, "%s type=%u capability=0x%x capturemode=%u numerator=%u denominator=%u",
            set ? "VIDIOC_S_PARM" : "VIDIOC_G_PARM", p->type, c.capability, c.capturemode,
            c.timeperframe.numerator, c.timeperframe.denominator);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            return fail_with(EINVAL);
        }
        if (set) {
            d->time_per_frame = c.timeperframe;
        } else {
            memset(&p->parm, 0, sizeof(p->parm));
            c.capability = V4L2_CAP_TIMEPERFRAME;
            c.timeperframe = d->time_per_frame;
        }
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        record(d, "VIDIOC_G_FMT type=%u", f->type);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE && f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return fail_with(EINVAL);
        }
        memset(&f->fmt, 0, sizeof(f->fmt));
        bool source = f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT && d->in_pixelformat != 0;
        uint32_t width = source ? d->in_width : d->width,
                 height = source ? d->in_height : d->height;
        f->fmt.pix.pixelformat = source ? d->in_pixelformat : d->pixelformat;
        f->fmt.pix.width = width;
        f->fmt.pix.height = height;
        f->fmt.pix.bytesperline = d->zero_bytesperline ? 0 : width * 2;
        f->fmt.pix.sizeimage = width * 2 * height;
        f->fmt.pix.field = V4L2_FIELD_NONE;
        return 0;
    }
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
        return set_format(d, static_cast<v4l2_format*>(argument), request == VIDIOC_S_FMT);
    case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(argument);
        record(d, "VIDIOC_ENUM_FMT type=%u index=%u", f->type, f->index);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= d->format_count) {
            return fail_with(EINVAL);
        }
        f->pixelformat = d->formats[f->index];
        f->flags = 0;
        snprintf(reinterpret_cast<char*>(f->description), sizeof(f->description), "%.4s",
            reinterpret_cast<const char*>(&f->pixelformat));
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* f = static_cast<v4l2_frmsizeenum*>(argument);
        record(d, "VIDIOC_ENUM_FRAMESIZES pixfmt=%.4s index=%u",
            reinterpret_cast<const char*>(&f->pixel_format), f->index);
        if (!format_known(d, f->pixel_format)) {
            return fail_with(EINVAL);
        }
        if (d->stepwise_sizes) {
            if (f->index != 0) {
                return fail_with(EINVAL);
            }
            f->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            f->stepwise = {16, d->max_width, 16, 16, d->max_height, 16};
            return 0;
        }
        if (f->index >= d->size_count) {
            return fail_with(EINVAL);
        }
        f->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        f->discrete.width = d->sizes[f->index][0];
        f->discrete.height = d->sizes[f->index][1];
        return 0;
    }
    case VIDIOC_SUBSCRIBE_EVENT:
    case VIDIOC_UNSUBSCRIBE_EVENT: {
        auto* s = static_cast<v4l2_event_subscription*>(argument);
        bool add = request == VIDIOC_SUBSCRIBE_EVENT;
        record(d, "%s type=0x%x", add ? "VIDIOC_SUBSCRIBE_EVENT" : "VIDIOC_UNSUBSCRIBE_EVENT",
            s->type);
        if (s->type < EVENT_BASE + 1 || s->type > EVENT_BASE + 4) {
            return fail_with(EINVAL);
        }
        for (uint32_t& slot : o->subscribed) {
            if (slot == s->type) {
                if (!add) {
                    slot = 0;
                }
                return 0;
            }
        }
        if (!add) {
            return 0;
        }
        for (uint32_t& slot : o->subscribed) {
            if (slot == 0) {
                slot = s->type;
                return 0;
            }
        }
        return fail_with(ENOMEM);
    }
    case VIDIOC_DQEVENT: {
        auto* e = static_cast<v4l2_event*>(argument);
        if (o->queued == 0) {
            if (o->vsync_unread) { // the reader has seen everything queued for it
                o->vsync_unread = false;
                pthread_cond_broadcast(&events_drained);
            }
            return fail_with(ENOENT);
        }
        *e = o->queue[0];
        memmove(&o->queue[0], &o->queue[1], sizeof(v4l2_event) * (EVENT_QUEUE - 1));
        o->queued--;
        e->pending = static_cast<uint32_t>(o->queued);
        if (o->queued == 0) {
            uint64_t counter;
            ssize_t ignored = read(o->fd, &counter, sizeof(counter)); // nothing left: not ready
            (void)ignored;
        }
        record(d, "VIDIOC_DQEVENT type=0x%x sequence=%u", e->type, e->sequence);
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        int type = *static_cast<const int*>(argument);
        bool on = request == VIDIOC_STREAMON;
        record(d, "%s type=%d", on ? "VIDIOC_STREAMON" : "VIDIOC_STREAMOFF", type);
        if (type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return memory_source_request(d, o, request, argument);
        }
        if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            return fail_with(EINVAL);
        }
        d->streaming = on;
        if (!on) { // every buffer comes back to the caller
            d->queued_count = d->filled_count = 0;
            signal_buffers(o->device, false);
        }
        memory_run(o->device);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        record(d, "VIDIOC_REQBUFS count=%u type=%u memory=%u", r->count, r->type, r->memory);
        if (r->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return memory_source_request(d, o, request, argument);
        }
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_USERPTR
            || d->streaming) {
            return fail_with(
                r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_USERPTR ? EINVAL
                                                                                           : EBUSY);
        }
        d->buffer_count = r->count < MAX_BUFFERS ? r->count : MAX_BUFFERS;
        r->count = d->buffer_count;
        d->queued_count = d->filled_count = 0;
        signal_buffers(o->device, false);
        return 0;
    }
    case VIDIOC_QBUF:
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        bool queue = request == VIDIOC_QBUF;
        record(d, "%s index=%u type=%u memory=%u length=%u",
            queue ? "VIDIOC_QBUF" : "VIDIOC_QUERYBUF", b->index, b->type, b->memory, b->length);
        if (b->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return memory_source_request(d, o, request, argument);
        }
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_USERPTR
            || b->index >= d->buffer_count) {
            return fail_with(EINVAL);
        }
        if (queue) {
            if (d->queued_count == MAX_BUFFERS) {
                return fail_with(EINVAL);
            }
            d->buffer_length[b->index] = b->length;
            d->buffer_address[b->index] = b->m.userptr;
            d->queued[d->queued_count++] = b->index;
            memory_run(o->device);
        } else {
            b->length = d->buffer_length[b->index];
            b->flags = 0;
            for (size_t i = 0; i < d->queued_count; i++) {
                b->flags |= d->queued[i] == b->index ? V4L2_BUF_FLAG_QUEUED : 0;
            }
            for (size_t i = 0; i < d->filled_count; i++) {
                b->flags |= d->filled[i] == b->index ? V4L2_BUF_FLAG_DONE : 0;
            }
        }
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        record(d, "VIDIOC_DQBUF type=%u", b->type);
        if (b->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return memory_source_request(d, o, request, argument);
        }
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            return fail_with(EINVAL);
        }
        if (d->filled_count == 0) {
            return fail_with(EAGAIN); // the nodes are opened non-blocking
        }
        b->index = d->filled[0];
        b->length = d->buffer_length[b->index];
        b->bytesused = d->width * 2 * d->height;
        memmove(&d->filled[0], &d->filled[1], sizeof(d->filled[0]) * (MAX_BUFFERS - 1));
        d->filled_count--;
        if (d->filled_count == 0) {
            signal_buffers(o->device, false);
        }
        return 0;
    }
    default:
        return fail_with(ENOTTY);
    }
}

// ---- The display video outputs --------------------------------------------------------------
// A display node takes 4:2:2 frames in buffers it allocates (memory-mapped by the caller). It
// keeps the frame queued last on the panel: a buffer comes back (DQBUF) only once a newer one
// was queued, and the shown frame is written whole to the node's display file.

void display_show(sim_device* d, uint32_t index)
{
    uint32_t bytes = d->width * 2 * d->height;
    if (bytes > d->display_size) {
        bytes = d->display_size;
    }
    uint8_t* frame = static_cast<uint8_t*>(malloc(bytes != 0 ? bytes : 1));
    if (frame == nullptr) {
        return;
    }
    ssize_t got = pread(d->display_memory, frame, bytes, off_t(index) * d->display_size);
    int out = raw_open(d->display_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
        ssize_t ignored = got > 0 ? write(out, frame, size_t(got)) : 0;
        (void)ignored;
        raw_close(out);
    }
    // FNV-1a of the shown bytes: a frame that stayed on the panel only briefly can still be
    // recognised in the record.
    uint32_t sum = fnv1a(frame, got > 0 ? size_t(got) : 0);
    free(frame);
    d->display_shown++;
    record(d, "DISPLAY show index=%u frame=%u %ux%u fnv1a=%08x", index, d->display_shown, d->width,
        d->height, sum);
}

int display_request(sim_device* d, sim_open* o, unsigned long request, void* argument)
{
    switch (request) {
    case VIDIOC_QUERYCAP:
        return standard_request(d, o, request, argument);
    case VIDIOC_G_FBUF:
    case VIDIOC_S_FBUF: {
        auto* f = static_cast<v4l2_framebuffer*>(argument);
        if (request == VIDIOC_G_FBUF) {
            memset(f, 0, sizeof(*f));
            f->capability = V4L2_FBUF_CAP_GLOBAL_ALPHA | V4L2_FBUF_CAP_CHROMAKEY
                | V4L2_FBUF_CAP_SRC_CHROMAKEY;
            f->flags = d->fbuf_flags;
        } else {
            d->fbuf_flags = f->flags;
        }
        record(d, "%s flags=0x%x", request == VIDIOC_G_FBUF ? "VIDIOC_G_FBUF" : "VIDIOC_S_FBUF",
            d->fbuf_flags);
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return fail_with(EINVAL);
        }
        if (request == VIDIOC_S_FMT) {
            if (d->display_count != 0
                || (f->fmt.pix.pixelformat != V4L2_PIX_FMT_UYVY
                    && f->fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
                || f->fmt.pix.width == 0 || f->fmt.pix.height == 0 || f->fmt.pix.width > 2048
                || f->fmt.pix.height > 2048) {
                record(d, "VIDIOC_S_FMT type=2 refused");
                return fail_with(d->display_count != 0 ? EBUSY : EINVAL);
            }
            d->width = f->fmt.pix.width & ~1U;
            d->height = f->fmt.pix.height;
            d->pixelformat = f->fmt.pix.pixelformat;
            d->overlay_alpha = reinterpret_cast<const uint8_t*>(&f->fmt)[40];
        }
        f->fmt.pix.width = d->width;
        f->fmt.pix.height = d->height;
        f->fmt.pix.pixelformat = d->pixelformat;
        f->fmt.pix.bytesperline = d->width * 2;
        f->fmt.pix.sizeimage = d->width * 2 * d->height;
        record(d, "%s type=2 %ux%u alpha=%u",
            request == VIDIOC_S_FMT ? "VIDIOC_S_FMT" : "VIDIOC_G_FMT", d->width, d->height,
            d->overlay_alpha);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        record(d, "VIDIOC_REQBUFS count=%u type=%u memory=%u", r->count, r->type, r->memory);
        if (r->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || r->memory != V4L2_MEMORY_MMAP
            || d->width == 0) {
            return fail_with(EINVAL);
        }
        if (d->display_streaming) {
            return fail_with(EBUSY);
        }
        if (d->display_memory >= 0) {
            raw_close(d->display_memory);
            d->display_memory = -1;
        }
        long page = sysconf(_SC_PAGESIZE);
        uint32_t size = d->width * 2 * d->height;
        d->display_size = (size + uint32_t(page) - 1) / uint32_t(page) * uint32_t(page);
        d->display_count = r->count < MAX_BUFFERS ? r->count : MAX_BUFFERS;
        d->display_queued = 0;
        if (d->display_count != 0) {
            d->display_memory = memfd_create("display-buffers", MFD_CLOEXEC);
            if (d->display_memory < 0
                || ftruncate(d->display_memory, off_t(d->display_size) * d->display_count) != 0) {
                d->display_count = 0;
                return fail_with(ENOMEM);
            }
        }
        r->count = d->display_count;
        signal_buffers(o->device, false);
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        bool queue = request == VIDIOC_QBUF;
        record(d, "%s index=%u type=%u memory=%u", queue ? "VIDIOC_QBUF" : "VIDIOC_QUERYBUF",
            b->index, b->type, b->memory);
        if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || b->index >= d->display_count) {
            return fail_with(EINVAL);
        }
        bool queued = false;
        for (size_t i = 0; i < d->display_queued; i++) {
            queued = queued || d->display_queue[i] == b->index;
        }
        if (queue) {
            if (queued) {
                record(d, "VIDIOC_QBUF index=%u refused: already queued", b->index);
                return fail_with(EINVAL);
            }
            d->display_queue[d->display_queued++] = b->index;
            if (d->display_streaming) {
                display_show(d, b->index);
                signal_buffers(o->device, d->display_queued > 1);
            }
            return 0;
        }
        b->memory = V4L2_MEMORY_MMAP;
        b->length = d->display_size;
        b->m.offset = b->index * d->display_size;
        b->flags = queued ? V4L2_BUF_FLAG_QUEUED : 0;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        record(d, "VIDIOC_DQBUF type=%u", b->type);
        if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return fail_with(EINVAL);
        }
        if (!d->display_streaming || d->display_queued < 2) {
            return fail_with(EAGAIN); // the frame on the panel stays with the driver
        }
        b->index = d->display_queue[0];
        b->memory = V4L2_MEMORY_MMAP;
        b->length = d->display_size;
        b->m.offset = b->index * d->display_size;
        memmove(&d->display_queue[0], &d->display_queue[1],
            sizeof(d->display_queue[0]) * (MAX_BUFFERS - 1));
        d->display_queued--;
        signal_buffers(o->device, d->display_queued > 1);
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        int type = *static_cast<const int*>(argument);
        bool on = request == VIDIOC_STREAMON;
        record(d, "%s type=%d", on ? "VIDIOC_STREAMON" : "VIDIOC_STREAMOFF", type);
        if (type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            return fail_with(EINVAL);
        }
        if (on && !d->display_streaming && d->display_queued > 0) {
            display_show(d, d->display_queue[d->display_queued - 1]);
        }
        d->display_streaming = on;
        if (!on) {
            d->display_queued = 0;
        }
        signal_buffers(o->device, on && d->display_queued > 1);
        return 0;
    }
    default:
        return fail_with(ENOTTY);
    }
}

// ---- The ISP's private requests ------------------------------------------------------------

int32_t control_value(sim_device* d, uint32_t id)
{
    sim_control* c = find_control(d, id);
    return c != nullptr ? control_get(d, c) : 0;
}

sim_stat* find_stat(int engine, uint32_t frame)
{
    for (sim_stat& s : camera.stats[engine]) {
        if (s.data != nullptr && s.frame == frame) {
            return &s;
        }
    }
    return nullptr;
}

uint32_t address_word(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// AEWB (52 bytes), AF (36 bytes) and histogram (24 bytes) requests: with the update flag the
// statistics of frame_number are handed out (a null buffer when the ISP no longer has them);
// without it only the current frame number is reported.
int statistics_request(sim_device* d, int engine, uint8_t* r)
{
    size_t frame_at = engine == ENGINE_AEWB ? 28 : engine == ENGINE_AF ? 10 : 6;
    size_t current_at = engine == ENGINE_AEWB ? 30 : engine == ENGINE_AF ? 12 : 8;
    size_t time_at = engine == ENGINE_AEWB ? 36 : engine == ENGINE_AF ? 20 : 16;
    uint32_t update = engine == ENGINE_AF ? get_u16(r, 8) : r[engine == ENGINE_AEWB ? 32 : 4];
    uint16_t frame = get_u16(r, frame_at);
    record(d, "VIDIOC_PRIVATE_ISP_%s_REQ update=%u frame=%u",
        engine == ENGINE_AEWB     ? "AEWB"
            : engine == ENGINE_AF ? "AF"
                                  : "HIST",
        update, frame);
    put_u16(r, current_at, static_cast<uint16_t>(camera.current_frame));
    if ((update & 1) == 0) {
        put_u16(r, frame_at, static_cast<uint16_t>(camera.current_frame));
        return 0;
    }
    sim_stat* stat = find_stat(engine, frame);
    if (engine == ENGINE_HIST) {
        if (stat == nullptr) {
            return fail_with(EBUSY);
        }
        put_u32(r, time_at, static_cast<uint32_t>(stat->time.tv_sec));
        put_u32(r, time_at + 4, static_cast<uint32_t>(stat->time.tv_usec));
        return 0;
    }
    put_u32(r, 0, stat != nullptr ? address_word(stat->data) : 0);
    if (stat == nullptr) {
        return 0;
    }
    put_u32(r, time_at, static_cast<uint32_t>(stat->time.tv_sec));
    put_u32(r, time_at + 4, static_cast<uint32_t>(stat->time.tv_usec));
    sim_scene_step lit = {};
    if (engine == ENGINE_AEWB && aewb_scene(camera.frames_seen, &lit)) {
        put_u32(r, 4, stat->exposure); // what the frame was taken with
        put_u16(r, 8, static_cast<uint16_t>(stat->gain));
        put_u32(r, 48, stat->frame);
    } else if (engine == ENGINE_AEWB) {
        put_u32(r, 4, static_cast<uint32_t>(control_value(d, V4L2_CID_EXPOSURE)));
        put_u16(r, 8, static_cast<uint16_t>(control_value(d, V4L2_CID_GAIN)));
        put_u32(r, 48, stat->frame);
    } else {
        put_u32(r, 28, stat->frame);
        if (camera.lens.present) { // where the lens was at the end of the frame
            int32_t at = static_cast<int32_t>(std::lround(stat->lens[LENS_SAMPLES - 1]));
            put_u16(r, 4, static_cast<uint16_t>(at));
            put_u16(r, 32, static_cast<uint16_t>(at));
        }
    }
    return 0;
}

void record_aewb_config(sim_device* d, const uint8_t* p)
{
    record(d,
        "VIDIOC_PRIVATE_ISP_AEWB_CFG saturation_limit=%u win_height=%u win_width=%u "
        "ver_win_count=%u "
        "hor_win_count=%u ver_win_start=%u hor_win_start=%u blk_ver_win_start=%u blk_win_height=%u "
        "subsample_ver_inc=%u subsample_hor_inc=%u alaw_enable=%u aewb_enable=%u",
        get_u16(p, 0), get_u16(p, 2), get_u16(p, 4), get_u16(p, 6), get_u16(p, 8), get_u16(p, 10),
        get_u16(p, 12), get_u16(p, 14), get_u16(p, 16), get_u16(p, 18), get_u16(p, 20), p[22],
        p[23]);
}

void record_af_config(sim_device* d, const uint8_t* p)
{
    char coefficients[2][160];
    for (int f = 0; f < 2; f++) {
        size_t used = 0;
        for (int i = 0; i < 11; i++) {
            int n = snprintf(coefficients[f] + used, sizeof(coefficients[f]) - used, "%s%d",
                i ? "," : "", static_cast<int32_t>(get_u32(p, 20 + 44 * f + 4 * i)));
            used += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    record(d,
        "VIDIOC_PRIVATE_ISP_AF_CFG alaw_enable=%u hmf_enable=%u hmf_threshold=%u rgb_pos=%u "
        "iir_hz_start=%u "
        "coef0=%s coef1=%s width=%u height=%u hz_start=%u vt_start=%u hz_count=%u vt_count=%u "
        "line_incr=%u "
        "mode=%u enable=%u",
        get_u32(p, 0), get_u32(p, 4), get_u32(p, 8), get_u32(p, 12), get_u32(p, 16),
        coefficients[0], coefficients[1], get_u32(p, 108), get_u32(p, 112), get_u32(p, 116),
        get_u32(p, 120), get_u32(p, 124), get_u32(p, 128), get_u32(p, 132), get_u32(p, 136),
        p[140]);
}

// The CCDC request: flags, A-law width, colour pattern, and the blocks its words point to.
void record_ccdc_config(sim_device* d, const uint8_t* p)
{
    uint8_t clamp[6] = {}, blkcmp[4] = {}, fpc[8] = {}, lsc[20] = {}, cull[6] = {};
    bool have_clamp = read_user(get_u32(p, 8), clamp, sizeof(clamp));
    bool have_blkcmp = read_user(get_u32(p, 12), blkcmp, sizeof(blkcmp));
    bool have_fpc = read_user(get_u32(p, 16), fpc, sizeof(fpc));
    bool have_lsc = read_user(get_u32(p, 20), lsc, sizeof(lsc));
    bool have_cull = read_user(get_u32(p, 24), cull, sizeof(cull));
    record(d,
        "VIDIOC_PRIVATE_ISP_CCDC_CFG update=0x%x flag=0x%x alawip=%u colptn=0x%08x lsc_table=%s "
        "clamp=%s%u,%u,%u,%u,%u blkcmp=%s%u,%u,%u,%u fpc=%s%u,0x%x lsc=%s%u,%u,%u,%u,%u,%u,%u "
        "culling=%s%u,%u,%u",
        get_u16(p, 0), get_u16(p, 2), get_u32(p, 4), get_u32(p, 28),
        get_u32(p, 32) != 0 ? "set" : "null", have_clamp ? "" : "-", clamp[0], clamp[1], clamp[2],
        clamp[3], get_u16(clamp, 4), have_blkcmp ? "" : "-", blkcmp[0], blkcmp[1], blkcmp[2],
        blkcmp[3], have_fpc ? "" : "-", get_u16(fpc, 0), get_u32(fpc, 4), have_lsc ? "" : "-",
        get_u16(lsc, 0), lsc[2], lsc[3], lsc[4], lsc[14], lsc[15], get_u32(lsc, 16),
        have_cull ? "" : "-", cull[0], get_u16(cull, 2), get_u16(cull, 4));
}

// The previewer request: flags and the blocks a test most often checks.
void record_prv_config(sim_device* d, const uint8_t* p)
{
    uint8_t wbal[6] = {}, yc[4] = {}, blk[3] = {}, hmed[3] = {}, csup[3] = {}, dcor[20] = {},
            cfa[12] = {};
    read_user(get_u32(p, 24), wbal, sizeof(wbal));
    read_user(get_u32(p, 40), yc, sizeof(yc));
    read_user(get_u32(p, 28), blk, sizeof(blk));
    read_user(get_u32(p, 12), hmed, sizeof(hmed));
    read_user(get_u32(p, 20), csup, sizeof(csup));
    read_user(get_u32(p, 44), dcor, sizeof(dcor));
    bool have_cfa = read_user(get_u32(p, 16), cfa, sizeof(cfa));
    int32_t cfa0 = 0;
    if (have_cfa) {
        read_user(get_u32(cfa, 8), &cfa0, sizeof(cfa0));
    }
    // The red gamma table (1024 words) at inputs 0, 100 and 1023, when one is given.
    uint8_t red[4 * 1024] = {};
    bool have_red = get_u32(p, 52) != 0 && read_user(get_u32(p, 52), red, sizeof(red));
    record(d,
        "VIDIOC_PRIVATE_ISP_PRV_CFG update=0x%x flag=0x%x wbal=%u,%u,%u,%u,%u yclimits=%u,%u,%u,%u "
        "blkadj=%u,%u,%u hmed=%u,%u,%u csup=%u,%u,%u dcor=%u,0x%x cfa=%u,%u,%u,%d gamma=%s,%s,%s "
        "gamma_red=%u,%u,%u",
        get_u16(p, 0), get_u16(p, 2), get_u16(wbal, 0), wbal[2], wbal[3], wbal[4], wbal[5], yc[0],
        yc[1], yc[2], yc[3], blk[0], blk[1], blk[2], hmed[0], hmed[1], hmed[2], csup[0], csup[1],
        csup[2], dcor[0], get_u32(dcor, 4), get_u32(cfa, 0), cfa[4], cfa[5], cfa0,
        get_u32(p, 52) ? "set" : "null", get_u32(p, 56) ? "set" : "null",
        get_u32(p, 60) ? "set" : "null", have_red ? get_u32(red, 0) : 0,
        have_red ? get_u32(red, 400) : 0, have_red ? get_u32(red, 4092) : 0);
}

int private_request(sim_device* d, unsigned long request, uint8_t* payload)
{
    switch (request) {
    case ISP_AEWB_CFG: {
        record_aewb_config(d, payload);
        // The driver's statistics buffers ("stat aewb SIZE") must hold the grid's paxels,
        // eight to a 144-byte group: a grid they cannot hold is refused.
        uint32_t paxels = uint32_t(get_u16(payload, 6)) * get_u16(payload, 8);
        uint32_t bytes = (paxels / 8) * 144 + (paxels % 8 ? (paxels % 8) * 16 + 16 : 0);
        if (bytes > camera.stat_size[ENGINE_AEWB]) {
            record(d, "AEWB grid refused: %u bytes of statistics", bytes);
            return fail_with(EINVAL);
        }
        camera.aewb_grid = {get_u16(payload, 0), get_u16(payload, 2), get_u16(payload, 4),
            get_u16(payload, 6), get_u16(payload, 8), get_u16(payload, 18), get_u16(payload, 20)};
        camera.aewb_start_x = get_u16(payload, 12);
        camera.aewb_start_y = get_u16(payload, 10);
        return 0;
    }
    case ISP_AF_CFG:
        record_af_config(d, payload);
        // Register values: the paxel counts less one.
        camera.af_paxels
            = payload[140] != 0 ? (get_u32(payload, 124) + 1) * (get_u32(payload, 128) + 1) : 0;
        return 0;
    case ISP_HIST_CFG:
        record(d, "VIDIOC_PRIVATE_ISP_HIST_CFG");
        return 0;
    case ISP_CCDC_CFG:
        record_ccdc_config(d, payload);
        return 0;
    case ISP_PRV_CFG: {
        record_prv_config(d, payload);
        // The white balance block (digital gain, then the coefficients of words 3 to 0) when
        // the request updates it: the pictures the previewer develops take it from the next
        // frame on.
        uint8_t white[6];
        if ((get_u16(payload, 0) & 0x20) != 0 && read_user(get_u32(payload, 24), white, 6)) {
            shared_lock();
            camera.shared->white_digital_gain = get_u16(white, 0);
            for (int word = 0; word < 4; word++) {
                camera.shared->white_coef[word] = white[5 - word];
            }
            shared_unlock();
        }
        return 0;
    }
    case ISP_AEWB_REQ:
        return statistics_request(d, ENGINE_AEWB, payload);
    case ISP_AF_REQ:
        return statistics_request(d, ENGINE_AF, payload);
    case ISP_HIST_REQ:
        return statistics_request(d, ENGINE_HIST, payload);
    case CAM_SENSOR_INFO:
        record(d, "VIDIOC_PRIVATE_OMAP34XXCAM_SENSOR_INFO");
        if (!d->has_sensor_info) {
            return fail_with(EINVAL);
        }
        for (size_t i = 0; i < 13; i++) {
            put_u32(payload, 4 * i, static_cast<uint32_t>(d->sensor_info[i]));
        }
        return 0;
    default:
        return fail_with(ENOTTY);
    }
}

// ---- The memory-to-memory resizer nodes ----------------------------------------------------
// The resizer driver's requests (type 'R') and the previewer-to-resizer driver's (type 'M'):
// a configuration of two 52-byte point records (input, output: reserved, width, height, pixel
// format, field, bytes per line, image size, colour space, private word, crop left, top, width,
// height), user-pointer buffers of each point, and a run that scales the queued input buffer
// into the queued output buffer before the request returns.

enum rsz_action { RSZ_NONE, RSZ_CONFIG, RSZ_REQBUF, RSZ_QUERYBUF, RSZ_QUEUEBUF, RSZ_RUN };

rsz_action rsz_action_of(char kind, unsigned nr)
{
    if (kind == 'R') {
        return nr == 1 ? RSZ_CONFIG
            : nr == 4  ? RSZ_REQBUF
            : nr == 5  ? RSZ_QUERYBUF
            : nr == 6  ? RSZ_QUEUEBUF
            : nr == 7  ? RSZ_RUN
                       : RSZ_NONE;
    }
    return nr == 4 ? RSZ_CONFIG
        : nr == 1  ? RSZ_REQBUF
        : nr == 2  ? RSZ_QUERYBUF
        : nr == 3  ? RSZ_QUEUEBUF
        : nr == 6  ? RSZ_RUN
                   : RSZ_NONE;
}

bool rsz_is_run(const sim_device* d, unsigned long request)
{
    return d->resizer != 0 && static_cast<char>(_IOC_TYPE(request)) == d->resizer
        && rsz_action_of(d->resizer, _IOC_NR(request)) == RSZ_RUN;
}

int32_t clamp32(int64_t v, int64_t lo, int64_t hi)
{
    return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

// The driver's adjustment of a configuration: 4:2:2 formats only (the same on both sides; the
// previewer-resizer also takes 10-bit GRBG raw input, even in both directions), even widths,
// the window inside the input, scaling between 1/4 and 4 times, at most 4096.
int rsz_configure(sim_device* d, uint8_t* p)
{
    uint8_t* in = p;
    uint8_t* out = p + 52;
    uint32_t format = get_u32(in, 12);
    uint32_t out_format = get_u32(out, 12);
    bool raw = d->resizer == 'M' && format == V4L2_PIX_FMT_SGRBG10;
    if ((out_format != V4L2_PIX_FMT_UYVY && out_format != V4L2_PIX_FMT_YUYV)
        || (!raw && format != out_format)) {
        return fail_with(EINVAL);
    }
    int32_t w = clamp32(static_cast<int32_t>(get_u32(in, 4)) & ~1, 2, 4096);
    int32_t h = clamp32(static_cast<int32_t>(get_u32(in, 8)) & (raw ? ~1 : ~0), raw ? 2 : 1, 4096);
    if ((get_u32(in, 36) | get_u32(in, 40) | get_u32(in, 44) | get_u32(in, 48)) == 0) {
        put_u32(in, 44, static_cast<uint32_t>(w)); // no window given: the whole input
        put_u32(in, 48, static_cast<uint32_t>(h));
    }
    int32_t cl = clamp32(static_cast<int32_t>(get_u32(in, 36)) & ~1, 0, w - 2);
    int32_t ct = clamp32(static_cast<int32_t>(get_u32(in, 40)), 0, h - 1);
    int32_t cw = clamp32(static_cast<int32_t>(get_u32(in, 44)) & ~1, 2, w - cl);
    int32_t ch = clamp32(static_cast<int32_t>(get_u32(in, 48)), 1, h - ct);
    int32_t ow = clamp32(static_cast<int32_t>(get_u32(out, 4)), (cw + 3) / 4, int64_t(cw) * 4);
    ow = clamp32(ow & ~1, 2, 4096);
    int32_t oh = clamp32(static_cast<int32_t>(get_u32(out, 8)), (ch + 3) / 4, int64_t(ch) * 4);
    oh = clamp32(oh, 1, 4096);
    put_u32(in, 4, static_cast<uint32_t>(w));
    put_u32(in, 8, static_cast<uint32_t>(h));
    put_u32(in, 20, static_cast<uint32_t>(w * 2));
    put_u32(in, 24, static_cast<uint32_t>(w * 2 * h));
    put_u32(in, 36, static_cast<uint32_t>(cl));
    put_u32(in, 40, static_cast<uint32_t>(ct));
    put_u32(in, 44, static_cast<uint32_t>(cw));
    put_u32(in, 48, static_cast<uint32_t>(ch));
    uint32_t pitch = (static_cast<uint32_t>(ow) * 2 + 31) & ~31u;
    put_u32(out, 4, static_cast<uint32_t>(ow));
    put_u32(out, 8, static_cast<uint32_t>(oh));
    put_u32(out, 20, pitch);
    put_u32(out, 24, pitch * static_cast<uint32_t>(oh));
    put_u32(out, 36, 0);
    put_u32(out, 40, 0);
    put_u32(out, 44, static_cast<uint32_t>(ow));
    put_u32(out, 48, static_cast<uint32_t>(oh));
    memcpy(d->rsz_params, p, sizeof(d->rsz_params));
    d->rsz_configured = true;
    return 0;
}

int rsz_point_of(uint32_t type)
{
    return type == V4L2_BUF_TYPE_VIDEO_OUTPUT ? 0 : type == V4L2_BUF_TYPE_VIDEO_CAPTURE ? 1 : -1;
}

int rsz_run(sim_device* d)
{
    if (!d->rsz_configured || d->rsz_queued[0] == 0 || d->rsz_queued[1] == 0) {
        record(d, "RSZ run refused: %s", d->rsz_configured ? "no buffers" : "not configured");
        return fail_with(EINVAL);
    }
    const uint8_t* in = d->rsz_params;
    const uint8_t* out = d->rsz_params + 52;
    auto& source = d->rsz_buffer[0][d->rsz_queue[0][0]];
    auto& target = d->rsz_buffer[1][d->rsz_queue[1][0]];
    uint32_t in_size = get_u32(in, 24), out_size = get_u32(out, 24);
    if (source.length < in_size || target.length < out_size) {
        record(d, "RSZ run refused: buffers too small");
        return fail_with(EINVAL);
    }
    auto* from = static_cast<uint8_t*>(malloc(in_size));
    auto* to = static_cast<uint8_t*>(calloc(1, out_size));
    bool ok = from != nullptr && to != nullptr && read_user_any(source.address, from, in_size);
    bool uyvy = get_u32(out, 12) == V4L2_PIX_FMT_UYVY;
    if (ok && get_u32(in, 12) == V4L2_PIX_FMT_SGRBG10) {
        // The previewer stage: raw GRBG to 4:2:2 of the same size, in place of the input.
        uint32_t w = get_u32(in, 4), h = get_u32(in, 8);
        auto* yuv = static_cast<uint8_t*>(malloc(size_t(w) * 2 * h));
        ok = yuv != nullptr;
        if (ok) {
            isp_scene_preview_grbg10(from, get_u32(in, 20), w, h, yuv, w * 2, uyvy);
            free(from);
            from = yuv;
        }
    }
    if (ok) {
        isp_scene_resize_422(from, get_u32(in, 4) * 2, get_u32(in, 36), get_u32(in, 40),
            get_u32(in, 44), get_u32(in, 48), to, get_u32(out, 20), get_u32(out, 4),
            get_u32(out, 8), uyvy);
        ok = write_user_any(target.address, to, out_size);
    }
    free(from);
    free(to);
    for (int point = 0; point < 2; point++) {
        memmove(&d->rsz_queue[point][0], &d->rsz_queue[point][1],
            sizeof(d->rsz_queue[point][0]) * (RSZ_BUFFERS - 1));
        d->rsz_queued[point]--;
    }
    d->rsz_runs++;
    record(d, "RSZ run %u in=%ux%u crop=%u,%u,%u,%u out=%ux%u %s", d->rsz_runs, get_u32(in, 4),
        get_u32(in, 8), get_u32(in, 36), get_u32(in, 40), get_u32(in, 44), get_u32(in, 48),
        get_u32(out, 4), get_u32(out, 8), ok ? "done" : "fault");
    return ok ? 0 : fail_with(EFAULT);
}

int resizer_request(sim_device* d, unsigned long request, void* argument)
{
    rsz_action action = rsz_action_of(d->resizer, _IOC_NR(request));
    size_t size = _IOC_SIZE(request);
    switch (action) {
    case RSZ_CONFIG: {
        if (size != sizeof(d->rsz_params)) {
            return fail_with(ENOTTY);
        }
        auto* p = static_cast<uint8_t*>(argument);
        record(d, "RSZ config in=%ux%u crop=%u,%u,%u,%u out=%ux%u", get_u32(p, 4), get_u32(p, 8),
            get_u32(p, 36), get_u32(p, 40), get_u32(p, 44), get_u32(p, 48), get_u32(p, 56),
            get_u32(p, 60));
        int result = rsz_configure(d, p);
        if (result != 0) {
            d->rsz_configured = false;
        }
        return result;
    }
    case RSZ_REQBUF: {
        if (size != sizeof(v4l2_requestbuffers)) {
            return fail_with(ENOTTY);
        }
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        record(d, "RSZ reqbuf type=%u memory=%u count=%u", r->type, r->memory, r->count);
        int point = rsz_point_of(r->type);
        if (point < 0 || r->memory != V4L2_MEMORY_USERPTR) {
            return fail_with(EINVAL);
        }
        d->rsz_count[point] = r->count < RSZ_BUFFERS ? r->count : RSZ_BUFFERS;
        r->count = d->rsz_count[point];
        d->rsz_queued[point] = 0;
        return 0;
    }
    case RSZ_QUERYBUF:
    case RSZ_QUEUEBUF: {
        if (size != sizeof(v4l2_buffer)) {
            return fail_with(ENOTTY);
        }
        auto* b = static_cast<v4l2_buffer*>(argument);
        bool queue = action == RSZ_QUEUEBUF;
        record(d, "RSZ %s index=%u type=%u memory=%u length=%u", queue ? "queuebuf" : "querybuf",
            b->index, b->type, b->memory, b->length);
        int point = rsz_point_of(b->type);
        if (point < 0 || b->memory != V4L2_MEMORY_USERPTR || b->index >= d->rsz_count[point]) {
            return fail_with(EINVAL);
        }
        auto& slot = d->rsz_buffer[point][b->index];
        if (queue) {
            if (d->rsz_queued[point] == RSZ_BUFFERS) {
                return fail_with(EINVAL);
            }
            slot.address = b->m.userptr;
            slot.length = b->length;
            d->rsz_queue[point][d->rsz_queued[point]++] = b->index;
        } else {
            b->length = slot.length;
            b->flags = 0;
            for (size_t i = 0; i < d->rsz_queued[point]; i++) {
                b->flags |= d->rsz_queue[point][i] == b->index ? V4L2_BUF_FLAG_QUEUED : 0;
            }
        }
        return 0;
    }
    case RSZ_RUN:
        return rsz_run(d);
    default:
        return fail_with(ENOTTY);
    }
}

// ---- The previewer wrapper node ------------------------------------------------------------
// One whole parameter set a call (420 bytes, 32-bit layout): the features, the values of each
// block and the 32-bit addresses of the tables in the caller's memory, which the driver reads
// here. The set is kept for PREV_GET_PARAM.

// FNV-1a of the `size` bytes a table word points to: "null" for a null word, "-" when the
// memory cannot be read; else the sum in hexadecimal.
void table_digest(uint32_t address, size_t size, char* text, size_t text_size)
{
    if (address == 0) {
        copy_text(text, text_size, "null");
        return;
    }
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size));
    if (bytes == nullptr || !read_user(address, bytes, size)) {
        free(bytes);
        copy_text(text, text_size, "-");
        return;
    }
    uint32_t sum = fnv1a(bytes, size);
    free(bytes);
    snprintf(text, text_size, "%08x", sum);
}

void record_prev_param(sim_device* d, const uint8_t* p)
{
    char cfa[16], luma[16], red[16], green[16], blue[16];
    table_digest(get_u32(p, 16), 576 * 4, cfa, sizeof cfa);
    table_digest(get_u32(p, 24), 508, luma, sizeof luma);
    table_digest(get_u32(p, 308), 1024 * 4, red, sizeof red);
    table_digest(get_u32(p, 312), 1024 * 4, green, sizeof green);
    table_digest(get_u32(p, 316), 1024 * 4, blue, sizeof blue);
    uint32_t nf = fnv1a(p + 32, 256);
    auto s16 = [p](size_t offset) { return static_cast<int16_t>(get_u16(p, offset)); };
    record(d,
        "PREV_SET_PARAM features=0x%x order=%u cfa=%u,%u,%u,%s csup=%u,%u,%u luma=%s nf=%u,%08x "
        "dcor=%u,0x%x,0x%x,0x%x,0x%x gamma=%s,%s,%s wbal=%u,%u,%u,%u,%u blkadj=%u,%u,%u "
        "rgb2rgb=%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d csc=%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d "
        "hmed=%u,%u,%u window=%u,%u,%u,%u pixel=%u pitch=%u,%u dark=0x%x,%u lsc=%u ave=%u "
        "contrast=%u brightness=%u",
        get_u16(p, 0), get_u32(p, 4), get_u32(p, 8), p[12], p[13], cfa, p[20], p[21], p[22], luma,
        p[28], nf, p[288], get_u32(p, 292), get_u32(p, 296), get_u32(p, 300), get_u32(p, 304), red,
        green, blue, get_u16(p, 320), p[322], p[323], p[324], p[325], p[326], p[327], p[328],
        s16(330), s16(332), s16(334), s16(336), s16(338), s16(340), s16(342), s16(344), s16(346),
        s16(348), s16(350), s16(352), s16(354), s16(356), s16(358), s16(360), s16(362), s16(364),
        s16(366), s16(368), s16(370), s16(372), s16(374), s16(376), p[378], p[379], p[380],
        get_u32(p, 384), get_u32(p, 388), get_u32(p, 392), get_u32(p, 396), p[400], get_u16(p, 402),
        get_u16(p, 404), get_u32(p, 408), get_u32(p, 412), p[416], p[417], p[418], p[419]);
}

int prevwrap_request(sim_device* d, unsigned long request, uint8_t* payload)
{
    switch (request) {
    case PREV_SET_PARAM:
        memcpy(d->prev_param, payload, PREV_PARAM_SIZE);
        record_prev_param(d, payload);
        return 0;
    case PREV_GET_PARAM:
        memcpy(payload, d->prev_param, PREV_PARAM_SIZE);
        record(d, "PREV_GET_PARAM");
        return 0;
    default:
        return fail_with(ENOTTY);
    }
}

} // namespace

int isp_sim_open(const char* device_path, const char* config_path, int flags)
{
    (void)flags;
    pthread_mutex_lock(&lock);
    if (open_count == 0 && !load_camera(config_path)) {
        pthread_mutex_unlock(&lock);
        return fail_with(EIO);
    }
    sim_device* device = find_device(device_path);
    if (device == nullptr) {
        pthread_mutex_unlock(&lock);
        return fail_with(ENOENT);
    }
    if (device->eeprom) {
        // The module's EEPROM: a file of the image, read with plain read(2).
        uint8_t image[ISP_SCENE_IMX072_EEPROM_SIZE];
        isp_scene_eeprom_bytes(camera.eeprom, image);
        record(device, "OPEN eeprom");
        pthread_mutex_unlock(&lock);
        int fd = memfd_create("imx072-eeprom", MFD_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        if (write(fd, image, sizeof image) != static_cast<ssize_t>(sizeof image)
            || lseek(fd, 0, SEEK_SET) != 0) {
            raw_close(fd);
            return fail_with(EIO);
        }
        return fd;
    }
    sim_open* slot = nullptr;
    for (sim_open& o : opens) {
        if (!o.used) {
            slot = &o;
            break;
        }
    }
    int fd = slot != nullptr ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
    int buffer_fd = fd >= 0 ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
    if (buffer_fd < 0) {
        int error = slot == nullptr ? EMFILE : errno;
        if (fd >= 0) {
            raw_close(fd);
        }
        pthread_mutex_unlock(&lock);
        return fail_with(error);
    }
    memset(slot, 0, sizeof(*slot));
    slot->used = true;
    slot->fd = fd;
    slot->buffer_fd = buffer_fd;
    slot->device = static_cast<int>(device - camera.devices);
    open_count++;
    record(device, "OPEN");
    pthread_mutex_unlock(&lock);
    pthread_once(&frame_thread_once, start_frame_thread);
    return fd;
}

int isp_sim_ioctl(int fd, unsigned long request, void* argument)
{
    pthread_mutex_lock(&lock);
    sim_open* o = find_open(fd);
    if (o == nullptr) {
        pthread_mutex_unlock(&lock);
        return fail_with(EBADF);
    }
    sim_device* d = &camera.devices[o->device];
    // Only a resizer's run goes without an argument.
    if (argument == nullptr && !rsz_is_run(d, request)) {
        pthread_mutex_unlock(&lock);
        return fail_with(EFAULT);
    }
    for (size_t i = 0; i < d->fail_count; i++) {
        if (d->fails[i].request == request) {
            const char* name = name_of_request(request);
            record(d, "%s refused errno=%d", name != nullptr ? name : "request", d->fails[i].error);
            pthread_mutex_unlock(&lock);
            return fail_with(d->fails[i].error);
        }
    }
    int result = d->display ? display_request(d, o, request, argument)
        : d->prevwrap && static_cast<char>(_IOC_TYPE(request)) == 'P'
        ? prevwrap_request(d, request, static_cast<uint8_t*>(argument))
        : d->resizer != 0 && static_cast<char>(_IOC_TYPE(request)) == d->resizer
        ? resizer_request(d, request, argument)
        : (request & 0xFF) >= BASE_VIDIOC_PRIVATE && ((request >> 8) & 0xFF) == 'V'
        ? private_request(d, request, static_cast<uint8_t*>(argument))
        : standard_request(d, o, request, argument);
    int saved = errno;
    if (request == VIDIOC_SUBSCRIBE_EVENT || request == VIDIOC_UNSUBSCRIBE_EVENT) {
        update_listening();
    }
    pthread_mutex_unlock(&lock);
    errno = saved;
    return result;
}

void isp_sim_close(int fd)
{
    pthread_mutex_lock(&lock);
    if (sim_open* o = find_open(fd)) {
        record(&camera.devices[o->device], "CLOSE");
        raw_close(o->buffer_fd);
        o->used = false;
        open_count--;
        update_listening();
        if (open_count == 0) {
            detach_shared(); // the next open reads the description again
        }
    }
    pthread_mutex_unlock(&lock);
}

int isp_sim_map_fd(int fd, long long offset, size_t length)
{
    pthread_mutex_lock(&lock);
    sim_open* o = find_open(fd);
    sim_device* d = o != nullptr ? &camera.devices[o->device] : nullptr;
    int memory = d != nullptr && d->display && d->display_memory >= 0 && offset >= 0
            && uint64_t(offset) + length <= uint64_t(d->display_size) * d->display_count
        ? d->display_memory
        : -1;
    pthread_mutex_unlock(&lock);
    return memory;
}

int isp_sim_buffer_fd(int fd)
{
    pthread_mutex_lock(&lock);
    sim_open* o = find_open(fd);
    int buffer_fd = o != nullptr ? o->buffer_fd : -1;
    pthread_mutex_unlock(&lock);
    return buffer_fd;
}
