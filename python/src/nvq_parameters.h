// SPDX-License-Identifier: Apache-2.0
// The NVQ parameter check shared by the kernel bindings and the NVQ index:
// pure C++, so a batch can check each row without the GIL.
#ifndef NORVANE_PYTHON_NVQ_PARAMETERS_H_
#define NORVANE_PYTHON_NVQ_PARAMETERS_H_

#include <cmath>
#include <cstddef>
#include <string>

namespace norvane_py {

constexpr size_t kParameterCount = 4;

// The kernels' fast 2^t is exact on its chord only for logistic arguments in
// [-126, 128), and above about 24 the logistic rounds to 1.0 in float32, so
// codes there cannot be decoded. The ends of the range must keep their
// arguments inside [kMinArgument, kMaxArgument], one unit inside those
// limits for the rounding of the kernels' float32 constants; every value
// between the ends then stays inside as well.
constexpr float kMinArgument = -125.0f;
constexpr float kMaxArgument = 23.0f;
// Below this steepness the 255 code steps shrink towards a few float32 ulps
// of the logistic and the codes stop being monotonic in the value.
constexpr double kMinGrowthRate = 1.0 / 64.0;

struct Parameters {
  float growth_rate, midpoint, min_value, max_value;
};

inline Parameters parameters_of_row(const float* row) { return {row[0], row[1], row[2], row[3]}; }

// Why a range [min_value, max_value] is refused, or nullptr: both ends finite,
// min_value below max_value, and a finite float32 difference.
inline const char* range_error(float min_value, float max_value) {
  if (!std::isfinite(min_value) || !std::isfinite(max_value)) {
    return "min_value and max_value must be finite";
  }
  if (!(min_value < max_value)) return "min_value must be below max_value";
  if (!std::isfinite(max_value - min_value)) {
    return "max_value - min_value overflows float32";
  }
  return nullptr;
}

// Why a parameter set is refused, or nullptr. Pure C++, so the batch loops
// can check each row without the GIL.
inline const char* parameter_error(const Parameters& p) {
  if (!std::isfinite(p.growth_rate) || !std::isfinite(p.midpoint)) {
    return "growth_rate and midpoint must be finite";
  }
  if (std::fabs(p.growth_rate) < kMinGrowthRate) {
    return "|growth_rate| must be at least 1/64";
  }
  if (const char* error = range_error(p.min_value, p.max_value)) return error;
  // The logistic argument t(x) = x * scaled_growth_rate + logistic_bias from
  // the kernels' own float32 constants, fused (AVX2, AVX3) and not (SSE4.2).
  const float range = p.max_value - p.min_value;
  const float scaled_growth_rate = p.growth_rate / range;
  const float logistic_bias = -scaled_growth_rate * (range * p.midpoint);
  for (const float end : {p.min_value, p.max_value}) {
    const float product = end * scaled_growth_rate;
    const float separate = product + logistic_bias;
    const float fused = std::fma(end, scaled_growth_rate, logistic_bias);
    for (const float argument : {separate, fused}) {
      if (!(argument >= kMinArgument && argument <= kMaxArgument)) {
        return "the logistic argument growth_rate * (x / (max_value - min_value) - midpoint) "
               "of min_value and max_value must lie in [-125, 23]";
      }
    }
  }
  return nullptr;
}

inline std::string describe(const Parameters& p) {
  return "(" + std::to_string(p.growth_rate) + ", " + std::to_string(p.midpoint) + ", " +
         std::to_string(p.min_value) + ", " + std::to_string(p.max_value) + ")";
}

}  // namespace norvane_py

#endif  // NORVANE_PYTHON_NVQ_PARAMETERS_H_
