// SPDX-License-Identifier: Apache-2.0
#include "case_runner.h"

#include <string.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "float_bits.h"
#include "guarded_buffer.h"

namespace norvane_test {

namespace {

// Runs one call through a dispatch table or on the scalar model, and decides whether two such runs
// agree. A table run copies every array into memory of its own, passes the kernel those pointers
// and reads the written arrays back afterwards; a model run works on plain vector copies, so
// neither changes the call. Both give an Outcome whose written list is indexed by argument number,
// and SameOutcome relies on that to compare the two entry by entry.
constexpr size_t kFrameBytes = 64;    // guard bytes on each side
constexpr uint8_t kFrameByte = 0xa5;  // 0x7fa5a5a5-like floats: NaN bits nothing computes

// One array's bytes at their place for a run, with what surrounds them.
class PlacedArray {
 public:
  // Keeps a reference to the array, which therefore has to outlive this object.
  PlacedArray(const Array& array, Placement placement) : array_(array) {
    const size_t bytes = array.count() * array.element_size();
    if (placement == Placement::kFramed) {
      // Three floats take 12 bytes, so the buffer is 140 bytes long and the array occupies bytes
      // 64 to 75.
      framed_.assign(bytes + 2 * kFrameBytes, kFrameByte);
      // An empty array may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (bytes != 0) memcpy(framed_.data() + kFrameBytes, array.data(), bytes);
      data_ = framed_.data() + kFrameBytes;
    } else {
      guarded_ = std::make_unique<GuardedBuffer>(bytes);
      data_ = guarded_->Place(static_cast<const uint8_t*>(array.data()), bytes,
                              placement == Placement::kGuardAfter);
      // This has to follow Place, since a read-only buffer can no longer be filled.
      if (!array.written) guarded_->MakeReadOnly();  // a write to an input faults
    }
  }

  void* data() { return data_; }

  // Starts from a copy of the original array, so type, size and flags carry over, then replaces
  // the elements with the bytes now in the placed memory.
  Array Contents() const {
    Array out = array_;
    const size_t bytes = out.count() * out.element_size();
    if (bytes == 0) return out;
    void* dst = out.type == Array::Type::kFloat ? static_cast<void*>(out.floats.data())
                                                : static_cast<void*>(out.bytes.data());
    memcpy(dst, data_, bytes);
    return out;
  }

  // Empty when the guard bytes around a framed array are intact.
  std::string FrameDamage() const {
    // Only kFramed fills framed_, so the guarded placements report no damage here.
    if (framed_.empty()) return "";
    const size_t bytes = array_.count() * array_.element_size();
    for (size_t i = 0; i < framed_.size(); ++i) {
      // With 12 bytes of data, i jumps from 64 to 76, the first guard byte behind the array. The
      // trailing guard bytes keep that index in range, and an empty array simply makes no jump.
      if (i == kFrameBytes) i += bytes;  // the array itself
      if (framed_[i] == kFrameByte) continue;
      std::ostringstream why;
      // Counted from the start of the array: -1 is the byte just before it, and 12 the first one
      // after a 12-byte array.
      why << "byte " << static_cast<long>(i) - static_cast<long>(kFrameBytes)
          << " outside the array (of " << bytes << " bytes) was written";
      return why.str();
    }
    return "";
  }

 private:
  const Array& array_;
  std::vector<uint8_t> framed_;
  std::unique_ptr<GuardedBuffer> guarded_;
  void* data_ = nullptr;
};

testing::AssertionResult SameResult(const Result& e, const Result& a) {
  if (e.type != a.type) return testing::AssertionFailure() << "result types differ";
  switch (e.type) {
    case Result::Type::kNone: return testing::AssertionSuccess();
    case Result::Type::kFloat: return BitsEqual(ResultFloat(e), ResultFloat(a)) << " (result)";
    case Result::Type::kPacked:
      for (int half = 0; half < 2; ++half) {
        // SameFloat decides; BitsEqual runs only for a half that differs, to supply the message.
        if (!SameFloat(ResultFloat(e, half), ResultFloat(a, half))) {
          return BitsEqual(ResultFloat(e, half), ResultFloat(a, half))
                 << (half == 0 ? " (low half)" : " (high half)");
        }
      }
      return testing::AssertionSuccess();
  }
  return testing::AssertionFailure();
}

// The type and count are taken from e alone, so a must have the same shape, as it does when both
// outcomes come from the same call.
testing::AssertionResult SameArray(const Array& e, const Array& a, size_t index) {
  for (size_t i = 0; i < e.count(); ++i) {
    const bool same = e.type == Array::Type::kFloat ? SameFloat(e.floats[i], a.floats[i])
                                                    : e.bytes[i] == a.bytes[i];
    if (same) continue;
    auto failure = testing::AssertionFailure();
    failure << "argument " << index << ", element " << i << ": ";
    if (e.type == Array::Type::kFloat)
      return failure << BitsEqual(e.floats[i], a.floats[i]).message();
    // Widened to int because a uint8_t would be streamed as a character.
    return failure << "expected " << int{e.bytes[i]} << ", got " << int{a.bytes[i]};
  }
  return testing::AssertionSuccess();
}

}  // namespace

Outcome RunOnTable(const KernelCase& row, const norvane::DispatchTable& table, const Call& call,
                   Placement placement) {
  // Owns the memory that placed points into, so it must live until the contents and frames have
  // been read below.
  std::vector<std::unique_ptr<PlacedArray>> arrays;
  Placed placed;
  for (const Array& a : call.arrays) {
    arrays.push_back(std::make_unique<PlacedArray>(a, placement));
    placed.push_back(arrays.back()->data());
  }
  Outcome out;
  out.result = row.run(table, call, placed);
  for (size_t i = 0; i < call.arrays.size(); ++i) {
    // Inputs get an empty Array as a placeholder, which keeps indexes equal to argument numbers.
    out.written.push_back(call.arrays[i].written ? arrays[i]->Contents() : Array());
    const std::string damage = arrays[i]->FrameDamage();
    // Inputs are checked too, but only the first damaged argument is kept.
    if (!damage.empty() && out.frame_damage.empty()) {
      out.frame_damage = "argument " + std::to_string(i) + ": " + damage;
    }
  }
  return out;
}

Outcome RunOnModel(const KernelCase& row, const model::Arith& arith, const Call& call) {
  // The model writes into these copies. The vectors must not be resized once placed holds their
  // pointers.
  std::vector<Array> copies = call.arrays;
  Placed placed;
  for (Array& a : copies) {
    placed.push_back(a.type == Array::Type::kFloat ? static_cast<void*>(a.floats.data())
                                                   : static_cast<void*>(a.bytes.data()));
  }
  Outcome out;
  out.result = row.model(arith, call, placed);
  for (size_t i = 0; i < copies.size(); ++i) {
    out.written.push_back(call.arrays[i].written ? copies[i] : Array());
  }
  return out;
}

testing::AssertionResult SameOutcome(const Outcome& expected, const Outcome& actual) {
  // Only the actual side is checked, as a model run never sets frame_damage. It comes first so
  // that a stray write is reported even if the values differ as well.
  if (!actual.frame_damage.empty()) return testing::AssertionFailure() << actual.frame_damage;
  const testing::AssertionResult result = SameResult(expected.result, actual.result);
  if (!result) return result;
  for (size_t i = 0; i < expected.written.size(); ++i) {
    const testing::AssertionResult same = SameArray(expected.written[i], actual.written[i], i);
    if (!same) return same;
  }
  return testing::AssertionSuccess();
}

float ResultFloat(const Result& r, int half) {
  // Half 0 is the low 32 bits and half 1 the high 32: bits 0x400000003f800000 give 1.0 and 2.0.
  return FloatFromBits(static_cast<uint32_t>(r.bits >> (32 * half)));
}

bool AllFinite(const Call& call) {
  for (const Array& a : call.arrays) {
    // Byte arrays pass, as only floats are looked at.
    for (float x : a.floats) {
      if (!std::isfinite(x)) return false;
    }
  }
  return call.args->ScalarsFinite();
}

}  // namespace norvane_test
