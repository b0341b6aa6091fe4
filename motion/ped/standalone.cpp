// The stand-alone pedometer: a dedicated program counts steps inside the processor with the
// gyro powered down; the host writes its filter and step parameters and reads its counter.
#include "ped_internal.h"
#include "qxr_log.h"

#include <cstring>

// Loads the pedometer program into the motion processor, sets it up through keyed memory writes
// and reads the step counter back from its memory. Open must come first: it moves the state
// machine to opened, installs the key lookup, loads the image and only then writes parameters,
// since their keys resolve to addresses inside that image. Start and Stop run and halt the
// program. The last count taken is shared state: the counter read, the interrupt handler and the
// calorie estimate all work from it. Errors return at the first failing step, and earlier writes
// stay in place.
uint16_t sUserMassKg = 69;
uint16_t sStrideLength = 70;
// Last count taken from the processor or set by the host. It is the baseline for the jump test and
// for detecting new steps, and Open and Close here leave it alone.
uint32_t sCurrentStep;

namespace {

const char* const kLoadTag = "QXR-pedometer";
const char* const kTag = "QXR-Ped";
qx_standalone_callback sPedometerCallback;

enum { PROGRAM_START = 338, PROGRAM_SIZE = 1024 };

// The program's key table: 60 (key, address) pairs inside the loaded image.
struct KeyAddress {
    uint16_t key, address;
};
constexpr KeyAddress kKeyTable[60] = {
    {0, 340},
    {1, 344},
    {2, 348},
    {3, 352},
    {4, 356},
    {5, 360},
    {6, 364},
    {7, 368},
    {8, 372},
    {9, 376},
    {10, 380},
    {11, 384},
    {12, 388},
    {13, 392},
    {14, 396},
    {15, 400},
    {16, 404},
    {17, 408},
    {18, 412},
    {19, 416},
    {20, 420},
    {21, 424},
    {22, 428},
    {23, 432},
    {24, 436},
    {25, 440},
    {26, 444},
    {27, 448},
    {28, 452},
    {29, 456},
    {30, 460},
    {31, 464},
    {32, 468},
    {33, 472},
    {34, 476},
    {35, 480},
    {36, 484},
    {37, 488},
    {38, 492},
    {39, 496},
    {59, 900},
    {78, 904},
    {79, 908},
    {110, 920},
    {111, 924},
    {112, 928},
    {113, 932},
    {114, 936},
    {115, 940},
    {116, 944},
    {117, 960},
    {118, 964},
    {119, 968},
    {120, 972},
    {121, 976},
    {122, 980},
    {123, 984},
    {124, 988},
    {125, 992},
    {126, 1000},
};

// Indexed directly by key, 0 to 166; the highest key in the table is 126, and a larger table key
// needs a larger array.
uint16_t g_lookup[167];
bool g_lookup_built;

uint16_t pedometer_key_lookup(uint16_t key)
{
    if (!g_lookup_built) {
        // Static storage starts as zeros, which would pass for address 0, so every slot is first
        // marked as having no address.
        for (uint16_t& a : g_lookup)
            a = QX_NO_ADDRESS;
        for (const KeyAddress& k : kKeyTable)
            g_lookup[k.key] = k.address;
        g_lookup_built = true;
    }
    return key < 167 ? g_lookup[key] : static_cast<uint16_t>(QX_NO_ADDRESS);
}

// The program image: its code is the processor's business; this one carries a recognisable
// header and is otherwise empty.
const uint8_t* program_image()
{
    // Static so that the returned pointer stays valid after the call; the bytes are filled in
    // once, on first use.
    static uint8_t image[PROGRAM_SIZE];
    static bool made;
    if (!made) {
        for (int i = 0; i < PROGRAM_SIZE; ++i)
            image[i] = static_cast<uint8_t>(0xD8 ^ (i * 37));
        made = true;
    }
    return image;
}

// Sends the low-order `bytes` bytes of the value, most significant first; `bytes` must be 1 to 4.
// With value 200 and 2 bytes, b holds 00 00 00 C8 and 00 C8 is sent. Higher bits are dropped
// silently.
qxerror_t write_be(uint16_t key, uint32_t value, int bytes)
{
    uint8_t b[4];
    Long32ToBig8(static_cast<int32_t>(value), b);
    return QXDLSetMemoryVXN(key, static_cast<uint16_t>(bytes), b + 4 - bytes);
}

qxerror_t DmpPedometer()
{
    // Must precede any keyed memory access, because keys are turned into addresses through this
    // function.
    QXDLSetGetAddress(pedometer_key_lookup);
    QXR_RETURN_IF_ERROR(kLoadTag, QXDLClockSource(3));
    // A divider of 19 gives 1000 / (19 + 1) = 50 samples a second, the rate the reset time
    // conversion below counts on.
    QXR_RETURN_IF_ERROR(kLoadTag, QXDLCfgSamplingVXN(3, 19));
    QXR_RETURN_IF_ERROR(kLoadTag, QXDLSetFullScaleVXN(2000));
    QXR_RETURN_IF_ERROR(kLoadTag, QXDLLoadDMP(program_image(), PROGRAM_SIZE, PROGRAM_START));
    QXR_RETURN_IF_ERROR(kLoadTag, QXDLSetExternalSyncVXN(1));
    QXR_RETURN_IF_ERROR(kLoadTag, QXDLSetGyroPower(0, 0, 0));
    const qx_accel_request requests[4]
        = {{0, 4, 0, 1000}, {1, 4, 0, 50000}, {8, 4, 0, 1}, {9, 4, 0, 1}};
    // Results are discarded, so a refused accelerometer setting does not make the load fail.
    for (const qx_accel_request& r : requests)
        (void)gyro_chip_config_accel(QXDLGetCfg(), QXSerialGetHandle(), &r);
    return QX_SUCCESS;
}

qxerror_t apply_accel_calibration()
{
    qxdl_cfg* cfg = QXDLGetCfg();
    int8_t orient[9];
    std::memcpy(orient, cfg->accel_orient, sizeof orient);
    const float range = static_cast<float>(cfg->accel.range_int)
        + static_cast<float>(cfg->accel.range_frac) / 10000.0f;
    // Half the range in 16.16 fixed point: a range of 2 gives 65536, a range of 4 gives 131072.
    qxxData.accel_sens = static_cast<int32_t>(range / 2 * 65536);
    qxxData.accel_sens_trailer = 0;
    // The calibration is passed on only in the opened state; in another state just the sensitivity
    // is stored and success is returned.
    if (QXGetState() == QX_STATE_OPENED) {
        qxerror_t r = QXSetAccelCalibration(range, orient);
        if (r != QX_SUCCESS) {
            qxr_log_error(kTag, "Unable to set Accel Calibration\n");
            return r;
        }
    }
    return QX_SUCCESS;
}

qxerror_t write_defaults()
{
    const qx_standalone_params defaults = {0x016A8205, 0x04000000, 0x0C000000, 10, 60, 5, 200};
    QXR_RETURN_IF_ERROR(kTag, QXPedometerStandAloneSetParams(&defaults));
    const uint32_t filter[7]
        = {2369235, 0xC7938F9D, 0x1E1B1C19, 0x0C0A4E68, 0xCDCF7709, 0x50166759, 0xC619CE82};
    for (int i = 0; i < 7; ++i)
        QXR_RETURN_IF_ERROR(kTag, write_be(static_cast<uint16_t>(110 + i), filter[i], 4));
    const uint8_t on[2] = {0x00, 0x40};
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(59, 2, on));
    return QX_SUCCESS;
}

qxerror_t read_counter(uint32_t* value)
{
    uint8_t b[4];
    QXR_RETURN_IF_ERROR(kTag, QXDLGetMemoryVXN(126, 4, b));
    *value = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16
        | static_cast<uint32_t>(b[2]) << 8 | b[3];
    return QX_SUCCESS;
}

bool any_state() { return QXGetState() != 0; }

// Runs as the processor interrupt handler. The old count is saved first because the read
// overwrites sCurrentStep. A change already picked up by a host read is therefore not reported
// again, and a count that went down is reported too.
qxerror_t step_update()
{
    const uint32_t previous = sCurrentStep;
    uint32_t steps = 0;
    qxerror_t r = QXPedometerStandAloneGetNumOfSteps(&steps);
    if (r == QX_SUCCESS && steps != previous && sPedometerCallback)
        sPedometerCallback(steps);
    return r;
}

} // namespace

extern "C" {

qxerror_t QXDmpPedometerStandAloneOpen(void)
{
    if (QXStateTransition(QX_STATE_OPENED) != QX_SUCCESS) {
        qxr_log_error(kTag, "Error : Serial COM port closed\n");
        return QXR_ERROR_SERIAL_CLOSED;
    }
    // The state is already opened here, which the calibration step and the two no-motion setters
    // below depend on.
    QXR_RETURN_IF_ERROR(kTag, QXDLOpen(QXSerialGetHandle()));
    QXR_RETURN_IF_ERROR(kTag, QXXInit());
    QXR_RETURN_IF_ERROR(kTag, DmpPedometer());
    QXR_RETURN_IF_ERROR(kTag, apply_accel_calibration());
    QXR_RETURN_IF_ERROR(kTag, QXApplyAccelEndian());
    QXR_RETURN_IF_ERROR(kTag, write_defaults());
    QXR_RETURN_IF_ERROR(kTag, QXPedometerSetNoMotionThresh(0.01f));
    QXR_RETURN_IF_ERROR(kTag, QXPedometerSetNoMotionTime(8.0f));
    return QX_SUCCESS;
}

qxerror_t QXDmpPedometerStandAloneClose(void)
{
    QXR_RETURN_IF_ERROR(kTag, QXDLDmpStop(0x7fff));
    QXR_RETURN_IF_ERROR(kTag, QXStateTransition(QX_STATE_CLOSED));
    return QX_SUCCESS;
}

qxerror_t QXDmpPedometerStandAloneStart(void)
{
    QXR_RETURN_IF_ERROR(kTag, QXStateTransition(QX_STATE_STARTED));
    QXR_RETURN_IF_ERROR(kTag, QXDLDmpStart()); // sensors 120: accelerometer only
    return QX_SUCCESS;
}

qxerror_t QXDmpPedometerStandAloneStop(void)
{
    QXR_RETURN_IF_ERROR(kTag, QXStateTransition(QX_STATE_OPENED));
    QXR_RETURN_IF_ERROR(kTag, QXDLDmpStop(0x7fff));
    return QX_SUCCESS;
}

qxerror_t QXPedometerStandAloneSetNumOfSteps(uint32_t steps)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    sCurrentStep = steps;
    QXR_RETURN_IF_ERROR(kTag, write_be(126, steps, 4));
    return QX_SUCCESS;
}

// On failure neither `*steps` nor sCurrentStep changes.
qxerror_t QXPedometerStandAloneGetNumOfSteps(uint32_t* steps)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    if (!steps)
        return QX_ERROR_INVALID_PARAMETER;
    // The processor may be writing the counter while we read it: a value is taken once two
    // reads agree (or at once when it moved on by a large jump).
    uint32_t first, second, third, taken;
    QXR_RETURN_IF_ERROR(kTag, read_counter(&first));
    // The first comparison keeps the unsigned subtraction from wrapping when the counter went
    // back. With sCurrentStep at 100, a reading of 300 is taken at once, while 299 or 50 needs a
    // second read.
    if (first >= sCurrentStep && first - sCurrentStep > 199) {
        taken = first;
    } else {
        QXR_RETURN_IF_ERROR(kTag, read_counter(&second));
        if (second == first) {
            taken = first;
        } else {
            // Only the second and third reads are compared now; a third that matches the first but
            // not the second still fails.
            QXR_RETURN_IF_ERROR(kTag, read_counter(&third));
            if (third != second)
                return QXR_LOG_RESULT(kTag, QXR_ERROR_TORN_COUNTER), QXR_ERROR_TORN_COUNTER;
            taken = third;
        }
    }
    sCurrentStep = taken;
    *steps = taken;
    return QX_SUCCESS;
}

// Uses the last count taken and does not read the processor, so fetch the steps first for a
// current figure.
qxerror_t QXPedometerStandAloneGetNumOfCalories(int16_t* calories)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    if (!calories)
        return QX_ERROR_INVALID_PARAMETER;
    const double per_mile = 5280.0 / (sStrideLength * 2.2 / 12.0);
    *calories = static_cast<int16_t>(sUserMassKg * 2.5 / 2 * sCurrentStep / per_mile);
    return QX_SUCCESS;
}

qxerror_t QXPedometerStandAloneClearNumOfCalories(void)
{
    return any_state() ? QX_SUCCESS : QX_ERROR_SM_TRANSITION;
}

qxerror_t QXPedometerStandAloneSetWeight(uint16_t kg)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    sUserMassKg = kg;
    return QX_SUCCESS;
}

qxerror_t QXPedometerStandAloneSetStrideLength(uint16_t length)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    sStrideLength = length;
    return QX_SUCCESS;
}

qxerror_t QXPedometerStandAloneSetStepCallback(qx_standalone_callback callback)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    sPedometerCallback = callback;
    // Registration is for step_update, not the host's function, so replacing one callback with
    // another just swaps the pointer. Null unregisters the handler.
    if (callback) {
        qxerror_t r = RegisterProcessDmpInterrupt(step_update);
        return r == QX_ERROR ? static_cast<qxerror_t>(QX_SUCCESS) : r; // already registered
    }
    (void)UnRegisterProcessDmpInterrupt(step_update);
    return QX_SUCCESS;
}

qxerror_t QXPedometerStandAloneSetStepBuffer(uint16_t steps) { return write_be(119, steps, 2); }

qxerror_t QXPedometerStandAloneSetStepBufferResetTime(uint32_t ms)
{
    // Milliseconds become samples of 20 ms: 4000 gives 200, the default, and anything under 20
    // gives 0. Only the low 16 bits of the result are written.
    return write_be(120, ms / (1000u / 50u), 2); // the program samples at 50 Hz
}

// The fields d to g are cut to 16 bits. f and g share keys 119 and 120 with the step buffer
// setters, so the later call wins; g is written as a raw sample count, not in milliseconds.
qxerror_t QXPedometerStandAloneSetParams(const qx_standalone_params* p)
{
    if (!p)
        return QX_ERROR_INVALID_PARAMETER;
    QXR_RETURN_IF_ERROR(kTag, write_be(121, p->a, 4));
    QXR_RETURN_IF_ERROR(kTag, write_be(118, p->b, 4));
    QXR_RETURN_IF_ERROR(kTag, write_be(117, p->c, 4));
    QXR_RETURN_IF_ERROR(kTag, write_be(122, static_cast<uint16_t>(p->d), 2));
    QXR_RETURN_IF_ERROR(kTag, write_be(123, static_cast<uint16_t>(p->e), 2));
    QXR_RETURN_IF_ERROR(kTag, write_be(119, static_cast<uint16_t>(p->f), 2));
    QXR_RETURN_IF_ERROR(kTag, write_be(120, static_cast<uint16_t>(p->g), 2));
    return QX_SUCCESS;
}

qxerror_t QXPedometerSetNoMotionThresh(float t)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    const double v = static_cast<double>(t) * t * 3 * 536870912.0;
    // Written as a negated range test so that NaN is refused as well. The default 0.01 gives
    // 161061; the upper limit is reached at about 0.071.
    if (!(v >= 0 && v <= 8180000))
        return QX_ERROR;
    qxxData.no_motion_thresh = static_cast<int32_t>(v);
    QXR_RETURN_IF_ERROR(kTag, write_be(79, static_cast<uint32_t>(qxxData.no_motion_thresh), 4));
    return QX_SUCCESS;
}

qxerror_t QXPedometerSetNoMotionTime(float t)
{
    if (!any_state())
        return QX_ERROR_SM_TRANSITION;
    // Seconds become samples at the configured rate: with a divider of 19, 8 s is 50 * 8 = 400.
    // The limit of 0xffff is what the two-byte write can hold.
    const double v = 1000.0 / (QXDLGetCfg()->divider + 1) * t;
    if (!(v >= 0 && v <= 0xffff))
        return QX_ERROR;
    qxxData.no_motion_time = static_cast<int32_t>(v);
    QXR_RETURN_IF_ERROR(kTag, write_be(78, static_cast<uint32_t>(qxxData.no_motion_time), 2));
    return QX_SUCCESS;
}

} // extern "C"
