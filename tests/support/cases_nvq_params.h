// SPDX-License-Identifier: Apache-2.0
// The four NVQ parameters every encoding, loss and scoring call takes, and
// how the case rows choose them.
#ifndef NORVANE_TESTS_CASES_NVQ_PARAMS_H_
#define NORVANE_TESTS_CASES_NVQ_PARAMS_H_

#include <random>
#include <string>
#include <vector>

namespace norvane_test {

struct NvqParams {
  float growth_rate = 0;
  float midpoint = 0;
  float min_value = 0;
  float max_value = 0;

  template <class F>
  void Fields(F&& f) const {
    f("growth_rate", growth_rate);
    f("midpoint", midpoint);
    f("min_value", min_value);
    f("max_value", max_value);
  }
};

// A parameter set for the data: mostly fitted to it (its range, the centre
// at its mean, a growth rate of either sign), else one of the worked
// examples or a degenerate set. Returns the set's name.
std::string PickParams(std::mt19937& rng, const std::vector<float>& data, NvqParams& params);

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASES_NVQ_PARAMS_H_
