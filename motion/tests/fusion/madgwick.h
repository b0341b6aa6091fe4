// A reference orientation filter for the fusion tests: the gradient-descent MARG filter
// (Madgwick), written from its published equations, fed with the same packets.
#ifndef MOTION_TESTS_MADGWICK_H
#define MOTION_TESTS_MADGWICK_H

#include "motion_generator.h"

class Madgwick {
public:
    Madgwick(double beta, const qxgen::Quat& start) : beta_(beta), q_(start) { }
    // gyro rad/s, accel and magnetometer in any consistent units, dt in seconds.
    void update(
        const qxgen::Vec3& gyro, const qxgen::Vec3& accel, const qxgen::Vec3& mag, double dt);
    const qxgen::Quat& q() const { return q_; }

private:
    double beta_;
    qxgen::Quat q_;
};

#endif
