// SPDX-License-Identifier: Apache-2.0
// The processor floor: the extensions that the lowest kernel set executes.
// The library binds that set without a test, as its level choice requires,
// so on an older processor it loads and then dies with SIGILL at the first
// kernel that reaches such an instruction. The tool and the bindings check
// the floor first and refuse with a message instead.
//
// The set is built with -msse4.2 but holds no SSE4.2 instruction (no
// pcmpgtq, string compare, crc32 or popcnt; a test disassembles it), so the
// real floor is SSE4.1: Intel Penryn (2008) and AMD Bulldozer (2011) onward.
// Header-only, so that a binding can use it without the tool's objects.
#ifndef NORVANE_SIMD_FLOOR_H_
#define NORVANE_SIMD_FLOOR_H_

#include <cpuid.h>
#include <stdint.h>

#include <string>

namespace norvane {

struct FloorFeature {
  const char* name;
  int leaf1_ecx_bit;  // CPUID.1:ECX
};

// SSE2 is part of x86-64 itself.
inline constexpr FloorFeature kFloorFeatures[] = {
    {"SSE3", 0},
    {"SSSE3", 9},
    {"SSE4.1", 19},
};

// The floor features that CPUID.1:ECX lacks, as "SSSE3, SSE4.1"; empty when
// the processor has them all.
inline std::string missing_floor_features(uint32_t leaf1_ecx) {
  std::string missing;
  for (const FloorFeature& feature : kFloorFeatures) {
    if ((leaf1_ecx >> feature.leaf1_ecx_bit) & 1u) continue;
    if (!missing.empty()) missing += ", ";
    missing += feature.name;
  }
  return missing;
}

inline std::string floor_feature_list() {
  std::string list;
  for (const FloorFeature& feature : kFloorFeatures) {
    if (!list.empty()) list += ", ";
    list += feature.name;
  }
  return list;
}

// One sentence for a person: what is missing and what is needed.
inline std::string below_floor_message(const std::string& missing) {
  return "this processor lacks " + missing + ": norvane's kernels need x86-64 with " +
         floor_feature_list() +
         " (Intel Penryn, AMD Bulldozer or later; on a virtual machine, "
         "choose a processor model that passes them through)";
}

inline uint32_t read_leaf1_ecx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  return ecx;
}

// The message for this processor, or empty when it meets the floor.
inline std::string processor_below_floor() {
  const std::string missing = missing_floor_features(read_leaf1_ecx());
  return missing.empty() ? std::string() : below_floor_message(missing);
}

}  // namespace norvane

#endif  // NORVANE_SIMD_FLOOR_H_
