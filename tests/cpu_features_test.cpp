// SPDX-License-Identifier: Apache-2.0
// The processor decode and the level choice, fed with the register values of
// real processors and of the corners around them. Values and expected entries
// are written out here, not built from the decoder's bit table, so a feature
// read from the wrong bit fails.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "norvane_simd_cpu.h"

namespace norvane {
namespace {

// Entry numbers of the feature array and of the kernel features beside it,
// written out here rather than taken from the library's enums.
namespace entry {
enum : int {
  AVX2 = 0,
  F = 1,
  BW = 2,
  CD = 3,
  DQ = 4,
  VL = 5,
  VNNI = 6,
  VBMI = 7,
  VBMI2 = 8,
  IFMA = 9,
  BITALG = 10,
  VPOPCNTDQ = 11,
  GFNI = 12,
  VAES = 13,
  VPCLMULQDQ = 14,
  FP16 = 15,
  BF16 = 16,
  AVX_VNNI = 17,
  avx3 = 100,
  avx3_dl = 101,
  avx3_spr = 102,
};
}  // namespace entry
namespace needs {
enum : int { FMA = 0, BMI1 = 1, BMI2 = 2 };
}  // namespace needs
namespace level {
enum : int { sse42 = 0, avx2 = 1, avx3 = 2, avx3_dl = 3, avx3_spr = 4 };
}  // namespace level

#define BASE entry::F, entry::BW, entry::CD, entry::DQ, entry::VL
#define DL_GROUP                                                                        \
  entry::VNNI, entry::VBMI, entry::VBMI2, entry::IFMA, entry::BITALG, entry::VPOPCNTDQ, \
      entry::GFNI, entry::VAES, entry::VPCLMULQDQ
#define ALL_NEEDS needs::FMA, needs::BMI1, needs::BMI2

// Register values as the processor returns them (leaf 7.1 reads 0 when
// leaf 7.0 EAX says there is no sub-leaf 1, as the probe leaves it).
struct Registers {
  uint32_t leaf1_ecx;
  uint32_t leaf7_ebx, leaf7_ecx, leaf7_edx, leaf7_eax;
  uint32_t leaf7_1_eax;
  uint64_t xcr0;
};

CpuidSnapshot Snapshot(const Registers& r) {
  CpuidSnapshot s = {};
  s.leaf1_ecx = r.leaf1_ecx;
  s.xcr0 = r.xcr0;
  s.leaf7_eax = r.leaf7_eax;
  s.leaf7_ebx = r.leaf7_ebx;
  s.leaf7_ecx = r.leaf7_ecx;
  s.leaf7_edx = r.leaf7_edx;
  s.leaf7_1_eax = r.leaf7_1_eax;
  return s;
}

struct DecodeCase {
  const char* what;
  Registers regs;
  const char* cap;                // NORVANE_MAX_ISA, nullptr = unset
  std::set<int> entries;          // every other entry must be false
  std::set<int> kernel_features;  // likewise
  int level;
};

// Real processors, from their documented feature lists. Beyond what the
// decoder reads, the rows carry each part's other bits (SHA, TSX, PKU, the
// Xeon Phi's ER/PF, AMX, ...), which must not leak into any entry.
const DecodeCase kProcessors[] = {
    // SSE4.2 and POPCNT, no XSAVE: XCR0 is never read.
    {"Nehalem (Core i7-920)",
     {0x0098E3BD, 0x00000000, 0x00000000, 0x00000000, 0, 0, 0x0},
     nullptr,
     {},
     {},
     level::sse42},
    {"Haswell (Core i7-4770)",
     {0x7FFAFBFF, 0x000027AB, 0x00000000, 0x9C000400, 0, 0, 0x7},
     nullptr,
     {entry::AVX2},
     {ALL_NEEDS},
     level::avx2},
    // AVX-512 F, CD, ER and PF only: no avx3.
    {"Knights Landing (Xeon Phi 7250)",
     {0x7FF8F3BF, 0x1C0D03AB, 0x00000001, 0x00000000, 0, 0, 0xE7},
     nullptr,
     {entry::AVX2, entry::F, entry::CD},
     {ALL_NEEDS},
     level::avx2},
    {"Skylake-SP (Xeon Platinum 8180)",
     {0x7FFEFBFF, 0xD39FFFFB, 0x00000018, 0xBC000400, 0, 0, 0x2FF},
     nullptr,
     {entry::AVX2, BASE, entry::avx3},
     {ALL_NEEDS},
     level::avx3},
    {"Ice Lake-SP (Xeon Platinum 8380)",
     {0x7FFEFBFF, 0xF3BFBFEF, 0x40417F5E, 0xBC040410, 0, 0, 0x2E7},
     nullptr,
     {entry::AVX2, BASE, DL_GROUP, entry::avx3, entry::avx3_dl},
     {ALL_NEEDS},
     level::avx3_dl},
    // GFNI, VAES and VPCLMULQDQ without AVX-512 state; AVX-VNNI with AVX state.
    {"Alder Lake (Core i9-12900K)",
     {0x7FFAFBFF, 0x239C27EB, 0x194007A4, 0xFC1CC410, 2, 0x00400010, 0x207},
     nullptr,
     {entry::AVX2, entry::AVX_VNNI},
     {ALL_NEEDS},
     level::avx2},
    {"Sapphire Rapids (Xeon Platinum 8480+)",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602E7},
     nullptr,
     {entry::AVX2, BASE, DL_GROUP, entry::FP16, entry::BF16, entry::AVX_VNNI, entry::avx3,
      entry::avx3_dl, entry::avx3_spr},
     {ALL_NEEDS},
     level::avx3_spr},
    // VAES and VPCLMULQDQ without AVX-512 state.
    {"Zen 3 (Ryzen 9 5950X)",
     {0x7ED8320B, 0x219C97A9, 0x0040069C, 0x00000010, 0, 0, 0x207},
     nullptr,
     {entry::AVX2},
     {ALL_NEEDS},
     level::avx2},
    // BF16 without FP16: avx3_dl.
    {"Zen 4 (EPYC 9654)",
     {0x7EF8320B, 0xF1BF97A9, 0x00415FDE, 0x00000010, 1, 0x00000020, 0x2E7},
     nullptr,
     {entry::AVX2, BASE, DL_GROUP, entry::BF16, entry::avx3, entry::avx3_dl},
     {ALL_NEEDS},
     level::avx3_dl},
};

#define SPR_ENTRIES                                                                    \
  entry::AVX2, BASE, DL_GROUP, entry::FP16, entry::BF16, entry::AVX_VNNI, entry::avx3, \
      entry::avx3_dl, entry::avx3_spr

// The same processors with one thing changed: a cap, a feature a virtual
// machine hides, or register state the operating system leaves off.
const DecodeCase kCorners[] = {
    {"Ice Lake-SP without VBMI2 and GFNI (ECX bits 6, 8)",
     {0x7FFEFBFF, 0xF3BFBFEF, 0x40417E1E, 0xBC040410, 0, 0, 0x2E7},
     nullptr,
     {entry::AVX2, BASE, entry::VNNI, entry::VBMI, entry::IFMA, entry::BITALG, entry::VPOPCNTDQ,
      entry::VAES, entry::VPCLMULQDQ, entry::avx3},
     {ALL_NEEDS},
     level::avx3},
    {"Skylake-SP without CD (EBX bit 28)",
     {0x7FFEFBFF, 0xC39FFFFB, 0x00000018, 0xBC000400, 0, 0, 0x2FF},
     nullptr,
     {entry::AVX2, entry::F, entry::BW, entry::DQ, entry::VL},
     {ALL_NEEDS},
     level::avx2},
    {"Haswell, cap avx3_dl",
     {0x7FFAFBFF, 0x000027AB, 0x00000000, 0x9C000400, 0, 0, 0x7},
     "avx3_dl",
     {entry::AVX2},
     {ALL_NEEDS},
     level::avx2},
    {"Sapphire Rapids, cap sse42",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602E7},
     "sse42",
     {SPR_ENTRIES},
     {ALL_NEEDS},
     level::sse42},
    {"Sapphire Rapids, cap avx2",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602E7},
     "avx2",
     {SPR_ENTRIES},
     {ALL_NEEDS},
     level::avx2},
    {"Sapphire Rapids, cap avx3_spr",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602E7},
     "avx3_spr",
     {SPR_ENTRIES},
     {ALL_NEEDS},
     level::avx3_spr},
    {"Sapphire Rapids, cap \"AVX2\" (no level name)",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602E7},
     "AVX2",
     {SPR_ENTRIES},
     {ALL_NEEDS},
     level::avx3_spr},
    {"Sapphire Rapids without FP16 (EDX bit 23), cap avx3_spr",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFF5D4430, 2, 0x00001C30, 0x602E7},
     "avx3_spr",
     {entry::AVX2, BASE, DL_GROUP, entry::BF16, entry::AVX_VNNI, entry::avx3, entry::avx3_dl},
     {ALL_NEEDS},
     level::avx3_dl},
    {"Sapphire Rapids, OS without opmask state (XCR0 bit 5)",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602C7},
     nullptr,
     {entry::AVX2, entry::AVX_VNNI},
     {ALL_NEEDS},
     level::avx2},
    {"Sapphire Rapids, OS without ZMM0-15 upper halves (XCR0 bit 6)",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602A7},
     nullptr,
     {entry::AVX2, entry::AVX_VNNI},
     {ALL_NEEDS},
     level::avx2},
    {"Sapphire Rapids, OS without ZMM16-31 (XCR0 bit 7)",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x60267},
     nullptr,
     {entry::AVX2, entry::AVX_VNNI},
     {ALL_NEEDS},
     level::avx2},
    // XCR0 holds a full value here, and must still count as 0.
    {"Sapphire Rapids with OSXSAVE clear (leaf 1 ECX bit 27)",
     {0x77FEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602E7},
     nullptr,
     {},
     {},
     level::sse42},
    {"Haswell, OS without AVX state (XCR0 = SSE only)",
     {0x7FFAFBFF, 0x000027AB, 0x00000000, 0x9C000400, 0, 0, 0x3},
     nullptr,
     {},
     {},
     level::sse42},
    {"Sapphire Rapids with sub-leaf 1 present but leaf 7.0 EAX = 0",
     {0x7FFEFBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 0, 0x00001C30, 0x602E7},
     nullptr,
     {entry::AVX2, BASE, DL_GROUP, entry::FP16, entry::avx3, entry::avx3_dl, entry::avx3_spr},
     {ALL_NEEDS},
     level::avx3_spr},
    // The wider sets are built for FMA, BMI1 and BMI2: hiding one (a virtual
    // machine may) leaves only the SSE42 set.
    {"Haswell without FMA (leaf 1 ECX bit 12)",
     {0x7FFAEBFF, 0x000027AB, 0x00000000, 0x9C000400, 0, 0, 0x7},
     nullptr,
     {entry::AVX2},
     {needs::BMI1, needs::BMI2},
     level::sse42},
    {"Haswell without BMI1 (EBX bit 3)",
     {0x7FFAFBFF, 0x000027A3, 0x00000000, 0x9C000400, 0, 0, 0x7},
     nullptr,
     {entry::AVX2},
     {needs::FMA, needs::BMI2},
     level::sse42},
    {"Haswell without BMI2 (EBX bit 8)",
     {0x7FFAFBFF, 0x000026AB, 0x00000000, 0x9C000400, 0, 0, 0x7},
     nullptr,
     {entry::AVX2},
     {needs::FMA, needs::BMI1},
     level::sse42},
    {"Sapphire Rapids without FMA (leaf 1 ECX bit 12)",
     {0x7FFEEBFF, 0xF3BFBFFF, 0xFB417FFE, 0xFFDD4430, 2, 0x00001C30, 0x602E7},
     nullptr,
     {SPR_ENTRIES},
     {needs::BMI1, needs::BMI2},
     level::sse42},
};

void ExpectDecode(const DecodeCase& c) {
  CpuFeatures features;
  features.entries.fill(true);  // the decode must clear what it does not set
  features.kernel_features.fill(true);
  decode_cpu_features(Snapshot(c.regs), features);
  for (int e = 0; e < kCpuFeatureCount; ++e) {
    EXPECT_EQ(c.entries.count(e) == 1, features.entries[e]) << c.what << ": entry " << e;
  }
  for (int k = 0; k < kKernelFeatureCount; ++k) {
    EXPECT_EQ(c.kernel_features.count(k) == 1, features.kernel_features[k])
        << c.what << ": kernel feature " << k;
  }
  const char* accepted = nullptr;
  const int start = parse_isa_cap(c.cap, &accepted);
  EXPECT_EQ(c.level, choose_isa_level(features, start)) << c.what;
}

TEST(CpuFeatureDecode, RealProcessors) {
  for (const DecodeCase& c : kProcessors) ExpectDecode(c);
}

TEST(CpuFeatureDecode, CapsHiddenFeaturesAndOperatingSystemState) {
  for (const DecodeCase& c : kCorners) ExpectDecode(c);
}

// Where each feature sits, from the processor manuals.
enum Register { kEcx1, kEbx7, kEcx7, kEdx7, kEax7_1 };
struct DocumentedBit {
  const char* name;
  Register reg;
  int bit;
  bool kernel_feature;  // index is then into the kernel features
  int index;
};

const DocumentedBit kDocumentedBits[] = {
    {"AVX2", kEbx7, 5, false, entry::AVX2},
    {"AVX512F", kEbx7, 16, false, entry::F},
    {"AVX512BW", kEbx7, 30, false, entry::BW},
    {"AVX512CD", kEbx7, 28, false, entry::CD},
    {"AVX512DQ", kEbx7, 17, false, entry::DQ},
    {"AVX512VL", kEbx7, 31, false, entry::VL},
    {"AVX512_VNNI", kEcx7, 11, false, entry::VNNI},
    {"AVX512_VBMI", kEcx7, 1, false, entry::VBMI},
    {"AVX512_VBMI2", kEcx7, 6, false, entry::VBMI2},
    {"AVX512_IFMA", kEbx7, 21, false, entry::IFMA},
    {"AVX512_BITALG", kEcx7, 12, false, entry::BITALG},
    {"AVX512_VPOPCNTDQ", kEcx7, 14, false, entry::VPOPCNTDQ},
    {"GFNI", kEcx7, 8, false, entry::GFNI},
    {"VAES", kEcx7, 9, false, entry::VAES},
    {"VPCLMULQDQ", kEcx7, 10, false, entry::VPCLMULQDQ},
    {"AVX512_FP16", kEdx7, 23, false, entry::FP16},
    {"AVX512_BF16", kEax7_1, 5, false, entry::BF16},
    {"AVX-VNNI", kEax7_1, 4, false, entry::AVX_VNNI},
    {"FMA", kEcx1, 12, true, needs::FMA},
    {"BMI1", kEbx7, 3, true, needs::BMI1},
    {"BMI2", kEbx7, 8, true, needs::BMI2},
};

uint32_t& RegisterOf(Registers& r, Register reg) {
  switch (reg) {
    case kEcx1: return r.leaf1_ecx;
    case kEbx7: return r.leaf7_ebx;
    case kEcx7: return r.leaf7_ecx;
    case kEdx7: return r.leaf7_edx;
    case kEax7_1: break;
  }
  return r.leaf7_1_eax;
}

// The single features and the kernel features that the decode reports true.
std::set<std::string> TrueFeatures(const Registers& r) {
  CpuFeatures features;
  decode_cpu_features(Snapshot(r), features);
  std::set<std::string> names;
  for (const DocumentedBit& d : kDocumentedBits) {
    if (d.kernel_feature ? features.kernel_features[d.index] : features.entries[d.index]) {
      names.insert(d.name);
    }
  }
  return names;
}

// Real processors set their features in groups, so the rows above cannot
// tell every bit from its neighbours; one bit alone, and every bit but one,
// can. The OS state is full throughout.
TEST(CpuFeatureDecode, EachFeatureIsReadFromItsOwnBit) {
  constexpr uint32_t kOsxsave = 1u << 27;
  for (const DocumentedBit& d : kDocumentedBits) {
    Registers alone = {kOsxsave, 0, 0, 0, 1, 0, 0xE7};
    RegisterOf(alone, d.reg) |= 1u << d.bit;
    EXPECT_EQ(std::set<std::string>{d.name}, TrueFeatures(alone)) << d.name << " alone";

    Registers all_but = {~0u, ~0u, ~0u, ~0u, 1, ~0u, 0xE7};
    RegisterOf(all_but, d.reg) &= ~(1u << d.bit);
    std::set<std::string> others;
    for (const DocumentedBit& o : kDocumentedBits) {
      if (&o != &d) others.insert(o.name);
    }
    EXPECT_EQ(others, TrueFeatures(all_but)) << "all but " << d.name;
  }
}

TEST(CpuFeatureDecode, EveryFeatureRowHasItsOwnBit) {
  std::set<std::pair<int, int>> bits;
  for (const FeatureBit& f : kFeatureBits) {
    EXPECT_TRUE(bits.insert({f.reg, f.bit}).second) << f.name;
    EXPECT_STREQ(f.name, cpu_feature_name(f.entry));
  }
  for (const FeatureBit& f : kKernelFeatureBits) {
    EXPECT_TRUE(bits.insert({f.reg, f.bit}).second) << f.name;
  }
}

struct CapCase {
  const char* value;
  int start_level;
  const char* accepted;  // nullptr: ignored
};

const CapCase kCapCases[] = {
    {nullptr, kLevelAvx3Spr, nullptr},
    {"", kLevelAvx3Spr, nullptr},
    {"AVX2", kLevelAvx3Spr, nullptr},
    {" avx2", kLevelAvx3Spr, nullptr},
    {"avx2 ", kLevelAvx3Spr, nullptr},
    {"avx512", kLevelAvx3Spr, nullptr},
    {"sse42", kLevelSse42, "sse42"},
    {"avx2", kLevelAvx2, "avx2"},
    {"avx3", kLevelAvx3, "avx3"},
    {"avx3_dl", kLevelAvx3Dl, "avx3_dl"},
    {"avx3_spr", kLevelAvx3Spr, "avx3_spr"},
};

TEST(IsaCap, MatchesLevelNamesExactly) {
  for (const CapCase& c : kCapCases) {
    std::string value = c.value ? c.value : "(unset)";
    // A copy, so that an accepted cap must be the library's string.
    std::string copy = c.value ? c.value : "";
    const char* accepted = "sentinel";
    EXPECT_EQ(c.start_level, parse_isa_cap(c.value ? copy.c_str() : nullptr, &accepted)) << value;
    EXPECT_EQ(c.accepted ? c.start_level : -1, isa_level_from_name(c.value)) << value;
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
      {0, "sse42", "SSE42"},  {1, "avx2", "AVX2"},     {2, "avx3", "AVX3"},
      {3, "avx3_dl", "AVX3"}, {4, "avx3_spr", "AVX3"}, {5, "sse42", "SSE42"},
      {-1, "sse42", "SSE42"},  // unknown levels
  };
  for (const auto& l : kLevels) {
    EXPECT_STREQ(l.name, isa_level_name(l.level)) << l.level;
    EXPECT_STREQ(l.kernel_set, kernel_set_name(kernel_set_for_level(l.level))) << l.level;
  }
}

}  // namespace
}  // namespace norvane
