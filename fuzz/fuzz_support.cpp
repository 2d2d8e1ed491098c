// SPDX-License-Identifier: Apache-2.0
#include "fuzz_support.h"

#include <cxxabi.h>
#include <sanitizer/asan_interface.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <typeinfo>

#include "support/case_runner.h"
#include "support/float_bits.h"
#include "support/kernel_sets.h"

namespace norvane_fuzz {

namespace {

using norvane_test::AllKernelSets;
using norvane_test::KernelSet;
using norvane_test::Placement;

const char* PlacementName(Placement placement) {
  switch (placement) {
    case Placement::kFramed: return "framed";
    case Placement::kGuardAfter: return "flush before a guard page";
    case Placement::kGuardBefore: return "flush after a guard page";
  }
  return "?";
}

// The call under way, for a fault's report: the stack names the kernel and
// its set, not the shape of the call.
struct Running {
  const KernelCase* row = nullptr;
  const char* set = "";
  Placement placement = Placement::kFramed;
  const Call* call = nullptr;
};
// CheckOnEverySet fills this just before each kernel run and nulls row straight after. The
// pointers are borrowed from that run, so they are good only while row is set.
Running running;

void DescribeRunning(const char*) {
  // AddressSanitizer calls this while reporting an error; the report text it passes is ignored. A
  // null row means no kernel is under way, and then call may be null or stale too, so nothing is
  // printed.
  if (running.row == nullptr) return;
  std::fprintf(stderr, "\n==== norvane: the fault came in %s on %s, %s, %s\n", running.row->name,
               running.set, PlacementName(running.placement), running.call->label.c_str());
}

[[noreturn]] void Report(const KernelCase& row, const char* set, const Call& call,
                         const std::string& what) {
  std::fprintf(stderr, "\n==== norvane divergence: %s on %s, %s\n     %s\n", row.name, set,
               call.label.c_str(), what.c_str());
  std::abort();
}

bool SameShape(const Call& a, const Call& b) {
  if (a.arrays.size() != b.arrays.size()) return false;
  for (size_t i = 0; i < a.arrays.size(); ++i) {
    // Lengths are not compared: the maker's call has one size, the decoder's may have another. The
    // element type and the written flag of each array must agree, in order.
    if (a.arrays[i].type != b.arrays[i].type || a.arrays[i].written != b.arrays[i].written) {
      return false;
    }
  }
  return true;
}

std::string TypeName(const norvane_test::Args& args) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(args).name(), nullptr, nullptr, &status);
  // On failure the demangler returns null with a non-zero status, so the raw name is used. The
  // buffer comes from malloc and is freed once text holds a copy; freeing null does nothing.
  std::string text = status == 0 ? name : typeid(args).name();
  std::free(name);
  return text;
}

// Empty when the decoded call is one the row can take, else why not.
std::string Disagreement(const Call& made, const Call& decoded) {
  const norvane_test::Args &made_args = *made.args, &decoded_args = *decoded.args;
  if (typeid(made_args) != typeid(decoded_args)) {
    return "it fills " + TypeName(*decoded.args) + ", the row reads " + TypeName(*made.args);
  }
  if (!SameShape(made, decoded)) return "its arrays differ from those of the row's maker";
  const std::string mismatch = decoded.args->Mismatch(decoded.arrays);
  if (!mismatch.empty()) return "its arguments do not describe its arrays: " + mismatch;
  return "";
}

[[noreturn]] void ReportDecoder(const FuzzRow& row, const Call& call, const std::string& why) {
  std::fprintf(stderr,
               "\n==== norvane: the fuzz decoder of %s disagrees with its row: %s\n"
               "     (%s)\n",
               row.name, why.c_str(), call.label.c_str());
  std::abort();
}

// Generated inputs of many lengths, so that every decoder's branches and
// both ends of its ranges come up before the fuzzer starts.
void CheckDecoderAtLoad(const FuzzRow& row, const Call& made) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  // The step grows with the size: 0, 1, 2 up to 8, then 10, 12, 14, 16, 19, ending below 3000.
  // Short inputs, where a decoder runs dry at different points, are covered densely, and the fixed
  // seed repeats the same bytes at each load.
  for (size_t size = 0; size < 3000; size += 1 + size / 8) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
    FuzzInput in(bytes.data(), bytes.size());
    const Call call = row.decode(in);
    const std::string why = Disagreement(made, call);
    if (!why.empty()) ReportDecoder(row, call, why);
  }
}

// The arrays a call of the row has, from the row's own maker.
Call MadeBy(const KernelCase& row) {
  const KernelSet& set = AllKernelSets().front();
  std::mt19937 rng(1);
  return row.make(rng, row.guard_sizes(set).front(), norvane_test::DataKind::kUnit, set);
}

// Probed once, at load (the families are globals): the probe's string
// compares would otherwise feed the fuzzer's comparison tracing.
const std::vector<const KernelSet*>& RunnableSets() {
  static const std::vector<const KernelSet*> sets = [] {
    std::vector<const KernelSet*> runnable;
    for (const KernelSet& set : AllKernelSets()) {
      if (set.cpu_can_run()) runnable.push_back(&set);
    }
    return runnable;
  }();
  return sets;
}

}  // namespace

FuzzInput::FuzzInput(const uint8_t* data, size_t size) : in_(data, size) {
  // The seed is drawn before any decoder reads, so the filler depends on the input alone and a
  // replay sees the same values. An empty input gives 0, which becomes 1.
  fill_state_ = in_.ConsumeIntegral<uint32_t>() | 1;  // xorshift never leaves 0
  const norvane_test::DataKind kinds[] = {norvane_test::DataKind::kUnit,
                                          norvane_test::DataKind::kWide,
                                          norvane_test::DataKind::kSpecials};
  fill_kind_ = in_.PickValueInArray(kinds);
}

float FuzzInput::Float() { return norvane_test::FloatFromBits(in_.ConsumeIntegral<uint32_t>()); }

std::vector<std::vector<float>> FuzzInput::FloatColumns(std::initializer_list<size_t> lengths) {
  std::vector<std::vector<float>> columns;
  size_t longest = 0;
  for (size_t n : lengths) {
    columns.push_back(Filler(n));  // overwritten below while the input lasts
    longest = std::max(longest, n);
  }
  // With lengths {3, 1} and 16 bytes left the order is a0, b0, a1, a2. The input can run dry
  // between two columns of one round, hence the second check inside, and a tail of fewer than four
  // bytes is not read here.
  for (size_t i = 0; i < longest && in_.remaining_bytes() >= sizeof(float); ++i) {
    for (std::vector<float>& column : columns) {
      if (i >= column.size() || in_.remaining_bytes() < sizeof(float)) continue;
      in_.ConsumeData(&column[i], sizeof(float));
    }
  }
  return columns;
}

std::vector<uint8_t> FuzzInput::Bytes(size_t n, unsigned limit) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) {
    const unsigned raw = in_.remaining_bytes() != 0 ? in_.ConsumeIntegral<uint8_t>() : NextFill();
    // limit must not be 0. With limit 32 a raw byte of 200 becomes 8, and with 256 each byte value
    // stays as it is.
    b = static_cast<uint8_t>(raw % limit);
  }
  return bytes;
}

std::vector<float> FuzzInput::Filler(size_t n) {
  std::vector<float> v(n);
  for (float& x : v) x = FillValue();
  return v;
}

uint32_t FuzzInput::NextFill() {
  uint32_t x = fill_state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return fill_state_ = x;
}

// The data kinds of the tests: uniform in [-1, 1); any sign and any finite
// exponent (subnormals to near FLT_MAX); or unit values with one in sixteen
// a signed zero, an infinity or a NaN.
float FuzzInput::FillValue() {
  const uint32_t r = NextFill();
  // The top 24 bits convert to float exactly: r = 0 gives -1, r = 0x80000000 gives 0, and the
  // largest r stays just below 1.
  const float unit = static_cast<float>(r >> 8) * 0x1p-23f - 1.0f;
  uint32_t bits = norvane_test::FloatBits(unit);
  switch (fill_kind_) {
    case norvane_test::DataKind::kUnit: return unit;
    case norvane_test::DataKind::kWide:
      // Sign and mantissa of the unit value stay, and a second draw sets the exponent field to
      // 0..254. Field 255 would mean infinity or NaN, so it is out of reach.
      bits = (bits & 0x807fffffu) | ((NextFill() % 255u) << 23);
      break;
    case norvane_test::DataKind::kSpecials: {
      const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u};
      // The low eight bits of r play no part in unit, so the one-in-sixteen test does not depend
      // on its value. r = 0x20 passes and picks entry 2, +infinity.
      if ((r & 15u) == 0) bits = specials[(r >> 4) % 5u];
      break;
    }
  }
  return norvane_test::FloatFromBits(bits);
}

Family::Family(std::initializer_list<FuzzRow> rows) {
  for (const FuzzRow& fuzz_row : rows) {
    const KernelCase* found = nullptr;
    for (const KernelCase& row : norvane_test::AllKernelCases()) {
      if (strcmp(row.name, fuzz_row.name) == 0) found = &row;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "the case table has no row %s\n", fuzz_row.name);
      std::abort();
    }
    rows_.push_back({found, fuzz_row, MadeBy(*found)});
    CheckDecoderAtLoad(fuzz_row, rows_.back().made);
  }
  RunnableSets();
  __asan_set_error_report_callback(DescribeRunning);
}

void Family::Check(const uint8_t* data, size_t size) const {
  FuzzInput in(data, size);
  // The row is picked from the same input before the decoder reads it. rows_ must not be empty, as
  // Pick subtracts one from the count.
  const Row& row = rows_[in.Pick(rows_.size())];
  const Call call = row.fuzz.decode(in);
  const std::string why = Disagreement(row.made, call);
  // The generated inputs that passed at load prove nothing for this one, so the decoded call is
  // tested again before a kernel sees it.
  if (!why.empty()) ReportDecoder(row.fuzz, call, why);
  CheckOnEverySet(*row.table, call);
}

void CheckOnEverySet(const KernelCase& row, const Call& call) {
  for (const KernelSet* set_pointer : RunnableSets()) {
    const KernelSet& set = *set_pointer;
    // The model runs once per set, as its result depends on the set's arithmetic and not on the
    // placement.
    const norvane_test::Outcome expected = norvane_test::RunOnModel(row, set.arith, call);
    for (Placement placement :
         {Placement::kFramed, Placement::kGuardAfter, Placement::kGuardBefore}) {
      running = {&row, set.name, placement, &call};
      const norvane_test::Outcome actual = RunOnTable(row, *set.table, call, placement);
      // Cleared before the comparison, so that a fault there is not blamed on the kernel.
      running.row = nullptr;
      const testing::AssertionResult same = norvane_test::SameOutcome(expected, actual);
      if (!same) {
        Report(row, set.name, call, std::string(PlacementName(placement)) + ": " + same.message());
      }
    }
  }
}

}  // namespace norvane_fuzz
