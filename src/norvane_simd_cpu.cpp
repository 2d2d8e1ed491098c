// SPDX-License-Identifier: Apache-2.0
// Processor probe and ISA level choice; runs before any kernel set is
// chosen, so it is built for the x86-64 baseline.
#include "norvane_simd_cpu.h"

#include <cpuid.h>
#include <string.h>

#if defined(__AVX__)
#error "the processor probe runs before the kernel choice: build it without AVX"
#endif

namespace norvane {

namespace {

// Set once the operating system has enabled XSAVE; without it the xgetbv instruction faults, so
// the probe and the decoder both test this bit before they trust xcr0.
constexpr uint32_t kOsxsaveBit = 1u << 27;
// Both bits of a mask must be set, so the tests compare with the whole mask: 0x6 is bits 1 and 2,
// 0xE0 is bits 5 to 7.
constexpr uint64_t kXcr0AvxState = 0x6;      // SSE and AVX register state
constexpr uint64_t kXcr0Avx512State = 0xE0;  // opmask, ZMM0-15 upper, ZMM16-31

}  // namespace

// Each row gives the entry to fill, its name, the CPUID register and bit that report it, and the
// register state the system must save before it counts. Decoding writes by entry, so the order of
// the rows does not matter.
const FeatureBit kFeatureBits[18] = {
    {kAVX2, "AVX2", kLeaf7Ebx, 5, kOsAvxState},
    {kAVX512F, "AVX512F", kLeaf7Ebx, 16, kOsAvx512State},
    {kAVX512BW, "AVX512BW", kLeaf7Ebx, 30, kOsAvx512State},
    {kAVX512CD, "AVX512CD", kLeaf7Ebx, 28, kOsAvx512State},
    {kAVX512DQ, "AVX512DQ", kLeaf7Ebx, 17, kOsAvx512State},
    {kAVX512VL, "AVX512VL", kLeaf7Ebx, 31, kOsAvx512State},
    {kAVX512_VNNI, "AVX512_VNNI", kLeaf7Ecx, 11, kOsAvx512State},
    {kAVX512_VBMI, "AVX512_VBMI", kLeaf7Ecx, 1, kOsAvx512State},
    {kAVX512_VBMI2, "AVX512_VBMI2", kLeaf7Ecx, 6, kOsAvx512State},
    {kAVX512_IFMA, "AVX512_IFMA", kLeaf7Ebx, 21, kOsAvx512State},
    {kAVX512_BITALG, "AVX512_BITALG", kLeaf7Ecx, 12, kOsAvx512State},
    {kAVX512_VPOPCNTDQ, "AVX512_VPOPCNTDQ", kLeaf7Ecx, 14, kOsAvx512State},
    {kGFNI, "GFNI", kLeaf7Ecx, 8, kOsAvx512State},
    {kVAES, "VAES", kLeaf7Ecx, 9, kOsAvx512State},
    {kVPCLMULQDQ, "VPCLMULQDQ", kLeaf7Ecx, 10, kOsAvx512State},
    {kAVX512_FP16, "AVX512_FP16", kLeaf7Edx, 23, kOsAvx512State},
    {kAVX512_BF16, "AVX512_BF16", kLeaf7_1Eax, 5, kOsAvx512State},
    {kAVX_VNNI, "AVX-VNNI", kLeaf7_1Eax, 4, kOsAvxState},
};

// BMI1 and BMI2 need no register state of their own; they are gated on the
// AVX state because only the AVX2 and AVX3 sets use them.
const FeatureBit kKernelFeatureBits[kKernelFeatureCount] = {
    {kFMA, "FMA", kLeaf1Ecx, 12, kOsAvxState},
    {kBMI1, "BMI1", kLeaf7Ebx, 3, kOsAvxState},
    {kBMI2, "BMI2", kLeaf7Ebx, 8, kOsAvxState},
};

// The three combined levels have no CPUID bit and so no row in the table; the switch names them.
// Any other entry yields null.
const char* cpu_feature_name(int entry) {
  for (const FeatureBit& f : kFeatureBits) {
    if (f.entry == entry) return f.name;
  }
  switch (entry) {
    case kFeatureAvx3: return "avx3";
    case kFeatureAvx3Dl: return "avx3_dl";
    case kFeatureAvx3Spr: return "avx3_spr";
    default: return nullptr;
  }
}

CpuidSnapshot read_cpuid() {
  CpuidSnapshot regs = {};
  unsigned eax, ebx, ecx, edx;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  regs.leaf1_ecx = ecx;
  if (ecx & kOsxsaveBit) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    regs.xcr0 = (uint64_t{hi} << 32) | lo;
  }
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  regs.leaf7_eax = eax;
  regs.leaf7_ebx = ebx;
  regs.leaf7_ecx = ecx;
  regs.leaf7_edx = edx;
  // Leaf 7 reports its highest subleaf in eax; subleaf 1 is read only where it exists, and
  // otherwise its field stays zero.
  if (regs.leaf7_eax != 0) {
    __cpuid_count(7, 1, eax, ebx, ecx, edx);
    regs.leaf7_1_eax = eax;
  }
  return regs;
}

namespace {

uint32_t register_value(const CpuidSnapshot& regs, CpuRegister reg) {
  switch (reg) {
    case kLeaf1Ecx: return regs.leaf1_ecx;
    case kLeaf7Ebx: return regs.leaf7_ebx;
    case kLeaf7Ecx: return regs.leaf7_ecx;
    case kLeaf7Edx: return regs.leaf7_edx;
    // Tested here as well as in read_cpuid, so that a snapshot filled in some other way follows
    // the same rule.
    case kLeaf7_1Eax: return regs.leaf7_eax != 0 ? regs.leaf7_1_eax : 0;
  }
  return 0;
}

// Both ends are included, and an empty range (first > last) counts as true.
template <size_t kCount>
bool all_of(const std::array<bool, kCount>& f, int first, int last) {
  for (int i = first; i <= last; ++i) {
    if (!f[i]) return false;
  }
  return true;
}

struct OsStates {
  bool avx;
  bool avx512;
};

// The AVX-512 state also requires the AVX state: xcr0 = 0xE7 gives both, 0x07 gives AVX only, 0xE0
// neither.
OsStates os_states(const CpuidSnapshot& regs) {
  const bool osxsave = (regs.leaf1_ecx & kOsxsaveBit) != 0;
  const uint64_t xcr0 = osxsave ? regs.xcr0 : 0;
  const bool avx = (xcr0 & kXcr0AvxState) == kXcr0AvxState;
  return {avx, avx && (xcr0 & kXcr0Avx512State) == kXcr0Avx512State};
}

template <size_t kCount, size_t kRows>
void decode_bits(const CpuidSnapshot& regs, OsStates os, const FeatureBit (&rows)[kRows],
                 std::array<bool, kCount>& out) {
  for (const FeatureBit& f : rows) {
    const bool state = f.state == kOsAvxState ? os.avx : os.avx512;
    // A processor bit alone is not enough: a feature whose registers the system does not save
    // reads as absent.
    out[f.entry] = state && ((register_value(regs, f.reg) >> f.bit) & 1);
  }
}

}  // namespace

// Works on the snapshot alone and runs no CPUID itself. Both arrays are cleared first, so a reused
// object keeps nothing from an earlier call.
void decode_cpu_features(const CpuidSnapshot& regs, CpuFeatures& features) {
  std::array<bool, kCpuFeatureCount>& e = features.entries;
  e.fill(false);
  features.kernel_features.fill(false);
  const OsStates os = os_states(regs);
  decode_bits(regs, os, kFeatureBits, e);
  decode_bits(regs, os, kKernelFeatureBits, features.kernel_features);

  // These ranges follow enumerator order, so an entry inserted between the two ends becomes a
  // requirement of the level. Each level includes the one before it, so the three lines must stay
  // in this order, after the bits are decoded.
  e[kFeatureAvx3] = all_of(e, kAVX512F, kAVX512VL);
  e[kFeatureAvx3Dl] = e[kFeatureAvx3] && all_of(e, kAVX512_VNNI, kVPCLMULQDQ);
  e[kFeatureAvx3Spr] = e[kFeatureAvx3Dl] && e[kAVX512_FP16];
}

void populate_cpu_features(CpuFeatures& features) { decode_cpu_features(read_cpuid(), features); }

const char* const kIsaLevelNames[kIsaLevelCount] = {"sse42", "avx2", "avx3", "avx3_dl", "avx3_spr"};

// The match is exact and case-sensitive; null or an unknown name gives -1.
int isa_level_from_name(const char* name) {
  for (int level = kLevelSse42; name != nullptr && level < kIsaLevelCount; ++level) {
    if (strcmp(name, kIsaLevelNames[level]) == 0) return level;
  }
  return -1;
}

// "avx2" returns 1 and sets the cap; "AVX2" or null returns the top level with a null cap. The cap
// points into the static name table, not at the caller's string, so it outlives a change of the
// environment.
int parse_isa_cap(const char* value, const char** accepted_cap) {
  *accepted_cap = nullptr;
  const int level = isa_level_from_name(value);
  if (level < 0) return kLevelAvx3Spr;
  *accepted_cap = kIsaLevelNames[level];
  return level;
}

// Walks down from start_level to the first level the processor supports: from 4, with avx3 present
// but avx3_dl absent, it fails at 4 and 3 and returns 2.
int choose_isa_level(const CpuFeatures& features, int start_level) {
  // The feature entry each level needs; level 0 needs nothing.
  static const int kLevelTest[kIsaLevelCount] = {-1, kAVX2, kFeatureAvx3, kFeatureAvx3Dl,
                                                 kFeatureAvx3Spr};
  // Every set above SSE42 is built for FMA, BMI1 and BMI2.
  const bool wide_sets_run = all_of(features.kernel_features, 0, kKernelFeatureCount - 1);
  if (!wide_sets_run) return kLevelSse42;
  // Keeps the index inside kLevelTest. A start at or below zero skips the loop, which also never
  // reaches the -1 entry.
  if (start_level >= kIsaLevelCount) start_level = kIsaLevelCount - 1;
  for (int level = start_level; level > kLevelSse42; --level) {
    if (features[kLevelTest[level]]) return level;
  }
  return kLevelSse42;
}

const char* isa_level_name(int level) {
  if (level < 0 || level >= kIsaLevelCount) return kIsaLevelNames[kLevelSse42];
  return kIsaLevelNames[level];
}

// The three avx3 levels share one kernel set, so the choice among them changes the reported level
// but not the kernels.
KernelSet kernel_set_for_level(int level) {
  switch (level) {
    case kLevelAvx2: return kKernelSetAvx2;
    case kLevelAvx3:
    case kLevelAvx3Dl:
    case kLevelAvx3Spr: return kKernelSetAvx3;
    default: return kKernelSetSse42;
  }
}

// The names are indexed by the enumerator's value and must stay in that order; set is not
// range-checked.
const char* kernel_set_name(KernelSet set) {
  static const char* const kNames[kKernelSetCount] = {"SSE42", "AVX2", "AVX3"};
  return kNames[set];
}

}  // namespace norvane
