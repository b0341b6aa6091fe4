// Records shared by the HAL core and its entities: sub-device and entity numbering, image-pipe
// objects, device identification, statistics buffers, events, driver states and settings.
// The entities fill these records; the core moves them between the server and the drivers.
#pragma once

#include <cstddef>
#include <cstdint>

// Entity types; the value indexes the HAL object's area contexts.
enum hat_entity_type : uint32_t {
    HAT_ENTITY_MANAGER = 0,
    HAT_ENTITY_IPIPE = 1,
    HAT_ENTITY_ISP = 2,
    HAT_ENTITY_STATISTIC = 3,
    HAT_ENTITY_EVENTS = 4,
    HAT_ENTITY_MEDIA = 5,
    HAT_ENTITY_BUFFER = 6,
    HAT_ENTITY_LENS = 7,
    HAT_ENTITY_SENS = 8,
    HAT_ENTITY_FLASH = 9,
    HAT_ENTITY_EEPROM = 10,
};
constexpr int HAT_ENTITY_COUNT = 11;

// Sub-device slots of the HAL object.
enum hat_subdev : uint32_t {
    HAT_SUBDEV_NULL = 0,
    HAT_SUBDEV_ENUMERATOR = 1,
    HAT_SUBDEV_VIDEO = 2,
    HAT_SUBDEV_VIDEO1 = 3,
    HAT_SUBDEV_VIDEO2 = 4,
    HAT_SUBDEV_SENSOR = 5,
    HAT_SUBDEV_SENSOR1 = 6,
    HAT_SUBDEV_LENS = 7,
    HAT_SUBDEV_FLASH = 8,
    HAT_SUBDEV_CSI2 = 9,
    HAT_SUBDEV_CCP2 = 10,
    HAT_SUBDEV_CCDC = 11,
    HAT_SUBDEV_AEWB = 12,
    HAT_SUBDEV_AF = 13,
    HAT_SUBDEV_HIST = 14,
    HAT_SUBDEV_AEWB_SCM = 15,
    HAT_SUBDEV_AF_SCM = 16,
    HAT_SUBDEV_HIST_SCM = 17,
    HAT_SUBDEV_PREVIEWER = 18,
    HAT_SUBDEV_RESIZER = 19,
    HAT_SUBDEV_EEPROM = 20,
};
constexpr int HAT_SUBDEV_COUNT = 21;

// Image-pipe objects; an object mask has bit n for object n.
enum hat_ipipe_object : uint32_t {
    HAT_IPIPE_OBJECT_NOTHING = 0,
    HAT_IPIPE_OBJECT_SENSOR_PHY = 1,
    HAT_IPIPE_OBJECT_SENSOR_OUT = 2,
    HAT_IPIPE_OBJECT_MEMORY_SRC = 3,
    HAT_IPIPE_OBJECT_CSI2 = 4,
    HAT_IPIPE_OBJECT_CCP2 = 5,
    HAT_IPIPE_OBJECT_CCDC = 6,
    HAT_IPIPE_OBJECT_AEWB = 7,
    HAT_IPIPE_OBJECT_AF = 8,
    HAT_IPIPE_OBJECT_HIST = 9,
    HAT_IPIPE_OBJECT_PREVIEWER = 10,
    HAT_IPIPE_OBJECT_RESIZER = 11,
    HAT_IPIPE_OBJECT_MEMORY_DST = 12,
    HAT_IPIPE_OBJECT_FLASH = 13,
    HAT_IPIPE_OBJECT_LENS = 14,
    HAT_IPIPE_OBJECT_EEPROM = 15,
};
constexpr int HAT_IPIPE_OBJECT_COUNT = 16;
constexpr int HAT_IPIPE_COUNT = 6; // pipes (paths) of one image-pipe context

// HAL pixel formats; 0 is "no format".
enum hat_pixfmt : uint32_t {
    HAT_PIXFMT_NONE = 0,
    HAT_PIXFMT_SBGGR8 = 1,
    HAT_PIXFMT_SGBRG8 = 2,
    HAT_PIXFMT_SGRBG8 = 3,
    HAT_PIXFMT_SGRBG10 = 4,
    HAT_PIXFMT_SRGGB10 = 5,
    HAT_PIXFMT_SBGGR10 = 6,
    HAT_PIXFMT_SGBRG10 = 7,
    HAT_PIXFMT_SGRBG10DPCM8 = 8,
    HAT_PIXFMT_YUYV = 9,
    HAT_PIXFMT_UYVY = 10,
};

// Buffer queue points.
enum hat_object_point : uint32_t {
    HAT_OBJECT_POINT_INPUT = 0,
    HAT_OBJECT_POINT_OUTPUT = 1,
    HAT_OBJECT_POINT_PRIVATE = 2,
};

// Device identification: the V4L2 card name and the keys cut from it at "/".
struct hat_dev_id {
    char Name[64];
    char Key0[16];
    char Key1[16];
    char Key2[16];
    char Key3[16];
};
static_assert(sizeof(hat_dev_id) == 128, "hat_dev_id is 128 bytes");

// Recognition keys handed to the registry search; each may be null.
struct hat_sub_module_keys {
    const char* key0;
    const char* key1;
    const char* key2;
};

// Rectangle: left, top, width, height (right = left + width).
struct hat_rect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};
static_assert(sizeof(hat_rect) == 16, "hat_rect is four 32-bit values");

// Bounds state names: INVALID, UPDATE, ACTUAL.
enum hat_bound_state : uint32_t {
    HAT_BOUND_INVALID = 0,
    HAT_BOUND_UPDATE = 1,
    HAT_BOUND_ACTUAL = 2,
};

struct hat_size {
    int32_t width;
    int32_t height;
};

// Which window of its input an object takes and what size it produces.
struct hat_ipipe_bound {
    uint32_t present;
    uint32_t state;    // hat_bound_state
    uint32_t previous; // hat_ipipe_object
    hat_rect input;
    hat_size output;
};
static_assert(sizeof(hat_ipipe_bound) == 36, "bound record is nine 32-bit words");

// One entry of an image-pipe configuration list.
struct hat_ipipe_object_cfg {
    uint32_t object; // hat_ipipe_object
    uint32_t subdev; // hat_subdev
    uint32_t accepted;
};

// Description of one statistics buffer (the ISP reads fill it, the queues hand it out).
struct hat_stat_buffer {
    void* buffer;
    uint32_t size;
    uint8_t update;
    uint16_t frame;
    uint16_t curr;
    uint32_t time[2]; // seconds, microseconds
};

// Statistic types of the queues; the same numbers as the statistics event types.
enum hat_stat_type : uint32_t {
    HAT_STAT_AEWB = 1,
    HAT_STAT_AF = 2,
    HAT_STAT_HIST = 3,
};

// HAL event, produced by the events thread and handed to the registered callbacks.
enum hat_event_type : uint32_t {
    HAT_EVENT_TYPE_NONE = 0,
    HAT_EVENT_TYPE_AEWB = 1,
    HAT_EVENT_TYPE_AF = 2,
    HAT_EVENT_TYPE_HIST = 3,
    HAT_EVENT_TYPE_HS_VS = 4,
    HAT_EVENT_TYPE_TIMEOUT = 5,
};

struct hat_event {
    uint32_t type;    // hat_event_type
    uint32_t time[2]; // seconds, microseconds
    uint32_t seq;
    int32_t frame_index;
    uint32_t avail;
};
static_assert(sizeof(hat_event) == 24, "hat_event is 24 bytes");
static_assert(
    offsetof(hat_event, seq) == 12 && offsetof(hat_event, avail) == 20, "hat_event field order");

typedef int (*hat_event_cb)(void* priv, const hat_event* event);

// ---- Entity records carried by the driver states and settings -------------------------------

// Sensor parameters read from the sensor driver; word 0 is the reader's update flag.
struct hat_sensor_params {
    uint32_t update;
    int32_t full_left;
    int32_t full_top;
    int32_t full_width;
    int32_t full_height;
    int32_t active_left;
    int32_t active_top;
    int32_t active_width;
    int32_t active_height;
    uint32_t reserved[2];
    int32_t pixel_width;
    int32_t pixel_height;
    uint32_t sensitivity;
    int32_t pixel_clock;
};
static_assert(sizeof(hat_sensor_params) == 60, "hat_sensor_params is 60 bytes");
static_assert(offsetof(hat_sensor_params, pixel_width) == 44, "sensor params layout");

// Control range of a sensor or flash control: six 32-bit words.
struct hat_ctrl_info {
    uint32_t id;
    uint32_t supported;
    int32_t minimum;
    int32_t maximum;
    int32_t default_value;
    int32_t step;
};
static_assert(sizeof(hat_ctrl_info) == 24, "control range is six 32-bit words");
typedef hat_ctrl_info hat_flash_ctrl_info;

enum hat_flash_param : uint32_t {
    HAT_FLASH_STROBE = 0,
    HAT_FLASH_TIMEOUT = 1,
    HAT_FLASH_INTENSITY = 2,
    HAT_FLASH_INDICATOR = 3,
    HAT_FLASH_TORCH = 4,
};

// AEWB statistics configuration; bytes 2..25 are the driver request's payload.
struct hat_h3a_aewb_config {
    uint8_t update;
    uint8_t reserved;
    uint16_t saturation_limit;
    uint16_t win_height;
    uint16_t win_width;
    uint16_t ver_win_count;
    uint16_t hor_win_count;
    uint16_t ver_win_start;
    uint16_t hor_win_start;
    uint16_t blk_ver_win_start;
    uint16_t blk_win_height;
    uint16_t subsample_ver_inc;
    uint16_t subsample_hor_inc;
    uint8_t alaw_enable;
    uint8_t aewb_enable;
    uint8_t padding[2];
};
static_assert(sizeof(hat_h3a_aewb_config) == 28, "hat_h3a_aewb_config is 28 bytes");
static_assert(offsetof(hat_h3a_aewb_config, alaw_enable) == 24, "AEWB config layout");

// AF statistics configuration.
struct hat_h3a_af_config {
    uint8_t update;
    uint8_t enable;
    uint8_t padding[2];
    uint32_t hmf_enable; // only the low byte is read
    uint32_t hmf_threshold;
    uint32_t rgb_pos;
    uint32_t iir_hz_start;
    int32_t coef_f_0[11];
    int32_t coef_f_1[11];
    uint32_t width;
    uint32_t height;
    uint32_t hz_start;
    uint32_t vt_start;
    uint32_t hz_count;
    uint32_t vt_count;
    uint32_t line_incr;
    uint32_t mode;
    uint32_t alaw_enable;
};
static_assert(sizeof(hat_h3a_af_config) == 144, "hat_h3a_af_config is 144 bytes");
static_assert(offsetof(hat_h3a_af_config, width) == 108, "AF config layout");

// Histogram configuration: an update byte and the driver request's 52-byte payload.
struct hat_hist_config {
    uint8_t update;
    uint8_t padding[3];
    uint8_t payload[52];
};

// Lens-shading configuration of the CCDC.
struct hat_lsc_config {
    uint8_t update;
    uint8_t enable;
    uint8_t gain_mode_m;
    uint8_t gain_mode_n;
    uint8_t gain_format;
    uint8_t initial_y;
    uint8_t initial_x;
    uint8_t padding0;
    uint16_t offset;
    uint8_t padding1[2];
    uint32_t size;
    uint8_t* table; // the gain table (the caller's memory)
};

// CCDC configuration: blocks with an update byte (and an enable byte where switchable).
struct hat_ccdc_config {
    struct {
        uint8_t update, enable, obgain;
        uint8_t pad;
        uint16_t obstpixel;
        uint8_t oblines, oblen;
    } clamp;
    struct {
        uint8_t update, enable;
        uint16_t dcsubval;
    } dcsub;
    struct {
        uint8_t update;
        uint8_t pad[3];
        uint32_t pattern[4][4];
    } colptn;
    struct {
        uint8_t update;
        int8_t b_mg, gb_g, gr_cy, r_ye;
        uint8_t pad[3];
    } blkcmp;
    struct {
        uint8_t update, enable;
        uint16_t fpnum;
        uint32_t fpcaddr;
    } fpc;
    hat_lsc_config lsc;
    struct {
        uint8_t update, enable, v_pattern, h_odd, h_even;
        uint8_t pad[3];
    } culling;
    struct {
        uint8_t update, enable;
        uint8_t pad[2];
        uint32_t input_width;
    } alaw;
};
static_assert(offsetof(hat_ccdc_config, colptn) == 12 && offsetof(hat_ccdc_config, fpc) == 88
        && offsetof(hat_ccdc_config, lsc) == 96,
    "CCDC configuration block offsets");

// Previewer configuration: blocks with an update byte (and an enable byte where switchable).
struct hat_prev_config {
    struct {
        uint8_t update;
        uint8_t pad[3];
        uint32_t count;
    } ave; // 0
    struct {
        uint8_t update, enable;
        uint8_t pad[2];
    } inalaw; // 8
    struct {
        uint8_t update, enable;
        uint8_t pad[2];
        uint32_t offset;
        uint32_t pad2;
        uint32_t address;
    } darksub; // 12
    struct {
        uint8_t update, enable;
        uint8_t pad[6];
        uint32_t shift;
        uint8_t pad2[8];
    } lsc; // 28
    struct {
        uint8_t update, enable, odddist, evendist, thres;
        uint8_t pad;
    } hmed; // 48
    struct {
        uint8_t update, enable, spread;
        uint8_t pad;
        uint16_t thres[32];
        uint16_t str[32];
    } nf; // 54
    struct {
        uint8_t update, enable, couplet_mode;
        uint8_t pad;
        uint16_t detect_correct[4][2];
    } dcor; // 186
    struct {
        uint8_t update;
        uint8_t pad;
        uint16_t dgain;
        uint8_t coef[4];
        uint8_t pad2[2];
    } wbal; // 206
    struct {
        uint8_t update, enable;
        uint8_t pad[2];
        uint32_t format;
        uint8_t vthr, hthr;
        int8_t coef[576];
        uint8_t pad2[2];
    } cfa; // 216
    struct {
        uint8_t update, red, green, blue;
    } blkadj; // 804
    struct {
        uint8_t update;
        uint8_t pad;
        int16_t matrix[3][3];
        int16_t offset[3];
    } rgb2rgb; // 808
    struct {
        uint8_t update, enable;
        uint8_t red[1024], green[1024], blue[1024];
    } gtable; // 834
    struct {
        uint8_t update;
        uint8_t pad;
        int16_t matrix[3][3];
        int16_t offset[3];
    } csc; // 3908
    struct {
        uint8_t update, enable;
        uint8_t table[508];
    } lenh; // 3934
    struct {
        uint8_t update, enable, gain, thres, hpf;
    } csup; // 4444
    struct {
        uint8_t update, contrast, brightness;
    } cntbrt; // 4449
    struct {
        uint8_t update, min_y, min_c, max_y, max_c;
        uint8_t pad[3];
    } yclimits; // 4452
    struct {
        uint8_t update;
        uint8_t pad[3];
        uint32_t order;
    } ycpos; // 4460
    struct {
        uint8_t update, enable;
        uint8_t pad[2];
        uint8_t size_update;
        uint8_t pad2[3];
        uint32_t hstart, vstart, hsize, vsize;
        uint8_t pixel_size;
        uint8_t pad3;
        uint16_t in_pitch, out_pitch;
        uint8_t pad4[14];
    } mem2mem;             // 4468
    uint8_t wbal_extra[2]; // 4512
};
static_assert(offsetof(hat_prev_config, hmed) == 48 && offsetof(hat_prev_config, nf) == 54
        && offsetof(hat_prev_config, dcor) == 186 && offsetof(hat_prev_config, wbal) == 206
        && offsetof(hat_prev_config, cfa) == 216 && offsetof(hat_prev_config, blkadj) == 804
        && offsetof(hat_prev_config, rgb2rgb) == 808 && offsetof(hat_prev_config, gtable) == 834
        && offsetof(hat_prev_config, csc) == 3908 && offsetof(hat_prev_config, lenh) == 3934
        && offsetof(hat_prev_config, csup) == 4444 && offsetof(hat_prev_config, cntbrt) == 4449
        && offsetof(hat_prev_config, yclimits) == 4452 && offsetof(hat_prev_config, ycpos) == 4460
        && offsetof(hat_prev_config, mem2mem) == 4468
        && offsetof(hat_prev_config, wbal_extra) == 4512,
    "previewer configuration block offsets");

// ---- Driver states and settings of an image pipe ------------------------------------------

// Sensor exposure and gain (the driver's own control values); update is 0 or 1.
struct hat_sensor_config {
    uint8_t update;
    uint8_t pad[3];
    uint32_t exposure;
    uint16_t gain;
    uint16_t pad2;
};

// Frame period (V4L2 time per frame).
struct hat_framerate {
    uint8_t update;
    uint8_t pad[3];
    int32_t numerator;
    int32_t denominator;
};

struct hat_rect_state {
    uint8_t update;
    uint8_t pad[3];
    hat_rect rect;
};

struct hat_pixel_aspect {
    uint8_t update;
    uint8_t pad[3];
    int32_t numerator;
    int32_t denominator;
};

// Flash ranges: timeout, (unfilled), torch intensity, flash intensity.
struct hat_flash_bounds {
    uint8_t update;
    uint8_t pad[3];
    hat_flash_ctrl_info timeout;
    hat_flash_ctrl_info reserved;
    hat_flash_ctrl_info torch;
    hat_flash_ctrl_info flash;
};

struct hat_light_config {
    uint8_t update;
    uint8_t enable;
    uint16_t intensity;
    uint32_t timeout;
};
static_assert(sizeof(hat_light_config) == 8, "light record is 8 bytes");

struct hat_light_source_config {
    hat_light_config flash;
    hat_light_config indicator;
    hat_light_config torch;
};

// Driver states handed to the server at each statistics step.
struct hat_ipipe_states {
    hat_ipipe_bound bound[HAT_IPIPE_OBJECT_COUNT];
    hat_sensor_params sensor_info;
    hat_sensor_config sensor_mode;
    hat_stat_buffer stat[4]; // the server's own: AEWB then AF buffer of the step
    uint8_t space[172];
    hat_framerate framerate;
    hat_light_source_config light_source;
    hat_flash_bounds flash_bounds;
    uint8_t tail[32];
};

// H3A part of the settings.
struct hat_h3a_settings {
    hat_h3a_aewb_config aewb;
    hat_h3a_af_config af;
    hat_hist_config hist;
};
static_assert(offsetof(hat_h3a_settings, af) == 28 && offsetof(hat_h3a_settings, hist) == 172,
    "H3A settings layout");

// Settings written to an image pipe after each statistics step.
struct hat_ipipe_settings {
    hat_ccdc_config ccdc;
    hat_prev_config prev;
    hat_h3a_settings h3a;
    hat_sensor_config sensor;
    hat_framerate framerate;
    hat_light_source_config light_source;
    uint32_t colour_temperature; // kept by the still-capture library, not read by the writer
    uint32_t y_level;
};
