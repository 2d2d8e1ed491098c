// SPDX-License-Identifier: Apache-2.0
// What every fuzz target shares: a decoder that turns the fuzzer's bytes into
// the lengths, offsets, parameters and float bit patterns of a call, and the
// check that runs the call on every kernel set this processor can run, in
// ordinary memory and flush against inaccessible pages, against the set's
// scalar model.
#ifndef NORVANE_FUZZ_FUZZ_SUPPORT_H_
#define NORVANE_FUZZ_FUZZ_SUPPORT_H_

#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "support/kernel_cases.h"

namespace norvane_fuzz {

using norvane_test::Array;
using norvane_test::Call;
using norvane_test::CallOf;
using norvane_test::KernelCase;

// Scalars are taken from the end of the input and array contents from the
// front, so a mutation of one leaves the other where it was.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size);

  size_t Size(size_t max) { return in_.ConsumeIntegralInRange<size_t>(0, max); }
  // A length up to `longest`, half the time up to kShortLength instead, so
  // that the narrow paths and tails of every set get their share.
  size_t Length(size_t longest) { return Size(Flag() ? std::min(kShortLength, longest) : longest); }
  static constexpr size_t kShortLength = 2 * 4 * 16 + 1;  // two blocks of 4 AVX3 vectors
  int Int(int min, int max) { return in_.ConsumeIntegralInRange<int>(min, max); }
  bool Flag() { return in_.ConsumeBool(); }
  // A float of any bit pattern.
  float Float();
  // One of `count` choices, for picking a row.
  size_t Pick(size_t count) { return Size(count - 1); }

  // Arrays of the given lengths whose elements take the input's bytes as raw
  // float bit patterns, element i of every array before element i + 1 of
  // any, so that a short input reaches all of them; once the bytes run out
  // the rest comes from a generator seeded by the input.
  std::vector<std::vector<float>> FloatColumns(std::initializer_list<size_t> lengths);
  std::vector<float> Floats(size_t n) { return FloatColumns({n})[0]; }
  // Bytes below `limit` (at most 256), the same way.
  std::vector<uint8_t> Bytes(size_t n, unsigned limit = 256);
  // Generated contents, never taken from the input: for what the kernel must
  // not look at (the part of an array before its offset, the old contents of
  // an output), and the rest of an array once the input runs out.
  std::vector<float> Filler(size_t n);

 private:
  // Cheap on purpose: long tables are filled on every input.
  uint32_t NextFill();
  float FillValue();

  FuzzedDataProvider in_;
  uint32_t fill_state_;
  norvane_test::DataKind fill_kind_;
};

// A family's rows of the case table, each with the decoder of its calls.
struct FuzzRow {
  const char* name;
  Call (*decode)(FuzzInput& in);
};

// Meant as a global of the target, so that its setup runs at load, outside
// the fuzzer's view.
class Family {
 public:
  // Aborts on a name the case table does not have, and on a decoder that
  // disagrees with its row on any of a few hundred generated inputs.
  explicit Family(std::initializer_list<FuzzRow> rows);
  // Picks a row, decodes a call of it and checks it on every set. Aborts,
  // naming the cause, if the decoder disagrees with the row: arguments of
  // another struct than the row's maker fills, arrays of another shape, or
  // arrays that are not what the decoded arguments describe.
  void Check(const uint8_t* data, size_t size) const;

 private:
  struct Row {
    const KernelCase* table;
    FuzzRow fuzz;
    Call made;  // a call from the row's maker: the arrays it must have
  };
  std::vector<Row> rows_;
};

// Runs the call on every kernel set the processor can run, framed and flush
// against a guard page at either end, and aborts with a report at the first
// outcome that differs from the model of that set (NaN payloads aside), at a
// write outside a written array, or (as a fault) at any access outside the
// arrays and any write to an input.
void CheckOnEverySet(const KernelCase& row, const Call& call);

}  // namespace norvane_fuzz

#endif  // NORVANE_FUZZ_FUZZ_SUPPORT_H_
