// The motion driver layer as the motion library sees it: the processor's state, its memory by
// key, the FIFO and its packets, per-packet hooks, the layer's data record and the fixed-point
// helpers. This stand-in drives a simulated motion processor (qxsim.h) instead of a chip.
//
// Units used by the layer (the motion library relies on them):
// - quaternions and rotation matrices: 2.30 fixed point;
// - gyro rates: 16.16 degrees per second; accelerations and gravity: 16.16 g;
// - compass: 16.16 microtesla in chip axes (raw) with a sensitivity of 16384;
// - temperature: 16.16 degrees Celsius;
// - decoded acceleration: eight samples at 200 Hz, 8192 per g times (sample divider + 1).
#ifndef QXLITE_H
#define QXLITE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t qxerror_t;

enum {
    QX_SUCCESS = 0,
    QX_ERROR = 1,
    QX_ERROR_INVALID_PARAMETER = 2,
    QX_ERROR_FEATURE_NOT_ENABLED = 3,
    QX_ERROR_NOT_OPENED = 4,
    QX_ERROR_MEMORY_EXAUSTED = 11,
    QX_ERROR_SERIAL_READ = 16,
    QX_ERROR_SERIAL_WRITE = 17,
    QX_ERROR_SM_TRANSITION = 26,
};

// Processor states.
enum { QX_STATE_CLOSED = 1, QX_STATE_OPENED = 2, QX_STATE_STARTED = 3 };

// ---- State ----
typedef qxerror_t (*qx_state_callback)(uint8_t new_state);
uint8_t QXGetState(void);
qxerror_t QXStateTransition(uint8_t new_state);
qxerror_t QXStateRegisterCallback(qx_state_callback callback);
qxerror_t QXStateUnRegisterCallback(qx_state_callback callback);

// ---- Memory by key ----
typedef uint16_t (*qx_key_lookup)(uint16_t key);
enum { QX_NO_ADDRESS = 0xffff, QX_MEMORY_SIZE = 8192 };
qxerror_t QXDLSetMemoryVXN(uint16_t key, uint16_t length, const uint8_t* bytes);
qxerror_t QXDLGetMemoryVXN(uint16_t key, uint16_t length, uint8_t* out);
qxerror_t QXDLGetMemoryVXNOriginal(uint16_t key, uint16_t length, uint8_t* out);
uint16_t QXDLGetAddress(uint16_t key);
// Installs the key lookup of a loaded program (none: the default program's lookup).
void QXDLSetGetAddress(qx_key_lookup lookup);

// ---- Set-up ----
// The accelerometer as the driver configuration describes it.
struct qxdl_accel {
    uint8_t bus;         // 1 on the gyro chip's secondary bus, 0 on the host's bus
    uint8_t address;     // serial device address
    uint8_t reg;         // first data register
    uint8_t read_length; // bytes read per sample
    uint8_t endian;      // 1 little-endian, 0 big-endian
    int32_t range_int;   // full scale in g, integer part
    int32_t range_frac;  // and the fraction in 1/10000
};

struct qxdl_cfg {
    uint8_t divider;      // sample divider: rate 1 kHz / (divider + 1)
    uint8_t fifo_divider; // FIFO rate divider: 200 Hz / (fifo_divider + 1) packets
    uint32_t features;    // feature word; bit 3 gestures
    uint8_t gyro_present; // a gyro is fitted
    uint8_t compass_present;
    uint8_t compass_on_processor; // the processor reads the compass itself
    int8_t accel_orient[9];       // chip axes to body axes
    struct qxdl_accel accel;
    // Recorded set-up, for the simulation.
    uint8_t filter;
    float full_scale;
    uint8_t ext_sync;
    uint8_t clock_source;
    uint8_t gyro_power[3];
    uint8_t int_source; // 0 none, 2 program interrupt
    uint32_t dmp_running_mask;
    uint16_t dmp_start_address;
    uint16_t dmp_loaded_length;
    void* serial_handle;
};
enum { QX_FEATURE_GESTURES = 0x08 };
enum { QX_INT_NONE = 0, QX_INT_DMP = 2 };

qxerror_t QXDLOpen(void* serial_handle);
qxerror_t QXDLLoadDMP(const uint8_t* image, uint16_t length, uint16_t start_address);
qxerror_t QXDLDmpStart(void);
qxerror_t QXDLDmpStop(uint32_t sensor_mask);
qxerror_t QXDLCfgSamplingVXN(uint8_t filter, uint8_t divider);
qxerror_t QXDLSetFullScaleVXN(float degrees_per_second);
qxerror_t QXDLSetExternalSyncVXN(uint8_t sync);
qxerror_t QXDLClockSource(uint8_t source);
qxerror_t QXDLSetGyroPower(uint8_t x, uint8_t y, uint8_t z);
struct qx_accel_request {
    uint16_t key;
    uint16_t length;
    uint8_t apply;
    int32_t value;
};
qxerror_t gyro_chip_config_accel(
    struct qxdl_cfg* cfg, void* serial_handle, const struct qx_accel_request* request);
void* QXSerialGetHandle(void);
struct qxdl_cfg* QXDLGetCfg(void);

// ---- Interrupts and FIFO ----
qxerror_t QXDLCfgInt(uint8_t source);
uint8_t QXDLGetIntTrigger(uint8_t index);
void QXDLClearIntTrigger(uint8_t index);
qxerror_t QXDLGetFifoLength(uint16_t* length);
qxerror_t QXDLReadFifo(uint8_t* out, uint16_t length);
// Reads one packet of length bytes when that many are buffered; returns length - 2 (the bytes
// before its footer), or 0 when fewer are buffered.
uint16_t VXNGetFIFO(uint16_t length, uint8_t* out);
uint16_t FIFOGetPacketSize(void);
extern uint8_t gFifoFooter[2];
qxerror_t QXProcessFIFOData(const uint8_t* data);
uint8_t QXGetFIFORate(void);
uint32_t GetSampleStepSizeMs(void);
uint32_t GetSampleFrequencyHz(void);
// The daemon's FIFO path of the layer: reads every whole packet, decodes it and runs the hooks.
qxerror_t QXUpdateData(void);

// ---- Hooks ----
typedef qxerror_t (*qx_process_func)(void);
qxerror_t RegisterHighRateProcess(qx_process_func func);
qxerror_t UnRegisterHighRateProcess(qx_process_func func);
qxerror_t RunHighRateProcessFuncs(void);
qxerror_t RegisterProcessDmpInterrupt(qx_process_func func);
qxerror_t UnRegisterProcessDmpInterrupt(qx_process_func func);
qxerror_t RunProcessDmpInterruptFuncs(void);

// ---- FIFO contents (elements requested by the library; axis mask, precision 256/512, 0 off) ----
enum {
    QX_ELEMENT_QUATERNION,
    QX_ELEMENT_GYRO,
    QX_ELEMENT_ACCEL,
    QX_ELEMENT_LINEAR_ACCEL,
    QX_ELEMENT_LINEAR_ACCEL_WORLD,
    QX_ELEMENT_GRAVITY,
    QX_ELEMENT_QUANT_ACCEL,
    QX_ELEMENT_CONTROL_DATA,
    QX_ELEMENT_PACKET_NUMBER,
    QX_ELEMENT_COUNT
};
enum { QX_ALL_AXES = 0xffff };
qxerror_t FIFOSendQuaternion(uint16_t precision);
qxerror_t FIFOSendGyro(uint16_t mask, uint16_t precision);
qxerror_t FIFOSendAccel(uint16_t mask, uint16_t precision);
qxerror_t FIFOSendLinearAccel(uint16_t mask, uint16_t precision);
qxerror_t FIFOSendLinearAccelWorld(uint16_t mask, uint16_t precision);
qxerror_t FIFOSendGravity(uint16_t mask, uint16_t precision);
qxerror_t FIFOSendQuantAccel(uint16_t mask, uint16_t precision);
qxerror_t FIFOSendControlData(uint16_t mask, uint16_t precision);
qxerror_t FIFOSendDMPPacketNumber(uint16_t precision);
qxerror_t FIFOHWInit(void);

// ---- Values of the last decoded packet ----
qxerror_t FIFOGetAccel(int32_t out[3]);            // 16.16 g, body axes
qxerror_t FIFOGetGyro(int32_t out[3]);             // 16.16 dps, bias removed
qxerror_t FIFOGetLinearAccel(int32_t out[3]);      // 16.16 g, body axes
qxerror_t FIFOGetLinearAccelWorld(int32_t out[3]); // 16.16 g, world axes
qxerror_t FIFOGetGravBody(int32_t out[3]);         // 2.30 unit vector
qxerror_t FIFOGetQuaternion(int32_t out[4]);       // 2.30, the layer's output
qxerror_t FIFOGetQuaternion6Axis(int32_t out[4]);  // 2.30, the processor's own
qxerror_t FIFOGetQuaternionFloat(float out[4]);    // the processor's own
qxerror_t FIFOGetSensorGyroData(int32_t out[3]);   // raw counts, bias in use removed
qxerror_t FIFOGetTemperature(int32_t* out);        // 16.16 degrees C
qxerror_t FIFOGetQuantAccel(int32_t out[8]);       // 5-7: the processor's tap vector, 16.16
qxerror_t FIFOGetDecodedAccel(int32_t out[24]);    // eight samples of X, Y, Z
qxerror_t FIFODecodeQuantAccel(void);

// ---- Layer data ----
enum {
    QX_ARRAY_QUATERNION = 1,      // 4, 2.30 (output)
    QX_ARRAY_GRAVITY = 2,         // 3, 2.30
    QX_ARRAY_ROTATION_MATRIX = 3, // 9, 2.30 (of the output quaternion)
    QX_ARRAY_EULER_ANGLES = 5,    // float: roll, pitch, yaw in degrees
    QX_ARRAY_GLYPH_RATES = 8,     // float: g0..g3 (body rates, dps)
    QX_ARRAY_GYRO_BIAS = 13,      // 3, 16.16 dps (float: dps)
};
qxerror_t QXGetArray(int id, int32_t* out);
qxerror_t QXSetArray(int id, const int32_t* values);
qxerror_t QXGetFloatArray(int id, float* out);
qxerror_t QXSetFloatArray(int id, const float* values);
qxerror_t QXGetControlData(int32_t out[12]);
qxerror_t QXSetAccelCalibration(float range, const int8_t orientation[9]);
qxerror_t QXApplyAccelEndian(void);
qxerror_t QXXInit(void);
qxerror_t QXSetMotionInterrupt(uint8_t on);
qxerror_t QXSetFifoInterrupt(uint8_t on);
uint8_t QXGetGyroPresent(void);
uint8_t CompassGetPresent(void);
qxerror_t CompassSetBias(const int32_t bias[3]);
uint8_t DmpFeatureSupported(uint16_t feature);
qxerror_t overRideQuaternion(const int32_t q[4]);

enum { QX_MOTION_STATE_MOVING = 1, QX_MOTION_STATE_NO_MOTION = 2 };

// The layer's data record: fields are named by the role the library gives them.
struct qxxData {
    int32_t accel_sens; // accelerometer sensitivity (65536 for 2 g)
    int32_t accel_sens_trailer;
    int32_t gesture_suspend;
    int32_t last_gesture;
    uint32_t interrupt_mask; // program-interrupt sources
    int32_t gyro_sens;       // raw count x gyro_sens / 2^30 = dps
    int16_t motion_state;    // set by the layer's no-motion detection
    int32_t gyro_bias[3];    // bias in use, 16.16 dps
    int32_t progressive_bias[3];
    int32_t progressive_error;
    int32_t predicted_bias[3];
    int32_t no_motion_bias[3]; // chip rates averaged by the layer over its last still window
    int32_t bias_valid;
    float temp_offset[3];
    float temp_slope[3];
    float temp_table[25][5][4];
    int32_t temp_table_index[25];
    int32_t temp_table_full[25];
    int32_t gyro_orient[9];    // 2.30
    int32_t compass_orient[9]; // 2.30
    int32_t compass_sens;
    int32_t compass_raw[3];
    int32_t compass_1616[3]; // calibrated, body axes
    int32_t compass_bias[3];
    int32_t compass_bias_candidate[3];
    int32_t compass_scale[3];
    int32_t compass_scale_candidate[3];
    int32_t compass_state;
    int32_t disturbance_input;
    int32_t calibrated;
    int32_t quality[3];
    int32_t local_field[3];
    int32_t local_field_changed;
    int32_t saved_peaks[18];
    double saved_M[36];
    double saved_b[6];
    int32_t cal_reset_request;
    int32_t field_too_strong;
    int32_t body_gravity[3];
    int32_t compass_correction[4];
    int32_t reference_quat[4];
    int32_t fusion_quat[4]; // the nine-axis fusion's own output (reference x processor)
    int32_t output_quat[4]; // the quaternion the layer hands out (processor's or overridden)
    int32_t correction_flag;
    int32_t fusion_mode;
    double gyro_compass_P[9];
    double gyro_compass_b[3];
    int32_t no_motion_thresh;
    int32_t no_motion_time;
};
extern struct qxxData qxxData;

struct qxParams {
    uint32_t cal_features; // calibration feature word
};
extern struct qxParams qxParams;

// The supervisor table: the layer runs these for every packet (after decoding it).
struct qx_supervisor_cb_t {
    qxerror_t (*fusion)(double compass_gain);
    qxerror_t (*temp_comp)(uint32_t step_ms);
    qxerror_t (*mag_cal)(double* compass_gain, uint32_t step_ms);
    qxerror_t (*mag_cal_reset)(void);
    qxerror_t (*reset)(void);
};
extern struct qx_supervisor_cb_t qx_supervisor_cb;

// ---- Arithmetic ----
void QXQMult(const int32_t* q1, const int32_t* q2, int32_t* out);
void QXQInvert(const int32_t* q, int32_t* out);
void QXQMultf(const float* q1, const float* q2, float* out);
void QXQInvertf(const float* q, float* out);
void QXQAddf(const float* q1, const float* q2, float* out);
void QXQNormalizef(float* q);
void QXNorm4(int32_t* q);
int32_t q29_mult(int32_t a, int32_t b);
int32_t q30_mult(int32_t a, int32_t b);
void quaternionToRotationMatrix(const int32_t* q, int32_t* matrix);
float QXAngDiff(float a, float b);
float QXWrap(float angle);
double matDetd(const double* m, int n);
double matDetIncd(const double* m, int n, int skip_row, int skip_col);
int32_t getGyroMagSqrd(void);
int32_t getAccMagSqrd(void);
// One step of a fixed-point IIR filter: out history[0] becomes the new output.
struct qx_filter_long {
    int length;
    const int32_t* b; // Q(a0)
    const int32_t* a; // a[0] the scale (power of two)
    int32_t* x;       // inputs, newest first
    int32_t* y;       // outputs, newest first
};
void FilterLong(struct qx_filter_long* filter, int32_t x);
void Long32ToBig8(int32_t value, uint8_t out[4]);

#ifdef __cplusplus
}
#endif

#endif
