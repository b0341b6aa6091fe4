// The motion generator: from a true motion (body rotation rate, world acceleration, magnetic
// disturbance) it keeps the true orientation and makes what the simulated motion processor
// would put in its FIFO: gyro with bias, temperature drift and noise, accelerometer with noise,
// compass with hard-iron offset, soft-iron scale and noise, temperature, the last eight
// accelerometer samples and the processor's own six-axis quaternion (gyro integration with a
// slow tilt correction, using the gyro bias the layer currently holds).
#ifndef QX_MOTION_GENERATOR_H
#define QX_MOTION_GENERATOR_H

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace qxgen {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

Quat multiply(const Quat& a, const Quat& b);
Quat conjugate(const Quat& q);
Quat normalized(const Quat& q);
Vec3 rotate(const Quat& q, const Vec3& v);      // body to world
Vec3 rotate_back(const Quat& q, const Vec3& v); // world to body
Quat from_axis_angle(const Vec3& axis, double radians);
// Angle in degrees between two orientations.
double angle_between(const Quat& a, const Quat& b);
// Yaw (rotation about world Z) of an orientation in degrees.
double yaw_degrees(const Quat& q);

// What the device does at one instant.
struct Motion {
    Vec3 rate;        // body rotation rate, rad/s
    Vec3 accel;       // world linear acceleration, g
    Vec3 disturbance; // world magnetic disturbance, uT
};
using Script = std::function<Motion(double t)>;

struct SensorModel {
    Vec3 gyro_bias;         // dps at 25 C
    Vec3 gyro_temp_slope;   // dps per degree C
    double gyro_noise = 0;  // dps, standard deviation
    double accel_noise = 0; // g
    Vec3 field{0, 22, -40}; // local field, world axes, uT (north along Y)
    Vec3 hard_iron;         // uT, chip axes
    Vec3 soft_scale{1, 1, 1};
    double compass_noise = 0;    // uT
    double temperature = 25;     // C at the start
    double temperature_rate = 0; // C per second
    uint32_t seed = 1;
};

class MotionGenerator {
public:
    explicit MotionGenerator(const SensorModel& model, const Quat& start = Quat{});

    // The next FIFO packet (QXSIM_PACKET_SIZE bytes) for the layer's current FIFO rate.
    std::vector<uint8_t> next_packet(const Script& script);
    // Makes packets for the given time and hands each to the simulated FIFO, calling after()
    // once it is there (the daemon's FIFO path: QXUpdateData or the gesture feeder).
    void run(const Script& script, double seconds, const std::function<void()>& after);

    const Quat& truth() const { return truth_; }
    const Quat& processor_quaternion() const { return dmp_; }
    // The processor starts from its own idea of the orientation (it knows no heading).
    void set_processor_quaternion(const Quat& q) { dmp_ = normalized(q); }
    double time() const { return t_; }
    double temperature() const;
    const std::vector<uint8_t>& last_packet() const { return last_; }
    SensorModel& model() { return model_; }

private:
    void sample(const Script& script);

    SensorModel model_;
    Quat truth_;
    Quat dmp_;
    double t_ = 0;
    uint16_t number_ = 0;
    std::mt19937 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    Vec3 gyro_, accel_, compass_;
    int16_t decoded_[8][3] = {};
    std::vector<uint8_t> last_;
};

// Common scripts.
Script at_rest();
Script spin(const Vec3& rate_rad_s);

} // namespace qxgen

#endif
