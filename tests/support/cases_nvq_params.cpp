// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cmath>

#include "cases_nvq_params.h"

namespace norvane_test {

namespace {

// The finite range of the data, [-1, 1] when it has none, widened where it
// is a single point.
void FiniteRange(const std::vector<float>& data, float& lo, float& hi) {
  // The bounds start inverted, so the first finite value replaces both, and lo > hi afterwards
  // means there was none.
  lo = INFINITY;
  hi = -INFINITY;
  for (float x : data) {
    if (!std::isfinite(x)) continue;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  if (lo > hi) lo = -1.0f, hi = 1.0f;
  // Data holding only the value 3 gives [3, 4].
  if (lo == hi) hi = lo + 1.0f;
}

// params[0..3]: growth_rate, midpoint, min_value, max_value.
enum Param { kGrowth, kMidpoint, kMin, kMax };

// Writes the fitted set first, then lets the switch replace all or part of it. Picks 11 to 15
// reach the default and keep the fit, 5 times in 16.
std::string PickInto(std::mt19937& rng, const std::vector<float>& data, float* params) {
  float lo, hi;
  FiniteRange(data, lo, hi);
  double sum = 0;
  size_t count = 0;
  for (float x : data) {
    if (std::isfinite(x)) sum += x, ++count;
  }
  const float mean = count ? static_cast<float>(sum / count) : 0.5f * (lo + hi);
  std::uniform_real_distribution<float> growth(1.0f, 12.0f);
  std::uniform_int_distribution<int> coin(0, 1), which(0, 3), pick(0, 15);
  const float sign = coin(rng) ? 1.0f : -1.0f;
  params[kGrowth] = sign * growth(rng);
  // The midpoint is stored as a fraction of the range: on [-1, 3] a mean of 1 becomes 0.25, and
  // 0.25 times the width 4 gives 1 back.
  params[kMidpoint] = mean / (hi - lo);
  params[kMin] = lo;
  params[kMax] = hi;
  auto set = [&](float g, float mid, float mn, float mx) {
    params[kGrowth] = g, params[kMidpoint] = mid, params[kMin] = mn, params[kMax] = mx;
  };
  switch (pick(rng)) {
    case 0: set(4.0f, 0.0f, -1.0f, 1.0f); return "example growth 4 on [-1, 1]";
    case 1: set(-4.0f, 0.0f, -1.0f, 1.0f); return "example growth -4 on [-1, 1]";
    case 2: set(10.0f, 0.3f, -0.2f, 0.6f); return "example growth 10, midpoint 0.3";
    // A growth rate equal to the width makes the scaled growth 1, and midpoint 0 removes the bias.
    case 3: set(hi - lo, 0.0f, lo, hi); return "t(x) = x";
    case 4: params[kMax] = params[kMin] = mean; return "zero range";
    case 5: params[kGrowth] = 0.0f; return "zero growth rate";
    // Cuts a quarter off each end, so data on [0, 4] gets the range [1, 3].
    case 6:
      params[kMin] = lo + 0.25f * (hi - lo);
      params[kMax] = hi - 0.25f * (hi - lo);
      return "values outside the range";
    // On [-1, 1] with mean 0, the value 1 gives an argument of 100 in size.
    case 7: params[kGrowth] = sign * 200.0f; return "logistic arguments past the domain";
    case 8: params[which(rng)] = NAN; return "a NaN parameter";
    case 9: params[which(rng)] = sign * INFINITY; return "an infinite parameter";
    // The factor hi - lo cancels in range / growth_rate, leaving at most 2^-110 in size whatever
    // the data's spread.
    case 10:
      // range / growth_rate below 2^-103, with no midpoint to hide its last
      // bits: too small to take log2's 2^-23 into it exactly.
      set(sign * 0x1p110f * growth(rng) * (hi - lo), 0.0f, lo, hi);
      return "inverse growth rate near the subnormals";
    default: return "fitted";
  }
}

}  // namespace

// PickInto works on an array so that it can spoil a parameter chosen by index; the Param order
// maps it back to the named fields.
std::string PickParams(std::mt19937& rng, const std::vector<float>& data, NvqParams& params) {
  float p[4];
  const std::string name = PickInto(rng, data, p);
  params.growth_rate = p[kGrowth];
  params.midpoint = p[kMidpoint];
  params.min_value = p[kMin];
  params.max_value = p[kMax];
  return name;
}

}  // namespace norvane_test
