// Image stabilisation: loading the stabilisation program, its parameters by key, and the
// decoding of its output packets into angles for the camera.
#include "eis_internal.h"
#include "qxr_log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Loads a program into the motion device, tunes it through keyed memory writes and turns its FIFO
// packets into angles. The settings, the packet layout and the latest angles are shared through
// this one structure, which the setters fill and the packet reader relies on. QXDmpEisOpen comes
// first, because it resets the structure and writes the defaults. Most settings are accepted only
// while opened, and data is read only while started. After QXDmpEisStart, repeated calls of
// QXEisUpdateData drain the FIFO, and the getters then return the last decoded packet.
EisControl qxEisControl;

namespace {

const char* const kTag = "QXR-eis";
enum { PROGRAM_START = 270, PROGRAM_SIZE = 1024 };
enum {
    KEY_FIFO_RATE = 129,
    KEY_AXES = 130,
    KEY_PACKET_WORD = 131,
    KEY_INTERRUPT = 133,
    KEY_FOOTER = 134,
    KEY_INTEGRAL_0 = 135,
    KEY_INTEGRAL_1 = 136,
    KEY_INTEGRAL_2 = 137,
    KEY_ROLLOFF_0 = 138,
    KEY_ROLLOFF_1 = 139,
    KEY_ROLLOFF_1B = 140,
    KEY_CLIP_X = 141,
};

// The program's key table: 29 (key, address) pairs for keys 127-155.
struct KeyAddress {
    uint16_t key, address;
};
// The gaps between addresses bound the length of a write: the 12 bytes written at key 139 fill
// 1124 to 1135, right up to key 140 at 1136.
constexpr KeyAddress kKeyTable[29] = {
    {127, 1040},
    {128, 1044},
    {129, 1048},
    {130, 1052},
    {131, 1056},
    {132, 1060},
    {133, 1064},
    {134, 1068},
    {135, 1072},
    {136, 1088},
    {137, 1104},
    {138, 1120},
    {139, 1124},
    {140, 1136},
    {141, 1140},
    {142, 1144},
    {143, 1148},
    {144, 1152},
    {145, 1156},
    {146, 1160},
    {147, 1164},
    {148, 1168},
    {149, 1172},
    {150, 1176},
    {151, 1180},
    {152, 1184},
    {153, 1188},
    {154, 1192},
    {155, 1196},
};
uint16_t g_lookup[167];
bool g_lookup_built;

uint16_t eis_key_lookup(uint16_t key)
{
    // The table is filled on the first call. Unlisted keys must get QX_NO_ADDRESS first, because
    // the zeros of static storage would pass for address 0.
    if (!g_lookup_built) {
        for (uint16_t& a : g_lookup)
            a = QX_NO_ADDRESS;
        for (const KeyAddress& k : kKeyTable)
            g_lookup[k.key] = k.address;
        g_lookup_built = true;
    }
    return key < 167 ? g_lookup[key] : static_cast<uint16_t>(QX_NO_ADDRESS);
}

const uint8_t* program_image()
{
    // Static, so the returned pointer stays valid after the call and the bytes are computed only
    // once.
    static uint8_t image[PROGRAM_SIZE];
    static bool made;
    if (!made) {
        for (int i = 0; i < PROGRAM_SIZE; ++i)
            image[i] = static_cast<uint8_t>(0xA7 ^ (i * 29));
        made = true;
    }
    return image;
}

uint8_t state() { return QXGetState(); }

// The cast keeps the bit pattern, so a negative value passed as unsigned, such as the lower clip
// limit, arrives in two's complement.
qxerror_t write_be32(uint16_t key, uint32_t v)
{
    uint8_t b[4];
    Long32ToBig8(static_cast<int32_t>(v), b);
    return QXDLSetMemoryVXN(key, 4, b);
}

qxerror_t write_byte(uint16_t key, uint8_t v) { return QXDLSetMemoryVXN(key, 1, &v); }

qxerror_t DmpEis()
{
    // The key lookup is registered before anything else, so that the keyed writes made later by
    // QXEisInit can be resolved.
    QXDLSetGetAddress(eis_key_lookup);
    QXR_RETURN_IF_ERROR(kTag, QXDLCfgSamplingVXN(0, 7));
    // Has to agree with the full_scale set in QXEisOpen, which scales the clip ranges and the
    // angles in degrees.
    QXR_RETURN_IF_ERROR(kTag, QXDLSetFullScaleVXN(250));
    QXR_RETURN_IF_ERROR(kTag, QXDLSetExternalSyncVXN(1));
    QXR_RETURN_IF_ERROR(kTag, QXDLClockSource(3));
    QXR_RETURN_IF_ERROR(kTag, QXDLLoadDMP(program_image(), PROGRAM_SIZE, PROGRAM_START));
    return QX_SUCCESS;
}

// Clip thresholds come before the transition time, because the integral constants are computed
// from them; with the clip ranges still zero, those constants would be 0. The setters also need
// the opened state, which QXDmpEisOpen enters beforehand.
qxerror_t QXEisInit()
{
    QXR_RETURN_IF_ERROR(kTag, QXEisSetRollOff(0.05f, 0));
    QXR_RETURN_IF_ERROR(kTag, QXEisSetRollOff(1.0f, 1));
    for (uint8_t axis : {1, 2, 4})
        QXR_RETURN_IF_ERROR(kTag, QXEisSetClipThreshold(axis, 2.34375f));
    QXR_RETURN_IF_ERROR(kTag, QXEisSetTransitionTime(1000));
    QXR_RETURN_IF_ERROR(kTag, QXEisSetDataMode(1, 7));
    QXR_RETURN_IF_ERROR(kTag, QXEisSetInterrupt(0));
    qxEisControl.data_ready = 0;
    qxEisControl.callback = nullptr;
    return QX_SUCCESS;
}

qxerror_t QXEisOpen()
{
    // Clears settings left from an earlier session. The rate and scale must be set again before
    // QXEisInit, whose setters divide by them.
    std::memset(&qxEisControl, 0, sizeof qxEisControl);
    qxEisControl.sample_rate = 1000;
    qxEisControl.full_scale = 250;
    return QXEisInit();
}

// Drains the FIFO until a read returns something other than packet_size - 2, which ends the loop
// without an error. With the word and all axes a packet has 16 bytes: two that are skipped, the
// word at 2 and the angles at 4, 8 and 12. The angles keep the last packet's values, while the
// callback gets each packet.
qxerror_t read_packets()
{
    EisControl& c = qxEisControl;
    if (c.data_mode != 1)
        return QXR_ERROR_NOT_OPEN;
    uint8_t buf[64];
    if (c.packet_size < 2 || c.packet_size > sizeof buf)
        return QX_SUCCESS;
    while (VXNGetFIFO(static_cast<uint16_t>(c.packet_size), buf) == c.packet_size - 2) {
        const uint8_t* p = buf + 2;
        if (c.data_flags & EIS_FLAG_WORD) {
            // The 16 bits go to the upper half, so the sign bit lands in bit 31: bytes 0x12, 0x34
            // give 0x12340000.
            c.packet_word = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1]) << 16);
            p += 2;
        }
        for (int a = 0; a < 3; ++a) {
            // An axis left out of the packet takes no bytes and keeps its previous angle.
            if (!(c.data_flags & (1u << a)))
                continue;
            if (c.data_flags & EIS_FLAG_32BIT) {
                c.angle[a] = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24
                    | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3]);
                p += 4;
            } else {
                c.angle[a] = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1]) << 16);
                p += 2;
            }
        }
        // Set after the whole packet is decoded and before the callback, so the callback sees a
        // complete set of angles.
        c.data_ready = 1;
        if (c.callback)
            c.callback(c.packet_word, c.angle);
    }
    return QX_SUCCESS;
}

// The general case gives a Q30 factor that, raised to the number of samples in t milliseconds,
// equals 32768 / clip. With the defaults, clip 307200 and 1000 samples, it is about 0.99776. t = 0
// gives 0 and t = -1 gives exactly 1.0. The clip ranges are read at the time of the call, so after
// a threshold change the constants stay as they were until the transition time is set again.
qxerror_t write_integral_constants(int32_t t)
{
    EisControl& c = qxEisControl;
    uint8_t b[12];
    for (int a = 0; a < 3; ++a) {
        uint32_t k;
        if (t == 0)
            k = 0;
        else if (t == -1)
            k = 0x40000000;
        else if (c.clip[a] == 0)
            k = 0; // nothing can be held without a clip range
        else
            k = static_cast<uint32_t>(
                std::pow(32768.0 / c.clip[a], 1000.0 / (static_cast<double>(c.sample_rate) * t))
                * 1073741824.0);
        c.integral[a] = k;
        Long32ToBig8(static_cast<int32_t>(k), b + 4 * a);
    }
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(KEY_INTEGRAL_0, 12, b));
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(KEY_INTEGRAL_1, 12, b));
    // 1.0 in Q30 for each of the three axes.
    const uint8_t one[12] = {0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0};
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(KEY_INTEGRAL_2, 12, one));
    return QX_SUCCESS;
}

} // namespace

extern "C" {

qxerror_t QXDmpEisOpen(void)
{
    // The transition comes first because the setters called through QXEisOpen refuse to run
    // outside the opened state.
    QXR_RETURN_IF_ERROR(kTag, QXStateTransition(QX_STATE_OPENED));
    QXR_RETURN_IF_ERROR(kTag, QXDLOpen(QXSerialGetHandle()));
    qxerror_t r = DmpEis();
    if (r == QX_SUCCESS)
        r = QXEisOpen();
    if (r != QX_SUCCESS) {
        qxr_log_error(kTag, "QXEisOpen() Error %d\n", r);
        return r;
    }
    return QX_SUCCESS;
}

qxerror_t QXDmpEisStart(void)
{
    // If the transition is refused, neither the FIFO nor the program is touched.
    QXR_RETURN_IF_ERROR(kTag, QXStateTransition(QX_STATE_STARTED));
    QXR_RETURN_IF_ERROR(kTag, FIFOHWInit());
    QXR_RETURN_IF_ERROR(kTag, QXDLDmpStart()); // sensors 15
    return QX_SUCCESS;
}

qxerror_t QXDmpEisStop(void)
{
    // Goes back to opened rather than closed, so settings can be changed and the program started
    // again.
    QXR_RETURN_IF_ERROR(kTag, QXStateTransition(QX_STATE_OPENED));
    QXR_RETURN_IF_ERROR(kTag, QXDLDmpStop(0x7fff));
    return QX_SUCCESS;
}

qxerror_t QXEisUpdateData(void)
{
    if (state() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    if (QXDLGetIntTrigger(0)) {
        // Cleared before reading, so that a trigger arriving while the FIFO is drained stays
        // pending for the next call.
        QXDLClearIntTrigger(0);
        return read_packets();
    }
    // Without interrupts each call polls the FIFO. With them, a call without a trigger returns
    // success and no new data, so use QXEisDataReady to tell the two apart.
    if (!qxEisControl.interrupt_enabled)
        return read_packets();
    return QX_SUCCESS;
}

qxerror_t QXEisDataReady(uint8_t* ready)
{
    if (state() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    if (!ready)
        return QX_ERROR_INVALID_PARAMETER;
    *ready = static_cast<uint8_t>(qxEisControl.data_ready);
    // Reading consumes the flag: a second call reports 0 until another packet has been decoded.
    qxEisControl.data_ready = 0;
    return QX_SUCCESS;
}

qxerror_t QXEisSetCallback(qx_eis_callback callback)
{
    if (state() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    // Opening clears the callback, so set it after QXDmpEisOpen and before the start. It runs
    // inside QXEisUpdateData, once per packet; null turns it off.
    qxEisControl.callback = callback;
    return QX_SUCCESS;
}

qxerror_t QXEisGetArray(int32_t angles[3])
{
    if (state() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    if (!angles)
        return QX_ERROR_INVALID_PARAMETER;
    std::memcpy(angles, qxEisControl.angle, sizeof qxEisControl.angle);
    return QX_SUCCESS;
}

qxerror_t QXEisGetFloatArray(float degrees[3])
{
    if (state() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    if (!degrees)
        return QX_ERROR_INVALID_PARAMETER;
    // The angle becomes a double before the multiplication, which could overflow 32 bits. A raw
    // 32768 gives 250 degrees at the default scale.
    for (int a = 0; a < 3; ++a)
        degrees[a] = static_cast<float>(
            static_cast<double>(qxEisControl.angle[a]) * qxEisControl.full_scale / 32768.0);
    return QX_SUCCESS;
}

qxerror_t QXEisSetDataMode(uint8_t mode, uint8_t axes)
{
    if (state() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    if (mode > 3 || axes > 7)
        return QX_ERROR_INVALID_PARAMETER;
    EisControl& c = qxEisControl;
    c.data_mode = mode;
    // Modes 2 and 3 have no packet layout, so nothing is written; read_packets accepts mode 1
    // only.
    if (mode & 2) {
        c.packet_size = 0;
        return QX_SUCCESS;
    }
    // Counts the two footer bytes; each chosen axis adds four, so axes = 5 gives 10.
    // QXEisSetFifoRate(0) adds its word to this size, so it belongs after this call.
    c.packet_size = 2;
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(KEY_FOOTER, 2, gFifoFooter));
    // The axis bits follow the packet layout just chosen (earlier axes would no longer match
    // the packet size).
    c.data_flags = (c.data_flags & ~7u) | axes | EIS_FLAG_32BIT;
    uint8_t sel[3];
    for (int a = 0; a < 3; ++a) {
        const bool on = (axes & (1u << a)) != 0;
        if (on)
            c.packet_size += 4;
        // The selector byte is 8, 16 or 24 by axis, and 0xA7 for an axis left out: axes = 5 gives
        // 8, 0xA7, 24.
        sel[a] = on ? static_cast<uint8_t>(8 * (a + 1)) : 0xA7;
    }
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(KEY_AXES, 3, sel));
    return QX_SUCCESS;
}

qxerror_t QXEisSetInterrupt(uint8_t on)
{
    if (state() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    // QXEisUpdateData reads this flag to choose between polling and waiting for a trigger, so it
    // has to match what the program is told.
    qxEisControl.interrupt_enabled = on ? 1 : 0;
    QXR_RETURN_IF_ERROR(kTag, write_byte(KEY_INTERRUPT, on ? 0xFE : 0xD8));
    return QX_SUCCESS;
}

qxerror_t QXEisSetFifoRate(uint8_t rate)
{
    if (state() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    if (rate == 0) {
        QXR_RETURN_IF_ERROR(kTag, write_byte(KEY_FIFO_RATE, 0xD8));
        QXR_RETURN_IF_ERROR(kTag, write_byte(KEY_PACKET_WORD, 0x18));
        // The extra word takes two bytes, so the default packet grows from 14 to 16 and the flag
        // makes read_packets expect it.
        qxEisControl.packet_size += 2;
        qxEisControl.data_flags |= EIS_FLAG_WORD;
        return QX_SUCCESS;
    }
    if (rate == 33) {
        QXR_RETURN_IF_ERROR(kTag, write_byte(KEY_FIFO_RATE, 0xD9));
        QXR_RETURN_IF_ERROR(kTag, write_byte(KEY_PACKET_WORD, 0xA7));
        return QX_SUCCESS;
    }
    return QX_ERROR_INVALID_PARAMETER;
}

// Writes 2 * pi * value / sample_rate in Q30, rounded to nearest: 0.05 at a rate of 1000 gives
// 337326. Selector 1 needs the same number in four places, three consecutive words and a separate
// one.
qxerror_t QXEisSetRollOff(float value, uint8_t which)
{
    if (state() != QX_STATE_OPENED && state() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    if (which > 1)
        return QX_ERROR_INVALID_PARAMETER;
    const uint32_t k
        = static_cast<uint32_t>(value * M_PI * 2147483648.0 / qxEisControl.sample_rate + 0.5);
    qxEisControl.rolloff[which] = k;
    if (which == 0) {
        QXR_RETURN_IF_ERROR(kTag, write_be32(KEY_ROLLOFF_0, k));
        return QX_SUCCESS;
    }
    uint8_t b[12];
    for (int i = 0; i < 3; ++i)
        Long32ToBig8(static_cast<int32_t>(k), b + 4 * i);
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(KEY_ROLLOFF_1, 12, b));
    QXR_RETURN_IF_ERROR(kTag, write_be32(KEY_ROLLOFF_1B, k));
    return QX_SUCCESS;
}

qxerror_t QXEisSetTransitionTime(int32_t ms)
{
    if (state() != QX_STATE_OPENED && state() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    return write_integral_constants(ms);
}

// axis is a single bit (1, 2 or 4), not an index, and combined bits are rejected. Values above 180
// are clamped, negative ones refused.
qxerror_t QXEisSetClipThreshold(uint8_t axis, float degrees)
{
    int a;
    switch (axis) {
    case 1:
        a = 0;
        break;
    case 2:
        a = 1;
        break;
    case 4:
        a = 2;
        break;
    default:
        return QX_ERROR_INVALID_PARAMETER;
    }
    if (degrees < 0)
        return QX_ERROR_INVALID_PARAMETER;
    if (degrees > 180)
        degrees = 180;
    EisControl& c = qxEisControl;
    if (c.full_scale == 0)
        return QXR_ERROR_NOT_OPEN; // before the program is open there is no scale
    // The default 2.34375 gives 2.34375 * 32768 * 1000 / 250 = 307200. Even 180 degrees gives only
    // 23592960 at these settings, well within 32 bits.
    const int32_t e = static_cast<int32_t>(
        static_cast<double>(degrees) * 32768.0 * c.sample_rate / c.full_scale);
    c.clip[a] = e;
    // Each axis owns four keys, three apart: the limit at key and key + 9, its negative at key + 3
    // and its magnitude at key + 6. Axis bit 4 uses 143, 152, 146 and 149.
    const uint16_t key = static_cast<uint16_t>(KEY_CLIP_X + a);
    QXR_RETURN_IF_ERROR(kTag, write_be32(key, static_cast<uint32_t>(e)));
    QXR_RETURN_IF_ERROR(kTag, write_be32(static_cast<uint16_t>(key + 9), static_cast<uint32_t>(e)));
    QXR_RETURN_IF_ERROR(
        kTag, write_be32(static_cast<uint16_t>(key + 3), static_cast<uint32_t>(-e)));
    QXR_RETURN_IF_ERROR(
        kTag, write_be32(static_cast<uint16_t>(key + 6), static_cast<uint32_t>(std::abs(e))));
    return QX_SUCCESS;
}

} // extern "C"
