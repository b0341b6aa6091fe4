// Stand-in for the motion driver layer: the processor's state machine, its memory by key, the
// FIFO of a simulated processor, packet decoding into the layer's data record, the per-packet
// hooks and the supervisor table. One instance per process, like the layer it stands in for.
#include "qxlite.h"

#include "qxplatform.h"
#include "qxsim.h"
#include "zjx/base/byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

// Pushed bytes wait in a bounded queue until QXUpdateData cuts them into marker-led packets.
// QXProcessFIFOData decodes each packet into g_layer.packet and qxxData and calls the supervisor
// entries; the registered hooks run after that. Most getters compute their result on demand from
// the last packet and the current bias and orientation, so a new gyro bias shows at the next read
// without a new packet. Memory is addressed by key and kept as a live and an original copy. All of
// this is shared global state without a lock, so callers must serialise their calls.
struct qxxData qxxData;
struct qxParams qxParams;
struct qx_supervisor_cb_t qx_supervisor_cb;
// Despite the name, QXUpdateData expects these two bytes at the front of a packet and drops bytes
// until it sees them.
uint8_t gFifoFooter[2] = {0xB2, 0x6A};

namespace {

// The value 1.0 in 2.30 fixed point; with three zeros after it, it makes the identity quaternion.
constexpr int32_t kOne30 = 1 << 30;

// The last decoded packet, with sensor values still in chip axes and uncorrected; bias and
// orientation are applied on reading. The identity default means that before the first packet the
// gravity getter gives (0, 0, 1.0).
struct Packet {
    int32_t quat6[4] = {kOne30, 0, 0, 0};
    int32_t gyro_chip[3] = {};
    int32_t accel_chip[3] = {};
    int32_t compass_chip[3] = {};
    int32_t temperature = 0;
    int16_t decoded[24] = {};
};

struct Layer {
    uint8_t state = QX_STATE_CLOSED;
    std::vector<qx_state_callback> state_callbacks;
    std::vector<qx_process_func> high_rate;
    std::vector<qx_process_func> dmp_interrupt;
    // Live copy, changed by key writes and by image loads.
    uint8_t memory[QX_MEMORY_SIZE] = {};
    // Baseline copy, which key writes leave alone, so the bytes under a patched key can still be
    // read back.
    uint8_t original[QX_MEMORY_SIZE] = {};
    // Null selects default_lookup.
    qx_key_lookup lookup = nullptr;
    qxdl_cfg cfg = {};
    std::deque<uint8_t> fifo;
    uint8_t trigger[4] = {};
    uint16_t element_mask[QX_ELEMENT_COUNT] = {};
    uint16_t element_precision[QX_ELEMENT_COUNT] = {};
    Packet packet;
    bool overridden = false;
    // Countdown to an injected write failure: -1 is disarmed, 0 fails the next valid write, and a
    // positive count drops by one per successful write.
    int writes_before_failure = -1;
    uint8_t write_failure = 0;
    // No-motion detection of the layer: spread of the rates over a window.
    int32_t window_min[3] = {}, window_max[3] = {};
    // 64 bits wide because a window adds up many 32-bit samples.
    int64_t window_sum[3] = {};
    int32_t window_count = 0;
    // Zero also marks the start of a window and makes the next packet seed the minimum and
    // maximum.
    uint32_t window_ms = 0;
    uint8_t motion_interrupt = 0, fifo_interrupt = 0;
    // Scripted reads of one key: what the processor writes between two reads.
    uint16_t scripted_key = QX_NO_ADDRESS;
    // One entry is used up by each successful read of scripted_key.
    std::deque<std::vector<uint8_t>> scripted;
};

Layer g_layer;

// Gives each key a 32-byte slot after a 16-byte lead: key 0 is at 16, key 13 at 432, key 15 at 496
// and key 166 at 5328. Keys above 166 have no address.
uint16_t default_lookup(uint16_t key)
{
    if (key > 166)
        return QX_NO_ADDRESS;
    // Key 14 (the tap path's three instruction bytes) lies outside the span from key 13 to
    // key 15, which the tap path rewrites as a whole.
    if (key == 14)
        return static_cast<uint16_t>(16 + 167 * 32);
    return static_cast<uint16_t>(16 + key * 32);
}

// The single place where keys become addresses. An installed lookup replaces the default mapping
// completely; it is not asked first with the default as fallback.
uint16_t address_of(uint16_t key)
{
    return g_layer.lookup ? g_layer.lookup(key) : default_lookup(key);
}

int32_t be32_signed(const uint8_t* p) { return static_cast<int32_t>(zjx::load_be32(p)); }

// Adds as unsigned so that overflow wraps, where a signed sum would be undefined: 2147483647 + 1
// gives -2147483648.
int32_t wadd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wsub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Multiplies two 2.30 values through 64 bits: 0.5 times 0.5 is 2^29 * 2^29 >> 30 = 2^28, or 0.25.
// The shift rounds towards minus infinity, and the result must lie within the 2.30 range of -2 to
// just under 2.
int32_t mul30(int32_t a, int32_t b)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 30);
}

// Clears the whole record first, then sets the fields whose default is not zero. Biases therefore
// return to zero here, both at a simulator reset and through QXXInit.
void default_layer_data()
{
    std::memset(&qxxData, 0, sizeof qxxData);
    qxxData.accel_sens = 65536;
    qxxData.gyro_sens = 65536000; // 2^30 / 16.384 counts per dps
    qxxData.motion_state = QX_MOTION_STATE_MOVING;
    qxxData.progressive_error = 0x140000;
    qxxData.compass_sens = 16384;
    for (int i = 0; i < 3; ++i) {
        // Index i * 4 walks the diagonal (0, 4, 8) of a row-major 3x3 matrix, so both orientations
        // start as identity.
        qxxData.gyro_orient[i * 4] = kOne30;
        qxxData.compass_orient[i * 4] = kOne30;
        qxxData.compass_scale[i] = 65536;
    }
    qxxData.compass_correction[0] = kOne30;
    qxxData.reference_quat[0] = kOne30;
    qxxData.fusion_quat[0] = kOne30;
    qxxData.output_quat[0] = kOne30;
}

void default_config()
{
    qxdl_cfg& c = g_layer.cfg;
    c = {};
    c.divider = 4;
    // With this divider a packet stands for 5 * (4 + 1) = 25 ms, or 40 packets a second.
    c.fifo_divider = 4;
    c.features = QX_FEATURE_GESTURES;
    c.gyro_present = 1;
    c.compass_present = 1;
    c.accel_orient[0] = c.accel_orient[4] = c.accel_orient[8] = 1;
    c.accel.bus = 1;
    c.accel.address = 0x0f;
    c.accel.reg = 0x06;
    c.accel.read_length = 6;
    c.accel.endian = 1;
    c.accel.range_int = 2;
}

// Fills the memory with a pseudo-random pattern from a fixed seed, so each reset gives the same
// bytes. Both copies start equal.
void default_program()
{
    uint32_t seed = 0x2545F491u;
    for (uint8_t& b : g_layer.original) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the lowest bits of this kind of generator repeat after very
        // short periods.
        b = static_cast<uint8_t>(seed >> 16);
    }
    std::memcpy(g_layer.memory, g_layer.original, sizeof g_layer.memory);
}

// Rotation matrix (body to world) of a 2.30 quaternion, row-major, as doubles.
void matrix_of(const int32_t* q, double m[9])
{
    // Scales 2.30 to plain numbers. The formulas below give a pure rotation for a unit quaternion
    // only, and nothing is normalised here.
    double w = q[0] / 1073741824.0, x = q[1] / 1073741824.0, y = q[2] / 1073741824.0,
           z = q[3] / 1073741824.0;
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

// Clamps before the cast, because converting a double outside the int32 range is undefined. Inside
// the range the fraction is cut towards zero.
int32_t saturate(double v)
{
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Subtracts the bias in chip axes and only then rotates into body axes, so gyro_bias has to be
// stored in chip axes, 16.16 dps. With identity orientation, a reading of 3 dps (196608) and a
// bias of 1 dps (65536) give 131072, or 2 dps.
void body_gyro(int32_t out[3])
{
    int32_t d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = wsub(g_layer.packet.gyro_chip[i], qxxData.gyro_bias[i]);
    for (int i = 0; i < 3; ++i) {
        int64_t s = 0;
        for (int k = 0; k < 3; ++k)
            s += static_cast<int64_t>(qxxData.gyro_orient[i * 3 + k]) * d[k];
        out[i] = static_cast<int32_t>(s >> 30);
    }
}

// Rotates the accelerometer into body axes. This orientation holds whole numbers such as 1, not
// 2.30 values, so the sum needs no shift. Neither a bias nor accel_sens is applied.
void body_accel(int32_t out[3])
{
    for (int i = 0; i < 3; ++i) {
        int64_t s = 0;
        for (int k = 0; k < 3; ++k)
            s += static_cast<int64_t>(g_layer.cfg.accel_orient[i * 3 + k])
                * g_layer.packet.accel_chip[k];
        out[i] = static_cast<int32_t>(s);
    }
}

// Collects gyro samples over at least 400 ms and decides at the window's end whether the device
// rests. At the default 25 ms step that is every 16th packet; between window ends motion_state
// keeps its value.
void update_motion_state(uint32_t step)
{
    Layer& l = g_layer;
    if (l.window_ms == 0) {
        for (int i = 0; i < 3; ++i)
            l.window_min[i] = l.window_max[i] = l.packet.gyro_chip[i];
    }
    for (int i = 0; i < 3; ++i) {
        l.window_min[i] = std::min(l.window_min[i], l.packet.gyro_chip[i]);
        l.window_max[i] = std::max(l.window_max[i], l.packet.gyro_chip[i]);
        l.window_sum[i] += l.packet.gyro_chip[i];
    }
    ++l.window_count;
    l.window_ms += step;
    if (l.window_ms >= 400) {
        // Rest is judged by the spread on each axis, not by the level, so a constant bias of
        // several dps still counts as still. One axis at or over the limit is enough for moving.
        bool still = true;
        for (int i = 0; i < 3; ++i)
            still = still
                && (static_cast<int64_t>(l.window_max[i]) - l.window_min[i]) < 0x18000; // 1.5 dps
        // Coming to rest the layer measures the bias itself, and uses it when allowed to.
        if (still && qxxData.motion_state != QX_MOTION_STATE_NO_MOTION) {
            // The average is taken over readings with no bias removed, so it is the full bias and
            // replaces the old one instead of adding to it. It is measured on entering rest;
            // further still windows leave it unchanged.
            for (int i = 0; i < 3; ++i)
                qxxData.no_motion_bias[i] = static_cast<int32_t>(l.window_sum[i] / l.window_count);
            if (qxParams.cal_features & 0x01)
                std::memcpy(qxxData.gyro_bias, qxxData.no_motion_bias, sizeof qxxData.gyro_bias);
        }
        qxxData.motion_state = still ? QX_MOTION_STATE_NO_MOTION : QX_MOTION_STATE_MOVING;
        for (int i = 0; i < 3; ++i)
            l.window_sum[i] = 0;
        l.window_count = 0;
        l.window_ms = 0;
    }
}

// Takes all the requested bytes or none: when the queue is too short it stays untouched and out is
// not written.
bool fifo_take(uint8_t* out, size_t length)
{
    if (g_layer.fifo.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        out[i] = g_layer.fifo.front();
        g_layer.fifo.pop_front();
    }
    return true;
}

// Runs every function even after one has failed and returns the first error. Because a copy is
// walked, a function removed during the pass still runs once more in it.
qxerror_t run_all(const std::vector<qx_process_func>& funcs)
{
    qxerror_t first = QX_SUCCESS;
    // A process may unregister itself (or another) while running: walk a copy.
    std::vector<qx_process_func> copy = funcs;
    for (qx_process_func f : copy) {
        qxerror_t r = f();
        if (r != QX_SUCCESS && first == QX_SUCCESS)
            first = r;
    }
    return first;
}

// Keeps registration order, which is also the running order. A second registration of the same
// function is refused with QX_ERROR, so it cannot run twice per packet.
qxerror_t add_unique(std::vector<qx_process_func>& v, qx_process_func f)
{
    if (!f)
        return QX_ERROR_INVALID_PARAMETER;
    if (std::find(v.begin(), v.end(), f) != v.end())
        return QX_ERROR;
    v.push_back(f);
    return QX_SUCCESS;
}

// Entries are unique, so erasing the first match removes the function entirely.
qxerror_t remove_one(std::vector<qx_process_func>& v, qx_process_func f)
{
    auto it = std::find(v.begin(), v.end(), f);
    if (it == v.end())
        return QX_ERROR;
    v.erase(it);
    return QX_SUCCESS;
}

// Records the request without changing how packets are decoded. Precision 0 switches the element
// off and clears its mask whatever mask was passed. The index is not checked here, so callers must
// pass one of the QX_ELEMENT_ constants.
qxerror_t set_element(int element, uint16_t mask, uint16_t precision)
{
    if (precision != 0 && precision != 256 && precision != 512)
        return QX_ERROR_INVALID_PARAMETER;
    g_layer.element_mask[element] = precision ? mask : 0;
    g_layer.element_precision[element] = precision;
    return QX_SUCCESS;
}

} // namespace

extern "C" {

// ---- Simulation ----
void qxsim_reset(uint8_t state)
{
    Layer& l = g_layer;
    // Set directly instead of through QXStateTransition, so no callback hears of a reset.
    l.state = state;
    l.state_callbacks.clear();
    l.high_rate.clear();
    l.dmp_interrupt.clear();
    l.lookup = nullptr;
    l.fifo.clear();
    std::memset(l.trigger, 0, sizeof l.trigger);
    std::memset(l.element_mask, 0, sizeof l.element_mask);
    std::memset(l.element_precision, 0, sizeof l.element_precision);
    l.packet = Packet{};
    l.overridden = false;
    l.writes_before_failure = -1;
    l.scripted_key = QX_NO_ADDRESS;
    l.scripted.clear();
    // With this at zero the next packet seeds window_min and window_max afresh, so those two need
    // no clearing.
    l.window_ms = 0;
    l.window_count = 0;
    for (int64_t& v : l.window_sum)
        v = 0;
    l.motion_interrupt = l.fifo_interrupt = 0;
    default_program();
    default_config();
    default_layer_data();
    std::memset(&qxParams, 0, sizeof qxParams);
    std::memset(&qx_supervisor_cb, 0, sizeof qx_supervisor_cb);
}

// Returns how many bytes were kept. With four packets (432 bytes) waiting, 80 bytes are free, so a
// fifth packet of 108 loses its last 28. The trigger is raised even when nothing fits.
size_t qxsim_fifo_push(const uint8_t* bytes, size_t length)
{
    size_t room = QXSIM_FIFO_SIZE - g_layer.fifo.size();
    size_t n = std::min(room, length);
    g_layer.fifo.insert(g_layer.fifo.end(), bytes, bytes + n);
    g_layer.trigger[0] = 1;
    return n;
}

size_t qxsim_fifo_level(void) { return g_layer.fifo.size(); }
uint16_t qxsim_fifo_element_mask(int e)
{
    return e >= 0 && e < QX_ELEMENT_COUNT ? g_layer.element_mask[e] : 0;
}
uint16_t qxsim_fifo_element_precision(int e)
{
    return e >= 0 && e < QX_ELEMENT_COUNT ? g_layer.element_precision[e] : 0;
}
int qxsim_high_rate_count(void) { return static_cast<int>(g_layer.high_rate.size()); }
int qxsim_dmp_interrupt_count(void) { return static_cast<int>(g_layer.dmp_interrupt.size()); }
int qxsim_state_callback_count(void) { return static_cast<int>(g_layer.state_callbacks.size()); }
void qxsim_fail_memory_write_after(int n, uint8_t code)
{
    // With n = 2, two writes succeed and the third returns code. A code of zero disarms the
    // failure whatever n is.
    g_layer.writes_before_failure = code ? n : -1;
    g_layer.write_failure = code;
}
int qxsim_quaternion_overridden(void) { return g_layer.overridden ? 1 : 0; }

// Copies values, so the caller's buffer may go away afterwards, and replaces an earlier script.
// With length 4 and count 2, the first read sees bytes 0 to 3 and the second sees bytes 4 to 7.
void qxsim_script_reads(uint16_t key, const uint8_t* values, uint16_t length, int count)
{
    g_layer.scripted_key = key;
    g_layer.scripted.clear();
    for (int i = 0; i < count; ++i)
        g_layer.scripted.emplace_back(values + i * length, values + (i + 1) * length);
}

// ---- State ----
uint8_t QXGetState(void) { return g_layer.state; }

// Accepts a move from any state to any other within the range. All callbacks run, and the first
// error is returned.
qxerror_t QXStateTransition(uint8_t new_state)
{
    if (new_state < QX_STATE_CLOSED || new_state > QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    // Stored before the callbacks run, so one that calls QXGetState sees the new state. A failing
    // callback does not bring the old state back.
    g_layer.state = new_state;
    qxerror_t first = QX_SUCCESS;
    // Walks a copy so that a callback may register or unregister callbacks without invalidating
    // the loop.
    std::vector<qx_state_callback> copy = g_layer.state_callbacks;
    for (qx_state_callback cb : copy) {
        qxerror_t r = cb(new_state);
        if (r != QX_SUCCESS && first == QX_SUCCESS)
            first = r;
    }
    return first;
}

qxerror_t QXStateRegisterCallback(qx_state_callback cb)
{
    if (!cb)
        return QX_ERROR_INVALID_PARAMETER;
    auto& v = g_layer.state_callbacks;
    if (std::find(v.begin(), v.end(), cb) != v.end())
        return QX_ERROR;
    v.push_back(cb);
    return QX_SUCCESS;
}

// An unknown callback gives QX_ERROR, and so does null, since registration refuses null.
qxerror_t QXStateUnRegisterCallback(qx_state_callback cb)
{
    auto& v = g_layer.state_callbacks;
    auto it = std::find(v.begin(), v.end(), cb);
    if (it == v.end())
        return QX_ERROR;
    v.erase(it);
    return QX_SUCCESS;
}

// ---- Memory ----
qxerror_t QXDLSetMemoryVXN(uint16_t key, uint16_t length, const uint8_t* bytes)
{
    uint16_t a = address_of(key);
    // The sum is computed as int, so a high address plus a length cannot wrap around in 16 bits
    // and slip past the limit.
    if (a == QX_NO_ADDRESS || !bytes || a + length > QX_MEMORY_SIZE)
        return QX_ERROR_INVALID_PARAMETER;
    // Comes after the parameter check, so a rejected call neither counts towards the injected
    // failure nor triggers it. The failure disarms itself and leaves the memory unwritten.
    if (g_layer.writes_before_failure == 0) {
        g_layer.writes_before_failure = -1;
        return g_layer.write_failure;
    }
    if (g_layer.writes_before_failure > 0)
        --g_layer.writes_before_failure;
    std::memcpy(g_layer.memory + a, bytes, length);
    return QX_SUCCESS;
}

qxerror_t QXDLGetMemoryVXN(uint16_t key, uint16_t length, uint8_t* out)
{
    uint16_t a = address_of(key);
    if (a == QX_NO_ADDRESS || !out || a + length > QX_MEMORY_SIZE)
        return QX_ERROR_INVALID_PARAMETER;
    // A scripted value is stored in the live memory before the read, so the last one stays there
    // once the script has run out.
    if (key == g_layer.scripted_key && !g_layer.scripted.empty()) {
        const std::vector<uint8_t>& next = g_layer.scripted.front();
        // Bounded by both sizes: a read shorter than the scripted value stores just its first
        // bytes, and the whole entry is still used up.
        std::memcpy(g_layer.memory + a, next.data(), std::min<size_t>(next.size(), length));
        g_layer.scripted.pop_front();
    }
    std::memcpy(out, g_layer.memory + a, length);
    return QX_SUCCESS;
}

qxerror_t QXDLGetMemoryVXNOriginal(uint16_t key, uint16_t length, uint8_t* out)
{
    uint16_t a = address_of(key);
    if (a == QX_NO_ADDRESS || !out || a + length > QX_MEMORY_SIZE)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(out, g_layer.original + a, length);
    return QX_SUCCESS;
}

uint16_t QXDLGetAddress(uint16_t key) { return address_of(key); }
// Null brings back the default mapping. Memory contents do not move, so the same key may name
// other bytes after a change of lookup.
void QXDLSetGetAddress(qx_key_lookup lookup) { g_layer.lookup = lookup; }

// ---- Set-up ----
qxerror_t QXDLOpen(void* handle)
{
    g_layer.cfg.serial_handle = handle;
    return QX_SUCCESS;
}

// Takes a raw memory address in start, not a key. Both copies are written, so the loaded image
// becomes the new baseline that QXDLGetMemoryVXNOriginal returns.
qxerror_t QXDLLoadDMP(const uint8_t* image, uint16_t length, uint16_t start)
{
    if (!image || start + length > QX_MEMORY_SIZE)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(g_layer.memory + start, image, length);
    std::memcpy(g_layer.original + start, image, length);
    g_layer.cfg.dmp_start_address = start;
    g_layer.cfg.dmp_loaded_length = length;
    return QX_SUCCESS;
}

qxerror_t QXDLDmpStart(void)
{
    g_layer.cfg.dmp_running_mask = 1;
    return QX_SUCCESS;
}

qxerror_t QXDLDmpStop(uint32_t mask)
{
    (void)mask;
    g_layer.cfg.dmp_running_mask = 0;
    return QX_SUCCESS;
}

qxerror_t QXDLCfgSamplingVXN(uint8_t filter, uint8_t divider)
{
    g_layer.cfg.filter = filter;
    // FIFOGetDecodedAccel scales by this divider; the time step between packets comes from
    // fifo_divider instead.
    g_layer.cfg.divider = divider;
    return QX_SUCCESS;
}

qxerror_t QXDLSetFullScaleVXN(float dps)
{
    if (dps <= 0)
        return QX_ERROR_INVALID_PARAMETER;
    g_layer.cfg.full_scale = dps;
    return QX_SUCCESS;
}

qxerror_t QXDLSetExternalSyncVXN(uint8_t sync)
{
    g_layer.cfg.ext_sync = sync;
    return QX_SUCCESS;
}

qxerror_t QXDLClockSource(uint8_t source)
{
    g_layer.cfg.clock_source = source;
    return QX_SUCCESS;
}

qxerror_t QXDLSetGyroPower(uint8_t x, uint8_t y, uint8_t z)
{
    g_layer.cfg.gyro_power[0] = x;
    g_layer.cfg.gyro_power[1] = y;
    g_layer.cfg.gyro_power[2] = z;
    return QX_SUCCESS;
}

// Accepts any request as long as both pointers are given, and changes nothing in the
// configuration.
qxerror_t gyro_chip_config_accel(qxdl_cfg* cfg, void* handle, const qx_accel_request* request)
{
    (void)handle;
    return cfg && request ? QX_SUCCESS : QX_ERROR_INVALID_PARAMETER;
}

// The address of a static serves as a non-null token that stays the same for the whole run; the
// integer behind it has no meaning.
void* QXSerialGetHandle(void)
{
    static int handle;
    return &handle;
}

qxdl_cfg* QXDLGetCfg(void) { return &g_layer.cfg; }

// ---- Interrupts and FIFO ----
qxerror_t QXDLCfgInt(uint8_t source)
{
    if (source != QX_INT_NONE && source != QX_INT_DMP)
        return QX_ERROR_INVALID_PARAMETER;
    g_layer.cfg.int_source = source;
    return QX_SUCCESS;
}

uint8_t QXDLGetIntTrigger(uint8_t index) { return index < 4 ? g_layer.trigger[index] : 0; }
void QXDLClearIntTrigger(uint8_t index)
{
    if (index < 4)
        g_layer.trigger[index] = 0;
}

// The level fits in 16 bits because qxsim_fifo_push caps the queue at 512 bytes.
qxerror_t QXDLGetFifoLength(uint16_t* length)
{
    if (!length)
        return QX_ERROR_INVALID_PARAMETER;
    *length = static_cast<uint16_t>(g_layer.fifo.size());
    return QX_SUCCESS;
}

qxerror_t QXDLReadFifo(uint8_t* out, uint16_t length)
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    return fifo_take(out, length) ? QX_SUCCESS : QX_ERROR_SERIAL_READ;
}

// Returns the byte count less the two marker bytes, so a full packet of 108 gives 106, while out
// must still have room for all 108. Zero reports failure.
uint16_t VXNGetFIFO(uint16_t length, uint8_t* out)
{
    if (!out || length < 2 || !fifo_take(out, length))
        return 0;
    return static_cast<uint16_t>(length - 2);
}

uint16_t FIFOGetPacketSize(void) { return QXSIM_PACKET_SIZE; }

// Expects data two bytes into a packet, just past the marker, as QXUpdateData passes it, and reads
// 104 bytes from there; the packet number is not decoded. The raw values are stored first, because
// the motion detection and the supervisor entries called at the end work on this packet's data.
qxerror_t QXProcessFIFOData(const uint8_t* data)
{
    if (!data)
        return QX_ERROR_INVALID_PARAMETER;
    const uint8_t* p = data - 2; // offsets below count the marker
    Packet& k = g_layer.packet;
    for (int i = 0; i < 4; ++i)
        k.quat6[i] = be32_signed(p + QXSIM_OFF_QUAT + 4 * i);
    for (int i = 0; i < 3; ++i) {
        k.gyro_chip[i] = be32_signed(p + QXSIM_OFF_GYRO + 4 * i);
        k.accel_chip[i] = be32_signed(p + QXSIM_OFF_ACCEL + 4 * i);
        k.compass_chip[i] = be32_signed(p + QXSIM_OFF_COMPASS + 4 * i);
    }
    k.temperature = be32_signed(p + QXSIM_OFF_TEMP);
    for (int i = 0; i < 24; ++i)
        k.decoded[i] = static_cast<int16_t>(zjx::load_be16(p + QXSIM_OFF_DECODED + 2 * i));
    // The processor's quaternion is the default output for each packet. It has to be set before
    // the fusion callback, which may replace it through overRideQuaternion.
    std::memcpy(qxxData.output_quat, k.quat6, sizeof k.quat6);
    g_layer.overridden = false;
    for (int i = 0; i < 3; ++i) {
        qxxData.compass_raw[i] = k.compass_chip[i];
    }
    // Removes the bias in chip axes, then rotates with a 2.30 matrix. This happens before the
    // callbacks, so a compass bias they set first shows in the next packet.
    for (int i = 0; i < 3; ++i) {
        int64_t s = 0;
        for (int j = 0; j < 3; ++j)
            s += static_cast<int64_t>(qxxData.compass_orient[i * 3 + j])
                * wsub(k.compass_chip[j], qxxData.compass_bias[j]);
        qxxData.compass_1616[i] = static_cast<int32_t>(s >> 30);
    }
    uint32_t step = GetSampleStepSizeMs();
    // Updated ahead of the callbacks, so they see a motion state that already includes this
    // packet.
    update_motion_state(step);
    if (qx_supervisor_cb.temp_comp)
        (void)qx_supervisor_cb.temp_comp(step);
    // Without a mag_cal entry, fusion receives this neutral gain. The callbacks' results are
    // ignored, so a failing one does not fail the packet.
    double gain = 1.0;
    if (qx_supervisor_cb.mag_cal)
        (void)qx_supervisor_cb.mag_cal(&gain, step);
    if (qx_supervisor_cb.fusion)
        (void)qx_supervisor_cb.fusion(gain);
    return QX_SUCCESS;
}

// Returns the divider, not a frequency: 4 here means 40 Hz.
uint8_t QXGetFIFORate(void) { return g_layer.cfg.fifo_divider; }
uint32_t GetSampleStepSizeMs(void) { return 5u * (g_layer.cfg.fifo_divider + 1u); }
// Whole-number division drops the fraction: a divider of 2 gives 66 Hz, although the step is
// exactly 15 ms.
uint32_t GetSampleFrequencyHz(void) { return 200u / (g_layer.cfg.fifo_divider + 1u); }

// Drains every complete packet and runs the hooks after each one, so a hook reads the values of
// its own packet, not just those of the newest.
qxerror_t QXUpdateData(void)
{
    qxerror_t first = QX_SUCCESS;
    uint8_t packet[QXSIM_PACKET_SIZE];
    // A partial packet stays queued until a later push completes it.
    while (g_layer.fifo.size() >= QXSIM_PACKET_SIZE) {
        if (g_layer.fifo[0] != gFifoFooter[0] || g_layer.fifo[1] != gFifoFooter[1]) {
            // Dropping a single byte at a time keeps a marker that starts at the very next byte.
            g_layer.fifo.pop_front(); // find the next packet start
            continue;
        }
        fifo_take(packet, QXSIM_PACKET_SIZE);
        qxerror_t r = QXProcessFIFOData(packet + 2);
        // High-rate hooks run only for a decoded packet, while the interrupt hooks below run in
        // either case.
        if (r == QX_SUCCESS)
            r = RunHighRateProcessFuncs();
        qxerror_t r2 = RunProcessDmpInterruptFuncs();
        // Keeps the first error across all packets, and within one packet prefers a decoding or
        // high-rate error to one from the interrupt hooks. Later packets are still processed.
        if (first == QX_SUCCESS)
            first = r != QX_SUCCESS ? r : r2;
    }
    // Cleared even when part of a packet is still waiting; the next push raises it again.
    g_layer.trigger[0] = 0;
    return first;
}

// ---- Hooks ----
qxerror_t RegisterHighRateProcess(qx_process_func f) { return add_unique(g_layer.high_rate, f); }
qxerror_t UnRegisterHighRateProcess(qx_process_func f) { return remove_one(g_layer.high_rate, f); }
qxerror_t RunHighRateProcessFuncs(void) { return run_all(g_layer.high_rate); }
qxerror_t RegisterProcessDmpInterrupt(qx_process_func f)
{
    return add_unique(g_layer.dmp_interrupt, f);
}
qxerror_t UnRegisterProcessDmpInterrupt(qx_process_func f)
{
    return remove_one(g_layer.dmp_interrupt, f);
}
qxerror_t RunProcessDmpInterruptFuncs(void) { return run_all(g_layer.dmp_interrupt); }

// ---- FIFO contents ----
qxerror_t FIFOSendQuaternion(uint16_t precision)
{
    return set_element(QX_ELEMENT_QUATERNION, QX_ALL_AXES, precision);
}
qxerror_t FIFOSendGyro(uint16_t mask, uint16_t precision)
{
    return set_element(QX_ELEMENT_GYRO, mask, precision);
}
qxerror_t FIFOSendAccel(uint16_t mask, uint16_t precision)
{
    return set_element(QX_ELEMENT_ACCEL, mask, precision);
}
qxerror_t FIFOSendLinearAccel(uint16_t mask, uint16_t precision)
{
    return set_element(QX_ELEMENT_LINEAR_ACCEL, mask, precision);
}
qxerror_t FIFOSendLinearAccelWorld(uint16_t mask, uint16_t precision)
{
    return set_element(QX_ELEMENT_LINEAR_ACCEL_WORLD, mask, precision);
}
qxerror_t FIFOSendGravity(uint16_t mask, uint16_t precision)
{
    return set_element(QX_ELEMENT_GRAVITY, mask, precision);
}
qxerror_t FIFOSendQuantAccel(uint16_t mask, uint16_t precision)
{
    return set_element(QX_ELEMENT_QUANT_ACCEL, mask, precision);
}
qxerror_t FIFOSendControlData(uint16_t mask, uint16_t precision)
{
    return set_element(QX_ELEMENT_CONTROL_DATA, mask, precision);
}
qxerror_t FIFOSendDMPPacketNumber(uint16_t precision)
{
    return set_element(QX_ELEMENT_PACKET_NUMBER, QX_ALL_AXES, precision);
}
qxerror_t FIFOHWInit(void)
{
    // Drops the queued bytes but keeps the trigger flag, the element settings and the last decoded
    // packet.
    g_layer.fifo.clear();
    return QX_SUCCESS;
}

// ---- Packet values ----
qxerror_t FIFOGetAccel(int32_t out[3])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    body_accel(out);
    return QX_SUCCESS;
}

qxerror_t FIFOGetGyro(int32_t out[3])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    body_gyro(out);
    return QX_SUCCESS;
}

// Takes the third row of the body-to-world matrix, which is the world's vertical axis seen from
// the body. The result is 2.30, so a level device gives (0, 0, 1073741824). An overriding
// quaternion has no influence here.
qxerror_t FIFOGetGravBody(int32_t out[3])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    double m[9];
    matrix_of(g_layer.packet.quat6, m);
    for (int i = 0; i < 3; ++i)
        out[i] = saturate(m[6 + i] * 1073741824.0);
    return QX_SUCCESS;
}

qxerror_t FIFOGetLinearAccel(int32_t out[3])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    int32_t a[3], g[3];
    body_accel(a);
    FIFOGetGravBody(g);
    // Gravity is 2.30 and acceleration 16.16, hence the shift by 14: 1073741824 >> 14 = 65536, or
    // 1 g. A level device at rest, reading (0, 0, 65536), comes out as zero.
    for (int i = 0; i < 3; ++i)
        out[i] = wsub(a[i], g[i] >> 14);
    return QX_SUCCESS;
}

qxerror_t FIFOGetLinearAccelWorld(int32_t out[3])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    int32_t l[3];
    FIFOGetLinearAccel(l);
    double m[9];
    matrix_of(g_layer.packet.quat6, m);
    // Each output is one matrix row times the body vector, which turns body axes into world axes
    // while keeping the 16.16 scale.
    for (int i = 0; i < 3; ++i)
        out[i] = saturate(m[i * 3] * l[0] + m[i * 3 + 1] * l[1] + m[i * 3 + 2] * l[2]);
    return QX_SUCCESS;
}

// Returns the output quaternion, which overRideQuaternion may have replaced since the packet came
// in. The six-axis and float getters below return the processor's own value.
qxerror_t FIFOGetQuaternion(int32_t out[4])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(out, qxxData.output_quat, 4 * sizeof(int32_t));
    return QX_SUCCESS;
}

qxerror_t FIFOGetQuaternion6Axis(int32_t out[4])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(out, g_layer.packet.quat6, 4 * sizeof(int32_t));
    return QX_SUCCESS;
}

qxerror_t FIFOGetQuaternionFloat(float out[4])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<float>(g_layer.packet.quat6[i] / 1073741824.0);
    return QX_SUCCESS;
}

qxerror_t FIFOGetSensorGyroData(int32_t out[3])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    for (int i = 0; i < 3; ++i) {
        int32_t d = wsub(g_layer.packet.gyro_chip[i], qxxData.gyro_bias[i]);
        // Converts 16.16 dps to whole counts at 16.384 per dps, cut towards zero: 100 dps
        // (6553600) becomes 1638. The values stay in chip axes, with the bias removed.
        out[i] = static_cast<int32_t>(static_cast<int64_t>(d) * 16384 / 1000 / 65536);
    }
    return QX_SUCCESS;
}

qxerror_t FIFOGetTemperature(int32_t* out)
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    *out = g_layer.packet.temperature;
    return QX_SUCCESS;
}

qxerror_t FIFOGetDecodedAccel(int32_t out[24])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    for (int i = 0; i < 24; ++i)
        out[i] = g_layer.packet.decoded[i] * (g_layer.cfg.divider + 1);
    return QX_SUCCESS;
}

qxerror_t FIFOGetQuantAccel(int32_t out[8])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    int32_t d[24];
    FIFOGetDecodedAccel(d);
    for (int i = 0; i < 8; ++i)
        out[i] = 0;
    // The processor's own tap path: the change of the last sample, where it passes the tap
    // threshold (keys 103-105) on its strongest axis; nothing otherwise.
    int32_t diff[3];
    int strongest = 0;
    for (int i = 0; i < 3; ++i) {
        // Entries 21 to 23 are the last of the eight samples and 18 to 20 the one before. On a tie
        // the lower axis stays strongest.
        diff[i] = wsub(d[21 + i], d[18 + i]);
        if (std::llabs(diff[i]) > std::llabs(diff[strongest]))
            strongest = i;
    }
    uint8_t t[2] = {};
    if (QXDLGetMemoryVXN(static_cast<uint16_t>(103 + strongest), 2, t) != QX_SUCCESS)
        return QX_SUCCESS;
    // Compared with differences that already carry the divider scaling. At divider 4 a raw change
    // of 1000 counts as 5000 and passes a threshold of 4000. Zero means no tap is reported.
    const int64_t threshold = zjx::load_be16(t);
    if (threshold == 0 || std::llabs(diff[strongest]) < threshold)
        return QX_SUCCESS;
    // All three axes are reported once the strongest passes, in entries 5 to 7 and shifted to
    // 16.16; a difference of 5000 becomes 327680000. The shift is done unsigned because a
    // difference can be negative.
    for (int i = 0; i < 3; ++i)
        out[5 + i] = static_cast<int32_t>(static_cast<uint32_t>(diff[i]) << 16);
    return QX_SUCCESS;
}

qxerror_t FIFODecodeQuantAccel(void) { return QX_SUCCESS; }

// ---- Layer data ----
qxerror_t QXGetArray(int id, int32_t* out)
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    // The size out must have depends on id: 4 values for the quaternion, 9 for the matrix, 3 for
    // gravity or bias. After an override the quaternion and matrix follow it, while gravity still
    // comes from the six-axis quaternion.
    switch (id) {
    case QX_ARRAY_QUATERNION:
        return FIFOGetQuaternion(out);
    case QX_ARRAY_GRAVITY:
        return FIFOGetGravBody(out);
    case QX_ARRAY_ROTATION_MATRIX:
        quaternionToRotationMatrix(qxxData.output_quat, out);
        return QX_SUCCESS;
    case QX_ARRAY_GYRO_BIAS:
        std::memcpy(out, qxxData.gyro_bias, sizeof qxxData.gyro_bias);
        return QX_SUCCESS;
    default:
        return QX_ERROR_INVALID_PARAMETER;
    }
}

qxerror_t QXSetArray(int id, const int32_t* values)
{
    if (!values || id != QX_ARRAY_GYRO_BIAS)
        return QX_ERROR_INVALID_PARAMETER;
    // Takes effect at the next gyro read, even for the packet already decoded. Values are 16.16
    // dps in chip axes.
    std::memcpy(qxxData.gyro_bias, values, sizeof qxxData.gyro_bias);
    return QX_SUCCESS;
}

qxerror_t QXGetFloatArray(int id, float* out)
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    double m[9];
    switch (id) {
    case QX_ARRAY_ROTATION_MATRIX:
        matrix_of(qxxData.output_quat, m);
        for (int i = 0; i < 9; ++i)
            out[i] = static_cast<float>(m[i]);
        return QX_SUCCESS;
    case QX_ARRAY_EULER_ANGLES:
        matrix_of(qxxData.output_quat, m);
        out[0] = static_cast<float>(std::atan2(m[7], m[8]) * 180.0 / M_PI);
        // Rounding can push the sine slightly past 1, for which asin would return NaN, hence the
        // clamp.
        out[1] = static_cast<float>(std::asin(std::clamp(-m[6], -1.0, 1.0)) * 180.0 / M_PI);
        out[2] = static_cast<float>(std::atan2(m[3], m[0]) * 180.0 / M_PI);
        return QX_SUCCESS;
    case QX_ARRAY_GLYPH_RATES: {
        int32_t g[3];
        body_gyro(g);
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<float>(g[i] / 65536.0);
        // This array has four entries for three rates, so the last is filled with zero.
        out[3] = 0;
        return QX_SUCCESS;
    }
    case QX_ARRAY_GYRO_BIAS:
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<float>(qxxData.gyro_bias[i] / 65536.0);
        return QX_SUCCESS;
    default:
        return QX_ERROR_INVALID_PARAMETER;
    }
}

qxerror_t QXSetFloatArray(int id, const float* values)
{
    if (!values || id != QX_ARRAY_GYRO_BIAS)
        return QX_ERROR_INVALID_PARAMETER;
    for (int i = 0; i < 3; ++i)
        qxxData.gyro_bias[i] = static_cast<int32_t>(values[i] * 65536.0f);
    return QX_SUCCESS;
}

qxerror_t QXGetControlData(int32_t out[12])
{
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    std::memset(out, 0, 12 * sizeof(int32_t));
    out[10] = 1; // the cursor frame is the body frame
    return QX_SUCCESS;
}

qxerror_t QXSetAccelCalibration(float range, const int8_t orientation[9])
{
    if (!orientation || range <= 0)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(g_layer.cfg.accel_orient, orientation, 9);
    // A range of 2 gives 65536, the default sensitivity, and a range of 4 gives 131072.
    qxxData.accel_sens = static_cast<int32_t>(range / 2 * 65536);
    return QX_SUCCESS;
}

qxerror_t QXApplyAccelEndian(void) { return QX_SUCCESS; }

// Resets the data record, including biases, orientations and motion state. The FIFO, hooks,
// configuration and last packet are left as they are.
qxerror_t QXXInit(void)
{
    default_layer_data();
    return QX_SUCCESS;
}

qxerror_t QXSetMotionInterrupt(uint8_t on)
{
    g_layer.motion_interrupt = on;
    return QX_SUCCESS;
}

qxerror_t QXSetFifoInterrupt(uint8_t on)
{
    g_layer.fifo_interrupt = on;
    return QX_SUCCESS;
}

uint8_t QXGetGyroPresent(void) { return g_layer.cfg.gyro_present; }
uint8_t CompassGetPresent(void) { return g_layer.cfg.compass_present; }

// The bias is in chip axes, 16.16. It is applied during decoding, so compass_1616 changes with the
// next packet.
qxerror_t CompassSetBias(const int32_t bias[3])
{
    if (!bias)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(qxxData.compass_bias, bias, sizeof qxxData.compass_bias);
    return QX_SUCCESS;
}

uint8_t DmpFeatureSupported(uint16_t feature) { return feature == 89 ? 1 : 0; }

// Holds until the next packet, whose decoding writes the processor's quaternion over it and clears
// the flag.
qxerror_t overRideQuaternion(const int32_t q[4])
{
    if (!q)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(qxxData.output_quat, q, 4 * sizeof(int32_t));
    g_layer.overridden = true;
    return QX_SUCCESS;
}

// ---- Arithmetic ----
void QXQMult(const int32_t* a, const int32_t* b, int32_t* o)
{
    // The product is built in a temporary so that o may be the same array as a or b; the order of
    // the factors matters.
    int32_t r[4];
    r[0] = wsub(
        wsub(wsub(mul30(a[0], b[0]), mul30(a[1], b[1])), mul30(a[2], b[2])), mul30(a[3], b[3]));
    r[1] = wsub(
        wadd(wadd(mul30(a[0], b[1]), mul30(a[1], b[0])), mul30(a[2], b[3])), mul30(a[3], b[2]));
    r[2] = wadd(
        wadd(wsub(mul30(a[0], b[2]), mul30(a[1], b[3])), mul30(a[2], b[0])), mul30(a[3], b[1]));
    r[3] = wadd(
        wsub(wadd(mul30(a[0], b[3]), mul30(a[1], b[2])), mul30(a[2], b[1])), mul30(a[3], b[0]));
    std::memcpy(o, r, sizeof r);
}

// Negates the vector part, which is the inverse only for a unit quaternion. Works in place.
void QXQInvert(const int32_t* q, int32_t* o)
{
    o[0] = q[0];
    o[1] = wsub(0, q[1]);
    o[2] = wsub(0, q[2]);
    o[3] = wsub(0, q[3]);
}

void QXQMultf(const float* a, const float* b, float* o)
{
    float r[4];
    r[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    r[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    r[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    r[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    std::memcpy(o, r, sizeof r);
}

void QXQInvertf(const float* q, float* o)
{
    o[0] = q[0];
    o[1] = -q[1];
    o[2] = -q[2];
    o[3] = -q[3];
}

void QXQAddf(const float* a, const float* b, float* o)
{
    for (int i = 0; i < 4; ++i)
        o[i] = a[i] + b[i];
}

void QXQNormalizef(float* q)
{
    float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion has no direction to keep, so it becomes the identity instead of being
    // divided by zero.
    if (n == 0) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
        return;
    }
    for (int i = 0; i < 4; ++i)
        q[i] /= n;
}

// Rescales to length 1.0 in 2.30: (2^29, 0, 0, 0) becomes (2^30, 0, 0, 0). The squares are summed
// as doubles, since they would not fit in 32 bits, and a zero input becomes the identity.
void QXNorm4(int32_t* q)
{
    double n = 0;
    for (int i = 0; i < 4; ++i)
        n += static_cast<double>(q[i]) * q[i];
    n = std::sqrt(n);
    if (n == 0) {
        q[0] = kOne30;
        q[1] = q[2] = q[3] = 0;
        return;
    }
    for (int i = 0; i < 4; ++i)
        q[i] = saturate(q[i] / n * 1073741824.0);
}

// Here 2^29 stands for 1.0, so multiplying by it returns the other factor unchanged in its own
// format.
int32_t q29_mult(int32_t a, int32_t b)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 29);
}
int32_t q30_mult(int32_t a, int32_t b) { return mul30(a, b); }

void quaternionToRotationMatrix(const int32_t* q, int32_t* matrix)
{
    double m[9];
    matrix_of(q, m);
    for (int i = 0; i < 9; ++i)
        matrix[i] = saturate(m[i] * 1073741824.0);
}

// Brings an angle in radians into the range above -pi up to and including pi: 4.712 becomes about
// -1.571. The loops take one turn off per pass, so they suit angles a few turns out at most.
float QXWrap(float a)
{
    while (a > static_cast<float>(M_PI))
        a -= static_cast<float>(2 * M_PI);
    while (a <= -static_cast<float>(M_PI))
        a += static_cast<float>(2 * M_PI);
    return a;
}

// The signed shortest way from b to a: 3.0 and -3.0 differ by 6.0, which wraps to about -0.283.
float QXAngDiff(float a, float b) { return QXWrap(a - b); }

// Gaussian elimination with row pivoting on a local copy, so m is unchanged. The determinant is
// the product of the pivots. Sizes outside 1 to 8 return 0, which a caller cannot tell from a
// singular matrix.
double matDetd(const double* m, int n)
{
    if (n <= 0 || n > 8)
        return 0;
    double a[64];
    std::memcpy(a, m, sizeof(double) * n * n);
    double det = 1;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c]))
                p = r;
        // The largest candidate in the column is zero, so the matrix is singular.
        if (a[p * n + c] == 0)
            return 0;
        if (p != c) {
            for (int k = 0; k < n; ++k)
                std::swap(a[p * n + k], a[c * n + k]);
            // Each row swap flips the sign: for rows (0, 1) and (1, 0) one swap leaves the
            // identity, and the result is -1.
            det = -det;
        }
        det *= a[c * n + c];
        for (int r = c + 1; r < n; ++r) {
            double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
        }
    }
    return det;
}

// Determinant of m with one row and one column left out, without the alternating cofactor sign,
// which the caller must apply. Both indices must lie in 0 to n - 1, since just then (n - 1)
// squared entries are gathered, at most the 49 that minor holds.
double matDetIncd(const double* m, int n, int skip_row, int skip_col)
{
    if (n <= 1 || n > 8)
        return 0;
    double minor[49];
    int k = 0;
    for (int r = 0; r < n; ++r) {
        if (r == skip_row)
            continue;
        for (int c = 0; c < n; ++c)
            if (c != skip_col)
                minor[k++] = m[r * n + c];
    }
    return matDetd(minor, n - 1);
}

int32_t getGyroMagSqrd(void)
{
    int32_t g[3];
    FIFOGetSensorGyroData(g);
    int64_t s = 0;
    for (int32_t v : g)
        s += static_cast<int64_t>(v) * v;
    // Capped instead of wrapping, so very fast rotation still compares as large.
    return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

int32_t getAccMagSqrd(void)
{
    int32_t a[3];
    body_accel(a);
    int64_t s = 0;
    for (int32_t v : a)
        s += static_cast<int64_t>(v >> 8) * (v >> 8);
    return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

// One step of a recursive filter: the weighted inputs minus the weighted earlier outputs, divided
// by the scale in a[0]. Call it once per sample, as the histories in f carry over to the next
// call.
void FilterLong(qx_filter_long* f, int32_t x)
{
    int n = f->length;
    // Runs from the oldest entry down so that no value is overwritten before it has moved.
    for (int i = n - 1; i > 0; --i)
        f->x[i] = f->x[i - 1];
    f->x[0] = x;
    __int128 acc = 0;
    for (int i = 0; i < n; ++i)
        acc += static_cast<__int128>(f->b[i]) * f->x[i];
    for (int i = 1; i < n; ++i)
        acc -= static_cast<__int128>(f->a[i]) * f->y[i - 1];
    int shift = 0;
    // Finds the smallest shift with 2^shift at least a[0]; a[0] = 2^30 gives 30. The division is
    // exact in scale when a[0] is a power of two.
    while (shift < 62 && (int64_t{1} << shift) < f->a[0])
        ++shift;
    int64_t y = static_cast<int64_t>(acc >> shift);
    for (int i = n - 1; i > 0; --i)
        f->y[i] = f->y[i - 1];
    f->y[0] = saturate(static_cast<double>(y));
}

void Long32ToBig8(int32_t value, uint8_t out[4])
{
    zjx::store_be32(out, static_cast<uint32_t>(value));
}

} // extern "C"

// The layer starts closed, with its defaults in place.
namespace {
struct PowerOn {
    // Runs after g_layer is constructed, because both are defined in this file and g_layer comes
    // first. Moving this object above it would reset a layer that does not exist yet.
    PowerOn() { qxsim_reset(QX_STATE_CLOSED); }
} g_power_on;
} // namespace
