// The MARG gradient-descent filter: gyro integration corrected along the gradient of the
// error between the measured and predicted gravity and magnetic field directions.
#include "madgwick.h"

#include <cmath>

void Madgwick::update(const qxgen::Vec3& g, const qxgen::Vec3& a0, const qxgen::Vec3& m0, double dt)
{
    double q0 = q_.w, q1 = q_.x, q2 = q_.y, q3 = q_.z;
    double gx = g.x, gy = g.y, gz = g.z;
    double qDot1 = 0.5 * (-q1 * gx - q2 * gy - q3 * gz);
    double qDot2 = 0.5 * (q0 * gx + q2 * gz - q3 * gy);
    double qDot3 = 0.5 * (q0 * gy - q1 * gz + q3 * gx);
    double qDot4 = 0.5 * (q0 * gz + q1 * gy - q2 * gx);
    double an = std::sqrt(a0.x * a0.x + a0.y * a0.y + a0.z * a0.z);
    double mn = std::sqrt(m0.x * m0.x + m0.y * m0.y + m0.z * m0.z);
    if (an > 0 && mn > 0) {
        double ax = a0.x / an, ay = a0.y / an, az = a0.z / an;
        double mx = m0.x / mn, my = m0.y / mn, mz = m0.z / mn;
        // Earth's field in the world frame from the current estimate.
        double hx = mx * (q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3) + 2 * my * (q1 * q2 - q0 * q3)
            + 2 * mz * (q1 * q3 + q0 * q2);
        double hy = 2 * mx * (q1 * q2 + q0 * q3) + my * (q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3)
            + 2 * mz * (q2 * q3 - q0 * q1);
        double bx = std::sqrt(hx * hx + hy * hy);
        double bz = 2 * mx * (q1 * q3 - q0 * q2) + 2 * my * (q2 * q3 + q0 * q1)
            + mz * (q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
        // The field is taken as (0, by, bz) in this world (north along Y): rotate the usual
        // north-along-X form by swapping in by for bx.
        double by = bx;
        // Objective: f = R^T * (0,0,1) - a and R^T * (0,by,bz) - m.
        double f[6] = {2 * (q1 * q3 - q0 * q2) - ax, 2 * (q0 * q1 + q2 * q3) - ay,
            2 * (0.5 - q1 * q1 - q2 * q2) - az,
            2 * by * (q1 * q2 + q0 * q3) + 2 * bz * (q1 * q3 - q0 * q2) - mx,
            2 * by * (0.5 - q1 * q1 - q3 * q3) + 2 * bz * (q0 * q1 + q2 * q3) - my,
            2 * by * (q2 * q3 - q0 * q1) + 2 * bz * (0.5 - q1 * q1 - q2 * q2) - mz};
        double J[6][4] = {{-2 * q2, 2 * q3, -2 * q0, 2 * q1}, {2 * q1, 2 * q0, 2 * q3, 2 * q2},
            {0, -4 * q1, -4 * q2, 0},
            {2 * by * q3 - 2 * bz * q2, 2 * by * q2 + 2 * bz * q3, 2 * by * q1 - 2 * bz * q0,
                2 * by * q0 + 2 * bz * q1},
            {2 * bz * q1, -4 * by * q1 + 2 * bz * q0, 2 * bz * q3, -4 * by * q3 + 2 * bz * q2},
            {-2 * by * q1, -2 * by * q0 - 4 * bz * q1, 2 * by * q3 - 4 * bz * q2, 2 * by * q2}};
        double s[4] = {0, 0, 0, 0};
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 4; ++k)
                s[k] += J[i][k] * f[i];
        double sn = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]);
        if (sn > 0) {
            qDot1 -= beta_ * s[0] / sn;
            qDot2 -= beta_ * s[1] / sn;
            qDot3 -= beta_ * s[2] / sn;
            qDot4 -= beta_ * s[3] / sn;
        }
    }
    q_ = qxgen::normalized({q0 + qDot1 * dt, q1 + qDot2 * dt, q2 + qDot3 * dt, q3 + qDot4 * dt});
}
