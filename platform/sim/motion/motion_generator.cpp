// The motion generator: true motion in, FIFO packets of the simulated motion processor out.
#include "motion_generator.h"

#include "qxlite.h"
#include "qxsim.h"

#include <algorithm>
#include <cmath>

namespace qxgen {

Quat multiply(const Quat& a, const Quat& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat conjugate(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quat normalized(const Quat& q)
{
    double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Vec3 rotate(const Quat& q, const Vec3& v)
{
    Quat p = multiply(multiply(q, Quat{0, v.x, v.y, v.z}), conjugate(q));
    return {p.x, p.y, p.z};
}

Vec3 rotate_back(const Quat& q, const Vec3& v) { return rotate(conjugate(q), v); }

Quat from_axis_angle(const Vec3& axis, double a)
{
    double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (n == 0)
        return Quat{};
    double s = std::sin(a / 2) / n;
    return {std::cos(a / 2), axis.x * s, axis.y * s, axis.z * s};
}

double angle_between(const Quat& a, const Quat& b)
{
    Quat d = multiply(conjugate(a), b);
    double w = std::min(1.0, std::fabs(d.w));
    return 2 * std::acos(w) * 180.0 / M_PI;
}

double yaw_degrees(const Quat& q)
{
    return std::atan2(2 * (q.x * q.y + q.w * q.z), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z)
        * 180.0 / M_PI;
}

namespace {

constexpr double kDt = 0.005; // 200 Hz

void put_be32(uint8_t* p, int32_t v) { Long32ToBig8(v, p); }

int32_t fix16(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }
int32_t fix30(double v)
{
    return static_cast<int32_t>(
        std::clamp(std::lround(v * 1073741824.0), -2147483647L, 2147483647L));
}

Quat integrate(const Quat& q, const Vec3& w, double dt)
{
    Vec3 axis = w;
    double rate = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    return normalized(multiply(q, from_axis_angle(axis, rate * dt)));
}

} // namespace

MotionGenerator::MotionGenerator(const SensorModel& model, const Quat& start)
    : model_(model), truth_(normalized(start)), dmp_(normalized(start)), rng_(model.seed)
{ }

double MotionGenerator::temperature() const
{
    return model_.temperature + model_.temperature_rate * t_;
}

void MotionGenerator::sample(const Script& script)
{
    Motion m = script(t_);
    // True orientation: four sub-steps per sample keep the integration exact enough.
    for (int i = 0; i < 4; ++i)
        truth_ = integrate(truth_, m.rate, kDt / 4);
    t_ += kDt;
    double temp = temperature();
    const double dps = 180.0 / M_PI;
    const double rates[3] = {m.rate.x, m.rate.y, m.rate.z};
    const double bias[3] = {model_.gyro_bias.x, model_.gyro_bias.y, model_.gyro_bias.z};
    const double slope[3]
        = {model_.gyro_temp_slope.x, model_.gyro_temp_slope.y, model_.gyro_temp_slope.z};
    double g[3];
    for (int i = 0; i < 3; ++i)
        g[i]
            = rates[i] * dps + bias[i] + slope[i] * (temp - 25) + model_.gyro_noise * normal_(rng_);
    gyro_ = {g[0], g[1], g[2]};
    Vec3 f = rotate_back(truth_, Vec3{m.accel.x, m.accel.y, m.accel.z + 1.0});
    accel_ = {f.x + model_.accel_noise * normal_(rng_), f.y + model_.accel_noise * normal_(rng_),
        f.z + model_.accel_noise * normal_(rng_)};
    Vec3 field{model_.field.x + m.disturbance.x, model_.field.y + m.disturbance.y,
        model_.field.z + m.disturbance.z};
    Vec3 b = rotate_back(truth_, field);
    compass_
        = {b.x * model_.soft_scale.x + model_.hard_iron.x + model_.compass_noise * normal_(rng_),
            b.y * model_.soft_scale.y + model_.hard_iron.y + model_.compass_noise * normal_(rng_),
            b.z * model_.soft_scale.z + model_.hard_iron.z + model_.compass_noise * normal_(rng_)};
    for (int i = 0; i < 7; ++i)
        std::copy(decoded_[i + 1], decoded_[i + 1] + 3, decoded_[i]);
    const double a[3] = {accel_.x, accel_.y, accel_.z};
    for (int i = 0; i < 3; ++i)
        decoded_[7][i]
            = static_cast<int16_t>(std::clamp(std::lround(a[i] * 8192.0), -32768L, 32767L));

    // The processor's own fusion: gyro less the bias the layer holds, tilt pulled to gravity.
    Vec3 w{(g[0] - qxxData.gyro_bias[0] / 65536.0) / dps,
        (g[1] - qxxData.gyro_bias[1] / 65536.0) / dps,
        (g[2] - qxxData.gyro_bias[2] / 65536.0) / dps};
    dmp_ = integrate(dmp_, w, kDt);
    double an = std::sqrt(accel_.x * accel_.x + accel_.y * accel_.y + accel_.z * accel_.z);
    if (an > 0.8 && an < 1.2) {
        Vec3 up = rotate(dmp_, Vec3{accel_.x / an, accel_.y / an, accel_.z / an});
        // Rotate the estimate so that the measured "up" moves towards world Z.
        Vec3 axis{up.y, -up.x, 0};
        double s = std::sqrt(axis.x * axis.x + axis.y * axis.y);
        if (s > 1e-9) {
            double angle = std::asin(std::min(1.0, s)) * 0.02;
            dmp_ = normalized(multiply(from_axis_angle(axis, angle), dmp_));
        }
    }
}

std::vector<uint8_t> MotionGenerator::next_packet(const Script& script)
{
    int samples = QXGetFIFORate() + 1;
    for (int i = 0; i < samples; ++i)
        sample(script);
    std::vector<uint8_t> p(QXSIM_PACKET_SIZE, 0);
    p[0] = 0xB2;
    p[1] = 0x6A;
    put_be32(&p[QXSIM_OFF_QUAT], fix30(dmp_.w));
    put_be32(&p[QXSIM_OFF_QUAT + 4], fix30(dmp_.x));
    put_be32(&p[QXSIM_OFF_QUAT + 8], fix30(dmp_.y));
    put_be32(&p[QXSIM_OFF_QUAT + 12], fix30(dmp_.z));
    const double g[3] = {gyro_.x, gyro_.y, gyro_.z};
    const double a[3] = {accel_.x, accel_.y, accel_.z};
    const double c[3] = {compass_.x, compass_.y, compass_.z};
    for (int i = 0; i < 3; ++i) {
        put_be32(&p[QXSIM_OFF_GYRO + 4 * i], fix16(g[i]));
        put_be32(&p[QXSIM_OFF_ACCEL + 4 * i], fix16(a[i]));
        put_be32(&p[QXSIM_OFF_COMPASS + 4 * i], fix16(c[i]));
    }
    put_be32(&p[QXSIM_OFF_TEMP], fix16(temperature()));
    for (int s = 0; s < 8; ++s)
        for (int i = 0; i < 3; ++i) {
            uint16_t v = static_cast<uint16_t>(decoded_[s][i]);
            p[QXSIM_OFF_DECODED + 6 * s + 2 * i] = static_cast<uint8_t>(v >> 8);
            p[QXSIM_OFF_DECODED + 6 * s + 2 * i + 1] = static_cast<uint8_t>(v);
        }
    ++number_;
    p[QXSIM_OFF_NUMBER] = static_cast<uint8_t>(number_ >> 8);
    p[QXSIM_OFF_NUMBER + 1] = static_cast<uint8_t>(number_);
    last_ = p;
    return p;
}

void MotionGenerator::run(const Script& script, double seconds, const std::function<void()>& after)
{
    double end = t_ + seconds - 1e-9;
    while (t_ < end) {
        std::vector<uint8_t> p = next_packet(script);
        qxsim_fifo_push(p.data(), p.size());
        if (after)
            after();
    }
}

Script at_rest()
{
    return [](double) { return Motion{}; };
}

Script spin(const Vec3& rate)
{
    return [rate](double) {
        Motion m;
        m.rate = rate;
        return m;
    };
}

} // namespace qxgen
