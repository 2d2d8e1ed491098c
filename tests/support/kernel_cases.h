// SPDX-License-Identifier: Apache-2.0
// One row per kernel: how to make its arguments, how to call it on a kernel
// set, how to compute the same call with the scalar model. The model sweep,
// the guard-page sweep and the export check all walk this one table, and a
// test checks that its rows cover every dispatch slot exactly once.
#ifndef NORVANE_TESTS_KERNEL_CASES_H_
#define NORVANE_TESTS_KERNEL_CASES_H_

#include <stdint.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "kernel_sets.h"
#include "model/common.h"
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

// The scalar arguments of one call, by name: one struct per call shape, in
// its family's cases header. The row's maker and the fuzz decoder fill it,
// and the row's one Invoke reads it for the kernel and for the model alike.
class Args {
 public:
  virtual ~Args() = default;
  // Empty when the arrays of the call are what these arguments describe
  // (their number, types, lengths and contents the fields depend on), else
  // what differs: a maker or decoder that filled a field wrong shows here.
  virtual std::string Mismatch(const std::vector<Array>& arrays) const = 0;
  // "name value" for every field, for a failure message.
  virtual std::string Describe() const = 0;
  // Whether every float field is finite.
  virtual bool ScalarsFinite() const = 0;
};

// Describe and ScalarsFinite from the struct's own list of its fields:
// `template <class F> void Fields(F&& f) const { f("length", length); ... }`.
template <class Self>
class ArgsOf : public Args {
 public:
  std::string Describe() const override {
    std::string text;
    self().Fields([&](const char* name, auto value) {
      if (!text.empty()) text += ", ";
      text += name;
      text += ' ';
      text += FieldText(value);
    });
    return text;
  }
  bool ScalarsFinite() const override {
    bool finite = true;
    self().Fields([&](const char*, auto value) {
      if constexpr (std::is_floating_point_v<decltype(value)>) finite &= std::isfinite(value);
    });
    return finite;
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  template <class T>
  static std::string FieldText(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      return value ? "yes" : "no";
    } else if constexpr (std::is_floating_point_v<T>) {
      char text[32];
      snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
      return text;
    } else {
      return std::to_string(value);
    }
  }
};

// Everything one call needs besides the table: its arrays in argument order
// and its scalar arguments.
struct Call {
  std::vector<Array> arrays;
  std::shared_ptr<const Args> args;
  std::string label;  // what a failure message shows of the call
};

// A call of these arrays and arguments; its label names every field, then
// the note (how the data was chosen), if any.
template <class A>
Call CallOf(std::vector<Array> arrays, const A& args, const std::string& note = "") {
  Call c;
  c.arrays = std::move(arrays);
  c.args = std::make_shared<A>(args);
  c.label = args.Describe() + (note.empty() ? "" : ", " + note);
  return c;
}

// The call's arguments as the struct a row reads; a call made for another
// shape aborts, naming both.
[[noreturn]] void WrongArgs(const Call& call, const char* wanted);
template <class A>
const A& Get(const Call& call) {
  const A* args = dynamic_cast<const A*>(call.args.get());
  if (args == nullptr) WrongArgs(call, typeid(A).name());
  return *args;
}

// Pieces of Mismatch bodies: the number of arrays; one array's type, whether
// it is written and its length, by name.
std::string CheckArrayCount(const std::vector<Array>& arrays, size_t count);
std::string CheckArray(const std::vector<Array>& arrays, size_t index, const char* name,
                       Array::Type type, bool written, size_t count);
// The first non-empty message, for Mismatch bodies.
std::string FirstOf(std::initializer_list<std::string> messages);

// Where the runner placed each array of a call for this run, by position.
using Placed = std::vector<void*>;

template <class T>
inline T* At(const Placed& placed, size_t index) {
  return static_cast<T*>(placed[index]);
}

// The model's copy of an empty array has no storage; the kernels still form
// base - offset from it, so it gets an address of its own.
template <class T>
T* Storage(const Placed& placed, size_t index) {
  static T anchor[1];
  T* data = At<T>(placed, index);
  return data != nullptr ? data : anchor;
}

// An int offset argument: none, small ones, and ones far past the array's
// start (the kernel gets the array minus the offset).
inline int RandomOffset(std::mt19937& rng) {
  const int offsets[] = {0, 1, 3, 17, 1000, 1 << 20};
  return offsets[std::uniform_int_distribution<size_t>(0, std::size(offsets) - 1)(rng)];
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

// A model with the Arith of a set bound as its first argument, so that it
// takes the export's argument list.
template <class F>
auto WithArith(const model::Arith& arith, F model_function) {
  return
      [&arith, model_function](auto... arguments) { return model_function(arith, arguments...); };
}

// Every row, of every family, in slot order.
const std::vector<KernelCase>& AllKernelCases();

// The family tables that AllKernelCases() joins.
std::vector<KernelCase> FloatSimilarityCases();
std::vector<KernelCase> ElementwiseCases();
std::vector<KernelCase> PqTablesCases();
std::vector<KernelCase> PqSumsCases();
std::vector<KernelCase> NvqEncodeCases();
std::vector<KernelCase> NvqScoringCases();

// Default sweeps: every length up to 4*(4N)+5 and a few long ones; every
// length up to 2*(4N)+1 at the page edges.
std::vector<size_t> SweepLengthsFor(const KernelSet& set);
std::vector<size_t> ShortLengthsFor(const KernelSet& set);

}  // namespace norvane_test

#endif  // NORVANE_TESTS_KERNEL_CASES_H_
