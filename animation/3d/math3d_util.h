// The 3D extension's precision rule: square roots, sines, cosines and inverse cosines are
// evaluated in double precision on the single-precision argument and rounded back to single
// precision before they are used.
#pragma once

#include <cmath>

namespace vz3d {

inline float dsqrt(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }
inline float dsin(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
inline float dcos(float v) { return static_cast<float>(std::cos(static_cast<double>(v))); }
inline float dacos(float v) { return static_cast<float>(std::acos(static_cast<double>(v))); }

} // namespace vz3d
