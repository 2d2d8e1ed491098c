// SPDX-License-Identifier: Apache-2.0
// The floor decode from CPUID.1:ECX as the emulated processor models report
// it: the models that virtual machines default to sit below the floor.
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "norvane_simd_floor.h"

namespace {

struct FloorCase {
  const char* model;
  uint32_t leaf1_ecx;
  const char* missing;
};

const FloorCase kFloorCases[] = {
    {"nothing", 0x00000000u, "SSE3, SSSE3, SSE4.1"},
    {"qemu64", 0x80002001u, "SSSE3, SSE4.1"},
    {"core2duo", 0x80002209u, "SSE4.1"},
    {"Penryn", 0x80082201u, ""},  // SSE4.1 without SSE4.2: enough
    {"Nehalem", 0x80982201u, ""},
    {"SSE4.2 and POPCNT only", 0x00900000u, "SSE3, SSSE3, SSE4.1"},
};

TEST(ProcessorFloor, NamesExactlyTheMissingFeatures) {
  for (const FloorCase& c : kFloorCases) {
    EXPECT_EQ(norvane::missing_floor_features(c.leaf1_ecx), c.missing) << c.model;
  }
}

TEST(ProcessorFloor, MessageNamesWhatIsMissingAndWhatIsNeeded) {
  const std::string message = norvane::below_floor_message("SSSE3, SSE4.1");
  EXPECT_NE(message.find("lacks SSSE3, SSE4.1"), std::string::npos) << message;
  EXPECT_NE(message.find("SSE3, SSSE3, SSE4.1"), std::string::npos) << message;
}

// The machine that runs the suite runs the kernels, so it meets the floor.
TEST(ProcessorFloor, ThisProcessorMeetsIt) { EXPECT_EQ(norvane::processor_below_floor(), ""); }

}  // namespace
