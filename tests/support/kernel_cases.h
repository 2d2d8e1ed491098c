// One row per kernel: how to make its arguments, how to call it on a kernel
// set, how to compute the same call with the scalar model. The model sweep,
// the guard-page sweep and the export check all walk this one table, and a
// test checks that its rows cover every dispatch slot exactly once.
#ifndef NORVANE_TESTS_KERNEL_CASES_H_
#define NORVANE_TESTS_KERNEL_CASES_H_

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "norvane_simd_table.h"
#include "test_data.h"

namespace norvane_test {

// One array argument of a call, held whole (offsets are scalars of the call).
struct Array {
  enum class Type { kFloat, kByte };
  Type type = Type::kFloat;
  bool written = false;        // output or in-place: compared after the call
  std::vector<float> floats;   // contents when kFloat
  std::vector<uint8_t> bytes;  // contents when kByte

  static Array Floats(std::vector<float> v, bool written = false);
  static Array Bytes(std::vector<uint8_t> v, bool written = false);
  size_t count() const { return type == Type::kFloat ? floats.size() : bytes.size(); }
  size_t element_size() const { return type == Type::kFloat ? sizeof(float) : 1; }
  const void* data() const;
};

// Everything one call needs besides the table: its arrays in argument order
// and its scalar arguments, each row using the fields its signature has.
struct Call {
  std::vector<Array> arrays;
  size_t sizes[3] = {};   // lengths, subspace sizes and counts
  int ints[4] = {};       // offsets, cluster counts, subspace indices, bits
  float params[4] = {};   // scalar operands, NVQ parameters, magnitudes
  std::string label;      // what a failure message shows of the call
};

// Where the runner placed each array of a call for this run, by position.
using Placed = std::vector<void*>;

template <class T>
inline T* At(const Placed& placed, size_t index) {
  return static_cast<T*>(placed[index]);
}

// A kernel's return value, compared with NaN payloads ignored: a float, a
// 64-bit integer that packs two floats (low half first), or nothing.
struct Result {
  enum class Type { kNone, kFloat, kPacked };
  Type type = Type::kNone;
  uint64_t bits = 0;

  static Result None() { return {}; }
  static Result Float(float value);
  static Result Packed(uint64_t value) { return {Type::kPacked, value}; }
};

// A double-precision value the float result must lie within `bound` of.
struct Reference {
  double value;
  double bound;
};

struct KernelCase {
  const char* name;
  size_t slot;
  // The sizes the model sweep and the guard-page sweep take on a set (what
  // a size means is the row's: a length, a subspace count, an index into a
  // list of shapes).
  std::vector<size_t> (*sweep_sizes)(const KernelSet& set);
  std::vector<size_t> (*guard_sizes)(const KernelSet& set);
  Call (*make)(std::mt19937& rng, size_t size, DataKind kind, const KernelSet& set);
  Result (*run)(const norvane::DispatchTable& table, const Call& call, const Placed& placed);
  Result (*model)(const model::Arith& arith, const Call& call, const Placed& placed);
  // Optional second oracle, independent of the lane structure; nullptr where
  // the row has none. Only consulted for finite data.
  Reference (*reference)(const Call& call) = nullptr;
};

// Every row, of every family, in slot order.
const std::vector<KernelCase>& AllKernelCases();

// The family tables that AllKernelCases() joins.
std::vector<KernelCase> FloatSimilarityCases();
std::vector<KernelCase> ElementwiseCases();
std::vector<KernelCase> PqCases();
std::vector<KernelCase> NvqCases();

// Default sweeps: every length up to 4*(4N)+5 and a few long ones; every
// length up to 2*(4N)+1 at the page edges.
std::vector<size_t> SweepLengthsFor(const KernelSet& set);
std::vector<size_t> ShortLengthsFor(const KernelSet& set);

}  // namespace norvane_test

#endif  // NORVANE_TESTS_KERNEL_CASES_H_
