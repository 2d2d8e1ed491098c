#include "kernel_cases.h"

#include <string.h>

#include <algorithm>

#include "test_data.h"

namespace norvane_test {

Array Array::Floats(std::vector<float> v, bool written) {
  Array a;
  a.type = Type::kFloat;
  a.written = written;
  a.floats = std::move(v);
  return a;
}

Array Array::Bytes(std::vector<uint8_t> v, bool written) {
  Array a;
  a.type = Type::kByte;
  a.written = written;
  a.bytes = std::move(v);
  return a;
}

const void* Array::data() const {
  return type == Type::kFloat ? static_cast<const void*>(floats.data())
                              : static_cast<const void*>(bytes.data());
}

Result Result::Float(float value) {
  return {Type::kFloat, FloatBits(value)};
}

const std::vector<KernelCase>& AllKernelCases() {
  static const std::vector<KernelCase> rows = [] {
    std::vector<KernelCase> all;
    for (auto family : {FloatSimilarityCases, ElementwiseCases, PqCases, NvqCases}) {
      for (const KernelCase& row : family()) all.push_back(row);
    }
    std::sort(all.begin(), all.end(),
              [](const KernelCase& a, const KernelCase& b) { return a.slot < b.slot; });
    return all;
  }();
  return rows;
}

std::vector<size_t> SweepLengthsFor(const KernelSet& set) { return SweepLengths(set.arith.lanes); }

std::vector<size_t> ShortLengthsFor(const KernelSet& set) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 2 * (4 * set.arith.lanes) + 1; ++n) lengths.push_back(n);
  return lengths;
}

}  // namespace norvane_test
