// The dispatcher: chooses one kernel set when the library is loaded, fills
// the dispatch table from it, and defines every exported kernel as a single
// indirect tail jump through its slot.
#include <stdlib.h>

#include "norvane_simd.h"
#include "norvane_simd_cpu.h"
#include "norvane_simd_table.h"

#if defined(__AVX__)
#error "the dispatcher runs before the kernel choice: build it without AVX"
#endif

namespace norvane {

// Written once by the initializer below, read-only afterwards. The asm label
// gives the exports a fixed symbol to jump through.
DispatchTable dispatch __asm__("norvane_dispatch");
int active_isa = kLevelSse42;
const char* max_isa_env = nullptr;

namespace {

const DispatchTable& kernel_table(KernelSet set) {
  switch (set) {
    case kKernelSetAvx3: return AVX3::kKernelTable;
    case kKernelSetAvx2: return AVX2::kKernelTable;
    case kKernelSetSse42: break;
  }
  return SSE42::kKernelTable;
}

__attribute__((constructor)) void select_kernel_set() {
  const char* cap = nullptr;
  const int start_level = parse_isa_cap(getenv("NORVANE_MAX_ISA"), &cap);
  CpuFeatures features;
  populate_cpu_features(features);
  const int level = choose_isa_level(features, start_level);
  dispatch = kernel_table(kernel_set_for_level(level));
  active_isa = level;
  max_isa_env = cap;
}

}  // namespace
}  // namespace norvane

// Each export is the branch-target marker and one jump through its slot:
// no frame and no argument shuffling, so register and stack arguments reach
// the kernel untouched and its result returns straight to the caller.
// Written in assembly so that no build type or sanitizer can add to it.
#define NORVANE_EXPORT_STUB(name, slot)                  \
  ".globl " #name "\n"                                   \
  ".type " #name ", @function\n"                         \
  ".p2align 4\n" #name ":\n"                             \
  "  endbr64\n"                                          \
  "  jmp *norvane_dispatch+" #slot "*8(%rip)\n"         \
  ".size " #name ", .-" #name "\n"

__asm__(".text\n" NORVANE_KERNEL_LIST(NORVANE_EXPORT_STUB));

extern "C" {

const char* norvane_simd_get_active_isa(void) {
  return norvane::isa_level_name(norvane::active_isa);
}

const char* norvane_simd_get_max_isa_env(void) { return norvane::max_isa_env; }

}  // extern "C"
