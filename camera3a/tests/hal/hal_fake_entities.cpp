// Scripted entities for the HAL core tests: one record for every registry row, with the same
// names, keys, parents and filled slots as the real entities, and an events entity without a
// thread. A device's card name is the content of the file that stands for its node.
#include "hal_fake_entities.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// State shared by all fakes. Setters such as media_set_crop and sens_write_gain store into it, so
// a later read returns what was last written, not what the test first set.
fake_script g_fake;
std::vector<std::string> g_calls;
// Indexed by position in all_records, 0 to 18. Only tables whose head is kCreated carry the
// functions that count here.
int g_created[19];
int g_destroyed[19];
std::vector<std::string> g_event_commands;
// -1 means no timeout has been set since the last fake_reset.
int32_t g_event_timeout = -1;
hatp_events_ctx* g_events_ctx = nullptr;
bool g_fail_events_entity = false;

namespace {

// Filled once by record_index during static initialisation. The position of a record is its row
// number in g_created and g_destroyed, so the sizes of all three arrays and the loop in row_of
// must change together when a record is added.
hat_sub_module* all_records[19];

// Finds the record by the address of its operations table, so each record needs a table of its
// own; a copy of a table would give -1.
int row_of(const hat_iface* self)
{
    for (int i = 0; i < 19; i++)
        if (all_records[i] && all_records[i]->ops == self)
            return i;
    return -1;
}

// The type name is part of the text because names repeat: three records are called "V4L2" and two
// "IMX072". A table outside the registry is logged as "?".
std::string who(const hat_iface* self)
{
    int row = row_of(self);
    if (row < 0)
        return "?";
    return std::string(all_records[row]->name) + "/" + hal_entity_type_name(all_records[row]->type);
}

// Builds entries of the form name/type.operation(args); an operation without arguments still gets
// its empty brackets, so tests can compare whole strings.
void log_call(const hat_iface* self, const char* op, const std::string& args = "")
{
    g_calls.push_back(who(self) + "." + op + "(" + args + ")");
}

std::string num(long long v) { return std::to_string(v); }

// The table itself is static, so priv holds one block per table, and creates must alternate with
// destroys. The block has no content that the fakes read; it gives destroy something real to free.
int fake_create(hat_iface* self, hat_handle*)
{
    int row = row_of(self);
    if (row >= 0)
        g_created[row]++;
    self->priv = calloc(1, 16);
    log_call(self, "create");
    return 0;
}

int fake_destroy(hat_iface* self)
{
    int row = row_of(self);
    if (row >= 0)
        g_destroyed[row]++;
    // priv keeps its old value after this, so another destroy needs a create first. Logging
    // afterwards is fine because row_of compares table addresses and does not look at priv.
    free(self->priv);
    log_call(self, "destroy");
    return 0;
}

// ---- MEDIA ----
int media_query_capabilities(hat_iface*, int fd, char* name, uint32_t size)
{
    // Clearing the whole buffer and reading at most size - 1 bytes keeps the name terminated; size
    // must be at least 1. Unlike the other media fakes, this one records no call.
    memset(name, 0, size);
    // Reading at offset 0 without moving the file position lets the same descriptor be queried
    // again with the same answer.
    ssize_t n = pread(fd, name, size - 1, 0);
    // An empty file counts as a failure too, so a node without a card name looks like a device
    // that does not answer.
    if (n <= 0)
        return -1;
    // Cuts at the first newline. Without one, strcspn gives the string length and the write lands
    // on the terminator already there.
    name[strcspn(name, "\n")] = '\0';
    return 0;
}
int media_query_bounds(
    hat_iface* self, int, uint32_t point, hat_rect* bounds, hat_rect* defrect, hat_fract* aspect)
{
    log_call(self, "query_bounds", num(point));
    *bounds = g_fake.crop_bounds;
    *defrect = g_fake.crop_default;
    *aspect = {1, 1};
    return 0;
}
// There is one crop for all points; the point appears only in the log.
int media_get_crop(hat_iface* self, int, uint32_t point, hat_rect* crop)
{
    log_call(self, "get_crop", num(point));
    *crop = g_fake.crop;
    return 0;
}
// Takes the rectangle exactly as given, with no clamping to crop_bounds, and leaves the caller's
// copy unchanged.
int media_set_crop(hat_iface* self, int, uint32_t point, hat_rect* crop)
{
    log_call(self, "set_crop",
        num(point) + "," + num(crop->left) + "," + num(crop->top) + "," + num(crop->width) + ","
            + num(crop->height));
    g_fake.crop = *crop;
    return 0;
}
int media_set_framerate(hat_iface* self, int, uint32_t point, const hat_fract* period)
{
    log_call(self, "set_framerate",
        num(point) + "," + num(period->numerator) + "/" + num(period->denominator));
    g_fake.period = *period; // the driver holds the period it was given
    return 0;
}
int media_get_framerate(hat_iface* self, int, uint32_t point, hat_fract* period)
{
    log_call(self, "get_framerate", num(point));
    *period = g_fake.period;
    return 0;
}
// UYVY takes two bytes a pixel, so a scripted 640 x 480 reports a line of 1280 bytes and an image
// of 614400.
int media_get_format(hat_iface* self, int, uint32_t point, uint32_t* pixfmt, uint32_t* width,
    uint32_t* height, uint32_t* line, uint32_t* image)
{
    log_call(self, "get_format", num(point));
    *pixfmt = HAT_PIXFMT_UYVY;
    *width = g_fake.format_width;
    *height = g_fake.format_height;
    *line = g_fake.format_width * 2;
    *image = *line * g_fake.format_height;
    return 0;
}

// ---- BUFFER ----
int buffer_start(hat_iface* self, int, uint32_t point)
{
    log_call(self, "start", num(point));
    return 0;
}

// ---- SENS ----
int sens_read_parameters(hat_iface* self, int, hat_sensor_params* params)
{
    log_call(self, "read_parameters");
    // The whole struct is overwritten from the script, so the caller's update value is saved first
    // and put back afterwards.
    uint32_t keep = params->update;
    *params = g_fake.sensor;
    params->update = keep;
    return 0;
}
// Serves both the exposure and the gain slot, so the log shows "query" for either. Only the
// supported flag is written; the other fields stay as the caller left them.
int sens_query(hat_iface* self, int, hat_ctrl_info* info)
{
    log_call(self, "query");
    info->supported = 1;
    return 0;
}
int sens_read_exposure(hat_iface* self, int, int32_t* value)
{
    log_call(self, "read_exposure");
    *value = g_fake.exposure;
    return 0;
}
int sens_read_gain(hat_iface* self, int, int32_t* value)
{
    log_call(self, "read_gain");
    *value = g_fake.gain;
    return 0;
}
int sens_write_exposure(hat_iface* self, int, int32_t value)
{
    log_call(self, "write_exposure", num(value));
    g_fake.exposure = value;
    return 0;
}
int sens_write_gain(hat_iface* self, int, int32_t value)
{
    log_call(self, "write_gain", num(value));
    g_fake.gain = value;
    return 0;
}

// The IMX072 sensor's own gain operations (same behaviour, its own slots).
int imx_read_gain(hat_iface* self, int fd, int32_t* value)
{
    // self is passed through, so the call is logged under the IMX072 record although the generic
    // function does the work.
    return sens_read_gain(self, fd, value);
}
int imx_write_gain(hat_iface* self, int fd, int32_t value)
{
    return sens_write_gain(self, fd, value);
}

// ---- LENS ----
int lens_move(hat_iface* self, int, int32_t* position)
{
    // A null position is logged as -1, which reads the same as a real position of -1.
    log_call(self, "move", num(position ? *position : -1));
    return 0;
}
// Reports success without writing the position, so the caller keeps whatever value it had there.
int lens_get_state(hat_iface* self, int, int32_t*)
{
    log_call(self, "get_state");
    return 0;
}
int lens_script(hat_iface* self, int, void*)
{
    log_call(self, "script");
    return 0;
}

// ---- FLASH ----
int flash_reset(hat_iface* self, int)
{
    log_call(self, "reset");
    return 0;
}
int flash_query(hat_iface* self, int, uint32_t param, hat_flash_ctrl_info* info)
{
    log_call(self, "query", num(param));
    // A scripted failure returns after the call is logged but before info is written. On success
    // the fourth field is 100 + param, so a query for parameter 3 carries 103 and a test can tell
    // which answer ended up where.
    if (g_fake.flash_query_result != 0)
        return g_fake.flash_query_result;
    *info = {param, 1, 0, static_cast<int32_t>(100 + param), 0, 1};
    return 0;
}
int flash_setup(hat_iface* self, int, uint32_t param, int32_t value)
{
    log_call(self, "setup", num(param) + "," + num(value));
    return 0;
}
int flash_apply(hat_iface* self, int)
{
    log_call(self, "apply");
    return 0;
}

// ---- EEPROM ----
int eeprom_parse(hat_iface* self, hat_eeprom_data*, hat_eeprom_image*)
{
    log_call(self, "parse");
    return 0;
}

// ---- ISP ----
int isp_aewb_config(hat_iface* self, int, const hat_h3a_aewb_config* cfg)
{
    // Of the whole configuration only the horizontal window count reaches the log; the AF variant
    // below does the same with its own count.
    log_call(self, "aewb_h3a_config", num(cfg->hor_win_count));
    return 0;
}
int isp_af_config(hat_iface* self, int, const hat_h3a_af_config* cfg)
{
    log_call(self, "focus_h3a_config", num(cfg->hz_count));
    return 0;
}
// Common body for the three statistics counters: the wrappers choose the scripted value and the
// name under which the call is logged.
int isp_current(hat_iface* self, uint16_t value, uint16_t* number, const char* op)
{
    log_call(self, op);
    *number = value;
    return 0;
}
int isp_current_aewb(hat_iface* self, int, uint16_t* n)
{
    return isp_current(self, g_fake.current_aewb, n, "current_aewb");
}
int isp_current_af(hat_iface* self, int, uint16_t* n)
{
    return isp_current(self, g_fake.current_af, n, "current_af");
}
int isp_current_hist(hat_iface* self, int, uint16_t* n)
{
    return isp_current(self, g_fake.current_hist, n, "current_hist");
}
int isp_read(hat_iface* self, hat_stat_buffer* buffer, uint16_t number, const char* op)
{
    log_call(self, op, num(number));
    // On a scripted error the call is still logged, but the buffer, its update flag and its frame
    // number stay untouched.
    if (g_fake.read_result != 0)
        return g_fake.read_result;
    // Only the first byte is written, so the buffer must hold at least one; the rest keeps its old
    // content.
    static_cast<uint8_t*>(buffer->buffer)[0] = g_fake.stat_marker;
    buffer->update = 1;
    // The frame is the number that was asked for, so a test can follow a request through to the
    // buffer it filled.
    buffer->frame = number;
    return 0;
}
int isp_read_aewb(hat_iface* self, int, hat_stat_buffer* b, uint16_t n)
{
    return isp_read(self, b, n, "read_aewb");
}
int isp_read_af(hat_iface* self, int, hat_stat_buffer* b, uint16_t n)
{
    return isp_read(self, b, n, "read_af");
}
int isp_read_hist(hat_iface* self, int, hat_stat_buffer* b, uint16_t n)
{
    return isp_read(self, b, n, "read_hist");
}
int isp_prev_config(hat_iface* self, int, hat_prev_config*)
{
    log_call(self, "prev_config");
    return 0;
}
int isp_ccdc_config(hat_iface* self, int, hat_ccdc_config*, uint8_t* table)
{
    // Logs only whether a table was passed, not its content.
    log_call(self, "ccdc_config", table ? "table" : "null");
    return 0;
}

// Head for the tables that have a create and a destroy; the three leading members stay null.
// Tables with an empty head have neither function.
constexpr hat_iface kCreated = {nullptr, nullptr, nullptr, fake_create, fake_destroy};

// Slots not named in these tables are null. Which ones are filled is part of what is being faked,
// so adding an operation changes what the record claims to support.
hat_iface_media media_v4l2 = {.head = {},
    .query_capabilities = media_query_capabilities,
    .query_bounds = media_query_bounds,
    .set_crop = media_set_crop,
    .get_crop = media_get_crop,
    .set_framerate = media_set_framerate,
    .get_framerate = media_get_framerate,
    .get_format = media_get_format};
hat_iface_buffer buffer_v4l2 = {.head = {}, .start = buffer_start};
hat_iface_sens sens_v4l2 = {.head = {},
    .query_exposure = sens_query,
    .query_gain = sens_query,
    .read_exposure = sens_read_exposure,
    .read_gain = sens_read_gain,
    .write_exposure = sens_write_exposure,
    .write_gain = sens_write_gain};
// The three basic lens tables hold the same functions but must stay separate objects, because
// row_of tells records apart by table address.
hat_iface_lens lens_rel = {.head = {}, .move = lens_move, .get_state = lens_get_state};
hat_iface_lens lens_abs = {.head = {}, .move = lens_move, .get_state = lens_get_state};
hat_iface_lens lens_custom = {.head = {}, .move = lens_move, .get_state = lens_get_state};
// A record with no operations at all, like eeprom_dummy below: every slot is null.
hat_iface_flash flash_common = {};
hat_iface_eeprom eeprom_dummy = {};
hat_iface_isp isp_private = {.head = kCreated,
    .focus_h3a_config = isp_af_config,
    .aewb_h3a_config = isp_aewb_config,
    .current_aewb_statistic_number = isp_current_aewb,
    .current_af_statistic_number = isp_current_af,
    .current_hist_statistic_number = isp_current_hist,
    .read_aewb_statistic = isp_read_aewb,
    .read_focus_statistic = isp_read_af,
    .read_histogram = isp_read_hist,
    .prev_config = isp_prev_config,
    .ccdc_config = isp_ccdc_config};
hat_iface_media media_resizer = {.head = kCreated,
    .query_bounds = media_query_bounds,
    .set_crop = media_set_crop,
    .get_crop = media_get_crop,
    .get_format = media_get_format};
hat_iface_buffer buffer_resizer = {.head = kCreated, .start = buffer_start};
// Compared with media_resizer this table has no set_crop: the crop of this record can be read but
// not set.
hat_iface_media media_prevresz = {.head = kCreated,
    .query_bounds = media_query_bounds,
    .get_crop = media_get_crop,
    .get_format = media_get_format};
hat_iface_buffer buffer_prevresz = {.head = kCreated, .start = buffer_start};
// Fills read_parameters alone; exposure and gain operations are absent here and present in
// sens_v4l2, the table of the record it names as parent.
hat_iface_sens sens_virtual = {.head = {}, .read_parameters = sens_read_parameters};
hat_iface_sens sens_imx072 = {.head = {},
    .read_parameters = sens_read_parameters,
    .read_gain = imx_read_gain,
    .write_gain = imx_write_gain};
// Has only the script operation; move and get_state are in lens_abs, whose record is named as
// parent.
hat_iface_lens lens_dw9716 = {.head = {}, .script = lens_script};
hat_iface_eeprom eeprom_imx072 = {.head = {}, .parse = eeprom_parse};
hat_iface_flash flash_led = {.head = kCreated,
    .reset = flash_reset,
    .query = flash_query,
    .setup = flash_setup,
    .apply = flash_apply};
hat_iface_flash flash_rt8515 = {.head = kCreated,
    .reset = flash_reset,
    .query = flash_query,
    .setup = flash_setup,
    .apply = flash_apply};

// Defines a record and registers it. The record must point at the table's head, since that is the
// address row_of searches for; count is the interface's slot count and has to match the type.
#define FAKE_RECORD(ident, name, parent, key, type, count, table)                                  \
    hat_sub_module ident = {name, parent, key, nullptr, nullptr, type, count, &table.head, 0};     \
    HAT_SUB_MODULE_REGISTER(ident, ident)

// The first three rows share name and key and differ only in type, so a lookup by key alone would
// be ambiguous.
FAKE_RECORD(r0, "V4L2", nullptr, "v4l2", HAT_ENTITY_MEDIA, HAT_IFACE_COUNT_MEDIA, media_v4l2);
FAKE_RECORD(r1, "V4L2", nullptr, "v4l2", HAT_ENTITY_BUFFER, HAT_IFACE_COUNT_BUFFER, buffer_v4l2);
FAKE_RECORD(r2, "V4L2", nullptr, "v4l2", HAT_ENTITY_SENS, HAT_IFACE_COUNT_SENS, sens_v4l2);
FAKE_RECORD(r3, "Relative", nullptr, "relative", HAT_ENTITY_LENS, HAT_IFACE_COUNT_LENS, lens_rel);
FAKE_RECORD(r4, "Absolute", nullptr, "absolute", HAT_ENTITY_LENS, HAT_IFACE_COUNT_LENS, lens_abs);
FAKE_RECORD(r5, "Custom", nullptr, "custom", HAT_ENTITY_LENS, HAT_IFACE_COUNT_LENS, lens_custom);
FAKE_RECORD(r6, "Common", nullptr, "common", HAT_ENTITY_FLASH, HAT_IFACE_COUNT_FLASH, flash_common);
// Its key is "common", as for the flash record above, so again the type is what separates the two.
FAKE_RECORD(
    r7, "Dummy", nullptr, "common", HAT_ENTITY_EEPROM, HAT_IFACE_COUNT_EEPROM, eeprom_dummy);
FAKE_RECORD(r8, "Private", nullptr, "private", HAT_ENTITY_ISP, HAT_IFACE_COUNT_ISP, isp_private);
FAKE_RECORD(
    r9, "Resizer", nullptr, "resizer", HAT_ENTITY_MEDIA, HAT_IFACE_COUNT_MEDIA, media_resizer);
FAKE_RECORD(
    r10, "Resizer", nullptr, "resizer", HAT_ENTITY_BUFFER, HAT_IFACE_COUNT_BUFFER, buffer_resizer);
FAKE_RECORD(r11, "Prev-Resz", nullptr, "prev-resz", HAT_ENTITY_MEDIA, HAT_IFACE_COUNT_MEDIA,
    media_prevresz);
FAKE_RECORD(r12, "Prev-Resz", nullptr, "prev-resz", HAT_ENTITY_BUFFER, HAT_IFACE_COUNT_BUFFER,
    buffer_prevresz);
// A parent is given by the record's name, "V4L2", not by its key, "v4l2". With the next row this
// makes a chain of three: IMX072, Virtual, V4L2.
FAKE_RECORD(r13, "Virtual", "V4L2", "virtual", HAT_ENTITY_SENS, HAT_IFACE_COUNT_SENS, sens_virtual);
FAKE_RECORD(r14, "IMX072", "Virtual", "imx072", HAT_ENTITY_SENS, HAT_IFACE_COUNT_SENS, sens_imx072);
FAKE_RECORD(
    r15, "DW9716", "Absolute", "dw9716", HAT_ENTITY_LENS, HAT_IFACE_COUNT_LENS, lens_dw9716);
// Same name and key as the sensor in r14, but an EEPROM and without a parent.
FAKE_RECORD(
    r16, "IMX072", nullptr, "imx072", HAT_ENTITY_EEPROM, HAT_IFACE_COUNT_EEPROM, eeprom_imx072);
FAKE_RECORD(r17, "Led", nullptr, "led", HAT_ENTITY_FLASH, HAT_IFACE_COUNT_FLASH, flash_led);
FAKE_RECORD(r18, "RT8515", "Led", "rt8515", HAT_ENTITY_FLASH, HAT_IFACE_COUNT_FLASH, flash_rt8515);

// Its one global instance fills all_records before any test body runs. It stands after the records
// in the same file, so their addresses can be listed here.
struct record_index {
    record_index()
    {
        // The order defines the row numbers: r14, the IMX072 sensor, is g_created[14].
        hat_sub_module* records[19] = {&r0, &r1, &r2, &r3, &r4, &r5, &r6, &r7, &r8, &r9, &r10, &r11,
            &r12, &r13, &r14, &r15, &r16, &r17, &r18};
        memcpy(all_records, records, sizeof records);
    }
} g_index;

} // namespace

// ---- Events entity stand-in ----
struct hatp_ent_events_ctx {
    // Bit n is set while event type n is subscribed. The pipe is not kept, so one subscription per
    // type is tracked whatever the pipe.
    uint32_t flags;
};

namespace {

hatp_ent_events_ctx* fake_events_create(hat_handle*, hatp_events_ctx* events)
{
    // A scripted failure returns before g_events_ctx is set, so it keeps its earlier value.
    if (g_fail_events_entity)
        return nullptr;
    g_events_ctx = events;
    // Zeroed memory means the new context starts with no subscriptions.
    return static_cast<hatp_ent_events_ctx*>(calloc(1, sizeof(hatp_ent_events_ctx)));
}

int fake_events_destroy(hatp_ent_events_ctx* ctx)
{
    free(ctx);
    g_events_ctx = nullptr;
    return 0;
}

int fake_events_register(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type)
{
    // Type 5 gives 0x20. Shifting by 32 or more would be undefined, so such types get an empty
    // mask, which passes the test below as if already subscribed: success is returned and nothing
    // recorded.
    uint32_t bit = type < 32 ? 1u << type : 0;
    // A repeated subscription succeeds without a second command, so g_event_commands holds changes
    // of state rather than requests.
    if ((ctx->flags & bit) == bit)
        return 0;
    ctx->flags |= bit;
    g_event_commands.push_back(
        "subscribe " + std::to_string(type) + " pipe " + std::to_string(pipe));
    return 0;
}

int fake_events_unregister(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type)
{
    uint32_t bit = type < 32 ? 1u << type : 0;
    // Catches types that are not subscribed and, through the empty mask, types from 32 up; both
    // succeed without a command.
    if (!(ctx->flags & bit))
        return 0;
    ctx->flags &= ~bit;
    g_event_commands.push_back(
        "unsubscribe " + std::to_string(type) + " pipe " + std::to_string(pipe));
    return 0;
}

int fake_events_set_timeout(hatp_ent_events_ctx*, int32_t ms)
{
    g_event_timeout = ms;
    return 0;
}

// Filled by position, so the order must follow the members of hatp_events_entity_ops.
const hatp_events_entity_ops kFakeEventsOps = {fake_events_create, fake_events_destroy,
    fake_events_register, fake_events_unregister, fake_events_set_timeout};

} // namespace

// Call it before each test's own setup, since it also discards scripted values. all_records is
// left alone because it is filled only once, at start-up.
void fake_reset()
{
    g_fake = fake_script{};
    g_calls.clear();
    memset(g_created, 0, sizeof g_created);
    memset(g_destroyed, 0, sizeof g_destroyed);
    g_event_commands.clear();
    g_event_timeout = -1;
    g_fail_events_entity = false;
    haip_events_bind_entity(&kFakeEventsOps);
}

// Returns copies in call order, so later calls do not change a result already taken. An entry
// shorter than the prefix does not match, and an empty prefix matches everything.
std::vector<std::string> calls_of(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& call : g_calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            out.push_back(call);
    return out;
}
