// The processor decode and the level choice, fed with register values for
// each kind of processor and operating system that matters.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "norvane_simd_cpu.h"

namespace norvane {
namespace {

constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint64_t kXcr0Avx = 0x7;           // x87, SSE, AVX
constexpr uint64_t kXcr0Avx512 = 0xE7;       // plus opmask and both ZMM halves

// Register bits of each single feature, so that rows read as feature lists.
CpuidSnapshot& With(CpuidSnapshot& r, std::initializer_list<CpuFeature> fs) {
  for (CpuFeature f : fs) {
    for (const FeatureBit& fb : kFeatureBits) {
      if (fb.entry != f) continue;
      const uint32_t bit = 1u << fb.bit;
      switch (fb.reg) {
        case kLeaf7Ebx: r.leaf7_ebx |= bit; break;
        case kLeaf7Ecx: r.leaf7_ecx |= bit; break;
        case kLeaf7Edx: r.leaf7_edx |= bit; break;
        case kLeaf7_1Eax: r.leaf7_1_eax |= bit; break;
      }
    }
  }
  return r;
}

CpuidSnapshot Processor(uint64_t xcr0, std::initializer_list<CpuFeature> fs,
                        bool osxsave = true, uint32_t leaf7_max = 1) {
  CpuidSnapshot r = {};
  r.leaf1_ecx = osxsave ? kOsxsave : 0;
  r.xcr0 = xcr0;
  r.leaf7_eax = leaf7_max;
  return With(r, fs);
}

#define NORVANE_DL_GROUP                                                \
  kAVX512_VNNI, kAVX512_VBMI, kAVX512_VBMI2, kAVX512_IFMA,              \
      kAVX512_BITALG, kAVX512_VPOPCNTDQ, kGFNI, kVAES, kVPCLMULQDQ
#define NORVANE_AVX3_BASE kAVX2, kAVX512F, kAVX512BW, kAVX512CD, kAVX512DQ, kAVX512VL

struct DecodeCase {
  const char* what;
  CpuidSnapshot regs;
  const char* cap;                // NORVANE_MAX_ISA, nullptr = unset
  std::set<int> expected_true;    // every other entry must be false
  int expected_level;
};

const DecodeCase kDecodeCases[] = {
    {"AVX-512 base without the DL group", Processor(kXcr0Avx512, {NORVANE_AVX3_BASE, kAVX512_VNNI, kGFNI}),
     nullptr, {kAVX2, kAVX512F, kAVX512BW, kAVX512CD, kAVX512DQ, kAVX512VL, kAVX512_VNNI, kGFNI, kFeatureAvx3}, kLevelAvx3},
    {"AVX-512 without CD is not avx3", Processor(kXcr0Avx512, {kAVX2, kAVX512F, kAVX512BW, kAVX512DQ, kAVX512VL}),
     nullptr, {kAVX2, kAVX512F, kAVX512BW, kAVX512DQ, kAVX512VL}, kLevelAvx2},
    {"cap avx3_dl on an AVX2 processor", Processor(kXcr0Avx, {kAVX2}), "avx3_dl", {kAVX2}, kLevelAvx2},
    {"cap sse42 on the widest processor", Processor(kXcr0Avx512, {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX512_FP16}),
     "sse42", {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX512_FP16, kFeatureAvx3, kFeatureAvx3Dl, kFeatureAvx3Spr}, kLevelSse42},
    {"cap avx3_spr with FP16", Processor(kXcr0Avx512, {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX512_FP16}),
     "avx3_spr", {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX512_FP16, kFeatureAvx3, kFeatureAvx3Dl, kFeatureAvx3Spr}, kLevelAvx3Spr},
    {"cap avx3_spr without FP16", Processor(kXcr0Avx512, {NORVANE_AVX3_BASE, NORVANE_DL_GROUP}),
     "avx3_spr", {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kFeatureAvx3, kFeatureAvx3Dl}, kLevelAvx3Dl},
    {"cap avx2 on AVX-512", Processor(kXcr0Avx512, {NORVANE_AVX3_BASE}), "avx2",
     {NORVANE_AVX3_BASE, kFeatureAvx3}, kLevelAvx2},
    {"BF16 without FP16 stays avx3_dl", Processor(kXcr0Avx512, {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX512_BF16}),
     nullptr, {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX512_BF16, kFeatureAvx3, kFeatureAvx3Dl}, kLevelAvx3Dl},
    {"OS leaves the ZMM upper halves off", Processor(0x67, {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX512_FP16, kAVX_VNNI}),
     nullptr, {kAVX2, kAVX_VNNI}, kLevelAvx2},
    {"OS leaves the opmask state off", Processor(0xC7, {NORVANE_AVX3_BASE, kGFNI, kVAES}), nullptr, {kAVX2}, kLevelAvx2},
    {"OSXSAVE clear", Processor(kXcr0Avx512, {NORVANE_AVX3_BASE, NORVANE_DL_GROUP, kAVX_VNNI}, false),
     nullptr, {}, kLevelSse42},
    {"OS without AVX state", Processor(0x3, {NORVANE_AVX3_BASE}), nullptr, {}, kLevelSse42},
    {"sub-leaf 1 ignored when leaf 7 reports none", Processor(kXcr0Avx512, {kAVX2, kAVX512_BF16, kAVX_VNNI}, true, 0),
     nullptr, {kAVX2}, kLevelAvx2},
    {"AVX-VNNI needs only AVX state", Processor(kXcr0Avx, {kAVX2, kAVX_VNNI, kAVX512_BF16}),
     nullptr, {kAVX2, kAVX_VNNI}, kLevelAvx2},
    {"nothing at all", Processor(0, {}, false, 0), nullptr, {}, kLevelSse42},
};

TEST(CpuFeatureDecode, EachProcessorGivesItsFeaturesAndLevel) {
  for (const DecodeCase& c : kDecodeCases) {
    CpuFeatures features;
    features.fill(true);  // the decode must clear what it does not set
    decode_cpu_features(c.regs, features);
    for (int entry = 0; entry < kCpuFeatureCount; ++entry) {
      EXPECT_EQ(c.expected_true.count(entry) == 1, features[entry])
          << c.what << ": entry " << entry;
    }
    const char* accepted = nullptr;
    const int start = parse_isa_cap(c.cap, &accepted);
    EXPECT_EQ(c.expected_level, choose_isa_level(features, start)) << c.what;
  }
}

TEST(CpuFeatureDecode, EveryFeatureRowHasItsOwnBit) {
  std::set<std::pair<int, int>> bits;
  for (const FeatureBit& f : kFeatureBits) {
    EXPECT_TRUE(bits.insert({f.reg, f.bit}).second) << f.name;
    EXPECT_STREQ(f.name, cpu_feature_name(f.entry));
  }
  EXPECT_EQ(18u, bits.size());
}

struct CapCase {
  const char* value;
  int start_level;
  const char* accepted;  // nullptr: ignored
};

const CapCase kCapCases[] = {
    {nullptr, kLevelAvx3Spr, nullptr},   {"", kLevelAvx3Spr, nullptr},
    {"AVX2", kLevelAvx3Spr, nullptr},    {" avx2", kLevelAvx3Spr, nullptr},
    {"avx2 ", kLevelAvx3Spr, nullptr},   {"avx512", kLevelAvx3Spr, nullptr},
    {"sse42", kLevelSse42, "sse42"},     {"avx2", kLevelAvx2, "avx2"},
    {"avx3", kLevelAvx3, "avx3"},        {"avx3_dl", kLevelAvx3Dl, "avx3_dl"},
    {"avx3_spr", kLevelAvx3Spr, "avx3_spr"},
};

TEST(IsaCap, MatchesLevelNamesExactly) {
  for (const CapCase& c : kCapCases) {
    std::string value = c.value ? c.value : "(unset)";
    // A copy, so that an accepted cap must be the library's string.
    std::string copy = c.value ? c.value : "";
    const char* accepted = "sentinel";
    EXPECT_EQ(c.start_level, parse_isa_cap(c.value ? copy.c_str() : nullptr, &accepted)) << value;
    if (c.accepted == nullptr) {
      EXPECT_EQ(nullptr, accepted) << value;
    } else {
      EXPECT_EQ(kIsaLevelNames[c.start_level], accepted) << value;
      EXPECT_STREQ(c.accepted, accepted) << value;
    }
  }
}

TEST(IsaCap, LevelNamesAndKernelSets) {
  const struct {
    int level;
    const char* name;
    const char* kernel_set;
  } kLevels[] = {
      {0, "sse42", "SSE42"},   {1, "avx2", "AVX2"},         {2, "avx3", "AVX3"},
      {3, "avx3_dl", "AVX3"},  {4, "avx3_spr", "AVX3"},
      {5, "sse42", "SSE42"},   {-1, "sse42", "SSE42"},  // unknown levels
  };
  for (const auto& l : kLevels) {
    EXPECT_STREQ(l.name, isa_level_name(l.level)) << l.level;
    EXPECT_STREQ(l.kernel_set, kernel_set_name(kernel_set_for_level(l.level))) << l.level;
  }
}

}  // namespace
}  // namespace norvane
