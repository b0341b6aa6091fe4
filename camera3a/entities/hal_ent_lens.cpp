// Lens entities: V4L2 focus requests on the lens sub-device. The relative and absolute lenses
// send one camera-class extended control; the custom lens and the DW9716 script pass the
// address of a block in a 32-bit control value, so those blocks live below 4 GiB (as all
// memory does on the phone).
#include "hal_ent_lens.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <cstring>

#include "hal_ent_log.h"

// Moves and queries a camera lens through V4L2 control requests, with one operation table per kind
// of lens. The relative and absolute paths run from a move or get_state entry through a small
// write or read helper into ext_control, which builds the request. The custom and DW9716 paths
// instead fill a block from low_block, send its address in a plain control request and unmap it
// before returning. The caller supplies the descriptor and the position each time. The records at
// the end tie each table to its registry name.
ZQT_DBG_VARIABLE(hallenrel, "hallenrel", "HAL Private - Camera Lens Relative", 7);
ZQT_DBG_VARIABLE(hallenabs, "hallenabs", "HAL Private - Camera Lens Absolute", 7);
ZQT_DBG_VARIABLE(hallencus, "hallencus", "HAL Private - Camera Lens Custom", 7);
ZQT_DBG_VARIABLE(haldw9716, "haldw9716", "HAL Pirvate - Camera Lens DW9716", 7);

namespace {

// Goes into ctrl_class for the two focus ids below, which share its upper 16 bits: 0x009A090A
// belongs to class 0x009A0000. An id of another class could not go through ext_control unchanged.
constexpr uint32_t kClassCamera = 0x009A0000;
constexpr uint32_t kFocusAbsolute = 0x009A090A;
constexpr uint32_t kFocusRelative = 0x009A090B;
// Sent with VIDIOC_S_CTRL, which carries no class field, so this id does not pass through
// ext_control.
constexpr uint32_t kFocusScript = 0x009A0911;
constexpr uint32_t kTimingBit = 0x40;

// Sends *value and, on success, replaces it with what the driver left in the control, so one
// helper serves both set and get. On failure *value keeps its old content.
int ext_control(int fd, unsigned long request, uint32_t id, int32_t* value)
{
    v4l2_ext_control control;
    memset(&control, 0, sizeof control);
    control.id = id;
    control.value = *value;
    v4l2_ext_controls controls;
    memset(&controls, 0, sizeof controls);
    controls.ctrl_class = kClassCamera;
    controls.count = 1;
    // The driver reads and writes the local control through this pointer, so count has to stay 1
    // as long as a single control stands behind it.
    controls.controls = &control;
    int result = ioctl(fd, request, &controls);
    if (result == 0)
        *value = control.value;
    return result;
}

// A zeroed block below 4 GiB whose address fits the 32-bit control value; null on failure.
void* low_block(size_t size)
{
    // Anonymous mappings start zeroed, so block bytes that a caller leaves alone reach the driver
    // as zero. The caller owns the mapping and must unmap it with the same size.
    void* memory = mmap(
        nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return memory != MAP_FAILED ? memory : nullptr;
}

// Keeps the low 32 bits of the address in the signed type of the control value. A block at
// 0x40001000 becomes 1073745920; one at 0x80000000 or above turns negative but keeps its bits.
int32_t address_value(const void* block)
{
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)));
}

} // namespace

// ---- Relative ----

int haes_lens_rel_write(int fd, int32_t value)
{
    ZQT_LAYER(hallenrel_level, 1, "%4d:%s: Move relative = %d\n\n", value);
    // The pointer is to this function's own copy, so a value adjusted by the driver does not
    // travel back to the caller.
    return ext_control(fd, VIDIOC_S_EXT_CTRLS, kFocusRelative, &value);
}

int haes_lens_rel_read(int fd, int32_t* value)
{
    // Starts from the caller's value because ext_control copies it into the request even for a
    // read; *value must therefore be initialised before the call.
    int32_t read = *value;
    int result = ext_control(fd, VIDIOC_G_EXT_CTRLS, kFocusRelative, &read);
    if (result == 0)
        *value = read;
    return result;
}

// Reads *position as the step to take and does not write it, so the exit line shows the requested
// step, not a resulting lens position.
int haes_lens_rel_move(hat_iface* self, int fd, int32_t* position)
{
    ZQT_FUNC(hallenrel_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    int result = haes_lens_rel_write(fd, *position);
    ZQT_FUNC(hallenrel_level, "%4d:%s: Exit position is %d\n", *position);
    return result;
}

int haes_lens_rel_get_state(hat_iface* self, int fd, int32_t* position)
{
    ZQT_FUNC(hallenrel_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    return haes_lens_rel_read(fd, position);
}

// ---- Absolute ----

int haes_lens_abs_write(int fd, int32_t value)
{
    return ext_control(fd, VIDIOC_S_EXT_CTRLS, kFocusAbsolute, &value);
}

int haes_lens_abs_read(int fd, int32_t* value)
{
    int32_t read = *value;
    int result = ext_control(fd, VIDIOC_G_EXT_CTRLS, kFocusAbsolute, &read);
    if (result == 0)
        *value = read;
    return result;
}

// As with the relative lens, *position is input only; a caller that wants the driver's value asks
// get_state afterwards.
int haes_lens_abs_move(hat_iface* self, int fd, int32_t* position)
{
    ZQT_FUNC(hallenabs_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    int result = haes_lens_abs_write(fd, *position);
    ZQT_FUNC(hallenabs_level, "%4d:%s: Exit position is %d\n", *position);
    return result;
}

int haes_lens_abs_get_state(hat_iface* self, int fd, int32_t* position)
{
    ZQT_FUNC(hallenabs_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    return haes_lens_abs_read(fd, position);
}

// ---- Custom ----

int haes_lens_custom_move(hat_iface* self, int fd, int32_t* position)
{
    ZQT_FUNC(hallencus_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    auto* block = static_cast<uint8_t*>(low_block(16));
    if (!block)
        return -1;
    uint16_t command = HAES_LENS_CUSTOM_MOVE;
    // The block has two bytes for the position, so just the low 16 bits travel: 300 is stored as
    // 0x012C.
    uint16_t given = static_cast<uint16_t>(*position);
    memcpy(block + 6, &given, 2);
    memcpy(block + 8, &command, 2);
    v4l2_control control = {HAES_LENS_CUSTOM_CID, address_value(block)};
    int result = ioctl(fd, VIDIOC_S_CTRL, &control);
    if (result != 0)
        ZQT_ERR(hallencus_level, "%4d:%s: Error set lens position\n");
    // The driver answers inside the block, so the position has to be copied out before munmap.
    uint16_t returned;
    memcpy(&returned, block + 4, 2);
    *position = returned;
    ZQT_MSG(hallencus_level, "%4d:%s: Lens position %d\n", *position);
    munmap(block, 16);
    return result;
}

int haes_lens_custom_get_state(hat_iface* self, int fd, int32_t* position)
{
    ZQT_FUNC(hallencus_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    auto* block = static_cast<uint8_t*>(low_block(16));
    if (!block)
        return 0;
    uint16_t command = HAES_LENS_CUSTOM_STATE;
    uint16_t given;
    // Positions up to 1023 go out as given; a larger one is logged and replaced, so 1500 is sent
    // as 255.
    if (*position > 1023) {
        given = 255;
        ZQT_ERR(hallencus_level, "%4d:%s: Ivalid Lens range %d\n", *position);
    } else {
        given = static_cast<uint16_t>(*position);
    }
    memcpy(block + 6, &given, 2);
    memcpy(block + 8, &command, 2);
    v4l2_control control = {HAES_LENS_CUSTOM_CID, address_value(block)};
    if (ioctl(fd, VIDIOC_G_CTRL, &control) != 0)
        HAES_ERR_FN(hallencus_level, "%s: Lens move - %s\n", strerror(errno));
    munmap(block, 16);
    return 0;
}

// ---- DW9716 ----

int haes_lens_dw9716_script(hat_iface* self, int fd, void* script)
{
    ZQT_FUNC(haldw9716_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    // The script is a flat int32 array: the step count, then a position and a time for each step.
    // Two steps take five entries, and the caller must provide all of them.
    const auto* steps = static_cast<const int32_t*>(script);
    uint32_t n = static_cast<uint32_t>(steps[0]);
    // The unsigned count makes one test cover both ends: -1 becomes 4294967295 and is refused like
    // 129. This bound also keeps the loop inside the 2052-byte record.
    if (n > HAES_LENS_SCRIPT_STEPS)
        return -1;
    auto* record = static_cast<uint8_t*>(low_block(HAES_LENS_SCRIPT_SIZE));
    if (!record)
        return -1;
    for (uint32_t i = 0; i < n; i++) {
        int32_t position = steps[1 + 2 * i];
        // For step 1 the position is steps[3] and the time steps[4]; a time of 5 becomes 5000.
        // They land at record offsets 20 and 24.
        uint32_t time = static_cast<uint32_t>(steps[2 + 2 * i]) * 1000u;
        memcpy(record + 4 + 16 * i, &position, 4);
        memcpy(record + 8 + 16 * i, &time, 4);
    }
    memcpy(record, &n, 4);
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_control control = {kFocusScript, address_value(record)};
    int result = ioctl(fd, VIDIOC_S_CTRL, &control);
    if (result < 0)
        HAES_ERR_FN(
            haldw9716_level, "%s: ERROR - lens V4L2_CID_FOCUS_SCRIPT - %s\n", strerror(errno));
    // The line is written when bit 0x40 of the level is set, after failed requests too.
    HAES_TIMING(haldw9716_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl V4L2_CID_FOCUS_SCRIPT\n");
    munmap(record, HAES_LENS_SCRIPT_SIZE);
    return result;
}

hat_iface_lens haes_lens_rel_ops = {.head = {},
    .move = haes_lens_rel_move,
    .script = nullptr,
    .get_state = haes_lens_rel_get_state,
    .set_tunning = nullptr,
    .select_filter = nullptr};
hat_iface_lens haes_lens_abs_ops = {.head = {},
    .move = haes_lens_abs_move,
    .script = nullptr,
    .get_state = haes_lens_abs_get_state,
    .set_tunning = nullptr,
    .select_filter = nullptr};
hat_iface_lens haes_lens_custom_ops = {.head = {},
    .move = haes_lens_custom_move,
    .script = nullptr,
    .get_state = haes_lens_custom_get_state,
    .set_tunning = nullptr,
    .select_filter = nullptr};
// Move and state stay null here because this lens takes them from the "Absolute" entity.
hat_iface_lens haes_lens_dw9716_ops = {.head = {},
    .move = nullptr,
    .script = haes_lens_dw9716_script,
    .get_state = nullptr,
    .set_tunning = nullptr,
    .select_filter = nullptr};

namespace {
hat_sub_module rel_record = {"Relative", nullptr, "relative", nullptr, nullptr, HAT_ENTITY_LENS,
    HAT_IFACE_COUNT_LENS, &haes_lens_rel_ops.head, 0};
hat_sub_module abs_record = {"Absolute", nullptr, "absolute", nullptr, nullptr, HAT_ENTITY_LENS,
    HAT_IFACE_COUNT_LENS, &haes_lens_abs_ops.head, 0};
hat_sub_module custom_record = {"Custom", nullptr, "custom", nullptr, nullptr, HAT_ENTITY_LENS,
    HAT_IFACE_COUNT_LENS, &haes_lens_custom_ops.head, 0};
// The second string names the entity to inherit from and must stay equal to the name in
// abs_record.
hat_sub_module dw9716_record = {"DW9716", "Absolute", "dw9716", nullptr, nullptr, HAT_ENTITY_LENS,
    HAT_IFACE_COUNT_LENS, &haes_lens_dw9716_ops.head, 0};
} // namespace
HAT_SUB_MODULE_REGISTER(haes_lens_rel, rel_record);
HAT_SUB_MODULE_REGISTER(haes_lens_abs, abs_record);
HAT_SUB_MODULE_REGISTER(haes_lens_custom, custom_record);
HAT_SUB_MODULE_REGISTER(haes_lens_dw9716, dw9716_record);
