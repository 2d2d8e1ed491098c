// SPDX-License-Identifier: Apache-2.0
// Processor probe and ISA level choice. Reading the registers is kept apart
// from interpreting them, so the decode and the choice are pure functions
// that tests can feed with the register values of any processor.
#ifndef NORVANE_SIMD_CPU_H_
#define NORVANE_SIMD_CPU_H_

#include <stddef.h>
#include <stdint.h>

#include <array>

namespace norvane {

// Entries of the feature array. 18..99 are never set; the three aggregates
// sit at 100..102 so that the single features can grow without moving them.
enum CpuFeature : int {
  kAVX2 = 0,
  kAVX512F = 1,
  kAVX512BW = 2,
  kAVX512CD = 3,
  kAVX512DQ = 4,
  kAVX512VL = 5,
  kAVX512_VNNI = 6,
  kAVX512_VBMI = 7,
  kAVX512_VBMI2 = 8,
  kAVX512_IFMA = 9,
  kAVX512_BITALG = 10,
  kAVX512_VPOPCNTDQ = 11,
  kGFNI = 12,
  kVAES = 13,
  kVPCLMULQDQ = 14,
  kAVX512_FP16 = 15,
  kAVX512_BF16 = 16,
  kAVX_VNNI = 17,
  kFeatureAvx3 = 100,
  kFeatureAvx3Dl = 101,
  kFeatureAvx3Spr = 102,
};
constexpr int kCpuFeatureCount = 103;

// Extensions that the AVX2 and AVX3 kernel sets are built for besides the
// ones their level tests name: fused multiply-add, BMI1 and BMI2 (the AVX3
// tail masks use BZHI). Real processors with AVX2 have them all, but virtual
// machines hide single features, and a set bound without one dies with
// SIGILL on its first call.
enum KernelFeature : int { kFMA = 0, kBMI1 = 1, kBMI2 = 2 };
constexpr int kKernelFeatureCount = 3;

// The probe's result: the feature array that the level tests read, and
// beside it the further needs of the wider kernel sets (kept out of the
// array's free entries, which stay false).
struct CpuFeatures {
  std::array<bool, kCpuFeatureCount> entries;
  std::array<bool, kKernelFeatureCount> kernel_features;
  bool operator[](int entry) const { return entries[entry]; }
};

// Raw register values, read in the probe's order.
struct CpuidSnapshot {
  uint32_t leaf1_ecx;  // CPUID.1:ECX (bit 27: OSXSAVE)
  uint64_t xcr0;       // XGETBV(0); 0 when OSXSAVE is clear
  uint32_t leaf7_eax;  // CPUID.(7,0):EAX, the highest valid sub-leaf
  uint32_t leaf7_ebx;
  uint32_t leaf7_ecx;
  uint32_t leaf7_edx;
  uint32_t leaf7_1_eax;  // CPUID.(7,1):EAX; 0 when leaf7_eax is 0
};

enum CpuRegister : int { kLeaf1Ecx, kLeaf7Ebx, kLeaf7Ecx, kLeaf7Edx, kLeaf7_1Eax };
enum OsState : int { kOsAvxState, kOsAvx512State };

// One row per single feature: where its bit is and which OS state gates it.
struct FeatureBit {
  int entry;  // a CpuFeature, or a KernelFeature in kKernelFeatureBits
  const char* name;
  CpuRegister reg;
  int bit;
  OsState state;
};
extern const FeatureBit kFeatureBits[18];
extern const FeatureBit kKernelFeatureBits[kKernelFeatureCount];

// Name of a feature entry (single or aggregate), or nullptr if unused.
const char* cpu_feature_name(int entry);

// Executes cpuid and xgetbv.
CpuidSnapshot read_cpuid();
// Pure: the features that a snapshot describes.
void decode_cpu_features(const CpuidSnapshot& regs, CpuFeatures& features);
// read_cpuid() followed by decode_cpu_features().
void populate_cpu_features(CpuFeatures& features);

// ISA levels 0..4 and their names; levels 2..4 all bind the AVX3 kernels.
enum IsaLevel : int {
  kLevelSse42 = 0,
  kLevelAvx2 = 1,
  kLevelAvx3 = 2,
  kLevelAvx3Dl = 3,
  kLevelAvx3Spr = 4,
};
constexpr int kIsaLevelCount = 5;
// The library's one copy of each level name, indexed by level.
extern const char* const kIsaLevelNames[kIsaLevelCount];

// Matches a NORVANE_MAX_ISA value exactly against the level names. Returns
// the start level (4 when nothing matches) and stores the accepted cap, the
// library's own name string or nullptr, in *accepted_cap.
int parse_isa_cap(const char* value, const char** accepted_cap);
// The highest level at or below start_level whose feature test holds; every
// level above 0 also needs all of the kernel features.
int choose_isa_level(const CpuFeatures& features, int start_level);
// Name for a level number; unknown numbers read as "sse42".
const char* isa_level_name(int level);
// The level a name spells exactly (as isa_level_name gives it); -1 for any
// other string and for nullptr.
int isa_level_from_name(const char* name);

// The kernel sets, one per instruction set that the kernel source is
// compiled for. The dispatcher maps each to its table.
enum KernelSet : int { kKernelSetSse42 = 0, kKernelSetAvx2 = 1, kKernelSetAvx3 = 2 };
constexpr int kKernelSetCount = 3;
// The set a level binds: levels 2..4 share AVX3; unknown levels read as SSE42.
KernelSet kernel_set_for_level(int level);
// "SSE42", "AVX2" or "AVX3".
const char* kernel_set_name(KernelSet set);

}  // namespace norvane

#endif  // NORVANE_SIMD_CPU_H_
