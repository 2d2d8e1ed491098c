// SPDX-License-Identifier: Apache-2.0
#include "kernel_sets.h"

namespace norvane_test {

namespace {

// libgcc's cpu model, which also checks that the operating system saves the
// wider registers. __builtin_cpu_supports takes only a literal, hence the
// table of names.
struct NamedFeature {
  const char* name;
  bool present;
};

bool CpuSupports(const char* name) {
#define NORVANE_FEATURE(f) \
  { f, __builtin_cpu_supports(f) != 0 }
  static const NamedFeature kFeatures[] = {
      NORVANE_FEATURE("sse3"),     NORVANE_FEATURE("ssse3"),    NORVANE_FEATURE("sse4.1"),
      NORVANE_FEATURE("avx2"),     NORVANE_FEATURE("fma"),      NORVANE_FEATURE("bmi"),
      NORVANE_FEATURE("bmi2"),     NORVANE_FEATURE("avx512f"),  NORVANE_FEATURE("avx512bw"),
      NORVANE_FEATURE("avx512dq"), NORVANE_FEATURE("avx512vl"),
  };
#undef NORVANE_FEATURE
  for (const NamedFeature& f : kFeatures) {
    // The std::string makes this a comparison of characters; two const char* would compare
    // addresses.
    if (std::string(f.name) == name) return f.present;
  }
  // A name absent from the table counts as unsupported, so a set that lists one is skipped and
  // MissingFeatures names it. Any feature added to a set's list needs an entry above as well.
  return false;
}

bool Supports(const std::vector<const char*>& features) {
  for (const char* f : features) {
    if (!CpuSupports(f)) return false;
  }
  return true;
}

#define NORVANE_FEATURES_SSE42 "sse3", "ssse3", "sse4.1"
#define NORVANE_FEATURES_AVX2 NORVANE_FEATURES_SSE42, "avx2", "fma", "bmi", "bmi2"
#define NORVANE_FEATURES_AVX3 NORVANE_FEATURES_AVX2, "avx512f", "avx512bw", "avx512dq", "avx512vl"

// Declared ahead because the CanRun functions read Sets() while its initialiser stores their
// addresses. They must not be called from inside that initialiser, which would re-enter the
// static's construction.
const std::vector<KernelSet>& Sets();

bool CanRunSse42() { return Supports(Sets()[0].features); }
bool CanRunAvx2() { return Supports(Sets()[1].features); }
bool CanRunAvx3() { return Supports(Sets()[2].features); }

const std::vector<KernelSet>& Sets() {
  // The order of rows is fixed: the CanRun functions and KernelSetForLevel pick them by index. The
  // braces hold lanes, fused and narrow_max, so AVX2 takes vectors of up to 4 elements on the
  // narrow path and AVX3 up to 8.
  static const std::vector<KernelSet> sets = {
      {"SSE42", &SSE42::kKernelTable, {4, false, 0}, CanRunSse42, {NORVANE_FEATURES_SSE42}},
      {"AVX2", &AVX2::kKernelTable, {8, true, 4}, CanRunAvx2, {NORVANE_FEATURES_AVX2}},
      {"AVX3", &AVX3::kKernelTable, {16, true, 8}, CanRunAvx3, {NORVANE_FEATURES_AVX3}},
  };
  return sets;
}

}  // namespace

const std::vector<KernelSet>& AllKernelSets() { return Sets(); }

// Level 1 gives AVX2, 2 and above give AVX3, and 0 or a negative level gives SSE42.
const KernelSet& KernelSetForLevel(int level) {
  const auto& sets = AllKernelSets();
  if (level >= 2) return sets[2];
  return sets[level == 1 ? 1 : 0];
}

std::string MissingFeatures(const KernelSet& set) {
  std::string missing;
  for (const char* f : set.features) {
    if (CpuSupports(f)) continue;
    if (!missing.empty()) missing += ", ";
    missing += f;
  }
  return missing;
}

}  // namespace norvane_test
