// SPDX-License-Identifier: Apache-2.0
#include "kernel_cases.h"

#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

Result Result::Float(float value) { return {Type::kFloat, FloatBits(value)}; }

// The null test guards typeid(*args), which reads the object's dynamic type and would throw
// std::bad_typeid through a null pointer.
void WrongArgs(const Call& call, const char* wanted) {
  const Args* args = call.args.get();
  std::fprintf(stderr, "a row reading %s arguments got a call with %s arguments (%s)\n", wanted,
               args != nullptr ? typeid(*args).name() : "no", call.label.c_str());
  std::abort();
}

// Stops at the first difference, in an order that matters: the index is tested before the array is
// touched, and the type before the length, because count() measures whichever vector the type
// selects.
std::string CheckArray(const std::vector<Array>& arrays, size_t index, const char* name,
                       Array::Type type, bool written, size_t count) {
  const std::string what = "argument " + std::to_string(index) + " (" + name + ")";
  if (index >= arrays.size()) return what + " is missing";
  const Array& a = arrays[index];
  if (a.type != type)
    return what + (type == Array::Type::kFloat ? " is not floats" : " is not bytes");
  if (a.written != written) return what + (written ? " is not written" : " is written");
  if (a.count() != count) {
    return what + " holds " + std::to_string(a.count()) + " elements, the arguments call for " +
           std::to_string(count);
  }
  return "";
}

std::string CheckArrayCount(const std::vector<Array>& arrays, size_t count) {
  if (arrays.size() == count) return "";
  return std::to_string(arrays.size()) + " arrays, the arguments call for " + std::to_string(count);
}

// The messages are all built before this runs, so each check must survive arguments that an
// earlier check has already rejected; CheckArray does so by testing its index first.
std::string FirstOf(std::initializer_list<std::string> messages) {
  for (const std::string& m : messages) {
    if (!m.empty()) return m;
  }
  return "";
}

const std::vector<KernelCase>& AllKernelCases() {
  // Built on the first call and kept from then on, so references to rows stay valid between
  // sweeps.
  static const std::vector<KernelCase> rows = [] {
    std::vector<KernelCase> all;
    for (auto family : {FloatSimilarityCases, ElementwiseCases, PqTablesCases, PqSumsCases,
                        NvqEncodeCases, NvqScoringCases}) {
      for (const KernelCase& row : family()) all.push_back(row);
    }
    // Sorting compares slots alone: rows that share a slot end up side by side, in no particular
    // order.
    std::sort(all.begin(), all.end(),
              [](const KernelCase& a, const KernelCase& b) { return a.slot < b.slot; });
    return all;
  }();
  return rows;
}

std::vector<size_t> SweepLengthsFor(const KernelSet& set) { return SweepLengths(set.arith.lanes); }

std::vector<size_t> ShortLengthsFor(const KernelSet& set) {
  std::vector<size_t> lengths;
  // Two blocks of four registers plus one element: 4 lanes give lengths 0 to 33, 16 lanes give 0
  // to 129.
  for (size_t n = 0; n <= 2 * (4 * set.arith.lanes) + 1; ++n) lengths.push_back(n);
  return lengths;
}

}  // namespace norvane_test
